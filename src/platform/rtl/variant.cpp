/*
 * Implements a value that pairs a kind tag (vt_) with a storage (v_), plus the exact Currency and
 * Decimal arithmetic its conversions rely on. The tag decides how the storage is read, so several
 * kinds share one stored type, and the two must be changed together. Conversions reach the storage
 * through VariantAccess and raise an exception when a value has no reading in the target kind or
 * does not fit it. Comparisons first sort both sides into classes, then bring them to a common
 * form, which is exact unless a floating-point number takes part. Arrays live in a box that is
 * copied in depth, so each Variant owns its elements. Reading and writing numbers as text follows
 * the process-wide FormatSettings().
 */
#include "platform/rtl/variant.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <charconv>
#include <cmath>
#include <limits>

// ElemType decides which container is in use: Bytes for varByte, Items for the rest. That
// container holds Count() elements, and the other one stays empty.
struct Variant::ArrayData {
    TVarType ElemType = varVariant;
    std::vector<TVarArrayBound> Bounds;
    std::vector<Variant> Items; // every element kind but varByte
    QByteArray Bytes;           // varByte

    // Multiplies the sizes of the dimensions, whose bounds are inclusive: 1..3 by 0..1 gives 3 * 2
    // = 6. An empty dimension has its high bound one below the low one and makes the product 0.
    // Widening before the subtraction keeps the size from overflowing int.
    qsizetype Count() const {
        qsizetype n = 1;
        for (const auto& b : Bounds)
            n *= qsizetype(b.HighBound) - b.LowBound + 1;
        return n;
    }
    // Column-major, so that redimensioning the last dimension keeps the layout.
    qsizetype Offset(const int* idx, size_t n) const;
};

namespace qel::detail {

// The storage of a Variant, for the conversions below.
struct VariantAccess {
    // Looks at the storage, not at the tag, and gives null when no array is stored. The pointer is
    // mutable even for a const Variant; PutElement and VarArrayRedim write through such a pointer.
    // The Variant keeps ownership.
    static Variant::ArrayData* Array(const Variant& v) {
        if (auto* box = std::get_if<Variant::ArrayBox>(&v.v_))
            return box->get();
        return nullptr;
    }
    static Variant MakeArray(std::unique_ptr<Variant::ArrayData> data) {
        Variant v;
        // The element kind has to be read before the next line moves the data away.
        v.vt_ = varArray | data->ElemType;
        v.v_ = Variant::ArrayBox(std::move(data));
        return v;
    }
    // These readers throw std::bad_variant_access when the storage holds another type, so callers
    // check the kind first. Int serves the integer kinds up to 64 bits signed, the scaled count of
    // a Currency and error codes.
    static qint64 Int(const Variant& v) { return std::get<qint64>(v.v_); }
    static quint64 UInt(const Variant& v) { return std::get<quint64>(v.v_); }
    static double Dbl(const Variant& v) { return std::get<double>(v.v_); }
    static bool Bool(const Variant& v) { return std::get<bool>(v.v_); }
    static const QString& Str(const Variant& v) { return std::get<QString>(v.v_); }
    static const Decimal& Dec(const Variant& v) { return std::get<Decimal>(v.v_); }
    // Nothing checks that the tag and the storage agree; the caller must pass a matching pair.
    static Variant Make(TVarType vt, Variant::Storage s) {
        Variant v;
        v.vt_ = vt;
        v.v_ = std::move(s);
        return v;
    }
};

} // namespace qel::detail

namespace {

using VA = qel::detail::VariantAccess;

// Being noreturn, this and the helpers below can close a switch branch or a function without a
// return value after them.
[[noreturn]] void CastError(TVarType from, TVarType to) {
    throw EVariantTypeCastError(
        QStringLiteral("Could not convert variant of type (%1) into type (%2)")
            .arg(VarTypeAsText(from), VarTypeAsText(to)));
}
[[noreturn]] void OverflowError(TVarType from, TVarType to) {
    throw EVariantError(
        QStringLiteral("Overflow while converting variant of type (%1) into type (%2)")
            .arg(VarTypeAsText(from), VarTypeAsText(to)));
}
[[noreturn]] void InvalidOp() {
    throw EVariantError(QStringLiteral("Invalid variant operation"));
}
[[noreturn]] void NotArray() {
    throw EVariantError(QStringLiteral("Variant is not an array"));
}
[[noreturn]] void BoundsError() {
    throw EVariantError(QStringLiteral("Variant or safe array index out of bounds"));
}
[[noreturn]] void CreateError() {
    throw EVariantError(QStringLiteral("Error creating variant or safe array"));
}

// Really asks whether the value is stored as qint64. The unsigned Byte, Word and LongWord belong
// here because their whole range fits; varQWord does not and has its own storage. The list must
// match what the constructors store.
bool IsSignedIntKind(TVarType vt) {
    switch (vt) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return true;
    default:
        return false;
    }
}
// These four kinds all store a QString and differ in the tag alone.
bool IsStrKind(TVarType vt) {
    return vt == varString || vt == varOleStr || vt == varUString || vt == varStrArg;
}
bool IsFloatKind(TVarType vt) {
    return vt == varSingle || vt == varDouble;
}

// Kinds accepted by VarArrayCreate. Decimal, Error, Empty and Null are refused as element kinds;
// an array of varVariant can still hold such values.
bool ValidElemType(TVarType vt) {
    switch (vt) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varOleStr:
    case varString:
    case varUString:
    case varBoolean:
    case varVariant:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varQWord:
        return true;
    default:
        return false;
    }
}

// Nearest integer, halves to even, with range check against [lo, hi].
qint64 RoundToInt(double d, qint64 lo, qint64 hi, TVarType from, TVarType to) {
    // Comparisons with NaN are false, so without this test it would pass the range check below and
    // reach an undefined cast.
    if (std::isnan(d))
        OverflowError(from, to);
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(d);
    // The largest qint64 turns into 2^63 when converted to double, so comparing with hi alone
    // would let 2^63 through, and the cast would overflow. The separate >= test closes that gap.
    if (r < static_cast<double>(lo) || r >= 9223372036854775808.0 || r > static_cast<double>(hi))
        OverflowError(from, to);
    return static_cast<qint64>(r);
}

// Currency to integer units, halves to even.
qint64 CurrencyToInt(qint64 scaled) {
    // Division truncates toward zero and the remainder settles the rounding: 25000 (2.5) has
    // quotient 2, an exact half and an even quotient, so it stays 2; 35000 (3.5) has the odd
    // quotient 3 and becomes 4.
    qint64 q = scaled / Currency::Scale;
    const qint64 r = scaled % Currency::Scale;
    const qint64 twice = 2 * (r < 0 ? -r : r);
    if (twice > Currency::Scale || (twice == Currency::Scale && (q % 2 != 0)))
        q += scaled < 0 ? -1 : 1;
    return q;
}

