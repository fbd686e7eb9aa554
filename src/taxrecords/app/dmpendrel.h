#pragma once
// TDMPendrel: the application's per-connection data module: the framework's TDM with the tax
// environment of its connection (TEntornoPendrel), the send-configuration lookup and its own
// way of showing UDP notices.

#include "framework_ui/modules/dm.h"
#include "taxrecords/app/entornopendrel.h"

#include <memory>

class TDMPendrel : public TDM {
    Q_OBJECT
public:
    explicit TDMPendrel(QObject* owner);
    ~TDMPendrel() override;

    void DataModuleCreate() override;
    // Ignores a text whose first ":" stands at position 3; shows every other one under the
    // title, also an empty one.
    void MostrarAviso(const QString& titulo, const QString& texto) override;
    // Loads the environment into this connection and the main data module's mode.
    virtual void CargarEntorno(const QString& codigo);
    bool GetEnvioConfig(const QString& tipoOper, const QString& codLibro, QString& codWs,
                        QString& codWsOp, QString& codWsOpTbai) const;
    // Null before DataModuleCreate opened the database.
    TEntornoPendrel* Entorno() const { return entorno_.get(); }

protected:
    void AfterConnect() override;
    void BeforeDisconnect() override;

private:
    std::unique_ptr<TEntornoPendrel> entorno_;
};
