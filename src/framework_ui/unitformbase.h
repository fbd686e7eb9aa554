#pragma once
// TFormBase: the form with data module. Its data module must be a TDM (TQelDMIntf); on creation
// it registers itself (ProtocolizarFormulario), applies the database menus of its connection and
// takes the connection's named values. It sees every key before its focused control and runs the
// framework's key map: the form's own shortcuts, the database shortcuts, then the main data
// module's shared actions and navigation. It queues table-refresh notifications and runs
// deferred posts.

#include "framework_ui/unitqelformbase.h"

class QKeyEvent;
class TQelFormMenu;
class TQelDMIntf;

class TFormBase : public TQelFormBase {
    Q_OBJECT
public:
    explicit TFormBase(QObject* owner = nullptr);
    ~TFormBase() override;

    // Registration, menus and data module; raises "TFormBase.FormCreate error interno: No se ha
    // asignado el DataModule." for a form other than the main window without a data module.
    virtual void FormCreate();
    void AfterConstruction() override;
    void SetDataModule(QObject* dm) override;
    TQelDMIntf* GetDM() const;
    QObject* DMPrincipal() const { return dmPrincipal_.data(); }
    virtual void AsignarDMPrincipal(QObject* dm);
    virtual void DoDMPrincipalAsignado() {}
    virtual void DoNotificar(bool flag, int valor);
    TQelFormMenu* FormMenu() const { return formMenu_; }
    const QStringList& NotificacionesPendientes() const { return pendientes_; }
    // Refreshes the form's datasets for every queued text, then empties the queue.
    virtual void ProcesarNotificaciones();
    // Called per queued text with its table name and the remaining lines; does nothing here.
    virtual void RefrescarTabla(const QString& tabla, const QStringList& lineas);

    // The key decision of the key map (see FormKeyDown).
    virtual void ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                               bool& procesarAtajos, bool& procesarAtajosBD, bool& anularTecla,
                               bool& procesada);
    // The key map; true when the key was handled or cancelled (the control never sees it).
    bool FormKeyDown(int& key, Qt::KeyboardModifiers shift);

protected:
    bool HandleMessage(TQelMessage& msg) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    bool Ejecutar(const QString& accion);
    TQelFormMenu* formMenu_ = nullptr;
    QPointer<QObject> dmPrincipal_;
    QStringList pendientes_;
};
