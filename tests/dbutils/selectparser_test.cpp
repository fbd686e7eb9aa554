/*
 * Tests the SELECT parser from single tokens up to the finished lists of fields, tables and
 * procedure parameters. The scanner, grammar, object tree and extraction tests run in memory: SQL
 * text goes through a buffer, the lexer and the parser, and column names are answered by a fake
 * catalog instead of a database. Extraction happens after the parse, when the result is first
 * asked for its lists, so the result is used while its parser is still alive. Helper functions
 * flatten each list to one string, which lets a table of cases state the expected outcome as text.
 * The last tests repeat the path against a database created for them.
 */
#include "dbutils/select/parserobjects.h"
#include "dbutils/select/parserselect.h"
#include "fbaccess/ibdatabase.h"
#include "support/emptydb.h"
#include "support/qstringprint.h"
#include "support/testconnection.h"

#include <QBuffer>
#include <QMap>
#include <gtest/gtest.h>

#include <functional>

namespace {

// ---- A catalog without a database ------------------------------------------------------------

// Answers the two catalog statements from maps; relations and procedure outputs share one map,
// as the UNION of the real statement does.
class FakeCatalog : public TParserQuery {
public:
    // Lookups use operator[] on these maps, so a name that was not filled in answers an empty list
    // rather than failing. Tests rely on this for tables such as U that the catalog does not know.
    QMap<QString, QStringList> columns;    // table or procedure -> columns / output parameters
    QMap<QString, QStringList> procInputs; // procedure -> input parameters
    // These four switches replace real connection state. A test turns one off to reach a single
    // check, while the rest of the fake keeps answering normally.
    bool connected = true;
    bool active = true;
    bool withDatabase = true;
    bool withTransaction = true;
    // Holds each statement with its parameters in the order of the calls, so a test can check both
    // the exact SQL and that a second request causes no further reads.
    QStringList calls; // "sql|param=value|..."

    // Answering null here drives the "has no database assigned" check, which is a different case
    // from a database that exists but is not connected.
    TIBDatabase* Database() const override { return withDatabase ? &database_ : nullptr; }
    TIBTransaction* Transaction() const override {
        return withTransaction ? &transaction_ : nullptr;
    }
    bool DatabaseConnected() const override { return connected; }
    bool TransactionActive() const override { return active; }
    // Finds the answer by the value of tableName alone; procName is recorded in the call but takes
    // no part in the lookup. The parameters must therefore include tableName even when the name
    // belongs to a procedure, otherwise the lookup runs with an empty name.
    QStringList SelectFirstColumn(const QString& sql, const Params& params) override {
        QString call = sql;
        QString table;
        for (const auto& [name, value] : params) {
            call += u'|' + name + u'=' + value;
            if (name == QLatin1String("tableName"))
                table = value;
        }
        calls << call;
        // Catalog names come padded, as CHAR columns do.
        QStringList rows;
        // The input parameter statement is recognised by this exact piece of text, spacing
        // included. The column statement has "= 1" in the same place and so falls through to
        // columns. If the SQL is reworded without changing this test, requests for inputs are
        // answered with output columns.
        const QStringList& source = sql.contains(QLatin1String("RDB$PARAMETER_TYPE = 0"))
                                        ? procInputs[table]
                                        : columns[table];
        // The three added spaces make the parser trim what it reads: the expected results say ID,
        // so a name kept as "ID" plus blanks would fail the comparison.
        for (const QString& name : source)
            rows << name + QStringLiteral("   ");
        return rows;
    }

private:
    // The accessors are const but hand out non-const pointers, so both objects are mutable. They
    // are never opened; the flags above answer for their state.
    mutable TIBDatabase database_;
    mutable TIBTransaction transaction_;
};

// The expected statement, compared character by character with what the parser sends, down to the
// trailing blank. One query serves tables and procedures because a FROM item's name alone does not
// tell which it is; "order by 2" sorts both halves by position, so columns come in their declared
// order.
const char kColumnsSql[] =
    "select RDB$FIELD_NAME, RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = "
    ":tableName UNION ALL select RDB$PARAMETER_NAME as RDB$FIELD_NAME, RDB$PARAMETER_NUMBER from "
    "RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME = :procName and RDB$PARAMETER_TYPE = 1 "
    "order by 2 ";
// The placeholder is called tableName although it receives a procedure name. That is what lets
// FakeCatalog use one lookup for both statements.
const char kInputsSql[] =
    "select RDB$PARAMETER_NAME from RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME = :tableName "
    "and RDB$PARAMETER_TYPE = 0 order by RDB$PARAMETER_NUMBER ";

// T1 and T2 share no column, so an unqualified name can belong to at most one of them. T
// deliberately has no column A, which shows that a field of a single-table SELECT gets its table
// without a catalog match. P has three inputs so that calls passing fewer arguments can be tested.
void FillCatalog(FakeCatalog& catalog) {
    catalog.columns[QStringLiteral("T")] = {QStringLiteral("ID"), QStringLiteral("NAME")};
    catalog.columns[QStringLiteral("T1")] = {QStringLiteral("A"), QStringLiteral("B")};
    catalog.columns[QStringLiteral("T2")] = {QStringLiteral("C"), QStringLiteral("D")};
    catalog.columns[QStringLiteral("My Table")] = {QStringLiteral("My Col")};
    catalog.columns[QStringLiteral("P")] = {QStringLiteral("OUT1"), QStringLiteral("OUT2")};
    catalog.procInputs[QStringLiteral("P")] = {QStringLiteral("IN1"), QStringLiteral("IN2"),
                                               QStringLiteral("IN3")};
}

// One parse with its own scanner and parser.
struct Parse {
    // The order of the members matters: input points to text and the parser is given pointers to
    // the members before it. Being declared last, the parser is destroyed first, while everything
    // it refers to still exists.
    FakeCatalog catalog;
    TSelectParserUserData userData{static_cast<TParserQuery*>(&catalog)};
    QByteArray text;
    QBuffer input{&text};
    QBuffer output;
    TSelectLexer lexer;
    std::unique_ptr<TSelectParser> parser;

