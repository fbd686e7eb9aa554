/*
 * Turns numbers, currency amounts, dates and strings into text and back under the rules held in a
 * TFormatSettings. Number output first becomes a Dec, a digit string with a decimal exponent, so
 * doubles and scaled integers share the rounding and layout done by DecToStrF and FormatDec. Real
 * and currency input goes through ScanNumberText, integers through ParseInteger, and dates through
 * a Scanner or a caller's pattern. The Try functions do the parsing and return false on bad text,
 * while the throwing and default-value variants wrap them. Overloads without a settings argument
 * read the one object behind FormatSettings(), so changing it alters their later results.
 */
#include "platform/rtl/sysutils.h"

#include "platform/rtl/exceptions.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// Month names start at January and day names at Sunday. The order matters because AppendDateTime
// indexes these arrays with month - 1 and DayOfWeek - 1, and ScanDateTime turns a matching
// position back into a month number.
TFormatSettings::TFormatSettings()
    : ShortMonthNames{QStringLiteral("ene"), QStringLiteral("feb"), QStringLiteral("mar"),
                      QStringLiteral("abr"), QStringLiteral("may"), QStringLiteral("jun"),
                      QStringLiteral("jul"), QStringLiteral("ago"), QStringLiteral("sep"),
                      QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dic")},
      LongMonthNames{
          QStringLiteral("enero"),   QStringLiteral("febrero"),   QStringLiteral("marzo"),
          QStringLiteral("abril"),   QStringLiteral("mayo"),      QStringLiteral("junio"),
          QStringLiteral("julio"),   QStringLiteral("agosto"),    QStringLiteral("septiembre"),
          QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")},
      ShortDayNames{QStringLiteral("dom"), QStringLiteral("lun"), QStringLiteral("mar"),
                    QStringLiteral("mié"), QStringLiteral("jue"), QStringLiteral("vie"),
                    QStringLiteral("sáb")},
      LongDayNames{QStringLiteral("domingo"),   QStringLiteral("lunes"),  QStringLiteral("martes"),
                   QStringLiteral("miércoles"), QStringLiteral("jueves"), QStringLiteral("viernes"),
                   QStringLiteral("sábado")} {}

// Returns a mutable reference, so a caller can change the defaults for the whole process. Creation
// on first use is thread-safe by the language, but later writes have no lock and must not overlap
// with formatting on another thread.
TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

namespace {

// The pattern is read as UTF-8 because the messages hold accented letters, and text replaces its
// %1. Being noreturn, it lets callers use their parsed variable after the failure branch.
[[noreturn]] void ConvertError(const char* pattern, const QString& text) {
    throw EConvertError(QString::fromUtf8(pattern).arg(text));
}

// ---- Decimal digits --------------------------------------------------------------------------
// value = 0.d1d2d3... x 10^Exp; Digits has no leading or trailing zeros, empty for zero.
struct Dec {
    bool Negative = false;
    std::string Digits;
    // 1234.5 is Digits "12345" with Exp 4, and 0.00123 is "123" with Exp -2. Exp is therefore the
    // count of integer digits when it is positive.
    int Exp = 0;
};

// Restores the rule that Digits has no trailing zeros. Exp stays as it is, since zeros at the end
// of 0.d1d2 add nothing: "1200" with Exp 4 becomes "12" with Exp 4. An empty result resets Exp so
// that zero has a single form.
void StripTrailingZeros(Dec& d) {
    while (!d.Digits.empty() && d.Digits.back() == '0')
        d.Digits.pop_back();
    if (d.Digits.empty())
        d.Exp = 0;
}

// Doubles carry at most 15 significant digits here: what FloatToStr shows is what rounds.
Dec DecFromDouble(double value, int precision) {
    // The value must be finite, because the text of an infinity or NaN has no exponent to find
    // below; callers screen it with std::isfinite. The lower bound keeps precision - 1 from going
    // negative. At 15 digits 0.30000000000000004 becomes plain 0.3.
    precision = qBound(1, precision, 15);
    Dec d;
    // signbit also reports a minus for -0.0, which a comparison with zero would miss; the sign is
    // dropped again below once the digits turn out to be empty.
    d.Negative = std::signbit(value);
    char buf[64];
    // Fifteen digits in scientific form need at most 21 characters, so buf has room for the
    // terminator that strchr and atoi rely on.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                             precision - 1);
    *res.ptr = '\0';
    const char* e = std::strchr(buf, 'e');
    for (const char* p = buf; p < e; ++p)
        if (*p >= '0' && *p <= '9')
            d.Digits.push_back(*p);
    // Scientific form puts one digit before the point and Dec puts none, hence the extra one: 12.5
    // prints as 1.25e+01 and gets Exp 2.
    d.Exp = std::atoi(e + 1) + 1;
    StripTrailingZeros(d);
    // Zero carries no sign, so -0.0 is written as 0.
    if (d.Digits.empty())
        d.Negative = false;
    return d;
}

// Builds value / 10^scale from the integer itself, without passing through a double. With scale 4,
// 1234500 has seven digits, so Exp is 3 and the stripped digits "12345" mean 123.45.
Dec DecFromScaled(qint64 value, int scale) {
    Dec d;
    d.Negative = value < 0;
    // Negating in unsigned arithmetic gives the lowest qint64 its magnitude 9223372036854775808,
    // which a signed negation would overflow on.
    const quint64 mag = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    d.Digits = std::to_string(mag);
    if (mag == 0) {
        d.Digits.clear();
        d.Negative = false;
        return d;
    }
    // Must run before the strip, as the length has to count trailing zeros. For 50 with scale 4
    // the two digits give Exp -2, and "5" then means 0.005.
    d.Exp = int(d.Digits.size()) - scale;
    StripTrailingZeros(d);
    return d;
}

// Keeps `keep` leading digits, rounding half up (away from zero).
void RoundKeep(Dec& d, int keep) {
    // Missing digits count as zeros, so asking for more than there are changes nothing.
    if (keep >= int(d.Digits.size()))
        return;
    // With a negative keep the value is under a tenth of the last kept unit, so it rounds to zero.
    // A keep of 0 goes the other way, because the first digit can still round up: 0.6 to no
    // decimals becomes 1.
    if (keep < 0) {
        d.Digits.clear();
    } else {
        const bool up = d.Digits[size_t(keep)] >= '5';
        d.Digits.resize(size_t(keep));
        if (up) {
            int i = keep - 1;
            // Carries the increment leftwards over nines, turning each into zero until a digit can
            // take it.
            while (i >= 0 && d.Digits[size_t(i)] == '9')
                d.Digits[size_t(i--)] = '0';
            if (i >= 0) {
                ++d.Digits[size_t(i)];
            } else {
                // The carry ran off the front, so the value gains a digit: 9.996 kept to three
                // digits goes from "999" to "000" and then "1000" with Exp 2. The strip below
                // leaves "1", so no surplus digit remains.
                d.Digits.insert(d.Digits.begin(), '1');
                ++d.Exp;
            }
        }
    }
    StripTrailingZeros(d);
    // A value that rounds away loses its sign, so -0.004 at two decimals is 0.00.
    if (d.Digits.empty())
        d.Negative = false;
}

void RoundDecimals(Dec& d, int decimals) {
    // Exp digits stand left of the point, so Exp + decimals is the total to keep. 1234.567 at two
    // decimals keeps six digits and gives 1234.57; 0.00123 keeps none and gives zero.
    RoundKeep(d, d.Exp + decimals);
}

// Integer digits ("" for none) and fraction digits of a rounded value.
void SplitDigits(const Dec& d, std::string& intPart, std::string& frac) {
    intPart.clear();
    frac.clear();
    if (d.Digits.empty())
        return;
    // The value is below one, and -Exp zeros lie between the point and the first digit: "123" with
    // Exp -2 gives the fraction "00123".
    if (d.Exp <= 0) {
        frac.assign(size_t(-d.Exp), '0');
        frac += d.Digits;
    } else if (d.Exp >= int(d.Digits.size())) {
        // Puts back the zeros that StripTrailingZeros removed from the integer part: "12" with Exp
        // 4 is 1200.
        intPart = d.Digits;
        intPart.append(size_t(d.Exp) - d.Digits.size(), '0');
    } else {
        intPart = d.Digits.substr(0, size_t(d.Exp));
        frac = d.Digits.substr(size_t(d.Exp));
    }
}

void AppendGrouped(QString& out, const std::string& digits, bool thousands, QChar sep) {
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        out += QLatin1Char(digits[size_t(i)]);
        // Counts the digits still to come, so groups are measured from the right: 1234567 gets
        // separators after the 1 and the 4. A null separator switches grouping off.
        const int rest = n - 1 - i;
        if (thousands && rest > 0 && rest % 3 == 0 && !sep.isNull())
            out += sep;
    }
}

// A minus is written whenever the exponent is negative, a plus just on request. minDigits pads
// with zeros and never cuts: 5 with three digits and a forced sign gives +005.
void AppendExponent(QString& out, int e, bool forceSign, int minDigits) {
    if (e < 0)
        out += u'-';
    else if (forceSign)
        out += u'+';
    const QString num = QString::number(std::abs(e));
    for (int i = int(num.size()); i < minDigits; ++i)
        out += u'0';
    out += num;
}

// Text of the absolute value with exactly `decimals` decimals.
QString FixedAbs(Dec d, int decimals, bool thousands, const TFormatSettings& fs) {
    // The copy is rounded, not the caller's value. A value already rounded to the same number of
    // decimals passes through unchanged. The sign is left to the caller.
    RoundDecimals(d, decimals);
    std::string ip, fr;
    SplitDigits(d, ip, fr);
    QString out;
    // A value below one has no integer digits, and this zero keeps the text from starting with the
    // separator.
    if (ip.empty())
        out += u'0';
    else
        AppendGrouped(out, ip, thousands, fs.ThousandSeparator);
    if (decimals > 0) {
        out += fs.DecimalSeparator;
        // The rounding above ensures that fr is not longer than decimals, so this only pads: 1.5
        // at two decimals turns "5" into "50".
        fr.resize(size_t(decimals), '0');
        out += QLatin1String(fr.data(), qsizetype(fr.size()));
    }
    return out;
}

// precision chooses between plain and exponent layout here; the digits are written as they stand,
// without rounding.
QString GeneralText(const Dec& d, int precision, int expDigits, const TFormatSettings& fs) {
    if (d.Digits.empty())
        return QStringLiteral("0");
    QString out;
    if (d.Negative)
        out += u'-';
    // With precision 15, 123456789012345 has Exp 15 and stays plain, while 1e15 has Exp 16 and
    // becomes 1E15. At the small end 0.00001 has Exp -4 and stays plain, and 0.000001 becomes
    // 1E-6.
    if (d.Exp > precision || d.Exp < -4) {
        out += QLatin1Char(d.Digits[0]);
        if (d.Digits.size() > 1) {
            out += fs.DecimalSeparator;
            out += QLatin1String(d.Digits.data() + 1, qsizetype(d.Digits.size() - 1));
        }
        out += u'E';
        // One digit has moved in front of the point, so the printed exponent is one less than Exp.
        AppendExponent(out, d.Exp - 1, false, expDigits);
        return out;
    }
    std::string ip, fr;
    SplitDigits(d, ip, fr);
    out += ip.empty() ? QStringLiteral("0") : QString::fromLatin1(ip.data(), qsizetype(ip.size()));
    if (!fr.empty()) {
        out += fs.DecimalSeparator;
        out += QLatin1String(fr.data(), qsizetype(fr.size()));
    }
    return out;
}

QString ExponentText(Dec d, int precision, int expDigits, const TFormatSettings& fs) {
    precision = qBound(1, precision, 18);
    // Rounding comes before the exponent is read, because a carry can raise it: 9.996 at three
    // digits becomes 1.00E+001 with expDigits 3.
    RoundKeep(d, precision);
    std::string digits = d.Digits;
    // Zero has no digits and gets exponent 0; the resize below then fills its mantissa with zeros
    // so that digits[0] exists.
    const int e = digits.empty() ? 0 : d.Exp - 1;
    digits.resize(size_t(precision), '0');
    QString out;
    if (d.Negative)
        out += u'-';
    out += QLatin1Char(digits[0]);
    if (precision > 1) {
        out += fs.DecimalSeparator;
        out += QLatin1String(digits.data() + 1, qsizetype(digits.size() - 1));
    }
    out += u'E';
    AppendExponent(out, e, true, expDigits);
    return out;
}

// number is the unsigned text, so the minus or brackets come from the pattern alone. In the
// patterns '$' stands for the currency string and '1' for the number; NegCurrFormat 8, for
// instance, selects "-1 $".
QString CurrencyText(const QString& number, bool negative, const TFormatSettings& fs) {
    static const char* const pos[4] = {"$1", "1$", "$ 1", "1 $"};
    static const char* const neg[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                        "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                        "$ -1", "1- $", "($ 1)", "(1 $)"};
    // Settings outside the tables are clamped to the nearest entry instead of indexing past the
    // end.
    const char* pattern =
        negative ? neg[qBound(0, fs.NegCurrFormat, 15)] : pos[qBound(0, fs.CurrencyFormat, 3)];
    QString out;
    for (const char* p = pattern; *p; ++p) {
        // Replacement happens while walking the pattern, so a '1' inside the number or a '$'
        // inside the currency string is not taken for a placeholder.
        if (*p == '$')
            out += fs.CurrencyString;
        else if (*p == '1')
            out += number;
        else
            out += QLatin1Char(*p);
    }
    return out;
}

// The meaning of digits depends on the format: for ffGeneral and ffExponent it is the least number
// of exponent digits, for the others the number of decimals.
QString DecToStrF(const Dec& d, TFloatFormat format, int precision, int digits,
                  const TFormatSettings& fs) {
    switch (format) {
    case ffGeneral:
        return GeneralText(d, precision, digits, fs);
    case ffExponent:
        return ExponentText(d, precision, digits, fs);
    default:
        break;
    }
    digits = qBound(0, digits, 18);
    // An integer part longer than precision falls back to general layout: with precision 18, 1e20
    // has Exp 21 and prints as 1E20.
    if (d.Exp > qMax(precision, 1) && !d.Digits.empty())
        return GeneralText(d, precision, 0, fs);
    // The copy is rounded before its sign is read, so -0.001 at two decimals gives 0.00 and not
    // -0.00.
    Dec r = d;
    RoundDecimals(r, digits);
    // Any format other than ffFixed reaching this point is written with thousands separators.
    const QString abs = FixedAbs(r, digits, format != ffFixed, fs);
    if (format == ffCurrency)
        return CurrencyText(abs, r.Negative, fs);
    return r.Negative ? QLatin1Char('-') + abs : abs;
}

QString SpecialFloat(double value) {
    // NaN has to be tested first: it compares false with zero and would otherwise come out as INF.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// ---- FormatFloat ---------------------------------------------------------------------------

struct SectionInfo {
    // The counts describe one section of a pattern. "#,##0.0#" gives IntPlaces 4, MinInt 1,
    // FracPlaces 2, MinFrac 1 and Thousands set.
    int IntPlaces = 0;
    int MinInt = 0;
    int FracPlaces = 0;
    int MinFrac = 0;
    bool Thousands = false;
    bool Scientific = false;
};

// Splits at ";" outside quotes.
std::vector<QStringView> Sections(QStringView format) {
    // The results are views into format, so the caller's string must outlive them.
    std::vector<QStringView> out;
    qsizetype start = 0;
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (!quote.isNull()) {
            // A quote is closed by the same character that opened it, so the other kind of quote
            // and any semicolon inside are plain text.
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            // Limiting the cuts below to two gives at most three sections; a further semicolon
            // stays in the last one.
            quote = c;
        } else if (c == u';' && out.size() < 2) {
            out.push_back(format.mid(start, i - start));
            start = i + 1;
        }
    }
    // Runs even for empty input, so the result has at least one section and FormatDec can take
    // sections[0] unchecked.
    out.push_back(format.mid(start));
    return out;
}

// The letter counts as an exponent mark just when a sign follows it; an E on its own is literal
// text.
bool IsExponentAt(QStringView s, qsizetype i) {
    return (s[i] == u'E' || s[i] == u'e') && i + 1 < s.size() &&
           (s[i + 1] == u'+' || s[i + 1] == u'-');
}

// Counts the placeholders before any output, because FormatSection needs the totals to line digits
// up from the right.
SectionInfo Analyze(QStringView s) {
    SectionInfo info;
    bool afterPoint = false;
    int firstZero = -1;
    QChar quote;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'0' || c == u'#') {
            if (afterPoint) {
                // The last 0 after the point sets the minimum, and any # before it becomes
                // mandatory too: ".#0" asks for two decimals.
                ++info.FracPlaces;
                if (c == u'0')
                    info.MinFrac = info.FracPlaces;
            } else {
                // Remembers where the first 0 stands among the integer places.
                if (c == u'0' && firstZero < 0)
                    firstZero = info.IntPlaces;
                ++info.IntPlaces;
            }
        } else if (c == u'.') {
            afterPoint = true;
        } else if (c == u',') {
            if (!afterPoint)
                info.Thousands = true;
        } else if (IsExponentAt(s, i)) {
            info.Scientific = true;
            // Stopping here keeps the zeros after the exponent sign from being counted as digit
            // places.
            break;
        }
    }
    // Places from the first 0 up to the point are mandatory, so "0##" has a MinInt of 3.
    info.MinInt = firstZero < 0 ? 0 : info.IntPlaces - firstZero;
    return info;
}

// Works in two steps: d is rounded and cut into integer and fraction digits, then the section is
// walked and the digits are dropped into its placeholders. info must come from Analyze on this
// same section, or the positions will not match.
QString FormatSection(QStringView s, const SectionInfo& info, Dec d, bool withSign,
                      const TFormatSettings& fs) {
    std::string ip, fr;
    int exponent = 0;
    if (info.Scientific) {
        // The number of integer places sets how many mantissa digits stand before the point.
        // 1234.5 under "00.0E+00" keeps three digits "123", gets exponent 4 - 2 = 2 and prints
        // 12.3E+02.
        const int intPlaces = qMax(info.IntPlaces, 1);
        RoundKeep(d, intPlaces + info.FracPlaces);
        if (!d.Digits.empty())
            exponent = d.Exp - intPlaces;
        std::string all = d.Digits;
        // Pads to at least the integer places so that the two substr calls stay in range; "1" with
        // two places becomes "10".
        all.resize(size_t(qMax<int>(int(all.size()), intPlaces)), '0');
        ip = all.substr(0, size_t(intPlaces));
        fr = all.substr(size_t(intPlaces));
    } else {
        RoundDecimals(d, info.FracPlaces);
        SplitDigits(d, ip, fr);
        // Leading zeros make up the mandatory places, so 5 under "000" becomes 005.
        if (int(ip.size()) < info.MinInt)
            ip.insert(0, size_t(info.MinInt - int(ip.size())), '0');
    }
    // Fills the fraction up to its last mandatory place; optional places beyond the digits write
    // nothing.
    if (int(fr.size()) < info.MinFrac)
        fr.append(size_t(info.MinFrac - int(fr.size())), '0');

    QString out;
    out.reserve(s.size() + 16);
    // The minus goes ahead of the whole section, before any literal text it begins with.
    if (withSign && d.Negative && !d.Digits.empty())
        out += u'-';
    const int len = int(ip.size());
    int intIndex = 0, fracIndex = 0;
    bool pointSeen = false, intEmitted = false;
    auto emitDigit = [&](int p) {
        out += QLatin1Char(ip[size_t(p)]);
        // Grouping looks at the digits left in ip, not at where the comma stands in the pattern.
        const int rest = len - 1 - p;
        if (info.Thousands && rest > 0 && rest % 3 == 0 && !fs.ThousandSeparator.isNull())
            out += fs.ThousandSeparator;
    };
    // Serves sections with no integer placeholder, whose integer digits would otherwise be lost:
    // 12.5 under ".00" gives 12.50. intEmitted makes sure they are written once, although this is
    // called at the point, at the exponent and at the end.
    auto emitAllInt = [&]() {
        if (!intEmitted && info.IntPlaces == 0)
            for (int p = 0; p < len; ++p)
                emitDigit(p);
        intEmitted = true;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text is copied without its quotes. An unclosed quote runs to the end of the
            // section, and the loop's own increment steps over the closing one.
            const qsizetype close = s.indexOf(c, i + 1);
            const qsizetype stop = close < 0 ? s.size() : close;
            out += s.mid(i + 1, stop - i - 1);
            i = stop;
        } else if (c == u'0' || c == u'#') {
            if (!pointSeen) {
                // Placeholders match digits from the right, and the first placeholder also takes
                // the surplus on the left. 1234 under "0" writes all four digits at once; 12 under
                // "#,##0" writes nothing for the first two places, whose index is negative.
                const int last = len - info.IntPlaces + intIndex;
                const int first = intIndex == 0 ? 0 : last;
                for (int p = qMax(first, 0); p <= last; ++p)
                    emitDigit(p);
                ++intIndex;
                intEmitted = true;
            } else {
                if (fracIndex < int(fr.size()))
                    out += QLatin1Char(fr[size_t(fracIndex)]);
                ++fracIndex;
            }
        } else if (c == u'.') {
            // The first point alone has an effect; later ones write nothing.
            if (!pointSeen) {
                emitAllInt();
                pointSeen = true;
                // No separator appears when no fraction digits remain, so 3 under "0.##" is just
                // 3.
                if (!fr.empty())
                    out += fs.DecimalSeparator;
            }
        } else if (c == u',') {
            // grouping marker only
        } else if (IsExponentAt(s, i)) {
            emitAllInt();
            out += c;
            // "E+" shows the sign in both directions, "E-" shows a minus alone.
            const bool force = s[i + 1] == u'+';
            i += 2;
            int minDigits = 0;
            // The zeros after the sign are not copied but counted as the least width of the
            // exponent.
            while (i < s.size() && s[i] == u'0') {
                ++minDigits;
                ++i;
            }
            // Steps back onto the last character used, since the for loop moves forward again.
            --i;
            AppendExponent(out, exponent, force, minDigits);
            pointSeen = true;
        } else {
            out += c;
        }
    }
    // Covers sections that had neither a point nor an exponent.
    emitAllInt();
    return out;
}

