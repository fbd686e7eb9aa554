#pragma once
// libxml2 for the xml layer's .cpp files (and the signing layer on top of it): the one
// initialisation guard, the owner of a document and the UTF-8 conversions.

#include <QByteArray>
#include <QString>
#include <libxml/tree.h>
#include <memory>

namespace qel::detail {

// Initialises libxml2 once per process (thread-safe); every entry point of the layer calls it.
// The library is never cleaned up: other users (xmlsec) may still hold it at shut-down.
void EnsureLibxml();

struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using XmlDocOwner = std::unique_ptr<xmlDoc, XmlDocDeleter>;

inline QString FromXmlChar(const xmlChar* s) {
    return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
}
inline const xmlChar* AsXmlChar(const QByteArray& utf8) {
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}

} // namespace qel::detail
