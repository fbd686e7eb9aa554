/*
 * Builds the common frame of a child window (menus, tool bar, nested panels, status bar) and
 * handles its menu commands, status texts, closing and stored sizes. The constructor creates all
 * the widgets, so a derived form can already look items up by name in its own constructor;
 * FormCreate then settles which menus show and starts the refresh timer, and AfterConstruction
 * adds the menu items that the dictionaries of the open datasets define. Most menu items only
 * carry an action name, which the main data module runs when the item is triggered. Tool bar
 * buttons are the same QAction objects as the menu items. Closing first settles the records being
 * edited and removes the refresh rows only when the form is really going to be freed.
 */
#include "framework_ui/forms/formchild.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbregistry.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/modules/dmintf.h"
#include "framework_ui/modules/dmprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/uiservice.h"
#include "platform/xml/xmldoc.h"
#include "startup/initapp.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The key of a form's settings in the database registry: "<App>\Formularios\<form>".
QString ClaveFormulario(const QObject* dmPrincipal, const QString& nombreForm) {
    // Without a TDMPrincipal the application part stays empty and the key starts directly with
    // "\Formularios\".
    QString app;
    if (auto* dmp = qobject_cast<const TDMPrincipal*>(dmPrincipal))
        app = dmp->CodAplicacion();
    return app + QStringLiteral("\\Formularios\\") + StripNumSuffixEx(nombreForm, u"_");
}

// Marks the items of the child menu to which a form bound a handler (AsignarHandler).
constexpr const char* kConHandler = "qelConHandler";

// The alignment is set through the "Align" property; the place in the window comes from the layout
// that CrearComponentes adds the panel to.
TPanel* NuevoPanel(QWidget* parent, const char* name, TAlign align) {
    auto* p = new TPanel(parent);
    p->setObjectName(QLatin1String(name));
    p->setProperty("Align", int(align));
    return p;
}

// Trims blanks and control characters at both ends.
QString Recortar(const QString& s) {
    // b and e bound a half-open range, and the second loop never goes below b, so a text made only
    // of blanks gives an empty result. For "\r\nTOTAL: 5" (10 characters) b stops at 2 and e stays
    // at 10, which leaves the 8 characters "TOTAL: 5".
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) <= QLatin1Char(' '))
        ++b;
    while (e > b && s.at(e - 1) <= QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

} // namespace

// ---- TMenuAdicional ---------------------------------------------------------------------------

TMenuAdicional::TMenuAdicional(QAction* item, THandler handler, const QString& comando,
                               TDataSet* dataSet)
    : item_(item), handler_(std::move(handler)), comando_(comando), dataSet_(dataSet) {
    // The test reads handler_ and not the parameter, because the parameter has already been moved
    // from in the initialiser list.
    if (!item || !handler_ || comando.isEmpty() || !dataSet)
        throw Exception(QString::fromUtf8(
            "TMenuAdicional.Create error interno: uno de los parámetros es vacío o nulo."));
}

// The cast gives null for a null pointer as well as for an object of another type, so callers must
// test the result, as Ejecutar does.
TDataSet* TMenuAdicional::DataSet() const {
    return qobject_cast<TDataSet*>(dataSet_.data());
}

// An empty result means there is nothing to show: MenuAdicionalClick opens no message for it.
QString TMenuAdicional::Ejecutar() {
    TDataSet* ds = DataSet();
    if (!ds || !handler_)
        return QString();
    return handler_(ds, comando_);
}

// ---- TFormChild -------------------------------------------------------------------------------

TFormChild::TFormChild(QObject* owner) : TFormBase(owner) {
    SetEsMDIChild(true);
    CrearComponentes();
}

TFormChild::~TFormChild() {
    // Raised in the destructor body, so it is already set when the base class deletes the child
    // widgets.
    destruyendo_ = true;
}

