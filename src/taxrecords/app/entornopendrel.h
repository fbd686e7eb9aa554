#pragma once
// Module entornopendrel: the tax environment of the application's connections.
//
// TModoPendrel is the mode that the application's main data module keeps for all its
// connections: test or production mode with the record-type prefixes that follow it, the model
// code of the loaded environment and the Verifactu flag. TEntornoPendrel is the environment of
// one connection, loaded from SII_ENTORNO (CargarEntorno) and recorded for the attachment in
// TEMP_CONEXION; it also answers the send-configuration lookup (GetEnvioConfig). The
// per-connection data module holds one TEntornoPendrel and the main data module one
// TModoPendrel; both run on the main thread.

#include <QString>
#include <functional>

class TIBTransaction;
class TQelDB;

class TModoPendrel {
public:
    // Closes every open window but the main window; false when one refused to close.
    using TCerrarFormularios = std::function<bool()>;

    // Production mode ("D"/"DC"), no model code, not Verifactu. Without `cerrarFormularios`
    // there are no windows to close.
    explicit TModoPendrel(TCerrarFormularios cerrarFormularios = {});
    virtual ~TModoPendrel() = default;
    TModoPendrel(const TModoPendrel&) = delete;
    TModoPendrel& operator=(const TModoPendrel&) = delete;

    bool ModoPrueba() const { return modoPrueba_; }
    // Record type of the application's own records: "D", in test mode "P".
    const QString& TipoReg() const { return tipoReg_; }
    // Record type of consulted records: "DC", in test mode "PC".
    const QString& TipoRegConsulta() const { return tipoRegConsulta_; }
    const QString& CodModelo() const { return codModelo_; }
    bool EsVerifactu() const { return esVerifactu_; }

    // Nothing when `valor` is the current mode. Otherwise the other windows are closed first;
    // when one refuses, raises "Antes de cambiar el modo de prueba hay que cerrar todas las
    // ventanas de la aplicación." and nothing changes. Then the mode and the prefixes follow.
    virtual void SetModoPrueba(bool valor);
    void SetCodModelo(const QString& value) { codModelo_ = value; }
    void SetEsVerifactu(bool value) { esVerifactu_ = value; }

private:
    TCerrarFormularios cerrarFormularios_;
    bool modoPrueba_ = false;
    QString tipoReg_;
    QString tipoRegConsulta_;
    QString codModelo_;
    bool esVerifactu_ = false;
};

class TEntornoPendrel {
public:
    // The environment of the connection `db`; `modo` is the main data module's mode, which
    // CargarEntorno sets. `codAplicacion` picks the application's Z_APLICACION row;
    // `appVersion` stands in for an environment without EJEC_VERSION. Both objects must outlive
    // this one.
    TEntornoPendrel(TQelDB& db, TModoPendrel& modo, const QString& codAplicacion,
                    const QString& appVersion);

    // Loads the environment `codigo`. Nothing when it is the loaded one (both empty included);
    // an empty code empties CodEntorno and keeps everything else. Otherwise reads the
    // environment's row (the software data that it leaves NULL come from Z_DATABASE and the
    // application's Z_APLICACION row; a code without a row gives empty values and production
    // mode), sets the main data module's mode (which may close the other windows or raise),
    // records the code and mode in the attachment's TEMP_CONEXION row and commits, and only
    // then takes the values, the code and the main module's model code and Verifactu flag (a
    // code beginning with "VERIFACTU", compared exactly). A failure (a refused mode change, a
    // database error) leaves CodEntorno, the values and the main module's model code and
    // Verifactu flag as they were, so the same code can be loaded again; only a write that fails
    // after the mode changed leaves the new mode.
    virtual void CargarEntorno(const QString& codigo);
    virtual ~TEntornoPendrel() = default;
    TEntornoPendrel(const TEntornoPendrel&) = delete;
    TEntornoPendrel& operator=(const TEntornoPendrel&) = delete;

    // The service, operation and chained-record operation of SII_ENVIO_CONFIG for this
    // environment, `tipoOper` and `codLibro`: true with the outputs set from the row; false,
    // with the outputs untouched, when there is no row. Raises only on database errors.
    bool GetEnvioConfig(const QString& tipoOper, const QString& codLibro, QString& codWs,
                        QString& codWsOp, QString& codWsOpTbai) const;
    // The same read in `transaccion`, active (a worker's own, on its connection), instead of a
    // read-only transaction of its own.
    bool GetEnvioConfig(const QString& tipoOper, const QString& codLibro, QString& codWs,
                        QString& codWsOp, QString& codWsOpTbai, TIBTransaction* transaccion) const;

    const QString& CodEntorno() const { return codEntorno_; }
    const QString& CodModelo() const { return valores_.codModelo; }
    const QString& UrlBaseQrTbai() const { return valores_.urlBaseQrTbai; }
    const QString& TitularRazonSocial() const { return valores_.titularRazonSocial; }
    const QString& TitularNif() const { return valores_.titularNif; }
    const QString& TitularNifRepresentante() const { return valores_.titularNifRepresentante; }
    const QString& EntidadDesarrolladoraNif() const { return valores_.entidadDesarrolladoraNif; }
    const QString& EntidadDesarrolladoraNombre() const {
        return valores_.entidadDesarrolladoraNombre;
    }
    const QString& EjecNombre() const { return valores_.ejecNombre; }
    const QString& Licencia() const { return valores_.licencia; }
    const QString& EjecVersion() const { return valores_.ejecVersion; }
    const QString& CodDocDeclResp() const { return valores_.codDocDeclResp; }

private:
    struct Valores {
        QString codModelo, urlBaseQrTbai, titularRazonSocial, titularNif, titularNifRepresentante,
            entidadDesarrolladoraNif, entidadDesarrolladoraNombre, ejecNombre, licencia,
            ejecVersion, codDocDeclResp;
    };

    TQelDB& db_;
    TModoPendrel& modo_;
    QString codAplicacion_;
    QString appVersion_;
    QString codEntorno_;
    Valores valores_;
};
