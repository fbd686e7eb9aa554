/*
 * Builds the main window, with its menu bar, MDI area and three-panel status bar, and ties it to
 * the current connection. The constructor works without any data module; DespuesDeCrear needs
 * TDMPrincipal and is put off until that object is assigned. Choosing a company calls
 * SetIdxDMActual, which comes back through SetDataModule to move the check mark and decide the
 * visible menus. Most menu items pass through ProcesarMenu, which runs them on the connection of
 * the form they belong to. Requests of the data-aware controls are passed on to the shared actions
 * of TDMPrincipal.
 */
#include "framework_ui/modules/formprincipal.h"

#include "base/qelfileutils.h"
#include "base/qelsystem.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "datasets/qelibfields.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/dialogs/dlgmensajes.h"
#include "framework_ui/dialogs/dlgselventana.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"
#include "platform/ui/uiservice.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Marks the company items in the Archivo menu, so that MarcarEmpresaActual can tell them from the
// fixed items, which carry no such value.
constexpr int kGrupoEmpresas = 9;

// Null both without a main data module and without a start-up object; callers must check.
TQelAppOpt* Opciones(TDMPrincipal* dmp) {
    return dmp && dmp->InitApp() ? dmp->InitApp()->PrgOpt() : nullptr;
}

} // namespace

TFormPrincipal::TFormPrincipal(QObject* owner) : TFormBase(owner) {
    setObjectName(QStringLiteral("FormPrincipal"));
    setWindowTitle(QStringLiteral("QelvoApp"));
    resize(437, 248);
    // Registered before the children are built, so code that asks for the main window during
    // construction already finds this one.
    SetFormPrincipal(this);
    SetMainWindowIntf(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mainMenu_ = new QMenuBar(this);
    mainMenu_->setObjectName(QStringLiteral("MainMenu"));
    // Keeps the bar inside the window also on platforms with a global menu bar, where the layout
    // would otherwise have nothing to show.
    mainMenu_->setNativeMenuBar(false);
    layout->setMenuBar(mainMenu_);
    mdiArea_ = new QMdiArea(this);
    mdiArea_->setObjectName(QStringLiteral("MdiArea"));
    layout->addWidget(mdiArea_, 1);
    // The active child's menus join the main bar by group; a child inside the area shows no bar
    // of its own.
    connect(mdiArea_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        // Qt passes a null sub-window when no child is active any more; the merge then runs
        // without a child bar.
        QMenuBar* hijo = nullptr;
        if (QWidget* w = sub ? sub->widget() : nullptr) {
            // Only a direct child of that name counts, so a menu bar nested deeper in the form is
            // not taken for its menu.
            hijo = w->findChild<QMenuBar*>(QStringLiteral("ChildMenu"), Qt::FindDirectChildrenOnly);
            if (hijo)
                hijo->hide();
        }
        MezclarMenus(mainMenu_, hijo);
    });
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar"));
    const int anchos[3] = {100, 100, 50};
    for (int i = 0; i < 3; ++i) {
        // Panel 0 shows the user, panel 1 the test mode and panel 2 the free text, which takes the
        // remaining width.
        paneles_[i] = new QLabel(statusBar_);
        paneles_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        paneles_[i]->setMinimumWidth(anchos[i]);
        statusBar_->addWidget(paneles_[i], i == 2 ? 1 : 0);
    }
    layout->addWidget(statusBar_);

    timBarraEstado_ = new QTimer(this);
    timBarraEstado_->setObjectName(QStringLiteral("TimBarraEstado"));
    // One shot per start: a refresh that fails has to start the timer again itself, as
    // TimBarraEstadoTimer does.
    timBarraEstado_->setSingleShot(true);
    timBarraEstado_->setInterval(500);
    connect(timBarraEstado_, &QTimer::timeout, this, [this] { TimBarraEstadoTimer(); });
    // Exclusive, so checking one company item unchecks the one before it.
    grupoEmpresas_ = new QActionGroup(this);
    grupoEmpresas_->setExclusive(true);

    CrearMenus();
    OnPonerTitulo = [this](QObject* sender) { FormPonerTitulo(sender); };
}

