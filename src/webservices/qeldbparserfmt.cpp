// Value formats of the template engine: how a value becomes text in a document and how a
// received text becomes a statement parameter.
#include "webservices/qeldbparserfmt.h"

#include "base/qelclassesbase.h"
#include "base/qeldateutils.h"
#include "base/trace.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/scripts/qelscripts.h"
#include "fbaccess/ibsql.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/xml/xmldoc.h"
#include "webservices/qeldbparser.h"

#include <QBuffer>
#include <QHash>
#include <cmath>
#include <functional>

namespace {

constexpr QChar kDq = u'"';

QString Dq(const QString& s) {
    return kDq + s + kDq;
}

// None stands for a format whose start matches no entry of kCodes; the switches in WriteValue and
// ReadValue use it to reach their plain text branch.
enum class Code { None, FMT, FDT, UTC, LTC, ISO8601, FI, FFD, FF, FS, B64, XML, BIN, FBL };

struct CodeInfo {
    const char* text;
    Code code;
    // One character after the code is skipped without being checked, so "FF=0.00" and "FF 0.00"
    // both give the argument "0.00". FormatIgnoresErrors gives a meaning to that same character.
    int argStart; // 0-based index where the argument begins, -1 for none
};

// Tested in this order, so that FFD wins over FF.
constexpr CodeInfo kCodes[] = {
    {"FMT", Code::FMT, 4},
    {"FDT", Code::FDT, 4},
    {"UTC", Code::UTC, -1},
    {"LTC", Code::LTC, -1},
    {"ISO8601", Code::ISO8601, -1},
    {"FI", Code::FI, -1},
    {"FFD", Code::FFD, 4},
    {"FF", Code::FF, 3},
    {"FS", Code::FS, 3},
    {"B64", Code::B64, -1},
    {"XML", Code::XML, 4},
    {"BIN", Code::BIN, 4},
    {"FBL", Code::FBL, 4},
};

// The match is a case-sensitive prefix test and the first hit wins, so whatever follows the code
// does not hinder it. An empty or unknown format gives nullptr, which callers must test. The
// pointer refers to the static table and is not owned by the caller.
const CodeInfo* CodeOf(const QString& format) {
    for (const CodeInfo& c : kCodes)
        if (format.startsWith(QLatin1String(c.text)))
            return &c;
    return nullptr;
}

// A format that ends right after its code has nothing at argStart, and mid() then yields an empty
// string. Callers therefore see "FMT" and "FMT=" alike, as a code without argument.
QString ArgOf(const QString& format, const CodeInfo* info) {
    return info && info->argStart >= 0 ? format.mid(info->argStart) : QString();
}

// The codes come back without an argument, so each takes its pattern-free form: FDT goes through
// DateTimeToStr, FF through FloatToStr and FBL writes false or true.
QString DefaultFormat(const Variant& v) {
    switch (v.VarType() & varTypeMask) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varQWord:
        return QStringLiteral("FI");
    case varSingle:
    case varDouble:
    case varCurrency:
        return QStringLiteral("FF");
    case varDate:
        return QStringLiteral("FDT");
    case varBoolean:
        return QStringLiteral("FBL");
    default:
        return QStringLiteral("FS");
    }
}

// A byte array is decoded as UTF-8, because text may also arrive as raw bytes, for instance from a
// blob whose subtype is not text.
QString PlainText(const Variant& v) {
    if (v.VarType() == (varArray | varByte))
        return QString::fromUtf8(v.AsBytes());
    return VarToStr(v);
}

// Cuts to `n` characters counted as code points, so no surrogate pair is split; from the end
// keeps the last `n`.
QString CutChars(const QString& s, qsizetype n, bool fromEnd) {
    // Working on UCS-4 makes one list element equal one code point, so the positions below can be
    // used as character counts.
    const QList<uint> points = s.toUcs4();
    if (points.size() <= n)
        return s;
    const QList<uint> kept = fromEnd ? points.mid(points.size() - n) : points.mid(0, n);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

// Counts code points without converting the string: the two halves of a surrogate pair add one,
// through the high half. On well-formed text this agrees with the counting in CutChars, which
// callers rely on when they compare lengths before cutting.
qsizetype CharCount(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate())
            ++n;
    return n;
}

