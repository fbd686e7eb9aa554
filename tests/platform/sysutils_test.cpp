/*
 * Pins down the formatting, number reading, text, path and date helpers by comparing their results
 * with literal expectations. Many tests hold a local table of cases and walk it with one loop,
 * streaming the pattern or input so that a failing row can be told apart. The expectations lean on
 * the default settings checked first (decimal comma, thousands point, Spanish names), so a change
 * there breaks later tables too. Errors are compared as text: MessageOf gives the class name and
 * the message, ErrorOf the message alone. The file test touches the disk and the process
 * environment, so it works in a temporary directory and puts TEMP back.
 */
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "support/errorof.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Decodes explicitly as UTF-8, so expectations with accents or the euro sign can stay ordinary
// narrow literals.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(FormatSettingsTest, SpanishDefaults) {
    const TFormatSettings& fs = FormatSettings();
    EXPECT_EQ(fs.DecimalSeparator, u',');
    EXPECT_EQ(fs.ThousandSeparator, u'.');
    EXPECT_EQ(fs.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(fs.LongTimeFormat, QStringLiteral("hh:nn:ss"));
    EXPECT_EQ(fs.CurrencyString, U("€"));
    // The name arrays count from zero: month 11 is December, and days run from Sunday at 0 to
    // Saturday at 6.
    EXPECT_EQ(fs.LongMonthNames[11], QStringLiteral("diciembre"));
    EXPECT_EQ(fs.ShortDayNames[6], U("sáb"));
    EXPECT_EQ(fs.LongDayNames[0], QStringLiteral("domingo"));
}

