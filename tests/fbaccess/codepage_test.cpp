/*
 * Checks the conversion between bytes and QString in both directions, for the single-byte sets,
 * UTF-8 and the reading without a character set. A round trip over all 256 byte values shows that
 * nothing is lost, and fixed chart points show that the characters are the right ones. The
 * remaining tests cover replacement of missing characters and the refusal of other code pages.
 * Nothing is shared between the tests, and every conversion gets its code page as a number.
 */
#include "platform/rtl/codepage.h"
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

namespace {

// Byte i stands at index i, so the position of a mismatch is also the byte value that failed.
QByteArray AllBytes() {
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

class SingleByteCodePage : public ::testing::TestWithParam<unsigned> {};

TEST_P(SingleByteCodePage, EveryByteValueSurvivesARoundTrip) {
    const QByteArray bytes = AllBytes();
    const QString text = CodePageToString(bytes, GetParam());
    // One byte has to give exactly one UTF-16 unit, even where a set leaves the position
    // unassigned.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(StringToCodePage(text, GetParam()), bytes);
}

INSTANTIATE_TEST_SUITE_P(CodePages, SingleByteCodePage,
                         ::testing::Values(1250u, 1251u, 1252u, 1253u, 1254u, 28591u, 65535u));

struct ChartPoint {
    unsigned codePage;
    unsigned char byte;
    char16_t character;
};

class CodeChart : public ::testing::TestWithParam<ChartPoint> {};

// Points of the published charts where the sets differ from Latin-1, so a shifted or swapped
// table shows.
TEST_P(CodeChart, ByteMapsToTheChartsCharacterAndBack) {
    const ChartPoint p = GetParam();
    const QByteArray byte(1, char(p.byte));
    // Both directions are checked on their own, because two tables with the same mistake would
    // still pass a round trip.
    EXPECT_EQ(CodePageToString(byte, p.codePage), QString(QChar(p.character)));
    EXPECT_EQ(StringToCodePage(QString(QChar(p.character)), p.codePage), byte);
}

INSTANTIATE_TEST_SUITE_P(
    Charts, CodeChart,
    ::testing::Values(ChartPoint{1252, 0x80, u'€'}, ChartPoint{1252, 0x9F, u'Ÿ'},
                      ChartPoint{1252, 0xF1, u'ñ'}, ChartPoint{1252, 0x81, 0x0081},
                      ChartPoint{1250, 0x8A, u'Š'}, ChartPoint{1250, 0xA5, u'Ą'},
                      ChartPoint{1251, 0xC0, u'А'}, ChartPoint{1251, 0xB8, u'ё'},
                      ChartPoint{1253, 0xC1, u'Α'}, ChartPoint{1253, 0xA2, u'Ά'},
                      ChartPoint{1254, 0xD0, u'Ğ'}, ChartPoint{1254, 0xFD, u'ı'},
                      ChartPoint{28591, 0xA4, u'¤'}));

TEST(CodePage, SpanishTextSurvivesTheSetsThatHoldIt) {
    const QString text = QStringLiteral("Año, señal: ¿Qué pingüino? ¡Olé! Ç 12,50 €");
    for (unsigned cp : {1252u, 65001u, 0u})
        EXPECT_EQ(CodePageToString(StringToCodePage(text, cp), cp), text) << cp;
    // Page 0 is held to the round trip only; for 1252 and 65001 the exact bytes count: ñ is F1 in
    // one and C3 B1 in the other.
    EXPECT_EQ(StringToCodePage(QStringLiteral("Año €"), 1252), QByteArray("A\xF1o \x80"));
    EXPECT_EQ(StringToCodePage(QStringLiteral("Año"), 65001), QByteArray("A\xC3\xB1o"));
}

TEST(CodePage, CharactersMissingFromASingleByteSetBecomeQuestionMarks) {
    EXPECT_EQ(StringToCodePage(QStringLiteral("€ Ω"), 28591), QByteArray("? ?"));
    EXPECT_EQ(StringToCodePage(QStringLiteral("aΩb"), 1252), QByteArray("a?b"));
    // A character outside the basic plane is one character, so one mark.
    EXPECT_EQ(StringToCodePage(QStringLiteral("a\U0001F600b"), 1252), QByteArray("a?b"));
}

TEST(CodePage, NoneTakesTheBytesAsTheyCome) {
    // UTF-8 bytes read without a character set stay one character per byte.
    EXPECT_EQ(CodePageToString(QByteArray("\xC3\xB1"), kCodePageNone), QStringLiteral("Ã±"));
}

TEST(CodePage, UnsupportedCodePageRaises) {
    EXPECT_FALSE(IsSupportedCodePage(437));
    EXPECT_TRUE(IsSupportedCodePage(1254));
    try {
        CodePageToString("x", 437);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Code page 437 is not supported"));
    }
    // The way back refuses an unsupported page too, instead of filling the result with question
    // marks.
    EXPECT_THROW(StringToCodePage(QStringLiteral("x"), 1255), EConvertError);
}

} // namespace
