// Memory tables made from statements, datasets and parameters; dictionary datasets made from an
// SQL text or a table or procedure name; texts converted to field and parameter values. Against
// the embedded engine with tables and a procedure created by each test.
#include "dbutils/dictionary/qelmemtab.h"

#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/ibcustomdataset.h"
#include "platform/db/fields.h"
#include "platform/db/params.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"
#include "support/tracecapture.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>

namespace {

// 2^53 + 1: the smallest positive integer a double cannot hold.
constexpr qint64 kBig = 9007199254740993LL;
// 12345678901234.5678 as Currency: 18 digits, more than a double holds.
constexpr qint64 kImporteScaled = 123456789012345678LL;

// Fixture for the tests that need the engine. SetUp builds the tables on the database and
// transaction of SqlFixture, Ddl runs and commits statements, DataSet makes source datasets on the
// same connection and FieldText shortens text comparisons. The create statements carry no "if
// exists" handling, so each test has to start from a database without these tables.
class MemTabTest : public SqlFixture {
protected:
    // The base SetUp goes first because Ddl works through the connection and transaction it
    // provides. Row 1 of CLIENTES has a value in every column; row 2 holds the negative
    // counterparts and nulls from FECHA_ALTA on, so one copy exercises sign, precision and null at
    // once. FECHA_ALTA and DESDE are dates written in VARCHAR columns on purpose, while ALTA is a
    // real DATE.
    void SetUp() override {
        SqlFixture::SetUp();
        // Order matters: the procedure reads PEDIDOS, so that table must already be committed when
        // it is created, and the rows come after both tables. Several tests count on exactly two
        // rows in CLIENTES and on orders 10 and 11.
        Ddl({
            "create table CLIENTES (ID INTEGER not null primary key, NOMBRE VARCHAR(40) not null,"
            " SALDO NUMERIC(9,2), GRANDE BIGINT, IMPORTE NUMERIC(18,4), FECHA_ALTA VARCHAR(40),"
            " DESDE VARCHAR(10), NOTAS BLOB SUB_TYPE 1, ALTA DATE)",
            "create table PEDIDOS (NUM INTEGER not null primary key, ID_CLIENTE INTEGER,"
            " TOTAL NUMERIC(9,2))",
            "create procedure SEL_PEDIDOS (DESDE_NUM INTEGER) returns (NUM INTEGER,"
            " TOTAL NUMERIC(9,2)) as begin for select NUM, TOTAL from PEDIDOS where NUM >="
            " :DESDE_NUM order by NUM into :NUM, :TOTAL do suspend; end",
            "insert into CLIENTES values (1, 'Ana', 10.25, 9007199254740993,"
            " 12345678901234.5678, '15/03/2024', '01/01/2024', 'primera nota', '2024-03-15')",
            "insert into CLIENTES values (2, 'Luis', -3.5, -9007199254740993, -0.0001, null, null,"
            " null, null)",
            "insert into PEDIDOS values (10, 1, 100.50)",
            "insert into PEDIDOS values (11, 2, 7)",
        });
    }

    // Runs statements one by one, each committed; procedure bodies keep their :variables.
    void Ddl(std::initializer_list<const char*> statements) {
        for (const char* text : statements) {
            auto sql = Sql(QString::fromUtf8(text));
            // Must be set before the statement runs, or :DESDE_NUM, :NUM and :TOTAL in the
            // procedure body would be taken for parameters waiting for a value.
            sql->SetParamCheck(false);
            sql->ExecQuery();
            // A new table can be used by later statements once its creation is committed. Starting
            // again at once also means that the last pass leaves an active transaction for the
            // test body, which some tests rely on and others commit first.
            tr->Commit();
            tr->StartTransaction();
        }
    }

    // Builds an unopened source of the wanted class, so one test can run the same SQL through
    // several dataset classes. The caller owns the result; the connection and transaction stay
    // with the fixture, so the dataset must go before they do, as a local of the test does.
    template <class T> std::unique_ptr<T> DataSet(const QString& text) {
        auto ds = std::make_unique<T>();
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        ds->SelectSQL().SetText(text);
        return ds;
    }

    // The field must exist, since the result of the lookup is used directly. Names are plain ASCII
    // literals, for which Latin-1 is enough.
    QString FieldText(TDataSet& ds, const char* name) {
        return ds.FieldByName(QString::fromLatin1(name))->AsString();
    }
};

// What one column of a memory table should look like. The precision is compared in each case, so a
// type without one is listed with 0; the size can be left out for text columns whose length is not
// the point.
struct TypeCase {
    const char* name;
    TFieldType type;
    int size; // -1: not checked
    int precision;
};

// Checks the listed columns alone: further columns in the table go unnoticed, and so does the
// column order. The checks are EXPECTs, so one wrong type does not hide the next, and the trace
// names the column at fault.
void ExpectTypes(TDataSet& mem, std::initializer_list<TypeCase> cases) {
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TFieldDef* def = mem.FieldDefs().Find(QString::fromLatin1(c.name));
        EXPECT_EQ(def->DataType, c.type) << FieldTypeName(def->DataType).toStdString();
        if (c.size >= 0) {
            EXPECT_EQ(def->Size, c.size);
        }
        EXPECT_EQ(def->Precision, c.precision);
        // A definition is not yet a field. This second lookup shows that the field was really
        // created from it, which is why callers pass a table that has been filled and opened.
        EXPECT_NE(mem.FindField(QString::fromLatin1(c.name)), nullptr);
    }
}

// ---- memory tables ------------------------------------------------------------------------------

