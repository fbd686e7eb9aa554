/*
 * Exercises the SQL statement parser from text to rebuilt text. A statement is tokenised and cut
 * into clause objects, named conditions and sort items are then laid over it, and the modified SQL
 * is read back and compared character by character. Further tests look at the clause objects
 * themselves: their token ranges, their owners, union members, trace output and the errors raised
 * when a SELECT is incomplete. Expected strings are exact, so a change in spacing, keyword case or
 * bracketing of the generated SQL shows up here.
 */
#include "fbaccess/qelsqlparser.h"
#include "support/catchparser.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>

namespace {

// One SetPart call as table data. Parts are told apart by kind and name together, so two entries
// with the same kind but different names both end up in the result.
struct Part {
    int kind;
    QString name;
    QString text;
    // When true, the clause text of the statement and the other parts of this kind are dropped;
    // when false, the new text is added to them.
    bool replace;
};

// The parser is created without a QObject parent, so the returned pointer is its only owner.
// Create throws EQelParser for a SELECT it cannot analyse, in which case no pointer comes back.
std::unique_ptr<TQelParsedSQL> Parse(const QString& sql) {
    return std::unique_ptr<TQelParsedSQL>(TQelParsedSQL::Create(nullptr, sql));
}

// Applies the parts in the order given, which is also the order in which they are joined, and
// returns the rebuilt statement. The previous text that SetPart hands back through old is of no
// interest here.
QString Rebuilt(const QString& sql, const std::vector<Part>& parts) {
    auto parsed = Parse(sql);
    QString old;
    for (const Part& p : parts)
        parsed->SetPart(p.kind, p.name, old, p.replace, p.text);
    return parsed->ModSql();
}

} // namespace

TEST(ParsedSql, RebuildsWithNamedConditionsAndSortItems) {
    struct Case {
        QString sql;
        std::vector<Part> parts;
        QString expected;
    };
    // An existing condition gets its own brackets and the parts form a second bracketed group, so
    // an OR on either side cannot change the meaning: "A = 1" plus part "B > 1" gives "(A = 1) AND
    // ((B > 1))". Without an existing condition the outer group is left out. An existing ORDER BY
    // keeps its spelling and is extended with a comma, while a newly written clause has its
    // keyword in upper case.
    const Case cases[] = {
        {"select A from T order by A",
         {{qpkWhere, "USR", "B > 1", false}},
         "select A from T WHERE (B > 1) order by A"},
        {"select A from T where A = 1",
         {{qpkWhere, "USR", "B > 1", false}},
         "select A from T WHERE (A = 1) AND ((B > 1))"},
        {"select A from T where A = 1",
         {{qpkWhere, "USR", "B > 1", true}},
         "select A from T WHERE (B > 1)"},
        {"select A from T where A = 1",
         {{qpkWhere, "X", "B > 1", false}, {qpkWhere, "Y", "C < 2", false}},
         "select A from T WHERE (A = 1) AND ((B > 1) AND (C < 2))"},
        {"select A from T order by A",
         {{qpkOrderBy, "USR", "C", false}},
         "select A from T order by A,C"},
        {"select A from T order by A",
         {{qpkOrderBy, "USR", "C", true}},
         "select A from T ORDER BY C"},
        {"select A from T",
         {{qpkOrderBy, "USR", "C desc", false}},
         "select A from T ORDER BY C desc"},
        // Conditions go after FROM, before GROUP BY, HAVING, PLAN, ORDER BY and ROWS.
        {"select a, count(*) from t group by a having count(*) > 1 plan (t natural) "
         "order by a rows 10",
         {{qpkWhere, "U", "b = 2", false}, {qpkOrderBy, "U", "2", false}},
         "select a, count(*) from t WHERE (b = 2) group by a having count(*) > 1 "
         "plan (t natural) order by a,2 rows 10"},
        // Keywords inside parentheses and strings do not split the statement.
        {"select a, (select max(b) from u where u.c = t.c) m from t "
         "where a in (select x from y order by x) and s = 'x from y order by z'",
         {{qpkWhere, "U", "b = 2", false}, {qpkOrderBy, "U", "m", false}},
         "select a, (select max(b) from u where u.c = t.c) m from t "
         "WHERE (a in (select x from y order by x) and s = 'x from y order by z') AND ((b = 2)) "
         "ORDER BY m"},
        // A CTE keeps its inner clauses.
        {"with x as (select a from t where a > 0) select a from x",
         {{qpkWhere, "U", "a < 9", false}},
         "with x as (select a from t where a > 0) select a from x WHERE (a < 9)"},
        // Comments: a leading one does not hide the SELECT, a closing "--" one gets a line end.
        {"/* list */ select a from t",
         {{qpkWhere, "U", "b = 1", false}},
         "/* list */ select a from t WHERE (b = 1)"},
        {"select a from t -- all rows",
         {{qpkWhere, "U", "b = 1", false}},
         "select a from t -- all rows\n WHERE (b = 1)"},
        {"select a from t where a = 1 -- mine",
         {{qpkWhere, "U", "b = 1", false}},
         "select a from t WHERE (a = 1 -- mine\n) AND ((b = 1))"},
        {"select \"Where\" from \"T\" where \"a\"='it''s'",
         {{qpkOrderBy, "U", "1", false}},
         "select \"Where\" from \"T\" where \"a\"='it''s' ORDER BY 1"},
    };
    // The source statement is streamed into the failure message because the loop reports the same
    // line for each row.
    for (const Case& c : cases)
        EXPECT_EQ(Rebuilt(c.sql, c.parts), c.expected) << c.sql.toStdString();
}