    explicit Parse(const QByteArray& sql) : text(sql) {
        FillCatalog(catalog);
        input.open(QIODevice::ReadOnly);
        output.open(QIODevice::WriteOnly);
        parser = std::make_unique<TSelectParser>(&userData, SelectKeywordTable(), &lexer, &input,
                                                 &output);
    }
    // A rejected statement arrives as an exception from Execute, so the check for 0 and the return
    // are reached only when nothing was raised. The returned expression belongs to the parser and
    // must not be used after this Parse is gone.
    TSelectExpr* Run() {
        EXPECT_EQ(parser->Execute(), 0);
        return parser->ParseResult();
    }
};

// Writes each field as table|table alias|column|alias, with "|cat" added when the name was read
// from the catalog. For "select a, b as x from t" this gives "T||A|; T||B|X", and count(*) gives
// "|||" because all four parts are empty. The first count request is what triggers the extraction,
// so a failure in it is raised from here.
QString Fields(TSelectExpr* expr) {
    QStringList out;
    for (int i = 0; i < expr->SelectedFieldCount(); ++i) {
        const TQelvoFieldDesc* d = expr->GetSelectedField(i);
        out << d->TableName + u'|' + d->AliasTableName + u'|' + d->ColumnName + u'|' +
                   d->AliasName + (d->FromCatalog ? QStringLiteral("|cat") : QString());
    }
    return out.join(QStringLiteral("; "));
}

// Writes each FROM entry as table|alias. A derived table has no name of its own, so "(select a
// from t) d" appears as "|D".
QString Tables(TSelectExpr* expr) {
    QStringList out;
    for (int i = 0; i < expr->SelectedTableCount(); ++i) {
        const TQelvoTableDesc* d = expr->GetSelectedTable(i);
        out << d->TableName + u'|' + d->AliasTableName;
    }
    return out.join(QStringLiteral("; "));
}

// The last part is the name of the variable passed as that argument, and is empty for any other
// argument. With "p(:x, 1)" and three inputs the result is "P||IN1|X; P||IN2|; P||IN3|": the list
// follows the declared inputs, not the arguments written.
QString ProcParams(TSelectExpr* expr) {
    QStringList out;
    for (int i = 0; i < expr->ProcParamCount(); ++i) {
        const TQelvoFieldDesc* d = expr->GetProcParam(i);
        out << d->TableName + u'|' + d->AliasTableName + u'|' + d->ColumnName + u'|' + d->Name;
    }
    return out.join(QStringLiteral("; "));
}

// The message of what `action` raises ("" when nothing), with the position for parser errors.
QString Failure(const std::function<void()>& action, int* line = nullptr, int* column = nullptr) {
    // The parser error is caught first because only that handler copies the position. For a plain
    // Exception, or when nothing is raised, line and column keep the values the caller gave them,
    // so callers start them with a value that can be told apart from a real position.
    try {
        action();
    } catch (const ESelectParserError& e) {
        if (line)
            *line = e.Line();
        if (column)
            *column = e.Column();
        return e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    // The empty string stands for success, so an exception carrying an empty message would look
    // the same as no exception.
    return QString();
}

// ---- Scanner ---------------------------------------------------------------------------------

struct Scan {
    // As in Parse, the declaration order is needed: input refers to text, and the parser takes the
    // address of the lexer and both buffers.
    QByteArray text;
    QBuffer input{&text};
    QBuffer output;
    TSelectLexer lexer;
    // The parser is here only as the place where the lexer leaves token values; its Execute is not
    // called and no tree is built, so it can do without user data.
    TSelectParser parser{nullptr, SelectKeywordTable(), &lexer, &input, &output};

    explicit Scan(const QByteArray& t) : text(t) {
        input.open(QIODevice::ReadOnly);
        output.open(QIODevice::WriteOnly);
        // All() calls the lexer directly instead of going through the parser's Execute, so the
        // lexer has to be connected to the parser and the buffers here. Without that, the values
        // read from TokenValue() would have no source.
        lexer.Attach(&parser, &input, &output);
    }
    // "code" or "code:value" per token, up to the end of the input.
    QString All() {
        QStringList out;
        // The bound ends the loop if the lexer never answers 0. A scan cut off in this way returns
        // a list of 1000 tokens, which then differs from the expected text, so the test fails
        // instead of hanging.
        for (int guard = 0; guard < 1000; ++guard) {
            const int code = lexer.Execute();
            if (code == 0)
                break;
            // Only names and variables carry text worth comparing. Literals, numbers and operators
            // are checked by their code alone, so "'a' 'b'" gives just "454 454".
            if (code == KW_SYMBOL || code == KW_VARIABLE)
                out << QString::number(code) + u':' + parser.TokenValue()->Value;
            else
                out << QString::number(code);
        }
        return out.join(u' ');
    }
};

// Keyword codes start at 257 and index the table after subtracting that base, so table order and
// constants have to change together. CONCATENATE has code 291 and sits at index 34; the last code,
// 441, gives index 184 and hence the 185 entries. The spot checks across the range catch an entry
// inserted or removed in one place only.
TEST(SelectKeywords, TableHasTheCodesTheGrammarUses) {
    const auto table = SelectKeywordTable();
    ASSERT_EQ(table.size(), 185u);
    EXPECT_STREQ(table[KW_ABS - 257], "ABS");
    EXPECT_STREQ(table[KW_CONCATENATE - 257], "CONCATENATE");
    // Looks at the entry directly after CHAR_LENGTH, which ties the two neighbours together
    // without using a constant for CHARACTER.
    EXPECT_STREQ(table[KW_CHAR_LENGTH - 257 + 1], "CHARACTER");
    EXPECT_STREQ(table[KW_UPDATE - 257], "UPDATE");
    EXPECT_EQ(KW_ABS, 257);
    EXPECT_EQ(KW_CONCATENATE, 291);
    EXPECT_EQ(KW_FROM, 327);
    EXPECT_EQ(KW_SELECT, 400);
    EXPECT_EQ(KW_UNION, 426);
    EXPECT_EQ(KW_UPDATE, 431);
    EXPECT_EQ(KW_YEARDAY, 441);
}

TEST(SelectLexer, TokensOfTheScannerRules) {
    // Each case gives the input and the expected codes. Single characters come back as their own
    // byte value, for example ":" as 58. Names are folded to upper case unless quoted, and 450 and
    // 455 show the resulting text. A number needs digits on both sides of its point: "1.e3" splits
    // into the number 1 (451), "." (46) and the name E3. An unclosed quote is returned as a lone
    // character and scanning goes on behind it, while an unclosed comment swallows the rest.
    const struct {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"select A_1$x from \"My Table\"", "400 450:A_1$X 327 450:My Table"},
        {"SeLeCt", "400"},
        {"'it''s'", "454"},
        {"'a' 'b'", "454 454"},
        {"''", "454"},
        {":param", "455:PARAM"},
        {":\"Param\"", "455:Param"},
        {":1", "58 451"},
        {"1.5e-3 15 1e5", "452 451 452"},
        {"1.e3", "451 46 450:E3"},
        {"1e", "451 450:E"},
        {".5", "46 451"},
        {"_WIN1252 'x'", "453 454"},
        {"_ 1", "95 451"},
        {"a||b | c", "450:A 291 450:B 124 450:C"},
        {"= <> > < >= <= !> !<", "442 443 444 445 446 447 448 449"},
        // The engine's other spellings of "<>", "!>" and "!<", and its line comments.
        {"!= ^= ~= ^> ~> ^< ~<", "443 443 443 448 448 449 449"},
        {"! ^ ~ !a", "33 94 126 33 450:A"},
        {"--a", ""},
        {"a -- b /* c\nd - -e", "450:A 450:D 45 45 450:E"},
        {"'--a' \"--b\" /* -- */ c", "454 450:--b 450:C"},
        {"a /* b \n c */ d", "450:A 450:D"},
        {"a /* /* b */ c */", "450:A 450:C 42 47"},
        {"a /* never closed", "450:A"},
        {"'two\nlines'", "454"},
        {"'open a b", "39 450:OPEN 450:A 450:B"},
        {"\"open a", "34 450:OPEN 450:A"},
        {"\"\"", "450:"},
        {"a\xc3\xb1o", "450:A 195 177 450:O"},
        {"( ) , . * + - / ; ? [ ] :", "40 41 44 46 42 43 45 47 59 63 91 93 58"},
        {"a\r\nb", "450:A 450:B"},
    };
    for (const auto& c : cases) {
        // A new Scan for each case keeps the lexer's state, such as an open comment, from reaching
        // the next one.
        Scan scan(c.text);
        EXPECT_EQ(scan.All(), QString::fromLatin1(c.tokens)) << c.text;
    }
    // A character 0 ends the statement.
    Scan scan(QByteArray("select a\0 from t", 17));
    EXPECT_EQ(scan.All(), QStringLiteral("400 450:A"));
}

// Positions start at 1 and refer to the first character of the token last returned. They are what
// the error messages report, so this test fixes the convention the grammar tests depend on.
TEST(SelectLexer, ReportsTokenPositionsAndLineCount) {
    Scan scan("select\n  a,\n\xc3\xb1 b");
    EXPECT_EQ(scan.lexer.Execute(), int(KW_SELECT));
    EXPECT_EQ(scan.lexer.TokenLine(), 1);
    EXPECT_EQ(scan.lexer.TokenColumn(), 1);
    EXPECT_EQ(scan.lexer.Execute(), int(KW_SYMBOL));
    EXPECT_EQ(scan.lexer.TokenLine(), 2);
    EXPECT_EQ(scan.lexer.TokenColumn(), 3);
    scan.lexer.Execute(); // ","
    scan.lexer.Execute(); // first byte of the accented letter
    scan.lexer.Execute(); // second byte
    EXPECT_EQ(scan.lexer.Execute(), int(KW_SYMBOL));
    EXPECT_EQ(scan.lexer.TokenLine(), 3);
    EXPECT_EQ(scan.lexer.TokenColumn(), 3); // the two-byte letter is one column
    EXPECT_EQ(scan.lexer.LineCount(), 3);
}

// Lines and tokens of any length scan (generated statements put a whole IN list on one line);
// only the bound against memory exhaustion stops a scan, with its own message.
TEST(SelectLexer, LongLinesAndTokensScan) {
    // The lengths are chosen to go well beyond small fixed buffers: 1000 characters in a literal,
    // 300 in a name and 100000 blanks before a token. The whole name must come back, not a
    // shortened one.
    const QByteArray literal(1000, 'x');
    const QByteArray quoted = "\"" + QByteArray(300, 'A') + "\"";
    const struct {
        QByteArray text;
        QString tokens;
    } cases[] = {
        {"'" + literal + "'", QStringLiteral("454")},
        {QByteArray(300, 'A'), QStringLiteral("450:") + QString(300, u'A')},
        {quoted, QStringLiteral("450:") + QString(300, u'A')},
        {QByteArray(100000, ' ') + "a", QStringLiteral("450:A")},
        // A token spanning a line end, taken back over a long line.
        {"\"\nab" + QByteArray(1, '\0') + QByteArray(20000, ' '), QStringLiteral("34 450:AB")},
    };
    for (const auto& c : cases) {
        Scan scan(c.text);
        // Declared outside the lambda because Failure returns only the message; the tokens have to
        // leave by reference.
        QString tokens;
        EXPECT_EQ(Failure([&] { tokens = scan.All(); }), QString()) << c.text.size();
        EXPECT_EQ(tokens, c.tokens) << c.text.size();
    }
}

TEST(SelectLexer, RunawayLinesAndTokensStopAtTheMemoryBound) {
    // Confirms the default separately, since the cases below replace it with a bound small enough
    // to reach with short input.
    EXPECT_EQ(TSelectLexer().MaxLength(), TSelectLexer::kDefaultMaxLength);
    // The bound is inclusive: a line of 1000 characters scans and one of 1001 fails. The literal
    // of 998 characters plus its two quotes makes exactly 1000 and passes. In the last case the
    // two lines hold 601 and 600 characters, both allowed, but the token crossing them grows to
    // more than 1000, so the message blames the token and names the line where it starts.
    const struct {
        QByteArray text;
        const char* failure; // nullptr: scans
        int line;
    } cases[] = {
        {"select\n" + QByteArray(1000, ' '), nullptr, 0},
        {"select\n" + QByteArray(1001, ' '), "LexLib: line 2 is longer than 1000 characters", 2},
        {"select\n'" + QByteArray(998, 'x') + "'", nullptr, 0},
        // An unclosed literal runs over line ends until the bound.
        {"select\n'" + QByteArray(600, 'x') + "\n" + QByteArray(600, 'x'),
         "LexLib: token at line 2 is longer than 1000 characters", 2},
    };
    for (const auto& c : cases) {
        Scan scan(c.text);
        // The limit has to be set before scanning starts, because All() reads the whole input in
        // one go.
        scan.lexer.SetMaxLength(1000);
        int line = 0;
        // A null failure in the table means that the text must scan, and is compared as the empty
        // string that Failure returns for success.
        EXPECT_EQ(Failure([&] { scan.All(); }, &line),
                  QString::fromLatin1(c.failure ? c.failure : ""))
            << c.text.size();
        if (c.failure) {
            EXPECT_EQ(line, c.line) << c.failure;
        }
    }
}

// Both texts hold the same tokens and differ only in line breaks, so any difference in the field
// count comes from the handling of line length. The loop adds 1000 columns and the closing x makes
// 1001.
TEST(SelectLexer, LongStatementOnOneLineParsesLikeTheSameOnManyLines) {
    QByteArray oneLine = "select ";
    QByteArray lines = "select ";
    for (int i = 0; i < 1000; ++i) {
        const QByteArray column = "COLUMN_" + QByteArray::number(i) + ", ";
        oneLine += column;
        lines += column + "\n";
    }
    oneLine += "x from t";
    lines += "x from t";
    // Guards the test itself: if the generated text became shorter, the parse below would still
    // pass but no longer exercise a long line.
    ASSERT_GT(oneLine.size(), 8192);
    Parse single(oneLine);
    EXPECT_EQ(single.Run()->SelectedFieldCount(), 1001);
    Parse parse(lines);
    EXPECT_EQ(parse.Run()->SelectedFieldCount(), 1001);
}

// ---- Grammar ---------------------------------------------------------------------------------

TEST(SelectParser, AcceptsEveryConstructOfTheGrammar) {
    // Acceptance only: a statement passes when the parse raises nothing, and the resulting tree is
    // not examined. Tables such as U or T3 are absent from the fake catalog, which does not matter
    // because no field list is requested here. Grammar additions belong in this list, and their
    // rejected neighbours in the next test.
    const char* statements[] = {
        "select a from t",
        "select a from t;",
        "SELECT a FROM t /* comment */ ;",
        "select distinct a from t",
        "select all a from t",
        "select first 10 skip 5 a from t",
        "select first (1 + 2) skip ? a from t",
        "select a from t1 inner join t2 on t1.a = t2.c",
        "select a from t1 left outer join t2 on t1.a = t2.c right join t3 on 1 = 1 full join t4 "
        "on t4.x = t1.a",
        "select a from t1 cross join t2 natural join t3 natural left join t4",
        "select a from t1 join t2 using (a, b)",
        "select a from t1 join t2 join t3 on x = y on z = w",
        "select a from (t1 join t2 on t1.a = t2.c), t3",
        "select a from ((t1 join t2 on 1 = 1) join t3 on 2 = 2)",
        "select d.a from (select a from t) d",
        "select d.a from (select a from t) as d (x)",
        "select * from (select a from t) (x)",
        "select * from (with w as (select 1 from t) select * from w) q",
        "with w (c1, c2) as (select a, b from t), v as (select 1 from w) select * from v",
        "with recursive r as (select 1 from t union all select 2 from r) select * from r",
        "select a from t1 union select b from t2 union all select c from t3 union distinct "
        "select d from t4",
        "select (select max(x) from u) as m, a from t where a in (select b from u)",
        "select a from t where exists (select 1 from u) and singular (select 1 from v)",
        "select a from t where a = all (select b from u) or not a > 1",
        "select a from t where (a = 1 or b = 2) and not (c is null)",
        "select a from t where (a) = 1 and ((a + 1) * 2) > 3 and (a) is not null",
        "select a from t where a between 1 and 2 and b not between ? and :p",
        "select a from t where a like 'x%' escape '\\' and b not like :p",
        "select a from t where a in (1, 2, 3) and b not in (select c from u)",
        "select a from t where a containing 'x' and a not starting with 'y' and a starting 'z'",
        "select a from t where a is distinct from b and a is not distinct from c",
        "select a from t where inserting or updating or deleting",
        "select a from t where a !> 1 and a !< 2 and a <> 3 and a >= 4 and a <= 5",
        "select case a when 1 then 'x' when 2 then 'y' else 'z' end from t",
        "select case when a = 1 then 'x' else 'y' end as c from t",
        "select nullif(a, 1), iif(a > 1, 'x', 'y'), coalesce(a, b, c), decode(a, 1, 'x', 2, 'y', "
        "'z'), decode(a, 1, 'x') from t",
        "select cast(a as integer), cast(a as varchar(10) character set win1252), cast(a as "
        "numeric(15, 2)), cast(a as dom_x), cast(a as type of dom_y) from t",
        "select cast(a as double precision), cast(a as long float(10)), cast(a as blob sub_type "
        "text segment size 80), cast(a as blob(80, 1)), cast(a as nchar varying(5)), cast(a as "
        "national character(5)), cast(a as char varying (3)), cast(a as integer[1:2, -3:4]), "
        "cast(a as date), cast(a as timestamp), cast(a as real), cast(a as blob sub_type -1), "
        "cast(a as blob (, 2)) from t",
        "select count(*), count(distinct a), sum(all a), avg(a), min(a), max(a), list(a), "
        "list(distinct a, ', '), list(a, :sep), list(a, ?) from t",
        "select extract(year from a), char_length(a), character_length(a), octet_length(a), "
        "bit_length(a), upper(a), lower(a) from t",
        "select substring(a from 1 for 2), trim(a), trim(both from a), trim(leading 'x' from a), "
        "trim('x' from a), overlay(a placing 'x' from 2 for 1), position('x' in a) from t",
        "select dateadd(1 day to a), dateadd(month, 1, a), datediff(day from a to b), "
        "datediff(hour, a, b) from t",
        "select abs(a), mod(a, 2), pi(), rand(), gen_uuid(), left(a, 2), right(a, 2), round(a, "
        "2), lpad(a, 5, '0'), hash(a), my_udf(a, b), my_udf() from t",
        "select gen_id(g, 1), next value for g from t",
        "select current_date, current_time, current_time(3), current_timestamp(0), user, "
        "current_user, current_role, current_connection, current_transaction, gdscode, sqlcode, "
        "row_count, null, db_key, t.db_key, value from t",
        "select date '2024-01-01', time '10:00', timestamp '2024-01-01 10:00', _win1252 'x', "
        "1.5, 1e3, 'a' || 'b' collate es_es, -a, +a, - - a, a * -b from t",
        "select a[1], t.b[1, 2] from t",
        "select a from t order by a asc nulls first, 2 desc nulls last, b",
        "select a from t rows 10 to 20",
        "select a from t group by a, b having count(*) > 1",
        "select a from t plan (t natural)",
        "select a from t1, t2 plan join (t1 index (pk_t1, ix_t1), t2 order pk_t2 index (ix))",
        "select a from t plan sort merge (sort (t1 natural), t2 natural)",
        "select a from t plan merge (t natural)",
        "select a from t plan sort (t x natural)",
        "select a from t for update",
        "select a from t for update of a, b with lock",
        "select a from t with lock;",
        "select a from t where a = :p and b = ? and c = :\"Mixed\"",
        "select \"DATE\", \"My Col\" from \"My Table\" \"Alias\"",
        "select * from p(:x, 1) q",
        "select a from p(1) as q",
        "select t.* from t",
        "select a from t where position('a' in b) > 0",
    };
    for (const char* sql : statements) {
        Parse parse(sql);
        // Filled only when the parser raises an error with a position; the failure output then
        // shows where the statement was refused.
        int line = 0;
        int column = 0;
        EXPECT_EQ(Failure([&] { parse.Run(); }, &line, &column), QString())
            << sql << " at " << line << ":" << column;
    }
}

// The position is that of the first token that cannot continue the statement, which may lie behind
// the real mistake. In "select a from t where a = any (select b from u)" the parser goes past the
// opening parenthesis and stops at the inner select in column 32. When the text ends too early,
// the position is one past its last character: "select 1" has 8 characters and reports column 9.
// Empty input reports 1, 1.
TEST(SelectParser, RejectsWhatTheGrammarDoesNotHaveAtTheOffendingToken) {
    const struct {
        const char* sql;
        int line;
        int column;
    } cases[] = {
        {"select 1", 1, 9},
        {"select a from t where a = any (select b from u)", 1, 32},
        {"select a from t where a = some (select b from u)", 1, 33},
        {"select position('a', b) from t", 1, 20},
        {"select date from t", 1, 13},
        {"select a from t\nwhere value = 1 and", 2, 20},
        {"select a from (t)", 1, 17},
        {"select a from ((t1 join t2 on 1 = 1))", 1, 37},
        {"select a from t1 join t2 join t3 on x = y", 1, 42},
        {"select a from t where a", 1, 24},
        {"select a from t where (a and b = 1)", 1, 26},
        {"select a from t where a not = 1", 1, 29},
        {"select * , a from t", 1, 10},
        {"select a from p()", 1, 17},
        {"select a from t; select b from u", 1, 18},
        {"with x as (select a from t)", 1, 28},
        {"select count(all *) from t", 1, 18},
        {"select cast(a as nchar varying) from t", 1, 31},
        {"select a from t order by a nulls", 1, 33},
        {"", 1, 1},
    };
    for (const auto& c : cases) {
        Parse parse(c.sql);
        // Starting from -1 makes an error that carries no position show up as a mismatch, since
        // real lines and columns begin at 1.
        int line = -1;
        int column = -1;
        EXPECT_EQ(Failure([&] { parse.Run(); }, &line, &column), QStringLiteral("syntax error"))
            << c.sql;
        EXPECT_EQ(line, c.line) << c.sql;
        EXPECT_EQ(column, c.column) << c.sql;
    }
}

// Nesting uses up the parser's own stack, and reaching its limit has to end in an ordinary error
// instead of exhausting memory or the call stack. Each text repeats one kind of nesting 5000
// times, because every construct gets to the limit through different grammar rules. A new
// recursive construct should get its own text here.
TEST(SelectParser, DeepNestingFailsWithStackOverflowNotACrash) {
    const int depth = 5000;
    QByteArray parens =
        "select " + QByteArray(depth, '(') + "a" + QByteArray(depth, ')') + " from t";
    QByteArray nots = "select a from t where ";
    for (int i = 0; i < depth; ++i)
        nots += "not\n";
    nots += "a = 1";
    // The brackets opened here and in several texts below are never closed. The expected message
    // shows that the limit is reached before the parser gets to the end, where the missing
    // brackets would be a syntax error.
    QByteArray subselects = "select a from t where a in ";
    for (int i = 0; i < depth; ++i)
        subselects += "(select a from t where a in\n";
    // "--" would open a comment: the signs alternate.
    QByteArray signs = "select ";
    // Two signs are added per round, so half the rounds give the same depth of 5000.
    for (int i = 0; i < depth / 2; ++i)
        signs += "-+";
    signs += "a from t";
    QByteArray functions = "select ";
    QByteArray derived = "select * from ";
    QByteArray conditions = "select a from t where ";
    QByteArray cases = "select ";
    for (int i = 0; i < depth; ++i) {
        functions += "abs(\n";
        derived += "(select * from\n";
        conditions += "((a = 1) and\n";
        cases += "case when a = 1 then\n";
    }
    QByteArray joins = "select a from " + QByteArray(depth, '(') + "t";
    // Broken into lines: one line would hit the line limit first.
    for (QByteArray* sql :
         std::initializer_list<QByteArray*>{&parens, &nots, &subselects, &signs, &functions,
                                            &derived, &conditions, &cases, &joins}) {
        // A line break goes in only at a parenthesis or a minus sign, which are tokens by
        // themselves here; breaking at any position could cut a keyword or a name in two. The size
        // is read again in each round because every insertion makes the text longer.
        for (qsizetype i = 4000; i < sql->size(); i += 4000)
            if (sql->at(i) == '(' || sql->at(i) == ')' || sql->at(i) == '-')
                sql->insert(i, '\n');
        Parse parse(*sql);
        EXPECT_EQ(Failure([&] { parse.Run(); }), QStringLiteral("yyparse stack overflow"))
            << sql->left(40).constData();
    }
    // Realistic nesting stays far below the limit.
    Parse fine("select " + QByteArray(200, '(') + "a" + QByteArray(200, ')') + " from t");
    // Besides being accepted, the column keeps its identity through 200 pairs of parentheses: it
    // is still reported as column A of T.
    EXPECT_EQ(Fields(fine.Run()), QStringLiteral("T||A|"));
}

// Checks the objects the grammar actions build, before any extraction. Items are kept under a
// common base type, hence the dynamic_cast to reach the specific class, and the pointer assertions
// that stop the test before a wrong type is dereferenced.
TEST(SelectParser, BuildsTheObjectTree) {
    {
        Parse parse("with x (a, b) as (select c, d from t) select * from x");
        TSelectExpr* expr = parse.Run();
        ASSERT_NE(expr->WithList(), nullptr);
        ASSERT_EQ(expr->WithList()->Count(), 1);
        auto* with = dynamic_cast<TWithItem*>(expr->WithList()->Items(0));
        ASSERT_NE(with, nullptr);
        EXPECT_EQ(with->AliasName(), QStringLiteral("X"));
        ASSERT_EQ(with->DerivedColumnList()->Count(), 2);
        // The names in the parentheses after a WITH name are stored as select items, with the name
        // in the alias and not in the column.
        EXPECT_EQ(dynamic_cast<TSelectItem*>(with->DerivedColumnList()->Items(1))->AliasName(),
                  QStringLiteral("B"));
        // A bare "*" is represented by having no select list at all. Code that walks the list must
        // treat null as "every column", in contrast to "t.*", which is an item of its own.
        EXPECT_EQ(expr->QuerySpec()->SelectList(), nullptr);
        ASSERT_EQ(expr->QuerySpec()->FromList()->Count(), 1);
        EXPECT_EQ(
            dynamic_cast<TTablePrimary*>(expr->QuerySpec()->FromList()->Items(0))->TableName(),
            QStringLiteral("X"));
    }
    {
        Parse parse("select -a, a+b, t.*, (a) from p(:x, 1, -:y) q");
        TSelectExpr* expr = parse.Run();
        const TParserObjectList* items = expr->QuerySpec()->SelectList();
        ASSERT_EQ(items->Count(), 4);
        // Value() is set only for an item that boils down to one column. The sign in "-a" and the
        // parentheses in "(a)" are looked through, while "a+b" has no single column and gives
        // null, so callers have to test it before use.
        const auto value = [&](int i) {
            return dynamic_cast<TSelectItem*>(items->Items(i))->Value();
        };
        ASSERT_NE(value(0), nullptr);
        EXPECT_EQ(value(0)->ColumnName(), QStringLiteral("A"));
        EXPECT_EQ(value(1), nullptr);
        ASSERT_NE(value(2), nullptr);
        EXPECT_EQ(value(2)->AliasTableName(), QStringLiteral("T"));
        // An item with a table qualifier and an empty column name is how "t.*" is recorded.
        EXPECT_EQ(value(2)->ColumnName(), QString());
        ASSERT_NE(value(3), nullptr);
        auto* table = dynamic_cast<TTablePrimary*>(expr->QuerySpec()->FromList()->Items(0));
        EXPECT_EQ(table->TableName(), QStringLiteral("P"));
        EXPECT_EQ(table->CorrelationName(), QStringLiteral("Q"));
        ASSERT_EQ(table->ProcParamList()->Count(), 3);
        EXPECT_EQ(dynamic_cast<TVariable*>(table->ProcParamList()->Items(0))->VariableName(),
                  QStringLiteral("X"));
        // A constant argument leaves a null entry instead of being dropped. The entries thereby
        // keep their positions, and the variable in "-:y" stays the third argument when arguments
        // are matched with declared inputs.
        EXPECT_EQ(table->ProcParamList()->Items(1), nullptr);
        EXPECT_NE(dynamic_cast<TVariable*>(table->ProcParamList()->Items(2)), nullptr);
        EXPECT_EQ(table->Query(), &parse.catalog);
        // The query came from the caller through the user data, so the table object only borrows
        // it and must not free it.
        EXPECT_FALSE(table->OwnsQuery());
    }
}

// Reset empties the parser's object list, and with it everything built for the previous statement.
// A pointer obtained from ParseResult must therefore not be kept across a Reset. The new text has
// its own buffer, while lexer, user data and output are used again.
TEST(SelectParser, ResetDestroysThePreviousParseAndParsesAgain) {
    Parse parse("select a from t");
    parse.Run();
    EXPECT_GT(parse.parser->Objects().Count(), 0);
    QByteArray next = "select b from u";
    QBuffer input(&next);
    input.open(QIODevice::ReadOnly);
    parse.parser->Reset(&parse.userData, &parse.lexer, &input, &parse.output);
    EXPECT_EQ(parse.parser->Objects().Count(), 0);
    ASSERT_EQ(parse.parser->Execute(), 0);
    EXPECT_EQ(Fields(parse.parser->ParseResult()), QStringLiteral("U||B|"));
}

// ---- Field extraction ------------------------------------------------------------------------

TEST(SelectExtraction, FieldsTablesAndProcedureParameters) {
    // Each case gives the expected fields, tables and procedure parameters. A name without
    // qualifier is looked up in the catalog when there are several tables: c is found in T2, but
    // zz in neither and stays without a table. With one table there is no choice, so "nothing" is
    // assigned to T even though T has no such column. A qualifier may be the alias or the table's
    // own name, as "t1.a" with "t1 x" shows. In a UNION the first SELECT alone decides.
    const struct {
        const char* sql;
        const char* fields;
        const char* tables;
        const char* procParams;
    } cases[] = {
        {"select a, b as x from t", "T||A|; T||B|X", "T|", ""},
        {"select * from t", "T||ID||cat; T||NAME||cat", "T|", ""},
        {"select count(*) from t", "|||", "T|", ""},
        {"select count(*) as n, a x, (select max(b) from u) m from t", "|||; T||A|X; |||", "T|",
         ""},
        {"select t1.a, x.b, c from t1 x join t2 on x.a = t2.c", "T1|X|A|; T1|X|B|; T2||C|",
         "T1|X; T2|", ""},
        {"select zz, y.a from t1, t2", "||ZZ|; ||A|", "T1|; T2|", ""},
        {"select nothing from t", "T||NOTHING|", "T|", ""},
        {"select x.* from t x", "T|X|ID||cat; T|X|NAME||cat", "T|X", ""},
        {"select a, t.* from t", "T||A|; T||ID||cat; T||NAME||cat", "T|", ""},
        {"select * from t1, t2", "T1||A||cat; T1||B||cat; T2||C||cat; T2||D||cat", "T1|; T2|", ""},
        {"select * from (select a as b from t) d", "|D|A|", "|D", ""},
        {"select * from (select a from t) d (c)", "|D|C|", "|D", ""},
        {"select d.c from (select a from t) d (c)", "|D|C|", "|D", ""},
        {"with w (c1) as (select a from t) select * from w", "W||C1|", "W|", ""},
        {"with w as (select a from t) select * from w", "W||A|", "W|", ""},
        {"with w as (select a from t) select * from (select * from w) d", "", "|D", ""},
        {"select * from p(:x, 1)", "P||OUT1||cat; P||OUT2||cat", "P|",
         "P||IN1|X; P||IN2|; P||IN3|"},
        {"select q.out2 from p(1, :\"Mixed\") q", "P|Q|OUT2|", "P|Q",
         "P|Q|IN1|; P|Q|IN2|Mixed; P|Q|IN3|"},
        {"select * from p", "P||OUT1||cat; P||OUT2||cat", "P|", ""},
        {"select \"My Col\" from \"My Table\"", "My Table||My Col|", "My Table|", ""},
        {"select * from \"My Table\" m", "My Table|M|My Col||cat", "My Table|M", ""},
        {"select a from t1 union select b from t2", "T1||A|", "T1|", ""},
    };
    for (const auto& c : cases) {
        Parse parse(c.sql);
        TSelectExpr* expr = nullptr;
        // The parse runs inside Failure so that an error is reported with its message and
        // statement; the assertion then stops the test before the null expression is used.
        const QString failure = Failure([&] { expr = parse.Run(); });
        ASSERT_EQ(failure, QString()) << c.sql;
        EXPECT_EQ(Fields(expr), QString::fromUtf8(c.fields)) << c.sql;
        EXPECT_EQ(Tables(expr), QString::fromUtf8(c.tables)) << c.sql;
        EXPECT_EQ(ProcParams(expr), QString::fromUtf8(c.procParams)) << c.sql;
    }
}

// Fixes when the catalog is read and how often: one column statement for each FROM entry, in FROM
// order, followed by one input statement for the procedure. The quoted name must reach the query
// as "My Table", neither folded nor quoted, because it is compared with the stored name.
TEST(SelectExtraction, ReadsTheCatalogWithItsStatementsAndNamesAsWritten) {
    Parse parse("select * from \"My Table\", p(:x) where a = 1");
    TSelectExpr* expr = parse.Run();
    expr->SelectedFieldCount();
    // The result is ignored; the call is made for the catalog reads it causes.
    expr->ProcParamCount();
    const QString columns = QString::fromLatin1(kColumnsSql);
    EXPECT_EQ(parse.catalog.calls,
              QStringList({columns + QStringLiteral("|tableName=My Table|procName=My Table"),
                           columns + QStringLiteral("|tableName=P|procName=P"),
                           QString::fromLatin1(kInputsSql) + QStringLiteral("|tableName=P")}));
    // Each list is computed once.
    expr->SelectedFieldCount();
    expr->GetProcParam(0);
    EXPECT_EQ(parse.catalog.calls.size(), 3);
    // An index outside the list answers null instead of raising, at -1 as well as at the count
    // itself. The statement has two FROM entries, so table index 2 is the first one past the end.
    EXPECT_EQ(expr->GetSelectedField(-1), nullptr);
    EXPECT_EQ(expr->GetSelectedField(expr->SelectedFieldCount()), nullptr);
    EXPECT_EQ(expr->GetSelectedTable(2), nullptr);
}

// Most of these states cannot come from the grammar, so the objects are put together by hand:
// lists holding null, lists holding the wrong class and tables without a source. The full text of
// each message is compared, including the item index and the class name.
TEST(SelectExtraction, FailuresOfTheExtraction) {
    FakeCatalog catalog;
    TSelectParserUserData userData(static_cast<TParserQuery*>(&catalog));
    // Owns every object created through New and is declared before the cases, whose lambdas use
    // those objects by reference. The lists only refer to their items, so one object may be placed
    // in several lists.
    TParserOwnerList owner;
    auto* columnName = owner.New<TColumnName>(QStringLiteral("T"), QStringLiteral("A"));
    auto* badList = owner.New<TParserObjectList>();
    badList->Add(columnName);
    auto* nullList = owner.New<TParserObjectList>();
    nullList->Add(nullptr);
    // A select item whose table and column are both empty. The extraction handles it as "a.*" with
    // its qualifier missing, which differs from the absent list that stands for a plain "*".
    auto* starItem =
        owner.New<TSelectItem>(owner.New<TColumnName>(QString(), QString()), QString());
    auto* starList = owner.New<TParserObjectList>();
    starList->Add(starItem);
    auto* emptyTable =
        owner.New<TTablePrimary>(&userData, nullptr, QString(), QString(), nullptr, nullptr);
    auto* emptyTableList = owner.New<TParserObjectList>();
    emptyTableList->Add(emptyTable);
    QString table;
    QString alias;
    TQelvoFieldDescList list;

    // The actions are stored first and run in the loop at the end, so the construction errors are
    // raised there, inside Failure. Where badList is also passed as the FROM list together with a
    // select list, the expected message is still the one about the select item.
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { Parse("select y.* from t x").Run()->SelectedFieldCount(); },
         "TQuerySpec.AddSelectedFields: selectItem of type a.* but without corresponding entry in "
         "fromList"},
        {[&] { TQuerySpec(nullptr, nullptr).AddSelectedFields(list, nullptr); },
         "TQuerySpec.AddSelectedFields: fromList is empty"},
        {[&] { TQuerySpec(nullptr, nullList).AddSelectedFields(list, nullptr); },
         "TQuerySpec.AddSelectedFields: fromList item is empty"},
        {[&] { TQuerySpec(nullptr, badList).AddSelectedFields(list, nullptr); },
         "TQuerySpec.AddSelectedFields: fromList item is of type TColumnName"},
        {[&] { TQuerySpec(nullList, badList).AddSelectedFields(list, nullptr); },
         "TQuerySpec.AddSelectedFields: item 0 of selectList is not assigned"},
        {[&] { TQuerySpec(badList, badList).AddSelectedFields(list, nullptr); },
         "TQuerySpec.AddSelectedFields: selectList item is of type TColumnName"},
        {[&] { TQuerySpec(starList, badList).AddSelectedFields(list, nullptr); },
         "TQuerySpec.AddSelectedFields: selectItem of type a.* but without aliasTableName given"},
        {[&] { TQuerySpec(nullptr, nullptr).GetTableForField("A", "", nullptr, table, alias); },
         "TQuerySpec.GetTableForField: fromList is empty"},
        {[&] { TQuerySpec(nullptr, badList).GetTableForField("A", "T", nullptr, table, alias); },
         "TQuerySpec.GetTableForField: fromList item 0 is of type TColumnName"},
        {[&] {
             TSelectExpr(nullptr, owner.New<TQuerySpec>(nullptr, badList)).SelectedTableCount();
         },
         "TSelectExpr.ComputeSelectedTables: fromList item 0 is of type TColumnName"},
        {[&] { TSelectExpr(nullptr, owner.New<TQuerySpec>(nullptr, badList)).ProcParamCount(); },
         "TSelectExpr.ComputeSelectedTables: fromList item 0 is of type TColumnName"},
        {[&] { TQuerySpec(nullptr, emptyTableList).AddSelectedFields(list, nullptr); },
         "TTablePrimary.GetFullSelectFields: tableName AND selectExpr are empty"},
        {[&] { emptyTable->GetFullSelectFields(list, badList); },
         "TTablePrimary.GetFullSelectFields: tableName AND selectExpr are empty"},
        {[&] {
             TTablePrimary(&userData, nullptr, "W", "", nullptr, nullptr)
                 .GetFullSelectFields(list, badList);
         },
         "TTablePrimary.GetFullSelectFields: item 0 of withList is of type TColumnName"},
        {[&] {
             TParserObjectList withList;
             withList.Add(owner.New<TWithItem>("W", nullptr, nullptr));
             TTablePrimary(&userData, nullptr, "W", "", nullptr, nullptr)
                 .GetFullSelectFields(list, &withList);
         },
         "TTablePrimary.GetFullSelectFields: item 0 of withList has no selectExpr assigned"},
        {[&] {
             // The null entry comes first on purpose: the search for W has to pass over it, and
             // the message must count it, naming withList item 1 and not 0.
             TParserObjectList withList;
             withList.Add(nullptr);
             // Neither the column names nor the SELECT are usable here, and the message is about
             // the names. An explicit column list is therefore examined before the missing SELECT
             // is noticed.
             withList.Add(owner.New<TWithItem>("W", badList, nullptr));
             TTablePrimary(&userData, nullptr, "W", "", nullptr, nullptr)
                 .GetFullSelectFields(list, &withList);
         },
         "TTablePrimary.GetFullSelectFields: item 0 of derivedColumnList of withList item 1 is of "
         "type TColumnName"},
        {[&] {
             TParserObjectList withList;
             withList.Add(owner.New<TWithItem>("W", nullList, nullptr));
             TTablePrimary(&userData, nullptr, "W", "", nullptr, nullptr)
                 .GetFullSelectFields(list, &withList);
         },
         "TTablePrimary.GetFullSelectFields: item 0 of columnList of withList item 0 is empty"},
        {[&] {
             // The inner expression has no query of its own, yet the error concerns the column
             // list: explicit names after a derived table replace the names of its SELECT and are
             // read without asking it.
             TSelectExpr inner(nullptr, nullptr);
             TTablePrimary(&userData, &inner, "", "", badList, nullptr)
                 .GetFullSelectFields(list, nullptr);
         },
         "TTablePrimary.GetFullSelectFields: item 0 of columnList is of type TColumnName"},
        {[&] {
             TSelectExpr inner(nullptr, nullptr);
             TTablePrimary(&userData, &inner, "", "", nullList, nullptr)
                 .GetFullSelectFields(list, nullptr);
         },
         "TTablePrimary.GetFullSelectFields: item 0 of columnList is empty"},
        {[&] { TTablePrimary(nullptr, nullptr, "T", "", nullptr, nullptr); },
         "TTablePrimary.Create: aIBDBObject is not assigned or is of wrong type"},
        {[&] { TTablePrimary(columnName, nullptr, "T", "", nullptr, nullptr); },
         "TTablePrimary.Create: aIBDBObject is not assigned or is of wrong type"},
        {[&] {
             Parse parse("select a from t");
             // The connection is switched off between construction and Run, so the error comes
             // from the parse itself, at the point where the table object is created, and not from
             // setting up the parser.
             parse.catalog.connected = false;
             parse.Run();
         },
         "TParserIBDBObject.Create: aIBDBObject (IBQuery), the database is not connected"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Failure(c.action), QString::fromUtf8(c.message));
}

