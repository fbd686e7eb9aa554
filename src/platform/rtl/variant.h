#pragma once
// Variant: the program's tagged value with the classic variant rules. Unassigned (varEmpty)
// differs from Null; arrays have one or more dimensions with any lower bounds and are copied as
// values. Conversions raise EVariantTypeCastError
// ("Could not convert variant of type (String) into type (Integer)"); text is read with the
// process-wide format settings (FormatSettings() in sysutils.h: decimal ",", dates dd/mm/yyyy).
// QVariant appears only at widget edges (ToQVariant / FromQVariant).

#include "platform/rtl/dateutils.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

using TVarType = quint16;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varQWord = 0x0015;
constexpr TVarType varStrArg = 0x0048;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// Fixed-point money: the value times 10^4 in 64 bits.
struct Currency {
    static constexpr qint64 Scale = 10000;
    qint64 Value = 0;

    // Rounds to the nearest 1/10000 (halves to even, as the classic conversion does).
    static Currency FromDouble(double value);
    static constexpr Currency FromScaled(qint64 scaled) { return Currency{scaled}; }
    static constexpr Currency FromInt(qint64 units) { return Currency{units * Scale}; }
    double ToDouble() const { return static_cast<double>(Value) / Scale; }

    friend bool operator==(Currency, Currency) = default;
    friend auto operator<=>(Currency, Currency) = default;
};

// An exact fixed-point number, Value / 10^Scale with Scale 0..18: what a NUMERIC or DECIMAL
// column holds (a 64-bit integer with a negative scale). Currency covers 4 decimals within
// +-9.22e14; this kind carries every other such value without loss.
struct Decimal {
    static constexpr int MaxScale = 18;
    qint64 Value = 0;
    int Scale = 0;

    static constexpr Decimal FromScaled(qint64 value, int scale) { return Decimal{value, scale}; }
    static constexpr Decimal FromCurrency(Currency value) { return Decimal{value.Value, 4}; }
    // Reads "[+-]digits[<separator>digits]" (blanks around it allowed); decimals beyond
    // `maxScale` are rounded half away from zero. False for other text or a value out of range.
    static bool TryParse(const QString& text, QChar separator, Decimal& out,
                         int maxScale = MaxScale);
    // The shortest decimal that reads back as `value` (rounded to 18 decimals); false for
    // NaN, infinities and values out of range.
    static bool TryFromDouble(double value, Decimal& out);

    // Every significant decimal, no trailing zeros, no exponent ("-0,000001").
    QString ToString(QChar separator) const;
    double ToDouble() const; // the nearest double
    // The same number at another scale: exact when the scale grows (false on overflow), rounded
    // half away from zero when it shrinks.
    bool TryRescale(int scale, Decimal& out) const;
    // As Currency (rounded to 4 decimals as TryRescale does); false when out of its range.
    bool TryToCurrency(Currency& out) const;

    // Numeric equality, whatever the scales.
    friend bool operator==(const Decimal& a, const Decimal& b);
};

class Variant;

// Bounds of one array dimension (inclusive).
struct TVarArrayBound {
    int LowBound = 0;
    int HighBound = -1;
};

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

namespace qel::detail {
struct VariantAccess;
} // namespace qel::detail

class Variant {
public:
    Variant() = default; // varEmpty
    Variant(bool value);
    Variant(signed char value);    // varShortInt
    Variant(unsigned char value);  // varByte
    Variant(short value);          // varSmallint
    Variant(unsigned short value); // varWord
    Variant(int value);            // varInteger
    Variant(unsigned value);       // varLongWord
    Variant(long value);           // varInt64
    Variant(long long value);      // varInt64
    Variant(unsigned long value);  // varQWord
    Variant(unsigned long long value);
    Variant(float value); // varSingle
    Variant(double value);
    Variant(Currency value);
    Variant(Decimal value);       // varDecimal
    Variant(const QString& text); // varString
    Variant(QString&& text) noexcept;
    Variant(const char* utf8); // varString
    Variant(char* utf8) : Variant(static_cast<const char*>(utf8)) {}
    Variant(const QByteArray& bytes);        // varArray | varByte, bounds 0 .. size-1
    Variant(char) = delete;                  // ambiguous: a number or a text?
    template <class T> Variant(T*) = delete; // would silently become a Boolean

    static Variant Null();
    static Variant Empty() { return Variant(); }
    static Variant FromDate(TDateTime value);
    // A text with an explicit text kind: varString, varOleStr, varUString or varStrArg.
    static Variant FromString(const QString& text, TVarType kind);
    static Variant FromError(qint32 code); // varError
    // A value of a kind this program never holds content for (interfaces, by-reference
    // variants, foreign kinds): only its type number, for trace output.
    static Variant Opaque(TVarType vt);

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    TVarType VarType() const { return vt_; }

    // Conversions with the classic rules (see the header comment). Empty gives 0, false, "";
    // Null raises. Floating values round to integers (halves to even); out of range raises.
    int AsInteger() const;
    qint64 AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    // Exact for integers, Currency and Decimal; floats and text through their shortest text.
    Decimal AsDecimal() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    QString AsString() const;
    // The text a string kind holds, without a copy; null for every other kind.
    const QString* StringPtr() const { return std::get_if<QString>(&v_); }
    QString* StringPtr() { return std::get_if<QString>(&v_); }
    // Bytes of a byte array (varArray | varByte); raises for other kinds.
    QByteArray AsBytes() const;

