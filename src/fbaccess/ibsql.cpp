/*
 * Runs SQL statements through the Firebird DSQL calls and converts values between the library's
 * descriptor areas and Qt types. Prepare turns named parameters into question marks, obtains a
 * handle, either new or kept by the database, and describes the areas; ExecQuery sends the input
 * area, Next refills the output area row by row, and Close ends the cursor. The descriptor classes
 * own the buffers that the library reads and writes. Getters go by the current descriptor, while
 * text writers go by the declared type saved at description. The prepared, open and error flags
 * decide whether a handle is reused or dropped.
 */
#include "fbaccess/ibsql.h"

#include "base/trace.h"
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <QIODevice>
#include <QRandomGenerator>
#include <cmath>
#include <cstring>
#include <limits>

#include "fbaccess/qelsqlparser.h"

using qel::detail::FbStatement;
using qel::detail::FbStatus;

namespace {

// Close, Next and DropHandle accept these codes as an expected outcome instead of raising them.
constexpr ISC_STATUS kInvalidStatementHandle = 335544485; // isc_bad_stmt_handle
constexpr ISC_STATUS kCursorError = 335544572;            // isc_dsql_cursor_err
constexpr ISC_STATUS kCursorCloseError = 335544577;       // isc_dsql_cursor_close_err
constexpr unsigned short kDaVersion = SQLDA_VERSION1;

XSQLVAR& X(void* var) noexcept {
    return *static_cast<XSQLVAR*>(var);
}
XSQLDA* DA(void* block) noexcept {
    return static_cast<XSQLDA*>(block);
}

[[noreturn]] void InvalidConversion() {
    throw EIBClientError(ibxeInvalidDataConversion);
}

QChar DecimalSeparator() {
    return FormatSettings().DecimalSeparator;
}

// Firebird counts days from 1858-11-17, TDateTime from 1899-12-30; times are 1/10000 s.
constexpr qint64 kIscDateOffset = 15018;
constexpr qint64 kMsPerDay = 86400000;

// Day 15018 maps to day 0, so date 15019 with time 360000000 is 1899-12-31 10:00. The division by
// 10 gives milliseconds and drops the last digit.
TDateTime FromIsc(qint64 iscDate, qint64 iscTime) {
    return MillisecondsToDateTime((iscDate - kIscDateOffset) * kMsPerDay + iscTime / 10);
}

void ToIsc(TDateTime value, ISC_DATE& iscDate, ISC_TIME& iscTime) {
    const qint64 ms = DateTimeToMilliseconds(value);
    qint64 days = ms / kMsPerDay;
    qint64 ofDay = ms % kMsPerDay;
    // Division truncates toward zero, which would leave a negative time of day before 1899-12-30.
    // For ms = -1 the remainder becomes 86399999 and the day goes from 0 to -1: date 15017, time
    // 863999990.
    if (ofDay < 0) {
        ofDay += kMsPerDay;
        --days;
    }
    iscDate = ISC_DATE(days + kIscDateOffset);
    iscTime = ISC_TIME(ofDay * 10);
}

// Does not check for overflow: 10^18 is the largest power that fits. Zero or a negative n gives 1.
qint64 Pow10(int n) noexcept {
    qint64 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// The exact decimal text of value * 10^scale; trailing zeros of the fraction dropped.
QString ScaledToText(qint64 value, int scale, QChar separator) {
    const bool negative = value < 0;
    // Negated in unsigned arithmetic, which also works for the smallest qint64, whose magnitude
    // has no signed form.
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    QString digits = QString::number(magnitude);
    if (scale >= 0) {
        if (magnitude != 0)
            digits.append(QString(scale, QLatin1Char('0')));
        return negative ? QLatin1Char('-') + digits : digits;
    }
    const int decimals = -scale;
    // One digit must stand before the separator: 5 with scale -3 is padded to 0005 and cut into 0
    // and 005, giving 0.005. -1250 with scale -2 is cut into 12 and 50, and without the trailing
    // zero it reads -12.5.
    if (digits.size() <= decimals)
        digits.prepend(QString(decimals - digits.size() + 1, QLatin1Char('0')));
    QString integral = digits.left(digits.size() - decimals);
    QString fraction = digits.right(decimals);
    qsizetype keep = fraction.size();
    while (keep > 0 && fraction.at(keep - 1) == QLatin1Char('0'))
        --keep;
    fraction.truncate(keep);
    QString out;
    out.reserve(integral.size() + fraction.size() + 2);
    if (negative && (magnitude != 0))
        out.append(QLatin1Char('-'));
    out.append(integral);
    if (!fraction.isEmpty()) {
        out.append(separator);
        out.append(fraction);
    }
    return out;
}

double ScaledToDouble(qint64 value, int scale) {
    if (scale == 0)
        return double(value);
    // Through the exact decimal text: the nearest double, without 0.1-step artefacts.
    return ScaledToText(value, scale, QLatin1Char('.')).toDouble();
}

bool IsBlank(QChar c) noexcept {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
}

bool IsParamNameChar(QChar c) noexcept {
    const char16_t u = c.unicode();
    return u == '$' || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
           (u >= 'a' && u <= 'z');
}

bool IsDbKeyName(const XSQLVAR& var) {
    const QByteArray name(var.sqlname, var.sqlname_length);
    return name == "DB_KEY" || name == "RDB$DB_KEY";
}

bool IsTextType(int type) noexcept {
    return type == sqltText || type == sqltVarying;
}

bool IsNumericType(int type) noexcept {
    switch (type) {
    case sqltShort:
    case sqltLong:
    case sqltInt64:
    case sqltFloat:
    case sqltDouble:
    case sqltDFloat:
        return true;
    default:
        return false;
    }
}

// Text in this character set is plain bytes. It is read and written as Latin-1, where each byte is
// one character, and its trailing blanks are kept.
constexpr int kOctetsCharset = 1;

} // namespace

// ---------------------------------------------------------------------------------------------
// TIBXSQLVAR

TIBXSQLVAR::TIBXSQLVAR(TIBXSQLDA* parent, int index) : parent_(parent), index_(index) {}

TIBXSQLVAR::~TIBXSQLVAR() = default;

// The low bit of sqltype is the nullable flag and the type constants are even, so the bit is
// cleared before the type is compared.
int TIBXSQLVAR::SQLType() const noexcept {
    return X(var_).sqltype & ~1;
}
int TIBXSQLVAR::SQLScale() const noexcept {
    return X(var_).sqlscale;
}
int TIBXSQLVAR::SQLSubtype() const noexcept {
    return X(var_).sqlsubtype;
}
int TIBXSQLVAR::Size() const noexcept {
    return X(var_).sqllen;
}

// Works from the declaration saved by Initialize, since sqllen follows the last value written. A
// declared length of 40 bytes in a character set of up to 4 bytes per character gives 10.
int TIBXSQLVAR::DeclaredChars() const noexcept {
    if (declType_ != sqltText && declType_ != sqltVarying)
        return 0;
    int widest = 1;
    // The low byte of a text subtype is the character set; the collation sits above it.
    switch (declSubtype_ & 0xFF) {
    case 3: // UNICODE_FSS
        widest = 3;
        break;
    case 4:  // UTF8
    case 69: // GB18030
        widest = 4;
        break;
    case 5:  // SJIS_0208
    case 6:  // EUCJ_0208
    case 44: // KSC_5601
    case 56: // BIG_5
    case 57: // GB_2312
    case 67: // GBK
    case 68: // CP943C
        widest = 2;
        break;
    default:
        break;
    }
    return declLength_ / widest;
}

unsigned TIBXSQLVAR::CodePage() const noexcept {
    return parent_->owner_->base_.GetCodePage();
}

QString TIBXSQLVAR::SqlName() const {
    const XSQLVAR& v = X(var_);
    return CodePageToString(QByteArray(v.sqlname, v.sqlname_length), CodePage());
}
QString TIBXSQLVAR::RelName() const {
    const XSQLVAR& v = X(var_);
    return CodePageToString(QByteArray(v.relname, v.relname_length), CodePage());
}
QString TIBXSQLVAR::OwnName() const {
    const XSQLVAR& v = X(var_);
    return CodePageToString(QByteArray(v.ownname, v.ownname_length), CodePage());
}
QString TIBXSQLVAR::AliasName() const {
    const XSQLVAR& v = X(var_);
    return CodePageToString(QByteArray(v.aliasname, v.aliasname_length), CodePage());
}

bool TIBXSQLVAR::IsNullable() const noexcept {
    return (X(var_).sqltype & 1) != 0;
}

// An entry of the NULL type counts as null even without the nullable flag. Other types are null
// just with the flag set and an indicator of -1.
bool TIBXSQLVAR::IsNull() const noexcept {
    const XSQLVAR& v = X(var_);
    if ((v.sqltype & ~1) == sqltNull)
        return (v.sqltype & 1) == 0 || *v.sqlind == -1;
    return (v.sqltype & 1) != 0 && v.sqlind && *v.sqlind == -1;
}

// sameName_ is filled for repeated names and lists this entry too. With :ID at positions 0 and 2
// the group is 0 and 2, so a value set through either one is written to both.
template <typename F> void TIBXSQLVAR::ForEachSameName(F write) {
    if (sameName_.empty()) {
        write(*this);
        return;
    }
    for (int i : sameName_)
        write(*parent_->vars_[std::size_t(i)]);
}

// Acts on this entry alone; SetIsNull spreads it over the group. A slot described as not nullable
// is given the flag and an indicator here, so that NULL can be sent at all and the server decides
// about it.
void TIBXSQLVAR::SetNull(bool value) {
    XSQLVAR& v = X(var_);
    if (value) {
        if ((v.sqltype & 1) == 0) {
            v.sqltype = short(v.sqltype | 1);
            v.sqlind = &indicator_;
        }
        indicator_ = -1;
    } else if (v.sqltype & 1) {
        indicator_ = 0;
    }
    modified_ = true;
}

void TIBXSQLVAR::SetIsNull(bool value) {
    ForEachSameName([value](TIBXSQLVAR& var) { var.SetNull(value); });
}

void TIBXSQLVAR::SetIsNullable(bool value) {
    ForEachSameName([value](TIBXSQLVAR& var) {
        XSQLVAR& v = X(var.var_);
        if (value) {
            v.sqltype = short(v.sqltype | 1);
            v.sqlind = &var.indicator_;
            // Switching the flag on leaves the entry not null until SetNull is called.
            var.indicator_ = 0;
        } else {
            v.sqltype = short(v.sqltype & ~1);
            v.sqlind = nullptr;
        }
    });
}

// The buffer grows and never shrinks, and a larger one does not take over the old bytes. It has at
// least 1 byte, so sqldata is not null even for an empty text.
void TIBXSQLVAR::AllocateData(int length) {
    const int need = length > 0 ? length : 1;
    if (capacity_ < need) {
        data_ = std::make_unique<char[]>(std::size_t(need));
        capacity_ = need;
    }
    X(var_).sqldata = data_.get();
}

// Value writers get their buffer here. The slot is described anew as the type being sent, which
// the server converts to the declared one; the nullable flag survives and the indicator is
// cleared. The caller then copies at most `length` bytes into the result.
char* TIBXSQLVAR::PrepareWrite(int type, int length, int scale) {
    XSQLVAR& v = X(var_);
    const short nullable = short(v.sqltype & 1);
    if (nullable)
        indicator_ = 0;
    modified_ = true;
    AllocateData(length);
    // The NULL type of "? IS NULL" only carries the indicator; the value is not sent.
    if (declType_ == sqltNull)
        return data_.get();
    v.sqltype = short(type | nullable);
    v.sqlscale = short(scale);
    v.sqllen = short(length);
    // For numbers the subtype means something else than a character set, so a leftover value must
    // not be sent along.
    if (!IsTextType(type) && type != sqltBlob)
        v.sqlsubtype = 0;
    return data_.get();
}

// The number meant is value * 10^scale, so 1250 with scale -2 is 12.5. Types other than the three
// integers return false and leave value untouched, although scale is set.
bool TIBXSQLVAR::ScaledValue(qint64& value, int& scale) const noexcept {
    const XSQLVAR& v = X(var_);
    scale = v.sqlscale;
    switch (v.sqltype & ~1) {
    case sqltShort: {
        qint16 s;
        std::memcpy(&s, v.sqldata, sizeof s);
        value = s;
        return true;
    }
    case sqltLong: {
        qint32 l;
        std::memcpy(&l, v.sqldata, sizeof l);
        value = l;
        return true;
    }
    case sqltInt64: {
        qint64 q;
        std::memcpy(&q, v.sqldata, sizeof q);
        value = q;
        return true;
    }
    default:
        return false;
    }
}

QString TIBXSQLVAR::TextValue() const {
    const XSQLVAR& v = X(var_);
    const char* data = v.sqldata;
    qsizetype length;
    // A VARCHAR buffer starts with a 2-byte length and the text follows. A CHAR has no prefix: it
    // fills sqllen bytes and is padded with blanks.
    if ((v.sqltype & ~1) == sqltVarying) {
        qint16 n;
        std::memcpy(&n, data, sizeof n);
        length = n;
        data += 2;
    } else {
        length = v.sqllen;
        // AB followed by three padding blanks reads as AB. In an OCTETS value the byte 32 may be
        // data, so nothing is cut.
        if ((v.sqlsubtype & 0xFF) != kOctetsCharset)
            while (length > 0 && data[length - 1] == ' ')
                --length;
    }
    if ((v.sqlsubtype & 0xFF) == kOctetsCharset)
        return QString::fromLatin1(data, length);
    // fromRawData views the buffer without a copy, so the view must not outlive this conversion:
    // the next fetch overwrites the bytes.
    return parent_->owner_->base_.ConvertToSys(QByteArray::fromRawData(data, length));
}

// The slot holds just the blob's id. The content is read through the statement's database and
// transaction, so it cannot be read from the slot alone once these are gone.
QByteArray TIBXSQLVAR::BlobBytes() const {
    TIBSQL* sql = parent_->owner_;
    return ReadBlob(sql->Database(), sql->Transaction(), AsQuad());
}

QString TIBXSQLVAR::AsString() const {
    if (IsNull())
        return QString();
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltText:
    case sqltVarying:
        return TextValue();
    case sqltShort:
    case sqltLong:
    case sqltInt64: {
        qint64 value;
        int scale;
        ScaledValue(value, scale);
        if (scale == 0)
            return QString::number(value);
        // The decimals stay exact because the value does not pass through double: 1250 with scale
        // -2 reads 12.5, or 12,5 where the separator is a comma.
        return ScaledToText(value, scale, DecimalSeparator());
    }
    case sqltFloat:
    case sqltDouble:
    case sqltDFloat:
        return FloatToStr(AsDouble());
    case sqltTimestamp:
        return DateTimeToStr(AsDateTime());
    case sqltDate:
        return Dialect() < 3 ? DateTimeToStr(AsDateTime()) : DateToStr(AsDateTime());
    case sqltTime:
        return TimeToStr(AsDateTime());
    case sqltBlob: {
        const QByteArray bytes = BlobBytes();
        // Subtype 1 marks a text blob, which is decoded like other text. Any other blob gives one
        // Latin-1 character per byte.
        if (v.sqlsubtype == 1)
            return parent_->owner_->base_.ConvertToSys(bytes);
        return QString::fromLatin1(bytes);
    }
    case sqltArray:
        return QStringLiteral("(Array)");
    case sqltBoolean:
        return *v.sqldata ? QStringLiteral("True") : QStringLiteral("False");
    default:
        InvalidConversion();
    }
}

