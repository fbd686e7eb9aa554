/*
 * Gives the sheet code two ways to read XML through libxml2, a whole tree from ParseSheetXml or a
 * forward-only SheetXmlStream, along with helpers that copy text out of nodes and build escaped
 * text and numbers for output. Both ways call EnsureLibxml first, use the same ParseOptions and
 * turn a failure into an ESpreadsheetError that names the part. In the stream, libxml2 reports
 * errors to StructuredError, which fills error_, and Check raises them after a reader step. Skip
 * moves the reader ahead at once, so it leaves its result in skipped_ and skipRc_ for the next
 * Read.
 */
#include "platform/sheet/detail/sheetxml.h"

#include "platform/xml/detail/libxml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <vector>

using qel::detail::EnsureLibxml;

namespace qel::detail {

namespace {
// NONET forbids network access, and the other two flags stop libxml2 from reporting problems on
// its own, as the errors are collected here instead. Entity substitution and DTD loading are not
// requested.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Falls back to a general text when libxml2 gives no message. Its messages end in a line break,
// hence the trim, and for parser errors int2 holds the column.
QString ErrorText(const xmlError* e) {
    if (!e || !e->message)
        return QStringLiteral("malformed XML");
    return QStringLiteral("%1 (line %2, column %3)")
        .arg(QString::fromUtf8(e->message).trimmed())
        .arg(e->line)
        .arg(e->int2);
}

// Frees the context but not the document parsed with it, which SheetXmlDoc owns and which outlives
// the context.
struct ParserCtxtDeleter {
    void operator()(xmlParserCtxt* c) const noexcept { xmlFreeParserCtxt(c); }
};
} // namespace

// On success the document has a root element, so callers may use the root without testing it for
// null.
SheetXmlDoc ParseSheetXml(const QByteArray& bytes, const QString& partName) {
    EnsureLibxml();
    std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt)
        throw ESpreadsheetError(QStringLiteral("Out of memory reading \"%1\".").arg(partName));
    SheetXmlDoc doc(xmlCtxtReadMemory(ctxt.get(), bytes.constData(), int(bytes.size()), nullptr,
                                      nullptr, ParseOptions));
    // The error text lives in the context, so it must be read while ctxt still exists.
    if (!doc || !ctxt->wellFormed)
        throw ESpreadsheetError(QStringLiteral("The part \"%1\" is not well-formed XML: %2")
                                    .arg(partName, ErrorText(xmlCtxtGetLastError(ctxt.get()))));
    // A DOCTYPE shows up as an internal or external subset. This test comes after the
    // well-formedness one, so a part with both problems is reported as malformed.
    if (doc->intSubset || doc->extSubset)
        throw ESpreadsheetError(DoctypeRefusedMessage(partName));
    if (!xmlDocGetRootElement(doc.get()))
        throw ESpreadsheetError(
            QStringLiteral("The part \"%1\" has no root element.").arg(partName));
    return doc;
}

namespace {
// Keeps the first error, as later ones are often consequences of it, and ignores warnings. The
// argument is the error_ string of the stream that registered the handler.
void StructuredError(void* arg, const xmlError* error) {
    auto* text = static_cast<QString*>(arg);
    if (text->isEmpty() && error && error->level >= XML_ERR_ERROR)
        *text = ErrorText(error);
}
} // namespace

// The reader works on the memory of bytes_, so the stream holds its own QByteArray and the caller
// may pass a temporary.
SheetXmlStream::SheetXmlStream(const QByteArray& bytes, const QString& partName)
    : part_(partName), bytes_(bytes) {
    EnsureLibxml();
    reader_ =
        xmlReaderForMemory(bytes_.constData(), int(bytes_.size()), nullptr, nullptr, ParseOptions);
    if (!reader_)
        throw ESpreadsheetError(QStringLiteral("Cannot read the part \"%1\".").arg(partName));
    // The error parameter is const in some libxml2 releases and not in others, and the cast
    // compiles with both. The reader keeps the address of error_, so the stream must not move in
    // memory; its deleted copy operations also rule out moves.
    xmlTextReaderSetStructuredErrorHandler(
        reader_,
        reinterpret_cast<xmlStructuredErrorFunc>(reinterpret_cast<void (*)()>(&StructuredError)),
        &error_);
}

// Runs before the members are destroyed, so bytes_ and error_ are still there while the reader is
// being freed.
SheetXmlStream::~SheetXmlStream() {
    xmlFreeTextReader(reader_);
}

// An error recorded by the handler raises even when the call itself returned success.
void SheetXmlStream::Check(int rc) {
    if (rc < 0 || !error_.isEmpty())
        throw ESpreadsheetError(
            QStringLiteral("The part \"%1\" is not well-formed XML: %2")
                .arg(part_, error_.isEmpty() ? QStringLiteral("malformed XML") : error_));
}

