/*
 * Runs patterns through TRegExpr and checks the match text, positions, groups and errors it
 * reports. Exec searches onward from an offset, ExecAnchored tries that offset alone, and ExecNext
 * continues after the previous match, so it follows a successful Exec. Positions count from 0 in
 * the whole subject, and -1 marks a failed match or a group that took no part.
 */
#include "platform/rtl/regexpr.h"

#include <gtest/gtest.h>

TEST(RegExpr, ModifiersAndSearch) {
    struct Case {
        QString pattern;
        QString subject;
        int offset;
        QString match; // empty: no match expected
    };
    // With g off, + is lazy too: "x.+" takes one character after the x, so "XYZ" gives "XY". A ]
    // placed first in a class is a literal.
    const Case cases[] = {
        // Greedy by default; "(?-g)" makes ".*" stop at the first line feed.
        {"--.*\n", "--a\nb\n", 0, "--a\nb\n"},
        {"(?-g)--.*\n", "--a\nb\n", 0, "--a\n"},
        {"(?-g)a+(?g)", "aaa", 0, "aaa"}, // the last g modifier wins
        {"(?i-g)x.+", "XYZ", 0, "XY"},
        {"select", "SELECT", 0, ""},
        {"(?i)select", "SELECT", 0, "SELECT"},
        // Alternation is tried in order, not longest first.
        {"<>|<", "<>", 0, "<>"},
        {"<|<>", "<>", 0, "<"},
        // Search goes on from the offset; a leading ^ means "at the offset".
        {"[0-9]+", "ab12cd34", 4, "34"},
        {"^[0-9]+", "ab12cd34", 2, "12"},
        {"^[0-9]+", "ab12cd34", 1, ""},
        {"(?i)^SELECT", "x select", 2, "select"},
        {"a[]^]b", "a]b", 0, "a]b"},
        {"\\^x", "a^x", 0, "^x"},
    };
    for (const Case& c : cases) {
        TRegExpr re(c.pattern);
        const bool found = re.Exec(c.subject, c.offset);
        // An empty expected match means failure, so this table cannot hold a pattern that succeeds
        // with an empty match.
        EXPECT_EQ(found, !c.match.isEmpty()) << c.pattern.toStdString();
        EXPECT_EQ(re.Match(0), c.match) << c.pattern.toStdString();
    }
}

TEST(RegExpr, AnchoredMatchOnlyAtOffset) {
    TRegExpr re("[a-z]+");
    // Offset 1 holds "2"; a search would go on to "abc" at 2.
    EXPECT_FALSE(re.ExecAnchored("12abc", 1));
    EXPECT_EQ(re.MatchPos(0), -1);
    ASSERT_TRUE(re.ExecAnchored("12abc", 2));
    EXPECT_EQ(re.MatchPos(0), 2);
    EXPECT_EQ(re.MatchLen(0), 3);

    TRegExpr caret("^ab");
    EXPECT_TRUE(caret.ExecAnchored("xxab", 2));
    EXPECT_FALSE(caret.ExecAnchored("xxab", 1));
}

TEST(RegExpr, GroupPositionsAndNext) {
    TRegExpr re("(\\w+)=(\\d+)?(;)?");
    // Groups are counted from the pattern, before any Exec, without the whole match.
    EXPECT_EQ(re.MatchCount(), 3);
    ASSERT_TRUE(re.Exec("  ab=12 cd=;"));
    EXPECT_EQ(re.MatchPos(0), 2);
    EXPECT_EQ(re.Match(1), "ab");
    EXPECT_EQ(re.MatchPos(2), 5);
    EXPECT_EQ(re.MatchLen(2), 2);
    EXPECT_EQ(re.MatchPos(3), -1); // did not take part
    EXPECT_EQ(re.MatchLen(3), -1);
    // An index past the last group gives empty results, not an error.
    EXPECT_EQ(re.Match(4), "");
    EXPECT_EQ(re.MatchPos(4), -1);

    ASSERT_TRUE(re.ExecNext());
    EXPECT_EQ(re.Match(0), "cd=;");
    EXPECT_EQ(re.MatchPos(2), -1);
    EXPECT_EQ(re.MatchPos(3), 11);
    EXPECT_FALSE(re.ExecNext());

    // Empty matches move on by one character.
    TRegExpr empty("x*");
    ASSERT_TRUE(empty.Exec("ab"));
    int matches = 1;
    while (empty.ExecNext())
        ++matches;
    // "x*" matches emptily at 0, 1 and the end, 2.
    EXPECT_EQ(matches, 3);
}

TEST(RegExpr, BadPatternRaisesWithPatternErrorAndOffset) {
    try {
        TRegExpr re("(?-g)ab(c");
        FAIL() << "no exception";
    } catch (const ERegExpr& e) {
        EXPECT_STREQ(e.ClassName(), "ERegExpr");
        EXPECT_TRUE(e.Message().startsWith("TRegExpr((?-g)ab(c): ")) << e.what();
        // The pattern has 9 characters, so the unclosed group is reported at its end.
        EXPECT_TRUE(e.Message().endsWith(" at offset 9")) << e.what();
    }
    TRegExpr re;
    EXPECT_THROW(re.SetExpression("a{2,1}"), ERegExpr);
    // A rejected pattern is not kept.
    EXPECT_TRUE(re.Expression().isEmpty());
}

TEST(RegExpr, QuoteMetaCharsMatchesLiterally) {
    const QString ops = "<>,||,(,),[,],^,$,.,*,+,?,{,},\\";
    EXPECT_EQ(QuoteRegExprMetaChars("a.b|c"), "a\\.b\\|c");
    for (const QString& op : ops.split(',')) {
        TRegExpr re(QuoteRegExprMetaChars(op));
        // The leading x exposes missing quoting: a bare "." would match "x" instead.
        ASSERT_TRUE(re.Exec("x" + op)) << op.toStdString();
        EXPECT_EQ(re.Match(0), op);
    }
}
