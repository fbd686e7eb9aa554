// Pass-through stores: packages built here from literal XML keep their charts, drawings,
// pictures and embedded objects byte for byte through a read and a save.

#include "platform/sheet/ooxmlrw.h"
#include "platform/sheet/opendocrw.h"
#include "platform/sheet/sheetzip.h"
#include "sheetstore/ptstore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Builds small xlsx and ods packages in memory, reads them into a TsWorkbook, saves that and
// compares the parts of the saved zip with those of the source. The builder functions
// (ChartPackage, ToolPackage, OdsPackage, and Repack for variants) feed the tests; a TsZipReader
// on the source gives the expected bytes and a second one on the save gives the actual ones. What
// was kept hangs from the workbook and its sheets as stores, reached through PTStore(). The order
// matters: boPassThrough has to be set before the reading, or there is nothing to put back at the
// save. Tests share no workbook, just the hooks registered once for the suite.
class PassThrough : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite, so the hooks are in place
    // before a workbook here reads or writes. It has to be static because no fixture object exists
    // at that moment.
    static void SetUpTestSuite() { RegisterPassThroughHooks(); }
};

// The length is given because the literal holds zero bytes: measured as a C string it would end
// after the eighth byte. The zeros, and bytes such as 0x89 and 0xff that are not valid UTF-8, make
// a detour through text show up as a difference.
const QByteArray PngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-binary\xff\x00\x01", 24);

// The Transitional namespace; ToolPackage swaps it for the Strict one on request. As this is a
// plain char pointer, one side of a concatenation must already be a QByteArray.
constexpr const char* Main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// An empty body is allowed and gives a relationships part without entries, which ChartPackage uses
// for its chart: such a part has to survive the round trip too.
QByteArray Rels(const QByteArray& body) {
    return "<?xml version=\"1.0\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}
// The type is just the last segment of the Transitional type URI. The target is resolved from the
// folder of the part that owns the relationships: "../drawings/drawing7.xml" named by a part in
// xl/worksheets/ is xl/drawings/drawing7.xml.
QByteArray Rel(const char* id, const char* type, const char* target) {
    return QByteArray("<Relationship Id=\"") + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"/>";
}

// Two sheets; the second holds a chart and a picture through drawing 7. Its part is
// "xl/worksheets/first.xml", so only its own path finds its relationships.
QByteArray ChartPackage(bool withComments) {
    TsZipWriter z;
    // Chart and drawing have an Override with their full content type, while the picture is
    // covered by the png Default alone. The saved content types are checked for both forms.
    z.AddEntry(
        "[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Override PartName=\"/xl/charts/chart1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>"
        "<Override PartName=\"/xl/drawings/drawing7.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/></Types>");
    z.AddEntry("_rels/.rels", Rels(Rel("rId1", "officeDocument", "xl/workbook.xml")));
    z.AddEntry("xl/workbook.xml",
               QByteArray("<workbook xmlns=\"") + Main +
                   "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships\"><sheets><sheet name=\"Uno\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "<sheet name=\"Dos\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>");
    // The ids cross the file names: sheet "Uno" (rId1) is second.xml and "Dos" (rId2) is
    // first.xml. Code that paired sheets with files by name or by number would hang the drawing on
    // the wrong sheet.
    z.AddEntry("xl/_rels/workbook.xml.rels",
               Rels(Rel("rId1", "worksheet", "worksheets/second.xml") +
                    Rel("rId2", "worksheet", "worksheets/first.xml")));
    z.AddEntry("xl/worksheets/second.xml",
               QByteArray("<worksheet xmlns=\"") + Main +
                   "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                   "</worksheet>");
    // This sheet has no drawing element: its link to drawing 7 is found in its relationships part
    // alone. The cell B2 is row 1, column 1 in the zero-based calls of the tests.
    z.AddEntry("xl/worksheets/first.xml",
               QByteArray("<worksheet xmlns=\"") + Main +
                   "\"><sheetData><row r=\"2\"><c r=\"B2\" "
                   "t=\"inlineStr\"><is><t>dos</t></is></c></row></sheetData>"
                   "</worksheet>");
    // The ids rId5 and rId6 and the numbers 7 and 9 of the parts do not come back in the save: the
    // tests expect ids counted from rId1 and parts numbered by sheet, so drawing7 turns into
    // drawing2.
    QByteArray sheetRels = Rel("rId5", "drawing", "../drawings/drawing7.xml");
    if (withComments) {
        sheetRels += Rel("rId6", "comments", "../comments9.xml");
        z.AddEntry("xl/comments9.xml",
                   QByteArray("<comments xmlns=\"") + Main +
                       "\"><commentList><comment ref=\"B2\"><text><t>nota</t></text></comment>"
                       "</commentList></comments>");
    }
    z.AddEntry("xl/worksheets/_rels/first.xml.rels", Rels(sheetRels));
    // An XML comment and, in the chart below, uneven blanks and a line break are things a parse
    // and rewrite tends to drop or change, so equality with the source shows that the bytes were
    // copied.
    z.AddEntry("xl/drawings/drawing7.xml",
               "<xdr:wsDr xmlns:xdr=\"x\"><!-- drawing 7, kept as is --></xdr:wsDr>");
    z.AddEntry("xl/drawings/_rels/drawing7.xml.rels",
               Rels(Rel("rId1", "chart", "../charts/chart1.xml") +
                    Rel("rId2", "image", "../media/image1.png")));
    z.AddEntry("xl/charts/chart1.xml", "<c:chartSpace xmlns:c=\"c\">  <c:chart/>\n</c:chartSpace>");
    z.AddEntry("xl/charts/_rels/chart1.xml.rels", Rels(""));
    z.AddEntry("xl/media/image1.png", PngBytes);
    return z.Finish();
}

TEST_F(PassThrough, AnXlsxKeepsItsChartDrawingAndMediaByteForByte) {
    const QByteArray source = ChartPackage(false);
    TsZipReader in = TsZipReader::FromBytes(source);
    // One round for each way of holding the kept parts: the default, buffered streams and files.
    // The casts give the braces a single element type, which a range-for over a bare list needs in
    // order to deduce it.
    for (TsWorkbookOptions extra : {0u, unsigned(boBufStream), unsigned(boFileStream)}) {
        SCOPED_TRACE(extra);
        TsWorkbook wb;
        // The options have to be set before the reading, since the parts are collected while the
        // package is read; WithoutTheOptionNothingIsKept shows the reverse order.
        wb.SetOptions(boPassThrough | extra);
        wb.ReadFromBytes(source, TsSpreadsheetFormat::OOXML);
        // An ASSERT and not an EXPECT, because the next lines dereference what Sheet(1) returns.
        ASSERT_EQ(wb.SheetCount(), 2);
        EXPECT_EQ(wb.Sheet(1)->FindCell(1, 1)->Text, QStringLiteral("dos"));
        // Changes the sheet without a drawing (cell F6), so the save has new cell data to write
        // beside the parts it copies.
        wb.Sheet(0)->WriteText(5, 5, QStringLiteral("filled in"));
        // Saved twice: the stores are not used up by a save.
        wb.WriteToBytes(TsSpreadsheetFormat::OOXML);
        TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));

        // Charts and media keep their names, so the same path is looked up on both sides. The
        // drawing is the part that is renamed, as checked next.
        for (const char* part :
             {"xl/charts/chart1.xml", "xl/charts/_rels/chart1.xml.rels", "xl/media/image1.png"})
            EXPECT_EQ(out.ReadEntry(part), in.ReadEntry(part)) << part;
        // The saved drawing is numbered by the position of its sheet: "Dos" is the second sheet,
        // so drawing7 comes back as drawing2 with the same bytes.
        EXPECT_EQ(out.ReadEntry("xl/drawings/drawing2.xml"),
                  in.ReadEntry("xl/drawings/drawing7.xml"));
        // The relationships part has to be renamed along with its drawing, or the drawing would
        // lose its chart and picture. Its content can stay as it is: the folder is the same and
        // the targets kept their names.
        EXPECT_EQ(out.ReadEntry("xl/drawings/_rels/drawing2.xml.rels"),
                  in.ReadEntry("xl/drawings/_rels/drawing7.xml.rels"));
        // "Uno" is the first sheet and has no drawing, so its number stays unused instead of
        // passing to the next sheet.
        EXPECT_FALSE(out.HasEntry("xl/drawings/drawing1.xml"));

        const QString types = QString::fromUtf8(out.ReadEntry("[Content_Types].xml"));
        // The whole element with its line end is compared, so this pins the attribute order and
        // the CR LF of the written part as well as the content type.
        EXPECT_TRUE(types.contains(
            QStringLiteral("<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"application/"
                           "vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>\r\n")));
        EXPECT_TRUE(
            types.contains(QStringLiteral("<Override PartName=\"/xl/drawings/drawing2.xml\"")));
        EXPECT_TRUE(types.contains(
            QStringLiteral("<Default Extension=\"png\" ContentType=\"image/png\"/>")));
        // A leftover Override for drawing7 would name a part that the saved package does not hold.
        EXPECT_FALSE(types.contains(QStringLiteral("drawing7")));

        // Sheets are saved under their position, so "Dos", read from first.xml, is sheet2.xml
        // here.
        const QString rels =
            QString::fromUtf8(out.ReadEntry("xl/worksheets/_rels/sheet2.xml.rels"));
        EXPECT_TRUE(rels.contains(QStringLiteral("Target=\"../drawings/drawing2.xml\"")))
            << rels.toStdString();
        // The id in the sheet has to match the one in its relationships part. The source had rId5;
        // without comments on the sheet the drawing gets rId1.
        EXPECT_TRUE(QString::fromUtf8(out.ReadEntry("xl/worksheets/sheet2.xml"))
                        .contains(u"<drawing r:id=\"rId1\" />"));
        // A sheet without drawing or comments must get neither a relationships part nor a drawing
        // element, even though another sheet of the same workbook has them.
        EXPECT_FALSE(out.HasEntry("xl/worksheets/_rels/sheet1.xml.rels"));
        EXPECT_FALSE(
            QString::fromUtf8(out.ReadEntry("xl/worksheets/sheet1.xml")).contains(u"<drawing"));
    }
}