qint64 TIBXSQLVAR::AsInt64() const {
    if (IsNull())
        return 0;
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltShort:
    case sqltLong:
    case sqltInt64: {
        qint64 value;
        int scale;
        ScaledValue(value, scale);
        // Integer division drops the decimals toward zero: -1299 with scale -2 gives -12.
        if (scale < 0)
            return value / Pow10(-scale);
        return value * Pow10(scale);
    }
    case sqltFloat:
    case sqltDouble:
    case sqltDFloat: {
        const double d = std::trunc(AsDouble());
        // The upper bound is 2^63 itself and is excluded, since a double cannot hold 2^63 - 1.
        // Written as a negated test it also turns away NaN, for which both comparisons are false.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            InvalidConversion();
        return qint64(d);
    }
    case sqltText:
    case sqltVarying: {
        qint64 value = 0;
        if (!TryStrToInt64(TextValue().trimmed(), value))
            InvalidConversion();
        return value;
    }
    case sqltBoolean:
        return *v.sqldata ? 1 : 0;
    default:
        InvalidConversion();
    }
}

// The decimals are gone before the range is tested, so 12.99 gives 12, while a number past 32 bits
// raises an error instead of wrapping.
int TIBXSQLVAR::AsInteger() const {
    const qint64 value = AsInt64();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        InvalidConversion();
    return int(value);
}

short TIBXSQLVAR::AsShort() const {
    const qint64 value = AsInt64();
    if (value < std::numeric_limits<short>::min() || value > std::numeric_limits<short>::max())
        InvalidConversion();
    return short(value);
}

double TIBXSQLVAR::AsDouble() const {
    if (IsNull())
        return 0;
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltShort:
    case sqltLong:
    case sqltInt64: {
        qint64 value;
        int scale;
        ScaledValue(value, scale);
        return ScaledToDouble(value, scale);
    }
    case sqltFloat: {
        float f;
        std::memcpy(&f, v.sqldata, sizeof f);
        return double(f);
    }
    case sqltDouble:
    case sqltDFloat: {
        double d;
        std::memcpy(&d, v.sqldata, sizeof d);
        return d;
    }
    case sqltText:
    case sqltVarying: {
        double value = 0;
        if (!TryStrToFloat(TextValue(), value))
            InvalidConversion();
        return value;
    }
    case sqltBoolean:
        return *v.sqldata ? 1 : 0;
    default:
        InvalidConversion();
    }
}