TFormPrincipal::~TFormPrincipal() {
    // A window registered later in place of this one must stay registered, hence the comparison
    // before clearing.
    if (FormPrincipal() == this)
        SetFormPrincipal(nullptr);
    if (MainWindowIntf() == this)
        SetMainWindowIntf(nullptr);
}

QMenu* TFormPrincipal::AddMenu(const QString& name, const QString& caption, int groupIndex) {
    // Parented to the main bar, because Menu and Item search among its children.
    auto* menu = new QMenu(caption, mainMenu_);
    menu->setObjectName(name);
    // The action carries the same name as its menu: Menu finds the QMenu, while Item with that
    // name finds the entry in the bar.
    menu->menuAction()->setObjectName(name);
    menu->setProperty("GroupIndex", groupIndex);
    menu->menuAction()->setProperty("GroupIndex", groupIndex);
    mainMenu_->addMenu(menu);
    return menu;
}

QAction* TFormPrincipal::AddItem(QMenu* menu, const QString& name, const QString& caption,
                                 bool menuClick) {
    // A caption of "-" makes a separator. It is named like any item, so that code can find it
    // later and show or hide it.
    QAction* a = caption == QLatin1String("-") ? menu->addSeparator() : menu->addAction(caption);
    a->setObjectName(name);
    // Pass menuClick as false for an item that gets its own handler; otherwise a click would run
    // ProcesarMenu as well.
    if (menuClick && caption != QLatin1String("-"))
        connect(a, &QAction::triggered, this, [this, a] { ProcesarMenu(a); });
    return a;
}

void TFormPrincipal::CrearMenus() {
    QMenu* archivo = AddMenu(QStringLiteral("Archivo"), S("&Archivo"), 0);
    AddItem(archivo, QStringLiteral("Opciones"), S("&Opciones"));
    AddItem(archivo, QStringLiteral("ArchivoN1"), S("-"));
    // Hidden until DespuesDeCrear finds more than one connection; it is also the point in front of
    // which the company items are inserted.
    AddItem(archivo, QStringLiteral("ArchivoN2"), S("-"))->setVisible(false);
    QAction* salir = AddItem(archivo, QStringLiteral("Salir"), S("Salir"), false);
    salir->setToolTip(S("Salir"));
    connect(salir, &QAction::triggered, this, [this] { SalirClick(); });
    AddMenu(QStringLiteral("Configuracion"), S("&Configuración"), 3)
        ->menuAction()
        ->setVisible(false);
    AddMenu(QStringLiteral("Formularios"), S("F&ormularios"), 3)->menuAction()->setVisible(false);
    // FormShow shows this menu or hides it according to the user of the connection.
    QMenu* herr = AddMenu(QStringLiteral("Herramientas"), S("&Herramientas"), 3);
    AddItem(herr, QStringLiteral("Consultas"), S("Consultas"));
    AddItem(herr, QStringLiteral("Diccionario"), S("Diccionario"));
    AddItem(herr, QStringLiteral("Disenadorformularios"), S("Diseñador de formularios"));
    QMenu* ayuda = AddMenu(QStringLiteral("Ayuda"), S("A&yuda"), 5);
    connect(AddItem(ayuda, QStringLiteral("AcercaDe"), S("&Acerca de"), false), &QAction::triggered,
            this, [this] { AcercaDeClick(); });
    AddItem(ayuda, QStringLiteral("AyudaN1"), S("-"));
    connect(AddItem(ayuda, QStringLiteral("MIAyudaGuiaUsu"), S("Guía de usuario"), false),
            &QAction::triggered, this, [this] { MIAyudaGuiaUsuClick(); });
    AddItem(ayuda, QStringLiteral("MIAyudaN2"), S("-"));
    QAction* lista =
        AddItem(ayuda, QStringLiteral("Listadeventanas"), S("Lista de ventanas"), false);
    lista->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(lista, &QAction::triggered, this, [this] { ListadeventanasClick(); });
    connect(AddItem(ayuda, QStringLiteral("Mensajes"), S("Mensajes"), false), &QAction::triggered,
            this, [this] { MensajesClick(); });
    AddItem(ayuda, QStringLiteral("Prueba"), S("Prueba"), false)->setVisible(false);
}