// In the source the drawing is rId5 and the comments are rId6, but the save gives rId1 to the
// comments and rId3 to the drawing. The id in the sheet must move along with the one in the
// relationships, otherwise the sheet would point at a comments relationship.
TEST_F(PassThrough, CommentsTakeTheFirstTwoRelationshipIdsAndTheDrawingTheThird) {
    TsWorkbook wb;
    wb.SetOptions(boPassThrough);
    wb.ReadFromBytes(ChartPackage(true), TsSpreadsheetFormat::OOXML);
    // The comment is read into the cell as data, not just kept as a part: "nota" is now text of
    // B2, and the saved comments part is numbered 2 after its sheet although the source called it
    // comments9.xml.
    EXPECT_EQ(wb.Sheet(1)->FindCell(1, 1)->Comment, QStringLiteral("nota"));
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    const QString rels = QString::fromUtf8(out.ReadEntry("xl/worksheets/_rels/sheet2.xml.rels"));
    // The searched text needs Id and Target side by side and in this order; a writer that puts
    // another attribute between them fails here even if the relationship is right.
    EXPECT_TRUE(rels.contains(u"Id=\"rId1\" Target=\"../comments2.xml\""));
    EXPECT_TRUE(rels.contains(u"Id=\"rId3\" Target=\"../drawings/drawing2.xml\""));
    EXPECT_TRUE(QString::fromUtf8(out.ReadEntry("xl/worksheets/sheet2.xml"))
                    .contains(u"<drawing r:id=\"rId3\" />"));
}

TEST_F(PassThrough, WithoutTheOptionNothingIsKept) {
    TsWorkbook wb;
    wb.ReadFromBytes(ChartPackage(false), TsSpreadsheetFormat::OOXML);
    // Neither the workbook nor the sheet that has the drawing carries a store when the option was
    // off at the reading.
    EXPECT_EQ(wb.PTStore(), nullptr);
    EXPECT_EQ(wb.Sheet(1)->PTStore(), nullptr);
    wb.SetOptions(boPassThrough); // set only before writing: nothing to put back
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    // The last prefix is "xl/drawings/drawing" and not the whole folder, so other parts the writer
    // may put under xl/drawings do not count as a kept drawing.
    for (const QString& n : out.EntryNames())
        EXPECT_FALSE(n.startsWith(u"xl/charts") || n.startsWith(u"xl/media") ||
                     n.startsWith(u"xl/drawings/drawing"))
            << n.toStdString();
}

// A one-sheet package without relationships for its sheet still keeps "drawing1.xml".
TEST_F(PassThrough, AOneSheetPackageWithoutSheetRelationshipsKeepsDrawingOne) {
    TsZipReader src = TsZipReader::FromBytes(ChartPackage(false));
    // The same package with one sheet and with two. An unclaimed drawing1.xml can belong to no
    // other sheet when there is one; with two, nothing tells whose it is and neither sheet may
    // take it.
    for (int sheets : {1, 2}) {
        SCOPED_TRACE(sheets);
        TsZipWriter z;
        for (const QString& n : src.EntryNames()) {
            QByteArray data = src.ReadEntry(n);
            // Leaves out the relationships of first.xml and, through the folder prefix, drawing 7
            // together with its own relationships part.
            if (n == u"xl/worksheets/_rels/first.xml.rels" || n.startsWith(u"xl/drawings/"))
                continue;
            // Drops "Uno" from the sheet list, which leaves "Dos" as the whole workbook. Its file
            // is first.xml, the sheet whose relationships were just left out.
            if (n == u"xl/workbook.xml" && sheets == 1)
                data.replace("<sheet name=\"Uno\" sheetId=\"1\" r:id=\"rId1\"/>", "");
            z.AddEntry(n, data);
        }
        // No relationship names this part; its name is the one thing that can connect it to a
        // sheet.
        z.AddEntry("xl/drawings/drawing1.xml", "<d>one</d>");
        TsWorkbook wb;
        wb.SetOptions(boPassThrough);
        wb.ReadFromBytes(z.Finish(), TsSpreadsheetFormat::OOXML);
        ASSERT_EQ(wb.SheetCount(), sheets);
        for (int i = 0; i < sheets; ++i) { // every sheet, the first one too
            auto* store = dynamic_cast<TPTWSStoreOOXML*>(wb.Sheet(i)->PTStore());
            ASSERT_NE(store, nullptr);
            // Sheets have a store in both rounds, so the difference shows in Drawing: set with one
            // sheet, null on both sheets with two.
            EXPECT_EQ(store->Drawing != nullptr, sheets == 1) << i;
        }
    }
}

// The bytes of a kept part, wherever it is kept (a kept file is closed while idle).
QByteArray PartBytes(QIODevice* part) {
    // A part that was not kept gives empty bytes, which a caller can compare like any others.
    if (!part)
        return {};
    // The state is remembered so that the part is left open or closed as it was found; a file left
    // open here would break the rule that kept files are closed while idle.
    const bool wasOpen = part->isOpen();
    // A text instead of empty bytes, so that a part that cannot be opened never passes for one
    // that is missing or empty.
    if (!wasOpen && !part->open(QIODevice::ReadOnly))
        return "(cannot open)";
    // A part that was already open may stand anywhere, for instance at its end after an earlier
    // read, and readAll starts from the current position.
    part->seek(0);
    QByteArray bytes = part->readAll();
    if (!wasOpen)
        part->close();
    return bytes;
}

// Data has no drawing; Chart and Picture are worksheets with one; ChartSheet is a part of another
// type, in another folder, whose content is a single chart drawing. ToolPackage branches on these
// and EachSheetKeepsItsOwnDrawingAndOnlyItsOwn lists them sheet by sheet.
enum class SheetKind { Data, Chart, Picture, ChartSheet };

