// The shared actions of the main data module (QelActions) and their handlers.

#include "base/qeldateutils.h"

#include "base/qelutils.h"
#include "base/qelutilsbase.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/dbcontrolutils.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbimage.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/dialogs/dlgexportresultado.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/forms/formbase.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/modules/dmexportar.h"
#include "framework_ui/modules/dmgridconfig.h"
#include "framework_ui/modules/dmhooks.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "framework_ui/modules/progresorecorrido.h"
#include "platform/db/dataset.h"
#include "platform/db/datasetwalk.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <optional>

namespace {

// Decodes the literal as UTF-8. The captions carry letters such as "á", which take two bytes and
// would come out as two wrong characters through QLatin1String.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

using THandler = void (TDMPrincipal::*)(QObject*);

// One row of the action table. nombre is both the key EjecutarAccion compares and the objectName
// of the QAction. caption and hint go through S and may hold accents; nombre, categoria and atajo
// are read as Latin-1, so they have to stay plain ASCII.
struct TDefAccion {
    const char* nombre;
    const char* categoria;
    const char* caption;
    const char* hint;
    // Empty when the action has no shortcut, but never null: CrearAcciones and AccionConAtajo read
    // its first character without a check.
    const char* atajo;
    THandler handler;
};

// QelActions in their order.
const TDefAccion kAcciones[] = {
    {"DBInsertar", "DBEdit", "Insertar", "", "F3", &TDMPrincipal::DBInsertarExecute},
    {"DBInsertarHijo", "DBEdit", "Insertar hijo", "", "Shift+F3",
     &TDMPrincipal::DBInsertarHijoExecute},
    {"DBBorrar", "DBEdit", "Borrar", "", "F4", &TDMPrincipal::DBBorrarExecute},
    {"DBPrimero", "DBEdit", "Primero", "Ir al primer registro", "",
     &TDMPrincipal::DBPrimeroExecute},
    {"DBAnterior", "DBEdit", "Anterior", "Ir al registro anterior", "",
     &TDMPrincipal::DBAnteriorExecute},
    {"DBSiguiente", "DBEdit", "Siguiente", "Ir al siguiente registro", "",
     &TDMPrincipal::DBSiguienteExecute},
    {"DBUltimo", "DBEdit", "Ultimo", "Ir al último registro", "", &TDMPrincipal::DBUltimoExecute},
    {"DBFiltrar", "DBEdit", "Filtrar", "Filtrar", "F7", &TDMPrincipal::DBFiltrarExecute},
    {"DBMostrarTodo", "DBEdit", "Mostrar todo", "Restablecer filtros", "Ctrl+Shift+F7",
     &TDMPrincipal::DBMostrarTodoExecute},
    {"DBLista", "DBEdit", "Lista", "Lista", "F5", &TDMPrincipal::DBListaExecute},
    {"DBOjear", "DBEdit", "Ojear", "Ojear", "F6", &TDMPrincipal::DBOjearExecute},
    {"DBOjearFiltrar", "DBEdit", "Ojear y filtrar", "Ojear y filtrar", "",
     &TDMPrincipal::DBOjearFiltrarExecute},
    {"DBOrdenarASC", "DBEdit", "Ordenar asc.", "Ordenar asc.", "Shift+F8",
     &TDMPrincipal::DBOrdenarASCExecute},
    {"DBOrdenarDESC", "DBEdit", "Ordenar desc.", "Ordenar desc.", "Ctrl+Shift+F8",
     &TDMPrincipal::DBOrdenarDESCExecute},
    {"DBOrdenarCLEAR", "DBEdit", "Restablecer orden", "Restablecer orden", "",
     &TDMPrincipal::DBOrdenarCLEARExecute},
    {"DBEscape", "DBEdit", "Cancelar", "Cancelar edición", "", &TDMPrincipal::DBEscapeExecute},
    {"DBExportarExcel", "DBEdit", "Exportar a hoja de cálculo", "Exportar a hoja de cálculo", "",
     &TDMPrincipal::DBExportarExcelExecute},
    {"DBImportarExcel", "DBEdit", "Importar de hoja de cálculo", "Importar desde hoja de cálculo",
     "", &TDMPrincipal::DBImportarExcelExecute},
    {"DBInformacionFiltro", "DBEdit", "Informacion filtro", "Información filtro", "Ctrl+F7",
     &TDMPrincipal::DBInformacionFiltroExecute},
    {"DBInfoRegistro", "DBEdit", "Info. registro", "Información del registro", "Ctrl+F8",
     &TDMPrincipal::DBInfoRegistroExecute},
    {"DBTotales", "DBEdit", "Totales", "Totales", "", &TDMPrincipal::DBTotalesExecute},
    {"DBFicha", "DBEdit", "Ficha", "Ficha", "Shift+F6", &TDMPrincipal::DBFichaExecute},
    {"Salir", "General", "Salir", "Salir", "", &TDMPrincipal::SalirExecute},
    {"Copiar", "General", "Copiar", "Copiar", "Ctrl+C", &TDMPrincipal::CopiarExecute},
    {"Pegar", "General", "Pegar", "Pegar", "Ctrl+V", &TDMPrincipal::PegarExecute},
    {"Cortar", "General", "Cortar", "Cortar", "Ctrl+X", &TDMPrincipal::CortarExecute},
    {"Aceptar", "General", "&Aceptar", "Aceptar", "", &TDMPrincipal::AceptarExecute},
    {"Cancelar", "General", "&Cancelar", "Cancelar", "", &TDMPrincipal::CancelarExecute},
    {"Imprimir", "General", "&Imprimir", "Imprimir", "", &TDMPrincipal::ImprimirExecute},
    {"Preliminar", "General", "&Preliminar", "Preliminar", "", &TDMPrincipal::PreliminarExecute},
    {"Importar", "General", "Importar", "Importar", "", &TDMPrincipal::ImportarExecute},
    {"Exportar", "General", "Exportar", "Exportar", "", &TDMPrincipal::ExportarExecute},
    {"NavCtrlPgDown", "Navigation", "Siguiente pestaña", "Siguiente pestaña", "",
     &TDMPrincipal::NavCtrlPgDownExecute},
    {"NavCtrlPgUp", "Navigation", "Pestaña anterior", "Pestaña anterior", "",
     &TDMPrincipal::NavCtrlPgUpExecute},
    {"NavAbajo", "Navigation", "Abajo", "Abajo", "", &TDMPrincipal::NavAbajoExecute},
    {"NavArriba", "Navigation", "Arriba", "Arriba", "", &TDMPrincipal::NavArribaExecute},
    {"NavIzquierda", "Navigation", "Izquierda", "Izquierda", "",
     &TDMPrincipal::NavIzquierdaExecute},
    {"NavDerecha", "Navigation", "Derecha", "Derecha", "", &TDMPrincipal::NavDerechaExecute},
    {"NavIntro", "Navigation", "Intro", "", "", &TDMPrincipal::NavIntroExecute},
    {"DBCopiarAnterior", "DBEdit", "Copiar anterior", "", "F8",
     &TDMPrincipal::DBCopiarAnteriorExecute},
    {"Abrir", "General", "Abrir", "Abrir documento", "", &TDMPrincipal::AbrirExecute},
    {"GridBuscar", "GridEdit", "Buscar", "Buscar en la rejilla", "",
     &TDMPrincipal::GridBuscarExecute},
    {"GridFiltrarRapido", "GridEdit", "Filtro rápido", "Filtro rápido", "",
     &TDMPrincipal::GridFiltrarRapidoExecute},
    {"GridColumnas", "GridEdit", "Reordenar columnas", "Reordenar y ocultar columnas", "",
     &TDMPrincipal::GridColumnasExecute},
    {"Guardar", "General", "Guardar", "", "", &TDMPrincipal::GuardarExecute},
    {"GuardarComo", "General", "Guardar como", "", "", &TDMPrincipal::GuardarComoExecute},
    {"GridGuardarConfig", "GridEdit", "Guardar configuración",
     "Guardar configuración en la base de datos", "", &TDMPrincipal::GridGuardarConfigExecute},
    {"GridLimpiarConfig", "GridEdit", "Limpiar configuración", "Limpiar configuración del usuario",
     "", &TDMPrincipal::GridLimpiarConfigExecute},
};

using qel::detail::EnEdicion;
// Answers null while the module has no InitApp, so callers test the result before they read an
// option.
TQelAppOpt* Opciones(TDMPrincipal* dmp) {
    return dmp->InitApp() ? dmp->InitApp()->PrgOpt() : nullptr;
}

// A null control or one that is not a grid answers false, so callers need no check of their own
// first.
bool RejillaSoloLectura(QWidget* c) {
    auto* grid = qobject_cast<TQelDBGrid*>(c);
    return grid && grid->ReadOnly();
}

// TQelDBMemo is left out on purpose: its text belongs to a dataset, so cutting, pasting or loading
// has to go through Edit and Post, which a plain memo does not need.
bool EsMemoPlano(QWidget* c) {
    return (qobject_cast<QPlainTextEdit*>(c) || qobject_cast<QTextEdit*>(c)) &&
           !qobject_cast<TQelDBMemo*>(c);
}

// The clipboard operations of the shared Copy, Cut and Paste actions.
enum class TPortapapeles { Copiar, Cortar, Pegar };

// A template because the text controls share the names copy, cut and paste but are handled here
// through their own types, without a common base that declares the three.
template <class W> void Aplicar(W* w, TPortapapeles op) {
    switch (op) {
    case TPortapapeles::Copiar:
        w->copy();
        break;
    case TPortapapeles::Cortar:
        w->cut();
        break;
    case TPortapapeles::Pegar:
        w->paste();
        break;
    }
}

// Runs the operation on a control that handles the clipboard by itself: a plain memo, the
// data-aware edit or a line edit. Answers false for any other control. The data-aware edit leaves
// the action unhandled, so that the edit's own key handling still runs.
bool PortapapelesTexto(QWidget* c, TPortapapeles op, bool& gestionado) {
    // Either cast may be the one that succeeds, since EsMemoPlano accepts both text classes; the
    // second cast cannot give null once the first has failed.
    if (EsMemoPlano(c)) {
        if (auto* m = qobject_cast<QPlainTextEdit*>(c))
            Aplicar(m, op);
        else
            Aplicar(qobject_cast<QTextEdit*>(c), op);
        gestionado = true;
        return true;
    }
    // Has to come before the QLineEdit test: a TQelDBEdit that also passes as a QLineEdit would
    // otherwise be marked as handled, and its own key handling would be skipped.
    if (auto* e = qobject_cast<TQelDBEdit*>(c)) {
        Aplicar(e, op);
        return true;
    }
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        Aplicar(e, op);
        gestionado = true;
        return true;
    }
    // The caller goes on to the grid, data-aware memo and image, which need a usable data source.
    return false;
}

