// Writing and reading back a 100 000-row, 10-column sheet as xlsx and as ods.

#include "platform/sheet/workbook.h"

#include <benchmark/benchmark.h>

namespace {

void Fill(TsWorkbook& wb) {
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Datos"));
    for (uint32_t r = 0; r < 100000; ++r)
        for (uint32_t c = 0; c < 10; ++c) {
            if (c % 2)
                s->WriteNumber(r, c, r * 10.0 + c + 0.25);
            else
                s->WriteText(r, c, QStringLiteral("Texto %1-%2").arg(r % 1000).arg(c));
        }
}

void BM_Write(benchmark::State& state, TsSpreadsheetFormat format) {
    TsWorkbook wb;
    Fill(wb);
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = wb.WriteToBytes(format);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.counters["bytes"] = double(size);
}

void BM_Read(benchmark::State& state, TsSpreadsheetFormat format) {
    TsWorkbook wb;
    Fill(wb);
    const QByteArray bytes = wb.WriteToBytes(format);
    for (auto _ : state) {
        TsWorkbook back;
        back.ReadFromBytes(bytes, format);
        benchmark::DoNotOptimize(back.Sheet(0)->Cells().size());
    }
}

BENCHMARK_CAPTURE(BM_Write, xlsx, TsSpreadsheetFormat::OOXML)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, xlsx, TsSpreadsheetFormat::OOXML)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, ods, TsSpreadsheetFormat::OpenDocument)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, ods, TsSpreadsheetFormat::OpenDocument)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