// Precision means something different per specifier. For integers it is a minimum digit count that
// leaves out the sign, so "%.5d" turns -12 into -00012; for strings it is a maximum length, so
// "%.2s" cuts abc to ab; for "%e" it counts significant digits, so "%.3e" gives -1,23E+003.
TEST(FormatTest, Specifiers) {
    struct Case {
        const char* fmt;
        // Arguments are consumed in order, and a star takes one as width or precision: "%.*f" with
        // 1 and 2.25 prints one decimal, 2,3. An explicit index also moves the position for what
        // follows, so "%3:s %0:s %s" reads items 3, 0 and then 1, giving "d a b".
        std::vector<Variant> args;
        const char* expected;
    };
    // The kind of the argument matters as well as its value. For "%x" an int of -1 gives eight
    // digits and a qint64 of -1 gives sixteen, while "%f" accepts the integer 3 as 3,00. Halves
    // round away from zero here: 2.5 becomes 3 and -1234567.5 becomes -1.234.568.
    const Case cases[] = {
        {"%d", {1252}, "1252"},
        {"%.5d", {1252}, "01252"},
        {"%.5d", {-12}, "-00012"},
        {"%d", {qint64(-9007199254740993LL)}, "-9007199254740993"},
        {"%-8s|", {"abc"}, "abc     |"},
        {"%8s|", {"abc"}, "     abc|"},
        {"%.2s", {"abc"}, "ab"},
        {"%3:s %0:s %s", {"a", "b", "c", "d"}, "d a b"},
        {"%*d|", {5, 42}, "   42|"},
        {"%-*d|", {4, 7}, "7   |"},
        {"%.*f", {1, 2.25}, "2,3"},
        {"%x", {255}, "FF"},
        {"%.4x", {255}, "00FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%x", {qint64(-1)}, "FFFFFFFFFFFFFFFF"},
        {"%u", {-1}, "4294967295"},
        {"%f", {1234.5}, "1234,50"},
        {"%.0f", {2.5}, "3"},
        {"%5.1f|", {3.14159}, "  3,1|"},
        {"%f", {3}, "3,00"},
        {"%n", {1234567.891}, "1.234.567,89"},
        {"%.0n", {-1234567.5}, "-1.234.568"},
        {"%m", {1234.5}, "1.234,50 €"},
        {"%m", {-1234.5}, "-1.234,50 €"},
        {"%m", {Currency::FromScaled(12345)}, "1,23 €"},
        {"%e", {1234.5}, "1,23450000000000E+003"},
        {"%.3e", {-1234.5}, "-1,23E+003"},
        {"%g", {0.5}, "0,5"},
        {"%g", {1234.5}, "1234,5"},
        {"%s%%", {"50"}, "50%"},
        {"%p", {255}, "00000000000000FF"},
        {"%s: %d de %d", {"Hoja", 1, 3}, "Hoja: 1 de 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.fmt), c.args), QString::fromUtf8(c.expected)) << c.fmt;
}

// Format does not convert between text and numbers: 5 is refused by "%s" and "1" by "%f", and Null
// does not pass as an empty string. An unknown letter such as k gives the same error as a wrong
// argument kind.
TEST(FormatTest, IncompatibleOrMissingArguments) {
    struct Case {
        const char* fmt;
        std::vector<Variant> args;
        const char* message;
    };
    // The message quotes the whole pattern rather than the failing specifier, as "%d %d" shows. An
    // index beyond the list, such as 7 with two arguments, counts as a missing argument.
    const Case cases[] = {
        {"%s", {5}, "EConvertError: Format '%s' invalid or incompatible with argument"},
        {"%d", {1.5}, "EConvertError: Format '%d' invalid or incompatible with argument"},
        {"%f", {"1"}, "EConvertError: Format '%f' invalid or incompatible with argument"},
        {"%s",
         {Variant::Null()},
         "EConvertError: Format '%s' invalid or incompatible with argument"},
        {"%k", {1}, "EConvertError: Format '%k' invalid or incompatible with argument"},
        {"%d %d", {1}, "EConvertError: No argument for format '%d %d'"},
        // An argument index taken from a negative argument reads nothing outside the list.
        {"%*:s", {-1, "x"}, "EConvertError: No argument for format '%*:s'"},
        {"%*:s", {7, "x"}, "EConvertError: No argument for format '%*:s'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf([&] { (void)Format(QString::fromUtf8(c.fmt), c.args); }),
                  QString::fromUtf8(c.message));
}

// In a pattern 0 forces a digit and # shows one only where needed, so 0.5 gives ",5" with "#.##"
// and zero gives an empty text with "#". The comma and point in the pattern are fixed symbols; the
// output uses the separators of the settings.
TEST(FormatFloatTest, Patterns) {
    struct Case {
        const char* pattern;
        double value;
        const char* expected;
    };
    // Rounding works on the decimal digits: 1.005 is stored slightly below that value in binary,
    // yet gives 1,01. The section for zero is picked after rounding, so 0.001 under "0.00;;'cero'"
    // prints cero, and -0.001 under "0.00" loses its sign. The negative section gets no automatic
    // minus: -5 prints as (5,00).
    const Case cases[] = {
        {"0", 1234.5, "1235"},
        {"0.00", 1234.567, "1234,57"},
        {"0.00", 1.005, "1,01"},
        {"0.00", 0.125, "0,13"},
        {"0.00", -0.001, "0,00"},
        {"#,##0.00", 1234567.891, "1.234.567,89"},
        {"#,##0.00", -1234.5, "-1.234,50"},
        {"#,##0", 999, "999"},
        {"#,##0", 1000, "1.000"},
        {"0.###", 1.5, "1,5"},
        {"0.###", 2, "2"},
        {"0.0##", 2, "2,0"},
        {"#.##", 0.5, ",5"},
        {"#", 0, ""},
        {"000", 5, "005"},
        {"00-00", 1234, "12-34"},
        {"0.00;(0.00)", -5, "(5,00)"},
        {"0.00;(0.00);'cero'", 0, "cero"},
        {"0.00;;'cero'", 0.001, "cero"},
        {"0.00E+00", 1234.5, "1,23E+03"},
        {"0.00E-00", 0.000123, "1,23E-04"},
        {"0.00E-00", 1234.5, "1,23E03"},
        {"'Total: '#,##0.00\" EUR\"", 1500, "Total: 1.500,00 EUR"},
        {"0.0", 1e15, "1000000000000000,0"},
        {"", 1.5, "1,5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.pattern), c.value), QString::fromUtf8(c.expected))
            << c.pattern << " " << c.value;
    // Currency holds ten-thousandths in an integer, so 123456789 stands for 12345.6789 and four
    // decimals show it in full.
    EXPECT_EQ(FormatCurr("#,##0.0000", Currency::FromScaled(123456789)),
              QStringLiteral("12.345,6789"));
}

// Numbers are written with up to 15 significant digits, which is why 1/3 stops after fifteen
// threes and 123456789012345678 is rounded. Very large or small values switch to an exponent
// without plus sign or padding: 1E20 and 1,5E-7, while 0,00001 still stays in fixed form.
TEST(FloatText, FloatToStrAndFriends) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {1.5, "1,5"},
        {0.1, "0,1"},
        {-0.5, "-0,5"},
        {100, "100"},
        {0, "0"},
        {1e20, "1E20"},
        {1.5e-7, "1,5E-7"},
        {0.00001, "0,00001"},
        {123456789012345678.0, "1,23456789012346E17"},
        {1.0 / 3, "0,333333333333333"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value), QString::fromUtf8(c.expected)) << c.value;

    EXPECT_EQ(FloatToStrF(1234.5678, ffFixed, 15, 2), QStringLiteral("1234,57"));
    EXPECT_EQ(FloatToStrF(1234.5678, ffNumber, 15, 2), QStringLiteral("1.234,57"));
    EXPECT_EQ(FloatToStrF(1234.5678, ffCurrency, 15, 2), U("1.234,57 €"));
    // For ffExponent the third argument counts significant digits and the last one sets the
    // exponent digits: 4 and 2 give 1,235E+03. With ffFixed, ffNumber and ffCurrency the last
    // argument is the number of decimals.
    EXPECT_EQ(FloatToStrF(1234.5678, ffExponent, 4, 2), QStringLiteral("1,235E+03"));
    EXPECT_EQ(FloatToStrF(1234.5678, ffGeneral, 6, 0), QStringLiteral("1234,57"));
    EXPECT_EQ(CurrToStr(Currency::FromScaled(123456789)), QStringLiteral("12345,6789"));
    EXPECT_EQ(CurrToStr(Currency::FromScaled(-15000)), QStringLiteral("-1,5"));
    EXPECT_EQ(IntToStr(-42), QStringLiteral("-42"));
    EXPECT_EQ(IntToHex(255, 4), QStringLiteral("00FF"));
    // The digit count is a minimum and does not cut: asking for 2 still gives the full eight
    // digits of a negative int, or the sixteen of a negative qint64.
    EXPECT_EQ(IntToHex(-1, 2), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(IntToHex(qint64(-1), 2), QStringLiteral("FFFFFFFFFFFFFFFF"));
}

// Leading blanks are accepted but a trailing one is not. Hexadecimal text may fill all 32 bits, so
// $FFFFFFFF reads as -1, whereas decimal 2147483648 and the nine-digit $100000000 are refused.
TEST(NumberReading, Integers) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The smallest int is spelled -2147483647 - 1 because 2147483648 on its own does not fit an
    // int literal.
    const Case cases[] = {
        {"123", true, 123},
        {"  42", true, 42},
        {"-7", true, -7},
        {"+7", true, 7},
        {"$FF", true, 255},
        {"0x1A", true, 26},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"", false, 0},
        {"42 ", false, 0},
        {"12a", false, 0},
        {"2147483648", false, 0},
        {"1.0", false, 0},
        {"$", false, 0},
        {"$100000000", false, 0},
    };
    for (const auto& c : cases) {
        int v = -99;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        // The output variable is compared after success alone, so the test promises nothing about
        // its content after a refused text.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(StrToIntDef(c.text, -99), c.ok ? c.value : -99);
    }
    EXPECT_EQ(MessageOf([] { (void)StrToInt("42 "); }),
              QStringLiteral("EConvertError: '42 ' no es un número entero válido"));
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<qint64>::min());
    // One above the largest 64-bit value must count as a failure and yield the default, not wrap
    // round to a negative number.
    EXPECT_EQ(StrToInt64Def("9223372036854775808", 5), 5);
}

// Unlike the integer readers, these accept blanks on both sides. A thousands separator is refused
// even where it is well placed, as in "1.234,5", and a value too large for a double, such as
// 1e999, is a failure instead of infinity.
TEST(NumberReading, FloatsUseTheDecimalSeparatorOfTheSettings) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1,5", true, 1.5},  {" 1,5 ", true, 1.5}, {"-2,5E3", true, -2500}, {"1e-3", true, 0.001},
        {",5", true, 0.5},   {"7", true, 7},       {"1.5", false, 0},       {"1.234,5", false, 0},
        {"", false, 0},      {"abc", false, 0},    {"1,5x", false, 0},      {"1e", false, 0},
        {"1e999", false, 0},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(MessageOf([] { (void)StrToFloat("1.5"); }),
              QStringLiteral("EConvertError: '1.5' no es un número válido"));
    // The separator is changed in a local settings object passed to the call, so the shared
    // defaults used by the other tests stay as they are.
    TFormatSettings dot;
    dot.DecimalSeparator = u'.';
    EXPECT_EQ(StrToFloat("1.5", dot), 1.5);
    EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);
    // Four decimals are kept and halves go away from zero: 1,23456 is 12345.6 units and becomes
    // 12346, and -0,00005 is half a unit and becomes -1. The largest amount must survive to its
    // last digit, which a detour through double would lose.
    EXPECT_EQ(StrToCurr("1,23456").Value, 12346);
    EXPECT_EQ(StrToCurr("-0,00005").Value, -1);
    EXPECT_EQ(StrToCurr("922337203685477,5807").Value, std::numeric_limits<qint64>::max());
}

