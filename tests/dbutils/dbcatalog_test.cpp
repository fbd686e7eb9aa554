/*
 * Checks the functions that read a database's catalog, users, size and forced-writes mode against
 * a database built from the schema below. The fixture hands each test a closed database `db` with
 * its transaction `tr`, and the functions under test connect and start transactions as they need.
 * Many tests therefore also check the state left behind: a transaction the caller started stays
 * active, one started inside is ended. The catalog lists raise their errors, while the readers of
 * users and size trace a database failure and return a failure value. Forced writes are set
 * through a separate attachment, so they have tests without the fixture too.
 */
#include "dbutils/metadata/qeldbcatalog.h"

#include "base/trace.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "support/schemadb.h"
#include "support/testconnection.h"
#include "support/tracecapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable QString values in failure output (defined once for this test program).
void PrintTo(const QString& s, std::ostream* os);

namespace {

// Exact position of a text (the lists compare without case by default, and case matters here).
int At(const TStringList& list, const QString& text) {
    // A missing text gives -1, so the tests compare with >= 0 for present and with -1 for absent.
    return int(list.ToQStringList().indexOf(text));
}

// Objects of every kind the lists read, beside the company schema of the template. The check
// constraint brings a CHECK_ trigger and the IBE$ trigger stands for a tool's own trigger: both
// must stay out of the trigger list.
const char kSchema[] = R"SQL(
create domain D_CAT_IMPORTE as numeric(15,2) check (value >= 0);
create generator G_CAT_FACTURA;
create table CAT_CLIENTES (ID integer not null primary key, NOMBRE varchar(40));
create table "cat_clientes" (ID integer not null, constraint "pk_cat_lower" primary key (ID));
create table CAT_FACTURAS (ID integer not null, CLIENTE integer, TOTAL D_CAT_IMPORTE,
  constraint PK_CAT_FACTURAS primary key (ID),
  constraint FK_CAT_FACTURAS_CLIENTE foreign key (CLIENTE) references CAT_CLIENTES (ID),
  constraint CK_CAT_TOTAL check (TOTAL < 1000000));
create index IX_CAT_FACTURAS_TOTAL on CAT_FACTURAS (TOTAL);
create view V_CAT_FACTURAS as select ID, TOTAL from CAT_FACTURAS;
set term ^;
create trigger CAT_FACTURAS_BI for CAT_FACTURAS before insert as
begin
  if (new.ID is null) then new.ID = gen_id(G_CAT_FACTURA, 1);
end^
create trigger "cat_clientes_bi" for "cat_clientes" before insert as
begin
end^
create trigger IBE$CAT_LOG for CAT_CLIENTES after insert as
begin
end^
create procedure CAT_FACTURAS_DE (CLIENTE integer) returns (ID integer, TOTAL numeric(15,2)) as
begin
  for select ID, TOTAL from CAT_FACTURAS where CLIENTE = :CLIENTE into :ID, :TOTAL do suspend;
end^
set term ;^
)SQL";

