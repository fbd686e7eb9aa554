/*
 * Turns the values a dataset holds for its columns into typed reads, writes and display text. A
 * field keeps no row value itself: reads go to the dataset through GetData, or through ReadNative
 * first in some getters, and writes are converted and checked before SetData hands them over. In
 * many classes the typed setters end in one, so its check covers text, variants and numbers alike.
 * Field definitions build fields through CreateField, which attaches the field last, as attaching
 * needs a closed dataset. Format or order changes on an open dataset send a layout event.
 */
#include "platform/db/fields.h"

#include "platform/db/dataset.h"
#include "platform/rtl/sysutils.h"

#include <cmath>
#include <limits>

namespace {

QString FieldMessage(const char* pattern, const QString& name) {
    return QString::fromLatin1(pattern).arg(name);
}

bool IsNullValue(const Variant& v) {
    return VarIsEmptyOrNull(v);
}

// Restores a pointer member when the scope ends (also on exceptions).
template <class T> class Restore {
public:
    // The old value is saved in the initialiser list, before the body assigns the new one. Nested
    // scopes therefore unwind to the outer value.
    Restore(T& ref, T value) : ref_(ref), old_(ref) { ref_ = value; }
    ~Restore() { ref_ = old_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& ref_;
    T old_;
};

} // namespace

// ---- TFieldDef / TFieldDefs ------------------------------------------------------------------

TField* TFieldDef::CreateField(TDataSet* dataset) const {
    // The class comes from the dataset. A type it has none for yields null rather than an
    // exception, so callers must test the result.
    const TFieldClass cls = dataset->GetFieldClass(DataType);
    if (!cls)
        return nullptr;
    TField* field = cls.Create(dataset);
    try {
        field->SetFieldName(Name);
        field->SetDataType(DataType);
        // Zero keeps the size the class constructor chose, for instance 20 for a string field or 4
        // for a BCD field. A nonzero size goes through CheckTypeSize and may throw.
        if (Size != 0)
            field->SetSize(Size);
        field->SetRequired(Required);
        field->SetReadOnly((Attributes & faReadonly) != 0);
        if (InternalCalcField)
            field->SetFieldKind(fkInternalCalc);
        if (auto* f = qobject_cast<TFloatField*>(field); f && Precision > 0)
            f->SetPrecision(Precision);
        if (auto* b = qobject_cast<TBCDField*>(field); b && Precision > 0)
            b->SetPrecision(Precision);
        if (auto* s = qobject_cast<TStringField*>(field); s && DataType == ftFixedChar)
            s->SetFixedChar(true);
        // Attaching comes last. Until then dataSet_ is null, so the name and kind setters skip
        // their checks against the dataset, and a setter that throws leaves a field that can be
        // deleted without having been listed.
        field->SetDataSet(dataset);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}

TFieldDef* TFieldDefs::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return defs_[size_t(index)].get();
}

TFieldDef* TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    // Names are compared without regard to case, so "Id" after "ID" is refused, before anything is
    // added.
    if (IndexOf(name) >= 0)
        throw EDatabaseError(FieldMessage("Duplicate field name '%1'", name));
    TFieldDef* def = AddFieldDef();
    def->Name = name;
    def->DataType = type;
    def->Size = size;
    def->Required = required;
    if (required)
        def->Attributes |= faRequired;
    return def;
}

// Numbers start at 1, since the count is read after the new definition is in. Each definition has
// its own allocation, so pointers handed out stay valid while the list grows, until Clear or
// Assign destroys them.
TFieldDef* TFieldDefs::AddFieldDef() {
    defs_.push_back(std::make_unique<TFieldDef>());
    defs_.back()->FieldNo = Count();
    return defs_.back().get();
}

int TFieldDefs::IndexOf(const QString& name) const {
    for (int i = 0; i < Count(); ++i)
        if (defs_[size_t(i)]->Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name) const {
    const int i = IndexOf(name);
    if (i < 0)
        throw EDatabaseError(FieldMessage("Field '%1' not found", name));
    return defs_[size_t(i)].get();
}

void TFieldDefs::Clear() {
    defs_.clear();
}

// Copies each definition into a new object, so the two lists share none, and renumbers from 1
// whatever numbers the source carried. Assigning a list to itself must return early, since
// clearing would empty the source too.
void TFieldDefs::Assign(const TFieldDefs& source) {
    if (&source == this)
        return;
    defs_.clear();
    for (const auto& d : source.defs_) {
        defs_.push_back(std::make_unique<TFieldDef>(*d));
        defs_.back()->FieldNo = Count();
    }
}

// ---- TField --------------------------------------------------------------------------------

TField::TField(QObject* owner) : QObject(owner) {}

// A field destroyed on its own takes itself off the dataset's list, which would otherwise keep a
// dangling pointer.
TField::~TField() {
    if (dataSet_)
        dataSet_->RemoveField(this);
}

// Compares names along Qt's meta-object chain, so it matches the class itself and its ancestors by
// exact spelling. A class declared without Q_OBJECT is known there by its nearest ancestor's name.
bool TField::InheritsFrom(const char* className) const {
    for (const QMetaObject* m = metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), className) == 0)
            return true;
    return false;
}

// Both datasets must be closed, and both are checked before either changes, so a refusal leaves
// the field where it was. The pointer is set after AddField returns: if that throws, the field
// belongs to no dataset and its destructor removes it from none.
void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    if (dataSet)
        dataSet->CheckInactive();
    if (dataSet_) {
        dataSet_->CheckInactive();
        dataSet_->RemoveField(this);
        dataSet_ = nullptr;
    }
    if (dataSet) {
        dataSet->AddField(this);
        dataSet_ = dataSet;
    }
}

void TField::SetFieldName(const QString& name) {
    // The comparison with the current name lets a field change just its case, as from "id" to
    // "ID"; a case-blind lookup would otherwise find this very field. Without a dataset no
    // duplicate check is made.
    if (dataSet_ && name.compare(fieldName_, Qt::CaseInsensitive) != 0 && dataSet_->FindField(name))
        throw EDatabaseError(FieldMessage("Duplicate field name '%1'", name));
    fieldName_ = name;
}

void TField::SetSize(int size) {
    CheckTypeSize(size);
    size_ = size;
}

