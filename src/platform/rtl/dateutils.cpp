/*
 * Converts between calendar fields, TDateTime values, Unix seconds and QDateTime, and does date
 * arithmetic on them. Decoding goes through whole milliseconds on a linear time line: a value is
 * rounded, split into a day number and the milliseconds of that day, and the day number becomes
 * year, month and day. Encoding checks the fields and joins day and fraction again. Because the
 * fraction of a negative value counts away from zero, code that may cross day 0 must use the
 * millisecond line or ComposeDateTime, not plain addition. The Try forms report bad fields by
 * returning false, the others raise EConvertError.
 */
#include "platform/rtl/dateutils.h"

#include "platform/rtl/exceptions.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (valid for any year we accept).
qint64 DaysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls last. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// Inverse of DaysFromCivil, through the same March-based years and 400-year eras of 146097 days.
// Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is January 1st; the last step adds the
// year back for January and February, giving 1970.
void CivilFromDays(qint64 z, int& year, int& month, int& day) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<qint64>(yoe) + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Shifts between the civil functions, which count days from 1970, and TDateTime day numbers, which
// count from 1899-12-30. It is an integer so that day and millisecond sums stay exact.
constexpr qint64 kUnixDays = 25569;

// Rounds towards minus infinity where C++ division rounds towards zero: one millisecond before day
// 0 belongs to day -1, not to day 0.
qint64 FloorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Splits a value into its day number and the millisecond of that day.
void Split(TDateTime value, qint64& day, qint64& msOfDay) {
    // The floor keeps msOfDay within 0..MSecsPerDay - 1 for negative days too: -1.25 is -64800000
    // ms, which splits into day -1 and 21600000 ms, 06:00.
    const qint64 ms = DateTimeToMilliseconds(value);
    day = FloorDiv(ms, MSecsPerDay);
    msOfDay = ms - day * MSecsPerDay;
}

bool BothNonNegative(TDateTime a, TDateTime b) {
    return a >= 0 && b >= 0;
}

[[noreturn]] void DateEncodeError() {
    throw EConvertError(QStringLiteral("Invalid argument to date encode"));
}
[[noreturn]] void TimeEncodeError() {
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
}

} // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInAMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The check must come before the table is indexed; 0 marks a month that does not exist.
    if (month < 1 || month > 12)
        return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

int DaysInMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return DaysInAMonth(y, m);
}

// Leaves value untouched on failure. The month is tested before the day because the day's limit
// depends on it.
bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInAMonth(year, month))
        return false;
    value = static_cast<double>(DaysFromCivil(year, unsigned(month), unsigned(day)) + kUnixDays);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        DateEncodeError();
    return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    qint64 d, ms;
    Split(value, d, ms);
    CivilFromDays(d - kUnixDays, year, month, day);
}

// The result stays below 1, since 24:00 and second 60 are refused. 06:00 is 21600000 ms of
// 86400000, so 0.25. On failure value is left untouched.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    value = static_cast<double>(((qint64(hour) * 60 + min) * 60 + sec) * 1000 + msec) /
            static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime result;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        TimeEncodeError();
    return result;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    qint64 d, ms;
    Split(value, d, ms);
    // Each remainder peels off the smallest unit left: 3723004 ms gives 4 ms, 3 s, 2 min and 1 h.
    msec = int(ms % 1000);
    ms /= 1000;
    sec = int(ms % 60);
    ms /= 60;
    min = int(ms % 60);
    hour = int(ms / 60);
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& value) {
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t))
        return false;
    value = ComposeDateTime(d, t);
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
    qint64 d, ms;
    // One split serves both halves, so a time that rounds up to midnight also moves the date on.
    Split(value, d, ms);
    CivilFromDays(d - kUnixDays, year, month, day);
    msec = int(ms % 1000);
    ms /= 1000;
    sec = int(ms % 60);
    ms /= 60;
    min = int(ms % 60);
    hour = int(ms / 60);
}

// Drops the time of the first argument and the days of the second. Before day 0 the fraction is
// subtracted: -1 and 0.25 give -1.25, which is 06:00 of day -1.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    const double d = std::trunc(date);
    const double t = std::fabs(time - std::trunc(time));
    return d < 0 ? d - t : d + t;
}

