/*
 * Fixes the behaviour of Variant, a value that carries its own kind, and of Decimal, an integer
 * paired with a count of decimals. The tests go from kinds and their names through conversions to
 * text, numbers and booleans, then to loose comparison, arrays and the passage to QVariant and
 * back. Text is read and written with the decimal comma and day-first dates of the default
 * settings. Many numbers are chosen where a double would lose digits, so routing an exact path
 * through floating point makes a test fail. Errors are compared by class name and message through
 * MessageOf.
 */
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"
#include "support/errorof.h"

#include <gtest/gtest.h>
#include <limits>

// The C++ type of the argument selects the kind, so the casts in the rows matter: 1 is Integer,
// short(1) is Smallint and 1u is LongWord. Kinds that share a C++ type with another need a
// factory, such as FromDate for a date held as a number or FromString for the other string kinds.
TEST(Variant, KindsAndTypeNames) {
    struct Case {
        Variant value;
        TVarType vt;
        const char* name;
    };
    // An array is tagged with varArray combined with the kind of its elements, and its name is
    // built the same way: bytes become "Array Byte".
    const Case cases[] = {
        {Variant(), varEmpty, "Empty"},
        {Variant::Null(), varNull, "Null"},
        {Variant(short(1)), varSmallint, "Smallint"},
        {Variant(1), varInteger, "Integer"},
        {Variant(1.5f), varSingle, "Single"},
        {Variant(1.5), varDouble, "Double"},
        {Variant(Currency::FromInt(1)), varCurrency, "Currency"},
        {Variant(Decimal::FromScaled(1, 6)), varDecimal, "Decimal"},
        {Variant::FromDate(1), varDate, "Date"},
        {Variant::FromString("x", varOleStr), varOleStr, "OleStr"},
        {Variant::Opaque(varDispatch), varDispatch, "Dispatch"},
        {Variant::FromError(5), varError, "Error"},
        {Variant(true), varBoolean, "Boolean"},
        {Variant(static_cast<signed char>(1)), varShortInt, "ShortInt"},
        {Variant(static_cast<unsigned char>(1)), varByte, "Byte"},
        {Variant(static_cast<unsigned short>(1)), varWord, "Word"},
        {Variant(1u), varLongWord, "LongWord"},
        {Variant(qint64(1)), varInt64, "Int64"},
        {Variant(quint64(1)), varQWord, "UInt64"},
        {Variant::FromString("x", varStrArg), varStrArg, "StrArg"},
        {Variant("x"), varString, "String"},
        {Variant(QByteArray("ab")), varArray | varByte, "Array Byte"},
        {VarArrayOf({1, 2}), varArray | varVariant, "Array Variant"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.VarType(), c.vt) << c.name;
        EXPECT_EQ(VarTypeAsText(c.value.VarType()), QLatin1String(c.name));
    }
}

// Decimal drops trailing zeros when written, so 120 with scale 2 gives 1,2. A float prints its own
// short form, 0,1, not the longer digits it shows once widened to double. A date at midnight is
// written without a time.
TEST(Variant, ConversionsToText) {
    struct Case {
        Variant value;
        const char* text;
    };
    // The two limit rows need the full 64-bit range: the smallest value has no positive
    // counterpart in qint64, so it cannot be written by simply negating it first.
    const Case cases[] = {
        {Variant(), ""},
        {Variant(42), "42"},
        {Variant(qint64(-9007199254740993LL)), "-9007199254740993"},
        {Variant(1.5), "1,5"},
        {Variant(0.1f), "0,1"},
        {Variant(Currency::FromScaled(12345)), "1,2345"},
        {Variant(Decimal::FromScaled(-1, 6)), "-0,000001"},
        {Variant(Decimal::FromScaled(120, 2)), "1,2"},
        {Variant(Decimal::FromScaled(-5, 0)), "-5"},
        {Variant(Decimal::FromScaled(std::numeric_limits<qint64>::max(), 18)),
         "9,223372036854775807"},
        {Variant(Decimal::FromScaled(std::numeric_limits<qint64>::min(), 6)),
         "-9223372036854,775808"},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant::FromDate(EncodeDate(2024, 3, 5)), "05/03/2024"},
        {Variant::FromDate(EncodeDateTime(2024, 3, 5, 8, 9, 10, 0)), "05/03/2024 08:09:10"},
        {Variant("año"), "año"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.AsString(), QString::fromUtf8(c.text)) << c.text;
    // VarToStr turns Null into an empty text, whereas AsString raises an error for it. The default
    // of VarToStrDef replaces Null but not an empty Variant, which still gives an empty text.
    EXPECT_EQ(VarToStr(Variant::Null()), QString());
    EXPECT_EQ(VarToStrDef(Variant::Null(), "def"), QStringLiteral("def"));
    EXPECT_EQ(VarToStrDef(Variant(), "def"), QString());
}

