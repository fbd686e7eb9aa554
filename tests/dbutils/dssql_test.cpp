// Statement, transaction and table of any dataset-like component, the primary-key test of a
// field, and the SYLK export of a dataset.
#include "base/trace.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/component.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "support/filebytes.h"
#include "support/fulldisk.h"
#include "support/sqlfixture.h"
#include "support/tracecapture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure output (defined with the parser tests).
void PrintTo(const QString& s, std::ostream* os);

namespace dssql_test {

// Components that carry only some of the named properties.
class TransactionHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* Transaction MEMBER transaction)
    Q_PROPERTY(TIBTransaction* IBTransaction MEMBER ibTransaction)
public:
    // Declared as QObject*, so a test can store a transaction or an unrelated object under the
    // same property name.
    QObject* transaction = nullptr;
    TIBTransaction* ibTransaction = nullptr;
};

// Has no Transaction property at all, so the lookup has to go on to IBTransaction.
class IBTransactionHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(TIBTransaction* IBTransaction MEMBER ibTransaction)
public:
    TIBTransaction* ibTransaction = nullptr;
};

// Properties of those names that hold plain values do not count.
class PlainValueHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(int SQL MEMBER sql)
    Q_PROPERTY(QString SelectSQL MEMBER selectSql)
    Q_PROPERTY(int Transaction MEMBER transaction)
    Q_PROPERTY(TIBTransaction* IBTransaction MEMBER ibTransaction)
public:
    // An int under the name SQL is passed over and the search goes on to SelectSQL, unlike the
    // object pointer in StatementHolder.
    int sql = 0;
    QString selectSql;
    // Passed over in the same way, so IBTransaction supplies the answer.
    int transaction = 0;
    TIBTransaction* ibTransaction = nullptr;
};

// SQL is an object pointer that the test leaves null. It takes the name without giving any text,
// and that is enough to keep SelectSQL from being read.
class StatementHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* SQL MEMBER sql)
    Q_PROPERTY(QString SelectSQL MEMBER selectSql)
public:
    QObject* sql = nullptr;
    QString selectSql;
};

// Holds the statement as separate lines. They come back joined by a line feed: "select *" and
// "from l" give "select *\nfrom l".
class StatementListHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList SelectSQL MEMBER selectSql)
public:
    QStringList selectSql;
};

// A dataset naming its table, as the framework's tables do; also a plain object that does.
class TableDataSet : public TMemDataSet {
    Q_OBJECT
    Q_PROPERTY(QString TableName MEMBER tableName)
    Q_PROPERTY(QString SQL MEMBER sql)
public:
    // Wins over the statement when it is filled in; while it is empty, the table is taken from
    // sql.
    QString tableName;
    QString sql;
};

// Neither a dataset nor a statement, so its TableName must be ignored even when it is set.
class TableHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString TableName MEMBER tableName)
public:
    QString tableName;
};

} // namespace dssql_test

using namespace dssql_test;