// Holds the dataset's controls still and brings its cursor back, on every path.
class TPosicionGuardada {
public:
    // Controls are disabled before anything moves. An empty dataset has no row to mark, so marca_
    // stays empty and the destructor leaves the cursor where it is.
    explicit TPosicionGuardada(TDataSet* ds) : ds_(ds) {
        ds_->DisableControls();
        if (!ds_->IsEmpty())
            marca_ = ds_->GetBookmark();
    }
    // The cursor goes back before the controls are enabled, so they do not follow the walk. The
    // two steps have separate try blocks: a failed GotoBookmark must not leave the controls
    // disabled, and an exception that left a destructor would end the program.
    ~TPosicionGuardada() {
        try {
            if (!marca_.isEmpty() && ds_->BookmarkValid(marca_))
                ds_->GotoBookmark(marca_);
        } catch (...) {
        }
        try {
            ds_->EnableControls();
        } catch (...) {
        }
    }
    // A copy would enable the controls a second time for a single DisableControls.
    TPosicionGuardada(const TPosicionGuardada&) = delete;
    TPosicionGuardada& operator=(const TPosicionGuardada&) = delete;

private:
    // Not owned; the dataset has to outlive this object, whose destructor still calls it.
    TDataSet* ds_;
    QByteArray marca_;
};

// A name for a file: accented letters and "º", "ª" folded to their plain letters, and the
// characters a file name cannot hold made "-".
QString NombreFicheroPropuesto(const QString& nombre) {
    // Compatibility decomposition splits "é" into "e" plus a combining accent, which the loop
    // drops, and turns "º" into "o". So "Nº 3/A é" becomes "No 3/A e" here and "No 3-A e" after
    // the replacement below.
    QString plano;
    for (const QChar c : nombre.normalized(QString::NormalizationForm_KD))
        if (c.category() != QChar::Mark_NonSpacing)
            plano += c;
    return plano.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")),
                         QStringLiteral("-"));
}

// Shows the wait cursor for the life of the object. Qt keeps override cursors on a stack, so each
// set needs exactly one restore, also when an exception leaves the block; a copy would pop one too
// many.
class TCursorEspera {
public:
    TCursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursorEspera() { QApplication::restoreOverrideCursor(); }
    TCursorEspera(const TCursorEspera&) = delete;
    TCursorEspera& operator=(const TCursorEspera&) = delete;
};

} // namespace

// ---- The action list ---------------------------------------------------------------------------

