#pragma once
// OpenSSL for the .cpp files of the certificate store and the signers: owners of the handles,
// PKCS#12 reading and writing, certificate names. Not for public headers.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace qel::detail {

template <auto Free> struct OsslDeleter {
    template <typename T> void operator()(T* p) const noexcept { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO_free_all>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OsslDeleter<PKCS12_free>>;
inline void FreeX509Stack(STACK_OF(X509) * s) noexcept {
    sk_X509_pop_free(s, X509_free);
}
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<FreeX509Stack>>;

// The content of a PKCS#12 block.
struct Pkcs12Content {
    EvpPkeyPtr Key;
    X509Ptr Cert;
    X509StackPtr Chain; // the other certificates (issuers), possibly null
    QString FriendlyName;
};

// Opens PKCS#12 bytes with the password (UTF-8). False when the bytes are no PKCS#12 or the
// password does not open them; `error` then says which, never naming the password.
bool ReadPkcs12(const QByteArray& bytes, const QString& password, Pkcs12Content& out,
                QString& error);
// PKCS#12 bytes of key, certificate and chain, with the password (empty: none), AES-256 and a
// SHA-256 MAC. Empty on failure.
QByteArray WritePkcs12(const Pkcs12Content& content, const QString& password);

QByteArray CertDer(const X509* cert);
X509Ptr CertFromDer(const QByteArray& der);
// See certstore.h for the forms.
QString NameText(const X509_NAME* name);
QString CommonName(const X509_NAME* name);
QString SerialHex(const X509* cert);
QString SerialDecimal(const X509* cert);
QDateTime AsnTime(const ASN1_TIME* t);
// The last OpenSSL error queue as one text (the queue is emptied).
QString OpenSSLErrors();

} // namespace qel::detail
