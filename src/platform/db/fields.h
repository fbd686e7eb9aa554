#pragma once
// Field definitions and fields of the dataset model.
//
// TFieldDefs describe the columns a dataset offers (name, type, size, precision, required);
// they are plain objects owned by the dataset. Data fields are bound to a definition by name
// when the dataset opens; `FieldNo` is then the definition's 1-based number, which is also the
// position of the value in a row (TRecordValues in dataset.h).
//
// Fields are QObject components: the Qt parent is the owner and `objectName` the component
// name. Fields a dataset creates itself at open ("default fields", from its FieldDefs) have the
// dataset as owner and are destroyed when it closes. Fields created by code ("persistent"
// fields: calculated and lookup fields, or a chosen subset of columns) keep the owner they were
// created with and join a dataset with SetDataSet while it is closed; they survive a close.
// Deleting a field removes it from its dataset.
//
// Values are Variants in the field's native kind: text fields QString, integer fields int,
// large integers qint64, Boolean bool, float and currency fields double, BCD fields Currency,
// date and time fields varDate, blob and bytes fields QByteArray, memo fields QString. Null is
// Variant::Null(); an empty text or byte array is a value, not null.
//
// Texts use the process-wide format settings (FormatSettings(): decimal ",", dd/mm/yyyy).
// Failures raise EDatabaseError: "El campo 'X' debe tener un valor.", "Field 'X' cannot be
// modified", "Field 'X' not found"; a text or number the field cannot take is told in Spanish, as
// the user typed it: "'abc' no es un número entero válido para el campo 'X'", "'abc' no es un
// número válido para el campo 'X'", "40000 no es un valor válido para el campo 'X': admite de
// -32768 a 32767".
//
// Descendant field classes (the Firebird layer's, the framework's) override the virtual
// getters and setters: the string getter/setter (AsString/SetAsString), the text getter/setter
// (GetTextValue/SetTextValue), IsValidChar, DataSize and CheckTypeSize.

#include "platform/db/dbcommon.h"
#include "platform/rtl/tobject.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TField;

Q_DECLARE_METATYPE(TFieldKind)
Q_DECLARE_METATYPE(TAlignment)
Q_DECLARE_METATYPE(TFieldType)

// ---- Field definitions ---------------------------------------------------------------------

enum TFieldAttribute : unsigned {
    faHiddenCol = 1,
    faReadonly = 2,
    faRequired = 4,
    faLink = 8,
    faUnNamed = 16,
    faFixed = 32,
};

class TFieldDef : public TObject {
    QEL_TOBJECT(TFieldDef, TObject)
public:
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;      // characters of a text, decimals of a BCD, bytes of a bytes field
    int Precision = 0; // digits of a BCD or float
    bool Required = false;
    int FieldNo = 0;         // 1-based, set by TFieldDefs
    unsigned Attributes = 0; // TFieldAttribute bits
    bool InternalCalcField = false;
    int CodePage = 0; // of the column's text, for layers that convert

    // Creates the field of this definition for `dataset` through the dataset's field-class
    // table (owner: the dataset); null when the type has no field class.
    TField* CreateField(TDataSet* dataset) const;
};

class TFieldDefs {
public:
    TFieldDefs() = default;
    TFieldDefs(const TFieldDefs&) = delete;
    TFieldDefs& operator=(const TFieldDefs&) = delete;

    int Count() const { return int(defs_.size()); }
    TFieldDef* Items(int index) const;
    TFieldDef* operator[](int index) const { return Items(index); }

    // Adds a definition; a name already present raises "Duplicate field name 'X'".
    TFieldDef* Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    // Adds an empty definition numbered after the others.
    TFieldDef* AddFieldDef();
    int IndexOf(const QString& name) const;     // ignoring case; -1 when absent
    TFieldDef* Find(const QString& name) const; // raises "Field 'X' not found"
    void Clear();
    void Assign(const TFieldDefs& source);

private:
    std::vector<std::unique_ptr<TFieldDef>> defs_;
};