// The index is the exponent, from 0 to 18; 10^18 is the largest power of ten that fits in a
// qint64. Scales used as an index must stay within that range.
constexpr qint64 kPow10[] = {1,
                             10,
                             100,
                             1000,
                             10000,
                             100000,
                             1000000,
                             10000000,
                             100000000,
                             1000000000,
                             10000000000,
                             100000000000,
                             1000000000000,
                             10000000000000,
                             100000000000000,
                             1000000000000000,
                             10000000000000000,
                             100000000000000000,
                             1000000000000000000};

// value / divisor rounded to the nearest integer; `even` settles halves to even, else away
// from zero.
qint64 DivideRounded(qint64 value, qint64 divisor, bool even) {
    // The divisor must be positive. Comparing the remainder with what is missing to the divisor
    // tests for a half without doubling: 25 / 10 leaves 5 against 5, giving 2 with even and 3
    // without. The step goes away from zero, so -25 / 10 without even gives -3.
    qint64 q = value / divisor;
    const qint64 r = value % divisor;
    const qint64 abs = r < 0 ? -r : r;
    if (abs > divisor - abs || (abs == divisor - abs && (!even || q % 2 != 0)))
        q += value < 0 ? -1 : 1;
    return q;
}

// The 64-bit integer reading of a value, checked against [lo, hi] for the target kind.
qint64 ToInt64(const Variant& v, TVarType target, qint64 lo, qint64 hi) {
    // Branches that break leave their result in r for the shared range check at the end; those
    // that return have already been checked or give 0, which lies in every range passed here.
    const TVarType vt = v.VarType();
    qint64 r = 0;
    switch (vt) {
    case varEmpty:
        return 0;
    case varBoolean:
        // True counts as -1, so converting it to an unsigned kind such as Byte raises the overflow
        // error.
        r = VA::Bool(v) ? -1 : 0;
        break;
    case varQWord:
        // Values above 2^63 - 1 would turn negative in r and could then pass the range check.
        if (VA::UInt(v) > quint64(std::numeric_limits<qint64>::max()))
            OverflowError(vt, target);
        r = qint64(VA::UInt(v));
        break;
    case varCurrency:
        r = CurrencyToInt(VA::Int(v));
        break;
    case varDecimal: {
        const Decimal& d = VA::Dec(v);
        // Halves go to even here, so 2.5 gives 2, unlike TryRescale, which takes them away from
        // zero.
        r = d.Scale == 0 ? d.Value : DivideRounded(d.Value, kPow10[d.Scale], true);
        break;
    }
    case varSingle:
    case varDouble:
    case varDate:
        // The range has to be checked while the value is still a double, before it is cast, so the
        // shared check below would come too late.
        return RoundToInt(VA::Dbl(v), lo, hi, vt, target);
    case varError:
        r = VA::Int(v);
        break;
    default:
        if (IsSignedIntKind(vt)) {
            r = VA::Int(v);
        } else if (IsStrKind(vt)) {
            const QString& s = VA::Str(v);
            double d;
            // The integer reading goes first because a double cannot hold every 64-bit integer:
            // above 2^53 the last digits would be lost.
            if (TryStrToInt64(s, r))
                break;
            // Text with decimals is rounded like a float, so with the default comma "3,5" gives 4.
            if (TryStrToFloat(s, d))
                return RoundToInt(d, lo, hi, vt, target);
            CastError(vt, target);
        } else {
            // Null, arrays and kinds without a value end here.
            CastError(vt, target);
        }
    }
    if (r < lo || r > hi)
        OverflowError(vt, target);
    return r;
}

// The target only names the wanted type in the error message. Empty gives 0 and True gives -1, as
// in ToInt64; Null and arrays raise the cast error.
double ToDouble(const Variant& v, TVarType target) {
    const TVarType vt = v.VarType();
    switch (vt) {
    case varEmpty:
        return 0;
    case varBoolean:
        return VA::Bool(v) ? -1 : 0;
    case varQWord:
        return static_cast<double>(VA::UInt(v));
    case varCurrency:
        return Currency::FromScaled(VA::Int(v)).ToDouble();
    case varDecimal:
        return VA::Dec(v).ToDouble();
    case varSingle:
    case varDouble:
    case varDate:
        return VA::Dbl(v);
    default:
        if (IsSignedIntKind(vt))
            return static_cast<double>(VA::Int(v));
        if (IsStrKind(vt)) {
            double d;
            // Text that is not a number falls out of this block to the cast error below.
            if (TryStrToFloat(VA::Str(v), d))
                return d;
        }
        CastError(vt, target);
    }
}

// The array mark is a bit combined with the element kind, so it has to be tested by mask and not
// by equality.
bool IsArrayKind(TVarType vt) {
    return (vt & varArray) != 0;
}

// Classes used by comparisons.
enum class Cls { Empty, Null, Bool, Int, UInt, Curr, Dec, Float, Date, Str, Other };

// Puts kinds with the same storage and comparison rules into one class. Error codes and kinds
// without a value become Other, like arrays, and so cannot be compared.
Cls ClassOf(const Variant& v) {
    const TVarType vt = v.VarType();
    if (IsArrayKind(vt))
        return Cls::Other;
    switch (vt) {
    case varEmpty:
        return Cls::Empty;
    case varNull:
        return Cls::Null;
    case varBoolean:
        return Cls::Bool;
    case varQWord:
        return Cls::UInt;
    case varCurrency:
        return Cls::Curr;
    case varDecimal:
        return Cls::Dec;
    case varSingle:
    case varDouble:
        return Cls::Float;
    case varDate:
        return Cls::Date;
    default:
        if (IsSignedIntKind(vt))
            return Cls::Int;
        if (IsStrKind(vt))
            return Cls::Str;
        return Cls::Other;
    }
}

// NaN fails all three tests and gives vrNotEqual, even against itself.
template <class T> TVariantRelationship Rel(const T& a, const T& b) {
    if (a < b)
        return vrLessThan;
    if (b < a)
        return vrGreaterThan;
    return a == b ? vrEqual : vrNotEqual; // NaN
}

// A number in exact form where possible.
struct Num {
    // The kind tells which fields count: i for I, i as a count of ten-thousandths for C, i with
    // scale for D, u for U and f for F.
    enum Kind { I, U, C, D, F } k = I;
    qint64 i = 0;
    int scale = 0; // of D
    quint64 u = 0;
    long double f = 0;
};

// The default branch reads a double, so Empty, Null, text and arrays must be dealt with before the
// call, as VarCompareValue does.
Num NumOf(const Variant& v) {
    Num n;
    switch (ClassOf(v)) {
    case Cls::Bool:
        n.i = VA::Bool(v) ? -1 : 0;
        break;
    case Cls::Int:
        n.i = VA::Int(v);
        break;
    case Cls::UInt:
        n.k = Num::U;
        n.u = VA::UInt(v);
        break;
    case Cls::Curr:
        n.k = Num::C;
        n.i = VA::Int(v);
        break;
    case Cls::Dec:
        n.k = Num::D;
        n.i = VA::Dec(v).Value;
        n.scale = VA::Dec(v).Scale;
        break;
    default:
        n.k = Num::F;
        n.f = VA::Dbl(v);
        break;
    }
    return n;
}