TEST_F(MemTabTest, StatementGivesNormalisedColumnsAndExactRows) {
    auto sql = Sql(QStringLiteral("select * from CLIENTES order by ID"));
    sql->ExecQuery();
    sql->Next(); // past the first row: the statement runs again
    TQelMemoryTable mem;
    TraceCapture trace;
    // The arguments after the source are: take its parameters instead of its rows (no), copy the
    // rows as well as the structure (yes), and an extra dictionary whose fields become further
    // columns (none). The trace capture is created before this call so that the entry line is
    // caught too.
    CrearMemTabFromDataset(&mem, sql.get(), false, true, nullptr);

    ExpectTypes(mem, {
                         {"ID", ftInteger, 0, 0},
                         {"NOMBRE", ftString, -1, 0},
                         {"SALDO", ftFloat, 0, 0},         // NUMERIC(9,2): exact in a float
                         {"GRANDE", ftLargeint, 0, 0},     // 64 bits are kept
                         {"IMPORTE", ftBCD, 4, 18},        // NUMERIC(18,4): kept exact
                         {"FECHA_ALTA", ftDateTime, 0, 0}, // a text, by its name
                         {"DESDE", ftDateTime, 0, 0},
                         {"NOTAS", ftMemo, 8, 0},
                         {"ALTA", ftDateTime, 0, 0},
                     });
    const QStringList lines = trace.Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("CrearMemTabFromDataset...")));
    // The trace shows the step between source and result: SALDO is first described as a BCD with 2
    // decimals and 9 digits, and is then reduced to the float expected above. IMPORTE, with 18
    // digits, does not get that reduction.
    EXPECT_TRUE(lines.contains(QStringLiteral("XSQLVAR SALDO 496/1(4,-2) -> ftBCD(2,9)")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("...cambiar tipo a ftDateTime por el nombre del campo...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("...CrearMemTabFromDataset")));

    ASSERT_TRUE(mem.Active());
    // ASSERT, because the reads below need both rows. A count of 1 would mean that the copy went
    // on from the statement's current row instead of running it again.
    ASSERT_EQ(mem.RecordCount(), 2);
    mem.First();
    EXPECT_EQ(mem.FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(FieldText(mem, "NOMBRE"), "Ana");
    EXPECT_DOUBLE_EQ(mem.FieldByName("SALDO")->AsFloat(), 10.25);
    // Passing through a double anywhere would give 9007199254740992 here, one less than stored.
    EXPECT_EQ(mem.FieldByName("GRANDE")->AsLargeInt(), kBig);
    // Currency counts ten-thousandths, so 12345678901234.5678 is held as the integer
    // 123456789012345678. Comparing that integer avoids any rounding in the check itself.
    EXPECT_EQ(mem.FieldByName("IMPORTE")->AsCurrency().Value, kImporteScaled);
    // The source column is the text '15/03/2024', read day first. ALTA gives the same value from a
    // real DATE.
    EXPECT_EQ(mem.FieldByName("FECHA_ALTA")->AsDateTime(), EncodeDate(2024, 3, 15));
    EXPECT_EQ(mem.FieldByName("ALTA")->AsDateTime(), EncodeDate(2024, 3, 15));
    // Blob contents are copied, not the "(Blob)" placeholder.
    EXPECT_EQ(FieldText(mem, "NOTAS"), "primera nota");
    mem.Next();
    EXPECT_EQ(mem.FieldByName("GRANDE")->AsLargeInt(), -kBig);
    // -0.0001 is one ten-thousandth below zero, the smallest step a Currency has: losing a decimal
    // would turn it into 0.
    EXPECT_EQ(mem.FieldByName("IMPORTE")->AsCurrency().Value, -1);
    // A null text in a column turned into a date has to stay null and not become day zero.
    EXPECT_TRUE(mem.FieldByName("FECHA_ALTA")->IsNull());

    // A statement read to its end after one row runs again too.
    auto one = Sql(QStringLiteral("select ID from CLIENTES where ID = 2"));
    one->ExecQuery();
    // Moves past the single row, so nothing would be left to copy without a new run.
    one->Next();
    ASSERT_TRUE(one->Eof());
    TQelMemoryTable again;
    CrearMemTabFromDataset(&again, one.get(), false, true, nullptr);
    ASSERT_EQ(again.RecordCount(), 1);
    EXPECT_EQ(again.FieldByName("ID")->AsInteger(), 2);
}

// Dataset sources: every row is copied and the source returns to its record.
TEST_F(MemTabTest, DatasetSourcesGiveTheirRowsAndKeepTheirPosition) {
    const QString text =
        QStringLiteral("select ID, NOMBRE, GRANDE, SALDO from CLIENTES order by ID");
    // The two classes are held through their common base, so the loop below runs the same checks
    // on both.
    std::unique_ptr<TIBCustomDataSet> sources[] = {DataSet<TIBQuery>(text),
                                                   DataSet<TIBDataSet>(text)};
    for (auto& source : sources) {
        SCOPED_TRACE(source->metaObject()->className());
        source->Open();
        // Moves off the first record before the copy. If the source were left rewound afterwards,
        // the later check would read ID 1 instead of 2.
        source->Next();
        ASSERT_EQ(source->FieldByName("ID")->AsInteger(), 2);
        TQelMemoryTable mem;
        CrearMemTabFromDataset(&mem, source.get(), false, true, nullptr);
        ExpectTypes(
            mem, {{"ID", ftInteger, 0, 0}, {"GRANDE", ftLargeint, 0, 0}, {"SALDO", ftFloat, 0, 0}});
        EXPECT_EQ(source->FieldByName("ID")->AsInteger(), 2);
        ASSERT_EQ(mem.RecordCount(), 2);
        mem.First();
        EXPECT_EQ(FieldText(mem, "NOMBRE"), "Ana");
        EXPECT_EQ(mem.FieldByName("GRANDE")->AsLargeInt(), kBig);
        mem.Last();
        EXPECT_EQ(mem.FieldByName("GRANDE")->AsLargeInt(), -kBig);
        // Without copying rows the table gets its structure only and stays closed.
        TQelMemoryTable empty;
        CrearMemTabFromDataset(&empty, source.get(), false, false, nullptr);
        EXPECT_FALSE(empty.Active());
        // The four selected columns: ID, NOMBRE, GRANDE and SALDO.
        EXPECT_EQ(empty.FieldDefs().Count(), 4);
    }
}

// Every open dresses the fields from the table's dictionary (captions, widths, visibility,
// read-only state): one read for its TableName, and one copied from the source by
// CrearMemTabFromDataset; closing and opening again dresses them again.
TEST_F(MemTabTest, EveryOpenDressesTheFieldsFromTheDictionary) {
    // The expected values belong to the dictionary of DS_CLIENTES, not to the CLIENTES table of
    // this fixture. Between them the checks touch a caption, a width, a hidden field and a
    // read-only one.
    const auto expectDressed = [](TDataSet& mem) {
        const TField* codigo = mem.FieldByName(QStringLiteral("CODIGO"));
        EXPECT_EQ(codigo->DisplayLabel(), QStringLiteral("Código"));
        EXPECT_EQ(codigo->DisplayWidth(), 8);
        EXPECT_FALSE(mem.FieldByName(QStringLiteral("BLOQUEADO"))->Visible());
        EXPECT_TRUE(mem.FieldByName(QStringLiteral("NOTAS"))->ReadOnly());
        EXPECT_EQ(mem.FieldByName(QStringLiteral("ACTIVO"))->DisplayLabel(),
                  QStringLiteral("Activo"));
    };
    // Gives the fields a caption, visibility and read-only state that contradict what
    // expectDressed wants. Without this step, a reopening that did nothing to the fields could
    // still pass.
    const auto undress = [](TDataSet& mem) {
        for (TField* field : mem.Fields().List()) {
            field->SetDisplayLabel(QStringLiteral("x"));
            field->SetVisible(true);
            field->SetReadOnly(false);
        }
    };

    TQelMemoryTable byName;
    // The table name and the transaction are set before Open, because opening is when the
    // dictionary is read. The columns are defined by hand with names the dictionary knows; no
    // source dataset takes part.
    byName.TableName = QStringLiteral("DS_CLIENTES");
    byName.IBTransaction = tr.get();
    byName.FieldDefs().Add(QStringLiteral("CODIGO"), ftString, 10);
    byName.FieldDefs().Add(QStringLiteral("BLOQUEADO"), ftString, 1);
    byName.FieldDefs().Add(QStringLiteral("NOTAS"), ftString, 200);
    byName.FieldDefs().Add(QStringLiteral("ACTIVO"), ftString, 1);
    byName.Open();
    {
        SCOPED_TRACE("read for its table name");
        expectDressed(byName);
    }
    // Undressing happens while the table is open and its fields exist; the close and open that
    // follow must then bring the dictionary's values back.
    undress(byName);
    byName.Close();
    byName.Open();
    {
        SCOPED_TRACE("opened again");
        expectDressed(byName);
    }

    auto source = std::make_unique<TQelIBDataSet>();
    source->SetDatabase(db.get());
    source->SetTransaction(tr.get());
    source->SetSelectSQL(QStringLiteral("select * from DS_CLIENTES"));
    source->Open();
    TQelMemoryTable copied;
    // Here the table gets no TableName from the test: what dresses its fields has to arrive with
    // the source.
    CrearMemTabFromDataset(&copied, source.get(), false, true, nullptr);
    {
        SCOPED_TRACE("copied from a dataset");
        expectDressed(copied);
    }
    undress(copied);
    copied.Close();
    copied.Open();
    {
        SCOPED_TRACE("copy opened again");
        expectDressed(copied);
    }
}

// An extra dictionary adds its fields as columns (typed by their catalogue description), fills
// them with their defaults and becomes the table's own dictionary.
TEST_F(MemTabTest, ExtraDictionaryAddsTypedColumnsWithDefaults) {
    TDicInterno extra;
    // Describes one dictionary field by catalogue type, scale and default. The scale is negative
    // for decimals, so -2 means two of them. The length is 20 for all, but it shows in the result
    // just for CODIGO; MARCA, with no type, comes out with size 80 instead. An empty Variant
    // stands for no default.
    auto add = [&](const char* name, qint16 type, qint16 scale, const Variant& def) {
        TCampo* c = extra.Add();
        c->SetCampo(QString::fromLatin1(name));
        c->RDBFieldType = type;
        c->RDBFieldScale = scale;
        c->RDBFieldLength = 20;
        c->ValorDefecto = def;
    };
    add("MARCA", 0, 0, Variant("X")); // no catalogue type: described as text
    add("PRECIO2", 8, -2, Variant()); // INTEGER, 2 decimals: float
    // 12345 ten-thousandths, that is 1.2345: all four decimals are in use, so a rounded default
    // would show.
    add("CUOTA", 8, -4, Variant(Currency::FromScaled(12345))); // INTEGER, 4 decimals: BCD
    add("MILES", 8, -6, Variant());       // more decimals than a BCD holds: float
    add("TOTAL64", 16, 0, Variant(kBig)); // BIGINT
    add("IMP18", 16, -2, Variant());      // BIGINT, 2 decimals: exact BCD
    add("CODIGO", 37, 0, Variant("c"));   // VARCHAR(20)
    add("FECHA_X", 35, 0, Variant());     // TIMESTAMP

    // Selects ID alone, a name the extra dictionary does not have, so the other columns can come
    // from nowhere but that dictionary.
    auto sql = Sql(QStringLiteral("select ID from CLIENTES order by ID"));
    sql->ExecQuery();
    TQelMemoryTable mem;
    CrearMemTabFromDataset(&mem, sql.get(), false, true, &extra);

    // The stored width decides as much as the decimals. PRECIO2 and IMP18 both have two decimals,
    // but the INTEGER fits a float while the BIGINT stays a BCD with 18 digits. CUOTA is an
    // INTEGER too, yet its four decimals make it a BCD with 9 digits.
    ExpectTypes(mem, {
                         {"MARCA", ftString, 80, 0},
                         {"PRECIO2", ftFloat, 0, 0},
                         {"CUOTA", ftBCD, 4, 9},
                         {"MILES", ftFloat, 0, 0},
                         {"TOTAL64", ftLargeint, 0, 0},
                         {"IMP18", ftBCD, 2, 18},
                         {"CODIGO", ftString, 20, 0},
                         {"FECHA_X", ftDateTime, 0, 0},
                     });
    // The source's columns keep the first places and the dictionary's follow them.
    EXPECT_EQ(mem.FieldDefs().Items(0)->Name, "ID");
    ASSERT_NE(mem.DicInterno(), nullptr);
    // Same number of entries but another object: the table works on a copy and owns it, as
    // DicPropio says, so the caller's dictionary can go out of scope without affecting the table.
    // The count also shows that ID, which comes from the statement, added no entry.
    EXPECT_EQ(mem.DicInterno()->Count(), extra.Count());
    EXPECT_NE(mem.DicInterno(), &extra);
    EXPECT_TRUE(mem.DicPropio);
    ASSERT_EQ(mem.RecordCount(), 2);
    // The defaults have to be in both copied rows, not just in the first.
    for (mem.First(); !mem.Eof(); mem.Next()) {
        EXPECT_EQ(FieldText(mem, "MARCA"), "X");
        EXPECT_EQ(mem.FieldByName("CUOTA")->AsCurrency().Value, 12345);
        EXPECT_EQ(mem.FieldByName("TOTAL64")->AsLargeInt(), kBig);
        EXPECT_EQ(FieldText(mem, "CODIGO"), "c");
        // A field without a default is null, not 0.
        EXPECT_TRUE(mem.FieldByName("PRECIO2")->IsNull());
    }
}

// The parameters of a statement, a query and a dataset become one row.
TEST_F(MemTabTest, ParametersGiveOneRow) {
    const QString text = QStringLiteral(
        "select ID from CLIENTES where ID = :ID and GRANDE < :TOPE and SALDO > :MINIMO");
    TDicInterno extra;
    TCampo* user = extra.Add();
    user->SetCampo(QStringLiteral("USUARIO"));
    user->ValorDefecto = Variant("yo");

    {
        auto sql = Sql(text);
        // The parameters' types are known once the statement is prepared. It is never executed
        // here: a source for parameters needs to be prepared, not open.
        sql->Prepare();
        sql->ParamByName(QStringLiteral("ID")).SetAsInteger(7);
        sql->ParamByName(QStringLiteral("TOPE")).SetAsInt64(kBig);
        TQelMemoryTable mem;
        // With the third argument true, the columns are the parameters ID, TOPE and MINIMO instead
        // of the selected ID, and their current values make the single row. USUARIO is added from
        // the extra dictionary with its default.
        CrearMemTabFromDataset(&mem, sql.get(), true, true, &extra);
        ExpectTypes(
            mem,
            {{"ID", ftInteger, 0, 0}, {"TOPE", ftLargeint, 0, 0}, {"USUARIO", ftString, 80, 0}});
        ASSERT_EQ(mem.RecordCount(), 1);
        EXPECT_EQ(mem.FieldByName("ID")->AsInteger(), 7);
        EXPECT_EQ(mem.FieldByName("TOPE")->AsLargeInt(), kBig);
        EXPECT_EQ(FieldText(mem, "USUARIO"), "yo");
    }
    {
        auto ds = DataSet<TIBDataSet>(text);
        ds->Prepare();
        // Just TOPE gets a value, negative this time, so the same row shows a null parameter next
        // to a 64-bit one.
        ds->ParamByName(QStringLiteral("TOPE")).SetAsInt64(-kBig);
        TQelMemoryTable mem;
        CrearMemTabFromDataset(&mem, ds.get(), true, true, nullptr);
        ASSERT_EQ(mem.RecordCount(), 1);
        // Never set since the prepare: null; NUMERIC(9,2) is kept as a float.
        EXPECT_TRUE(mem.FieldByName("MINIMO")->IsNull());
        EXPECT_EQ(mem.FieldDefs().Find(QStringLiteral("MINIMO"))->DataType, ftFloat);
        EXPECT_EQ(mem.FieldByName("TOPE")->AsLargeInt(), -kBig);
        // The closed dataset got its dictionary loaded, and the table a copy of it.
        ASSERT_NE(ds->DicInterno(), nullptr);
        ASSERT_NE(mem.DicInterno(), nullptr);
        EXPECT_EQ(mem.DicInterno()->SelectedTableCount(), ds->DicInterno()->SelectedTableCount());
    }
    {
        auto query = DataSet<TIBQuery>(text);
        query->Prepare();
        // The query hands out its parameters as pointers to TParam, whereas the statement and the
        // dataset above use their own kind of parameter, set through other methods. The resulting
        // row must be the same.
        query->ParamByName(QStringLiteral("ID"))->SetAsInteger(3);
        query->ParamByName(QStringLiteral("TOPE"))->SetAsLargeInt(kBig);
        TQelMemoryTable mem;
        TraceCapture trace;
        CrearMemTabFromDataset(&mem, query.get(), true, true, nullptr);
        // Type, size and precision before and after the adjustments: a 64-bit parameter goes
        // through them unchanged.
        EXPECT_TRUE(trace.Lines().contains(
            QStringLiteral("Param TOPE ftLargeint(0,0) -> ftLargeint(0,0)")));
        ASSERT_EQ(mem.RecordCount(), 1);
        EXPECT_EQ(mem.FieldByName("ID")->AsInteger(), 3);
        EXPECT_EQ(mem.FieldByName("TOPE")->AsLargeInt(), kBig);
    }
}

// Covers sources of the wrong class or in the wrong state, then a table that cannot take the
// structure, then a value that fails halfway. In the last two, the table must end up closed.
TEST_F(MemTabTest, RefusedSourcesRaiseAndLeaveTheTableClosed) {
    auto closedSql = Sql(QStringLiteral("select ID from CLIENTES"));
    auto unprepared = DataSet<TIBQuery>(QStringLiteral("select ID from CLIENTES"));
    // A dataset, yet not of an accepted class: being a TDataSet is not enough.
    TMemDataSet other;
    QObject plain;
    // The unprepared query serves twice: asked for rows it is refused for not being open, asked
    // for parameters for not being prepared. The plain object is refused for its class even when
    // parameters are wanted, so the class is judged before the state.
    struct Case {
        QObject* source;
        bool fromParams;
        const char* message;
    } cases[] = {
        {&other, false,
         "Solo se puede crear una tabla en memoria desde un TIBSQL, TIBQuery o TIBDataSet y sus "
         "descendentes."},
        {&plain, true,
         "Solo se puede crear una tabla en memoria desde un TIBSQL, TIBQuery o TIBDataSet y sus "
         "descendentes."},
        {closedSql.get(), false,
         "Solo se puede crear una tabla en memoria desde un dataset/ibsql abierto"},
        {unprepared.get(), false,
         "Solo se puede crear una tabla en memoria desde un dataset/ibsql abierto"},
        {unprepared.get(), true,
         "Solo se puede crear una tabla en memoria para los parametros de un dataset si este está "
         "preparado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TQelMemoryTable mem;
        EXPECT_EQ(
            ErrorOf([&] { CrearMemTabFromDataset(&mem, c.source, c.fromParams, true, nullptr); }),
            QString::fromUtf8(c.message));
    }

    // An executed statement is an acceptable source, so the two failures that follow are due to
    // the table and to the dictionary. The second call reuses it after the first has failed.
    auto sql = Sql(QStringLiteral("select ID from CLIENTES"));
    sql->ExecQuery();
    // A table with fields of its own cannot take another structure.
    TQelMemoryTable withField;
    withField.FieldDefs().Add(QStringLiteral("OTRO"), ftInteger);
    // The field is created by hand from its definition, so clearing the definitions does not
    // remove it. The table is opened as well, so that the check below shows the refused call
    // closing it rather than finding it closed.
    withField.FieldDefs().Items(0)->CreateField(&withField);
    withField.Open();
    EXPECT_EQ(ErrorOf([&] { CrearMemTabFromDataset(&withField, sql.get(), false, true, nullptr); }),
              "Existen campos a pesar de haber borrado las definiciones");
    EXPECT_FALSE(withField.Active());

    // A default that does not convert fails while copying: the table is left closed.
    TDicInterno extra;
    TCampo* bad = extra.Add();
    bad->SetCampo(QStringLiteral("NUMERO"));
    // The same INTEGER code as in the dictionary test above. The column itself can be created; it
    // is the default 'abc' that cannot be stored in it, which is why the message names the field.
    bad->RDBFieldType = 8;
    bad->ValorDefecto = Variant("abc");
    TQelMemoryTable mem;
    EXPECT_EQ(ErrorOf([&] { CrearMemTabFromDataset(&mem, sql.get(), false, true, &extra); }),
              "'abc' no es un número entero válido para el campo 'NUMERO'");
    EXPECT_FALSE(mem.Active());
}

// ---- datasets from SQL --------------------------------------------------------------------------

constexpr unsigned kAll = cpInsertar | cpModificar | cpBorrar;

TEST_F(MemTabTest, TableNameGivesAnEditableDatasetWhoseStatementsWork) {
    tr->Commit(); // the routine starts the transaction and commits it
    QObject owner;
    // The spaces around the name are deliberate: they must not reach the SQL or the object name.
    // The arguments after the permitted operations are an optional object name and optional
    // statements; left empty, they are worked out from the table.
    TIBCustomDataSet* first =
        CrearDatasetDeSQL(&owner, tr.get(), QStringLiteral(" CLIENTES "), kAll, {}, {}, {}, {}, {});
    EXPECT_FALSE(tr->Active());
    // The class tells the outcome: a TQelIBDataSet can be edited, while texts that cannot or may
    // not be edited give a TQelIBQuery.
    auto* ds = qobject_cast<TQelIBDataSet*>(first);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->objectName(), "DSetCLIENTES1");
    EXPECT_EQ(ds->parent(), &owner);
    EXPECT_EQ(ds->SelectSQLText().trimmed(), "select * from CLIENTES");
    // The OLD_ prefix asks for the value the key had before the edit, so a row whose ID is changed
    // is still found. The refresh below uses :ID instead, as it reads the row under its present
    // key.
    EXPECT_TRUE(ds->ModifySQLText().contains(QStringLiteral("where ID = :OLD_ID")));
    EXPECT_EQ(ds->DeleteSQLText().trimmed(), "delete from CLIENTES where ID = :OLD_ID");
    // The insert writes every selected stored column, not the key alone.
    EXPECT_EQ(ds->InsertSQLText().trimmed(),
              "insert into CLIENTES (ID, NOMBRE, SALDO, GRANDE, IMPORTE, FECHA_ALTA, DESDE, NOTAS, "
              "ALTA) values (:ID, :NOMBRE, :SALDO, :GRANDE, :IMPORTE, :FECHA_ALTA, :DESDE, :NOTAS, "
              ":ALTA)");
    EXPECT_TRUE(ds->RefreshSQLText().contains(QStringLiteral("where ID = :ID")));
    // The name is given in lower case, but the object is named after the table as the engine
    // stores it. The number goes up to 2 because the first dataset still belongs to the same
    // owner.
    TIBCustomDataSet* second =
        CrearDatasetDeSQL(&owner, tr.get(), QStringLiteral("clientes"), kAll, {}, {}, {}, {}, {});
    EXPECT_EQ(second->objectName(), "DSetCLIENTES2");

    // Insert, modify and delete a row through it; every value reaches the table exactly.
    ds->Open();
    // SALDO and the date and text columns are left without a value and go in as null. NOMBRE is
    // the one column besides the key that the table does not let be null.
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(3);
    ds->FieldByName("NOMBRE")->SetAsString(QStringLiteral("Carla"));
    ds->FieldByName("GRANDE")->SetAsLargeInt(kBig);
    ds->FieldByName("IMPORTE")->SetAsCurrency(Currency::FromScaled(kImporteScaled));
    ds->Post();
    // Committing first and reading in a new transaction shows what was really stored, not what the
    // dataset still holds in memory.
    tr->Commit();
    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("select NOMBRE from CLIENTES where ID = 3")), "Carla");
    EXPECT_EQ(Scalar(QStringLiteral("select GRANDE from CLIENTES where ID = 3")),
              QString::number(kBig));
    // The engine writes the number out as text, so the comparison is digit by digit and no client
    // conversion can round it.
    EXPECT_EQ(Scalar(QStringLiteral("select cast(IMPORTE as varchar(30)) from CLIENTES "
                                    "where ID = 3")),
              "12345678901234.5678");
    tr->Commit();

    ds->Close();
    ds->Open();
    // ASSERT, because Edit works on the current record: had the search failed, the lines below
    // would change another customer.
    ASSERT_TRUE(ds->Locate(QStringLiteral("ID"), Variant(3)));
    ds->Edit();
    ds->FieldByName("NOMBRE")->SetAsString(QStringLiteral("Carla B"));
    ds->Post();
    // The deletion acts on the current record too, so it depends on Ana coming first. The count
    // for ID 1 at the end confirms which row went.
    ds->First(); // Ana
    ds->Delete();
    tr->Commit();
    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("select NOMBRE from CLIENTES where ID = 3")), "Carla B");
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from CLIENTES where ID = 1")), "0");
}

