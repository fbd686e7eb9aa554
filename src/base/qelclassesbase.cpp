/*
 * Implements a string list with reversible order, a string list that carries a variant per name,
 * and the trace text and comparison of variants. In the named list, calls by name first find an
 * index with IndexOf or Add and then go through GetValor or SetValor, so every write of a value
 * ends in SetValor, which creates the holder when there is none. The trace text of a list is built
 * from VarToDebugStr, which calls itself for the elements of an array, as SameVariant does.
 */
#include "base/qelclassesbase.h"

#include "platform/rtl/sysutils.h"

#include <exception>

void TQelStringList::SetSortDesc(bool value) {
    if (value == sortDesc_)
        return;
    sortDesc_ = value;
    if (Sorted()) {
        // Leaving the sorted state first makes the second call sort anew, under the comparison
        // that sortDesc_ has just changed.
        SetSorted(false);
        SetSorted(true);
    }
}

int TQelStringList::CompareStrings(const QString& a, const QString& b) const {
    const int result = TStringList::CompareStrings(a, b);
    // Comparing "a" with "b" gives a negative result, which becomes positive here and puts "b"
    // first. Equal strings still give 0, so duplicates are recognised in either order.
    return sortDesc_ ? -result : result;
}

// ---- TQelVarSL --------------------------------------------------------------------------------

namespace {

// Ends the list's update mode on every way out of a scope. A change handler that fails while
// another error unwinds is dropped, so the first error is the one reported.
class TListUpdate {
public:
    // The count is stored, rather than a yes or no, because the object may itself be created while
    // an earlier exception is unwinding; only a rise in the count means that this scope is being
    // left by an error.
    explicit TListUpdate(TStringList& list) : list_(list), uncaught_(std::uncaught_exceptions()) {
        list_.BeginUpdate();
    }
    TListUpdate(const TListUpdate&) = delete;
    TListUpdate& operator=(const TListUpdate&) = delete;
    // Destructors are noexcept by default; without this, an exception from a change handler in
    // EndUpdate would end the program instead of reaching the caller.
    ~TListUpdate() noexcept(false) {
        if (std::uncaught_exceptions() == uncaught_) {
            list_.EndUpdate();
            return;
        }
        // An exception that leaves a destructor during unwinding calls std::terminate, so it has
        // to be swallowed here.
        try {
            list_.EndUpdate();
        } catch (...) {
        }
    }

private:
    TStringList& list_;
    int uncaught_;
};

} // namespace

TQelVarSL::TQelVarSL() : TStringList(true) {
    SetDuplicates(dupIgnore);
    SetSorted(true);
    SetCaseSensitive(true);
}

TQelVarSL::TQelVarSL(TDuplicates duplicates, bool sorted, bool caseSensitive) : TQelVarSL() {
    // The delegated constructor has already made the list sorted, so this call matters when sorted
    // is false. With dupError and sorted false the list is unsorted for a moment and sorted again
    // below; with a policy that accepts duplicates it stays unsorted.
    SetSorted(sorted);
    SetDuplicates(duplicates);
    // Ignoring or refusing duplicates needs the sorted search.
    if (duplicates == dupIgnore || duplicates == dupError)
        SetSorted(true);
    SetCaseSensitive(caseSensitive);
}

std::unique_ptr<TQelVarSL> TQelVarSL::CreateEx(TDuplicates duplicates, bool sorted,
                                               bool caseSensitive) {
    return std::make_unique<TQelVarSL>(duplicates, sorted, caseSensitive);
}

void TQelVarSL::Assign(const TStringList& source) {
    // Clear below would otherwise empty the source as well.
    if (&source == this)
        return;
    TListUpdate update(*this);
    Clear();
    if (const auto* values = dynamic_cast<const TQelVarSL*>(&source)) {
        // The settings go in while the list is empty, so the names are then added under the same
        // rules as in the source.
        SetSorted(values->Sorted());
        SetDuplicates(values->Duplicates());
        SetCaseSensitive(values->CaseSensitive());
        for (int i = 0, n = values->Count(); i < n; ++i)
            AddValor(values->Strings(i), values->GetValor(i));
        return;
    }
    // This branch leaves the sorted state, duplicates policy and case sensitivity of this list as
    // they are, and the names are added under them. A default list given "b", "a", "b" ends as
    // "a", "b", and a later duplicate with a holder overwrites the earlier value.
    SetNameValueSeparator(source.NameValueSeparator());
    SetDelimiter(source.Delimiter());
    SetQuoteChar(source.QuoteChar());
    SetStrictDelimiter(source.StrictDelimiter());
    SetLineBreak(source.LineBreak());
    for (int i = 0, n = source.Count(); i < n; ++i) {
        if (const auto* holder = dynamic_cast<const TQelVarObj*>(source.Objects(i)))
            AddValor(source.Strings(i), holder->Valor);
        else
            Add(source.Strings(i));
    }
}

