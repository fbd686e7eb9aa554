#pragma once
// The report extension: what the framework's and the application's templates use beyond the
// engine's own vocabulary.
//  - TfrQelFunctionLibrary: the report functions CHR(<number>) and ORD(<text of length 1>), on
//    Windows-1252 codes, so that "ñ" gives 241 and back; registered once by
//    RegisterReportExtension.
//  - TQelLRHelper: sits beside a report (FRReport) and hooks five of its events, running the
//    report's own handlers too: the variable "PAGEDOC#" (the page number within the current copy
//    of a document: reset at the beginning of the document and after a band that forces a new
//    page and whose group condition names "COPIA"), and the commands a picture view may hold as
//    its memo text:
//      CODIGOBARRA:<text or [field]>,<QR|MICROQR|AZTEC|DATAMATRIX>   (or CODIGOBARRA(...))
//      LOAD:<file name>                                             (or LOAD(...))
//    Arguments are separated by "," or ";". "QR-L", "QR-M", "QR-Q" or "QR-H" fix a QR's
//    error-correction level.

#include "platform/report/frreport.h"
#include "platform/report/lectorimagen.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class TfrQelFunctionLibrary : public TfrFunctionLibrary {
public:
    TfrQelFunctionLibrary();
    void DoFunction(int fno, const QString& p1, const QString& p2, const QString& p3, Variant& val,
                    const TfrCalc& calc) override;
    void AddFunctionDescriptions() override;
};

// Registers the function library with the engine; later calls do nothing.
void RegisterReportExtension();

class TQelLRHelper : public QObject {
    Q_OBJECT
public:
    explicit TQelLRHelper(QObject* owner = nullptr);
    TQelLRHelper(QObject* owner, TfrReport* report);
    // Gives the report back its own handlers.
    ~TQelLRHelper() override;

    TfrReport* FRReport() const { return report_.data(); }
    // Binds to a report: the previous one gets its handlers back; the same report again changes
    // nothing; null only unbinds.
    virtual void SetFRReport(TfrReport* report);
    int PaginaDocumento() const { return counter_; }
    // While set, binding only records the report and hooks nothing.
    bool Designing = false;

    virtual void DoBeginDoc();
    virtual void DoBeginPage(int pageNo);
    virtual void DoEndBand(TfrBand* band);
    virtual void DoGetValue(const QString& name, Variant& value);
    virtual void DoEnterRect(QStringList& memo, TfrView* view);

private:
    void Restaurar();
    // The picture a LOAD command names, decoded once per report run.
    void Cargar(const QString& fichero, QStringList& memo, TfrPictureView* view);
    QPointer<TfrReport> report_;
    // The pictures LOAD has read in this run, by file, and what they take together: a logo or a
    // photo repeated on every row is decoded once, and all of them keep one budget.
    QHash<QString, TImagenLeida> cargadas_;
    qint64 bytesCargadas_ = 0;
    QMetaObject::Connection aviso_;
    int counter_ = 0;
    std::function<void()> savedBeginDoc_;
    std::function<void(int)> savedBeginPage_;
    std::function<void(TfrBand*)> savedEndBand_;
    std::function<void(const QString&, Variant&)> savedGetValue_;
    std::function<void(QStringList&, TfrView*)> savedEnterRect_;
};

// The symbol of a text as an image of the given size in pixels: white, with the symbol centred
// in it at the largest whole module size that leaves a quiet zone of four modules. `tipo` is QR,
// MICROQR, AZTEC or DATAMATRIX (any case).
QImage CodigoBarraImagen(const QString& texto, const QString& tipo, const QSize& pixels);
