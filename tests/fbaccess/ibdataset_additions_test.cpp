// The framework's additions to the buffered dataset against the embedded engine: named SQL parts
// (applied, and put back when the new text does not prepare), the parameter memory, refresh
// conditions, the previous-row value, the grid's Filtered, the owned dictionary and the print
// statement; and the table dataset with its generated statements.
#include "support/sqlfixture.h"

#include "fbaccess/ibcustomdataset.h"
#include "support/errorof.h"

#include <QPointer>
#include <functional>

namespace {

// Runs each test against a fresh T_ITEM of four rows and keeps the datasets made by the test alive
// until it ends. New() builds a dataset on the fixture's database and transaction, Items() adds
// the statements that read and write T_ITEM, and Ids() and Vals() walk the whole result so that it
// can be compared in order. The datasets share one transaction, so a later query sees an earlier
// change without a commit. Ids() and Vals() move the cursor, so a check on the current row has to
// come before them.
class IBDataSetAdditionsTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_ITEM (ID integer not null primary key, GRP integer, "
              "CODE varchar(1), VAL varchar(20), DOUBLED computed by (ID * 2))",
              "insert into T_ITEM (ID, GRP, CODE, VAL) values (1, 1, 'A', 'uno')",
              "insert into T_ITEM (ID, GRP, CODE, VAL) values (2, 1, 'B', 'dos')",
              "insert into T_ITEM (ID, GRP, CODE, VAL) values (3, 2, 'A', null)",
              "insert into T_ITEM (ID, GRP, CODE, VAL) values (4, 2, 'B', 'cuatro')"});
    }
    void TearDown() override {
        // The datasets hold the raw pointers that New() took from db and tr, so they must be
        // destroyed before the base fixture tears down.
        datasets.clear();
        SqlFixture::TearDown();
    }

    template <class T = TIBDataSet> T* New() {
        // The vector owns the dataset and the caller borrows the pointer until TearDown(). Growing
        // the vector moves only the unique_ptrs, so pointers from earlier calls stay valid when a
        // test makes several datasets.
        datasets.push_back(std::make_unique<T>());
        auto* ds = static_cast<T*>(datasets.back().get());
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        return ds;
    }
    // T_ITEM with the insert, modify and delete statements; the refresh statement on request.
    TIBDataSet* Items(bool withRefresh = true,
                      const char* select = "select * from T_ITEM order by ID") {
        TIBDataSet* ds = New();
        ds->SetSelectSQL(select);
        ds->SetInsertSQL("insert into T_ITEM (ID, GRP, CODE, VAL) values (:ID, :GRP, :CODE, :VAL)");
        // Only VAL is written, and the row is found by the key it had before the edit (:OLD_ID). A
        // changed ID, GRP or CODE would not reach the table through this statement.
        ds->SetModifySQL("update T_ITEM set VAL = :VAL where ID = :OLD_ID");
        ds->SetDeleteSQL("delete from T_ITEM where ID = :OLD_ID");
        // Without this statement RefreshByConditions() runs the whole select again instead of
        // re-reading single rows.
        if (withRefresh)
            ds->SetRefreshSQL("select * from T_ITEM where ID = :ID");
        return ds;
    }
    // The IDs of the rows in dataset order; leaves the cursor at the end.
    static QList<int> Ids(TDataSet* ds) {
        QList<int> ids;
        for (ds->First(); !ds->Eof(); ds->Next())
            ids << ds->FieldByName("ID")->AsInteger();
        return ids;
    }
    // VAL of every row in order ("-" for null).
    static QStringList Vals(TDataSet* ds) {
        QStringList vals;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            const TField* f = ds->FieldByName("VAL");
            // The mark "-" keeps a null apart from an empty string, which AsString() alone could
            // not show.
            vals << (f->IsNull() ? QStringLiteral("-") : f->AsString());
        }
        return vals;
    }
    // Changes every row behind the datasets' backs (same transaction).
    void TouchAll() { Sql("update T_ITEM set VAL = 'new' || ID")->ExecQuery(); }

    std::vector<std::unique_ptr<TIBCustomDataSet>> datasets;
};

// ---- creation and plain properties -----------------------------------------------------------