// Brings every form back to plain units: a decimal 15 with scale 1 gives 1.5. This can lose
// digits, so CompareNum uses it just when one side is a float.
long double AsLong(const Num& n) {
    switch (n.k) {
    case Num::I:
        return static_cast<long double>(n.i);
    case Num::U:
        return static_cast<long double>(n.u);
    case Num::C:
        return static_cast<long double>(n.i) / Currency::Scale;
    case Num::D:
        return static_cast<long double>(n.i) / kPow10[n.scale];
    default:
        return n.f;
    }
}

TVariantRelationship CompareNum(const Num& a, const Num& b) {
    if (a.k == Num::F || b.k == Num::F)
        return Rel(AsLong(a), AsLong(b));
    // Exact: integers, currency and decimals as 128-bit values scaled by 10^18.
    auto scaled = [](const Num& n) -> __int128 {
        // The largest product, about 2^64 * 10^18 or 1.8 * 10^37, still fits in a signed 128-bit
        // integer. A currency of 1.5 becomes 15000 * 10^14 and a decimal 15 with scale 1 becomes
        // 15 * 10^17, which are equal.
        constexpr __int128 unit = kPow10[Decimal::MaxScale];
        switch (n.k) {
        case Num::I:
            return static_cast<__int128>(n.i) * unit;
        case Num::U:
            return static_cast<__int128>(n.u) * unit;
        case Num::D:
            return static_cast<__int128>(n.i) * kPow10[Decimal::MaxScale - n.scale];
        default:
            return static_cast<__int128>(n.i) * kPow10[Decimal::MaxScale - 4];
        }
    };
    return Rel(scaled(a), scaled(b));
}

// Reads text as the number the other side needs; raises the cast error into Double.
Num TextToNum(const Variant& text, const Num& other) {
    const QString& s = VA::Str(text);
    Num n;
    // Against a float the exact readings bring nothing, since the comparison will be in floating
    // point anyway.
    if (other.k != Num::F) {
        // This reader also takes hex, so the text "$10" compares equal to the number 16. On
        // success the kind stays at its default I.
        if (TryStrToInt64(s, n.i))
            return n;
        // Exact before Currency, which would round away decimals beyond the fourth.
        Decimal d;
        // Only a decimal on the other side asks for this reading; against integers and currency
        // the text goes on to the Currency reading.
        if (other.k == Num::D &&
            Decimal::TryParse(s, FormatSettings().DecimalSeparator, d, Decimal::MaxScale)) {
            n.k = Num::D;
            n.i = d.Value;
            n.scale = d.Scale;
            return n;
        }
        Currency c;
        if (TryStrToCurr(s, c, FormatSettings())) {
            n.k = Num::C;
            n.i = c.Value;
            return n;
        }
    }
    // Last resort for text that the exact readers did not take; from here the comparison is in
    // floating point.
    double d;
    if (!TryStrToFloat(s, d))
        CastError(text.VarType(), varDouble);
    n.k = Num::F;
    n.f = d;
    return n;
}

// The value Empty stands for when compared with the given class: it equals "", False, 0 and the
// date 0. VarCompareValue handles Empty, Null and Other before calling this.
Variant ZeroFor(Cls c) {
    switch (c) {
    case Cls::Str:
        return Variant(QString());
    case Cls::Bool:
        return Variant(false);
    case Cls::Date:
        return Variant::FromDate(0);
    default:
        return Variant(0);
    }
}

// Converting Empty gives each kind its natural zero: 0, "" or False. Elements of kind varVariant
// stay Empty instead.
Variant DefaultElement(TVarType elemType) {
    if (elemType == varVariant)
        return Variant();
    return VarAsType(Variant(), elemType);
}

// For callers that need an array: raises instead of returning null. The pointer belongs to v and
// dies when v is assigned or destroyed.
Variant::ArrayData* ArrayOf(const Variant& v) {
    auto* a = VA::Array(v);
    if (!a)
        NotArray();
    return a;
}

} // namespace

// The first index moves fastest. With bounds 1..3 and 0..1, the indices {2, 1} give (2 - 1) * 1 +
// (1 - 0) * 3 = 4. The number of indices must equal the number of dimensions, and in an empty
// dimension every index is out of bounds.
qsizetype Variant::ArrayData::Offset(const int* idx, size_t n) const {
    if (n != Bounds.size())
        BoundsError();
    qsizetype offset = 0, stride = 1;
    for (size_t k = 0; k < n; ++k) {
        const auto& b = Bounds[k];
        if (idx[k] < b.LowBound || idx[k] > b.HighBound)
            BoundsError();
        offset += (qsizetype(idx[k]) - b.LowBound) * stride;
        stride *= qsizetype(b.HighBound) - b.LowBound + 1;
    }
    return offset;
}

// ---- Currency ------------------------------------------------------------------------------