QString FormatError(const QString& pos, const QString& format, const QString& what) {
    return pos + QStringLiteral(": error en el formato ") + Dq(format) + QStringLiteral(" - ") +
           what;
}

// FS: case letter, then an optional length; `fromEnd` lets a negative length keep the tail.
QString ApplyFS(const QString& text, const QString& format, const QString& arg,
                const std::function<QString()>& pos, bool reading) {
    QString result = text;
    QString rest = arg;
    // The case letter must be taken off before the length is parsed: "L20" lowers the text and
    // leaves "20" for toInt. Changing case first also means that the length is measured on the
    // converted text.
    if (rest.startsWith(u'L')) {
        result = AnsiLowerCase(result);
        rest = rest.mid(1);
    } else if (rest.startsWith(u'U')) {
        result = AnsiUpperCase(result);
        rest = rest.mid(1);
    }
    if (rest.isEmpty())
        return result;
    bool ok = false;
    const int n = rest.toInt(&ok);
    if (!ok)
        throw EQelParser(
            FormatError(pos(), format,
                        QStringLiteral("no se puede convertir la longitud máxima a un integer.")));
    // Reading "ABCDEFG" with length 4 keeps "ABCD" and with -4 keeps "DEFG". When writing, a
    // negative length leaves the text whole.
    const qsizetype count = CharCount(result);
    if (n >= 0 && count > n) {
        result = CutChars(result, n, false);
        Trace(tlInfo, pos() + QStringLiteral(": string cortado a %1 cars.").arg(n));
    } else if (n < 0 && reading && count > -qsizetype(n)) {
        // The widening to qsizetype comes before the minus sign, since negating the smallest int
        // in 32 bits would overflow.
        result = CutChars(result, -qsizetype(n), true);
        Trace(tlInfo, pos() + QStringLiteral(": string cortado a %1 cars.").arg(n));
    }
    return result;
}

void FBLTexts(const QString& format, const QString& arg, const std::function<QString()>& pos,
              QString& falseText, QString& trueText) {
    // These defaults hold when the format has no argument; they are replaced further down only
    // once both custom texts are known to be present.
    falseText = QStringLiteral("false");
    trueText = QStringLiteral("true");
    if (arg.isEmpty())
        return;
    // The false text comes first: "FBL=No,Yes" gives "No" and "Yes". The split is at the first
    // comma, so the second text may itself contain commas. Both are trimmed, and a missing comma
    // is treated like two empty texts.
    const qsizetype comma = arg.indexOf(u',');
    const QString f = comma < 0 ? QString() : arg.left(comma).trimmed();
    const QString t = comma < 0 ? QString() : arg.mid(comma + 1).trimmed();
    if (f.isEmpty() || t.isEmpty())
        throw EQelParser(FormatError(pos(), format,
                                     QStringLiteral("hay que añadir los valores para falso y "
                                                    "verdadero separado por ") +
                                         Dq(QStringLiteral(",")) + QStringLiteral(".")));
    falseText = f;
    trueText = t;
}

// Swaps the process-wide separators for the document's.
QString TranslateSeparators(const QString& text, bool thousandsToo, QChar th, QChar dec) {
    const TFormatSettings& p = FormatSettings();
    QString s = text;
    // FFD asks for the thousands separator to be changed as well; FF passes false and has just its
    // decimal separator changed.
    const bool thDiffers = thousandsToo && th != p.ThousandSeparator;
    if (thDiffers)
        s.replace(p.ThousandSeparator, u'|');
    if (dec != p.DecimalSeparator)
        s.replace(p.DecimalSeparator, dec);
    if (thDiffers)
        s.replace(u'|', th);
    return s;
}

