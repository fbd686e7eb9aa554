#pragma once
// TQelMemoryTable: the framework's memory table, a memory dataset that carries the data
// dictionary of a database table (TableName).

#include "fbaccess/ibdatabase.h"
#include "platform/db/memdataset.h"

#include <memory>

class TDicInterno;

class TQelMemoryTable : public TMemDataSet {
    Q_OBJECT
    Q_PROPERTY(QString TableName MEMBER TableName)
    // Named so that the database utilities find it (GetDataSetTransaction).
    Q_PROPERTY(TIBTransaction* IBTransaction MEMBER IBTransaction)

public:
    Q_INVOKABLE explicit TQelMemoryTable(QObject* owner = nullptr);
    ~TQelMemoryTable() override;

    TDicInterno* DicInterno() const { return dicInterno_.get(); }
    // Keeps `dictionary` and releases the current one; nothing when it is the current one.
    virtual void SetDicInterno(std::unique_ptr<TDicInterno> dictionary);

    QString TableName;
    // Transaction through which the dictionary is read.
    TIBTransaction* IBTransaction = nullptr;
    // Set when the dictionary was given to the table (a copy of another dataset's) rather than
    // read for TableName.
    bool DicPropio = false;

private:
    std::unique_ptr<TDicInterno> dicInterno_;
};
