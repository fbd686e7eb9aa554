/*
 * Reads xlsx packages into a workbook and writes a workbook out as one. Reading follows the
 * relationships from the package to the workbook part, loads shared strings and styles first
 * because cells refer to them by index, then fills each sheet from a stream. Writing builds the
 * XML of the sheets in memory first, which also collects their shared strings, and then adds the
 * parts to the zip. Each direction runs in an object made for a single package, which holds its
 * tables and counters. With boPassThrough set, the functions in OOXMLHooks are called at fixed
 * points to carry further content.
 */
#include "platform/sheet/ooxmlrw.h"

#include "platform/sheet/detail/sheetxml.h"
#include "platform/sheet/sheethooks.h"
#include "platform/sheet/sheetzip.h"
#include "platform/sheet/workbook.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <cmath>
#include <map>

using namespace qel::detail;

TsSpreadReaderWriter::~TsSpreadReaderWriter() = default;

namespace {

constexpr const char* NsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Needed for reading as well as writing: the "id" attributes of sheets and hyperlinks are looked
// up in this namespace.
constexpr const char* NsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in a slash, so a type is made by appending its last word, such as "comments". TypeIs
// compares that last part.
constexpr const char* RelTypeBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Limits are counts and the code's row and column numbers start at 0, so the last row is 1048575
// and the last column 16383.
constexpr uint32_t MaxRows = 1048576;
constexpr uint32_t MaxCols = 16384;
// What a workbook may hold before it is refused: a package of a few megabytes can unpack to
// hundreds of millions of empty strings, cells or styles, which no real workbook carries.
constexpr uint64_t MaxCells = 4'000'000;
constexpr size_t MaxSharedStrings = 4'000'000;
// Limits the font list as well as the cell formats.
constexpr size_t MaxCellFormats = 65'000;

bool LocalIs(const xmlNode* n, const char* localName) {
    return n && n->type == XML_ELEMENT_NODE &&
           qstrcmp(reinterpret_cast<const char*>(n->name), localName) == 0;
}

// The first child element with that local name (any namespace, so strict packages read too).
xmlNode* Child(const xmlNode* n, const char* localName) {
    // A null n simply has no children, so the result of one search can be passed on without
    // testing it.
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (LocalIs(c, localName))
            return c;
    return nullptr;
}

QString Attr(const xmlNode* n, const char* localName) {
    return NodeAttr(n, nullptr, localName);
}

// "_x000D_" escapes of characters XML cannot hold.
QString DecodeXString(const QString& s) {
    // Most texts hold no escape and are returned unchanged.
    if (!s.contains(u"_x"))
        return s;
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        // An escape takes seven characters, so the closing underscore is at i + 6. For "_x000D_"
        // at 0 the digits are at 2 to 5 and give 13, and i moves by 6 here and by 1 in the loop.
        // If the digits are not hexadecimal, the underscore is kept as ordinary text.
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint v = s.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(v));
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Writes text so that DecodeXString gives it back: control characters and anything that already
// looks like an escape are encoded, then the result is escaped for XML.
void AppendXString(QByteArray& out, const QString& s) {
    QString t;
    bool needs = false;
    // Line feeds and tabs are left alone here because AppendEscaped writes them as character
    // references. Other control characters would be dropped there, so they must be encoded first.
    for (const QChar c : s)
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t') || c == u'\r')
            needs = true;
    if (!needs && !s.contains(u"_x")) {
        AppendEscaped(out, s);
        return;
    }
    t.reserve(s.size() + 8);
    for (int i = 0; i < s.size(); ++i) {
        // "_x0041_" becomes "_x005F_x0041_". Decoding turns the first seven characters into "_"
        // and copies "x0041_" after it, which restores the text.
        const QChar c = s[i];
        // A literal "_x0041_" would read back as "A": escape its underscore.
        const bool literal = c == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_';
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t') || c == u'\r' || literal)
            t += QStringLiteral("_x%1_").arg(
                QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
        else
            t += c;
    }
    AppendEscaped(out, t);
}

// Text of a rich or plain string item (<si>, <is>, <text>): its <t> elements, phonetic runs left
// out.
QString StringItemText(const xmlNode* n) {
    QString s;
    // Phonetic text sits in elements with other names than "t" and "r", so it is passed over
    // without a special test.
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
        if (LocalIs(c, "t"))
            s += NodeText(c);
        else if (LocalIs(c, "r"))
            if (const xmlNode* t = Child(c, "t"))
                s += NodeText(t);
    }
    return DecodeXString(s);
}

// The same text read from the stream, from the start of a string item (a shared string or a
// comment's text) to its end, without making a tree of it: "t" children and the "t" of "r" runs,
// phonetic runs left out.
QString StreamedItemText(SheetXmlStream& x) {
    // An empty item has no end node, and waiting for one would consume the items after it.
    if (x.IsEmptyElement())
        return {};
    const int depth = x.Depth();
    QString s;
    // Depths of the open run and the open "t", or -1 when there is none. With an "si" at depth 1,
    // a run is at 2 and its "t" at 3.
    int inRun = -1, inText = -1;
    while (x.Read()) {
        const int d = x.Depth();
        // An end node has the depth of its start. At the item's own end the reader stays on that
        // node, so the caller's next Read continues after the item.
        if (x.IsEnd()) {
            if (d <= depth)
                break;
            if (d == inText)
                inText = -1;
            else if (d == inRun)
                inRun = -1;
            continue;
        }
        if (x.IsStart()) {
            // An empty element never reports an end, so recording its depth would leave the state
            // open. Elements inside a "t" are ignored too.
            if (inText >= 0 || x.IsEmptyElement())
                continue;
            // A "t" counts as a direct child of the item or of an open run, and nowhere else.
            if (d == depth + 1 && qstrcmp(x.LocalName(), "r") == 0)
                inRun = d;
            else if (qstrcmp(x.LocalName(), "t") == 0 &&
                     (d == depth + 1 || (inRun >= 0 && d == inRun + 1)))
                inText = d;
            continue;
        }
        if (inText >= 0)
            s += x.Value();
    }
    return DecodeXString(s);
}

// Turns a reference such as "B3" into row 2 and column 1. On failure row and col are left as they
// were. A "$" is neither a letter nor a digit, so "$B$3" is rejected.
bool ParseCellRef(const QString& ref, uint32_t& row, uint32_t& col) {
    int i = 0;
    while (i < ref.size() && ref[i].isLetter())
        ++i;
    const int64_t c = ColumnFromLetters(ref.left(i));
    bool ok = false;
    const uint r = ref.mid(i).toUInt(&ok);
    if (c < 0 || c >= MaxCols || !ok || r == 0 || r > MaxRows)
        return false;
    row = r - 1;
    col = uint32_t(c);
    return true;
}

// Returns days since 30 December 1899 with the time as a fraction: "1900-01-01T12:00:00" gives
// 2.5.
double IsoToDateTime(const QString& text) {
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
    if (!dt.isValid())
        throw ESpreadsheetError(QStringLiteral("Invalid date \"%1\".").arg(text));
    // Keeps the clock reading and drops any zone, so a change to summer time cannot shift the
    // difference to the base, which is also in UTC.
    dt.setTimeSpec(Qt::UTC);
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return double(base.msecsTo(dt)) / 86400000.0;
}

QString BuiltinNumberFormat(int id) {
    static const std::map<int, const char*> codes = {{1, "0"},
                                                     {2, "0.00"},
                                                     {3, "#,##0"},
                                                     {4, "#,##0.00"},
                                                     {9, "0%"},
                                                     {10, "0.00%"},
                                                     {11, "0.00E+00"},
                                                     {12, "# ?/?"},
                                                     {13, "# ?"
                                                          "?/?"
                                                          "?"},
                                                     {14, "dd/mm/yyyy"},
                                                     {15, "d-mmm-yy"},
                                                     {16, "d-mmm"},
                                                     {17, "mmm-yy"},
                                                     {18, "h:mm AM/PM"},
                                                     {19, "h:mm:ss AM/PM"},
                                                     {20, "hh:mm"},
                                                     {21, "hh:mm:ss"},
                                                     {22, "dd/mm/yyyy hh:mm"},
                                                     {37, "#,##0 ;(#,##0)"},
                                                     {38, "#,##0 ;[Red](#,##0)"},
                                                     {39, "#,##0.00;(#,##0.00)"},
                                                     {40, "#,##0.00;[Red](#,##0.00)"},
                                                     {45, "mm:ss"},
                                                     {46, "[h]:mm:ss"},
                                                     {47, "mmss.0"},
                                                     {48, "##0.0E+0"},
                                                     {49, "@"}};
    // An unlisted number, 0 included, gives a null string, which leaves the cell format without a
    // number format.
    auto it = codes.find(id);
    return it == codes.end() ? QString() : QString::fromLatin1(it->second);
}

struct Rel {
    QString id, type, target; // target resolved to a package path unless external
    bool external = false;
};

// Compares the last segment of the type, so strict and transitional packages match alike. The
// slash keeps out a longer name that merely ends in the same letters.
bool TypeIs(const Rel& r, const char* suffix) {
    return r.type.endsWith(QLatin1Char('/') + QLatin1String(suffix));
}

// An empty part stands for the package itself, whose relationships are in "_rels/.rels". A part
// without a relationships file has an empty list, which is not an error.
std::vector<Rel> ReadRels(const TsZipReader& zip, const QString& part) {
    std::vector<Rel> rels;
    const QString relsPart = RelationshipsPartOf(part);
    if (!zip.HasEntry(relsPart))
        return rels;
    SheetXmlDoc doc = ParseSheetXml(zip.ReadEntry(relsPart), relsPart);
    for (xmlNode* n = xmlDocGetRootElement(doc.get())->children; n; n = n->next) {
        if (!LocalIs(n, "Relationship"))
            continue;
        Rel r{Attr(n, "Id"), Attr(n, "Type"), Attr(n, "Target"), false};
        // External targets, such as web addresses, stay as written. The others are relative to the
        // folder of the source part and are resolved to a package path.
        r.external = Attr(n, "TargetMode").compare(u"External", Qt::CaseInsensitive) == 0;
        if (!r.external)
            r.target = ResolvePartPath(part, r.target);
        rels.push_back(std::move(r));
    }
    return rels;
}

// The pointer refers into the caller's vector, so it must not be used after the vector changes or
// goes away.
const Rel* FindRel(const std::vector<Rel>& rels, const QString& id) {
    for (const Rel& r : rels)
        if (r.id == id)
            return &r;
    return nullptr;
}

const Rel* FindRelOfType(const std::vector<Rel>& rels, const char* suffix) {
    for (const Rel& r : rels)
        if (TypeIs(r, suffix))
            return &r;
    return nullptr;
}

// Holds the tables of one package while it is read. The order in Run matters: strings_ and
// xfFormats_ must be filled before the first sheet, and cellCount_ adds up over the whole
// workbook.
class OOXMLReading {
public:
    OOXMLReading(TsSpreadOOXMLReader& reader, TsZipReader& zip)
        : reader_(reader), wb_(reader.Workbook()), zip_(zip) {}

