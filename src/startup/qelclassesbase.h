#pragma once
// Base lists and shared small types of the framework.

#include "platform/rtl/stringlist.h"

// Case applied to a token or a text.
enum TQelCharCase { ccNone, ccUpper, ccLower };

// A string list that can keep its items in descending order: SortDesc negates the comparison,
// so sorting, Find and sorted insertion all follow it.
class TQelStringList : public TStringList {
    QEL_TOBJECT(TQelStringList, TStringList)
public:
    using TStringList::TStringList;

    bool SortDesc() const noexcept { return sortDesc_; }
    // A sorted list is re-sorted at once when the flag changes; an unsorted one only records it.
    void SetSortDesc(bool value);

    int CompareStrings(const QString& a, const QString& b) const override;

private:
    bool sortDesc_ = false;
};
