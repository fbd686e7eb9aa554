/*
 * Checks date and time values that count days from 1899-12-30 and hold the time of day as a
 * fraction. Encoding, decoding and arithmetic come first, then calendar questions and the local
 * clock, then formatting and parsing, which are also run against each other. Values before day
 * zero recur throughout, because there the fraction still counts forward in the day: -1.25 is
 * 1899-12-29 at 06:00, not a quarter day before it. The text cases expect day and month names in
 * Spanish.
 */
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "support/errorof.h"
#include "support/tzguard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Date and time fields in the order DecodeDateTime fills them, with n for minutes because m is the
// month. The default comparison lets one check cover the seven fields, and the brace lists in the
// tests depend on this order.
struct Parts {
    int y, m, d, h, n, s, z;
    bool operator==(const Parts&) const = default;
};

Parts Decode(TDateTime v) {
    Parts p{};
    DecodeDateTime(v, p.y, p.m, p.d, p.h, p.n, p.s, p.z);
    return p;
}

} // namespace

TEST(DateUtils, EncodeKnownDays) {
    struct Case {
        int y, m, d;
        double value;
    };
    const Case cases[] = {{1899, 12, 30, 0},  {1899, 12, 31, 1},      {1900, 1, 1, 2},
                          {1899, 12, 29, -1}, {2024, 2, 29, 45351},   {1800, 1, 1, -36522},
                          {1, 1, 1, -693593}, {9999, 12, 31, 2958465}};
    // Whole days are exact in a double, so plain equality is enough here.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    // Day -1 with 0.25 of a day for 06:00 is written -1.25: the fraction is put on away from zero.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);

    TDateTime v;
    // The Try forms report a bad date through their result; the plain forms further down raise
    // EConvertError for the same input.
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_EQ(MessageOf([] { (void)EncodeDate(2023, 2, 29); }),
              QStringLiteral("EConvertError: Invalid argument to date encode"));
    EXPECT_EQ(MessageOf([] { (void)EncodeTime(10, 60, 0, 0); }),
              QStringLiteral("EConvertError: Invalid argument to time encode"));
}

TEST(DateUtils, RoundTripsIncludingNegativeValues) {
    // The cases sit on the edges: both ends of the year range, a leap day, the last millisecond of
    // a day before day zero, and one millisecond into day zero itself.
    const Parts cases[] = {{2024, 3, 5, 14, 7, 9, 45}, {1899, 12, 29, 6, 0, 0, 0},
                           {1899, 12, 30, 0, 0, 0, 1}, {1800, 1, 1, 23, 59, 59, 999},
                           {1, 1, 1, 12, 30, 0, 0},    {9999, 12, 31, 23, 59, 59, 999},
                           {2000, 2, 29, 0, 0, 0, 0}};
    for (const auto& p : cases) {
        const TDateTime v = EncodeDateTime(p.y, p.m, p.d, p.h, p.n, p.s, p.z);
        EXPECT_EQ(Decode(v), p) << p.y << "-" << p.m << "-" << p.d;
        EXPECT_EQ(YearOf(v), p.y);
        EXPECT_EQ(MilliSecondOf(v), p.z);
        // Going through QDateTime and back must not shift any field, even for dates before 1899.
        EXPECT_EQ(Decode(FromQDateTime(ToQDateTime(v))), p);
    }
}

