// The memory dataset's hot paths: appending rows and Locate over a large table.

#include "platform/db/memdataset.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kRows = 100000;

// Rows carry ID 0 to rows - 1 and a name ending in the same number, so a key made from rows - 1
// matches the last row alone.
std::unique_ptr<TMemDataSet> MakeTable(int rows) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    ds->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds->Open();
    // The field pointers are fetched once, after Open, and reused for every row: the setters write
    // to the record that Append has started and Post stores.
    TField* id = ds->Fields()[0];
    TField* nombre = ds->Fields()[1];
    TField* importe = ds->Fields()[2];
    for (int i = 0; i < rows; ++i) {
        ds->Append();
        id->SetAsInteger(i);
        nombre->SetAsString(QStringLiteral("Cliente %1").arg(i));
        importe->SetAsFloat(i * 1.5);
        ds->Post();
    }
    return ds;
}

void BM_Append100k(benchmark::State& state) {
    for (auto _ : state) {
        // Creating, opening and destroying the dataset fall inside the timing, along with the
        // 100000 appends.
        auto ds = MakeTable(kRows);
        benchmark::DoNotOptimize(ds->RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Append100k)->Unit(benchmark::kMillisecond);

// Worst case: the key is on the last row, so every row is compared.
void BM_LocateIntegerLast(benchmark::State& state) {
    auto ds = MakeTable(kRows);
    for (auto _ : state)
        benchmark::DoNotOptimize(ds->Locate(QStringLiteral("ID"), kRows - 1));
    // Items are rows scanned, not searches: one Locate counts as 100000.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocateIntegerLast)->Unit(benchmark::kMillisecond);

void BM_LocateTextCaseInsensitivePartialLast(benchmark::State& state) {
    auto ds = MakeTable(kRows);
    // The lower-case initial matches only through loCaseInsensitive. As a prefix, "cliente 99999"
    // still fits no earlier row, so the partial search also runs to the end.
    const Variant key(QStringLiteral("cliente %1").arg(kRows - 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ds->Locate(QStringLiteral("NOMBRE"), key, loCaseInsensitive | loPartialKey));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocateTextCaseInsensitivePartialLast)->Unit(benchmark::kMillisecond);

void BM_LocateTwoFieldsLast(benchmark::State& state) {
    auto ds = MakeTable(kRows);
    // The key values follow the order of the names in "ID;NOMBRE".
    const Variant key = VarArrayOf({kRows - 1, QStringLiteral("Cliente %1").arg(kRows - 1)});
    for (auto _ : state)
        benchmark::DoNotOptimize(ds->Locate(QStringLiteral("ID;NOMBRE"), key));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocateTwoFieldsLast)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
