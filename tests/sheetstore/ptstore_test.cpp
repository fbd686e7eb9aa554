// Pass-through stores: packages built here from literal XML keep their charts, drawings,
// pictures and embedded objects byte for byte through a read and a save.

#include "platform/sheet/ooxmlrw.h"
#include "platform/sheet/opendocrw.h"
#include "platform/sheet/sheetzip.h"
#include "sheetstore/ptstore.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

class PassThrough : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterPassThroughHooks(); }
};

const QByteArray PngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-binary\xff\x00\x01", 24);

constexpr const char* Main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

QByteArray Rels(const QByteArray& body) {
    return "<?xml version=\"1.0\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}
QByteArray Rel(const char* id, const char* type, const char* target) {
    return QByteArray("<Relationship Id=\"") + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"/>";
}

// Two sheets; the second holds a chart and a picture through drawing 7. Its part is
// "xl/worksheets/first.xml", so only its own path finds its relationships.
QByteArray ChartPackage(bool withComments) {
    TsZipWriter z;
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
    z.AddEntry("xl/_rels/workbook.xml.rels",
               Rels(Rel("rId1", "worksheet", "worksheets/second.xml") +
                    Rel("rId2", "worksheet", "worksheets/first.xml")));
    z.AddEntry("xl/worksheets/second.xml",
               QByteArray("<worksheet xmlns=\"") + Main +
                   "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                   "</worksheet>");
    z.AddEntry("xl/worksheets/first.xml",
               QByteArray("<worksheet xmlns=\"") + Main +
                   "\"><sheetData><row r=\"2\"><c r=\"B2\" "
                   "t=\"inlineStr\"><is><t>dos</t></is></c></row></sheetData>"
                   "</worksheet>");
    QByteArray sheetRels = Rel("rId5", "drawing", "../drawings/drawing7.xml");
    if (withComments) {
        sheetRels += Rel("rId6", "comments", "../comments9.xml");
        z.AddEntry("xl/comments9.xml",
                   QByteArray("<comments xmlns=\"") + Main +
                       "\"><commentList><comment ref=\"B2\"><text><t>nota</t></text></comment>"
                       "</commentList></comments>");
    }
    z.AddEntry("xl/worksheets/_rels/first.xml.rels", Rels(sheetRels));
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
    for (TsWorkbookOptions extra : {0u, unsigned(boBufStream), unsigned(boFileStream)}) {
        SCOPED_TRACE(extra);
        TsWorkbook wb;
        wb.SetOptions(boPassThrough | extra);
        wb.ReadFromBytes(source, TsSpreadsheetFormat::OOXML);
        ASSERT_EQ(wb.SheetCount(), 2);
        EXPECT_EQ(wb.Sheet(1)->FindCell(1, 1)->Text, QStringLiteral("dos"));
        wb.Sheet(0)->WriteText(5, 5, QStringLiteral("filled in"));
        // Saved twice: the stores are not used up by a save.
        wb.WriteToBytes(TsSpreadsheetFormat::OOXML);
        TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));

        for (const char* part :
             {"xl/charts/chart1.xml", "xl/charts/_rels/chart1.xml.rels", "xl/media/image1.png"})
            EXPECT_EQ(out.ReadEntry(part), in.ReadEntry(part)) << part;
        EXPECT_EQ(out.ReadEntry("xl/drawings/drawing2.xml"),
                  in.ReadEntry("xl/drawings/drawing7.xml"));
        EXPECT_EQ(out.ReadEntry("xl/drawings/_rels/drawing2.xml.rels"),
                  in.ReadEntry("xl/drawings/_rels/drawing7.xml.rels"));
        EXPECT_FALSE(out.HasEntry("xl/drawings/drawing1.xml"));

        const QString types = QString::fromUtf8(out.ReadEntry("[Content_Types].xml"));
        EXPECT_TRUE(types.contains(
            QStringLiteral("<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"application/"
                           "vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>\r\n")));
        EXPECT_TRUE(
            types.contains(QStringLiteral("<Override PartName=\"/xl/drawings/drawing2.xml\"")));
        EXPECT_TRUE(types.contains(
            QStringLiteral("<Default Extension=\"png\" ContentType=\"image/png\"/>")));
        EXPECT_FALSE(types.contains(QStringLiteral("drawing7")));

        const QString rels =
            QString::fromUtf8(out.ReadEntry("xl/worksheets/_rels/sheet2.xml.rels"));
        EXPECT_TRUE(rels.contains(QStringLiteral("Target=\"../drawings/drawing2.xml\"")))
            << rels.toStdString();
        EXPECT_TRUE(QString::fromUtf8(out.ReadEntry("xl/worksheets/sheet2.xml"))
                        .contains(u"<drawing r:id=\"rId1\" />"));
        EXPECT_FALSE(out.HasEntry("xl/worksheets/_rels/sheet1.xml.rels"));
        EXPECT_FALSE(
            QString::fromUtf8(out.ReadEntry("xl/worksheets/sheet1.xml")).contains(u"<drawing"));
    }
}

