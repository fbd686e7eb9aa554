/*
 * Plays the tax administrations' web services for the tests: VeriFactu, TicketBAI, the SII and
 * Bizkaia's LROE. A request first passes the nesting check, then Responder takes the scripted mode
 * from the queue, finds the operation by path and document element, has xmllint and xmlsec1 check
 * the document where wanted, and passes it to the method of its family. That method reads the
 * records with Lector, decides on them one by one and writes the reply. The keys held, the codes
 * given, the withdrawals and the issuers' chains are shared under one mutex, so an answer depends
 * on the requests before it.
 */
#include "support/localtaxservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace {

const char kNsRespuesta[] = "https://www2.agenciatributaria.gob.es/static_files/common/internet/"
                            "dep/aplicaciones/es/aeat/tike/cont/ws/RespuestaSuministro.xsd";
const char kNsInformacion[] = "https://www2.agenciatributaria.gob.es/static_files/common/internet/"
                              "dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd";

const char kNsSiiRespuesta[] = "https://www2.agenciatributaria.gob.es/static_files/common/internet/"
                               "dep/aplicaciones/es/aeat/ssii/fact/ws/RespuestaSuministro.xsd";
const char kNsSiiInformacion[] = "https://www2.agenciatributaria.gob.es/static_files/common/"
                                 "internet/dep/aplicaciones/es/aeat/ssii/fact/ws/"
                                 "SuministroInformacion.xsd";

// The identity by which duplicates, withdrawals and chains know a record, for example
// "sii_emitidas|Alta|B00000001|F-1|01-02-2024". The type is part of it, so a registration and the
// annulment of the same invoice do not collide. CsvBaja and CsvRegistro split the key and read the
// type at position 1 and the number at position 3, so the order of the fields has to stay.
QString Clave(const LocalTaxService::Registro& r) {
    return r.Servicio + u'|' + r.Tipo + u'|' + r.Nif + u'|' + r.Numero + u'|' + r.Fecha;
}

// The code a service gives a submission it took (the CSV of its reply).
QByteArray CsvVerifactu(int peticion) {
    return "A-" + QByteArray::number(100000 + peticion) + "QELVO";
}
// The code depends on the request alone: records taken in one submission share it. Request 7 gives
// "SII-100007", and "A-100007QELVO" with the function above.
QByteArray CsvSii(int peticion) {
    return "SII-" + QByteArray::number(100000 + peticion);
}

// Texts taken from a request go back into the reply's XML through here; a company name with an
// ampersand would otherwise break the document.
QByteArray Esc(const QString& s) {
    return s.toHtmlEscaped().toUtf8();
}

// The texts of the elements under the document element, by their local names along the path
// ("RegistroAlta/IDFactura/NumSerieFactura"), for each record element named in `registros`.
struct Lector {
    // One map per record element met: path below it -> text.
    struct Elemento {
        QString Nombre;
        // Repeated elements under one path share an entry and their texts are joined: two VAT
        // rates 21 and 10 read "2110". An element without text has no entry, so asking whether a
        // path is present means asking whether it has text.
        QHash<QString, QString> Textos;
    };
    QList<Elemento> Elementos;
    // Just the last name is kept here, without the path, so equal names outside the records add up
    // in one entry.
    QHash<QString, QString> Fuera; // texts outside the record elements, by local name

    // Walks the document once, keeping the names of the open elements in `camino`. A document that
    // stops being well-formed ends the walk without a word, with what was read until then, so an
    // empty Elementos is the caller's sign that no record was found.
    Lector(const QByteArray& xml, const QStringList& registros) {
        QXmlStreamReader r(xml);
        QStringList camino;
        int dentro = -1; // depth of the record element being read
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                const QString nombre = r.name().toString();
                if (dentro < 0 && registros.contains(nombre)) {
                    // Taken before the element's own name is pushed. For
                    // Envelope/Body/X/RegistroFactura/RegistroAlta it is 4, so at
                    // IDFactura/NumSerieFactura below it `camino.mid(5)` gives just that path. An
                    // element of a record's name inside a record is read as part of it, not as a
                    // record of its own.
                    dentro = int(camino.size());
                    Elementos.append({nombre, {}});
                }
                camino << nombre;
            } else if (r.isEndElement()) {
                camino.removeLast();
                // With its name popped, the depth equals `dentro` again exactly when the record
                // element itself closes; from there on texts go to Fuera.
                if (dentro >= 0 && camino.size() == dentro)
                    dentro = -1;
            } else if (r.isCharacters() && !r.isWhitespace() && !camino.isEmpty()) {
                if (dentro >= 0)
                    Elementos.last().Textos[camino.mid(dentro + 1).join(u'/')] += r.text();
                else
                    Fuera[camino.last()] += r.text();
            }
        }
    }
};

// The SOAP fault of a request the service's schema refuses; `detalle` follows its text.
TestReply FalloEsquema(const char* detalle) {
    // SOAP 1.1 sends faults with HTTP status 500. The detail goes into the XML as it is, so a text
    // that may hold markup characters needs Esc first, as Responder does with xmllint's complaint.
    return TestReply::Text(
        500,
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope "
                   "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><env:Fault>"
                   "<faultcode>env:Client</faultcode><faultstring>Codigo[4102].El XML no cumple "
                   "el esquema.") +
            detalle + "</faultstring></env:Fault></env:Body></env:Envelope>",
        "text/xml; charset=UTF-8");
}

// The operations the service answers, by the paths the real services have below their base
// addresses, with the document element each one takes. TicketBAI: Gipuzkoa's and Araba's paths.
struct Operacion {
    const char* Ruta;
    const char* Raiz;
    const char* Esquema; // below the tax-formats folder
};
// Paths are compared whole. For the paths listed twice the order counts: Responder falls back on
// the first entry when the document element fits neither, so a strange document sent to
// /sii/fe/SiiFactFEV1SOAP is answered as one that is not SuministroLRFacturasEmitidas.
const Operacion kOperaciones[] = {
    {"/verifactu/SistemaFacturacion/VerifactuSOAP", "RegFactuSistemaFacturacion",
     "verifactu/SuministroLR.xsd"},
    {"/tbai/alta", "TicketBai", "ticketbai/ticketBai V1-2.xsd"},
    {"/tbai/baja", "AnulaTicketBai", "ticketbai/Anula_ticketBai V1-2.xsd"},
    {"/tbai/facturas/", "TicketBai", "ticketbai/ticketBai V1-2.xsd"},
    {"/tbai/anulaciones/", "AnulaTicketBai", "ticketbai/Anula_ticketBai V1-2.xsd"},
    {"/sii/fe/SiiFactFEV1SOAP", "SuministroLRFacturasEmitidas", "sii/SuministroLR.xsd"},
    {"/sii/fr/SiiFactFRV1SOAP", "SuministroLRFacturasRecibidas", "sii/SuministroLR.xsd"},
    {"/sii/fe/SiiFactCOBV1SOAP", "SuministroLRCobrosEmitidas", "sii/SuministroLR.xsd"},
    {"/sii/fr/SiiFactPAGV1SOAP", "SuministroLRPagosRecibidas", "sii/SuministroLR.xsd"},
    {"/sii/pm/SiiFactCMV1SOAP", "SuministroLRCobrosMetalico", "sii/SuministroLR.xsd"},
    // The SII withdrawals go to the registrations' paths; the document element tells them.
    {"/sii/fe/SiiFactFEV1SOAP", "BajaLRFacturasEmitidas", "sii/SuministroLR.xsd"},
    {"/sii/fr/SiiFactFRV1SOAP", "BajaLRFacturasRecibidas", "sii/SuministroLR.xsd"},
    {"/sii/pm/SiiFactCMV1SOAP", "BajaLRCobrosMetalico", "sii/SuministroLR.xsd"},
};

// xmllint's complaint about a document against the schema file `rutaEsquema`; empty when it is
// valid.
QString ErrorEsquemaArchivo(const QByteArray& documento, const QString& rutaEsquema) {
    // xmllint reads files, so the document goes to a temporary folder, removed on return. A folder
    // of its own keeps two checks at once from writing over the same file.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("doc.xml")));
    // A document that cannot be written out counts as a complaint; an empty text here would pass
    // it as valid.
    if (!file.open(QIODevice::WriteOnly) || file.write(documento) != documento.size())
        return QStringLiteral("no se puede escribir el documento");
    file.close();
    const QString formatos = LocalTaxService::TaxFormatsDir();
    QProcess lint;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xmllint runs with --nonet, so a schema that imports another by its web address needs this
    // catalogue to find a local copy.
    env.insert(QStringLiteral("XML_CATALOG_FILES"), formatos + QStringLiteral("/catalog.xml"));
    lint.setProcessEnvironment(env);
    lint.start(QStringLiteral("xmllint"),
               {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"),
                rutaEsquema, file.fileName()});
    // False also when xmllint is not installed, so a machine without it gets this complaint and
    // not a valid document.
    if (!lint.waitForFinished(60000))
        return QStringLiteral("xmllint no termina");
    if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0)
        return QString();
    // The first complaint, without the temporary file's name.
    QString error = QString::fromUtf8(lint.readAllStandardError()).section(u'\n', 0, 0);
    // For example "/tmp/x/doc.xml:3: element NIF: ..." becomes "3: element NIF: ...", which keeps
    // the reply the same from one run to the next.
    return error.replace(file.fileName() + u':', QString()).trimmed();
}

// The same against an official schema, `esquema` below the tax-formats folder.
QString ErrorEsquema(const QByteArray& documento, const char* esquema) {
    return ErrorEsquemaArchivo(documento,
                               LocalTaxService::TaxFormatsDir() + u'/' + QLatin1String(esquema));
}

