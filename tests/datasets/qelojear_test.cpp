// Lookup datasets of fields against the embedded engine, on the example tables of
// db/022_ojear.sql (DS_DIRECCIONES and its lookups): option lists, lookup queries and their
// parameters, lookup tables, the transaction of lookups and the descriptions of values.
#include "datasets/qelojear.h"

#include "base/qelutils.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelibquery.h"
#include "datasets/qelibtable.h"
#include "datasets/qelmemorytable.h"
#include "platform/db/params.h"
#include "platform/rtl/component.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// The values of one column of a dataset, joined by ",".
QString Column(TDataSet* ds, const QString& name) {
    // Moves the dataset's own cursor and leaves it at Eof, so a caller that goes on to edit a row
    // must position it again. No rows and a single row with an empty value both give "".
    QStringList values;
    for (ds->First(); !ds->Eof(); ds->Next())
        values.append(ds->FieldByName(name)->AsString());
    return values.join(u',');
}

// Makes `table` a memory table of one text column `name` (20 characters), on `tr` when given;
// the column's field, null when it is not a lookup field.
TQelIBStringField* OneTextColumn(TQelMemoryTable& table, const char* name,
                                 TIBTransaction* tr = nullptr) {
    // With no transaction given the table's own setting is left as it is, which is the case the
    // option list tests use.
    if (tr)
        table.IBTransaction = tr;
    // The definition has to be there before CreateDataSet, which makes the table's field from it;
    // the field can be looked up only after that.
    table.FieldDefs().Add(QString::fromLatin1(name), ftString, 20);
    table.CreateDataSet();
    return qobject_cast<TQelIBStringField*>(table.FieldByName(QString::fromLatin1(name)));
}

// Base of the tests that need the database. Each starts with one address row that is complete
// except for its colour, and with the SIMULACION variable empty.
class QelOjearTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        // Later expectations rest on these values: PAIS 'ES' limits the provinces to M and SS, and
        // MONEDA 'EUR' is described as Euro. COLOR is not given, so it is null.
        Exec({"insert into DS_DIRECCIONES (ID, PAIS, PROVINCIA, MONEDA, TIPO) values (1, 'ES', "
              "'M', 'EUR', 'F')"});
        // An empty value counts as unset, so a lookup that reads SIMULACION starts from its
        // fallback.
        SetVar(QStringLiteral("SIMULACION"), QString());
    }

    // Returns the dataset already open on the fixture's database and transaction. `where` is
    // pasted into the select as it stands, so a condition that matches nothing, such as "ID = -1",
    // gives an empty dataset.
    std::unique_ptr<TQelIBDataSet> Direcciones(const char* where = "ID = 1") {
        auto ds = std::make_unique<TQelIBDataSet>();
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        ds->SetSelectSQL(QStringLiteral("select * from DS_DIRECCIONES where ") +
                         QString::fromLatin1(where));
        ds->SetInsertSQL(QStringLiteral(
            "insert into DS_DIRECCIONES (ID, PAIS, PROVINCIA, MONEDA, TIPO, COLOR) values (:ID, "
            ":PAIS, :PROVINCIA, :MONEDA, :TIPO, :COLOR)"));
        // :OLD_ID is the key as it was before the edit, so the update still finds its row if ID
        // itself was changed.
        ds->SetModifySQL(QStringLiteral(
            "update DS_DIRECCIONES set PAIS = :PAIS, PROVINCIA = :PROVINCIA, MONEDA = :MONEDA, "
            "TIPO = :TIPO, COLOR = :COLOR where ID = :OLD_ID"));
        ds->SetRefreshSQL(QStringLiteral("select * from DS_DIRECCIONES where ID = :ID"));
        ds->DelayCommit = true;
        ds->Open();
        return ds;
    }

    // Gives null for a column whose field is of another class. The callers use the result
    // directly, so pass only text columns with lookup support.
    static TQelIBStringField* Text(TDataSet& ds, const char* name) {
        return qobject_cast<TQelIBStringField*>(ds.FieldByName(QString::fromLatin1(name)));
    }
};

// ---- option lists -----------------------------------------------------------------------------

