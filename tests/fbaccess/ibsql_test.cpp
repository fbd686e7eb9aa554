// The prepared statement: preprocessing, prepare/execute/fetch, procedures and errors.
#include "support/sqlfixture.h"

#include "fbaccess/iberrors.h"
#include "support/errorof.h"

#include <functional>

namespace {

// ---------------------------------------------------------------------------------------------
// Parameter preprocessing

struct PreprocessCase {
    // The names are listed in the order of their markers, one entry for each marker replaced, so a
    // repeated name appears repeatedly.
    const char* sql;
    const char* processed;
    QStringList names;
};

TEST(PreprocessSQL, ReplacesParametersOutsideStringsAndComments) {
    // Both :NAME and ?NAME become a bare ?, and a quoted name keeps its quotes in the list. A
    // doubled quote does not end a string, and an apostrophe inside a comment does not open one:
    // otherwise the :p after "don't" would be missed. In EXECUTE BLOCK, replacement stops at the
    // body, where :X is a variable of the block, so X is listed once.
    const PreprocessCase cases[] = {
        {"select * from T where A = :A and B = :A",
         "select * from T where A = ? and B = ?",
         {"A", "A"}},
        {"select ':x', \":y\" from T where C = :c",
         "select ':x', \":y\" from T where C = ?",
         {"c"}},
        {"select 'it''s :x' from T where C=:C1", "select 'it''s :x' from T where C=?", {"C1"}},
        {"/* :x */ select ?A$_9 from T", "/* :x */ select ? from T", {"A$_9"}},
        {"select 1 -- don't :x\nfrom T where A = :p",
         "select 1 -- don't :x\nfrom T where A = ?",
         {"p"}},
        {"update T set A = :\"Mi Nombre\"", "update T set A = ?", {"\"Mi Nombre\""}},
        {"select 'a'", "select 'a'", {}},
        {"EXECUTE BLOCK (X INTEGER = :X) RETURNS (Y INTEGER) AS BEGIN Y = :X * 2; SUSPEND; END",
         "EXECUTE BLOCK (X INTEGER = ?) RETURNS (Y INTEGER) AS BEGIN Y = :X * 2; SUSPEND; END",
         {"X"}},
        {"execute procedure P :X", "execute procedure P ?", {"X"}},
    };
    for (const PreprocessCase& c : cases) {
        SCOPED_TRACE(c.sql);
        QStringList names;
        EXPECT_EQ(PreprocessSQL(QString::fromUtf8(c.sql), false, names),
                  QString::fromUtf8(c.processed));
        EXPECT_EQ(names, c.names);
    }
}

// With the flag set, a lone ? or : gets a generated name numbered from 0 and becomes ? in the
// text. With it clear, the same markers are parse errors, as the next test shows.
TEST(PreprocessSQL, UnnamedParametersAreNamedOnlyWhenAsked) {
    QStringList names;
    EXPECT_EQ(PreprocessSQL("insert into T values (?, :)", true, names),
              "insert into T values (?, ?)");
    EXPECT_EQ(names, QStringList({"IBXParam0", "IBXParam1"}));
}

struct ParseErrorCase {
    const char* sql;
    const char* detail;
};

TEST(PreprocessSQL, ParseErrorsNameTheirCause) {
    // An unclosed quoted parameter name is reported like an unclosed string, because both run to
    // the end of the text looking for their closing quote.
    const ParseErrorCase cases[] = {
        {"select * from T where A = ?", "Parameter name expected"},
        {"select * from T where A = : ", "Parameter name expected"},
        {"select * /* not closed", "EOF in comment detected"},
        {"select 'not closed", "EOF in string detected"},
        {"select :\"open", "EOF in string detected"},
    };
    for (const ParseErrorCase& c : cases) {
        SCOPED_TRACE(c.sql);
        QStringList names;
        EXPECT_EQ(ErrorOf([&] { PreprocessSQL(c.sql, false, names); }),
                  QStringLiteral("SQL Parse Error:\r\n\r\n") + QLatin1String(c.detail));
    }
}

// ---------------------------------------------------------------------------------------------
// Statements against the embedded engine

class IBSQLTest : public SqlFixture {
protected:
    // The base class must run first, since it provides the database and transaction that Exec
    // works with. Two rows share QTY 20, and later tests rely on that for a two-row update and a
    // two-row match.
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T (ID integer not null primary key, NAME varchar(20), QTY integer)",
              "insert into T values (1, 'uno', 10)", "insert into T values (2, 'dos', 20)",
              "insert into T values (3, 'tres', 20)"});
    }
    // Reads from the current row and does not rewind, so the statement must already be executed.
    // It leaves the statement at EOF; a second call would return an empty list.
    QStringList Names(TIBSQL& sql) {
        QStringList out;
        for (; !sql.Eof(); sql.Next())
            out << sql.FieldByName("NAME").AsString();
        return out;
    }
};