TEST_F(PassThrough, CommentsTakeTheFirstTwoRelationshipIdsAndTheDrawingTheThird) {
    TsWorkbook wb;
    wb.SetOptions(boPassThrough);
    wb.ReadFromBytes(ChartPackage(true), TsSpreadsheetFormat::OOXML);
    EXPECT_EQ(wb.Sheet(1)->FindCell(1, 1)->Comment, QStringLiteral("nota"));
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    const QString rels = QString::fromUtf8(out.ReadEntry("xl/worksheets/_rels/sheet2.xml.rels"));
    EXPECT_TRUE(rels.contains(u"Id=\"rId1\" Target=\"../comments2.xml\""));
    EXPECT_TRUE(rels.contains(u"Id=\"rId3\" Target=\"../drawings/drawing2.xml\""));
    EXPECT_TRUE(QString::fromUtf8(out.ReadEntry("xl/worksheets/sheet2.xml"))
                    .contains(u"<drawing r:id=\"rId3\" />"));
}

TEST_F(PassThrough, WithoutTheOptionNothingIsKept) {
    TsWorkbook wb;
    wb.ReadFromBytes(ChartPackage(false), TsSpreadsheetFormat::OOXML);
    EXPECT_EQ(wb.PTStore(), nullptr);
    EXPECT_EQ(wb.Sheet(1)->PTStore(), nullptr);
    wb.SetOptions(boPassThrough); // set only before writing: nothing to put back
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    for (const QString& n : out.EntryNames())
        EXPECT_FALSE(n.startsWith(u"xl/charts") || n.startsWith(u"xl/media") ||
                     n.startsWith(u"xl/drawings/drawing"))
            << n.toStdString();
}

