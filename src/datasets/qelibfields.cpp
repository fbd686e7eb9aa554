#include "datasets/qelibfields.h"

TQelIBStringField::TQelIBStringField(QObject* owner) : TIBStringField(owner) {}

TQelIBMemoField::TQelIBMemoField(QObject* owner) : TIBMemoField(owner) {}
