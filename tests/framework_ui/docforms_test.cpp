// The header/lines document form on a company database: datasets built from form definitions,
// tables and statements, the levels re-read by their timers, parameters from the levels above,
// keys inherited from the header, the panels, and the data display form.
#include "companyforms.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Decodes as UTF-8, so literals with accents or inverted question marks reach the comparisons and
// the database intact.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Two headers with two lines each, every line with two details; one header without lines.
const char* const kEsquema[] = {
    "create table DOC_CAB (ID integer not null primary key, NOMBRE varchar(40), NOTA varchar(20), "
    "CONFIRMADO char(1) default 'N')",
    "create table DOC_LIN (ID_CAB integer not null, LINEA integer not null, TEXTO varchar(40), "
    "constraint PK_DOC_LIN primary key (ID_CAB, LINEA), constraint FK_DOC_LIN foreign key "
    "(ID_CAB) references DOC_CAB (ID))",
    "create table DOC_DET (ID_CAB integer not null, LINEA integer not null, SUB integer not "
    "null, IMPORTE numeric(12,2), constraint PK_DOC_DET primary key (ID_CAB, LINEA, SUB))",
    "insert into DOC_CAB (ID, NOMBRE, NOTA) values (1, 'Uno', null)",
    "insert into DOC_CAB (ID, NOMBRE, NOTA) values (2, 'Dos', 'nota dos')",
    "insert into DOC_CAB (ID, NOMBRE) values (3, 'Tres')",
    "insert into DOC_LIN values (1, 1, 'uno-1')",
    "insert into DOC_LIN values (1, 2, 'uno-2')",
    "insert into DOC_LIN values (2, 1, 'dos-1')",
    "insert into DOC_LIN values (2, 2, 'dos-2')",
    "insert into DOC_DET values (1, 1, 1, 10)",
    "insert into DOC_DET values (1, 1, 2, 11)",
    "insert into DOC_DET values (1, 2, 1, 12)",
    "insert into DOC_DET values (2, 1, 1, 20)",
    "insert into DOC_DET values (2, 2, 1, 21)",
    "insert into DOC_DET values (2, 2, 2, 22)",
};

// One row of Z_FORM_TABLA, that is, one dataset of a form. The codigo is also the object name by
// which Dataset finds it. A null sql, tabla, posicion or tipo is stored as SQL null: the header
// usually gives a table and no statement, the lower levels a statement and no table.
struct Definicion {
    const char* codigo;
    const char* sql;
    const char* tabla;
    int nivel;
    const char* posicion;
    const char* tipo;
};

// Fixture for document forms. A test stores its definition with Definir, calls Abrir for the main
// window and opens the form with Documento; the definition has to be in the table before the
// Documento call that names it. What the lower levels show is checked after EsperarNivel, since
// they are read by timers that need the event loop.
class DocForms : public CompanyForms {
protected:
    // The base class goes first because the loop runs on db_. The statements run in array order:
    // the tables must exist before the inserts, and the rows of DOC_CAB must come before those of
    // DOC_LIN, whose foreign key refers to them.
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterFrameworkForms();
        RegisterDataSetHooks();
        for (const char* sql : kEsquema)
            ExecSql(db_, QString::fromUtf8(sql));
    }
    // Kept out of SetUp so that a test can store its form definitions before the main window
    // exists. Documento needs the window, so this comes before it.
    void Abrir() { AbrirPrincipal(); }

    // Stores one row per dataset under the form code `form`, the name that later follows "FORM="
    // in the text given to Documento.
    void Definir(const char* form, std::initializer_list<Definicion> filas) {
        for (const Definicion& d : filas)
            ExecSql(
                db_,
                QStringLiteral("insert into Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO, "
                               "\"SQL\", NOMBRE_TABLA, NIVEL, COD_FORM_POSICION, "
                               "COD_FORM_TABLA_TIPO) values ('PENDREL', :F, :C, :S, :T, :N, "
                               ":P, :K)"),
                [&](TIBSQL& sql) {
                    sql.ParamByName("F").SetAsString(QString::fromUtf8(form));
                    sql.ParamByName("C").SetAsString(QString::fromUtf8(d.codigo));
                    // Tells a null pointer from a text: null becomes SQL null and not an empty
                    // string, so a row without a statement or without a table has really none.
                    auto texto = [&](const char* n, const char* v) {
                        if (v)
                            sql.ParamByName(QString::fromLatin1(n))
                                .SetAsString(QString::fromUtf8(v));
                        else
                            sql.ParamByName(QString::fromLatin1(n)).SetAsVariant(Variant::Null());
                    };
                    texto("S", d.sql);
                    texto("T", d.tabla);
                    sql.ParamByName("N").SetAsInteger(d.nivel);
                    texto("P", d.posicion);
                    texto("K", d.tipo);
                });
    }

    // Opens a document form; unless `lista`, one that never turns into a list of its headers.
    TFormCabLinDet* Documento(const QString& code, bool lista = false) {
        // The form is chosen by the text in `code`: "FORM=" and a stored definition, "G:" and a
        // table, "NOMBRE_TABLA=" and a table, or "SQL=" and a statement, with further name=value
        // pairs after semicolons.
        TQelFormBase* f = AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormCabLinDet(o); }, 0,
            code);
        // The cast gives null for a form of another class and also when none was opened, so
        // callers check the result before using it.
        auto* doc = qobject_cast<TFormCabLinDet*>(f);
        // List mode comes on while the event loop runs, as the tests that wait for it show, so
        // forbidding it right after the opening keeps a form with three headers as a document.
        if (doc && !lista)
            doc->SetListaPermitida(false);
        return doc;
    }

    // Matches the object name exactly, case included, and gives the first match or null. For a
    // form built from definitions that name is the CODIGO of the row, such as "LIN".
    static TDataSet* Dataset(TFormCabLinDet* f, const char* nombre) {
        for (TDataSet* d : f->DataSetsCreados())
            if (d->objectName() == QLatin1String(nombre))
                return d;
        return nullptr;
    }
    // The values of one column over the rows of an open dataset.
    static QStringList Columna(TDataSet* ds, const char* campo) {
        QStringList r;
        // A closed or absent dataset gives an empty list, so a comparison with the expected rows
        // fails with a readable message instead of reading a null pointer.
        if (!ds || !ds->Active())
            return r;
        // The scan moves the dataset's own cursor, and the levels below depend on that row. The
        // bookmark brings it back, so that looking at a column does not change what the test goes
        // on to check.
        const QByteArray marca = ds->GetBookmark();
        // With the controls disabled the bound controls do not follow the scan row by row. They
        // are enabled again only after the cursor is back on its row.
        ds->DisableControls();
        for (ds->First(); !ds->Eof(); ds->Next())
            r << ds->FieldByName(QString::fromLatin1(campo))->AsString();
        // There is no row to return to when the bookmark is empty, as with a dataset without rows.
        if (!marca.isEmpty())
            ds->GotoBookmark(marca);
        ds->EnableControls();
        return r;
    }
    // Runs the event loop until the level's timer has fired.
    static bool EsperarNivel(TFormCabLinDet* f, int nivel) {
        // The timer of level n re-reads level n + 1, so waiting for level 0 makes the lines ready.
        // A timer not yet created counts as not fired, but one that exists and is stopped
        // satisfies the wait at once: call this after the move that starts it. False after 5000
        // ms.
        return Esperar([&] { return f->TimerSinc(nivel) && !f->TimerSinc(nivel)->isActive(); },
                       5000);
    }
};