// Sections serve positive, negative and zero values in that order. The section is picked from the
// sign first and then checked again after rounding.
QString FormatDec(const QString& format, const Dec& value, const TFormatSettings& fs) {
    if (format.isEmpty())
        return GeneralText(value, 15, 0, fs);
    const auto sections = Sections(format);
    QStringView section = sections[0];
    bool withSign = true;
    // An empty or absent negative section falls back to the first one with a minus. Otherwise the
    // section's own text shows the sign, so -5 under "0.00;(0.00)" gives (5.00).
    if (value.Negative && sections.size() >= 2 && !sections[1].isEmpty()) {
        section = sections[1];
        withSign = false;
    }
    SectionInfo info = Analyze(section);
    // A rounded copy shows whether the chosen section would display zero. -0.001 under
    // "0.00;(0.00)" therefore prints 0.00, without the brackets.
    Dec probe = value;
    if (info.Scientific)
        RoundKeep(probe, qMax(info.IntPlaces, 1) + info.FracPlaces);
    else
        RoundDecimals(probe, info.FracPlaces);
    if (probe.Digits.empty()) {
        // Zero after rounding: the zero section when there is one, else the first one unsigned.
        if (sections.size() >= 3 && !sections[2].isEmpty())
            section = sections[2];
        else
            section = sections[0];
        // The section may have changed, and FormatSection needs the counts of the one it walks.
        info = Analyze(section);
        return FormatSection(section, info, Dec{}, false, fs);
    }
    return FormatSection(section, info, value, withSign, fs);
}

