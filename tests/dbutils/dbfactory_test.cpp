/*
 * Checks how connection texts are split and rebuilt, how server and client versions are read, and
 * how the factory makes, reuses and frees a database, a transaction and a query. The text and
 * version checks are tables of inputs with expected results and need no database. ServerInfoTest
 * and FactoryTest work on a TestDatabase opened by the embedded engine. In FactoryTest the
 * fixture's pointers are the shared state: a null pointer asks the factory for a new object, a
 * filled one is used as given, and TearDown frees what a test leaves behind.
 */
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "support/testconnection.h"
#include "support/testdb.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Connection texts

struct SplitCase {
    // The input; the members after it hold the pieces expected back, and the last one the expected
    // return value.
    const char* text;
    const char* server;
    const char* service;
    const char* folder;
    const char* fileName;
    const char* path;
    // True when the text names no server. The pieces then still get "localhost" and "gds_db", so
    // this result is what tells a bare path from an explicit remote name.
    bool local;
};

class SplitDBFullNameTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitDBFullNameTest, GivesThePiecesOfTheText) {
    const SplitCase& c = GetParam();
    // The four pieces start as "x", a value no row expects, so a piece that the function forgets
    // to assign fails the comparison instead of passing by chance.
    QString server = "x", service = "x", folder = "x", fileName = "x", path;
    EXPECT_EQ(SplitDBFullName(QString::fromUtf8(c.text), server, service, folder, fileName, path),
              c.local);
    EXPECT_EQ(server, QString::fromUtf8(c.server));
    EXPECT_EQ(service, QString::fromUtf8(c.service));
    EXPECT_EQ(folder, QString::fromUtf8(c.folder));
    EXPECT_EQ(fileName, QString::fromUtf8(c.fileName));
    EXPECT_EQ(path, QString::fromUtf8(c.path));
}

// "srv/3050:/data/x.fdb" shows the full form: "srv" before the slash, "3050" up to the colon, and
// the rest as the path, which is split again into "/data" and "x.fdb". Without a service the
// answer is "gds_db", and without a folder it is ".". In "C:\data\x.fdb" the colon is the 2nd
// character, so it belongs to a drive and the text stays local.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitDBFullNameTest,
    ::testing::Values(
        SplitCase{"/data/x.fdb", "localhost", "gds_db", "/data", "x.fdb", "/data/x.fdb", true},
        SplitCase{"x.fdb", "localhost", "gds_db", ".", "x.fdb", "x.fdb", true},
        SplitCase{R"(C:\data\x.fdb)", "localhost", "gds_db", R"(C:\data)", "x.fdb",
                  R"(C:\data\x.fdb)", true},
        SplitCase{"srv:/data/x.fdb", "srv", "gds_db", "/data", "x.fdb", "/data/x.fdb", false},
        SplitCase{"srv/3050:/data/x.fdb", "srv", "3050", "/data", "x.fdb", "/data/x.fdb", false},
        SplitCase{"srv/3051:/data/x.fdb", "srv", "3051", "/data", "x.fdb", "/data/x.fdb", false},
        SplitCase{"srv/gds_db:/data/x.fdb", "srv", "gds_db", "/data", "x.fdb", "/data/x.fdb",
                  false},
        SplitCase{R"(srv:C:\data\x.fdb)", "srv", "gds_db", R"(C:\data)", "x.fdb",
                  R"(C:\data\x.fdb)", false},
        // The first ":" as 3rd character already means a server.
        SplitCase{"ab:x.fdb", "ab", "gds_db", ".", "x.fdb", "x.fdb", false},
        // Both separators: the last "/" wins even with a "\" after it.
        SplitCase{R"(srv:/data/sub\x.fdb)", "srv", "gds_db", "/data", R"(sub\x.fdb)",
                  R"(/data/sub\x.fdb)", false}));

// The full name of a known database, the name of another one, and the full name that the second
// must get when it is read relative to the first.
struct BuildCase {
    const char* fullName;
    const char* other;
    const char* expected;
};

