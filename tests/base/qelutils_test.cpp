// Strings and comments, brackets, the tokenizer, words, application variables and signer names.
#include "base/qelutils.h"

#include "base/qeldateutils.h"
#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/tobject.h"
#include "support/errorof.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds failure messages through a std::ostream, which has no operator for QString, so
// the cases convert their text here before streaming it.
std::string Std(const QString& s) {
    return s.toStdString();
}

// Drops the positions so that the case tables can list plain texts. The positions have their own
// test, TokensCarryTheirStartPositions.
QStringList Texts(const TStrTokenList& tokens) {
    QStringList texts;
    for (const TStrToken& t : tokens)
        texts << t.Text;
    return texts;
}

// ---- Strings and comments -------------------------------------------------------------------

TEST(SkipStringOrComment, StepsOverTheKindsItIsAskedFor) {
    // `pos` is where the reading starts and `after` where it must be left. Kind 0 means nothing
    // was skipped, and then both are equal.
    struct Case {
        QString s;
        qsizetype pos;
        int flags;
        int kind;
        qsizetype after;
    };
    const Case cases[] = {
        {"'it''s'", 0, sfSingleQuoted, 1, 7},
        {"x 'a' y", 2, sfSingleQuoted, 1, 5},
        {"\"ab\"c", 0, sfDoubleQuoted, 2, 4},
        {"/*/x", 0, sfBlockComment, 3, 3},
        // Quoted strings inside a block comment are stepped over whole.
        {"/* '*/' */c", 0, sfBlockComment, 3, 10},
        {"-- note\nx", 0, sfLineComment, 4, 8},
        {"-- note", 0, sfLineComment, 4, 7},
        {"'x'", 0, sfDoubleQuoted | sfBlockComment, 0, 0},
        {"-x", 0, sfLineComment, 0, 0},
        {"/x", 0, sfBlockComment, 0, 0},
        {"ab", 2, 30, 0, 2},
    };
    for (const Case& c : cases) {
        // The function moves the position it is given, so each case works on a copy of its own
        // start.
        qsizetype pos = c.pos;
        EXPECT_EQ(SkipStringOrComment(c.s, pos, c.flags), c.kind) << Std(c.s);
        EXPECT_EQ(pos, c.after) << Std(c.s);
    }
}

TEST(SkipStringOrComment, UnclosedTextsRaise) {
    struct Case {
        QString s;
        int flags;
        QString message;
    };
    // Each message quotes the text in apostrophes, which is why quotes pile up at its ends. In
    // 'it'' the last two quotes read as one escaped quote, leaving the string open. In the last
    // row the quote inside the comment swallows the closing mark, so the error speaks of the
    // string and not of the comment.
    const Case cases[] = {
        {"'abc", sfSingleQuoted, "String abierto en ''abc'"},
        {"'it''", sfSingleQuoted, "String abierto en ''it'''"},
        {"\"abc", sfDoubleQuoted, "Quoted string abierto en '\"abc'"},
        {"/* abc *", sfBlockComment, "Bloque de comentario abierto en '/* abc *'"},
        {"/* 'x */", sfBlockComment, "String abierto en '/* 'x */'"},
    };
    for (const Case& c : cases) {
        qsizetype pos = 0;
        EXPECT_EQ(ErrorOf([&] { SkipStringOrComment(c.s, pos, c.flags); }), c.message);
    }
}

