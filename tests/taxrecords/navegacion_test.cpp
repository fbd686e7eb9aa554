// Moving through the application's windows with real keys and clicks, on the offscreen platform,
// with the main window and data modules built in the program's order on the demo company:
// every header tab of the book forms, the options and the environment reached by a click on its
// tab and by Ctrl+Tab; the shared actions run from a grid's cell editor; list mode and Escape;
// the administrators' menus; lookups listing their rows; window placements and the main menu
// while a form is open.
#include "taxrecords/app/formprincipalpendrel.h"
#include "ventanas.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelibfields.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/forms/seleccion.h"
#include "framework_ui/modules/dmhooks.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"
#include "support/progfiles.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "taxrecords/sending/formenvio.h"
#include "taxrecords/sending/formenvioresultado.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>
#include <memory>

namespace {

template <class F> bool Esperar(F hecho, int ms = 5000) {
    QDeadlineTimer limite(ms);
    while (!hecho() && !limite.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return hecho();
}

class NavegacionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegisterFrameworkForms();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosVentas();
        RegistrarFormulariosOtrosLibros();
        RegistrarFormulariosPrincipal();
        // The shared actions reach the selection windows and dialogs as in the program.
        hooks_ = SetSeleccionHooks(
            {[](QWidget* owner, TField* field, bool filtrar, const QString& filtro) {
                 return AbrirOjear(owner, field, filtrar, {}, filtro);
             },
             [](QWidget* form) { return AbrirListaSel(form) != nullptr; },
             [](QObject* c) { return TieneOjear(c); },
             {},
             {},
             {},
             {}});
    }
    void TearDown() override {
        SetSeleccionHooks(hooks_);
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
    }
    // The main window and the data modules in the program's order: the window is shown before
    // the event loop hands it the main data module.
    void Abrir(const char* entorno = "VIV240", const char* usuario = "SYSDBA") {
        app_ = env_.Start<TQelAppOptPendrel>(db_.connectionString());
        auto* opt = qobject_cast<TQelAppOptPendrel*>(app_->PrgOpt());
        ASSERT_NE(opt, nullptr);
        opt->InterfazPendrel()->SetEntorno(QString::fromLatin1(entorno));
        opt->BaseDeDatos()->SetUsuario(QString::fromLatin1(usuario));
        ventana_ = new TFormPrincipalPendrel();
        ventana_->AfterConstruction();
        dmp_ = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app_.get());
        ventana_->resize(1100, 800);
        ventana_->show();
        QApplication::setActiveWindow(ventana_);
        Procesar();
        dm_ = qobject_cast<TDMPendrel*>(dmp_->DMAt(0));
        ASSERT_NE(dm_, nullptr);
    }
    // The document form that `abrir` opens, once its levels are read.
    template <class F> TFormCabLinDet* Nuevo(F abrir) {
        const auto antes = TQelFormBase::Formularios();
        abrir();
        Procesar();
        TFormCabLinDet* f = nullptr;
        for (TQelFormBase* o : TQelFormBase::Formularios())
            if (!antes.contains(o))
                f = qobject_cast<TFormCabLinDet*>(o);
        EXPECT_NE(f, nullptr);
        if (f)
            Esperar([&] { return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive(); });
        Procesar();
        return f;
    }
    // The form of a menu item of the main window.
    TFormCabLinDet* Menu(const char* item) {
        return Nuevo([&] {
            EXPECT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QLatin1String(item)))) << item;
        });
    }

    void Sql(const QString& sql) { ExecSql(db_, sql); }
    // The issued invoices' window on T-0001 (`f`), out of list mode, and its breakdown grid.
    TQelDBGrid* DesgloseDeT0001(TFormCabLinDet*& f) {
        Abrir();
        f = Menu("FormFacturasEmitidas");
        if (!f)
            return nullptr;
        if (f->GetModoLista()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
            Procesar();
            // The lines follow the header shown once its sync timer has run.
            Esperar([&] { return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive(); });
        }
        EXPECT_EQ(f->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString(), "T-0001");
        return f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    }

    TestDatabase db_;
    SpineEnv env_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipalPendrel> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
    TQelSeleccionHooks hooks_;
};

