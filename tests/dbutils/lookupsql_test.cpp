// The lookup key column and the description statement, read from the catalogue of a real
// database, and the transaction each routine leaves behind.

#include "dbutils/dictionary/qellookupsql.h"

#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "support/schemadb.h"
#include "support/tracecapture.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure output (defined once for this test program).
void PrintTo(const QString& s, std::ostream* os);

namespace {

// The tables differ in the shape of their keys. ARTICULOS has a two-column primary key, so
// skipping EMPRESA moves the lookup on to CODIGO. FACTURAS refers to CLIENTES through one column
// and to ARTICULOS through two, and NOTAS has no key at all. The quoted lower-case names in
// "lookup_min" keep their case in the catalogue and are found in SQL only when quoted. The order
// of columns inside each constraint matters, because the expected results below depend on it.
const char kSchema[] = R"SQL(
create table ARTICULOS (EMPRESA integer not null, CODIGO varchar(20) not null,
  NOMBRE varchar(40), constraint PK_ARTICULOS primary key (EMPRESA, CODIGO));
create table CLIENTES (CODIGO integer not null, NOMBRE varchar(40),
  constraint PK_CLIENTES primary key (CODIGO));
create table FACTURAS (NUMERO integer not null, CLIENTE integer, EMPRESA integer,
  ARTICULO varchar(20), constraint PK_FACTURAS primary key (NUMERO),
  constraint FK_FACTURAS_CLIENTE foreign key (CLIENTE) references CLIENTES (CODIGO),
  constraint FK_FACTURAS_ARTICULO foreign key (EMPRESA, ARTICULO)
    references ARTICULOS (EMPRESA, CODIGO));
create table NOTAS (TEXTO varchar(40));
create table "lookup_min" (ID integer not null, "cod" integer not null,
  constraint PK_LOOKUP_MIN primary key (ID, "cod"));
)SQL";

// Attached before every test.
class LookupSQLTest : public SchemaDatabaseTest<kSchema> {
protected:
    // This override replaces the inherited set-up, so that one has to be called explicitly, and
    // before the database is opened.
    void SetUp() override {
        SchemaDatabaseTest::SetUp();
        db.Open();
    }

    // Rows of CLIENTES seen by the transaction.
    int Clientes() {
        // The count runs inside tr and does not start it, so the caller must have it active.
        // Running in the same transaction is what makes rows visible that were inserted but not
        // committed.
        TIBSQL q;
        q.SetTransaction(&tr);
        q.SetSQLText(QStringLiteral("select count(*) from CLIENTES"));
        q.ExecQuery();
        return q.Fields(0).AsInteger();
    }
};

// One call of PrimerCampoSel: the upper fields fill its arguments, the lower ones are the values
// those same variables must hold afterwards.
struct KeyCase {
    // in
    const char* Tabla;
    // Has no counterpart among the results, since the statement must come back unchanged.
    const char* SQL;
    const char* Datos;
    // Column names separated by semicolons; names that are not in the key, such as OTRA, do no
    // harm.
    const char* Excluir;
    // out
    const char* TablaOut;
    const char* DatosOut;
    const char* ExcluirOut;
    // Empty when no column is expected to be found.
    const char* Campo;
};

