#pragma once
// TDMPrincipal: the one main data module of a framework application. It opens one
// per-connection data module (TDM) for each connection text of BASE_DE_DATOS.Conexion, keeps
// the list of them and which one is current, sets the application variables, routes the
// unhandled exceptions and idle time of the application to its own handlers and holds the
// test mode and the working date.
//
// Life: construct, then DataModuleCreate (the program entry and the tests use Create<T>, which
// releases a half-built module when DataModuleCreate raises). DataModuleDestroy runs once, at
// the latest from the destructor: it releases the per-connection modules in list order and then
// waits, at most 1500 ms, until their UDP listener threads have ended, so that no listener
// outlives the trace writer and the start-up object. That wait never blocks on a thread: the
// listeners were detached before and end within their receive timeout.
//
// Application code: taken from the start-up object at construction (an empty code would keep
// the grid layouts from ever being saved).

#include "framework_ui/modules/dmintf.h"
#include "platform/rtl/dateutils.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QWidget;
class TDM;
class TDataSource;
class TField;
class TInitAppBase;

class TDMPrincipal : public QObject, public TQelDMPrincipalIntf {
    Q_OBJECT
public:
    // Builds the per-connection module of the current entry (DMClass); the module runs its
    // DataModuleCreate inside.
    using TDMClass = std::function<std::unique_ptr<TDM>(TDMPrincipal* owner)>;

    // `initApp` null: the program's InitApp.
    explicit TDMPrincipal(QObject* owner = nullptr, TInitAppBase* initApp = nullptr);
    ~TDMPrincipal() override;

    template <class T, class... Args> static std::unique_ptr<T> Create(Args&&... args) {
        auto dm = std::make_unique<T>(std::forward<Args>(args)...);
        dm->DataModuleCreate();
        return dm;
    }

    virtual void DataModuleCreate();
    virtual void DataModuleDestroy();

    // ---- Connections
    int Count() const { return int(lista_.size()); }
    // The connection text (name) and the company's short name (value) of entry i.
    QString ConnectionText(int i) const;
    QString NombreCorto(int i) const;
    TDM* DMAt(int i) const;
    int IdxDMActual() const { return idxDMActual_; }
    // Raises "TDMPrincipal.GetConnectionStr error interno: Index fuera del rango (<i>)." without
    // a current entry.
    virtual QString GetConnectionStr() const;
    virtual TDM* GetDMActual() const;
    virtual void SetIdxDMActual(int indice);

    // ---- Mode, date, notifications
    virtual bool ModoPrueba() const { return modoPrueba_; }
    virtual void SetModoPrueba(bool valor);
    void SetFechaTrabajo(TDateTime fecha);
    TDateTime GetFechaTrabajo() const;
    virtual void NotificarForms(bool flag, int valor);
    virtual void EnviarTextoForms(const QString& texto1, const QString& texto2);

    // ---- Shared actions (dmacciones.cpp). Each acts on what has the focus, never on a form it
    // is given, and sets Gestionado when it did something. Run from a menu item or button
    // (QAction::trigger) a failure goes to ApplicationException; run by EjecutarAccion it goes to
    // the caller.
    // Clears Gestionado, runs the action's handler and answers Gestionado; false for a name
    // that is no action.
    bool EjecutarAccion(const QString& accion) override;
    // The first action (in the list's order) whose shortcut is `shortCut` (a QKeyCombination
    // value); empty when none.
    QString AccionConAtajo(int shortCut) override;
    bool Gestionado = false;
    // QelActions: the actions in their order, named as their handlers without "Execute", with
    // category (property "Category"), caption, hint (tool tip) and shortcut.
    // Made on first use, once a GUI application exists (none without one).
    const QList<QAction*>& QelActions();
    QAction* Accion(const QString& nombre);
    // The data source of the focused control (its property "DataSource"); null otherwise.
    virtual TDataSource* DataSourceActivo();
    // The data source exists and has an open dataset.
    virtual bool DataSourceUtilizable(TDataSource* dataSource);
    // The main window's active MDI child form; null otherwise.
    virtual QWidget* HijoActivo();
    // The framework form the user works in: the one holding the focused widget, else the
    // active window's active MDI child, else the active window.
    virtual QWidget* FormActivo();
    // The focused control of FormActivo.
    virtual QWidget* ControlActivo();
    // The focused control as the framework sees it (GetControlActivo of the active window).
    virtual QWidget* ControlFoco();
    // The field the focused control shows; null when none.
    TField* CampoActivo();
    // Whether a control's field, or a field, has a browse (through the selection forms).
    bool TieneOjear(QObject* objeto);
    // Installs `handler` as the application's exception handler; empty: ApplicationException.
    void SetOnException(std::function<void(std::exception_ptr)> handler);

