/*
 * Reads and writes the workbook model as an OpenDocument spreadsheet package. On reading,
 * styles.xml and then content.xml are streamed: styles go into name tables, each table element
 * opens a sheet, and the cells of a row are held back until the row ends, when they are counted
 * and made. On writing, the package parts are built as byte strings, with every cell format turned
 * into a numbered automatic style before the tables that refer to it. Both directions share the
 * day number base, the rules for white space and the mapping between xlsx format codes and ODF
 * data styles. With the pass-through option set, hooks also receive drawings and styles the model
 * does not hold, and give them back as XML on writing.
 */
#include "platform/sheet/opendocrw.h"

#include "platform/sheet/detail/sheetxml.h"
#include "platform/sheet/sheethooks.h"
#include "platform/sheet/sheetzip.h"
#include "platform/sheet/workbook.h"

#include <QDateTime>
#include <QHash>
#include <cmath>

using namespace qel::detail;

namespace {

// Elements and attributes are matched by these namespace URIs and local names, so a package may
// bind whatever prefixes it likes.
constexpr const char* NsOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* NsStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr const char* NsText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* NsTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* NsDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr const char* NsFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr const char* NsXlink = "http://www.w3.org/1999/xlink";
constexpr const char* NsNumber = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
// The grid of the model. The reader clips repeats at these limits instead of failing, so a last
// row repeated far past the end is cut to the rows that remain.
constexpr uint32_t MaxRows = 1048576;
constexpr uint32_t MaxCols = 16384;
// Cells a workbook may make (about 180 bytes each): a package of a few bytes may repeat a cell
// to the last row and column, and is refused before anything is made.
constexpr uint64_t MaxCells = 4'000'000;
// Stands for "no cell" in the row and column handed to the hooks: a drawing that hangs on the
// sheet itself has NoCell for both. The running column of the reader stops at NoCell - 1, so it
// cannot be mistaken for this value.
constexpr uint32_t NoCell = 0xFFFFFFFFu;

// Every namespace a spreadsheet's content may use; kept fragments rely on them being declared.
constexpr const char* ContentNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\""
    " xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\""
    " xmlns:math=\"http://www.w3.org/1998/Math/MathML\""
    " xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\""
    " xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\""
    " xmlns:ooo=\"http://openoffice.org/2004/office\""
    " xmlns:ooow=\"http://openoffice.org/2004/writer\""
    " xmlns:oooc=\"http://openoffice.org/2004/calc\""
    " xmlns:dom=\"http://www.w3.org/2001/xml-events\""
    " xmlns:xforms=\"http://www.w3.org/2002/xforms\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:rpt=\"http://openoffice.org/2005/report\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
    " xmlns:xhtml=\"http://www.w3.org/1999/xhtml\""
    " xmlns:grddl=\"http://www.w3.org/2003/g/data-view#\""
    " xmlns:tableooo=\"http://openoffice.org/2009/table\""
    " xmlns:drawooo=\"http://openoffice.org/2010/draw\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\""
    " xmlns:field=\"urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0\""
    " xmlns:formx=\"urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:form:1.0\""
    " xmlns:css3t=\"http://www.w3.org/TR/css3-text/\""
    " xmlns:smil=\"urn:oasis:names:tc:opendocument:xmlns:smil-compatible:1.0\""
    " xmlns:anim=\"urn:oasis:names:tc:opendocument:xmlns:animation:1.0\"";

// Day 0 of the day numbers, so 1900-01-01 is day 2. The base is in UTC, where each day has
// 86400000 ms; in local time a change to summer time would shift the results by an hour.
const QDateTime& DateBase() {
    static const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return base;
}

// Gives the days since DateBase with the time as a fraction: "1900-01-01T12:00:00" gives 2.5. Text
// that is not read as date and time is tried as a plain date at midnight, and text that fails both
// ways throws.
double ParseOdfDate(const QString& text) {
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
    if (!dt.isValid())
        throw ESpreadsheetError(QStringLiteral("Invalid date \"%1\" in content.xml.").arg(text));
    // Relabels the clock time as UTC without converting it, so the date and time written in the
    // file are what the cell gets, whatever the zone of the machine.
    dt.setTimeSpec(Qt::UTC);
    return double(DateBase().msecsTo(dt)) / 86400000.0;
}

// "PT10H20M30.5S" (possibly with days) as a fraction of days.
double ParseOdfDuration(const QString& text) {
    // Digits gather in num until a letter closes them and tells the unit: "PT10H20M30.5S" adds
    // 10/24, 20/1440 and 30.5/86400, about 0.4309. H, M and S count only after the T, so an M
    // before it, which stands for months, adds nothing. A leading minus sign negates the whole
    // sum.
    double days = 0, value = 0;
    bool neg = text.startsWith(u'-');
    QString num;
    bool inTime = false;
    for (const QChar c : text) {
        if (c.isDigit() || c == u'.') {
            num += c;
            continue;
        }
        ParseDouble(num, value);
        if (c == u'T')
            inTime = true;
        else if (c == u'D')
            days += value;
        else if (c == u'H' && inTime)
            days += value / 24;
        else if (c == u'M' && inTime)
            days += value / 1440;
        else if (c == u'S' && inTime)
            days += value / 86400;
        num.clear();
        value = 0;
    }
    return neg ? -days : days;
}

QByteArray OdfDateText(double value) {
    const qint64 ms = qint64(std::llround(value * 86400000.0));
    const QDateTime dt = DateBase().addMSecs(ms);
    if (ms % 86400000 == 0)
        return dt.date().toString(Qt::ISODate).toLatin1();
    return dt
        .toString(ms % 1000 ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                            : QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        .toLatin1();
}

// The time of day of a day number as an ODF duration ("PT10H15M00S").
QByteArray OdfTimeText(double value) {
    // Subtracting the floor leaves a fraction from 0 up to 1 for negative values too: -0.25 gives
    // 0.75, which is 18:00. The last remainder catches a fraction that rounds up to a full day, so
    // 0.9999999999 becomes 00:00:00 and not 24:00:00.
    qint64 ms = qint64(std::llround((value - std::floor(value)) * 86400000.0)) % 86400000;
    const qint64 h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
    ms %= 1000;
    QByteArray t = "PT" + QByteArray::number(h).rightJustified(2, '0') + 'H' +
                   QByteArray::number(m).rightJustified(2, '0') + 'M' +
                   QByteArray::number(s).rightJustified(2, '0');
    if (ms)
        t += '.' + QByteArray::number(ms).rightJustified(3, '0');
    return t + 'S';
}

// Text of a paragraph element with ODF white-space rules and its space, tab and break elements.
void ParagraphText(const xmlNode* n, QString& out, QString* href) {
    // White space is folded by looking at the last character already in out. As the recursion
    // passes the same string on, a space that ends one span and a space that begins the next still
    // fold into one, and spaces at the start of the paragraph are dropped.
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            const QString t = QString::fromUtf8(reinterpret_cast<const char*>(c->content));
            for (QChar ch : t) {
                if (ch == u'\n' || ch == u'\r' || ch == u'\t')
                    ch = u' ';
                if (ch == u' ' && (out.isEmpty() || out.back() == u' '))
                    continue;
                out += ch;
            }
        } else if (NodeIs(c, NsText, "s")) {
            // An empty count means one space. The clamp bounds the memory a short attribute can
            // claim, and it also turns a 0, or a number too large for an int (which toInt gives as
            // 0), into one space.
            const QString count = NodeAttr(c, NsText, "c");
            out += QString(count.isEmpty() ? 1 : std::clamp(count.toInt(), 1, 65535), u' ');
        } else if (NodeIs(c, NsText, "tab")) {
            out += u'\t';
        } else if (NodeIs(c, NsText, "line-break")) {
            out += u'\n';
        } else if (NodeIs(c, NsOffice, "annotation")) {
            // A comment is not part of the cell's own text; ReadCell takes it from the annotation
            // element by itself.
            continue;
        } else if (c->type == XML_ELEMENT_NODE) {
            // The first link with an address wins, since a cell of the model has one hyperlink.
            // The text inside the link is still added, by the recursion below.
            if (href && NodeIs(c, NsText, "a") && href->isEmpty())
                *href = NodeAttr(c, NsXlink, "href");
            ParagraphText(c, out, href);
        }
    }
}

