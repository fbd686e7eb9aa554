#pragma once
// Printing prepared reports (QtPrintSupport) and what the engine shows a person: the print
// dialog, the file choosers of the preview's "save" and "load", its error message, the preview and
// the designer. They are replaceable hooks, so that the program routes them through its
// user-interface service and tests answer them.

#include <QList>
#include <QString>
#include <functional>

class QPrinter;
class QWidget;
class TfrReport;

struct TfrDialogs {
    // Shows the print dialog on `printer` (its copies, collation and page range); true on OK.
    std::function<bool(QPrinter& printer, QWidget* parent)> PrintDialog;
    // The file to save the prepared report to (its extension chooses the format); empty when
    // the user cancels. `proposed` is the path the dialog starts with (folder and file name).
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter,
                          const QString& proposed)>
        SaveFile;
    // Shows the prepared report to the user and returns when the preview is closed.
    std::function<void(TfrReport& report, QWidget* parent)> ShowPreview;
    // Opens the designer on the report's template; true when the user accepted a change.
    std::function<bool(TfrReport& report, QWidget* parent)> Design;
    // The file the preview loads a saved prepared report from; empty when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter,
                          const QString& proposed)>
        OpenFile;
    // Tells the user of a failure (a file that cannot be loaded).
    std::function<void(QWidget* parent, const QString& text)> Error;
};
// The hooks in use; by default Qt's print dialog, file dialogs and message box.
TfrDialogs& frDialogs();

// Where a prepared report is proposed to be saved: the user's documents folder (the home folder
// when there is none) and the report's title as the file name (characters a file name cannot
// hold replaced by "_"; "informe" for an empty title), with `extension`.
QString frProposedSavePath(const QString& title, const QString& extension);

// The 1-based pages of a page list "1,3-5" (blanks ignored); empty for an empty text. Raises
// EfrError "Lista de páginas errónea: <text>" on anything else.
QList<int> frParsePageList(const QString& text);

// Prints the prepared pages (`pages` 1-based, empty: all) `copies` times, collated or not.
void frPrintPages(const TfrReport& report, QPrinter& printer, const QList<int>& pages, int copies,
                  bool collate);
// Prints all pages once on the system's printer of exactly that name; false (nothing printed)
// when there is none.
bool frPrintOnPrinter(const TfrReport& report, const QString& printerName);
// The print dialog with the report's copies and collation; on OK prints the chosen pages with
// the chosen copies and collation. False when the user cancelled.
bool frPrintWithDialog(const TfrReport& report, QWidget* parent);
