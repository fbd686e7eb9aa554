// The selection windows on a company database: a lookup opened from a field lands on the
// field's value, Enter on the first column accepts and fills the field, cancelling writes
// nothing, multiple selection joins the chosen rows, tree paths go and come back, a row marked
// NO_F6 cannot be chosen; the category tree and the filter panel of a child form's grid.
#include "companyforms.h"
#include "support/errorof.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibfields.h"
#include "datasets/qelibtable.h"
#include "datasets/qelojear.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgridmodel.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/forms/panelfiltro.h"
#include "platform/db/fields.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

const char* const kEsquema[] = {
    "create table SEL_MON (COD varchar(10) not null primary key, NOMBRE varchar(40), NO_F6 "
    "char(1))",
    "create table SEL_CAT (ID integer not null primary key, PADRE integer, NOMBRE varchar(40))",
    "create table SEL_DOC (ID integer not null primary key, MONEDA varchar(60), CATEGORIA "
    "varchar(200))",
    "insert into SEL_MON values ('EUR', 'Euro', 'N')",
    "insert into SEL_MON values ('GBP', 'Libra', 'N')",
    "insert into SEL_MON values ('USD', 'Dolar', 'N')",
    "insert into SEL_MON values ('XXX', 'Prohibida', 'S')",
    "insert into SEL_CAT values (1, null, 'A')",
    "insert into SEL_CAT values (2, 1, 'B')",
    "insert into SEL_CAT values (3, 2, 'C')",
    "insert into SEL_CAT values (4, null, 'D')",
    "insert into SEL_DOC values (1, 'GBP', null)",
    "insert into Z_DIC_TABLAS (NOMBRE, TREE_VIEW) values ('SEL_CAT', 'PADRE\\NOMBRE')",
    "insert into Z_DIC_TABLAS (NOMBRE, CAMPO_FILTRAR) values ('SEL_DOC', 'MONEDA')",
    "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA) values ('SEL_DOC', "
    "'MONEDA', 'SEL_MON')",
    "create table SEL_CAT2 (ID integer not null primary key, PADRE integer, NOMBRE "
    "varchar(40))",
    "insert into SEL_CAT2 values (1, null, 'A')",
    "insert into Z_DIC_TABLAS (NOMBRE, TREE_VIEW) values ('SEL_CAT2', '[PADRE]NOMBRE')",
    "create table SEL_ART (ID integer not null primary key, PADRE integer, NOMBRE varchar(40), "
    "MONEDA varchar(10))",
    "insert into SEL_ART values (1, null, 'Bebidas', 'EUR')",
    "insert into SEL_ART values (2, 1, 'Agua', 'EUR')",
    "insert into SEL_ART values (3, 1, 'Zumo', 'GBP')",
    "insert into SEL_ART values (4, null, 'Comida', 'EUR')",
    "insert into SEL_ART values (5, 4, 'Pan', 'EUR')",
    "insert into Z_DIC_TABLAS (NOMBRE, TREE_VIEW, CAMPO_FILTRAR) values ('SEL_ART', "
    "'PADRE\\NOMBRE', 'MONEDA')",
    "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA) values ('SEL_ART', "
    "'MONEDA', 'SEL_MON')",
    "insert into SEL_DOC values (2, 'EUR', null)",
    "insert into SEL_DOC values (3, 'EUR', null)",
    "create table SEL_COLOR (ID integer not null primary key, COLOR_FONDO varchar(8))",
    "insert into SEL_COLOR values (1, '000000ff')",
};

