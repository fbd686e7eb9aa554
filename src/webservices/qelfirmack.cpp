/*
 * Adds an XML signature to a message held in memory, in XAdES or WS-Security form, with the place,
 * the content and the algorithms taken from the parameters of the signature definition. Sign
 * passes the text to a CkSigner, which loads the key material, parses the text, builds an empty
 * signature template in the tree and completes it. xmlsec completes WS-Security signatures; for
 * XAdES a direct route over libxml2 and OpenSSL takes over once its result has matched one of
 * xmlsec's for the same material. That outcome is stored with the material, which a per-object
 * cache and a process-wide one keep between calls.
 */
#include "webservices/qelfirmack.h"

#include "base/qeldateutils.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "platform/certstore/certstore.h"
#include "platform/certstore/detail/openssl.h"
#include "platform/certstore/opensslinit.h"
#include "platform/rtl/dateutils.h"
#include "platform/xml/detail/libxml.h"
#include "platform/xml/xmldoc.h"
#include "webservices/qelcert.h"

#include <QFile>
#include <atomic>
#include <filesystem>
#include <libxml/c14n.h>
#include <libxml/xmlIO.h>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <utility>
#include <vector>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

using qel::detail::AsXmlChar;
using qel::detail::EnsureLibxml;
using qel::detail::FromXmlChar;

using namespace qel::detail;

namespace {

// The key material and what every XAdES signature says of its certificate (its SHA-512 digest
// in base64, its issuer and its serial number), worked out once when the material is read.
struct MaterialFirma {
    // Signers on several threads can hold the same instance, so everything but KeyInfo is filled
    // in by LoadMaterial before the object is published and is only read afterwards.
    Pkcs12Content Contenido;
    QString CertDigest, Issuer, Serial;
    // The KeyInfo that xmlsec wrote for this material's first XAdES signature (its children, in
    // a document of their own), which later signatures copy instead of having it written again.
    struct KeyInfoEscrita {
        // Guards Estado and the filling of Doc. FinishXades also holds it while xmlsec makes a
        // signature, so other signers of the same material wait and then find the outcome of the
        // trial.
        std::mutex Mutex;
        // The state leaves Pendiente once, after the first signature xmlsec completes for this
        // material: to Probada when the direct route gave the same values, to Descartada when it
        // did not. A signature that fails leaves it at Pendiente, so the next one tries again.
        enum { Pendiente, Probada, Descartada } Estado = Pendiente;
        XmlDocOwner Doc; // set, and no longer changed, when Probada
    };
    // Mutable because signers hold the material as const, yet the first successful XAdES signature
    // has to record its outcome here.
    mutable KeyInfoEscrita KeyInfo;
};

} // namespace

// What one TQelFirmaCK keeps between calls of Sign: the loaded material and the MaterialKey it was
// loaded under. LoadMaterial compares the key on each signature and reloads when it differs, so an
// edited certificate file or a changed password takes effect without a new object.
struct TQelFirmaCK::TMaterialCache {
    QByteArray Key;
    std::shared_ptr<const MaterialFirma> Material;
};

namespace {

// The Ids are constants, and the parts of a signature point at each other through them: the
// references use "#" plus the Id of SignedProperties or KeyInfo, and QualifyingProperties names
// the signature in its Target. A message that already contains the SignedProperties or KeyInfo Id
// is kept off the direct route by FinishXades.
const QString kSigId = QStringLiteral("Signature-55c481b8-9966-4044-863b-e1ce2a200569-Signature");
const QString kSigValueId =
    QStringLiteral("Signature-55c481b8-9966-4044-863b-e1ce2a200569-SignatureValue");
const QString kKeyInfoId = QStringLiteral("Signature-55c481b8-9966-4044-863b-e1ce2a200569-KeyInfo");
const QString kQualifyingId =
    QStringLiteral("Signature-55c481b8-9966-4044-863b-e1ce2a200569-QualifyingProperties");
const QString kSignedPropsId =
    QStringLiteral("Signature-55c481b8-9966-4044-863b-e1ce2a200569-SignedProperties");
// Id of the reference to the signed content; DataObjectFormat names it in ObjectReference to say
// which reference it describes.
const QString kContentRefId = QStringLiteral("Reference-826fb893-eebd-4f3e-8057-567056c7eef5");

const char kDsNs[] = "http://www.w3.org/2000/09/xmldsig#";
const char kXadesNs[] = "http://uri.etsi.org/01903/v1.3.2#";
const char kSignedPropsType[] = "http://uri.etsi.org/01903#SignedProperties";
const char kSha512Uri[] = "http://www.w3.org/2001/04/xmlenc#sha512";
const char kX509TokenType[] = "http://docs.oasis-open.org/wss/2004/01/"
                              "oasis-200401-wss-x509-token-profile-1.0#X509v3";

// Replaces the system clock for SigningTime when set; null means the real time. It is atomic
// because signatures on other threads may read it while it is being set.
std::atomic<TQelFirmaCK::TSigningClock> gClock{nullptr};

// xmlsec reports through a callback; the texts of the running call are collected per thread.
thread_local QString tErrors;

// Builds one entry per report, in the form "function: object subject (reason) message", and joins
// entries with "; ". Null texts are skipped or taken as empty. Finish clears the collected text
// just before signing and puts it in its error message.
void CollectError(const char* file, int line, const char* func, const char* errorObject,
                  const char* errorSubject, int reason, const char* msg) noexcept {
    (void)file;
    (void)line;
    try {
        QString text = QString::fromUtf8(func ? func : "") + ": ";
        if (errorObject)
            text += QString::fromUtf8(errorObject) + " ";
        if (errorSubject)
            text += QString::fromUtf8(errorSubject) + " ";
        text += QStringLiteral("(%1) ").arg(reason) + QString::fromUtf8(msg ? msg : "");
        if (!tErrors.isEmpty())
            tErrors += "; ";
        tErrors += text;
    } catch (...) {
        // Nothing may leave a C callback.
    }
}

// Runs the set-up once per process, however many threads arrive together. A failure of the xmlsec
// calls is remembered in a static text, so each later call throws the same exception without
// trying again.
void EnsureXmlSec() {
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        // The OpenSSL providers and libxml2 come first because xmlsec builds on both when it
        // initialises.
        LoadOpenSSLProviders();
        EnsureLibxml();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 ||
            xmlSecCryptoInit() < 0)
            failure = QStringLiteral("No se puede iniciar la biblioteca de firma xmlsec.");
        xmlSecErrorsSetCallback(CollectError);
    });
    if (!failure.isEmpty())
        throw Exception(failure);
}

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// The deleters let the early returns in MakeKey and Finish free xmlsec objects. Where xmlsec takes
// an object over, the code must call release(), or it would be freed twice.
struct KeyDeleter {
    void operator()(xmlSecKey* k) const noexcept { xmlSecKeyDestroy(k); }
};
struct KeyDataDeleter {
    void operator()(xmlSecKeyData* d) const noexcept { xmlSecKeyDataDestroy(d); }
};
struct DSigCtxDeleter {
    void operator()(xmlSecDSigCtx* c) const noexcept { xmlSecDSigCtxDestroy(c); }
};
using KeyPtr = std::unique_ptr<xmlSecKey, KeyDeleter>;
using KeyDataPtr = std::unique_ptr<xmlSecKeyData, KeyDataDeleter>;
using DSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter>;