TEST(QelOjear, AnOptionListBecomesATableAndEditsWriteItBack) {
    TQelMemoryTable table;
    auto* tipo = OneTextColumn(table, "TIPO");
    ASSERT_NE(tipo, nullptr);
    // Three shapes of line: a code with its description, a code alone, and a quoted code that
    // itself contains "=".
    tipo->OjearSQL().SetText(QStringLiteral("A=Alta\nB\n\"X=Y\"=Equis"));

    TDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    ASSERT_TRUE(tipo->CrearDatasetOjear(ds, source));
    // What comes back is the table held by the field's own lookup, so the test does not delete it.
    EXPECT_EQ(ds, tipo->Lookup().TablaOpciones());
    ASSERT_NE(qobject_cast<TQelDataSource*>(source), nullptr);
    EXPECT_EQ(source->DataSet(), ds);
    EXPECT_EQ(Column(ds, QStringLiteral("CODIGO")), QStringLiteral("A,B,X=Y"));
    EXPECT_EQ(Column(ds, QStringLiteral("DESCRIPCION")), QStringLiteral("Alta,,Equis"));
    TField* codigo = ds->FieldByName(QStringLiteral("CODIGO"));
    TField* descripcion = ds->FieldByName(QStringLiteral("DESCRIPCION"));
    EXPECT_EQ(codigo->DisplayLabel(), QStringLiteral("Código"));
    EXPECT_EQ(descripcion->DisplayLabel(), QStringLiteral("Descripción"));
    // The widths match the longest value of each column: "X=Y" has 3 characters and "Equis" has 5.
    EXPECT_EQ(codigo->DisplayWidth(), 3);
    EXPECT_EQ(descripcion->DisplayWidth(), 5);

    // Posting and deleting rows rewrite the list; a code holding "=" keeps its quotes.
    ds->First();
    ds->Next();
    ds->Edit();
    descripcion->SetAsString(QStringLiteral("Baja"));
    ds->Post();
    EXPECT_EQ(tipo->OjearSQL().ToQStringList(),
              QStringList({QStringLiteral("A=Alta"), QStringLiteral("B=Baja"),
                           QStringLiteral("\"X=Y\"=Equis")}));
    EXPECT_EQ(codigo->AsString(), QStringLiteral("B")); // back on the posted row
    // After the post the cursor is on B, so it has to go back to the first row for the delete to
    // take A.
    ds->First();
    ds->Delete();
    EXPECT_EQ(tipo->OjearSQL().ToQStringList(),
              QStringList({QStringLiteral("B=Baja"), QStringLiteral("\"X=Y\"=Equis")}));

    // The rewritten list reads back the same rows.
    ASSERT_TRUE(tipo->CrearDatasetOjear(ds, source));
    EXPECT_EQ(Column(ds, QStringLiteral("CODIGO")), QStringLiteral("B,X=Y"));
    EXPECT_EQ(Column(ds, QStringLiteral("DESCRIPCION")), QStringLiteral("Baja,Equis"));
}

// Each case is a list of one line. "C=x=y" splits at its first "=", giving C and "x=y"; in
// "\"a=b\"=Desc" the quoted "=" is passed over, giving a=b and Desc. Quotes around a whole code or
// description are dropped, while a quote that is never closed stays as an ordinary character. A
// line with nothing before "=" still gives a row, with an empty code.
TEST(QelOjear, OptionLinesAreSplitAtTheFirstEqualsOutsideQuotes) {
    const struct {
        const char* line;
        const char* code;
        const char* description;
    } cases[] = {
        {"A=Alta", "A", "Alta"},
        {"B", "B", ""},
        {"C=x=y", "C", "x=y"},
        {"\"a=b\"=Desc", "a=b", "Desc"},
        {"\"a=b\"", "a=b", ""},
        {"D=\"con comillas\"", "D", "con comillas"},
        {"\"abierta=x", "\"abierta", "x"},
        {"=Sin código", "", "Sin código"},
    };
    TQelMemoryTable table;
    auto* tipo = OneTextColumn(table, "TIPO");
    ASSERT_NE(tipo, nullptr);
    for (const auto& c : cases) {
        // SetText replaces the whole list, so no line of an earlier case is left and the same
        // field can serve them all.
        tipo->OjearSQL().SetText(QString::fromUtf8(c.line));
        TDataSet* ds = nullptr;
        TDataSource* source = nullptr;
        ASSERT_TRUE(tipo->CrearDatasetOjear(ds, source)) << c.line;
        // Read without calling First: the dataset comes back already standing on its only row.
        EXPECT_EQ(ds->FieldByName(QStringLiteral("CODIGO"))->AsString(), QString::fromUtf8(c.code))
            << c.line;
        EXPECT_EQ(ds->FieldByName(QStringLiteral("DESCRIPCION"))->AsString(),
                  QString::fromUtf8(c.description))
            << c.line;
    }
}

