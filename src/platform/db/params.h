#pragma once
// TParams/TParam: named values passed to statements and datasets. A parameter holds a Variant
// and a data type; the typed setters set both (AsString: ftString, AsInteger: ftInteger,
// AsDateTime: ftDateTime, ...). A null parameter reads as "", 0, false.

#include "platform/db/dbcommon.h"
#include "platform/rtl/tobject.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <memory>
#include <vector>

class TField;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TObject {
    QEL_TOBJECT(TParam, TObject)
public:
    TParam() = default;
    explicit TParam(const QString& name, TFieldType dataType = ftUnknown,
                    TParamType paramType = ptInput);

    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType v) { dataType_ = v; }
    TParamType ParamType() const { return paramType_; }
    void SetParamType(TParamType v) { paramType_ = v; }
    int Size() const { return size_; }
    void SetSize(int v) { size_ = v; }
    int Precision() const { return precision_; }
    void SetPrecision(int v) { precision_ = v; }
    int NumericScale() const { return numericScale_; }
    void SetNumericScale(int v) { numericScale_ = v; }
    // True once a value was set (also Null).
    bool Bound() const { return bound_; }
    void SetBound(bool v) { bound_ = v; }

    // The value as set; an untyped parameter takes its data type from the value's kind.
    Variant Value() const { return value_; }
    void SetValue(const Variant& value);
    bool IsNull() const { return VarIsEmptyOrNull(value_); }
    void Clear(); // Null, keeping the data type

    QString AsString() const;
    void SetAsString(const QString& v);
    QString AsMemo() const { return AsString(); }
    void SetAsMemo(const QString& v);
    int AsInteger() const;
    void SetAsInteger(int v);
    int AsSmallInt() const { return AsInteger(); }
    void SetAsSmallInt(int v);
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 v);
    double AsFloat() const;
    void SetAsFloat(double v);
    double AsCurrency() const { return AsFloat(); }
    void SetAsCurrency(double v);
    Currency AsBCD() const;
    void SetAsBCD(Currency v);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime v);
    TDateTime AsDate() const { return AsDateTime(); }
    void SetAsDate(TDateTime v);
    TDateTime AsTime() const { return AsDateTime(); }
    void SetAsTime(TDateTime v);
    QByteArray AsBlob() const;
    void SetAsBlob(const QByteArray& v);

    // Takes the field's data type and current value (the name stays).
    void AssignField(const TField* field);
    // Takes the field's data type and the given value.
    void AssignFieldValue(const TField* field, const Variant& value);
    void Assign(const TParam& source);

private:
    void Set(TFieldType type, const Variant& value);

    QString name_;
    TFieldType dataType_ = ftUnknown;
    TParamType paramType_ = ptUnknown;
    int size_ = 0;
    int precision_ = 0;
    int numericScale_ = 0;
    bool bound_ = false;
    Variant value_;
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    int Count() const { return int(items_.size()); }
    TParam* Items(int index) const;
    TParam* operator[](int index) const { return Items(index); }
    TParam* CreateParam(TFieldType dataType, const QString& name, TParamType paramType);
    TParam* AddParam(std::unique_ptr<TParam> param);
    void RemoveParam(TParam* param);
    void Clear();
    // The last parameter of that name (ignoring case); null when absent.
    TParam* FindParam(const QString& name) const;
    // Raises "Parameter 'X' not found".
    TParam* ParamByName(const QString& name) const;
    // Values by name; "A;B" gives (and takes) a variant array.
    Variant ParamValues(const QString& names) const;
    void SetParamValues(const QString& names, const Variant& values);
    // Copies every parameter of source.
    void Assign(const TParams& source);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};