THoraLocal HoraLocalActual() {
    // QDateTime::currentDateTime() asks the C library to read the zone again (a file look-up)
    // on every call; records and web-service objects take the time several times each.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t secs = ts.tv_sec;
    tm t{};
    THoraLocal h;
    // The zeroed fields returned here have year 0, which TryEncodeDate refuses, so Now() then
    // gives 0.
    if (!localtime_r(&secs, &t))
        return h;
    h.year = t.tm_year + 1900;
    h.month = t.tm_mon + 1;
    h.day = t.tm_mday;
    h.hour = t.tm_hour;
    h.minute = t.tm_min;
    // A leap second reads as the last second of its minute.
    h.second = t.tm_sec > 59 ? 59 : t.tm_sec;
    h.msec = static_cast<int>(ts.tv_nsec / 1000000);
    h.offsetSecs = static_cast<int>(t.tm_gmtoff);
    return h;
}

TDateTime Now() {
    const THoraLocal h = HoraLocalActual();
    TDateTime result = 0;
    if (!TryEncodeDateTime(h.year, h.month, h.day, h.hour, h.minute, h.second, h.msec, result))
        return 0;
    return result;
}
// Date() and Time() each read the clock, so a pair of calls can straddle midnight; take both parts
// from one Now() when they must agree.
TDateTime Date() {
    return DateOf(Now());
}
TDateTime Time() {
    return TimeOf(Now());
}

TDateTime DateOf(TDateTime value) {
    qint64 d, ms;
    Split(value, d, ms);
    return static_cast<double>(d);
}

TDateTime TimeOf(TDateTime value) {
    qint64 d, ms;
    Split(value, d, ms);
    return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

qint64 DateTimeToMilliseconds(TDateTime value) {
    // For -1.25 t is -108000000; the truncated day is -1 and the remainder 21600000, so the result
    // is -86400000 + 21600000 = -64800000. Between -1 and 0 the sign is lost: -0.25 reads as 0.25.
    const qint64 t = std::llround(value * static_cast<double>(MSecsPerDay));
    if (t >= 0)
        return t;
    // Negative values: whole days count backwards, the fraction is still the time of day.
    const qint64 day = t / MSecsPerDay;
    return day * MSecsPerDay + (std::llabs(t) % MSecsPerDay);
}

// The floored day leaves a non-negative time, which is then subtracted for negative days:
// -64800000 ms gives day -1 and 0.25, so -1.25.
TDateTime MillisecondsToDateTime(qint64 msecs) {
    const qint64 day = FloorDiv(msecs, MSecsPerDay);
    const double t =
        static_cast<double>(msecs - day * MSecsPerDay) / static_cast<double>(MSecsPerDay);
    return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

TDateTime IncDay(TDateTime value, qint64 days) {
    // Plain addition holds only while both ends are non-negative, and there it keeps the fraction
    // unrounded. Taking a day from 0.25 would give -0.75, which is 18:00 of day 0; the millisecond
    // route gives -1.25, the right 06:00.
    const double plain = value + static_cast<double>(days);
    if (BothNonNegative(value, plain))
        return plain;
    return IncMilliSecond(value, days * MSecsPerDay);
}

TDateTime IncMonth(TDateTime value, int months) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    // Months are counted from year 0 with January as 0, so one floored division carries the year
    // both ways. 2024-01-31 plus 1 gives 24289, so year 2024, month 2, and day 31 is cut to 29.
    // Going back a month then gives January 29th. A year outside 1..9999 raises EConvertError.
    qint64 total = qint64(y) * 12 + (m - 1) + months;
    y = int(FloorDiv(total, 12));
    m = int(total - qint64(y) * 12) + 1;
    d = qMin(d, DaysInAMonth(y, m));
    return ComposeDateTime(EncodeDate(y, m, d), TimeOf(value));
}

TDateTime IncYear(TDateTime value, int years) {
    return IncMonth(value, years * 12);
}

TDateTime IncHour(TDateTime value, qint64 hours) {
    return IncMilliSecond(value, hours * 3600000);
}
TDateTime IncMinute(TDateTime value, qint64 minutes) {
    return IncMilliSecond(value, minutes * 60000);
}
TDateTime IncSecond(TDateTime value, qint64 seconds) {
    return IncMilliSecond(value, seconds * 1000);
}
// The sum is made on the linear line, so crossing day 0 needs no special case; the result is
// rounded to a whole millisecond.
TDateTime IncMilliSecond(TDateTime value, qint64 msecs) {
    return MillisecondsToDateTime(DateTimeToMilliseconds(value) + msecs);
}

int YearOf(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return y;
}
int MonthOf(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return m;
}
int DayOf(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return d;
}
int HourOf(TDateTime value) {
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    return h;
}
int MinuteOf(TDateTime value) {
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    return n;
}
int SecondOf(TDateTime value) {
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    return s;
}
int MilliSecondOf(TDateTime value) {
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    return z;
}

// Adding 7 before the last remainder lifts the negative result that % gives for days before 0: day
// -1 gives 12 % 7 + 1 = 6, Friday.
int DayOfWeek(TDateTime value) {
    qint64 d, ms;
    Split(value, d, ms);
    // Day 0 (1899-12-30) was a Saturday.
    return int(((d % 7) + 7 + 6) % 7) + 1;
}

int DayOfTheWeek(TDateTime value) {
    // Turns the Sunday-based number into a Monday-based one: Sunday 1 becomes 7 and Monday 2
    // becomes 1.
    return (DayOfWeek(value) + 5) % 7 + 1;
}

int DayOfTheYear(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return int(DateOf(value) - EncodeDate(y, 1, 1)) + 1;
}

qint64 MilliSecondsBetween(TDateTime a, TDateTime b) {
    return std::llabs(DateTimeToMilliseconds(a) - DateTimeToMilliseconds(b));
}
qint64 SecondsBetween(TDateTime a, TDateTime b) {
    return MilliSecondsBetween(a, b) / 1000;
}
qint64 MinutesBetween(TDateTime a, TDateTime b) {
    return MilliSecondsBetween(a, b) / 60000;
}
qint64 HoursBetween(TDateTime a, TDateTime b) {
    return MilliSecondsBetween(a, b) / 3600000;
}
// Counts full 24-hour spans, not changes of date: from 23:00 to 01:00 of the next day is 0.
qint64 DaysBetween(TDateTime a, TDateTime b) {
    return MilliSecondsBetween(a, b) / MSecsPerDay;
}

TDateTime StartOfTheDay(TDateTime value) {
    return DateOf(value);
}
TDateTime EndOfTheDay(TDateTime value) {
    return ComposeDateTime(DateOf(value), EncodeTime(23, 59, 59, 999));
}
TDateTime StartOfTheMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return EncodeDate(y, m, 1);
}
TDateTime EndOfTheMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return EncodeDateTime(y, m, DaysInAMonth(y, m), 23, 59, 59, 999);
}
TDateTime StartOfTheYear(TDateTime value) {
    return EncodeDate(YearOf(value), 1, 1);
}
TDateTime EndOfTheYear(TDateTime value) {
    return EncodeDateTime(YearOf(value), 12, 31, 23, 59, 59, 999);
}