bool TIBXSQLVAR::AsBoolean() const {
    if (IsNull())
        return false;
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltBoolean:
        return *v.sqldata != 0;
    case sqltText:
    case sqltVarying: {
        bool value = false;
        if (!TryStrToBool(TextValue().trimmed(), value))
            InvalidConversion();
        return value;
    }
    default:
        // Numbers are judged by their whole part, so 0.5 reads as false.
        return AsInt64() != 0;
    }
}

int TIBXSQLVAR::Dialect() const noexcept {
    return parent_->owner_->Dialect();
}

Currency TIBXSQLVAR::AsCurrency() const {
    if (IsNull())
        return Currency{};
    const XSQLVAR& v = X(var_);
    const int type = v.sqltype & ~1;
    // Below dialect 3 values other than text pass through double, the same form in which
    // SetAsCurrency writes them.
    if (Dialect() < 3 && !IsTextType(type))
        return Currency::FromDouble(AsDouble());
    switch (type) {
    case sqltShort:
    case sqltLong:
    case sqltInt64: {
        qint64 value;
        int scale;
        ScaledValue(value, scale);
        // shift is the number of digits to add. 1234 with scale -2 has shift 2 and becomes 123400,
        // the scaled form of 12.34; a product past 64 bits raises an error.
        const int shift = scale + 4; // currency holds 4 decimals
        if (shift >= 0) {
            qint64 scaled;
            if (__builtin_mul_overflow(value, Pow10(shift), &scaled))
                InvalidConversion();
            return Currency::FromScaled(scaled);
        }
        // More than 4 decimals: rounded half away from zero.
        const qint64 divisor = Pow10(-shift);
        // With scale -6, 1234565 has shift -2 and divisor 100: quotient 12345, rest 65, and 130 >=
        // 100 rounds it to 12346, which is 1.2346. The negative value gives -12346 in the same
        // way.
        qint64 quotient = value / divisor;
        const qint64 rest = value % divisor;
        if (2 * (rest < 0 ? -rest : rest) >= divisor)
            quotient += value < 0 ? -1 : 1;
        return Currency::FromScaled(quotient);
    }
    case sqltFloat:
    case sqltDouble:
    case sqltDFloat: {
        const double d = AsDouble();
        // The largest whole amount that fits 64 bits with 4 decimals. The negated test turns away
        // NaN as well.
        if (!(std::fabs(d) < 922337203685477.0))
            InvalidConversion();
        return Currency::FromDouble(d);
    }
    case sqltText:
    case sqltVarying: {
        Currency value;
        if (!TryStrToCurr(TextValue(), value, FormatSettings()))
            InvalidConversion();
        return value;
    }
    case sqltBoolean:
        return Currency::FromInt(*v.sqldata ? 1 : 0);
    default:
        InvalidConversion();
    }
}

Decimal TIBXSQLVAR::AsDecimal() const {
    if (IsNull())
        return Decimal{};
    qint64 value;
    int scale;
    // True also tells that the slot is an integer type. Decimal counts its decimals upward, so
    // scale -2 becomes 2; a positive scale is multiplied out and stored without decimals.
    if (ScaledValue(value, scale)) {
        if (scale <= 0)
            return Decimal::FromScaled(value, -scale);
        qint64 scaled;
        if (__builtin_mul_overflow(value, Pow10(scale), &scaled))
            InvalidConversion();
        return Decimal::FromScaled(scaled, 0);
    }
    const XSQLVAR& v = X(var_);
    Decimal d;
    if (IsTextType(v.sqltype & ~1)) {
        if (!Decimal::TryParse(TextValue(), DecimalSeparator(), d))
            InvalidConversion();
        return d;
    }
    if (!Decimal::TryFromDouble(AsDouble(), d))
        InvalidConversion();
    return d;
}

// A null reads as 0, the same as midnight on 1899-12-30, so a caller who must tell them apart asks
// IsNull first. A TIME is paired with day 15018, which FromIsc maps to day 0, and leaves just the
// time of day.
TDateTime TIBXSQLVAR::AsDateTime() const {
    if (IsNull())
        return 0;
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltTimestamp: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, v.sqldata, sizeof ts);
        return FromIsc(ts.timestamp_date, ts.timestamp_time);
    }
    case sqltDate: {
        ISC_DATE date;
        std::memcpy(&date, v.sqldata, sizeof date);
        return FromIsc(date, 0);
    }
    case sqltTime: {
        ISC_TIME time;
        std::memcpy(&time, v.sqldata, sizeof time);
        return FromIsc(kIscDateOffset, time);
    }
    case sqltText:
    case sqltVarying: {
        TDateTime value = 0;
        if (!TryStrToDateTime(TextValue().trimmed(), value))
            InvalidConversion();
        return value;
    }
    default:
        InvalidConversion();
    }
}

Variant TIBXSQLVAR::AsVariant() const {
    if (IsNull())
        return Variant::Null();
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltText:
    case sqltVarying:
        return Variant(AsString());
    case sqltShort:
    case sqltLong:
    case sqltInt64: {
        qint64 value;
        int scale;
        ScaledValue(value, scale);
        if (scale == 0)
            return (v.sqltype & ~1) == sqltInt64 ? Variant(value) : Variant(int(value));
        // A scaled number becomes a currency when it has at most 4 decimals and fits, and a
        // decimal otherwise, so neither loses digits: 1250 with scale -2 is a currency, 1234565
        // with scale -6 a decimal.
        const Decimal exact = AsDecimal();
        Currency c;
        if (exact.Scale <= 4 && exact.TryToCurrency(c))
            return Variant(c);
        return Variant(exact);
    }
    case sqltFloat:
    case sqltDouble:
    case sqltDFloat:
        return Variant(AsDouble());
    case sqltTimestamp:
    case sqltDate:
    case sqltTime:
        return Variant::FromDate(AsDateTime());
    case sqltBlob:
        // The blob is not read here; AsString and AsBytes fetch the content.
        return Variant(QStringLiteral("(Blob)"));
    case sqltArray:
        return Variant(QStringLiteral("(Array)"));
    case sqltBoolean:
        return Variant(*v.sqldata != 0);
    default:
        InvalidConversion();
    }
}

// Points into the entry's own buffer, which the next fetch overwrites and a longer write replaces.
// For a VARCHAR it points at the 2-byte length, not at the text.
const char* TIBXSQLVAR::AsPointer() const noexcept {
    return IsNull() ? nullptr : X(var_).sqldata;
}

// A null entry gives a default TIBQuad, not the bytes of an earlier row still in the buffer.
TIBQuad TIBXSQLVAR::AsQuad() const {
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltBlob:
    case sqltArray:
    case sqltQuad: {
        TIBQuad quad;
        if (!IsNull())
            std::memcpy(&quad, v.sqldata, sizeof quad);
        return quad;
    }
    default:
        InvalidConversion();
    }
}

// Gives the bytes as the library stored them: a CHAR keeps its padding and a number comes in
// binary form. A VARCHAR loses its length prefix.
QByteArray TIBXSQLVAR::AsBytes() const {
    if (IsNull())
        return QByteArray();
    const XSQLVAR& v = X(var_);
    switch (v.sqltype & ~1) {
    case sqltBlob:
        return BlobBytes();
    case sqltVarying: {
        qint16 n;
        std::memcpy(&n, v.sqldata, sizeof n);
        return QByteArray(v.sqldata + 2, n);
    }
    default:
        return QByteArray(v.sqldata, v.sqllen);
    }
}

void TIBXSQLVAR::SaveToStream(QIODevice& stream) const {
    if (IsNull())
        return;
    TIBSQL* sql = parent_->owner_;
    ReadBlob(sql->Database(), sql->Transaction(), AsQuad(), stream);
}

// --- writing

void TIBXSQLVAR::WriteText(const QByteArray& bytes) {
    // The slot becomes a CHAR of exactly this length, whatever was declared. An empty text has
    // length 0 and is still not null.
    char* data = PrepareWrite(sqltText, int(bytes.size()));
    std::memcpy(data, bytes.constData(), std::size_t(bytes.size()));
}

void TIBXSQLVAR::WriteBlob(const QByteArray& bytes) {
    TIBSQL* sql = parent_->owner_;
    // The blob is created first, so a failure leaves the slot as it was; afterwards the slot
    // carries the new id. The leading :: picks the free function over this method of the same
    // name.
    const TIBQuad id = ::WriteBlob(sql->Database(), sql->Transaction(), bytes);
    char* data = PrepareWrite(sqltBlob, int(sizeof id));
    std::memcpy(data, &id, sizeof id);
}

void TIBXSQLVAR::WriteNumericText(const QString& value) {
    // The server reads numbers with a decimal point; the program writes them with its own
    // separator. Both forms reach the server as the exact decimal text.
    QString text = value.trimmed();
    if (DecimalSeparator() != QLatin1Char('.'))
        text.replace(DecimalSeparator(), QLatin1Char('.'));
    WriteText(text.toLatin1());
}