Currency Currency::FromDouble(double value) {
    const double scaled = std::nearbyint(value * Scale);
    // The lower limit -2^63 is itself a valid qint64, but 2^63 is not, hence < on one side and >=
    // on the other. NaN needs its own test because it passes both comparisons.
    if (std::isnan(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0)
        OverflowError(varDouble, varCurrency);
    return Currency{static_cast<qint64>(scaled)};
}

// ---- Decimal -------------------------------------------------------------------------------

bool Decimal::TryParse(const QString& text, QChar separator, Decimal& out, int maxScale) {
    // Gathers the digits into one integer and counts those after the separator. With a comma and
    // maxScale 2, "12,345" gives 1234 with scale 2, the dropped 5 rounds it up, and the result is
    // 12.35. Exponents and thousands separators are refused. On failure out is left untouched. The
    // clamp keeps the scale usable as an index into kPow10.
    maxScale = std::clamp(maxScale, 0, MaxScale);
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    // 128 bits leave room to append one more digit before the limit is tested.
    unsigned __int128 magnitude = 0;
    int scale = 0;
    int digits = 0;
    bool inFraction = false;
    bool roundUp = false;
    bool dropped = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        // A second separator does not enter here and fails the digit test below.
        if (c == separator && !inFraction) {
            inFraction = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        ++digits;
        const int digit = c.unicode() - '0';
        if (inFraction && scale == maxScale) {
            // The first dropped digit alone decides the rounding; the later ones are still checked
            // to be digits.
            if (!dropped)
                roundUp = digit >= 5;
            dropped = true;
            continue;
        }
        magnitude = magnitude * 10 + unsigned(digit);
        // Stopping here keeps a long run of digits from overflowing the 128-bit total. The exact
        // signed limit is tested after the loop.
        if (magnitude > (unsigned __int128)(std::numeric_limits<quint64>::max()))
            return false;
        if (inFraction)
            ++scale;
    }
    // A digit on either side of the separator is enough, so "5," and ",5" are accepted while an
    // empty text, a lone sign and a lone separator are not.
    if (digits == 0)
        return false;
    // Rounding the magnitude before the sign is applied takes halves away from zero. The carry
    // needs no care: "9,99" at one decimal goes from 99 to 100, which is 10.0.
    if (roundUp)
        ++magnitude;
    // The negative side reaches one further, down to -2^63. The limit applies to the scaled
    // integer, so 10 written with eighteen decimals fails although 10 alone fits.
    const unsigned __int128 limit =
        negative ? (unsigned __int128)(std::numeric_limits<qint64>::max()) + 1
                 : (unsigned __int128)(std::numeric_limits<qint64>::max());
    if (magnitude > limit)
        return false;
    // The scale counts the digits kept, trailing zeros included: "1,50" is stored as 150 with
    // scale 2.
    out.Scale = scale;
    // The negation is done in 128 bits because a magnitude of 2^63 has no positive qint64.
    out.Value = negative ? qint64(-(__int128)magnitude) : qint64(magnitude);
    return true;
}

bool Decimal::TryFromDouble(double value, Decimal& out) {
    // A coarse limit slightly above 2^63 that also turns away NaN and infinity; TryParse makes the
    // exact check.
    if (!std::isfinite(value) || std::fabs(value) >= 9.3e18)
        return false;
    char buffer[400];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // so 0.1 becomes 1 with scale 1 and not its long binary expansion. The buffer has room for the
    // smallest doubles, which need over 300 zeros in fixed notation.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return false;
    return TryParse(QString::fromLatin1(buffer, result.ptr - buffer), QLatin1Char('.'), out,
                    MaxScale);
}

QString Decimal::ToString(QChar separator) const {
    const bool negative = Value < 0;
    // Negating as unsigned also works for the lowest qint64, whose positive value does not fit in
    // the signed type.
    const quint64 magnitude = negative ? quint64(0) - quint64(Value) : quint64(Value);
    QString digits = QString::number(magnitude);
    // Without decimals the trailing zeros belong to the number, so the trimming below must not
    // run.
    if (Scale <= 0)
        return negative ? QLatin1Char('-') + digits : digits;
    // Pads so that at least one digit stands before the separator: 5 with scale 3 becomes "0005"
    // and prints as 0.005.
    if (digits.size() <= Scale)
        digits.prepend(QString(Scale - digits.size() + 1, QLatin1Char('0')));
    qsizetype end = digits.size();
    const qsizetype point = digits.size() - Scale;
    // Drops the trailing zeros of the fraction and stops at the separator: 150 with scale 2 prints
    // as 1.5, and 200 as 2 without any separator.
    while (end > point && digits.at(end - 1) == QLatin1Char('0'))
        --end;
    QString out;
    out.reserve(end + 2);
    if (negative)
        out.append(QLatin1Char('-'));
    out.append(QStringView(digits).left(point));
    if (end > point) {
        out.append(separator);
        out.append(QStringView(digits).mid(point, end - point));
    }
    return out;
}

double Decimal::ToDouble() const {
    if (Scale <= 0)
        return static_cast<double>(Value);
    // Through the exact text: the nearest double, without the error of a division.
    const QByteArray text = ToString(QLatin1Char('.')).toLatin1();
    // from_chars expects "." whatever the locale, which is why the text was built with it and not
    // with the separator of the settings.
    double d = 0;
    std::from_chars(text.constData(), text.constData() + text.size(), d);
    return d;
}

bool Decimal::TryRescale(int scale, Decimal& out) const {
    scale = std::clamp(scale, 0, MaxScale);
    // Adding decimals multiplies and can overflow, in which case out is left untouched: 15 with
    // scale 1 taken to scale 4 gives 15000.
    if (scale >= Scale) {
        qint64 v;
        if (__builtin_mul_overflow(Value, kPow10[scale - Scale], &v))
            return false;
        out = Decimal{v, scale};
        return true;
    }
    // Removing decimals cannot fail and takes halves away from zero: 125 with scale 2 taken to
    // scale 1 gives 13, that is 1.3.
    out = Decimal{DivideRounded(Value, kPow10[Scale - scale], false), scale};
    return true;
}

// Scale 4 is that of Currency, so the rescaled value can be used directly as its count. It fails
// when the value with four decimals does not fit in 64 bits.
bool Decimal::TryToCurrency(Currency& out) const {
    Decimal d;
    if (!TryRescale(4, d))
        return false;
    out = Currency::FromScaled(d.Value);
    return true;
}

// Compares amounts and not representations: 15 with scale 1 equals 150 with scale 2, as both
// become 150 at the larger scale. The products need 128 bits.
bool operator==(const Decimal& a, const Decimal& b) {
    const int s = std::max(a.Scale, b.Scale);
    return static_cast<__int128>(a.Value) * kPow10[s - a.Scale] ==
           static_cast<__int128>(b.Value) * kPow10[s - b.Scale];
}

// ---- Variant -------------------------------------------------------------------------------

Variant::ArrayBox::ArrayBox(std::unique_ptr<ArrayData> data) : p_(std::move(data)) {}
// Copies all elements, so writing to one Variant does not show in another. A moved-from box is
// null and can still be copied.
Variant::ArrayBox::ArrayBox(const ArrayBox& other)
    : p_(other.p_ ? std::make_unique<ArrayData>(*other.p_) : nullptr) {}
Variant::ArrayBox::ArrayBox(ArrayBox&&) noexcept = default;
Variant::ArrayBox& Variant::ArrayBox::operator=(const ArrayBox& other) {
    // The new copy is complete before the old array is released, so a failed allocation leaves
    // this box as it was.
    if (this != &other)
        p_ = other.p_ ? std::make_unique<ArrayData>(*other.p_) : nullptr;
    return *this;
}
Variant::ArrayBox& Variant::ArrayBox::operator=(ArrayBox&&) noexcept = default;
// The special members stand here because destroying the unique_ptr needs the complete ArrayData,
// which is defined above.
Variant::ArrayBox::~ArrayBox() = default;

// The C++ type of the argument picks the tag, and the cast picks the storage alternative. Every
// integer type but the unsigned long ones goes in as qint64; a new integer kind stored this way
// must also be added to IsSignedIntKind.
Variant::Variant(bool value) : vt_(varBoolean), v_(value) {}
Variant::Variant(signed char value) : vt_(varShortInt), v_(qint64(value)) {}
Variant::Variant(unsigned char value) : vt_(varByte), v_(qint64(value)) {}
Variant::Variant(short value) : vt_(varSmallint), v_(qint64(value)) {}
Variant::Variant(unsigned short value) : vt_(varWord), v_(qint64(value)) {}
Variant::Variant(int value) : vt_(varInteger), v_(qint64(value)) {}
Variant::Variant(unsigned value) : vt_(varLongWord), v_(qint64(value)) {}
Variant::Variant(long value) : vt_(varInt64), v_(qint64(value)) {}
Variant::Variant(long long value) : vt_(varInt64), v_(qint64(value)) {}
Variant::Variant(unsigned long value) : vt_(varQWord), v_(quint64(value)) {}
Variant::Variant(unsigned long long value) : vt_(varQWord), v_(quint64(value)) {}
Variant::Variant(float value) : vt_(varSingle), v_(double(value)) {}
Variant::Variant(double value) : vt_(varDouble), v_(value) {}
// Stores the scaled count, not the units, so the tag alone tells 1.5 as Currency from the integer
// 15000.
Variant::Variant(Currency value) : vt_(varCurrency), v_(value.Value) {}
Variant::Variant(Decimal value) : vt_(varDecimal), v_(value) {}
Variant::Variant(const QString& text) : vt_(varString), v_(text) {}
Variant::Variant(QString&& text) noexcept : vt_(varString), v_(std::move(text)) {}
Variant::Variant(const char* utf8) : vt_(varString), v_(QString::fromUtf8(utf8)) {}
// Bytes become a one-dimensional array starting at 0. An empty text gives the bounds 0..-1, the
// usual form of an empty dimension.
Variant::Variant(const QByteArray& bytes) {
    auto data = std::make_unique<ArrayData>();
    data->ElemType = varByte;
    data->Bounds = {TVarArrayBound{0, int(bytes.size()) - 1}};
    data->Bytes = bytes;
    *this = VA::MakeArray(std::move(data));
}

// Null has no value in its storage; the tag is what tells it from Empty.
Variant Variant::Null() {
    return VA::Make(varNull, std::monostate{});
}
Variant Variant::FromDate(TDateTime value) {
    return VA::Make(varDate, value);
}
Variant Variant::FromString(const QString& text, TVarType kind) {
    if (!IsStrKind(kind))
        CastError(varString, kind);
    return VA::Make(kind, text);
}
Variant Variant::FromError(qint32 code) {
    return VA::Make(varError, qint64(code));
}
// Meant for kinds without a readable value. With a kind such as varInteger the readers would find
// no integer in the storage and throw std::bad_variant_access.
Variant Variant::Opaque(TVarType vt) {
    return VA::Make(vt, std::monostate{});
}

Variant::Variant(const Variant& other) = default;
// A moved-from Variant is Empty by its kind alone: what is left in its storage (a moved-from
// text or array) is never read, and not resetting it saves a second visit per move.
Variant::Variant(Variant&& other) noexcept : vt_(other.vt_), v_(std::move(other.v_)) {
    other.vt_ = varEmpty;
}
Variant& Variant::operator=(const Variant& other) = default;
Variant& Variant::operator=(Variant&& other) noexcept {
    // Without this test a self-move would end by marking the object Empty.
    if (this != &other) {
        vt_ = other.vt_;
        v_ = std::move(other.v_);
        other.vt_ = varEmpty;
    }
    return *this;
}
Variant::~Variant() = default;

// Halves go to even, Empty gives 0, and Null raises the cast error. Values outside the int range
// raise the overflow error.
int Variant::AsInteger() const {
    return int(ToInt64(*this, varInteger, std::numeric_limits<int>::min(),
                       std::numeric_limits<int>::max()));
}

qint64 Variant::AsInt64() const {
    return ToInt64(*this, varInt64, std::numeric_limits<qint64>::min(),
                   std::numeric_limits<qint64>::max());
}

double Variant::AsDouble() const {
    return ToDouble(*this, varDouble);
}

Currency Variant::AsCurrency() const {
    // The largest whole amount whose count of ten-thousandths fits in 64 bits, 922337203685477.
    // Checking units against it keeps the later scaling from overflowing.
    constexpr qint64 maxUnits = std::numeric_limits<qint64>::max() / Currency::Scale;
    switch (ClassOf(*this)) {
    case Cls::Empty:
        return {};
    case Cls::Curr:
        return Currency::FromScaled(VA::Int(*this));
    case Cls::Bool:
    case Cls::Int:
    case Cls::UInt: {
        const qint64 units = ToInt64(*this, varCurrency, -maxUnits, maxUnits);
        return Currency::FromInt(units);
    }
    case Cls::Dec: {
        Currency c;
        if (!VA::Dec(*this).TryToCurrency(c))
            OverflowError(vt_, varCurrency);
        return c;
    }
    case Cls::Float:
    case Cls::Date:
        return Currency::FromDouble(VA::Dbl(*this));
    case Cls::Str: {
        Currency c;
        if (TryStrToCurr(VA::Str(*this), c, FormatSettings()))
            return c;
        CastError(vt_, varCurrency);
    }
    default:
        CastError(vt_, varCurrency);
    }
}

Decimal Variant::AsDecimal() const {
    switch (ClassOf(*this)) {
    case Cls::Empty:
        return {};
    case Cls::Dec:
        return VA::Dec(*this);
    case Cls::Curr:
        return Decimal::FromCurrency(Currency::FromScaled(VA::Int(*this)));
    case Cls::Bool:
    case Cls::Int:
    case Cls::UInt:
        // True becomes -1. A varQWord above 2^63 - 1 raises the overflow error, since the reading
        // goes through a signed 64-bit integer.
        return Decimal::FromScaled(AsInt64(), 0);
    case Cls::Float:
    case Cls::Date: {
        Decimal d;
        if (!Decimal::TryFromDouble(VA::Dbl(*this), d))
            OverflowError(vt_, varDecimal);
        return d;
    }
    case Cls::Str: {
        Decimal d;
        double f;
        // The exact reading goes first to keep every digit. Text it refuses, such as "1,5e3" with
        // its exponent, gets a second chance as a double and gives 1500.
        if (Decimal::TryParse(VA::Str(*this), FormatSettings().DecimalSeparator, d))
            return d;
        if (TryStrToFloat(VA::Str(*this), f) && Decimal::TryFromDouble(f, d))
            return d;
        CastError(vt_, varDecimal);
    }
    default:
        CastError(vt_, varDecimal);
    }
}

// Tests for zero without rounding, so a currency of 0.0001 is true. Empty is false, while Null and
// arrays raise the cast error.
bool Variant::AsBoolean() const {
    switch (ClassOf(*this)) {
    case Cls::Empty:
        return false;
    case Cls::Bool:
        return VA::Bool(*this);
    case Cls::Int:
    // Both classes keep a qint64, and a scaled count is zero exactly when the amount is.
    case Cls::Curr:
        return VA::Int(*this) != 0;
    case Cls::UInt:
        return VA::UInt(*this) != 0;
    case Cls::Dec:
        return VA::Dec(*this).Value != 0;
    case Cls::Float:
    case Cls::Date:
        return VA::Dbl(*this) != 0;
    case Cls::Str: {
        bool b;
        if (TryStrToBool(VA::Str(*this), b))
            return b;
        CastError(vt_, varBoolean);
    }
    default:
        CastError(vt_, varBoolean);
    }
}

TDateTime Variant::AsDateTime() const {
    if (ClassOf(*this) == Cls::Str) {
        TDateTime d;
        if (TryStrToDateTime(VA::Str(*this), d))
            return d;
        CastError(vt_, varDate);
    }
    // Numbers are taken as days, with the time as the fraction: 1.5 is noon of the day after date
    // 0.
    return ToDouble(*this, varDate);
}

QString Variant::AsString() const {
    switch (ClassOf(*this)) {
    case Cls::Empty:
        return QString();
    case Cls::Str:
        return VA::Str(*this);
    case Cls::Bool:
        return BoolToStr(VA::Bool(*this), true);
    case Cls::Int:
        return QString::number(VA::Int(*this));
    case Cls::UInt:
        return QString::number(VA::UInt(*this));
    case Cls::Curr:
        return CurrToStr(Currency::FromScaled(VA::Int(*this)));
    case Cls::Dec:
        return VA::Dec(*this).ToString(FormatSettings().DecimalSeparator);
    case Cls::Float:
        // A single carries about seven significant digits; printing more would show the noise of
        // widening it to double.
        return vt_ == varSingle ? FloatToStrF(VA::Dbl(*this), ffGeneral, 7, 0)
                                : FloatToStr(VA::Dbl(*this));
    case Cls::Date:
        return DateTimeToStr(VA::Dbl(*this));
    default:
        // Error codes belong to class Other but still have a text, their number. Null gets no text
        // here and raises; VarToStr covers that case.
        if (vt_ == varError)
            return QString::number(VA::Int(*this));
        CastError(vt_, varString);
    }
}

// Accepts byte arrays alone, not text. An array of several dimensions comes out flat, with the
// first index moving fastest.
QByteArray Variant::AsBytes() const {
    auto* a = VA::Array(*this);
    if (!a || a->ElemType != varByte)
        CastError(vt_, varArray | varByte);
    return a->Bytes;
}

Variant Variant::GetElement(int index) const {
    return GetElement({index});
}
// Returns a copy, also of a nested array, so changes to the result reach the array only through
// PutElement.
Variant Variant::GetElement(std::initializer_list<int> indices) const {
    auto* a = ArrayOf(*this);
    const qsizetype off = a->Offset(indices.begin(), indices.size());
    // Going through unsigned char keeps bytes from 128 to 255 positive where char is signed.
    if (a->ElemType == varByte)
        return Variant(static_cast<unsigned char>(a->Bytes.at(off)));
    return a->Items[size_t(off)];
}
Variant Variant::GetElement(const std::vector<int>& indices) const {
    auto* a = ArrayOf(*this);
    const qsizetype off = a->Offset(indices.data(), indices.size());
    if (a->ElemType == varByte)
        return Variant(static_cast<unsigned char>(a->Bytes.at(off)));
    return a->Items[size_t(off)];
}

void Variant::PutElement(int index, const Variant& value) {
    PutElement({index}, value);
}
void Variant::PutElement(std::initializer_list<int> indices, const Variant& value) {
    PutElement(std::vector<int>(indices), value);
}
void Variant::PutElement(const std::vector<int>& indices, const Variant& value) {
    auto* a = ArrayOf(*this);
    const qsizetype off = a->Offset(indices.data(), indices.size());
    // Typed arrays convert the value to their element kind before storing it, so a failed
    // conversion or a Null raises and leaves the element as it was. Elements of kind varVariant
    // take any value with its own kind.
    if (a->ElemType == varByte)
        a->Bytes[off] = static_cast<char>(ToInt64(value, varByte, 0, 255));
    else if (a->ElemType == varVariant)
        a->Items[size_t(off)] = value;
    else
        a->Items[size_t(off)] = VarAsType(value, a->ElemType);
}

// Two Nulls are equal here, and Null differs from everything else it can be compared with. Arrays
// and error codes raise instead of giving false.
bool operator==(const Variant& a, const Variant& b) {
    return VarCompareValue(a, b) == vrEqual;
}

bool operator<(const Variant& a, const Variant& b) {
    // VarCompareValue gives no order for Null, so it is settled here: Null comes before any other
    // value, and two Nulls are not less than each other.
    const bool an = VarIsNull(a), bn = VarIsNull(b);
    if (an || bn)
        return an && !bn;
    return VarCompareValue(a, b) == vrLessThan;
}

// ---- Free functions ------------------------------------------------------------------------

QString VarTypeAsText(TVarType vt) {
    QString prefix;
    if (vt & varArray)
        prefix += QStringLiteral("Array ");
    if (vt & varByRef)
        prefix += QStringLiteral("Ref ");
    // Removes the flag bits already written as a prefix, so varArray with varByte reads "Array
    // Byte".
    const TVarType base = vt & varTypeMask;
    const char* name = nullptr;
    switch (base) {
    case varEmpty:
        name = "Empty";
        break;
    case varNull:
        name = "Null";
        break;
    case varSmallint:
        name = "Smallint";
        break;
    case varInteger:
        name = "Integer";
        break;
    case varSingle:
        name = "Single";
        break;
    case varDouble:
        name = "Double";
        break;
    case varCurrency:
        name = "Currency";
        break;
    case varDate:
        name = "Date";
        break;
    case varOleStr:
        name = "OleStr";
        break;
    case varDispatch:
        name = "Dispatch";
        break;
    case varError:
        name = "Error";
        break;
    case varBoolean:
        name = "Boolean";
        break;
    case varVariant:
        name = "Variant";
        break;
    case varUnknown:
        name = "Unknown";
        break;
    case varDecimal:
        name = "Decimal";
        break;
    case varShortInt:
        name = "ShortInt";
        break;
    case varByte:
        name = "Byte";
        break;
    case varWord:
        name = "Word";
        break;
    case varLongWord:
        name = "LongWord";
        break;
    case varInt64:
        name = "Int64";
        break;
    case varQWord:
        name = "UInt64";
        break;
    case varStrArg:
        name = "StrArg";
        break;
    case varString:
        name = "String";
        break;
    case varUString:
        name = "UnicodeString";
        break;
    default:
        break;
    }
    if (name)
        return prefix + QLatin1String(name);
    // Kinds without a name are shown in hex with at least four digits, such as $001F.
    return prefix + QLatin1Char('$') + QString::number(base, 16).toUpper().rightJustified(4, u'0');
}

bool VarIsArray(const Variant& v) {
    return IsArrayKind(v.VarType());
}
bool VarIsStr(const Variant& v) {
    return IsStrKind(v.VarType());
}
// Booleans count as ordinal, and therefore as numeric in VarIsNumeric.
bool VarIsOrdinal(const Variant& v) {
    const TVarType vt = v.VarType();
    return IsSignedIntKind(vt) || vt == varQWord || vt == varBoolean;
}
// Currency and Decimal count as floats here because they can have decimals, although they are
// stored exactly. Dates do not count.
bool VarIsFloat(const Variant& v) {
    const TVarType vt = v.VarType();
    return IsFloatKind(vt) || vt == varCurrency || vt == varDecimal;
}
bool VarIsNumeric(const Variant& v) {
    return VarIsOrdinal(v) || VarIsFloat(v);
}

Variant VarAsType(const Variant& v, TVarType vt) {
    const TVarType from = v.VarType();
    // A value already of the wanted kind is copied as it is, which also covers arrays with the
    // same element kind.
    if (from == vt)
        return v;
    // Empty and Null can be asked for from any source, so both targets come before the test that
    // rejects Null and arrays.
    if (vt == varEmpty)
        return Variant();
    if (vt == varNull)
        return Variant::Null();
    if (from == varNull || IsArrayKind(from) || IsArrayKind(vt))
        CastError(from, vt);
    switch (vt) {
    case varShortInt:
        // ToInt64 has already checked the range given here, so the narrowing casts in these
        // branches lose nothing.
        return Variant(static_cast<signed char>(ToInt64(v, vt, -128, 127)));
    case varByte:
        return Variant(static_cast<unsigned char>(ToInt64(v, vt, 0, 255)));
    case varSmallint:
        return Variant(static_cast<short>(ToInt64(v, vt, -32768, 32767)));
    case varWord:
        return Variant(static_cast<unsigned short>(ToInt64(v, vt, 0, 65535)));
    case varInteger:
        return Variant(v.AsInteger());
    case varLongWord:
        return Variant(static_cast<unsigned>(ToInt64(v, vt, 0, 0xFFFFFFFFLL)));
    case varInt64:
        return Variant(v.AsInt64());
    case varQWord:
        if (from == varQWord)
            return v;
        // Sources of other kinds pass through a signed 64-bit integer, so they reach 2^63 - 1 at
        // most, and negative values raise the overflow error.
        return Variant(
            static_cast<unsigned long long>(ToInt64(v, vt, 0, std::numeric_limits<qint64>::max())));
    case varSingle:
        return Variant(static_cast<float>(ToDouble(v, vt)));
    case varDouble:
        return Variant(v.AsDouble());
    case varCurrency:
        return Variant(v.AsCurrency());
    case varDecimal:
        return Variant(v.AsDecimal());
    case varDate:
        return Variant::FromDate(v.AsDateTime());
    case varBoolean:
        return Variant(v.AsBoolean());
    case varString:
    case varOleStr:
    case varUString:
    case varStrArg:
        return Variant::FromString(v.AsString(), vt);
    default:
        CastError(from, vt);
    }
}

// Null gives an empty text where AsString would raise. Arrays still raise.
QString VarToStr(const Variant& v) {
    return VarIsNull(v) ? QString() : v.AsString();
}
// The default replaces Null alone; Empty gives an empty text, not def.
QString VarToStrDef(const Variant& v, const QString& def) {
    return VarIsNull(v) ? def : v.AsString();
}
int VarToInt(const Variant& v) {
    return v.AsInteger();
}
int VarToIntDef(const Variant& v, int def) {
    // Empty also gives the default here, whereas AsInteger would turn it into 0.
    if (VarIsEmptyOrNull(v))
        return def;
    try {
        return v.AsInteger();
    } catch (const EVariantError&) {
        return def;
    }
}
qint64 VarToInt64(const Variant& v) {
    return v.AsInt64();
}
double VarToFloat(const Variant& v) {
    return v.AsDouble();
}
TDateTime VarToDateTime(const Variant& v) {
    return v.AsDateTime();
}
bool VarToBool(const Variant& v) {
    return v.AsBoolean();
}

// The order of the tests matters: each one removes a class that the later ones cannot handle,
// until two numbers are left for CompareNum.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
    Cls ca = ClassOf(a), cb = ClassOf(b);
    // Comes before the Null test, so an array raises even when compared with Null.
    if (ca == Cls::Other || cb == Cls::Other)
        InvalidOp();
    // Null has no order: the result is equal or not equal, not less or greater.
    if (ca == Cls::Null || cb == Cls::Null)
        return ca == cb ? vrEqual : vrNotEqual;
    if (ca == Cls::Empty && cb == Cls::Empty)
        return vrEqual;
    if (ca == Cls::Empty)
        return VarCompareValue(ZeroFor(cb), b);
    if (cb == Cls::Empty)
        return VarCompareValue(a, ZeroFor(ca));

    if (ca == Cls::Str && cb == Cls::Str) {
        // Compares by character code, so "10" comes before "9" and upper-case letters before
        // lower-case ones. Language collation plays no part.
        const int c = QString::compare(VA::Str(a), VA::Str(b), Qt::CaseSensitive);
        return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    // Between booleans False is less than True. Against a number True is -1 and therefore less
    // than 0.
    if (ca == Cls::Bool && cb == Cls::Bool)
        return Rel(VA::Bool(a), VA::Bool(b));
    // The text is read as a boolean, so "1" equals True although the number 1 does not.
    if (ca == Cls::Bool && cb == Cls::Str)
        return Rel(VA::Bool(a), b.AsBoolean());
    if (ca == Cls::Str && cb == Cls::Bool)
        return Rel(a.AsBoolean(), VA::Bool(b));
    // One date is enough to compare both sides as dates: text is parsed as a date and time, and
    // numbers are taken as days.
    if (ca == Cls::Date || cb == Cls::Date)
        return Rel(a.AsDateTime(), b.AsDateTime());
    if (ca == Cls::Str) {
        // The number goes first because its form decides how the text is read. Text that is not a
        // number raises the cast error.
        const Num nb = NumOf(b);
        return CompareNum(TextToNum(a, nb), nb);
    }
    if (cb == Cls::Str) {
        const Num na = NumOf(a);
        return CompareNum(na, TextToNum(b, na));
    }
    return CompareNum(NumOf(a), NumOf(b));
}

bool VarSameValue(const Variant& a, const Variant& b) {
    return VarCompareValue(a, b) == vrEqual;
}

Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elemType) {
    return VarArrayCreate(std::vector<int>(bounds), elemType);
}

