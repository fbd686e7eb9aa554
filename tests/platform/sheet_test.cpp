// The workbook model and its xlsx and ods readers and writers: round trips of every kind of
// value, damaged packages, safe file writing, and the files checked by tools no one here wrote
// (openpyxl, odfpy, LibreOffice); the export of a dataset into a sheet.

#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/dateutils.h"
#include "platform/sheet/sheetdataset.h"
#include "platform/sheet/sheetzip.h"
#include "platform/sheet/workbook.h"
#include "support/filebytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sys/resource.h>

namespace {

// One file format under test. The name becomes the suffix of the parameterised test names and the
// trace label in loops, while ext completes file names in the temporary directories.
struct FormatCase {
    const char* name;
    TsSpreadsheetFormat format;
    const char* ext;
};
// Both the SheetFormat suite and the plain loops of the SheetModel tests take their formats from
// here, so a format added to this array joins all of them at once.
const FormatCase Formats[] = {{"xlsx", TsSpreadsheetFormat::OOXML, "xlsx"},
                              {"ods", TsSpreadsheetFormat::OpenDocument, "ods"}};

// Tests of this suite run once per entry of Formats and must take the format from GetParam(), so
// what they assert has to hold for xlsx and ods alike.
class SheetFormat : public ::testing::TestWithParam<FormatCase> {};

// Texts that a careless writer or reader would alter: characters outside ASCII, XML markup, runs
// of spaces at the ends and in the middle, a line break, a tab, and a literal that looks like the
// _xHHHH_ escape of OOXML, which would come back as "A" if it were not escaped on writing.
const QString Texts[] = {QStringLiteral("Año ñ € 日本"),
                         QStringLiteral("<&>\"'"),
                         QStringLiteral("  two  spaces  "),
                         QStringLiteral("line1\nline2"),
                         QStringLiteral("tab\there"),
                         QStringLiteral("_x0041_ literal"),
                         QString()};

// Fills a workbook with two sheets that hold numbers, texts, booleans, dates, a comment, a link
// and formats. Several tests depend on its details: the cell positions, the sheet count of 2, the
// 0.1 in A1, and the comment that makes the xlsx writer emit a comments part. Check those tests
// before changing a cell here.
void FillSample(TsWorkbook& wb) {
    // The name holds characters that must be escaped in XML, so the sheet name is tested along
    // with the values.
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Datos & <más>"));
    s->WriteNumber(0, 0, 0.1);
    s->WriteNumber(0, 1, -1.5e300);
    s->WriteNumber(0, 2, 123456789.125);
    s->WriteNumber(0, 3, -7);
    int col = 0;
    // The column advances only when a text is written, so the six non-empty texts fill columns 0
    // to 5 of row 1 without a gap.
    for (const QString& t : Texts)
        if (!t.isEmpty())
            s->WriteText(1, uint32_t(col++), t);
    s->WriteBoolean(2, 0, true);
    s->WriteBoolean(2, 1, false);
    // Serials count days from 1899-12-30, the base the Python scripts below also use. 45321 is
    // 2024-01-30, and the fraction .4305555556 on the next line is 10:20 in the morning
    // (0.4305555556 * 24 = 10.33 hours).
    s->WriteDateTime(3, 0, 45321);            // a date
    s->WriteDateTime(3, 1, 45321.4305555556); // with time
    s->WriteNumber(4, 25, 26);                // column Z, the last of one letter
    // Row 5 and column 27 are both zero-based, which gives AB6. The comment goes on the same cell,
    // so the reader has to join text and note in one cell.
    s->WriteText(5, 27, QStringLiteral("far column AB6"));
    s->WriteComment(5, 27, QStringLiteral("a note\nof two lines"));
    s->WriteText(6, 0, QStringLiteral("link"));
    s->WriteHyperlink(6, 0, QStringLiteral("https://example.invalid/a?b=1&c=2"));
    TsCellFormat bold;
    bold.Bold = true;
    s->WriteFormat(1, 0, bold);
    TsCellFormat money;
    money.NumberFormat = QStringLiteral("#,##0.00");
    // The column and its cell (0, 4) get equal formats by two routes: an index from AddCellFormat
    // for the column, the format itself for the cell. The round trip test then expects one shared
    // index for both.
    s->SetColFormat(4, wb.AddCellFormat(money));
    s->WriteNumber(0, 4, 1234.5);
    s->WriteFormat(0, 4, money);
    TsWorksheet* t = wb.AddWorksheet(QStringLiteral("Segunda"));
    // Row 99 is the only one with content in this sheet, so a writer that skips empty rows must
    // still record the position and a reader must honour it.
    t->WriteText(99, 3, QStringLiteral("after 99 empty rows"));
}

// Compares a sheet read back (b) with its source (a) in two passes: what a holds must be in b, and
// b may add nothing of substance. Formulas are not compared here, so a test that needs them checks
// them itself. A failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectSameCells(const TsWorksheet& a, const TsWorksheet& b) {
    ASSERT_EQ(a.Name(), b.Name());
    for (const auto& [key, ca] : a.Cells()) {
        const TsCell* cb = b.FindCell(ca.Row, ca.Col);
        // Labels failures with a spreadsheet address: row 5, column 27 of the first sheet shows as
        // "Datos & <más>!AB6".
        SCOPED_TRACE(QStringLiteral("%1!%2%3")
                         .arg(a.Name(), ColumnLetters(ca.Col))
                         .arg(ca.Row + 1)
                         .toStdString());
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(int(cb->Content), int(ca.Content));
        // Dates get a tolerance because ods stores them as calendar text instead of a serial. 1e-8
        // of a day is about 0.9 ms, while 45321.4305555556 differs from 10:20:00 exactly by some 4
        // microseconds. Other numbers must come back bit for bit.
        if (ca.Content == TsCellContent::DateTime)
            EXPECT_NEAR(cb->Number, ca.Number, 1e-8);
        else
            EXPECT_EQ(cb->Number, ca.Number);
        EXPECT_EQ(cb->Text, ca.Text);
        EXPECT_EQ(cb->Comment, ca.Comment);
        EXPECT_EQ(cb->Hyperlink, ca.Hyperlink);
        // Format indices belong to their own workbook and may differ between the two, so each
        // index is resolved in its workbook and the formats themselves are compared.
        EXPECT_EQ(b.Workbook()->CellFormat(cb->FormatIndex),
                  a.Workbook()->CellFormat(ca.FormatIndex));
    }
    // An extra cell in b is tolerated when it is empty and has no comment. One with content or a
    // note that a does not hold is reported with its zero-based row and column.
    for (const auto& [key, cb] : b.Cells()) {
        if (cb.Content != TsCellContent::Empty || !cb.Comment.isEmpty()) {
            EXPECT_NE(a.FindCell(cb.Row, cb.Col), nullptr)
                << "extra cell " << cb.Row << "," << cb.Col;
        }
    }
}

// The package with some parts replaced (or added).
QByteArray Repack(const QByteArray& package, const std::map<QString, QByteArray>& parts) {
    TsZipReader in = TsZipReader::FromBytes(package);
    TsZipWriter out;
    // Entries keep the order they had in the package. That matters for ods, where the mimetype
    // entry is expected to come first.
    for (const QString& n : in.EntryNames())
        out.AddEntry(n, parts.contains(n) ? parts.at(n) : in.ReadEntry(n));
    // Names the package did not have yet are appended after the existing ones, so no entry is
    // written twice.
    for (const auto& [n, bytes] : parts)
        if (!in.HasEntry(n))
            out.AddEntry(n, bytes);
    return out.Finish();
}

// Reads a package into a throwaway workbook and returns the error text, or an empty string when
// the read succeeds. Callers look for a phrase in the result, so an unexpected success fails their
// check too. Exceptions other than ESpreadsheetError pass through and fail the test.
QString ReadMessage(const QByteArray& package, TsSpreadsheetFormat format) {
    TsWorkbook wb;
    try {
        wb.ReadFromBytes(package, format);
    } catch (const ESpreadsheetError& e) {
        return e.Message();
    }
    return {};
}