namespace {

// The name starts as "old", so an expected empty result proves that the function clears its output
// and does not merely leave it alone.
QString TableOf(const QString& sql) {
    QString name = QStringLiteral("old");
    GetTableNameFromSQL(sql, name);
    return name;
}

// The same starting value for the overload that takes a component. A null object is accepted and
// must give an empty name.
QString TableOf(const QObject* object) {
    QString name = QStringLiteral("old");
    GetDataSetTableName(object, name);
    return name;
}

// ---- GetTableNameFromSQL -------------------------------------------------------------------

TEST(GetTableNameFromSQL, FindsTheFirstTableOfTheOuterFrom) {
    // An unquoted name comes back in upper case and ends at a blank, comma, semicolon, opening
    // parenthesis or the end of the text: "p_lista(:desde, 5)" gives P_LISTA. A quoted name keeps
    // its quotes, its case, and any commas or doubled quotes inside. FROM does not count inside
    // comments, string literals or parentheses. The statement has to begin with SELECT or WITH at
    // its very first character, so a leading blank or line feed gives an empty name.
    const struct {
        const char* sql;
        const char* table;
    } cases[] = {
        {"select * from clientes c", "CLIENTES"},
        {"SELECT a, (SELECT MAX(b) FROM t2) FROM t1 WHERE c = 1", "T1"},
        {"select c.codigo, f.numero from clientes c inner join facturas f on f.cliente = c.id",
         "CLIENTES"},
        {"select c.codigo from clientes c left outer join (select x from t) d on d.x = c.x",
         "CLIENTES"},
        {"select * from  clientes", "CLIENTES"},
        {"select *\r\n  from\n\t  clientes\nwhere 1 = 1", "CLIENTES"},
        {"select * from \"Mis Clientes\" m", "\"Mis Clientes\""},
        {"select * from \"Mis, \"\"Clientes\"\"\",facturas", "\"Mis, \"\"Clientes\"\"\""},
        {"select * from clientes,facturas", "CLIENTES"},
        {"select * from clientes;", "CLIENTES"},
        {"select /* from x */ a from t -- from y", "T"},
        {"select 'from x' as a from t", "T"},
        {"select * from p_lista(:desde, 5)", "P_LISTA"},
        // Common table expressions: the FROM of the main query counts.
        {"WITH w AS (SELECT x FROM a) SELECT * FROM b", "B"},
        {"with recursive r (n) as (select 1 from rdb$database union all select n + 1 from r "
         "where n < 3) select n from r",
         "R"},
        // A derived table has no name of its own.
        {"select * from (select a from t) d", ""},
        {"select * from(select a from t) d", ""},
        {" select * from t", ""},
        {"\nselect * from t", ""},
        {"execute procedure p", ""},
        {"update t set a = 1", ""},
        {"select a from", ""},
        {"", ""},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed SQL tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(TableOf(QString::fromUtf8(c.sql)), QString::fromUtf8(c.table)) << c.sql;
}

TEST(GetTableNameFromSQL, TracesItsAnswer) {
    TraceCapture trace;
    // The returned name is dropped; only the trace line it causes matters here.
    TableOf(QStringLiteral("select * from clientes c"));
    EXPECT_TRUE(trace.Lines().contains(
        QStringLiteral("Tablename is 'CLIENTES' for sql 'select * from clientes c'")));
}

// ---- GetSelectSQL, GetDataSetTransaction ---------------------------------------------------

TEST(GetSelectSQL, ReadsTheStatementPropertyOfAnyComponent) {
    TIBQuery query;
    query.SetSQLText(QStringLiteral("select * from q"));
    TIBDataSet dataSet;
    dataSet.SetSelectSQL(QStringLiteral("select * from d"));
    TIBSQL statement;
    statement.SetSQLText(QStringLiteral("select * from s"));
    StatementListHolder list;
    list.selectSql = QStringList{QStringLiteral("select *"), QStringLiteral("from l")};
    PlainValueHolder plain;
    plain.selectSql = QStringLiteral("select * from p");

    // The expected text comes from each component's own getter where it has one, so the comparison
    // also holds if the setter changes the layout of the text.
    const struct {
        const QObject* object;
        QString sql;
    } cases[] = {
        {&query, query.SQLText()},         {&dataSet, dataSet.SelectSQLText()},
        {&statement, statement.SQLText()}, {&list, QStringLiteral("select *\nfrom l")},
        {&plain, plain.selectSql},
    };
    for (const auto& c : cases) {
        QString sql = QStringLiteral("old");
        GetSelectSQL(c.object, sql);
        EXPECT_EQ(sql, c.sql) << ClassNameOf(c.object);
        // The expected values are read back from the components, so two empty strings would also
        // compare equal. This line rules that out.
        EXPECT_TRUE(sql.contains(QStringLiteral("select")));
    }
}

TEST(GetSelectSQL, WarnsWhenThereIsNoStatement) {
    TraceCapture trace;
    // An SQL property that is no text stops the search: SelectSQL is not read.
    StatementHolder holder;
    // Filled in so that a search which wrongly went on to SelectSQL would return this text instead
    // of an empty one.
    holder.selectSql = QStringLiteral("select * from t");
    SetComponentName(&holder, QStringLiteral("holder"));
    TMemDataSet memory;
    SetComponentName(&memory, QStringLiteral("mem"));
    // The casts give both list elements one pointer type; without them the type of the braced list
    // could not be deduced.
    for (const QObject* object :
         {static_cast<const QObject*>(&holder), static_cast<const QObject*>(&memory)}) {
        QString sql = QStringLiteral("old");
        GetSelectSQL(object, sql);
        // A failed search clears the output; "old" must not survive it.
        EXPECT_EQ(sql, QString());
    }
    const QStringList lines = trace.Lines();
    // The warning carries the component's name and its class name. The class name includes the
    // namespace, so the holder appears as dssql_test::StatementHolder.
    EXPECT_TRUE(lines.contains(QStringLiteral("GetSelectSQL: No se puede leer la instrucción para "
                                              "el dataset holder de tipo "
                                              "dssql_test::StatementHolder.")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "GetSelectSQL: No se puede leer la instrucción para el dataset mem de tipo TMemDataSet.")));
}

TEST(GetDataSetTransaction, TakesTransactionElseIBTransaction) {
    TIBTransaction transaction;
    // Placed only behind a property that must not be read, so getting it back would show that the
    // search went too far.
    TIBTransaction other;
    TIBQuery query;
    query.SetTransaction(&transaction);
    TIBSQL statement;
    statement.SetTransaction(&transaction);
    IBTransactionHolder ibHolder;
    ibHolder.ibTransaction = &transaction;
    // Transaction holds something else: IBTransaction is not tried.
    TransactionHolder wrongKind;
    QObject notATransaction;
    wrongKind.transaction = &notATransaction;
    wrongKind.ibTransaction = &other;
    TransactionHolder asQObject;
    // The property's declared type is plain QObject*. The object it points to is a TIBTransaction,
    // and that is what has to be recognised.
    asQObject.transaction = &transaction;
    PlainValueHolder plainValue;
    plainValue.ibTransaction = &transaction;
    // Has the property but no value in it, while the plain QObject below lacks the property. Both
    // must give null.
    TIBQuery withoutTransaction;
    QObject plain;

    EXPECT_EQ(GetDataSetTransaction(&query), &transaction);
    EXPECT_EQ(GetDataSetTransaction(&statement), &transaction);
    EXPECT_EQ(GetDataSetTransaction(&ibHolder), &transaction);
    EXPECT_EQ(GetDataSetTransaction(&asQObject), &transaction);
    EXPECT_EQ(GetDataSetTransaction(&plainValue), &transaction);
    // An object of the wrong class ends the search with null, although IBTransaction holds a
    // usable transaction.
    EXPECT_EQ(GetDataSetTransaction(&wrongKind), nullptr);
    EXPECT_EQ(GetDataSetTransaction(&withoutTransaction), nullptr);
    EXPECT_EQ(GetDataSetTransaction(&plain), nullptr);
    EXPECT_EQ(GetDataSetTransaction(nullptr), nullptr);
}

// ---- GetDataSetTableName -------------------------------------------------------------------

TEST(GetDataSetTableName, PrefersTableNameThenTheAnalysisThenTheStatement) {
    TIBQuery query;
    query.SetSQLText(QStringLiteral("select * from clientes c"));
    TableDataSet named;
    named.tableName = QStringLiteral("FACTURAS");
    // Names a different table from tableName, so the answer shows which of the two sources was
    // used.
    named.sql = QStringLiteral("select * from clientes");
    TableDataSet unnamed;
    unnamed.sql = QStringLiteral("select * from clientes");
    // The SELECT analysis kept in the dataset's dictionary names the table first.
    TIBDataSet analysed;
    // The statement says clientes and the dictionary built below says PEDIDOS, again to tell the
    // sources apart.
    analysed.SetSelectSQL(QStringLiteral("select * from clientes"));
    auto dic = std::make_unique<TDicInterno>();
    auto table = std::make_unique<TQelvoTableDesc>();
    table->TableName = QStringLiteral("PEDIDOS");
    // The table description moves into the dictionary, and the dictionary then moves into the
    // dataset. Neither local pointer may be used after its move.
    dic->SelectedTables().push_back(std::move(table));
    analysed.SetDicInterno(std::move(dic));
    TIBDataSet emptyDictionary;
    emptyDictionary.SetSelectSQL(QStringLiteral("select * from lineas"));
    // A dictionary without selected tables does not count as an answer; the name then comes from
    // the statement, here LINEAS.
    emptyDictionary.SetDicInterno(std::make_unique<TDicInterno>());
    TIBSQL statement;
    statement.SetSQLText(QStringLiteral("select * from albaranes"));
    // Only datasets and statements have tables.
    TableHolder holder;
    holder.tableName = QStringLiteral("X");

    EXPECT_EQ(TableOf(&query), QStringLiteral("CLIENTES"));
    EXPECT_EQ(TableOf(&named), QStringLiteral("FACTURAS"));
    EXPECT_EQ(TableOf(&unnamed), QStringLiteral("CLIENTES"));
    EXPECT_EQ(TableOf(&analysed), QStringLiteral("PEDIDOS"));
    EXPECT_EQ(TableOf(&emptyDictionary), QStringLiteral("LINEAS"));
    EXPECT_EQ(TableOf(&statement), QStringLiteral("ALBARANES"));
    EXPECT_EQ(TableOf(&holder), QString());
    EXPECT_EQ(TableOf(static_cast<QObject*>(nullptr)), QString());
}

TEST(GetDataSetTableName, TracesDatasetsOnly) {
    TraceCapture trace;
    TIBQuery query;
    SetComponentName(&query, QStringLiteral("qClientes"));
    query.SetSQLText(QStringLiteral("select * from clientes"));
    TableHolder holder;
    TableOf(&query);
    TableOf(&holder);
    // The filter drops the other lines that the same calls may trace, such as the one from
    // GetTableNameFromSQL.
    const QStringList lines = trace.Lines().filter(QStringLiteral("Tablename for dataset"));
    // Comparing the whole list, not just looking for one line, also proves that the call for the
    // holder traced nothing of this kind.
    EXPECT_EQ(lines,
              QStringList{QStringLiteral("Tablename for dataset qClientes (TIBQuery): CLIENTES.")});
}

// ---- IsPKField -----------------------------------------------------------------------------

class IsPKFieldTest : public SqlFixture {
protected:
    // T_PK has a key of two columns, so each of them must be recognised on its own. "Mi Tabla"
    // needs quotes in SQL because of its blank and its lower-case letters.
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_PK (EMPRESA integer not null, NUMERO integer not null,"
              " NOMBRE varchar(20), primary key (EMPRESA, NUMERO))",
              "create table \"Mi Tabla\" (ID integer not null primary key, NOTA varchar(10))"});
    }
    // A closed query on `transaction` with one persistent integer field.
    static TField* AddField(TIBQuery& query, const char* name) {
        // The query is passed as the owner of the field, so the tests never delete it themselves.
        auto* field = new TIntegerField(&query);
        field->SetFieldName(QString::fromUtf8(name));
        field->SetDataSet(&query);
        return field;
    }
};