// Header, lines and details, each level reading its parameters from the rows above: :ID comes from
// DOC_CAB and :LINEA from the current row of DOC_LIN. The "order by" clauses fix the row order the
// tests compare with. The array behind the list lives as long as this constant, so it can be
// passed to Definir from several tests.
const std::initializer_list<Definicion> kTresNiveles = {
    {"CAB", nullptr, "DOC_CAB", 0, "CAB", "FORMULARIO"},
    {"LIN", "select * from DOC_LIN where ID_CAB = :ID order by LINEA", nullptr, 1, "LIN",
     "FORMULARIO"},
    {"DET", "select * from DOC_DET where ID_CAB = :ID and LINEA = :LINEA order by SUB", nullptr, 2,
     "DET", "FORMULARIO"},
};

} // namespace

// Walks the whole chain: header 1 gives lines uno-1 and uno-2, and the first of them gives details
// 10 and 11. A move on one level starts that level's timer, and its firing re-reads the level
// below, which in turn starts the next.
TEST_F(DocForms, LevelsFollowTheRowAboveThroughTheirTimers) {
    Definir("DOCPRUEBA", kTresNiveles);
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=DOCPRUEBA"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->objectName(), QStringLiteral("DOCPRUEBA"));
    TDataSet* cab = Dataset(f, "CAB");
    TDataSet* lin = Dataset(f, "LIN");
    TDataSet* det = Dataset(f, "DET");
    // All three datasets exist as soon as the form is open, although only the header is active
    // then.
    ASSERT_TRUE(cab && lin && det);
    EXPECT_TRUE(cab->Active());
    EXPECT_FALSE(lin->Active()) << "lines wait for the header's timer";

    ASSERT_TRUE(EsperarNivel(f, 0));
    EXPECT_EQ(Columna(lin, "TEXTO"), (QStringList{"uno-1", "uno-2"}));
    // The levels are awaited from the top down, because level 1's timer has something to do only
    // once the lines are there.
    ASSERT_TRUE(EsperarNivel(f, 1));
    EXPECT_EQ(Columna(det, "IMPORTE"), (QStringList{"10", "11"}));
    // Level 2 looked for a level 3, found none and stops there.
    ASSERT_TRUE(Esperar([&] { return f->NivelMax() == 3; }, 5000));

    // The header moves: the lines follow, then the details of the first line.
    cab->Next();
    // The cursor is already on header 2, but the event loop has not run since the move, so the
    // timer cannot have fired and the old lines are still there.
    EXPECT_EQ(Columna(lin, "TEXTO"), (QStringList{"uno-1", "uno-2"})) << "not before the timer";
    ASSERT_TRUE(EsperarNivel(f, 0));
    EXPECT_EQ(Columna(lin, "TEXTO"), (QStringList{"dos-1", "dos-2"}));
    ASSERT_TRUE(EsperarNivel(f, 1));
    // Line (2, 1) has the single detail 20. The lines were re-read, so their cursor is on the
    // first row again.
    EXPECT_EQ(Columna(det, "IMPORTE"), (QStringList{"20"}));
    // Only the lines move here, to (2, 2), so waiting for level 1 is enough; the header and its
    // timer are not involved.
    lin->Next();
    ASSERT_TRUE(EsperarNivel(f, 1));
    EXPECT_EQ(Columna(det, "IMPORTE"), (QStringList{"21", "22"}));
    // The timer object of the last level has to exist for the check that follows, which is about
    // its not being started.
    ASSERT_NE(f->TimerSinc(2), nullptr);
    det->Next();
    EXPECT_FALSE(f->TimerSinc(2)->isActive()) << "no timer beyond the last level";
}

// The definition has only a level 1 row. With nothing at level 0 there is no timer to wait for, so
// the lines are active as soon as the form opens.
TEST_F(DocForms, AFormWithoutHeaderOpensItsLinesFirst) {
    Definir("SOLOLINEAS", {{"LIN", "select * from DOC_LIN order by ID_CAB, LINEA", nullptr, 1,
                            "LIN", "FORMULARIO"}});
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=SOLOLINEAS"));
    ASSERT_NE(f, nullptr);
    TDataSet* lin = Dataset(f, "LIN");
    ASSERT_NE(lin, nullptr);
    EXPECT_TRUE(lin->Active());
    // The statement has no condition on the header, so the two lines of header 1 and the two of
    // header 2 all come back.
    EXPECT_EQ(Columna(lin, "TEXTO").size(), 4);
    EXPECT_EQ(f->NivelMax(), 0) << "level 0 had nothing";
}

// No definition is stored for this form: the text "G:DOC_CAB" alone has to give the form its name,
// one active dataset at level 0 and a data source bound to it.
TEST_F(DocForms, ATableAloneMakesOneBoundHeaderDatasetNamedAfterIt) {
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("G:DOC_CAB"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->objectName(), QStringLiteral("DOC_CAB"));
    ASSERT_EQ(f->DataSetsCreados().size(), 1);
    TDataSet* ds = f->DataSetsCreados().first();
    EXPECT_EQ(f->GetNivel(ds), 0);
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(f->DataSourcesCreados().first()->DataSet(), ds);
    // The same dataset also serves as the form's header, so code that asks for the header works
    // without a stored definition.
    EXPECT_EQ(f->GetCab(), ds);
}