// ---- Number parsing ------------------------------------------------------------------------

bool IsBlank(QChar c) {
    // Just the space counts as a blank in number parsing; a tab makes the text invalid.
    return c == u' ';
}

// Classic integer reading: leading blanks, sign, decimal or hex ($, 0x, x).
bool ParseInteger(QStringView s, bool wide, qint64& out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && IsBlank(s[i]))
        ++i;
    bool neg = false;
    if (i < n && (s[i] == u'-' || s[i] == u'+'))
        neg = s[i++] == u'-';
    bool hex = false;
    if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Refuses empty text and a sign or hex prefix with no digit after it.
    if (i >= n)
        return false;
    quint64 value = 0;
    // Decimal limits allow one more for negatives, as in -2147483648. Hex may use the full bit
    // width, with the top bit read as a sign later.
    const quint64 limit =
        hex ? (wide ? std::numeric_limits<quint64>::max() : 0xFFFFFFFFull)
            : (wide ? quint64(std::numeric_limits<qint64>::max()) + (neg ? 1 : 0)
                    : quint64(std::numeric_limits<qint32>::max()) + (neg ? 1 : 0));
    const unsigned base = hex ? 16 : 10;
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // Checks before multiplying, so value cannot wrap. For 2147483648 in 32 bits, value is
        // 214748364 and (2147483647 - 8) / 10 is 214748363, so it is refused; with a minus the
        // limit is one higher and it passes.
        if (value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    if (hex) {
        // Narrow hex is taken as a 32-bit pattern and sign-extended: $FFFFFFFF is -1 here but
        // 4294967295 when wide.
        const qint64 v = wide ? qint64(value) : qint64(qint32(quint32(value)));
        out = neg ? qint64(quint64(0) - quint64(v)) : v;
        // Negating $80000000 gives 2147483648, which does not fit 32 bits; cutting it back yields
        // -2147483648.
        if (!wide)
            out = qint32(quint32(quint64(out)));
    } else {
        out = neg ? qint64(quint64(0) - value) : qint64(value);
    }
    return true;
}

// A decimal number: [sign] digits [sep digits] [e [sign] digits], blanks around allowed.
// Produces the ASCII form ("-12.5e3") and the mantissa digits with their decimal exponent.
struct NumberText {
    // "-12.5e3" gives Mantissa "125", PointExp -1 + 3 = 2 and the value -12500. TryStrToFloat
    // reads Ascii, while TryStrToCurr works on the digits exactly.
    bool Negative = false;
    std::string Mantissa; // digits without the point
    int PointExp = 0;     // value = Mantissa x 10^PointExp
    // Uses a point whatever the locale's separator and has no leading plus, because
    // std::from_chars accepts neither a local separator nor that plus.
    std::string Ascii;
};

// Appends to t, which must be freshly constructed. Thousands separators are not accepted;
// decimalSep is the one extra character allowed among the mantissa digits.
bool ScanNumberText(QStringView s, QChar decimalSep, NumberText& t) {
    qsizetype i = 0, n = s.size();
    while (i < n && IsBlank(s[i]))
        ++i;
    while (n > i && IsBlank(s[n - 1]))
        --n;
    if (i < n && (s[i] == u'-' || s[i] == u'+')) {
        t.Negative = s[i] == u'-';
        if (t.Negative)
            t.Ascii += '-';
        ++i;
    }
    bool any = false;
    while (i < n && s[i] >= u'0' && s[i] <= u'9') {
        t.Mantissa += char(s[i].unicode());
        ++i;
        any = true;
    }
    t.Ascii += t.Mantissa;
    if (i < n && s[i] == decimalSep) {
        ++i;
        t.Ascii += '.';
        while (i < n && s[i] >= u'0' && s[i] <= u'9') {
            t.Mantissa += char(s[i].unicode());
            t.Ascii += char(s[i].unicode());
            // Each fraction digit joins the mantissa, so the exponent drops by one to keep the
            // value the same.
            --t.PointExp;
            ++i;
            any = true;
        }
    }
    // One digit on either side of the separator is enough: ".5" and "5." pass, a lone separator
    // does not.
    if (!any)
        return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        t.Ascii += 'e';
        bool expNeg = false;
        if (i < n && (s[i] == u'-' || s[i] == u'+')) {
            expNeg = s[i] == u'-';
            if (expNeg)
                t.Ascii += '-';
            ++i;
        }
        int e = 0;
        bool expDigits = false;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') {
            // The cap keeps e within int for absurdly long exponents. Ascii still receives the
            // digits in full.
            e = qMin(e * 10 + (s[i].unicode() - u'0'), 100000);
            t.Ascii += char(s[i].unicode());
            ++i;
            expDigits = true;
        }
        if (!expDigits)
            return false;
        t.PointExp += expNeg ? -e : e;
    }
    // Anything left over, such as a letter or an inner blank, makes the whole text invalid.
    return i == n;
}

} // namespace

// ---- Format --------------------------------------------------------------------------------

