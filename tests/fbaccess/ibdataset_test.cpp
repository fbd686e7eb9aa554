// The buffered Firebird dataset against the embedded engine: open and scroll, editing through the
// statements, refresh, locate by field and database key, bookmarks, master/detail, generators,
// blobs, filters and calculated fields, cached updates, TIBQuery, and the transaction policy.
#include "support/sqlfixture.h"

#include "base/trace.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/iberrors.h"
#include "platform/db/datasource.h"
#include "support/errorof.h"
#include "support/testconnection.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>

namespace {

// The characters beyond ASCII here all exist in WIN1252 as well, so the same text can go through a
// UTF-8 attachment and through a WIN1252 one. It is kept as UTF-8 bytes and must be turned into a
// QString with QString::fromUtf8.
const char* const kSpanish = "Añadir información: ¿qué tal el ñandú? ¡Sí, señoría!";

// Gives each test a small set of tables with known rows. The tests count on these values: articles
// 1 to 3, two lines for article 1, one for article 2 and none for article 3. A row added or
// changed here shifts many expected counts and texts below.
class IBDataSetTest : public SqlFixture {
protected:
    // QTY of article 1 is 5000000000, which does not fit in 32 bits, so a read through a plain int
    // would show. Article 1 leaves only its two blobs null; articles 2 and 3 also leave CREATED
    // and FLAG null. TOTAL is computed by the server and can never be written.
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_ART (ID integer not null primary key, NAME varchar(40), "
              "PRICE numeric(15,2), QTY bigint, CREATED timestamp, NOTES blob sub_type 1, "
              "DATA blob sub_type 0, FLAG boolean, TOTAL computed by (PRICE * 2))",
              "create table T_LIN (ID integer not null primary key, ART_ID integer, "
              "TXT varchar(20))",
              "create generator G_ART",
              "insert into T_ART (ID, NAME, PRICE, QTY, CREATED, FLAG) values "
              "(1, 'alfa', 10.5, 5000000000, '2024-01-02 03:04:05', true)",
              "insert into T_ART (ID, NAME, PRICE, QTY) values (2, 'Beta', 20, 2)",
              "insert into T_ART (ID, NAME, PRICE, QTY) values (3, 'gamma', 0.25, 3)",
              "insert into T_LIN values (10, 1, 'uno-a')",
              "insert into T_LIN values (11, 1, 'uno-b')",
              "insert into T_LIN values (20, 2, 'dos')"});
    }
    // The datasets were given raw pointers to the fixture's database and transaction, so they are
    // destroyed before the base class takes those down. Two tests also call this halfway through,
    // to connect again with another character set, so it must stand being run twice.
    void TearDown() override {
        datasets.clear();
        SqlFixture::TearDown();
    }

    // A dataset over T_ART with all five statements; `transaction` defaults to the fixture's.
    TIBDataSet* Articles(TIBTransaction* transaction = nullptr) {
        // Tests that change only one of these statements start from here and override it before
        // opening. The object name set next is visible outside: the trace line and the bookmark
        // error both quote it.
        auto* ds = NewDataSet(transaction);
        ds->setObjectName(QStringLiteral("Articulos"));
        ds->SetSelectSQL("select RDB$DB_KEY as IBX_INTERNAL_DBKEY, A.* from T_ART A order by ID");
        ds->SetInsertSQL("insert into T_ART (ID, NAME, PRICE, QTY, CREATED, NOTES, DATA, FLAG) "
                         "values (:ID, :NAME, :PRICE, :QTY, :CREATED, :NOTES, :DATA, :FLAG)");
        // The row is found by OLD_ID, the key it was read with, while ID carries the new one. That
        // is what lets a test change the key itself: with 2 edited to 22, the update looks for 2
        // and writes 22.
        ds->SetModifySQL("update T_ART set ID = :ID, NAME = :NAME, PRICE = :PRICE, QTY = :QTY, "
                         "CREATED = :CREATED, NOTES = :NOTES, DATA = :DATA, FLAG = :FLAG "
                         "where ID = :OLD_ID");
        // Deletes by database key and not by ID, so it works only for a row whose key was read,
        // either by the select or by the refresh after a post.
        ds->SetDeleteSQL("delete from T_ART where RDB$DB_KEY = :IBX_INTERNAL_DBKEY");
        // Takes the current ID, not the old one, so a row whose key was just changed is found
        // again under its new key.
        ds->SetRefreshSQL("select RDB$DB_KEY as IBX_INTERNAL_DBKEY, A.* from T_ART A "
                          "where ID = :ID");
        return ds;
    }
    // The vector owns the dataset; the returned pointer stays good until TearDown clears it. The
    // elements are unique_ptrs, so a growing vector does not move the datasets themselves.
    TIBDataSet* NewDataSet(TIBTransaction* transaction = nullptr) {
        datasets.push_back(std::make_unique<TIBDataSet>());
        auto* ds = static_cast<TIBDataSet*>(datasets.back().get());
        ds->SetDatabase(db.get());
        ds->SetTransaction(transaction ? transaction : tr.get());
        return ds;
    }
    // Values seen by a second attachment: only committed work.
    QString CommittedScalar(const QString& text) {
        // A second attachment is needed because a transaction sees its own uncommitted changes.
        // With read_committed and rec_version it reads the last committed version of a row that
        // another transaction has changed, and does not stumble over the pending one.
        TIBDatabase other;
        SetUpTestConnection(other, file.connectionString());
        other.Open();
        TIBTransaction otherTr;
        otherTr.SetDefaultDatabase(&other);
        otherTr.Params().Add(QStringLiteral("read_committed"));
        otherTr.Params().Add(QStringLiteral("rec_version"));
        otherTr.Params().Add(QStringLiteral("nowait"));
        otherTr.StartTransaction();
        QString result;
        {
            // The inner block destroys the statement before its transaction and database end,
            // since it was given pointers to both.
            TIBSQL sql;
            sql.SetDatabase(&other);
            sql.SetTransaction(&otherTr);
            sql.SetSQLText(text);
            sql.ExecQuery();
            result = sql.Fields(0).AsString();
            sql.Close();
        }
        otherTr.Rollback();
        other.Close();
        return result;
    }

    // Held by the base type so that TIBDataSet and TIBQuery can share the list. Whoever adds one
    // must cast back to the concrete class it put in.
    std::vector<std::unique_ptr<TIBCustomDataSet>> datasets;
};

// ---- open, scroll, field classes ------------------------------------------------------------