void TIBXSQLVAR::WriteDateTime(int type, TDateTime value) {
    ISC_DATE date;
    ISC_TIME time;
    // Both halves are computed for each type: a DATE then leaves out the time of day and a TIME
    // leaves out the day.
    ToIsc(value, date, time);
    switch (type) {
    case sqltDate:
        std::memcpy(PrepareWrite(sqltDate, sizeof date), &date, sizeof date);
        break;
    case sqltTime:
        std::memcpy(PrepareWrite(sqltTime, sizeof time), &time, sizeof time);
        break;
    default: {
        ISC_TIMESTAMP ts;
        ts.timestamp_date = date;
        ts.timestamp_time = time;
        std::memcpy(PrepareWrite(sqltTimestamp, sizeof ts), &ts, sizeof ts);
        break;
    }
    }
}

void TIBXSQLVAR::WriteTextValue(const QString& value) {
    XSQLVAR& v = X(var_);
    // Goes by the declared type because an earlier write may have changed sqltype: a DATE
    // parameter once set from text has a timestamp in its slot from then on.
    switch (declType_) {
    case sqltText:
    case sqltVarying:
        if (IsDbKeyName(v)) {
            // A database key travels as its raw bytes in a buffer of the declared size.
            const QByteArray raw = value.toLatin1();
            char* data = PrepareWrite(sqltText, declLength_);
            std::memset(data, 0, std::size_t(declLength_));
            // A shorter key leaves zeros behind it and a longer one is cut, so the length sent is
            // the declared one.
            std::memcpy(data, raw.constData(),
                        std::size_t(qMin<qsizetype>(raw.size(), declLength_)));
            return;
        }
        if ((declSubtype_ & 0xFF) == kOctetsCharset)
            WriteText(value.toLatin1());
        else
            WriteText(parent_->owner_->base_.ConvertFromSys(value));
        return;
    case sqltBlob:
        WriteBlob(declSubtype_ == 1 ? parent_->owner_->base_.ConvertFromSys(value)
                                    : value.toLatin1());
        return;
    default:
        break;
    }
    // Text and blob parameters have returned above, where an empty string is a value of its own. A
    // date or a number has no reading for it, so NULL is sent.
    if (value.isEmpty()) {
        SetNull(true);
        return;
    }
    if (declType_ == sqltTimestamp || declType_ == sqltDate || declType_ == sqltTime) {
        TDateTime parsed = 0;
        if (!TryStrToDateTime(value.trimmed(), parsed))
            InvalidConversion();
        // Sent as a timestamp for all three declared types; the server reduces it to a date or a
        // time.
        WriteDateTime(sqltTimestamp, parsed);
    } else if (IsNumericType(declType_))
        WriteNumericText(value);
    else
        WriteText(parent_->owner_->base_.ConvertFromSys(value));
}

// Each entry of the group converts the text by its own declared type, so one name can serve a date
// and a text column in the same statement.
void TIBXSQLVAR::SetAsString(const QString& value) {
    ForEachSameName([&value](TIBXSQLVAR& var) { var.WriteTextValue(value); });
}

void TIBXSQLVAR::SetAsInteger(int value) {
    ForEachSameName(
        [value](TIBXSQLVAR& var) { std::memcpy(var.PrepareWrite(sqltLong, 4), &value, 4); });
}

void TIBXSQLVAR::SetAsShort(short value) {
    ForEachSameName(
        [value](TIBXSQLVAR& var) { std::memcpy(var.PrepareWrite(sqltShort, 2), &value, 2); });
}

void TIBXSQLVAR::SetAsInt64(qint64 value) {
    ForEachSameName(
        [value](TIBXSQLVAR& var) { std::memcpy(var.PrepareWrite(sqltInt64, 8), &value, 8); });
}

void TIBXSQLVAR::SetAsDouble(double value) {
    ForEachSameName(
        [value](TIBXSQLVAR& var) { std::memcpy(var.PrepareWrite(sqltDouble, 8), &value, 8); });
}

void TIBXSQLVAR::SetAsBoolean(bool value) {
    ForEachSameName([value](TIBXSQLVAR& var) {
        // A parameter not declared BOOLEAN gets the number 1 or 0, which an integer column used as
        // a flag can take.
        if (var.declType_ == sqltBoolean) {
            *var.PrepareWrite(sqltBoolean, 1) = value ? 1 : 0;
        } else {
            const qint32 number = value ? 1 : 0;
            std::memcpy(var.PrepareWrite(sqltLong, 4), &number, 4);
        }
    });
}

void TIBXSQLVAR::SetAsCurrency(Currency value) {
    if (Dialect() < 3) {
        SetAsDouble(value.ToDouble());
        return;
    }
    ForEachSameName([value](TIBXSQLVAR& var) {
        // The value is already the amount times 10000, so scale -4 states it exactly: 12.34 is
        // sent as 123400.
        std::memcpy(var.PrepareWrite(sqltInt64, 8, -4), &value.Value, 8);
    });
}

void TIBXSQLVAR::SetAsDecimal(Decimal value) {
    if (Dialect() < 3) {
        SetAsDouble(value.ToDouble());
        return;
    }
    ForEachSameName([value](TIBXSQLVAR& var) {
        // Decimal counts decimals while the slot holds a power of ten, hence the minus sign: 1250
        // with Scale 3 is sent with sqlscale -3.
        std::memcpy(var.PrepareWrite(sqltInt64, 8, -value.Scale), &value.Value, 8);
    });
}

void TIBXSQLVAR::SetAsDateTime(TDateTime value) {
    ForEachSameName([value](TIBXSQLVAR& var) { var.WriteDateTime(sqltTimestamp, value); });
}

void TIBXSQLVAR::SetAsDate(TDateTime value) {
    // Dialects below 3 have no separate DATE and TIME types, so a timestamp with both halves is
    // sent; SetAsTime does the same.
    const int type = Dialect() < 3 ? sqltTimestamp : sqltDate;
    ForEachSameName([value, type](TIBXSQLVAR& var) { var.WriteDateTime(type, value); });
}

void TIBXSQLVAR::SetAsTime(TDateTime value) {
    const int type = Dialect() < 3 ? sqltTimestamp : sqltTime;
    ForEachSameName([value, type](TIBXSQLVAR& var) { var.WriteDateTime(type, value); });
}

void TIBXSQLVAR::SetAsVariant(const Variant& value) {
    const TVarType vt = value.VarType();
    // The array and by-reference marks are bits beside the type code. They are tested before the
    // mask removes them, or an array of integers would pass for an integer.
    if (vt & varArray)
        throw EIBClientError(ibxeNotSupported);
    if (vt & varByRef)
        throw EIBClientError(ibxeNotPermitted);
    switch (vt & varTypeMask) {
    case varEmpty:
    case varNull:
        SetIsNull(true);
        break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
        SetAsInteger(value.AsInteger());
        break;
    // An unsigned 32-bit value such as 3000000000 does not fit int, so it takes the 64-bit path.
    case varLongWord:
    case varInt64:
    case varQWord:
        SetAsInt64(value.AsInt64());
        break;
    case varSingle:
    case varDouble:
        SetAsDouble(value.AsDouble());
        break;
    case varCurrency:
        SetAsCurrency(value.AsCurrency());
        break;
    case varDecimal:
        SetAsDecimal(value.AsDecimal());
        break;
    case varDate:
        SetAsDateTime(value.AsDateTime());
        break;
    case varOleStr:
    case varString:
    case varUString:
    case varStrArg:
        SetAsString(value.AsString());
        break;
    case varBoolean:
        SetAsBoolean(value.AsBoolean());
        break;
    default:
        throw EIBClientError(ibxeNotPermitted);
    }
}

void TIBXSQLVAR::SetAsPointer(const void* value) {
    ForEachSameName([value](TIBXSQLVAR& var) {
        XSQLVAR& v = X(var.var_);
        // A null pointer means NULL where the slot allows it; elsewhere the slot is filled with
        // zero bytes.
        if (!value && (v.sqltype & 1)) {
            var.SetNull(true);
            return;
        }
        // The length is the slot's current one and not given by the caller, so `value` must point
        // to at least that many bytes.
        const int length = v.sqllen;
        char* data = var.PrepareWrite(sqltText, length);
        if (value)
            std::memcpy(data, value, std::size_t(length));
        else
            std::memset(data, 0, std::size_t(length));
    });
}

void TIBXSQLVAR::SetAsQuad(const TIBQuad& value) {
    ForEachSameName([&value](TIBXSQLVAR& var) {
        const int type = X(var.var_).sqltype & ~1;
        if (type != sqltBlob && type != sqltArray)
            InvalidConversion();
        std::memcpy(var.PrepareWrite(type, 8), &value, 8);
    });
}