TEST_F(IBSQLTest, SelectHasItsFirstRowCurrentAfterExecute) {
    auto sql = Sql("select ID, NAME from T order by ID");
    sql->ExecQuery();
    EXPECT_TRUE(sql->Open());
    EXPECT_FALSE(sql->Eof());
    EXPECT_EQ(sql->SQLType(), SQLSelect);
    // RecordCount is the number of rows fetched so far, not the size of the result: 1 after the
    // execute, 3 once the walk is done.
    EXPECT_EQ(sql->RecordCount(), 1);
    EXPECT_EQ(sql->FieldByName("id").AsInteger(), 1);
    EXPECT_EQ(Names(*sql), QStringList({"uno", "dos", "tres"}));
    EXPECT_EQ(sql->RecordCount(), 3);
    EXPECT_EQ(sql->Next(), nullptr); // after EOF: nothing, and no call to the server
    sql->Close();
    EXPECT_FALSE(sql->Open());
    // Close gives up the cursor but keeps the prepared statement, so it can be executed again
    // without a new prepare.
    EXPECT_TRUE(sql->Prepared());
    sql->Close(); // closing a closed statement does nothing
}

TEST_F(IBSQLTest, WithoutGoToFirstRecordTheCursorStartsBeforeTheFirstRow) {
    auto sql = Sql("select NAME from T where ID = 2");
    // Execute now opens the cursor without fetching, so nothing is counted and the first Next
    // delivers the first row instead of the second.
    sql->SetGoToFirstRecordOnExecute(false);
    sql->ExecQuery();
    EXPECT_TRUE(sql->Bof());
    EXPECT_EQ(sql->RecordCount(), 0);
    ASSERT_NE(sql->Next(), nullptr);
    EXPECT_FALSE(sql->Bof());
    EXPECT_EQ(sql->Fields(0).AsString(), "dos");
}

TEST_F(IBSQLTest, EmptyResultIsAtEofRightAfterExecute) {
    auto sql = Sql("select NAME from T where ID = 99");
    sql->ExecQuery();
    // EOF is known without calling Next because the execute has already tried to fetch the first
    // row.
    EXPECT_TRUE(sql->Eof());
    EXPECT_EQ(sql->RecordCount(), 0);
}

TEST_F(IBSQLTest, OpenAndClosedStatesRaiseTheirErrors) {
    auto sql = Sql("select NAME from T");
    // On a closed statement Next raises, unlike at EOF on an open one, where it returns null. An
    // open statement must be closed before it is prepared or executed again.
    EXPECT_EQ(ErrorOf([&] { sql->Next(); }), "IBSQL Closed");
    sql->ExecQuery();
    EXPECT_EQ(ErrorOf([&] { sql->ExecQuery(); }), "IBSQL Open");
    EXPECT_EQ(ErrorOf([&] { sql->Prepare(); }), "IBSQL Open");
}

// The statement has two parameter slots, but setting A by name fills both, in either letter case.
// With 1 the condition is ID = 1 or QTY = 10, which finds only uno; with 2 it is ID = 2 or QTY =
// 20, which finds dos and tres. The second value is given as text and still works for integer
// columns.
TEST_F(IBSQLTest, RepeatedParameterNameIsOneValueSetInEveryPlace) {
    auto sql = Sql("select NAME from T where ID = :A or QTY = :A * 10 order by ID");
    ASSERT_EQ(sql->Params().Count(), 2);
    sql->ParamByName("a").SetAsInteger(1);
    EXPECT_EQ(sql->Params()[0].AsInteger(), 1);
    EXPECT_EQ(sql->Params()[1].AsInteger(), 1);
    sql->ExecQuery();
    EXPECT_EQ(Names(*sql), QStringList({"uno"}));
    sql->Close();
    sql->ParamByName("A").SetAsString("2");
    sql->ExecQuery();
    EXPECT_EQ(Names(*sql), QStringList({"dos", "tres"}));
}

TEST_F(IBSQLTest, ExecuteBlockTakesOnlyTheDeclarationsParameters) {
    auto sql = Sql("execute block (X integer = :X) returns (Y integer) as\n"
                   "begin\n  Y = :X * 2;\n  suspend;\nend");
    // The :X in the body is the block's own variable. Counting it too would give the server a
    // value it has no place for.
    ASSERT_EQ(sql->Params().Count(), 1);
    sql->ParamByName("X").SetAsInteger(21);
    sql->ExecQuery();
    EXPECT_EQ(sql->FieldByName("Y").AsInteger(), 42);
}

