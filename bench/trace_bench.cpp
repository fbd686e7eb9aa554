// Cost of the trace writer: a written line (open, append, close per line), a call below the
// level, and the level test hot paths use to skip building their text.
#include "base/trace.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void BM_TraceLineToFile(benchmark::State& state) {
    QTemporaryDir dir;
    // The benchmark argument, 0 or 1, becomes the last InitTrace flag, so the two runs differ only
    // by the cost of the thread prefix.
    InitTrace(tlAll, dir.filePath(QStringLiteral("bench.log")), QStringLiteral(".old%"), 10, false,
              state.range(0) != 0);
    const QString msg =
        QStringLiteral("SELECT CODIGO, NOMBRE FROM EMPRESAS WHERE CODIGO = :CODIGO");
    for (auto _ : state)
        benchmark::DoNotOptimize(Trace(tlInfo, msg));
    state.SetItemsProcessed(state.iterations());
    // Trace settings outlive this function, so tracing is switched off before dir goes out of
    // scope and deletes the folder that holds the log.
    InitTrace(tlNone, QString(), QString(), -1, false, false);
}
BENCHMARK(BM_TraceLineToFile)->Arg(0)->Arg(1)->ArgName("threadPrefix");

void BM_TraceLineToFileThreads(benchmark::State& state) {
    // Thread 0 sets up before the shared start barrier of the timing loop.
    static std::unique_ptr<QTemporaryDir> dir;
    // The folder is static because all four threads write to the one log in it.
    if (state.thread_index() == 0) {
        dir = std::make_unique<QTemporaryDir>();
        InitTrace(tlAll, dir->filePath(QStringLiteral("bench.log")), QStringLiteral(".old%"), 10,
                  false, true);
    }
    const QString msg =
        QStringLiteral("SELECT CODIGO, NOMBRE FROM EMPRESAS WHERE CODIGO = :CODIGO");
    for (auto _ : state)
        benchmark::DoNotOptimize(Trace(tlInfo, msg));
    state.SetItemsProcessed(state.iterations());
    // The timing loop also ends in a barrier, so no thread is still writing when thread 0 switches
    // tracing off and removes the folder.
    if (state.thread_index() == 0) {
        InitTrace(tlNone, QString(), QString(), -1, false, false);
        dir.reset();
    }
}
// Wall time is used because CPU time would leave out the time threads spend blocked on each other.
BENCHMARK(BM_TraceLineToFileThreads)->Threads(4)->UseRealTime();

void BM_TraceDisabled(benchmark::State& state) {
    InitTrace(tlNone, QString(), QString(), -1, false, false);
    // Built outside the loop, so that only the rejected call is timed.
    const QString msg =
        QStringLiteral("SELECT CODIGO, NOMBRE FROM EMPRESAS WHERE CODIGO = :CODIGO");
    for (auto _ : state)
        benchmark::DoNotOptimize(Trace(tlAll, msg));
}
BENCHMARK(BM_TraceDisabled);

void BM_TraceEnabled(benchmark::State& state) {
    InitTrace(tlWarning, QStringLiteral("."), QString(), -1, false, false);
    TTraceLevel level = tlInfo;
    for (auto _ : state) {
        // Hides the value from the optimizer, which could otherwise fold the level test into a
        // constant.
        benchmark::DoNotOptimize(level);
        benchmark::DoNotOptimize(TraceEnabled(level));
    }
    InitTrace(tlNone, QString(), QString(), -1, false, false);
}
BENCHMARK(BM_TraceEnabled);

} // namespace

BENCHMARK_MAIN();