TEST_P(SheetFormat, EveryKindOfValueReadsBackAsWritten) {
    TsWorkbook wb;
    FillSample(wb);
    const QByteArray bytes = wb.WriteToBytes(GetParam().format);
    // The package is read into a second workbook, so nothing can appear right merely because it
    // was still in memory from writing.
    TsWorkbook back;
    back.ReadFromBytes(bytes, GetParam().format);
    // An ASSERT, because the loop below indexes both sheets and must not run past the end.
    ASSERT_EQ(back.SheetCount(), 2);
    for (int i = 0; i < 2; ++i)
        ExpectSameCells(*wb.Sheet(i), *back.Sheet(i));
    // Column E and cell E1 were given equal formats, and after reading they must share one index.
    // This fails if the reader registers the same format twice.
    EXPECT_EQ(back.Sheet(0)->ColFormat(4), back.Sheet(0)->FindCell(0, 4)->FormatIndex);
    // FillSample gives the date in A4 no format of its own. The workbook supplies dd/mm/yyyy when
    // the date is written, since ExpectSameCells has already found the source cell to have the
    // same format, and that must survive the file.
    EXPECT_EQ(back.CellFormat(back.Sheet(0)->FindCell(3, 0)->FormatIndex).NumberFormat,
              QStringLiteral("dd/mm/yyyy"));
}

// Damages one good package in several ways. In each case the reader must raise ESpreadsheetError
// with a fitting message and leave no half-read sheets behind.
TEST_P(SheetFormat, DamagedPackagesRaiseAClearErrorAndLeaveTheWorkbookEmpty) {
    TsWorkbook wb;
    FillSample(wb);
    const QByteArray good = wb.WriteToBytes(GetParam().format);
    const bool xlsx = GetParam().format == TsSpreadsheetFormat::OOXML;
    const QString mainPart =
        xlsx ? QStringLiteral("xl/worksheets/sheet1.xml") : QStringLiteral("content.xml");

    // Copies the good package while one entry is either replaced by other bytes or, with drop set,
    // left out altogether. Leaving an entry out is what Repack cannot do.
    auto rebuild = [&](const QString& replace, const QByteArray& with, bool drop) {
        TsZipReader in = TsZipReader::FromBytes(good);
        TsZipWriter out;
        for (const QString& n : in.EntryNames())
            if (n != replace)
                out.AddEntry(n, in.ReadEntry(n));
            else if (!drop)
                out.AddEntry(n, with);
        return out.Finish();
    };
    // A zip keeps its central directory at the end, so cutting the package in half removes the
    // directory while the first entries remain in place.
    QByteArray truncated = good.left(good.size() / 2);
    QByteArray flipped = good;
    // Changes one byte in every 97. An XOR with a non-zero value cannot leave a byte as it was.
    // The first 60 and last 100 bytes stay untouched, which keeps the closing record of the zip
    // intact and puts the damage further inside.
    for (qsizetype i = 60; i < flipped.size() - 100; i += 97)
        flipped[i] = char(flipped[i] ^ 0x5A);
    // The message is a fragment looked for without regard to case, so the reader's wording may
    // change around it.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"not a zip", QByteArray("plain text, not a package"), "not a valid zip package"},
        {"empty", QByteArray(), "has no"},
        {"truncated", truncated, "zip"},
        {"malformed main part", rebuild(mainPart, "<a><b></a>", false), "not well-formed XML"},
        {"missing main part", rebuild(mainPart, {}, true), xlsx ? "has no part" : "has no part"},
        {"flipped bytes", flipped, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsWorkbook back;
        try {
            back.ReadFromBytes(c.bytes, GetParam().format);
            ADD_FAILURE() << "no error";
        } catch (const ESpreadsheetError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.message), Qt::CaseInsensitive))
                << e.what();
        }
        // Checked after the exception: sheets read before the damage was met must have been
        // discarded, so a caller that catches the error cannot take part of a file for the whole.
        EXPECT_EQ(back.SheetCount(), 0);
    }
}

// Follows one target path through a refused write, a good write, a write with overwriting off and
// a write into a directory that does not exist, checking the disk after the steps that could spoil
// it.
TEST_P(SheetFormat, AFailedWriteLeavesNoFileAndOverwriteFalseKeepsTheOldOne) {
    QTemporaryDir dir;
    TsWorkbook wb;
    const QString target = dir.filePath(QStringLiteral("out.") + GetParam().ext);
    // No sheet: the writer refuses, and nothing lands on disk.
    EXPECT_THROW(wb.WriteToFile(target, GetParam().format), ESpreadsheetError);
    EXPECT_FALSE(QFile::exists(target));
    // Hidden files are listed too, so a temporary file left behind by the failed write would be
    // found under whatever name it had.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    FillSample(wb);
    wb.WriteToFile(target, GetParam().format);
    // The lambda closes the file when it returns, before the next write to the same path is tried.
    const QByteArray first = [&] {
        QFile f(target);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The workbook now differs from the file on disk. Without this change, a write that wrongly
    // replaced the file could produce the same bytes and go unnoticed.
    wb.Sheet(0)->WriteText(0, 0, QStringLiteral("changed"));
    EXPECT_THROW(wb.WriteToFile(target, GetParam().format, false), EFCreateError);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), first);
    // With no parent directory the file cannot be created. This is reported as EFCreateError, the
    // same type as the refused overwrite, and not as ESpreadsheetError.
    EXPECT_THROW(
        wb.WriteToFile(dir.filePath(QStringLiteral("missing/dir/out.x")), GetParam().format),
        EFCreateError);

    TsWorkbook back;
    back.ReadFromFile(target, GetParam().format);
    // A1 reads 0.1, the value from before "changed" was put in memory, so the file is still whole
    // and readable after the refused write.
    EXPECT_EQ(back.Sheet(0)->FindCell(0, 0)->Number, 0.1);
    EXPECT_THROW(back.ReadFromFile(dir.filePath(QStringLiteral("none.") + GetParam().ext),
                                   GetParam().format),
                 EFOpenError);
}

// A mutated package must fail cleanly or read; it must never crash (run under ASan too).
TEST_P(SheetFormat, MutatedPackagesNeverCrashTheReader) {
    TsWorkbook wb;
    FillSample(wb);
    const QByteArray good = wb.WriteToBytes(GetParam().format);
    TsZipReader in = TsZipReader::FromBytes(good);
    // Mutate the unpacked XML rather than the zip bytes, so the parser sees the damage.
    const QStringList names = in.EntryNames();
    // A fixed seed and a simple linear congruential generator make each run damage the same bytes,
    // so a failure can be repeated. The unsigned arithmetic wraps at 2^32, which C++ defines.
    // Changing the seed, the entry order or the number of calls to next changes all later
    // mutations.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 150; ++round) {
        TsZipWriter out;
        for (const QString& n : names) {
            QByteArray data = in.ReadEntry(n);
            // About one XML entry in three is damaged per round, and the rest are copied
            // unchanged. The check for empty data protects the modulo by size below.
            if (n.endsWith(QLatin1String(".xml")) && next() % 3 == 0 && !data.isEmpty())
                for (int k = 0; k < 4; ++k) {
                    // Up to four bytes are overwritten, since a position may come up twice or
                    // receive the character it already had. The length stays the same.
                    const qsizetype at = qsizetype(next() % uint32_t(data.size()));
                    // The replacements are mostly characters with a meaning in XML or in cell
                    // references, which disturb structure more often than random bytes would. The
                    // sizeof counts the closing zero of the literal, so 1 is taken off to keep it
                    // out of the draw.
                    const char pool[] = "<>&\"'=/9 -rct:x";
                    data[at] = pool[next() % (sizeof pool - 1)];
                }
            out.AddEntry(n, data);
        }
        // The content read is not checked, because a mutation may well leave valid XML. An
        // exception of another type is not caught and fails the test.
        TsWorkbook back;
        try {
            back.ReadFromBytes(out.Finish(), GetParam().format);
        } catch (const ESpreadsheetError&) {
        }
    }
}