// Short names match in any case, but a URI must match exactly. ModoC14N has to know each transform
// returned here; one missing there would not fail, it would just send those signatures through
// xmlsec.
xmlSecTransformId CanonId(const QString& name) {
    const QString n = name.trimmed();
    const QString u = n.toUpper();
    if (u == "C14N" || n == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315")
        return xmlSecTransformInclC14NId;
    if (u == "C14N_WITHCOMMENTS" ||
        n == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments")
        return xmlSecTransformInclC14NWithCommentsId;
    if (u == "C14N_11" || n == "http://www.w3.org/2006/12/xml-c14n11")
        return xmlSecTransformInclC14N11Id;
    if (u == "C14N_11_WITHCOMMENTS" || n == "http://www.w3.org/2006/12/xml-c14n11#WithComments")
        return xmlSecTransformInclC14N11WithCommentsId;
    if (u == "EXCL_C14N" || n == "http://www.w3.org/2001/10/xml-exc-c14n#")
        return xmlSecTransformExclC14NId;
    if (u == "EXCL_C14N_WITHCOMMENTS" || n == "http://www.w3.org/2001/10/xml-exc-c14n#WithComments")
        return xmlSecTransformExclC14NWithCommentsId;
    return xmlSecTransformIdUnknown;
}

// The digest's short name ("sha256"), from a name or a URI; empty when unknown.
QString DigestName(const QString& name) {
    // For example "SHA-256" becomes "sha256", and a URI ending in "xmlenc#sha256" is cut after its
    // "#" to the same name. A signature method ending in "#rsa-sha256" becomes "rsasha256", which
    // is not in the list, so the result is empty.
    QString n = name.trimmed().toLower();
    const int hash = n.lastIndexOf(QLatin1Char('#'));
    if (hash >= 0)
        n = n.mid(hash + 1);
    n.remove(QLatin1Char('-'));
    for (const char* known : {"sha1", "sha256", "sha384", "sha512"})
        if (n == QLatin1String(known))
            return n;
    return {};
}

// The URI of a digest's short name.
QString DigestUri(const QString& digest) {
    // Expects a result of DigestName. The sha1 and sha384 URIs lie in namespaces of their own,
    // while sha256 and sha512 share the xmlenc one, so the last line serves both.
    if (digest == "sha1")
        return QStringLiteral("http://www.w3.org/2000/09/xmldsig#sha1");
    if (digest == "sha384")
        return QStringLiteral("http://www.w3.org/2001/04/xmldsig-more#sha384");
    return "http://www.w3.org/2001/04/xmlenc#" + digest;
}

// The final return stands for sha512 and would also catch an unknown name, so callers must pass
// only what DigestName accepted. The same holds for SignatureId and Md.
xmlSecTransformId DigestId(const QString& digest) {
    if (digest == "sha1")
        return xmlSecTransformSha1Id;
    if (digest == "sha256")
        return xmlSecTransformSha256Id;
    if (digest == "sha384")
        return xmlSecTransformSha384Id;
    return xmlSecTransformSha512Id;
}

// The digest alone does not settle the method: the key type picks between the ECDSA and RSA
// families, so the caller must pass the type of the key that will really sign.
xmlSecTransformId SignatureId(const QString& digest, bool ec) {
    if (ec) {
        if (digest == "sha1")
            return xmlSecTransformEcdsaSha1Id;
        if (digest == "sha256")
            return xmlSecTransformEcdsaSha256Id;
        if (digest == "sha384")
            return xmlSecTransformEcdsaSha384Id;
        return xmlSecTransformEcdsaSha512Id;
    }
    if (digest == "sha1")
        return xmlSecTransformRsaSha1Id;
    if (digest == "sha256")
        return xmlSecTransformRsaSha256Id;
    if (digest == "sha384")
        return xmlSecTransformRsaSha384Id;
    return xmlSecTransformRsaSha512Id;
}

// Element path as in NODE_TO_SIGN: the first name the root, prefixes ignored; the last match
// among siblings of the same name decides.
xmlNode* FindPath(xmlNode* node, QString path, bool isRoot) {
    // The path is taken by value and its first name is cut off here, so each recursive call gets
    // its own remainder. With "Envelope|Header|Security" the root must be Envelope, then Header is
    // looked for among its children and Security among the children of Header.
    QString name;
    GetTokenS(path, name, QStringLiteral("|"), QChar('"'));
    if (isRoot) {
        const QString nodeName = node && node->ns && node->ns->prefix
                                     ? FromXmlChar(node->ns->prefix) + ":" + FromXmlChar(node->name)
                                     : (node ? FromXmlChar(node->name) : QString());
        if (!node || !SameNodeName(nodeName, name))
            return nullptr;
        return path.isEmpty() ? node : FindPath(node, path, false);
    }
    xmlNode* result = nullptr;
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const QString childName =
            child->ns && child->ns->prefix
                ? FromXmlChar(child->ns->prefix) + ":" + FromXmlChar(child->name)
                : FromXmlChar(child->name);
        // The loop does not stop at a match, so a later sibling replaces the earlier result, even
        // with null when the rest of the path is not found under it. With two Header elements only
        // the second one counts.
        if (SameNodeName(childName, name))
            result = path.isEmpty() ? child : FindPath(child, path, false);
    }
    return result;
}

// Registers every attribute named Id, ID or id (any namespace) as an XML ID, so that
// same-document references find their element.
void RegisterIds(xmlDoc* doc, xmlNode* node) {
    // The recursion goes down and the loop goes sideways, which visits elements in document order.
    // When two elements carry the same Id, the first one is registered and the second is skipped.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttr* a = node->properties; a; a = a->next) {
            if (xmlStrEqual(a->name, X("Id")) || xmlStrEqual(a->name, X("ID")) ||
                xmlStrEqual(a->name, X("id"))) {
                xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
                // The look-up before adding makes a second pass over the same tree harmless, and
                // Finish does make one, to pick up the Ids of the signature's own elements.
                if (value && !xmlGetID(doc, value))
                    xmlAddID(nullptr, doc, value, a);
                xmlFree(value);
            }
        }
        RegisterIds(doc, node->children);
    }
}

// Finds only what RegisterIds has registered before; an Id attribute added to the tree since then
// is not seen.
xmlNode* FindById(xmlDoc* doc, const QString& id) {
    const QByteArray utf8 = id.toUtf8();
    xmlAttr* attr = xmlGetID(doc, AsXmlChar(utf8));
    return attr ? attr->parent : nullptr;
}

