// The dataset model's row protocol as a database dataset uses it: rows fetched lazily into a
// cache, deleted rows kept but hidden, row numbers as bookmarks, its own field classes; and
// the parameters.

#include "platform/db/dataset.h"
#include "platform/db/params.h"
#include "support/errorof.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <set>

namespace {

// Adds no behaviour: it is a separate type so that a dynamic_cast can tell whether the dataset
// used the class its descendant chose.
class TMyStringField : public TStringField {
public:
    using TStringField::TStringField;
};

// Rows (ID, NOMBRE) of a "cursor" fetched one at a time into a cache. A deleted row stays in
// the cache, hidden; posted new rows go to the end of the cache.
class CacheDataSet : public TDataSet {
public:
    explicit CacheDataSet(int cursorRows) : cursorRows_(cursorRows) {
        setObjectName(QStringLiteral("DS"));
    }
    // Closing has to happen here, while the overrides and the cache still exist; once the base
    // destructor runs, virtual calls no longer reach this class.
    ~CacheDataSet() override { CloseForDestroy(); }

    // Rows taken from the cursor since the last open. Posted rows are not counted, so this can be
    // less than the cache size.
    int Fetched = 0;
    bool FailOpen = false;
    bool RefuseEdit = false;
    bool OwnStringClass = false;

protected:
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override {
        // Clearing first lets this run again on each open without doubling the definitions. Their
        // order fixes the field numbers, ID being 1 and NOMBRE 2, and the cached values follow the
        // same order.
        FieldDefs().Clear();
        FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 10);
    }
    void InternalOpen() override {
        InternalInitFieldDefs();
        // Thrown before open_ is set, so IsCursorOpen still says false after the failure.
        if (FailOpen)
            throw EDatabaseError(QStringLiteral("no cursor"));
        open_ = true;
        Fetched = 0;
        cache_.clear();
        // Row numbers start again from 0 on each open, so marks left from before would hide the
        // wrong rows.
        hidden_.clear();
    }
    void InternalClose() override {
        open_ = false;
        cache_.clear();
    }
    // Counts the cached rows, hidden ones included, so it is neither the cursor's size nor the
    // number of visible rows.
    int RowCount() const override { return int(cache_.size()); }
    bool FetchMoreRows() override {
        // One call adds at most one row, and false means the cursor is exhausted. IDs start at 1,
        // so the row with index 0 holds ID 1 and "fila 1".
        if (Fetched >= cursorRows_)
            return false;
        ++Fetched;
        cache_.push_back({Fetched, QStringLiteral("fila %1").arg(Fetched)});
        return true;
    }
    Variant GetRowValue(int row, int fieldNo) const override {
        // Rows count from 0 but field numbers from 1: row 0, field 2 reads element 1, "fila 1".
        return cache_[size_t(row)][size_t(fieldNo - 1)];
    }
    bool RowVisible(int row) const override { return !hidden_.count(row); }
    bool MayHideRows() const override { return true; }
    // The row number can serve as the bookmark because no row is erased or moved while the dataset
    // is open; row 4 gives "4".
    QByteArray GetRowBookmark(int row) const override { return QByteArray::number(row); }
    int FindBookmarkRow(const QByteArray& bookmark) const override {
        bool ok = false;
        const int row = bookmark.toInt(&ok);
        // Text that is not a number, or a row outside the cache, gives -1. A hidden row is still
        // found here, so its visibility is a separate question for RowVisible.
        return ok && row >= 0 && row < RowCount() ? row : -1;
    }
    void InternalEdit(int) override {
        if (RefuseEdit)
            throw EDatabaseError(QStringLiteral("Cannot update. (No update query)"));
    }
    // Returns the row where the record ended up, which for a new record need not be where the
    // insert began.
    int InternalPost(int row, bool inserting, const TRecordValues& values) override {
        if (!inserting) {
            cache_[size_t(row)] = values;
            return row;
        }
        // With a cursor of 3 rows and one fetched, this loop brings in the other two, so the new
        // row gets index 3. Appending earlier would put later fetched rows behind it.
        while (FetchMoreRows()) {
        } // new rows go after every row of the cursor
        cache_.push_back(values);
        return RowCount() - 1;
    }
    int InternalDelete(int row) override {
        // Hiding instead of erasing keeps the numbers of the rows behind it, and with them their
        // bookmarks.
        hidden_.insert(row);
        // The row to go on from. After the last row this is past the end of the cache, and the
        // dataset then has to look backwards.
        return row + 1;
    }
    TFieldClass GetFieldClass(TFieldType type) const override {
        if (OwnStringClass && type == ftString)
            return {"TMyStringField",
                    [](QObject* owner) -> TField* { return new TMyStringField(owner); }};
        return TDataSet::GetFieldClass(type);
    }

private:
    int cursorRows_;
    bool open_ = false;
    std::vector<TRecordValues> cache_;
    std::set<int> hidden_;
};