TEST_F(IBDataSetTest, OpensWithFieldsOfTheColumnTypesAndScrolls) {
    TIBDataSet* ds = Articles();
    ds->Open();
    ASSERT_TRUE(ds->Active());
    EXPECT_EQ(ds->FieldCount(), 9); // the database key is no field
    EXPECT_EQ(ds->FindField("IBX_INTERNAL_DBKEY"), nullptr);

    // One expected column: the field class that the dataset picks for it and the data type that
    // the field reports. The table below covers the nine columns of T_ART in order.
    struct FieldCase {
        const char* name;
        const char* className;
        TFieldType type;
    };
    const FieldCase cases[] = {
        {"ID", "TIntegerField", ftInteger},
        {"NAME", "TIBStringField", ftString},
        {"PRICE", "TIBBCDField", ftBCD},
        {"QTY", "TLargeintField", ftLargeint},
        {"CREATED", "TDateTimeField", ftDateTime},
        {"NOTES", "TIBMemoField", ftMemo},
        {"DATA", "TBlobField", ftBlob},
        {"FLAG", "TBooleanField", ftBoolean},
        {"TOTAL", "TIBBCDField", ftBCD},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        TField* f = ds->FieldByName(c.name);
        EXPECT_STREQ(f->ClassName(), c.className);
        EXPECT_EQ(f->DataType(), c.type);
    }
    // For a numeric column the size is its number of decimals, 2 for numeric(15,2). ReadOnly
    // follows from the column being computed, and Required from its being not null.
    EXPECT_EQ(ds->FieldByName("PRICE")->Size(), 2);
    EXPECT_TRUE(ds->FieldByName("TOTAL")->ReadOnly());
    EXPECT_TRUE(ds->FieldByName("ID")->Required());

    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "alfa");
    // Currency keeps four decimals as a scaled integer: 10.5 * 10000 = 105000. The text form on
    // the next line uses the decimal comma.
    EXPECT_EQ(ds->FieldByName("PRICE")->AsCurrency(), Currency::FromScaled(105000));
    EXPECT_EQ(ds->FieldByName("PRICE")->AsString(), "10,5");
    EXPECT_EQ(ds->FieldByName("QTY")->AsLargeInt(), 5000000000LL);
    // Day comes before month, so 2024-01-02 reads as 02/01/2024.
    EXPECT_EQ(ds->FieldByName("CREATED")->AsString(), "02/01/2024 03:04:05");
    EXPECT_TRUE(ds->FieldByName("FLAG")->AsBoolean());
    EXPECT_TRUE(ds->FieldByName("NOTES")->IsNull());
    EXPECT_EQ(ds->FieldByName("TOTAL")->AsCurrency(), Currency::FromInt(21));

    ds->Next();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Beta");
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    // Last leaves the cursor on the third row with Eof set, not behind it, so a single Prior lands
    // on the second. RecNo counts from 1.
    ds->Prior();
    EXPECT_EQ(ds->RecNo(), 2);
    ds->First();
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->RecordCount(), 3);
}

// The read of a relation's computed and defaulted columns is prepared once per attachment; each
// open still reads the columns as they are now, in its own transaction, also after a reconnect.
TEST_F(IBDataSetTest, ColumnDefaultsAreReadAtEachOpenThroughTheAttachmentsStatement) {
    TIBDataSet* first = Articles();
    first->Open();
    EXPECT_TRUE(first->FieldByName("TOTAL")->ReadOnly());
    EXPECT_FALSE(first->FieldByName("NAME")->ReadOnly());
    first->Close();

    // The column is added after the statement that reads the column properties has already been
    // used on this attachment. Were its results kept along with it, DOUBLE_QTY would be unknown in
    // the opens below.
    Exec({"alter table T_ART add DOUBLE_QTY computed by (QTY * 2)"});
    // A second transaction on the same attachment. The shared statement has to run in the
    // transaction of whichever dataset is opening, so the loop goes through this one first and
    // then back to the fixture's.
    TIBTransaction other;
    other.SetDefaultDatabase(db.get());
    other.StartTransaction();
    const auto opened = [&](TIBTransaction* transaction) {
        TIBDataSet* ds = NewDataSet(transaction);
        ds->SetSelectSQL("select * from T_ART order by ID");
        ds->Open();
        return ds;
    };
    for (TIBTransaction* transaction : {&other, tr.get()}) {
        TIBDataSet* ds = opened(transaction);
        EXPECT_TRUE(ds->FieldByName("DOUBLE_QTY")->ReadOnly());
        EXPECT_TRUE(ds->FieldByName("TOTAL")->ReadOnly());
        EXPECT_TRUE(ds->FieldByName("ID")->Required());
        ds->Close();
    }
    other.Commit();

    // A new attachment knows nothing of statements prepared on the old one, so the open after this
    // must prepare its own.
    tr->Commit();
    db->Close();
    db->Open();
    tr->StartTransaction();
    TIBDataSet* again = opened(tr.get());
    EXPECT_TRUE(again->FieldByName("DOUBLE_QTY")->ReadOnly());
    EXPECT_EQ(again->FieldByName("ID")->AsInteger(), 1);
}

TEST_F(IBDataSetTest, FetchesRowsOnlyAsFarAsTheCursorMoves) {
    // IDs 100 to 399 are 300 rows, which with the fixture's three makes 303.
    Exec({"execute block as declare i integer = 100; begin while (i < 400) do begin "
          "insert into T_ART (ID, NAME) values (:i, 'x'); i = i + 1; end end"});
    TIBDataSet* ds = Articles();
    // A small value that does not divide the row count: 43 * 7 = 301, with 2 rows left over.
    ds->SetBufferChunks(7);
    ds->Open();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
    // Starts at 1 for the row that Open already stands on. MoveBy answers how far it really went,
    // so the loop ends at the first move that cannot advance.
    int n = 1;
    while (ds->MoveBy(1) == 1)
        ++n;
    EXPECT_EQ(n, 303);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 399);
    // Going back to the start must find the rows already passed, although the last fetch was far
    // beyond them.
    ds->First();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
}

TEST_F(IBDataSetTest, AnErrorOfALaterRowIsRaisedWhenTheCursorGetsThere) {
    Exec({"execute block as declare i integer = 100; begin while (i < 400) do begin "
          "insert into T_ART (ID, NAME) values (:i, 'x'); i = i + 1; end end"});
    // The rows are 1, 2, 3, 100, 101...; the division fails on the row of `failing`, the
    // first of a fetch or one in the middle of it.
    for (const int failing : {2, 3, 100, 150}) {
        SCOPED_TRACE(failing);
        TIBDataSet* ds = NewDataSet();
        // The divisor ID - failing is zero on exactly one row. For 150, row 149 gives 1 / -1 and
        // row 150 raises the error, so the server fails midway through the result and not at the
        // open.
        ds->SetSelectSQL(
            QStringLiteral("select ID, 1 / (ID - %1) as Q from T_ART order by ID").arg(failing));
        ds->Open();
        int last = ds->FieldByName("ID")->AsInteger();
        EXPECT_EQ(last, 1);
        QString error;
        for (;;) {
            // ErrorOf gives an empty text when the call throws nothing. The loop therefore ends on
            // the first error, or at Eof if the error was swallowed, and the check after it tells
            // the two apart.
            error = ErrorOf([&] { ds->Next(); });
            if (!error.isEmpty() || ds->Eof())
                break;
            // A row at or beyond the failing one would mean that the cursor had skipped the error.
            ASSERT_LT(ds->FieldByName("ID")->AsInteger(), failing);
            last = ds->FieldByName("ID")->AsInteger();
        }
        EXPECT_TRUE(error.contains(QStringLiteral("divide by zero"), Qt::CaseInsensitive))
            << error.toStdString();
        // The row before the failing one, given the gap between 3 and 100: failing 2 gives 1, 3
        // gives 2, 100 gives 3 and 150 gives 149.
        EXPECT_EQ(last, failing == 100 ? 3 : failing == 150 ? 149 : failing - 1);
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), last); // the cursor stayed
        ds->Close();
    }
}

TEST_F(IBDataSetTest, FetchRowsAnswersTheRowsThatCame) {
    Exec({"execute block as declare i integer = 100; begin while (i < 400) do begin "
          "insert into T_ART (ID, NAME) values (:i, 'x'); i = i + 1; end end"});
    TIBDataSet* ds = Articles();
    ds->Open();
    // Open has already fetched some rows, so the count starts from those and not from zero.
    int total = ds->FetchedRows();
    // FetchRows answers how many rows this call added, and 0 once the result is exhausted, which
    // ends the loop.
    for (int n; (n = ds->FetchRows(10)) > 0;) {
        total += n;
        EXPECT_EQ(ds->FetchedRows(), total);
        if (total < 303) {
            // While rows remain, a call brings at least the ten asked for, and may bring more.
            // Only the call that reaches row 303 may fall short, which is why the check is skipped
            // there.
            EXPECT_GE(n, 10);
        }
    }
    EXPECT_EQ(total, 303);
}

