/*
 * Checks the basic text helpers: character sets, folding to ASCII, hex output, shortening, name
 * and number rules, quoting, joining, name=value pairs and cutting tokens, plus the naming and
 * search of components. The tests mainly run tables of inputs and expected results, either in a
 * loop or as parameterized tests. The helpers build on the same quoting rule, where a doubled
 * quote inside quotes stands for one, so a change to it shows in the quoting, joining, pair and
 * token tests alike. The token cutters work on the text they are given and shorten it, so their
 * tests check the return value, the token and what is left.
 */
#include "base/qelutilsbase.h"

#include "base/trace.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/tracecapture.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace {

// For literals with letters outside ASCII. QString::fromLatin1, used for the plain tables, would
// turn each byte of such a letter into a character of its own.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// ---- TQelCharSet -------------------------------------------------------------------------------

TEST(QelCharSet, TraceFormListsMemberCodesInAscendingOrder) {
    // Each member is written as two hex digits, so "=;" comes out as 3B3D whatever the order in
    // which it was given.
    EXPECT_EQ(TQelCharSet("=;").TraceString(), QStringLiteral("3B3D"));
    EXPECT_EQ(TQelCharSet().TraceString(), QString());
    // The length is given because the set contains a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(TQelCharSet(std::string_view("\0\xff", 2)).TraceString(), QStringLiteral("00FF"));
    // Taking away characters that are not in the set, here the comma and the semicolon, changes
    // nothing.
    EXPECT_EQ((TQelCharSet("\t\n\r ") - TQelCharSet("\n,;")).TraceString(),
              QStringLiteral("090D20"));
}

TEST(QelCharSet, CharactersAbove255AreNeverMembers) {
    // The euro sign is U+20AC. Cutting it to eight bits would make AC a member by mistake, which
    // the last check rules out; ñ is U+00F1 and fits.
    const TQelCharSet set(U("añ€"));
    EXPECT_TRUE(set.Contains(QLatin1Char('a')));
    EXPECT_TRUE(set.Contains(QChar(0xF1)));
    EXPECT_FALSE(set.Contains(QChar(0x20AC)));
    EXPECT_FALSE(set.Contains(QChar(0xAC)));
}

// ---- StringToASCII -----------------------------------------------------------------------------

struct AsciiCase {
    // Raw bytes, so that the table can hold malformed sequences that a QString could not carry.
    QByteArray input;
    // Stands for each character that can't be written. When it is empty, hex digits are written:
    // those of the first byte for a well-formed character, those of each byte for a malformed
    // sequence.
    const char* replacement;
    // `fold` turns accented letters into plain ones, `utf8` chooses between UTF-8 and
    // Windows-1252, and `printable` also replaces control bytes, which otherwise stay as they are.
    bool fold, utf8, printable;
    const char* expected;
};

class StringToASCIITest : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(StringToASCIITest, FoldsToSevenBitText) {
    const AsciiCase& c = GetParam();
    EXPECT_EQ(
        StringToASCII(c.input, QString::fromLatin1(c.replacement), c.fold, c.utf8, c.printable),
        QString::fromLatin1(c.expected));
}

