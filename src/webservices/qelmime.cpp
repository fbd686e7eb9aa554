/*
 * Builds multipart/related request bodies and takes MIME replies apart, and translates between
 * format kinds, content types and file extensions. Writing is one pass: ComponerMime makes a
 * boundary, appends the root part and then one part per attachment to a single byte array, and
 * adds the matching header lines to the caller's list. Reading has two stages: ParsePart first
 * splits the whole message into a tree of MimePart, still transfer-encoded, and Walk then visits
 * the tree, decodes each part it uses and sorts it into data or attachments. The two lookup tables
 * are constant and serve both directions, so the order of their rows decides which of several
 * matches wins.
 */
#include "webservices/qelmime.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "webservices/qeldbparser.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace {

// Several rows may share a kind or an extension, but the pair type/subtype is unique in the table,
// so a search by content type has one possible answer. Here ext carries its dot, unlike the one in
// MimeRow.
struct FormatRow {
    const char* ext;
    const char* kind;
    const char* type;
    const char* subtype;
};

// In lookup order: the first row of a kind gives its content type. The last row lets a SOAP 1.2
// reply be read as the XML it is.
constexpr FormatRow kFormats[] = {
    {".xml", "XML", "application", "xop+xml"},
    {".xml", "XML", "application", "xml"},
    {".xml", "XML", "text", "xml"},
    {".json", "JSON", "application", "json"},
    {".json", "JSON", "text", "json"},
    {".txt", "TXT", "text", "plain"},
    {".html", "XML", "text", "html"},
    {".xml", "XML", "application", "soap+xml"},
};

// Searched by type to name a received attachment and by ext to label a sent one. Since ext is
// compared with an upper-case text, a new row needs it in upper case and without a dot.
struct MimeRow {
    const char* ext;
    const char* type;
    const char* subtype;
};

// Row order matters where a content type appears twice: audio/mpeg gives "MP2", image/jpeg gives
// "JPEG" and video/quicktime gives "MOV", because those rows come first. Each extension appears
// once, so the search by extension does not depend on the order.
constexpr MimeRow kMimeTypes[] = {
    {"AU", "audio", "basic"},
    {"AVI", "video", "x-msvideo"},
    {"BMP", "image", "BMP"},
    {"DOC", "application", "MSWord"},
    {"EPS", "application", "Postscript"},
    {"GIF", "image", "GIF"},
    {"JPEG", "image", "JPEG"},
    {"JPG", "image", "JPEG"},
    {"MID", "audio", "midi"},
    {"MOV", "video", "quicktime"},
    {"MPEG", "video", "MPEG"},
    {"MPG", "video", "MPEG"},
    {"MP2", "audio", "mpeg"},
    {"MP3", "audio", "mpeg"},
    {"PDF", "application", "PDF"},
    {"PNG", "image", "PNG"},
    {"PS", "application", "Postscript"},
    {"QT", "video", "quicktime"},
    {"RA", "audio", "x-realaudio"},
    {"RTF", "application", "RTF"},
    {"SND", "audio", "basic"},
    {"TIF", "image", "TIFF"},
    {"TIFF", "image", "TIFF"},
    {"WAV", "audio", "x-wav"},
    {"WPD", "application", "Wordperfect5.1"},
    {"ZIP", "application", "ZIP"},
};

// Written both as the root part's Content-ID and as the "start" parameter of an xop message; the
// two must be equal for a receiver to find the root. The angle brackets are part of the value.
const QString kRootId = QStringLiteral("<rootpart@qelvopendrel>");
// A line of exactly this length is already split, so a piece cut at a blank inside the first 78
// characters has 77 at most.
constexpr int kFoldAt = 78;
// Replies nest one or two levels; a deeper message is refused when its walk reaches that level,
// so neither the reader nor the walk recurses without bound on a hostile reply.
constexpr int kMaxNivel = 32;

