#pragma once
// XML documents on libxml2: a document owns its tree; XmlNode is a non-owning view of one node,
// valid while its document lives and the node has not been removed.
//
// Text is QString on our side and UTF-8 inside the document. Parsing never loads external
// entities or DTDs and never touches the network. A parse failure raises EXmlError with
// libxml2's message and the line and column where it stopped.

#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

QEL_DECLARE_EXCEPTION(EXmlError, Exception)

enum class XmlNodeKind {
    Null,
    Element,
    Attribute,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    Document,
    Other
};

// Prefix -> namespace URI, for XPath expressions.
using XmlNamespaces = QMap<QString, QString>;

class XmlNode {
public:
    XmlNode() noexcept = default;

    bool IsNull() const noexcept { return node_ == nullptr; }
    explicit operator bool() const noexcept { return node_ != nullptr; }
    bool operator==(const XmlNode& other) const noexcept { return node_ == other.node_; }
    XmlNodeKind Kind() const noexcept;
    bool IsElement() const noexcept { return Kind() == XmlNodeKind::Element; }

    // Qualified name ("ds:Signature"), local name ("Signature"), namespace prefix and URI.
    QString Name() const;
    QString LocalName() const;
    QString Prefix() const;
    QString NamespaceURI() const;

    // The text of the node and its descendants. Setting it on an element replaces all its
    // children by one text node (the value is stored literally, escaped on output).
    QString Text() const;
    void SetText(const QString& value);

    XmlNode Parent() const noexcept;
    // All child nodes (elements, texts, comments, ...) in document order.
    QList<XmlNode> Children() const;
    QList<XmlNode> ChildElements() const;
    // The first child element with this qualified name; null when there is none.
    XmlNode FindChild(const QString& name) const;

    // Attributes by qualified name, in document order.
    bool HasAttribute(const QString& name) const;
    QString Attribute(const QString& name, const QString& defaultValue = {}) const;
    // Replaces the value where it stands, or appends the attribute. A prefixed name uses the
    // namespace in scope with that prefix ("xml" included); raises EXmlError when there is none.
    void SetAttribute(const QString& name, const QString& value);
    // False when there was no such attribute.
    bool RemoveAttribute(const QString& name);
    QList<std::pair<QString, QString>> Attributes() const;

    // Appends a child element. With a namespace URI the element is put in it: the prefix of
    // `name` (or the default namespace) is declared on the new element unless already in scope
    // with that URI. Without a URI a prefixed name takes the namespace in scope with its prefix.
    XmlNode AppendElement(const QString& name, const QString& namespaceURI = {});
    XmlNode AppendText(const QString& text);
    XmlNode AppendCData(const QString& text);
    XmlNode AppendComment(const QString& text);
    // Unlinks and frees the node with its subtree; every handle of them becomes invalid.
    void Remove();

    // The node and its subtree as XML text (UTF-8, no declaration).
    QByteArray ToBytes(bool indent = false) const;

    // Handle of the library node, for the xml layer's own .cpp files.
    void* Handle() const noexcept { return node_; }
    static XmlNode FromHandle(void* handle) noexcept { return XmlNode(handle); }

private:
    explicit XmlNode(void* node) noexcept : node_(node) {}
    void* node_ = nullptr;
};

enum class XmlC14NMode { Inclusive10, Exclusive10, Inclusive11 };

struct XmlSaveOptions {
    bool indent = false;
    // `<?xml version="1.0" encoding="UTF-8"?>` first.
    bool declaration = true;
    // SaveToFile: readable and writable by the owner only (mode 0600), for files with secrets.
    bool privateFile = false;
};

class XmlDocument {
public:
    // An empty document without root element.
    XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    ~XmlDocument();

    // keepBlanks false drops whitespace-only text between elements, so that a later indented
    // save lays out added elements like the others (option files); signed documents keep them.
    static XmlDocument FromBytes(const QByteArray& bytes, bool keepBlanks = true);
    static XmlDocument FromString(const QString& text, bool keepBlanks = true);
    // Raises EInOutError when the file cannot be read.
    static XmlDocument FromFile(const QString& fileName, bool keepBlanks = true);

    QByteArray SaveToBytes(const XmlSaveOptions& options = {}) const;
    // Saves through SaveFileAtomic (platform/rtl/savefile.h): a failed save, a full disk
    // included, leaves the previous file intact. Raises EInOutError on failure.
    void SaveToFile(const QString& fileName, const XmlSaveOptions& options = {}) const;

    XmlNode Root() const noexcept;
    // Creates the root element, replacing an existing one (see AppendElement for namespaces).
    XmlNode CreateRoot(const QString& name, const QString& namespaceURI = {});

    // Evaluates an XPath expression against `context` (the document when null) and returns the
    // nodes it selects, in document order; an expression that yields no node set gives an empty
    // list. A bad expression raises EXmlError.
    QList<XmlNode> XPath(const QString& expression, const XmlNamespaces& namespaces = {},
                         XmlNode context = {}) const;

    // Canonical form of `node` with its subtree (the whole document when null).
    // `inclusivePrefixes` is the exclusive mode's InclusiveNamespaces prefix list.
    QByteArray Canonicalize(XmlC14NMode mode, bool withComments, XmlNode node = {},
                            const QStringList& inclusivePrefixes = {}) const;

    // Whether the document carries a DOCTYPE (an internal or external subset): texts from outside
    // are refused with one, so that no entity can expand or point at a file.
    bool HasDoctype() const noexcept;
    // Handle of the library document, for the xml layer's own .cpp files.
    void* Handle() const noexcept;
    // Gives the libxml2 document (xmlDoc*) to the caller, who frees it with xmlFreeDoc; the
    // object is left empty.
    void* Detach() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