void TDMPrincipal::CrearAcciones() {
    // Actions belong to the GUI: a program without one (a console tool, a test of the data
    // modules) runs the handlers by name only.
    if (!acciones_.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Adds the actions in table order, and that order matters: EjecutarAccion takes the action for
    // row i of kAcciones from position i of this list. Each action is a child of the module, which
    // deletes it.
    for (const TDefAccion& d : kAcciones) {
        auto* a = new QAction(S(d.caption), this);
        a->setObjectName(QLatin1String(d.nombre));
        a->setProperty("Category", QLatin1String(d.categoria));
        a->setToolTip(S(d.hint));
        a->setStatusTip(S(d.hint));
        if (*d.atajo)
            a->setShortcut(QKeySequence(QLatin1String(d.atajo)));
        // The forms' key handling runs the shortcuts (AccionConAtajo); Qt only shows them.
        a->setShortcutContext(Qt::WidgetShortcut);
        // Copied so that the lambda holds the handler itself and not a reference to the loop
        // variable, which is gone when the action fires.
        const THandler h = d.handler;
        // A click takes this path and not EjecutarAccion, so it clears Gestionado itself. The
        // exception is caught here because one must not travel through Qt's signal delivery; it
        // goes to the handler that SetOnException installs.
        connect(a, &QAction::triggered, this, [this, a, h] {
            try {
                Gestionado = false;
                (this->*h)(a);
            } catch (...) {
                TQelApplication::HandleException(std::current_exception());
            }
        });
        acciones_ << a;
    }
}

// Builds the list on first use. Without a GUI application it stays empty, and the next call tries
// again.
const QList<QAction*>& TDMPrincipal::QelActions() {
    CrearAcciones();
    return acciones_;
}

// Compares the name exactly, case included. Null for an unknown name, and for every name in a
// program without a GUI.
QAction* TDMPrincipal::Accion(const QString& nombre) {
    for (QAction* a : QelActions())
        if (a->objectName() == nombre)
            return a;
    return nullptr;
}

// Runs a handler by its action name and answers whether it took charge. Handlers set Gestionado
// only when they did something or claim the key, so false lets the caller carry on with its normal
// handling. An unknown name runs nothing and answers false. Exceptions pass to the caller, unlike
// those of a clicked action.
bool TDMPrincipal::EjecutarAccion(const QString& accion) {
    Gestionado = false;
    for (size_t i = 0; i < std::size(kAcciones); ++i) {
        if (accion == QLatin1String(kAcciones[i].nombre)) {
            // The handler is taken out of the table before the call: GCC 12 built with
            // -fsanitize=bounds compiles `(this->*kAcciones[i].handler)(...)` so that a
            // non-virtual handler is read with an index it never set (entry 0 at -O1: every
            // action ran DBInsertar).
            const THandler h = kAcciones[i].handler;
            (this->*h)(QelActions().value(int(i)));
            // Names in the table are unique, so the first match is the only one.
            break;
        }
    }
    return Gestionado;
}

// Finds the action for a key in Qt's combined form, modifiers and key in one number. Shift+F3 is
// 0x02000000 for Shift plus 0x01000032 for F3, that is 0x03000032, which answers "DBInsertarHijo".
// The name can be passed straight to EjecutarAccion; an empty string means that no action has the
// key.
QString TDMPrincipal::AccionConAtajo(int shortCut) {
    if (shortCut == 0)
        return QString();
    // Reads the static table and not the QActions, so it works before CrearAcciones has run.
    for (const TDefAccion& d : kAcciones)
        if (*d.atajo && QKeySequence(QLatin1String(d.atajo))[0].toCombined() == shortCut)
            return QLatin1String(d.nombre);
    return QString();
}

// Installs the application-wide exception handler. An empty function selects the default one,
// which passes the exception to ApplicationException of this module.
void TDMPrincipal::SetOnException(std::function<void(std::exception_ptr)> handler) {
    if (!handler) {
        // The handler is kept by the application and may be called after this module is gone; the
        // QPointer then reads as null and the call does nothing, where a captured this would
        // dangle.
        QPointer<TDMPrincipal> self(this);
        handler = [self](std::exception_ptr e) {
            if (self)
                self->ApplicationException(e);
        };
    }
    TQelApplication::SetExceptionHandler(std::move(handler));
    exceptionHandlerInstalled_ = true;
}

// ---- What the actions act on ---------------------------------------------------------------

QWidget* TDMPrincipal::ControlFoco() {
    // The control the actions work on. It can be null, and handlers test for that before they use
    // it.
    if (QWidget* c = GetControlActivo(nullptr))
        return c;
    // No active window (a window of another program, or none at all): the focus widget's.
    QWidget* foco = QApplication::focusWidget();
    return foco ? GetControlActivo(foco->window()) : nullptr;
}

// Derived from ControlFoco at each call and not stored, so a handler that moves the focus has to
// ask again. May be null; DataSourceUtilizable accepts that.
TDataSource* TDMPrincipal::DataSourceActivo() {
    return GetDataSourceDe(ControlFoco());
}

// The precondition for touching records: a data source with a dataset that is open. The tests run
// in this order so that each pointer is known before it is followed.
bool TDMPrincipal::DataSourceUtilizable(TDataSource* dataSource) {
    return dataSource && dataSource->DataSet() && dataSource->DataSet()->Active();
}

// The form in the active MDI sub-window of the main window. Null when there is no main window, no
// MDI area, no active sub-window, or when its widget is not a TQelFormBase.
QWidget* TDMPrincipal::HijoActivo() {
    auto* principal = dynamic_cast<TQelFormPrincipalIntf*>(FormPrincipal());
    QMdiArea* area = principal ? principal->MdiArea() : nullptr;
    QMdiSubWindow* sub = area ? area->activeSubWindow() : nullptr;
    return sub ? qobject_cast<TQelFormBase*>(sub->widget()) : nullptr;
}

// Looks first at the focus and then at the active window. When that is the main window, the form
// of its active sub-window stands in for it. The result may be null or a window that is no form,
// so handlers cast it to the form class they need.
QWidget* TDMPrincipal::FormActivo() {
    if (QWidget* foco = QApplication::focusWidget()) {
        // A sub-window holding the focus itself stands for its form, not for the main window
        // around it: Qt leaves the focus there when a question closes over a control that went
        // read-only meanwhile (a confirmed invoice), and the tool bar must still act on the form.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(foco))
            if (auto* f = qobject_cast<TQelFormBase*>(sub->widget()))
                return f;
        // A window that is not a TQelFormBase does not end the search; the active window is tried
        // next.
        if (auto* f = qobject_cast<TQelFormBase*>(GetFormDe(foco)))
            return f;
    }
    QWidget* activa = QApplication::activeWindow();
    if (activa && activa == FormPrincipal())
        if (QWidget* hijo = HijoActivo())
            return hijo;
    return activa;
}

// Starts from the active form, while ControlFoco starts from the active window. The two can differ
// when the focus lies outside the form.
QWidget* TDMPrincipal::ControlActivo() {
    QWidget* f = FormActivo();
    return f ? GetControlActivo(f) : nullptr;
}

// Asks the top-level window of the focused control. An MDI sub-window is no window in Qt's sense,
// so for a form inside the main window this is the main window.
TField* TDMPrincipal::CampoActivo() {
    QWidget* c = ControlFoco();
    return c ? GetCampoActivo(c->window()) : nullptr;
}

// The hook may not be installed, as in a program without the selection forms; the answer is then
// false.
bool TDMPrincipal::TieneOjear(QObject* objeto) {
    const auto& hook = SeleccionHooks().TieneOjear;
    return objeto && hook && hook(objeto);
}

// ---- Focus and page navigation -------------------------------------------------------------

void TDMPrincipal::NavAbajoExecute(QObject*) {
    // The result of the focus move decides Gestionado, so a key that moved nothing remains free
    // for the control. The other three directions follow the same rule.
    if (QWidget* c = ControlFoco())
        Gestionado = FocoAbajo(c);
}

void TDMPrincipal::NavArribaExecute(QObject*) {
    if (QWidget* c = ControlFoco())
        Gestionado = FocoArriba(c);
}

void TDMPrincipal::NavIzquierdaExecute(QObject*) {
    if (QWidget* c = ControlFoco())
        Gestionado = FocoIzquierda(c);
}

void TDMPrincipal::NavDerechaExecute(QObject*) {
    if (QWidget* c = ControlFoco())
        Gestionado = FocoDerecha(c);
}

void TDMPrincipal::NavIntroExecute(QObject*) {
    // c may be null: the cast then gives null too, and neither branch runs.
    QWidget* c = ControlFoco();
    if (auto* b = qobject_cast<QPushButton*>(c)) {
        // A click can close the form and delete the button, so b is not used after it.
        b->click();
        Gestionado = true;
    } else if (c) {
        // Any control other than a push button treats Enter as a move to the next control.
        Gestionado = FocoSiguiente(c);
    }
}

namespace {

// The page control the control belongs to: the nearest one whose tabs, or one of whose pages,
// hold it.
QTabWidget* PaginasDe(QWidget* c) {
    // Climbs from the control through its parents. It stops at the window, so a dialog opened from
    // a page does not turn the pages of the form behind it.
    for (QWidget* w = c; w && !w->isWindow(); w = w->parentWidget()) {
        QWidget* p = w->parentWidget();
        // The focus is on the tabs themselves: the tab bar is a direct child of the tab widget.
        if (qobject_cast<QTabBar*>(w))
            if (auto* tabs = qobject_cast<QTabWidget*>(p))
                return tabs;
        // w is a page: QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is
        // two levels above the page. A stacked widget used on its own fails the second cast and
        // the climb goes on.
        if (qobject_cast<QStackedWidget*>(p))
            if (auto* tabs = qobject_cast<QTabWidget*>(p->parentWidget()))
                return tabs;
    }
    return nullptr;
}

// Goes `paso` pages on from the current one, over pages whose tab is hidden or disabled, and
// enters the page reached.
void PasarPagina(QTabWidget* tabs, int paso) {
    // i runs only to n - 1, so the search ends before it is back at the starting page; with one
    // page or none the loop does not run.
    const int n = tabs->count();
    for (int i = 1; i < n; ++i) {
        // Wraps at both ends. In C++ the remainder of a negative number is negative, hence the
        // added n: with 4 pages, page 0 current and paso -1, the first step gives (-1 % 4 + 4) % 4
        // = 3, the last page.
        const int k = ((tabs->currentIndex() + paso * i) % n + n) % n;
        if (tabs->isTabVisible(k) && tabs->isTabEnabled(k)) {
            tabs->setCurrentIndex(k);
            break;
        }
    }
    // Also reached when no other page could be shown; the focus then enters the current page.
    EntrarEnControl(tabs->currentWidget());
}

} // namespace

void TDMPrincipal::NavCtrlPgDownExecute(QObject*) {
    QTabWidget* tabs = PaginasDe(ControlFoco());
    if (!tabs)
        return;
    // The key counts as handled for any control inside a page control, even if no other page was
    // available.
    PasarPagina(tabs, 1);
    Gestionado = true;
}

void TDMPrincipal::NavCtrlPgUpExecute(QObject*) {
    QTabWidget* tabs = PaginasDe(ControlFoco());
    if (!tabs)
        return;
    PasarPagina(tabs, -1);
    Gestionado = true;
}

// ---- Record movement -------------------------------------------------------------------------

namespace {

// Moves the active data source's dataset, when there is a usable one.
void MoverActivo(TDMPrincipal& dm, void (TDataSet::*mover)()) {
    // The shared body of the four record movements. Without an open dataset nothing moves and the
    // action stays unhandled. If the move throws, Gestionado stays false as well.
    TDataSource* ds = dm.DataSourceActivo();
    if (!dm.DataSourceUtilizable(ds))
        return;
    (ds->DataSet()->*mover)();
    dm.Gestionado = true;
}

} // namespace

void TDMPrincipal::DBPrimeroExecute(QObject*) {
    MoverActivo(*this, &TDataSet::First);
}

void TDMPrincipal::DBAnteriorExecute(QObject*) {
    MoverActivo(*this, &TDataSet::Prior);
}

void TDMPrincipal::DBSiguienteExecute(QObject*) {
    MoverActivo(*this, &TDataSet::Next);
}

void TDMPrincipal::DBUltimoExecute(QObject*) {
    MoverActivo(*this, &TDataSet::Last);
}

// ---- Clipboard -------------------------------------------------------------------------------

void TDMPrincipal::CopiarRejilla(QWidget* c) {
    auto* grid = qobject_cast<TQelDBGrid*>(c);
    if (!grid)
        return;
    // SelectedIndex counts from 0 and the question counts from 1, so the third column, index 2, is
    // offered as 3. The user can then accept to copy up to the current column.
    const Variant campos = VarArrayOf({S("Columna"), Variant(grid->SelectedIndex() + 1), 0});
    const Variant r =
        QelInputBox(FormActivo(), S("Seleccionar columna"),
                    S("¿Hasta qué columna quiere exportar la rejilla?\n0 = todas las columnas "
                      "visibles.\n-1 = todas las columnas."),
                    campos);
    // An answer that is not an array with at least one element means the question was given up,
    // and the clipboard keeps its content.
    if (!VarIsArray(r) || VarArrayHighBound(r, 1) < 0)
        return;
    const Variant v = r.GetElement(0);
    // A field left empty arrives as null and counts as 0, all visible columns.
    grid->CopiarAlPortapapeles(grid->GetColumnasExportar(VarIsNull(v) ? 0 : v.AsInteger()));
}

void TDMPrincipal::CopiarExecute(QObject*) {
    QWidget* c = ControlFoco();
    if (!c)
        return;
    // Controls that hold their own text are served first and need no data source.
    if (PortapapelesTexto(c, TPortapapeles::Copiar, Gestionado))
        return;
    const bool rejilla = qobject_cast<TQelDBGrid*>(c) != nullptr;
    auto* memo = qobject_cast<TQelDBMemo*>(c);
    auto* imagen = qobject_cast<TQelDBImage*>(c);
    // From here on the content comes from a record, so an open dataset is required. Other controls
    // leave the key unhandled.
    if (!(rejilla || memo || imagen) || !DataSourceUtilizable(DataSourceActivo()))
        return;
    TField* campo = CampoActivo();
    // The question comes up only for blobs that are not memo fields, since those may hold bytes
    // that are not text. A "no" falls through: a grid then copies the bytes as UTF-8 text, a memo
    // or image uses its own copy.
    if (campo && campo->IsBlob() && !qobject_cast<TMemoField*>(campo) &&
        ::Preguntar(S("¿Copiar en formato HEX?"))) {
        QApplication::clipboard()->setText(BytesToHexStr(campo->AsBytes(), 80));
    } else if (rejilla && campo && campo->IsBlob()) {
        QApplication::clipboard()->setText(QString::fromUtf8(campo->AsBytes()));
    } else if (rejilla) {
        // A cell without a blob copies rows of the grid, not only the cell.
        CopiarRejilla(c);
    } else if (memo) {
        memo->copy();
    } else if (imagen) {
        imagen->CopiarAlPortapapeles();
    }
    // Set even when the user gave up the column question: the key was understood and must not be
    // run again by the control.
    Gestionado = true;
}

void TDMPrincipal::CortarExecute(QObject*) {
    QWidget* c = ControlFoco();
    if (!c)
        return;
    // Text controls cut by themselves; what follows deals with record data only.
    if (PortapapelesTexto(c, TPortapapeles::Cortar, Gestionado))
        return;
    TDataSource* ds = DataSourceActivo();
    if (!DataSourceUtilizable(ds))
        return;
    if (qobject_cast<TQelDBGrid*>(c)) {
        // A grid gives its rows away; it never removes them.
        TField* campo = CampoActivo();
        if (campo && campo->IsBlob())
            QApplication::clipboard()->setText(QString::fromUtf8(campo->AsBytes()));
        else
            CopiarRejilla(c);
        Gestionado = true;
    } else if (auto* memo = qobject_cast<TQelDBMemo*>(c)) {
        TDataSet* d = ds->DataSet();
        // The memo's change has to land in a record under edit, so the dataset enters that state
        // before the cut.
        if (!EnEdicion(d))
            d->Edit();
        memo->cut();
        // Posted at once, whether the edit began here or was already open; in the second case the
        // other pending changes of the row are saved with it. The test is repeated because the
        // state may have changed during the cut.
        if (EnEdicion(d))
            d->Post();
        Gestionado = true;
    } else if (auto* imagen = qobject_cast<TQelDBImage*>(c)) {
        TDataSet* d = ds->DataSet();
        if (!EnEdicion(d))
            d->Edit();
        imagen->CopiarAlPortapapeles();
        if (EnEdicion(d))
            d->Post();
        Gestionado = true;
    }
}

void TDMPrincipal::PegarExecute(QObject*) {
    QWidget* c = ControlFoco();
    if (!c)
        return;
    if (PortapapelesTexto(c, TPortapapeles::Pegar, Gestionado))
        return;
    TDataSource* ds = DataSourceActivo();
    auto* memo = qobject_cast<TQelDBMemo*>(c);
    auto* imagen = qobject_cast<TQelDBImage*>(c);
    // Grids are not accepted here: a paste over one does nothing and stays unhandled.
    if (!(memo || imagen) || !DataSourceUtilizable(ds))
        return;
    TDataSet* d = ds->DataSet();
    // Edit comes before the paste because the control writes into the record under edit.
    if (!EnEdicion(d))
        d->Edit();
    if (memo)
        memo->paste();
    else
        imagen->PegarDelPortapapeles(); // a clipboard without a picture changes nothing
    // Saves the whole row, including changes that were pending before the paste.
    if (EnEdicion(d))
        d->Post();
    Gestionado = true;
}

// ---- Filters and ordering --------------------------------------------------------------------

void TDMPrincipal::DBFiltrarExecute(QObject*) {
    auto* ds = qobject_cast<TQelDataSource*>(DataSourceActivo());
    if (!DataSourceUtilizable(ds))
        return;
    // Set before the field and the hook are checked, so the key is taken over any open dataset,
    // even when no filter can be asked for.
    Gestionado = true;
    TField* campo = CampoActivo();
    const auto& pedir = SeleccionHooks().PedirFiltro;
    if (!campo || !pedir)
        return;
    TQelAppOpt* opt = Opciones(this);
    // Passed to the dialog as its starting value and read back after it, since the user can change
    // it there. It is false without program options.
    bool ignorar = opt && opt->Interfaz()->IgnorarMayusMinus();
    TStringList lista;
    // The hook fills lista with name=value entries. Answer 1 applies them, 6 removes the filters,
    // and any other answer changes nothing.
    const int r = pedir(ds, campo->FieldName(), lista, ignorar);
    if (r == 1) {
        // Remembered only on acceptance, so a dialog given up does not change the option.
        if (opt)
            opt->Interfaz()->SetIgnorarMayusMinus(ignorar);
        for (int i = 0; i < lista.Count(); ++i) {
            const QString nombre = lista.Names(i);
            QString valor = lista.ValueFromIndex(i);
            TField* f = ds->DataSet()->FindField(nombre);
            auto* sf = qobject_cast<TQelIBStringField*>(f);
            // The value is put in capitals when case is ignored or when the field is marked
            // Codigo: "ab1" is then filtered as "AB1". f may be null for a name the dataset lacks;
            // the cast turns that into a null sf.
            if ((sf && sf->Codigo) || ignorar)
                valor = valor.toUpper();
            ds->AddFiltro(nombre, valor, false, ignorar);
        }
    } else if (r == 6) {
        ds->BorrarFiltros();
    }
}

void TDMPrincipal::DBMostrarTodoExecute(QObject*) {
    auto* ds = qobject_cast<TQelDataSource*>(DataSourceActivo());
    if (!DataSourceUtilizable(ds))
        return;
    // A grid clears its own state first; then the filters of the data source go. From any other
    // control only the second step applies.
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco()))
        grid->MostrarTodo();
    ds->BorrarFiltros();
    Gestionado = true;
}