// Paragraphs of a cell or an annotation, joined by line breaks.
QString ParagraphsText(const xmlNode* n, QString* href) {
    // Looks at direct children only, so paragraphs inside an annotation or a frame do not mix with
    // those of the cell. The flag, rather than a test for empty text, decides about the line
    // break: an empty first paragraph followed by "a" must give a break and then "a".
    QString text;
    bool first = true;
    for (const xmlNode* c = n->children; c; c = c->next)
        if (NodeIs(c, NsText, "p") || NodeIs(c, NsText, "h")) {
            if (!first)
                text += u'\n';
            first = false;
            // Each paragraph starts with an empty string, because ParagraphText drops leading
            // spaces only while its output is empty.
            QString p;
            ParagraphText(c, p, href);
            text += p;
        }
    return text;
}

// A data style's text as it stands in a number format code: signs that codes show as they are
// ("-", "%", " ") go plain; other texts go in quotes, spaces around them outside.
QString NumberCodeLiteral(QString text) {
    // A quote inside the text would end the quoted part of the code early, so quotes are taken out
    // before the text is wrapped.
    text.remove(u'"');
    bool plain = true;
    for (const QChar ch : text)
        plain = plain && QStringView(u" -+()/:$%").contains(ch);
    if (plain)
        return text;
    // Text that reaches this point holds at least one character that is not a space, as empty and
    // all-space texts count as plain and have returned above; both loops therefore stop inside the
    // text. The text " kg" has first 1 and last 3 and becomes a space followed by "kg" in quotes.
    qsizetype first = 0, last = text.size();
    while (text[first] == u' ')
        ++first;
    while (text[last - 1] == u' ')
        --last;
    return text.left(first) + u'"' + text.mid(first, last - first) + u'"' + text.mid(last);
}

// A data style element as a format code in the xlsx notation.
QString DataStyleCode(const xmlNode* style) {
    // Walks the child elements in order and appends the code for each, so their order in the style
    // is the order in the code. A long year, the text "-", a long month, "-" and a long day give
    // yyyy-mm-dd. Elements with other names add nothing.
    const bool percentage = NodeIs(style, NsNumber, "percentage-style");
    const bool dates =
        NodeIs(style, NsNumber, "date-style") || NodeIs(style, NsNumber, "time-style");
    QString code;
    bool afterHours = false;
    for (const xmlNode* c = style->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        const bool isLong = NodeAttr(c, NsNumber, "style") == u"long";
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(c->name));
        if (name == u"year")
            code += isLong ? u"yyyy" : u"yy";
        else if (name == u"month") {
            // Four forms of the month: m and mm are numbers, mmm and mmmm are names. DataStyleXml
            // maps the same four run lengths back.
            const bool textual = NodeAttr(c, NsNumber, "textual") == u"true";
            code += textual ? (isLong ? u"mmmm" : u"mmm") : (isLong ? u"mm" : u"m");
        } else if (name == u"day")
            code += isLong ? u"dd" : u"d";
        else if (name == u"hours") {
            code += isLong ? u"hh" : u"h";
            afterHours = true;
        } else if (name == u"minutes")
            code += isLong ? u"mm" : u"m";
        else if (name == u"seconds") {
            code += isLong ? u"ss" : u"s";
            // Decimals become zeros after a point, so 3 gives ss.000. The cap keeps a huge number
            // in the attribute from making a huge code.
            const int decimals = NodeAttr(c, NsNumber, "decimal-places").toInt();
            if (decimals > 0)
                code += u'.' + QString(std::min(decimals, 9), u'0');
        } else if (name == u"am-pm")
            code += u"AM/PM";
        else if (name == u"currency-symbol")
            code += NumberCodeLiteral(NodeText(c));
        else if (name == u"text" && !dates)
            code += NumberCodeLiteral(NodeText(c));
        else if (name == u"text") {
            // Letters in a date code would be read as fields, so a text with a letter is quoted:
            // the T between date and time comes out as "T" in quotes. Separators such as "-" or
            // ":" stay as they are.
            const QString t = NodeText(c);
            bool plain = true;
            for (const QChar ch : t)
                if (ch.isLetter() || ch == u'"')
                    plain = false;
            code += plain ? t : u'"' + QString(t).remove(u'"') + u'"';
        } else if (name == u"number") {
            // Two decimals with grouping give #,##0.00, and none without grouping gives 0. A
            // missing or unreadable count reads as 0, and the cap of 30 bounds the length of the
            // code.
            const int decimals = NodeAttr(c, NsNumber, "decimal-places").toInt();
            const bool grouping = NodeAttr(c, NsNumber, "grouping") == u"true";
            code += grouping ? u"#,##0" : u"0";
            if (decimals > 0)
                code += u'.' + QString(std::min(decimals, 30), u'0');
        }
    }
    Q_UNUSED(afterHours);
    // A percentage style may leave out the sign as text; the code needs it, since in the xlsx
    // notation the sign is what makes a number a percentage.
    if (percentage && !code.contains(u'%'))
        code += u'%';
    return code;
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// What is kept of a table-cell style. The data style is held by name and looked up when the cell
// style is first used, so it may be defined after the style that names it.
struct OdsStyle {
    bool bold = false;
    QString dataStyle;
};

// The state of one reading run. Elements arrive one by one from the stream, so the fields below
// record which table and row are open and how far the running row and column have come.
class OpenDocReading {
public:
    OpenDocReading(TsSpreadOpenDocReader& reader, TsZipReader& zip)
        : reader_(reader), wb_(reader.Workbook()), zip_(zip) {}

