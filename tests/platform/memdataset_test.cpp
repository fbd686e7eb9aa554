// The dataset model through the memory dataset: cursor, editing, events, fields, filters,
// search, bookmarks and field texts with the Spanish format settings.

#include "platform/db/memdataset.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "support/errorof.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

namespace {

// A memory dataset "MT" with ID (integer, required), NOMBRE (string 20), IMPORTE (float),
// FECHA (date) and rows (1,"uno",10.5), (2,"Dos",20), (3,"tres",30.25), (4,"Cuatro",null).
std::unique_ptr<TMemDataSet> MakeTable(bool withRows = true) {
    auto ds = std::make_unique<TMemDataSet>();
    // The name goes in front of the dataset's error texts, as in "MT: Record not found", which the
    // failure tests compare in full.
    ds->setObjectName(QStringLiteral("MT"));
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 20);
    ds->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds->FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    // Creates the table from the definitions and leaves it open, so that rows can be appended at
    // once. The definitions have to be complete before it.
    ds->CreateDataSet();
    if (withRows) {
        // The values go to the fields in the order of their definitions. A row may give fewer than
        // there are fields: rows 2 to 4 leave out FECHA.
        ds->AppendRecord({1, "uno", 10.5, Variant::FromDate(EncodeDate(2024, 3, 5))});
        ds->AppendRecord({2, "Dos", 20.0});
        ds->AppendRecord({3, "tres", 30.25});
        ds->AppendRecord({4, "Cuatro", Variant::Null()});
        // Appending leaves the cursor on the row added last. Going back makes a test start on ID
        // 1, which the row numbers in the tests rely on.
        ds->First();
    }
    return ds;
}

int Id(const TDataSet& ds) {
    return ds.FieldByName(QStringLiteral("ID"))->AsInteger();
}

// Collects the IDs in the dataset's present order and with its present filter. It moves the cursor
// and leaves it on the last row with Eof set, so a test has to check the current row before it
// calls this.
QList<int> Ids(TDataSet& ds) {
    QList<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.append(Id(ds));
    return ids;
}

// Records the dataset events by name.
void RecordEvents(TDataSet& ds, QStringList& log) {
    // Each event gets a handler that appends its own name, replacing an earlier handler. The log
    // is held by reference and has to live as long as the dataset can raise events.
    auto hook = [&log](TDataSetNotifyEvent& ev, const char* name) {
        ev = [&log, name](TDataSet*) { log.append(QString::fromLatin1(name)); };
    };
    hook(ds.BeforeOpen, "BeforeOpen");
    hook(ds.AfterOpen, "AfterOpen");
    hook(ds.BeforeClose, "BeforeClose");
    hook(ds.AfterClose, "AfterClose");
    hook(ds.BeforeInsert, "BeforeInsert");
    hook(ds.AfterInsert, "AfterInsert");
    hook(ds.BeforeEdit, "BeforeEdit");
    hook(ds.AfterEdit, "AfterEdit");
    hook(ds.BeforePost, "BeforePost");
    hook(ds.AfterPost, "AfterPost");
    hook(ds.BeforeCancel, "BeforeCancel");
    hook(ds.AfterCancel, "AfterCancel");
    hook(ds.BeforeDelete, "BeforeDelete");
    hook(ds.AfterDelete, "AfterDelete");
    hook(ds.BeforeScroll, "BeforeScroll");
    hook(ds.AfterScroll, "AfterScroll");
    hook(ds.BeforeRefresh, "BeforeRefresh");
    hook(ds.AfterRefresh, "AfterRefresh");
    hook(ds.OnNewRecord, "OnNewRecord");
}

} // namespace

TEST(MemDataSet, OpenCreatesOneFieldOfTheTypesClassPerDefinitionAndCloseDestroysThem) {
    struct Case {
        TFieldType type;
        const char* className;
    };
    const Case cases[] = {
        {ftString, "TStringField"},
        {ftSmallint, "TSmallintField"},
        {ftInteger, "TIntegerField"},
        {ftWord, "TWordField"},
        {ftBoolean, "TBooleanField"},
        {ftFloat, "TFloatField"},
        {ftCurrency, "TCurrencyField"},
        {ftBCD, "TBCDField"},
        {ftDate, "TDateField"},
        {ftTime, "TTimeField"},
        {ftDateTime, "TDateTimeField"},
        {ftBlob, "TBlobField"},
        {ftMemo, "TMemoField"},
        {ftLargeint, "TLargeintField"},
        {ftWideString, "TWideStringField"},
    };
    TMemDataSet ds;
    // Only the BCD definition is given a size, 2, here its decimals; the others pass 0. Each field
    // is named after its type, which keeps the names distinct.
    for (const Case& c : cases)
        ds.FieldDefs().Add(FieldTypeName(c.type), c.type, c.type == ftBCD ? 2 : 0);
    ds.Open();
    // Ends the test when the counts differ, because the loop uses the field's index to read the
    // table of cases.
    ASSERT_EQ(ds.FieldCount(), int(std::size(cases)));
    for (int i = 0; i < ds.FieldCount(); ++i) {
        EXPECT_STREQ(ds.Fields()[i]->ClassName(), cases[i].className) << i;
        EXPECT_EQ(ds.Fields()[i]->DataType(), cases[i].type);
        // FieldNo counts from 1, while Fields() is indexed from 0.
        EXPECT_EQ(ds.Fields()[i]->FieldNo(), i + 1);
        EXPECT_EQ(ds.Fields()[i]->DataSet(), &ds);
    }
    EXPECT_TRUE(ds.Fields()[0]->InheritsFrom("TField"));
    ds.Close();
    // Fields that Open made by itself are destroyed by Close, so a TField pointer taken earlier
    // must not be used afterwards. The definitions stay, and the dataset can be opened again from
    // them.
    EXPECT_EQ(ds.FieldCount(), 0);
    EXPECT_EQ(ds.FieldDefs().Count(), int(std::size(cases)));
}