TEST_F(IBDataSetAdditionsTest, StartsWithTheFrameworksDefaultsAndNamedProperties) {
    TIBDataSet* ds = New();
    EXPECT_EQ(ds->Level(), -1);
    EXPECT_EQ(ds->Zone(), -1);
    EXPECT_FALSE(ds->GridFiltered());
    EXPECT_EQ(ds->PreviousRecordNo(), -1);
    EXPECT_EQ(ds->DicInterno(), nullptr);
    EXPECT_EQ(ds->PKFields().Count(), 0);
    // Compares addresses: both names give the same list object, so a key added through one shows
    // in the other.
    EXPECT_EQ(&ds->CamposClave(), &ds->PKFields());
    EXPECT_EQ(ds->SavedParams().Count(), 0);
    EXPECT_EQ(ds->RefreshConditions().Count(), 0);

    // Forms set them by name.
    EXPECT_TRUE(ds->setProperty("Level", 3));
    // setProperty() returns true only for a property the class declares. An undeclared name would
    // become a dynamic property and give false, so the return value is checked as well as the
    // getter.
    EXPECT_TRUE(ds->setProperty("Zone", 7));
    EXPECT_TRUE(ds->setProperty("GridFiltered", true));
    EXPECT_TRUE(ds->setProperty("PrintSQL", QStringLiteral("select 1 from RDB$DATABASE")));
    EXPECT_EQ(ds->Level(), 3);
    EXPECT_EQ(ds->Zone(), 7);
    EXPECT_TRUE(ds->GridFiltered());
    // trimmed() keeps the comparison independent of any line end that Text() puts after the
    // statement.
    EXPECT_EQ(ds->PrintSQL().Text().trimmed(), "select 1 from RDB$DATABASE");
}

TEST_F(IBDataSetAdditionsTest, PreparesThePrintStatementOnlyWhenItHasText) {
    struct Case {
        const char* text;
        bool prepared;
    };
    // Blanks alone count as no text, so the first case must open without preparing a print
    // statement.
    for (const Case& c :
         {Case{"   ", false}, Case{"select VAL from T_ITEM where ID = :ID", true}}) {
        SCOPED_TRACE(c.text);
        TIBDataSet* ds = Items();
        ds->SetPrintSQL(c.text);
        ds->Open();
        EXPECT_EQ(ds->QPrint().Prepared(), c.prepared);
        // The print query gets the dataset's transaction in both cases, even when its statement
        // stays unprepared.
        EXPECT_EQ(ds->QPrint().Transaction(), tr.get());
    }
}