    void Run() {
        // Used when the package has no internal relationship to an office document.
        QString wbPart = QStringLiteral("xl/workbook.xml");
        for (const Rel& r : ReadRels(zip_, QString()))
            if (TypeIs(r, "officeDocument") && !r.external)
                wbPart = r.target;
        if (!zip_.HasEntry(wbPart))
            throw ESpreadsheetError(
                QStringLiteral("The package has no workbook part \"%1\".").arg(wbPart));
        const std::vector<Rel> wbRels = ReadRels(zip_, wbPart);
        // Both parts are optional. Without styles, cells get format 0; without shared strings, a
        // cell that refers to one raises an error.
        if (const Rel* r = FindRelOfType(wbRels, "sharedStrings"); r && zip_.HasEntry(r->target))
            ReadSharedStrings(r->target);
        if (const Rel* r = FindRelOfType(wbRels, "styles"); r && zip_.HasEntry(r->target))
            ReadStyles(r->target);

        SheetXmlDoc doc = ParseSheetXml(zip_.ReadEntry(wbPart), wbPart);
        const xmlNode* sheets = Child(xmlDocGetRootElement(doc.get()), "sheets");
        std::vector<std::pair<TsWorksheet*, QString>> read; // each sheet with its part
        for (const xmlNode* s = sheets ? sheets->children : nullptr; s; s = s->next) {
            if (!LocalIs(s, "sheet"))
                continue;
            const QString name = Attr(s, "name");
            // The order of the "sheet" elements sets the order of the sheets. The file of each one
            // is found through the relationship id, not through its name.
            const Rel* rel = FindRel(wbRels, NodeAttr(s, NsRel, "id"));
            if (!rel) // strict packages put the id in their own namespace
                for (const xmlAttr* a = s->properties; a && !rel; a = a->next)
                    if (qstrcmp(reinterpret_cast<const char*>(a->name), "id") == 0 && a->ns)
                        rel = FindRel(wbRels, NodeText(reinterpret_cast<const xmlNode*>(a)));
            if (!rel || rel->external)
                throw ESpreadsheetError(
                    QStringLiteral("The sheet \"%1\" has no part in the package.").arg(name));
            TsWorksheet* sheet = wb_.AddWorksheetAsRead(name);
            ReadSheet(*sheet, rel->target);
            read.emplace_back(sheet, rel->target);
        }
        // The sheets' stores once every sheet is there: what a sheet keeps may depend on how
        // many sheets the workbook has.
        if ((wb_.Options() & boPassThrough) && OOXMLHooks().SheetRead)
            for (const auto& [sheet, part] : read)
                OOXMLHooks().SheetRead(reader_, *sheet, zip_, part);
        if ((wb_.Options() & boPassThrough) && OOXMLHooks().WorkbookRead)
            OOXMLHooks().WorkbookRead(reader_, wb_, zip_);
    }

private:
    // Positions in strings_ are the numbers that cells use, so an empty item must add an entry
    // too.
    void ReadSharedStrings(const QString& part) {
        SheetXmlStream x(zip_.ReadEntry(part), part);
        while (x.Read()) {
            if (x.IsStart() && x.Depth() == 1 && qstrcmp(x.LocalName(), "si") == 0) {
                if (strings_.size() >= MaxSharedStrings)
                    throw ESpreadsheetError(
                        QStringLiteral("The part \"%1\" has too many shared strings.").arg(part));
                strings_.push_back(StreamedItemText(x));
            }
        }
    }

