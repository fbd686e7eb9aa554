// Conditions evaluated per second against the current record of a memory dataset.

#include "dbutils/dictionary/qelevalcond.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/variant.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Benchmarks here pass one condition string each to Run, which builds a one-row dataset in memory
// before the timed loop, then evaluates the string against that row on every iteration. Only the
// evaluation is timed, and the items count equals the iterations.
std::unique_ptr<TMemDataSet> MakeRecord() {
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ESTADO"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("TIPO"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds->FieldDefs().Add(QStringLiteral("NUM"), ftInteger);
    ds->CreateDataSet();
    // Values follow the order of the field definitions, so NUM is the null one.
    ds->AppendRecord({"A", "B", 10.5, Variant::Null()});
    return ds;
}

void Run(benchmark::State& state, const QString& condition) {
    auto ds = MakeRecord();
    Variant result;
    for (auto _ : state) {
        EvalCondicion(ds.get(), condition, result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Comparison(benchmark::State& state) {
    Run(state, QStringLiteral("ESTADO = 'A'"));
}
BENCHMARK(BM_Comparison);

void BM_TypicalProtection(benchmark::State& state) {
    // With this row ESTADO <> 'A' is false, while TIPO matches 'B' and 10.5 fails > 100.5.
    Run(state, QStringLiteral("ESTADO <> 'A' AND (TIPO IN ('B', 'C', 3) OR IMPORTE > 100.5)"));
}
BENCHMARK(BM_TypicalProtection);

void BM_NotNull(benchmark::State& state) {
    Run(state, QStringLiteral("NOT NUM = NULL OR IMPORTE >= 0"));
}
BENCHMARK(BM_NotNull);

} // namespace

BENCHMARK_MAIN();
