// Calls of a small executable procedure: by name through ExecProc (catalogue read, prepare and
// execute on every call) against a hand-prepared TIBSQL reused for every call. The difference is
// the price of the call by name. The database is a temporary file of the embedded engine; both
// run in one open transaction.
#include "dbutils/connection/qeldbutils.h"
#include "support/benchdb.h"

#include <benchmark/benchmark.h>

namespace {

// The procedure every case calls, created once for the whole program.
class ProcDatabase : public BenchDatabase {
public:
    ProcDatabase() {
        Run("create procedure P_SUMA (A integer, B integer, C varchar(20) = 'x') "
            "returns (R integer, T varchar(40)) as begin R = A + B; T = C || R; end");
    }
};

BenchDatabase& Database() {
    static ProcDatabase database;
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
