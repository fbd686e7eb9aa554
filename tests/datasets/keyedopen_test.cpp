// The keyed open of the buffered dataset (LocateKeyed) against the embedded engine: it stands
// where Locate stands and shows the same rows in the same order, the rows before the value
// arrive when the cursor needs them, bookmarks and edits keep working while only part of the
// rows is there, and statements that cannot be keyed fall back to the plain open and Locate.
#include "fbaccess/ibcustomdataset.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Rows KA001..KA300 (more than a few blocks read backwards).
constexpr int kRows = 300;

QString Code(int i) {
    return QStringLiteral("KA%1").arg(i, 3, 10, QLatin1Char('0'));
}

QString Cod(TDataSet& ds) {
    return ds.FieldByName(QStringLiteral("COD"))->AsString();
}

// Every code from the first row to the last.
QStringList All(TDataSet& ds) {
    QStringList codes;
    for (ds.First(); !ds.Eof(); ds.Next())
        codes << Cod(ds);
    return codes;
}

// The codes from the current row back to the first, by Prior.
QStringList Backwards(TDataSet& ds) {
    QStringList codes;
    for (;;) {
        codes << Cod(ds);
        ds.Prior();
        if (ds.Bof())
            return codes;
    }
}

class KeyedOpenTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table KO_ART (COD varchar(10) not null primary key, NOMBRE varchar(30), "
              "GRUPO integer)",
              "create table KO_ACC (COD varchar(20) character set UTF8 not null primary key "
              "collate UNICODE_CI_AI)"});
        Exec({"execute block as declare i integer = 1; begin while (i <= 300) do begin insert "
              "into KO_ART values ('KA' || lpad(:i, 3, '0'), 'Nombre ' || :i, mod(:i, 7)); i = i "
              "+ 1; end end",
              "execute block as begin insert into KO_ACC values ('ábaco'); insert into KO_ACC "
              "values ('Abad'); insert into KO_ACC values ('abeja'); insert into KO_ACC values "
              "('Bélgica'); insert into KO_ACC values ('bote'); insert into KO_ACC values "
              "('CASA'); insert into KO_ACC values ('cámara'); end"});
    }

    std::unique_ptr<TIBTable> Table(const char* name = "KO_ART") {
        auto t = std::make_unique<TIBTable>();
        t->SetDatabase(db.get());
        t->SetTransaction(tr.get());
        t->SetTableName(QString::fromLatin1(name));
        t->Open();
        return t;
    }

    // A dataset over `select`, its key column COD.
    std::unique_ptr<TIBDataSet> Query(const QString& select) {
        auto q = std::make_unique<TIBDataSet>();
        q->SetDatabase(db.get());
        q->SetTransaction(tr.get());
        q->SetSelectSQL(select);
        q->PKFields().Add(QStringLiteral("COD"));
        q->Open();
        return q;
    }
};

// The keyed open and the plain Locate agree on where they stand and on every row around it.
TEST_F(KeyedOpenTest, StandsWhereLocateStandsWithTheSameRowsInTheSameOrder) {
    struct Case {
        const char* name;
        Variant value;
        bool found;
        bool keyed; // rows before it may be left to read
    };
    const Case cases[] = {
        {"first row", Variant(Code(1)), true, true},
        {"middle", Variant(Code(150)), true, true},
        {"last row", Variant(Code(kRows)), true, true},
        {"absent", Variant(QStringLiteral("KA150X")), false, false},
        {"before every row", Variant(QStringLiteral("A")), false, false},
        {"after every row", Variant(QStringLiteral("ZZ")), false, false},
        {"longer than the column", Variant(QStringLiteral("KA150-TOO-LONG")), false, false},
        {"null", Variant::Null(), false, false},
    };
    auto plain = Table();
    const QStringList all = All(*plain);
    ASSERT_EQ(all.size(), kRows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plain->First();
        const bool expected = plain->Locate(QStringLiteral("COD"), c.value);
        const QString where = Cod(*plain);
        auto keyed = Table();
        EXPECT_EQ(keyed->LocateKeyed(QStringLiteral("COD"), c.value), expected);
        EXPECT_EQ(expected, c.found);
        EXPECT_EQ(Cod(*keyed), where);
        EXPECT_EQ(keyed->HasEarlierRows(), c.keyed);
        EXPECT_EQ(keyed->Bof(), plain->Bof());
        // Up from there, the rows before it in reverse order; then all of them from the start.
        const int at = int(all.indexOf(where));
        QStringList before = all.mid(0, at + 1);
        std::reverse(before.begin(), before.end());
        EXPECT_EQ(Backwards(*keyed), before);
        EXPECT_EQ(All(*keyed), all);
        EXPECT_EQ(keyed->RecordCount(), kRows);
    }
}

