/*
 * Lets the user edit a report's template text while a painted preview follows the edits. The
 * report itself is the shared state: Refresh loads the editor's text into it and prepares it, and
 * the preview paints whatever prepared pages the report then holds. Edits reach Refresh through a
 * single-shot timer, while choosing another page just repaints. Since previewing alters the
 * report, done settles which template it is left with, the edited text or the one saved at
 * construction.
 */
#include "platform/report/frdesigner.h"

#include "platform/report/frexport.h"
#include "platform/report/frreport.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>

// The page chosen in the spin box, scaled to fit the widget.
class TfrDesignPreview : public QWidget {
public:
    explicit TfrDesignPreview(TfrDesigner* d) : d_(d) {
        setObjectName(QStringLiteral("VistaDiseno"));
        setMinimumSize(300, 400);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(128, 128, 128));
        if (!d_->report_ || d_->report_->PreparedPages().empty())
            return;
        const auto& pages = d_->report_->PreparedPages();
        // The spin box counts from 1 and the vector from 0; the clamp keeps the index inside the
        // current pages, so a value of 5 with 3 pages gives index 2.
        const int i = qBound(1, d_->page_->value(), int(pages.size())) - 1;
        const TfrPreparedPage& page = pages[size_t(i)];
        // Pixels per millimetre, the tighter of the two directions, with 8 pixels kept free on
        // each side. A 210 x 297 page in a 300 x 400 widget gets min(284/210, 384/297), about
        // 1.29.
        const double k = qMin((width() - 16.0) / page.Width, (height() - 16.0) / page.Height);
        p.translate((width() - page.Width * k) / 2, 8);
        frPaintPage(p, page, k);
    }

private:
    TfrDesigner* d_;
};

TfrDesigner::TfrDesigner(TfrReport* report, QWidget* parent) : QDialog(parent), report_(report) {
    setObjectName(QStringLiteral("frDesigner"));
    setWindowTitle(QString::fromUtf8("Diseño del informe"));
    original_ = report ? report->SaveToString() : QString();
    auto* l = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    editor_ = new QPlainTextEdit(split);
    editor_->setObjectName(QStringLiteral("Plantilla"));
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* derecha = new QWidget(split);
    auto* ld = new QVBoxLayout(derecha);
    ld->setContentsMargins(0, 0, 0, 0);
    auto* fila = new QHBoxLayout;
    fila->addWidget(new QLabel(QString::fromUtf8("Página"), derecha));
    page_ = new QSpinBox(derecha);
    page_->setObjectName(QStringLiteral("PaginaVista"));
    page_->setRange(1, 1);
    fila->addWidget(page_);
    fila->addStretch(1);
    ld->addLayout(fila);
    preview_ = new TfrDesignPreview(this);
    // The constructor takes the designer as its source of data, not as its parent widget, so the
    // parent is set here.
    preview_->setParent(derecha);
    ld->addWidget(preview_, 1);
    functions_ = new QListWidget(derecha);
    functions_->setObjectName(QStringLiteral("Funciones"));
    functions_->setMaximumHeight(90);
    for (const TfrFunctionDesc& f : frFunctionDescriptions())
        functions_->addItem(f.Category + QStringLiteral(": ") + f.Description);
    ld->addWidget(functions_);
    split->addWidget(editor_);
    split->addWidget(derecha);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    l->addWidget(split, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Estado"));
    status_->setWordWrap(true);
    l->addWidget(status_);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(botones, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(botones, &QDialogButtonBox::rejected, this, &QDialog::reject);
    l->addWidget(botones);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(400);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    // Filled before textChanged is connected, so that the initial text does not start the timer;
    // the Refresh at the end makes the first preview.
    editor_->setPlainText(original_);
    // Starting a running timer restarts it: edits at 0 and 300 ms give one refresh, at 700 ms.
    connect(editor_, &QPlainTextEdit::textChanged, timer_, qOverload<>(&QTimer::start));
    connect(page_, &QSpinBox::valueChanged, preview_, qOverload<>(&QWidget::update));
    if (report)
        report->Designing = true;
    resize(1200, 800);
    Refresh();
}

TfrDesigner::~TfrDesigner() {
    // The QPointer is null if the report was destroyed before the dialog.
    if (report_)
        report_->Designing = false;
}

QString TfrDesigner::Text() const {
    return editor_->toPlainText();
}

void TfrDesigner::SetText(const QString& text) {
    editor_->setPlainText(text);
}

QString TfrDesigner::ErrorText() const {
    // Read from a property because the label's text also carries the page count after a success.
    return status_->property("Error").toString();
}

int TfrDesigner::PreviewPage() const {
    return page_->value();
}

bool TfrDesigner::Changed() const {
    return Text() != original_;
}

bool TfrDesigner::Refresh() {
    // Drops a pending refresh, which would prepare the same text again.
    timer_->stop();
    if (!report_)
        return false;
    try {
        report_->LoadFromString(Text());
        report_->PrepareReport();
        const int n = int(report_->PreparedPages().size());
        // The range stays 1 to 1 for a report without pages. When pages disappear, the spin box
        // lowers its value to the new maximum.
        page_->setRange(1, qMax(1, n));
        status_->setProperty("Error", QString());
        status_->setText(QString::fromUtf8("%1 página(s)").arg(n));
        // Needed even when the page number stays the same, since the page's content may differ.
        preview_->update();
        return true;
    } catch (const Exception& e) {
        status_->setProperty("Error", e.Message());
        status_->setText(e.Message());
    }
    return false;
}

// OK, Cancel, Escape and closing the window all end here.
void TfrDesigner::done(int r) {
    if (report_) {
        if (r == QDialog::Accepted) {
            try {
                // Loaded again because the last edits may still be waiting for the timer.
                report_->LoadFromString(Text());
            } catch (const Exception& e) {
                // A text that does not read stays open for correction.
                status_->setProperty("Error", e.Message());
                status_->setText(e.Message());
                // Skipping QDialog::done keeps the dialog open and exec running.
                return;
            }
        } else {
            report_->LoadFromString(original_);
        }
    }
    QDialog::done(r);
}

bool frDesignReport(TfrReport* report, QWidget* parent) {
    TfrDesigner d(report, parent);
    return d.exec() == QDialog::Accepted && d.Changed();
}
