// Content formats and the MIME bodies of web-service requests and replies.
#include "webservices/qelmime.h"

#include "platform/rtl/stringlist.h"
#include "support/tracecapture.h"
#include "webservices/qeldbparser.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Pins down the bytes ComponerMime writes and what LeerMime recovers from a reply: the text part
// as its result, the content type in upper case, and the attachments as stream objects in a string
// list. The tests spell out whole messages, hand them over with an owning list and compare the
// results byte for byte. AddStream and Bytes move raw bytes into and out of the list's object
// slots, and AddStream lets go of its pointer only after AddObject has returned, so an exception
// there does not leak the stream. The last test feeds broken or oversized replies and checks the
// result, the type and the trace together.
void AddStream(TStringList& list, const QString& entry, const QByteArray& bytes) {
    auto stream = std::make_unique<TQelParserStream>(bytes);
    list.AddObject(entry, stream.get());
    stream.release();
}

// A slot that holds no TQelParserStream gives an empty array, so a wrong object shows up as a
// failed comparison instead of a null dereference.
QByteArray Bytes(const TStringList& list, int i) {
    const auto* s = dynamic_cast<const TQelParserStream*>(list.Objects(i));
    return s ? s->Bytes : QByteArray();
}

TEST(QelMimeFormats, KindsAndContentTypes) {
    // Each input goes through all three functions, so a row also fixes the empty answer for names
    // that a function does not know. Case is ignored, but parameters are not: "text/xml;
    // charset=utf-8" matches nothing, so a caller has to cut them off first. Note that PDF comes
    // back without a dot, while ".xml" has one.
    struct Case {
        const char* in;
        const char* toType; // FormatoToContentType(in)
        const char* toKind; // ContentTypeToFormato(in)
        const char* toExt;  // ContentTypeToExt(in)
    } cases[] = {
        {"xml", "application/xop+xml", "", ""},
        {"JSON", "application/json", "", ""},
        {"CSV", "", "", ""},
        {"TEXT/HTML", "", "XML", ".html"},
        {"application/soap+xml", "", "XML", ".xml"},
        {"application/json", "", "JSON", ".json"},
        {"application/pdf", "", "", "PDF"},
        {"text/xml; charset=utf-8", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatoToContentType(c.in), c.toType) << c.in;
        EXPECT_EQ(ContentTypeToFormato(c.in), c.toKind) << c.in;
        EXPECT_EQ(ContentTypeToExt(c.in), c.toExt) << c.in;
    }
}