namespace {

[[noreturn]] void FormatInvalid(const QString& fmt) {
    ConvertError("Format '%1' invalid or incompatible with argument", fmt);
}

// Booleans, currency and floating kinds are not listed, so %d refuses them instead of converting
// silently.
bool IsIntKind(TVarType vt) {
    switch (vt) {
    case varSmallint:
    case varInteger:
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

// Meaningful after IsIntKind has passed, when any kind other than these two is at most 32 bits
// wide.
bool Is32(TVarType vt) {
    return vt != varInt64 && vt != varQWord;
}

// width is a minimum and longer text is kept whole. A negative width, including the -1 for "not
// given", adds no padding.
void Pad(QString& out, const QString& text, int width, bool left) {
    const int fill = width - int(text.size());
    if (fill > 0 && !left)
        out.append(QString(fill, u' '));
    out += text;
    if (fill > 0 && left)
        out.append(QString(fill, u' '));
}

} // namespace

// Walks fmt once, copying literal runs in bulk and reading each specifier as
// %[index:][-][width][.precision]type. A bad specifier, a wrong argument kind or a missing
// argument throws, so no partial text is returned.
QString Format(const QString& fmt, const Variant* args, int count, const TFormatSettings& fs) {
    QString out;
    out.reserve(fmt.size() + 8 * count);
    const QChar* p = fmt.constData();
    const QChar* const end = p + fmt.size();
    int argIndex = 0;

    // The cursor is shared by values, star widths and star precisions, and it moves on after an
    // explicit index: "%1:s %s" prints args[1] and then args[2].
    auto nextArg = [&]() -> const Variant& {
        // An index taken from an argument ("%*:") may be negative.
        if (argIndex < 0 || argIndex >= count)
            ConvertError("No argument for format '%1'", fmt);
        return args[argIndex++];
    };
    // Supplies the numbers behind each '*', which must be integers and not numeric text.
    auto intArg = [&]() -> int {
        const Variant& v = nextArg();
        if (!IsIntKind(v.VarType()))
            FormatInvalid(fmt);
        return v.AsInteger();
    };
    auto readDigits = [&]() -> int {
        int v = 0;
        while (p < end && p->isDigit()) {
            // Limits widths and indexes to 1048576, which also keeps the multiplication from
            // overflowing.
            v = qMin(v * 10 + p->digitValue(), 1 << 20);
            ++p;
        }
        return v;
    };

    while (p < end) {
        const QChar* start = p;
        while (p < end && *p != u'%')
            ++p;
        if (p > start)
            out.append(start, p - start);
        if (p >= end)
            break;
        // A percent sign at the very end has no type letter and is refused.
        if (++p >= end)
            FormatInvalid(fmt);
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        bool left = false;
        int width = -1, prec = -1;
        bool widthDone = false;
        // A star or a number directly after the percent sign is either an argument index or a
        // width; whether a colon follows decides.
        if (*p == u'*') {
            if (p + 1 < end && p[1] == u':') {
                // Reading the index consumes an argument and moves argIndex, and the assignment
                // then replaces that position. nextArg checks the new one before use.
                argIndex = intArg();
                p += 2;
            } else {
                width = intArg();
                ++p;
                widthDone = true;
            }
        } else if (p->isDigit()) {
            // "%2:d" selects the argument at index 2, while "%5d" sets a width of 5.
            const int n = readDigits();
            if (p < end && *p == u':') {
                argIndex = n;
                ++p;
            } else {
                width = n;
                widthDone = true;
            }
        }
        // After an index a dash and a width may still follow. Once a width has been read the dash
        // is no longer looked for, so one placed after the width is refused as a type letter.
        if (!widthDone) {
            if (p < end && *p == u'-') {
                left = true;
                ++p;
            }
            if (p < end && *p == u'*') {
                width = intArg();
                ++p;
            } else if (p < end && p->isDigit()) {
                width = readDigits();
            }
        }
        if (p < end && *p == u'.') {
            ++p;
            if (p < end && *p == u'*') {
                // A negative precision from an argument behaves as if none were given, since the
                // code below tests for prec < 0.
                prec = intArg();
                ++p;
            } else {
                // With no digits after the point the precision is 0, not the default.
                prec = readDigits();
            }
        }
        if (p >= end)
            FormatInvalid(fmt);
        const char16_t type = p->toLower().unicode();
        ++p;
        // Fetched before the type letter is checked, so a missing argument is reported ahead of an
        // unknown letter.
        const Variant& arg = nextArg();
        const TVarType vt = arg.VarType();
        QString text;
        switch (type) {
        case u'd':
        case u'u':
        case u'x':
        case u'p': {
            if (!IsIntKind(vt))
                FormatInvalid(fmt);
            bool negative = false;
            if (type == u'd') {
                // Read as text because a qint64 cannot carry values above 9223372036854775807.
                if (vt == varQWord) {
                    text = QString::number(arg.AsString().toULongLong());
                } else {
                    const qint64 v = arg.AsInt64();
                    negative = v < 0;
                    // The magnitude is kept apart from the sign so that precision zeros land
                    // between them: -42 under "%.5d" is -00042.
                    text = QString::number(negative ? quint64(0) - quint64(v) : quint64(v));
                }
            } else {
                // Unsigned and hex output show the bit pattern at the argument's own width: -1
                // gives FFFFFFFF from a 32-bit kind and sixteen Fs from varInt64.
                quint64 bits;
                if (vt == varQWord)
                    bits = arg.AsString().toULongLong();
                else if (Is32(vt))
                    bits = quint32(qint32(arg.AsInt64()));
                else
                    bits = quint64(arg.AsInt64());
                if (type == u'u')
                    text = QString::number(bits);
                else
                    text = IntToHexBits(bits, type == u'p' ? 16 : 0, true);
            }
            if (prec > int(text.size()) && type != u'p')
                text.prepend(QString(prec - int(text.size()), u'0'));
            if (negative)
                text.prepend(u'-');
            break;
        }
        case u'e':
        case u'f':
        case u'g':
        case u'n':
        case u'm': {
            // Dates are let in beside the numeric kinds and print as their number; the next test
            // shuts booleans out.
            if (!VarIsNumeric(arg) && vt != varDate)
                FormatInvalid(fmt);
            if (vt == varBoolean)
                FormatInvalid(fmt);
            Dec d;
            if (vt == varCurrency) {
                // Currency goes straight from its scaled integer to digits, so no binary rounding
                // enters.
                d = DecFromScaled(arg.AsCurrency().Value, 4);
            } else {
                const double v = arg.AsDouble();
                // The break leaves the outer switch, skipping the number layout; the special text
                // is still padded to the width.
                if (!std::isfinite(v)) {
                    text = SpecialFloat(v);
                    break;
                }
                d = DecFromDouble(v, 15);
            }
            // The fixed 18 for f, n and m lets up to 18 integer digits print in plain form; 1e18
            // has 19 and turns into 1E18. Without a precision, f and n use two decimals and m
            // takes its count from the settings.
            switch (type) {
            case u'e':
                text = DecToStrF(d, ffExponent, prec < 0 ? 15 : prec, 3, fs);
                break;
            case u'f':
                text = DecToStrF(d, ffFixed, 18, prec < 0 ? 2 : prec, fs);
                break;
            case u'g':
                text = DecToStrF(d, ffGeneral, prec < 0 ? 15 : qBound(1, prec, 15), 3, fs);
                break;
            case u'n':
                text = DecToStrF(d, ffNumber, 18, prec < 0 ? 2 : prec, fs);
                break;
            default:
                text = DecToStrF(d, ffCurrency, 18, prec < 0 ? fs.CurrencyDecimals : prec, fs);
                break;
            }
            break;
        }
        case u's':
            if (!VarIsStr(arg))
                FormatInvalid(fmt);
            text = arg.AsString();
            // For strings the precision is a maximum length, so "%.3s" cuts "abcdef" to "abc".
            if (prec >= 0 && prec < int(text.size()))
                text.truncate(prec);
            break;
        default:
            FormatInvalid(fmt);
        }
        Pad(out, text, width, left);
    }
    return out;
}

QString Format(const QString& fmt, std::initializer_list<Variant> args) {
    return Format(fmt, args.begin(), int(args.size()), FormatSettings());
}
QString Format(const QString& fmt, std::initializer_list<Variant> args, const TFormatSettings& fs) {
    return Format(fmt, args.begin(), int(args.size()), fs);
}
QString Format(const QString& fmt, const std::vector<Variant>& args) {
    return Format(fmt, args.data(), int(args.size()), FormatSettings());
}
QString Format(const QString& fmt, const std::vector<Variant>& args, const TFormatSettings& fs) {
    return Format(fmt, args.data(), int(args.size()), fs);
}

// ---- Numbers -------------------------------------------------------------------------------

QString FormatFloat(const QString& format, double value) {
    return FormatFloat(format, value, FormatSettings());
}
QString FormatFloat(const QString& format, double value, const TFormatSettings& fs) {
    // Infinities and NaN ignore the pattern, because DecFromDouble needs a finite value.
    if (!std::isfinite(value))
        return SpecialFloat(value);
    return FormatDec(format, DecFromDouble(value, 15), fs);
}
QString FormatCurr(const QString& format, Currency value) {
    return FormatCurr(format, value, FormatSettings());
}
QString FormatCurr(const QString& format, Currency value, const TFormatSettings& fs) {
    // A currency value carries four implied decimals: a Value of 10050 is 1.005 and prints as 1.01
    // under "0.00".
    return FormatDec(format, DecFromScaled(value.Value, 4), fs);
}

QString FloatToStr(double value) {
    return FloatToStrF(value, ffGeneral, 15, 0, FormatSettings());
}
QString FloatToStr(double value, const TFormatSettings& fs) {
    return FloatToStrF(value, ffGeneral, 15, 0, fs);
}
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    return FloatToStrF(value, format, precision, digits, FormatSettings());
}
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                    const TFormatSettings& fs) {
    if (!std::isfinite(value))
        return SpecialFloat(value);
    precision = qBound(1, precision, 18);
    // A double supplies at most 15 digits even when precision is higher; the larger figure just
    // moves the switch to E notation. 123456789012345678 in ffFixed with precision 18 and no
    // decimals prints 123456789012346000.
    return DecToStrF(DecFromDouble(value, precision), format, precision, digits, fs);
}

