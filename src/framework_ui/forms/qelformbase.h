#pragma once
// TQelFormBase: the root of every window of the framework. A form is a QWidget; it lives in a
// QMdiSubWindow of the main window's MDI area (EsMDIChild) or as a top-level window, modal or
// not. Its framework owner is an explicit guarded link apart from the Qt parent: destroying an
// owner destroys the forms it owns. A second open form of one name is named Name_1, Name_2 ...
//
// Life: construct, then AfterConstruction (the opening sequence), which posts UWM_INICIALIZADO;
// the form openers below do both. Close() runs DoClose, which may refuse.

#include "platform/rtl/stringlist.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QEventLoop;
class TDataSet;
class TDataSource;
class TIBTransaction;
class TQelMessage;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TQelFormBase : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Id READ Id WRITE SetId)
    Q_PROPERTY(QString Code READ Code WRITE SetCode)
    Q_PROPERTY(bool AbrirDatasets MEMBER abrirDatasets_)
    Q_PROPERTY(bool RefrescarDatasets MEMBER refrescarDatasets_)
    Q_PROPERTY(bool EsMDIChild MEMBER esMDIChild_)
    Q_PROPERTY(bool AutoCommit MEMBER autoCommit_)
    Q_PROPERTY(QString Titulo MEMBER titulo_)
    Q_PROPERTY(double Zoom READ Zoom WRITE SetZoom)
public:
    explicit TQelFormBase(QObject* owner = nullptr);
    ~TQelFormBase() override;

    QObject* OwnerLink() const { return owner_.data(); }
    QObject* DataModule() const { return dataModule_.data(); }
    int Id() const { return id_; }
    const QString& Code() const { return code_; }
    TStringList& CodeParams() { return codeParams_; }
    TStringList* ValoresDM() const { return valoresDM_; }
    bool Inicializado() const { return inicializado_; }
    bool EsMDIChild() const { return esMDIChild_; }
    void SetEsMDIChild(bool v) { esMDIChild_ = v; }
    bool AbrirDatasets() const { return abrirDatasets_; }
    void SetAbrirDatasets(bool v) { abrirDatasets_ = v; }
    bool RefrescarDatasets() const { return refrescarDatasets_; }
    void SetRefrescarDatasets(bool v) { refrescarDatasets_ = v; }
    const QString& Titulo() const { return titulo_; }
    void SetTitulo(const QString& v) { titulo_ = v; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int v) { modalResult_ = v; }
    bool IsModal() const { return modal_; }
    TQelFormBase* FormPadre() const { return formPadre_.data(); }
    void SetFormPadre(TQelFormBase* f) { formPadre_ = f; }
    // The form transaction; with AutoCommit the form owns its outcome: commit on accept, roll
    // back on cancel, on the hiding of a modal form, on close and on destruction.
    TIBTransaction* IBTransaction() const;
    virtual void SetIBTransaction(TIBTransaction* value);
    bool AutoCommit() const { return autoCommit_; }
    void SetAutoCommit(bool v) { autoCommit_ = v; }
    double Zoom() const { return zoom_; }
    // Rescales the fonts of the form's grids and the tool bars; a factor not above 0 or equal
    // to the current one changes nothing.
    virtual void SetZoom(double value);
    // True from construction until Loaded has run.
    bool Cargando() const { return cargando_; }

    // Loaded (once), the form's OnCreate (DoCreate), then the opening sequence; raises what the
    // datasets raise, after posting UWM_CERRAR to itself.
    virtual void AfterConstruction();
    // Run once, after the descendant's constructor has built the components: the MDI decision,
    // the exit handlers of data-bound controls and the zoom of the main window.
    virtual void Loaded();
    // The form's OnCreate; does nothing here.
    virtual void DoCreate();
    // A data-bound control without its own exit handler lost the focus; does nothing here.
    virtual void DoControlExit(QObject* sender);
    virtual void PonerCode(const QString& code);
    virtual void SetCode(const QString& code);
    virtual void SetId(int id);
    // A notice with texts and a number for the form; does nothing here.
    virtual void DoNotificarTexto(const QString& texto1, int numero, const QString& texto2,
                                  const QString& texto3);
    // An option word for the form's descendants; the framework itself never reads it.
    int OpcionesForm() const { return opcionesForm_; }
    virtual void SetOpcionesForm(int value);
    virtual bool PostDataSets();
    virtual bool CancelDataSets();
    // The datasets of the form's data sources that are in edit or insert.
    QList<TDataSet*> DataSetsEnEdicion();
    virtual void DoComando(const TQelMessage& msg);
    virtual void DespuesDeCrear();
    virtual void SetDataModule(QObject* dm);
    virtual void DoHijoCerrado(TQelFormBase* hijo);
    virtual void PonerFoco(QWidget* control);
    virtual QString GetTitulo();
    // The window's own name, whatever record it stands on (what an export of its rows is called):
    // Titulo up to its first template field; else the dictionary's title of the header's table;
    // else the caption.
    virtual QString NombreFormulario();
    virtual void DoAbrirDatasets();
    // The opening of one dataset; does nothing here (the document forms open theirs).
    virtual void DoAbrirDataset(TDataSet* dataSet);
    // The "DataSource" property of the active control, when it holds a data source; else none.
    virtual TDataSource* GetDataSource();
    // The dataset of GetDataSource, or none.
    TDataSet* GetDataSet();
    // The first dataset of the form named "CAB" (any case); none without one.
    virtual TDataSet* GetCab();
    // The caption: OnPonerTitulo when assigned; else Titulo as a template filled from GetCab's
    // fields and the data module's values; else GetTitulo.
    virtual void PonerTitulo();
    virtual void Aceptar();
    virtual void Cancelar();
    virtual void PonerFocoDiferido(QWidget* control);
    // Disables the form; the main window also disables every other window of the program, and
    // with `incluirPropios` a form also disables the windows it owns. DesbloquearFormularios
    // enables again exactly what was disabled.
    virtual void BloquearFormularios(bool incluirPropios);
    virtual void DesbloquearFormularios();

    // Shows the form where it lives (MDI child or top-level window).
    void Mostrar();
    // Shows the form modally until it closes; the modal result.
    int ShowModal();
    // Asks the form to close; false when it refused (DoClose set caNone or raised).
    bool Close();
    // The widget that holds the form on screen: its QMdiSubWindow, or the form itself.
    QWidget* Ventana();
    // The form is the one the user works in: a top-level form that is the active window, or an
    // MDI child that is the active sub-window of the active main window.
    bool EsFormActivo();
    // The form became the one the user works in (see EsFormActivo); does nothing here.
    virtual void Activate();

    std::function<void(QObject* sender, bool& continuarAbrir)> OnAbrirDatasets;
    // Asked before a document form opens one of its datasets; clearing `abrir` skips it.
    std::function<void(QObject* sender, TDataSet* dataSet, bool& abrir)> OnAbrirDataset;
    std::function<void(QObject* sender)> OnPonerTitulo;
    std::function<void(QObject* sender)> OnBeforeClose;
    std::function<void(QObject* sender, TCloseAction& action)> OnClose;

    // Every open framework form, in creation order.
    static QList<TQelFormBase*> Formularios();
    // Deletes the windows of the forms that depend on this one: a form, and its sub-window, do
    // that before they go.
    void BorrarDependientes();

    std::function<void(QObject* sender)> OnShow;
    std::function<void(QObject* sender)> OnHide;