    // The package hook runs before the parts are read, ahead of the hooks for styles, tables and
    // drawings. styles.xml comes before content.xml because the cells refer to styles by name; a
    // style of the same name in content.xml then replaces the one from styles.xml.
    void Run() {
        if (!zip_.HasEntry(QStringLiteral("content.xml")))
            throw ESpreadsheetError(QStringLiteral("The package has no part \"content.xml\"."));
        passThrough_ = wb_.Options() & boPassThrough;
        const TsOpenDocHooks& hooks = OpenDocHooks();
        if (passThrough_ && hooks.PackageRead)
            hooks.PackageRead(reader_, wb_, zip_);
        if (zip_.HasEntry(QStringLiteral("styles.xml")))
            ReadPart(QStringLiteral("styles.xml"));
        ReadPart(QStringLiteral("content.xml"));
    }

private:
    // Streams one part and reacts to start and end elements. Styles and cells are expanded to
    // small trees and then skipped, so memory grows with the largest of these rather than with the
    // whole part.
    void ReadPart(const QString& part) {
        part_ = part;
        SheetXmlStream x(zip_.ReadEntry(part), part);
        // The depth of the open styles element, or -1 outside one. Only elements exactly one level
        // deeper are taken as styles, which keeps their inner elements out.
        int stylesDepth = -1;
        while (x.Read()) {
            if (x.IsEnd()) {
                if (x.Is(NsTable, "table"))
                    EndTable();
                else if (x.Is(NsTable, "table-row"))
                    EndRow();
                if (x.Depth() == stylesDepth)
                    stylesDepth = -1;
                continue;
            }
            if (!x.IsStart())
                continue;
            if (x.Is(NsOffice, "styles") || x.Is(NsOffice, "automatic-styles")) {
                // An empty styles element brings no end element to reset the depth, so it must not
                // set one.
                stylesDepth = x.IsEmptyElement() ? -1 : x.Depth();
            } else if (stylesDepth >= 0 && x.Depth() == stylesDepth + 1) {
                if (x.Is(NsStyle, "style")) {
                    // Expand gives the element with all its children as a tree. The tree is used
                    // before Skip moves the stream past it, and without the Skip the loop would
                    // meet the children again.
                    ReadStyle(x.Expand());
                    x.Skip();
                } else if (qstrcmp(x.NamespaceURI(), NsNumber) == 0) {
                    xmlNode* n = x.Expand();
                    // Stored under its name already turned into a format code, so that
                    // FormatOfStyle only has to look it up.
                    dataStyles_.insert(NodeAttr(n, NsStyle, "name"), DataStyleCode(n));
                    x.Skip();
                }
            } else if (x.Is(NsTable, "table")) {
                StartTable(x.Attribute(NsTable, "name"), x.Depth());
                // An empty table has no end element, so it is closed here.
                if (x.IsEmptyElement())
                    EndTable();
            } else if (sheet_ && x.Depth() == tableDepth_ + 1 && !tableBegun_) {
                // The first child element of a table decides whether the sheet is linked to a
                // source. The hook for the beginning of the table has to wait for this, yet it
                // must run before the child is handled, since that child may already bring
                // drawings.
                tableBegun_ = true;
                if (x.Is(NsTable, "table-source"))
                    linked_ = true;
                BeginTableStore();
                HandleTableChild(x);
            } else if (sheet_) {
                // Elements at any depth below the table come through here, so rows and columns
                // wrapped in group or header elements are found as well; the wrappers themselves
                // match nothing and are passed over.
                HandleTableChild(x);
            }
        }
    }

    // Opens a sheet and sets the running positions back to its first cell. A table without a name
    // gets one from its position, so the third sheet becomes "Sheet3". cellCount_ is left alone
    // because its cap holds for the whole workbook.
    void StartTable(const QString& name, int depth) {
        QString n = name.isEmpty() ? QStringLiteral("Sheet%1").arg(wb_.SheetCount() + 1) : name;
        sheet_ = wb_.AddWorksheetAsRead(n);
        tableDepth_ = depth;
        tableBegun_ = false;
        linked_ = false;
        row_ = 0;
        col_ = 0;
        colDefs_ = 0;
    }

    void BeginTableStore() {
        if (passThrough_ && !linked_ && OpenDocHooks().TableBegin)
            OpenDocHooks().TableBegin(reader_, *sheet_);
    }

    // A table without child elements has not reached the point where the begin hook is called, so
    // this is made up for here. The null pointer afterwards tells the other methods that no table
    // is open.
    void EndTable() {
        if (sheet_ && !tableBegun_) {
            tableBegun_ = true;
            BeginTableStore();
        }
        sheet_ = nullptr;
    }

    void HandleTableChild(SheetXmlStream& x) {
        if (x.Is(NsTable, "shapes")) {
            if (x.IsEmptyElement())
                return;
            xmlNode* shapes = x.Expand();
            // Objects listed here belong to the sheet as a whole, hence NoCell for both row and
            // column.
            for (xmlNode* c = shapes->children; c; c = c->next)
                DrawingObject(c, NoCell, NoCell);
            x.Skip();
        } else if (x.Is(NsTable, "table-column")) {
            // toUInt gives 0 for a missing or unreadable count, and a repeat of 0 would lose the
            // element, so the least is 1. The same holds for rows and cells below.
            const uint repeat =
                std::max(1u, x.Attribute(NsTable, "number-columns-repeated").toUInt());
            const int f = FormatOfStyle(x.Attribute(NsTable, "default-cell-style-name"));
            // Stops at the last column however large the repeat is. Columns come before the rows
            // in a table, so their formats are known when EndRow compares cells with them.
            for (uint i = 0; i < repeat && colDefs_ < MaxCols; ++i, ++colDefs_)
                if (f > 0)
                    sheet_->SetColFormat(colDefs_, f);
        } else if (x.Is(NsTable, "table-row")) {
            // The repeat and the format of the row are kept until EndRow, which needs them
            // together with all the cells of the row.
            rowRepeat_ = std::max(1u, x.Attribute(NsTable, "number-rows-repeated").toUInt());
            rowFormat_ = FormatOfStyle(x.Attribute(NsTable, "default-cell-style-name"));
            col_ = 0;
            rowCells_.clear();
            if (x.IsEmptyElement())
                EndRow();
        } else if (x.Is(NsTable, "table-cell") || x.Is(NsTable, "covered-table-cell")) {
            const uint repeat =
                std::max(1u, x.Attribute(NsTable, "number-columns-repeated").toUInt());
            PendingCell cell;
            cell.repeat = repeat;
            // The position is taken before the repeat is added below, so it is the first column
            // the cell covers.
            cell.col = col_;
            cell.format = FormatOfStyle(x.Attribute(NsTable, "style-name"));
            // An empty element may hold its value in its attributes.
            ReadCell(x, x.Expand(), cell);
            x.Skip();
            // A blank cell without a format is dropped here; it still moves the column on below.
            if (cell.hasContent || cell.format > 0)
                rowCells_.push_back(std::move(cell));
            // The sum is made in 64 bits and capped, so repeats that add up past 32 bits cannot
            // wrap round and put a later cell back at the left edge. From column 3 a repeat of 2
            // leads to column 5.
            col_ = uint32_t(std::min<uint64_t>(uint64_t(col_) + repeat, NoCell - 1));
        }
    }

    // A cell of the open row, with its content in place but not yet in the sheet. Holding the
    // cells back lets EndRow check the cap before it makes any of them.
    struct PendingCell {
        uint32_t col = 0;
        uint32_t repeat = 1;
        int format = 0;
        bool hasContent = false;
        TsCell data;
    };