TEST(ParsedSql, PartsReplaceRemoveAndReportTheOldText) {
    auto parsed = Parse("select A from T where A = 1");
    EXPECT_FALSE(parsed->Modified());
    // Starts with a non-empty value so that the next check proves SetPart clears it when the part
    // did not exist before.
    QString old = "x";
    parsed->SetPart(qpkWhere, "USR", old, false, "B > 1");
    EXPECT_EQ(old, "");
    EXPECT_TRUE(parsed->Modified());
    // Same kind and name as before: the text is exchanged instead of a second condition being
    // added, and the former text comes back in old.
    parsed->SetPart(qpkWhere, "USR", old, false, "B > 2");
    EXPECT_EQ(old, "B > 1");
    EXPECT_EQ(parsed->ModSql(), "select A from T WHERE (A = 1) AND ((B > 2))");
    // An empty text removes the part; with none left the statement is unmodified again.
    parsed->SetPart(qpkWhere, "USR", old, false, "");
    EXPECT_EQ(old, "B > 2");
    EXPECT_FALSE(parsed->Modified());
    EXPECT_EQ(parsed->ModSql(), "select A from T where A = 1");
    // Replace drops the other parts of that kind.
    parsed->SetPart(qpkWhere, "A", old, false, "x = 1");
    // The result loses both part "A" and the statement's own "A = 1"; only "y = 2" remains.
    parsed->SetPart(qpkWhere, "B", old, true, "y = 2");
    EXPECT_EQ(parsed->ModSql(), "select A from T WHERE (y = 2)");
    // An empty text wins over the replace flag: no part is left, so the original WHERE clause is
    // in force again rather than being replaced by nothing.
    parsed->SetPart(qpkWhere, "B", old, true, "");
    EXPECT_EQ(old, "y = 2");
    EXPECT_FALSE(parsed->Modified());
    // Unknown kinds change nothing.
    parsed->SetPart(7, "B", old, false, "z");
    // The call still writes to old, which is emptied although nothing was stored.
    EXPECT_EQ(old, "");
    EXPECT_FALSE(parsed->Modified());
}

TEST(ParsedSql, NonSelectStatementsIgnoreParts) {
    // Blank and empty texts are included because they too must parse without an exception and come
    // back unchanged, just like statements that are not a SELECT.
    for (const QString sql :
         {"update T set A = 1", "insert into T values (1)", "execute procedure P(1)", "  ", ""}) {
        auto parsed = Parse(sql);
        EXPECT_EQ(parsed->SelectSql(), nullptr);
        QString old = "x";
        parsed->SetPart(qpkWhere, "USR", old, false, "B > 1");
        EXPECT_EQ(old, "");
        EXPECT_FALSE(parsed->Modified());
        EXPECT_EQ(parsed->ModSql(), sql);
    }
}

