#include "framework_ui/forms/qelformbase.h"

#include "framework_ui/controls/dbcontrolutils.h"
#include "framework_ui/controls/qeldbedit.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/scripts/qelscripts.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/db/dataset.h"
#include "platform/db/datasource.h"
#include "platform/rtl/component.h"
#include "platform/ui/guards.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/quitsignals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <cmath>

namespace {

// The sub-window of a form in the main window's area. The form's dependent windows go first,
// while this sub-window is still whole: the area may then activate it (and restore or maximise
// it) as it does whenever an active sub-window goes.
class TSubVentanaForm : public QMdiSubWindow {
public:
    explicit TSubVentanaForm(QWidget* parent) : QMdiSubWindow(parent) {}
    TSubVentanaForm(const TSubVentanaForm&) = delete;
    TSubVentanaForm& operator=(const TSubVentanaForm&) = delete;
    ~TSubVentanaForm() override {
        if (auto* f = qobject_cast<TQelFormBase*>(widget()))
            f->BorrarDependientes();
    }
};

QPointer<QWidget>& MainForm() {
    static QPointer<QWidget> form;
    return form;
}

QList<QPointer<TQelFormBase>>& Abiertos() {
    static QList<QPointer<TQelFormBase>> forms;
    return forms;
}

using qel::detail::EnEdicion;
QList<TDataSet*> DataSetsEnEdicion(QObject* form) {
    QList<TDataSet*> out;
    for (QObject* o : qel::detail::ComponentesPropios(form))
        if (auto* src = qobject_cast<TDataSource*>(o))
            if (EnEdicion(src->DataSet()) && !out.contains(src->DataSet()))
                out << src->DataSet();
    return out;
}

const char* const kControlExit = "qelControlExit";
const char* const kPosicionGuardada = "qelPosicionGuardada";

// The part of the area's viewport that its screen shows, in viewport coordinates.
QRect AreaVisible(QMdiArea* area) {
    QWidget* vp = area->viewport();
    QRect r = vp->rect();
    if (QScreen* s = vp->screen())
        r &= QRect(vp->mapFromGlobal(s->availableGeometry().topLeft()),
                   s->availableGeometry().size());
    return r;
}

} // namespace

QList<QObject*> qel::detail::ComponentesPropios(const QObject* form) {
    QList<QObject*> out;
    if (!form)
        return out;
    for (QObject* o : form->findChildren<QObject*>()) {
        QObject* p = o->parent();
        while (p && p != form && !qobject_cast<TQelFormBase*>(p))
            p = p->parent();
        if (p == form && !qobject_cast<TQelFormBase*>(o))
            out << o;
    }
    return out;
}

void SetFormPrincipal(QWidget* form) {
    MainForm() = form;
}
QWidget* FormPrincipal() {
    return MainForm().data();
}