TEST_F(IsPKFieldTest, AnswersForTheColumnsOfAnOpenDataset) {
    const struct {
        const char* sql;
        const char* field;
        bool key;
    } cases[] = {
        {"select * from t_pk", "EMPRESA", true},
        {"select * from t_pk", "NUMERO", true},
        {"select * from t_pk", "NOMBRE", false},
        // A quoted table is looked up by its stored name.
        {"select * from \"Mi Tabla\"", "ID", true},
        {"select * from \"Mi Tabla\"", "NOTA", false},
        // The column alias is what the dataset calls the field.
        {"select empresa as e from t_pk", "E", false},
    };
    // Each case uses a new query on the fixture's transaction, which stays active from one case to
    // the next.
    for (const auto& c : cases) {
        TIBQuery query;
        query.SetDatabase(db.get());
        query.SetTransaction(tr.get());
        query.SetSQLText(QString::fromUtf8(c.sql));
        query.Open();
        // For the aliased case the lookup uses E, which is no column of T_PK. The answer is
        // therefore false although EMPRESA belongs to the key.
        EXPECT_EQ(IsPKField(query.FieldByName(QString::fromUtf8(c.field))), c.key)
            << c.sql << " " << c.field;
        // A transaction that was already active must be left running; the next test covers one
        // that was not.
        EXPECT_TRUE(tr->Active());
    }
}