bool IsAncestorOrSelf(const xmlNode* ancestor, const xmlNode* node) {
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

void SetAttr(xmlNode* node, const char* name, const QString& value) {
    xmlSetProp(node, X(name), AsXmlChar(value.toUtf8()));
}

// Uses xmlNewTextChild because it takes the text literally, so an "&" in a parameter or an issuer
// name is escaped on output rather than read as an entity. A null text, the default, makes an
// element without content for children to be added to.
xmlNode* Child(xmlNode* parent, xmlNs* ns, const char* name, const QString& text = {}) {
    const QByteArray utf8 = text.toUtf8();
    return xmlNewTextChild(parent, ns, X(name), text.isNull() ? nullptr : AsXmlChar(utf8));
}

QString SigningTime() {
    if (const TQelFirmaCK::TSigningClock clock = gClock.load()) {
        QDateTime now = clock();
        // Drops the milliseconds so that the value has whole seconds, as the system clock branch
        // writes it.
        now = now.addMSecs(-now.time().msec());
        // Converting to a fixed offset makes Qt write the offset after the time; a plain local
        // time would be written without any.
        return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    }
    // The local clock as the lines above write it (UTC as "Z"), without QDateTime's look-up of
    // the zone on every call.
    const THoraLocal h = HoraLocalActual();
    // The offset is passed in minutes with its sign turned round: 7200 seconds becomes -120.
    return FormatRFC3339(-h.offsetSecs / 60, false,
                         EncodeDateTime(h.year, h.month, h.day, h.hour, h.minute, h.second, 0));
}

QString Rfc2253(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Without ESC_MSB, characters such as "ñ" stay as UTF-8 instead of becoming backslash escapes;
    // the other escapes of RFC 2253 remain in force.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The memory of the BIO has no terminating zero, so the length returned here has to bound the
    // conversion. The data belongs to the BIO and must be copied before it goes.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(n));
}

QByteArray Sha512(const QByteArray& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), md, &len, EVP_sha512(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
}

// The signing key of xmlsec with the certificate chain attached.
KeyPtr MakeKey(const Pkcs12Content& material) {
    // Adopting the key hands over one reference, while the material keeps its own for later
    // signatures. The extra reference taken here is the one xmlsec releases; if the adoption fails
    // it has to be given back by hand.
    EVP_PKEY_up_ref(material.Key.get());
    KeyDataPtr value(xmlSecOpenSSLEvpKeyAdopt(material.Key.get()));
    if (!value) {
        EVP_PKEY_free(material.Key.get());
        return nullptr;
    }
    KeyPtr key(xmlSecKeyCreate());
    if (!key || xmlSecKeySetValue(key.get(), value.get()) < 0)
        return nullptr;
    // The key owns the value from here on, so the smart pointer must let go of it.
    value.release();
    KeyDataPtr x509(xmlSecKeyDataCreate(xmlSecOpenSSLKeyDataX509Id));
    if (!x509)
        return nullptr;
    // The key data takes a reference of its own: the certificates are only read.
    auto adopt = [&](X509* cert, bool keyCert) {
        // Each successful adoption consumes one reference, so one is taken per call and returned
        // when xmlsec refuses the certificate. A material without a certificate fails here, and
        // MakeKey then returns null.
        if (!cert || X509_up_ref(cert) != 1)
            return false;
        X509* copy = cert;
        const int rc = keyCert ? xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509.get(), copy)
                               : xmlSecOpenSSLKeyDataX509AdoptCert(x509.get(), copy);
        if (rc < 0)
            X509_free(copy);
        return rc >= 0;
    };
    // The signer's certificate goes in twice, once as the certificate of the key and once as an
    // ordinary one of the set, and each time needs its own reference. The certificates of the
    // chain follow as ordinary ones.
    if (!adopt(material.Cert.get(), true) || !adopt(material.Cert.get(), false))
        return nullptr;
    if (material.Chain)
        for (int i = 0; i < sk_X509_num(material.Chain.get()); ++i)
            if (!adopt(sk_X509_value(material.Chain.get(), i), false))
                return nullptr;
    if (xmlSecKeyAdoptData(key.get(), x509.get()) < 0)
        return nullptr;
    x509.release();
    return key;
}

// ---- The XAdES signature without xmlsec's transforms
// xmlsec digests every reference through its general node sets and transform chain, and writes
// KeyInfo from the key for every signature: most of a signature's cost besides RSA. For the
// references the XAdES signer itself builds, the same canonical bytes come from libxml2's
// canonicalisation with the subtree tested directly, and KeyInfo is copied from the first
// signature of the material, which xmlsec makes whole and which proves the direct way gives its
// bytes (otherwise every signature of that material stays with xmlsec).

// The nodes a reference digests: the subtree of `raiz` (the whole document when null) without
// the subtree of `fuera` (the enveloped signature), comments only when `comentarios`.
struct Conjunto {
    // A null here selects the whole document, which is not the same as passing the root element:
    // Visible then accepts a node by default instead of requiring an ancestor.
    const xmlNode* raiz;
    const xmlNode* fuera;
    bool comentarios;
};

// Called by libxml2 for each node to ask whether it belongs to the set. It climbs from the node
// towards the document and lets the first boundary it meets decide, so no node list has to be
// built.
int Visible(void* datos, xmlNode* node, xmlNode* parent) {
    const auto* c = static_cast<const Conjunto*>(datos);
    if (!node || (node->type == XML_COMMENT_NODE && !c->comentarios))
        return 0;
    // A namespace node (xmlNs) has no parent of its own: libxml2 passes its element.
    for (const xmlNode* cur = node->type == XML_NAMESPACE_DECL ? parent : node; cur;
         cur = cur->parent) {
        // The excluded subtree is tested before the root. In an enveloped signature the signature
        // lies inside the signed content, and climbing from one of its nodes meets the signature
        // first, which leaves the node out.
        if (cur == c->fuera)
            return 0;
        if (cur == c->raiz)
            return 1;
    }
    // The climb passed the top without meeting either boundary: outside the set when a root was
    // named, inside it when the whole document is meant.
    return c->raiz ? 0 : 1;
}

// The state shared with the output callback. The flag `firma` must match how the context was
// initialised, since signing and plain digests have different update calls.
struct Salida {
    EVP_MD_CTX* ctx;
    bool firma;
    bool ok = true;
};

// libxml2 calls this with each piece of canonical text, so the text goes straight into the digest
// and is never held as a whole. Returning -1 reports the failure to libxml2, and `ok` keeps it for
// Canonizar to check.
int EscribirSalida(void* datos, const char* buffer, int len) {
    auto* s = static_cast<Salida*>(datos);
    const int rc = s->firma ? EVP_DigestSignUpdate(s->ctx, buffer, size_t(len))
                            : EVP_DigestUpdate(s->ctx, buffer, size_t(len));
    if (rc != 1) {
        s->ok = false;
        return -1;
    }
    return len;
}

// Feeds the canonical form of `nodos` to the digest or signature context.
bool Canonizar(xmlDoc* doc, const Conjunto& nodos, int modo, bool comentarios, EVP_MD_CTX* ctx,
               bool firma) {
    Salida salida{ctx, firma};
    xmlOutputBuffer* out = xmlOutputBufferCreateIO(EscribirSalida, nullptr, &salida, nullptr);
    if (!out)
        return false;
    const int rc = xmlC14NExecute(doc, Visible, const_cast<Conjunto*>(&nodos), modo, nullptr,
                                  comentarios ? 1 : 0, out);
    // Closing flushes what is still buffered, so it must happen before the caller finalises the
    // digest; otherwise the last bytes would be missing from it. It is done even after a failed
    // canonicalisation, because it also frees the buffer.
    const int cerrado = xmlOutputBufferClose(out);
    return rc >= 0 && cerrado >= 0 && salida.ok;
}

// Base64 in lines of 64 characters, as xmlsec writes digest and signature values.
QByteArray Base64EnLineas(const QByteArray& bytes) {
    const QByteArray b64 = bytes.toBase64();
    QByteArray r;
    // Room for one newline per full line. A SHA-512 digest of 64 bytes gives 88 characters,
    // written as lines of 64 and 24 with one newline, 89 in all. There is no newline at the end,
    // which matters because the text is compared with xmlsec's and becomes part of SignedInfo.
    r.reserve(b64.size() + b64.size() / 64);
    for (qsizetype i = 0; i < b64.size(); i += 64) {
        if (i > 0)
            r += '\n';
        r += b64.mid(i, 64);
    }
    return r;
}

// The SHA-512 digest of a reference after inclusive canonicalisation (1.0, no comments), in
// base64; empty on failure.
QByteArray DigestReferencia(xmlDoc* doc, const Conjunto& nodos) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-512 and canonicalisation 1.0 are fixed here because SignXades gives its references that
    // digest and either that transform or none, in which case XML Signature prescribes the same
    // canonical form. A change to the references there must be made here too.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1 ||
        !Canonizar(doc, nodos, XML_C14N_1_0, false, ctx.get(), false) ||
        EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return {};
    return Base64EnLineas(QByteArray(reinterpret_cast<const char*>(md), int(len)));
}

const EVP_MD* Md(const QString& digest) {
    if (digest == "sha1")
        return EVP_sha1();
    if (digest == "sha256")
        return EVP_sha256();
    if (digest == "sha384")
        return EVP_sha384();
    return EVP_sha512();
}

