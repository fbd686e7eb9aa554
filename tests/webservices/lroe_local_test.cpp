// The local stand-in for Bizkaia's LROE (tests/support), through libcurl: the gzip body of a
// request is read strictly, as the real tool reads it, and the request layer sends a request
// gzip-compressed and inflates the service's gzip reply.
#include "base/qelcompress.h"
#include "platform/net/http.h"
#include "support/gzipd.h"
#include "support/localtaxservice.h"
#include "taxformats.h"
#include "webservices/qelinet.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

const QStringList kCabecerasN3 = {
    QStringLiteral("Content-Type: application/octet-stream"),
    QStringLiteral("Content-Encoding: gzip"), QStringLiteral("eus-bizkaia-n3-version: 1.0"),
    QStringLiteral("eus-bizkaia-n3-content-type: application/xml"),
    QStringLiteral("eus-bizkaia-n3-data: {\"con\":\"LROE\",\"apa\":\"1.1\",\"inte\":{\"nif\":"
                   "\"B00000000\",\"nrs\":\"X\"},\"drs\":{\"mode\":\"240\",\"ejer\":\"2024\"}}")};

// A request of one record whose TicketBAI document is not one (the service answers it with a
// record refused, in a gzip reply).
const QByteArray kDocumento =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lrpjfecsgap:"
    "LROEPJ240FacturasEmitidasConSGAltaPeticion xmlns:lrpjfecsgap=\"https://www.batuz.eus/"
    "fitxategiak/batuz/LROE/esquemas/LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaPeticion_V1_0_2"
    ".xsd\"><Cabecera>"
    "<Modelo>240</Modelo><Capitulo>1</Capitulo><Subcapitulo>1.1</Subcapitulo><Operacion>A00"
    "</Operacion><Version>1.0</Version><Ejercicio>2024</Ejercicio><ObligadoTributario><NIF>"
    "B00000000</NIF><ApellidosNombreRazonSocial>X</ApellidosNombreRazonSocial>"
    "</ObligadoTributario></Cabecera><FacturasEmitidas><FacturaEmitida><TicketBai>"
    "PGE+PC9hPg==</TicketBai></FacturaEmitida></FacturasEmitidas></lrpjfecsgap:"
    "LROEPJ240FacturasEmitidasConSGAltaPeticion>";

class LocalLroe : public ::testing::Test {
protected:
    // A POST of `cuerpo` to the service's N3 entry with the N3 headers, the data header naming
    // the chapter `apartado`.
    THttpResponse Presentar(const QByteArray& cuerpo, const QString& apartado = "1.1") {
        THttpRequest req;
        req.Url = servicio_.Url("lroe") + QStringLiteral("/N3B4000M/aurkezpena");
        req.Method = QStringLiteral("POST");
        req.Tls.VerifyPeer = false;
        req.Tls.VerifyHost = false;
        req.Headers = kCabecerasN3;
        req.Headers.last().replace(QStringLiteral("\"apa\":\"1.1\""),
                                   QStringLiteral("\"apa\":\"%1\"").arg(apartado));
        req.Body = cuerpo;
        THttpClient client;
        return client.Perform(req);
    }
    LocalTaxService servicio_;
};