TDateTime RecodeTime(TDateTime value, int hour, int min, int sec, int msec) {
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    if (hour != RecodeLeaveFieldAsIs)
        h = hour;
    if (min != RecodeLeaveFieldAsIs)
        n = min;
    if (sec != RecodeLeaveFieldAsIs)
        s = sec;
    if (msec != RecodeLeaveFieldAsIs)
        z = msec;
    // The merged fields are checked together, so one out of range raises EConvertError. The date
    // goes through ComposeDateTime to keep the sign rule before day 0.
    return ComposeDateTime(DateOf(value), EncodeTime(h, n, s, z));
}

qint64 DateTimeToUnix(TDateTime value) {
    const qint64 ms = DateTimeToMilliseconds(value) - kUnixDays * MSecsPerDay;
    // Nearest second, halves away from zero.
    return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}

// Works in integers up to the final conversion: 43200 seconds gives 25569.5, noon of 1970-01-01.
TDateTime UnixToDateTime(qint64 seconds) {
    return MillisecondsToDateTime(seconds * 1000 + kUnixDays * MSecsPerDay);
}

QDateTime ToQDateTime(TDateTime value) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z), Qt::LocalTime);
}

// Shifts a value in another zone to local time first. A year outside 1..9999 also gives 0, which
// callers cannot tell from 1899-12-30 00:00.
TDateTime FromQDateTime(const QDateTime& value) {
    if (!value.isValid())
        return 0;
    const QDateTime local = value.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    TDateTime result = 0;
    if (!TryEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(),
                           result))
        return 0;
    return result;
}