void TField::CheckTypeSize(int size) const {
    if (size < 0)
        throw EDatabaseError(QStringLiteral("Invalid field size"));
}

int TField::Index() const {
    return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1;
}

void TField::SetIndex(int index) {
    if (!dataSet_)
        return;
    QList<TField*>& list = dataSet_->fields_.list_;
    const int from = list.indexOf(this);
    // The target is clamped to the list: with 5 fields, 9 becomes 4 and -2 becomes 0. A field
    // already in that place returns below without a layout event.
    index = qBound(0, index, int(list.size()) - 1);
    if (from < 0 || from == index)
        return;
    list.move(from, index);
    if (dataSet_->Active())
        dataSet_->DataEvent(deLayoutChange);
}

void TField::SetVisible(bool v) {
    if (visible_ == v)
        return;
    visible_ = v;
    if (dataSet_ && dataSet_->Active())
        dataSet_->DataEvent(deLayoutChange);
}

void TField::SetDisplayLabel(const QString& v) {
    // Stored empty when it equals the name, so a renamed field keeps showing its name.
    const QString label = v == fieldName_ ? QString() : v;
    // The reduced label is what gets compared, so giving an unlabelled field its own name changes
    // nothing and sends no event.
    if (displayLabel_ == label)
        return;
    displayLabel_ = label;
    if (dataSet_ && dataSet_->Active())
        dataSet_->DataEvent(deLayoutChange);
}

void TField::SetDisplayWidth(int v) {
    if (displayWidth_ == v)
        return;
    displayWidth_ = v;
    if (dataSet_ && dataSet_->Active())
        dataSet_->DataEvent(deLayoutChange);
}

void TField::SetFieldKind(TFieldKind kind) {
    if (kind == fieldKind_)
        return;
    // Changing the kind needs a closed dataset. Setting the same kind has already returned, so
    // that is allowed on an open one.
    if (dataSet_)
        dataSet_->CheckInactive();
    fieldKind_ = kind;
}

TDataSet* TField::LookupDataSet() const {
    return static_cast<TDataSet*>(lookupDataSet_.data());
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
    lookupDataSet_ = dataSet;
}

// While Validate runs its handler, reads get the proposed value instead of the row's, so the
// handler can judge it by reading the field as usual. False means null or no dataset, and the
// getters turn it into Null, zero, false or an empty text as fits their type.
bool TField::GetData(Variant& value) const {
    if (validating_) {
        value = *validating_;
        return !IsNullValue(value);
    }
    if (!dataSet_)
        return false;
    return dataSet_->GetFieldData(this, value);
}

void TField::SetData(const Variant& value) {
    if (!dataSet_)
        throw EDatabaseError(FieldMessage("Field '%1' has no dataset", DisplayName()));
    dataSet_->SetFieldData(this, value);
}

bool TField::IsNull() const {
    Variant v;
    return !GetData(v);
}

Variant TField::AsVariant() const {
    Variant v;
    return GetData(v) ? v : Variant::Null();
}

// Null and empty variants are routed to Clear. Anything else reaches the dataset with its type
// unchanged, since this base class converts nothing; descendants override it to convert first.
void TField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else
        SetData(value);
}

void TField::AccessError(const QString& typeName) const {
    throw EDatabaseError(
        QStringLiteral("Cannot access field '%1' as type %2").arg(DisplayName(), typeName));
}

void TField::RangeError(double value, double min, double max) const {
    throw EDatabaseError(
        QString::fromUtf8("%1 no es un valor válido para el campo '%2': admite de %3 a %4")
            .arg(FloatToStr(value), DisplayName(), FloatToStr(min), FloatToStr(max)));
}

QString TField::AsString() const {
    return VarToStr(AsVariant());
}
void TField::SetAsString(const QString& value) {
    SetAsVariant(Variant(value));
}

// Null reads as 0 rather than raising, so a caller that must tell them apart asks IsNull. A failed
// conversion raises EVariantError, which AccessError replaces with a database error naming the
// field. The other numeric, Boolean and date getters of this class follow the same pattern.
int TField::AsInteger() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return 0;
    try {
        return v.AsInteger();
    } catch (const EVariantError&) {
        AccessError(QStringLiteral("Integer"));
    }
}
void TField::SetAsInteger(int value) {
    SetAsVariant(Variant(value));
}

qint64 TField::AsLargeInt() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return 0;
    try {
        return v.AsInt64();
    } catch (const EVariantError&) {
        AccessError(QStringLiteral("LargeInt"));
    }
}
void TField::SetAsLargeInt(qint64 value) {
    SetAsVariant(Variant(qlonglong(value)));
}

double TField::AsFloat() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return 0;
    try {
        return v.AsDouble();
    } catch (const EVariantError&) {
        AccessError(QStringLiteral("Float"));
    }
}
void TField::SetAsFloat(double value) {
    SetAsVariant(Variant(value));
}

Currency TField::AsCurrency() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return {};
    try {
        return v.AsCurrency();
    } catch (const EVariantError&) {
        AccessError(QStringLiteral("Currency"));
    }
}
void TField::SetAsCurrency(Currency value) {
    SetAsVariant(Variant(value));
}

bool TField::AsBoolean() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return false;
    try {
        return v.AsBoolean();
    } catch (const EVariantError&) {
        AccessError(QStringLiteral("Boolean"));
    }
}
void TField::SetAsBoolean(bool value) {
    SetAsVariant(Variant(value));
}

TDateTime TField::AsDateTime() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return 0;
    try {
        return v.AsDateTime();
    } catch (const EVariantError&) {
        AccessError(QStringLiteral("DateTime"));
    }
}
void TField::SetAsDateTime(TDateTime value) {
    // FromDate keeps the value typed as a date rather than as a plain number.
    SetAsVariant(Variant::FromDate(value));
}

QByteArray TField::AsBytes() const {
    const Variant v = AsVariant();
    if (IsNullValue(v))
        return {};
    // An array variant gives its bytes directly; other values go out as the UTF-8 form of their
    // text.
    if (VarIsArray(v))
        return v.AsBytes();
    return AsString().toUtf8();
}
void TField::SetAsBytes(const QByteArray& value) {
    SetAsVariant(Variant(value));
}

