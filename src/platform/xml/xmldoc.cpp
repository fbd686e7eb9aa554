/*
 * Wraps libxml2 trees for parsing, editing, querying, saving and canonicalising XML, turning text
 * between QString and UTF-8 at the border. A document owns its tree through Impl, while nodes are
 * bare pointers into it, so freeing a node leaves other views on it dangling. Parsing, saving,
 * XPath and canonicalisation set up an ErrorCapture and raise EXmlError with the text it caught.
 * Edits share helpers that split qualified names, search the namespaces in scope and check that a
 * new node was really linked. EnsureLibxml has to come first, which the document constructor and
 * Parse see to.
 */
#include "platform/xml/xmldoc.h"

#include "platform/rtl/savefile.h"
#include "platform/xml/detail/libxml.h"

#include <QFile>
#include <functional>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <vector>

using qel::detail::AsXmlChar;
using qel::detail::EnsureLibxml;
using qel::detail::FromXmlChar;
using qel::detail::XmlDocOwner;

// The static local runs the lambda once, even when several threads arrive together.
// LIBXML_TEST_VERSION compares the headers with the loaded library before the parser is set up.
void qel::detail::EnsureLibxml() {
    static const bool initialised = [] {
        LIBXML_TEST_VERSION
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

namespace {

xmlNode* N(void* node) {
    return static_cast<xmlNode*>(node);
}

// Collects the first error libxml2 reports while it lives on this thread (libxml2 keeps its
// error handler per thread), so nothing is printed and the message can go into an exception.
class ErrorCapture {
public:
    // Remembers the handler that was installed, so that the destructor can put it back and
    // captures can nest: an inner one hides the outer one until it goes.
    ErrorCapture() : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(this, &ErrorCapture::Handler);
    }
    ~ErrorCapture() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    bool HasError() const { return has_; }
    // "message (línea L, columna C)"; the position is left out when libxml2 gives none.
    QString Text(const QString& fallback) const {
        if (!has_)
            return fallback;
        if (line_ > 0)
            return QStringLiteral("%1 (línea %2, columna %3)")
                .arg(message_)
                .arg(line_)
                .arg(column_);
        return message_;
    }

private:
    static void Handler(void* self, xmlErrorPtr error) noexcept {
        auto* capture = static_cast<ErrorCapture*>(self);
        // Later errors are often consequences of the first, so only that one is kept; warnings lie
        // below XML_ERR_ERROR and do not count.
        if (capture->has_ || error == nullptr || error->level < XML_ERR_ERROR)
            return;
        try {
            capture->message_ = QString::fromUtf8(error->message ? error->message : "").trimmed();
            capture->line_ = error->line;
            capture->column_ = error->int2;
            // Set last, so that a throw while the message is copied leaves the capture without an
            // error, and Text gives the caller's fallback.
            capture->has_ = true;
        } catch (...) {
            // Never unwind through libxml2; the caller reports a generic failure instead.
        }
    }

    xmlStructuredErrorFunc previous_;
    void* previousContext_;
    bool has_ = false;
    QString message_;
    int line_ = 0;
    int column_ = 0;
};

[[noreturn]] void ThrowNull() {
    throw EXmlError(QStringLiteral("Nodo XML nulo."));
}

// Joins prefix and local name as the document writes them. FindAttr and FindChild compare this
// text and not the URI: ds:Signature does not match dsig:Signature even when both prefixes stand
// for one namespace.
QString QualifiedName(const xmlChar* name, const xmlNs* ns) {
    if (ns && ns->prefix)
        return FromXmlChar(ns->prefix) + QLatin1Char(':') + FromXmlChar(name);
    return FromXmlChar(name);
}

QString ContentOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    QString result = FromXmlChar(content);
    xmlFree(content);
    return result;
}

// Attributes and documents are other structs behind the same pointer, so the type is tested before
// properties is read. Namespace declarations are not found here, because libxml2 keeps them in a
// separate list of the element.
xmlAttr* FindAttr(const xmlNode* node, const QString& name) {
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttr* a = node->properties; a; a = a->next)
        if (QualifiedName(a->name, a->ns) == name)
            return a;
    return nullptr;
}

// Cuts at the first colon: ds:Signature gives ds and Signature, while Signature gives an empty
// prefix and the whole name.
std::pair<QByteArray, QByteArray> SplitName(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const int colon = utf8.indexOf(':');
    if (colon < 0)
        return {QByteArray(), utf8};
    return {utf8.left(colon), utf8.mid(colon + 1)};
}