class Seleccion : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterDataSetHooks();
        for (const char* sql : kEsquema)
            ExecSql(db_, QString::fromUtf8(sql));
        AbrirPrincipal();
        ventana_->resize(900, 650);
        ventana_->show();
        tr_ = std::make_unique<TIBTransaction>();
        tr_->SetDefaultDatabase(dm_->IBDBProd()->Connection());
        tr_->StartTransaction();
        doc_ = std::make_unique<TQelIBTable>();
        doc_->SetDatabase(dm_->IBDBProd()->Connection());
        doc_->SetTransaction(tr_.get());
        doc_->SetTableName(QStringLiteral("SEL_DOC"));
        doc_->SetIndexFieldNames(QStringLiteral("ID"));
        doc_->Open();
    }
    void TearDown() override {
        doc_.reset();
        if (tr_ && tr_->Active())
            tr_->Rollback();
        tr_.reset();
        CompanyForms::TearDown();
    }

    // The open selection window, once it shows.
    TFormSelTab* Ventana() {
        TFormSelTab* r = nullptr;
        Esperar([&] {
            for (TQelFormBase* f : TQelFormBase::Formularios())
                if (auto* s = qobject_cast<TFormSelTab*>(f); s && s->isVisible())
                    r = s;
            return r != nullptr;
        });
        return r;
    }
    // A key to the widget with the focus, as the user types it.
    static void Pulsar(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QApplication::setActiveWindow(w->window());
        w->setFocus();
        ProcessEvents();
        QWidget* foco = QApplication::focusWidget();
        QTest::keyClick(foco ? foco : w, Qt::Key(key), mods);
        ProcessEvents();
    }
    // With QEL_SCREENSHOT_DIR set (a run under xvfb-run), the window is saved there as PNG.
    static void Foto(QWidget* w, const char* nombre) {
        const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        ProcessEvents();
        QTest::qWait(200);
        w->window()->grab().save(dir + QStringLiteral("/") + QString::fromLatin1(nombre));
    }
    TField* Campo(const char* nombre) { return doc_->FieldByName(QString::fromLatin1(nombre)); }
    QString ValorLookup(TFormSelTab* w) { return w->GridSel->DataSet()->Fields()[0]->AsString(); }

    std::unique_ptr<TIBTransaction> tr_;
    std::unique_ptr<TQelIBTable> doc_;
};

TEST_F(Seleccion, TheLookupOpensOnTheValueAndReturnOnAnyColumnFillsTheField) {
    TField* moneda = Campo("MONEDA");
    ASSERT_EQ(moneda->property("OjearTabla").toString(), "SEL_MON");
    EXPECT_TRUE(TieneOjear(moneda));
    EXPECT_FALSE(TieneOjear(Campo("ID")));
    bool antesDeCerrar = false;
    ASSERT_TRUE(
        AbrirOjear(ventana_.data(), moneda, false, [&](QObject*) { antesDeCerrar = true; }));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ValorLookup(w), "GBP");
    EXPECT_EQ(w->GridSel->CampoRel(), moneda);
    Foto(w, "seleccion.png");
    // Return picks the row from any column (the filter leaves the description selected).
    w->GridSel->SetSelectedIndex(1);
    Pulsar(w->GridSel, Qt::Key_Down);
    EXPECT_EQ(ValorLookup(w), "USD");
    Pulsar(w->GridSel, Qt::Key_Return);
    ProcessEvents();
    EXPECT_EQ(moneda->AsString(), "USD");
    EXPECT_TRUE(antesDeCerrar);
    // The caller posts the field once the window is gone.
    EXPECT_TRUE(Esperar([&] { return doc_->State() == dsBrowse; }));
}

// Every way of leaving without accepting writes nothing, whatever row is highlighted.
TEST_F(Seleccion, ACancelledWindowWritesNothingButRunsItsBeforeClose) {
    const struct {
        const char* name;
        std::function<void(TFormSelTab*)> cerrar;
    } cases[] = {
        {"Cancelar", [](TFormSelTab* w) { QTest::mouseClick(w->BtnCancelar(), Qt::LeftButton); }},
        {"Esc", [](TFormSelTab* w) { Pulsar(w->GridSel, Qt::Key_Escape); }},
        {"the window's close button", [](TFormSelTab* w) { w->Ventana()->close(); }},
    };
    TField* moneda = Campo("MONEDA");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool antesDeCerrar = false;
        ASSERT_TRUE(
            AbrirOjear(ventana_.data(), moneda, false, [&](QObject*) { antesDeCerrar = true; }));
        TFormSelTab* w = Ventana();
        ASSERT_NE(w, nullptr);
        QPointer<TFormSelTab> vivo(w);
        w->GridSel->DataSet()->Last();
        c.cerrar(w);
        ProcessEvents();
        EXPECT_TRUE(Esperar([&] { return vivo.isNull(); }));
        EXPECT_EQ(moneda->AsString(), "GBP");
        EXPECT_TRUE(antesDeCerrar);
        EXPECT_EQ(doc_->State(), dsBrowse);
        EXPECT_TRUE(ventana_->isEnabled());
    }
}