// ---- Fields --------------------------------------------------------------------------------

// A field's stored value in the form its dataset keeps it, handed to the typed getters without
// a Variant (see TDataSet::ReadFieldNative). nvNone: the dataset has no such form for the field
// now, and the getter reads through GetData; nvNull: no value. Int holds integers and a
// Currency's scaled value; Float holds floating values and dates.
struct TNativeValue {
    enum Kind : unsigned char { nvNone, nvNull, nvInt, nvFloat, nvDate, nvCurrency, nvText };
    Kind kind = nvNone;
    qint64 Int = 0;
    double Float = 0;
    QString Text;
};

using TFieldNotifyEvent = std::function<void(TField* sender)>;
using TFieldGetTextEvent = std::function<void(TField* sender, QString& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField* sender, const QString& text)>;

class TField : public QObject {
    Q_OBJECT
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(QString CustomConstraint READ CustomConstraint WRITE SetCustomConstraint)
    Q_PROPERTY(
        QString ConstraintErrorMessage READ ConstraintErrorMessage WRITE SetConstraintErrorMessage)
    Q_PROPERTY(QString DefaultExpression READ DefaultExpression WRITE SetDefaultExpression)
    Q_PROPERTY(QString DisplayLabel READ DisplayLabel WRITE SetDisplayLabel)
    Q_PROPERTY(int DisplayWidth READ DisplayWidth WRITE SetDisplayWidth)
    Q_PROPERTY(TFieldKind FieldKind READ FieldKind WRITE SetFieldKind)
    Q_PROPERTY(QString FieldName READ FieldName WRITE SetFieldName)
    Q_PROPERTY(QString ImportedConstraint READ ImportedConstraint WRITE SetImportedConstraint)
    Q_PROPERTY(QString LookupKeyFields READ LookupKeyFields WRITE SetLookupKeyFields)
    Q_PROPERTY(QString LookupResultField READ LookupResultField WRITE SetLookupResultField)
    Q_PROPERTY(QString KeyFields READ KeyFields WRITE SetKeyFields)
    Q_PROPERTY(bool LookupCache READ LookupCache WRITE SetLookupCache)
    Q_PROPERTY(QString Origin READ Origin WRITE SetOrigin)
    Q_PROPERTY(int ProviderFlags READ ProviderFlags WRITE SetProviderFlags)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Required READ Required WRITE SetRequired)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(qint64 Tag READ Tag WRITE SetTag)