TEST_F(IBSQLTest, EmptyTextsRaiseEmptyQuery) {
    for (const char* text : {"", "   \r\n  "}) {
        // Assigning blank text raises nothing; the error comes from Prepare, and whitespace alone
        // counts as empty.
        auto sql = Sql(QLatin1String(text));
        EXPECT_EQ(ErrorOf([&] { sql->Prepare(); }), "Empty query");
        EXPECT_FALSE(sql->Prepared());
    }
}

TEST_F(IBSQLTest, MissingLinksAndInactiveTransactionAreReported) {
    TIBSQL sql;
    sql.SetSQLText("select 1 from rdb$database");
    // The missing database is reported first, although the transaction is missing too.
    EXPECT_EQ(ErrorOf([&] { sql.Prepare(); }), "Database not assigned");
    sql.SetDatabase(db.get());
    sql.SetTransaction(tr.get());
    // The commit leaves the transaction linked but inactive. ExecQuery reports this and does not
    // start it by itself.
    tr->Commit();
    EXPECT_EQ(ErrorOf([&] { sql.ExecQuery(); }), "Transaction is not active");
}

TEST_F(IBSQLTest, FieldLookupsRaiseOrAnswerMinusOne) {
    auto sql = Sql("select ID, NAME as \"Nombre\" from T");
    sql->ExecQuery();
    // The quoted alias keeps its mixed case on the server, but the lookup ignores case. FieldIndex
    // answers -1 for an unknown name where FieldByName raises.
    EXPECT_EQ(sql->FieldIndex("NOMBRE"), 1);
    EXPECT_EQ(sql->FieldIndex("nope"), -1);
    EXPECT_EQ(ErrorOf([&] { sql->FieldByName("nope"); }), "Field \"nope\" not found");
    // Valid indexes are 0 and 1; a bad index is put into the same message in place of the name.
    EXPECT_EQ(ErrorOf([&] { sql->Fields(2); }), "Field \"2\" not found");
    EXPECT_EQ(ErrorOf([&] { sql->ParamByName("P"); }), "Field \"P\" not found");
}

TEST_F(IBSQLTest, ServerErrorsCarryTheServersTextAndLeaveTheStatementUnprepared) {
    auto sql = Sql("select * from NO_SUCH_TABLE");
    try {
        sql->Prepare();
        FAIL() << "no error";
    } catch (const EIBInterBaseError& e) {
        EXPECT_TRUE(e.Message().contains("Table unknown")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("NO_SUCH_TABLE"));
        EXPECT_EQ(e.SQLCode(), -204);
    }
    EXPECT_FALSE(sql->Prepared());
    // ID 1 exists from SetUp, so this statement prepares well and fails only when executed, unlike
    // the unknown table above, which fails in Prepare.
    auto violation = Sql("insert into T (ID) values (1)");
    EXPECT_THROW(violation->ExecQuery(), EIBInterBaseError);
    EXPECT_EQ(violation->RowsAffected(), -1); // the error since prepare hides the count
}

TEST_F(IBSQLTest, StartingATransactionThroughAStatementIsNotPermitted) {
    auto sql = Sql("set transaction");
    EXPECT_EQ(ErrorOf([&] { sql->Prepare(); }), "Not permitted");
    EXPECT_FALSE(sql->Prepared());
}

TEST_F(IBSQLTest, RowsAffectedCountsTheStatementsOwnKind) {
    // Only dos and tres have QTY 20, hence 2. A result of 0 means the statement ran and matched
    // nothing, while -1 means there is no count to give, as for a select or a statement that was
    // never prepared.
    auto update = Sql("update T set QTY = QTY + 1 where QTY = 20");
    update->ExecQuery();
    EXPECT_EQ(update->RowsAffected(), 2);
    auto insert = Sql("insert into T (ID) values (4)");
    insert->ExecQuery();
    EXPECT_EQ(insert->RowsAffected(), 1);
    auto remove = Sql("delete from T where ID > 100");
    remove->ExecQuery();
    EXPECT_EQ(remove->RowsAffected(), 0);
    auto select = Sql("select * from T");
    select->ExecQuery();
    EXPECT_EQ(select->RowsAffected(), -1);
    EXPECT_EQ(Sql("select 1 from T")->RowsAffected(), -1); // unprepared
}