    // Read as a stream: the number formats, which fonts are bold and the cell formats, each
    // from the first list of its kind.
    void ReadStyles(const QString& part) {
        SheetXmlStream x(zip_.ReadEntry(part), part);
        QHash<int, QString> numFmts;
        std::vector<bool> boldFonts;
        // Fonts and number formats are kept as numbers until the part has been read. Resolving
        // them afterwards makes the order of the lists in the file irrelevant.
        struct Xf {
            int fontId, numFmtId;
        };
        std::vector<Xf> xfs;
        QByteArray section; // the list being read (a child of the root)
        QSet<QByteArray> done;
        while (x.Read()) {
            const int d = x.Depth();
            if (x.IsEnd() && d == 1) {
                done.insert(section);
                section.clear();
            }
            if (!x.IsStart())
                continue;
            const char* ln = x.LocalName();
            if (d == 1) {
                // A list that is empty or repeats an earlier one clears section, so its children
                // match none of the branches below.
                section = ln;
                if (done.contains(section) || x.IsEmptyElement()) {
                    done.insert(section);
                    section.clear();
                }
            } else if (d == 2 && section == "numFmts" && qstrcmp(ln, "numFmt") == 0) {
                numFmts.insert(x.Attribute(nullptr, "numFmtId").toInt(),
                               x.Attribute(nullptr, "formatCode"));
            } else if (d == 2 && section == "fonts" && qstrcmp(ln, "font") == 0) {
                if (boldFonts.size() >= MaxCellFormats)
                    throw ESpreadsheetError(
                        QStringLiteral("The part \"%1\" has too many fonts.").arg(part));
                // The entry is added before the font's content is looked at, because even an empty
                // font takes up a number that cell formats may use.
                boldFonts.push_back(false);
                if (x.IsEmptyElement())
                    continue;
                // Only the first "b" of a font counts.
                bool seen = false;
                // Consumes the font up to its end node at depth 2, so the outer loop goes on with
                // the next font.
                while (x.Read() && !(x.IsEnd() && x.Depth() == 2))
                    if (!seen && x.IsStart() && x.Depth() == 3 &&
                        qstrcmp(x.LocalName(), "b") == 0) {
                        seen = true;
                        const QString v = x.Attribute(nullptr, "val");
                        // "<b/>" has no "val" and means bold. "0" and "false" turn it off.
                        boldFonts.back() =
                            v != u"0" && v.compare(u"false", Qt::CaseInsensitive) != 0;
                    }
            } else if (d == 2 && section == "cellXfs" && qstrcmp(ln, "xf") == 0) {
                if (xfs.size() >= MaxCellFormats)
                    throw ESpreadsheetError(
                        QStringLiteral("The part \"%1\" has too many cell formats.").arg(part));
                xfs.push_back({x.Attribute(nullptr, "fontId").toInt(),
                               x.Attribute(nullptr, "numFmtId").toInt()});
            }
        }
        for (const Xf& xf : xfs) {
            TsCellFormat f;
            // A font number outside the list gives a format that is not bold instead of an error.
            f.Bold = xf.fontId >= 0 && size_t(xf.fontId) < boldFonts.size() &&
                     boldFonts[size_t(xf.fontId)];
            // A format code from the file takes precedence over the built-in one with the same
            // number.
            f.NumberFormat = numFmts.contains(xf.numFmtId) ? numFmts.value(xf.numFmtId)
                                                           : BuiltinNumberFormat(xf.numFmtId);
            // The position in xfFormats_ is the file's format number, and the value is the
            // workbook's index for it. FormatOfStyle translates between them.
            xfFormats_.push_back(wb_.AddCellFormat(f));
        }
    }

    // A missing, unreadable or unknown style gives format 0, which the callers treat as having no
    // special format.
    int FormatOfStyle(const QString& s) const {
        if (s.isEmpty())
            return 0;
        const int xf = s.toInt();
        return xf >= 0 && size_t(xf) < xfFormats_.size() ? xfFormats_[size_t(xf)] : 0;
    }