// The canonicalisation of SIG_CANON as libxml2's mode; false for another transform.
bool ModoC14N(xmlSecTransformId id, int& modo, bool& comentarios) {
    // Pairs the transform xmlsec would run with the libxml2 mode and comment flag that give the
    // same bytes.
    struct Modo {
        xmlSecTransformId id;
        int modo;
        bool comentarios;
    } const modos[] = {
        {xmlSecTransformInclC14NId, XML_C14N_1_0, false},
        {xmlSecTransformInclC14NWithCommentsId, XML_C14N_1_0, true},
        {xmlSecTransformInclC14N11Id, XML_C14N_1_1, false},
        {xmlSecTransformInclC14N11WithCommentsId, XML_C14N_1_1, true},
        {xmlSecTransformExclC14NId, XML_C14N_EXCLUSIVE_1_0, false},
        {xmlSecTransformExclC14NWithCommentsId, XML_C14N_EXCLUSIVE_1_0, true},
    };
    for (const Modo& m : modos)
        if (m.id == id) {
            modo = m.modo;
            comentarios = m.comentarios;
            return true;
        }
    return false;
}

// The RSA signature (PKCS#1 v1.5) of the canonical SignedInfo, in base64; empty on failure.
QByteArray FirmaSignedInfo(xmlDoc* doc, xmlNode* signedInfo, int modo, bool comentarios,
                           const EVP_MD* md, EVP_PKEY* clave) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // The set admits comments, so that the `comentarios` argument given to the canonicalisation
    // alone decides whether they are written.
    const Conjunto nodos{signedInfo, nullptr, true};
    size_t len = 0;
    // The first DigestSignFinal, without a buffer, only asks for the largest possible size; the
    // second one signs and sets the real length, to which the result is then cut.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, clave) != 1 ||
        !Canonizar(doc, nodos, modo, comentarios, ctx.get(), true) ||
        EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1)
        return {};
    QByteArray firma(qsizetype(len), '\0');
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &len) != 1)
        return {};
    firma.resize(qsizetype(len));
    return Base64EnLineas(firma);
}

// Appends to `destino` copies of the children of `origen`: elements of the signature's
// namespace (as `ns`, without attributes or declarations of their own) and text; false when
// there is anything else.
bool CopiarHijos(const xmlNode* origen, xmlNode* destino, xmlNs* ns) {
    // An element with attributes or namespace declarations of its own is refused because the copy
    // would lose them and digest differently. During the trial a refusal counts as a mismatch, and
    // the material then stays with xmlsec. Children already appended before a refusal are left for
    // the caller to deal with.
    for (const xmlNode* c = origen->children; c; c = c->next) {
        xmlNode* copia = nullptr;
        if (c->type == XML_TEXT_NODE) {
            copia = xmlNewDocText(destino->doc, c->content);
        } else if (c->type == XML_ELEMENT_NODE && !c->properties && !c->nsDef && c->ns &&
                   xmlStrEqual(c->ns->href, X(kDsNs))) {
            copia = xmlNewDocNode(destino->doc, ns, c->name, nullptr);
        } else {
            return false;
        }
        if (!copia)
            return false;
        // Added before its own children: the copy is in its place when they are.
        xmlNode* puesto = xmlAddChild(destino, copia);
        if (!puesto) {
            xmlFreeNode(copia);
            return false;
        }
        if (c->type == XML_ELEMENT_NODE && !CopiarHijos(c, puesto, ns))
            return false;
    }
    return true;
}

// Takes the first child until none is left; unlinking comes before freeing so that the parent
// never points at freed memory.
void QuitarHijos(xmlNode* node) {
    while (xmlNode* c = node->children) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
}

// xmlNodeGetContent returns an allocated copy, which is why it is freed here once the bytes have
// been taken.
QByteArray Contenido(const xmlNode* node) {
    xmlChar* texto = xmlNodeGetContent(node);
    const QByteArray r(reinterpret_cast<const char*>(texto));
    xmlFree(texto);
    return r;
}

// The nodes the direct signature writes.
struct FirmaXades {
    // The pointers refer to nodes inside the document being signed, so the structure is usable
    // only while that tree exists and those nodes stay in it.
    xmlNode* signedInfo;
    xmlNode* signatureValue;
    xmlNode* keyInfo;
    // Pairs the element that receives a digest with the set of nodes it covers. The order is that
    // of SignedInfo: content, signed properties, key information.
    struct Referencia {
        xmlNode* digestValue;
        Conjunto nodos;
    } referencias[3];
};

// What identifies the loaded material: the record's source, the file's time and size, and the
// password (kept in memory only, as the record itself keeps it).
QByteArray MaterialKey(const TQelCert& cert) {
    // A newline separates the parts. Certificate bytes and parameters are included as well, so a
    // record that changes in any of these gets a different key.
    QByteArray key = cert.AliasName().toUtf8() + '\n' + cert.FileName().toUtf8() + '\n';
    if (!cert.FileName().isEmpty()) {
        // The file's own time, without QFileInfo's conversion to local time (a time-zone
        // look-up for every signature).
        const std::filesystem::path path(QFile::encodeName(cert.FileName()).toStdString());
        std::error_code error;
        // Errors become -1 instead of exceptions. A file that cannot be read still gets a key, and
        // LoadMaterial reports the problem when it tries to open it.
        const auto time = std::filesystem::last_write_time(path, error);
        key += QByteArray::number(error ? -1 : qint64(time.time_since_epoch().count())) + ':';
        const auto size = std::filesystem::file_size(path, error);
        key += QByteArray::number(error ? -1 : qint64(size));
    }
    key +=
        '\n' + cert.Password().toUtf8() + '\n' + cert.Cert() + '\n' + cert.Params().Text().toUtf8();
    return key;
}

// The key material read from a certificate file or from a certificate's bytes, shared by every
// signer of the process while the file (its time and size), the bytes, the password and the
// parameters stay the same: a signature definition is loaded anew for every record, and opening
// the PKCS#12 costs several times the signature. Material from the user's store is not shared:
// the store may change under the same name. The last few are kept.
class MaterialCompartido {
public:
    // Returns shared ownership, so a material dropped from the list by Guardar stays alive for the
    // signers that already hold it.
    static std::shared_ptr<const MaterialFirma> Buscar(const QByteArray& key) {
        std::lock_guard<std::mutex> lock(Mutex());
        for (const auto& e : Lista())
            if (e.first == key)
                return e.second;
        return nullptr;
    }
    static void Guardar(const QByteArray& key, std::shared_ptr<const MaterialFirma> material) {
        std::lock_guard<std::mutex> lock(Mutex());
        auto& lista = Lista();
        // With eight entries present, the one stored first goes, whether or not it was used
        // recently. Two threads that both missed the same key can each store it; Buscar then finds
        // the earlier entry.
        if (lista.size() >= kMax)
            lista.erase(lista.begin());
        lista.emplace_back(key, std::move(material));
    }

private:
    static constexpr std::size_t kMax = 8;
    // The mutex and the list are function statics, created on first use, so they do not depend on
    // the order in which global objects are initialised.
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<QByteArray, std::shared_ptr<const MaterialFirma>>>& Lista() {
        static std::vector<std::pair<QByteArray, std::shared_ptr<const MaterialFirma>>> l;
        return l;
    }
};

// Makes one signature for one TQelFirmaCK, whose parameters and certificate it reads and through
// which it reports errors. It holds references only, so it must not outlive the signature object
// or the cache; Sign creates one per call. The methods return false after a failure, and Run then
// leaves the result empty.
class CkSigner {
public:
    CkSigner(TQelFirmaCK& firma, TQelFirmaCK::TMaterialCache& cache)
        : firma_(firma), format_(firma.Param("FORMAT")), cache_(cache) {}

