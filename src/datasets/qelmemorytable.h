#pragma once
// TQelMemoryTable: the framework's memory table, a memory dataset that carries the data
// dictionary of a database table (TableName), filters its rows by a list of field conditions
// (Filtros) and numbers the rows the user inserts between others (CampoInc).

#include "fbaccess/ibdatabase.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/stringlist.h"

#include <memory>

class TDicInterno;

// The object a filter line carries when its comparison ignores letter case (the memory table's
// and the data source's filter lists share it); lines without it compare exactly.
TObject* FiltroSinMayusculas();

class TQelMemoryTable : public TMemDataSet {
    Q_OBJECT
    // Named so that the database utilities find it (GetDataSetTransaction).
    Q_PROPERTY(TIBTransaction* IBTransaction MEMBER IBTransaction)
    Q_PROPERTY(int Level MEMBER Level)
    Q_PROPERTY(QString CampoInc MEMBER CampoInc)
    Q_PROPERTY(QString CampoIncValor READ CampoIncValor)
    Q_PROPERTY(bool InsercionManual MEMBER InsercionManual)
    Q_PROPERTY(QString TableName MEMBER TableName)

public:
    Q_INVOKABLE explicit TQelMemoryTable(QObject* owner = nullptr);
    ~TQelMemoryTable() override;

    TDicInterno* DicInterno() const { return dicInterno_.get(); }
    // Keeps `dictionary` and releases the current one; nothing when it is the current one.
    virtual void SetDicInterno(std::unique_ptr<TDicInterno> dictionary);
    // Whether the dictionary has been read for TableName (it is read once per table).
    bool DicCargado() const { return dicCargado_; }

    // Record filter: one line per condition, "FIELD=condition"; the condition starts with its
    // operator ("<>", ">=", "<=", "<", ">", "=", "?" contains, "¿" does not contain; none: begins
    // with) and "''" as the value tests emptiness. A line whose object is FiltroSinMayusculas()
    // compares texts with a-z upper-cased. Used while Filtered.
    const TStringList& Filtros() const { return filtros_; }
    TStringList& Filtros() { return filtros_; }
    // Copies the lines and their objects.
    void SetFiltros(const TStringList& value);

    // Whether the current record passes Filtros (the filter installed while Filtered). A row
    // starts as not shown, and the lines are taken in order until one hides it.
    bool FiltrarRegistro() const;

    void SetFiltered(bool value) override;
    // The framework's field classes (QelFieldClass), with TIBBCDField for ftFMTBcd.
    TFieldClass GetFieldClass(TFieldType type) const override;

    // Ordering value computed for the next new row (before each insert, when CampoInc is set).
    QString CampoIncValor() const { return campoIncValor_; }

    TIBTransaction* IBTransaction = nullptr;
    // Level of the table in a multi-level form.
    int Level = -1;
    // Integer field that keeps each row's ordering value.
    QString CampoInc;
    // The next new row goes between the current row and the one before it.
    bool InsercionManual = false;
    QString TableName;
    // Set when the dictionary was given to the table (a copy of another dataset's) rather than
    // read for TableName.
    bool DicPropio = false;

protected:
    void InternalOpen() override;
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;

private:
    std::unique_ptr<TDicInterno> dicInterno_;
    bool dicCargado_ = false;
    TStringList filtros_;
    QString campoIncValor_;
};
