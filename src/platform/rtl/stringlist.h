#pragma once
// TStringList: the program's list of texts, each with an optional attached object, with the
// classic semantics the framework relies on:
//  - Sorted lists keep order through CompareStrings (virtual: descendants may negate it) and
//    search by bisection; Duplicates decides what adding an existing text does on a sorted list.
//  - CaseSensitive (default false) governs IndexOf, Find, IndexOfName, Values and sorting.
//  - name=value items: Names/Values/ValueFromIndex with NameValueSeparator (default '=');
//    assigning an empty value by name deletes the item.
//  - CommaText/DelimitedText with Delimiter (','), QuoteChar ('"') and StrictDelimiter (false:
//    blanks and control characters also separate items); Text joins with line ends.
//  - OwnsObjects: the list deletes attached objects when items are deleted, replaced or cleared.
//  - OnChanging/OnChange fire around every change, once per BeginUpdate/EndUpdate bracket.
// Index errors raise EStringListError "List index out of bounds (%d)".
//
// Details callers rely on:
//  - Find is a lower bound: on a hit `index` is the FIRST equal item. Sorting is stable.
//  - Insert, InsertObject, SetStrings, Move and CustomSort on a sorted list raise
//    EStringListError "Operation not allowed on sorted list" and change nothing.
//  - Adding an existing text to a sorted list: dupIgnore returns the existing index and adds
//    nothing (an owning list then deletes the object it was handed, so it never leaks);
//    dupError raises EStringListError "String list does not allow duplicates" (caller keeps obj).
//  - On a sorted list IndexOfName/Values bisect for "name" + separator, which holds for any
//    CompareStrings that orders like a text comparison, ascending or descending.
//  - SetValues/SetValueFromIndex replace the item in place (the name decides its sorted place,
//    so order holds); a new name is added with Add, so sorted lists keep their order.
//  - BeginUpdate from 0 fires OnChanging, EndUpdate back to 0 fires OnChange, whether or not
//    anything changed in between; the destructor fires nothing.

#include "platform/rtl/tobject.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

enum TDuplicates { dupIgnore, dupAccept, dupError };

// One item of a TStringList (internal; relocatable so that inserts move items with memmove).
struct TStringListItem {
    QString text;
    TObject* object = nullptr;
};
Q_DECLARE_TYPEINFO(TStringListItem, Q_RELOCATABLE_TYPE);

class TStringList : public TObject {
    QEL_TOBJECT(TStringList, TObject)
public:
    TStringList();
    explicit TStringList(bool ownsObjects);
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    ~TStringList() override;

    // Items
    int Count() const noexcept { return int(items_.size()); }
    const QString& Strings(int index) const;
    const QString& operator[](int index) const { return Strings(index); }
    void SetStrings(int index, const QString& s);
    TObject* Objects(int index) const;
    // Attaches obj to the item; an owned previous object is deleted.
    void SetObjects(int index, TObject* obj);
    // Detaches and returns the item's object without deleting it.
    TObject* ExtractObject(int index);

    virtual int Add(const QString& s);
    virtual int AddObject(const QString& s, TObject* obj);
    void AddStrings(const TStringList& other);
    void AddStrings(const QStringList& other);
    virtual void Insert(int index, const QString& s);
    void InsertObject(int index, const QString& s, TObject* obj);
    virtual void Delete(int index);
    virtual void Clear();
    void Exchange(int a, int b);
    void Move(int from, int to);
    // Copies texts and object pointers (not the objects) and the list's settings of delimiters;
    // the sorted state and duplicates policy of this list stay.
    virtual void Assign(const TStringList& source);
    void Assign(const QStringList& source);

    // Search
    virtual int IndexOf(const QString& s) const;
    int IndexOfName(const QString& name) const;
    int IndexOfObject(const TObject* obj) const;
    // Bisection search on a sorted list: true when found; `index` is the position or where s goes.
    virtual bool Find(const QString& s, int& index) const;

    // Sorting
    bool Sorted() const noexcept { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const noexcept { return duplicates_; }
    void SetDuplicates(TDuplicates value) noexcept { duplicates_ = value; }
    bool CaseSensitive() const noexcept { return caseSensitive_; }
    void SetCaseSensitive(bool value);
    bool OwnsObjects() const noexcept { return ownsObjects_; }
    void SetOwnsObjects(bool value) noexcept { ownsObjects_ = value; }
    virtual void Sort();
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
    // Compares two texts with the list's case sensitivity (<0, 0, >0).
    virtual int CompareStrings(const QString& a, const QString& b) const;

    // name=value items
    QChar NameValueSeparator() const noexcept { return nameValueSeparator_; }
    void SetNameValueSeparator(QChar c) noexcept { nameValueSeparator_ = c; }
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;
    void SetValueFromIndex(int index, const QString& value);
    QString Values(const QString& name) const;
    // Sets the value of the item `name`; an empty value deletes the item.
    void SetValues(const QString& name, const QString& value);

    // Whole-list texts
    QChar Delimiter() const noexcept { return delimiter_; }
    void SetDelimiter(QChar c) noexcept { delimiter_ = c; }
    QChar QuoteChar() const noexcept { return quoteChar_; }
    void SetQuoteChar(QChar c) noexcept { quoteChar_ = c; }
    bool StrictDelimiter() const noexcept { return strictDelimiter_; }
    void SetStrictDelimiter(bool v) noexcept { strictDelimiter_ = v; }
    QString LineBreak() const { return lineBreak_; }
    void SetLineBreak(const QString& s) { lineBreak_ = s; }
    QString Text() const;           // items each followed by LineBreak ("\r\n" by default)
    void SetText(const QString& s); // splits at CR LF, LF or CR
    QString CommaText() const;      // DelimitedText with ',' and '"'
    void SetCommaText(const QString& s);
    QString DelimitedText() const;
    void SetDelimitedText(const QString& s);
    QStringList ToQStringList() const;

    // Change notification
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const noexcept { return updateCount_; }
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    virtual void Changed();
    virtual void Changing();
    // Inserts at `index` without the sorted/duplicates checks.
    void InsertItem(int index, const QString& s, TObject* obj);

private:
    using Item = TStringListItem;
    void CheckIndex(int index) const;
    [[noreturn]] static void SortedListError();
    void SortItems();
    void ReplaceText(int index, const QString& s);
    bool NameMatches(int index, const QString& name) const;
    QString DelimitedTextWith(QChar delimiter, QChar quote) const;
    void SetDelimitedTextWith(const QString& s, QChar delimiter, QChar quote);

    QList<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    bool ownsObjects_ = false;
    bool strictDelimiter_ = false;
    TDuplicates duplicates_ = dupIgnore;
    QChar nameValueSeparator_ = QLatin1Char('=');
    QChar delimiter_ = QLatin1Char(',');
    QChar quoteChar_ = QLatin1Char('"');
    QString lineBreak_ = QStringLiteral("\r\n");
    int updateCount_ = 0;
};