TEST(DateUtils, MillisecondsRoundToTheNearestAndNeverReach1000) {
    // About 0.0009 ms short of midnight, so rounding to the millisecond gives the next day. The
    // carry runs through day, month and year to 2025-01-01 instead of showing 1000 ms.
    const TDateTime almost = EncodeDate(2024, 12, 31) + 0.99999999999;
    EXPECT_EQ(Decode(almost), (Parts{2025, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", almost),
              QStringLiteral("01/01/2025 00:00:00.000"));
    // The counterpart: a real 999 ms is left as it is and does not carry.
    const TDateTime last = EncodeDateTime(2024, 12, 31, 23, 59, 59, 999);
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", last), QStringLiteral("23:59:59.999"));
    // 0.4999 ms is under half a millisecond and rounds down to 000.
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", EncodeTime(10, 0, 0, 0) + 0.4999 / MSecsPerDay),
              QStringLiteral("10:00:00.000"));
}

TEST(DateUtils, Arithmetic) {
    const TDateTime d = EncodeDateTime(2024, 1, 31, 10, 0, 0, 0);
    // February has no 31st, so the day is cut to the month's last, the 29th in leap year 2024. The
    // time of day is kept.
    EXPECT_EQ(IncMonth(d), EncodeDateTime(2024, 2, 29, 10, 0, 0, 0));
    EXPECT_EQ(IncMonth(d, -2), EncodeDateTime(2023, 11, 30, 10, 0, 0, 0));
    EXPECT_EQ(IncYear(EncodeDate(2024, 2, 29)), EncodeDate(2025, 2, 28));
    EXPECT_EQ(IncDay(d, 1), EncodeDateTime(2024, 2, 1, 10, 0, 0, 0));
    EXPECT_EQ(Decode(IncHour(d, 15)), (Parts{2024, 2, 1, 1, 0, 0, 0}));
    // 601 minutes is 10 hours and 1 minute, so 10:00 goes back past midnight to 23:59 on the 30th.
    EXPECT_EQ(Decode(IncMinute(d, -601)), (Parts{2024, 1, 30, 23, 59, 0, 0}));
    EXPECT_EQ(Decode(IncSecond(d, 1)), (Parts{2024, 1, 31, 10, 0, 1, 0}));
    EXPECT_EQ(Decode(IncMilliSecond(d, -1)), (Parts{2024, 1, 31, 9, 59, 59, 999}));
    // Across 1899-12-30 the plain sum of doubles would be wrong.
    EXPECT_DOUBLE_EQ(IncDay(-1.25, 2), 1.25);
    // 06:00 on day 0 less 12 hours is 18:00 on day -1, written -1.75. Subtracting 0.5 directly
    // would give -0.25, which reads as 06:00 on day 0 again.
    EXPECT_DOUBLE_EQ(IncHour(0.25, -12), -1.75);
    EXPECT_EQ(Decode(IncDay(EncodeDateTime(1899, 12, 31, 6, 0, 0, 0), -3)),
              (Parts{1899, 12, 28, 6, 0, 0, 0}));

    // 2024 has 366 days, but from its first to its last there are 365 steps.
    EXPECT_EQ(DaysBetween(EncodeDate(2024, 1, 1), EncodeDate(2024, 12, 31)), 365);
    // Only complete days count, so 0.999 of a day gives 0.
    EXPECT_EQ(DaysBetween(d, d + 0.999), 0);
    // The values are 06:00 on the 29th and 06:00 on the 31st, exactly two days or 172800 seconds.
    // Subtracting the doubles would give 2.5 days.
    EXPECT_EQ(SecondsBetween(-1.25, 1.25), 2 * 86400 - 12 * 3600 + 12 * 3600);
    EXPECT_EQ(MilliSecondsBetween(d, IncMilliSecond(d, 1234)), 1234);
    EXPECT_EQ(DateOf(d), EncodeDate(2024, 1, 31));
    // The time of day is positive even when the value is negative.
    EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
    EXPECT_EQ(StartOfTheMonth(d), EncodeDate(2024, 1, 1));
    EXPECT_EQ(Decode(EndOfTheMonth(EncodeDate(2024, 2, 10))),
              (Parts{2024, 2, 29, 23, 59, 59, 999}));
    EXPECT_EQ(Decode(EndOfTheDay(d)), (Parts{2024, 1, 31, 23, 59, 59, 999}));
    EXPECT_EQ(StartOfTheDay(d), EncodeDate(2024, 1, 31));
    // The marker keeps the hour at 10, while minutes, seconds and milliseconds are replaced.
    EXPECT_EQ(Decode(RecodeTime(d, RecodeLeaveFieldAsIs, 30, 0, 5)),
              (Parts{2024, 1, 31, 10, 30, 0, 5}));
}

TEST(DateUtils, CalendarQueries) {
    // Two numberings are in use: DayOfWeek starts with Sunday as 1, while DayOfTheWeek runs from
    // Monday as 1 to Sunday as 7.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 3)), 2); // Monday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 6, 3)), 1);
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1); // Sunday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 6, 2)), 7);
    EXPECT_EQ(DayOfWeek(0), 7);                      // 1899-12-30 was a Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(1800, 1, 1)), 4); // Wednesday
    EXPECT_EQ(DayOfTheYear(EncodeDate(2024, 12, 31)), 366);
    // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is divisible by 400 and
    // is one.
    const std::pair<int, bool> leap[] = {{1900, false}, {2000, true}, {2024, true}, {2023, false}};
    for (const auto& [y, isLeap] : leap)
        EXPECT_EQ(IsLeapYear(y), isLeap) << y;
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(EncodeDate(2023, 2, 1)), 28);
    EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)), 1709647629);
    // 1970-01-01 is day 25569, so one day of seconds later is 25570.
    EXPECT_EQ(UnixToDateTime(86400), 25570);
    // The cast is needed: 86400 times 25570 is 2209248000, which does not fit in a 32-bit int.
    // Going back that many seconds from day 25569 gives day -1.
    EXPECT_EQ(UnixToDateTime(qint64(-86400) * 25570), -1);
    // The two clocks are read one after the other, so they may differ by a little, but by less
    // than a second.
    EXPECT_LT(std::abs(Now() - FromQDateTime(QDateTime::currentDateTime())), 1.0 / 86400);
    EXPECT_EQ(Date(), DateOf(Now()));
}