QString CurrToStr(Currency value) {
    return CurrToStrF(value, ffGeneral, 0, FormatSettings());
}
QString CurrToStr(Currency value, const TFormatSettings& fs) {
    return CurrToStrF(value, ffGeneral, 0, fs);
}
QString CurrToStrF(Currency value, TFloatFormat format, int digits) {
    return CurrToStrF(value, format, digits, FormatSettings());
}
QString CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs) {
    // 19 covers the digits a 64-bit value can have, so a large amount is not pushed into E
    // notation.
    return DecToStrF(DecFromScaled(value.Value, 4), format, 19, digits, fs);
}
QString FormatDecimal(const QString& format, Decimal value) {
    // The scale travels with the value, so the same pattern serves decimals of any scale.
    return FormatDec(format, DecFromScaled(value.Value, value.Scale), FormatSettings());
}
QString DecimalToStrF(Decimal value, TFloatFormat format, int digits) {
    return DecToStrF(DecFromScaled(value.Value, value.Scale), format, 19, digits, FormatSettings());
}

// With wide off, the upper half is cut, so a sign-extended negative shows as eight digits. digits
// is a minimum: 255 with four digits is 00FF.
QString IntToHexBits(quint64 value, int digits, bool wide) {
    if (!wide)
        value &= 0xFFFFFFFFull;
    QString s = QString::number(value, 16).toUpper();
    if (digits > s.size())
        s.prepend(QString(digits - s.size(), u'0'));
    return s;
}

// Leaves value untouched when the text is invalid. The narrowing cast fits because ParseInteger
// with wide off stays within 32 bits.
bool TryStrToInt(const QString& s, int& value) {
    qint64 v;
    if (!ParseInteger(s, false, v))
        return false;
    value = int(v);
    return true;
}
int StrToInt(const QString& s) {
    int v;
    if (!TryStrToInt(s, v))
        ConvertError("'%1' no es un número entero válido", s);
    return v;
}
int StrToIntDef(const QString& s, int def) {
    int v;
    return TryStrToInt(s, v) ? v : def;
}
bool TryStrToInt64(const QString& s, qint64& value) {
    return ParseInteger(s, true, value);
}
qint64 StrToInt64(const QString& s) {
    qint64 v;
    if (!TryStrToInt64(s, v))
        ConvertError("'%1' no es un número entero válido", s);
    return v;
}
qint64 StrToInt64Def(const QString& s, qint64 def) {
    qint64 v;
    return TryStrToInt64(s, v) ? v : def;
}

bool TryStrToFloat(const QString& s, double& value, const TFormatSettings& fs) {
    NumberText t;
    if (!ScanNumberText(s, fs.DecimalSeparator, t))
        return false;
    double v = 0;
    // These pointers go into t.Ascii, which must not change until from_chars has finished.
    const char* first = t.Ascii.data();
    const char* last = first + t.Ascii.size();
    const auto res = std::from_chars(first, last, v);
    if (res.ptr != last)
        return false;
    // from_chars leaves v unset in this case and does not tell which way the range was missed, so
    // the decimal size decides. "1e400" gives 400 + 1 and is refused; "1e-400" gives -399 and
    // reads as zero.
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a number we can hold.
        if (t.PointExp + int(t.Mantissa.size()) > 0)
            return false;
        v = t.Negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    value = v;
    return true;
}
bool TryStrToFloat(const QString& s, double& value) {
    return TryStrToFloat(s, value, FormatSettings());
}
double StrToFloat(const QString& s) {
    return StrToFloat(s, FormatSettings());
}
double StrToFloat(const QString& s, const TFormatSettings& fs) {
    double v;
    if (!TryStrToFloat(s, v, fs))
        ConvertError("'%1' no es un número válido", s);
    return v;
}
double StrToFloatDef(const QString& s, double def) {
    return StrToFloatDef(s, def, FormatSettings());
}
double StrToFloatDef(const QString& s, double def, const TFormatSettings& fs) {
    double v;
    return TryStrToFloat(s, v, fs) ? v : def;
}

// Accepts the same text as TryStrToFloat but never goes through a double. "12.34567" has mantissa
// 1234567 and shift -5 + 4 = -1; dropping the 7 rounds 123456 up to 123457, which is 12.3457.
bool TryStrToCurr(const QString& s, Currency& value, const TFormatSettings& fs) {
    NumberText t;
    if (!ScanNumberText(s, fs.DecimalSeparator, t))
        return false;
    // Exact decimal arithmetic: scaled = mantissa x 10^(PointExp + 4), rounded half up.
    std::string digits = t.Mantissa;
    int shift = t.PointExp + 4;
    // Leading zeros go first so that the digit counts below measure real size. A mantissa of zeros
    // is zero whatever its exponent.
    size_t firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        value = Currency{};
        return true;
    }
    digits.erase(0, firstNonZero);
    if (shift > 0) {
        // Checked before the append, so a huge exponent is refused instead of building a huge
        // string.
        if (int(digits.size()) + shift > 20)
            return false;
        digits.append(size_t(shift), '0');
        shift = 0;
    }
    bool roundUp = false;
    if (shift < 0) {
        const size_t drop = size_t(-qMax(shift, -1000000));
        // More digits to drop than exist means less than a tenth of the smallest unit, which
        // becomes zero. When the counts are equal the first digit still decides, so 0.00005 rounds
        // up to 0.0001.
        if (drop > digits.size()) {
            digits.clear();
        } else {
            const size_t keep = digits.size() - drop;
            roundUp = digits[keep] >= '5';
            digits.erase(keep);
        }
    }
    // The largest qint64 has 19 digits, so a longer number cannot fit; shorter ones are compared
    // exactly below.
    if (digits.size() > 19)
        return false;
    using u128 = unsigned __int128;
    u128 mag = 0;
    for (char c : digits)
        mag = mag * 10 + unsigned(c - '0');
    if (roundUp)
        ++mag;
    // Negatives may reach one further, down to the lowest qint64. The check follows the round-up,
    // as that can push the value over.
    const u128 limit = u128(std::numeric_limits<qint64>::max()) + (t.Negative ? 1 : 0);
    if (mag > limit)
        return false;
    // Negated as unsigned, because the magnitude of the lowest value has no positive signed form.
    value.Value = t.Negative ? qint64(0 - quint64(mag)) : qint64(quint64(mag));
    return true;
}
Currency StrToCurr(const QString& s) {
    return StrToCurr(s, FormatSettings());
}
Currency StrToCurr(const QString& s, const TFormatSettings& fs) {
    Currency c;
    if (!TryStrToCurr(s, c, fs))
        ConvertError("'%1' no es un número válido", s);
    return c;
}

