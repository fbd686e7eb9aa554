#pragma once
// The export of a dataset's rows to a file, the format chosen by the file's extension (compared
// without case): ".xlsx" and ".ods" workbooks and ".csv" text through the spreadsheet layer,
// ".slk" SYLK. A name ending in ".xls" (the old binary Excel format, which is not written) is
// exported as an xlsx workbook under the same name ending in ".xlsx".
//
// A file is written under a temporary name beside the target and renamed into place once it is
// complete: an existing file of the name is replaced only by a complete new one, and a failure
// leaves it as it was.

#include <QString>

#include <functional>

class TDataSet;

// The exported file's name after ExportarDataSetAFichero: the name given, or the ".xlsx" name
// for an ".xls" one.
QString NombreFicheroExportacion(const QString& fichero);

// Writes the dataset's visible fields, a header row of their labels then one row per record,
// from the first record; the cursor is left where the writer leaves it. Returns the number of
// records. `fichero` becomes the name actually written. Raises "No se puede exportar a un
// fichero de tipo <ext>: use .xlsx, .ods, .csv o .slk." for another extension, and the writers'
// errors when the file cannot be written. `progreso`, when given, hears the records read so far
// (workbooks and CSV); answering false cancels with EAbort before anything is written.
int ExportarDataSetAFichero(TDataSet* dataSet, QString& fichero,
                            const std::function<bool(int)>& progreso = {});

// The rows of the dataset as CSV text (UTF-8, "," between fields, "." as decimal separator, texts
// quoted when they hold a separator, a quote or a line break, dates as yyyy-mm-dd and date-times
// as yyyy-mm-dd hh:mm:ss), header row first. Returns the number of records.
int ExportarDataSetACsv(TDataSet* dataSet, QByteArray& csv,
                        const std::function<bool(int)>& progreso = {});