// The menus and items are found by name; a visible company item never hides an item.
QMenu* TFormPrincipal::Menu(const QString& name) const {
    return mainMenu_->findChild<QMenu*>(name);
}

QAction* TFormPrincipal::Item(const QString& name) const {
    for (QAction* a : mainMenu_->findChildren<QAction*>())
        if (a->objectName() == name)
            return a;
    // The company items belong to the window and not to the menu that shows them, so the search in
    // the bar misses them and this one finds them.
    return findChild<QAction*>(name);
}

TDMPrincipal* TFormPrincipal::GetDMPrincipal() const {
    return qobject_cast<TDMPrincipal*>(DMPrincipal());
}

TDM* TFormPrincipal::GetDMActivo() const {
    return qobject_cast<TDM*>(DataModule());
}

QString TFormPrincipal::PanelTexto(int panel) const {
    return panel >= 0 && panel < 3 ? paneles_[panel]->text() : QString();
}

TDlgMensajes* TFormPrincipal::BuscarDlgMensajes() const {
    // Compares the exact class, so a form derived from TDlgMensajes is not taken for the log; this
    // also makes the static_cast valid.
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (f->metaObject() == &TDlgMensajes::staticMetaObject)
            return static_cast<TDlgMensajes*>(f);
    return nullptr;
}

QStringList TFormPrincipal::LineasMensajes() const {
    // Asking for the lines does not create the log window; without one the list is empty.
    TDlgMensajes* log = BuscarDlgMensajes();
    return log ? log->Lineas() : QStringList();
}

void TFormPrincipal::SetMenuBD(TQelFormMenu* menu) {
    menuBD_ = menu;
    SetFormMenu(menu);
}

// ---- Creation and data modules -------------------------------------------------------------

void TFormPrincipal::DespuesDeCrear() {
    TDMPrincipal* dmp = GetDMPrincipal();
    // The window can be created before the main data module. The flag makes DoDMPrincipalAsignado
    // repeat this call once the module is there.
    despuesDeCrearPendiente_ = !dmp;
    if (!dmp)
        return;
    TFormBase::DespuesDeCrear();
    // The window works on a connection from the start: the first one until the user picks
    // another.
    if (dmp->IdxDMActual() < 0 && dmp->Count() > 0)
        dmp->SetIdxDMActual(0);
    QMenu* archivo = Menu(QStringLiteral("Archivo"));
    QAction* n2 = Item(QStringLiteral("ArchivoN2"));
    // With a single connection there is nothing to choose, so neither the separator nor the items
    // appear.
    if (dmp->Count() > 1 && archivo && n2) {
        n2->setVisible(true);
        QAction* antes = n2;
        for (int i = 0; i < dmp->Count(); ++i) {
            auto* item = new QAction(
                dmp->DMAt(i) ? dmp->DMAt(i)->EmpresaNombreCorto() : dmp->NombreCorto(i), this);
            item->setObjectName(QStringLiteral("EMPRESA_%1").arg(i));
            // The position in the connection list, which EmpresaClick hands back to
            // SetIdxDMActual.
            item->setProperty("Tag", i);
            item->setProperty("GroupIndex", kGrupoEmpresas);
            item->setCheckable(true);
            item->setActionGroup(grupoEmpresas_);
            item->setChecked(i == dmp->IdxDMActual());
            connect(item, &QAction::triggered, this, [this, item] { EmpresaClick(item); });
            // Each new item goes in front of the one added before it: the last company first.
            archivo->insertAction(antes, item);
            // With companies 0, 1 and 2 the menu reads 2, 1, 0 and then the separator ArchivoN2.
            antes = item;
        }
    }
    // The first status text is read at once, so that the window is complete when it first
    // paints and the start leaves no timer behind; the delayed refresh stays for a read that
    // cannot be made yet, and a text still pending gives way as it would to a newer one.
    timBarraEstado_->stop();
    textoBarraPendiente_.clear();
    if (!RefrescarBarraEstado(QString()))
        RefrescarBarraEstadoRetrasado(QString());
}