// Compares the complete "type/subtype", so a content type that still carries parameters such as ";
// charset=utf-8" finds no row. The pointer returned leads into the constant table and needs no
// release; null means not found.
const FormatRow* FindFormatByType(const QString& contentType) {
    const QString upper = contentType.toUpper();
    for (const FormatRow& row : kFormats)
        if ((QString::fromLatin1(row.type) + u'/' + QString::fromLatin1(row.subtype)).toUpper() ==
            upper)
            return &row;
    return nullptr;
}

// Splits a header line of 78 characters or more at a blank (see ComponerMime's callers: the
// continuation begins with the blank).
QStringList FoldLine(QString line) {
    QStringList out;
    // Cut points are tried from best to worst: after the last "; ", after the last ", ", at the
    // last blank, and finally at the first blank beyond the limit. The plain blank must lie past
    // index 0, because a continuation starts with one and cutting there would make no progress.
    while (line.size() >= kFoldAt) {
        qsizetype cut = -1; // index where the continuation starts (a blank)
        const QString head = line.left(kFoldAt);
        if (qsizetype at = head.lastIndexOf(QLatin1String("; ")); at >= 0)
            cut = at + 1;
        else if (at = head.lastIndexOf(QLatin1String(", ")); at >= 0)
            cut = at + 1;
        else if (at = head.lastIndexOf(u' '); at > 0)
            cut = at;
        else if (at = line.indexOf(u' ', kFoldAt); at >= 0)
            cut = at;
        // Without a usable blank the line goes out whole, however long: splitting inside a word
        // would change the value.
        if (cut <= 0 || cut >= line.size())
            break;
        out << line.left(cut);
        line = line.mid(cut);
    }
    out << line;
    return out;
}

// Pads to eight digits, which is also the most a 32-bit value can need: 255 becomes "000000FF".
QString Hex8(quint32 value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// Gives 34 characters, within the 70 that MIME allows for a boundary: eight hexadecimal digits of
// time, "_", eight random ones and the 17 of the suffix. Only the low 32 bits of the clock are
// kept, and these repeat after about 49.7 days; the random half tells such values apart.
QString NewBoundary() {
    // The tick is read after it changes, so two bodies built in a row never share a boundary.
    const qint64 first = QDateTime::currentMSecsSinceEpoch();
    qint64 tick = first;
    while (tick == first) {
        // Sleeps a tenth of a millisecond between readings, so the wait for the next tick does not
        // keep a processor busy.
        QThread::usleep(100);
        tick = QDateTime::currentMSecsSinceEpoch();
    }
    const quint32 random = QRandomGenerator::global()->bounded(2147483647u);
    return Hex8(quint32(tick)) + u'_' + Hex8(random) + QStringLiteral("_Synapse_boundary");
}

// CR LF, a lone CR and a lone LF each end one line, so "a\r\n\nb" gives "a", "" and "b". A break
// at the very end adds no empty line after it, and an empty text gives an empty list.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines << text.mid(start, i - start);
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

// The lines of SplitLines, each followed by CR LF, in one text: a reply of megabytes is not
// cut into a list of lines first.
QString CrlfLines(const QString& text) {
    QString out;
    // Reserves one extra character for every sixteen, enough when lines ended by a bare LF average
    // sixteen characters with their break, plus the CR LF of an unfinished last line: 1600
    // characters reserve 1702. Shorter lines only make the string grow again.
    out.reserve(text.size() + text.size() / 16 + 2);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            // The view appends the line straight from the source text, without a temporary string
            // for each line.
            out += QStringView(text).sliced(start, i - start);
            out += QLatin1String("\r\n");
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // An unfinished last line also receives its CR LF, so the result is either empty or ends in a
    // line break.
    if (start < text.size()) {
        out += QStringView(text).sliced(start);
        out += QLatin1String("\r\n");
    }
    return out;
}

QByteArray Crlf(const QString& line) {
    return line.toUtf8() + "\r\n";
}

// ---- Reading ---------------------------------------------------------------------------------

struct MimePart {
    QList<QPair<QByteArray, QByteArray>> headers; // name in lower case, value unfolded
    QByteArray primary;                           // upper case
    QByteArray secondary;                         // upper case
    // As the header gives it, without the leading "--". When it is empty a multipart cannot be
    // split and parts stays empty.
    QByteArray boundary;
    // Still in its transfer encoding, which Decoded undoes. A multipart keeps its whole body here
    // as well as the copies held by its parts.
    QByteArray body; // as it stands
    std::vector<MimePart> parts;
    // 0 for the message itself, one more for each multipart around the part.
    int level = 0;
    bool tooDeep = false; // a multipart below kMaxNivel: left unsplit, refused by the walk

    // The name must be given in lower case, as ParsePart stores it. The first of several equal
    // headers wins, and a missing header looks the same as an empty one.
    QByteArray Header(const char* name) const {
        for (const auto& [n, v] : headers)
            if (n == name)
                return v;
        return QByteArray();
    }
};

// Splits "type/subtype; name=value; ..." into the type and its parameters (names lower case,
// values without quotes).
void ParseContentType(const QByteArray& value, QByteArray& primary, QByteArray& secondary,
                      QByteArray& boundary) {
    QList<QByteArray> pieces;
    QByteArray current;
    // A ";" between quotes belongs to the value: boundary="a;b" stays one piece. The quotes
    // themselves stay in the piece until the boundary is taken out below.
    bool quoted = false;
    for (const char c : value) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    // The last piece has no ";" after it. This also leaves one piece, though an empty one, for an
    // empty value.
    pieces << current.trimmed();
    const QByteArray type = pieces.value(0);
    const qsizetype slash = type.indexOf('/');
    primary = (slash < 0 ? type : type.left(slash)).trimmed().toUpper();
    secondary = (slash < 0 ? QByteArray() : type.mid(slash + 1)).trimmed().toUpper();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const qsizetype eq = pieces[i].indexOf('=');
        if (eq < 0)
            continue;
        if (pieces[i].left(eq).trimmed().toLower() == "boundary") {
            QByteArray v = pieces[i].mid(eq + 1).trimmed();
            // The size test keeps a value made of a single quote from counting as both its opening
            // and its closing one.
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            boundary = v;
        }
    }
}

