// Calls of a small executable procedure: by name through ExecProc (catalogue read, prepare and
// execute on every call) against a hand-prepared TIBSQL reused for every call. The difference is
// the price of the call by name. The database is a temporary file of the embedded engine; both
// run in one open transaction.
#include "dbutils/qeldbutils.h"
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <stdexcept>

namespace {

class BenchDatabase {
public:
    BenchDatabase() {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        // The engine reads its lock and sort folders once, at start: point them here first.
        QDir(dir_.path()).mkpath("lock");
        QDir(dir_.path()).mkpath("tmp");
        qputenv("FIREBIRD_LOCK", dir_.filePath("lock").toUtf8());
        qputenv("FIREBIRD_TMP", dir_.filePath("tmp").toUtf8());
        const QString path = dir_.filePath("bench.fdb");
        const QByteArray create =
            "CREATE DATABASE '" + path.toUtf8() + "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8";
        FbAttachment attachment;
        FbTransaction transaction;
        FbStatus status;
        isc_dsql_execute_immediate(status.Get(), attachment.Ptr(), transaction.Ptr(), 0,
                                   create.constData(), 3, nullptr);
        status.Check(65001, QStringLiteral("CREATE DATABASE"));
        attachment.Reset();

        db.SetDatabaseName(path);
        db.SetLoginPrompt(false);
        db.Params().Add(QStringLiteral("user_name=SYSDBA"));
        db.Params().Add(QStringLiteral("lc_ctype=UTF8"));
        db.Open();
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
        TIBSQL sql;
        sql.SetTransaction(&tr);
        sql.SetSQLText(QStringLiteral("create procedure P_SUMA (A integer, B integer, "
                                      "C varchar(20) = 'x') returns (R integer, T varchar(40)) "
                                      "as begin R = A + B; T = C || R; end"));
        sql.ExecQuery();
        tr.Commit();
        tr.StartTransaction();
    }
    ~BenchDatabase() {
        if (tr.Active())
            tr.Commit();
        db.Close();
    }

    TIBDatabase db;
    TIBTransaction tr;

private:
    QTemporaryDir dir_;
};

BenchDatabase& Database() {
    static BenchDatabase database;
    return database;
}

void BM_ExecProc(benchmark::State& state) {
    BenchDatabase& bench = Database();
    Variant inputs = VarArrayOf({0, 2});
    Variant out;
    int i = 0;
    for (auto _ : state) {
        inputs.PutElement(0, ++i);
        ExecProc(&bench.tr, QStringLiteral("P_SUMA"), inputs, out);
        if (out.GetElement(0).AsInteger() != i + 2)
            state.SkipWithError("wrong result");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecProc)->Unit(benchmark::kMicrosecond);

void BM_PreparedTIBSQL(benchmark::State& state) {
    BenchDatabase& bench = Database();
    TIBSQL sql;
    sql.SetTransaction(&bench.tr);
    sql.SetSQLText(QStringLiteral("execute procedure P_SUMA :A, :B"));
    sql.Prepare();
    TIBXSQLVAR& a = sql.Params()[0];
    TIBXSQLVAR& b = sql.Params()[1];
    int i = 0;
    for (auto _ : state) {
        a.SetAsVariant(Variant(++i));
        b.SetAsVariant(Variant(2));
        sql.ExecQuery();
        const Variant r = sql.Fields(0).AsVariant();
        const Variant t = sql.Fields(1).AsVariant();
        sql.Close();
        if (r.AsInteger() != i + 2)
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreparedTIBSQL)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
