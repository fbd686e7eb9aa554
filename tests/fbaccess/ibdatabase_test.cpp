/*
 * Tests the database, transaction and link objects against Firebird files that each test creates
 * for itself, and the builders of the parameter blocks without a database. The helpers convert SQL
 * to the code page of the attachment, call the C API on the handles of the objects and leave
 * errors to TIBDatabase::Call. What happens behind the interface is seen from outside: a connect
 * trigger logs the attachments made, the monitoring tables show those still open, and the handlers
 * collect event names in order. Objects are declared file first, then database, then transaction,
 * so that they are destroyed in the opposite order.
 */
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/dpb.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "support/emptydb.h"
#include "support/errorof.h"
#include "support/testconnection.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

using qel::detail::FbStatus;
using qel::detail::FbTransaction;

namespace {

// Runs a statement without parameters or result. The length passed is that of the converted bytes,
// not of the QString, as ñ takes two bytes in UTF-8. The 3 is the SQL dialect, and Call raises
// when the status holds an error.
void Exec(TIBDatabase& db, TIBTransaction& tr, const QString& sql) {
    const QByteArray bytes = db.ConvertFromSys(sql);
    FbStatus status;
    isc_dsql_execute_immediate(status.Get(), db.Handle().Ptr(), tr.Handle().Ptr(),
                               short(bytes.size()), bytes.constData(), 3, nullptr);
    db.Call(status, sql);
}

// Output area of one column for a singleton SELECT.
struct OneColumn {
    // The caller fixes the column's type, since no prepare describes it, and the engine converts
    // the result to it. Adding 1 to the type marks the column as nullable: SQL_LONG is 496 and
    // becomes 497. Two bytes are added to the data for the length in front of a varying value. The
    // descriptor points into this very object, so it must not be copied, nor data resized, before
    // the value has been read.
    explicit OneColumn(short type, short length) : buffer(XSQLDA_LENGTH(1)) {
        da()->version = SQLDA_VERSION1;
        da()->sqln = da()->sqld = 1;
        XSQLVAR& var = da()->sqlvar[0];
        var.sqltype = short(type + 1);
        var.sqlscale = 0;
        var.sqllen = length;
        data.resize(std::size_t(length) + 2);
        var.sqldata = data.data();
        var.sqlind = &nullIndicator;
    }
    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(buffer.data()); }
    // Raw memory for the descriptor; it has to be declared before data because the constructor
    // body uses both.
    std::vector<char> buffer;
    std::vector<char> data;
    short nullIndicator = 0;
};

// Executes and fetches in a single call without a cursor, so the query must return one row;
// several rows are an error of the engine.
void Select(TIBDatabase& db, TIBTransaction& tr, const QString& sql, OneColumn& out) {
    const QByteArray bytes = db.ConvertFromSys(sql);
    FbStatus status;
    isc_dsql_exec_immed2(status.Get(), db.Handle().Ptr(), tr.Handle().Ptr(), short(bytes.size()),
                         bytes.constData(), 3, nullptr, out.da());
    db.Call(status, sql);
}

// COUNT(*) is a 64-bit value in the engine, which converts it to the 32-bit column asked for here.
// The bytes are copied out because a char buffer promises no alignment for an integer.
int SelectInt(TIBDatabase& db, TIBTransaction& tr, const QString& sql) {
    OneColumn out(SQL_LONG, sizeof(ISC_LONG));
    Select(db, tr, sql, out);
    ISC_LONG value;
    memcpy(&value, out.data.data(), sizeof value);
    return int(value);
}

// Reads up to 400 bytes. The first two hold the length in bytes, the text follows, and the code
// page of the attachment turns it into characters.
QString SelectText(TIBDatabase& db, TIBTransaction& tr, const QString& sql) {
    OneColumn out(SQL_VARYING, 400);
    Select(db, tr, sql, out);
    short length;
    memcpy(&length, out.data.data(), sizeof length);
    return db.ConvertToSys(QByteArray(out.data.data() + 2, length));
}