// Puts a new element into its namespace (see XmlNode::AppendElement); false when a prefix has
// no namespace in scope. The element must already sit where its scope is to be searched.
bool ResolveElementNs(xmlDoc* doc, xmlNode* element, const QByteArray& prefix, const QString& uri) {
    const xmlChar* xprefix = prefix.isEmpty() ? nullptr : AsXmlChar(prefix);
    xmlNs* ns = xmlSearchNs(doc, element, xprefix);
    if (!uri.isEmpty()) {
        const QByteArray href = uri.toUtf8();
        // A declaration in scope is reused only when its URI is the wanted one. With ds bound to
        // urn:a above, asking for ds and urn:a adds nothing, while ds and urn:b declares ds anew
        // on this element.
        if (!ns || !ns->href || href != reinterpret_cast<const char*>(ns->href))
            ns = xmlNewNs(element, AsXmlChar(href), xprefix);
        if (!ns)
            return false;
    } else if (!ns && xprefix) {
        return false;
    }
    // Here ns may be null: an unprefixed name with no URI and no default namespace in scope stays
    // in no namespace.
    xmlSetNs(element, ns);
    return true;
}

QString PrefixError(const QString& name) {
    return QStringLiteral("No hay ningún espacio de nombres para el prefijo de %1.").arg(name);
}

// Takes over child: it is linked, merged away or freed before the throw, so callers must go on
// with the returned node and not with their own pointer. A null child, from a failed creation, is
// reported here too.
xmlNode* AddChildChecked(xmlNode* parent, xmlNode* child) {
    if (!child)
        throw EXmlError(QStringLiteral("No se puede crear el nodo XML."));
    xmlNode* added = xmlAddChild(parent, child); // a text may merge into its neighbour
    if (!added) {
        xmlFreeNode(child);
        throw EXmlError(QStringLiteral("No se puede añadir el nodo XML."));
    }
    return added;
}

struct XPathContextDeleter {
    void operator()(xmlXPathContext* c) const noexcept { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject* o) const noexcept { xmlXPathFreeObject(o); }
};
using XPathObjectOwner = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;

// Each call has its own context, so prefixes registered for one are unknown to the next. The
// result may outlive the context but not the document, since its node set points into that tree.
XPathObjectOwner EvalXPath(xmlDoc* doc, const QString& expression, const XmlNamespaces& namespaces,
                           xmlNode* context) {
    ErrorCapture errors;
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> ctx(xmlXPathNewContext(doc));
    if (!ctx)
        throw EXmlError(QStringLiteral("No se puede crear el contexto XPath."));
    // An expression knows only the prefixes registered here, not those declared in the document,
    // and an unprefixed name means no namespace. libxml2 copies the strings, so the UTF-8
    // temporaries may end with the statement.
    for (auto it = namespaces.cbegin(); it != namespaces.cend(); ++it) {
        if (xmlXPathRegisterNs(ctx.get(), AsXmlChar(it.key().toUtf8()),
                               AsXmlChar(it.value().toUtf8())) != 0)
            throw EXmlError(QStringLiteral("No se puede registrar el espacio de nombres %1=%2.")
                                .arg(it.key(), it.value()));
    }
    ctx->node = context ? context : reinterpret_cast<xmlNode*>(doc);
    XPathObjectOwner result(xmlXPathEvalExpression(AsXmlChar(expression.toUtf8()), ctx.get()));
    if (!result)
        throw EXmlError(QStringLiteral("Error en la expresión XPath %1: %2")
                            .arg(expression, errors.Text(QStringLiteral("expresión no válida"))));
    return result;
}

QByteArray SaveWith(int options, const std::function<long(xmlSaveCtxt*)>& save) {
    ErrorCapture errors;
    std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buffer(xmlBufferCreate(), xmlBufferFree);
    if (!buffer)
        throw EXmlError(QStringLiteral("No hay memoria para guardar el documento XML."));
    xmlSaveCtxt* ctxt = xmlSaveToBuffer(buffer.get(), "UTF-8", options);
    if (!ctxt)
        throw EXmlError(QStringLiteral("No se puede guardar el documento XML."));
    // Closing also frees the save context, so it has to happen after a failed write too; both
    // results are collected before either is tested.
    const long written = save(ctxt);
    const int closed = xmlSaveClose(ctxt); // flushes into the buffer
    if (written < 0 || closed < 0 || errors.HasError())
        throw EXmlError(errors.Text(QStringLiteral("No se puede guardar el documento XML.")));
    return QByteArray(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                      xmlBufferLength(buffer.get()));
}