bool SheetXmlStream::Read() {
    // Skip has already placed the reader on the following node, so this call just reports that
    // step. Reading again here would lose a node.
    if (skipped_) {
        skipped_ = false;
        return skipRc_ == 1;
    }
    const int rc = xmlTextReaderRead(reader_);
    // Before the parser's complaints: an entity the DOCTYPE declares may already have failed.
    if (rc == 1 && NodeType() == XML_READER_TYPE_DOCUMENT_TYPE)
        throw ESpreadsheetError(DoctypeRefusedMessage(part_));
    Check(rc);
    return rc == 1;
}

int SheetXmlStream::NodeType() const {
    return xmlTextReaderNodeType(reader_);
}
// True for "<t/>" but not for "<t></t>". An element written the first way produces no end node, so
// a loop that waits for the end must test this first.
bool SheetXmlStream::IsEmptyElement() const {
    return xmlTextReaderIsEmptyElement(reader_) == 1;
}
int SheetXmlStream::Depth() const {
    return xmlTextReaderDepth(reader_);
}

// Gives "" instead of null, so an element without a namespace matches Is when nsUri is "", but not
// when it is null.
const char* SheetXmlStream::LocalName() const {
    const xmlChar* s = xmlTextReaderConstLocalName(reader_);
    return s ? reinterpret_cast<const char*>(s) : "";
}
const char* SheetXmlStream::NamespaceURI() const {
    const xmlChar* s = xmlTextReaderConstNamespaceUri(reader_);
    return s ? reinterpret_cast<const char*>(s) : "";
}
bool SheetXmlStream::Is(const char* nsUri, const char* localName) const {
    return qstrcmp(LocalName(), localName) == 0 && qstrcmp(NamespaceURI(), nsUri) == 0;
}

