/*
 * Converts between date texts, TDateTime values and Unix moments, and turns loose text into typed
 * values. Zone conversions work in whole seconds with the milliseconds set aside: SplitUnix takes
 * a clock reading apart, the C library supplies the offset or the moment, and FromUnix puts the
 * value together again. StringToDateTime reads the fields for ParseFechaHora and ParseFecha, and
 * StringToVariant reaches it through ReadDate. It reports a mismatch by raising, which ReadDate
 * and the plain-date branch of ParseFecha catch, whereas ParseRFC3339 and the Read helpers report
 * failure in their return value.
 */
#include "base/qeldateutils.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

namespace {

// Distance from day 0 of the TDateTime scale to 1970-01-01. The cast comes before the product
// because the result does not fit in 32 bits.
constexpr qint64 kUnixEpochMs = qint64(UnixDateDelta) * MSecsPerDay;

// Rounds toward minus infinity, where C++ division truncates toward zero. For -1500 / 1000 the
// quotient is -1 with a remainder, the signs differ, and the result becomes -2.
qint64 FloorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Seconds since 1970 of the clock reading dt (as if it were UTC) and the milliseconds left over.
void SplitUnix(TDateTime dt, qint64& secs, int& ms) {
    const qint64 linear = DateTimeToMilliseconds(dt) - kUnixEpochMs;
    // Flooring keeps ms within 0..999 before 1970 too: -1500 ms splits into -2 s and 500 ms, not
    // -1 s and -500 ms.
    secs = FloorDiv(linear, 1000);
    ms = int(linear - secs * 1000);
}

// The inverse of SplitUnix.
TDateTime FromUnix(qint64 secs, int ms) {
    return MillisecondsToDateTime(secs * 1000 + ms + kUnixEpochMs);
}

// Offset east of UTC, in seconds, of the local clock at the moment `utcSecs`.
long LocalOffsetAt(qint64 utcSecs) {
    // localtime_r is not required to read TZ again by itself, so tzset must come first for a
    // changed zone to be seen.
    tzset();
    const time_t t = static_cast<time_t>(utcSecs);
    struct tm local {};
    // A moment the C library cannot break down counts as having offset 0, so it is treated as UTC.
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

// The offset is looked up at the UTC moment, which is unambiguous even in the hour that the clocks
// repeat in autumn.
TDateTime UTCToLocal(TDateTime utc) {
    qint64 secs;
    int ms;
    SplitUnix(utc, secs, ms);
    return FromUnix(secs + LocalOffsetAt(secs), ms);
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Checks nothing: the caller must already know that count digits stand at pos0.
int Digits(const QString& s, int pos0, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i)
        v = v * 10 + (s.at(pos0 + i).unicode() - u'0');
    return v;
}

QString IsoDate(int y, int m, int d) {
    return QString::asprintf("%.4d-%.2d-%.2d", y, m, d);
}

// Only lower-case letters are fields; StringToDateTime takes whatever else follows a field as
// separator text.
bool IsFieldLetter(QChar c) {
    switch (c.unicode()) {
    case u'd':
    case u'h':
    case u'm':
    case u'n':
    case u's':
    case u'y':
    case u'z':
        return true;
    default:
        return false;
    }
}

[[noreturn]] void FormatMismatch(const QString& format, const QString& text) {
    throw EConvertError(QStringLiteral("StringToDateTime: el formato ") + format +
                        QStringLiteral(" y la fecha ") + text + QStringLiteral(" no coinciden."));
}

[[noreturn]] void ConversionFailed(const QString& text, const char* what) {
    throw EConvertError(QStringLiteral("Error al convertir \"") + text + QStringLiteral("\" ") +
                        QString::fromUtf8(what));
}

// The wide reading still yields a 32-bit Variant when the value fits: "42" gives an int,
// "5000000000" a qint64.
std::optional<Variant> ReadInteger(const QString& text, bool wide) {
    if (wide) {
        qint64 v;
        if (!TryStrToInt64(text, v))
            return std::nullopt;
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return Variant(int(v));
        return Variant(v);
    }
    int v;
    if (!TryStrToInt(text, v))
        return std::nullopt;
    return Variant(v);
}

// Either decimal separator is accepted: the first of the other one becomes the platform's.
std::optional<Variant> ReadDecimal(const QString& text) {
    QString s = text;
    const QChar sep = FormatSettings().DecimalSeparator;
    // If the platform's separator is neither "." nor ",", other stays null and the text is tried
    // as it is. With "," as separator, "1.5" is read as "1,5".
    const QChar other = sep == u'.' ? u',' : (sep == u',' ? u'.' : QChar());
    if (!other.isNull()) {
        const qsizetype at = s.indexOf(other);
        if (at >= 0)
            s[at] = sep;
    }
    double v;
    if (!TryStrToFloat(s, v))
        return std::nullopt;
    return Variant(v);
}

// A result of 0 means "no date", so "0:00" on its own counts as unreadable here. The exception is
// swallowed so that StringToVariant can decide whether to raise or try another kind.
std::optional<Variant> ReadDate(const QString& text) {
    try {
        const TDateTime v = ParseFechaHora(text);
        if (v != 0)
            return Variant::FromDate(v);
    } catch (const Exception&) {
    }
    return std::nullopt;
}

} // namespace

// ---- ISO and RFC 3339 ------------------------------------------------------------------------

QString DateTimeToISO(TDateTime dt) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(dt, y, m, d, h, n, s, z);
    QString result = IsoDate(y, m, d);
    // Any non-zero part brings out the whole time, so 5 ms past midnight gives " 00:00:00.005".
    if (h != 0 || n != 0 || s != 0 || z != 0) {
        result += QString::asprintf(" %.2d:%.2d:%.2d", h, n, s);
        if (z != 0)
            result += QString::asprintf(".%.3d", z);
    }
    return result;
}

