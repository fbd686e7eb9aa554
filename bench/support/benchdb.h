// Shared ground of the database benchmarks: a temporary database file of the embedded engine
// (empty, or the company database), and a SELECT run through the client library's own calls (the
// baseline the layers are measured against). Bench-only; each benchmark program includes it once.
#pragma once

#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "support/emptydb.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// Points the engine's lock and sort folders into one temporary folder of this process, kept until
// exit: the in-process engine reads them once, when it starts, and a script started later (the
// company database's creation) must find them still there.
inline void UseEngineFolders() {
    static QTemporaryDir dir;
    static const bool done = [] {
        QDir(dir.path()).mkpath(QStringLiteral("lock"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        qputenv("FIREBIRD_LOCK", dir.filePath(QStringLiteral("lock")).toUtf8());
        qputenv("FIREBIRD_TMP", dir.filePath(QStringLiteral("tmp")).toUtf8());
        return true;
    }();
    (void)done;
}

// Attaches `db` to the local file `path` through the embedded engine (SYSDBA, UTF8).
inline void OpenBenchConnection(TIBDatabase& db, const QString& path) {
    db.SetDatabaseName(path);
    db.SetLoginPrompt(false);
    db.Params().Add(QStringLiteral("user_name=SYSDBA"));
    db.Params().Add(QStringLiteral("lc_ctype=UTF8"));
    db.Open();
}

// The company database built from db/*.sql by scripts/create_db.sh in a temporary folder.
struct CompanyFile {
    QTemporaryDir dir;
    QString path;
    CompanyFile() {
        path = dir.filePath(QStringLiteral("bench.fdb"));
        const std::string command =
            "bash '" QEL_SOURCE_DIR "/scripts/create_db.sh' '" + path.toStdString() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("create_db.sh failed");
        UseEngineFolders();
    }
};

// One database for the whole program: created empty (UTF8, SYSDBA) in a temporary folder,
// opened, with tr started; removed at exit.
class BenchDatabase {
public:
    BenchDatabase() {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        // The engine's folders first: it reads them when it starts.
        UseEngineFolders();
        const QString path = dir_.filePath("bench.fdb");
        CreateEmptyDatabase(path);

        OpenBenchConnection(db, path);
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
    }
    ~BenchDatabase() {
        if (tr.Active())
            tr.Commit();
        db.Close();
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    // Runs one statement (DDL or a filling block) and commits it; tr stays started.
    void Run(const char* text) {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetSQLText(QString::fromUtf8(text));
        sql.ExecQuery();
        tr.Commit();
        tr.StartTransaction();
    }

    // The database file (for another process, while this one is detached).
    QString Path() const { return dir_.filePath("bench.fdb"); }
    // Ends the transaction and the attachment, so that another process of the embedded engine
    // may open the file, and attaches again with a new transaction.
    void Detach() {
        if (tr.Active())
            tr.Commit();
        db.Close();
    }
    void Attach() {
        OpenBenchConnection(db, Path());
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
    }

    TIBDatabase db;
    TIBTransaction tr;

private:
    QTemporaryDir dir_;
};

// A SELECT prepared and described with the client library's own calls, a buffer bound to each
// of its columns. Execute, Fetch until false, then Close (which checks the fetch ended cleanly).
class ClientSelect {
public:
    ClientSelect(BenchDatabase& bench, const QString& select, int columns)
        : ClientSelect(bench.db, bench.tr, select, columns) {}
    // The same on any attachment and started transaction (the statement text in UTF-8).
    ClientSelect(TIBDatabase& db, TIBTransaction& tr, const QString& select, int columns)
        : codePage(db.CodePage()), tr_(tr), block_(XSQLDA_LENGTH(columns)),
          buffers_(std::size_t(columns)), indicators_(std::size_t(columns)) {
        const QByteArray text = select.toUtf8();
        isc_dsql_alloc_statement2(status_.Get(), db.Handle().Ptr(), statement_.Ptr());
        status_.Check(codePage, QStringLiteral("alloc"));
        isc_dsql_prepare(status_.Get(), tr.Handle().Ptr(), statement_.Ptr(), 0, text.constData(), 3,
                         nullptr);
        status_.Check(codePage, QStringLiteral("prepare"));
        da = reinterpret_cast<XSQLDA*>(block_.data());
        da->version = SQLDA_VERSION1;
        da->sqln = short(columns);
        isc_dsql_describe(status_.Get(), statement_.Ptr(), 1, da);
        status_.Check(codePage, QStringLiteral("describe"));
        for (int i = 0; i < columns; ++i) {
            XSQLVAR& var = da->sqlvar[i];
            const int extra = (var.sqltype & ~1) == SQL_VARYING ? 2 : 0;
            buffers_[std::size_t(i)].resize(std::size_t(var.sqllen + extra));
            var.sqldata = buffers_[std::size_t(i)].data();
            var.sqlind = &indicators_[std::size_t(i)];
        }
    }

    void Execute() {
        isc_dsql_execute2(status_.Get(), tr_.Handle().Ptr(), statement_.Ptr(), 1, nullptr, nullptr);
        status_.Check(codePage, QStringLiteral("execute"));
    }
    bool Fetch() { return isc_dsql_fetch(status_.Get(), statement_.Ptr(), 1, da) == 0; }
    void Close() {
        status_.Check(codePage, QStringLiteral("fetch"));
        isc_dsql_free_statement(status_.Get(), statement_.Ptr(), DSQL_close);
        status_.Check(codePage, QStringLiteral("close"));
    }

    bool IsNull(int i) const { return indicators_[std::size_t(i)] == -1; }
    const char* Data(int i) const { return da->sqlvar[i].sqldata; }

    const unsigned codePage;
    XSQLDA* da = nullptr;

private:
    TIBTransaction& tr_;
    qel::detail::FbStatement statement_;
    qel::detail::FbStatus status_;
    std::vector<char> block_;
    std::vector<std::vector<char>> buffers_;
    std::vector<short> indicators_;
};