// Damage right after an element the reader expands and skips (a cell, a shared string, a style)
// must be seen: the part is not well-formed, never a quietly shortened sheet.
TEST_P(SheetFormat, ABrokenPartRightAfterASkippedElementIsNotWellFormed) {
    // Builds one small good package and swaps in parts that break off straight after a complete
    // element. Each must be reported as not well-formed, in the main part as well as in the shared
    // strings or styles.
    TsWorkbook wb;
    wb.AddWorksheet(QStringLiteral("Hoja"))->WriteText(0, 0, QStringLiteral("a"));
    const QByteArray good = wb.WriteToBytes(GetParam().format);
    std::vector<std::pair<QString, QByteArray>> cases;
    if (GetParam().format == TsSpreadsheetFormat::OOXML) {
        // Stops after a whole cell with its row still open. The cases append a wrong end tag, an
        // undeclared entity after a second cell, or nothing at all, so the parser meets the error
        // just after finishing a cell.
        const QByteArray sheet =
            "<worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>";
        // The same idea for shared strings: one complete item, followed in the cases by a wrong
        // end tag or by a second item and a start tag cut short.
        const QByteArray strings =
            "<sst "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si>";
        const QString sheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
        const QString stringsPart = QStringLiteral("xl/sharedStrings.xml");
        cases = {
            {sheetPart, sheet + "</rowX></sheetData></worksheet>"},
            {sheetPart, sheet + "<c r=\"B1\"><v>2</v></c>&none;</row></sheetData></worksheet>"},
            {sheetPart, sheet},
            {stringsPart, strings + "</sstX>"},
            {stringsPart, strings + "<si><t>b</t></si><si"}};
    } else {
        // The literal starts with a space because it is placed directly after an element name.
        const QByteArray ns = " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                              " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
                              " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
                              " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
        const QByteArray content =
            "<office:document-content" + ns +
            "><office:body><office:spreadsheet><table:table table:name=\"Hoja\"><table:table-row>"
            "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>";
        // The style is complete and its parent still open, so the fault appended in the cases lies
        // right behind an element that the reader has just consumed.
        const QByteArray styles =
            "<office:document-styles" + ns +
            "><office:styles><style:style style:name=\"s\" "
            "style:family=\"table-cell\"><style:text-properties/></style:style>";
        cases = {{"content.xml", content + "</table:table-rowX></table:table></office:spreadsheet>"
                                           "</office:body></office:document-content>"},
                 {"content.xml",
                  content + "&none;</table:table-row></table:table>"
                            "</office:spreadsheet></office:body></office:document-content>"},
                 {"content.xml", content},
                 {"styles.xml", styles + "</office:stylesX></office:document-styles>"},
                 {"styles.xml", styles + "<style:style"}};
    }
    for (const auto& [part, xml] : cases) {
        // The broken XML serves as the label itself, since the cases have no names and several
        // replace the same part.
        SCOPED_TRACE(xml.toStdString());
        EXPECT_TRUE(ReadMessage(Repack(good, {{part, xml}}), GetParam().format)
                        .contains(QStringLiteral("is not well-formed XML")));
    }
}

// The name function makes test names end in /xlsx or /ods instead of an index. GoogleTest accepts
// only letters, digits and underscores there, a limit that applies to the names in Formats.
INSTANTIATE_TEST_SUITE_P(Formats, SheetFormat, ::testing::ValuesIn(Formats),
                         [](const auto& p) { return std::string(p.param.name); });

// Names other programs drop or rename are refused where they are given; a file's own names are
// read as they are.
TEST(SheetModel, SheetNamesMustBeGivenUniqueAndValidInEveryFormat) {
    TsWorkbook wb;
    wb.AddWorksheet(QStringLiteral("Uno"));
    TsWorksheet* dos = wb.AddWorksheet(QStringLiteral("Dos"));
    // 31 characters is the longest name accepted: this one is added below without error, and with
    // one more character it is refused.
    const QString longest(31, u'x');
    for (const QString& name :
         {QStringLiteral("uno"), QStringLiteral(" "), QString(), QStringLiteral("a/b"),
          QStringLiteral("a\\b"), QStringLiteral("a:b"), QStringLiteral("a?b"),
          QStringLiteral("a*b"), QStringLiteral("[a"), QStringLiteral("a]"), QStringLiteral("'a"),
          QStringLiteral("a'"), longest + u'x'}) {
        SCOPED_TRACE(name.toStdString());
        // Both ways of giving a name must apply the same rules, so each name is tried on a new
        // sheet and on an existing one.
        EXPECT_THROW(wb.AddWorksheet(name), ESpreadsheetError);
        EXPECT_THROW(dos->SetName(name), ESpreadsheetError);
    }
    // A refused name must leave the model untouched: no sheet added by AddWorksheet, no name
    // changed by SetName.
    EXPECT_EQ(wb.SheetCount(), 2);
    EXPECT_EQ(dos->Name(), QStringLiteral("Dos"));
    // The accepted names mark the edges of the rules: the full 31 characters, an apostrophe inside
    // the name, and symbols that need escaping in XML.
    for (const QString& name :
         {longest, QStringLiteral("l'Ebre"), QStringLiteral("Datos & <más> (1)")})
        EXPECT_NO_THROW(wb.AddWorksheet(name)) << name.toStdString();
    // A sheet may change the case of its own name. The search for duplicates must leave out the
    // sheet being renamed, or "DOS" would collide with its own "Dos".
    EXPECT_NO_THROW(dos->SetName(QStringLiteral("DOS")));

    // An ods of another program may name a sheet with more than 31 characters.
    TsWorkbook ods;
    ods.AddWorksheet(QStringLiteral("Hoja"))->WriteNumber(0, 0, 1);
    QByteArray content = TsZipReader::FromBytes(ods.WriteToBytes(TsSpreadsheetFormat::OpenDocument))
                             .ReadEntry(QStringLiteral("content.xml"));
    const QString longName = QStringLiteral("Resumen de las facturas emitidas en 2024");
    // AddWorksheet would refuse this name of 40 characters, so it is patched into the XML. Should
    // the writer lay out the attribute differently, nothing would be replaced and the final check
    // would fail.
    content.replace("table:name=\"Hoja\"", "table:name=\"" + longName.toUtf8() + '"');
    TsWorkbook back;
    back.ReadFromBytes(Repack(ods.WriteToBytes(TsSpreadsheetFormat::OpenDocument),
                              {{QStringLiteral("content.xml"), content}}),
                       TsSpreadsheetFormat::OpenDocument);
    EXPECT_EQ(back.Sheet(0)->Name(), longName);
}

// Letters count in base 26 without a zero, shifted by one: "AA" is 1*26 + 1 - 1 = 26, and "XFD" is
// 24*676 + 6*26 + 4 - 1 = 16383. The pairs sit around the places where a letter is added or
// carried, such as Z to AA and ZZ to AAA.
TEST(SheetModel, ColumnLettersAndFormatCodes) {
    for (const auto& [letters, col] :
         std::initializer_list<std::pair<const char*, int64_t>>{{"A", 0},
                                                                {"Y", 24},
                                                                {"Z", 25},
                                                                {"AA", 26},
                                                                {"AB", 27},
                                                                {"AZ", 51},
                                                                {"BA", 52},
                                                                {"ZZ", 701},
                                                                {"AAA", 702},
                                                                {"XFD", 16383}}) {
        EXPECT_EQ(ColumnLetters(uint32_t(col)), QLatin1String(letters));
        EXPECT_EQ(ColumnFromLetters(QLatin1String(letters)), col) << letters;
        EXPECT_EQ(ColumnFromLetters(QLatin1String(letters).toString().toLower()), col) << letters;
    }
    // Text that is not purely letters, the empty string included, gives -1. The result must be
    // checked before it is used as an unsigned column.
    EXPECT_EQ(ColumnFromLetters(QStringLiteral("A1")), -1);
    EXPECT_EQ(ColumnFromLetters(QString()), -1);
    EXPECT_TRUE(IsDateTimeFormat(QStringLiteral("dd/mm/yyyy")));
    // Quoted text and bracketed sections must be skipped when looking for date letters: "days"
    // holds d and y, and [Red] ends in d, yet both codes format plain numbers.
    EXPECT_FALSE(IsDateTimeFormat(QStringLiteral("#,##0.00 \"days\"")));
    EXPECT_FALSE(IsDateTimeFormat(QStringLiteral("[Red]0.00")));
}

