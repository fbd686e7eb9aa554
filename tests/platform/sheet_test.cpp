// The workbook model and its xlsx and ods readers and writers: round trips of every kind of
// value, damaged packages, safe file writing, and the files checked by tools no one here wrote
// (openpyxl, odfpy, LibreOffice); the export of a dataset into a sheet.

#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/dateutils.h"
#include "platform/sheet/sheetdataset.h"
#include "platform/sheet/sheetzip.h"
#include "platform/sheet/workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* name;
    TsSpreadsheetFormat format;
    const char* ext;
};
const FormatCase Formats[] = {{"xlsx", TsSpreadsheetFormat::OOXML, "xlsx"},
                              {"ods", TsSpreadsheetFormat::OpenDocument, "ods"}};

class SheetFormat : public ::testing::TestWithParam<FormatCase> {};

const QString Texts[] = {QStringLiteral("Año ñ € 日本"),
                         QStringLiteral("<&>\"'"),
                         QStringLiteral("  two  spaces  "),
                         QStringLiteral("line1\nline2"),
                         QStringLiteral("tab\there"),
                         QStringLiteral("_x0041_ literal"),
                         QString()};

void FillSample(TsWorkbook& wb) {
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Datos & <más>"));
    s->WriteNumber(0, 0, 0.1);
    s->WriteNumber(0, 1, -1.5e300);
    s->WriteNumber(0, 2, 123456789.125);
    s->WriteNumber(0, 3, -7);
    int col = 0;
    for (const QString& t : Texts)
        if (!t.isEmpty())
            s->WriteText(1, uint32_t(col++), t);
    s->WriteBoolean(2, 0, true);
    s->WriteBoolean(2, 1, false);
    s->WriteDateTime(3, 0, 45321);            // a date
    s->WriteDateTime(3, 1, 45321.4305555556); // with time
    s->WriteText(5, 27, QStringLiteral("far column AB6"));
    s->WriteComment(5, 27, QStringLiteral("a note\nof two lines"));
    s->WriteText(6, 0, QStringLiteral("link"));
    s->WriteHyperlink(6, 0, QStringLiteral("https://example.invalid/a?b=1&c=2"));
    TsCellFormat bold;
    bold.Bold = true;
    s->WriteFormat(1, 0, bold);
    TsCellFormat money;
    money.NumberFormat = QStringLiteral("#,##0.00");
    s->SetColFormat(4, wb.AddCellFormat(money));
    s->WriteNumber(0, 4, 1234.5);
    s->WriteFormat(0, 4, money);
    TsWorksheet* t = wb.AddWorksheet(QStringLiteral("Segunda"));
    t->WriteText(99, 3, QStringLiteral("after 99 empty rows"));
}

void ExpectSameCells(const TsWorksheet& a, const TsWorksheet& b) {
    ASSERT_EQ(a.Name(), b.Name());
    for (const auto& [key, ca] : a.Cells()) {
        const TsCell* cb = b.FindCell(ca.Row, ca.Col);
        SCOPED_TRACE(QStringLiteral("%1!%2%3")
                         .arg(a.Name(), ColumnLetters(ca.Col))
                         .arg(ca.Row + 1)
                         .toStdString());
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(int(cb->Content), int(ca.Content));
        if (ca.Content == TsCellContent::DateTime)
            EXPECT_NEAR(cb->Number, ca.Number, 1e-8);
        else
            EXPECT_EQ(cb->Number, ca.Number);
        EXPECT_EQ(cb->Text, ca.Text);
        EXPECT_EQ(cb->Comment, ca.Comment);
        EXPECT_EQ(cb->Hyperlink, ca.Hyperlink);
        EXPECT_EQ(b.Workbook()->CellFormat(cb->FormatIndex),
                  a.Workbook()->CellFormat(ca.FormatIndex));
    }
    for (const auto& [key, cb] : b.Cells()) {
        if (cb.Content != TsCellContent::Empty || !cb.Comment.isEmpty()) {
            EXPECT_NE(a.FindCell(cb.Row, cb.Col), nullptr)
                << "extra cell " << cb.Row << "," << cb.Col;
        }
    }
}

