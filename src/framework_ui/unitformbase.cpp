/*
 * Ties a form to its data module, to table-refresh notices and to the keyboard. AfterConstruction
 * runs FormCreate, which registers the form with its module, so the module has to be assigned
 * before that. Refresh texts arrive in HandleMessage and wait in pendientes_ until the form's
 * window is active; either the message itself or a later changeEvent then drains them. A key press
 * travels from the application-wide eventFilter to FormKeyDown, which first asks ProcesarTecla
 * whether the focused control keeps the key and only then tries menus, shared actions and
 * navigation.
 */
#include "framework_ui/unitformbase.h"

#include "base/trace.h"
#include "framework_ui/dmintf.h"
#include "framework_ui/qelappmenus.h"
#include "framework_ui/qelvoutilswin.h"
#include "platform/db/dataset.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"

#include <QAction>
#include <QRegularExpression>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeView>

TFormBase::TFormBase(QObject* owner) : TQelFormBase(owner) {
    // When there is no main form of this class, dmPrincipal_ stays null until AsignarDMPrincipal;
    // until then FormKeyDown tries only the form's own menu.
    if (auto* m = qobject_cast<TFormBase*>(FormPrincipal()))
        dmPrincipal_ = m->DMPrincipal();
    // Installed on the application, not on the form, so that keys meant for child widgets pass
    // through eventFilter first. Each form does the same, which is why the filter must pick out
    // its own keys.
    qApp->installEventFilter(this);
}

TFormBase::~TFormBase() = default;

// Null both when no module is assigned and when the assigned one does not implement TQelDMIntf.
TQelDMIntf* TFormBase::GetDM() const {
    return dynamic_cast<TQelDMIntf*>(DataModule());
}

void TFormBase::AfterConstruction() {
    FormCreate();
    TQelFormBase::AfterConstruction();
}

void TFormBase::FormCreate() {
    formMenu_ = nullptr;
    if (TQelDMIntf* dm = GetDM()) {
        dm->ProtocolizarFormulario(this);
        formMenu_ = AplicarMenus(dm->AppMenus(), this);
        // Sets the module the form already holds once more, for the sake of SetDataModule's last
        // step, which hands the module's Variables() to the form.
        SetDataModule(DataModule());
    } else if (FormPrincipal() && FormPrincipal() != this &&
               objectName() != QLatin1String("DlgAbrirBD") &&
               qstrcmp(metaObject()->className(), "TDlgAbrirBD") != 0 &&
               qstrcmp(metaObject()->className(), "TDlgMsg") != 0) {
        // Not reached while no main form exists, for the main form itself, or for the two dialog
        // classes named above: these may live without a module.
        throw Exception(
            QStringLiteral("TFormBase.FormCreate error interno: No se ha asignado el DataModule."));
    }
}

void TFormBase::SetDataModule(QObject* dm) {
    TQelFormBase::SetDataModule(dm);
    auto* tdm = dynamic_cast<TQelDMIntf*>(dm);
    // Null fails the cast as well, so this method cannot be used to detach a module.
    if (!tdm)
        throw Exception(QStringLiteral(
            "TFormBase.SetDataModule error interno: El DataModule no es de tipo TDM (o es nulo)."));
    SetValoresDM(tdm->Variables());
}

void TFormBase::AsignarDMPrincipal(QObject* dm) {
    if (dm == dmPrincipal_.data())
        return;
    dmPrincipal_ = dm;
    // Posted, so DoDMPrincipalAsignado runs later from HandleMessage and not inside this call. A
    // form not yet initialized, or a null module, gets no message.
    if (Inicializado() && dm)
        PostQelMessage(this, UWM_DMPRINCIPAL);
}

void TFormBase::DoNotificar(bool, int) {}

void TFormBase::ProcesarNotificaciones() {
    // The queue is copied and emptied first, so a text that arrives while RefrescarTabla runs is
    // kept for the next round and the loop's list does not change under it.
    const QStringList textos = pendientes_;
    pendientes_.clear();
    for (const QString& t : textos) {
        QStringList lineas = t.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        if (lineas.isEmpty() || (lineas.size() == 1 && lineas[0].isEmpty()))
            continue;
        QString tabla = lineas.takeFirst();
        RefrescarTabla(tabla, lineas);
    }
}

void TFormBase::RefrescarTabla(const QString&, const QStringList&) {}

bool TFormBase::HandleMessage(TQelMessage& msg) {
    switch (msg.Code()) {
    case UWM_NOTIFICAR:
        // Only the low byte of WParam makes the flag: 0x100 reads as false.
        DoNotificar((msg.WParam() & 0xFF) != 0, int(msg.LParam()));
        return true;
    case UWM_DMPRINCIPAL:
        DoDMPrincipalAsignado();
        return true;
    case UWM_UDPMENSAJE:
        // The text belongs to the message and goes with it, whatever happens here.
        if (RefrescarDatasets()) {
            // A text already waiting is not queued twice, since one refresh serves both.
            if (!pendientes_.contains(msg.Text()))
                pendientes_ << msg.Text();
            if (QApplication::activeWindow() == Ventana()->window())
                ProcesarNotificaciones();
        }
        return true;
    case UWM_POSTDATASET: {
        // A dataset destroyed before delivery is skipped.
        auto* ds = qobject_cast<TDataSet*>(msg.Object());
        // The state is checked on delivery because the record may have been posted or cancelled
        // since the message was sent.
        if (ds && (ds->State() == dsEdit || ds->State() == dsInsert)) {
            ds->DisableControls();
            // Enables the controls again on every way out, including an exception from Post.
            struct Enable {
                TDataSet* d;
                ~Enable() { d->EnableControls(); }
            } enable{ds};
            ds->Post();
        }
        return true;
    }
    default:
        return TQelFormBase::HandleMessage(msg);
    }
}