class BuildDBFullNameTest : public ::testing::TestWithParam<BuildCase> {};

// A bare file name takes over server, service and folder of the first database; a name with a path
// of its own takes over just server and service.
TEST_P(BuildDBFullNameTest, NamesTheSiblingOnTheSameServer) {
    const BuildCase& c = GetParam();
    EXPECT_EQ(BuildDBFullName(QString::fromUtf8(c.fullName), QString::fromUtf8(c.other)),
              QString::fromUtf8(c.expected));
}

// The service "gds_db" is dropped from the result while "3050" and "3051" are kept. A local first
// name gains "localhost:", so "/data/a.fdb" with "b.fdb" gives "localhost:/data/b.fdb". A second
// name that already has a server comes back unchanged, and an empty one gives an empty result
// rather than the folder.
INSTANTIATE_TEST_SUITE_P(
    Texts, BuildDBFullNameTest,
    ::testing::Values(BuildCase{R"(srv:C:\data\a.fdb)", "b.fdb", R"(srv:C:\data\b.fdb)"},
                      BuildCase{"srv/3050:/data/a.fdb", "b.fdb", "srv/3050:/data/b.fdb"},
                      BuildCase{"srv/gds_db:/data/a.fdb", "b.fdb", "srv:/data/b.fdb"},
                      BuildCase{"/data/a.fdb", "b.fdb", "localhost:/data/b.fdb"},
                      BuildCase{R"(C:\data\a.fdb)", "b.fdb", R"(localhost:C:\data\b.fdb)"},
                      BuildCase{"srv:/data/a.fdb", R"(D:\b.fdb)", R"(srv:D:\b.fdb)"},
                      BuildCase{"srv/3051:/data/a.fdb", "/other/b.fdb", "srv/3051:/other/b.fdb"},
                      BuildCase{"srv:/data/a.fdb", R"(other:D:\b.fdb)", R"(other:D:\b.fdb)"},
                      BuildCase{"srv:/data/a.fdb", "", ""}));

// This works the other way round from BuildDBFullName, which leaves "gds_db" out: here "srv:"
// becomes "srv/gds_db:". A service that is already written, such as "3051", is left as it is.
TEST(DBAttachName, WritesTheServiceOutForRemoteNames) {
    EXPECT_EQ(DBAttachName(R"(srv:C:\x.fdb)"), R"(srv/gds_db:C:\x.fdb)");
    EXPECT_EQ(DBAttachName("srv/3051:/data/x.fdb"), "srv/3051:/data/x.fdb");
}

TEST(DBAttachName, KeepsALocalPathBareForTheEmbeddedEngine) {
    // The expectation below holds just for an embedded client, so the test stops here if the
    // loaded library is of another kind.
    ASSERT_TRUE(IBClientIsEmbedded());
    EXPECT_EQ(DBAttachName("/data/x.fdb"), "/data/x.fdb");
}

// ---------------------------------------------------------------------------------------------
// Server and client information

struct VersionCase {
    // The first two members are the texts handed to the parser; the others are what it must put
    // into the record.
    const char* implementation;
    const char* version;
    TDBTYPE kind;
    // The version text up to its first space: "WI-V2.5.9.27139 Firebird 2.5" must leave
    // "WI-V2.5.9.27139".
    const char* versionText;
    const char* osName;
    int major;
    int minor;
};

class ParseIBServerVersionTest : public ::testing::TestWithParam<VersionCase> {};