// The euro sign is one character of three bytes and gives just E2, whereas the cut-off sequence E2
// 82 gives E282. After a bad C3 the "(" is read again as ordinary text. The byte 7F counts as a
// control byte. The literal with 80 is split before its "b" because a hex escape would take the
// "b" as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToASCIITest,
    ::testing::Values(
        // ä is not folded: its first byte C3 stands for it.
        AsciiCase{QByteArray("\xc3\xa1\xc3\x89\xc3\xad\xc3\x93\xc3\xa4"), "", true, true, false,
                  "aEiOC3"},
        AsciiCase{QByteArray("\xc3\xa1\xc3\xa4"), "?", true, true, false, "a?"},
        AsciiCase{QByteArray("\xc3\xba\xc3\x9a\xc3\xbc\xc3\x9c\xc3\xb1\xc3\x91"), "", true, true,
                  false, "uUuUnN"},
        AsciiCase{QByteArray("\xc3\xa1"), "", false, true, false, "C3"},
        AsciiCase{QByteArray("\xe2\x82\xac!"), "", true, true, false, "E2!"},
        AsciiCase{QByteArray("\xf0\x9f\x98\x80x"), "*", true, true, false, "*x"},
        // Malformed: a lone continuation byte, a truncated sequence, a byte that starts nothing.
        AsciiCase{QByteArray("a\x80"
                             "b"),
                  "", true, true, false, "a80b"},
        AsciiCase{QByteArray("a\xc3"), "", true, true, false, "aC3"},
        AsciiCase{QByteArray("\xe2\x82"), "", true, true, false, "E282"},
        AsciiCase{QByteArray("\xc3(x"), "", true, true, false, "C3(x"},
        AsciiCase{QByteArray("\xff"), "", true, true, false, "FF"},
        // Control bytes.
        AsciiCase{QByteArray("a\tb"), "", true, true, true, "a09b"},
        AsciiCase{QByteArray("a\tb"), "", true, true, false, "a\tb"},
        AsciiCase{QByteArray("a\tb\x7f"), "_", true, true, true, "a_b_"},
        AsciiCase{QByteArray("a\tb"), "", true, false, true, "a09b"},
        // Windows-1252.
        AsciiCase{QByteArray("\xe1\xd1\xfc\x80"), "", true, false, false, "aNu80"},
        AsciiCase{QByteArray("\xe1"), "", false, false, false, "E1"},
        AsciiCase{QByteArray(), "", true, true, false, ""}));

// The overload for QString goes by UTF-8 bytes too: the euro sign gives E2, its first byte there,
// and not its code 20AC.
TEST(StringToASCII, ProgramTextIsFoldedThroughItsUtf8Bytes) {
    EXPECT_EQ(StringToASCII(U("Ñandú €")), QStringLiteral("Nandu E2"));
}

// The capture must exist before the first call, since it is where the warnings are looked up
// afterwards.
TEST(StringToASCII, MalformedByteWritesOneWarningAndGoesOn) {
    TraceCapture trace;
    // The bad byte has index 2 and the warning says 3, so positions count from 1.
    EXPECT_EQ(StringToASCII(QByteArray("xy\x80zz")), QStringLiteral("xy80zz"));
    // The excerpt starts 11 bytes before the byte, cut at the start of the text.
    const QByteArray longer = QByteArray(15, 'a') + "\xc3\xb1" + QByteArray("\x80") + "0123456789";
    EXPECT_EQ(StringToASCII(longer),
              QString(15, QLatin1Char('a')) + QStringLiteral("n800123456789"));
    const QStringList lines = trace.Lines();
    // Two lines must exist before they are read by index.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], U("StringToASCII non UTF-8 found at 3 xy\xef\xbf\xbdzz"));
    EXPECT_EQ(lines[1], U("StringToASCII non UTF-8 found at 18 aaaaaaaaa\xc3\xb1\xef\xbf\xbd"
                          "01234567"));
}

// ---- BytesToHexStr -----------------------------------------------------------------------------

TEST(BytesToHexStr, BreaksLinesAfterEveryHalfLineLenBytes) {
    QByteArray forty;
    for (int i = 0; i < 40; ++i)
        forty += char(i);
    QString fortyHex;
    for (int i = 0; i < 40; ++i)
        fortyHex += QString::asprintf("%02X", i);
    // The line length counts hex digits, so 80 means 40 bytes. The break comes as soon as a line
    // is full, even if nothing follows, so exactly 40 bytes end with a line break while a last,
    // shorter line has none.
    EXPECT_EQ(BytesToHexStr(forty, 80), fortyHex + QStringLiteral("\r\n"));
    EXPECT_EQ(BytesToHexStr(forty + char(0xAB), 80), fortyHex + QStringLiteral("\r\nAB"));
    // The explicit size keeps the leading zero byte. With a length of 4 the break comes after two
    // bytes.
    EXPECT_EQ(BytesToHexStr(QByteArray("\x00\xab\xff", 3), 4), QStringLiteral("00AB\r\nFF"));
    EXPECT_EQ(BytesToHexStr(QByteArray(), 80), QString());
    // A line length below 2 would divide by zero: one line instead.
    EXPECT_EQ(BytesToHexStr(QByteArray("\x01\x02"), 1), QStringLiteral("0102"));
}