void TDMPrincipal::DBInformacionFiltroExecute(QObject*) {
    auto* ds = qobject_cast<TQelDataSource*>(DataSourceActivo());
    if (!DataSourceUtilizable(ds))
        return;
    if (const auto& hook = SeleccionHooks().MostrarFiltros)
        hook(ds);
    Gestionado = true;
}

// Adds the active field to the order of the data source. A field without a name cannot be ordered
// by, so it leaves the action unhandled.
void TDMPrincipal::Ordenar(bool ascendente) {
    auto* ds = qobject_cast<TQelDataSource*>(DataSourceActivo());
    TField* campo = CampoActivo();
    if (!ds || !campo || campo->FieldName().isEmpty())
        return;
    ds->AddOrden(campo->FieldName(), ascendente);
    Gestionado = true;
}

void TDMPrincipal::DBOrdenarASCExecute(QObject*) {
    Ordenar(true);
}

void TDMPrincipal::DBOrdenarDESCExecute(QObject*) {
    Ordenar(false);
}

void TDMPrincipal::DBOrdenarCLEARExecute(QObject*) {
    auto* ds = qobject_cast<TQelDataSource*>(DataSourceActivo());
    if (!ds)
        return;
    ds->BorrarOrden();
    Gestionado = true;
}

// ---- Editing ---------------------------------------------------------------------------------

