// The report engine on a list of 1000 rows: preparing the pages, and preparing plus writing
// the PDF (what the query form does for a printed list). Target: under 1 s for the PDF. And one
// memo of many lines exported to text, HTML and CSV, linear in its lines. And the list to PDF
// against a python canvas library drawing the same (pairs interleaved, CPU time):
//   bench_report_bench --benchmark_filter=Reportlab
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frexport.h"
#include "platform/report/frreport.h"
#include "startup/memoriaproceso.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// ---- against a python canvas library ----------------------------------------------------

// The same list drawn with reportlab's canvas (Debian's python3-reportlab): the 1000 rows of
// Datos, a header with the page number on each A4 page, 5 mm rows, the count at the end, the
// page streams compressed as ours are. The script reads a line for each PDF it is to write and
// answers the CPU milliseconds the drawing and writing took.
const char* const kReportlab = R"(import sys, time
from reportlab.pdfgen import canvas
from reportlab.lib.units import mm

def importe(v):
    return "{:,.2f}".format(v).replace(",", "X").replace(".", ",").replace("X", ".")

def lista(path):
    alto = 297 * mm
    c = canvas.Canvas(path, pagesize=(210 * mm, alto), pageCompression=1)
    c.setTitle("Lista")
    c.setCreator("QelvoPendrel")
    filas = [("F-%06d" % i, "Cliente número %d, S.L." % i, 12.5 * i) for i in range(1, 1001)]
    pagina = 1
    y = alto - 12 * mm
    def cabecera():
        c.setFont("Helvetica-Bold", 12)
        c.drawString(0, alto - 7 * mm, "Lista de facturas")
        c.setFont("Helvetica", 10)
        c.drawRightString(190 * mm, alto - 5 * mm, "Página %d" % pagina)
    cabecera()
    for n, (numero, nombre, valor) in enumerate(filas, 1):
        if y - 5 * mm < 0:
            c.showPage()
            pagina += 1
            y = alto - 12 * mm
            cabecera()
        c.setFont("Helvetica", 10)
        c.drawRightString(15 * mm, y - 4 * mm, str(n))
        c.drawString(17 * mm, y - 4 * mm, numero)
        c.drawString(50 * mm, y - 4 * mm, nombre)
        c.drawRightString(190 * mm, y - 4 * mm, importe(valor))
        y -= 5 * mm
    c.drawString(0, y - 6 * mm, "Filas: %d" % len(filas))
    c.showPage()
    c.save()

for linea in sys.stdin:
    inicio = time.process_time()
    lista(linea.strip())
    print("%.3f" % ((time.process_time() - inicio) * 1000), flush=True)
)";

double CpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pairs of the list to PDF, ours (prepared and written) and reportlab's in a python process
// started once, the first alternating from one pair to the next; CPU time of each side. Counters:
// the medians of both and of the per-pair ratios ours / reportlab; the label is the load.
void BM_ListaPdfFrenteAReportlab(benchmark::State& state) {
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("lista.py"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(kReportlab) < 0) {
            state.SkipWithError("cannot write the script");
            return;
        }
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {script});
    if (!python.waitForStarted()) {
        state.SkipWithError("no /usr/bin/python3");
        return;
    }
    const QByteArray suyo = dir.filePath(QStringLiteral("reportlab.pdf")).toUtf8() + '\n';
    auto ds = Datos(1000);
    TfrReport r;
    r.SetDataSet(QStringLiteral("frDatos"), ds.get());
    r.LoadFromString(QString::fromUtf8(kLista));
    const QString nuestro = dir.filePath(QStringLiteral("lista.pdf"));
    std::vector<double> nuestros, suyos, razones;
    bool primeroNuestro = true;
    for (auto _ : state) {
        double cpu[2] = {};
        for (int turno = 0; turno < 2; ++turno) {
            const int lado = primeroNuestro ? turno : 1 - turno; // 0: ours
            if (lado == 0) {
                const double inicio = CpuMs();
                r.PrepareReport();
                r.ExportTo(nuestro);
                cpu[0] = CpuMs() - inicio;
                continue;
            }
            python.write(suyo);
            python.waitForBytesWritten();
            while (!python.canReadLine() && python.waitForReadyRead(60000)) {
            }
            bool ok = false;
            cpu[1] = python.readLine().trimmed().toDouble(&ok);
            if (!ok || cpu[1] <= 0) {
                state.SkipWithError(python.readAllStandardError().constData());
                return;
            }
        }
        primeroNuestro = !primeroNuestro;
        nuestros.push_back(cpu[0]);
        suyos.push_back(cpu[1]);
        razones.push_back(cpu[0] / cpu[1]);
    }
    python.closeWriteChannel();
    python.waitForFinished();
    state.counters["nuestro_cpu_ms"] = Mediana(nuestros);
    state.counters["reportlab_cpu_ms"] = Mediana(suyos);
    state.counters["cpu_ratio"] = Mediana(razones);
    QFile carga(QStringLiteral("/proc/loadavg"));
    if (carga.open(QIODevice::ReadOnly))
        state.SetLabel("load " + carga.readAll().trimmed().toStdString());
}
BENCHMARK(BM_ListaPdfFrenteAReportlab)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The program's setting of the allocator (QEL_BENCH_SIN_AJUSTE=1 leaves the library's
    // defaults, to see what it brings).
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_SIN_AJUSTE"))
        AjustarMemoriaDelProceso();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