// Parsing keeps the decimals as typed, so "+1,50" becomes 150 with scale 2 and not 15 with scale
// 1. Digits beyond maxScale are rounded off, while a number too large for 64 bits is refused
// rather than shortened.
TEST(Decimal, ParsesExactlyAndRoundsOnlyBeyondTheScaleAsked) {
    struct Case {
        const char* text;
        int maxScale;
        bool ok;
        qint64 value;
        int scale;
    };
    // Rounding happens once, from the original digits: "1,0049" at scale 2 gives 100, whereas
    // rounding to three decimals first would make it 1,005 and then 101. Lone signs, exponents and
    // a second separator are refused.
    const Case cases[] = {
        {"123456789012,345678", 18, true, 123456789012345678LL, 6},
        {" -0,000001 ", 18, true, -1, 6},
        {"+1,50", 18, true, 150, 2},
        {",5", 18, true, 5, 1},
        {"9223372036854775807", 18, true, std::numeric_limits<qint64>::max(), 0},
        {"-9223372036854775808", 18, true, std::numeric_limits<qint64>::min(), 0},
        {"9223372036854775808", 18, false, 0, 0},
        {"0,0000000000000000001", 18, true, 0, 18}, // a 19th decimal rounds away
        {"1,005", 2, true, 101, 2},                 // halves away from zero, as the engine
        {"-1,005", 2, true, -101, 2},
        {"1,0049", 2, true, 100, 2},
        {"", 18, false, 0, 0},
        {"-", 18, false, 0, 0},
        {"1,2,3", 18, false, 0, 0},
        {"1e5", 18, false, 0, 0},
        {"1.5", 18, false, 0, 0}, // not the separator asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Decimal d;
        // An ASSERT ends the test at the first wrong outcome, so the fields below are not read
        // after an unexpected failure. SCOPED_TRACE adds the text of the row to the message.
        ASSERT_EQ(Decimal::TryParse(QString::fromLatin1(c.text), u',', d, c.maxScale), c.ok);
        if (c.ok) {
            EXPECT_EQ(d.Value, c.value);
            EXPECT_EQ(d.Scale, c.scale);
        }
    }
}

