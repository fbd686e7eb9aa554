// Stand-in for the external signing program, with its command-line contract:
//
//   qelautofirma sign -i <in> -o <out> [-format <f>] [-algorithm <a>] -store <s>[:<file>]
//                [-password <p> | -passwordstdin] [-alias <a>] [-filter <f>] [-xml]
//                [other options ignored]
//
// -passwordstdin: the password is the first line of the standard input (a pipe only the caller
// holds) instead of an argument, which any local user can read while the program runs.
// It prints <result>true</result> and ends with 0 when the signed document is written to <out>
// (which may be <in>); otherwise <result>false</result><msg>why</msg> and a non-zero code.
// Formats: "auto", "XAdES", "XAdES Enveloped" (an enveloped XAdES-BES signature) and
// "XMLDSig Enveloped" (a plain enveloped signature); algorithms SHA1withRSA, SHA256withRSA
// (default), SHA384withRSA, SHA512withRSA. With -config, a text of key=value lines (line feeds,
// or the two characters \n, between them), the keys policyIdentifier, policyIdentifierHash
// (base64), policyIdentifierHashAlgorithm (URI; SHA-256 when absent) and policyQualifier make the
// XAdES signature XAdES-EPES with that signature policy; other keys are ignored. The certificate is
// a PKCS#12 file (-store pkcs12:<file> with -password) or the certificate of the user's store "MY"
// whose name contains -alias. The signature is made by the xmlsec1 program; the key goes to it in a
// private temporary file that is removed afterwards.
#include "platform/certstore/certstore.h"
#include "platform/certstore/detail/openssl.h"
#include "platform/certstore/opensslinit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cstdio>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/pem.h>

using namespace qel::detail;