// For "ARTICULOS:1" the text after the colon moves to Datos, the single value accounts for
// EMPRESA, which is put in Excluir, and CODIGO is the answer. With "1;2" both key columns are used
// up, so Campo and Excluir are empty. In the statement rows the column keeps the spelling of the
// statement, and "SELECT *" gives an empty result instead of falling back to the table's key.
const KeyCase kKeyCases[] = {
    {"ARTICULOS", "", "", "EMPRESA", "ARTICULOS", "", "EMPRESA", "CODIGO"},
    {"ARTICULOS", "", "", "", "ARTICULOS", "", "", "EMPRESA"},
    {"ARTICULOS", "", "", "OTRA;EMPRESA", "ARTICULOS", "", "OTRA;EMPRESA", "CODIGO"},
    {"ARTICULOS", "", "", "EMPRESA;CODIGO", "ARTICULOS", "", "EMPRESA;CODIGO", ""},
    // fixed values after ":" fix the leading key columns
    {"ARTICULOS:1", "", "", "", "ARTICULOS", "1", "EMPRESA", "CODIGO"},
    {"ARTICULOS:1;2", "", "", "", "ARTICULOS", "1;2", "", ""},
    {"ARTICULOS:;1;", "", "", "", "ARTICULOS", ";1;", "EMPRESA", "CODIGO"},
    {"ARTICULOS:", "", "", "", "ARTICULOS", "", "", "EMPRESA"},
    // names are quoted as SQL needs them
    {"lookup_min", "", "", "ID", "lookup_min", "", "ID", "\"cod\""},
    {"NOTAS", "", "", "", "NOTAS", "", "", ""},
    {"NO_EXISTE", "", "", "", "NO_EXISTE", "", "", ""},
    // the first selected column of the statement wins over the table
    {"", "SELECT CODIGO, NOMBRE FROM ARTICULOS", "", "", "", "", "", "CODIGO"},
    {"ARTICULOS", "SELECT NOMBRE FROM ARTICULOS", "", "", "ARTICULOS", "", "", "NOMBRE"},
    {"ARTICULOS", "select\r\n  nombre,codigo\tfrom ARTICULOS", "", "", "ARTICULOS", "", "",
     "nombre"},
    {"ARTICULOS", "SELECT * FROM ARTICULOS", "", "", "ARTICULOS", "", "", ""},
    {"ARTICULOS", "SELECT DISTINCT CODIGO FROM ARTICULOS", "", "EMPRESA", "ARTICULOS", "",
     "EMPRESA", "CODIGO"},
    {"", "SELECT CODIGO", "", "", "", "", "", ""},
};

TEST_F(LookupSQLTest, PrimerCampoSelFindsTheKeyColumn) {
    for (const KeyCase& c : kKeyCases) {
        QString tabla = QString::fromUtf8(c.Tabla), sql = QString::fromUtf8(c.SQL);
        QString datos = QString::fromUtf8(c.Datos), excluir = QString::fromUtf8(c.Excluir);
        // A value that no row expects, so rows with an empty Campo prove that the routine clears
        // it.
        QString campo = QStringLiteral("old");
        PrimerCampoSel(&tr, tabla, sql, datos, excluir, campo);
        const QString where = QString::fromUtf8(c.Tabla) + u'|' + QString::fromUtf8(c.SQL);
        EXPECT_EQ(tabla, QString::fromUtf8(c.TablaOut)) << where.toStdString();
        EXPECT_EQ(sql, QString::fromUtf8(c.SQL)) << where.toStdString();
        EXPECT_EQ(datos, QString::fromUtf8(c.DatosOut)) << where.toStdString();
        EXPECT_EQ(excluir, QString::fromUtf8(c.ExcluirOut)) << where.toStdString();
        EXPECT_EQ(campo, QString::fromUtf8(c.Campo)) << where.toStdString();
        // The loop never starts tr, so an active transaction here would be one the routine opened
        // and left behind, and it would carry over into the next row.
        EXPECT_FALSE(tr.Active()) << where.toStdString();
    }
}

// Values after the colon and a filled datos contradict each other. The table name then keeps its
// ":1", the field is cleared and a message is traced.
TEST_F(LookupSQLTest, PrimerCampoSelTracesFixedValuesGivenTwice) {
    TraceCapture trace;
    QString tabla = QStringLiteral("ARTICULOS:1"), sql = QStringLiteral("SELECT CODIGO FROM X");
    // Filling datos alone is enough for the conflict; excluir stays empty, which is why the
    // message ends in empty parentheses.
    QString datos = QStringLiteral("5"), excluir, campo = QStringLiteral("old");
    PrimerCampoSel(&tr, tabla, sql, datos, excluir, campo);
    EXPECT_EQ(tabla, QStringLiteral("ARTICULOS:1"));
    EXPECT_EQ(datos, QStringLiteral("5"));
    EXPECT_EQ(campo, QString()); // the statement is not looked at either
    EXPECT_FALSE(tr.Active());
    EXPECT_TRUE(trace.Lines().contains(
        QStringLiteral("OjearTabla (ARTICULOS:1) tiene campos añadidos y al mismo tiempo está "
                       "rellenado ojearDatos (5) o ojearExcluir ().")))
        << trace.Lines().join(u'\n').toStdString();
}