TEST(Decimal, ConvertsAndComparesExactly) {
    const Variant big(Decimal::FromScaled(9223372036854775807LL, 2)); // beyond Currency
    const Variant tiny(Decimal::FromScaled(1, 6));
    EXPECT_EQ(Variant(Decimal::FromScaled(123456789012345678LL, 6)).AsDouble(),
              123456789012.345678);
    // One millionth is below the four decimals of Currency and becomes zero without an error;
    // running out of range, as big does below, is an error.
    EXPECT_EQ(tiny.AsCurrency(), Currency{});
    // 15 with scale 5 is 0.00015, or one and a half Currency units, and becomes 2; the negative
    // value mirrors it.
    EXPECT_EQ(Variant(Decimal::FromScaled(15, 5)).AsCurrency(), Currency::FromScaled(2));
    EXPECT_EQ(Variant(Decimal::FromScaled(-15, 5)).AsCurrency(), Currency::FromScaled(-2));
    EXPECT_EQ(MessageOf([&] { big.AsCurrency(); }),
              "EVariantError: Overflow while converting variant of type (Decimal) into type "
              "(Currency)");
    // The value is 92233720368547758.07, which fits qint64 once the fraction is dropped, although
    // it was too large for Currency.
    EXPECT_EQ(big.AsInt64(), 92233720368547758LL);
    EXPECT_EQ(Variant(Decimal::FromScaled(25, 1)).AsInteger(), 2); // halves to even
    // 2.5 going to 2 could also be truncation; 3.5 going to 4 rules that out.
    EXPECT_EQ(Variant(Decimal::FromScaled(35, 1)).AsInteger(), 4);
    // The test for zero looks at the stored value and not at a rounded integer, which would be 0
    // here.
    EXPECT_TRUE(tiny.AsBoolean());
    EXPECT_FALSE(Variant(Decimal::FromScaled(0, 6)).AsBoolean());
    EXPECT_TRUE(VarIsFloat(tiny));

    EXPECT_EQ(VarCompareValue(tiny, Variant(0)), vrGreaterThan);
    // Equal amounts may have different scales: 1000000 with six decimals is 1, and so is 10000
    // with four. Comparing the stored integers alone would get this wrong.
    EXPECT_EQ(VarCompareValue(Variant(Decimal::FromScaled(1000000, 6)), Variant(1)), vrEqual);
    EXPECT_EQ(
        VarCompareValue(Variant(Decimal::FromScaled(10000, 4)), Variant(Currency::FromInt(1))),
        vrEqual);
    EXPECT_EQ(VarCompareValue(tiny, Variant("0,000001")), vrEqual);
    EXPECT_EQ(VarCompareValue(tiny, Variant("0,000002")), vrLessThan);
    // The two sides differ by 0.07. Doubles of this size lie 16 apart, so a comparison in floating
    // point would call them equal.
    EXPECT_EQ(VarCompareValue(big, Variant(92233720368547758LL)), vrGreaterThan);
    EXPECT_TRUE(Decimal::FromScaled(150, 2) == Decimal::FromScaled(15, 1));

    struct ToDecimal {
        Variant from;
        qint64 value;
        int scale;
    };
    // A double is taken over by its short decimal form, so 0.1 becomes 1 with scale 1 instead of
    // its long binary expansion. Currency brings its four decimals along, text keeps its trailing
    // zero, and an empty Variant counts as zero.
    const ToDecimal cases[] = {
        {Variant(0.1), 1, 1},
        {Variant(-123456.789), -123456789, 3},
        {Variant(Currency::FromScaled(12345)), 12345, 4},
        {Variant("1,50"), 150, 2},
        {Variant(qint64(-7)), -7, 0},
        {Variant(), 0, 0},
    };
    for (const ToDecimal& c : cases) {
        SCOPED_TRACE(VarToStr(c.from).toStdString());
        const Decimal d = c.from.AsDecimal();
        EXPECT_EQ(d.Value, c.value);
        EXPECT_EQ(d.Scale, c.scale);
    }
    EXPECT_EQ(VarAsType(Variant(1.25), varDecimal).VarType(), varDecimal);
    // The digits must fit a 64-bit integer, so a huge double raises an error instead of being
    // clipped.
    EXPECT_THROW(Variant(1e300).AsDecimal(), EVariantError);
}

TEST(Variant, ConversionsToNumbersAndBooleans) {
    // An empty Variant acts as zero or false in conversions; Null does not, and raises an error in
    // the failure test below.
    EXPECT_EQ(Variant().AsInteger(), 0);
    EXPECT_EQ(Variant().AsDouble(), 0.0);
    EXPECT_FALSE(Variant().AsBoolean());
    EXPECT_EQ(Variant("123").AsInteger(), 123);
    EXPECT_EQ(Variant(" -7").AsInt64(), -7);
    EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);
    EXPECT_EQ(Variant("2,5").AsInteger(), 2); // halves go to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    // True converts to -1, the same number that BoolToStr writes.
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    // 25000 and 35000 stand for 2.5 and 3.5, so Currency also rounds halves to the even integer: 2
    // and 4.
    EXPECT_EQ(Variant(Currency::FromScaled(25000)).AsInteger(), 2);
    EXPECT_EQ(Variant(Currency::FromScaled(35000)).AsInteger(), 4);
    // 1.23456 is 12345.6 ten-thousandths, which rounds to 12346 whether it comes from a double or
    // from text.
    EXPECT_EQ(Variant(1.23456).AsCurrency().Value, 12346);
    EXPECT_EQ(Variant("1,23456").AsCurrency().Value, 12346);
    EXPECT_EQ(Variant(7).AsCurrency().Value, 70000);
    EXPECT_DOUBLE_EQ(Variant(Currency::FromScaled(12345)).AsDouble(), 1.2345);
    // 9007199254740993 is 2 to the power 53 plus 1, the first whole number that a double cannot
    // hold. Both the stored integer and the text must reach qint64 without passing through one.
    EXPECT_EQ(Variant(qint64(9007199254740993LL)).AsInt64(), 9007199254740993LL);
    EXPECT_EQ(Variant("9007199254740993").AsInt64(), 9007199254740993LL);

    struct BoolCase {
        const char* text;
        bool value;
    };
    const BoolCase bools[] = {{"true", true}, {"TRUE", true}, {"False", false},
                              {"0", false},   {"1", true},    {"-1", true}};
    for (const auto& c : bools)
        EXPECT_EQ(Variant(c.text).AsBoolean(), c.value) << c.text;
    EXPECT_TRUE(Variant(2).AsBoolean());
    // The text is read day first, and the seconds may be left out.
    EXPECT_EQ(Variant("31/12/2024 10:00").AsDateTime(), EncodeDateTime(2024, 12, 31, 10, 0, 0, 0));
}