// A double click on a cell of the list, its code cell with the lookup button included, picks
// that row; it never opens the lookup's own table for typing.
TEST_F(Seleccion, ADoubleClickOnACellPicksItsRow) {
    TField* moneda = Campo("MONEDA");
    ASSERT_TRUE(AbrirOjear(ventana_.data(), moneda, false));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    TQelDBGrid* g = w->GridSel;
    TDataSet* lookup = g->DataSet();
    // The code column as a code column of the lookup's own table shows it: with its button.
    g->Column(0)->ButtonStyle = cbsEllipsis;
    g->AplicarColumnas();
    g->setFocus();
    ProcessEvents();
    // The user's double click lands on what lies under the pointer: the open cell editor.
    const int fila = g->Model()->CurrentRow() + 1;
    const QPoint punto = g->visualRect(g->Model()->index(fila, 0)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, punto);
    ProcessEvents();
    ASSERT_EQ(g->Model()->CurrentRow(), fila);
    const QString esperado = ValorLookup(w);
    QWidget* bajo = g->viewport()->childAt(punto);
    if (!bajo)
        bajo = g->childAt(g->viewport()->mapTo(g, punto));
    ASSERT_NE(bajo, nullptr);
    EXPECT_EQ(bajo->objectName(), "QelButtonTextEditorTexto");
    QTest::mouseDClick(bajo, Qt::LeftButton, {}, bajo->mapFrom(g->viewport(), punto));
    ProcessEvents();
    EXPECT_EQ(moneda->AsString(), esperado);
    EXPECT_NE(lookup->State(), dsEdit);
}

// A lookup window reopens where the user left it, its placement kept per table.
TEST_F(Seleccion, ALookupWindowReopensWhereItWasLeft) {
    TField* moneda = Campo("MONEDA");
    ASSERT_TRUE(AbrirOjear(ventana_.data(), moneda, false, {}));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->PropStorageFileName().isEmpty());
    QPointer<TFormSelTab> vivo(w);
    QWidget* v = w->Ventana();
    // Moved and narrowed by the user, inside the main window's area (a window left partly out
    // of it is brought back in when it opens again).
    const QRect dejada(v->x() + 5, v->y() + 17, v->width() - 60, v->height() - 10);
    v->setGeometry(dejada);
    ProcessEvents();
    QTest::mouseClick(w->BtnCancelar(), Qt::LeftButton);
    ASSERT_TRUE(Esperar([&] { return vivo.isNull(); }));

    ASSERT_TRUE(AbrirOjear(ventana_.data(), moneda, false, {}));
    TFormSelTab* otra = Ventana();
    ASSERT_NE(otra, nullptr);
    EXPECT_EQ(otra->Ventana()->geometry(), dejada);
    QTest::mouseClick(otra->BtnCancelar(), Qt::LeftButton);
    ProcessEvents();
}

// A colour column holds the number the grid's row colours read, blue in the high byte: the
// dialog opens on that colour and the chosen one is written back the same way.
TEST_F(Seleccion, TheColourBrowseReadsAndWritesBlueInTheHighByte) {
    TQelIBTable colores;
    colores.SetDatabase(dm_->IBDBProd()->Connection());
    colores.SetTransaction(tr_.get());
    colores.SetTableName(QStringLiteral("SEL_COLOR"));
    colores.Open();
    TField* color = colores.FieldByName(QStringLiteral("COLOR_FONDO"));
    QColor rejilla;
    ASSERT_TRUE(ColorDeTexto(QStringLiteral("$") + color->AsString(), rejilla));
    EXPECT_EQ(rejilla, QColor(Qt::red));
    QColor inicial;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        inicial = dlg->currentColor();
        dlg->setCurrentColor(QColor(0x11, 0x22, 0x33));
        dlg->accept();
    });
    EXPECT_TRUE(AbrirOjear(ventana_.data(), color, false, nullptr));
    EXPECT_EQ(inicial, QColor(Qt::red));
    EXPECT_EQ(color->AsString(), "00332211");
    EXPECT_EQ(colores.State(), dsBrowse);
    ASSERT_TRUE(ColorDeTexto(QStringLiteral("$") + color->AsString(), rejilla));
    EXPECT_EQ(rejilla, QColor(0x11, 0x22, 0x33));
}