    bool Run(const QByteArray& text, QByteArray& result);

private:
    // The parameter, or an error "Falta el parámetro" when it is empty.
    bool Required(const char* name, QString& value) {
        value = firma_.Param(QString::fromLatin1(name));
        if (value.isEmpty()) {
            Fail("Falta el parámetro " + QString::fromLatin1(name) + ".");
            return false;
        }
        return true;
    }
    void Fail(const QString& message) {
        firma_.DoError("TQelFirmaCK.Sign(" + format_ + "): " + message);
    }
    bool LoadMaterial();
    bool Algorithms(const QString& canon, const QString& digest, xmlSecTransformId& canonId,
                    QString& digestName);
    bool SignXades(xmlDoc* doc);
    bool SignWsSec(xmlDoc* doc);
    bool PolicyIdentifier(xmlNode* ssp, xmlNs* xades, xmlNs* ds);
    bool Finish(xmlDoc* doc, xmlNode* signature);
    bool FinishXades(xmlDoc* doc, xmlNode* signature, FirmaXades& firma, xmlSecTransformId canonId,
                     const QString& digestName);
    bool ProbarDirecta(xmlDoc* doc, const FirmaXades& firma, int modo, bool comentarios,
                       const EVP_MD* md, XmlDocOwner& copia);

    TQelFirmaCK& firma_;
    QString format_;
    TQelFirmaCK::TMaterialCache& cache_;
    // Valid after LoadMaterial succeeded.
    const Pkcs12Content& material() const { return cache_.Material->Contenido; }
    const MaterialFirma& firmante() const { return *cache_.Material; }
};

bool CkSigner::LoadMaterial() {
    TQelCert* cert = firma_.Cert();
    const QByteArray key = MaterialKey(*cert);
    // The cheapest case: the same object signs again and nothing that identifies the material has
    // changed. This also holds for certificates of the user's store, which the process-wide list
    // never keeps.
    if (!cache_.Key.isEmpty() && cache_.Key == key && cache_.Material &&
        cache_.Material->Contenido.Key)
        return true;
    // Emptied before loading, so that a failure below cannot leave the previous certificate's
    // material behind to sign with.
    cache_.Key.clear();
    cache_.Material.reset();
    const bool compartido = cert->AliasName().isEmpty();
    if (compartido)
        if (std::shared_ptr<const MaterialFirma> m = MaterialCompartido::Buscar(key)) {
            cache_.Material = std::move(m);
            cache_.Key = key;
            return true;
        }
    auto leido = std::make_shared<MaterialFirma>();
    Pkcs12Content& material_ = leido->Contenido;
    QString error;
    if (!cert->AliasName().isEmpty()) {
        const QString serial = cert->Params().Values(QStringLiteral("SERIAL_NUMBER"));
        const QString issuerCN = GetCertNameValue(cert, QStringLiteral("2.5.4.3"), true);
        const QString subjectCN = GetCertNameValue(cert, QStringLiteral("2.5.4.3"), false);
        std::optional<TCertStoreEntry> entry;
        // The most precise search comes first: serial number together with the issuer's common
        // name, then the subject's common name, then the alias as text. A serial number alone is
        // not used, since it is unique only within its issuer.
        if (!serial.isEmpty() && !issuerCN.isEmpty())
            entry = CertStoreFindBySerial(QStringLiteral("MY"), serial, issuerCN);
        else if (!subjectCN.isEmpty())
            entry = CertStoreFind(QStringLiteral("MY"), subjectCN);
        else
            entry = CertStoreFind(QStringLiteral("MY"), cert->AliasName());
        if (!entry) {
            firma_.DoError("No se encuentra el certificado " + cert->AliasName() +
                           " en el almacén de certificados MY");
            return false;
        }
        if (!ReadPkcs12(CertStoreExportPfx(*entry), QString(), material_, error)) {
            firma_.DoError("No se puede cargar el certificado " + cert->AliasName() + ": " + error);
            return false;
        }
    } else if (!cert->FileName().isEmpty()) {
        QFile file(cert->FileName());
        if (!file.open(QIODevice::ReadOnly)) {
            firma_.DoError("No se puede cargar el certificado " + cert->FileName() + ": " +
                           file.errorString());
            return false;
        }
        if (!ReadPkcs12(file.readAll(), cert->Password(), material_, error)) {
            firma_.DoError("No se puede cargar el certificado " + cert->FileName() + ": " + error);
            return false;
        }
    } else if (!cert->Cert().isEmpty()) {
        if (!ReadPkcs12(cert->Cert(), cert->Password(), material_, error)) {
            firma_.DoError("No se puede cargar el certificado " + cert->Codigo() + ": " + error);
            return false;
        }
    } else {
        // Say which signature wanted it, and that nothing names one: the usual cause on a new
        // installation, mended in the options' signature tab or with WS_FIRMA.COD_CERT.
        const QString firma =
            firma_.Codigo().isEmpty() ? QString() : " de la firma " + firma_.Codigo();
        firma_.DoError("No se puede cargar el certificado" + firma +
                       QStringLiteral(": ni las opciones (pestaña Firma) ni la definición de la "
                                      "firma indican un certificado"));
        return false;
    }
    // A PKCS#12 can open correctly and hold only certificates; without a private key it cannot
    // sign, so it is refused here and never reaches the caches.
    if (!material_.Key) {
        firma_.DoError("No se puede cargar el certificado " + cert->Nombre() +
                       ": no contiene la clave privada");
        return false;
    }
    // Worked out once here, since these texts go unchanged into SigningCertificate in each XAdES
    // signature made with the material.
    if (X509* x509 = material_.Cert.get()) {
        leido->CertDigest = QString::fromLatin1(Sha512(CertDer(x509)).toBase64());
        leido->Issuer = Rfc2253(X509_get_issuer_name(x509));
        leido->Serial = SerialDecimal(x509);
    }
    // The caches are filled only now that nothing can fail any more, and the object must not be
    // changed after this except through KeyInfo.
    cache_.Material = leido;
    cache_.Key = key;
    if (compartido)
        MaterialCompartido::Guardar(key, std::move(leido));
    return true;
}

bool CkSigner::Run(const QByteArray& text, QByteArray& result) {
    // Cleared first, so that a caller who ignores the return value finds no text of an earlier
    // signature.
    result.clear();
    const QString format = format_.toUpper();
    if (format != QLatin1String("XADES_DETACHED") && format != QLatin1String("WSSEC")) {
        Fail(QStringLiteral("formato de firma desconocido."));
        return false;
    }
    EnsureXmlSec();
    if (!LoadMaterial())
        return false;

    // The placeholder is replaced in a copy of the raw bytes, before parsing, because the token
    // may lie inside the signed content and has to be there when the digests are calculated. Every
    // occurrence is replaced.
    QByteArray input = text;
    if (format == QLatin1String("WSSEC")) {
        QString wsseNs;
        if (!Required("WSSE_NS", wsseNs))
            return false;
        const QString placeholder = firma_.Param(QStringLiteral("BIN_SEC_TOKEN_PLACEHOLDER"));
        if (!placeholder.isEmpty()) {
            const QString cod = firma_.Param(QStringLiteral("BIN_SEC_TOKEN_COD"));
            if (cod.isEmpty()) {
                Fail(QStringLiteral("BIN_SEC_TOKEN_COD necesita un valor cuando se usa "
                                    "BIN_SEC_TOKEN_PLACEHOLDER."));
                return false;
            }
            const QByteArray der = CertDer(material().Cert.get());
            QByteArray encoded;
            if (cod.compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0)
                encoded = der.toBase64();
            else if (cod.compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0)
                encoded = der.toHex().toUpper();
            else {
                Fail("Codificación no soportada en BIN_SEC_TOKEN_COD: " + cod);
                return false;
            }
            input.replace(placeholder.toUtf8(), encoded);
        }
    }

    XmlDocument document = XmlDocument::FromBytes(input);
    auto* doc = static_cast<xmlDoc*>(document.Handle());
    const bool ok = format == QLatin1String("WSSEC") ? SignWsSec(doc) : SignXades(doc);
    // Written without indentation: blanks added between elements after signing would change the
    // canonical text and break the signature.
    if (ok)
        result = document.SaveToBytes({/*indent*/ false, /*declaration*/ true});
    return ok;
}