Variant VarArrayCreate(const std::vector<int>& bounds, TVarType elemType) {
    // The bounds come in pairs of low and high, one pair per dimension, so an odd count is
    // refused.
    if (bounds.empty() || bounds.size() % 2 != 0 || !ValidElemType(elemType))
        CreateError();
    auto data = std::make_unique<Variant::ArrayData>();
    data->ElemType = elemType;
    for (size_t k = 0; k < bounds.size(); k += 2) {
        // A high bound one below the low one is allowed and gives an empty dimension, such as
        // 1..0.
        if (bounds[k + 1] < bounds[k] - 1)
            CreateError();
        data->Bounds.push_back(TVarArrayBound{bounds[k], bounds[k + 1]});
    }
    const qsizetype n = data->Count();
    // Byte arrays are kept packed, so AsBytes can return them without converting each element.
    if (elemType == varByte)
        data->Bytes = QByteArray(n, '\0');
    else
        data->Items.assign(size_t(n), DefaultElement(elemType));
    return VA::MakeArray(std::move(data));
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
    return VarArrayOf(std::vector<Variant>(values));
}

Variant VarArrayOf(const std::vector<Variant>& values) {
    auto data = std::make_unique<Variant::ArrayData>();
    data->ElemType = varVariant;
    // No values give the bounds 0..-1, an empty array that still has one dimension.
    data->Bounds = {TVarArrayBound{0, int(values.size()) - 1}};
    data->Items = values;
    return VA::MakeArray(std::move(data));
}

