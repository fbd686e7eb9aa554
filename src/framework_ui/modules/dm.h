#pragma once
// TDM: the data module of one company database. DataModuleCreate opens the database, chooses
// the UDP port it listens on, registers the connection (UT_ACTUALIZA_USR, Z_SET_CONEXION),
// reads the application, user and company rows, registers the main window in the form
// dictionary, builds the menu model and starts the UDP listener. It turns UDP notifications into
// window messages and notices, runs database menu commands, disconnects and reconnects, and
// keeps the connection's simulation number. DataModuleDestroy detaches and stops the listener,
// deletes the connection row and closes the connection.
//
// UDP: no listener is made without a free port (PuertoUDP -1); the connection still registers
// with -1. The listener's notifications are cleared under the listener's lock (Terminate) before
// the module lets go of it, so a listener thread that ends later never calls into a released
// module; the module never waits for that thread.

#include "framework_ui/modules/dmintf.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/stringlist.h"

#include <QObject>
#include <QString>
#include <memory>

class QTimer;
class TDMPrincipal;
class TIBDatabase;
class TIBTransaction;
class TQelCert;
class TQelDB;
class TQelvoUDPListener;
class TSAuthCert;

class TDM : public QObject, public TQelDMIntf {
    Q_OBJECT
public:
    // `owner` must be the main data module with this connection's entry current.
    explicit TDM(QObject* owner);
    ~TDM() override;

    template <class T> static std::unique_ptr<TDM> Create(TDMPrincipal* owner) {
        auto dm = std::make_unique<T>(reinterpret_cast<QObject*>(owner));
        dm->DataModuleCreate();
        return dm;
    }

    virtual void DataModuleCreate();
    virtual void DataModuleDestroy() noexcept;

    // ---- TQelDMIntf
    TQelDB* IBDBProd() override { return qelDB_.get(); }
    TQelAppMenus* AppMenus() override { return appMenus_.get(); }
    TStringList* Variables() override { return &variables_; }
    // Never raises: a failure is traced at tlError and the form opens as usual.
    void ProtocolizarFormulario(QWidget* form) noexcept override;

    // ---- Operations
    virtual void EjecutarComando(QObject* sender, const QString& texto);
    // The form code has dataset definitions in Z_FORM_TABLA.
    bool TieneDefinicion(const QString& form);
    virtual void SetSimulacion(int valor);
    virtual void SetConectado(bool valor);
    virtual bool Conectado() const;
    virtual bool GetTraceConexion();
    virtual void MostrarAviso(const QString& titulo, const QString& texto);
    virtual void MostrarAvisoRetrasado(const QString& titulo, const QString& texto);
    void CargarCertificados(const QString& cual);
    static QObject* BuscarComponente(QObject* form, const QString& nombre);

    // ---- State
    TDMPrincipal* DMPrincipal() const { return dmPrincipal_; }
    TIBDatabase* Database() const { return ibDBProd_; }
    const QString& CodAplicacion() const { return codAplicacion_; }
    const QString& ConnectionStr() const { return connectionStr_; }
    const QString& UserName() const { return userName_; }
    const QString& RoleName() const { return roleName_; }
    // The database user the connection works as (USER), read with the company.
    const QString& UsuarioConexion() const { return usuarioConexion_; }
    // The connection works as one of the administrator users: "VAZIZ" or the server's built-in
    // administrator SYSDBA (the one check of the tools menu, the send configuration and the
    // administrators' commands).
    bool EsAdministrador() const {
        const QString u = usuarioConexion_.trimmed().toUpper();
        return u == QLatin1String("VAZIZ") || u == QLatin1String("SYSDBA");
    }
    int PuertoUDP() const { return puertoUDP_; }
    TQelvoUDPListener* Listener() const { return listener_.get(); }
    int NumSesion() const { return numSesion_; }
    const QString& EmpresaNombre() const { return empresaNombre_; }
    const QString& EmpresaNombreCorto() const { return empresaNombreCorto_; }
    const QString& EmpresaCifNif() const { return empresaCifNif_; }
    const QString& EmpresaEmail() const { return empresaEmail_; }
    const QString& ClaveInstalacion() const { return claveInstalacion_; }
    const QString& CodDocGuiaUsuario() const { return codDocGuiaUsuario_; }
    int VersionBD() const { return versionBD_; }
    TDateTime FechaServidor() const { return fechaServidor_; }
    int Simulacion() const { return simulacion_; }
    // The signing certificate of the configuration's certificate section (CargarCertificados).
    const TQelCert* CertFirma() const { return certFirma_.get(); }

protected:
    // Main thread: the newest UDP command of the listener.
    virtual void OnComandoUDP();
    // Both Trace the line; the descendant's hooks of the database's events.
    virtual void AfterConnect() {}
    virtual void BeforeDisconnect() {}

private:
    void ElegirPuerto();
    void IniciarListener();
    void SoltarListener() noexcept;
    QString ProtocolizarComponente(const QString& codForm, const QString& codPadre,
                                   QObject* component);
    QString TipoDeComponente(const QString& condicion);

    // What one registration of a form reads once instead of once per component: the component
    // kinds by condition and the form's registered components by code. Set by
    // ProtocolizarFormulario while it runs, the only caller of the two above.
    struct TRegistroForm;
    TRegistroForm* registro_ = nullptr;

    TDMPrincipal* dmPrincipal_ = nullptr;
    TIBDatabase* ibDBProd_ = nullptr;
    TIBTransaction* ibTrProdRO_ = nullptr;
    TIBTransaction* ibTrProdRW_ = nullptr;
    std::unique_ptr<TQelDB> qelDB_;
    std::unique_ptr<TQelAppMenus> appMenus_;
    TStringList variables_;
    std::unique_ptr<TQelCert> certAut_;
    std::unique_ptr<TQelCert> certFirma_;
    TSAuthCert* authCert_ = nullptr;
    std::shared_ptr<TQelvoUDPListener> listener_;
    QString usuarioConexion_;
    QString codAplicacion_, connectionStr_, userName_, roleName_, password_;
    QString empresaNombre_, empresaNombreCorto_, empresaCifNif_, empresaTel_, empresaEmail_,
        empresaCodDivisa_, claveInstalacion_, claveInstalacionGrupo_, codDocGuiaUsuario_;
    int puertoUDP_ = -1;
    int numSesion_ = -1;
    int versionBD_ = -1;
    TDateTime fechaServidor_ = 0;
    int simulacion_ = 0;
    bool destruido_ = false;
};