    // Fills a pending cell from its expanded element: the text from the paragraphs, the comment
    // from the annotation, drawings to the hook, and the value from the attribute that belongs to
    // the value type. hasContent is set for a value, a comment or a link; a drawing alone does not
    // set it.
    void ReadCell(SheetXmlStream& x, xmlNode* node, PendingCell& cell) {
        const QString type = NodeAttr(node, NsOffice, "value-type");
        TsCell& d = cell.data;
        QString href;
        const QString text = ParagraphsText(node, &href);
        for (xmlNode* c = node->children; c; c = c->next) {
            if (NodeIs(c, NsOffice, "annotation")) {
                d.Comment = ParagraphsText(c, nullptr);
                cell.hasContent = true;
            } else if (c->type == XML_ELEMENT_NODE && row_ < MaxRows && col_ < MaxCols) {
                DrawingObject(c, row_, cell.col);
            }
        }
        // Reads a numeric attribute, and throws with the name of the sheet when the text is not a
        // number, so a damaged value stops the reading and does not turn into 0.
        auto number = [&](const char* attr) {
            double v = 0;
            const QString t = NodeAttr(node, NsOffice, attr);
            if (!ParseDouble(t, v))
                throw ESpreadsheetError(QStringLiteral("Invalid value \"%1\" in a cell of \"%2\".")
                                            .arg(t, sheet_->Name()));
            return v;
        };
        // Percentages and currencies are plain numbers to the model; how they look comes from the
        // format of the cell.
        if (type == u"float" || type == u"percentage" || type == u"currency") {
            d.Content = TsCellContent::Number;
            d.Number = number("value");
        } else if (type == u"boolean") {
            d.Content = TsCellContent::Boolean;
            const QString b = NodeAttr(node, NsOffice, "boolean-value");
            d.Number = (b == u"true" || b == u"1") ? 1 : 0;
        } else if (type == u"date") {
            d.Content = TsCellContent::DateTime;
            d.Number = ParseOdfDate(NodeAttr(node, NsOffice, "date-value"));
        } else if (type == u"time") {
            d.Content = TsCellContent::DateTime;
            d.Number = ParseOdfDuration(NodeAttr(node, NsOffice, "time-value"));
        } else if (type == u"string" || (!type.isEmpty() && !text.isEmpty()) ||
                   (type.isEmpty() && !text.isEmpty())) {
            d.Content = TsCellContent::Text;
            // The attribute holds the exact string, while the paragraphs have had their white
            // space folded, so the attribute wins when it is there.
            const QString sv = NodeAttr(node, NsOffice, "string-value");
            d.Text = sv.isEmpty() ? text : sv;
        }
        if (d.Content != TsCellContent::Empty)
            cell.hasContent = true;
        if (!href.isEmpty()) {
            d.Hyperlink = href;
            cell.hasContent = true;
        }
        Q_UNUSED(x);
    }

    void DrawingObject(xmlNode* n, uint32_t row, uint32_t col) {
        // Frames and drawing links are kept, and only under pass-through. Other children of a
        // cell, such as its paragraphs, are turned away here, so ReadCell can offer each element
        // without sorting them first.
        if (!passThrough_ || !(NodeIs(n, NsDraw, "frame") || NodeIs(n, NsDraw, "a")))
            return;
        if (OpenDocHooks().DrawingObject && sheet_->PTStore()) {
            const QByteArray xml = NodeToXmlText(n);
            // The size of the kept text is charged to the package reader before the hook gets it,
            // under the name of the part it came from. ReadStyle does the same for kept styles.
            zip_.ChargeKept(xml.size(), part_);
            OpenDocHooks().DrawingObject(reader_, *sheet_, row, col, xml);
        }
    }

    // Repeats cost memory only for what they hold: a repeated row without values and the empty
    // (formatted) cells of a repeated row are not made, nor empty cells formatted as their
    // column; the cells that are made count against the cap before any is made.
    void EndRow() {
        if (!sheet_)
            return;
        const bool repeated = rowRepeat_ > 1;
        // Removes what will not be made: cells that begin past the last column, and cells of a
        // repeated row that carry a format but no content.
        std::erase_if(rowCells_, [&](const PendingCell& pc) {
            return pc.col >= MaxCols || (!pc.hasContent && repeated);
        });
        // The repeat cut to the rows that are left: at row 1048570 a repeat of 10 makes 6 rows,
        // and past the end it makes none.
        const uint32_t rows = std::min(rowRepeat_, MaxRows - std::min(row_, MaxRows));
        // A long blank stretch, as programs like to write it to the end of a sheet, only moves the
        // row number on.
        if (repeated && rowCells_.empty()) {
            row_ += rows;
            EndRowState();
            return;
        }
        // Counts the cells in 64 bits before making them. One cell repeated over 16384 columns in
        // a row repeated 1048576 times would be 17179869184 cells, far over the cap, and is
        // refused here at no cost in memory.
        uint64_t perRow = 0;
        for (const PendingCell& pc : rowCells_)
            perRow += std::min<uint64_t>(pc.repeat, MaxCols - std::min(pc.col, MaxCols));
        cellCount_ += perRow * rows;
        if (cellCount_ > MaxCells)
            throw ESpreadsheetError(
                QStringLiteral("The sheet \"%1\" has too many cells.").arg(sheet_->Name()));
        for (uint32_t i = 0; i < rows; ++i, ++row_) {
            if (rowFormat_ > 0)
                sheet_->SetRowFormat(row_, rowFormat_);
            for (const PendingCell& pc : rowCells_) {
                for (uint32_t k = 0; k < pc.repeat && uint64_t(pc.col) + k < MaxCols; ++k) {
                    // The sheet already gives this cell the format through its column, so no cell
                    // is needed to hold it.
                    if (!pc.hasContent && pc.format == sheet_->ColFormat(pc.col + k))
                        continue;
                    TsCell& c = sheet_->GetCell(row_, pc.col + k);
                    // The assignment replaces the whole cell, position included, and the pending
                    // data does not know its position; so row and column are saved first and put
                    // back after.
                    const uint32_t r = c.Row, cc = c.Col;
                    c = pc.data;
                    c.Row = r;
                    c.Col = cc;
                    c.FormatIndex = pc.format;
                    // Without a date or time code in its format the cell would show a bare day
                    // number.
                    if (c.Content == TsCellContent::DateTime &&
                        !IsDateTimeFormat(wb_.CellFormat(c.FormatIndex).NumberFormat))
                        sheet_->WriteDateTime(r, cc, c.Number); // gives it a date format
                }
            }
        }
        EndRowState();
    }

    // Clears what belongs to one row. It has to run on each way out of EndRow that has used up a
    // row, or the cells would come up again in the next one.
    void EndRowState() {
        rowCells_.clear();
        rowRepeat_ = 1;
        rowFormat_ = 0;
    }

    void ReadStyle(xmlNode* n) {
        const QString family = NodeAttr(n, NsStyle, "family");
        const QString name = NodeAttr(n, NsStyle, "name");
        // The model has no place for these two families, so they are handed to the hook as XML.
        // Drawings kept under pass-through may refer to them.
        if (family == u"graphic" || family == u"paragraph") {
            if (passThrough_ && OpenDocHooks().StyleRead) {
                const QByteArray xml = NodeToXmlText(n);
                zip_.ChargeKept(xml.size(), part_);
                OpenDocHooks().StyleRead(reader_, wb_, name, family, xml);
            }
        } else if (family == u"table-cell") {
            OdsStyle s;
            s.dataStyle = NodeAttr(n, NsStyle, "data-style-name");
            for (xmlNode* c = n->children; c; c = c->next)
                if (NodeIs(c, NsStyle, "text-properties"))
                    s.bold = NodeAttr(c, NsFo, "font-weight") == u"bold";
            cellStyles_.insert(name, s);
            // A style defined again under the same name must not go on giving the format built
            // from the earlier definition.
            styleFormats_.remove(name);
        }
    }