void TFormPrincipal::DoDMPrincipalAsignado() {
    // DespuesDeCrear clears the flag when it finds the module, so a further assignment does not
    // add the company items again.
    if (despuesDeCrearPendiente_ && GetDMPrincipal())
        DespuesDeCrear();
}

void TFormPrincipal::SetDataModule(QObject* dm) {
    if (dm)
        TFormBase::SetDataModule(dm);
    else
        TQelFormBase::SetDataModule(nullptr);
    // The mark follows IdxDMActual and not the module passed in, so the temporary change made by
    // ProcesarMenu leaves it where it was.
    MarcarEmpresaActual();
    // The window is shown before the event loop hands it its connection: what depends on the
    // connection's user is decided again now.
    FormShow();
}

void TFormPrincipal::MarcarEmpresaActual() {
    TDMPrincipal* dmp = GetDMPrincipal();
    QMenu* archivo = Menu(QStringLiteral("Archivo"));
    if (!dmp || !archivo)
        return;
    for (QAction* a : archivo->actions()) {
        if (a->property("GroupIndex").toInt() == kGrupoEmpresas &&
            a->property("Tag").toInt() == dmp->IdxDMActual()) {
            // Changing the check by code does not emit triggered, so this does not run
            // EmpresaClick and start another change of connection.
            a->setChecked(true);
            break;
        }
    }
}

void TFormPrincipal::EmpresaClick(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item)
        return;
    // Choosing the current company again must leave it checked. SetIdxDMActual then returns at
    // once because the index is the same.
    item->setChecked(true);
    // The window gets its new module in return: SetIdxDMActual calls SetDataModule on the
    // registered main window.
    if (TDMPrincipal* dmp = GetDMPrincipal())
        dmp->SetIdxDMActual(item->property("Tag").toInt());
}

// ---- Title and status bar ------------------------------------------------------------------

void TFormPrincipal::FormPonerTitulo(QObject*) {
    TDMPrincipal* dmp = GetDMPrincipal();
    if (!dmp)
        return;
    // An application named Ventas with the company Norte gives "Ventas - Norte"; without a module
    // or a short name it is just Ventas.
    QString titulo = dmp->InitApp() ? dmp->InitApp()->NombreApp() : QString();
    if (TDM* dm = GetDMActivo(); dm && !dm->EmpresaNombreCorto().isEmpty())
        titulo += S(" - ") + dm->EmpresaNombreCorto();
    // The title is asked for again at idle time, so each text is written only when it differs,
    // which avoids needless work on every pass.
    if (windowTitle() != titulo)
        setWindowTitle(titulo);
    TQelAppOpt* opt = Opciones(dmp);
    QString usuario = opt ? opt->BaseDeDatos()->Usuario() : QString();
    // A configuration without a user (the first start on the embedded demo database) shows the
    // user the connection works as.
    if (TDM* dm = GetDMActivo(); usuario.isEmpty() && dm)
        usuario = dm->UsuarioConexion();
    if (paneles_[0]->text() != usuario)
        paneles_[0]->setText(usuario);
    const QString prueba = dmp->ModoPrueba() ? S("PRUEBAS") : QString();
    if (paneles_[1]->text() != prueba)
        paneles_[1]->setText(prueba);
}

void TFormPrincipal::RefrescarBarraEstadoRetrasado(const QString& texto) {
    // A newer text replaces the pending one and the wait starts over: three calls within 500 ms
    // end in one refresh with the last text.
    textoBarraPendiente_ = texto;
    timBarraEstado_->stop();
    timBarraEstado_->start();
}

