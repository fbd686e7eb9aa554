// Open and fetch of a 10-column table of 100k rows (and of 1M rows) through TIBDataSet, reading
// every field once in its own kind, against the same work done with the client library's own
// calls (texts converted to program text, NUMERIC to Currency, dates to TDateTime); Locate over
// the rows; and the resident memory a scan of 1M rows takes with a forward-only dataset against a
// scrollable one. The database is a temporary file of the embedded engine.
//
// BM_DataSetOverClientLibrary runs the two side by side in one process, alternating which goes
// first, 15 times each, and reports the medians and the median of the per-pair ratios, in wall
// time and in the process's CPU time (the engine's threads included):
//   bench_ibdataset_bench --benchmark_filter=DataSetOverClientLibrary
// The two alone, interleaved by the library (medians of 15 runs each):
//   bench_ibdataset_bench --benchmark_filter='TIBDataSet|ClientLibrary'
//     --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
// The first open of a process, the dataset's against the client library's (reading only, and
// keeping the rows as a scrollable dataset must), each in a fresh process (CPU time of the read,
// its page faults, peak resident memory of the process, medians of 9 rounds, the load in the
// label):
//   bench_ibdataset_bench --benchmark_filter=FirstOpen
#include "fbaccess/ibcustomdataset.h"
#include "platform/rtl/codepage.h"
#include "startup/memoriaproceso.h"
#include "support/benchdb.h"
#include "support/benchproc.h"
#include "support/benchrows.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 10;
const QString kSelect = QStringLiteral(
    "select ID, NAME, CODE, AMOUNT, QTY, PRICE, DDAY, TS, NOTE, FLAG from BENCH_ROWS order by ID");
const QString kSelectMillion = QStringLiteral("select ID, NAME, CODE, AMOUNT, QTY, PRICE, DDAY, "
                                              "TS, NOTE, FLAG from BENCH_ROWS_1M order by ID");

// The rows every case reads, filled once for the whole program and read once before timing.
class RowsDatabase : public BenchDatabase {
public:
    RowsDatabase() { Fill(QStringLiteral("BENCH_ROWS"), kRows, kSelect); }
    // The 1M-row table, made on first use (it takes a while).
    void EnsureMillion() {
        if (million_)
            return;
        Fill(QStringLiteral("BENCH_ROWS_1M"), 1000000, kSelectMillion);
        million_ = true;
    }
    ~RowsDatabase() {
        // Nothing left to keep: end the reading transaction without a commit.
        if (tr.Active())
            tr.Rollback();
    }

private:
    void Fill(const QString& table, int rows, const QString& select) {
        MakeRowsTable(*this, table, rows);
        // One full read first, so that no side pays for a cold page cache.
        TIBSQL warm;
        warm.SetDatabase(&db);
        warm.SetTransaction(&tr);
        warm.SetSQLText(select);
        for (warm.ExecQuery(); !warm.Eof(); warm.Next()) {
        }
        warm.Close();
    }
    bool million_ = false;
};

// The first-open rounds leave the database detached: it is attached again when a case needs it.
RowsDatabase& Database() {
    static RowsDatabase database;
    if (!database.db.Connected())
        database.Attach();
    return database;
}

// Arg: the rows read (100k or 1M), each from its own table.
const QString& SelectOf(benchmark::State& state) {
    if (state.range(0) == kRows)
        return kSelect;
    Database().EnsureMillion();
    return kSelectMillion;
}

// Opens `ds`, reads every field of every row once in its own kind and closes it; answers the
// rows read.
[[gnu::noinline]] int ReadDataSet(TIBDataSet& ds, qint64& sum) {
    int rows = 0;
    ds.Open();
    TField* f[kColumns];
    for (int i = 0; i < kColumns; ++i)
        f[i] = ds.Fields()[i];
    for (; !ds.Eof(); ds.Next()) {
        sum += f[0]->AsInteger();
        sum += f[1]->AsString().size();
        sum += f[2]->AsString().size();
        sum += f[3]->AsCurrency().Value;
        sum += f[4]->AsLargeInt();
        sum += qint64(f[5]->AsFloat());
        sum += qint64(f[6]->AsDateTime());
        sum += qint64(f[7]->AsDateTime());
        sum += f[8]->AsString().size();
        sum += f[9]->AsInteger();
        ++rows;
    }
    ds.Close();
    return rows;
}