public:
    Q_INVOKABLE explicit TField(QObject* owner = nullptr);
    ~TField() override;

    const char* ClassName() const { return metaObject()->className(); }
    bool InheritsFrom(const char* className) const;

    TDataSet* DataSet() const { return dataSet_; }
    // Adds the field to the dataset's Fields (removing it from its former one). The dataset
    // must be closed ("Cannot perform this operation on an open dataset").
    void SetDataSet(TDataSet* dataSet);

    QString FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type) { dataType_ = type; }
    int Size() const { return size_; }
    void SetSize(int size); // checked by CheckTypeSize
    int FieldNo() const { return fieldNo_; }
    // Position in the dataset's Fields; setting it moves the field.
    int Index() const;
    void SetIndex(int index);

    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    QString DisplayLabel() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString& v);
    QString DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_ >= 0 ? displayWidth_ : DefaultWidth(); }
    void SetDisplayWidth(int v);
    QString EditMask() const { return editMask_; }
    void SetEditMask(const QString& v) { editMask_ = v; }
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v) { alignment_ = v; }

    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind); // dataset must be closed
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    void SetCalculated(bool v) { SetFieldKind(v ? fkCalculated : fkData); }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    void SetLookup(bool v) { SetFieldKind(v ? fkLookup : fkData); }
    TDataSet* LookupDataSet() const;
    void SetLookupDataSet(TDataSet* dataSet);
    QString LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(const QString& v) { lookupKeyFields_ = v; }
    QString LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(const QString& v) { lookupResultField_ = v; }
    QString KeyFields() const { return keyFields_; }
    void SetKeyFields(const QString& v) { keyFields_ = v; }
    bool LookupCache() const { return lookupCache_; }
    void SetLookupCache(bool v) { lookupCache_ = v; }

    QString Origin() const { return origin_; }
    void SetOrigin(const QString& v) { origin_ = v; }
    int ProviderFlags() const { return providerFlags_; }
    void SetProviderFlags(int v) { providerFlags_ = v; }
    QString CustomConstraint() const { return customConstraint_; }
    void SetCustomConstraint(const QString& v) { customConstraint_ = v; }
    QString ConstraintErrorMessage() const { return constraintErrorMessage_; }
    void SetConstraintErrorMessage(const QString& v) { constraintErrorMessage_ = v; }
    QString DefaultExpression() const { return defaultExpression_; }
    void SetDefaultExpression(const QString& v) { defaultExpression_ = v; }
    QString ImportedConstraint() const { return importedConstraint_; }
    void SetImportedConstraint(const QString& v) { importedConstraint_ = v; }
    qint64 Tag() const { return tag_; }
    void SetTag(qint64 v) { tag_ = v; }

    // ---- values of the dataset's current record ----
    // The raw value; false when null or when there is no record.
    bool GetData(Variant& value) const;
    // The value in its dataset's own form, when the dataset keeps one (see TNativeValue); false
    // when the getter must read through GetData.
    bool ReadNative(TNativeValue& value) const;
    // Writes the raw value (Null clears) through the dataset: edit or insert state is required
    // ("Dataset not in edit or insert mode"), a read-only field refuses, OnValidate runs first.
    void SetData(const Variant& value);
    bool IsNull() const;
    void Clear() { SetData(Variant::Null()); }

    virtual Variant AsVariant() const; // Null when null
    virtual void SetAsVariant(const Variant& value);
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    void AssignValue(const Variant& value) { SetAsVariant(value); }
    virtual QString AsString() const;
    virtual void SetAsString(const QString& value);
    virtual int AsInteger() const;
    virtual void SetAsInteger(int value);
    virtual qint64 AsLargeInt() const;
    virtual void SetAsLargeInt(qint64 value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual Currency AsCurrency() const;
    virtual void SetAsCurrency(Currency value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual QByteArray AsBytes() const;
    virtual void SetAsBytes(const QByteArray& value);

    // Texts for showing (DisplayText: DisplayFormat) and editing (Text: EditFormat); both go
    // through OnGetText when assigned, else GetTextValue. SetText goes through OnSetText when
    // assigned, else SetTextValue.
    QString DisplayText() const;
    QString Text() const;
    void SetText(const QString& text);

    // Values before the edit began (Null while inserting), the current ones, and (with no
    // concurrent writer here) the stored ones.
    Variant OldValue() const;
    Variant NewValue() const { return AsVariant(); }
    void SetNewValue(const Variant& value) { SetAsVariant(value); }
    Variant CurValue() const { return OldValue(); }

    // Runs OnValidate with `value` as the field's value while it runs.
    virtual void Validate(const Variant& value);
    // Runs OnChange (the dataset calls it after a value was stored).
    virtual void Change();
    // Asks the controls linked to the field for the focus.
    void FocusControl();
    // Whether a control may change the value now (not read-only, dataset modifiable).
    virtual bool CanModify() const;
    virtual bool IsBlob() const { return false; }
    // Characters a control lets through for this field.
    virtual bool IsValidChar(QChar ch) const;
    // Bytes the value takes in a classic record buffer.
    virtual int DataSize() const { return 0; }

    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;
    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

protected:
    virtual void GetTextValue(QString& text, bool displayText) const;
    virtual void SetTextValue(const QString& text);
    // Refuses a size the type cannot take ("Invalid field size").
    virtual void CheckTypeSize(int size) const;
    virtual int DefaultWidth() const { return 10; }
    // Raises "Cannot access field 'X' as type <typeName>".
    [[noreturn]] void AccessError(const QString& typeName) const;
    // Raises the range error "<value> no es un valor válido para el campo 'X': admite de <min>
    // a <max>".
    [[noreturn]] void RangeError(double value, double min, double max) const;

    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    TAlignment alignment_ = taLeftJustify;

private:
    friend class TDataSet;
    friend class TFields;

    TDataSet* dataSet_ = nullptr;
    QString fieldName_;
    int fieldNo_ = 0;
    int calcIndex_ = -1; // slot of a calculated or lookup field in a row's calculated values
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    QString displayLabel_;
    int displayWidth_ = -1;
    QString editMask_;
    TFieldKind fieldKind_ = fkData;
    QPointer<QObject> lookupDataSet_; // a TDataSet
    QString lookupKeyFields_;
    QString lookupResultField_;
    QString keyFields_;
    bool lookupCache_ = false;
    QString origin_;
    int providerFlags_ = 0;
    QString customConstraint_;
    QString constraintErrorMessage_;
    QString defaultExpression_;
    QString importedConstraint_;
    qint64 tag_ = 0;
    const Variant* validating_ = nullptr; // the value under OnValidate
};

// The fields of a dataset in order (not owning).
class TFields {
public:
    int Count() const { return int(list_.size()); }
    TField* Fields(int index) const;
    TField* operator[](int index) const { return Fields(index); }
    int IndexOf(const TField* field) const;
    TField* FindField(const QString& name) const;   // ignoring case; null when absent
    TField* FieldByName(const QString& name) const; // raises "Field 'X' not found"
    TField* FieldByNumber(int fieldNo) const;
    const QList<TField*>& List() const { return list_; }

private:
    friend class TDataSet;
    friend class TField;
    QList<TField*> list_;
};

// ---- Text fields ---------------------------------------------------------------------------

class TStringField : public TField {
    Q_OBJECT
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
    Q_PROPERTY(bool FixedChar READ FixedChar WRITE SetFixedChar)
    Q_PROPERTY(bool Transliterate READ Transliterate WRITE SetTransliterate)
public:
    Q_INVOKABLE explicit TStringField(QObject* owner = nullptr);
    bool FixedChar() const { return fixedChar_; }
    void SetFixedChar(bool v) { fixedChar_ = v; }
    bool Transliterate() const { return transliterate_; }
    void SetTransliterate(bool v) { transliterate_ = v; }

    QString AsString() const override;
    // Keeps at most Size characters (Size 0: no limit).
    void SetAsString(const QString& value) override;
    void SetAsVariant(const Variant& value) override;
    int AsInteger() const override;
    qint64 AsLargeInt() const override;
    double AsFloat() const override;
    bool AsBoolean() const override;
    TDateTime AsDateTime() const override;
    void SetAsInteger(int value) override;
    void SetAsLargeInt(qint64 value) override;
    void SetAsFloat(double value) override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(TDateTime value) override;
    int DataSize() const override { return Size() + 1; }

protected:
    void CheckTypeSize(int size) const override;
    int DefaultWidth() const override { return Size() > 0 ? Size() : 20; }

private:
    bool fixedChar_ = false;
    bool transliterate_ = true;
};

class TWideStringField : public TStringField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TWideStringField(QObject* owner = nullptr);
};