TEST(QelMimeCompose, AnXopBodyWithTwoAttachments) {
    TStringList adjuntos(true);
    // The length 6 is explicit because the data holds a zero byte, at which a plain C string would
    // end. The entry "pdf=a1" gives the extension and the Content-ID; the next one, "x", has no
    // "=", so it is all Content-ID and the file falls back to ".bin" and application/octet-stream.
    AddStream(adjuntos, "pdf=a1", QByteArray("%PDF\x00\x01", 6));
    AddStream(adjuntos, "x", "raw");
    // The list starts with one header of the caller's, which must survive: the composer appends
    // its two after it, at indexes 1 and 2.
    QStringList headers{"X-Otra: 1"};
    const QByteArray body =
        ComponerMime("<a>\n<b/>\n</a>", "application/xop+xml", headers, adjuntos);
    ASSERT_EQ(headers.size(), 3);
    EXPECT_EQ(headers[1], "MIME-Version: 1.0 (produced by Synapse)");
    // The boundary and the root's Content-ID are made by the composer, so they are captured here
    // and put into the expected body below. That also proves that the header and the body agree on
    // them.
    const QRegularExpression multipart(
        "^Content-type: Multipart/related; "
        "boundary=\"([0-9A-F]{8}_[0-9A-F]{8}_Synapse_boundary)\"; "
        "type=\"application/xop\\+xml\"; start-info=\"application/soap\\+xml\"; "
        "start=\"(<[^>]+>)\"$");
    const auto m = multipart.match(headers[2]);
    ASSERT_TRUE(m.hasMatch()) << headers[2].toStdString();
    const QByteArray b = m.captured(1).toUtf8();
    const QByteArray root = m.captured(2).toUtf8();
    // The line feeds of the XML become CRLF and the text gets a line end of its own before the one
    // that precedes the delimiter, hence the double CRLF. Attachments are copied unchanged and
    // followed by a single CRLF. The file names count from 0 in list order.
    const QByteArray expected =
        "--" + b + "\r\n" +
        "Content-type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "Content-ID: " +
        root +
        "\r\n"
        "Content-Disposition: inline\r\n"
        "Content-Description: Message text\r\n\r\n"
        "<a>\r\n<b/>\r\n</a>\r\n\r\n"
        "--" +
        b + "\r\n" +
        "Content-type: application/PDF; name=\"Fichero0.pdf\"\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "Content-ID: <a1>\r\n"
        "Content-Disposition: attachment; FileName=\"Fichero0.pdf\"\r\n"
        "Content-Description: Attached file: Fichero0.pdf\r\n\r\n" +
        QByteArray("%PDF\x00\x01", 6) + "\r\n" + "--" + b + "\r\n" +
        "Content-type: application/octet-stream; name=\"Fichero1.bin\"\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "Content-ID: <x>\r\n"
        "Content-Disposition: attachment; FileName=\"Fichero1.bin\"\r\n"
        "Content-Description: Attached file: Fichero1.bin\r\n\r\n"
        "raw\r\n"
        "--" +
        b + "--\r\n";
    EXPECT_EQ(body, expected);
}

TEST(QelMimeCompose, JsonRootHasNoXopParametersAndLongHeadersFold) {
    TStringList adjuntos(true);
    // With 40 letters of extension the unfolded Content-Disposition line has 93 characters, past
    // the limit of 78.
    const QString ext(40, 'e');
    AddStream(adjuntos, ext + "=k", "z");
    // Here the line has 84 characters and its only blank follows the colon, so the fold leaves
    // "Content-ID:" alone on its line.
    AddStream(adjuntos, "bin=" + QString(70, 'c'), "y");
    QStringList headers;
    const QByteArray body = ComponerMime("{}", "application/json", headers, adjuntos);
    // The line break right after the type shows that no charset or type parameter follows it.
    EXPECT_TRUE(body.contains("\r\nContent-type: application/json\r\n")) << body.constData();
    EXPECT_FALSE(headers[1].contains("start="));
    // Lines of 78 characters or more fold at a blank, preferably after "; ".
    EXPECT_TRUE(body.contains("Content-Disposition: attachment;\r\n FileName=\"Fichero0." +
                              ext.toUtf8() + "\""))
        << body.constData();
    EXPECT_TRUE(body.contains("Content-ID:\r\n <" + QByteArray(70, 'c') + ">\r\n"))
        << body.constData();
}

TEST(QelMimeRead, APlainReplyIsItsWholeBody) {
    TStringList recep(true);
    QString type;
    EXPECT_EQ(LeerMime("Content-Type: text/xml; charset=utf-8\r\n\r\n<a/>", type, recep),
              "<a/>\r\n");
    EXPECT_EQ(type, "TEXT/XML");
    // A body that already ends in a line feed gets no second line end; the lone "\n" just becomes
    // CRLF.
    EXPECT_EQ(LeerMime("Content-Type: text/html\r\n\r\n<html>x</html>\n", type, recep),
              "<html>x</html>\r\n");
    EXPECT_EQ(type, "TEXT/HTML");
    EXPECT_EQ(LeerMime("Content-Type: application/soap+xml\r\n\r\n<e/>", type, recep), "<e/>\r\n");
    EXPECT_EQ(type, "APPLICATION/SOAP+XML");
    EXPECT_EQ(recep.Count(), 0);
}

