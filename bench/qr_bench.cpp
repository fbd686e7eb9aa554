// The QR image every chained record stores (ImagenQr), against the same image with the mask chosen
// by libzint itself (ImagenQrLibzint, what ImagenQr did before choosing the mask on its own): a
// Verifactu address (argument 0, version 7) and a TicketBAI one (argument 1, version 6).
#include "taxrecords/records/textosregistro.h"

#include <benchmark/benchmark.h>

namespace {

QString Direccion(int tipo) {
    if (tipo == 0)
        return VerifactuUrlQr(
            QStringLiteral("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR"),
            QStringLiteral("B00000000"), QStringLiteral("V-000123"), QDate(2024, 3, 5), 2140.6);
    return TbaiUrlQr(QStringLiteral("https://batuz.eus/QRTBAI/"),
                     QStringLiteral("TBAI-B00000000-050324-ABCDEFGHIJKLM-101"), QStringLiteral("T"),
                     QStringLiteral("T-000123"), 2140.6, false);
}

void BM_ImagenQr(benchmark::State& state) {
    const QString url = Direccion(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ImagenQr(url));
}
BENCHMARK(BM_ImagenQr)->Arg(0)->Arg(1);

void BM_ImagenQrLibzint(benchmark::State& state) {
    const QString url = Direccion(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ImagenQrLibzint(url));
}
BENCHMARK(BM_ImagenQrLibzint)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
