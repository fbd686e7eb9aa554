// The data-aware grid against its peer, as an outsider compares them: a 10-column table of 100k
// (and of 1M) rows on a temporary file of the embedded engine, shown in a 900x700 window on the
// offscreen platform and taken to its last row, each side in a fresh process of its own:
// - grid: TQelDBGrid over TIBDataSet (as bench_dbgrid_bench opens it), taken to the end with
//   Ctrl+End, as a user does;
// - peer: Qt's QTableView over QSqlQueryModel with the QIBASE driver on the same file, fetchMore
//   until the model has every row, then scrolled to the bottom with the last row current.
// Each child times the CPU of its process (the engine's threads included) from the open of the
// query to the last row painted, and prints it with the CPU of the whole process and its peak
// resident memory (VmHWM). Rounds alternate which side goes first; the counters are the medians of
// each side and of the per-round ratios grid / peer, the label the load:
//   bench_gridpeer_bench [--benchmark_filter=GridFrenteAQSqlQueryModel/1000000]
// Without the QIBASE driver (Debian's libqt6sql6-ibase) only the grid is measured and the label
// says that the peer is missing.
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/datasource.h"
#include "startup/memoriaproceso.h"
#include "support/benchdb.h"
#include "support/benchproc.h"
#include "support/benchrows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kChildFlag[] = "--grid-child=";
constexpr int kWidth = 900;
constexpr int kHeight = 700;

QString TableOf(int rows) {
    return rows == 100000 ? QStringLiteral("BENCH_ROWS") : QStringLiteral("BENCH_ROWS_1M");
}

// Whether `model` holds every row with the last one's note as the engine wrote it (the same text
// on both sides, so both read the same rows in the same code page).
bool HoldsEveryRow(const QAbstractItemModel& model, int rows) {
    const QString note = model.data(model.index(rows - 1, 8)).toString();
    return model.rowCount() == rows && !model.canFetchMore({}) &&
           note == QStringLiteral("nota ñ ") + QString::number(rows - 1);
}

// The database of the rounds, its tables made on first use; detached while children run.
class GridPeerDatabase : public BenchDatabase {
public:
    void Ensure(int rows) {
        if (!Connected())
            Attach();
        for (int made : made_)
            if (made == rows)
                return;
        MakeRowsTable(*this, TableOf(rows), rows);
        made_.push_back(rows);
    }
    bool Connected() { return db.Connected(); }

private:
    std::vector<int> made_;
};

GridPeerDatabase& Database() {
    static GridPeerDatabase database;
    return database;
}

bool PeerAvailable() {
    return QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE"));
}

// What a child prints: CPU ms of the work, CPU ms of the whole process, peak resident MB.
void Report(double workCpu) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double process = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("%.3f %.3f %.3f\n", workCpu * 1e3, process, double(StatusBytes("VmHWM:")) / 1e6);
}

// The program's side: the grid over its dataset, Ctrl+End.
int GridChild(const QString& path, int rows) {
    AjustarMemoriaDelProceso();
    TIBDatabase db;
    OpenBenchConnection(db, path);
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    bool reached = false;
    {
        TIBDataSet ds;
        ds.SetDatabase(&db);
        ds.SetTransaction(&tr);
        ds.SetSelectSQL(RowsSelect(TableOf(rows)));
        ds.Prepare();
        TDataSource source;
        source.SetDataSet(&ds);
        TQelDBGrid grid;
        grid.resize(kWidth, kHeight);
        grid.show();
        QApplication::processEvents();
        const double start = ProcessCpuSeconds();
        ds.Open();
        grid.SetDataSource(&source);
        QApplication::processEvents();
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(&grid, &end);
        QApplication::processEvents();
        grid.viewport()->repaint();
        const double work = ProcessCpuSeconds() - start;
        const int last = grid.rowAt(grid.viewport()->height() - 1);
        reached = HoldsEveryRow(*grid.Model(), rows) && grid.currentIndex().row() == rows - 1 &&
                  (last == -1 || last == rows - 1);
        if (reached)
            Report(work);
        grid.SetDataSource(nullptr);
        ds.Close();
    }
    tr.Rollback();
    db.Close();
    return reached ? 0 : 1;
}

