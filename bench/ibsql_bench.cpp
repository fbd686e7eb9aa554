// A prepared SELECT of 100k rows executed and fully fetched through TIBSQL, against the same
// work done with the client library's own calls: the statement layer must add little per row.
// Both read INTEGER as int and VARCHAR(40), NUMERIC(15,2) and TIMESTAMP as program text with
// the same conversions. The database is a temporary file of the embedded engine.
#include "platform/rtl/codepage.h"
#include "platform/rtl/sysutils.h"
#include "support/benchdb.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 100000;
const QString kSelect = QStringLiteral("select ID, NAME, AMOUNT, TS from BENCH_ROWS");

// The rows every case reads, filled once for the whole program.
class RowsDatabase : public BenchDatabase {
public:
    RowsDatabase() {
        Run("create table BENCH_ROWS (ID integer not null, NAME varchar(40), "
            "AMOUNT numeric(15,2), TS timestamp)");
        Run("execute block as declare i integer = 0; begin\n"
            "  while (i < 100000) do begin\n"
            "    insert into BENCH_ROWS values (:i, 'nombre de la fila ' || :i, :i * 1.25,\n"
            "      dateadd(:i second to timestamp '2024-01-01 00:00:00'));\n"
            "    i = i + 1;\n"
            "  end\n"
            "end");
    }
};

BenchDatabase& Database() {
    static RowsDatabase database;
    return database;
}

void BM_TIBSQL(benchmark::State& state) {
    BenchDatabase& bench = Database();
    TIBSQL sql;
    sql.SetDatabase(&bench.db);
    sql.SetTransaction(&bench.tr);
    sql.SetSQLText(kSelect);
    sql.Prepare();
    const TIBXSQLVAR& id = sql.FieldByName("ID");
    const TIBXSQLVAR& name = sql.FieldByName("NAME");
    const TIBXSQLVAR& amount = sql.FieldByName("AMOUNT");
    const TIBXSQLVAR& ts = sql.FieldByName("TS");
    const bool withDates = state.range(0) != 0;
    for (auto _ : state) {
        qint64 sum = 0;
        int rows = 0;
        sql.ExecQuery();
        while (!sql.Eof()) {
            sum += id.AsInteger();
            sum += name.AsString().size();
            sum += amount.AsString().size();
            if (withDates)
                sum += ts.AsString().size();
            ++rows;
            sql.Next();
        }
        sql.Close();
        if (rows != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Argument 1 reads the timestamp as text too; 0 leaves it out, so that the date formatting
// (the same routine on both sides) does not hide the layer's own cost.
BENCHMARK(BM_TIBSQL)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same text forms, written directly on the fetched buffers.
QString AmountText(qint64 value, int scale) {
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value);
    const int decimals = -scale;
    if (digits.size() <= decimals)
        digits.prepend(QString(decimals - digits.size() + 1, QLatin1Char('0')));
    qsizetype keep = digits.size();
    while (keep > digits.size() - decimals && digits.at(keep - 1) == QLatin1Char('0'))
        --keep;
    QString out = digits.left(digits.size() - decimals);
    if (keep > digits.size() - decimals)
        out += FormatSettings().DecimalSeparator +
               digits.mid(digits.size() - decimals, keep - (digits.size() - decimals));
    return negative ? QLatin1Char('-') + out : out;
}

QString TimestampText(const ISC_TIMESTAMP& ts) {
    const qint64 ms = (qint64(ts.timestamp_date) - 15018) * 86400000 + ts.timestamp_time / 10;
    return DateTimeToStr(MillisecondsToDateTime(ms));
}

void BM_ClientLibrary(benchmark::State& state) {
    BenchDatabase& bench = Database();
    ClientSelect select(bench, kSelect, 4);
    XSQLDA* da = select.da;
    const int amountScale = da->sqlvar[2].sqlscale;
    const bool withDates = state.range(0) != 0;

    for (auto _ : state) {
        qint64 sum = 0;
        int rows = 0;
        select.Execute();
        while (select.Fetch()) {
            qint32 id;
            std::memcpy(&id, da->sqlvar[0].sqldata, 4);
            sum += id;
            qint16 length;
            std::memcpy(&length, da->sqlvar[1].sqldata, 2);
            const QString name =
                select.IsNull(1)
                    ? QString()
                    : CodePageToString(QByteArray::fromRawData(da->sqlvar[1].sqldata + 2, length),
                                       select.codePage);
            sum += name.size();
            qint64 amount;
            std::memcpy(&amount, da->sqlvar[2].sqldata, 8);
            sum += select.IsNull(2) ? 0 : AmountText(amount, amountScale).size();
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, da->sqlvar[3].sqldata, sizeof ts);
            if (withDates)
                sum += select.IsNull(3) ? 0 : TimestampText(ts).size();
            ++rows;
        }
        select.Close();
        if (rows != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ClientLibrary)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