TEST_F(Seleccion, ARowMarkedNoF6CannotBeChosenAndTheWindowStays) {
    TField* moneda = Campo("MONEDA");
    ASSERT_TRUE(AbrirOjear(ventana_.data(), moneda, false));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->GridSel->DataSet()->Locate(QStringLiteral("COD"), Variant("XXX")));
    w->SetModalResult(mrOk); // accepted
    EXPECT_EQ(ErrorOf([&] { w->TransferirSeleccion(); }),
              QString::fromUtf8("Este elemento no puede seleccionarse, pruebe con otro o "
                                "consulte con el administrador de su sistema o con el servicio "
                                "técnico"));
    EXPECT_FALSE(w->Close());
    EXPECT_EQ(Ventana(), w);
    EXPECT_EQ(moneda->AsString(), "GBP");
}

TEST_F(Seleccion, MultipleSelectionPreselectsTheValueAndJoinsTheRowsInSelectionOrder) {
    TField* moneda = Campo("MONEDA");
    moneda->setProperty("OjearMultiSelDelim", QStringLiteral(";"));
    doc_->Edit();
    moneda->SetAsString(QStringLiteral("USD;EUR"));
    ASSERT_TRUE(AbrirOjear(ventana_.data(), moneda, false));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->GridSel->Options() & dgMultiselect);
    EXPECT_EQ(w->GridSel->SelectedRows().size(), 2);
    // Ctrl+Space adds the current row, a second time takes it out again.
    ASSERT_TRUE(w->GridSel->DataSet()->Locate(QStringLiteral("COD"), Variant("GBP")));
    Pulsar(w->GridSel, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(w->GridSel->SelectedRows().size(), 3);
    ASSERT_TRUE(w->GridSel->DataSet()->Locate(QStringLiteral("COD"), Variant("EUR")));
    Pulsar(w->GridSel, Qt::Key_Space, Qt::ControlModifier);
    Pulsar(w->GridSel, Qt::Key_Space, Qt::ControlModifier);
    w->GridSel->SetSelectedIndex(0);
    Pulsar(w->GridSel, Qt::Key_Return);
    EXPECT_EQ(moneda->AsString(), "USD;GBP;EUR");
}