// Reads the ID of whichever row is current, which inside a TRowRead is the row being read.
int Id(const TDataSet& ds) {
    return ds.FieldByName(QStringLiteral("ID"))->AsInteger();
}

} // namespace

TEST(DataSetModel, RowsAreFetchedOnlyAsFarAsTheCursorGoes) {
    CacheDataSet ds(100);
    ds.Open();
    // Opening fetches just the row the cursor stands on.
    EXPECT_EQ(ds.Fetched, 1);
    ds.MoveBy(4);
    EXPECT_EQ(ds.Fetched, 5);
    EXPECT_EQ(Id(ds), 5);
    // The search fetches as it goes and stops at the match, so 10 rows are cached and not 100.
    EXPECT_TRUE(ds.Locate(QStringLiteral("ID"), 10));
    EXPECT_EQ(ds.Fetched, 10);
    // The last row is not known until the cursor runs out, so this fetches everything.
    ds.Last();
    EXPECT_EQ(ds.Fetched, 100);
    EXPECT_EQ(Id(ds), 100);
    EXPECT_EQ(ds.RecordCount(), 100);
}

TEST(DataSetModel, ViewsReadRowsByNumberWithoutMovingTheCursor) {
    CacheDataSet ds(300);
    auto* id = new TIntegerField(&ds);
    id->SetFieldName(QStringLiteral("ID"));
    id->SetDataSet(&ds);
    auto* doble = new TStringField(&ds);
    doble->SetFieldName(QStringLiteral("DOBLE"));
    doble->SetFieldKind(fkCalculated);
    doble->SetDataSet(&ds);
    // The value is worked out from the current row's ID, so it shows whether calculated fields
    // follow a row read by number.
    ds.OnCalcFields = [doble](TDataSet* d) { doble->SetAsString(QString::number(2 * Id(*d))); };
    ds.Open();
    int scrolls = 0;
    // Set after Open so that the scroll event of the opening itself is not counted.
    ds.AfterScroll = [&scrolls](TDataSet*) { ++scrolls; };
    EXPECT_EQ(ds.FetchedRows(), 1);
    // The argument is how many more rows to fetch, not a total: 1 already there plus 128 makes
    // 129.
    EXPECT_EQ(ds.FetchRows(128), 128);
    EXPECT_EQ(ds.FetchedRows(), 129);
    {
        // Row 99 counts from 0, so its ID is 100 and the calculated field 200. When the block
        // ends, the fields show the cursor's own row again, 1 and 2.
        TDataSet::TRowRead read(ds, 99);
        EXPECT_EQ(Id(ds), 100);
        EXPECT_EQ(doble->AsString(), "200");
    }
    EXPECT_EQ(Id(ds), 1);
    EXPECT_EQ(doble->AsString(), "2");
    EXPECT_EQ(ds.CursorRow(), 0);
    // 300 rows less the 129 already fetched leaves 171, although 1000 were asked for.
    EXPECT_EQ(ds.FetchRows(1000), 171); // the rest
    EXPECT_EQ(ds.FetchRows(1), 0);
    EXPECT_EQ(scrolls, 0);
    // The version changes with the rows, not with the cursor.
    const quint64 v = ds.RowsVersion();
    ds.Next();
    EXPECT_EQ(ds.RowsVersion(), v);
    // Taken before the deletion to show that it still leads to row 4 after row 1 is hidden.
    const QByteArray cinco = ds.RowBookmark(4);
    ds.Delete();
    EXPECT_NE(ds.RowsVersion(), v);
    EXPECT_FALSE(ds.RowShown(1));
    EXPECT_TRUE(ds.RowShown(4));
    EXPECT_EQ(ds.BookmarkRow(cinco), 4);
    ds.Insert();
    // A record being inserted has no row number yet. The deletion left the cursor on row 2, so
    // that is the insert position until Cancel sets it back to -1.
    EXPECT_EQ(ds.CursorRow(), -1);
    EXPECT_EQ(ds.InsertPosition(), 2);
    ds.Cancel();
    EXPECT_EQ(ds.InsertPosition(), -1);
    // Rows run from 0 to 299, so 300 is just past the end: it is not shown and has an empty
    // bookmark, with no error.
    EXPECT_FALSE(ds.RowShown(300));
    EXPECT_TRUE(ds.RowBookmark(300).isEmpty());
}

