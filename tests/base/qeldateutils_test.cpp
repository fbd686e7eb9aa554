#include "base/qeldateutils.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "support/tzguard.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0) {
    return EncodeDateTime(y, m, d, h, n, s, z);
}
TDateTime T(int h, int n, int s = 0, int z = 0) {
    return EncodeTime(h, n, s, z);
}
std::string Iso(TDateTime v) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v).toStdString();
}
int ThisCentury() {
    return QDate::currentDate().year() / 100 * 100;
}

// The process-wide format settings, restored after the test changed them.
class SettingsGuard {
public:
    SettingsGuard() : saved_(FormatSettings()) {}
    ~SettingsGuard() { FormatSettings() = saved_; }

private:
    TFormatSettings saved_;
};

// Routines that trace: a trace file per test, read back as text.
class Traced : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("trace.log");
        InitTrace(tlAll, path_, QString(), -1, false, false);
    }
    void TearDown() override { InitTrace(tlNone, QString(), QString(), -1, false, false); }
    QString TraceText() const {
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool HasLine(const QString& text) const { return TraceText().contains(": " + text + "\r\n"); }

    QTemporaryDir dir_;
    QString path_;
};

// ---- ISO and RFC 3339 ------------------------------------------------------------------------

TEST(DateTimeToISO, WritesTheTimeOnlyWhenThereIsOne) {
    const struct {
        TDateTime value;
        const char* text;
    } cases[] = {
        {DT(2024, 12, 31), "2024-12-31"},
        {DT(2024, 12, 31, 10, 0, 0, 0), "2024-12-31 10:00:00"},
        {DT(2024, 12, 31, 10, 0, 0, 5), "2024-12-31 10:00:00.005"},
        {DT(2024, 1, 2, 0, 0, 0, 1), "2024-01-02 00:00:00.001"},
        {DT(987, 6, 5, 23, 59, 59), "0987-06-05 23:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToISO(c.value), c.text) << c.text;
}

TEST(FormatRFC3339, WritesTheZoneOfTheBiasAndTheClockUnchanged) {
    const TDateTime v = DT(2024, 3, 5, 7, 8, 9, 45);
    const struct {
        int bias;
        bool withMs;
        const char* text;
    } cases[] = {
        {-60, false, "2024-03-05T07:08:09+01:00"}, {0, false, "2024-03-05T07:08:09Z"},
        {330, false, "2024-03-05T07:08:09-05:30"}, {-120, true, "2024-03-05T07:08:09.045+02:00"},
        {0, true, "2024-03-05T07:08:09.045Z"},     {-345, true, "2024-03-05T07:08:09.045+05:45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRFC3339(c.bias, c.withMs, v), c.text) << c.text;
}

TEST(ParseRFC3339, ReadsTheClockAsWrittenAndReportsTheOffset) {
    const struct {
        const char* text;
        bool strictT;
        TDateTime value; // 0: rejected
        int offset;
    } cases[] = {
        {"2024-08-01T10:20:30Z", true, DT(2024, 8, 1, 10, 20, 30), 0},
        {"2024-08-01T10:20:30z trailing text", true, DT(2024, 8, 1, 10, 20, 30), 0},
        {"2024-08-01T10:20:30+01:00", true, DT(2024, 8, 1, 10, 20, 30), 60},
        {"2024-08-01T10:20:30-05:30", true, DT(2024, 8, 1, 10, 20, 30), -330},
        {"2024-08-01T10:20:30", true, DT(2024, 8, 1, 10, 20, 30), 0},
        {"2024-08-01t10:20:30Z", true, DT(2024, 8, 1, 10, 20, 30), 0},
        {"2024-08-01 10:20:30Z", false, DT(2024, 8, 1, 10, 20, 30), 0},
        {"2024-08-01T10:20:30.5Z", true, DT(2024, 8, 1, 10, 20, 30, 500), 0},
        {"2024-08-01T10:20:30.12+02:00", true, DT(2024, 8, 1, 10, 20, 30, 120), 120},
        {"2024-08-01T10:20:30.123", true, DT(2024, 8, 1, 10, 20, 30, 123), 0},
        // Rejected texts.
        {"2024-08-01 10:20:30Z", true, 0, 0},
        {"2024-08-01T10:20:30.1234Z", true, 0, 0},
        {"2024-08-01T10:20:30.Z", true, 0, 0},
        {"2024-08-01T10:20:30+0100", true, 0, 0},
        {"2024-08-01T10:20:30+01:00:00", true, 0, 0},
        {"2024-08-01T10:20:30 +01:00", true, 0, 0},
        {"2024-08-01T10:20", true, 0, 0},
        {"2024/08/01T10:20:30Z", true, 0, 0},
        {"2024-13-01T10:20:30Z", true, 0, 0},
        {"2024-02-30T10:20:30Z", true, 0, 0},
        {"2024-08-01T24:00:00Z", true, 0, 0},
        {"2024-08-01T10:20:60Z", true, 0, 0},
        {"2024-08-0xT10:20:30Z", true, 0, 0},
        {"", true, 0, 0},
    };
    for (const auto& c : cases) {
        int offset = 12345;
        EXPECT_EQ(Iso(ParseRFC3339(c.text, offset, c.strictT)), Iso(c.value)) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
}

TEST(GetDateFormatSettings, SetsTheSlashForADayOfTwoDigits) {
    SettingsGuard guard;
    FormatSettings().DateSeparator = u'-';
    FormatSettings().DecimalSeparator = u'.';
    TFormatSettings fs;
    GetDateFormatSettings("31/12/2024", fs);
    EXPECT_EQ(fs.DateSeparator, u'/');
    EXPECT_EQ(fs.DecimalSeparator, u'.'); // the rest is the process-wide settings
    GetDateFormatSettings("1/12/2024", fs);
    EXPECT_EQ(fs.DateSeparator, u'-');
    GetDateFormatSettings("dd-mm/yyyy", fs);
    EXPECT_EQ(fs.DateSeparator, u'-');
}

// Madrid: standard bias -60, EU summer time.
class MadridTime : public Traced {
protected:
    TzGuard tz_{"Europe/Madrid"};
};

TEST_F(MadridTime, BiasesComeFromTheMachinesZone) {
    EXPECT_EQ(GetTimeZoneBias(false), -60);
    const int now = GetTimeZoneBias(true);
    EXPECT_TRUE(now == -60 || now == -120) << now;
    struct tm local {};
    const time_t t = std::time(nullptr);
    localtime_r(&t, &local);
    EXPECT_EQ(now, local.tm_isdst > 0 ? -120 : -60);
}

TEST_F(MadridTime, StampsTheSummerOrWinterOffset) {
    const struct {
        TDateTime value;
        const char* text;
    } cases[] = {
        {DT(2024, 8, 1, 12, 0, 0), "2024-08-01T12:00:00+02:00"},
        {DT(2024, 12, 1, 12, 0, 0), "2024-12-01T12:00:00+01:00"},
        // Last Sunday of March 2024 is the 31st, of October the 27th: both switch at 02:00.
        {DT(2024, 3, 31, 1, 59, 59, 999), "2024-03-31T01:59:59+01:00"},
        {DT(2024, 3, 31, 2, 0, 0), "2024-03-31T02:00:00+02:00"},
        {DT(2024, 10, 27, 1, 59, 59, 999), "2024-10-27T01:59:59+02:00"},
        {DT(2024, 10, 27, 2, 0, 0), "2024-10-27T02:00:00+01:00"},
        // 2023: 26 March and 29 October.
        {DT(2023, 3, 25, 12, 0, 0), "2023-03-25T12:00:00+01:00"},
        {DT(2023, 3, 26, 12, 0, 0), "2023-03-26T12:00:00+02:00"},
        {DT(2023, 10, 28, 12, 0, 0), "2023-10-28T12:00:00+02:00"},
        {DT(2023, 10, 29, 12, 0, 0), "2023-10-29T12:00:00+01:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToRFC3339(false, c.value), c.text) << c.text;
    EXPECT_EQ(DateTimeToRFC3339(true, DT(2024, 8, 1, 12, 0, 0, 7)),
              "2024-08-01T12:00:00.007+02:00");
    EXPECT_EQ(GetUTCBias(DT(2024, 8, 1)), -120);
    EXPECT_EQ(GetUTCBias(DT(2024, 12, 1)), -60);
}

TEST_F(MadridTime, ConvertsBetweenLocalTimeAndUTC) {
    EXPECT_EQ(Iso(LocalToUTC(DT(2024, 8, 1, 12, 0, 0, 250))), Iso(DT(2024, 8, 1, 10, 0, 0, 250)));
    EXPECT_EQ(Iso(LocalToUTC(DT(2024, 12, 1, 0, 30, 0))), Iso(DT(2024, 11, 30, 23, 30, 0)));

    const struct {
        const char* text;
        TDateTime local;
    } cases[] = {
        {"2024-08-01T10:00:00Z", DT(2024, 8, 1, 12, 0, 0)},
        {"2024-12-01T10:00:00+01:00", DT(2024, 12, 1, 10, 0, 0)},
        {"2024-08-01T10:00:00", DT(2024, 8, 1, 12, 0, 0)}, // no zone: UTC
        {"2024-08-01T10:00:00.250-02:00", DT(2024, 8, 1, 14, 0, 0, 250)},
        {"2024-12-31T23:30:00Z", DT(2025, 1, 1, 0, 30, 0)},
        {"2024-10-27T00:59:59Z", DT(2024, 10, 27, 2, 59, 59)},
        {"2024-10-27T01:00:00Z", DT(2024, 10, 27, 2, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Iso(RFC3339ToLocalTime(c.text)), Iso(c.local)) << c.text;
    EXPECT_TRUE(HasLine("RFC3339ToLocalTime(2024-08-01T10:00:00.250-02:00): "
                        "2024-08-01 14:00:00.250"));
}

TEST_F(MadridTime, AnUnreadableTimestampGivesZeroAndIsStillTraced) {
    EXPECT_EQ(RFC3339ToLocalTime("no es fecha"), 0);
    EXPECT_EQ(RFC3339ToLocalTime("2024-08-01 10:00:00Z"), 0); // the "T" is required
    EXPECT_TRUE(HasLine("RFC3339ToLocalTime(no es fecha): 1899-12-30 00:00:00.000"));
    EXPECT_TRUE(HasLine("RFC3339ToLocalTime(2024-08-01 10:00:00Z): 1899-12-30 00:00:00.000"));
}

class UtcTime : public ::testing::Test {
protected:
    TzGuard tz_{"UTC"};
};

TEST_F(UtcTime, LocalTimeIsUTC) {
    EXPECT_EQ(GetTimeZoneBias(false), 0);
    EXPECT_EQ(GetTimeZoneBias(true), 0);
    const TDateTime v = DT(2024, 8, 1, 12, 0, 0, 250);
    EXPECT_EQ(Iso(LocalToUTC(v)), Iso(v));
    EXPECT_EQ(Iso(RFC3339ToLocalTime("2024-08-01T12:00:00.250Z")), Iso(v));
    EXPECT_EQ(Iso(RFC3339ToLocalTime("2024-08-01T13:00:00.250+01:00")), Iso(v));
    EXPECT_EQ(DateTimeToRFC3339(false, DT(2024, 12, 1, 12, 0, 0)), "2024-12-01T12:00:00Z");
    // The EU summer rule applies whatever the machine's own rules are.
    EXPECT_EQ(DateTimeToRFC3339(false, DT(2024, 8, 1, 12, 0, 0)), "2024-08-01T12:00:00+01:00");
}

// ---- Day-first dates -------------------------------------------------------------------------

TEST(StringToDateTime, ReadsFieldsByTheFormat) {
    const int century = ThisCentury();
    const struct {
        const char* format;
        const char* text;
        TDateTime value;
    } cases[] = {
        {"d/m/yy", "31/12/24", DT(century + 24, 12, 31)},
        {"d/m/yy", "31/12/2024", DT(2024, 12, 31)},
        {"d/m/yy", "1/2/0024", DT(24, 2, 1)},
        {"d.m.yy", "5.6.07", DT(century + 7, 6, 5)},
        {"yyyymmdd", "20240229", DT(2024, 2, 29)},
        {"yyyymmddhhnnss", "20241231", DT(2024, 12, 31)}, // the time is optional
        {"yyyymmddhhnnss", "20241231103015", DT(2024, 12, 31, 10, 30, 15)},
        {"d/m/y h:n:s.z", "1/2/2024 3:04:05.6", DT(2024, 2, 1, 3, 4, 5, 6)},
        {"d-m-y", "1-2-2024", DT(2024, 2, 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Iso(StringToDateTime(c.format, c.text)), Iso(c.value)) << c.text;
    // Unknown letters read a field and ignore it.
    const TDateTime ignored = StringToDateTime("w d/m/y", "9 1/2/2024");
    EXPECT_EQ(YearOf(ignored), 2024);
    EXPECT_EQ(DayOf(ignored), 1);
    EXPECT_EQ(MonthOf(ignored), 2);
}

TEST(StringToDateTime, ATimeAloneIsOnToday) {
    const TDateTime before = Date();
    const TDateTime v = StringToDateTime("h:n:s", "10:30:15");
    const TDateTime after = Date();
    EXPECT_TRUE(DateOf(v) == before || DateOf(v) == after);
    EXPECT_EQ(Iso(TimeOf(v)), Iso(T(10, 30, 15)));
}

TEST(StringToDateTime, EveryMismatchRaisesItsMessage) {
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"yyyymmdd", "20230229"},  // not a date
        {"d/m/yy", "31/12"},       // separator missing
        {"d/m", "1/2/2024"},       // more fields than the format
        {"d/m/yy", "31/12/20245"}, // five characters
        {"d/m/yy", "3x/12/2024"},  // not a number
        {"d/m/yy", "/12/2024"},    // empty field
        {"n:s", "10:20"},          // neither date nor hour
        {"h:n", "25:00"},          // not a time
        {"d/m/y", "31/04/2024"},   // April has 30 days
    };
    for (const auto& c : cases) {
        try {
            StringToDateTime(c.format, c.text);
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QString("StringToDateTime: el formato %1 y la fecha %2 no "
                                           "coinciden.")
                                       .arg(c.format, c.text));
        }
    }
}

TEST(ParseFechaHora, ChoosesTheFormatFromTheShape) {
    const int century = ThisCentury();
    const struct {
        const char* text;
        TDateTime value;
    } cases[] = {
        {"31/12/2024", DT(2024, 12, 31)},
        {"31.12.24", DT(century + 24, 12, 31)},
        {"20241231", DT(2024, 12, 31)},
        {"20241231103015", DT(2024, 12, 31, 10, 30, 15)},
        {"31/12/2024 10:30", DT(2024, 12, 31, 10, 30)},
        {"31/12/2024 10:30:15", DT(2024, 12, 31, 10, 30, 15)},
        {"20241231 103015", DT(2024, 12, 31, 10, 30, 15)},
        {"10:30:15", T(10, 30, 15)}, // day 0: today is dropped
        {"1530", T(15, 30)},
        {"123", T(12, 3)},
        {"1234567", 0}, // seven digits are neither a date nor a time
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Iso(ParseFechaHora(c.text)), Iso(c.value)) << c.text;
}

TEST(ParseFechaHora, LetsTheReadersErrorThrough) {
    try {
        ParseFechaHora("32/12/2024 10:00");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(),
                  "StringToDateTime: el formato d/m/yy y la fecha 32/12/2024 no coinciden.");
    }
    EXPECT_THROW(ParseFechaHora("31/12/2024 99:00"), EConvertError);
}

// ---- Date expressions ------------------------------------------------------------------------

class ParseFechaTest : public Traced {
protected:
    // 15 April 2024: April has 30 days.
    const TDateTime base_ = DT(2024, 4, 15, 9, 45);
};

TEST_F(ParseFechaTest, EvaluatesExpressionsOnTheBaseDate) {
    const struct {
        const char* text;
        const char* prefix;
        const char* result;
    } cases[] = {
        {"FE(+1)", "FE", "2024-04-16"},      {"FE(-15)", "FE", "2024-03-31"},
        {"FE(1/+1)", "FE", "2024-05-01"},    {"FE(0/0/0)", "FE", "2024-04-15"},
        {"FE()", "FE", "2024-04-15"},        {"FE", "FE", "2024-04-15"},
        {"fe( 5 / 6 )", "FE", "2024-06-05"}, {"FE(//2020)", "FE", "2020-04-15"},
        {"FE(//-1)", "FE", "2023-04-15"},    {"FE(/-2/+1)", "FE", "2025-02-15"},
        {"FE(+20/+1)", "FE", "2024-06-05"}, // days first, then months
        {"FE(30/-2)", "FE", "2024-02-29"},  // moved month keeps its last day
        {"_FE(1/1)", "_FE", "2024-01-01"},
    };
    for (const auto& c : cases) {
        TDateTime out = -1;
        QString result;
        ParseFecha(c.text, out, c.prefix, result, base_);
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(DateTimeToISO(out), c.result) << c.text;
    }
}

TEST_F(ParseFechaTest, ReadsAPlainDateOrLeavesTheValueAlone) {
    TDateTime out = 7;
    QString result;
    ParseFecha("31/12/2024", out, "FE", result, base_);
    EXPECT_EQ(Iso(out), Iso(DT(2024, 12, 31)));
    EXPECT_EQ(result, "2024-12-31");

    out = 7;
    ParseFecha("hola", out, "FE", result, base_);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(result, "hola");
    EXPECT_TRUE(HasLine("ParseFecha(2024-04-15, hola)..."));
    EXPECT_TRUE(HasLine("...ParseFecha(workFecha=1900-01-06: hola"));
}

TEST_F(ParseFechaTest, TracesTheCallAndItsResult) {
    TDateTime out = 0;
    QString result;
    ParseFecha("FE(+1)", out, "FE", result, base_);
    EXPECT_TRUE(HasLine("ParseFecha(2024-04-15, FE(+1))..."));
    EXPECT_TRUE(HasLine("...ParseFecha(workFecha=2024-04-16: 2024-04-16"));
}

TEST_F(ParseFechaTest, ExpressionErrorsRaise) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"FE(31)", "Invalid argument to date encode"},
        {"FE(x)", "'X' no es un número entero válido"},
        {"FE(1/+a)", "'+A' no es un número entero válido"},
    };
    for (const auto& c : cases) {
        TDateTime out = 7;
        QString result;
        try {
            ParseFecha(c.text, out, "FE", result, base_);
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.text;
        }
        EXPECT_EQ(out, 7) << c.text;
    }
}

// ---- Date literals in SQL --------------------------------------------------------------------

TEST(ConvertDMYDate, WritesISOOrMonthFirst) {
    const struct {
        const char* text;
        bool toISO;
        const char* result;
    } cases[] = {
        {"31/12/2024", true, "2024-12-31"},
        {"1/2/69", true, "2069-02-01"},
        {"1/2/70", true, "1970-02-01"},
        {"1/2/99", true, "1999-02-01"},
        {"31/02/2024", true, "2024-02-31"}, // not checked
        {"aa/12/2024", true, "***FECHA ERROR***"},
        {"31/12", true, "***FECHA ERROR***"},
        {"", true, "***FECHA ERROR***"},
        {"31/12/2024", false, "12/31/2024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertDMYDate(c.text, c.toISO), c.result) << c.text;
}

TEST(SQLDatesToISO, RewritesQuotedDayFirstDates) {
    const struct {
        const char* sql;
        bool toISO;
        const char* result;
    } cases[] = {
        {"FECHA = '31/12/2024'", true, "FECHA = '2024-12-31'"},
        {"FECHA LIKE '31/12/2024%'", true, "FECHA LIKE '2024-12-31%'"},
        {"FECHA = '31/12/2024'", false, "FECHA = '12/31/2024'"},
        {"A/2 > 1 and F='1/2/2024'", true, "A/2 > 1 and F='2024-02-01'"},
        {"F between '1/1/24' and '31/12/24'", true, "F between '2024-01-01' and '2024-12-31'"},
        {"F = '32/12/2024' or G = 'a/b'", true, "F = '32/12/2024' or G = 'a/b'"},
        {"F = 31/12/2024", true, "F = 31/12/2024"},
        {"F = '2024/12/31'", true, "F = '2024/12/31'"},
        {"F = '31/12/2024", true, "F = '31/12/2024"},
        {"'1/2/2024'/2", true, "'2024-02-01'/2"},
        {"", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SQLDatesToISO(c.sql, c.toISO), c.result) << c.sql;
}

TEST(SQLDatesToISO, RewritesLongTextsInFull) {
    QString sql = "select * from T where ";
    QString expected = sql;
    for (int i = 1; i <= 28; ++i) {
        sql += QString(" or F%1 = '%1/01/2024'").arg(i);
        expected += QString(" or F%1 = '2024-01-%2'").arg(i).arg(i, 2, 10, QChar(u'0'));
    }
    ASSERT_GT(sql.size(), 255);
    EXPECT_EQ(SQLDatesToISO(sql, true), expected);
}

// ---- Typed conversion and rounding -----------------------------------------------------------

struct ConvCase {
    const char* text;
    Variant kind;
    TVarType resultType;
    Variant result;
};

TEST(StringToVariant, ConvertsToTheKindOfTheTemplate) {
    SettingsGuard guard;
    const TDateTime ymdhns = DT(2024, 12, 31, 10, 30, 15);
    const ConvCase cases[] = {
        {"42", Variant(short(0)), varInteger, 42},
        {"-42", Variant(0), varInteger, -42},
        {"7", Variant((unsigned char)0), varInteger, 7},
        {"7", Variant((unsigned short)0), varInteger, 7},
        {"4000000000", Variant(0u), varInt64, Variant(qint64(4000000000))},
        {"5000000000", Variant(qint64(0)), varInt64, Variant(qint64(5000000000))},
        {"12", Variant(qint64(0)), varInteger, 12},
        {"1,5", Variant(0.0), varDouble, 1.5},
        {"1.5", Variant(0.0), varDouble, 1.5},
        {"-2,25", Variant(0.0f), varDouble, -2.25},
        {"3.75", Variant(Currency::FromInt(1)), varDouble, 3.75},
        {"31/12/2024 10:30:15", Variant::FromDate(1), varDate, Variant::FromDate(ymdhns)},
        {"1530", Variant::FromDate(1), varDate, Variant::FromDate(T(15, 30))},
        {"texto", Variant(""), varString, "texto"},
        {"texto", Variant::FromString("", varOleStr), varString, "texto"},
        {"si", Variant(false), varBoolean, true},
        {"Yes", Variant(false), varBoolean, true},
        {"true", Variant(false), varBoolean, true},
        {"1", Variant(false), varBoolean, true},
        {"0", Variant(false), varBoolean, false},
        {"no", Variant(false), varBoolean, false},
        {"", Variant(false), varBoolean, false},
    };
    for (const auto& c : cases) {
        const Variant v = StringToVariant(c.text, c.kind, false);
        EXPECT_EQ(v.VarType(), c.resultType) << c.text;
        EXPECT_TRUE(VarSameValue(v, c.result)) << c.text;
    }
}

TEST(StringToVariant, WithoutAKindTriesDateIntegerDecimalThenText) {
    SettingsGuard guard;
    for (QChar decimal : {QChar(u'.'), QChar(u',')}) {
        FormatSettings().DecimalSeparator = decimal;
        const ConvCase cases[] = {
            {"123", Variant(), varDate, Variant::FromDate(T(12, 3))}, // read as hhnn first
            {"1234567", Variant(), varInteger, 1234567},
            {"1,5", Variant(), varDouble, 1.5}, // the date reader's error stays quiet
            {"abc", Variant(), varString, "abc"},
            {"31/12/2024", Variant::Null(), varDate, Variant::FromDate(DT(2024, 12, 31))},
            {"99999999999", Variant(), varDouble, 99999999999.0},
            {"", Variant(), varString, ""},
        };
        for (const auto& c : cases) {
            const Variant v = StringToVariant(c.text, c.kind, false);
            EXPECT_EQ(v.VarType(), c.resultType) << c.text;
            EXPECT_TRUE(VarSameValue(v, c.result)) << c.text;
        }
    }
}

TEST(StringToVariant, FailuresRaiseOrGiveEmptyWhenQuiet) {
    const struct {
        const char* text;
        Variant kind;
        const char* message;
    } cases[] = {
        {"12a", Variant(0), "Error al convertir \"12a\" en un número entero."},
        {"3000000000", Variant(0), "Error al convertir \"3000000000\" en un número entero."},
        {"", Variant(qint64(0)), "Error al convertir \"\" en un número entero."},
        {"1,2,3", Variant(0.0), "Error al convertir \"1,2,3\" en un número."},
        {"x", Variant(Currency()), "Error al convertir \"x\" en un número."},
        {"32/12/2024", Variant::FromDate(1),
         "Error al convertir \"32/12/2024\" en una fecha/hora."},
        {"1234567", Variant::FromDate(1), "Error al convertir \"1234567\" en una fecha/hora."},
    };
    for (const auto& c : cases) {
        try {
            StringToVariant(c.text, c.kind, false);
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        EXPECT_TRUE(VarIsEmpty(StringToVariant(c.text, c.kind, true))) << c.text;
    }
}

TEST(RoundDecimals, RoundsHalvesToEven) {
    const struct {
        int decimals;
        double x;
        double result;
    } cases[] = {
        {0, 2.5, 2},     {0, 3.5, 4},    {2, -1.236, -1.24}, {2, 1.234, 1.23},
        {0, -2.5, -2},   {1, 0.25, 0.2}, {1, 0.75, 0.8},     {4, 12345.678901, 12345.6789},
        {2, 1e15, 1e15}, {0, -0.4, 0},   {3, 7, 7},          {0, 1.5, 2},
        {0, -3.5, -4},   {0, 4.5, 4},    {2, 0.125, 0.12},   {2, 1.375, 1.38},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RoundDecimals(c.decimals, c.x), c.result) << c.decimals << " " << c.x;
}

} // namespace