TEST(QelMimeRead, AMultipartReplyGivesItsTextPartAndItsAttachments) {
    // The boundary stands on a folded line, so the header must be unfolded before it is looked up.
    // The four parts are the text, a binary attachment, a base64 one, and an image without
    // Content-ID, which is left out of the list and only traced.
    const QByteArray message =
        "Content-Type: multipart/related;\r\n boundary=\"MIMEB\"; type=\"application/xop+xml\"\r\n"
        "\r\n"
        "--MIMEB\r\n"
        "Content-Type: application/xop+xml; charset=UTF-8\r\n"
        "Content-ID: <root>\r\n\r\n"
        "<Envelope>\r\n<Body/>\r\n</Envelope>\r\n"
        "--MIMEB\r\n"
        "Content-Type: application/pdf\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "Content-ID: <doc1>\r\n\r\n" +
        QByteArray("%PDF\x00\xff", 6) +
        "\r\n"
        "--MIMEB\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-ID: <doc2>\r\n\r\n"
        "AQID\r\n"
        "--MIMEB\r\n"
        "Content-Type: image/png\r\n\r\n"
        "sin cid\r\n"
        "--MIMEB--\r\n";
    TStringList recep(true);
    // Sorting puts "BIN=" before "PDF=" although the PDF comes first in the message, and dupError
    // acts only on a sorted list; the second reading below relies on it.
    recep.SetSorted(true);
    recep.SetDuplicates(dupError);
    QString type;
    TraceCapture trace;
    EXPECT_EQ(LeerMime(message, type, recep), "<Envelope>\r\n<Body/>\r\n</Envelope>\r\n");
    EXPECT_EQ(type, "APPLICATION/XOP+XML");
    ASSERT_EQ(recep.Count(), 2);
    EXPECT_EQ(recep[0], "BIN=<doc2>");
    // "AQID" is base64 for the bytes 1, 2 and 3.
    EXPECT_EQ(Bytes(recep, 0), QByteArray("\x01\x02\x03"));
    EXPECT_EQ(recep[1], "PDF=<doc1>");
    EXPECT_EQ(Bytes(recep, 1), QByteArray("%PDF\x00\xff", 6));
    EXPECT_TRUE(trace.Lines().contains("Binary mimepart sin CID"));

    // Reading the same reply again into the same list meets duplicates: the walk stops with a
    // warning, what was found stays, and nothing is raised.
    type.clear();
    EXPECT_EQ(LeerMime(message, type, recep), "<Envelope>\r\n<Body/>\r\n</Envelope>\r\n");
    EXPECT_EQ(recep.Count(), 2);
    EXPECT_TRUE(trace.Text().contains("MimeMess exception: "));
}

// A long Content-ID, folded the way our own composer folds it, is read back as it was written.
TEST(QelMimeRead, AFoldedContentIdHasNoLeadingBlank) {
    const QByteArray cid = "<" + QByteArray(70, 'c') + ">";
    // The blank that opens the continuation line belongs to the fold. If it were kept, the entry
    // would read "PDF= <ccc" and no longer match the reference in the text.
    const QByteArray message = "Content-Type: multipart/related; boundary=B\r\n\r\n"
                               "--B\r\nContent-Type: text/xml\r\n\r\n<a/>\r\n"
                               "--B\r\nContent-Type: application/pdf\r\nContent-ID:\r\n " +
                               cid + "\r\n\r\n%PDF\r\n--B--\r\n";
    TStringList recep(true);
    QString type;
    EXPECT_EQ(LeerMime(message, type, recep), "<a/>\r\n");
    ASSERT_EQ(recep.Count(), 1);
    EXPECT_EQ(recep[0], "PDF=" + QString::fromLatin1(cid));
}

} // namespace