TEST(DataSetModel, OpeningRunsAfterScrollOnlyWhenThereIsARow) {
    for (int rows : {0, 3}) {
        CacheDataSet ds(rows);
        QStringList log;
        ds.AfterOpen = [&](TDataSet*) { log.append(QStringLiteral("AfterOpen")); };
        ds.AfterScroll = [&](TDataSet*) { log.append(QStringLiteral("AfterScroll")); };
        ds.Open();
        EXPECT_EQ(log, rows ? QStringList({"AfterOpen", "AfterScroll"}) : QStringList("AfterOpen"));
        EXPECT_EQ(ds.IsEmpty(), rows == 0);
    }
}

TEST(DataSetModel, HiddenRowsAreSkippedByCursorRecNoAndBookmarks) {
    CacheDataSet ds(5);
    ds.Open();
    ds.Next(); // 2
    const QByteArray two = ds.GetBookmark();
    ds.Delete();
    EXPECT_EQ(Id(ds), 3);
    // Record numbers count visible rows from 1: with ID 2 hidden, ID 3 is the second record.
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.BookmarkValid(two));
    ds.Prior();
    EXPECT_EQ(Id(ds), 1);
    ds.Last();
    ds.Delete(); // the last visible row: the cursor goes back
    EXPECT_EQ(Id(ds), 4);
    EXPECT_EQ(ds.RecordCount(), 3);
    // The bookmark still parses to a cached row, but that row is hidden, so going to it fails like
    // a missing record.
    EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark(two); }), "DS: Record not found");
}

TEST(DataSetModel, PostedRowsGoWhereTheDescendantPutsThem) {
    CacheDataSet ds(3);
    ds.Open();
    ds.Insert();
    ds.FieldByName(QStringLiteral("ID"))->SetAsInteger(50);
    ds.Post();
    EXPECT_EQ(Id(ds), 50);
    EXPECT_EQ(ds.RecNo(), 4); // the cache appends
    ds.First();
    ds.Edit();
    ds.FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("cambiado"));
    // An edited record goes back to its own row, so it stays the first one, unlike the inserted
    // one above.
    ds.Post();
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOMBRE"))->AsString(), "cambiado");
    EXPECT_EQ(ds.RecNo(), 1);
}

