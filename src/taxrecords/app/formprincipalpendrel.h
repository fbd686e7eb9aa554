#pragma once
// TFormPrincipalPendrel: the application's main window (object "FormPrincipalPendrel"). The
// framework's main window with the application's menu items (found by object name), the forms
// they open by class name through AbrirFormulario (a class not registered gives the framework's
// own error), the forms of record requests by table, the pending counts of the environment in
// the status bar (red while something is pending), the question before closing with unsent
// chained records, the about box, the responsible declaration and the
// administrators' tool that rebuilds the TicketBAI QR addresses and images of the environment.

#include "framework_ui/modules/formprincipal.h"

class TDMPendrel;
class TDMPrincipalPendrel;

class TFormPrincipalPendrel : public TFormPrincipal {
    Q_OBJECT
public:
    explicit TFormPrincipalPendrel(QObject* owner = nullptr);

    bool EjecutarMenu(QObject* sender) override;
    TQelFormBase* AbrirFormTabla(TQelFormBase* form, const QString& tabla,
                                 const QString& ojearExcluir, const QString& valores, bool flag,
                                 int id, const QString& params) override;
    // With an empty text the pending counts of the environment (SII_ENVIO_PENDIENTES) are shown; a
    // text other than empty turns the bar red. False without a current data module.
    bool RefrescarBarraEstado(const QString& texto) override;

    // Handlers bound by name.
    void FormShow() override;
    // True when the window may close: with unsent chained records (TicketBAI or Verifactu) the
    // user is asked.
    bool FormCloseQuery();
    void AcercaDeClick();
    void MIAyudaDeclRespClick();
    // Rebuilds the TicketBAI QR address and image of every record of the environment whose
    // stored address differs; refused in Verifactu mode.
    void Prueba1Click();

    TDMPendrel* DMPendrel() const;
    TDMPrincipalPendrel* DMPrincipalPendrel() const;
    // The status bar shows pending work (red background).
    bool BarraEstadoEnRojo() const { return enRojo_; }

    // The parameter text of a record request with the first "TIPO_REG==" made "TIPO_REG=".
    static QString ParamsTipoReg(const QString& params);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void CrearMenusPendrel();
    void PonerColorBarra(bool rojo);
    QString CodEntorno() const;
    QString TipoReg() const;
    // The environment's pending counts (SII_ENVIO_PENDIENTES): unsent chained records and invoices
    // to correct. False, with the error traced under `quien`, when the database cannot answer.
    bool Pendientes(const QString& quien, int& sinEnviar, int& subsanar);

    bool enRojo_ = false;
};

// Registers the application's own form classes that the main window opens by name and that no
// other module registers (the options form).
void RegistrarFormulariosPrincipal();