// Whether xmlsec1 verifies the document's enveloped XAdES signature with the key of the
// certificate it carries (the service checks the signature, not the certificate's issuer).
bool FirmaValida(const QByteArray& documento) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("firmado.xml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(documento) != documento.size())
        return false;
    file.close();
    QProcess p;
    // The two --id-attr options tell xmlsec1 that the Id attributes of SignedProperties and
    // KeyInfo are identifiers. There is no DTD to say so, and without them the signature's
    // references to those elements would not resolve. --insecure leaves out the check of the
    // certificate's issuer.
    p.start(QStringLiteral("xmlsec1"),
            {QStringLiteral("--verify"), QStringLiteral("--insecure"),
             QStringLiteral("--id-attr:Id"),
             QStringLiteral("http://uri.etsi.org/01903/v1.3.2#:SignedProperties"),
             QStringLiteral("--id-attr:Id"),
             QStringLiteral("http://www.w3.org/2000/09/xmldsig#:KeyInfo"), file.fileName()});
    // A missing xmlsec1, a timeout and a crash read as a signature that does not verify.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Gives 64 hexadecimal digits in upper case over the UTF-8 bytes. VeriFactu's fingerprints are
// compared as plain text, so the case matters.
QString Sha256Hex(const QString& texto) {
    return QString::fromLatin1(
        QCryptographicHash::hash(texto.toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
}

// A TicketBAI invoice's chaining value: the first 100 characters of a signature value without
// white space.
QString ValorEncadenamiento(QString firma) {
    // The white space goes before the cut. A signature value broken into lines thus gives the same
    // 100 characters as one written on a single line.
    return firma.remove(QRegularExpression(QStringLiteral("\\s"))).left(100);
}

// The local name of the first element of a document, or of a SOAP body's first element.
QString RaizDocumento(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    bool sobre = false;
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString nombre = r.name().toString();
        if (!sobre && nombre == QLatin1String("Envelope")) {
            sobre = true;
            continue;
        }
        // A SOAP header is skipped with its content, since its children would otherwise be taken
        // for the document. Body is just stepped into, so Envelope/Body/RegFactuSistemaFacturacion
        // gives the last name.
        if (sobre && (nombre == QLatin1String("Header") || nombre == QLatin1String("Body"))) {
            if (nombre == QLatin1String("Header"))
                r.skipCurrentElement();
            continue;
        }
        return nombre;
    }
    // Reached when the text has no element or breaks before the first one; the empty name then
    // matches no operation and no LROE document.
    return QString();
}

// The media type of a Content-Type header, lower case, without its parameters.
QByteArray TipoMedio(const QByteArray& contentType) {
    // "text/xml; charset=UTF-8" gives "text/xml"; a header without parameters is just trimmed and
    // lowered.
    const qsizetype punto = contentType.indexOf(';');
    return (punto < 0 ? contentType : contentType.left(punto)).trimmed().toLower();
}

// The time carries a fixed offset of one hour, in summer too: eleven in the morning UTC is written
// as 12:00:00+01:00.
QString Ahora() {
    return QDateTime::currentDateTime().toOffsetFromUtc(3600).toString(Qt::ISODate);
}

// The signature policy each territory's service takes (identifier and the policy document's
// SHA-256 in Base64), by the path of its operation.
struct Politica {
    const char* Identificador;
    const char* Huella;
};
const Politica kPoliticaBizkaia = {
    "https://www.batuz.eus/fitxategiak/batuz/ticketbai/"
    "sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_electronica_v1_0.pdf",
    "Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="};
const Politica kPoliticaGipuzkoa = {"https://www.gipuzkoa.eus/ticketbai/sinadura",
                                    "vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="};
const Politica kPoliticaAraba = {"https://ticketbai.araba.eus/tbai/sinadura/",
                                 "d69VEBc4ED4QbwnDtCA2JESgJiw+rwzfutcaSl5gYvM="};

// Responder asks this for TicketBAI paths. Araba's two are named whole, and what is left falls to
// Gipuzkoa, so a territory added later needs its own line here before the last return.
const Politica& PoliticaDeRuta(const QByteArray& path) {
    if (path.startsWith("/lroe/"))
        return kPoliticaBizkaia;
    if (path == "/tbai/facturas/" || path == "/tbai/anulaciones/")
        return kPoliticaAraba;
    return kPoliticaGipuzkoa;
}

// Whether the document's XAdES signature names the territory's policy, with its hash.
bool PoliticaCorrecta(const QByteArray& documento, const Politica& politica) {
    // The policy element is read as if it were a record, which makes the paths below relative to
    // it. A document without a policy fails, and so does one with the right identifier and another
    // hash.
    Lector l(documento, {QStringLiteral("SignaturePolicyId")});
    if (l.Elementos.isEmpty())
        return false;
    const QHash<QString, QString>& t = l.Elementos.first().Textos;
    return t.value(QStringLiteral("SigPolicyId/Identifier")).trimmed() ==
               QLatin1String(politica.Identificador) &&
           t.value(QStringLiteral("SigPolicyHash/DigestValue")).trimmed() ==
               QLatin1String(politica.Huella);
}

// A TicketBAI invoice or annulment as the service reads it.
LocalTaxService::Registro RegistroTicketBai(const QByteArray& documento, bool anula,
                                            const QString& servicio, bool* leido) {
    LocalTaxService::Registro reg;
    // An unreadable document or one with another document element gives no record; the caller
    // learns it from `leido` and gets an empty Registro.
    Lector l(documento, {anula ? QStringLiteral("AnulaTicketBai") : QStringLiteral("TicketBai")});
    *leido = !l.Elementos.isEmpty();
    if (!*leido)
        return reg;
    const Lector::Elemento& e = l.Elementos.first();
    reg.Servicio = servicio;
    reg.Tipo = anula ? QStringLiteral("Anulacion") : QStringLiteral("Alta");
    // A registration keeps the number and date under Factura/CabeceraFactura, an annulment under
    // IDFactura/CabeceraFactura; the issuer's NIF moves in the same way.
    const QString base = anula ? QStringLiteral("IDFactura/") : QStringLiteral("Factura/");
    reg.Nif = e.Textos.value(anula ? QStringLiteral("IDFactura/Emisor/NIF")
                                   : QStringLiteral("Sujetos/Emisor/NIF"));
    reg.Numero = e.Textos.value(base + QStringLiteral("CabeceraFactura/NumFactura"));
    reg.Fecha = e.Textos.value(base + QStringLiteral("CabeceraFactura/FechaExpedicionFactura"));
    if (!anula) {
        // These two values tie an issuer's invoices together: what this invoice says of the one
        // before, and what the next one will have to say of this one. Annulments leave both empty
        // and take no part in the chain. For an invoice that names no earlier one the first value
        // is empty.
        reg.Encadenamiento =
            e.Textos.value(QStringLiteral("HuellaTBAI/EncadenamientoFacturaAnterior/"
                                          "SignatureValueFirmaFacturaAnterior"));
        reg.EncadenamientoSiguiente =
            ValorEncadenamiento(e.Textos.value(QStringLiteral("Signature/SignatureValue")));
    }
    return reg;
}

// Bytes taken from the service's budget of inflated bodies, given back when it goes.
class Reserva {
public:
    explicit Reserva(LocalTaxService::Presupuesto& presupuesto) : presupuesto_(presupuesto) {}
    // Giving back in the destructor covers the early returns of the functions that inflate. A copy
    // would give the same bytes back twice, hence the deleted copy operations below.
    ~Reserva() { presupuesto_.Devolver(bytes_); }
    Reserva(const Reserva&) = delete;
    Reserva& operator=(const Reserva&) = delete;
    bool Ampliar(qint64 bytes) {
        if (!presupuesto_.Tomar(bytes))
            return false;
        bytes_ += bytes;
        return true;
    }
    qint64 Bytes() const { return bytes_; }

private:
    LocalTaxService::Presupuesto& presupuesto_;
    qint64 bytes_ = 0;
};

// Ocupado is kept apart from Mal because the caller answers it differently: the sender did nothing
// wrong and may try again, while bad data is refused.
enum class Inflado { Bien, Mal, Ocupado };

// A gzip member inflated strictly: the whole input must be one complete member whose CRC and
// size hold; Mal otherwise (or past `limite` bytes). The room the output takes comes from
// `reserva` as it grows: Ocupado when the budget has no more.
Inflado GunzipEstricto(const QByteArray& data, QByteArray& out, qsizetype limite,
                       Reserva& reserva) {
    out.clear();
    z_stream z{};
    // A gzip member has at least 10 bytes of header and 8 of trailer, so fewer than 18 cannot be
    // one. Adding 16 to the window bits makes zlib take gzip data and refuse a bare zlib stream.
    if (data.size() < 18 || inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return Inflado::Mal;
    // Frees zlib's state on each way out below. It stands after the initialisation, as there is
    // nothing to free when that fails.
    struct Fin {
        z_stream& z;
        ~Fin() { inflateEnd(&z); }
    } fin{z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    char buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype n = qsizetype(sizeof buffer - z.avail_out);
        // Checked before the bytes are appended, so a small input that inflates hugely stops at
        // the limit, with no more than one 16 KB block beyond it in the stack buffer.
        if (out.size() + n > limite)
            return Inflado::Mal;
        // The budget is asked before the memory is taken. The room roughly doubles: the first
        // 16384 bytes reserve 65536; when 65536 are full and 16384 more arrive, the new room is 2
        // * 65536 + 16384 = 147456 and the budget is asked for the 81920 that are missing. The
        // reservation has to start at zero for this sum to hold.
        if (out.size() + n > reserva.Bytes()) {
            const qsizetype capacidad =
                std::min<qsizetype>(limite, std::max<qsizetype>(64 * 1024, 2 * out.size() + n));
            if (!reserva.Ampliar(capacidad - reserva.Bytes()))
                return Inflado::Ocupado;
            out.reserve(capacidad);
        }
        out.append(buffer, n);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break; // the input ended before the member did
    }
    // zlib reports the end of the stream after it has checked the CRC and the size. Input left
    // over means bytes or a second member behind the first, and input that ran out leaves another
    // code; both are Mal.
    return rc == Z_STREAM_END && z.avail_in == 0 ? Inflado::Bien : Inflado::Mal;
}

TestReply Ocupado() {
    // Retry-After asks the client to wait one second. No record of the submission is noted before
    // this answer, so sending it again does not make duplicates.
    TestReply r = TestReply::Text(503, "El servicio está ocupado: vuelva a intentarlo más tarde.");
    r.Headers.append(QPair<QByteArray, QByteArray>("Retry-After", "1"));
    return r;
}

// An empty text counts as malformed too, as the reader then reports a premature end.
bool XmlBienFormado(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    while (!r.atEnd())
        r.readNext();
    return !r.hasError();
}

// Levels of XML elements a request's document may have: the services' documents have fewer than
// twenty, and the checks that walk them go down one level per call.
constexpr int kProfundidadMaxima = 100;

// The refusal of a request whose document (its body, gzip-inflated when it says so) nests its
// elements deeper than any service takes, told before the service's own work and lock; nothing
// for any other request, which the service answers.
std::optional<TestReply> DemasiadoAnidado(const TestRequest& r,
                                          LocalTaxService::Presupuesto& presupuesto) {
    QByteArray xml = r.Body;
    Reserva reserva(presupuesto);
    if (r.Header("Content-Encoding").trimmed().toLower() == "gzip") {
        // Takes the same 64 MiB limit as Lroe, which inflates the body once more. This reservation
        // is given back on return, before that second one is made, so one request does not count
        // twice at the same moment.
        switch (GunzipEstricto(r.Body, xml, 64 * 1024 * 1024, reserva)) {
        case Inflado::Bien:
            break;
        case Inflado::Mal:
            // Bad gzip data is not judged here: the request goes on, and on the LROE's path Lroe
            // answers it with its own code B4_1000003.
            return std::nullopt;
        case Inflado::Ocupado:
            return Ocupado();
        }
    }
    QXmlStreamReader lector(xml);
    int profundidad = 0;
    while (!lector.atEnd()) {
        const QXmlStreamReader::TokenType t = lector.readNext();
        // The count goes up on a start tag and down on an end tag, so it is the number of open
        // elements: 100 nested ones pass and the 101st is refused. The walk is a loop without
        // recursion, so deep nesting does not use up the stack here. Malformed text ends it, and
        // the request goes on.
        if (t == QXmlStreamReader::StartElement && ++profundidad > kProfundidadMaxima)
            return TestReply::Text(400, "El documento anida más de " +
                                            QByteArray::number(kProfundidadMaxima) +
                                            " niveles de elementos");
        if (t == QXmlStreamReader::EndElement)
            --profundidad;
    }
    return std::nullopt;
}

// The rules of a REAGYP purchase (key 02 among the invoice's keys) that Bizkaia's validation
// list (B4_2000121, 123, 134, 136) and the AEAT give: under key 02 a VAT line carries no rate
// and no tax and does carry the compensation amount; under any other key no line carries a
// compensation. `claves` are the invoice's keys; `linea` is the path of its VAT lines among the
// record's texts. The code and text of the first rule broken, or empty ones.
struct FaltaRegistro {
    QByteArray Codigo;
    QString Texto;
};
// Works on the texts that Lector joined, so a field on one VAT line counts for the whole invoice.
// `lroe` picks between the two services' element names and codes: Bizkaia gets the code of its own
// list, the SII gets 1100 for each rule.
FaltaRegistro ReglasReagyp(const QHash<QString, QString>& textos, const QStringList& claves,
                           const QString& linea, const char* campoCuota, bool lroe) {
    const bool reagyp = claves.contains(QStringLiteral("02"));
    const auto hay = [&](const char* campo) {
        return textos.contains(linea + u'/' + QLatin1String(campo));
    };
    const char* porcentaje = lroe ? "PorcentajeCompensacionREAGYP" : "PorcentCompensacionREAGYP";
    const auto falta = [lroe](const char* codigoLroe, const QString& texto) {
        return FaltaRegistro{lroe ? QByteArray(codigoLroe) : QByteArray("1100"), texto};
    };
    // The rules are tried in this order and the first one broken is told. An invoice with key 02
    // that has both a rate and a tax is therefore refused for the rate.
    if (reagyp && hay("TipoImpositivo"))
        return falta("B4_2000121",
                     QStringLiteral("El tipo impositivo no se informa si clave = 02."));
    if (reagyp && hay(campoCuota))
        return falta("B4_2000123",
                     QStringLiteral("La cuota IVA soportada no se informa si clave = 02."));
    if (!reagyp && hay(porcentaje))
        return falta("B4_2000134", QStringLiteral("El porcentaje de compensación REAGYP sólo se "
                                                  "informa si clave = 02."));
    // The inequality works both ways: key 02 without the amount breaks the rule, and so does the
    // amount without key 02.
    if (reagyp != hay("ImporteCompensacionREAGYP"))
        return falta("B4_2000136", QStringLiteral("El importe de compensación REAGYP sólo se "
                                                  "informa (y es obligatorio) si clave = 02."));
    return {};
}

// The keys of a record read by Lector: the texts of `caminos` (several keys under one path come
// joined, two digits each).
QStringList ClavesDe(const QHash<QString, QString>& textos, const QStringList& caminos) {
    QStringList claves;
    for (const QString& camino : caminos) {
        const QString t = textos.value(camino).trimmed();
        // "0207" gives 02 and 07. A character left over at the end makes no key, so "020" gives 02
        // alone, and an absent path gives none.
        for (qsizetype i = 0; i + 1 < t.size(); i += 2)
            claves << t.mid(i, 2);
    }
    return claves;
}
} // namespace

LocalTaxService::LocalTaxService() : LocalTaxService(0, true) {}

LocalTaxService::LocalTaxService(quint16 port, bool tls) {
    TestServerOptions opciones;
    opciones.Tls = tls;
    opciones.Port = port;
    // The nesting check runs outside the service's mutex. A request it refuses takes no mode from
    // the queue, gets no request number and does not show in Respuestas().
    server_ = std::make_unique<TestHttpServer>(
        [this](const TestRequest& r) {
            if (std::optional<TestReply> rechazo = DemasiadoAnidado(r, presupuesto_))
                return *std::move(rechazo);
            return Responder(r);
        },
        opciones);
}

LocalTaxService::~LocalTaxService() {
    // The server's handler holds `this`, so the server goes first, while the mutex and the lists
    // that the handler uses still exist.
    server_.reset();
}

// Grants the bytes or refuses at once, without waiting for others to give back. The comparison
// subtracts on the right, so a huge request cannot overflow the sum, and a limit lowered below the
// present use refuses further requests. The budget has its own mutex, because the nesting check
// takes from it without the service's lock.
bool LocalTaxService::Presupuesto::Tomar(qint64 bytes) {
    QMutexLocker lock(&mutex_);
    if (bytes > limite_ - usado_)
        return false;
    usado_ += bytes;
    maximo_ = std::max(maximo_, usado_);
    return true;
}

// Takes back an amount that Tomar granted; Reserva pairs the two calls. An amount not granted
// would let the count fall below the real use.
void LocalTaxService::Presupuesto::Devolver(qint64 bytes) {
    QMutexLocker lock(&mutex_);
    usado_ -= bytes;
}

void LocalTaxService::Presupuesto::SetLimite(qint64 bytes) {
    QMutexLocker lock(&mutex_);
    limite_ = bytes;
}

qint64 LocalTaxService::Presupuesto::Maximo() const {
    QMutexLocker lock(&mutex_);
    return maximo_;
}

qint64 LocalTaxService::Presupuesto::Usado() const {
    QMutexLocker lock(&mutex_);
    return usado_;
}

void LocalTaxService::SetPresupuestoInflado(qint64 bytes) {
    presupuesto_.SetLimite(bytes);
}

qint64 LocalTaxService::InfladoMaximo() const {
    return presupuesto_.Maximo();
}

// Back at zero once the requests in hand are answered, as each Reserva gives its bytes back when
// its function returns.
qint64 LocalTaxService::InfladoAhora() const {
    return presupuesto_.Usado();
}

QString LocalTaxService::Url(const QString& servicio) const {
    return server_->Url(u'/' + servicio);
}

// A script for the requests to come: Responder takes one mode per request from the front and
// accepts once the queue is empty. Queueing PerderRespuesta twice on an empty queue thus loses two
// replies and answers the third request.
void LocalTaxService::Encolar(Respuesta r, int veces) {
    QMutexLocker lock(&mutex_);
    for (int i = 0; i < veces; ++i)
        cola_.append(r);
}

// Compared with Registro::Numero in the methods of every service here. For a cash amount that
// field is the person's identification, so that is what has to be given to refuse one.
void LocalTaxService::Rechazar(const QString& numero) {
    QMutexLocker lock(&mutex_);
    rechazar_.insert(numero);
}

// Changes how Lroe names a record in its reply: by the TicketBAI document in Base64 as it came, or
// by number and date. It has no effect on the received-invoice chapters.
void LocalTaxService::SetLroeIdentificarPorDocumento(bool documento) {
    QMutexLocker lock(&mutex_);
    identificarPorDocumento_ = documento;
}

// Lets a test change a reply. The function runs inside Responder with the service's mutex held,
// after the records are registered, and it is skipped for empty bodies such as a lost reply's. For
// the LROE it gets the plain XML, before compression.
void LocalTaxService::SetReescribir(std::function<QByteArray(const QByteArray&)> f) {
    QMutexLocker lock(&mutex_);
    reescribir_ = std::move(f);
}

// Off, it leaves out the official schemas, the signature and the signature policy. Duplicates,
// chains and scripted refusals go on being checked, and the LROE documents fall back on the
// structure check in ErrorLroeDocumento.
void LocalTaxService::SetComprobarDocumentos(bool comprobar) {
    QMutexLocker lock(&mutex_);
    comprobar_ = comprobar;
}

// Told to the client in VeriFactu's TiempoEsperaEnvio; the service does not itself hold the client
// to it.
void LocalTaxService::SetEspera(int segundos) {
    QMutexLocker lock(&mutex_);
    espera_ = segundos;
}

// Holds refused and duplicate records too, once for each time they came. A submission refused
// whole before its records are read, for example for its content type, leaves nothing here.
QList<LocalTaxService::Registro> LocalTaxService::Recibidos() const {
    QMutexLocker lock(&mutex_);
    return recibidos_;
}

// Annulments of VeriFactu, TicketBAI and issued LROE invoices are entries of their own here,
// beside the registration they annul. Withdrawing an SII record or a received LROE invoice instead
// takes the registration out of the list.
QList<LocalTaxService::Registro> LocalTaxService::Aceptados() const {
    QMutexLocker lock(&mutex_);
    return aceptados_;
}

QList<LocalTaxService::Registro> LocalTaxService::Bajas() const {
    QMutexLocker lock(&mutex_);
    return retirados_;
}

// Walks the withdrawals and compares the number alone, at position 3 of the key, so a test that
// uses several services needs distinct numbers. The code is empty for a received LROE invoice, and
// also once the record has been registered again, since that takes the withdrawal out.
QString LocalTaxService::CsvBaja(const QString& numero) const {
    QMutexLocker lock(&mutex_);
    for (auto it = bajas_.cbegin(); it != bajas_.cend(); ++it)
        if (it.key().split(u'|').value(3) == numero)
            return QString::fromLatin1(it.value());
    return {};
}

// Codes outlive a withdrawal, which does not take them out. LROE records have none of their own:
// that reply identifies the submission in its headers.
QString LocalTaxService::CsvRegistro(const QString& numero, const QString& tipo) const {
    QMutexLocker lock(&mutex_);
    for (auto it = csvDe_.cbegin(); it != csvDe_.cend(); ++it) {
        const QStringList partes = it.key().split(u'|');
        if (partes.value(1) == tipo && partes.value(3) == numero)
            return QString::fromLatin1(it.value());
    }
    return {};
}

// The comparison adds 1 or 0. Refused and repeated records count, so a test can see that a lost
// reply made the program send the record twice.
int LocalTaxService::VecesRecibido(const QString& numero, const QString& tipo) const {
    QMutexLocker lock(&mutex_);
    int n = 0;
    for (const Registro& r : recibidos_)
        n += r.Numero == numero && r.Tipo == tipo;
    return n;
}

QList<TestRequest> LocalTaxService::Requests() const {
    return server_->Requests();
}

QList<QByteArray> LocalTaxService::Respuestas() const {
    QMutexLocker lock(&mutex_);
    return respuestas_;
}

// The environment variable wins over the folder fixed at build time; set but empty, it counts as
// not set.
QString LocalTaxService::TaxFormatsDir() {
    const QByteArray env = qgetenv("QEL_TAX_FORMATS_DIR");
    return env.isEmpty() ? QStringLiteral(QEL_TAX_FORMATS_DIR) : QString::fromLocal8Bit(env);
}

// catalog.xml stands for the whole folder. Where it is missing the schema checks are skipped, so a
// document can pass here that a machine with the schemas refuses.
bool LocalTaxService::HayEsquemas() {
    return QFileInfo::exists(TaxFormatsDir() + QStringLiteral("/catalog.xml"));
}

QByteArray LocalTaxService::CuerpoSoap(const QByteArray& sobre) {
    // Cuts the body out as text, so the bytes reach xmllint as they were sent. It relies on a
    // prefixed Body tag without attributes, and on the inner document declaring its own
    // namespaces, because declarations on the envelope do not come along. For
    // "<s:Body><A/></s:Body>" the start is at <A and the end at the last </ before the closing
    // name, which gives "<A/>".
    const qsizetype body = sobre.indexOf(":Body>");
    if (body < 0)
        return QByteArray();
    const qsizetype start = sobre.indexOf('<', body);
    const qsizetype end = sobre.lastIndexOf("</", sobre.lastIndexOf(":Body>"));
    // Covers an envelope whose body is empty or is opened and not closed: the end found is then
    // not behind the start.
    if (start < 0 || end <= start)
        return QByteArray();
    return sobre.mid(start, end - start).trimmed();
}

TestReply LocalTaxService::Responder(const TestRequest& r) {
    const QByteArray path = r.Path();
    // Held to the end of the method, the external checks included, so requests are worked on one
    // at a time and a decision and its registration cannot be split by another request.
    QMutexLocker lock(&mutex_);
    // Taken before the path is known, so a request answered with 404 or 415 uses up its mode too.
    const Respuesta modo = cola_.isEmpty() ? Respuesta::Aceptar : cola_.takeFirst();
    // Numbers the requests for the codes and identifiers given below; it goes up for refused ones
    // as well.
    ++peticion_;
    // The operation of the path whose document element the request has, or else the path's
    // first (whose element the request then lacks).
    const QString raizPeticion = RaizDocumento(r.Body);
    const Operacion* op = nullptr;
    // A withdrawal sent to /sii/fe/SiiFactFEV1SOAP meets SuministroLRFacturasEmitidas first and
    // takes it because `op` is still null; the later entry with BajaLRFacturasEmitidas then
    // replaces it, as its document element is the right one.
    for (const Operacion& o : kOperaciones)
        if (path == o.Ruta && (!op || raizPeticion == QLatin1String(o.Raiz)))
            op = &o;
    TestReply reply;
    // Stands for a gateway in front of the service, so no record is read or registered.
    if (modo == Respuesta::PaginaHtml) {
        reply =
            TestReply::Text(502,
                            "\r\n  <!DOCTYPE html>\r\n<html><head><title>502 Bad Gateway</title>"
                            "</head><body><h1>Bad Gateway</h1><p>El servidor de entrada no "
                            "ha podido contactar con el servicio.</p></body></html>\r\n",
                            "text/html");
    } else if (path.startsWith("/lroe/")) {
        // Goes before the test of `op`, as the LROE's path is not in the table: Lroe checks path
        // and content type itself.
        reply = Lroe(r, modo);
    } else if (!op) {
        reply = TestReply::Text(404, "No existe el servicio");
    } else if (const QByteArray tipo = TipoMedio(r.Header("Content-Type")),
               esperado = path.startsWith("/tbai/") ? "application/xml" : "text/xml";
               tipo != esperado) {
        // A SOAP 1.1 service takes text/xml (application/soap+xml is SOAP 1.2's type).
        reply = TestReply::Text(415, "Tipo de contenido no admitido: " + r.Header("Content-Type") +
                                         " (se espera " + esperado + ")");
    } else if (raizPeticion != QLatin1String(op->Raiz)) {
        reply = path.startsWith("/tbai/") ? TestReply::Text(400, "Documento no reconocido")
                                          : FalloEsquema(" El documento no es el de la operación.");
    } else if (const QString error = comprobar_ && HayEsquemas() && !path.startsWith("/tbai/")
                                         ? ErrorEsquema(CuerpoSoap(r.Body), op->Esquema)
                                         : QString();
               !error.isEmpty()) {
        // TicketBAI is left out of this branch: its schema errors come back inside its own reply,
        // with a result code, from the method TicketBai.
        reply = FalloEsquema(" " + Esc(error));
    } else if (path.startsWith("/verifactu/")) {
        // Both kinds are read in one pass, so the records keep the order they have in the
        // document. Verifactu depends on it, since a record may chain to the one just before it in
        // the same submission.
        Lector l(r.Body, {QStringLiteral("RegistroAlta"), QStringLiteral("RegistroAnulacion")});
        QList<Registro> regs;
        for (const Lector::Elemento& e : l.Elementos) {
            Registro reg;
            reg.Servicio = QStringLiteral("verifactu");
            const bool alta = e.Nombre == QLatin1String("RegistroAlta");
            reg.Tipo = alta ? QStringLiteral("Alta") : QStringLiteral("Anulacion");
            // The annulment's elements have the same names with this ending: NumSerieFactura and
            // NumSerieFacturaAnulada.
            const QString suf = alta ? QString() : QStringLiteral("Anulada");
            reg.Nif = e.Textos.value(QStringLiteral("IDFactura/IDEmisorFactura") + suf);
            reg.Numero = e.Textos.value(QStringLiteral("IDFactura/NumSerieFactura") + suf);
            reg.Fecha = e.Textos.value(QStringLiteral("IDFactura/FechaExpedicionFactura") + suf);
            reg.Huella = e.Textos.value(QStringLiteral("Huella"));
            reg.Anterior = e.Textos.value(QStringLiteral("Encadenamiento/RegistroAnterior/Huella"));
            reg.Primero = e.Textos.value(QStringLiteral("Encadenamiento/PrimerRegistro")) ==
                          QLatin1String("S");
            const QString fhh = e.Textos.value(QStringLiteral("FechaHoraHusoGenRegistro"));
            // The fingerprint computed anew from the texts as they came, in this fixed order of
            // fields. Amounts are not normalised: 21.0 and 21.00 give different results. A record
            // that names no previous fingerprint contributes "&Huella=" with nothing behind it.
            // Verifactu compares the result with the record's own Huella.
            reg.Calculada = Sha256Hex(
                alta ? QStringLiteral("IDEmisorFactura=") + reg.Nif + "&NumSerieFactura=" +
                           reg.Numero + "&FechaExpedicionFactura=" + reg.Fecha +
                           "&TipoFactura=" + e.Textos.value(QStringLiteral("TipoFactura")) +
                           "&CuotaTotal=" + e.Textos.value(QStringLiteral("CuotaTotal")) +
                           "&ImporteTotal=" + e.Textos.value(QStringLiteral("ImporteTotal")) +
                           "&Huella=" + reg.Anterior + "&FechaHoraHusoGenRegistro=" + fhh
                     : QStringLiteral("IDEmisorFacturaAnulada=") + reg.Nif +
                           "&NumSerieFacturaAnulada=" + reg.Numero +
                           "&FechaExpedicionFacturaAnulada=" + reg.Fecha +
                           "&Huella=" + reg.Anterior + "&FechaHoraHusoGenRegistro=" + fhh);
            regs << reg;
        }
        reply = Verifactu(regs, l.Fuera.value(QStringLiteral("NombreRazon")),
                          l.Fuera.value(QStringLiteral("NIF")), modo);
    } else if (path.startsWith("/tbai/")) {
        const bool anula = path.endsWith("/baja") || path.endsWith("/anulaciones/");
        bool leido = false;
        const Registro reg = RegistroTicketBai(r.Body, anula, QStringLiteral("tbai"), &leido);
        if (!leido) {
            reply = TestReply::Text(400, "Documento no reconocido");
        } else {
            const QString esquema =
                comprobar_ && HayEsquemas() ? ErrorEsquema(r.Body, op->Esquema) : QString();
            // xmlsec1 runs just for documents that passed the schema. With a schema error the
            // signature is taken as good, and the policy below is compared after both checks held,
            // so the reply names the first cause and not what follows from it.
            const bool firmaValida = !comprobar_ || !esquema.isEmpty() || FirmaValida(r.Body);
            reply = TicketBai(reg, modo, esquema, !firmaValida,
                              comprobar_ && firmaValida && esquema.isEmpty() &&
                                  !PoliticaCorrecta(r.Body, PoliticaDeRuta(path)));
        }
    } else if (path.startsWith("/sii/")) {
        // The document element decides here and not the path, which registrations and withdrawals
        // share.
        if (raizPeticion.startsWith(QLatin1String("Baja")))
            reply = SiiBaja(r.Body, raizPeticion, modo);
        else if (r.Body.contains("SuministroLRFacturasEmitidas") ||
                 r.Body.contains("SuministroLRFacturasRecibidas"))
            reply = Sii(r.Body, modo);
        else
            reply = SiiOtros(r.Body, modo);
    }
    if (reescribir_ && !reply.Body.isEmpty())
        reply.Body = reescribir_(reply.Body);
    respuestas_ << reply.Body;
    return reply;
}

// Says whether a record may stand where it claims in its issuer's chain. After A is held, B naming
// A is Bien; C naming A as well, once B is held, is Repetido; a record naming an X the service has
// not met is Desconocido. B sent again is Bien, since A's successor is B itself.
LocalTaxService::Eslabon LocalTaxService::Encadenado(const Cadena& cadena, const QString& anterior,
                                                     const QString& clave) {
    // A record that names none claims to be the first. That holds until the service has taken
    // something of the issuer.
    if (anterior.isEmpty())
        return cadena.Retiene ? Eslabon::Desconocido : Eslabon::Bien;
    // The service may meet an issuer whose chain began elsewhere, so the first record it sees can
    // name one that is unknown here.
    if (cadena.Conocidos.isEmpty())
        return Eslabon::Bien;
    if (!cadena.Conocidos.contains(anterior))
        return Eslabon::Desconocido;
    return cadena.Sucesor.value(anterior, clave) == clave ? Eslabon::Bien : Eslabon::Repetido;
}

// Enters a record in its issuer's chain. Its value becomes known in either case, so the next
// record can name it even if this one was refused for its content. The place after `anterior` is
// taken just by a record the service holds, which lets a corrected record name the same
// predecessor. An existing successor is kept.
void LocalTaxService::Anotar(Cadena& cadena, const QString& valor, const QString& anterior,
                             const QString& clave, bool retenido) {
    if (!valor.isEmpty())
        cadena.Conocidos.insert(valor);
    if (retenido) {
        cadena.Retiene = true;
        if (!anterior.isEmpty() && !cadena.Sucesor.contains(anterior))
            cadena.Sucesor.insert(anterior, clave);
    }
}

TestReply LocalTaxService::Verifactu(const QList<Registro>& regs, const QString& nombre,
                                     const QString& nif, Respuesta modo) {
    // The records count as received and none is registered, so the same submission can be taken
    // later.
    if (modo == Respuesta::FalloSoap) {
        for (const Registro& reg : regs)
            recibidos_ << reg;
        return FalloEsquema(" Falta informar campo obligatorio.");
    }
    QByteArray lineas;
    int correctos = 0, errores = 0, incorrectos = 0;
    for (const Registro& reg : regs) {
        recibidos_ << reg;
        QByteArray estado, error, duplicado;
        const QString clave = Clave(reg);
        // The prefix keeps this chain apart from the LROE's for the same NIF. The subscript makes
        // an empty chain at the issuer's first record, and the reference lets Anotar change it in
        // place.
        Cadena& cadena = cadenas_[QStringLiteral("verifactu|") + reg.Nif];
        // A first record stands in the chain while the service holds none of the issuer.
        const bool primeroDeMas = reg.Primero && cadena.Retiene;
        // Worked out before the record is registered, because registering changes the chain it is
        // judged by.
        const bool encadenado =
            reg.Primero ? !primeroDeMas : Encadenado(cadena, reg.Anterior, clave) == Eslabon::Bien;
        // A duplicate is looked for first: a record sent again after a lost reply gets 3000 with
        // the code of the submission that took it, whatever else could be said of it.
        if (claves_.contains(clave)) {
            estado = "Incorrecto";
            error = "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro>"
                    "<tikR:DescripcionErrorRegistro>Registro de facturación duplicado."
                    "</tikR:DescripcionErrorRegistro>";
            duplicado = "<tikR:RegistroDuplicado><tik:IdPeticionRegistroDuplicado>" +
                        csvDe_.value(clave) +
                        "</tik:IdPeticionRegistroDuplicado><tik:EstadoRegistroDuplicado>Correcta"
                        "</tik:EstadoRegistroDuplicado></tikR:RegistroDuplicado>";
            ++incorrectos;
        } else if (rechazar_.contains(reg.Numero)) {
            estado = "Incorrecto";
            error = "<tikR:CodigoErrorRegistro>1100</tikR:CodigoErrorRegistro>"
                    "<tikR:DescripcionErrorRegistro>Valor o tipo incorrecto del campo: "
                    "NumSerieFactura.</tikR:DescripcionErrorRegistro>";
            ++incorrectos;
        } else {
            claves_.insert(clave);
            csvDe_.insert(clave, CsvVerifactu(peticion_));
            aceptados_ << reg;
            // The service takes a record whose fingerprint or chain is wrong, with an error the
            // issuer has to mend.
            const auto conError = [&](const char* codigo, const char* texto) {
                estado = "AceptadoConErrores";
                error = QByteArray("<tikR:CodigoErrorRegistro>") + codigo +
                        "</tikR:CodigoErrorRegistro><tikR:DescripcionErrorRegistro>" + texto +
                        "</tikR:DescripcionErrorRegistro>";
                ++errores;
            };
            // One error is told, the first that applies: fingerprint, unneeded first-record mark,
            // chain. The scripted AceptarConErrores shows when the record has none of these.
            if (reg.Calculada != reg.Huella)
                conError("2000", "El cálculo de la huella suministrada es incorrecta.");
            else if (primeroDeMas)
                conError("2007", "No debe informarse como primer registro, existen facturas "
                                 "emitidas con el obligado emisión y el sistema informático "
                                 "actual.");
            else if (!encadenado)
                conError("2003", "El contenido de la huella del registro anterior no cumple con "
                                 "las especificaciones.");
            else if (modo == Respuesta::AceptarConErrores)
                conError("2004", "El valor del campo FechaHoraHusoGenRegistro no es el esperado.");
            if (estado.isEmpty()) {
                estado = "Correcto";
                ++correctos;
            }
        }
        // A record refused for its content stays in the issuer's chain (the next one the issuer
        // made names it); one the service holds is in it whatever its errors.
        const bool retenido = estado == "Correcto" || estado == "AceptadoConErrores";
        // Duplicates leave the chain alone, as they are in it already. A refused record goes in
        // when it was well chained; one refused and badly chained stays out.
        if (duplicado.isEmpty() && (retenido || encadenado))
            Anotar(cadena, reg.Huella, reg.Primero ? QString() : reg.Anterior, clave, retenido);
        lineas += "<tikR:RespuestaLinea><tikR:IDFactura><tik:IDEmisorFactura>" + Esc(reg.Nif) +
                  "</tik:IDEmisorFactura><tik:NumSerieFactura>" + Esc(reg.Numero) +
                  "</tik:NumSerieFactura><tik:FechaExpedicionFactura>" + Esc(reg.Fecha) +
                  "</tik:FechaExpedicionFactura></tikR:IDFactura><tikR:Operacion>"
                  "<tik:TipoOperacion>" +
                  reg.Tipo.toUtf8() + "</tik:TipoOperacion></tikR:Operacion><tikR:EstadoRegistro>" +
                  estado + "</tikR:EstadoRegistro>" + error + duplicado + "</tikR:RespuestaLinea>";
    }
    // Comes after the records are registered: the client has no answer while the service holds the
    // records, and sending them again meets the duplicates above.
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    // Of three records with one refused the state is ParcialmenteCorrecto. Records accepted with
    // errors count in neither number, so a submission made up of them is ParcialmenteCorrecto too.
    const QByteArray estadoEnvio = incorrectos == regs.size() ? "Incorrecto"
                                   : correctos == regs.size() ? "Correcto"
                                                              : "ParcialmenteCorrecto";
    QByteArray cabecera;
    if (incorrectos < regs.size())
        cabecera = "<tikR:CSV>" + CsvVerifactu(peticion_) +
                   "</tikR:CSV><tikR:DatosPresentacion><tik:NIFPresentador>" + Esc(nif) +
                   "</tik:NIFPresentador><tik:TimestampPresentacion>" + Ahora().toUtf8() +
                   "</tik:TimestampPresentacion></tikR:DatosPresentacion>";
    const QByteArray cuerpo =
        "<tikR:RespuestaRegFactuSistemaFacturacion xmlns:tikR=\"" + QByteArray(kNsRespuesta) +
        "\" xmlns:tik=\"" + QByteArray(kNsInformacion) + "\">" + cabecera +
        "<tikR:Cabecera><tik:ObligadoEmision><tik:NombreRazon>" + Esc(nombre) +
        "</tik:NombreRazon><tik:NIF>" + Esc(nif) +
        "</tik:NIF></tik:ObligadoEmision></tikR:Cabecera><tikR:TiempoEsperaEnvio>" +
        QByteArray::number(espera_) + "</tikR:TiempoEsperaEnvio><tikR:EstadoEnvio>" + estadoEnvio +
        "</tikR:EstadoEnvio>" + lineas + "</tikR:RespuestaRegFactuSistemaFacturacion>";
    return TestReply::Text(200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope "
                           "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>" +
                               cuerpo + "</env:Body></env:Envelope>",
                           "text/xml; charset=UTF-8");
}

TestReply LocalTaxService::TicketBai(const Registro& reg, Respuesta modo,
                                     const QString& errorEsquema, bool firmaErronea,
                                     bool politicaErronea) {
    // Noted before the mode is looked at, so Recibidos() shows the invoice even when the answer is
    // a fault.
    recibidos_ << reg;
    if (modo == Respuesta::FalloSoap)
        return TestReply::Text(500, "Error interno del servicio");
    QByteArray estado = "00", descripcion = "Recibido", azalpena = "Jasota", validacion;
    const QString clave = Clave(reg);
    auto resultado = [](const QByteArray& codigo, const QByteArray& texto) {
        return "<ResultadosValidacion><Codigo>" + codigo + "</Codigo><Descripcion>" + texto +
               "</Descripcion><Azalpena>" + texto + "</Azalpena></ResultadosValidacion>";
    };
    const bool duplicado = claves_.contains(clave);
    // An invoice chains to one the service received from its issuer (or, for the first invoice
    // it gets of the issuer, to any), and no other invoice chains to that one: records that
    // arrive before the one they name, or a second branch of the chain, are refused.
    const QString emisor = QStringLiteral("tbai|") + reg.Nif;
    // For an invoice that names no earlier one the value is empty and the key ends in a bar, such
    // as "tbai|B00000001|". That works as a predecessor like the others, so once one such invoice
    // has come, a second finds the place taken.
    const QString anterior = emisor + u'|' + reg.Encadenamiento;
    // The default of value() is the invoice's own key, so a predecessor without a successor
    // passes, and so does the same invoice sent again.
    const bool encadenada = reg.Tipo != QLatin1String("Alta") || !ultimo_.contains(emisor) ||
                            ((reg.Encadenamiento.isEmpty() || tbaiRecibidas_.contains(anterior)) &&
                             tbaiSucesor_.value(anterior, clave) == clave);
    // The checks run from the form to the content, and the first failure is the one told. The
    // refusals share state 01 and are told apart by the result code and its text; the HTTP status
    // stays 200.
    if (duplicado) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("005", "Fichero duplicado: ya se ha recibido.");
    } else if (!errorEsquema.isEmpty()) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("002", "El fichero no cumple el esquema XSD. " + Esc(errorEsquema));
    } else if (firmaErronea) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("008", "La firma del fichero no es válida.");
    } else if (politicaErronea) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("008", "La firma del fichero no es válida: la política de firma "
                                      "no es la del territorio.");
    } else if (rechazar_.contains(reg.Numero)) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("011", "El NIF del emisor no está dado de alta.");
    } else if (!encadenada) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("010", "Encadenamiento de facturas incorrecto: la firma de la "
                                      "factura anterior no coincide.");
    } else {
        // Just an accepted invoice gets a key and a code, so a refused one can be corrected and
        // sent with the same number.
        claves_.insert(clave);
        aceptados_ << reg;
        csvDe_.insert(clave, "TBAI-" + QByteArray::number(100000 + peticion_));
    }
    // The invoice is in the issuer's chain, also when it was refused for its content: the next
    // one names it. One refused for its chaining is not, and may come again once the invoice it
    // names is in.
    if (reg.Tipo == QLatin1String("Alta") && !duplicado && !validacion.contains("<Codigo>010<")) {
        // The check above asks just whether the issuer has an entry here; the next two lines hold
        // what may be named and who named it.
        ultimo_.insert(emisor, reg.EncadenamientoSiguiente);
        tbaiRecibidas_.insert(emisor + u'|' + reg.EncadenamientoSiguiente);
        tbaiSucesor_.insert(anterior, clave);
    }
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const QByteArray fecha =
        QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")).toUtf8();
    // A duplicate names the code with which the service took the invoice first.
    QByteArray csv;
    // An accepted invoice has its code from this request; a duplicate finds the one stored when it
    // was taken.
    if (estado == "00" || (duplicado && csvDe_.contains(clave)))
        csv = "<CSV>" + csvDe_.value(clave) + "</CSV>";
    return TestReply::Text(200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<T:TicketBaiResponse "
                           "xmlns:T=\"urn:ticketbai:emision\"><Salida><FechaRecepcion>" +
                               fecha + "</FechaRecepcion><Estado>" + estado +
                               "</Estado><Descripcion>" + descripcion + "</Descripcion><Azalpena>" +
                               azalpena + "</Azalpena>" + validacion + csv +
                               "</Salida></T:TicketBaiResponse>",
                           "application/xml;charset=UTF-8");
}

