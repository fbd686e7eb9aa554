#pragma once
// Field classes of the Firebird datasets (module IBCustomDataSet): a TIBCustomDataSet creates
// them for its text, memo, fixed-point (up to 4 decimals) and array columns, and the framework's
// own field classes derive from the first two. Columns with more decimals get the platform's
// exact TFMTBCDField.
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

// An ARRAY column: read-only, its value and text "(Array)" (empty when null), as the statement
// layer reads it; the row keeps the array's id so that posting the row leaves it unchanged.
class TIBArrayField : public TField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TIBArrayField(QObject* owner = nullptr);
    int DataSize() const override { return 8; }
};

// Whether `field` stores an empty text as null (the two classes above with the switch on).
bool FieldStoresEmptyAsNull(const TField* field);
