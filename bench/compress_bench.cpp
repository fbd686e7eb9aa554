// Compression throughput on about 4 MB of XML-like records, the kind of exchange data the program
// compresses. `--dump=FILE` writes the input to FILE and exits, so that external tools can be
// measured on the same bytes.
#include "base/qelcompress.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace {

// The text is built once, on the first call, and every benchmark and the dump share that one array
// by reference. Each value depends only on the loop index, so separate runs work on identical
// bytes and their figures compare.
const QByteArray& Input() {
    static const QByteArray data = [] {
        QByteArray s;
        // The size is tested before each append, so the text ends with a whole record and slightly
        // exceeds 4 MiB. Each arg() fills every occurrence of the lowest marker left, so the order
        // of the calls matters: i = 1 gives issuer B10007919, number FE-1/2024, date 02-02-2024,
        // amounts 37,01 and 211,01. The product for the fingerprint wraps modulo 2^64 and, its
        // factor being odd, differs for every i, which keeps that field from being repeated text.
        for (int i = 0; s.size() < 4 * 1024 * 1024; ++i)
            s += QStringLiteral("<RegistroAlta><IDFactura><IDEmisorFactura>B%1</IDEmisorFactura>"
                                "<NumSerieFactura>FE-%2/%3</NumSerieFactura>"
                                "<FechaExpedicion>%4-%5-2024</FechaExpedicion></IDFactura>"
                                "<Descripcion>Suministro nº %2 de material de oficina</Descripcion>"
                                "<CuotaTotal>%6,%7</CuotaTotal><ImporteTotal>%8,%7</ImporteTotal>"
                                "<Huella>%9</Huella></RegistroAlta>\n")
                     .arg(10000000 + (i * 7919) % 90000000)
                     .arg(i)
                     .arg(2024)
                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i * 37 % 5000)
                     .arg(i % 100, 2, 10, QLatin1Char('0'))
                     .arg(i * 211 % 25000)
                     .arg(QString::number(quint64(i) * 0x9E3779B97F4A7C15ull, 16).toUpper())
                     .toUtf8();
        return s;
    }();
    return data;
}

// What the program does: CompressString with method 1 (zlib, level 9) polled every 10 ms.
void BM_CompressStringZlib(benchmark::State& state) {
    const int sleepMs = int(state.range(0));
    QByteArray out;
    for (auto _ : state) {
        CompressString(Input(), nullptr, sleepMs, cmZlibStream, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts uncompressed bytes, and the ratio is input over output, so higher is
    // better for both.
    state.SetBytesProcessed(state.iterations() * Input().size());
    state.counters["ratio"] = double(Input().size()) / double(out.size());
}
// Wall time is measured because the waits between polls use almost no CPU; CPU time would hide the
// cost of the longer interval.
BENCHMARK(BM_CompressStringZlib)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Method 2's framing routine alone, at the level the front ends pass and at maximum.
void BM_CompressMemStreamGzip(benchmark::State& state) {
    QBuffer in;
    // QBuffer ignores setData while open, so the data goes in first.
    in.setData(Input());
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    for (auto _ : state)
        CompressMemStream(in, out, int(state.range(0)), cfGzip);
    state.SetBytesProcessed(state.iterations() * Input().size());
    state.counters["ratio"] = double(Input().size()) / double(out.size());
}
BENCHMARK(BM_CompressMemStreamGzip)->Arg(clDefault)->Arg(clMax)->Unit(benchmark::kMillisecond);

void BM_DecompressMemStreamGzip(benchmark::State& state) {
    QBuffer in;
    in.open(QIODevice::ReadWrite);
    {
        // The compressed input is prepared once, outside the timing; the loop then only reads it
        // back.
        QBuffer src;
        src.setData(Input());
        src.open(QIODevice::ReadOnly);
        CompressMemStream(src, in, clMax, cfGzip);
    }
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    for (auto _ : state)
        DecompressMemStream(in, out);
    // Counts the bytes produced, not the compressed bytes read, so the figure compares with the
    // compression ones.
    state.SetBytesProcessed(state.iterations() * Input().size());
}
BENCHMARK(BM_DecompressMemStreamGzip)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        // Handled before the benchmark library sees the arguments, since it would reject this
        // option as unrecognized.
        if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            QFile f(QString::fromLocal8Bit(argv[i] + 7));
            // A short write also gives exit code 1, so a truncated dump is not taken for the full
            // input.
            if (!f.open(QIODevice::WriteOnly) || f.write(Input()) != Input().size())
                return 1;
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
