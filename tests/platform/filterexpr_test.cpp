// The Filter text of a dataset: what each kind of condition shows, the logic around nulls,
// and the errors of texts that do not parse.

#include "platform/db/dbcommon.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/dateutils.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

namespace {

// NOMBRE (string), IMPORTE (float), N (integer), FECHA (date), NOTAS (memo).
std::unique_ptr<TMemDataSet> MakeTable() {
    // The expected IDs below depend on these five rows, so changing a value here can change the
    // result of many cases. Nulls are spread over several columns to test conditions on missing
    // values.
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 30);
    ds->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds->FieldDefs().Add(QStringLiteral("N"), ftLargeint);
    ds->FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    ds->FieldDefs().Add(QStringLiteral("NOTAS"), ftMemo);
    ds->CreateDataSet();
    const auto date = [](int y, int m, int d) { return Variant::FromDate(EncodeDate(y, m, d)); };
    ds->AppendRecord({1, "Alta", 99.5, 10, date(2024, 1, 31), "nota uno"});
    ds->AppendRecord({2, "alto", 100.0, 20, date(2024, 2, 1), Variant::Null()});
    ds->AppendRecord({3, "Baja", 250.0, Variant::Null(), Variant::Null(), "otra"});
    // N is 2^53 + 1, which a double cannot hold and would round to 9007199254740992. Two cases use
    // this to show that large integers are compared exactly. The null NOMBRE also keeps this row
    // out of both <> and NOT conditions.
    ds->AppendRecord(
        {4, Variant::Null(), Variant::Null(), 9007199254740993LL, date(2023, 12, 1), "it's"});
    ds->AppendRecord({5, "50% menos", 0.0, 0, date(2024, 2, 1), Variant::Null()});
    return ds;
}

QString Ids(TDataSet& ds) {
    QStringList ids;
    // Walks the rows the filter lets through, in dataset order, and leaves the cursor at the end.
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.append(ds.FieldByName(QStringLiteral("ID"))->AsString());
    return ids.join(u',');
}

// One filter text with the IDs it must show, joined by commas; an empty list means no row. The
// name becomes part of the test's name, so it must be unique and hold only letters and digits.
struct Case {
    const char* name;
    const char* filter;
    const char* ids;
};

class FilterText : public ::testing::TestWithParam<Case> {};

TEST_P(FilterText, ShowsTheRowsThatSatisfyIt) {
    const Case& c = GetParam();
    auto ds = MakeTable();
    ds->SetFilter(QString::fromUtf8(c.filter));
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(*ds), QString::fromLatin1(c.ids));
    // With the filter on, RecordCount must count only the visible rows. Their number is the commas
    // plus one, so "2,5" gives 2; an empty list needs its own branch, or it would count as 1.
    EXPECT_EQ(ds->RecordCount(), QString::fromLatin1(c.ids).isEmpty()
                                     ? 0
                                     : int(QString::fromLatin1(c.ids).count(u',')) + 1);
}

// What FiltroToSQL writes for memory datasets, and the classic forms around it.
const Case kCases[] = {
    {"StartsWith", "[NOMBRE] LIKE 'Al%'", "1"},
    {"LikeIsCaseSensitive", "[NOMBRE] LIKE 'al%'", "2"},
    {"Contains", "[NOMBRE] LIKE '%aj%'", "3"},
    {"NotContainsSkipsNull", "[NOMBRE] NOT LIKE '%a%'", "5"},
    {"UnderscoreIsOneCharacter", "[NOMBRE] LIKE 'Alt_'", "1"},
    {"PercentInsideTheValue", "[NOMBRE] LIKE '50%'", "5"},
    {"TextEquals", "[NOMBRE]='Baja'", "3"},
    {"TextByCodeUnits", "[NOMBRE]>='a'", "2"},
    {"StarIsPartialCompare", "[NOMBRE] = 'Al*'", "1"},
    {"StarNotEqual", "[NOMBRE] <> '*a'", "2,5"},
    {"FloatAtLeast", "[IMPORTE]>=100", "2,3"},
    {"FloatAtMost", "[IMPORTE]<=100", "1,2,5"},
    {"FloatQuotedSpanishDecimal", "[IMPORTE]='99,5'", "1"},
    {"NegativeAndExponent", "[IMPORTE] > -1e1 AND [IMPORTE] < 1", "5"},
    {"LargeIntegerExact", "[N]=9007199254740993", "4"},
    {"LargeIntegerNotRounded", "[N]=9007199254740992", ""},
    {"DateIso", "[FECHA]='2024-02-01'", "2,5"},
    {"DateSpanish", "[FECHA]<'01/02/2024'", "1,4"},
    {"IsNull", "[FECHA] IS NULL", "3"},
    {"IsNotNull", "[N] is not null", "1,2,4,5"},
    {"EqualsNullKeyword", "[NOMBRE] = NULL", "4"},
    {"NullNeverEqualsNorDiffers", "[NOMBRE]<>'Baja'", "1,2,5"},
    {"NotOfUnknownStaysHidden", "NOT ([NOMBRE]='Baja')", "1,2,5"},
    {"OrWithUnknown", "[NOMBRE]='x' OR [ID]=4", "4"},
    {"AndBindsBeforeOr", "[ID]=1 OR [ID]=2 AND [ID]=3", "1"},
    {"BracketsGroup", "([ID]=1 OR [ID]=2) AND [IMPORTE]>99.9", "2"},
    {"NestedNot", "NOT NOT [ID]=3", "3"},
    {"BareFieldNames", "ID > 3 and NOMBRE is null", "4"},
    {"DoubledQuoteInText", "[NOTAS]='it''s'", "4"},
    {"MemoLike", "[NOTAS] LIKE '%ot%'", "1,3"},
    {"FieldAgainstField", "[ID] < [N]", "1,2,4"},
    {"LiteralOnTheLeft", "100 <= [IMPORTE]", "2,3"},
    {"EmptyTextShowsAll", "   ", "1,2,3,4,5"},
    {"SpanishCharacters", "[NOMBRE] LIKE '%¿%'", ""},
};