// Whether the focus lies on the page `i`, or on the tabs when the page has no field.
bool FocoEn(QTabWidget* pc, int i) {
    QWidget* foco = QApplication::focusWidget();
    return foco && (pc->widget(i)->isAncestorOf(foco) ||
                    (!PrimerCampo(pc->widget(i)) && foco == pc->tabBar()));
}

// Each visible tab of the header's page control, by a click on its tab and then by Ctrl+Tab
// from the page before it, stays shown and its first field has the focus. A form that opens in
// list mode leaves it first (F5).
void RecorrerPestanas(TFormCabLinDet* f) {
    QTabWidget* pc = f->PCCab();
    QTabBar* barra = pc->tabBar();
    QList<int> visibles;
    for (int i = 0; i < pc->count(); ++i)
        if (pc->isTabVisible(i))
            visibles << i;
    ASSERT_GT(visibles.size(), 1) << f->objectName().toStdString();
    if (f->GetModoLista()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        Procesar();
        ASSERT_FALSE(f->GetModoLista());
    }
    for (int i : visibles) {
        SCOPED_TRACE(pc->tabText(i).toStdString());
        QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(i).center());
        Procesar();
        EXPECT_EQ(pc->currentIndex(), i);
        EXPECT_TRUE(FocoEn(pc, i));
    }
    QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(visibles.first()).center());
    Procesar();
    for (int k = 1; k < visibles.size(); ++k) {
        SCOPED_TRACE(pc->tabText(visibles[k]).toStdString());
        QWidget* foco = QApplication::focusWidget();
        ASSERT_NE(foco, nullptr);
        QTest::keyClick(foco, Qt::Key_Tab, Qt::ControlModifier);
        Procesar();
        EXPECT_EQ(pc->currentIndex(), visibles[k]);
        EXPECT_TRUE(FocoEn(pc, visibles[k]));
    }
    // Ctrl+Shift+Tab goes back a page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    Procesar();
    EXPECT_EQ(pc->currentIndex(), visibles[visibles.size() - 2]);
}

// The issued invoices, the other books, the register, the sheets, the options and the
// environment, each opened from its menu item.
TEST_F(NavegacionTest, EveryHeaderTabCanBeShown) {
    Abrir();
    for (const char* item :
         {"FormFacturasEmitidas", "FormFacturasRecibidas", "MIFormCobros", "MIFormPagos",
          "FormImportesMetalico", "MIFormRegsTBAI", "FormEnvios", "Opciones", "ConfEntorno"}) {
        SCOPED_TRACE(item);
        TFormCabLinDet* f = Menu(item);
        ASSERT_NE(f, nullptr);
        RecorrerPestanas(f);
        f->Ventana()->close();
        Procesar();
    }
    // The exchanges of a sheet, which the sheets form opens.
    TFormCabLinDet* f = Nuevo([&] {
        AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEnvioResultado(o); },
            0, QStringLiteral("ID==1"));
    });
    ASSERT_NE(f, nullptr);
    RecorrerPestanas(f);
}

// The tools menu and the send configuration are the administrators': decided on the user the
// connection works as, which the window learns after it is shown.
TEST_F(NavegacionTest, AdministratorsSeeTheToolsMenu) {
    Sql("insert into USUARIO (CODIGO) values ('PEPE')");
    Sql("execute block as declare n varchar(63); begin "
        "for select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0 into :n "
        "do execute statement 'grant all on \"' || n || '\" to PEPE'; "
        "for select trim(rdb$procedure_name) from rdb$procedures into :n "
        "do execute statement 'grant execute on procedure \"' || n || '\" to PEPE'; end");
    for (const auto& [usuario, admin] : {std::pair{"SYSDBA", true}, std::pair{"PEPE", false}}) {
        SCOPED_TRACE(usuario);
        Abrir("VIV240", usuario);
        EXPECT_EQ(ventana_->Menu(QStringLiteral("Herramientas"))->menuAction()->isVisible(), admin);
        EXPECT_EQ(ventana_->Item(QStringLiteral("ConfConfigEnvio"))->isVisible(), admin);
        TearDown();
        SetUp();
    }
}