TQelFormBase::TQelFormBase(QObject* owner) : QWidget(nullptr), owner_(owner) {
    if (auto* f = qobject_cast<TQelFormBase*>(owner))
        dataModule_ = f->DataModule();
    else if (auto* m = qobject_cast<TQelFormBase*>(FormPrincipal()))
        dataModule_ = m->DataModule();
    if (auto* f = qobject_cast<TQelFormBase*>(owner))
        f->owned_ << QPointer<TQelFormBase>(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    Abiertos() << QPointer<TQelFormBase>(this);
}

TQelFormBase::~TQelFormBase() {
    QObject::disconnect(salidaConexion_);
    PostDataSetsAlDestruir();
    try {
        // Work that was never accepted is discarded.
        if (TIBTransaction* t = IBTransaction(); t && autoCommit_)
            t->SetActive(false);
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("Error al cerrar la transacción de ") + objectName() +
                           QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    BorrarDependientes();
    Abiertos().removeAll(QPointer<TQelFormBase>(this));
    Abiertos().removeAll(QPointer<TQelFormBase>());
    if (modalLoop_)
        modalLoop_->quit();
}

void TQelFormBase::BorrarDependientes() {
    // A copy: a window that goes may take others with it.
    const auto dependientes = owned_;
    for (const auto& f : dependientes)
        if (f)
            delete f->Ventana();
}

QList<TQelFormBase*> TQelFormBase::Formularios() {
    QList<TQelFormBase*> out;
    for (const auto& f : Abiertos())
        if (f)
            out << f.data();
    return out;
}

void TQelFormBase::Loaded() {
    auto* ownerForm = qobject_cast<TQelFormBase*>(owner_.data());
    auto* ownerWidget = qobject_cast<QWidget*>(owner_.data());
    // A form called from a modal or borderless form never becomes an MDI child.
    if ((ownerForm && ownerForm->IsModal()) ||
        (ownerWidget && ownerWidget->windowFlags().testFlag(Qt::FramelessWindowHint))) {
        esMDIChild_ = false;
        hide();
    }
    for (QObject* o : qel::detail::ComponentesPropios(this)) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || !IsPublishedProp(w, QStringLiteral("DataSource")))
            continue;
        // A control that handles its own exit says so with the property "OnExitPropio".
        if (w->property("OnExitPropio").toBool())
            continue;
        w->setProperty(kControlExit, true);
    }
    // Cut in the destructor: Qt moves the focus while the widget part is being destroyed.
    // Qt emits the signal outside the delivery of an event too (as a window is activated): a
    // refused save is reported from the event loop, with the focus put back on the control.
    // Another window taking the focus (a message, a lookup) is no leave of the user's.
    salidaConexion_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (!old || !now || now->window() != old->window() ||
                !old->property(kControlExit).toBool() || GetFormDe(old) != this)
                return;
            try {
                DoControlExit(old);
            } catch (...) {
                TQelApplication::HandleExceptionLater(
                    std::current_exception(),
                    [control = QPointer<QWidget>(old)] { EnfocarTrasError(control); });
            }
        });
    if (auto* principal = qobject_cast<TQelFormBase*>(FormPrincipal());
        principal && principal != this)
        SetZoom(principal->Zoom());
    cargando_ = false;
}

void TQelFormBase::DoCreate() {}
void TQelFormBase::DoControlExit(QObject*) {}

TIBTransaction* TQelFormBase::IBTransaction() const {
    return qobject_cast<TIBTransaction*>(ibTransaction_.data());
}

void TQelFormBase::SetIBTransaction(TIBTransaction* value) {
    TIBTransaction* anterior = IBTransaction();
    if (value == anterior)
        return;
    if (!cargando_) {
        for (QObject* o : qel::detail::ComponentesPropios(this)) {
            if (!IsPublishedProp(o, QStringLiteral("Transaction")))
                continue;
            auto v = GetPropValue(o, QStringLiteral("Transaction"));
            if (v && v->value<QObject*>() == anterior)
                SetPropValue(o, QStringLiteral("Transaction"), QVariant::fromValue(value));
        }
    }
    ibTransaction_ = value;
}

void TQelFormBase::SetZoom(double value) {
    if (value <= 0 || value == zoom_)
        return;
    TQelHourglass hourglass;
    const double ratio = value / zoom_;
    zoom_ = value;
    QList<QWidget*> barras;
    for (QObject* o : qel::detail::ComponentesPropios(this)) {
        if (auto* grid = qobject_cast<QTableView*>(o)) {
            QFont f = grid->font();
            if (f.pixelSize() > 0)
                f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * ratio))));
            else
                f.setPointSize(std::max(1, int(std::lround(f.pointSizeF() * ratio))));
            grid->setFont(f);
        } else if (auto* bar = qobject_cast<QToolBar*>(o)) {
            // Larger than life shows the captions; otherwise the buttons go back to their
            // automatic size without captions.
            if (ratio > 1) {
                bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            } else {
                bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
                bar->setIconSize(QSize());
            }
            barras << bar;
        }
    }
    // The bars change height with their captions: the layouts that hold them are laid out again
    // now, not at some later paint.
    for (QWidget* bar : barras) {
        if (auto* l = bar->layout()) {
            l->invalidate();
            l->activate();
        }
        bar->updateGeometry();
        QWidget* fila = bar->parentWidget();
        if (!fila)
            continue;
        if (QLayout* l = fila->layout(); l && l->indexOf(bar) >= 0) {
            l->invalidate();
            l->activate();
        } else {
            bar->resize(bar->width(), bar->sizeHint().height());
        }
    }
    if (QLayout* l = layout()) {
        l->invalidate();
        l->activate();
    }
}