TEST(NumberReading, Booleans) {
    // True is written as -1 unless the second argument asks for words.
    EXPECT_EQ(BoolToStr(true), QStringLiteral("-1"));
    EXPECT_EQ(BoolToStr(false, true), QStringLiteral("False"));
    // Words match in either case, and a nonzero number counts as true, even the fraction 2,5 read
    // with the decimal comma.
    const std::pair<const char*, bool> cases[] = {{"true", true}, {"TRUE", true}, {"False", false},
                                                  {"0", false},   {"-1", true},   {"2,5", true}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(StrToBool(text), value) << text;
    EXPECT_EQ(MessageOf([] { (void)StrToBool("yes"); }),
              QStringLiteral("EConvertError: 'yes' no es un valor lógico válido"));
}

TEST(TextHelpers, ClassicSemantics) {
    // The literal is a blank, a tab and then "ab c"; control characters are trimmed along with
    // blanks at both ends, and the inner blank stays.
    EXPECT_EQ(Trim(" \tab c\r\n "), QStringLiteral("ab c"));
    EXPECT_EQ(TrimLeft("  a "), QStringLiteral("a "));
    EXPECT_EQ(TrimRight("  a \n"), QStringLiteral("  a"));
    // The plain functions change ASCII letters only and leave ñ or Á alone; the Ansi variants
    // handle those too. SameText and AnsiSameText differ in the same way.
    EXPECT_EQ(UpperCase(U("añb")), U("AñB"));
    EXPECT_EQ(AnsiUpperCase(U("añb")), U("AÑB"));
    EXPECT_EQ(LowerCase(U("ÁB")), U("Áb"));
    EXPECT_EQ(AnsiLowerCase(U("ÁB")), U("áb"));
    EXPECT_TRUE(SameText("Abc", "aBC"));
    EXPECT_FALSE(SameText(U("Ñ"), U("ñ")));
    EXPECT_TRUE(AnsiSameText(U("Ñ"), U("ñ")));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    // CompareStr goes by character code, where a (97) comes after B (66). AnsiCompareText instead
    // sorts árbol before Casa, although the code of á is higher than that of C.
    EXPECT_GT(CompareStr("a", "B"), 0);
    EXPECT_LT(AnsiCompareText(U("árbol"), QStringLiteral("Casa")), 0);
    EXPECT_EQ(AnsiCompareText(QStringLiteral("CASA"), QStringLiteral("casa")), 0);

    EXPECT_EQ(QuotedStr("it's"), QStringLiteral("'it''s'"));
    EXPECT_EQ(AnsiQuotedStr("a\"b", u'"'), QStringLiteral("\"a\"\"b\""));
    // Text that lacks the opening or the closing quote comes back unchanged, while anything after
    // the closing quote is dropped: 'ab'cd gives ab.
    const std::pair<const char*, const char*> dequote[] = {
        {"'it''s'", "it's"}, {"abc", "abc"}, {"'abc", "'abc"}, {"'ab'cd", "ab"}, {"''", ""}};
    for (const auto& [in, out] : dequote)
        EXPECT_EQ(AnsiDequotedStr(in, u'\''), QString::fromUtf8(out)) << in;

    // Without rfReplaceAll the first match alone is replaced.
    EXPECT_EQ(StringReplace("a-b-c", "-", "+", 0), QStringLiteral("a+b-c"));
    EXPECT_EQ(StringReplace("a-b-c", "-", "+", rfReplaceAll), QStringLiteral("a+b+c"));
    EXPECT_EQ(StringReplace("aXbxc", "x", "_", rfReplaceAll | rfIgnoreCase),
              QStringLiteral("a_b_c"));
    EXPECT_EQ(StringReplace("aXbxc", "x", "_", rfReplaceAll), QStringLiteral("aXb_c"));
    // An empty search text matches nothing, so the input is returned as it was.
    EXPECT_EQ(StringReplace("abc", "", "_", rfReplaceAll), QStringLiteral("abc"));

    // Positions count from 1, which leaves 0 free to mean "not found"; an empty search text gives
    // 0 as well.
    EXPECT_EQ(Pos("c", "abcabc"), 3);
    EXPECT_EQ(Pos("z", "abc"), 0);
    EXPECT_EQ(Pos("", "abc"), 0);
    // The search starts at position 4, past the c at 3, yet the result still counts from the start
    // of the text.
    EXPECT_EQ(PosEx("c", "abcabc", 4), 6);
    EXPECT_EQ(PosEx("c", "abc", 9), 0);

    struct CopyCase {
        int index, count;
        const char* expected;
    };
    // Out-of-range requests are clipped rather than refused: index 0 acts as 1, a count of 10 from
    // position 3 stops at the end, and a start past the end or a negative count gives an empty
    // text.
    const CopyCase copies[] = {{1, 2, "ab"}, {0, 2, "ab"}, {3, 10, "cdef"},
                               {6, 1, "f"},  {7, 1, ""},   {2, -1, ""}};
    for (const auto& c : copies)
        EXPECT_EQ(Copy("abcdef", c.index, c.count), QString::fromUtf8(c.expected))
            << c.index << "," << c.count;
    EXPECT_EQ(Copy("abcdef", 4), QStringLiteral("def"));
    EXPECT_EQ(LeftStr("abc", 5), QStringLiteral("abc"));
    EXPECT_EQ(RightStr("abc", 2), QStringLiteral("bc"));
    EXPECT_EQ(RightStr("abc", -1), QString());
    EXPECT_EQ(DupeString("ab", 3), QStringLiteral("ababab"));
    EXPECT_EQ(StringOfChar(u'-', 3), QStringLiteral("---"));
}

TEST(PathHelpers, SplitAndJoin) {
    // Two dots in the name show that only the last one starts the extension.
    const QString f = QStringLiteral("/home/u/docs/factura.v2.xml");
    EXPECT_EQ(ExtractFilePath(f), QStringLiteral("/home/u/docs/"));
    EXPECT_EQ(ExtractFileDir(f), QStringLiteral("/home/u/docs"));
    // The root keeps its slash, since removing it would leave an empty path.
    EXPECT_EQ(ExtractFileDir("/x"), QStringLiteral("/"));
    EXPECT_EQ(ExtractFileName(f), QStringLiteral("factura.v2.xml"));
    EXPECT_EQ(ExtractFileExt(f), QStringLiteral(".xml"));
    // The dot belongs to a directory here, so there is no extension; for the same reason
    // ChangeFileExt below appends .txt instead of cutting the path at a.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), QString());
    EXPECT_EQ(ExtractFileNameOnly(f), QStringLiteral("factura.v2"));
    EXPECT_EQ(ChangeFileExt(f, ".pdf"), QStringLiteral("/home/u/docs/factura.v2.pdf"));
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".txt"), QStringLiteral("/a.b/c.txt"));
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), QStringLiteral("/tmp/"));
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), QStringLiteral("/tmp/"));
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/tmp/"), QStringLiteral("/tmp"));
}

