#include "framework_ui/modules/progresorecorrido.h"

#include "platform/db/dataset.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace {

// How long a walk runs before it shows its progress, and how often it looks at the clock.
constexpr qint64 kEsperaMs = 700;
constexpr int kCadaRegistros = 1000;

} // namespace

TProgresoRecorrido::TProgresoRecorrido(QWidget* ventana, TDataSet* dataSet, const QString& texto)
    : ventana_(ventana), dataSet_(dataSet), texto_(texto) {
    reloj_.start();
}

TProgresoRecorrido::~TProgresoRecorrido() = default;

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
    if (!dialogo_) {
        dialogo_ = std::make_unique<QProgressDialog>(texto_, QStringLiteral("Cancelar"), 0, 0,
                                                     ventana_.data());
        dialogo_->setWindowTitle(texto_);
        // Nothing else of the program may be used meanwhile: the walk reads the window's rows.
        dialogo_->setWindowModality(Qt::ApplicationModal);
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