void TFormBase::changeEvent(QEvent* e) {
    TQelFormBase::changeEvent(e);
    // ActivationChange also comes when the window loses activation, hence the second test.
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        ProcesarNotificaciones();
}

bool TFormBase::Ejecutar(const QString& accion) {
    auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(dmPrincipal_.data());
    return dmp && dmp->EjecutarAccion(accion);
}

// Decides whether the focused control keeps the key. The local anular means just that: shortcuts
// are skipped and the control receives the key. The last two parameters are left as the caller set
// them, and a null control leaves all four untouched.
void TFormBase::ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                              bool& procesarAtajos, bool& procesarAtajosBD, bool&, bool&) {
    if (!control)
        return;
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Ctrl alone is not counted as editing, so Ctrl+Home in a TQelDBEdit goes to the shortcuts
    // while Ctrl+Shift+Home stays in the field.
    const bool editando = mods == Qt::NoModifier || mods == Qt::ShiftModifier ||
                          mods == (Qt::ShiftModifier | Qt::ControlModifier);
    static const QList<int> kEdicion = {Qt::Key_Backspace, Qt::Key_Tab,    Qt::Key_Return,
                                        Qt::Key_Enter,     Qt::Key_End,    Qt::Key_Home,
                                        Qt::Key_Left,      Qt::Key_Up,     Qt::Key_Right,
                                        Qt::Key_Down,      Qt::Key_Insert, Qt::Key_Delete};
    const bool paginas = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    bool anular = false;
    const QString clase = QString::fromLatin1(control->metaObject()->className());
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
        // In a line edit, Left and Right reach the shortcuts only if the field is empty or wholly
        // selected. With "abc", the cursor at 3 and nothing selected, sel is 0 and len 3, so Right
        // stays in the field.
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
    procesarAtajosBD = procesarAtajos;
    Q_UNUSED(clase);
}

// The first step that handles the key ends the search. The key is passed by reference because
// Enter may come back as Tab, with false as the result, for eventFilter to act on.
bool TFormBase::FormKeyDown(int& key, Qt::KeyboardModifiers shift) {
    QWidget* ctl = GetControlActivo(this);
    bool handled = false, atajos = true, atajosBD = true, anular = false, procesada = false;
    ProcesarTecla(ctl, key, shift, atajos, atajosBD, anular, procesada);
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // The mask above drops the keypad modifier, so a keypad key matches the same shortcut as its
    // twin. Ctrl+F5 becomes 0x04000000 | 0x01000034 = 0x05000034.
    const int shortCut = QKeyCombination(mods, Qt::Key(key)).toCombined();
    auto porAtajo = [&](int kind) {
        if (!formMenu_)
            return;
        QObject* c = formMenu_->FindShortCut(shortCut, kind);
        if (!c)
            return;
        if (auto* a = qobject_cast<QAction*>(c)) {
            if (a->isCheckable())
                a->toggle();
            a->trigger();
            handled = true;
        } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            b->click();
            handled = true;
        }
    };
    if (!handled && atajos)
        porAtajo(1);
    if (!handled && atajosBD)
        porAtajo(0);
    if (!handled && atajos && dmPrincipal_) {
        if (auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(dmPrincipal_.data())) {
            const QString accion = dmp->AccionConAtajo(shortCut);
            // An action that reports false leaves the key to the fixed navigation below.
            if (!accion.isEmpty())
                handled = dmp->EjecutarAccion(accion);
        }
        const bool ctrl = mods == Qt::ControlModifier, none = mods == Qt::NoModifier,
                   sh = mods == Qt::ShiftModifier;
        if (!handled) {
            switch (key) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (ctrl)
                    handled = Ejecutar(QStringLiteral("DBOjear"));
                else if (none && ctl && !qobject_cast<QAbstractButton*>(ctl) &&
                         !qobject_cast<QTreeView*>(
                             ctl->parentWidget() ? ctl->parentWidget()->parentWidget() : nullptr)) {
                    // Buttons keep their Enter, and so does an editor inside a tree: its parent is
                    // the viewport and its grandparent the QTreeView.
                    key = Qt::Key_Tab; // Enter moves on like Tab
                }
                break;
            case Qt::Key_Escape:
                handled = Ejecutar(QStringLiteral("DBEscape"));
                break;
            case Qt::Key_PageUp:
                // Modifiers other than Ctrl or Shift alone, such as Alt, fall to the last choice.
                // If the action reports false, the key goes on to the control.
                handled = Ejecutar(ctrl ? QStringLiteral("NavCtrlPgUp")
                                   : sh ? QStringLiteral("DBPrimero")
                                        : QStringLiteral("DBAnterior"));
                break;
            case Qt::Key_PageDown:
                handled = Ejecutar(ctrl ? QStringLiteral("NavCtrlPgDown")
                                   : sh ? QStringLiteral("DBUltimo")
                                        : QStringLiteral("DBSiguiente"));
                break;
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
    // This anular is the anularTecla argument: an override of ProcesarTecla can set it to swallow
    // a key that nothing handled.
    return handled || anular;
}

bool TFormBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    // Only the innermost framework form of the focused widget sees the key, once.
    if (!w || w != QApplication::focusWidget() || GetFormDe(w) != this)
        return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    int key = ke->key();
    if (FormKeyDown(key, ke->modifiers()))
        return true;
    // True only for an Enter that FormKeyDown turned into Tab; a real Tab goes on to the control.
    if (key == Qt::Key_Tab && ke->key() != Qt::Key_Tab) {
        focusNextChild();
        return true;
    }
    return false;
}