// ---- Value objects ---------------------------------------------------------------------------

TEST(ParserObjects, DatabaseObjectChecks) {
    // The link between database and transaction is checked in the direction of the object passed
    // in. This database is the default of transactionWithDatabase below, but that does not give it
    // a default transaction, so passing it still fails with that message. Missing links are
    // reported before a closed connection.
    TIBDatabase database;
    TIBTransaction transaction;
    TIBDatabase databaseWithTransaction;
    databaseWithTransaction.SetDefaultTransaction(&transaction);
    TIBTransaction lonelyTransaction;
    TIBTransaction transactionWithDatabase;
    transactionWithDatabase.SetDefaultDatabase(&database);
    FakeCatalog noDatabase;
    noDatabase.withDatabase = false;
    FakeCatalog noTransaction;
    noTransaction.withTransaction = false;
    FakeCatalog notConnected;
    notConnected.connected = false;
    // A plain QObject covers the last branch, where the object is neither a database, a
    // transaction nor a query.
    QObject other;

    const struct {
        QObject* object;
        const char* message;
    } cases[] = {
        {nullptr, "aIBDBObject is not assigned"},
        {&database, "aIBDBObject (IBDatabase) has no default transaction"},
        {&databaseWithTransaction, "aIBDBObject (IBDatabase) is not connected"},
        {&lonelyTransaction, "aIBDBObject (IBTransaction) has no database assigned"},
        {&transactionWithDatabase,
         "aIBDBObject (IBTransaction), the default database is not connected"},
        {&noDatabase, "aIBDBObject (IBQuery) has no database assigned"},
        {&noTransaction, "aIBDBObject (IBQuery) has no transaction assigned"},
        {&notConnected, "aIBDBObject (IBQuery), the database is not connected"},
        {&other, "aIBDBObject must be of IB type"},
    };
    for (const auto& c : cases) {
        // A separate list for each case makes the count of 0 afterwards meaningful: New must add
        // an object only once its constructor has succeeded.
        TParserOwnerList owner;
        EXPECT_EQ(Failure([&] { owner.New<TParserIBDBObject>(c.object); }),
                  QStringLiteral("TParserIBDBObject.Create: ") + QString::fromUtf8(c.message));
        // The failed object never joined the list (it is freed once, by the failure).
        EXPECT_EQ(owner.Count(), 0);
    }

    // The opposite of the failures above: given a query object, the parser object uses it as it
    // is, takes database and transaction from it and does not own it. Clearing the list frees the
    // parser object alone.
    FakeCatalog catalog;
    TParserOwnerList owner;
    auto* object = owner.New<TParserIBDBObject>(&catalog);
    EXPECT_EQ(owner.Count(), 1);
    EXPECT_FALSE(object->OwnsQuery());
    EXPECT_EQ(object->Query(), &catalog);
    EXPECT_EQ(object->Database(), catalog.Database());
    EXPECT_EQ(object->Transaction(), catalog.Transaction());
    owner.Clear();
    EXPECT_EQ(catalog.Database(), catalog.Database()); // the borrowed query is still there
}