namespace {

const char kLroeRuta[] = "/lroe/N3B4000M/aurkezpena";
const char kNsLroeAltaRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaRespuesta_V1_0_1.xsd";
const char kNsLroeAnulacionRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AnulacionRespuesta_V1_0_0.xsd";
const char kNsLroe140AltaRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AltaRespuesta_V1_0_2.xsd";
const char kNsLroe140AnulacionRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AnulacionRespuesta_V1_0_0.xsd";
constexpr qsizetype kLroeMaximo = 64 * 1024 * 1024;

// An N3 reply: the result in its headers and, when the submission was read, the LROE reply
// document gzip-compressed as the body.
TestReply RespuestaN3(const QByteArray& tipo, const QByteArray& codigo, const QString& mensaje,
                      const QByteArray& identificativo, const QByteArray& cuerpo) {
    TestReply reply;
    // The protocol puts the outcome in the headers, so refused submissions have status 200 as
    // well.
    reply.Status = 200;
    reply.Headers.append(
        QPair<QByteArray, QByteArray>("Content-Type", "application/octet-stream;charset=UTF-8"));
    reply.Headers.append(QPair<QByteArray, QByteArray>("eus-bizkaia-n3-version", "1.0"));
    reply.Headers.append(
        QPair<QByteArray, QByteArray>("eus-bizkaia-n3-content-type", "application/xml"));
    reply.Headers.append(QPair<QByteArray, QByteArray>("eus-bizkaia-n3-tipo-respuesta", tipo));
    // A submission taken whole or in part carries no code header, so a client cannot count on
    // finding one.
    if (!codigo.isEmpty())
        reply.Headers.append(
            QPair<QByteArray, QByteArray>("eus-bizkaia-n3-codigo-respuesta", codigo));
    reply.Headers.append(
        QPair<QByteArray, QByteArray>("eus-bizkaia-n3-mensaje-respuesta", mensaje.toUtf8()));
    // Request 7 gives identifier 2400007 and register number N3-2400007. Without an identifier
    // both headers are left out.
    if (!identificativo.isEmpty()) {
        reply.Headers.append(
            QPair<QByteArray, QByteArray>("eus-bizkaia-n3-identificativo", identificativo));
        reply.Headers.append(QPair<QByteArray, QByteArray>("eus-bizkaia-n3-numero-registro",
                                                           "N3-" + identificativo));
    }
    reply.Body = cuerpo;
    // Asks for compression just when there is a document; the refusals made before the records are
    // read have an empty body.
    reply.Gzip = !cuerpo.isEmpty();
    return reply;
}

// Codes of the N3 entry service's own checks, which the treasury's list of validations leaves to
// another document, and of the scripted refusal: this stand-in's own.
constexpr char kLroeN3Version[] = "QEL_100001";
constexpr char kLroeN3Tipo[] = "QEL_100002";
constexpr char kLroeN3Datos[] = "QEL_100003";
constexpr char kLroeN3Gzip[] = "QEL_100004";
constexpr char kLroeRechazo[] = "QEL_200001";

// The result of a submission read record by record: "Incorrecto" with B4_1000002 when every
// record was refused, and then no identifier, as the entry gives one only to a submission it
// registered something of.
TestReply RespuestaLroe(int correctos, int total, const QByteArray& identificativo,
                        const QByteArray& cuerpo) {
    // With three records, three taken is Correcto, two is Parcialmente correcto and none is
    // Incorrecto. The first two outcomes carry the identifier.
    if (correctos == total)
        return RespuestaN3("Correcto", QByteArray(),
                           QStringLiteral("Presentación realizada correctamente."), identificativo,
                           cuerpo);
    if (correctos == 0)
        return RespuestaN3("Incorrecto", "B4_1000002",
                           QStringLiteral("Todos los registros incluidos en la petición son "
                                          "incorrectos."),
                           QByteArray(), cuerpo);
    return RespuestaN3("Parcialmente correcto", QByteArray(),
                       QStringLiteral("Hay registros rechazados: ver el detalle de cada registro."),
                       identificativo, cuerpo);
}

// The document's header against the N3 data header and the chapter its document element is
// of, with the list's code for the first that differs; an empty code when they agree.
std::pair<QByteArray, QString> CabeceraLroe(const QHash<QString, QString>& fuera,
                                            const LocalTaxService::DatosN3& n3, bool pf140,
                                            const QString& capitulo, const char* operacion) {
    const auto c = [&fuera](const char* n) { return fuera.value(QLatin1String(n)).trimmed(); };
    // The subchapter of the document element's chapter: 1.1, model 140's 2.1, none for 240's 2.
    const QString subcapitulo = capitulo == QLatin1String("1") ? QStringLiteral("1.1")
                                : pf140                        ? QStringLiteral("2.1")
                                                               : QString();
    // The document's own model has to fit its document element first; after that the fields are
    // compared with the N3 header and the chapter in a fixed order, and the first difference is
    // the one told.
    if (c("Modelo") != (pf140 ? QLatin1String("140") : QLatin1String("240")))
        return {"B4_1000006", QStringLiteral("El Modelo no corresponde al tipo de persona.")};
    if (c("Modelo") != n3.Modelo)
        return {"B4_1000020", QStringLiteral("El Modelo indicado en la cabecera no coincide con "
                                             "el indicado en el cuerpo.")};
    if (c("Ejercicio") != n3.Ejercicio)
        return {"B4_1000021", QStringLiteral("El Ejercicio indicado en la cabecera no coincide "
                                             "con el indicado en el cuerpo.")};
    if (c("NIF") != n3.Nif)
        return {"B4_1000022", QStringLiteral("El NIF del Interesado indicado en la cabecera no "
                                             "coincide con el del obligado Tributario.")};
    if (c("Capitulo") != capitulo)
        return {"B4_1000023", QStringLiteral("El capítulo no corresponde con el modelo y el "
                                             "apartado indicados.")};
    // For model 240's received invoices the expected text is empty, so a Subcapitulo element with
    // a value is a mistake there.
    if (c("Subcapitulo") != subcapitulo)
        return {"B4_1000024", QStringLiteral("El subcapítulo no corresponde con el modelo y el "
                                             "apartado indicados.")};
    if (c("Operacion") != QLatin1String(operacion))
        return {"B4_1000025", QStringLiteral("Operación errónea.")};
    // The N3 header names the finest part there is: 1.1 for issued invoices and income, 2.1 for
    // model 140's expenses, and 2 for model 240's received invoices.
    if (n3.Apartado != (subcapitulo.isEmpty() ? capitulo : subcapitulo))
        return {"B4_1000026", QStringLiteral("Apartado erróneo.")};
    return {};
}

// Whether a TicketBAI invoice names national and foreign recipients at once: foreign is one
// named by IDOtro or by a NIF that begins with N.
bool DestinatariosMezclados(const QByteArray& documento) {
    QXmlStreamReader r(documento);
    bool nacional = false, extranjero = false, dentro = false;
    QStringList camino;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            camino << r.name().toString();
            // True for direct children of IDDestinatario. A NIF elsewhere in the invoice, such as
            // the issuer's, does not count.
            dentro = camino.size() >= 2 &&
                     camino.at(camino.size() - 2) == QLatin1String("IDDestinatario");
            if (dentro && camino.last() == QLatin1String("IDOtro")) {
                extranjero = true;
            } else if (dentro && camino.last() == QLatin1String("NIF")) {
                // Its text and end tag are read here.
                if (r.readElementText().trimmed().startsWith(u'N'))
                    extranjero = true;
                else
                    nacional = true;
                // readElementText has consumed the end tag, so the branch for end tags will not
                // see it and the name has to be popped here. Left in, it would shift the parent
                // looked at for what follows.
                camino.removeLast();
            }
        } else if (r.isEndElement() && !camino.isEmpty()) {
            camino.removeLast();
        }
    }
    // Several recipients of one kind are fine; a NIF such as N0012345A next to a B00000001 is the
    // mixture.
    return nacional && extranjero;
}