// The lines are defined with zone "cab" and kind "rejilla", which differ from the known names by
// case only. Neither matches, so the zone falls back to the level, 1, and the kind to a grid. A
// comparison that ignored case would place the lines with the header.
TEST_F(DocForms, ZoneAndKindNamesCompareExactly) {
    Definir("ZONAS",
            {{"CAB", nullptr, "DOC_CAB", 0, "CAB", "FORMULARIO"},
             {"LIN", "select * from DOC_LIN where ID_CAB = :ID", nullptr, 1, "cab", "rejilla"}});
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=ZONAS"));
    auto* lin = qobject_cast<TIBCustomDataSet*>(Dataset(f, "LIN"));
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->Zone(), 1) << "a lower-case zone is placed by its level";
    EXPECT_EQ(lin->property("Tag").toInt(), 0) << "an unknown kind outside the header: a grid";
    EXPECT_EQ(IndiceZona(QStringLiteral("DET")), 2);
    EXPECT_EQ(IndiceTipoForm(QStringLiteral("FORMULARIO")), 1);
    // The lookup itself answers -1 for an unknown name; the dataset above carries 0 all the same,
    // so the fallback is chosen after the lookup.
    EXPECT_EQ(IndiceTipoForm(QStringLiteral("Rejilla")), -1);
}

// EsSelect decides whether a statement given as "SQL=" is opened as a dataset or executed. Leading
// blanks and letter case do not count, and "with" counts as a query like "select".
TEST_F(DocForms, WithAndSelectStatementsAreShownOthersRun) {
    EXPECT_TRUE(EsSelect(QStringLiteral("  select 1 from RDB$DATABASE")));
    EXPECT_TRUE(
        EsSelect(QStringLiteral("WITH X AS (select 1 A from RDB$DATABASE) select * from X")));
    EXPECT_FALSE(EsSelect(QStringLiteral("execute procedure P")));
    EXPECT_FALSE(EsSelect(QStringLiteral("update DOC_CAB set NOTA = 'x'")));
    // A comment ahead of the statement is skipped as the engine skips it.
    EXPECT_TRUE(EsSelect(QStringLiteral("-- clientes\n/* todos */ select 1 from RDB$DATABASE")));
    // The word "select" stands inside the comment only; the first word outside it is "delete", so
    // the statement is not a query.
    EXPECT_FALSE(EsSelect(QStringLiteral("/* select */ delete from DOC_CAB")));
    Abrir();
    TFormCabLinDet* f =
        Documento(QStringLiteral("SQL=with X as (select ID, NOMBRE from DOC_CAB) select * from X"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->DataSourcesCreados().size(), 1);
    // A query text ends in the same structure as a table: one dataset, already active, behind one
    // data source.
    EXPECT_NE(f->DataSourcesCreados().first()->DataSet(), nullptr);
    EXPECT_TRUE(f->DataSetsCreados().first()->Active());
}

// The same update is run twice: first with the question answered no, so the column stays null,
// then with AutoConfirmar, so it is kept without a question.
TEST_F(DocForms, AStatementRunsAndAsksWhetherToKeepItUnlessAutoConfirmar) {
    Abrir();
    const QString sql = QStringLiteral("update DOC_CAB set NOTA = 'tocada' where ID = 1");
    // Reads the column through the read-only transaction, which sees only what other transactions
    // have committed; an update still pending in the form would not show. The commit at the end
    // closes that transaction, so the next call starts a new one and sees later changes.
    auto nota = [&] {
        TIBQuery* q = dm_->IBDBProd()->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral("select NOTA from DOC_CAB where ID = 1"));
        q->Open();
        const QString r = q->Fields().Fields(0)->AsString();
        q->Close();
        dm_->IBDBProd()->ROTransaction()->Commit();
        return r;
    };
    // The answer is queued before the form opens, because the statement runs and the question
    // comes up during the opening. False means no.
    servicio_->respuestas = {false};
    // The statement contains "=" signs itself, so everything after the first one has to reach the
    // engine as a single text.
    TFormCabLinDet* f = Documento(QStringLiteral("SQL=") + sql);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(servicio_->registro.size(), 1);
    // The question quotes at most the first 50 characters of the statement. This one has 47, so it
    // appears whole, and the dots are added even so.
    EXPECT_EQ(servicio_->registro.first(), S("Pregunta: ¡Instrucción ejecutada!\r\n(") +
                                               sql.left(50) +
                                               S("...)\r\n¿Quiere guardar los cambios?"));
    EXPECT_EQ(nota(), QString()) << "answered no: rolled back";

    servicio_->registro.clear();
    // Built by hand instead of through Documento, because AutoConfirmar has to be set before
    // SetCode, the call that runs the statement. The data module has to be there by then too.
    auto* g = new TFormCabLinDet(ventana_.data());
    g->SetDataModule(dm_);
    g->AfterConstruction();
    g->SetAutoConfirmar(true);
    g->SetCode(QStringLiteral("SQL=") + sql);
    // An empty log means that no question was asked; the read that follows shows the change was
    // committed nonetheless.
    EXPECT_TRUE(servicio_->registro.isEmpty()) << servicio_->registro.join(u'|').toStdString();
    EXPECT_EQ(nota(), QStringLiteral("tocada"));
}

// Each column of the lines shows where one parameter came from. P_ID=1 in the opening text selects
// header 1, whose NOMBRE "Uno" fills :NOMBRE; :EXTRA is no header field and comes from the text;
// :EmpresaNombre is in neither and comes from the connection's variables. The casts are there
// because the engine cannot infer a type for a bare parameter in a select list.
TEST_F(DocForms, ParametersComeFromTheLevelsAboveThenTheOpenTextThenTheConnection) {
    Definir("PARAMS",
            {{"CAB", "select * from DOC_CAB where ID = :P_ID", nullptr, 0, "CAB", "FORMULARIO"},
             {"LIN",
              "select cast(:NOMBRE as varchar(40)) as DEL_CAB, cast(:NOTA as varchar(40)) as "
              "NOTA_CAB, cast(:EmpresaNombre as varchar(100)) as EMPRESA, cast(:EXTRA as "
              "varchar(20)) as EXTRA from RDB$DATABASE",
              nullptr, 1, "LIN", "FORMULARIO"}});
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=PARAMS;P_ID=1;EXTRA=del texto"));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(EsperarNivel(f, 0));
    TDataSet* lin = Dataset(f, "LIN");
    ASSERT_TRUE(lin && lin->Active());
    EXPECT_EQ(lin->FieldByName(QStringLiteral("DEL_CAB"))->AsString(), QStringLiteral("Uno"));
    // NOTA is null in header 1. The field was found there, so its null is the value and the search
    // does not go on to the next source.
    EXPECT_TRUE(lin->FieldByName(QStringLiteral("NOTA_CAB"))->IsNull())
        << "a null header field is null";
    EXPECT_EQ(lin->FieldByName(QStringLiteral("EXTRA"))->AsString(), QStringLiteral("del texto"));
    // The expected name is read from the data module's variables, so the test holds for whatever
    // company the fixture creates.
    EXPECT_EQ(lin->FieldByName(QStringLiteral("EMPRESA"))->AsString(),
              dm_->Variables()->Values(QStringLiteral("EmpresaNombre")));
}