// Programs that do not calculate store a formula without its result (`<v></v>` or no `<v>`).
TEST(SheetOOXML, FormulasAreReadWithOrWithoutTheirStoredResultAndWrittenBack) {
    TsWorkbook wb;
    wb.AddWorksheet(QStringLiteral("Hoja"))->WriteNumber(0, 0, 1);
    // Four formulas stored in different ways: an empty result, an empty result marked as a string,
    // a number, and a boolean with no result element.
    const QByteArray sheet =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\">"
        "<c r=\"A2\"><f>A1+1</f><v></v></c>"
        "<c r=\"B2\" t=\"str\"><f>\"x\"&amp;A1</f><v></v></c>"
        "<c r=\"C2\"><f>A1*2</f><v>2</v></c>"
        "<c r=\"D2\" t=\"b\"><f>A1=1</f></c>"
        "</row></sheetData></worksheet>";
    TsWorkbook read;
    read.ReadFromBytes(Repack(wb.WriteToBytes(TsSpreadsheetFormat::OOXML),
                              {{QStringLiteral("xl/worksheets/sheet1.xml"), sheet}}),
                       TsSpreadsheetFormat::OOXML);
    const TsWorksheet& s = *read.Sheet(0);
    // An absent result leaves the cell Empty while the formula is kept: D2 must not turn into
    // false. B2 is Text because its type says so, even with no characters. Formulas are held
    // without the leading "=" and with XML entities decoded.
    struct Expect {
        uint32_t col;
        TsCellContent content;
        const char* formula;
    } expected[] = {{0, TsCellContent::Empty, "A1+1"},
                    {1, TsCellContent::Text, "\"x\"&A1"},
                    {2, TsCellContent::Number, "A1*2"},
                    {3, TsCellContent::Empty, "A1=1"}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.formula);
        const TsCell* c = s.FindCell(1, e.col);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(int(c->Content), int(e.content));
        EXPECT_EQ(c->Formula, QString::fromUtf8(e.formula));
    }
    EXPECT_EQ(s.FindCell(1, 2)->Number, 2);

    // Written back with their results, of every kind.
    TsWorksheet& w = *read.Sheet(0);
    // WriteBoolean and WriteText set the result, then the formula is put on the same cell through
    // GetCell. The text and its formula hold quotes, & and angle brackets, which must be escaped
    // in both places.
    w.WriteBoolean(1, 4, true);
    w.GetCell(1, 4).Formula = QStringLiteral("A1>0");
    w.WriteText(1, 5, QStringLiteral("x1 <&>"));
    w.GetCell(1, 5).Formula = QStringLiteral("\"x\"&A1&\" <&>\"");
    TsWorkbook back;
    back.ReadFromBytes(read.WriteToBytes(TsSpreadsheetFormat::OOXML), TsSpreadsheetFormat::OOXML);
    // Cells with a formula but no result count here as well: they are Empty in the source, and the
    // comparison still requires them to exist in the copy.
    ExpectSameCells(*read.Sheet(0), *back.Sheet(0));
    // ExpectSameCells leaves formulas out, so they are compared here for all cells, those without
    // a formula included.
    for (const auto& [key, cell] : read.Sheet(0)->Cells())
        EXPECT_EQ(back.Sheet(0)->FindCell(cell.Row, cell.Col)->Formula, cell.Formula);
}

TEST(SheetModel, NaNAndInfinitiesRaiseInsteadOfBeingWrittenAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Hoja"));
    for (const double v : {nan, inf, -inf}) {
        EXPECT_THROW(s->WriteNumber(0, 0, v), ESpreadsheetError);
        EXPECT_THROW(s->WriteDateTime(0, 0, v), ESpreadsheetError);
    }
    // The refusal must come before the cell is made, otherwise each failed write would leave an
    // empty cell behind in A1.
    EXPECT_EQ(s->FindCell(0, 0), nullptr);
    // A value put into a cell by hand is refused by the writers.
    s->GetCell(2, 1).Content = TsCellContent::Number;
    // GetCell hands out the cell itself, so a value can be set without passing the checks of
    // WriteNumber. That is why both writers have to check again.
    s->GetCell(2, 1).Number = nan;
    for (const FormatCase& f : Formats)
        EXPECT_THROW(wb.WriteToBytes(f.format), ESpreadsheetError) << f.name;
}

TEST(SheetModel, IntegersBeyondWhatADoubleHoldsAreWrittenAsTheirDigits) {
    // Up to 2^53 (9007199254740992) a double holds each integer exactly. The next one,
    // 9007199254740993, would be rounded to 9007199254740992, so from there on WriteInteger stores
    // text.
    constexpr int64_t exact = int64_t(1) << 53;
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Hoja"));
    // The first two values lie on the limit and stay numbers, while the next two are one step
    // beyond it on either side. The lowest int64_t is included because its magnitude does not fit
    // in an int64_t, which would trip code that negates it.
    const int64_t values[] = {exact,
                              -exact,
                              exact + 1,
                              -exact - 1,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
    for (uint32_t i = 0; i < std::size(values); ++i)
        s->WriteInteger(i, 0, values[i]);
    for (const FormatCase& f : Formats) {
        SCOPED_TRACE(f.name);
        TsWorkbook back;
        back.ReadFromBytes(wb.WriteToBytes(f.format), f.format);
        const TsWorksheet& b = *back.Sheet(0);
        EXPECT_EQ(b.FindCell(0, 0)->Number, double(exact));
        EXPECT_EQ(b.FindCell(1, 0)->Number, -double(exact));
        // From row 2 on, the values must come back as text with all their digits. A number cell
        // would look almost right, with the last digits changed.
        for (uint32_t i = 2; i < std::size(values); ++i) {
            EXPECT_EQ(int(b.FindCell(i, 0)->Content), int(TsCellContent::Text));
            EXPECT_EQ(b.FindCell(i, 0)->Text, QString::number(values[i]));
        }
    }
}

// Follows the chain from xl/workbook.xml to its relationships: each sheet element gives a name, a
// sheetId and a relationship id, and that id must lead to the worksheet file with the same number.
TEST(SheetOOXML, TheWorkbookPartNumbersItsSheetsFromOne) {
    TsWorkbook wb;
    for (const char* name : {"Uno", "Dos", "Tres"})
        wb.AddWorksheet(QLatin1String(name));
    const TsZipReader zip = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    const QString workbook = QString::fromUtf8(zip.ReadEntry(QStringLiteral("xl/workbook.xml")));
    const QString rels =
        QString::fromUtf8(zip.ReadEntry(QStringLiteral("xl/_rels/workbook.xml.rels")));
    // The pattern fixes the attribute order and the self-closing form the writer uses. If the
    // writer departs from it nothing matches, the loop does not run, and the comparison of found
    // fails.
    QRegularExpression sheetRe(
        QStringLiteral("<sheet name=\"([^\"]*)\" sheetId=\"([^\"]*)\" r:id=\"([^\"]*)\"/>"));
    QStringList found;
    for (const QRegularExpressionMatch& m : sheetRe.globalMatch(workbook)) {
        found << m.captured(1) + u'=' + m.captured(2);
        // %1 is the relationship id and %2 the sheetId, so the second sheet, with sheetId 2, must
        // lead to worksheets/sheet2.xml.
        const QString target = QStringLiteral("Id=\"%1\" Type=\"[^\"]*/worksheet\" "
                                              "Target=\"worksheets/sheet%2.xml\"")
                                   .arg(m.captured(3), m.captured(2));
        EXPECT_TRUE(rels.contains(QRegularExpression(target))) << target.toStdString();
    }
    EXPECT_EQ(found, QStringList({"Uno=1", "Dos=2", "Tres=3"}));
}

// Number formats with texts (a currency sign, a unit, a label) keep them in ods both ways.
TEST(SheetOpenDoc, NumberFormatsKeepTheirQuotedLiterals) {
    // Ods does not keep a format as one code but as separate elements for digits and text, so the
    // reader has to build the code again. The cases put the text after the number, before it, or
    // replace it with a percent or minus sign.
    const QString codes[] = {QStringLiteral("#,##0.00 \"€\""), QStringLiteral("0.0 \"días\""),
                             QStringLiteral("\"Total:\" 0"),   QStringLiteral("0.00%"),
                             QStringLiteral("#,##0"),          QStringLiteral("-0.00")};
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Hoja"));
    uint32_t row = 0;
    for (const QString& code : codes) {
        s->WriteNumber(row, 0, 1234.5);
        // The row advances here, in the second of the two calls, so the number and its format land
        // on the same cell.
        s->WriteFormat(row++, 0, TsCellFormat{false, code});
    }
    TsWorkbook back;
    back.ReadFromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OpenDocument),
                       TsSpreadsheetFormat::OpenDocument);
    row = 0;
    for (const QString& code : codes)
        EXPECT_EQ(back.CellFormat(back.Sheet(0)->FindCell(row++, 0)->FormatIndex).NumberFormat,
                  code);
}

