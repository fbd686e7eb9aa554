// OpenSSL (libcrypto, and libssl for the URL client's TLS callbacks), loaded on the first call
// of one of its functions: the start of the program reads no certificate and makes no digest,
// signature or TLS connection. The certificate store, the URL client, the cipher of base and the
// signers and OAuth client of the web services all call OpenSSL through these definitions.
// libcurl and the XML signer bring the same libraries when they are loaded: the loader keeps one
// copy of each, so handles pass freely between them and our calls.
#include "platform/rtl/cargadiferida.h"

// Blowfish and MD4 are the low-level functions of base's cipher, deprecated in OpenSSL 3; their
// definitions here name them like their one caller does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md4.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
// The one loader object for libcrypto. It sits inside a function, so the definitions below reach
// it by a call and it stays private to this unit. Each of those definitions that names Crypto()
// shares this object, and with it one copy of the library, which OpenSSL needs: its error queue,
// its providers and the handles it creates live inside the library that made them.
TCargaDiferida& Crypto() {
    // constinit demands that the object be initialised at compile time, with no code run for it
    // later. An OpenSSL function can therefore be called from another file's static initialiser,
    // or by several threads at once for the first time, without meeting a loader that is not
    // constructed yet. If the constructor of TCargaDiferida stopped being constexpr, this line
    // would fail to compile instead of quietly becoming a run-time initialisation.
    static constinit TCargaDiferida carga(QEL_SONAME_LIBCRYPTO);
    // A reference, never a copy: whatever the loader remembers has to be the same for every
    // definition that uses it.
    return carga;
}
// Separate from Crypto() because the SSL_ functions live in a library of their own. Only the SSL_
// definitions at the end of the list name this loader, so a run that just reads certificates or
// computes digests does not ask for libssl.
TCargaDiferida& Ssl() {
    // libssl itself depends on libcrypto, and the client certificate callback passes X509 and
    // EVP_PKEY handles between the two. The two library names must therefore belong to the same
    // OpenSSL release; with different ones a handle made by one would be read with the layout of
    // the other.
    static constinit TCargaDiferida carga(QEL_SONAME_LIBSSL);
    return carga;
}
} // namespace