// Two ways to have no lookup: a field that supports one but has none set, and a field of a plain
// memory dataset. Both return false and leave the caller's pointers alone.
TEST(QelOjear, NoLookupNoDataset) {
    TQelMemoryTable table;
    OneTextColumn(table, "TIPO");
    TMemDataSet plain;
    plain.FieldDefs().Add(QStringLiteral("TIPO"), ftString, 20);
    plain.CreateDataSet();
    // Starts as a known, non-null pointer so that the check below can tell "left untouched" from
    // "set to null".
    TDataSet* ds = &plain;
    TDataSource* source = nullptr;
    EXPECT_FALSE(CrearDatasetOjear(table.FieldByName(QStringLiteral("TIPO")), ds, source));
    EXPECT_FALSE(CrearDatasetOjear(plain.FieldByName(QStringLiteral("TIPO")), ds, source));
    EXPECT_EQ(ds, &plain);
    EXPECT_EQ(source, nullptr);
}

// ---- lookup queries ---------------------------------------------------------------------------

TEST_F(QelOjearTest, TheDictionaryGivesEachFieldItsLookup) {
    auto dir = Direcciones();
    // PROVINCIA lists only M and SS because the row's PAIS is ES; the French 64 is left out. The
    // component name can differ from the table's: DS$MONEDAS is held by a component called
    // DS_MONEDAS.
    const struct {
        const char* field;
        const char* className;
        const char* name;      // component name
        const char* tableName; // TableName
        const char* column;
        const char* rows;
    } cases[] = {
        {"TIPO", "TQelMemoryTable", "", "", "CODIGO", "F,E,O"},
        {"PROVINCIA", "TQelIBQuery", "DS_PROVINCIAS", "DS_PROVINCIAS", "COD_PROVINCIA", "M,SS"},
        {"COLOR", "TQelIBQuery", "DS_OPCIONES", "DS_OPCIONES", "Opciones", "Rojo,Verde,Azul"},
        {"MONEDA", "TQelIBTable", "DS_MONEDAS", "DS$MONEDAS", "COD_MONEDA", "EUR,USD"},
        {"PAIS", "TQelIBTable", "DS_PAISES", "DS_PAISES", "COD_PAIS", "ES,FR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        TDataSet* ds = nullptr;
        TDataSource* source = nullptr;
        ASSERT_TRUE(Text(*dir, c.field)->CrearDatasetOjear(ds, source));
        EXPECT_STREQ(ds->metaObject()->className(), c.className);
        EXPECT_TRUE(ds->Active());
        EXPECT_EQ(source->DataSet(), ds);
        // The option list's table is not checked for names, so the two empty strings in the TIPO
        // case are only fillers.
        if (qstrcmp(c.className, "TQelMemoryTable") != 0) {
            EXPECT_EQ(ComponentName(ds), QString::fromLatin1(c.name));
            // Read as a Qt property because `ds` may be a query or a table, and TDataSet is all
            // the test knows of it here.
            EXPECT_EQ(ds->property("TableName").toString(), QString::fromLatin1(c.tableName));
        }
        EXPECT_EQ(Column(ds, QString::fromLatin1(c.column)), QString::fromUtf8(c.rows));
    }
}

// Shows where a parameter's value comes from: a dataset field of the same name, the looked-up
// field's name for NOMBRE_CAMPO, the variable for SIMULACION, and the callback for a name such as
// OTRO. SIMULACION falls back to 1 when the variable is empty or not a number. With no callback,
// OTRO matches no row and no error is raised.
TEST_F(QelOjearTest, LookupQueryParametersAreFilled) {
    auto dir = Direcciones();
    TQelIBStringField* provincia = Text(*dir, "PROVINCIA");
    const struct {
        const char* name;
        const char* sql;
        const char* simulacion;
        const char* callbackValue; // null: no callback
        const char* rows;
    } cases[] = {
        {"field of the dataset",
         "SELECT COD_PROVINCIA AS V FROM DS_PROVINCIAS WHERE COD_PAIS = :PAIS", "", nullptr,
         "M,SS"},
        {"field name", "SELECT CAST(:NOMBRE_CAMPO AS VARCHAR(63)) AS V FROM RDB$DATABASE", "",
         nullptr, "PROVINCIA"},
        {"simulation unset", "SELECT CAST(:SIMULACION AS INTEGER) AS V FROM RDB$DATABASE", "",
         nullptr, "1"},
        {"simulation not a number", "SELECT CAST(:SIMULACION AS INTEGER) AS V FROM RDB$DATABASE",
         "abc", nullptr, "1"},
        {"simulation", "SELECT CAST(:SIMULACION AS INTEGER) AS V FROM RDB$DATABASE", "3", nullptr,
         "3"},
        {"asked", "SELECT COD_PROVINCIA AS V FROM DS_PROVINCIAS WHERE COD_PAIS = :OTRO", "", "FR",
         "64"},
        {"not asked", "SELECT COD_PROVINCIA AS V FROM DS_PROVINCIAS WHERE COD_PAIS = :OTRO", "",
         nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each case, so the "abc" or "3" of one does not reach the next.
        SetVar(QStringLiteral("SIMULACION"), QString::fromLatin1(c.simulacion));
        provincia->OjearSQL().SetText(QString::fromLatin1(c.sql));
        QStringList asked;
        TOjearParamCallback callback;
        // Without a value the callback object stays empty, which is how a caller says that nobody
        // can be asked.
        if (c.callbackValue)
            callback = [&](TParam& p) {
                asked.append(p.Name());
                p.SetAsString(QString::fromLatin1(c.callbackValue));
            };
        TDataSet* ds = nullptr;
        TDataSource* source = nullptr;
        ASSERT_TRUE(provincia->CrearDatasetOjear(ds, source, false, callback));
        EXPECT_EQ(Column(ds, QStringLiteral("V")), QString::fromLatin1(c.rows));
        // The callback must have been called exactly once, with the parameter's name as written in
        // the SQL.
        EXPECT_EQ(asked, c.callbackValue ? QStringList{QStringLiteral("OTRO")} : QStringList());
    }
    SetVar(QStringLiteral("SIMULACION"), QString());
}

// The text of OPCIONES_F6 is data: quotes and SQL in it come back as parts, never as SQL.
TEST_F(QelOjearTest, OpcionesF6IsSplitByTheProcedureAsAParameter) {
    // The doubled quotes are SQL escapes, so the stored text is: O'Brien; x')) --; ; Z. Split at
    // ";" it has four parts; the blank third one is dropped and the others are trimmed, which
    // leaves three rows.
    Exec({"insert into DS_OPCIONES values ('RARO', 'O''Brien; x'')) --; ; Z')",
          "insert into DS_OPCIONES values ('VACIO', '')"});
    auto dir = Direcciones();
    TQelIBStringField* color = Text(*dir, "COLOR");
    // An empty text and a code that does not exist both give an empty column, not an error.
    const struct {
        const char* codigo;
        const char* rows;
    } cases[] = {
        {"COLORES", "Rojo,Verde,Azul"},
        {"RARO", "O'Brien,x')) --,Z"},
        {"VACIO", ""},
        {"NO_EXISTE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codigo);
        // The lookup selects OPCIONES_F6, yet the result is read from a column called Opciones:
        // the dataset that opens holds the separate options, not the row this select would return.
        color->OjearSQL().SetText(
            QStringLiteral("SELECT OPCIONES_F6 FROM DS_OPCIONES WHERE CODIGO = '%1'")
                .arg(QString::fromLatin1(c.codigo)));
        TDataSet* ds = nullptr;
        TDataSource* source = nullptr;
        ASSERT_TRUE(color->CrearDatasetOjear(ds, source));
        EXPECT_EQ(Column(ds, QStringLiteral("Opciones")), QString::fromLatin1(c.rows));
    }
}

// A lookup query that fails throws, unlike a lookup table that cannot be opened, which just
// returns false.
TEST_F(QelOjearTest, QueryErrorsReachTheCaller) {
    auto dir = Direcciones();
    TQelIBStringField* provincia = Text(*dir, "PROVINCIA");
    provincia->OjearSQL().SetText(QStringLiteral("SELECT X FROM NO_EXISTE"));
    TDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    EXPECT_NE(ErrorOf([&] { provincia->CrearDatasetOjear(ds, source); }), QString());
    // The error comes before the caller's pointer is assigned.
    EXPECT_EQ(ds, nullptr);
}

TEST_F(QelOjearTest, AnIntegerFieldWithAQueryGetsAnUnnamedQuery) {
    Exec({"insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (7, 'C7', 'Siete')"});
    auto lineas = std::make_unique<TQelIBDataSet>();
    lineas->SetDatabase(db.get());
    lineas->SetTransaction(tr.get());
    lineas->SetSelectSQL(QStringLiteral("select * from DS_LINEAS"));
    lineas->Open();
    auto* numero = qobject_cast<TQelIntegerField*>(lineas->FieldByName(QStringLiteral("NUMERO")));
    ASSERT_NE(numero, nullptr);
    numero->OjearSQL().SetText(QStringLiteral("SELECT ID, NOMBRE FROM DS_CLIENTES"));
    TDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    // The query whatever the flag: integer fields have no option list.
    ASSERT_TRUE(numero->CrearDatasetOjear(ds, source, true));
    EXPECT_EQ(ds, numero->Lookup().QueryOjear());
    // The queries of text fields are named after their table, such as DS_PROVINCIAS; this one has
    // neither a component name nor a TableName.
    EXPECT_EQ(ComponentName(ds), QString());
    EXPECT_EQ(ds->property("TableName").toString(), QString());
    EXPECT_EQ(Column(ds, QStringLiteral("NOMBRE")), QStringLiteral("Siete"));
    // An empty browsing dataset gets no record without a lookup table.
    EXPECT_EQ(lineas->State(), dsBrowse);
}

// ---- lookup tables ----------------------------------------------------------------------------

TEST_F(QelOjearTest, ALookupTableKeepsTheFixedColumnsOfTheRow) {
    auto dir = Direcciones();
    TQelIBStringField* provincia = Text(*dir, "PROVINCIA");
    // PROVINCIA comes with a query. Once its text is cleared, the same field is looked up through
    // its table instead.
    provincia->OjearSQL().Clear();
    // The two settings work as a pair: COD_PAIS is the column of the lookup table to hold fixed,
    // and PAIS the field of the address that gives the value. With PAIS = 'FR' only the rows with
    // COD_PAIS 'FR' remain, which is 64.
    provincia->SetOjearExcluir(QStringLiteral("COD_PAIS"));
    provincia->SetOjearDatos(QStringLiteral("PAIS"));
    // A row whose fixed value is still empty (a new record) is not held to it: every row.
    const struct {
        const char* pais;
        const char* rows;
        const char* fijas;
    } cases[] = {{"ES", "M,SS", "COD_PAIS"}, {"FR", "64", "COD_PAIS"}, {"", "M,SS,64", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pais);
        // The lookup must follow the value being edited, before any post. Cancel at the end of the
        // pass restores ES, so each case starts from the stored row.
        dir->Edit();
        dir->FieldByName(QStringLiteral("PAIS"))->SetAsString(QString::fromLatin1(c.pais));
        TDataSet* ds = nullptr;
        TDataSource* source = nullptr;
        ASSERT_TRUE(provincia->CrearDatasetOjear(ds, source));
        auto* table = qobject_cast<TQelIBTable*>(ds);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->ExcluirCampos, QString::fromLatin1(c.fijas));
        EXPECT_EQ(table->ExcluirValores, QString::fromLatin1(c.pais));
        EXPECT_EQ(Column(ds, QStringLiteral("COD_PROVINCIA")), QString::fromLatin1(c.rows));
        dir->Cancel();
    }
    // Only prepared: the fixed columns default to the field's data, nothing opens.
    provincia->SetOjearExcluir(QString());
    TDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    ASSERT_TRUE(provincia->CrearDatasetOjear(ds, source, true));
    // With no fixed columns named, the name in OjearDatos is used for the lookup table's column as
    // well.
    EXPECT_EQ(ds->property("ExcluirCampos").toString(), QStringLiteral("PAIS"));
    EXPECT_FALSE(ds->Active());
}

TEST_F(QelOjearTest, ATableThatCannotOpenGivesNoDataset) {
    auto dir = Direcciones();
    TQelIBStringField* moneda = Text(*dir, "MONEDA");
    moneda->SetOjearTabla(QStringLiteral("NO_EXISTE"));
    // Starts at the address dataset so that the checks can see that a failed call leaves both
    // pointers as they were.
    TDataSet* ds = dir.get();
    TDataSource* source = nullptr;
    EXPECT_FALSE(moneda->CrearDatasetOjear(ds, source));
    EXPECT_EQ(ds, dir.get());
    EXPECT_EQ(source, nullptr);
}

TEST_F(QelOjearTest, AnEmptyBrowsingDatasetGetsARecordForTheLookupTable) {
    auto dir = Direcciones("ID = -1");
    TDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    ASSERT_TRUE(Text(*dir, "TIPO")->CrearDatasetOjear(ds, source)); // option list: no record
    // Checked between the two calls, so the change to dsInsert below can only come from the
    // currency's lookup table.
    EXPECT_EQ(dir->State(), dsBrowse);
    ASSERT_TRUE(Text(*dir, "MONEDA")->CrearDatasetOjear(ds, source));
    EXPECT_EQ(dir->State(), dsInsert);
}

// ---- transaction and descriptions -------------------------------------------------------------

TEST_F(QelOjearTest, TheLookupTransactionComesFromTheDatasetOrTheOwner) {
    auto dir = Direcciones();
    EXPECT_EQ(GetTransaccionOjear(dir->FieldByName(QStringLiteral("PAIS"))), tr.get());

    QObject form;
    // Declared after `form`, so it is destroyed first and leaves the form's children. The other
    // way round, the form would try to delete an object on the stack.
    TIBTransaction fibt(&form);
    SetComponentName(&fibt, QStringLiteral("FIBT"));
    TIBTransaction own;
    TQelMemoryTable table;
    table.FieldDefs().Add(QStringLiteral("PAIS"), ftString, 20);
    // Belongs to `form`, which deletes it. A field created by hand is needed here because the
    // search goes through the field's owner.
    auto* owned = new TQelIBStringField(&form);
    // Name, size and dataset are set before the table opens, so it opens with this field attached.
    // Name and size agree with the definition added above.
    owned->SetFieldName(QStringLiteral("PAIS"));
    owned->SetSize(20);
    owned->SetDataSet(&table);
    table.Open();
    // The table has no transaction yet, so the one called FIBT under the field's owner is found.
    // Once the table has its own, that one wins.
    EXPECT_EQ(GetTransaccionOjear(owned), &fibt);
    table.IBTransaction = &own;
    EXPECT_EQ(GetTransaccionOjear(owned), &own);

    TMemDataSet plain;
    plain.FieldDefs().Add(QStringLiteral("PAIS"), ftString, 20);
    plain.CreateDataSet();
    // With neither a transaction in the dataset nor one in the owner the answer is null, and a
    // null field is accepted too.
    EXPECT_EQ(GetTransaccionOjear(plain.FieldByName(QStringLiteral("PAIS"))), nullptr);
    EXPECT_EQ(GetTransaccionOjear(nullptr), nullptr);
    table.Close();
}

TEST_F(QelOjearTest, DescriptionsFollowTheValue) {
    auto dir = Direcciones();
    const struct {
        const char* field;
        const char* pais;
        const char* value;
        const char* description;
    } cases[] = {
        {"PAIS", "ES", "ES", "España"},
        {"PAIS", "FR", "FR", "Francia"},
        {"PAIS", "XX", "XX", ""},
        {"PROVINCIA", "ES", "SS", "Gipuzkoa"},
        {"PROVINCIA", "FR", "64", "Pyrénées-Atlantiques"},
        {"PROVINCIA", "FR", "M", ""}, // the lookup fixes the country
        {"MONEDA", "ES", "USD", "Dólar"},
        {"TIPO", "ES", "F", ""}, // no description column
    };
    dir->Edit();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value);
        // The country goes first because the province's description depends on it: M exists for
        // ES, but with FR it finds nothing. In the PAIS cases the next write just repeats the same
        // value.
        dir->FieldByName(QStringLiteral("PAIS"))->SetAsString(QString::fromLatin1(c.pais));
        TQelIBStringField* field = Text(*dir, c.field);
        field->SetAsString(QString::fromLatin1(c.value));
        EXPECT_EQ(field->GetDescripcion(), QString::fromUtf8(c.description));
    }
    EXPECT_EQ(Text(*dir, "TIPO")->OjearDescSqlText(), QString());
    // max() without grouping returns one row even when nothing matches, with null in it; an
    // unknown code such as XX therefore gives an empty description. The parameter carries the
    // field's name, not the column's.
    EXPECT_EQ(Text(*dir, "PAIS")->OjearDescSqlText().trimmed(),
              QStringLiteral("select max(NOMBRE) from DS_PAISES where COD_PAIS = :PAIS"));
    dir->Cancel();
}