TEST_F(IBDataSetTest, WritesTheInitFieldDefsTraceLine) {
    QTemporaryDir dir;
    const QString log = dir.filePath("trace.log");
    InitTrace(tlAll, log, QString(), -1, false, false);
    Articles()->Open();
    // The trace settings are not part of the fixture and would outlive this test, writing on into
    // a directory that is deleted when the test ends. They are turned off before the file is read.
    InitTrace(tlNone, QStringLiteral("."), QString(), -1, false, false);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The name in brackets is the object name that Articles gives, and 65001 is the Windows code
    // page number of UTF-8.
    EXPECT_TRUE(QString::fromUtf8(f.readAll())
                    .contains("TIBCustomDataSet.InternalInitFieldDefs(Articulos): Codepage=65001"));
}

// ---- editing ----------------------------------------------------------------------------------

TEST_F(IBDataSetTest, PostsAnEditWithOldAndNewValues) {
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Next(); // ID 2
    ds->Edit();
    // Changing the key tests both halves of the post: the update must look for OLD_ID 2, and the
    // refresh after it must look for ID 22.
    ds->FieldByName("ID")->SetAsInteger(22);
    ds->FieldByName("NAME")->SetAsString("Beta bis");
    ds->FieldByName("PRICE")->SetAsString("7,25");
    // The price becomes 7.25, so the server computes TOTAL as 14.5. The dataset could not know
    // this without reading the row again.
    ds->Post();
    EXPECT_EQ(Scalar("select NAME from T_ART where ID = 22"), "Beta bis");
    EXPECT_EQ(Scalar("select PRICE from T_ART where ID = 22"), "7,25");
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 2"), "0");
    // Re-read after the post: the computed column follows the new price.
    EXPECT_EQ(ds->FieldByName("TOTAL")->AsString(), "14,5");
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 22);
}

TEST_F(IBDataSetTest, ParametersTakeOldNewOrNoValueByName) {
    TIBDataSet* ds = Articles();
    // Each part of the stored text shows where one parameter got its value. A name that matches no
    // column is passed as null, so coalesce falls back to 'sin valor'; NEW_NAME is the edited
    // 'otro' and OLD_NAME the 'alfa' that was read.
    ds->SetModifySQL("update T_ART set NAME = coalesce(:NO_SUCH_COLUMN, 'sin valor') || '/' || "
                     ":NEW_NAME || '/' || :OLD_NAME where ID = :OLD_ID");
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("otro");
    ds->Post();
    EXPECT_EQ(Scalar("select NAME from T_ART where ID = 1"), "sin valor/otro/alfa");
}

// Values at the edges of their cells in the row buffer: texts at their declared length, empty
// and null; integers at the limits of their types; a row edited to a longer text than it was
// fetched with; and a database key that only the refresh statement reads (the select has none),
// kept for the row it re-read and for no other.
TEST_F(IBDataSetTest, ValuesAtTheEdgesOfTheirColumnsReadBackAsStored) {
    Exec({"create table T_EDGE (ID integer not null primary key, S smallint, V varchar(5), "
          "C char(3), K integer, B boolean)",
          "insert into T_EDGE values (1, -32768, 'abcde', 'xyz', -2147483648, true)",
          "insert into T_EDGE values (2, 32767, '', '', 2147483647, false)",
          "insert into T_EDGE (ID) values (3)"});
    TIBDataSet* ds = NewDataSet();
    ds->SetSelectSQL("select * from T_EDGE order by ID");
    ds->SetModifySQL("update T_EDGE set V = :V, K = :K where ID = :OLD_ID");
    // The only statement here that reads a database key. A row therefore has an empty key until it
    // is posted and read again.
    ds->SetRefreshSQL("select RDB$DB_KEY as IBX_INTERNAL_DBKEY, E.* from T_EDGE E where ID = :ID");
    struct Row {
        int s;
        const char* v;
        const char* c;
        int k;
        bool b;
    };
    // The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit in an
    // int, and the minus sign would apply only after that.
    const Row rows[] = {{-32768, "abcde", "xyz", -2147483647 - 1, true},
                        {32767, "", "", 2147483647, false}};
    ds->Open();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.s);
        EXPECT_EQ(ds->FieldByName("S")->AsInteger(), r.s);
        EXPECT_EQ(ds->FieldByName("S")->AsLargeInt(), r.s);
        EXPECT_EQ(ds->FieldByName("V")->AsString(), QString::fromLatin1(r.v));
        // Firebird pads a char(3) with blanks, so the empty text of the second row is stored as
        // three spaces. The field is expected to give it back without them.
        EXPECT_EQ(ds->FieldByName("C")->AsString(), QString::fromLatin1(r.c));
        EXPECT_EQ(ds->FieldByName("K")->AsInteger(), r.k);
        EXPECT_EQ(ds->FieldByName("K")->AsLargeInt(), r.k);
        EXPECT_EQ(ds->FieldByName("B")->AsBoolean(), r.b);
        EXPECT_EQ(ds->DBKeyText(), "");
        // After the second pass the cursor stands on the third row, where only ID was given. The
        // null checks after the loop rely on that position.
        ds->Next();
    }
    for (const char* name : {"S", "V", "C", "K", "B"})
        EXPECT_TRUE(ds->FieldByName(name)->IsNull()) << name;

    // The second row takes a text longer than the one it came with.
    ds->First();
    ds->Next();
    ds->Edit();
    // V was fetched as an empty text and now takes all five characters of varchar(5). The row's
    // cell must have room for the declared length and not just for what first came.
    ds->FieldByName("V")->SetAsString("vwxyz");
    ds->FieldByName("K")->SetAsInteger(-7);
    ds->Post();
    EXPECT_EQ(ds->FieldByName("V")->AsString(), "vwxyz");
    EXPECT_EQ(ds->FieldByName("K")->AsInteger(), -7);
    EXPECT_FALSE(ds->DBKeyText().isEmpty()); // re-read with its key
    // The rows on either side must still have no key and must keep their own values: the refresh
    // may write only into the row that was posted.
    ds->First();
    EXPECT_EQ(ds->DBKeyText(), "");
    EXPECT_EQ(ds->FieldByName("V")->AsString(), "abcde");
    ds->Last();
    EXPECT_EQ(ds->DBKeyText(), "");

    // Reopening drops the buffered rows, so these values come from the table. S is not in the
    // update statement and must be unchanged.
    ds->Close();
    ds->Open();
    ds->Next();
    EXPECT_EQ(ds->FieldByName("V")->AsString(), "vwxyz");
    EXPECT_EQ(ds->FieldByName("S")->AsInteger(), 32767);
}

TEST_F(IBDataSetTest, InsertsDeletesAndCancels) {
    TIBDataSet* ds = Articles();
    ds->Open();
    // The insert statement takes eight parameters but only two fields are filled here. The others
    // go in as null.
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(4);
    ds->FieldByName("NAME")->SetAsString("delta");
    ds->Post();
    EXPECT_EQ(Scalar("select NAME from T_ART where ID = 4"), "delta");
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(ds->DBKeyText().isEmpty()); // re-read with its key

    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(5);
    // The new row was never posted, so cancelling drops it without any statement being sent.
    ds->Cancel();
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 5"), "0");

    ds->First(); // ID 1
    // After a delete the cursor takes the next row, here ID 2. Of the three original rows plus ID
    // 4, three are left.
    ds->Delete();
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 1"), "0");
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(IBDataSetTest, AFailedPostLeavesTheCachedRowAsItWas) {
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Edit();
    ds->FieldByName("ID")->SetAsInteger(2); // primary key taken
    // The server rejects the update, and the dataset stays in edit state with the typed value.
    // Cancel then has to bring back the row as it was read, which works only if the failed post
    // did not touch the cached copy.
    EXPECT_THROW(ds->Post(), EIBInterBaseError);
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "alfa");
}