// The sign is turned round because bias counts minutes west of UTC while the text counts east. The
// division works on a positive number: bias -90 gives 90 / 60 = 1 and 90 % 60 = 30, hence
// "+01:30".
QString FormatRFC3339(int bias, bool withMs, TDateTime dt) {
    QString zone;
    if (bias == 0)
        zone = QStringLiteral("Z");
    else if (bias < 0)
        zone = QString::asprintf("+%.2d:%.2d", -bias / 60, -bias % 60);
    else
        zone = QString::asprintf("-%.2d:%.2d", bias / 60, bias % 60);
    int y, m, d, h, n, s, z;
    DecodeDateTime(dt, y, m, d, h, n, s, z);
    QString result = QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", y, m, d, h, n, s);
    if (withMs)
        result += QString::asprintf(".%.3d", z);
    return result + zone;
}

QString DateTimeToRFC3339(bool withMs, TDateTime dt) {
    return FormatRFC3339(GetUTCBias(dt), withMs, dt);
}

// With a standard bias of -60, a summer date gives -120, which FormatRFC3339 writes as "+02:00".
int GetUTCBias(TDateTime dt) {
    const int bias = GetTimeZoneBias(false);
    return IsSummerTimeEU(dt) ? bias - 60 : bias;
}

// LocalOffsetAt counts seconds east, so it is negated; the C library's timezone variable, set by
// tzset, already counts seconds west in standard time. Both paths thus give -60 for a zone one
// hour east.
int GetTimeZoneBias(bool useDaylight) {
    tzset();
    if (useDaylight)
        return int(-LocalOffsetAt(std::time(nullptr)) / 60);
    return int(::timezone / 60);
}