void TFormPrincipal::TimBarraEstadoTimer() {
    timBarraEstado_->stop();
    // On failure the text is kept and tried again after another 500 ms, for as long as the refresh
    // answers false.
    if (RefrescarBarraEstado(textoBarraPendiente_))
        textoBarraPendiente_.clear();
    else
        timBarraEstado_->start();
}

bool TFormPrincipal::RefrescarBarraEstado(const QString& texto) {
    // This version reads nothing that could be unavailable, so it always answers true and no retry
    // is started.
    paneles_[2]->setText(texto);
    return true;
}

// ---- Menus ---------------------------------------------------------------------------------

void TFormPrincipal::showEvent(QShowEvent* e) {
    TFormBase::showEvent(e);
    FormShow();
}

void TFormPrincipal::FormShow() {
    // The user the connection actually works as, not the name the configuration proposes.
    TDM* dm = GetDMActivo();
    // Without a module the menu is hidden, as it is for a user who is no administrator.
    // SetDataModule calls this again, so the decision follows a change of connection.
    if (QMenu* herr = Menu(QStringLiteral("Herramientas")))
        herr->menuAction()->setVisible(dm && dm->EsAdministrador());
}

void TFormPrincipal::closeEvent(QCloseEvent* e) {
    TFormBase::closeEvent(e);
}

void TFormPrincipal::MenuClick() {
    // Qt's sender() is null outside a slot run by a signal; ProcesarMenu then does nothing.
    ProcesarMenu(sender());
}

void TFormPrincipal::ProcesarMenu(QObject* sender) {
    if (!sender)
        return;
    // Climbs from the sender through its parents to the nearest framework form, which tells whose
    // connection the action should use.
    TQelFormBase* form = nullptr;
    for (QObject* o = sender; o && !form; o = o->parent())
        form = qobject_cast<TQelFormBase*>(o);
    // A QPointer, because the action may destroy the module; null is restored in that case.
    QPointer<QObject> recordado = DataModule();
    // A menu or button of a form on another connection lends its module to the main window while
    // the action runs, so a form opened by it starts on that connection.
    if (form && form != this && form->DataModule() && form->DataModule() != DataModule())
        SetDataModule(form->DataModule());
    struct Restaurar {
        TFormPrincipal* self;
        QPointer<QObject>& dm;
        // Runs also when the action raises. An exception must not leave a destructor, as that
        // would end the program, so a failure to restore is dropped. Company items are connected
        // straight to EmpresaClick, and their change is therefore not undone here.
        ~Restaurar() {
            if (self->DataModule() != dm.data()) {
                try {
                    self->SetDataModule(dm.data());
                } catch (...) {
                }
            }
        }
    } restaurar{this, recordado};
    EjecutarMenu(sender);
}

bool TFormPrincipal::EsMenuItem(QObject* sender, QObject* item) {
    if (!sender || !item)
        return false;
    // Compares without regard to case and accepts three prefixes: btnConsultas, pmConsultas and
    // lblConsultas all stand for the item Consultas.
    const QString s = sender->objectName().toUpper();
    const QString i = item->objectName().toUpper();
    return s == i || s == QLatin1String("BTN") + i || s == QLatin1String("PM") + i ||
           s == QLatin1String("LBL") + i;
}

bool TFormPrincipal::EjecutarMenu(QObject* sender) {
    // Opciones has no action at this level and is answered as not handled.
    if (EsMenuItem(sender, Item(QStringLiteral("Opciones"))))
        return false;
    const char* clase = nullptr;
    if (EsMenuItem(sender, Item(QStringLiteral("Diccionario"))))
        clase = "TFormDicInterno";
    else if (EsMenuItem(sender, Item(QStringLiteral("Consultas"))))
        clase = "TFormConsultaSQL";
    else if (EsMenuItem(sender, Item(QStringLiteral("Disenadorformularios"))))
        clase = "TFormDesigner";
    // Names without a form class open nothing here; false tells the caller that the item was not
    // handled.
    if (!clase)
        return false;
    return AbrirFormulario(this, FormClass(QString::fromLatin1(clase)), 0, QString()) != nullptr;
}

