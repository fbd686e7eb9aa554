// Filters typed under a column turned into conditions: the SQL form run against the embedded
// engine inside a system filter, the memory-table form, and the values that must never leave
// their literal.
#include "dbutils/dictionary/qelfiltrosql.h"

#include "base/qelutils.h"
#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibcustomdataset.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using Ids = QSet<int>;

// The part of each row that the C++ side needs to know. NamesWhere works out expected results from
// this table, so it has to agree with what SetUp inserts. An empty optional stands for a NULL
// name, which is different from an empty text.
struct Row {
    int id;
    int empresa;
    std::optional<QString> nombre;
};

// Company 1 holds the rows a filter may reach; company 2 repeats some names so that a condition
// escaping the system filter shows up as an extra row.
const Row kRows[] = {
    {1, 1, QStringLiteral("JUAN")},
    {2, 1, QStringLiteral("PEDRO")},
    {3, 1, QStringLiteral("JUANA")},
    {4, 1, QStringLiteral("ANA JUAN")},
    {5, 1, std::nullopt},
    {6, 1, QStringLiteral("José María")},
    {7, 1, QStringLiteral("x' OR 1=1 --")},
    {8, 1, QStringLiteral(") OR (1=1")},
    {9, 1, QStringLiteral("O'NEIL")},
    {10, 1, QStringLiteral("'")},
    {11, 1, QStringLiteral("a; DELETE FROM FILTRO_PRUEBA; --")},
    {12, 1, QStringLiteral("/* nota */")},
    {13, 1, QStringLiteral("di \"hola\"")},
    {14, 1, QStringLiteral("x' OR 1=1 -- y más")},
    {20, 2, QStringLiteral("JUAN")},
    {21, 2, QStringLiteral("x' OR 1=1 --")},
    {22, 2, QStringLiteral(") OR (1=1")},
    {23, 2, QStringLiteral("PEDRO")},
};

// Renders a name as an SQL literal by wrapping it in apostrophes and doubling those inside, so
// O'NEIL becomes 'O''NEIL'. A missing name becomes the bare word null, without quotes, so the
// column is really NULL and not the text "null".
QString SqlText(const std::optional<QString>& v) {
    if (!v)
        return QStringLiteral("null");
    // QString::replace changes the string in place, so the work is done on a copy and the shared
    // row table stays as it is.
    QString s = *v;
    return u'\'' + s.replace(u'\'', QLatin1String("''")) + u'\'';
}

// Gives each test a freshly filled table and an open query over it. The query is the dataset
// handed to FiltroToSQL, which needs it to learn the kind of each column. The conditions are then
// run by separate statements built in Select.
class FiltroToSQLTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        // One column per kind of value a filter treats differently: text, scaled number, integer,
        // date, timestamp, time and text blob. The length of NOMBRE matters to the folding test,
        // which expects its size in bytes: 40 characters of up to 4 bytes make 160.
        Exec({"create table FILTRO_PRUEBA (ID integer not null primary key, COD_EMPRESA integer "
              "not null, NOMBRE varchar(40), IMPORTE numeric(15,2), CANTIDAD integer, FECHA date, "
              "MOMENTO timestamp, HORA time, NOTAS blob sub_type text)"});
        // Entries are found by position, id minus one, so the order here must follow the ids and
        // there must be one entry for each id from 1 to 6.
        const char* extra[] = {
            // IMPORTE, CANTIDAD, FECHA, MOMENTO, HORA, NOTAS of rows 1 to 6
            "10, 1, '2024-02-01', '2024-02-01 10:30:00', '10:30:00', 'Nota de MARÍA'",
            "20, 2, '2024-03-15', '2024-03-15 08:00:00', '08:00:00', null",
            "100, 3, '2023-12-31', null, null, 'otra'",
            "5.5, -4, '2024-01-01', null, null, null",
            "null, null, null, null, null, null",
            "250, 6, '2024-02-29', null, null, 'de maria'",
        };
        for (const Row& r : kRows) {
            // Rows after the sixth get zero amounts and NULL dates. That is why "..100" on IMPORTE
            // also selects rows 7 to 14, while row 5 (NULL) and row 6 (250) stay out, and why an
            // empty-value filter on FECHA selects rows 5 and 7 to 14.
            const QString values = r.id <= 6 ? QString::fromUtf8(extra[r.id - 1])
                                             : QStringLiteral("0, 0, null, null, null, null");
            // The name and the remaining values go in through one two-argument call, which fills
            // both places in a single pass. Text brought in by the name is therefore not searched
            // again for a place marker.
            Sql(QStringLiteral("insert into FILTRO_PRUEBA values (%1, %2, %3, %4)")
                    .arg(r.id)
                    .arg(r.empresa)
                    .arg(SqlText(r.nombre), values))
                ->ExecQuery();
        }
        // The rows are committed before the query opens, and the query then works in the new
        // transaction.
        tr->Commit();
        tr->StartTransaction();
        // The query is opened, not just prepared, so its field objects exist when a filter is
        // converted. FoldingHoldsOnADatasetPreparedButNotYetOpen covers the other state and
        // compares its results with this one.
        query = std::make_unique<TIBQuery>();
        query->SetDatabase(db.get());
        query->SetTransaction(tr.get());
        query->SetSQLText(QStringLiteral("select * from FILTRO_PRUEBA"));
        query->Open();
    }
    void TearDown() override {
        // The query was given plain pointers to the database and the transaction, so it has to go
        // before the base fixture takes those down.
        query.reset();
        SqlFixture::TearDown();
    }

    // Converts one filter against the open query and returns the text. With no reference given,
    // the field name is also what appears in the condition, so field NOMBRE with "=JUAN" gives
    // NOMBRE='JUAN'. An invalid filter raises out of this helper, and callers that expect that
    // wrap the call in ErrorOf.
    QString Condition(const QString& field, const QString& filter, bool ignoreCase = false,
                      const QString& ref = QString()) {
        // Starting from a non-empty text makes a call that leaves its output untouched show up as
        // "old" instead of passing for an empty condition.
        QString condition = QStringLiteral("old");
        FiltroToSQL(query.get(), field, ref.isEmpty() ? field : ref, filter, ignoreCase, condition);
        return condition;
    }

    // The company-1 rows the condition selects, inside the system filter the way the data
    // source combines them.
    Ids Select(const QString& condition, const QString& alias = QString()) {
        // With alias F the statement reads "select F.ID from FILTRO_PRUEBA F where F.COD_EMPRESA =
        // 1 AND (...)", so conditions written against F.NOMBRE resolve. With no alias both places
        // are left blank.
        const QString prefix = alias.isEmpty() ? QString() : alias + u'.';
        // The brackets around the condition are essential. AND binds tighter than or, so without
        // them "NOMBRE LIKE 'JUAN%' or NOMBRE LIKE 'PEDRO%'" would also bring back row 23, the
        // PEDRO of company 2. All three texts are filled in one pass, so a pattern such as '%10%'
        // in the condition is not mistaken for a place marker.
        auto sql = Sql(QStringLiteral("select %1ID from FILTRO_PRUEBA %2 where %1COD_EMPRESA = 1 "
                                      "AND (%3)")
                           .arg(prefix, alias, condition));
        sql->ExecQuery();
        Ids ids;
        while (!sql->Eof()) {
            ids.insert(sql->Fields(0).AsInteger());
            sql->Next();
        }
        return ids;
    }

    // The company-1 rows whose name satisfies `test`.
    static Ids NamesWhere(const std::function<bool(const QString&)>& test) {
        // Rows with no name are left out even when the test is a negative one. This mirrors SQL,
        // where a comparison or NOT LIKE on NULL is not true, so row 5 is not expected for "¿x" or
        // "<>x".
        Ids ids;
        for (const Row& r : kRows)
            if (r.empresa == 1 && r.nombre && test(*r.nombre))
                ids.insert(r.id);
        return ids;
    }

    std::unique_ptr<TIBQuery> query;
};