// The declaration flag works the other way round, as libxml2 writes one unless told not to: indent
// false with declaration true gives 0, both false gives XML_SAVE_NO_DECL.
int SaveOptions(bool indent, bool declaration) {
    return (indent ? XML_SAVE_FORMAT : 0) | (declaration ? 0 : XML_SAVE_NO_DECL);
}

} // namespace

// ---- XmlNode ----

XmlNodeKind XmlNode::Kind() const noexcept {
    if (!node_)
        return XmlNodeKind::Null;
    switch (N(node_)->type) {
    case XML_ELEMENT_NODE:
        return XmlNodeKind::Element;
    case XML_ATTRIBUTE_NODE:
        return XmlNodeKind::Attribute;
    case XML_TEXT_NODE:
        return XmlNodeKind::Text;
    case XML_CDATA_SECTION_NODE:
        return XmlNodeKind::CData;
    case XML_COMMENT_NODE:
        return XmlNodeKind::Comment;
    case XML_PI_NODE:
        return XmlNodeKind::ProcessingInstruction;
    case XML_DOCUMENT_NODE:
        return XmlNodeKind::Document;
    default:
        return XmlNodeKind::Other;
    }
}

QString XmlNode::Name() const {
    if (!node_)
        return {};
    const xmlNode* n = N(node_);
    if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE)
        return QualifiedName(n->name, n->ns);
    return FromXmlChar(n->name);
}

QString XmlNode::LocalName() const {
    return node_ ? FromXmlChar(N(node_)->name) : QString();
}

QString XmlNode::Prefix() const {
    // Only elements and attributes carry a namespace. The test also keeps ns from being read off a
    // document, which is a different struct.
    if (!node_ || (N(node_)->type != XML_ELEMENT_NODE && N(node_)->type != XML_ATTRIBUTE_NODE))
        return {};
    return N(node_)->ns ? FromXmlChar(N(node_)->ns->prefix) : QString();
}

QString XmlNode::NamespaceURI() const {
    if (!node_ || (N(node_)->type != XML_ELEMENT_NODE && N(node_)->type != XML_ATTRIBUTE_NODE))
        return {};
    return N(node_)->ns ? FromXmlChar(N(node_)->ns->href) : QString();
}

QString XmlNode::Text() const {
    return node_ ? ContentOf(N(node_)) : QString();
}

