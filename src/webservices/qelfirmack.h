#pragma once
// The in-process signer (back end "CHILKAT" of the signature types), on xmlsec with its OpenSSL
// back end. Two kinds of signature, chosen by the parameter FORMAT:
//
// "XADES_DETACHED": a XAdES signature (ds:Signature with xades:QualifyingProperties) placed in
// the document at SIG_LOCATION. Its SignedInfo is canonicalised with SIG_CANON and signed with
// the digest SIG_DIGEST; it holds three references, all with SHA-512: the signed content
// (SIG_CONTENT_ID, inclusive C14N 1.0, plus the enveloped-signature transform when the signature
// lies inside it), the signed properties (type http://uri.etsi.org/01903#SignedProperties) and
// the key information. KeyInfo carries the certificate chain (X509Data) and the public key
// (KeyValue). The signed properties hold the signing time, the SHA-512 digest, issuer (RFC 2253)
// and decimal serial of the certificate, and the data object format (text/xml,
// urn:oid:1.2.840.10003.5.109.10). The Ids are fixed ("Signature-55c481b8-...").
// With SIG_POLICY_ID the signature is XAdES-EPES: the signed properties carry a
// SignaturePolicyIdentifier with that policy (also as its SPURI qualifier), its digest
// SIG_POLICY_DIGEST (base64, required then) and the digest's method SIG_POLICY_DIGEST_METHOD
// (a name or URI as SIG_DIGEST; sha256 when empty).
//
// "WSSEC": an XML signature for a WS-Security header, placed at SIG_LOCATION: SignedInfo in
// exclusive C14N with the inclusive prefixes PREFIX_LIST, signed with RSA (or ECDSA) and
// SHA-256; one reference to SIG_CONTENT_ID with the digest SIG_DIGEST and the transform
// SIG_CANON; KeyInfo is a WSSE_NS:SecurityTokenReference to "#x509cert00" (X.509 token profile
// 1.0). BIN_SEC_TOKEN_PLACEHOLDER, when set, is replaced everywhere in the message by the DER
// certificate encoded as BIN_SEC_TOKEN_COD says ("base64" or "hex") before signing.
//
// Values of the parameters:
//  - SIG_LOCATION: a node path, element names separated by "|", the first the root element,
//    namespace prefixes ignored (the syntax of NODE_TO_SIGN); the signature becomes the last
//    child of that element.
//  - SIG_CANON: "C14N" (inclusive 1.0), "C14N_11", "EXCL_C14N", each optionally with
//    "_WithComments", or the algorithm's URI.
//  - SIG_DIGEST: "sha1", "sha256", "sha384", "sha512" (any case) or the digest's URI.
//  - SIG_CONTENT_ID: the Id attribute (Id, ID, id in any namespace, wsu:Id included) of the
//    signed element, with or without a leading "#"; "#" alone signs the whole document.
//  - PREFIX_LIST: prefixes separated by blanks.
// An unknown FORMAT or value is an error. The certificate: a store alias is looked up in "MY" by
// issuer common name and serial number (SERIAL_NUMBER), else by the subject's common name, else
// by the alias itself; otherwise the PKCS#12 file with the record's password; otherwise the
// PKCS#12 content of the record.

#include "webservices/qelfirma.h"

#include <QDateTime>
#include <memory>

class TQelFirmaCK : public TQelFirma {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelFirmaCK(QObject* owner = nullptr);
    TQelFirmaCK(const QString& codigo, const QString& nombre, const QString& descripcion,
                const QString& tipo, const QString& params, const TQelCert* cert,
                QObject* owner = nullptr);

    bool Sign(const QByteArray& text, QByteArray& signedText) override;

    // Where the signing time comes from (the current time when null); tests fix it.
    using TSigningClock = QDateTime (*)();
    static void SetSigningClock(TSigningClock clock);

    ~TQelFirmaCK() override;
    // The key material read last, kept while the certificate's description, file and password
    // stay the same (reading PKCS#12 costs more than signing).
    struct TMaterialCache;

private:
    std::unique_ptr<TMaterialCache> cache_;
};
