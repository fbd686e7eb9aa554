// The company database as the Firebird C API sees it: a TestDatabase copy opens with the embedded
// engine, holds the demo company, and keeps one connection row per open attachment.
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <ibase.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Throws with the C call's name, SQLCODE and the engine's message lines when status holds an error.
void Check(const ISC_STATUS* status, const char* call) {
    // A status vector holds an error when its first element is 1 and its second is a nonzero code;
    // on success the second is 0.
    if (status[0] != 1 || status[1] == 0)
        return;
    std::string text =
        std::string(call) + " failed, SQLCODE " + std::to_string(isc_sqlcode(status));
    // fb_interpret moves this pointer along the vector and returns 0 after the last message, so it
    // works on a copy and status keeps pointing to the start.
    const ISC_STATUS* cursor = status;
    char line[512];
    while (fb_interpret(line, sizeof line, &cursor) > 0)
        text += std::string("\n") + line;
    throw std::runtime_error(text);
}

// Owns one attachment through the raw C API; a handle of 0 means there is nothing to detach.
// Copying is ruled out, since two owners would detach the same handle. Declare it after the
// TestDatabase and before its transactions, so that destruction runs transaction, attachment,
// database.
class Attachment {
public:
    explicit Attachment(const TestDatabase& db) {
        const std::string user = TestDatabase::user().toStdString();
        const std::string charset = "UTF8";
        // The parameter block is a version byte followed by items of tag, length and value, so
        // "UTF8" goes as the tag, 4 and four characters. The length is a single byte, which limits
        // a value to 255 bytes.
        std::vector<char> dpb{isc_dpb_version1, isc_dpb_user_name, static_cast<char>(user.size())};
        dpb.insert(dpb.end(), user.begin(), user.end());
        dpb.push_back(isc_dpb_lc_ctype);
        dpb.push_back(static_cast<char>(charset.size()));
        dpb.insert(dpb.end(), charset.begin(), charset.end());
        const QByteArray name = QFile::encodeName(db.connectionString());
        ISC_STATUS_ARRAY status;
        // A name length of 0 makes the API read up to the terminating null. When Check throws
        // below, the object was never completed and the destructor does not run, which is right
        // because no attachment exists.
        isc_attach_database(status, 0, name.constData(), &handle_, static_cast<short>(dpb.size()),
                            dpb.data());
        Check(status, "isc_attach_database");
    }
    ~Attachment() {
        if (handle_) {
            // The status is dropped here: throwing from a destructor while another exception is
            // unwinding would end the program.
            ISC_STATUS_ARRAY status;
            isc_detach_database(status, &handle_);
        }
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // Detaches where a failure can still be reported, which the destructor cannot do. The engine
    // refuses to detach while a transaction is open, so commit first. Success zeroes the handle
    // and leaves the destructor nothing to do.
    void Detach() {
        ISC_STATUS_ARRAY status;
        isc_detach_database(status, &handle_);
        Check(status, "isc_detach_database");
    }
    isc_db_handle* handle() { return &handle_; }

private:
    isc_db_handle handle_ = 0;
};

// A transaction on one attachment that is rolled back unless Commit succeeded, so a test that
// throws halfway leaves no changes behind.
class Transaction {
public:
    explicit Transaction(Attachment& db) {
        ISC_STATUS_ARRAY status;
        // An empty parameter block gives the engine's defaults: a read-write snapshot that waits
        // on lock conflicts.
        isc_start_transaction(status, &handle_, 1, db.handle(), 0, nullptr);
        Check(status, "isc_start_transaction");
    }
    ~Transaction() {
        if (handle_) { // never commits on the way out
            ISC_STATUS_ARRAY status;
            isc_rollback_transaction(status, &handle_);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit() {
        ISC_STATUS_ARRAY status;
        // A successful commit zeroes the handle. After a failed one the handle stays set and the
        // destructor rolls back.
        isc_commit_transaction(status, &handle_);
        Check(status, "isc_commit_transaction");
    }
    isc_tr_handle* handle() { return &handle_; }

private:
    isc_tr_handle handle_ = 0;
};

void Execute(Attachment& db, Transaction& tr, const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_dsql_execute_immediate(status, db.handle(), tr.handle(), 0, sql.c_str(), SQL_DIALECT_V6,
                               nullptr);
    Check(status, "isc_dsql_execute_immediate");
}

// Runs a select whose columns are all cast to text by the caller and returns every row, with
// std::nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;
// Prepares the statement, lets the engine describe the columns, gives each one a buffer and copies
// every fetched row out of those buffers. The rows own their text and stay valid after the
// transaction and the attachment are gone.
std::vector<Row> Select(Attachment& db, Transaction& tr, const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(status, db.handle(), &stmt);
    Check(status, "isc_dsql_allocate_statement");
    // Drops the statement on every way out, including the throws below. It is set up only after
    // the allocation has succeeded.
    struct Free {
        isc_stmt_handle* stmt;
        ~Free() {
            ISC_STATUS_ARRAY local;
            isc_dsql_free_statement(local, stmt, DSQL_drop);
        }
    } release{&stmt};

    constexpr int kMaxColumns = 16;
    // XSQLDA ends in an array of column descriptors, so its size depends on how many it must hold.
    // sqln states that room; after the prepare sqld states how many columns the query has.
    std::vector<char> daMemory(XSQLDA_LENGTH(kMaxColumns));
    auto* da = reinterpret_cast<XSQLDA*>(daMemory.data());
    da->version = SQLDA_VERSION1;
    da->sqln = kMaxColumns;
    isc_dsql_prepare(status, tr.handle(), &stmt, 0, sql.c_str(), SQL_DIALECT_V6, da);
    Check(status, "isc_dsql_prepare");
    // With more columns than room the engine fills in only the count, and the loops below would
    // run past the array.
    if (da->sqld > kMaxColumns)
        throw std::runtime_error("too many columns");

    std::vector<std::vector<char>> buffers(da->sqld);
    std::vector<short> nulls(da->sqld);
    for (int i = 0; i < da->sqld; ++i) {
        XSQLVAR& var = da->sqlvar[i];
        // The lowest bit of sqltype only says that the column may be NULL: SQL_VARYING is 448, and
        // 449 when nullable.
        if ((var.sqltype & ~1) != SQL_VARYING && (var.sqltype & ~1) != SQL_TEXT)
            throw std::runtime_error("cast column " + std::to_string(i) + " to a text type");
        // A varying value starts with a two-byte length that sqllen leaves out: with sqllen 80 the
        // buffer needs 82 bytes. The descriptor keeps these addresses for all fetches, so the
        // vectors must not grow after this loop.
        buffers[i].resize(var.sqllen + sizeof(short));
        var.sqldata = buffers[i].data();
        var.sqlind = &nulls[i];
    }
    isc_dsql_execute(status, tr.handle(), &stmt, SQL_DIALECT_V6, nullptr);
    Check(status, "isc_dsql_execute");

    std::vector<Row> rows;
    ISC_STATUS fetched;
    // A fetch returns 0 for a row and 100 after the last one; any other value is an error, which
    // Check reports after the loop.
    while ((fetched = isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, da)) == 0) {
        Row row;
        for (int i = 0; i < da->sqld; ++i) {
            const XSQLVAR& var = da->sqlvar[i];
            // A negative indicator marks NULL, and the buffer then holds no value for this row.
            if (nulls[i] < 0) {
                row.emplace_back(std::nullopt);
            } else if ((var.sqltype & ~1) == SQL_VARYING) {
                const auto length = *reinterpret_cast<const short*>(var.sqldata);
                row.emplace_back(std::string(var.sqldata + sizeof(short), length));
            } else {
                // A fixed-length column comes padded with blanks to its full width, and the
                // padding is kept.
                row.emplace_back(std::string(var.sqldata, var.sqllen));
            }
        }
        rows.push_back(std::move(row));
    }
    if (fetched != 100)
        Check(status, "isc_dsql_fetch");
    return rows;
}

// For queries that must give one value: no row, several rows, several columns or NULL throw with
// the SQL in the text.
std::string One(Attachment& db, Transaction& tr, const std::string& sql) {
    const auto rows = Select(db, tr, sql);
    if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0])
        throw std::runtime_error("expected one non-null value from: " + sql);
    return *rows[0][0];
}