// Carries what WriteCommon needs from its caller, so that the same code serves WriteValue, with
// the parser's separators and position, and FormatearValor, with those passed as arguments.
struct WriteContext {
    // A function rather than a string, so the position text is built only when a message needs it.
    std::function<QString()> pos;
    QChar thousands;
    QChar decimal;
    TIBTransaction* transaction = nullptr;
    // Selects how FDT with a pattern is written: true formats with the process-wide settings,
    // false with settings prepared from the pattern.
    bool engine = true;
};

// The date-time of a value written as an RFC 3339 clock reading: only a finite value between
// the first day of year 1 and the last of year 9999 names one (a NaN or a day beyond that would
// overflow the clock arithmetic).
TDateTime ClockValue(const Variant& v, const QString& format, const WriteContext& ctx) {
    const TDateTime dt = VarToDateTime(v);
    constexpr double kFirst = -693593.0; // 0001-01-01
    constexpr double kEnd = 2958466.0;   // 10000-01-01
    // The finite test has to come first, since a NaN compares false with both limits and would
    // pass them. The lower limit looks at the whole day because dates before day zero carry their
    // time as a negative fraction: -693593.5 is noon of the first day and is accepted. The upper
    // limit is exclusive.
    if (!std::isfinite(dt) || std::trunc(dt) < kFirst || dt >= kEnd)
        throw EQelParser(FormatError(ctx.pos(), format,
                                     QStringLiteral("el valor ") + Dq(VarToDebugStr(v, true)) +
                                         QStringLiteral(" no es una fecha entre los años 1 y "
                                                        "9999.")));
    return dt;
}

// The codes FMT to FS, which FormatearValor shares with the engine; false for the others.
bool WriteCommon(const Variant& v, const QString& format, const CodeInfo* info,
                 const WriteContext& ctx, QString& out) {
    if (!info)
        return false;
    const QString arg = ArgOf(format, info);
    switch (info->code) {
    case Code::FMT:
        // Without a pattern the value is written as plain text; with one it is the single argument
        // of Format, so the pattern should hold one placeholder.
        out = arg.isEmpty() ? PlainText(v) : Format(arg, {v});
        return true;
    case Code::FDT:
        if (arg.isEmpty())
            out = DateTimeToStr(VarToDateTime(v));
        else if (ctx.engine)
            out = FormatDateTime(arg, VarToDateTime(v));
        else {
            TFormatSettings fs;
            GetDateFormatSettings(arg, fs);
            out = FormatDateTime(arg, VarToDateTime(v), fs);
        }
        return true;
    case Code::UTC:
        // The value is taken as local time, and its range is checked before the conversion because
        // the conversion already does clock arithmetic on it.
        out = FormatRFC3339(0, false, LocalToUTC(ClockValue(v, format, ctx)));
        return true;
    case Code::LTC:
        out = DateTimeToRFC3339(false, ClockValue(v, format, ctx));
        return true;
    case Code::ISO8601: {
        // The database does this formatting, through a stored procedure run in the context's
        // transaction, so this code needs a usable transaction where the others do not touch it.
        // The text is the first output; a result that is not an array gives an empty string.
        Variant outputs;
        ExecProc(ctx.transaction, QStringLiteral("UT_FORMAT_FECHA_HORA"),
                 VarArrayOf({Variant::FromDate(VarToDateTime(v)), Variant("ISO8601")}), outputs);
        out = VarIsArray(outputs) ? VarToStr(outputs.GetElement(0)) : QString();
        return true;
    }
    case Code::FI:
        // 64 bits: identifiers and amounts in cents outgrow 32.
        out = QString::number(VarToInt64(v));
        return true;
    case Code::FFD:
    case Code::FF: {
        // Without a pattern a double keeps its 15 significant digits.
        const double d = VarToFloat(v);
        const QString text = arg.isEmpty() ? FloatToStr(d) : FormatFloat(arg, d);
        // FloatToStr and FormatFloat write with the process-wide separators, so the change to the
        // document's separators has to come after them.
        out = TranslateSeparators(text, info->code == Code::FFD, ctx.thousands, ctx.decimal);
        return true;
    }
    case Code::FS:
        out = ApplyFS(PlainText(v), format, arg, ctx.pos, false);
        return true;
    default:
        // B64, XML, BIN and FBL end here with the output untouched, and WriteValue handles them
        // itself.
        return false;
    }
}