QString BoolToStr(bool value, bool useBoolStrs) {
    // Both spellings can be read back by TryStrToBool, which takes any nonzero number as true.
    if (useBoolStrs)
        return value ? QStringLiteral("True") : QStringLiteral("False");
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

bool TryStrToBool(const QString& s, bool& value) {
    double d;
    // Numbers are tried first under the shared settings, and blanks around them are allowed. The
    // words must match exactly apart from case.
    if (TryStrToFloat(s, d)) {
        value = d != 0;
        return true;
    }
    if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    return false;
}
bool StrToBool(const QString& s) {
    bool b;
    if (!TryStrToBool(s, b))
        ConvertError("'%1' no es un valor lógico válido", s);
    return b;
}
bool StrToBoolDef(const QString& s, bool def) {
    bool b;
    return TryStrToBool(s, b) ? b : def;
}

// ---- Dates as text -------------------------------------------------------------------------

namespace {

// A lazy cache for one formatting call. Nested patterns share it by reference, so the value is
// decoded once at most, and not at all if the pattern has no date or time field.
struct Decoded {
    bool Done = false;
    int Y = 0, M = 0, D = 0, H = 0, N = 0, S = 0, Z = 0;
};

// minDigits pads and never cuts. The buffer holds any 32-bit int with its sign.
void AppendNumber(QString& out, int value, int minDigits) {
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    const int len = int(res.ptr - buf);
    for (int i = len; i < minDigits; ++i)
        out += u'0';
    out += QLatin1String(buf, len);
}

bool StartsWithI(QStringView s, qsizetype i, const char* word) {
    const qsizetype n = qsizetype(std::strlen(word));
    // The length test comes first, so a word that would run past the end counts as no match.
    return i + n <= s.size() && s.mid(i, n).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// After an hour field: does an am/pm marker follow before the next hour field?
bool Uses12Hour(QStringView f, qsizetype i) {
    QChar quote;
    // Quoted text is skipped. The first unquoted 'a' settles the answer, so "h:nn a/p" uses the
    // 12-hour clock, and a later hour field ends the search with no.
    for (; i < f.size(); ++i) {
        const QChar c = f[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'a' || c == u'A') {
            return StartsWithI(f, i, "am/pm") || StartsWithI(f, i, "a/p") ||
                   StartsWithI(f, i, "ampm");
        } else if (c == u'h' || c == u'H') {
            return false;
        }
    }
    return false;
}

// Interprets the pattern one token at a time, where a token is a run of one repeated character, a
// quoted text or an am/pm marker. out and dec are shared with the nested calls; depth counts how
// far those have gone.
void AppendDateTime(QString& out, QStringView f, TDateTime value, const TFormatSettings& fs,
                    Decoded& dec, int depth) {
    auto decode = [&]() {
        if (!dec.Done) {
            DecodeDateTime(value, dec.Y, dec.M, dec.D, dec.H, dec.N, dec.S, dec.Z);
            dec.Done = true;
        }
    };
    auto nested = [&](const QString& pattern) {
        // Bounds recursion, since a settings pattern may name itself, such as a ShortDateFormat
        // containing "ddddd". Starting from depth 0, two nested levels are expanded and deeper
        // ones write nothing.
        if (depth < 2)
            AppendDateTime(out, pattern, value, fs, dec, depth + 1);
    };
    char16_t lastToken = 0;
    qsizetype i = 0;
    const qsizetype n = f.size();
    while (i < n) {
        const QChar starter = f[i];
        char16_t token = starter.unicode();
        // Letters work in either case, but starter keeps the original, which getCount compares and
        // literals print.
        if (token >= u'a' && token <= u'z')
            token = char16_t(token - 32);
        if (token >= u'A' && token <= u'Z') {
            // An m that follows an hour field means minutes, so "hh:mm" works. The colon between
            // them is no letter and leaves lastToken alone.
            if (token == u'M' && lastToken == u'H')
                token = u'N';
            lastToken = token;
        }
        qsizetype count = 1;
        auto getCount = [&]() {
            while (i + count < n && f[i + count] == starter)
                ++count;
        };
        switch (token) {
        case u'Y':
            getCount();
            decode();
            // One or two letters write the last two digits, 2024 as 24; longer runs write at least
            // four.
            if (count <= 2)
                AppendNumber(out, dec.Y % 100, 2);
            else
                AppendNumber(out, dec.Y, 4);
            break;
        case u'M':
            getCount();
            decode();
            if (count <= 2)
                AppendNumber(out, dec.M, int(count));
            else if (count == 3)
                out += fs.ShortMonthNames[size_t(dec.M - 1)];
            else
                out += fs.LongMonthNames[size_t(dec.M - 1)];
            break;
        case u'D':
            getCount();
            // One or two letters write the day of the month, three or four the weekday name, and
            // five or more insert the short or long date pattern.
            decode();
            if (count <= 2)
                AppendNumber(out, dec.D, int(count));
            else if (count == 3)
                out += fs.ShortDayNames[size_t(DayOfWeek(value) - 1)];
            else if (count == 4)
                out += fs.LongDayNames[size_t(DayOfWeek(value) - 1)];
            else if (count == 5)
                nested(fs.ShortDateFormat);
            else
                nested(fs.LongDateFormat);
            break;
        case u'H': {
            getCount();
            decode();
            int h = dec.H;
            // The search for a marker starts after this hour field, so the field itself does not
            // end it.
            if (Uses12Hour(f, i + count)) {
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            AppendNumber(out, h, count >= 2 ? 2 : 1);
            break;
        }
        case u'N':
            getCount();
            decode();
            AppendNumber(out, dec.N, count >= 2 ? 2 : 1);
            break;
        case u'S':
            getCount();
            decode();
            AppendNumber(out, dec.S, count >= 2 ? 2 : 1);
            break;
        case u'Z':
            getCount();
            decode();
            AppendNumber(out, dec.Z, count >= 3 ? 3 : 1);
            break;
        case u'T':
            getCount();
            nested(count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat);
            break;
        case u'C':
            getCount();
            decode();
            nested(fs.ShortDateFormat);
            // At exact midnight the time is left out, so a value without a time part prints as a
            // date alone.
            if (dec.H != 0 || dec.N != 0 || dec.S != 0 || dec.Z != 0) {
                out += u' ';
                nested(fs.LongTimeFormat);
            }
            break;
        case u'A':
            decode();
            if (StartsWithI(f, i, "am/pm")) {
                // The marker is copied from the pattern, which keeps its case: "am/pm" writes pm
                // and "AM/PM" writes PM. Only "ampm" takes its text from the settings.
                out += f.mid(dec.H >= 12 ? i + 3 : i, 2);
                // count must equal the marker's length, or the rest of it would be read as further
                // tokens.
                count = 5;
            } else if (StartsWithI(f, i, "a/p")) {
                out += f[dec.H >= 12 ? i + 2 : i];
                count = 3;
            } else if (StartsWithI(f, i, "ampm")) {
                out += dec.H >= 12 ? fs.TimePMString : fs.TimeAMString;
                count = 4;
            } else {
                out += starter;
            }
            break;
        case u'/':
            // A null separator writes nothing instead of a NUL character.
            if (!fs.DateSeparator.isNull())
                out += fs.DateSeparator;
            break;
        case u':':
            if (!fs.TimeSeparator.isNull())
                out += fs.TimeSeparator;
            break;
        case u'\'':
        case u'"': {
            qsizetype close = i + 1;
            while (close < n && f[close] != starter)
                ++close;
            out += f.mid(i + 1, close - i - 1);
            // Covers both quotes when the text is closed, otherwise the remainder of the pattern.
            count = close < n ? close - i + 1 : n - i;
            break;
        }
        default:
            out += starter;
            break;
        }
        i += count;
    }
}

// ---- Date and time reading -----------------------------------------------------------------

struct Scanner {
    // A view of the caller's text, which must outlive the scanner. The read position stays where a
    // failed scan stopped, so another attempt needs a fresh Scanner.
    QStringView S;
    qsizetype Pos = 0;

    void Blanks() {
        while (Pos < S.size() && S[Pos] == u' ')
            ++Pos;
    }
    // Leading blanks are consumed even when the character does not match, so optional separators
    // can be probed freely.
    bool Char(QChar c) {
        Blanks();
        if (Pos < S.size() && S[Pos] == c) {
            ++Pos;
            return true;
        }
        return false;
    }
    // Up to four digits.
    bool Number(int& value, int& digits) {
        Blanks();
        // digits lets the caller tell "24" from "0024". The limit of four keeps value small and
        // leaves further digits for the next read.
        value = 0;
        digits = 0;
        while (Pos < S.size() && S[Pos] >= u'0' && S[Pos] <= u'9' && digits < 4) {
            value = value * 10 + (S[Pos].unicode() - u'0');
            ++Pos;
            ++digits;
        }
        return digits > 0;
    }
    bool String(const QString& word) {
        // An empty word would match anywhere, so an unset AM or PM text must not count as found.
        // Blanks are not skipped here; callers do that first.
        if (word.isEmpty())
            return false;
        if (S.mid(Pos).startsWith(word, Qt::CaseInsensitive)) {
            Pos += word.size();
            return true;
        }
        return false;
    }
    bool AtEnd() {
        Blanks();
        return Pos >= S.size();
    }
};

enum DateOrder { doMDY, doDMY, doYMD };

// The first d, m or y in the short date pattern sets the order of the numbers: "dd/mm/yyyy" gives
// day first. With none of them, month comes first.
DateOrder OrderOf(const QString& shortDateFormat) {
    for (QChar c : shortDateFormat) {
        const QChar u = c.toUpper();
        if (u == u'D')
            return doDMY;
        if (u == u'M')
            return doMDY;
        if (u == u'Y')
            return doYMD;
    }
    return doMDY;
}

int WindowYear(int y, int digits, const TFormatSettings& fs) {
    // Years typed with three or four digits are taken literally.
    if (digits > 2 || y > 99)
        return y;
    // Places a short year in the hundred years that start at this bound. With a window of 50 in
    // the year 2024 the bound is 1974: 80 becomes 1980, while 30 becomes 1930 and then moves to
    // 2030.
    int current = QDate::currentDate().year() - fs.TwoDigitYearCenturyWindow;
    y += current / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < current)
        y += 100;
    return y;
}

bool ScanDate(Scanner& sc, TDateTime& value, const TFormatSettings& fs) {
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    // The calls run left to right and each moves the scanner, so their order is the grammar:
    // number, separator, number.
    if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2))
        return false;
    int y, m, d;
    const DateOrder order = OrderOf(fs.ShortDateFormat);
    // The year is optional. If a second separator is present, a third number must follow it.
    if (sc.Char(fs.DateSeparator)) {
        if (!sc.Number(n3, l3))
            return false;
        switch (order) {
        case doMDY:
            m = n1, d = n2, y = WindowYear(n3, l3, fs);
            break;
        case doDMY:
            d = n1, m = n2, y = WindowYear(n3, l3, fs);
            break;
        default:
            y = WindowYear(n1, l1, fs), m = n2, d = n3;
            break;
        }
    } else {
        // Two numbers mean a day in the current year; a year-first order reads them as month and
        // day.
        y = QDate::currentDate().year();
        if (order == doDMY)
            d = n1, m = n2;
        else
            m = n1, d = n2;
    }
    // Impossible dates, such as a month of 13, are left for TryEncodeDate to refuse.
    return TryEncodeDate(y, m, d, value);
}

bool ScanTime(Scanner& sc, TDateTime& value, const TFormatSettings& fs) {
    // Stays -1 without a marker and becomes 0 for AM or 12 for PM. The marker may stand before or
    // after the digits.
    int baseHour = -1;
    sc.Blanks();
    if (sc.String(fs.TimeAMString) || sc.String(QStringLiteral("AM")))
        baseHour = 0;
    else if (sc.String(fs.TimePMString) || sc.String(QStringLiteral("PM")))
        baseHour = 12;
    int hour, digits, min = 0, sec = 0, msec = 0;
    if (!sc.Number(hour, digits))
        return false;
    // Minutes and seconds are optional, so "14" alone is 14:00, but a separator must be followed
    // by a number.
    if (sc.Char(fs.TimeSeparator)) {
        if (!sc.Number(min, digits))
            return false;
        if (sc.Char(fs.TimeSeparator)) {
            if (!sc.Number(sec, digits))
                return false;
            // The fraction must touch the seconds, with no blank skipped. A point is accepted
            // beside the locale's own separator.
            if (sc.Pos < sc.S.size() &&
                (sc.S[sc.Pos] == fs.DecimalSeparator || sc.S[sc.Pos] == u'.')) {
                ++sc.Pos;
                // A decimal fraction of the second: ".5" is 500 ms.
                int frac = 0, fracDigits = 0;
                while (sc.Pos < sc.S.size() && sc.S[sc.Pos] >= u'0' && sc.S[sc.Pos] <= u'9') {
                    // Digits past the third are read but dropped, so ".1239" is 123 ms.
                    if (fracDigits < 3) {
                        frac = frac * 10 + (sc.S[sc.Pos].unicode() - u'0');
                        ++fracDigits;
                    }
                    ++sc.Pos;
                }
                if (fracDigits == 0)
                    return false;
                // Scales short fractions to milliseconds: "5" passes through 50 to 500.
                while (fracDigits++ < 3)
                    frac *= 10;
                msec = frac;
            }
        }
    }
    // Looked for only when no marker came first; a second one stays unread and makes the caller's
    // AtEnd test fail.
    if (baseHour < 0) {
        sc.Blanks();
        if (sc.String(fs.TimeAMString) || sc.String(QStringLiteral("AM")))
            baseHour = 0;
        else if (sc.String(fs.TimePMString) || sc.String(QStringLiteral("PM")))
            baseHour = 12;
    }
    if (baseHour >= 0) {
        // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes
        // 15.
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    return TryEncodeTime(hour, min, sec, msec, value);
}

} // namespace

QString FormatDateTime(const QString& format, TDateTime value) {
    return FormatDateTime(format, value, FormatSettings());
}
QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& fs) {
    QString out;
    out.reserve(format.size() + 16);
    Decoded dec;
    // An empty pattern behaves as "C", the date followed by the time unless it is midnight.
    AppendDateTime(out, format.isEmpty() ? QStringView(u"C") : QStringView(format), value, fs, dec,
                   0);
    return out;
}
QString DateToStr(TDateTime value) {
    // Five d's expand to ShortDateFormat, so the settings decide the layout.
    return FormatDateTime(QStringLiteral("ddddd"), value);
}
QString DateToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(QStringLiteral("ddddd"), value, fs);
}
QString TimeToStr(TDateTime value) {
    return FormatDateTime(QStringLiteral("tt"), value);
}
QString TimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(QStringLiteral("tt"), value, fs);
}
QString DateTimeToStr(TDateTime value) {
    return FormatDateTime(QStringLiteral("c"), value);
}
QString DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(QStringLiteral("c"), value, fs);
}

