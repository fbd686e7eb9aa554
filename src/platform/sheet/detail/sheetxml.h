#pragma once
// libxml2 for the sheet layer's .cpp files: owners of parsed documents and stream readers, parsing
// with a clear error, and the text helpers of the writers.

#include "platform/sheet/workbook.h"

#include <QByteArray>
#include <QString>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <memory>

namespace qel::detail {

struct SheetXmlDocDeleter {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using SheetXmlDoc = std::unique_ptr<xmlDoc, SheetXmlDocDeleter>;

// Parses a package part (no network, no external entities); raises ESpreadsheetError naming the
// part, with the parser's message, line and column.
SheetXmlDoc ParseSheetXml(const QByteArray& bytes, const QString& partName);

// A streaming reader over a part; Read() raises ESpreadsheetError on malformed XML.
class SheetXmlStream {
public:
    SheetXmlStream(const QByteArray& bytes, const QString& partName);
    ~SheetXmlStream();
    SheetXmlStream(const SheetXmlStream&) = delete;
    SheetXmlStream& operator=(const SheetXmlStream&) = delete;

    bool Read(); // false at the end of the document
    int NodeType() const;
    bool IsStart() const { return NodeType() == XML_READER_TYPE_ELEMENT; }
    bool IsEnd() const { return NodeType() == XML_READER_TYPE_END_ELEMENT; }
    bool IsEmptyElement() const;
    int Depth() const;
    // Local name and namespace URI of the current node, as raw UTF-8 (valid until the next Read).
    const char* LocalName() const;
    const char* NamespaceURI() const;
    bool Is(const char* nsUri, const char* localName) const;
    QString Attribute(const char* nsUri, const char* localName) const;
    bool HasAttribute(const char* nsUri, const char* localName) const;
    // The current element with its subtree as a tree node, valid until the next Read; the reader
    // then continues after the element.
    xmlNode* Expand();
    // Moves past the current element's subtree.
    void Skip();
    QString ReadText(); // text content of the current element's subtree
    // The text of the current text, CDATA or whitespace node (empty for other nodes).
    QString Value() const;

private:
    void Check(int rc);
    xmlTextReader* reader_ = nullptr;
    QString part_;
    QString error_;
    const QByteArray bytes_;
    bool skipped_ = false;
    int skipRc_ = 0;
};

QString NodeAttr(const xmlNode* node, const char* nsUri, const char* localName);
bool NodeIs(const xmlNode* node, const char* nsUri, const char* localName);
QString NodeText(const xmlNode* node);
// The node and its subtree as XML text; namespaces it uses from outside are declared on it.
QByteArray NodeToXmlText(xmlNode* node);

// Escapes for XML text and attribute values (quotes too). Characters XML 1.0 cannot hold are
// dropped.
void AppendEscaped(QByteArray& out, const QString& text);
QByteArray Escaped(const QString& text);
// Shortest text that reads back as the same double; NaN and infinities raise ESpreadsheetError.
QByteArray DoubleText(double value);
bool ParseDouble(const QString& text, double& value);

} // namespace qel::detail