// The canonicalisation and digest named by SIG_CANON and SIG_DIGEST; false, with the message,
// when either is not supported.
bool CkSigner::Algorithms(const QString& canon, const QString& digest, xmlSecTransformId& canonId,
                          QString& digestName) {
    // The digest is reduced to its short name here, which is the form SignatureId, DigestId and Md
    // expect.
    canonId = CanonId(canon);
    if (canonId == xmlSecTransformIdUnknown) {
        Fail("Valor no soportado para el parámetro SIG_CANON: " + canon);
        return false;
    }
    digestName = DigestName(digest);
    if (digestName.isEmpty()) {
        Fail("Valor no soportado para el parámetro SIG_DIGEST: " + digest);
        return false;
    }
    return true;
}

bool CkSigner::SignXades(xmlDoc* doc) {
    QString location, canon, digest, contentId;
    if (!Required("SIG_LOCATION", location) || !Required("SIG_CANON", canon) ||
        !Required("SIG_DIGEST", digest))
        return false;
    xmlSecTransformId canonId = xmlSecTransformIdUnknown;
    QString digestName;
    if (!Algorithms(canon, digest, canonId, digestName))
        return false;
    if (!Required("SIG_CONTENT_ID", contentId))
        return false;
    xmlNode* place = FindPath(xmlDocGetRootElement(doc), location, true);
    if (!place) {
        Fail("No se encuentra el nodo del parámetro SIG_LOCATION: " + location);
        return false;
    }
    // The base type of the key decides the signature method. SIG_DIGEST applies to that method
    // only; the references of this format use SHA-512 whatever it says.
    const bool ec = EVP_PKEY_base_id(material().Key.get()) == EVP_PKEY_EC;
    xmlNode* sig = xmlSecTmplSignatureCreateNsPref(doc, canonId, SignatureId(digestName, ec),
                                                   AsXmlChar(kSigId.toUtf8()), X("ds"));
    if (!sig)
        return false;
    // The signature is attached as the last child of the chosen node before its parts are built.
    // An error further on leaves it in the tree, which does no harm since Run saves the document
    // only on success.
    xmlAddChild(place, sig);
    SetAttr(xmlSecFindChild(sig, xmlSecNodeSignatureValue, xmlSecDSigNs), "Id", kSigValueId);

    // The signed content.
    const QString id = contentId.startsWith(QLatin1Char('#')) ? contentId.mid(1) : contentId;
    // This pass must come before SignedProperties and KeyInfo receive their Ids. FinishXades takes
    // a registered Id of those names to mean that the message itself already used it, and would
    // then never choose the direct route.
    RegisterIds(doc, xmlDocGetRootElement(doc));
    xmlNode* content = id.isEmpty() ? xmlDocGetRootElement(doc) : FindById(doc, id);
    if (!content) {
        Fail("No se encuentra el elemento con Id " + id + " (SIG_CONTENT_ID)");
        return false;
    }
    // "#Body" and "Body" both give the URI "#Body". A lone "#" leaves an empty Id, which stands
    // for the whole document and gives an empty URI.
    const QByteArray uri = id.isEmpty() ? QByteArray("") : ("#" + id).toUtf8();
    xmlNode* ref = xmlSecTmplSignatureAddReference(
        sig, xmlSecTransformSha512Id, AsXmlChar(kContentRefId.toUtf8()), AsXmlChar(uri), nullptr);
    if (!ref)
        return false;
    // If the content contains the place of the signature, the signature lies within what it signs,
    // and its own subtree must be left out of the digest. That transform precedes the
    // canonicalisation because transforms run in order and it works on nodes, not on canonical
    // text.
    const bool enveloped = IsAncestorOrSelf(content, place);
    if (enveloped && !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId))
        return false;
    if (!xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId))
        return false;
    // The signed properties and the key information.
    xmlNode* refProps = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha512Id, nullptr,
                                                        AsXmlChar(("#" + kSignedPropsId).toUtf8()),
                                                        X(kSignedPropsType));
    xmlNode* refKeyInfo =
        refProps ? xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha512Id, nullptr,
                                                   AsXmlChar(("#" + kKeyInfoId).toUtf8()), nullptr)
                 : nullptr;
    if (!refKeyInfo)
        return false;
    // X509Data and KeyValue are added as empty elements that tell xmlsec what to write there when
    // it signs. The direct route removes them and puts in the KeyInfo kept from the earlier
    // signature.
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sig, AsXmlChar(kKeyInfoId.toUtf8()));
    if (!keyInfo || !xmlSecTmplKeyInfoAddX509Data(keyInfo) ||
        !xmlSecTmplKeyInfoAddKeyValue(keyInfo))
        return false;

    // The qualifying properties.
    xmlNode* object = xmlSecTmplSignatureAddObject(sig, nullptr, nullptr, nullptr);
    if (!object)
        return false;
    xmlNode* qp = xmlNewChild(object, nullptr, X("QualifyingProperties"), nullptr);
    xmlNs* xades = xmlNewNs(qp, X(kXadesNs), X("xades"));
    xmlSetNs(qp, xades);
    SetAttr(qp, "Id", kQualifyingId);
    SetAttr(qp, "Target", "#" + kSigId);
    xmlNs* ds = xmlNewNs(qp, X(kDsNs), X("ds"));
    xmlNode* sp = Child(qp, xades, "SignedProperties");
    SetAttr(sp, "Id", kSignedPropsId);
    xmlNode* ssp = Child(sp, xades, "SignedSignatureProperties");
    Child(ssp, xades, "SigningTime", SigningTime());
    xmlNode* certNode = Child(Child(ssp, xades, "SigningCertificate"), xades, "Cert");
    xmlNode* certDigest = Child(certNode, xades, "CertDigest");
    xmlNode* digestMethod = Child(certDigest, ds, "DigestMethod");
    xmlSetProp(digestMethod, X("Algorithm"), X(kSha512Uri));
    Child(certDigest, ds, "DigestValue", firmante().CertDigest);
    xmlNode* issuerSerial = Child(certNode, xades, "IssuerSerial");
    Child(issuerSerial, ds, "X509IssuerName", firmante().Issuer);
    Child(issuerSerial, ds, "X509SerialNumber", firmante().Serial);
    // Placed after SigningCertificate because the XAdES schema fixes the order of these elements.
    if (!PolicyIdentifier(ssp, xades, ds))
        return false;
    xmlNode* dof = Child(Child(sp, xades, "SignedDataObjectProperties"), xades, "DataObjectFormat");
    SetAttr(dof, "ObjectReference", "#" + kContentRefId);
    Child(dof, xades, "Description", QString(""));
    xmlNode* oid = Child(dof, xades, "ObjectIdentifier");
    xmlNode* identifier =
        Child(oid, xades, "Identifier", QStringLiteral("urn:oid:1.2.840.10003.5.109.10"));
    SetAttr(identifier, "Qualifier", QStringLiteral("OIDAsURN"));
    Child(oid, xades, "Description", QString(""));
    Child(dof, xades, "MimeType", QStringLiteral("text/xml"));
    Child(dof, xades, "Encoding", QString(""));

    const auto digestValue = [](xmlNode* reference) {
        return xmlSecFindChild(reference, X("DigestValue"), X(kDsNs));
    };
    // The node sets must describe exactly what the references in the template say, or the trial
    // finds different digests. For an empty Id the set is the whole document, hence the null root,
    // and the signature is left out only when the enveloped transform was added.
    FirmaXades firma{
        xmlSecFindChild(sig, X("SignedInfo"), X(kDsNs)),
        xmlSecFindChild(sig, xmlSecNodeSignatureValue, xmlSecDSigNs),
        keyInfo,
        {{digestValue(ref), {id.isEmpty() ? nullptr : content, enveloped ? sig : nullptr, false}},
         {digestValue(refProps), {sp, nullptr, false}},
         {digestValue(refKeyInfo), {keyInfo, nullptr, false}}}};
    return FinishXades(doc, sig, firma, canonId, digestName);
}

