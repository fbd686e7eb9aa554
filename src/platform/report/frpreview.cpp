/*
 * Shows a prepared report's pages in a scrolling window and lets the user zoom, search, load, save
 * and print them. The dialog holds the report, the zoom and the found text; the pages widget reads
 * them as a friend and keeps the page tops in pixels. A new zoom or a loaded report goes through
 * Relayout, which rebuilds those tops and then resizes the widget, in that order. Painting,
 * finding and the page label turn scroll values into heights on the pages through Origen, so they
 * agree even when the pages are taller than a widget can be.
 */
#include "platform/report/frpreview.h"

#include "platform/report/frexport.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Pixels above the first page, between pages and below the last, and the least margin at the
// sides. It does not grow with the zoom, so the zoom-to-fit methods subtract it before they
// divide.
constexpr int kGap = 12;
const QString kFiltroPreparado = QStringLiteral("Informe preparado (*.frp)");
} // namespace

// Paints every page at the preview's zoom, one under the other. The pages' tops are kept in
// pixels (64 bits: long reports at a large zoom pass any int), so that finding the page at a
// height is a search, not a sum. A widget is at most QWIDGETSIZE_MAX pixels tall: when the pages
// are taller, the widget keeps that height and each pixel the scroll bar moves moves the pages
// by more (Escala), so that every page can still be reached.
class TfrPagesWidget : public QWidget {
public:
    // The gray comes from the automatic background fill: paintEvent draws pages and leaves the
    // gaps alone.
    explicit TfrPagesWidget(TfrPreview* preview) : preview_(preview) {
        setObjectName(QStringLiteral("Paginas"));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(128, 128, 128));
        setPalette(p);
    }
    // Pixels per millimetre at the current zoom. At 96 dpi and zoom 1 this is 96 / 25.4 = 3.78, so
    // a page 297 mm high takes 1122 pixels.
    double PxPerMm() const { return preview_->zoom_ * logicalDpiY() / 25.4; }
    // Lays the pages out again (after a zoom or a load).
    void Layout() {
        // Two pages of 1122 pixels give the tops 12 and 1146 and the end mark 2280: each page adds
        // its height and one gap.
        tops_.clear();
        ancho_ = 0;
        qint64 y = kGap;
        if (preview_->report_) {
            const auto& pages = preview_->report_->PreparedPages();
            const double k = PxPerMm();
            tops_.reserve(pages.size() + 1);
            for (const auto& p : pages) {
                tops_.push_back(y);
                // The height is cut to whole pixels here just as in paintEvent, so a drawn page
                // ends exactly one gap before the next top.
                y += qint64(p.Height * k) + kGap;
                ancho_ = qMax(ancho_, qint64(p.Width * k));
            }
        }
        // The end mark is added even without a report, so tops_ is not empty and back() and the
        // search in PageAt have something to work on. It also equals the total height, with the
        // gap below the last page.
        tops_.push_back(y);
    }
    // The top of a page (0-based; the number of pages gives the end of the last) in pixels of
    // the pages laid out.
    qint64 PageTop(int i) const { return tops_[size_t(qBound(0, i, int(tops_.size()) - 1))]; }
    // The page (0-based) that holds a height (pixels of the pages laid out), the last one above
    // it when the height falls in a gap; 0 above the first.
    int PageAt(qint64 y) const {
        // The end mark is left out of the search, so a height below the last page still gives the
        // last page. With tops 12 and 1146, height 1140 lies in the gap and gives page 0, and 1146
        // gives page 1.
        const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
        return it == tops_.begin() ? 0 : int(it - tops_.begin()) - 1;
    }
    // The size the widget should have for the current layout, cut to Qt's limit in both
    // directions. Layout must have run first.
    QSize Needed() const {
        const qint64 alto = tops_.back();
        return QSize(int(qMin<qint64>(ancho_ + 2 * kGap, QWIDGETSIZE_MAX)),
                     int(qMin<qint64>(alto, QWIDGETSIZE_MAX)));
    }
    // Pixels of the pages for each pixel of the scroll bar (1 while the pages fit the widget).
    double Escala(int alturaVista) const {
        // The whole scroll range is stretched over the whole height of the pages. With pages
        // 33,553,430 pixels tall, a widget of 16,777,215 and a view of 1,000, the factor is
        // 33,552,430 / 16,776,215 = 2, and the last scroll value shows exactly the end of the
        // pages. It reads the widget's present height, so the widget must be resized after Layout
        // before this is right. The second test also keeps the divisor above zero.
        const qint64 alto = tops_.back();
        if (alto <= height() || height() <= alturaVista)
            return 1;
        return double(alto - alturaVista) / double(height() - alturaVista);
    }
    // The pixel of the pages at the top of the widget's visible part, for a scroll value.
    qint64 Origen(int valor, int alturaVista) const {
        return qint64(std::llround(valor * Escala(alturaVista)));
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter painter(this);
        if (!preview_->report_)
            return;
        const auto& pages = preview_->report_->PreparedPages();
        if (pages.empty())
            return;
        // Pages prepared again behind the preview's back are laid out before they are drawn.
        if (tops_.size() != pages.size() + 1)
            Layout();
        // Widget pixels to pages' pixels: the same while the pages fit the widget.
        const int valor = preview_->scroll_->verticalScrollBar()->value();
        const int vista = preview_->scroll_->viewport()->height();
        // What to subtract from a height on the pages to get a height in the widget; 0 while the
        // scale is 1. With scale 2 and scroll value 1000 the view starts at page pixel 2000, so
        // the shift is 1000 and a page top at 2300 is drawn at 1300, 300 pixels below the view's
        // upper edge.
        const qint64 desfase = Origen(valor, vista) - valor;
        const double k = PxPerMm();
        const QRect area = e->rect();
        // Starts at the page holding the upper edge of the exposed area and stops at the first
        // page below it, so the cost does not depend on the report's length. When that edge falls
        // in a gap, the first page may lie wholly above the area; the intersection test skips it.
        for (size_t i = size_t(PageAt(area.top() + desfase));
             i < pages.size() && tops_[i] - desfase <= area.bottom(); ++i) {
            const int h = int(pages[i].Height * k);
            const int w = int(pages[i].Width * k);
            const int x = qMax(kGap, (width() - w) / 2);
            // The subtraction is made in 64 bits; the int receives just the resulting widget
            // coordinate.
            const int y = int(tops_[i] - desfase);
            if (QRect(x, y, w, h).intersects(area)) {
                painter.save();
                painter.translate(x, y);
                // foundPage_ counts from 1 and is 0 when nothing is found, so in that case no page
                // matches and each gets an empty rectangle.
                frPaintPage(painter, pages[i], k,
                            int(i) + 1 == preview_->foundPage_ ? preview_->foundRect_ : QRectF());
                painter.restore();
            }
        }
    }

