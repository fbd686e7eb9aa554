#pragma once
// Module qelselectanalysis: the SELECT analysis of a dataset or statement object. It runs the
// SELECT parser (parserselect.h) over the object's select statement and reports which table and
// column each output column comes from, the FROM tables and the input parameters of selectable
// procedures used as tables; the dictionary loader keeps the result in the dataset's TDicInterno.

#include "dbutils/select/parserobjects.h"

class QObject;
class TDicInterno;

// Analyses the statement of `dataSet` (a TIBCustomDataSet descendant or a TIBSQL; the text from
// GetSelectSQL, the catalogue read through GetDataSetTransaction, which must be active) under the
// SELECT-parser lock. The lists are emptied first (`procParams` only when given) and filled as
// the parser's ParseSelect fills them, every selected field with a unique Name.
//
// False, without a trace line, when a list is missing, for objects of other classes and for a
// statement that does not begin with SELECT (a leading blank, comment or WITH included). Any
// failure of the analysis (no or inactive transaction, syntax, catalogue) is traced at tlError,
// empties the lists, is recorded in the database debug log when the transaction is active, and
// answers false; nothing is raised.
//
// On success the object's columns (a dataset's fields except calculated ones, a statement's
// result columns) are checked against the selected fields; a column none of them covers is
// traced at tlError ("ParseSelect: Falta la entrada correspondiente para el campo ...") and the
// answer is still true.
bool ParseSelect(QObject* dataSet, TQelvoFieldDescList* selectedFields,
                 TQelvoTableDescList* selectedTables, TQelvoFieldDescList* procParams);

// The same into the three lists of `dictionary`.
bool ParseSelect(QObject* dataSet, TDicInterno& dictionary);