TEST_P(SheetFormat, EveryKindOfValueReadsBackAsWritten) {
    TsWorkbook wb;
    FillSample(wb);
    const QByteArray bytes = wb.WriteToBytes(GetParam().format);
    TsWorkbook back;
    back.ReadFromBytes(bytes, GetParam().format);
    ASSERT_EQ(back.SheetCount(), 2);
    for (int i = 0; i < 2; ++i)
        ExpectSameCells(*wb.Sheet(i), *back.Sheet(i));
    EXPECT_EQ(back.Sheet(0)->ColFormat(4), back.Sheet(0)->FindCell(0, 4)->FormatIndex);
    EXPECT_EQ(back.CellFormat(back.Sheet(0)->FindCell(3, 0)->FormatIndex).NumberFormat,
              QStringLiteral("dd/mm/yyyy"));
}

TEST_P(SheetFormat, DamagedPackagesRaiseAClearErrorAndLeaveTheWorkbookEmpty) {
    TsWorkbook wb;
    FillSample(wb);
    const QByteArray good = wb.WriteToBytes(GetParam().format);
    const bool xlsx = GetParam().format == TsSpreadsheetFormat::OOXML;
    const QString mainPart =
        xlsx ? QStringLiteral("xl/worksheets/sheet1.xml") : QStringLiteral("content.xml");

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
    QByteArray truncated = good.left(good.size() / 2);
    QByteArray flipped = good;
    for (qsizetype i = 60; i < flipped.size() - 100; i += 97)
        flipped[i] = char(flipped[i] ^ 0x5A);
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
        EXPECT_EQ(back.SheetCount(), 0);
    }
}

TEST_P(SheetFormat, AFailedWriteLeavesNoFileAndOverwriteFalseKeepsTheOldOne) {
    QTemporaryDir dir;
    TsWorkbook wb;
    const QString target = dir.filePath(QStringLiteral("out.") + GetParam().ext);
    // No sheet: the writer refuses, and nothing lands on disk.
    EXPECT_THROW(wb.WriteToFile(target, GetParam().format), ESpreadsheetError);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    FillSample(wb);
    wb.WriteToFile(target, GetParam().format);
    const QByteArray first = [&] {
        QFile f(target);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    wb.Sheet(0)->WriteText(0, 0, QStringLiteral("changed"));
    EXPECT_THROW(wb.WriteToFile(target, GetParam().format, false), EFCreateError);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), first);
    EXPECT_THROW(
        wb.WriteToFile(dir.filePath(QStringLiteral("missing/dir/out.x")), GetParam().format),
        EFCreateError);

    TsWorkbook back;
    back.ReadFromFile(target, GetParam().format);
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
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 150; ++round) {
        TsZipWriter out;
        for (const QString& n : names) {
            QByteArray data = in.ReadEntry(n);
            if (n.endsWith(QLatin1String(".xml")) && next() % 3 == 0 && !data.isEmpty())
                for (int k = 0; k < 4; ++k) {
                    const qsizetype at = qsizetype(next() % uint32_t(data.size()));
                    const char pool[] = "<>&\"'=/9 -rct:x";
                    data[at] = pool[next() % (sizeof pool - 1)];
                }
            out.AddEntry(n, data);
        }
        TsWorkbook back;
        try {
            back.ReadFromBytes(out.Finish(), GetParam().format);
        } catch (const ESpreadsheetError&) {
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SheetFormat, ::testing::ValuesIn(Formats),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SheetModel, SheetNamesMustBeGivenAndUnique) {
    TsWorkbook wb;
    wb.AddWorksheet(QStringLiteral("Uno"));
    EXPECT_THROW(wb.AddWorksheet(QStringLiteral("uno")), ESpreadsheetError);
    EXPECT_THROW(wb.AddWorksheet(QStringLiteral(" ")), ESpreadsheetError);
    EXPECT_EQ(ColumnLetters(0), QStringLiteral("A"));
    EXPECT_EQ(ColumnLetters(27), QStringLiteral("AB"));
    EXPECT_EQ(ColumnLetters(16383), QStringLiteral("XFD"));
    EXPECT_EQ(ColumnFromLetters(QStringLiteral("XFD")), 16383);
    EXPECT_EQ(ColumnFromLetters(QStringLiteral("A1")), -1);
    EXPECT_TRUE(IsDateTimeFormat(QStringLiteral("dd/mm/yyyy")));
    EXPECT_FALSE(IsDateTimeFormat(QStringLiteral("#,##0.00 \"days\"")));
    EXPECT_FALSE(IsDateTimeFormat(QStringLiteral("[Red]0.00")));
}

// ---------------------------------------------------------------------------------------------
// Tools no one here wrote.

QString SystemPython() {
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Expected values as the tools print them: "sheet|row|col|value" lines.
QStringList ExpectedLines(const TsWorkbook& wb) {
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
                v = QStringLiteral("N:%1").arg(c.Number, 0, 'g', 15);
                break;
            case TsCellContent::Text:
                v = QStringLiteral("T:") + c.Text;
                break;
            case TsCellContent::Boolean:
                v = c.Number ? QStringLiteral("B:1") : QStringLiteral("B:0");
                break;
            case TsCellContent::DateTime:
                v = QStringLiteral("D:%1").arg(qRound64(c.Number * 86400.0));
                break;
            }
            lines << QStringLiteral("%1|%2|%3")
                         .arg(c.Row)
                         .arg(c.Col)
                         .arg(v.replace(u'\n', QStringLiteral("\\n")));
        }
    }
    return lines;
}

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