TEST_F(IBDataSetTest, EmptyTextIsStoredAsNullUnlessTheFieldSaysOtherwise) {
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("");
    // The field turns null as soon as the empty text is set, not just when the row is posted.
    EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
    ds->Post();
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 1 and NAME is null"), "1");

    // With the option off, null and '' become two different values. The check counts rows on the
    // server with NAME = '', because read as text both would look empty.
    qobject_cast<TIBStringField*>(ds->FieldByName("NAME"))->SetEmptyStrIsNull(false);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("");
    ds->Post();
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 1 and NAME = ''"), "1");
}

TEST_F(IBDataSetTest, RefreshRereadsTheCurrentRow) {
    TIBDataSet* ds = Articles();
    ds->Open();
    // Changes the row without the dataset taking part. Its buffered copy must keep showing 'alfa'
    // until Refresh is called.
    Sql("update T_ART set NAME = 'cambiado' where ID = 1")->ExecQuery();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "alfa");
    ds->Refresh();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "cambiado");

    // Without a refresh statement there is nothing to read the row with, so the call is refused
    // and does not silently leave old values on show.
    TIBDataSet* bare = NewDataSet();
    bare->SetSelectSQL("select * from T_ART");
    bare->Open();
    EXPECT_EQ(ErrorOf([&] { bare->Refresh(); }), "Cannot refresh row. (No refresh query)");
}

// ---- a stored row written by two users --------------------------------------------------------

// One user of the row: an attachment of its own and a transaction as the forms have it (read
// committed, no wait), committed after each post as the forms do.
struct RowUser {
    // The order of the three members matters: they are destroyed in reverse, so the dataset goes
    // before the transaction it uses, and the transaction before its database.
    TIBDatabase db;
    TIBTransaction tr;
    TIBDataSet ds;
    RowUser(const QString& connection, const QString& modifySQL) {
        SetUpTestConnection(db, connection);
        db.Open();
        tr.SetDefaultDatabase(&db);
        // With nowait, a row locked by the other user gives an error at once. That is how a test
        // can tell that a refused post has left no lock behind, and why no test hangs.
        for (const char* p : {"write", "read_committed", "rec_version", "nowait"})
            tr.Params().Add(QString::fromLatin1(p));
        tr.StartTransaction();
        ds.SetDatabase(&db);
        ds.SetTransaction(&tr);
        // No database key is selected, so update, delete and refresh find the row by ID alone. A
        // key changed by somebody else therefore makes the row impossible to find.
        ds.SetSelectSQL("select A.* from T_ART A order by ID");
        ds.SetModifySQL(modifySQL);
        ds.SetInsertSQL("insert into T_ART (ID, NAME) values (:ID, :NAME)");
        ds.SetDeleteSQL("delete from T_ART where ID = :OLD_ID");
        ds.SetRefreshSQL("select A.* from T_ART A where ID = :ID");
        ds.Open();
    }
    // The dataset is closed first, while its transaction is still there. That transaction may
    // already have ended by then, so it is rolled back only if it is active.
    ~RowUser() {
        ds.Close();
        if (tr.Active())
            tr.Rollback();
        db.Close();
    }
    // Types `value` into `field` of the row with ID 1 and saves it.
    void Save(const char* field, const QString& value) {
        // A fatal assertion leaves only this function, so the calling test goes on after it.
        // Locate searches the rows this user already holds, which may be older than what is
        // stored.
        ASSERT_TRUE(ds.Locate("ID", Variant(1), {}));
        ds.Edit();
        ds.FieldByName(QString::fromLatin1(field))->SetAsString(value);
        ds.Post();
        // A retaining commit publishes the change and leaves the transaction open. A plain commit
        // would end it, and the dataset would be closed along with it.
        tr.CommitRetaining();
    }
};

// Writes NAME, PRICE and NOTES, with ID only in the condition. The line breaks and blank lines are
// part of the test data: the statement has to be understood with them when its written columns are
// worked out.
const char* const kKeyUpdate = "update T_ART set \r\n\r\nNAME = :NAME, \r\nPRICE = :PRICE, "
                               "\r\nNOTES = :NOTES\r\n where ID = :OLD_ID";

// Tests with several attachments at once. The fixture's work is committed before each one, since
// the users read only committed rows.
class IBDataSetUsersTest : public IBDataSetTest {
protected:
    void SetUp() override {
        IBDataSetTest::SetUp();
        tr->Commit(); // the users see the fixture's rows
        tr->StartTransaction();
    }
    // Reads one column of article 1 as a third party would see it, independent of what either user
    // has in its buffer.
    QString Committed(const char* column) {
        return CommittedScalar(QStringLiteral("select ") + QLatin1String(column) +
                               QStringLiteral(" from T_ART where ID = 1"));
    }
};

TEST_F(IBDataSetUsersTest, AStoredRowTakesTypingOnlyInTheColumnsItsModifyStatementWrites) {
    RowUser a(file.connectionString(), kKeyUpdate);
    // The key is the statement's condition: typed, it would be shown and lost with every later
    // change of the row.
    EXPECT_FALSE(a.ds.FieldByName("ID")->CanModify());
    // QTY appears nowhere in the update statement, so a value typed there could not be saved.
    EXPECT_FALSE(a.ds.FieldByName("QTY")->CanModify());
    EXPECT_TRUE(a.ds.FieldByName("NAME")->CanModify());
    a.ds.Edit();
    EXPECT_FALSE(a.ds.FieldByName("ID")->CanModify());
    a.ds.Cancel();
    // In a new row the insert statement decides, and it writes ID. The same field is therefore
    // open here and closed for a stored row.
    a.ds.Append();
    EXPECT_TRUE(a.ds.FieldByName("ID")->CanModify());
    a.ds.Cancel();
    // A statement that writes the key lets it be typed.
    a.ds.SetModifySQL("update T_ART set ID = :ID, NAME = :NAME where ID = :OLD_ID");
    a.ds.Open();
    EXPECT_TRUE(a.ds.FieldByName("ID")->CanModify());
}

TEST_F(IBDataSetUsersTest, ColumnsEachUserChangedAreBothKept) {
    // Both users open before any save, so each holds 'alfa', 10.5 and no notes.
    RowUser a(file.connectionString(), kKeyUpdate);
    RowUser b(file.connectionString(), kKeyUpdate);
    a.Save("NAME", "de A");
    a.Save("NOTES", "nota de A");
    // B still has the old NAME and empty NOTES in its buffer, and its update statement names both
    // columns. Sent as they stand, they would undo the two saves of A; the post has to write the
    // stored values for the columns that B did not change.
    b.Save("PRICE", "99");
    EXPECT_EQ(Committed("NAME"), "de A");
    EXPECT_EQ(Committed("NOTES"), "nota de A");
    EXPECT_EQ(Committed("PRICE"), "99");
    // B's copy shows what is stored now.
    EXPECT_EQ(b.ds.FieldByName("NAME")->AsString(), "de A");
    EXPECT_EQ(b.ds.FieldByName("NOTES")->AsString(), "nota de A");
    // A single user's saves go on as before.
    b.Save("NAME", "de B");
    // A second save in a row works only if the first left the buffer holding what is now stored.
    // Otherwise B's own earlier change would look like somebody else's.
    b.Save("NAME", "de B otra vez");
    EXPECT_EQ(Committed("NAME"), "de B otra vez");
    EXPECT_EQ(Committed("PRICE"), "99");
}

