// libFuzzer target: report templates (TfrReport over a small memory table) read, prepared and
// drawn: the page painting that preview, printer and PDF share, and the text, HTML and CSV
// exports. Template and expression errors are answers; a crash or a sanitizer report is a
// finding. Each page is painted at a small scale so that a run stays quick.
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frexport.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<TMemDataSet> datos;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    datos = std::make_unique<TMemDataSet>();
    datos->FieldDefs().Add(QStringLiteral("NUMERO"), ftString, 20);
    datos->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    datos->FieldDefs().Add(QStringLiteral("GRUPO"), ftInteger);
    datos->CreateDataSet();
    for (int i = 1; i <= 12; ++i)
        datos->AppendRecord({QStringLiteral("F-%1\nlinea").arg(i), 12.5 * i, i / 5});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString texto = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TfrReport report;
    report.SetDataSet(QStringLiteral("frDatos"), datos.get());
    report.OnGetValue = [](const QString& n, Variant& v) {
        if (n == QLatin1String("VAR"))
            v = Variant(QStringLiteral("=1+1;\"x\""));
    };
    try {
        report.LoadFromString(texto);
        if (!report.PrepareReport())
            return 0;
        const auto& pages = report.PreparedPages();
        (void)frExportText(pages);
        (void)frExportHtml(pages, QStringLiteral("t"));
        (void)frExportCsv(pages);
        for (size_t i = 0; i < pages.size() && i < 3; ++i) {
            QImage img(120, 170, QImage::Format_RGB32);
            QPainter painter(&img);
            frPaintPage(painter, pages[i], 0.5);
        }
    } catch (const std::exception&) {
        // Refused templates and wrong expressions are answers, not findings.
    }
    return 0;
}
