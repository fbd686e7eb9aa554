#pragma once
// The framework's dictionary field classes over the Firebird text and memo fields.

#include "fbaccess/ibfields.h"

// A text field of a dictionary dataset. Codigo marks a code field: filters typed under it keep
// case and accents.
class TQelIBStringField : public TIBStringField {
    Q_OBJECT
    Q_PROPERTY(bool Codigo MEMBER Codigo)
public:
    Q_INVOKABLE explicit TQelIBStringField(QObject* owner = nullptr);

    bool Codigo = false;
};

// A memo field of a dictionary dataset.
class TQelIBMemoField : public TIBMemoField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelIBMemoField(QObject* owner = nullptr);
};
