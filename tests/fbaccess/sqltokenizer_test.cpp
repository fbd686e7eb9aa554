/*
 * Exercises the tokenizer beneath the SQL parser, both with the ready-made SQL token types and
 * with small lists assembled by hand. Text is split into typed tokens, which then get positions,
 * bracket links and depths; searching, substrings, tracing and copying are tested on top of that.
 * The last two tests compare the first-character filter and the pattern matcher with TRegExpr,
 * whose results serve as the reference. Most expectations rely on token indexes counted from 0 in
 * the sample text, so changing a sample means recounting them.
 */
#include "fbaccess/qelsqlparser.h"
#include "fbaccess/qelsqltokens.h"
#include "support/catchparser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Flat copy of a token for comparing whole lists. In SQL samples token is the normalised form,
// such as SELECT or it's, and value is the text as written, such as select or 'it''s'.
struct Tok {
    QString type;
    QString token;
    QString value;
    // Rows that leave this out expect 0, so an attribute turning up unexpectedly on an operator or
    // a number makes the comparison fail.
    quint32 attributes = 0;
    bool operator==(const Tok&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Tok. Without it a mismatch would be printed as raw bytes.
void PrintTo(const Tok& t, std::ostream* os) {
    *os << t.type.toStdString() << " [" << t.token.toStdString() << "] [" << t.value.toStdString()
        << "] " << t.attributes;
}

std::vector<Tok> Tokens(const TQelTokenList& list) {
    std::vector<Tok> result;
    for (int i = 0; i < list.Count(); ++i) {
        const TQelToken* t = list.GetToken(i);
        result.push_back({t->TokenType()->Name(), t->Token(), t->Value(), t->Attributes()});
    }
    return result;
}

// The list dies on return and its tokens with it, which is why the result holds copies and not
// token pointers.
std::vector<Tok> SqlTokens(const QString& text) {
    auto list = CreateSQLTokenList();
    list->Tokenize(text);
    return Tokens(*list);
}

} // namespace

TEST(SqlTokenizer, SplitsSqlTextIntoTypedTokens) {
    struct Case {
        QString text;
        std::vector<Tok> expected;
    };
    // Of the words used here, select, from and rdb$db_key carry attributes 3, asc carries 2 and
    // plain names carry 0.
    const Case cases[] = {
        {"select A.B, 'it''s' from T",
         {{"IDENT", "SELECT", "select", 3},
          {"IDENT", "A", "A", 0},
          {"OP", ".", "."},
          {"IDENT", "B", "B", 0},
          {"OP", ",", ","},
          {"STRING", "it's", "'it''s'"},
          {"IDENT", "FROM", "from", 3},
          {"IDENT", "T", "T", 0}}},
        // The sign belongs to the number unless blanks separate it.
        {"a-1", {{"IDENT", "A", "a"}, {"NUMBER", "-1", "-1"}}},
        {"a - 1", {{"IDENT", "A", "a"}, {"OP", "-", "-"}, {"NUMBER", "1", "1"}}},
        {"a-b", {{"IDENT", "A", "a"}, {"OP", "-", "-"}, {"IDENT", "B", "b"}}},
        // IDENT is tried before HSTRING.
        {"x'1F'", {{"IDENT", "X", "x"}, {"STRING", "1F", "'1F'"}}},
        // Longer operators win over their first character.
        {"a<>b", {{"IDENT", "A", "a"}, {"OP", "<>", "<>"}, {"IDENT", "B", "b"}}},
        {"a||b<=c!<d",
         {{"IDENT", "A", "a"},
          {"OP", "||", "||"},
          {"IDENT", "B", "b"},
          {"OP", "<=", "<="},
          {"IDENT", "C", "c"},
          {"OP", "!<", "!<"},
          {"IDENT", "D", "d"}}},
        {"0x1f 1.5 .5 7.",
         {{"HNUMBER", "0X1F", "0x1f"},
          {"NUMBER", "1.5", "1.5"},
          {"NUMBER", ".5", ".5"},
          {"NUMBER", "7.", "7."}}},
        {"/* a\n b */select -- note\n1",
         {{"COMMENT", " a\n b ", "/* a\n b */"},
          {"IDENT", "SELECT", "select", 3},
          {"COMMENT", "-- note\n", "-- note\n"},
          {"NUMBER", "1", "1"}}},
        // A closing "--" comment without line end is one comment, quote included.
        {"x -- it's", {{"IDENT", "X", "x"}, {"COMMENT", "-- it's", "-- it's"}}},
        {"'' 'a /* b */ c'", {{"STRING", "", "''"}, {"STRING", "a /* b */ c", "'a /* b */ c'"}}},
        // A quoted identifier is a name, not a reserved word.
        {"\"FROM\" from", {{"IDENT", "FROM", "\"FROM\"", 0}, {"IDENT", "FROM", "from", 3}}},
        {"asc rdb$db_key col_1$",
         {{"IDENT", "ASC", "asc", 2},
          {"IDENT", "RDB$DB_KEY", "rdb$db_key", 3},
          {"IDENT", "COL_1$", "col_1$", 0}}},
        // A character no type knows runs to the next blank or operator as UNKNOWN.
        {"#abc def", {{"UNKNOWN", "#abc", "#abc"}, {"IDENT", "DEF", "def"}}},
        {"a #b(c)",
         {{"IDENT", "A", "a"},
          {"UNKNOWN", "#b", "#b"},
          {"OP", "(", "("},
          {"IDENT", "C", "c"},
          {"OP", ")", ")"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SqlTokens(c.text), c.expected) << c.text.toStdString();
}

TEST(SqlTokenizer, QuotedIdentifierKeepsCaseAndUndoesDoubledQuotes) {
    auto list = CreateSQLTokenList();
    list->Tokenize("\"My \"\"Col\"\"\" x");
    // The doubled quotes inside must not end the identifier, otherwise more than two tokens would
    // come out.
    ASSERT_EQ(list->Count(), 2);
    const TQelToken* t = list->GetToken(0);
    EXPECT_EQ(t->TokenType()->Name(), "IDENT");
    EXPECT_EQ(t->Token(), "My \"Col\"");
    EXPECT_EQ(t->Value(), "\"My \"\"Col\"\"\"");
    EXPECT_EQ(t->Prefix(), "\"");
    EXPECT_EQ(t->Postfix(), "\"");
    // Offset counts from 0, unlike the position fields: the quoted name takes characters 0 to 11,
    // the blank is 12 and x is 13.
    EXPECT_EQ(list->GetToken(1)->Offset(), 13);
}

TEST(SqlTokenizer, PositionsCountRowsColumnsAndUtf8Bytes) {
    auto list = CreateSQLTokenList();
    list->Tokenize("a\r\nbb\n  'é' c");
    ASSERT_EQ(list->Count(), 4);
    struct Expect {
        int row, col, pos;
    };
    // Row, column and position start at 1, and the last two count UTF-8 bytes. In the third row
    // the string starts at column 3; its é takes two bytes, so it covers columns 3 to 6, the blank
    // is 7 and c is at 8. The CR and LF after a count as two positions but one row, which puts bb
    // at 4.
    const Expect expected[] = {{1, 1, 1}, {2, 1, 4}, {3, 3, 9}, {3, 8, 14}};
    for (int i = 0; i < 4; ++i) {
        const TQelTokenPos& p = list->GetToken(i)->Position();
        EXPECT_EQ(p.Row, expected[i].row) << i;
        EXPECT_EQ(p.Col, expected[i].col) << i;
        EXPECT_EQ(p.Pos, expected[i].pos) << i;
    }
}

TEST(SqlTokenizer, FailuresCarryMessageAndPosition) {
    struct Case {
        QString text;
        QString message;
        TQelTokenPos pos;
        int tokensLeft;
    };
    // In the second row, a and é become tokens, and the rest fails because no blank or operator
    // follows that could end an UNKNOWN token. The quoted text is cut after 17 characters and
    // "..." is added. The é counts as two bytes, so the # is at column 5 and position 7.
    const Case cases[] = {
        {"select 'abc", "No matching token found for substring \"'abc\"", {1, 8, 8}, 1},
        {"a\n é #0123456789012345678901",
         "No matching token found for substring \"#0123456789012345...\"",
         {2, 5, 7},
         2},
    };
    for (const Case& c : cases) {
        auto list = CreateSQLTokenList();
        const EQelParser e = CatchParser([&] { list->Tokenize(c.text); });
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.Position(), c.pos) << c.text.toStdString();
        // The tokens made before the failure stay.
        EXPECT_EQ(list->Count(), c.tokensLeft);
        // The class is asked for by name, so code that handles the general expression error by its
        // name recognises parser errors too.
        EXPECT_TRUE(e.InheritsFrom("ERegExpr"));
    }
}

TEST(SqlTokenizer, EmptyMatchIsRefused) {
    TQelTokenList list("OP", ";", " ", ccNone);
    // "x*" also matches nothing at all. Accepting such a match would leave the tokenizer at the
    // same place forever.
    list.TokenTypes().AddNew<TQelTokenType>("X", "", "", "", "x*", ccNone);
    const EQelParser e = CatchParser([&] { list.Tokenize("xx ;"); });
    EXPECT_EQ(e.Message(), "Matched token of length 0");
    // Position 3 is the blank after "xx": the empty match is met there, before the blank is
    // skipped.
    EXPECT_EQ(e.Position(), (TQelTokenPos{1, 3, 3}));
    // The empty token is not kept.
    EXPECT_EQ(list.Count(), 1);
}

TEST(SqlTokenizer, BracketsAreLinkedWithDepths) {
    auto list = CreateSQLTokenList();
    // Nine tokens come out, and brackets carry the depth of the text around them, not of their
    // content: the outer pair has 0, the inner pair 1, and only the 1 inside both has 2.
    list->Tokenize("f(g(1), 2)");
    // f ( g ( 1 ) , 2 )
    const int depths[] = {0, 0, 1, 1, 2, 1, 1, 1, 0};
    ASSERT_EQ(list->Count(), 9);
    for (int i = 0; i < 9; ++i) {
        // An impossible depth as the start value shows when LevelOf returns true without writing a
        // result.
        int depth = -99;
        ASSERT_TRUE(list->GetToken(i)->LevelOf("(", depth)) << i;
        EXPECT_EQ(depth, depths[i]) << i;
    }
    // The link is kept on both sides, so it is checked from the opener and from the closer.
    EXPECT_EQ(list->GetToken(1)->CloseToken(), list->GetToken(8));
    EXPECT_EQ(list->GetToken(8)->OpenToken(), list->GetToken(1));
    EXPECT_EQ(list->GetToken(3)->CloseToken(), list->GetToken(5));
    EXPECT_EQ(list->GetToken(0)->CloseToken(), nullptr);

    // An unmatched closer has no partner and takes the depth below 0.
    EXPECT_EQ(list->GetToken(4)->Levels().GetValorByName("(").AsInteger(), 2);

    // Tokenising again discards the earlier tokens, so pointers taken from the list before this
    // call must not be used afterwards.
    list->Tokenize("a) (b");
    int depth = 0;
    ASSERT_TRUE(list->GetToken(1)->LevelOf("(", depth));
    EXPECT_EQ(depth, -1);
    EXPECT_EQ(list->GetToken(1)->OpenToken(), nullptr);
    EXPECT_EQ(list->GetToken(2)->CloseToken(), nullptr);
}

TEST(SqlTokenizer, RelinkingATokenUnlinksItsPreviousPartner) {
    auto list = CreateSQLTokenList();
    list->Tokenize("(a)(b)");
    TQelToken* open1 = list->GetToken(0);
    TQelToken* close1 = list->GetToken(2);
    TQelToken* close2 = list->GetToken(5);
    // Tokens 0 and 2 are one pair, 3 and 5 the other. Linking 5 to 0 breaks both pairs, so the two
    // partners left over, 2 and 3, have to lose their links as well.
    close2->SetOpenToken(open1);
    EXPECT_EQ(open1->CloseToken(), close2);
    EXPECT_EQ(close1->OpenToken(), nullptr);
    EXPECT_EQ(list->GetToken(3)->CloseToken(), nullptr);
    // Deleting a token leaves no dangling link.
    list->Delete(5);
    EXPECT_EQ(open1->CloseToken(), nullptr);
    // The remaining tokens keep indexes that match their place in the list.
    EXPECT_EQ(list->GetToken(4)->Index(), 4);
}

TEST(SqlTokenizer, WhitespaceTokensOnRequest) {
    auto list = CreateSQLTokenList();
    // Has to be set before Tokenize, since blanks are dropped while the text is being split.
    list->SetReturnWhitespaceTokens(true);
    list->Tokenize("a \t\nb");
    ASSERT_EQ(list->Count(), 3);
    EXPECT_TRUE(list->GetToken(1)->IsWhitespace());
    // A run of mixed blanks gives one token, not one for each character. It belongs to the
    // operator type because that type's pattern also covers whitespace.
    EXPECT_EQ(list->GetToken(1)->Value(), " \t\n");
    EXPECT_EQ(list->GetToken(1)->TokenType(), list->TokenTypeOps());
    EXPECT_EQ(list->GetToken(2)->Position(), (TQelTokenPos{2, 1, 5}));
}

TEST(SqlTokenizer, OperatorTypeBuildsItsPatternLongestFirst) {
    // The second argument lists the operators separated by commas, the third the characters that
    // count as whitespace; here that is the blank and the minus sign.
    TQelTokenList list("OPS", "<,<>,|,||,(", " -", ccNone);
    const TQelTokenTypeOps* ops = list.TokenTypeOps();
    EXPECT_EQ(ops->Name(), "OPS");
    // Descending order puts "||" before "|" and "<>" before "<". A regular expression takes the
    // first alternative that matches, so with "<" in front "<>" would be split in two.
    EXPECT_EQ(ops->Ops()->ToQStringList(), QStringList({"||", "|", "<>", "<", "("}));
    EXPECT_EQ(ops->OpsPattern()->ToQStringList(), QStringList({"\\|\\|", "\\|", "<>", "<", "\\("}));
    // The minus is escaped because inside a character class it could otherwise be read as a range.
    EXPECT_EQ(ops->WhitespacePattern(), "[ \\-]+");
    EXPECT_EQ(ops->Pattern(), "([ \\-]+)|\\|\\||\\||<>|<|\\(");

    // Adding an operator rebuilds the pattern.
    list.TokenTypeOps()->Ops()->Add("<=");
    // The closing blank is needed: b is known to no type and becomes an UNKNOWN token only if a
    // blank or an operator ends it.
    list.Tokenize("a<=b ");
    EXPECT_EQ(
        Tokens(list),
        (std::vector<Tok>{{"UNKNOWN", "a", "a"}, {"OPS", "<=", "<="}, {"UNKNOWN", "b", "b"}}));

    // A default list has neither operators nor whitespace, so nothing can end an unknown run and
    // even plain letters fail.
    TQelTokenList empty;
    EXPECT_EQ(empty.TokenTypeOps()->Name(), "TTOPS");
    EXPECT_EQ(empty.TokenTypeUnknown()->Name(), "UNKNOWN");
    const EQelParser e = CatchParser([&] { empty.Tokenize("abc"); });
    EXPECT_EQ(e.Message(), "No matching token found for substring \"abc\"");
}

TEST(SqlTokenizer, DelimitedTypesWithRawPatternsAndEscapes) {
    // With no general whitespace or letter rules beyond these, the sample text must be covered by
    // the two types below and the ";" operator.
    TQelTokenList list("OP", ";", " ", ccNone);
    // Raw start and end expressions; "\" with an empty value keeps the next character.
    auto* tag =
        list.TokenTypes().AddNew<TQelTokenType>("TAG", "(<<+)", "(>>+)", "\\=", "", ccUpper);
    // Delimiters without enclosing round brackets are literal text and get escaped, whereas the
    // bracketed ones of TAG are taken as expressions with the brackets removed.
    auto* lit = list.TokenTypes().AddNew<TQelTokenType>("LIT", "[[", "]]", "", "", ccNone);
    EXPECT_EQ(tag->StartPattern(), "<<+");
    EXPECT_EQ(lit->StartPattern(), "\\[\\[");
    EXPECT_EQ(lit->EndPattern(), "\\]\\]");
    // In the first part the backslash protects the next ">", and the single ">" left before c is
    // too short for ">>+", so the token runs on to the final ">>". The backslash itself is dropped
    // and ccUpper turns the content into AB>>C, while prefix and postfix stay as written.
    list.Tokenize("<<<ab\\>>c>>;[[x]y]]");
    ASSERT_EQ(list.Count(), 3);
    const TQelToken* t = list.GetToken(0);
    EXPECT_EQ(t->Token(), "AB>>C");
    EXPECT_EQ(t->Prefix(), "<<<");
    EXPECT_EQ(t->Postfix(), ">>");
    // One "]" is not the end mark, so it stays part of the content.
    EXPECT_EQ(list.GetToken(2)->Token(), "x]y");
    EXPECT_EQ(tag->TraceString(), "TAG de \"<<+\" a \">>+\"");
}

TEST(SqlTokenizer, MatchAtWithoutListUsesTheTypesOwnTokens) {
    // Without a list the type stores the tokens it makes itself, so the returned pointers belong
    // to the type and need not be deleted here.
    TQelTokenType type(nullptr, "NUM", "", "", "", "[0-9]+", ccNone);
    EXPECT_EQ(type.MatchAt("12ab", false)->Value(), "12");
    // With true the match must reach the end of the text. "12" stops before "ab", so nothing is
    // returned; the next call starts at offset 2 of "ab12" and does reach the end.
    EXPECT_EQ(type.MatchAt("12ab", true), nullptr);
    EXPECT_EQ(type.MatchAt("ab12", 2, true)->Value(), "12");
    // Only the two successful matches left a token behind.
    EXPECT_EQ(type.OwnTokens()->Count(), 2);
    EXPECT_EQ(type.TraceString(), "NUM for \"[0-9]+\"");
    EXPECT_FALSE(type.IsEmpty());
    type.Clear();
    EXPECT_TRUE(type.IsEmpty());
    EXPECT_EQ(type.TraceString(), "TQelTokenType");
}

TEST(SqlTokenizer, SqlTypeWordListsAreComplete) {
    TQelSQLTokenType ident;
    // The exact totals catch a word lost or doubled while editing the lists. Whoever changes the
    // lists on purpose has to adjust them.
    EXPECT_EQ(ident.ReservedWords()->Count(), 170);
    EXPECT_EQ(ident.Keywords()->Count(), 345);
    EXPECT_TRUE(ident.IsReservedWord("rdb$db_key"));
    EXPECT_TRUE(ident.IsKeyword("YEARDAY"));
    EXPECT_FALSE(ident.IsReservedWord("YEARDAY"));
    // Changes of the lists take effect.
    ident.Keywords()->Add("CUSTOMWORD");
    // The word was added in upper case and is found in lower case, so the lookup ignores case for
    // added words too.
    EXPECT_TRUE(ident.IsKeyword("customword"));
}

TEST(SqlTokenizer, SubStringSpansTokensAndChecksIndexes) {
    auto list = CreateSQLTokenList();
    list->Tokenize("select  'á'  ,\n x from t");
    // Both token indexes are inclusive, and the result is the source text between them with its
    // blanks and line end, not the tokens joined together. The á occupies two bytes, so cutting by
    // byte positions would shift the result.
    EXPECT_EQ(list->SubString(1, 3), "'á'  ,\n x");
    EXPECT_EQ(list->SubString(2, 2), ",");
    // The list ends at token 5, so 6 is the first invalid index.
    const EQelParser e = CatchParser([&] { list->SubString(1, 6); });
    EXPECT_EQ(e.Message(), "TQelTokenList.SubString(1,6): list index out of bounds!");
    EXPECT_EQ(CatchParser([&] { list->GetTokenTypes(6); }).Message(),
              "List index out of bounds (6)");
    EXPECT_EQ(list->GetTokenTypes(5)->Name(), "HSTRING");
    EXPECT_EQ(CatchParser([&] { list->GetToken(-1); }).Message(), "GetToken: Index out of bounds.");
}

TEST(SqlTokenizer, FindTokensHonoursLevelsOrderAndAttributes) {
    auto list = CreateSQLTokenList();
    // 0 select 1 a 2 , 3 ( 4 select 5 b 6 from 7 u 8 ) 9 from 10 t 11 group 12 by 13 a
    // 14 union 15 select 16 c 17 from 18 v 19 union 20 select 21 d 22 from 23 w
    list->Tokenize("select a, (select b from u) from t group by a union select c from v "
                   "union select d from w");
    // Restricts a search to tokens outside round brackets. An empty filter accepts any depth,
    // which is why the same search for FROM gives 9 with this filter and 6 without it.
    const TQelLevelFilter top{{"(", 0}};

    EXPECT_EQ(list->FindToken("FROM", top, 0, 0, false)->Index(), 9);
    EXPECT_EQ(list->FindToken("from", {}, 0, 0, false)->Index(), 6);
    // Words separated by a comma must be neighbouring tokens, and the first of them is returned.
    // GROUP and A both occur at the top level but not side by side, so the next search finds
    // nothing.
    EXPECT_EQ(list->FindToken("group,by", top, 0, 0, false)->Index(), 11);
    EXPECT_EQ(list->FindToken("GROUP,A", top, 0, 0, false), nullptr);
    // Backwards from the end, skipping the bracketed part.
    EXPECT_EQ(list->FindToken("SELECT", top, 0, 9, true)->Index(), 0);
    // The search goes back from token 9. The nearest SELECT is the bracketed one at 4, which only
    // the depth filter passes over to reach 0.
    EXPECT_EQ(list->FindToken("SELECT", {}, 0, 9, true)->Index(), 4);
    // Attribute mask: only reserved words.
    EXPECT_EQ(list->FindToken("A", {}, qtaReservedWord, 0, false), nullptr);

    TQelTokenSearchList searches;
    // Sorted means that the searches are expected in the order in which they were added, as
    // clauses follow each other in a statement. Once a later one is found, an earlier one is given
    // up.
    searches.SetSorted(true);
    // The flag says whether to collect all occurrences or to stop at the first one, shown as ALL
    // and FIRST in the trace.
    searches.Add("SELECT", false);
    searches.Add("GROUP,BY", false);
    searches.Add("FROM", false);
    searches.Add("UNION", true);
    TQelToken* first = list->FindTokens(searches, top, 0, 0, false);
    EXPECT_EQ(first->Index(), 0);
    // Finding FROM drops the GROUP BY listed before it; UNION keeps searching.
    EXPECT_EQ(searches.TraceString(),
              "SELECT[FIRST]:[0],GROUP+BY[FIRST],FROM[FIRST]:[9],UNION[ALL]:[14,19]");
    EXPECT_EQ(searches.GetSearch(3)->GetTokenFound(1)->Index(), 19);
    EXPECT_EQ(CatchParser([&] { searches.GetSearch(4); }).Message(),
              "TQelTokenSearchList.GetSearch: index out of bounds (4).");
    EXPECT_EQ(CatchParser([&] { searches.GetSearch(0)->GetTokenFound(1); }).Message(),
              "TQelTokenSearch.GetTokenFound: index out of bounds (1).");

    // Unsorted: every search runs on its own.
    TQelTokenSearchList unsorted;
    // UNION is listed first although it comes later in the text: GROUP BY at 11 is still found
    // after UNION was found at 14, which a sorted list would not allow.
    unsorted.Add("UNION", false);
    unsorted.Add("GROUP,BY", false);
    list->FindTokens(unsorted, top, 0, 0, false);
    EXPECT_EQ(unsorted.TraceString(), "UNION[FIRST]:[14],GROUP+BY[FIRST]:[11]");
}

TEST(SqlTokenizer, TraceStrings) {
    auto list = CreateSQLTokenList();
    list->Tokenize("f(\"x\")");
    // A bracket's trace names its partner by text and index, here the closer at 3. In the next
    // check the original text appears in square brackets because it differs from the token.
    EXPECT_EQ(list->GetToken(1)->TraceString(),
              "([idx:1,pos:2,row:1,col:2] (OP) ((:[0]) (CloseToken: )[3])");
    EXPECT_EQ(list->GetToken(2)->TraceString(),
              "x[idx:2,pos:3,row:1,col:3] [\"x\"] (IDENT) ((:[1])");
    EXPECT_EQ(list->TraceString().left(28), "TQelTokenList(f(\"x\"))\r\n  Tok");
    EXPECT_TRUE(list->TraceString().endsWith(
        "\r\n    )[idx:3,pos:6,row:1,col:6] (OP) ((:[0]) (OpenToken: ([1])"));
    // The identifier type has two ways to match, a quoted form with delimiters and a plain
    // pattern, and the trace shows both.
    EXPECT_EQ(list->TokenTypes().Items(1)->TraceString(),
              "IDENT de \"\"\" a \"\"\" for \"[a-zA-Z][a-zA-Z0-9_$]*\"");
}

TEST(SqlTokenizer, AssignCopiesTypesTokensAndLinks) {
    auto source = CreateSQLTokenList();
    source->Tokenize("select (a) from t");
    TQelTokenList copy;
    copy.Assign(*source);
    ASSERT_EQ(copy.Count(), source->Count());
    EXPECT_EQ(Tokens(copy), Tokens(*source));
    // Compared by pointer: a link or type still pointing into the source would fail here, and
    // would dangle once the source is destroyed.
    EXPECT_EQ(copy.GetToken(3)->OpenToken(), copy.GetToken(1));
    EXPECT_EQ(copy.GetToken(0)->TokenType(), copy.TokenTypes().Items(1));
    // The copied type keeps its derived class. A plain base object would lose the reserved words
    // and keywords.
    EXPECT_STREQ(copy.TokenTypes().Items(1)->ClassName(), "TQelSQLTokenType");
    EXPECT_EQ(copy.GetToken(1)->TokenType(), copy.TokenTypeOps());
    // The copy tokenises on its own.
    copy.Tokenize("x <> y");
    EXPECT_EQ(copy.GetToken(1)->Token(), "<>");
    // Six tokens, as before the copy was tokenised again, so the two lists share no token storage.
    EXPECT_EQ(source->Count(), 6);
}

TEST(SqlTokenizer, FirstCharacterFilterNeverRejectsAPossibleMatch) {
    const QString patterns[] = {
        "[a-zA-Z][a-zA-Z0-9_$]*",
        "0[xX][0-9a-fA-F]+",
        "[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)",
        "[xX]'[0-9a-fA-F]+'",
        "(?-g)--.*(\\n|$)",
        "(?i)select",
        "a?b*c",
        "(ab|cd)+",
        "x{0,2}y",
        "[^a]",
        "\\d+",
        "\\s*x",
        "(?:a|)b",
        "\\.",
        "[\\]-]",
        "é+",
        "\\w",
    };
    const QString subjects[] = {"a",    "Z",      "_",      "$", "0x1", "-1", "+.5", ".", "x'1'",
                                "--\n", "SELECT", "Select", "b", "c",   "ab", "cd",  "y", "xy",
                                "é",    " x",     "\tx",    "]", "-",   "1",  "\n"};
    // Tries each pattern on each subject. The filter may let through a character that leads to no
    // match, which costs only time, but turning away a possible first character would lose tokens.
    for (const QString& p : patterns) {
        const TQelFirstChars filter = TQelFirstChars::ForPattern(p);
        TRegExpr re(p);
        for (const QString& s : subjects) {
            // Empty matches are left out, because they say nothing about the first character and
            // the tokenizer refuses them anyway.
            if (re.ExecAnchored(s, 0) && re.MatchLen(0) > 0) {
                EXPECT_TRUE(filter.Accepts(s.at(0))) << p.toStdString() << " / " << s.toStdString();
            }
        }
    }
    // And it does filter the framework's patterns.
    EXPECT_FALSE(TQelFirstChars::ForPattern("[a-zA-Z][a-zA-Z0-9_$]*").Accepts(u'1'));
    // These checks guard the other direction: a filter that accepts everything would pass the loop
    // above but be useless.
    EXPECT_FALSE(TQelFirstChars::ForPattern("[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)").Accepts(u'a'));
    EXPECT_FALSE(TQelFirstChars::ForPattern("(?-g)--.*(\\n|$)").Accepts(u' '));
    // "a*" can match without consuming anything, so no first character can be ruled out.
    EXPECT_TRUE(TQelFirstChars::ForPattern("a*").IsAny());
}

// The matcher runs simple patterns on PCRE directly; it must agree with TRegExpr everywhere.
TEST(SqlTokenizer, PatternMatcherAgreesWithTRegExpr) {
    // The patterns mix anchors with inline modifiers. The g modifier switches greediness in
    // TRegExpr but is not a PCRE option, so patterns with it need a translation or another route
    // to agree.
    const QString patterns[] = {"(?i)^sel",    "(?i-g)x.+", "(?-g)a+(?g)", "^[0-9]+", "a(?-g)b+",
                                "(?-g)--.*\n", "[a-z]+|<",  "(?i)(?m)^x",  "\\(?g",   "b$"};
    // The two leading dots put the tested offset 2 inside the text, so how "^" behaves away from
    // the start is compared as well.
    const QString subjects[] = {"..SELECT", "..xyz", "..aaa", "..123", "..abbb", "..--a\nb\n",
                                "..<>",     "..X",   "..g",   "..(g",  "..b"};
    for (const QString& p : patterns) {
        TQelPatternMatcher matcher;
        matcher.SetPattern(p);
        TRegExpr re(p);
        for (const QString& s : subjects) {
            // -1 stands for no match, which keeps it apart from a match of length 0.
            const int expected = re.ExecAnchored(s, 2) ? re.MatchLen(0) : -1;
            EXPECT_EQ(matcher.MatchAt(s, 2), expected)
                << p.toStdString() << " / " << s.toStdString();
            // Starting at -1 makes a result that was never written visible in the comparison. The
            // group is required by the call but not compared.
            int pos = -1, len = -1, group = -1;
            const bool found = matcher.Search(s, 1, pos, len, group);
            // This run replaces the anchored result held in re, so it must come before the
            // position and length are read below.
            EXPECT_EQ(found, re.Exec(s, 1));
            if (found) {
                EXPECT_EQ(pos, re.MatchPos(0));
                EXPECT_EQ(len, re.MatchLen(0));
            }
        }
    }
}