void TQelFormBase::AfterConstruction() {
    if (cargando_)
        Loaded();
    DoCreate();
    if (abrirDatasets_) {
        TQelHourglass hourglass;
        try {
            if (TIBTransaction* t = IBTransaction(); t && t->DefaultDatabase()) {
                TIBDatabase* db = t->DefaultDatabase();
                Trace(tlTrace, QStringLiteral("DefaultDatabase: ") + db->DatabaseName());
                if (!t->Active() && db->Connected())
                    t->SetActive(true);
            }
            bool continuar = true;
            if (OnAbrirDatasets)
                OnAbrirDatasets(this, continuar);
            if (continuar)
                DoAbrirDatasets();
            PonerTitulo();
        } catch (...) {
            PostQelMessage(this, UWM_CERRAR);
            throw;
        }
    }
    PostQelMessage(this, UWM_INICIALIZADO);
}

void TQelFormBase::PonerCode(const QString& code) {
    if (code == code_)
        return;
    code_ = code;
    StringToList(code, &codeParams_, true, false, ";", "\"'", QLatin1Char('='), false);
}

void TQelFormBase::SetCode(const QString& code) {
    PonerCode(code);
}
void TQelFormBase::SetId(int id) {
    id_ = id;
}

void TQelFormBase::PostDataSetsAlDestruir() noexcept {
    try {
        TQelFormBase::PostDataSets();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("Error al grabar en el cierre de ") + objectName() +
                           QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Trace(tlError, QStringLiteral("Error al grabar en el cierre de ") + objectName());
    }
}

bool TQelFormBase::PostDataSets() {
    const auto sets = ::DataSetsEnEdicion(this);
    for (TDataSet* ds : sets)
        ds->Post();
    return !sets.isEmpty();
}

QList<TDataSet*> TQelFormBase::DataSetsEnEdicion() {
    return ::DataSetsEnEdicion(this);
}

bool TQelFormBase::CancelDataSets() {
    const auto sets = ::DataSetsEnEdicion(this);
    for (TDataSet* ds : sets)
        ds->Cancel();
    return !sets.isEmpty();
}

void TQelFormBase::DoComando(const TQelMessage&) {}
void TQelFormBase::DespuesDeCrear() {}
void TQelFormBase::SetDataModule(QObject* dm) {
    dataModule_ = dm;
}
void TQelFormBase::DoHijoCerrado(TQelFormBase*) {}
void TQelFormBase::PonerFoco(QWidget* control) {
    SetFocusVisible(control);
}
QString TQelFormBase::GetTitulo() {
    if (!titulo_.isEmpty() || cargando_)
        return titulo_;
    if (auto* cab = qobject_cast<TIBCustomDataSet*>(GetCab()))
        return GetTituloRegistro(cab, QString());
    return QString();
}
QString TQelFormBase::NombreFormulario() {
    if (!titulo_.isEmpty()) {
        const qsizetype campo = titulo_.indexOf(QRegularExpression(QStringLiteral("[{#]")));
        const QString nombre = (campo < 0 ? titulo_ : titulo_.left(campo)).trimmed();
        if (!nombre.isEmpty())
            return nombre;
    }
    if (auto* cab = qobject_cast<TIBCustomDataSet*>(GetCab());
        cab && cab->DicInterno() && !cab->DicInterno()->Titulo.isEmpty())
        return cab->DicInterno()->Titulo;
    return windowTitle();
}
void TQelFormBase::DoAbrirDatasets() {}
void TQelFormBase::DoAbrirDataset(TDataSet*) {}