    // Gives the index of the workbook format for a style name, building the format on first use.
    // Format 0 is the default and stands for an empty or unknown name too. The result is
    // remembered, so a style used by a thousand cells is built once.
    int FormatOfStyle(const QString& name) {
        if (name.isEmpty())
            return 0;
        auto it = styleFormats_.constFind(name);
        if (it != styleFormats_.constEnd())
            return *it;
        int index = 0;
        auto s = cellStyles_.constFind(name);
        if (s != cellStyles_.constEnd()) {
            TsCellFormat f;
            f.Bold = s->bold;
            f.NumberFormat = dataStyles_.value(s->dataStyle);
            index = wb_.AddCellFormat(f);
        }
        styleFormats_.insert(name, index);
        return index;
    }

    TsSpreadOpenDocReader& reader_;
    TsWorkbook& wb_;
    TsZipReader& zip_;
    QString part_; // the part being read
    bool passThrough_ = false;
    // Data style name to format code, filled by ReadPart for both parts.
    QHash<QString, QString> dataStyles_;
    QHash<QString, OdsStyle> cellStyles_;
    // Style name to workbook format index, a cache filled by FormatOfStyle.
    QHash<QString, int> styleFormats_;
    // The open sheet, or null between tables; rows and cells are handled only while it is set.
    TsWorksheet* sheet_ = nullptr;
    int tableDepth_ = -1;
    // False until the first child element of the table has been seen, and with it the answer for
    // linked_.
    bool tableBegun_ = false;
    bool linked_ = false;
    // The row and column the next element will take, and the next column a column definition will
    // apply to. All three run on past blank and repeated elements.
    uint32_t row_ = 0, col_ = 0, colDefs_ = 0;
    uint32_t rowRepeat_ = 1;
    int rowFormat_ = 0;
    // Cells made so far over all sheets, compared with MaxCells.
    uint64_t cellCount_ = 0;
    std::vector<PendingCell> rowCells_;
};

} // namespace

void TsSpreadOpenDocReader::ReadFromPackage(TsZipReader& package) {
    // All state lives in this temporary object, so each package is read from a fresh start.
    OpenDocReading(*this, package).Run();
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* XmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

QByteArray Num(qint64 v) {
    return QByteArray::number(v);
}

// A format code in the xlsx notation as an ODF data style named `name`; empty when it has no
// counterpart (general, text).
QByteArray DataStyleXml(const QString& name, const QString& code) {
    // Empty tells AutomaticStyles to leave out the data style, and the cell style then goes
    // without a reference to one.
    if (code.isEmpty() || code == u"@" || code.compare(u"General", Qt::CaseInsensitive) == 0)
        return {};
    const QByteArray n = Escaped(name);
    if (IsDateTimeFormat(code)) {
        QByteArray body;
        bool hasDate = false;
        bool afterHour = false;
        QString literal;
        // Literal characters gather until a field follows, so that neighbouring signs share one
        // text element. Each field has to flush first, or its text would end up behind it.
        auto flushLiteral = [&] {
            if (!literal.isEmpty())
                body += "<number:text>" + Escaped(literal) + "</number:text>";
            literal.clear();
        };
        for (int i = 0; i < code.size();) {
            const QChar c = code[i].toLower();
            // The length of a run of the same letter is what tells the forms of a field apart, so
            // yyyy is handled as one field with run 4. The loop moves on by whole runs.
            int run = 1;
            while (i + run < code.size() && code[i + run].toLower() == c)
                ++run;
            // Tested ahead of the single letters; otherwise the M of this marker would be taken
            // for a month.
            if (code.mid(i, 5).compare(u"AM/PM", Qt::CaseInsensitive) == 0) {
                flushLiteral();
                body += "<number:am-pm/>";
                i += 5;
                continue;
            }
            const QByteArray longAttr = run >= 2 ? " number:style=\"long\"" : "";
            if (c == u'y') {
                flushLiteral();
                body +=
                    "<number:year" + QByteArray(run >= 3 ? " number:style=\"long\"" : "") + "/>";
                hasDate = true;
            } else if (c == u'd') {
                flushLiteral();
                body += "<number:day" + longAttr + "/>";
                hasDate = true;
            } else if (c == u'h') {
                flushLiteral();
                body += "<number:hours" + longAttr + "/>";
                afterHour = true;
            } else if (c == u's') {
                flushLiteral();
                body += "<number:seconds" + longAttr + "/>";
            } else if (c == u'm') {
                flushLiteral();
                // Minutes after hours or before seconds, otherwise the month.
                QString rest = code.mid(i + run).trimmed();
                while (!rest.isEmpty() && !rest[0].isLetter())
                    rest.remove(0, 1);
                const bool minutes =
                    run <= 2 && (afterHour || rest.startsWith(u's', Qt::CaseInsensitive));
                if (minutes)
                    body += "<number:minutes" + longAttr + "/>";
                else {
                    // One letter is the short number, two the long number, three the short name
                    // and four the long name, the reverse of DataStyleCode.
                    body += "<number:month" +
                            QByteArray(run == 2 || run >= 4 ? " number:style=\"long\"" : "") +
                            QByteArray(run >= 3 ? " number:textual=\"true\"" : "") + "/>";
                    hasDate = true;
                }
                // Only the first m after the hours is taken as minutes by this flag: in hh:mm
                // dd/mm the second mm is the month again.
                afterHour = false;
            } else if (code[i] == u'"') {
                // A quote that is not closed takes the rest of the code as text, and the position
                // then moves to the end.
                const int end = code.indexOf(u'"', i + 1);
                literal += code.mid(i + 1, end < 0 ? -1 : end - i - 1);
                i = end < 0 ? int(code.size()) : end + 1;
                continue;
            } else if (code[i] == u'\\' && i + 1 < code.size()) {
                literal += code[i + 1];
                i += 2;
                continue;
            } else {
                literal += code.mid(i, run);
            }
            i += run;
        }
        flushLiteral();
        // One date field is enough to make it a date style, even with hours beside it; a code with
        // time fields alone becomes a time style.
        const QByteArray kind = hasDate ? "number:date-style" : "number:time-style";
        return "<" + kind + " style:name=\"" + n + "\">" + body + "</" + kind + ">";
    }
    // The first section: its digit placeholders make the number; quoted and escaped texts and
    // other signs ("€", " ", "%") are the texts before and after it.
    QString digits, before, after;
    bool percent = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        // Texts go before the number until the first placeholder has been seen, and after it from
        // then on. For the code #,##0.00 followed by " €", digits is #,##0.00 and after is " €".
        QString& literal = digits.isEmpty() ? before : after;
        // Further sections, for negative numbers or zero, are not carried over. A semicolon inside
        // quotes does not get here, as the quoted text is taken in one step below.
        if (c == u';')
            break;
        if (c == u'"') {
            const int end = code.indexOf(u'"', i + 1);
            literal += code.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? int(code.size()) : end;
        } else if (c == u'\\' && i + 1 < code.size()) {
            literal += code[++i];
        } else if (c == u'[') { // colour or locale
            const int end = code.indexOf(u']', i + 1);
            i = end < 0 ? int(code.size()) : end;
        } else if (c == u'_' || c == u'*') { // a space as wide as, or a fill of, the next sign
            ++i;
        } else if (c == u'0' || c == u'#' || c == u'?' || c == u',' ||
                   (c == u'.' && after.isEmpty())) {
            if (after.isEmpty())
                digits += c;
            else
                after += c;
        } else if (c != u'@') {
            // An unquoted percent sign chooses the percentage style and stays in the text too. So
            // 0.0% gives one decimal and the text "%", which DataStyleCode reads back as the same
            // code.
            percent = percent || c == u'%';
            literal += c;
        }
    }
    // Counts the zeros that directly follow the point: 0.00 gives 2, 0.0# gives 1 and 0.## gives
    // 0. A comma counts as grouping only on the left of the point.
    const int dot = digits.indexOf(u'.');
    int decimals = 0;
    if (dot >= 0)
        while (dot + 1 + decimals < digits.size() && digits[dot + 1 + decimals] == u'0')
            ++decimals;
    const bool grouping = digits.left(dot < 0 ? digits.size() : dot).contains(u',');
    QByteArray body;
    if (!before.isEmpty())
        body += "<number:text>" + Escaped(before) + "</number:text>";
    body += "<number:number number:decimal-places=\"" + Num(decimals) +
            "\" number:min-integer-digits=\"1\"" + (grouping ? " number:grouping=\"true\"" : "") +
            "/>";
    if (!after.isEmpty())
        body += "<number:text>" + Escaped(after) + "</number:text>";
    const QByteArray kind = percent ? "number:percentage-style" : "number:number-style";
    return "<" + kind + " style:name=\"" + n + "\">" + body + "</" + kind + ">";
}