// The XAdES signature made directly when it can be (see FirmaXades above), by xmlsec otherwise.
bool CkSigner::FinishXades(xmlDoc* doc, xmlNode* signature, FirmaXades& firma,
                           xmlSecTransformId canonId, const QString& digestName) {
    int modo = 0;
    bool comentarios = false;
    xmlNode* root = xmlDocGetRootElement(doc);
    // Only RSA keys can take the direct route: PKCS#1 v1.5 gives the same signature for the same
    // input each time, so the trial can compare values. An ECDSA signature contains a random part
    // and would differ from xmlsec's even when correct.
    EVP_PKEY* clave = material().Key.get();
    // Outside the root element (a comment, a processing instruction, a DTD) the whole document's
    // node set is left to xmlsec; so are Ids the document already uses and keys other than RSA.
    bool directa = ModoC14N(canonId, modo, comentarios) &&
                   EVP_PKEY_base_id(clave) == EVP_PKEY_RSA && root && doc->children == root &&
                   !root->next && !doc->intSubset && !doc->extSubset && firma.signedInfo &&
                   firma.signatureValue && !xmlGetID(doc, AsXmlChar(kSignedPropsId.toUtf8())) &&
                   !xmlGetID(doc, AsXmlChar(kKeyInfoId.toUtf8()));
    // The values are added to the elements later with xmlNodeAddContent, which appends, so they
    // must be empty at the start.
    for (const auto& r : firma.referencias)
        directa = directa && r.digestValue && !r.digestValue->children;
    if (!directa)
        return Finish(doc, signature);
    const EVP_MD* md = Md(digestName);
    MaterialFirma::KeyInfoEscrita& escrita = firmante().KeyInfo;
    std::unique_lock<std::mutex> lock(escrita.Mutex);
    if (escrita.Estado == MaterialFirma::KeyInfoEscrita::Probada) {
        // Doc does not change after Probada, so copying from it needs no lock and signers of the
        // same material can work side by side.
        lock.unlock();
        QuitarHijos(firma.keyInfo);
        if (!CopiarHijos(xmlDocGetRootElement(escrita.Doc.get()), firma.keyInfo,
                         firma.keyInfo->ns)) {
            Fail(QStringLiteral("Error al firmar: no se puede copiar KeyInfo"));
            return false;
        }
        // The order is forced by what covers what: KeyInfo must be in place before its reference
        // is digested, the digests are part of SignedInfo, and SignedInfo is signed last. A change
        // to any of them afterwards would invalidate the signature.
        for (const auto& r : firma.referencias) {
            const QByteArray valor = DigestReferencia(doc, r.nodos);
            if (valor.isEmpty()) {
                Fail(QStringLiteral("Error al firmar: no se puede calcular el resumen de una "
                                    "referencia"));
                return false;
            }
            xmlNodeAddContent(r.digestValue, AsXmlChar(valor));
        }
        const QByteArray valor =
            FirmaSignedInfo(doc, firma.signedInfo, modo, comentarios, md, clave);
        if (valor.isEmpty()) {
            Fail(QStringLiteral("Error al firmar: no se puede firmar SignedInfo"));
            return false;
        }
        xmlNodeAddContent(firma.signatureValue, AsXmlChar(valor));
        return true;
    }
    // The lock is still held here, both during the first signature and for materials in state
    // Descartada, so signatures of one such material run one after another.
    if (!Finish(doc, signature))
        return false;
    if (escrita.Estado == MaterialFirma::KeyInfoEscrita::Pendiente)
        escrita.Estado = ProbarDirecta(doc, firma, modo, comentarios, md, escrita.Doc)
                             ? MaterialFirma::KeyInfoEscrita::Probada
                             : MaterialFirma::KeyInfoEscrita::Descartada;
    return true;
}

// On the signature xmlsec just made: keeps its KeyInfo in `copia`, puts a copy in its place and
// tells whether the direct way gives the same digests and signature value. The document keeps
// xmlsec's own KeyInfo when it does not.
bool CkSigner::ProbarDirecta(xmlDoc* doc, const FirmaXades& firma, int modo, bool comentarios,
                             const EVP_MD* md, XmlDocOwner& copia) {
    // The KeyInfo is copied into a document of its own because the signed message is destroyed
    // after this call, while the copy has to serve later signatures.
    XmlDocOwner guardada(xmlNewDoc(X("1.0")));
    xmlNode* keyInfo = guardada ? xmlDocCopyNode(firma.keyInfo, guardada.get(), 1) : nullptr;
    if (!keyInfo)
        return false;
    xmlDocSetRootElement(guardada.get(), keyInfo);
    // xmlsec's children are set aside while the copy is tested in their place.
    xmlNode* escritos = firma.keyInfo->children;
    xmlNode* ultimo = firma.keyInfo->last;
    // The children are detached by clearing only the two pointers of the parent; their own links
    // stay intact, so restoring children and last is enough to put them back.
    firma.keyInfo->children = firma.keyInfo->last = nullptr;
    bool igual = CopiarHijos(keyInfo, firma.keyInfo, firma.keyInfo->ns);
    // Each digest is recalculated with the copied KeyInfo in place, so this checks the
    // canonicalisation and the copy together. After the first difference the remaining
    // calculations are skipped.
    for (const auto& r : firma.referencias)
        igual = igual && DigestReferencia(doc, r.nodos) == Contenido(r.digestValue);
    igual = igual && FirmaSignedInfo(doc, firma.signedInfo, modo, comentarios, md,
                                     material().Key.get()) == Contenido(firma.signatureValue);
    // Exactly one of the two lists stays in the document and the other is freed: xmlsec's own
    // children when the copy matched, the copies, perhaps incomplete, when it did not.
    xmlNode* probados = igual ? escritos : firma.keyInfo->children;
    if (!igual) {
        firma.keyInfo->children = escritos;
        firma.keyInfo->last = ultimo;
    }
    for (xmlNode* c = probados; c;) {
        xmlNode* siguiente = c->next;
        // The nodes are cut loose by hand before they are freed, because the parent's child
        // pointers already belong to the list that stays. The next sibling is read beforehand for
        // the same reason.
        c->parent = nullptr;
        c->prev = c->next = nullptr;
        xmlFreeNode(c);
        c = siguiente;
    }
    if (igual) {
        copia = std::move(guardada);
        Trace(tlTrace, QStringLiteral("TQelFirmaCK: las firmas XAdES de este certificado se hacen "
                                      "sin xmlsec (la primera coincide)"));
    } else
        Trace(tlWarning, QStringLiteral("TQelFirmaCK: las firmas XAdES de este certificado se "
                                        "hacen con xmlsec (la firma directa no coincide)"));
    return igual;
}