bool IsSummerTimeEU(TDateTime dt) {
    const int y = YearOf(dt);
    const int bias = GetTimeZoneBias(false);
    // The day formula finds the last Sunday with integer arithmetic. For 2024, 5 * y / 4 is 2530;
    // (2530 + 4) % 7 is 0, giving 31 March, and (2530 + 1) % 7 is 4, giving 27 October.
    // Subtracting the bias moves 01:00 UTC to local standard time, 02:00 for a bias of -60.
    const TDateTime start =
        IncMinute(EncodeDateTime(y, 3, 31 - ((5 * y / 4) + 4) % 7, 1, 0, 0, 0), -bias);
    const TDateTime end =
        IncMinute(EncodeDateTime(y, 10, 31 - ((5 * y / 4) + 1) % 7, 1, 0, 0, 0), -bias);
    // Whole milliseconds make the limits exact: the start belongs to the period, the end does not.
    const qint64 t = DateTimeToMilliseconds(dt);
    return DateTimeToMilliseconds(start) <= t && t < DateTimeToMilliseconds(end);
}

TDateTime LocalToUTC(TDateTime dt) {
    qint64 secs;
    int ms;
    SplitUnix(dt, secs, ms);
    // The clock reading's fields, handed to mktime to find the moment they denote here.
    const time_t asUtc = static_cast<time_t>(secs);
    struct tm fields {};
    if (!gmtime_r(&asUtc, &fields))
        return dt;
    // Lets mktime find out whether daylight saving applies. With 0 here, a summer reading would be
    // taken as standard time and come out an hour late where the clocks move by an hour.
    fields.tm_isdst = -1;
    tzset();
    // mktime does not clear errno on success, so a value left by an earlier call would make the
    // genuine moment -1 look like a failure.
    errno = 0;
    const time_t moment = mktime(&fields);
    // -1 is also a genuine moment; only errno tells a failure apart.
    if (moment == time_t(-1) && errno != 0)
        return dt;
    return FromUnix(moment, ms);
}

TDateTime ParseRFC3339(const QString& s, int& offsetMinutes, bool strictT) {
    // Cleared first so that each early return leaves it at 0.
    offsetMinutes = 0;
    const int len = int(s.size());
    // Nineteen characters are "yyyy-mm-ddThh:nn:ss"; this check also keeps the fixed positions
    // read below inside the string.
    if (len < 19)
        return 0;
    // 0-based positions of the fixed fields.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!IsAsciiDigit(s.at(i)))
            return 0;
    }
    if (s.at(4) != u'-' || s.at(7) != u'-' || s.at(13) != u':' || s.at(16) != u':')
        return 0;
    const QChar sep = s.at(10).toUpper();
    if (!(sep == u'T' || (!strictT && sep == u' ')))
        return 0;

    int ms = 0;
    int zonePos = 19;
    if (len > 19 && s.at(19) == u'.') {
        int count = 0;
        // Stops after three digits. A fourth one then stands where the zone should begin and is
        // rejected there.
        while (count < 3 && 20 + count < len && IsAsciiDigit(s.at(20 + count)))
            ++count;
        if (count == 0)
            return 0;
        ms = Digits(s, 20, count);
        // Scales a short fraction to milliseconds: ".5" is read as 5, then becomes 50 and 500.
        for (int i = count; i < 3; ++i)
            ms *= 10;
        zonePos = 20 + count;
    }

    int offset = 0;
    if (zonePos < len) {
        const QChar z = s.at(zonePos);
        if (z == u'+' || z == u'-') {
            const int p = zonePos + 1;
            // The length is tested first, so the positions after it exist. Exactly "hh:mm" must
            // follow the sign.
            if (len - p != 5 || !IsAsciiDigit(s.at(p)) || !IsAsciiDigit(s.at(p + 1)) ||
                s.at(p + 2) != u':' || !IsAsciiDigit(s.at(p + 3)) || !IsAsciiDigit(s.at(p + 4)))
                return 0;
            // East is positive, the opposite of the bias taken by FormatRFC3339: "+05:30" gives
            // 330, "-05:30" gives -330.
            offset = Digits(s, p, 2) * 60 + Digits(s, p + 3, 2);
            if (z == u'-')
                offset = -offset;
        } else if (z != u'Z' && z != u'z') {
            return 0;
        }
    }

    TDateTime result = 0;
    // Ranges are checked here rather than digit by digit, and an impossible date gives 0 instead
    // of an exception. The offset is handed out only after this succeeds.
    if (!TryEncodeDateTime(Digits(s, 0, 4), Digits(s, 5, 2), Digits(s, 8, 2), Digits(s, 11, 2),
                           Digits(s, 14, 2), Digits(s, 17, 2), ms, result))
        return 0;
    offsetMinutes = offset;
    return result;
}