// The cell of `grid` at (row, column) clicked: the grid opens its cell editor there.
QWidget* ClicEnCelda(QAbstractItemView* grid, int row, int column) {
    const QRect r = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    Procesar();
    return QApplication::focusWidget();
}

// A button of the form's tool bar clicked.
void Boton(TFormCabLinDet* f, const char* item) {
    auto* barra = f->findChild<QToolBar*>(QStringLiteral("ToolBarChild"));
    ASSERT_NE(barra, nullptr);
    QWidget* b = barra->widgetForAction(f->Item(QLatin1String(item)));
    ASSERT_NE(b, nullptr) << item;
    QTest::mouseClick(b, Qt::LeftButton);
    Procesar();
}

// The tool bar acts on the grid whose cell editor has the focus: list mode both ways, delete
// (asked first), show all, and the export of the menu.
TEST_F(NavegacionTest, ToolBarActsFromACellEditor) {
    Abrir();
    TFormCabLinDet* f = Menu("FormFacturasEmitidas");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->GetModoLista());
    auto* lista = qobject_cast<QAbstractItemView*>(f->GridLista());
    ASSERT_NE(lista, nullptr);
    QWidget* editor = ClicEnCelda(lista, 1, 1);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(lista->isAncestorOf(editor)) << editor->metaObject()->className();
    const QString segunda = f->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString();

    Boton(f, "Lista1");
    EXPECT_FALSE(f->GetModoLista());
    Boton(f, "Lista1");
    EXPECT_TRUE(f->GetModoLista());

    // Show all drops the filters.
    f->DSCab()->AddFiltro(QStringLiteral("NRO_FACTURA"), QStringLiteral("<>'X'"));
    ASSERT_FALSE(f->DSCab()->Filtros().Count() == 0);
    ClicEnCelda(lista, 1, 1);
    Boton(f, "Mostrartodo1");
    EXPECT_TRUE(f->DSCab()->Filtros().Count() == 0);

    // Delete asks about the record of the cell.
    ClicEnCelda(lista, 1, 1);
    ui_->respuestas = {false};
    Boton(f, "Borrar2");
    EXPECT_EQ(ui_->registro, QStringList{QString::fromUtf8("Pregunta: ¿Eliminar registro?")});
    EXPECT_EQ(f->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString(), segunda);

    // The menu's export writes the grid's rows.
    ClicEnCelda(lista, 1, 1);
    QTemporaryDir dir;
    ui_->registro.clear();
    ui_->ficheros = {dir.filePath(QStringLiteral("facturas.csv"))};
    f->Item(QStringLiteral("Exportar1"))->trigger();
    Procesar();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("facturas.csv"))))
        << ui_->registro.join('\n').toStdString();
}

// The visible entries of the main menu's "Archivo".
QStringList Archivo(TFormPrincipal* v) {
    QStringList r;
    for (QAction* a : v->MainMenu()->actions())
        if (a->isVisible() && a->text() == QLatin1String("&Archivo") && a->menu())
            for (QAction* x : a->menu()->actions())
                if (x->isVisible() && !x->isSeparator())
                    r << x->text();
    return r;
}

