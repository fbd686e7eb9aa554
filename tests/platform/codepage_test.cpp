#include "platform/rtl/codepage.h"
#include "platform/rtl/exceptions.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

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

// The upper half of each Windows set against the system's iconv: every byte iconv decodes gives
// the same character, and every byte iconv refuses (unassigned) gives the control character of
// the same number, or a private-use character where that number is a Latin-1 letter; such a
// letter is then not in the set and encodes to '?'.
TEST_P(SingleByteCodePage, UpperHalfAgreesWithIconv) {
    const unsigned cp = GetParam();
    if (cp < 1250 || cp > 1254)
        GTEST_SKIP() << "not a Windows set";
    // One byte per line: with -c iconv leaves the line of an unassigned byte empty.
    QByteArray lines;
    for (int b = 0x80; b < 0x100; ++b)
        lines += char(b) + QByteArray("\n");
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"),
                {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("CP%1").arg(cp),
                 QStringLiteral("-t"), QStringLiteral("UTF-8")});
    ASSERT_TRUE(iconv.waitForStarted());
    iconv.write(lines);
    iconv.closeWriteChannel();
    ASSERT_TRUE(iconv.waitForFinished());
    const QStringList theirs = QString::fromUtf8(iconv.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(theirs.size(), 128);
    for (int b = 0x80; b < 0x100; ++b) {
        const QByteArray byte(1, char(b));
        const QString ours = CodePageToString(byte, cp);
        const QString& expected = theirs[b - 0x80];
        if (!expected.isEmpty()) {
            EXPECT_EQ(ours, expected) << cp << " byte " << std::hex << b;
            continue;
        }
        ASSERT_EQ(ours.size(), 1);
        const char16_t c = ours.at(0).unicode();
        if (b < 0xA0) {
            EXPECT_EQ(c, char16_t(b)) << cp << " unassigned byte " << std::hex << b;
        } else {
            EXPECT_TRUE(c >= 0xE000 && c <= 0xF8FF) << cp << " unassigned byte " << std::hex << b;
            EXPECT_EQ(StringToCodePage(QString(QChar(char16_t(b))), cp), QByteArray("?"))
                << cp << " letter " << std::hex << b;
        }
        EXPECT_EQ(StringToCodePage(ours, cp), byte) << cp << " byte " << std::hex << b;
    }
}

TEST(CodePage, TheLettersMissingFrom1253AreNotItsUnassignedBytes) {
    EXPECT_EQ(StringToCodePage(QStringLiteral("ªÒÿ"), 1253), QByteArray("???"));
    const QString decoded = CodePageToString(QByteArray("\xAA\xD2\xFF"), 1253);
    EXPECT_EQ(decoded, QString::fromUtf16(u"\uF8F9\uF8FA\uF8FB"));
    EXPECT_EQ(StringToCodePage(decoded, 1253), QByteArray("\xAA\xD2\xFF"));
}

TEST(CodePage, SpanishTextSurvivesTheSetsThatHoldIt) {
    const QString text = QStringLiteral("Año, señal: ¿Qué pingüino? ¡Olé! Ç 12,50 €");
    for (unsigned cp : {1252u, 65001u, 0u})
        EXPECT_EQ(CodePageToString(StringToCodePage(text, cp), cp), text) << cp;
    EXPECT_EQ(StringToCodePage(QStringLiteral("Año €"), 1252), QByteArray("A\xF1o \x80"));
    EXPECT_EQ(StringToCodePage(QStringLiteral("Año"), 65001), QByteArray("A\xC3\xB1o"));
}

TEST(CodePage, CharactersMissingFromASingleByteSetBecomeQuestionMarks) {
    EXPECT_EQ(StringToCodePage(QStringLiteral("€ Ω"), 28591), QByteArray("? ?"));
    EXPECT_EQ(StringToCodePage(QStringLiteral("aΩb"), 1252), QByteArray("a?b"));
    // A character outside the basic plane is one character, so one mark.
    EXPECT_EQ(StringToCodePage(QStringLiteral("a\U0001F600b"), 1252), QByteArray("a?b"));
}

// The characters that would become "?" are found before anything is written.
TEST(CodePage, TheFirstCharacterASetCannotHoldIsFound) {
    struct Caso {
        const char* texto;
        unsigned codePage;
        qsizetype posicion;
    } casos[] = {
        {"Ñandú 5 € ¿sí", 1252, -1},
        {"Ñandú 5 € ¿sí", 28591, 8},
        {"a😀", 1252, 1},
        {"a😀", 65001, -1},
        {"ŀ", 1252, 0},
        {"ŀ", 1250, 0},
        {"ł", 1250, -1},
        {"e\u0301", 1252, 1},
        {"ÿ", 65535, -1},
        {"Ā", 65535, 0},
    };
    for (const Caso& c : casos) {
        const QString texto = QString::fromUtf8(c.texto);
        EXPECT_EQ(FirstUnencodable(texto, c.codePage), c.posicion) << c.texto << " " << c.codePage;
        EXPECT_EQ(StringToCodePage(texto, c.codePage).contains('?'), c.posicion >= 0) << c.texto;
    }
    EXPECT_EQ(CodePageName(1252), QStringLiteral("WIN1252"));
}

// The bytes a Windows set leaves unassigned (those iconv refuses to decode) decode to stand-ins
// that survive a file's round trip, but text is not to be kept in them: the database takes them
// for no character. Every other byte's character is held.
TEST(CodePage, CharactersOfUnassignedBytesAreNotHeld) {
    struct Caso {
        unsigned codePage;
        QByteArray sinAsignar;
    } casos[] = {
        {1250, QByteArray("\x81\x83\x88\x90\x98")},
        {1251, QByteArray("\x98")},
        {1252, QByteArray("\x81\x8D\x8F\x90\x9D")},
        {1253, QByteArray("\x81\x88\x8A\x8C\x8D\x8E\x8F\x90\x98\x9A\x9C\x9D\x9E\x9F\xAA\xD2\xFF")},
        {1254, QByteArray("\x81\x8D\x8E\x8F\x90\x9D\x9E")},
    };
    for (const Caso& c : casos) {
        for (int b = 0x80; b < 0x100; ++b) {
            const QByteArray byte(1, char(b));
            const QString texto = QStringLiteral("ab") + CodePageToString(byte, c.codePage);
            EXPECT_EQ(FirstUnencodable(texto, c.codePage), c.sinAsignar.contains(char(b)) ? 2 : -1)
                << c.codePage << " " << b;
            EXPECT_EQ(StringToCodePage(texto, c.codePage), "ab" + byte) << c.codePage << " " << b;
        }
    }
    // ISO 8859-1 assigns every byte.
    EXPECT_EQ(FirstUnencodable(QStringLiteral("a\u0081"), kCodePageLatin1), -1);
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
    EXPECT_THROW(StringToCodePage(QStringLiteral("x"), 1255), EConvertError);
}

} // namespace