// The local clock follows the zone the C library was last told (setenv + tzset), as Qt's does:
// its fields, and its offset east of UTC, for fixed zones on both sides of UTC.
TEST(DateUtils, LocalClockFollowsTheZoneSet) {
    // Zone texts of this kind count hours west of UTC as positive, the reverse of the offset
    // checked here: QLA-3 is 3 hours east, +10800, and QLB5:30 is west, -19800.
    for (const auto& [zona, offset] :
         {std::pair<const char*, int>{"QLA-3", 3 * 3600}, {"QLB5:30", -(5 * 3600 + 1800)}}) {
        const TzGuard tz(zona);
        // Read between two of Qt's readings, whatever the machine does meanwhile.
        const TDateTime antesQt = FromQDateTime(QDateTime::currentDateTime());
        const THoraLocal h = HoraLocalActual();
        const TDateTime ahora = Now();
        const QDateTime despues = QDateTime::currentDateTime();
        EXPECT_EQ(h.offsetSecs, offset) << zona;
        EXPECT_EQ(despues.offsetFromUtc(), offset) << zona;
        // Rebuilt from the separate fields, so a wrong hour or day in them breaks the order
        // checked below.
        const TDateTime propia =
            EncodeDateTime(h.year, h.month, h.day, h.hour, h.minute, h.second, h.msec);
        // The four readings must follow the order in which they were taken. Equality is allowed
        // because two of them can fall in the same millisecond.
        EXPECT_LE(antesQt, propia) << zona;
        EXPECT_LE(propia, ahora) << zona;
        EXPECT_LE(ahora, FromQDateTime(despues)) << zona;
    }
}