// A package as spreadsheet programs write it: a sheet without drawing has no relationships part,
// and drawings are numbered in the order of the sheets that have one. Strict packages name
// their namespaces and relationship types under purl.oclc.org. `orphan` adds a drawing1.xml that
// no sheet names.
QByteArray ToolPackage(const std::vector<SheetKind>& kinds, bool strict, bool orphan = false) {
    // For {Data, Chart, Picture} the result has sheet1 without relationships, sheet2 with drawing1
    // and sheet3 with drawing2. The number of a drawing thus lags behind that of its sheet, and
    // code that takes drawingN for sheet N gives the wrong one.
    const QByteArray main = strict ? "http://purl.oclc.org/ooxml/spreadsheetml/main" : Main;
    const QByteArray relNs =
        strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships"
               : "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const auto num = [](int n) { return QByteArray::number(n); };
    // Unlike the free function Rel, this takes the type namespace from relNs, so the relationship
    // types of a Strict package are Strict throughout, down to the one in _rels/.rels.
    const auto rel = [&](int id, const char* type, const QByteArray& target) {
        return "<Relationship Id=\"rId" + num(id) + "\" Type=\"" + relNs + '/' + type +
               "\" Target=\"" + target + "\"/>";
    };
    // "override" is a keyword just in certain places of a declaration, so it can name a variable
    // here. The part is passed without its leading slash, which is added because a PartName is
    // absolute within the package.
    const auto override = [](const QByteArray& part, const char* type) {
        return "<Override PartName=\"/" + part + "\" ContentType=\"application/" + type + "\"/>";
    };
    TsZipWriter z;
    QByteArray types = "<?xml version=\"1.0\"?><Types "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" "
                       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                       "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    QByteArray sheets, wbRels;
    // Three counters, because worksheets and chart sheets are numbered apart, each in its own
    // folder, while drawings are numbered across both.
    int drawings = 0, worksheets = 0, chartsheets = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const int id = int(i) + 1;
        const bool chartSheet = kinds[i] == SheetKind::ChartSheet;
        const QByteArray dir = chartSheet ? "xl/chartsheets/" : "xl/worksheets/";
        // For {Data, ChartSheet} this gives xl/worksheets/sheet1.xml and
        // xl/chartsheets/sheet1.xml: two parts with one file name, told apart by the folder alone.
        const QByteArray file = "sheet" + num(chartSheet ? ++chartsheets : ++worksheets) + ".xml";
        sheets += "<sheet name=\"S" + num(id) + "\" sheetId=\"" + num(id) + "\" r:id=\"rId" +
                  num(id) + "\"/>";
        // Workbook relationships are relative to xl/, so mid(3) cuts that prefix: "xl/worksheets/"
        // becomes "worksheets/". The id is the position of the sheet and matches the r:id written
        // into the sheet list just before.
        wbRels += rel(id, chartSheet ? "chartsheet" : "worksheet", dir.mid(3) + file);
        const bool drawn = kinds[i] != SheetKind::Data;
        // The id is rId1 in every drawn sheet, since the relationships part written for it below
        // has that single entry.
        const QByteArray drawingElement = drawn ? "<drawing r:id=\"rId1\"/>" : "";
        z.AddEntry(dir + file,
                   chartSheet ? "<chartsheet xmlns=\"" + main + "\" xmlns:r=\"" + relNs +
                                    "\"><sheetViews/>" + drawingElement + "</chartsheet>"
                              : "<worksheet xmlns=\"" + main + "\" xmlns:r=\"" + relNs +
                                    "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>" + num(id) +
                                    "</v></c></row></sheetData>" + drawingElement + "</worksheet>");
        types +=
            override(dir.mid(1) + file,
                     chartSheet ? "vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"
                                : "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
        // A data sheet ends here: it gets no relationships part and does not advance the drawing
        // counter, which is what shifts the numbers of the later drawings.
        if (!drawn)
            continue;
        const QByteArray n = num(++drawings);
        const bool picture = kinds[i] == SheetKind::Picture;
        z.AddEntry(dir + "_rels/" + file + ".rels",
                   Rels(rel(1, "drawing", "../drawings/drawing" + n + ".xml")));
        // The comment names both the drawing and its sheet, so no two drawings of a package have
        // the same bytes and a swap between sheets fails the comparison.
        z.AddEntry("xl/drawings/drawing" + n + ".xml", "<xdr:wsDr xmlns:xdr=\"x\"><!-- drawing " +
                                                           n + " of sheet " + num(id) +
                                                           " --></xdr:wsDr>");
        // Chart and picture take the number of their drawing, so a package with a chart and then a
        // picture has chart1.xml and image2.png, with gaps in both series.
        z.AddEntry("xl/drawings/_rels/drawing" + n + ".xml.rels",
                   Rels(picture ? rel(1, "image", "../media/image" + n + ".png")
                                : rel(1, "chart", "../charts/chart" + n + ".xml")));
        types += override("xl/drawings/drawing" + n + ".xml",
                          "vnd.openxmlformats-officedocument.drawing+xml");
        if (picture) {
            z.AddEntry("xl/media/image" + n + ".png", PngBytes);
        } else {
            z.AddEntry("xl/charts/chart" + n + ".xml",
                       "<c:chartSpace xmlns:c=\"c\"><!-- chart " + n + " --></c:chartSpace>");
            types += override("xl/charts/chart" + n + ".xml",
                              "vnd.openxmlformats-officedocument.drawingml.chart+xml");
        }
    }
    // Nothing refers to this part, and it has no Override of its own. It must be asked for only
    // when no sheet is drawn, because the first drawn sheet already uses the name drawing1.xml;
    // the two cases that set it have data sheets alone.
    if (orphan)
        z.AddEntry("xl/drawings/drawing1.xml",
                   "<xdr:wsDr xmlns:xdr=\"x\"><!-- no one's --></xdr:wsDr>");
    // Written after the loop because the sheet list, the workbook relationships and the content
    // types are complete only then.
    z.AddEntry("xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + relNs +
                                      "\"><sheets>" + sheets + "</sheets></workbook>");
    z.AddEntry("xl/_rels/workbook.xml.rels", Rels(wbRels));
    z.AddEntry("_rels/.rels", Rels(rel(1, "officeDocument", "xl/workbook.xml")));
    z.AddEntry("[Content_Types].xml", types + "</Types>");
    return z.Finish();
}