// Keys under an accent- and case-insensitive collation, a descending order, a qualified column
// and a condition of the statement's own: the keyed statements sort and filter as the select.
TEST_F(KeyedOpenTest, CollationsDescendingOrdersAndOwnConditionsKeepTheSelectsOrder) {
    struct Case {
        const char* name;
        QString select;
        QString value;
        bool keyed;
    };
    const Case cases[] = {
        {"collation", QStringLiteral("select * from KO_ACC order by COD"), QStringLiteral("bote"),
         true},
        {"collation, other spelling", QStringLiteral("select * from KO_ACC order by COD"),
         QStringLiteral("BOTE"), false},
        {"collation, descending", QStringLiteral("select * from KO_ACC A order by A.COD desc"),
         QStringLiteral("Bélgica"), true},
        {"own condition, qualified",
         QStringLiteral("select T.* from KO_ART T where T.GRUPO = 3 or T.GRUPO = 5 order by "
                        "T.COD"),
         Code(201), true},
        {"descending, quoted", QStringLiteral("select * from KO_ART order by \"COD\" descending"),
         Code(120), true},
        // Statements that cannot take the keyed form: the plain open and Locate.
        {"two order columns", QStringLiteral("select * from KO_ART order by COD, NOMBRE"),
         Code(150), false},
        {"not the key", QStringLiteral("select * from KO_ART order by GRUPO"), Code(150), false},
        {"position", QStringLiteral("select * from KO_ART order by 1"), Code(150), false},
        {"collate", QStringLiteral("select * from KO_ACC order by COD collate UNICODE"),
         QStringLiteral("bote"), false},
        {"union",
         QStringLiteral("select * from KO_ART where GRUPO = 1 union all select * from KO_ART "
                        "where GRUPO = 2 order by 1"),
         Code(8), false},
        {"first", QStringLiteral("select first 200 * from KO_ART order by COD"), Code(150), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = Query(c.select);
        const QStringList all = All(*plain);
        plain->First();
        const bool expected = plain->Locate(QStringLiteral("COD"), Variant(c.value));
        auto keyed = Query(c.select);
        EXPECT_EQ(keyed->LocateKeyed(QStringLiteral("COD"), Variant(c.value)), expected);
        EXPECT_EQ(Cod(*keyed), Cod(*plain));
        EXPECT_EQ(keyed->HasEarlierRows(), c.keyed);
        const int at = int(all.indexOf(Cod(*plain)));
        QStringList before = all.mid(0, at + 1);
        std::reverse(before.begin(), before.end());
        EXPECT_EQ(Backwards(*keyed), before);
        EXPECT_EQ(All(*keyed), all);
    }
    // A parameter of the select's own: not keyed, but found.
    auto withParam = std::make_unique<TIBDataSet>();
    withParam->SetDatabase(db.get());
    withParam->SetTransaction(tr.get());
    withParam->SetSelectSQL(QStringLiteral("select * from KO_ART where GRUPO <> :G order by COD"));
    withParam->PKFields().Add(QStringLiteral("COD"));
    withParam->ParamByName(QStringLiteral("G")).SetAsInteger(6);
    withParam->Open();
    EXPECT_TRUE(withParam->LocateKeyed(QStringLiteral("COD"), Variant(Code(150))));
    EXPECT_FALSE(withParam->HasEarlierRows());
    EXPECT_EQ(Cod(*withParam), Code(150));
}

// Each operation that needs the rows before the value reads them and answers as on a plain open.
TEST_F(KeyedOpenTest, TheRowsBeforeTheValueArriveWhenAnOperationNeedsThem) {
    struct Case {
        const char* name;
        std::function<QString(TIBTable&)> run;
        QString expected;
        bool allRead;
    };
    const Case cases[] = {
        {"Prior",
         [](TIBTable& t) {
             t.Prior();
             return Cod(t);
         },
         Code(199), false},
        {"MoveBy past a block",
         [](TIBTable& t) {
             const int moved = t.MoveBy(-150);
             return QString::number(moved) + u' ' + Cod(t);
         },
         QStringLiteral("-150 ") + Code(50), false},
        {"MoveBy past the first row",
         [](TIBTable& t) {
             const int moved = t.MoveBy(-1000);
             return QString::number(moved) + u' ' + Cod(t) + (t.Bof() ? " bof" : "");
         },
         QStringLiteral("-199 ") + Code(1) + QStringLiteral(" bof"), true},
        {"First",
         [](TIBTable& t) {
             t.First();
             return Cod(t);
         },
         Code(1), true},
        {"RecNo", [](TIBTable& t) { return QString::number(t.RecNo()); }, QStringLiteral("200"),
         true},
        {"SetRecNo",
         [](TIBTable& t) {
             t.SetRecNo(3);
             return Cod(t);
         },
         Code(3), true},
        {"RecordCount", [](TIBTable& t) { return QString::number(t.RecordCount()); },
         QStringLiteral("300"), true},
        {"Locate",
         [](TIBTable& t) {
             return t.Locate(QStringLiteral("NOMBRE"), Variant(QStringLiteral("Nombre 7")))
                        ? Cod(t)
                        : QString();
         },
         Code(7), true},
        {"Lookup",
         [](TIBTable& t) {
             return t.Lookup(QStringLiteral("COD"), Variant(Code(12)), QStringLiteral("NOMBRE"))
                 .AsString();
         },
         QStringLiteral("Nombre 12"), true},
        {"a view asking for rows above",
         [](TIBTable& t) {
             // A first block comes; the value's row stays current, moved down by it.
             const int placed = t.FetchEarlierRows(10);
             const TDataSet::TRowRead above(t, t.CursorRow() - 1);
             return QString::number(placed) + u' ' + QString::number(t.CursorRow()) + u' ' + Cod(t);
         },
         QStringLiteral("64 64 ") + Code(199), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Table();
        ASSERT_TRUE(t->LocateKeyed(QStringLiteral("COD"), Variant(Code(200))));
        EXPECT_EQ(c.run(*t), c.expected);
        EXPECT_EQ(t->HasEarlierRows(), !c.allRead);
        EXPECT_EQ(All(*t).size(), kRows);
    }
}

// Bookmarks taken before the earlier rows arrived name the same rows afterwards.
TEST_F(KeyedOpenTest, BookmarksKeepTheirRowsWhenEarlierRowsArrive) {
    auto t = Table();
    ASSERT_TRUE(t->LocateKeyed(QStringLiteral("COD"), Variant(Code(200))));
    const QByteArray value = t->GetBookmark();
    t->Next();
    const QByteArray next = t->GetBookmark();
    t->MoveBy(-100); // a block or two read
    const QByteArray earlier = t->GetBookmark();
    EXPECT_EQ(Cod(*t), Code(101));
    t->First();
    t->GotoBookmark(value);
    EXPECT_EQ(Cod(*t), Code(200));
    EXPECT_EQ(t->RecNo(), 200);
    t->GotoBookmark(next);
    EXPECT_EQ(Cod(*t), Code(201));
    t->GotoBookmark(earlier);
    EXPECT_EQ(Cod(*t), Code(101));
    EXPECT_LT(t->CompareBookmarks(earlier, value), 0);
    EXPECT_LT(t->CompareBookmarks(value, next), 0);
    EXPECT_EQ(t->RowBookmark(t->BookmarkRow(value)), value);
}

// Editing, inserting and deleting while only the rows from the value onwards are there.
TEST_F(KeyedOpenTest, EditPostInsertAndDeleteWhilePartlyRead) {
    auto t = Table();
    ASSERT_TRUE(t->LocateKeyed(QStringLiteral("COD"), Variant(Code(200))));
    TField* nombre = t->FieldByName(QStringLiteral("NOMBRE"));
    t->Edit();
    nombre->SetAsString(QStringLiteral("cambiado"));
    t->Post();
    EXPECT_EQ(Cod(*t), Code(200));
    EXPECT_TRUE(t->HasEarlierRows());
    // An insert before the value's row, then the row above it is the one before the value.
    t->Insert();
    t->FieldByName(QStringLiteral("COD"))->SetAsString(QStringLiteral("KA199B"));
    t->Post();
    EXPECT_EQ(Cod(*t), QStringLiteral("KA199B"));
    t->Prior();
    EXPECT_EQ(Cod(*t), Code(199));
    const QStringList all = All(*t);
    EXPECT_EQ(all.size(), kRows + 1);
    EXPECT_EQ(all.indexOf(QStringLiteral("KA199B")), 199);
    EXPECT_EQ(Scalar(QStringLiteral("select NOMBRE from KO_ART where COD = 'KA200'")),
              QStringLiteral("cambiado"));
    // The last row of the table, and the only one read: deleting it lands on the one before.
    auto last = Table();
    ASSERT_TRUE(last->LocateKeyed(QStringLiteral("COD"), Variant(Code(kRows))));
    last->Delete();
    EXPECT_FALSE(last->IsEmpty());
    EXPECT_EQ(Cod(*last), Code(kRows - 1));
    EXPECT_EQ(last->RecordCount(), kRows); // the row inserted above counts
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from KO_ART")), QString::number(kRows));
}

} // namespace