// A changed lookup gives a new description statement, and the statement that reads it follows.
TEST_F(QelOjearTest, ADescriptionStatementIsPreparedAgainWhenItChanges) {
    auto dir = Direcciones();
    TQelIBStringField* moneda = Text(*dir, "MONEDA");
    // This first read matters: it prepares the statement that the change below has to replace.
    EXPECT_EQ(moneda->GetDescripcion(), QStringLiteral("Euro"));
    moneda->SetOjearDescCampo(QStringLiteral("COD_MONEDA"));
    dir->Edit();
    moneda->SetAsString(QStringLiteral("USD"));
    // Tells the two statements apart: the old one, still reading the name, would give "Dólar" for
    // USD.
    EXPECT_EQ(moneda->GetDescripcion(), QStringLiteral("USD"));
    EXPECT_EQ(moneda->Lookup().QueryDesc()->SQLText().trimmed(),
              QStringLiteral("select max(COD_MONEDA) from DS$MONEDAS where COD_MONEDA = :MONEDA"));
    dir->Cancel();
}

// A memory table of one column PAIS, on `tr`, whose values are looked up in DS_PAISES and
// described by its NOMBRE; the column's field.
TQelIBStringField* PaisesLookup(TQelMemoryTable& table, TIBTransaction* tr) {
    // The column holding the code is not named, so it has to be worked out from the database
    // through `tr` before a value can be described.
    TQelIBStringField* pais = OneTextColumn(table, "PAIS", tr);
    if (pais) {
        pais->SetOjearTabla(QStringLiteral("DS_PAISES"));
        pais->SetOjearDescCampo(QStringLiteral("NOMBRE"));
    }
    return pais;
}