// Builds a small ods package from raw XML fragments, for input that the writer would not produce.
// The styles go into styles.xml, and the automatic styles and the table into content.xml.
// Fragments are inserted as they are, so they must be well-formed and use only the prefixes
// declared in ns.
QByteArray OdsPackage(const QByteArray& styles, const QByteArray& automaticStyles,
                      const QByteArray& table) {
    const QByteArray ns =
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"";
    TsZipWriter zip;
    // ODF packages carry their type in this entry and want it first, ahead of the XML parts.
    zip.AddEntry(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                 true);
    zip.AddEntry(QStringLiteral("styles.xml"), "<office:document-styles" + ns + "><office:styles>" +
                                                   styles +
                                                   "</office:styles></office:document-styles>");
    zip.AddEntry(QStringLiteral("content.xml"),
                 "<office:document-content" + ns + "><office:automatic-styles>" + automaticStyles +
                     "</office:automatic-styles><office:body><office:spreadsheet>" + table +
                     "</office:spreadsheet></office:body></office:document-content>");
    return zip.Finish();
}

// LibreOffice puts the default style first and the named styles after it.
TEST(SheetOpenDoc, NamedStylesAfterTheDefaultStyleKeepTheirFormats) {
    // The cell style "Importe" is bold and points to the number style N1 by name: two decimals, at
    // least one integer digit, grouping, then the text " €". Together they must read as #,##0.00
    // "€", with the space outside the quotes.
    const QByteArray named =
        "<number:number-style style:name=\"N1\"><number:number number:decimal-places=\"2\" "
        "number:min-integer-digits=\"1\" number:grouping=\"true\"/><number:text> "
        "€</number:text></number:number-style>"
        "<style:style style:name=\"Importe\" style:family=\"table-cell\" "
        "style:data-style-name=\"N1\"><style:text-properties "
        "fo:font-weight=\"bold\"/></style:style>";
    // The displayed text uses a comma for decimals and differs from office:value. The number must
    // come from the attribute, 1234.5, and not from the paragraph.
    const QByteArray table =
        "<table:table table:name=\"Hoja\"><table:table-row>"
        "<table:table-cell table:style-name=\"Importe\" office:value-type=\"float\" "
        "office:value=\"1234.5\"><text:p>1.234,50 €</text:p></table:table-cell>"
        "</table:table-row></table:table>";
    // The default style comes once with a child element and once self-closing. If the reader
    // consumes too much in either form, it loses the named styles that follow and the cell ends up
    // without its format.
    for (const QByteArray& defaults :
         {QByteArray("<style:default-style style:family=\"table-cell\"><style:paragraph-properties "
                     "style:tab-stop-distance=\"1.25cm\"/></style:default-style>"),
          QByteArray("<style:default-style style:family=\"table-cell\"/>")}) {
        SCOPED_TRACE(defaults.toStdString());
        TsWorkbook wb;
        wb.ReadFromBytes(OdsPackage(defaults + named, {}, table),
                         TsSpreadsheetFormat::OpenDocument);
        const TsCell* c = wb.Sheet(0)->FindCell(0, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Number, 1234.5);
        EXPECT_EQ(wb.CellFormat(c->FormatIndex), (TsCellFormat{true, "#,##0.00 \"€\""}));
    }
}

// Returns the highest resident memory the process has reached, which Linux gives in kilobytes. The
// figure does not go down when memory is freed, so the difference between two calls tells how far
// the code between them pushed the peak above its earlier level.
long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Repeated rows and cells: what they hold is made, empty repeats are not, and a few bytes that
// repeat a value to millions of cells are refused before anything is made.
TEST(SheetOpenDoc, RepeatsCostMemoryOnlyForWhatTheyHold) {
    const QByteArray bold = "<style:style style:name=\"ce1\" style:family=\"table-cell\">"
                            "<style:text-properties fo:font-weight=\"bold\"/></style:style>";
    // Three groups of rows: two rows of three sevens, one row with two bold empty cells and a
    // text, then 1048570 rows of 16384 styled but empty cells. The last group stands for about 17
    // thousand million cells, which could not be made one by one.
    const QByteArray table =
        "<table:table table:name=\"Hoja\">"
        "<table:table-column table:number-columns-repeated=\"3\"/>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
        "table:number-columns-repeated=\"3\" office:value-type=\"float\" office:value=\"7\"/>"
        "</table:table-row>"
        "<table:table-row><table:table-cell table:style-name=\"ce1\" "
        "table:number-columns-repeated=\"2\"/><table:table-cell office:value-type=\"string\">"
        "<text:p>fin</text:p></table:table-cell></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
        "table:style-name=\"ce1\" table:number-columns-repeated=\"16384\"/></table:table-row>"
        "</table:table>";
    TsWorkbook wb;
    wb.ReadFromBytes(OdsPackage({}, bold, table), TsSpreadsheetFormat::OpenDocument);
    const TsWorksheet& s = *wb.Sheet(0);
    // Six sevens plus the three cells of row 2 make nine. The huge styled group adds none, and
    // LastRow stays at 2 for the same reason.
    EXPECT_EQ(s.Cells().size(), 9u);
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(s.FindCell(r, c)->Number, 7);
    EXPECT_TRUE(wb.CellFormat(s.FindCell(2, 1)->FormatIndex).Bold);
    EXPECT_EQ(s.FindCell(2, 2)->Text, QStringLiteral("fin"));
    EXPECT_EQ(s.LastRow(), 2);

    // Here the repeated cells do hold a value: 1000000 rows of 20 columns ask for 20 million cells
    // from a package of less than 2000 bytes.
    const QByteArray bomb =
        "<table:table table:name=\"Hoja\"><table:table-row "
        "table:number-rows-repeated=\"1000000\"><table:table-cell "
        "table:number-columns-repeated=\"20\" office:value-type=\"float\" office:value=\"1\"/>"
        "</table:table-row></table:table>";
    const QByteArray package = OdsPackage({}, {}, bomb);
    EXPECT_LT(package.size(), 2000);
    const long before = PeakMemoryKb();
    EXPECT_TRUE(ReadMessage(package, TsSpreadsheetFormat::OpenDocument)
                    .contains(QStringLiteral("too many cells")));
    // The limit is 100 MB of growth. The refusal has to come from the repeat counts, before the
    // cells are made, for the peak to stay under it.
    EXPECT_LT(PeakMemoryKb() - before, 100 * 1024);
}