// Errors in this routine reach the caller only as an empty field and a trace line, unlike
// GetOjearDescSQL, which raises them.
TEST_F(LookupSQLTest, PrimerCampoSelTracesFailuresInsteadOfRaising) {
    TraceCapture trace;
    QString tabla = QStringLiteral("ARTICULOS"), sql, datos, excluir, campo;
    EXPECT_NO_THROW(PrimerCampoSel(nullptr, tabla, sql, datos, excluir, campo));
    EXPECT_EQ(campo, QString());
    bool traced = false;
    // Only the start of the line is compared, because the rest depends on the exception.
    for (const QString& line : trace.Lines())
        traced = traced || line.startsWith(QStringLiteral("Excepción en PrimerCampoSel: "));
    EXPECT_TRUE(traced) << trace.Lines().join(u'\n').toStdString();

    // An unclosed quote in the statement fails in the tokenizer.
    sql = QStringLiteral("SELECT 'abc FROM ARTICULOS");
    EXPECT_NO_THROW(PrimerCampoSel(&tr, tabla, sql, datos, excluir, campo));
    EXPECT_FALSE(tr.Active());
}

// One call of GetOjearDescSQL; the last field is the statement it must build, empty when there is
// none.
struct DescCase {
    const char* Tabla;
    const char* Campo;
    // When empty, the table to read comes from a foreign key of Tabla instead.
    const char* OjearTabla;
    const char* OjearSQL;
    // The column to show, optionally followed by "|" and the column to compare with the field in
    // place of the key column.
    const char* Desc;
    const char* SQL;
};

// On the foreign key path, columns are paired by position: (EMPRESA, ARTICULO) refers to (EMPRESA,
// CODIGO), so CODIGO is compared with :ARTICULO. On the lookup path, a condition on another key
// column is copied as written, so "empresa=:emp" keeps its spelling and parameter name, while
// "activo = 1" is dropped because activo is not in the key. Taking max makes the query return
// exactly one row, with null when nothing matches.
const DescCase kDescCases[] = {
    // through the foreign key ending in the field
    {"FACTURAS", "CLIENTE", "", "", "NOMBRE",
     "select max(NOMBRE) from CLIENTES where CODIGO = :CLIENTE"},
    {"FACTURAS", "ARTICULO", "", "", "NOMBRE",
     "select max(NOMBRE) from ARTICULOS where EMPRESA = :EMPRESA and CODIGO = :ARTICULO"},
    {"FACTURAS", "EMPRESA", "", "", "NOMBRE", ""}, // not the last column of its key
    {"FACTURAS", "NUMERO", "", "", "NOMBRE", ""},
    // through the lookup: the last key column, then the others the statement fixes
    {"FACTURAS", "ARTICULO", "ARTICULOS",
     "SELECT CODIGO, NOMBRE FROM ARTICULOS WHERE EMPRESA = :EMPRESA", "NOMBRE",
     "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO and EMPRESA = :EMPRESA"},
    {"FACTURAS", "ARTICULO", "ARTICULOS",
     "select codigo, nombre\r\nfrom articulos where activo = 1 and empresa=:emp order by 1",
     "NOMBRE", "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO and empresa=:emp"},
    {"FACTURAS", "ARTICULO", "ARTICULOS",
     "SELECT CODIGO, NOMBRE FROM ARTICULOS WHERE EMPRESA = :EMPRESA", "NOMBRE|CODIGO_ALT",
     "select max(NOMBRE) from ARTICULOS where CODIGO_ALT = :ARTICULO and EMPRESA = :EMPRESA"},
    {"FACTURAS", "ARTICULO", "ARTICULOS", "", "NOMBRE",
     "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO"},
    // the value of a match must follow it
    {"FACTURAS", "ARTICULO", "ARTICULOS", "SELECT CODIGO FROM ARTICULOS WHERE EMPRESA =", "NOMBRE",
     "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO"},
    {"FACTURAS", "ARTICULO", "ARTICULOS", "SELECT CODIGO FROM ARTICULOS WHERE X = 1 EMPRESA",
     "NOMBRE", "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO"},
    // a match before WHERE does not count
    {"FACTURAS", "ARTICULO", "ARTICULOS", "SELECT EMPRESA = 1 FROM ARTICULOS", "NOMBRE",
     "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO"},
    {"FACTURAS", "CLIENTE", "CLIENTES", "", "NOMBRE",
     "select max(NOMBRE) from CLIENTES where CODIGO = :CLIENTE"},
    // no primary key, no table
    {"FACTURAS", "NOTA", "NOTAS", "", "TEXTO", ""},
    {"FACTURAS", "ARTICULO", "", "SELECT CODIGO, NOMBRE FROM ARTICULOS", "NOMBRE", ""},
};