TEST(PathHelpers, FileOperations) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = IncludeTrailingPathDelimiter(tmp.path()) + "a/b/c";
    EXPECT_FALSE(DirectoryExists(dir));
    EXPECT_TRUE(ForceDirectories(dir));
    EXPECT_TRUE(DirectoryExists(dir));
    // A directory does not count as a file.
    EXPECT_FALSE(FileExists(dir));

    const QString file = dir + "/f.txt";
    {
        // The enclosing block destroys the QFile, which closes it and writes out its data before
        // the checks and the rename.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    EXPECT_TRUE(FileExists(file));
    TDateTime age = 0;
    EXPECT_TRUE(FileAge(file, age));
    // Dates are counted in days, so 1.0 / 24 allows a difference of one hour.
    EXPECT_LT(std::abs(age - Now()), 1.0 / 24);
    EXPECT_GT(FileAge(file), 0);
    EXPECT_TRUE(RenameFile(file, dir + "/g.txt"));
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(DeleteFile(dir + "/g.txt"));
    EXPECT_FALSE(DeleteFile(dir + "/g.txt"));
    // The form that returns a number reports a missing file as -1.
    EXPECT_EQ(FileAge(dir + "/g.txt"), -1);

    // The environment belongs to the whole process, so the old value is kept for later tests. A
    // null array means that TEMP was not set, in which case it is removed again instead of being
    // left behind with an empty value.
    const QByteArray oldTemp = qgetenv("TEMP");
    qputenv("TEMP", tmp.path().toUtf8());
    EXPECT_EQ(GetTempDir(), IncludeTrailingPathDelimiter(tmp.path()));
    if (oldTemp.isNull())
        qunsetenv("TEMP");
    else
        qputenv("TEMP", oldTemp);
}