// The company-1 rows that have a name, which is every one but row 5. The same set serves for
// "IMPORTE is not NULL", because row 5 is also the one row of that company without an amount.
// Adding a row to kRows means updating this set.
const Ids kNamed = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Each case is checked twice: the exact text of the condition, and the rows the engine returns for
// it. The first catches a change in wording that happens to select the same rows, the second a
// condition that looks right but means something else.
TEST_F(FiltroToSQLTest, WritesEachFormOfTheSyntaxAndTheEngineSelectsWhatItMeans) {
    // The variable holds a whole filter, operator included. The case "@FILTRO_NOMBRE" must
    // therefore give the equality NOMBRE='PEDRO' and not a search for names starting with
    // "=PEDRO".
    SetVar(QStringLiteral("FILTRO_NOMBRE"), QStringLiteral("=PEDRO"));
    // A value without an operator means "starts with" on text and "equals" on numbers. A comma
    // becomes "or" and an asterisk "and", with no brackets added, so SQL precedence applies: "=
    // 5.5,>=-1e3*<0" reads as 5.5, or else between -1000 and 0, and finds just row 4. A contains
    // filter on a number works on its text: " 5" finds 5.50 and 250.00, rows 4 and 6.
    const struct {
        const char* field;
        QString filter;
        QString sql;
        Ids rows;
    } cases[] = {
        {"NOMBRE", QStringLiteral("JUAN"), QStringLiteral("NOMBRE LIKE 'JUAN%'"), {1, 3}},
        {"NOMBRE", QStringLiteral("=JUAN"), QStringLiteral("NOMBRE='JUAN'"), {1}},
        {"NOMBRE", QStringLiteral(" JUAN"), QStringLiteral("NOMBRE LIKE '%JUAN%'"), {1, 3, 4}},
        {"NOMBRE", QStringLiteral("¿JUAN"), QStringLiteral("NOMBRE NOT LIKE '%JUAN%'"),
         kNamed - Ids{1, 3, 4}},
        {"NOMBRE",
         QStringLiteral("JUAN,PEDRO"),
         QStringLiteral("NOMBRE LIKE 'JUAN%' or NOMBRE LIKE 'PEDRO%'"),
         {1, 2, 3}},
        {"NOMBRE",
         QStringLiteral("A*B"),
         QStringLiteral("NOMBRE LIKE 'A%' and NOMBRE LIKE 'B%'"),
         {}},
        {"NOMBRE", QStringLiteral("''"), QStringLiteral("NOMBRE  IS NULL"), {5}},
        {"NOMBRE", QStringLiteral("=''"), QStringLiteral("NOMBRE IS NULL"), {5}},
        {"NOMBRE", QStringLiteral("<>''"), QStringLiteral("NOMBRE IS NOT NULL"), kNamed},
        {"IMPORTE",
         QStringLiteral("10..20"),
         QStringLiteral("IMPORTE>=10 and IMPORTE<=20"),
         {1, 2}},
        {"IMPORTE",
         QStringLiteral("..100"),
         QStringLiteral("IMPORTE<=100"),
         {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"FECHA", QStringLiteral("=1/2/2024"), QStringLiteral("FECHA='2024-02-01'"), {1}},
        // Later values keep their own ending: no wildcard carried over from JUAN.
        {"NOMBRE",
         QStringLiteral("JUAN,=PEDRO"),
         QStringLiteral("NOMBRE LIKE 'JUAN%' or NOMBRE='PEDRO'"),
         {1, 2, 3}},
        {"NOMBRE",
         QStringLiteral("¿JUAN*=PEDRO"),
         QStringLiteral("NOMBRE NOT LIKE '%JUAN%' and NOMBRE='PEDRO'"),
         {2}},
        // Two blanks: the second starts the value.
        {"NOMBRE", QStringLiteral("  JUAN"), QStringLiteral("NOMBRE LIKE '% JUAN%'"), {4}},
        {"NOMBRE",
         QStringLiteral("JUAN,''"),
         QStringLiteral("NOMBRE LIKE 'JUAN%' or NOMBRE  IS NULL"),
         {1, 3, 5}},
        // The empty value is a NULL test wherever it stands in the list.
        {"NOMBRE",
         QStringLiteral("'',JUAN"),
         QStringLiteral("NOMBRE  IS NULL or NOMBRE LIKE 'JUAN%'"),
         {1, 3, 5}},
        {"NOMBRE",
         QStringLiteral("A..JUAN"),
         QStringLiteral("NOMBRE>='A' and NOMBRE<='JUAN'"),
         {1, 4}},
        {"NOMBRE", QStringLiteral("@FILTRO_NOMBRE"), QStringLiteral("NOMBRE='PEDRO'"), {2}},
        {"IMPORTE", QStringLiteral("10"), QStringLiteral("IMPORTE=10"), {1}},
        {"IMPORTE", QStringLiteral("<>''"), QStringLiteral("IMPORTE IS NOT NULL"), kNamed},
        {"IMPORTE", QStringLiteral("''"), QStringLiteral("IMPORTE IS NULL"), {5}},
        {"IMPORTE",
         QStringLiteral("= 5.5,>=-1e3*<0"),
         QStringLiteral("IMPORTE= 5.5 or IMPORTE>=-1e3 and IMPORTE<0"),
         {4}},
        {"IMPORTE", QStringLiteral(" 5"), QStringLiteral("IMPORTE LIKE '%5%'"), {4, 6}},
        {"CANTIDAD", QStringLiteral("<0,6"), QStringLiteral("CANTIDAD<0 or CANTIDAD=6"), {4, 6}},
        {"FECHA",
         QStringLiteral("''"),
         QStringLiteral("FECHA IS NULL"),
         {5, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"FECHA",
         QStringLiteral("1/1/2024..29/2/2024"),
         QStringLiteral("FECHA>='2024-01-01' and FECHA<='2024-02-29'"),
         {1, 4, 6}},
        {"FECHA", QStringLiteral("<2024-01-01"), QStringLiteral("FECHA<'2024-01-01'"), {3}},
        {"MOMENTO",
         QStringLiteral("=1/2/2024 10:30"),
         QStringLiteral("MOMENTO='2024-02-01 10:30:00'"),
         {1}},
        {"MOMENTO", QStringLiteral(">=15/3/2024"), QStringLiteral("MOMENTO>='2024-03-15'"), {2}},
        {"HORA", QStringLiteral("<9:00"), QStringLiteral("HORA<'09:00:00'"), {2}},
        // A repeated contains marker is one marker (no stray "?" in the statement); a marker
        // before "=" makes a pattern compared for equality.
        {"NOMBRE", QStringLiteral("??JUAN"), QStringLiteral("NOMBRE LIKE '%JUAN%'"), {1, 3, 4}},
        {"NOMBRE", QStringLiteral(" =JUAN"), QStringLiteral("NOMBRE='%JUAN%'"), {}},
        // Comparison characters inside a value are part of it.
        {"NOMBRE", QStringLiteral("1=1"), QStringLiteral("NOMBRE LIKE '1=1%'"), {}},
        // Day-first dates are written the ISO way in every literal of the SQL form.
        {"NOMBRE", QStringLiteral("=1/2/2024"), QStringLiteral("NOMBRE='2024-02-01'"), {}},
        // A name the dataset does not have is a text field.
        {"NOMBRE_X", QStringLiteral("5"), QStringLiteral("NOMBRE_X LIKE '5%'"), {}},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromLatin1(c.field);
        const QString sql = Condition(field, c.filter);
        EXPECT_EQ(sql, c.sql) << qPrintable(c.filter);
        // NOMBRE_X is not a column of the table, so its condition is compared as text only. The
        // engine could not run it.
        if (field != QLatin1String("NOMBRE_X")) {
            EXPECT_EQ(Select(sql), c.rows) << qPrintable(sql);
        }
    }
}

// Condition starts its output at "old", so an empty result here proves that the old text was
// cleared. The filter may be empty as typed or become empty once its variable is replaced, and
// both must mean "no condition" without raising an error.
TEST_F(FiltroToSQLTest, EmptyFilterGivesEmptyCondition) {
    SetVar(QStringLiteral("FILTRO_VACIO"), QString());
    EXPECT_EQ(Condition(QStringLiteral("NOMBRE"), QString()), QString());
    EXPECT_EQ(Condition(QStringLiteral("NOMBRE"), QStringLiteral("@FILTRO_VACIO")), QString());
}

TEST_F(FiltroToSQLTest, FoldsCaseAndAccentsOfTextAndMemoColumns) {
    // The field name is used to find the column's definition and the reference is what gets
    // written, so the two are given separately. The row sets rest on row 6, "José María" with the
    // note "de maria", and on row 1, whose note has "MARÍA". An unaccented lowercase filter must
    // reach them all.
    const struct {
        const char* field;
        QString ref;
        QString filter;
        QString sql;
        Ids rows;
    } cases[] = {
        // The size is the field's: bytes of the UTF8 column. The company database is UTF8, so
        // its columns are folded in UTF8.
        {"NOMBRE",
         QStringLiteral("NOMBRE"),
         QStringLiteral("jose"),
         QStringLiteral("CAST(NOMBRE AS VARCHAR(160) CHARACTER SET UTF8) COLLATE UNICODE_CI_AI "
                        "LIKE 'jose%'"),
         {6}},
        {"NOMBRE",
         QStringLiteral("F.NOMBRE"),
         QStringLiteral(" maria"),
         QStringLiteral("CAST(F.NOMBRE AS VARCHAR(160) CHARACTER SET UTF8) COLLATE "
                        "UNICODE_CI_AI LIKE '%maria%'"),
         {6}},
        {"NOTAS",
         QStringLiteral("F.NOTAS"),
         QStringLiteral(" maria"),
         QStringLiteral("CAST(F.NOTAS AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8) COLLATE "
                        "UNICODE_CI_AI LIKE '%maria%'"),
         {1, 6}},
        // Other kinds keep the plain reference.
        {"IMPORTE",
         QStringLiteral("F.IMPORTE"),
         QStringLiteral("10"),
         QStringLiteral("F.IMPORTE=10"),
         {1}},
    };
    for (const auto& c : cases) {
        const QString sql = Condition(QString::fromLatin1(c.field), c.filter, true, c.ref);
        EXPECT_EQ(sql, c.sql);
        // The statement always gives the table the alias F here. The first case, whose reference
        // has no prefix, still resolves because there is a single table.
        EXPECT_EQ(Select(sql, QStringLiteral("F")), c.rows) << qPrintable(sql);
    }
}

// The dictionary is loaded while a dataset is prepared but not yet open: its filters fold case
// and accents from the column's definition just as they do once the fields exist.
TEST_F(FiltroToSQLTest, FoldingHoldsOnADatasetPreparedButNotYetOpen) {
    // A second name that differs from row 6 in case and accents: "jose maria" has to find both
    // "José María" and "JOSE MARIA RUIZ". Its NOTAS is left NULL, so the search in the notes must
    // still give rows 1 and 6 alone.
    Sql(QStringLiteral("insert into FILTRO_PRUEBA (ID, COD_EMPRESA, NOMBRE) values (15, 1, "
                       "'JOSE MARIA RUIZ')"))
        ->ExecQuery();
    TIBQuery prepared;
    prepared.SetDatabase(db.get());
    prepared.SetTransaction(tr.get());
    prepared.SetSQLText(QStringLiteral("select * from FILTRO_PRUEBA"));
    prepared.Prepare();
    // These two checks fix the state under test: the statement is prepared, but there are no field
    // objects yet. If a field could be found, the test would pass without showing that folding
    // works from the column definition.
    ASSERT_FALSE(prepared.Active());
    ASSERT_EQ(prepared.FindField(QStringLiteral("NOMBRE")), nullptr);
    const std::pair<const char*, QString> cases[] = {
        {"NOMBRE", QStringLiteral("jose maria")},
        {"NOTAS", QStringLiteral(" maria")},
    };
    for (const auto& [name, filter] : cases) {
        const QString field = QLatin1String(name);
        QString condition;
        FiltroToSQL(&prepared, field, field, filter, true, condition);
        // The reference result comes from the fixture's open query over the same select, so both
        // routes must write the same condition character for character, size and character set
        // included.
        EXPECT_EQ(condition, Condition(field, filter, true)) << name;
    }
    QString condition;
    FiltroToSQL(&prepared, QStringLiteral("NOMBRE"), QStringLiteral("NOMBRE"),
                QStringLiteral("jose maria"), true, condition);
    // Equal texts alone would not show that the condition does anything, so it is also run. Row 15
    // was inserted by this test and row 6 by the fixture.
    EXPECT_EQ(Select(condition), (Ids{6, 15}));
    FiltroToSQL(&prepared, QStringLiteral("NOTAS"), QStringLiteral("NOTAS"),
                QStringLiteral(" maria"), true, condition);
    EXPECT_EQ(Select(condition), (Ids{1, 6}));
}

// A contains marker with a comparison, or a pattern with a character outside ASCII, cannot be
// compared with the text of a number, date or time column: the filter's own error, where the
// condition written without the check is refused by the engine. A text column takes both, and
// an ASCII pattern on a date runs.
TEST_F(FiltroToSQLTest, PatternsANumberOrDateCannotTakeFailBeforeAnySqlRuns) {
    // The operator message quotes the whole filter as typed and then just the operator at fault.
    // For "1/2/2024, =10" it shows both values but names " =", the one belonging to the second.
    const QString invalidOperator = QStringLiteral("El filtro \"%1\" del campo %2 tiene un "
                                                   "operador no válido: %3");
    // The value message quotes the value without its marker, so "¿2024€" is reported as "2024€".
    // The last place takes the end of the sentence with its own leading blank, which is why there
    // is no space before it.
    const QString invalidValue = QStringLiteral("El valor \"%1\" del filtro del campo %2%3");
    // The third column is what the conversion would have written without the check. It is filled
    // in for the invalid cases alone, where the loop runs it to confirm that the engine does
    // refuse it.
    const struct {
        const char* field;
        QString filter;
        QString unchecked; // the condition as it would reach the engine
        QString message;   // empty: valid
    } cases[] = {
        {"IMPORTE", QStringLiteral(" =5"), QStringLiteral("IMPORTE='%5%'"),
         invalidOperator.arg(QStringLiteral(" =5"), QStringLiteral("IMPORTE"),
                             QStringLiteral(" ="))},
        {"CANTIDAD", QStringLiteral("¿<3"), QStringLiteral("CANTIDAD<'%3%'"),
         invalidOperator.arg(QStringLiteral("¿<3"), QStringLiteral("CANTIDAD"),
                             QStringLiteral("¿<"))},
        {"FECHA", QStringLiteral("?>=2024"), QStringLiteral("FECHA>='%2024%'"),
         invalidOperator.arg(QStringLiteral("?>=2024"), QStringLiteral("FECHA"),
                             QStringLiteral("?>="))},
        {"MOMENTO", QStringLiteral("1/2/2024, =10"), QStringLiteral("MOMENTO='%10%'"),
         invalidOperator.arg(QStringLiteral("1/2/2024, =10"), QStringLiteral("MOMENTO"),
                             QStringLiteral(" ="))},
        {"HORA", QStringLiteral("?<10"), QStringLiteral("HORA<'%10%'"),
         invalidOperator.arg(QStringLiteral("?<10"), QStringLiteral("HORA"), QStringLiteral("?<"))},
        {"FECHA", QStringLiteral(" é"), QStringLiteral("FECHA LIKE '%é%'"),
         invalidValue.arg(QStringLiteral("é"), QStringLiteral("FECHA"),
                          QStringLiteral(" no es una fecha válida."))},
        {"FECHA", QStringLiteral("¿2024€"), QStringLiteral("FECHA NOT LIKE '%2024€%'"),
         invalidValue.arg(QStringLiteral("2024€"), QStringLiteral("FECHA"),
                          QStringLiteral(" no es una fecha válida."))},
        // Valid.
        {"FECHA", QStringLiteral(" 2024-02"), QString(), QString()},
        {"MOMENTO", QStringLiteral(" 10:30"), QString(), QString()},
        {"NOMBRE", QStringLiteral(" =JUAN"), QString(), QString()},
        {"NOMBRE", QStringLiteral(" ñ"), QString(), QString()},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromLatin1(c.field);
        QString condition = QStringLiteral("old");
        const QString error =
            ErrorOf([&] { FiltroToSQL(query.get(), field, field, c.filter, false, condition); });
        EXPECT_EQ(error, c.message) << qPrintable(c.filter);
        // A case with no message has to do more than convert without error: its condition is
        // executed too. Which rows come back does not matter here, only that the engine accepts
        // the statement.
        if (c.message.isEmpty()) {
            EXPECT_EQ(ErrorOf([&] { Select(condition); }), QString()) << qPrintable(condition);
            continue;
        }
        // A rejected filter must also clear the previous condition. A caller that went on after
        // the error would otherwise keep filtering by the old text.
        EXPECT_EQ(condition, QString()) << qPrintable(c.filter);
        // Ties the check to the engine's behaviour. If the engine could run the unchecked
        // condition, the filter would be rejecting something usable and this line would fail.
        EXPECT_NE(ErrorOf([&] { Select(c.unchecked); }), QString()) << qPrintable(c.unchecked);
    }
}

// On a UTF8 database a column may hold any character: folding works whatever the rows and the
// filter value hold ("€", "Ł"), in the column's own character set. A column stored in Latin-1
// keeps the Spanish collation (ñ is not n, ª is a), as on a single-byte database.
TEST_F(FiltroToSQLTest, FoldingWorksForEveryCharacterOfTheColumnsOwnSet) {
    // The expected collations hold only on a UTF8 database, so the test stops here on any other.
    // The name is trimmed because the system table pads it with blanks.
    ASSERT_EQ(Scalar(QStringLiteral("select RDB$CHARACTER_SET_NAME from RDB$DATABASE")).trimmed(),
              QStringLiteral("UTF8"));
    // Four text columns with different storage: two in the database's own set, one in Latin-1 and
    // one in WIN1252. The euro sign exists in UTF8 and WIN1252 but not in ISO8859_1, so the LATIN
    // values below do without it.
    Exec({"create table FILTRO_UTF8 (ID integer not null primary key, NOMBRE varchar(40), "
          "NOTAS blob sub_type text, LATIN varchar(40) character set ISO8859_1, "
          "WIN varchar(40) character set WIN1252)"});
    const char* rows[] = {
        "1, 'Łódź', 'precio 10 €', 'niño', 'Precio €'",
        "2, 'lodz', 'precio', 'nino', 'precio'",
        "3, 'Ñandú 12 €', null, 'ªa', 'ÑANDU'",
        "4, 'José', 'JOSÉ', 'José', 'José'",
    };
    for (const char* row : rows)
        Sql(QStringLiteral("insert into FILTRO_UTF8 values (%1)").arg(QString::fromUtf8(row)))
            ->ExecQuery();
    tr->Commit();
    tr->StartTransaction();
    TIBQuery utf8;
    utf8.SetDatabase(db.get());
    utf8.SetTransaction(tr.get());
    // EXPR is a computed column with no table column behind it, which shows that folding also
    // works for a field known only from the result of the select.
    utf8.SetSQLText(QStringLiteral("select U.*, U.NOMBRE || '' as EXPR from FILTRO_UTF8 U"));
    utf8.Open();

    // Only the end of the cast is compared, from the character set to the collation, so the cases
    // do not depend on the size written before it. WIN is expected to fold in UTF8 as well,
    // although it is stored in WIN1252.
    const QString unicode = QStringLiteral(" CHARACTER SET UTF8) COLLATE UNICODE_CI_AI");
    const QString latin1 = QStringLiteral(" CHARACTER SET ISO8859_1) COLLATE ES_ES_CI_AI");
    // Under the Unicode collation "lodz" finds row 2 and "łodz" row 1, since the accents fold but
    // Ł does not become L. Under the Spanish one "nin" finds "nino" and not "niño", and "a" finds
    // "ªa". "¿€" leaves out row 3, the one name with a euro sign.
    const struct {
        const char* field;
        QString filter;
        QString folding; // the collation the condition uses
        Ids rows;
    } cases[] = {
        // Ł is a letter of its own, not an L with a mark; ó and ź fold.
        {"NOMBRE", QStringLiteral("lodz"), unicode, {2}},
        {"NOMBRE", QStringLiteral("łodz"), unicode, {1}},
        {"NOMBRE", QStringLiteral(" €"), unicode, {3}},
        {"NOMBRE", QStringLiteral(" ł"), unicode, {1}},
        {"NOMBRE", QStringLiteral("ñandu"), unicode, {3}},
        {"NOMBRE", QStringLiteral("=jose"), unicode, {4}},
        {"NOMBRE", QStringLiteral("¿€"), unicode, {1, 2, 4}},
        {"NOTAS", QStringLiteral(" €"), unicode, {1}},
        {"NOTAS", QStringLiteral("jose"), unicode, {4}},
        {"WIN", QStringLiteral(" €"), unicode, {1}},
        {"WIN", QStringLiteral("precio"), unicode, {1, 2}},
        {"EXPR", QStringLiteral(" ŁÓ"), unicode, {1}},
        {"LATIN", QStringLiteral("nin"), latin1, {2}},
        {"LATIN", QStringLiteral("a"), latin1, {3}},
        {"LATIN", QStringLiteral("JOSE"), latin1, {4}},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromLatin1(c.field);
        QString condition;
        // A where clause cannot use the name given to a select expression, so the condition for
        // EXPR has to repeat the expression itself. The other columns are reached through the
        // table alias U.
        const QString ref = field == QLatin1String("EXPR") ? QStringLiteral("(U.NOMBRE || '')")
                                                           : QStringLiteral("U.") + field;
        FiltroToSQL(&utf8, field, ref, c.filter, true, condition);
        EXPECT_TRUE(condition.contains(c.folding)) << qPrintable(condition);
        auto sql = Sql(QStringLiteral("select ID from FILTRO_UTF8 U where ") + condition);
        Ids ids;
        // Running and reading happen inside the check, so an engine error is reported together
        // with the condition and the remaining cases still run. Fetching is included because a
        // conversion error may appear only when a row is read.
        EXPECT_NO_THROW({
            sql->ExecQuery();
            for (; !sql->Eof(); sql->Next())
                ids.insert(sql->Fields(0).AsInteger());
        }) << qPrintable(condition);
        EXPECT_EQ(ids, c.rows) << qPrintable(condition);
    }
}

// Two fields built by hand on a dataset that has no database and is never opened. Folding is
// requested for both, but the one marked as a code must keep the plain comparison.
TEST(FiltroToSQL, CodeFieldsKeepCaseAndAccents) {
    TIBDataSet dataSet;
    auto* code = new TQelIBStringField(&dataSet);
    code->SetFieldName(QStringLiteral("CODIGO"));
    code->SetSize(10);
    // This flag is what separates the two fields apart from name and length. Without it CODIGO
    // would get the same cast and collation as NOMBRE.
    code->Codigo = true;
    code->SetDataSet(&dataSet);
    auto* name = new TQelIBStringField(&dataSet);
    name->SetFieldName(QStringLiteral("NOMBRE"));
    name->SetSize(30);
    name->SetDataSet(&dataSet);

    QString condition;
    FiltroToSQL(&dataSet, QStringLiteral("CODIGO"), QStringLiteral("CODIGO"), QStringLiteral("ab"),
                true, condition);
    EXPECT_EQ(condition, QStringLiteral("CODIGO LIKE 'ab%'"));
    FiltroToSQL(&dataSet, QStringLiteral("NOMBRE"), QStringLiteral("NOMBRE"), QStringLiteral("ab"),
                true, condition);
    // With no database to name a character set, the cast falls to ISO8859_1 and its Spanish
    // collation. The size is then the field's own 30.
    EXPECT_EQ(condition, QStringLiteral("CAST(NOMBRE AS VARCHAR(30) CHARACTER SET ISO8859_1) "
                                        "COLLATE ES_ES_CI_AI LIKE 'ab%'"));
}

// Values the user types never leave their literal: the engine accepts the condition and it
// selects exactly the company-1 rows whose name matches the value character for character.
TEST_F(FiltroToSQLTest, HostileValuesStayInsideTheirLiteralAndTheSystemFilter) {
    // The values avoid the comma, the asterisk and the double dot, which would split them into
    // several tests and spoil the comparison with a single C++ predicate. A pair of apostrophes
    // alone is avoided too, since it means the empty value. One and three apostrophes are ordinary
    // text and are included.
    const QString values[] = {
        QStringLiteral("x' OR 1=1 --"),
        QStringLiteral(") OR (1=1"),
        QStringLiteral("O'NEIL"),
        QStringLiteral("'"),
        QStringLiteral("'''"),
        QStringLiteral("a; DELETE FROM FILTRO_PRUEBA; --"),
        QStringLiteral("di \"hola\""),
        QStringLiteral("x' or 'a'='a"),
        QStringLiteral("1) or (1=1) --"),
        QStringLiteral("a' /"),
        QStringLiteral("--"),
    };
    for (const QString& v : values) {
        // Each way of typing the value is paired with the same test written in C++. For a single
        // apostrophe the equality form must give row 10, while the contains form must give rows 7,
        // 9, 10 and 14. The lambdas hold v by reference, which is fine because they are used
        // within the same turn of the loop.
        const struct {
            QString filter;
            std::function<bool(const QString&)> matches;
        } forms[] = {
            {u'=' + v, [&](const QString& n) { return n == v; }},
            {v, [&](const QString& n) { return n.startsWith(v); }},
            {u' ' + v, [&](const QString& n) { return n.contains(v); }},
            {QStringLiteral("¿") + v, [&](const QString& n) { return !n.contains(v); }},
            {QStringLiteral("<>") + v, [&](const QString& n) { return n != v; }},
        };
        for (const auto& form : forms) {
            const QString sql = Condition(QStringLiteral("NOMBRE"), form.filter);
            // If the select throws, the set stays empty. Some forms rightly expect no rows, so the
            // separate no-throw check is what tells a refused statement from one that found
            // nothing.
            Ids rows;
            EXPECT_NO_THROW(rows = Select(sql)) << qPrintable(sql);
            EXPECT_EQ(rows, NamesWhere(form.matches)) << qPrintable(sql);
        }
        // Numbers and dates are checked before they are written.
        EXPECT_EQ(
            ErrorOf([&] { Condition(QStringLiteral("IMPORTE"), u'=' + v); }),
            QStringLiteral("El valor \"%1\" del filtro del campo IMPORTE no es un número.").arg(v));
        // The date filter is given without an operator and the number one above with "=". In both,
        // the message must quote the value exactly as it was typed, apostrophes included.
        EXPECT_EQ(ErrorOf([&] { Condition(QStringLiteral("FECHA"), v); }),
                  QStringLiteral("El valor \"%1\" del filtro del campo FECHA no es una fecha "
                                 "válida.")
                      .arg(v));
    }
    // The table is still there and whole.
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from FILTRO_PRUEBA")),
              QString::number(std::size(kRows)));
}

// "," and "*" always separate values, so a block comment or a list typed as one value becomes
// separate, quoted tests.
TEST_F(FiltroToSQLTest, HostileFiltersWithSeparatorsGiveSeparateQuotedTests) {
    const struct {
        QString filter;
        QString sql;
        Ids rows;
    } cases[] = {
        {QStringLiteral("=x' OR 1=1 --,=) OR (1=1*¿OR"),
         QStringLiteral("NOMBRE='x'' OR 1=1 --' or NOMBRE=') OR (1=1' and NOMBRE NOT LIKE "
                        "'%OR%'"),
         {7}},
        {QStringLiteral("/* nota */"),
         QStringLiteral("NOMBRE LIKE '/%' and NOMBRE LIKE '%nota %' and NOMBRE LIKE '/%'"),
         {12}},
        {QStringLiteral("=/* nota */"),
         QStringLiteral("NOMBRE='/' and NOMBRE LIKE '%nota %' and NOMBRE LIKE '/%'"),
         {}},
        {QStringLiteral("'),(1=1"),
         QStringLiteral("NOMBRE LIKE ''')%' or NOMBRE LIKE '(1=1%'"),
         {}},
        {QStringLiteral("x'*' OR '1'='1"),
         QStringLiteral("NOMBRE LIKE 'x''%' and NOMBRE LIKE ''' OR ''1''=''1%'"),
         {}},
    };
    for (const auto& c : cases) {
        const QString sql = Condition(QStringLiteral("NOMBRE"), c.filter);
        EXPECT_EQ(sql, c.sql) << qPrintable(sql);
        EXPECT_EQ(Select(sql), c.rows) << qPrintable(sql);
    }
}

TEST_F(FiltroToSQLTest, IncompleteOrInvalidFiltersRaiseAndGiveNoCondition) {
    const struct {
        const char* field;
        QString filter;
        QString message;
    } cases[] = {
        {"IMPORTE", QStringLiteral("5.."),
         QStringLiteral("El filtro \"5..\" del campo IMPORTE está incompleto: falta un valor.")},
        {"NOMBRE", QStringLiteral("JUAN,"),
         QStringLiteral("El filtro \"JUAN,\" del campo NOMBRE está incompleto: falta un valor.")},
        {"NOMBRE", QStringLiteral("*JUAN"),
         QStringLiteral("El filtro \"*JUAN\" del campo NOMBRE está incompleto: falta un valor.")},
        {"NOMBRE", QStringLiteral("<>"),
         QStringLiteral("El filtro \"<>\" del campo NOMBRE está incompleto: falta un valor.")},
        {"NOMBRE", QStringLiteral(" "),
         QStringLiteral("El filtro \" \" del campo NOMBRE está incompleto: falta un valor.")},
        {"IMPORTE", QStringLiteral("=5..10"),
         QStringLiteral("El filtro \"=5..10\" del campo IMPORTE tiene un operador no válido: >==")},
        {"NOMBRE", QStringLiteral("=>A"),
         QStringLiteral("El filtro \"=>A\" del campo NOMBRE tiene un operador no válido: =>")},
        {"IMPORTE", QStringLiteral("1,5"), QString()}, // "," is "or": two numbers, valid
        {"IMPORTE", QStringLiteral("abc"),
         QStringLiteral("El valor \"abc\" del filtro del campo IMPORTE no es un número.")},
        {"IMPORTE", QStringLiteral("<''"),
         QStringLiteral("El valor \"''\" del filtro del campo IMPORTE no es un número.")},
        {"CANTIDAD", QStringLiteral("1 OR 1=1"),
         QStringLiteral("El valor \"1 OR 1=1\" del filtro del campo CANTIDAD no es un número.")},
        {"FECHA", QStringLiteral("=31/2/2024"),
         QStringLiteral("El valor \"31/2/2024\" del filtro del campo FECHA no es una fecha "
                        "válida.")},
        {"FECHA", QStringLiteral("1/2/2024 10:00"),
         QStringLiteral("El valor \"1/2/2024 10:00\" del filtro del campo FECHA no es una fecha "
                        "válida.")},
        {"NOMBRE", QStringLiteral("a'/*"),
         QStringLiteral("El filtro \"a'/*\" del campo NOMBRE está incompleto: falta un valor.")},
        {"HORA", QStringLiteral("=25:00"),
         QStringLiteral("El valor \"25:00\" del filtro del campo HORA no es una hora válida.")},
    };
    for (const auto& c : cases) {
        QString condition = QStringLiteral("old");
        const QString error = ErrorOf([&] {
            FiltroToSQL(query.get(), QString::fromLatin1(c.field), QString::fromLatin1(c.field),
                        c.filter, false, condition);
        });
        EXPECT_EQ(error, c.message) << qPrintable(c.filter);
        // The "1,5" case is valid and has no message, so it is checked just for the absence of an
        // error. For the others the old condition must be gone.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(condition, QString()) << qPrintable(c.filter);
        }
    }
}