TEST_F(LookupSQLTest, GetOjearDescSQLBuildsTheDescriptionStatement) {
    for (const DescCase& c : kDescCases) {
        // Rows that expect no statement show with this value that the old text is cleared.
        QString sql = QStringLiteral("old");
        GetOjearDescSQL(&tr, QString::fromUtf8(c.Tabla), QString::fromUtf8(c.Campo),
                        QString::fromUtf8(c.OjearTabla), QString::fromUtf8(c.OjearSQL),
                        QString::fromUtf8(c.Desc), sql);
        EXPECT_EQ(sql, QString::fromUtf8(c.SQL)) << c.Campo << " | " << c.OjearSQL;
        EXPECT_FALSE(tr.Active());
    }
}

// The description statement the routine builds runs on the server.
TEST_F(LookupSQLTest, TheDescriptionStatementRuns) {
    QString sql;
    GetOjearDescSQL(&tr, QStringLiteral("FACTURAS"), QStringLiteral("ARTICULO"),
                    QStringLiteral("ARTICULOS"),
                    QStringLiteral("SELECT CODIGO, NOMBRE FROM ARTICULOS WHERE EMPRESA = :EMPRESA"),
                    QStringLiteral("NOMBRE"), sql);
    // Started only after the statement is built, so that the insert and the query share one
    // transaction and the uncommitted row can be read back.
    tr.StartTransaction();
    TIBSQL q;
    q.SetTransaction(&tr);
    q.SetSQLText(QStringLiteral("insert into ARTICULOS values (1, 'A1', 'Tornillo')"));
    q.ExecQuery();
    q.SetSQLText(sql);
    // The parameter names come from two places: ARTICULO is the field passed in, EMPRESA was
    // copied from the lookup statement's WHERE.
    q.ParamByName(QStringLiteral("ARTICULO")).SetAsString(QStringLiteral("A1"));
    q.ParamByName(QStringLiteral("EMPRESA")).SetAsInteger(1);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("Tornillo"));
}

// A transaction the caller started stays active with its work; one started here ends, also when
// the routine fails.
TEST_F(LookupSQLTest, TheCallersTransactionIsLeftAsItWas) {
    tr.StartTransaction();
    {
        // The inner block destroys this query before the routines under test use the same
        // transaction.
        TIBSQL q;
        q.SetTransaction(&tr);
        q.SetSQLText(QStringLiteral("insert into CLIENTES values (1, 'Ana')"));
        q.ExecQuery();
    }
    QString tabla = QStringLiteral("ARTICULOS"), sqlIn, datos, excluir, campo, sql;
    PrimerCampoSel(&tr, tabla, sqlIn, datos, excluir, campo);
    GetOjearDescSQL(&tr, QStringLiteral("FACTURAS"), QStringLiteral("CLIENTE"), QString(),
                    QString(), QStringLiteral("NOMBRE"), sql);
    EXPECT_EQ(campo, QStringLiteral("EMPRESA"));
    EXPECT_FALSE(sql.isEmpty());
    // Stops the test on failure, because the count that follows needs a running transaction.
    ASSERT_TRUE(tr.Active());
    // The inserted row was never committed, so a rollback inside either routine would make this 0.
    EXPECT_EQ(Clientes(), 1);
    // Ends the caller's transaction, so that the next call finds tr inactive and has to start its
    // own.
    tr.Rollback();

    // An unclosed quote in the lookup statement fails after the transaction was started.
    EXPECT_THROW(GetOjearDescSQL(&tr, QStringLiteral("FACTURAS"), QStringLiteral("ARTICULO"),
                                 QStringLiteral("ARTICULOS"),
                                 QStringLiteral("SELECT CODIGO FROM ARTICULOS WHERE A = 'x"),
                                 QStringLiteral("NOMBRE"), sql),
                 Exception);
    EXPECT_FALSE(tr.Active());
    // Without a transaction the call raises too, even though this lookup needs only the foreign
    // key and has no statement to parse.
    EXPECT_THROW(GetOjearDescSQL(nullptr, QStringLiteral("FACTURAS"), QStringLiteral("CLIENTE"),
                                 QString(), QString(), QStringLiteral("NOMBRE"), sql),
                 Exception);
}

} // namespace
