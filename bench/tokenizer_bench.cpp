// SQL tokenizer throughput on a generated script of a few MB (bytes/s is the UTF-8 size), and
// the cost of parsing one typical dataset SELECT and rebuilding it with a filter and a sort.
#include "fbaccess/qelsqlparser.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {

// Measures tokenizing a long script, and separately parsing and editing one SELECT. Script
// supplies the long text by cycling through four statement shapes: an insert, a commented select,
// an update with a quoted identifier and a procedure call with hexadecimal literals. A fixed seed
// makes the text the same in each run. The length is checked in QString characters between
// statements, so the result can pass targetBytes by part of one statement, which the extra 1024
// reserved covers.
QString Script(int targetBytes) {
    QRandomGenerator rng(7);
    QString s;
    s.reserve(targetBytes + 1024);
    int n = 0;
    while (s.size() < targetBytes) {
        const int id = int(rng.bounded(100000));
        switch (n++ % 4) {
        case 0:
            // Id 12345 gives NIF 'B00086415', amount 2345.45 and date 2024-01-26. The day stays
            // within 1 to 28, so the date is valid for any id.
            s +=
                QStringLiteral("INSERT INTO FACTURAS (ID, NIF, NOMBRE, IMPORTE, FECHA) VALUES (%1, "
                               "'B%2', 'Compañía ''%3'' S.L.', %4.%5, '2024-01-%6');\n")
                    .arg(id)
                    .arg(id * 7 % 10000000, 8, 10, QLatin1Char('0'))
                    .arg(id)
                    .arg(id % 5000)
                    .arg(id % 100, 2, 10, QLatin1Char('0'))
                    .arg(id % 28 + 1, 2, 10, QLatin1Char('0'));
            break;
        case 1:
            // arg replaces each occurrence of %1, so the comment and the condition show the same
            // id.
            s += QStringLiteral("/* resumen del cliente %1 */\nselect f.ID, f.IMPORTE * 1.21 as "
                                "TOTAL, (select count(*) from LINEAS l where l.FACTURA = f.ID) "
                                "from FACTURAS f\n  where f.CLIENTE = %1 and f.FECHA >= "
                                "'2024-01-01' -- año en curso\n  order by f.FECHA desc;\n")
                     .arg(id);
            break;
        case 2:
            s += QStringLiteral("update \"Clientes\" set SALDO = SALDO - %1, MODIFICADO = "
                                "current_timestamp where ID = %2 and SALDO <> 0;\n")
                     .arg(id % 977)
                     .arg(id);
            break;
        default:
            // The second argument is the id in base 16: 255 gives SII_REGISTRA(255, 0xff, x'1F',
            // :PARAM_255).
            s += QStringLiteral("execute procedure SII_REGISTRA(%1, 0x%2, x'1F', :PARAM_%1);\n")
                     .arg(id)
                     .arg(id, 0, 16);
            break;
        }
    }
    return s;
}

void BM_TokenizeScript(benchmark::State& state) {
    const QString script = Script(int(state.range(0)));
    const qint64 bytes = script.toUtf8().size();
    auto list = CreateSQLTokenList();
    for (auto _ : state) {
        list->Tokenize(script);
        benchmark::DoNotOptimize(list->Count());
        // Tokenize keeps the text when it is unchanged; force a fresh pass next time.
        list->SetInputString(QString());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["tokens"] = double(list->Count());
}
// 3 << 20 asks for 3,145,728 characters; the UTF-8 size is larger, as accented letters take two
// bytes.
BENCHMARK(BM_TokenizeScript)->Arg(3 << 20)->MinTime(5)->Unit(benchmark::kMillisecond);

void BM_ParseAndRebuildSelect(benchmark::State& state) {
    const QString sql = QStringLiteral(
        "select f.ID, f.NIF, f.NOMBRE, f.IMPORTE, (select sum(l.BASE) from LINEAS l where "
        "l.FACTURA = f.ID) as BASE\nfrom FACTURAS f join CLIENTES c on c.ID = f.CLIENTE\n"
        "where f.EJERCICIO = :EJERCICIO and f.ESTADO in ('A', 'B')\norder by f.FECHA, f.ID");
    for (auto _ : state) {
        // Parses afresh in each iteration, so the edits below always start from the original
        // statement; the unique_ptr frees the object at the end of the pass.
        std::unique_ptr<TQelParsedSQL> parsed(TQelParsedSQL::Create(nullptr, sql));
        QString old;
        parsed->SetPart(qpkWhere, QStringLiteral("USR"), old, false,
                        QStringLiteral("f.IMPORTE > 100"));
        parsed->SetPart(qpkOrderBy, QStringLiteral("USR"), old, true, QStringLiteral("f.NIF"));
        // Asking for the text inside the loop makes rebuilding the statement part of the measured
        // time.
        benchmark::DoNotOptimize(parsed->ModSql());
    }
}
BENCHMARK(BM_ParseAndRebuildSelect)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