// A number the column cannot be compared with, or a pattern a number's text cannot hold, is the
// filter's own error; the same condition written without the check is refused by the engine.
// Numbers just inside the limits reach the engine and run.
TEST_F(FiltroToSQLTest, NumbersTheColumnCannotTakeFailBeforeAnySqlRuns) {
    // The limits depend on how each column is stored. A numeric(15,2) is a 64-bit integer counting
    // hundredths, so its largest value is 92233720368547758.07. A numeric(18,6) counts millionths
    // and stops at 9223372036854.775807. The cases below sit on both sides of these edges.
    Exec({"create table FILTRO_NUMEROS (ID integer, IMPORTE numeric(15,2), CANTIDAD integer, "
          "PRECISO numeric(18,6), REAL_ double precision)"});
    // Most of these fail only when a row is compared.
    Sql(QStringLiteral("insert into FILTRO_NUMEROS values (1, 5.5, 3, 1.5, 1.5)"))->ExecQuery();
    TIBQuery numbers;
    numbers.SetDatabase(db.get());
    numbers.SetTransaction(tr.get());
    numbers.SetSQLText(QStringLiteral("select * from FILTRO_NUMEROS"));
    numbers.Open();
    // These endings start with a blank because the expected message places them directly after the
    // field name.
    const QString outOfRange = QStringLiteral(" está fuera de rango.");
    const QString noNumber = QStringLiteral(" no es un número.");
    // 123456789012345678 fits in 64 bits by itself but not once multiplied by 100 for IMPORTE, so
    // it is out of range there. 12345678901234567.5 is ten times smaller and passes. Numbers with
    // an exponent follow the limits of a double instead: 1e20 and 1e308 are accepted, 1e400 and
    // 1e-400 are not. The least 64-bit value is valid although its positive counterpart is one too
    // many.
    const struct {
        const char* field;
        QString filter;
        QString unchecked; // the condition as it would reach the engine
        QString problem;   // empty: valid
    } cases[] = {
        {"IMPORTE", QStringLiteral("=1e400"), QStringLiteral("IMPORTE=1e400"), outOfRange},
        {"IMPORTE", QStringLiteral("<-1e400"), QStringLiteral("IMPORTE<-1e400"), outOfRange},
        {"IMPORTE", QStringLiteral("=1e-400"), QStringLiteral("IMPORTE=1e-400"), outOfRange},
        {"REAL_", QStringLiteral("1.8e308"), QStringLiteral("REAL_=1.8e308"), outOfRange},
        {"IMPORTE", QStringLiteral("=123456789012345678"),
         QStringLiteral("IMPORTE=123456789012345678"), outOfRange},
        {"IMPORTE", QStringLiteral(">=92233720368547758.08"),
         QStringLiteral("IMPORTE>=92233720368547758.08"), outOfRange},
        {"IMPORTE", QStringLiteral("0.0000000000000000001"),
         QStringLiteral("IMPORTE=0.0000000000000000001"), outOfRange},
        {"CANTIDAD", QStringLiteral("9223372036854775808"),
         QStringLiteral("CANTIDAD=9223372036854775808"), outOfRange},
        {"PRECISO", QStringLiteral("10000000000000"), QStringLiteral("PRECISO=10000000000000"),
         outOfRange},
        {"IMPORTE", QStringLiteral(" é"), QStringLiteral("IMPORTE LIKE '%é%'"), noNumber},
        {"CANTIDAD", QStringLiteral("¿€"), QStringLiteral("CANTIDAD NOT LIKE '%€%'"), noNumber},
        // Just inside.
        {"IMPORTE", QStringLiteral("=1e308"), QString(), QString()},
        {"IMPORTE", QStringLiteral("=92233720368547758.07"), QString(), QString()},
        {"IMPORTE", QStringLiteral("-92233720368547758.08..0"), QString(), QString()},
        {"IMPORTE", QStringLiteral("12345678901234567.5"), QString(), QString()},
        {"IMPORTE", QStringLiteral("0.000000000000000001"), QString(), QString()},
        {"IMPORTE", QStringLiteral("1e20"), QString(), QString()},
        {"CANTIDAD", QStringLiteral("9223372036854775807"), QString(), QString()},
        {"CANTIDAD", QStringLiteral("-9223372036854775808"), QString(), QString()},
        {"PRECISO", QStringLiteral("9223372036854.775807"), QString(), QString()},
        {"REAL_", QStringLiteral("123456789012345678.5"), QString(), QString()},
        {"IMPORTE", QStringLiteral(" 5.5"), QString(), QString()},
        {"IMPORTE", QStringLiteral(" x"), QString(), QString()},
    };
    // The condition is appended rather than filled in with arg, so the percent signs of a pattern
    // cannot be read as place markers. An engine error leaves through the exception, and the
    // callers turn it into text with ErrorOf.
    const auto run = [&](const QString& condition) {
        Sql(QStringLiteral("select ID from FILTRO_NUMEROS where ") + condition)->ExecQuery();
    };
    for (const auto& c : cases) {
        const QString field = QString::fromLatin1(c.field);
        QString condition = QStringLiteral("old");
        const QString error =
            ErrorOf([&] { FiltroToSQL(&numbers, field, field, c.filter, false, condition); });
        if (c.problem.isEmpty()) {
            EXPECT_EQ(error, QString()) << qPrintable(c.filter);
            EXPECT_EQ(ErrorOf([&] { run(condition); }), QString()) << qPrintable(condition);
            continue;
        }
        QString value = c.filter;
        // Rebuilds the value as the message quotes it by removing the leading blanks, comparison
        // signs and "¿". The minus sign is not in the set, so "<-1e400" becomes "-1e400" and a
        // negative number keeps its sign.
        value.remove(QRegularExpression(QStringLiteral("^[ <>=¿]*")));
        EXPECT_EQ(error, QStringLiteral("El valor \"%1\" del filtro del campo %2%3")
                             .arg(value, field, c.problem))
            << qPrintable(c.filter);
        EXPECT_EQ(condition, QString()) << qPrintable(c.filter);
        // The engine has to fail on the same number by itself, which keeps the limits of the check
        // in line with what it protects against.
        EXPECT_NE(ErrorOf([&] { run(c.unchecked); }), QString()) << qPrintable(c.unchecked);
    }
}

