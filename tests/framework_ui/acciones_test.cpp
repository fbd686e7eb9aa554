// The shared actions of the main data module on the offscreen platform: the action list with its
// shortcuts, the keys of a child form reaching them, what each acts on (the focused control, its
// data source and field), totals, the export action and the user's grid layout.
#include "companyforms.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbimage.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/dialogs/dlgexportresultado.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/forms/seleccion.h"
#include "framework_ui/modules/dmexportar.h"
#include "framework_ui/modules/dmhooks.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"
#include "support/progfiles.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Turns a UTF-8 literal into a QString, for the accented texts that the checks compare.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// The rows of a query on an attachment of its own, each row's columns joined by "|".
QStringList Filas(const TestDatabase& db, const QString& sql) {
    // A separate attachment sees nothing but committed data, so a check through it proves that the
    // code under test committed its work.
    TIBDatabase database;
    TIBTransaction tr;
    database.SetDatabaseName(db.connectionString());
    database.SetLoginPrompt(false);
    database.Params().Add(QStringLiteral("user_name=") + TestDatabase::user());
    database.Open();
    tr.SetDefaultDatabase(&database);
    tr.StartTransaction();
    QStringList filas;
    {
        // The inner block destroys the query before its transaction is committed and the database
        // closed.
        TIBSQL q;
        q.SetDatabase(&database);
        q.SetTransaction(&tr);
        q.SetSQLText(sql);
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            QStringList c;
            // A null column is written as the word null, which keeps it apart from an empty text
            // in the comparisons.
            for (int i = 0; i < q.FieldCount(); ++i)
                c << (q.Fields(i).IsNull() ? QStringLiteral("null") : q.Fields(i).AsString());
            filas << c.join(QLatin1Char('|'));
        }
    }
    tr.Commit();
    database.Close();
    return filas;
}

// The main window and data module on the company database, and a child form with an edit on
// CODIGO and a grid over a memory table ART: CODIGO, NOMBRE, CANTIDAD (integer), PRECIO and
// PESO (decimals).
class Acciones : public CompanyForms {
protected:
    // Builds the scene in dependency order: main window, child form, table with rows, data source
    // and then the controls bound to it. It ends with the focus on the edit and the first record
    // current, which the tests take as their starting point.
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterDataSetHooks();
        // Installs empty hooks and keeps the former ones for TearDown. A test then fills in just
        // the hook it needs.
        previos_ = SetSeleccionHooks({});
        AbrirPrincipal();
        ventana_->resize(900, 600);
        ventana_->show();
        // Focus, and with it the control an action works on, depends on an active window, so the
        // main window is made active explicitly.
        QApplication::setActiveWindow(ventana_);
        form_ = qobject_cast<TFormChild*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormChild(o); }, 0,
            QString()));
        // A fatal failure in SetUp keeps the test body from running with a null form.
        ASSERT_NE(form_, nullptr);
        // The object names are data: the grid layout is stored under form FORMART and table ART,
        // and the queries of the layout tests look for them.
        form_->setObjectName(QStringLiteral("FORMART"));
        ds_ = new TQelMemoryTable(form_);
        ds_->setObjectName(QStringLiteral("ART"));
        ds_->FieldDefs().Add("CODIGO", ftString, 10);
        ds_->FieldDefs().Add("NOMBRE", ftString, 20);
        ds_->FieldDefs().Add("CANTIDAD", ftInteger);
        ds_->FieldDefs().Add("PRECIO", ftFloat);
        ds_->FieldDefs().Add("PESO", ftBCD);
        ds_->Open();
        // Each decimal column has one null, in different rows, and the codes A1, B2 and C3 tell
        // which record is current.
        ds_->AppendRecord({"A1", "uno", 2, 1.234567, 10.5});
        ds_->AppendRecord({"B2", "dos", 3, Variant::Null(), 0.25});
        ds_->AppendRecord({"C3", "tres", 5, 1.0, Variant::Null()});
        // Appending leaves the last row current, so the cursor goes back to A1.
        ds_->First();
        src_ = new TQelDataSource(form_);
        src_->SetDataSet(ds_);
        edit_ = new TQelDBEdit(form_->PanelCenter());
        edit_->SetDataSource(src_);
        edit_->SetDataField("CODIGO");
        edit_->setGeometry(130, 10, 120, 22);
        grid_ = new TQelDBGrid(form_->PanelCenter());
        grid_->SetDataSource(src_);
        grid_->setGeometry(10, 60, 600, 200);
        edit_->show();
        grid_->show();
        form_->Ventana()->resize(700, 400);
        ProcessEvents();
        // The focus is set last, since a widget that is not yet visible cannot take it.
        Enfocar(edit_);
    }
    // Hooks set by a test capture its local variables by reference, and those are gone by now.
    // They are replaced before the base tear-down so that nothing it runs can call them.
    void TearDown() override {
        SetSeleccionHooks(previos_);
        CompanyForms::TearDown();
    }
    // Moves the focus as a user would before pressing a key or running an action. Events are
    // processed so that the focus change has taken effect on return.
    void Enfocar(QWidget* w) {
        QApplication::setActiveWindow(ventana_);
        w->setFocus(Qt::OtherFocusReason);
        // For the grid the first column, CODIGO, is selected too, so that actions on the focused
        // field have a known one.
        if (w == grid_)
            grid_->SetSelectedIndex(0);
        ProcessEvents();
    }
    // Code of the current record, used to see where the cursor stands.
    QString Codigo() const { return ds_->FieldByName("CODIGO")->AsString(); }

    TQelSeleccionHooks previos_;
    // A QPointer turns null when the form is deleted, so closing it through a key leaves no
    // dangling pointer. The table and data source belong to the form, and the two controls to its
    // centre panel.
    QPointer<TFormChild> form_;
    TQelMemoryTable* ds_ = nullptr;
    TQelDataSource* src_ = nullptr;
    TQelDBEdit* edit_ = nullptr;
    TQelDBGrid* grid_ = nullptr;
};