// A reply nested `depth` multiparts deep around one XML part.
QByteArray Nested(int depth) {
    // Built from the inside out: each round wraps the message so far in a new multipart with its
    // own boundary, so Nested(0) is the bare part and the last boundary is the outermost.
    QByteArray message = "Content-Type: text/xml\r\n\r\n<a/>";
    for (int i = 0; i < depth; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        message = "Content-Type: multipart/related; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" +
                  message + "\r\n--" + b + "--\r\n";
    }
    return message;
}

// Replies no service should send: the reader gives a clear warning or an empty result, never a
// crash, and keeps its recursion bounded.
TEST(QelMimeRead, HostileRepliesEndCleanly) {
    // There is no line end after the content, so each row can choose how its body stops. Despite
    // its Content-ID this part is the text, not an attachment.
    const QByteArray part = "Content-Type: text/xml\r\nContent-ID: <r>\r\n\r\n<a/>";
    QByteArray endlessHeaders;
    for (int i = 0; i < 200000; ++i)
        endlessHeaders += "X-Cabecera-" + QByteArray::number(i) + ": valor\r\n";
    QByteArray foldedForever = "Content-Type: text/xml;";
    for (int i = 0; i < 100000; ++i)
        foldedForever += "\r\n charset=utf-8;";
    // Two rows mark the nesting limit: 32 levels still give the part, 1000 give the warning and
    // nothing else. In the quoted-printable row "=+1", "=-1" and "=4<" are no hexadecimal pairs
    // and stay as they are, while the final "=" is a soft line break and disappears.
    struct Case {
        const char* name;
        QByteArray message;
        QString data;
        QString type;
        const char* warning; // a trace line that must be there; empty: none expected
    } cases[] = {
        {"empty message", "", "", "", ""},
        {"boundary never appears",
         "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n<a/>\r\n", "", "", ""},
        {"body ends inside a part",
         "Content-Type: multipart/related; boundary=B\r\n\r\n--B\r\n" + part, "<a/>\r\n",
         "TEXT/XML", ""},
        {"body ends on a delimiter without its line break",
         "Content-Type: multipart/related; boundary=B\r\n\r\n--B\r\n" + part + "\r\n--B",
         "<a/>\r\n", "TEXT/XML", ""},
        {"a line that only starts like the delimiter is content",
         "Content-Type: multipart/related; boundary=B\r\n\r\n--B\r\n" + part +
             "\r\n--Bx\r\n<b/>\r\n--B--\r\n",
         "<a/>\r\n--Bx\r\n<b/>\r\n", "TEXT/XML", ""},
        {"empty boundary", "Content-Type: multipart/related; boundary=\"\"\r\n\r\n--\r\n" + part,
         "", "", ""},
        {"headers without end", endlessHeaders, "", "", ""},
        {"a header folded without end", foldedForever + "\r\n\r\n<a/>", "<a/>\r\n", "TEXT/XML", ""},
        {"huge declared lengths",
         "Content-Type: text/xml\r\nContent-Length: 99999999999999999999999999\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n<a>=+1=-1=4</a>=\r\n",
         "<a>=+1=-1=4</a>\r\n", "TEXT/XML", ""},
        {"multiparts nested 1000 deep", Nested(1000), "", "",
         "MimeMess exception: Mensaje MIME con más de 32 niveles de partes anidadas."},
        {"the deepest level read still gives its part", Nested(32), "<a/>\r\n", "TEXT/XML", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        TStringList recep(true);
        recep.SetSorted(true);
        recep.SetDuplicates(dupError);
        // A leftover value shows that the reader resets the type even when it finds no part.
        QString type = "previa";
        EXPECT_EQ(LeerMime(c.message, type, recep), c.data);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(recep.Count(), 0);
        if (*c.warning) {
            // Only the last 400 characters of the trace are printed on failure.
            EXPECT_TRUE(trace.Lines().contains(QString::fromUtf8(c.warning)))
                << trace.Text().right(400).toStdString();
        } else {
            EXPECT_FALSE(trace.Text().contains("MimeMess exception")) << trace.Text().toStdString();
        }
    }
}