void TDMPrincipal::DBInsertarExecute(QObject*) {
    // The list is left before the focus is read, so the insert acts on the control that is active
    // after the switch.
    if (auto* doc = qobject_cast<TFormCabLinDet*>(FormActivo()))
        doc->SetModoLista(false);
    QWidget* c = ControlFoco();
    if (!c)
        return;
    // A tree inserts through its hook, which receives false here and true from
    // DBInsertarHijoExecute. Without the hook nothing happens and the action stays unhandled.
    if (InheritsFromClass(c, QStringLiteral("TQelDBTreeView"))) {
        if (const auto& hook = SeleccionHooks().InsertarEnArbol)
            Gestionado = hook(c, false);
        return;
    }
    if (RejillaSoloLectura(c))
        return;
    TDataSource* source = DataSourceActivo();
    TField* campo = CampoActivo();
    auto* grid = qobject_cast<TQelDBGrid*>(c);
    // A grid that refuses inserts (the list that F5 opens over a form's rows) takes none by F3
    // either; a document form has left its list above.
    if (grid && (grid->Options() & dgDisableInsert) &&
        !qobject_cast<TFormCabLinDet*>(GetFormDe(grid)))
        return;
    // An empty grid has no current cell, and so no field: it takes its first line all the same.
    if (!source || !source->DataSet() || (!campo && !grid))
        return;
    TDataSet* ds = source->DataSet();
    // Set only where the class declares the property: on any other object setProperty would add a
    // dynamic property of that name.
    if (ds->metaObject()->indexOfProperty("InsercionManual") >= 0)
        ds->setProperty("InsercionManual", true);
    // A row already under edit is settled before the new one begins.
    if (EnEdicion(ds) && campo) {
        try {
            TQelDataSource::PostAlSalir(campo, nullptr);
        } catch (...) {
            // The refused text is selected so that the user can type over it, and the exception
            // goes on, which stops the method before Insert.
            if (auto* e = qobject_cast<QLineEdit*>(c))
                e->selectAll();
            throw;
        }
    }
    // For a grid the cell is chosen further down, after the row exists.
    if (!grid)
        FocoPrimerCampo(c);
    auto* qds = qobject_cast<TQelDataSource*>(source);
    const bool autoPost = qds && qds->AutoPost;
    // Switched off for the rest of the method, so that focus and cell changes around the insert do
    // not post the half-made row.
    if (qds)
        qds->AutoPost = false;
    // Puts AutoPost back on every way out, an exception from Insert or Post included. With a
    // source that is no TQelDataSource, ds is null and nothing is restored.
    struct Restaurar {
        TQelDataSource* ds;
        bool valor;
        ~Restaurar() {
            if (ds)
                ds->AutoPost = valor;
        }
    } restaurar{qds, autoPost};
    ds->Insert();
    // The new row is saved at once only for datasets with ClaveAuto and without PostSoloAlCambiar.
    // A property the dataset lacks reads as false, so plain datasets stay in insert state.
    if (ds->property("ClaveAuto").toBool() && !ds->property("PostSoloAlCambiar").toBool() &&
        EnEdicion(ds))
        ds->Post();
    if (grid) {
        // The cursor goes to the new row's first cell the user can type in (the first column
        // when none can be): not read-only, and not a key column of a dataset that numbers its
        // rows itself (a line's key is its header's and its number).
        QStringList dadas;
        // Key columns are skipped only when CampoInc names a field; otherwise the list stays empty
        // and keys can be typed in.
        if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
            ib && !ds->property("CampoInc").toString().isEmpty())
            dadas = ib->PKFields().ToQStringList();
        // Example: column 0 hidden, 1 a generated key, 2 read-only, 3 free. primera becomes 1 as
        // the fallback and then 3, where the loop stops. If 3 were read-only too, the cursor would
        // go to 1.
        int primera = -1;
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            if (!grid->Column(i)->Visible)
                continue;
            if (primera < 0)
                primera = i;
            TField* f = grid->Column(i)->Field();
            if (f && !f->ReadOnly() && !dadas.contains(f->FieldName(), Qt::CaseInsensitive)) {
                primera = i;
                break;
            }
        }
        // With no visible column primera is still -1, and the selection is left alone.
        if (primera >= 0)
            grid->SetSelectedIndex(primera);
        grid->setFocus(Qt::OtherFocusReason);
    }
    Gestionado = true;
}