const char kNsLroeRecibidasRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PJ_240_2_FacturasRecibidas_AltaModifRespuesta_V1_0_1.xsd";
const char kNsLroeRecibidasAnulacionRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PJ_240_2_FacturasRecibidas_AnulacionRespuesta_V1_0_0.xsd";
const char kNsLroeGastosRespuesta[] =
    "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/"
    "LROE_PF_140_2_1_Gastos_Confactura_AltaModifRespuesta_V1_0_1.xsd";

// The LROE documents and the schema each is checked against: chapter 1.1's official root files,
// or, for chapters 2 and 2.1, whose root files are not published with the types, a root built as
// the treasury's description of the mass submission gives them: the document element (in the
// namespace the program names) holding the chapter's header and its list, of the official types.
// A reply's three parts are each optional, as in the published replies.
struct EsquemaLroe {
    const char* Raiz;
    const char* Archivo; // an official root file below lroe/; null for a built root
    // File name that, added to kNsBatuz, makes the target namespace of a built root.
    const char* Espacio = nullptr;
    const char* Cabecera = nullptr;
    const char* Lista = nullptr;
    const char* Tipo = nullptr;
    // Makes the parts of a built root optional and adds DatosPresentacion between the header and
    // the list.
    bool Respuesta = false;
};
constexpr char kNsBatuz[] = "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/";
// Searched by document element. Replies are listed next to requests, so the same check serves for
// what the program sends and for what this service answers.
const EsquemaLroe kEsquemasLroe[] = {
    {"LROEPJ240FacturasEmitidasConSGAltaPeticion",
     "v1.0.7/LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaPeticion_V1_0_2.xsd"},
    {"LROEPJ240FacturasEmitidasConSGAnulacionPeticion",
     "v1.0.7/LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AnulacionPeticion_V1_0_0.xsd"},
    {"LROEPJ240FacturasEmitidasConSGAltaRespuesta",
     "v1.0.7/LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaRespuesta_V1_0_1.xsd"},
    {"LROEPJ240FacturasEmitidasConSGAnulacionRespuesta",
     "v1.0.7/LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AnulacionRespuesta_V1_0_0.xsd"},
    {"LROEPF140IngresosConFacturaConSGAltaPeticion",
     "v1.0.7/LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AltaPeticion_V1_0_2.xsd"},
    {"LROEPF140IngresosConFacturaConSGAnulacionPeticion",
     "v1.0.7/LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AnulacionPeticion_V1_0_0.xsd"},
    {"LROEPF140IngresosConFacturaConSGAltaRespuesta",
     "v1.0.7/LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AltaRespuesta_V1_0_2.xsd"},
    {"LROEPF140IngresosConFacturaConSGAnulacionRespuesta",
     "v1.0.7/LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AnulacionRespuesta_V1_0_0.xsd"},
    {"LROEPJ240FacturasRecibidasAltaModifPeticion", nullptr,
     "LROE_PJ_240_2_FacturasRecibidas_AltaModifPeticion_V1_0_1.xsd", "Cabecera240Type",
     "FacturasRecibidas", "tiposcomplejos:FacturasRecibidasType", false},
    {"LROEPJ240FacturasRecibidasAnulacionPeticion", nullptr,
     "LROE_PJ_240_2_FacturasRecibidas_AnulacionPeticion_V1_0_0.xsd", "Cabecera240Type",
     "FacturasRecibidas", "tiposanulacion:AnulacionesFacturasRecibidasType", false},
    {"LROEPF140GastosConFacturaAltaModifPeticion", nullptr,
     "LROE_PF_140_2_1_Gastos_Confactura_AltaModifPeticion_V1_0_2.xsd", "Cabecera140Type", "Gastos",
     "tiposcomplejos:GastosConFacturaType", false},
    {"LROEPJ240FacturasRecibidasAltaModifRespuesta", nullptr,
     "LROE_PJ_240_2_FacturasRecibidas_AltaModifRespuesta_V1_0_1.xsd", "Cabecera240Type",
     "Registros", "tiposcomplejos:RegistrosFacturaRecibidaType", true},
    {"LROEPJ240FacturasRecibidasAnulacionRespuesta", nullptr,
     "LROE_PJ_240_2_FacturasRecibidas_AnulacionRespuesta_V1_0_0.xsd", "Cabecera240Type",
     "Registros", "tiposcomplejos:RegistrosFacturaRecibidaType", true},
    {"LROEPF140GastosConFacturaAltaModifRespuesta", nullptr,
     "LROE_PF_140_2_1_Gastos_Confactura_AltaModifRespuesta_V1_0_1.xsd", "Cabecera140Type",
     "Registros", "tiposcomplejos:RegistrosGastoConFacturaType", true},
};