TEST(MemDataSet, ScrollsWithBofEofRecNoAndMoveBy) {
    auto ds = MakeTable();
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_EQ(ds->RecordCount(), 4);
    // MoveBy returns the steps really taken. From row 1 two steps lead to row 3; the next call
    // asks for five, but one step reaches row 4, so it returns 1 and sets Eof.
    EXPECT_EQ(ds->MoveBy(2), 2);
    EXPECT_EQ(Id(*ds), 3);
    EXPECT_FALSE(ds->Bof());
    EXPECT_EQ(ds->MoveBy(5), 1); // stops on the last row
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(Id(*ds), 4);
    // At the end there is nowhere to go: 0 steps, and the cursor stays on row 4.
    EXPECT_EQ(ds->MoveBy(1), 0);
    ds->Prior();
    // Eof is not a matter of position alone: it is set by running into the end or by Last, and a
    // step back clears it.
    EXPECT_FALSE(ds->Eof());
    EXPECT_EQ(Id(*ds), 3);
    ds->First();
    // Prior on the first row does not move, it sets Bof. The same row stays current and can still
    // be read.
    ds->Prior();
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(Id(*ds), 1);
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 4);
    // Row numbers start at 1, so this is the row with ID 2, without stepping through the others.
    ds->SetRecNo(2);
    EXPECT_EQ(Id(*ds), 2);
}

// With no rows, both ends are true at once, so a loop that runs until Eof makes no pass. Reading a
// field is allowed and gives null, whereas Delete, which needs a row, raises an error.
TEST(MemDataSet, AnEmptyDatasetIsBofAndEofAndHasNoValues) {
    auto ds = MakeTable(false);
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->Eof());
    // Zero stands for no current row, since real rows are numbered from 1.
    EXPECT_EQ(ds->RecNo(), 0);
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("ID"))->IsNull());
    EXPECT_TRUE(ds->GetBookmark().isEmpty());
    EXPECT_EQ(ErrorOf([&] { ds->Delete(); }),
              "MT: Cannot perform this operation on an empty dataset");
}

TEST(MemDataSet, InsertGoesBeforeTheCurrentRowAndAppendAtTheEnd) {
    auto ds = MakeTable();
    ds->Next(); // 2
    ds->Insert();
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(10);
    ds->Post();
    EXPECT_EQ(Id(*ds), 10);
    // The new row takes position 2 and pushes the row with ID 2 to position 3. After Post the
    // cursor stays on the new row.
    EXPECT_EQ(ds->RecNo(), 2);
    ds->Append();
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(20);
    ds->Post();
    // Four rows to begin with, one inserted and one appended: the last is number 6, wherever the
    // cursor stood before Append.
    EXPECT_EQ(ds->RecNo(), 6);
    EXPECT_EQ(Ids(*ds), (QList<int>{1, 10, 2, 3, 4, 20}));
}

TEST(MemDataSet, EditPostStoresAndCancelRestoresWithOldValues) {
    auto ds = MakeTable();
    // The field belongs to the dataset, not to a row: one pointer shows the value of whichever
    // record is current, through editing and scrolling.
    TField* nombre = ds->FieldByName(QStringLiteral("NOMBRE"));
    ds->Edit();
    nombre->SetAsString(QStringLiteral("UNO"));
    EXPECT_TRUE(ds->Modified());
    EXPECT_EQ(nombre->AsString(), "UNO");
    // During the edit the field shows the new value while OldValue still gives the stored one,
    // which Cancel brings back.
    EXPECT_EQ(VarToStr(nombre->OldValue()), "uno");
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(nombre->AsString(), "uno");
    ds->Edit();
    nombre->SetAsString(QStringLiteral("UNO"));
    ds->Post();
    EXPECT_FALSE(ds->Modified());
    // Moving away and back makes the field read the stored row again, so the check proves that
    // Post wrote it and that the value is not a leftover of the edit.
    ds->Next();
    ds->First();
    EXPECT_EQ(nombre->AsString(), "UNO");
}