TEST_F(IsPKFieldTest, StartsAndEndsAnInactiveTransaction) {
    // Ends the fixture's transaction but keeps the connection open, so IsPKField finds a database
    // with no active transaction.
    tr->Commit();
    TIBQuery query;
    query.SetDatabase(db.get());
    query.SetTransaction(tr.get());
    query.SetSQLText(QStringLiteral("select * from t_pk"));
    // The query is never opened, so the table can only come from its statement. NUMERO is the
    // second column of the key, which shows that the search does not stop at the first.
    EXPECT_TRUE(IsPKField(AddField(query, "NUMERO")));
    // The transaction that was started for the lookup has to be ended again, which puts the
    // caller's state back as it was.
    EXPECT_FALSE(tr->Active());
}

TEST_F(IsPKFieldTest, IsFalseWithoutAttachmentOrTable) {
    // No transaction, and a transaction without database: nothing is asked.
    TIBQuery noTransaction;
    noTransaction.SetSQLText(QStringLiteral("select * from t_pk"));
    // Never given a default database, so the query below has a transaction but no connection to
    // ask.
    TIBTransaction loose;
    TIBQuery noDatabase;
    noDatabase.SetTransaction(&loose);
    noDatabase.SetSQLText(QStringLiteral("select * from t_pk"));
    // No table: a procedure call.
    TIBQuery noTable;
    noTable.SetDatabase(db.get());
    noTable.SetTransaction(tr.get());
    noTable.SetSQLText(QStringLiteral("execute procedure p"));
    // Not a Firebird dataset.
    TMemDataSet memory;
    // The name matches a key column of T_PK on purpose: the false answer must come from the kind
    // of dataset, not from an unknown column.
    memory.FieldDefs().Add(QStringLiteral("EMPRESA"), ftInteger);
    memory.CreateDataSet();

    EXPECT_FALSE(IsPKField(AddField(noTransaction, "EMPRESA")));
    EXPECT_FALSE(IsPKField(AddField(noDatabase, "EMPRESA")));
    EXPECT_FALSE(IsPKField(AddField(noTable, "EMPRESA")));
    EXPECT_FALSE(IsPKField(memory.FieldByName(QStringLiteral("EMPRESA"))));
    // Has a name but belongs to no dataset, so there is nothing to look the column up in.
    TIntegerField detached;
    detached.SetFieldName(QStringLiteral("EMPRESA"));
    EXPECT_FALSE(IsPKField(&detached));
    EXPECT_FALSE(IsPKField(nullptr));
}