// DoInicRegistro copies the header's key into a new line through the dataset's relations: ID of
// DOC_CAB goes into ID_CAB of DOC_LIN.
TEST_F(DocForms, ANewLineTakesTheHeaderKeyOnlyWhereItIsNull) {
    Definir("CLAVES", kTresNiveles);
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=CLAVES"));
    ASSERT_TRUE(EsperarNivel(f, 0));
    auto* lin = qobject_cast<TQelIBDataSet*>(Dataset(f, "LIN"));
    ASSERT_NE(lin, nullptr);
    // Without a relation there is nothing to copy, and the checks below would fail for a reason
    // that has nothing to do with the copying.
    ASSERT_GT(lin->Relaciones().Count(), 0) << "the line's foreign key comes from the dictionary";
    lin->Append();
    lin->FieldByName(QStringLiteral("LINEA"))->SetAsInteger(7);
    // The header is on its first row, so the null ID_CAB becomes 1.
    f->DoInicRegistro(lin);
    EXPECT_EQ(lin->FieldByName(QStringLiteral("ID_CAB"))->AsInteger(), 1);
    // A key given by hand, different from the header's 1, must survive a second call; otherwise
    // initialising the record twice would overwrite what was typed.
    lin->FieldByName(QStringLiteral("ID_CAB"))->SetAsInteger(2);
    f->DoInicRegistro(lin);
    EXPECT_EQ(lin->FieldByName(QStringLiteral("ID_CAB"))->AsInteger(), 2) << "kept";
    // The line is dropped without being posted, so DOC_LIN keeps its four rows.
    lin->Cancel();
}

// Which panels show depends on the data found: a header opened from a table alone hides the lines'
// panel, while a definition with three levels shows both lower panels.
TEST_F(DocForms, AHeaderWithoutLinesFillsTheWindow) {
    Abrir();
    TFormCabLinDet* solo = Documento(QStringLiteral("NOMBRE_TABLA=DOC_CAB;TIPO_FORM=FORMULARIO"));
    ASSERT_NE(solo, nullptr);
    EXPECT_TRUE(solo->PanelLin()->isHidden());
    EXPECT_FALSE(solo->PanelCab()->isHidden());

    // Stored after the main window is open, which works because a definition is read when its form
    // opens.
    Definir("PANELES", kTresNiveles);
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=PANELES"));
    ASSERT_TRUE(EsperarNivel(f, 0));
    ASSERT_TRUE(EsperarNivel(f, 1));
    // NivelMax reaches 3 once the last level has looked for one below it and found none, so by
    // then the levels have been opened and the panels can be checked.
    ASSERT_TRUE(Esperar([&] { return f->NivelMax() == 3; }, 5000));
    // Lower levels are shown in a grid, so their panels can be checked only when the grid class is
    // registered.
    if (FindClassFactory(QStringLiteral("TQelDBGrid"))) {
        EXPECT_FALSE(f->PanelLin()->isHidden()) << "the lines' grid holds data";
        EXPECT_FALSE(f->PanelDet()->isHidden());
        EXPECT_FALSE(f->SplitterDet()->isHidden());
        // The header keeps the height its fields need.
        EXPECT_GT(f->PanelCab()->height(), 0);
    }
}

// A header with several rows opens as a list; Enter, Aceptar and a double click leave it, and
// while it is shown the lower levels stay still.
TEST_F(DocForms, ListModeShowsTheHeadersFirstAndHoldsTheLowerLevels) {
    if (!FindClassFactory(QStringLiteral("TQelDBGrid")))
        GTEST_SKIP() << "the list needs the grid";
    Definir("LISTA", kTresNiveles);
    // A definition whose header statement gives one row, ID 3, to compare with the three rows of
    // LISTA.
    Definir("UNO",
            {{"CAB", "select * from DOC_CAB where ID = 3", nullptr, 0, "CAB", "FORMULARIO"}});
    Abrir();
    // The focus checks further down need a window that is shown and active.
    ventana_->show();
    QApplication::setActiveWindow(ventana_.data());
    TFormCabLinDet* uno = Documento(QStringLiteral("FORM=UNO"), true);
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=LISTA"), true);
    ASSERT_TRUE(uno && f);
    ASSERT_TRUE(Esperar([&] { return f->GetModoLista(); }, 5000)) << "three headers: a list";
    // This form was opened before the other one, so the wait for the other's list gave it time to
    // switch as well; without that wait the check could pass too early.
    EXPECT_FALSE(uno->GetModoLista()) << "a single row opens as the document";
    EXPECT_TRUE(f->PanelCenter()->isHidden());
    TDataSet* cab = Dataset(f, "CAB");
    TDataSet* lin = Dataset(f, "LIN");
    ASSERT_TRUE(cab && lin);
    // The list grid shares the form's own data source, so moving in the list moves the header
    // itself, and leaving the list needs no search for the chosen row.
    ASSERT_EQ(qvariant_cast<TDataSource*>(f->GridLista()->property("DataSource")),
              f->GetDataSource());

    // Moving in the list re-reads nothing below.
    ASSERT_TRUE(EsperarNivel(f, 0)) << "the first header's lines, read at the opening";
    cab->Next();
    // The same move from header 1 to header 2 starts the timer when the form is shown as a
    // document; in list mode it has to stay stopped.
    EXPECT_FALSE(f->TimerSinc(0)->isActive());

    // Enter on the list shows the row as a document and the lines follow it.
    f->GridLista()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), f->GridLista());
    // The event is sent straight to the grid and handled before sendEvent returns, so the mode can
    // be checked in the next line without waiting.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(f->GridLista(), &enter);
    EXPECT_FALSE(f->GetModoLista());
    EXPECT_FALSE(f->PanelCenter()->isHidden());
    // Leaving the list starts the timer that was held back, and the lines are read for header 2,
    // the row chosen in the list.
    ASSERT_TRUE(EsperarNivel(f, 0));
    EXPECT_EQ(Columna(lin, "TEXTO"), (QStringList{"dos-1", "dos-2"}));

    // Cancelar first cancels a pending edit only; pressed again it goes back to the list.
    cab->Edit();
    cab->FieldByName(QStringLiteral("NOTA"))->SetAsString(QStringLiteral("cambiada"));
    f->Cancelar();
    EXPECT_FALSE(f->GetModoLista());
    // Header 2 has its stored note again, so the first call cancelled the edit, and the mode did
    // not change with it.
    EXPECT_EQ(cab->FieldByName(QStringLiteral("NOTA"))->AsString(), QStringLiteral("nota dos"));
    f->Cancelar();
    EXPECT_TRUE(f->GetModoLista());
    f->Aceptar();
    EXPECT_FALSE(f->GetModoLista()) << "Aceptar on a list with rows shows the document";
    // Each way out of the list needs the list back first, since the previous one has just left it.
    f->SetModoLista(true);
    f->GridListaDblClick();
    EXPECT_FALSE(f->GetModoLista());

    // A form that may not list stays a document.
    f->SetListaPermitida(false);
    // Asking for list mode is only a request: while the list is forbidden SetModoLista(true)
    // changes nothing.
    f->SetModoLista(true);
    EXPECT_FALSE(f->GetModoLista());

    // Archivo > Cerrar closes the form from the list and from the document alike.
    f->SetListaPermitida(true);
    // A new form is opened for each mode, because closing destroys it.
    for (bool lista : {true, false}) {
        TFormCabLinDet* g = Documento(QStringLiteral("FORM=LISTA"), true);
        ASSERT_TRUE(g && Esperar([&] { return g->GetModoLista(); }, 5000));
        g->SetModoLista(lista);
        // The pointer turns null when the form is destroyed. That may come after the menu item
        // returns, so the test waits for it instead of checking at once.
        QPointer<TFormCabLinDet> vivo(g);
        g->Item(QStringLiteral("Cerrar1"))->trigger();
        EXPECT_TRUE(Esperar([&] { return vivo.isNull(); }, 5000)) << "list mode " << lista;
    }
}