// XAdES-EPES: the signature policy of SIG_POLICY_ID with its digest SIG_POLICY_DIGEST (base64)
// made with SIG_POLICY_DIGEST_METHOD (sha256 when not given). Without SIG_POLICY_ID nothing is
// added and the signature stays XAdES-BES; a policy without its digest is an error.
bool CkSigner::PolicyIdentifier(xmlNode* ssp, xmlNs* xades, xmlNs* ds) {
    const QString id = firma_.Param(QStringLiteral("SIG_POLICY_ID")).trimmed();
    if (id.isEmpty())
        return true;
    QString digest;
    if (!Required("SIG_POLICY_DIGEST", digest))
        return false;
    const QString method = firma_.Param(QStringLiteral("SIG_POLICY_DIGEST_METHOD"));
    // DigestName runs only on a given method, because it returns empty for an empty text, which
    // would be reported as an unsupported value instead of giving the default.
    const QString name = method.isEmpty() ? QStringLiteral("sha256") : DigestName(method);
    if (name.isEmpty()) {
        Fail("Valor no soportado para el parámetro SIG_POLICY_DIGEST_METHOD: " + method);
        return false;
    }
    xmlNode* policyId =
        Child(Child(ssp, xades, "SignaturePolicyIdentifier"), xades, "SignaturePolicyId");
    Child(Child(policyId, xades, "SigPolicyId"), xades, "Identifier", id);
    xmlNode* hash = Child(policyId, xades, "SigPolicyHash");
    xmlSetProp(Child(hash, ds, "DigestMethod"), X("Algorithm"),
               AsXmlChar(DigestUri(name).toUtf8()));
    // The digest is copied as the parameter gives it, apart from outer blanks; it is neither
    // decoded nor compared with the policy.
    Child(hash, ds, "DigestValue", digest.trimmed());
    xmlNode* qualifier =
        Child(Child(policyId, xades, "SigPolicyQualifiers"), xades, "SigPolicyQualifier");
    // The policy's identifier is written a second time as its SPURI, so SIG_POLICY_ID should be an
    // address where the policy can be found.
    Child(qualifier, xades, "SPURI", id);
    return true;
}

bool CkSigner::SignWsSec(xmlDoc* doc) {
    QString location, prefixList, contentId, digest, canon;
    if (!Required("SIG_LOCATION", location) || !Required("PREFIX_LIST", prefixList) ||
        !Required("SIG_CONTENT_ID", contentId) || !Required("SIG_DIGEST", digest) ||
        !Required("SIG_CANON", canon))
        return false;
    xmlSecTransformId canonId = xmlSecTransformIdUnknown;
    QString digestName;
    if (!Algorithms(canon, digest, canonId, digestName))
        return false;
    xmlNode* place = FindPath(xmlDocGetRootElement(doc), location, true);
    if (!place) {
        Fail("No se encuentra el nodo del parámetro SIG_LOCATION: " + location);
        return false;
    }
    const QString wsseNs = firma_.Param(QStringLiteral("WSSE_NS"));
    // WSSE_NS holds a prefix, not a namespace URI: it is looked up among the declarations in force
    // at the place of the signature, and the new elements of KeyInfo use the namespace found.
    xmlNs* wsse = xmlSearchNs(doc, place, AsXmlChar(wsseNs.toUtf8()));
    if (!wsse) {
        Fail("El prefijo " + wsseNs + " de WSSE_NS no está declarado en el mensaje");
        return false;
    }
    const bool ec = EVP_PKEY_base_id(material().Key.get()) == EVP_PKEY_EC;
    // SignedInfo uses exclusive canonicalisation and a SHA-256 signature method whatever the
    // parameters say; SIG_CANON and SIG_DIGEST apply to the reference to the content.
    xmlNode* sig = xmlSecTmplSignatureCreateNsPref(doc, xmlSecTransformExclC14NId,
                                                   SignatureId(QStringLiteral("sha256"), ec),
                                                   nullptr, X("ds"));
    if (!sig)
        return false;
    xmlAddChild(place, sig);
    const QByteArray prefixes = prefixList.toUtf8();
    // The prefixes listed are canonicalised as in the inclusive form, so their declarations are
    // written even where SignedInfo does not visibly use them. They go on the canonicalisation
    // method only, not on the reference's transform.
    if (xmlSecTmplTransformAddC14NInclNamespaces(xmlSecTmplSignatureGetC14NMethodNode(sig),
                                                 AsXmlChar(prefixes)) < 0)
        return false;
    const QString id = contentId.startsWith(QLatin1Char('#')) ? contentId.mid(1) : contentId;
    RegisterIds(doc, xmlDocGetRootElement(doc));
    xmlNode* content = id.isEmpty() ? xmlDocGetRootElement(doc) : FindById(doc, id);
    if (!content) {
        Fail("No se encuentra el elemento con Id " + id + " (SIG_CONTENT_ID)");
        return false;
    }
    const QByteArray uri = id.isEmpty() ? QByteArray("") : ("#" + id).toUtf8();
    xmlNode* ref = xmlSecTmplSignatureAddReference(sig, DigestId(digestName), nullptr,
                                                   AsXmlChar(uri), nullptr);
    if (!ref)
        return false;
    if (IsAncestorOrSelf(content, place) &&
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId))
        return false;
    if (!xmlSecTmplReferenceAddTransform(ref, canonId))
        return false;
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
    if (!keyInfo)
        return false;
    xmlNode* str = xmlNewChild(keyInfo, wsse, X("SecurityTokenReference"), nullptr);
    xmlNode* reference = xmlNewChild(str, wsse, X("Reference"), nullptr);
    // KeyInfo carries no certificate, only a pointer to a fixed Id, so the message must supply the
    // security token under that Id, for instance through the placeholder that Run fills.
    xmlSetProp(reference, X("URI"), X("#x509cert00"));
    xmlSetProp(reference, X("ValueType"), X(kX509TokenType));
    return Finish(doc, sig);
}

bool CkSigner::Finish(xmlDoc* doc, xmlNode* signature) {
    // A second pass is needed because the signature's own elements were added after the first one;
    // without it xmlsec could not resolve the references to SignedProperties and KeyInfo.
    RegisterIds(doc, xmlDocGetRootElement(doc));
    KeyPtr key = MakeKey(material());
    DSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!key || !ctx) {
        Fail("No se puede preparar la firma (" + tErrors + ")");
        return false;
    }
    // The context owns the key from here and destroys it with itself, hence release().
    ctx->signKey = key.release();
    // Removes what earlier calls on this thread collected, so the message below shows only the
    // errors of this signature.
    tErrors.clear();
    // Here xmlsec fills the template in place: the digests of the references, the signature value
    // and the empty elements of KeyInfo.
    if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) {
        Fail("Error al firmar: " + tErrors);
        return false;
    }
    return true;
}

} // namespace

TQelFirmaCK::TQelFirmaCK(QObject* owner) : TQelFirma(owner) {
    SetDep(sdChilkat);
}

TQelFirmaCK::TQelFirmaCK(const QString& codigo, const QString& nombre, const QString& descripcion,
                         const QString& tipo, const QString& params, const TQelCert* cert,
                         QObject* owner)
    : TQelFirmaCK(owner) {
    Setup(codigo, nombre, descripcion, tipo, params, cert);
}

// Defaulted here and not in the class because destroying cache_ needs the complete TMaterialCache,
// which is defined above.
TQelFirmaCK::~TQelFirmaCK() = default;

// Applies to every signer of the process. Passing null brings back the system clock.
void TQelFirmaCK::SetSigningClock(TSigningClock clock) {
    gClock.store(clock);
}

bool TQelFirmaCK::Sign(const QByteArray& text, QByteArray& signedText) {
    Trace(tlTrace, "TQelFirmaCK.Sign(" + TruncateStr(QString::fromUtf8(text), 20, "...") + ")...");
    // Created on the first signature and kept with the object, so later calls can reuse the
    // material already loaded.
    if (!cache_)
        cache_ = std::make_unique<TMaterialCache>();
    CkSigner signer(*this, *cache_);
    const bool ok = signer.Run(text, signedText);
    Trace(tlTrace, QStringLiteral("...TQelFirmaCK.Sign: ") + (ok ? "1" : "0"));
    return ok;
}