// The user attachments to the database other than the one asking.
int OtherAttachments(TIBDatabase& db, TIBTransaction& tr) {
    return SelectInt(db, tr,
                     "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                     "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
}

// Every attachment made to the database is logged in CONN_LOG by a connect trigger.
void LogAttachments(const EmptyDatabase& file) {
    file.Exec({"CREATE TABLE CONN_LOG (ATT_ID BIGINT)",
               "CREATE TRIGGER LOG_CONNECT ON CONNECT AS BEGIN "
               "INSERT INTO CONN_LOG VALUES (CURRENT_CONNECTION); END"});
}

// A statement stand-in: owns a link object and counts the notifications it gets.
struct LinkOwner : QObject {
    LinkOwner() : link(this) {
        // Errors of a link without a database name its owner, and the tests expect this name in
        // them.
        setObjectName(QStringLiteral("Qry1"));
        // The handlers hold the address of this object, which therefore has to stay where it was
        // built.
        link.OnBeforeTransactionEnd = [this] { events.push_back("before end"); };
        link.OnAfterTransactionEnd = [this] { events.push_back("after end"); };
        link.OnAfterDatabaseConnect = [this] { events.push_back("connect"); };
        link.OnBeforeDatabaseDisconnect = [this] { events.push_back("before disconnect"); };
        link.OnAfterDatabaseDisconnect = [this] { events.push_back("after disconnect"); };
        link.OnDatabaseFree = [this] { events.push_back("database free"); };
    }
    TIBBase link;
    std::vector<std::string> events;
};

// ---------------------------------------------------------------------------------------------
// Code page of the attachment

struct CodePageCase {
    // An empty line stands for no line at all.
    const char* line;
    unsigned codePage;
};

class AttachmentCodePage : public ::testing::TestWithParam<CodePageCase> {};

// Nothing is opened: the code page follows the lines as soon as they change.
TEST_P(AttachmentCodePage, FollowsTheLcCtypeLine) {
    TIBDatabase db;
    if (*GetParam().line)
        db.Params().Add(QLatin1String(GetParam().line));
    EXPECT_EQ(db.CodePage(), GetParam().codePage);
}

// Covers the default of 1252, names and values in mixed case, and the pages of the single-byte
// sets, of UTF8 and of NONE.
INSTANTIATE_TEST_SUITE_P(
    Lines, AttachmentCodePage,
    ::testing::Values(CodePageCase{"", 1252}, CodePageCase{"lc_ctype=NONE", 65535},
                      CodePageCase{"lc_ctype=none", 65535}, CodePageCase{"LC_CTYPE=NoNe", 65535},
                      CodePageCase{"lc_ctype=WIN1250", 1250},
                      CodePageCase{"lc_ctype=win1252", 1252}, CodePageCase{"lc_ctype=UTF8", 65001},
                      CodePageCase{"lc_ctype=ISO8859_1", 28591},
                      // The prefixed name is not the code-page line.
                      CodePageCase{"isc_dpb_lc_ctype=WIN1250", 1252}));

TEST(AttachmentCodePageChange, UnknownCharacterSetRaisesAndTheLineStays) {
    TIBDatabase db;
    db.Params().Add(QStringLiteral("lc_ctype=WIN1250"));
    // The line is stored before its value is checked. After the exception Params therefore shows
    // KOI8R while the code page is still the 1250 of the last valid line.
    ExpectRaises<Exception>([&] { db.Params().SetValues("lc_ctype", "KOI8R"); },
                            QStringLiteral("El CodePage KOI8R no está definido en qelclasses."));
    EXPECT_EQ(db.Params().Values(QStringLiteral("lc_ctype")), QStringLiteral("KOI8R"));
    EXPECT_EQ(db.CodePage(), 1250u);
}

TEST(AttachmentCodePageChange, RemovingTheLineGoesBackTo1252) {
    TIBDatabase db;
    db.Params().Add(QStringLiteral("lc_ctype=NONE"));
    // Index 0 is the only line, so the list is empty again.
    db.Params().Delete(0);
    EXPECT_EQ(db.CodePage(), 1252u);
}

// Text written through a WIN1252 attachment arrives as the same characters in a UTF8 column, and
// a NONE attachment sees the column's stored bytes unchanged.
TEST(AttachmentCodePageChange, SpanishTextCrossesTheAttachmentInItsCodePage) {
    EmptyDatabase file;
    file.Exec({"CREATE TABLE T (S VARCHAR(40))"});
    // The text has 27 characters, all of the basic plane, and takes 34 bytes in UTF-8: five
    // two-byte characters add 5 and the euro sign adds 2.
    const QString text = QStringLiteral("Peñíscola, señal ¿Qué? 12 €");

    TIBDatabase win;
    SetUpTestConnection(win, file.Path(), "WIN1252");
    win.Open();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&win);
    tr.StartTransaction();
    Exec(win, tr, QStringLiteral("INSERT INTO T VALUES ('%1')").arg(text));
    // The two lengths are computed by the engine, so they show what was really stored; reading the
    // text back alone would also succeed if writing and reading were wrong in the same way.
    EXPECT_EQ(SelectInt(win, tr, "SELECT CHAR_LENGTH(S) FROM T"), text.size());
    EXPECT_EQ(SelectInt(win, tr, "SELECT OCTET_LENGTH(S) FROM T"), text.toUtf8().size());
    EXPECT_EQ(SelectText(win, tr, "SELECT S FROM T"), text);
    // The second attachment sees the row only once it is committed.
    tr.Commit();
    win.Close();

    TIBDatabase none;
    SetUpTestConnection(none, file.Path(), "NONE");
    none.Open();
    TIBTransaction tr2;
    tr2.SetDefaultDatabase(&none);
    tr2.StartTransaction();
    // fromLatin1 makes one character of each stored byte, so ñ is expected as the two characters
    // Ã±.
    EXPECT_EQ(SelectText(none, tr2, "SELECT S FROM T"), QString::fromLatin1(text.toUtf8()));
}

// ---------------------------------------------------------------------------------------------
// Connecting

TEST(Connect, OpensAndClosesWithTheEventsInOrder) {
    EmptyDatabase file;
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    std::vector<std::string> events;
    db.BeforeConnect = [&](QObject* sender) {
        EXPECT_EQ(sender, &db);
        events.push_back("before connect");
    };
    db.AfterConnect = [&](QObject*) { events.push_back("after connect"); };
    db.BeforeDisconnect = [&](QObject*) { events.push_back("before disconnect"); };
    db.AfterDisconnect = [&](QObject*) { events.push_back("after disconnect"); };

    // The dialect reads 1 while nothing is attached. Connecting takes it from the file, 3 here,
    // and closing sets it back.
    EXPECT_EQ(db.DBSQLDialect(), 1);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.DBSQLDialect(), 3);
    EXPECT_EQ(db.SQLDialect(), 3);
    db.Close();
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.DBSQLDialect(), 1);
    // One vector collects all four events, so the comparison checks their order as well as their
    // number.
    EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect",
                                                "before disconnect", "after disconnect"}));
}

TEST(Connect, MissingFileRaisesTheFirebirdErrorWithSqlCodeAndCode) {
    QTemporaryDir dir;
    TIBDatabase db;
    // The directory exists and the file does not, so the attach gets as far as the engine and
    // fails there, unlike the client checks of the next test.
    SetUpTestConnection(db, dir.filePath(QStringLiteral("missing.fdb")), nullptr);
    try {
        db.Open();
        FAIL() << "no exception";
    } catch (const EIBInterBaseError& e) {
        // The codes come from the status vector: -902 is the SQLCODE and isc_io_error the first
        // Firebird code.
        EXPECT_EQ(e.SQLCode(), -902);
        EXPECT_EQ(e.IBErrorCode(), isc_io_error);
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("I/O error during \"open\"")))
            << e.Message().toStdString();
        // The engine's messages are joined with a carriage return and line feed, and the text ends
        // without a full stop.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\r\n")));
        EXPECT_FALSE(e.Message().endsWith(QLatin1Char('.')));
        // The exception also carries the call that failed, apart from the message.
        EXPECT_TRUE(e.Operation().contains(QStringLiteral("isc_attach_database")));
        EXPECT_TRUE(e.InheritsFrom("EIBError"));
    }
    EXPECT_FALSE(db.Connected());
}

