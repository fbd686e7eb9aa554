// Small questions the data-aware controls, forms and actions all ask.
#pragma once

#include "platform/db/dataset.h"

#include <QByteArray>
#include <QList>
#include <QObject>

namespace qel::detail {

// Whether the dataset holds a record being edited or inserted.
inline bool EnEdicion(const TDataSet* ds) {
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

// Whether the object has the property, declared or set at run time.
inline bool HasProperty(const QObject* object, const char* name) {
    return object && (object->metaObject()->indexOfProperty(name) >= 0 ||
                      object->dynamicPropertyNames().contains(QByteArray(name)));
}

} // namespace qel::detail