TDataSource* TQelFormBase::GetDataSource() {
    QWidget* control = GetControlActivo(this);
    if (!control)
        return nullptr;
    return qvariant_cast<TDataSource*>(control->property("DataSource"));
}

TDataSet* TQelFormBase::GetDataSet() {
    TDataSource* source = GetDataSource();
    return source ? source->DataSet() : nullptr;
}

TDataSet* TQelFormBase::GetCab() {
    for (QObject* c : qel::detail::ComponentesPropios(this))
        if (auto* ds = qobject_cast<TDataSet*>(c);
            ds && ds->objectName().compare(QLatin1String("CAB"), Qt::CaseInsensitive) == 0)
            return ds;
    return nullptr;
}

void TQelFormBase::PonerTitulo() {
    if (OnPonerTitulo) {
        OnPonerTitulo(this);
        return;
    }
    QString t;
    if (!titulo_.isEmpty())
        AplicarPlantilla(titulo_, GetCab(), valoresDM_, t);
    else
        t = GetTitulo();
    if (t != windowTitle()) {
        setWindowTitle(t);
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->setWindowTitle(t);
    }
}

void TQelFormBase::Aceptar() {
    modalResult_ = mrOk;
    PostDataSets();
    if (TIBTransaction* t = IBTransaction(); t && t->Active() && autoCommit_)
        t->Commit();
    // A modal form ends by its modal result, which Close hands to the modal loop.
    Close();
}

void TQelFormBase::Cancelar() {
    if (CancelDataSets())
        return;
    modalResult_ = mrCancel;
    if (TIBTransaction* t = IBTransaction(); t && t->Active() && autoCommit_)
        t->Rollback();
    Close();
}

void TQelFormBase::PonerFocoDiferido(QWidget* control) {
    if (control)
        PostQelMessageObject(this, UWM_FOCO, control);
}

void TQelFormBase::DoNotificarTexto(const QString&, int, const QString&, const QString&) {}

void TQelFormBase::SetOpcionesForm(int value) {
    opcionesForm_ = value;
}

void TQelFormBase::BloquearFormularios(bool incluirPropios) {
    formsBloqueados_.clear();
    if (isEnabled()) {
        formsBloqueados_ << QPointer<QWidget>(this);
        setEnabled(false);
    }
    auto bloquear = [&](TQelFormBase* f) {
        if (f != this && f->isEnabled()) {
            formsBloqueados_ << QPointer<QWidget>(f);
            f->BloquearFormularios(incluirPropios);
        }
    };
    auto bloquearAjena = [&](QWidget* w) {
        if (w->isEnabled()) {
            formsBloqueados_ << QPointer<QWidget>(w);
            w->setEnabled(false);
        }
    };
    if (FormPrincipal() == this) {
        for (TQelFormBase* f : Formularios())
            bloquear(f);
        for (QWidget* w : VentanasAjenas())
            bloquearAjena(w);
    }
    // Plain windows opened with this form as their parent go with it (Qt disables them).
    if (incluirPropios)
        for (const auto& f : owned_)
            if (f)
                bloquear(f);
}

void TQelFormBase::DesbloquearFormularios() {
    for (const auto& w : formsBloqueados_) {
        if (!w)
            continue;
        auto* f = qobject_cast<TQelFormBase*>(w.data());
        if (f && f != this)
            f->DesbloquearFormularios();
        else
            w->setEnabled(true);
    }
    formsBloqueados_.clear();
}