// The kind comes from the implementation text, while system and numbers come from the version
// text.
TEST_P(ParseIBServerVersionTest, ReadsKindSystemAndNumbers) {
    const VersionCase& c = GetParam();
    TIBServerInfo info;
    ParseIBServerVersion(QString::fromUtf8(c.implementation), QString::fromUtf8(c.version), info);
    EXPECT_EQ(info.Kind, c.kind);
    EXPECT_EQ(info.Version, QString::fromUtf8(c.versionText));
    EXPECT_EQ(info.OSName, QString::fromUtf8(c.osName));
    EXPECT_EQ(info.Major, c.major);
    EXPECT_EQ(info.Minor, c.minor);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ParseIBServerVersionTest,
    ::testing::Values(VersionCase{"Firebird/Windows/Intel/i386", "WI-V2.5.9.27139 Firebird 2.5",
                                  DBTYPE_FB, "WI-V2.5.9.27139", "Windows", 2, 5},
                      VersionCase{"Firebird/Linux/AMD/Intel/x64", "LI-V3.0.7.33374 Firebird 3.0",
                                  DBTYPE_FB, "LI-V3.0.7.33374", "Linux", 3, 0},
                      VersionCase{"Firebird/Linux", "LI-V3.0", DBTYPE_FB, "LI-V3.0", "Linux", 3, 0},
                      VersionCase{"InterBase/Windows", "WI-V7.5.1.80", DBTYPE_IB, "WI-V7.5.1.80",
                                  "Windows", 7, 5},
                      VersionCase{"Something", "XX-T1", DBTYPE_UNKNOWN, "XX-T1", "XX", 0, 0},
                      VersionCase{"Firebird", "V3", DBTYPE_FB, "V3", "", 0, 0},
                      // A number that cannot be read keeps what was read before it.
                      VersionCase{"Firebird", "LI-V3.x.1", DBTYPE_FB, "LI-V3.x.1", "Linux", 3, 0}));

struct CharSetCase {
    TDBTYPE kind;
    int major;
    int minor;
    bool win1252;
};

class ServerTakesWin1252Test : public ::testing::TestWithParam<CharSetCase> {};

// The rule needs both kind and number. InterBase 7.5 is refused although its number is above 2.5.
TEST_P(ServerTakesWin1252Test, OnlyFirebirdFrom25) {
    const CharSetCase& c = GetParam();
    TIBServerInfo info;
    info.Kind = c.kind;
    info.Major = c.major;
    info.Minor = c.minor;
    EXPECT_EQ(ServerTakesWin1252(info), c.win1252);
}

// 2.4 and 2.5 sit on either side of the limit. 3.0 and 4.0 have a minor number below 5, so they
// would fail if the minor number were compared without looking at the major one first.
INSTANTIATE_TEST_SUITE_P(
    Servers, ServerTakesWin1252Test,
    ::testing::Values(CharSetCase{DBTYPE_FB, 2, 1, false}, CharSetCase{DBTYPE_FB, 2, 4, false},
                      CharSetCase{DBTYPE_FB, 2, 5, true}, CharSetCase{DBTYPE_FB, 3, 0, true},
                      CharSetCase{DBTYPE_FB, 4, 0, true}, CharSetCase{DBTYPE_IB, 7, 5, false},
                      CharSetCase{DBTYPE_UNKNOWN, 0, 0, false}));

TEST(IBClientInfo, RecordsTheLoadedLibrary) {
    // The read fills the record that the next line fetches by reference, so it has to come first.
    ReadIBClientInfo();
    const TIBClientLibInfo& info = IBClientLibInfo();
    const QFileInfo file(info.LibName);
    EXPECT_TRUE(file.fileName().startsWith("libfbclient")) << info.LibName.toStdString();
    // The recorded size is a 32-bit number, hence the cast of the file's 64-bit size before they
    // are compared.
    EXPECT_EQ(info.LibSize, qint32(file.size()));
    EXPECT_FALSE(info.LibVersion.isEmpty());
    // The client library here is smaller than the old size rule's 2000000 bytes, yet it opens a
    // local path in-process.
    EXPECT_TRUE(info.Embedded);
}

class ServerInfoTest : public ::testing::Test {
protected:
    TestDatabase file; // starts the embedded engine with this process's lock folder
};