// AddList copies the pointers, including null entries, and leaves the source list as it was.
// Afterwards b is in both lists, which works because the owner list holds the objects: its count
// stays at 4, two variables and two lists. Appending a null list changes nothing.
TEST(ParserObjects, ObjectListAppendsAnotherListAndKeepsItsItems) {
    TParserOwnerList owner;
    auto* a = owner.New<TParserVar>(QStringLiteral("A"));
    auto* b = owner.New<TParserVar>(QStringLiteral("B"));
    auto* first = owner.New<TParserObjectList>();
    auto* second = owner.New<TParserObjectList>();
    first->Add(a);
    second->Add(nullptr);
    second->Add(b);
    first->AddList(second);
    first->AddList(nullptr);
    ASSERT_EQ(first->Count(), 3);
    EXPECT_EQ(first->Items(0), a);
    EXPECT_EQ(first->Items(1), nullptr);
    EXPECT_EQ(first->Items(2), b);
    EXPECT_EQ(second->Count(), 2);
    EXPECT_EQ(owner.Count(), 4);
    EXPECT_EQ(b->Value, QStringLiteral("B"));
}

// ---- ParseSelect -----------------------------------------------------------------------------

struct Lists {
    // The result lists are kept between calls to Run, so a test can show that a later statement
    // replaces the earlier results and does not add to them.
    TQelvoFieldDescList fields;
    TQelvoTableDescList tables;
    TQelvoFieldDescList params;
    QString failure;
    bool Run(const QString& sql, TParserQuery* query) {
        return ParseSelect(sql, query, &fields, &tables, &params, &failure);
    }
    // Entries are joined by blanks even when a name is empty, so an unnamed field shows as an
    // extra blank: a trailing one when it comes last.
    QString Names() const {
        QStringList out;
        for (const auto& f : fields)
            out << f->Name;
        return out.join(u' ');
    }
};