// A header in edit fields over its lines in a grid.
const std::initializer_list<Definicion> kLineasEnRejilla = {
    {"CAB", nullptr, "DOC_CAB", 0, "CAB", "FORMULARIO"},
    {"LIN", "select * from DOC_LIN where ID_CAB = :ID order by LINEA", nullptr, 1, "LIN",
     "REJILLA"},
};

// The grid of a form that shows `ds`.
TQelDBGrid* RejillaDe(TFormCabLinDet* f, TDataSet* ds) {
    // Finds the grid through its dataset, not its name. The list grid is left out because it shows
    // the header dataset too and would be taken for the header's own grid. Null when no grid shows
    // `ds`.
    for (TQelDBGrid* g : f->findChildren<TQelDBGrid*>())
        if (g != f->GridLista() && g->DataSet() == ds)
            return g;
    return nullptr;
}

// A click into a grid's first row; whether the grid (or its cell editor) then has the focus.
bool ClicEnRejilla(TQelDBGrid* g) {
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    // The click may open a cell editor, a child of the grid that takes the focus itself, so a
    // focus inside the grid counts as well. False if the focus does not get there in time.
    return Esperar([g] {
        QWidget* foco = QApplication::focusWidget();
        return foco && (foco == g || g->isAncestorOf(foco));
    });
}

// Escape, Aceptar and F5 with the focus in a line grid act on the document, not on the lines:
// they bring back the list of headers; the form neither commits nor closes. Escape over a line
// being typed first gives up that line only.
TEST_F(DocForms, EscapeAceptarAndF5FromALineGridShowTheHeaderList) {
    if (!FindClassFactory(QStringLiteral("TQelDBGrid")))
        GTEST_SKIP() << "the lines are shown in a grid";
    Definir("REJILLAS", kLineasEnRejilla);
    Abrir();
    ventana_->show();
    QApplication::setActiveWindow(ventana_.data());
    // One way of giving the order, with the state of the lines when it comes.
    struct Caso {
        const char* nombre;
        bool lineaEnEdicion; // a line is being typed when the key comes
        // The widget that has the focus is looked up when the order runs, not when the table is
        // built, so the key reaches the cell editor if one is open.
        std::function<void()> orden;
    };
    // Three cases send a key to the focused widget; "Aceptar" goes through the main window's
    // action, which has to find the active form by itself.
    const Caso casos[] = {
        {"Escape", false, [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"Escape over a line being typed", true,
         [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"F5", false, [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5); }},
        {"Aceptar", false, [this] { dmp_->Accion(QStringLiteral("Aceptar"))->trigger(); }},
    };
    // Every case opens a form of its own, so the mode and edit state left by one do not reach the
    // next.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        TFormCabLinDet* f = Documento(QStringLiteral("FORM=REJILLAS"), true);
        ASSERT_NE(f, nullptr);
        QPointer<TFormCabLinDet> vivo(f);
        ASSERT_TRUE(Esperar([&] { return f->GetModoLista(); }, 5000));
        // Three headers open as a list, so the form is first turned into a document; its return to
        // the list is then the visible effect of the order.
        f->SetModoLista(false);
        ASSERT_TRUE(EsperarNivel(f, 0));
        TDataSet* lin = Dataset(f, "LIN");
        TQelDBGrid* g = RejillaDe(f, lin);
        ASSERT_NE(g, nullptr);
        ASSERT_TRUE(Esperar([&] { return g->isVisible(); }, 5000));
        ASSERT_TRUE(ClicEnRejilla(g));
        // Leaves the line with a changed text that has not been posted, the state in which the
        // first Escape must not yet act on the document.
        if (c.lineaEnEdicion) {
            lin->Edit();
            lin->FieldByName(QStringLiteral("TEXTO"))->SetAsString(QStringLiteral("a medias"));
        }
        c.orden();
        // A close may be carried out by queued events, so they are run before checking that the
        // form is alive.
        ProcessEvents();
        ASSERT_FALSE(vivo.isNull()) << "the form stays open";
        if (c.lineaEnEdicion) {
            // After the first Escape the dataset is browsing again and the typed text is gone from
            // its rows; the second Escape, below, then acts as it does in the plain case.
            EXPECT_EQ(lin->State(), dsBrowse);
            EXPECT_FALSE(Columna(lin, "TEXTO").contains(QStringLiteral("a medias")));
            EXPECT_FALSE(f->GetModoLista()) << "the first Escape gives up the line only";
            c.orden();
            ProcessEvents();
            ASSERT_FALSE(vivo.isNull());
        }
        EXPECT_TRUE(f->GetModoLista());
        // Asks the database and not the form, so a half-typed line that had been posted and
        // committed would be found.
        EXPECT_EQ(Valor(QStringLiteral("select count(*) from DOC_LIN where TEXTO = 'a medias'")),
                  QStringLiteral("0"));
        // Removes the form together with its window, so the next case's focus and the main
        // window's actions have only its own form to go to.
        delete f->Ventana();
        ProcessEvents();
    }
}

