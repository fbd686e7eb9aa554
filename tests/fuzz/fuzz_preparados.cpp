// libFuzzer target: prepared-report files (".frp") read as the preview's "Abrir" reads them, then
// shown and exported as the preview, the printer and "Guardar" do: the preview's layout at the
// largest zoom, its page lookup, find and a corner of it painted, every page's painting, the
// text, HTML and CSV exports and the file written again, which must read back whole. A
// refused file is an answer; a crash, a sanitizer report, a run past the timeout or the memory
// limit is a finding. The pages are painted at a small scale so that a run stays quick.
#include "platform/report/frexport.h"
#include "platform/report/frpreview.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {
QTemporaryDir* carpeta = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    static QTemporaryDir dir;
    carpeta = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<TfrPreparedPage> pages;
    try {
        pages = frPreparedFromBytes(bytes, QStringLiteral("fuzz.frp"));
    } catch (const EfrError&) {
        return 0;
    }
    // The preview over the same file, as "Abrir" loads it.
    {
        const QString fichero = carpeta->filePath(QStringLiteral("fuzz.frp"));
        QFile f(fichero);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            abort();
        f.close();
        TfrReport report;
        report.LoadPreparedFrom(fichero);
        TfrPreview preview(&report);
        preview.resize(300, 300);
        preview.SetZoom(5);
        (void)preview.CurrentPage();
        (void)preview.Find(QStringLiteral("a"), true);
        (void)preview.CurrentPage();
        QImage img(200, 200, QImage::Format_RGB32);
        preview.PagesWidget()->render(&img, QPoint(), QRegion(0, 0, 200, 200));
    }
    (void)frExportText(pages);
    (void)frExportHtml(pages, QStringLiteral("t"));
    (void)frExportCsv(pages);
    for (size_t i = 0; i < pages.size() && i < 3; ++i) {
        QImage img(120, 170, QImage::Format_RGB32);
        QPainter painter(&img);
        frPaintPage(painter, pages[i], 0.5);
    }
    // What was read is written as the engine writes it, and reads back whole.
    const std::vector<TfrPreparedPage> otra =
        frPreparedFromBytes(frPreparedToBytes(pages), QStringLiteral("otra.frp"));
    if (otra.size() != pages.size())
        abort();
    for (size_t i = 0; i < pages.size(); ++i)
        if (otra[i].Objects.size() != pages[i].Objects.size())
            abort();
    return 0;
}
