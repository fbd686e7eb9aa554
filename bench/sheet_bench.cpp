// Writing and reading back a 100 000-row, 10-column sheet as xlsx and as ods; and what the
// pass-through costs: packages with many or large kept parts and kept frames, read and saved
// (run one at a time under /usr/bin/time -v for the memory).

#include "platform/sheet/sheetzip.h"
#include "platform/sheet/workbook.h"
#include "sheetstore/ptstore.h"

#include <QMap>
#include <benchmark/benchmark.h>

namespace {

void Fill(TsWorkbook& wb) {
    TsWorksheet* s = wb.AddWorksheet(QStringLiteral("Datos"));
    for (uint32_t r = 0; r < 100000; ++r)
        for (uint32_t c = 0; c < 10; ++c) {
            if (c % 2)
                s->WriteNumber(r, c, r * 10.0 + c + 0.25);
            else
                s->WriteText(r, c, QStringLiteral("Texto %1-%2").arg(r % 1000).arg(c));
        }
}

void BM_Write(benchmark::State& state, TsSpreadsheetFormat format) {
    TsWorkbook wb;
    Fill(wb);
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = wb.WriteToBytes(format);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.counters["bytes"] = double(size);
}

void BM_Read(benchmark::State& state, TsSpreadsheetFormat format) {
    TsWorkbook wb;
    Fill(wb);
    const QByteArray bytes = wb.WriteToBytes(format);
    for (auto _ : state) {
        TsWorkbook back;
        back.ReadFromBytes(bytes, format);
        benchmark::DoNotOptimize(back.Sheet(0)->Cells().size());
    }
}

BENCHMARK_CAPTURE(BM_Write, xlsx, TsSpreadsheetFormat::OOXML)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, xlsx, TsSpreadsheetFormat::OOXML)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, ods, TsSpreadsheetFormat::OpenDocument)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, ods, TsSpreadsheetFormat::OpenDocument)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---------------------------------------------------------------------------------------------
// Pass-through

const char* const ContentTypesHead =
    "<?xml version=\"1.0\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";

// A one-sheet xlsx with the given parts added and each of them overridden in the content types
// when `override` is set.
QByteArray XlsxWith(const QMap<QString, QByteArray>& parts, bool override) {
    TsWorkbook wb;
    wb.AddWorksheet(QStringLiteral("Datos"))->WriteNumber(0, 0, 1);
    TsZipReader base = TsZipReader::FromBytes(wb.WriteToBytes(TsSpreadsheetFormat::OOXML));
    TsZipWriter z;
    QByteArray types = ContentTypesHead;
    types += "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>"
             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        z.AddEntry(it.key(), it.value());
        if (override)
            types +=
                "<Override PartName=\"/" + it.key().toUtf8() + "\" ContentType=\"image/png\"/>";
    }
    for (const QString& n : base.EntryNames())
        if (n != u"[Content_Types].xml")
            z.AddEntry(n, base.ReadEntry(n));
    z.AddEntry(QStringLiteral("[Content_Types].xml"), types + "</Types>");
    return z.Finish();
}