void TIBXSQLVAR::SetAsBytes(const QByteArray& value) {
    ForEachSameName([&value](TIBXSQLVAR& var) {
        if (var.declType_ == sqltBlob)
            var.WriteBlob(value);
        else
            var.WriteText(value);
    });
}

void TIBXSQLVAR::LoadFromStream(QIODevice& stream) {
    // Takes everything from the stream's current position to its end into memory before the value
    // is written.
    SetAsBytes(stream.readAll());
}

// ---------------------------------------------------------------------------------------------
// TIBXSQLDA

TIBXSQLDA::TIBXSQLDA(TIBSQL* owner) : owner_(owner) {}

TIBXSQLDA::~TIBXSQLDA() = default;

// Slots are added but never given back: a smaller count hides the rest, whose buffers serve a
// later statement. The names are cleared on each call, so they have to be added after it.
void TIBXSQLDA::SetCount(int value) {
    names_.clear();
    nameIndex_.clear();
    for (auto& var : vars_) {
        var->name_.clear();
        var->sameName_.clear();
    }
    if (value == 0)
        uniqueRelationName_.clear();
    if (value > size_) {
        auto block = std::make_unique<char[]>(XSQLDA_LENGTH(value));
        std::memset(block.get(), 0, XSQLDA_LENGTH(value));
        // The old descriptors come along with their sqldata and sqlind pointers. These stay valid
        // because they point to storage of the entries, not into the block.
        if (block_)
            std::memcpy(block.get(), block_.get(), XSQLDA_LENGTH(size_));
        block_ = std::move(block);
        DA(block_.get())->version = SQLDA_VERSION1;
        for (int i = size_; i < value; ++i)
            vars_.push_back(std::unique_ptr<TIBXSQLVAR>(new TIBXSQLVAR(this, i)));
        size_ = value;
        // The block has moved, so the older entries need a new var_ as much as the added ones.
        for (int i = 0; i < size_; ++i)
            vars_[std::size_t(i)]->var_ = &DA(block_.get())->sqlvar[i];
    }
    count_ = value;
    if (block_) {
        // sqln is the room offered to the library and sqld the number in use. A describe call
        // writes the true count into sqld even when it exceeds sqln, and the describe methods of
        // TIBSQL build on that.
        DA(block_.get())->sqln = short(value);
        DA(block_.get())->sqld = short(value);
    }
}

TIBXSQLVAR& TIBXSQLDA::Vars(int index) const {
    if (index < 0 || index >= count_)
        throw EIBClientError(ibxeXSQLDAIndexOutOfRange);
    return *vars_[std::size_t(index)];
}

QString TIBXSQLDA::NormalizeName(const QString& name) const {
    const QString trimmed = name.trimmed();
    const TIBDatabase* db = owner_->Database();
    const int dialect = db ? db->SQLDialect() : 3;
    // In dialect 3 a quoted name keeps its case, loses the outer quotes and has each doubled quote
    // inside reduced to one. Other names go to upper case, so id and ID are the same entry.
    if (dialect >= 3 && trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) &&
        trimmed.endsWith(QLatin1Char('"')))
        return trimmed.mid(1, trimmed.size() - 2)
            .replace(QLatin1String("\"\""), QLatin1String("\""));
    return trimmed.toUpper();
}

TIBXSQLVAR* TIBXSQLDA::Find(const QString& normalised) const {
    const int index = nameIndex_.value(normalised, -1);
    // DescribeInput can lower count_ without clearing the names, so an index found in the map may
    // lie past the end.
    return index >= 0 && index < count_ ? vars_[std::size_t(index)].get() : nullptr;
}

int TIBXSQLDA::IndexOfName(const QString& name) const {
    const TIBXSQLVAR* var = Find(NormalizeName(name));
    return var ? var->index_ : -1;
}

TIBXSQLVAR* TIBXSQLDA::GetXSQLVarByName(const QString& name) const {
    return Find(NormalizeName(name));
}

TIBXSQLVAR& TIBXSQLDA::ByName(const QString& name) const {
    TIBXSQLVAR* var = GetXSQLVarByName(name);
    if (!var)
        throw EIBClientError(ibxeFieldNotFound, name);
    return *var;
}

void TIBXSQLDA::AddName(const QString& name, int index) {
    const QString normalised = NormalizeName(name);
    if (int(names_.size()) <= index)
        names_.resize(std::size_t(index) + 1);
    names_[std::size_t(index)] = normalised;
    if (index < int(vars_.size()))
        vars_[std::size_t(index)]->name_ = normalised;
    const auto first = nameIndex_.constFind(normalised);
    if (first == nameIndex_.constEnd() || *first > index) {
        nameIndex_.insert(normalised, index);
        if (first == nameIndex_.constEnd())
            return;
    }
    // A repeated name: every entry of the group learns the whole group.
    std::vector<int> group;
    // Built anew at each repeat, so that a third :ID gives all three entries a list of three.
    for (int i = 0; i < int(names_.size()); ++i)
        if (names_[std::size_t(i)] == normalised)
            group.push_back(i);
    for (int i : group)
        if (i < int(vars_.size()))
            vars_[std::size_t(i)]->sameName_ = group;
}

// Runs after a describe call has filled the slots and before any data moves, since the describe
// call supplies no buffers: here each slot in use gets its buffer and indicator.
void TIBXSQLDA::Initialize() {
    TIBBase& base = owner_->base_;
    // Parameters usually arrive with the names from the SQL text; columns have none yet and take
    // them from their aliases.
    const bool makeNames = names_.empty();
    bool relationSeen = false;
    uniqueRelationName_.clear();
    for (int i = 0; i < count_; ++i) {
        TIBXSQLVAR& var = *vars_[std::size_t(i)];
        XSQLVAR& v = X(var.var_);
        if (v.relname_length > 0) {
            const QString relation = base.ConvertToSys(QByteArray(v.relname, v.relname_length));
            // The name remains just when all columns that have a relation share it. relationSeen
            // stays set after a mismatch, so a later column cannot fill it in again.
            if (!relationSeen) {
                uniqueRelationName_ = relation;
                relationSeen = true;
            } else if (relation != uniqueRelationName_) {
                uniqueRelationName_.clear();
            }
        }
        if (makeNames) {
            const QString alias = base.ConvertToSys(QByteArray(v.aliasname, v.aliasname_length));
            const QString stem = alias.isEmpty() ? QStringLiteral("F_") : alias;
            int counter = 1;
            // Three columns with the alias ID become ID, ID1 and ID2, and a first column without
            // an alias becomes F_1. Names made unique this way are cut to fit 31 characters,
            // digits included.
            QString candidate = alias.isEmpty() ? stem + QString::number(counter++) : alias;
            while (Find(NormalizeName(candidate))) {
                const QString digits = QString::number(counter++);
                candidate = stem.left(31 - digits.size()) + digits;
            }
            AddName(candidate, i);
        }
        const int type = v.sqltype & ~1;
        switch (type) {
        case sqltVarying:
            // Two more bytes for the length that precedes the text.
            var.AllocateData(v.sqllen + 2);
            break;
        case sqltText:
        case sqltDouble:
        case sqltFloat:
        case sqltLong:
        case sqltShort:
        case sqltTimestamp:
        case sqltBlob:
        case sqltDFloat:
        case sqltArray:
        case sqltQuad:
        case sqltTime:
        case sqltDate:
        case sqltInt64:
        case sqltBoolean:
        case sqltNull:
            var.AllocateData(v.sqllen);
            break;
        default:
            throw EIBClientError(ibxeUnknownSQLDataType, QString::number(type));
        }
        if (v.sqltype & 1) {
            v.sqlind = &var.indicator_;
            // A nullable parameter is NULL until a value is written. An output column starts at 0,
            // and each fetch sets its indicator.
            var.indicator_ = input_ ? -1 : 0;
        } else {
            v.sqlind = nullptr;
        }
        // Saved before any write changes the slot; the writers and DeclaredChars go by these
        // fields.
        var.declType_ = type;
        var.declScale_ = v.sqlscale;
        var.declSubtype_ = v.sqlsubtype;
        var.declLength_ = v.sqllen;
        var.modified_ = false;
    }
}

// ---------------------------------------------------------------------------------------------
// PreprocessSQL