int VarArrayDimCount(const Variant& v) {
    // A value that is not an array has 0 dimensions, so this can be asked of any Variant; the
    // bound functions below raise instead.
    auto* a = VA::Array(v);
    return a ? int(a->Bounds.size()) : 0;
}

int VarArrayLowBound(const Variant& v, int dim) {
    auto* a = ArrayOf(v);
    // Dimensions are counted from 1, unlike the positions in Bounds.
    if (dim < 1 || dim > int(a->Bounds.size()))
        BoundsError();
    return a->Bounds[size_t(dim - 1)].LowBound;
}

int VarArrayHighBound(const Variant& v, int dim) {
    auto* a = ArrayOf(v);
    if (dim < 1 || dim > int(a->Bounds.size()))
        BoundsError();
    return a->Bounds[size_t(dim - 1)].HighBound;
}

Variant VarArrayGet(const Variant& v, std::initializer_list<int> indices) {
    return v.GetElement(indices);
}

void VarArrayPut(Variant& v, const Variant& value, std::initializer_list<int> indices) {
    v.PutElement(indices, value);
}

// Changes the last dimension alone. Its index moves slowest, so elements are added or dropped at
// the end and the others keep their place: 1..3 by 0..1 extended to 0..2 goes from 6 to 9 elements
// and the first 6 stay. New elements get the default of their kind.
void VarArrayRedim(Variant& v, int highBound) {
    auto* a = ArrayOf(v);
    auto& last = a->Bounds.back();
    if (highBound < last.LowBound - 1)
        CreateError();
    // Count reads the bounds, so the new one has to be set first.
    last.HighBound = highBound;
    const qsizetype n = a->Count();
    if (a->ElemType == varByte)
        a->Bytes.resize(n, '\0');
    else
        a->Items.resize(size_t(n), DefaultElement(a->ElemType));
}