TEST_F(IBDataSetUsersTest, AColumnBothUsersChangedIsRefusedWithTheEditKeptAndNoLockLeft) {
    RowUser a(file.connectionString(), kKeyUpdate);
    RowUser b(file.connectionString(), kKeyUpdate);
    a.Save("NAME", "de A");
    // B's copy was read before A's save, so it starts its edit from 'alfa' while 'de A' is stored.
    ASSERT_TRUE(b.ds.Locate("ID", Variant(1), {}));
    b.ds.Edit();
    b.ds.FieldByName("NAME")->SetAsString("de B");
    b.ds.FieldByName("PRICE")->SetAsString("5");
    EXPECT_EQ(ErrorOf([&] { b.ds.Post(); }),
              "Otro usuario ha modificado el registro mientras lo editaba: su cambio de 'NAME' "
              "no se ha guardado, porque el otro usuario también lo cambió. Vuelva a leer el "
              "registro y repita el cambio.");
    EXPECT_EQ(b.ds.State(), dsEdit);
    EXPECT_EQ(b.ds.FieldByName("NAME")->AsString(), "de B");
    EXPECT_EQ(b.ds.FieldByName("PRICE")->AsString(), "5");
    EXPECT_EQ(Committed("NAME"), "de A");
    // The price is not saved either, although A never touched it: a conflict in one column refuses
    // the whole post. The edit stays open with both typed values.
    EXPECT_EQ(Committed("PRICE"), "10,5");
    // The refused post holds no lock: A saves the row again at once (no wait).
    a.Save("PRICE", "7");
    EXPECT_EQ(Committed("PRICE"), "7");
    // The same change made by both is no conflict.
    b.ds.Cancel();
    // Brings B up to date, so that the only difference from here on is the change both of them are
    // about to make.
    b.ds.Refresh();
    a.Save("NAME", "igual");
    // B read 'de A' and the stored value is now 'igual', so the column has changed under it. As B
    // writes that same value, nothing would be lost and the post goes through.
    b.Save("NAME", "igual");
    EXPECT_EQ(Committed("NAME"), "igual");
}

TEST_F(IBDataSetUsersTest, APostOrDeleteThatFindsNoRowIsRefusedAndTheRowKept) {
    // The plain update (read first) and one the post runs as it is.
    for (const char* modify :
         {kKeyUpdate, "update T_ART set NAME = trim(:NAME) where ID = :OLD_ID"}) {
        SCOPED_TRACE(modify);
        // Each pass needs article 1 back under its original key, because the previous pass moved
        // that row to 100 and deleted it.
        Exec({"delete from T_ART where ID = 1",
              "insert into T_ART (ID, NAME, PRICE, QTY) values (1, 'alfa', 10.5, 1)"});
        RowUser a(file.connectionString(), QString::fromLatin1(modify));
        RowUser b(file.connectionString(), QString::fromLatin1(modify));
        // Another user changes the row's key.
        Exec({"update T_ART set ID = 100 where ID = 1"});
        // A read the row before its key changed, so Locate still finds ID 1 in the buffer although
        // no such row is stored. The update then matches no row, which the server does not treat
        // as an error, so the dataset has to notice it.
        ASSERT_TRUE(a.ds.Locate("ID", Variant(1), {}));
        a.ds.Edit();
        a.ds.FieldByName("NAME")->SetAsString("perdido");
        EXPECT_EQ(ErrorOf([&] { a.ds.Post(); }),
                  "No se ha guardado el cambio: el registro ya no está en la base de datos como "
                  "se leyó (otro usuario lo ha borrado o ha cambiado su clave). Vuelva a leer los "
                  "datos.");
        EXPECT_EQ(a.ds.State(), dsEdit);
        EXPECT_EQ(a.ds.FieldByName("NAME")->AsString(), "perdido");
        a.ds.Cancel();
        ASSERT_TRUE(b.ds.Locate("ID", Variant(1), {}));
        // The same holds for a delete: B's statement matches nothing, and the row must stay in B's
        // buffer and not vanish as if it had been deleted.
        EXPECT_EQ(ErrorOf([&] { b.ds.Delete(); }),
                  "No se ha borrado el registro: ya no está en la base de datos como se leyó "
                  "(otro usuario lo ha borrado o ha cambiado su clave). Vuelva a leer los datos.");
        EXPECT_EQ(b.ds.FieldByName("ID")->AsInteger(), 1);
        EXPECT_EQ(CommittedScalar("select NAME from T_ART where ID = 100"), "alfa");
        // Left in place, this row would clash with the primary key when the next pass changes ID 1
        // to 100.
        Exec({"delete from T_ART where ID = 100"});
    }
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(IBDataSetTest, RefusesWhatItsStatementsCannotDo) {
    TIBDataSet* ds = NewDataSet();
    ds->SetSelectSQL("select * from T_ART order by ID");
    ds->SetInsertSQL("insert into T_ART (ID) values (:ID)");
    ds->SetPrintSQL("   ");
    ds->Open(); // a blank print statement is never prepared
    EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), "Cannot update. (No update query)");
    EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Cannot delete from dataset. (No delete query)");
    // A value can be set only after Edit, Insert or Append. The dataset is merely browsing here,
    // since the Edit above was refused.
    EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "Not in edit mode");
    EXPECT_EQ(ErrorOf([&] { ds->SetTransaction(nullptr); }), "Dataset open");
    EXPECT_EQ(ErrorOf([&] { ds->ExecSQL(); }), "use Open for a Select Statement");
    ds->Close();
    ds->SetInsertSQL("");
    // Now the other way round: an update statement is there and the insert statement is empty, so
    // the refusal must come from the missing insert alone.
    ds->SetModifySQL("update T_ART set NAME = :NAME where ID = :OLD_ID");
    ds->Open();
    EXPECT_EQ(ErrorOf([&] { ds->Append(); }), "Cannot insert into dataset. (No insert query)");

    TIBDataSet* blank = NewDataSet();
    blank->SetSelectSQL("   ");
    EXPECT_EQ(ErrorOf([&] { blank->Open(); }), "Empty query");
    // Made without NewDataSet on purpose, because that would assign the database and the
    // transaction.
    auto* unlinked =
        static_cast<TIBDataSet*>(datasets.emplace_back(std::make_unique<TIBDataSet>()).get());
    unlinked->SetSelectSQL("select * from T_ART");
    EXPECT_EQ(ErrorOf([&] { unlinked->Open(); }), "Database not assigned");
}

TEST_F(IBDataSetTest, AFieldSmallerThanItsTextRefusesTheRead) {
    TIBDataSet* ds = Articles();
    // Prepare makes the column definitions known without opening. The fields can then be created
    // by hand and changed before any row is read.
    ds->Prepare();
    for (int i = 0; i < ds->FieldDefs().Count(); ++i)
        ds->FieldDefs()[i]->CreateField(ds);
    // The column is varchar(40) and the first name, 'alfa', has four characters. Open still
    // succeeds, and only reading the value is refused; a shortened text would go unnoticed.
    ds->FieldByName("NAME")->SetSize(2);
    ds->Open();
    EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->AsString(); }),
              "Field NAME is too small to receive the data");
}

// ---- locate, database key, bookmarks ----------------------------------------------------------

TEST_F(IBDataSetTest, LocatesByFieldsAndFindsARowAgainByItsDatabaseKey) {
    TIBDataSet* ds = Articles();
    ds->Open();
    // Only letter case differs here. The next search allows a partial text instead, so 'gam' finds
    // 'gamma', while PRICE must still match.
    EXPECT_TRUE(ds->Locate("NAME", Variant("BETA"), loCaseInsensitive));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(
        ds->Locate("NAME;PRICE", VarArrayOf({Variant("gam"), Variant(0.25)}), loPartialKey));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    // A search that finds nothing leaves the cursor where it was, on ID 3.
    EXPECT_FALSE(ds->Locate("NAME", Variant("nadie"), 0));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);

    const QString key = ds->DBKeyText();
    // A table's database key has 8 bytes, shown as 16 hexadecimal digits in upper case.
    EXPECT_EQ(key.size(), 16);
    EXPECT_EQ(key, key.toUpper());
    ds->Close();
    ds->Open();
    // The alias is no field of the dataset, yet Locate accepts it as a name. The transaction is
    // still the same one, and Firebird keeps a database key valid for that long.
    EXPECT_TRUE(ds->Locate("IBX_INTERNAL_DBKEY", Variant(key)));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    ds->First();
    EXPECT_FALSE(ds->Locate("IBX_INTERNAL_DBKEY", Variant("FFFFFFFFFFFFFFFF")));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);

    TIBDataSet* empty = NewDataSet();
    empty->SetSelectSQL("select RDB$DB_KEY as IBX_INTERNAL_DBKEY, A.* from T_ART A where 1 = 0");
    empty->Open();
    EXPECT_EQ(empty->DBKeyText(), "");
}

