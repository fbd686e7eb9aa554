// The table and procedure metadata model read from a real database: columns, domains, keys in
// both directions (declared and virtual), checks, procedure parameters, type texts, column
// definitions and the statement builders.
#include "dbutils/metadata/qelfbtable.h"

#include "base/trace.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/stringlist.h"
#include "support/errorof.h"
#include "support/testconnection.h"
#include "support/testdb.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The name of the database comes out of `file`, so that object has to outlive the connection. The
// settings go in before `Open`, and the caller owns the returned connection, which is already
// open.
std::unique_ptr<TIBDatabase> Attach(const TestDatabase& file) {
    auto db = std::make_unique<TIBDatabase>();
    SetUpTestConnection(*db, file.connectionString());
    db->Open();
    return db;
}

// Runs the statements in one transaction; rows go into a table only after the transaction that
// created it committed.
void Exec(TIBDatabase& db, std::initializer_list<const char*> statements) {
    // The transaction is local to the call, so two calls of `Exec` mean two commits. That is what
    // callers rely on when a later batch needs a table from an earlier one.
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    // A new `TIBSQL` for each statement means nothing carries over from the one before, which is
    // also why the database, the transaction and the parameter setting are given again in the
    // loop.
    for (const char* text : statements) {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetParamCheck(false); // procedure bodies keep their :variables
        sql.SetSQLText(QString::fromUtf8(text));
        sql.ExecQuery();
    }
    // Reached only when no statement threw. A failure half way through the list skips the commit,
    // so the earlier statements of the same call are not committed either.
    tr.Commit();
}

// Every column type, domains with defaults, checks and NOT NULL, collations, composite keys, a
// view, a quoted lower-case table, procedures and virtual keys.
void CreateSchema(TIBDatabase& db) {
    // The order inside the list matters: the domains come before the tables that use them, and
    // MAESTRO and TIPOS before DETALLE, whose foreign keys name them. The view follows its table.
    // Z_FKS_VIRTUALES is not created here; a new TestDatabase already holds it.
    Exec(db,
         {
             "create domain D_IMPORTE as NUMERIC(15,2) default 0 not null check (value >= 0)",
             "create domain D_NOMBRE as VARCHAR(20) character set WIN1252 collate PXW_SPAN",
             "create table MAESTRO (ID INTEGER not null, SERIE CHAR(2) not null, NOMBRE "
             "D_NOMBRE, ACTIVO CHAR(1), CLASE INTEGER, constraint PK_MAESTRO primary key (ID, "
             "SERIE))",
             "create table TIPOS (TIPO INTEGER not null primary key, DESCRIPCION VARCHAR(40))",
             "create table DETALLE ("
             " NUM INTEGER not null,"
             " ID_MAESTRO INTEGER,"
             " SERIE_MAESTRO CHAR(2),"
             " TIPO INTEGER,"
             " TEXTO VARCHAR(20) character set WIN1252 default 'x' not null collate PXW_SPAN,"
             " IMPORTE D_IMPORTE not null,"
             " NOMBRE D_NOMBRE default 'n',"
             " PRECIO NUMERIC(15,2),"
             " DEC4 DECIMAL(15,4),"
             " PEQ SMALLINT,"
             " GRANDE BIGINT default 7,"
             " FLT FLOAT,"
             " DBL DOUBLE PRECISION,"
             " FECHA DATE,"
             " HORA TIME,"
             " MOMENTO TIMESTAMP,"
             " NOTAS BLOB sub_type 1 segment size 80 character set WIN1252,"
             " DATOS BLOB sub_type 0,"
             " MATRIZ INTEGER [1:5, 0:9],"
             " UTF VARCHAR(10) character set UTF8,"
             " TOTAL computed by (IMPORTE * 2),"
             " constraint PK_DETALLE primary key (NUM),"
             " constraint FK_DETALLE_MAESTRO foreign key (ID_MAESTRO, SERIE_MAESTRO) references "
             "MAESTRO (ID, SERIE),"
             " constraint FK_DETALLE_TIPO foreign key (TIPO) references TIPOS (TIPO),"
             " constraint CK_DETALLE_PEQ check (PEQ > 0 and GRANDE > PEQ))",
             "create view V_DETALLE as select NUM, TEXTO from DETALLE",
             "create table \"mi Tabla\" (\"id\" INTEGER not null primary key, \"Nombre\" "
             "VARCHAR(10))",
             "create table SIN_PK (A INTEGER, B VARCHAR(5) character set WIN1252)",
             "create table SOLO_PK (K INTEGER not null primary key)",
             "create procedure P_SUMA (X INTEGER, Y INTEGER = 5) returns (R1 INTEGER, R2 "
             "VARCHAR(10) character set WIN1252, R3 D_IMPORTE) as begin R1 = X + Y; R2 = 'a'; "
             "R3 = 0; suspend; end",
             "create procedure P_EXEC (Y VARCHAR(5) character set WIN1252, X INTEGER default 1) "
             "returns (R INTEGER) as begin R = X; end",
             "create procedure P_NADA as begin end",
         });
    // The inserts name no columns, so they depend on the column order of Z_FKS_VIRTUALES: key id,
    // position, detail table, detail column, master table, master column, condition. Doubled
    // quotes are SQL escapes: `' ''S'' '` stores 'S' with its quotes and a blank on either side,
    // which the reading tests need to see trimmed in one place and kept in another.
    Exec(db,
         {
             // Virtual keys. 7: two columns; 8: a condition in the place of the detail column
             // and an extra condition; 9: its second row names a missing detail column; 10:
             // fits; 11: its master column does not exist; 12: its detail column does not exist.
             "insert into Z_FKS_VIRTUALES values (7, 1, 'DETALLE', 'ID_MAESTRO', 'MAESTRO', 'ID', "
             "null)",
             "insert into Z_FKS_VIRTUALES values (7, 2, 'DETALLE', 'SERIE_MAESTRO', 'MAESTRO', "
             "'SERIE', null)",
             "insert into Z_FKS_VIRTUALES values (8, 1, 'DETALLE', null, 'MAESTRO', 'ACTIVO', "
             "' ''S'' ')",
             "insert into Z_FKS_VIRTUALES values (8, 2, 'DETALLE', 'TIPO', 'MAESTRO', 'CLASE', "
             "' CLASE > 0 ')",
             "insert into Z_FKS_VIRTUALES values (9, 1, 'DETALLE', 'TIPO', 'TIPOS', 'TIPO', null)",
             "insert into Z_FKS_VIRTUALES values (9, 2, 'DETALLE', 'NO_EXISTE', 'TIPOS', 'TIPO', "
             "null)",
             "insert into Z_FKS_VIRTUALES values (9, 3, 'DETALLE', 'NUM', 'TIPOS', 'TIPO', null)",
             "insert into Z_FKS_VIRTUALES values (10, 1, 'DETALLE', 'TIPO', 'TIPOS', 'TIPO', null)",
             "insert into Z_FKS_VIRTUALES values (11, 1, 'DETALLE', 'NUM', 'MAESTRO', 'NOPE', "
             "null)",
             "insert into Z_FKS_VIRTUALES values (11, 2, 'DETALLE', 'TIPO', 'MAESTRO', 'CLASE', "
             "null)",
             "insert into Z_FKS_VIRTUALES values (12, 1, 'DETALLE', 'NO_HAY', 'MAESTRO', 'ID', "
             "null)",
         });
}