Variant TQelVarSL::GetValor(int index) const {
    // The cast gives null both for no object and for an object of another class, so either reads
    // as Empty.
    if (const auto* holder = dynamic_cast<const TQelVarObj*>(Objects(index)))
        return holder->Valor;
    return Variant();
}

void TQelVarSL::SetValor(int index, const Variant& value) {
    if (auto* holder = dynamic_cast<TQelVarObj*>(Objects(index))) {
        holder->Valor = value;
        return;
    }
    // Detaches a foreign object first, so that the owning list does not delete it when the new
    // holder takes its place.
    ExtractObject(index);
    SetObjects(index, std::make_unique<TQelVarObj>(value).release());
}

Variant TQelVarSL::GetValorByName(const QString& name) const {
    const int index = IndexOf(name);
    // A missing name and a name stored with an Empty value give the same result; IndexOf tells
    // them apart.
    return index < 0 ? Variant() : GetValor(index);
}

void TQelVarSL::SetValorByName(const QString& name, const Variant& value) {
    const int index = IndexOf(name);
    // A name already present never reaches Add, so with dupError this overwrites where AddValor
    // would raise.
    if (index < 0)
        AddValor(name, value);
    else
        SetValor(index, value);
}

int TQelVarSL::AddValor(const QString& name, const Variant& value) {
    // In a sorted list the index is the place the name sorts to, not the end, and later insertions
    // can shift it.
    const int index = Add(name);
    SetValor(index, value);
    return index;
}

// An integer 1 under A and a Null under B give "A:[1],B:[<null>]".
QString TQelVarSL::GetTraceString() const {
    QString result;
    for (int i = 0, n = Count(); i < n; ++i) {
        if (i > 0)
            result += QLatin1Char(',');
        result += Strings(i) + QStringLiteral(":[") + VarToDebugStr(GetValor(i)) + QLatin1Char(']');
    }
    return result;
}

bool TQelVarSL::MatchValues(const TQelVarSL* other) const {
    if (!other)
        return true;
    // The test runs one way: names found only in this list are ignored. A=1, B=2 matches A=1, but
    // A=1 does not match A=1, B=2.
    for (int i = 0, n = other->Count(); i < n; ++i) {
        const int index = IndexOf(other->Strings(i));
        if (index < 0 || GetValor(index) != other->GetValor(i))
            return false;
    }
    return true;
}

// ---- Variants ---------------------------------------------------------------------------------