// ---- DataSetToSylk -------------------------------------------------------------------------

// NOMBRE (text), CANTIDAD (integer), IMPORTE (float), FECHA (date and time), OCULTO (hidden).
class SylkTest : public ::testing::Test {
protected:
    // The field definitions have to be complete before CreateDataSet, which makes the fields;
    // labels and visibility can be set only on fields that exist. The label "Año; nombre" brings
    // both a letter outside ASCII and a semicolon, the separator of the format, into the header.
    void SetUp() override {
        ds.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
        ds.FieldDefs().Add(QStringLiteral("CANTIDAD"), ftInteger);
        ds.FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
        ds.FieldDefs().Add(QStringLiteral("FECHA"), ftDateTime);
        ds.FieldDefs().Add(QStringLiteral("OCULTO"), ftString, 10);
        ds.CreateDataSet();
        ds.FieldByName(QStringLiteral("NOMBRE"))->SetDisplayLabel(QStringLiteral("Año; nombre"));
        ds.FieldByName(QStringLiteral("OCULTO"))->SetVisible(false);
    }
    void AddRows() {
        // The date is written as days since 30 December 1899: 2 January 1900 is day 3, and noon
        // adds half a day, which gives 3.5.
        ds.AppendRecord({Variant("a;b"), Variant(7), Variant(2.5),
                         Variant::FromDate(EncodeDateTime(1900, 1, 2, 12, 0, 0, 0)), Variant("x")});
        // Line breaks of both kinds, quotes, and nulls in a number and a date column.
        ds.AppendRecord({Variant("línea\r\ndos\n\"tres\""), Variant::Null(), Variant(-1234.125),
                         Variant::Null(), Variant("y")});
        // An empty string next to a null, which must not look alike in the output. 29 February
        // 2024 becomes the whole number 45351.
        ds.AppendRecord({Variant(""), Variant(-3), Variant(0.1),
                         Variant::FromDate(EncodeDate(2024, 2, 29)), Variant::Null()});
    }
    // Exports into memory and returns the bytes. An empty column list means the fields chosen by
    // includeHidden; the row count is stored only if the caller passes a pointer for it.
    QByteArray Export(bool includeHidden, std::vector<int> columns = {}, int* rows = nullptr) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const int n = DataSetToSylk(&ds, &buffer, includeHidden, std::move(columns));
        if (rows)
            *rows = n;
        return buffer.data();
    }

    TMemDataSet ds;
};