// The text of a built root schema, importing the official type files by their absolute paths.
QByteArray RaizConstruida(const EsquemaLroe& e, const QString& lroe) {
    // Encoded as a URL, because schemaLocation is a URI and a folder with a space in its name
    // would not be a valid one otherwise.
    const QByteArray base = QUrl::fromLocalFile(lroe).toEncoded();
    const QByteArray ns = QByteArray(kNsBatuz) + e.Espacio;
    const QByteArray opcional = e.Respuesta ? " minOccurs=\"0\"" : "";
    // The schema does not set elementFormDefault, so the children have to be without a namespace
    // and just the document element is in `ns`. The replies built in LroeRecibidas are written
    // that way: a prefix on the document element and none below.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" +
           ns + "\" xmlns:tiposcomplejos=\"" + kNsBatuz +
           "batuz_TiposComplejos.xsd\" xmlns:tiposanulacion=\"" + kNsBatuz +
           "batuz_TiposAnulacion.xsd\">\n<import namespace=\"" + kNsBatuz +
           "batuz_TiposComplejos.xsd\" schemaLocation=\"" + base +
           "/batuz_TiposComplejos.xsd\"/>\n<import namespace=\"" + kNsBatuz +
           "batuz_TiposAnulacion.xsd\" schemaLocation=\"" + base +
           "/batuz_TiposAnulacion.xsd\"/>\n<element name=\"" + e.Raiz +
           "\"><complexType><sequence>\n<element name=\"Cabecera\" type=\"tiposcomplejos:" +
           e.Cabecera + "\"" + opcional + "/>\n" +
           (e.Respuesta ? QByteArray("<element name=\"DatosPresentacion\" "
                                     "type=\"tiposcomplejos:DatosPresentacionType\" "
                                     "minOccurs=\"0\"/>\n")
                        : QByteArray()) +
           "<element name=\"" + e.Lista + "\" type=\"" + e.Tipo + "\"" + opcional +
           "/>\n</sequence></complexType></element>\n</schema>\n";
}

// The structure of the received-invoice documents (model 240's chapter 2, model 140's expenses
// with invoice, chapter 2.1), as their schemas give it: each
// element with children lists them in their order, with how many of each may come. An element
// that is not listed here is a leaf whose text is checked by its name (FormaHoja).
struct Hijo {
    const char* Nombre;
    // How many in a row may come; a minimum of 0 marks an optional element.
    int Min, Max;
};
// The map is built once and keyed by element name alone, so a name has the same children wherever
// it stands: CabeceraFactura serves both books. A name whose children depend on the document needs
// the second map below. An element with children that is left out here is read as a leaf, and
// RevisarElemento then complains of what it finds inside.
const QHash<QString, QList<Hijo>>& FormaRecibidas() {
    static const QHash<QString, QList<Hijo>> forma = {
        {QStringLiteral("LROEPJ240FacturasRecibidasAltaModifPeticion"),
         {{"Cabecera", 1, 1}, {"FacturasRecibidas", 1, 1}}},
        {QStringLiteral("LROEPF140GastosConFacturaAltaModifPeticion"),
         {{"Cabecera", 1, 1}, {"Gastos", 1, 1}}},
        {QStringLiteral("Gastos"), {{"Gasto", 1, 10000}}},
        {QStringLiteral("Gasto"),
         {{"EmisorFacturaRecibida", 1, 1},
          {"CabeceraFactura", 1, 1},
          {"DatosFactura", 1, 1},
          {"RentaIVA", 1, 1}}},
        {QStringLiteral("RentaIVA"), {{"DetalleRentaIVA", 1, 100}}},
        {QStringLiteral("DetalleRentaIVA"),
         {{"Epigrafe", 1, 1},
          {"InversionSujetoPasivo", 1, 1},
          {"BaseImponible", 1, 1},
          {"TipoImpositivo", 0, 1},
          {"CuotaIVASoportada", 0, 1},
          {"CuotaIVADeducible", 0, 1},
          {"PorcentajeCompensacionREAGYP", 0, 1},
          {"ImporteCompensacionREAGYP", 0, 1},
          {"ImporteGastoIRPF", 0, 1}}},
        {QStringLiteral("Cabecera"),
         {{"Modelo", 1, 1},
          {"Capitulo", 1, 1},
          {"Subcapitulo", 0, 1},
          {"Operacion", 1, 1},
          {"Version", 1, 1},
          {"Ejercicio", 1, 1},
          {"ObligadoTributario", 1, 1}}},
        {QStringLiteral("ObligadoTributario"),
         {{"NIF", 1, 1}, {"ApellidosNombreRazonSocial", 1, 1}}},
        {QStringLiteral("FacturasRecibidas"), {{"FacturaRecibida", 1, 10000}}},
        {QStringLiteral("FacturaRecibida"),
         {{"EmisorFacturaRecibida", 1, 1},
          {"CabeceraFactura", 1, 1},
          {"DatosFactura", 1, 1},
          {"IVA", 1, 1},
          {"OtraInformacionTrascendenciaTributaria", 0, 1}}},
        // NIF or IDOtro, one of them (checked apart).
        {QStringLiteral("EmisorFacturaRecibida"),
         {{"NIF", 0, 1}, {"IDOtro", 0, 1}, {"ApellidosNombreRazonSocial", 1, 1}}},
        {QStringLiteral("IDOtro"), {{"CodigoPais", 0, 1}, {"IDType", 1, 1}, {"ID", 1, 1}}},
        {QStringLiteral("CabeceraFactura"),
         {{"SerieFactura", 0, 1},
          {"NumFactura", 1, 1},
          {"NumFacturaFin", 0, 1},
          {"FechaExpedicionFactura", 1, 1},
          {"FechaOperacion", 0, 1},
          {"FechaRecepcion", 1, 1},
          {"TipoFactura", 1, 1},
          {"FacturaRectificativa", 0, 1},
          {"FacturasRectificadasSustituidas", 0, 1}}},
        {QStringLiteral("FacturaRectificativa"), {{"Codigo", 1, 1}, {"Tipo", 1, 1}}},
        {QStringLiteral("FacturasRectificadasSustituidas"),
         {{"IDFacturaRectificadaSustituida", 1, 100}}},
        {QStringLiteral("IDFacturaRectificadaSustituida"),
         {{"SerieFactura", 0, 1}, {"NumFactura", 1, 1}, {"FechaExpedicionFactura", 1, 1}}},
        {QStringLiteral("EntidadSucedida"), {{"NombreRazon", 1, 1}, {"NIF", 1, 1}}},
        {QStringLiteral("DatosFactura"),
         {{"DescripcionOperacion", 1, 1},
          {"Claves", 1, 1},
          {"ImporteTotalFactura", 1, 1},
          {"BaseImponibleACoste", 0, 1}}},
        {QStringLiteral("Claves"), {{"IDClave", 1, 3}}},
        {QStringLiteral("IDClave"), {{"ClaveRegimenIvaOpTrascendencia", 1, 1}}},
        {QStringLiteral("IVA"), {{"DetalleIVA", 1, 1000}}},
        {QStringLiteral("DetalleIVA"),
         {{"CompraBienesCorrientesGastosBienesInversion", 1, 1},
          {"InversionSujetoPasivo", 1, 1},
          {"BaseImponible", 1, 1},
          {"TipoImpositivo", 0, 1},
          {"CuotaIVASoportada", 0, 1},
          {"CuotaIVADeducible", 0, 1},
          {"PorcentajeCompensacionREAGYP", 0, 1},
          {"ImporteCompensacionREAGYP", 0, 1}}},
        {QStringLiteral("OtraInformacionTrascendenciaTributaria"),
         {{"FechaRegistroContable", 0, 1},
          {"NumRegistroAcuerdoFacturacion", 0, 1},
          {"ReferenciaExterna", 0, 1},
          {"EntidadSucedida", 0, 1}}},
    };
    return forma;
}

// The withdrawal of received invoices (model 240's chapter 2, operation AN0) names each invoice
// by its IDRecibida (series, number, date and issuer), and nothing else: where it differs from
// the registration's.
const QHash<QString, QList<Hijo>>& FormaAnulacionRecibidas() {
    // Names that are not here, such as Cabecera or IDOtro, are looked up in the registration's
    // map.
    static const QHash<QString, QList<Hijo>> forma = {
        {QStringLiteral("LROEPJ240FacturasRecibidasAnulacionPeticion"),
         {{"Cabecera", 1, 1}, {"FacturasRecibidas", 1, 1}}},
        {QStringLiteral("FacturaRecibida"), {{"IDRecibida", 1, 1}}},
        {QStringLiteral("IDRecibida"),
         {{"SerieFactura", 0, 1},
          {"NumFactura", 1, 1},
          {"FechaExpedicionFactura", 1, 1},
          {"EmisorFacturaRecibida", 1, 1}}},
        // NIF or IDOtro, one of them (checked apart), without the name.
        {QStringLiteral("EmisorFacturaRecibida"), {{"NIF", 0, 1}, {"IDOtro", 0, 1}}},
    };
    return forma;
}

// The complaint about a leaf's text, empty when its form is right.
QString FormaHoja(const QString& nombre, const QString& v) {
    // The group keeps both anchors on the whole pattern. Without it "F[1-6]|R[1-5]" would read as
    // a start anchor on the first half and an end anchor on the second.
    const auto cumple = [&v](const char* patron) {
        return QRegularExpression(QStringLiteral("^(?:") + QLatin1String(patron) + u')' + u'$')
            .match(v)
            .hasMatch();
    };
    const auto texto = [&v](int maximo) { return !v.trimmed().isEmpty() && v.size() <= maximo; };
    // Names with no branch below pass, so a leaf's form is checked just if it is listed.
    bool ok = true;
    if (nombre.startsWith(QLatin1String("Fecha")))
        ok = cumple("\\d{2}-\\d{2}-\\d{4}") &&
             QDate::fromString(v, QStringLiteral("dd-MM-yyyy")).isValid();
    else if (nombre == QLatin1String("TipoImpositivo") ||
             nombre == QLatin1String("PorcentajeCompensacionREAGYP"))
        ok = cumple("\\d{1,3}(\\.\\d{1,2})?");
    else if (nombre.startsWith(QLatin1String("Importe")) ||
             nombre.startsWith(QLatin1String("BaseImponible")) ||
             nombre.startsWith(QLatin1String("Cuota")))
        ok = cumple("-?\\d{1,12}(\\.\\d{1,2})?");
    else if (nombre == QLatin1String("NIF"))
        ok = cumple("[0-9A-Z]{9}");
    else if (nombre == QLatin1String("NumFactura") || nombre == QLatin1String("NumFacturaFin") ||
             nombre == QLatin1String("SerieFactura") || nombre == QLatin1String("ID"))
        ok = texto(20);
    else if (nombre == QLatin1String("ApellidosNombreRazonSocial") ||
             nombre == QLatin1String("NombreRazon"))
        ok = texto(120);
    else if (nombre == QLatin1String("Codigo"))
        ok = cumple("R[1-5]");
    else if (nombre == QLatin1String("Tipo"))
        ok = cumple("[SI]");
    else if (nombre == QLatin1String("DescripcionOperacion"))
        ok = texto(250);
    else if (nombre == QLatin1String("ReferenciaExterna"))
        ok = texto(60);
    else if (nombre == QLatin1String("NumRegistroAcuerdoFacturacion"))
        ok = texto(15);
    else if (nombre == QLatin1String("TipoFactura"))
        ok = cumple("F[1-6]|R[1-5]");
    else if (nombre == QLatin1String("ClaveRegimenIvaOpTrascendencia"))
        ok = cumple("\\d{2}");
    else if (nombre == QLatin1String("CompraBienesCorrientesGastosBienesInversion"))
        ok = cumple("[CG]");
    else if (nombre == QLatin1String("InversionSujetoPasivo"))
        ok = cumple("[SN]");
    else if (nombre == QLatin1String("IDType"))
        ok = cumple("0[2-6]");
    else if (nombre == QLatin1String("CodigoPais"))
        ok = cumple("[A-Z]{2}");
    else if (nombre == QLatin1String("Ejercicio"))
        ok = cumple("\\d{4}");
    else if (nombre == QLatin1String("Epigrafe"))
        ok = cumple("\\d{1,7}");
    else if (nombre == QLatin1String("Modelo") || nombre == QLatin1String("Capitulo") ||
             nombre == QLatin1String("Subcapitulo") || nombre == QLatin1String("Operacion") ||
             nombre == QLatin1String("Version"))
        ok = texto(5);
    return ok ? QString() : QStringLiteral("el valor \"%1\" de %2 no es válido").arg(v, nombre);
}

// Reads the element the reader stands on (its start tag read) and checks it against the
// structure above; the first complaint, empty when it is sound.
// `anulacion`: the withdrawal's document, whose own structure comes first.
QString RevisarElemento(QXmlStreamReader& r, const QString& camino, bool anulacion) {
    const QString nombre = r.name().toString();
    // A withdrawal uses its own structure where it has one for this name and the common one for
    // the rest, so the choice is made anew for each element.
    const QHash<QString, QList<Hijo>>& mapa =
        anulacion && FormaAnulacionRecibidas().contains(nombre) ? FormaAnulacionRecibidas()
                                                                : FormaRecibidas();
    const auto forma = mapa.constFind(nombre);
    if (forma == mapa.constEnd()) {
        // A name without a structure is a leaf. This reading mode turns a child element into a
        // reader error, which gives the complaint below; otherwise it leaves the reader at the
        // leaf's end tag, ready for the next sibling.
        const QString v = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (r.hasError())
            return QStringLiteral("%1 no admite elementos dentro").arg(camino);
        const QString error = FormaHoja(nombre, v);
        return error.isEmpty() ? QString() : camino + QStringLiteral(": ") + error;
    }
    QStringList hijos;
    while (r.readNextStartElement()) {
        const QString hijo = r.name().toString();
        hijos << hijo;
        // The children are checked as they come, before their order. The number in the path is the
        // position among the siblings, as in FacturasRecibidas[2]/FacturaRecibida[1]. The
        // recursion goes no deeper than the nesting that the request check lets through.
        const QString error = RevisarElemento(
            r, camino + u'/' + hijo + u'[' + QString::number(hijos.size()) + u']', anulacion);
        if (!error.isEmpty())
            return error;
    }
    // `i` moves through the children once, and each expected name takes the run of equal names it
    // finds there. For IDOtro, the children IDType and ID pass: CodigoPais takes none and may be
    // absent. ID before IDType fails, because IDType finds none at its turn, and the complaint is
    // that it is missing.
    qsizetype i = 0;
    for (const Hijo& h : forma.value()) {
        int n = 0;
        for (; i < hijos.size() && hijos.at(i) == QLatin1String(h.Nombre); ++i)
            ++n;
        if (n < h.Min)
            return QStringLiteral("falta %1 en %2").arg(QLatin1String(h.Nombre), camino);
        if (n > h.Max)
            return QStringLiteral("sobra %1 en %2").arg(QLatin1String(h.Nombre), camino);
    }
    if (i < hijos.size())
        return QStringLiteral("%1 no admite aquí el elemento %2").arg(camino, hijos.at(i));
    // The structure lists the two as optional, so the choice between them has to be tested apart:
    // equal answers mean both are there or neither.
    if (nombre == QLatin1String("EmisorFacturaRecibida") &&
        hijos.contains(QStringLiteral("NIF")) == hijos.contains(QStringLiteral("IDOtro")))
        return QStringLiteral("%1 lleva NIF o IDOtro, uno de los dos").arg(camino);
    return QString();
}

// Starts the walk at the document element, whose name also decides between the two structures. The
// first complaint found comes back, and an empty text means that the structure fits.
QString RevisarRecibidas(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    if (!r.readNextStartElement())
        return QStringLiteral("el documento está vacío");
    const QString raiz = r.name().toString();
    return RevisarElemento(r, raiz,
                           raiz == QLatin1String("LROEPJ240FacturasRecibidasAnulacionPeticion"));
}

} // namespace