// The base class has one text for both showing and editing, so the flag is ignored. Classes with
// formats override this.
void TField::GetTextValue(QString& text, bool /*displayText*/) const {
    text = AsString();
}

void TField::SetTextValue(const QString& text) {
    SetAsString(text);
}

// A handler in OnGetText replaces GetTextValue altogether: it starts from an empty text and has to
// fill it. True asks for the text to show, while Text passes false for the one to edit.
QString TField::DisplayText() const {
    QString text;
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, true);
    else
        GetTextValue(text, true);
    return text;
}

QString TField::Text() const {
    QString text;
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, false);
    else
        GetTextValue(text, false);
    return text;
}

// With OnSetText assigned, SetTextValue does not run, so storing the value is up to the handler.
void TField::SetText(const QString& text) {
    if (OnSetText)
        OnSetText(this, text);
    else
        SetTextValue(text);
}

Variant TField::OldValue() const {
    return dataSet_ ? dataSet_->GetOldFieldValue(this) : Variant::Null();
}

void TField::Validate(const Variant& value) {
    if (!OnValidate)
        return;
    // From here until the handler returns or throws, GetData answers with this value. The guard
    // then puts the previous pointer back, so a nested validation returns to the outer value and
    // no pointer to the caller's variant outlives the call.
    Restore<const Variant*> guard(validating_, &value);
    OnValidate(this);
}

void TField::Change() {
    if (OnChange)
        OnChange(this);
}

void TField::FocusControl() {
    if (dataSet_ && dataSet_->Active())
        dataSet_->DataEvent(deFocusControl, this);
}

// The field must be writable and attached, its kind must be stored data or internally calculated,
// and the dataset must allow changes both in general and for this field. Calculated, lookup and
// aggregate fields are refused before the dataset is asked.
bool TField::CanModify() const {
    if (readOnly_ || !dataSet_)
        return false;
    if (fieldKind_ != fkData && fieldKind_ != fkInternalCalc)
        return false;
    return dataSet_->CanModify() && dataSet_->CanModifyField(*this);
}

bool TField::IsValidChar(QChar /*ch*/) const {
    return true;
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::Fields(int index) const {
    if (index < 0 || index >= Count())
        throw EDatabaseError(QStringLiteral("Field index out of range"));
    return list_[index];
}

int TFields::IndexOf(const TField* field) const {
    return int(list_.indexOf(const_cast<TField*>(field)));
}

TField* TFields::FindField(const QString& name) const {
    for (TField* f : list_)
        if (f->fieldName_.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

// Raises for a missing name where FindField answers null, so it suits fields that have to exist.
TField* TFields::FieldByName(const QString& name) const {
    TField* f = FindField(name);
    if (!f)
        throw EDatabaseError(FieldMessage("Field '%1' not found", name));
    return f;
}

// Goes by the number kept in the field, not by its place in the list, which SetIndex can change.
TField* TFields::FieldByNumber(int fieldNo) const {
    for (TField* f : list_)
        if (f->fieldNo_ == fieldNo)
            return f;
    return nullptr;
}

// ---- Text fields ---------------------------------------------------------------------------

TStringField::TStringField(QObject* owner) : TField(owner) {
    dataType_ = ftString;
    size_ = 20;
}

void TStringField::CheckTypeSize(int size) const {
    if (size < 0)
        throw EDatabaseError(QStringLiteral("Invalid field size"));
}

// The native read is tried first and avoids building a variant. When it yields neither text nor
// null, the variant path converts what the dataset holds. Null and an empty text both come back as
// an empty string, so IsNull is needed to tell them apart.
QString TStringField::AsString() const {
    TNativeValue n;
    if (ReadNative(n)) {
        if (n.kind == TNativeValue::nvText)
            return std::move(n.Text);
        if (n.kind == TNativeValue::nvNull)
            return QString();
    }
    Variant v;
    if (!GetData(v))
        return QString();
    // The value read is this call's own: its text is handed over rather than copied.
    if (QString* text = v.StringPtr())
        return std::move(*text);
    return VarToStr(v);
}

// Cuts a long text to the field's size instead of refusing it: with size 20, a text of 25
// characters keeps the first 20. Size 0 means no limit. The variant, number, Boolean and date
// setters below pass through here, so their text can be cut too.
void TStringField::SetAsString(const QString& value) {
    SetData(Variant(size_ > 0 && value.size() > size_ ? value.left(size_) : value));
}

void TStringField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else
        SetAsString(VarToStr(value));
}

int TStringField::AsInteger() const {
    const QString s = AsString();
    // An empty text, which is also what null gives, counts as 0 and never reaches the parser.
    return s.isEmpty() ? 0 : StrToInt(s);
}
qint64 TStringField::AsLargeInt() const {
    const QString s = AsString();
    return s.isEmpty() ? 0 : StrToInt64(s);
}
double TStringField::AsFloat() const {
    const QString s = AsString();
    return s.isEmpty() ? 0 : StrToFloat(s);
}
// Looks at the first character alone: "Yes", "true" and "1" are true, while "0", "No", "on" and an
// empty text are false. Text it does not recognise is false, not an error.
bool TStringField::AsBoolean() const {
    const QString s = AsString();
    return !s.isEmpty() && QStringLiteral("YyTt1").contains(s.at(0));
}
TDateTime TStringField::AsDateTime() const {
    const QString s = AsString();
    return s.isEmpty() ? 0 : StrToDateTime(s);
}
void TStringField::SetAsInteger(int value) {
    SetAsString(IntToStr(value));
}
void TStringField::SetAsLargeInt(qint64 value) {
    SetAsString(IntToStr(value));
}
void TStringField::SetAsFloat(double value) {
    SetAsString(FloatToStr(value));
}
void TStringField::SetAsBoolean(bool value) {
    SetAsString(BoolToStr(value, true));
}
void TStringField::SetAsDateTime(TDateTime value) {
    SetAsString(DateTimeToStr(value));
}

TWideStringField::TWideStringField(QObject* owner) : TStringField(owner) {
    dataType_ = ftWideString;
}

TGuidField::TGuidField(QObject* owner) : TStringField(owner) {
    dataType_ = ftGuid;
    size_ = 38;
}

// ---- Numbers -------------------------------------------------------------------------------

TNumericField::TNumericField(QObject* owner) : TField(owner) {
    alignment_ = taRightJustify;
}

void TNumericField::SetDisplayFormat(const QString& v) {
    if (displayFormat_ == v)
        return;
    displayFormat_ = v;
    // An open dataset passes the change on so that its controls can show the new format; otherwise
    // the format is just stored.
    if (DataSet() && DataSet()->Active())
        DataSet()->DataEvent(deLayoutChange);
}

// The edit format counts for editing when one is set; in the other cases the display format
// serves. With "#,##0.00" for display and "0.##" for editing, each text gets its own, but with no
// edit format both get the first.
QString TNumericField::TextFormat(bool displayText) const {
    return displayText || editFormat_.isEmpty() ? displayFormat_ : editFormat_;
}

// Judges one character at a time, so a sequence such as "1-e" passes here and is left to the
// setter's parser. The exponent letters are let in so that 1e5 can be typed; integer fields
// override this to refuse them and the separator.
bool TNumericField::IsValidChar(QChar ch) const {
    return ch.isDigit() || ch == u'+' || ch == u'-' || ch == FormatSettings().DecimalSeparator ||
           ch == u'e' || ch == u'E';
}

TIntegerField::TIntegerField(QObject* owner) : TNumericField(owner) {
    dataType_ = ftInteger;
}

bool TIntegerField::IsValidChar(QChar ch) const {
    return ch.isDigit() || ch == u'+' || ch == u'-';
}

// Zero in both limits means none were set, and the bounds follow the data type. Once either is
// nonzero the pair replaces them: 0 and 100 hold an ftSmallint field to 0..100. HighBound must
// test the same condition, or the two ends would come from different sources.
qint64 TIntegerField::LowBound() const {
    if (minValue_ != 0 || maxValue_ != 0)
        return minValue_;
    switch (dataType_) {
    case ftSmallint:
        return -32768;
    case ftShortint:
        return -128;
    case ftByte:
    case ftWord:
    case ftLongWord:
        return 0;
    case ftLargeint:
        return std::numeric_limits<qint64>::min();
    // ftInteger and ftAutoInc land here and take the signed 32-bit range.
    default:
        return std::numeric_limits<qint32>::min();
    }
}

qint64 TIntegerField::HighBound() const {
    if (minValue_ != 0 || maxValue_ != 0)
        return maxValue_;
    switch (dataType_) {
    case ftSmallint:
        return 32767;
    case ftShortint:
        return 127;
    case ftByte:
        return 255;
    case ftWord:
        return 65535;
    case ftLongWord:
        return std::numeric_limits<quint32>::max();
    case ftLargeint:
        return std::numeric_limits<qint64>::max();
    default:
        return std::numeric_limits<qint32>::max();
    }
}

Variant TIntegerField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    // Narrowed to int, which holds the types of up to 32 signed bits; TLargeintField overrides
    // this for wider ones.
    return Variant(int(v.AsInt64()));
}

// Sorts the value by its variant type so that each kind gets its own conversion: text is parsed, a
// float is rounded and the rest is read as a 64-bit integer. These ways end in SetAsLargeInt,
// where the range is checked.
void TIntegerField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsStr(value))
        SetAsString(VarToStr(value));
    else if (VarIsFloat(value))
        SetAsFloat(value.AsDouble());
    else
        SetAsLargeInt(value.AsInt64());
}