void TDMPrincipal::DBInsertarHijoExecute(QObject*) {
    QWidget* c = ControlFoco();
    // Only a tree has child nodes; over any other control the key stays free.
    if (!c || !InheritsFromClass(c, QStringLiteral("TQelDBTreeView")))
        return;
    if (const auto& hook = SeleccionHooks().InsertarEnArbol)
        Gestionado = hook(c, true);
}

void TDMPrincipal::DBBorrarExecute(QObject*) {
    QWidget* c = ControlFoco();
    // A read-only grid refuses the deletion before any question is asked.
    if (RejillaSoloLectura(c))
        return;
    // Only a record of the window in front: the control a window behind it kept focused (the
    // front one just closed) is not what the user asks to delete.
    if (c && (!c->isVisible() || GetFormDe(c) != FormActivo()))
        return;
    TDataSource* ds = DataSourceActivo();
    if (!DataSourceUtilizable(ds))
        return;
    if (::Preguntar(S("¿Eliminar registro?"))) {
        ds->DataSet()->Delete();
        // The question took the focus, so it goes back to the control the user came from.
        if (c)
            c->setFocus(Qt::OtherFocusReason);
    }
    // Also set when the answer is "no", so the key does not reach the control afterwards.
    Gestionado = true;
}

void TDMPrincipal::DBCopiarAnteriorExecute(QObject*) {
    // Only grids can copy from the row above; elsewhere the key is left to the control.
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco())) {
        grid->CopiarAnterior();
        Gestionado = true;
    }
}

// Works in two stages: with a record under edit it gives up the edit and leaves the form open;
// without one it passes on to CancelarExecute. A second press therefore reaches the form.
void TDMPrincipal::DBEscapeExecute(QObject* sender) {
    TDataSource* source = DataSourceActivo();
    if (TDataSet* ds = source ? source->DataSet() : nullptr; ds && EnEdicion(ds)) {
        Gestionado = true;
        // A new record the user typed into is not thrown away without asking, as closing asks:
        // "Sí" saves it (a refusal keeps it, with the message), "No" gives it up.
        if (ds->State() == dsInsert) {
            // Moves text still in the controls into the record. Without it Modified could miss
            // what was typed in the current control, and the row would be dropped without the
            // question.
            ds->UpdateRecord();
            if (ds->Modified() && ::Preguntar(QString::fromUtf8("¿Quiere guardar los cambios?"))) {
                ds->Post();
                // CommitRetaining makes the saved row permanent but keeps the transaction context,
                // so the datasets open in it stay open.
                if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds); ib && ib->Transaction())
                    ib->Transaction()->CommitRetaining();
                return;
            }
        }
        // Reached for changes to an existing record, which are given up without a question, and
        // for a new one that is untouched or refused.
        ds->Cancel();
        return;
    }
    // Nothing is being edited, so the key applies to the form itself.
    CancelarExecute(sender);
}

// ---- Forms and records -----------------------------------------------------------------------

void TDMPrincipal::AceptarExecute(QObject*) {
    // A window that is not a TFormBase has nothing to accept, and the key stays unhandled.
    if (auto* f = qobject_cast<TFormBase*>(FormActivo())) {
        f->Aceptar();
        Gestionado = true;
    }
}

void TDMPrincipal::CancelarExecute(QObject*) {
    if (auto* f = qobject_cast<TFormBase*>(FormActivo())) {
        f->Cancelar();
        Gestionado = true;
    }
}

void TDMPrincipal::SalirExecute(QObject*) {
    // close() only asks: the main window may refuse. The action counts as handled either way.
    if (QWidget* principal = FormPrincipal())
        principal->close();
    Gestionado = true;
}

void TDMPrincipal::ImprimirExecute(QObject*) {
    if (auto* doc = qobject_cast<TFormCabLinDet*>(FormActivo())) {
        // true prints and false, in PreliminarExecute, previews; both run the same report of a
        // document form.
        doc->EjecutarInforme(true);
        Gestionado = true;
    }
}

void TDMPrincipal::PreliminarExecute(QObject*) {
    if (auto* doc = qobject_cast<TFormCabLinDet*>(FormActivo())) {
        doc->EjecutarInforme(false);
        Gestionado = true;
    }
}

void TDMPrincipal::DBListaExecute(QObject*) {
    QWidget* f = FormActivo();
    // A document form switches between its list and its detail. Any other TFormBase opens a
    // separate list through the hook, and a window of another kind ignores the key.
    if (auto* doc = qobject_cast<TFormCabLinDet*>(f)) {
        doc->SetModoLista(!doc->GetModoLista());
        Gestionado = true;
    } else if (qobject_cast<TFormBase*>(f)) {
        if (const auto& hook = SeleccionHooks().AbrirListaSel)
            Gestionado = hook(f);
    }
}

void TDMPrincipal::OjearCampo(bool filtrar) {
    QWidget* f = FormActivo();
    TField* campo = CampoActivo();
    // Browsing needs both a form to return to and a field to look up.
    if (!qobject_cast<TFormBase*>(f) || !campo)
        return;
    // The text the user typed narrows the browse.
    QString texto;
    // The text is passed only if the user changed it, it is not blank and the record is under
    // edit. A value the edit merely shows would narrow the list to itself. It is passed untrimmed.
    if (auto* e = qobject_cast<QLineEdit*>(GetControlActivo(f)))
        if (e->isModified() && !e->text().trimmed().isEmpty() && campo->DataSet() &&
            EnEdicion(campo->DataSet()))
            texto = e->text();
    // Without the hook the action stays unhandled; with it, its answer decides.
    const auto& hook = SeleccionHooks().AbrirOjear;
    Gestionado = hook && hook(f, campo, filtrar, texto);
}

void TDMPrincipal::DBOjearExecute(QObject*) {
    OjearCampo(false);
}

void TDMPrincipal::DBOjearFiltrarExecute(QObject*) {
    OjearCampo(true);
}

