// The data-aware grid over a 100k-row Firebird dataset scrolled from the top to the bottom
// (offscreen platform, default row height), in two ways a user does it:
// - BM_GridScroll: a page at a time (the scroll bar's page step, PgDn), every page painted once,
//   so every row is drawn once: 4,688 paints of a full page for a 900x700 grid;
// - BM_GridDragToBottom: the scroll bar's handle dragged to the bottom and held there; each time
//   it stands at the end of the rows the view has, the view fetches one block and repaints what
//   it shows (one paint per block, 782 steps).
// Both give the time for the whole scroll and how far the rows fetched from the engine ever ran
// ahead of the last row the view shows (counter max_ahead_rows; the grid's promise is at most
// one fetch block, counter block_rows). A third case reads what each page's paint would read,
// without painting.
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/datasource.h"
#include "support/benchdb.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kRows = 100000;
const QString kSelect =
    QStringLiteral("select ID, NOMBRE, IMPORTE, FECHA, ESTADO from BENCH_GRID order by ID");

class GridDatabase : public BenchDatabase {
public:
    GridDatabase() {
        Run("create table BENCH_GRID (ID integer not null primary key, NOMBRE varchar(40), "
            "IMPORTE numeric(15,2), FECHA date, ESTADO char(1))");
        Run("execute block as declare i integer = 0; begin\n"
            "  while (i < 100000) do begin\n"
            "    insert into BENCH_GRID values (:i, 'cliente número ' || :i, :i * 1.25,\n"
            "      dateadd(mod(:i, 3000) day to date '2020-01-01'), iif(mod(:i, 3) = 0, 'S', "
            "'N'));\n"
            "    i = i + 1;\n"
            "  end\n"
            "end");
    }
};

GridDatabase& Database() {
    static GridDatabase database;
    return database;
}

// Counts the paint events of the widget it filters.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// How a scroll moves the bar: a page at a time, or the handle dragged to the end.
enum class Paso { Pagina, Final };

// Scrolls the grid from its first row to its last, painting what the view shows at each step
// (through the event loop after a move, which also brings the rows a fetch added into the bar's
// range; explicitly when the loop painted nothing, as on the first page).
void Recorrer(benchmark::State& state, Paso paso, const char* contador) {
    GridDatabase& bench = Database();
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetSelectSQL(kSelect);
    ds.Prepare();
    TDataSource source;
    source.SetDataSet(&ds);
    TQelDBGrid grid;
    grid.resize(900, 700);
    grid.SetNombreCampoRojo(QStringLiteral("ESTADO"));
    grid.show();
    PaintCounter paints;
    grid.viewport()->installEventFilter(&paints);
    int maxAhead = 0;
    int pasos = 0;
    for (auto _ : state) {
        ds.Open();
        grid.SetDataSource(&source);
        QApplication::processEvents();
        QScrollBar* bar = grid.verticalScrollBar();
        TQelDBGridModel* model = grid.Model();
        for (;;) {
            const int before = paints.count;
            QApplication::processEvents();
            if (paints.count == before)
                grid.viewport()->repaint();
            ++pasos;
            const int shown = grid.rowAt(grid.viewport()->height() - 1);
            const int last = shown >= 0 ? shown : model->rowCount() - 1;
            maxAhead = std::max(maxAhead, ds.FetchedRows() - (last + 1));
            if (bar->value() >= bar->maximum() && !model->canFetchMore(QModelIndex()))
                break;
            bar->setValue(paso == Paso::Pagina ? bar->value() + bar->pageStep() : bar->maximum());
        }
        if (model->rowCount() != kRows)
            state.SkipWithError("not every row was reached");
        state.PauseTiming();
        grid.SetDataSource(nullptr);
        ds.Close();
        state.ResumeTiming();
    }
    state.counters["max_ahead_rows"] = maxAhead;
    state.counters["block_rows"] = TQelDBGridModel::kBloque;
    if (paso == Paso::Pagina)
        state.counters["row_height_px"] = grid.verticalHeader()->defaultSectionSize();
    state.counters[contador] = double(pasos) / double(state.iterations());
    state.counters["paints"] = double(paints.count) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_GridScroll(benchmark::State& state) {
    Recorrer(state, Paso::Pagina, "pages");
}
BENCHMARK(BM_GridScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

// The handle at the end fetches a block at each step.
void BM_GridDragToBottom(benchmark::State& state) {
    Recorrer(state, Paso::Final, "steps");
}
BENCHMARK(BM_GridDragToBottom)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same scroll without painting: each page reads from the model what a paint asks of it
// (text and background of every cell shown), so the figure is the grid's own share.
void BM_GridScrollModel(benchmark::State& state) {
    GridDatabase& bench = Database();
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetSelectSQL(kSelect);
    ds.Prepare();
    TDataSource source;
    source.SetDataSet(&ds);
    TQelDBGrid grid;
    grid.resize(900, 700);
    grid.SetNombreCampoRojo(QStringLiteral("ESTADO"));
    grid.show();
    int maxAhead = 0;
    for (auto _ : state) {
        ds.Open();
        grid.SetDataSource(&source);
        QApplication::processEvents();
        TQelDBGridModel* model = grid.Model();
        const int porPagina =
            grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
        qint64 leidos = 0;
        for (int top = 0;; top += porPagina) {
            while (top + porPagina > model->rowCount() && model->canFetchMore(QModelIndex()))
                model->fetchMore(QModelIndex());
            const int last = std::min(top + porPagina, model->rowCount()) - 1;
            for (int r = top; r <= last; ++r)
                for (int c = 0; c < model->columnCount(); ++c) {
                    const QModelIndex i = model->index(r, c);
                    leidos += model->data(i).toString().size();
                    leidos += model->data(i, Qt::BackgroundRole).isValid() ? 1 : 0;
                }
            maxAhead = std::max(maxAhead, ds.FetchedRows() - (last + 1));
            if (last >= model->rowCount() - 1 && !model->canFetchMore(QModelIndex()))
                break;
        }
        benchmark::DoNotOptimize(leidos);
        if (model->rowCount() != kRows)
            state.SkipWithError("not every row was reached");
        state.PauseTiming();
        grid.SetDataSource(nullptr);
        ds.Close();
        state.ResumeTiming();
    }
    state.counters["max_ahead_rows"] = maxAhead;
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GridScrollModel)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