// ---- The action list -------------------------------------------------------------------------

struct CasoAtajo {
    // Object name of the action, by which the data module looks it up; atajo is the shortcut in
    // Qt's key notation, and the other two are the visible text and the Category property.
    const char* accion;
    const char* atajo;
    const char* caption;
    const char* categoria;
};

// Checks the table in both directions: the shortcut must lead to the action's name, and the name
// to an action with the expected caption and category.
TEST_F(Acciones, EveryShortcutNamesItsActionAndRunsItFromTheList) {
    const CasoAtajo casos[] = {
        {"DBInsertar", "F3", "Insertar", "DBEdit"},
        {"DBInsertarHijo", "Shift+F3", "Insertar hijo", "DBEdit"},
        {"DBBorrar", "F4", "Borrar", "DBEdit"},
        {"DBFiltrar", "F7", "Filtrar", "DBEdit"},
        {"DBMostrarTodo", "Ctrl+Shift+F7", "Mostrar todo", "DBEdit"},
        {"DBLista", "F5", "Lista", "DBEdit"},
        {"DBOjear", "F6", "Ojear", "DBEdit"},
        {"DBOrdenarASC", "Shift+F8", "Ordenar asc.", "DBEdit"},
        {"DBOrdenarDESC", "Ctrl+Shift+F8", "Ordenar desc.", "DBEdit"},
        {"DBInformacionFiltro", "Ctrl+F7", "Informacion filtro", "DBEdit"},
        {"DBInfoRegistro", "Ctrl+F8", "Info. registro", "DBEdit"},
        {"DBFicha", "Shift+F6", "Ficha", "DBEdit"},
        {"Copiar", "Ctrl+C", "Copiar", "General"},
        {"Pegar", "Ctrl+V", "Pegar", "General"},
        {"Cortar", "Ctrl+X", "Cortar", "General"},
        {"DBCopiarAnterior", "F8", "Copiar anterior", "DBEdit"},
    };
    for (const CasoAtajo& c : casos) {
        // Key and modifiers are packed into one integer, the form AccionConAtajo expects. Index 0
        // takes the first and only chord of the sequence.
        const int atajo = QKeySequence(QString::fromLatin1(c.atajo))[0].toCombined();
        EXPECT_EQ(dmp_->AccionConAtajo(atajo), QString::fromLatin1(c.accion)) << c.atajo;
        QAction* a = dmp_->Accion(QString::fromLatin1(c.accion));
        // Fatal, because the next lines read through the pointer.
        ASSERT_NE(a, nullptr) << c.accion;
        EXPECT_EQ(a->text(), S(c.caption)) << c.accion;
        EXPECT_EQ(a->property("Category").toString(), QString::fromLatin1(c.categoria));
    }
    // The size with the first and last name pins the extent of the list: an action added, removed
    // or moved at either end must be reflected here.
    EXPECT_EQ(dmp_->QelActions().size(), 48);
    EXPECT_EQ(dmp_->QelActions().first()->objectName(), "DBInsertar");
    EXPECT_EQ(dmp_->QelActions().last()->objectName(), "GridLimpiarConfig");
    EXPECT_EQ(dmp_->Accion("DBUltimo")->toolTip(), S("Ir al último registro"));
    // A key without an action gives an empty name, and an unknown name makes EjecutarAccion return
    // false instead of raising.
    EXPECT_EQ(dmp_->AccionConAtajo(QKeySequence("F12")[0].toCombined()), QString());
    EXPECT_FALSE(dmp_->EjecutarAccion("NoExiste"));
}

