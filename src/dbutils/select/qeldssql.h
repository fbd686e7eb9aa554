#pragma once
// Module qeldssql: helpers that work on any of the program's dataset and statement components
// without knowing their class, and the SYLK export of a dataset's rows.
//
// A component's statement, transaction and table are found through its named properties (the
// Q_PROPERTYs "SQL", "SelectSQL", "Transaction", "IBTransaction" and "TableName", read with the
// property helpers of platform/rtl/component.h), so framework classes that carry those
// properties need nothing else. Known classes (TDataSet, TIBCustomDataSet, TIBSQL) are recognised
// with dynamic_cast; the framework memory table, which lives in the dataset layer above, through
// the dataset hooks (IsQelMemoryTable in dbutils/dictionary/qeldatasethooks.h).

#include <QString>
#include <vector>

class QIODevice;
class QObject;
class TDataSet;
class TField;
class TIBTransaction;

// The component's select statement: the text of its "SQL" property, or when it has none, of its
// "SelectSQL" property. A text or a string list counts; an "SQL" property that holds an object
// gives the empty text without trying "SelectSQL", one that holds a plain value is passed over.
// An empty result writes the warning
// "GetSelectSQL: No se puede leer la instrucción para el dataset <name> de tipo <class>.".
void GetSelectSQL(const QObject* dataSet, QString& sql);

// The TIBTransaction held by the object property "Transaction", or when there is no such
// property by "IBTransaction"; null when the property holds any other object or nothing.
TIBTransaction* GetDataSetTransaction(const QObject* dataSet);

// The first name after a FROM at bracket depth 0 of a statement that begins with SELECT or WITH
// (upper-cased unless quoted; a quoted name keeps its quotes and case). Empty for other
// statements, a statement that begins with a blank or line break, a FROM at the end, and a
// derived table ("from (select ...)"). Traced at tlTrace.
void GetTableNameFromSQL(const QString& sql, QString& tableName);

// The table a dataset, statement or memory table edits: its "TableName" property; else (not for
// a memory table) the first table of the SELECT analysis kept in a TIBCustomDataSet's dictionary
// (DicInterno); else the table of its select statement. Empty,
// without a trace line, for objects of other classes.
void GetDataSetTableName(const QObject* dataSet, QString& tableName);

// True when the field's column belongs to the primary key of its dataset's table
// (GetDataSetTableName). False without a dataset, table or field name, for datasets other than a
// TIBCustomDataSet, and for one without a transaction or without a database on it. An inactive
// transaction is started and committed afterwards (rolled back when the read fails); database
// errors pass on.
bool IsPKField(const TField* field);

// Writes the dataset's rows from the first as a SYLK spreadsheet (Windows-1252) and leaves the
// dataset at its end; answers the number of data rows. `columns` are field indexes in the order
// wanted; empty means every visible field (every field with `includeHidden`). Row 1 holds the
// display labels. Numbers are written with "." as decimal separator, dates and times as day
// numbers (1 January 1900 is 2) with a date format; other values as their display text, each
// ";" doubled and every line break turned into a blank. Dataset and stream errors pass on.
// Called with the dataset and the stream only, it writes every visible field.
int DataSetToSylk(TDataSet* dataSet, QIODevice* stream, bool includeHidden = false,
                  std::vector<int> columns = {});
// The same into a file: written under a temporary name and renamed when complete, so a failure
// leaves any earlier file untouched. Raises EInOutError when the file cannot be written.
int DataSetToSylkFile(TDataSet* dataSet, const QString& fileName, bool includeHidden = false,
                      std::vector<int> columns = {});