TEST(DataSetModel, ADescendantChoosesItsFieldClasses) {
    CacheDataSet ds(1);
    ds.OwnStringClass = true;
    ds.Open();
    EXPECT_TRUE(dynamic_cast<TMyStringField*>(ds.FieldByName(QStringLiteral("NOMBRE"))));
    // ftInteger is not overridden, so the request falls through to the base class choice.
    EXPECT_STREQ(ds.FieldByName(QStringLiteral("ID"))->ClassName(), "TIntegerField");
}

TEST(DataSetModel, AnEditTheDescendantRefusesGoesThroughOnEditError) {
    CacheDataSet ds(1);
    ds.RefuseEdit = true;
    ds.Open();
    QStringList seen;
    ds.OnEditError = [&](TDataSet*, Exception& e, TDataAction& action) {
        seen.append(e.Message());
        // The first refusal answers daFail, which lets the original error reach the caller; the
        // second answers daAbort, which turns it into EAbort. Either way the dataset stays in
        // browse state.
        action = seen.size() == 1 ? daFail : daAbort;
    };
    EXPECT_EQ(ErrorOf([&] { ds.Edit(); }), "Cannot update. (No update query)");
    EXPECT_THROW(ds.Edit(), EAbort);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST(DataSetModel, PersistentFieldsBindByNameAndAMissingColumnStopsTheOpen) {
    CacheDataSet ds(2);
    // With a field created beforehand, opening makes no others: FieldCount is 1 although the rows
    // have two columns. The field is matched by name and takes number 2 from its column's place.
    auto* nombre = new TStringField(&ds);
    nombre->SetFieldName(QStringLiteral("NOMBRE"));
    nombre->SetDataSet(&ds);
    ds.Open();
    EXPECT_EQ(ds.FieldCount(), 1);
    EXPECT_EQ(nombre->FieldNo(), 2);
    EXPECT_EQ(nombre->AsString(), "fila 1");
    // A field cannot be detached while the dataset is open, which is why Close comes before the
    // next change to the fields.
    EXPECT_EQ(ErrorOf([&] { nombre->SetDataSet(nullptr); }),
              "DS: Cannot perform this operation on an open dataset");
    ds.Close();
    auto* otro = new TIntegerField(&ds);
    otro->SetFieldName(QStringLiteral("OTRO"));
    otro->SetDataSet(&ds);
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "DS: Field 'OTRO' not found");
    EXPECT_FALSE(ds.Active());
    delete otro; // a deleted field leaves its dataset
    EXPECT_EQ(ds.FieldCount(), 1);
    ds.Open();
    EXPECT_TRUE(ds.Active());
}

TEST(DataSetModel, AFailedOpenLeavesTheDatasetClosed) {
    CacheDataSet ds(2);
    ds.FailOpen = true;
    bool afterOpen = false;
    ds.AfterOpen = [&](TDataSet*) { afterOpen = true; };
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "no cursor");
    EXPECT_FALSE(ds.Active());
    EXPECT_FALSE(afterOpen);
    // The field definitions were already filled when the open failed, yet no field object remains.
    EXPECT_EQ(ds.FieldCount(), 0);
}

TEST(DataSetModel, EventsCanBeSavedAndChained) {
    CacheDataSet ds(1);
    QStringList log;
    ds.BeforePost = [&](TDataSet*) { log.append(QStringLiteral("first")); };
    // A copy is needed because the event is about to be replaced; a new handler that called
    // ds.BeforePost would call itself without end.
    const TDataSetNotifyEvent previous = ds.BeforePost;
    ds.BeforePost = [&, previous](TDataSet* d) {
        log.append(QStringLiteral("second"));
        previous(d);
    };
    ds.Open();
    ds.Edit();
    ds.Post();
    EXPECT_EQ(log, (QStringList{"second", "first"}));
}