// Finds the schema by the document's root and validates against it. Without a published root file
// the schema is written to a temporary folder, which lives until xmllint has finished, because the
// call ends before the folder is destroyed. A document element outside the table is itself a
// complaint.
QString LocalTaxService::ErrorEsquemaLroe(const QByteArray& xml) {
    const QString raiz = RaizDocumento(xml);
    const QString lroe = TaxFormatsDir() + QStringLiteral("/lroe");
    for (const EsquemaLroe& e : kEsquemasLroe) {
        if (raiz != QLatin1String(e.Raiz))
            continue;
        if (e.Archivo)
            return ErrorEsquemaArchivo(xml, lroe + u'/' + QLatin1String(e.Archivo));
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("raiz.xsd")));
        const QByteArray texto = RaizConstruida(e, lroe);
        if (!f.open(QIODevice::WriteOnly) || f.write(texto) != texto.size())
            return QStringLiteral("no se puede escribir el esquema");
        f.close();
        return ErrorEsquemaArchivo(xml, f.fileName());
    }
    return QStringLiteral("el documento %1 no es de ningún capítulo del LROE").arg(raiz);
}

QString LocalTaxService::ErrorLroeDocumento(const QByteArray& xml) const {
    // With the schemas at hand they decide alone; the rest of the method is for machines without
    // them and for tests that switched the checks off.
    if (comprobar_ && HayEsquemas())
        return ErrorEsquemaLroe(xml);
    // Without the schemas: the structure of the received-invoice chapters as the service knows
    // it, and the epigraph of model 140's income.
    if (!XmlBienFormado(xml))
        return QStringLiteral("el documento no es un XML bien formado");
    const QString raiz = RaizDocumento(xml);
    if (raiz.contains(QLatin1String("Recibidas")) || raiz.contains(QLatin1String("Gastos")))
        return RevisarRecibidas(xml);
    // Model 240's issued invoices have no structure check on this way: being well-formed is enough
    // for them to go on to the record checks.
    if (raiz == QLatin1String("LROEPF140IngresosConFacturaConSGAltaPeticion")) {
        static const QRegularExpression epigrafe(QStringLiteral("^\\d{1,7}$"));
        const Lector l(xml, {QStringLiteral("Ingreso")});
        // An income without an epigraph gives an empty text, which the pattern refuses. The number
        // in the complaint counts from 1.
        for (qsizetype i = 0; i < l.Elementos.size(); ++i)
            if (!epigrafe
                     .match(l.Elementos.at(i).Textos.value(
                         QStringLiteral("Renta/DetalleRenta/Epigrafe")))
                     .hasMatch())
                return QStringLiteral("el ingreso %1 no trae un epígrafe válido "
                                      "(Renta/DetalleRenta/Epigrafe)")
                    .arg(i + 1);
    }
    return QString();
}

// Answers a submission to Bizkaia's book. The checks go from the outside in: path and content
// type, N3 headers, gzip, document form, agreement of the document's header with the N3 data. A
// failure there refuses the whole submission and no record is noted. After that the records are
// judged one by one. Received invoices and expenses leave for LroeRecibidas, which has its own
// rules.
TestReply LocalTaxService::Lroe(const TestRequest& r, Respuesta modo) {
    if (r.Path() != kLroeRuta)
        return TestReply::Text(404, "No existe el servicio");
    if (TipoMedio(r.Header("Content-Type")) != "application/octet-stream")
        return TestReply::Text(415, "Tipo de contenido no admitido: " + r.Header("Content-Type") +
                                        " (se espera application/octet-stream)");
    // Whole refusals carry neither identifier nor document, just the code and the text in the
    // headers.
    const auto incorrecto = [](const QByteArray& codigo, const QString& texto) {
        return RespuestaN3("Incorrecto", codigo, texto, QByteArray(), QByteArray());
    };
    if (r.Header("eus-bizkaia-n3-version").trimmed() != "1.0")
        return incorrecto(kLroeN3Version, QStringLiteral("La versión del protocolo "
                                                         "(eus-bizkaia-n3-version) no es 1.0."));
    if (TipoMedio(r.Header("eus-bizkaia-n3-content-type")) != "application/xml")
        return incorrecto(kLroeN3Tipo, QStringLiteral("El tipo del contenido "
                                                      "(eus-bizkaia-n3-content-type) no es "
                                                      "application/xml."));
    QJsonParseError error;
    // The header is JSON; its fields are read before it is judged, since missing ones come out as
    // empty texts and are refused together below. A value that is not a JSON string also reads as
    // empty, so a year written as the number 2024 is refused.
    const QJsonDocument datos = QJsonDocument::fromJson(r.Header("eus-bizkaia-n3-data"), &error);
    const QJsonObject d = datos.object();
    const QString apartado = d.value(QStringLiteral("apa")).toString();
    const QString nif =
        d.value(QStringLiteral("inte")).toObject().value(QStringLiteral("nif")).toString();
    const QString nombre =
        d.value(QStringLiteral("inte")).toObject().value(QStringLiteral("nrs")).toString();
    const QString modelo =
        d.value(QStringLiteral("drs")).toObject().value(QStringLiteral("mode")).toString();
    const QString ejercicio =
        d.value(QStringLiteral("drs")).toObject().value(QStringLiteral("ejer")).toString();
    if (error.error != QJsonParseError::NoError || !datos.isObject() ||
        d.value(QStringLiteral("con")).toString() != QLatin1String("LROE") || apartado.isEmpty() ||
        nif.isEmpty() || nombre.isEmpty() || modelo.isEmpty() || ejercicio.isEmpty())
        return incorrecto(kLroeN3Datos,
                          QStringLiteral("La cabecera eus-bizkaia-n3-data no es válida."));
    if (r.Header("Content-Encoding").trimmed().toLower() != "gzip")
        return incorrecto(kLroeN3Gzip,
                          QStringLiteral("El contenido no viene comprimido con gzip."));
    QByteArray xml;
    // Held until the method returns, for as long as the inflated document is in use.
    Reserva reserva(presupuesto_);
    switch (GunzipEstricto(r.Body, xml, kLroeMaximo, reserva)) {
    case Inflado::Bien:
        break;
    case Inflado::Mal:
        return incorrecto("B4_1000003", QStringLiteral("Error al descomprimir el fichero."));
    case Inflado::Ocupado:
        return Ocupado();
    }
    if (const QString esquema = ErrorLroeDocumento(xml); !esquema.isEmpty())
        return incorrecto("B4_1000001", QStringLiteral("El XML no cumple el esquema: ") + esquema);
    const QString raiz = RaizDocumento(xml);
    const DatosN3 n3{nif, nombre, modelo, apartado, ejercicio};
    if (raiz == QLatin1String("LROEPJ240FacturasRecibidasAltaModifPeticion") ||
        raiz == QLatin1String("LROEPF140GastosConFacturaAltaModifPeticion") ||
        raiz == QLatin1String("LROEPJ240FacturasRecibidasAnulacionPeticion"))
        return LroeRecibidas(xml, n3, modo);
    // Model 240's issued invoices, or model 140's income with invoice: each record a signed
    // TicketBAI document.
    const bool pf140 = raiz.startsWith(QLatin1String("LROEPF140"));
    const bool alta = raiz == QLatin1String("LROEPJ240FacturasEmitidasConSGAltaPeticion") ||
                      raiz == QLatin1String("LROEPF140IngresosConFacturaConSGAltaPeticion");
    const bool anula = raiz == QLatin1String("LROEPJ240FacturasEmitidasConSGAnulacionPeticion") ||
                       raiz == QLatin1String("LROEPF140IngresosConFacturaConSGAnulacionPeticion");
    if (!alta && !anula)
        return incorrecto("B4_1000001",
                          QStringLiteral("El servicio no admite el documento ") + raiz + u'.');
    Lector l(xml, {pf140 ? QStringLiteral("Ingreso") : QStringLiteral("FacturaEmitida")});
    if (const auto [codigo, texto] =
            CabeceraLroe(l.Fuera, n3, pf140, QStringLiteral("1"), alta ? "A00" : "AN0");
        !codigo.isEmpty())
        return incorrecto(codigo, texto);
    if (l.Elementos.isEmpty())
        return incorrecto("B4_1000001", QStringLiteral("El documento no trae registros."));
    // Comes after the whole-submission checks, so a malformed submission gets its refusal and not
    // this fault. Unlike VeriFactu's fault, this one leaves the records out of Recibidos().
    if (modo == Respuesta::FalloSoap)
        return TestReply::Text(500, "Error interno del servicio");

    QByteArray registros;
    int correctos = 0;
    for (const Lector::Elemento& e : l.Elementos) {
        const QString base64 =
            e.Textos
                .value(anula ? QStringLiteral("AnulacionTicketBai") : QStringLiteral("TicketBai"))
                .trimmed();
        // Decoding is strict: a character outside the alphabet, a line break within the text
        // included, gives an empty document, which is then refused as unreadable. The trimming
        // above allows for white space around it.
        const QByteArray documento =
            QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        bool leido = false;
        Registro reg = RegistroTicketBai(documento, anula, QStringLiteral("lroe"), &leido);
        QByteArray codigo;
        QString texto;
        // Without a readable document there is no number or date, so the record stays out of
        // Recibidos() and its IDFactura in the reply is empty.
        if (!leido) {
            reg.Servicio = QStringLiteral("lroe");
            reg.Tipo = anula ? QStringLiteral("Anulacion") : QStringLiteral("Alta");
            codigo = "B4_2000001";
            texto = QStringLiteral("El XML del fichero TicketBAI no cumple el esquema.");
        } else {
            recibidos_ << reg;
            const QString clave = Clave(reg);
            const QString cadena = QStringLiteral("lroe|") + reg.Nif;
            const QString esquema =
                comprobar_ && HayEsquemas()
                    ? ErrorEsquema(documento, anula ? "ticketbai/Anula_ticketBai V1-2.xsd"
                                                    : "ticketbai/ticketBai V1-2.xsd")
                    : QString();
            const bool duplicado = claves_.contains(clave);
            // value() gives a copy of the chain and makes no entry for an issuer not seen yet.
            // Annulments are outside the chain and pass. The answer is used twice below: to refuse
            // the record, and to decide whether it enters the chain.
            const Eslabon eslabon =
                alta ? Encadenado(cadenas_.value(cadena), reg.Encadenamiento, clave)
                     : Eslabon::Bien;
            // The order of the branches decides which fault is told when there are several: held
            // already, form, issuer, signature, policy, recipients, scripted refusal, chain.
            if (duplicado) {
                // A registration the service holds, or an annulment it holds already.
                codigo = alta ? "B4_2000003" : "B4_2000006";
                texto = alta ? QStringLiteral("El registro no puede existir en el sistema.")
                             : QStringLiteral("El registro ya está anulado.");
            } else if (!esquema.isEmpty()) {
                codigo = "B4_2000001";
                texto =
                    QStringLiteral("El XML del fichero TicketBAI no cumple el esquema. ") + esquema;
            } else if (reg.Nif != nif) {
                codigo = "B4_2000002";
                texto = QStringLiteral("El NIF del Emisor no coincide con el del Obligado "
                                       "tributario.");
            } else if (comprobar_ && !FirmaValida(documento)) {
                codigo = "B4_2000070";
                texto = QStringLiteral("La firma electrónica no cumple los requerimientos de la "
                                       "política de firma TicketBAI: no se verifica.");
            } else if (comprobar_ && !PoliticaCorrecta(documento, kPoliticaBizkaia)) {
                codigo = "B4_2000070";
                texto = QStringLiteral("La firma electrónica no cumple los requerimientos de la "
                                       "política de firma TicketBAI: la política no es la de "
                                       "Bizkaia.");
            } else if (alta && DestinatariosMezclados(documento)) {
                codigo = "B4_2000040";
                texto = QStringLiteral("No se pueden combinar destinatarios nacionales y "
                                       "extranjeros.");
            } else if (rechazar_.contains(reg.Numero)) {
                codigo = kLroeRechazo;
                texto = QStringLiteral("El servicio local rechaza esta factura (--rechazar).");
            } else if (eslabon == Eslabon::Desconocido) {
                codigo = "B4_2000060";
                texto = QStringLiteral("El encadenamiento debe estar informado con los datos de "
                                       "la factura emitida inmediatamente anterior.");
            } else if (eslabon == Eslabon::Repetido) {
                codigo = "B4_2000061";
                texto = QStringLiteral("Una misma factura no puede estar informada más de una vez "
                                       "como factura anterior.");
            } else {
                // No CSV is kept for these records; the submission's identifier in the reply's
                // headers takes its place.
                claves_.insert(clave);
                aceptados_ << reg;
                ++correctos;
            }
            // The next invoice of the issuer names this one, also when it was refused for its
            // content; one refused for its chaining is not in the chain.
            if (alta && !duplicado && eslabon == Eslabon::Bien)
                Anotar(cadenas_[cadena], reg.EncadenamientoSiguiente, reg.Encadenamiento, clave,
                       codigo.isEmpty());
        }
        // The record named as the request gave it, when the service is told so (the reply
        // schema lets either stand).
        const QByteArray identificador =
            identificarPorDocumento_
                ? (alta ? "<TicketBai>" : "<AnulacionTicketBai>") + base64.toLatin1() +
                      (alta ? "</TicketBai>" : "</AnulacionTicketBai>")
                : "<IDFactura><NumFactura>" + Esc(reg.Numero) +
                      "</NumFactura><FechaExpedicionFactura>" + Esc(reg.Fecha) +
                      "</FechaExpedicionFactura></IDFactura>";
        registros += "<Registro><Identificador>" + identificador +
                     "</Identificador><SituacionRegistro><EstadoRegistro>" +
                     (codigo.isEmpty() ? QByteArray("Correcto") : QByteArray("Incorrecto")) +
                     "</EstadoRegistro>";
        // The text is cut at 250 characters before it is escaped, so an entity is not cut in half
        // and the limit counts what a reader sees. This matters for xmllint's complaints, whose
        // length is not fixed here.
        if (!codigo.isEmpty())
            registros += "<CodigoErrorRegistro>" + codigo +
                         "</CodigoErrorRegistro><DescripcionErrorRegistroES>" +
                         Esc(texto.left(250)) +
                         "</DescripcionErrorRegistroES><DescripcionErrorRegistroEU>" +
                         Esc(texto.left(250)) + "</DescripcionErrorRegistroEU>";
        registros += "</SituacionRegistro></Registro>";
    }
    // The records taken stay registered, so sent again they are refused one by one with B4_2000003
    // or B4_2000006.
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const int total = int(l.Elementos.size());
    const QByteArray elemento = pf140
                                    ? (alta ? "LROEPF140IngresosConFacturaConSGAltaRespuesta"
                                            : "LROEPF140IngresosConFacturaConSGAnulacionRespuesta")
                                    : (alta ? "LROEPJ240FacturasEmitidasConSGAltaRespuesta"
                                            : "LROEPJ240FacturasEmitidasConSGAnulacionRespuesta");
    // Has to fit `elemento`: name and namespace together are what a reader or a schema looks up.
    const char* const ns = pf140 ? (alta ? kNsLroe140AltaRespuesta : kNsLroe140AnulacionRespuesta)
                                 : (alta ? kNsLroeAltaRespuesta : kNsLroeAnulacionRespuesta);
    const QByteArray cuerpo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<lrpjfecsgap:" + elemento +
        " xmlns:lrpjfecsgap=\"" + QByteArray(ns) + "\"><Cabecera><Modelo>" + Esc(modelo) +
        "</Modelo><Capitulo>1</Capitulo><Subcapitulo>" + Esc(apartado) +
        "</Subcapitulo><Operacion>" + (alta ? "A00" : "AN0") +
        "</Operacion><Version>1.0</Version><Ejercicio>" + Esc(ejercicio) +
        "</Ejercicio><ObligadoTributario><NIF>" + Esc(nif) + "</NIF><ApellidosNombreRazonSocial>" +
        Esc(l.Fuera.value(QStringLiteral("ApellidosNombreRazonSocial"))) +
        "</ApellidosNombreRazonSocial></ObligadoTributario></Cabecera><DatosPresentacion>"
        "<FechaPresentacion>" +
        QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")).toUtf8() +
        "</FechaPresentacion><NIFPresentador>" + Esc(nif) +
        "</NIFPresentador></DatosPresentacion><Registros>" + registros +
        "</Registros></lrpjfecsgap:" + elemento + ">";
    // RespuestaLroe drops the identifier if no record was taken; the body goes back in either
    // case, as it says what was wrong with which record.
    return RespuestaLroe(correctos, total, QByteArray::number(2400000 + peticion_), cuerpo);
}

