#pragma once
// TFormBase: the form with data module. Its data module must be a TDM (TQelDMIntf); on creation
// it registers itself (ProtocolizarFormulario), applies the database menus of its connection and
// takes the connection's named values. Its form transaction IBT ("write", "read_committed",
// "rec_version", "nowait") runs on the connection's database, and so do its Firebird datasets and
// statements on IBT. Its placement ("WindowState", "Top", "Width", "Height", "Left" and
// "WasMaximized") is kept in the start-up object's configuration file under a node named after
// the form. It sees every key before its focused control and runs the
// framework's key map: the form's own shortcuts, the database shortcuts, then the main data
// module's shared actions and navigation. It queues table-refresh notifications and runs
// deferred posts.

#include "framework_ui/forms/qelformbase.h"

class QKeyEvent;
class TDataSet;
class TDataSource;
class TQelFormMenu;
class TQelDMIntf;
class TStringList;

class TFormBase : public TQelFormBase {
    Q_OBJECT
public:
    explicit TFormBase(QObject* owner = nullptr);
    ~TFormBase() override;

    // Registration, menus and data module; raises "TFormBase.FormCreate error interno: No se ha
    // asignado el DataModule." for a form other than the main window without a data module.
    virtual void FormCreate();
    void SetDataModule(QObject* dm) override;
    void DespuesDeCrear() override;
    TIBTransaction* IBT() const { return ibt_; }
    TQelDMIntf* GetDM() const;
    // The data source the form's commands act on: the focused control's; none without one, and
    // none for a grid or a tree view, which show rows of their own rather than the form's record.
    virtual TDataSource* GetDataSourceActivo();
    QObject* DMPrincipal() const { return dmPrincipal_.data(); }
    virtual void AsignarDMPrincipal(QObject* dm);
    virtual void DoDMPrincipalAsignado() {}
    virtual void DoNotificar(bool flag, int valor);
    TQelFormMenu* FormMenu() const { return formMenu_; }
    const QStringList& NotificacionesPendientes() const { return pendientes_; }
    // Refreshes the form's datasets for every queued text, then empties the queue; while a
    // dataset of the form is being edited or inserted the texts stay queued.
    virtual void ProcesarNotificaciones();
    // A dataset of the form is being edited or inserted.
    bool FormEnEdicion() const;
    // Called per queued text with its table name and the remaining lines: runs
    // RefrescarDataSetTabla for every open Firebird dataset of the form whose table is `tabla`
    // or has no table name.
    virtual void RefrescarTabla(const QString& tabla, const QStringList& lineas);
    // Reopens the dataset on its current record when it is open and its table is `tabla`.
    virtual void RefrescarDataSetTabla(TDataSet* dataSet, const QString& tabla,
                                       const QStringList& lineas);

    // Window placement: the file and node the form keeps it in (empty file: not kept), the
    // window state to restore after initialisation.
    const QString& PropStorageFileName() const { return propFile_; }
    void SetPropStorage(const QString& fileName, const QString& rootNodePath);
    Qt::WindowState EstadoVentanaInicial() const { return estadoInicial_; }
    // Reads and applies the stored placement; a position off the work area is centred.
    virtual void XMLPropStorageRestoreProperties();
    // Stores the placement (the normal bounds of a maximized form, with WasMaximized).
    virtual void XMLPropStorageSavingProperties();
    // Another value of the form's node in the placement file (element `nombre`, attribute
    // Value); `defecto` when there is no file, node or value.
    QString LeerValorForm(const QString& nombre, const QString& defecto = QString()) const;
    // Writes such a value; nothing without a placement file.
    void GuardarValorForm(const QString& nombre, const QString& valor);
    // Centres the form on the work area.
    void Centrar();
    // A stored placement was restored: the form is where the user left it.
    bool PosicionGuardada() const;

    // The key decision of the key map (see FormKeyDown).
    virtual void ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                               bool& procesarAtajos, bool& procesarAtajosBD, bool& anularTecla,
                               bool& procesada);
    // The key map; true when the key was handled or cancelled (the control never sees it).
    bool FormKeyDown(int& key, Qt::KeyboardModifiers shift);

protected:
    // The database menu definition whose shortcuts the key map runs (the main window gets its
    // own after creation, when its first connection applies the menus).
    void SetFormMenu(TQelFormMenu* menu) { formMenu_ = menu; }
    void DoCreate() override;
    void DoClose(TCloseAction& action) override;
    bool HandleMessage(TQelMessage& msg) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Applies the refresh texts received while the form was in the background.
    void Activate() override;
    // Gives the focus back to the control of the form that had it last.
    void RecuperarFoco();

private:
    bool Ejecutar(const QString& accion);
    void PostDataSetDiferido(TQelMessage& msg);
    TIBTransaction* ibt_ = nullptr;
    TQelFormMenu* formMenu_ = nullptr;
    QString propFile_;
    QString propNode_;
    Qt::WindowState estadoInicial_ = Qt::WindowNoState;
    QPointer<QObject> dmPrincipal_;
    QStringList pendientes_;
};