TEST(Params, TypedSettersSetTheTypeAndNullReadsAsEmpty) {
    TParams params;
    params.CreateParam(ftUnknown, QStringLiteral("A"), ptInput);
    params.CreateParam(ftUnknown, QStringLiteral("B"), ptInput);
    params.CreateParam(ftUnknown, QStringLiteral("C"), ptInput);
    // Parameters are found without regard to case. The type starts as ftUnknown and follows the
    // value: a string gives ftString, a qlonglong ftLargeint.
    params.ParamByName(QStringLiteral("a"))->SetAsString(QStringLiteral("x"));
    params.ParamByName(QStringLiteral("B"))->SetValue(Variant(qlonglong(7)));
    EXPECT_EQ(params[0]->DataType(), ftString);
    EXPECT_EQ(params[1]->DataType(), ftLargeint);
    TParam* c = params.ParamByName(QStringLiteral("C"));
    EXPECT_TRUE(c->IsNull());
    EXPECT_FALSE(c->Bound());
    // Reading a null parameter raises nothing and gives an empty string or 0, so IsNull is the way
    // to tell it from a real empty value.
    EXPECT_EQ(c->AsString(), "");
    EXPECT_EQ(c->AsInteger(), 0);
    c->SetAsDate(EncodeDate(2024, 1, 31));
    EXPECT_EQ(c->DataType(), ftDate);
    EXPECT_TRUE(c->Bound());
    // Names separated by semicolons pair with the array elements in order, so A takes "y" and B
    // takes 8. ParamValues reads them back in the same order.
    params.SetParamValues(QStringLiteral("A;B"), VarArrayOf({"y", 8}));
    const Variant both = params.ParamValues(QStringLiteral("A;B"));
    EXPECT_EQ(both.GetElement(0).AsString(), "y");
    EXPECT_EQ(both.GetElement(1).AsInteger(), 8);
    // FindParam answers an unknown name with null, while ParamByName raises an error that names
    // it.
    EXPECT_EQ(params.FindParam(QStringLiteral("Z")), nullptr);
    EXPECT_EQ(ErrorOf([&] { params.ParamByName(QStringLiteral("Z")); }), "Parameter 'Z' not found");
}

TEST(Params, AssignFieldTakesTypeAndValue) {
    CacheDataSet ds(1);
    ds.Open();
    TParam p(QStringLiteral("NOMBRE"));
    p.AssignField(ds.FieldByName(QStringLiteral("NOMBRE")));
    EXPECT_EQ(p.DataType(), ftString);
    EXPECT_EQ(p.AsString(), "fila 1");
    TParams copy;
    // The list takes ownership through the unique_ptr, so it gets a heap copy of the local
    // parameter. Assign then has to carry the value over to a second list.
    copy.AddParam(std::make_unique<TParam>(p));
    TParams other;
    other.Assign(copy);
    EXPECT_EQ(other.ParamByName(QStringLiteral("NOMBRE"))->AsString(), "fila 1");
}

// Both names of a field type come from one table: the display name drops the "ft", but for the
// three types whose display name is spelled otherwise.
TEST(FieldTypeNames, DisplayAndEnumerationNames) {
    const struct {
        TFieldType type;
        const char* display;
        const char* enumName;
    } cases[] = {
        {ftUnknown, "Unknown", "ftUnknown"},
        {ftString, "String", "ftString"},
        {ftSmallint, "SmallInt", "ftSmallint"},
        {ftLargeint, "LargeInt", "ftLargeint"},
        {ftDBaseOle, "dBaseOle", "ftDBaseOle"},
        {ftShortint, "Shortint", "ftShortint"},
        {ftFMTBcd, "FMTBcd", "ftFMTBcd"},
        {ftSingle, "Single", "ftSingle"},
        {TFieldType(FieldTypeCount), "Unknown", "ftUnknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldTypeName(c.type), QString::fromLatin1(c.display)) << c.enumName;
        EXPECT_EQ(FieldTypeEnumName(c.type), QString::fromLatin1(c.enumName)) << c.enumName;
    }
}