// Text as ODF paragraphs: spaces that white-space rules would fold, tabs and breaks as elements.
void AppendParagraphs(QByteArray& out, const QString& text, const QString& href = {}) {
    // Splitting gives at least one piece, so an empty text still writes one empty paragraph. A
    // link is opened and closed inside each paragraph, since it cannot span several.
    const QStringList paras = text.split(u'\n');
    for (const QString& p : paras) {
        out += "<text:p>";
        if (!href.isEmpty())
            out += "<text:a xlink:href=\"" + Escaped(href) + "\" xlink:type=\"simple\">";
        QString run;
        for (int i = 0; i < p.size(); ++i) {
            const QChar c = p[i];
            if (c == u'\t') {
                AppendEscaped(out, run);
                run.clear();
                out += "<text:tab/>";
            } else if (c == u' ' && (i == 0 || p[i - 1] == u' ' || i + 1 == p.size())) {
                int n = 1;
                while (i + n < p.size() && p[i + n] == u' ')
                    ++n;
                AppendEscaped(out, run);
                run.clear();
                out += n == 1 ? QByteArray("<text:s/>") : "<text:s text:c=\"" + Num(n) + "\"/>";
                // One less than the run, because the loop adds the last step itself.
                i += n - 1;
            } else {
                run += c;
            }
        }
        AppendEscaped(out, run);
        if (!href.isEmpty())
            out += "</text:a>";
        out += "</text:p>";
    }
}

// The state of one writing run. Run builds the parts in order, and WriteTable, WriteRow and
// WriteCell append to the one string that becomes content.xml.
class OpenDocWriting {
public:
    OpenDocWriting(TsSpreadOpenDocWriter& writer, TsZipWriter& zip)
        : writer_(writer), wb_(writer.Workbook()), zip_(zip) {}

    // Throws for a workbook without sheets before the first entry is added. The hooks for extra
    // parts come last, after the content and the manifest have been written.
    void Run() {
        if (wb_.SheetCount() == 0)
            throw ESpreadsheetError(
                QStringLiteral("A workbook needs at least one sheet to be written."));
        passThrough_ = wb_.Options() & boPassThrough;
        // ODF wants this entry first in the package and uncompressed, so that the type of the file
        // can be told from its first bytes. No other entry may be added ahead of it.
        zip_.AddEntry(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                      true);
        zip_.AddEntry(QStringLiteral("meta.xml"),
                      QByteArray(XmlDecl) +
                          "<office:document-meta "
                          "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                          "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
                          "office:version=\"1.2\">"
                          "<office:meta><meta:generator>QelvoPendrel</meta:generator></office:meta>"
                          "</office:document-meta>");
        zip_.AddEntry(QStringLiteral("styles.xml"), StylesXml());
        zip_.AddEntry(QStringLiteral("content.xml"), ContentXml());
        QByteArray manifest = XmlDecl;
        manifest += "<manifest:manifest "
                    "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                    "manifest:version=\"1.2\">\n"
                    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
                    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
                    "<manifest:file-entry manifest:full-path=\"content.xml\" "
                    "manifest:media-type=\"text/xml\"/>\n"
                    "<manifest:file-entry manifest:full-path=\"styles.xml\" "
                    "manifest:media-type=\"text/xml\"/>\n"
                    "<manifest:file-entry manifest:full-path=\"meta.xml\" "
                    "manifest:media-type=\"text/xml\"/>\n";
        // The extra lines must go in before the closing tag of the manifest. They have to name the
        // parts that WritePackageParts adds afterwards.
        if (passThrough_ && OpenDocHooks().ManifestEntries)
            manifest += OpenDocHooks().ManifestEntries(writer_, wb_);
        manifest += "</manifest:manifest>";
        zip_.AddEntry(QStringLiteral("META-INF/manifest.xml"), manifest);
        if (passThrough_ && OpenDocHooks().WritePackageParts)
            OpenDocHooks().WritePackageParts(writer_, wb_, zip_);
    }

private:
    QByteArray StylesXml() {
        QByteArray out = XmlDecl;
        out += "<office:document-styles";
        out += ContentNamespaces;
        out += " office:version=\"1.2\"><office:styles>"
               "<style:default-style style:family=\"table-cell\"><style:paragraph-properties "
               "style:tab-stop-distance=\"1.25cm\"/></style:default-style>";
        // The model holds no pictures: the graphic default style goes out for kept frames only.
        if (passThrough_)
            out += "<style:default-style style:family=\"graphic\"><style:graphic-properties "
                   "draw:shadow-offset-x=\"0.3cm\" draw:shadow-offset-y=\"0.3cm\" "
                   "style:flow-with-text=\"false\"/>"
                   "<style:paragraph-properties style:text-autospace=\"ideograph-alpha\" "
                   "style:line-break=\"strict\" "
                   "style:writing-mode=\"lr-tb\" "
                   "style:font-independent-line-spacing=\"false\"><style:tab-stops/>"
                   "</style:paragraph-properties><style:text-properties "
                   "style:use-window-font-color=\"true\" "
                   "fo:font-size=\"12pt\" fo:language=\"es\" "
                   "fo:country=\"ES\"/></style:default-style>";
        // The cell style and the master page are both named "Default", and the automatic styles
        // refer to them by that name: the cell styles as their parent, the table style ta1 as its
        // page.
        out += "<style:style style:name=\"Default\" style:family=\"table-cell\"/></office:styles>"
               "<office:automatic-styles><style:page-layout "
               "style:name=\"pm1\"/></office:automatic-styles>"
               "<office:master-styles><style:master-page style:name=\"Default\" "
               "style:page-layout-name=\"pm1\"/>"
               "</office:master-styles></office:document-styles>";
        return out;
    }

