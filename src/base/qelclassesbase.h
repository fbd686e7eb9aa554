#pragma once
// Base lists and shared small types of the framework: the descending-sortable string list, the
// named-value list TQelVarSL with its value holder, and the trace form and comparison of
// variants that those lists and the trace output use.

#include "platform/rtl/stringlist.h"
#include "platform/rtl/variant.h"

#include <memory>
#include <vector>

// Case applied to a token or a text.
enum TQelCharCase { ccNone, ccUpper, ccLower };

using TQelVarArr = std::vector<Variant>;
using TIntegerVarArray = std::vector<qint32>;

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

// The value holder attached to each item of a TQelVarSL.
class TQelVarObj : public TObject {
    QEL_TOBJECT(TQelVarObj, TObject)
public:
    TQelVarObj() = default;
    explicit TQelVarObj(const Variant& value) : Valor(value) {}

    Variant Valor;
};

// Names with a variant value each: every item's object is a TQelVarObj that the list owns
// (released on delete, clear and destruction). Lookups by name use IndexOf with the list's
// sorted state and case sensitivity. An item without a holder has the value Empty.
class TQelVarSL : public TStringList {
    QEL_TOBJECT(TQelVarSL, TStringList)
public:
    // Sorted, case-sensitive, duplicates ignored.
    TQelVarSL();
    // Duplicates ignored or refused force a sorted list, whatever `sorted` says.
    TQelVarSL(TDuplicates duplicates, bool sorted, bool caseSensitive);
    static std::unique_ptr<TQelVarSL> CreateEx(TDuplicates duplicates, bool sorted,
                                               bool caseSensitive);

    // From a TQelVarSL: its sorted state, duplicates policy and case sensitivity, then every
    // name with a new holder of a copy of its value. From another list: the names and list
    // settings as TStringList::Assign copies them; values of attached holders are copied into
    // new holders and other objects are not attached, because this list releases what it holds.
    void Assign(const TStringList& source) override;

    // Index errors raise EStringListError as the base list does.
    virtual Variant GetValor(int index) const;
    // Replaces the holder's value, or attaches a new holder (a foreign object attached before
    // is detached, not released).
    virtual void SetValor(int index, const Variant& value);
    // Empty (not Null) when the name is absent.
    virtual Variant GetValorByName(const QString& name) const;
    virtual void SetValorByName(const QString& name, const Variant& value);
    // Add(name) then SetValor; with dupIgnore an existing name gets the new value, with
    // dupError it raises the base list's duplicate error. Returns the item's index.
    virtual int AddValor(const QString& name, const Variant& value);

    // "name:[value],..." with VarToDebugStr (type prefixes) of each value; empty for no items.
    QString GetTraceString() const;
    // True when other is null or empty, or when every name of other is here with an equal value
    // (classic variant equality, whose conversion errors propagate).
    bool MatchValues(const TQelVarSL* other) const;
};

// Trace form of a variant: "<unassigned>", "<null>", numbers, dates and Booleans as VarToStr
// gives them, texts with "(String) ", "(OleStr) " or "(StrArg) " before them (unless
// noTypePrefix), characters below 32 written "0x" + two hex digits and texts over 120
// characters cut to 120 + "...(N more)"; "<OLE interface>", "Error: " + code,
// "<variant type (12)>", "<unknown type (N)>" for other kinds. Arrays: "Array: " + "[low, high]"
// per dimension, then for one dimension CR LF and the elements "[i]: text" separated by tabs, for
// two dimensions one line per second index with "[i,j]: text" separated by tabs; arrays of more
// dimensions show only the bounds.
QString VarToDebugStr(const Variant& v, bool noTypePrefix = false);

// Empty equals only Empty and Null only Null; two arrays are the same when both have one
// dimension, the same number of elements and pairwise same elements (bounds may differ); an
// array never equals a non-array; anything else uses classic variant equality, whose errors
// propagate.
bool SameVariant(const Variant& a, const Variant& b);