void TDMPrincipal::DBFichaExecute(QObject*) {
    TField* campo = CampoActivo();
    auto* sf = qobject_cast<TQelIBStringField*>(campo);
    auto* mf = qobject_cast<TQelIBMemoField*>(campo);
    // The field's own OnFicha comes first. With no field or no handler the request is posted to
    // the main window as UWM_FICHA, so it runs later from the message queue and not inside this
    // call.
    if (sf && sf->OnFicha)
        sf->OnFicha(campo);
    else if (mf && mf->OnFicha)
        mf->OnFicha(campo);
    else if (QWidget* principal = FormPrincipal())
        PostQelMessage(principal, UWM_FICHA);
    Gestionado = true;
}

void TDMPrincipal::DBInfoRegistroExecute(QObject*) {
    TDataSource* ds = DataSourceActivo();
    if (!DataSourceUtilizable(ds))
        return;
    if (const auto& hook = SeleccionHooks().MostrarZoom)
        hook(ds->DataSet());
    Gestionado = true;
}

// ---- Totals ----------------------------------------------------------------------------------

void TDMPrincipal::DBTotalesExecute(QObject*) {
    TDataSource* source = DataSourceActivo();
    if (!DataSourceUtilizable(source))
        return;
    TDataSet* ds = source->DataSet();
    QList<TField*> columnas;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields()[i];
        // Only TFloatField and TBCDField columns are added up.
        if (qobject_cast<TFloatField*>(f) || qobject_cast<TBCDField*>(f))
            columnas << f;
    }
    // Runs parallel to columnas: totales[i] belongs to columnas[i].
    QList<double> totales(columnas.size(), 0.0);
    // The rows are read where they lie, the cursor and the window's controls left alone.
    TProgresoRecorrido progreso(FormActivo(), ds, S("Totales"));
    int registros = 0;
    {
        // The block ends before any message is shown, so the wait cursor is gone when the user has
        // to answer.
        TCursorEspera espera;
        // Calls the first function for each row and returns their number. progreso goes in by
        // reference because its state is asked for afterwards; a copy would keep the answer to
        // itself.
        registros = VisitRows(
            *ds,
            [&] {
                // Null values are skipped and count as nothing in the sum.
                for (int i = 0; i < columnas.size(); ++i)
                    if (!columnas[i]->IsNull())
                        totales[i] += columnas[i]->AsFloat();
            },
            std::ref(progreso));
    }
    // A partial sum must not pass for a total: changed data is reported as an error, while a
    // cancel by the user ends quietly.
    if (progreso.Interrumpido())
        throw Exception(S("Los datos de la ventana han cambiado mientras se sumaban: vuelva a "
                          "pedir los totales."));
    if (progreso.Cancelado())
        return;
    QStringList lineas;
    // The sums are binary doubles: 0.1 added three times gives 0.30000000000000004. Rounding to 4
    // decimals drops that remainder.
    for (int i = 0; i < columnas.size(); ++i)
        lineas << columnas[i]->DisplayName() + S(" = ") + FloatToStr(RoundDecimals(4, totales[i]));
    lineas << S("Nº de registros = ") + QString::number(registros);
    ::MostrarMensaje(lineas.join(QLatin1Char('\n')));
}

// ---- Export to a spreadsheet file ------------------------------------------------------------

void TDMPrincipal::DBExportarExcelExecute(QObject*) {
    TDataSource* source = DataSourceActivo();
    if (!DataSourceUtilizable(source))
        return;
    TDataSet* ds = source->DataSet();
    TQelAppOpt* opt = Opciones(this);
    const QString carpeta = opt ? opt->Carpeta()->GetExport() : QString();
    // The folder comes from the program options; without options or without a folder the export
    // stops here, before any dialog.
    if (carpeta.isEmpty())
        throw Exception(S("Por favor, define antes la carpeta preferida de exportación en las "
                          "opciones del programa."));
    Gestionado = true;
    QWidget* form = FormActivo();
    // The file is named as the user knows the data: the window's own name, not the record it
    // stands on (the whole list is exported), without the company's "[...]" prefix; else the
    // table's name.
    QString nombre;
    if (auto* base = qobject_cast<TQelFormBase*>(form))
        nombre = base->NombreFormulario();
    else if (form)
        nombre = form->windowTitle();
    // Example: "[Empresa 1] Clientes" becomes "Clientes". Only a bracket at the very start is
    // removed.
    nombre = nombre.remove(QRegularExpression(S("^\\[[^\\]]*\\]\\s*"))).trimmed();
    // The table's name is asked for only when the window gave none, and only from a dataset that
    // has a table behind it.
    if (nombre.isEmpty() && qobject_cast<TIBCustomDataSet*>(ds))
        GetDataSetTableName(ds, nombre);
    if (nombre.isEmpty())
        nombre = S("Datos exportados");
    // Comes after every source of the name, since a window title or a table name can hold
    // characters such as "/".
    nombre = NombreFicheroPropuesto(nombre);
    const QString propuesto = IncludeTrailingPathDelimiter(carpeta) + nombre + S(".xlsx");
    QString fichero = UIService().ElegirFicheroGuardar(
        S("Exportar a hoja de cálculo"), propuesto,
        S("Hoja de cálculo (*.xlsx *.ods *.xls);;Fichero SYLK (*.slk);;Comma separated values "
          "(*.csv);;Todos los ficheros (*)"));
    if (fichero.isEmpty())
        return;
    // The export takes fichero by reference and may write to another name; this copy shows
    // afterwards whether it did.
    const QString pedido = fichero;
    int registros = 0;
    {
        // Closes before the messages below, so that cursor, position and progress are all released
        // by then.
        TCursorEspera espera;
        // The workbooks and CSV read the rows where they lie; SYLK still walks the cursor.
        std::optional<TPosicionGuardada> posicion;
        // Constructed only for a .slk name, in any case of letters. Declared outside the if so
        // that it lives until the block ends and restores the cursor after the export, even on an
        // exception.
        if (QFileInfo(fichero).suffix().compare(S("slk"), Qt::CaseInsensitive) == 0)
            posicion.emplace(ds);
        TProgresoRecorrido progreso(form, ds, S("Exportar a hoja de cálculo"));
        try {
            registros = ExportarDataSetAFichero(ds, fichero, std::ref(progreso));
        } catch (const EAbort&) {
            // EAbort stands for two endings. Changed data becomes a visible error, as the user
            // expects a file; a cancel returns without a message.
            if (progreso.Interrumpido())
                throw Exception(S("Los datos de la ventana han cambiado mientras se exportaban: "
                                  "no se ha escrito el fichero ") +
                                fichero + S("."));
            return;
        }
    }
    // Tells the user the real name when the file was written under another one than the one
    // chosen.
    if (fichero != pedido)
        ::MostrarMensaje(S("El formato .xls de Excel 97 no se puede escribir: los datos se han "
                           "exportado en formato .xlsx al fichero ") +
                         fichero + S("."));
    // The result window depends on a form, so an export from any other window ends without it. The
    // cast below may give null, which also skips it.
    if (qobject_cast<TFormBase*>(form)) {
        auto* dlg = qobject_cast<TDlgExportResultado*>(AbrirFormularioDependiente(
            form, [](QObject* owner) { return new TDlgExportResultado(owner); }, 0, QString()));
        if (dlg) {
            dlg->SetFichero(fichero);
            // Contar chooses the singular or plural text: "1 registro exportado", "5 registros
            // exportados".
            dlg->SetMensaje(Contar(registros, S("registro exportado"), S("registros exportados")) +
                            S(" al fichero ") + fichero);
        }
    }
}

void TDMPrincipal::DBImportarExcelExecute(QObject*) {
    // CargarContenido also ends here when the focused control cannot take a file's content, so the
    // user gets this message.
    throw Exception(S("Función TDMPrincipal.DBImportarExcelExecute no soportada."));
}