    // Writes one cell style for each format of the workbook, named by its index: format 3 becomes
    // ce3. Format 0 is the default and gets no style, which is why the loop starts at 1. Cell
    // styles are collected apart, so that the data styles they refer to come out ahead of them.
    QByteArray AutomaticStyles() {
        QByteArray out = "<office:automatic-styles>";
        QHash<QString, int> dataStyles;
        QByteArray cellStyles;
        for (int k = 1; k < wb_.CellFormatCount(); ++k) {
            const TsCellFormat& f = wb_.CellFormat(k);
            QByteArray dataStyleAttr;
            if (!f.NumberFormat.isEmpty()) {
                // Formats with the same code share one data style. The id is the place of the code
                // in the table, counted from 1, so 0 can mean that there is none; a code without a
                // counterpart is not entered and leaves the id at 0.
                int id = dataStyles.value(f.NumberFormat, 0);
                if (!id) {
                    const QByteArray xml = DataStyleXml(
                        QStringLiteral("N%1").arg(dataStyles.size() + 1), f.NumberFormat);
                    if (!xml.isEmpty()) {
                        id = int(dataStyles.size()) + 1;
                        dataStyles.insert(f.NumberFormat, id);
                        out += xml;
                    }
                }
                if (id)
                    dataStyleAttr = " style:data-style-name=\"N" + Num(id) + "\"";
            }
            cellStyles += "<style:style style:name=\"ce" + Num(k) +
                          "\" style:family=\"table-cell\" style:parent-style-name=\"Default\"" +
                          dataStyleAttr + ">";
            if (f.Bold)
                cellStyles += "<style:text-properties fo:font-weight=\"bold\" "
                              "style:font-weight-asian=\"bold\" "
                              "style:font-weight-complex=\"bold\"/>";
            cellStyles += "</style:style>";
        }
        out += "<style:style style:name=\"co1\" "
               "style:family=\"table-column\"><style:table-column-properties "
               "fo:break-before=\"auto\" style:column-width=\"2.258cm\"/></style:style>"
               "<style:style style:name=\"ro1\" "
               "style:family=\"table-row\"><style:table-row-properties "
               "style:row-height=\"0.452cm\" fo:break-before=\"auto\" "
               "style:use-optimal-row-height=\"true\"/>"
               "</style:style>"
               "<style:style style:name=\"ta1\" style:family=\"table\" "
               "style:master-page-name=\"Default\">"
               "<style:table-properties table:display=\"true\" "
               "style:writing-mode=\"lr-tb\"/></style:style>";
        out += cellStyles;
        if (passThrough_ && OpenDocHooks().AutomaticStyles)
            out += OpenDocHooks().AutomaticStyles(writer_, wb_);
        out += "</office:automatic-styles>";
        return out;
    }

    QByteArray ContentXml() {
        QByteArray out = XmlDecl;
        out += "<office:document-content";
        out += ContentNamespaces;
        out += " office:version=\"1.2\">";
        // The styles are written before the tables, so a format added to the workbook while the
        // tables are being written would have no style to refer to.
        out += AutomaticStyles();
        out += "<office:body><office:spreadsheet>";
        for (int i = 0; i < wb_.SheetCount(); ++i)
            WriteTable(out, *wb_.Sheet(i));
        out += "</office:spreadsheet></office:body></office:document-content>";
        return out;
    }

    // Empty for format 0, as AutomaticStyles writes no ce0.
    static QByteArray StyleAttr(int k) {
        return k > 0 ? " table:style-name=\"ce" + Num(k) + "\"" : QByteArray();
    }

    void WriteTable(QByteArray& out, TsWorksheet& sheet) {
        const TsOpenDocHooks& hooks = OpenDocHooks();
        // All four hooks must be set, because the later code calls RowEmpty, RowXML and CellXML
        // without testing them again. LastKeptRow is optional and is tested where it is used.
        active_ = passThrough_ && hooks.SheetActive && hooks.RowEmpty && hooks.RowXML &&
                  hooks.CellXML && hooks.SheetActive(writer_, sheet);
        // An estimate of 110 bytes a cell, to spare the string from growing in many small steps.
        out.reserve(out.size() + qsizetype(sheet.Cells().size()) * 110);
        out +=
            "<table:table table:name=\"" + Escaped(sheet.Name()) + "\" table:style-name=\"ta1\">";
        if (active_) {
            const QByteArray shapes = hooks.CellXML(sheet, NoCell, NoCell);
            if (!shapes.isEmpty())
                out += "<table:shapes>" + shapes + "</table:shapes>";
        }
        // Columns, with their default cell styles, in runs.
        int64_t lastCol = sheet.LastCol();
        // A format may be set on columns to the right of the last cell, and these must be
        // described too. The map is ordered, so its last key is the highest column.
        if (!sheet.ColFormats().empty())
            lastCol = std::max<int64_t>(lastCol, sheet.ColFormats().rbegin()->first);
        // Makes sure that an empty sheet still gets one column.
        lastCol = std::max<int64_t>(lastCol, 0);
        for (int64_t c = 0; c <= lastCol;) {
            // Neighbouring columns with the same format share one element: the formats 0, 0, 2
            // give one element repeated twice and one for ce2.
            const int f = sheet.ColFormat(uint32_t(c));
            int64_t run = 1;
            while (c + run <= lastCol && sheet.ColFormat(uint32_t(c + run)) == f)
                ++run;
            out += "<table:table-column table:style-name=\"co1\"";
            if (run > 1)
                out += " table:number-columns-repeated=\"" + Num(run) + "\"";
            out += " table:default-cell-style-name=\"" +
                   (f > 0 ? "ce" + Num(f) : QByteArray("Default")) + "\"/>";
            c += run;
        }

        int64_t lastRow = sheet.LastRow();
        if (!sheet.RowFormats().empty())
            lastRow = std::max<int64_t>(lastRow, sheet.RowFormats().rbegin()->first);
        // Kept objects below the last cell are written too.
        if (active_ && hooks.LastKeptRow)
            lastRow = std::max(lastRow,
                               std::min<int64_t>(hooks.LastKeptRow(sheet), int64_t(MaxRows) - 1));
        // The cells are walked once alongside the rows, which needs them ordered by row and then
        // by column.
        auto it = sheet.Cells().begin();
        const auto end = sheet.Cells().end();
        int64_t emptyRun = 0;
        // Writes the blank rows counted so far as a single repeated row. It must run before any
        // other row is written, or that row would move up in the sheet.
        auto flushEmpty = [&] {
            if (emptyRun == 0)
                return;
            out += "<table:table-row table:style-name=\"ro1\"";
            if (emptyRun > 1)
                out += " table:number-rows-repeated=\"" + Num(emptyRun) + "\"";
            out += "><table:table-cell/></table:table-row>";
            emptyRun = 0;
        };
        for (int64_t r = 0; r <= lastRow; ++r) {
            const uint32_t row = uint32_t(r);
            const bool hasCells = it != end && it->second.Row == row;
            const bool keptRow = active_ && !hooks.RowEmpty(sheet, row);
            // A row is blank only if it has no cells, no kept objects and no format of its own.
            if (!hasCells && !keptRow && sheet.RowFormat(row) == 0) {
                ++emptyRun;
                continue;
            }
            flushEmpty();
            auto rowEnd = it;
            while (rowEnd != end && rowEnd->second.Row == row)
                ++rowEnd;
            WriteRow(out, sheet, row, it, rowEnd, keptRow);
            it = rowEnd;
        }
        flushEmpty();
        out += "</table:table>";
    }