// Names the tests after their cases, so a failure shows StartsWith instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, FilterText, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FilterTextErrors, AnUnparsableTextRaisesWithItsTextAndKeepsTheOldFilter) {
    const char* bad[] = {
        "[NOMBRE] =",    "[NOMBRE] 'x'", "[NOMBRE",      "([ID]=1",    "[ID]=1)",
        "[NOMBRE]='abc", "[ID] IS 1",    "[ID] NOT = 1", "AND [ID]=1", "[ID]=1 OR",
        "[ID] == 1",     "[]=1",         "[ID]=1x",      "¿[ID]=1",    "[ID]=1 AND AND [ID]=2"};
    auto ds = MakeTable();
    // A good filter is in force first, so the end of the test can show that the failed attempts
    // left it alone.
    ds->SetFilter(QStringLiteral("[ID]=3"));
    ds->SetFiltered(true);
    for (const char* text : bad) {
        const QString filter = QString::fromUtf8(text);
        try {
            ds->SetFilter(filter);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EDatabaseError& e) {
            // The message quotes the refused text and then goes on with the reason, which is not
            // compared here.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid filter expression \"") +
                                               filter + QStringLiteral("\": ")))
                << e.Message().toStdString();
        }
    }
    EXPECT_EQ(ds->Filter(), QStringLiteral("[ID]=3"));
    // Both the filter text and the rows shown are still those of the earlier filter.
    EXPECT_EQ(Ids(*ds), QStringLiteral("3"));
}

TEST(FilterTextErrors, DeepNestingIsRefusedNotACrash) {
    auto ds = MakeTable();
    // 5000 open brackets must end in an ordinary database error and not exhaust the stack.
    const QString deep = QString(5000, u'(') + QStringLiteral("[ID]=1") + QString(5000, u')');
    EXPECT_THROW(ds->SetFilter(deep), EDatabaseError);
    // A row of NOT nests as well, each one applying to what follows it, so brackets are not the
    // only way to get deep.
    const QString nots = QStringLiteral("NOT ").repeated(5000) + QStringLiteral("[ID]=1");
    EXPECT_THROW(ds->SetFilter(nots), EDatabaseError);
    // A long flat chain is no nesting: it parses and runs.
    const QString chain = QStringLiteral("[ID]>0 AND ").repeated(100000) + QStringLiteral("[ID]=2");
    ds->SetFilter(chain);
    ds->SetFiltered(true);
    // The 100000 repeated conditions hold for the five rows, so the last one alone decides.
    EXPECT_EQ(Ids(*ds), QStringLiteral("2"));
}

TEST(FilterTextErrors, AnUnknownFieldOrABadLiteralRaisesWhenTheRowsAreFiltered) {
    auto ds = MakeTable();
    // The text is well formed, so it is accepted here. The field name is looked up only once
    // filtering is switched on, and the error comes then.
    ds->SetFilter(QStringLiteral("[NADA]=1"));
    EXPECT_THROW(ds->SetFiltered(true), EDatabaseError);

    auto other = MakeTable();
    // Quotes alone are no fault, since '99,5' is accepted for this same field; the text has to
    // read as a number.
    other->SetFilter(QStringLiteral("[IMPORTE]>'diez'"));
    try {
        other->SetFiltered(true);
        ADD_FAILURE() << "a text compared as a number";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid filter expression \"[IMPORTE]>'diez'\": "
                                              "'diez' is not a valid number for field IMPORTE"));
    }
}

TEST(FilterText, FollowsTheFieldsAcrossCloseAndOpen) {
    auto ds = MakeTable();
    ds->SetFilter(QStringLiteral("[ID]>=2"));
    ds->SetFiltered(true);
    ds->Close();
    ds->Open(); // new default fields: the expression must not keep the old ones
    ds->AppendRecord({1, "x"});
    ds->AppendRecord({7, "y"});
    // The rows from before Close are gone: otherwise 2, 3, 4 and 5 would also pass the filter. Of
    // the two new rows, only 7 does.
    EXPECT_EQ(Ids(*ds), QStringLiteral("7"));
}

TEST(FilterText, CombinesWithOnFilterRecordAndSwitchesOff) {
    auto ds = MakeTable();
    ds->SetFilter(QStringLiteral("[ID]<=3"));
    // A row must pass both: the text leaves 1, 2 and 3, and the handler then drops 2.
    ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
        accept = d->FieldByName(QStringLiteral("ID"))->AsInteger() != 2;
    });
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(*ds), QStringLiteral("1,3"));
    // Switches off the text and the handler together, though both remain set.
    ds->SetFiltered(false);
    EXPECT_EQ(Ids(*ds), QStringLiteral("1,2,3,4,5"));
}

TEST(FilterText, NewRowsAreFilteredToo) {
    auto ds = MakeTable();
    ds->SetFilter(QStringLiteral("[NOMBRE] LIKE 'A%'"));
    ds->SetFiltered(true);
    // Only the first two fields are given. The row shows because of its capital A; "alto", already
    // in the table, stays hidden.
    ds->AppendRecord({6, "Azul"});
    ds->AppendRecord({7, "verde"});
    EXPECT_EQ(Ids(*ds), QStringLiteral("1,6"));
}

} // namespace