class TGuidField : public TStringField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TGuidField(QObject* owner = nullptr);
};

// ---- Numbers -------------------------------------------------------------------------------

class TNumericField : public TField {
    Q_OBJECT
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(QString EditFormat READ EditFormat WRITE SetEditFormat)
public:
    Q_INVOKABLE explicit TNumericField(QObject* owner = nullptr);
    QString DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const QString& v);
    QString EditFormat() const { return editFormat_; }
    void SetEditFormat(const QString& v) { editFormat_ = v; }
    bool IsValidChar(QChar ch) const override;

protected:
    // The pattern for a text: DisplayFormat for showing; EditFormat (else DisplayFormat) for
    // editing.
    QString TextFormat(bool displayText) const;

private:
    QString displayFormat_;
    QString editFormat_;
};

// Integer fields keep int; MinValue/MaxValue (both 0: no check) bound what is stored.
class TIntegerField : public TNumericField {
    Q_OBJECT
    Q_PROPERTY(qint64 MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(qint64 MinValue READ MinValue WRITE SetMinValue)
public:
    Q_INVOKABLE explicit TIntegerField(QObject* owner = nullptr);
    qint64 MaxValue() const { return maxValue_; }
    void SetMaxValue(qint64 v) { maxValue_ = v; }
    qint64 MinValue() const { return minValue_; }
    void SetMinValue(qint64 v) { minValue_ = v; }

    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    QString AsString() const override;
    void SetAsString(const QString& value) override;
    int AsInteger() const override;
    void SetAsInteger(int value) override;
    qint64 AsLargeInt() const override;
    void SetAsLargeInt(qint64 value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int DataSize() const override { return 4; }
    bool IsValidChar(QChar ch) const override; // digits and signs

protected:
    void GetTextValue(QString& text, bool displayText) const override;
    int DefaultWidth() const override { return 11; }
    // The bounds that apply: MinValue/MaxValue when either is set, else the range of the
    // data type (smallint, word, integer, large integer, ...), so no value wraps silently.
    qint64 LowBound() const;
    qint64 HighBound() const;

private:
    qint64 minValue_ = 0;
    qint64 maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TSmallintField(QObject* owner = nullptr);
    int DataSize() const override { return 2; }

protected:
    int DefaultWidth() const override { return 6; }
};

class TShortintField : public TIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TShortintField(QObject* owner = nullptr);
    int DataSize() const override { return 1; }
};

class TByteField : public TIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TByteField(QObject* owner = nullptr);
    int DataSize() const override { return 1; }
};