private:
    TfrPreview* preview_;
    // Starts with the end mark alone, as after laying out no pages, so the queries work before the
    // first Layout.
    std::vector<qint64> tops_{kGap};
    // Width of the widest page in pixels, without the side gaps.
    qint64 ancho_ = 0;
};

// Builds the toolbar and the scrolling view, then sets zoom 1. The report may be null: the window
// then opens with no pages and the actions that need a report do nothing.
TfrPreview::TfrPreview(TfrReport* report, QWidget* parent) : QDialog(parent), report_(report) {
    setObjectName(QStringLiteral("frPreview"));
    // The report's own title goes before its template's; without a report the caption has no
    // suffix.
    const QString titulo = report && !report->Title.isEmpty() ? report->Title
                           : report                           ? report->Template().Title
                                                              : QString();
    setWindowTitle(QString::fromUtf8("Vista preliminar") +
                   (titulo.isEmpty() ? QString() : QStringLiteral(" - ") + titulo));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("BarraPreliminar"));
    l->addWidget(bar);
    zoomBox_ = new QComboBox(bar);
    zoomBox_->setObjectName(QStringLiteral("Zoom"));
    zoomBox_->setEditable(false);
    // The item data is the zoom factor, computed as z / 100.0. SetZoom looks it up with the same
    // division, so the doubles compare equal.
    for (int z : {25, 50, 75, 100, 150, 200, 300})
        zoomBox_->addItem(QString::number(z) + QStringLiteral(" %"), z / 100.0);
    // Negative data marks the two fitting modes; SetZoom keeps real factors at 0.1 or more, so
    // they cannot collide.
    zoomBox_->addItem(QStringLiteral("Ancho de página"), -1.0);
    zoomBox_->addItem(QString::fromUtf8("Página entera"), -2.0);
    // activated fires on the user's choice and not on setCurrentIndex, so SetZoom can change the
    // box without coming back here. Choosing the same entry again also fires, which fits the page
    // to a window resized since.
    connect(zoomBox_, &QComboBox::activated, this, [this](int i) {
        const double z = zoomBox_->itemData(i).toDouble();
        if (z == -1.0)
            ZoomPageWidth();
        else if (z == -2.0)
            ZoomWholePage();
        else
            SetZoom(z);
    });
    bar->addWidget(zoomBox_);
    bar->addAction(QStringLiteral("+"), this, &TfrPreview::ZoomIn)->setObjectName("ZoomIn");
    bar->addAction(QStringLiteral("-"), this, &TfrPreview::ZoomOut)->setObjectName("ZoomOut");
    bar->addSeparator();
    findEdit_ = new QLineEdit(bar);
    findEdit_->setObjectName(QStringLiteral("Buscar"));
    findEdit_->setPlaceholderText(QStringLiteral("Buscar"));
    findEdit_->setMaximumWidth(180);
    connect(findEdit_, &QLineEdit::returnPressed, this, [this] { Find(findEdit_->text()); });
    bar->addWidget(findEdit_);
    bar->addAction(QStringLiteral("Buscar"), this, [this] { Find(findEdit_->text()); })
        ->setObjectName("BuscarSiguiente");
    bar->addSeparator();
    bar->addAction(QStringLiteral("Abrir"), this, [this] { Load(); })->setObjectName("Abrir");
    bar->addAction(QStringLiteral("Guardar"), this, [this] { Save(); })->setObjectName("Guardar");
    bar->addAction(QStringLiteral("Imprimir"), this, [this] { Print(); })
        ->setObjectName("Imprimir");
    bar->addSeparator();
    QAction* ayuda = bar->addAction(QStringLiteral("Ayuda"), this, &TfrPreview::ShowHelp);
    ayuda->setObjectName("Ayuda");
    ayuda->setShortcut(QKeySequence(Qt::Key_F1));
    bar->addAction(QStringLiteral("Cerrar"), this, &QDialog::reject)->setObjectName("Cerrar");
    pageLabel_ = new QLabel(bar);
    pageLabel_->setObjectName(QStringLiteral("Pagina"));
    bar->addSeparator();
    bar->addWidget(pageLabel_);

    scroll_ = new QScrollArea(this);
    // Relayout sets the widget's size. If the scroll area resized it to the view, the scroll range
    // and Escala, which depend on its height, would no longer match the pages.
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pages_ = new TfrPagesWidget(this);
    scroll_->setWidget(pages_);
    l->addWidget(scroll_, 1);
    // Pages taller than the widget move by more than the scroll bar: each move paints anew.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // At scale 1 moving the widget is enough and Qt asks for just the uncovered strip. At any
        // other scale the shift in paintEvent changes with the scroll value, so what was already
        // drawn is in the wrong place.
        if (static_cast<TfrPagesWidget*>(pages_)->Escala(scroll_->viewport()->height()) != 1)
            pages_->update();
        UpdateLabels();
    });
    // Qt clears the QPointer before it emits destroyed, so whatever runs during the close already
    // sees a null report_.
    if (report)
        connect(report, &QObject::destroyed, this, &QDialog::reject);
    resize(900, 1000);
    // Must come after all the widgets exist: it touches the zoom box, the scroll area, the pages
    // and the page label.
    SetZoom(1.0);
}