// F3 on the header of a document: the lines go on showing the previous header's rows no longer
// than the levels' timer, and the new header shows none while it is typed.
TEST_F(DocForms, ANewHeaderShowsNoLinesOfThePreviousOne) {
    if (!FindClassFactory(QStringLiteral("TQelDBGrid")))
        GTEST_SKIP() << "the lines are shown in a grid";
    Definir("NUEVO", kLineasEnRejilla);
    Abrir();
    ventana_->show();
    QApplication::setActiveWindow(ventana_.data());
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=NUEVO"));
    ASSERT_NE(f, nullptr);
    TDataSet* cab = Dataset(f, "CAB");
    TDataSet* lin = Dataset(f, "LIN");
    ASSERT_TRUE(EsperarNivel(f, 0));
    ASSERT_EQ(Columna(lin, "TEXTO"), (QStringList{"uno-1", "uno-2"}));
    // Takes the first visible edit field of the header panel. F3 acts on the dataset that has the
    // focus, so the key must be sent from a header field and not from the grid of lines.
    QLineEdit* nombre = nullptr;
    for (auto* e : f->PanelCab()->findChildren<QLineEdit*>())
        if (e->isVisible() && !nombre)
            nombre = e;
    ASSERT_NE(nombre, nullptr);
    QTest::mouseClick(nombre, Qt::LeftButton);
    // Waits until the field really has the focus; sent earlier, F3 could act on another control.
    ASSERT_TRUE(Esperar([&] { return QApplication::focusWidget() == nombre; }));
    QTest::keyClick(nombre, Qt::Key_F3);
    // The insertion starts with the key itself, while the lines are cleared later by the timer.
    ASSERT_EQ(cab->State(), dsInsert);
    // Both conditions count: the lines must have been read again for the new header and have given
    // no rows, and not merely have been closed.
    ASSERT_TRUE(Esperar([&] { return lin->Active() && lin->IsEmpty(); }, 5000))
        << Columna(lin, "TEXTO").join(u'|').toStdString();
    EXPECT_EQ(cab->State(), dsInsert) << "the header is still being typed";
}

// The list of headers never adds one: Down past its last row and Insert leave it as it is. Its
// colour is the button face's, and its selection stays shown while it has no focus.
TEST_F(DocForms, ListModeRefusesInsertion) {
    if (!FindClassFactory(QStringLiteral("TQelDBGrid")))
        GTEST_SKIP() << "the list needs the grid";
    Definir("LISTA", kLineasEnRejilla);
    Abrir();
    ventana_->show();
    QApplication::setActiveWindow(ventana_.data());
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=LISTA"), true);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Esperar([&] { return f->GetModoLista(); }, 5000));
    auto* lista = qobject_cast<TQelDBGrid*>(f->GridLista());
    ASSERT_NE(lista, nullptr);
    ASSERT_TRUE(ClicEnRejilla(lista));
    TDataSet* cab = Dataset(f, "CAB");
    // From the first of three rows two presses reach the last; the other three go past the end,
    // where a grid that allows it would add a row.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
    ProcessEvents();
    EXPECT_EQ(cab->State(), dsBrowse);
    // Three rows in the dataset rule out an added row still in memory, and the count in the
    // database further down rules out a stored one.
    EXPECT_EQ(cab->RecordCount(), 3);
    EXPECT_TRUE(f->GetModoLista());
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from DOC_CAB")), QStringLiteral("3"));

    const QPalette pal = lista->palette();
    EXPECT_EQ(pal.color(QPalette::Base), pal.color(QPalette::Button));
    // Equal colours for the active and inactive states are what keeps the selected header visible
    // when the focus is elsewhere.
    EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Highlight),
              pal.color(QPalette::Active, QPalette::Highlight));
    EXPECT_TRUE(lista->Options() & dgAlwaysShowSelection);
}

// Panels with data show themselves, a one-page tab set gives its controls to the panel, and the
// detail height comes back from the stored layout, never below 10.
TEST_F(DocForms, PanelsShowWhatHoldsDataAndTheDetailHeightIsRestored) {
    if (!FindClassFactory(QStringLiteral("TQelDBGrid")))
        GTEST_SKIP() << "the lines are shown in a grid";
    Definir("PANELES", kTresNiveles);
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=PANELES"));
    // The panels are arranged as the levels open, so the test waits until the last level has
    // finished looking.
    ASSERT_TRUE(Esperar([&] { return f->NivelMax() == 3; }, 5000));
    EXPECT_FALSE(f->PanelLin()->isHidden());
    EXPECT_TRUE(f->PCLin()->isHidden()) << "one page without a tab";
    bool enPanel = false;
    // Looks at direct children only: a grid still inside a page of the tab set is a deeper
    // descendant and would not count.
    for (QObject* c : f->PanelLin()->children())
        enPanel |= InheritsFromClass(c, QStringLiteral("TQelDBGrid"));
    EXPECT_TRUE(enPanel) << "the lines' grid sits on the panel itself";
    EXPECT_FALSE(f->PanelDet()->isHidden());
    EXPECT_GE(f->PanelDet()->height(), 1);

    // The layout file is in a temporary directory, so the test neither reads nor changes a stored
    // layout of the user.
    QTemporaryDir dir;
    const QString fichero = dir.filePath(QStringLiteral("disposicion.xml"));
    f->SetPropStorage(fichero, QStringLiteral("PANELES"));
    // The stored 3 is under the minimum and comes back as 10, while the 140 stored next is above
    // it and comes back unchanged.
    f->GuardarValorForm(QStringLiteral("PanelDet.Height"), QStringLiteral("3"));
    f->XMLPropStorageRestoreProperties();
    EXPECT_EQ(f->PanelDet()->height(), 10);
    f->GuardarValorForm(QStringLiteral("PanelDet.Height"), QStringLiteral("140"));
    f->XMLPropStorageRestoreProperties();
    EXPECT_EQ(f->PanelDet()->height(), 140);
}