TEST_F(SylkTest, WritesEveryVisibleColumnOfEveryRow) {
    AddRows();
    // Leaves the cursor on the last row. All three rows must still be written, so the export has
    // to go back to the first by itself.
    ds.Last();
    int rows = 0;
    const QByteArray sylk = Export(false, {}, &rows);
    // Y appears only in the first cell of a row; the cells after it give X alone. Text is one byte
    // per letter, so ñ is \xf1, and a semicolon is doubled. A line break becomes one blank,
    // whether it was \r\n or \n, and quotes inside the text stay single. A null cell has no K
    // part, while an empty string gives K"". A date first gets an F record that sets its format
    // and column, so the C record after it carries only the value.
    EXPECT_EQ(sylk, QByteArray("ID;PWXL;N;E\r\n"
                               "P;Pdd/mm/yyyy\r\n"
                               "C;Y1;X1;K\"A\xf1o;; nombre\"\r\n"
                               "C;X2;K\"CANTIDAD\"\r\n"
                               "C;X3;K\"IMPORTE\"\r\n"
                               "C;X4;K\"FECHA\"\r\n"
                               "C;Y2;X1;K\"a;;b\"\r\n"
                               "C;X2;K7\r\n"
                               "C;X3;K2.5\r\n"
                               "F;P0;X4\r\n"
                               "C;K3.5\r\n"
                               "C;Y3;X1;K\"l\xednea dos \"tres\"\"\r\n"
                               "C;X2\r\n"
                               "C;X3;K-1234.125\r\n"
                               "C;X4\r\n"
                               "C;Y4;X1;K\"\"\r\n"
                               "C;X2;K-3\r\n"
                               "C;X3;K0.1\r\n"
                               "F;P0;X4\r\n"
                               "C;K45351\r\n"
                               "E\r\n"));
    // Counts data rows only: the header takes Y1, so three rows end at Y4.
    EXPECT_EQ(rows, 3);
    // Last() had set Eof before the export, and it must hold again afterwards.
    EXPECT_TRUE(ds.Eof());
    // The process keeps its own decimal separator.
    EXPECT_EQ(FormatSettings().DecimalSeparator, QChar(u','));
}

TEST_F(SylkTest, GivenColumnsAreNumberedByTheirPlaceInTheList) {
    AddRows();
    // The numbers are field indexes from zero: 4 is OCULTO and 1 is CANTIDAD, and they become X1
    // and X2. Naming a hidden field in the list is enough to have it written, even with
    // includeHidden false.
    const QByteArray sylk = Export(false, {4, 1});
    EXPECT_TRUE(sylk.startsWith("ID;PWXL;N;E\r\nP;Pdd/mm/yyyy\r\n"
                                "C;Y1;X1;K\"OCULTO\"\r\nC;X2;K\"CANTIDAD\"\r\n"
                                "C;Y2;X1;K\"x\"\r\nC;X2;K7\r\n"))
        << sylk.constData();
    // The last row has a null in OCULTO, hence the X1 cell without a value, and -3 in CANTIDAD.
    EXPECT_TRUE(sylk.endsWith("C;Y4;X1\r\nC;X2;K-3\r\nE\r\n")) << sylk.constData();
    // Hidden columns join in field order when asked for.
    EXPECT_TRUE(Export(true).contains("C;X5;K\"OCULTO\"\r\n"));
}