// Creates a menu item owned by the form. Its object name is the key by which Item finds it later,
// for the tool bar and for AsignarHandler, so it must be unique within the form. With a null
// `accion` the item does nothing until somebody connects it.
QAction* TFormChild::NuevaAccion(QMenu* menu, const char* name, const QString& caption,
                                 const QString& shortcut, const char* accion) {
    auto* a = new QAction(caption, this);
    a->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty()) {
        a->setShortcut(QKeySequence(shortcut));
        // The form's key handling runs shortcuts; Qt only shows them.
        a->setShortcutContext(Qt::WidgetShortcut);
    }
    // The name is copied into the lambda and the data module is looked up at each trigger, not
    // when the menu is built. If there is no module with that interface, the click has no effect.
    if (accion) {
        const QString nombre = QLatin1String(accion);
        connect(a, &QAction::triggered, this, [this, nombre] {
            if (auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(DMPrincipal()))
                dmp->EjecutarAccion(nombre);
        });
    }
    menu->addAction(a);
    return a;
}

// The order matters: the menus come first because the tool bar fetches its actions from them by
// name, and the panels are added from top to bottom as they appear in the window.
void TFormChild::CrearComponentes() {
    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    childMenu_ = new QMenuBar(this);
    childMenu_->setObjectName(QStringLiteral("ChildMenu"));
    raiz->setMenuBar(childMenu_);

    // Both the menu and its action get the name, so findChild<QMenu*> finds the one and Item the
    // other. The group index is likewise set on both.
    auto menu = [this](const char* name, const QString& caption, int grupo) {
        auto* m = new QMenu(caption, this);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        m->menuAction()->setProperty("GroupIndex", grupo);
        m->setProperty("GroupIndex", grupo);
        childMenu_->addMenu(m);
        return m;
    };
    // addSeparator makes the menu the parent; moving the separator to the form gives it the same
    // owner as the other items.
    auto sep = [this](QMenu* m, const char* name) {
        QAction* s = m->addSeparator();
        s->setParent(this);
        s->setObjectName(QLatin1String(name));
        return s;
    };
    QMenu* archivo = menu("Archivo1", QStringLiteral("&Archivo"), 0);
    NuevaAccion(archivo, "Nuevo1", QStringLiteral("Insertar"), QStringLiteral("F3"), "DBInsertar");
    // Shown only while a category tree has the focus: no other control takes a child.
    NuevaAccion(archivo, "Nuevohijo1", QStringLiteral("Insertar hijo"), QStringLiteral("Shift+F3"),
                "DBInsertarHijo")
        ->setVisible(false);
    NuevaAccion(archivo, "Lista1", QStringLiteral("Lista"), QStringLiteral("F5"), "DBLista");
    NuevaAccion(archivo, "Borrar2", QStringLiteral("Borrar"), QStringLiteral("F4"), "DBBorrar");
    sep(archivo, "N7");
    // These file items are created hidden, yet they stay reachable through Item, so a form can
    // show the ones it needs.
    NuevaAccion(archivo, "Abrir1", QStringLiteral("Abrir"), {}, "Abrir")->setVisible(false);
    NuevaAccion(archivo, "Guardar1", QStringLiteral("Guardar"), {}, "Guardar")->setVisible(false);
    NuevaAccion(archivo, "Guardarcomo1", QStringLiteral("Guardar como"), {}, "GuardarComo")
        ->setVisible(false);
    NuevaAccion(archivo, "Exportar1", QStringLiteral("Exportar"), {}, "Exportar");
    NuevaAccion(archivo, "Importar1", QStringLiteral("Importar"), {}, "Importar");
    sep(archivo, "Archivo1N2")->setVisible(false);
    // Built by hand because it hangs from the Archivo menu and not from the menu bar, which is
    // where the lambda puts its menus. Hiding the action that addMenu returns hides the whole
    // submenu.
    auto* opciones = new QMenu(QStringLiteral("&Opciones"), this);
    opciones->setObjectName(QStringLiteral("Opciones1"));
    opciones->menuAction()->setObjectName(QStringLiteral("Opciones1"));
    archivo->addMenu(opciones)->setVisible(false);
    // No action name is given: the click goes to this form's own method, which relies on the item
    // being checkable.
    QAction* arbol = NuevaAccion(opciones, "Arboldecategorias1",
                                 QString::fromUtf8("Árbol de categorías"), {}, nullptr);
    arbol->setCheckable(true);
    connect(arbol, &QAction::triggered, this, [this] { Arboldecategorias1Click(); });
    sep(archivo, "N8");
    NuevaAccion(archivo, "Preliminar1", QStringLiteral("&Preliminar"), {}, "Preliminar");
    NuevaAccion(archivo, "Imprimir1", QStringLiteral("&Imprimir"), {}, "Imprimir");
    sep(archivo, "N10");
    QAction* cerrar = NuevaAccion(archivo, "Cerrar1", QStringLiteral("Cerrar"), {}, nullptr);
    connect(cerrar, &QAction::triggered, this, [this] { Cerrar1Click(); });

    QMenu* editar = menu("Editar1", QStringLiteral("&Editar"), 1);
    NuevaAccion(editar, "Copiar1", QStringLiteral("Copiar"), QStringLiteral("Ctrl+C"), "Copiar");
    NuevaAccion(editar, "Cortar1", QStringLiteral("Cortar"), QStringLiteral("Ctrl+X"), "Cortar");
    NuevaAccion(editar, "Pegar1", QStringLiteral("Pegar"), QStringLiteral("Ctrl+V"), "Pegar");
    sep(editar, "NMov");
    NuevaAccion(editar, "Primero1", QStringLiteral("Primero"), QStringLiteral("Shift+PgUp"),
                "DBPrimero");
    NuevaAccion(editar, "Anterior1", QStringLiteral("Anterior"), QStringLiteral("PgUp"),
                "DBAnterior");
    NuevaAccion(editar, "Siguiente1", QStringLiteral("Siguiente"), QStringLiteral("PgDown"),
                "DBSiguiente");
    NuevaAccion(editar, "Ultimo1", QString::fromUtf8("Último"), QStringLiteral("Shift+PgDown"),
                "DBUltimo");
    sep(editar, "N1");
    NuevaAccion(editar, "RelacionCampo", QStringLiteral("Ojear"), QStringLiteral("F6"), "DBOjear");
    NuevaAccion(editar, "Ficha1", QStringLiteral("Ficha"), QStringLiteral("Shift+F6"), "DBFicha");
    sep(editar, "N3");
    NuevaAccion(editar, "Buscar1", QStringLiteral("Buscar"), {}, "GridBuscar")
        ->setToolTip(QStringLiteral("Buscar en rejilla"));
    NuevaAccion(editar, "Filtrar1", QStringLiteral("Filtrar"), QStringLiteral("F7"), "DBFiltrar");
    NuevaAccion(editar, "Filtrorapido1", QString::fromUtf8("Filtro rápido"), {},
                "GridFiltrarRapido")
        ->setToolTip(QString::fromUtf8("Filtro rápido para rejilla"));
    NuevaAccion(editar, "Mostrartodo1", QStringLiteral("Mostrar todo"),
                QStringLiteral("Shift+Ctrl+F7"), "DBMostrarTodo")
        ->setToolTip(QStringLiteral("Restablecer filtros"));
    sep(editar, "N4");
    NuevaAccion(editar, "Ordenarasc1", QStringLiteral("Ordenar asc."), QStringLiteral("Shift+F8"),
                "DBOrdenarASC");
    NuevaAccion(editar, "Ordenardesc1", QStringLiteral("Ordenar desc."),
                QStringLiteral("Shift+Ctrl+F8"), "DBOrdenarDESC");
    NuevaAccion(editar, "Restablecerorden1", QStringLiteral("Restablecer orden"), {},
                "DBOrdenarCLEAR");
    NuevaAccion(editar, "Columnas1", QStringLiteral("Columnas"), {}, "GridColumnas")
        ->setToolTip(QStringLiteral("Mover u ocultar columnas"));
    NuevaAccion(editar, "GuardarConfiguracion1", QStringLiteral("Guardar configuracion"), {},
                "GridGuardarConfig");
    NuevaAccion(editar, "Limpiarconfiguracion1", QString::fromUtf8("Limpiar configuración"), {},
                "GridLimpiarConfig");
    sep(editar, "N5");
    NuevaAccion(editar, "Copiaranterior1", QStringLiteral("Copiar anterior"), QStringLiteral("F8"),
                "DBCopiarAnterior");
    NuevaAccion(editar, "Zoom1", QStringLiteral("Info. registro"), QStringLiteral("Ctrl+F8"),
                "DBInfoRegistro")
        ->setToolTip(QString::fromUtf8("Información del registro"));
    NuevaAccion(editar, "Totales1", QStringLiteral("Totales"), {}, "DBTotales");

    QMenu* registro = menu("Registro1", QStringLiteral("&Registro"), 1);
    // These two have no action name, so they do nothing until a form binds them with
    // AsignarHandler. FormCreate hides the ones left unbound.
    NuevaAccion(registro, "Calcular1", QStringLiteral("Calcular"), QStringLiteral("F10"), nullptr);
    NuevaAccion(registro, "Confirmar1", QStringLiteral("Confirmar"), QStringLiteral("F11"),
                nullptr);

    toolBar_ = new QToolBar(QStringLiteral("ToolBarChild"), this);
    toolBar_->setObjectName(QStringLiteral("ToolBarChild"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    raiz->addWidget(toolBar_);
    // A null entry stands for a separator. Each name must belong to an item created above, since
    // the result of Item goes to addAction without a test. Sharing the QAction means that hiding
    // or disabling a menu item also changes its button.
    const char* const botones[] = {"Nuevo1",      "Borrar2",      nullptr,        "RelacionCampo",
                                   "Ficha1",      "Filtrar1",     "Mostrartodo1", nullptr,
                                   "Ordenarasc1", "Ordenardesc1", "Preliminar1",  "Imprimir1",
                                   nullptr,       "Lista1",       nullptr,        "Primero1",
                                   "Anterior1",   "Ultimo1",      "Siguiente1"};
    for (const char* b : botones) {
        if (b)
            toolBar_->addAction(Item(QLatin1String(b)));
        else
            toolBar_->addSeparator();
    }

    panelBase_ = NuevoPanel(this, "PanelBase", alClient);
    raiz->addWidget(panelBase_, 1);
    auto* base = new QVBoxLayout(panelBase_);
    base->setContentsMargins(0, 0, 0, 0);
    base->setSpacing(0);
    panelTop_ = NuevoPanel(panelBase_, "PanelTop", alTop);
    base->addWidget(panelTop_);
    // The middle row takes the spare height (stretch 1) and the centre panel the spare width, so
    // the panels around them keep the size their contents ask for.
    auto* medio = new QHBoxLayout;
    medio->setSpacing(0);
    base->addLayout(medio, 1);
    panelLeft_ = NuevoPanel(panelBase_, "PanelLeft", alLeft);
    panelCenter_ = NuevoPanel(panelBase_, "PanelCenter", alClient);
    panelCenter_->setFrameShape(QFrame::StyledPanel);
    panelRight_ = NuevoPanel(panelBase_, "PanelRight", alRight);
    medio->addWidget(panelLeft_);
    medio->addWidget(panelCenter_, 1);
    medio->addWidget(panelRight_);
    // The border panels start hidden and take no room until something is placed in them and they
    // are shown. The centre panel is left out of the loop and stays visible.
    for (TPanel* p : {panelTop_, panelLeft_, panelRight_}) {
        p->setLayout(new QVBoxLayout);
        p->layout()->setContentsMargins(0, 0, 0, 0);
        p->hide();
    }
    // The button row starts hidden as well; a form that wants Aceptar and Cancelar on screen has
    // to show this panel.
    panelBottom_ = NuevoPanel(panelBase_, "PanelBottom", alBottom);
    panelBottom_->hide();
    base->addWidget(panelBottom_);
    auto* abajo = new QHBoxLayout(panelBottom_);
    auto* bl = NuevoPanel(panelBottom_, "PanelBottomLeft", alLeft);
    auto* bc = NuevoPanel(panelBottom_, "PanelBottomCenter", alClient);
    auto* br = NuevoPanel(panelBottom_, "PanelBottomRight", alRight);
    abajo->addWidget(bl);
    abajo->addWidget(bc, 1);
    abajo->addWidget(br);
    auto* botonera = new QHBoxLayout(br);
    btnAceptar_ = new QPushButton(QStringLiteral("Acep&tar"), br);
    btnAceptar_->setObjectName(QStringLiteral("BtnAceptar"));
    btnCancelar_ = new QPushButton(QStringLiteral("Cance&lar"), br);
    btnCancelar_->setObjectName(QStringLiteral("BtnCancelar"));
    botonera->addWidget(btnAceptar_);
    botonera->addWidget(btnCancelar_);
    // The lambdas call the virtual methods, so the versions of a derived form run.
    connect(btnAceptar_, &QPushButton::clicked, this, [this] { Aceptar(); });
    connect(btnCancelar_, &QPushButton::clicked, this, [this] { Cancelar(); });

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar"));
    statusBar_->setSizeGripEnabled(false);
    // Minimum widths in pixels. Only the first panel stretches. PonerTitulo writes the focused
    // field in panel 0 and the test mode mark in panel 1; PonerTextoEstado writes in panel 2.
    const int anchos[3] = {400, 100, 50};
    for (int i = 0; i < 3; ++i) {
        paneles_[i] = new QLabel(statusBar_);
        paneles_[i]->setMinimumWidth(anchos[i]);
        statusBar_->addWidget(paneles_[i], i == 0 ? 1 : 0);
    }
    raiz->addWidget(statusBar_);

    // Only prepared here: the 5-second timer starts in FormCreate, when the form has been set up.
    timRefresco_ = new QTimer(this);
    timRefresco_->setObjectName(QStringLiteral("TimRefresco"));
    timRefresco_->setInterval(5000);
    connect(timRefresco_, &QTimer::timeout, this, [this] { TimRefrescoTimer(); });
}

// Marks the item and adds the handler to whatever the item already runs: nothing is disconnected,
// so binding twice runs both handlers. For items of the Registro menu it must be called before
// TFormChild::FormCreate, which hides the items that lack the mark. An unknown name gives null and
// the handler is dropped.
QAction* TFormChild::AsignarHandler(const QString& item, std::function<void()> handler) {
    QAction* a = Item(item);
    if (!a)
        return nullptr;
    a->setProperty(kConHandler, true);
    connect(a, &QAction::triggered, this, [h = std::move(handler)] { h(); });
    return a;
}

QLabel* TFormChild::PanelEstado(int index) const {
    return index >= 0 && index < 3 ? paneles_[index] : nullptr;
}

// Searches the whole tree of children, so items of submenus are found too. With repeated names the
// first one found wins, and null means there is none.
QAction* TFormChild::Item(const QString& name) const {
    for (QAction* a : findChildren<QAction*>(name))
        return a;
    return nullptr;
}

// A derived form that overrides this must bind its Registro handlers before calling it, as the
// visibility of that menu is decided here once.
void TFormChild::FormCreate() {
    construyendoPanelFiltro_ = false;
    menusAdicionales_.clear();
    TFormBase::FormCreate();
    // The main window's items of group 4 appear in every child's menu.
    if (QWidget* principal = FormPrincipal(); principal && principal != this)
        if (auto* mm = principal->findChild<QMenuBar*>())
            FusionarMenu(childMenu_, mm, 4);
    // A "Registro" menu shows only the commands a form binds.
    if (auto* registro = findChild<QMenu*>(QStringLiteral("Registro1"))) {
        bool alguno = false;
        // Separators and items that are already hidden do not count. With only Calcular1 bound,
        // Confirmar1 is hidden and the menu stays; with neither bound, the menu title disappears
        // as well.
        for (QAction* a : registro->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            const bool conHandler = a->property(kConHandler).toBool();
            if (!conHandler)
                a->setVisible(false);
            else
                alguno = true;
        }
        registro->menuAction()->setVisible(alguno);
    }
    // Only the bar is hidden. Its actions still exist, so the tool bar and lookups by name keep
    // working.
    if (EsMDIChild())
        childMenu_->hide();
    timRefresco_->start();
}

// The dictionary menus come last because they are read from datasets that must already be open.
void TFormChild::AfterConstruction() {
    TFormBase::AfterConstruction();
    MenusDelDiccionario();
}

// Adds the menu items defined in the dictionary of each active dataset of the form. A dataset that
// is closed at this moment is passed over and gets no items from this call.
void TFormChild::MenusDelDiccionario() {
    for (QObject* c : qel::detail::ComponentesPropios(this)) {
        auto* ds = qobject_cast<TIBCustomDataSet*>(c);
        if (!ds || !ds->Active())
            continue;
        TDicInterno* dic = ds->DicInterno();
        if (!dic || !dic->MenusAdicionales())
            continue;
        const QStringList lineas = dic->MenusAdicionales()->ToQStringList();
        for (const QString& linea : lineas) {
            // Only the first "=" separates the menu path from the command, so the command may
            // contain others: "Datos\Recalcular=UPDATE T SET A=1" gives the path
            // "Datos\Recalcular" and the command "UPDATE T SET A=1".
            const qsizetype eq = linea.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString ruta = linea.left(eq).trimmed();
            const QString comando = linea.mid(eq + 1).trimmed();
            // Incomplete lines are skipped here; an empty command would otherwise make the
            // TMenuAdicional constructor throw and cut off the remaining menus.
            if (ruta.isEmpty() || comando.isEmpty())
                continue;
            QAction* item = FindCreateMenu(childMenu_, ruta, QLatin1Char('\\'));
            auto menu = std::make_unique<TMenuAdicional>(
                item,
                [this](TDataSet* d, const QString& cmd) { return DoMenusAdicionales(d, cmd); },
                comando, ds);
            connect(
                item, &QAction::triggered, this, [this, item] { MenuAdicionalClick(item); },
                Qt::UniqueConnection);
            menusAdicionales_.push_back(std::move(menu));
        }
    }
}

// Finds the entry by the QAction that was triggered, asks, runs the command and shows its result.
// Refusing the question ends the method without running anything.
void TFormChild::MenuAdicionalClick(QAction* sender) {
    for (const auto& m : menusAdicionales_) {
        if (m->Item() != sender)
            continue;
        QString caption = sender->text();
        // The mnemonic mark must not reach the question: "&Recalcular" is asked as "¿Ejecutar
        // Recalcular?".
        caption.remove(QLatin1Char('&'));
        if (!Preguntar(QString::fromUtf8("¿Ejecutar ") + caption + QStringLiteral("?")))
            return;
        const QString r = m->Ejecutar();
        if (!r.isEmpty())
            MostrarMensaje(r);
        return;
    }
}

// Runs the command with the current record as its source of parameters and turns the result into a
// text for the user. A command without output returns "Listo", because an empty text would leave
// the user without any sign that it ran.
QString TFormChild::DoMenusAdicionales(TDataSet* dataSet, const QString& comando) {
    auto* ds = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ds) {
        Trace(tlTrace, QStringLiteral("TMDIChild.DoMenusAdicionales(") + comando +
                           QStringLiteral("): aDataSet no es un TIBCustomDataSet - salir."));
        return QString();
    }
    TIBSQL sql;
    // Using the dataset's own transaction lets the command see changes that are not committed yet.
    // Nothing is committed here, so what the command changes follows the fate of that transaction.
    sql.SetDatabase(ds->Database());
    sql.SetTransaction(ds->Transaction());
    sql.SQL().SetText(comando);
    sql.Prepare();
    TIBXSQLDA& params = sql.Params();
    // Parameters are matched to fields by name, so :ID receives the ID of the current row. A name
    // without a field is set to null explicitly instead of stopping the command.
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& p = params[i];
        if (TField* f = ds->FindField(p.Name()))
            p.SetAsVariant(f->Value());
        else
            p.SetAsVariant(Variant::Null());
    }
    if (ds->Transaction() && !ds->Transaction()->Active())
        ds->Transaction()->StartTransaction();
    sql.ExecQuery();
    QString r;
    // There is no loop over rows: the columns are read once, and null ones are left out. With
    // TOTAL = 5 and a null NOTA the text is "\r\nTOTAL: 5", and Recortar then removes the leading
    // line break while keeping those between columns.
    for (int i = 0; i < sql.FieldCount(); ++i) {
        TIBXSQLVAR& v = sql.Fields(i);
        if (v.IsNull())
            continue;
        r += QStringLiteral("\r\n") + v.AliasName() + QStringLiteral(": ") + v.AsString();
    }
    sql.Close();
    r = Recortar(r);
    return r.isEmpty() ? QStringLiteral("Listo") : r;
}