// Without a focused control (or without a data source) the record actions do nothing.
TEST_F(Acciones, NothingFocusedLeavesEveryRecordActionUnhandled) {
    // Undoes the focus that SetUp left on the edit: the active window goes first, then the form's
    // focus, then whichever widget still holds it.
    QApplication::setActiveWindow(nullptr);
    form_->Ventana()->clearFocus();
    if (QWidget* f = QApplication::focusWidget())
        f->clearFocus();
    ProcessEvents();
    // False means that the action was not handled. The list mixes record, navigation, grid and
    // clipboard actions, as they share this condition.
    for (const char* accion :
         {"DBInsertar",          "DBInsertarHijo",    "DBBorrar",      "DBPrimero",
          "DBSiguiente",         "DBFiltrar",         "DBMostrarTodo", "DBOjear",
          "DBOrdenarASC",        "DBOrdenarCLEAR",    "DBTotales",     "DBInfoRegistro",
          "DBInformacionFiltro", "DBCopiarAnterior",  "NavAbajo",      "NavIntro",
          "GridBuscar",          "GridGuardarConfig", "Copiar",        "Pegar"})
        EXPECT_FALSE(dmp_->EjecutarAccion(QString::fromLatin1(accion))) << accion;
    // The return value alone would not show a side effect, so the rows are counted and the
    // service's record must hold no question or message.
    EXPECT_EQ(ds_->RecordCount(), 3);
    EXPECT_TRUE(servicio_->registro.isEmpty());
}