// The start of the first delimiter line at or after `from` ("--" + boundary at a line start,
// then "--" for the closing one, blanks and the line break), or -1. A line that only begins with
// the delimiter is content. `lineEnd` is where the line ends, after its line break.
qsizetype FindDelimiter(const QByteArray& body, qsizetype from, const QByteArray& delimiter,
                        bool& close, qsizetype& lineEnd) {
    // Only at the very start of the body may a delimiter lack a line break before it; everywhere
    // else the search asks for the LF too.
    qsizetype at = from == 0 && body.startsWith(delimiter) ? 0 : -1;
    // Steps back one byte because the LF just before `from` may be the one that introduces the
    // next delimiter. In "--b\n--b\n" the content starts at 4 and its LF is at 3; searching from 4
    // would miss the second delimiter and with it the empty part.
    qsizetype search = std::max<qsizetype>(from - 1, 0);
    while (true) {
        if (at < 0) {
            const qsizetype nl = body.indexOf("\n" + delimiter, search);
            if (nl < 0)
                return -1;
            at = nl + 1;
        }
        qsizetype p = at + delimiter.size();
        close = body.mid(p, 2) == "--";
        if (close)
            p += 2;
        // Blanks between the delimiter and its line break are transport padding, which MIME lets a
        // relay add.
        while (p < body.size() && (body.at(p) == ' ' || body.at(p) == '\t'))
            ++p;
        if (p < body.size() && body.at(p) == '\r' && p + 1 < body.size() && body.at(p + 1) == '\n')
            p += 2;
        else if (p < body.size() && body.at(p) == '\n')
            ++p;
        else if (p < body.size() && !close) {
            // With the boundary "a", the line "--ab" arrives here. `at` already lies past that
            // line's LF, so the next search cannot find the same line again and the loop advances.
            search = at; // not a delimiter: look further
            at = -1;
            continue;
        }
        lineEnd = p;
        return at;
    }
}

