// The issued-invoice window's first paint in a fresh process: the CPU time from the moment the
// user opens "Facturas emitidas" to the window's first paint, on the company database with the
// program's main window and data modules already made, as after the program's start. What a
// later opening finds ready (the dictionary loaded, statements prepared, fonts and styles warm)
// this one pays for, so each run is a process of its own, started from this program.
//   bench_primerpintado_bench                    medians of 9 runs (CPU and wall milliseconds)
//   bench_primerpintado_bench --primer-pintado=PATH one run on the database PATH, printing
//                                                "cpu_ms wall_ms second_cpu_ms second_wall_ms"
// The second opening, in the same process after the first window closed, is what every later
// opening costs: the dictionary loaded and the window's statements kept prepared on the connection.
// The company database is a copy of the tests' template (built on first use); the runs read
// the copy one after another, and BM_FacturasEmitidasTrasInstalar gives each run a fresh copy.
// The load of the machine is in the label.
#include "datasets/qeldatasetsinit.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/certstore/opensslinit.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "support/spinefixture.h"
#include "support/testdb.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/sending/formenvio.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kChildFlag[] = "--primer-pintado=";

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Notes the first paint of the widget it watches.
class PrimerPintado : public QObject {
public:
    bool pintado = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            pintado = true;
        return false;
    }
};

// One run in this process on the database `path`: prints "cpu_ms wall_ms"; 0 when it painted.
int Hijo(const QString& path) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_primerpintado_bench";
    char* argv[] = {name, nullptr};
    TQelApplication app(argc, argv);
    LoadOpenSSLProviders();
    TQelUIServiceScope ui(std::make_unique<TQelScriptedUIService>());
    RegisterDataSetHooks();
    RegistrarFormulariosEnvio();
    RegistrarFormulariosVentas();
    int result = 1;
    {
        SpineEnv env;
        std::unique_ptr<TInitAppBase> initApp = env.Start<TQelAppOptPendrel>(path);
        QPointer<TFormPrincipal> ventana = new TFormPrincipal();
        ventana->AfterConstruction();
        std::unique_ptr<TDMPrincipalPendrel> dm =
            TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, initApp.get());
        ventana->show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();

        // The first opening, then a second one after the first window closed.
        double cpu[2] = {}, wall[2] = {};
        bool pintado = true;
        for (int vez = 0; vez < 2 && pintado; ++vez) {
            PrimerPintado filtro;
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = ProcessCpuSeconds();
            TQelFormBase* form = AbrirFormulario(
                ventana.data(),
                [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); }, 0,
                QString());
            if (form) {
                form->installEventFilter(&filtro);
                const auto limit = wallStart + std::chrono::seconds(60);
                while (!filtro.pintado && std::chrono::steady_clock::now() < limit)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            cpu[vez] = ProcessCpuSeconds() - cpuStart;
            wall[vez] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            pintado = filtro.pintado;
            if (form)
                form->removeEventFilter(&filtro);
            for (TQelFormBase* f : TQelFormBase::Formularios())
                if (f != ventana.data())
                    delete f->Ventana();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
        if (pintado) {
            std::printf("%.3f %.3f %.3f %.3f\n", cpu[0] * 1e3, wall[0] * 1e3, cpu[1] * 1e3,
                        wall[1] * 1e3);
            result = 0;
        }
        dm.reset();
        delete ventana.data();
    }
    return result;
}

bool Correr(const QString& path, double& cpuMs, double& wallMs, double& cpu2Ms, double& wall2Ms) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = 0;
    const std::string command =
        std::string("'") + self + "' " + kChildFlag + "'" + path.toStdString() + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    const int fields = std::fscanf(child, "%lf %lf %lf %lf", &cpuMs, &wallMs, &cpu2Ms, &wall2Ms);
    return pclose(child) == 0 && fields == 4;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

void BM_FacturasEmitidasPrimerPintado(benchmark::State& state) {
    static TestDatabase db;
    std::vector<double> cpu, wall, cpu2, wall2;
    for (auto _ : state) {
        double c = 0, w = 0, c2 = 0, w2 = 0;
        if (!Correr(db.path(), c, w, c2, w2))
            state.SkipWithError("the child process failed");
        cpu.push_back(c);
        wall.push_back(w);
        cpu2.push_back(c2);
        wall2.push_back(w2);
    }
    state.counters["cpu_ms"] = Median(cpu);
    state.counters["wall_ms"] = Median(wall);
    state.counters["second_cpu_ms"] = Median(cpu2);
    state.counters["second_wall_ms"] = Median(wall2);
    state.SetLabel(LoadAverage());
}
BENCHMARK(BM_FacturasEmitidasPrimerPintado)->Iterations(9)->Unit(benchmark::kMillisecond);

// The same on a fresh copy of the company database for every run: the first opening after an
// install, which also registers the window's components in the database.
void BM_FacturasEmitidasTrasInstalar(benchmark::State& state) {
    std::vector<double> cpu, wall;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<TestDatabase>();
        state.ResumeTiming();
        double c = 0, w = 0, c2 = 0, w2 = 0;
        if (!Correr(db->path(), c, w, c2, w2))
            state.SkipWithError("the child process failed");
        cpu.push_back(c);
        wall.push_back(w);
    }
    state.counters["cpu_ms"] = Median(cpu);
    state.counters["wall_ms"] = Median(wall);
    state.SetLabel(LoadAverage());
}
BENCHMARK(BM_FacturasEmitidasTrasInstalar)->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kChildFlag, sizeof kChildFlag - 1) == 0)
        return Hijo(QString::fromLocal8Bit(argv[1] + sizeof kChildFlag - 1));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
