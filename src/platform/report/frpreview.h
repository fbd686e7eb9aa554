#pragma once
// TfrPreview: the preview window of a prepared report: the pages one under the other, zoom
// (in, out, page width, whole page), find (the next text that contains the search, marked and
// scrolled into view), load (a prepared report saved before), save (to PDF, text, HTML, CSV or
// the prepared report itself by the chosen file's extension), print (the print dialog), help (the
// keys and buttons) and close.

#include <QDialog>
#include <QPointer>
#include <QRectF>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class TfrReport;

class TfrPreview : public QDialog {
    Q_OBJECT
public:
    // The report must stay alive while the preview is open (it is closed when the report goes).
    explicit TfrPreview(TfrReport* report, QWidget* parent = nullptr);
    ~TfrPreview() override;

    double Zoom() const { return zoom_; }
    // Scale against the page's real size (1 = 100 %), kept between 0.1 and 5.
    void SetZoom(double zoom);
    void ZoomIn();
    void ZoomOut();
    void ZoomPageWidth();
    void ZoomWholePage();
    // Searches from the found text onwards (from the start when `fromStart`), ignoring case;
    // true when a text was found (FoundPage, FoundRect tell where).
    bool Find(const QString& text, bool fromStart = false);
    int FoundPage() const { return foundPage_; } // 1-based, 0 when none
    QRectF FoundRect() const { return foundRect_; }
    // The page shown at the top of the view, 1-based.
    int CurrentPage() const;
    // Asks for a file and exports to it; false when the user cancelled.
    bool Save();
    // Asks for a prepared-report file and shows its pages instead; false when the user cancelled
    // or the file could not be loaded (the user is told why and the pages shown stay).
    bool Load();
    // Shows the help of the preview's keys and buttons (a window beside the preview).
    void ShowHelp();
    // The print dialog; false when cancelled.
    bool Print();
    // The widget that paints the pages (for tests and screenshots).
    QWidget* PagesWidget() const;

private:
    void Relayout();
    void ShowPage(int page, const QRectF& mm);
    void UpdateLabels();
    QPointer<TfrReport> report_;
    double zoom_ = 1.0;
    int foundPage_ = 0;
    int foundObject_ = -1;
    QRectF foundRect_;
    QScrollArea* scroll_ = nullptr;
    QWidget* pages_ = nullptr;
    QComboBox* zoomBox_ = nullptr;
    QLineEdit* findEdit_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QPointer<QDialog> help_;
    friend class TfrPagesWidget;
};

// Shows the prepared report in a preview: modal (returns when closed) or not (the preview frees
// itself on close).
void frShowPreparedReport(TfrReport* report, QWidget* parent, bool modal);
