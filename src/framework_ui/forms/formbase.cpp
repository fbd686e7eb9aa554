/*
 * Gives a form its transaction, its link to the data module, a stored placement, a key map and a
 * queue of table notices. The constructor builds the transaction and hooks the application's
 * events; FormCreate then attaches the data module and restores the placement, and DespuesDeCrear
 * applies the window state found there. Key presses enter through eventFilter and go to
 * FormKeyDown, which may end in an action of the main data module. Messages enter through
 * HandleMessage: notices wait in pendientes_ until the form is active and none of its datasets is
 * being edited, and deferred posts are run from there.
 */
#include "framework_ui/forms/formbase.h"

#include "base/trace.h"
#include "datasets/qeldb.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dmintf.h"
#include "framework_ui/modules/dmprincipal.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guards.h"
#include "platform/ui/messages.h"
#include "platform/xml/xmldoc.h"
#include "startup/initapp.h"

#include <QAction>
#include <QMenu>
#include <QRegularExpression>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTreeView>
#include <cmath>

namespace {

// These strings are the stored format and must stay equal to those EstadoDeTexto compares. A state
// that is neither maximized nor minimized is written as wsNormal.
const char* EstadoTexto(Qt::WindowState s) {
    switch (s) {
    case Qt::WindowMaximized:
        return "wsMaximized";
    case Qt::WindowMinimized:
        return "wsMinimized";
    default:
        return "wsNormal";
    }
}

// Unknown or empty text, as Valor gives for a missing element, means the normal state.
Qt::WindowState EstadoDeTexto(const QString& s) {
    if (s == QLatin1String("wsMaximized"))
        return Qt::WindowMaximized;
    if (s == QLatin1String("wsMinimized"))
        return Qt::WindowMinimized;
    return Qt::WindowNoState;
}

// The window state is a set of flags that can hold both bits at once. Minimized is tested first,
// so a maximized window that was then minimized counts as minimized.
Qt::WindowState EstadoDe(const QWidget* w) {
    const Qt::WindowStates s = w->windowState();
    if (s & Qt::WindowMinimized)
        return Qt::WindowMinimized;
    if (s & Qt::WindowMaximized)
        return Qt::WindowMaximized;
    return Qt::WindowNoState;
}

// The screen's area without task bars and the like; a null rectangle when there is no screen at
// all.
QRect AreaDeTrabajo(const QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QString Valor(const XmlNode& nodo, const char* nombre) {
    XmlNode n = nodo.FindChild(QLatin1String(nombre));
    return n ? n.Attribute(QStringLiteral("Value")) : QString();
}

// Reuses the element when it exists, so repeated saves do not pile up duplicates.
void PonerValor(XmlNode& nodo, const char* nombre, const QString& valor) {
    XmlNode n = nodo.FindChild(QLatin1String(nombre));
    if (!n)
        n = nodo.AppendElement(QLatin1String(nombre));
    n.SetAttribute(QStringLiteral("Value"), valor);
}

} // namespace

TFormBase::TFormBase(QObject* owner) : TQelFormBase(owner) {
    if (auto* m = qobject_cast<TFormBase*>(FormPrincipal()))
        dmPrincipal_ = m->DMPrincipal();
    ibt_ = new TIBTransaction(this);
    ibt_->setObjectName(QStringLiteral("IBT"));
    // Under read_committed with rec_version, a read takes the latest committed version of a row
    // even while another transaction is changing it; nowait makes a lock conflict fail at once
    // instead of waiting.
    for (const char* p : {"write", "read_committed", "rec_version", "nowait"})
        ibt_->Params().Add(QLatin1String(p));
    SetIBTransaction(ibt_);
    // Installed on the application, the filter sees the events of every object in its thread, not
    // just this form's; eventFilter has to narrow them down.
    qApp->installEventFilter(this);
}

TFormBase::~TFormBase() = default;

TDataSource* TFormBase::GetDataSourceActivo() {
    QWidget* control = GetControlActivo(this);
    if (!control || qobject_cast<QAbstractItemView*>(control))
        return nullptr;
    return GetDataSourceDe(control);
}

// A cast across to the interface: null both without a data module and with one of another kind,
// which is what FormCreate tests.
TQelDMIntf* TFormBase::GetDM() const {
    return dynamic_cast<TQelDMIntf*>(DataModule());
}

void TFormBase::DoCreate() {
    FormCreate();
}

void TFormBase::FormCreate() {
    formMenu_ = nullptr;
    estadoInicial_ = Qt::WindowNoState;
    // The start-up object's configuration file: the program's, else the one the main data
    // module was started with.
    const TInitAppBase* inicio = InitApp.get();
    if (!inicio)
        if (auto* dmp = qobject_cast<TDMPrincipal*>(dmPrincipal_.data()))
            inicio = dmp->InitApp();
    // With no start-up object both names stay empty, and that switches off every read and write of
    // the placement file.
    if (inicio)
        SetPropStorage(inicio->IniFileName(), objectName());
    else
        SetPropStorage(QString(), QString());
    if (TQelDMIntf* dm = GetDM()) {
        dm->ProtocolizarFormulario(this);
        formMenu_ = AplicarMenus(dm->AppMenus(), this);
        // Assigning the module it already has runs the override again, so that the datasets and
        // statements that exist by now get the connection.
        SetDataModule(DataModule());
    } else if (FormPrincipal() && FormPrincipal() != this &&
               objectName() != QLatin1String("DlgAbrirBD") &&
               qstrcmp(metaObject()->className(), "TDlgAbrirBD") != 0 &&
               qstrcmp(metaObject()->className(), "TDlgMsg") != 0) {
        throw Exception(
            QStringLiteral("TFormBase.FormCreate error interno: No se ha asignado el DataModule."));
    }
    // Centring comes first, as the fallback when nothing is stored; a stored placement then
    // overrides it.
    Centrar();
    if (!propFile_.isEmpty())
        XMLPropStorageRestoreProperties();
}

void TFormBase::Centrar() {
    const QRect area = AreaDeTrabajo(this);
    // Halves round away from zero: an 801 wide form in a 1920 wide area gives 559.5, so x is 560.
    move(int(std::lround((area.width() - width()) / 2.0)),
         int(std::lround((area.height() - height()) / 2.0)));
}

// The mark is a dynamic property set by XMLPropStorageRestoreProperties; while it is unset the
// answer is false.
bool TFormBase::PosicionGuardada() const {
    return property("qelPosicionGuardada").toBool();
}

void TFormBase::SetPropStorage(const QString& fileName, const QString& rootNodePath) {
    propFile_ = fileName;
    propNode_ = rootNodePath;
}

void TFormBase::XMLPropStorageRestoreProperties() {
    if (propFile_.isEmpty() || propNode_.isEmpty() || !QFileInfo::exists(propFile_))
        return;
    const XmlDocument doc = XmlDocument::FromFile(propFile_, false);
    XmlNode nodo = doc.Root() ? doc.Root().FindChild(propNode_) : XmlNode();
    if (!nodo)
        return;
    QRect r = geometry();
    bool ok = false;
    // Each value falls back on its own: with Left "120" and an empty Width on a 640 wide form, x
    // becomes 120 and the width stays 640.
    auto entero = [&](const char* nombre, int actual) {
        const int v = Valor(nodo, nombre).toInt(&ok);
        return ok ? v : actual;
    };
    r = QRect(entero("Left", r.x()), entero("Top", r.y()), entero("Width", r.width()),
              entero("Height", r.height()));
    move(r.topLeft());
    // A stored placement without a size (a window saved before it was ever laid out) would
    // make the window invisible: the form keeps its own size then.
    if (r.width() > 0 && r.height() > 0) {
        resize(r.size());
        // The stored size is the window's, frame included (a sub-window's too).
        setProperty("qelTamanoGuardado", r.size());
    }
    setProperty("qelPosicionGuardada", true);
    const Qt::WindowState estado = EstadoDeTexto(Valor(nodo, "WindowState"));
    // A form does not reopen minimized, whatever WasMaximized says. Otherwise WasMaximized decides
    // before the stored state, because saving writes a maximized window as wsNormal plus
    // WasMaximized "True".
    if (estado == Qt::WindowMinimized)
        estadoInicial_ = Qt::WindowNoState;
    else if (Valor(nodo, "WasMaximized") == QLatin1String("True"))
        estadoInicial_ = Qt::WindowMaximized;
    else
        estadoInicial_ = estado;
    const QRect area = AreaDeTrabajo(this);
    QScreen* pantalla = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect escritorio = pantalla ? pantalla->virtualGeometry() : QRect();
    // Both pairs are logged vertical value first: height/width, then top/left.
    Trace(tlTrace, QStringLiteral("Workarea %1/%2 - Ventana %3/%4")
                       .arg(area.height())
                       .arg(area.width())
                       .arg(y())
                       .arg(x()));
    Trace(tlTrace, QStringLiteral("Desktop  %1/%2 - Ventana %3/%4")
                       .arg(escritorio.height())
                       .arg(escritorio.width())
                       .arg(y())
                       .arg(x()));
    // A position stored on another screen layout would leave the form out of reach.
    if (area.height() < y() || area.width() < x())
        Centrar();
    // Partly out (a larger screen's placement): moved, and shrunk when larger, to lie inside.
    const QRect dentro = DentroDelArea(QRect(pos(), size()), area);
    // The remembered size is corrected only if one was restored; a form that kept its own size
    // does not gain one here.
    if (dentro.size() != size()) {
        resize(dentro.size());
        if (property("qelTamanoGuardado").isValid())
            setProperty("qelTamanoGuardado", dentro.size());
    }
    move(dentro.topLeft());
}

void TFormBase::XMLPropStorageSavingProperties() {
    if (propFile_.isEmpty() || propNode_.isEmpty())
        return;
    QWidget* v = Ventana();
    const bool maximizado = EstadoDe(v) == Qt::WindowMaximized;
    // A maximized form keeps its normal bounds, so that it opens normal-sized and is maximized
    // after initialisation.
    // Left and Top are where the frame is, as restoring moves it; Width and Height the inside.
    const QRect r = maximizado ? v->normalGeometry() : QRect(v->pos(), v->size());
    // For a window maximized over normal bounds of 800x600 at (50, 40), this stores Left 50, Top
    // 40, Width 800, Height 600, WindowState wsNormal and WasMaximized True.
    const Qt::WindowState estado = maximizado ? Qt::WindowNoState : EstadoDe(v);
    XmlDocument doc;
    // An existing file is loaded and written back whole, so the nodes of other forms survive; a
    // missing or zero-length one starts with a fresh CONFIG root.
    if (QFileInfo(propFile_).exists() && QFileInfo(propFile_).size() > 0)
        doc = XmlDocument::FromFile(propFile_, false);
    else
        doc.CreateRoot(QStringLiteral("CONFIG"));
    XmlNode nodo = doc.Root().FindChild(propNode_);
    if (!nodo)
        nodo = doc.Root().AppendElement(propNode_);
    PonerValor(nodo, "WindowState", QLatin1String(EstadoTexto(estado)));
    PonerValor(nodo, "Top", QString::number(r.y()));
    PonerValor(nodo, "Width", QString::number(r.width()));
    PonerValor(nodo, "Height", QString::number(r.height()));
    PonerValor(nodo, "Left", QString::number(r.x()));
    PonerValor(nodo, "WasMaximized", maximizado ? QStringLiteral("True") : QStringLiteral("False"));
    doc.SaveToFile(propFile_, {.indent = true, .declaration = true});
}

// Reads the file on each call, so a value just written by GuardarValorForm is seen at once.
QString TFormBase::LeerValorForm(const QString& nombre, const QString& defecto) const {
    if (propFile_.isEmpty() || propNode_.isEmpty() || !QFileInfo::exists(propFile_))
        return defecto;
    const XmlDocument doc = XmlDocument::FromFile(propFile_, false);
    XmlNode nodo = doc.Root() ? doc.Root().FindChild(propNode_) : XmlNode();
    XmlNode n = nodo ? nodo.FindChild(nombre) : XmlNode();
    return n ? n.Attribute(QStringLiteral("Value")) : defecto;
}

// The value shares the node with the placement, so `nombre` must be a valid XML element name and
// none of the placement's own names ("Left", "Width" and so on), which the next close would
// overwrite.
void TFormBase::GuardarValorForm(const QString& nombre, const QString& valor) {
    if (propFile_.isEmpty() || propNode_.isEmpty())
        return;
    XmlDocument doc;
    if (QFileInfo(propFile_).exists() && QFileInfo(propFile_).size() > 0)
        doc = XmlDocument::FromFile(propFile_, false);
    else
        doc.CreateRoot(QStringLiteral("CONFIG"));
    XmlNode nodo = doc.Root().FindChild(propNode_);
    if (!nodo)
        nodo = doc.Root().AppendElement(propNode_);
    XmlNode n = nodo.FindChild(nombre);
    if (!n)
        n = nodo.AppendElement(nombre);
    n.SetAttribute(QStringLiteral("Value"), valor);
    doc.SaveToFile(propFile_, {.indent = true, .declaration = true});
}

void TFormBase::DoClose(TCloseAction& action) {
    // The base class goes first because it may turn the action into caNone; the form then stays
    // open and nothing is stored.
    TQelFormBase::DoClose(action);
    if (action == caNone)
        return;
    try {
        XMLPropStorageSavingProperties();
    } catch (const std::exception& e) {
        // The placement is a convenience: a configuration that cannot be written never keeps
        // the form open.
        Trace(tlError, QStringLiteral("No se ha guardado la posición de ") + objectName() +
                           QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

void TFormBase::DespuesDeCrear() {
    QWidget* v = Ventana();
    // Only the minimized and maximized bits are replaced; other flags of the window are kept.
    if (EstadoDe(v) != estadoInicial_)
        v->setWindowState((v->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) |
                          estadoInicial_);
    // AsignarDMPrincipal posts nothing before initialisation, so a main data module set earlier is
    // announced here. HandleMessage answers the message with DoDMPrincipalAsignado.
    if (dmPrincipal_)
        PostQelMessage(this, UWM_DMPRINCIPAL);
}

void TFormBase::SetDataModule(QObject* dm) {
    TQelFormBase::SetDataModule(dm);
    auto* tdm = dynamic_cast<TQelDMIntf*>(dm);
    if (!tdm)
        throw Exception(QStringLiteral(
            "TFormBase.SetDataModule error interno: El DataModule no es de tipo TDM (o es nulo)."));
    // Without IBDBProd the database is null, and null is what the transaction, datasets and
    // statements below receive.
    TIBDatabase* db = tdm->IBDBProd() ? tdm->IBDBProd()->Connection() : nullptr;
    ibt_->SetDefaultDatabase(db);
    for (QObject* o : qel::detail::ComponentesPropios(this)) {
        if (auto* ds = qobject_cast<TIBCustomDataSet*>(o)) {
            // Only what runs on the form's own transaction follows the module; a dataset with
            // another transaction keeps its database.
            if (ds->Transaction() == ibt_)
                ds->SetDatabase(db);
        } else if (auto* sql = qobject_cast<TIBSQL*>(o)) {
            if (sql->Transaction() == ibt_)
                sql->SetDatabase(db);
        }
    }
    SetValoresDM(tdm->Variables());
}

void TFormBase::AsignarDMPrincipal(QObject* dm) {
    // Assigning the same module again must not announce it twice. A null module is stored without
    // a message.
    if (dm == dmPrincipal_.data())
        return;
    dmPrincipal_ = dm;
    if (Inicializado() && dm)
        PostQelMessage(this, UWM_DMPRINCIPAL);
}

// Does nothing by default; a derived form overrides it to react to UWM_NOTIFICAR.
void TFormBase::DoNotificar(bool, int) {}

void TFormBase::ProcesarNotificaciones() {
    // The queue is copied and emptied before the loop, so texts put back below, or arriving during
    // a refresh, go to the new queue and not into the list being walked.
    const QStringList textos = pendientes_;
    pendientes_.clear();
    for (const QString& t : textos) {
        QStringList lineas = t.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        if (lineas.isEmpty() || (lineas.size() == 1 && lineas[0].isEmpty()))
            continue;
        QString tabla = lineas.takeFirst();
        // Reopening a dataset while one of the form is being edited would throw away what the
        // user typed (a header reopened closes its lines too): the notice waits for the next
        // activation of the form.
        if (FormEnEdicion()) {
            // Equal texts are kept once, since one refresh serves them all.
            if (!pendientes_.contains(t))
                pendientes_ << t;
            continue;
        }
        RefrescarTabla(tabla, lineas);
    }
}

// Looks at every kind of dataset among the form's components, not just the Firebird ones that
// RefrescarTabla reopens.
bool TFormBase::FormEnEdicion() const {
    for (QObject* o : qel::detail::ComponentesPropios(this))
        if (auto* ds = qobject_cast<TDataSet*>(o);
            ds && ds->Active() && (ds->State() == dsEdit || ds->State() == dsInsert))
            return true;
    return false;
}

void TFormBase::RefrescarTabla(const QString& tabla, const QStringList& lineas) {
    // Reopening a dataset makes its fields anew: take the datasets first, guarded.
    QList<QPointer<TIBCustomDataSet>> datasets;
    for (QObject* o : qel::detail::ComponentesPropios(this))
        if (auto* ds = qobject_cast<TIBCustomDataSet*>(o))
            datasets << ds;
    for (const QPointer<TIBCustomDataSet>& ds : datasets) {
        // The guarded pointer is null when an earlier refresh in this loop destroyed the dataset.
        if (!ds || !ds->Active())
            continue;
        QString nombre;
        GetDataSetTableName(ds, nombre);
        // Datasets without a table name are passed on too, so an override can decide about them;
        // the base RefrescarDataSetTabla turns them down unless `tabla` is empty as well.
        if (nombre.isEmpty() || nombre == tabla)
            RefrescarDataSetTabla(ds.data(), tabla, lineas);
    }
}

void TFormBase::RefrescarDataSetTabla(TDataSet* dataSet, const QString& tabla, const QStringList&) {
    // The checks are repeated because this method can also be called directly, not only from
    // RefrescarTabla.
    if (!dataSet || !dataSet->Active())
        return;
    QString nombre;
    GetDataSetTableName(dataSet, nombre);
    if (nombre != tabla)
        return;
    TQelHourglass hourglass;
    ReabrirDataSet(dataSet, true);
}

void TFormBase::PostDataSetDiferido(TQelMessage& msg) {
    // An object destroyed before delivery is skipped.
    QObject* objeto = msg.Object();
    // The message may carry a dataset or one of its fields; for a field, its dataset is posted and
    // the field's value is traced.
    auto* ds = qobject_cast<TDataSet*>(objeto);
    QPointer<TField> campo;
    if (!ds) {
        auto* f = qobject_cast<TField*>(objeto);
        if (!f)
            return;
        // A field with DelayPost set leaves the record in edit state, to be posted later.
        if (auto delay = GetPropValue(f, QStringLiteral("DelayPost")); delay && delay->toBool())
            return;
        ds = f->DataSet();
        campo = f;
    }
    // The record may have been posted or cancelled between sending and delivery, so the state is
    // tested now.
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        return;
    ds->DisableControls();
    // The destructor pairs the DisableControls above on every way out, including an exception from
    // Post; the guarded pointer covers a dataset destroyed meanwhile.
    struct Enable {
        QPointer<TDataSet> d;
        ~Enable() {
            if (d)
                d->EnableControls();
        }
    } enable{ds};
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    if (!ib) {
        ds->Post();
        return;
    }
    const auto manual = GetPropValue(ib, QStringLiteral("InsercionManual"));
    TIBTransaction* t = ib->Transaction();
    // Traced before and after the post, so the log shows whether posting changed the field's
    // value.
    auto linea = [&]() {
        if (!campo)
            return;
        Trace(tlTrace, QStringLiteral("TFormBase.OnUWMPostDataSet ") + campo->FieldName() +
                           QStringLiteral(" IsNull: ") +
                           (campo->IsNull() ? QLatin1Char('1') : QLatin1Char('0')) +
                           QStringLiteral(", AsString: ") + campo->AsString());
    };
    linea();
    ds->Post();
    linea();
    // Reached only if Post did not throw. CommitRetaining makes the change permanent but keeps the
    // transaction active, so the datasets on it stay open.
    if (t && t->Active())
        t->CommitRetaining();
    // The reopening follows the commit and still happens with the controls disabled, so they are
    // updated once, at the end.
    if (manual && manual->toBool())
        ReabrirDataSet(ds, true);
}

bool TFormBase::HandleMessage(TQelMessage& msg) {
    switch (msg.Code()) {
    case UWM_NOTIFICAR:
        // Only the low byte of WParam makes the flag: 0x100 gives false, 0x101 gives true.
        DoNotificar((msg.WParam() & 0xFF) != 0, int(msg.LParam()));
        return true;
    case UWM_DMPRINCIPAL:
        DoDMPrincipalAsignado();
        return true;
    case UWM_UDPMENSAJE:
        // The text belongs to the message and goes with it, whatever happens here.
        if (RefrescarDatasets()) {
            // A form that is not active just keeps the text; Activate processes it later.
            if (!pendientes_.contains(msg.Text()))
                pendientes_ << msg.Text();
            if (EsFormActivo())
                ProcesarNotificaciones();
        }
        return true;
    case UWM_POSTDATASET:
        PostDataSetDiferido(msg);
        return true;
    default:
        return TQelFormBase::HandleMessage(msg);
    }
}

void TFormBase::Activate() {
    TQelFormBase::Activate();
    ProcesarNotificaciones();
}

// False without a main data module of the right type, so the key goes on to the control.
bool TFormBase::Ejecutar(const QString& accion) {
    auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(dmPrincipal_.data());
    return dmp && dmp->EjecutarAccion(accion);
}

// Decides whether the focused control needs the key for itself, in which case both shortcut flags
// become false. Without a control the flags stay as the caller set them, and the last two are not
// touched here at all.
void TFormBase::ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                              bool& procesarAtajos, bool& procesarAtajosBD, bool&, bool&) {
    if (!control)
        return;
    // Drops the keypad flag, among others; with it, Enter on the numeric pad would not compare
    // equal to "no modifier".
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Ctrl alone and combinations with Alt do not count as editing, which leaves them free for
    // shortcuts.
    const bool editando = mods == Qt::NoModifier || mods == Qt::ShiftModifier ||
                          mods == (Qt::ShiftModifier | Qt::ControlModifier);
    static const QList<int> kEdicion = {Qt::Key_Backspace, Qt::Key_Tab,    Qt::Key_Return,
                                        Qt::Key_Enter,     Qt::Key_End,    Qt::Key_Home,
                                        Qt::Key_Left,      Qt::Key_Up,     Qt::Key_Right,
                                        Qt::Key_Down,      Qt::Key_Insert, Qt::Key_Delete};
    const bool paginas = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    bool anular = false;
    const QString clase = QString::fromLatin1(control->metaObject()->className());
    // The first matching class wins, so the framework's memo comes before the general text editors
    // to add F2. Page Down shows the difference: in a TQelDBEdit it is free for the key map, in a
    // TQelDBMemo it stays with the memo.
    if (InheritsFromClass(control, QStringLiteral("TQelDBEdit")))
        anular = editando && (kEdicion.contains(key) || key == Qt::Key_F2);
    else if (InheritsFromClass(control, QStringLiteral("TQelDBMemo")))
        anular = editando && (kEdicion.contains(key) || paginas || key == Qt::Key_F2);
    else if (InheritsFromClass(control, QStringLiteral("TQelDBGrid")))
        anular = (editando && (kEdicion.contains(key) || paginas)) ||
                 (mods == Qt::ControlModifier && (key == Qt::Key_Return || key == Qt::Key_Enter));
    else if (qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QTextEdit*>(control))
        anular = editando && (kEdicion.contains(key) || paginas);
    else if (InheritsFromClass(control, QStringLiteral("TQelDBTreeView")))
        anular = mods == Qt::NoModifier && key != Qt::Key_Backspace && key != Qt::Key_Insert &&
                 key != Qt::Key_Delete && (kEdicion.contains(key) || paginas);
    procesarAtajos = !anular;
    if (procesarAtajos) {
        // An arrow leaves a line edit only when the whole text is selected or there is none. With
        // 5 characters, Right passes with all 5 selected and the caret at 5; with nothing selected
        // it stays in the edit, even at the end.
        if (auto* e = qobject_cast<QLineEdit*>(control)) {
            const int len = e->text().size();
            const int sel = e->selectedText().size();
            if (key == Qt::Key_Right)
                procesarAtajos = sel >= len && e->cursorPosition() >= len;
            else if (key == Qt::Key_Left)
                procesarAtajos =
                    sel >= len && (e->cursorPosition() == 0 || e->selectionStart() == 0);
        }
    }
    // Both flags leave here equal; an override can tell them apart, as FormKeyDown tests each on
    // its own.
    procesarAtajosBD = procesarAtajos;
    Q_UNUSED(clase);
}

// Tries the sources in a fixed order and stops at the first that handles the key: the form's menu,
// the main window's menu for an MDI child, the main data module's shortcuts, the form's actions,
// then the navigation keys. `key` is in-out: Enter can come back as Tab with the result false.
bool TFormBase::FormKeyDown(int& key, Qt::KeyboardModifiers shift) {
    QWidget* ctl = GetControlActivo(this);
    bool handled = false, atajos = true, atajosBD = true, anular = false, procesada = false;
    ProcesarTecla(ctl, key, shift, atajos, atajosBD, anular, procesada);
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Key and modifiers packed into one integer, the form QKeySequence accepts; all the lookups
    // below use this value.
    const int shortCut = QKeyCombination(mods, Qt::Key(key)).toCombined();
    auto porAtajo = [&](TQelFormMenu* menu, int kind) {
        if (!menu || handled)
            return;
        QObject* c = menu->FindShortCut(shortCut, kind);
        if (!c)
            return;
        if (auto* a = qobject_cast<QAction*>(c)) {
            // Triggering a checkable item toggles its check mark already.
            a->trigger();
            handled = true;
        } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            b->click();
            handled = true;
        }
    };
    if (atajos)
        porAtajo(formMenu_, 1);
    if (atajosBD)
        porAtajo(formMenu_, 0);
    // The main window's menus answer their shortcuts in its child windows too.
    auto* principal = qobject_cast<TFormBase*>(FormPrincipal());
    if (principal && principal != this && EsMDIChild()) {
        if (atajos)
            porAtajo(principal->formMenu_, 1);
        if (atajosBD)
            porAtajo(principal->formMenu_, 0);
    }
    // Everything from here on, Enter as Tab included, needs a main data module and a control that
    // did not claim the key.
    if (!handled && atajos && dmPrincipal_) {
        if (auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(dmPrincipal_.data())) {
            const QString accion = dmp->AccionConAtajo(shortCut);
            // An action that answers false leaves the key to the steps below.
            if (!accion.isEmpty())
                handled = dmp->EjecutarAccion(accion);
        }
        // The form's own menu items (Registro's F10 and F11): Qt binds their shortcuts to the
        // menu only, so the key reaches them here.
        if (!handled && shortCut != 0) {
            const QKeySequence atajo(shortCut);
            for (QAction* a : findChildren<QAction*>())
                if (a->shortcut() == atajo && a->isEnabled() && a->isVisible() && !a->menu()) {
                    a->trigger();
                    handled = true;
                    break;
                }
        }
        const bool ctrl = mods == Qt::ControlModifier, none = mods == Qt::NoModifier,
                   sh = mods == Qt::ShiftModifier;
        if (!handled) {
            switch (key) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Buttons keep Enter. So does an editor open inside a tree: its parent is the
                // tree's viewport and its grandparent the tree, hence the two steps up.
                if (ctrl)
                    handled = Ejecutar(QStringLiteral("DBOjear"));
                else if (none && ctl && !qobject_cast<QAbstractButton*>(ctl) &&
                         !qobject_cast<QTreeView*>(
                             ctl->parentWidget() ? ctl->parentWidget()->parentWidget() : nullptr)) {
                    key = Qt::Key_Tab; // Enter moves on like Tab
                }
                break;
            case Qt::Key_Escape:
                handled = Ejecutar(QStringLiteral("DBEscape"));
                break;
            // Qt reports Shift+Tab as Backtab, so either that code or the Shift flag means
            // backwards. Without Ctrl the key stays unhandled and moves the focus as usual.
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                // The page control's own Ctrl+Tab: the main window's area would take it to
                // switch windows. Outside a page control it still does.
                if (mods & Qt::ControlModifier)
                    handled = Ejecutar(key == Qt::Key_Backtab || (mods & Qt::ShiftModifier)
                                           ? QStringLiteral("NavCtrlPgUp")
                                           : QStringLiteral("NavCtrlPgDown"));
                break;
            case Qt::Key_PageUp:
                // Ctrl and Shift count only when pressed alone: Ctrl+Shift+Page Up runs
                // DBAnterior, like the plain key.
                handled = Ejecutar(ctrl ? QStringLiteral("NavCtrlPgUp")
                                   : sh ? QStringLiteral("DBPrimero")
                                        : QStringLiteral("DBAnterior"));
                break;
            case Qt::Key_PageDown:
                handled = Ejecutar(ctrl ? QStringLiteral("NavCtrlPgDown")
                                   : sh ? QStringLiteral("DBUltimo")
                                        : QStringLiteral("DBSiguiente"));
                break;
            // The arrows get this far only when ProcesarTecla released them, for instance from a
            // line edit whose whole text is selected.
            case Qt::Key_Left:
                handled = Ejecutar(QStringLiteral("NavIzquierda"));
                break;
            case Qt::Key_Up:
                handled = Ejecutar(QStringLiteral("NavArriba"));
                break;
            case Qt::Key_Right:
                handled = Ejecutar(QStringLiteral("NavDerecha"));
                break;
            case Qt::Key_Down:
                handled = Ejecutar(QStringLiteral("NavAbajo"));
                break;
            default:
                break;
            }
        }
    }
    // An override of ProcesarTecla that sets `anular` swallows the key even when nothing ran for
    // it.
    return handled || anular;
}

void TFormBase::RecuperarFoco() {
    // The control the user worked in, or, when it is gone (a grid's cell editor closes as it
    // loses the focus), the nearest visible control around it that takes the focus.
    QWidget* w = focusWidget();
    // The walk ends at the form itself; if nothing on the way qualifies, the focus is left where
    // it is.
    while (w && w != this &&
           !(w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)))
        w = w->parentWidget();
    if (w && w != this)
        w->setFocus(Qt::OtherFocusReason);
}

bool TFormBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // A click on what takes no focus (the tool bar, a label, the frame) hands the focus to
        // the sub-window: the focus stays in the control the user worked in, which the actions
        // of the tool bar and the menus act on.
        if (watched == Ventana() && watched != this &&
            static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
            RecuperarFoco();
        // The event is never consumed, so the window still gets its own FocusIn.
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    // Only the innermost framework form of the focused widget sees the key, once; with nothing
    // focused the key goes to the active window itself. A window of its own that the form owns
    // (a report's preview, a plain dialog) keeps its keys: Esc there closes that window, not
    // the form under it, and F3/F4 there touch none of the form's records.
    QWidget* foco = QApplication::focusWidget();
    if (!w || (foco ? w != foco : w != QApplication::activeWindow()) || GetFormDe(w) != this ||
        w->window() != window())
        return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    int key = ke->key();
    if (FormKeyDown(key, ke->modifiers()))
        return true;
    // FormKeyDown turned Enter into Tab: the focus moves on and the control does not see the
    // Enter. A real Tab is excluded, since Qt moves the focus for it.
    if (key == Qt::Key_Tab && ke->key() != Qt::Key_Tab) {
        focusNextChild();
        return true;
    }
    return false;
}