// The meaning of mm depends on its place: after a day it is the month, after an hour the minutes,
// so "h:mm" reads 4:05 as five past four. Quoted text such as "T" must match literally, and a
// pattern without a date leaves day zero, 1899-12-30.
TEST(DateTexts, ScanDateTimeReadsByAFormatPattern) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* expected; // FormatDateTime "yyyy-mm-dd hh:nn:ss.zzz"
    } cases[] = {
        {"dd/mm/yyyy", "02/03/2024", "2024-03-02 00:00:00.000"},
        {"yyyy-mm-dd\"T\"hh:nn:ss", "2024-07-01T10:15:30", "2024-07-01 10:15:30.000"},
        {"d-m-yyyy h:mm", "2-3-2024 4:05", "2024-03-02 04:05:00.000"},
        {"hh:nn:ss.zzz", "01:02:03.456", "1899-12-30 01:02:03.456"},
        {"dd mmm yyyy", "05 ABR 2024", "2024-04-05 00:00:00.000"},
    };
    // Writing the result back with one fixed pattern checks date and time together, down to the
    // millisecond, and keeps the expectations readable.
    for (const Case& c : cases)
        EXPECT_EQ(
            FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"),
                           ScanDateTime(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text))),
            QString::fromUtf8(c.expected))
            << c.pattern;
    // The first text fits the pattern but names a day that does not exist; the others have
    // trailing text, the wrong separator or nothing at all.
    for (const char* bad : {"31/02/2024", "02/03/24x", "02-03-2024", ""})
        EXPECT_EQ(
            ErrorOf([&] { ScanDateTime(QStringLiteral("dd/mm/yyyy"), QString::fromUtf8(bad)); }),
            QStringLiteral("'%1' no es una fecha y hora válida").arg(QString::fromUtf8(bad)))
            << bad;
}