TEST_F(SylkTest, TheCallWithDatasetAndStreamWritesTheVisibleFieldsFromTheFirstRow) {
    AddRows();
    // Taken before the cursor moves, as the reference for the short call, which then starts from
    // the last row.
    const QByteArray visible = Export(false);
    ds.Last();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(DataSetToSylk(&ds, &buffer), 3);
    EXPECT_EQ(buffer.data(), visible);
    EXPECT_FALSE(buffer.data().contains("OCULTO"));
    EXPECT_TRUE(ds.Eof());
}

TEST_F(SylkTest, AnEmptyDatasetGivesTheHeaderOnly) {
    // A dataset of its own, because the check needs one without rows and with only two columns.
    TMemDataSet two;
    two.FieldDefs().Add(QStringLiteral("A"), ftString, 5);
    two.FieldDefs().Add(QStringLiteral("B"), ftInteger);
    two.CreateDataSet();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The result is 0 because header cells are not counted, yet the header and the closing E
    // record are still written.
    EXPECT_EQ(DataSetToSylk(&two, &buffer, false), 0);
    EXPECT_EQ(buffer.data(), QByteArray("ID;PWXL;N;E\r\nP;Pdd/mm/yyyy\r\nC;Y1;X1;K\"A\"\r\n"
                                        "C;X2;K\"B\"\r\nE\r\n"));
}

TEST_F(SylkTest, AFileIsReplacedOnlyWhenComplete) {
    AddRows();
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("export.slk"));
    EXPECT_EQ(DataSetToSylkFile(&ds, fileName, false), 3);
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    // The file and the stream version must give the same bytes for the same options.
    EXPECT_EQ(first, Export(false));

    // A failure in the middle leaves the earlier file as it was, and no other file behind.
    ds.FieldByName(QStringLiteral("NOMBRE"))->OnGetText = [](TField* field, QString& text, bool) {
        // NOMBRE is empty only in the third row, so the failure comes after two rows have been
        // handled and not at the start.
        if (field->AsString() == QLatin1String(""))
            throw Exception(QStringLiteral("fallo al leer"));
        text = field->AsString();
    };
    try {
        DataSetToSylkFile(&ds, fileName, false);
        // Reached only if the export returns normally; without it, a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("fallo al leer"));
    }
    // The separator must also be right after an exception. The numbers are written with a point,
    // as in K2.5, while the process setting is a comma.
    EXPECT_EQ(FormatSettings().DecimalSeparator, QChar(u','));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), first);
    // The listing holds the earlier file alone, so the interrupted export has removed whatever it
    // had begun to write.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("export.slk")});

    try {
        // The folder does not exist, so this export cannot create its output. The error must be an
        // EInOutError whose message starts with the prefix checked below.
        DataSetToSylkFile(&ds, dir.filePath(QStringLiteral("no/such/folder.slk")), false);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.InheritsFrom("EInOutError"));
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("DataSetToSylk: ")))
            << e.Message().toStdString();
    }
}

// A full disk: the export fails with the system's cause and the earlier file stays whole.
TEST_F(SylkTest, AFullDiskFailsWithItsCauseAndKeepsTheEarlierFile) {
    FullDisk disk;
    // Where the small disk cannot be mounted the test is skipped with the reason, since that says
    // nothing about the export.
    if (!disk.Mount())
        GTEST_SKIP() << disk.Why().toStdString();
    AddRows();
    const QString fileName = disk.FilePath(QStringLiteral("export.slk"));
    // The first export needs free space, so it runs before Fill(). ASSERT stops the test here
    // because everything below compares with this file.
    ASSERT_EQ(DataSetToSylkFile(&ds, fileName, false), 3);
    const QByteArray first = ReadAll(fileName);
    disk.Fill();
    try {
        // Hidden columns are included this time, so the new content would differ from the first.
        // If the file had been replaced after all, the comparison below would show it.
        DataSetToSylkFile(&ds, fileName, true);
        ADD_FAILURE() << "an export on a full disk reported success";
    } catch (const EInOutError& e) {
        // Only the end of the message is fixed: it must carry the system's own text for the failed
        // write.
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(": No space left on device")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(ReadAll(fileName), first);
    // No partly written file may stay on the disk, where it would go on taking up space.
    EXPECT_EQ(disk.Entries(), QStringList{QStringLiteral("export.slk")});
}

} // namespace

#include "dssql_test.moc"