// The path carries no server, so the embedded engine in this process answers. It does not check
// passwords, which is why the empty one is enough.
TEST_F(ServerInfoTest, ReadsTheEmbeddedServerThroughTheServicesManager) {
    TIBServerInfo info;
    ASSERT_TRUE(ReadIBServerInfo(file.path(), "SYSDBA", "", info));
    EXPECT_EQ(info.Kind, DBTYPE_FB);
    EXPECT_EQ(info.OSName, "Linux");
    EXPECT_EQ(info.Major, 3);
    EXPECT_TRUE(info.Version.startsWith("LI-V3.")) << info.Version.toStdString();
    EXPECT_FALSE(info.BaseLocation.isEmpty());
}

// The lower-case "sysdba" must count as another user: the comparison is case-sensitive. For such
// users the call still succeeds and gives the version; just the base folder stays empty.
TEST_F(ServerInfoTest, ReadsTheBaseFolderOnlyForSysdbaExactly) {
    for (const char* user : {"sysdba", "JUAN"}) {
        TIBServerInfo info;
        EXPECT_TRUE(ReadIBServerInfo(file.path(), user, "", info)) << user;
        EXPECT_EQ(info.Major, 3) << user;
        EXPECT_TRUE(info.BaseLocation.isEmpty()) << user;
    }
}

TEST(ReadIBServerInfo, GivesFalseWhenNoServerAnswers) {
    TIBServerInfo info;
    // A leftover from an earlier read. The failing call must reset the record, so the 9 has to be
    // 0 afterwards.
    info.Major = 9;
    // Port 1 on the local machine, where no database server is expected to listen.
    EXPECT_FALSE(ReadIBServerInfo("127.0.0.1/1:/data/x.fdb", "SYSDBA", "", info));
    EXPECT_EQ(info.Kind, DBTYPE_UNKNOWN);
    EXPECT_EQ(info.Major, 0);
    EXPECT_TRUE(info.Version.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Factory

class FactoryTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too. The query goes before the transaction and the transaction
    // before the database, so nothing is freed while a later object still works on it. Pointers
    // that are still null, or were reset by an earlier FreeDBComponent, are left alone.
    void TearDown() override {
        FreeDBComponent(query);
        FreeDBComponent(transaction);
        FreeDBComponent(database);
        FreeDBComponent(otherQuery);
        FreeDBComponent(otherTransaction);
        FreeDBComponent(otherDatabase);
    }

    // Calls the factory with the fixture's own three pointers, so a second call in the same test
    // meets the objects of the first. The result tells whether the transaction was already active
    // on entry: false means that the caller has to end it. With an empty `info` nothing is
    // recorded about the connection.
    bool Create(bool start, bool readWrite, bool concurrency, const QString& info = {}) {
        return CreateDBComponents(file.connectionString(), TestDatabase::user(), {}, {}, database,
                                  transaction, query, start, readWrite, concurrency, info);
    }

    // The first column of a one-row query run on the components of the test.
    QString Scalar(const QString& sql) {
        TIBSQL statement;
        statement.SetDatabase(database);
        statement.SetTransaction(transaction);
        statement.SetSQLText(sql);
        // A transaction started here stays active after the return. A test that checks Active()
        // must do so before it calls this method.
        if (!transaction->Active())
            transaction->StartTransaction();
        statement.ExecQuery();
        // The marker keeps a query without rows apart from a row that holds an empty text. The
        // value is copied out before the statement goes out of scope.
        return statement.Eof() ? QStringLiteral("<no row>") : statement.Fields(0).AsString();
    }

    // Two markers can come back: "<null>" when this attachment has a row without an application
    // code, and "<no row>" from Scalar when it has no row at all.
    QString ApplicationCode() {
        return Scalar("select coalesce(COD_APLICACION, '<null>') from Z_CONEXION where "
                      "ID_CONEXION = CURRENT_CONNECTION");
    }

    // The components attached to this file are freed in TearDown, which runs before the members
    // are destroyed, so the database is closed before its file goes.
    TestDatabase file;
    // Null on entry is what makes the factory create an object, so these start empty.
    TIBDatabase* database = nullptr;
    TIBTransaction* transaction = nullptr;
    TIBSQL* query = nullptr;
    // A second set for tests that mix given objects with new ones. It is a part of the fixture so
    // that TearDown frees it as well.
    TIBDatabase* otherDatabase = nullptr;
    TIBTransaction* otherTransaction = nullptr;
    TIBSQL* otherQuery = nullptr;
};

TEST_F(FactoryTest, MakesAConnectedDatabaseWithItsParameterLines) {
    // The answer is false although the transaction is active afterwards: it was not active on
    // entry.
    EXPECT_FALSE(Create(true, false, true));
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->DatabaseName(), file.path());
    EXPECT_FALSE(database->LoginPrompt());
    // The embedded engine is a Firebird 3 server: it gets the character set line.
    EXPECT_EQ(database->Params().ToQStringList(),
              QStringList({"user_name=SYSDBA", "password=", "lc_ctype=WIN1252"}));
    EXPECT_EQ(database->CodePage(), 1252u);
    // The factory also links the other way, from the database to its transaction.
    // ExisteProcedimiento relies on this default further down.
    EXPECT_EQ(database->DefaultTransaction(), transaction);
}