TEST(MemDataSet, DeleteLandsOnTheNextRowOrThePreviousAtTheEnd) {
    auto ds = MakeTable();
    ds->Next();
    // Row 2 is deleted and the cursor lands on the row that followed it, ID 3. Below, ID 4 is
    // deleted at the end, where nothing follows, and the cursor falls back to ID 3.
    ds->Delete();
    EXPECT_EQ(Id(*ds), 3);
    ds->Last();
    ds->Delete();
    EXPECT_EQ(Id(*ds), 3);
    EXPECT_EQ(Ids(*ds), (QList<int>{1, 3}));
    // Ids has left the cursor on the last row, ID 3. The first call deletes that and lands on ID
    // 1, the second deletes ID 1 and leaves the table empty.
    ds->Delete();
    ds->Delete();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->Eof());
}

TEST(MemDataSet, FailuresCarryTheClassicTexts) {
    auto ds = MakeTable();
    TField* id = ds->FieldByName(QStringLiteral("ID"));
    // The dataset is only being browsed: writing a field and posting both need a preceding Edit,
    // Insert or Append, and both give the same text.
    EXPECT_EQ(ErrorOf([&] { id->SetAsInteger(5); }), "MT: Dataset not in edit or insert mode");
    EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "MT: Dataset not in edit or insert mode");
    EXPECT_EQ(ErrorOf([&] { ds->FieldByName(QStringLiteral("NADA")); }),
              "MT: Field 'NADA' not found");
    // From here on id is no longer valid, as Close destroys the fields that Open created.
    ds->Close();
    EXPECT_EQ(ErrorOf([&] { ds->Edit(); }),
              "MT: Cannot perform this operation on a closed dataset");
    // The property is set while the dataset is closed and is in force after Open, where the
    // attempt to append is refused before a new row exists.
    ds->SetReadOnly(true);
    ds->Open();
    EXPECT_EQ(ErrorOf([&] { ds->Append(); }), "MT: Cannot modify a read-only dataset");
}

TEST(MemDataSet, ARequiredFieldWithoutValueRefusesThePostByItsLabel) {
    auto ds = MakeTable();
    // The message to the user names the display label, not the field name, and has no dataset name
    // in front.
    ds->FieldByName(QStringLiteral("ID"))->SetDisplayLabel(QStringLiteral("Código"));
    ds->Append();
    ds->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("x"));
    EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "El campo 'Código' debe tener un valor.");
    // A refused Post leaves the new row open with what was typed. The missing ID can be filled in
    // and the same row posted, which gives 4 + 1 = 5 records.
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(9);
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), 5);
}

TEST(MemDataSet, AReadOnlyFieldCannotBeWritten) {
    auto ds = MakeTable();
    TField* nombre = ds->FieldByName(QStringLiteral("NOMBRE"));
    nombre->SetReadOnly(true);
    // The dataset is put into edit state first, so the refusal below comes from the field's own
    // setting and not from the dataset's state.
    ds->Edit();
    EXPECT_EQ(ErrorOf([&] { nombre->SetAsString(QStringLiteral("x")); }),
              "Field 'NOMBRE' cannot be modified");
    EXPECT_FALSE(nombre->CanModify());
}

TEST(MemDataSet, NewRecordDefaultsDoNotCountAsModificationsAndAnUntouchedRowIsDropped) {
    auto ds = MakeTable();
    // Runs for every Append, after the new row is set up. What it writes is shown by the field but
    // leaves Modified false, so a row with nothing but defaults counts as untouched.
    ds->OnNewRecord = [](TDataSet* d) {
        d->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("nuevo"));
    };
    ds->Append();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOMBRE"))->AsString(), "nuevo");
    EXPECT_FALSE(ds->Modified());
    ds->First(); // leaving an untouched new row cancels it
    EXPECT_EQ(ds->RecordCount(), 4);
    ds->Append();
    // One value written outside OnNewRecord sets Modified, and it also satisfies the required
    // field, so the implicit post on leaving the row can succeed.
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(7);
    ds->First(); // a modified one is posted
    EXPECT_EQ(ds->RecordCount(), 5);
}