TEST(DateText, FormatDateTimePatterns) {
    // Day, month, minutes and seconds have one digit, so padded and unpadded patterns give
    // different text.
    const TDateTime v = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); // a Tuesday
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // mm is the month except after an hour, where it means minutes: hh:mm gives 14:07. An empty
    // pattern works like c, quoted text is copied as it stands, and z gives 45 where zzz gives
    // 045.
    const Case cases[] = {
        {"dd/mm/yyyy", "05/03/2024"},
        {"d/m/yy", "5/3/24"},
        {"ddd dddd", "mar martes"},
        {"mmm mmmm", "mar marzo"},
        {"hh:nn:ss.zzz", "14:07:09.045"},
        {"h:n:s.z", "14:7:9.45"},
        {"hh:mm", "14:07"},
        {"hh:nn dd/mm", "14:07 05/03"},
        {"yyyy/mm/dd hh:nn:ss.zzz", "2024/03/05 14:07:09.045"},
        {"ddddd", "05/03/2024"},
        {"dddddd", "martes, 5 de marzo de 2024"},
        {"c", "05/03/2024 14:07:09"},
        {"", "05/03/2024 14:07:09"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"hh:nn am/pm", "02:07 pm"},
        {"h:nn AM/PM", "2:07 PM"},
        {"h a/p", "2 p"},
        {"h ampm", "2 p. m."},
        {"'Día' d \"de\" mmmm", "Día 5 de marzo"},
        {"yyyymmdd", "20240305"},
        {"yyyy-mm-dd\"T\"hh:nn:ss", "2024-03-05T14:07:09"},
        {"[hh]", "[14]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.pattern), v), QString::fromUtf8(c.expected))
            << c.pattern;

    // With no time of day, c writes the date alone; compare the case above, where the time
    // follows.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), QStringLiteral("05/03/2024"));
    // Half past midnight is 12:30 on the twelve-hour clock, not 0:30.
    EXPECT_EQ(FormatDateTime("hh:nn am/pm", EncodeTime(0, 30, 0, 0)), QStringLiteral("12:30 am"));
    EXPECT_EQ(FormatDateTime("c", -1.25), QStringLiteral("29/12/1899 06:00:00"));
    EXPECT_EQ(DateToStr(v), QStringLiteral("05/03/2024"));
    EXPECT_EQ(TimeToStr(v), QStringLiteral("14:07:09"));
    EXPECT_EQ(DateTimeToStr(v), QStringLiteral("05/03/2024 14:07:09"));

    // In a pattern, / and : stand for the configured separators, so the same text gives 05-03
    // 14.07 with these settings.
    TFormatSettings fs;
    fs.DateSeparator = u'-';
    fs.TimeSeparator = u'.';
    EXPECT_EQ(FormatDateTime("dd/mm hh:nn", v, fs), QStringLiteral("05-03 14.07"));
}

TEST(DateText, StrToDateVariants) {
    // A date without a year, such as 15/6, takes the current one, so its expected value has to be
    // worked out at run time.
    const int thisYear = QDate::currentDate().year();
    struct Case {
        const char* text;
        bool ok;
        TDateTime value;
    };
    // Two-digit years are placed in a century: 24 becomes 2024 and 99 becomes 1999. A leading
    // blank is accepted, but trailing text, a time after the date or another field order is
    // refused.
    const Case cases[] = {
        {"31/12/2024", true, EncodeDate(2024, 12, 31)},
        {" 1/2/2024", true, EncodeDate(2024, 2, 1)},
        {"31/12/24", true, EncodeDate(2024, 12, 31)},
        {"31/12/99", true, EncodeDate(1999, 12, 31)},
        {"29/12/1899", true, -1},
        {"15/6", true, EncodeDate(thisYear, 6, 15)},
        {"31/02/2024", false, 0},
        {"2024-12-31", false, 0},
        {"31/12/2024x", false, 0},
        {"31/12/2024 10:00", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // A start value that no case expects, so a success that failed to write the result would
        // show.
        TDateTime v = -99;
        EXPECT_EQ(TryStrToDate(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(MessageOf([] { (void)StrToDate("31/02/2024"); }),
              QStringLiteral("EConvertError: '31/02/2024' no es una fecha válida"));

    TFormatSettings ymd;
    // The order of day, month and year in the input follows this format.
    ymd.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    EXPECT_EQ(StrToDate("2024/12/31", ymd), EncodeDate(2024, 12, 31));
}

TEST(DateText, StrToTimeAndDateTime) {
    struct Case {
        const char* text;
        bool ok;
        TDateTime value;
    };
    // A point or a comma may introduce the fraction, which is read as a decimal: 15,5 is 15
    // seconds and 500 ms, not 5 ms. 12:05 AM is five minutes past midnight.
    const Case times[] = {
        {"14:30", true, EncodeTime(14, 30, 0, 0)},
        {"14:30:15", true, EncodeTime(14, 30, 15, 0)},
        {"14:30:15.250", true, EncodeTime(14, 30, 15, 250)},
        {"14:30:15,5", true, EncodeTime(14, 30, 15, 500)},
        {"2:30 p. m.", true, EncodeTime(14, 30, 0, 0)},
        {"12:05 AM", true, EncodeTime(0, 5, 0, 0)},
        {"25:00", false, 0},
        {"14:30x", false, 0},
    };
    for (const auto& c : times) {
        TDateTime v = -99;
        EXPECT_EQ(TryStrToTime(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(MessageOf([] { (void)StrToTime("25:00"); }),
              QStringLiteral("EConvertError: '25:00' no es una hora válida"));

    // The date and the time may each be left out: a date alone gives midnight, and a time alone
    // falls on day zero.
    EXPECT_EQ(StrToDateTime("31/12/2024 23:59:59"), EncodeDateTime(2024, 12, 31, 23, 59, 59, 0));
    EXPECT_EQ(StrToDateTime("31/12/2024"), EncodeDate(2024, 12, 31));
    EXPECT_DOUBLE_EQ(StrToDateTime("10:00"), EncodeTime(10, 0, 0, 0));
    EXPECT_DOUBLE_EQ(StrToDateTime("29/12/1899 06:00"), -1.25);
    // Only the hour is wrong, but the message quotes the whole text and speaks of date and time
    // together.
    EXPECT_EQ(MessageOf([] { (void)StrToDateTime("31/12/2024 25:00"); }),
              QStringLiteral("EConvertError: '31/12/2024 25:00' no es una fecha y hora válida"));

    // What FormatDateTime writes, StrToDateTime reads back to the millisecond.
    const TDateTime values[] = {EncodeDateTime(2024, 12, 31, 23, 59, 59, 999),
                                EncodeDateTime(1850, 7, 14, 8, 5, 3, 7), -1.25, 0,
                                EncodeDateTime(2024, 2, 29, 0, 0, 0, 1)};
    for (TDateTime v : values) {
        const QString text = FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", v);
        // Compared as whole milliseconds, so a difference in the last bits of the doubles does not
        // count.
        EXPECT_EQ(DateTimeToMilliseconds(StrToDateTime(text)), DateTimeToMilliseconds(v))
            << text.toStdString();
    }
}