// The role line goes between the password and the character set, and its text is passed on as
// given, with the "!". The order counts here because the whole list is compared.
TEST_F(FactoryTest, AddsTheRoleLineOnlyWithARole) {
    CreateDBComponents(file.connectionString(), "SYSDBA", "RDB$ADMIN!", {}, database, transaction,
                       query, false, true, false);
    EXPECT_EQ(database->Params().ToQStringList(),
              QStringList({"user_name=SYSDBA", "password=", "sql_role_name=RDB$ADMIN!",
                           "lc_ctype=WIN1252"}));
}

// Two independent choices are covered. Read-only with concurrency gives "read", "nowait",
// "concurrency"; read-write without it gives "nowait", "rec_version", "read_committed", with no
// line for writing.
TEST_F(FactoryTest, MakesTransactionsOfTheAskedKind) {
    Create(true, false, true);
    EXPECT_EQ(transaction->Params().ToQStringList(),
              QStringList({"read", "nowait", "concurrency"}));
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ(transaction->DefaultDatabase(), database);

    // The connection texts can be empty because the database is given and already connected. The
    // null transaction and query are made on it, and `start` false leaves the new transaction
    // inactive.
    EXPECT_FALSE(CreateDBComponents({}, {}, {}, {}, database, otherTransaction, otherQuery, false,
                                    true, false));
    EXPECT_EQ(otherTransaction->Params().ToQStringList(),
              QStringList({"nowait", "rec_version", "read_committed"}));
    EXPECT_FALSE(otherTransaction->Active());
    EXPECT_EQ(otherQuery->Database(), database);
    EXPECT_EQ(otherQuery->Transaction(), otherTransaction);
}

TEST_F(FactoryTest, TheQueryWorksOnTheHandedOutComponents) {
    Create(true, true, false);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->Database(), database);
    EXPECT_EQ(query->Transaction(), transaction);
    query->SetSQLText("select CURRENT_USER from RDB$DATABASE");
    query->ExecQuery();
    EXPECT_EQ(query->Fields(0).AsString(), "SYSDBA");
}

// The attachment is new, so the last argument is recorded: the code lands in Z_CONEXION, and a row
// for the same connection appears in TPV_DATOS_CONEXION.
TEST_F(FactoryTest, RecordsAFreshAttachmentThroughZSetConexion) {
    Create(true, true, false, "QELVO");
    EXPECT_EQ(ApplicationCode(), "QELVO");
    EXPECT_EQ(Scalar("select count(*) from TPV_DATOS_CONEXION where ID_CONEXION = "
                     "CURRENT_CONNECTION"),
              "1");
}