    // 1-dimensional and n-dimensional element access; indices use the array's own bounds.
    Variant GetElement(int index) const;
    Variant GetElement(std::initializer_list<int> indices) const;
    Variant GetElement(const std::vector<int>& indices) const;
    void PutElement(int index, const Variant& value);
    void PutElement(std::initializer_list<int> indices, const Variant& value);
    void PutElement(const std::vector<int>& indices, const Variant& value);

    // Classic equality (see VarCompareValue): raises for arrays and unconvertible text.
    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
    // Ordering: Null sorts below every other value.
    friend bool operator<(const Variant& a, const Variant& b);
    friend bool operator>(const Variant& a, const Variant& b) { return b < a; }
    friend bool operator<=(const Variant& a, const Variant& b) { return !(b < a); }
    friend bool operator>=(const Variant& a, const Variant& b) { return !(a < b); }

    struct ArrayData;

private:
    friend struct qel::detail::VariantAccess;
    class ArrayBox {
    public:
        ArrayBox() = default;
        explicit ArrayBox(std::unique_ptr<ArrayData> data);
        ArrayBox(const ArrayBox& other);
        ArrayBox(ArrayBox&&) noexcept;
        ArrayBox& operator=(const ArrayBox& other);
        ArrayBox& operator=(ArrayBox&&) noexcept;
        ~ArrayBox();
        ArrayData* get() const { return p_.get(); }

    private:
        std::unique_ptr<ArrayData> p_;
    };
    using Storage =
        std::variant<std::monostate, bool, qint64, quint64, double, QString, ArrayBox, Decimal>;

    TVarType vt_ = varEmpty;
    Storage v_;
};

// The classic names of variant kinds: "Empty", "Null", "Integer", "String", "Array Byte", ...
QString VarTypeAsText(TVarType vt);

inline bool VarIsEmpty(const Variant& v) {
    return v.VarType() == varEmpty;
}
inline bool VarIsNull(const Variant& v) {
    return v.VarType() == varNull;
}
inline bool VarIsClear(const Variant& v) {
    return v.VarType() == varEmpty;
}
inline bool VarIsEmptyOrNull(const Variant& v) {
    return VarIsEmpty(v) || VarIsNull(v);
}
bool VarIsArray(const Variant& v);
bool VarIsStr(const Variant& v);
bool VarIsOrdinal(const Variant& v); // integer kinds and Boolean
bool VarIsFloat(const Variant& v);   // Single, Double, Currency, Decimal
bool VarIsNumeric(const Variant& v); // ordinal or float

// Converts to another kind with the classic rules (raises EVariantTypeCastError).
Variant VarAsType(const Variant& v, TVarType vt);

// Text of a value; Null and Empty give "" (Variant::AsString raises for Null).
QString VarToStr(const Variant& v);
// Null gives def; everything else as VarToStr.
QString VarToStrDef(const Variant& v, const QString& def);
int VarToInt(const Variant& v);
int VarToIntDef(const Variant& v, int def); // def for Null, Empty or failed conversion
qint64 VarToInt64(const Variant& v);
double VarToFloat(const Variant& v);
TDateTime VarToDateTime(const Variant& v);
bool VarToBool(const Variant& v);

// Classic comparison. Null = Null and Empty = Empty are equal; Null against anything else is
// vrNotEqual (no exception). Empty becomes 0, "" or false as the other side needs. Text
// against a number is read as a number (raising the cast error into "Double" when it is not
// one); integers compare exactly in 64 bits; text against text is case-sensitive. Arrays and
// interface kinds raise EVariantError ("Invalid variant operation").
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarSameValue(const Variant& a, const Variant& b); // VarCompareValue == vrEqual

// Arrays. Bounds are pairs of low and high bounds, one pair per dimension; elements start as
// Empty (varVariant) or as the element kind's zero. Elements put into a typed array are
// converted to its element kind. Errors raise EVariantError: "Variant is not an array",
// "Variant or safe array index out of bounds", "Error creating variant or safe array".
Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elemType);
Variant VarArrayCreate(const std::vector<int>& bounds, TVarType elemType);
Variant VarArrayOf(std::initializer_list<Variant> values); // varArray | varVariant, 0-based
Variant VarArrayOf(const std::vector<Variant>& values);
int VarArrayDimCount(const Variant& v);          // 0 when not an array
int VarArrayLowBound(const Variant& v, int dim); // dim is 1-based
int VarArrayHighBound(const Variant& v, int dim);
Variant VarArrayGet(const Variant& v, std::initializer_list<int> indices);
void VarArrayPut(Variant& v, const Variant& value, std::initializer_list<int> indices);
// Changes the high bound of the last dimension, keeping the elements that remain.
void VarArrayRedim(Variant& v, int highBound);

// Widget edges. Empty <-> invalid QVariant, Null <-> a std::nullptr_t QVariant, dates <->
// QDateTime in local time, byte arrays <-> QByteArray, 1-dimensional arrays <-> QVariantList.
QVariant ToQVariant(const Variant& v);
Variant FromQVariant(const QVariant& v);