// These errors are raised by the objects themselves, so no database file is needed.
TEST(Connect, ClientChecksRaiseTheirTexts) {
    TIBDatabase db;
    // With the prompt on, the login would come into play; here only the missing name should
    // matter.
    db.SetLoginPrompt(false);
    ExpectRaises<EIBClientError>([&] { db.Open(); }, QStringLiteral("Database name is missing"));
    ExpectRaises<EIBClientError>([&] { db.CheckActive(); },
                                 QStringLiteral("Cannot perform operation -- DB is not open"));
    ExpectRaises<EIBClientError>([&] { db.SetIdleTimer(-1); },
                                 QStringLiteral("Timeout values cannot be negative"));
    ExpectRaises<EIBClientError>([&] { db.SetSQLDialect(0); },
                                 QStringLiteral("SQL Dialect Invalid"));
    ExpectRaises<Exception>([&] { db.DataSets(0); }, QStringLiteral("Invalid Index to DataSets"));
}

TEST(Connect, LoginPromptWithoutHandlerRaisesAndStaysDisconnected) {
    EmptyDatabase file;
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    // The prompt is turned on after the set-up so that it holds for this Open, with no OnLogin
    // handler assigned.
    db.SetLoginPrompt(true);
    try {
        db.Open();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The catch would also take a derived class, so the class name is compared to make sure it
        // is a plain Exception.
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(),
                  QStringLiteral("El dialogo de login de ibexpress está desactivado."));
    }
    EXPECT_FALSE(db.Connected());
}

TEST(Connect, LoginHandlerSuppliesParamsAndThePasswordIsHeldApart) {
    EmptyDatabase file;
    TIBDatabase db;
    // SetUpTestConnection is left out on purpose: the user must come from the handler alone.
    db.SetDatabaseName(file.Path());
    db.OnLogin = [&](TIBDatabase* sender, TStringList* params) {
        EXPECT_EQ(sender, &db);
        EXPECT_NE(params, &db.Params()); // a copy
        params->Add(QStringLiteral("user_name=SYSDBA"));
        params->Add(QStringLiteral("password=secreto"));
    };
    db.Open();
    EXPECT_TRUE(db.Connected());
    // The lines added by the handler arrive in Params, except the password, which must not be
    // readable there after the connect.
    EXPECT_EQ(db.Params().Values(QStringLiteral("user_name")), QStringLiteral("SYSDBA"));
    EXPECT_EQ(db.Params().IndexOfName(QStringLiteral("password")), -1);
}

TEST(Connect, ChangingParamsWhileConnectedRaisesAndKeepsThem) {
    EmptyDatabase file;
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    db.Open();
    // The list refuses the change before it takes effect, so the line is not added and the code
    // page does not move to that of NONE.
    ExpectRaises<EIBClientError>(
        [&] { db.Params().Add(QStringLiteral("lc_ctype=NONE")); },
        QStringLiteral("Cannot perform operation -- DB is currently open"));
    ExpectRaises<EIBClientError>(
        [&] { db.SetDatabaseName(QStringLiteral("other.fdb")); },
        QStringLiteral("Cannot perform operation -- DB is currently open"));
    // The two lines are those of the set-up, and 65001 is the page of its UTF8 line.
    EXPECT_EQ(db.Params().Count(), 2);
    EXPECT_EQ(db.CodePage(), 65001u);
}

TEST(Connect, UnsupportedDpbNameRaisesAndStaysDisconnected) {
    EmptyDatabase file;
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    // Params accepts the line; the name is judged only when Open builds the parameter block.
    db.Params().Add(QStringLiteral("page_size=4096"));
    ExpectRaises<EIBClientError>([&] { db.Open(); },
                                 QStringLiteral("DPB Constant (isc_dpb_page_size) is unsupported"));
    EXPECT_FALSE(db.Connected());
    // Mending the line is enough: the block is rebuilt.
    db.Params().Delete(db.Params().Count() - 1);
    db.Open();
    EXPECT_TRUE(db.Connected());
}

// The engine keeps only the last configuration item of a parameter block: a setting given on a
// line before another one was lost.
TEST(Connect, EveryEngineConfigurationLineTakesEffect) {
    EmptyDatabase file;
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    db.Params().Add(QStringLiteral("config=DefaultDbCachePages=300"));
    db.Params().Add(QStringLiteral("config=GCPolicy=cooperative"));
    db.Open();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    // The cache size stands on the earlier of the two lines. Reading back 300 shows that the
    // GCPolicy line after it did not push it out.
    EXPECT_EQ(SelectInt(db, tr, "SELECT MON$PAGE_BUFFERS FROM MON$DATABASE"), 300);
    tr.Commit();
}

// ---------------------------------------------------------------------------------------------
// The role RDB$ADMIN. Every attachment is logged by a connect trigger, so the test sees the
// role-less attachment that lives only during the connect.

struct RoleCase {
    // Goes into Params as it stands, after the lines of the set-up.
    const char* line;
    int attachments;      // logged during the connect
    const char* mainRole; // CURRENT_ROLE of the attachment that stays
};

class AdminRole : public ::testing::TestWithParam<RoleCase> {};