TEST_F(MemTabTest, ProceduresJoinsAndReadOnlyTextsGiveQueries) {
    // Each case pairs a text and the permitted operations with the SQL and object name to expect.
    // The generated name takes the table or procedure where one is used, the first table for the
    // join; the read-only select on PEDIDOS gets a bare DSet1.
    struct Case {
        const char* text;
        unsigned permitted;
        const char* sql;
        const char* name;
    } cases[] = {
        // A selectable procedure with arguments, whatever was permitted.
        {"SEL_PEDIDOS(11)", kAll, "select * from SEL_PEDIDOS(11)", "DSetSEL_PEDIDOS1"},
        // Without arguments: its call statement.
        {"SEL_PEDIDOS", kAll, "select * from SEL_PEDIDOS(:DESDE_NUM)", "DSetSEL_PEDIDOS1"},
        // A join is not editable.
        {"select c.ID, p.NUM from CLIENTES c join PEDIDOS p on p.ID_CLIENTE = c.ID", kAll,
         "select c.ID, p.NUM from CLIENTES c join PEDIDOS p on p.ID_CLIENTE = c.ID",
         "DSetCLIENTES1"},
        // Nothing permitted.
        {"CLIENTES", cpNinguno, "select * from CLIENTES", "DSetCLIENTES1"},
        {"select ID from PEDIDOS", cpNinguno, "select ID from PEDIDOS", "DSet1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new owner for each case makes the numbering start again, which is why both SEL_PEDIDOS
        // cases end in 1.
        QObject owner;
        TIBCustomDataSet* made = CrearDatasetDeSQL(&owner, tr.get(), QString::fromUtf8(c.text),
                                                   c.permitted, {}, {}, {}, {}, {});
        auto* query = qobject_cast<TQelIBQuery*>(made);
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->SQLText().trimmed(), QString::fromUtf8(c.sql));
        EXPECT_EQ(query->objectName(), QString::fromUtf8(c.name));
        EXPECT_EQ(query->Transaction(), tr.get());
    }
    // Unlike the previous test, this one did not commit beforehand, so the transaction was already
    // active when the routine was called.
    EXPECT_TRUE(tr->Active()); // the caller's transaction is left as it was

    // The procedure's rows come through the query.
    QObject owner;
    // The fifth argument is the object name: when given, it replaces the generated one and gets no
    // number.
    TIBCustomDataSet* rows = CrearDatasetDeSQL(&owner, tr.get(), QStringLiteral("SEL_PEDIDOS(11)"),
                                               kAll, QStringLiteral("Pedidos"), {}, {}, {}, {});
    EXPECT_EQ(rows->objectName(), "Pedidos");
    rows->Open();
    // The procedure returns orders with NUM at or above its argument. Of 10 and 11, only 11
    // passes.
    EXPECT_EQ(rows->RecordCount(), 1);
    EXPECT_EQ(rows->FieldByName("NUM")->AsInteger(), 11);
}

