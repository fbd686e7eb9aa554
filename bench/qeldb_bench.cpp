// The company connection: taking and giving back a pooled query, and the round trip of a one-row
// select through the embedded engine and through the Firebird server on 127.0.0.1.
//
// The server cases run against a server that is already listening (tests/fixtures/fbserver.sh
// start DIR), on the port it wrote to DIR/port, with the SYSDBA password that script prints;
// without one they are skipped. DIR is QEL_FBSERVER_DIR (default build/fixtures/fbserver); the
// database is a separate file in DIR/db, never opened by the embedded engine of this process.
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "support/benchdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

BenchDatabase& Embedded() {
    static BenchDatabase db;
    return db;
}

TQelDB& EmbeddedConnection() {
    static TQelDB db(Embedded().db.DatabaseName(), QStringLiteral("SYSDBA"), QString(), QString(),
                     QString(), true, false);
    return db;
}

QString ServerPassword() {
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral(QEL_SOURCE_DIR "/tests/fixtures/fbserver.sh"),
                                     QStringLiteral("password")});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The server connection, or null when no server listens.
TQelDB* ServerConnection() {
    static std::unique_ptr<TQelDB> db = []() -> std::unique_ptr<TQelDB> {
        QString dir = qEnvironmentVariable("QEL_FBSERVER_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral(QEL_SOURCE_DIR "/build/fixtures/fbserver");
        QFile portFile(dir + QStringLiteral("/port"));
        if (!portFile.open(QIODevice::ReadOnly))
            return nullptr;
        const quint16 port = QString::fromLatin1(portFile.readAll()).trimmed().toUShort();
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (port == 0 || !socket.waitForConnected(1000))
            return nullptr;
        dir += QStringLiteral("/db");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/bench.fdb");
        QFile::remove(path);
        // The embedded engine creates it; the server opens it only after it is detached.
        CreateEmptyDatabase(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadOther | QFileDevice::WriteOther);
        return std::make_unique<TQelDB>(QStringLiteral("localhost/%1:").arg(port) + path,
                                        QStringLiteral("SYSDBA"), QString(), ServerPassword(),
                                        QString(), true, false);
    }();
    return db.get();
}

void BM_LeaseTakeAndGive(benchmark::State& state) {
    TQelDB& db = EmbeddedConnection();
    for (auto _ : state) {
        TQelQueryLease q(db, TQelQueryKind::ReadOnly);
        benchmark::DoNotOptimize(q.Query());
    }
}
BENCHMARK(BM_LeaseTakeAndGive);

void BM_FreeROQueryTakeAndGive(benchmark::State& state) {
    TQelDB& db = EmbeddedConnection();
    for (auto _ : state) {
        TIBQuery* q = db.GetFreeROQuery();
        benchmark::DoNotOptimize(q);
        db.FreeROQuery(q);
    }
}
BENCHMARK(BM_FreeROQueryTakeAndGive);

void SelectOneRow(benchmark::State& state, TQelDB& db) {
    TIBQuery* q = db.DefaultROQuery();
    q->SetSQLText(QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE"));
    for (auto _ : state) {
        q->Open();
        benchmark::DoNotOptimize(q->Fields()[0]->AsString());
        q->Close();
    }
}

void BM_SelectOneRowEmbedded(benchmark::State& state) {
    SelectOneRow(state, EmbeddedConnection());
}
BENCHMARK(BM_SelectOneRowEmbedded);

void BM_SelectOneRowServer(benchmark::State& state) {
    TQelDB* db = ServerConnection();
    if (!db) {
        state.SkipWithError("no Firebird server of the test fixture");
        return;
    }
    SelectOneRow(state, *db);
}
BENCHMARK(BM_SelectOneRowServer);

} // namespace

BENCHMARK_MAIN();