TEST(ParsedSql, SplitsClausesIntoOwnedObjects) {
    auto parsed = Parse("select a, b from t where a = 1 group by a, b having count(*) > 1 "
                        "plan (t natural) order by a rows 5");
    const TQelParsedSQLSelect* select = parsed->SelectSql();
    ASSERT_NE(select, nullptr);
    // SqlObject and SelectSql give the same object for a SELECT. It is a QObject child of the
    // parser, so it must not be deleted or used after the parser is gone.
    EXPECT_EQ(parsed->SqlObject(), select);
    EXPECT_EQ(select->parent(), parsed.get());
    EXPECT_EQ(select->Select()->Sql(), "select a, b");
    EXPECT_EQ(select->From()->Sql(), "from t");
    EXPECT_EQ(select->Where()->Sql(), "where a = 1");
    EXPECT_EQ(select->GroupBy()->Sql(), "group by a, b");
    EXPECT_EQ(select->Having()->Sql(), "having count(*) > 1");
    EXPECT_EQ(select->Plan()->Sql(), "plan (t natural)");
    EXPECT_EQ(select->OrderBy()->Sql(), "order by a");
    EXPECT_EQ(select->Rows()->Sql(), "rows 5");
    EXPECT_EQ(select->CTE(), nullptr);
    EXPECT_EQ(select->Where()->parent(), select);
    // Clauses hold no tokens of their own; they refer to a range in the parser's list.
    EXPECT_EQ(select->Where()->TokenList(), parsed->TokenList());
    // Both ends are inclusive. The tokens are select 0, a 1, comma 2, b 3, from 4, t 5, where 6, a
    // 7, = 8 and 1 at 9, so the WHERE clause spans 6 to 9.
    EXPECT_EQ(select->Where()->TokenFrom(), 6);
    EXPECT_EQ(select->Where()->TokenTo(), 9);
    EXPECT_STREQ(select->Where()->metaObject()->className(), "TQelParsedSQLWhere");
    EXPECT_TRUE(select->Where()->inherits("TQelParsedSQLConds"));
    // The statement has neither FIRST nor SKIP, which is reported as -1, so 0 is not mistaken for
    // "not given".
    EXPECT_EQ(select->First(), -1);
    EXPECT_EQ(select->Skip(), -1);
    // Just one object may own the shared list. The parser does, and the select only borrows it.
    EXPECT_TRUE(parsed->OwnsTokenList());
    EXPECT_FALSE(select->OwnsTokenList());
    EXPECT_EQ(select->Delimiter(), " ");
}

TEST(ParsedSql, UnionMembersKeepTheirKeywordsAndEndAtTheNextMember) {
    auto parsed = Parse("select a from t where a > 1 union all select b from u "
                        "union distinct select c from v where c = 3 order by 1 rows 2");
    const TQelParsedSQLSelect* select = parsed->SelectSql();
    // The leading SELECT is not counted: three selects give two members, and member 0 is the
    // second select of the text.
    ASSERT_EQ(select->UnionCount(), 2);
    const TQelParsedSQLSelect* first = select->UnionMember(0);
    const TQelParsedSQLSelect* second = select->UnionMember(1);
    EXPECT_TRUE(first->UnionSelect());
    EXPECT_TRUE(first->UnionAll());
    EXPECT_TRUE(second->UnionSelect());
    EXPECT_FALSE(second->UnionAll());
    EXPECT_EQ(first->From()->Sql(), "from u");
    EXPECT_EQ(second->Where()->Sql(), "where c = 3");
    // The closing ORDER BY and ROWS apply to the whole union, so they are attached to the main
    // select although they follow the last member in the text.
    EXPECT_EQ(second->OrderBy(), nullptr);
    EXPECT_EQ(select->OrderBy()->Sql(), "order by 1");
    EXPECT_EQ(select->Rows()->Sql(), "rows 2");
    EXPECT_THROW(select->UnionMember(2), EQelParser);

    QString old;
    parsed->SetPart(qpkWhere, "U", old, false, "x = 1");
    parsed->SetPart(qpkOrderBy, "U", old, false, "2");
    // The condition is about the whole result: the members become a derived table.
    EXPECT_EQ(parsed->ModSql(),
              "SELECT * FROM (select a from t where a > 1 union all select b from u "
              "union distinct select c from v where c = 3\n) QEL_UNION WHERE (x = 1) "
              "order by 1,2 rows 2");
    // Taking out both parts must undo the wrapping as well and return the original text.
    parsed->SetPart(qpkWhere, "U", old, false, "");
    parsed->SetPart(qpkOrderBy, "U", old, false, "");
    EXPECT_EQ(parsed->ModSql(), "select a from t where a > 1 union all select b from u "
                                "union distinct select c from v where c = 3 order by 1 rows 2");

    // A common table expression stays in front; a comment closing the last member stays
    // inside.
    auto cte = Parse("with w as (select a from t) select a from w union select a from t -- x");
    // The doubled line end in the result has two sources: one ends the "--" comment, the other is
    // the one placed before each closing bracket of the derived table. Without a line end the
    // comment would swallow that bracket.
    cte->SetPart(qpkWhere, "U", old, true, "a = 1");
    EXPECT_EQ(cte->ModSql(), "with w as (select a from t) SELECT * FROM (select a from w "
                             "union select a from t -- x\n\n) QEL_UNION WHERE (a = 1)");
}

