#include "framework_ui/modules/progresorecorrido.h"

#include "platform/db/dataset.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>

namespace {

// How long a walk runs before it shows its progress, and how often it looks at the clock.
constexpr qint64 kEsperaMs = 700;
constexpr int kCadaRegistros = 1000;
// How often the dialog is brought up to date: the window's events cost too.
constexpr qint64 kRefrescoMs = 250;

} // namespace

TProgresoRecorrido::TProgresoRecorrido(QWidget* ventana, TDataSet* dataSet, const QString& texto)
    : ventana_(ventana), foco_(QApplication::focusWidget()), activa_(QApplication::activeWindow()),
      dataSet_(dataSet), texto_(texto) {
    reloj_.start();
}

TProgresoRecorrido::~TProgresoRecorrido() {
    if (!dialogo_)
        return;
    dialogo_.reset();
    // The actions that follow (another total, an export) act on the active window's focused
    // control.
    if (QWidget* activa = activa_.data(); activa && QApplication::activeWindow() != activa) {
        activa->activateWindow();
        // The activation arrives as an event: the next action looks for the active window.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // A window inside the main one is its area's active one again.
    for (QWidget* w = ventana_.data(); w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            if (QMdiArea* area = sub->mdiArea(); area && area->activeSubWindow() != sub)
                area->setActiveSubWindow(sub);
            break;
        }
    if (QWidget* foco = foco_.data(); foco && QApplication::focusWidget() != foco)
        foco->setFocus();
}

bool TProgresoRecorrido::operator()(int registros) {
    if (cancelado_)
        return false;
    // The rows as the walk found them, once those before the first had been placed.
    if (!conVersion_ && dataSet_) {
        version_ = dataSet_->RowsVersion();
        conVersion_ = true;
    }
    if (registros % kCadaRegistros != 0 || reloj_.elapsed() < kEsperaMs)
        return true;
    if (dialogo_ && reloj_.elapsed() - refresco_ < kRefrescoMs)
        return true;
    refresco_ = reloj_.elapsed();
    if (!dialogo_) {
        dialogo_ = std::make_unique<QProgressDialog>(texto_, QStringLiteral("Cancelar"), 0, 0,
                                                     ventana_.data());
        dialogo_->setWindowTitle(texto_);
        // Nothing else of the program may be used meanwhile: the walk reads the window's rows.
        dialogo_->setWindowModality(Qt::ApplicationModal);
        // It leaves the window active and its control focused: the next action acts on them.
        dialogo_->setAttribute(Qt::WA_ShowWithoutActivating);
        dialogo_->setMinimumDuration(0);
        dialogo_->show();
    }
    dialogo_->setLabelText(texto_ + QStringLiteral(": ") + QString::number(registros) +
                           QStringLiteral(" registros leídos"));
    QCoreApplication::processEvents();
    // What ran meanwhile (a refresh) may have closed or re-read the rows being walked.
    if (!dataSet_ || !dataSet_->Active() || dataSet_->RowsVersion() != version_) {
        interrumpido_ = true;
        cancelado_ = true;
    } else if (dialogo_->wasCanceled()) {
        cancelado_ = true;
    }
    return !cancelado_;
}