TEST_P(AdminRole, AttachesAsTheRoleRulesSay) {
    EmptyDatabase file;
    // This log keeps the role too, which tells the passing attachment from the one that stays.
    file.Exec({"CREATE TABLE CONN_LOG (ATT_ID BIGINT, ROLE_NAME VARCHAR(63))",
               "CREATE TRIGGER LOG_CONNECT ON CONNECT AS BEGIN "
               "INSERT INTO CONN_LOG VALUES (CURRENT_CONNECTION, CURRENT_ROLE); END",
               "GRANT RDB$ADMIN TO SYSDBA"});
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    db.Params().Add(QLatin1String(GetParam().line));
    db.Open();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    // The count includes the attachment that asks, so 1 means that it was the only one made.
    EXPECT_EQ(SelectInt(db, tr, "SELECT COUNT(*) FROM CONN_LOG"), GetParam().attachments);
    EXPECT_EQ(SelectText(db, tr, "SELECT CURRENT_ROLE FROM RDB$DATABASE"),
              QLatin1String(GetParam().mainRole));
    // Whatever was opened on the way is closed again.
    EXPECT_EQ(OtherAttachments(db, tr), 0);
    // Only with two logged attachments is there exactly one other row, as the single-row select
    // needs. It must have been made without a role.
    if (GetParam().attachments == 2) {
        EXPECT_EQ(
            SelectText(db, tr, "SELECT ROLE_NAME FROM CONN_LOG WHERE ATT_ID <> CURRENT_CONNECTION"),
            QStringLiteral("NONE"));
    }
}

// The exact upper-case name makes two attachments, the first without a role. With "!" at its end,
// or in lower case, the connect makes a single attachment, and the role in force is RDB$ADMIN in
// all three cases.
INSTANTIATE_TEST_SUITE_P(Roles, AdminRole,
                         ::testing::Values(RoleCase{"sql_role_name=RDB$ADMIN", 2, "RDB$ADMIN"},
                                           RoleCase{"isc_dpb_sql_role_name=RDB$ADMIN!", 1,
                                                    "RDB$ADMIN"},
                                           RoleCase{"sql_role_name=rdb$admin", 1, "RDB$ADMIN"}));

// ---------------------------------------------------------------------------------------------
// An attachment handed over from one database to another. A connect trigger logs every
// attachment made, so the test sees whether the receiver attached anew.

struct HandOverCase {
    const char* name;
    const char* receiverCtype; // the receiver's lc_ctype; the giver's is UTF8
    int attachments;           // logged once the receiver is connected
};

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

// The giver attaches once, with UTF8. A receiver with equal parameters continues on that
// attachment and the log stays at 1; one with WIN1252 has to attach itself and the log reaches 2.
TEST_P(HandOver, TheReceiverTakesAnAttachmentMadeForItsParametersAndOnlyThat) {
    EmptyDatabase file;
    LogAttachments(file);
    TIBDatabase giver;
    SetUpTestConnection(giver, file.Path());
    LinkOwner owner;
    // Linked before the giver opens, so the owner also hears of the connect; that event is cleared
    // below to leave only those of the handover.
    owner.link.SetDatabase(&giver);
    std::vector<std::string> events;
    giver.BeforeDisconnect = [&](QObject*) { events.push_back("before disconnect"); };
    giver.AfterDisconnect = [&](QObject*) { events.push_back("after disconnect"); };
    giver.Open();
    owner.events.clear();

    // The same lines in another order.
    TIBDatabase receiver;
    // Filled in by hand instead of by SetUpTestConnection, to control the order of the lines.
    receiver.SetDatabaseName(file.Path());
    receiver.SetLoginPrompt(false);
    receiver.Params().Add(QStringLiteral("lc_ctype=") + QLatin1String(GetParam().receiverCtype));
    receiver.Params().Add(QStringLiteral("user_name=") + TestDatabase::user());
    giver.HandOverAttachment(receiver);
    // To its handlers and links the giver looks closed as usual, although the attachment itself
    // lives on.
    EXPECT_FALSE(giver.Connected());
    EXPECT_EQ(events, (std::vector<std::string>{"before disconnect", "after disconnect"}));
    EXPECT_EQ(owner.events, (std::vector<std::string>{"before disconnect", "after disconnect"}));

    receiver.Open();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&receiver);
    tr.StartTransaction();
    EXPECT_EQ(SelectInt(receiver, tr, "SELECT COUNT(*) FROM CONN_LOG"), GetParam().attachments);
    // The one handed over and not taken is detached once the receiver has its own.
    EXPECT_EQ(OtherAttachments(receiver, tr), 0);
    tr.Commit();
    // Closed and opened again, it attaches as usual.
    receiver.Close();
    // The handed-over attachment serves one connect only. The second Open makes a new one, which
    // adds 1 to the log in both cases.
    receiver.Open();
    tr.StartTransaction();
    EXPECT_EQ(SelectInt(receiver, tr, "SELECT COUNT(*) FROM CONN_LOG"), GetParam().attachments + 1);
}

// The name of each case becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Parameters, HandOver,
                         ::testing::Values(HandOverCase{"Same", "UTF8", 1},
                                           HandOverCase{"Other", "WIN1252", 2}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(HandOverErrors, NeedsAnOpenGiverAndAClosedReceiverAndAnUntakenOneIsDetached) {
    EmptyDatabase file;
    TIBDatabase giver, receiver, observer;
    for (TIBDatabase* db : {&giver, &receiver, &observer})
        SetUpTestConnection(*db, file.Path());
    // The giver is checked first: at this point both databases are closed.
    ExpectRaises<EIBClientError>([&] { giver.HandOverAttachment(receiver); },
                                 QStringLiteral("Cannot perform operation -- DB is not open"));
    giver.Open();
    receiver.Open();
    ExpectRaises<EIBClientError>(
        [&] { giver.HandOverAttachment(receiver); },
        QStringLiteral("Cannot perform operation -- DB is currently open"));
    // A refused handover leaves the giver attached, so it can be used again below.
    EXPECT_TRUE(giver.Connected());
    receiver.Close();

    observer.Open();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&observer);
    // Each count runs in a transaction of its own, as a second look in the same one would repeat
    // the first result.
    const auto others = [&] {
        tr.StartTransaction();
        const int n = OtherAttachments(observer, tr);
        tr.Commit();
        return n;
    };
    {
        TIBDatabase goesFirst;
        SetUpTestConnection(goesFirst, file.Path());
        // The receiver never opens. It holds the attachment until it is destroyed at the end of
        // the block.
        giver.HandOverAttachment(goesFirst);
        // The one other attachment is the giver's former one, still alive although neither
        // database reads as connected.
        EXPECT_EQ(others(), 1);
    }
    EXPECT_EQ(others(), 0);
}

