#include "datasets/qelibdataset.h"

#include "base/trace.h"
#include "datasets/qeldatasetsinit.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicloader.h"

TQelIBDataSet::TQelIBDataSet(QObject* owner) : TIBDataSet(owner) {}

TQelIBQuery::TQelIBQuery(QObject* owner) : TIBQuery(owner) {}

TQelIBTable::TQelIBTable(QObject* owner) : TIBTable(owner) {}

namespace qel::detail {

TIBDataSet* NewQelIBDataSet(QObject* owner) {
    return new TQelIBDataSet(owner);
}

TIBQuery* NewQelIBQuery(QObject* owner) {
    return new TQelIBQuery(owner);
}

int LoadDictionary(TIBCustomDataSet* dataSet, bool allFields) {
    Trace(tlTrace, QStringLiteral("LeeDicInterno..."));
    if (!dataSet->DicInterno())
        dataSet->SetDicInterno(std::make_unique<TDicInterno>());
    TDicInterno* dictionary = dataSet->DicInterno();
    dictionary->Clear();
    const int result = LeeDicInt(dataSet, dictionary, allFields, &dataSet->PKFields());
    Trace(tlTrace, QStringLiteral("...LeeDicInterno"));
    return result;
}

} // namespace qel::detail
