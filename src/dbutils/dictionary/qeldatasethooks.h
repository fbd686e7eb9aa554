#pragma once
// Module qeldatasethooks: what the database utilities use of the framework's dataset layer
// (src/datasets), which stands above them.
//
// The dataset layer registers its implementation once (RegisterDataSetHooks in
// datasets/qeldatasetsinit.h: at program start-up and in the test programs that need it). The
// functions below call through the registered hooks. Unset, the constructors and LeeDicInterno
// raise "Dataset layer not registered"; the memory-table queries answer as for an object that is
// no memory table (false, null, nothing, empty).

#include <memory>

class QObject;
class QString;
class TDataSet;
class TDicInterno;
class TIBCustomDataSet;
class TIBDataSet;
class TIBQuery;

struct TDataSetHooks {
    TIBDataSet* (*NewDataSet)(QObject* owner) = nullptr;
    TIBQuery* (*NewQuery)(QObject* owner) = nullptr;
    int (*LoadDictionary)(TIBCustomDataSet* dataSet, bool allFields) = nullptr;
    bool (*IsMemoryTable)(const QObject* object) = nullptr;
    TDicInterno* (*MemoryTableDic)(TDataSet* table) = nullptr;
    void (*MemoryTableSetDic)(TDataSet* table, std::unique_ptr<TDicInterno> dictionary) = nullptr;
    void (*MemoryTableSetDicPropio)(TDataSet* table, bool value) = nullptr;
    QString (*MemoryTableName)(const TDataSet* table) = nullptr;
};

// Replaces the registered hooks (main thread, before any dataset is used).
void SetDataSetHooks(const TDataSetHooks& hooks);
const TDataSetHooks& DataSetHooks();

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