void XmlNode::SetText(const QString& value) {
    if (!node_)
        ThrowNull();
    xmlNode* n = N(node_);
    const QByteArray utf8 = value.toUtf8();
    switch (n->type) {
    case XML_ELEMENT_NODE: {
        // xmlNodeSetContent would read entity references in the value: build the text node.
        while (n->children) {
            // Unlinking moves n->children on to the next sibling, which is what ends the loop.
            // Views on the removed nodes become invalid.
            xmlNode* child = n->children;
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        // An empty value leaves the element with no child at all, not with an empty text.
        if (!utf8.isEmpty())
            AddChildChecked(n, xmlNewDocTextLen(n->doc, AsXmlChar(utf8), utf8.size()));
        break;
    }
    case XML_ATTRIBUTE_NODE:
        // The attribute already exists under this name and namespace, so libxml2 swaps its value
        // and keeps the node; views on it stay valid.
        xmlSetNsProp(n->parent, n->ns, n->name, AsXmlChar(utf8));
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContent(n, AsXmlChar(utf8)); // stored literally for these kinds
        break;
    default:
        throw EXmlError(QStringLiteral("No se puede poner texto en el nodo XML %1.").arg(Name()));
    }
}

XmlNode XmlNode::Parent() const noexcept {
    return node_ ? XmlNode(N(node_)->parent) : XmlNode();
}

// Attributes are not in the sibling list, since libxml2 keeps them apart in properties. The result
// is a snapshot: nodes added later do not appear in it.
QList<XmlNode> XmlNode::Children() const {
    QList<XmlNode> result;
    if (node_)
        for (xmlNode* c = N(node_)->children; c; c = c->next)
            result.append(XmlNode(c));
    return result;
}

QList<XmlNode> XmlNode::ChildElements() const {
    QList<XmlNode> result;
    if (node_)
        for (xmlNode* c = N(node_)->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE)
                result.append(XmlNode(c));
    return result;
}

XmlNode XmlNode::FindChild(const QString& name) const {
    if (node_)
        for (xmlNode* c = N(node_)->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && QualifiedName(c->name, c->ns) == name)
                return XmlNode(c);
    return {};
}

bool XmlNode::HasAttribute(const QString& name) const {
    return FindAttr(N(node_), name) != nullptr;
}

QString XmlNode::Attribute(const QString& name, const QString& defaultValue) const {
    xmlAttr* a = FindAttr(N(node_), name);
    // The default stands in only for a missing attribute; one present with an empty value gives
    // the empty string.
    return a ? ContentOf(reinterpret_cast<xmlNode*>(a)) : defaultValue;
}

void XmlNode::SetAttribute(const QString& name, const QString& value) {
    if (!node_ || N(node_)->type != XML_ELEMENT_NODE)
        ThrowNull();
    xmlNode* n = N(node_);
    const QByteArray utf8 = value.toUtf8();
    if (xmlAttr* a = FindAttr(n, name)) {
        xmlSetNsProp(n, a->ns, a->name, AsXmlChar(utf8)); // keeps its place
        return;
    }
    const auto [prefix, local] = SplitName(name);
    // Stays null for an unprefixed name: a default namespace applies to elements and not to
    // attributes, so none is searched for.
    xmlNs* ns = nullptr;
    if (!prefix.isEmpty()) {
        ns = xmlSearchNs(n->doc, n, AsXmlChar(prefix));
        if (!ns)
            throw EXmlError(PrefixError(name));
    }
    if (!xmlNewNsProp(n, ns, AsXmlChar(local), AsXmlChar(utf8)))
        throw EXmlError(QStringLiteral("No se puede crear el atributo %1.").arg(name));
}

bool XmlNode::RemoveAttribute(const QString& name) {
    xmlAttr* a = FindAttr(N(node_), name);
    return a && xmlRemoveProp(a) == 0;
}

QList<std::pair<QString, QString>> XmlNode::Attributes() const {
    QList<std::pair<QString, QString>> result;
    if (node_ && N(node_)->type == XML_ELEMENT_NODE)
        for (xmlAttr* a = N(node_)->properties; a; a = a->next)
            result.append(
                {QualifiedName(a->name, a->ns), ContentOf(reinterpret_cast<xmlNode*>(a))});
    return result;
}

XmlNode XmlNode::AppendElement(const QString& name, const QString& namespaceURI) {
    if (!node_ || (N(node_)->type != XML_ELEMENT_NODE && N(node_)->type != XML_DOCUMENT_NODE))
        ThrowNull();
    xmlNode* parent = N(node_);
    const auto [prefix, local] = SplitName(name);
    // Linked before its namespace is resolved, because xmlSearchNs climbs from the element through
    // its parents and would see none of their declarations on a loose node.
    xmlNode* child =
        AddChildChecked(parent, xmlNewDocNode(parent->doc, nullptr, AsXmlChar(local), nullptr));
    if (!ResolveElementNs(parent->doc, child, prefix, namespaceURI)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        throw EXmlError(PrefixError(name));
    }
    return XmlNode(child);
}

XmlNode XmlNode::AppendText(const QString& text) {
    if (!node_)
        ThrowNull();
    const QByteArray utf8 = text.toUtf8();
    // libxml2 merges adjacent texts: appending a and then b to an empty element gives one node
    // holding ab, and both calls return it.
    return XmlNode(
        AddChildChecked(N(node_), xmlNewDocTextLen(N(node_)->doc, AsXmlChar(utf8), utf8.size())));
}

XmlNode XmlNode::AppendCData(const QString& text) {
    if (!node_)
        ThrowNull();
    const QByteArray utf8 = text.toUtf8();
    return XmlNode(
        AddChildChecked(N(node_), xmlNewCDataBlock(N(node_)->doc, AsXmlChar(utf8), utf8.size())));
}

XmlNode XmlNode::AppendComment(const QString& text) {
    if (!node_)
        ThrowNull();
    return XmlNode(
        AddChildChecked(N(node_), xmlNewDocComment(N(node_)->doc, AsXmlChar(text.toUtf8()))));
}

void XmlNode::Remove() {
    if (!node_)
        return;
    xmlNode* n = N(node_);
    // The document node belongs to XmlDocument, which would free it a second time.
    if (n->type == XML_DOCUMENT_NODE)
        throw EXmlError(QStringLiteral("No se puede quitar el documento XML."));
    xmlUnlinkNode(n);
    if (n->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttr*>(n));
    else
        xmlFreeNode(n);
    // Only this view becomes null; copies of it keep the old pointer.
    node_ = nullptr;
}

QByteArray XmlNode::ToBytes(bool indent) const {
    if (!node_)
        return {};
    // xmlSaveTree writes the namespace declarations on the node or below it. A prefix declared on
    // an ancestor appears without its declaration.
    return SaveWith(SaveOptions(indent, false),
                    [this](xmlSaveCtxt* c) { return xmlSaveTree(c, N(node_)); });
}

// ---- XmlDocument ----

struct XmlDocument::Impl {
    // The pointer to Impl is null after a move, and doc is null after Detach; Root, HasDoctype,
    // Handle and Detach accept both empty states.
    XmlDocOwner doc;
};

XmlDocument::XmlDocument() : d_(std::make_unique<Impl>()) {
    EnsureLibxml();
    d_->doc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!d_->doc)
        throw EXmlError(QStringLiteral("No se puede crear el documento XML."));
}