// The schema holds pairs made to be confused: CAT_CLIENTES and "cat_clientes" differ only in case,
// and the second must come back in quotes. Named and unnamed keys, a check constraint and a plain
// index let the tests see what each list takes in and what it leaves out. Renaming an object means
// changing the expected texts as well.
class DBCatalogTest : public SchemaDatabaseTest<kSchema> {
protected:
    // The positions of `items` in `list` rise in the given order (each one present).
    static ::testing::AssertionResult InOrder(const TStringList& list,
                                              std::initializer_list<const char*> items) {
        // Starting at -1 lets the first item stand at position 0. Other entries may lie between
        // the items: positions 4 and 9 pass, 9 and 4 fail, and an item named twice fails because
        // its position does not rise.
        int last = -1;
        for (const char* item : items) {
            const int at = At(list, QString::fromUtf8(item));
            if (at < 0)
                return ::testing::AssertionFailure()
                       << item << " missing from " << list.CommaText().toStdString();
            if (at <= last)
                return ::testing::AssertionFailure()
                       << item << " out of order in " << list.CommaText().toStdString();
            last = at;
        }
        return ::testing::AssertionSuccess();
    }
    static bool AnyStartsWith(const TStringList& list, const char* prefix) {
        for (int i = 0; i < list.Count(); ++i)
            if (list[i].startsWith(QLatin1String(prefix)))
                return true;
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// Catalog lists

TEST_F(DBCatalogTest, TriggerListLeavesOutCheckAndToolTriggers) {
    TStringList list, tables;
    list.Add(QStringLiteral("old"));
    tables.Add(QStringLiteral("old"));
    GetTriggerList(&db, &list, &tables);

    // The order is that of the bare names, where "C" comes before "c". Sorting the finished texts
    // would put the quoted name first, since the quote character comes before the letters.
    EXPECT_TRUE(InOrder(list, {"CAT_FACTURAS_BI", "\"cat_clientes_bi\""}));
    EXPECT_EQ(At(list, QStringLiteral("old")), -1);
    EXPECT_EQ(At(list, QStringLiteral("IBE$CAT_LOG")), -1);
    EXPECT_FALSE(AnyStartsWith(list, "CHECK_"));
    EXPECT_FALSE(AnyStartsWith(list, "RDB$"));

    // `tables` holds one "trigger=table" pair for each trigger in `list`, hence the equal counts.
    // It must come back sorted, because a string list applies its duplicates setting only while
    // sorted. The "old" entry put in above would break the equal counts if it were not cleared.
    EXPECT_TRUE(tables.Sorted());
    EXPECT_EQ(tables.Duplicates(), dupIgnore);
    EXPECT_EQ(tables.Count(), list.Count());
    EXPECT_GE(At(tables, QStringLiteral("CAT_FACTURAS_BI=CAT_FACTURAS")), 0);
    EXPECT_GE(At(tables, QStringLiteral("\"cat_clientes_bi\"=\"cat_clientes\"")), 0);
    // A repeated item stays once.
    tables.Add(QStringLiteral("CAT_FACTURAS_BI=CAT_FACTURAS"));
    EXPECT_EQ(tables.Count(), list.Count());
}

TEST_F(DBCatalogTest, TriggerListWithoutTriggerTables) {
    TStringList list;
    GetTriggerList(&db, &list, nullptr);
    EXPECT_GE(At(list, QStringLiteral("CAT_FACTURAS_BI")), 0);
}

struct TableCase {
    bool system;
    bool views;
    std::vector<const char*> present; // in this order
    std::vector<const char*> absent;
};

// DBCatalogTest is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base class.
class TableListTest : public DBCatalogTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableListTest, ListsTheKindAsked) {
    const TableCase& c = GetParam();
    TStringList list;
    GetTableList(&db, &list, c.system, c.views);
    int last = -1;
    for (const char* name : c.present) {
        const int at = At(list, QString::fromUtf8(name));
        // Checks presence and order at once: a missing name gives -1, which is never greater than
        // `last`, as that starts at -1.
        EXPECT_GT(at, last) << name;
        last = at;
    }
    for (const char* name : c.absent)
        EXPECT_EQ(At(list, QString::fromUtf8(name)), -1) << name;
}

// The two flags choose one of four kinds, not a growing set: asking for views leaves out the
// tables, and asking for system objects leaves out the user's. The bare cat_clientes in the first
// case makes sure that the name is listed in its quoted form only.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TableListTest,
    ::testing::Values(
        // Unquoted upper-case names sort before the quoted lower-case one.
        TableCase{false,
                  false,
                  {"CAT_CLIENTES", "CAT_FACTURAS", "\"cat_clientes\""},
                  {"V_CAT_FACTURAS", "RDB$RELATIONS", "cat_clientes"}},
        TableCase{false, true, {"V_CAT_FACTURAS"}, {"CAT_CLIENTES", "RDB$RELATIONS"}},
        TableCase{
            true, false, {"MON$ATTACHMENTS", "RDB$RELATIONS"}, {"CAT_CLIENTES", "V_CAT_FACTURAS"}},
        TableCase{true, true, {}, {"CAT_CLIENTES", "V_CAT_FACTURAS", "RDB$RELATIONS"}}));

TEST_F(DBCatalogTest, ProcedureListHasTheUsersProcedures) {
    TStringList list;
    GetProcedureList(&db, &list);
    EXPECT_GE(At(list, QStringLiteral("CAT_FACTURAS_DE")), 0);
    EXPECT_FALSE(AnyStartsWith(list, "RDB$"));
}