// The peer: QTableView over QSqlQueryModel on the QIBASE driver, every row fetched, then the last
// one made current and scrolled to.
int PeerChild(const QString& path, int rows) {
    bool reached = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"));
        db.setDatabaseName(path);
        // The driver attaches with UTF8 by itself; a plain path is the embedded engine.
        db.setUserName(QStringLiteral("SYSDBA"));
        if (!db.open()) {
            std::fprintf(stderr, "gridpeer: %s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        QTableView view;
        view.resize(kWidth, kHeight);
        view.show();
        QApplication::processEvents();
        const double start = ProcessCpuSeconds();
        QSqlQueryModel model;
        model.setQuery(RowsSelect(TableOf(rows)), db);
        view.setModel(&model);
        QApplication::processEvents();
        while (model.canFetchMore())
            model.fetchMore();
        view.setCurrentIndex(model.index(model.rowCount() - 1, 0));
        view.scrollToBottom();
        QApplication::processEvents();
        view.viewport()->repaint();
        const double work = ProcessCpuSeconds() - start;
        const int last = view.rowAt(view.viewport()->height() - 1);
        reached = HoldsEveryRow(model, rows) && view.currentIndex().row() == rows - 1 &&
                  (last == -1 || last == rows - 1);
        if (reached)
            Report(work);
        view.setModel(nullptr);
        model.clear();
        db.close();
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    return reached ? 0 : 1;
}

// What one side's process measured.
struct Run {
    double cpuMs = 0, processCpuMs = 0, peakMB = 0;
};

// Runs one side in a fresh process; false when it failed.
bool RunChild(const char* side, const QString& path, int rows, Run& run) {
    FILE* child = StartSelf(std::string(kChildFlag) + side + " '" + path.toStdString() + "' " +
                            std::to_string(rows));
    if (!child)
        return false;
    const int fields =
        std::fscanf(child, "%lf %lf %lf", &run.cpuMs, &run.processCpuMs, &run.peakMB);
    return pclose(child) == 0 && fields == 3;
}

// Rounds of one grid process and one peer process, the first turning from one round to the
// next. Counters: the medians of each side's CPU ms of the work (*_cpu_ms), of the whole process
// (*_process_cpu_ms) and peak MB (*_peak_MB), and the medians of the per-round ratios grid / peer
// (cpu_ratio, process_cpu_ratio, mem_ratio).
void BM_GridFrenteAQSqlQueryModel(benchmark::State& state) {
    GridPeerDatabase& bench = Database();
    const int rows = int(state.range(0));
    bench.Ensure(rows);
    bench.Detach();
    const bool peer = PeerAvailable();
    const int sides = peer ? 2 : 1;
    constexpr const char* kSides[] = {"grid", "peer"};
    std::vector<double> cpuOf[2], processOf[2], peakOf[2], cpuRatio, processRatio, memRatio;
    int first = 0;
    for (auto _ : state) {
        Run run[2];
        for (int turn = 0; turn < sides; ++turn) {
            const int side = (first + turn) % sides;
            if (!RunChild(kSides[side], bench.Path(), rows, run[side]))
                state.SkipWithError("the child process failed");
        }
        first = (first + 1) % sides;
        for (int side = 0; side < sides; ++side) {
            cpuOf[side].push_back(run[side].cpuMs);
            processOf[side].push_back(run[side].processCpuMs);
            peakOf[side].push_back(run[side].peakMB);
        }
        if (peer) {
            cpuRatio.push_back(run[0].cpuMs / run[1].cpuMs);
            processRatio.push_back(run[0].processCpuMs / run[1].processCpuMs);
            memRatio.push_back(run[0].peakMB / run[1].peakMB);
        }
    }
    for (int side = 0; side < sides; ++side) {
        const std::string name = kSides[side];
        state.counters[name + "_cpu_ms"] = Median(cpuOf[side]);
        state.counters[name + "_process_cpu_ms"] = Median(processOf[side]);
        state.counters[name + "_peak_MB"] = Median(peakOf[side]);
    }
    if (peer) {
        state.counters["cpu_ratio"] = Median(cpuRatio);
        state.counters["process_cpu_ratio"] = Median(processRatio);
        state.counters["mem_ratio"] = Median(memRatio);
    }
    state.SetLabel(LoadAverage() +
                   (peer ? "" : "; peer missing: no QIBASE driver (libqt6sql6-ibase)"));
}
BENCHMARK(BM_GridFrenteAQSqlQueryModel)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

} // namespace

// A child of the rounds (its side, the database and the rows), or the benchmarks.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strncmp(argv[1], kChildFlag, sizeof kChildFlag - 1) == 0) {
        QApplication app(argc, argv);
        const char* side = argv[1] + sizeof kChildFlag - 1;
        const QString path = QString::fromLocal8Bit(argv[2]);
        const int rows = std::atoi(argv[3]);
        return std::strcmp(side, "grid") == 0 ? GridChild(path, rows) : PeerChild(path, rows);
    }
    QCoreApplication app(argc, argv);
    if (!PeerAvailable())
        std::fprintf(stderr, "gridpeer: the QIBASE driver is missing (libqt6sql6-ibase): the peer "
                             "QSqlQueryModel is skipped, only the grid is measured\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