// While a form is open its "Archivo" takes the place of the main window's, which keeps the
// options and the exit at its end; closing the form gives the main window's back as it was.
TEST_F(NavegacionTest, ArchivoKeepsOptionsAndExitWhileAFormIsOpen) {
    Abrir();
    const QStringList propio = Archivo(ventana_);
    EXPECT_EQ(propio, (QStringList{"&Opciones", "Salir"}));
    TFormCabLinDet* f = Menu("FormFacturasEmitidas");
    ASSERT_NE(f, nullptr);
    const QStringList mezclado = Archivo(ventana_);
    ASSERT_GE(mezclado.size(), 3);
    EXPECT_EQ(mezclado.first(), "Insertar");
    EXPECT_EQ(mezclado.mid(mezclado.size() - 2), propio);
    // The options item of the merged menu opens the options.
    TFormCabLinDet* opciones = Nuevo([&] {
        for (QAction* a : ventana_->MainMenu()->actions())
            if (a->isVisible() && a->menu())
                for (QAction* x : a->menu()->actions())
                    if (x->text() == QLatin1String("&Opciones"))
                        x->trigger();
    });
    ASSERT_NE(opciones, nullptr);
    EXPECT_EQ(opciones->objectName().left(19), "FormOpcionesPendrel");
    opciones->Ventana()->close();
    f->Ventana()->close();
    Procesar();
    EXPECT_EQ(Archivo(ventana_), propio);
}

// The data-aware edit of `campo` on the form.
TQelDBEdit* EditDe(QWidget* f, const char* campo) {
    for (TQelDBEdit* e : f->findChildren<TQelDBEdit*>())
        if (e->GetField() && e->GetField()->FieldName() == QLatin1String(campo))
            return e;
    return nullptr;
}

// F6 in `e`: the selection window it opens (null when none), any modal window it opens instead
// closed and its class named in `modal`.
TFormSelTab* Ojear(TQelDBEdit* e, QString& modal) {
    const auto antes = TQelFormBase::Formularios();
    QTest::mouseClick(e, Qt::LeftButton);
    Procesar();
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        if (QWidget* m = QApplication::activeModalWidget()) {
            modal = QString::fromLatin1(m->metaObject()->className());
            m->close();
        }
    });
    vigia.start(50);
    QTest::keyClick(e, Qt::Key_F6);
    Procesar();
    vigia.stop();
    for (TQelFormBase* o : TQelFormBase::Formularios())
        if (!antes.contains(o))
            if (auto* sel = qobject_cast<TFormSelTab*>(o))
                return sel;
    return nullptr;
}

// The values of `columna` in the rows of a selection window.
QStringList Filas(TFormSelTab* sel, const char* columna) {
    QStringList r;
    TDataSet* ds =
        sel->GridSel->GetDataSource() ? sel->GridSel->GetDataSource()->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return r;
    for (ds->First(); !ds->Eof(); ds->Next())
        r << ds->FieldByName(QLatin1String(columna))->AsString().trimmed();
    return r;
}

// F6 lists the rows a field can take: the invoices of a new collection's own record type, and
// the environments of a report's parameter, where it opened a text editor.
TEST_F(NavegacionTest, LookupsListTheirRows) {
    Abrir();
    TFormCabLinDet* f = Menu("MIFormCobros");
    ASSERT_NE(f, nullptr);
    if (f->GetModoLista()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        Procesar();
    }
    TQelDBEdit* nro = EditDe(f, "NRO_FACTURA");
    ASSERT_NE(nro, nullptr);
    QTest::mouseClick(nro, Qt::LeftButton);
    Procesar();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    Procesar();
    ASSERT_EQ(f->Cab()->State(), dsInsert);
    QString modal;
    TFormSelTab* sel = Ojear(nro, modal);
    ASSERT_NE(sel, nullptr) << modal.toStdString();
    const QStringList facturas = Filas(sel, "NRO_FACTURA");
    EXPECT_TRUE(facturas.contains(QStringLiteral("T-0001"))) << facturas.join('|').toStdString();
    for (const QString& tipo : Filas(sel, "TIPO_REG"))
        EXPECT_EQ(tipo, QStringLiteral("P"));
    sel->Ventana()->close();
    Procesar();
    f->Cab()->Cancel();
    f->Ventana()->close();
    Procesar();

    for (const char* item : {"InfDetalleFactEmitidas", "InfComprobacion"}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QLatin1String(item))));
        Procesar();
        auto* c = qobject_cast<TFormConsulta*>(TQelFormBase::Formularios().last());
        ASSERT_NE(c, nullptr);
        TQelDBEdit* entorno = EditDe(c, "COD_ENTORNO");
        ASSERT_NE(entorno, nullptr);
        modal.clear();
        sel = Ojear(entorno, modal);
        ASSERT_NE(sel, nullptr) << "opened instead: " << modal.toStdString();
        EXPECT_TRUE(modal.isEmpty()) << modal.toStdString();
        EXPECT_TRUE(Filas(sel, "CODIGO").contains(QStringLiteral("VIV240")));
        sel->Ventana()->close();
        Procesar();
        c->Ventana()->close();
        Procesar();
    }
}