TEST_F(IBDataSetTest, BookmarksSurviveInsertsAndDeletes) {
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Last(); // ID 3
    // Bookmarks are taken on both sides of the place where a row is inserted next, so the later
    // one has to survive a shift of its position.
    const QByteArray third = ds->GetBookmark();
    ds->First();
    const QByteArray first = ds->GetBookmark();
    ds->Next();
    ds->Insert(); // before ID 2
    ds->FieldByName("ID")->SetAsInteger(9);
    ds->Post();
    // Insert puts the row before the current one, giving the order 1, 9, 2, 3. The new row is
    // therefore second, and ID 3 moves from third to fourth.
    EXPECT_EQ(ds->RecNo(), 2);
    ds->GotoBookmark(third);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    // Negative because the first bookmark's row comes before the other.
    EXPECT_LT(ds->CompareBookmarks(first, third), 0);
    ds->GotoBookmark(first);
    ds->Delete();
    // The bookmark belongs to the deleted row and must not slide on to whatever row took its
    // place.
    EXPECT_FALSE(ds->BookmarkValid(first));
    EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(first); }), "Articulos: Record not found");
}

// ---- master and detail ------------------------------------------------------------------------

// Records what a data link hears, in order.
class RecordingLink : public TDataLink {
public:
    // One entry for each call, in the order they arrive, so a test can compare the whole sequence
    // at once and see missing, extra and misplaced events.
    QStringList events;

protected:
    void ActiveChanged() override { events << (Active() ? "active" : "inactive"); }
    void EditingChanged() override { events << (Editing() ? "editing" : "browsing"); }
    void DataSetChanged() override { events << "changed"; }
    void DataSetScrolled(int distance) override { events << QString("scrolled %1").arg(distance); }
    // A null field means the record as a whole and not one column of it, and is written down as
    // 'record'.
    void RecordChanged(TField* field) override {
        events << (field ? "field " + field->FieldName() : QString("record"));
    }
};

TEST_F(IBDataSetTest, DataLinksHearTheDatasetInOrder) {
    TIBDataSet* ds = Articles();
    TDataSource source;
    source.SetDataSet(ds);
    RecordingLink link;
    link.SetDataSource(&source);
    ds->Open();
    ds->Next();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("B");
    ds->Post();
    ds->Close();
    // The order matters to controls: they hear that editing has begun before the first field
    // change, and that it has ended before they are told to read the data again.
    EXPECT_EQ(link.events, QStringList({"active", "scrolled 1", "editing", "record", "field NAME",
                                        "browsing", "changed", "inactive"}));
}

TEST_F(IBDataSetTest, ADetailFollowsItsMaster) {
    TIBDataSet* master = Articles();
    TDataSource source;
    source.SetDataSet(master);
    TIBDataSet* detail = NewDataSet();
    // The parameter has the name of a field of the master, ID, and that is how it gets its value.
    // No parameter is set by hand.
    detail->SetSelectSQL("select * from T_LIN where ART_ID = :ID order by ID");
    detail->SetDataSource(&source);
    master->Open();
    detail->Open();
    EXPECT_EQ(detail->RecordCount(), 2);
    EXPECT_EQ(detail->FieldByName("TXT")->AsString(), "uno-a");
    // Moving the master must run the detail again by itself: article 1 has two lines, article 2
    // one, and article 3 none, which leaves the detail open but empty.
    master->Next();
    EXPECT_EQ(detail->RecordCount(), 1);
    EXPECT_EQ(detail->FieldByName("TXT")->AsString(), "dos");
    master->Next();
    EXPECT_TRUE(detail->IsEmpty());

    TDataSource own;
    own.SetDataSet(detail);
    // Here the detail would be its own master. The next line closes a longer loop, as the detail
    // already depends on the master through the first source.
    EXPECT_EQ(ErrorOf([&] { detail->SetDataSource(&own); }), "Circular references not permitted");
    EXPECT_EQ(ErrorOf([&] { master->SetDataSource(&own); }), "Circular references not permitted");
    detail->Close();
    // The source is a local of this test, while the detail lives until TearDown, so the link is
    // cut before the source goes.
    detail->SetDataSource(nullptr);
}

// ---- generator --------------------------------------------------------------------------------

TEST_F(IBDataSetTest, GeneratorFillsTheKeyOnNewRecordOrOnPost) {
    // Starts above the 32-bit range, so a generator value cut to an int would be noticed.
    Exec({"set generator G_ART to 5000000000"});
    TIBDataSet* ds = Articles();
    // Only three columns are selected and written, and there is no refresh statement, so what the
    // fields show after a post comes from the dataset itself.
    ds->SelectSQL().SetText("select A.ID, A.NAME, A.QTY from T_ART A order by ID");
    ds->SetRefreshSQL("");
    ds->SetInsertSQL("insert into T_ART (ID, NAME, QTY) values (:ID, :NAME, :QTY)");
    ds->SetModifySQL("update T_ART set NAME = :NAME, QTY = :QTY where ID = :OLD_ID");
    TIBGenerator& gen = ds->GeneratorField();
    gen.SetGenerator("G_ART");
    gen.SetField("QTY");
    ds->Open();

    ds->Append();
    // Filled at once by Append, from the default event and increment: 5000000000 + 1.
    EXPECT_EQ(ds->FieldByName("QTY")->AsLargeInt(), 5000000001LL); // 64-bit values
    ds->FieldByName("ID")->SetAsInteger(7);
    ds->Post();

    // From here the value is drawn only when the row is posted, so QTY stays null while the row is
    // typed. The increment of 10 then gives 5000000001 + 10 = 5000000011.
    gen.SetApplyOnEvent(gaeOnPostRecord);
    gen.SetIncrement(10);
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(8);
    EXPECT_TRUE(ds->FieldByName("QTY")->IsNull());
    ds->Post();
    EXPECT_EQ(Scalar("select QTY from T_ART where ID = 8"), "5000000011");

    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(9);
    ds->FieldByName("QTY")->SetAsLargeInt(42); // a value already there stays
    ds->Post();
    EXPECT_EQ(Scalar("select QTY from T_ART where ID = 9"), "42");

    ds->First();
    ds->Edit(); // an edit gets no value
    ds->FieldByName("QTY")->Clear();
    ds->Post();
    EXPECT_EQ(Scalar("select coalesce(QTY, -1) from T_ART where ID = 1"), "-1");

    gen.SetIncrement(0);
    // An increment of 0 reads the generator without moving it. It still stands at 5000000011, so
    // neither the row with its own value nor the edit drew a number.
    EXPECT_EQ(gen.GetNextValue(db.get(), tr.get()), 5000000011LL);
    EXPECT_EQ(ErrorOf([&] { gen.SetIncrement(-1); }), "A Generator Increment cannot be negative");
    // The refused value must not be stored: the increment is still the 0 set before.
    EXPECT_EQ(gen.Increment(), 0);
    EXPECT_EQ(ErrorOf([&] { gen.GetNextValue(nullptr, tr.get()); }), "Cannot set database");
    EXPECT_EQ(ErrorOf([&] { gen.GetNextValue(db.get(), nullptr); }), "Cannot set transaction");

    // Without a field the generator never reaches the database (no such generator exists).
    gen.SetGenerator("NO_SUCH_GENERATOR");
    gen.SetField("");
    gen.SetApplyOnEvent(gaeOnNewRecord);
    ds->Append();
    ds->Cancel();
}

