// TEMPORARY minimal string list: only what the Firebird access layer calls, until the real
// implementation lands. Drop this file at merge.
#include "platform/rtl/stringlist.h"

#include "platform/rtl/exceptions.h"

TStringList::TStringList() = default;
TStringList::TStringList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
TStringList::~TStringList() = default;

// Callers run this before Changing(), so a bad index throws before any event fires or any item
// changes.
void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

const QString& TStringList::Strings(int index) const {
    CheckIndex(index);
    return items_[std::size_t(index)].text;
}

void TStringList::SetStrings(int index, const QString& s) {
    CheckIndex(index);
    Changing();
    items_[std::size_t(index)].text = s;
    Changed();
}

int TStringList::Add(const QString& s) {
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const QString& s, TObject* obj) {
    InsertItem(Count(), s, obj);
    return Count() - 1;
}

void TStringList::Insert(int index, const QString& s) {
    InsertItem(index, s, nullptr);
}

void TStringList::InsertItem(int index, const QString& s, TObject* obj) {
    Changing();
    items_.insert(items_.begin() + index, Item{s, obj});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    Changing();
    items_.erase(items_.begin() + index);
    Changed();
}

// An empty list returns early, so clearing it fires no events.
void TStringList::Clear() {
    if (items_.empty())
        return;
    Changing();
    items_.clear();
    Changed();
}

void TStringList::Assign(const TStringList& source) {
    Changing();
    items_ = source.items_;
    Changed();
}

// Linear scan that returns the first equal item. It compares through the virtual CompareStrings,
// so case sensitivity and a descendant's override both apply.
int TStringList::IndexOf(const QString& s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[std::size_t(i)].text, s) == 0)
            return i;
    return -1;
}

bool TStringList::Find(const QString& s, int& index) const {
    index = IndexOf(s);
    return index >= 0;
}

void TStringList::Sort() {}

int TStringList::CompareStrings(const QString& a, const QString& b) const {
    return a.compare(b, caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

// Splits at the first separator: "a=b=c" has the name "a" and the value "b=c". An item without a
// separator has an empty name and an empty value.
QString TStringList::Names(int index) const {
    const QString& s = Strings(index);
    const qsizetype eq = s.indexOf(nameValueSeparator_);
    return eq < 0 ? QString() : s.left(eq);
}

QString TStringList::ValueFromIndex(int index) const {
    const QString& s = Strings(index);
    const qsizetype eq = s.indexOf(nameValueSeparator_);
    return eq < 0 ? QString() : s.mid(eq + 1);
}

int TStringList::IndexOfName(const QString& name) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Names(i), name) == 0)
            return i;
    return -1;
}

// An unknown name and an item with nothing after its separator both give empty text; IndexOfName
// tells them apart.
QString TStringList::Values(const QString& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

// An empty value for an unknown name does nothing. Replacing rewrites the whole item, name
// included: on a case-insensitive list holding "Key=1", setting "KEY" to "2" leaves "KEY=2".
void TStringList::SetValues(const QString& name, const QString& value) {
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0)
            Delete(i);
    } else if (i < 0) {
        Add(name + nameValueSeparator_ + value);
    } else {
        SetStrings(i, name + nameValueSeparator_ + value);
    }
}

// Changing() fires only while the count is 0, so it must run before the increment. Nested brackets
// just raise the count.
void TStringList::BeginUpdate() {
    if (updateCount_ == 0)
        Changing();
    ++updateCount_;
}

// The decrement comes first so that Changed() sees 0 and fires. Calls must pair with BeginUpdate:
// an extra one takes the count to -1, and events fire only at 0.
void TStringList::EndUpdate() {
    if (--updateCount_ == 0)
        Changed();
}

void TStringList::Changing() {
    if (updateCount_ == 0 && OnChanging)
        OnChanging(this);
}

void TStringList::Changed() {
    if (updateCount_ == 0 && OnChange)
        OnChange(this);
}