TEST_F(Seleccion, ATreePathGoesIntoTheFieldAndComesBackLocated) {
    TField* cat = Campo("CATEGORIA");
    cat->setProperty("OjearTabla", QStringLiteral("SEL_CAT"));
    cat->setProperty("OjearCampo", QStringLiteral("NOMBRE"));
    cat->setProperty("OjearMultiMultiSelDelim", QStringLiteral("/"));
    doc_->Edit();
    cat->SetAsString(QStringLiteral("A/B/C"));
    ASSERT_TRUE(AbrirOjear(ventana_.data(), cat, false));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    TDataSet* lookup = w->GridSel->DataSet();
    EXPECT_EQ(lookup->FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    // The lookup's own dictionary puts its category tree beside the grid.
    EXPECT_TRUE(w->SelQelDBTV->isVisible());
    EXPECT_EQ(VarToStr(TQelDBTreeView::NodeData(w->SelQelDBTV->currentItem())->Id), "3");
    // The user picks B in the tree and accepts with Enter there.
    w->SelQelDBTV->setCurrentItem(w->SelQelDBTV->BuscarNodo(Variant(2)));
    EXPECT_EQ(lookup->FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
    Pulsar(w->SelQelDBTV, Qt::Key_Return);
    EXPECT_EQ(cat->AsString(), "A/B");
    // A path that leads nowhere is not found.
    EXPECT_FALSE(LocalizarValor(cat, lookup, QStringLiteral("A/C")));
    EXPECT_TRUE(LocalizarValor(cat, lookup, QStringLiteral("D")));
}

// ---- the category tree and the filter panel of a child form --------------------------------

class ChildConRejilla : public TFormChild {
public:
    explicit ChildConRejilla(QObject* owner) : TFormChild(owner) {
        setObjectName(QStringLiteral("ChildConRejilla"));
        tabla = new TQelIBTable(this);
        fuente = new TQelDataSource(this);
        fuente->SetDataSet(tabla);
        auto* lay = new QVBoxLayout(PanelCenter());
        grid = new TQelDBGrid(PanelCenter());
        grid->setObjectName(QStringLiteral("Grid"));
        lay->addWidget(grid);
        grid->SetDataSource(fuente);
    }
    TQelIBTable* tabla;
    TQelDataSource* fuente;
    TQelDBGrid* grid;
};

TEST_F(Seleccion, TheFilterPanelFiltersTheGridOnceAfterTheLastScroll) {
    auto* f = dynamic_cast<ChildConRejilla*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new ChildConRejilla(o); }, 0,
        QString()));
    ASSERT_NE(f, nullptr);
    f->tabla->SetDatabase(f->IBT()->DefaultDatabase());
    f->tabla->SetTransaction(f->IBT());
    f->tabla->SetTableName(QStringLiteral("SEL_DOC"));
    if (!f->IBT()->InTransaction())
        f->IBT()->StartTransaction();
    f->tabla->Open();
    ASSERT_EQ(f->tabla->RecordCount(), 3);
    f->CrearPanelFiltro(f->grid);
    auto* panel = f->findChild<TPanel*>(QStringLiteral("PanelFiltroGrid"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(f->Item(QStringLiteral("Arboldecategorias1"))->isChecked());
    auto* gridFiltro = panel->findChild<TQelDBGrid*>(QStringLiteral("GridFiltroGrid"));
    ASSERT_NE(gridFiltro, nullptr);
    TDataSet* tablaFiltro = gridFiltro->DataSet();
    // The panel starts on the grid's row (GBP) and filters to it.
    EXPECT_EQ(tablaFiltro->FieldByName(QStringLiteral("COD"))->AsString(), "GBP");
    EXPECT_EQ(f->fuente->GetFiltro(QStringLiteral("MONEDA")), "=GBP");
    EXPECT_EQ(f->tabla->RecordCount(), 1);
    // Ten scrolls in a row filter once, to the last row reached: the grid's dataset is
    // reopened by that one application only (cleared, then filtered).
    QStringList aperturas;
    f->tabla->AfterOpen = [&](TDataSet*) {
        aperturas << f->fuente->GetFiltro(QStringLiteral("MONEDA"));
    };
    tablaFiltro->First();
    for (int i = 0; i < 10; ++i)
        tablaFiltro->MoveBy(i % 2 ? -1 : 1);
    EXPECT_TRUE(aperturas.isEmpty());
    EXPECT_TRUE(Esperar([&] { return aperturas.size() >= 2; }, 3000));
    QTest::qWait(400);
    EXPECT_EQ(aperturas, QStringList({"", "=EUR"}));
    EXPECT_EQ(f->fuente->GetFiltro(QStringLiteral("MONEDA")), "=EUR");
    EXPECT_EQ(f->tabla->RecordCount(), 2);
}

TEST_F(Seleccion, TheCategoryTreeFollowsTheDictionaryAndIsReused) {
    auto abrir = [&](const char* tabla) {
        auto* f = dynamic_cast<ChildConRejilla*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new ChildConRejilla(o); }, 0,
            QString()));
        f->tabla->SetDatabase(f->IBT()->DefaultDatabase());
        f->tabla->SetTransaction(f->IBT());
        f->tabla->SetTableName(QString::fromLatin1(tabla));
        if (!f->IBT()->InTransaction())
            f->IBT()->StartTransaction();
        f->tabla->Open();
        return f;
    };
    ChildConRejilla* f = abrir("SEL_CAT");
    auto* tv = qobject_cast<TQelDBTreeView*>(f->CrearArbolCategorias(f->grid));
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->objectName(), "TVGrid");
    EXPECT_EQ(tv->KeyFieldName(), "ID");
    EXPECT_EQ(tv->RefFieldName(), "PADRE");
    EXPECT_TRUE(tv->isVisible());
    EXPECT_TRUE(f->grid->isVisible());
    EXPECT_EQ(tv->topLevelItemCount(), 2);
    // Reopening reuses the tree.
    f->tabla->Close();
    f->tabla->Open();
    EXPECT_EQ(f->CrearArbolCategorias(f->grid), tv);
    // No tree definition: none.
    ChildConRejilla* g = abrir("SEL_MON");
    EXPECT_EQ(g->CrearArbolCategorias(g->grid), nullptr);
    // The bracket form hides the grid and the tree fills the place.
    ChildConRejilla* h = abrir("SEL_CAT2");
    auto* tv2 = qobject_cast<TQelDBTreeView*>(h->CrearArbolCategorias(h->grid));
    ASSERT_NE(tv2, nullptr);
    EXPECT_FALSE(h->grid->isVisible());
    EXPECT_TRUE(tv2->isVisible());
}