// An attach made ahead on a worker thread: the connect takes it when made for its parameters.
struct AttachAheadCase {
    const char* name;
    // With nullptr the parameters stay as they were and the prepared attachment fits.
    const char* ctypeAtConnect; // the parameters changed in between, or not (nullptr)
    int attachments;
};

class AttachAhead : public ::testing::TestWithParam<AttachAheadCase> {};

TEST_P(AttachAhead, TheConnectTakesTheAttachMadeForItsParametersAndOnlyThat) {
    EmptyDatabase file;
    LogAttachments(file);
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    std::vector<std::string> events;
    db.BeforeConnect = [&](QObject*) { events.push_back("before connect"); };
    db.AfterConnect = [&](QObject*) { events.push_back("after connect"); };
    // Nothing may show yet: the object still reads as closed and no event has fired. Both events
    // belong to the Open that follows.
    db.AttachAhead();
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(events.empty());
    // The parameters may still change, as the database does not count as open. The prepared
    // attachment was made for UTF8 and no longer fits after a change to WIN1252.
    if (GetParam().ctypeAtConnect)
        db.Params().SetValues(QStringLiteral("lc_ctype"), QLatin1String(GetParam().ctypeAtConnect));
    db.Open();
    EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect"}));
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    // 1 when the prepared attachment was taken; 2 when it was made for other parameters and Open
    // had to attach again.
    EXPECT_EQ(SelectInt(db, tr, "SELECT COUNT(*) FROM CONN_LOG"), GetParam().attachments);
    // One not taken is detached once the connect is through.
    EXPECT_EQ(OtherAttachments(db, tr), 0);
    tr.Commit();
}