// The writing statements prepare when a write first needs them: a faulty one must not keep the
// rows from showing, and the write that needs it fails with the engine's error and loses nothing.
TEST_F(IBDataSetAdditionsTest, AFaultyWritingStatementFailsOnlyTheWriteThatRunsIt) {
    TIBDataSet* ds = Items();
    ds->SetModifySQL("update T_ITEM set NO_SUCH_COLUMN = :VAL where ID = :OLD_ID");
    ds->SetDeleteSQL("delete from NO_SUCH_TABLE where ID = :OLD_ID");
    ds->Open();
    EXPECT_EQ(Ids(ds), QList<int>({1, 2, 3, 4}));

    // Ids() has left the cursor at the end, so the row to edit has to be found again.
    ASSERT_TRUE(ds->Locate("ID", 2, {}));
    ds->Edit();
    ds->FieldByName("VAL")->SetAsString("nuevo");
    EXPECT_TRUE(ErrorOf([&] { ds->Post(); }).contains("NO_SUCH_COLUMN"));
    // The failed Post() leaves the dataset in edit state with the typed value in place, so the
    // user could correct it and post again. Cancel() then ends the edit, because the delete that
    // follows is meant to start from a browsed row.
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(ds->FieldByName("VAL")->AsString(), "nuevo");
    ds->Cancel();

    EXPECT_TRUE(ErrorOf([&] { ds->Delete(); }).contains("NO_SUCH_TABLE"));
    // The row leaves the buffer only when the engine has accepted the delete; after the error all
    // four are still there.
    EXPECT_EQ(Ids(ds), QList<int>({1, 2, 3, 4}));

    // The sound insert statement still writes, once prepared by its first run.
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(5);
    ds->FieldByName("VAL")->SetAsString("cinco");
    ds->Post();
    // A second dataset runs its own select, so it shows what reached the table and not what the
    // first one holds in its buffer. Row 5 sorts last by ID, which is why last() finds "cinco".
    TIBDataSet* check = Items();
    check->Open();
    EXPECT_EQ(Ids(check), QList<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(Vals(check).last(), "cinco");
}

TEST_F(IBDataSetAdditionsTest, ClosingSwitchesFilteredOffOnlyWhenTheGridSwitchedItOn) {
    for (bool grid : {true, false}) {
        SCOPED_TRACE(grid);
        TIBDataSet* ds = Items();
        ds->Open();
        // With the grid flag set, Close() turns Filtered off; without it, a filter that was
        // switched on elsewhere survives the close. Hence the expected value is the negation of
        // the flag.
        ds->SetGridFiltered(grid);
        ds->SetFiltered(true);
        ASSERT_TRUE(ds->Active());
        ds->Close();
        EXPECT_EQ(ds->Filtered(), !grid);
    }
}

// ---- parameters ------------------------------------------------------------------------------

TEST_F(IBDataSetAdditionsTest, SavesAndRestoresTheSelectParametersOfAPreparedDataset) {
    TIBDataSet* ds = Items(true, "select * from T_ITEM where ID >= :MINID and GRP = :GRP");
    ds->SaveParamValues(); // unprepared: nothing
    EXPECT_EQ(ds->SavedParams().Count(), 0);

    // This is the only call between the save that stored nothing and the one that stores two
    // values, so asking for a parameter is enough to prepare the statement.
    ds->ParamByName("MINID").SetAsInteger(2);
    ds->SaveParamValues();
    ASSERT_EQ(ds->SavedParams().Count(), 2);
    EXPECT_EQ(ds->SavedParams().GetValorByName("MINID").AsInteger(), 2);
    // A parameter that was never given a value is saved as null and not left out, so the count is
    // 2 and the restore can put the null back.
    EXPECT_TRUE(VarIsNull(ds->SavedParams().GetValorByName("GRP")));

    // Both values are changed so that the restore has something to undo: 9 must go back to 2, and
    // the 1 in GRP must go back to null.
    ds->ParamByName("MINID").SetAsInteger(9);
    ds->ParamByName("GRP").SetAsInteger(1);
    ds->RestoreParamValues();
    EXPECT_EQ(ds->ParamByName("MINID").AsInteger(), 2);
    EXPECT_TRUE(ds->ParamByName("GRP").IsNull());
}

// ---- SQL parts -------------------------------------------------------------------------------

TEST_F(IBDataSetAdditionsTest, SetsFilterAndSortPartsAndReopens) {
    TIBDataSet* ds = Items();
    ds->Open();
    // Moves to ID 2, a row that the coming condition excludes, so the reopen cannot simply return
    // to the same row.
    ds->Next();
    // Kind 0 is a condition and kind 1 a sort. Only IDs 3 and 4 have GRP 2.
    EXPECT_TRUE(ds->SetSQLPart(0, "USR", "GRP = 2", false));
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(Ids(ds), (QList<int>{3, 4}));

    // The sort replaces the statement's own ORDER BY.
    EXPECT_TRUE(ds->SetSQLPart(1, "USR", "ID desc", true));
    // The condition set before still applies, so the descending sort orders just 3 and 4. Parts of
    // different kinds add up.
    EXPECT_EQ(Ids(ds), (QList<int>{4, 3}));

    // An empty text removes the condition.
    EXPECT_TRUE(ds->SetSQLPart(0, "USR", "", false));
    // Removing the condition leaves the sort part alone: all four rows return, still in descending
    // order.
    EXPECT_EQ(Ids(ds), (QList<int>{4, 3, 2, 1}));
}

TEST_F(IBDataSetAdditionsTest, AnInvalidPartIsTakenBackAndTheDatasetKeepsItsOldTextAndParameters) {
    struct Case {
        const char* name;
        int kind;
        const char* text;
    };
    const Case cases[] = {
        {"unknown column", 0, "NOSUCH = 1"},
        {"broken condition", 0, "GRP = = 1"},
        {"unknown sort column", 1, "NOSUCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIBDataSet* ds = Items(true, "select * from T_ITEM where ID >= :MINID order by ID");
        // MINID = 2 drops row 1, and CODE = 'B' then leaves rows 2 and 4. The parameter value
        // matters below, because preparing another text and going back must not lose it.
        ds->ParamByName("MINID").SetAsInteger(2);
        ds->Open();
        ASSERT_TRUE(ds->SetSQLPart(0, "USR", "CODE = 'B'", false));
        ASSERT_EQ(Ids(ds), (QList<int>{2, 4}));

        // A text that does not prepare is reported by the return value and not by an exception.
        // The condition cases reuse the name "USR", so they replace the accepted condition and the
        // old text has to be put back; the sort case leaves the condition alone and must drop only
        // the new sort.
        EXPECT_FALSE(ds->SetSQLPart(c.kind, "USR", c.text, false));
        EXPECT_TRUE(ds->Active());
        EXPECT_TRUE(ds->Prepared());
        EXPECT_EQ(ds->ParamByName("MINID").AsInteger(), 2);
        EXPECT_EQ(Ids(ds), (QList<int>{2, 4})); // the former condition, not the rejected one
    }
}

TEST_F(IBDataSetAdditionsTest, SavedParametersSurviveTheReprepareAndReopen) {
    TIBDataSet* ds = Items(true, "select * from T_ITEM where GRP = :GRP order by ID");
    ds->ParamByName("GRP").SetAsInteger(1);
    ds->Open();
    ASSERT_EQ(Ids(ds), (QList<int>{1, 2}));
    EXPECT_TRUE(ds->SetSQLPart(0, "USR", "CODE = 'B'", false));
    // The value that the reopened select used is also left in SavedParams(). With GRP = 1 and CODE
    // = 'B' only row 2 remains; a lost parameter would be null and match no row.
    EXPECT_EQ(ds->SavedParams().GetValorByName("GRP").AsInteger(), 1);
    EXPECT_EQ(Ids(ds), (QList<int>{2}));
}

TEST_F(IBDataSetAdditionsTest, APartOnAClosedDatasetWaitsForTheNextOpen) {
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared);
        TIBDataSet* ds = Items();
        if (prepared)
            ds->Prepare();
        EXPECT_TRUE(ds->SetSQLPart(0, "USR", "ID < 3", false));
        EXPECT_FALSE(ds->Active());
        // Setting a part on a closed dataset keeps its prepared state as it was: a prepared one is
        // prepared again with the new text, and an unprepared one stays so until Open().
        EXPECT_EQ(ds->Prepared(), prepared);
        ds->Open();
        EXPECT_EQ(Ids(ds), (QList<int>{1, 2}));
    }
}