TEST_F(IBSQLTest, PlanOfASelectComesFromTheServer) {
    auto select = Sql("select * from T where ID = 1");
    select->Prepare();
    // The index name is the one the engine generates for the first unnamed primary key, so this
    // holds only while T is the first table with such a key in the test database.
    EXPECT_EQ(select->Plan(), "PLAN (T INDEX (RDB$PRIMARY1))");
    auto insert = Sql("insert into T (ID) values (5)");
    insert->Prepare();
    EXPECT_EQ(insert->Plan(), "");
}

TEST_F(IBSQLTest, SelectableAndExecutableProceduresReturnTheirRows) {
    // P_ROWS suspends once per row and is read with a select. P_DOUBLE has outputs but no suspend,
    // so it gives one set of values when executed. P_NOTHING has no outputs, so its insert is its
    // only effect.
    Exec({"create procedure P_ROWS (N integer) returns (I integer) as\n"
          "begin I = 1; while (I <= N) do begin suspend; I = I + 1; end end",
          "create procedure P_DOUBLE (N integer) returns (R integer, T varchar(10)) as\n"
          "begin R = N * 2; T = 'ok'; end",
          "create procedure P_NOTHING (N integer) as begin insert into T (ID) values (:N); end"});
    auto rows = Sql("select I from P_ROWS(:N)");
    rows->ParamByName("N").SetAsInteger(3);
    rows->ExecQuery();
    int count = 0;
    for (; !rows->Eof(); rows->Next())
        EXPECT_EQ(rows->Fields(0).AsInteger(), ++count);
    // Needed because the loop would pass unnoticed if no row came back.
    EXPECT_EQ(count, 3);

    auto call = Sql("execute procedure P_DOUBLE :N");
    call->ParamByName("N").SetAsInteger(21);
    call->ExecQuery();
    EXPECT_EQ(call->SQLType(), SQLExecProcedure);
    // A procedure with outputs behaves like a result of one row: open and readable after the
    // execute, and at EOF after the first Next.
    EXPECT_TRUE(call->Open());
    EXPECT_FALSE(call->Eof());
    EXPECT_EQ(call->FieldByName("R").AsInteger(), 42);
    EXPECT_EQ(call->FieldByName("T").AsString(), "ok");
    EXPECT_EQ(call->Next(), nullptr);
    EXPECT_TRUE(call->Eof());

    auto nothing = Sql("execute procedure P_NOTHING 50");
    nothing->ExecQuery();
    // Without outputs there is nothing to read, so the statement does not stay open; the count
    // below proves that the procedure ran.
    EXPECT_FALSE(nothing->Open());
    EXPECT_EQ(nothing->FieldCount(), 0);
    EXPECT_EQ(Scalar("select count(*) from T where ID = 50"), "1");
}

TEST_F(IBSQLTest, DdlThroughAStatement) {
    auto ddl = Sql("create table NEW_ONE (A integer)");
    ddl->Prepare();
    EXPECT_EQ(ddl->SQLType(), SQLDDL);
    ddl->ExecQuery();
    // The new table can be used only after the commit that makes it permanent, and the commit
    // leaves no active transaction, so one is started before the count.
    tr->Commit();
    tr->StartTransaction();
    EXPECT_EQ(Scalar("select count(*) from NEW_ONE"), "0");
}

TEST_F(IBSQLTest, EndingTheTransactionClosesTheCursor) {
    auto sql = Sql("select ID from T");
    sql->ExecQuery();
    tr->CommitRetaining();
    EXPECT_TRUE(sql->Open()); // retaining keeps the cursor
    tr->Commit();
    // A real commit ends the cursor on the server. The statement follows by closing itself and
    // reporting EOF, so a loop that tests Eof stops instead of fetching from a dead cursor.
    EXPECT_FALSE(sql->Open());
    EXPECT_TRUE(sql->Eof());
}

TEST_F(IBSQLTest, DisconnectingUnpreparesTheStatement) {
    auto sql = Sql("select ID from T");
    sql->ExecQuery();
    // Closing the database goes further than closing the cursor: the prepare is lost as well,
    // since a statement handle belongs to its attachment.
    db->Close();
    EXPECT_FALSE(sql->Open());
    EXPECT_FALSE(sql->Prepared());
}