// The program registers a connection with nine values and re-registers it with six; the second
// call must not erase what the first one stored.
TEST_F(FactoryTest, ZSetConexionKeepsWhatALaterShorterCallLeavesNull) {
    Create(true, true, false);
    Variant outputs;
    // The third value is the message port, 7001 here and 7002 in the second call; the eighth is
    // the program version, which the second call leaves out.
    ExecProc(transaction, "Z_SET_CONEXION",
             VarArrayOf({Variant("PENDREL"), Variant::Null(), Variant(7001), Variant("EQUIPO1"),
                         Variant("juan"), Variant::Null(), Variant(""), Variant("1.2.3"),
                         Variant::Null()}),
             true, outputs);
    // The first output is the number of the connection that was registered.
    EXPECT_EQ(VarArrayGet(outputs, {0}).AsString(), Scalar("select CURRENT_CONNECTION from "
                                                           "RDB$DATABASE"));
    ExecProc(transaction, "Z_SET_CONEXION",
             VarArrayOf({Variant("PENDREL"), Variant::Null(), Variant(7002), Variant("EQUIPO1"),
                         Variant("juan"), Variant::Null()}),
             true, outputs);
    // The port must be the new 7002 while "1.2.3" survives from the first call. In SQL one null
    // makes the whole concatenation null, so a single erased column would fail the comparison. IP
    // was passed as null both times and is therefore wrapped in coalesce, which gives "-".
    EXPECT_EQ(Scalar("select COD_APLICACION || '|' || PUERTO_MENSAJES || '|' || NOMBRE_MAQUINA "
                     "|| '|' || NOMBRE_USUARIO_PC || '|' || VERSION_PROGRAMA || '|' || "
                     "coalesce(IP, '-') from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION"),
              "PENDREL|7002|EQUIPO1|juan|1.2.3|-");
    EXPECT_EQ(Scalar("select PUERTO_UDP || '|' || NOMBRE_MAQUINA from TPV_DATOS_CONEXION where "
                     "ID_CONEXION = CURRENT_CONNECTION"),
              "7002|EQUIPO1");
}

// The attachment has its row even so; just the application code in it is null.
TEST_F(FactoryTest, RecordsNothingWithoutConnectionInformation) {
    Create(true, true, false);
    EXPECT_EQ(ApplicationCode(), "<null>");
}

TEST_F(FactoryTest, GivenConnectedComponentsAreReusedAndNotRecordedAgain) {
    // Leaves a connected database and an inactive transaction, the state in which the next call
    // must start the transaction but not connect.
    Create(false, true, false);
    TIBDatabase* const givenDatabase = database;
    TIBTransaction* const givenTransaction = transaction;
    TIBSQL* const givenQuery = query;

    EXPECT_FALSE(Create(true, true, false, "OTRA"));
    EXPECT_EQ(database, givenDatabase);
    EXPECT_EQ(transaction, givenTransaction);
    EXPECT_EQ(query, givenQuery);
    EXPECT_TRUE(transaction->Active());
    // "OTRA" is dropped because recording belongs to connecting, and this call found the database
    // connected.
    EXPECT_EQ(ApplicationCode(), "<null>");

    // Now active on entry: the caller must not end it.
    EXPECT_TRUE(Create(true, true, false, "OTRA"));
}

TEST_F(FactoryTest, AGivenDisconnectedDatabaseIsConnectedAndRecorded) {
    Create(false, true, false);
    // Closing keeps the object and its parameters, so the next call has a given database that it
    // must connect. That attachment is a new one and is recorded under its own connection number.
    database->Close();
    EXPECT_FALSE(Create(true, true, false, "QELVO"));
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(ApplicationCode(), "QELVO");
}

TEST_F(FactoryTest, AGivenQueryKeepsItsOwnDatabaseAndTransaction) {
    Create(false, true, false);
    CreateDBComponents(file.connectionString(), "SYSDBA", {}, {}, otherDatabase, otherTransaction,
                       otherQuery, false, true, false);
    // A copy of the pointer. TearDown still frees the query through otherQuery.
    TIBSQL* given = otherQuery;
    // The call offers the first database and transaction together with a query bound to the second
    // pair. Rebinding it would silently move the query to another transaction.
    CreateDBComponents({}, {}, {}, {}, database, transaction, given, false, true, false);
    EXPECT_EQ(given->Database(), otherDatabase);
    EXPECT_EQ(given->Transaction(), otherTransaction);
}