// One part: header lines up to the first empty line (folded lines joined), then the body.
MimePart ParsePart(const QByteArray& text, int level) {
    MimePart part;
    part.level = level;
    qsizetype pos = 0;
    QByteArray last;
    // When no empty line is met, `pos` ends up one past the size: all the text has then been read
    // as headers and the body is empty. That is why the body is taken below only after comparing
    // `pos` with the size.
    while (pos <= text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = end + 1;
        if (line.isEmpty())
            break;
        // A line that begins with a blank continues the header before it: "multipart/related;"
        // followed by a line with a tab and "boundary=x" becomes "multipart/related; boundary=x".
        // Without an earlier header it is treated as an ordinary line.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !part.headers.isEmpty()) {
            // A value that starts on the next line gets no blank in front.
            QByteArray& value = part.headers.last().second;
            if (!value.isEmpty())
                value += ' ';
            value += line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, carry no header name and are skipped;
        // reading goes on with the next line.
        if (colon <= 0)
            continue;
        part.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    part.body = pos < text.size() ? text.mid(pos) : QByteArray();
    QByteArray type = part.Header("content-type");
    // MIME's default for a part that does not state its type.
    if (type.isEmpty())
        type = "text/plain";
    ParseContentType(type, part.primary, part.secondary, part.boundary);
    // Levels 0 to 31 are split; a multipart at level 32 is only marked. The mark, rather than a
    // raise here, lets the walk keep what it finds before reaching that part.
    if (part.primary == "MULTIPART" && !part.boundary.isEmpty() && level >= kMaxNivel) {
        part.tooDeep = true;
    } else if (part.primary == "MULTIPART" && !part.boundary.isEmpty()) {
        const QByteArray delimiter = "--" + part.boundary;
        bool close = false;
        qsizetype lineEnd = 0;
        qsizetype at = FindDelimiter(part.body, 0, delimiter, close, lineEnd);
        // A delimiter line that ends the body without a line break is a truncated message: no
        // part follows it.
        while (at >= 0 && !close && lineEnd < part.body.size()) {
            const qsizetype contentStart = lineEnd;
            // The line break before the next delimiter belongs to that delimiter.
            const qsizetype next =
                FindDelimiter(part.body, contentStart, delimiter, close, lineEnd);
            // `next - 1` is the LF before the delimiter, and the CR before it is dropped below. In
            // "--b\r\n\r\nHi\r\n--b--" the content starts at 5 and the next delimiter at 11, so
            // the end moves from 10 to 9 and the part is "\r\nHi": no headers and the body "Hi".
            // The maximum covers an empty part, whose LF lies before its start. Without a next
            // delimiter the part runs to the end of the body.
            qsizetype contentEnd = next < 0 ? part.body.size() : std::max(next - 1, contentStart);
            if (next >= 0 && contentEnd > contentStart && part.body.at(contentEnd - 1) == '\r')
                --contentEnd;
            part.parts.push_back(
                ParsePart(part.body.mid(contentStart, contentEnd - contentStart), level + 1));
            at = next;
        }
    }
    return part;
}

// Works on bytes, so a character of several bytes comes out as its UTF-8 sequence: "=C3=A9" gives
// the two bytes C3 and A9. An "=" that starts neither a soft line break nor a pair of hexadecimal
// digits is kept, and the text after it is read as usual.
QByteArray DecodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out += c;
            continue;
        }
        if (i + 1 < in.size() && (in.at(i + 1) == '\r' || in.at(i + 1) == '\n')) {
            ++i; // soft line break
            if (in.at(i) == '\r' && i + 1 < in.size() && in.at(i + 1) == '\n')
                ++i;
            continue;
        }
        // Exactly two hexadecimal digits: toInt alone would also take a sign or a blank.
        const QByteArray digits = in.mid(i + 1, 2);
        bool ok = digits.size() == 2 && std::isxdigit(static_cast<unsigned char>(digits.at(0))) &&
                  std::isxdigit(static_cast<unsigned char>(digits.at(1)));
        const int value = ok ? digits.toInt(&ok, 16) : 0;
        if (ok) {
            out += char(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// 7bit, 8bit, binary, a missing encoding and an unknown one all return the body unchanged. The
// base64 decoder skips characters outside its alphabet, so the line breaks of an encoded body do
// no harm.
QByteArray Decoded(const MimePart& part) {
    const QByteArray encoding = part.Header("content-transfer-encoding").trimmed().toLower();
    if (encoding == "base64")
        return QByteArray::fromBase64(part.body);
    if (encoding == "quoted-printable")
        return DecodeQuotedPrintable(part.body);
    return part.body;
}

// Collects its results in members rather than returning them, so that LeerMime still has them when
// a part raises midway. The attachment list belongs to the caller and is filled directly.
struct Walk {
    QString data;
    QString contentType;
    TStringList& adjuntos;

    // Visits a part before its children and siblings in message order. Each text part overwrites
    // data and contentType together, which keeps the two consistent and makes the last one win.
    void Part(const MimePart& part) {
        if (part.tooDeep)
            throw Exception(QStringLiteral("Mensaje MIME con más de ") +
                            QString::number(kMaxNivel) +
                            QStringLiteral(" niveles de partes anidadas."));
        const QString primary = QString::fromLatin1(part.primary);
        const QString secondary = QString::fromLatin1(part.secondary);
        const QString cid = QString::fromUtf8(part.Header("content-id"));
        Trace(tlTrace, QStringLiteral("MimePart level: ") + QString::number(part.level));
        Trace(tlTrace, QStringLiteral("MimePart boundary: ") + QString::fromLatin1(part.boundary));
        Trace(tlTrace, QStringLiteral("MimePart CID: ") + cid);
        Trace(tlTrace, QStringLiteral("MimePart primary: ") + primary);
        Trace(tlTrace, QStringLiteral("MimePart secondary: ") + secondary);
        Trace(tlTrace, QStringLiteral("MimePart description: ") +
                           QString::fromUtf8(part.Header("content-description")));
        static const QStringList kText = {QStringLiteral("XOP+XML"), QStringLiteral("XML"),
                                          QStringLiteral("HTML"), QStringLiteral("JSON"),
                                          QStringLiteral("SOAP+XML")};
        // TEXT/PLAIN is not in the list, so a plain text part takes the attachment branch and is
        // kept as "TXT" if it has a Content-ID.
        if ((primary == QLatin1String("APPLICATION") || primary == QLatin1String("TEXT")) &&
            kText.contains(secondary)) {
            contentType = primary + u'/' + secondary;
            data = CrlfLines(QString::fromUtf8(Decoded(part)));
        } else if (primary == QLatin1String("MULTIPART") && secondary == QLatin1String("RELATED")) {
            // The container itself carries nothing.
        } else {
            QString ext = ContentTypeToExt(primary + u'/' + secondary);
            // Types of the format table come with a dot and those of the general table without;
            // removing it gives list entries one form.
            if (ext.startsWith(u'.'))
                ext.remove(0, 1);
            if (ext.isEmpty())
                ext = QStringLiteral("BIN");
            // The Content-ID is what identifies an attachment in its list entry, so a part without
            // one is only traced. A multipart other than RELATED also passes through this branch,
            // and its children are still visited below.
            if (cid.isEmpty()) {
                Trace(tlWarning, QStringLiteral("MimePart primary: ") + primary);
                Trace(tlWarning, QStringLiteral("MimePart secondary: ") + secondary);
                Trace(tlWarning, QStringLiteral("Binary mimepart sin CID"));
            } else {
                // The pointer owns the stream until AddObject has returned, so a raise there frees
                // it. The release must stay after that call.
                auto stream = std::make_unique<TQelParserStream>(Decoded(part));
                adjuntos.AddObject(ext.toUpper() + u'=' + cid, stream.get());
                stream.release();
            }
        }
        for (const MimePart& sub : part.parts)
            Part(sub);
    }
};

} // namespace

// Takes the first row of the kind, so "XML" gives application/xop+xml; moving the rows of kFormats
// would change what requests announce.
QString FormatoToContentType(const QString& kind) {
    const QString upper = kind.toUpper();
    for (const FormatRow& row : kFormats)
        if (upper == QLatin1String(row.kind))
            return QString::fromLatin1(row.type) + u'/' + QString::fromLatin1(row.subtype);
    return QString();
}

// Not an exact inverse of FormatoToContentType: text/html reads as "XML", which translates back to
// application/xop+xml.
QString ContentTypeToFormato(const QString& contentType) {
    const FormatRow* row = FindFormatByType(contentType);
    return row ? QString::fromLatin1(row->kind) : QString();
}

QString ContentTypeToExt(const QString& contentType) {
    if (const FormatRow* row = FindFormatByType(contentType))
        return QString::fromLatin1(row->ext);
    // Without a "/" both halves stay empty, and as no row has an empty type the result is empty.
    const qsizetype slash = contentType.indexOf(u'/');
    const QString type = slash < 0 ? QString() : contentType.left(slash).toUpper();
    const QString subtype = slash < 0 ? QString() : contentType.mid(slash + 1).toUpper();
    for (const MimeRow& row : kMimeTypes)
        if (QString::fromLatin1(row.type).toUpper() == type &&
            QString::fromLatin1(row.subtype).toUpper() == subtype)
            return QString::fromLatin1(row.ext);
    return QString();
}

QByteArray ComponerMime(const QString& data, const QString& contentType, QStringList& headers,
                        const TStringList& adjuntos) {
    Trace(tlTrace, QStringLiteral("TQelWS.ComponerMime(") + contentType + QStringLiteral(")..."));
    const QString boundary = NewBoundary();
    const qsizetype slash = contentType.indexOf(u'/');
    const QString rootType = slash < 0 ? contentType : contentType.left(slash);
    const QString rootSub = slash < 0 ? QString() : contentType.mid(slash + 1);
    const bool xop = rootSub.compare(QLatin1String("xop+xml"), Qt::CaseInsensitive) == 0;

    QByteArray body;
    // The CR LF after the content belongs to the delimiter that follows, so a reader removes it
    // and binary content arrives with its exact bytes. The empty line before the content must be
    // there even for an empty part, since it ends the headers.
    auto addPart = [&](const QStringList& partHeaders, const QByteArray& content) {
        body += Crlf(QStringLiteral("--") + boundary);
        for (const QString& h : partHeaders)
            for (const QString& line : FoldLine(h))
                body += Crlf(line);
        body += "\r\n";
        body += content;
        body += "\r\n";
    };

    QString rootHeader = QStringLiteral("Content-type: ") + rootType + u'/' + rootSub;
    // With application/xop+xml this header has 77 characters, one short of kFoldAt, so it stays on
    // one line; a longer parameter would make FoldLine split it.
    if (xop)
        rootHeader += QStringLiteral("; charset=UTF-8; type=\"application/soap+xml\"");
    QByteArray rootContent;
    for (const QString& line : SplitLines(data))
        rootContent += Crlf(line);
    addPart({rootHeader, QStringLiteral("Content-Transfer-Encoding: 8bit"),
             QStringLiteral("Content-ID: ") + kRootId,
             QStringLiteral("Content-Disposition: inline"),
             QStringLiteral("Content-Description: Message text")},
            rootContent);

    for (int i = 0; i < adjuntos.Count(); ++i) {
        const auto* stream = dynamic_cast<const TQelParserStream*>(adjuntos.Objects(i));
        // Entries that hold another kind of object, or none, are skipped but still use up their
        // index: with streams at 0 and 2 the file names are Fichero0 and Fichero2.
        if (!stream)
            continue;
        const QString entry = adjuntos[i];
        // Splits at the first "=", so the CID may contain others. "pdf=abc" gives ".pdf" and
        // "abc", while "abc" alone gives ".bin" and "abc". The CID is expected without angle
        // brackets, which are added when the part is written.
        const qsizetype eq = entry.indexOf(u'=');
        QString ext = eq < 0 ? QStringLiteral(".bin") : entry.left(eq);
        if (!ext.startsWith(u'.'))
            ext.prepend(u'.');
        const QString cid = eq < 0 ? entry : entry.mid(eq + 1);
        const QString fileName = QStringLiteral("Fichero") + QString::number(i) + ext;
        QString type = QStringLiteral("application/octet-stream");
        const QString upperExt = ext.mid(1).toUpper();
        for (const MimeRow& row : kMimeTypes)
            if (upperExt == QLatin1String(row.ext)) {
                type = QString::fromLatin1(row.type) + u'/' + QString::fromLatin1(row.subtype);
                break;
            }
        addPart({QStringLiteral("Content-type: ") + type + QStringLiteral("; name=\"") + fileName +
                     u'"',
                 QStringLiteral("Content-Transfer-Encoding: binary"),
                 QStringLiteral("Content-ID: <") + cid + u'>',
                 QStringLiteral("Content-Disposition: attachment; FileName=\"") + fileName + u'"',
                 QStringLiteral("Content-Description: Attached file: ") + fileName},
                stream->Bytes);
    }
    body += Crlf(QStringLiteral("--") + boundary + QStringLiteral("--"));

    QString multipart =
        QStringLiteral("Content-type: Multipart/related; boundary=\"") + boundary + u'"';
    // A receiver of an xop message needs these parameters to know the type of the root part, the
    // type of the data inside it and which part is the root.
    if (xop)
        multipart += QStringLiteral("; type=\"application/xop+xml\"; start-info=\"application/"
                                    "soap+xml\"; start=\"") +
                     kRootId + u'"';
    const QStringList added{QStringLiteral("MIME-Version: 1.0 (produced by Synapse)"), multipart};
    // The lines are appended, so a Content-type already in the caller's list is not replaced. They
    // go with the request headers; the body begins directly with its first delimiter.
    headers << added;
    // Turning the whole body into text is costly with large attachments, so it is done only when
    // the trace will take it.
    if (TraceEnabled(tlTrace)) {
        Trace(tlTrace, QStringLiteral("Cabeceras multipart:"));
        for (const QString& h : added)
            Trace(tlTrace, h);
        Trace(tlTrace, QStringLiteral("mimePartMulti.Lines: \r\n") + QString::fromUtf8(body));
        Trace(tlTrace, QStringLiteral("mimePartMulti.Headers: \r\n") + added.join("\r\n"));
    }
    Trace(tlTrace, QStringLiteral("...TQelWS.ComponerMime(") + contentType + u')');
    return body;
}

// The message must begin with its header lines, because the boundary is read from its
// Content-Type; a bare multipart body would not be split.
QString LeerMime(const QByteArray& message, QString& contentType, TStringList& adjuntosRecep) {
    Walk walk{QString(), QString(), adjuntosRecep};
    try {
        // The tree is complete before the walk starts, so a failure while parsing leaves no
        // results, while one during the walk keeps the data and attachments of the parts already
        // visited.
        walk.Part(ParsePart(message, 0));
    } catch (const Exception& e) {
        Trace(tlWarning, QStringLiteral("MimeMess exception: ") + e.Message());
    } catch (const std::exception& e) {
        Trace(tlWarning, QStringLiteral("MimeMess exception: ") + QString::fromLocal8Bit(e.what()));
    }
    contentType = walk.contentType;
    return walk.data;
}
