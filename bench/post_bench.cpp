// The cost of saving a stored row as a window does: Edit, one column typed, Post through a
// key-based modify statement of every other column (the row re-read with the refresh statement
// afterwards), then the commit retaining of the window's transaction (read committed, no wait).
// A 10-column table of 1000 rows in a temporary file of the embedded engine; each iteration
// saves the next row.
//   bench_post_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
// BM_PostStoredRow/0 leaves out the commit (what the post alone costs), /1 includes it. The CPU
// time is the process's, the engine's threads included.
#include "fbaccess/ibcustomdataset.h"
#include "support/benchdb.h"
#include "support/benchrows.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 1000;

class PostDatabase : public BenchDatabase {
public:
    PostDatabase() {
        MakeRowsTable(*this, QStringLiteral("POST_ROWS"), kRows);
        form.SetDefaultDatabase(&db);
        for (const char* p : {"write", "read_committed", "rec_version", "nowait"})
            form.Params().Add(QString::fromLatin1(p));
        form.StartTransaction();
    }
    ~PostDatabase() {
        if (form.Active())
            form.Commit();
    }
    TIBTransaction form;
};

PostDatabase& Database() {
    static PostDatabase database;
    return database;
}

void BM_PostStoredRow(benchmark::State& state) {
    PostDatabase& bench = Database();
    const bool commit = state.range(0) != 0;
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.form);
    ds.SetSelectSQL(RowsSelect(QStringLiteral("POST_ROWS")));
    ds.SetModifySQL(
        "update POST_ROWS set \r\n\r\nNAME = :NAME, \r\nCODE = :CODE, \r\nAMOUNT = :AMOUNT, "
        "\r\nQTY = :QTY, \r\nPRICE = :PRICE, \r\nDDAY = :DDAY, \r\nTS = :TS, \r\nNOTE = :NOTE, "
        "\r\nFLAG = :FLAG\r\n where ID = :OLD_ID");
    ds.SetRefreshSQL("select ID, NAME, CODE, AMOUNT, QTY, PRICE, DDAY, TS, NOTE, FLAG from "
                     "POST_ROWS where ID = :ID");
    ds.Open();
    ds.Last();
    ds.First();
    TField* name = ds.FieldByName(QStringLiteral("NAME"));
    int n = 0;
    for (auto _ : state) {
        ds.Edit();
        name->SetAsString(QStringLiteral("guardada %1").arg(++n));
        ds.Post();
        if (commit)
            bench.form.CommitRetaining();
        ds.Next();
        if (ds.Eof())
            ds.First();
    }
    state.SetItemsProcessed(state.iterations());
    ds.Close();
    bench.form.CommitRetaining();
}
BENCHMARK(BM_PostStoredRow)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