TEST(ParseSelectText, GivesEveryFieldAUniqueName) {
    FakeCatalog catalog;
    FillCatalog(catalog);
    Lists lists;
    // The first codigo keeps its name. The second meets CODIGO and becomes CODIGO1, the alias x
    // gives X, and the last codigo finds both taken and becomes CODIGO2. The expression count(*)
    // has no name and gets none, which explains the trailing blank expected below. Tables A and B
    // are not in the catalog; the qualifiers are enough to assign the fields.
    ASSERT_TRUE(lists.Run(
        QStringLiteral("select a.codigo, b.codigo, b.codigo as x, b.codigo, count(*) from a join b "
                       "on a.id = b.id"),
        &catalog));
    EXPECT_EQ(lists.Names(), QStringLiteral("CODIGO CODIGO1 X CODIGO2 "));
    EXPECT_EQ(lists.fields[1]->TableName, QStringLiteral("B"));
    ASSERT_EQ(lists.tables.size(), 2u);
    EXPECT_EQ(lists.tables[1]->TableName, QStringLiteral("B"));
    EXPECT_TRUE(lists.params.empty());
    EXPECT_EQ(lists.failure, QString());

    // The shared parser is reused for the next statement.
    ASSERT_TRUE(lists.Run(QStringLiteral("select * from p(:v, 2)"), &catalog));
    // Only the names of the second statement are present, so nothing is left over from the first
    // one in the lists or in the shared parser.
    EXPECT_EQ(lists.Names(), QStringLiteral("OUT1 OUT2"));
    // Three entries for two arguments: P declares three inputs, and the one without an argument is
    // listed as well.
    ASSERT_EQ(lists.params.size(), 3u);
    EXPECT_EQ(lists.params[0]->Name, QStringLiteral("V"));
}