    void ReadSheet(TsWorksheet& sheet, const QString& part) {
        if (!zip_.HasEntry(part))
            throw ESpreadsheetError(
                QStringLiteral("The sheet \"%1\" has no part \"%2\" in the package.")
                    .arg(sheet.Name(), part));
        // Links are collected first and written at the end, when the sheet's relationships have
        // been read and can supply their targets.
        struct Link {
            QString ref, rid, location;
        };
        std::vector<Link> links;
        {
            // The inner block releases the stream and its copy of the part before the comments are
            // read.
            SheetXmlStream x(zip_.ReadEntry(part), part);
            // Positions to use when a row or a cell has no "r". After row 5 (index 4) a row
            // without a number gets index 5, and after cell B a cell without a reference goes to
            // C.
            uint32_t nextRow = 0, row = 0, nextCol = 0;
            while (x.Read()) {
                if (!x.IsStart())
                    continue;
                const char* ln = x.LocalName();
                if (qstrcmp(ln, "row") == 0) {
                    const QString r = x.Attribute(nullptr, "r");
                    if (!r.isEmpty()) {
                        const uint v = r.toUInt();
                        if (v == 0 || v > MaxRows)
                            throw ESpreadsheetError(
                                QStringLiteral("Invalid row number \"%1\" in \"%2\".")
                                    .arg(r, part));
                        row = v - 1;
                    } else {
                        row = nextRow;
                    }
                    nextRow = row + 1;
                    nextCol = 0;
                    // The style of a row takes effect just when the row says that it has a custom
                    // format.
                    if (x.Attribute(nullptr, "customFormat") == u"1" ||
                        x.Attribute(nullptr, "customFormat") == u"true")
                        sheet.SetRowFormat(row, FormatOfStyle(x.Attribute(nullptr, "s")));
                } else if (qstrcmp(ln, "col") == 0) {
                    const int f = FormatOfStyle(x.Attribute(nullptr, "style"));
                    const uint lo = x.Attribute(nullptr, "min").toUInt(),
                               hi = x.Attribute(nullptr, "max").toUInt();
                    // "min" and "max" count from 1 and include both ends: 2 to 4 sets columns 1, 2
                    // and 3. The upper end is cut at MaxCols, which bounds the loop whatever the
                    // file says.
                    if (f > 0 && lo >= 1)
                        for (uint c = lo; c <= std::min<uint>(hi, MaxCols); ++c)
                            sheet.SetColFormat(c - 1, f);
                } else if (qstrcmp(ln, "c") == 0) {
                    uint32_t r = row, c = nextCol;
                    const QString ref = x.Attribute(nullptr, "r");
                    // A reference replaces both the row and the column worked out so far. Without
                    // one, r and c keep the implied position.
                    if (!ref.isEmpty() && !ParseCellRef(ref, r, c))
                        throw ESpreadsheetError(
                            QStringLiteral("Invalid cell reference \"%1\" in \"%2\".")
                                .arg(ref, part));
                    nextCol = c + 1;
                    // Counted before any content is looked at, so blank cells use up the limit
                    // too.
                    CountCells(1, sheet);
                    const QString t = x.Attribute(nullptr, "t");
                    const int format = FormatOfStyle(x.Attribute(nullptr, "s"));
                    // An empty cell has no children to expand. It leaves a trace in the sheet just
                    // when it has a format.
                    if (x.IsEmptyElement()) {
                        if (format > 0)
                            sheet.GetCell(r, c).FormatIndex = format;
                        continue;
                    }
                    // The expanded node is valid until the Skip below, so ReadCell copies what it
                    // needs and keeps no pointer into it.
                    ReadCell(sheet, r, c, t, format, x.Expand(), part);
                    x.Skip();
                } else if (qstrcmp(ln, "hyperlink") == 0) {
                    links.push_back({x.Attribute(nullptr, "ref"), x.Attribute(NsRel, "id"),
                                     x.Attribute(nullptr, "location")});
                }
            }
        }
        const std::vector<Rel> rels = ReadRels(zip_, part);
        if (const Rel* r = FindRelOfType(rels, "comments"); r && zip_.HasEntry(r->target))
            ReadComments(sheet, r->target);
        for (const Link& l : links) {
            uint32_t r = 0, c = 0;
            // A link on a range such as "A1:B2" goes to its first cell. A link with an unreadable
            // reference is left out without an error.
            if (!ParseCellRef(l.ref.section(u':', 0, 0), r, c))
                continue;
            QString target;
            // The target and the location are joined with "#". A link inside the workbook has just
            // a location, so "Sheet2!A1" becomes "#Sheet2!A1", the form that WriteSheet
            // recognises.
            if (const Rel* rel = FindRel(rels, l.rid))
                target = rel->target;
            if (!l.location.isEmpty())
                target += u'#' + l.location;
            if (!target.isEmpty())
                sheet.WriteHyperlink(r, c, target);
        }
    }

    // Stores one cell from its expanded node. The type t decides how the value is read; the format
    // and the formula are set last, except for a cell without a value, which returns early.
    void ReadCell(TsWorksheet& sheet, uint32_t r, uint32_t c, const QString& t, int format,
                  const xmlNode* node, const QString& part) {
        const xmlNode* v = Child(node, "v");
        const QString value = v ? NodeText(v) : QString();
        // A formula keeps its text (array and data-table formulas, which the model cannot say,
        // only their results); one without a stored result (as written by programs that do not
        // calculate) is an empty cell with its formula.
        const xmlNode* f = Child(node, "f");
        // The type of the formula is empty for an ordinary one. A cell that shares a formula
        // without repeating its text ends up with its value alone.
        const QString kind = f ? Attr(f, "t") : QString();
        const QString formula = f && (kind.isEmpty() || kind == u"normal" || kind == u"shared")
                                    ? NodeText(f)
                                    : QString();
        TsCell* cell = nullptr;
        auto bad = [&] {
            return ESpreadsheetError(QStringLiteral("Invalid value \"%1\" in cell %2%3 of \"%4\".")
                                         .arg(value, ColumnLetters(c))
                                         .arg(r + 1)
                                         .arg(part));
        };
        // Tested before the missing "v", because inline text is held in "is" and such a cell
        // normally has no "v".
        if (t == u"inlineStr") {
            sheet.WriteText(r, c, StringItemText(Child(node, "is")));
        } else if (!v || (f && value.isEmpty() && t != u"str")) {
            // A blank cell without format or formula is not stored at all. The branch leaves out
            // type "str", for which an empty value is a real result, an empty text.
            if (format > 0 || !formula.isEmpty()) {
                TsCell& empty = sheet.GetCell(r, c);
                empty.FormatIndex = format;
                empty.Formula = formula;
            }
            return;
        } else if (t == u"s") {
            bool ok = false;
            // The value is a position in strings_. A wrong one raises an error, as guessing would
            // show the wrong text.
            const uint i = value.toUInt(&ok);
            if (!ok || i >= strings_.size())
                throw ESpreadsheetError(
                    QStringLiteral("Cell %1%2 of \"%3\" refers to a missing shared string.")
                        .arg(ColumnLetters(c))
                        .arg(r + 1)
                        .arg(part));
            sheet.WriteText(r, c, strings_[i]);
        } else if (t == u"str" || t == u"e") {
            // Error values such as "#N/A" are kept as plain text.
            sheet.WriteText(r, c, DecodeXString(value));
        } else if (t == u"b") {
            sheet.WriteBoolean(r, c, value.trimmed() == u"1" || value.trimmed() == u"true");
        } else if (t == u"d") {
            sheet.WriteDateTime(r, c, IsoToDateTime(value.trimmed()));
        } else {
            // Reached for numbers, which usually carry no type, and for any type not handled
            // above.
            double d = 0;
            if (!ParseDouble(value, d))
                throw bad();
            // A file stores most dates as plain serial numbers, so the number format alone tells a
            // date from a number.
            if (IsDateTimeFormat(wb_.CellFormat(format).NumberFormat)) {
                cell = &sheet.GetCell(r, c);
                cell->Content = TsCellContent::DateTime;
                cell->Number = SerialToDateTime(d);
            } else {
                sheet.WriteNumber(r, c, d);
            }
        }
        // Assigned after the write calls above, so the format from the file has the last word.
        sheet.GetCell(r, c).FormatIndex = format;
        if (!formula.isEmpty())
            sheet.GetCell(r, c).Formula = formula;
    }