// Bad arguments come first, then a text with no table to modify, then SQL the engine rejects. One
// owner is used throughout, so its list of children at the end shows whether any failed call left
// something behind.
TEST_F(MemTabTest, FailuresRaiseEndTheTransactionAndLeaveNoDataset) {
    const QString params =
        QStringLiteral("CrearDatasetDeSQL error interno: error en los parámetros.");
    TIBTransaction noDatabase;
    QObject owner;
    // Blank text, no transaction and a transaction without a database are refused with the same
    // message.
    EXPECT_EQ(ErrorOf([&] { CrearDatasetDeSQL(&owner, tr.get(), "  ", kAll, {}, {}, {}, {}, {}); }),
              params);
    EXPECT_EQ(
        ErrorOf([&] { CrearDatasetDeSQL(&owner, nullptr, "CLIENTES", kAll, {}, {}, {}, {}, {}); }),
        params);
    EXPECT_EQ(ErrorOf([&] {
                  CrearDatasetDeSQL(&owner, &noDatabase, "CLIENTES", kAll, {}, {}, {}, {}, {});
              }),
              params);

    // No table to build the statements from, and not every statement given.
    const QString derived = QStringLiteral("select X from (select 1 as X from RDB$DATABASE)");
    // Ends the transaction so that the next call has to start it. The check after the failure then
    // shows that the routine ended what it had started.
    tr->Commit();
    EXPECT_EQ(ErrorOf([&] {
                  CrearDatasetDeSQL(&owner, tr.get(), derived, cpBorrar, {}, {}, {}, {}, {});
              }),
              QStringLiteral("CrearDatasetDeSQL(") + derived +
                  QStringLiteral("): no se puede averiguar el nombre de la tabla de "
                                 "modificación."));
    EXPECT_FALSE(tr->Active());
    // Given statements need no table.
    TIBCustomDataSet* given =
        CrearDatasetDeSQL(&owner, tr.get(), derived, cpBorrar, {}, {}, QStringLiteral("delete x"),
                          {}, QStringLiteral("select 1 as X from RDB$DATABASE"));
    EXPECT_EQ(qobject_cast<TQelIBDataSet*>(given)->DeleteSQLText().trimmed(), "delete x");
    // Deleting the dataset also takes it out of its owner, which the final check on the children
    // needs.
    delete given;

    // A statement that does not prepare.
    EXPECT_NE(ErrorOf([&] {
                  CrearDatasetDeSQL(&owner, tr.get(), "select * from NO_EXISTE", kAll, {}, {}, {},
                                    {}, {});
              }),
              QString());
    EXPECT_FALSE(tr->Active());
    EXPECT_TRUE(owner.children().isEmpty());
}