TEST_F(FactoryTest, AFailedAttachReleasesWhatTheCallMadeAndPassesTheErrorOn) {
    // The folder exists but the file does not, so the attach fails after the factory has already
    // created objects.
    const QString missing = file.dir() + "/missing.fdb";
    EXPECT_THROW(CreateDBComponents(missing, "SYSDBA", {}, {}, database, transaction, query, true,
                                    true, false),
                 EIBInterBaseError);
    // Null pointers show that the objects were released and not left dangling, which TearDown also
    // depends on.
    EXPECT_EQ(database, nullptr);
    EXPECT_EQ(transaction, nullptr);
    EXPECT_EQ(query, nullptr);
}

TEST_F(FactoryTest, GivenObjectsSurviveAFailure) {
    Create(false, true, false);
    // Made by hand, so it belongs to the caller: the failing call may release just the transaction
    // and query that it makes itself.
    otherDatabase = new TIBDatabase();
    SetUpTestConnection(*otherDatabase, file.dir() + "/missing.fdb", nullptr);
    EXPECT_THROW(CreateDBComponents({}, {}, {}, {}, otherDatabase, otherTransaction, otherQuery,
                                    true, true, false),
                 EIBInterBaseError);
    EXPECT_NE(otherDatabase, nullptr);
    EXPECT_FALSE(otherDatabase->Connected());
    EXPECT_EQ(otherTransaction, nullptr);
}

// The parameter block keeps lengths in one byte: an over-long name must fail with its own
// message before anything is attached, and the message must not carry the value.
TEST_F(FactoryTest, OverlongUserOrPasswordFailsBeforeAttaching) {
    // 300 characters against a limit of 255.
    const QString longText(300, QLatin1Char('p'));
    try {
        CreateDBComponents(file.connectionString(), longText, {}, {}, database, transaction, query,
                           true, true, false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The whole message is compared, so it can hold the length 300 but no part of the value.
        EXPECT_EQ(e.Message(), "DPB value of user_name is longer than 255 bytes (300)");
    }
    try {
        CreateDBComponents(file.connectionString(), "SYSDBA", {}, longText, database, transaction,
                           query, true, true, false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "DPB value of password is longer than 255 bytes (300)");
    }
    EXPECT_EQ(database, nullptr);
}

TEST_F(FactoryTest, FreeDBComponentLeavesAnEmptyVariableAlone) {
    QObject* nothing = nullptr;
    FreeDBComponent(nothing);
    EXPECT_EQ(nothing, nullptr);
}

TEST_F(FactoryTest, FreeingATransactionRollsBackItsPendingWork) {
    Create(true, true, false);
    query->SetSQLText("insert into USUARIO (CODIGO) values ('PENDIENTE')");
    query->ExecQuery();
    // The insert has run but is not committed when query and transaction are freed.
    FreeDBComponent(query);
    FreeDBComponent(transaction);
    EXPECT_EQ(transaction, nullptr);

    // The database is still connected; just the two null pointers are filled again. The count then
    // comes from a new transaction and would be 1 if the insert had been committed.
    CreateDBComponents({}, {}, {}, {}, database, transaction, query, true, true, false);
    EXPECT_EQ(Scalar("select count(*) from USUARIO where CODIGO = 'PENDIENTE'"), "0");
}

// A factory-made transaction must not commit when its database goes first.
TEST_F(FactoryTest, FreeingTheDatabaseFirstDoesNotCommit) {
    Create(true, true, false);
    query->SetSQLText("insert into USUARIO (CODIGO) values ('PENDIENTE')");
    query->ExecQuery();
    // The reverse of the order in TearDown: the transaction still holds the insert when its
    // database goes. The two calls after it must also cope with a database that no longer exists.
    FreeDBComponent(database);
    FreeDBComponent(query);
    FreeDBComponent(transaction);

    Create(true, true, false);
    EXPECT_EQ(Scalar("select count(*) from USUARIO where CODIGO = 'PENDIENTE'"), "0");
}

TEST_F(FactoryTest, FreeDBComponentClosesAnOpenStatement) {
    Create(true, true, false);
    query->SetSQLText("select CODIGO from USUARIO");
    query->ExecQuery();
    // Without an open cursor the free below would prove nothing.
    ASSERT_TRUE(query->Open());
    FreeDBComponent(query);
    EXPECT_EQ(query, nullptr);
}

TEST_F(FactoryTest, HandsOutABufferedQueryDatasetAndClosesItWhenFreed) {
    Create(true, true, false);
    TIBQuery* dataset = nullptr;
    // The same factory call fills a dataset pointer instead of a TIBSQL one, here on the database
    // and transaction that Create made.
    CreateDBComponents({}, {}, {}, {}, database, transaction, dataset, true, true, false);
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->Database(), database);
    EXPECT_EQ(dataset->Transaction(), transaction);
    dataset->SetSQLText("select CURRENT_USER as U from RDB$DATABASE");
    dataset->Open();
    EXPECT_EQ(dataset->FieldByName("U")->AsString(), "SYSDBA");
    FreeDBComponent(dataset);
    EXPECT_EQ(dataset, nullptr);
    // Freeing the dataset closes it but leaves the shared transaction running.
    EXPECT_TRUE(transaction->Active());
}

