#include "datasets/qelibdataset.h"

#include "dbutils/qeldatasethooks.h"
#include "dbutils/qeldbdic.h"
#include "dbutils/qeldicloader.h"
#include "startup/trace.h"

TQelIBDataSet::TQelIBDataSet(QObject* owner) : TIBDataSet(owner) {}

TQelIBQuery::TQelIBQuery(QObject* owner) : TIBQuery(owner) {}

TQelIBTable::TQelIBTable(QObject* owner) : TIBTable(owner) {}

TIBDataSet* NewQelIBDataSet(QObject* owner)
{
    return new TQelIBDataSet(owner);
}

TIBQuery* NewQelIBQuery(QObject* owner)
{
    return new TQelIBQuery(owner);
}

int LeeDicInterno(TIBCustomDataSet* dataSet, bool allFields)
{
    Trace(tlTrace, QStringLiteral("LeeDicInterno..."));
    if (!dataSet->DicInterno())
        dataSet->SetDicInterno(std::make_unique<TDicInterno>());
    TDicInterno* dictionary = dataSet->DicInterno();
    dictionary->Clear();
    const int result = LeeDicInt(dataSet, dictionary, allFields, &dataSet->PKFields());
    Trace(tlTrace, QStringLiteral("...LeeDicInterno"));
    return result;
}