// An unchanged text returns early to avoid a needless repaint.
void TFormChild::PonerTextoEstado(const QString& texto) {
    if (paneles_[2]->text() == texto)
        return;
    paneles_[2]->setText(texto);
    // repaint draws at once, so the text is visible even while a long operation keeps the event
    // loop from running.
    paneles_[2]->repaint();
}

// Once the base class has handled the opening, each grid of this form that is bound to the dataset
// goes to CrearArbolCategorias.
void TFormChild::DoAbrirDataset(TDataSet* dataSet) {
    TFormBase::DoAbrirDataset(dataSet);
    // The grids are collected first and processed afterwards, so CrearArbolCategorias can add
    // components without disturbing the walk over them. The grid is recognised by class name and
    // its source read as a property, so its type is not needed here.
    QList<QWidget*> rejillas;
    for (QObject* c : qel::detail::ComponentesPropios(this)) {
        if (!InheritsFromClass(c, QStringLiteral("TQelDBGrid")))
            continue;
        auto* src = qvariant_cast<TDataSource*>(c->property("DataSource"));
        if (src && src->DataSet() == dataSet)
            rejillas << qobject_cast<QWidget*>(c);
    }
    for (QWidget* g : rejillas)
        if (g)
            CrearArbolCategorias(g);
}