// Workbooks of a few megabytes that unpack to millions of strings, cells or nodes are refused with
// a clear error, and the styles and comments are read without building their whole tree; the
// rich and phonetic runs of a string item still read as before.
TEST(SheetOOXML, WorkbookBombsAreRefusedWithoutExhaustingMemory) {
    TsWorkbook sample;
    FillSample(sample);
    // A complete, valid package. Each case replaces a single part in it, so the reader gets
    // through the rest normally and reaches the oversized part.
    const QByteArray good = sample.WriteToBytes(TsSpreadsheetFormat::OOXML);
    const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const auto many = [](const char* what, qsizetype n) { return QByteArray(what).repeated(n); };
    const QByteArray sheetOf = "<worksheet " + ns + "><sheetData><row r=\"1\">";
    // Each case names the part to replace, its oversized content and a phrase of the expected
    // error. The first three exceed a count of items. The last is 257 MB of spaces, which is valid
    // XML with nothing in it to count, so only its size can be the reason.
    struct Case {
        const char* name;
        QString part;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"empty shared strings", QStringLiteral("xl/sharedStrings.xml"),
         "<sst " + ns + ">" + many("<si/>", 4'000'001) + "</sst>", "too many shared strings"},
        {"empty cells", sheet, sheetOf + many("<c/>", 4'000'001) + "</row></sheetData></worksheet>",
         "too many cells"},
        {"cell formats", QStringLiteral("xl/styles.xml"),
         "<styleSheet " + ns + "><cellXfs>" + many("<xf/>", 70'000) + "</cellXfs></styleSheet>",
         "too many cell formats"},
        {"a part past the cap", QStringLiteral("xl/styles.xml"),
         "<styleSheet " + ns + ">" + QByteArray(257 << 20, ' ') + "</styleSheet>", "too large"},
    };
    // The loop takes each case by non-const reference because it empties the case's bytes once
    // they are packed.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray package = Repack(good, {{c.part, c.bytes}});
        c.bytes.clear();
        // The repetitive content compresses to less than 2 MB, so the size of the package gives no
        // warning and the limits must apply to what is unpacked or counted.
        EXPECT_LT(package.size(), 2 << 20);
        const long before = PeakMemoryKb();
        EXPECT_TRUE(
            ReadMessage(package, TsSpreadsheetFormat::OOXML).contains(QLatin1String(c.message)));
        // Growth of up to 400 MB is accepted here, more than in the tests that read successfully,
        // since the reader may work through much of a large part before it reaches the limit.
        EXPECT_LT(PeakMemoryKb() - before, 400 * 1024);
    }

    // A styles part and a comments part of two million elements each read in little memory.
    const QByteArray styles = "<styleSheet " + ns + "><fonts><font/><font><b/>" +
                              many("<i/>", 2'000'000) + "</font></fonts><cellXfs><xf/>" +
                              "<xf fontId=\"1\"/></cellXfs></styleSheet>";
    // Two million unknown elements sit between the runs of one comment. The text must still join
    // "uno" and ", dos", leaving out the "no" inside rPh, which is a phonetic guide and not part
    // of the text.
    const QByteArray comments = "<comments " + ns +
                                "><commentList><comment ref=\"A1\"><text><r><t>uno</t></r>" +
                                many("<x/>", 2'000'000) +
                                "<rPh><t>no</t></rPh><t>, dos</t></text></comment></commentList>"
                                "</comments>";
    TsZipReader in = TsZipReader::FromBytes(good);
    // The name of the comments part is looked up among the entries, so this test does not depend
    // on how the writer names it. The part exists because FillSample puts a comment on the first
    // sheet.
    QString commentsPart;
    for (const QString& n : in.EntryNames())
        if (n.contains(QLatin1String("comments")))
            commentsPart = n;
    ASSERT_FALSE(commentsPart.isEmpty());
    // The one cell has s="1", the second xf, which uses font 1, the bold one with two million
    // elements after its b. The text is inline, so the cell needs nothing from the shared strings.
    const QByteArray big =
        Repack(good, {{QStringLiteral("xl/styles.xml"), styles},
                      {sheet, sheetOf + "<c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>x</t></is></c>"
                                        "</row></sheetData></worksheet>"},
                      {commentsPart, comments}});
    const long before = PeakMemoryKb();
    TsWorkbook wb;
    wb.ReadFromBytes(big, TsSpreadsheetFormat::OOXML);
    // Four million elements in the two parts must raise the peak by less than 100 MB, which a tree
    // with a node for each of them would exceed.
    EXPECT_LT(PeakMemoryKb() - before, 100 * 1024);
    const TsCell* a1 = wb.Sheet(0)->FindCell(0, 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_TRUE(wb.CellFormat(a1->FormatIndex).Bold);
    EXPECT_EQ(a1->Comment, QStringLiteral("uno, dos"));
}

// ---------------------------------------------------------------------------------------------
// Tools no one here wrote.

QString SystemPython() {
    // The system's own interpreter is preferred over one found through PATH, such as that of an
    // active virtual environment. The result is empty when there is none, and the tests then skip.
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Expected values as the tools print them: "sheet|row|col|value" lines.
QStringList ExpectedLines(const TsWorkbook& wb) {
    // Must produce exactly what the two scripts below print, line for line, so a change in format
    // here has to be made in both. It also counts on Cells() going by row and then by column, the
    // order in which the scripts walk a sheet.
    QStringList lines;
    for (int i = 0; i < wb.SheetCount(); ++i) {
        const TsWorksheet* s = wb.Sheet(i);
        lines << QStringLiteral("SHEET|%1").arg(s->Name());
        for (const auto& [key, c] : s->Cells()) {
            QString v;
            switch (c.Content) {
            case TsCellContent::Empty:
                continue;
            case TsCellContent::Number:
                // 15 significant digits, the same as "%.15g" in the scripts, so both sides print a
                // double alike.
                v = QStringLiteral("N:%1").arg(c.Number, 0, 'g', 15);
                break;
            case TsCellContent::Text:
                v = QStringLiteral("T:") + c.Text;
                break;
            case TsCellContent::Boolean:
                v = c.Number ? QStringLiteral("B:1") : QStringLiteral("B:0");
                break;
            case TsCellContent::DateTime:
                // Dates are compared in whole seconds from 1899-12-30. 45321.4305555556 * 86400
                // rounds to 3915771600, so that cell gives the line "3|1|D:3915771600".
                v = QStringLiteral("D:%1").arg(qRound64(c.Number * 86400.0));
                break;
            }
            // Line breaks inside a text become a visible \n, as in the scripts. Otherwise one cell
            // would spread over several lines when the output is split.
            lines << QStringLiteral("%1|%2|%3")
                         .arg(c.Row)
                         .arg(c.Col)
                         .arg(v.replace(u'\n', QStringLiteral("\\n")));
        }
    }
    return lines;
}

// Prints what openpyxl finds in the form of ExpectedLines. Booleans are tested before numbers
// because bool is a kind of int in Python, and True would otherwise print as N:1. openpyxl counts
// rows and columns from 1, hence the subtraction.
const char* OpenpyxlScript = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
base = datetime.datetime(1899, 12, 30)
for ws in wb.worksheets:
    print("SHEET|" + ws.title)
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            if v is None: continue
            if isinstance(v, bool): s = "B:%d" % int(v)
            elif isinstance(v, (int, float)): s = "N:%s" % ("%.15g" % v)
            elif isinstance(v, datetime.datetime): s = "D:%d" % round((v - base).total_seconds())
            else: s = "T:" + str(v)
            print("%d|%d|%s" % (c.row - 1, c.column - 1, s.replace("\n", "\\n")))
)PY";

// Walks the ods table with odfpy. Repeat counts move the row and column forward, so a cell after a
// gap gets its true position. Only paragraphs directly under the cell are joined, which keeps the
// paragraphs of a note, such as the one in AB6, out of the cell's text.
const char* OdfpyScript = R"PY(
import sys, datetime
from odf.opendocument import load
from odf.table import Table, TableRow, TableCell
from odf import teletype
from odf.text import P
doc = load(sys.argv[1])
base = datetime.datetime(1899, 12, 30)
for t in doc.spreadsheet.getElementsByType(Table):
    print("SHEET|" + t.getAttribute("name"))
    r = 0
    for row in t.getElementsByType(TableRow):
        rr = int(row.getAttribute("numberrowsrepeated") or 1)
        c = 0
        for cell in row.childNodes:
            if cell.qname[1] not in ("table-cell", "covered-table-cell"): continue
            rep = int(cell.getAttribute("numbercolumnsrepeated") or 1)
            vt = cell.getAttribute("valuetype")
            s = None
            if vt == "float": s = "N:%s" % ("%.15g" % float(cell.getAttribute("value")))
            elif vt == "boolean": s = "B:%d" % (cell.getAttribute("booleanvalue") == "true")
            elif vt == "date":
                d = cell.getAttribute("datevalue")
                dt = datetime.datetime.fromisoformat(d)
                s = "D:%d" % round((dt - base).total_seconds())
            elif vt == "string":
                s = "T:" + "\n".join(teletype.extractText(p) for p in cell.getElementsByType(P) if p.parentNode is cell)
            if s is not None:
                print("%d|%d|%s" % (r, c, s.replace("\n", "\\n")))
            c += rep
        r += rr
)PY";

// Runs a script with -c, so the file arrives as sys.argv[1] and the items of more follow from
// sys.argv[2]. Returns the lines printed without empty ones, or an empty list if the script fails,
// with its error output in *error for the test message.
QStringList RunPython(const char* script, const QString& file, QString* error,
                      const QStringList& more = {}) {
    QProcess p;
    p.start(SystemPython(),
            QStringList{QStringLiteral("-c"), QString::fromUtf8(script), file} + more);
    p.waitForFinished(60000);
    *error = QString::fromUtf8(p.readAllStandardError());
    if (p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(SheetExternal, OpenpyxlAndOdfpyReadEveryCellAndSheetNameWeWrite) {
    const QString python = SystemPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    TsWorkbook wb;
    FillSample(wb);
    // Both tools are compared with the same list, so xlsx and ods must yield the same values at
    // the same positions.
    const QStringList expected = ExpectedLines(wb);
    struct Tool {
        const char* module;
        const char* script;
        TsSpreadsheetFormat format;
        const char* file;
    } tools[] = {{"openpyxl", OpenpyxlScript, TsSpreadsheetFormat::OOXML, "t.xlsx"},
                 {"odf", OdfpyScript, TsSpreadsheetFormat::OpenDocument, "t.ods"}};
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.module);
        QProcess probe;
        // Importing the module is the whole probe: Python ends with a non-zero code if it cannot
        // be imported.
        probe.start(python,
                    {QStringLiteral("-c"), QStringLiteral("import ") + QLatin1String(t.module)});
        probe.waitForFinished(30000);
        if (probe.exitCode() != 0)
            GTEST_SKIP() << "python3 module " << t.module << " is not installed";
        const QString file = dir.filePath(QLatin1String(t.file));
        wb.WriteToFile(file, t.format);
        QString error;
        const QStringList got = RunPython(t.script, file, &error);
        EXPECT_EQ(got, expected) << error.toStdString();
    }
}