// Sends the trace to a file in a temporary directory for the length of one test. The trace level
// is global, so it must go back to tlNone afterwards; TearDown runs before the members are
// destroyed, so tracing is off by the time the directory is removed.
class Traced : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest leave out the test body, so no test runs
        // without a usable directory.
        ASSERT_TRUE(dir_.isValid());
        InitTrace(tlAll, dir_.filePath("trace.log"), ".old%", 0, false, false);
    }
    void TearDown() override { SetTraceLevel(tlNone); }
    // Reads the file while tracing is still on. A file that can't be opened gives an empty text,
    // so a search in it fails the test in the normal way.
    QString TraceText() const {
        QFile f(dir_.filePath("trace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir_;
};

TEST_F(Traced, FindMatchingBracketSkipsWhatTheFlagsName) {
    struct Case {
        QString s;
        qsizetype pos;
        bool skipBlanks;
        int flags;
        qsizetype expected;
    };
    // In "f(a, (b), ')')" the bracket at 1 is closed at 13 when quoted strings are skipped.
    // Without the flag the quoted bracket at 11 counts and is taken as the match. The result is -1
    // when the character at the start, after any blanks if these are to be skipped, is not an
    // opening bracket; an empty text gives the same.
    const Case cases[] = {
        {"f(a, (b), ')')", 1, false, sfSingleQuoted, 13},
        {"f(a, (b), ')')", 1, false, 0, 11},
        {" \t\n(x)", 0, true, 0, 5},
        {" (x)", 0, false, 0, -1},
        {"x(y)", 0, true, 0, -1},
        {"(a /* ) */ b)", 0, false, sfBlockComment, 12},
        {"", 0, true, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindMatchingBracket(c.s, c.pos, c.skipBlanks, c.flags), c.expected) << Std(c.s);
    // The result also goes to the trace along with the text searched, which is why this test uses
    // the fixture.
    EXPECT_TRUE(TraceText().contains("FindMatchingBracket returns 13 for 'f(a, (b), ')')'"));
}

// A missing closing bracket raises, unlike a missing opening one, which returns -1. In the first
// text the only closing bracket belongs to the inner pair; in the second it lies inside a quoted
// string that the flag skips.
TEST(FindMatchingBracket, UnclosedBracketRaises) {
    EXPECT_EQ(ErrorOf([] { FindMatchingBracket("f(a, (b)", 1, false, 0); }),
              "Paréntesis sin cerrar en 'f(a, (b)'");
    EXPECT_EQ(ErrorOf([] { FindMatchingBracket("(a')'", 0, false, sfSingleQuoted); }),
              "Paréntesis sin cerrar en '(a')''");
}

// ---- Tokenizer ------------------------------------------------------------------------------

const QString kBlanks = QStringLiteral("\"0: \t\n\r\"");

// Each quoted entry of the specification starts with a digit that decides what becomes of its
// delimiters: 0 drops them, 1 stores them as tokens and 2 ends the reading. A ":" or ")" must
// follow the digit or the name after it, and then come the delimiter characters. Entries are
// joined with ";".
TEST(TokenizeStr, SplitsAsItsCallersConfigureIt) {
    // `keep` and `drop` take the same flags as SkipStringOrComment: kept kinds stay in the token,
    // dropped ones vanish. A `max` of -1 sets no limit. `rest` is the text left unread when a
    // limit or a stop ends the reading early.
    struct Case {
        const char* what;
        QString s;
        QString spec;
        bool upper = false;
        bool trim = false;
        int max = -1;
        int keep = 0;
        int drop = 0;
        QString stop;
        bool addEmpty = false;
        QStringList expected;
        QString rest;
    };
    // Upper-casing passes over kept strings, so 'a b' stays as written while x becomes X. The two
    // kinds of stop differ: the token END is stored and leaves "c", whereas the delimiter ";" is
    // not stored and leaves " c d" with its blank. The limit counts stored delimiters too, so
    // "a(b" with a limit of two gives "a" and "(" and leaves "b".
    const Case cases[] = {
        {"table finder",
         "select a, b from T where x = '(a)'",
         kBlanks + ";\"1)()\"",
         true,
         false,
         -1,
         6,
         24,
         "",
         false,
         {"SELECT", "A,", "B", "FROM", "T", "WHERE", "X", "=", "'(a)'"},
         ""},
        {"bracket",
         "a ( b",
         kBlanks + ";\"1)()=\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         false,
         {"a", "(", "b"},
         ""},
        {"equal",
         "a=b",
         kBlanks + ";\"1)()=\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         false,
         {"a", "=", "b"},
         ""},
        {"blanks around a stored delimiter",
         "a  =  b",
         kBlanks + ";\"1)()=\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         false,
         {"a", "=", "b"},
         ""},
        {"repeated bracket",
         "a((b",
         kBlanks + ";\"1)()=\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         false,
         {"a", "(", "(", "b"},
         ""},
        {"repeated bracket, empty tokens",
         "a((b",
         kBlanks + ";\"1)()=\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         true,
         {"a", "(", "", "(", "b"},
         ""},
        {"at most three",
         "a b c d",
         kBlanks,
         false,
         false,
         3,
         0,
         0,
         "",
         false,
         {"a", "b", "c"},
         "d"},
        {"stop delimiter",
         "a b; c d",
         kBlanks + ";\"2:;\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         false,
         {"a", "b"},
         " c d"},
        {"stop token",
         "a b END c",
         kBlanks,
         false,
         false,
         -1,
         0,
         0,
         "END",
         false,
         {"a", "b", "END"},
         "c"},
        {"comments dropped",
         "a /* c */ b -- x\nc",
         kBlanks,
         false,
         false,
         -1,
         6,
         24,
         "",
         false,
         {"a", "b", "c"},
         ""},
        {"kept string holds delimiters",
         "x='a b' y",
         kBlanks + ";\"1)=\"",
         true,
         false,
         -1,
         6,
         24,
         "",
         false,
         {"X", "=", "'a b'", "Y"},
         ""},
        {"untrimmed", "a , b", "\"0:,\"", false, false, -1, 0, 0, "", false, {"a ", " b"}, ""},
        {"trimmed", "a , b", "\"0:,\"", false, true, -1, 0, 0, "", false, {"a", "b"}, ""},
        // A named delimiter takes in its own repetition when its characters include it.
        {"named delimiter",
         "a<>b<<c",
         "\"1:<=<>\"",
         false,
         false,
         -1,
         0,
         0,
         "",
         false,
         {"a", "<", "b", "<", "c"},
         ""},
        {"empty text", "", kBlanks, false, false, -1, 0, 0, "", true, {}, ""},
        {"leading delimiter, empty tokens",
         " a",
         kBlanks,
         false,
         false,
         -1,
         0,
         0,
         "",
         true,
         {"", "a"},
         ""},
        // A stop with empty tokens wanted stores no empty token after it.
        {"stop, empty tokens", "a;b", "\"2:;\"", false, false, -1, 0, 0, "", true, {"a"}, "b"},
        {"at most two, empty tokens",
         "a(b",
         "\"1:(\"",
         false,
         false,
         2,
         0,
         0,
         "",
         true,
         {"a", "("},
         "b"},
    };
    for (const Case& c : cases) {
        // Both outputs start with stale content, so a case passes only if TokenizeStr clears the
        // list and sets the rest, even for an empty text.
        TStrTokenList tokens{{"old", 9}};
        QString rest = "old";
        TokenizeStr(c.s, c.spec, c.upper, c.trim, c.max, tokens, c.keep, c.drop, c.stop, c.addEmpty,
                    rest);
        EXPECT_EQ(Texts(tokens), c.expected) << c.what;
        EXPECT_EQ(rest, c.rest) << c.what;
    }
}

// The kept string is glued to the letter before it: b'x y' is one token starting at 4, and the
// blank inside the quotes does not split it. The two blanks at 10 and 11 then put "c" at 12.
TEST(TokenizeStr, TokensCarryTheirStartPositions) {
    TStrTokenList tokens;
    QString rest;
    const QString s = "a ( b'x y'  c";
    TokenizeStr(s, kBlanks + ";\"1)()\"", false, false, -1, tokens, sfSingleQuoted, 0, "", false,
                rest);
    // The stored "(" starts where the whitespace that belongs to it starts.
    const TStrTokenList expected{{"a", 0}, {"(", 1}, {"b'x y'", 4}, {"c", 12}};
    EXPECT_EQ(tokens, expected);
}

// Errors in the specification and errors in the text both come out with the same prefix, and the
// unclosed string keeps the message that SkipStringOrComment gives it.
TEST(TokenizeStr, FailuresAreWrappedAndEmptyTheRest) {
    struct Case {
        QString s;
        QString spec;
        QString message;
    };
    // Positions in the messages count from 1 at the type digit, so position 2 is where the missing
    // ":" or ")" was expected. In 'x:ab' the separator is there, but x is no known type.
    const Case cases[] = {
        {"a", kBlanks + ";\"1(ab\"",
         "TokenizeStr exception: TokenizeStr: syntax error for parameter '1(ab', missing ':' or "
         "')' at position 2 (1(ab\")"},
        {"a", "\"x:ab\"",
         "TokenizeStr exception: TokenizeStr: wrong delimiter type for "
         "delimiter 'x:ab'"},
        {"a", "\"0\"",
         "TokenizeStr exception: TokenizeStr: syntax error for parameter '0', "
         "missing ':' or ')' at position 2 (0\")"},
        {"a 'b", kBlanks, "TokenizeStr exception: String abierto en 'a 'b'"},
    };
    for (const Case& c : cases) {
        TStrTokenList tokens;
        QString rest = "old";
        EXPECT_EQ(ErrorOf([&] {
                      TokenizeStr(c.s, c.spec, false, false, -1, tokens, sfSingleQuoted, 0, "",
                                  false, rest);
                  }),
                  c.message);
        // The rest held "old" before the call, so a failure must not leave the caller with an
        // earlier value.
        EXPECT_EQ(rest, QString());
    }
}

// Token indexes name a half-open range: the text runs from the start of `from` to the start of
// `to`, with whatever lies between tokens. An index equal to the number of tokens stands for the
// end of the text.
TEST(GetOriginalString, ReadsTheTextBetweenTokens) {
    const QString s = "select a, b  from T";
    TStrTokenList tokens;
    QString rest;
    TokenizeStr(s, kBlanks, false, false, -1, tokens, 0, 0, "", false, rest);
    // The ranges below are written for exactly five tokens, so a different split must end the test
    // here.
    ASSERT_EQ(tokens.size(), 5);
    struct Case {
        int from, to;
        bool trim;
        QString expected;
    };
    // From 1 to 3 runs from "a," up to "from" and so includes the two blanks before it, unless
    // trimmed. Equal indexes give an empty text even at 7, past the list, so an empty range is not
    // held to the bounds.
    const Case cases[] = {
        {1, 3, false, "a, b  "}, {1, 3, true, "a, b"}, {3, 5, false, "from T"},
        {2, 2, false, ""},       {7, 7, false, ""},    {0, 1, false, "select "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetOriginalString(tokens, s, c.from, c.to, c.trim), c.expected)
            << c.from << ".." << c.to;
    // There are five tokens, so 5 is the last valid end and 6 raises.
    EXPECT_EQ(ErrorOf([&] { GetOriginalString(tokens, s, 5, 5 + 1, false); }),
              "GetOriginalString list index out of bounds (fromIdx:5/toIdx:6) for 'select a, b  "
              "from T'");
    EXPECT_EQ(ErrorOf([&] { GetOriginalString(tokens, s, -1, 2, false); }),
              "GetOriginalString list index out of bounds (fromIdx:-1/toIdx:2) for 'select a, b  "
              "from T'");
}

// The comparison is case-sensitive, and items before the start index are ignored though the result
// still counts from the beginning of the list. The token list and the string list must behave
// alike.
TEST(IndexOfFrom, FindsExactItemsFromTheStart) {
    const TStrTokenList tokens{{"A", 0}, {"b", 2}, {"a", 4}, {"b", 6}};
    EXPECT_EQ(IndexOfFrom(tokens, "b", 0), 1);
    EXPECT_EQ(IndexOfFrom(tokens, "b", 2), 3);
    EXPECT_EQ(IndexOfFrom(tokens, "a", 0), 2);
    EXPECT_EQ(IndexOfFrom(tokens, "c", 0), -1);
    TStringList list;
    list.AddStrings(QStringList{"x", "Y", "y"});
    EXPECT_EQ(IndexOfFrom(list, "y", 0), 2);
    EXPECT_EQ(IndexOfFrom(list, "x", 1), -1);
}

// ---- Words ----------------------------------------------------------------------------------

TEST(Words, CountAndExtractWithAndWithoutEmptyWords) {
    struct Case {
        QString s;
        bool emptyWords;
        QStringList words;
    };
    // With empty words wanted, every delimiter separates two words: the four in ";a;;b;" give
    // five, and an empty text gives one empty word. Without them an empty text has none.
    const Case cases[] = {
        {";a;;b;", false, {"a", "b"}},
        {";a;;b;", true, {"", "a", "", "b", ""}},
        {"", false, {}},
        {"", true, {""}},
        {"uno dos", false, {"uno", "dos"}},
        {";;", true, {"", "", ""}},
    };
    const TQelCharSet delims(" ;");
    for (const Case& c : cases) {
        EXPECT_EQ(CountWords(c.s, delims, c.emptyWords), c.words.size()) << Std(c.s);
        // Words are numbered from 1. The loop also asks for 0 and for one past the last, which
        // must give an empty text and not an error.
        for (int n = 0; n <= c.words.size() + 1; ++n) {
            const QString expected = n >= 1 && n <= c.words.size() ? c.words[n - 1] : QString();
            EXPECT_EQ(ExtractWordN(c.s, n, delims, c.emptyWords), expected)
                << Std(c.s) << " #" << n;
        }
    }
}

// The result is the number of the word, not a character position: "y" is word 2 of ";x;;y". A
// repeated word gives its first place, and 0 means that no whole word matches exactly, case
// included.
TEST(Words, WordPositionCountsNonEmptyWords) {
    const TQelCharSet delims(";\t ");
    EXPECT_EQ(WordPosition(";x;;y", "y", delims), 2);
    EXPECT_EQ(WordPosition("a b c b", "b", delims), 2);
    EXPECT_EQ(WordPosition("a b", "B", delims), 0);
    EXPECT_EQ(WordPosition("ab", "a", delims), 0);
}

// Each call takes the word and its delimiter off the front of the text and returns false once the
// text is empty. After "b;" nothing is left, so the final delimiter adds no word, whereas
// CountWords with empty words would count one.
TEST(Words, CutFirstWordGivesNoEmptyLastWord) {
    const TQelCharSet delims(";");
    QString s = "a;;b;";
    QString word;
    QStringList words;
    while (CutFirstWord(s, word, delims))
        words << word;
    EXPECT_EQ(words, QStringList({"a", "", "b"}));
    // The call that ends the loop also clears the word, which would otherwise still hold "b".
    EXPECT_EQ(word, QString());
    s = "abc";
    EXPECT_TRUE(CutFirstWord(s, word, delims));
    EXPECT_EQ(word, "abc");
    EXPECT_EQ(s, QString());
}

// ---- Application variables ------------------------------------------------------------------

class Released : public TObject {
public:
    // Sets the caller's flag when destroyed, so the test can see the moment at which SetVar frees
    // an attached object.
    explicit Released(bool& flag) : flag_(flag) {}
    ~Released() override { flag_ = true; }

private:
    bool& flag_;
};

TEST(AppVars, NamesAreUpperCasedAndValuesTrimmed) {
    SetVar("t_num", "  5 ");
    EXPECT_EQ(GetVar("T_NUM"), "5");
    EXPECT_EQ(GetVar("t_Num"), "5");
    SetVar("T_NUM", "6");
    EXPECT_EQ(GetVar("t_num"), "6");
    EXPECT_EQ(GetVar("T_NONE"), QString());

    bool firstGone = false;
    bool secondGone = false;
    // SetVar takes ownership of the object. Attaching another one under the same name frees the
    // former, while a call that gives only a value changes the text and leaves the object alone.
    SetVar("T_OBJ", "x", new Released(firstGone));
    SetVar("T_OBJ", "y"); // no object given: the attached one stays
    EXPECT_FALSE(firstGone);
    SetVar("T_OBJ", "z", new Released(secondGone));
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
}

TEST(AppVars, TheProviderIsAskedFirst) {
    SetVar("T_PROV", "list");
    // The provider gets the name already in upper case: GetVar is asked for "t_prov" and the
    // comparison with "T_PROV" still holds. Returning false passes the question on to the stored
    // variables.
    SetVarProvider([](const QString& name, QString& value) {
        if (name != "T_PROV")
            return false;
        value = "provider";
        return true;
    });
    EXPECT_EQ(GetVar("t_prov"), "provider");
    // References in a text go through the provider as well. The final "." ends the name and is
    // taken out with it.
    EXPECT_EQ(ReplaceVars("=@t_prov."), "=provider");
    // An empty function removes the provider, which is shared by the whole program and would
    // otherwise go on answering in later tests.
    SetVarProvider({});
    EXPECT_EQ(GetVar("T_PROV"), "list");
}

TEST(ReplaceVars, ReplacesReferencesAndConsumesTheirEnd) {
    SetVar("A", "5");
    SetVar("B_2", "dos");
    struct Case {
        QString text, expected;
    };
    // The character that ends a name disappears with the reference: "@A b" gives "5b" and "(@a)"
    // loses its bracket. An unknown name becomes empty. The date in brackets is read as
    // day/month/year, so 1/2/2020 is the first of February; if its bracket is not closed,
    // everything from the "@" on is dropped.
    const Case cases[] = {
        {"x=@A", "x=5"},
        {"@A b", "5b"},
        {"(@a)", "(5"},
        {"@B_2,@A", "dos5"},
        {"=@T_NO_EMPRESA", "="},
        {"sin variables", "sin variables"},
        {"d @FECHA_ACTUAL(1/2/2020) e", "d 2020-02-01 e"},
        {"d @fecha_actual(15/6/2021)", "d 2021-06-15"},
        {"x @FECHA_ACTUAL(1/2", "x "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceVars(c.text), c.expected) << Std(c.text);
    // Another "@" may not end a name, so two references in a row need a character between them.
    EXPECT_EQ(ErrorOf([] { ReplaceVars("@A@B"); }), "Error de sintaxis en el variable @A@B");
}

// The result depends on the current day, so the expected text comes from ParseFecha with the same
// expression and not from a fixed date.
TEST(ReplaceVars, DateExpressionsAreRelativeToNow) {
    TDateTime date = 0;
    QString expected;
    ParseFecha("FE(+1//)", date, "FE", expected, Now());
    EXPECT_EQ(ReplaceVars("@FECHA_ACTUAL(+1//)"), expected);
}

// ---- Signers --------------------------------------------------------------------------------

TEST(StrToQelDep, ExactNamesOnly) {
    EXPECT_EQ(StrToQelDep("AUTOFIRMA"), sdAutoFirma);
    EXPECT_EQ(StrToQelDep("CHILKAT"), sdChilkat);
    EXPECT_EQ(StrToQelDep("autofirma"), sdNone);
    EXPECT_EQ(StrToQelDep(""), sdNone);
    EXPECT_EQ(StrToQelDep("OTRO"), sdNone);
}

} // namespace
