// The report engine on a list of 1000 rows: preparing the pages, and preparing plus writing
// the PDF (what the query form does for a printed list). Target: under 1 s for the PDF. And one
// memo of many lines exported to text, HTML and CSV, linear in its lines.
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frexport.h"
#include "platform/report/frreport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

const char* const kLista = R"(<report title="Lista">
  <band type="PageHeader" height="12">
    <memo left="0" top="0" width="120" height="7" size="12" bold="1">Lista de facturas</memo>
    <memo left="150" top="0" width="40" height="5" align="right">Página [PAGE#]</memo>
  </band>
  <band type="MasterData" height="5" dataset="frDatos">
    <memo left="0" top="0" width="15" height="5" align="right">[LINE#]</memo>
    <memo left="17" top="0" width="30" height="5">[frDatos."NUMERO"]</memo>
    <memo left="50" top="0" width="90" height="5">[NOMBRE]</memo>
    <memo left="150" top="0" width="40" height="5" align="right" format="#,##0.00">[IMPORTE]</memo>
  </band>
  <band type="ReportSummary" height="8"><memo width="100" top="2">Filas: [LINE#]</memo></band>
</report>)";

std::unique_ptr<TMemDataSet> Datos(int filas) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("NUMERO"), ftString, 20);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 80);
    ds->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds->CreateDataSet();
    for (int i = 1; i <= filas; ++i)
        ds->AppendRecord({QStringLiteral("F-%1").arg(i, 6, 10, QLatin1Char('0')),
                          QStringLiteral("Cliente número %1, S.L.").arg(i), 12.5 * i});
    return ds;
}

void BM_ListaPreparar(benchmark::State& state) {
    auto ds = Datos(1000);
    TfrReport r;
    r.SetDataSet(QStringLiteral("frDatos"), ds.get());
    r.LoadFromString(QString::fromUtf8(kLista));
    for (auto _ : state)
        benchmark::DoNotOptimize(r.PrepareReport());
    state.counters["paginas"] = double(r.PreparedPages().size());
}
BENCHMARK(BM_ListaPreparar)->Unit(benchmark::kMillisecond);

void BM_ListaPdf(benchmark::State& state) {
    auto ds = Datos(1000);
    QTemporaryDir dir;
    TfrReport r;
    r.SetDataSet(QStringLiteral("frDatos"), ds.get());
    r.LoadFromString(QString::fromUtf8(kLista));
    const QString pdf = dir.filePath(QStringLiteral("lista.pdf"));
    for (auto _ : state) {
        r.PrepareReport();
        r.ExportTo(pdf);
    }
    state.counters["paginas"] = double(r.PreparedPages().size());
}
BENCHMARK(BM_ListaPdf)->Unit(benchmark::kMillisecond);

// One memo of N lines (a long text field) exported to text, HTML or CSV: the time grows in step
// with the lines (10k, 20k and 40k lines).
void BM_MemoLargoExportar(benchmark::State& state) {
    TfrPreparedPage pagina;
    TfrPreparedObject memo;
    memo.Rect = QRectF(10, 10, 100, 5);
    QStringList lineas;
    for (int64_t i = 0; i < state.range(0); ++i)
        lineas << QStringLiteral("Línea %1 de un texto largo").arg(i);
    memo.Text = lineas.join(QLatin1Char('\n'));
    pagina.Objects.push_back(memo);
    const std::vector<TfrPreparedPage> paginas{pagina};
    for (auto _ : state) {
        switch (state.range(1)) {
        case 0:
            benchmark::DoNotOptimize(frExportText(paginas));
            break;
        case 1:
            benchmark::DoNotOptimize(frExportHtml(paginas, QStringLiteral("Memo")));
            break;
        default:
            benchmark::DoNotOptimize(frExportCsv(paginas));
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetLabel(state.range(1) == 0 ? "txt" : state.range(1) == 1 ? "html" : "csv");
}
BENCHMARK(BM_MemoLargoExportar)
    ->ArgsProduct({{10000, 20000, 40000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