// Used for trace lines: 57 characters plus three dots make the 60 allowed.
QString Cut60(const QString& s) {
    return s.size() > 60 ? s.left(57) + QStringLiteral("...") : s;
}

} // namespace

namespace qel::detail {

QString CutToParam(const TIBXSQLVAR& var, const QString& text) {
    // A declared length of zero or less means that no limit is applied.
    const int most = var.DeclaredChars();
    if (most <= 0 || CharCount(text) <= most)
        return text;
    // With three characters or fewer there is no room for text and dots, so the text is simply
    // cut. Otherwise the dots count towards the limit: 12 characters for a parameter of 10 become
    // 7 plus "...".
    if (most <= 3)
        return CutChars(text, most, false);
    return CutChars(text, most - 3, false) + QStringLiteral("...");
}

bool IsBlobVar(const TIBXSQLVAR& var) {
    // The lowest bit of an XSQLVAR type tells whether the column is nullable, so it is masked off
    // before comparing; otherwise nullable blobs would not be recognised.
    return (var.SQLType() & ~1) == sqltBlob;
}

Variant XsqlValue(const TIBXSQLVAR& var) {
    if (var.IsNull())
        return Variant::Null();
    // Subtype 1 is Firebird's text blob and is read as a string. The other subtypes keep their
    // bytes, which PlainText and the B64 format then recognise by the byte array type.
    if (IsBlobVar(var))
        return var.SQLSubtype() == 1 ? Variant(var.AsString()) : Variant(var.AsBytes());
    return var.AsVariant();
}

// The reverse of XsqlValue: byte arrays, such as those ReadValue returns for BIN, are stored
// through the bytes setter and the rest as ordinary variants.
void StoreXsqlValue(TIBXSQLVAR& var, const Variant& value) {
    if (value.VarType() == (varArray | varByte))
        var.SetAsBytes(value.AsBytes());
    else
        var.SetAsVariant(value);
}

// Takes the cut instructions out of a format and hands over their texts: "FS=20%%(ab)##(cd)"
// returns "FS=20" with "ab" as the left cut and "cd" as the right. The outputs may be null when
// just the bare format is wanted, and are left alone when their marker is absent.
QString StripCuts(const QString& format, QString* cutLeft, QString* cutRight,
                  const std::function<QString()>& pos) {
    QString f = format;
    const QString markers[2] = {QStringLiteral("%%("), QStringLiteral("##(")};
    for (int m = 0; m < 2; ++m) {
        const qsizetype at = f.indexOf(markers[m]);
        if (at < 0)
            continue;
        // The text begins after the three characters of the marker and ends at the first closing
        // parenthesis, so it cannot contain one itself.
        const qsizetype close = f.indexOf(u')', at + 3);
        // The position function may be empty, as in the call from FormatIgnoresErrors, and calling
        // an empty std::function would throw a different exception.
        if (close < 0)
            throw EQelParser(FormatError(pos ? pos() : QString(), format,
                                         QStringLiteral("Falta paréntesis cerrado en la "
                                                        "instrucción ") +
                                             markers[m].left(2) + QStringLiteral(".")));
        QString* target = m == 0 ? cutLeft : cutRight;
        if (target)
            *target = f.mid(at + 3, close - at - 3);
        f.remove(at, close + 1 - at);
    }
    return f;
}

// An equals sign directly after the code asks for errors to be ignored: "FI=" does and "FI" does
// not. It occupies the character that ArgOf skips, so "FF=0.00" both sets the mark and keeps its
// pattern "0.00".
bool FormatIgnoresErrors(const QString& format) {
    QString f = format;
    try {
        // The cuts are removed first so that a code preceded by a cut instruction is still found
        // at the start.
        f = StripCuts(format, nullptr, nullptr, {});
    } catch (const Exception&) {
        // A malformed cut instruction counts as not ignoring errors; ReadValue strips the same
        // format and raises the error with its position.
        return false;
    }
    const CodeInfo* info = CodeOf(f);
    if (!info)
        return false;
    const qsizetype markAt = info->code == Code::ISO8601 ? 7 : qsizetype(qstrlen(info->text));
    return f.size() > markAt && f.at(markAt) == u'=';
}

QStringList SplitScript(const QString& script) {
    QStringList statements;
    if (script.trimmed().isEmpty())
        return statements;
    // A reply's template splits the same named statements for every exchange (a thousand for a
    // TicketBAI sheet): each thread keeps the last scripts it split.
    thread_local QHash<QString, QStringList> partidos;
    // The whole script text is the key. Since the table belongs to the thread, no lock is needed.
    if (const auto it = partidos.constFind(script); it != partidos.cend())
        return it.value();
    // The buffer holds UTF-8, and 65001 in the call below is the code page number of UTF-8; the
    // two must stay in step or accented text would be misread.
    QBuffer buffer;
    buffer.setData(script.toUtf8());
    buffer.open(QIODevice::ReadOnly);
    // These variables live outside the loop so that whatever ParseInput leaves in them carries
    // over to the next statement.
    char terminator = ';';
    int line = 1, startLine = 0;
    for (;;) {
        QString statement;
        ParseInput(&buffer, terminator, line, startLine, '\0', 65001, statement);
        // An empty statement is the end signal, and it is not added to the list.
        if (statement.isEmpty())
            break;
        statements << statement;
    }
    // Keeps the table bounded: with 64 scripts stored, the next new one empties it first. Lists
    // already returned are unaffected, because QStringList shares its data by reference count.
    if (partidos.size() >= 64)
        partidos.clear();
    partidos.insert(script, statements);
    return statements;
}

void LogIgnoredReadError(TIBTransaction* transaction, const QString& name, const QString& message) {
    LogMsg(tlWarning, QStringLiteral("TQelDBParser"), QStringLiteral("SetParamFmt"), name,
           QString(), QStringLiteral("Error de lectura ignorado"), message, transaction, false);
}

} // namespace qel::detail