TEST_F(DBCatalogTest, IndexListHasOnlyIndicesWithoutConstraint) {
    TStringList list;
    GetIndexList(&db, &list);
    EXPECT_GE(At(list, QStringLiteral("IX_CAT_FACTURAS_TOTAL")), 0);
    // Primary and foreign keys are backed by indices of the same name, which belong to the
    // constraint list instead.
    EXPECT_EQ(At(list, QStringLiteral("PK_CAT_FACTURAS")), -1);
    EXPECT_EQ(At(list, QStringLiteral("FK_CAT_FACTURAS_CLIENTE")), -1);
    EXPECT_EQ(At(list, QStringLiteral("\"pk_cat_lower\"")), -1);
    EXPECT_FALSE(AnyStartsWith(list, "RDB$"));
}

TEST_F(DBCatalogTest, ConstraintListHasPrimaryAndForeignKeysByTable) {
    TStringList list;
    GetConstraintList(&db, &list);
    // Items have the form "table:constraint" and are ordered by table and then by constraint, so
    // FK_ comes before PK_ within CAT_FACTURAS.
    EXPECT_TRUE(
        InOrder(list, {"CAT_FACTURAS:FK_CAT_FACTURAS_CLIENTE", "CAT_FACTURAS:PK_CAT_FACTURAS",
                       "\"cat_clientes\":\"pk_cat_lower\""}));
    // The unnamed primary key of CAT_CLIENTES carries the server's name.
    EXPECT_TRUE(AnyStartsWith(list, "CAT_CLIENTES:INTEG_"));
    EXPECT_LT(list.IndexOfName(QStringLiteral("CAT_CLIENTES")), 0); // ":" items, not "="
    EXPECT_EQ(At(list, QStringLiteral("CAT_FACTURAS:CK_CAT_TOTAL")), -1);
}

TEST_F(DBCatalogTest, DomainListLeavesOutTheServersColumnDomains) {
    TStringList list;
    GetDomainList(&db, &list);
    EXPECT_GE(At(list, QStringLiteral("D_CAT_IMPORTE")), 0);
    // A column declared with a plain type, such as NOMBRE varchar(40), gets a domain of its own
    // from the server, named RDB$ and a number. Only domains made with "create domain" belong in
    // the list.
    EXPECT_FALSE(AnyStartsWith(list, "RDB$"));
    EXPECT_FALSE(AnyStartsWith(list, "MON$"));
}

using ListCall = std::function<void(TIBDatabase*, TStringList*)>;

TEST_F(DBCatalogTest, ListsRaiseWrongParameterWithoutDatabaseOrList) {
    // The lambdas fill in the extra arguments so that all six functions fit one signature. Each is
    // called once without a database and once without a list, twelve calls in all, and ADD_FAILURE
    // lets the loop go on after one that does not raise. A new list function should be added here.
    const std::vector<ListCall> calls = {
        [](TIBDatabase* d, TStringList* l) { GetTriggerList(d, l, nullptr); },
        [](TIBDatabase* d, TStringList* l) { GetTableList(d, l, false, false); },
        GetProcedureList,
        GetIndexList,
        GetConstraintList,
        GetDomainList,
    };
    TStringList list;
    for (const ListCall& call : calls) {
        for (auto [database, target] : {std::pair<TIBDatabase*, TStringList*>{nullptr, &list},
                                        std::pair<TIBDatabase*, TStringList*>{&db, nullptr}}) {
            try {
                call(database, target);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("WRONG_PARAMETER"));
            }
        }
    }
    EXPECT_FALSE(db.Connected()); // raised before any database work
}

TEST_F(DBCatalogTest, ListConnectsAndEndsOnlyTheTransactionItStarted) {
    TStringList list;
    GetDomainList(&db, &list);
    EXPECT_TRUE(db.Connected());
    // The first call found `tr` idle, so it had to end what it started while leaving the database
    // open. The second call finds `tr` active and must leave it so, or it would end the caller's
    // work.
    EXPECT_FALSE(tr.Active());

    tr.StartTransaction();
    GetDomainList(&db, &list);
    EXPECT_TRUE(tr.Active());
}

TEST_F(DBCatalogTest, ListWorksOnADatabaseWithoutDefaultTransaction) {
    // The link is undone on both sides, so the function has to provide a transaction itself. The
    // last check shows that it does not leave that one behind as the default.
    db.SetDefaultTransaction(nullptr);
    tr.SetDefaultDatabase(nullptr);
    TStringList list;
    GetProcedureList(&db, &list);
    EXPECT_GE(At(list, QStringLiteral("CAT_FACTURAS_DE")), 0);
    EXPECT_EQ(db.DefaultTransaction(), nullptr);
}