QString PreprocessSQL(const QString& sql, bool generateParamNames, QStringList& paramNames) {
    // Names are listed once per place and not once per name: A = :X OR B = :X becomes A = ? OR B =
    // ? with the names X, X. Their order matches the question marks, which Prepare depends on.
    paramNames.clear();
    enum State { Normal, Comment, LineComment, String };
    State state = Normal;
    QChar quote;
    QString out;
    out.reserve(sql.size());

    // EXECUTE BLOCK: the body after AS keeps its ":locals".
    bool paramsAllowed = true;
    // The first two words are enough to recognise the block. In EXECUTE BLOCK (X INTEGER = :P) AS,
    // the :P is a parameter and a later :X is left for the engine; EXECUTE PROCEDURE keeps its
    // parameters to the end.
    bool watching = true;
    bool inBlock = false;
    int words = 0;
    QString word;
    auto endWord = [&] {
        if (word.isEmpty())
            return;
        const QString upper = word.toUpper();
        word.clear();
        if (watching) {
            ++words;
            if (words == 1 && upper != QLatin1String("EXECUTE"))
                watching = false;
            else if (words == 2) {
                inBlock = upper == QLatin1String("BLOCK");
                watching = false;
            }
        }
        if (inBlock && upper == QLatin1String("AS"))
            paramsAllowed = false;
    };

    int generated = 0;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        switch (state) {
        case String:
            out.append(c);
            ++i;
            if (c == quote)
                state = Normal; // a doubled quote reopens the string at once
            break;
        case Comment:
            if (c == QLatin1Char('*') && i + 1 < n && sql.at(i + 1) == QLatin1Char('/')) {
                out.append(QLatin1String("*/"));
                i += 2;
                state = Normal;
            } else {
                out.append(c);
                ++i;
            }
            break;
        case LineComment:
            out.append(c);
            ++i;
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                state = Normal;
            break;
        case Normal:
            if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                state = String;
                quote = c;
                out.append(c);
                ++i;
            } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
                endWord();
                state = Comment;
                out.append(QLatin1String("/*"));
                i += 2;
            } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
                endWord();
                state = LineComment;
                out.append(QLatin1String("--"));
                i += 2;
            } else if ((c == QLatin1Char(':') || c == QLatin1Char('?')) && paramsAllowed) {
                qsizetype j = i + 1;
                if (j < n && sql.at(j) == QLatin1Char('"')) {
                    qsizetype k = j + 1;
                    for (;;) {
                        if (k >= n)
                            throw EIBClientError(ibxeSQLParseError,
                                                 QStringLiteral("EOF in string detected"));
                        if (sql.at(k) == QLatin1Char('"')) {
                            // A doubled quote belongs to the name and does not end it.
                            if (k + 1 < n && sql.at(k + 1) == QLatin1Char('"')) {
                                k += 2;
                                continue;
                            }
                            break;
                        }
                        ++k;
                    }
                    j = k + 1;
                } else {
                    while (j < n && IsParamNameChar(sql.at(j)))
                        ++j;
                }
                // A quoted name keeps its quotes here; NormalizeName needs them to see that its
                // case matters.
                QString name = sql.mid(i + 1, j - i - 1);
                // A bare question mark gets IBXParam0, IBXParam1 and so on, but just when the
                // caller allows made-up names.
                if (name.isEmpty()) {
                    if (!generateParamNames)
                        throw EIBClientError(ibxeSQLParseError,
                                             QStringLiteral("Parameter name expected"));
                    name = QStringLiteral("IBXParam") + QString::number(generated++);
                }
                paramNames.append(name);
                out.append(QLatin1Char('?'));
                i = j;
            } else {
                if (IsBlank(c) || c == QLatin1Char('('))
                    endWord();
                else
                    word.append(c);
                out.append(c);
                ++i;
            }
            break;
        }
    }
    // A line comment may run to the end of the text; an open block comment or string may not.
    if (state == Comment)
        throw EIBClientError(ibxeSQLParseError, QStringLiteral("EOF in comment detected"));
    if (state == String)
        throw EIBClientError(ibxeSQLParseError, QStringLiteral("EOF in string detected"));
    return out;
}

// ---------------------------------------------------------------------------------------------
// TIBSQL

TIBSQL::TIBSQL(QObject* owner)
    : QObject(owner), base_(this), handle_(std::make_unique<FbStatement>()),
      params_(std::make_unique<TIBXSQLDA>(this)), output_(std::make_unique<TIBXSQLDA>(this)) {
    // Initialize reads this flag to start nullable parameters as NULL.
    params_->input_ = true;
    // Two separate try blocks, so that a failed close does not skip the release of the handle.
    // Neither failure may stop the disconnect, so both are just traced.
    base_.OnBeforeDatabaseDisconnect = [this] {
        try {
            Close();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
        try {
            FreeHandle();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
    };
    // A cursor cannot outlive its transaction and is closed while that still exists. The statement
    // stays prepared.
    base_.OnBeforeTransactionEnd = [this] {
        if (open_)
            Close();
    };
    sql_.OnChanging = [this](TObject*) { SQLChanging(); };
    sql_.OnChange = [this](TObject*) { SQLChanged(); };

    NewCursorName();

    if (auto* database = qobject_cast<TIBDatabase*>(owner))
        SetDatabase(database);
    else if (auto* transaction = qobject_cast<TIBTransaction*>(owner))
        SetTransaction(transaction);
}

void TIBSQL::NewCursorName() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The random letters keep cursors apart when objects share a name or have none, as in the
    // constructor, where the object name is not set yet.
    cursorName_ = objectName();
    for (int i = 0; i < 8; ++i)
        cursorName_.append(QLatin1Char(kLetters[QRandomGenerator::global()->bounded(26)]));
    cursorNameBytes_ = cursorName_.toLatin1();
}

TIBSQL::~TIBSQL() {
    try {
        Close();
    } catch (const std::exception& e) {
        TraceException(&e);
    }
    // The cursor is closed by now, hence false. A failed close has set errorSincePrepare_, so such
    // a handle is dropped and not kept for others.
    if (!prepared_ || errorSincePrepare_ || !GiveHandleBack(false))
        ReleaseHandleQuietly();
    delete parsed_;
    parsed_ = nullptr;
}

void TIBSQL::SetDatabase(TIBDatabase* value) {
    if (value == Database())
        return;
    // A statement handle belongs to its attachment.
    Close();
    // Both steps come before the change of database, because releasing the handle and reporting
    // its errors go through the old one.
    FreeHandle();
    base_.SetDatabase(value);
}

void TIBSQL::SetTransaction(TIBTransaction* value) {
    if (value == Transaction())
        return;
    // Just the cursor depends on the transaction; the handle belongs to the attachment and remains
    // prepared.
    Close();
    base_.SetTransaction(value);
}

void TIBSQL::SetSQLText(const QString& value) {
    TStringList replacement;
    // The new text takes the form that a string list gives it, so the comparison is like with
    // like. Setting the same text again leaves the statement prepared.
    replacement.SetText(value);
    if (replacement.Text() == sql_.Text())
        return;
    sql_.Assign(replacement);
}

void TIBSQL::SQLChanging() {
    if (OnSQLChanging)
        OnSQLChanging(this);
    if (*handle_ || open_)
        FreeHandle();
}

void TIBSQL::SQLChanged() {
    // Compared after the change, so a parsed form never outlives the text it was built from.
    if (parsed_ && parsed_->Sql() != sql_.Text())
        ReleaseParsed();
    if (OnSQLChanged)
        OnSQLChanged(this);
}

void TIBSQL::ReleaseParsed() {
    delete parsed_;
    parsed_ = nullptr;
}

// Built on first use. A later change of the SQL text can delete the object, so the pointer must
// not be held across one.
TQelParsedSQL* TIBSQL::GetParsedSQL() {
    if (!parsed_)
        parsed_ = TQelParsedSQL::Create(this, sql_.Text());
    return parsed_;
}

int TIBSQL::Dialect() const noexcept {
    const TIBDatabase* db = Database();
    return db ? db->SQLDialect() : 3;
}

// Also counts the call as activity for the idle timers.
void TIBSQL::Check(const FbStatus& status, const QString& operation) {
    // A handle that has failed is dropped later instead of being kept. Inside Prepare the flag
    // prepared_ is still false, and the catch block there releases the handle.
    if (status.Failed() && prepared_)
        errorSincePrepare_ = true;
    if (TIBTransaction* tr = Transaction())
        tr->Call(status, operation);
    else if (TIBDatabase* db = Database())
        db->Call(status, operation);
    else
        status.Check(kCodePageNone, operation);
}

void* TIBSQL::InputDA() noexcept {
    return params_->Count() > 0 ? params_->AsXSQLDA() : nullptr;
}

void* TIBSQL::OutputDA() noexcept {
    return output_->Count() > 0 ? output_->AsXSQLDA() : nullptr;
}

void TIBSQL::Monitor(const char* what) const {
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("[%1] %2: %3")
                         .arg(QLatin1String(what), objectName(), processedSql_.trimmed()));
}

void TIBSQL::DescribeInput() {
    // Sized from the preprocessed names; described again when the server counts more.
    if (params_->Count() == 0)
        params_->SetCount(1);
    FbStatus status;
    isc_dsql_describe_bind(status.Get(), handle_->Ptr(), kDaVersion, DA(params_->AsXSQLDA()));
    Check(status, QStringLiteral("isc_dsql_describe_bind"));
    const int described = DA(params_->AsXSQLDA())->sqld;
    if (described > params_->Count()) {
        // Growing the area clears the names from the text, so Initialize makes new ones.
        params_->SetCount(described);
        isc_dsql_describe_bind(status.Get(), handle_->Ptr(), kDaVersion, DA(params_->AsXSQLDA()));
        Check(status, QStringLiteral("isc_dsql_describe_bind"));
    } else if (described == 0) {
        params_->SetCount(0);
    } else {
        // Set directly, because SetCount would clear the names that Prepare has just added.
        params_->count_ = described;
        DA(params_->AsXSQLDA())->sqln = short(described);
    }
    if (params_->Count() > 0)
        params_->Initialize();
}

