// A prepared SELECT of 100k rows executed and fully fetched through TIBSQL, against the same
// work done with the client library's own calls: the statement layer must add little per row.
// Both read INTEGER as int and VARCHAR(40), NUMERIC(15,2) and TIMESTAMP as program text with
// the same conversions. The database is a temporary file of the embedded engine.
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/sysutils.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kRows = 100000;
const QString kSelect = QStringLiteral("select ID, NAME, AMOUNT, TS from BENCH_ROWS");

// One database for the whole program: created, filled once, removed at exit.
class BenchDatabase {
public:
    BenchDatabase() {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        // The engine reads its lock and sort folders once, at start: point them here first.
        QDir(dir_.path()).mkpath("lock");
        QDir(dir_.path()).mkpath("tmp");
        qputenv("FIREBIRD_LOCK", dir_.filePath("lock").toUtf8());
        qputenv("FIREBIRD_TMP", dir_.filePath("tmp").toUtf8());
        path_ = dir_.filePath("bench.fdb");
        const QByteArray create =
            "CREATE DATABASE '" + path_.toUtf8() + "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8";
        FbAttachment attachment;
        FbTransaction transaction;
        FbStatus status;
        isc_dsql_execute_immediate(status.Get(), attachment.Ptr(), transaction.Ptr(), 0,
                                   create.constData(), 3, nullptr);
        status.Check(65001, QStringLiteral("CREATE DATABASE"));
        attachment.Reset();

        db.SetDatabaseName(path_);
        db.SetLoginPrompt(false);
        db.Params().Add(QStringLiteral("user_name=SYSDBA"));
        db.Params().Add(QStringLiteral("lc_ctype=UTF8"));
        db.Open();
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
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
    ~BenchDatabase() {
        if (tr.Active())
            tr.Commit();
        db.Close();
    }

    TIBDatabase db;
    TIBTransaction tr;

private:
    void Run(const char* text) {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetSQLText(QString::fromUtf8(text));
        sql.ExecQuery();
        tr.Commit();
        tr.StartTransaction();
    }

    QTemporaryDir dir_;
    QString path_;
};

BenchDatabase& Database() {
    static BenchDatabase database;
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
    const unsigned codePage = bench.db.CodePage();
    const QByteArray text = kSelect.toUtf8();
    FbStatement statement;
    FbStatus status;
    isc_dsql_alloc_statement2(status.Get(), bench.db.Handle().Ptr(), statement.Ptr());
    status.Check(codePage, QStringLiteral("alloc"));
    isc_dsql_prepare(status.Get(), bench.tr.Handle().Ptr(), statement.Ptr(), 0, text.constData(), 3,
                     nullptr);
    status.Check(codePage, QStringLiteral("prepare"));
    std::vector<char> block(XSQLDA_LENGTH(4));
    auto* da = reinterpret_cast<XSQLDA*>(block.data());
    da->version = SQLDA_VERSION1;
    da->sqln = 4;
    isc_dsql_describe(status.Get(), statement.Ptr(), 1, da);
    status.Check(codePage, QStringLiteral("describe"));
    std::vector<std::vector<char>> buffers(4);
    std::vector<short> indicators(4);
    for (int i = 0; i < 4; ++i) {
        XSQLVAR& var = da->sqlvar[i];
        const int extra = (var.sqltype & ~1) == SQL_VARYING ? 2 : 0;
        buffers[std::size_t(i)].resize(std::size_t(var.sqllen + extra));
        var.sqldata = buffers[std::size_t(i)].data();
        var.sqlind = &indicators[std::size_t(i)];
    }
    const int amountScale = da->sqlvar[2].sqlscale;
    const bool withDates = state.range(0) != 0;

    for (auto _ : state) {
        qint64 sum = 0;
        int rows = 0;
        isc_dsql_execute2(status.Get(), bench.tr.Handle().Ptr(), statement.Ptr(), 1, nullptr,
                          nullptr);
        status.Check(codePage, QStringLiteral("execute"));
        while (isc_dsql_fetch(status.Get(), statement.Ptr(), 1, da) == 0) {
            qint32 id;
            std::memcpy(&id, da->sqlvar[0].sqldata, 4);
            sum += id;
            qint16 length;
            std::memcpy(&length, da->sqlvar[1].sqldata, 2);
            const QString name =
                indicators[1] == -1
                    ? QString()
                    : CodePageToString(QByteArray::fromRawData(da->sqlvar[1].sqldata + 2, length),
                                       codePage);
            sum += name.size();
            qint64 amount;
            std::memcpy(&amount, da->sqlvar[2].sqldata, 8);
            sum += indicators[2] == -1 ? 0 : AmountText(amount, amountScale).size();
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, da->sqlvar[3].sqldata, sizeof ts);
            if (withDates)
                sum += indicators[3] == -1 ? 0 : TimestampText(ts).size();
            ++rows;
        }
        status.Check(codePage, QStringLiteral("fetch"));
        isc_dsql_free_statement(status.Get(), statement.Ptr(), DSQL_close);
        status.Check(codePage, QStringLiteral("close"));
        if (rows != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ClientLibrary)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
