/*
 * Checks how StringToList splits a text into list items: delimiters, quoted parts, name=value
 * pairs, repeated items and trimming. Two tables drive most of it, one pairing texts with the
 * resulting items, the other pairing faulty texts with the message raised and the items added
 * before the error. Separate tests cover what depends on the list's earlier content, on its
 * name/value separator and on the trace output. UpdateCount is compared with 0 after normal and
 * failing calls alike, because an update left open would outlast the call.
 */
#include "base/qelutilsbase.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The settings callers pass: line feed, "," and ";" between items, both quotes, "=".
const TQelCharSet kDelims("\n,;");
// Either quote can open a quoted part, and the other one is then an ordinary character inside it.
const TQelCharSet kQuotes("\"'");

// One text with its two varying settings; the test fixes the rest: the list is cleared first, with
// kDelims, kQuotes and "=" as the name/value separator.
struct ListCase {
    const char* text;
    bool keepDuplicates;
    bool trim;
    QStringList expected;
};

class StringToListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(StringToListTest, ParsesTheTextIntoItems) {
    const ListCase& c = GetParam();
    TStringList list;
    StringToList(U(c.text), &list, true, c.keepDuplicates, kDelims, kQuotes, QLatin1Char('='),
                 c.trim);
    EXPECT_EQ(list.ToQStringList(), c.expected);
    EXPECT_EQ(list.UpdateCount(), 0);
}

// Without duplicates, a repeated name keeps its last value, so x=1;x=2 gives x=2. Delimiters
// inside quotes are plain text ('a;b'=c gives a;b=c), and a doubled quote stands for one ('it''s'
// gives it's). Empty items vanish, so ;;a,, leaves just a. A carriage return is dropped before a
// line feed but stays in the middle of an item, as in the last case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToListTest,
    ::testing::Values(
        ListCase{"a;b;a", false, false, {"a", "b"}},
        ListCase{"a;b;a", true, false, {"a", "b", "a"}}, ListCase{"x=1;x=2", false, false, {"x=2"}},
        ListCase{"x=1;x=2", true, false, {"x=1", "x=2"}},
        // A name with an empty value: nothing, unless every item is kept (then the bare name).
        ListCase{"x=", false, false, {}}, ListCase{"x=", true, false, {"x"}},
        ListCase{"'a;b'=c", false, false, {"a;b=c"}},
        ListCase{"a='b;c',d", false, false, {"a=b;c", "d"}},
        ListCase{"'it''s';\"x\"\"y\"", false, false, {"it's", "x\"y"}},
        // "=" inside a value is an ordinary character.
        ListCase{"a=b=c", false, false, {"a=b=c"}}, ListCase{";;a,,\n", false, false, {"a"}},
        // Blanks stay without trim; with it they go around parts, but not inside quotes.
        ListCase{" a = b ; c ", false, false, {" a = b ", " c "}},
        ListCase{" a = b ; c ", false, true, {"a=b", "c"}},
        ListCase{" ' a ' = \" b \" ; c", false, true, {" a = b ", "c"}},
        ListCase{"\ta\t\r\n b", false, true, {"a", "b"}},
        // Windows line ends.
        ListCase{"a\r\nb=1\r\nc\r\n", false, false, {"a", "b=1", "c"}},
        ListCase{"'a'\r\n'b'\r\n", false, false, {"a", "b"}},
        ListCase{"a\rb", false, false, {"a\rb"}}));

// The clear flag is set in the first call, yet "keep" survives: an empty text has to end the call
// before the list is cleared. A null list must be accepted as well.
TEST(StringToList, NoListOrEmptyTextDoesNothing) {
    TStringList list;
    list.Add(QStringLiteral("keep"));
    StringToList(QString(), &list, true, false, kDelims, kQuotes, QLatin1Char('='), false);
    EXPECT_EQ(list.ToQStringList(), QStringList{"keep"});
    StringToList(QStringLiteral("a"), nullptr, true, false, kDelims, kQuotes, QLatin1Char('='),
                 false);
}

// The first call works on the existing items: "x=" removes x=1, "a" is already there and is not
// repeated, and "b" is appended, leaving a, b. The second call clears first, so only c remains.
TEST(StringToList, AddsToOrClearsTheList) {
    TStringList list;
    list.Add(QStringLiteral("x=1"));
    list.Add(QStringLiteral("a"));
    StringToList(QStringLiteral("x=;a;b"), &list, false, false, kDelims, kQuotes, QLatin1Char('='),
                 false);
    EXPECT_EQ(list.ToQStringList(), (QStringList{"a", "b"}));
    StringToList(QStringLiteral("c"), &list, true, false, kDelims, kQuotes, QLatin1Char('='),
                 false);
    EXPECT_EQ(list.ToQStringList(), QStringList{"c"});
}

// With a blank among the delimiters, the quotes are what keeps 'a b' together as one value.
TEST(StringToList, BlankAndSemicolonDelimiters) {
    TStringList list;
    StringToList(QStringLiteral("user=ana pass='a b',x;y"), &list, true, true, TQelCharSet(" ,;"),
                 kQuotes, QLatin1Char('='), false);
    EXPECT_EQ(list.ToQStringList(), (QStringList{"user=ana", "pass=a b", "x", "y"}));
}

