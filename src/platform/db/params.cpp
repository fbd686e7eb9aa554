/*
 * Holds named parameters, each a type, a value and a bound flag, in a list that owns them. The
 * typed setters fix type and value together, while SetValue keeps a known type and infers one only
 * from a non-null value. The getters turn Null into a neutral result such as 0 or an empty string.
 * The list finds parameters by name, and its semicolon forms read or write several values through
 * one variant array.
 */
#include "platform/db/params.h"

#include "platform/db/fields.h"

#include <QStringList>

namespace {

// The mask drops flag bits such as the array bit, so only the element type counts. A varWord goes
// one size up because the signed type is too small for it: 40000 exceeds 32767, hence ftInteger.
TFieldType TypeOfValue(const Variant& v) {
    switch (v.VarType() & varTypeMask) {
    case varSmallint:
    case varShortInt:
    case varByte:
        return ftSmallint;
    case varInteger:
    case varWord:
        return ftInteger;
    case varLongWord:
    case varInt64:
    case varQWord:
        return ftLargeint;
    case varSingle:
    case varDouble:
        return ftFloat;
    case varCurrency:
        return ftBCD;
    case varDecimal:
        return ftFMTBcd;
    case varDate:
        return ftDateTime;
    case varBoolean:
        return ftBoolean;
    case varString:
    case varUString:
    case varOleStr:
        return ftString;
    default:
        return ftUnknown;
    }
}

} // namespace

TParam::TParam(const QString& name, TFieldType dataType, TParamType paramType)
    : name_(name), dataType_(dataType), paramType_(paramType) {}

void TParam::Set(TFieldType type, const Variant& value) {
    dataType_ = type;
    value_ = value;
    bound_ = true;
}

void TParam::SetValue(const Variant& value) {
    // Byte arrays are caught first, because TypeOfValue sees only the element type and would
    // answer ftSmallint. A Null leaves the type unknown, so a later value can still set it.
    if (dataType_ == ftUnknown && !VarIsEmptyOrNull(value))
        dataType_ = VarIsArray(value) && (value.VarType() & varTypeMask) == varByte
                        ? ftBlob
                        : TypeOfValue(value);
    value_ = VarIsEmpty(value) ? Variant::Null() : value;
    bound_ = true;
}

void TParam::Clear() {
    // Type and bound flag stay, so a parameter that was bound still counts as bound, now with
    // Null.
    value_ = Variant::Null();
}

QString TParam::AsString() const {
    return IsNull() ? QString() : VarToStr(value_);
}
void TParam::SetAsString(const QString& v) {
    Set(ftString, Variant(v));
}
void TParam::SetAsMemo(const QString& v) {
    Set(ftMemo, Variant(v));
}
int TParam::AsInteger() const {
    return IsNull() ? 0 : value_.AsInteger();
}
void TParam::SetAsInteger(int v) {
    Set(ftInteger, Variant(v));
}
void TParam::SetAsSmallInt(int v) {
    Set(ftSmallint, Variant(v));
}
qint64 TParam::AsLargeInt() const {
    return IsNull() ? 0 : value_.AsInt64();
}
void TParam::SetAsLargeInt(qint64 v) {
    Set(ftLargeint, Variant(qlonglong(v)));
}
double TParam::AsFloat() const {
    return IsNull() ? 0.0 : value_.AsDouble();
}
void TParam::SetAsFloat(double v) {
    Set(ftFloat, Variant(v));
}
void TParam::SetAsCurrency(double v) {
    Set(ftCurrency, Variant(v));
}
Currency TParam::AsBCD() const {
    return IsNull() ? Currency{} : value_.AsCurrency();
}
void TParam::SetAsBCD(Currency v) {
    Set(ftBCD, Variant(v));
}
bool TParam::AsBoolean() const {
    return !IsNull() && value_.AsBoolean();
}
void TParam::SetAsBoolean(bool v) {
    Set(ftBoolean, Variant(v));
}
TDateTime TParam::AsDateTime() const {
    return IsNull() ? 0.0 : value_.AsDateTime();
}
void TParam::SetAsDateTime(TDateTime v) {
    Set(ftDateTime, Variant::FromDate(v));
}
void TParam::SetAsDate(TDateTime v) {
    Set(ftDate, Variant::FromDate(v));
}
void TParam::SetAsTime(TDateTime v) {
    Set(ftTime, Variant::FromDate(v));
}

QByteArray TParam::AsBlob() const {
    if (IsNull())
        return {};
    // A value that is not an array is handed out as the UTF-8 bytes of its text.
    return VarIsArray(value_) ? value_.AsBytes() : VarToStr(value_).toUtf8();
}
void TParam::SetAsBlob(const QByteArray& v) {
    Set(ftBlob, Variant(v));
}

void TParam::AssignField(const TField* field) {
    if (field)
        AssignFieldValue(field, field->AsVariant());
}

void TParam::AssignFieldValue(const TField* field, const Variant& value) {
    if (!field)
        return;
    // The field's type replaces the present one even when the value is Null, unlike in SetValue.
    dataType_ = field->DataType();
    value_ = VarIsEmpty(value) ? Variant::Null() : value;
    bound_ = true;
}

void TParam::Assign(const TParam& source) {
    if (&source != this)
        *this = source;
}

TParam* TParams::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

TParam* TParams::CreateParam(TFieldType dataType, const QString& name, TParamType paramType) {
    return AddParam(std::make_unique<TParam>(name, dataType, paramType));
}

// The list takes ownership. The returned pointer aims at the parameter, not at the vector slot, so
// it survives later additions but not removal, Clear or Assign.
TParam* TParams::AddParam(std::unique_ptr<TParam> param) {
    items_.push_back(std::move(param));
    return items_.back().get();
}

void TParams::RemoveParam(TParam* param) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->get() == param) {
            items_.erase(it);
            return;
        }
}

void TParams::Clear() {
    items_.clear();
}

TParam* TParams::FindParam(const QString& name) const {
    // Searched from the end, so of several parameters with the same name the last added is found.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->Name().compare(name, Qt::CaseInsensitive) == 0)
            return it->get();
    return nullptr;
}

TParam* TParams::ParamByName(const QString& name) const {
    TParam* p = FindParam(name);
    if (!p)
        throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
    return p;
}

Variant TParams::ParamValues(const QString& names) const {
    const QStringList list = names.split(u';', Qt::SkipEmptyParts);
    // A single name gives the bare value, not an array of one; as empty parts are skipped, "A;"
    // counts as one name too.
    if (list.size() == 1)
        return ParamByName(list.front().trimmed())->Value();
    std::vector<Variant> values;
    for (const QString& n : list)
        values.push_back(ParamByName(n.trimmed())->Value());
    return VarArrayOf(values);
}

void TParams::SetParamValues(const QString& names, const Variant& values) {
    const QStringList list = names.split(u';', Qt::SkipEmptyParts);
    if (list.size() == 1) {
        ParamByName(list.front().trimmed())->SetValue(values);
        return;
    }
    // Element numbers start at the array's own lower bound: with bounds 1 to 2, "A;B" takes
    // elements 1 and 2.
    const int low = VarArrayLowBound(values, 1);
    for (int i = 0; i < list.size(); ++i)
        ParamByName(list[i].trimmed())->SetValue(values.GetElement(low + i));
}

void TParams::Assign(const TParams& source) {
    // Without this check clear() would empty the source before it is copied.
    if (&source == this)
        return;
    items_.clear();
    for (const auto& p : source.items_)
        items_.push_back(std::make_unique<TParam>(*p));
}