TEST(MemDataSet, EventsRunInTheClassicOrder) {
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    QStringList log;
    RecordEvents(ds, log);
    struct Step {
        const char* name;
        std::function<void()> action;
        QStringList expected;
    };
    // The steps are one story, not separate cases: each starts in the state the one before left,
    // with a single row from the append to the delete. Reordering them changes the events
    // expected.
    const Step steps[] = {
        {"open", [&] { ds.Open(); }, {"BeforeOpen", "AfterOpen"}},
        {"append",
         [&] { ds.Append(); },
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {"post",
         [&] {
             // Writing the field adds nothing to the log, as only dataset events are hooked; the
             // step therefore expects just the pair around Post. With one row, the first Next then
             // only sets Eof and still reports a scroll.
             ds.Fields()[0]->SetAsInteger(1);
             ds.Post();
         },
         {"BeforePost", "AfterPost"}},
        {"edit", [&] { ds.Edit(); }, {"BeforeEdit", "AfterEdit"}},
        {"cancel", [&] { ds.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
        {"next onto the end", [&] { ds.Next(); }, {"BeforeScroll", "AfterScroll"}},
        {"next at the end", [&] { ds.Next(); }, {"BeforeScroll"}},
        {"first", [&] { ds.First(); }, {"BeforeScroll", "AfterScroll"}},
        {"refresh", [&] { ds.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
        {"delete",
         [&] { ds.Delete(); },
         {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
        {"close", [&] { ds.Close(); }, {"BeforeClose", "AfterClose"}},
    };
    for (const Step& s : steps) {
        // The log is emptied before the action, so each comparison covers the events of one step.
        log.clear();
        s.action();
        EXPECT_EQ(log, s.expected) << s.name;
    }
}

TEST(MemDataSet, ErrorEventsDecideBetweenFailAbortAndRetry) {
    auto ds = MakeTable();
    TField* id = ds->FieldByName(QStringLiteral("ID"));
    int calls = 0;
    TDataAction answer = daFail;
    // Called when Post fails, here because the required ID has no value. The handler's answer
    // decides what the caller of Post sees. answer is captured by reference, so the test can
    // change it between attempts.
    ds->OnPostError = [&](TDataSet* d, Exception& e, TDataAction& action) {
        ++calls;
        EXPECT_EQ(e.Message(), "El campo 'ID' debe tener un valor.");
        if (answer == daRetry)
            d->FieldByName(QStringLiteral("ID"))->SetAsInteger(50);
        action = answer;
    };
    ds->Append();
    // daFail lets the original error through and daAbort replaces it with EAbort. In both cases
    // the row stays in insert state, so one Append serves all three attempts.
    EXPECT_THROW(ds->Post(), EDatabaseError);
    answer = daAbort;
    EXPECT_THROW(ds->Post(), EAbort);
    answer = daRetry;
    // The handler writes 50 into ID before it answers daRetry, and the repeated post succeeds.
    // Without that repair the retry would meet the same error. Three calls in all: one for each
    // Post.
    ds->Post();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(id->AsInteger(), 50);
    EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(MemDataSet, CalculatedFieldsFollowTheRecordAndFieldChanges) {
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("CANTIDAD"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("PRECIO"), ftFloat);
    // These fields are made by hand before Open. They take the place of the automatic ones, and
    // unlike those they are still there after Close.
    for (const char* name : {"CANTIDAD", "PRECIO"}) {
        TField* f =
            DefaultFieldClass(ds.FieldDefs().Find(QString::fromLatin1(name))->DataType).Create(&ds);
        f->SetFieldName(QString::fromLatin1(name));
        f->SetDataSet(&ds);
    }
    auto* total = new TFloatField(&ds);
    total->SetFieldName(QStringLiteral("TOTAL"));
    // A calculated field has no definition behind it: its value comes from OnCalcFields and is not
    // stored with the row.
    total->SetFieldKind(fkCalculated);
    total->SetDataSet(&ds);
    QList<TDataSetState> states;
    // Reads the two stored fields and writes TOTAL. The write is possible without Edit because the
    // dataset is in the state dsCalcFields while the handler runs; the states are gathered to
    // check exactly that.
    ds.OnCalcFields = [&](TDataSet* d) {
        states.append(d->State());
        d->FieldByName(QStringLiteral("TOTAL"))
            ->SetAsFloat(d->FieldByName(QStringLiteral("CANTIDAD"))->AsInteger() *
                         d->FieldByName(QStringLiteral("PRECIO"))->AsFloat());
    };
    ds.Open();
    ds.AppendRecord({2, 1.5});
    ds.AppendRecord({3, 2.0});
    ds.First();
    EXPECT_DOUBLE_EQ(total->AsFloat(), 3.0);
    ds.Next();
    EXPECT_DOUBLE_EQ(total->AsFloat(), 6.0);
    ds.Edit();
    ds.FieldByName(QStringLiteral("CANTIDAD"))->SetAsInteger(10);
    // The total follows the edited value before any Post: 10 times 2.0 is 20. Cancel restores the
    // quantity 3, and the total returns to 6.
    EXPECT_DOUBLE_EQ(total->AsFloat(), 20.0);
    ds.Cancel();
    EXPECT_DOUBLE_EQ(total->AsFloat(), 6.0);
    // The first half makes sure that the handler ran at all, as an empty list would satisfy the
    // second half.
    EXPECT_TRUE(states.size() > 0 && states.count(dsCalcFields) == states.size());
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 3); // persistent fields survive a close
}

TEST(MemDataSet, LookupFieldsTakeTheirValueFromTheLookupDataset) {
    // Declared before clientes and so destroyed after it, because the lookup field keeps a plain
    // pointer to this dataset.
    auto paises = std::make_unique<TMemDataSet>();
    paises->FieldDefs().Add(QStringLiteral("COD"), ftString, 2);
    paises->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 30);
    paises->Open();
    paises->AppendRecord({"ES", "España"});
    paises->AppendRecord({"PT", "Portugal"});

    TMemDataSet clientes;
    clientes.FieldDefs().Add(QStringLiteral("PAIS"), ftString, 2);
    auto* pais = new TStringField(&clientes);
    pais->SetFieldName(QStringLiteral("PAIS"));
    pais->SetDataSet(&clientes);
    auto* nombre = new TStringField(&clientes);
    nombre->SetFieldName(QStringLiteral("NOMBRE_PAIS"));
    // The value is found in three steps: PAIS of the current row is searched in COD of the lookup
    // dataset, and NOMBRE of the row found becomes the field's value. PT gives Portugal.
    nombre->SetFieldKind(fkLookup);
    nombre->SetLookupDataSet(paises.get());
    nombre->SetKeyFields(QStringLiteral("PAIS"));
    nombre->SetLookupKeyFields(QStringLiteral("COD"));
    nombre->SetLookupResultField(QStringLiteral("NOMBRE"));
    nombre->SetDataSet(&clientes);
    clientes.Open();
    clientes.AppendRecord({"PT"});
    clientes.AppendRecord({"ES"});
    clientes.AppendRecord({"FR"});
    clientes.First();
    EXPECT_EQ(nombre->AsString(), "Portugal");
    clientes.Next();
    EXPECT_EQ(nombre->AsString(), "España");
    clientes.Next();
    // FR has no row in the lookup dataset. That is no error, the field is simply null.
    EXPECT_TRUE(nombre->IsNull());
    // Row 2 is where the two appends left the cursor, although the search for ES had to look at
    // row 1.
    EXPECT_EQ(paises->RecNo(), 2); // the lookup did not move the lookup dataset
}

TEST(MemDataSet, FilteredShowsOnlyAcceptedRows) {
    auto ds = MakeTable();
    // The handler is asked about one row at a time, with the fields showing that row and the state
    // dsFilter. Installing it changes nothing until SetFiltered turns the filter on.
    ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
        EXPECT_EQ(d->State(), dsFilter);
        accept = d->FieldByName(QStringLiteral("ID"))->AsInteger() % 2 == 0;
    });
    EXPECT_EQ(ds->RecordCount(), 4); // not filtered yet
    ds->SetFiltered(true);
    // The cursor stood on ID 1, which the filter rejects, and comes to rest on the first accepted
    // row, ID 2.
    EXPECT_EQ(Id(*ds), 2);
    EXPECT_EQ(ds->RecordCount(), 2);
    EXPECT_EQ(Ids(*ds), (QList<int>{2, 4}));
    ds->Last();
    // Row numbers count accepted rows: ID 4 is the second of two. In the same way Locate does not
    // find ID 3, although the row exists.
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_FALSE(ds->Locate(QStringLiteral("ID"), 3));
    EXPECT_TRUE(ds->Locate(QStringLiteral("ID"), 2));
    ds->SetFiltered(false);
    EXPECT_EQ(Ids(*ds), (QList<int>{1, 2, 3, 4}));
}

TEST(MemDataSet, LocateMatchesWithTheOptions) {
    struct Case {
        const char* fields;
        Variant values;
        TLocateOptions options;
        int expectedId; // 0: not found
    };
    // With several field names, separated by semicolons, the values come as an array in the same
    // order and all must match. Values are compared in the field's type, so the text 3 finds the
    // integer 3, and Null finds the row without an amount.
    const Case cases[] = {
        {"NOMBRE", "tres", 0, 3},
        {"NOMBRE", "TRES", 0, 0},
        {"NOMBRE", "TRES", loCaseInsensitive, 3},
        {"NOMBRE", "cu", loPartialKey, 0},
        {"NOMBRE", "cu", loPartialKey | loCaseInsensitive, 4},
        {"NOMBRE", "Cuatr", 0, 0},
        {"ID", 2, 0, 2},
        {"ID", "3", 0, 3},
        {"IMPORTE", 20, 0, 2},
        {"IMPORTE", Variant::Null(), 0, 4},
        {"ID;NOMBRE", VarArrayOf({2, "Dos"}), 0, 2},
        {"ID;NOMBRE", VarArrayOf({2, "uno"}), 0, 0},
        {"id;nombre", VarArrayOf({1, "UNO"}), loCaseInsensitive, 1},
        {"FECHA", Variant::FromDate(EncodeDate(2024, 3, 5)), 0, 1},
    };
    for (const Case& c : cases) {
        // A fresh table for each case, so that the place where one search ended cannot affect the
        // next.
        auto ds = MakeTable();
        ds->Next(); // a failed search leaves the cursor here
        const bool found = ds->Locate(QString::fromLatin1(c.fields), c.values, c.options);
        EXPECT_EQ(found, c.expectedId != 0) << c.fields << " " << VarToStr(c.values).toStdString();
        // The search either moves to the row found or leaves the cursor on row 2, where Next put
        // it.
        EXPECT_EQ(Id(*ds), c.expectedId != 0 ? c.expectedId : 2) << c.fields;
    }
}

TEST(MemDataSet, LookupAnswersResultFieldsWithoutMoving) {
    auto ds = MakeTable();
    ds->Last();
    EXPECT_EQ(VarToStr(ds->Lookup(QStringLiteral("ID"), 2, QStringLiteral("NOMBRE"))), "Dos");
    // Several result fields come back as an array in the order asked for: ID first, then IMPORTE.
    // A single one, as above, comes as a plain value.
    const Variant both = ds->Lookup(QStringLiteral("NOMBRE"), "tres", QStringLiteral("ID;IMPORTE"));
    ASSERT_TRUE(VarIsArray(both));
    EXPECT_EQ(both.GetElement(0).AsInteger(), 3);
    EXPECT_DOUBLE_EQ(both.GetElement(1).AsDouble(), 30.25);
    // Without a matching row the result is an empty Variant. In these calls the cursor stays on ID
    // 4, where Last put it.
    EXPECT_TRUE(VarIsEmpty(ds->Lookup(QStringLiteral("ID"), 99, QStringLiteral("NOMBRE"))));
    EXPECT_EQ(Id(*ds), 4);
}

TEST(MemDataSet, BookmarksFollowTheirRowAcrossChanges) {
    auto ds = MakeTable();
    ds->Next(); // 2
    const QByteArray two = ds->GetBookmark();
    ds->Next(); // 3
    const QByteArray three = ds->GetBookmark();
    ds->First();
    // The new row goes in front of all others, so every row number shifts by one. The bookmark
    // still leads to ID 2, which is now row 3: it marks the row, not the position.
    ds->Insert();
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(0);
    ds->Post();
    ds->GotoBookmark(two);
    EXPECT_EQ(Id(*ds), 2);
    EXPECT_EQ(ds->RecNo(), 3);
    // The sign tells the order of the two rows in the dataset: negative when the first bookmark's
    // row comes earlier, 0 for the same row.
    EXPECT_LT(ds->CompareBookmarks(two, three), 0);
    EXPECT_GT(ds->CompareBookmarks(three, two), 0);
    EXPECT_EQ(ds->CompareBookmarks(two, two), 0);
    ds->GotoBookmark(three);
    ds->Delete();
    // Deleting a row ends the validity of its own bookmark and leaves that of other rows alone.
    // BookmarkValid lets a caller ask first; GotoBookmark raises an error.
    EXPECT_FALSE(ds->BookmarkValid(three));
    EXPECT_TRUE(ds->BookmarkValid(two));
    EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(three); }), "MT: Record not found");
}

TEST(MemDataSet, FieldValuesByNameTakeAndGiveArrays) {
    auto ds = MakeTable();
    const Variant v = ds->FieldValues(QStringLiteral("ID;NOMBRE"));
    EXPECT_EQ(v.GetElement(0).AsInteger(), 1);
    EXPECT_EQ(v.GetElement(1).AsString(), "uno");
    ds->Edit();
    // The array's elements go to the named fields in order. Like writing a single field this needs
    // edit state, hence the Edit before it and the Post after.
    ds->SetFieldValues(QStringLiteral("NOMBRE;IMPORTE"), VarArrayOf({"otro", 1.25}));
    ds->Post();
    EXPECT_EQ(VarToStr(ds->FieldValues(QStringLiteral("NOMBRE"))), "otro");
    EXPECT_DOUBLE_EQ(ds->FieldByName(QStringLiteral("IMPORTE"))->AsFloat(), 1.25);
}

TEST(MemDataSet, SortingKeepsTheCurrentRecordAndEmptyTableEmpties) {
    auto ds = MakeTable();
    ds->Locate(QStringLiteral("ID"), 3);
    ds->SortOnFields(QStringLiteral("NOMBRE"));
    // Checked before Ids is called, because Ids moves the cursor.
    EXPECT_EQ(Id(*ds), 3);
    EXPECT_EQ(Ids(*ds), (QList<int>{4, 2, 3, 1})); // Cuatro, Dos, tres, uno
    ds->SortOnFields(QStringLiteral("IMPORTE"), true, true);
    EXPECT_EQ(Ids(*ds), (QList<int>{3, 2, 1, 4})); // Null last when descending
    // Removes the rows but keeps the dataset open, so it can still be asked for its count.
    ds->EmptyTable();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(MemDataSet, CopiesTheStructureAndRowsOfAnotherDataset) {
    auto source = MakeTable();
    source->Next();
    TMemDataSet copy;
    // Takes over the field definitions only; the copy has to be opened before it can receive rows.
    copy.CopyStructure(source.get());
    copy.Open();
    // The limit of 3 leaves out the fourth row. Copying begins at the source's first row although
    // its cursor is on the second, and the cursor is back on ID 2 afterwards.
    EXPECT_EQ(copy.LoadFromDataSet(source.get(), 3), 3);
    EXPECT_EQ(Ids(copy), (QList<int>{1, 2, 3}));
    EXPECT_EQ(Id(*source), 2);
    copy.First();
    EXPECT_EQ(copy.FieldByName(QStringLiteral("FECHA"))->AsDateTime(), EncodeDate(2024, 3, 5));
}

TEST(MemDataSet, FieldTextsUseTheSpanishFormats) {
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("F"), ftFloat);
    ds.FieldDefs().Add(QStringLiteral("C"), ftCurrency);
    ds.FieldDefs().Add(QStringLiteral("I"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("B"), ftBCD, 2);
    ds.FieldDefs().Add(QStringLiteral("D"), ftDate);
    ds.FieldDefs().Add(QStringLiteral("DT"), ftDateTime);
    ds.FieldDefs().Add(QStringLiteral("T"), ftTime);
    ds.FieldDefs().Add(QStringLiteral("L"), ftBoolean);
    ds.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    ds.Open();
    ds.AppendRecord({1234.5, 1234.5, 1234567, Currency::FromDouble(12.5),
                     Variant::FromDate(EncodeDate(2024, 3, 5)),
                     Variant::FromDate(EncodeDateTime(2024, 3, 5, 14, 30, 0, 0)),
                     Variant::FromDate(EncodeTime(9, 5, 7, 0)), true, "texto"});
    struct Case {
        const char* field;
        const char* displayFormat;
        const char* displayText;
        const char* text;
    };
    const Case cases[] = {
        {"F", "", "1234,5", "1234,5"},
        {"F", "#,##0.00", "1.234,50", "1.234,50"},
        {"C", "", "1.234,50 €", "1234,50"},
        {"I", "", "1234567", "1234567"},
        {"I", "#,##0", "1.234.567", "1.234.567"},
        {"B", "", "12,5", "12,5"},
        {"D", "", "05/03/2024", "05/03/2024"},
        {"D", "dd-mm-yy", "05-03-24", "05/03/2024"},
        {"DT", "", "05/03/2024 14:30:00", "05/03/2024 14:30:00"},
        {"T", "", "09:05:07", "09:05:07"},
        {"L", "", "True", "True"},
        {"M", "", "(MEMO)", "texto"},
    };
    for (const Case& c : cases) {
        TField* f = ds.FieldByName(QString::fromLatin1(c.field));
        // Only numeric and date fields have a display format, so the cast picks the field's kind
        // and the others are left alone. The format is set in every case, so that one set by an
        // earlier row of the table does not linger.
        if (auto* n = qobject_cast<TNumericField*>(f))
            n->SetDisplayFormat(QString::fromUtf8(c.displayFormat));
        if (auto* d = qobject_cast<TDateTimeField*>(f))
            d->SetDisplayFormat(QString::fromUtf8(c.displayFormat));
        // DisplayText is for showing, Text for editing. For numbers the format changes both; for
        // dates only the first, so that 05-03-24 is still edited with its full year. Currency
        // shows its sign, and a memo its placeholder, only in DisplayText.
        EXPECT_EQ(f->DisplayText(), QString::fromUtf8(c.displayText)) << c.field;
        EXPECT_EQ(f->Text(), QString::fromUtf8(c.text)) << c.field;
    }
    auto* l = qobject_cast<TBooleanField*>(ds.FieldByName(QStringLiteral("L")));
    l->SetDisplayValues(QStringLiteral("Sí;No"));
    EXPECT_EQ(l->DisplayText(), "Sí");
    // SetText writes the field, so edit state is needed from here on.
    ds.Edit();
    // The entry is read against the display values set above: n is taken for No, and the field
    // becomes false.
    l->SetText(QStringLiteral("n"));
    EXPECT_FALSE(l->AsBoolean());
    // Input is read with the Spanish decimal comma: 3,75 becomes 3.75.
    ds.FieldByName(QStringLiteral("F"))->SetText(QStringLiteral("3,75"));
    EXPECT_DOUBLE_EQ(ds.FieldByName(QStringLiteral("F"))->AsFloat(), 3.75);
    ds.FieldByName(QStringLiteral("D"))->SetText(QStringLiteral("31/12/2023"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("D"))->AsDateTime(), EncodeDate(2023, 12, 31));
    // Clearing the text makes the field null, which is different from storing 0.
    ds.FieldByName(QStringLiteral("I"))->SetText(QString());
    EXPECT_TRUE(ds.FieldByName(QStringLiteral("I"))->IsNull());
    EXPECT_EQ(ds.FieldByName(QStringLiteral("I"))->DisplayText(), "");
}

TEST(MemDataSet, FieldConversionsRefuseBadInputWithTheFieldName) {
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("N"), ftSmallint);
    ds.FieldDefs().Add(QStringLiteral("F"), ftFloat);
    ds.FieldDefs().Add(QStringLiteral("L"), ftBoolean);
    ds.FieldDefs().Add(QStringLiteral("S"), ftString, 3);
    ds.Open();
    // Puts the dataset in insert state, so that the writes below are refused for their values and
    // not for the state.
    ds.Append();
    TField* n = ds.FieldByName(QStringLiteral("N"));
    struct Case {
        std::function<void()> action;
        const char* message;
    };
    // The messages name the field and the rejected value. 40000 does not fit the 16 bits of a
    // small integer, and 1.5 is refused because the decimal sign is a comma. Numbers out of range
    // are not cut down to fit.
    const Case cases[] = {
        {[&] { n->SetAsString(QStringLiteral("abc")); },
         "'abc' no es un número entero válido para el campo 'N'"},
        {[&] { n->SetAsInteger(40000); },
         "40000 no es un valor válido para el campo 'N': admite de -32768 a 32767"},
        {[&] { ds.FieldByName(QStringLiteral("F"))->SetAsString(QStringLiteral("1.5")); },
         "'1.5' no es un número válido para el campo 'F'"},
        {[&] { ds.FieldByName(QStringLiteral("L"))->SetAsString(QStringLiteral("quizá")); },
         "'quizá' no es un valor lógico válido para el campo 'L'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.action), QString::fromUtf8(c.message));
    auto* num = qobject_cast<TIntegerField*>(n);
    // The field's own limits replace the range of its type: 11 would fit 16 bits but is above the
    // maximum, and the message states 1 to 10.
    num->SetMinValue(1);
    num->SetMaxValue(10);
    EXPECT_EQ(ErrorOf([&] { n->SetAsInteger(11); }),
              "11 no es un valor válido para el campo 'N': admite de 1 a 10");
    // A string longer than the defined size of 3 raises no error: it is cut, and abcdef is kept as
    // abc.
    ds.FieldByName(QStringLiteral("S"))->SetAsString(QStringLiteral("abcdef"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("S"))->AsString(), "abc");
}

TEST(MemDataSet, FieldEventsValidateChangeAndText) {
    auto ds = MakeTable();
    TField* nombre = ds->FieldByName(QStringLiteral("NOMBRE"));
    QStringList log;
    // Runs before the new value is accepted but already sees it in the field. Throwing rejects the
    // value: the field goes back to the one before, and OnChange is not called.
    nombre->OnValidate = [&](TField* f) {
        log.append(QStringLiteral("validate ") + f->AsString()); // sees the new value
        if (f->AsString() == QStringLiteral("malo"))
            throw EDatabaseError(QStringLiteral("valor malo"));
    };
    nombre->OnChange = [&](TField* f) { log.append(QStringLiteral("change ") + f->AsString()); };
    // One handler serves both texts: the flag is true for DisplayText, which gets brackets, and
    // false for the text to edit.
    nombre->OnGetText = [](TField* f, QString& text, bool display) {
        text = (display ? QStringLiteral("[%1]") : QStringLiteral("%1")).arg(f->AsString());
    };
    // The handler takes over the storing of typed text. It writes through SetAsString, which leads
    // on to OnValidate and OnChange, so the value is trimmed before both see it.
    nombre->OnSetText = [](TField* f, const QString& text) { f->SetAsString(text.trimmed()); };
    ds->Edit();
    nombre->SetText(QStringLiteral("  bueno "));
    EXPECT_THROW(nombre->SetAsString(QStringLiteral("malo")), EDatabaseError);
    EXPECT_EQ(nombre->AsString(), "bueno");
    EXPECT_EQ(nombre->DisplayText(), "[bueno]");
    EXPECT_EQ(nombre->Text(), "bueno");
    // The order proves the path: validate, then change for the good value. For malo there is a
    // validate entry and no change.
    EXPECT_EQ(log, (QStringList{"validate bueno", "change bueno", "validate malo"}));
}

TEST(MemDataSet, BlobStreamsReadAndWriteTheFieldInEditState) {
    TMemDataSet ds;
    ds.setObjectName(QStringLiteral("MB"));
    ds.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    ds.FieldDefs().Add(QStringLiteral("B"), ftBlob);
    ds.Open();
    // The length 3 is given because the data begins with a zero byte, where a C string would
    // already end.
    ds.AppendRecord({"línea", QByteArray("\x00\x01\x02", 3)});
    TField* memo = ds.FieldByName(QStringLiteral("M"));
    TField* blob = ds.FieldByName(QStringLiteral("B"));
    EXPECT_TRUE(blob->IsBlob());
    EXPECT_EQ(ds.CreateBlobStream(memo, bmRead)->readAll(), QString("línea").toUtf8());
    EXPECT_EQ(ds.CreateBlobStream(blob, bmRead)->readAll(), QByteArray("\x00\x01\x02", 3));
    // The check for edit state comes when the stream is created, before anything can be written to
    // it.
    EXPECT_EQ(ErrorOf([&] { ds.CreateBlobStream(memo, bmWrite); }),
              "MB: Dataset not in edit or insert mode");
    ds.Edit();
    {
        // The block destroys the stream before Post stores the record. The two writes follow one
        // another, which gives año 2024; the text goes in as UTF-8 bytes.
        auto out = ds.CreateBlobStream(memo, bmWrite);
        out->write(QString("año ").toUtf8());
        out->write("2024");
    }
    {
        // Opened for reading and writing, the stream starts with the field's present content.
        // Moving past its 3 bytes makes the write an addition, so 00 01 02 becomes 00 01 02 03.
        auto out = ds.CreateBlobStream(blob, bmReadWrite);
        out->seek(3);
        out->write("\x03", 1);
    }
    ds.Post();
    EXPECT_EQ(memo->AsString(), "año 2024");
    EXPECT_EQ(blob->AsBytes(), QByteArray("\x00\x01\x02\x03", 4));
    EXPECT_EQ(blob->DisplayText(), "(BLOB)");
}

TEST(MemDataSet, RefreshAndResyncKeepTheCurrentRecord) {
    auto ds = MakeTable();
    // A row other than the first is chosen, since a dataset that went back to the start on
    // refreshing would otherwise pass unnoticed.
    ds->Locate(QStringLiteral("ID"), 3);
    ds->Refresh();
    EXPECT_EQ(Id(*ds), 3);
    ds->Resync();
    EXPECT_EQ(Id(*ds), 3);
}

TEST(MemDataSet, AssignFromAnotherObjectIsRefused) {
    TMemDataSet ds;
    QObject other;
    // A plain QObject offers nothing a dataset could copy. The error names the classes of both
    // source and target.
    EXPECT_EQ(ErrorOf([&] { ds.Assign(&other); }), "Cannot assign a QObject to a TMemDataSet");
}