double IscDate(ISC_DATE date, ISC_TIME time) {
    // Days since 1858-11-17 in Firebird; TDateTime counts from 1899-12-30.
    return double(date - 15018) + double(time) / (86400.0 * 10000.0);
}

// What a plain program that keeps the rows it reads (as a scrollable dataset must) writes of
// each one: a compact record (the null flags, then each value as the client library gives it,
// texts as their length and bytes) appended to chunks of 1 MiB from the heap, freed at the end.
class KeptRows {
public:
    void Append(const XSQLDA* da) {
        const int columns = da->sqld;
        size_t bytes = 2;
        for (int i = 0; i < columns; ++i)
            bytes += ValueBytes(da->sqlvar[i]);
        if (bytes > kChunk - used_) {
            chunks_.push_back(std::unique_ptr<char[]>(new char[std::max(kChunk, bytes)]));
            used_ = 0;
        }
        char* out = chunks_.back().get() + used_;
        used_ += bytes;
        quint16 nulls = 0;
        char* at = out + 2;
        for (int i = 0; i < columns; ++i) {
            const XSQLVAR& var = da->sqlvar[i];
            if (IsNull(var)) {
                nulls |= quint16(1u << i);
                continue;
            }
            if ((var.sqltype & ~1) == SQL_TEXT) {
                const qint16 length = qint16(Trimmed(var));
                std::memcpy(at, &length, 2);
                std::memcpy(at + 2, var.sqldata, size_t(length));
                at += 2 + length;
                continue;
            }
            const size_t n = ValueBytes(var);
            std::memcpy(at, var.sqldata, n);
            at += n;
        }
        std::memcpy(out, &nulls, sizeof nulls);
    }

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    static bool IsNull(const XSQLVAR& var) {
        return (var.sqltype & 1) != 0 && var.sqlind && *var.sqlind == -1;
    }
    // A fixed text's bytes without its padding.
    static size_t Trimmed(const XSQLVAR& var) {
        size_t length = size_t(var.sqllen);
        while (length > 0 && var.sqldata[length - 1] == ' ')
            --length;
        return length;
    }
    // A text as its length and bytes, any other value as it is.
    static size_t ValueBytes(const XSQLVAR& var) {
        if (IsNull(var))
            return 0;
        if ((var.sqltype & ~1) == SQL_TEXT)
            return 2 + Trimmed(var);
        if ((var.sqltype & ~1) == SQL_VARYING) {
            qint16 length;
            std::memcpy(&length, var.sqldata, 2);
            return 2 + size_t(length);
        }
        return size_t(var.sqllen);
    }
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = kChunk;
};

