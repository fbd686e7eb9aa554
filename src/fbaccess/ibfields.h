#pragma once
// Field classes of the Firebird datasets (module IBCustomDataSet): a TIBCustomDataSet creates
// them for its text, memo and fixed-point columns, and the framework's own field classes derive
// from the first two.
//
// EmptyStrIsNull (on by default): the dataset stores an empty text written into the field as
// null; switched off, the empty text is kept as a value.

#include "platform/db/fields.h"

class TIBStringField : public TStringField {
    Q_OBJECT
    Q_PROPERTY(bool EmptyStrIsNull READ EmptyStrIsNull WRITE SetEmptyStrIsNull)
public:
    Q_INVOKABLE explicit TIBStringField(QObject* owner = nullptr);
    bool EmptyStrIsNull() const { return emptyStrIsNull_; }
    void SetEmptyStrIsNull(bool value) { emptyStrIsNull_ = value; }

protected:
    // Any size is accepted: the column's length decides what the server takes.
    void CheckTypeSize(int) const override {}

private:
    bool emptyStrIsNull_ = true;
};

class TIBMemoField : public TMemoField {
    Q_OBJECT
    Q_PROPERTY(bool EmptyStrIsNull READ EmptyStrIsNull WRITE SetEmptyStrIsNull)
public:
    Q_INVOKABLE explicit TIBMemoField(QObject* owner = nullptr);
    bool EmptyStrIsNull() const { return emptyStrIsNull_; }
    void SetEmptyStrIsNull(bool value) { emptyStrIsNull_ = value; }

private:
    bool emptyStrIsNull_ = true;
};

// A NUMERIC/DECIMAL column of up to 4 decimals, held as Currency (8 bytes, value times 10^4).
// Size is the number of decimals of the column (8 until the dataset sets it).
class TIBBCDField : public TBCDField {
    Q_OBJECT
    Q_PROPERTY(int Size READ Size WRITE SetSize)
public:
    Q_INVOKABLE explicit TIBBCDField(QObject* owner = nullptr);
    int DataSize() const override { return 8; }

protected:
    void CheckTypeSize(int) const override {}
};

// Whether `field` stores an empty text as null (the two classes above with the switch on).
bool FieldStoresEmptyAsNull(const TField* field);