// A one-sheet package without relationships for its sheet still keeps "drawing1.xml".
TEST_F(PassThrough, AOneSheetPackageWithoutSheetRelationshipsKeepsDrawingOne) {
    TsZipReader src = TsZipReader::FromBytes(ChartPackage(false));
    for (int sheets : {1, 2}) {
        SCOPED_TRACE(sheets);
        TsZipWriter z;
        for (const QString& n : src.EntryNames()) {
            QByteArray data = src.ReadEntry(n);
            if (n == u"xl/worksheets/_rels/first.xml.rels" || n.startsWith(u"xl/drawings/"))
                continue;
            if (n == u"xl/workbook.xml" && sheets == 1)
                data.replace("<sheet name=\"Uno\" sheetId=\"1\" r:id=\"rId1\"/>", "");
            z.AddEntry(n, data);
        }
        z.AddEntry("xl/drawings/drawing1.xml", "<d>one</d>");
        TsWorkbook wb;
        wb.SetOptions(boPassThrough);
        wb.ReadFromBytes(z.Finish(), TsSpreadsheetFormat::OOXML);
        auto* store = dynamic_cast<TPTWSStoreOOXML*>(wb.Sheet(sheets - 1)->PTStore());
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->Drawing != nullptr, sheets == 1);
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

const char* FrameC3 = "<draw:frame draw:style-name=\"gr5\" svg:width=\"2cm\"><draw:image "
                      "xlink:href=\"Pictures/a.png\" "
                      "loext:mime-type=\"image/png\"/></draw:frame>";

QByteArray OdsPackage() {
    TsZipWriter z;
    z.AddEntry("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true);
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
    content += FrameC3;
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
    EXPECT_TRUE(manifest.contains(u"manifest:full-path=\"Object 1/\" />"));

    const QString content = QString::fromUtf8(out.ReadEntry("content.xml"));
    EXPECT_TRUE(content.contains(u"style:name=\"gr5\""));
    EXPECT_TRUE(content.contains(u"style:name=\"P9\""));
    EXPECT_TRUE(content.contains(u"<table:shapes><draw:frame"));
    // The picture in the otherwise empty C3, in a column styled bold: a row of its own.
    const QString row2 = CellOf(content, 2, QStringLiteral("gr5"));
    EXPECT_TRUE(row2.contains(QRegularExpression(
        QStringLiteral("<table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell "
                       "table:style-name=\"ce\\d+\" "
                       "><draw:frame[^>]* draw:style-name=\"gr5\""))))
        << row2.toStdString();
    // Annotation, then the frames in the order of their texts, then the value.
    const QString row3 = CellOf(content, 3, QStringLiteral("valor"));
    EXPECT_TRUE(row3.contains(QRegularExpression(
        QStringLiteral("<office:annotation>.*</office:annotation><draw:frame[^>]*draw:name=\"a\"/"
                       "><draw:frame[^>]*draw:name=\"z\"/>"
                       "<text:p>valor</text:p>"))))
        << row3.toStdString();
    EXPECT_TRUE(row3.contains(u"<table:table-cell/><table:table-cell ><draw:a"))
        << row3.toStdString();
    // An object below the last cell is not lost.
    EXPECT_FALSE(CellOf(content, 9, QStringLiteral("below")).isEmpty()) << content.toStdString();

    // Every prefix the content uses is declared on its root.
    static const QRegularExpression prefixRe(QStringLiteral("[<\\s/]([A-Za-z][\\w.-]*):[\\w.-]+="));
    static const QRegularExpression elemRe(QStringLiteral("</?([A-Za-z][\\w.-]*):"));
    const QString root = content.section(u'>', 0, 1);
    QSet<QString> prefixes;
    for (auto it = prefixRe.globalMatch(content); it.hasNext();)
        prefixes << it.next().captured(1);
    for (auto it = elemRe.globalMatch(content); it.hasNext();)
        prefixes << it.next().captured(1);
    prefixes.remove(QStringLiteral("xmlns"));
    for (const QString& p : prefixes)
        EXPECT_TRUE(root.contains(QStringLiteral("xmlns:%1=").arg(p))) << p.toStdString();

    // Read back with the option: the same kept objects.
    TsWorkbook again;
    again.SetOptions(boPassThrough);
    again.ReadFromBytes(saved, TsSpreadsheetFormat::OpenDocument);
    auto* againStore = dynamic_cast<TPTWSStoreOpenDoc*>(again.Sheet(0)->PTStore());
    ASSERT_NE(againStore, nullptr);
    EXPECT_EQ(againStore->Cells, sheetStore->Cells);
    EXPECT_EQ(again.Sheet(0)->FindCell(0, 0)->Number, 1);
}

TEST_F(PassThrough, StoresBelongToTheFormatThatReadThem) {
    TsWorkbook wb;
    wb.SetOptions(boPassThrough);
    wb.ReadFromBytes(OdsPackage(), TsSpreadsheetFormat::OpenDocument);
    TsZipReader out = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    for (const QString& n : out.EntryNames())
        EXPECT_FALSE(n.startsWith(u"Pictures") || n.startsWith(u"Object") ||
                     n.contains(u"drawings/drawing"))
            << n.toStdString();
    TsSpreadOOXMLWriter ooxml(wb);
    TsSpreadOpenDocWriter ods(wb);
    auto* store = dynamic_cast<TPTStore*>(wb.PTStore());
    EXPECT_FALSE(IsPassThroughActive(&ooxml, store));
    EXPECT_TRUE(IsPassThroughActive(&ods, store));
    wb.SetOptions(0);
    EXPECT_FALSE(IsPassThroughActive(&ods, store));
}

TEST_F(PassThrough, CellFrameKeysSortAndAnswerTheLookups) {
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("S"));
    TPTWSStoreOpenDoc store(s, ClassRefOf<TsSpreadOpenDocReader>(),
                            ClassRefOf<TsSpreadOpenDocWriter>());
    EXPECT_TRUE(store.IsEmpty());
    store.AddCell(3, 2, QStringLiteral("<b/>"));
    store.AddCell(3, 2, QStringLiteral("<A/>"));
    store.AddCell(PTNoCell, PTNoCell, QStringLiteral("<shape/>"));
    store.AddCell(10, 7, QStringLiteral("<c/>"));
    store.AddCell(10, 1, QStringLiteral("<d/>"));
    EXPECT_EQ(store.Cells.first(), QStringLiteral("0000000003=0000000002:<A/>"));
    EXPECT_EQ(store.GetCellXML(3, 2), QStringLiteral("<A/><b/>"));
    EXPECT_EQ(store.GetCellXML(3, 1), QString());
    int64_t first = 0, last = 0;
    store.GetColRange(3, first, last);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 2);
    store.GetColRange(10, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 7);
    store.GetColRange(4, first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    EXPECT_TRUE(store.RowEmpty(4));
    EXPECT_FALSE(store.RowEmpty(10));
    EXPECT_EQ(store.GetCellXML(PTNoCell, PTNoCell), QStringLiteral("<shape/>"));
    EXPECT_EQ(store.LastRow(), 10);
}

TEST_F(PassThrough, StoresRefuseMissingSheetsClassesAndWorkbooks) {
    TsWorkbook wb;
    const auto r = ClassRefOf<TsSpreadOOXMLReader>();
    const auto w = ClassRefOf<TsSpreadOOXMLWriter>();
    struct Case {
        const char* name;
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
    auto* file = dynamic_cast<QFile*>(store->DrawingList().front().second.get());
    ASSERT_NE(file, nullptr);
    const QString tempName = file->fileName();
    EXPECT_TRUE(QFile::exists(tempName));
    // Read as the wrong format: the reading fails and the old store is gone with its files.
    EXPECT_THROW(wb.ReadFromBytes(OdsPackage(), TsSpreadsheetFormat::OOXML), ESpreadsheetError);
    EXPECT_EQ(wb.PTStore(), nullptr);
    EXPECT_FALSE(QFile::exists(tempName));
    wb.ReadFromBytes(OdsPackage(), TsSpreadsheetFormat::OpenDocument);
    EXPECT_NE(dynamic_cast<TPTWBStoreOpenDoc*>(wb.PTStore()), nullptr);
}

} // namespace