// ---- Writing ---------------------------------------------------------------------------------

QString TQelDBParser::WriteValue(const Variant& aValue, QString& aFormat,
                                 const TQelParamHolder& aHolder) {
    // The format is an in-out parameter: an empty one is replaced by the default for the value's
    // type, and the caller sees which was chosen.
    if (aFormat.isEmpty())
        aFormat = DefaultFormat(aValue);
    WriteContext ctx{[this] { return Pos(); }, ParserThousandSeparator, ParserDecimalSeparator,
                     IBTransaction_, true};
    const CodeInfo* info = CodeOf(aFormat);
    QString out;
    // The codes shared with FormatearValor are tried first; what remains below needs the parser,
    // the holder or has no known code.
    if (WriteCommon(aValue, aFormat, info, ctx, out))
        return out;
    const QString arg = ArgOf(aFormat, info);
    switch (info ? info->code : Code::None) {
    case Code::B64: {
        // Bytes are encoded as they are, while other values are first turned into UTF-8 text.
        const QByteArray bytes = aValue.VarType() == (varArray | varByte)
                                     ? aValue.AsBytes()
                                     : PlainText(aValue).toUtf8();
        return QString::fromLatin1(bytes.toBase64());
    }
    case Code::XML: {
        const QString text = PlainText(aValue);
        if (arg.isEmpty())
            return text;
        const XmlDocument doc = XmlDocument::FromString(text);
        // The argument names a child of the root, and the output is the markup of that node's
        // first child, not of the node itself. For a root holding A, which holds B, the format
        // "XML=A" writes B.
        const XmlNode element = doc.Root().FindChild(arg);
        const QList<XmlNode> children = element ? element.Children() : QList<XmlNode>();
        // A missing node and a node without children both end in this exception, as the list is
        // empty in either case.
        if (children.isEmpty())
            throw Exception(QStringLiteral("No existe el nodo ") + Dq(arg) + QStringLiteral("."));
        out = QString::fromUtf8(children.first().ToBytes(false));
        if (TraceEnabled(tlAll))
            Trace(tlAll, QStringLiteral("GetParamFmt(") + aFormat + QStringLiteral(", ") +
                             Dq(Cut60(text)) + QStringLiteral(": ") + Cut60(out));
        return out;
    }
    case Code::BIN: {
        // The content comes from the blob in the holder, not from aValue, so the holder must
        // supply a field or a column; the field is preferred.
        const TIBXSQLVAR* blob = aHolder.Field ? aHolder.Field : aHolder.Column;
        if (!blob || !qel::detail::IsBlobVar(*blob))
            throw EQelParser(FormatError(Pos(), aFormat,
                                         QStringLiteral("el formato binario solo se permite para "
                                                        "campos binarios (blob) de selección.")));
        // "BIN=PDF=doc1" gives the extension PDF and the identifier doc1, while "BIN=doc1" gives
        // just the identifier.
        const qsizetype eq = arg.indexOf(u'=');
        QString ext = eq < 0 ? QString() : arg.left(eq);
        const QString cid = eq < 0 ? arg : arg.mid(eq + 1);
        // Without an explicit extension, a sibling column named after the blob plus "_EXT" may
        // supply it. The name is cut to 27 characters so that with the suffix it fits Firebird's
        // classic limit of 31. If that yields nothing, BIN is used.
        if (ext.isEmpty() && aHolder.Statement) {
            const int idx =
                aHolder.Statement->FieldIndex(blob->Name().left(27) + QStringLiteral("_EXT"));
            if (idx >= 0)
                ext = aHolder.Statement->Fields(idx).AsString();
        }
        if (ext.isEmpty())
            ext = QStringLiteral("BIN");
        Trace(tlTrace, Pos() + QStringLiteral(": añadir un binario con <extensión>=<CID> ") +
                           Dq(ext + u'=' + cid));
        // The bytes travel as an attachment and the document receives only the identifier, by
        // which the BIN branch of ReadValue looks attachments up.
        AddAttachment(ext + u'=' + cid, blob->AsBytes());
        return cid;
    }
    case Code::FBL: {
        QString falseText, trueText;
        FBLTexts(
            aFormat, arg, [this] { return Pos(); }, falseText, trueText);
        bool truth = false;
        if (aValue.VarType() == varBoolean)
            truth = aValue.AsBoolean();
        else {
            const QString t = PlainText(aValue);
            // A value that is not a boolean is judged by its first character, so "S", "yes" and 1
            // are true, while an empty text, "N" and 0 are false.
            truth = !t.isEmpty() && QStringLiteral("SYsy1").contains(t.at(0));
        }
        return truth ? trueText : falseText;
    }
    default:
        return PlainText(aValue);
    }
}