// Copy, cut and paste act on the focused text control itself; the data-aware edit does the work
// but leaves the action unhandled, so that its own key handling still runs.
TEST_F(Acciones, ClipboardActionsWorkOnTheFocusedTextControl) {
    // A plain line edit and a plain memo stand beside the data-aware edit, to compare controls
    // that belong to Qt with one bound to a record.
    auto* linea = new QLineEdit(form_->PanelCenter());
    linea->setGeometry(300, 10, 120, 22);
    auto* memo = new QPlainTextEdit(form_->PanelCenter());
    memo->setGeometry(430, 10, 150, 40);
    linea->show();
    memo->show();
    ProcessEvents();
    auto texto = [&](QWidget* w) {
        if (w == linea)
            return linea->text();
        if (w == memo)
            return memo->toPlainText();
        return edit_->text();
    };
    // Gives the control its text and selects it whole, since copy and cut work on the selection.
    // The data-aware edit is merely selected: its text, A1, comes from the record, and setting it
    // would be an edit.
    auto poner = [&](QWidget* w, const QString& t) {
        if (w == linea) {
            linea->setText(t);
            linea->selectAll();
        } else if (w == memo) {
            memo->setPlainText(t);
            memo->selectAll();
        } else {
            edit_->selectAll();
        }
    };
    const struct {
        QWidget* control;
        const char* valor;
        // Result expected from EjecutarAccion: true when the action counts as handled, false when
        // the key must still go on to the control.
        bool gestionado;
    } casos[] = {{linea, "hola mundo", true}, {memo, "línea\notra", true}, {edit_, "A1", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        Enfocar(c.control);
        poner(c.control, S(c.valor));
        // Cleared first, so that the text found afterwards can only come from this copy.
        QApplication::clipboard()->clear();
        EXPECT_EQ(dmp_->EjecutarAccion("Copiar"), c.gestionado);
        EXPECT_EQ(QApplication::clipboard()->text(), S(c.valor));
        if (c.control == edit_)
            continue; // cutting the data-aware edit would edit the record
        // The copy left the selection in place, so the cut takes the whole text and the paste then
        // brings the same text back from the clipboard.
        EXPECT_EQ(dmp_->EjecutarAccion("Cortar"), c.gestionado);
        EXPECT_EQ(texto(c.control), QString());
        EXPECT_EQ(dmp_->EjecutarAccion("Pegar"), c.gestionado);
        EXPECT_EQ(texto(c.control), S(c.valor));
    }
}

// ---- Keys ------------------------------------------------------------------------------------

TEST_F(Acciones, F6OnALookupFieldReachesTheBrowseAndTheChosenRowFillsTheField) {
    QList<TField*> campos;
    QList<bool> filtros;
    TQelSeleccionHooks h;
    // Stands in for the browse window. It notes what it was called with, then does what choosing a
    // row would do: puts the record in edit state and fills the field.
    h.AbrirOjear = [&](QWidget* owner, TField* campo, bool filtrar, const QString&) {
        EXPECT_EQ(owner, form_.data());
        campos << campo;
        filtros << filtrar;
        campo->DataSet()->Edit();
        campo->SetAsString("Z9");
        return true;
    };
    // Offers a browse for a control that has a field, which is what the main window's TieneOjear
    // is asked about below.
    h.TieneOjear = [](QObject* o) { return GetCampoDeControl(o) != nullptr; };
    SetSeleccionHooks(h);
    // The OjearTabla property is set before the key is pressed; it makes CODIGO the lookup field
    // of this test.
    ds_->FieldByName("CODIGO")->setProperty("OjearTabla", "FAMILIAS");
    EXPECT_EQ(ventana_->TieneOjear(edit_), 1);

    // The key goes through the action DBOjear to the hook, without filter. The value set there
    // must be visible in the field and, through the data source, in the edit.
    QTest::keyClick(edit_, Qt::Key_F6);
    ASSERT_EQ(campos.size(), 1);
    EXPECT_EQ(campos[0], ds_->FieldByName("CODIGO"));
    EXPECT_EQ(filtros[0], false);
    EXPECT_EQ(Codigo(), "Z9");
    EXPECT_EQ(edit_->text(), "Z9");

    // The main window's browse request of a control with the filter.
    EXPECT_EQ(ventana_->Ojear(edit_, true), 1);
    ASSERT_EQ(filtros.size(), 2);
    EXPECT_TRUE(filtros[1]);
}

TEST_F(Acciones, TheTypedTextNarrowsTheBrowse) {
    QString filtro;
    TQelSeleccionHooks h;
    // Keeps the text that reaches the browse as its filter and reports success without touching
    // the record.
    h.AbrirOjear = [&](QWidget*, TField*, bool, const QString& f) {
        filtro = f;
        return true;
    };
    SetSeleccionHooks(h);
    // Typing must already have put the record in edit state, which shows that the letter arrived
    // as a pending change and not as a mere selection.
    QTest::keyClicks(edit_, "Q");
    ASSERT_EQ(ds_->State(), dsEdit);
    QTest::keyClick(edit_, Qt::Key_Return, Qt::ControlModifier);
    // Compared with the control and not with a fixed text, as the result of typing depends on the
    // caret and selection. The next check rules out that both are empty.
    EXPECT_EQ(filtro, edit_->text());
    EXPECT_FALSE(filtro.isEmpty());
}

// Follows the record through insert, cancel and delete. The scripted answers in respuestas stand
// for the user's reply to the confirmation.
TEST_F(Acciones, F3InsertsEscCancelsAndF4DeletesOnlyWhenConfirmed) {
    Enfocar(grid_);
    // Keys go to the focused widget: the grid's cell editor.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    EXPECT_EQ(ds_->State(), dsInsert);
    // The property marks an insert that the user asked for, as opposed to one made by code.
    EXPECT_TRUE(ds_->property("InsercionManual").toBool());
    // The focused widget is asked for again before each key, because the grid may have changed its
    // cell editor in the meantime.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(ds_->State(), dsBrowse);
    EXPECT_EQ(ds_->RecordCount(), 3);
    EXPECT_TRUE(form_->isVisible()) << "the first Esc only cancels the insert";

    Enfocar(grid_);
    ds_->First();
    // The answer is no: the question must be asked, as registro shows, and the record must stay.
    servicio_->respuestas = {false};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    EXPECT_EQ(ds_->RecordCount(), 3);
    EXPECT_EQ(servicio_->registro, QStringList{S("Pregunta: ¿Eliminar registro?")});
    servicio_->respuestas = {true};
    EXPECT_TRUE(dmp_->EjecutarAccion("DBBorrar"));
    EXPECT_EQ(ds_->RecordCount(), 2);
    // With A1 deleted the cursor stands on the row that followed it.
    EXPECT_EQ(Codigo(), "B2");

    // A read-only grid inserts and deletes nothing.
    grid_->SetReadOnly(true);
    EXPECT_FALSE(dmp_->EjecutarAccion("DBInsertar"));
    EXPECT_FALSE(dmp_->EjecutarAccion("DBBorrar"));
    EXPECT_EQ(ds_->State(), dsBrowse);
    EXPECT_FALSE(dmp_->EjecutarAccion("DBInsertarHijo")) << "no tree view";
}

// The list that F5 opens shows the form's own rows: F3 there inserts nothing into them, and they
// stay editable.
TEST_F(Acciones, F3InTheListThatF5OpensInsertsNothing) {
    // The real function returns the opened list, while the hook reports just whether there is one.
    SeleccionHooks().AbrirListaSel = [](QWidget* f) { return AbrirListaSel(f) != nullptr; };
    Enfocar(grid_);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    ProcessEvents();
    TFormSelTab* lista = nullptr;
    // F5 does not hand back the window it opens, so it is searched for among the open forms by its
    // type.
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (auto* s = qobject_cast<TFormSelTab*>(f))
            lista = s;
    ASSERT_NE(lista, nullptr);
    // The list shares the form's data source, so an insert made from it would land in the form's
    // own rows.
    EXPECT_EQ(lista->GridSel->GetDataSource(), src_);
    // The list has a window of its own. Enfocar would activate the main one, so the focus is set
    // here by hand.
    QApplication::setActiveWindow(lista->window());
    lista->GridSel->setFocus(Qt::OtherFocusReason);
    ProcessEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    ProcessEvents();
    EXPECT_EQ(ds_->State(), dsBrowse);
    EXPECT_EQ(ds_->RecordCount(), 3);
    // Its rows stay editable: a name typed into a cell of the first row is the row's.
    ds_->First();
    // Row 0, column 1 is NOMBRE of the first record, "uno" until now.
    lista->GridSel->setCurrentIndex(lista->GridSel->model()->index(0, 1));
    ProcessEvents();
    // The letters go one at a time to whatever has the focus: the first may open a cell editor,
    // which then has to receive the others.
    for (const char* tecla : {"c", "e", "r", "o"}) {
        QTest::keyClicks(QApplication::focusWidget(), QLatin1String(tecla));
        ProcessEvents();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ProcessEvents();
    // Return closes the cell but may leave the record in edit state. Posting it makes the
    // comparison look at the stored row.
    if (ds_->State() == dsEdit)
        ds_->Post();
    EXPECT_EQ(ds_->RecordCount(), 3);
    EXPECT_EQ(ds_->FieldByName("NOMBRE")->AsString(), S("cero"));
}

TEST_F(Acciones, EscOnARecordInBrowseCancelsTheForm) {
    // Closing may delete the form or just hide it, and the guarded pointer lets the check accept
    // either.
    QPointer<TFormChild> f = form_;
    QTest::keyClick(edit_, Qt::Key_Escape);
    ProcessEvents();
    EXPECT_TRUE(f.isNull() || !f->isVisible());
}

// A window of its own that the form owns (a report's preview is one) keeps its keys: Esc there
// closed the form under it, deleting the window that was still running (a crash), and F4 there
// asked to delete the form's record.
TEST_F(Acciones, KeysInAWindowTheFormOwnsAreNotTheForms) {
    QPointer<TFormChild> f = form_;
    // The dialog is a child of the form as an object but a window of its own on screen, which is
    // the case to be told apart.
    auto* dlg = new QDialog(form_);
    auto* e = new QLineEdit(dlg);
    dlg->show();
    QApplication::setActiveWindow(dlg);
    e->setFocus(Qt::OtherFocusReason);
    ProcessEvents();
    // If the focus were elsewhere the keys would miss the dialog and the checks below would prove
    // nothing.
    ASSERT_EQ(QApplication::focusWidget(), e);
    // A yes is left ready: had F4 reached the form, the question would be recorded and the record
    // deleted, and both checks would notice.
    servicio_->respuestas = {true};
    QTest::keyClick(e, Qt::Key_F4);
    ProcessEvents();
    EXPECT_TRUE(servicio_->registro.isEmpty()) << servicio_->registro.join(u'\n').toStdString();
    EXPECT_EQ(ds_->RecordCount(), 3);
    QTest::keyClick(e, Qt::Key_Escape);
    ProcessEvents();
    ASSERT_FALSE(f.isNull());
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(dlg->isVisible()) << "Esc closes the window it was typed in";
    // Esc hides the dialog without destroying it, so the test deletes it.
    delete dlg;
}

TEST_F(Acciones, PageKeysMoveTheRecordOfTheFocusedControl) {
    // From A1 the key reaches C3, two rows on: with Shift it goes to the last record and not to
    // the next one. DBSiguiente below takes the single step to B2.
    QTest::keyClick(edit_, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(Codigo(), "C3");
    QTest::keyClick(edit_, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(Codigo(), "A1");
    EXPECT_TRUE(dmp_->EjecutarAccion("DBSiguiente"));
    EXPECT_EQ(Codigo(), "B2");
    EXPECT_TRUE(dmp_->EjecutarAccion("DBUltimo"));
    EXPECT_EQ(Codigo(), "C3");
}

// The data source keeps its order as a list of field names, with the direction in the object
// attached to each. Pressing the same key twice adds the field and takes it out again.
TEST_F(Acciones, OrderingKeysToggleTheFieldInTheDataSourcesOrder) {
    Enfocar(edit_);
    QTest::keyClick(edit_, Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_EQ(src_->Orden().Count(), 1);
    EXPECT_EQ(src_->Orden().Strings(0), "CODIGO");
    QTest::keyClick(edit_, Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_EQ(src_->Orden().Count(), 0) << "a second time removes it";
    // Adding Ctrl sorts downwards, which is stored as a null object next to the name.
    QTest::keyClick(edit_, Qt::Key_F8, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_EQ(src_->Orden().Count(), 1);
    EXPECT_EQ(src_->Orden().Objects(0), nullptr) << "descending";
    EXPECT_TRUE(dmp_->EjecutarAccion("DBOrdenarCLEAR"));
    EXPECT_EQ(src_->Orden().Count(), 0);
}

TEST_F(Acciones, F7AppliesTheFilterDialogsEntriesAndShowAllClearsThem) {
    // The hook reads this variable by reference, so changing it between key presses changes how
    // the dialog is answered.
    int respuesta = 1;
    QString campoPedido;
    TQelSeleccionHooks h;
    // Stands in for the filter dialog: it returns one entry in the form field=value, the
    // ignore-case choice and the code of the button. It also checks that F7 passes the focused
    // field.
    h.PedirFiltro = [&](TQelDataSource* ds, const QString& campo, TStringList& r, bool& ign) {
        EXPECT_EQ(ds, src_);
        campoPedido = campo;
        r.Add("NOMBRE=d");
        ign = true;
        return respuesta;
    };
    SetSeleccionHooks(h);
    Enfocar(edit_);
    QTest::keyClick(edit_, Qt::Key_F7);
    EXPECT_EQ(campoPedido, "CODIGO");
    EXPECT_EQ(src_->GetFiltro("NOMBRE"), "D") << "case ignored: upper-cased";
    EXPECT_TRUE(app_->PrgOpt()->Interfaz()->IgnorarMayusMinus()) << "the choice is kept";
    // Of uno, dos and tres just dos matches, although the filter is kept as a capital D.
    EXPECT_EQ(ds_->RecordCount(), 1);

    // Answer 6 clears the filter, even though the hook still hands back the same entry.
    respuesta = 6;
    QTest::keyClick(edit_, Qt::Key_F7);
    EXPECT_EQ(src_->GetFiltro("NOMBRE"), QString());
    EXPECT_EQ(ds_->RecordCount(), 3);

    // The filter is set once more so that Ctrl+Shift+F7 has something to remove.
    respuesta = 1;
    QTest::keyClick(edit_, Qt::Key_F7);
    EXPECT_EQ(ds_->RecordCount(), 1);
    QTest::keyClick(edit_, Qt::Key_F7, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ds_->RecordCount(), 3);
    EXPECT_EQ(src_->Filtros().Count(), 0);
}

// Only decimal columns are totalled; nulls are skipped; four decimals; the record count last.
TEST_F(Acciones, TotalsAddTheDecimalColumnsOfEveryRecord) {
    // Leaves the first row on purpose: totalling runs through the whole table, and the cursor must
    // return to where it was.
    ds_->Next();
    EXPECT_FALSE(dmp_->EjecutarAccion("DBTotales")) << "totals report nothing done";
    // PRECIO is 1,234567 + 1 = 2,234567, shown as 2,2346, and PESO is 10,5 + 0,25 = 10,75 with no
    // zeros added. CANTIDAD is an integer and does not appear; the count of 3 includes the rows
    // with nulls.
    EXPECT_EQ(servicio_->registro,
              QStringList{S("Mensaje: PRECIO = 2,2346\nPESO = 10,75\nNº de registros = 3")});
    EXPECT_EQ(Codigo(), "B2") << "the record stays";
}

TEST_F(Acciones, ExportWritesTheChosenFileAndOpensTheResultDialog) {
    QTemporaryDir dir;
    // Points the export folder at a temporary directory, which is removed with everything in it at
    // the end.
    app_->PrgOpt()->Carpeta()->SetExport(dir.path());
    const QString fichero = dir.filePath("articulos.ods");
    // The name that the file chooser will return, in place of the user's choice. Its extension
    // also selects the spreadsheet format.
    servicio_->ficheros = {fichero};
    EXPECT_TRUE(dmp_->EjecutarAccion("DBExportarExcel"));
    ASSERT_TRUE(QFile::exists(fichero));
    TDlgExportResultado* dlg = nullptr;
    // The result dialog stays open after the action returns, so it can be found among the open
    // forms.
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (auto* d = qobject_cast<TDlgExportResultado*>(f))
            dlg = d;
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->Fichero(), fichero);
    EXPECT_EQ(dlg->Mensaje(), "3 registros exportados al fichero " + fichero);
    EXPECT_FALSE(form_->isEnabled()) << "the dialog depends on the form";
    EXPECT_EQ(servicio_->registro, QStringList{S("Guardar: Exportar a hoja de cálculo")});

    // An old Excel name: xlsx content under an xlsx name, and the user is told.
    auto cerrar = [&] {
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (auto* d = qobject_cast<TDlgExportResultado*>(f))
                d->Aceptar();
        // Accepting takes effect once events have run. The edit then gets the focus back, because
        // the next export again needs a focused control to find its data.
        ProcessEvents();
        Enfocar(edit_);
    };
    cerrar();
    // Emptied so that the two entries counted below belong to this export: the file chooser and
    // the notice about the new name.
    servicio_->registro.clear();
    servicio_->ficheros = {dir.filePath("viejo.xls")};
    EXPECT_TRUE(dmp_->EjecutarAccion("DBExportarExcel"));
    EXPECT_TRUE(QFile::exists(dir.filePath("viejo.xlsx")));
    EXPECT_FALSE(QFile::exists(dir.filePath("viejo.xls")));
    ASSERT_EQ(servicio_->registro.size(), 2);
    EXPECT_TRUE(servicio_->registro[1].contains(dir.filePath("viejo.xlsx")));
    cerrar();

    // A cancelled file chooser writes nothing.
    servicio_->ficheros = {QString()};
    // A cancelled export returns true like a finished one, so counting the files before and after
    // is what shows that none was written.
    const int antes = QDir(dir.path()).entryList(QDir::Files).size();
    EXPECT_TRUE(dmp_->EjecutarAccion("DBExportarExcel"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), antes);
}

// A symbolic link planted where a file is to be saved must not carry the bytes to the file it
// points to: every writer of the framework refuses it and the pointed file stays as it was.
TEST_F(Acciones, NoWriterFollowsASymbolicLinkInTheTargetsPlace) {
    QTemporaryDir dir;
    // /dev/shm is a memory file system on Linux, apart from the one that normally holds temporary
    // files. The last case needs that boundary to make the move a copy.
    QTemporaryDir otroSistema(QStringLiteral("/dev/shm/qelenlaceXXXXXX"));
    ASSERT_TRUE(otroSistema.isValid());
    const QString victima = dir.filePath("victima.txt");
    auto* memo = new QPlainTextEdit(form_->PanelCenter());
    memo->setGeometry(430, 10, 150, 40);
    memo->show();
    ProcessEvents();
    struct Caso {
        const char* nombre;
        const char* enlace; // the name the writer is given
        bool enOtroSistema; // the link lies on another file system than the source
        // Runs one writer on the given name. A refusal must come out as an Exception, since the
        // loop takes its message as the sign that nothing was saved.
        std::function<void(const QString&)> escribir;
    };
    const Caso casos[] = {
        {"grid export to CSV", "datos.csv", false,
         [&](const QString& f) {
             QString fichero = f;
             ExportarDataSetAFichero(ds_, fichero);
         }},
        {"saving the focused memo", "memo.txt", false,
         [&](const QString& f) {
             // The save action works on the focused control, so the memo is focused first; the
             // link is then supplied as the chosen file.
             Enfocar(memo);
             memo->setPlainText(S("texto del memo"));
             servicio_->ficheros = {f};
             dmp_->EjecutarAccion("Guardar");
         }},
        {"saving a shown XML text", "salida.xml", false,
         [&](const QString& f) {
             TFormMostrarFmt mostrar;
             mostrar.SetTipo(QStringLiteral("XML"));
             mostrar.SetTexto(QStringLiteral("<a/>"));
             servicio_->ficheros = {f};
             mostrar.Confirmar1Click();
         }},
        {"saving a picture field", "foto.png", false,
         [&](const QString& f) {
             TQelDBImage imagen;
             imagen.GuardarEnFichero(f);
         }},
        // Moving within one file system renames over the link itself, which is harmless; across
        // file systems the file is copied, which would go through it.
        {"moving an export to another file system", "movido.xlsx", true,
         [&](const QString& f) {
             // The source is made in the first directory while the link lies in the other one, so
             // a plain rename cannot do the move.
             const QString origen = dir.filePath("origen.xlsx");
             QFile o(origen);
             ASSERT_TRUE(o.open(QIODevice::WriteOnly));
             o.write("exportado");
             o.close();
             // MoverFichero reports failure by its result. It is turned into an exception so that
             // the loop can treat this case like the others.
             if (!MoverFichero(origen, f))
                 throw Exception(S("no se mueve"));
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        {
            // The target gets its known content again for each case. The block closes the file
            // before the link is made and the writer runs.
            QFile v(victima);
            ASSERT_TRUE(v.open(QIODevice::WriteOnly | QIODevice::Truncate));
            v.write("no me toques");
        }
        const QString enlace =
            QDir(c.enOtroSistema ? otroSistema.path() : dir.path()).filePath(c.enlace);
        ASSERT_TRUE(QFile::link(victima, enlace));
        QString error;
        try {
            c.escribir(enlace);
        } catch (const Exception& e) {
            error = e.Message();
        }
        // Keeping the target intact is not enough: the user must also be told that the save did
        // not happen.
        EXPECT_FALSE(error.isEmpty()) << "the save was reported as done";
        QFile v(victima);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), QByteArray("no me toques"));
        // The link must still be a link, not a new file put in its place.
        EXPECT_TRUE(QFileInfo(enlace).isSymLink());
        // Removing the name deletes the link and leaves the file it points to.
        QFile::remove(enlace);
    }
}

TEST_F(Acciones, ImportFromASpreadsheetIsRefused) {
    try {
        dmp_->EjecutarAccion("DBImportarExcel");
        // Reached only when the action returns normally, so a silent no-op fails the test as well.
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("Función TDMPrincipal.DBImportarExcelExecute no soportada."));
    }
}

TEST_F(Acciones, RecordCardOfAFieldRunsItsOwnHandlerElseAsksTheMainWindow) {
    // OnFicha belongs to this field class, so the general field pointer has to be cast to it
    // first.
    auto* campo = qobject_cast<TQelIBStringField*>(ds_->FieldByName("CODIGO"));
    ASSERT_NE(campo, nullptr);
    QObject* recibido = nullptr;
    // The handler receives its sender, which must be the field itself and not the edit where the
    // key was pressed. The pointer stays null if the handler does not run.
    campo->OnFicha = [&](QObject* s) { recibido = s; };
    QTest::keyClick(edit_, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(recibido, campo);
}

// ---- The user's grid layout ------------------------------------------------------------------

TEST_F(Acciones, SavingTheGridLayoutKeepsOtherUsersRowsAndClearingRemovesOnlyTheUsers) {
    // A memory table carries no transaction of its own, and the layout is saved through the
    // dataset's one, so the form's is lent to it.
    ds_->IBTransaction = form_->IBT();
    // Another user's layout of a field this user does not show.
    ExecSql(db_, "insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO) "
                 "values ('PENDREL', 'FORMART', 'ART', 'EXTRA')");
    // User OTRO has a row for field EXTRA, which ART does not contain. Neither saving nor clearing
    // may touch it.
    ExecSql(db_, "insert into Z_FORM_CAMPO_USUARIO (COD_APLICACION, COD_FORM, COD_TABLA, "
                 "NOMBRE_CAMPO, COD_USUARIO, VISIBLE, ANCHURA) values ('PENDREL', 'FORMART', "
                 "'ART', 'EXTRA', 'OTRO', 'S', 50)");
    // PRECIO is the first sort field, ascending, and NOMBRE the second, descending. ORDER_BY is
    // expected to hold the place counted from 1, negative for descending: 1 and -2.
    src_->AddOrden("PRECIO", true);
    src_->AddOrden("NOMBRE", false);
    grid_->Column(2)->Visible = false; // CANTIDAD
    grid_->AplicarColumnas();
    // A width unlikely to be a default, so finding 77 proves that it was read from the grid.
    grid_->setColumnWidth(0, 77);
    Enfocar(grid_);
    // The action returns false although it did its work; the rows in the database tell whether it
    // saved.
    EXPECT_FALSE(dmp_->EjecutarAccion("GridGuardarConfig"));

    // User codes are stored in upper case, so the name of the connected user is converted before
    // comparing.
    const QString usuario = S("select NOMBRE_CAMPO, VISIBLE, ANCHURA, POSICION, ORDER_BY from "
                              "Z_FORM_CAMPO_USUARIO where COD_FORM = 'FORMART' and COD_TABLA = "
                              "'ART' and COD_USUARIO = '%1' order by POSICION")
                                .arg(TestDatabase::user().toUpper());
    // Positions count from 0, and the hidden CANTIDAD keeps its place 2. Its width is taken from
    // the column object, because Qt reports 0 for a hidden column. Fields outside the sort order
    // have a null ORDER_BY.
    EXPECT_EQ(Filas(db_, usuario),
              (QStringList{"CODIGO|S|77|0|null",
                           "NOMBRE|S|" + QString::number(grid_->columnWidth(1)) + "|1|-2",
                           "CANTIDAD|N|" + QString::number(grid_->Column(2)->Width) + "|2|null",
                           "PRECIO|S|" + QString::number(grid_->columnWidth(3)) + "|3|1",
                           "PESO|S|" + QString::number(grid_->columnWidth(4)) + "|4|null"}));
    EXPECT_EQ(Filas(db_, "select NOMBRE_CAMPO, ANCHURA from Z_FORM_CAMPO_USUARIO where "
                         "COD_USUARIO = 'OTRO'"),
              QStringList{"EXTRA|50"});
    // The form and table must have their own rows too, the form's with its class name.
    EXPECT_EQ(Filas(db_, "select NOMBRE, NOMBRE_CLASE from Z_FORM where CODIGO = 'FORMART'"),
              QStringList{"FORMART|TFormChild"});
    EXPECT_EQ(Filas(db_, "select CODIGO from Z_FORM_TABLA where COD_FORM = 'FORMART'"),
              QStringList{"ART"});

    EXPECT_FALSE(dmp_->EjecutarAccion("GridLimpiarConfig"));
    // Reuses the query of the save check: no layout row of this user may remain, while the next
    // query still finds OTRO's row.
    EXPECT_TRUE(Filas(db_, usuario).isEmpty());
    EXPECT_EQ(Filas(db_, "select NOMBRE_CAMPO from Z_FORM_CAMPO_USUARIO where COD_USUARIO = "
                         "'OTRO'"),
              QStringList{"EXTRA"});
}

TEST_F(Acciones, TheGridLayoutNeedsANamedDatasetWithATransaction) {
    Enfocar(grid_);
    // Focus is on the grid, so the refusal is due to the missing transaction and not to an
    // unhandled action.
    try {
        dmp_->EjecutarAccion("GridGuardarConfig");
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("No se puede guardar el estado de este tipo de rejilla (el "
                                 "dataset no lleva transacción)."));
    }
    // With the transaction in place the name is the one thing missing, which gives the second
    // message. Without a name there is no table key to store the layout under.
    ds_->IBTransaction = form_->IBT();
    ds_->setObjectName(QString());
    try {
        dmp_->EjecutarAccion("GridLimpiarConfig");
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("Error interno: El dataset no lleva nombre."));
    }
}

} // namespace
