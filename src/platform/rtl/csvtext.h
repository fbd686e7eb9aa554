#pragma once
// Text cells of CSV files as spreadsheet programs open them safely.

#include <QString>

// A text that a spreadsheet program would take for a formula (it begins with a tab or a carriage
// return, or its first character after any spaces, which a reader may trim, is "=", "+", "-" or
// "@") gets a leading apostrophe, so that it opens as the text it is; a number written as text
// ("-12,50", "+3", "-1.234,5 €", "7%") stays as it is.
QString CsvSafeText(const QString& text);

// One cell of a CSV file whose cells are separated by `separator`. A reader may split on another
// separator (";", ",", a tab or "|", as the spreadsheet program's locale or the user chooses) and
// may end a line at a line break inside quotes, so each piece of the text between any of them is
// made safe as CsvSafeText makes a whole text; then a cell holding `separator`, a double quote, a
// line break or a tab is quoted, its quotes doubled.
QString CsvCell(const QString& text, QChar separator);
