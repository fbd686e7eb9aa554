// Format and FormatDateTime run for every trace line; these keep an eye on their cost.
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"

#include <benchmark/benchmark.h>

// Times four text conversions, each on one fixed input set up before its loop, with DoNotOptimize
// keeping the unused result from being optimised away.
static void BM_FormatTraceLine(benchmark::State& state) {
    // Arguments are taken in order, so the last, 48879, meets %x and gives the hex digits BEEF.
    const QString fmt = QStringLiteral("%s: %d filas en %.3f s (%-8s|%x)");
    const Variant name(QStringLiteral("SII_FACTURAS")), rows(1252), secs(0.125),
        tag(QStringLiteral("OK")), code(48879);
    for (auto _ : state)
        benchmark::DoNotOptimize(Format(fmt, {name, rows, secs, tag, code}));
}
BENCHMARK(BM_FormatTraceLine);

static void BM_FormatDateTimeStamp(benchmark::State& state) {
    // Minutes are nn, because mm is the month.
    const QString fmt = QStringLiteral("yyyy/mm/dd hh:nn:ss.zzz");
    const TDateTime value = EncodeDateTime(2024, 12, 31, 23, 59, 59, 999);
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatDateTime(fmt, value));
}
BENCHMARK(BM_FormatDateTimeStamp);

static void BM_FormatFloatGrouped(benchmark::State& state) {
    // 1234567.891 needs two group separators and rounding to .89.
    const QString fmt = QStringLiteral("#,##0.00");
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatFloat(fmt, 1234567.891));
}
BENCHMARK(BM_FormatFloatGrouped);

static void BM_StrToFloat(benchmark::State& state) {
    // The decimal mark is a comma, so parsing depends on the library's decimal separator.
    const QString text = QStringLiteral("1234,5678");
    for (auto _ : state)
        benchmark::DoNotOptimize(StrToFloat(text));
}
BENCHMARK(BM_StrToFloat);

BENCHMARK_MAIN();