// Settles the records in edit with one question for all of them. Records that nobody changed are
// cancelled without asking. Answering no cancels the rest; answering yes only leaves them in edit,
// since nothing is posted here.
void TFormChild::PreguntarGuardar() {
    bool tecleado = false;
    for (TDataSet* ds : DataSetsEnEdicion()) {
        // What the focused control holds goes into the record before it is judged.
        ds->UpdateRecord();
        if (ds->Modified())
            tecleado = true;
        else
            ds->Cancel();
    }
    if (tecleado && !Preguntar(QString::fromUtf8("¿Quiere guardar los cambios?")))
        CancelDataSets();
}

// The base class receives `action` by reference and may change it, so it is tested only after that
// call: a form that is not going to be freed keeps its refresh rows.
void TFormChild::DoClose(TCloseAction& action) {
    // Closing never saves nor drops typed data behind the user's back.
    PreguntarGuardar();
    TFormBase::DoClose(action);
    if (action != caFree)
        return;
    // The rows only tell other connections what this form shows; one that cannot be removed
    // never keeps the form open.
    try {
        BorrarRefrescos();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("No se han borrado los refrescos de ") + objectName() +
                           QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Besides the title it refreshes the first two status panels: the focused field with its value,
// and the test mode mark. Without a focused field the first text is empty, which clears what the
// previous control left there.
void TFormChild::PonerTitulo() {
    TFormBase::PonerTitulo();
    QString texto;
    QObject* dmp = DMPrincipal();
    if (TField* f = GetCampoDeControl(GetControlActivo(this))) {
        texto = f->DisplayName() + QStringLiteral(": ");
        // A value that cannot be converted to text leaves just the field name; the status bar must
        // not raise errors while the focus moves.
        try {
            texto += f->IsNull() ? QStringLiteral("<nulo>") : f->AsString();
        } catch (const std::exception&) {
        }
        // The limit counts the field name too. A text of 200 characters ends up with 85: the first
        // 80 plus the five of "[...]".
        if (texto.size() > 80)
            texto = texto.left(80) + QStringLiteral("[...]");
    }
    if (paneles_[0]->text() != texto)
        paneles_[0]->setText(texto);
    // qobject_cast accepts null, so without a main data module the panel is simply left empty.
    const auto* principal = qobject_cast<const TDMPrincipal*>(dmp);
    const QString prueba =
        principal && principal->ModoPrueba() ? QStringLiteral("PRUEBAS") : QString();
    if (paneles_[1]->text() != prueba)
        paneles_[1]->setText(prueba);
}

QString TFormChild::ClaveRegistroForm() const {
    return ClaveFormulario(DMPrincipal(), objectName());
}

// Closing from the menu goes through the virtual Aceptar, so a derived form's own acceptance runs,
// after the pending edits have been settled. cerrando_ is true during both steps and is restored
// even if one of them throws.
void TFormChild::Cerrar1Click() {
    // The form is freed later, from the event loop: the flag can be put back afterwards.
    const QScopedValueRollback<bool> fin(cerrando_, true);
    PreguntarGuardar();
    Aceptar();
}

void TFormChild::Arboldecategorias1Click() {
    QAction* item = Item(QStringLiteral("Arboldecategorias1"));
    if (!item)
        return;
    // A triggered checkable action has already toggled itself; a call from code toggles here.
    if (sender() != item)
        item->setChecked(!item->isChecked());
    // Saved after the toggle, so "S" or "N" is the new state. Only the preference is stored; trees
    // already on screen are not touched here.
    DBRegSetValor(1, ClaveRegistroForm(), QStringLiteral("MostrarArbolCategorias"), IBT(),
                  Variant(item->isChecked() ? QStringLiteral("S") : QStringLiteral("N")));
}

// Reads back the tree widths that XMLPropStorageSavingProperties stored under "<name>.Width", then
// lets the base class restore its own values. Without a storage file name the widths are left
// alone.
void TFormChild::XMLPropStorageRestoreProperties() {
    Trace(tlTrace, QStringLiteral("TFormChild.XMLPropStorageRestoreProperties ") + objectName() +
                       QStringLiteral("/") + objectName() + QStringLiteral(" (L/T/W/H): ") +
                       QString::number(x()) + QStringLiteral("/") + QString::number(y()) +
                       QStringLiteral("/") + QString::number(width()) + QStringLiteral("/") +
                       QString::number(height()));
    if (!PropStorageFileName().isEmpty())
        for (TQelDBTreeView* tv : findChildren<TQelDBTreeView*>()) {
            bool ok = false;
            // A missing or non-numeric value leaves ok false and the tree keeps its width. Zero or
            // a negative number becomes 10 so that the tree does not vanish: "250" gives 250, "0"
            // gives 10.
            const int ancho = LeerValorForm(tv->objectName() + QStringLiteral(".Width")).toInt(&ok);
            if (ok)
                tv->resize(ancho < 1 ? 10 : ancho, tv->height());
        }
    TFormBase::XMLPropStorageRestoreProperties();
}

void TFormChild::XMLPropStorageSavingProperties() {
    TFormBase::XMLPropStorageSavingProperties();
    if (PropStorageFileName().isEmpty())
        return;
    // Hidden trees are skipped, so the width stored earlier survives. Trees without a name are
    // skipped as well, because they would all share the key ".Width". isVisible is also false when
    // a parent is hidden, so the form must still be on screen when this runs.
    for (TQelDBTreeView* tv : findChildren<TQelDBTreeView*>())
        if (tv->isVisible() && !tv->objectName().isEmpty())
            GuardarValorForm(tv->objectName() + QStringLiteral(".Width"),
                             QString::number(tv->width()));
    // Filter panels are picked by the start of their name: a visible "PanelFiltro1" 120 pixels
    // high is stored as "PanelFiltro1.Height" with the value "120".
    for (TPanel* p : findChildren<TPanel*>())
        if (p->isVisible() && p->objectName().startsWith(QLatin1String("PanelFiltro")))
            GuardarValorForm(p->objectName() + QStringLiteral(".Height"),
                             QString::number(p->height()));
}
