// The XML signature library (xmlsec1 with its OpenSSL back end, which brings libxslt), loaded on
// the first signature the program makes (TicketBAI records, WS-Security and XAdES requests).
// Loading the OpenSSL back end loads xmlsec1 itself as its dependency; both libraries' functions
// are looked up through it.
#include "platform/rtl/cargadiferida.h"

#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

namespace {
// Holds the one loader that the forwarding entries below share. As a function-local static it is
// built on the first call, not while the program starts, and C++ guarantees a single construction
// even when several threads make that first call together. Returning a reference keeps each entry
// on this same object; a copy per entry would break the rule that one loader serves the whole
// library.
TCargaDiferida& XmlSec() {
    // Only the name of the OpenSSL back end is given here. Entries for plain xmlsec1 functions
    // such as xmlSecInit use this same object, so they depend on the back end bringing xmlsec1 in
    // with it.
    static TCargaDiferida carga(QEL_SONAME_XMLSEC_OPENSSL);
    return carga;
}
} // namespace

// The library's names of XML Signature that the signer uses, as the library defines them.
const xmlChar xmlSecDSigNs[] = "http://www.w3.org/2000/09/xmldsig#";
// The entries below forward calls, and these two are data, so they are defined here with their
// text. The text has to match the standard's exactly: xmlSecFindChild compares a node's name and
// namespace as strings, and one different character would make it miss the node and return null.
const xmlChar xmlSecNodeSignatureValue[] = "SignatureValue";

// Each entry gives the loader, the function's name, its typed parameters and then the same
// parameters as call arguments, in the same order; a function without parameters has two empty
// pairs. Types and order must match the xmlsec headers included above. Some names are reached
// through header macros: xmlSecCheckVersion() expands to xmlSecCheckVersionExt, and an identifier
// such as xmlSecTransformEnvelopedId expands to a call of xmlSecTransformEnvelopedGetKlass.
// Signing with another algorithm therefore needs its GetKlass function listed here too.
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecCheckVersionExt,
                     (int a, int b, int c, xmlSecCheckVersionMode d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecDSigCtxCreate, (xmlSecKeysMngrPtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecDSigCtxDestroy, (xmlSecDSigCtxPtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecDSigCtxSign, (xmlSecDSigCtxPtr a, xmlNodePtr b), (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecErrorsSetCallback, (xmlSecErrorsCallback a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecFindChild,
                     (const xmlNodePtr a, const xmlChar* b, const xmlChar* c), (a, b, c))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecInit, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecKeyAdoptData, (xmlSecKeyPtr a, xmlSecKeyDataPtr b), (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecKeyCreate, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecKeyDataCreate, (xmlSecKeyDataId a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecKeyDataDestroy, (xmlSecKeyDataPtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecKeyDestroy, (xmlSecKeyPtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecKeySetValue, (xmlSecKeyPtr a, xmlSecKeyDataPtr b), (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplKeyInfoAddKeyValue, (xmlNodePtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplKeyInfoAddX509Data, (xmlNodePtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplReferenceAddTransform, (xmlNodePtr a, xmlSecTransformId b),
                     (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplSignatureAddObject,
                     (xmlNodePtr a, const xmlChar* b, const xmlChar* c, const xmlChar* d),
                     (a, b, c, d))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplSignatureAddReference,
                     (xmlNodePtr a, xmlSecTransformId b, const xmlChar* c, const xmlChar* d,
                      const xmlChar* e),
                     (a, b, c, d, e))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplSignatureCreateNsPref,
                     (xmlDocPtr a, xmlSecTransformId b, xmlSecTransformId c, const xmlChar* d,
                      const xmlChar* e),
                     (a, b, c, d, e))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplSignatureEnsureKeyInfo, (xmlNodePtr a, const xmlChar* b),
                     (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplSignatureGetC14NMethodNode, (xmlNodePtr a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTmplTransformAddC14NInclNamespaces,
                     (xmlNodePtr a, const xmlChar* b), (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformEnvelopedGetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformExclC14NGetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformExclC14NWithCommentsGetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformInclC14N11GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformInclC14N11WithCommentsGetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformInclC14NGetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecTransformInclC14NWithCommentsGetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLAppInit, (const char* a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLEvpKeyAdopt, (EVP_PKEY * a), (a))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLInit, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLKeyDataX509AdoptCert, (xmlSecKeyDataPtr a, X509* b),
                     (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLKeyDataX509AdoptKeyCert, (xmlSecKeyDataPtr a, X509* b),
                     (a, b))
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLKeyDataX509GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformEcdsaSha1GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformEcdsaSha256GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformEcdsaSha384GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformEcdsaSha512GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformRsaSha1GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformRsaSha256GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformRsaSha384GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformRsaSha512GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformSha1GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformSha256GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformSha384GetKlass, (), ())
QEL_FUNCION_DIFERIDA(XmlSec(), xmlSecOpenSSLTransformSha512GetKlass, (), ())