// ---- memory tables from dictionary datasets ----------------------------------------------------

// A dictionary dataset or query whose dictionary the loader filled: the memory table gets a copy
// of that dictionary, and each column it describes is typed from the catalogue description kept
// in it (not from the source field, nor by the column's name).
TEST_F(MemTabTest, LoadedDictionaryIsCopiedAndTypesTheColumnsFromTheCatalogue) {
    // Labels for three of the seven columns selected below, committed before the dictionary is
    // read. FECHA_ALTA is among them because its name alone would make it a date.
    Ddl({"insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) values ('CLIENTES', "
         "'NOMBRE', 'Nombre del cliente')",
         "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) values ('CLIENTES', "
         "'IMPORTE', 'Importe')",
         "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) values ('CLIENTES', "
         "'FECHA_ALTA', 'Alta (texto)')"});
    const QString text = QStringLiteral(
        "select ID, NOMBRE, SALDO, GRANDE, IMPORTE, FECHA_ALTA, ALTA from CLIENTES order by ID");
    std::unique_ptr<TIBCustomDataSet> sources[] = {DataSet<TQelIBDataSet>(text),
                                                   DataSet<TQelIBQuery>(text)};
    for (auto& source : sources) {
        SCOPED_TRACE(source->metaObject()->className());
        // Loading comes before the copy: it is what gives the source the dictionary that the
        // memory table takes over.
        LeeDicInterno(source.get(), false);
        source->Open();
        TQelMemoryTable mem;
        CrearMemTabFromDataset(&mem, source.get(), false, true, nullptr);

        ASSERT_NE(mem.DicInterno(), nullptr);
        EXPECT_NE(mem.DicInterno(), source->DicInterno());
        EXPECT_TRUE(mem.DicPropio);
        // One entry for each selected column, including the four without a row in Z_DIC_CAMPOS.
        // Those have their catalogue data but no label, as ID shows below.
        EXPECT_EQ(mem.DicInterno()->Count(), 7);
        const struct {
            const char* campo;
            const char* etiqueta;
        } labels[] = {{"NOMBRE", "Nombre del cliente"},
                      {"IMPORTE", "Importe"},
                      {"FECHA_ALTA", "Alta (texto)"},
                      {"ID", ""}};
        for (const auto& l : labels) {
            SCOPED_TRACE(l.campo);
            const TCampo* campo = mem.DicInterno()->FindCampo(QString::fromLatin1(l.campo));
            ASSERT_NE(campo, nullptr);
            EXPECT_EQ(campo->Etiqueta, QString::fromUtf8(l.etiqueta));
            EXPECT_EQ(campo->NombreTabla, "CLIENTES");
        }

        // Compare with the first test, where no dictionary was loaded beforehand: there FECHA_ALTA
        // became ftDateTime by its name and ALTA was ftDateTime. Here the catalogue says VARCHAR
        // and DATE, and that is what they become.
        ExpectTypes(mem, {
                             {"ID", ftInteger, 0, 0},
                             {"NOMBRE", ftString, -1, 0},
                             {"SALDO", ftFloat, 0, 0},        // INTEGER, 2 decimals
                             {"GRANDE", ftLargeint, 0, 0},    // BIGINT
                             {"IMPORTE", ftBCD, 4, 18},       // BIGINT, 4 decimals: exact
                             {"FECHA_ALTA", ftString, -1, 0}, // described: no rule by name
                             {"ALTA", ftDate, 0, 0},          // the catalogue's own date type
                         });
        ASSERT_EQ(mem.RecordCount(), 2);
        mem.First();
        EXPECT_EQ(FieldText(mem, "NOMBRE"), "Ana");
        EXPECT_DOUBLE_EQ(mem.FieldByName("SALDO")->AsFloat(), 10.25);
        EXPECT_EQ(mem.FieldByName("GRANDE")->AsLargeInt(), kBig);
        EXPECT_EQ(mem.FieldByName("IMPORTE")->AsCurrency().Value, kImporteScaled);
        // Kept as text, exactly as written in the table, since the column was not turned into a
        // date.
        EXPECT_EQ(FieldText(mem, "FECHA_ALTA"), "15/03/2024");
        EXPECT_EQ(mem.FieldByName("ALTA")->AsDateTime(), EncodeDate(2024, 3, 15));
    }
}