class TWordField : public TIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TWordField(QObject* owner = nullptr);
    int DataSize() const override { return 2; }

protected:
    int DefaultWidth() const override { return 6; }
};

class TAutoIncField : public TIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TAutoIncField(QObject* owner = nullptr);
};

// Large integers keep qint64.
class TLargeintField : public TIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TLargeintField(QObject* owner = nullptr);
    Variant AsVariant() const override;
    int DataSize() const override { return 8; }

protected:
    int DefaultWidth() const override { return 15; }
};

class TLongWordField : public TLargeintField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TLongWordField(QObject* owner = nullptr);
    int DataSize() const override { return 4; }
};

// Float fields keep double. Currency switches the texts to money format (CurrencyDecimals).
class TFloatField : public TNumericField {
    Q_OBJECT
    Q_PROPERTY(bool Currency READ IsCurrency WRITE SetCurrency)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int Precision READ Precision WRITE SetPrecision)
public:
    Q_INVOKABLE explicit TFloatField(QObject* owner = nullptr);
    bool IsCurrency() const { return currency_; }
    void SetCurrency(bool v) { currency_ = v; }
    double MaxValue() const { return maxValue_; }
    void SetMaxValue(double v) { maxValue_ = v; }
    double MinValue() const { return minValue_; }
    void SetMinValue(double v) { minValue_ = v; }
    int Precision() const { return precision_; }
    void SetPrecision(int v);

    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    QString AsString() const override;
    void SetAsString(const QString& value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int AsInteger() const override;
    void SetAsInteger(int value) override { SetAsFloat(value); }
    qint64 AsLargeInt() const override;
    void SetAsLargeInt(qint64 value) override { SetAsFloat(double(value)); }
    Currency AsCurrency() const override;
    void SetAsCurrency(Currency value) override { SetAsFloat(value.ToDouble()); }
    int DataSize() const override { return 8; }

protected:
    void GetTextValue(QString& text, bool displayText) const override;

private:
    bool currency_ = false;
    double minValue_ = 0;
    double maxValue_ = 0;
    int precision_ = 15;
};

class TCurrencyField : public TFloatField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TCurrencyField(QObject* owner = nullptr);
};

class TExtendedField : public TFloatField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TExtendedField(QObject* owner = nullptr);
};