void TFormPrincipal::SalirClick() {
    // Goes through closeEvent like the window's own close button, so TFormBase has its say in both
    // cases.
    close();
}

void TFormPrincipal::AcercaDeClick() {
    QString tipo = S("desconocido"), version = S("desconocido"), extra, castrel;
    TDM* dm = GetDMActivo();
    // The database can be asked only over an open connection; otherwise type and version keep the
    // text "desconocido".
    if (dm && dm->IBDBProd() && dm->IBDBProd()->IsConnected()) {
        TQelDB* db = dm->IBDBProd();
        const int t = int(db->DBType());
        // Any other type number leaves "desconocido", to which the database name is still added.
        if (t == 1)
            tipo = S("Interbase");
        else if (t == 2)
            tipo = S("Firebird");
        tipo += S(" (") + db->DBFullName() + S(")");
        version = db->DBVersion();
        extra = GetInfoAdicional();
        if (!extra.isEmpty())
            extra += S("\r\n");
        if (!db->CastrelIsActive())
            castrel = S("(Castrel NO está funcionando)");
    }
    TDMPrincipal* dmp = GetDMPrincipal();
    const QString nombre = dmp && dmp->InitApp() ? dmp->InitApp()->NombreApp() : QString();
    // Stays empty when the version cannot be read, and the box is shown all the same. The five
    // values go into the text in a single arg call, so a percent sign inside one of them is not
    // taken for a marker.
    QString vers;
    try {
        vers = GetFileVers(QCoreApplication::applicationFilePath());
    } catch (const Exception&) {
    }
    ::MostrarMensaje(nombre + S(" versión %1\r\n\r\n%2Base de datos %3 versión %4\r\n%5")
                                  .arg(vers, extra, tipo, version, castrel));
}

void TFormPrincipal::MIAyudaGuiaUsuClick() {
    if (TDM* dm = GetDMActivo())
        AbrirDocumentoPerfil(dm, dm->CodDocGuiaUsuario());
}

// fromUserInput completes what a user would type: a bare host name counts as http and an absolute
// path as file. Text it cannot interpret has no scheme and is refused, as is any other scheme,
// mailto for example.
bool EnlaceAdmitido(const QString& enlace) {
    const QString esquema = QUrl::fromUserInput(enlace.trimmed()).scheme().toLower();
    return esquema == QLatin1String("http") || esquema == QLatin1String("https") ||
           esquema == QLatin1String("file");
}

// Looks for a link first and opens it if there is one; otherwise the stored document is written to
// a PDF file and that is opened. A document with neither does nothing, without a message.
void AbrirDocumentoPerfil(TDM* dm, const QString& nroDoc) {
    if (!dm || nroDoc.isEmpty() || !dm->IBDBProd())
        return;
    TIBQuery* q = dm->IBDBProd()->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select ENLACE from DOC_PERFIL where NRO_DOC = :NRO_DOC "));
    q->ParamByName(QStringLiteral("NRO_DOC"))->SetAsString(nroDoc);
    q->Open();
    const QString enlace =
        q->Eof() ? QString() : q->FieldByName(QStringLiteral("ENLACE"))->AsString().trimmed();
    // The same query object serves the second statement, so it is closed before its text changes
    // and before the link can be refused by an exception. The link was copied out beforehand.
    q->Close();
    if (!enlace.isEmpty()) {
        if (!EnlaceAdmitido(enlace))
            throw Exception(S("Enlace no admitido: ") + enlace);
        UIService().AbrirUrl(enlace);
        return;
    }
    q->SetSQLText(QStringLiteral("select S_DOCUMENTO from GET_DOC_PERFIL(:P_NRO_DOC) "));
    q->ParamByName(QStringLiteral("P_NRO_DOC"))->SetAsString(nroDoc);
    q->Open();
    if (q->Eof() || q->FieldByName(QStringLiteral("S_DOCUMENTO"))->IsNull()) {
        q->Close();
        return;
    }
    // The bytes are taken before Close, after which the record is no longer there to read.
    const QByteArray datos = q->FieldByName(QStringLiteral("S_DOCUMENTO"))->AsBytes();
    q->Close();
    const QString fichero = GetNumberedFileName(QString(), QString(), QStringLiteral(".pdf"));
    QFile f(fichero);
    // A short write counts as a failure, and flush brings out errors such as a full disk that
    // buffering would hide until later. The incomplete file is removed before raising.
    if (!f.open(QIODevice::WriteOnly) || f.write(datos) != datos.size() || !f.flush()) {
        f.close();
        QFile::remove(fichero);
        throw EInOutError(S("No se puede escribir el fichero ") + fichero);
    }
    // Closed before another program is asked to open it.
    f.close();
    // Without a program for PDF files the user still learns where the document is.
    if (!UIService().AbrirUrl(QUrl::fromLocalFile(fichero).toString()))
        ::MostrarMensaje(S("No se puede abrir el documento con los programas del sistema. Está "
                           "guardado en el fichero ") +
                         QDir::toNativeSeparators(fichero));
}