TDateTime RFC3339ToLocalTime(const QString& s) {
    int offset = 0;
    TDateTime result = ParseRFC3339(s, offset, true);
    // Subtracting the written offset gives UTC: 12:00+01:00 becomes 11:00, which is then moved to
    // local time. A 0 is left alone, since shifting it would turn "no date" into a date.
    if (result != 0)
        result = UTCToLocal(IncMinute(result, -offset));
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("RFC3339ToLocalTime(") + s + QStringLiteral("): ") +
                           FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), result));
    return result;
}

void GetDateFormatSettings(const QString& text, TFormatSettings& settings) {
    settings = FormatSettings();
    // Only a two-character first part counts: "01/02/2024" has its "/" at index 2, while
    // "1/2/2024" has it at index 1 and keeps the process-wide separator.
    if (text.indexOf(u'/') == 2)
        settings.DateSeparator = u'/';
}

// ---- Day-first dates and date expressions ----------------------------------------------------

TDateTime StringToDateTime(const QString& format, const QString& text) {
    int year, month, day;
    DecodeDate(Date(), year, month, day);
    int hour = 0, minute = 0, second = 0, msec = 0;
    bool dateOrHourRead = false;

    QString fmt = format;
    QString rest = text;
    // Each pass takes one run of equal letters and the separator after it from fmt, and the
    // matching field and separator from rest. For "h:n" and "9:30" the first pass takes "9" and
    // ":", the second "30". Text that ends just after a field or its separator stops the loop, and
    // the remaining fields keep their defaults.
    while (!rest.isEmpty()) {
        if (fmt.isEmpty())
            FormatMismatch(format, text);
        const QChar letter = fmt.at(0);
        qsizetype run = 1;
        while (run < fmt.size() && fmt.at(run) == letter)
            ++run;
        fmt.remove(0, run);

        qsizetype sepLen = 0;
        while (sepLen < fmt.size() && !IsFieldLetter(fmt.at(sepLen)))
            ++sepLen;
        const QString sep = fmt.left(sepLen);

        // The field ends at the next separator if there is one. If another field follows directly,
        // it is as wide as its letter run, so "hhnnss" cuts "0930" into "09" and "30". The last
        // field takes all that is left, which lets "yy" accept a four-digit year.
        qsizetype fieldLen;
        if (!sep.isEmpty())
            fieldLen = rest.indexOf(sep); // -1 when the separator is missing
        else if (!fmt.isEmpty())
            fieldLen = run;
        else
            fieldLen = rest.size();
        // Catches a missing separator (-1), an empty field, and leftover text too long for one
        // field.
        if (fieldLen < 1 || fieldLen > 4)
            FormatMismatch(format, text);
        const QString field = rest.left(fieldLen);
        int value;
        if (!TryStrToInt(field, value))
            FormatMismatch(format, text);

        switch (letter.unicode()) {
        case u'y':
            // There is no pivot year here: in the 2000s "85" means 2085, whereas ConvertDMYDate
            // makes it 1985.
            year = field.size() <= 2 ? value + (QDate::currentDate().year() / 100) * 100 : value;
            dateOrHourRead = true;
            break;
        case u'm':
            month = value;
            dateOrHourRead = true;
            break;
        case u'd':
            day = value;
            dateOrHourRead = true;
            break;
        case u'h':
            hour = value;
            dateOrHourRead = true;
            break;
        case u'n':
            minute = value;
            break;
        case u's':
            second = value;
            break;
        case u'z':
            msec = value;
            break;
        default:
            break;
        }
        rest.remove(0, fieldLen + sep.size());
        fmt.remove(0, sep.size());
    }
    // Minutes, seconds or milliseconds alone are not enough; a date part or an hour must have been
    // read.
    if (!dateOrHourRead)
        FormatMismatch(format, text);
    TDateTime d, t;
    // The day can be checked only once month and year are known, so validation waits until the
    // fields are read, whatever their order in the format.
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, msec, t))
        FormatMismatch(format, text);
    return ComposeDateTime(d, t);
}