INSTANTIATE_TEST_SUITE_P(Parameters, AttachAhead,
                         ::testing::Values(AttachAheadCase{"Same", nullptr, 1},
                                           AttachAheadCase{"Other", "WIN1252", 2}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(AttachAheadErrors, AFailedAttachFailsTheConnectAlikeAndAnUntakenOneIsDetached) {
    EmptyDatabase file;
    LogAttachments(file);
    const QString missing = file.Path() + QStringLiteral(".missing");
    TIBDatabase plain, ahead;
    // Both databases get the same missing file, so the ordinary connect supplies the text expected
    // from the prepared one and no message of the platform has to be written down here.
    SetUpTestConnection(plain, missing);
    SetUpTestConnection(ahead, missing);
    QString expected;
    try {
        plain.Open();
    } catch (const EIBInterBaseError& e) {
        expected = e.Message();
    }
    // If the plain Open had not raised, there would be nothing to compare with.
    ASSERT_FALSE(expected.isEmpty());
    // This call does not raise; the failure is kept and comes out of Open, with the same class and
    // text as an ordinary connect.
    ahead.AttachAhead();
    ExpectRaises<EIBInterBaseError>([&] { ahead.Open(); }, expected);
    EXPECT_FALSE(ahead.Connected());
    // Mending the name is enough.
    ahead.SetDatabaseName(file.Path());
    ahead.Open();
    ExpectRaises<EIBClientError>(
        [&] { ahead.AttachAhead(); },
        QStringLiteral("Cannot perform operation -- DB is currently open"));

    TIBTransaction tr;
    tr.SetDefaultDatabase(&ahead);
    {
        TIBDatabase goesFirst;
        SetUpTestConnection(goesFirst, file.Path());
        // Destroyed without ever opening, so its destructor has to deal with the prepared
        // attachment.
        goesFirst.AttachAhead();
    }
    // Started after the block, so that its snapshot contains the row logged for that attachment.
    tr.StartTransaction();
    // One row is from the open database and one from the attachment nobody took. The attempts on
    // the missing file reached no database and logged nothing.
    EXPECT_EQ(SelectInt(ahead, tr, "SELECT COUNT(*) FROM CONN_LOG"), 2);
    EXPECT_EQ(OtherAttachments(ahead, tr), 0);
    tr.Commit();
}

// ---------------------------------------------------------------------------------------------
// Parameter blocks

struct BlockCase {
    // The lines go in as a user would write them in Params; both the DPB and the TPB tests use
    // this type.
    std::vector<const char*> lines;
    QByteArray bytes;
};

class DpbBuilder : public ::testing::TestWithParam<BlockCase> {};

// Callers dereference the returned pointer inside a call. The list then lives to the end of that
// full expression, long enough for the builder to read it.
std::unique_ptr<TStringList> ListOf(const std::vector<const char*>& lines) {
    auto list = std::make_unique<TStringList>();
    for (const char* line : lines)
        list->Add(QString::fromUtf8(line));
    return list;
}

TEST_P(DpbBuilder, WritesTheItems) {
    // Compared as hex text, so that a failure prints readable bytes.
    EXPECT_EQ(GenerateDPB(*ListOf(GetParam().lines)).toHex(' '), GetParam().bytes.toHex(' '));
}

// A block starts with 01, then each item has a tag, a length byte and the value. So user SYSDBA
// gives 1c 06 and six letters, and 1000 gives a length of 04 and e8 03 00 00, low byte first.
// Names count in any case, with or without the prefix. A line is split at its first "=", so "a=b"
// is a whole password. The joined configuration item comes after the user name, although its first
// line stood before it. Lengths are given explicitly, as a literal would otherwise end at its
// first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, DpbBuilder,
    ::testing::Values(
        BlockCase{{}, QByteArray("\x01", 1)},
        // Blank names are skipped, and so is a line without "=".
        BlockCase{{"", "=x", "  =y", "user_name"}, QByteArray("\x01", 1)},
        BlockCase{{"USER_NAME=SYSDBA"}, QByteArray("\x01\x1c\x06SYSDBA", 9)},
        BlockCase{{"isc_dpb_sql_dialect=3"}, QByteArray("\x01\x3f\x01\x03", 4)},
        BlockCase{{"num_buffers=200"}, QByteArray("\x01\x05\x01\xc8", 4)},
        BlockCase{{"sweep_interval=1000"}, QByteArray("\x01\x16\x04\xe8\x03\x00\x00", 7)},
        BlockCase{{"sweep="}, QByteArray("\x01\x0a\x01\x02", 4)},
        BlockCase{{"connect_timeout=10"}, QByteArray("\x01\x39\x04\x0a\x00\x00\x00", 7)},
        BlockCase{{"activate_shadow="}, QByteArray("\x01\x15\x01\x00", 4)},
        // The engine configuration goes as its text, "=" and all.
        BlockCase{{"config=GCPolicy=cooperative"},
                  QByteArray("\x01\x57\x14"
                             "GCPolicy=cooperative",
                             23)},
        // Every configuration line goes in one item (the engine keeps the last).
        BlockCase{{"config=A=1", "user_name=B", "config=C=2"},
                  QByteArray("\x01\x1c\x01"
                             "B"
                             "\x57\x07"
                             "A=1\nC=2",
                             13)},
        BlockCase{{"password=a=b"},
                  QByteArray("\x01\x1d\x03"
                             "a=b",
                             6)}));

TEST(DpbBuilderErrors, RefusesWhatWouldCorruptOrIsUnknown) {
    // A name nobody knows and a name that is known but not handled raise different texts.
    ExpectRaises<EIBClientError>([] { GenerateDPB(*ListOf({"foo=1"})); },
                                 QStringLiteral("DPB Constant (foo) is unknown"));
    ExpectRaises<EIBClientError>([] { GenerateDPB(*ListOf({"isc_dpb_page_size=4096"})); },
                                 QStringLiteral("DPB Constant (isc_dpb_page_size) is unsupported"));
    // This value is written as a single byte, so 300 is refused instead of being cut to 44.
    ExpectRaises<Exception>([] { GenerateDPB(*ListOf({"num_buffers=300"})); },
                            QStringLiteral("DPB value of num_buffers must be a number from 0 to "
                                           "255: \"300\""));
    TStringList list;
    list.Add(QStringLiteral("password=") + QString(255, QLatin1Char('x')));
    // One version byte, a tag and a length, and the 255 characters make 258; this is the longest
    // value an item can hold.
    EXPECT_EQ(GenerateDPB(list).size(), 1 + 2 + 255);
    list.SetStrings(0, QStringLiteral("password=") + QString(256, QLatin1Char('x')));
    ExpectRaises<Exception>([&] { GenerateDPB(list); },
                            QStringLiteral("DPB value of password is longer than 255 bytes (256)"));
    // The limit is in bytes: 128 two-byte characters are 256 bytes.
    list.SetStrings(0, QStringLiteral("user_name=") + QString(128, QChar(u'ñ')));
    EXPECT_THROW(GenerateDPB(list), Exception);
}

class TpbBuilder : public ::testing::TestWithParam<BlockCase> {};

TEST_P(TpbBuilder, WritesTheItems) {
    EXPECT_EQ(GenerateTPB(*ListOf(GetParam().lines)).toHex(' '), GetParam().bytes.toHex(' '));
}

// An empty list gives an empty block, without even the version byte 03, and so leaves the engine
// its defaults. Plain options are a single tag byte. Those with a value add a length and the
// value: the eight letters of CLIENTES follow 08, and a timeout of 5 is 04 and 05 00 00 00.
INSTANTIATE_TEST_SUITE_P(
    Lines, TpbBuilder,
    ::testing::Values(BlockCase{{}, QByteArray()},
                      BlockCase{{"read_committed"}, QByteArray("\x03\x0f", 2)},
                      BlockCase{{"isc_tpb_read_committed"}, QByteArray("\x03\x0f", 2)},
                      BlockCase{{"write", "", "Rec_Version", "nowait"},
                                QByteArray("\x03\x09\x11\x07", 4)},
                      BlockCase{{"lock_read=CLIENTES"},
                                QByteArray("\x03\x0a\x08"
                                           "CLIENTES",
                                           11)},
                      BlockCase{{"concurrency", "wait", "lock_timeout=5"},
                                QByteArray("\x03\x02\x06\x15\x04\x05\x00\x00\x00", 9)}));

TEST(TpbBuilderErrors, RefusesUnknownAndUnsupportedNames) {
    ExpectRaises<EIBClientError>([] { GenerateTPB(*ListOf({"bogus"})); },
                                 QStringLiteral("TPB Constant (bogus) is unknown"));
    ExpectRaises<EIBClientError>([] { GenerateTPB(*ListOf({"isc_tpb_verb_time"})); },
                                 QStringLiteral("TPB Constant (isc_tpb_verb_time) is unsupported"));
}

// ---------------------------------------------------------------------------------------------
// Transactions

class Transactions : public ::testing::Test {
protected:
    void SetUp() override {
        file.Exec({"CREATE TABLE T (N INTEGER)"});
        SetUpTestConnection(db, file.Path());
        db.Open();
        tr.SetDefaultDatabase(&db);
    }
    // Counts through a transaction of its own, so it sees committed rows only, even while tr is
    // active. It starts anew on each call and ends when reader is destroyed.
    int Rows() {
        TIBTransaction reader;
        reader.SetDefaultDatabase(&db);
        reader.StartTransaction();
        return SelectInt(db, reader, "SELECT COUNT(*) FROM T");
    }

    // The order matters for destruction: the transaction goes first, then the database, then its
    // file.
    EmptyDatabase file;
    TIBDatabase db;
    TIBTransaction tr;
};

TEST_F(Transactions, CommitKeepsAndRollbackUndoes) {
    tr.StartTransaction();
    EXPECT_TRUE(tr.Active());
    Exec(db, tr, "INSERT INTO T VALUES (1)");
    tr.Commit();
    EXPECT_FALSE(tr.InTransaction());
    EXPECT_EQ(Rows(), 1);

    // Setting Active is the same as StartTransaction, and setting it to false ends the
    // transaction.
    tr.SetActive(true);
    Exec(db, tr, "INSERT INTO T VALUES (2)");
    tr.Rollback();
    EXPECT_EQ(Rows(), 1);

    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (3)");
    tr.SetActive(false); // rolls back
    EXPECT_EQ(Rows(), 1);
}

TEST_F(Transactions, RetainingActionsKeepTheTransactionAndDoNotTellTheStatements) {
    LinkOwner statement;
    statement.link.SetTransaction(&tr);
    // The link was given only the transaction and finds the database through it.
    EXPECT_EQ(statement.link.Database(), &db);
    tr.Params().Add(QStringLiteral("read_committed"));
    tr.Params().Add(QStringLiteral("rec_version"));
    tr.Params().Add(QStringLiteral("nowait"));
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (1)");
    tr.CommitRetaining();
    EXPECT_TRUE(tr.Active());
    // The row is visible to another transaction although this one is still active.
    EXPECT_EQ(Rows(), 1);
    Exec(db, tr, "INSERT INTO T VALUES (2)");
    tr.RollbackRetaining();
    EXPECT_TRUE(tr.Active());
    // Only the work since the last retaining commit is undone: row 2 goes, row 1 stays.
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(statement.events.empty());
    tr.Commit();
    // The links hear about the real end only; the retaining calls before it left no event.
    EXPECT_EQ(statement.events, (std::vector<std::string>{"before end", "after end"}));
}

TEST_F(Transactions, DdlTakesEffectOnCommitOnly) {
    tr.StartTransaction();
    Exec(db, tr, "CREATE TABLE U (N INTEGER)");
    tr.Rollback();
    tr.StartTransaction();
    // The rollback took the table out of the system tables again, so the same name can be created
    // below.
    EXPECT_EQ(SelectInt(db, tr, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'U'"),
              0);
    Exec(db, tr, "CREATE TABLE U (N INTEGER)");
    tr.Commit();
    // The new table can be used only after the transaction that created it has been committed,
    // hence a new one for the insert.
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO U VALUES (1)");
    tr.Commit();
}

TEST_F(Transactions, ClientChecksRaiseTheirTexts) {
    ExpectRaises<EIBClientError>([&] { tr.Commit(); }, QStringLiteral("Transaction is not active"));
    tr.SetActive(false); // nothing to do
    tr.StartTransaction();
    ExpectRaises<EIBClientError>([&] { tr.StartTransaction(); },
                                 QStringLiteral("Transaction is active"));
    // The lines are locked while the transaction runs, since they count only when it starts.
    ExpectRaises<EIBClientError>([&] { tr.Params().Add(QStringLiteral("read")); },
                                 QStringLiteral("Transaction is active"));
    tr.Commit();

    // Has no database at all, unlike tr, whose database is merely closed in the check after this
    // one.
    TIBTransaction lonely;
    ExpectRaises<EIBClientError>(
        [&] { lonely.StartTransaction(); },
        QStringLiteral("No databases are listed in transaction component"));
    db.Close();
    ExpectRaises<EIBClientError>([&] { tr.StartTransaction(); },
                                 QStringLiteral("Cannot perform operation -- DB is not open"));
    // The list takes the unknown line without complaint; the block is built, and the name refused,
    // at the next start.
    tr.Params().Add(QStringLiteral("bogus"));
    db.Open();
    ExpectRaises<EIBClientError>([&] { tr.StartTransaction(); },
                                 QStringLiteral("TPB Constant (bogus) is unknown"));
    // The failed start leaves the transaction inactive.
    EXPECT_FALSE(tr.Active());
}

TEST_F(Transactions, ClosingTheDatabaseEndsTransactionsWithTheirDefaultAction) {
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (1)");
    db.Close(); // DefaultAction is commit
    EXPECT_FALSE(tr.Active());
    db.Open();
    EXPECT_EQ(Rows(), 1);

    // From here on the close must undo the work, so row 2 never arrives and the count stays at 1.
    tr.SetDefaultAction(TARollback);
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (2)");
    db.Close();
    db.Open();
    EXPECT_EQ(Rows(), 1);

    // A retaining default cannot keep a transaction whose attachment goes away.
    tr.SetDefaultAction(TACommitRetaining);
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (3)");
    db.Close();
    EXPECT_FALSE(tr.Active());
    db.Open();
    // Rows 1 and 3: the retaining commit was carried out as a real commit on closing.
    EXPECT_EQ(Rows(), 2);
}

TEST_F(Transactions, OneTransactionSpansTwoDatabases) {
    EmptyDatabase file2(QStringLiteral("second.fdb"));
    file2.Exec({"CREATE TABLE T (N INTEGER)"});
    TIBDatabase db2;
    SetUpTestConnection(db2, file2.Path());
    db2.Open();
    // Adds to the default database from the fixture instead of replacing it.
    tr.AddDatabase(&db2);
    EXPECT_EQ(tr.DatabaseCount(), 2);
    EXPECT_GE(db2.FindTransaction(&tr), 0);

    // A single start covers both files, and the statements differ only in the database they are
    // sent to.
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (1)");
    Exec(db2, tr, "INSERT INTO T VALUES (1)");
    tr.Rollback();
    tr.StartTransaction();
    Exec(db, tr, "INSERT INTO T VALUES (2)");
    Exec(db2, tr, "INSERT INTO T VALUES (2)");
    tr.Commit();

    TIBTransaction reader;
    reader.AddDatabase(&db);
    reader.AddDatabase(&db2);
    reader.StartTransaction();
    // The sum tells which rows survived: 2 means only the committed row, while a row left from the
    // rollback would make it 3.
    EXPECT_EQ(SelectInt(db, reader, "SELECT SUM(N) FROM T"), 2);
    EXPECT_EQ(SelectInt(db2, reader, "SELECT SUM(N) FROM T"), 2);
}

TEST_F(Transactions, FirebirdErrorOfAStatementCarriesItsCodes) {
    tr.StartTransaction();
    try {
        Exec(db, tr, "INSERT INTO NO_SUCH_TABLE VALUES (1)");
        FAIL() << "no exception";
    } catch (const EIBInterBaseError& e) {
        EXPECT_EQ(e.SQLCode(), -204);
        // The first Firebird code is the general one for dynamic SQL; the particular reason shows
        // in the SQLCODE -204 and in the table name within the message.
        EXPECT_EQ(e.IBErrorCode(), isc_dsql_error);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("NO_SUCH_TABLE")));
    }
    // A failed statement does not end its transaction, which can still be committed or rolled
    // back.
    EXPECT_TRUE(tr.Active());
}