// ---- TruncateStr, StripNumSuffix, ApplyCharCase, IsIntegerStr ---------------------------------

TEST(TruncateStr, CutsAndAppendsTheSuffix) {
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    // The suffix counts towards the limit: 20 leaves 17 letters and three dots. A text that just
    // fits, as at 30, is not cut. When the limit is shorter than the suffix, the suffix itself is
    // cut, so 2 gives two dots; 0 or less gives an empty text.
    struct Case {
        QString s;
        int maxLen;
        const char *suffix, *expected;
    } cases[] = {
        {thirty, 20, "...", "abcdefghijklmnopq..."},
        {thirty, 30, "...", "abcdefghijklmnopqrstuvwxyz0123"},
        {thirty, 2, "...", ".."},
        {thirty, 3, "...", "..."},
        {thirty, 4, "...", "a..."},
        {thirty, 5, "", "abcde"},
        {thirty, 0, "...", ""},
        {thirty, -1, "...", ""},
        {QString(), 0, "...", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TruncateStr(c.s, c.maxLen, QString::fromLatin1(c.suffix)),
                  QString::fromLatin1(c.expected))
            << c.maxLen << " " << c.suffix;
}

// Only the part after the last underscore is looked at, and it goes only if all of it reads as an
// integer, sign included. So CAMPO_2_3 loses one number and not both, CAMPO_-1 loses its end, and
// CAMPO_2x stays whole.
TEST(StripNumSuffix, DropsATrailingUnderscoreNumber) {
    const char* cases[][2] = {
        {"CAMPO_2", "CAMPO"},  {"CAMPO_A", "CAMPO_A"},   {"CAMPO_2_3", "CAMPO_2"},
        {"CAMPO_", "CAMPO_"},  {"CAMPO", "CAMPO"},       {"_5", ""},
        {"CAMPO_-1", "CAMPO"}, {"CAMPO_2x", "CAMPO_2x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripNumSuffix(QString::fromLatin1(c[0])), QString::fromLatin1(c[1])) << c[0];
}

// The second text is a set of delimiter characters, and the last one found in the name decides.
// With "-." the name " X . 5" is cut at the dot and the blanks around X go too. If what follows is
// not a number, the name comes back unchanged.
TEST(StripNumSuffixEx, UsesTheLastDelimiterAndTrimsTheRest) {
    const char* cases[][3] = {
        {"NOMBRE - 12", "-", "NOMBRE"},
        {"A.B.7", ".", "A.B"},
        {" X . 5", "-.", "X"},
        {"X-Y", "-", "X-Y"},
        {"X_1", "-", "X_1"},
        {"X- 1", "-", "X"}, // " 1" reads as an integer
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripNumSuffixEx(QString::fromLatin1(c[0]), QString::fromLatin1(c[1])),
                  QString::fromLatin1(c[2]))
            << c[0];
}

// The two directions differ on purpose in these expectations: ñ becomes Ñ, but Ñ stays as it is
// when lowering. A value outside the enumeration acts like ccNone.
TEST(ApplyCharCase, UpperIsFullLowerOnlyTouchesAToZ) {
    EXPECT_EQ(ApplyCharCase(U("añoÑ"), ccUpper), U("AÑOÑ"));
    EXPECT_EQ(ApplyCharCase(U("AÑOñ"), ccLower), U("aÑoñ"));
    EXPECT_EQ(ApplyCharCase(U("AbÑ"), ccNone), U("AbÑ"));
    EXPECT_EQ(ApplyCharCase(U("AbÑ"), static_cast<TQelCharCase>(7)), U("AbÑ"));
}

TEST(IsIntegerStr, AcceptsWhatTheIntegerReadingAccepts) {
    // Leading blanks, a sign and the hex prefixes $, 0x and X are accepted, also a sign before the
    // prefix. Decimal numbers must fit a signed 32-bit integer, while hex ones may use all 32
    // bits, so $FFFFFFFF passes.
    const char* accepted[] = {"0",         "12",   "+7",  "-2147483648", "2147483647", " 5",
                              "$FFFFFFFF", "0x1a", "X10", "-$1",         "0007"};
    // A blank at the end or a tab at the start is refused, though a blank at the start is not. A
    // prefix or sign needs digits after it, and $100000000 needs 33 bits.
    const char* refused[] = {
        "",   "-", "2147483648", "-2147483649", "$100000000",          "5 ", "1.5", "abc",
        "0x", "$", "\t5",        "1e3",         "99999999999999999999"};
    for (const char* s : accepted)
        EXPECT_TRUE(IsIntegerStr(QString::fromLatin1(s))) << s;
    for (const char* s : refused)
        EXPECT_FALSE(IsIntegerStr(QString::fromLatin1(s))) << s;
}

// Each character becomes one star, so "secreto" gives seven and an empty value stays empty. Values
// of other names, such as Usuario, pass unchanged.
TEST(MaskSecretValue, HidesValuesOfSecretOptionNames) {
    const char* cases[][3] = {
        {"Password", "abc", "***"}, {"Contrasena", "secreto", "*******"},
        {"ClaveAcceso", "x", "*"},  {"DB_PWD", "", ""},
        {"Usuario", "abc", "abc"},  {"Contraseña", "abc", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskSecretValue(U(c[0]), U(c[1])), U(c[2])) << c[0];
}

// Only the text up to the first colon is a prefix: "a:b:c" is compared as "b:c" and so differs
// from "c". An empty prefix is dropped as well, and the rest is compared with case.
TEST(SameNodeName, IgnoresNamespacePrefixes) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"ds:Signature", "Signature", true},
        {"a:Signature", "b:Signature", true},
        {"Signature", "signature", false},
        {"Signature", "Signature", true},
        {"a:b:c", "x:b:c", true},
        {"a:b:c", "c", false},
        {":x", "x", true},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameNodeName(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same)
            << c.a << " " << c.b;
}

// ---- Components --------------------------------------------------------------------------------

class ComponentsTest : public ::testing::Test {
protected:
    // The owner becomes the parent and so deletes the object with itself. The object is returned
    // so that a test can compare it with what a search finds.
    QObject* Add(QObject* obj, const char* name) {
        obj->setParent(&owner_);
        SetComponentName(obj, QString::fromLatin1(name));
        return obj;
    }
    // Each test gets its own fixture, so names taken in one test are free in the next.
    QObject owner_;
};

// The flag makes the numbering start at 0 right away. Without it the bare name is tried first and
// the numbers start at 1.
TEST_F(ComponentsTest, UniqueComponentNameTakesTheFirstFreeCandidate) {
    EXPECT_EQ(UniqueComponentName(&owner_, QStringLiteral("Edit"), true), QStringLiteral("Edit0"));
    EXPECT_EQ(UniqueComponentName(&owner_, QStringLiteral("Edit"), false), QStringLiteral("Edit"));
    Add(new QObject, "Edit");
    Add(new QObject, "Edit1");
    Add(new QObject, "edit2"); // names compare case-sensitively
    // Edit and Edit1 are taken, while "edit2" does not block Edit2. With the flag, Edit0 is still
    // free.
    EXPECT_EQ(UniqueComponentName(&owner_, QStringLiteral("Edit"), false), QStringLiteral("Edit2"));
    EXPECT_EQ(UniqueComponentName(&owner_, QStringLiteral("Edit"), true), QStringLiteral("Edit0"));
    // Without an owner or a base name there is nothing to number, and the result is empty.
    EXPECT_EQ(UniqueComponentName(nullptr, QStringLiteral("Edit"), false), QString());
    EXPECT_EQ(UniqueComponentName(&owner_, QString(), false), QString());
}

// Both names match when case is ignored. Without a class the object added first is found; asking
// for QTimer passes over it and reaches the second, both by the metaobject argument and by the
// template form.
TEST_F(ComponentsTest, FindComponentOfClassMatchesNameIgnoringCaseAndClass) {
    QObject* plain = Add(new QObject, "Reloj");
    QObject* timer = Add(new QTimer, "reloj");
    EXPECT_EQ(FindComponentOfClass(&owner_, QStringLiteral("RELOJ")), plain);
    EXPECT_EQ(FindComponentOfClass(&owner_, QStringLiteral("RELOJ"), &QTimer::staticMetaObject),
              timer);
    EXPECT_EQ(FindComponentOfClass<QTimer>(&owner_, QStringLiteral("reloj")), timer);
    EXPECT_EQ(FindComponentOfClass(&owner_, QStringLiteral("Otro")), nullptr);
    EXPECT_EQ(FindComponentOfClass(&owner_, QString()), nullptr);
    EXPECT_EQ(FindComponentOfClass(nullptr, QStringLiteral("Reloj")), nullptr);
}

// ---- Quoting -----------------------------------------------------------------------------------

TEST(Quoting, IsQuoted) {
    struct Case {
        const char* s;
        bool quoted;
    } cases[] = {
        {"''", true},  {"'", false},     {"'''", false},   {"''''", true},
        {"'a'", true}, {"'a''b'", true}, {"'a'b'", false}, {"a'", false},
        {"'a", false}, {"", false},      {"'a'''", true},  {"'a''", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsQuoted(QString::fromLatin1(c.s), QLatin1Char('\'')), c.quoted) << c.s;
}

// Quotes are added when the text holds the delimiter or the quote itself, and inner quotes are
// doubled. A text that is already quoted is left alone, so quoting twice does no harm. The quote
// '\0' switches quoting off, and with an empty delimiter only the quote character calls for it.
TEST(Quoting, QuoteIfNeeded) {
    struct Case {
        const char* s;
        char q;
        const char *delim, *expected;
    } cases[] = {
        {"a;b", '"', ";", "\"a;b\""},
        {"\"a;b\"", '"', ";", "\"a;b\""}, // already quoted, though it holds the delimiter
        {"a\"b", '"', "", "\"a\"\"b\""},
        {"ab", '"', ";", "ab"},
        {"a;b", '\0', ";", "a;b"},
        {"a;b", '"', "", "a;b"},
        {"a;;b", '\'', ";;", "'a;;b'"},
        {"", '"', ";", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            QuoteIfNeeded(QString::fromLatin1(c.s), QLatin1Char(c.q), QString::fromLatin1(c.delim)),
            QString::fromLatin1(c.expected))
            << c.s;
}

TEST(Quoting, DequoteStripQuotesAndQuotedEnd) {
    const TQelCharSet quotes("'\"");
    // Dequoting reduces doubled quotes and stops at the first single one, so 'a'b' gives just a.
    // In 'ab'' the final pair reads as a literal quote, giving ab'. Texts whose quotes don't
    // match, or that are one lone quote, come back unchanged.
    const char* dequote[][2] = {
        {"'ab'", "ab"}, {"'a''b'", "a'b"}, {"'a'b'", "a"}, {"\"a\"", "a"}, {"'a\"", "'a\""},
        {"ab", "ab"},   {"'", "'"},        {"''", ""},     {"`a`", "`a`"}, {"'ab''", "ab'"},
    };
    for (const auto& c : dequote)
        EXPECT_EQ(Dequote(QString::fromLatin1(c[0]), quotes), QString::fromLatin1(c[1])) << c[0];
    EXPECT_EQ(Dequote(QStringLiteral("'a'"), TQelCharSet()), QStringLiteral("'a'"));

    // Unlike Dequote, this takes off the outer pair only and keeps doubled quotes inside as they
    // are.
    const char* strip[][2] = {
        {"'a''b'", "a''b"}, {"\"a\"", "a"}, {"'a\"", "'a\""}, {"'", "'"}, {"''", ""}, {"ab", "ab"},
    };
    for (const auto& c : strip)
        EXPECT_EQ(StripQuotes(QString::fromLatin1(c[0])), QString::fromLatin1(c[1])) << c[0];

    // The result is the position just after the closing quote, counted from 1: 'ab' has four
    // characters, so it gives 5, where the "=" stands in the first row. 0 means that the text does
    // not begin with a complete quoted part.
    struct EndCase {
        const char* s;
        int end;
    } ends[] = {
        {"'ab'=c", 5}, {"'ab'", 5}, {"'a''b'x", 7}, {"'ab", 0}, {"ab'", 0}, {"", 0}, {"''", 3},
    };
    for (const EndCase& c : ends)
        EXPECT_EQ(QuotedEnd(QString::fromLatin1(c.s), quotes), c.end) << c.s;
    EXPECT_EQ(QuotedEnd(QStringLiteral("'ab'"), TQelCharSet()), 0);
}

// ---- Joining -----------------------------------------------------------------------------------

TEST(Joining, ConcatSepAndAddItemSep) {
    // Both place the separator only between two non-empty texts. ConcatSep treats its two sides
    // alike and quotes either one if needed, while AddItemSep expects a list already built on the
    // left, whose separators must not be quoted. An item that is already quoted is not quoted
    // again.
    struct Case {
        const char *a, *b, *sep;
        char q;
        const char *concat, *add;
    } cases[] = {
        {"", "b", ";", '\0', "b", "b"},
        {"a", "", ";", '\0', "a", "a"},
        {"", "", ";", '\0', "", ""},
        {"a", "b", ", ", '\0', "a, b", "a, b"},
        // Only AddItemSep leaves the list text as it is.
        {"x;y", "b;c", ";", '"', "\"x;y\";\"b;c\"", "x;y;\"b;c\""},
        {"a", "\"b;c\"", ";", '"', "a;\"b;c\"", "a;\"b;c\""},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromLatin1(c.a), b = QString::fromLatin1(c.b),
                      sep = QString::fromLatin1(c.sep);
        EXPECT_EQ(ConcatSep(a, b, sep, QLatin1Char(c.q)), QString::fromLatin1(c.concat)) << c.a;
        EXPECT_EQ(AddItemSep(a, b, sep, QLatin1Char(c.q)), QString::fromLatin1(c.add)) << c.a;
    }
    EXPECT_EQ(
        AddItemStr(QStringLiteral("Consulta"), QStringLiteral("Enviada"), QStringLiteral("/")),
        QStringLiteral("Consulta/Enviada"));
    // The separator is a blank and the item contains one, so it is quoted to stay a single item.
    EXPECT_EQ(AddItemStr(QStringLiteral("-a"), QStringLiteral("x y"), QStringLiteral(" "),
                         QLatin1Char('"')),
              QStringLiteral("-a \"x y\""));
}

// Items are joined with ";" inside square brackets and are quoted only if they contain it. That
// keeps a list of delimiters readable in the messages of GetTokenS2.
TEST(Joining, StringListTraceString) {
    EXPECT_EQ(StringListTraceString({QStringLiteral(";"), QStringLiteral(";;")}),
              QStringLiteral("[\";\";\";;\"]"));
    EXPECT_EQ(StringListTraceString({QStringLiteral(","), QStringLiteral("|")}),
              QStringLiteral("[,;|]"));
    EXPECT_EQ(StringListTraceString({}), QStringLiteral("[]"));
}

// ---- name=value --------------------------------------------------------------------------------

TEST(Pairs, NameOfPairAndValueOfPair) {
    // The first "=" outside a quoted name splits the pair, so further ones belong to the value.
    // Quoted names and values come back without their quotes, and doubled quotes are reduced.
    // Without a split the whole text is the name and the value is empty.
    const TQelCharSet quotes("'\"");
    const char* cases[][3] = {
        {"a=b", "a", "b"},
        {"abc", "abc", ""},
        {"a=b=c", "a", "b=c"},
        {"a=", "a", ""},
        {"=b", "", "b"},
        {"'a=b'=c", "a=b", "c"},
        {"'a'=\"x=y\"", "a", "x=y"},
        {"'a=b'", "a=b", ""},     // quoted name without "="
        {"'a'b=c", "'a'b=c", ""}, // quoted name not directly followed by "="
        {"'a=b", "'a=b", ""},     // unclosed quote: no name=value split
        {"a='it''s'", "a", "it's"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const QString s = QString::fromLatin1(c[0]);
        EXPECT_EQ(NameOfPair(s, quotes), QString::fromLatin1(c[1])) << c[0];
        EXPECT_EQ(ValueOfPair(s, quotes), QString::fromLatin1(c[2])) << c[0];
    }
}

// ---- Tokens ------------------------------------------------------------------------------------

struct TokenCase {
    const char* s;
    const char* delim;
    char q;
    // False only for a text with nothing left to read. An empty token before a delimiter still
    // gives true.
    bool result;
    const char *token, *rest;
};

class GetTokenSTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(GetTokenSTest, CutsTheFirstToken) {
    const TokenCase& c = GetParam();
    // The token starts with old content, so the rows with an empty token show that it is
    // overwritten even when the call returns false.
    QString s = QString::fromLatin1(c.s), token = QStringLiteral("old");
    EXPECT_EQ(GetTokenS(s, token, QString::fromLatin1(c.delim), QLatin1Char(c.q)), c.result);
    EXPECT_EQ(token, QString::fromLatin1(c.token));
    EXPECT_EQ(s, QString::fromLatin1(c.rest));
}

// A quote has a meaning only at the start of a token, so a"b;c is cut at the delimiter with its
// quote kept. With '\0' as the quote, quotes are ordinary text. The row with an empty delimiter
// returns true without shortening the text, so a loop on the result needs a delimiter that is not
// empty.
INSTANTIATE_TEST_SUITE_P(Cases, GetTokenSTest,
                         ::testing::Values(TokenCase{"\"ab\";c", ";", '"', true, "ab", "c"},
                                           TokenCase{"\"a;b\"", ";", '"', true, "a;b", ""},
                                           TokenCase{"\"a\"\"b\";", ";", '"', true, "a\"b", ""},
                                           TokenCase{"\"\";x", ";", '"', true, "", "x"},
                                           TokenCase{"ab;c;d", ";", '"', true, "ab", "c;d"},
                                           TokenCase{"ab", ";", '"', true, "ab", ""},
                                           TokenCase{";c", ";", '"', true, "", "c"},
                                           TokenCase{"a\"b;c", ";", '"', true, "a\"b", "c"},
                                           TokenCase{"\"ab\";c", ";", '\0', true, "\"ab\"", "c"},
                                           TokenCase{"a::b", "::", '\'', true, "a", "b"},
                                           TokenCase{"'x'::b", "::", '\'', true, "x", "b"},
                                           TokenCase{"", ";", '"', false, "", ""},
                                           // An empty delimiter reads nothing.
                                           TokenCase{"ab", "", '"', true, "", "ab"}));

TEST(GetTokenS, SplitsAWholeText) {
    QString s = QStringLiteral("uno;\"dos;tres\";;cuatro");
    QString token;
    QStringList tokens;
    // The loop ends when the text is used up. The delimiter inside the quotes does not split, and
    // the two in a row give an empty token.
    while (GetTokenS(s, token, QStringLiteral(";"), QLatin1Char('"')))
        tokens << token;
    EXPECT_EQ(tokens, (QStringList{"uno", "dos;tres", "", "cuatro"}));
}

TEST(GetTokenS, UnterminatedTokensRaiseAndLeaveTheTextAsItWas) {
    struct Case {
        const char *s, *message;
    } cases[] = {
        {"\"abc", "GetTokenS(\"abc,;): token sin terminar(abc)"},
        {"\"a\"\"", "GetTokenS(\"a\"\",;): token sin terminar(a\")"},
        {"\"ab\"c;d", "GetTokenS(\"ab\"c;d,;): token sin terminar(ab)"},
        {"\"abcdefghijklmnopqrstuvwxyz", "GetTokenS(\"abcdefghijklmnop...,;): token sin "
                                         "terminar(abcdefghijklmnopqrstuvwxyz)"},
    };
    for (const Case& c : cases) {
        QString s = QString::fromLatin1(c.s), token;
        EXPECT_EQ(ErrorOf([&] { GetTokenS(s, token, QStringLiteral(";"), QLatin1Char('"')); }),
                  QString::fromLatin1(c.message));
        // The text is changed only on success, so a caller that catches the error still has all of
        // it.
        EXPECT_EQ(s, QString::fromLatin1(c.s));
    }
}

struct Token2Case {
    const char* s;
    // Order matters only where two delimiters match at the same place. An empty list means ";"
    // alone.
    QStringList delims;
    bool result;
    const char *token, *rest;
};

class GetTokenS2Test : public ::testing::TestWithParam<Token2Case> {};

TEST_P(GetTokenS2Test, CutsTheFirstToken) {
    const Token2Case& c = GetParam();
    QString s = QString::fromLatin1(c.s), token = QStringLiteral("old");
    // Either quote may open a token and the same one must close it, so the apostrophe in "it's" is
    // ordinary text.
    EXPECT_EQ(GetTokenS2(s, token, c.delims, TQelCharSet("'\"")), c.result);
    EXPECT_EQ(token, QString::fromLatin1(c.token));
    EXPECT_EQ(s, QString::fromLatin1(c.rest));
}

// With ";" listed before ";;", the text "a;;b" leaves ";b"; the other way round it leaves "b". In
// "a,b;c" the comma comes first in the text and wins, though ";" is first in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTokenS2Test,
    ::testing::Values(Token2Case{"a;;b", {";", ";;"}, true, "a", ";b"},
                      Token2Case{"a;;b", {";;", ";"}, true, "a", "b"},
                      Token2Case{"a,b;c", {";", ","}, true, "a", "b;c"},
                      Token2Case{"a;b", {}, true, "a", "b"},
                      Token2Case{"'a;b'|c", {"|"}, true, "a;b", "c"},
                      Token2Case{"\"it's\"", {}, true, "it's", ""},
                      Token2Case{"'x''y';", {}, true, "x'y", ""},
                      Token2Case{"abc", {}, true, "abc", ""}, Token2Case{"", {}, false, "", ""},
                      // An empty delimiter after one that matches is never reached.
                      Token2Case{";x", {";", ""}, true, "", "x"}));

// The delimiters appear as StringListTraceString writes them, and 2227 is the trace form of the
// quote set: codes 22 and 27 in ascending order. The empty delimiter raises here because "|" does
// not match at the first character, so the search goes on to it.
TEST(GetTokenS2, ErrorsNameTheTextDelimitersAndQuotes) {
    struct Case {
        const char* s;
        QStringList delims;
        const char* message;
    } cases[] = {
        {"'abc", {}, "GetTokenS2('abc,[\";\"],2227): token sin terminar(abc)"},
        {"'ab'c;d", {";", ","}, "GetTokenS2('ab'c;d,[\";\";,],2227): token sin terminar(ab)"},
        {"ab;c", {"|", ""}, "GetTokenS2(ab;c,[|],2227): delimitador vacío"},
        {"\"abcdefghijklmnopqrstuvwxyz",
         {"|"},
         "GetTokenS2(\"abcdefghijklmnop...,[|],2227): token sin "
         "terminar(abcdefghijklmnopqrstuvwxyz)"},
    };
    for (const Case& c : cases) {
        QString s = QString::fromLatin1(c.s), token;
        EXPECT_EQ(ErrorOf([&] { GetTokenS2(s, token, c.delims, TQelCharSet("'\"")); }),
                  U(c.message));
        // As with GetTokenS, a failed call leaves the text whole.
        EXPECT_EQ(s, QString::fromLatin1(c.s));
    }
}

} // namespace
