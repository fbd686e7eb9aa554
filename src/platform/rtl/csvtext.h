#pragma once
// Text cells of CSV files as spreadsheet programs open them safely.

#include <QString>

// A text that a spreadsheet program would take for a formula (it begins with "=", "+", "-",
// "@", a tab or a carriage return) gets a leading apostrophe, so that it opens as the text it
// is; a number written as text ("-12,50", "+3", "-1.234,5 €", "7%") stays as it is.
QString CsvSafeText(const QString& text);
