#pragma once
// TfrReport: our report engine. A template (TfrTemplate) is a page of bands; each band holds
// views (memos, pictures, lines) placed in millimetres. Stored as our own XML band format (see
// frtemplate.cpp for the format). Datasets are bound by name; a master-data band runs over the
// rows of its dataset, group bands follow the value of their condition, page bands frame every
// page. Preparing the report produces pages of placed objects (TfrPreparedPage) that the preview,
// the printer, the PDF writer and the text, HTML and CSV exports all draw from.
//
// Events (single handlers; whoever replaces one keeps the previous to chain it):
//   OnBeginDoc        before the first page
//   OnBeginPage(n)    a page begins (1-based number), before its page header
//   OnEnterRect(m, v) before a view is filled: the memo lines may be changed, a picture set
//   OnEndBand(b)      after a band was placed (after the page break of a band that forces one)
//   OnGetValue(n, v)  a name that is no field of the datasets: the handler gives its value
// Built-in names: "PAGE#" (page number), "LINE#" (row number in the master band), "DATE", "TIME".
// Everything runs on the calling thread; a failure of an event ends the run and propagates.

#include "platform/report/frexpr.h"
#include "platform/rtl/variant.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TField;

QEL_DECLARE_EXCEPTION(EfrError, Exception)

enum class TfrViewKind { Memo, Picture, Line };

enum class TfrAlign { Left, Center, Right };

class TfrView {
public:
    virtual ~TfrView();
    virtual TfrViewKind Kind() const = 0;
    virtual std::unique_ptr<TfrView> Clone() const = 0;
    QString Name;
    QRectF Rect; // millimetres, relative to the band
    QStringList Memo;
    // An expression: the view is left out where its value is "N", false or 0 (an option such
    // as a report parameter "Imp. logos" switches it), printed otherwise.
    QString PrintIf;
};

class TfrMemoView : public TfrView {
public:
    TfrViewKind Kind() const override { return TfrViewKind::Memo; }
    std::unique_ptr<TfrView> Clone() const override;
    QString FontName = QStringLiteral("DejaVu Sans");
    double FontSize = 9; // points
    bool Bold = false;
    bool Italic = false;
    TfrAlign Align = TfrAlign::Left;
    bool Frame = false;
    bool WordWrap = true;
    QString Format; // a number pattern ("#,##0.00") for numeric values
    QColor Color = Qt::black;
};

class TfrPictureView : public TfrView {
public:
    TfrViewKind Kind() const override { return TfrViewKind::Picture; }
    std::unique_ptr<TfrView> Clone() const override;
    QImage Picture;
    bool KeepAspect = true;
};

class TfrLineView : public TfrView {
public:
    TfrViewKind Kind() const override { return TfrViewKind::Line; }
    std::unique_ptr<TfrView> Clone() const override;
    double Width = 0.3; // millimetres
};

enum class TfrBandType {
    ReportTitle,
    PageHeader,
    MasterHeader,
    MasterData,
    MasterFooter,
    GroupHeader,
    GroupFooter,
    PageFooter,
    ReportSummary
};

// The name of a band type in the template ("MasterData") and back (false when unknown).
QString frBandTypeName(TfrBandType type);
bool frBandTypeFromName(const QString& name, TfrBandType& type);

class TfrBand {
public:
    TfrBandType Type = TfrBandType::MasterData;
    QString Name;
    double Height = 5;         // millimetres
    QString DataSet;           // master-data band: the dataset's name
    bool ForceNewPage = false; // "Force new page": the next band starts on a new page
    QString GroupCondition;    // group bands: the expression whose change starts a group
    std::vector<std::unique_ptr<TfrView>> Views;
};

class TfrTemplate {
public:
    TfrTemplate();
    ~TfrTemplate();
    TfrTemplate(const TfrTemplate&) = delete;
    TfrTemplate& operator=(const TfrTemplate&) = delete;

    void Clear();
    // Reads the XML text; raises EfrError "Plantilla de informe no válida: <cause>".
    void LoadFromString(const QString& text);
    QString SaveToString() const;
    // Holds a template built or changed in code to the bounds the reader keeps (frlimits.h):
    // raises EfrError "Plantilla de informe no válida: medida errónea <attribute>=..." for a
    // measure that is no number or lies out of them.
    void CheckMeasures() const;