// ---- blobs ------------------------------------------------------------------------------------

TEST_F(IBDataSetTest, StoresMemoTextAndBinaryBlobs) {
    QByteArray bytes;
    // The content runs through all 256 byte values, zero included, so a cut at a null byte or a
    // text conversion would show. At 70000 bytes it is also longer than a single blob segment can
    // be, which is at most 65535.
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i % 256));
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Edit();
    ds->FieldByName("NOTES")->SetAsString(QString::fromUtf8(kSpanish));
    ds->FieldByName("DATA")->SetAsBytes(bytes);
    ds->Post();
    EXPECT_EQ(Scalar("select NOTES from T_ART where ID = 1"), QString::fromUtf8(kSpanish));

    // A second dataset has a buffer of its own, so it has to read both blobs from the database.
    TIBDataSet* again = Articles();
    again->Open();
    EXPECT_EQ(again->FieldByName("NOTES")->AsString(), QString::fromUtf8(kSpanish));
    EXPECT_EQ(again->FieldByName("DATA")->AsBytes(), bytes);
    auto stream = again->CreateBlobStream(again->FieldByName("DATA"), bmRead);
    EXPECT_EQ(stream->readAll(), bytes);

    // An untouched blob keeps its id; an emptied one becomes null.
    again->Edit();
    again->FieldByName("NAME")->SetAsString("otro");
    again->FieldByName("NOTES")->SetAsString("");
    again->Post();
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 1 and NOTES is null"), "1");
    // The update statement writes DATA even though only NAME and NOTES were changed, so the
    // untouched blob has to be passed along and not replaced by null.
    EXPECT_EQ(Scalar("select octet_length(DATA) from T_ART where ID = 1"), "70000");
}

TEST_F(IBDataSetTest, ConvertsTextWithTheAttachmentsCodePage) {
    // The attachment that SetUp made is dropped, and a new one with another character set takes
    // its place. The tables stay in the database.
    TearDown();
    Connect("WIN1252");
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Ñandú ¿sí?");
    ds->FieldByName("NOTES")->SetAsString(QString::fromUtf8(kSpanish));
    ds->Post();
    tr->Commit();
    // Read through a separate attachment, to check the stored text itself. Writing and reading
    // back with the same wrong conversion could otherwise cancel out.
    EXPECT_EQ(CommittedScalar("select NAME from T_ART where ID = 1"), "Ñandú ¿sí?");
    tr->StartTransaction();
    TIBDataSet* again = Articles();
    again->Open();
    EXPECT_EQ(again->FieldByName("NAME")->AsString(), "Ñandú ¿sí?");
    EXPECT_EQ(again->FieldByName("NOTES")->AsString(), QString::fromUtf8(kSpanish));
}

// A text with a character the WIN1252 attachment cannot carry is refused when it is set,
// naming the field and the character: it would have reached the record as "?".
TEST_F(IBDataSetTest, TextTheAttachmentsCodePageCannotHoldIsRefused) {
    TearDown();
    Connect("WIN1252");
    TIBDataSet* ds = Articles();
    ds->Open();
    const QString antes = ds->FieldByName("NAME")->AsString();
    // The field, the text to set and the character that the message must name. The first character
    // that does not fit is reported, so in "Café ☕" the é passes. One beyond the 16-bit range,
    // such as U+1F600, counts as one character and not as two halves. A combining accent is
    // refused although the composed é would fit.
    struct Caso {
        const char* campo;
        const char* texto;
        const char* caracter;
    } casos[] = {
        {"NAME", "محمد", "\"م\" (U+0645)"},
        {"NAME", "שלום", "\"ש\" (U+05E9)"},
        {"NAME", "Café ☕", "\"☕\" (U+2615)"},
        {"NAME", "Ana 😀", "\"😀\" (U+1F600)"},
        {"NAME", "Jose\u0301", "\"\u0301\" (U+0301)"},
        {"NAME", "Pal·la col\u0140legi", "\"\u0140\" (U+0140)"},
        {"NOTES", "notas 𝄞", "\"𝄞\" (U+1D11E)"},
        // The bytes WIN1252 leaves unassigned: the database would store U+0000.
        {"NAME",
         "a\xC2\x81"
         "b",
         "\"\xC2\x81\" (U+0081)"},
        {"NAME", "\xC2\x8D", "\"\xC2\x8D\" (U+008D)"},
        {"NAME", "x\xC2\x8F", "\"\xC2\x8F\" (U+008F)"},
        {"NOTES", "\xC2\x90 notas", "\"\xC2\x90\" (U+0090)"},
        {"NOTES", "notas \xC2\x9D", "\"\xC2\x9D\" (U+009D)"},
    };
    for (const Caso& c : casos) {
        // A text literal split in two, as in the case with U+0081, keeps the following b from
        // being read as part of the hexadecimal escape.
        SCOPED_TRACE(c.texto);
        ds->Edit();
        try {
            ds->FieldByName(c.campo)->SetAsString(QString::fromUtf8(c.texto));
            // Reached only if the text was accepted, which is the failure looked for. The message
            // is checked in the catch block.
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8("El campo %1 lleva el carácter %2, que el "
                                                     "juego de caracteres de la conexión (WIN1252) "
                                                     "no admite.")
                                       .arg(QLatin1String(c.campo), QString::fromUtf8(c.caracter)));
        }
        // Ends the edit after each case, so the next one starts again from the stored row.
        ds->Cancel();
    }
    EXPECT_EQ(CommittedScalar("select NAME from T_ART where ID = 1"), antes);
    // What the set holds goes in, the middle dot of "l·l" and the euro sign included.
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString(QString::fromUtf8("Pal·la 5 €"));
    ds->Post();
    tr->Commit();
    EXPECT_EQ(CommittedScalar("select NAME from T_ART where ID = 1"),
              QString::fromUtf8("Pal·la 5 €"));
}

// A binary blob takes a text byte for character (Latin-1); a character past Latin-1 is refused
// when it is set, naming the field and the character, and the stored bytes stay.
TEST_F(IBDataSetTest, TextABinaryBlobCannotHoldIsRefused) {
    TIBDataSet* ds = Articles();
    ds->Open();
    ds->Edit();
    // The length is passed explicitly because the first byte is zero, which would otherwise end
    // the literal at once.
    ds->FieldByName("DATA")->SetAsBytes(QByteArray("\x00\xFF", 2));
    ds->Post();
    tr->Commit();
    tr->StartTransaction();
    // The commit ended the transaction and closed the earlier dataset, so a new one reads the
    // bytes as stored.
    ds = Articles();
    ds->Open();
    // Each pair is the text to set and the character that the message must name. All three are
    // beyond U+00FF, though some share their text with characters that would fit.
    const char* casos[][2] = {{"5 €", "\"€\" (U+20AC)"},
                              {"Ana 😀", "\"😀\" (U+1F600)"},
                              {"col\u0140legi", "\"\u0140\" (U+0140)"}};
    for (const auto& c : casos) {
        ds->Edit();
        try {
            ds->FieldByName("DATA")->SetAsString(QString::fromUtf8(c[0]));
            ADD_FAILURE() << c[0] << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8("El campo DATA es binario: no admite el "
                                                     "carácter %1, que no cabe en un byte.")
                                       .arg(QString::fromUtf8(c[1])));
        }
        ds->Cancel();
    }
    EXPECT_EQ(ds->FieldByName("DATA")->AsBytes(), QByteArray("\x00\xFF", 2));
    ds->Edit();
    ds->FieldByName("DATA")->SetAsString(QString::fromUtf8("Ñ"));
    ds->Post();
    tr->Commit();
    tr->StartTransaction();
    ds = Articles();
    ds->Open();
    // Ñ is U+00D1 and is stored as the single byte D1. In UTF-8 it would have been two bytes, C3
    // 91.
    EXPECT_EQ(ds->FieldByName("DATA")->AsBytes(), QByteArray("\xD1"));
}