void TFormPrincipal::MensajesClick() {
    // An empty text brings up the log without adding a line to it.
    MostrarMensaje(QString());
}

void TFormPrincipal::ListadeventanasClick() {
    SeleccionarVentana(this);
}

// The message log is a window of its own, made on the first message and hidden, not freed,
// when the user closes it. The window the user works in keeps the focus.
void TFormPrincipal::MostrarMensaje(const QString& texto) {
    // Noted before the log appears, since showing and raising it can take the activation. The
    // QPointer covers a window that is destroyed in between.
    QPointer<QWidget> activo = QApplication::activeWindow();
    TDlgMensajes* log = BuscarDlgMensajes();
    if (!log)
        log = qobject_cast<TDlgMensajes*>(AbrirFormulario(
            this, [](QObject* owner) { return new TDlgMensajes(owner); }, 0, QString()));
    if (!log)
        throw Exception(S("No se puede crear el formulario."));
    log->Mostrar();
    log->raise();
    if (!texto.isEmpty())
        log->AgregarMensaje(texto);
    // When the user was already in the log it stays active.
    if (activo && activo != log) {
        activo->show();
        activo->activateWindow();
    }
}

void TFormPrincipal::MostrarMensajeRetrasado(const QString& texto) {
    if (!mensajesRetrasados_)
        mensajesRetrasados_ = std::make_unique<QStringList>();
    mensajesRetrasados_->append(texto);
    // The text is shown when the posted message reaches HandleMessage, not during this call.
    PostQelMessage(this, UWM_MENSAJESRETRASADOS);
}

TQelFormBase* TFormPrincipal::AbrirFormTabla(TQelFormBase*, const QString&, const QString&,
                                             const QString&, bool, int, const QString&) {
    // This version opens no table form, so AbrirFicha answers false on top of it.
    return nullptr;
}

QString TFormPrincipal::GetInfoAdicional() {
    return QString();
}