// The same work with the client library's own calls; answers the rows read. With `kept`, each
// row is also kept there.
[[gnu::noinline]] int ReadClientLibrary(ClientSelect& select, qint64& sum,
                                        KeptRows* kept = nullptr) {
    XSQLDA* da = select.da;
    auto varchar = [&](int i) {
        if (select.IsNull(i))
            return QString();
        qint16 length;
        std::memcpy(&length, da->sqlvar[i].sqldata, 2);
        return CodePageToString(QByteArray::fromRawData(da->sqlvar[i].sqldata + 2, length),
                                select.codePage);
    };
    auto chars = [&](int i) {
        if (select.IsNull(i))
            return QString();
        qsizetype length = da->sqlvar[i].sqllen;
        const char* data = da->sqlvar[i].sqldata;
        while (length > 0 && data[length - 1] == ' ')
            --length;
        return CodePageToString(QByteArray::fromRawData(data, length), select.codePage);
    };
    int rows = 0;
    select.Execute();
    while (select.Fetch()) {
        qint32 id;
        std::memcpy(&id, da->sqlvar[0].sqldata, 4);
        sum += id;
        sum += varchar(1).size();
        sum += chars(2).size();
        qint64 amount;
        std::memcpy(&amount, da->sqlvar[3].sqldata, 8);
        sum += Currency::FromScaled(amount * 100).Value; // scale -2 to 4 decimals
        qint64 qty;
        std::memcpy(&qty, da->sqlvar[4].sqldata, 8);
        sum += qty;
        double price;
        std::memcpy(&price, da->sqlvar[5].sqldata, 8);
        sum += qint64(price);
        ISC_DATE day;
        std::memcpy(&day, da->sqlvar[6].sqldata, sizeof day);
        sum += qint64(IscDate(day, 0));
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, da->sqlvar[7].sqldata, sizeof ts);
        sum += qint64(IscDate(ts.timestamp_date, ts.timestamp_time));
        sum += varchar(8).size();
        qint16 flag;
        std::memcpy(&flag, da->sqlvar[9].sqldata, 2);
        sum += flag;
        if (kept)
            kept->Append(da);
        ++rows;
    }
    select.Close();
    return rows;
}