// A statement that cannot be worked out leaves an empty, valid one: no description, no retry.
TEST_F(QelOjearTest, AFailingDescriptionStatementGivesNoDescription) {
    TIBDatabase closed; // the catalogue cannot be read: the transaction does not start
    closed.SetDatabaseName(file.connectionString());
    TIBTransaction broken;
    broken.SetDefaultDatabase(&closed);
    TQelMemoryTable table;
    auto* pais = PaisesLookup(table, &broken);
    ASSERT_NE(pais, nullptr);
    // Not valid until someone asks for the statement. Asking marks it valid even when the result
    // is empty, and that keeps a failure from being tried again on each read.
    EXPECT_FALSE(pais->DescSqlValida());
    EXPECT_EQ(GetOjearDescSql(pais), QString());
    EXPECT_TRUE(pais->DescSqlValida());
    // The table has no rows, so a record is needed before the field can take a value.
    table.Append();
    pais->SetAsString(QStringLiteral("ES"));
    EXPECT_EQ(pais->GetDescripcion(), QString());
    table.Cancel();
}

// A memory table's descriptions use its transaction and leave it inactive as they found it.
TEST_F(QelOjearTest, ADescriptionLeavesAnInactiveTransactionInactive) {
    // A second transaction on the fixture's database, never started here. It sees only committed
    // rows, so the countries it reads cannot depend on work pending in `tr`.
    TIBTransaction own;
    own.SetDefaultDatabase(db.get());
    TQelMemoryTable table;
    auto* pais = PaisesLookup(table, &own);
    ASSERT_NE(pais, nullptr);
    table.Append();
    pais->SetAsString(QStringLiteral("FR"));
    EXPECT_EQ(pais->GetDescripcion(), QStringLiteral("Francia"));
    // Reading "Francia" needed a running transaction, so it was started for the read and ended
    // again afterwards.
    EXPECT_FALSE(own.Active());
    table.Cancel();
}

} // namespace