// Defaulted here and not in the header, since moving or destroying the pointer needs the complete
// Impl.
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

namespace {

// Returns a complete tree or throws. A null encoding leaves the choice to the byte order mark or
// the declaration, and what names the source in the message.
XmlDocOwner Parse(const QByteArray& bytes, const char* encoding, bool keepBlanks,
                  const QString& what) {
    EnsureLibxml();
    ErrorCapture errors;
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (!keepBlanks)
        options |= XML_PARSE_NOBLANKS;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(),
                                                                  xmlFreeParserCtxt);
    if (!ctxt)
        throw EXmlError(QStringLiteral("No hay memoria para leer el documento XML."));
    XmlDocOwner doc(xmlCtxtReadMemory(ctxt.get(), bytes.constData(), int(bytes.size()), nullptr,
                                      encoding, options));
    // HasError is tested as well, because libxml2 can report an error, such as an undeclared
    // prefix, and still call the document well-formed.
    if (!doc || !ctxt->wellFormed || errors.HasError()) {
        QString message = errors.Text(QStringLiteral("documento XML no válido"));
        // When the capture received nothing, the parser context may still hold the last error with
        // its position, which then replaces the fallback text.
        if (!errors.HasError()) {
            if (const xmlError* last = xmlCtxtGetLastError(ctxt.get()); last && last->message)
                message = QStringLiteral("%1 (línea %2, columna %3)")
                              .arg(QString::fromUtf8(last->message).trimmed())
                              .arg(last->line)
                              .arg(last->int2);
        }
        throw EXmlError(what.isEmpty() ? QStringLiteral("Error XML: %1").arg(message)
                                       : QStringLiteral("Error XML en %1: %2").arg(what, message));
    }
    return doc;
}

} // namespace

XmlDocument XmlDocument::FromBytes(const QByteArray& bytes, bool keepBlanks) {
    XmlDocument result;
    result.d_->doc = Parse(bytes, nullptr, keepBlanks, {});
    return result;
}

XmlDocument XmlDocument::FromString(const QString& text, bool keepBlanks) {
    XmlDocument result;
    // The bytes are UTF-8 whatever the declaration says.
    result.d_->doc = Parse(text.toUtf8(), "UTF-8", keepBlanks, {});
    return result;
}

XmlDocument XmlDocument::FromFile(const QString& fileName, bool keepBlanks) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("No se puede leer el fichero %1: %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    XmlDocument result;
    result.d_->doc = Parse(bytes, nullptr, keepBlanks, fileName);
    return result;
}

QByteArray XmlDocument::SaveToBytes(const XmlSaveOptions& options) const {
    xmlDoc* doc = d_->doc.get();
    return SaveWith(SaveOptions(options.indent, options.declaration),
                    [doc](xmlSaveCtxt* c) { return xmlSaveDoc(c, doc); });
}

void XmlDocument::SaveToFile(const QString& fileName, const XmlSaveOptions& options) const {
    // The whole text is built before SaveFileAtomic is called, so a document that fails to
    // serialise never touches the file.
    SaveFileAtomic(fileName, SaveToBytes(options),
                   options.privateFile ? TFileAccess::Private : TFileAccess::Keep);
}

XmlNode XmlDocument::Root() const noexcept {
    return d_ ? XmlNode::FromHandle(xmlDocGetRootElement(d_->doc.get())) : XmlNode();
}