bool TryStrToDate(const QString& s, TDateTime& value, const TFormatSettings& fs) {
    Scanner sc{s};
    // Parsing goes into a local, so value changes only if the whole text is a date.
    TDateTime d;
    if (!ScanDate(sc, d, fs) || !sc.AtEnd())
        return false;
    value = d;
    return true;
}
bool TryStrToDate(const QString& s, TDateTime& value) {
    return TryStrToDate(s, value, FormatSettings());
}
TDateTime StrToDate(const QString& s) {
    return StrToDate(s, FormatSettings());
}
TDateTime StrToDate(const QString& s, const TFormatSettings& fs) {
    TDateTime d;
    if (!TryStrToDate(s, d, fs))
        ConvertError("'%1' no es una fecha válida", s);
    return d;
}
TDateTime StrToDateDef(const QString& s, TDateTime def) {
    TDateTime d;
    return TryStrToDate(s, d) ? d : def;
}

bool TryStrToTime(const QString& s, TDateTime& value, const TFormatSettings& fs) {
    Scanner sc{s};
    TDateTime t;
    if (!ScanTime(sc, t, fs) || !sc.AtEnd())
        return false;
    value = t;
    return true;
}
bool TryStrToTime(const QString& s, TDateTime& value) {
    return TryStrToTime(s, value, FormatSettings());
}
TDateTime StrToTime(const QString& s) {
    return StrToTime(s, FormatSettings());
}
TDateTime StrToTime(const QString& s, const TFormatSettings& fs) {
    TDateTime t;
    if (!TryStrToTime(s, t, fs))
        ConvertError("'%1' no es una hora válida", s);
    return t;
}

bool TryStrToDateTime(const QString& s, TDateTime& value, const TFormatSettings& fs) {
    Scanner sc{s};
    // t starts at zero, so a date without a time means midnight.
    TDateTime d = 0, t = 0;
    if (ScanDate(sc, d, fs)) {
        if (sc.AtEnd() || (ScanTime(sc, t, fs) && sc.AtEnd())) {
            value = ComposeDateTime(d, t);
            return true;
        }
    }
    // Starts again from the beginning of the text, which lets a bare time such as "14:30" through
    // where the date scan failed.
    return TryStrToTime(s, value, fs);
}
bool TryStrToDateTime(const QString& s, TDateTime& value) {
    return TryStrToDateTime(s, value, FormatSettings());
}
TDateTime StrToDateTime(const QString& s) {
    return StrToDateTime(s, FormatSettings());
}
TDateTime StrToDateTime(const QString& s, const TFormatSettings& fs) {
    TDateTime d;
    if (!TryStrToDateTime(s, d, fs))
        ConvertError("'%1' no es una fecha y hora válida", s);
    return d;
}
TDateTime StrToDateTimeDef(const QString& s, TDateTime def) {
    TDateTime d;
    return TryStrToDateTime(s, d) ? d : def;
}

TDateTime ScanDateTime(const QString& pattern, const QString& s) {
    return ScanDateTime(pattern, s, FormatSettings());
}

TDateTime ScanDateTime(const QString& pattern, const QString& s, const TFormatSettings& fs) {
    // Fields the pattern does not mention keep these defaults, so a pattern with a time alone
    // yields that time on 30 December 1899.
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, msec = 0;
    qsizetype pi = 0, si = 0;
    const qsizetype pn = pattern.size(), sn = s.size();
    auto fail = [&s]() { ConvertError("'%1' no es una fecha y hora válida", s); };
    // Takes at most maxDigits and needs at least one. That lets "yyyymmdd" split 20240131 with no
    // separators between the fields.
    auto readNumber = [&](int maxDigits) {
        qsizetype start = si;
        int value = 0;
        while (si < sn && si - start < maxDigits && s.at(si).isDigit())
            value = value * 10 + s.at(si++).digitValue();
        if (si == start)
            fail();
        return value;
    };
    // Tells minutes from months for the letter m, as AppendDateTime does when writing. Separators
    // leave it set, since letters alone update it.
    bool afterHour = false;
    while (pi < pn) {
        const QChar c = pattern.at(pi);
        const QChar lc = c.toLower();
        qsizetype run = 1;
        while (pi + run < pn && pattern.at(pi + run).toLower() == lc)
            ++run;
        if (c == u'\'' || c == u'"') {
            // Quoted text must appear exactly, case included. Without a closing quote it runs to
            // the end of the pattern.
            const qsizetype end = pattern.indexOf(c, pi + 1);
            const QString literal = pattern.mid(pi + 1, (end < 0 ? pn : end) - pi - 1);
            if (s.mid(si, literal.size()) != literal)
                fail();
            si += literal.size();
            pi = end < 0 ? pn : end + 1;
            continue;
        }
        switch (lc.unicode()) {
        case 'd':
            day = readNumber(2);
            break;
        case 'm':
            if (run >= 3) {
                const auto& names = run == 3 ? fs.ShortMonthNames : fs.LongMonthNames;
                int found = 0;
                // The position of the matching name gives the month, ignoring case. Empty names
                // are skipped because they would match any text.
                for (int i = 0; i < 12 && !found; ++i)
                    if (!names[std::size_t(i)].isEmpty() &&
                        s.mid(si, names[std::size_t(i)].size())
                                .compare(names[std::size_t(i)], Qt::CaseInsensitive) == 0) {
                        found = i + 1;
                        si += names[std::size_t(i)].size();
                    }
                if (!found)
                    fail();
                month = found;
            } else if (afterHour) {
                minute = readNumber(2);
            } else {
                month = readNumber(2);
            }
            break;
        case 'y': {
            const qsizetype start = si;
            year = readNumber(run <= 2 ? 2 : 4);
            // A two-digit year is put into the current century; TwoDigitYearCenturyWindow plays no
            // part here.
            if (si - start <= 2 && run <= 2) {
                const int century = YearOf(Now()) / 100 * 100;
                year += century;
            }
            break;
        }
        case 'h':
            hour = readNumber(2);
            break;
        case 'n':
            minute = readNumber(2);
            break;
        case 's':
            second = readNumber(2);
            break;
        case 'z':
            msec = readNumber(3);
            break;
        case '/':
            if (si >= sn || s.at(si) != fs.DateSeparator)
                fail();
            ++si;
            // Takes one pattern character at a time, so a doubled separator in the pattern needs
            // two in the text.
            run = 1;
            break;
        case ':':
            if (si >= sn || s.at(si) != fs.TimeSeparator)
                fail();
            ++si;
            run = 1;
            break;
        default:
            // Any other pattern character must be matched exactly, including its case.
            if (si >= sn || s.at(si) != c)
                fail();
            ++si;
            run = 1;
        }
        if (lc.isLetter())
            afterHour = lc == u'h';
        pi += run;
    }
    // Text left after the pattern ends is an error.
    if (si != sn)
        fail();
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
        fail();
    return ComposeDateTime(date, time);
}