TDateTime ParseFechaHora(const QString& text) {
    QString datePart, timePart;
    // The tests go from the surest sign to the weakest: a blank splits date and time, "/" or "."
    // marks a date, ":" a time. For bare digits the length decides: "093015" is a time, while
    // "202403050930" is a date followed by "0930".
    const qsizetype blank = text.indexOf(u' ');
    if (blank >= 0) {
        datePart = text.left(blank);
        timePart = text.mid(blank + 1);
    } else if (text.contains(u'/') || text.contains(u'.')) {
        datePart = text;
    } else if (text.contains(u':')) {
        timePart = text;
    } else if (text.size() > 6) {
        datePart = text.left(8);
        timePart = text.mid(8);
    } else {
        timePart = text;
    }

    TDateTime date = 0;
    if (datePart.contains(u'/'))
        date = StringToDateTime(QStringLiteral("d/m/yy"), datePart);
    else if (datePart.contains(u'.'))
        date = StringToDateTime(QStringLiteral("d.m.yy"), datePart);
    else if (datePart.size() == 8)
        date = StringToDateTime(QStringLiteral("yyyymmdd"), datePart);

    TDateTime time = 0;
    const qsizetype colon = timePart.indexOf(u':');
    if (colon >= 0) {
        // The second colon picks the format, because "h:n" would take "30:15" as its last field
        // and fail.
        const bool withSeconds = timePart.indexOf(u':', colon + 1) >= 0;
        time = StringToDateTime(withSeconds ? QStringLiteral("h:n:s") : QStringLiteral("h:n"),
                                timePart);
    } else if (!timePart.isEmpty()) {
        time = StringToDateTime(QStringLiteral("hhnnss"), timePart);
    }
    // StringToDateTime fills a missing date with today and a missing time with midnight, so only
    // the relevant half of each value is kept. Without TimeOf, "9:30" would carry today's date
    // instead of day 0.
    return ComposeDateTime(DateOf(date), TimeOf(time));
}