XmlNode XmlDocument::CreateRoot(const QString& name, const QString& namespaceURI) {
    xmlDoc* doc = d_->doc.get();
    const auto [prefix, local] = SplitName(name);
    xmlNode* root = xmlNewDocNode(doc, nullptr, AsXmlChar(local), nullptr);
    if (!root)
        throw EXmlError(QStringLiteral("No se puede crear el nodo XML."));
    // Unlinked, the root's scope is itself (and the xml prefix).
    if (!ResolveElementNs(doc, root, prefix, namespaceURI)) {
        xmlFreeNode(root);
        throw EXmlError(PrefixError(name));
    }
    // The replaced element comes back unlinked and has to be freed, which invalidates views on it
    // and its content. The throws above come earlier, so after them the old root is still in
    // place.
    if (xmlNode* old = xmlDocSetRootElement(doc, root))
        xmlFreeNode(old);
    return XmlNode::FromHandle(root);
}

QList<XmlNode> XmlDocument::XPath(const QString& expression, const XmlNamespaces& namespaces,
                                  XmlNode context) const {
    QList<XmlNode> result;
    XPathObjectOwner found = EvalXPath(d_->doc.get(), expression, namespaces, N(context.Handle()));
    if (found->type == XPATH_NODESET && found->nodesetval) {
        const xmlNodeSet* set = found->nodesetval;
        for (int i = 0; i < set->nodeNr; ++i)
            // Namespace nodes of a result are copies that die with it: left out.
            if (set->nodeTab[i]->type != XML_NAMESPACE_DECL)
                result.append(XmlNode::FromHandle(set->nodeTab[i]));
    }
    return result;
}

QByteArray XmlDocument::Canonicalize(XmlC14NMode mode, bool withComments, XmlNode node,
                                     const QStringList& inclusivePrefixes) const {
    xmlDoc* doc = d_->doc.get();
    XPathObjectOwner subtree;
    // Null means the whole document to xmlC14NDocSaveTo. Otherwise this points into subtree, which
    // has to live until that call returns.
    xmlNodeSet* nodes = nullptr;
    if (node) {
        // The node, its descendants, their attributes and the namespaces in scope: the node
        // set that canonicalising a subtree takes.
        subtree = EvalXPath(doc, QStringLiteral("(.//. | .//@* | .//namespace::*)"), {},
                            N(node.Handle()));
        nodes = subtree->nodesetval;
    }
    // prefixes holds only pointers into prefixBytes, so both must live until the canonicalisation
    // is done. libxml2 finds the end by the closing null: the list ds, xs becomes three pointers.
    std::vector<QByteArray> prefixBytes;
    std::vector<xmlChar*> prefixes;
    if (mode == XmlC14NMode::Exclusive10 && !inclusivePrefixes.isEmpty()) {
        for (const QString& p : inclusivePrefixes)
            prefixBytes.push_back(p.toUtf8());
        for (QByteArray& p : prefixBytes)
            prefixes.push_back(reinterpret_cast<xmlChar*>(p.data()));
        prefixes.push_back(nullptr);
    }
    const int c14nMode = mode == XmlC14NMode::Exclusive10   ? XML_C14N_EXCLUSIVE_1_0
                         : mode == XmlC14NMode::Inclusive11 ? XML_C14N_1_1
                                                            : XML_C14N_1_0;
    ErrorCapture errors;
    xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
    if (!out)
        throw EXmlError(QStringLiteral("No hay memoria para canonicalizar el documento XML."));
    const int written =
        xmlC14NDocSaveTo(doc, nodes, c14nMode, prefixes.empty() ? nullptr : prefixes.data(),
                         withComments ? 1 : 0, out);
    QByteArray result;
    // Copied out before the close below, which frees the buffer. The throw waits until after the
    // close, so a failure releases the buffer too.
    if (written >= 0)
        result = QByteArray(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)),
                            int(xmlOutputBufferGetSize(out)));
    xmlOutputBufferClose(out);
    if (written < 0)
        throw EXmlError(errors.Text(QStringLiteral("No se puede canonicalizar el documento XML.")));
    return result;
}

bool XmlDocument::HasDoctype() const noexcept {
    const xmlDoc* doc = d_ ? d_->doc.get() : nullptr;
    // A DOCTYPE that only names the root element already creates an internal subset, so it counts
    // too.
    return doc && (doc->intSubset || doc->extSubset);
}

void* XmlDocument::Handle() const noexcept {
    return d_ ? d_->doc.get() : nullptr;
}

void* XmlDocument::Detach() noexcept {
    return d_ ? d_->doc.release() : nullptr;
}
