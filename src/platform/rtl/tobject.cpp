/*
 * Holds the TObject destructor and the root match ending InheritsFrom chains.
 */
#include "platform/rtl/tobject.h"

#include <QByteArray>

TObject::~TObject() = default;

bool TObject::InheritsFrom(const char* className) const noexcept {
    return qstrcmp(className, "TObject") == 0;
}
