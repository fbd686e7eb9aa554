// Filtering a memory table of 100k rows: the dataset's filter text and the memory table's
// filter lines, each counted over every row.

#include "datasets/qelmemorytable.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Sizes the table and scales the reported rate, so both benchmarks stay consistent when it
// changes.
constexpr int kRows = 100000;

std::unique_ptr<TQelMemoryTable> MakeTable() {
    auto t = std::make_unique<TQelMemoryTable>();
    t->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    t->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    t->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    t->Open();
    // Values go in by position, in the order the fields were added: row 667 gets "Cliente 667" and
    // 1000.5.
    for (int i = 0; i < kRows; ++i)
        t->AppendRecord({i, QStringLiteral("Cliente %1").arg(i), i * 1.5});
    return t;
}

void BM_FilterText100k(benchmark::State& state) {
    auto t = MakeTable();
    // Row 666 (999) fails the amount condition and 667 (1000.5) meets it; 669 is the first row
    // that also has a 9.
    t->SetFilter(QStringLiteral("[NOMBRE] LIKE '%9%' AND [IMPORTE] >= 1000"));
    t->SetFiltered(true);
    // The table is built before this loop, so its cost stays out of the timing.
    for (auto _ : state)
        benchmark::DoNotOptimize(t->RecordCount());
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterText100k)->Unit(benchmark::kMillisecond);

void BM_FilterLines100k(benchmark::State& state) {
    auto t = MakeTable();
    TStringList lines;
    lines.AddObject(QStringLiteral("NOMBRE=?9"), FiltroSinMayusculas());
    lines.Add(QStringLiteral("IMPORTE=>=1000"));
    t->SetFiltros(lines);
    t->SetFiltered(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(t->RecordCount());
    // Counts rows held, not rows passing, so both filter forms report comparable rates.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterLines100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
