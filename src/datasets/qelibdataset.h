#pragma once
// The framework's dictionary datasets over the Firebird datasets: TQelIBDataSet (editable),
// TQelIBQuery (read-only) and TQelIBTable, and LeeDicInterno, which loads a dataset's dictionary.

#include "fbaccess/ibcustomdataset.h"

// The editable dictionary dataset.
class TQelIBDataSet : public TIBDataSet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelIBDataSet(QObject* owner = nullptr);
};

// The read-only dictionary query.
class TQelIBQuery : public TIBQuery {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelIBQuery(QObject* owner = nullptr);
};

// The dictionary table dataset.
class TQelIBTable : public TIBTable {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelIBTable(QObject* owner = nullptr);
};

// LeeDicInterno, NewQelIBDataSet and NewQelIBQuery are called through the database utilities'
// dataset hooks (dbutils/qeldatasethooks.h), which RegisterDataSetHooks fills.