// Escape in list mode closes the form (its cancel from the list accepts it, and the list's cell
// editor closes its form); F4 afterwards asks about a record of the window then active only.
TEST_F(NavegacionTest, EscapeInListModeClosesTheFormAndF4ActsOnTheActiveOne) {
    Abrir();
    TFormCabLinDet* emitidas = Menu("FormFacturasEmitidas");
    ASSERT_NE(emitidas, nullptr);
    TFormCabLinDet* cobros = Menu("MIFormCobros");
    ASSERT_NE(cobros, nullptr);
    QPointer<QWidget> ventanaCobros = cobros->Ventana();
    if (!cobros->GetModoLista()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        Procesar();
    }
    ASSERT_TRUE(cobros->GetModoLista());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Procesar();
    EXPECT_TRUE(ventanaCobros.isNull());
    QWidget* foco = QApplication::focusWidget();
    ui_->respuestas = {false};
    ui_->registro.clear();
    QTest::keyClick(foco ? foco : static_cast<QWidget*>(ventana_.data()), Qt::Key_F4);
    Procesar();
    if (!ui_->registro.isEmpty()) {
        EXPECT_EQ(dmp_->FormActivo(), emitidas);
        EXPECT_TRUE(emitidas->Ventana()->isVisible());
    }
}

// Whether every row of the grid lies whole inside its visible area.
bool FilasVisibles(TQelDBGrid* g, int filas) {
    if (g->Model()->rowCount() != filas)
        return false;
    for (int r = 0; r < filas; ++r)
        if (g->rowViewportPosition(r) < 0 ||
            g->rowViewportPosition(r) + g->rowHeight(r) > g->viewport()->height())
            return false;
    return true;
}

// T-0001's three breakdown lines all show as the window opens, and still after a line is saved
// by leaving it.
TEST_F(NavegacionTest, TheBreakdownShowsEveryLineOfTheInvoice) {
    TFormCabLinDet* f = nullptr;
    TQelDBGrid* g = DesgloseDeT0001(f);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(Esperar([&] { return FilasVisibles(g, 3); })) << g->Model()->rowCount();
    // A line typed over and left by Up is saved; the three lines stay.
    const int base =
        g->Model()->ColumnOfField(f->Lin()->FieldByName(QStringLiteral("BASE_IMPONIBLE")));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                      g->visualRect(g->Model()->index(2, base)).center());
    Procesar();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("646,25"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    Procesar();
    EXPECT_EQ(f->Lin()->State(), dsBrowse);
    EXPECT_TRUE(Esperar([&] { return FilasVisibles(g, 3); })) << g->Model()->rowCount();
}