// ---- Loading and saving content --------------------------------------------------------------

void TDMPrincipal::CargarContenido() {
    QWidget* c = ControlFoco();
    TField* campo = CampoActivo();
    TDataSource* ds = DataSourceActivo();
    const bool memoPlano = EsMemoPlano(c);
    auto* memo = qobject_cast<TQelDBMemo*>(c);
    auto* imagen = qobject_cast<TQelDBImage*>(c);
    // True for a blob field under the focus, in a grid cell for example, even when the control is
    // no memo or image.
    const bool blob = campo && campo->IsBlob() && DataSourceUtilizable(ds);
    // A plain memo needs no dataset; the other targets need an open one. With none of them the
    // request is treated as an import of rows.
    if (!memoPlano && !(((memo || imagen) && DataSourceUtilizable(ds)) || blob)) {
        DBImportarExcelExecute(nullptr);
        return;
    }
    Gestionado = true;
    QString filtro;
    if (memoPlano || memo)
        filtro = S("Ficheros de texto (*.txt *.log *.dat);;Todos los ficheros (*)");
    else if (imagen)
        filtro = S("Ficheros gráficos (*.bmp *.jpg *.emf);;Todos los ficheros (*)");
    else
        filtro = S("Ficheros gráficos (*.bmp *.jpg *.emf);;Ficheros de texto (*.txt *.log "
                   "*.dat);;Todos los ficheros (*)");
    const QString fichero = UIService().ElegirFicheroAbrir(S("Abrir"), QString(), filtro);
    if (fichero.isEmpty())
        return;
    // The file is opened and read before the dataset enters edit state, so a file that cannot be
    // opened leaves the record untouched.
    QFile f(fichero);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(S("No se puede abrir el fichero ") + fichero);
    const QByteArray datos = f.readAll();
    TDataSet* d = ds ? ds->DataSet() : nullptr;
    if (d && !EnEdicion(d))
        d->Edit();
    if (imagen) {
        // The image reads the file by itself from its path; datos serves the other branches.
        imagen->CargarDeFichero(fichero);
    } else if (memoPlano) {
        if (auto* m = qobject_cast<QPlainTextEdit*>(c))
            m->setPlainText(QString::fromUtf8(datos));
        else
            qobject_cast<QTextEdit*>(c)->setPlainText(QString::fromUtf8(datos));
    } else if (memo) {
        // The memo's own field is used, not the active one. Without a field nothing is written.
        campo = memo->GetField();
        if (campo)
            campo->SetAsString(QString::fromUtf8(datos));
    } else {
        // campo cannot be null here: with no memo and no image, only the blob condition lets the
        // method get this far, and it requires a field. The bytes are stored unchanged, without
        // text decoding.
        campo->SetAsBytes(datos);
    }
    // Saves the content at once together with any other pending change of the row.
    if (d && EnEdicion(d))
        d->Post();
}

void TDMPrincipal::GuardarContenido() {
    QWidget* c = ControlFoco();
    TField* campo = CampoActivo();
    TDataSource* ds = DataSourceActivo();
    const bool memoPlano = EsMemoPlano(c);
    auto* memo = qobject_cast<TQelDBMemo*>(c);
    auto* imagen = qobject_cast<TQelDBImage*>(c);
    const bool blob = campo && campo->IsBlob() && DataSourceUtilizable(ds);
    // The same test as in CargarContenido, so what can be loaded can be saved; anything else falls
    // back to the spreadsheet export.
    if (!memoPlano && !(((memo || imagen) && DataSourceUtilizable(ds)) || blob)) {
        DBExportarExcelExecute(nullptr);
        return;
    }
    Gestionado = true;
    QByteArray datos;
    QString filtro = S("Ficheros de texto (*.txt *.log *.dat);;Todos los ficheros (*)");
    QString extension = S(".txt");
    if (imagen) {
        TField* f = imagen->GetField();
        // Takes the bytes stored in the field and not the picture drawn, so the file keeps the
        // original format. Without a field the file is empty.
        datos = f ? f->AsBytes() : QByteArray();
        extension = ExtensionGrafico(imagen->Clase());
        filtro = FiltroGrafico(imagen->Clase());
    } else if (memoPlano) {
        datos = (qobject_cast<QPlainTextEdit*>(c) ? qobject_cast<QPlainTextEdit*>(c)->toPlainText()
                                                  : qobject_cast<QTextEdit*>(c)->toPlainText())
                    .toUtf8();
    } else if (memo) {
        // The text comes from the control, so changes not yet posted are saved to the file too.
        datos = memo->toPlainText().toUtf8();
    } else {
        datos = campo->AsBytes();
        // A blob in a grid has no control that knows its kind, so the extension and the dialog's
        // filter are chosen from the bytes themselves. cgNinguna means no known picture, and the
        // dialog then offers pictures and text.
        const TClaseGrafico clase = ClaseGraficoDeBytes(datos);
        extension = ExtensionGrafico(clase);
        if (clase != cgNinguna)
            filtro = FiltroGrafico(clase);
        else
            filtro = S("Ficheros gráficos (*.bmp *.jpg *.emf);;Ficheros de texto (*.txt *.log "
                       "*.dat);;Todos los ficheros (*)");
    }
    QString fichero = UIService().ElegirFicheroGuardar(S("Guardar"), QString(), filtro);
    // Giving up the dialog writes nothing, although the action already counts as handled.
    if (fichero.isEmpty())
        return;
    // A name without extension takes the content's.
    if (QFileInfo(fichero).suffix().isEmpty())
        fichero += extension;
    // An existing file is replaced only by a complete new one, never through a link.
    SaveFileAtomic(fichero, datos);
}

void TDMPrincipal::ImportarExecute(QObject*) {
    // ImportarExecute and AbrirExecute share one body: the control in focus decides what is
    // loaded, not the action's name.
    CargarContenido();
}

void TDMPrincipal::AbrirExecute(QObject*) {
    CargarContenido();
}

void TDMPrincipal::ExportarExecute(QObject*) {
    // Exportar, Guardar and GuardarComo do the same: each asks for a file name, as no earlier name
    // is remembered.
    GuardarContenido();
}

void TDMPrincipal::GuardarExecute(QObject*) {
    GuardarContenido();
}

void TDMPrincipal::GuardarComoExecute(QObject*) {
    GuardarContenido();
}

// ---- Grid tools ------------------------------------------------------------------------------

void TDMPrincipal::GridBuscarExecute(QObject*) {
    // The grid tools act on the grid in focus; over any other control they do nothing and leave
    // the key unhandled.
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco())) {
        grid->MostrarBuscar();
        Gestionado = true;
    }
}

void TDMPrincipal::GridColumnasExecute(QObject*) {
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco())) {
        grid->MostrarColumnas();
        Gestionado = true;
    }
}

void TDMPrincipal::GridFiltrarRapidoExecute(QObject*) {
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco())) {
        grid->FiltrarRapido();
        Gestionado = true;
    }
}

void TDMPrincipal::GridGuardarConfigExecute(QObject*) {
    // The configuration is stored for the grid under this connection's application code;
    // GridLimpiarConfigExecute passes the same code, so it clears what was saved here.
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco()))
        GuardarConfigRejilla(grid, CodAplicacion());
}

void TDMPrincipal::GridLimpiarConfigExecute(QObject*) {
    if (auto* grid = qobject_cast<TQelDBGrid*>(ControlFoco()))
        LimpiarConfigRejilla(grid, CodAplicacion());
}