TEST(FirebirdAttach, DemoCompanyIsReadInUtf8) {
    TestDatabase db;
    Attachment attachment(db);
    Transaction tr(attachment);
    const auto rows =
        Select(attachment, tr,
               "select NOMBRE, CIF_NIF, CLAVE_INSTALACION, cast(DIVISA as varchar(3)) "
               "from EMPRESA "
               "where CODIGO = 1");
    // The rows are copies, so the transaction and attachment can end before the comparison.
    tr.Commit();
    attachment.Detach();

    const Row expected{"Compañía de Demostración, S.L.", "B00000000", "DEMO", "EUR"};
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], expected);
}

TEST(FirebirdAttach, ConnectionRowLivesAsLongAsTheAttachment) {
    TestDatabase db;
    // The connection number is kept as text because it is spliced into the SQL that runs after
    // that connection is gone.
    std::string first;
    {
        Attachment attachment(db);
        Transaction tr(attachment);
        first =
            One(attachment, tr, "select cast(CURRENT_CONNECTION as varchar(20)) from RDB$DATABASE");
        EXPECT_EQ(One(attachment, tr,
                      "select USUARIO || '|' || TRACE from Z_CONEXION "
                      "where ID_CONEXION = CURRENT_CONNECTION"),
                  "SYSDBA|N");
        Execute(attachment, tr,
                "insert into TPV_DATOS_CONEXION (ID_CONEXION, PUERTO_UDP) "
                "values (CURRENT_CONNECTION, 25001)");
        // Without this commit a rollback alone would remove the inserted row, and its absence
        // later would prove nothing about the disconnect.
        tr.Commit();
        attachment.Detach();
    }
    Attachment again(db);
    Transaction tr(again);
    EXPECT_EQ(
        One(again, tr,
            "select cast(count(*) as varchar(10)) from Z_CONEXION where ID_CONEXION = " + first),
        "0");
    EXPECT_EQ(
        One(again, tr,
            "select cast(count(*) as varchar(10)) from TPV_DATOS_CONEXION where ID_CONEXION = " +
                first),
        "0");
    // The one row left belongs to the connection that asks.
    EXPECT_EQ(One(again, tr, "select cast(count(*) as varchar(10)) from Z_CONEXION"), "1");
}