TEST_F(IBSQLTest, ChangingTheTextUnpreparesAndRunsTheNewQuery) {
    auto sql = Sql("select NAME from T where ID = 1");
    int changing = 0;
    int changed = 0;
    sql->OnSQLChanging = [&](QObject*) { ++changing; };
    sql->OnSQLChanged = [&](QObject*) { ++changed; };
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(0).AsString(), "uno");
    // A new text is accepted while the statement is open: it closes and unprepares the statement
    // instead of raising, and each event fires once.
    sql->SetSQLText("select NAME from T where ID = 2");
    EXPECT_FALSE(sql->Prepared());
    EXPECT_FALSE(sql->Open());
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    sql->SetSQLText("select NAME from T where ID = 2"); // the same text: no change
    EXPECT_EQ(changed, 1);
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(0).AsString(), "dos");
}

TEST_F(IBSQLTest, ParsedFormIsDroppedWhenTheTextChanges) {
    auto sql = Sql("select NAME from T");
    TQelParsedSQL* parsed = sql->GetParsedSQL();
    ASSERT_NE(parsed, nullptr);
    // The parsed form is built once and the same object is returned until the text changes.
    EXPECT_EQ(sql->GetParsedSQL(), parsed);
    sql->SQL().Add("where ID = 1");
    // ParsedSQLIfAny does not build a new form, so null shows that the edit dropped the old one.
    // The earlier pointer must not be used from here on.
    EXPECT_EQ(sql->ParsedSQLIfAny(), nullptr);
    sql->ExecQuery();
    EXPECT_EQ(Names(*sql), QStringList({"uno"}));
}

TEST_F(IBSQLTest, DatabaseKeyTravelsAsRawBytes) {
    auto key = Sql("select rdb$db_key from T where ID = 3");
    key->ExecQuery();
    const QString raw = key->Fields(0).AsString();
    // The key of a table row is eight bytes, carried as one character per byte. A character set
    // conversion on the way out or back in would change it, and the second query would not find
    // the row.
    EXPECT_EQ(raw.size(), 8);
    auto byKey = Sql("select NAME from T where rdb$db_key = :K");
    byKey->ParamByName("K").SetAsString(raw);
    byKey->ExecQuery();
    EXPECT_EQ(Names(*byKey), QStringList({"tres"}));
}

TEST_F(IBSQLTest, OwnerDatabaseOrTransactionBecomesTheLink) {
    TIBSQL byDatabase(db.get());
    EXPECT_EQ(byDatabase.Database(), db.get());
    TIBSQL byTransaction(tr.get());
    EXPECT_EQ(byTransaction.Transaction(), tr.get());
    // A transaction as owner also supplies its database, so one link is enough.
    EXPECT_EQ(byTransaction.Database(), db.get());
    // The cursor name is there from construction, before any text is set or prepared.
    EXPECT_EQ(byTransaction.CursorName().size(), 8);
}

// Collects names until the limit is reached. ReadyFile must come before the first WriteColumns,
// because it sets the pointer that WriteColumns reads; the columns stay owned by the statement.
class Collect : public TIBBatchOutput {
public:
    void ReadyFile(TIBXSQLDA& columns) override { columns_ = &columns; }
    bool WriteColumns() override {
        rows << columns_->ByName("NAME").AsString();
        // The row is stored before the answer is given, so the one that reaches the limit is kept:
        // with limit 2, the first row gives 1 < 2 and goes on, the second gives 2 < 2 and stops.
        return rows.size() < limit;
    }
    QStringList rows;
    int limit = 100;

private:
    TIBXSQLDA* columns_ = nullptr;
};

// Supplies IDs 10, 11 and 12, then returns false with next at 13 and leaves the parameter unset. A
// false answer therefore means there is no set to execute, unlike in Collect, where the last row
// still counts.
class Feed : public TIBBatchInput {
public:
    void ReadyFile(TIBXSQLDA& params) override { params_ = &params; }
    bool ReadParameters() override {
        if (next > 12)
            return false;
        params_->ByName("ID").SetAsInteger(next++);
        return true;
    }
    int next = 10;

private:
    TIBXSQLDA* params_ = nullptr;
};

TEST_F(IBSQLTest, BatchInputAndOutputRunUntilTheObjectStops) {
    Feed feed;
    // The statement is a temporary and is gone after this line; the feed is declared outside
    // because it must outlive the call.
    Sql("insert into T (ID, NAME) values (:ID, 'lote')")->BatchInput(feed);
    EXPECT_EQ(Scalar("select count(*) from T where NAME = 'lote'"), "3");
    auto select = Sql("select NAME from T order by ID");
    Collect collect;
    collect.limit = 2;
    // BatchOutput executes the query itself. It also closes it when the collector stops, even
    // though tres has not been read.
    select->BatchOutput(collect);
    EXPECT_EQ(collect.rows, QStringList({"uno", "dos"}));
    EXPECT_FALSE(select->Open());
}

} // namespace