TEST_F(DBCatalogTest, ListPassesDatabaseErrorsOn) {
    TIBDatabase broken;
    SetUpTestConnection(broken, File().dir() + QStringLiteral("/missing.fdb"), nullptr);
    TStringList list;
    // The error reaches the caller here, unlike in GetConnectedUsers and GetDBSize, which turn the
    // same missing file into a return value.
    EXPECT_THROW(GetDomainList(&broken, &list), EIBInterBaseError);
    EXPECT_FALSE(broken.Connected());
}

// ---------------------------------------------------------------------------------------------
// Connected users and size

TEST_F(DBCatalogTest, ConnectedUsersComeFromTheMonitoringTable) {
    TraceCapture capture;
    TStringList list;
    list.Add(QStringLiteral("old"));
    const int count = GetConnectedUsers(&db, &list);
    EXPECT_EQ(count, list.Count());
    // The embedded attachment has no remote address.
    EXPECT_GE(At(list, QStringLiteral("SYSDBA=")), 0) << list.CommaText().toStdString();
    EXPECT_EQ(At(list, QStringLiteral("old")), -1);
    const QStringList lines = capture.Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Read connected users...")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("  using table MON$ATTACHMENTS to get connected users.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  users connected: ") + list.CommaText()));
    EXPECT_FALSE(tr.Active()); // its own transaction, not the default one
}

TEST_F(DBCatalogTest, ConnectedUsersWithoutListRaises) {
    try {
        GetConnectedUsers(&db, nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("GetConnectedUsers: userList not assigned"));
    }
}

TEST_F(DBCatalogTest, InformationItemsNameTheUserAndTheSize) {
    db.Open();
    EXPECT_TRUE(qel::detail::InfoUserNames(&db).contains(QStringLiteral("SYSDBA")));
    int pageSize = 0;
    qint64 pages = 0;
    // Reads page size and page count by a second route, to be compared with GetDBSize. Only the
    // page size has to agree; the page count is just checked to be positive.
    qel::detail::InfoDBSize(&db, pageSize, pages);
    int monPageSize = 0;
    qint64 monPages = 0;
    ASSERT_TRUE(GetDBSize(&db, monPageSize, monPages));
    EXPECT_EQ(pageSize, monPageSize);
    EXPECT_GT(pages, 0);
}

TEST_F(DBCatalogTest, DatabaseSizeIsReadAndTraced) {
    TraceCapture capture;
    int pageSize = -1;
    qint64 pages = -1;
    ASSERT_TRUE(GetDBSize(&db, pageSize, pages));
    EXPECT_GE(pageSize, 1024);
    EXPECT_GT(pages, 0);
    const QStringList lines = capture.Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Read database size...")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("PageSize: %1 / Pages: %2").arg(pageSize).arg(pages)));
}