QString TIntegerField::AsString() const {
    Variant v;
    return GetData(v) ? IntToStr(v.AsInt64()) : QString();
}

// An empty text clears the field instead of failing. Other text is parsed at 64 bits whatever the
// field's type, so 70000 in an ftSmallint field counts as a valid number and fails later, with the
// range message rather than the one for bad numbers.
void TIntegerField::SetAsString(const QString& value) {
    if (value.isEmpty()) {
        Clear();
        return;
    }
    qint64 n = 0;
    if (!TryStrToInt64(value, n))
        throw EDatabaseError(
            QString::fromUtf8("'%1' no es un número entero válido para el campo '%2'")
                .arg(value, DisplayName()));
    SetAsLargeInt(n);
}

// Both paths narrow with a cast, so values past the int range need AsLargeInt.
int TIntegerField::AsInteger() const {
    TNativeValue n;
    if (ReadNative(n)) {
        if (n.kind == TNativeValue::nvInt)
            return int(n.Int);
        if (n.kind == TNativeValue::nvNull)
            return 0;
    }
    Variant v;
    return GetData(v) ? int(v.AsInt64()) : 0;
}
void TIntegerField::SetAsInteger(int value) {
    SetAsLargeInt(value);
}

qint64 TIntegerField::AsLargeInt() const {
    TNativeValue n;
    if (ReadNative(n)) {
        if (n.kind == TNativeValue::nvInt)
            return n.Int;
        if (n.kind == TNativeValue::nvNull)
            return 0;
    }
    Variant v;
    return GetData(v) ? v.AsInt64() : 0;
}

// The integer setters meet here, so this check covers them all. By default, 300 in an ftByte field
// exceeds the upper bound of 255 and raises before the dataset is touched.
void TIntegerField::SetAsLargeInt(qint64 value) {
    const qint64 lo = LowBound();
    const qint64 hi = HighBound();
    if (value < lo || value > hi)
        RangeError(double(value), double(lo), double(hi));
    // These two types can exceed an int, ftLongWord reaching 4294967295, so their value stays 64
    // bits wide. The default bounds of the others fit an int.
    if (dataType_ == ftLargeint || dataType_ == ftLongWord)
        SetData(Variant(qlonglong(value)));
    else
        SetData(Variant(int(value)));
}

double TIntegerField::AsFloat() const {
    return double(AsLargeInt());
}

// 2.5 gives 2 and 3.5 gives 4. The range check sees the rounded number, so an ftByte field with
// default bounds accepts 255.4 as 255.
void TIntegerField::SetAsFloat(double value) {
    // The classic rounding of a floating value to an integer (halves to even).
    SetAsLargeInt(Variant(value).AsInt64());
}