// The service itself, through libcurl: a body that is not a sound gzip member is refused with
// the service's code, whatever is wrong with it; a sound one is read.
TEST_F(LocalLroe, RefusesABodyThatIsNotSoundGzip) {
    const QByteArray& documento = kDocumento;
    QByteArray gz;
    CompressString(documento, nullptr, 10, cmGzipMem, gz);
    ASSERT_EQ(GzipD(gz), documento);
    QByteArray crc = gz;
    crc[crc.size() - 6] = char(crc[crc.size() - 6] ^ 0x55);
    QByteArray datos = gz;
    datos[12] = char(datos[12] ^ 0x55);
    struct Caso {
        const char* nombre;
        QByteArray cuerpo;
        const char* codigo;
    };
    const Caso casos[] = {
        // Read: its only record refused, so every record.
        {"sound", gz, "B4_1000002"},
        {"cut", gz.left(gz.size() - 5), "B4_1000003"},
        {"crc", crc, "B4_1000003"},
        {"data", datos, "B4_1000003"},
        {"trailing", gz + "basura", "B4_1000003"},
        {"plain", documento, "B4_1000003"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // The real tool agrees on which bodies are sound.
        EXPECT_EQ(GzipD(caso.cuerpo).isEmpty(), QByteArray(caso.codigo) != "B4_1000002");
        const THttpResponse r = Presentar(caso.cuerpo);
        ASSERT_EQ(r.Failure, nfNone) << S(r.ErrorText);
        EXPECT_EQ(r.StatusCode, 200);
        EXPECT_TRUE(r.Headers.contains(QStringLiteral("eus-bizkaia-n3-codigo-respuesta: ") +
                                       QLatin1String(caso.codigo)))
            << S(r.Headers.join(u'\n'));
    }
}

// The request layer compresses the body because the request says gzip, and gives back the
// service's gzip reply inflated, with its N3 result headers.
TEST_F(LocalLroe, TheRequestLayerSendsAndReadsGzip) {
    QBuffer respuesta;
    respuesta.open(QIODevice::ReadWrite);
    QBuffer cuerpo;
    cuerpo.setData(kDocumento);
    cuerpo.open(QIODevice::ReadOnly);
    TQelInetParams p;
    p.URL = servicio_.Url("lroe") + QStringLiteral("/N3B4000M/aurkezpena");
    p.Method = QStringLiteral("POST");
    p.VerifySSLCertificate = false;
    p.RequestHeaders = kCabecerasN3;
    p.RequestBody = &cuerpo;
    p.ResponseStream = &respuesta;
    ASSERT_TRUE(GetInetResource(p)) << S(p.ErrorText);
    ASSERT_EQ(servicio_.Requests().size(), 1);
    const TestRequest r = servicio_.Requests()[0];
    EXPECT_EQ(GzipD(r.Body), kDocumento);
    EXPECT_TRUE(p.ResponseHeaders.contains(QStringLiteral("Content-Encoding: gzip")));
    EXPECT_TRUE(
        p.ResponseHeaders.contains(QStringLiteral("eus-bizkaia-n3-tipo-respuesta: Incorrecto")));
    EXPECT_EQ(respuesta.data(), servicio_.Respuestas()[0]);
    EXPECT_TRUE(respuesta.data().contains("<CodigoErrorRegistro>B4_2000001<"));
}

// A chapter 2 document of model 240 for the year 2024 (`cuerpo`: its list of invoices,
// `operacion` its header's).
QByteArray Capitulo2(const char* raiz, const char* operacion, const char* cuerpo,
                     const char* ejercicio = "2024") {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r:") + raiz +
           " xmlns:r=\"https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/LROE_PJ_240_2_"
           "FacturasRecibidas_" +
           (QByteArray(raiz).contains("Anulacion") ? "AnulacionPeticion_V1_0_0"
                                                   : "AltaModifPeticion_V1_0_1") +
           ".xsd\"><Cabecera><Modelo>240</Modelo><Capitulo>2</Capitulo><Operacion>" + operacion +
           "</Operacion><Version>1.0</Version><Ejercicio>" + ejercicio +
           "</Ejercicio><ObligadoTributario><NIF>B00000000</NIF><ApellidosNombreRazonSocial>X"
           "</ApellidosNombreRazonSocial></ObligadoTributario></Cabecera><FacturasRecibidas>" +
           cuerpo + "</FacturasRecibidas></r:" + raiz + ">";
}

// The withdrawal of a received invoice as the official type has it, and as the program made it
// before (the registration's issuer and header, which the schema refuses).
const char kAnulacionOficial[] =
    "<FacturaRecibida><IDRecibida><NumFactura>PN-0117</NumFactura><FechaExpedicionFactura>"
    "04-03-2024</FechaExpedicionFactura><EmisorFacturaRecibida><NIF>A48123459</NIF>"
    "</EmisorFacturaRecibida></IDRecibida></FacturaRecibida>";
const char kAnulacionAntigua[] =
    "<FacturaRecibida><EmisorFacturaRecibida><NIF>A48123459</NIF><ApellidosNombreRazonSocial>"
    "Papelera</ApellidosNombreRazonSocial></EmisorFacturaRecibida><CabeceraFactura><NumFactura>"
    "PN-0117</NumFactura><FechaExpedicionFactura>04-03-2024</FechaExpedicionFactura>"
    "</CabeceraFactura></FacturaRecibida>";

// The service checks every LROE document against the official schemas and answers with the
// treasury's published codes: B4_1000001 for what the schema refuses (a header's version 9.9,
// the old form of the received invoices' withdrawal), the header's own codes for what the N3
// data header contradicts, and each record's code once the document is sound.
TEST_F(LocalLroe, DocumentsAreCheckedAgainstTheOfficialSchemasWithThePublishedCodes) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    QByteArray version = kDocumento;
    version.replace("<Version>1.0</Version>", "<Version>9.9</Version>");
    struct Caso {
        const char* nombre;
        QByteArray documento;
        const char* apartado;
        const char* codigo;   // of the submission
        const char* registro; // of its record, when the document was read
    };
    const Caso casos[] = {
        {"version 9.9", version, "1.1", "B4_1000001", nullptr},
        {"old withdrawal",
         Capitulo2("LROEPJ240FacturasRecibidasAnulacionPeticion", "AN0", kAnulacionAntigua), "2",
         "B4_1000001", nullptr},
        {"official withdrawal of an invoice the service does not hold",
         Capitulo2("LROEPJ240FacturasRecibidasAnulacionPeticion", "AN0", kAnulacionOficial), "2",
         "B4_1000002", "B4_2000004"},
        {"another year",
         Capitulo2("LROEPJ240FacturasRecibidasAnulacionPeticion", "AN0", kAnulacionOficial, "2023"),
         "2", "B4_1000021", nullptr},
        {"a registration's operation",
         Capitulo2("LROEPJ240FacturasRecibidasAnulacionPeticion", "A00", kAnulacionOficial), "2",
         "B4_1000025", nullptr},
        {"another chapter in the data header",
         Capitulo2("LROEPJ240FacturasRecibidasAnulacionPeticion", "AN0", kAnulacionOficial), "1.1",
         "B4_1000026", nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        QByteArray gz;
        CompressString(caso.documento, nullptr, 10, cmGzipMem, gz);
        const THttpResponse r = Presentar(gz, QString::fromLatin1(caso.apartado));
        ASSERT_EQ(r.Failure, nfNone) << S(r.ErrorText);
        EXPECT_TRUE(r.Headers.contains(QStringLiteral("eus-bizkaia-n3-codigo-respuesta: ") +
                                       QLatin1String(caso.codigo)))
            << S(r.Headers.join(u'\n'));
        const QByteArray respuesta = servicio_.Respuestas().last();
        if (!caso.registro) {
            EXPECT_TRUE(respuesta.isEmpty());
            continue;
        }
        EXPECT_TRUE(respuesta.contains("<CodigoErrorRegistro>" + QByteArray(caso.registro) + "<"))
            << respuesta.data();
        // The reply is valid against the official types too.
        EXPECT_EQ(S(LocalTaxService::ErrorEsquemaLroe(respuesta)), "");
    }
}

// ---- The service's connections against hostile clients ---------------------------------------

// What a client that writes `request` to 127.0.0.1:`port` reads back before the server closes
// (or 20 s pass); a write the server cut short is not a failure.
QByteArray Intercambio(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return QByteArray();
    }
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(fd, request.constData() + sent,
                   size_t(std::min<qsizetype>(request.size() - sent, 1 << 20)), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    QByteArray reply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[16384];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return reply;
}

QByteArray Anidado(int niveles) {
    return QByteArray("<Cabecera>").repeated(niveles) + QByteArray("</Cabecera>").repeated(niveles);
}

class LocalServiceConnections : public ::testing::Test {
protected:
    LocalTaxService servicio_{0, false};
    quint16 Puerto() const { return quint16(QUrl(servicio_.Url("lroe")).port()); }
    QByteArray PeticionN3(const QByteArray& cuerpo, const QByteArray& extra = QByteArray()) {
        QByteArray gz;
        CompressString(cuerpo, nullptr, 10, cmGzipMem, gz);
        QByteArray r = "POST /lroe/N3B4000M/aurkezpena HTTP/1.1\r\nHost: x\r\n";
        for (const QString& h : kCabecerasN3)
            r += h.toUtf8() + "\r\n";
        return r + extra + "Content-Length: " + QByteArray::number(gz.size()) + "\r\n\r\n" + gz;
    }
    // The service still answers an ordinary request (its record refused, as above).
    void SigueAtendiendo() {
        EXPECT_TRUE(Intercambio(Puerto(), PeticionN3(kDocumento))
                        .contains("eus-bizkaia-n3-tipo-respuesta: Incorrecto"));
    }
};

// Each hostile request gets a refusal of its own, bounded in memory and time, and the service
// goes on answering: deep nesting (once a stack overflow), a stated body of a petabyte, a
// flood of header lines (once quadratic), a broken chunk size.
TEST_F(LocalServiceConnections, HostileRequestsAreRefusedAndTheServiceGoesOn) {
    const QByteArray inicio = "POST /lroe/N3B4000M/aurkezpena HTTP/1.1\r\nHost: x\r\n";
    struct Caso {
        const char* nombre;
        QByteArray peticion;
        const char* estado;
    } casos[] = {
        {"10,000 nested elements in a gzip body", PeticionN3(Anidado(10000)), "HTTP/1.1 400 "},
        {"a Content-Length of 10^15",
         inicio + "Content-Length: 1000000000000000\r\n\r\n" + QByteArray(1 << 20, 'x'),
         "HTTP/1.1 413 "},
        {"a negative Content-Length", inicio + "Content-Length: -5\r\n\r\n", "HTTP/1.1 400 "},
        {"200,000 header lines", inicio + QByteArray("a: b\r\n").repeated(200000) + "\r\n",
         "HTTP/1.1 431 "},
        {"a chunk of 10^15 bytes", inicio + "Transfer-Encoding: chunked\r\n\r\n38D7EA4C68000\r\nxx",
         "HTTP/1.1 413 "},
        {"a chunk size that is no number", inicio + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 "},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        EXPECT_TRUE(Intercambio(Puerto(), c.peticion).startsWith(c.estado));
        SigueAtendiendo();
    }
}

// Connections at once whose small gzip bodies inflate to more than the service may hold
// inflated: every one is answered (the service takes what fits and answers the rest 503, to come
// again), never more than the budget is held at once, all of it is given back, and the service
// goes on answering.
TEST_F(LocalServiceConnections, BodiesInflatedAtOnceStayWithinTheBudget) {
    constexpr qint64 kPresupuesto = 8 * 1024 * 1024;
    servicio_.SetPresupuestoInflado(kPresupuesto);
    // 6 MiB each once inflated (a few KiB as they travel): two never fit at once.
    const QByteArray peticion = PeticionN3(QByteArray(6 * 1024 * 1024, ' '));
    ASSERT_LT(peticion.size(), 64 * 1024);
    constexpr int kConexiones = 8;
    std::vector<QByteArray> respuestas(kConexiones);
    {
        std::vector<std::thread> hilos;
        for (int i = 0; i < kConexiones; ++i)
            hilos.emplace_back([&, i] { respuestas[size_t(i)] = Intercambio(Puerto(), peticion); });
        for (std::thread& h : hilos)
            h.join();
    }
    for (const QByteArray& r : respuestas)
        EXPECT_TRUE(r.startsWith("HTTP/1.1 200 ") || r.startsWith("HTTP/1.1 503 "))
            << r.left(200).toStdString();
    EXPECT_GT(servicio_.InfladoMaximo(), 0);
    EXPECT_LE(servicio_.InfladoMaximo(), kPresupuesto);
    EXPECT_EQ(servicio_.InfladoAhora(), 0);
    SigueAtendiendo();
    // A body that alone needs more than the budget is told the service is busy.
    servicio_.SetPresupuestoInflado(1024 * 1024);
    EXPECT_TRUE(Intercambio(Puerto(), peticion).startsWith("HTTP/1.1 503 "));
    EXPECT_EQ(servicio_.InfladoAhora(), 0);
    SigueAtendiendo();
}

// What a handler raises (memory run out, say) ends neither its thread nor the server: that
// request is answered 500 and the next one is served.
TEST(LocalServiceHeaders, AnExceptionOfTheHandlerIsAnsweredAndTheServerGoesOn) {
    std::atomic<int> n{0};
    TestHttpServer server([&](const TestRequest&) -> TestReply {
        switch (n++) {
        case 0:
            throw std::bad_alloc();
        case 1:
            throw 7;
        default:
            return TestReply::Text(200, "ok");
        }
    });
    const QByteArray peticion = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(Intercambio(server.Port(), peticion).startsWith("HTTP/1.1 500 "));
    EXPECT_TRUE(Intercambio(server.Port(), peticion).startsWith("HTTP/1.1 500 "));
    const QByteArray bien = Intercambio(server.Port(), peticion);
    EXPECT_TRUE(bien.startsWith("HTTP/1.1 200 ")) << bien.toStdString();
    EXPECT_TRUE(bien.endsWith("\r\n\r\nok"));
}

// A line break in a reply header's text (text that may come from the request) cannot end the
// header and start one of the client's making.
TEST(LocalServiceHeaders, AReplyHeaderStaysOneLine) {
    TestHttpServer server([](const TestRequest& r) {
        TestReply reply = TestReply::Text(200, "ok");
        reply.Headers.append({"X-Eco", r.Body});
        return reply;
    });
    const QByteArray reply =
        Intercambio(server.Port(), "POST / HTTP/1.1\r\nContent-Length: 20\r\nConnection: "
                                   "close\r\n\r\na\r\nX-Inyectada: si\r\n");
    EXPECT_TRUE(reply.contains("\r\nX-Eco: a  X-Inyectada: si  \r\n")) << reply.toStdString();
    EXPECT_FALSE(reply.contains("\nX-Inyectada")) << reply.toStdString();
}

// The mappings of this process (a thread's stack stays mapped until the thread is joined).
qsizetype Mapeos() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().count('\n') : -1;
}

// Connections that end have their threads joined: never joined, each kept its stack (two
// mappings), and some 32,700 plain connections ran the service out of threads.
TEST_F(LocalServiceConnections, TheThreadsOfEndedConnectionsAreJoined) {
    SigueAtendiendo();
    const qsizetype antes = Mapeos();
    for (int i = 0; i < 600; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(Puerto());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        ::close(fd);
    }
    SigueAtendiendo();
    EXPECT_LT(Mapeos() - antes, 300);
}

} // namespace