QVariant ToQVariant(const Variant& v) {
    const TVarType vt = v.VarType();
    if (VarIsArray(v)) {
        auto* a = VA::Array(v);
        // Byte arrays of any number of dimensions become one flat QByteArray; the bounds are lost.
        if (a->ElemType == varByte)
            return QVariant(a->Bytes);
        // A QVariantList has one dimension, so other shapes are refused. The low bound is lost as
        // well, since the list starts at 0.
        if (a->Bounds.size() != 1)
            CastError(vt, varVariant);
        QVariantList list;
        list.reserve(qsizetype(a->Items.size()));
        for (const auto& item : a->Items)
            list.append(ToQVariant(item));
        return list;
    }
    switch (ClassOf(v)) {
    case Cls::Empty:
        return QVariant();
    case Cls::Null:
        // A valid QVariant holding nullptr keeps Null apart from Empty, which becomes an invalid
        // one. FromQVariant reads both back.
        return QVariant::fromValue(nullptr);
    case Cls::Bool:
        return QVariant(VA::Bool(v));
    case Cls::Int:
        // LongWord goes out as 64 bits because its upper half does not fit in int.
        if (vt == varInt64 || vt == varLongWord)
            return QVariant(qlonglong(VA::Int(v)));
        return QVariant(int(VA::Int(v)));
    case Cls::UInt:
        return QVariant(qulonglong(VA::UInt(v)));
    case Cls::Curr:
    case Cls::Dec:
    case Cls::Float:
        // Currency and Decimal leave as double, so digits beyond its precision are lost and
        // FromQVariant brings them back as varDouble.
        return QVariant(v.AsDouble());
    case Cls::Date:
        return QVariant(ToQDateTime(VA::Dbl(v)));
    case Cls::Str:
        return QVariant(VA::Str(v));
    default:
        CastError(vt, varVariant);
    }
}