// Without a namespace the attribute is looked up by its name as written. A missing attribute gives
// a null string. libxml2 returns an allocated copy, which has to be freed.
QString SheetXmlStream::Attribute(const char* nsUri, const char* localName) const {
    xmlChar* v = nsUri && *nsUri
                     ? xmlTextReaderGetAttributeNs(reader_, BAD_CAST localName, BAD_CAST nsUri)
                     : xmlTextReaderGetAttribute(reader_, BAD_CAST localName);
    if (!v)
        return {};
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// Tells an attribute that is present but empty from a missing one, which isEmpty on the result of
// Attribute cannot.
bool SheetXmlStream::HasAttribute(const char* nsUri, const char* localName) const {
    xmlChar* v = nsUri && *nsUri
                     ? xmlTextReaderGetAttributeNs(reader_, BAD_CAST localName, BAD_CAST nsUri)
                     : xmlTextReaderGetAttribute(reader_, BAD_CAST localName);
    if (!v)
        return false;
    xmlFree(v);
    return true;
}

// The node belongs to the reader and must not be freed by the caller. A null result is passed to
// Check as -1, so it raises.
xmlNode* SheetXmlStream::Expand() {
    xmlNode* node = xmlTextReaderExpand(reader_);
    Check(node ? 0 : -1);
    return node;
}

// After this the getters already describe the node after the element, although Read has not
// reported it yet.
void SheetXmlStream::Skip() {
    const int rc = xmlTextReaderNext(reader_);
    Check(rc);
    skipped_ = true;
    skipRc_ = rc;
}

QString SheetXmlStream::ReadText() {
    if (IsEmptyElement())
        return {};
    // The text is copied before Skip because moving the reader on invalidates the expanded node.
    xmlNode* node = Expand();
    QString text = NodeText(node);
    Skip();
    return text;
}

QString SheetXmlStream::Value() const {
    const xmlChar* v = xmlTextReaderConstValue(reader_);
    return v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
}

QString NodeAttr(const xmlNode* node, const char* nsUri, const char* localName) {
    xmlChar* v = nsUri && *nsUri ? xmlGetNsProp(node, BAD_CAST localName, BAD_CAST nsUri)
                                 : xmlGetNoNsProp(node, BAD_CAST localName);
    if (!v)
        return {};
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// Accepts a null node. An element without a namespace counts as having the URI "".
bool NodeIs(const xmlNode* node, const char* nsUri, const char* localName) {
    if (!node || node->type != XML_ELEMENT_NODE ||
        qstrcmp(reinterpret_cast<const char*>(node->name), localName))
        return false;
    const char* uri =
        node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
    return qstrcmp(uri, nsUri) == 0;
}

// Joins the text of all descendants. It also works on an attribute node, whose content is its
// value.
QString NodeText(const xmlNode* node) {
    xmlChar* v = xmlNodeGetContent(node);
    if (!v)
        return {};
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

namespace {
struct BufferDeleter {
    void operator()(xmlBuffer* b) const noexcept { xmlBufferFree(b); }
};

// Whether `ns` is declared on `element` or on one of its ancestors up to `top`.
bool DeclaredWithin(const xmlNs* ns, const xmlNode* element, const xmlNode* top) {
    // Compares declarations by address, not by URI, since two declarations of one URI may bind
    // different prefixes. The declarations of top itself are examined before the loop stops.
    for (const xmlNode* e = element; e; e = e->parent) {
        for (const xmlNs* d = e->nsDef; d; d = d->next)
            if (d == ns)
                return true;
        if (e == top)
            break;
    }
    return false;
}

// The namespaces that the subtree of `top` uses and its ancestors declare, in the order of their
// first use.
void OuterNamespaces(const xmlNode* element, const xmlNode* top, std::vector<const xmlNs*>& out) {
    // The "xml" prefix is bound by the XML standard and needs no declaration. The others are
    // listed once each, and just when they come from above top.
    auto note = [&](const xmlNs* ns) {
        if (!ns || (ns->prefix && qstrcmp(reinterpret_cast<const char*>(ns->prefix), "xml") == 0) ||
            std::find(out.begin(), out.end(), ns) != out.end() || DeclaredWithin(ns, element, top))
            return;
        out.push_back(ns);
    };
    note(element->ns);
    for (const xmlAttr* a = element->properties; a; a = a->next)
        note(a->ns);
    for (const xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            OuterNamespaces(c, top, out);
}
} // namespace

QByteArray NodeToXmlText(xmlNode* node) {
    if (!node)
        return {};
    // Written where it stands, without a copy of the subtree (a kept frame may be hundreds of
    // megabytes): the namespaces it takes from its ancestors are declared on its start tag.
    std::vector<const xmlNs*> outer;
    if (node->type == XML_ELEMENT_NODE)
        OuterNamespaces(node, node, outer);
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    // Formatting is off, so no white space is added to the content. A failed dump gives an empty
    // result.
    if (!buffer || xmlNodeDump(buffer.get(), node->doc, node, 0, 0) < 0)
        return {};
    const auto* content = reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
    const int length = xmlBufferLength(buffer.get());
    if (outer.empty())
        return QByteArray(content, length);
    QByteArray declarations;
    for (const xmlNs* ns : outer) {
        declarations += ns->prefix
                            ? " xmlns:" + QByteArray(reinterpret_cast<const char*>(ns->prefix))
                            : QByteArray(" xmlns");
        declarations += "=\"";
        AppendEscaped(declarations, QString::fromUtf8(reinterpret_cast<const char*>(ns->href)));
        declarations += '"';
    }
    // After "<" and the element's name.
    qsizetype nameEnd = 1;
    // Finds where the name ends, so the declarations go right after it: "<x:a b=..." stops at
    // index 4, and "<a/>" becomes "<a xmlns=.../>".
    while (nameEnd < length && content[nameEnd] != ' ' && content[nameEnd] != '>' &&
           content[nameEnd] != '/' && content[nameEnd] != '\t' && content[nameEnd] != '\n' &&
           content[nameEnd] != '\r')
        ++nameEnd;
    QByteArray text;
    text.reserve(length + declarations.size());
    text.append(content, nameEnd);
    text += declarations;
    text.append(content + nameEnd, length - nameEnd);
    return text;
}

void AppendEscaped(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Going byte by byte works because the bytes of a multi-byte UTF-8 character are 0x80 or above
    // and match no case. Line breaks and tabs become character references because a parser would
    // turn them into spaces inside an attribute value.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\t':
            out += "&#9;";
            break;
        default:
            if (c >= 0x20)
                out += ch;
        }
    }
}

QByteArray Escaped(const QString& text) {
    QByteArray out;
    AppendEscaped(out, text);
    return out;
}

// to_chars ignores the locale, so the decimal separator is a point. Its longest result for a
// double has 24 characters, well within the buffer.
QByteArray DoubleText(double value) {
    if (!std::isfinite(value))
        throw ESpreadsheetError(
            QStringLiteral("The value %1 is not a number a workbook can hold.").arg(value));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return QByteArray(buf, int(res.ptr - buf));
}

// The whole trimmed text must be a number: "1.5" is accepted, "1.5x" and "" are not. On false,
// value may already have been changed and must not be used.
bool ParseDouble(const QString& text, double& value) {
    const QByteArray t = text.trimmed().toLatin1();
    if (t.isEmpty())
        return false;
    const auto res = std::from_chars(t.constData(), t.constData() + t.size(), value);
    return res.ec == std::errc() && res.ptr == t.constData() + t.size();
}

} // namespace qel::detail
