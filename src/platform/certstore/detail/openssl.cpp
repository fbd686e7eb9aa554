/*
 * Wraps the OpenSSL calls of the certificate code and turns their results into Qt values and
 * owning handles. ReadPkcs12 and WritePkcs12 convert between bytes and Pkcs12Content; the helpers
 * below them take borrowed certificates or names and return copies. OpenSSL reports failures in an
 * error queue per thread, so both PKCS#12 functions clear it before they start and ReadPkcs12
 * empties it when a step it tests fails, which keeps old errors out of later messages.
 */
#include "platform/certstore/detail/openssl.h"

#include "platform/certstore/opensslinit.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace qel::detail {

QString OpenSSLErrors() {
    QString text;
    unsigned long code;
    // ERR_get_error removes the oldest entry on each call and gives 0 when none is left, so the
    // loop both collects and empties the queue. Callers that ignore the result want only the
    // emptying.
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.isEmpty())
            text += "; ";
        text += QString::fromUtf8(buf);
    }
    return text;
}

bool ReadPkcs12(const QByteArray& bytes, const QString& password, Pkcs12Content& out,
                QString& error) {
    // The providers are loaded on the first PKCS#12 file rather than at the program's start,
    // which most runs do without.
    LoadOpenSSLProviders();
    ERR_clear_error();
    // d2i_PKCS12 advances the pointer it is given, so it gets a copy and not the array's own
    // pointer.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, bytes.size()));
    if (!p12) {
        error = QStringLiteral("el contenido no es PKCS#12");
        OpenSSLErrors();
        return false;
    }
    const QByteArray pass = password.toUtf8();
    // A block exported without password may carry a MAC made with the empty password or none.
    const char* passArg = pass.constData();
    // PKCS#12 derives different keys from a null password and from an empty one. The null form is
    // tried first; if it fails, the empty text is checked, and the form that passed is used for
    // decryption.
    if (pass.isEmpty() && PKCS12_verify_mac(p12.get(), nullptr, 0))
        passArg = nullptr;
    else if (!PKCS12_verify_mac(p12.get(), passArg, int(pass.size()))) {
        error = QStringLiteral("contraseña incorrecta");
        OpenSSLErrors();
        return false;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (!PKCS12_parse(p12.get(), passArg, &key, &cert, &chain)) {
        error = QStringLiteral("no se puede descifrar (") + OpenSSLErrors() + ")";
        return false;
    }
    // The handles returned by PKCS12_parse belong to the caller; out takes them over and frees
    // what it held before.
    out.Key.reset(key);
    out.Cert.reset(cert);
    out.Chain.reset(chain);
    // Without a key the certificate is not told apart from the others: the first one is it.
    if (!cert && !key && out.Chain && sk_X509_num(out.Chain.get()) > 0)
        out.Cert.reset(sk_X509_shift(out.Chain.get()));
    // Read again from out, because the certificate may just have been taken off the chain.
    cert = out.Cert.get();
    out.FriendlyName.clear();
    if (cert) {
        int len = 0;
        if (const unsigned char* alias = X509_alias_get0(cert, &len))
            out.FriendlyName = QString::fromUtf8(reinterpret_cast<const char*>(alias), len);
    }
    if (!cert) {
        error = QStringLiteral("no contiene ningún certificado");
        return false;
    }
    return true;
}

QByteArray WritePkcs12(const Pkcs12Content& content, const QString& password) {
    LoadOpenSSLProviders();
    ERR_clear_error();
    const QByteArray pass = password.toUtf8();
    const QByteArray name = content.FriendlyName.toUtf8();
    Pkcs12Ptr p12(PKCS12_create_ex(pass.isEmpty() ? nullptr : pass.constData(),
                                   name.isEmpty() ? nullptr : name.constData(), content.Key.get(),
                                   content.Cert.get(), content.Chain.get(), NID_aes_256_cbc,
                                   NID_aes_256_cbc, 0, 0, 0, nullptr, nullptr));
    if (!p12) {
        OpenSSLErrors();
        return {};
    }
    // With a null pointer i2d allocates the buffer itself; it must go back through OPENSSL_free
    // once its bytes are copied. CertDer does the same.
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12.get(), &der);
    if (n <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return result;
}

QByteArray CertDer(const X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return result;
}

X509Ptr CertFromDer(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

QString NameText(const X509_NAME* name) {
    // Most significant attribute last, ", " between attributes, dotted identifiers, a value with
    // special characters in double quotes (inner quotes doubled).
    QString text;
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        QString value =
            n >= 0 ? QString::fromUtf8(reinterpret_cast<const char*>(utf8), n) : QString();
        OPENSSL_free(utf8);
        static const QString special = QStringLiteral(",+\"<>;=#\\\n");
        bool quote = value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
        for (QChar c : value)
            quote = quote || special.contains(c);
        // A value like Empresa, SL is quoted, else its comma would read as the end of the
        // attribute. A quote inside is doubled, so A"B becomes "A""B".
        if (quote)
            value = '"' + QString(value).replace(QLatin1String("\""), QLatin1String("\"\"")) + '"';
        if (!text.isEmpty())
            text += QLatin1String(", ");
        text += QString::fromLatin1(oid) + '=' + value;
    }
    return text;
}

QString CommonName(const X509_NAME* name) {
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    // Without a common name the first entry stands in for it; a name without entries gives an
    // empty text.
    if (index < 0)
        index = X509_NAME_entry_count(name) > 0 ? 0 : -1;
    if (index < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return {};
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return result;
}

QString SerialHex(const X509* cert) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    QString hex;
    // Two digits for each byte, zero-padded: the bytes 01 and 0A give "010A". The leading zero
    // stays here; the search by serial strips it on both sides.
    for (int i = 0; i < serial->length; ++i)
        hex += QStringLiteral("%1").arg(serial->data[i], 2, 16, QChar('0')).toUpper();
    return hex;
}

QString SerialDecimal(const X509* cert) {
    std::unique_ptr<BIGNUM, OsslDeleter<BN_free>> bn(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!bn)
        return {};
    char* text = BN_bn2dec(bn.get());
    QString result = QString::fromLatin1(text);
    OPENSSL_free(text);
    return result;
}

QDateTime AsnTime(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || !ASN1_TIME_to_tm(t, &tm))
        return {};
    // struct tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    // ASN1_TIME_to_tm gives UTC, hence the fixed time zone.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

} // namespace qel::detail