TEST(ParsedSql, AnalysisErrors) {
    struct Case {
        QString sql;
        QString message;
    };
    // The message quotes the fragment that failed, not the whole statement: for the incomplete
    // union member the quote starts at "union". The unterminated string already fails while
    // tokenising, hence its different wording.
    const Case cases[] = {
        {"select 1", "TQelParsedSQLSelect.Analyze error: No select tables found in \"select 1\""},
        {"with x as (select a from t)",
         "TQelParsedSQLSelect.Analyze error: No select fields found in "
         "\"with x as (select a from t)\""},
        {"select a from t union select 2",
         "TQelParsedSQLSelect.Analyze error: No select tables found in \"union select 2\""},
        {"select 'abc", "No matching token found for substring \"'abc\""},
    };
    for (const Case& c : cases) {
        // A fresh owner for each row, so that a leftover child can only come from this failed
        // Create.
        QObject owner;
        const EQelParser e = CatchParser([&] { TQelParsedSQL::Create(&owner, c.sql); });
        EXPECT_EQ(e.Message(), c.message);
        // Nothing of the failed object stays with its owner.
        EXPECT_TRUE(owner.children().isEmpty());
    }
}

TEST(ParsedSql, FragmentsOverATokenListCheckTheirRange) {
    // The list has four tokens, 0 to 3, which makes 4 the first index out of range in the check
    // below. It is declared before the select built on it and therefore outlives it.
    auto list = CreateSQLTokenList();
    list->Tokenize("select a from t");
    EXPECT_EQ(CatchParser([&] {
                  // With no list there is nothing to check the indexes against, so the missing
                  // list is reported first, even for 0 and 0.
                  TQelParsedSQLBase::CreateFromTokens<TQelParsedSQLWhere>(nullptr, nullptr, 0, 0);
              }).Message(),
              "TQelParsedSQLBase.Create critical error: aTokenList unassigned.");
    EXPECT_EQ(CatchParser([&] {
                  TQelParsedSQLBase::CreateFromTokens<TQelParsedSQLWhere>(nullptr, list.get(), 1,
                                                                          4);
              }).Message(),
              "TQelParsedSQLBase.Create critical error: aTokenFrom(1) or aTokenTo(4) out of "
              "range.");
    std::unique_ptr<TQelParsedSQLSelect> select(
        TQelParsedSQLBase::CreateFromTokens<TQelParsedSQLSelect>(nullptr, list.get(), 0, 3));
    EXPECT_EQ(select->Sql(), "select a from t");
    EXPECT_EQ(select->From()->Sql(), "from t");
}

TEST(ParsedSql, TraceStringNamesTheFragment) {
    auto parsed = Parse("select a from t");
    EXPECT_TRUE(parsed->TraceString().startsWith(
        "TQelParsedSQL: select a from t\r\nTokenList: TQelTokenList(select a from t)\r\n"));
    TQelParsedSQLSelect* select = parsed->SelectSql();
    // With an object name set, the name leads and the class follows in square brackets; without
    // one the class name stands alone.
    select->setObjectName("Main");
    EXPECT_EQ(select->TraceString(), "Main[TQelParsedSQLSelect]: select a from t");
    EXPECT_EQ(select->From()->TraceString(), "TQelParsedSQLTabs: from t");
    EXPECT_EQ(select->FindPartsList(qpkOrderBy), select->GetPartsList(qpkOrderBy));
    // A kind without a parts list yields null here, not an exception.
    EXPECT_EQ(select->GetPartsList(2), nullptr);
}