// Registers or withdraws received invoices (model 240) and registers expenses (model 140). There
// is no signed document and no chain here: a record is told by issuer, number, date and series,
// and an annulment takes the registration away instead of standing beside it.
TestReply LocalTaxService::LroeRecibidas(const QByteArray& xml, const DatosN3& datos,
                                         Respuesta modo) {
    const bool pf140 = RaizDocumento(xml).startsWith(QLatin1String("LROEPF140"));
    const bool anula =
        RaizDocumento(xml) == QLatin1String("LROEPJ240FacturasRecibidasAnulacionPeticion");
    Lector l(xml, {pf140 ? QStringLiteral("Gasto") : QStringLiteral("FacturaRecibida")});
    // Model 240's chapter 2 has no subchapter; model 140's expenses are its 2.1.
    if (const auto [codigo, texto] =
            CabeceraLroe(l.Fuera, datos, pf140, QStringLiteral("2"), anula ? "AN0" : "A00");
        !codigo.isEmpty())
        return RespuestaN3("Incorrecto", codigo, texto, QByteArray(), QByteArray());
    if (modo == Respuesta::FalloSoap)
        return TestReply::Text(500, "Error interno del servicio");

    QByteArray registros;
    int correctos = 0;
    for (const Lector::Elemento& e : l.Elementos) {
        const auto t = [&e](const QString& camino) { return e.Textos.value(camino).trimmed(); };
        Registro reg;
        // The two books have separate service names, so an expense and a received invoice with the
        // same data do not count as duplicates.
        reg.Servicio = pf140 ? QStringLiteral("lroe_gastos") : QStringLiteral("lroe_recibidas");
        // Set to Alta for the time being, because both keys below are built as a registration's;
        // an annulment gets its own type after that.
        reg.Tipo = QStringLiteral("Alta");
        // A withdrawal names the invoice by its IDRecibida, the issuer inside it.
        const QString idr = anula ? QStringLiteral("IDRecibida/") : QString();
        const QString cab = anula ? idr : QStringLiteral("CabeceraFactura/");
        // An issuer named by IDOtro is known by that identifier, which then fills the NIF's place
        // in the key. `Otro` stays filled, and the reply uses it to name the issuer in the same
        // form.
        reg.Otro = t(idr + QStringLiteral("EmisorFacturaRecibida/IDOtro/ID"));
        reg.Nif =
            reg.Otro.isEmpty() ? t(idr + QStringLiteral("EmisorFacturaRecibida/NIF")) : reg.Otro;
        reg.Nombre = t("EmisorFacturaRecibida/ApellidosNombreRazonSocial");
        // The series is not put into the Registro but added to the key:
        // "lroe_recibidas|Alta|B00000001|7|01-02-2024|A". Registrations of number 7 in series A
        // and of number 7 in series B thus have different keys.
        const QString serie = t(cab + QStringLiteral("SerieFactura"));
        reg.Numero = t(cab + QStringLiteral("NumFactura"));
        reg.Fecha = t(cab + QStringLiteral("FechaExpedicionFactura"));
        reg.FechaFactura = t("CabeceraFactura/FechaRecepcion");
        // A withdrawal names the registration it withdraws by the registration's key.
        const QString clave = Clave(reg) + u'|' + serie;
        const QString claveAlta = Clave(reg);
        if (anula)
            reg.Tipo = QStringLiteral("Anulacion");
        recibidos_ << reg;
        QByteArray codigo;
        QString texto;
        if (anula) {
            if (rechazar_.contains(reg.Numero)) {
                codigo = kLroeRechazo;
                texto = QStringLiteral("El servicio local rechaza esta factura (--rechazar).");
            } else if (claves_.remove(clave)) {
                // remove() has just told that the key was held. The empty code marks the
                // withdrawal as known; the LROE gives no CSV for it.
                bajas_.insert(clave, QByteArray());
                // Backwards, so that removing an entry does not shift those still to be looked at.
                for (qsizetype i = aceptados_.size() - 1; i >= 0; --i)
                    if (Clave(aceptados_.at(i)) == claveAlta)
                        aceptados_.removeAt(i);
                retirados_ << reg;
                ++correctos;
            } else if (bajas_.contains(clave)) {
                // A second withdrawal (its first reply lost) of one the service holds.
                codigo = "B4_2000006";
                texto = QStringLiteral("El registro ya está anulado.");
            } else {
                codigo = "B4_2000004";
                texto = QStringLiteral("El registro debe existir en el sistema.");
            }
        } else if (claves_.contains(clave)) {
            codigo = "B4_2000003";
            texto = QStringLiteral("El registro no puede existir en el sistema.");
        } else if (const FaltaRegistro falta = ReglasReagyp(
                       e.Textos,
                       ClavesDe(e.Textos, {QStringLiteral("DatosFactura/Claves/IDClave/"
                                                          "ClaveRegimenIvaOpTrascendencia")}),
                       pf140 ? QStringLiteral("RentaIVA/DetalleRentaIVA")
                             : QStringLiteral("IVA/DetalleIVA"),
                       "CuotaIVASoportada", true);
                   !falta.Codigo.isEmpty()) {
            codigo = falta.Codigo;
            texto = falta.Texto;
        } else if (rechazar_.contains(reg.Numero)) {
            codigo = kLroeRechazo;
            texto = QStringLiteral("El servicio local rechaza esta factura (--rechazar).");
        } else {
            claves_.insert(clave);
            // Clearing the withdrawal mark lets an invoice be registered again after its
            // withdrawal, and withdrawn once more.
            bajas_.remove(clave);
            aceptados_ << reg;
            ++correctos;
        }
        const QByteArray emisor =
            reg.Otro.isEmpty()
                ? "<NIF>" + Esc(reg.Nif) + "</NIF>"
                : "<IDOtro><IDType>" +
                      Esc(t(idr + QStringLiteral("EmisorFacturaRecibida/IDOtro/IDType"))) +
                      "</IDType><ID>" + Esc(reg.Otro) + "</ID></IDOtro>";
        const QByteArray id = pf140 ? "IDGasto" : "IDRecibida";
        registros +=
            "<Registro><" + id + ">" +
            (serie.isEmpty() ? QByteArray() : "<SerieFactura>" + Esc(serie) + "</SerieFactura>") +
            "<NumFactura>" + Esc(reg.Numero) + "</NumFactura><FechaExpedicionFactura>" +
            Esc(reg.Fecha) + "</FechaExpedicionFactura><EmisorFacturaRecibida>" + emisor +
            "</EmisorFacturaRecibida></" + id + "><SituacionRegistro><EstadoRegistro>" +
            (codigo.isEmpty() ? QByteArray("Correcto") : QByteArray("Incorrecto")) +
            "</EstadoRegistro>";
        if (!codigo.isEmpty())
            registros += "<CodigoErrorRegistro>" + codigo +
                         "</CodigoErrorRegistro><DescripcionErrorRegistroES>" + Esc(texto) +
                         "</DescripcionErrorRegistroES><DescripcionErrorRegistroEU>" + Esc(texto) +
                         "</DescripcionErrorRegistroEU>";
        registros += "</SituacionRegistro></Registro>";
    }
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const int total = int(l.Elementos.size());
    // Expenses have one reply element, as Lroe sends no annulment document of model 140 to this
    // method.
    const QByteArray elemento = pf140   ? "LROEPF140GastosConFacturaAltaModifRespuesta"
                                : anula ? "LROEPJ240FacturasRecibidasAnulacionRespuesta"
                                        : "LROEPJ240FacturasRecibidasAltaModifRespuesta";
    const QByteArray cuerpo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<lrr:" + elemento + " xmlns:lrr=\"" +
        QByteArray(pf140   ? kNsLroeGastosRespuesta
                   : anula ? kNsLroeRecibidasAnulacionRespuesta
                           : kNsLroeRecibidasRespuesta) +
        "\"><Cabecera><Modelo>" + Esc(datos.Modelo) + "</Modelo><Capitulo>2</Capitulo>" +
        (pf140 ? QByteArray("<Subcapitulo>2.1</Subcapitulo>") : QByteArray()) + "<Operacion>" +
        (anula ? "AN0" : "A00") + "</Operacion><Version>1.0</Version><Ejercicio>" +
        Esc(datos.Ejercicio) + "</Ejercicio><ObligadoTributario><NIF>" + Esc(datos.Nif) +
        "</NIF><ApellidosNombreRazonSocial>" +
        Esc(l.Fuera.value(QStringLiteral("ApellidosNombreRazonSocial"))) +
        "</ApellidosNombreRazonSocial></ObligadoTributario></Cabecera><DatosPresentacion>"
        "<FechaPresentacion>" +
        QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")).toUtf8() +
        "</FechaPresentacion><NIFPresentador>" + Esc(datos.Nif) +
        "</NIFPresentador></DatosPresentacion><Registros>" + registros +
        "</Registros></lrr:" + elemento + ">";
    return RespuestaLroe(correctos, total, QByteArray::number(2400000 + peticion_), cuerpo);
}

namespace {

// The issuer of an SII invoice record: its NIF, or its identifier abroad (IDOtro), which then
// stands for the NIF in the record's key.
void EmisorSii(const QHash<QString, QString>& textos, LocalTaxService::Registro& reg) {
    // For an issuer abroad `Nif` and `Otro` hold the same text. `Otro` being filled is what later
    // tells that it was an IDOtro.
    const QString base = QStringLiteral("IDFactura/IDEmisorFactura/");
    reg.Otro = textos.value(base + QStringLiteral("IDOtro/ID"));
    reg.Nif = reg.Otro.isEmpty() ? textos.value(base + QStringLiteral("NIF")) : reg.Otro;
    reg.OtroPais = textos.value(base + QStringLiteral("IDOtro/CodigoPais"));
    reg.OtroTipo = textos.value(base + QStringLiteral("IDOtro/IDType"));
}

// The issuer as the reply line names it: as the record did.
QByteArray IdentificadorSii(const LocalTaxService::Registro& reg) {
    if (reg.Otro.isEmpty())
        return "<sii:NIF>" + Esc(reg.Nif) + "</sii:NIF>";
    return "<sii:IDOtro>" +
           (reg.OtroPais.isEmpty() ? QByteArray()
                                   : "<sii:CodigoPais>" + Esc(reg.OtroPais) + "</sii:CodigoPais>") +
           "<sii:IDType>" + Esc(reg.OtroTipo) + "</sii:IDType><sii:ID>" + Esc(reg.Otro) +
           "</sii:ID></sii:IDOtro>";
}

} // namespace

// Takes registrations of issued or received invoices. It reads them in a first pass and decides in
// a second, so that a scripted fault can note the records without registering them. Received
// invoices also go through the REAGYP rules; issued ones get an empty result there.
TestReply LocalTaxService::Sii(const QByteArray& body, Respuesta modo) {
    const bool emitidas = body.contains("SuministroLRFacturasEmitidas");
    Lector l(body, {emitidas ? QStringLiteral("RegistroLRFacturasEmitidas")
                             : QStringLiteral("RegistroLRFacturasRecibidas")});
    QList<Registro> regs;
    // Runs parallel to `regs`, with an entry for each record even when no rule is broken; the
    // second loop reads both by the same index.
    QList<FaltaRegistro> faltas;
    const QString factura = QStringLiteral("FacturaRecibida/");
    for (const Lector::Elemento& e : l.Elementos) {
        faltas << (emitidas
                       ? FaltaRegistro{}
                       : ReglasReagyp(
                             e.Textos,
                             ClavesDe(e.Textos,
                                      {factura + "ClaveRegimenEspecialOTrascendencia",
                                       factura + "ClaveRegimenEspecialOTrascendenciaAdicional1",
                                       factura + "ClaveRegimenEspecialOTrascendenciaAdicional2"}),
                             factura + "DesgloseFactura/DesgloseIVA/DetalleIVA", "CuotaSoportada",
                             false));
        Registro reg;
        reg.Servicio = emitidas ? QStringLiteral("sii_emitidas") : QStringLiteral("sii_recibidas");
        reg.Tipo = QStringLiteral("Alta");
        EmisorSii(e.Textos, reg);
        reg.Numero = e.Textos.value(QStringLiteral("IDFactura/NumSerieFacturaEmisor"));
        reg.Fecha = e.Textos.value(QStringLiteral("IDFactura/FechaExpedicionFacturaEmisor"));
        regs << reg;
    }
    if (modo == Respuesta::FalloSoap) {
        for (const Registro& reg : regs)
            recibidos_ << reg;
        return FalloEsquema("");
    }
    QByteArray lineas;
    int correctos = 0, incorrectos = 0;
    for (qsizetype n = 0; n < regs.size(); ++n) {
        const Registro& reg = regs.at(n);
        recibidos_ << reg;
        QByteArray estado = "Correcto", error, duplicado;
        const QString clave = Clave(reg);
        // Duplicate, broken rule, scripted refusal: the first that applies is told. The
        // duplicate's line carries the CSV of the submission that took the invoice.
        if (claves_.contains(clave)) {
            estado = "Incorrecto";
            error =
                "<siiR:CodigoErrorRegistro>3000</siiR:CodigoErrorRegistro>"
                "<siiR:DescripcionErrorRegistro>Factura duplicada.</siiR:DescripcionErrorRegistro>"
                "<siiR:CSV>" +
                csvDe_.value(clave) + "</siiR:CSV>";
            duplicado = "<siiR:RegistroDuplicado><sii:EstadoRegistro>Correcta</sii:EstadoRegistro>"
                        "</siiR:RegistroDuplicado>";
            ++incorrectos;
        } else if (!faltas.at(n).Codigo.isEmpty()) {
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>" + faltas.at(n).Codigo +
                    "</siiR:CodigoErrorRegistro><siiR:DescripcionErrorRegistro>" +
                    Esc(faltas.at(n).Texto) + "</siiR:DescripcionErrorRegistro>";
            ++incorrectos;
        } else if (rechazar_.contains(reg.Numero)) {
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>1117</siiR:CodigoErrorRegistro>"
                    "<siiR:DescripcionErrorRegistro>El NIF no está "
                    "identificado.</siiR:DescripcionErrorRegistro>";
            ++incorrectos;
        } else {
            claves_.insert(clave);
            // An invoice withdrawn earlier is a new one again, so it no longer counts among the
            // withdrawals.
            bajas_.remove(clave);
            csvDe_.insert(clave, CsvSii(peticion_));
            aceptados_ << reg;
            ++correctos;
        }
        lineas +=
            "<siiR:RespuestaLinea><siiR:IDFactura><sii:IDEmisorFactura>" + IdentificadorSii(reg) +
            "</sii:IDEmisorFactura><sii:NumSerieFacturaEmisor>" + Esc(reg.Numero) +
            "</sii:NumSerieFacturaEmisor><sii:FechaExpedicionFacturaEmisor>" + Esc(reg.Fecha) +
            "</sii:FechaExpedicionFacturaEmisor></siiR:IDFactura>"
            "<siiR:EstadoRegistro>" +
            estado + "</siiR:EstadoRegistro>" + error + duplicado + "</siiR:RespuestaLinea>";
    }
    // By now the accepted invoices are held, so repeating the submission gives duplicates with
    // their CSV, from which the client can recover the lost code.
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const QByteArray estadoEnvio = incorrectos == regs.size() ? "Incorrecto"
                                   : correctos == regs.size() ? "Correcto"
                                                              : "ParcialmenteCorrecto";
    const QByteArray raiz =
        emitidas ? "RespuestaLRFacturasEmitidas" : "RespuestaLRFacturasRecibidas";
    const QByteArray csv =
        incorrectos < regs.size() ? "<siiR:CSV>" + CsvSii(peticion_) + "</siiR:CSV>" : QByteArray();
    const QByteArray cuerpo =
        "<siiR:" + raiz + " xmlns:siiR=\"" + QByteArray(kNsSiiRespuesta) + "\" xmlns:sii=\"" +
        QByteArray(kNsSiiInformacion) + "\">" + csv +
        "<siiR:Cabecera><sii:IDVersionSii>1.1</sii:IDVersionSii><sii:Titular>"
        "<sii:NombreRazon>" +
        Esc(l.Fuera.value(QStringLiteral("NombreRazon"))) + "</sii:NombreRazon><sii:NIF>" +
        Esc(l.Fuera.value(QStringLiteral("NIF"))) +
        "</sii:NIF></sii:Titular><sii:TipoComunicacion>A0</sii:TipoComunicacion>"
        "</siiR:Cabecera><siiR:EstadoEnvio>" +
        estadoEnvio + "</siiR:EstadoEnvio>" + lineas + "</siiR:" + raiz + ">";
    return TestReply::Text(200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope "
                           "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>" +
                               cuerpo + "</env:Body></env:Envelope>",
                           "text/xml; charset=UTF-8");
}