namespace {

// Signs an XML document in two stages: libxml2 builds a signature template with empty digest and
// signature values inside the document, then xmlsec1 computes them. The main function reduces the
// arguments to a table of options with lower-case names, and Sign takes all its input from that
// table. Sign returns nothing and reports trouble by throwing, which main turns into the printed
// answer and the exit code. The output is replaced only after xmlsec1 has succeeded, so a run that
// fails before that leaves it as it was.
const char kDs[] = "http://www.w3.org/2000/09/xmldsig#";
const char kXades[] = "http://uri.etsi.org/01903/v1.3.2#";

// Not derived from std::exception, so main catches it separately. The codes are 2 for missing file
// names, 3 for an unsupported format or algorithm or an incomplete policy, 4 for the certificate,
// 5 for reading or writing the document, 6 for temporary files and 7 for xmlsec1; main itself adds
// 9 for other exceptions.
struct Failure {
    int code;
    QString message;
};

// A failure given with code 0 still ends with 1, so the exit code and the printed result cannot
// disagree.
int Answer(bool ok, const QString& message = {}, int code = 0) {
    QByteArray out = ok ? QByteArray("<result>true</result>\n")
                        : "<result>false</result>\n<msg>" + message.toUtf8() + "</msg>\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return ok ? 0 : (code ? code : 1);
}

// Only changes the pointer type and copies nothing, so the text must outlive the call that
// receives it.
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

struct DocDeleter {
    void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};

// xmlNewTextChild escapes "&" and "<" in the text, which matters for values from outside such as
// the policy URL. A null text creates no text node. With a null namespace the child inherits its
// parent's. The new node belongs to the document and must not be freed on its own.
xmlNode* Add(xmlNode* parent, xmlNs* ns, const char* name, const QByteArray& text = {}) {
    return xmlNewTextChild(parent, ns, X(name), text.isNull() ? nullptr : X(text.constData()));
}

// The key is written without encryption, since no cipher is passed, so xmlsec1 can load it without
// asking for a password.
QString Pem(const Pkcs12Content& m, bool key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (key)
        PEM_write_bio_PrivateKey(bio.get(), m.Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_X509(bio.get(), m.Cert.get());
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO goes away.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, int(n));
}

// The flush is needed because xmlsec1 opens the file by name while this object still holds it
// open.
bool WritePrivate(QTemporaryFile& file, const QByteArray& bytes) {
    return file.open() && file.write(bytes) == bytes.size() && file.flush();
}

// The key=value lines of the -config text.
QHash<QString, QString> ConfigValues(const QString& text) {
    QHash<QString, QString> values;
    QString t = text;
    t.replace(QLatin1String("\\n"), QLatin1String("\n"));
    for (const QString& line : t.split(QLatin1Char('\n'))) {
        // Splitting at the first "=" keeps the padding of base64 values:
        // "policyIdentifierHash=abc=" gives "abc=". Lines without "=" or without a key are
        // dropped, a repeated key keeps its last value, and keys are case-sensitive, unlike the
        // option names.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

void Sign(const QHash<QString, QString>& opt) {
    const QString in = opt.value("i"), out = opt.value("o");
    if (in.isEmpty() || out.isEmpty())
        throw Failure{2, "Faltan los ficheros de entrada o salida"};
    QString format = opt.value("format", "auto").toLower();
    // All three names lead to the same enveloped XAdES signature; the flag decides whether the
    // qualifying properties are added.
    const bool xades = format == "auto" || format == "xades" || format == "xades enveloped";
    if (!xades && format != "xmldsig enveloped")
        throw Failure{3, "Formato de firma no soportado: " + opt.value("format")};
    const QString algorithm = opt.value("algorithm", "SHA256withRSA").toLower();
    QString digest;
    // The whole name must match, so "SHA384withRSA" gives "sha384", and anything else leaves the
    // digest empty and is refused below.
    for (const char* d : {"sha1", "sha256", "sha384", "sha512"})
        if (algorithm == QString(d) + "withrsa")
            digest = d;
    if (digest.isEmpty())
        throw Failure{3, "Algoritmo no soportado: " + opt.value("algorithm")};

    // The certificate.
    LoadOpenSSLProviders();
    Pkcs12Content material;
    QString error;
    const QString store = opt.value("store", "auto");
    if (store.startsWith("pkcs12:")) {
        // Skips the seven characters of "pkcs12:". If the file cannot be opened, ReadPkcs12 is not
        // called and the error text stays empty, so the message takes the file's own error.
        QFile f(store.mid(7));
        if (!f.open(QIODevice::ReadOnly) ||
            !ReadPkcs12(f.readAll(), opt.value("password"), material, error))
            throw Failure{4, "No se puede leer el certificado: " +
                                 (error.isEmpty() ? f.errorString() : error)};
    } else {
        // Any other store value, including the default "auto", means the user's store. The entry
        // is exported as a PKCS#12 with an empty password so that both branches fill the material
        // through the same reader.
        const auto entry = CertStoreFind("MY", opt.value("alias"));
        if (!entry)
            throw Failure{4, "No se encuentra el certificado " + opt.value("alias")};
        if (!ReadPkcs12(CertStoreExportPfx(*entry), QString(), material, error))
            throw Failure{4, "No se puede leer el certificado: " + error};
    }
    if (!material.Key)
        throw Failure{4, "El certificado no tiene clave privada"};

    // The template.
    QFile inFile(in);
    if (!inFile.open(QIODevice::ReadOnly))
        throw Failure{5, "No se puede leer " + in};
    const QByteArray input = inFile.readAll();
    // XML_PARSE_NONET keeps the parser from fetching external entities or DTDs over the network.
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(input.constData(), int(input.size()), nullptr, nullptr, XML_PARSE_NONET));
    if (!doc || !xmlDocGetRootElement(doc.get()))
        throw Failure{5, "El fichero de entrada no es XML"};
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The signature becomes the last child of the root. The node is created before its namespace
    // because the "ds" prefix is declared on the node itself; until xmlSetNs it carries the root's
    // namespace.
    xmlNode* sig = xmlNewChild(root, nullptr, X("Signature"), nullptr);
    xmlNs* ds = xmlNewNs(sig, X(kDs), X("ds"));
    xmlSetNs(sig, ds);
    xmlSetProp(sig, X("Id"), X("Signature-qelautofirma"));
    // The order of the children here and below is fixed by the XML signature schema: SignedInfo,
    // SignatureValue, KeyInfo, Object.
    xmlNode* si = Add(sig, ds, "SignedInfo");
    xmlSetProp(Add(si, ds, "CanonicalizationMethod"), X("Algorithm"),
               X("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"));
    // The identifiers are spread over several W3C namespaces: rsa-sha1 is in the original one and
    // the other RSA variants in xmldsig-more. Among the digests below, only sha384 is in
    // xmldsig-more, while sha256 and sha512 are in xmlenc.
    const QByteArray sigAlg =
        digest == "sha1" ? QByteArray("http://www.w3.org/2000/09/xmldsig#rsa-sha1")
                         : "http://www.w3.org/2001/04/xmldsig-more#rsa-" + digest.toLatin1();
    xmlSetProp(Add(si, ds, "SignatureMethod"), X("Algorithm"), X(sigAlg.constData()));
    const QByteArray digestAlg =
        digest == "sha1"     ? QByteArray("http://www.w3.org/2000/09/xmldsig#sha1")
        : digest == "sha384" ? QByteArray("http://www.w3.org/2001/04/xmldsig-more#sha384")
                             : "http://www.w3.org/2001/04/xmlenc#" + digest.toLatin1();
    auto reference = [&](const char* uri, const char* type, bool envelopedDoc) {
        xmlNode* ref = Add(si, ds, "Reference");
        xmlSetProp(ref, X("URI"), X(uri));
        if (type)
            xmlSetProp(ref, X("Type"), X(type));
        // Without this transform the document's digest would cover the signature that contains it,
        // and could never match once the values are filled in.
        if (envelopedDoc) {
            xmlNode* transforms = Add(ref, ds, "Transforms");
            xmlSetProp(Add(transforms, ds, "Transform"), X("Algorithm"),
                       X("http://www.w3.org/2000/09/xmldsig#enveloped-signature"));
        }
        xmlSetProp(Add(ref, ds, "DigestMethod"), X("Algorithm"), X(digestAlg.constData()));
        Add(ref, ds, "DigestValue", "");
    };
    // An empty URI refers to the whole document that holds the signature.
    reference("", nullptr, true);
    // This second reference puts the signing time, the certificate and the policy under the
    // signature, so changing them later breaks it.
    if (xades)
        reference("#SignedProperties-qelautofirma", "http://uri.etsi.org/01903#SignedProperties",
                  false);
    Add(sig, ds, "SignatureValue", "");
    // Left empty for xmlsec1, which fills in the certificate passed along with the key.
    Add(Add(sig, ds, "KeyInfo"), ds, "X509Data");
    if (xades) {
        // Created without a namespace of its own, it first inherits "ds"; xmlSetNs then moves it
        // to "xades", which is declared on this very element.
        xmlNode* qp = Add(Add(sig, ds, "Object"), nullptr, "QualifyingProperties");
        xmlNs* xa = xmlNewNs(qp, X(kXades), X("xades"));
        xmlSetNs(qp, xa);
        // Must match the Id set on the Signature element above.
        xmlSetProp(qp, X("Target"), X("#Signature-qelautofirma"));
        xmlNode* sp = Add(qp, xa, "SignedProperties");
        xmlSetProp(sp, X("Id"), X("SignedProperties-qelautofirma"));
        xmlNode* ssp = Add(sp, xa, "SignedSignatureProperties");
        Add(ssp, xa, "SigningTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8());
        xmlNode* cert = Add(Add(ssp, xa, "SigningCertificate"), xa, "Cert");
        xmlNode* cd = Add(cert, xa, "CertDigest");
        // The certificate's digest is SHA-256 whatever -algorithm says.
        xmlSetProp(Add(cd, ds, "DigestMethod"), X("Algorithm"),
                   X("http://www.w3.org/2001/04/xmlenc#sha256"));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        const QByteArray der = CertDer(material.Cert.get());
        EVP_Digest(der.constData(), size_t(der.size()), md, &len, EVP_sha256(), nullptr);
        Add(cd, ds, "DigestValue",
            QByteArray(reinterpret_cast<const char*>(md), int(len)).toBase64());
        xmlNode* is = Add(cert, xa, "IssuerSerial");
        Add(is, ds, "X509IssuerName", NameText(X509_get_issuer_name(material.Cert.get())).toUtf8());
        Add(is, ds, "X509SerialNumber", SerialDecimal(material.Cert.get()).toUtf8());
        const QHash<QString, QString> config = ConfigValues(opt.value("config"));
        const QString policy = config.value("policyIdentifier");
        // The identifier alone decides between BES and EPES. The policy has to follow
        // SigningCertificate, as the XAdES schema orders these elements.
        if (!policy.isEmpty()) {
            // The hash is copied as given, already in base64; nothing here fetches the policy or
            // computes its digest.
            const QString hash = config.value("policyIdentifierHash");
            if (hash.isEmpty())
                throw Failure{3, "Falta policyIdentifierHash de la política " + policy};
            xmlNode* pid = Add(Add(ssp, xa, "SignaturePolicyIdentifier"), xa, "SignaturePolicyId");
            Add(Add(pid, xa, "SigPolicyId"), xa, "Identifier", policy.toUtf8());
            xmlNode* ph = Add(pid, xa, "SigPolicyHash");
            xmlSetProp(Add(ph, ds, "DigestMethod"), X("Algorithm"),
                       X(config
                             .value("policyIdentifierHashAlgorithm",
                                    "http://www.w3.org/2001/04/xmlenc#sha256")
                             .toUtf8()
                             .constData()));
            Add(ph, ds, "DigestValue", hash.toUtf8());
            const QString qualifier = config.value("policyQualifier");
            if (!qualifier.isEmpty())
                Add(Add(Add(pid, xa, "SigPolicyQualifiers"), xa, "SigPolicyQualifier"), xa, "SPURI",
                    qualifier.toUtf8());
        }
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
    // The bytes are copied because the dump is libxml2's memory and is freed on the next line.
    const QByteArray templ(reinterpret_cast<const char*>(text), size);
    xmlFree(text);

    // All four files are deleted when Sign is left, also by an exception. The last one is opened
    // only to obtain a name for xmlsec1's output.
    QTemporaryFile templFile, keyFile, certFile, signedFile;
    if (!WritePrivate(templFile, templ) || !WritePrivate(keyFile, Pem(material, true).toLatin1()) ||
        !WritePrivate(certFile, Pem(material, false).toLatin1()) || !signedFile.open())
        throw Failure{6, "No se pueden escribir los ficheros temporales"};
    QProcess xmlsec;
    // The key and its certificate form one argument joined by a comma; the certificate is what
    // ends up in KeyInfo.
    QStringList args{"--sign", "--privkey-pem", keyFile.fileName() + "," + certFile.fileName(),
                     "--output", signedFile.fileName()};
    // Without a DTD the parser does not know that this Id attribute is an identifier, and the
    // "#SignedProperties-qelautofirma" reference would not resolve.
    if (xades)
        args << "--id-attr:Id" << QString(kXades) + ":SignedProperties";
    args << templFile.fileName();
    xmlsec.start("xmlsec1", args);
    // A program that cannot be started also makes the wait return false, so it ends here as well.
    // The limit is two minutes.
    if (!xmlsec.waitForFinished(120000) || xmlsec.exitStatus() != QProcess::NormalExit ||
        xmlsec.exitCode() != 0)
        throw Failure{7, "xmlsec1: " + QString::fromUtf8(xmlsec.readAllStandardError()).trimmed()};
    const QByteArray signedBytes = signedFile.readAll();
    // QSaveFile writes beside the target and replaces it on commit, so when the input and output
    // are the same file, the original stays whole until then.
    QSaveFile target(out);
    if (!target.open(QIODevice::WriteOnly) || target.write(signedBytes) != signedBytes.size() ||
        !target.commit())
        throw Failure{5, "No se puede escribir " + out};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Answer(false, "Falta la operación", 2);
    if (args[0] != "sign")
        return Answer(false, "Operación no soportada: " + args[0], 2);
    QHash<QString, QString> options;
    for (int i = 1; i < args.size(); ++i) {
        if (!args[i].startsWith('-'))
            continue;
        const QString name = args[i].mid(1).toLower();
        // The next word is the value unless it starts with "-": "-store pkcs12:a.p12 -xml" gives a
        // store with a value and an empty "xml". An option present without a value hides the
        // defaults in Sign, which apply only to absent ones, so a bare "-format" is refused.
        if (i + 1 < args.size() && !args[i + 1].startsWith('-'))
            options.insert(name, args[++i]);
        else
            options.insert(name, QString());
    }
    // Replaces any -password given as an argument. readLine keeps the line feed, so it is cut off;
    // an empty input gives an empty password.
    if (options.contains("passwordstdin")) {
        QFile in;
        QByteArray line;
        if (in.open(stdin, QIODevice::ReadOnly))
            line = in.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        options.insert("password", QString::fromUtf8(line));
    }
    try {
        Sign(options);
        return Answer(true);
    } catch (const Failure& f) {
        return Answer(false, f.message, f.code);
    } catch (const std::exception& e) {
        return Answer(false, QString::fromUtf8(e.what()), 9);
    }
}