// A false answer does not always come with a message. The text has to begin with "select", so a
// WITH statement and even a leading blank are turned down with an empty message, and so is a
// missing query. Errors of the parser and of the extraction are caught inside ParseSelect and
// handed over as text.
TEST(ParseSelectText, FailuresEmptyTheListsAndAnswerFalse) {
    FakeCatalog catalog;
    FillCatalog(catalog);
    FakeCatalog inactive;
    // Here the connection is up and only the transaction is not active, which makes the failure
    // come from ParseSelect's own check, as the prefix of its message shows.
    inactive.active = false;
    const struct {
        const char* sql;
        FakeCatalog* query;
        const char* failure;
    } cases[] = {
        {"with w as (select a from t) select * from w", &catalog, ""},
        {" select a from t", &catalog, ""},
        {"select a from t", &inactive,
         "ParseSelect: La transacción de aIBCustomDataset no está asignada o no está abierta"},
        {"select a from t where", &catalog, "syntax error"},
        {"select y.* from t x", &catalog,
         "TQuerySpec.AddSelectedFields: selectItem of type a.* but without corresponding entry in "
         "fromList"},
        {"select a from t", nullptr, ""},
    };
    for (const auto& c : cases) {
        Lists lists;
        // Old entries are placed in the lists first. Without them, the check for emptiness would
        // also pass if ParseSelect returned early and left the lists alone.
        lists.fields.push_back(std::make_unique<TQelvoFieldDesc>());
        lists.tables.push_back(std::make_unique<TQelvoTableDesc>());
        EXPECT_FALSE(lists.Run(QString::fromUtf8(c.sql), c.query)) << c.sql;
        EXPECT_TRUE(lists.fields.empty() && lists.tables.empty() && lists.params.empty()) << c.sql;
        // Read as UTF-8 because one of the messages contains an accented letter.
        EXPECT_EQ(lists.failure, QString::fromUtf8(c.failure)) << c.sql;
    }
    TQelvoTableDescList tables;
    // Covers a call without a field list, and without the failure argument: the statement itself
    // is good, but the answer is still false.
    EXPECT_FALSE(
        ParseSelect(QStringLiteral("select a from t"), &catalog, nullptr, &tables, nullptr));
}