// Each entry gives the loader, the function, its parameters and the same parameters as call
// arguments, in the same order. The names are those of the real functions, not of the macros
// callers write: OPENSSL_free arrives as CRYPTO_free with file and line, sk_X509_num as
// OPENSSL_sk_num, sk_X509_shift as OPENSSL_sk_shift. The parameter types have to agree with the
// OpenSSL headers included above, since a C function cannot be overloaded. An OpenSSL function
// that the program starts to use needs its own entry, with Ssl() for libssl and Crypto() for the
// rest.
QEL_FUNCION_DIFERIDA(Crypto(), ASN1_INTEGER_to_BN, (const ASN1_INTEGER* a, BIGNUM* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), ASN1_STRING_to_UTF8, (unsigned char** a, const ASN1_STRING* b),
                     (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), ASN1_TIME_to_tm, (const ASN1_TIME* a, struct tm* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), BF_decrypt, (BF_LONG * a, const BF_KEY* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), BF_encrypt, (BF_LONG * a, const BF_KEY* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), BF_set_key, (BF_KEY * a, int b, const unsigned char* c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), BIO_ctrl, (BIO * a, int b, long c, void* d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(Crypto(), BIO_free_all, (BIO * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), BIO_new, (const BIO_METHOD* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), BIO_s_mem, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), BN_bn2dec, (const BIGNUM* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), BN_free, (BIGNUM * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), CRYPTO_free, (void* a, const char* b, int c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), CRYPTO_get_ex_new_index,
                     (int a, long b, void* c, CRYPTO_EX_new* d, CRYPTO_EX_dup* e,
                      CRYPTO_EX_free* f),
                     (a, b, c, d, e, f))
QEL_FUNCION_DIFERIDA(Crypto(), ERR_clear_error, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), ERR_error_string_n, (unsigned long a, char* b, size_t c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), ERR_get_error, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), EVP_Digest,
                     (const void* a, size_t b, unsigned char* c, unsigned int* d, const EVP_MD* e,
                      ENGINE* f),
                     (a, b, c, d, e, f))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_DigestFinal_ex,
                     (EVP_MD_CTX * a, unsigned char* b, unsigned int* c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_DigestInit_ex, (EVP_MD_CTX * a, const EVP_MD* b, ENGINE* c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_DigestSignFinal, (EVP_MD_CTX * a, unsigned char* b, size_t* c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_DigestSignInit,
                     (EVP_MD_CTX * a, EVP_PKEY_CTX** b, const EVP_MD* c, ENGINE* d, EVP_PKEY* e),
                     (a, b, c, d, e))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_DigestSignUpdate, (EVP_MD_CTX * a, const void* b, size_t c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_DigestUpdate, (EVP_MD_CTX * a, const void* b, size_t c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_MD_CTX_free, (EVP_MD_CTX * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_MD_CTX_new, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), EVP_PKEY_free, (EVP_PKEY * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_PKEY_get_base_id, (const EVP_PKEY* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_PKEY_up_ref, (EVP_PKEY * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_get_digestbyname, (const char* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), EVP_sha1, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), EVP_sha256, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), EVP_sha384, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), EVP_sha512, (), ())
QEL_FUNCION_DIFERIDA(Crypto(), MD4, (const unsigned char* a, size_t b, unsigned char* c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), OBJ_obj2txt, (char* a, int b, const ASN1_OBJECT* c, int d),
                     (a, b, c, d))
QEL_FUNCION_DIFERIDA(Crypto(), OPENSSL_sk_num, (const OPENSSL_STACK* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), OPENSSL_sk_pop_free, (OPENSSL_STACK * a, void (*b)(void*)), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), OPENSSL_sk_shift, (OPENSSL_STACK * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), OPENSSL_sk_value, (const OPENSSL_STACK* a, int b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), OSSL_PROVIDER_load, (OSSL_LIB_CTX * a, const char* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), OSSL_PROVIDER_unload, (OSSL_PROVIDER * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), OpenSSL_version, (int a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), PKCS12_create_ex,
                     (const char* a, const char* b, EVP_PKEY* c, X509* d, STACK_OF(X509) * e, int f,
                      int g, int h, int i, int j, OSSL_LIB_CTX* k, const char* l),
                     (a, b, c, d, e, f, g, h, i, j, k, l))
QEL_FUNCION_DIFERIDA(Crypto(), PKCS12_free, (PKCS12 * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), PKCS12_parse,
                     (PKCS12 * a, const char* b, EVP_PKEY** c, X509** d, STACK_OF(X509) * *e),
                     (a, b, c, d, e))
QEL_FUNCION_DIFERIDA(Crypto(), PKCS12_verify_mac, (PKCS12 * a, const char* b, int c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), RAND_bytes, (unsigned char* a, int b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_NAME_ENTRY_get_object, (const X509_NAME_ENTRY* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_NAME_entry_count, (const X509_NAME* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_NAME_get_entry, (const X509_NAME* a, int b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), X509_NAME_get_index_by_NID, (const X509_NAME* a, int b, int c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), X509_NAME_print_ex,
                     (BIO * a, const X509_NAME* b, int c, unsigned long d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(Crypto(), X509_alias_get0, (X509 * a, int* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), X509_check_private_key, (const X509* a, const EVP_PKEY* b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), X509_free, (X509 * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_get0_notAfter, (const X509* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_get0_notBefore, (const X509* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_get0_serialNumber, (const X509* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_get_issuer_name, (const X509* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_get_subject_name, (const X509* a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), X509_up_ref, (X509 * a), (a))
QEL_FUNCION_DIFERIDA(Crypto(), d2i_PKCS12, (PKCS12 * *a, const unsigned char** b, long c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), d2i_X509, (X509 * *a, const unsigned char** b, long c), (a, b, c))
QEL_FUNCION_DIFERIDA(Crypto(), i2d_PKCS12, (const PKCS12* a, unsigned char** b), (a, b))
QEL_FUNCION_DIFERIDA(Crypto(), i2d_X509, (const X509* a, unsigned char** b), (a, b))

QEL_FUNCION_DIFERIDA(Ssl(), SSL_CTX_get_ex_data, (const SSL_CTX* a, int b), (a, b))
QEL_FUNCION_DIFERIDA(Ssl(), SSL_CTX_set_client_cert_cb,
                     (SSL_CTX * a, int (*b)(SSL*, X509**, EVP_PKEY**)), (a, b))
QEL_FUNCION_DIFERIDA(Ssl(), SSL_CTX_set_ex_data, (SSL_CTX * a, int b, void* c), (a, b, c))
QEL_FUNCION_DIFERIDA(Ssl(), SSL_CTX_set_info_callback,
                     (SSL_CTX * a, void (*b)(const SSL*, int, int)), (a, b))
QEL_FUNCION_DIFERIDA(Ssl(), SSL_alert_desc_string_long, (int a), (a))
QEL_FUNCION_DIFERIDA(Ssl(), SSL_get_SSL_CTX, (const SSL* a), (a))

#pragma GCC diagnostic pop