void TIntegerField::GetTextValue(QString& text, bool displayText) const {
    Variant v;
    // Null gives an empty text and not "0", so a blank and a zero look different.
    if (!GetData(v)) {
        text.clear();
        return;
    }
    const QString fmt = TextFormat(displayText);
    text = fmt.isEmpty() ? IntToStr(v.AsInt64()) : FormatFloat(fmt, double(v.AsInt64()));
}

TSmallintField::TSmallintField(QObject* owner) : TIntegerField(owner) {
    dataType_ = ftSmallint;
}
TShortintField::TShortintField(QObject* owner) : TIntegerField(owner) {
    dataType_ = ftShortint;
}
TByteField::TByteField(QObject* owner) : TIntegerField(owner) {
    dataType_ = ftByte;
}
TWordField::TWordField(QObject* owner) : TIntegerField(owner) {
    dataType_ = ftWord;
}
TAutoIncField::TAutoIncField(QObject* owner) : TIntegerField(owner) {
    dataType_ = ftAutoInc;
}

TLargeintField::TLargeintField(QObject* owner) : TIntegerField(owner) {
    dataType_ = ftLargeint;
}

// The same read as in the base class but without narrowing to int. TLongWordField inherits it for
// values above 2147483647.
Variant TLargeintField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    return Variant(qlonglong(v.AsInt64()));
}

TLongWordField::TLongWordField(QObject* owner) : TLargeintField(owner) {
    dataType_ = ftLongWord;
}

TFloatField::TFloatField(QObject* owner) : TNumericField(owner) {
    dataType_ = ftFloat;
}

void TFloatField::SetPrecision(int v) {
    // Keeps the precision between 2 and 15 significant digits: 0 becomes 2 and 20 becomes 15, the
    // number of decimal digits a double is sure to preserve.
    precision_ = qBound(2, v, 15);
}

Variant TFloatField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    return Variant(v.AsDouble());
}

void TFloatField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsStr(value))
        SetAsString(VarToStr(value));
    else
        SetAsFloat(value.AsDouble());
}

QString TFloatField::AsString() const {
    Variant v;
    return GetData(v) ? FloatToStr(v.AsDouble()) : QString();
}

void TFloatField::SetAsString(const QString& value) {
    if (value.isEmpty()) {
        Clear();
        return;
    }
    double d = 0;
    // The Try form answers false instead of raising, which lets the message name the field.
    if (!TryStrToFloat(value, d))
        throw EDatabaseError(QString::fromUtf8("'%1' no es un número válido para el campo '%2'")
                                 .arg(value, DisplayName()));
    SetAsFloat(d);
}

// A native value of another kind, nvInt for example, falls through to the variant, which converts
// it to a double.
double TFloatField::AsFloat() const {
    TNativeValue n;
    if (ReadNative(n)) {
        if (n.kind == TNativeValue::nvFloat)
            return n.Float;
        if (n.kind == TNativeValue::nvNull)
            return 0.0;
    }
    Variant v;
    return GetData(v) ? v.AsDouble() : 0.0;
}

void TFloatField::SetAsFloat(double value) {
    // With both limits at 0 no range applies. Once either is nonzero both count, ends included,
    // and the check runs before anything is stored.
    if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
        RangeError(value, minValue_, maxValue_);
    SetData(Variant(value));
}

int TFloatField::AsInteger() const {
    return Variant(AsFloat()).AsInteger();
}
// Uses the same Variant conversion as TIntegerField::SetAsFloat, so 2.5 read here and 2.5 written
// there both give 2.
qint64 TFloatField::AsLargeInt() const {
    return Variant(AsFloat()).AsInt64();
}
Currency TFloatField::AsCurrency() const {
    return Currency::FromDouble(AsFloat());
}

void TFloatField::GetTextValue(QString& text, bool displayText) const {
    Variant v;
    if (!GetData(v)) {
        text.clear();
        return;
    }
    const double d = v.AsDouble();
    const QString fmt = TextFormat(displayText);
    // A format that is set wins over the currency flag, and the flag over general notation. In the
    // currency case the number of decimals comes from the regional settings, and the text for
    // editing is in fixed notation, without the currency symbol.
    if (!fmt.isEmpty())
        text = FormatFloat(fmt, d);
    else if (currency_)
        text = FloatToStrF(d, displayText ? ffCurrency : ffFixed, precision_,
                           FormatSettings().CurrencyDecimals);
    else
        text = FloatToStrF(d, ffGeneral, precision_, 0);
}

TCurrencyField::TCurrencyField(QObject* owner) : TFloatField(owner) {
    dataType_ = ftCurrency;
    // Selects the currency branch of GetTextValue. The value itself is still handled as a double,
    // unlike in TBCDField.
    SetCurrency(true);
}
TExtendedField::TExtendedField(QObject* owner) : TFloatField(owner) {
    dataType_ = ftExtended;
}
TSingleField::TSingleField(QObject* owner) : TFloatField(owner) {
    dataType_ = ftSingle;
    // A single-precision number carries about 7 significant decimal digits; showing more would
    // expose noise from its conversion to double.
    SetPrecision(7);
}

TBCDField::TBCDField(QObject* owner) : TNumericField(owner) {
    dataType_ = ftBCD;
    size_ = 4;
}

// Size is the number of decimals here, not a length. Currency keeps four, so more are refused;
// TFMTBCDField raises the limit to Decimal::MaxScale.
void TBCDField::CheckTypeSize(int size) const {
    if (size < 0 || size > 4)
        throw EDatabaseError(QStringLiteral("Invalid field size"));
}

Variant TBCDField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    // A decimal variant may hold more than Currency can, so it is passed on whole. Other stored
    // types come out as Currency.
    if (v.VarType() == varDecimal)
        return v;
    return Variant(v.AsCurrency());
}

// The decimal case is told apart so that such a value is not squeezed through Currency on its way
// in. Text goes to the parser, and other numbers, doubles included, are converted to Currency.
void TBCDField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsStr(value))
        SetAsString(VarToStr(value));
    else if (value.VarType() == varDecimal)
        SetAsDecimal(value.AsDecimal());
    else
        SetAsCurrency(value.AsCurrency());
}

QString TBCDField::AsString() const {
    Variant v;
    if (!GetData(v))
        return QString();
    if (v.VarType() == varDecimal)
        return v.AsString();
    return CurrToStr(v.AsCurrency());
}