// A memo field of the lines makes a second page beside the lines' "General" page, whose own tab
// is hidden while it is alone: both pages then show their tabs and a click opens each.
TEST_F(DocForms, ASecondPageOfTheLinesShowsBothTabs) {
    // A table of its own, because DOC_LIN has no memo field, and it is the memo that brings the
    // second page.
    ExecSql(db_, S("create table DOC_LINM (ID_CAB integer not null, LINEA integer not null, "
                   "TEXTO varchar(40), NOTAS blob sub_type text, constraint PK_DOC_LINM primary "
                   "key (ID_CAB, LINEA))"));
    ExecSql(db_, S("insert into DOC_LINM values (1, 1, 'uno-1', 'notas de la linea')"));
    Definir("PAGINAS", {{"CAB", nullptr, "DOC_CAB", 0, "CAB", "FORMULARIO"},
                        {"LIN", "select * from DOC_LINM where ID_CAB = :ID order by LINEA", nullptr,
                         1, "LIN", "FORMULARIO"}});
    Abrir();
    TFormCabLinDet* f = Documento(QStringLiteral("FORM=PAGINAS"));
    // This form has levels 0 and 1 only, so the search stops at 2, where the three-level forms
    // stop at 3.
    ASSERT_TRUE(Esperar([&] { return f->NivelMax() == 2; }, 5000));
    ProcessEvents();
    QTabWidget* pc = f->PCLin();
    ASSERT_EQ(pc->count(), 2);
    EXPECT_FALSE(pc->isHidden());
    QTabBar* barra = pc->tabBar();
    EXPECT_FALSE(barra->isHidden());
    EXPECT_TRUE(barra->isVisibleTo(f));
    // The memo's page takes the field's name as its title.
    EXPECT_EQ(pc->tabText(1), S("NOTAS"));
    // Page 1 is clicked first and page 0 last, so the click on page 0 has a change to make and the
    // loop ends on the page checked below.
    for (int i : {1, 0}) {
        ASSERT_TRUE(pc->isTabVisible(i));
        QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(i).center());
        ProcessEvents();
        EXPECT_EQ(pc->currentIndex(), i);
        EXPECT_TRUE(pc->widget(i)->isVisibleTo(pc));
    }
    // The lines are defined as FORMULARIO, so their first page holds edit fields.
    EXPECT_FALSE(pc->widget(0)->findChildren<QLineEdit*>().isEmpty());
    // With QEL_SCREENSHOT_DIR set (a run under xvfb-run), the window is saved there as PNG.
    if (const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // This branch checks nothing; it fixes the sizes so that pictures from different runs can
        // be compared.
        ventana_->resize(900, 650);
        ventana_->show();
        f->Ventana()->setGeometry(0, 0, 760, 520);
        QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(1).center());
        ProcessEvents();
        // Gives the window time to paint the page just opened before it is grabbed.
        QTest::qWait(200);
        ventana_->grab().save(dir + QStringLiteral("/documento_dos_paginas.png"));
    }
}

// The active child's menu bar is merged into the main one and follows the activation.
TEST_F(DocForms, TheActiveChildsMenusJoinTheMainMenuBar) {
    Definir("MENUS", kTresNiveles);
    Abrir();
    ventana_->show();
    TFormCabLinDet* a = Documento(QStringLiteral("FORM=MENUS"));
    TFormCabLinDet* b = Documento(QStringLiteral("NOMBRE_TABLA=DOC_CAB;TIPO_FORM=FORMULARIO"));
    ASSERT_TRUE(a && b);
    auto* mdi = ventana_->findChild<QMdiArea*>(QStringLiteral("MdiArea"));
    auto* bar = ventana_->findChild<QMenuBar*>(QStringLiteral("MainMenu"));
    ASSERT_TRUE(mdi && bar);
    // Direct children only, so that a menu bar deeper inside the form is not taken for the form's
    // own.
    auto menuDe = [](QWidget* f) {
        return f->findChild<QMenuBar*>(QStringLiteral("ChildMenu"), Qt::FindDirectChildrenOnly);
    };
    // Form b was opened last, so starting with a makes each turn a real change of active window.
    for (TFormCabLinDet* activo : {a, b}) {
        // The form sits inside the MDI sub-window, its parent, and that is what the area
        // activates.
        mdi->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(activo->parentWidget()));
        // The activation reaches the main window through queued events: a loaded machine may
        // need more than one pass of the event loop.
        Esperar([&] { return bar->actions().contains(menuDe(activo)->actions().value(0)); });
        ProcessEvents();
        // Copied after the events have run, so both loops below compare with the same state of the
        // bar.
        const QList<QAction*> enBarra = bar->actions();
        for (QAction* m : menuDe(activo)->actions())
            EXPECT_TRUE(enBarra.contains(m)) << m->text().toStdString();
        TFormCabLinDet* otro = activo == a ? b : a;
        for (QAction* m : menuDe(otro)->actions())
            EXPECT_FALSE(enBarra.contains(m)) << "the other child's " << m->text().toStdString();
        // The child's own bar stays hidden while its menus are in the main one; otherwise they
        // would show twice.
        EXPECT_TRUE(menuDe(activo)->isHidden());
        // The active child may bring a Libros menu as the main window does, so the visible ones
        // are counted: none would leave the user without it, two would repeat it.
        int libros = 0;
        for (QAction* m : enBarra)
            libros += m->isVisible() && m->text() == QStringLiteral("&Libros");
        EXPECT_EQ(libros, 1) << "the books stay at hand, once";
    }
}

TEST_F(DocForms, EveryItemOfTheDemoBooksMenuOpensItsForm) {
    Abrir();
    // The items of the main window's Libros menu that name a command, clicked as a user does.
    auto* libros = ventana_->findChild<QMenu*>(QStringLiteral("LIBROS"));
    ASSERT_NE(libros, nullptr);
    QList<QAction*> items;
    // Separators and submenus open no form by themselves, so they are left out.
    for (QAction* a : libros->actions())
        if (!a->isSeparator() && !a->menu())
            items << a;
    ASSERT_GE(items.size(), 3);
    int abiertos = 0;
    for (QAction* a : items) {
        // Counts forms before and after each item, so that the total covers only what the menu
        // opened and not forms that were there already.
        const int antes = int(TQelFormBase::Formularios().size());
        EXPECT_NO_THROW(a->trigger()) << a->text().toStdString();
        ProcessEvents();
        abiertos += int(TQelFormBase::Formularios().size()) - antes;
    }
    EXPECT_GE(abiertos, 3) << "every item with a command opens its form";
    // The company as a document: header, lines and details from its definition.
    auto* doc = qobject_cast<TFormCabLinDet*>(TQelFormBase::Formularios().last());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->objectName(), QStringLiteral("FORMEMPRESA"));
    EXPECT_EQ(doc->DataSetsCreados().size(), 3);
}

