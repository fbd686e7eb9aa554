#include "support/localtaxservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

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

QString Clave(const LocalTaxService::Registro& r) {
    return r.Servicio + u'|' + r.Tipo + u'|' + r.Nif + u'|' + r.Numero + u'|' + r.Fecha;
}

QByteArray Esc(const QString& s) {
    return s.toHtmlEscaped().toUtf8();
}

// The texts of the elements under the document element, by their local names along the path
// ("RegistroAlta/IDFactura/NumSerieFactura"), for each record element named in `registros`.
struct Lector {
    // One map per record element met: path below it -> text.
    struct Elemento {
        QString Nombre;
        QHash<QString, QString> Textos;
    };
    QList<Elemento> Elementos;
    QHash<QString, QString> Fuera; // texts outside the record elements, by local name

    Lector(const QByteArray& xml, const QStringList& registros) {
        QXmlStreamReader r(xml);
        QStringList camino;
        int dentro = -1; // depth of the record element being read
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                const QString nombre = r.name().toString();
                if (dentro < 0 && registros.contains(nombre)) {
                    dentro = int(camino.size());
                    Elementos.append({nombre, {}});
                }
                camino << nombre;
            } else if (r.isEndElement()) {
                camino.removeLast();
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
};

// xmllint's complaint about a document against an official schema; empty when it is valid.
QString ErrorEsquema(const QByteArray& documento, const char* esquema) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("doc.xml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(documento) != documento.size())
        return QStringLiteral("no se puede escribir el documento");
    file.close();
    const QString formatos = LocalTaxService::TaxFormatsDir();
    QProcess lint;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XML_CATALOG_FILES"), formatos + QStringLiteral("/catalog.xml"));
    lint.setProcessEnvironment(env);
    lint.start(QStringLiteral("xmllint"),
               {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"),
                formatos + u'/' + QLatin1String(esquema), file.fileName()});
    if (!lint.waitForFinished(60000))
        return QStringLiteral("xmllint no termina");
    if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0)
        return QString();
    // The first complaint, without the temporary file's name.
    QString error = QString::fromUtf8(lint.readAllStandardError()).section(u'\n', 0, 0);
    return error.replace(file.fileName() + u':', QString()).trimmed();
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
    p.start(QStringLiteral("xmlsec1"),
            {QStringLiteral("--verify"), QStringLiteral("--insecure"),
             QStringLiteral("--id-attr:Id"),
             QStringLiteral("http://uri.etsi.org/01903/v1.3.2#:SignedProperties"),
             QStringLiteral("--id-attr:Id"),
             QStringLiteral("http://www.w3.org/2000/09/xmldsig#:KeyInfo"), file.fileName()});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString Sha256Hex(const QString& texto) {
    return QString::fromLatin1(
        QCryptographicHash::hash(texto.toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
}

// A TicketBAI invoice's chaining value: the first 100 characters of a signature value without
// white space.
QString ValorEncadenamiento(QString firma) {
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
        if (sobre && (nombre == QLatin1String("Header") || nombre == QLatin1String("Body"))) {
            if (nombre == QLatin1String("Header"))
                r.skipCurrentElement();
            continue;
        }
        return nombre;
    }
    return QString();
}

// The media type of a Content-Type header, lower case, without its parameters.
QByteArray TipoMedio(const QByteArray& contentType) {
    const qsizetype punto = contentType.indexOf(';');
    return (punto < 0 ? contentType : contentType.left(punto)).trimmed().toLower();
}

QString Ahora() {
    return QDateTime::currentDateTime().toOffsetFromUtc(3600).toString(Qt::ISODate);
}

} // namespace

LocalTaxService::LocalTaxService() : LocalTaxService(0, true) {}

LocalTaxService::LocalTaxService(quint16 port, bool tls) {
    TestServerOptions opciones;
    opciones.Tls = tls;
    opciones.Port = port;
    server_ = std::make_unique<TestHttpServer>(
        [this](const TestRequest& r) { return Responder(r); }, opciones);
}

LocalTaxService::~LocalTaxService() {
    server_.reset();
}

QString LocalTaxService::Url(const QString& servicio) const {
    return server_->Url(u'/' + servicio);
}

void LocalTaxService::Encolar(Respuesta r, int veces) {
    QMutexLocker lock(&mutex_);
    for (int i = 0; i < veces; ++i)
        cola_.append(r);
}

void LocalTaxService::Rechazar(const QString& numero) {
    QMutexLocker lock(&mutex_);
    rechazar_.insert(numero);
}

void LocalTaxService::SetComprobarDocumentos(bool comprobar) {
    QMutexLocker lock(&mutex_);
    comprobar_ = comprobar;
}

void LocalTaxService::SetEspera(int segundos) {
    QMutexLocker lock(&mutex_);
    espera_ = segundos;
}

QList<LocalTaxService::Registro> LocalTaxService::Recibidos() const {
    QMutexLocker lock(&mutex_);
    return recibidos_;
}

QList<LocalTaxService::Registro> LocalTaxService::Aceptados() const {
    QMutexLocker lock(&mutex_);
    return aceptados_;
}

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

QString LocalTaxService::TaxFormatsDir() {
    const QByteArray env = qgetenv("QEL_TAX_FORMATS_DIR");
    return env.isEmpty() ? QStringLiteral(QEL_TAX_FORMATS_DIR) : QString::fromLocal8Bit(env);
}

bool LocalTaxService::HayEsquemas() {
    return QFileInfo::exists(TaxFormatsDir() + QStringLiteral("/catalog.xml"));
}

QByteArray LocalTaxService::CuerpoSoap(const QByteArray& sobre) {
    const qsizetype body = sobre.indexOf(":Body>");
    if (body < 0)
        return QByteArray();
    const qsizetype start = sobre.indexOf('<', body);
    const qsizetype end = sobre.lastIndexOf("</", sobre.lastIndexOf(":Body>"));
    if (start < 0 || end <= start)
        return QByteArray();
    return sobre.mid(start, end - start).trimmed();
}

TestReply LocalTaxService::Responder(const TestRequest& r) {
    const QByteArray path = r.Path();
    QMutexLocker lock(&mutex_);
    const Respuesta modo = cola_.isEmpty() ? Respuesta::Aceptar : cola_.takeFirst();
    ++peticion_;
    const Operacion* op = nullptr;
    for (const Operacion& o : kOperaciones)
        if (path == o.Ruta)
            op = &o;
    TestReply reply;
    if (modo == Respuesta::PaginaHtml) {
        reply =
            TestReply::Text(502,
                            "\r\n  <!DOCTYPE html>\r\n<html><head><title>502 Bad Gateway</title>"
                            "</head><body><h1>Bad Gateway</h1><p>El servidor de entrada no "
                            "ha podido contactar con el servicio.</p></body></html>\r\n",
                            "text/html");
    } else if (!op) {
        reply = TestReply::Text(404, "No existe el servicio");
    } else if (const QByteArray tipo = TipoMedio(r.Header("Content-Type")),
               esperado = path.startsWith("/tbai/") ? "application/xml" : "text/xml";
               tipo != esperado) {
        // A SOAP 1.1 service takes text/xml (application/soap+xml is SOAP 1.2's type).
        reply = TestReply::Text(415, "Tipo de contenido no admitido: " + r.Header("Content-Type") +
                                         " (se espera " + esperado + ")");
    } else if (RaizDocumento(r.Body) != QLatin1String(op->Raiz)) {
        reply = path.startsWith("/tbai/") ? TestReply::Text(400, "Documento no reconocido")
                                          : FalloEsquema(" El documento no es el de la operación.");
    } else if (const QString error = comprobar_ && HayEsquemas() && !path.startsWith("/tbai/")
                                         ? ErrorEsquema(CuerpoSoap(r.Body), op->Esquema)
                                         : QString();
               !error.isEmpty()) {
        reply = FalloEsquema(" " + Esc(error));
    } else if (path.startsWith("/verifactu/")) {
        Lector l(r.Body, {QStringLiteral("RegistroAlta"), QStringLiteral("RegistroAnulacion")});
        QList<Registro> regs;
        for (const Lector::Elemento& e : l.Elementos) {
            Registro reg;
            reg.Servicio = QStringLiteral("verifactu");
            const bool alta = e.Nombre == QLatin1String("RegistroAlta");
            reg.Tipo = alta ? QStringLiteral("Alta") : QStringLiteral("Anulacion");
            const QString suf = alta ? QString() : QStringLiteral("Anulada");
            reg.Nif = e.Textos.value(QStringLiteral("IDFactura/IDEmisorFactura") + suf);
            reg.Numero = e.Textos.value(QStringLiteral("IDFactura/NumSerieFactura") + suf);
            reg.Fecha = e.Textos.value(QStringLiteral("IDFactura/FechaExpedicionFactura") + suf);
            reg.Huella = e.Textos.value(QStringLiteral("Huella"));
            reg.Anterior = e.Textos.value(QStringLiteral("Encadenamiento/RegistroAnterior/Huella"));
            reg.Primero = e.Textos.value(QStringLiteral("Encadenamiento/PrimerRegistro")) ==
                          QLatin1String("S");
            const QString fhh = e.Textos.value(QStringLiteral("FechaHoraHusoGenRegistro"));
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
        Lector l(r.Body, {anula ? QStringLiteral("AnulaTicketBai") : QStringLiteral("TicketBai")});
        if (l.Elementos.isEmpty()) {
            reply = TestReply::Text(400, "Documento no reconocido");
        } else {
            const Lector::Elemento& e = l.Elementos.first();
            Registro reg;
            reg.Servicio = QStringLiteral("tbai");
            reg.Tipo = anula ? QStringLiteral("Anulacion") : QStringLiteral("Alta");
            const QString base = anula ? QStringLiteral("IDFactura/") : QStringLiteral("Factura/");
            reg.Nif = e.Textos.value(anula ? QStringLiteral("IDFactura/Emisor/NIF")
                                           : QStringLiteral("Sujetos/Emisor/NIF"));
            reg.Numero = e.Textos.value(base + QStringLiteral("CabeceraFactura/NumFactura"));
            reg.Fecha =
                e.Textos.value(base + QStringLiteral("CabeceraFactura/FechaExpedicionFactura"));
            if (!anula) {
                reg.Encadenamiento =
                    e.Textos.value(QStringLiteral("HuellaTBAI/EncadenamientoFacturaAnterior/"
                                                  "SignatureValueFirmaFacturaAnterior"));
                reg.EncadenamientoSiguiente =
                    ValorEncadenamiento(e.Textos.value(QStringLiteral("Signature/SignatureValue")));
            }
            const QString esquema =
                comprobar_ && HayEsquemas() ? ErrorEsquema(r.Body, op->Esquema) : QString();
            reply = TicketBai(reg, modo, esquema,
                              comprobar_ && esquema.isEmpty() && !FirmaValida(r.Body));
        }
    } else if (path.startsWith("/sii/")) {
        if (r.Body.contains("SuministroLRFacturasEmitidas") ||
            r.Body.contains("SuministroLRFacturasRecibidas"))
            reply = Sii(r.Body, modo);
        else
            reply = SiiOtros(r.Body, modo);
    }
    respuestas_ << reply.Body;
    return reply;
}

TestReply LocalTaxService::Verifactu(const QList<Registro>& regs, const QString& nombre,
                                     const QString& nif, Respuesta modo) {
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
        if (claves_.contains(clave)) {
            estado = "Incorrecto";
            error = "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro>"
                    "<tikR:DescripcionErrorRegistro>Registro de facturación duplicado."
                    "</tikR:DescripcionErrorRegistro>";
            duplicado = "<tikR:RegistroDuplicado><tik:IdPeticionRegistroDuplicado>" +
                        QByteArray::number(peticion_) +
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
            aceptados_ << reg;
            // The service takes a record whose fingerprint or chain is wrong, with an error the
            // issuer has to mend.
            const QString cadena = QStringLiteral("verifactu|") + reg.Nif;
            const auto conError = [&](const char* codigo, const char* texto) {
                estado = "AceptadoConErrores";
                error = QByteArray("<tikR:CodigoErrorRegistro>") + codigo +
                        "</tikR:CodigoErrorRegistro><tikR:DescripcionErrorRegistro>" + texto +
                        "</tikR:DescripcionErrorRegistro>";
                ++errores;
            };
            if (reg.Calculada != reg.Huella)
                conError("2000", "El cálculo de la huella suministrada es incorrecta.");
            else if (ultimo_.contains(cadena) && reg.Primero)
                conError("2007", "No debe informarse como primer registro, existen facturas "
                                 "emitidas con el obligado emisión y el sistema informático "
                                 "actual.");
            else if (ultimo_.contains(cadena) && reg.Anterior != ultimo_.value(cadena))
                conError("2003", "El contenido de la huella del registro anterior no cumple con "
                                 "las especificaciones.");
            else if (modo == Respuesta::AceptarConErrores)
                conError("2004", "El valor del campo FechaHoraHusoGenRegistro no es el esperado.");
            if (estado.isEmpty()) {
                estado = "Correcto";
                ++correctos;
            }
        }
        // A refused record stays in the issuer's chain: the next one names it.
        if (duplicado.isEmpty())
            ultimo_.insert(QStringLiteral("verifactu|") + reg.Nif, reg.Huella);
        lineas += "<tikR:RespuestaLinea><tikR:IDFactura><tik:IDEmisorFactura>" + Esc(reg.Nif) +
                  "</tik:IDEmisorFactura><tik:NumSerieFactura>" + Esc(reg.Numero) +
                  "</tik:NumSerieFactura><tik:FechaExpedicionFactura>" + Esc(reg.Fecha) +
                  "</tik:FechaExpedicionFactura></tikR:IDFactura><tikR:Operacion>"
                  "<tik:TipoOperacion>" +
                  reg.Tipo.toUtf8() + "</tik:TipoOperacion></tikR:Operacion><tikR:EstadoRegistro>" +
                  estado + "</tikR:EstadoRegistro>" + error + duplicado + "</tikR:RespuestaLinea>";
    }
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const QByteArray estadoEnvio = incorrectos == regs.size() ? "Incorrecto"
                                   : correctos == regs.size() ? "Correcto"
                                                              : "ParcialmenteCorrecto";
    QByteArray cabecera;
    if (incorrectos < regs.size())
        cabecera = "<tikR:CSV>A-" + QByteArray::number(100000 + peticion_) +
                   "QELVO</tikR:CSV><tikR:DatosPresentacion><tik:NIFPresentador>" + Esc(nif) +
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
                                     const QString& errorEsquema, bool firmaErronea) {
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
    } else if (rechazar_.contains(reg.Numero)) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("011", "El NIF del emisor no está dado de alta.");
    } else if (const QString cadena = QStringLiteral("tbai|") + reg.Nif;
               reg.Tipo == QLatin1String("Alta") && ultimo_.contains(cadena) &&
               reg.Encadenamiento != ultimo_.value(cadena)) {
        estado = "01";
        descripcion = "Rechazado";
        azalpena = "Baztertua";
        validacion = resultado("010", "Encadenamiento de facturas incorrecto: la firma de la "
                                      "factura anterior no coincide.");
    } else {
        claves_.insert(clave);
        aceptados_ << reg;
    }
    // The next invoice of the issuer chains to this one, also when it was refused.
    if (reg.Tipo == QLatin1String("Alta") && !duplicado)
        ultimo_.insert(QStringLiteral("tbai|") + reg.Nif, reg.EncadenamientoSiguiente);
    if (modo == Respuesta::PerderRespuesta) {
        TestReply lost;
        lost.Drop = true;
        return lost;
    }
    const QByteArray fecha =
        QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")).toUtf8();
    QByteArray csv;
    if (estado == "00")
        csv = "<CSV>TBAI-" + QByteArray::number(100000 + peticion_) + "</CSV>";
    return TestReply::Text(200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<T:TicketBaiResponse "
                           "xmlns:T=\"urn:ticketbai:emision\"><Salida><FechaRecepcion>" +
                               fecha + "</FechaRecepcion><Estado>" + estado +
                               "</Estado><Descripcion>" + descripcion + "</Descripcion><Azalpena>" +
                               azalpena + "</Azalpena>" + validacion + csv +
                               "</Salida></T:TicketBaiResponse>",
                           "application/xml;charset=UTF-8");
}

