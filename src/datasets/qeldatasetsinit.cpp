/*
 * Collects this layer's dataset factories, dictionary loader and memory table accessors in one
 * local hook table and hands it to SetDataSetHooks, so the database utilities can reach them
 * without depending on this layer.
 */
#include "datasets/qeldatasetsinit.h"

#include "dbutils/dictionary/qeldatasethooks.h"

void RegisterDataSetHooks() {
    TDataSetHooks hooks;
    hooks.NewDataSet = qel::detail::NewQelIBDataSet;
    hooks.NewQuery = qel::detail::NewQelIBQuery;
    hooks.LoadDictionary = qel::detail::LoadDictionary;
    hooks.IsMemoryTable = qel::detail::IsMemoryTable;
    hooks.MemoryTableDic = qel::detail::MemoryTableDic;
    hooks.MemoryTableSetDic = qel::detail::MemoryTableSetDic;
    hooks.MemoryTableSetDicPropio = qel::detail::MemoryTableSetDicPropio;
    hooks.MemoryTableName = qel::detail::MemoryTableName;
    SetDataSetHooks(hooks);
}