void TBCDField::SetAsString(const QString& value) {
    if (value.isEmpty()) {
        Clear();
        return;
    }
    // Exact first: Currency would round a fifth decimal and refuse values beyond 9.22e14.
    Decimal d;
    if (Decimal::TryParse(value, FormatSettings().DecimalSeparator, d)) {
        SetAsDecimal(d);
        return;
    }
    // Reached when the exact parser refuses the text. This one is given the whole set of regional
    // settings, not just the decimal separator, and has the last word before the error.
    Currency c;
    if (!TryStrToCurr(value, c, FormatSettings()))
        throw EDatabaseError(QString::fromUtf8("'%1' no es un número válido para el campo '%2'")
                                 .arg(value, DisplayName()));
    SetAsCurrency(c);
}

Currency TBCDField::AsCurrency() const {
    TNativeValue n;
    if (ReadNative(n)) {
        // The native integer is already scaled by 10000, as Currency holds it: 125000 stands for
        // 12.5. FromScaled takes it as it is, without multiplying again.
        if (n.kind == TNativeValue::nvCurrency)
            return Currency::FromScaled(n.Int);
        if (n.kind == TNativeValue::nvNull)
            return Currency{};
    }
    Variant v;
    return GetData(v) ? v.AsCurrency() : Currency{};
}

void TBCDField::SetAsCurrency(Currency value) {
    SetData(Variant(value));
}

double TBCDField::AsFloat() const {
    Variant v;
    return GetData(v) ? v.AsDouble() : 0;
}

// Currency ends near 9.22e14, so values from 9.2e14 up try Decimal first: 1e15 takes that way,
// while 100.5 goes through Currency. The absolute value makes the test serve large negative
// numbers as well.
void TBCDField::SetAsFloat(double value) {
    Decimal d;
    if (std::fabs(value) >= 9.2e14 && Decimal::TryFromDouble(value, d))
        SetAsDecimal(d);
    else
        SetAsCurrency(Currency::FromDouble(value));
}

Decimal TBCDField::AsDecimal() const {
    Variant v;
    return GetData(v) ? v.AsDecimal() : Decimal{};
}

// Currency is preferred whenever the value converts, so a decimal variant is stored just for the
// rest. Of those, one with more than four decimals is rescaled to four, and one with four or fewer
// is stored unchanged.
void TBCDField::SetAsDecimal(Decimal value) {
    Currency c;
    if (value.TryToCurrency(c)) {
        SetAsCurrency(c);
        return;
    }
    Decimal kept = value;
    if (value.Scale > 4)
        value.TryRescale(4, kept);
    SetData(Variant(kept));
}

int TBCDField::AsInteger() const {
    Variant v;
    return GetData(v) ? v.AsInteger() : 0;
}
qint64 TBCDField::AsLargeInt() const {
    Variant v;
    return GetData(v) ? v.AsInt64() : 0;
}

void TBCDField::GetTextValue(QString& text, bool displayText) const {
    Variant v;
    if (!GetData(v)) {
        text.clear();
        return;
    }
    const QString fmt = TextFormat(displayText);
    // What the dataset returned picks the formatter, not the field's class. Both branches keep the
    // same order of choice: a format that is set, then the currency flag, then plain digits.
    if (v.VarType() == varDecimal) {
        // Every digit the value has, also beyond the fourth decimal or Currency's range.
        const Decimal d = v.AsDecimal();
        if (!fmt.isEmpty())
            text = FormatDecimal(fmt, d);
        else if (currency_)
            text = DecimalToStrF(d, displayText ? ffCurrency : ffFixed,
                                 FormatSettings().CurrencyDecimals);
        else
            text = d.ToString(FormatSettings().DecimalSeparator);
        return;
    }
    const Currency c = v.AsCurrency();
    if (!fmt.isEmpty())
        text = FormatCurr(fmt, c);
    else if (currency_)
        text = CurrToStrF(c, displayText ? ffCurrency : ffFixed, FormatSettings().CurrencyDecimals);
    else
        text = CurrToStr(c);
}

TFMTBCDField::TFMTBCDField(QObject* owner) : TBCDField(owner) {
    dataType_ = ftFMTBcd;
}

void TFMTBCDField::CheckTypeSize(int size) const {
    if (size < 0 || size > Decimal::MaxScale)
        throw EDatabaseError(QStringLiteral("Invalid field size"));
}

// Gives a decimal variant even when the dataset holds Currency, so callers meet one type, or Null,
// whatever the stored form.
Variant TFMTBCDField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    return Variant(v.AsDecimal());
}

// Replaces the Currency route of the base class, so that 0.000125 keeps its six decimals when
// Size() is 6 or more. A double that Decimal cannot take raises the range error.
void TFMTBCDField::SetAsFloat(double value) {
    Decimal d;
    if (!Decimal::TryFromDouble(value, d))
        RangeError(value, -9.22e18, 9.22e18);
    SetAsDecimal(d);
}

// Does without the base class's preference for Currency and limits the decimals by Size() instead
// of four. With size 6, a scale of 8 is rescaled to 6 and a scale of 3 is left alone.
void TFMTBCDField::SetAsDecimal(Decimal value) {
    Decimal kept = value;
    if (value.Scale > Size())
        value.TryRescale(Size(), kept);
    SetData(Variant(kept));
}

// ---- Dates, times, Boolean -----------------------------------------------------------------

TDateTimeField::TDateTimeField(QObject* owner) : TField(owner) {
    dataType_ = ftDateTime;
}

void TDateTimeField::SetDisplayFormat(const QString& v) {
    if (displayFormat_ == v)
        return;
    displayFormat_ = v;
    if (DataSet() && DataSet()->Active())
        DataSet()->DataEvent(deLayoutChange);
}

Variant TDateTimeField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    return Variant::FromDate(v.AsDateTime());
}

void TDateTimeField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsStr(value))
        SetAsString(VarToStr(value));
    else
        SetAsDateTime(value.AsDateTime());
}