// Formats a value without a parser instance's separators or position: a null separator means the
// process-wide one, and aPrefix takes the place of the position in messages. Returns false with
// aResult untouched when the code is not one of the nine accepted. The transaction matters for
// ISO8601 alone.
bool TQelDBParser::FormatearValor(TIBTransaction* aTransaction, const Variant& aValue,
                                  const QString& aFormat, QString& aResult, const QString& aPrefix,
                                  QChar aThousandSeparator, QChar aDecimalSeparator) {
    const CodeInfo* info = CodeOf(aFormat);
    if (!info ||
        (info->code != Code::FMT && info->code != Code::FDT && info->code != Code::UTC &&
         info->code != Code::LTC && info->code != Code::ISO8601 && info->code != Code::FI &&
         info->code != Code::FFD && info->code != Code::FF && info->code != Code::FS))
        return false;
    const TFormatSettings& p = FormatSettings();
    WriteContext ctx{[aPrefix] { return aPrefix; },
                     aThousandSeparator.isNull() ? p.ThousandSeparator : aThousandSeparator,
                     aDecimalSeparator.isNull() ? p.DecimalSeparator : aDecimalSeparator,
                     aTransaction, false};
    return WriteCommon(aValue, aFormat, info, ctx, aResult);
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

// The scanning counterpart of FMT: the literal text around the first placeholder is matched and
// the placeholder's part converted.
bool ScanFmt(const QString& pattern, const QString& text, Variant& value) {
    static const char* const kHoles[] = {"%d", "%f", "%s", "%c"};
    for (const char* hole : kHoles) {
        const qsizetype at = pattern.indexOf(QLatin1String(hole));
        if (at < 0)
            continue;
        const QString prefix = pattern.left(at);
        const QString suffix = pattern.mid(at + 2);
        // With the pattern "No. %d kg" and the text "No. 25 kg", the prefix is removed to leave
        // "25 kg", and the first character of the suffix, a space, ends the part at "25". A text
        // that lacks the prefix is kept from its beginning.
        QString part = text.startsWith(prefix) ? text.mid(prefix.size()) : text;
        if (!suffix.isEmpty()) {
            const qsizetype end = part.indexOf(suffix.at(0));
            if (end >= 0)
                part.truncate(end);
        }
        switch (hole[1]) {
        case 'd':
            value = Variant(StrToInt64(part.trimmed()));
            break;
        case 'f':
            value = Variant(StrToFloat(part.trimmed()));
            break;
        case 's': {
            // As in scanf, a string placeholder takes one word: leading blanks are skipped and the
            // next space ends it.
            const QString trimmed = part.trimmed();
            const qsizetype blank = trimmed.indexOf(u' ');
            value = Variant(blank < 0 ? trimmed : trimmed.left(blank));
            break;
        }
        default:
            value = Variant(part.left(1));
        }
        return true;
    }
    // A pattern without a placeholder leaves the value unset, and ReadValue passes this result on
    // in aHasValue.
    return false;
}

} // namespace