// BIGINT columns filter as the other integers (not as text: "5" must not find 50 and 500), and
// values the engine would refuse (a NUL, a character the column's set has no place for, a word
// on a number, the empty value on a one-letter column) give a clear filter error or their NULL
// test before any SQL runs.
TEST_F(FiltroToSQLTest, BigintsAndValuesTheEngineRefusesGiveAFilterError) {
    Exec({"create table FILTRO_RAROS (ID integer, GRANDE bigint, D integer, "
          "LATIN varchar(20) character set ISO8859_1, WIN varchar(20) character set WIN1252, "
          "NOMBRE varchar(20))"});
    // The first three amounts all start with a 5, so a text comparison would give different rows
    // from a numeric one. The fourth is the lowest 64-bit value, used to show that the very edge
    // of the range can still be filtered.
    for (const char* row :
         {"1, 5, 1, 'a', 'a', 'a'", "2, 50, null, 'b', 'b', 'b'", "3, 500, 3, 'c', 'c', 'c'",
          "4, -9223372036854775808, 4, 'd', 'd', 'd'"})
        Sql(QStringLiteral("insert into FILTRO_RAROS values (%1)").arg(QString::fromUtf8(row)))
            ->ExecQuery();
    tr->Commit();
    tr->StartTransaction();
    TIBQuery raros;
    raros.SetDatabase(db.get());
    raros.SetTransaction(tr.get());
    raros.SetSQLText(QStringLiteral("select * from FILTRO_RAROS"));
    raros.Open();
    // Plays the part of Select for this test's own table, without the company filter, since the
    // table has no company column.
    const auto select = [&](const QString& condition) {
        Ids ids;
        auto sql = Sql(QStringLiteral("select ID from FILTRO_RAROS where ") + condition);
        sql->ExecQuery();
        for (; !sql->Eof(); sql->Next())
            ids.insert(sql->Fields(0).AsInteger());
        return ids;
    };
    // An empty condition in a case means that its text is not compared, only its rows. The cases
    // with "ñ" and "€" match nothing in the table. Their point is that each character exists in
    // its column's set, so the engine must accept the statement.
    const struct {
        const char* field;
        QString filter;
        bool ignoreCase;
        QString condition;
        Ids rows;
    } validos[] = {
        {"GRANDE", QStringLiteral("5"), false, QStringLiteral("GRANDE=5"), {1}},
        {"GRANDE", QStringLiteral(">=50"), false, QStringLiteral("GRANDE>=50"), {2, 3}},
        {"GRANDE",
         QStringLiteral("-9223372036854775808"),
         false,
         QStringLiteral("GRANDE=-9223372036854775808"),
         {4}},
        {"D", QStringLiteral("''"), false, QStringLiteral("D IS NULL"), {2}},
        {"D", QStringLiteral("<>''"), false, QStringLiteral("D IS NOT NULL"), {1, 3, 4}},
        {"LATIN", QStringLiteral("ñ"), true, QString(), {}},
        {"NOMBRE", QStringLiteral("€"), false, QString(), {}},
        {"WIN", QStringLiteral("=€Œ"), false, QStringLiteral("WIN='€Œ'"), {}},
    };
    for (const auto& c : validos) {
        SCOPED_TRACE(qPrintable(c.filter));
        QString condition;
        // The assertion ends the test on an unexpected error. Going on would run a select with
        // nothing after "where" and hide the real message behind a syntax error.
        ASSERT_EQ(ErrorOf([&] {
                      FiltroToSQL(&raros, QString::fromLatin1(c.field),
                                  QString::fromLatin1(c.field), c.filter, c.ignoreCase, condition);
                  }),
                  QString());
        if (!c.condition.isEmpty()) {
            EXPECT_EQ(condition, c.condition);
        }
        EXPECT_EQ(select(condition), c.rows) << qPrintable(condition);
    }
    const QString fueraLatin =
        QStringLiteral(" tiene caracteres que no caben en el juego de caracteres del campo (%1).");
    // A NUL in the value is shown in the message as a backslash and a zero, so it stays visible.
    // The euro sign is refused by LATIN but was accepted by WIN above, because the check follows
    // each column's own set. In " 10 €" the leading blank is the contains marker and is not part
    // of the quoted value.
    const struct {
        const char* field;
        QString filter;
        bool ignoreCase;
        QString message;
    } errores[] = {
        {"GRANDE", QStringLiteral("=abc"), false,
         QStringLiteral("El valor \"abc\" del filtro del campo GRANDE no es un número.")},
        {"GRANDE", QStringLiteral("9223372036854775808"), false,
         QStringLiteral("El valor \"9223372036854775808\" del filtro del campo GRANDE está fuera "
                        "de rango.")},
        {"NOMBRE", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false,
         QStringLiteral(
             "El valor \"a\\0b\" del filtro del campo NOMBRE contiene un carácter nulo.")},
        {"LATIN", QStringLiteral("€"), false,
         QStringLiteral("El valor \"€\" del filtro del campo LATIN") + fueraLatin.arg("ISO8859_1")},
        {"LATIN", QStringLiteral(" 10 €"), true,
         QStringLiteral("El valor \"10 €\" del filtro del campo LATIN") +
             fueraLatin.arg("ISO8859_1")},
        {"WIN", QStringLiteral("=Łódź"), false,
         QStringLiteral("El valor \"Łódź\" del filtro del campo WIN") + fueraLatin.arg("WIN1252")},
    };
    for (const auto& c : errores) {
        SCOPED_TRACE(qPrintable(c.filter));
        QString condition = QStringLiteral("old");
        EXPECT_EQ(ErrorOf([&] {
                      FiltroToSQL(&raros, QString::fromLatin1(c.field),
                                  QString::fromLatin1(c.field), c.filter, c.ignoreCase, condition);
                  }),
                  c.message);
        EXPECT_EQ(condition, QString());
    }
}