// F6 on a code cell of a maximised invoice: the list opens in front, whole (its buttons
// inside the main window's area), the invoice stays maximised; Esc leaves the line as it was
// and the invoice usable; Return picks the highlighted code.
TEST_F(NavegacionTest, ALookupOverAMaximisedFormOpensInFrontAndWritesOnlyWhenAccepted) {
    TFormCabLinDet* f = nullptr;
    TQelDBGrid* g = DesgloseDeT0001(f);
    ASSERT_NE(g, nullptr);
    auto* sub = qobject_cast<QMdiSubWindow*>(f->Ventana());
    ASSERT_NE(sub, nullptr);
    QMdiArea* area = sub->mdiArea();
    sub->showMaximized();
    Procesar();
    const int col = g->Model()->ColumnOfField(f->Lin()->FieldByName(QStringLiteral("NOEX_TIPO")));
    ASSERT_GE(col, 0);
    auto abrir = [&]() -> TFormSelTab* {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          g->visualRect(g->Model()->index(0, col)).center());
        Procesar();
        const auto antes = TQelFormBase::Formularios();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        Procesar();
        for (TQelFormBase* o : TQelFormBase::Formularios())
            if (auto* sel = qobject_cast<TFormSelTab*>(o); sel && !antes.contains(o))
                return sel;
        return nullptr;
    };
    const QString antes = g->Model()->data(g->Model()->index(0, col)).toString();
    for (int k : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(k == Qt::Key_Escape ? "Esc" : "Return");
        TFormSelTab* sel = abrir();
        ASSERT_NE(sel, nullptr);
        QPointer<TFormSelTab> vivo(sel);
        EXPECT_EQ(area->activeSubWindow(), sel->Ventana());
        // Titled by the dictionary's description of the list's table.
        EXPECT_TRUE(
            sel->windowTitle().endsWith(QString::fromUtf8("Calificaciones de la operación")))
            << sel->windowTitle().toStdString();
        EXPECT_TRUE(sub->isMaximized());
        const QRect zona = area->viewport()->rect();
        EXPECT_TRUE(zona.contains(sel->Ventana()->geometry()));
        for (QWidget* b :
             {static_cast<QWidget*>(sel->BtnAceptar()), static_cast<QWidget*>(sel->BtnCancelar())})
            EXPECT_TRUE(zona.contains(QRect(b->mapTo(area->viewport(), QPoint(0, 0)), b->size())));
        EXPECT_TRUE(sel->GridSel->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == sel->GridSel);
        // The invoice's lines wait for the list to close before they follow the header again:
        // reading them anew would take the list's rows away with the line's old fields.
        ASSERT_NE(f->TimerSinc(0), nullptr);
        f->TimerSinc(0)->start();
        Esperar([] { return false; }, 3 * f->TimerSinc(0)->interval());
        ASSERT_NE(sel->GridSel->DataSet(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        const QString otro = sel->GridSel->DataSet()->Fields()[0]->AsString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k));
        Procesar();
        EXPECT_TRUE(Esperar([&] { return vivo.isNull(); }));
        EXPECT_TRUE(sub->isMaximized());
        EXPECT_TRUE(f->isEnabled());
        EXPECT_EQ(area->activeSubWindow(), sub);
        // The first line, as the grid shows it (a post may read the lines again).
        EXPECT_EQ(g->Model()->data(g->Model()->index(0, col)).toString(),
                  k == Qt::Key_Escape ? antes : otro);
    }
    // The invoice's window deleted while its list is open takes the list with it.
    QPointer<TFormSelTab> sel(abrir());
    ASSERT_FALSE(sel.isNull());
    delete sub;
    Procesar();
    EXPECT_TRUE(sel.isNull());
}

// The column of `campo` in the grids of `f` whose dataset has it open, and its field; none when
// no grid shows it.
TQelColumn* ColumnaDe(TFormCabLinDet* f, const char* campo, TField*& field) {
    for (TQelDBGrid* g : f->findChildren<TQelDBGrid*>()) {
        TDataSet* ds = g->DataSet();
        if (!ds || !ds->Active() || !(field = ds->FindField(QLatin1String(campo))))
            continue;
        return g->Column(g->Model()->ColumnOfField(field));
    }
    field = nullptr;
    return nullptr;
}

