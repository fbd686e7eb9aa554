#include "datasets/qelmemorytable.h"

#include "datasets/qeldatasetsinit.h"
#include "dbutils/dictionary/qeldbdic.h"

TQelMemoryTable::TQelMemoryTable(QObject* owner) : TMemDataSet(owner) {}

TQelMemoryTable::~TQelMemoryTable() = default;

void TQelMemoryTable::SetDicInterno(std::unique_ptr<TDicInterno> dictionary) {
    if (dictionary.get() == dicInterno_.get()) {
        (void)dictionary.release(); // the same object: keep owning it once
        return;
    }
    dicInterno_ = std::move(dictionary);
}

namespace qel::detail {

bool IsMemoryTable(const QObject* object) {
    return qobject_cast<const TQelMemoryTable*>(object) != nullptr;
}

TDicInterno* MemoryTableDic(TDataSet* table) {
    auto* memTable = qobject_cast<TQelMemoryTable*>(table);
    return memTable ? memTable->DicInterno() : nullptr;
}

void MemoryTableSetDic(TDataSet* table, std::unique_ptr<TDicInterno> dictionary) {
    if (auto* memTable = qobject_cast<TQelMemoryTable*>(table))
        memTable->SetDicInterno(std::move(dictionary));
}

void MemoryTableSetDicPropio(TDataSet* table, bool value) {
    if (auto* memTable = qobject_cast<TQelMemoryTable*>(table))
        memTable->DicPropio = value;
}

QString MemoryTableName(const TDataSet* table) {
    auto* memTable = qobject_cast<const TQelMemoryTable*>(table);
    return memTable ? memTable->TableName : QString();
}

} // namespace qel::detail