// A dataset that is not a Firebird one gets names in square brackets and no casts. The table is
// left without rows, because this test looks at the text only. TheFilterFormFiltersAMemoryTable
// evaluates such texts.
TEST(FiltroToSQL, MemoryTableGetsTheFilterForm) {
    TQelMemoryTable table;
    table.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    table.FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    table.FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    table.CreateDataSet();

    // The empty-value test on text has two parts and carries its own brackets. In "A*''" they
    // matter: without them the "or" would split the expression, and a row with an empty text would
    // pass although it does not start with A.
    const struct {
        const char* field;
        QString filter;
        QString expression;
    } cases[] = {
        {"NOMBRE", QStringLiteral("JUAN"), QStringLiteral("[NOMBRE] LIKE 'JUAN%'")},
        {"NOMBRE", QStringLiteral("JUAN,=PEDRO"),
         QStringLiteral("[NOMBRE] LIKE 'JUAN%' or [NOMBRE]='PEDRO'")},
        {"NOMBRE", QStringLiteral(" JUAN*¿ANA"),
         QStringLiteral("[NOMBRE] LIKE '%JUAN%' and [NOMBRE] NOT LIKE '%ANA%'")},
        // The empty value: NULL, and for texts the empty text too.
        {"NOMBRE", QStringLiteral("''"), QStringLiteral("([NOMBRE] IS NULL or [NOMBRE]='')")},
        {"NOMBRE", QStringLiteral("=''"), QStringLiteral("([NOMBRE] IS NULL or [NOMBRE]='')")},
        {"NOMBRE", QStringLiteral("<>''"),
         QStringLiteral("([NOMBRE] IS NOT NULL and [NOMBRE]<>'')")},
        {"IMPORTE", QStringLiteral("''"), QStringLiteral("[IMPORTE] IS NULL")},
        {"FECHA", QStringLiteral("<>''"), QStringLiteral("[FECHA] IS NOT NULL")},
        {"NOMBRE", QStringLiteral("A*''"),
         QStringLiteral("[NOMBRE] LIKE 'A%' and ([NOMBRE] IS NULL or [NOMBRE]='')")},
        {"IMPORTE", QStringLiteral("10..20"), QStringLiteral("[IMPORTE]>=10 and [IMPORTE]<=20")},
        // Dates stay as typed.
        {"FECHA", QStringLiteral("=1/2/2024"), QStringLiteral("[FECHA]='1/2/2024'")},
        {"NOMBRE", QStringLiteral("x' OR 1=1 --"),
         QStringLiteral("[NOMBRE] LIKE 'x'' OR 1=1 --%'")},
        {"NOMBRE", QStringLiteral("=) OR (1=1"), QStringLiteral("[NOMBRE]=') OR (1=1'")},
    };
    for (const auto& c : cases) {
        QString condition;
        // Folding is for Firebird columns only.
        FiltroToSQL(&table, QString::fromLatin1(c.field), QString::fromLatin1(c.field), c.filter,
                    true, condition);
        EXPECT_EQ(condition, c.expression) << qPrintable(c.filter);
    }
    // The field name finds the column and the reference is written, here as one bracketed name,
    // [T.NOMBRE], not as two joined by a dot.
    QString condition;
    FiltroToSQL(&table, QStringLiteral("NOMBRE"), QStringLiteral("T.NOMBRE"), QStringLiteral("=A"),
                false, condition);
    EXPECT_EQ(condition, QStringLiteral("[T.NOMBRE]='A'"));
    // Incomplete filters are refused with the same message as in the SQL form, so the user sees no
    // difference between the two kinds of dataset.
    EXPECT_EQ(ErrorOf([&] {
                  FiltroToSQL(&table, QStringLiteral("IMPORTE"), QStringLiteral("IMPORTE"),
                              QStringLiteral("5.."), false, condition);
              }),
              QStringLiteral("El filtro \"5..\" del campo IMPORTE está incompleto: falta un "
                             "valor."));
}