// ---- Against a real catalog ------------------------------------------------------------------

// A database of its own (embedded engine) with a table, a quoted table and a procedure.
class CatalogDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables and the procedure are created before the test's own connection opens. One
        // table and one of its columns have quoted names, with mixed case and an accented letter,
        // to check that names travel unchanged in both directions.
        file_.Exec({"create table CLIENTES (ID integer, NOMBRE varchar(40), NIF varchar(20))",
                    "create table \"Año Fiscal\" (\"Ejercicio\" integer, CERRADO smallint)",
                    "create procedure SALDOS (CUENTA varchar(10), FECHA date) returns (DEBE "
                    "numeric(15,2), HABER numeric(15,2)) as begin suspend; end"});
        SetUpTestConnection(database_, file_.Path());
        database_.Open();
        // The transaction needs its database before it can be started, and the database must be
        // open by then.
        transaction_.SetDefaultDatabase(&database_);
        transaction_.StartTransaction();
    }
    void TearDown() override {
        // The transaction is ended before the database is closed. The test for Active lets the
        // clean-up also work when a test or the set-up left no transaction running.
        if (transaction_.Active())
            transaction_.Rollback();
        database_.Close();
    }

    // Declared first and so destroyed last: the database file outlives the connection and the
    // transaction that use it.
    EmptyDatabase file_{QStringLiteral("parser.fdb")};
    TIBDatabase database_;
    TIBTransaction transaction_;
};

