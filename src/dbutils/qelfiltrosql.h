#pragma once
// Module qelfiltrosql: the filter a user types under a grid column (or a field's system filter
// from the dictionary) turned into a condition: SQL for a Firebird dataset, an expression in the
// memory table's filter syntax (field names in square brackets) for any other dataset.

#include <QString>

class TDataSet;

// Condition for field `fieldName` of `dataSet` from the typed `filter`, written with `fieldRef`
// as the field reference (for example an alias-qualified column). `ignoreCase` folds case and
// accents (not for code fields). Raises nothing of its own.
void FiltroToSQL(TDataSet* dataSet, const QString& fieldName, const QString& fieldRef,
                 const QString& filter, bool ignoreCase, QString& condition);