// What FiltroToSQL writes for a dataset that is not a Firebird one is what the platform's filter
// text evaluates: each filter, set as the filter text of a real memory dataset, shows the rows
// the typed filter means. (A framework memory table filters by its own lines, see Filtros.)
TEST(FiltroToSQL, TheFilterFormFiltersAMemoryTable) {
    // Unlike the previous test, this one fills a table and lets its own filter engine evaluate the
    // generated text.
    TMemDataSet table;
    table.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    table.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    table.FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    table.FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    table.CreateDataSet();
    // A null pointer means the field is left unset, while "" stores an empty text. Rows 3 and 4
    // keep the two apart, and the empty-value filter on NOMBRE has to find both. Amounts and dates
    // are given as a user would type them, with a decimal comma and the day first.
    const struct {
        int id;
        const char* nombre; // null: NULL
        const char* importe;
        const char* fecha;
    } rows[] = {
        {1, "JUAN", "10", "01/02/2024"}, {2, "juana", "20", nullptr},
        {3, "", nullptr, nullptr},       {4, nullptr, "15,5", "02/02/2024"},
        {5, "O'NEIL", "30", nullptr},    {6, "PEDRO", "-1", nullptr},
    };
    for (const auto& r : rows) {
        table.Append();
        table.FieldByName(QStringLiteral("ID"))->SetAsInteger(r.id);
        // Fields are assigned only when there is a value, because skipping the assignment is what
        // leaves them NULL in the appended row.
        if (r.nombre)
            table.FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QString::fromUtf8(r.nombre));
        if (r.importe)
            table.FieldByName(QStringLiteral("IMPORTE"))->SetAsString(QString::fromUtf8(r.importe));
        if (r.fecha)
            table.FieldByName(QStringLiteral("FECHA"))->SetAsString(QString::fromUtf8(r.fecha));
        table.Post();
    }

    // Comparisons respect case here: "JUAN" and " UA" show row 1 but not "juana". "¿A" drops row
    // 4, whose name is NULL, yet keeps row 3 with its empty text. "A..P" leaves out PEDRO, since a
    // longer text sorts after its own first letter. ">15.5" excludes row 4, which holds exactly
    // that amount.
    const struct {
        const char* field;
        const char* filter;
        Ids shown;
    } cases[] = {
        {"NOMBRE", "JUAN", {1}},          {"NOMBRE", "''", {3, 4}},
        {"NOMBRE", "=''", {3, 4}},        {"NOMBRE", "<>''", {1, 2, 5, 6}},
        {"NOMBRE", "JUAN,''", {1, 3, 4}}, {"NOMBRE", " UA", {1}},
        {"NOMBRE", "¿A", {2, 3, 5, 6}},   {"NOMBRE", "O'N", {5}},
        {"NOMBRE", "=O'NEIL", {5}},       {"NOMBRE", "A..P", {1, 5}},
        {"IMPORTE", "''", {3}},           {"IMPORTE", "<>''", {1, 2, 4, 5, 6}},
        {"IMPORTE", "10..20", {1, 2, 4}}, {"IMPORTE", ">15.5", {2, 5}},
        {"IMPORTE", "<0", {6}},           {"FECHA", "=1/2/2024", {1}},
        {"FECHA", "''", {2, 3, 5, 6}},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromLatin1(c.field);
        const QString filter = QString::fromUtf8(c.filter);
        QString condition;
        FiltroToSQL(&table, field, field, filter, false, condition);
        table.SetFilter(condition);
        table.SetFiltered(true);
        // Walking from the first record to the end visits just the records the active filter lets
        // through, so the ids collected are the rows a user would see.
        Ids shown;
        for (table.First(); !table.Eof(); table.Next())
            shown.insert(table.FieldByName(QStringLiteral("ID"))->AsInteger());
        // Filtering is switched off before the next case, so each new text is set on the
        // unfiltered table and no case inherits the rows hidden by the one before.
        table.SetFiltered(false);
        EXPECT_EQ(shown, c.shown) << qPrintable(filter) << " -> " << qPrintable(condition);
    }
}

} // namespace