void ParseFecha(const QString& text, TDateTime& dateOut, const QString& prefix, QString& resultText,
                TDateTime baseDate) {
    const QString isoPattern = QStringLiteral("yyyy-mm-dd");
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("ParseFecha(") + FormatDateTime(isoPattern, baseDate) +
                           QStringLiteral(", ") + text + QStringLiteral(")..."));
    resultText = text;
    const QString upper = UpperCase(text);
    // The prefix itself is not upper-cased, so a caller passing lower-case letters in it would
    // never get a match.
    if (!upper.startsWith(prefix)) {
        try {
            // The outputs change only after the calls that can raise, so a failed reading leaves
            // dateOut as the caller set it.
            const TDateTime d = StringToDateTime(QStringLiteral("d/m/y"), text);
            int y, m, dd;
            DecodeDate(d, y, m, dd);
            dateOut = d;
            resultText = IsoDate(y, m, dd);
        } catch (const Exception&) {
            // Not a date: the caller keeps its value and the text.
        }
    } else {
        int year, month, day;
        DecodeDate(baseDate, year, month, day);
        QString components[3];
        // Without a parenthesis the components stay empty, and the prefix alone yields baseDate's
        // day.
        const qsizetype open = upper.indexOf(u'(');
        if (open >= 0) {
            QString rest = upper.mid(open + 1);
            for (int i = 0; i < 3; ++i) {
                // Day and month end at "/", or at ")" when later parts are left out; the year ends
                // only at ")". In "(+1)" the first pass takes "+1" and empties rest, so the other
                // two parts are empty. An unclosed parenthesis runs to the end of the text.
                qsizetype end = i < 2 ? rest.indexOf(u'/') : -1;
                if (end < 0)
                    end = rest.indexOf(u')');
                if (end < 0) {
                    components[i] = Trim(rest);
                    rest.clear();
                } else {
                    components[i] = Trim(rest.left(end));
                    rest.remove(0, end + 1);
                }
            }
        }
        // Absolute values and offsets of day, month and year.
        int absolute[3] = {0, 0, 0};
        int offset[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            const QString& c = components[i];
            if (c.isEmpty())
                continue;
            // The sign alone separates an offset from an absolute value, so "+1" is the next day
            // and "1" the first of the month. An absolute 0 counts as not given.
            if (c.startsWith(u'+') || c.startsWith(u'-'))
                offset[i] = StrToInt(c);
            else
                absolute[i] = StrToInt(c);
        }
        if (absolute[0] > 0)
            day = absolute[0];
        if (absolute[1] > 0)
            month = absolute[1];
        if (absolute[2] > 0)
            year = absolute[2];
        else
            year += offset[2];
        // The year offset is already in the encoded date; days are added next and months last, and
        // the order matters. From 2024-01-01, "+31/+1" goes to 1 February and then 1 March; months
        // first would end on 3 March.
        TDateTime d = EncodeDate(year, month, day);
        d = IncDay(d, offset[0]);
        d = IncMonth(d, offset[1]);
        // The increments may have carried into another month or year, so the parts are read back
        // before the text is built.
        DecodeDate(d, year, month, day);
        dateOut = d;
        resultText = IsoDate(year, month, day);
    }
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("...ParseFecha(workFecha=") +
                           FormatDateTime(isoPattern, dateOut) + QStringLiteral(": ") + resultText);
}

QString ConvertDMYDate(const QString& dateText, bool toISO) {
    const qsizetype first = dateText.indexOf(u'/');
    // A missing "/" leaves the day or month empty, which fails the integer reading below:
    // "12/2024" gives day "12", an empty month and year "2024", hence the error text.
    const QString d = first < 0 ? QString() : dateText.left(first);
    const QString afterFirst = dateText.mid(first + 1);
    const qsizetype second = afterFirst.indexOf(u'/');
    const QString m = second < 0 ? QString() : afterFirst.left(second);
    const QString y = afterFirst.mid(second + 1);
    if (!toISO)
        return m + u'/' + d + u'/' + y;
    int day, month, year;
    if (!TryStrToInt(d, day) || !TryStrToInt(m, month) || !TryStrToInt(y, year))
        return QStringLiteral("***FECHA ERROR***");
    // Two-digit years in stored texts pivot at 70.
    if (y.size() == 2)
        year += year < 70 ? 2000 : 1900;
    return IsoDate(year, month, day);
}