TEST(StringToList, NameValueSeparatorOfTheList) {
    // An empty list takes over the separator passed in, so it changes from ":" to "=" and Values
    // can find the name a.
    TStringList empty;
    empty.SetNameValueSeparator(QLatin1Char(':'));
    StringToList(QStringLiteral("a=1"), &empty, false, false, kDelims, kQuotes, QLatin1Char('='),
                 false);
    EXPECT_EQ(empty.NameValueSeparator(), QLatin1Char('='));
    EXPECT_EQ(empty.Values(QStringLiteral("a")), QStringLiteral("1"));

    // With b:2 in the list the separator can no longer change, and the call has to fail before it
    // touches the items or leaves an update open.
    TStringList filled;
    filled.SetNameValueSeparator(QLatin1Char(':'));
    filled.Add(QStringLiteral("b:2"));
    try {
        StringToList(QStringLiteral("a=1"), &filled, false, false, kDelims, kQuotes,
                     QLatin1Char('='), false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), U("StringToList: no se puede cambiar el delimitador nombre/valor a "
                                 "= porque ya está en :"));
    }
    EXPECT_EQ(filled.ToQStringList(), QStringList{"b:2"});
    EXPECT_EQ(filled.UpdateCount(), 0);

    // Cleared first, the list is empty when the separator is checked.
    StringToList(QStringLiteral("a=1"), &filled, true, false, kDelims, kQuotes, QLatin1Char('='),
                 false);
    EXPECT_EQ(filled.ToQStringList(), QStringList{"a=1"});
}

// The character sets vary here, unlike in ListCase, because two cases put a zero byte into them.
struct ErrorCase {
    const char* text;
    TQelCharSet delims, quotes;
    const char* message;
    QStringList kept; // items added before the error
};

class StringToListErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The items before the faulty one stay in the list; an error does not roll them back.
TEST_P(StringToListErrorTest, RaisesAndKeepsWhatWasAdded) {
    const ErrorCase& c = GetParam();
    TStringList list;
    try {
        StringToList(U(c.text), &list, true, false, c.delims, c.quotes, QLatin1Char('='), false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), U(c.message));
    }
    EXPECT_EQ(list.ToQStringList(), c.kept);
    EXPECT_EQ(list.UpdateCount(), 0);
}

// The string_view lengths are explicit because a C string would end at the zero byte and the set
// would lack it. In 'b' ;c the blank after the closing quote is an error since trimming is off. A
// second "=" after a quoted value has its own message, different from the one for other text after
// a quote, as in 'b'c.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToListErrorTest,
    ::testing::Values(
        ErrorCase{"a",
                  TQelCharSet(std::string_view(";\0", 2)),
                  kQuotes,
                  "StringToList: no se puede usar #0 como delimitador o marcador de strings",
                  {}},
        ErrorCase{"a",
                  kDelims,
                  TQelCharSet(std::string_view("\0", 1)),
                  "StringToList: no se puede usar #0 como delimitador o marcador de strings",
                  {}},
        ErrorCase{"a;b;'c",
                  kDelims,
                  kQuotes,
                  "StringToList: Cadena citada sin ' de cierre (a;b;'c).",
                  {"a", "b"}},
        ErrorCase{"a;\"c''",
                  kDelims,
                  kQuotes,
                  "StringToList: Cadena citada sin \" de cierre (a;\"c'').",
                  {"a"}},
        ErrorCase{"a;'b'c",
                  kDelims,
                  kQuotes,
                  "StringToList: Cadena citada sin separador detrás (a;'b'c).",
                  {"a"}},
        ErrorCase{"'b' ;c",
                  kDelims,
                  kQuotes,
                  "StringToList: Cadena citada sin separador detrás ('b' ;c).",
                  {}},
        ErrorCase{"x=1;a='b'=c",
                  kDelims,
                  kQuotes,
                  "StringToList: Cadena errónea nombre=valor¿=valor? (x=1;a='b'=c).",
                  {"x=1"}}));

// Reads the texts of the lines the trace writer puts into a temporary file.
TEST(StringToList, TracesTheSettingsAndEveryChange) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.log"));
    InitTrace(tlAll, file, QString(), -1, false, false);
    TStringList list;
    StringToList(QStringLiteral("a=1;b;b"), &list, true, false, kDelims, kQuotes, QLatin1Char('='),
                 false);
    StringToList(QStringLiteral("c"), &list, false, true, TQelCharSet(";"), kQuotes,
                 QLatin1Char('='), false);
    // Tracing is switched off before the file is read back, so the tests that follow add nothing
    // to it.
    InitTrace(tlNone, QString(), QString(), -1, false, false);

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"))) {
        // The text of a trace line follows this marker, which is 8 characters long, hence p + 8.
        // Lines without the marker are ignored.
        const qsizetype p = line.indexOf(QStringLiteral("65001): "));
        if (p >= 0)
            lines << line.mid(p + 8);
    }
    // The character sets appear as hex bytes. The first whitespace set lacks 0A because the line
    // feed is a delimiter in that call; in the second call, where only ";" delimits, it is back.
    // The repeated b of the first text leaves no line, as it does not change the list.
    EXPECT_EQ(lines, (QStringList{
                         "StringToList(delims: 0A2C3B, nombreValorDelim: =, >a=1;b;b<",
                         "Whitespaces: 090D20",
                         "Values[a] := 1",
                         "Add(b)",
                         "StringToList(delims: 3B, nombreValorDelim: =, >c<",
                         "Whitespaces: 090A0D20",
                         "Add(c)",
                     }));
}

} // namespace