TEST_F(Seleccion, AChildGridCarriesItsCategoryTreeAndItsFilterPanelTogether) {
    auto* f = dynamic_cast<ChildConRejilla*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new ChildConRejilla(o); }, 0,
        QString()));
    ASSERT_NE(f, nullptr);
    f->tabla->SetDatabase(f->IBT()->DefaultDatabase());
    f->tabla->SetTransaction(f->IBT());
    f->tabla->SetTableName(QStringLiteral("SEL_ART"));
    if (!f->IBT()->InTransaction())
        f->IBT()->StartTransaction();
    f->tabla->Open();
    f->tabla->First();
    auto* tv = qobject_cast<TQelDBTreeView*>(f->CrearArbolCategorias(f->grid));
    f->CrearPanelFiltro(f->grid);
    ASSERT_NE(tv, nullptr);
    auto* panel = f->findChild<TPanel*>(QStringLiteral("PanelFiltroGrid"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(tv->isVisible());
    // The panel filters the rows to the first row's currency; the tree follows the grid's rows.
    EXPECT_EQ(f->fuente->GetFiltro(QStringLiteral("MONEDA")), "=EUR");
    EXPECT_EQ(f->tabla->RecordCount(), 4);
    tv->expandAll();
    EXPECT_EQ(tv->topLevelItemCount(), 2);
    f->Ventana()->resize(760, 480);
    Foto(f, "panelfiltro.png");
}

// A lookup table of 600 rows, the field's value near its end: the window opens on it without
// the rows before it, which come as the user goes up (the bar, Up, PgUp, Ctrl+Home).
TEST_F(Seleccion, ALargeLookupOpensOnTheValueAndReadsTheRowsAboveWhenGoingUp) {
    for (const char* sql :
         {"create table SEL_BIG (COD varchar(10) not null primary key, NOMBRE varchar(40))",
          "execute block as declare i integer = 1; begin while (i <= 600) do begin insert into "
          "SEL_BIG values ('B' || lpad(:i, 4, '0'), 'Articulo ' || :i); i = i + 1; end end",
          "create table SEL_DOC4 (ID integer not null primary key, ART varchar(10))",
          "insert into SEL_DOC4 values (1, 'B0590')",
          "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA) values "
          "('SEL_DOC4', 'ART', 'SEL_BIG')"})
        ExecSql(db_, QString::fromUtf8(sql));
    // A transaction that knows the new tables.
    tr_->Rollback();
    tr_->StartTransaction();
    TQelIBTable doc;
    doc.SetDatabase(dm_->IBDBProd()->Connection());
    doc.SetTransaction(tr_.get());
    doc.SetTableName(QStringLiteral("SEL_DOC4"));
    doc.Open();
    TField* art = doc.FieldByName(QStringLiteral("ART"));
    ASSERT_TRUE(AbrirOjear(ventana_.data(), art, false));
    TFormSelTab* w = Ventana();
    ASSERT_NE(w, nullptr);
    TDataSet* ds = w->GridSel->DataSet();
    TQelDBGrid* grid = w->GridSel;
    EXPECT_EQ(ValorLookup(w), "B0590");
    EXPECT_TRUE(ds->HasEarlierRows());
    EXPECT_LE(ds->FetchedRows(), 11); // the value's row and the ten after it
    Foto(w, "seleccion_grande.png");
    // A step up of the bar at the top: blocks of rows above, the current row stays.
    grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    ProcessEvents();
    EXPECT_GE(ds->CursorRow(), TQelDBGridModel::kBloque);
    EXPECT_EQ(grid->currentIndex().row(), ds->CursorRow());
    EXPECT_EQ(ValorLookup(w), "B0590");
    Pulsar(grid, Qt::Key_Up);
    EXPECT_EQ(ValorLookup(w), "B0589");
    for (int i = 0; i < 6; ++i)
        Pulsar(grid, Qt::Key_PageUp);
    const QString arriba = ValorLookup(w);
    EXPECT_LT(arriba, QStringLiteral("B0589"));
    Foto(w, "seleccion_grande_repag.png");
    // The record number counts the rows not read yet too.
    EXPECT_EQ(ds->RecNo(), arriba.mid(1).toInt());
    EXPECT_EQ(ValorLookup(w), arriba);
    Pulsar(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(ValorLookup(w), "B0001");
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_FALSE(ds->HasEarlierRows());
    // Enter on the first column fills the field as always.
    Pulsar(grid, Qt::Key_Down);
    grid->SetSelectedIndex(0);
    Pulsar(grid, Qt::Key_Return);
    ProcessEvents();
    EXPECT_EQ(art->AsString(), "B0002");
}

} // namespace
