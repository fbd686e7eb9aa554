// Sorted string lists of 100k items: building them in random order, searching and name=value
// look-ups must stay logarithmic in the search.
#include "platform/rtl/stringlist.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {

// Measures TStringList in sorted mode: adding 100,000 keys, finding whole items with IndexOf and
// finding values by name. The three benchmarks share one key list and fill their lists through
// BuildSorted; the two look-up benchmarks do so before timing starts.
constexpr int kItems = 100000;

QStringList Keys() {
    QStringList keys;
    keys.reserve(kItems);
    // The fixed seed gives the same keys in each run; the index after '=' keeps items distinct
    // even if a random number repeats.
    QRandomGenerator rng(42);
    for (int i = 0; i < kItems; ++i)
        keys << QStringLiteral("Clave%1=%2").arg(rng.generate()).arg(i);
    return keys;
}

const QStringList& SharedKeys() {
    static const QStringList keys = Keys();
    return keys;
}

void BuildSorted(TStringList& l) {
    l.SetSorted(true);
    l.SetDuplicates(dupAccept);
    for (const QString& k : SharedKeys())
        l.Add(k);
}

void BM_SortedAdd(benchmark::State& state) {
    for (auto _ : state) {
        TStringList l;
        BuildSorted(l);
        benchmark::DoNotOptimize(l.Count());
    }
}
BENCHMARK(BM_SortedAdd)->Unit(benchmark::kMillisecond);

void BM_SortedIndexOf(benchmark::State& state) {
    TStringList l;
    BuildSorted(l);
    const QStringList& keys = SharedKeys();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l.IndexOf(keys[i]));
        // 7919 shares no factor with 100000, so every index is visited before one repeats: 0,
        // 7919, ... 95028, then 102947 wraps to 2947.
        i = (i + 7919) % kItems;
    }
}
BENCHMARK(BM_SortedIndexOf);

void BM_SortedValues(benchmark::State& state) {
    TStringList l;
    BuildSorted(l);
    QStringList names;
    for (const QString& k : SharedKeys())
        names << k.section(QLatin1Char('='), 0, 0);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l.Values(names[i]));
        i = (i + 7919) % kItems;
    }
}
BENCHMARK(BM_SortedValues);

} // namespace

BENCHMARK_MAIN();
