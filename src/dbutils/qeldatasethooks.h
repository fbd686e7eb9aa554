#pragma once
// What the database utilities use of the framework's dataset layer (src/datasets). The layer
// builds on these utilities, so they reach its classes only through the functions declared here,
// which the dataset layer defines.

#include <memory>

class QObject;
class TDataSet;
class TDicInterno;
class TIBCustomDataSet;
class TIBDataSet;
class TIBQuery;
class TIBTransaction;
class QString;

// A new editable dictionary dataset (TQelIBDataSet) owned by `owner`.
TIBDataSet* NewQelIBDataSet(QObject* owner);
// A new read-only dictionary query (TQelIBQuery) owned by `owner`.
TIBQuery* NewQelIBQuery(QObject* owner);
// Creates the dataset's dictionary when it has none, clears it and fills it with LeeDicInt,
// filling the dataset's PKFields on the way. Answers the loader's result.
int LeeDicInterno(TIBCustomDataSet* dataSet, bool allFields);

// The framework memory table (TQelMemoryTable), seen from below.
// True when `object` is one.
bool IsQelMemoryTable(const QObject* object);
// Its dictionary, or null (also for objects that are no memory table).
TDicInterno* MemoryTableDic(TDataSet* table);
// Attaches `dictionary` (the table takes it; the current one is released) and marks whether
// the table carries a dictionary of its own. Nothing for objects that are no memory table.
void MemoryTableSetDic(TDataSet* table, std::unique_ptr<TDicInterno> dictionary);
void MemoryTableSetDicPropio(TDataSet* table, bool value);
// Its TableName (empty for objects that are no memory table).
QString MemoryTableName(const TDataSet* table);