// ---------------------------------------------------------------------------------------------
// Links between the objects

TEST(Links, LinkWithoutDatabaseRefusesConversionsAndChecks) {
    LinkOwner statement;
    // Without a database the link answers with the default code page, but it refuses to convert.
    EXPECT_EQ(statement.link.GetCodePage(), 1252u);
    // The text starts with the method called, so the two conversions differ in it.
    ExpectRaises<Exception>([&] { statement.link.ConvertToSys("x"); },
                            QStringLiteral("ConvertToSys: El componente Qry1 no tiene base de "
                                           "datos asignado."));
    ExpectRaises<Exception>([&] { statement.link.ConvertFromSys(QStringLiteral("x")); },
                            QStringLiteral("ConvertFromSys: El componente Qry1 no tiene base de "
                                           "datos asignado."));
    ExpectRaises<EIBClientError>([&] { statement.link.CheckDatabase(); },
                                 QStringLiteral("Database not assigned"));
    ExpectRaises<EIBClientError>([&] { statement.link.CheckTransaction(); },
                                 QStringLiteral("Transaction not assigned"));
}

TEST(Links, DatabaseTellsItsLinksAndFreesThem) {
    EmptyDatabase file;
    // Declared outside the block so that it outlives the database and receives its last event.
    LinkOwner statement;
    {
        TIBDatabase db;
        SetUpTestConnection(db, file.Path(), "WIN1252");
        TIBTransaction tr;
        db.SetDefaultTransaction(&tr);
        statement.link.SetDatabase(&db);
        EXPECT_EQ(statement.link.Transaction(), &tr); // the database's default
        EXPECT_EQ(statement.link.GetCodePage(), 1252u);
        // The conversion needs only the character set from the parameters; the database is not
        // open yet.
        EXPECT_EQ(statement.link.ConvertFromSys(QStringLiteral("ñ")), QByteArray("\xF1"));
        EXPECT_EQ(db.SQLObjectCount(), 1);
        db.Open();
        db.Close();
        // By taking the default transaction of the database, the link is registered there as well.
        EXPECT_EQ(tr.SQLObjectCount(), 1);
        statement.link.SetTransaction(nullptr);
        EXPECT_EQ(tr.SQLObjectCount(), 0);
    }
    // No transaction was started, so there are no end events; the last event comes from the
    // destruction of the database.
    EXPECT_EQ(statement.events, (std::vector<std::string>{"connect", "before disconnect",
                                                          "after disconnect", "database free"}));
    // The database clears the pointer in its links when it goes, so the link does not keep a
    // dangling address.
    EXPECT_EQ(statement.link.Database(), nullptr);
}

