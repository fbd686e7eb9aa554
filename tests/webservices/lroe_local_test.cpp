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
#include <QProcess>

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

} // namespace