// Turns received text into a parameter value in three steps: strip the cut instructions from the
// format, apply them to the text, then convert by code. Conversion errors leave as exceptions;
// aHasValue becomes false only for an FMT pattern that has no placeholder.
Variant TQelDBParser::ReadValue(const QString& aName, const QString& aFormat, const QString& aInput,
                                bool& aHasValue) {
    Q_UNUSED(aName);
    aHasValue = true;
    QString cutLeft, cutRight;
    const QString format =
        qel::detail::StripCuts(aFormat, &cutLeft, &cutRight, [this] { return Pos(); });
    QString text = aInput;
    // The left cut goes first, so the right marker is searched in what remains and an earlier
    // occurrence cannot end the text. "Ref; no: 123; x" with left cut ": " and right cut ";" gives
    // "123". A marker that is not found changes nothing.
    if (!cutLeft.isEmpty()) {
        if (const qsizetype at = text.indexOf(cutLeft); at >= 0) {
            text = text.mid(at + cutLeft.size());
            Trace(tlInfo,
                  Pos() + QStringLiteral(": string truncado por el lado izquierdo a ") + Dq(text));
        }
    }
    if (!cutRight.isEmpty()) {
        if (const qsizetype at = text.indexOf(cutRight); at >= 0) {
            text.truncate(at);
            Trace(tlInfo,
                  Pos() + QStringLiteral(": string truncado por el lado derecho a ") + Dq(text));
        }
    }
    const CodeInfo* info = CodeOf(format);
    const QString arg = ArgOf(format, info);
    switch (info ? info->code : Code::None) {
    case Code::FMT: {
        if (arg.isEmpty())
            return Variant(text);
        Variant value;
        aHasValue = ScanFmt(arg, text, value);
        return value;
    }
    case Code::FDT: {
        if (arg.isEmpty())
            return Variant::FromDate(StrToDateTime(text));
        // A copy, so the separator chosen for this text does not alter the process-wide settings.
        // A slash in third place, as in "31/12/2024", makes the slash the date separator.
        TFormatSettings fs = FormatSettings();
        if (text.size() > 2 && text.at(2) == u'/')
            fs.DateSeparator = u'/';
        return Variant::FromDate(ScanDateTime(arg, text, fs));
    }
    case Code::UTC:
    case Code::LTC:
        // An RFC 3339 text states its own offset, so both codes can share one reader.
        return Variant::FromDate(RFC3339ToLocalTime(text));
    case Code::ISO8601: {
        // ParseRFC3339 needs a place for the offset, but its value is not used here.
        int offset = 0;
        return Variant::FromDate(ParseRFC3339(text, offset, true));
    }
    case Code::FI:
        return Variant(StrToInt64(text));
    case Code::FF:
    case Code::FFD: {
        QString number = text;
        // This must come before the decimal change: "1,234.56" becomes "1234.56" and then
        // "1234,56" for a process with decimal commas. In the opposite order the new decimal comma
        // would be removed too.
        if (info->code == Code::FF)
            number.remove(ParserThousandSeparator);
        const QChar processDec = FormatSettings().DecimalSeparator;
        // StrToFloat expects the process-wide decimal separator, so the document's is replaced at
        // its first occurrence.
        if (ParserDecimalSeparator != processDec) {
            const qsizetype at = number.indexOf(ParserDecimalSeparator);
            if (at >= 0)
                number[at] = processDec;
        }
        return Variant(StrToFloat(number));
    }
    case Code::FS:
        return Variant(ApplyFS(
            text, format, arg, [this] { return Pos(); }, true));
    case Code::B64:
        return Variant(QString::fromUtf8(QByteArray::fromBase64(text.toUtf8())));
    case Code::BIN: {
        // The received text is the identifier of an attachment, and the value is that attachment's
        // bytes; an unknown identifier raises an error.
        QByteArray bytes;
        if (!FindAttachment(text, bytes))
            throw EQelParser(
                FormatError(Pos(), aFormat,
                            QStringLiteral("no se puede encontrar el binario con CID ") + Dq(text) +
                                QStringLiteral(".")));
        Trace(tlTrace, Pos() + QStringLiteral(": exportar el binario con CID ") + Dq(text));
        return Variant(bytes);
    }
    case Code::FBL: {
        QString falseText, trueText;
        FBLTexts(
            aFormat, arg, [this] { return Pos(); }, falseText, trueText);
        // The value handed to the statement is "S" or "N", not a boolean, and WriteValue maps
        // those back to the true and false texts. The comparison is exact, including case and
        // blanks, and other texts are refused.
        if (text == trueText)
            return Variant(QStringLiteral("S"));
        if (text == falseText)
            return Variant(QStringLiteral("N"));
        throw EQelParser(
            FormatError(Pos(), aFormat,
                        QStringLiteral("el valor recibido ") + Dq(text) +
                            QStringLiteral(" no coincide con los valores permitidos.")));
    }
    default:
        // Reached by unknown or empty formats and by XML, which has no conversion when reading;
        // the cuts have already been applied.
        return Variant(text);
    }
}