    using CellIt = std::map<uint64_t, TsCell>::const_iterator;

    // Writes one row from its first to its last used column. The cells and the kept fragments are
    // two lists ordered by column, and the loop merges them, filling the gaps with blank cells.
    void WriteRow(QByteArray& out, TsWorksheet& sheet, uint32_t row, CellIt first, CellIt last,
                  bool keptRow) {
        const TsOpenDocHooks& hooks = OpenDocHooks();
        const int rowFormat = sheet.RowFormat(row);
        out += "<table:table-row table:style-name=\"ro1\"";
        if (rowFormat > 0)
            out += " table:default-cell-style-name=\"ce" + Num(rowFormat) + "\"";
        out += '>';
        // Here -1 means that the row has no cells; kept fragments may still widen the range below.
        int64_t firstCol = first != last ? int64_t(first->second.Col) : -1;
        int64_t lastCol = first != last ? int64_t(std::prev(last)->second.Col) : -1;
        const std::vector<std::pair<uint32_t, QByteArray>> keptCols =
            keptRow ? hooks.RowXML(sheet, row) : std::vector<std::pair<uint32_t, QByteArray>>();
        if (!keptCols.empty()) {
            const int64_t kf = keptCols.front().first, kl = keptCols.back().first;
            firstCol = firstCol < 0 ? kf : std::min(firstCol, kf);
            lastCol = std::max(lastCol, kl);
        }
        // The row is written for its format alone; a single blank cell keeps the row element from
        // being empty.
        if (firstCol < 0) {
            out += "<table:table-cell/></table:table-row>";
            return;
        }
        // The columns to the left of the first used one become one repeated blank cell: with a
        // first column of 3 the repeat is 3.
        if (firstCol > 0) {
            out += "<table:table-cell";
            if (firstCol > 1)
                out += " table:number-columns-repeated=\"" + Num(firstCol) + "\"";
            out += "/>";
        }
        auto it = first;
        auto k = keptCols.begin();
        for (int64_t c = firstCol; c <= lastCol; ++c) {
            const uint32_t col = uint32_t(c);
            QByteArray kept;
            // Taken and moved on even when there is a cell in this column, so that the two lists
            // stay in step.
            if (k != keptCols.end() && k->first == col)
                kept = (k++)->second;
            if (it != last && it->second.Col == col) {
                WriteCell(out, it->second, kept);
                ++it;
                continue;
            }
            // A blank cell takes the format of the row ahead of that of the column.
            const int style = rowFormat > 0 ? rowFormat : sheet.ColFormat(col);
            if (kept.isEmpty()) {
                out += "<table:table-cell" + StyleAttr(style) + "/>";
            } else {
                out += style > 0 ? "<table:table-cell table:style-name=\"ce" + Num(style) + "\" "
                                 : QByteArray("<table:table-cell ");
                out += '>';
                out += kept;
                out += "</table:table-cell>";
            }
        }
        out += "</table:table-row>";
    }

    // The value attributes go straight into the open start tag, while the children gather in
    // inner. The tag is closed only after the switch, when it is known whether there are any
    // children.
    void WriteCell(QByteArray& out, const TsCell& cell, const QByteArray& kept) {
        out += "<table:table-cell";
        out += StyleAttr(cell.FormatIndex);
        QByteArray inner;
        if (!cell.Comment.isEmpty()) {
            inner += "<office:annotation>";
            AppendParagraphs(inner, cell.Comment);
            inner += "</office:annotation>";
        }
        inner += kept;
        switch (cell.Content) {
        case TsCellContent::Empty:
            // A link has to sit in a paragraph, so an empty cell shows the address itself as its
            // text.
            if (!cell.Hyperlink.isEmpty())
                AppendParagraphs(inner, cell.Hyperlink, cell.Hyperlink);
            break;
        case TsCellContent::Number: {
            // The same digits serve as the value and as the shown text; a program that opens the
            // file shows the number by the cell's style.
            const QByteArray v = DoubleText(cell.Number);
            out += " office:value-type=\"float\" office:value=\"" + v +
                   "\" calcext:value-type=\"float\"";
            AppendParagraphs(inner, QString::fromLatin1(v), cell.Hyperlink);
            break;
        }
        case TsCellContent::Boolean:
            out += cell.Number != 0
                       ? " office:value-type=\"boolean\" office:boolean-value=\"true\" "
                         "calcext:value-type=\"boolean\""
                       : " office:value-type=\"boolean\" office:boolean-value=\"false\" "
                         "calcext:value-type=\"boolean\"";
            AppendParagraphs(inner,
                             cell.Number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"),
                             cell.Hyperlink);
            break;
        case TsCellContent::DateTime: {
            // The format decides between the two forms. A pure time format writes the time of day,
            // so 0.5 becomes PT12H00M00S; other formats write a date, with its time if there is
            // one.
            if (IsTimeFormat(wb_.CellFormat(cell.FormatIndex).NumberFormat)) {
                const QByteArray d = OdfTimeText(cell.Number);
                out += " office:value-type=\"time\" office:time-value=\"" + d +
                       "\" calcext:value-type=\"time\"";
                AppendParagraphs(inner, QString::fromLatin1(d), cell.Hyperlink);
                break;
            }
            const QByteArray d = OdfDateText(cell.Number);
            out += " office:value-type=\"date\" office:date-value=\"" + d +
                   "\" calcext:value-type=\"date\"";
            AppendParagraphs(inner, QString::fromLatin1(d), cell.Hyperlink);
            break;
        }
        case TsCellContent::Text:
            out += " office:value-type=\"string\" calcext:value-type=\"string\"";
            AppendParagraphs(inner, cell.Text, cell.Hyperlink);
            break;
        }
        if (inner.isEmpty()) {
            out += "/>";
        } else {
            out += '>';
            out += inner;
            out += "</table:table-cell>";
        }
    }

    TsSpreadOpenDocWriter& writer_;
    TsWorkbook& wb_;
    TsZipWriter& zip_;
    bool passThrough_ = false;
    // Belongs to the sheet being written: WriteTable sets it anew for each sheet, and it says
    // whether the hooks have kept content for it.
    bool active_ = false;
};

} // namespace

void TsSpreadOpenDocWriter::WriteToPackage(TsZipWriter& package) {
    OpenDocWriting(*this, package).Run();
}
