// The forward-only buffered dataset: it reads every row in order, keeps only the current row and
// the one fetched last, and refuses what would need a row it let go.
#include "support/sqlfixture.h"

#include "fbaccess/ibcustomdataset.h"
#include "support/errorof.h"

#include <functional>

namespace {

const QString kRefused =
    QStringLiteral("EDatabaseError: Operation not allowed on a unidirectional dataset");

// Each test starts with fifty rows whose ID equals their position, 1 to 50, and a dataset that is
// configured but still closed, so an ID read back tells where the cursor is.
class UniDirectionalTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_SEQ (ID integer not null primary key, TXT varchar(20))",
              "execute block as declare i integer = 1; begin"
              "  while (i <= 50) do begin"
              "    insert into T_SEQ values (:i, 'fila ' || :i); i = i + 1;"
              "  end"
              " end"});
        ds.SetDatabase(db.get());
        ds.SetTransaction(tr.get());
        ds.SetSelectSQL("select ID, TXT from T_SEQ order by ID");
        ds.SetModifySQL("update T_SEQ set TXT = :TXT where ID = :OLD_ID");
        ds.SetUniDirectional(true);
    }
    void TearDown() override {
        // ds was given the raw db and tr pointers, so it is closed before the base fixture tears
        // down.
        ds.Close();
        SqlFixture::TearDown();
    }
    TIBDataSet ds;
};

TEST_F(UniDirectionalTest, ReadsEveryRowInOrder) {
    ds.Open();
    ds.First(); // still on the first row: allowed
    int expected = 1;
    for (; !ds.Eof(); ds.Next()) {
        ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), expected);
        EXPECT_EQ(ds.FieldByName("TXT")->AsString(), QStringLiteral("fila %1").arg(expected));
        ++expected;
    }
    // The count starts at 1 and rises once a row, so fifty rows leave 51. A loop that ended early,
    // or never ran, would pass the checks inside it and fail only here.
    EXPECT_EQ(expected, 51);
}

TEST_F(UniDirectionalTest, RefusesWhatNeedsARowItLetGo) {
    ds.Open();
    // Taken on row 1; the two Next calls then reach row 3, which leaves row 1 outside the rows
    // kept.
    const QByteArray first = ds.GetBookmark();
    ds.Next();
    ds.Next();
    ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    // The first row is no longer in the cache.
    EXPECT_FALSE(ds.BookmarkValid(first));

    // The lambdas hold ds by reference and run only when MessageOf calls them, one after another
    // on the same open dataset standing on row 3.
    const struct {
        const char* name;
        std::function<void()> operation;
    } cases[] = {
        {"Prior", [&] { ds.Prior(); }},
        {"MoveBy backwards", [&] { ds.MoveBy(-1); }},
        {"First", [&] { ds.First(); }},
        {"Last", [&] { ds.Last(); }},
        {"RecordCount", [&] { ds.RecordCount(); }},
        {"Locate", [&] { ds.Locate("ID", Variant(1)); }},
        {"Locate by database key", [&] { ds.Locate("IBX_INTERNAL_DBKEY", Variant("")); }},
        {"Lookup", [&] { ds.Lookup("ID", Variant(1), "TXT"); }},
        {"Append", [&] { ds.Append(); }},
        {"Insert", [&] { ds.Insert(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageOf(c.operation), kRefused);
        // The cursor stays where it was and goes on.
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    }
    // Row 4 follows only if no refused call, Last included, used up rows from the forward fetch.
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
}

TEST_F(UniDirectionalTest, TheCurrentRowIsEditedAndPosted) {
    ds.Open();
    // Nine rows on from row 1 is row 10, the ID the query below looks up.
    ds.MoveBy(9);
    ds.Edit();
    ds.FieldByName("TXT")->SetAsString(QStringLiteral("cambiada"));
    ds.Post();
    EXPECT_EQ(ds.FieldByName("TXT")->AsString(), "cambiada");
    // Read with a separate select, so the change must have reached the table and not just the
    // dataset's own row.
    EXPECT_EQ(Scalar("select TXT from T_SEQ where ID = 10"), "cambiada");
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 11);
}

TEST_F(UniDirectionalTest, ReopeningStartsAgainFromTheFirstRow) {
    ds.Open();
    ds.MoveBy(30);
    ds.Close();
    ds.Open();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    // 1 + 49 lands on the last row, 50; the Next after it finds no row and sets Eof.
    ds.MoveBy(49);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 50);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
}

} // namespace