class TSingleField : public TFloatField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TSingleField(QObject* owner = nullptr);
    int DataSize() const override { return 4; }
};

// BCD fields keep Currency (value times 10^4). Size is the number of decimals (0 to 4). A
// value beyond Currency's range (a NUMERIC(18,2) over 9.22e14) is kept as an exact Decimal at 4
// decimals at most instead of being refused.
class TBCDField : public TNumericField {
    Q_OBJECT
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(bool Currency READ IsCurrency WRITE SetCurrency)
    Q_PROPERTY(int Precision READ Precision WRITE SetPrecision)
public:
    Q_INVOKABLE explicit TBCDField(QObject* owner = nullptr);
    bool IsCurrency() const { return currency_; }
    void SetCurrency(bool v) { currency_ = v; }
    int Precision() const { return precision_; }
    void SetPrecision(int v) { precision_ = v; }

    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    QString AsString() const override;
    void SetAsString(const QString& value) override;
    Currency AsCurrency() const override;
    void SetAsCurrency(Currency value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int AsInteger() const override;
    void SetAsInteger(int value) override { SetAsCurrency(Currency::FromInt(value)); }
    qint64 AsLargeInt() const override;
    void SetAsLargeInt(qint64 value) override { SetAsCurrency(Currency::FromInt(value)); }
    // The exact value (0 when null).
    Decimal AsDecimal() const;
    virtual void SetAsDecimal(Decimal value);
    int DataSize() const override { return 8; }

protected:
    void GetTextValue(QString& text, bool displayText) const override;
    void CheckTypeSize(int size) const override;

private:
    bool currency_ = false;
    int precision_ = 18;
};

// Exact fixed-point values of up to 18 digits and up to 18 decimals (Size), kept as Decimal:
// nothing goes through a double. Values with more decimals than Size are rounded half away from
// zero, as the database stores them.
class TFMTBCDField : public TBCDField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMTBCDField(QObject* owner = nullptr);

    Variant AsVariant() const override;
    void SetAsCurrency(Currency value) override { SetAsDecimal(Decimal::FromCurrency(value)); }
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override { SetAsDecimal(Decimal::FromScaled(value, 0)); }
    void SetAsLargeInt(qint64 value) override { SetAsDecimal(Decimal::FromScaled(value, 0)); }
    void SetAsDecimal(Decimal value) override;

protected:
    void CheckTypeSize(int size) const override;
    int DefaultWidth() const override { return 20; }
};

// ---- Dates, times, Boolean -----------------------------------------------------------------

// Date-time fields keep varDate. Empty DisplayFormat shows the short date for ftDate, the long
// time for ftTime and "c" (date, and the time unless midnight) for ftDateTime.
class TDateTimeField : public TField {
    Q_OBJECT
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
public:
    Q_INVOKABLE explicit TDateTimeField(QObject* owner = nullptr);
    QString DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const QString& v);

    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    QString AsString() const override;
    void SetAsString(const QString& value) override;
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    int DataSize() const override { return 8; }

protected:
    void GetTextValue(QString& text, bool displayText) const override;
    int DefaultWidth() const override { return 18; }

private:
    QString displayFormat_;
};

class TDateField : public TDateTimeField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TDateField(QObject* owner = nullptr);
    int DataSize() const override { return 4; }

protected:
    int DefaultWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TTimeField(QObject* owner = nullptr);
    int DataSize() const override { return 4; }

protected:
    int DefaultWidth() const override { return 10; }
};

// DisplayValues is "true text;false text" ("True;False" when empty). SetAsString accepts
// either text (ignoring case, a leading part is enough) and an empty text clears.
class TBooleanField : public TField {
    Q_OBJECT
    Q_PROPERTY(QString DisplayValues READ DisplayValues WRITE SetDisplayValues)
public:
    Q_INVOKABLE explicit TBooleanField(QObject* owner = nullptr);
    QString DisplayValues() const { return displayValues_; }
    void SetDisplayValues(const QString& v);

    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    QString AsString() const override;
    void SetAsString(const QString& value) override;
    int AsInteger() const override { return AsBoolean() ? 1 : 0; }
    void SetAsInteger(int value) override { SetAsBoolean(value != 0); }
    int DataSize() const override { return 2; }

protected:
    int DefaultWidth() const override { return 5; }

private:
    QString displayValues_;
    QString trueText_ = QStringLiteral("True");
    QString falseText_ = QStringLiteral("False");
};

