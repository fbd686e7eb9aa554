#pragma once
// TDateTime: days since 1899-12-30 as a double, the time of day as the fraction. Before
// 1899-12-30 the value is negative and its fraction is still the (absolute) time of day:
// -1.25 is 1899-12-29 06:00. Every decoding first rounds the value to the nearest millisecond,
// so 23:59:59.9996 reads as 00:00:00.000 of the next day, never as 1000 ms.
// Invalid arguments to the encoders raise EConvertError ("Invalid argument to date encode",
// "Invalid argument to time encode").

#include <QDateTime>
#include <QtGlobal>

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = 24 * 60;
constexpr int SecsPerDay = 24 * 60 * 60;
constexpr qint64 MSecsPerDay = qint64(SecsPerDay) * 1000;
constexpr double UnixDateDelta = 25569.0; // 1970-01-01 as TDateTime
// Passed to RecodeTime to keep a field as it is.
constexpr int RecodeLeaveFieldAsIs = 65535;

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
int DaysInMonth(TDateTime value);

bool TryEncodeDate(int year, int month, int day, TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);
void DecodeDate(TDateTime value, int& year, int& month, int& day);

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& value);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

// Joins a date (whole days) and a time (fraction) with the sign rule of negative dates.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Local clock.
// The local wall-clock time now, with its offset from UTC in seconds (east positive). It reads
// the system clock and the C library's zone rules, loaded once per process: a change of the
// system's time zone while the program runs shows after a restart. Now() is this time.
struct THoraLocal {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    int offsetSecs = 0;
};
THoraLocal HoraLocalActual();
TDateTime Now();
TDateTime Date();
TDateTime Time();

// The whole-day part and the time part (time always as a non-negative fraction).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Arithmetic on the real time line (sound across 1899-12-30, where plain addition is not).
TDateTime IncDay(TDateTime value, qint64 days = 1);
TDateTime IncMonth(TDateTime value, int months = 1); // day clamped to the month's last day
TDateTime IncYear(TDateTime value, int years = 1);
TDateTime IncHour(TDateTime value, qint64 hours = 1);
TDateTime IncMinute(TDateTime value, qint64 minutes = 1);
TDateTime IncSecond(TDateTime value, qint64 seconds = 1);
TDateTime IncMilliSecond(TDateTime value, qint64 msecs = 1);

int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);
int HourOf(TDateTime value);
int MinuteOf(TDateTime value);
int SecondOf(TDateTime value);
int MilliSecondOf(TDateTime value);
int DayOfWeek(TDateTime value);    // 1 = Sunday .. 7 = Saturday
int DayOfTheWeek(TDateTime value); // 1 = Monday .. 7 = Sunday
int DayOfTheYear(TDateTime value); // 1 = January 1st

// Whole units between two moments (always non-negative, truncated).
qint64 DaysBetween(TDateTime a, TDateTime b);
qint64 HoursBetween(TDateTime a, TDateTime b);
qint64 MinutesBetween(TDateTime a, TDateTime b);
qint64 SecondsBetween(TDateTime a, TDateTime b);
qint64 MilliSecondsBetween(TDateTime a, TDateTime b);

TDateTime StartOfTheDay(TDateTime value);
TDateTime EndOfTheDay(TDateTime value); // 23:59:59.999
TDateTime StartOfTheMonth(TDateTime value);
TDateTime EndOfTheMonth(TDateTime value);
TDateTime StartOfTheYear(TDateTime value);
TDateTime EndOfTheYear(TDateTime value);

// Replaces the time fields; RecodeLeaveFieldAsIs keeps a field.
TDateTime RecodeTime(TDateTime value, int hour, int min, int sec, int msec);

// Seconds since 1970-01-01 00:00 taking the value as UTC (no time-zone shift).
qint64 DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(qint64 seconds);

// Milliseconds on a linear time line (0 = 1899-12-30 00:00), after rounding to the millisecond.
qint64 DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(qint64 msecs);

// Local-time conversions with Qt; an invalid QDateTime gives 0.
QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDateTime(const QDateTime& value);