// Collections, payments and cash amounts: the records are read and answered in the same way as
// the invoices; a collection or payment sent again is a new entry of its invoice and is taken
// again, a cash amount sent again is a duplicate, whose reply line names the CSV of the
// submission that registered it (the SII's reply lines of collections and payments have no CSV).
TestReply LocalTaxService::SiiOtros(const QByteArray& body, Respuesta modo) {
    // The enumerators index the two arrays of names below, `servicios` and `raices`, so their
    // order has to stay the same in the three places.
    enum { Cobros, Pagos, Metalico } libro = Cobros;
    QString elemento = QStringLiteral("RegistroLRCobros");
    if (body.contains("SuministroLRPagosRecibidas")) {
        libro = Pagos;
        elemento = QStringLiteral("RegistroLRPagos");
    } else if (body.contains("SuministroLRCobrosMetalico")) {
        libro = Metalico;
        elemento = QStringLiteral("RegistroLRCobrosMetalico");
    } else if (!body.contains("SuministroLRCobrosEmitidas")) {
        return TestReply::Text(400, "Documento no reconocido");
    }
    const char* const servicios[] = {"sii_cobros", "sii_pagos", "sii_metalico"};
    Lector l(body, {elemento});
    QList<Registro> regs;
    for (const Lector::Elemento& e : l.Elementos) {
        Registro reg;
        reg.Servicio = QLatin1String(servicios[libro]);
        reg.Tipo = QStringLiteral("Alta");
        // A cash amount has no invoice: the person's identification serves as the number and the
        // year as the date. One person thus has one record per year, which is what makes a second
        // one a duplicate.
        if (libro == Metalico) {
            reg.Nif = e.Textos.value(QStringLiteral("Contraparte/NIF"));
            reg.Otro = e.Textos.value(QStringLiteral("Contraparte/IDOtro/ID"));
            reg.Nombre = e.Textos.value(QStringLiteral("Contraparte/NombreRazon"));
            reg.Numero = reg.Nif.isEmpty() ? reg.Otro : reg.Nif;
            reg.Fecha = e.Textos.value(QStringLiteral("PeriodoLiquidacion/Ejercicio"));
        } else {
            EmisorSii(e.Textos, reg);
            reg.Nombre = e.Textos.value(QStringLiteral("IDFactura/IDEmisorFactura/NombreRazon"));
            reg.Numero = e.Textos.value(QStringLiteral("IDFactura/NumSerieFacturaEmisor"));
            // `Fecha` gets the day of the collection or payment and the invoice's own date goes
            // here. With the former in the key, two collections of one invoice on different days
            // are two records; the reply line gives the latter back.
            reg.FechaFactura =
                e.Textos.value(QStringLiteral("IDFactura/FechaExpedicionFacturaEmisor"));
            reg.Fecha = e.Textos.value(libro == Cobros ? QStringLiteral("Cobros/Cobro/Fecha")
                                                       : QStringLiteral("Pagos/Pago/Fecha"));
        }
        regs << reg;
    }
    if (modo == Respuesta::FalloSoap) {
        for (const Registro& reg : regs)
            recibidos_ << reg;
        return FalloEsquema("");
    }
    QByteArray lineas;
    int correctos = 0, incorrectos = 0;
    for (const Registro& reg : regs) {
        recibidos_ << reg;
        QByteArray estado = "Correcto", error, duplicado;
        const QString clave = Clave(reg);
        if (libro == Metalico && claves_.contains(clave)) {
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>3000</siiR:CodigoErrorRegistro>"
                    "<siiR:DescripcionErrorRegistro>Registro duplicado.</siiR:"
                    "DescripcionErrorRegistro><siiR:CSV>" +
                    csvDe_.value(clave) + "</siiR:CSV>";
            duplicado = "<siiR:RegistroDuplicado><sii:EstadoRegistro>Correcta</sii:EstadoRegistro>"
                        "</siiR:RegistroDuplicado>";
            ++incorrectos;
        } else if (rechazar_.contains(reg.Numero)) {
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>1117</siiR:CodigoErrorRegistro>"
                    "<siiR:DescripcionErrorRegistro>El NIF no está "
                    "identificado.</siiR:DescripcionErrorRegistro>";
            ++incorrectos;
        } else {
            // A collection sent again is answered as correct but stands once in Aceptados(), while
            // Recibidos() has it twice.
            if (!claves_.contains(clave))
                aceptados_ << reg;
            claves_.insert(clave);
            bajas_.remove(clave);
            // A stored code is needed for the duplicate's line, which collections and payments do
            // not have.
            if (libro == Metalico)
                csvDe_.insert(clave, CsvSii(peticion_));
            ++correctos;
        }
        QByteArray id;
        if (libro == Metalico) {
            // The counterpart is named by its NIF if it has one, and otherwise by an IDOtro of
            // type 02, whatever type the request gave.
            const QByteArray persona =
                "<sii:NombreRazon>" + Esc(reg.Nombre) + "</sii:NombreRazon>" +
                (reg.Nif.isEmpty() ? "<sii:IDOtro><sii:IDType>02</sii:IDType><sii:ID>" +
                                         Esc(reg.Otro) + "</sii:ID></sii:IDOtro>"
                                   : "<sii:NIF>" + Esc(reg.Nif) + "</sii:NIF>");
            id = "<siiR:PeriodoLiquidacion><siiR:Ejercicio>" + Esc(reg.Fecha) +
                 "</siiR:Ejercicio><siiR:Periodo>0A</siiR:Periodo></siiR:PeriodoLiquidacion>"
                 "<siiR:Contraparte>" +
                 persona + "</siiR:Contraparte>";
        } else {
            const QByteArray nombre =
                libro == Pagos ? "<sii:NombreRazon>" + Esc(reg.Nombre) + "</sii:NombreRazon>"
                               : QByteArray();
            id = "<siiR:IDFactura><sii:IDEmisorFactura>" + nombre + IdentificadorSii(reg) +
                 "</sii:IDEmisorFactura><sii:NumSerieFacturaEmisor>" + Esc(reg.Numero) +
                 "</sii:NumSerieFacturaEmisor><sii:FechaExpedicionFacturaEmisor>" +
                 Esc(reg.FechaFactura) + "</sii:FechaExpedicionFacturaEmisor></siiR:IDFactura>";
        }
        lineas += "<siiR:RespuestaLinea>" + id + "<siiR:EstadoRegistro>" + estado +
                  "</siiR:EstadoRegistro>" + error + duplicado + "</siiR:RespuestaLinea>";
    }
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const QByteArray estadoEnvio = incorrectos == regs.size() ? "Incorrecto"
                                   : correctos == regs.size() ? "Correcto"
                                                              : "ParcialmenteCorrecto";
    const char* const raices[] = {"RespuestaLRCobrosEmitidas", "RespuestaLRPagosRecibidas",
                                  "RespuestaLRCobrosMetalico"};
    const QByteArray raiz = raices[libro];
    const QByteArray csv =
        incorrectos < regs.size() ? "<siiR:CSV>" + CsvSii(peticion_) + "</siiR:CSV>" : QByteArray();
    const QByteArray cuerpo =
        "<siiR:" + raiz + " xmlns:siiR=\"" + QByteArray(kNsSiiRespuesta) + "\" xmlns:sii=\"" +
        QByteArray(kNsSiiInformacion) + "\">" + csv +
        "<siiR:Cabecera><sii:IDVersionSii>1.1</sii:IDVersionSii><sii:Titular>"
        "<sii:NombreRazon>" +
        Esc(l.Fuera.value(QStringLiteral("NombreRazon"))) + "</sii:NombreRazon><sii:NIF>" +
        Esc(l.Fuera.value(QStringLiteral("NIF"))) + "</sii:NIF></sii:Titular>" +
        (libro == Metalico ? QByteArray("<sii:TipoComunicacion>A0</sii:TipoComunicacion>")
                           : QByteArray()) +
        "</siiR:Cabecera><siiR:EstadoEnvio>" + estadoEnvio + "</siiR:EstadoEnvio>" + lineas +
        "</siiR:" + raiz + ">";
    return TestReply::Text(200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope "
                           "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>" +
                               cuerpo + "</env:Body></env:Envelope>",
                           "text/xml; charset=UTF-8");
}

// Withdrawals of issued and received invoices and of cash amounts. A record the service holds is
// withdrawn (it holds it no longer, and takes it again as a new record); one it holds withdrawn
// already is refused with the CSV of that withdrawal, as the real service names it; one it
// never held is refused. The refusal codes are this stand-in's own.
TestReply LocalTaxService::SiiBaja(const QByteArray& body, const QString& raiz, Respuesta modo) {
    // The values index `servicios` and `raices`. The service names are those of the registrations,
    // because a withdrawal has to find the key under which its record was registered.
    enum { Emitidas, Recibidas, Metalico } libro = Emitidas;
    QString elemento = QStringLiteral("RegistroLRBajaExpedidas");
    if (raiz == QLatin1String("BajaLRFacturasRecibidas")) {
        libro = Recibidas;
        elemento = QStringLiteral("RegistroLRBajaRecibidas");
    } else if (raiz == QLatin1String("BajaLRCobrosMetalico")) {
        libro = Metalico;
        elemento = QStringLiteral("RegistroLRBajaCobrosMetalico");
    }
    const char* const servicios[] = {"sii_emitidas", "sii_recibidas", "sii_metalico"};
    Lector l(body, {elemento});
    QList<Registro> regs;
    for (const Lector::Elemento& e : l.Elementos) {
        Registro reg;
        reg.Servicio = QLatin1String(servicios[libro]);
        reg.Tipo = QStringLiteral("Anulacion");
        const QString persona = libro == Metalico ? QStringLiteral("Contraparte/")
                                                  : QStringLiteral("IDFactura/IDEmisorFactura/");
        reg.Nif = e.Textos.value(persona + QStringLiteral("NIF"));
        reg.Otro = e.Textos.value(persona + QStringLiteral("IDOtro/ID"));
        reg.Nombre = e.Textos.value(persona + QStringLiteral("NombreRazon"));
        if (libro == Metalico) {
            // The same number and date that SiiOtros builds for a cash amount, so both arrive at
            // one key.
            reg.Numero = reg.Nif.isEmpty() ? reg.Otro : reg.Nif;
            reg.Fecha = e.Textos.value(QStringLiteral("PeriodoLiquidacion/Ejercicio"));
        } else {
            reg.Numero = e.Textos.value(QStringLiteral("IDFactura/NumSerieFacturaEmisor"));
            reg.Fecha = e.Textos.value(QStringLiteral("IDFactura/FechaExpedicionFacturaEmisor"));
        }
        regs << reg;
    }
    if (modo == Respuesta::FalloSoap) {
        for (const Registro& reg : regs)
            recibidos_ << reg;
        return FalloEsquema("");
    }
    // Stored with each record withdrawn here, so that a later attempt can be answered with the
    // code of this submission.
    const QByteArray csvEnvio = "SII-" + QByteArray::number(100000 + peticion_);
    QByteArray lineas;
    int correctos = 0, incorrectos = 0;
    for (const Registro& reg : regs) {
        recibidos_ << reg;
        // The key has the type in it and the record is held as Alta, so the search uses a copy
        // with that type. The withdrawal "sii_emitidas|Anulacion|B00000001|F-1|01-02-2024" looks
        // for "sii_emitidas|Alta|B00000001|F-1|01-02-2024".
        Registro alta = reg;
        alta.Tipo = QStringLiteral("Alta");
        const QString clave = Clave(alta);
        QByteArray estado = "Correcto", error;
        if (rechazar_.contains(reg.Numero)) {
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>1117</siiR:CodigoErrorRegistro>"
                    "<siiR:DescripcionErrorRegistro>El NIF no está "
                    "identificado.</siiR:DescripcionErrorRegistro>";
            ++incorrectos;
        } else if (claves_.contains(clave)) {
            // The key moves from the held ones to the withdrawn ones, so it is in one of the two
            // at a time, and the record leaves Aceptados() as well. A repeated withdrawal finds
            // its answer in `bajas_`.
            claves_.remove(clave);
            bajas_.insert(clave, csvEnvio);
            for (qsizetype i = aceptados_.size() - 1; i >= 0; --i)
                if (Clave(aceptados_.at(i)) == clave)
                    aceptados_.removeAt(i);
            retirados_ << reg;
            ++correctos;
        } else if (bajas_.contains(clave)) {
            // This is what a client meets that sends a withdrawal again after losing the reply.
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>3001</siiR:CodigoErrorRegistro>"
                    "<siiR:DescripcionErrorRegistro>El registro ya está dado de baja."
                    "</siiR:DescripcionErrorRegistro><siiR:CSV>" +
                    bajas_.value(clave) + "</siiR:CSV>";
            ++incorrectos;
        } else {
            estado = "Incorrecto";
            error = "<siiR:CodigoErrorRegistro>3002</siiR:CodigoErrorRegistro>"
                    "<siiR:DescripcionErrorRegistro>No existe el registro que se quiere dar de "
                    "baja.</siiR:DescripcionErrorRegistro>";
            ++incorrectos;
        }
        const QByteArray id = reg.Nif.isEmpty()
                                  ? "<sii:IDOtro><sii:IDType>02</sii:IDType><sii:ID>" +
                                        Esc(reg.Otro) + "</sii:ID></sii:IDOtro>"
                                  : "<sii:NIF>" + Esc(reg.Nif) + "</sii:NIF>";
        QByteArray linea;
        if (libro == Metalico) {
            linea = "<siiR:PeriodoLiquidacion><siiR:Ejercicio>" + Esc(reg.Fecha) +
                    "</siiR:Ejercicio><siiR:Periodo>0A</siiR:Periodo></siiR:PeriodoLiquidacion>"
                    "<siiR:Contraparte><sii:NombreRazon>" +
                    Esc(reg.Nombre) + "</sii:NombreRazon>" + id + "</siiR:Contraparte>";
        } else {
            const QByteArray nombre =
                libro == Recibidas ? "<sii:NombreRazon>" + Esc(reg.Nombre) + "</sii:NombreRazon>"
                                   : QByteArray();
            linea = "<siiR:IDFactura><sii:IDEmisorFactura>" + nombre + id +
                    "</sii:IDEmisorFactura><sii:NumSerieFacturaEmisor>" + Esc(reg.Numero) +
                    "</sii:NumSerieFacturaEmisor><sii:FechaExpedicionFacturaEmisor>" +
                    Esc(reg.Fecha) + "</sii:FechaExpedicionFacturaEmisor></siiR:IDFactura>";
        }
        lineas += "<siiR:RespuestaLinea>" + linea + "<siiR:EstadoRegistro>" + estado +
                  "</siiR:EstadoRegistro>" + error + "</siiR:RespuestaLinea>";
    }
    // The accepted withdrawals are done by now; sent again, they get 3001 with their CSV.
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    // The withdrawal of an unknown record and a repeated one both count as Incorrecto, so a
    // submission holding just repeats has that state and no CSV of its own.
    const QByteArray estadoEnvio = incorrectos == regs.size() ? "Incorrecto"
                                   : correctos == regs.size() ? "Correcto"
                                                              : "ParcialmenteCorrecto";
    const char* const raices[] = {"RespuestaLRBajaFacturasEmitidas",
                                  "RespuestaLRBajaFacturasRecibidas",
                                  "RespuestaLRBajaCobrosMetalico"};
    const QByteArray respuesta = raices[libro];
    const QByteArray csv =
        incorrectos < regs.size() ? "<siiR:CSV>" + csvEnvio + "</siiR:CSV>" : QByteArray();
    const QByteArray cuerpo =
        "<siiR:" + respuesta + " xmlns:siiR=\"" + QByteArray(kNsSiiRespuesta) + "\" xmlns:sii=\"" +
        QByteArray(kNsSiiInformacion) + "\">" + csv +
        "<siiR:Cabecera><sii:IDVersionSii>1.1</sii:IDVersionSii><sii:Titular>"
        "<sii:NombreRazon>" +
        Esc(l.Fuera.value(QStringLiteral("NombreRazon"))) + "</sii:NombreRazon><sii:NIF>" +
        Esc(l.Fuera.value(QStringLiteral("NIF"))) +
        "</sii:NIF></sii:Titular></siiR:Cabecera>"
        "<siiR:EstadoEnvio>" +
        estadoEnvio + "</siiR:EstadoEnvio>" + lineas + "</siiR:" + respuesta + ">";
    return TestReply::Text(200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope "
                           "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>" +
                               cuerpo + "</env:Body></env:Envelope>",
                           "text/xml; charset=UTF-8");
}