TEST(Links, DestroyingATransactionUnlinksItFromItsDatabase) {
    TIBDatabase db;
    // Held by pointer so that it can be destroyed while the database lives on.
    auto tr = std::make_unique<TIBTransaction>();
    db.SetDefaultTransaction(tr.get());
    EXPECT_EQ(db.FindDefaultTransaction(), tr.get());
    // Setting the default on the database side also enters the database in the transaction.
    EXPECT_EQ(tr->FindDefaultDatabase(), &db);
    tr.reset();
    EXPECT_EQ(db.DefaultTransaction(), nullptr);
    EXPECT_EQ(db.FindDefaultTransaction(), nullptr); // the internal one is not offered
}

// ---------------------------------------------------------------------------------------------
// Handle owners

TEST(HandleOwners, MoveEmptiesTheSourceAndDestructionRollsBack) {
    EmptyDatabase file;
    file.Exec({"CREATE TABLE T (N INTEGER)"});
    TIBDatabase db;
    SetUpTestConnection(db, file.Path());
    db.Open();
    {
        // The owner is used directly here, without TIBTransaction, so that its destructor alone
        // decides what becomes of the row.
        FbTransaction raw;
        FbStatus status;
        isc_start_transaction(status.Get(), raw.Ptr(), 1, db.Handle().Ptr(), 0, nullptr);
        ASSERT_FALSE(status.Failed());
        FbTransaction moved(std::move(raw));
        // Reading the moved-from object is intended: it must be empty, or both owners would end
        // the same transaction.
        EXPECT_FALSE(raw);
        EXPECT_TRUE(moved);
        isc_dsql_execute_immediate(status.Get(), db.Handle().Ptr(), moved.Ptr(), 0,
                                   "INSERT INTO T VALUES (1)", 3, nullptr);
        ASSERT_FALSE(status.Failed());
    } // never committed
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    // The transaction was started after the block, so a committed row would be visible; 0 shows
    // that the destructor rolled back.
    EXPECT_EQ(SelectInt(db, tr, "SELECT COUNT(*) FROM T"), 0);
}

} // namespace