// The database is built once for the whole suite because creating the schema is slow compared with
// reading it. Tests therefore share it and must leave the schema as they found it; a test that
// creates a table drops it again. The trace log, in contrast, belongs to one test, since
// googletest makes a new fixture object for each.
class FBTable : public ::testing::Test {
protected:
    // `file_` has to exist before `Attach` can ask it for its connection string. `release` hands
    // the connection over to the static raw pointer, so from here on `TearDownTestSuite` is
    // responsible for deleting it.
    static void SetUpTestSuite() {
        file_ = new TestDatabase();
        db_ = Attach(*file_).release();
        CreateSchema(*db_);
    }
    // The reverse of the set-up order: the connection is closed and deleted before the
    // TestDatabase it was attached to goes away.
    static void TearDownTestSuite() {
        db_->Close();
        delete db_;
        db_ = nullptr;
        delete file_;
        file_ = nullptr;
    }
    // Without a usable temporary directory the trace tests would read nothing, so the test stops
    // here. Tracing starts at `tlAll` to make sure that the warnings on which several tests count
    // reach the file.
    void SetUp() override {
        ASSERT_TRUE(trace_.isValid());
        InitTrace(tlAll, trace_.filePath("trace.log"), ".old%", 0, false, false);
    }
    // Tracing is global, not part of the fixture. It is switched off before `trace_` is destroyed
    // and its directory removed, so that later tests without this fixture do not write to a path
    // that is gone.
    void TearDown() override { SetTraceLevel(tlNone); }
    // A log that cannot be opened gives an empty string. Counts of an expected message then fail
    // as they should, but a check that some text is absent would pass, so such a check needs a
    // positive one beside it. The text is decoded as UTF-8 because the messages contain characters
    // such as "º".
    QString TraceText() const {
        QFile f(trace_.filePath("trace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Constructing the object is what reads the metadata. The name goes in exactly as written in
    // the test, so blanks, case and quotes are handled by the class and not here.
    std::unique_ptr<TIBFBTable> Read(const QString& name) {
        return std::make_unique<TIBFBTable>(db_, name);
    }

    // Static because `SetUpTestSuite` runs before any fixture object exists. Both are null outside
    // the life of the suite.
    static TestDatabase* file_;
    static TIBDatabase* db_;
    QTemporaryDir trace_;
};

TestDatabase* FBTable::file_ = nullptr;
TIBDatabase* FBTable::db_ = nullptr;

// For a procedure the input parameters are in the parameter list and the returned values in the
// field list, so `params` chooses between them. For a table or view the field list holds the
// columns.
QStringList Names(const TIBFBTable& table, bool params = false) {
    QStringList names;
    const int count = params ? table.ParamCount() : table.FieldCount();
    for (int i = 0; i < count; ++i)
        names.append((params ? table.GetParam(i) : table.GetField(i))->Name);
    return names;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names

TEST(NormalizeSQLName, QuotedKeepsCaseAndOthersAreUpperCased) {
    // Outer blanks and tabs go first, then a quoted name loses its quotes and keeps its case. A
    // single quote character is not a quoted name and stays, while a pair with nothing inside
    // gives an empty name. In "año" the ñ keeps its case because just the ASCII letters are
    // raised.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"Mi Tabla\"", "Mi Tabla"},
        {" mi_tabla\t", "MI_TABLA"},
        {"  \"x\"  ", "x"},
        {"\"", "\""},
        {"\"\"", ""},
        {"año", "AñO"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeSQLName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(FBTable, ReadsTheColumnsOfATableInOrderWithTheirDomains) {
    // Lower case and surrounding blanks on purpose: the look-up has to work on the normalized
    // name, which is also what `TableName` returns.
    auto t = Read(QStringLiteral(" detalle "));
    EXPECT_EQ(t->TableName(), "DETALLE");
    // The kind is 1 for a table or a view, 2 for a procedure and 0 when nothing of that name was
    // found, as the other tests of this fixture show.
    EXPECT_EQ(t->TableKind(), 1);
    EXPECT_EQ(Names(*t),
              QStringList({"NUM",    "ID_MAESTRO", "SERIE_MAESTRO", "TIPO",    "TEXTO",  "IMPORTE",
                           "NOMBRE", "PRECIO",     "DEC4",          "PEQ",     "GRANDE", "FLT",
                           "DBL",    "FECHA",      "HORA",          "MOMENTO", "NOTAS",  "DATOS",
                           "MATRIZ", "UTF",        "TOTAL"}));
    EXPECT_EQ(t->ParamCount(), 0);
    EXPECT_TRUE(t->ProcedureSource().isEmpty());

    // TEXTO has its attributes written on the column itself. The NOT NULL, the default and the
    // collation must therefore turn up in the column's members, while `DomainNotNull` stays false.
    const TIBFBField* texto = t->FindField(QStringLiteral("TEXTO"));
    ASSERT_NE(texto, nullptr);
    EXPECT_EQ(texto->Table, t.get());
    // A column declared with a plain type gets a domain named by the server with the prefix RDB$.
    // `HasUserDomain` has to tell these from domains declared in the schema, because column
    // definitions name the latter and spell out the former.
    EXPECT_TRUE(texto->FieldSource.startsWith("RDB$"));
    EXPECT_FALSE(texto->HasUserDomain());
    // The numeric codes are those of the server's system tables. The table in the GetFieldTypeSQL
    // test pairs them with their texts: 37 is VARCHAR, 261 BLOB, and 16 with sub-type 1 NUMERIC.
    EXPECT_EQ(texto->FieldType, 37);
    EXPECT_EQ(texto->FieldLength, 20);
    EXPECT_EQ(texto->CharacterSetName, "WIN1252");
    EXPECT_EQ(texto->FieldCollation, "PXW_SPAN");
    EXPECT_EQ(texto->FieldDefault, "default 'x'");
    EXPECT_TRUE(texto->FieldNotNull);
    EXPECT_FALSE(texto->DomainNotNull);

    // The counterpart of TEXTO: type, default and check come from the domain D_IMPORTE. The column
    // adds nothing but its own NOT NULL, so `FieldDefault` stays empty while `DomainDefault` is
    // filled.
    const TIBFBField* importe = t->FindField(QStringLiteral("IMPORTE"));
    ASSERT_NE(importe, nullptr);
    EXPECT_EQ(importe->FieldSource, "D_IMPORTE");
    EXPECT_TRUE(importe->HasUserDomain());
    EXPECT_EQ(importe->FieldType, 16);
    EXPECT_EQ(importe->FieldSubType, 1);
    EXPECT_EQ(importe->FieldPrecision, 15);
    // The scale is held as the server stores it, negative: two decimals are -2.
    EXPECT_EQ(importe->FieldScale, -2);
    EXPECT_EQ(importe->DomainDefault, "default 0");
    EXPECT_TRUE(importe->FieldDefault.isEmpty());
    EXPECT_EQ(importe->ValidationSource, "check (value >= 0)");
    EXPECT_TRUE(importe->DomainNotNull);
    EXPECT_TRUE(importe->FieldNotNull);

    // NOMBRE has something on both levels: the collation is the domain's and the default 'n' the
    // column's. The definition tests further down rely on that mixture.
    const TIBFBField* nombre = t->FindField(QStringLiteral("NOMBRE"));
    ASSERT_NE(nombre, nullptr);
    EXPECT_EQ(nombre->DomainCollation, "PXW_SPAN");
    EXPECT_EQ(nombre->FieldDefault, "default 'n'");

    const TIBFBField* notas = t->FindField(QStringLiteral("NOTAS"));
    ASSERT_NE(notas, nullptr);
    EXPECT_EQ(notas->FieldType, 261);
    EXPECT_EQ(notas->FieldSubType, 1);
    EXPECT_EQ(notas->SegmentLength, 80);

    const TIBFBField* matriz = t->FindField(QStringLiteral("MATRIZ"));
    ASSERT_NE(matriz, nullptr);
    // The bounds are flattened in pairs, lower then upper, one pair for each dimension: `[1:5,
    // 0:9]` becomes 1, 5, 0, 9. A column that is no array has an empty list.
    EXPECT_EQ(matriz->Dimensions, std::vector<int>({1, 5, 0, 9}));
    EXPECT_TRUE(t->FindField(QStringLiteral("NUM"))->Dimensions.empty());

    // The source keeps the parentheses of the declaration. Code that writes it back inside
    // COMPUTED BY (...) therefore ends up with two pairs.
    EXPECT_EQ(t->FindField(QStringLiteral("TOTAL"))->ComputedSource, "(IMPORTE * 2)");
    // Look-up by name is exact.
    EXPECT_EQ(t->FindField(QStringLiteral("texto")), nullptr);
}

TEST_F(FBTable, ReadsPrimaryAndDeclaredForeignKeysInBothDirections) {
    auto detalle = Read(QStringLiteral("DETALLE"));
    EXPECT_EQ(detalle->PKFieldCount(), 1);
    EXPECT_EQ(detalle->GetPKField(0), "NUM");
    // ASSERT rather than EXPECT, since the indexed getters below throw when the list is shorter
    // than expected.
    ASSERT_EQ(detalle->FKCount(), 2);
    // In the order of their index names, segments in key order.
    EXPECT_EQ(detalle->GetFK(0)->Name, "FK_DETALLE_MAESTRO");
    EXPECT_EQ(detalle->GetFK(0)->RefTable, "MAESTRO");
    EXPECT_EQ(detalle->GetFK(0)->FieldPairs, QStringList({"ID_MAESTRO=ID", "SERIE_MAESTRO=SERIE"}));
    EXPECT_EQ(detalle->GetFK(1)->Name, "FK_DETALLE_TIPO");
    EXPECT_EQ(detalle->GetFK(1)->FieldPairs, QStringList({"TIPO=TIPO"}));
    EXPECT_TRUE(detalle->GetFK(1)->Conditions.isEmpty());
    EXPECT_EQ(detalle->DepFKCount(), 0);

    auto maestro = Read(QStringLiteral("MAESTRO"));
    EXPECT_EQ(maestro->FKCount(), 0);
    EXPECT_EQ(maestro->PKFieldCount(), 2);
    EXPECT_EQ(maestro->GetPKField(0), "ID");
    EXPECT_EQ(maestro->GetPKField(1), "SERIE");
    ASSERT_EQ(maestro->DepFKCount(), 1);
    // Seen from the master, `RefTable` names the table at the other end, here DETALLE. The pairs
    // do not turn round, however: they read detail column = master column in both directions, so
    // code that builds joins must know which side it stands on.
    EXPECT_EQ(maestro->GetDepFK(0)->Name, "FK_DETALLE_MAESTRO");
    EXPECT_EQ(maestro->GetDepFK(0)->RefTable, "DETALLE");
    EXPECT_EQ(maestro->GetDepFK(0)->FieldPairs,
              QStringList({"ID_MAESTRO=ID", "SERIE_MAESTRO=SERIE"}));
}

TEST_F(FBTable, ReadsCheckConstraintsWithTheirColumns) {
    auto t = Read(QStringLiteral("DETALLE"));
    // The count of 1 also shows what is left out: neither the NOT NULL constraints nor the check
    // on the domain D_IMPORTE appears as a check of the table.
    ASSERT_EQ(t->CheckCount(), 1);
    const TIBFBCheck* check = t->GetCheck(0);
    EXPECT_EQ(check->Name, "CK_DETALLE_PEQ");
    EXPECT_EQ(check->Source, "check (PEQ > 0 and GRANDE > PEQ)");
    // Sorted before the comparison because the order of the columns of a check is not part of what
    // is promised here.
    QStringList fields = check->Fields;
    fields.sort();
    EXPECT_EQ(fields, QStringList({"GRANDE", "PEQ"}));
    // MAESTRO has NOT NULL columns and a primary key, yet no checks, so those constraints are not
    // mistaken for one.
    EXPECT_EQ(Read(QStringLiteral("MAESTRO"))->CheckCount(), 0);
}

TEST(TIBFBCheck, SplitsTheFieldListByCommaTextRules) {
    // Comma-text rules split at blanks as well as at commas, so `B C` gives two names, and double
    // quotes hold `D E` together. A name containing a blank has to arrive quoted. The check can be
    // built without an owning table.
    TIBFBCheck check(nullptr, QStringLiteral("CK"), QStringLiteral("check (1=1)"),
                     QStringLiteral("A,B C,\"D E\""));
    EXPECT_EQ(check.Fields, QStringList({"A", "B", "C", "D E"}));
}

TEST_F(FBTable, ReadsVirtualKeysAndDropsTheOnesThatDoNotFit) {
    auto t = Read(QStringLiteral("DETALLE"));
    // Six ids name DETALLE as the detail table. 9, 11 and 12 are dropped because a column they
    // mention does not exist, which leaves 7, 8 and 10 in the order of their ids.
    ASSERT_EQ(t->VirtualFKCount(), 3);
    const TIBFBFK* k7 = t->GetVirtualFK(0);
    EXPECT_EQ(k7->Name, "7");
    EXPECT_EQ(k7->RefTable, "MAESTRO");
    EXPECT_EQ(k7->FieldPairs, QStringList({"ID_MAESTRO=ID", "SERIE_MAESTRO=SERIE"}));
    EXPECT_TRUE(k7->Conditions.isEmpty());
    const TIBFBFK* k8 = t->GetVirtualFK(1);
    EXPECT_EQ(k8->Name, "8");
    // The first row of key 8 has no detail column, so its condition, trimmed, takes the left side
    // of the pair: `'S'=ACTIVO`. The second row has both columns and gives a normal pair, and its
    // condition goes to `Conditions`.
    EXPECT_EQ(k8->FieldPairs, QStringList({"'S'=ACTIVO", "TIPO=CLASE"}));
    EXPECT_EQ(k8->Conditions, QStringList({" CLASE > 0 "})); // untrimmed
    // 9 (second row) and 11 (first row) drop only themselves: 10 between them stays.
    EXPECT_EQ(t->GetVirtualFK(2)->Name, "10");
    EXPECT_EQ(t->GetVirtualFK(2)->RefTable, "TIPOS");

    const QString trace = TraceText();
    // One message for each dropped key, even for 9, where a row that would fit follows the bad
    // one: the rest of the key must be skipped with it. The line end in the search text makes the
    // id match as a whole.
    for (const char* id : {"9", "11", "12"})
        EXPECT_EQ(trace.count(QStringLiteral("Ignorar FK virtual nº ") + id + "\r\n"), 1) << id;
    EXPECT_FALSE(trace.contains("Ignorar FK virtual nº 10"));

    // Declared keys first, virtual keys after them.
    ASSERT_EQ(t->AllFKCount(), 5);
    const QStringList expected = {"FK_DETALLE_MAESTRO", "FK_DETALLE_TIPO", "7", "8", "10"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t->GetAllFK(i)->Name, expected[i]);
}

TEST_F(FBTable, ReadsVirtualKeysInWhichTheTableIsTheMaster) {
    auto maestro = Read(QStringLiteral("MAESTRO"));
    ASSERT_EQ(maestro->VirtualDepFKCount(), 2); // 11: no column NOPE; 12: no column NO_HAY
    EXPECT_EQ(maestro->GetVirtualDepFK(0)->Name, "7");
    EXPECT_EQ(maestro->GetVirtualDepFK(0)->RefTable, "DETALLE");
    EXPECT_EQ(maestro->GetVirtualDepFK(0)->FieldPairs,
              QStringList({"ID_MAESTRO=ID", "SERIE_MAESTRO=SERIE"}));
    EXPECT_EQ(maestro->GetVirtualDepFK(1)->Name, "8");
    EXPECT_EQ(maestro->GetVirtualDepFK(1)->FieldPairs, QStringList({"'S'=ACTIVO", "TIPO=CLASE"}));
    // One declared key plus the virtual keys 7 and 8. As in the other direction, the declared one
    // comes first, so index 2 is the last virtual key.
    ASSERT_EQ(maestro->AllDepFKCount(), 3);
    EXPECT_EQ(maestro->GetAllDepFK(0)->Name, "FK_DETALLE_MAESTRO");
    EXPECT_EQ(maestro->GetAllDepFK(2)->Name, "8");

    auto tipos = Read(QStringLiteral("TIPOS"));
    ASSERT_EQ(tipos->VirtualDepFKCount(), 1); // 9 names NO_EXISTE in DETALLE
    EXPECT_EQ(tipos->GetVirtualDepFK(0)->Name, "10");
    EXPECT_EQ(tipos->GetVirtualDepFK(0)->FieldPairs, QStringList({"TIPO=TIPO"}));
}

TEST_F(FBTable, ReadsAViewAsATableWithoutKeys) {
    // NUM is the primary key of the underlying table, but that key does not pass to the view.
    // Statement builders that need a key therefore find none for a view.
    auto v = Read(QStringLiteral("V_DETALLE"));
    EXPECT_EQ(v->TableKind(), 1);
    EXPECT_EQ(Names(*v), QStringList({"NUM", "TEXTO"}));
    EXPECT_EQ(v->PKFieldCount(), 0);
    EXPECT_EQ(v->AllFKCount(), 0);
    EXPECT_EQ(v->AllDepFKCount(), 0);
    EXPECT_EQ(v->CheckCount(), 0);
}

TEST_F(FBTable, LooksUpAQuotedNameWithItsCase) {
    // The blanks are outside the quotes and are dropped, whereas the blank and the lower case
    // inside belong to the name. Column names keep their case in the same way.
    auto t = Read(QStringLiteral("  \"mi Tabla\" "));
    EXPECT_EQ(t->TableName(), "mi Tabla");
    EXPECT_EQ(t->TableKind(), 1);
    EXPECT_EQ(Names(*t), QStringList({"id", "Nombre"}));
    EXPECT_EQ(t->GetPKField(0), "id");
    // Unquoted, the name is upper-cased and not found.
    EXPECT_EQ(Read(QStringLiteral("mi Tabla"))->TableKind(), 0);
}

TEST_F(FBTable, AnUnknownNameGivesKindZeroAndOneWarning) {
    // A missing name is not an exception. The caller gets a usable object with empty lists and has
    // to look at `TableKind` to notice.
    auto t = Read(QStringLiteral("no_such_thing"));
    EXPECT_EQ(t->TableKind(), 0);
    EXPECT_EQ(t->FieldCount() + t->ParamCount() + t->AllFKCount() + t->AllDepFKCount() +
                  t->PKFieldCount() + t->CheckCount(),
              0);
    const QString trace = TraceText();
    // The message shows the normalized name, not the text passed in. Counting exactly one also
    // catches a second warning from looking first for a table and then for a procedure.
    EXPECT_EQ(trace.count("NO_SUCH_THING no existe.\r\n"), 1);
    EXPECT_TRUE(trace.contains("(warning"));
}

TEST_F(FBTable, ReadsProcedureParametersAndWhetherItReturnsRows) {
    // The name is tried in lower case here too, as for tables. Input parameters land in the
    // parameter list and the RETURNS values in the field list, which is why R1 is not found as a
    // parameter below.
    auto p = Read(QStringLiteral("p_suma"));
    EXPECT_EQ(p->TableKind(), 2);
    EXPECT_EQ(Names(*p, true), QStringList({"X", "Y"}));
    EXPECT_EQ(Names(*p), QStringList({"R1", "R2", "R3"}));
    EXPECT_TRUE(p->Selectable());
    EXPECT_TRUE(p->ProcedureSource().contains("suspend"));
    // The default is stored as it was written, introducer included: `= 5` here and `default 1` in
    // P_EXEC. Code that reuses the text must not put another DEFAULT in front.
    EXPECT_EQ(p->FindParam(QStringLiteral("Y"))->FieldDefault, "= 5");
    EXPECT_TRUE(p->FindParam(QStringLiteral("X"))->FieldDefault.isEmpty());
    EXPECT_EQ(p->FindField(QStringLiteral("R2"))->CharacterSetName, "WIN1252");
    EXPECT_TRUE(p->FindField(QStringLiteral("R3"))->HasUserDomain());
    EXPECT_EQ(p->FindParam(QStringLiteral("R1")), nullptr);
    // A procedure has no keys and no checks.
    EXPECT_EQ(p->PKFieldCount() + p->AllFKCount() + p->AllDepFKCount() + p->CheckCount(), 0);

    // Returning a value does not make a procedure selectable: P_EXEC has a field R but no SUSPEND
    // in its body, and that is what `Selectable` depends on.
    auto e = Read(QStringLiteral("P_EXEC"));
    EXPECT_EQ(e->TableKind(), 2);
    EXPECT_FALSE(e->Selectable());
    EXPECT_EQ(e->GetParam(1)->FieldDefault, "default 1");
    EXPECT_EQ(e->FieldCount(), 1);

    auto n = Read(QStringLiteral("P_NADA"));
    EXPECT_EQ(n->ParamCount() + n->FieldCount(), 0);
    EXPECT_FALSE(n->Selectable());
}

TEST_F(FBTable, GettersRejectIndicesOutsideTheirList) {
    auto t = Read(QStringLiteral("DETALLE"));
    // The calls are wrapped in functions so that they run inside `ErrorOf`. The indices are the
    // first ones past the end for DETALLE, which has two declared and three virtual keys, one key
    // column, one check and neither parameters nor dependent keys; -1 covers the lower bound.
    const struct {
        const char* message;
        std::function<void()> call;
    } cases[] = {
        {"GetField: Index out of bounds.", [&] { t->GetField(-1); }},
        {"GetField: Index out of bounds.", [&] { t->GetField(t->FieldCount()); }},
        {"GetParam: Index out of bounds.", [&] { t->GetParam(0); }},
        {"GetFK: Index out of bounds.", [&] { t->GetFK(2); }},
        {"GetVirtualFK: Index out of bounds.", [&] { t->GetVirtualFK(3); }},
        {"GetAllFK: Index out of bounds.", [&] { t->GetAllFK(5); }},
        {"GetAllFK: Index out of bounds.", [&] { t->GetAllFK(-1); }},
        {"GetDepFK: Index out of bounds.", [&] { t->GetDepFK(0); }},
        {"GetVirtualDepFK: Index out of bounds.", [&] { t->GetVirtualDepFK(0); }},
        {"GetAllFK: Index out of bounds.", [&] { t->GetAllDepFK(0); }},
        {"GetPKField: Index out of bounds.", [&] { t->GetPKField(1); }},
        {"GetCheck: Index out of bounds.", [&] { t->GetCheck(1); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.call), c.message);
}

TEST(TIBFBTableNoDatabase, RaisesTheParameterError) {
    // The error comes out of the constructor, since that is where the reading takes place, so no
    // half-filled object is left behind.
    EXPECT_EQ(ErrorOf([] { TIBFBTable t(nullptr, QStringLiteral("X")); }),
              "TIBFBTable.ReadInfo: error en los parámetros");
}

TEST_F(FBTable, ConnectsADisconnectedDatabaseAndLeavesItConnected) {
    TIBDatabase db;
    SetUpTestConnection(db, file_->connectionString(), nullptr);
    // Taken before the read, because the reader works in a transaction of its own. The comparison
    // afterwards shows that it was removed from the database's list again.
    const int transactions = db.TransactionCount();
    TIBFBTable t(&db, QStringLiteral("TIPOS"));
    EXPECT_EQ(t.FieldCount(), 2);
    // The reader opens the connection if it has to but does not restore the closed state, so a
    // caller that wants it closed must do that itself.
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.TransactionCount(), transactions); // the private transaction is gone
    db.Close();
}

// A Z_FKS_VIRTUALES of the wrong shape costs the virtual keys only.
TEST(FBTableVirtualKeys, AMalformedTableLeavesTheDeclaredKeysAlone) {
    // This test drops and replaces Z_FKS_VIRTUALES, so it needs a database of its own; on the
    // shared one it would break the other tests.
    TestDatabase file;
    auto db = Attach(file);
    // A call of its own, so that the drop is committed before the next one creates a table of the
    // same name.
    Exec(*db, {"drop table Z_FKS_VIRTUALES"});
    Exec(*db, {
                  // The presence test does not ask for NOMBRE_TABLA_DET, so reading is tried.
                  "create table Z_FKS_VIRTUALES (ID INTEGER, POSICION INTEGER, NOMBRE_CAMPO_DET "
                  "VARCHAR(63), NOMBRE_TABLA_CAB VARCHAR(63), NOMBRE_CAMPO_CAB VARCHAR(63), "
                  "CONDICION VARCHAR(100))",
              });
    // M comes before D, which refers to it. The inserted row has six values because the
    // replacement table lacks NOMBRE_TABLA_DET. It also names columns that M and D really have, so
    // that the missing column is what keeps the virtual keys from being read.
    Exec(*db, {
                  "insert into Z_FKS_VIRTUALES values (1, 1, 'A', 'M', 'A', null)",
                  "create table M (A INTEGER not null primary key)",
                  "create table D (A INTEGER not null primary key, B INTEGER references M, "
                  "check (B > 0))",
              });
    // The failure has to stay within the virtual keys: the declared key, the primary key and the
    // check of D are still expected. M repeats the test from the master's side.
    auto d = std::make_unique<TIBFBTable>(db.get(), QStringLiteral("D"));
    EXPECT_EQ(d->VirtualFKCount(), 0);
    EXPECT_EQ(d->VirtualDepFKCount(), 0);
    EXPECT_EQ(d->FKCount(), 1);
    EXPECT_EQ(d->PKFieldCount(), 1);
    EXPECT_EQ(d->CheckCount(), 1);
    auto m = std::make_unique<TIBFBTable>(db.get(), QStringLiteral("M"));
    EXPECT_EQ(m->DepFKCount(), 1);
    EXPECT_EQ(m->VirtualDepFKCount(), 0);

    // Without the table at all: no virtual keys and no complaint.
    Exec(*db, {"drop table Z_FKS_VIRTUALES"});
    // The declared key is still there, so the absent table does not cut the reading short. The
    // temporary object is destroyed at the end of this statement, before the database is closed.
    EXPECT_EQ(std::make_unique<TIBFBTable>(db.get(), QStringLiteral("D"))->FKCount(), 1);
    db->Close();
}

// ---------------------------------------------------------------------------------------------
// SUSPEND scan

TEST(ProcedureSourceHasSuspend, FindsSuspendOutsideSlashStarComments) {
    const struct {
        const char* source;
        bool selectable;
    } cases[] = {
        {"begin x = 1; SUSPEND ; end", true},
        {"begin suspend; end", true},
        {"begin SUSPEND\r\n\t; end", true},
        {"begin SUSPEND /* c */ ; end", true},
        {"begin /* suspend; */ x = 1; end", false},
        {"begin x = 1; end", false},
        {"begin nosuspend; end", false},
        {"begin suspended; end", false},
        {"begin x = y.suspend; end", true},
        // "/*/" does not close the comment it opens.
        {"/*/ suspend; */ begin end", false},
        {"/* a */ suspend;", true},
        // Only slash-star comments are known: quoted text and "--" comments count.
        {"begin x = 'suspend;'; end", true},
        {"begin -- suspend;\n end", true},
        {"suspend", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcedureSourceHasSuspend(QString::fromLatin1(c.source)), c.selectable)
            << c.source;
}

// ---------------------------------------------------------------------------------------------
// Type texts

TEST(GetFieldTypeSQL, WritesEveryTypeWithItsClauses) {
    const std::vector<int> none;
    const struct {
        // Sub-type 1 writes NUMERIC and 2 DECIMAL. With precision 0 the number of digits follows
        // from the storage type: 4 for type 7, 9 for type 8 and 18 for type 16. So type 8,
        // sub-type 1, precision 0 and scale -2 give NUMERIC(9,2), while a stored precision of 15
        // is used as it is.
        int type, subType, length, precision, scale;
        // Bounds in pairs, as `Dimensions` holds them. A bound without a partner is ignored: {1,
        // 5, 7} writes just [1:5]. The brackets come straight after the type, before the character
        // set.
        std::vector<int> dims;
        // With 0 the SEGMENT SIZE clause is left out.
        int segment;
        // A character set that is empty, blank or NONE writes no clause, and neither does a
        // collation that is empty or none, whatever its case. The character set also decides the
        // length: 40 bytes of UTF8 are 40 / 4 = 10 characters, and 6 bytes of UNICODE_FSS are 6 /
        // 3 = 2.
        const char *charset, *collation, *check, *computed, *defaultText;
        // Default, NOT NULL and check follow the type in that order. A computed column is the
        // exception: its expression replaces everything, so the last case drops both its type and
        // its default and NOT NULL.
        bool notNull;
        const char* expected;
    } cases[] = {
        {8, 0, 4, 0, 0, none, 0, "", "", "", "", "", false, "INTEGER"},
        {7, 0, 2, 0, 0, none, 0, "", "", "", "", "", false, "SMALLINT"},
        {16, 0, 8, 0, 0, none, 0, "", "", "", "", "", false, "BIGINT"},
        {8, 1, 4, 0, -2, none, 0, "", "", "", "", "", false, "NUMERIC(9,2)"},
        {16, 1, 8, 15, -2, none, 0, "", "", "", "", "", false, "NUMERIC(15,2)"},
        {16, 2, 8, 15, -4, none, 0, "", "", "", "", "", false, "DECIMAL(15,4)"},
        {7, 1, 2, 0, -1, none, 0, "", "", "", "", "", false, "NUMERIC(4,1)"},
        {16, 1, 8, 0, -3, none, 0, "", "", "", "", "", false, "NUMERIC(18,3)"},
        {10, 0, 4, 0, 0, none, 0, "", "", "", "", "", false, "FLOAT"},
        {27, 0, 8, 0, 0, none, 0, "", "", "", "", "", false, "DOUBLE PRECISION"},
        {12, 0, 4, 0, 0, none, 0, "", "", "", "", "", false, "DATE"},
        {13, 0, 4, 0, 0, none, 0, "", "", "", "", "", false, "TIME"},
        {35, 0, 8, 0, 0, none, 0, "", "", "", "", "", false, "TIMESTAMP"},
        {23, 0, 1, 0, 0, none, 0, "", "", "", "", "", false, "BOOLEAN"},
        {37, 0, 20, 0, 0, none, 0, "WIN1252", "", "", "", "", false,
         "VARCHAR(20) CHARACTER SET WIN1252"},
        {37, 0, 40, 0, 0, none, 0, "WIN1252", "PXW_SPA", "", "", "", false,
         "VARCHAR(40) CHARACTER SET WIN1252 COLLATE PXW_SPA"},
        {37, 0, 40, 0, 0, none, 0, "NONE", "none", "", "", "", false, "VARCHAR(40)"},
        {37, 0, 40, 0, 0, none, 0, " ", "", "", "", "", false, "VARCHAR(40)"},
        {14, 0, 3, 0, 0, none, 0, "ISO8859_1", "", "", "", "", false,
         "CHAR(3) CHARACTER SET ISO8859_1"},
        // Stored lengths count bytes; UTF8 takes four per character.
        {37, 0, 40, 0, 0, none, 0, "UTF8", "", "", "", "", false, "VARCHAR(10) CHARACTER SET UTF8"},
        {14, 0, 6, 0, 0, none, 0, "UNICODE_FSS", "", "", "", "", false,
         "CHAR(2) CHARACTER SET UNICODE_FSS"},
        {261, 1, 8, 0, 0, none, 80, "WIN1252", "", "", "", "", false,
         "BLOB SUB_TYPE 1 SEGMENT SIZE 80 CHARACTER SET WIN1252"},
        {261, 0, 8, 0, 0, none, 0, "", "", "", "", "", false, "BLOB SUB_TYPE 0"},
        {261, -3, 8, 0, 0, none, 0, "", "", "", "", "", false, "BLOB SUB_TYPE -3"},
        {8, 0, 4, 0, 0, {1, 5, 0, 9}, 0, "", "", "", "", "", false, "INTEGER [1:5,0:9]"},
        {8, 0, 4, 0, 0, {1, 5, 7}, 0, "", "", "", "", "", false, "INTEGER [1:5]"},
        {37,
         0,
         5,
         0,
         0,
         {0, 3},
         0,
         "WIN1252",
         "",
         "",
         "",
         "",
         false,
         "VARCHAR(5) [0:3] CHARACTER SET WIN1252"},
        {16, 1, 8, 15, -2, none, 0, "", "", "CHECK (VALUE >= 0)", "", "DEFAULT 0", true,
         "NUMERIC(15,2) DEFAULT 0 NOT NULL CHECK (VALUE >= 0)"},
        {8, 0, 4, 0, 0, none, 0, "", "", "", "(A * 2)", "DEFAULT 1", true, "COMPUTED BY ((A * 2))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFieldTypeSQL(c.type, c.subType, c.length, c.precision, c.scale, c.dims,
                                  c.segment, QString::fromLatin1(c.charset),
                                  QString::fromLatin1(c.collation), QString::fromLatin1(c.check),
                                  QString::fromLatin1(c.computed),
                                  QString::fromLatin1(c.defaultText), c.notNull),
                  QString::fromLatin1(c.expected))
            << c.expected;
}

TEST(GetFieldTypeSQL, RaisesForTypesItCannotWrite) {
    // Three types have messages of their own. A known type with an unknown sub-type (8 with 3) and
    // an unknown type (45) get different texts, but both list type, sub-type, length, precision
    // and scale in that order.
    const struct {
        int type, subType;
        const char* message;
    } cases[] = {
        {9, 0, "QUAD_NOT_SUPPORTED"},
        {11, 0, "DFLOAT_NOT_SUPPORTED"},
        {40, 0, "CSTRING_NOT_SUPPORTED"},
        {8, 3, "UNKNOWN_FIELD_TYPE (8,3,4,9,-2)"},
        {45, 0, "Tipo de campo desconocido (45,0,4,9,-2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] {
                      // Length 4, precision 9 and scale -2 are fixed because they appear in the
                      // expected messages, as in (45,0,4,9,-2).
                      GetFieldTypeSQL(c.type, c.subType, 4, 9, -2, {}, 0, {}, {}, {}, {}, {},
                                      false);
                  }),
                  c.message);
}

TEST_F(FBTable, ABlobSubTypeAboveOneIsWrittenAsZeroWithAWarning) {
    // The function itself needs no database; the test uses the fixture for its trace file.
    // Negative sub-types are not affected, as -3 in the table above shows.
    EXPECT_EQ(GetFieldTypeSQL(261, 2, 8, 0, 0, {}, 0, {}, {}, {}, {}, {}, false),
              "BLOB SUB_TYPE 0");
    EXPECT_EQ(TraceText().count("Changed subtype for blob from 2 to 0.\r\n"), 1);
}

TEST_F(FBTable, WritesColumnDefinitionsByKind) {
    auto t = Read(QStringLiteral("DETALLE"));
    // The name has to be that of an existing column in its exact case, because the result of
    // `FindField` is used without a test for null.
    auto ddl = [&](const char* name, int kind) {
        return t->FindField(QString::fromLatin1(name))->GetDDL(kind);
    };
    // Kind 1 is the text that follows the column name in CREATE TABLE. Kind 2 is a list of ALTER
    // clauses that adds a SET for the default, but only if the column has one of its own: GRANDE
    // and NOMBRE get it, IMPORTE does not because its default is the domain's. Kind 7 is kind 2
    // without the default, and kind 6 the bare domain name. Kinds 3 to 5 spell the type out even
    // on a user domain.
    const struct {
        const char* field;
        int kind;
        const char* expected;
    } cases[] = {
        // On a user domain: the domain stands for the type.
        {"IMPORTE", 1, "D_IMPORTE NOT NULL"},
        {"IMPORTE", 2, "ALTER IMPORTE TYPE D_IMPORTE"},
        {"IMPORTE", 6, "D_IMPORTE"},
        {"NOMBRE", 1, "D_NOMBRE default 'n'"},
        {"NOMBRE", 2, "ALTER NOMBRE TYPE D_NOMBRE, ALTER NOMBRE SET default 'n'"},
        {"IMPORTE", 3, "NUMERIC(15,2) default 0 NOT NULL check (value >= 0)"},
        {"IMPORTE", 4, "TYPE NUMERIC(15,2) SET default 0 ADD check (value >= 0)"},
        {"IMPORTE", 5, "NUMERIC(15,2) default 0 NOT NULL check (value >= 0)"},
        // The domain's collation stands in only for a column collation named NONE.
        {"NOMBRE", 5, "VARCHAR(20) CHARACTER SET WIN1252 default 'n'"},
        {"NOMBRE", 3, "VARCHAR(20) CHARACTER SET WIN1252 COLLATE PXW_SPAN"},
        // On a domain of its own: the full type.
        {"TEXTO", 1, "VARCHAR(20) CHARACTER SET WIN1252 default 'x' NOT NULL COLLATE PXW_SPAN"},
        {"PEQ", 1, "SMALLINT"},
        {"PEQ", 2, "ALTER PEQ TYPE SMALLINT"},
        {"GRANDE", 2, "ALTER GRANDE TYPE BIGINT, ALTER GRANDE SET default 7"},
        {"GRANDE", 7, "ALTER GRANDE TYPE BIGINT"},
        {"NOTAS", 1, "BLOB SUB_TYPE 1 SEGMENT SIZE 80 CHARACTER SET WIN1252"},
        {"MATRIZ", 1, "INTEGER [1:5,0:9]"},
        {"UTF", 1, "VARCHAR(10) CHARACTER SET UTF8"},
        {"TOTAL", 1, "COMPUTED BY ((IMPORTE * 2))"},
        {"TOTAL", 2, "ALTER TOTAL COMPUTED BY ((IMPORTE * 2))"},
    };
    // Compared as std::string so that a failing case prints readable text together with its column
    // and kind.
    for (const auto& c : cases)
        EXPECT_EQ(ddl(c.field, c.kind).toStdString(), c.expected) << c.field << " " << c.kind;
    // `GetFieldDefSQL` must give the same text as kind 1; the table copy test below compares
    // columns through it.
    EXPECT_EQ(GetFieldDefSQL(*t->FindField(QStringLiteral("TEXTO"))), ddl("TEXTO", 1));
}

// ---------------------------------------------------------------------------------------------
// Statement builders

TEST_F(FBTable, BuildsSelectAndInsertStatements) {
    auto sinPk = Read(QStringLiteral("SIN_PK"));
    EXPECT_EQ(sinPk->GetSelectFieldsSQL(), "select A, B from SIN_PK");
    // Parameters carry the names of their columns, so a caller can fill them by column name.
    EXPECT_EQ(sinPk->GetPlainInsertSQL(), "insert into SIN_PK (A, B) values (:A, :B)");
    // Without a primary key an update-or-insert cannot match rows: a plain insert.
    EXPECT_EQ(sinPk->GetUpdateOrInsertSQL(), "insert into SIN_PK (A, B) values (:A, :B)");

    auto v = Read(QStringLiteral("V_DETALLE"));
    EXPECT_EQ(v->GetSelectFieldsSQL(), "select NUM, TEXTO from V_DETALLE");

    // Quotes come back where the name needs them, for the table and the columns and also for the
    // parameters, which become `:"id"`.
    auto quoted = Read(QStringLiteral("\"mi Tabla\""));
    EXPECT_EQ(quoted->GetSelectFieldsSQL(), "select \"id\", \"Nombre\" from \"mi Tabla\"");
    EXPECT_EQ(quoted->GetUpdateOrInsertSQL(), "update or insert into \"mi Tabla\" (\"id\", "
                                              "\"Nombre\") values (:\"id\", :\"Nombre\")");

    // The computed column TOTAL is left out of both lists.
    auto detalle = Read(QStringLiteral("DETALLE"));
    const QString columns = "NUM, ID_MAESTRO, SERIE_MAESTRO, TIPO, TEXTO, IMPORTE, NOMBRE, "
                            "PRECIO, DEC4, PEQ, GRANDE, FLT, DBL, FECHA, HORA, MOMENTO, NOTAS, "
                            "DATOS, MATRIZ, UTF";
    // The expected parameter list is derived from the column list: a colon in front, then one
    // after each separator, so `NUM, ID_MAESTRO` turns into `:NUM, :ID_MAESTRO`. Both lists thus
    // have the same order and length.
    QString values = ":" + columns;
    values.replace(", ", ", :");
    EXPECT_EQ(detalle->GetUpdateOrInsertSQL(),
              "update or insert into DETALLE (" + columns + ") values (" + values + ")");
    // Although DETALLE has a primary key, false asks for the plain insert.
    EXPECT_EQ(detalle->GetInsertSQL(false),
              "insert into DETALLE (" + columns + ") values (" + values + ")");
    // A computed column can be read but not written, so TOTAL is back in the select list.
    EXPECT_EQ(detalle->GetSelectFieldsSQL(), "select " + columns + ", TOTAL from DETALLE");
    EXPECT_TRUE(detalle->GetExtraSQL(0).isEmpty());
}

TEST_F(FBTable, BuildsProcedureCallsInBothForms) {
    // P_SUMA contains SUSPEND, so the select form is the default for it. `GetExecuteProcedureSQL`
    // does not look at that and gives the executable form for either sort of procedure; there the
    // arguments stand without parentheses.
    auto suma = Read(QStringLiteral("P_SUMA"));
    EXPECT_EQ(suma->GetSelectFieldsSQL(), "select R1, R2, R3 from P_SUMA(:X, :Y)");
    EXPECT_EQ(suma->GetProcedureSelectSQL(), "select * from P_SUMA(:X, :Y)");
    EXPECT_EQ(suma->GetProcedureCallSQL(false), "select * from P_SUMA(:X, :Y)");
    EXPECT_EQ(suma->GetExecuteProcedureSQL(), "execute procedure P_SUMA :X, :Y");

    // Without SUSPEND both builders agree on the executable form. The parameters Y and X were
    // declared in that order, which shows that the arguments follow the declaration and not the
    // alphabet; they are positional for the server.
    auto exec = Read(QStringLiteral("P_EXEC"));
    EXPECT_EQ(exec->GetProcedureSelectSQL(), "execute procedure P_EXEC :Y, :X");
    EXPECT_EQ(exec->GetExecuteProcedureSQL(), "execute procedure P_EXEC :Y, :X");

    auto nada = Read(QStringLiteral("P_NADA"));
    // With no parameters the statement ends at the name, without a trailing blank.
    EXPECT_EQ(nada->GetExecuteProcedureSQL(), "execute procedure P_NADA");
    EXPECT_EQ(nada->GetSelectFieldsSQL(), "select  from P_NADA");
    EXPECT_TRUE(nada->GetInsertSQL(true).isEmpty());
    EXPECT_TRUE(nada->GetCreateTableSQL().isEmpty());

    // The kind is not consulted: a table gets an executable call of its name.
    EXPECT_EQ(Read(QStringLiteral("SIN_PK"))->GetProcedureSelectSQL(), "execute procedure SIN_PK");
}

TEST_F(FBTable, BuildsCreateTableStatementsThatTheServerAccepts) {
    auto sinPk = Read(QStringLiteral("SIN_PK"));
    EXPECT_EQ(sinPk->GetCreateTableSQL(),
              "create table SIN_PK(A INTEGER, B VARCHAR(5) CHARACTER SET WIN1252)");
    auto maestro = Read(QStringLiteral("MAESTRO"));
    const QString maestroSql = maestro->GetCreateTableSQL();
    EXPECT_TRUE(maestroSql.startsWith("create table MAESTRO(ID INTEGER NOT NULL, SERIE CHAR(2)"))
        << maestroSql.toStdString();
    // The key becomes an unnamed clause at the end with its columns in key order; the constraint
    // name PK_MAESTRO is not carried over.
    EXPECT_TRUE(maestroSql.endsWith(", PRIMARY KEY (ID, SERIE))")) << maestroSql.toStdString();
    auto quoted = Read(QStringLiteral("\"mi Tabla\""));
    EXPECT_TRUE(quoted->GetCreateTableSQL().startsWith("create table \"mi Tabla\"(\"id\" INTEGER"));

    // The text of a table with every type recreates the same columns under another name.
    auto detalle = Read(QStringLiteral("DETALLE"));
    QString copy = detalle->GetCreateTableSQL();
    ASSERT_TRUE(copy.startsWith("create table DETALLE("));
    // Replaces just the leading table name and keeps everything from the opening parenthesis on.
    // The assertion before it makes sure that the prefix is the expected one, since the
    // replacement goes by length alone.
    copy.replace(0, int(strlen("create table DETALLE")), "create table DETALLE_COPIA");
    // The byte array from `toUtf8` is a temporary that lives until the end of the full expression,
    // so the pointer stays valid for as long as `Exec` runs. Moving it into a variable of type
    // const char* would leave it dangling.
    Exec(*db_, {copy.toUtf8().constData()});
    auto copia = Read(QStringLiteral("DETALLE_COPIA"));
    ASSERT_EQ(copia->FieldCount(), detalle->FieldCount());
    // A computed column's stored source gains a pair of parentheses with every copy.
    for (int i = 0; i < detalle->FieldCount(); ++i) {
        // Computed columns are left out of this comparison and TOTAL is checked on its own below,
        // because their text differs by design of the round trip.
        if (detalle->GetField(i)->ComputedSource.isEmpty()) {
            EXPECT_EQ(GetFieldDefSQL(*copia->GetField(i)).toStdString(),
                      GetFieldDefSQL(*detalle->GetField(i)).toStdString());
        }
    }
    EXPECT_EQ(copia->FindField(QStringLiteral("TOTAL"))->ComputedSource, "((IMPORTE * 2))");
    EXPECT_EQ(copia->GetPKField(0), "NUM");
    // The database is shared with the rest of the suite, so the copy must not stay behind.
    Exec(*db_, {"drop table DETALLE_COPIA"});
}

TEST_F(FBTable, BuildsTheKeyBasedStatementsOfAnEditableDataset) {
    // Updates and deletes find the row by `:OLD_` parameters, that is by the key as it was before
    // editing. The refresh uses the current values `:ID` and `:SERIE`. The key insert lists the
    // key columns alone, and the update leaves them out of its SET list.
    auto maestro = Read(QStringLiteral("MAESTRO"));
    EXPECT_EQ(maestro->GetKeyInsertSQL(), "insert into MAESTRO (ID, SERIE) values (:ID, :SERIE)");
    EXPECT_EQ(maestro->GetKeyUpdateSQL(),
              "update MAESTRO set \r\n\r\nNOMBRE = :NOMBRE, \r\nACTIVO = :ACTIVO, \r\nCLASE = "
              ":CLASE\r\n where ID = :OLD_ID and SERIE = :OLD_SERIE");
    EXPECT_EQ(maestro->GetKeyDeleteSQL(),
              "delete from MAESTRO where ID = :OLD_ID and SERIE = :OLD_SERIE");
    EXPECT_EQ(maestro->GetKeyRefreshSQL(),
              "select \r\nID, \r\nSERIE, \r\nNOMBRE, \r\nACTIVO, \r\nCLASE\r\n from MAESTRO\r\n "
              "where ID = :ID and SERIE = :SERIE");

    // The list restricts the columns but not the WHERE clause, which still has the full key
    // although SERIE is not listed. Order and spelling come from the table: the refresh writes ID
    // before ACTIVO, and not `activo`. In the update ID has no effect, since key columns are not
    // set.
    TStringList only;
    only.Add(QStringLiteral("activo")); // the list's own look-up: not case-sensitive
    only.Add(QStringLiteral("ID"));
    EXPECT_EQ(maestro->GetKeyUpdateSQL(&only),
              "update MAESTRO set \r\n\r\nACTIVO = :ACTIVO\r\n where ID = :OLD_ID and SERIE = "
              ":OLD_SERIE");
    EXPECT_EQ(maestro->GetKeyRefreshSQL(&only),
              "select \r\nID, \r\nACTIVO\r\n from MAESTRO\r\n where ID = :ID and SERIE = :SERIE");

    // Names as held, never quoted.
    auto quoted = Read(QStringLiteral("\"mi Tabla\""));
    EXPECT_EQ(quoted->GetKeyDeleteSQL(), "delete from mi Tabla where id = :OLD_id");
}

TEST_F(FBTable, KeyBasedStatementsThatCannotBeBuiltAreEmpty) {
    // With no key there is nothing to build a WHERE clause from. An empty string, not an
    // exception, tells the caller that the dataset cannot be edited, so it has to be tested before
    // use.
    auto sinPk = Read(QStringLiteral("SIN_PK"));
    EXPECT_TRUE(sinPk->GetKeyInsertSQL().isEmpty());
    EXPECT_TRUE(sinPk->GetKeyUpdateSQL().isEmpty());
    EXPECT_TRUE(sinPk->GetKeyDeleteSQL().isEmpty());
    EXPECT_TRUE(sinPk->GetKeyRefreshSQL().isEmpty());

    // When the key is the whole table, an update has no column left to set and is empty, but the
    // refresh still works.
    auto soloPk = Read(QStringLiteral("SOLO_PK"));
    EXPECT_TRUE(soloPk->GetKeyUpdateSQL().isEmpty()); // nothing to set
    EXPECT_EQ(soloPk->GetKeyRefreshSQL(), "select \r\nK\r\n from SOLO_PK\r\n where K = :K");

    auto maestro = Read(QStringLiteral("MAESTRO"));
    // A list that matches no column leaves nothing to write, so the result is empty and not a
    // statement with an empty column list.
    TStringList unknown;
    unknown.Add(QStringLiteral("NOPE"));
    EXPECT_TRUE(maestro->GetKeyUpdateSQL(&unknown).isEmpty());
    EXPECT_TRUE(maestro->GetKeyRefreshSQL(&unknown).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Default values

TEST(TIBFBDefaultValues, AssignCopiesEveryItemInOrder) {
    // The collection is built without an owner. `Add` creates the item inside the collection and
    // returns a pointer to it, so the test does not delete the items.
    TIBFBDefaultValues source(nullptr);
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        TIBFBDefaultValue* item = source.Add();
        item->SetFieldName(QLatin1String(names[i]));
        item->SetFieldValue(Variant(i * 10));
    }
    TIBFBDefaultValues target(nullptr);
    // The target starts with an item of its own to show that `Assign` replaces the contents: the
    // count afterwards is 3 and not 4.
    target.Add()->SetFieldName(QStringLiteral("OLD"));
    target.Assign(source);
    ASSERT_EQ(target.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(target.Items(i)->FieldName(), QLatin1String(names[i]));
        EXPECT_EQ(target.Items(i)->FieldValue().AsInteger(), i * 10);
        // The items are copies that belong to the target, so neither collection holds a pointer
        // into the other.
        EXPECT_NE(target.Items(i), source.Items(i));
        EXPECT_EQ(target.Items(i)->Collection(), &target);
    }
    // Zero means that each begin of an update inside `Assign` was matched by its end; otherwise
    // the collection would stay locked for change notices.
    EXPECT_EQ(target.UpdateCount(), 0);
    EXPECT_EQ(ErrorOf([&] { target.Items(3); }), "List index out of bounds (3)");
}

TEST(TIBFBDefaultValues, AnItemRefusesASourceOfAnotherClass) {
    TIBFBDefaultValues values(nullptr);
    // The message is the usual one for incompatible classes and names both source and target. The
    // refusal must not leave an update open either, which is what the count of 0 checks after the
    // exception.
    TIBFBDefaultValue* item = values.Add();
    TStringList other;
    EXPECT_EQ(ErrorOf([&] { item->Assign(&other); }),
              "Cannot assign a TStringList to a TIBFBDefaultValue.");
    EXPECT_EQ(values.UpdateCount(), 0);
}