TEST_F(CatalogDatabase, ColumnsAndProcedureParametersComeFromTheCatalog) {
    TParserIBQuery query(&transaction_);
    Lists lists;
    // Combines both sources in one statement. "c.*" is expanded from the catalog into three fields
    // marked FromCatalog, while s.debe is written in the statement and is not marked, although
    // SALDOS is a procedure known to the catalog.
    ASSERT_TRUE(lists.Run(QStringLiteral("select c.*, s.debe from clientes c, saldos(:cuenta, "
                                         "current_date) s"),
                          &query))
        << lists.failure.toStdString();
    EXPECT_EQ(lists.Names(), QStringLiteral("ID NOMBRE NIF DEBE"));
    EXPECT_TRUE(lists.fields[0]->FromCatalog);
    EXPECT_FALSE(lists.fields[3]->FromCatalog);
    EXPECT_EQ(lists.fields[3]->TableName, QStringLiteral("SALDOS"));
    ASSERT_EQ(lists.params.size(), 2u);
    EXPECT_EQ(lists.params[0]->ColumnName, QStringLiteral("CUENTA"));
    EXPECT_EQ(lists.params[0]->Name, QStringLiteral("CUENTA"));
    EXPECT_EQ(lists.params[1]->ColumnName, QStringLiteral("FECHA"));
    // The second argument is current_date and not a variable, so the entry has the declared
    // parameter name but no variable name.
    EXPECT_EQ(lists.params[1]->Name, QString());

    ASSERT_TRUE(lists.Run(QStringLiteral("select * from \"Año Fiscal\""), &query));
    // The quoted column keeps its case as stored, while CERRADO, created without quotes, is stored
    // in upper case.
    EXPECT_EQ(lists.Names(), QStringLiteral("Ejercicio CERRADO"));
    ASSERT_TRUE(lists.Run(QStringLiteral("select * from saldos('x', current_date)"), &query));
    EXPECT_EQ(lists.Names(), QStringLiteral("DEBE HABER"));
}

// Given a database or a transaction instead of a query, the parser object creates a query of its
// own and is responsible for freeing it. The database needs a default transaction for this, since
// the query has to run in one.
TEST_F(CatalogDatabase, DatabaseObjectMakesAndFreesItsOwnQuery) {
    database_.SetDefaultTransaction(&transaction_);
    for (QObject* object :
         {static_cast<QObject*>(&database_), static_cast<QObject*>(&transaction_)}) {
        // Lives for one round of the loop, so its query is gone before TearDown ends the
        // transaction and closes the database.
        TParserIBDBObject parserObject(object);
        EXPECT_TRUE(parserObject.OwnsQuery());
        EXPECT_EQ(parserObject.Database(), &database_);
        EXPECT_EQ(parserObject.Transaction(), &transaction_);
        EXPECT_EQ(parserObject.Query()->Transaction(), &transaction_);
        // The placeholder is written ":n" and the parameter passed as "N", so this also checks
        // that the two match regardless of case.
        const QStringList rows = parserObject.Query()->SelectFirstColumn(
            QStringLiteral("select rdb$relation_name from rdb$relations where "
                           "rdb$relation_name = :n"),
            {{QStringLiteral("N"), QStringLiteral("CLIENTES")}});
        ASSERT_EQ(rows.size(), 1);
        // Trimmed because this call goes straight to the query, which returns system names with
        // their padding; the parser does its trimming later.
        EXPECT_EQ(rows[0].trimmed(), QStringLiteral("CLIENTES"));
    }
}

} // namespace