// ---- refresh conditions ----------------------------------------------------------------------

TEST_F(IBDataSetAdditionsTest, RegistersAConditionTextOnce) {
    TIBDataSet* ds = Items();
    // The return value tells whether the text was added. Duplicates are found by exact text, so
    // case counts here even though both texts name the same column.
    EXPECT_TRUE(ds->AddRefreshCondition("GRP=1"));
    EXPECT_FALSE(ds->AddRefreshCondition("GRP=1"));
    EXPECT_TRUE(ds->AddRefreshCondition("grp=1")); // another text
    EXPECT_EQ(ds->RefreshConditions().Count(), 2);
    ds->ClearRefreshConditions();
    EXPECT_EQ(ds->RefreshConditions().Count(), 0);
}

TEST_F(IBDataSetAdditionsTest, RereadsOnlyTheRowsThatMatchACondition) {
    struct Case {
        const char* name;
        QStringList conditions;
        QStringList vals;
    };
    // Pairs within one condition are joined by "and", separate conditions by "or". For example,
    // "GRP=1;CODE=A" fits only row 1, because row 2 has GRP 1 but CODE B, and row 3 has CODE A but
    // GRP 2. A condition that names no known column cannot rule a row out, so it re-reads them
    // all.
    const Case cases[] = {
        {"both pairs must hold", {"GRP=1;CODE=A"}, {"new1", "dos", "-", "cuatro"}},
        {"quoted value", {"CODE='B';GRP=\"2\""}, {"uno", "dos", "-", "new4"}},
        {"any condition may hold", {"ID=2", "ID=3"}, {"uno", "new2", "new3", "cuatro"}},
        {"a null column matches no text", {"VAL="}, {"uno", "dos", "-", "cuatro"}},
        {"unknown columns: every row", {"NOSUCH=1"}, {"new1", "new2", "new3", "new4"}},
        {"empty condition: every row", {""}, {"new1", "new2", "new3", "new4"}},
        {"a value of another kind matches nothing", {"GRP=x"}, {"uno", "dos", "-", "cuatro"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIBDataSet* ds = Items();
        ds->Open();
        // Last() brings all the rows into the buffer before TouchAll() changes the table. A row
        // fetched later could already show its new value, and the test could not tell it from a
        // re-read one.
        ds->Last();
        ds->Prior(); // ID 3
        TouchAll();
        for (const QString& condition : c.conditions)
            ds->AddRefreshCondition(condition);
        // If the expected values equal the starting ones, no row was re-read and the call must
        // return false.
        const bool anyRow = c.vals != QStringList{"uno", "dos", "-", "cuatro"};
        EXPECT_EQ(ds->RefreshByConditions(), anyRow);
        EXPECT_EQ(ds->RefreshConditions().Count(), 0);
        // The refresh visits other rows and must come back to ID 3. This is checked before Vals(),
        // which moves the cursor itself.
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
        EXPECT_EQ(Vals(ds), c.vals);
        // Puts the starting values back, since the cases share one table and the next one compares
        // against them.
        Sql("update T_ITEM set VAL = decode(ID, 1, 'uno', 2, 'dos', 3, null, 4, 'cuatro')")
            ->ExecQuery();
    }
}

TEST_F(IBDataSetAdditionsTest, WithoutRefreshStatementTheWholeSelectRunsAgain) {
    TIBDataSet* ds = Items(false);
    ds->Open();
    ds->Next();
    ds->Next(); // ID 3
    TouchAll();
    Sql("insert into T_ITEM (ID, GRP, CODE, VAL) values (5, 3, 'C', 'cinco')")->ExecQuery();
    // The condition names only row 1, yet every row and the new row 5 show up afterwards: without
    // a refresh statement it serves only as the signal to run the select again.
    ds->AddRefreshCondition("ID=1");
    EXPECT_TRUE(ds->RefreshByConditions());
    // RecNo() counts from 1, so the cursor is back on the third row. The position is checked
    // before Vals() walks the rows.
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_EQ(ds->FieldByName("VAL")->AsString(), "new3");
    EXPECT_EQ(Vals(ds), (QStringList{"new1", "new2", "new3", "new4", "cinco"}));
    EXPECT_EQ(ds->RefreshConditions().Count(), 0);
}

TEST_F(IBDataSetAdditionsTest, AnEmptyDatasetOnlyClearsTheConditions) {
    TIBDataSet* ds = Items(true, "select * from T_ITEM where ID > 100");
    ds->Open();
    ds->AddRefreshCondition("ID=1");
    // With no row to re-read the result is false, but the conditions go all the same, so they
    // cannot act on a later refresh.
    EXPECT_FALSE(ds->RefreshByConditions());
    EXPECT_EQ(ds->RefreshConditions().Count(), 0);
}

TEST_F(IBDataSetAdditionsTest, AConditionThatCannotBeSplitRaisesAndIsClearedAllTheSame) {
    TIBDataSet* ds = Items();
    ds->Open();
    ds->AddRefreshCondition("CODE='A");
    EXPECT_TRUE(ErrorOf([&] {
                    ds->RefreshByConditions();
                }).startsWith("StringToList: Cadena citada sin ' de cierre"));
    // The list is empty even though the call raised; otherwise the faulty text would make each
    // later refresh fail too.
    EXPECT_EQ(ds->RefreshConditions().Count(), 0);
}

// ---- previous-row value ----------------------------------------------------------------------

TEST_F(IBDataSetAdditionsTest, ReadsTheValueOfTheVisibleRowAbove) {
    enum Action { Browse, Insert, Append };
    struct Case {
        const char* name;
        int moves; // rows moved down from the first before the action
        bool deleteSecond;
        Action action;
        const char* expected; // "" unassigned, "-" null
    };
    // Rows are 1 'uno', 2 'dos', 3 null, 4 'cuatro'. Three moves reach row 4, whose upper
    // neighbour is the null. After row 2 is deleted, one move reaches row 3, and the value comes
    // from row 1. An append goes after the last row, so it reads 'cuatro' although the cursor
    // stood on the first.
    const Case cases[] = {
        {"first row", 0, false, Browse, ""},
        {"second row", 1, false, Browse, "uno"},
        {"null above", 3, false, Browse, "-"},
        {"deleted row skipped", 1, true, Browse, "uno"},
        {"inserting before the first row", 0, false, Insert, ""},
        {"inserting before the third row", 2, false, Insert, "dos"},
        {"appending from the first row", 0, false, Append, "cuatro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIBDataSet* ds = Items();
        ds->Open();
        if (c.deleteSecond) {
            ds->Next();
            ds->Delete();
            // MoveBy() below counts from the first row, so the cursor has to return there after
            // the delete.
            ds->First();
        }
        ds->MoveBy(c.moves);
        if (c.action == Insert)
            ds->Insert();
        else if (c.action == Append)
            ds->Append();
        // Starts with a value that no row holds, so a call that leaves the variable untouched
        // fails the "first row" case instead of passing as empty.
        Variant value = Variant(QStringLiteral("sentinel"));
        ds->GetPreviousRecordValue(ds->FieldByName("VAL"), value);
        // Unassigned and null are different answers: no row above gives the first, a row above
        // with a null column gives the second.
        const QString shown = VarIsEmpty(value)  ? QString()
                              : VarIsNull(value) ? QStringLiteral("-")
                                                 : VarToStr(value);
        EXPECT_EQ(shown, c.expected);
        if (c.action != Browse)
            ds->Cancel();
        // The delete also removed the row from the table, and the next cases need all four.
        if (c.deleteSecond)
            Sql("insert into T_ITEM (ID, GRP, CODE, VAL) values (2, 1, 'B', 'dos')")->ExecQuery();
    }
}

TEST_F(IBDataSetAdditionsTest, RemembersTheRowCurrentWhenAnInsertBegins) {
    TIBDataSet* ds = Items();
    ds->Open();
    ds->MoveBy(2);
    ds->Insert();
    // This number counts from 0, unlike RecNo(): two moves from the first row give 2.
    EXPECT_EQ(ds->PreviousRecordNo(), 2);
    ds->Cancel();

    TIBDataSet* readOnly = New();
    readOnly->SetSelectSQL("select * from T_ITEM");
    readOnly->SetModifySQL("update T_ITEM set VAL = :VAL where ID = :OLD_ID");
    readOnly->Open();
    // The refusal must come before the row is remembered, so the number keeps its starting value
    // of -1.
    EXPECT_EQ(ErrorOf([&] { readOnly->Insert(); }),
              "Cannot insert into dataset. (No insert query)");
    EXPECT_EQ(readOnly->PreviousRecordNo(), -1);
}

TEST_F(IBDataSetAdditionsTest, AppendingToASingleRowReadsThatRow) {
    TIBDataSet* ds = Items(true, "select * from T_ITEM where ID = 2");
    ds->Open();
    // The one row is first and last at once, so "nothing above the first row" must not be applied
    // to an append here.
    ds->Append();
    Variant value;
    ds->GetPreviousRecordValue(ds->FieldByName("VAL"), value);
    EXPECT_EQ(VarToStr(value), "dos");
    ds->Cancel();
}

// ---- TIBTable --------------------------------------------------------------------------------

TEST_F(IBDataSetAdditionsTest, TableOpensItsRowsByPrimaryKeyAndFillsPKFields) {
    // The key lists B before A, the reverse of the column order, so the test can tell key order
    // from table order.
    Exec({"create table T_PAIR (A integer not null, B varchar(5) not null, V integer, "
          "constraint PK_PAIR primary key (B, A))",
          "insert into T_PAIR values (2, 'x', 20)", "insert into T_PAIR values (1, 'y', 10)",
          "insert into T_PAIR values (3, 'x', 30)"});
    auto* table = New<TIBTable>();
    // The lower-case name still finds T_PAIR.
    table->SetTableName("t_pair");
    table->Open();
    ASSERT_EQ(table->PKFields().Count(), 2);
    EXPECT_EQ(table->PKFields()[0], "B");
    EXPECT_EQ(table->PKFields()[1], "A");
    QList<int> values;
    for (table->First(); !table->Eof(); table->Next())
        values << table->FieldByName("V")->AsInteger();
    // By (B, A) the rows are (x, 2), (x, 3) and (y, 1), hence 20, 30, 10. Sorting by A first would
    // give 10, 20, 30.
    EXPECT_EQ(values, (QList<int>{20, 30, 10}));
    EXPECT_FALSE(table->DBKeyText().isEmpty());
    // The statements are generated for the open table, so its name cannot change until it is
    // closed.
    EXPECT_EQ(ErrorOf([&] { table->SetTableName("T_ITEM"); }), "Dataset open");
}

TEST_F(IBDataSetAdditionsTest, TableEditsInsertsAndDeletesThroughItsKey) {
    auto* table = New<TIBTable>();
    table->SetTableName("T_ITEM");
    table->Open();
    ASSERT_EQ(table->PKFields().Count(), 1);

    table->Next();
    table->Edit();
    // Changes the key itself, from 2 to 20. The update has to look for the old key, or it would
    // find no row; the two counts below show that the row was changed and not copied.
    table->FieldByName("ID")->SetAsInteger(20);
    table->FieldByName("VAL")->SetAsString("veinte");
    table->Post();
    EXPECT_EQ(Scalar("select VAL from T_ITEM where ID = 20"), "veinte");
    EXPECT_EQ(Scalar("select count(*) from T_ITEM where ID = 2"), "0");

    table->Append();
    table->FieldByName("ID")->SetAsInteger(7);
    table->FieldByName("CODE")->SetAsString("Z");
    table->Post();
    EXPECT_EQ(Scalar("select CODE from T_ITEM where ID = 7"), "Z");
    // The engine computes this column (7 * 2), so its value can only come from reading the row
    // back.
    EXPECT_EQ(table->FieldByName("DOUBLED")->AsInteger(), 14); // re-read after the post

    table->First();
    table->Delete();
    EXPECT_EQ(Scalar("select count(*) from T_ITEM where ID = 1"), "0");
    // The buffer is not sorted again after a post: the row that became 20 keeps its second place,
    // and the delete then took row 1 from in front of it.
    EXPECT_EQ(Ids(table), (QList<int>{20, 3, 4, 7}));
}

TEST_F(IBDataSetAdditionsTest, TableWithoutKeyWritesByDatabaseKeyAndReadOnlyRefusesEdits) {
    Exec({"create table T_LOG (MSG varchar(10))", "insert into T_LOG values ('a')",
          "insert into T_LOG values ('b')"});
    auto* table = New<TIBTable>();
    table->SetTableName("T_LOG");
    table->Open();
    EXPECT_EQ(table->PKFields().Count(), 0);
    table->Next();
    table->Edit();
    table->FieldByName("MSG")->SetAsString("bb");
    table->Post();
    // Exactly one row changed, and it was the second, although no column identifies it. The inner
    // ORDER BY fixes the order in which list() joins the values.
    EXPECT_EQ(Scalar("select list(MSG) from (select MSG from T_LOG order by MSG)"), "a,bb");

    auto* readOnly = New<TIBTable>();
    readOnly->SetTableName("T_LOG");
    readOnly->SetReadOnly(true);
    readOnly->Open();
    // A read-only table still opens and shows its rows; the error comes when an edit begins.
    EXPECT_EQ(ErrorOf([&] { readOnly->Edit(); }), "Cannot modify a read-only dataset");
}

TEST_F(IBDataSetAdditionsTest, TableTakesSqlPartsAndRefreshConditions) {
    auto* table = New<TIBTable>();
    table->SetTableName("T_ITEM");
    table->Open();
    EXPECT_TRUE(table->SetSQLPart(0, "USR", "GRP = 2", false));
    // Besides checking the condition, this walk loads both rows into the buffer before TouchAll()
    // changes them.
    EXPECT_EQ(Ids(table), (QList<int>{3, 4}));
    TouchAll();
    table->AddRefreshCondition("ID=4");
    EXPECT_TRUE(table->RefreshByConditions());
    // Row 3 also changed in the table, but no condition asked for it, so its buffered null stays.
    EXPECT_EQ(Vals(table), (QStringList{"-", "new4"}));
}

} // namespace