bool TQelFormBase::EsFormActivo() {
    QWidget* activa = QApplication::activeWindow();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(Ventana())) {
        QMdiArea* area = sub->mdiArea();
        return area && area->activeSubWindow() == sub && activa == sub->window();
    }
    return activa && activa == window();
}

void TQelFormBase::Activate() {}

void TQelFormBase::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Every widget of the main window sees its activation, MDI children too: a child is
    // activated by its sub-window instead (see Mostrar).
    if (e->type() == QEvent::ActivationChange && Ventana() == this && isActiveWindow())
        Activate();
}

QWidget* TQelFormBase::Ventana() {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        return sub;
    return this;
}

void TQelFormBase::Mostrar() {
    if (esMDIChild_ && !parentWidget()) {
        auto* principal = dynamic_cast<TQelFormPrincipalIntf*>(FormPrincipal());
        if (QMdiArea* area = principal ? principal->MdiArea() : nullptr) {
            // A stored placement is the sub-window's; otherwise the area places it.
            const QPoint guardada = pos();
            // A form given a size (in code or by its stored placement) keeps it; the sub-window
            // adds its frame. Otherwise the sub-window takes the size the form's layout asks for.
            const bool conTamano = testAttribute(Qt::WA_Resized);
            const QSize tamano = size();
            // Taking a parent clears the form's focus widget: it is given back, as the area
            // does for a widget it wraps itself.
            QWidget* foco = focusWidget();
            auto* sub = new TSubVentanaForm(area->viewport());
            sub->setWidget(this);
            area->addSubWindow(sub);
            if (foco)
                foco->setFocus();
            // A stored size is the sub-window's own, unless the form changed it since.
            if (conTamano && property("qelTamanoGuardado").toSize() == tamano)
                sub->resize(tamano);
            else if (conTamano)
                sub->resize(tamano + (sub->sizeHint() - sizeHint()));
            if (property(kPosicionGuardada).toBool()) {
                sub->move(guardada);
                // Stored on a larger screen or main window, it would open with its buttons out
                // of reach: it goes inside the part of the area the screen shows.
                if (area->viewport()->isVisible())
                    sub->setGeometry(DentroDelArea(sub->geometry(), AreaVisible(area)));
            }
            sub->setAttribute(Qt::WA_DeleteOnClose, false);
            sub->setWindowTitle(windowTitle());
            connect(sub, &QMdiSubWindow::windowStateChanged, this,
                    [this](Qt::WindowStates antes, Qt::WindowStates ahora) {
                        if (!antes.testFlag(Qt::WindowActive) && ahora.testFlag(Qt::WindowActive) &&
                            EsFormActivo())
                            Activate();
                    });
        }
    }
    Ventana()->show();
    show();
}

int TQelFormBase::ShowModal() {
    esMDIChild_ = false;
    modal_ = true;
    modalResult_ = mrNone;
    setWindowModality(Qt::ApplicationModal);
    QPointer<TQelFormBase> self(this);
    QEventLoop loop;
    modalLoop_ = &loop;
    show();
    loop.exec();
    if (!self)
        return mrCancel;
    modalLoop_ = nullptr;
    modal_ = false;
    // A termination signal ends the loop without an answer (and any later loop at once): the
    // dialog counts as cancelled, so no caller asks again.
    if (modalResult_ == mrNone && TerminationRequested())
        modalResult_ = mrCancel;
    return modalResult_;
}

bool TQelFormBase::Close() {
    QPointer<TQelFormBase> self(this);
    closing_ = false;
    QWidget* v = Ventana();
    if (v != this) {
        // The sub-window asks the form first (closeEvent below) and closes itself after.
        v->close();
    } else {
        close();
    }
    return !self || closing_;
}