TestReply LocalTaxService::Sii(const QByteArray& body, Respuesta modo) {
    const bool emitidas = body.contains("SuministroLRFacturasEmitidas");
    Lector l(body, {emitidas ? QStringLiteral("RegistroLRFacturasEmitidas")
                             : QStringLiteral("RegistroLRFacturasRecibidas")});
    QList<Registro> regs;
    for (const Lector::Elemento& e : l.Elementos) {
        Registro reg;
        reg.Servicio = emitidas ? QStringLiteral("sii_emitidas") : QStringLiteral("sii_recibidas");
        reg.Tipo = QStringLiteral("Alta");
        reg.Nif = e.Textos.value(QStringLiteral("IDFactura/IDEmisorFactura/NIF"));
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
    for (const Registro& reg : regs) {
        recibidos_ << reg;
        QByteArray estado = "Correcto", error, duplicado;
        const QString clave = Clave(reg);
        if (claves_.contains(clave)) {
            estado = "Incorrecto";
            error =
                "<siiR:CodigoErrorRegistro>3000</siiR:CodigoErrorRegistro>"
                "<siiR:DescripcionErrorRegistro>Factura duplicada.</siiR:DescripcionErrorRegistro>";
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
            claves_.insert(clave);
            aceptados_ << reg;
            ++correctos;
        }
        lineas +=
            "<siiR:RespuestaLinea><siiR:IDFactura><sii:IDEmisorFactura><sii:NIF>" + Esc(reg.Nif) +
            "</sii:NIF></sii:IDEmisorFactura><sii:NumSerieFacturaEmisor>" + Esc(reg.Numero) +
            "</sii:NumSerieFacturaEmisor><sii:FechaExpedicionFacturaEmisor>" + Esc(reg.Fecha) +
            "</sii:FechaExpedicionFacturaEmisor></siiR:IDFactura>"
            "<siiR:EstadoRegistro>" +
            estado + "</siiR:EstadoRegistro>" + error + duplicado + "</siiR:RespuestaLinea>";
    }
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
        incorrectos < regs.size()
            ? "<siiR:CSV>SII-" + QByteArray::number(100000 + peticion_) + "</siiR:CSV>"
            : QByteArray();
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
// again, a cash amount sent again is a duplicate.
TestReply LocalTaxService::SiiOtros(const QByteArray& body, Respuesta modo) {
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
        if (libro == Metalico) {
            reg.Nif = e.Textos.value(QStringLiteral("Contraparte/NIF"));
            reg.Otro = e.Textos.value(QStringLiteral("Contraparte/IDOtro/ID"));
            reg.Nombre = e.Textos.value(QStringLiteral("Contraparte/NombreRazon"));
            reg.Numero = reg.Nif.isEmpty() ? reg.Otro : reg.Nif;
            reg.Fecha = e.Textos.value(QStringLiteral("PeriodoLiquidacion/Ejercicio"));
        } else {
            reg.Nif = e.Textos.value(QStringLiteral("IDFactura/IDEmisorFactura/NIF"));
            reg.Nombre = e.Textos.value(QStringLiteral("IDFactura/IDEmisorFactura/NombreRazon"));
            reg.Numero = e.Textos.value(QStringLiteral("IDFactura/NumSerieFacturaEmisor"));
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
                    "DescripcionErrorRegistro>";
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
            if (!claves_.contains(clave))
                aceptados_ << reg;
            claves_.insert(clave);
            ++correctos;
        }
        QByteArray id;
        if (libro == Metalico) {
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
            id = "<siiR:IDFactura><sii:IDEmisorFactura>" + nombre + "<sii:NIF>" + Esc(reg.Nif) +
                 "</sii:NIF></sii:IDEmisorFactura><sii:NumSerieFacturaEmisor>" + Esc(reg.Numero) +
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
        incorrectos < regs.size()
            ? "<siiR:CSV>SII-" + QByteArray::number(100000 + peticion_) + "</siiR:CSV>"
            : QByteArray();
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