// Each sheet keeps its own drawing and only its own, in Transitional and Strict packages alike,
// whichever stream kind holds the kept parts; the saved package, read again, says the same.
TEST_F(PassThrough, EachSheetKeepsItsOwnDrawingAndOnlyItsOwn) {
    using K = SheetKind;
    // The drawings list runs parallel to the kinds and is indexed with the same counter, so a new
    // case needs one entry per sheet, with "" where nothing is kept.
    struct Case {
        const char* name;
        std::vector<SheetKind> kinds;
        bool strict;
        bool orphan;
        std::vector<const char*> drawings; // the source drawing each sheet keeps ("" none)
    } cases[] = {
        {"data, chart, picture",
         {K::Data, K::Chart, K::Picture},
         false,
         false,
         {"", "drawing1", "drawing2"}},
        {"data and a chart sheet", {K::Data, K::ChartSheet}, false, false, {"", "drawing1"}},
        {"strict data, chart, picture",
         {K::Data, K::Chart, K::Picture},
         true,
         false,
         {"", "drawing1", "drawing2"}},
        {"strict data and a chart sheet", {K::Data, K::ChartSheet}, true, false, {"", "drawing1"}},
        {"picture, data, chart",
         {K::Picture, K::Data, K::Chart},
         false,
         false,
         {"drawing1", "", "drawing2"}},
        {"one sheet and drawing1 of no one's", {K::Data}, false, true, {"drawing1"}},
        {"two sheets and drawing1 of no one's", {K::Data, K::Data}, false, true, {"", ""}},
    };
    for (const Case& c : cases) {
        const QByteArray source = ToolPackage(c.kinds, c.strict, c.orphan);
        TsZipReader in = TsZipReader::FromBytes(source);
        // Gives the expected bytes from the source, or empty bytes where the source has no such
        // part. For ("drawing1", true) the name is xl/drawings/_rels/drawing1.xml.rels. An empty
        // result has to be checked by the caller, or it could match another empty one.
        const auto sourcePart = [&](const char* drawing, bool rels) {
            const QString name =
                QStringLiteral("xl/drawings/%1%2.xml%3")
                    .arg(rels ? QStringLiteral("_rels/") : QString(), QLatin1String(drawing),
                         rels ? QStringLiteral(".rels") : QString());
            return in.HasEntry(name) ? in.ReadEntry(name) : QByteArray();
        };
        for (TsWorkbookOptions extra : {0u, unsigned(boBufStream), unsigned(boFileStream)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", options " << extra);
            TsWorkbook wb;
            wb.SetOptions(boPassThrough | extra);
            wb.ReadFromBytes(source, TsSpreadsheetFormat::OOXML);
            ASSERT_EQ(wb.SheetCount(), int(c.kinds.size()));
            const QByteArray saved = wb.WriteToBytes(TsSpreadsheetFormat::OOXML);
            TsZipReader out = TsZipReader::FromBytes(saved);
            // The save is read back with the plain option, whatever stream kind made it, so its
            // stores can be compared with the source without the choice of stream playing a part.
            TsWorkbook again;
            again.SetOptions(boPassThrough);
            again.ReadFromBytes(saved, TsSpreadsheetFormat::OOXML);
            const QString types = QString::fromUtf8(out.ReadEntry("[Content_Types].xml"));
            for (size_t i = 0; i < c.kinds.size(); ++i) {
                SCOPED_TRACE(i);
                const int n = int(i) + 1;
                // Saved drawings are numbered by sheet, not by count. In the first case the chart
                // on the second sheet goes from drawing1 to drawing2, and the picture on the third
                // from drawing2 to drawing3.
                const QString drawing = QStringLiteral("xl/drawings/drawing%1.xml").arg(n);
                const QString drawingRels =
                    QStringLiteral("xl/drawings/_rels/drawing%1.xml.rels").arg(n);
                // Chart sheets are looked up here too: the second sheet of "data and a chart
                // sheet" is expected under xl/worksheets/ as sheet2.xml, with its drawing
                // attached, and not under xl/chartsheets/.
                const QString sheetPart = QStringLiteral("xl/worksheets/sheet%1.xml").arg(n);
                const QString sheetRels =
                    QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(n);
                const QString sheetXml = QString::fromUtf8(out.ReadEntry(sheetPart));
                auto* store = dynamic_cast<TPTWSStoreOOXML*>(again.Sheet(int(i))->PTStore());
                ASSERT_NE(store, nullptr);
                // The entry "" has a zero as its first character. Such a sheet must show no trace
                // of a drawing in any place that could name one: the parts, its relationships, its
                // XML, the content types and the store after reading again.
                if (!*c.drawings[i]) {
                    EXPECT_FALSE(out.HasEntry(drawing));
                    EXPECT_FALSE(out.HasEntry(drawingRels));
                    EXPECT_FALSE(out.HasEntry(sheetRels));
                    EXPECT_FALSE(sheetXml.contains(u"<drawing"));
                    EXPECT_FALSE(types.contains(u'/' + drawing));
                    EXPECT_EQ(store->Drawing, nullptr);
                    continue;
                }
                const QByteArray kept = sourcePart(c.drawings[i], false);
                // Guards the table itself: a wrong drawing name in a case would give empty bytes
                // here and make the later comparisons meaningless.
                ASSERT_FALSE(kept.isEmpty());
                ASSERT_TRUE(out.HasEntry(drawing));
                EXPECT_EQ(out.ReadEntry(drawing), kept);
                EXPECT_EQ(PartBytes(store->Drawing.get()), kept);
                // The drawing that belongs to no sheet has no relationships part in the source, so
                // for that case there is nothing to compare.
                if (const QByteArray keptRels = sourcePart(c.drawings[i], true);
                    !keptRels.isEmpty()) {
                    EXPECT_EQ(out.ReadEntry(drawingRels), keptRels);
                    EXPECT_EQ(PartBytes(store->DrawingRels.get()), keptRels);
                }
                // This holds for "one sheet and drawing1 of no one's" as well: its source sheet
                // had neither a relationships part nor a drawing element, and the save has to
                // create both so that the drawing is reachable.
                ASSERT_TRUE(out.HasEntry(sheetRels));
                EXPECT_TRUE(
                    QString::fromUtf8(out.ReadEntry(sheetRels))
                        .contains(QStringLiteral("Target=\"../drawings/drawing%1.xml\"").arg(n)));
                EXPECT_TRUE(sheetXml.contains(u"<drawing r:id="));
                EXPECT_TRUE(types.contains(u'/' + drawing));
            }
            // The charts and pictures the drawings point to, under the names they had.
            for (const QString& name : in.EntryNames()) {
                if (name.startsWith(u"xl/charts/") || name.startsWith(u"xl/media/")) {
                    EXPECT_EQ(out.ReadEntry(name), in.ReadEntry(name)) << name.toStdString();
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------

constexpr const char* OdsNs =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\"";

// The frame leans on other parts of the package: the graphic style gr5, the picture file, and the
// prefixes draw, svg, xlink and loext. All of them have to be in the save for the kept text to
// mean the same.
const char* FrameC3 = "<draw:frame draw:style-name=\"gr5\" svg:width=\"2cm\"><draw:image "
                      "xlink:href=\"Pictures/a.png\" "
                      "loext:mime-type=\"image/png\"/></draw:frame>";

// Rows counted from 0: A1 holds 1, row 1 is empty, row 2 has the frame in C3, row 3 has D4 with a
// note, two frames and a value and F4 with a link object, rows 4 to 8 are one repeated element,
// and row 9 has the frame "below" in a cell without value. The tests ask for these positions.
QByteArray OdsPackage() {
    TsZipWriter z;
    // OpenDocument wants the mimetype entry first in the package and not compressed; it is the one
    // entry added with a third argument here, and Repack keeps both its place and that flag.
    z.AddEntry("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true);
    // "Object 1/" is listed as a folder with a chart media type, apart from the content.xml inside
    // it. No zip entry has the folder name, so its type can come from this manifest alone.
    z.AddEntry(
        "META-INF/manifest.xml",
        "<?xml version=\"1.0\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"Pictures/a.png\" "
        "manifest:media-type=\"image/png\"/>"
        "<manifest:file-entry manifest:full-path=\"Object 1/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.chart\"/>"
        "<manifest:file-entry manifest:full-path=\"Object 1/content.xml\" "
        "manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>");
    z.AddEntry("Pictures/a.png", PngBytes);
    z.AddEntry("Object 1/content.xml", "<chart>  kept\n as is </chart>");
    QByteArray content = "<?xml version=\"1.0\"?><office:document-content";
    content += OdsNs;
    // One automatic style for a cell (ce7), one for graphics (gr5) and one for paragraphs (P9).
    // The last two are looked for by name after the save, while ce7 is a cell style that the
    // writer may number anew. The third column has ce7 as its default, which matters for the
    // otherwise empty C3.
    content +=
        "><office:automatic-styles>"
        "<style:style style:name=\"ce7\" style:family=\"table-cell\"><style:text-properties "
        "fo:font-weight=\"bold\"/></style:style>"
        "<style:style style:name=\"gr5\" style:family=\"graphic\"><style:graphic-properties "
        "draw:stroke=\"none\"/></style:style>"
        "<style:style style:name=\"P9\" style:family=\"paragraph\"><style:paragraph-properties "
        "fo:text-align=\"center\"/></style:style>"
        "</office:automatic-styles><office:body><office:spreadsheet>"
        "<table:table table:name=\"Hoja1\">"
        "<table:shapes><draw:frame draw:name=\"shape\"><draw:object xlink:href=\"./Object "
        "1\"/></draw:frame>"
        "</table:shapes>"
        "<table:table-column table:number-columns-repeated=\"2\"/>"
        "<table:table-column table:default-cell-style-name=\"ce7\"/>"
        "<table:table-column table:number-columns-repeated=\"3\"/>"
        "<table:table-row><table:table-cell office:value-type=\"float\" "
        "office:value=\"1\"><text:p>1</text:p>"
        "</table:table-cell></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell "
        "table:number-columns-repeated=\"2\"/><table:table-cell>";
    // The cell before it is repeated twice and covers A and B, so this one is C of the third row.
    content += FrameC3;
    // In D4 the frame "z" stands before "a": the save is expected to turn them round, because kept
    // objects of one cell are sorted by their text.
    content +=
        "</table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/>"
        "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>nota</text:p>"
        "</office:annotation><draw:frame draw:name=\"z\"/><draw:frame "
        "draw:name=\"a\"/><text:p>valor</text:p>"
        "</table:table-cell><table:table-cell/><table:table-cell><draw:a "
        "xlink:href=\"http://x.invalid\"/>"
        "</table:table-cell></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"5\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell><draw:frame "
        "draw:name=\"below\"/></table:table-cell></table:table-row>"
        "</table:table></office:spreadsheet></office:body></office:document-content>";
    z.AddEntry("content.xml", content);
    return z.Finish();
}

// A repeated row is found at its first index only: with a block of five starting at row 4, asking
// for 4 finds it, asking for 6 gives an empty string, and the next row is 9. The result is also
// empty when the row lacks the needle, so callers need not tell the two apart. The pattern needs
// an end tag and the row on one line, as a dot does not match a line break by default.
QString CellOf(const QString& content, int row, const QString& needle) {
    // The text of the row element (0-based, counting repeats) that holds `needle`.
    static const QRegularExpression rowRe(
        QStringLiteral("<table:table-row[^>]*>.*?</table:table-row>"));
    int r = 0;
    for (auto it = rowRe.globalMatch(content); it.hasNext();) {
        const QString m = it.next().captured(0);
        if (r == row)
            return m.contains(needle) ? m : QString();
        static const QRegularExpression rep(
            QStringLiteral("^<table:table-row[^>]*number-rows-repeated=\"(\\d+)\""));
        const auto rm = rep.match(m);
        // A row without the attribute counts as one, so the index moves on by at least the element
        // itself.
        r += rm.hasMatch() ? rm.captured(1).toInt() : 1;
    }
    return {};
}

TEST_F(PassThrough, AnOdsKeepsItsPicturesObjectsStylesAndFrames) {
    const QByteArray source = OdsPackage();
    TsZipReader in = TsZipReader::FromBytes(source);
    TsWorkbook wb;
    wb.SetOptions(boPassThrough);
    wb.ReadFromBytes(source, TsSpreadsheetFormat::OpenDocument);
    // The cast gives null for a store of another kind, so the ASSERT checks both that there is a
    // store and that it is the OpenDocument one. The pointer belongs to the sheet and stays usable
    // below because wb is not read again.
    auto* sheetStore = dynamic_cast<TPTWSStoreOpenDoc*>(wb.Sheet(0)->PTStore());
    ASSERT_NE(sheetStore, nullptr);
    EXPECT_EQ(wb.Sheet(0)->FindCell(3, 3)->Comment, QStringLiteral("nota"));

    const QByteArray saved = wb.WriteToBytes(TsSpreadsheetFormat::OpenDocument);
    TsZipReader out = TsZipReader::FromBytes(saved);
    EXPECT_EQ(out.ReadEntry("Pictures/a.png"), PngBytes);
    EXPECT_EQ(out.ReadEntry("Object 1/content.xml"), in.ReadEntry("Object 1/content.xml"));
    const QString manifest = QString::fromUtf8(out.ReadEntry("META-INF/manifest.xml"));
    EXPECT_TRUE(manifest.contains(u"<manifest:file-entry manifest:media-type=\"image/png\" "
                                  u"manifest:full-path=\"Pictures/a.png\" />"));
    // The folder entry has to come back although no part of that name exists in the zip. Only the
    // end of the element is matched; the picture entry above pins the attribute order in full.
    EXPECT_TRUE(manifest.contains(u"manifest:full-path=\"Object 1/\" />"));

    const QString content = QString::fromUtf8(out.ReadEntry("content.xml"));
    EXPECT_TRUE(content.contains(u"style:name=\"gr5\""));
    EXPECT_TRUE(content.contains(u"style:name=\"P9\""));
    EXPECT_TRUE(content.contains(u"<table:shapes><draw:frame"));
    // The picture in the otherwise empty C3, in a column styled bold: a row of its own.
    const QString row2 = CellOf(content, 2, QStringLiteral("gr5"));
    // A and B are written as one repeated empty cell, then C3 with a cell style before its frame.
    // The style number is left open, since cell styles are numbered by the writer, and the blank
    // before the closing bracket is part of what is matched.
    EXPECT_TRUE(row2.contains(QRegularExpression(
        QStringLiteral("<table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell "
                       "table:style-name=\"ce\\d+\" "
                       "><draw:frame[^>]* draw:style-name=\"gr5\""))))
        << row2.toStdString();
    // Annotation, then the frames in the order of their texts, then the value.
    const QString row3 = CellOf(content, 3, QStringLiteral("valor"));
    // "a" before "z" although the source has them the other way: the order is that of the kept
    // texts, which makes a save repeatable.
    EXPECT_TRUE(row3.contains(QRegularExpression(
        QStringLiteral("<office:annotation>.*</office:annotation><draw:frame[^>]*draw:name=\"a\"/"
                       "><draw:frame[^>]*draw:name=\"z\"/>"
                       "<text:p>valor</text:p>"))))
        << row3.toStdString();
    // E4 stays as an empty cell between the value in D4 and the link object in F4; without it the
    // object would slide one column to the left.
    EXPECT_TRUE(row3.contains(u"<table:table-cell/><table:table-cell ><draw:a"))
        << row3.toStdString();
    // An object below the last cell is not lost.
    EXPECT_FALSE(CellOf(content, 9, QStringLiteral("below")).isEmpty()) << content.toStdString();

    // Every prefix the content uses is declared on its root.
    static const QRegularExpression prefixRe(QStringLiteral("[<\\s/]([A-Za-z][\\w.-]*):[\\w.-]+="));
    // Kept fragments bring their own prefixes, so these are collected from the elements as well as
    // from the attributes of the whole content.
    static const QRegularExpression elemRe(QStringLiteral("</?([A-Za-z][\\w.-]*):"));
    // The first two pieces between closing brackets are the XML declaration and the start tag of
    // the root, so a declaration further down in the content does not count.
    const QString root = content.section(u'>', 0, 1);
    QSet<QString> prefixes;
    for (auto it = prefixRe.globalMatch(content); it.hasNext();)
        prefixes << it.next().captured(1);
    for (auto it = elemRe.globalMatch(content); it.hasNext();)
        prefixes << it.next().captured(1);
    // The namespace declarations themselves match the attribute pattern with the prefix "xmlns",
    // which XML reserves and no root declares.
    prefixes.remove(QStringLiteral("xmlns"));
    for (const QString& p : prefixes)
        EXPECT_TRUE(root.contains(QStringLiteral("xmlns:%1=").arg(p))) << p.toStdString();

    // Read back with the option: the same kept objects.
    TsWorkbook again;
    again.SetOptions(boPassThrough);
    again.ReadFromBytes(saved, TsSpreadsheetFormat::OpenDocument);
    auto* againStore = dynamic_cast<TPTWSStoreOpenDoc*>(again.Sheet(0)->PTStore());
    ASSERT_NE(againStore, nullptr);
    // Compares the kept objects of the second reading with those of the first, cell by cell, so a
    // save that moved, doubled or altered one of them fails even if the text checks above pass.
    EXPECT_EQ(againStore->Cells, sheetStore->Cells);
    EXPECT_EQ(again.Sheet(0)->FindCell(0, 0)->Number, 1);
}

// The package with some parts replaced (or added), the others as they were.
QByteArray Repack(const QByteArray& package, const QMap<QString, QByteArray>& parts) {
    // Entries are copied in the order of the package, which keeps the mimetype first. The second
    // loop adds the names that were not there before; its check against the writer stops a
    // replaced part from being added twice.
    TsZipReader in = TsZipReader::FromBytes(package);
    TsZipWriter z;
    for (const QString& n : in.EntryNames())
        z.AddEntry(n, parts.contains(n) ? parts.value(n) : in.ReadEntry(n), n == u"mimetype");
    for (auto it = parts.begin(); it != parts.end(); ++it)
        if (!z.HasEntry(it.key()))
            z.AddEntry(it.key(), it.value());
    return z.Finish();
}

// A DOCTYPE has to stand after the XML declaration and before the root. The content.xml of
// OdsPackage has a declaration, so the text goes right behind its closing mark; the first.xml of
// ChartPackage has none, so it goes at 0.
QByteArray WithDoctype(QByteArray xml, const QByteArray& doctype) {
    const qsizetype end = xml.startsWith("<?xml") ? xml.indexOf("?>") + 2 : 0;
    return xml.insert(end, doctype);
}

// A part with a DOCTYPE is refused, with or without the option: an entity it declares would reach
// a kept frame or style as a bare reference, in a saved part that declares none.
TEST_F(PassThrough, APartWithADoctypeIsRefusedAndNothingIsRead) {
    const QByteArray ods = OdsPackage();
    const QByteArray xlsx = ChartPackage(false);
    TsZipReader odsIn = TsZipReader::FromBytes(ods);
    TsZipReader xlsxIn = TsZipReader::FromBytes(xlsx);
    // The entity is declared inside the part, and the frame in C3 then uses it for its picture.
    // Kept as text, the frame would carry the reference into a content.xml that no longer declares
    // it.
    const QByteArray internal =
        "<!DOCTYPE office:document-content [<!ENTITY pic \"Pictures/a.png\">]>";
    QByteArray framed = WithDoctype(odsIn.ReadEntry("content.xml"), internal);
    framed.replace("xlink:href=\"Pictures/a.png\"", "xlink:href=\"&pic;\"");
    QByteArray external = odsIn.ReadEntry("content.xml");
    external =
        WithDoctype(external, "<!DOCTYPE x [<!ENTITY pic SYSTEM \"file:///etc/hostname\">]>");
    // The same frame with an entity that points outside the package. The expected outcome is the
    // same message as for the internal one, so the refusal does not depend on what the DOCTYPE
    // declares.
    external.replace("xlink:href=\"Pictures/a.png\"", "xlink:href=\"&pic;\"");
    // OdsPackage has no styles.xml, so Repack adds this one. It holds a graphic style, a kind that
    // the option keeps, with the entity in one of its properties.
    QByteArray styles = "<?xml version=\"1.0\"?><office:document-styles";
    styles += OdsNs;
    styles += "><office:styles><style:style style:name=\"gr9\" style:family=\"graphic\">"
              "<style:graphic-properties draw:stroke=\"&s;\"/></style:style></office:styles>"
              "</office:document-styles>";
    styles = WithDoctype(styles, "<!DOCTYPE s [<!ENTITY s \"none\">]>");
    // The part is the one that the message has to name. The cases cover both formats and, for
    // xlsx, also parts that hold no cells: relationships and content types.
    struct Case {
        const char* name;
        TsSpreadsheetFormat format;
        QByteArray package;
        QString part;
    } cases[] = {
        {"ods frame with an internal entity", TsSpreadsheetFormat::OpenDocument,
         Repack(ods, {{"content.xml", framed}}), "content.xml"},
        {"ods frame with an external entity", TsSpreadsheetFormat::OpenDocument,
         Repack(ods, {{"content.xml", external}}), "content.xml"},
        {"ods kept style with an entity", TsSpreadsheetFormat::OpenDocument,
         Repack(ods, {{"styles.xml", styles}}), "styles.xml"},
        {"xlsx sheet", TsSpreadsheetFormat::OOXML,
         Repack(xlsx, {{"xl/worksheets/first.xml",
                        WithDoctype(xlsxIn.ReadEntry("xl/worksheets/first.xml"),
                                    "<!DOCTYPE worksheet>")}}),
         "xl/worksheets/first.xml"},
        {"xlsx sheet relationships", TsSpreadsheetFormat::OOXML,
         Repack(xlsx, {{"xl/worksheets/_rels/first.xml.rels",
                        WithDoctype(xlsxIn.ReadEntry("xl/worksheets/_rels/first.xml.rels"),
                                    "<!DOCTYPE r [<!ENTITY d \"drawing7\">]>")}}),
         "xl/worksheets/_rels/first.xml.rels"},
        {"xlsx content types", TsSpreadsheetFormat::OOXML,
         Repack(xlsx, {{"[Content_Types].xml",
                        WithDoctype(xlsxIn.ReadEntry("[Content_Types].xml"), "<!DOCTYPE Types>")}}),
         "[Content_Types].xml"},
    };
    for (const Case& c : cases) {
        for (TsWorkbookOptions options : {unsigned(boPassThrough), 0u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", options " << options);
            if (!options && c.part == u"[Content_Types].xml")
                continue; // read only to keep parts
            TsWorkbook wb;
            wb.SetOptions(options);
            try {
                // A reading that does not throw falls through to ADD_FAILURE, so a missing refusal
                // is reported and not passed over.
                wb.ReadFromBytes(c.package, c.format);
                ADD_FAILURE() << "read";
            } catch (const ESpreadsheetError& e) {
                EXPECT_EQ(e.Message(), DoctypeRefusedMessage(c.part));
            }
            // A refusal in a late part must not leave sheets or a store from the parts read before
            // it.
            EXPECT_EQ(wb.SheetCount(), 0);
            EXPECT_EQ(wb.PTStore(), nullptr);
        }
    }
    // Pins the wording once, in full; the loop above compares with the function itself and would
    // not notice a changed text.
    EXPECT_EQ(DoctypeRefusedMessage(QStringLiteral("content.xml")),
              QString::fromUtf8("Hoja de cálculo no válida: la parte \"content.xml\" trae una "
                                "declaración DOCTYPE, que no se admite."));
}

// Names that climb out of or backslash inside the kept folders are kept and written back inside
// the package, under the same names.
TEST_F(PassThrough, OddNamesUnderTheKeptFoldersComeBackInsideThePackage) {
    // The first name, taken as a path, would leave the xl folder; the second holds a single
    // backslash. Both have to come back as they are, without being resolved or turned into
    // slashes.
    const QMap<QString, QByteArray> odd{{QStringLiteral("xl/media/../../fuera.png"), "a"},
                                        {QStringLiteral("xl/media/sub\\dentro.png"), "b"}};
    TsWorkbook wb;
    // Kept in files, so the odd names pass through the one mode that needs file names on the disk.
    wb.SetOptions(boPassThrough | boFileStream);
    wb.ReadFromBytes(Repack(ChartPackage(false), odd), TsSpreadsheetFormat::OOXML);
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    for (auto it = odd.begin(); it != odd.end(); ++it)
        EXPECT_EQ(out.ReadEntry(it.key()), it.value()) << it.key().toStdString();
}

// Zeros made as they are read: a large part costs no memory to pack.
class Zeros : public QIODevice {
public:
    // Opens itself, so the device can be handed to the zip writer straight away.
    explicit Zeros(qint64 size) : size_(size) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return size_; }
    bool isSequential() const override { return false; }

protected:
    // Gives what is left after the current position: with 10 bytes in all and the position at 8, a
    // request for 4 returns 2. At the end the result is 0, and the outer max keeps the count from
    // going negative before it becomes a size_t.
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::max<qint64>(0, std::min(max, size_ - pos()));
        memset(data, 0, size_t(n));
        return n;
    }
    // QIODevice declares this as pure virtual, so it has to exist; -1 reports that nothing can be
    // written.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 size_;
};

// The kept parts of a package have one budget, as large as one part may be: past it the reading
// is refused with a message and keeps nothing; without the option the same package reads.
TEST_F(PassThrough, KeptPartsPastTheirBudgetRefuseTheReading) {
    constexpr qint64 MiB = 1 << 20;
    // The larger part is added after the smaller one and is the one that crosses the limit, so it
    // is the name expected in the message.
    struct Case {
        const char* name;
        TsSpreadsheetFormat format;
        QByteArray package;
        QString small, large;
    } cases[] = {
        {"xlsx media", TsSpreadsheetFormat::OOXML, ChartPackage(false),
         QStringLiteral("xl/media/zeros1.bin"), QStringLiteral("xl/media/zeros2.bin")},
        {"ods pictures", TsSpreadsheetFormat::OpenDocument, OdsPackage(),
         QStringLiteral("Pictures/zeros1.bin"), QStringLiteral("Pictures/zeros2.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each part is within what one part may unpack to; together they are past the budget.
        TsZipReader in = TsZipReader::FromBytes(c.package);
        TsZipWriter z;
        for (const QString& n : in.EntryNames())
            z.AddEntry(n, in.ReadEntry(n), n == u"mimetype");
        // 4 MiB here and 253 MiB next: each is below the 256 MiB of the message, but together they
        // are 257 MiB, and the other kept parts add a little more.
        z.AddEntry(c.small, QByteArray(4 * MiB, '\0'));
        Zeros zeros(253 * MiB);
        z.AddEntry(c.large, zeros);
        const QByteArray package = z.Finish();
        // Zeros pack to almost nothing, so the size of the package says little about what it
        // unpacks to; the budget has to count unpacked bytes.
        EXPECT_LT(package.size(), 2 * MiB);
        // The file option does not buy more room: the budget is the same when the parts would go
        // to the disk instead of memory.
        for (TsWorkbookOptions extra : {0u, unsigned(boFileStream)}) {
            TsWorkbook wb;
            wb.SetOptions(boPassThrough | extra);
            try {
                wb.ReadFromBytes(package, c.format);
                ADD_FAILURE() << "read";
            } catch (const ESpreadsheetError& e) {
                EXPECT_EQ(e.Message(), QString::fromUtf8("Hoja de cálculo demasiado grande: los "
                                                         "gráficos, imágenes y objetos que se "
                                                         "conservan del paquete pasan de 256 MiB "
                                                         "(parte \"%1\").")
                                           .arg(c.large));
            }
            // The smaller part and the sheets may already have been read when the limit is met,
            // and none of it may stay behind.
            EXPECT_EQ(wb.SheetCount(), 0);
            EXPECT_EQ(wb.PTStore(), nullptr);
        }
        // Without the option the large parts are not kept and so do not count: the same bytes must
        // still open as an ordinary workbook.
        TsWorkbook plain;
        plain.ReadFromBytes(package, c.format);
        EXPECT_GT(plain.SheetCount(), 0);
    }
}

// With the file and buffered stream options a kept part holds no open file between a reading
// and a save: a package of more pictures than the process may open files reads and saves, and
// every picture comes back byte for byte.
TEST_F(PassThrough, KeptFilesAreOpenOnlyWhileTheyAreReadOrWritten) {
    constexpr int Pictures = 300;
    QByteArray manifest =
        "<?xml version=\"1.0\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>";
    QMap<QString, QByteArray> parts;
    for (int i = 0; i < Pictures; ++i) {
        const QString name = QStringLiteral("Pictures/p%1.png").arg(i);
        // The number at the end makes the pictures differ from one another, so one that comes back
        // under a wrong name is noticed.
        parts.insert(name, PngBytes + QByteArray::number(i));
        manifest += "<manifest:file-entry manifest:full-path=\"" + name.toUtf8() +
                    "\" manifest:media-type=\"image/png\"/>";
    }
    // Replaces the manifest of OdsPackage. Pictures/a.png stays in the package but is no longer
    // listed there, which is why the count of png entries after the save is 300 and not 301.
    parts.insert(QStringLiteral("META-INF/manifest.xml"), manifest + "</manifest:manifest>");
    const QByteArray source = Repack(OdsPackage(), parts);

    // A guard object: the limit goes back to its old value when the block is left, also if a
    // reading or a save throws.
    struct FileLimit { // lowered to what is open now and a few more, while the test runs
        rlimit saved{};
        FileLimit() {
            getrlimit(RLIMIT_NOFILE, &saved);
            // The entries of /proc/self/fd are the descriptors of this process. Many of them are
            // links to pipes or sockets without a file behind them, and QDir lists such links only
            // with the System filter.
            const qsizetype open = QDir(QStringLiteral("/proc/self/fd"))
                                       .entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                  QDir::NoDotAndDotDot)
                                       .size();
            rlimit low = saved;
            // Only the soft limit is lowered. The hard one stays, so a process without privileges
            // can raise the soft one again. Forty descriptors to spare are far below the 300
            // pictures, so holding one file open per picture would run out.
            low.rlim_cur = rlim_t(open + 40);
            setrlimit(RLIMIT_NOFILE, &low);
        }
        ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    };
    for (TsWorkbookOptions extra : {unsigned(boFileStream), unsigned(boBufStream)}) {
        SCOPED_TRACE(extra);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("saved.ods"));
        {
            // Declared before the workbook and therefore destroyed after it: the kept files are
            // also cleaned up under the low limit. The saved file is checked outside the block,
            // with the normal limit.
            FileLimit limit;
            TsWorkbook wb;
            wb.SetOptions(boPassThrough | extra);
            wb.ReadFromBytes(source, TsSpreadsheetFormat::OpenDocument);
            wb.WriteToFile(file, TsSpreadsheetFormat::OpenDocument);
            wb.WriteToFile(file, TsSpreadsheetFormat::OpenDocument); // and again
        }
        TsZipReader out = TsZipReader::FromFile(file);
        for (auto it = parts.begin(); it != parts.end(); ++it) {
            // The manifest is in the same map but is written anew by the save, so it is checked by
            // its count of entries and not byte for byte.
            if (it.key().startsWith(u"Pictures/")) {
                EXPECT_EQ(out.ReadEntry(it.key()), it.value()) << it.key().toStdString();
            }
        }
        const QString savedManifest = QString::fromUtf8(out.ReadEntry("META-INF/manifest.xml"));
        EXPECT_EQ(savedManifest.count(u"media-type=\"image/png\""), Pictures);
    }
}

// Prefers the Python of the system over one found first on the path. The result is empty when
// there is none, which the caller has to test before running anything.
QString SystemPython() {
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Runs the script with the arguments: false with its error output when it fails; its output
// lines in `lines`.
bool RunPython(const char* script, const QStringList& args, QString* error,
               QStringList* lines = nullptr) {
    // With -c the script finds its first argument in sys.argv[1]. The process gets two minutes; if
    // it is still running when the function ends, the destructor of QProcess kills it.
    QProcess p;
    p.start(SystemPython(), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    const bool finished = p.waitForFinished(120000);
    *error = QString::fromUtf8(p.readAllStandardError());
    // The output is split without empty parts, so the line end after the last print adds no empty
    // line to the comparison.
    if (lines)
        *lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // waitForFinished is false both when the program did not start and when the time ran out, so
    // the exit status and code are looked at only after a real end.
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Workbooks as openpyxl writes them, with a data sheet before the chart and the picture (or before
// a chart sheet), as they are and in the Strict namespaces, read with the option and saved:
// openpyxl and LibreOffice find each chart and picture on its own sheet, and on no other.
TEST_F(PassThrough, OpenpyxlAndLibreOfficeFindEachDrawingOnItsOwnSheet) {
    if (SystemPython().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QString error;
    // Tries the imports before anything else, so a missing module skips the test and is not
    // reported as a failure of the code under test.
    if (!RunPython("import openpyxl, PIL", {}, &error))
        GTEST_SKIP() << "python3 with openpyxl and PIL is not installed";
    QTemporaryDir dir;
    // Arguments: the file to write, the kind ("chartsheet", or anything else for a chart and a
    // picture on sheets), and "strict" to rewrite the namespaces afterwards. The Strict variant is
    // made by replacing the namespace texts in the xml and rels parts of the finished zip; the
    // other parts are copied as bytes.
    const char* make = R"PY(
import sys, openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.drawing.image import Image
from PIL import Image as Picture
wb = openpyxl.Workbook()
wb.active.title = "Datos"
wb.active["A1"] = 1
data = wb.create_sheet("Grafico")
for i in range(1, 5):
    data.cell(row=i, column=1, value=i)
chart = BarChart()
chart.add_data(Reference(data, min_col=1, min_row=1, max_row=4))
if sys.argv[2] == "chartsheet":
    wb.create_chartsheet("Hoja de grafico").add_chart(chart)
else:
    data.add_chart(chart, "C2")
    Picture.new("RGB", (4, 4), "red").save(sys.argv[1] + ".png")
    wb.create_sheet("Imagen").add_image(Image(sys.argv[1] + ".png"), "B2")
wb.save(sys.argv[1])
if sys.argv[3] == "strict":  # the same package in the Strict namespaces
    import zipfile
    names = [("http://schemas.openxmlformats.org/spreadsheetml/2006/main",
              "http://purl.oclc.org/ooxml/spreadsheetml/main"),
             ("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
              "http://purl.oclc.org/ooxml/officeDocument/relationships"),
             ("http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
              "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing"),
             ("http://schemas.openxmlformats.org/drawingml/2006/chart",
              "http://purl.oclc.org/ooxml/drawingml/chart"),
             ("http://schemas.openxmlformats.org/drawingml/2006/main",
              "http://purl.oclc.org/ooxml/drawingml/main")]
    with zipfile.ZipFile(sys.argv[1]) as z:
        parts = [(n, z.read(n)) for n in z.namelist()]
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts:
            if n.endswith((".xml", ".rels")):
                text = data.decode()
                for old, new in names:
                    text = text.replace(old, new)
                data = text.encode()
            z.writestr(n, data)
)PY";
    // Goes through _sheets because that list holds chart sheets as well as worksheets, in workbook
    // order, so the output has one line per tab.
    const char* look = R"PY(
import sys, openpyxl
for ws in openpyxl.load_workbook(sys.argv[1])._sheets:
    print("%s %d %d" % (ws.title, len(ws._charts), len(ws._images)))
)PY";
    // One line per sheet: title, number of charts, number of pictures. "Datos" comes first and is
    // empty of both, so a drawing numbered from the first sheet would show up there.
    const QStringList sheets{QStringLiteral("Datos 0 0"), QStringLiteral("Grafico 1 0"),
                             QStringLiteral("Imagen 0 1")};
    // Here "Grafico" holds just the numbers of the chart; the chart itself is on the third tab.
    const QStringList chartsheet{QStringLiteral("Datos 0 0"), QStringLiteral("Grafico 0 0"),
                                 QStringLiteral("Hoja de grafico 1 0")};
    struct Case {
        const char* name;
        const char* kind;
        bool strict;
        QStringList sheets;      // as openpyxl sees them: title, charts, pictures (not Strict)
        std::vector<int> frames; // what LibreOffice frames on each sheet
    } cases[] = {
        {"sheets", "sheets", false, sheets, {0, 1, 1}},
        {"chartsheet", "chartsheet", false, chartsheet, {0, 0, 1}},
        {"strict_sheets", "sheets", true, {}, {0, 1, 1}},
        {"strict_chartsheet", "chartsheet", true, {}, {0, 0, 1}},
    };
    // The saved files are collected so that LibreOffice, slow to start, runs once for all the
    // cases.
    QStringList converted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString theirs = dir.filePath(QStringLiteral("%1.xlsx").arg(QLatin1String(c.name)));
        ASSERT_TRUE(RunPython(make,
                              {theirs, QLatin1String(c.kind),
                               c.strict ? QStringLiteral("strict") : QStringLiteral("-")},
                              &error))
            << error.toStdString();
        TsWorkbook wb;
        wb.SetOptions(boPassThrough);
        wb.ReadFromFile(theirs, TsSpreadsheetFormat::OOXML);
        // Writes into A6 of the sheet without drawings, so what the other programs open is a
        // changed workbook and not an untouched copy.
        wb.Sheet(0)->WriteText(5, 0, QStringLiteral("rellenado"));
        const QString ours =
            dir.filePath(QStringLiteral("ours_%1.xlsx").arg(QLatin1String(c.name)));
        wb.WriteToFile(ours, TsSpreadsheetFormat::OOXML);
        converted << ours;
        if (c.strict)
            continue; // openpyxl reads no Strict drawing
        QStringList seen;
        EXPECT_TRUE(RunPython(look, {ours}, &error, &seen)) << error.toStdString();
        // The error output is shown with the difference, as the script can end well and still have
        // written warnings.
        EXPECT_EQ(seen, c.sheets) << error.toStdString();
    }

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // The skip comes after the openpyxl checks, which have run by now; if one of them failed,
    // GoogleTest still counts the test as failed and not as skipped.
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QProcess p;
    // A profile inside the temporary folder keeps the conversion apart from the user's own
    // settings and from a LibreOffice that is already running, which would otherwise take over the
    // command.
    p.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=file://") +
                                     dir.filePath(QStringLiteral("lo-profile")),
                                 QStringLiteral("--headless"), QStringLiteral("--norestore"),
                                 QStringLiteral("--convert-to"), QStringLiteral("ods"),
                                 QStringLiteral("--outdir"), dir.filePath(QStringLiteral("lo"))} +
                         converted);
    // Three minutes for all the files together. Without this ASSERT the readings below would fail
    // on files that were never made.
    ASSERT_TRUE(p.waitForFinished(180000) && p.exitCode() == 0)
        << (p.readAllStandardOutput() + p.readAllStandardError()).toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsWorkbook lo;
        // The converted files are read with the option as well, since the frames are counted
        // through the OpenDocument store.
        lo.SetOptions(boPassThrough);
        lo.ReadFromFile(dir.filePath(QStringLiteral("lo/ours_%1.ods").arg(QLatin1String(c.name))),
                        TsSpreadsheetFormat::OpenDocument);
        ASSERT_EQ(lo.SheetCount(), int(c.frames.size()));
        for (int i = 0; i < lo.SheetCount(); ++i) {
            auto* store = dynamic_cast<TPTWSStoreOpenDoc*>(lo.Sheet(i)->PTStore());
            ASSERT_NE(store, nullptr);
            // The store has one entry per kept object, so its size is the number of frames that
            // LibreOffice placed on the sheet. The index is within the list because the sheet
            // count was checked against its size.
            EXPECT_EQ(int(store->Cells.size()), c.frames[size_t(i)]) << i;
        }
    }
}

TEST_F(PassThrough, StoresBelongToTheFormatThatReadThem) {
    TsWorkbook wb;
    wb.SetOptions(boPassThrough);
    wb.ReadFromBytes(OdsPackage(), TsSpreadsheetFormat::OpenDocument);
    // Fragments of an ods mean nothing in an xlsx, so saving in the other format must leave them
    // out although the workbook still has its store and the option is on.
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    for (const QString& n : out.EntryNames())
        EXPECT_FALSE(n.startsWith(u"Pictures") || n.startsWith(u"Object") ||
                     n.contains(u"drawings/drawing"))
            << n.toStdString();
    // These writers write nothing here; they are made to be asked whether the store is theirs.
    TsSpreadOOXMLWriter ooxml(wb);
    TsSpreadOpenDocWriter ods(wb);
    auto* store = dynamic_cast<TPTStore*>(wb.PTStore());
    EXPECT_FALSE(IsPassThroughActive(&ooxml, store));
    EXPECT_TRUE(IsPassThroughActive(&ods, store));
    // The store is still the same one, so this shows that the option is looked at again at the
    // save: both a matching writer and the option are needed.
    wb.SetOptions(0);
    EXPECT_FALSE(IsPassThroughActive(&ods, store));
}

TEST_F(PassThrough, CellFrameKeysSortAndAnswerTheLookups) {
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("S"));
    // Made by hand on an empty sheet, without reading a package, so the entries are exactly those
    // added below.
    TPTWSStoreOpenDoc store(s, ClassRefOf<TsSpreadOpenDocReader>(),
                            ClassRefOf<TsSpreadOpenDocWriter>());
    EXPECT_TRUE(store.IsEmpty());
    // Added out of order on purpose of the checks: two objects in one cell, a sheet-level object
    // in the middle, and row 10 with its columns reversed.
    store.AddCell(3, 2, "<b/>");
    store.AddCell(3, 2, "<A/>");
    store.AddCell(PTNoCell, PTNoCell, "<shape/>");
    store.AddCell(10, 7, "<c/>");
    store.AddCell(10, 1, "<d/>");
    store.AddCell(10, 7, "<B/>");
    // Row and column are padded to ten digits, enough for the largest 32-bit number, so that
    // comparing texts gives the order of the numbers: unpadded, "10" would come before "3". Within
    // a cell the XML decides, by character code: the capital A (65) comes before the small b (98).
    EXPECT_EQ(store.Cells.front().Key(), QStringLiteral("0000000003=0000000002:<A/>"));
    // PTNoCell is the largest 32-bit value, so objects that belong to the sheet and not to a cell
    // sort behind all real cells.
    EXPECT_EQ(store.Cells.back().Key(), QStringLiteral("4294967295=4294967295:<shape/>"));
    // The objects of one cell come joined in sorted order, not in the order in which they were
    // added.
    EXPECT_EQ(store.GetCellXML(3, 2), "<A/><b/>");
    EXPECT_EQ(store.GetCellXML(3, 1), QByteArray());
    // Signed 64-bit, so that a row without objects can answer -1 while the full range of unsigned
    // 32-bit columns still fits.
    int64_t first = 0, last = 0;
    store.GetColRange(3, first, last);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 2);
    store.GetColRange(10, first, last);
    // The range is the first and last column with an object and says nothing about those between:
    // row 10 has objects in 1 and 7 and still answers 1 to 7.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 7);
    store.GetColRange(4, first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    EXPECT_TRUE(store.RowEmpty(4));
    EXPECT_FALSE(store.RowEmpty(10));
    EXPECT_EQ(store.GetCellXML(PTNoCell, PTNoCell), "<shape/>");
    // The sheet-level entry is left out; counted in, it would make 4294967295 the last row.
    EXPECT_EQ(store.LastRow(), 10);
    // A whole row in one lookup: its columns in order, the objects of a column joined.
    const std::vector<std::pair<uint32_t, QByteArray>> row10{{1, "<d/>"}, {7, "<B/><c/>"}};
    EXPECT_EQ(store.GetRowXML(10), row10);
    EXPECT_TRUE(store.GetRowXML(4).empty());
}

TEST_F(PassThrough, StoresRefuseMissingSheetsClassesAndWorkbooks) {
    TsWorkbook wb;
    // Valid class references, so that in each case the one thing missing is what its name says.
    const auto r = ClassRefOf<TsSpreadOOXMLReader>();
    const auto w = ClassRefOf<TsSpreadOOXMLWriter>();
    struct Case {
        const char* name;
        // The constructor runs when the function is called inside the try, not while the table is
        // being built, where a throw would end the whole test.
        std::function<void()> make;
        QString message;
    } cases[] = {
        {"sheet store without sheet", [&] { TPTWSStoreOOXML(nullptr, r, w); },
         QStringLiteral("You must call the constructor Create(ws: TsBasicWorksheet) with a valid "
                        "worksheet ws.")},
        {"no reader class", [&] { TPTWBStoreOOXML(&wb, {}, w); },
         QStringLiteral("You must call the constructor Create(..., AReaderClass, AWriterClass) "
                        "with valid classes.")},
        {"no workbook", [&] { TPTWBStoreOpenDoc(nullptr, r, w); },
         QStringLiteral("You must call the constructor Create(ws/wb: "
                        "TsBasicWorkbook/TsBasicWorksheet, ...) with a "
                        "valid workbook or worksheet.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The full texts are compared, because a check made in another order could also throw,
            // but with the message of a different argument.
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(PassThrough, ReadingAgainReplacesTheStoresAndTemporaryFilesGoWithTheirStreams) {
    TsWorkbook wb;
    wb.SetOptions(boPassThrough | boFileStream);
    wb.ReadFromBytes(ChartPackage(false), TsSpreadsheetFormat::OOXML);
    auto* store = dynamic_cast<TPTWBStoreOOXML*>(wb.PTStore());
    ASSERT_NE(store, nullptr);
    ASSERT_FALSE(store->DrawingList().empty());
    // A cast to QFile shows that the file option really puts the part in a file. The pointers to
    // the store and to the file belong to the workbook and are not to be used after the next
    // reading.
    auto* file = dynamic_cast<QFile*>(store->DrawingList().front().second.get());
    ASSERT_NE(file, nullptr);
    // The name is copied now, because the file object is gone by the time the path is checked
    // again.
    const QString tempName = file->fileName();
    EXPECT_TRUE(QFile::exists(tempName));
    // Read as the wrong format: the reading fails and the old store is gone with its files.
    EXPECT_THROW(wb.ReadFromBytes(OdsPackage(), TsSpreadsheetFormat::OOXML), ESpreadsheetError);
    // A failed reading does not bring the old store back: the workbook is left without one and the
    // temporary file is removed.
    EXPECT_EQ(wb.PTStore(), nullptr);
    EXPECT_FALSE(QFile::exists(tempName));
    // The same workbook can be read again after the failure and gets a store of the new format.
    wb.ReadFromBytes(OdsPackage(), TsSpreadsheetFormat::OpenDocument);
    EXPECT_NE(dynamic_cast<TPTWBStoreOpenDoc*>(wb.PTStore()), nullptr);
}

} // namespace
