#include "startup/qelclassesbase.h"

void TQelStringList::SetSortDesc(bool value) {
    if (value == sortDesc_)
        return;
    sortDesc_ = value;
    if (Sorted()) {
        SetSorted(false);
        SetSorted(true);
    }
}

int TQelStringList::CompareStrings(const QString& a, const QString& b) const {
    const int result = TStringList::CompareStrings(a, b);
    return sortDesc_ ? -result : result;
}
