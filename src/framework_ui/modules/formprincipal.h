#pragma once
// TFormPrincipal: the framework's MDI main window. It owns the main menu with the framework's
// items, builds one menu item per company connection (EMPRESA_0, EMPRESA_1, ... in GroupIndex 9)
// and switches the current connection, keeps its caption and status bar (panel 0 the database
// user, panel 1 "PRUEBAS" in test mode, panel 2 the status text refreshed 500 ms after the last
// request), shows the message log (TDlgMensajes) and the window list (TDlgSelVentana), runs the
// shortcuts of its database menus and answers the requests of the data-aware controls.
//
// The menus are QMenu objects named as the framework's items (Archivo, Configuracion,
// Formularios, Herramientas, Ayuda) holding QActions named after theirs (Opciones, Salir, ...);
// the database menus are applied to them by name. The property "GroupIndex" of a menu is its
// merge group, and of a company item the company group 9; "Tag" of a company item is its index.

#include "framework_ui/forms/formbase.h"
#include "framework_ui/modules/dmintf.h"

#include <QStringList>

class QAction;
class QActionGroup;
class QLabel;
class QMdiArea;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;
class TDlgMensajes;
class TDM;
class TDMPrincipal;
class TField;
class TQelFormMenu;

// A link kept in the database that the desktop may open: http, https or file (a local path
// counts as file); anything else (a script, a program's own scheme) is refused.
bool EnlaceAdmitido(const QString& enlace);
// Opens the document NRO_DOC of DOC_PERFIL: its link (EnlaceAdmitido, else the error "Enlace no
// admitido: " + link), or else its bytes saved into a new numbered PDF of the temporary folder
// (removed again when the write fails). Nothing without a link or a document.
void AbrirDocumentoPerfil(TDM* dm, const QString& nroDoc);

class TFormPrincipal : public TFormBase, public TQelFormPrincipalIntf {
    Q_OBJECT
public:
    explicit TFormPrincipal(QObject* owner = nullptr);
    ~TFormPrincipal() override;

    // ---- TQelFormPrincipalIntf / TQelMainWindowIntf
    QMdiArea* MdiArea() override { return mdiArea_; }
    QMenuBar* MenuPrincipal() override { return mainMenu_; }
    int Ojear(QObject* control, bool filtrar) override;
    int TieneOjear(QObject* controlOrField) override;
    int SoloLectura(QObject* control) override;
    int Ficha() override;

    // ---- Virtual operations
    virtual void EmpresaClick(QObject* sender);
    virtual void ProcesarMenu(QObject* sender);
    virtual bool EjecutarMenu(QObject* sender);
    virtual bool EsMenuItem(QObject* sender, QObject* item);
    virtual TQelFormBase* AbrirFormTabla(TQelFormBase* form, const QString& tabla,
                                         const QString& ojearExcluir, const QString& valores,
                                         bool flag, int id, const QString& params);
    virtual QString GetInfoAdicional();
    // Puts the text into panel 2; a descendant answers false while it cannot refresh yet.
    virtual bool RefrescarBarraEstado(const QString& texto);
    // Shows the message log and adds the text (an empty text only shows it).
    virtual void MostrarMensaje(const QString& texto);
    virtual void MostrarMensajeRetrasado(const QString& texto);
    virtual bool AbrirFicha(TQelFormBase* form, TField* field, bool flag, int id,
                            const QString& params);
    void RefrescarBarraEstadoRetrasado(const QString& texto);

    void DespuesDeCrear() override;
    // Shows the items that depend on the current connection (the tools menu to the
    // administrators); run on showing and whenever the current connection changes.
    virtual void FormShow();
    void SetDataModule(QObject* dm) override;
    void Cancelar() override {}
    // The main window's menu definition from the database, kept by the window; its shortcuts
    // run from the window's key handling.
    void SetMenuBD(TQelFormMenu* menu);
    TQelFormMenu* MenuBD() const { return menuBD_; }

    TDMPrincipal* GetDMPrincipal() const;
    TDM* GetDMActivo() const;

    // Components.
    QMenuBar* MainMenu() const { return mainMenu_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    QString PanelTexto(int panel) const;
    QTimer* TimBarraEstado() const { return timBarraEstado_; }
    QMenu* Menu(const QString& name) const;
    QAction* Item(const QString& name) const;
    // The open message log (none before the first message).
    TDlgMensajes* BuscarDlgMensajes() const;
    // The lines of the message log; none without a log.
    QStringList LineasMensajes() const;
    const QString& TextoBarraPendiente() const { return textoBarraPendiente_; }

    // Handlers bound by name.
    void FormPonerTitulo(QObject* sender);
    void TimBarraEstadoTimer();
    void MenuClick();
    void SalirClick();
    void AcercaDeClick();
    void MIAyudaGuiaUsuClick();
    void MensajesClick();
    void ListadeventanasClick();

protected:
    bool HandleMessage(TQelMessage& msg) override;
    // Finishes the set-up that DespuesDeCrear left for want of a main data module.
    void DoDMPrincipalAsignado() override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // Adds the framework's items; descendants add theirs after calling it.
    QMenu* AddMenu(const QString& name, const QString& caption, int groupIndex);
    QAction* AddItem(QMenu* menu, const QString& name, const QString& caption,
                     bool menuClick = true);

private:
    void CrearMenus();
    void MarcarEmpresaActual();

    QMenuBar* mainMenu_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* paneles_[3] = {nullptr, nullptr, nullptr};
    QTimer* timBarraEstado_ = nullptr;
    QActionGroup* grupoEmpresas_ = nullptr;
    std::unique_ptr<QStringList> mensajesRetrasados_;
    QString textoBarraPendiente_;
    TQelFormMenu* menuBD_ = nullptr;
    // The window was initialised before the main data module came (a message box of the
    // module's creation ran the event loop): DespuesDeCrear is still due.
    bool despuesDeCrearPendiente_ = false;
};