void TQelFormBase::closeEvent(QCloseEvent* e) {
    TCloseAction action = caFree;
    try {
        DoClose(action);
    } catch (...) {
        e->ignore();
        throw;
    }
    if (action == caNone) {
        e->ignore();
        return;
    }
    closing_ = true;
    e->accept();
    if (modal_ && modalResult_ == mrNone)
        modalResult_ = mrCancel;
    if (modalLoop_)
        modalLoop_->quit();
    if (action == caFree) {
        if (this == FormPrincipal()) {
            // The main window belongs to the program's entry, which made it (often on its
            // stack): closing it ends the program instead of freeing it here. With no event
            // loop running there is nothing to end (and Qt would end the next loop at once).
            if (QThread::currentThread()->loopLevel() > 0)
                QCoreApplication::exit(0);
        } else {
            Ventana()->deleteLater();
        }
    }
}

void TQelFormBase::DoClose(TCloseAction& action) {
    Trace(tlTrace, QStringLiteral("Closing form ") + objectName() + QStringLiteral(" [") +
                       QString::fromLatin1(ClassNameOf(this)) + QLatin1Char(']'));
    action = caFree;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        return;
    try {
        PostDataSets();
    } catch (...) {
        action = caNone;
        throw;
    }
    if (TIBTransaction* t = IBTransaction(); t && autoCommit_)
        t->SetActive(false);
    if (TQelFormBase* padre = formPadre_.data()) {
        padre->setEnabled(true);
        padre->Ventana()->show();
        padre->DoHijoCerrado(this);
        formPadre_ = nullptr;
    }
    if (OnBeforeClose)
        OnBeforeClose(this);
}

void TQelFormBase::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous())
        DoShow();
}

void TQelFormBase::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous())
        DoHide();
}

void TQelFormBase::DoHide() {
    if (modal_) {
        PostDataSets();
        if (TIBTransaction* t = IBTransaction(); t && t->Active() && autoCommit_)
            t->SetActive(false);
        if (modalResult_ == mrNone)
            modalResult_ = mrCancel;
    }
    if (OnHide)
        OnHide(this);
}

void TQelFormBase::DoShow() {
    if (TIBTransaction* t = IBTransaction(); t && !t->Active()) {
        TIBDatabase* db = t->DefaultDatabase();
        if (db && db->Connected())
            t->SetActive(true);
    }
    if (OnShow)
        OnShow(this);
}

bool TQelFormBase::event(QEvent* e) {
    if (TQelMessage::IsMessage(e)) {
        auto& msg = static_cast<TQelMessage&>(*e);
        if (HandleMessage(msg))
            return true;
    }
    return QWidget::event(e);
}

bool TQelFormBase::HandleMessage(TQelMessage& msg) {
    switch (msg.Code()) {
    case UWM_COMANDO:
        DoComando(msg);
        return true;
    case UWM_CERRAR:
        Close();
        return true;
    case UWM_INICIALIZADO:
        if (!inicializado_) {
            DespuesDeCrear();
            inicializado_ = true;
        }
        return true;
    case UWM_FOCO:
        // A control destroyed before delivery is skipped, never used.
        if (auto* w = qobject_cast<QWidget*>(msg.Object()))
            PonerFoco(w);
        return true;
    default:
        return false;
    }
}