void TIBSQL::DescribeOutput() {
    // One slot is offered first. A query with 5 columns reports 5 in sqld, and the area grows and
    // is described again; with 1 column the first call has done it all.
    output_->SetCount(1);
    FbStatus status;
    isc_dsql_describe(status.Get(), handle_->Ptr(), kDaVersion, DA(output_->AsXSQLDA()));
    Check(status, QStringLiteral("isc_dsql_describe"));
    const int described = DA(output_->AsXSQLDA())->sqld;
    if (described > 1) {
        output_->SetCount(described);
        isc_dsql_describe(status.Get(), handle_->Ptr(), kDaVersion, DA(output_->AsXSQLDA()));
        Check(status, QStringLiteral("isc_dsql_describe"));
    } else if (described == 0) {
        output_->SetCount(0);
    }
    output_->Initialize();
}

void TIBSQL::Prepare() {
    if (open_)
        throw EIBClientError(ibxeSQLOpen);
    base_.CheckDatabase();
    base_.CheckTransaction();
    if (prepared_)
        return;
    QString text = sql_.Text();
    if (text.isEmpty())
        throw EIBClientError(ibxeEmptyQuery);
    // Edits made through the parsed form take effect here: the rebuilt text is sent, while sql_
    // keeps its own.
    if (parsed_ && parsed_->Modified()) {
        const QString rebuilt = parsed_->ModSql();
        if (rebuilt.isEmpty())
            throw Exception(QStringLiteral("QelSQLParser error for sql: \"") + text +
                            QLatin1Char('"'));
        text = rebuilt;
    }
    QString processed;
    QStringList names;
    if (paramCheck_)
        processed = PreprocessSQL(text, generateParamNames_, names);
    else
        processed = text;
    // The client library may read the text up to a closing zero, as it does below for long texts,
    // so the text is cut at the first zero in it.
    const qsizetype nul = processed.indexOf(QChar(0));
    if (nul >= 0)
        processed.truncate(nul);
    if (processed.trimmed().isEmpty())
        throw EIBClientError(ibxeEmptyQuery);
    processedSql_ = processed;
    // The old names go first, then the new ones are added by position, which ties each entry to
    // its question mark.
    params_->SetCount(int(names.size()));
    for (int i = 0; i < int(names.size()); ++i)
        params_->AddName(names.at(i), i);

    const QByteArray bytes = base_.ConvertFromSys(processed);
    TIBDatabase* db = Database();
    TIBTransaction* tr = Transaction();
    // The dialect is part of the key, as in 3:SELECT, because it changes what the same text means.
    if (keepPrepared_)
        keptText_ = QByteArray::number(Dialect()) + ':' + bytes;
    try {
        FbStatus status;
        TIBDatabase::TKeptStatement kept;
        // A kept handle skips the allocation, the prepare and the type request. Its areas are
        // still described below, since those belong to this object and not to the handle.
        if (keepPrepared_ && !*handle_)
            kept = db->TakeKeptStatement(keptText_);
        if (kept.handle) {
            handle_ = std::move(kept.handle);
            sqlType_ = TIBSQLTypes(kept.sqlType);
            // The engine keeps the cursor name the handle was first given.
            cursorNameBytes_ = kept.cursorName;
            cursorName_ = QString::fromLatin1(kept.cursorName);
        } else {
            isc_dsql_alloc_statement2(status.Get(), db->Handle().Ptr(), handle_->Ptr());
            Check(status, QStringLiteral("isc_dsql_alloc_statement2"));
            // A length past 65535 does not fit the parameter. The 0 makes the library go by the
            // closing zero, which constData supplies.
            isc_dsql_prepare(status.Get(), tr->Handle().Ptr(), handle_->Ptr(),
                             bytes.size() > 0xFFFF ? 0 : static_cast<unsigned short>(bytes.size()),
                             bytes.constData(), static_cast<unsigned short>(Dialect()), nullptr);
            Check(status, QStringLiteral("isc_dsql_prepare"));

            const char item = isc_info_sql_stmt_type;
            char reply[8] = {};
            isc_dsql_sql_info(status.Get(), handle_->Ptr(), 1, &item, short(sizeof reply), reply);
            Check(status, QStringLiteral("isc_dsql_sql_info"));
            if (reply[0] != isc_info_sql_stmt_type)
                throw EIBClientError(ibxeUnknownError);
            // The reply is the item code, a 2-byte length and the number. A length of 4 puts the
            // number in bytes 3 to 6, so 8 bytes are enough.
            const short length = short(isc_vax_integer(reply + 1, 2));
            sqlType_ = TIBSQLTypes(isc_vax_integer(reply + 3, length));
        }
        keptGeneration_ = db->DDLGeneration();

        switch (sqlType_) {
        case SQLGetSegment:
        case SQLPutSegment:
        case SQLStartTransaction:
            ReleaseHandleQuietly();
            throw EIBClientError(ibxeNotPermitted);
        case SQLSelect:
        case SQLExecProcedure:
        case SQLSelectForUpdate:
            DescribeInput();
            DescribeOutput();
            break;
        case SQLInsert:
        case SQLUpdate:
        case SQLDelete:
        case SQLDDL:
        case SQLCommit:
        case SQLRollback:
        case SQLSetGenerator:
            DescribeInput();
            output_->SetCount(0);
            break;
        default:
            // Not described: nothing may be sent or read through the areas.
            params_->SetCount(0);
            output_->SetCount(0);
            break;
        }
        // Set last, so that a failure in any step above leaves the statement unprepared.
        prepared_ = true;
        errorSincePrepare_ = false;
    } catch (...) {
        // Quietly, because an error of the release must not replace the one being raised.
        ReleaseHandleQuietly();
        throw;
    }
    Monitor("Prepare");
}

void TIBSQL::FreeHandle() {
    // Read before the flags they are built from are cleared below.
    const bool reusable = prepared_ && !errorSincePrepare_;
    const bool cursorOpen = open_ && (sqlType_ == SQLSelect || sqlType_ == SQLSelectForUpdate);
    params_->SetCount(0);
    output_->SetCount(0);
    open_ = eof_ = bof_ = false; // dropping the statement closes its cursor
    recordCount_ = 0;
    prepared_ = false;
    errorSincePrepare_ = false;
    if (!*handle_)
        return;
    if (reusable && GiveHandleBack(cursorOpen))
        return;
    FbStatus status;
    if (!DropHandle(status))
        Check(status, QStringLiteral("isc_dsql_free_statement"));
}

bool TIBSQL::DropHandle(FbStatus& status) noexcept {
    if (!*handle_)
        return true;
    isc_dsql_free_statement(status.Get(), handle_->Ptr(), DSQL_drop);
    // An invalid handle is already gone and counts as released. Abandon makes the holder forget
    // it, so it is not released twice.
    if (!status.Failed() || status.Code() == kInvalidStatementHandle) {
        handle_->Abandon();
        return true;
    }
    // The client still holds the address of the handle and clears it at the detach: the
    // storage goes to the attachment's owner, and this statement starts afresh (running out of
    // memory here ends the program rather than free the storage under the client).
    std::unique_ptr<FbStatement> failed = std::exchange(handle_, std::make_unique<FbStatement>());
    if (TIBDatabase* db = Database()) {
        db->HoldStatementHandle(std::move(failed));
    } else {
        std::vector<std::unique_ptr<FbStatement>> one;
        one.push_back(std::move(failed));
        qel::detail::KeepStatementHandlesForever(one);
    }
    return false;
}

