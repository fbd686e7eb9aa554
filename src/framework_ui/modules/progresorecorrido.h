#pragma once
// The progress of a long walk over a dataset's rows (totals, exports): after a moment a dialog
// shows how many records were read and offers to cancel. A short walk shows nothing.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;
class TDataSet;

class TProgresoRecorrido {
public:
    // `texto` heads the count ("Totales", "Exportar a hoja de cálculo"); the dialog belongs to
    // `ventana`. The walk is stopped when the dataset is closed or its rows change meanwhile.
    TProgresoRecorrido(QWidget* ventana, TDataSet* dataSet, const QString& texto);
    ~TProgresoRecorrido();
    TProgresoRecorrido(const TProgresoRecorrido&) = delete;
    TProgresoRecorrido& operator=(const TProgresoRecorrido&) = delete;

    // After each record, with the records read so far: false once the user cancelled (or the
    // rows went away under the walk).
    bool operator()(int registros);
    bool Cancelado() const { return cancelado_; }
    // The rows changed or went away while the walk let the window run.
    bool Interrumpido() const { return interrumpido_; }

private:
    QPointer<QWidget> ventana_;
    // The focused control and the active window when the walk began: they are kept.
    QPointer<QWidget> foco_;
    QPointer<QWidget> activa_;
    TDataSet* dataSet_;
    QString texto_;
    QElapsedTimer reloj_;
    qint64 refresco_ = 0;
    quint64 version_ = 0;
    bool conVersion_ = false;
    std::unique_ptr<QProgressDialog> dialogo_;
    bool cancelado_ = false;
    bool interrumpido_ = false;
};