// Tells whether the interpreter can import a module, by its exit code. Callers make sure first
// that SystemPython() found something to run.
bool HasPythonModule(const char* module) {
    QProcess probe;
    probe.start(SystemPython(), {QStringLiteral("-c"), QStringLiteral("import ") + module});
    probe.waitForFinished(30000);
    return probe.exitCode() == 0;
}

// Dates before 1900-03-01 and formulas as openpyxl writes and reads them: its serials are ours
// both ways, and a formula it stored without a result is read (and one of ours read by it).
TEST(SheetExternal, OpenpyxlAgreesOnEarlyDatesAndFormulas) {
    if (SystemPython().isEmpty() || !HasPythonModule("openpyxl"))
        GTEST_SKIP() << "python3 with openpyxl is not installed";
    QTemporaryDir dir;
    const QDate base(1899, 12, 30);
    // Our serials count from 1899-12-30, but xlsx serials up to February 1900 are one lower,
    // because the format counts a 29 February 1900 that did not exist. So 1900-02-28 is 60 here
    // and 59 in the file, and from 1900-03-01 on, with 61, both agree.
    const QDate dates[] = {QDate(1899, 12, 31), QDate(1900, 1, 1), QDate(1900, 1, 2),
                           QDate(1900, 2, 28),  QDate(1900, 3, 1), QDate(2024, 1, 31)};

    // Theirs: dates in column A, a formula without result in B1.
    const QString theirs = dir.filePath(QStringLiteral("theirs.xlsx"));
    QString error;
    RunPython(R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
for i, d in enumerate(sys.argv[2].split(",")):
    ws.cell(row=i + 1, column=1, value=datetime.datetime.fromisoformat(d))
ws["B1"] = 5
ws["B2"] = "=B1+1"
wb.save(sys.argv[1])
)PY",
              theirs, &error,
              {QStringLiteral("1900-01-01,1900-01-02,1900-02-28,1900-03-01,2024-01-31T06:00")});
    // The script prints nothing when it works, so the returned list cannot tell success from
    // failure. The saved file can.
    ASSERT_TRUE(QFile::exists(theirs)) << error.toStdString();
    TsWorkbook read;
    read.ReadFromFile(theirs, TsSpreadsheetFormat::OOXML);
    const TsWorksheet& r = *read.Sheet(0);
    for (uint32_t i = 0; i < 5; ++i) {
        const TsCell* c = r.FindCell(i, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(int(c->Content), int(TsCellContent::DateTime));
        // Their file begins with the second date of the array, hence i + 1. The last one was given
        // as 06:00, a quarter of a day, so it must read as its day plus 0.25.
        EXPECT_DOUBLE_EQ(c->Number, double(base.daysTo(dates[i + 1])) + (i == 4 ? 0.25 : 0))
            << dates[i + 1].toString(Qt::ISODate).toStdString();
    }
    ASSERT_NE(r.FindCell(1, 1), nullptr);
    // openpyxl stores the formula with no result. It must still come back as a cell that is Empty
    // but carries the formula, without the "=" typed in the script.
    EXPECT_EQ(r.FindCell(1, 1)->Formula, QStringLiteral("B1+1"));
    EXPECT_EQ(int(r.FindCell(1, 1)->Content), int(TsCellContent::Empty));

    // Ours: the same dates and a formula with its result, read by openpyxl; it writes the serial
    // of 1899-12-31 (0, which every reader takes for a time of day) as we do.
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Fechas"));
    QStringList expected;
    for (uint32_t i = 0; i < std::size(dates); ++i) {
        s->WriteDateTime(i, 0, double(base.daysTo(dates[i])));
        expected << dates[i].toString(Qt::ISODate);
    }
    s->WriteNumber(0, 1, 5);
    // 6 is the result of B1+1, stored beside the formula as a program that calculates would do.
    s->WriteNumber(1, 1, 6);
    s->GetCell(1, 1).Formula = QStringLiteral("B1+1");
    const QString ours = dir.filePath(QStringLiteral("ours.xlsx"));
    wb.WriteToFile(ours, TsSpreadsheetFormat::OOXML);
    const QStringList got = RunPython(R"PY(
import sys, datetime, openpyxl
from openpyxl.utils.datetime import to_excel
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows(min_col=1, max_col=1):
    v = row[0].value
    print(v.date().isoformat() if isinstance(v, datetime.datetime) else "time " + v.isoformat())
print("serial 1899-12-31: %g" % to_excel(datetime.datetime(1899, 12, 31)))
print("B2: %s" % ws["B2"].value)
)PY",
                                      ours, &error);
    // 1899-12-31 is written as serial 0, which openpyxl returns as a time of day and not as a
    // date. The first expected line is therefore replaced by midnight, while the other dates must
    // come back unchanged.
    QStringList want = expected.mid(1);
    want.prepend(QStringLiteral("time 00:00:00"));
    want << QStringLiteral("serial 1899-12-31: 0") << QStringLiteral("B2: =B1+1");
    EXPECT_EQ(got, want) << error.toStdString();
    const QByteArray sheetXml =
        TsZipReader::FromBytes(ReadAll(ours)).ReadEntry(QStringLiteral("xl/worksheets/sheet1.xml"));
    // Looks at the XML itself, because reading the file back could hide a shift that the reader
    // undoes: serial 1 in memory must be stored as 0.
    EXPECT_TRUE(sheetXml.contains("<c r=\"A1\" s=\"1\"><v>0</v></c>")) << sheetXml.constData();
}

// Looks for either name LibreOffice is installed under and returns the first one found, or an
// empty string, on which the test skips.
QString Soffice() {
    for (const char* name : {"soffice", "libreoffice"})
        if (const QString p = QStandardPaths::findExecutable(QLatin1String(name)); !p.isEmpty())
            return p;
    return {};
}

// Converts the files (one run of LibreOffice) into `format` beside them; false with its output on
// failure.
bool Convert(const QTemporaryDir& dir, const QString& format, const QStringList& files,
             QString* output, const QStringList& extra = {}) {
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // The user profile is placed inside the temporary directory, so the run neither depends on the
    // settings of whoever runs the tests nor collides with a LibreOffice already open. Results go
    // to the out subdirectory, apart from the sources.
    QStringList args{QStringLiteral("-env:UserInstallation=file://") +
                         dir.filePath(QStringLiteral("lo-profile")),
                     QStringLiteral("--headless"),
                     QStringLiteral("--norestore"),
                     QStringLiteral("--convert-to"),
                     format,
                     QStringLiteral("--outdir"),
                     dir.filePath(QStringLiteral("out"))};
    // The extra options, such as an import filter, must stand before the file names. Those may be
    // relative because the process runs inside the directory.
    p.start(Soffice(), args + extra + files);
    const bool done = p.waitForFinished(180000);
    *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // The exit code counts only if the process ended within the three minutes, so a run that timed
    // out is a failure.
    return done && p.exitCode() == 0;
}

