// Web-service operations: one operation run end to end per iteration (load the operation, build
// the request from its template, send it over HTTPS to the in-process test server on loopback,
// import the reply, run the final statement and write the WS_RESULTADO row, all committed), and
// the MIME reader on a multipart/related reply with two binary attachments.
#include "base/qelutils.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/stringlist.h"
#include "support/benchdb.h"
#include "support/testhttpserver.h"
#include "webservices/qelmime.h"
#include "webservices/qelws.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray kRespuesta = "<Respuesta><Linea><Estado>Correcto</Estado>"
                              "<Csv>A-1234567890ABCDEF</Csv></Linea></Respuesta>";

// Service BENCH, operation OP: a request from the company row and the exchange's identifier,
// a reply written into T_BENCH_LOG, a final statement that counts the exchanges.
struct Fixture {
    CompanyFile file;
    TIBDatabase db;
    TIBTransaction tr;
    TestHttpServer server{
        [](const TestRequest&) { return TestReply::Text(200, kRespuesta, "text/xml"); },
        TestServerOptions{true, false}};

    Fixture() {
        SetVar(QStringLiteral("SSL_SIN_VERIFICAR"), QStringLiteral("S")); // the test authority
        OpenBenchConnection(db, file.path);
        tr.SetDefaultDatabase(&db);
        for (const char* sql : {
                 "create table T_BENCH_LOG (ID_RES integer, ESTADO varchar(40), CSV varchar(40))",
                 "create table T_BENCH_CUENTA (N integer)",
                 "insert into T_BENCH_CUENTA values (0)",
                 "insert into WS_DATOS_FORMATO (CODIGO, TIPO, ESQUEMA) values ('B_ENV', 'XML', "
                 "'<Peticion _QEL.SQL=\"EMP=select first 1 NOMBRE, CIF_NIF from EMPRESA order by "
                 "CODIGO\"><Id>{$SYS$ID_RESULTADO}</Id><Op>{$SYS$COD_OP}</Op>"
                 "<Titular><Nombre>{$EMP$NOMBRE|FS:120}</Nombre><Nif>{$EMP$CIF_NIF}</Nif>"
                 "</Titular></Peticion>')",
                 "insert into WS_DATOS_FORMATO (CODIGO, TIPO, ESQUEMA) values ('B_REC', 'XML', "
                 "'<Respuesta _QEL.SQL=\"INS=insert into T_BENCH_LOG (ID_RES, ESTADO, CSV) values "
                 "(:SYS$ID_RESULTADO, :ESTADO, :CSV)\"><Linea _QEL.EJEC=\"INS\">"
                 "<Estado>{$ESTADO}</Estado><Csv>{$CSV}</Csv></Linea></Respuesta>')",
                 "insert into WS_COM (CODIGO, HTTP_HEADERS) values ('B_COM', 'POST')",
                 "insert into WS (CODIGO, URL_BASE, COD_COM) values ('BENCH', "
                 "'https://localhost:1', 'B_COM')",
                 "insert into WS_OP (COD_WS, CODIGO, URL, SQL_FINAL, COD_FORMATO_ENVIO, "
                 "COD_FORMATO_RECEP) values ('BENCH', 'OP', 'op', "
                 "'update T_BENCH_CUENTA set N = N + 1', 'B_ENV', 'B_REC')",
             })
            Run(QString::fromUtf8(sql));
        Run(QStringLiteral("update WS set URL_BASE = '") + server.Url(QString()) +
            QStringLiteral("' where CODIGO = 'BENCH'"));
    }
    void Run(const QString& text) {
        tr.StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetSQLText(text);
        sql.ExecQuery();
        tr.Commit();
    }
};

void BM_EnviarLoopback(benchmark::State& state) {
    // One database for the program: the engine keeps the lock folder it started with.
    static Fixture f;
    for (auto _ : state) {
        // As the application does it: an object per operation, the transaction not yet started,
        // so that the exchange commits its own work.
        TQelWS ws(&f.tr, QStringLiteral("BENCH"), QStringLiteral("OP"), nullptr, nullptr, 0);
        if (ws.Enviar(false, nullptr) != 1 || ws.Tipo != QLatin1String("OK")) {
            state.SkipWithError("the exchange was not accepted");
            break;
        }
    }
    state.counters["operations/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnviarLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reply as a service sends it with MTOM: an XML root part of 200 records and two binary
// attachments of 64 KiB.
QByteArray MultipartReply() {
    QByteArray xml = "<Respuesta>\r\n";
    for (int i = 0; i < 200; ++i)
        xml += "  <Linea><Id>" + QByteArray::number(i) +
               "</Id><Estado>Correcto</Estado><Csv>A-1234567890ABCDEF</Csv></Linea>\r\n";
    xml += "  <Doc>&lt;doc1&gt;</Doc><Doc>&lt;doc2&gt;</Doc>\r\n</Respuesta>";
    QByteArray binary(64 * 1024, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) % 251);
    return "Content-Type: multipart/related; type=\"application/xop+xml\"; "
           "boundary=\"MIMEBoundary_0123456789abcdef\"; start=\"<raiz>\"\r\n"
           "Content-Length: 140000\r\n"
           "\r\n"
           "--MIMEBoundary_0123456789abcdef\r\n"
           "Content-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "Content-ID: <raiz>\r\n\r\n" +
           xml +
           "\r\n"
           "--MIMEBoundary_0123456789abcdef\r\n"
           "Content-Type: application/pdf\r\n"
           "Content-Transfer-Encoding: binary\r\n"
           "Content-ID: <doc1>\r\n\r\n" +
           binary +
           "\r\n"
           "--MIMEBoundary_0123456789abcdef\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: binary\r\n"
           "Content-ID: <doc2>\r\n\r\n" +
           binary +
           "\r\n"
           "--MIMEBoundary_0123456789abcdef--\r\n";
}

void BM_LeerMimeMultipart(benchmark::State& state) {
    const QByteArray message = MultipartReply();
    for (auto _ : state) {
        TStringList adjuntos(true);
        adjuntos.SetSorted(true);
        adjuntos.SetDuplicates(dupError);
        QString type;
        const QString data = LeerMime(message, type, adjuntos);
        if (data.isEmpty() || adjuntos.Count() != 2) {
            state.SkipWithError("the reply was not read");
            break;
        }
        benchmark::DoNotOptimize(data.size());
    }
    state.SetBytesProcessed(state.iterations() * message.size());
    state.counters["bytes"] = double(message.size());
}
BENCHMARK(BM_LeerMimeMultipart)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
