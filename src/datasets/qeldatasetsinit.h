#pragma once
// Module qeldatasetsinit: registers this layer with the database utilities below it.

#include <memory>

class QObject;
class QString;
class TDataSet;
class TDicInterno;
class TIBCustomDataSet;
class TIBDataSet;
class TIBQuery;

// Fills the database utilities' dataset hooks (dbutils/qeldatasethooks.h) with this layer's
// datasets, dictionary loading and memory table. Call once at start-up, before any dataset is
// used; calling it again changes nothing.
void RegisterDataSetHooks();

namespace qel::detail {
// The implementations behind the hooks.
TIBDataSet* NewQelIBDataSet(QObject* owner);
TIBQuery* NewQelIBQuery(QObject* owner);
int LoadDictionary(TIBCustomDataSet* dataSet, bool allFields);
bool IsMemoryTable(const QObject* object);
TDicInterno* MemoryTableDic(TDataSet* table);
void MemoryTableSetDic(TDataSet* table, std::unique_ptr<TDicInterno> dictionary);
void MemoryTableSetDicPropio(TDataSet* table, bool value);
QString MemoryTableName(const TDataSet* table);
} // namespace qel::detail
