// TokenizeStr throughput (bytes of analysed text per second) on SQL texts as the table finder
// and the filter parser split them: whitespace dropped, brackets and "=" stored, strings kept,
// comments dropped.
#include "base/qelutils.h"

#include <benchmark/benchmark.h>

namespace {

QString SqlText(int statements) {
    QString sql;
    for (int i = 0; i < statements; ++i)
        sql += QStringLiteral(
                   "select a.ID, b.NOMBRE, (select count(*) from LINEAS l where l.ID = a.ID) "
                   "from FACTURAS a join CLIENTES b on (b.ID = a.CLIENTE) /* cliente */ "
                   "where a.FECHA >= '01/01/2024' and b.NOMBRE like 'O''Brien%%' -- nota %1\n")
                   .arg(i);
    return sql;
}

void Run(benchmark::State& state, const QString& spec, int keep, int drop) {
    const QString sql = SqlText(int(state.range(0)));
    TStrTokenList tokens;
    QString rest;
    for (auto _ : state) {
        TokenizeStr(sql, spec, true, false, -1, tokens, keep, drop, QString(), false, rest);
        benchmark::DoNotOptimize(tokens.size());
    }
    state.SetBytesProcessed(state.iterations() * sql.size() * qsizetype(sizeof(QChar)));
    state.counters["tokens"] = double(tokens.size());
}

void BM_TokenizeSql(benchmark::State& state) {
    Run(state, QStringLiteral("\"0: \t\n\r\";\"1)()=\""), 6, 24);
}
BENCHMARK(BM_TokenizeSql)->Arg(1)->Arg(100)->Arg(10000);

void BM_TokenizeBlanksOnly(benchmark::State& state) {
    Run(state, QStringLiteral("\"0: \t\n\r\""), 0, 0);
}
BENCHMARK(BM_TokenizeBlanksOnly)->Arg(100)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