protected:
    // From a destructor: posts the pending edits; a failure is traced, since a destructor must
    // not raise (the edits are lost).
    void PostDataSetsAlDestruir() noexcept;
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    virtual void DoClose(TCloseAction& action);
    // A modal form being hidden posts its edits, rolls its transaction back (AutoCommit) and
    // ends as cancelled unless it has a modal result; then OnHide.
    virtual void DoHide();
    // Starts the form transaction when it is inactive and its database connected; then OnShow.
    virtual void DoShow();
    // Handles a framework message; false when the message is not this class's.
    virtual bool HandleMessage(TQelMessage& msg);

private:
    friend void NombrarFormulario(TQelFormBase* form);
    QPointer<QObject> owner_;
    QPointer<QObject> dataModule_;
    QList<QPointer<TQelFormBase>> owned_;
    int id_ = 0;
    int opcionesForm_ = 0;
    QString code_;
    TStringList codeParams_;
    TStringList* valoresDM_ = nullptr;
    QPointer<TQelFormBase> formPadre_;
    bool abrirDatasets_ = true;
    bool refrescarDatasets_ = false;
    bool esMDIChild_ = false;
    bool autoCommit_ = true;
    QString titulo_;
    bool inicializado_ = false;
    int modalResult_ = mrNone;
    bool modal_ = false;
    QEventLoop* modalLoop_ = nullptr;
    QList<QPointer<QWidget>> formsBloqueados_;
    bool closing_ = false;
    bool cargando_ = true;
    double zoom_ = 1.0;
    QPointer<QObject> ibTransaction_;
    QMetaObject::Connection salidaConexion_;

protected:
    void SetValoresDM(TStringList* v) { valoresDM_ = v; }
};

namespace qel::detail {
// The objects that belong to a form: its descendants in the Qt tree, leaving out those of other
// framework forms living inside it (MDI children of the main window).
QList<QObject*> ComponentesPropios(const QObject* form);
} // namespace qel::detail

// The main window (a framework form or not); null before it exists.
void SetFormPrincipal(QWidget* form);
QWidget* FormPrincipal();

// Gives a form a name no other open form has: its class name without "T" when it has none, then
// Name_1, Name_2 ... while the name is taken.
void NombrarFormulario(TQelFormBase* form);

using TFormFactory = std::function<TQelFormBase*(QObject* owner)>;
// The factory of a registered class name (RegisterClassOf<T>()); raises EClassNotFound.
TFormFactory FormClass(const QString& className);

// Creates, names and opens a form; on any failure the half-built form is destroyed and the
// exception propagates.
TQelFormBase* AbrirFormulario(QWidget* owner, const TFormFactory& formClass, int id,
                              const QString& code);
// As AbrirFormulario; the owner is always the calling form and is disabled until the new
// form closes.
TQelFormBase* AbrirFormularioDependiente(QWidget* owner, const TFormFactory& formClass, int id,
                                         const QString& code);
// Closes every visible window but the main window, framework forms and the program's other
// windows alike; false when one refused to close.
bool CerrarFormularios();

// The program's top-level windows that are not framework forms (dialogs, plain windows), in the
// order Qt knows them; the main window, pop-ups and tool tips are left out.
QList<QWidget*> VentanasAjenas();

// `r` moved (and, when larger, shrunk) so that it lies inside `area`; `r` itself when `area` is
// empty. A placement stored on a larger screen is brought back in reach this way.
QRect DentroDelArea(const QRect& r, const QRect& area);
