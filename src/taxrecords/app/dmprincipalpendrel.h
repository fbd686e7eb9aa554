#pragma once
// TDMPrincipalPendrel: the application's main data module. Its per-connection modules are
// TDMPendrel; it keeps the mode of all connections (test or production, the record-type
// prefixes, the model code, Verifactu) and, after the framework's creation, loads the configured
// tax environment (INTERFAZ.Entorno, "VIV240" when none) into every connection.

#include "framework_ui/modules/dmprincipal.h"
#include "taxrecords/app/entornopendrel.h"

class TQelAppOptPendrel;

class TDMPrincipalPendrel : public TDMPrincipal {
    Q_OBJECT
public:
    explicit TDMPrincipalPendrel(QObject* owner = nullptr, TInitAppBase* initApp = nullptr);
    ~TDMPrincipalPendrel() override;

    void DataModuleCreate() override;
    // The mode follows; the simulation numbers of the connections are left alone.
    void SetModoPrueba(bool valor) override;
    bool ModoPrueba() const override { return modo_.ModoPrueba(); }

    TModoPendrel& Modo() { return modo_; }
    const QString& TipoReg() const { return modo_.TipoReg(); }
    const QString& TipoRegConsulta() const { return modo_.TipoRegConsulta(); }
    const QString& CodModelo() const { return modo_.CodModelo(); }
    bool EsVerifactu() const { return modo_.EsVerifactu(); }
    TQelAppOptPendrel* OptPendrel() const { return optPendrel_; }

private:
    TModoPendrel modo_;
    TQelAppOptPendrel* optPendrel_ = nullptr;
};