void NombrarFormulario(TQelFormBase* form) {
    if (!form)
        return;
    QString base = form->objectName();
    if (base.isEmpty())
        base = QString::fromLatin1(form->metaObject()->className()).mid(1);
    auto tomado = [&](const QString& name) {
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (f != form && f->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    QString name = base;
    for (int i = 1; tomado(name); ++i)
        name = base + QLatin1Char('_') + QString::number(i);
    form->setObjectName(name);
}

TFormFactory FormClass(const QString& className) {
    TClassFactory f = FindClassFactory(className);
    if (!f)
        throw EClassNotFound(QStringLiteral("Class ") + className + QStringLiteral(" not found"));
    return [f](QObject* owner) -> TQelFormBase* {
        std::unique_ptr<QObject> obj(f(owner));
        auto* form = qobject_cast<TQelFormBase*>(obj.get());
        if (!form)
            throw Exception(QStringLiteral("La clase no es un formulario"));
        obj.release();
        return form;
    };
}

namespace {

bool SinBorde(const QWidget* w) {
    return w && w->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// Not shown when the owner is modal, or borderless while the new form has a border.
bool SeMuestra(QWidget* owner, const QWidget* form) {
    auto* f = qobject_cast<TQelFormBase*>(owner);
    return !(f && f->IsModal()) && !(SinBorde(owner) && !SinBorde(form));
}

TQelFormBase* Abrir(QWidget* owner, const TFormFactory& formClass, int id, const QString& code,
                    bool dependiente) {
    std::unique_ptr<TQelFormBase> form(formClass(owner));
    const bool esPrincipal = owner && owner == FormPrincipal();
    NombrarFormulario(form.get());
    // The construction ends with the opening sequence; Id and Code come after it, so a form
    // that builds datasets from its Code finds its data module and transaction in place.
    form->AfterConstruction();
    if (id != 0) {
        if (!dependiente)
            Trace(tlTrace, QStringLiteral("Set Id = ") + QString::number(id));
        form->SetId(id);
    }
    if (!code.isEmpty())
        form->SetCode(code);
    if (dependiente || !esPrincipal)
        form->SetFormPadre(qobject_cast<TQelFormBase*>(owner));
    TQelFormBase* f = form.release();
    if (SeMuestra(owner, f)) {
        f->Mostrar();
        if (dependiente && owner)
            owner->setEnabled(false);
    }
    return f;
}

} // namespace

TQelFormBase* AbrirFormulario(QWidget* owner, const TFormFactory& formClass, int id,
                              const QString& code) {
    return Abrir(owner, formClass, id, code, false);
}

TQelFormBase* AbrirFormularioDependiente(QWidget* owner, const TFormFactory& formClass, int id,
                                         const QString& code) {
    return Abrir(owner, formClass, id, code, true);
}

bool CerrarFormularios() {
    QWidget* principal = FormPrincipal();
    for (;;) {
        QWidget* victima = nullptr;
        for (TQelFormBase* f : TQelFormBase::Formularios()) {
            if (f != principal && f->Ventana()->isVisible()) {
                victima = f;
                break;
            }
        }
        if (!victima)
            for (QWidget* w : VentanasAjenas())
                if (w->isVisible()) {
                    victima = w;
                    break;
                }
        if (!victima)
            return true;
        QPointer<QWidget> vigilada(victima);
        QWidget* ventana = victima;
        if (auto* f = qobject_cast<TQelFormBase*>(victima)) {
            ventana = f->Ventana();
            PostQelMessage(f, UWM_CERRAR);
            QCoreApplication::sendPostedEvents(f);
        } else {
            victima->close();
        }
        QPointer<QWidget> vigiladaVentana(ventana);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A window that only hides on closing (the message log) counts as closed.
        if (vigilada && vigiladaVentana && vigiladaVentana->isVisible())
            return false;
    }
}

QRect DentroDelArea(const QRect& r, const QRect& area) {
    if (area.isEmpty())
        return r;
    const int ancho = qMin(r.width(), area.width());
    const int alto = qMin(r.height(), area.height());
    const int x = qBound(area.left(), r.left(), area.left() + area.width() - ancho);
    const int y = qBound(area.top(), r.top(), area.top() + area.height() - alto);
    return QRect(x, y, ancho, alto);
}

QList<QWidget*> VentanasAjenas() {
    QList<QWidget*> out;
    QWidget* principal = FormPrincipal();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType tipo = w->windowType();
        if (tipo != Qt::Window && tipo != Qt::Dialog && tipo != Qt::Tool && tipo != Qt::Sheet)
            continue;
        if (qobject_cast<TQelFormBase*>(w) || (principal && w == principal->window()))
            continue;
        out << w;
    }
    return out;
}
