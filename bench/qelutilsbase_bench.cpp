// Parameter texts are cut into tokens and parsed into lists on every connection, query and
// service call: both must stay linear in the text, without a copy per character.
#include "base/qelutilsbase.h"
#include "platform/rtl/stringlist.h"

#include <benchmark/benchmark.h>

namespace {

const QString kParams = QStringLiteral(
    "user_name=SYSDBA;password='ma''sterkey';lc_ctype=UTF8;sql_role_name=\"RDB$ADMIN\";"
    "servidor=localhost/3050:/datos/empresa.fdb;timeout=30;cache=2048;a;b;c;d;e;f;g;h");

void BM_GetTokenS(benchmark::State& state) {
    for (auto _ : state) {
        QString s = kParams;
        QString token;
        int count = 0;
        while (GetTokenS(s, token, QStringLiteral(";"), QLatin1Char('\'')))
            ++count;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_GetTokenS);

void BM_GetTokenS2(benchmark::State& state) {
    const QStringList delims{QStringLiteral(";"), QStringLiteral(",")};
    const TQelCharSet quotes("'\"");
    for (auto _ : state) {
        QString s = kParams;
        QString token;
        int count = 0;
        while (GetTokenS2(s, token, delims, quotes))
            ++count;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_GetTokenS2);

void BM_StringToList(benchmark::State& state) {
    const TQelCharSet delims("\n,;"), quotes("'\"");
    TStringList list;
    for (auto _ : state) {
        StringToList(kParams, &list, true, false, delims, quotes, QLatin1Char('='), false);
        benchmark::DoNotOptimize(list.Count());
    }
}
BENCHMARK(BM_StringToList);

} // namespace

BENCHMARK_MAIN();
