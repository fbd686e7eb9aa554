#include "fbaccess/ibfields.h"

TIBStringField::TIBStringField(QObject* owner) : TStringField(owner) {}

TIBMemoField::TIBMemoField(QObject* owner) : TMemoField(owner) {}

TIBBCDField::TIBBCDField(QObject* owner) : TBCDField(owner) {
    dataType_ = ftBCD;
    size_ = 8;
}

TIBArrayField::TIBArrayField(QObject* owner) : TField(owner) {
    dataType_ = ftArray;
    size_ = 8;
    SetReadOnly(true);
}

bool FieldStoresEmptyAsNull(const TField* field) {
    if (const auto* s = qobject_cast<const TIBStringField*>(field))
        return s->EmptyStrIsNull();
    if (const auto* m = qobject_cast<const TIBMemoField*>(field))
        return m->EmptyStrIsNull();
    return false;
}
