/*
 * Forwards calls to the dataset layer through a single table of function pointers shared by the
 * whole program. Creation and dictionary loading insist on a registered pointer, while the
 * memory-table calls test theirs and fall back to a neutral answer.
 */
#include "dbutils/dictionary/qeldatasethooks.h"

#include "dbutils/dictionary/qeldbdic.h"
#include "platform/rtl/exceptions.h"

#include <QString>

namespace {

// A function-local static is built on first use, so registering from another file's static
// initialiser works too.
TDataSetHooks& Hooks() {
    static TDataSetHooks hooks;
    return hooks;
}

template <class F> F Required(F hook) {
    if (!hook)
        throw Exception(QStringLiteral("Dataset layer not registered"));
    return hook;
}

} // namespace

void SetDataSetHooks(const TDataSetHooks& hooks) {
    Hooks() = hooks;
}

const TDataSetHooks& DataSetHooks() {
    return Hooks();
}

TIBDataSet* NewQelIBDataSet(QObject* owner) {
    return Required(Hooks().NewDataSet)(owner);
}

TIBQuery* NewQelIBQuery(QObject* owner) {
    return Required(Hooks().NewQuery)(owner);
}

int LeeDicInterno(TIBCustomDataSet* dataSet, bool allFields) {
    return Required(Hooks().LoadDictionary)(dataSet, allFields);
}

bool IsQelMemoryTable(const QObject* object) {
    return Hooks().IsMemoryTable && Hooks().IsMemoryTable(object);
}

TDicInterno* MemoryTableDic(TDataSet* table) {
    return Hooks().MemoryTableDic ? Hooks().MemoryTableDic(table) : nullptr;
}

// The table takes the dictionary by move; with no hook set, the parameter frees it on return.
void MemoryTableSetDic(TDataSet* table, std::unique_ptr<TDicInterno> dictionary) {
    if (Hooks().MemoryTableSetDic)
        Hooks().MemoryTableSetDic(table, std::move(dictionary));
}

void MemoryTableSetDicPropio(TDataSet* table, bool value) {
    if (Hooks().MemoryTableSetDicPropio)
        Hooks().MemoryTableSetDicPropio(table, value);
}

QString MemoryTableName(const TDataSet* table) {
    return Hooks().MemoryTableName ? Hooks().MemoryTableName(table) : QString();
}