// A table name becomes an editable dataset with the table's dictionary loaded (labels, key), which
// a memory table made from it carries on.
TEST_F(MemTabTest, DatasetMadeFromATableNameCarriesItsDictionaryIntoAMemoryTable) {
    Ddl({"insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, ANCHURA) values "
         "('CLIENTES', 'NOMBRE', 'Nombre del cliente', 30)"});
    QObject owner;
    auto* ds = qobject_cast<TQelIBDataSet*>(
        CrearDatasetDeSQL(&owner, tr.get(), QStringLiteral("CLIENTES"), kAll, {}, {}, {}, {}, {}));
    ASSERT_NE(ds, nullptr);
    ASSERT_NE(ds->DicInterno(), nullptr);
    const TCampo* nombre = ds->DicInterno()->FindCampo(QStringLiteral("NOMBRE"));
    ASSERT_NE(nombre, nullptr);
    EXPECT_EQ(nombre->Etiqueta, "Nombre del cliente");
    EXPECT_EQ(nombre->Anchura, 30);
    // The nine columns of CLIENTES, though a single one has a dictionary row.
    EXPECT_EQ(ds->DicInterno()->Count(), 9);
    // The key comes along with the dictionary.
    EXPECT_EQ(ds->PKFields().ToQStringList(), QStringList{QStringLiteral("ID")});

    ds->Open();
    TQelMemoryTable mem;
    CrearMemTabFromDataset(&mem, ds, false, true, nullptr);
    ASSERT_NE(mem.DicInterno(), nullptr);
    EXPECT_EQ(mem.DicInterno()->FindCampo(QStringLiteral("NOMBRE"))->Etiqueta,
              "Nombre del cliente");
    // The two types most easily lost on the way: the 18-digit number and the text blob, whose
    // contents are read below.
    ExpectTypes(mem, {{"IMPORTE", ftBCD, 4, 18}, {"NOTAS", ftMemo, 8, 0}});
    ASSERT_EQ(mem.RecordCount(), 2);
    mem.First();
    EXPECT_EQ(FieldText(mem, "NOTAS"), "primera nota");
}