bool TIBSQL::GiveHandleBack(bool cursorOpen) noexcept {
    TIBDatabase* db = Database();
    if (!keepPrepared_ || !*handle_ || !db || !db->Connected())
        return false;
    // An open cursor has to be closed first, or the next user of the handle could not execute it.
    // If that fails, the caller drops the handle.
    if (cursorOpen) {
        FbStatus status;
        isc_dsql_free_statement(status.Get(), handle_->Ptr(), DSQL_close);
        if (status.Failed())
            return false;
    }
    try {
        TIBDatabase::TKeptStatement kept;
        kept.sqlType = int(sqlType_);
        kept.cursorName = cursorNameBytes_;
        // Allocated before the exchange: if memory runs out here, handle_ still owns the old
        // handle and the caller can drop it.
        auto fresh = std::make_unique<FbStatement>();
        kept.handle = std::exchange(handle_, std::move(fresh));
        // The name stays with the handle in the engine: a new handle here needs its own.
        NewCursorName();
        db->KeepStatement(keptText_, std::move(kept), keptGeneration_);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TIBSQL::ReleaseHandleQuietly() noexcept {
    if (!*handle_)
        return;
    FbStatus status;
    if (!DropHandle(status))
        qel::detail::TraceReleaseFailure("isc_dsql_free_statement", status);
}

void TIBSQL::ExecQuery() {
    if (open_)
        throw EIBClientError(ibxeSQLOpen);
    if (!prepared_)
        Prepare();
    base_.CheckTransaction();
    if (!*handle_)
        throw EIBClientError(ibxeInvalidStatementHandle);
    TIBTransaction* tr = Transaction();
    FbStatus status;
    switch (sqlType_) {
    case SQLSelect:
    case SQLSelectForUpdate:
        isc_dsql_execute2(status.Get(), tr->Handle().Ptr(), handle_->Ptr(), kDaVersion,
                          DA(InputDA()), nullptr);
        Check(status, QStringLiteral("isc_dsql_execute2"));
        // The cursor must be open before it is named. A kept handle is named as it was the first
        // time, since Prepare took that name over.
        isc_dsql_set_cursor_name(status.Get(), handle_->Ptr(), cursorNameBytes_.constData(), 0);
        Check(status, QStringLiteral("isc_dsql_set_cursor_name"));
        // Next raises an error on a closed statement, so the state is set before it is called.
        open_ = true;
        bof_ = true;
        eof_ = false;
        recordCount_ = 0;
        Monitor("Execute");
        if (goToFirstRecord_)
            Next();
        break;
    case SQLExecProcedure:
        // The single row of a procedure arrives in the output area with this call, without a
        // cursor or a fetch.
        isc_dsql_execute2(status.Get(), tr->Handle().Ptr(), handle_->Ptr(), kDaVersion,
                          DA(InputDA()), DA(OutputDA()));
        Check(status, QStringLiteral("isc_dsql_execute2"));
        Monitor("Execute");
        if (output_->Count() > 0) {
            open_ = true;
            bof_ = true;
            eof_ = false;
            recordCount_ = 0;
            if (goToFirstRecord_)
                Next();
        }
        break;
    default:
        if (sqlType_ == SQLDDL) {
            // Statements prepared before may describe what this changes.
            Database()->NoteDDL();
            tr->NoteDDL();
        }
        isc_dsql_execute(status.Get(), tr->Handle().Ptr(), handle_->Ptr(), kDaVersion,
                         DA(InputDA()));
        Check(status, QStringLiteral("isc_dsql_execute"));
        Monitor("Execute");
        break;
    }
}

TIBXSQLDA* TIBSQL::Next() {
    // Tested before open_, so calls past the last row keep returning null.
    if (eof_)
        return nullptr;
    if (!open_)
        throw EIBClientError(ibxeSQLClosed);
    // The row is already in the output area: the first call hands it out and the second reports
    // the end.
    if (sqlType_ == SQLExecProcedure) {
        if (recordCount_ > 0) {
            eof_ = true;
            return nullptr;
        }
        recordCount_ = 1;
        bof_ = false;
        return output_.get();
    }
    FbStatus status;
    const ISC_STATUS result =
        isc_dsql_fetch(status.Get(), handle_->Ptr(), kDaVersion, DA(OutputDA()));
    // The fetch returns 100 when there are no more rows, which is not an error.
    if (result == 100) {
        eof_ = true;
        return nullptr;
    }
    if (status.Failed()) {
        if (status.Code() == kCursorError) {
            eof_ = true;
            return nullptr;
        }
        // The error is built first and raised last, so that a failing close is traced and does not
        // hide it.
        EIBInterBaseError error =
            status.Error(Transaction() ? Transaction()->CodePage() : kCodePageNone,
                         QStringLiteral("isc_dsql_fetch"));
        errorSincePrepare_ = true;
        try {
            Close();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
        throw error;
    }
    ++recordCount_;
    bof_ = false;
    if (TraceEnabled(tlAll))
        Monitor("Fetch");
    return output_.get();
}

void TIBSQL::Close() {
    // Worked out before open_ is cleared. A procedure's row has no cursor, so for it just the
    // flags are reset.
    const bool cursor =
        open_ && (sqlType_ == SQLSelect || sqlType_ == SQLSelectForUpdate) && *handle_;
    open_ = eof_ = bof_ = false;
    recordCount_ = 0;
    if (!cursor)
        return;
    FbStatus status;
    isc_dsql_free_statement(status.Get(), handle_->Ptr(), DSQL_close);
    // A handle or cursor that is already gone is what Close wants, so these two codes pass.
    if (status.Failed() && status.Code() != kInvalidStatementHandle &&
        status.Code() != kCursorCloseError)
        Check(status, QStringLiteral("isc_dsql_free_statement"));
}

TIBXSQLDA& TIBSQL::Params() {
    if (!prepared_)
        Prepare();
    return *params_;
}

TIBXSQLVAR& TIBSQL::ParamByName(const QString& name) {
    return Params().ByName(name);
}

TIBXSQLVAR& TIBSQL::FieldByName(const QString& name) const {
    return output_->ByName(name);
}

TIBXSQLVAR& TIBSQL::Fields(int index) const {
    // Tested here so that a bad index raises the field error with its number, where Vars would
    // raise the range error.
    if (index < 0 || index >= output_->Count())
        throw EIBClientError(ibxeFieldNotFound, QString::number(index));
    return *output_->vars_[std::size_t(index)];
}

int TIBSQL::FieldIndex(const QString& name) const {
    return output_->IndexOfName(name);
}

QString TIBSQL::Plan() {
    if (!prepared_ || errorSincePrepare_ ||
        (sqlType_ != SQLSelect && sqlType_ != SQLUpdate && sqlType_ != SQLDelete &&
         sqlType_ != SQLSelectForUpdate))
        return QString();
    const char item = isc_info_sql_get_plan;
    // The library is told one byte less than the buffer has.
    QByteArray reply(16385, '\0');
    FbStatus status;
    isc_dsql_sql_info(status.Get(), handle_->Ptr(), 1, &item, short(reply.size() - 1),
                      reply.data());
    Check(status, QStringLiteral("isc_dsql_sql_info"));
    if (reply.at(0) != isc_info_sql_get_plan)
        throw EIBClientError(ibxeUnknownError);
    const int length = int(isc_vax_integer(reply.constData() + 1, 2));
    return base_.ConvertToSys(reply.mid(3, length)).trimmed();
}

int TIBSQL::RowsAffected() {
    int wanted;
    switch (sqlType_) {
    case SQLInsert:
        wanted = isc_info_req_insert_count;
        break;
    case SQLUpdate:
        wanted = isc_info_req_update_count;
        break;
    case SQLDelete:
        wanted = isc_info_req_delete_count;
        break;
    default:
        return -1;
    }
    // The counts belong to the handle, so without a healthy prepared statement there is nothing to
    // ask.
    if (!prepared_ || errorSincePrepare_)
        return -1;
    const char item = isc_info_sql_records;
    char reply[64] = {};
    FbStatus status;
    isc_dsql_sql_info(status.Get(), handle_->Ptr(), 1, &item, short(sizeof reply), reply);
    Check(status, QStringLiteral("isc_dsql_sql_info"));
    if (reply[0] != isc_info_sql_records)
        throw EIBClientError(ibxeUnknownError);
    // The reply opens with its own code and 2-byte length; the clusters follow from byte 3. One
    // with a 4-byte count takes 3 + 4 = 7 bytes, and the walk goes on until the code for this
    // statement type turns up.
    const char* p = reply + 3;
    const char* end = reply + sizeof reply;
    while (p < end && *p != isc_info_end) {
        const int code = *p;
        const int length = int(isc_vax_integer(p + 1, 2));
        if (p + 3 + length > end)
            break;
        if (code == wanted)
            return int(isc_vax_integer(p + 3, short(length)));
        p += 3 + length;
    }
    return 0;
}

void TIBSQL::BatchInput(TIBBatchInput& input) {
    if (!prepared_)
        Prepare();
    input.ReadyFile(*params_);
    if (sqlType_ != SQLInsert && sqlType_ != SQLUpdate && sqlType_ != SQLDelete &&
        sqlType_ != SQLExecProcedure)
        return;
    while (input.ReadParameters()) {
        ExecQuery();
        // A procedure with output stays open after it has run, and the next ExecQuery would refuse
        // an open statement.
        Close();
    }
}

void TIBSQL::BatchOutput(TIBBatchOutput& output) {
    if (!prepared_)
        Prepare();
    if (sqlType_ != SQLSelect)
        return;
    ExecQuery();
    try {
        output.ReadyFile(*output_);
        // ExecQuery has fetched the first row itself if goToFirstRecord_ is set. Fetching again in
        // that case would lose that row.
        if (!goToFirstRecord_)
            Next();
        // Stops at the last row or as soon as the output declines more, and the cursor is then
        // closed below.
        while (!Eof() && output.WriteColumns())
            Next();
    } catch (...) {
        try {
            Close();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
        throw;
    }
    Close();
}
