/*
 * Exercises XmlDocument and XmlNode by building, parsing, editing, querying, canonicalizing and
 * saving small documents, then comparing exact bytes, values or error messages. A document gives
 * out its nodes through CreateRoot, Root or XPath, and those nodes act as handles: a change made
 * through one shows up when the document is saved or its root is fetched again. Failures arrive as
 * exceptions, EXmlError for bad XML, prefixes or expressions and EInOutError for files. Each test
 * makes its own document, so they share no state and can run in any order.
 */
#include "platform/xml/xmldoc.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file shows up as a failed
// comparison with the expected text.
QByteArray ReadAll(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(XmlDoc, BuildsAndSavesWithAndWithoutIndentation) {
    XmlDocument doc;
    XmlNode root = doc.CreateRoot("CONFIG");
    XmlNode db = root.AppendElement("BASE_DE_DATOS");
    db.SetAttribute("Usuario", "SYSDBA");
    db.SetAttribute("Empresa", "Peña & <Hijos>");
    root.AppendElement("DEBUG").SetText("línea \"1\"");

    // With default options the declaration is written and nothing is indented. The expected
    // literal is split after \xB1 because a hex escape takes every hex digit that follows, and the
    // "a" of "Peña" is one.
    EXPECT_EQ(doc.SaveToBytes(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG><BASE_DE_DATOS "
              "Usuario=\"SYSDBA\" Empresa=\"Pe\xC3\xB1"
              "a &amp; &lt;Hijos&gt;\"/>"
              "<DEBUG>l\xC3\xADnea \"1\"</DEBUG></CONFIG>\n");
    // Indenting puts child elements on their own lines, but DEBUG, which holds only text, stays on
    // one line so that no whitespace is added to its value.
    EXPECT_EQ(doc.SaveToBytes({.indent = true, .declaration = false}),
              "<CONFIG>\n  <BASE_DE_DATOS Usuario=\"SYSDBA\" Empresa=\"Pe\xC3\xB1"
              "a &amp; &lt;Hijos&gt;\"/>\n  <DEBUG>l\xC3\xADnea \"1\"</DEBUG>\n</CONFIG>\n");
}

TEST(XmlDoc, LoadsFromBytesStringAndFileAndReadsTheTree) {
    // The byte \xF1 is ñ in ISO-8859-1 and is not valid UTF-8 here, so the text reads correctly
    // only if the declared encoding is honoured.
    const QByteArray text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                            "<r a=\"1\" b=\"dos\"><!--c--><x>t\xF1</x>mid<y/><![CDATA[<raw>]]></r>";
    QTemporaryDir dir;
    const QString name = dir.filePath("a.xml");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const XmlDocument fromFile = XmlDocument::FromFile(name);
    const XmlDocument fromBytes = XmlDocument::FromBytes(text);
    for (const XmlDocument* doc : {&fromFile, &fromBytes}) {
        XmlNode root = doc->Root();
        EXPECT_EQ(root.Name(), "r");
        const QList<std::pair<QString, QString>> expected{{"a", "1"}, {"b", "dos"}};
        EXPECT_EQ(root.Attributes(), expected);
        QStringList kinds;
        // Elements are listed by name and other nodes by the number of their kind: the comment
        // gives 5, "mid" gives 3 and the CDATA section gives 4, in document order.
        for (XmlNode n : root.Children())
            kinds << (n.IsElement() ? n.Name() : QString::number(int(n.Kind())));
        EXPECT_EQ(kinds, QStringList({"5", "x", "3", "y", "4"}));
        EXPECT_EQ(root.ChildElements().size(), 2);
        EXPECT_EQ(root.FindChild("x").Text(), QString::fromUtf8("tñ"));
        EXPECT_TRUE(root.FindChild("z").IsNull());
        EXPECT_EQ(root.Children().last().Kind(), XmlNodeKind::CData);
        // Text joins the descendants' text and CDATA in document order and leaves the comment out:
        // "tñ" + "mid" + "<raw>", with no "c".
        EXPECT_EQ(root.Text(), QString::fromUtf8("tñmid<raw>"));
    }
    // A QString is UTF-8 whatever the declaration claims.
    const XmlDocument fromString = XmlDocument::FromString(
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>ñ€</r>"));
    EXPECT_EQ(fromString.Root().Text(), QString::fromUtf8("ñ€"));
}

TEST(XmlDoc, ParseErrorsCarryMessageLineAndColumn) {
    struct Case {
        QByteArray text;
        QString expected;
    };
    // The position is where the parser stopped, just past the offending text: "  <a></b>" is 9
    // characters long, so the mismatch is reported at column 10, and the repeated attribute ends
    // at column 14, reported as 15.
    const Case cases[] = {
        {"<r>\n  <a></b>\n</r>",
         "Error XML: Opening and ending tag mismatch: a line 2 and b (línea 2, columna 10)"},
        {"", "Error XML: Document is empty (línea 1, columna 1)"},
        {"<r a='1' a='2'/>", "Error XML: Attribute a redefined (línea 1, columna 15)"},
    };
    for (const Case& c : cases) {
        try {
            XmlDocument::FromBytes(c.text);
            ADD_FAILURE() << c.text.constData();
        } catch (const EXmlError& e) {
            EXPECT_EQ(e.Message().toStdString(), c.expected.toStdString());
        }
    }
    // A file that cannot be read raises a different type from malformed XML, so callers can tell
    // the two apart.
    EXPECT_THROW(XmlDocument::FromFile("/nonexistent/x.xml"), EInOutError);
}

TEST(XmlDoc, AttributesAreReplacedInPlaceRemovedAndIterated) {
    XmlDocument doc = XmlDocument::FromBytes("<r a=\"1\" b=\"2\" c=\"3\"/>");
    XmlNode root = doc.Root();
    // Replacing a value keeps the attribute's position, while a new name goes last; with "a"
    // removed the order is b, c, d.
    root.SetAttribute("b", "nuevo");
    root.SetAttribute("d", "4");
    EXPECT_TRUE(root.RemoveAttribute("a"));
    EXPECT_FALSE(root.RemoveAttribute("a"));
    EXPECT_FALSE(root.HasAttribute("a"));
    EXPECT_EQ(root.Attribute("a", "def"), "def");
    const QList<std::pair<QString, QString>> expected{{"b", "nuevo"}, {"c", "3"}, {"d", "4"}};
    EXPECT_EQ(root.Attributes(), expected);
}

TEST(XmlDoc, SetTextOnAnElementIsLiteralAndReplacesChildren) {
    XmlDocument doc = XmlDocument::FromBytes("<r><a>x<b/>y</a></r>");
    XmlNode a = doc.Root().FindChild("a");
    // The argument is plain text, not markup: its "&amp;" is five literal characters, so the
    // ampersand is escaped again on output as "&amp;amp;".
    a.SetText("&amp; <no>");
    EXPECT_EQ(a.Text(), "&amp; <no>");
    EXPECT_EQ(a.Children().size(), 1);
    EXPECT_EQ(a.ToBytes(), "<a>&amp;amp; &lt;no&gt;</a>");
    a.SetText("");
    EXPECT_TRUE(a.Children().isEmpty());
}

TEST(XmlDoc, NamespacesOfNewElementsAndAttributes) {
    XmlDocument doc;
    // A URI passed along with a prefix is declared on the element only if that binding is not
    // already in scope, so the output below holds xmlns:sum once, on RegFactu.
    XmlNode root = doc.CreateRoot("soapenv:Envelope", "http://schemas.xmlsoap.org/soap/envelope/");
    XmlNode body = root.AppendElement("soapenv:Body"); // prefix in scope
    XmlNode reg = body.AppendElement("sum:RegFactu", "urn:sum");
    XmlNode inner = reg.AppendElement("sum:Cabecera", "urn:sum"); // already in scope
    // The xml prefix is bound by the XML standard itself and needs no declaration.
    inner.SetAttribute("xml:lang", "es");
    EXPECT_EQ(body.NamespaceURI(), "http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_EQ(reg.Prefix(), "sum");
    EXPECT_EQ(reg.LocalName(), "RegFactu");
    EXPECT_EQ(reg.Name(), "sum:RegFactu");
    EXPECT_EQ(inner.NamespaceURI(), "urn:sum");
    EXPECT_EQ(inner.Attribute("xml:lang"), "es");
    EXPECT_EQ(doc.SaveToBytes({.indent = false, .declaration = false}),
              "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<soapenv:Body><sum:RegFactu xmlns:sum=\"urn:sum\"><sum:Cabecera xml:lang=\"es\"/>"
              "</sum:RegFactu></soapenv:Body></soapenv:Envelope>\n");

    // No declaration of "nope" is in scope and no URI is given, so the prefix cannot be resolved.
    try {
        body.AppendElement("nope:X");
        ADD_FAILURE();
    } catch (const EXmlError& e) {
        EXPECT_EQ(e.Message(), "No hay ningún espacio de nombres para el prefijo de nope:X.");
    }
    EXPECT_EQ(body.ChildElements().size(), 1); // the failed element is not left behind
}

TEST(XmlDoc, XPathWithRegisteredNamespacesAndContextNode) {
    XmlDocument doc = XmlDocument::FromBytes(
        "<a:r xmlns:a=\"urn:a\"><a:i n=\"1\"/><a:i n=\"2\"><a:i n=\"3\"/></a:i><o/></a:r>");
    // Prefixes in an expression come from this map and match by URI, so "p" finds elements the
    // document writes with "a".
    const XmlNamespaces ns{{"p", "urn:a"}};
    QStringList values;
    for (XmlNode n : doc.XPath("//p:i/@n", ns))
        values << n.Text();
    EXPECT_EQ(values, QStringList({"1", "2", "3"}));
    const XmlNode second = doc.XPath("/p:r/p:i[2]", ns).value(0);
    // The relative path starts at the context node, so it finds only the nested element with
    // n="3".
    EXPECT_EQ(doc.XPath("p:i", ns, second).size(), 1);
    EXPECT_TRUE(doc.XPath("count(//p:i)", ns).isEmpty()); // not a node set
    EXPECT_THROW(doc.XPath("//q:i", ns), EXmlError);      // unknown prefix
    EXPECT_THROW(doc.XPath("//p:i[", ns), EXmlError);
}

TEST(XmlDoc, CanonicalFormsOfDocumentAndSubtree) {
    const XmlDocument doc = XmlDocument::FromBytes(
        "<?xml version=\"1.0\"?>\n<r xmlns=\"urn:d\" xmlns:x=\"urn:x\" xmlns:u=\"urn:u\">"
        "<!--c--><x:s b='2' a='1'><u:e/></x:s></r>");
    const XmlNode s = doc.XPath("//x:s", {{"x", "urn:x"}}).value(0);
    // A null node stands for the whole document in Canonicalize, so the subtree cases would
    // compare the wrong output if the search had found nothing.
    ASSERT_FALSE(s.IsNull());
    struct Case {
        XmlC14NMode mode;
        bool comments;
        bool subtree;
        QStringList prefixes;
        QByteArray expected;
    };
    // Inclusive forms of the subtree carry every namespace in scope from its ancestors onto x:s.
    // The exclusive form declares a namespace where it is first used, so xmlns:u moves to u:e,
    // unless the prefix list names "u", which brings it back up to x:s. In all of them attributes
    // are sorted, quotes become double and empty elements get an end tag.
    const Case cases[] = {
        {XmlC14NMode::Inclusive10,
         true,
         false,
         {},
         "<r xmlns=\"urn:d\" xmlns:u=\"urn:u\" xmlns:x=\"urn:x\"><!--c--><x:s a=\"1\" b=\"2\">"
         "<u:e></u:e></x:s></r>"},
        {XmlC14NMode::Inclusive10,
         false,
         false,
         {},
         "<r xmlns=\"urn:d\" xmlns:u=\"urn:u\" xmlns:x=\"urn:x\"><x:s a=\"1\" b=\"2\">"
         "<u:e></u:e></x:s></r>"},
        {XmlC14NMode::Inclusive10,
         false,
         true,
         {},
         "<x:s xmlns=\"urn:d\" xmlns:u=\"urn:u\" xmlns:x=\"urn:x\" a=\"1\" b=\"2\">"
         "<u:e></u:e></x:s>"},
        {XmlC14NMode::Exclusive10,
         false,
         true,
         {},
         "<x:s xmlns:x=\"urn:x\" a=\"1\" b=\"2\"><u:e xmlns:u=\"urn:u\"></u:e></x:s>"},
        {XmlC14NMode::Exclusive10,
         false,
         true,
         {"u"},
         "<x:s xmlns:u=\"urn:u\" xmlns:x=\"urn:x\" a=\"1\" b=\"2\"><u:e></u:e></x:s>"},
        {XmlC14NMode::Inclusive11,
         false,
         true,
         {},
         "<x:s xmlns=\"urn:d\" xmlns:u=\"urn:u\" xmlns:x=\"urn:x\" a=\"1\" b=\"2\">"
         "<u:e></u:e></x:s>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.Canonicalize(c.mode, c.comments, c.subtree ? s : XmlNode(), c.prefixes),
                  c.expected);
}

TEST(XmlDoc, SaveToFileReplacesTheFileAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const QString name = dir.filePath("o.xml");
    XmlDocument doc;
    doc.CreateRoot("A");
    doc.SaveToFile(name);
    // A second CreateRoot replaces the first root, so the saved file holds only B.
    doc.CreateRoot("B");
    doc.SaveToFile(name, {.indent = true});
    EXPECT_EQ(ReadAll(name), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<B/>\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"o.xml"}));
    EXPECT_THROW(doc.SaveToFile(dir.filePath("missing/o.xml")), EInOutError);
}

TEST(XmlDoc, RemovedNodesLeaveTheTree) {
    XmlDocument doc = XmlDocument::FromBytes("<r><a/><b/><!--c--></r>");
    XmlNode a = doc.Root().FindChild("a");
    a.Remove();
    // Remove also clears the handle it was called on, so the node cannot be used through it
    // afterwards.
    EXPECT_TRUE(a.IsNull());
    doc.Root().AppendComment("d");
    // Only "]]>" ends a CDATA section, so "]]x" is written as it stands, in a single section.
    doc.Root().AppendCData("]]x");
    EXPECT_EQ(doc.Root().ToBytes(), "<r><b/><!--c--><!--d--><![CDATA[]]x]]></r>");
}