// The dictionary decides how a column reads: yes/no columns are check boxes in every book's
// grids and in the environment's header, the program's own TRG_OFF is hidden, a sheet line's
// service answer is read only.
TEST_F(NavegacionTest, YesNoColumnsAreCheckBoxesAndBookkeepingColumnsStayOutOfTheWay) {
    // A sheet with one sent line of T-0001.
    Sql(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) "
                       "values (900, 'VIV240', '240_1_1')"));
    Sql(QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, TIPO_REG, NRO_FAC_VTA, "
                       "COD_ENTORNO, RES_ESTADO_REG) "
                       "values (900, '240_1_1', 1, 'P', 'T-0001', 'VIV240', 'CORRECTO')"));
    Abrir();
    enum Espera { Casilla, Oculta, SoloLectura };
    const struct {
        const char* menu;
        const char* campo;
        Espera espera;
    } cases[] = {
        {"FormFacturasRecibidas", "INV_SUJ_PASIVO", Casilla},
        {"FormFacturasRecibidas", "TRG_OFF", Oculta},
        {"MIFormCobros", "CONFIRMADO", Casilla},
        {"MIFormCobros", "TRG_OFF", Oculta},
        {"FormEnvios", "CONFIRMADO", Casilla},
        {"FormEnvios", "RES_ESTADO_REG", SoloLectura},
        {"FormEnvios", "ES_ERROR", Casilla},
        {"FormEnvios", "REGISTRADO", Casilla},
        {"FormFacturasEmitidas", "TRG_OFF", Oculta},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " " + c.campo);
        TFormCabLinDet* f = Menu(c.menu);
        ASSERT_NE(f, nullptr);
        TField* field = nullptr;
        Esperar([&] { return ColumnaDe(f, c.campo, field) != nullptr; });
        TQelColumn* col = ColumnaDe(f, c.campo, field);
        ASSERT_NE(col, nullptr);
        switch (c.espera) {
        case Casilla:
            EXPECT_EQ(col->ButtonStyle, cbsCheckboxColumn);
            EXPECT_EQ(col->ValueChecked, "S");
            break;
        case Oculta:
            EXPECT_FALSE(field->Visible());
            break;
        case SoloLectura:
            EXPECT_TRUE(field->ReadOnly());
            break;
        }
        f->Ventana()->close();
        Procesar();
    }
    TFormCabLinDet* entorno = Menu("ConfEntorno");
    ASSERT_NE(entorno, nullptr);
    auto* forzar = entorno->findChild<TQelDBCheckBox*>(QStringLiteral("DBCFORZAR_PROD"));
    ASSERT_NE(forzar, nullptr);
    EXPECT_EQ(forzar->checkState(), Qt::Unchecked);
}

// A list of a foreign key's table and the refusal of a code it does not hold name the table by
// its description.
TEST_F(NavegacionTest, ATableIsNamedByItsDescription) {
    Abrir();
    TQelDB* db = dm_->IBDBProd();
    EXPECT_EQ(db->DescripcionTabla(QStringLiteral("SII_ESTADO_REG")), "Estados de registro");
    EXPECT_EQ(db->EtiquetaCampo(QStringLiteral("SII_ESTADO_REG"), QStringLiteral("ES_ERROR")),
              "Es error");
    // The engine's refusal of a sheet line with a state the table does not hold.
    EXPECT_EQ(db->TraducirError(QStringLiteral(
                  "violation of FOREIGN KEY constraint \"FK_SII_ENVIO_ESTADO\" on table "
                  "\"SII_ENVIO\"\nForeign key reference target does not exist")),
              QString::fromUtf8("No existe el código en la tabla 'Estados de registro'"));
}

} // namespace
