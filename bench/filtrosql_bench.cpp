// FiltroToSQL throughput (filters converted per second) for the fields a grid filters: a text
// field with and without case folding, a number range and a date, on a Firebird dataset (SQL
// form, dates rewritten) and on a memory table (filter form). No database is opened: the
// conversion reads only the dataset's fields.
#include "dbutils/dictionary/qelfiltrosql.h"

#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibcustomdataset.h"
#include "platform/db/fields.h"

#include <benchmark/benchmark.h>

namespace {

struct Case {
    const char* field;
    QString filter;
    bool ignoreCase;
};

const Case kCases[] = {
    {"NOMBRE", QStringLiteral("JUAN,=PEDRO, ANA*¿X"), false},
    {"NOMBRE", QStringLiteral("José María"), true},
    {"IMPORTE", QStringLiteral("10..20,>=100.5"), false},
    {"FECHA", QStringLiteral("1/1/2024..31/12/2024"), false},
    {"NOMBRE", QStringLiteral("x' OR 1=1 --"), false},
};

void Run(benchmark::State& state, TDataSet* dataSet) {
    const Case& c = kCases[state.range(0)];
    const QString field = QString::fromLatin1(c.field);
    QString condition;
    for (auto _ : state) {
        FiltroToSQL(dataSet, field, field, c.filter, c.ignoreCase, condition);
        benchmark::DoNotOptimize(condition.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(condition.left(60).toStdString());
}

void BM_FiltroToSQL_Firebird(benchmark::State& state) {
    TIBDataSet dataSet;
    auto* nombre = new TQelIBStringField(&dataSet);
    nombre->SetFieldName(QStringLiteral("NOMBRE"));
    nombre->SetSize(40);
    nombre->SetDataSet(&dataSet);
    auto* importe = new TFloatField(&dataSet);
    importe->SetFieldName(QStringLiteral("IMPORTE"));
    importe->SetDataSet(&dataSet);
    auto* fecha = new TDateField(&dataSet);
    fecha->SetFieldName(QStringLiteral("FECHA"));
    fecha->SetDataSet(&dataSet);
    Run(state, &dataSet);
}
BENCHMARK(BM_FiltroToSQL_Firebird)->DenseRange(0, int(std::size(kCases)) - 1);

void BM_FiltroToSQL_MemoryTable(benchmark::State& state) {
    TQelMemoryTable table;
    table.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    table.FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    table.FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    table.CreateDataSet();
    Run(state, &table);
}
BENCHMARK(BM_FiltroToSQL_MemoryTable)->DenseRange(0, int(std::size(kCases)) - 1);

} // namespace

BENCHMARK_MAIN();