TEST(TestDatabaseGuard, CopiesAreIndependentAndRemovedAfterwards) {
    QString firstDir, secondDir;
    {
        TestDatabase first;
        TestDatabase second;
        // The directories are noted now, since they are looked for after both objects have been
        // destroyed.
        firstDir = first.dir();
        secondDir = second.dir();
        EXPECT_NE(first.path(), second.path());
        EXPECT_TRUE(QFileInfo(first.path()).isFile());
        EXPECT_EQ(first.connectionString(), first.path());

        {
            Attachment attachment(first);
            Transaction tr(attachment);
            Execute(attachment, tr, "update EMPRESA set NOMBRE = 'Cambiada' where CODIGO = 1");
            tr.Commit();
        }
        // The change committed in the first copy must not show in the second.
        Attachment attachment(second);
        Transaction tr(attachment);
        EXPECT_EQ(One(attachment, tr, "select NOMBRE from EMPRESA where CODIGO = 1"),
                  "Compañía de Demostración, S.L.");
    }
    EXPECT_FALSE(QDir(firstDir).exists());
    EXPECT_FALSE(QDir(secondDir).exists());
}

TEST(TestDatabaseGuard, RunIsqlScriptAddsObjectsOrReportsTheError) {
    TestDatabase db;
    ASSERT_TRUE(RunIsqlScript(db, "create table EXTRA (I integer);\n"
                                  "insert into EXTRA (I) values (7);"));
    {
        // The inner block ends this attachment before the next script runs.
        Attachment attachment(db);
        Transaction tr(attachment);
        EXPECT_EQ(One(attachment, tr, "select cast(I as varchar(10)) from EXTRA"), "7");
    }
    const auto failed = RunIsqlScript(db, "create tablex BROKEN (I integer);");
    ASSERT_FALSE(failed);
    // The result tests false on failure and then carries isql's output, which names the rejected
    // token on a line starting with a dash.
    EXPECT_NE(std::string(failed.message()).find("Token unknown"), std::string::npos)
        << failed.message();
    EXPECT_NE(std::string(failed.message()).find("-tablex"), std::string::npos) << failed.message();
}

} // namespace