// Null reads as 0.0, which is also a valid date-time value, so IsNull is what tells them apart.
TDateTime TDateTimeField::AsDateTime() const {
    TNativeValue n;
    if (ReadNative(n)) {
        if (n.kind == TNativeValue::nvDate)
            return n.Float;
        if (n.kind == TNativeValue::nvNull)
            return 0.0;
    }
    Variant v;
    return GetData(v) ? v.AsDateTime() : 0.0;
}

// Drops the part the type does not hold: of 45000.75, an ftDate field keeps 45000 and an ftTime
// field 0.75. The text and variant setters end here, so they need no trimming of their own.
void TDateTimeField::SetAsDateTime(TDateTime value) {
    if (dataType_ == ftDate)
        value = DateOf(value);
    else if (dataType_ == ftTime)
        value = TimeOf(value);
    SetData(Variant::FromDate(value));
}

QString TDateTimeField::AsString() const {
    QString text;
    // Naming the class makes this a non-virtual call. A descendant's GetTextValue that used
    // AsString would otherwise come back here without end. Passing false leaves the display format
    // out of the result.
    TDateTimeField::GetTextValue(text, false);
    return text;
}

void TDateTimeField::SetAsString(const QString& value) {
    if (value.isEmpty()) {
        Clear();
        return;
    }
    // The parser follows the field's type, so a time field can be given a bare time and a date
    // field a bare date.
    switch (dataType_) {
    case ftDate:
        SetAsDateTime(StrToDate(value));
        break;
    case ftTime:
        SetAsDateTime(StrToTime(value));
        break;
    default:
        SetAsDateTime(StrToDateTime(value));
        break;
    }
}

void TDateTimeField::GetTextValue(QString& text, bool displayText) const {
    Variant v;
    if (!GetData(v)) {
        text.clear();
        return;
    }
    QString fmt;
    // The display format serves for showing, not for editing. Failing that, a date takes the short
    // date format and a time the long time format, while a full date-time passes an empty format
    // and leaves the choice to FormatDateTime.
    if (displayText && !displayFormat_.isEmpty())
        fmt = displayFormat_;
    else if (dataType_ == ftDate)
        fmt = FormatSettings().ShortDateFormat;
    else if (dataType_ == ftTime)
        fmt = FormatSettings().LongTimeFormat;
    text = FormatDateTime(fmt, v.AsDateTime());
}

TDateField::TDateField(QObject* owner) : TDateTimeField(owner) {
    dataType_ = ftDate;
}
TTimeField::TTimeField(QObject* owner) : TDateTimeField(owner) {
    dataType_ = ftTime;
}

TBooleanField::TBooleanField(QObject* owner) : TField(owner) {
    dataType_ = ftBoolean;
}

// Splits at the first semicolon, with the true text first: "Sí;No" gives "Sí" and "No". Without a
// semicolon the whole string is the true text and the false text is empty. An empty string
// restores "True" and "False".
void TBooleanField::SetDisplayValues(const QString& v) {
    displayValues_ = v;
    if (v.isEmpty()) {
        trueText_ = QStringLiteral("True");
        falseText_ = QStringLiteral("False");
        return;
    }
    const int sep = int(v.indexOf(u';'));
    trueText_ = sep < 0 ? v : v.left(sep);
    falseText_ = sep < 0 ? QString() : v.mid(sep + 1);
}

Variant TBooleanField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    return Variant(v.AsBoolean());
}

void TBooleanField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsStr(value))
        SetAsString(VarToStr(value));
    else
        SetAsBoolean(value.AsBoolean());
}

bool TBooleanField::AsBoolean() const {
    Variant v;
    // Null reads as false, and the short circuit keeps the conversion from running on a value
    // GetData reported as null.
    return GetData(v) && v.AsBoolean();
}

void TBooleanField::SetAsBoolean(bool value) {
    SetData(Variant(value));
}

QString TBooleanField::AsString() const {
    Variant v;
    if (!GetData(v))
        return {};
    return v.AsBoolean() ? trueText_ : falseText_;
}

void TBooleanField::SetAsString(const QString& value) {
    if (value.isEmpty()) {
        Clear();
        return;
    }
    // A leading part of either text is enough, whatever its case: "f" and "FAL" both match
    // "False". The false text is tried first, so an input that begins both gives false. An input
    // longer than a text does not match it, because left() then returns that whole shorter text.
    if (falseText_.left(value.size()).compare(value, Qt::CaseInsensitive) == 0)
        SetAsBoolean(false);
    else if (trueText_.left(value.size()).compare(value, Qt::CaseInsensitive) == 0)
        SetAsBoolean(true);
    else
        throw EDatabaseError(
            QString::fromUtf8("'%1' no es un valor lógico válido para el campo '%2'")
                .arg(value, DisplayName()));
}

// ---- Binary and blobs ----------------------------------------------------------------------

TBinaryField::TBinaryField(QObject* owner) : TField(owner) {
    dataType_ = ftBytes;
}

Variant TBinaryField::AsVariant() const {
    Variant v;
    return GetData(v) ? v : Variant::Null();
}

void TBinaryField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsArray(value))
        SetAsBytes(value.AsBytes());
    else
        SetAsString(VarToStr(value));
}

QByteArray TBinaryField::AsBytes() const {
    Variant v;
    if (!GetData(v))
        return {};
    return VarIsArray(v) ? v.AsBytes() : VarToStr(v).toLatin1();
}

void TBinaryField::SetAsBytes(const QByteArray& value) {
    SetData(Variant(value));
}

// Latin-1 gives each of the 256 byte values one character, so bytes survive the trip to text and
// back through SetAsString. UTF-8 would not do, since a byte such as 0xFF is invalid in it.
QString TBinaryField::AsString() const {
    return QString::fromLatin1(AsBytes());
}