// Without quotes the name is trimmed and compared in upper case; with quotes it is taken
// literally. So z_set_conexion is found, but the same name inside quotes is not.
TEST_F(FactoryTest, ExisteProcedimientoMatchesNamesAsSqlWritesThem) {
    Create(false, true, false);
    EXPECT_TRUE(ExisteProcedimiento(database, "z_set_conexion"));
    EXPECT_TRUE(ExisteProcedimiento(database, " Z_SET_CONEXION "));
    EXPECT_TRUE(ExisteProcedimiento(database, "\"Z_SET_CONEXION\""));
    EXPECT_FALSE(ExisteProcedimiento(database, "NO_EXISTE"));
    EXPECT_FALSE(ExisteProcedimiento(database, "\"z_set_conexion\""));
}

// The look-up runs on the database's default transaction. If that was inactive it is ended again;
// if the caller had started it, it must stay active with the caller's work.
TEST_F(FactoryTest, ExisteProcedimientoEndsOnlyTheTransactionItStarted) {
    Create(false, true, false);
    EXPECT_TRUE(ExisteProcedimiento(database, "Z_SET_CONEXION"));
    EXPECT_FALSE(transaction->Active());

    transaction->StartTransaction();
    EXPECT_TRUE(ExisteProcedimiento(database, "Z_SET_CONEXION"));
    EXPECT_TRUE(transaction->Active());
}

TEST_F(FactoryTest, ExisteProcedimientoConnectsAClosedDatabase) {
    Create(false, true, false);
    database->Close();
    EXPECT_TRUE(ExisteProcedimiento(database, "Z_SET_CONEXION"));
    EXPECT_TRUE(database->Connected());
}

TEST_F(FactoryTest, ExisteProcedimientoWorksWithoutADefaultTransaction) {
    otherDatabase = new TIBDatabase();
    SetUpTestConnection(*otherDatabase, file.path(), nullptr);
    // Taken before the call, because the look-up has to add a transaction of its own when the
    // database has no default one.
    const int transactions = otherDatabase->TransactionCount();
    EXPECT_TRUE(ExisteProcedimiento(otherDatabase, "Z_SET_CONEXION"));
    // The transaction made for the look-up is gone again.
    EXPECT_EQ(otherDatabase->TransactionCount(), transactions);
}

// A null database raises an exception with a fixed message instead of answering false, which would
// read as "no such procedure".
TEST(ExisteProcedimiento, RefusesAMissingDatabase) {
    try {
        ExisteProcedimiento(nullptr, "X");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "WRONG_PARAMETER");
    }
}

} // namespace