TfrPreview::~TfrPreview() = default;

QWidget* TfrPreview::PagesWidget() const {
    return pages_;
}

// To be called whenever the zoom or the set of pages changes. The labels come last because
// CurrentPage needs both the new tops and the new widget height. The widget is at least as wide as
// the view, so the gray fills it and narrow pages are centred.
void TfrPreview::Relayout() {
    auto* w = static_cast<TfrPagesWidget*>(pages_);
    w->Layout();
    const QSize s = w->Needed();
    w->resize(qMax(s.width(), scroll_->viewport()->width()), s.height());
    w->update();
    UpdateLabels();
}

void TfrPreview::SetZoom(double zoom) {
    zoom_ = qBound(0.1, zoom, 5.0);
    // Rounded to a whole percentage: 1.25 * 1.25 = 1.5625 shows as 156 %.
    const int pct = int(zoom_ * 100 + 0.5);
    // A zoom between the listed ones (page width, whole page, +, -) shows its own percentage.
    zoomBox_->setPlaceholderText(QString::number(pct) + QStringLiteral(" %"));
    // Looks up the rounded value, so a factor that repeated + and - left a hair off 1 still
    // selects 100 %. An unlisted one gives index -1, which makes the box show its placeholder.
    zoomBox_->setCurrentIndex(zoomBox_->findData(pct / 100.0));
    Relayout();
}

void TfrPreview::ZoomIn() {
    SetZoom(zoom_ * 1.25);
}

void TfrPreview::ZoomOut() {
    SetZoom(zoom_ / 1.25);
}