// ---- texts to values ----------------------------------------------------------------------------

TEST(StringToFieldValue, ConvertsByDataType) {
    // The expected Variant fixes both the value and its type. A boolean field takes its text as an
    // integer, so "7" stays 7, and the decimals may be written with a point or a comma: "12.50"
    // and "12,50" both give 12.5.
    struct Case {
        const char* text;
        TFieldType type;
        Variant expected;
    } cases[] = {
        {"abc", ftString, Variant("abc")},
        {"abc", ftMemo, Variant("abc")},
        {"-12", ftInteger, Variant(-12)},
        {"7", ftBoolean, Variant(7)},
        {"9007199254740993", ftLargeint, Variant(kBig)},
        {"-9007199254740993", ftLargeint, Variant(-kBig)},
        {"12.50", ftFloat, Variant(12.5)},
        {"12,50", ftCurrency, Variant(12.5)},
        {"12345678901234.5678", ftBCD, Variant(Currency::FromScaled(kImporteScaled))},
        {"15/03/2024", ftDate, Variant::FromDate(EncodeDate(2024, 3, 15))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Variant value;
        StringToFieldValue(QString::fromUtf8(c.text), c.type, value);
        // The type is compared on its own, so that a right number held in the wrong kind of
        // Variant, such as a 64-bit value kept as a double, is reported as such.
        EXPECT_EQ(value.VarType(), c.expected.VarType());
        EXPECT_TRUE(value == c.expected) << value.AsString().toStdString();
    }
    Variant value;
    EXPECT_EQ(ErrorOf([&] { StringToFieldValue("1", ftAutoInc, value); }),
              "No se puede convertir el tipo ftAutoInc");
    EXPECT_EQ(ErrorOf([&] { StringToFieldValue("1", ftUnknown, value); }),
              "No se puede convertir el tipo ftUnknown");
    EXPECT_EQ(ErrorOf([&] { StringToFieldValue("x", ftInteger, value); }),
              "'x' no es un número entero válido");
    // Twenty digits, while the largest 64-bit integer, 9223372036854775807, has nineteen. The
    // overflow has to raise an error and not wrap around or stop at the limit.
    EXPECT_EQ(ErrorOf([&] { StringToFieldValue("99999999999999999999", ftLargeint, value); }),
              "'99999999999999999999' no es un número entero válido");
}

TEST(SetParamFromString, UsesTheProcessDecimalSeparator) {
    TParam param(QStringLiteral("P"), ftFloat);
    // The process separator is a comma here, so "12.50" is turned into "12,50" before it is
    // converted.
    SetParamFromString(&param, QStringLiteral("12.50"));
    EXPECT_EQ(param.Value().AsDouble(), 12.5);
    // Only the first "." is the decimal point.
    EXPECT_EQ(ErrorOf([&] { SetParamFromString(&param, QStringLiteral("1.000.5")); }),
              "'1,000.5' no es un número válido");
    // The failed conversion above must leave the earlier value in place.
    EXPECT_EQ(param.Value().AsDouble(), 12.5);

    // A reference to settings shared by the whole process. The separator is saved and put back
    // before the next check, so that neither a failed check nor a later test sees the changed one.
    TFormatSettings& fs = FormatSettings();
    const QChar saved = fs.DecimalSeparator;
    fs.DecimalSeparator = u'.';
    SetParamFromString(&param, QStringLiteral("3.25"));
    fs.DecimalSeparator = saved;
    EXPECT_EQ(param.Value().AsDouble(), 3.25);

    TParam big(QStringLiteral("B"), ftLargeint);
    // An integer type does not go through the decimal conversion, so 2^53 + 1 arrives whole.
    SetParamFromString(&big, QStringLiteral("9007199254740993"));
    EXPECT_EQ(big.AsLargeInt(), kBig);
}

TEST(SetParamFromString, SetsFieldsAndRefusesOtherObjects) {
    TMemDataSet mem;
    mem.FieldDefs().Add(QStringLiteral("N"), ftLargeint);
    mem.FieldDefs().Add(QStringLiteral("D"), ftDateTime);
    mem.Open();
    // Fields accept values while a record is being added or edited, so the row is opened here and
    // posted after both have been set.
    mem.Append();
    // Held as a plain QObject on purpose: the function has to find out at run time whether it was
    // given a parameter or a field.
    QObject* n = mem.FieldByName("N");
    SetParamFromString(n, QStringLiteral("-9007199254740993"));
    SetParamFromString(mem.FieldByName("D"), QStringLiteral("15/03/2024 10:30"));
    mem.Post();
    EXPECT_EQ(mem.FieldByName("N")->AsLargeInt(), -kBig);
    // A date-time is a day number plus a fraction of a day, so the expected value is the sum of
    // both parts; 10:30 is 0.4375.
    EXPECT_EQ(mem.FieldByName("D")->AsDateTime(),
              EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0));

    QObject other;
    // The message names the class of the object, which tells the caller what was passed by
    // mistake.
    EXPECT_EQ(ErrorOf([&] { SetParamFromString(&other, QStringLiteral("1")); }),
              "SetParamFromString: Objeto (QObject) no soportado");
}

} // namespace