TEST_F(DBCatalogTest, ReadersTraceFailuresInsteadOfRaising) {
    TIBDatabase broken;
    SetUpTestConnection(broken, File().dir() + QStringLiteral("/missing.fdb"), nullptr);
    TraceCapture capture;
    TStringList list;
    // A caller must test for -1 or false, as no exception comes. The size outputs are set to 0
    // instead of keeping their old values, and each failure leaves exactly one trace line.
    EXPECT_EQ(GetConnectedUsers(&broken, &list), -1);
    int pageSize = -1;
    qint64 pages = -1;
    EXPECT_FALSE(GetDBSize(&broken, pageSize, pages));
    EXPECT_EQ(pageSize, 0);
    EXPECT_EQ(pages, 0);
    const QStringList lines = capture.Lines();
    EXPECT_EQ(lines.filter(QStringLiteral("Could not read connected users: ")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Could not read database size: ")).size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Forced writes

// The change goes through an attachment of its own. With the embedded engine that attachment
// now and then failed with "Database already opened with engine instance, incompatible with
// current" while this process held another attachment to the file, so the test sets the mode
// with its own attachment closed and reads it back through a new one.
TEST_F(DBCatalogTest, ForcedWritesToggleAndReadBack) {
    // Three rounds make sure that the mode really changes in both directions whatever it was at
    // first: if it starts off, the first round changes nothing, but the next two switch it on and
    // off again.
    for (bool on : {false, true, false}) {
        db.Close();
        TraceCapture capture;
        SetForcedWrites(File().connectionString(), QStringLiteral("SYSDBA"), QString(), on);
        db.Open();
        // A new transaction sees the monitoring snapshot after the change.
        EXPECT_EQ(GetForcedWrites(&tr), on);
        EXPECT_FALSE(tr.Active());
        const QStringList lines = capture.Lines();
        EXPECT_TRUE(lines.contains((on ? QStringLiteral("Encender") : QStringLiteral("Apagar")) +
                                   QStringLiteral(" FORCED_WRITES para la base de datos ") +
                                   File().connectionString() + QStringLiteral("...")));
        EXPECT_TRUE(lines.contains(QStringLiteral("...set FORCED_WRITES OK")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Leer FORCED_WRITES para la base de datos...")));
    }
}

TEST_F(DBCatalogTest, ForcedWritesKeepsTheCallersTransaction) {
    db.Open();
    tr.StartTransaction();
    GetForcedWrites(&tr);
    EXPECT_TRUE(tr.Active());
}

TEST_F(DBCatalogTest, ForcedWritesReadFailures) {
    // Has no database assigned, which must give the same message as no transaction at all. `tr`
    // has one, but this test never opens it, so it reaches the later check for a closed database.
    TIBTransaction lonely;
    struct Case {
        TIBTransaction* transaction;
        const char* message;
    };
    for (const Case& c :
         {Case{nullptr, "Transacción no asigndada o no tiene base de datos asignada."},
          Case{&lonely, "Transacción no asigndada o no tiene base de datos asignada."},
          Case{&tr, "Base de datos cerrada."}}) {
        try {
            GetForcedWrites(c.transaction);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(ForcedWritesSet, OnlySysdbaMayChangeIt) {
    for (const char* user : {"sysdba", "", "JUAN"}) {
        try {
            // The path does not exist, so getting this message and not an attach error proves that
            // the user is checked first. The name is compared with case: "sysdba" is refused as
            // well.
            SetForcedWrites(QStringLiteral("/nowhere/x.fdb"), QString::fromUtf8(user), QString(),
                            true);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Solo el usuario SYSDBA puede cambiar esta opción."));
        }
    }
}

TEST(ForcedWritesSet, AttachFailureNamesTheStep) {
    QTemporaryDir dir;
    try {
        // The new temporary folder is empty, so the attach must fail. The message names the step
        // first and the server's text follows, while the error code is kept for callers that need
        // to tell causes apart.
        SetForcedWrites(dir.filePath(QStringLiteral("missing.fdb")), QStringLiteral("SYSDBA"),
                        QString(), true);
        FAIL() << "no exception";
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("StartDatabase attach : \r\n -")))
            << e.Message().toStdString();
        EXPECT_NE(e.IBErrorCode(), 0);
    }
}

// Each item is a tag byte, a length byte and the value. The first block has 1 byte for the
// version, 2 + 6 for SYSDBA and 2 + 1 for the mode, 12 in all; the password "mk" adds 2 + 2 and
// makes it 16.
TEST(ForcedWritesSet, ParameterBlockCarriesUserPasswordAndMode) {
    using qel::detail::ForcedWritesDPB;
    // Version 1; user name (28); password (29) only when given; forced write (24) last.
    EXPECT_EQ(ForcedWritesDPB(QStringLiteral("SYSDBA"), QString(), true),
              QByteArray("\x01\x1c\x06SYSDBA\x18\x01\x01", 12));
    // The explicit size is needed because the block ends in a zero byte, where a plain C string
    // would stop. A \x escape takes in every hex digit that follows, so a name or password
    // starting with 0-9 or A-F would have to be split off into its own literal.
    EXPECT_EQ(ForcedWritesDPB(QStringLiteral("SYSDBA"), QStringLiteral("mk"), false),
              QByteArray("\x01\x1c\x06SYSDBA\x1d\x02mk\x18\x01\x00", 16));
    // Without a user the password is left out too, although one is given, so only the version and
    // the mode remain.
    EXPECT_EQ(ForcedWritesDPB(QString(), QStringLiteral("mk"), true),
              QByteArray("\x01\x18\x01\x01", 4));
}

} // namespace
