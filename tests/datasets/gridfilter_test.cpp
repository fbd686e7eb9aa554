// A grid's filter and sort on joins the engine merges (USING, NATURAL), on a UNION and on joins
// written with the engine's other spellings: the rows shown are those of the same condition
// written by hand, and a join the analysis cannot read is refused instead of guessed.
#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks a data source's filters and sorts by running real statements and comparing what the
// dataset then shows with a second dataset opened on equivalent SQL written by hand. SetUp fills
// four small tables, DataSet builds an unopened dataset on the fixture's connection and
// transaction, and the helpers read it out as text. Filter checks compare whole rows without
// regard to order, while sort checks compare one column in the order read. A last test checks that
// a refused filter or sort changes nothing.
class GridFilterTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        // The rows are chosen so that the kinds of join differ. USING (ID) matches IDs 1, 2 and 3,
        // but NATURAL also compares X, and ID 2 has 20 against 99, so only 1 and 3 remain. ID 4
        // exists only in FA and ID 5 only in FB, which gives the outer joins unmatched rows on
        // both sides.
        Exec({"create table FA (ID integer, X integer, Z varchar(5))",
              "create table FB (ID integer, Y integer, X integer)",
              "create table EMI (NUM varchar(5), IMPORTE numeric(15,2))",
              "create table REC (NUM varchar(5), IMPORTE numeric(15,2))",
              "insert into FA values (1, 10, 'a')", "insert into FA values (2, 20, 'b')",
              "insert into FA values (3, 30, 'c')", "insert into FA values (4, null, 'd')",
              "insert into FB values (1, null, 10)", "insert into FB values (2, 5, 99)",
              "insert into FB values (3, 7, 30)", "insert into FB values (5, 9, 50)",
              "insert into EMI values ('E1', 10)", "insert into EMI values ('E2', 40)",
              "insert into REC values ('R1', 20)", "insert into REC values ('R2', 30)"});
    }

    // The dataset comes back closed, so a test can attach a data source to it before opening it.
    std::unique_ptr<TQelIBDataSet> DataSet(const QString& sql) {
        auto ds = std::make_unique<TQelIBDataSet>();
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        ds->SetSelectSQL(sql);
        return ds;
    }

    // Every row as "v1|v2|...", in the order read; sorted when `sorted`.
    static QStringList Rows(TDataSet* ds, bool sorted) {
        QStringList rows;
        // The walk moves the dataset's own cursor and leaves it at the end.
        for (ds->First(); !ds->Eof(); ds->Next()) {
            QStringList values;
            for (const TField* field : ds->Fields().List())
                values << (field->IsNull() ? QStringLiteral("<null>") : field->AsString());
            rows << values.join(u'|');
        }
        // Without an order by the engine promises no row order, so sorting the texts makes two
        // results comparable.
        if (sorted)
            rows.sort();
        return rows;
    }

    // The rows of a statement written by hand.
    QStringList Expected(const QString& sql, bool sorted) {
        auto ds = DataSet(sql);
        ds->Open();
        return Rows(ds.get(), sorted);
    }

    // The values of one column in the order read.
    static QStringList Column(TDataSet* ds, const QString& name) {
        // Keeps the order read, since that order is what the sort checks compare.
        QStringList values;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            const TField* field = ds->FieldByName(name);
            values << (field->IsNull() ? QStringLiteral("<null>") : field->AsString());
        }
        return values;
    }
};