    // Read as a stream, one comment at a time; each counts as a cell.
    void ReadComments(TsWorksheet& sheet, const QString& part) {
        SheetXmlStream x(zip_.ReadEntry(part), part);
        // listDone makes the first "commentList" the one that counts. inList is true between its
        // start and its end.
        bool inList = false, listDone = false;
        while (x.Read()) {
            const int d = x.Depth();
            if (d == 1) {
                if (x.IsStart() && !listDone && qstrcmp(x.LocalName(), "commentList") == 0) {
                    // An empty list has no end node, so it must not be marked as open.
                    inList = !x.IsEmptyElement();
                    listDone = true;
                } else if (x.IsEnd()) {
                    inList = false;
                }
                continue;
            }
            if (!inList || d != 2 || !x.IsStart() || qstrcmp(x.LocalName(), "comment") != 0)
                continue;
            uint32_t r = 0, c = 0;
            // The reference is read while the reader is still on the "comment" element, since the
            // loop below moves it on.
            const bool at = ParseCellRef(x.Attribute(nullptr, "ref"), r, c);
            QString text;
            bool haveText = false;
            if (!x.IsEmptyElement())
                while (x.Read() && !(x.IsEnd() && x.Depth() == 2))
                    if (!haveText && x.IsStart() && x.Depth() == 3 &&
                        qstrcmp(x.LocalName(), "text") == 0) {
                        haveText = true;
                        text = StreamedItemText(x);
                    }
            // A comment with an invalid reference has been read past by now and is dropped without
            // an error.
            if (at) {
                CountCells(1, sheet);
                sheet.WriteComment(r, c, text);
            }
        }
    }

    // The total covers cells and comments of all sheets read so far. The sheet named in the error
    // is the one where the limit was passed, not necessarily the largest.
    void CountCells(uint64_t n, const TsWorksheet& sheet) {
        cellCount_ += n;
        if (cellCount_ > MaxCells)
            throw ESpreadsheetError(
                QStringLiteral("The sheet \"%1\" has too many cells.").arg(sheet.Name()));
    }

    TsSpreadOOXMLReader& reader_;
    TsWorkbook& wb_;
    TsZipReader& zip_;
    std::vector<QString> strings_;
    std::vector<int> xfFormats_;
    uint64_t cellCount_ = 0;
};

} // namespace

// Resolves a target as a path relative to the folder of the source part: "../comments1.xml" from
// "xl/worksheets/sheet1.xml" gives "xl/comments1.xml".
QString ResolvePartPath(const QString& sourcePart, const QString& target) {
    QStringList parts;
    // A target that starts with a slash counts from the root of the package, so the source is
    // ignored. Otherwise the source's file name is removed and its folders remain.
    if (!target.startsWith(u'/')) {
        parts = sourcePart.split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            parts.removeLast();
    }
    for (const QString& p : target.split(u'/', Qt::SkipEmptyParts)) {
        if (p == u".")
            continue;
        // Steps above the root are ignored, so the result stays a path inside the package.
        if (p == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
        } else {
            parts << p;
        }
    }
    return parts.join(u'/');
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". For an empty part no slash is found, both
// pieces are empty and the result is "_rels/.rels".
QString RelationshipsPartOf(const QString& part) {
    const int slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) +
           QStringLiteral(".rels");
}