Variant FromQVariant(const QVariant& v) {
    if (!v.isValid())
        return Variant();
    switch (v.metaType().id()) {
    case QMetaType::Nullptr:
        return Variant::Null();
    case QMetaType::Bool:
        return Variant(v.toBool());
    // Narrow integers widen to varInteger, or to varLongWord when unsigned, so a SmallInt or Byte
    // does not keep its kind on a round trip.
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
        return Variant(v.toInt());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return Variant(v.toUInt());
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Variant(qint64(v.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Variant(static_cast<unsigned long long>(v.toULongLong()));
    case QMetaType::Float:
        return Variant(v.toFloat());
    case QMetaType::Double:
        return Variant(v.toDouble());
    case QMetaType::QString:
        return Variant(v.toString());
    case QMetaType::QChar:
        return Variant(QString(v.toChar()));
    case QMetaType::QByteArray:
        return Variant(v.toByteArray());
    case QMetaType::QDateTime:
        return Variant::FromDate(FromQDateTime(v.toDateTime()));
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        TDateTime r = 0;
        // A date that is invalid or cannot be encoded becomes Null rather than the date 0, which
        // would look like a real value.
        return d.isValid() && TryEncodeDate(d.year(), d.month(), d.day(), r) ? Variant::FromDate(r)
                                                                             : Variant::Null();
    }
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        TDateTime r = 0;
        // The time is stored as a date value whose day part is 0, so 12:00 becomes 0.5.
        return t.isValid() && TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), r)
                   ? Variant::FromDate(r)
                   : Variant::Null();
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        std::vector<Variant> items;
        // Each item is converted on its own, so a list inside the list becomes an array inside the
        // array.
        for (const QVariant& item : v.toList())
            items.push_back(FromQVariant(item));
        return VarArrayOf(items);
    }
    default:
        // Other types are accepted through their text form and come back as varString; those
        // without one raise the cast error.
        if (v.canConvert<QString>())
            return Variant(v.toString());
        CastError(varVariant, varString);
    }
}