QString SQLDatesToISO(const QString& sql, bool toISO) {
    QString out;
    out.reserve(sql.size());
    qsizetype done = 0; // sql[0, done) is written out
    qsizetype slash = sql.indexOf(u'/');
    while (slash >= 0) {
        bool rewritten = false;
        // The opening quote must lie in the part not yet written out.
        const qsizetype open = sql.lastIndexOf(u'\'', slash);
        const qsizetype dayLen = slash - open - 1;
        // open is -1 when no quote precedes the slash, and below done when that quote belongs to
        // text already written; both are refused. One or two characters must stand between quote
        // and slash, as a day would.
        if (open >= done && dayLen >= 1 && dayLen <= 2) {
            const qsizetype close = sql.indexOf(u'\'', slash + 1);
            if (close > slash) {
                QString literal = sql.mid(open + 1, close - open - 1);
                const bool like = literal.endsWith(u'%');
                // The "%" is set aside so that the rest can be tested as a date, then put back:
                // '31/12/2024%' becomes '2024-12-31%' when toISO is set.
                if (like)
                    literal.chop(1);
                TDateTime probe;
                // probe serves only as a validity test; the new text comes from ConvertDMYDate.
                if (TryStrToDate(literal, probe)) {
                    out += QStringView(sql).mid(done, open + 1 - done);
                    out += ConvertDMYDate(literal, toISO);
                    if (like)
                        out += u'%';
                    out += u'\'';
                    // Continues after the closing quote, so the literal's second "/" is not
                    // examined again.
                    done = close + 1;
                    rewritten = true;
                }
            }
        }
        if (!rewritten) {
            // Copying up to and including the slash guarantees progress. It also puts the opening
            // quote before done, so later slashes in the same literal cannot match it.
            out += QStringView(sql).mid(done, slash + 1 - done);
            done = slash + 1;
        }
        slash = sql.indexOf(u'/', done);
    }
    out += QStringView(sql).mid(done);
    return out;
}

// ---- Typed conversion and rounding -----------------------------------------------------------

Variant StringToVariant(const QString& text, const Variant& typeTemplate, bool quiet) {
    const TVarType vt = typeTemplate.VarType();
    std::optional<Variant> v;
    switch (vt) {
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        // Long words and 64-bit values would not all fit a 32-bit reading.
        v = ReadInteger(text, vt == varLongWord || vt == varInt64);
        if (!v && !quiet)
            ConversionFailed(text, "en un número entero.");
        break;
    case varSingle:
    case varDouble:
    case varCurrency:
        v = ReadDecimal(text);
        if (!v && !quiet)
            ConversionFailed(text, "en un número.");
        break;
    case varDate:
        v = ReadDate(text);
        if (!v && !quiet)
            ConversionFailed(text, "en una fecha/hora.");
        break;
    case varOleStr:
    case varStrArg:
    case varString:
    case varUString:
        return Variant(text);
    case varBoolean: {
        // This conversion cannot fail: empty text or any other first letter gives false, whatever
        // quiet says.
        const QChar c = text.isEmpty() ? QChar() : text.at(0).toUpper();
        return Variant(c == u'1' || c == u'S' || c == u'T' || c == u'Y');
    }
    default:
        // The order decides ambiguous texts. "12" reads as the hour 12:00 on day 0 and becomes a
        // date, "42" is no valid hour and becomes an integer, and "1.5" fails as a date and as an
        // integer before it is read as a decimal.
        v = ReadDate(text);
        if (!v)
            v = ReadInteger(text, false);
        if (!v)
            v = ReadDecimal(text);
        if (!v)
            return Variant(text);
        break;
    }
    // Reached without a value only when quiet, since the failing branches above have otherwise
    // raised.
    return v ? *v : Variant();
}

double RoundDecimals(int decimals, double x) {
    const double factor = std::pow(10.0, decimals);
    // Only the fraction is scaled, so a large integer part loses no digits in the multiplication.
    const double whole = std::trunc(x);
    const double scaled = (x - whole) * factor;
    double n = std::nearbyint(scaled);
    // A half goes to the even neighbour of the whole scaled value, not of the fraction alone
    // (3.5 is 4): with an odd integer part the fraction's own choice flips.
    if (std::fabs(scaled - std::trunc(scaled)) == 0.5) {
        // floor also suits negative values: for -2.5 with 0 decimals, whole is -2 and down is -1;
        // their sum -3 is odd, so n becomes 0 and the result is -2.
        const double down = std::floor(scaled);
        // Parity is taken from the whole scaled number: 2.5 gives 2 + 0, even, so n is 0 and the
        // result 2; 3.5 gives 3 + 0, odd, so n is 1 and the result 4.
        n = std::fmod(whole * factor + down, 2.0) == 0 ? down : down + 1;
    }
    return whole + n / factor;
}