bool TFormPrincipal::AbrirFicha(TQelFormBase* form, TField* field, bool flag, int id,
                                const QString& params) {
    // Without a value there is no record to look up.
    if (!field || field->IsNull())
        return false;
    QString tabla, campo, datos, excluir;
    // The browse properties are read from these three field classes; for other classes tabla stays
    // empty and the key rule further down decides.
    if (qobject_cast<TQelIBStringField*>(field) || qobject_cast<TQelIntegerField*>(field) ||
        qobject_cast<TQelLargeintField*>(field)) {
        tabla = field->property("OjearTabla").toString();
        campo = field->property("OjearCampo").toString();
        datos = field->property("OjearDatos").toString();
        excluir = field->property("OjearExcluir").toString();
    } else {
        Trace(tlTrace, S("ClassName: ") + QString::fromLatin1(field->metaObject()->className()));
    }
    TDataSet* ds = field->DataSet();
    QString valores;
    const int nDatos = CountWords(datos, ";", false);
    for (int i = 1; i <= nDatos; ++i) {
        if (!valores.isEmpty())
            valores += S(";");
        if (TField* f = ds ? ds->FindField(ExtractWordN(datos, i, ";", false)) : nullptr)
            valores += f->AsString();
    }
    QString p = params;
    auto agregar = [&p](const QString& par) {
        if (!p.isEmpty())
            p += S(";");
        p += par;
    };
    const int nExcluir = CountWords(excluir, ";", false);
    for (int i = 1; i <= nExcluir; ++i) {
        const QString valor = ExtractWordN(valores, i, ";", false);
        // An empty value adds no condition.
        if (!valor.isEmpty())
            agregar(ExtractWordN(excluir, i, ";", false) + S("==") + valor);
    }
    // Conditions have the form name==value and are joined by semicolons: params A==1, campo CODIGO
    // and value 55 give A==1;CODIGO==55.
    agregar(campo + S("==") + field->AsString());
    if (tabla.isEmpty()) {
        // A field that is the single key of its table opens that table's own form.
        if (auto* ibds = qobject_cast<TIBCustomDataSet*>(ds)) {
            const TStringList& claves = ibds->PKFields();
            // A key of several columns does not qualify, because the value of one of them would
            // not identify a record.
            if (claves.Count() == 1 && claves.Strings(0) == field->FieldName()) {
                GetDataSetTableName(ibds, tabla);
                // Replaces the conditions gathered so far, params included, since the form to open
                // is now that of the dataset's own table, found by its key alone.
                p = field->FieldName() + S("==") + field->AsString();
            }
        }
    }
    return AbrirFormTabla(form, tabla, excluir, valores, flag, id, p) != nullptr;
}

// ---- Messages of the data-aware controls ---------------------------------------------------

int TFormPrincipal::Ojear(QObject* control, bool filtrar) {
    if (TDMPrincipal* dmp = GetDMPrincipal()) {
        // The handler is called directly and not through EjecutarAccion, which would clear the
        // flag; a value left from an earlier action must not remain.
        dmp->Gestionado = false;
        if (filtrar)
            dmp->DBOjearFiltrarExecute(control);
        else
            dmp->DBOjearExecute(control);
    }
    // Answers 1 whether or not a browse was opened; Gestionado tells what the action did.
    return 1;
}

int TFormPrincipal::TieneOjear(QObject* controlOrField) {
    TDMPrincipal* dmp = GetDMPrincipal();
    return dmp && dmp->TieneOjear(controlOrField) ? 1 : 0;
}

int TFormPrincipal::SoloLectura(QObject*) {
    return 0;
}

int TFormPrincipal::Ficha() {
    TDMPrincipal* dmp = GetDMPrincipal();
    if (!dmp)
        return 0;
    // Form and field are taken from the focus at this moment, so the record opened is that of the
    // control the user is in when the message arrives.
    auto* form = qobject_cast<TFormBase*>(dmp->FormActivo());
    TField* campo = dmp->CampoActivo();
    if (!form || !campo)
        return 0;
    return AbrirFicha(form, campo, false, 0, QString()) ? 1 : 0;
}

bool TFormPrincipal::HandleMessage(TQelMessage& msg) {
    if (msg.Code() == UWM_FICHA) {
        // The result is ignored: the message counts as handled even if no record form was opened.
        Ficha();
        return true;
    }
    if (msg.Code() == UWM_MENSAJESRETRASADOS) {
        if (!mensajesRetrasados_)
            return true;
        Trace(tlTrace, S("Mostrar ") + QString::number(mensajesRetrasados_->size()) +
                           S(" mensajes retrasados..."));
        // Copied and cleared before showing, so that a text added while these are shown goes to
        // the empty list and is handled by its own message. Three texts queued together all appear
        // with the first message; the other two messages find nothing.
        const QStringList textos = *mensajesRetrasados_;
        mensajesRetrasados_->clear();
        for (const QString& t : textos)
            MostrarMensaje(t);
        return true;
    }
    return TFormBase::HandleMessage(msg);
}