TEST(DataDisplayForm, ShowsXmlWithHighlightingAndAMessageLine) {
    auto* f = new TFormMostrarFmt;
    f->SetTipo(QStringLiteral("XML"));
    // The failure line is reached only when SetTipo accepts the type. The check after the block
    // shows that a refused type leaves the previous one, XML, in place.
    try {
        f->SetTipo(QStringLiteral("JSON"));
        ADD_FAILURE() << "JSON is not supported";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Tipo JSON de momento no soportado."));
    }
    EXPECT_EQ(f->Tipo(), QStringLiteral("XML"));
    const QString xml = QStringLiteral("<a x=\"1\">\n  <!-- nota -->\n  <b>texto</b>\n</a>");
    f->SetTexto(xml);
    EXPECT_EQ(f->Texto(), xml);
    EXPECT_TRUE(f->SynEdt()->isReadOnly());
    // The message panel follows the text: any message shows it and an empty one hides it again.
    f->SetMensaje(QStringLiteral("Mensaje que se enviaría"));
    EXPECT_FALSE(f->PanelTop()->isHidden());
    f->SetMensaje(QString());
    EXPECT_TRUE(f->PanelTop()->isHidden());
    // The highlighter paints the tag and the comment differently from the plain text.
    ASSERT_NE(f->Resaltador(), nullptr);
    // Highlights at once, so that the formats are in the layout before they are read, without
    // depending on the event loop.
    f->Resaltador()->rehighlight();
    // Gives the highlighter's format at a column, counting lines and columns from 0. Each range
    // covers start up to but not including start + length; a column outside every range gets the
    // default format, which stands for plain text.
    auto formatoEn = [&](int bloque, int columna) {
        const QTextBlock b = f->SynEdt()->document()->findBlockByNumber(bloque);
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (columna >= r.start && columna < r.start + r.length)
                return r.format;
        return QTextCharFormat();
    };
    EXPECT_EQ(formatoEn(0, 1).fontWeight(), QFont::Bold) << "the tag name";
    EXPECT_TRUE(formatoEn(1, 4).fontItalic()) << "the comment";
    // In "  <b>texto</b>" the tag ends at column 4 and the text begins at 5, so column 6 is the
    // "e" of "texto". Column 4 of the line before it lies inside the "<!--" of the comment.
    EXPECT_EQ(formatoEn(2, 6).foreground(), QBrush()) << "plain text stays plain";
    delete f;
}

// A bookmark set with Ctrl+Shift+digit on a line shows in the gutter's marks column and Ctrl+digit
// brings the caret back to it; the same keys on its line clear it.
TEST(DataDisplayForm, GutterMarksAreSetShownAndFollowed) {
    TFormMostrarFmt f;
    f.SetTipo(QStringLiteral("XML"));
    f.SetTexto(QStringLiteral("<a>\n  <b>uno</b>\n  <c>dos</c>\n  <d/>\n</a>"));
    f.show();
    QApplication::setActiveWindow(&f);
    QPlainTextEdit* ed = f.SynEdt();
    ed->setFocus();
    ProcessEvents();
    auto lineaCaret = [&] { return ed->textCursor().blockNumber(); };
    // Moves the caret as a user would: takes the rectangle of a cursor at the start of the line
    // and clicks in its centre. Lines count from 0.
    auto clicEnLinea = [&](int linea) {
        const QTextBlock b = ed->document()->findBlockByNumber(linea);
        QRect r = ed->cursorRect(QTextCursor(b));
        QTest::mouseClick(ed->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    };
    // The gutter: the marks column, then the line numbers.
    QWidget* gutter = nullptr;
    // The gutter is recognised by its shape, as a direct child of the editor at its left edge,
    // taller than 20 pixels and narrower than 100. Changing the gutter's place or width may mean
    // changing these limits.
    for (QWidget* w : ed->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->geometry().left() <= ed->contentsRect().left() + 1 && w != ed->viewport() &&
            w->height() > 20 && w->width() < 100)
            gutter = w;
    ASSERT_NE(gutter, nullptr);
    // Grabs the gutter and counts the pixels of the mark's exact blue within the marks column at
    // the height of the line. More than 10 are asked for, so a few stray pixels are not taken for
    // a mark. A change of the mark's colour has to be made here too.
    auto marcaPintada = [&](int linea) {
        const QImage img = gutter->grab().toImage();
        const QRect r = ed->cursorRect(QTextCursor(ed->document()->findBlockByNumber(linea)));
        int azules = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = 0; x < TFormMostrarFmt::AnchoMarcas(); ++x)
                azules += img.pixelColor(x, y) == QColor(0x30, 0x60, 0xC0);
        return azules > 10;
    };

    clicEnLinea(2);
    ASSERT_EQ(lineaCaret(), 2);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.LineaMarca(3), 2);
    EXPECT_EQ(f.LineaMarca(1), -1);
    EXPECT_TRUE(marcaPintada(2));
    EXPECT_FALSE(marcaPintada(0));
    // The caret leaves the marked line first, or the jump back to it would prove nothing.
    clicEnLinea(0);
    ASSERT_EQ(lineaCaret(), 0);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(lineaCaret(), 2) << "Ctrl+3 goes to the mark";
    QTest::keyClick(ed, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(lineaCaret(), 2) << "an unset mark goes nowhere";
    QTest::keyClick(ed, Qt::Key_NumberSign, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.LineaMarca(3), -1) << "the shifted digit on its line clears it";
    EXPECT_FALSE(marcaPintada(2));
    // Setting, following and clearing marks must not type anything into the document.
    EXPECT_EQ(f.Texto(), QStringLiteral("<a>\n  <b>uno</b>\n  <c>dos</c>\n  <d/>\n</a>"));
}

TEST(DataDisplayForm, CancellingTheSaveDialogWritesNothing) {
    // The scope owns the service and deletes it; the raw pointer is kept to read the log and queue
    // answers, and is valid while the scope lives.
    auto* servicio = new TQelScriptedUIService;
    TQelUIServiceScope scope{std::unique_ptr<TQelUIService>(servicio)};
    TFormMostrarFmt f;
    f.SetTipo(QStringLiteral("XML"));
    f.SetTexto(QStringLiteral("<a/>"));
    // No file name has been queued, so the scripted dialog answers as if it had been cancelled,
    // and the log shows that it was asked for once.
    f.Confirmar1Click();
    EXPECT_EQ(servicio->registro, QStringList{QStringLiteral("Guardar: Guardar")});
    QTemporaryDir dir;
    // The queued name has no extension, and the file is then looked for as "salida.xml": the form
    // adds the extension of its type.
    servicio->ficheros = {dir.filePath(QStringLiteral("salida"))};
    f.Confirmar1Click();
    QFile out(dir.filePath(QStringLiteral("salida.xml")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("<a/>"));
}