// ---- filters and calculated fields ------------------------------------------------------------

TEST_F(IBDataSetTest, FiltersRowsAndCalculatesFields) {
    TIBDataSet* ds = Articles();
    // The column definitions are needed before opening so that the fields can be created by hand,
    // with the calculated one added next to them.
    ds->Prepare();
    for (int i = 0; i < ds->FieldDefs().Count(); ++i)
        ds->FieldDefs()[i]->CreateField(ds);
    auto* label = new TStringField(ds);
    label->SetFieldName("LABEL");
    // The select has no column LABEL. The kind tells the dataset to take the value from
    // OnCalcFields and not from the row.
    label->SetFieldKind(fkCalculated);
    label->SetDataSet(ds);
    // Works from the other fields of the current row: 'alfa' and 1 give "ALFA1".
    ds->OnCalcFields = [](TDataSet* d) {
        d->FieldByName("LABEL")->SetAsString(d->FieldByName("NAME")->AsString().toUpper() +
                                             QString::number(d->FieldByName("ID")->AsInteger()));
    };
    ds->SetOnFilterRecord(
        [](TDataSet* d, bool& accept) { accept = d->FieldByName("PRICE")->AsFloat() >= 10; });
    ds->Open();
    EXPECT_EQ(ds->FieldByName("LABEL")->AsString(), "ALFA1");
    ds->SetFiltered(true); // reopens
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(ds->RecordCount(), 2);
    ds->Last();
    // With the filter on, Last stops at Beta, the last accepted row, and the calculated field must
    // follow that row.
    EXPECT_EQ(ds->FieldByName("LABEL")->AsString(), "BETA2");
    ds->SetFiltered(false);
    EXPECT_EQ(ds->RecordCount(), 3);
}

// ---- transactions -----------------------------------------------------------------------------

TEST_F(IBDataSetTest, CommitsNothingTheCallerDidNotAskFor) {
    TIBTransaction own;
    own.SetDefaultDatabase(db.get());
    ASSERT_FALSE(own.Active());
    TIBDataSet* ds = Articles(&own);
    ds->Open();
    EXPECT_TRUE(own.Active()); // started by the dataset
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("sin confirmar");
    ds->Post();
    // Closing must neither commit nor roll back on its own here, because the transaction holds a
    // change that only the caller can decide on.
    ds->Close();
    EXPECT_TRUE(own.Active()); // it holds the change: left for the caller
    EXPECT_EQ(CommittedScalar("select NAME from T_ART where ID = 1"), "alfa");
    own.Commit();
    EXPECT_EQ(CommittedScalar("select NAME from T_ART where ID = 1"), "sin confirmar");

    // Only read: given back when the dataset closes.
    ds->Open();
    ds->Close();
    // Nothing was written this time, so the dataset ends the transaction that it had started
    // itself.
    EXPECT_FALSE(own.Active());
}

// The dataset that started a transaction gives it back on closing only when no other dataset is
// open on it; open datasets of another transaction do not count.
TEST_F(IBDataSetTest, AStartedTransactionStaysWhileAnotherDatasetIsOpenOnIt) {
    TIBTransaction own;
    own.SetDefaultDatabase(db.get());
    TIBDataSet* starter = Articles(&own);
    TIBDataSet* reader = Articles(&own);
    starter->Open();
    ASSERT_TRUE(own.Active());
    reader->Open();
    // The dataset that started the transaction closes first. Ending the transaction now would also
    // close the reader, as the end of a transaction closes the datasets open on it.
    starter->Close();
    EXPECT_TRUE(own.Active()) << "another dataset still reads through it";
    reader->Close();
    own.Commit();

    // Open on the same database but on another transaction, so it must not keep the starter from
    // ending its own.
    TIBDataSet* elsewhere = Articles(); // the fixture's transaction
    elsewhere->Open();
    starter->Open();
    ASSERT_TRUE(own.Active());
    starter->Close();
    EXPECT_FALSE(own.Active());
    EXPECT_TRUE(elsewhere->Active());
}

TEST_F(IBDataSetTest, ATransactionThatEndsClosesTheDataset) {
    TIBDataSet* ds = Articles();
    int before = 0;
    int after = 0;
    ds->BeforeTransactionEnd = [&](QObject*) { ++before; };
    ds->AfterTransactionEnd = [&](QObject*) { ++after; };
    ds->Open();
    // The dataset is not closed by hand: the end of its transaction must do that, and each of the
    // two events must come exactly once.
    tr->Rollback();
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    tr->StartTransaction();
    ds->Open();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "alfa");
}

// ---- cached updates ---------------------------------------------------------------------------

TEST_F(IBDataSetTest, CachedUpdatesWaitForApplyAndCanBeCancelled) {
    TIBDataSet* ds = Articles();
    ds->SetCachedUpdates(true);
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("cache");
    // The post changes only the buffered row and marks it as modified. No statement is sent, as
    // the read from the server below shows.
    ds->Post();
    EXPECT_EQ(ds->UpdateStatus(), usModified);
    ds->Next();
    ds->Delete();
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(50);
    ds->Post();
    EXPECT_TRUE(ds->UpdatesPending());
    EXPECT_EQ(Scalar("select NAME from T_ART where ID = 1"), "alfa");
    // One row deleted and one added leave three, counted in the buffer and not in the table.
    EXPECT_EQ(ds->RecordCount(), 3);

    // All three kinds of change are undone: article 1 gets its name back, article 2 returns and
    // the new row 50 disappears, which gives three rows again.
    ds->CancelUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    ds->First();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "alfa");
    EXPECT_EQ(ds->RecordCount(), 3);

    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("aplicado");
    ds->Post();
    ds->Last();
    ds->Delete();
    // Sends the pending update and delete in one go. They are still uncommitted afterwards, and
    // the checks read them through the fixture.
    ds->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Scalar("select NAME from T_ART where ID = 1"), "aplicado");
    EXPECT_EQ(Scalar("select count(*) from T_ART where ID = 3"), "0");
}

// ---- TIBQuery ---------------------------------------------------------------------------------

TEST_F(IBDataSetTest, QueryPassesItsParamsOnOpenAndExecSQL) {
    datasets.push_back(std::make_unique<TIBQuery>());
    auto* q = static_cast<TIBQuery*>(datasets.back().get());
    q->SetDatabase(db.get());
    q->SetTransaction(tr.get());
    q->SetSQLText("select NAME from T_ART where ID >= :FROM_ID and PRICE < :MAXP order by ID");
    // The parameters are known from the statement text alone, before anything is opened, so that
    // they can be given values first.
    ASSERT_EQ(q->ParamCount(), 2);
    q->ParamByName("FROM_ID")->SetAsInteger(2);
    q->ParamByName("MAXP")->SetAsFloat(100);
    q->Open();
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Beta");
    // Articles 2 and 3 meet the ID condition, and their prices, 20 and 0.25, are both below 100.
    EXPECT_EQ(q->RecordCount(), 2);
    q->Close();

    q->SetSQLText("update T_ART set PRICE = PRICE + 1 where ID >= :FROM_ID");
    // The list of parameters is rebuilt for the new text: MAXP is gone, and FROM_ID carries over
    // with its value.
    EXPECT_EQ(q->ParamCount(), 1);
    EXPECT_EQ(q->ParamByName("FROM_ID")->AsInteger(), 2); // kept by name
    q->ExecSQL();
    // The kept value 2 selects articles 2 and 3, and the price of the latter goes from 0.25 to
    // 1.25.
    EXPECT_EQ(q->RowsAffected(), 2);
    EXPECT_EQ(Scalar("select PRICE from T_ART where ID = 3"), "1,25");
}

} // namespace