// Divides the free width by the width of the first page at zoom 1. In a view 900 pixels wide at 96
// dpi, a 210 mm page gives (900 - 24) / 793.7, about 1.10.
void TfrPreview::ZoomPageWidth() {
    if (!report_ || report_->PreparedPages().empty())
        return;
    const double mm = report_->PreparedPages().front().Width;
    const double disponible = scroll_->viewport()->width() - 2 * kGap;
    SetZoom(disponible / (mm * pages_->logicalDpiY() / 25.4));
}

void TfrPreview::ZoomWholePage() {
    if (!report_ || report_->PreparedPages().empty())
        return;
    const auto& p = report_->PreparedPages().front();
    const double k = pages_->logicalDpiY() / 25.4;
    // The smaller ratio wins, so the first page fits in both directions, within SetZoom's limits.
    SetZoom(qMin((scroll_->viewport()->width() - 2.0 * kGap) / (p.Width * k),
                 (scroll_->viewport()->height() - 2.0 * kGap) / (p.Height * k)));
}

// Walks the objects of the pages in order, and an object counts once however often it contains the
// text. The position is kept even if the text changes between calls; after a miss it is cleared,
// so the next search begins again at the first page.
bool TfrPreview::Find(const QString& text, bool fromStart) {
    if (!report_ || text.isEmpty())
        return false;
    const auto& pages = report_->PreparedPages();
    int pagina = fromStart || foundPage_ == 0 ? 0 : foundPage_ - 1;
    // Resumes just after the last hit: found on page 3, object 4, it goes on at page index 2,
    // object 5. The loop sets the object back to 0 for the pages that follow.
    int objeto = fromStart || foundPage_ == 0 ? 0 : foundObject_ + 1;
    for (; pagina < int(pages.size()); ++pagina, objeto = 0) {
        const auto& objs = pages[size_t(pagina)].Objects;
        for (; objeto < int(objs.size()); ++objeto)
            if (objs[size_t(objeto)].Text.contains(text, Qt::CaseInsensitive)) {
                // Set before ShowPage, because the repaint it requests reads them to mark the
                // text.
                foundPage_ = pagina + 1;
                foundObject_ = objeto;
                foundRect_ = objs[size_t(objeto)].Rect;
                ShowPage(foundPage_, foundRect_);
                return true;
            }
    }
    foundPage_ = 0;
    foundObject_ = -1;
    foundRect_ = QRectF();
    pages_->update();
    return false;
}

// Scrolls so that the top of the rectangle, in millimetres of a page counted from 1, lies in the
// middle third of the view, and stays put if it already does. With a view of 900 pixels starting
// at 0, a place at 2000 moves the start to 2000 + 300 - 900 = 1400, so it appears 600 pixels down.
void TfrPreview::ShowPage(int page, const QRectF& mm) {
    auto* w = static_cast<TfrPagesWidget*>(pages_);
    // The place brought into view with a third of the view's height around it.
    const qint64 y = w->PageTop(page - 1) + qint64(mm.top() * w->PxPerMm());
    const int vista = scroll_->viewport()->height();
    const int margen = vista / 3;
    QScrollBar* barra = scroll_->verticalScrollBar();
    const double escala = w->Escala(vista);
    const qint64 arriba = w->Origen(barra->value(), vista);
    qint64 nuevo = arriba;
    if (y - margen < arriba)
        nuevo = y - margen;
    else if (y + margen > arriba + vista)
        nuevo = y + margen - vista;
    // Turns a height on the pages back into a scroll value, the reverse of Origen. Near the first
    // or last page the target can lie outside the bar's range and is held at its limit.
    if (nuevo != arriba)
        barra->setValue(int(qBound<double>(barra->minimum(), std::floor(double(nuevo) / escala),
                                           barra->maximum())));
    scroll_->horizontalScrollBar()->setValue(0);
    pages_->update();
    // Needed when the bar did not move and so sent no signal.
    UpdateLabels();
}

// The page at half the height of the view counts as current; 0 without pages.
int TfrPreview::CurrentPage() const {
    if (!report_ || report_->PreparedPages().empty())
        return 0;
    auto* w = static_cast<TfrPagesWidget*>(pages_);
    const int vista = scroll_->viewport()->height();
    const qint64 medio = w->Origen(scroll_->verticalScrollBar()->value(), vista) + vista / 2;
    // The report may have been prepared again with fewer pages than are laid out, so the result is
    // held to the present number.
    return qMin(w->PageAt(medio), int(report_->PreparedPages().size()) - 1) + 1;
}