namespace {

constexpr int kDebugTextMax = 120;

QString DebugText(const QString& text) {
    // The limit counts source characters before escaping, so the result can be longer: a tab
    // becomes the four characters "0x09". A text of 130 characters shows 120 and then "...(10
    // more)".
    const qsizetype shown = qMin<qsizetype>(text.size(), kDebugTextMax);
    QString result;
    result.reserve(shown + 16);
    for (qsizetype i = 0; i < shown; ++i) {
        const QChar c = text[i];
        if (c.unicode() < 32)
            result +=
                QStringLiteral("0x") +
                QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            result += c;
    }
    if (text.size() > kDebugTextMax)
        result += QStringLiteral("...(") + QString::number(text.size() - kDebugTextMax) +
                  QStringLiteral(" more)");
    return result;
}

QString ArrayDebugText(const Variant& v) {
    const int dims = VarArrayDimCount(v);
    QString result = QStringLiteral("Array: ");
    for (int d = 1; d <= dims; ++d)
        result += QLatin1Char('[') + QString::number(VarArrayLowBound(v, d)) +
                  QStringLiteral(", ") + QString::number(VarArrayHighBound(v, d)) +
                  QLatin1Char(']');
    if (dims == 1) {
        result += QStringLiteral("\r\n");
        const int low = VarArrayLowBound(v, 1), high = VarArrayHighBound(v, 1);
        // Integers 5 and 6 at bounds 0 to 1 give "[0]: 5", a tab and "[1]: 6". An array without
        // elements has its high bound below the low one, so nothing follows the line break.
        for (int i = low; i <= high; ++i) {
            if (i > low)
                result += QLatin1Char('\t');
            result += QLatin1Char('[') + QString::number(i) + QStringLiteral("]: ") +
                      VarToDebugStr(v.GetElement(i));
        }
    } else if (dims == 2) {
        const int low1 = VarArrayLowBound(v, 1), high1 = VarArrayHighBound(v, 1);
        // The second index is the outer loop, so with bounds 0 to 1 in both dimensions the first
        // line holds [0,0] and [1,0].
        for (int j = VarArrayLowBound(v, 2), high2 = VarArrayHighBound(v, 2); j <= high2; ++j) {
            result += QStringLiteral("\r\n");
            for (int i = low1; i <= high1; ++i) {
                if (i > low1)
                    result += QLatin1Char('\t');
                result += QLatin1Char('[') + QString::number(i) + QLatin1Char(',') +
                          QString::number(j) + QStringLiteral("]: ") +
                          VarToDebugStr(v.GetElement({i, j}));
            }
        }
    }
    return result;
}

} // namespace

QString VarToDebugStr(const Variant& v, bool noTypePrefix) {
    // Arrays are taken out before the mask below reduces the type to its base kind. noTypePrefix
    // is not passed on, so text elements keep their prefixes.
    if (VarIsArray(v))
        return ArrayDebugText(v);
    const TVarType kind = v.VarType() & varTypeMask;
    auto text = [&](const char* prefix) {
        // Only the three text kinds come through here, so escaping and cutting apply to them
        // alone.
        const QString body = DebugText(VarToStr(v));
        return noTypePrefix ? body : QLatin1String(prefix) + body;
    };
    switch (kind) {
    case varEmpty:
        return QStringLiteral("<unassigned>");
    case varNull:
        return QStringLiteral("<null>");
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return VarToStr(v);
    case varOleStr:
        return text("(OleStr) ");
    case varStrArg:
        return text("(StrArg) ");
    case varString:
        return text("(String) ");
    case varDispatch:
    case varUnknown:
        return QStringLiteral("<OLE interface>");
    case varError:
        return QStringLiteral("Error: ") + VarToStr(v);
    case varVariant:
        return QStringLiteral("<variant type (") + QString::number(kind) + QStringLiteral(")>");
    default:
        return QStringLiteral("<unknown type (") + QString::number(kind) + QStringLiteral(")>");
    }
}

bool SameVariant(const Variant& a, const Variant& b) {
    const bool aEmpty = VarIsEmpty(a), bEmpty = VarIsEmpty(b);
    const bool aNull = VarIsNull(a), bNull = VarIsNull(b);
    // Empty and Null are settled first, so the equality at the end never gets either as an
    // operand.
    if ((aEmpty && bEmpty) || (aNull && bNull))
        return true;
    if (aEmpty || bEmpty || aNull || bNull)
        return false;
    const bool aArray = VarIsArray(a), bArray = VarIsArray(b);
    if (aArray && bArray) {
        if (VarArrayDimCount(a) != 1 || VarArrayDimCount(b) != 1)
            return false;
        const int aLow = VarArrayLowBound(a, 1), bLow = VarArrayLowBound(b, 1);
        // This is one less than the number of elements, hence the inclusive loop below. Bounds 0
        // to 2 and 1 to 3 both give 2, and a[0] is compared with b[1] up to a[2] with b[3]. Two
        // empty arrays give -1, skip the loop and are the same.
        const int count = VarArrayHighBound(a, 1) - aLow;
        if (count != VarArrayHighBound(b, 1) - bLow)
            return false;
        for (int k = 0; k <= count; ++k)
            if (!SameVariant(a.GetElement(aLow + k), b.GetElement(bLow + k)))
                return false;
        return true;
    }
    if (aArray || bArray)
        return false;
    return a == b;
}
