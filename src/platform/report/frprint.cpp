/*
 * Sends prepared pages to a printer and holds the dialogs that the report windows open. Printing
 * by printer name and printing through the dialog each set up a QPrinter and end in frPrintPages,
 * which works out the order of the sheets and paints them. Page numbers count from 1 until
 * frPrintPages turns them into indexes, and an empty list means all pages. The dialogs sit in one
 * shared table of functions, which callers test for an empty entry before use.
 */
#include "platform/report/frprint.h"

#include "platform/report/frdesigner.h"
#include "platform/report/frexport.h"
#include "platform/report/frpreview.h"
#include "platform/report/frreport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QStandardPaths>

// Built on the first call and returned by reference, so replacing an entry affects every later
// caller. The functions are given by position and must keep the order of the structure's members.
TfrDialogs& frDialogs() {
    static TfrDialogs d{
        [](QPrinter& printer, QWidget* parent) {
            QPrintDialog dlg(&printer, parent);
            dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
            dlg.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
            return dlg.exec() == QDialog::Accepted;
        },
        [](QWidget* parent, const QString& caption, const QString& filter,
           const QString& proposed) {
            // Qt takes the proposed path before the filter, the reverse of this function's order.
            // It returns an empty text on cancel, which the preview's Save reads as cancelled.
            return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
        },
        [](TfrReport& report, QWidget* parent) { frShowPreparedReport(&report, parent, true); },
        [](TfrReport& report, QWidget* parent) { return frDesignReport(&report, parent); },
        [](QWidget* parent, const QString& caption, const QString& filter,
           const QString& proposed) {
            return QFileDialog::getOpenFileName(parent, caption, proposed, filter);
        },
        [](QWidget* parent, const QString& text) {
            QMessageBox::critical(parent, QStringLiteral("Error"), text);
        }};
    return d;
}

// Builds a full path from a report title, falling back to the home folder when there is no
// documents folder.
QString frProposedSavePath(const QString& title, const QString& extension) {
    QString carpeta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (carpeta.isEmpty() || !QFileInfo(carpeta).isDir())
        carpeta = QDir::homePath();
    // A run of characters not allowed in file names becomes one underscore: "A/B: C" gives "A_B_
    // C".
    static const QRegularExpression kNoValidos(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]+"));
    QString nombre = QString(title).replace(kNoValidos, QStringLiteral("_")).simplified();
    // Leading dots would make a hidden file. A title of dots alone ends up empty and takes the
    // default name below.
    while (nombre.startsWith(QLatin1Char('.')))
        nombre.remove(0, 1);
    if (nombre.isEmpty())
        nombre = QStringLiteral("informe");
    return QDir(carpeta).filePath(nombre + QLatin1Char('.') + extension);
}

// Reads "1,3-5" as 1, 3, 4, 5, keeping the order and the repeats as written. A blank text gives an
// empty list; anything else malformed raises EfrError with the text as typed.
QList<int> frParsePageList(const QString& text) {
    QList<int> pages;
    QString t = text;
    t.remove(QLatin1Char(' '));
    if (t.isEmpty())
        return pages;
    const auto fail = [&text] {
        throw EfrError(QString::fromUtf8("Lista de páginas errónea: ") + text);
    };
    for (const QString& part : t.split(QLatin1Char(','))) {
        // "-3", "3-" and the empty part in "1,,2" leave an empty piece that toInt rejects; "1-2-3"
        // gives three pieces and fails too.
        const QStringList r = part.split(QLatin1Char('-'));
        bool ok1 = false, ok2 = false;
        if (r.size() == 1) {
            const int n = r.at(0).toInt(&ok1);
            if (!ok1 || n < 1)
                fail();
            pages << n;
        } else if (r.size() == 2) {
            const int a = r.at(0).toInt(&ok1), b = r.at(1).toInt(&ok2);
            // The last test bounds how many numbers one range can add to the list.
            if (!ok1 || !ok2 || a < 1 || b < a || b - a > 100000)
                fail();
            for (int n = a; n <= b; ++n)
                pages << n;
        } else {
            fail();
        }
    }
    return pages;
}

void frPrintPages(const TfrReport& report, QPrinter& printer, const QList<int>& pages, int copies,
                  bool collate) {
    const auto& prepared = report.PreparedPages();
    QList<int> lista;
    // Numbers outside the report are dropped without an error.
    for (int n : pages)
        if (n >= 1 && n <= int(prepared.size()))
            lista << n - 1;
    // Tests the list received, not the filtered one: a selection wholly outside the report prints
    // nothing instead of everything.
    if (pages.isEmpty())
        for (int i = 0; i < int(prepared.size()); ++i)
            lista << i;
    if (lista.isEmpty())
        return;
    copies = qMax(1, copies);
    QList<int> orden;
    // Pages 1 and 2 in two copies come out as 1, 2, 1, 2 when collated and as 1, 1, 2, 2
    // otherwise.
    if (collate)
        for (int c = 0; c < copies; ++c)
            orden += lista;
    else
        for (int i : lista)
            for (int c = 0; c < copies; ++c)
                orden << i;
    // Puts the origin at the corner of the paper instead of the printable area, as the page's
    // millimetres are measured from there. These settings must precede begin, which starts the
    // job.
    printer.setFullPage(true);
    printer.setCopyCount(1); // copies are laid out here
    printer.setDocName(report.Title.isEmpty() ? report.Template().Title : report.Title);
    const TfrPreparedPage& primera = prepared[size_t(orden.first())];
    printer.setPageSize(QPageSize(QSizeF(primera.Width, primera.Height), QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&printer))
        throw EfrError(QString::fromUtf8("No se puede imprimir en ") + printer.printerName());
    // Printer dots per millimetre: 1200 dpi gives about 47.2.
    const double k = printer.resolution() / 25.4;
    for (qsizetype i = 0; i < orden.size(); ++i) {
        // begin has already opened the first sheet, so a new one is asked for just between pages.
        if (i > 0)
            printer.newPage();
        frPaintPage(painter, prepared[size_t(orden.at(i))], k);
    }
    painter.end();
}

// Prints all pages once without asking. An empty or unknown name returns false before anything is
// sent.
bool frPrintOnPrinter(const TfrReport& report, const QString& printerName) {
    if (printerName.isEmpty() || !QPrinterInfo::availablePrinterNames().contains(printerName))
        return false;
    QPrinter printer(QPrinterInfo::printerInfo(printerName), QPrinter::HighResolution);
    frPrintPages(report, printer, {}, 1, true);
    return true;
}

// The report's copies and collation are the dialog's starting values; what the user leaves there
// is what gets printed.
bool frPrintWithDialog(const TfrReport& report, QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setCopyCount(qMax(1, report.Copies));
    printer.setCollateCopies(report.Collate);
    const int total = int(report.PreparedPages().size());
    printer.setFromTo(1, qMax(1, total));
    printer.setPrintRange(QPrinter::AllPages);
    if (!frDialogs().PrintDialog || !frDialogs().PrintDialog(printer, parent))
        return false;
    QList<int> pages;
    // A first page of 0 means that no range was set. If the last page is below the first, just the
    // first is printed: 5 to 3 gives 5. Other choices leave the list empty, which prints all.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0)
        for (int n = printer.fromPage(); n <= qMax(printer.fromPage(), printer.toPage()); ++n)
            pages << n;
    frPrintPages(report, printer, pages, printer.copyCount(), printer.collateCopies());
    return true;
}