    QString Title;
    double PageWidth = 210, PageHeight = 297; // millimetres
    double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
    std::vector<std::unique_ptr<TfrBand>> Bands;
};

// One placed object of a prepared page, in millimetres from the page's corner.
struct TfrPreparedObject {
    TfrViewKind Kind = TfrViewKind::Memo;
    QRectF Rect;
    QString Text;
    QString FontName;
    double FontSize = 9;
    bool Bold = false, Italic = false, Frame = false, WordWrap = true;
    TfrAlign Align = TfrAlign::Left;
    QColor Color = Qt::black;
    QImage Picture;
    bool KeepAspect = true;
    double LineWidth = 0.3;
};

struct TfrPreparedPage {
    double Width = 210, Height = 297;
    std::vector<TfrPreparedObject> Objects;
};

// The totals the prepared-report file's loader keeps (frlimits.h), kept page by page and object
// by object while a report is prepared and before it is saved, so that what is saved opens
// again: each fault raises EfrError with its message.
class TfrTotalesPreparado {
public:
    // A page: all of them together at most kfrMaxAltoTotal long.
    void Pagina(const TfrPreparedPage& page);
    // A placed object: its measures within the loader's, its picture (each different one
    // counted once) within a picture's budget and, with the others, within kfrMaxBytesImagenes.
    void Objeto(const TfrPreparedObject& o);
    // Every page and object of `pages`.
    static void Comprobar(const std::vector<TfrPreparedPage>& pages);

private:
    double alto_ = 0;
    qint64 bytesImagenes_ = 0;
    QSet<qint64> imagenes_;
};

class TfrReport : public QObject {
    Q_OBJECT
public:
    explicit TfrReport(QObject* parent = nullptr);
    ~TfrReport() override;

    TfrTemplate& Template() { return *template_; }
    const TfrTemplate& Template() const { return *template_; }
    void LoadFromString(const QString& text) { template_->LoadFromString(text); }
    QString SaveToString() const { return template_->SaveToString(); }

    // Binds a dataset under a name (replacing another of that name); null unbinds.
    void SetDataSet(const QString& name, TDataSet* dataSet);
    TDataSet* FindDataSet(const QString& name) const;
    QStringList DataSetNames() const;
    // The field a reference names: "DS.FIELD", "DS."FIELD"" or a bare "FIELD" (first among the
    // dataset of the running band, then every bound dataset); null when none.
    TField* FindField(const QString& reference) const;

    // Builds the pages. False when the template has no band to print; what an event or an
    // expression raises propagates (the pages prepared so far are dropped).
    bool PrepareReport();
    const std::vector<TfrPreparedPage>& PreparedPages() const { return pages_; }
    // The value of an expression in the running report's state (fields, variables).
    Variant Calc(const QString& expression) const;
    // The value of a name as memos see it.
    Variant GetValue(const QString& name) const;

    // Exports the prepared pages by the file's extension: ".pdf", ".txt", ".html"/".htm",
    // ".csv", ".frp" (the prepared report itself); raises EfrError for another extension and
    // EInOutError when writing fails (the file is then left as it was).
    void ExportTo(const QString& fileName) const;
    // Replaces the prepared pages with those of a prepared-report file (".frp", written by
    // ExportTo); raises EfrError for a file that is not one and EInOutError when it cannot be
    // read, the pages then left as they were.
    void LoadPreparedFrom(const QString& fileName);

    QString Title;
    int Copies = 1;
    bool Collate = true;
    // True while a designer edits the template.
    bool Designing = false;

    std::function<void()> OnBeginDoc;
    std::function<void(int pageNo)> OnBeginPage;
    std::function<void(TfrBand* band)> OnEndBand;
    std::function<void(const QString& name, Variant& value)> OnGetValue;
    std::function<void(QStringList& memo, TfrView* view)> OnEnterRect;

private:
    struct Run;
    void ResolveName(const QString& name, Variant& value) const;
    std::unique_ptr<TfrTemplate> template_;
    QList<QPair<QString, QPointer<TDataSet>>> dataSets_;
    std::vector<TfrPreparedPage> pages_;
    Run* run_ = nullptr;
};