// ---- Text ----------------------------------------------------------------------------------

QString Trim(const QString& s) {
    qsizetype b = 0, e = s.size();
    // Cuts anything up to and including the space, so tabs, line breaks and other control
    // characters go too. When nothing is cut the same string is returned, which Qt shares without
    // copying.
    while (b < e && s[b].unicode() <= u' ')
        ++b;
    while (e > b && s[e - 1].unicode() <= u' ')
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}
QString TrimLeft(const QString& s) {
    qsizetype b = 0;
    while (b < s.size() && s[b].unicode() <= u' ')
        ++b;
    return b == 0 ? s : s.mid(b);
}
QString TrimRight(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && s[e - 1].unicode() <= u' ')
        --e;
    return e == s.size() ? s : s.left(e);
}

QString UpperCase(const QString& s) {
    QString r = s;
    // Changes a to z alone and leaves accented letters and ñ as they are; AnsiUpperCase handles
    // those. The loop works on r, which detaches from s when written.
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return r;
}
QString LowerCase(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return r;
}
QString AnsiUpperCase(const QString& s) {
    return s.toUpper();
}
QString AnsiLowerCase(const QString& s) {
    return s.toLower();
}

int CompareText(const QString& a, const QString& b) {
    // Ignores case for a to z alone. Use the sign of the result: "abc" against "ABD" gives -1, the
    // difference of the first unequal codes. If one text begins the other, the shorter sorts
    // first.
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return int(x) - int(y);
    }
    return int(a.size() - b.size());
}
bool SameText(const QString& a, const QString& b) {
    // Unequal lengths cannot match, so they skip the comparison.
    return a.size() == b.size() && CompareText(a, b) == 0;
}
int CompareStr(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseSensitive);
}

namespace {
QCollator& SpanishCollator(bool caseSensitive) {
    // Collators are not safe to share across threads; one per thread and case rule.
    thread_local QCollator insensitive = [] {
        QCollator c(QLocale(QLocale::Spanish, QLocale::Spain));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    thread_local QCollator sensitive = [] {
        QCollator c(QLocale(QLocale::Spanish, QLocale::Spain));
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    // The reference belongs to the calling thread and should not be handed to another one.
    return caseSensitive ? sensitive : insensitive;
}
} // namespace

int AnsiCompareText(const QString& a, const QString& b) {
    return SpanishCollator(false).compare(a, b);
}
int AnsiCompareStr(const QString& a, const QString& b) {
    return SpanishCollator(true).compare(a, b);
}
bool AnsiSameText(const QString& a, const QString& b) {
    // Equality is decided by Qt's case-insensitive comparison and not by the Spanish collator that
    // orders text in AnsiCompareText.
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

QString QuotedStr(const QString& s) {
    return AnsiQuotedStr(s, u'\'');
}
QString AnsiQuotedStr(const QString& s, QChar quote) {
    QString r;
    r.reserve(s.size() + 2);
    r += quote;
    for (QChar c : s) {
        r += c;
        // A quote inside the text is doubled so that AnsiDequotedStr can tell it from the closing
        // one: it's becomes 'it''s'.
        if (c == quote)
            r += quote;
    }
    r += quote;
    return r;
}
QString AnsiDequotedStr(const QString& s, QChar quote) {
    // Text that does not start with the quote comes back unchanged.
    if (s.isEmpty() || s[0] != quote)
        return s;
    QString r;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (s[i] == quote) {
            // A pair of quotes stands for one; a single quote ends the value, and whatever follows
            // it is ignored.
            if (i + 1 < s.size() && s[i + 1] == quote) {
                r += quote;
                ++i;
            } else {
                return r;
            }
        } else {
            r += s[i];
        }
    }
    return s; // not closed
}

QString StringReplace(const QString& s, const QString& oldPattern, const QString& newPattern,
                      TReplaceFlags flags) {
    // An empty pattern would match at every position without moving from forward, and the loop
    // would not end.
    if (oldPattern.isEmpty())
        return s;
    const Qt::CaseSensitivity cs = (flags & rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString r;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = s.indexOf(oldPattern, from, cs);
        if (at < 0)
            break;
        r += QStringView(s).mid(from, at - from);
        r += newPattern;
        // The search goes on behind the match in the source, so inserted text is not scanned
        // again: replacing "aa" by "a" in "aaaa" gives "aa".
        from = at + oldPattern.size();
        if (!(flags & rfReplaceAll))
            break;
    }
    r += QStringView(s).mid(from);
    return r;
}

int Pos(const QString& sub, const QString& s) {
    return PosEx(sub, s, 1);
}
// Positions count from 1, and 0 means not found, which falls out of adding one to indexOf's -1. An
// empty sub is never found.
int PosEx(const QString& sub, const QString& s, int offset) {
    if (sub.isEmpty() || offset < 1 || offset > s.size())
        return 0;
    return int(s.indexOf(sub, offset - 1)) + 1;
}

// index counts from 1 and count is cut to what remains: Copy("abcdef", 3, 2) is "cd". An index
// below 1 is moved to 1 without shortening count.
QString Copy(const QString& s, int index, int count) {
    if (index < 1)
        index = 1;
    if (count <= 0 || index > s.size())
        return QString();
    return s.mid(index - 1, qMin<qsizetype>(count, s.size() - (index - 1)));
}
QString Copy(const QString& s, int index) {
    return Copy(s, index, std::numeric_limits<int>::max());
}
QString LeftStr(const QString& s, int count) {
    // The guard matters because QString::left returns the whole string for a negative length;
    // RightStr needs it for the same reason.
    return count <= 0 ? QString() : s.left(count);
}
QString RightStr(const QString& s, int count) {
    return count <= 0 ? QString() : s.right(count);
}
QString DupeString(const QString& s, int count) {
    return count <= 0 ? QString() : s.repeated(count);
}
QString StringOfChar(QChar ch, int count) {
    return count <= 0 ? QString() : QString(count, ch);
}

// ---- Paths ---------------------------------------------------------------------------------

QString IncludeTrailingPathDelimiter(const QString& path) {
    return path.endsWith(PathDelim) ? path : path + PathDelim;
}
QString ExcludeTrailingPathDelimiter(const QString& path) {
    return path.endsWith(PathDelim) ? path.left(path.size() - 1) : path;
}
QString ExtractFilePath(const QString& fileName) {
    // Keeps the closing delimiter, and gives empty text when there is none, since -1 + 1 leaves
    // nothing to take.
    return fileName.left(fileName.lastIndexOf(PathDelim) + 1);
}
QString ExtractFileDir(const QString& fileName) {
    const qsizetype at = fileName.lastIndexOf(PathDelim);
    if (at < 0)
        return QString();
    // A file directly under the root keeps the slash, as cutting it would leave an empty
    // directory.
    return at == 0 ? QStringLiteral("/") : fileName.left(at);
}
QString ExtractFileName(const QString& fileName) {
    return fileName.mid(fileName.lastIndexOf(PathDelim) + 1);
}
QString ExtractFileExt(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot before the last delimiter belongs to a directory name, so "/a.b/c" has no extension.
    if (dot < 0 || dot < fileName.lastIndexOf(PathDelim))
        return QString();
    return fileName.mid(dot);
}
// ext must bring its own dot. It replaces the last extension or is appended if there is none, and
// an empty ext removes the old one.
QString ChangeFileExt(const QString& fileName, const QString& ext) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || dot < fileName.lastIndexOf(PathDelim))
        return fileName + ext;
    return fileName.left(dot) + ext;
}
QString ExtractFileNameOnly(const QString& fileName) {
    // The directory is removed first, then the last extension, so "/x/a.tar.gz" gives "a.tar".
    return ChangeFileExt(ExtractFileName(fileName), QString());
}
bool FileExists(const QString& fileName) {
    const QFileInfo fi(fileName);
    // A directory of that name does not count as a file.
    return fi.exists() && fi.isFile();
}
bool DirectoryExists(const QString& dir) {
    const QFileInfo fi(dir);
    return fi.exists() && fi.isDir();
}
bool ForceDirectories(const QString& dir) {
    // An empty path throws, while other failures return false. mkpath creates missing parents and
    // succeeds if the directory is already there.
    if (dir.isEmpty())
        throw EInOutError(QStringLiteral("Unable to create directory"));
    return QDir().mkpath(dir);
}
bool DeleteFile(const QString& fileName) {
    return QFile::remove(fileName);
}
bool RenameFile(const QString& oldName, const QString& newName) {
    // QFile::rename does not overwrite, so this returns false when newName already exists.
    return QFile::rename(oldName, newName);
}
QString GetTempDir() {
    // Tries TEMP, then TMP, then Qt's own choice. A variable that is set but empty counts as
    // missing.
    QString dir = qEnvironmentVariable("TEMP");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TMP");
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return IncludeTrailingPathDelimiter(dir);
}
// Gives seconds since the Unix epoch, or -1 if nothing exists at that path. FileDateToDateTime
// converts the result to a TDateTime.
qint64 FileAge(const QString& fileName) {
    const QFileInfo fi(fileName);
    if (!fi.exists())
        return -1;
    return fi.lastModified().toSecsSinceEpoch();
}
bool FileAge(const QString& fileName, TDateTime& value) {
    const QFileInfo fi(fileName);
    // value is left alone when nothing exists at that path, so the result must be checked before
    // using it.
    if (!fi.exists())
        return false;
    value = FromQDateTime(fi.lastModified());
    return true;
}
TDateTime FileDateToDateTime(qint64 fileDate) {
    return FromQDateTime(QDateTime::fromSecsSinceEpoch(fileDate));
}