void TfrPreview::UpdateLabels() {
    if (!report_)
        return;
    pageLabel_->setText(QString::fromUtf8("Página %1 de %2")
                            .arg(CurrentPage())
                            .arg(report_->PreparedPages().size()));
}

// Also false when the report is gone or no save dialog is set. The file name goes to ExportTo as
// chosen, and what that raises passes through.
bool TfrPreview::Save() {
    if (!report_ || !frDialogs().SaveFile)
        return false;
    const QString f = frDialogs().SaveFile(
        this, QStringLiteral("Guardar informe"),
        QStringLiteral("PDF (*.pdf);;Texto (*.txt);;HTML (*.html *.htm);;CSV (*.csv);;") +
            kFiltroPreparado,
        frProposedSavePath(report_->Title.isEmpty() ? report_->Template().Title : report_->Title,
                           QStringLiteral("pdf")));
    if (f.isEmpty())
        return false;
    report_->ExportTo(f);
    return true;
}

bool TfrPreview::Load() {
    if (!report_ || !frDialogs().OpenFile)
        return false;
    const QString f = frDialogs().OpenFile(
        this, QStringLiteral("Abrir informe"), kFiltroPreparado,
        frProposedSavePath(report_->Title.isEmpty() ? report_->Template().Title : report_->Title,
                           QStringLiteral("frp")));
    if (f.isEmpty())
        return false;
    // On an Exception the method returns before the search, the scroll position or the layout is
    // touched.
    try {
        report_->LoadPreparedFrom(f);
    } catch (const Exception& e) {
        if (frDialogs().Error)
            frDialogs().Error(this, e.Message());
        return false;
    }
    // The mark refers to a page and object of the previous pages, so it must go before the new
    // ones are drawn.
    foundPage_ = 0;
    foundObject_ = -1;
    foundRect_ = QRectF();
    scroll_->verticalScrollBar()->setValue(0);
    Relayout();
    return true;
}

// Builds the help on first use and afterwards just brings it to the front. It is a child of the
// preview, so it can be used while the preview runs modally.
void TfrPreview::ShowHelp() {
    if (!help_) {
        help_ = new QDialog(this);
        help_->setObjectName(QStringLiteral("AyudaPreliminar"));
        help_->setWindowTitle(QStringLiteral("Ayuda de la vista preliminar"));
        auto* l = new QVBoxLayout(help_);
        auto* texto = new QLabel(
            QString::fromUtf8(
                "<b>Zoom</b>: la escala de las páginas, el ancho de página o la página entera; "
                "<b>+</b> y <b>-</b> la aumentan y la reducen.<br>"
                "<b>Buscar</b>: escriba un texto y pulse Intro o \"Buscar\"; cada vez se marca "
                "el siguiente.<br>"
                "<b>Abrir</b>: muestra un informe preparado guardado antes (.frp).<br>"
                "<b>Guardar</b>: guarda el informe en PDF, texto, HTML, CSV o como informe "
                "preparado (.frp), según la extensión del fichero.<br>"
                "<b>Imprimir</b>: el diálogo de impresión (páginas, copias).<br>"
                "<b>Ayuda</b> o F1: esta ayuda.<br>"
                "<b>Cerrar</b> o Esc: cierra la vista preliminar."),
            help_);
        texto->setObjectName(QStringLiteral("TextoAyuda"));
        texto->setWordWrap(true);
        l->addWidget(texto);
        auto* cerrar = new QPushButton(QStringLiteral("Cerrar"), help_);
        connect(cerrar, &QPushButton::clicked, help_, &QDialog::close);
        l->addWidget(cerrar, 0, Qt::AlignRight);
        // Closing deletes the window and the QPointer help_ becomes null, so the next call builds
        // it anew.
        help_->setAttribute(Qt::WA_DeleteOnClose);
        texto->setMinimumWidth(420);
        help_->adjustSize();
    }
    help_->show();
    help_->raise();
    help_->activateWindow();
}

bool TfrPreview::Print() {
    return report_ && frPrintWithDialog(*report_, this);
}

void frShowPreparedReport(TfrReport* report, QWidget* parent, bool modal) {
    // Created on the heap in both cases, because a parent may delete it; a local object would then
    // be destroyed twice.
    auto* p = new TfrPreview(report, parent);
    if (modal) {
        // Closing the parent while the preview runs deletes the preview with it.
        QPointer<TfrPreview> vivo(p);
        p->exec();
        // Deletes nothing when the parent has already done so, as the pointer is then null.
        delete vivo.data();
    } else {
        p->setAttribute(Qt::WA_DeleteOnClose);
        p->show();
    }
}