// ---- Binary and blobs ----------------------------------------------------------------------

class TBinaryField : public TField {
    Q_OBJECT
    Q_PROPERTY(int Size READ Size WRITE SetSize)
public:
    Q_INVOKABLE explicit TBinaryField(QObject* owner = nullptr);
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    QByteArray AsBytes() const override;
    void SetAsBytes(const QByteArray& value) override;
    // The bytes read as Latin-1, so that every byte survives a round trip through the text.
    QString AsString() const override;
    // Raises EDatabaseError, naming the field and the character, for a text with a character
    // past Latin-1, which has no byte of its own.
    void SetAsString(const QString& value) override;
    int DataSize() const override { return Size(); }
};

class TBytesField : public TBinaryField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TBytesField(QObject* owner = nullptr);
};

class TVarBytesField : public TBinaryField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TVarBytesField(QObject* owner = nullptr);
    int DataSize() const override { return Size() + 2; }
};

// Blob fields keep QByteArray; their texts show "(BLOB)" ("(Blob)" when null).
class TBlobField : public TBinaryField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TBlobField(QObject* owner = nullptr);
    bool IsBlob() const override { return true; }
    int BlobSize() const { return AsBytes().size(); }
    int DataSize() const override { return 0; }

protected:
    void GetTextValue(QString& text, bool displayText) const override;
    void CheckTypeSize(int) const override {}
    // The type's name in the display text: "BLOB", "MEMO", "GRAPHIC", ...
    virtual QString BlobTypeText() const { return QStringLiteral("Blob"); }
};

class TGraphicField : public TBlobField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TGraphicField(QObject* owner = nullptr);

protected:
    QString BlobTypeText() const override { return QStringLiteral("Graphic"); }
};

// Memo fields keep QString; the bytes of the value (AsBytes, blob streams) are its UTF-8.
// The display text is "(MEMO)" ("(Memo)" when null); Text is the memo itself.
class TMemoField : public TBlobField {
    Q_OBJECT
    Q_PROPERTY(bool Transliterate READ Transliterate WRITE SetTransliterate)
public:
    Q_INVOKABLE explicit TMemoField(QObject* owner = nullptr);
    bool Transliterate() const { return transliterate_; }
    void SetTransliterate(bool v) { transliterate_ = v; }

    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    QString AsString() const override;
    void SetAsString(const QString& value) override;
    QByteArray AsBytes() const override;
    void SetAsBytes(const QByteArray& value) override;

protected:
    void GetTextValue(QString& text, bool displayText) const override;
    QString BlobTypeText() const override { return QStringLiteral("Memo"); }

private:
    bool transliterate_ = true;
};

class TWideMemoField : public TMemoField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TWideMemoField(QObject* owner = nullptr);

protected:
    QString BlobTypeText() const override { return QStringLiteral("WideMemo"); }
};

// Any Variant value as it is.
class TVariantField : public TField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TVariantField(QObject* owner = nullptr);
};

// ---- Field classes -------------------------------------------------------------------------

// A field class as a value: its name and how to create one. Datasets map field types to field
// classes (TDataSet::GetFieldClass), so descendants can substitute their own classes.
struct TFieldClass {
    const char* Name = nullptr;
    TField* (*Create)(QObject* owner) = nullptr;
    explicit operator bool() const { return Create != nullptr; }
};

template <class T> TFieldClass FieldClassOf() {
    return TFieldClass{T::staticMetaObject.className(),
                       [](QObject* owner) -> TField* { return new T(owner); }};
}

// The platform's table: the class of each field type (empty for types without one).
TFieldClass DefaultFieldClass(TFieldType type);