void TsSpreadOOXMLReader::ReadFromPackage(TsZipReader& package) {
    OOXMLReading(*this, package).Run();
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* XmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

QByteArray Num(qint64 v) {
    return QByteArray::number(v);
}

// The reverse of ParseCellRef: row 2 and column 1 give "B3".
QByteArray CellRef(uint32_t row, uint32_t col) {
    return ColumnLetters(col).toLatin1() + Num(qint64(row) + 1);
}

// Leading, trailing or repeated spaces and line breaks may be lost by a reader unless the element
// asks to preserve them.
bool NeedsPreserve(const QString& s) {
    return !s.isEmpty() &&
           (s.front().isSpace() || s.back().isSpace() || s.contains(u'\n') || s.contains(u"  "));
}

// Holds the shared strings of one package while it is written. WriteSheet fills them, so it must
// have run for each sheet before SharedStringsXml is called.
class OOXMLWriting {
public:
    OOXMLWriting(TsSpreadOOXMLWriter& writer, TsZipWriter& zip)
        : writer_(writer), wb_(writer.Workbook()), zip_(zip) {}

    void Run() {
        if (wb_.SheetCount() == 0)
            throw ESpreadsheetError(
                QStringLiteral("A workbook needs at least one sheet to be written."));
        const bool passThrough = wb_.Options() & boPassThrough;
        const int n = wb_.SheetCount();
        // One entry per sheet, where index i belongs to the files numbered i + 1. An entry that
        // stays empty means that the sheet has no such part.
        std::vector<QByteArray> sheetXml{size_t(n)}, commentsXml{size_t(n)}, vmlXml{size_t(n)},
            relsXml{size_t(n)};
        // The sheets are built before anything is added to the zip: the content types depend on
        // which sheets have comments, and the shared strings must be complete when they are
        // written.
        for (int i = 0; i < n; ++i) {
            TsWorksheet& sheet = *wb_.Sheet(i);
            // With a drawing, the sheet refers to "drawingN.xml". That part is not among the
            // entries added in Run itself, so a hook has to supply it.
            const bool hasDrawing = passThrough && OOXMLHooks().SheetHasDrawing &&
                                    OOXMLHooks().SheetHasDrawing(writer_, sheet);
            WriteSheet(sheet, i + 1, hasDrawing, sheetXml[size_t(i)], commentsXml[size_t(i)],
                       vmlXml[size_t(i)], relsXml[size_t(i)]);
        }

        zip_.AddEntry(QStringLiteral("[Content_Types].xml"), ContentTypes(commentsXml));
        zip_.AddEntry(QStringLiteral("_rels/.rels"),
                      QByteArray(XmlDecl) +
                          "<Relationships "
                          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"" +
                          RelTypeBase +
                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
        zip_.AddEntry(QStringLiteral("xl/workbook.xml"), WorkbookXml());
        zip_.AddEntry(QStringLiteral("xl/_rels/workbook.xml.rels"), WorkbookRels());
        zip_.AddEntry(QStringLiteral("xl/styles.xml"), StylesXml());
        zip_.AddEntry(QStringLiteral("xl/sharedStrings.xml"), SharedStringsXml());
        if (passThrough && OOXMLHooks().WriteWorkbookParts)
            OOXMLHooks().WriteWorkbookParts(writer_, wb_, zip_);
        for (int i = 0; i < n; ++i) {
            const QByteArray num = Num(i + 1);
            // The XML is handed over by move, since it is not needed again and may be large.
            zip_.AddEntry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1),
                          std::move(sheetXml[size_t(i)]));
            if (!commentsXml[size_t(i)].isEmpty()) {
                zip_.AddEntry(QStringLiteral("xl/comments%1.xml").arg(i + 1),
                              std::move(commentsXml[size_t(i)]));
                zip_.AddEntry(QStringLiteral("xl/drawings/vmlDrawing%1.vml").arg(i + 1),
                              std::move(vmlXml[size_t(i)]));
            }
            if (!relsXml[size_t(i)].isEmpty())
                zip_.AddEntry(QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(i + 1),
                              std::move(relsXml[size_t(i)]));
        }
        if (passThrough && OOXMLHooks().WriteSheetParts)
            for (int i = 0; i < n; ++i)
                OOXMLHooks().WriteSheetParts(writer_, *wb_.Sheet(i), zip_);
    }

private:
    // Returns the position of s in the table and adds it at first use. Positions never change
    // afterwards, which matters because they have already been written into cells.
    int SharedString(const QString& s) {
        auto it = stringIndex_.constFind(s);
        if (it != stringIndex_.constEnd())
            return *it;
        const int i = int(strings_.size());
        strings_.push_back(s);
        stringIndex_.insert(s, i);
        return i;
    }

    // Appends the sheet's XML to out and fills comments, vml and rels when the sheet needs them. n
    // counts from 1 and appears in the names of the related files.
    void WriteSheet(TsWorksheet& sheet, int n, bool hasDrawing, QByteArray& out,
                    QByteArray& comments, QByteArray& vml, QByteArray& rels) {
        // A rough guess of 40 bytes for each cell, which saves repeated growth on large sheets.
        out.reserve(qsizetype(sheet.Cells().size()) * 40 + 512);
        out += XmlDecl;
        out += "<worksheet xmlns=\"";
        out += NsMain;
        out += "\" xmlns:r=\"";
        out += NsRel;
        out += "\">";
        if (!sheet.ColFormats().empty()) {
            out += "<cols>";
            for (const auto& [col, f] : sheet.ColFormats())
                out += "<col min=\"" + Num(col + 1) + "\" max=\"" + Num(col + 1) +
                       "\" width=\"10.7109375\" style=\"" + Num(f) + "\"/>";
            out += "</cols>";
        }
        out += "<sheetData>";
        const auto& rowFormats = sheet.RowFormats();
        // rf moves through the row formats in step with the cells. This relies on both containers
        // being in ascending row order, as the rows of the file have to be.
        auto rf = rowFormats.begin();
        int64_t openRow = -1;
        // Leaves the tag open: the caller ends it with "/>" for a row without cells or with ">"
        // before the first cell.
        auto openRowTag = [&](uint32_t row) {
            out += "<row r=\"" + Num(qint64(row) + 1) + "\"";
            if (const int f = sheet.RowFormat(row))
                out += " s=\"" + Num(f) + "\" customFormat=\"1\"";
        };
        // Writes the rows before the given one that have a format but no cells. The row that is
        // open has already had its tag, so it is passed over. With formats on rows 2 and 5 and
        // cells on rows 3 and 5, row 2 is written before row 3 and row 5 is not repeated at the
        // end.
        auto flushRowFormatsBefore = [&](uint64_t row) {
            for (; rf != rowFormats.end() && rf->first < row; ++rf)
                if (int64_t(rf->first) != openRow) {
                    openRowTag(rf->first);
                    out += "/>";
                }
        };
        std::vector<const TsCell*> commented, linked;
        for (const auto& [key, cell] : sheet.Cells()) {
            if (int64_t(cell.Row) != openRow) {
                if (openRow >= 0)
                    out += "</row>";
                // Must run while openRow is still the previous row. If openRow changed first, a
                // previous row with a format would be written a second time.
                flushRowFormatsBefore(cell.Row);
                openRow = cell.Row;
                openRowTag(cell.Row);
                out += '>';
            }
            // Comments and links are stored outside the cell data, so their cells are remembered
            // here for the sections below. The pointers stay valid because the sheet's cells are
            // not changed meanwhile.
            if (!cell.Comment.isEmpty())
                commented.push_back(&cell);
            if (!cell.Hyperlink.isEmpty())
                linked.push_back(&cell);
            out += "<c r=\"" + CellRef(cell.Row, cell.Col) + "\"";
            if (cell.FormatIndex > 0)
                out += " s=\"" + Num(cell.FormatIndex) + "\"";
            const QByteArray formula =
                cell.Formula.isEmpty() ? QByteArray() : "<f>" + Escaped(cell.Formula) + "</f>";
            switch (cell.Content) {
            // A cell without a value is still written, as it may carry a format or a formula.
            case TsCellContent::Empty:
                out += formula.isEmpty() ? QByteArray("/>") : '>' + formula + "</c>";
                break;
            case TsCellContent::Number:
                out += '>' + formula + "<v>" + DoubleText(cell.Number) + "</v></c>";
                break;
            case TsCellContent::DateTime:
                // Dates are stored as serial numbers. On reading, the cell's number format turns
                // them back into dates.
                out +=
                    '>' + formula + "<v>" + DoubleText(DateTimeToSerial(cell.Number)) + "</v></c>";
                break;
            case TsCellContent::Boolean:
                out += " t=\"b\">" + formula + (cell.Number != 0 ? "<v>1</v></c>" : "<v>0</v></c>");
                break;
            case TsCellContent::Text:
                if (formula.isEmpty()) {
                    out += " t=\"s\"><v>" + Num(SharedString(cell.Text)) + "</v></c>";
                } else { // a formula's text result is stored in the cell
                    out += " t=\"str\">" + formula + "<v>";
                    AppendXString(out, cell.Text);
                    out += "</v></c>";
                }
                break;
            }
        }
        if (openRow >= 0)
            out += "</row>";
        // The limit is above the last possible row, so this writes the formatted rows that follow
        // the last cell.
        flushRowFormatsBefore(uint64_t(MaxRows) + 1);
        out += "</sheetData>";

        // Relationship ids: comments and their legacy drawing, the drawing, then hyperlinks.
        int nextId = 1;
        QByteArray relLines;
        // A sheet with comments always uses ids 1 and 2 for them, which is why the "legacyDrawing"
        // element below can name rId2 directly.
        if (!commented.empty()) {
            relLines += "<Relationship Id=\"rId1\" Target=\"../comments" + Num(n) +
                        ".xml\" Type=\"" + QByteArray(RelTypeBase) + "comments\"/>\r\n";
            relLines += "<Relationship Id=\"rId2\" Target=\"../drawings/vmlDrawing" + Num(n) +
                        ".vml\" Type=\"" + QByteArray(RelTypeBase) + "vmlDrawing\"/>\r\n";
            nextId = 3;
        }
        int drawingId = -1;
        // The id is taken before those of the links, although its line is added after theirs. With
        // comments, a drawing and two external links, the ids are 1 and 2, then 3, then 4 and 5.
        if (hasDrawing)
            drawingId = nextId++;
        QByteArray linkXml;
        for (const TsCell* c : linked) {
            linkXml += "<hyperlink ref=\"" + CellRef(c->Row, c->Col) + "\"";
            // A target that starts with "#" points into the workbook and is written as a location
            // without a relationship. Others need one, marked as external so that the target is
            // not taken for a part.
            if (c->Hyperlink.startsWith(u'#')) {
                linkXml += " location=\"" + Escaped(c->Hyperlink.mid(1)) + "\"/>";
            } else {
                const int id = nextId++;
                linkXml += " r:id=\"rId" + Num(id) + "\"/>";
                relLines += "<Relationship Id=\"rId" + Num(id) + "\" Target=\"" +
                            Escaped(c->Hyperlink) + "\" TargetMode=\"External\" Type=\"" +
                            QByteArray(RelTypeBase) + "hyperlink\"/>\r\n";
            }
        }
        if (drawingId > 0)
            relLines += "  <Relationship Id=\"rId" + Num(drawingId) +
                        "\" Target=\"../drawings/drawing" + Num(n) + ".xml\" Type=\"" +
                        QByteArray(RelTypeBase) + "drawing\" />\r\n";
        // The elements after the cell data must follow the order of the schema: hyperlinks,
        // drawing, legacy drawing.
        if (!linkXml.isEmpty())
            out += "<hyperlinks>" + linkXml + "</hyperlinks>";
        if (drawingId > 0)
            out += "<drawing r:id=\"rId" + Num(drawingId) + "\" />";
        if (!commented.empty())
            out += "<legacyDrawing r:id=\"rId2\"/>";
        out += "</worksheet>";

        if (!relLines.isEmpty())
            rels = QByteArray(XmlDecl) +
                   "<Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\r\n" +
                   relLines + "</Relationships>";
        // Comments need two parts: the comments part holds the text and the VML part the box in
        // which it is shown.
        if (!commented.empty()) {
            comments = QByteArray(XmlDecl) + "<comments xmlns=\"" + NsMain +
                       "\"><authors><author></author></authors><commentList>";
            vml = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                  "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                  "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
                  "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
                  Num(n) +
                  "\"/></o:shapelayout>"
                  "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
                  "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
                  "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
            int shape = 0;
            for (const TsCell* c : commented) {
                // The tag of "t" is left open so that the attribute for preserved spaces can still
                // be added.
                comments +=
                    "<comment ref=\"" + CellRef(c->Row, c->Col) + "\" authorId=\"0\"><text><r><t";
                if (NeedsPreserve(c->Comment))
                    comments += " xml:space=\"preserve\"";
                comments += '>';
                AppendXString(comments, c->Comment);
                comments += "</t></r></text></comment>";
                // Shape ids start from n * 1024, so the first comment of sheet 1 is 1025 and that
                // of sheet 2 is 2049. Row and Column count from 0, unlike the cell reference. The
                // anchor gives the left, top, right and bottom edges, each with an offset: for B3
                // it is "2, 15, 2, 2, 4, 15, 6, 16", a box that starts one column to the right of
                // the cell.
                vml +=
                    "<v:shape id=\"_x0000_s" + Num(qint64(n) * 1024 + ++shape) +
                    "\" type=\"#_x0000_t202\" "
                    "style=\"position:absolute;margin-left:60pt;margin-top:2pt;"
                    "width:108pt;height:60pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\">"
                    "<v:fill color2=\"#ffffe1\"/><v:path o:connecttype=\"none\"/><v:textbox/>"
                    "<x:ClientData "
                    "ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
                    Num(c->Col + 1) + ", 15, " + Num(c->Row) + ", 2, " + Num(c->Col + 3) +
                    ", 15, " + Num(qint64(c->Row) + 4) +
                    ", 16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + Num(c->Row) +
                    "</x:Row><x:Column>" + Num(c->Col) + "</x:Column></x:ClientData></v:shape>";
            }
            comments += "</commentList></comments>";
            vml += "</xml>";
        }
    }

    // Declares the type of each part that Run adds. The comments vector tells which sheets have a
    // comments part, so the two must agree.
    QByteArray ContentTypes(const std::vector<QByteArray>& comments) {
        const bool passThrough = wb_.Options() & boPassThrough;
        QByteArray out = XmlDecl;
        out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\r\n";
        out += "<Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\r\n";
        out += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\r\n";
        out += "<Default Extension=\"vml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>\r\n";
        // The hook is given the extensions declared above, because an extension may be declared
        // just once.
        if (passThrough && OOXMLHooks().ContentTypeDefaults)
            out += OOXMLHooks().ContentTypeDefaults(writer_, wb_, {"rels", "xml", "vml"});
        out += "<Override PartName=\"/xl/workbook.xml\" "
               "ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\r\n";
        for (int i = 0; i < wb_.SheetCount(); ++i)
            out += "<Override PartName=\"/xl/worksheets/sheet" + Num(i + 1) +
                   ".xml\" "
                   "ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\r\n";
        out += "<Override PartName=\"/xl/styles.xml\" "
               "ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\r\n";
        out += "<Override PartName=\"/xl/sharedStrings.xml\" "
               "ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\r\n";
        if (passThrough && OOXMLHooks().ContentTypeOverrides)
            out += OOXMLHooks().ContentTypeOverrides(writer_, wb_);
        for (size_t i = 0; i < comments.size(); ++i)
            if (!comments[i].isEmpty())
                out += "<Override PartName=\"/xl/comments" + Num(qint64(i) + 1) +
                       ".xml\" "
                       "ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>\r\n";
        out += "</Types>";
        return out;
    }

    QByteArray WorkbookXml() {
        QByteArray out = XmlDecl;
        out += "<workbook xmlns=\"";
        out += NsMain;
        out += "\" xmlns:r=\"";
        out += NsRel;
        out += "\"><bookViews><workbookView/></bookViews><sheets>";
        // The ids must match those in WorkbookRels, where sheet i + 1 is rId(i + 1).
        for (int i = 0; i < wb_.SheetCount(); ++i)
            out += "<sheet name=\"" + Escaped(wb_.Sheet(i)->Name()) + "\" sheetId=\"" + Num(i + 1) +
                   "\" r:id=\"rId" + Num(i + 1) + "\"/>";
        out += "</sheets></workbook>";
        return out;
    }

    QByteArray WorkbookRels() {
        QByteArray out = XmlDecl;
        out += "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        const int n = wb_.SheetCount();
        for (int i = 0; i < n; ++i)
            out += "<Relationship Id=\"rId" + Num(i + 1) + "\" Type=\"" + QByteArray(RelTypeBase) +
                   "worksheet\" Target=\"worksheets/sheet" + Num(i + 1) + ".xml\"/>";
        // Styles and shared strings take the ids after the sheets. With three sheets they are rId4
        // and rId5.
        out += "<Relationship Id=\"rId" + Num(n + 1) + "\" Type=\"" + QByteArray(RelTypeBase) +
               "styles\" Target=\"styles.xml\"/>";
        out += "<Relationship Id=\"rId" + Num(n + 2) + "\" Type=\"" + QByteArray(RelTypeBase) +
               "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        out += "</Relationships>";
        return out;
    }

    // Writes one "xf" for each cell format of the workbook in the same order, so the FormatIndex
    // of a cell can be used directly as its style number.
    QByteArray StylesXml() {
        QByteArray numFmts, xfs;
        QHash<QString, int> codes;
        int count = 0;
        for (int i = 0; i < wb_.CellFormatCount(); ++i) {
            const TsCellFormat& f = wb_.CellFormat(i);
            // 0 is the general format and stands for a cell format without a code.
            int numFmtId = 0;
            if (!f.NumberFormat.isEmpty()) {
                auto it = codes.constFind(f.NumberFormat);
                if (it == codes.constEnd()) {
                    // Ids below 164 are reserved for built-in formats. The size is taken before
                    // the insertion, so the first code gets 164 and the next new one 165, while a
                    // repeated code reuses its id.
                    numFmtId = 164 + int(codes.size());
                    codes.insert(f.NumberFormat, numFmtId);
                    numFmts += "<numFmt numFmtId=\"" + Num(numFmtId) + "\" formatCode=\"" +
                               Escaped(f.NumberFormat) + "\"/>";
                } else {
                    numFmtId = *it;
                }
            }
            // Font 0 is the plain one and font 1 the bold one in the fixed list written below, so
            // their order must not change.
            xfs += "<xf numFmtId=\"" + Num(numFmtId) + "\" fontId=\"" + (f.Bold ? "1" : "0") +
                   "\" fillId=\"0\" borderId=\"0\" xfId=\"0\"";
            if (numFmtId)
                xfs += " applyNumberFormat=\"1\"";
            if (f.Bold)
                xfs += " applyFont=\"1\"";
            xfs += "/>";
            ++count;
        }
        QByteArray out = XmlDecl;
        out += "<styleSheet xmlns=\"";
        out += NsMain;
        out += "\">";
        // The list must come first in the style sheet and is left out when it would be empty.
        if (!codes.isEmpty())
            out += "<numFmts count=\"" + Num(codes.size()) + "\">" + numFmts + "</numFmts>";
        // The first two fills have a fixed meaning for spreadsheet programs, so both are written
        // although the cell formats just use fill 0.
        out += "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
               "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
               "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
               "<borders "
               "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
               "borderId=\"0\"/></cellStyleXfs>";
        out += "<cellXfs count=\"" + Num(count) + "\">" + xfs + "</cellXfs>";
        out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
               "builtinId=\"0\"/></cellStyles>";
        out += "</styleSheet>";
        return out;
    }

    QByteArray SharedStringsXml() {
        QByteArray out;
        out.reserve(qsizetype(strings_.size()) * 24 + 256);
        out += XmlDecl;
        out += "<sst xmlns=\"";
        out += NsMain;
        out += "\" count=\"" + Num(qint64(strings_.size())) + "\" uniqueCount=\"" +
               Num(qint64(strings_.size())) + "\">";
        // Written in table order, since the position of each item is the number stored in the
        // cells.
        for (const QString& s : strings_) {
            out += NeedsPreserve(s) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
            AppendXString(out, s);
            out += "</t></si>";
        }
        out += "</sst>";
        return out;
    }

    TsSpreadOOXMLWriter& writer_;
    TsWorkbook& wb_;
    TsZipWriter& zip_;
    std::vector<QString> strings_;
    // Finds the position of a text in strings_ without a search. The two are always extended
    // together in SharedString.
    QHash<QString, int> stringIndex_;
};

} // namespace

void TsSpreadOOXMLWriter::WriteToPackage(TsZipWriter& package) {
    OOXMLWriting(*this, package).Run();
}
