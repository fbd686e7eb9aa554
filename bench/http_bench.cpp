// Requests per second against the in-process HTTPS test server: over one kept-alive connection
// with the platform client, and through GetInetResource (a new connection per request).
#include "platform/net/http.h"
#include "support/testhttpserver.h"
#include "webservices/qelinet.h"

#include <benchmark/benchmark.h>

#include <QBuffer>

namespace {

// Both benchmarks fetch the same 512-byte reply from one static server, built on the first call
// and shared until the program ends. The first reuses a single client and request for all its
// iterations, the second sets up parameters and a buffer for every call.
TestHttpServer& Server() {
    static TestHttpServer server(
        [](const TestRequest&) { return TestReply::Text(200, QByteArray(512, 'x')); },
        TestServerOptions{true, false});
    return server;
}

void BM_KeptAliveHttps(benchmark::State& state) {
    TestHttpServer& server = Server();
    // The server outlives a run and its count carries over, so the counter reports the difference.
    const int before = server.Connections();
    THttpClient client;
    THttpRequest request;
    request.Url = server.Url("/r");
    request.Tls.VerifyPeer = false;
    request.Tls.VerifyHost = false;
    for (auto _ : state) {
        const THttpResponse r = client.Perform(request);
        if (r.StatusCode != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(r.Body.size());
    }
    state.counters["connections"] = server.Connections() - before;
    // The rate flag divides the count by the elapsed time: 5000 iterations in 2 s show as 2500.
    state.counters["requests/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because CPU time would leave out waiting for the reply.
BENCHMARK(BM_KeptAliveHttps)->UseRealTime();

void BM_GetInetResourceHttps(benchmark::State& state) {
    TestHttpServer& server = Server();
    for (auto _ : state) {
        // A new buffer per iteration keeps bodies from piling up.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TQelInetParams p;
        p.URL = server.Url("/r");
        p.VerifySSLCertificate = false;
        p.ResponseStream = &out;
        if (!GetInetResource(p)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["requests/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetInetResourceHttps)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