void BM_TIBDataSet(benchmark::State& state) {
    BenchDatabase& bench = Database();
    const QString& select = SelectOf(state);
    const int expected = int(state.range(0));
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetSelectSQL(select);
    ds.Prepare();
    for (auto _ : state) {
        qint64 sum = 0;
        if (ReadDataSet(ds, sum) != expected)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * expected);
}
BENCHMARK(BM_TIBDataSet)->Arg(kRows)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ClientLibrary(benchmark::State& state) {
    BenchDatabase& bench = Database();
    const int expected = int(state.range(0));
    ClientSelect select(bench, SelectOf(state), kColumns);
    for (auto _ : state) {
        qint64 sum = 0;
        if (ReadClientLibrary(select, sum) != expected)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * expected);
}
BENCHMARK(BM_ClientLibrary)->Arg(kRows)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One iteration: the dataset's read and the client library's, in turn (the first alternating
// from one iteration to the next). Counters: the medians of each side in milliseconds and the
// median of the per-iteration ratios dataset / client library, in wall and CPU time.
void BM_DataSetOverClientLibrary(benchmark::State& state) {
    BenchDatabase& bench = Database();
    const QString& text = SelectOf(state);
    const int expected = int(state.range(0));
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetSelectSQL(text);
    ds.Prepare();
    ClientSelect select(bench, text, kColumns);
    std::vector<double> dsWall, dsCpu, clWall, clCpu, wallRatio, cpuRatio;
    bool datasetFirst = true;
    for (auto _ : state) {
        double wall[2] = {}, cpu[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int side = datasetFirst ? turn : 1 - turn; // 0: the dataset
            qint64 sum = 0;
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = ProcessCpuSeconds();
            const int rows = side == 0 ? ReadDataSet(ds, sum) : ReadClientLibrary(select, sum);
            cpu[side] = ProcessCpuSeconds() - cpuStart;
            wall[side] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            if (rows != expected)
                state.SkipWithError("wrong row count");
            benchmark::DoNotOptimize(sum);
        }
        datasetFirst = !datasetFirst;
        dsWall.push_back(wall[0] * 1e3);
        clWall.push_back(wall[1] * 1e3);
        dsCpu.push_back(cpu[0] * 1e3);
        clCpu.push_back(cpu[1] * 1e3);
        wallRatio.push_back(wall[0] / wall[1]);
        cpuRatio.push_back(cpu[0] / cpu[1]);
    }
    state.counters["dataset_ms"] = Median(dsWall);
    state.counters["client_ms"] = Median(clWall);
    state.counters["ratio"] = Median(wallRatio);
    state.counters["dataset_cpu_ms"] = Median(dsCpu);
    state.counters["client_cpu_ms"] = Median(clCpu);
    state.counters["cpu_ratio"] = Median(cpuRatio);
    state.SetItemsProcessed(state.iterations() * expected * 2);
}
BENCHMARK(BM_DataSetOverClientLibrary)
    ->Arg(kRows)
    ->Arg(1000000)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// Locate scans the cached rows (fetched once, outside the timing) for the last one.
void BM_Locate(benchmark::State& state) {
    BenchDatabase& bench = Database();
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetSelectSQL(kSelect);
    ds.Open();
    ds.Last();
    const bool byText = state.range(0) != 0;
    const Variant key =
        byText ? Variant(QStringLiteral("NOMBRE DE LA FILA 99999")) : Variant(kRows - 1);
    for (auto _ : state) {
        ds.First();
        const bool found =
            byText ? ds.Locate("NAME", key, loCaseInsensitive) : ds.Locate("ID", key);
        if (!found)
            state.SkipWithError("not found");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
// 0: an integer key; 1: a text key ignoring case.
BENCHMARK(BM_Locate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- memory of a forward scan ------------------------------------------------------------------

constexpr int kMillion = 1000000;

// The process's resident memory now, in bytes.
qint64 ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    qint64 size = 0, resident = 0;
    statm >> size >> resident;
    return resident * qint64(sysconf(_SC_PAGESIZE));
}

void EnsureMillionRows(BenchDatabase& bench) {
    static bool filled = false;
    if (filled)
        return;
    bench.Run("create table BENCH_MILLION (ID integer not null primary key, NAME varchar(40), "
              "AMOUNT numeric(15,2), TS timestamp, NOTE varchar(80))");
    bench.Run("execute block as declare i integer = 0; begin\n"
              "  while (i < 1000000) do begin\n"
              "    insert into BENCH_MILLION values (:i, 'nombre de la fila ' || :i, :i * 1.25, "
              "dateadd(:i second to timestamp '2024-01-01 00:00:00'), 'nota ñ ' || :i);\n"
              "    i = i + 1;\n"
              "  end\n"
              "end");
    filled = true;
}

// Reads every field of 1M rows once, sampling the resident memory as it goes; the counter
// rss_growth_MB is the largest growth over the resident memory before the open. Arg 1: a
// forward-only (UniDirectional) dataset; arg 0: a scrollable one.
void BM_ScanMemory(benchmark::State& state) {
    BenchDatabase& bench = Database();
    EnsureMillionRows(bench);
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetUniDirectional(state.range(0) != 0);
    ds.SetSelectSQL("select ID, NAME, AMOUNT, TS, NOTE from BENCH_MILLION order by ID");
    ds.Prepare();
    double growth = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const qint64 before = ResidentBytes();
        qint64 peak = 0;
        qint64 sum = 0;
        int rows = 0;
        ds.Open();
        TField* f[5];
        for (int i = 0; i < 5; ++i)
            f[i] = ds.Fields()[i];
        for (; !ds.Eof(); ds.Next()) {
            sum += f[0]->AsInteger();
            sum += f[1]->AsString().size();
            sum += f[2]->AsCurrency().Value;
            sum += qint64(f[3]->AsDateTime());
            sum += f[4]->AsString().size();
            if ((++rows & 0x3FFF) == 0)
                peak = std::max(peak, ResidentBytes() - before);
        }
        peak = std::max(peak, ResidentBytes() - before);
        ds.Close();
        if (rows != kMillion)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
        growth = std::max(growth, double(peak) / 1e6);
    }
    state.counters["rss_growth_MB"] = growth;
    state.SetItemsProcessed(state.iterations() * kMillion);
}
// The forward-only scan first: a scrollable scan before it would leave freed heap behind.
BENCHMARK(BM_ScanMemory)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- first open in a fresh process ---------------------------------------------------------

// The first open of a process pays for what a reopen finds ready: memory never touched (page
// faults), the allocator's first growth, the engine's empty page cache. Each side runs in a
// process of its own, started from this program: it attaches, prepares, then reads every row
// once as above, timing only the read (open, fetch, close), and prints its CPU and wall
// milliseconds. The engine's page cache starts empty on every side alike, and each sets the
// allocator as the program does.
constexpr char kChildFlag[] = "--first-open-child=";

// The page faults the process has taken so far (those served from memory, no disk read).
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

int FirstOpenChild(const char* side, const char* path, int rows) {
    // The program's own setting of the allocator, which it makes at its start.
    AjustarMemoriaDelProceso();
    TIBDatabase db;
    OpenBenchConnection(db, QString::fromLocal8Bit(path));
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    const QString& text = rows == kRows ? kSelect : kSelectMillion;
    const bool dataset = std::strcmp(side, "dataset") == 0;
    int read = 0;
    double cpu = 0, wall = 0;
    qint64 peak = 0, afterClose = 0;
    long faults = 0;
    {
        // The statements go before their transaction and attachment.
        TIBDataSet ds;
        std::unique_ptr<ClientSelect> select;
        if (dataset) {
            ds.SetDatabase(&db);
            ds.SetTransaction(&tr);
            ds.SetSelectSQL(text);
            ds.Prepare();
        } else {
            select = std::make_unique<ClientSelect>(db, tr, text, kColumns);
        }
        qint64 sum = 0;
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = ProcessCpuSeconds();
        const long faultsStart = MinorFaults();
        if (dataset) {
            read = ReadDataSet(ds, sum);
        } else if (std::strcmp(side, "kept") == 0) {
            KeptRows kept;
            read = ReadClientLibrary(*select, sum, &kept);
        } else {
            read = ReadClientLibrary(*select, sum);
        }
        cpu = ProcessCpuSeconds() - cpuStart;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        faults = MinorFaults() - faultsStart;
        benchmark::DoNotOptimize(sum);
        // The read closed what it opened: what the process still holds of it.
        afterClose = StatusBytes("VmRSS:");
        peak = StatusBytes("VmHWM:");
    }
    tr.Rollback();
    db.Close();
    if (read != rows)
        return 1;
    std::printf("%.3f %.3f %.3f %.3f %ld\n", cpu * 1e3, wall * 1e3, double(peak) / 1e6,
                double(afterClose) / 1e6, faults);
    return 0;
}

// What one side's process measured.
struct FirstOpenRun {
    double cpuMs = 0, wallMs = 0;
    double peakMB = 0;       // the process's peak resident memory (VmHWM)
    double afterCloseMB = 0; // its resident memory once the read closed
    double faults = 0;       // the page faults of the read
};

// Runs one side in a fresh process; false when it failed.
bool RunFirstOpen(const char* side, const QString& path, int rows, FirstOpenRun& run) {
    FILE* child = StartSelf(std::string(kChildFlag) + side + " '" + path.toStdString() + "' " +
                            std::to_string(rows));
    if (!child)
        return false;
    const int fields = std::fscanf(child, "%lf %lf %lf %lf %lf", &run.cpuMs, &run.wallMs,
                                   &run.peakMB, &run.afterCloseMB, &run.faults);
    return pclose(child) == 0 && fields == 5;
}

// Rounds of fresh processes: the dataset's, the client library's, and the client library's
// keeping its rows, the first of them turning from one round to the next. Counters: the medians
// of each side in CPU and wall milliseconds and the medians of the per-round ratios of the
// dataset to each floor (ratio, cpu_ratio: to the plain loop; *_kept: to the loop that keeps its
// rows, the fair floor of a scrollable dataset, which must keep them); beside them the peak
// resident memory of each side's process (*_peak_MB, VmHWM: attachment, engine and rows), the
// medians of the per-round ratios of the dataset's peak to each floor's (mem_ratio,
// mem_ratio_kept), and the resident memory the dataset's process holds once it closed
// (dataset_after_close_MB, against client_after_close_MB); the page faults of each side's read
// (*_faults: the plain loop's are the engine's own, the rest are the kept rows' memory); the
// label is the load at the end.
void BM_FirstOpenOverClientLibrary(benchmark::State& state) {
    RowsDatabase& bench = Database();
    const int rows = int(state.range(0));
    SelectOf(state); // the table, made before the attachment is let go
    bench.Detach();
    constexpr const char* kSides[] = {"dataset", "client", "kept"};
    std::vector<double> wallOf[3], cpuOf[3], peakOf[3], closedOf[3], faultsOf[3];
    std::vector<double> wallRatio, cpuRatio, wallRatioKept, cpuRatioKept, memRatio, memRatioKept;
    int first = 0;
    for (auto _ : state) {
        FirstOpenRun run[3];
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (first + turn) % 3;
            if (!RunFirstOpen(kSides[side], bench.Path(), rows, run[side]))
                state.SkipWithError("the child process failed");
        }
        first = (first + 1) % 3;
        for (int side = 0; side < 3; ++side) {
            wallOf[side].push_back(run[side].wallMs);
            cpuOf[side].push_back(run[side].cpuMs);
            peakOf[side].push_back(run[side].peakMB);
            closedOf[side].push_back(run[side].afterCloseMB);
            faultsOf[side].push_back(run[side].faults);
        }
        wallRatio.push_back(run[0].wallMs / run[1].wallMs);
        cpuRatio.push_back(run[0].cpuMs / run[1].cpuMs);
        wallRatioKept.push_back(run[0].wallMs / run[2].wallMs);
        cpuRatioKept.push_back(run[0].cpuMs / run[2].cpuMs);
        memRatio.push_back(run[0].peakMB / run[1].peakMB);
        memRatioKept.push_back(run[0].peakMB / run[2].peakMB);
    }
    state.counters["dataset_ms"] = Median(wallOf[0]);
    state.counters["client_ms"] = Median(wallOf[1]);
    state.counters["kept_ms"] = Median(wallOf[2]);
    state.counters["ratio"] = Median(wallRatio);
    state.counters["ratio_kept"] = Median(wallRatioKept);
    state.counters["dataset_cpu_ms"] = Median(cpuOf[0]);
    state.counters["client_cpu_ms"] = Median(cpuOf[1]);
    state.counters["kept_cpu_ms"] = Median(cpuOf[2]);
    state.counters["cpu_ratio"] = Median(cpuRatio);
    state.counters["cpu_ratio_kept"] = Median(cpuRatioKept);
    state.counters["dataset_peak_MB"] = Median(peakOf[0]);
    state.counters["client_peak_MB"] = Median(peakOf[1]);
    state.counters["kept_peak_MB"] = Median(peakOf[2]);
    state.counters["mem_ratio"] = Median(memRatio);
    state.counters["mem_ratio_kept"] = Median(memRatioKept);
    state.counters["dataset_after_close_MB"] = Median(closedOf[0]);
    state.counters["client_after_close_MB"] = Median(closedOf[1]);
    state.counters["dataset_faults"] = Median(faultsOf[0]);
    state.counters["client_faults"] = Median(faultsOf[1]);
    state.counters["kept_faults"] = Median(faultsOf[2]);
    state.SetLabel(LoadAverage());
}
BENCHMARK(BM_FirstOpenOverClientLibrary)
    ->Arg(kRows)
    ->Arg(1000000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

} // namespace

// A child of the first-open rounds (its side, the database and the rows), or the benchmarks.
int main(int argc, char** argv) {
    if (argc == 4 && std::strncmp(argv[1], kChildFlag, sizeof kChildFlag - 1) == 0)
        return FirstOpenChild(argv[1] + sizeof kChildFlag - 1, argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