// A file that cannot be opened gives an empty string, so a conversion that produced nothing shows
// up as a failed check on the text.
QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(SheetExternal, LibreOfficeOpensOurFilesAndWeReadItsOwn) {
    if (Soffice().isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    TsWorkbook wb;
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Hoja"));
    s->WriteText(0, 0, QStringLiteral("Año"));
    s->WriteNumber(0, 1, 2.5);
    s->WriteText(1, 0, QStringLiteral("x<y"));
    s->WriteNumber(1, 1, -3);
    s->WriteBoolean(2, 0, true);
    // Number formats with texts, shown by LibreOffice as their codes say.
    s->WriteNumber(3, 0, 1234.5);
    s->WriteFormat(3, 0, TsCellFormat{false, QStringLiteral("#,##0.00 \"€\"")});
    s->WriteNumber(3, 1, 2.5);
    s->WriteFormat(3, 1, TsCellFormat{false, QStringLiteral("0.0 \"días\"")});
    // The two files have different base names because both are converted to csv in the same
    // directory, where equal names would overwrite each other.
    wb.WriteToFile(dir.filePath(QStringLiteral("ours_x.xlsx")), TsSpreadsheetFormat::OOXML);
    wb.WriteToFile(dir.filePath(QStringLiteral("ours_o.ods")), TsSpreadsheetFormat::OpenDocument);
    // LibreOffice's own workbooks, made from a csv in the same run.
    {
        // The inner block closes the file, and so flushes it, before LibreOffice is started to
        // read it.
        QFile csv(dir.filePath(QStringLiteral("theirs.csv")));
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write("Nombre,Importe\nCaña,12.5\nZeta,-7\n");
    }
    QString output;
    ASSERT_TRUE(Convert(dir, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                        {QStringLiteral("ours_x.xlsx"), QStringLiteral("ours_o.ods")}, &output))
        << output.toStdString();
    for (const char* name : {"out/ours_x.csv", "out/ours_o.csv"}) {
        SCOPED_TRACE(name);
        const QString text = ReadText(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Año,2.5\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("x<y,-3"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("TRUE"))) << text.toStdString();
        // The csv holds the values as displayed, so this checks the number formats: 1234.5 shows
        // as 1,234.50 €, quoted because of its comma, and 2.5 as 2.5 días.
        EXPECT_TRUE(text.contains(QStringLiteral("\"1,234.50 €\",2.5 días\n")))
            << text.toStdString();
    }
    // Comma-separated, double quotes, UTF-8.
    const QStringList csvIn{QStringLiteral("--infilter=CSV:44,34,76")};
    ASSERT_TRUE(
        Convert(dir, QStringLiteral("xlsx"), {QStringLiteral("theirs.csv")}, &output, csvIn))
        << output.toStdString();
    ASSERT_TRUE(Convert(dir, QStringLiteral("ods"), {QStringLiteral("theirs.csv")}, &output, csvIn))
        << output.toStdString();
    for (const auto& [file, format] :
         {std::pair{"out/theirs.xlsx", TsSpreadsheetFormat::OOXML},
          std::pair{"out/theirs.ods", TsSpreadsheetFormat::OpenDocument}}) {
        SCOPED_TRACE(file);
        TsWorkbook theirs;
        theirs.ReadFromFile(dir.filePath(QLatin1String(file)), format);
        ASSERT_EQ(theirs.SheetCount(), 1);
        const TsWorksheet* t = theirs.Sheet(0);
        // LibreOffice names the sheet after the csv file it was made from.
        EXPECT_EQ(t->Name(), QStringLiteral("theirs"));
        ASSERT_NE(t->FindCell(1, 0), nullptr);
        EXPECT_EQ(t->FindCell(0, 0)->Text, QStringLiteral("Nombre"));
        EXPECT_EQ(t->FindCell(0, 1)->Text, QStringLiteral("Importe"));
        EXPECT_EQ(t->FindCell(1, 0)->Text, QStringLiteral("Caña"));
        EXPECT_EQ(t->FindCell(1, 1)->Number, 12.5);
        EXPECT_EQ(t->FindCell(2, 0)->Text, QStringLiteral("Zeta"));
        EXPECT_EQ(t->FindCell(2, 1)->Number, -7);
        // Three rows of two columns, and no empty cells created from whatever styling LibreOffice
        // adds around the data.
        EXPECT_EQ(t->Cells().size(), 6u);
    }
}

// The export of grids and queries: a bold header of the visible fields' labels, then one row per
// record with each value in its own kind of cell (nulls left empty); the cursor stays where it was.
TEST(SheetExport, ADatasetFillsTheSheetBelowItsHeaderAndKeepsItsCursor) {
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("OCULTO"), ftString, 5);
    ds.FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds.FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    ds.FieldDefs().Add(QStringLiteral("ACTIVO"), ftBoolean);
    ds.CreateDataSet();
    // The hidden field stands between two visible ones, so the export has to close the gap:
    // IMPORTE goes to column 2 although it is the fourth field.
    ds.FieldByName(QStringLiteral("OCULTO"))->SetVisible(false);
    ds.FieldByName(QStringLiteral("NOMBRE"))->SetDisplayLabel(QStringLiteral("Nombre"));
    ds.AppendRecord({1, "uno", "x", 10.5, Variant::FromDate(EncodeDate(2024, 3, 5)), true});
    ds.AppendRecord({2, Variant::Null(), "y", Variant::Null(), Variant::Null(), false});
    ds.AppendRecord({3, "tres", "z", -0.25, Variant::Null(), Variant::Null()});
    ds.First();
    ds.Next();

    TsWorkbook wb;
    TsWorksheet* sheet = wb.AddWorksheet(QStringLiteral("Datos"));
    // The header goes to row 2 and the records to rows 3 to 5. The returned 3 counts the records
    // without the header.
    EXPECT_EQ(ExportDataSetToSheet(ds, *sheet, 2), 3);
    // The cursor was on the second record before the export, which has to walk through all of
    // them, so reading ID 2 shows that it went back.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);

    // Only NOMBRE was given a label of its own, and the other columns show their field names.
    const QStringList header{"ID", "Nombre", "IMPORTE", "FECHA", "ACTIVO"};
    for (int c = 0; c < header.size(); ++c) {
        const TsCell* cell = sheet->FindCell(2, uint32_t(c));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->Text, header[c]);
        EXPECT_TRUE(wb.CellFormat(cell->FormatIndex).Bold);
    }
    // Numbers, booleans and dates are all checked through the cell's number, with the content kind
    // telling them apart: true is a Boolean holding 1, not a Number.
    struct Expected {
        uint32_t row, col;
        TsCellContent content;
        double number;
        const char* text;
    } cells[] = {
        {3, 0, TsCellContent::Number, 1, ""},
        {3, 1, TsCellContent::Text, 0, "uno"},
        {3, 2, TsCellContent::Number, 10.5, ""},
        {3, 3, TsCellContent::DateTime, EncodeDate(2024, 3, 5), ""},
        {3, 4, TsCellContent::Boolean, 1, ""},
        {4, 0, TsCellContent::Number, 2, ""},
        {4, 4, TsCellContent::Boolean, 0, ""},
        {5, 2, TsCellContent::Number, -0.25, ""},
    };
    for (const Expected& e : cells) {
        SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << e.col);
        const TsCell* cell = sheet->FindCell(e.row, e.col);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(int(cell->Content), int(e.content));
        EXPECT_DOUBLE_EQ(cell->Number, e.number);
        EXPECT_EQ(cell->Text, QString::fromUtf8(e.text));
    }
    // Nulls may leave either no cell or an empty one, but no zero, false or blank text. ACTIVO is
    // null in the third record and must not read as false. The last pair is the row after the
    // final record, which has to be clear.
    for (auto [row, col] : {std::pair{4u, 1u}, {4u, 2u}, {4u, 3u}, {5u, 3u}, {5u, 4u}, {6u, 0u}}) {
        const TsCell* cell = sheet->FindCell(row, col);
        EXPECT_TRUE(cell == nullptr || cell->Content == TsCellContent::Empty)
            << "row " << row << " col " << col;
    }

    // An empty dataset gives the header alone.
    ds.EmptyTable();
    TsWorksheet* empty = wb.AddWorksheet(QStringLiteral("Vacia"));
    EXPECT_EQ(ExportDataSetToSheet(ds, *empty), 0);
    // Without records the header is still written, one cell for each of the five visible fields,
    // and the count returned is 0.
    EXPECT_EQ(empty->Cells().size(), size_t(header.size()));

    // A 64-bit key beyond what a double holds goes out as its digits, never rounded.
    TMemDataSet keys;
    keys.FieldDefs().Add(QStringLiteral("CLAVE"), ftLargeint);
    keys.CreateDataSet();
    // This key is 2^53 + 1, which a double would turn into 9007199254740992. It is therefore
    // expected as text, while 42 in the same column stays a number: the choice is made per value
    // and not per column.
    keys.AppendRecord({Variant(9007199254740993LL)});
    keys.AppendRecord({Variant(42LL)});
    TsWorksheet* big = wb.AddWorksheet(QStringLiteral("Claves"));
    EXPECT_EQ(ExportDataSetToSheet(keys, *big), 2);
    EXPECT_EQ(big->FindCell(1, 0)->Text, QStringLiteral("9007199254740993"));
    EXPECT_EQ(int(big->FindCell(2, 0)->Content), int(TsCellContent::Number));
    EXPECT_EQ(big->FindCell(2, 0)->Number, 42);
}

} // namespace