TEST_F(GridFilterTest, FilterAndSortGiveTheRowsOfTheSameConditionWrittenByHand) {
    struct Case {
        const char* sql;
        const char* field;
        const char* filter;
        const char* byHand;     // the statement with the filter's condition written out
        const char* sortByHand; // the column the engine sorts by for that field
    };
    // Each filter is traced to the column it must reach. In the full join "4,5" needs the
    // coalesce, because ID 4 has no FB row and ID 5 no FA row. The conditions != 0 and ~= 0
    // exclude no row, so the handwritten statements can omit them, while !> 2 is kept as <= 2. The
    // filter "E" on the union leaves E1 and E2, so EMI alone is enough by hand.
    const Case cases[] = {
        {"select * from FA join FB using (ID)", "Y", "''",
         "select * from FA join FB using (ID) where FB.Y is null", "FB.Y"},
        {"select * from FA join FB using (ID)", "Z", "b,c",
         "select * from FA join FB using (ID) where FA.Z in ('b', 'c')", "FA.Z"},
        {"select * from FA natural join FB", "Y", "=7",
         "select * from FA natural join FB where FB.Y = 7", "FB.Y"},
        {"select * from FA natural join FB", "Z", "c",
         "select * from FA natural join FB where FA.Z = 'c'", "FA.Z"},
        {"select * from FA left join FB using (ID)", "Y", "''",
         "select * from FA left join FB using (ID) where FB.Y is null", "FB.Y"},
        {"select * from FA right join FB using (ID)", "ID", "=5",
         "select * from FA right join FB using (ID) where FB.ID = 5", "FB.ID"},
        {"select * from FA full join FB using (ID)", "ID", "4,5",
         "select * from FA full join FB using (ID) where coalesce(FA.ID, FB.ID) in (4, 5)",
         "coalesce(FA.ID, FB.ID)"},
        {"select * from FA f join FB g using (ID) join FA h using (ID)", "Y", ">5",
         "select * from FA f join FB g using (ID) join FA h using (ID) where g.Y > 5", "g.Y"},
        {"select NUM, IMPORTE from EMI union all select NUM, IMPORTE from REC", "NUM", "E",
         "select NUM, IMPORTE from EMI where NUM starting with 'E'", "2"},
        {"select NUM, IMPORTE from EMI union select NUM, IMPORTE from REC order by 1", "IMPORTE",
         ">15",
         "select NUM, IMPORTE from EMI where IMPORTE > 15 union select NUM, IMPORTE from REC "
         "where IMPORTE > 15",
         "2"},
        {"select a.ID, b.Y as X from FA a join FB b on b.ID = a.ID where a.ID != 0", "X", "=7",
         "select a.ID, b.Y as X from FA a join FB b on b.ID = a.ID where b.Y = 7", "b.Y"},
        {"select a.ID, b.Y as X from FA a join FB b on b.ID ^= -a.ID where a.ID ~= 0", "X", ">6",
         "select a.ID, b.Y as X from FA a join FB b on b.ID <> -a.ID where b.Y > 6", "b.Y"},
        {"select a.ID, b.Y as X -- the other table's value\n"
         "from FA a join FB b on b.ID = a.ID where a.ID !> 2 /* the first two */",
         "X", "''",
         "select a.ID, b.Y as X from FA a join FB b on b.ID = a.ID where a.ID <= 2 "
         "and b.Y is null",
         "b.Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SCOPED_TRACE(c.field);
        // Declared before the data source, so the source is destroyed first and never outlives the
        // dataset it points to.
        auto ds = DataSet(QString::fromUtf8(c.sql));
        TQelDataSource source;
        source.SetDataSet(ds.get());
        ds->Open();
        // The unfiltered rows, kept to prove later that clearing the filter restores them.
        const QStringList all = Rows(ds.get(), true);
        EXPECT_EQ(ErrorOf([&] {
                      source.AddFiltro(QString::fromUtf8(c.field), QString::fromUtf8(c.filter));
                  }),
                  QString());
        const QStringList expected = Expected(QString::fromUtf8(c.byHand), true);
        // Two empty results would compare equal and prove nothing, so each case must leave at
        // least one row.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(Rows(ds.get(), true), expected);
        // The filter has to go before the sort checks, whose handwritten statement carries no
        // filter condition.
        source.BorrarFiltros();
        EXPECT_EQ(Rows(ds.get(), true), all);

        // The sort: the column's values in the order of the same sort written by hand (the
        // value of the field, so that ties cannot differ).
        for (const bool ascending : {true, false}) {
            EXPECT_EQ(ErrorOf([&] { source.AddOrden(QString::fromUtf8(c.field), ascending); }),
                      QString());
            QString byHand = QString::fromUtf8(c.sql);
            // A statement can hold one final order by, so its own is cut off before the tested one
            // is appended.
            const qsizetype order = byHand.indexOf(QLatin1String(" order by "));
            if (order >= 0)
                byHand.truncate(order);
            QString key = QString::fromUtf8(c.sortByHand);
            // Wrapped as a derived table, the union exposes its columns by name to the outer order
            // by. The test also matches "union all".
            if (byHand.contains(QLatin1String(" union ")))
                byHand = QStringLiteral("select * from (") + byHand + QStringLiteral(") U");
            // "2" serves here as a marker for the union cases, not as a position: for NUM, the
            // first column, it becomes "order by NUM".
            if (key == QLatin1String("2"))
                key = QString::fromUtf8(c.field);
            byHand += QStringLiteral(" order by ") + key +
                      (ascending ? QString() : QStringLiteral(" desc"));
            auto sorted = DataSet(byHand);
            sorted->Open();
            EXPECT_EQ(Column(ds.get(), QString::fromUtf8(c.field)),
                      Column(sorted.get(), QString::fromUtf8(c.field)))
                << byHand.toStdString();
            // Cleared so the descending pass, and then the next case, start without a sort.
            source.BorrarOrden();
        }
    }
}

// A join the analysis cannot read: a bare column name could be another table's, so the filter
// and the sort are refused with the reason and the grid keeps its rows.
TEST_F(GridFilterTest, AJoinTheAnalysisCannotReadRefusesTheFilterAndTheSort) {
    // The window function is what sets this select apart from the readable joins above. Its X is
    // b.Y, yet FA and FB each have an X of their own: "=7" on b.Y would keep ID 3, while on either
    // real X it would keep nothing.
    auto ds = DataSet(QStringLiteral(
        "select a.ID, b.Y as X, row_number() over (order by a.ID) as N from FA a join FB b on "
        "b.ID = a.ID"));
    TQelDataSource source;
    source.SetDataSet(ds.get());
    ds->Open();
    const QStringList all = Rows(ds.get(), true);
    // Both calls must give this exact text, so rewording the message means changing it here too.
    const QString refused =
        QStringLiteral("No se puede filtrar ni ordenar por el campo X: no se ha podido analizar "
                       "la instrucción de la rejilla para saber de qué tabla procede.");
    EXPECT_EQ(ErrorOf([&] { source.AddFiltro(QStringLiteral("X"), QStringLiteral("=7")); }),
              refused);
    // A refused filter must not stay in the list, where it would still count as active.
    EXPECT_EQ(source.Filtros().Count(), 0);
    EXPECT_EQ(ErrorOf([&] { source.AddOrden(QStringLiteral("X")); }), refused);
    EXPECT_EQ(source.Orden().Count(), 0);
    EXPECT_EQ(Rows(ds.get(), true), all);
}

} // namespace