void TBinaryField::SetAsString(const QString& value) {
    // A character past Latin-1 has no byte of its own: it would be stored as '?'.
    for (qsizetype i = 0; i < value.size(); ++i) {
        // "é" (U+00E9) passes and "€" (U+20AC) does not. Nothing is stored until the whole text
        // has been checked.
        if (value.at(i).unicode() < 0x100)
            continue;
        // A character above U+FFFF takes two QChars. Joining them lets the message report U+1F600,
        // say, and not its first half, U+D83D. The length test keeps a high surrogate at the very
        // end from reading past the text.
        const char32_t code = value.at(i).isHighSurrogate() && i + 1 < value.size()
                                  ? QChar::surrogateToUcs4(value.at(i), value.at(i + 1))
                                  : char32_t(value.at(i).unicode());
        throw EDatabaseError(
            QString::fromUtf8("El campo %1 es binario: no admite el carácter \"%2\" (U+%3), que no "
                              "cabe en un byte.")
                .arg(DisplayName(), QString::fromUcs4(&code, 1),
                     QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper()));
    }
    SetAsBytes(value.toLatin1());
}

TBytesField::TBytesField(QObject* owner) : TBinaryField(owner) {
    dataType_ = ftBytes;
    size_ = 16;
}

TVarBytesField::TVarBytesField(QObject* owner) : TBinaryField(owner) {
    dataType_ = ftVarBytes;
    size_ = 16;
}

TBlobField::TBlobField(QObject* owner) : TBinaryField(owner) {
    dataType_ = ftBlob;
}

void TBlobField::GetTextValue(QString& text, bool displayText) const {
    if (!displayText) {
        text = AsString();
        return;
    }
    // For showing, a placeholder stands in for the content, and its case tells whether there is
    // any: with a type text of "Memo", "(Memo)" is a null field and "(MEMO)" a filled one.
    const QString name = BlobTypeText();
    text = u'(' + (IsNull() ? name : name.toUpper()) + u')';
}

TGraphicField::TGraphicField(QObject* owner) : TBlobField(owner) {
    dataType_ = ftGraphic;
}

TMemoField::TMemoField(QObject* owner) : TBlobField(owner) {
    dataType_ = ftMemo;
}

Variant TMemoField::AsVariant() const {
    Variant v;
    if (!GetData(v))
        return Variant::Null();
    // Goes through AsString so that a memo held as bytes comes out as text too.
    return Variant(AsString());
}

void TMemoField::SetAsVariant(const Variant& value) {
    if (IsNullValue(value))
        Clear();
    else if (VarIsArray(value))
        SetAsBytes(value.AsBytes());
    else
        SetAsString(VarToStr(value));
}

QString TMemoField::AsString() const {
    Variant v;
    if (!GetData(v))
        return {};
    // The dataset may return a memo as bytes or as text. Bytes are read as UTF-8 here, not as the
    // Latin-1 of TBinaryField.
    return VarIsArray(v) ? QString::fromUtf8(v.AsBytes()) : VarToStr(v);
}

// Replaces the base class's setter and its one-byte limit, so a memo takes characters past
// Latin-1. An empty text is handed to the dataset as a value, whereas number and date fields clear
// on it.
void TMemoField::SetAsString(const QString& value) {
    SetData(Variant(value));
}

QByteArray TMemoField::AsBytes() const {
    return AsString().toUtf8();
}

// The bytes are decoded and stored as text, so they must be UTF-8: invalid sequences turn into
// replacement characters and cannot be read back as they were.
void TMemoField::SetAsBytes(const QByteArray& value) {
    SetAsString(QString::fromUtf8(value));
}

// Showing keeps the placeholder of TBlobField; editing gets the decoded text.
void TMemoField::GetTextValue(QString& text, bool displayText) const {
    if (displayText)
        TBlobField::GetTextValue(text, true);
    else
        text = AsString();
}

TWideMemoField::TWideMemoField(QObject* owner) : TMemoField(owner) {
    dataType_ = ftWideMemo;
}

TVariantField::TVariantField(QObject* owner) : TField(owner) {
    dataType_ = ftVariant;
}

// ---- Field classes -------------------------------------------------------------------------

TFieldClass DefaultFieldClass(TFieldType type) {
    // Several types share a class and are told apart by the data type CreateField sets afterwards:
    // ftString and ftFixedChar both become a TStringField, and the fixed-length flag is added
    // there.
    switch (type) {
    // An unknown type still gets the plain base class, whose getters convert whatever variant the
    // dataset returns.
    case ftUnknown:
        return FieldClassOf<TField>();
    case ftString:
    case ftFixedChar:
        return FieldClassOf<TStringField>();
    case ftWideString:
    case ftFixedWideChar:
        return FieldClassOf<TWideStringField>();
    case ftSmallint:
        return FieldClassOf<TSmallintField>();
    case ftInteger:
        return FieldClassOf<TIntegerField>();
    case ftWord:
        return FieldClassOf<TWordField>();
    case ftAutoInc:
        return FieldClassOf<TAutoIncField>();
    case ftShortint:
        return FieldClassOf<TShortintField>();
    case ftByte:
        return FieldClassOf<TByteField>();
    case ftLongWord:
        return FieldClassOf<TLongWordField>();
    case ftLargeint:
        return FieldClassOf<TLargeintField>();
    case ftBoolean:
        return FieldClassOf<TBooleanField>();
    case ftFloat:
        return FieldClassOf<TFloatField>();
    case ftCurrency:
        return FieldClassOf<TCurrencyField>();
    case ftExtended:
        return FieldClassOf<TExtendedField>();
    case ftSingle:
        return FieldClassOf<TSingleField>();
    case ftBCD:
        return FieldClassOf<TBCDField>();
    case ftFMTBcd:
        return FieldClassOf<TFMTBCDField>();
    case ftDate:
        return FieldClassOf<TDateField>();
    case ftTime:
        return FieldClassOf<TTimeField>();
    case ftDateTime:
        return FieldClassOf<TDateTimeField>();
    case ftBytes:
        return FieldClassOf<TBytesField>();
    case ftVarBytes:
        return FieldClassOf<TVarBytesField>();
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        return FieldClassOf<TBlobField>();
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
        return FieldClassOf<TMemoField>();
    case ftWideMemo:
        return FieldClassOf<TWideMemoField>();
    case ftGraphic:
        return FieldClassOf<TGraphicField>();
    case ftGuid:
        return FieldClassOf<TGuidField>();
    case ftVariant:
        return FieldClassOf<TVariantField>();
    // Types with no class here, such as ftCursor, ftADT and ftDataSet, give an empty TFieldClass.
    // It tests false, which is how TFieldDef::CreateField recognises a type it cannot build.
    default:
        return {};
    }
}