// Two classes are told apart: EVariantTypeCastError when the kind or the text cannot be read as
// the target, and its counterpart EVariantError when a proper number does not fit, as with 2 to
// the power 40 into Integer. The message names the kinds but not the value.
TEST(Variant, ConversionFailuresCarryTheClassicMessage) {
    struct Case {
        std::function<void()> action;
        const char* message;
    };
    const Case cases[] = {
        {[] { (void)Variant::Null().AsInteger(); },
         "EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
        {[] { (void)Variant::Null().AsString(); },
         "EVariantTypeCastError: Could not convert variant of type (Null) into type (String)"},
        {[] { (void)Variant("12a").AsInteger(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Integer)"},
        {[] { (void)Variant("1.5").AsDouble(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Double)"},
        {[] { (void)Variant("yes").AsBoolean(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Boolean)"},
        {[] { (void)Variant("x").AsDateTime(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Date)"},
        {[] { (void)Variant(QByteArray("ab")).AsString(); },
         "EVariantTypeCastError: Could not convert variant of type (Array Byte) into type "
         "(String)"},
        {[] { (void)Variant(qint64(1) << 40).AsInteger(); },
         "EVariantError: Overflow while converting variant of type (Int64) into type (Integer)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.action), QString::fromLatin1(c.message));
}

// Null equals nothing but Null, not even an empty Variant. Empty takes on the neutral value of the
// other side, so it equals 0, an empty text and false. Text against a number is compared as a
// number, so 12 equals "12,0", while two texts are compared by character and case.
TEST(Variant, EqualityFollowsTheLooseRules) {
    struct Case {
        Variant a, b;
        bool equal;
    };
    // The row with -1 and the largest unsigned value guards against comparing bits: both are
    // stored as 64 ones, yet they are different numbers. The pair around 9007199254740992 would
    // become equal if compared as doubles.
    const Case cases[] = {
        {Variant::Null(), Variant::Null(), true},
        {Variant::Null(), Variant(0), false},
        {Variant::Null(), Variant(), false},
        {Variant(), Variant(), true},
        {Variant(), Variant(0), true},
        {Variant(), Variant(""), true},
        {Variant(), Variant(false), true},
        {Variant(), Variant("x"), false},
        {Variant("12"), Variant(12), true},
        {Variant(12), Variant("12,0"), true},
        {Variant(12.5), Variant("12,5"), true},
        {Variant(short(3)), Variant(qint64(3)), true},
        {Variant(3), Variant(3.0), true},
        {Variant(3u), Variant(quint64(3)), true},
        {Variant(-1), Variant(quint64(0xFFFFFFFFFFFFFFFFull)), false},
        {Variant(qint64(9007199254740993LL)), Variant(qint64(9007199254740992LL)), false},
        {Variant(qint64(9007199254740993LL)), Variant("9007199254740993"), true},
        {Variant(Currency::FromScaled(15000)), Variant(1.5), true},
        {Variant(Currency::FromInt(2)), Variant(2), true},
        {Variant("abc"), Variant("abc"), true},
        {Variant("abc"), Variant("ABC"), false},
        {Variant::FromString("abc", varOleStr), Variant("abc"), true},
        {Variant(true), Variant(true), true},
        {Variant(true), Variant("true"), true},
        {Variant(true), Variant(-1), true},
        {Variant::FromDate(45356.5), Variant(45356.5), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal)
            << c.a.AsString().toStdString() << " vs " << c.b.AsString().toStdString();
        // Swapping the sides must not change the outcome, whichever operand decides how the
        // comparison is made.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    // VarCompareValue gives Null no place in the order and reports it as merely not equal,
    // although the operators in the next test do put it before numbers.
    EXPECT_EQ(VarCompareValue(Variant::Null(), Variant(1)), vrNotEqual);
}

TEST(Variant, OrderingAndComparisonFailures) {
    EXPECT_TRUE(Variant(2) < Variant(10));
    // Two texts are ordered by character, so "10" comes before "2"; once one side is a number, as
    // in the next line, 10 is greater than 2.
    EXPECT_TRUE(Variant("10") < Variant("2"));
    EXPECT_TRUE(Variant("10") > Variant(2));
    // For the operators Null sorts below a negative number too.
    EXPECT_TRUE(Variant::Null() < Variant(-5));
    EXPECT_FALSE(Variant(-5) < Variant::Null());
    EXPECT_TRUE(Variant(qint64(9007199254740992LL)) < Variant(qint64(9007199254740993LL)));
    EXPECT_EQ(VarCompareValue(Variant(1), Variant(2.5)), vrLessThan);

    // Comparing with a number needs the text to be readable as one; otherwise the comparison
    // raises an error instead of answering "not equal". The message names Double as the target,
    // although the other side is an Integer.
    EXPECT_EQ(MessageOf([] { (void)(Variant("12a") == Variant(5)); }),
              QStringLiteral("EVariantTypeCastError: Could not convert variant of type (String) "
                             "into type (Double)"));
    // Arrays have no comparison at all, not even with an array of the same content.
    EXPECT_EQ(MessageOf([] { (void)(VarArrayOf({1}) == VarArrayOf({1})); }),
              QStringLiteral("EVariantError: Invalid variant operation"));
    EXPECT_EQ(MessageOf([] { (void)(Variant(QByteArray("a")) == Variant(1)); }),
              QStringLiteral("EVariantError: Invalid variant operation"));
}

// Bounds are given as pairs of lowest and highest index, so {5, 7} makes three elements, at 5, 6
// and 7. Elements of kind varVariant start out empty.
TEST(Variant, ArraysKeepTheirBoundsAndCopyAsValues) {
    Variant a = VarArrayCreate({5, 7}, varVariant);
    EXPECT_TRUE(VarIsArray(a));
    EXPECT_EQ(VarArrayDimCount(a), 1);
    EXPECT_EQ(VarArrayLowBound(a, 1), 5);
    EXPECT_EQ(VarArrayHighBound(a, 1), 7);
    EXPECT_TRUE(VarIsEmpty(a.GetElement(6)));
    a.PutElement(5, Variant("x"));
    // VarArrayPut takes the value before the indexes, the reverse of PutElement.
    VarArrayPut(a, Variant(7), {7});
    EXPECT_EQ(VarArrayGet(a, {5}).AsString(), QStringLiteral("x"));

    // Writing to the copy must leave the source alone, so the two may not share elements once one
    // of them changes.
    Variant copy = a;
    copy.PutElement(5, Variant("changed"));
    EXPECT_EQ(a.GetElement(5).AsString(), QStringLiteral("x"));
    EXPECT_EQ(copy.GetElement(7).AsInteger(), 7);

    // Two pairs make two dimensions, 1 to 2 and -1 to 0. The dimension number passed to the bound
    // functions counts from 1.
    Variant grid = VarArrayCreate({1, 2, -1, 0}, varInteger);
    EXPECT_EQ(VarArrayDimCount(grid), 2);
    EXPECT_EQ(VarArrayLowBound(grid, 2), -1);
    EXPECT_EQ(grid.GetElement({2, -1}).VarType(), varInteger);
    grid.PutElement({2, -1}, Variant("41"));
    grid.PutElement({1, 0}, Variant(1.0));
    EXPECT_EQ(grid.GetElement({2, -1}), Variant(41));
    EXPECT_EQ(grid.GetElement({2, -1}).VarType(), varInteger); // converted to the element kind
    EXPECT_EQ(grid.GetElement({1, 0}).AsInteger(), 1);
    // An element that was not written reads as zero, because the array holds integers and not
    // Variants.
    EXPECT_EQ(grid.GetElement({1, -1}).AsInteger(), 0);

    // Only the upper bound moves: the lower one stays at 5 and the existing elements keep their
    // values.
    VarArrayRedim(a, 9);
    EXPECT_EQ(VarArrayHighBound(a, 1), 9);
    EXPECT_EQ(a.GetElement(5).AsString(), QStringLiteral("x"));

    Variant bytes(QByteArray("\x01\xff", 2));
    EXPECT_EQ(VarArrayHighBound(bytes, 1), 1);
    // Bytes are unsigned, so FF reads as 255 and not as -1. An array made from a QByteArray starts
    // at index 0.
    EXPECT_EQ(bytes.GetElement(1).AsInteger(), 255);
    bytes.PutElement(0, Variant(65));
    EXPECT_EQ(bytes.AsBytes(), QByteArray("A\xff", 2));

    // After the resize the valid indexes run from 5 to 9, so 4 lies just below them.
    EXPECT_EQ(MessageOf([&] { (void)a.GetElement(4); }),
              QStringLiteral("EVariantError: Variant or safe array index out of bounds"));
    // Giving one index to a two-dimensional array is reported as out of bounds, like an index
    // outside the range.
    EXPECT_EQ(MessageOf([&] { (void)grid.GetElement(1); }),
              QStringLiteral("EVariantError: Variant or safe array index out of bounds"));
    EXPECT_EQ(MessageOf([] { (void)VarArrayLowBound(Variant(1), 1); }),
              QStringLiteral("EVariantError: Variant is not an array"));
    // The upper bound lies below the lower one, so the array is refused when it is created.
    EXPECT_EQ(MessageOf([] {
                  (void)VarArrayCreate({3, 1}, varVariant);
              }),
              QStringLiteral("EVariantError: Error creating variant or safe array"));
}

// The predicates look at the kind and not at the content: the text "1" is not numeric, Currency
// counts as a float, and a date does not, even though it compares equal to a number.
TEST(Variant, PredicatesAndKinds) {
    EXPECT_TRUE(VarIsStr(Variant::FromString("a", varStrArg)));
    EXPECT_TRUE(VarIsOrdinal(Variant(true)));
    EXPECT_TRUE(VarIsFloat(Variant(Currency{})));
    EXPECT_FALSE(VarIsFloat(Variant::FromDate(1)));
    EXPECT_TRUE(VarIsNumeric(Variant(1.0)));
    EXPECT_FALSE(VarIsNumeric(Variant("1")));
    EXPECT_TRUE(VarIsClear(Variant()));
    EXPECT_FALSE(VarIsEmpty(Variant::Null()));
    EXPECT_TRUE(VarIsNull(Variant::Null()));
    // The result carries exactly the kind asked for, not a wider integer or another string kind.
    EXPECT_EQ(VarAsType(Variant("5"), varSmallint).VarType(), varSmallint);
    EXPECT_EQ(VarAsType(Variant(5), varOleStr).VarType(), varOleStr);
}

TEST(Variant, QVariantEdges) {
    // These are kinds that come back unchanged. The bytes begin with a zero, so the length must
    // travel along, and the date has 45 milliseconds that must not be lost.
    const Variant values[] = {Variant(),
                              Variant::Null(),
                              Variant(true),
                              Variant(42),
                              Variant(qint64(1) << 40),
                              Variant(2.5),
                              Variant("texto"),
                              Variant(QByteArray("\x00\x01", 2)),
                              Variant::FromDate(EncodeDateTime(2024, 3, 5, 14, 7, 9, 45))};
    for (const auto& v : values) {
        const Variant back = FromQVariant(ToQVariant(v));
        EXPECT_EQ(back.VarType(), v.VarType()) << VarTypeAsText(v.VarType()).toStdString();
        // Arrays are left out because comparing them raises an error; for the bytes the kind alone
        // is checked.
        if (!VarIsArray(v)) {
            EXPECT_TRUE(back == v);
        }
    }
    const Variant list = FromQVariant(QVariantList{1, QStringLiteral("a")});
    // A list becomes an array that starts at 0, so two items give an upper bound of 1.
    EXPECT_EQ(VarArrayHighBound(list, 1), 1);
    EXPECT_EQ(list.GetElement(1).AsString(), QStringLiteral("a"));
}