    void DBInsertarExecute(QObject* sender);
    void DBInsertarHijoExecute(QObject* sender);
    void DBBorrarExecute(QObject* sender);
    void DBPrimeroExecute(QObject* sender);
    void DBAnteriorExecute(QObject* sender);
    void DBSiguienteExecute(QObject* sender);
    void DBUltimoExecute(QObject* sender);
    void DBFiltrarExecute(QObject* sender);
    void DBMostrarTodoExecute(QObject* sender);
    void DBListaExecute(QObject* sender);
    void DBOjearExecute(QObject* sender);
    void DBOjearFiltrarExecute(QObject* sender);
    void DBOrdenarASCExecute(QObject* sender);
    void DBOrdenarDESCExecute(QObject* sender);
    void DBOrdenarCLEARExecute(QObject* sender);
    void DBEscapeExecute(QObject* sender);
    void DBExportarExcelExecute(QObject* sender);
    void DBImportarExcelExecute(QObject* sender);
    void DBInformacionFiltroExecute(QObject* sender);
    void DBInfoRegistroExecute(QObject* sender);
    void DBTotalesExecute(QObject* sender);
    void DBFichaExecute(QObject* sender);
    void SalirExecute(QObject* sender);
    void CopiarExecute(QObject* sender);
    void PegarExecute(QObject* sender);
    void CortarExecute(QObject* sender);
    void AceptarExecute(QObject* sender);
    void CancelarExecute(QObject* sender);
    void ImprimirExecute(QObject* sender);
    void PreliminarExecute(QObject* sender);
    void ImportarExecute(QObject* sender);
    void ExportarExecute(QObject* sender);
    void NavCtrlPgDownExecute(QObject* sender);
    void NavCtrlPgUpExecute(QObject* sender);
    void NavAbajoExecute(QObject* sender);
    void NavArribaExecute(QObject* sender);
    void NavIzquierdaExecute(QObject* sender);
    void NavDerechaExecute(QObject* sender);
    void NavIntroExecute(QObject* sender);
    void DBCopiarAnteriorExecute(QObject* sender);
    void AbrirExecute(QObject* sender);
    void GridBuscarExecute(QObject* sender);
    void GridFiltrarRapidoExecute(QObject* sender);
    void GridColumnasExecute(QObject* sender);
    void GuardarExecute(QObject* sender);
    void GuardarComoExecute(QObject* sender);
    void GridGuardarConfigExecute(QObject* sender);
    void GridLimpiarConfigExecute(QObject* sender);

    // ---- Handlers
    // Traces the exception with its stack and shows it (translated by the current connection);
    // never raises.
    virtual void ApplicationException(std::exception_ptr error) noexcept;
    // Re-titles the active framework form and the main window.
    virtual void ApplicationIdle();

    // ---- State
    const QString& CodAplicacion() const { return codAplicacion_; }
    void SetCodAplicacion(const QString& v) { codAplicacion_ = v; }
    const QString& NombreEquipo() const { return nombreEquipo_; }
    const QString& UsuarioWindows() const { return usuarioWindows_; }
    TInitAppBase* InitApp() const { return initApp_; }
    TDMClass DMClass;

protected:
    // Opens the database of `conexion` through the start-up object's open-database dialog
    // (initapphooks.h); with `soloLectura` the credentials are not to be changed. False when the
    // user cancelled.
    virtual bool AbrirBaseDatos(QString& conexion, QString& usuario, QString& grupo,
                                QString& contrasena, bool soloLectura);
    // Step texts of the creation; nothing in the framework.
    virtual void MostrarProgreso(const QString& texto);

private:
    void CrearAcciones();
    void OjearCampo(bool filtrar);
    void Ordenar(bool ascendente);
    void CargarContenido();
    void GuardarContenido();
    void CopiarRejilla(QWidget* grid);
    QList<QAction*> acciones_;
    struct Entrada {
        QString conexion;
        QString nombreCorto;
        std::unique_ptr<TDM> dm;
    };
    std::vector<Entrada> lista_;
    int idxDMActual_ = -1;
    bool modoPrueba_ = false;
    QString codAplicacion_;
    TInitAppBase* initApp_ = nullptr;
    QString nombreEquipo_;
    QString usuarioWindows_;
    TDateTime fechaTrabajo_ = 0;
    bool creado_ = false;
    bool destruido_ = false;
    QMetaObject::Connection idle_;
    bool exceptionHandlerInstalled_ = false;
};
