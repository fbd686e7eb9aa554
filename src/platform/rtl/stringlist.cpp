#include "platform/rtl/stringlist.h"

#include "platform/rtl/exceptions.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Deletes the objects after the list is consistent again, so an object's destructor may look at
// the list.
void DeleteObjects(std::vector<TObject*>& objects) {
    for (TObject* o : objects)
        delete o;
    objects.clear();
}

bool IsBlank(QChar c) {
    return c.unicode() <= u' ';
}

} // namespace

TStringList::TStringList() = default;

TStringList::TStringList(bool ownsObjects) : ownsObjects_(ownsObjects) {}

TStringList::~TStringList() {
    OnChange = nullptr;
    OnChanging = nullptr;
    if (ownsObjects_) {
        for (const Item& it : std::as_const(items_))
            delete it.object;
    }
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

void TStringList::SortedListError() {
    throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
}

// ---- Items ------------------------------------------------------------------------------------

const QString& TStringList::Strings(int index) const {
    CheckIndex(index);
    return items_.at(index).text;
}

void TStringList::SetStrings(int index, const QString& s) {
    if (sorted_)
        SortedListError();
    CheckIndex(index);
    ReplaceText(index, s);
}

void TStringList::ReplaceText(int index, const QString& s) {
    Changing();
    items_[index].text = s;
    Changed();
}

TObject* TStringList::Objects(int index) const {
    CheckIndex(index);
    return items_.at(index).object;
}

void TStringList::SetObjects(int index, TObject* obj) {
    CheckIndex(index);
    Changing();
    TObject* old = items_.at(index).object;
    items_[index].object = obj;
    if (ownsObjects_ && old != obj)
        delete old;
    Changed();
}

TObject* TStringList::ExtractObject(int index) {
    CheckIndex(index);
    TObject* obj = items_.at(index).object;
    if (obj) {
        Changing();
        items_[index].object = nullptr;
        Changed();
    }
    return obj;
}

int TStringList::Add(const QString& s) {
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const QString& s, TObject* obj) {
    int index = Count();
    if (sorted_ && Find(s, index)) {
        switch (duplicates_) {
        case dupIgnore:
            if (ownsObjects_ && obj && obj != items_.at(index).object)
                delete obj;
            return index;
        case dupError:
            // A failed add takes nothing: the caller still owns obj.
            throw EStringListError(QStringLiteral("String list does not allow duplicates"));
        case dupAccept:
            break;
        }
    }
    InsertItem(index, s, obj);
    return index;
}

void TStringList::AddStrings(const TStringList& other) {
    if (&other == this) {
        AddStrings(ToQStringList());
        return;
    }
    BeginUpdate();
    try {
        for (const Item& it : std::as_const(other.items_))
            AddObject(it.text, it.object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStringList::AddStrings(const QStringList& other) {
    BeginUpdate();
    try {
        for (const QString& s : other)
            Add(s);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStringList::Insert(int index, const QString& s) {
    InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const QString& s, TObject* obj) {
    if (sorted_)
        SortedListError();
    if (index < 0 || index > Count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    InsertItem(index, s, obj);
}

void TStringList::InsertItem(int index, const QString& s, TObject* obj) {
    Changing();
    items_.insert(index, Item{s, obj});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    Changing();
    TObject* obj = items_.at(index).object;
    items_.remove(index);
    if (ownsObjects_)
        delete obj;
    Changed();
}

void TStringList::Clear() {
    if (items_.isEmpty())
        return;
    Changing();
    std::vector<TObject*> owned;
    if (ownsObjects_) {
        for (const Item& it : std::as_const(items_))
            if (it.object)
                owned.push_back(it.object);
    }
    items_.clear();
    DeleteObjects(owned);
    Changed();
}

void TStringList::Exchange(int a, int b) {
    CheckIndex(a);
    CheckIndex(b);
    if (a == b)
        return;
    Changing();
    items_.swapItemsAt(a, b);
    Changed();
}

void TStringList::Move(int from, int to) {
    if (from == to)
        return;
    if (sorted_)
        SortedListError();
    CheckIndex(from);
    CheckIndex(to);
    Changing();
    items_.move(from, to);
    Changed();
}

void TStringList::Assign(const TStringList& source) {
    if (&source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        nameValueSeparator_ = source.nameValueSeparator_;
        delimiter_ = source.delimiter_;
        quoteChar_ = source.quoteChar_;
        strictDelimiter_ = source.strictDelimiter_;
        lineBreak_ = source.lineBreak_;
        AddStrings(source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStringList::Assign(const QStringList& source) {
    BeginUpdate();
    try {
        Clear();
        AddStrings(source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---- Search -----------------------------------------------------------------------------------

int TStringList::IndexOf(const QString& s) const {
    if (sorted_) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0, n = Count(); i < n; ++i)
        if (CompareStrings(items_.at(i).text, s) == 0)
            return i;
    return -1;
}

bool TStringList::NameMatches(int index, const QString& name) const {
    const QString& text = items_.at(index).text;
    const qsizetype sep = text.indexOf(nameValueSeparator_);
    if (sep < 0)
        return false;
    // Compare the name part in place, without building a new string.
    return CompareStrings(QString::fromRawData(text.constData(), sep), name) == 0;
}

int TStringList::IndexOfName(const QString& name) const {
    if (!sorted_) {
        for (int i = 0, n = Count(); i < n; ++i)
            if (NameMatches(i, name))
                return i;
        return -1;
    }
    // Every item named `name` begins with name + separator, so in a text order they form one
    // run next to where that prefix itself would go: from it onwards (ascending) or just before
    // it (descending). A name holding the separator cannot match any item's name.
    if (name.contains(nameValueSeparator_))
        return -1;
    int index = 0;
    Find(name + nameValueSeparator_, index);
    int hit = -1;
    if (index < Count() && NameMatches(index, name))
        hit = index;
    else if (index > 0 && NameMatches(index - 1, name))
        hit = index - 1;
    if (hit < 0)
        return -1;
    while (hit > 0 && NameMatches(hit - 1, name))
        --hit;
    return hit;
}

int TStringList::IndexOfObject(const TObject* obj) const {
    for (int i = 0, n = Count(); i < n; ++i)
        if (items_.at(i).object == obj)
            return i;
    return -1;
}

bool TStringList::Find(const QString& s, int& index) const {
    int lo = 0;
    int hi = Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareStrings(items_.at(mid).text, s) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo < Count() && CompareStrings(items_.at(lo).text, s) == 0;
}

// ---- Sorting ----------------------------------------------------------------------------------

int TStringList::CompareStrings(const QString& a, const QString& b) const {
    return QString::compare(a, b, caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

void TStringList::SortItems() {
    if (Count() < 2)
        return;
    Changing();
    std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
        return CompareStrings(a.text, b.text) < 0;
    });
    Changed();
}

void TStringList::Sort() {
    SortItems();
}

void TStringList::SetSorted(bool value) {
    if (value == sorted_)
        return;
    if (value)
        SortItems();
    sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == caseSensitive_)
        return;
    caseSensitive_ = value;
    if (sorted_)
        SortItems();
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
    if (sorted_)
        SortedListError();
    if (Count() < 2)
        return;
    // Sorts a permutation: the items stay in place while `compare` looks at them by index.
    std::vector<int> order(static_cast<size_t>(Count()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    Changing();
    QList<Item> sorted;
    sorted.reserve(items_.size());
    for (int i : order)
        sorted.append(std::move(items_[i]));
    items_ = std::move(sorted);
    Changed();
}

// ---- name=value items -------------------------------------------------------------------------

QString TStringList::Names(int index) const {
    const QString& text = Strings(index);
    const qsizetype sep = text.indexOf(nameValueSeparator_);
    return sep < 0 ? QString() : text.left(sep);
}

QString TStringList::ValueFromIndex(int index) const {
    const QString& text = Strings(index);
    const qsizetype sep = text.indexOf(nameValueSeparator_);
    return sep < 0 ? QString() : text.mid(sep + 1);
}

void TStringList::SetValueFromIndex(int index, const QString& value) {
    CheckIndex(index);
    if (value.isEmpty()) {
        Delete(index);
        return;
    }
    ReplaceText(index, Names(index) + nameValueSeparator_ + value);
}

QString TStringList::Values(const QString& name) const {
    const int index = IndexOfName(name);
    return index < 0 ? QString() : ValueFromIndex(index);
}

void TStringList::SetValues(const QString& name, const QString& value) {
    const int index = IndexOfName(name);
    if (value.isEmpty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    if (index >= 0)
        ReplaceText(index, name + nameValueSeparator_ + value);
    else
        Add(name + nameValueSeparator_ + value);
}

// ---- Whole-list texts -------------------------------------------------------------------------

QString TStringList::Text() const {
    QString result;
    qsizetype size = 0;
    for (const Item& it : std::as_const(items_))
        size += it.text.size() + lineBreak_.size();
    result.reserve(size);
    for (const Item& it : std::as_const(items_)) {
        result += it.text;
        result += lineBreak_;
    }
    return result;
}

void TStringList::SetText(const QString& s) {
    BeginUpdate();
    try {
        Clear();
        const qsizetype n = s.size();
        qsizetype start = 0;
        while (start < n) {
            qsizetype end = start;
            while (end < n && s.at(end) != u'\r' && s.at(end) != u'\n')
                ++end;
            Add(s.mid(start, end - start));
            if (end < n && s.at(end) == u'\r' && end + 1 < n && s.at(end + 1) == u'\n')
                ++end;
            start = end + 1;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

QString TStringList::DelimitedTextWith(QChar delimiter, QChar quote) const {
    if (Count() == 1 && items_.at(0).text.isEmpty())
        return QString(2, quote);
    QString result;
    for (int i = 0, n = Count(); i < n; ++i) {
        const QString& text = items_.at(i).text;
        const bool needsQuotes = std::any_of(text.begin(), text.end(), [&](QChar c) {
            return c == quote || c == delimiter || (!strictDelimiter_ && IsBlank(c));
        });
        if (i > 0)
            result += delimiter;
        if (needsQuotes) {
            result += quote;
            for (QChar c : text) {
                if (c == quote)
                    result += quote;
                result += c;
            }
            result += quote;
        } else {
            result += text;
        }
    }
    return result;
}

void TStringList::SetDelimitedTextWith(const QString& s, QChar delimiter, QChar quote) {
    const qsizetype n = s.size();
    const bool strict = strictDelimiter_;
    auto skipBlanks = [&](qsizetype p) {
        if (!strict)
            while (p < n && IsBlank(s.at(p)))
                ++p;
        return p;
    };
    BeginUpdate();
    try {
        Clear();
        qsizetype p = skipBlanks(0);
        while (p < n) {
            QString item;
            if (s.at(p) == quote) {
                // Quoted item: a doubled quote stands for one; an unclosed quote runs to the end.
                ++p;
                while (p < n) {
                    if (s.at(p) == quote) {
                        if (p + 1 < n && s.at(p + 1) == quote) {
                            item += quote;
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    item += s.at(p++);
                }
            } else {
                const qsizetype start = p;
                while (p < n && s.at(p) != delimiter && (strict || !IsBlank(s.at(p))))
                    ++p;
                item = s.mid(start, p - start);
            }
            Add(item);
            p = skipBlanks(p);
            if (p < n && s.at(p) == delimiter) {
                if (p + 1 == n)
                    Add(QString()); // a trailing delimiter closes an empty last item
                p = skipBlanks(p + 1);
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

QString TStringList::CommaText() const {
    return DelimitedTextWith(QLatin1Char(','), QLatin1Char('"'));
}

void TStringList::SetCommaText(const QString& s) {
    SetDelimitedTextWith(s, QLatin1Char(','), QLatin1Char('"'));
}

QString TStringList::DelimitedText() const {
    return DelimitedTextWith(delimiter_, quoteChar_);
}

void TStringList::SetDelimitedText(const QString& s) {
    SetDelimitedTextWith(s, delimiter_, quoteChar_);
}

QStringList TStringList::ToQStringList() const {
    QStringList result;
    result.reserve(items_.size());
    for (const Item& it : std::as_const(items_))
        result.append(it.text);
    return result;
}

// ---- Change notification ----------------------------------------------------------------------

void TStringList::BeginUpdate() {
    if (updateCount_ == 0)
        Changing();
    ++updateCount_;
}

void TStringList::EndUpdate() {
    if (updateCount_ == 0)
        return;
    if (--updateCount_ == 0)
        Changed();
}

void TStringList::Changed() {
    if (updateCount_ == 0 && OnChange)
        OnChange(this);
}

void TStringList::Changing() {
    if (updateCount_ == 0 && OnChanging)
        OnChanging(this);
}
