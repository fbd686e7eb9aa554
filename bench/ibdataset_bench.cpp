// Open and fetch of a 10-column table of 100k rows through TIBDataSet, reading every field once
// in its own kind, against the same work done with the client library's own calls (texts
// converted to program text, NUMERIC to Currency, dates to TDateTime); and Locate over the rows.
// The database is a temporary file of the embedded engine.
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/codepage.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 10;
const QString kSelect = QStringLiteral(
    "select ID, NAME, CODE, AMOUNT, QTY, PRICE, DDAY, TS, NOTE, FLAG from BENCH_ROWS order by ID");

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
        Run("create table BENCH_ROWS (ID integer not null primary key, NAME varchar(40), "
            "CODE char(10), AMOUNT numeric(15,2), QTY bigint, PRICE double precision, DDAY date, "
            "TS timestamp, NOTE varchar(80), FLAG smallint)");
        Run("execute block as declare i integer = 0; begin\n"
            "  while (i < 100000) do begin\n"
            "    insert into BENCH_ROWS values (:i, 'nombre de la fila ' || :i, 'C' || mod(:i, "
            "1000), :i * 1.25, :i * 1000, :i / 7.0, dateadd(mod(:i, 3000) day to date "
            "'2020-01-01'), dateadd(:i second to timestamp '2024-01-01 00:00:00'), 'nota ñ ' || "
            ":i, mod(:i, 2));\n"
            "    i = i + 1;\n"
            "  end\n"
            "end");
        // One full read first, so that no side pays for a cold page cache.
        TIBSQL warm;
        warm.SetDatabase(&db);
        warm.SetTransaction(&tr);
        warm.SetSQLText(kSelect);
        for (warm.ExecQuery(); !warm.Eof(); warm.Next()) {
        }
        warm.Close();
    }
    ~BenchDatabase() {
        if (tr.Active())
            tr.Rollback();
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

void BM_TIBDataSet(benchmark::State& state) {
    BenchDatabase& bench = Database();
    TIBDataSet ds;
    ds.SetDatabase(&bench.db);
    ds.SetTransaction(&bench.tr);
    ds.SetSelectSQL(kSelect);
    ds.Prepare();
    for (auto _ : state) {
        qint64 sum = 0;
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
        if (rows != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TIBDataSet)->Unit(benchmark::kMillisecond);

double IscDate(ISC_DATE date, ISC_TIME time) {
    // Days since 1858-11-17 in Firebird; TDateTime counts from 1899-12-30.
    return double(date - 15018) + double(time) / (86400.0 * 10000.0);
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
    std::vector<char> block(XSQLDA_LENGTH(kColumns));
    auto* da = reinterpret_cast<XSQLDA*>(block.data());
    da->version = SQLDA_VERSION1;
    da->sqln = kColumns;
    isc_dsql_describe(status.Get(), statement.Ptr(), 1, da);
    status.Check(codePage, QStringLiteral("describe"));
    std::vector<std::vector<char>> buffers(kColumns);
    std::vector<short> ind(kColumns);
    for (int i = 0; i < kColumns; ++i) {
        XSQLVAR& var = da->sqlvar[i];
        const int extra = (var.sqltype & ~1) == SQL_VARYING ? 2 : 0;
        buffers[size_t(i)].resize(size_t(var.sqllen + extra));
        var.sqldata = buffers[size_t(i)].data();
        var.sqlind = &ind[size_t(i)];
    }
    auto varchar = [&](int i) {
        if (ind[size_t(i)] == -1)
            return QString();
        qint16 length;
        std::memcpy(&length, da->sqlvar[i].sqldata, 2);
        return CodePageToString(QByteArray::fromRawData(da->sqlvar[i].sqldata + 2, length),
                                codePage);
    };
    auto chars = [&](int i) {
        if (ind[size_t(i)] == -1)
            return QString();
        qsizetype length = da->sqlvar[i].sqllen;
        const char* data = da->sqlvar[i].sqldata;
        while (length > 0 && data[length - 1] == ' ')
            --length;
        return CodePageToString(QByteArray::fromRawData(data, length), codePage);
    };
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
BENCHMARK(BM_ClientLibrary)->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