QStringList RunPython(const char* script, const QString& file, QString* error) {
    QProcess p;
    p.start(SystemPython(), {QStringLiteral("-c"), QString::fromUtf8(script), file});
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
    QStringList args{QStringLiteral("-env:UserInstallation=file://") +
                         dir.filePath(QStringLiteral("lo-profile")),
                     QStringLiteral("--headless"),
                     QStringLiteral("--norestore"),
                     QStringLiteral("--convert-to"),
                     format,
                     QStringLiteral("--outdir"),
                     dir.filePath(QStringLiteral("out"))};
    p.start(Soffice(), args + extra + files);
    const bool done = p.waitForFinished(180000);
    *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return done && p.exitCode() == 0;
}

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
    wb.WriteToFile(dir.filePath(QStringLiteral("ours_x.xlsx")), TsSpreadsheetFormat::OOXML);
    wb.WriteToFile(dir.filePath(QStringLiteral("ours_o.ods")), TsSpreadsheetFormat::OpenDocument);
    // LibreOffice's own workbooks, made from a csv in the same run.
    {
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
        EXPECT_EQ(t->Name(), QStringLiteral("theirs"));
        ASSERT_NE(t->FindCell(1, 0), nullptr);
        EXPECT_EQ(t->FindCell(0, 0)->Text, QStringLiteral("Nombre"));
        EXPECT_EQ(t->FindCell(0, 1)->Text, QStringLiteral("Importe"));
        EXPECT_EQ(t->FindCell(1, 0)->Text, QStringLiteral("Caña"));
        EXPECT_EQ(t->FindCell(1, 1)->Number, 12.5);
        EXPECT_EQ(t->FindCell(2, 0)->Text, QStringLiteral("Zeta"));
        EXPECT_EQ(t->FindCell(2, 1)->Number, -7);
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
    ds.FieldByName(QStringLiteral("OCULTO"))->SetVisible(false);
    ds.FieldByName(QStringLiteral("NOMBRE"))->SetDisplayLabel(QStringLiteral("Nombre"));
    ds.AppendRecord({1, "uno", "x", 10.5, Variant::FromDate(EncodeDate(2024, 3, 5)), true});
    ds.AppendRecord({2, Variant::Null(), "y", Variant::Null(), Variant::Null(), false});
    ds.AppendRecord({3, "tres", "z", -0.25, Variant::Null(), Variant::Null()});
    ds.First();
    ds.Next();

    TsWorkbook wb;
    TsWorksheet* sheet = wb.AddWorksheet(QStringLiteral("Datos"));
    EXPECT_EQ(ExportDataSetToSheet(ds, *sheet, 2), 3);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);

    const QStringList header{"ID", "Nombre", "IMPORTE", "FECHA", "ACTIVO"};
    for (int c = 0; c < header.size(); ++c) {
        const TsCell* cell = sheet->FindCell(2, uint32_t(c));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->Text, header[c]);
        EXPECT_TRUE(wb.CellFormat(cell->FormatIndex).Bold);
    }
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
    for (auto [row, col] : {std::pair{4u, 1u}, {4u, 2u}, {4u, 3u}, {5u, 3u}, {5u, 4u}, {6u, 0u}}) {
        const TsCell* cell = sheet->FindCell(row, col);
        EXPECT_TRUE(cell == nullptr || cell->Content == TsCellContent::Empty)
            << "row " << row << " col " << col;
    }

    // An empty dataset gives the header alone.
    ds.EmptyTable();
    TsWorksheet* empty = wb.AddWorksheet(QStringLiteral("Vacia"));
    EXPECT_EQ(ExportDataSetToSheet(ds, *empty), 0);
    EXPECT_EQ(empty->Cells().size(), size_t(header.size()));
}

} // namespace