// A one-sheet ods whose first row holds `frames` frames, one per column, and `pictures`
// pictures; each frame holds a text box of `frameText` bytes.
QByteArray OdsWith(int frames, qsizetype frameText, int pictures) {
    TsZipWriter z;
    z.AddEntry(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet", true);
    QByteArray manifest = "<?xml version=\"1.0\"?><manifest:manifest "
                          "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">";
    for (int i = 0; i < pictures; ++i) {
        const QByteArray name = "Pictures/p" + QByteArray::number(i) + ".png";
        z.AddEntry(QString::fromLatin1(name), "\x89PNG picture " + QByteArray::number(i));
        manifest += "<manifest:file-entry manifest:full-path=\"" + name +
                    "\" manifest:media-type=\"image/png\"/>";
    }
    z.AddEntry(QStringLiteral("META-INF/manifest.xml"), manifest + "</manifest:manifest>");
    QByteArray content =
        "<?xml version=\"1.0\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"Hoja1\"><table:table-row>";
    // Paragraphs of 100 bytes: the parser takes no text node past 10 MB.
    const QByteArray text =
        frameText > 0
            ? "<draw:text-box>" +
                  ("<text:p>" + QByteArray(91, 'x') + "</text:p>").repeated(frameText / 100) +
                  "</draw:text-box>"
            : QByteArray();
    for (int i = 0; i < frames; ++i)
        content += "<table:table-cell><draw:frame draw:name=\"f" + QByteArray::number(i) + "\">" +
                   text + "<draw:image xlink:href=\"Pictures/p" +
                   QByteArray::number(pictures ? i % pictures : 0) +
                   ".png\"/></draw:frame></table:table-cell>";
    content += "</table:table-row></table:table></office:spreadsheet></office:body>"
               "</office:document-content>";
    z.AddEntry(QStringLiteral("content.xml"), content);
    return z.Finish();
}

// Reads the package with the option and saves it, once per iteration.
void ReadAndSave(benchmark::State& state, const QByteArray& package, TsSpreadsheetFormat format,
                 TsWorkbookOptions extra) {
    RegisterPassThroughHooks();
    qint64 size = 0;
    for (auto _ : state) {
        TsWorkbook wb;
        wb.SetOptions(boPassThrough | extra);
        wb.ReadFromBytes(package, format);
        const QByteArray saved = wb.WriteToBytes(format);
        size = saved.size();
        benchmark::DoNotOptimize(saved.constData());
    }
    state.counters["bytes"] = double(size);
}

// Only the save, of a workbook read once.
void Save(benchmark::State& state, const QByteArray& package, TsSpreadsheetFormat format) {
    RegisterPassThroughHooks();
    TsWorkbook wb;
    wb.SetOptions(boPassThrough);
    wb.ReadFromBytes(package, format);
    for (auto _ : state) {
        const QByteArray saved = wb.WriteToBytes(format);
        benchmark::DoNotOptimize(saved.constData());
    }
}

// Seven media parts of 32 MiB of zeros each (a 1.5 MB package keeping 224 MiB).
void BM_PTMedia(benchmark::State& state, TsWorkbookOptions extra) {
    const QByteArray zeros(32 << 20, '\0');
    QMap<QString, QByteArray> parts;
    for (int i = 0; i < 7; ++i)
        parts.insert(QStringLiteral("xl/media/zeros%1.bin").arg(i), zeros);
    const QByteArray package = XlsxWith(parts, false);
    parts.clear();
    ReadAndSave(state, package, TsSpreadsheetFormat::OOXML, extra);
}

// Ten thousand overridden media parts: the content-type list of the save.
void BM_PTOverrides(benchmark::State& state) {
    QMap<QString, QByteArray> parts;
    for (int i = 0; i < 10000; ++i)
        parts.insert(QStringLiteral("xl/media/image%1.png").arg(i), QByteArray::number(i));
    Save(state, XlsxWith(parts, true), TsSpreadsheetFormat::OOXML);
}

// Sixteen thousand kept frames in one row: the lookups of the save.
void BM_PTFramesOneRow(benchmark::State& state) {
    Save(state, OdsWith(16000, 0, 1), TsSpreadsheetFormat::OpenDocument);
}

// One kept frame of 200 MB (a 200 KB package).
void BM_PTLargeFrame(benchmark::State& state) {
    ReadAndSave(state, OdsWith(1, 200 << 20, 1), TsSpreadsheetFormat::OpenDocument, 0);
}

// 1,100 pictures kept in temporary files (run with "ulimit -n 1024").
void BM_PTPictureFiles(benchmark::State& state) {
    ReadAndSave(state, OdsWith(1100, 0, 1100), TsSpreadsheetFormat::OpenDocument, boFileStream);
}

// Forty thousand small parts into one package.
void BM_ZipManyParts(benchmark::State& state) {
    for (auto _ : state) {
        TsZipWriter z;
        for (int i = 0; i < 40000; ++i)
            z.AddEntry(QStringLiteral("parts/p%1.txt").arg(i), QByteArray::number(i));
        const QByteArray bytes = z.Finish();
        benchmark::DoNotOptimize(bytes.constData());
    }
}

BENCHMARK_CAPTURE(BM_PTMedia, memory, 0u)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PTMedia, file, unsigned(boFileStream))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PTOverrides)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PTFramesOneRow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PTLargeFrame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PTPictureFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZipManyParts)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
