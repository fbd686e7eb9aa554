// The memory table's numbering of inserted rows and its filter lines, and the data source's
// filters, defaults, links, ordering and post-on-leave rule over memory tables.

#include "base/qelutils.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

namespace {

// ORDEN (integer), NOMBRE (string), IMPORTE (float), FECHA (date).
std::unique_ptr<TQelMemoryTable> MakeTable() {
    // The field definitions must be in place before CreateDataSet, which builds the table from
    // them. Their order is also the order in which the AppendRecord calls below give values, so a
    // short record such as {v} fills ORDEN and leaves the later fields unset.
    auto t = std::make_unique<TQelMemoryTable>();
    t->FieldDefs().Add(QStringLiteral("ORDEN"), ftInteger);
    t->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 30);
    t->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    t->FieldDefs().Add(QStringLiteral("FECHA"), ftDate);
    t->CreateDataSet();
    return t;
}

int Orden(TDataSet& t) {
    return t.FieldByName(QStringLiteral("ORDEN"))->AsInteger();
}

// Joins the column over the rows the dataset currently shows, in its current order, so one string
// checks filter and ordering together. The walk moves the cursor to the end, and a dataset with no
// visible rows gives an empty string.
QString Column(TDataSet& t, const char* name) {
    QStringList out;
    for (t.First(); !t.Eof(); t.Next())
        out.append(t.FieldByName(QString::fromLatin1(name))->AsString());
    return out.join(u',');
}

TEST(QelMemoryTable, StartsAsTheFrameworkExpects) {
    TQelMemoryTable t;
    EXPECT_EQ(t.Level, -1);
    EXPECT_TRUE(t.CampoInc.isEmpty());
    // Asking for the next value is allowed with no ordering field set and no dataset created; it
    // gives empty text.
    EXPECT_TRUE(t.CampoIncValor().isEmpty());
    EXPECT_FALSE(t.InsercionManual);
    EXPECT_EQ(t.Filtros().Count(), 0);
    EXPECT_EQ(t.DicInterno(), nullptr);
}

struct Numbering {
    const char* name;
    std::vector<int> rows; // existing ordering values
    int current;           // 0-based row made current (-1: empty table)
    bool manual;
    int expected;
};

class QelMemoryTableNumbering : public ::testing::TestWithParam<Numbering> {};

// Both ways of adding a row are driven from a chosen current row, because the new value is
// computed from that row and, for a manual insertion, its predecessor.
TEST_P(QelMemoryTableNumbering, GivesTheNewRowItsOrderingValue) {
    const Numbering& c = GetParam();
    auto t = MakeTable();
    for (int v : c.rows)
        t->AppendRecord({v});
    // CampoInc is set only after the rows are in, so the seeding cannot be renumbered and the
    // table holds exactly the listed values.
    t->CampoInc = QStringLiteral("ORDEN");
    t->InsercionManual = c.manual;
    t->First();
    // First already stands on row 0, and an empty table has nothing to move over, so both 0 and -1
    // skip the move.
    if (c.current > 0)
        t->MoveBy(c.current);
    if (c.manual)
        t->Insert();
    else
        t->Append();
    // Checked before Post: the number is assigned when the insertion starts, and CampoIncValor
    // gives that same number as text.
    EXPECT_EQ(t->CampoIncValor(), QString::number(c.expected));
    EXPECT_EQ(Orden(*t), c.expected);
    t->Post();
}

// A manual insertion takes the midpoint between the previous row and the current one: (10000 +
// 20000) / 2 = 15000, and before the first row the lower bound is 0, giving 5000. A half rounds to
// the even neighbour, so 10000.5 becomes 10000 and 10001.5 becomes 10002. Append adds 10000 to the
// current value, 30000 giving 40000. An empty table, or a current value of 0, starts at 10000.
const Numbering kNumbering[] = {
    {"BetweenTwoRows", {10000, 20000}, 1, true, 15000},
    {"HalfGoesToTheEvenNeighbour", {10000, 10001}, 1, true, 10000},
    {"HalfUpToTheEvenNeighbour", {10001, 10002}, 1, true, 10002},
    {"BeforeTheFirstRow", {10000, 20000}, 0, true, 5000},
    {"ManualInAnEmptyTable", {}, -1, true, 10000},
    {"ManualOnARowWithoutValue", {0}, 0, true, 10000},
    {"AppendAfterTheCurrentRow", {10000, 30000}, 1, false, 40000},
    {"AppendInAnEmptyTable", {}, -1, false, 10000},
};

// The case name becomes part of the test name, so it must be unique within its table and hold only
// characters GoogleTest accepts there, which excludes spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, QelMemoryTableNumbering, ::testing::ValuesIn(kNumbering),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(QelMemoryTable, ManualInsertionStaysOnTheRowItStartedFrom) {
    auto t = MakeTable();
    t->AppendRecord({10000, "a"});
    t->AppendRecord({20000, "b"});
    t->CampoInc = QStringLiteral("ORDEN");
    t->InsercionManual = true;
    // With b current, Insert places the row before it and numbers it between 10000 and 20000. Row
    // position and ORDEN must agree after Post, which is why both columns are compared.
    t->Last();
    t->Insert();
    t->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("entre"));
    t->Post();
    EXPECT_EQ(Column(*t, "NOMBRE"), QStringLiteral("a,entre,b"));
    EXPECT_EQ(Column(*t, "ORDEN"), QStringLiteral("10000,15000,20000"));
}

struct FilterCase {
    const char* name;
    QStringList lines;
    bool ignoreCase;
    const char* shown; // NOMBRE of the rows shown
};

class QelMemoryTableFiltros : public ::testing::TestWithParam<FilterCase> {};

// The seeded rows cover the awkward values: row 4 has a name of blanks with null amount and date,
// row 5 a null name with an amount of zero. ALTO and baja separate case-sensitive matches from the
// others.
TEST_P(QelMemoryTableFiltros, ShowTheRowsOfEveryLine) {
    const FilterCase& c = GetParam();
    auto t = MakeTable();
    // The day varies and the month stays February, so a condition such as 01/02/2024 matches only
    // when it is read day first.
    const auto date = [](int d) { return Variant::FromDate(EncodeDate(2024, 2, d)); };
    t->AppendRecord({1, "Alta", 99.5, date(1)});
    t->AppendRecord({2, "ALTO", 100.0, date(2)});
    t->AppendRecord({3, "baja", 250.0, date(3)});
    t->AppendRecord({4, "   ", Variant::Null(), Variant::Null()});
    t->AppendRecord({5, Variant::Null(), 0.0, date(1)});
    TStringList lines;
    // Ignoring case is a mark carried by each line's object pointer, not by the table; a null
    // object means an exact-case comparison.
    for (const QString& line : c.lines)
        lines.AddObject(line, c.ignoreCase ? FiltroSinMayusculas() : nullptr);
    t->SetFiltros(lines);
    t->SetFiltered(true);
    // The expected list holds ORDEN values, which identify rows even where NOMBRE is blank or
    // null.
    EXPECT_EQ(Column(*t, "ORDEN"), QString::fromLatin1(c.shown));
}

// The first = ends the field name and the rest is the condition, so NOMBRE==baja is an equality
// and IMPORTE=>=100 means at least 100. No operator means begins with for text and equals for
// numbers; ? is contains and ¿ is does not contain. Blank and null text both count as empty, and
// null numbers and dates sort below any value used here, so row 4 passes <=100. Text compares by
// code unit: >=a keeps baja but drops Alta.
const FilterCase kFilters[] = {
    {"NoLinesShowsNothing", {}, false, ""},
    {"BeginsWith", {"NOMBRE=Al"}, false, "1"},
    {"BeginsWithIgnoringCase", {"NOMBRE=al"}, true, "1,2"},
    {"ContainsLowerCaseValue", {"NOMBRE=?lt"}, false, "1"},
    {"ContainsIgnoringCase", {"NOMBRE=?lt"}, true, "1,2"},
    {"DoesNotContainIsOneCharacter", {"NOMBRE=¿a"}, false, "2,4,5"},
    {"TextEqual", {"NOMBRE==baja"}, false, "3"},
    {"TextByCodeUnits", {"NOMBRE=>=a"}, false, "3"},
    {"TextNotEqual", {"NOMBRE=<>baja"}, false, "1,2,4,5"},
    {"EmptyEqual", {"NOMBRE==''"}, false, "4,5"},
    {"EmptyNotEqual", {"NOMBRE=<>''"}, false, "1,2,3"},
    {"EmptyWithAnotherOperator", {"NOMBRE=>''"}, false, ""},
    {"FloatAtLeast", {"IMPORTE=>=100"}, false, "2,3"},
    {"FloatAtMost", {"IMPORTE=<=100"}, false, "1,2,4,5"},
    {"FloatSpanishDecimal", {"IMPORTE==99,5"}, false, "1"},
    {"NumberBeginsWithIsEqual", {"IMPORTE=100"}, false, "2"},
    {"NumberContainsSaysNothing", {"ORDEN=1", "IMPORTE=?1"}, false, "1"},
    {"DateDayMonthYear", {"FECHA=<02/02/2024"}, false, "1,4,5"},
    {"DateEqual", {"FECHA==01/02/2024"}, false, "1,5"},
    {"FirstLineOnAMissingFieldHidesAll", {"NADA=x", "ORDEN=1"}, false, ""},
    {"LaterLineOnAMissingFieldIsSkipped", {"ORDEN=>=4", "NADA=x"}, false, "4,5"},
    {"LinesAreJoinedByAnd", {"IMPORTE=>=99", "NOMBRE=?A"}, false, "1,2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, QelMemoryTableFiltros, ::testing::ValuesIn(kFilters),
                         [](const auto& p) { return std::string(p.param.name); });

// SetFiltros accepts the lines unread; the value is converted when the filter is switched on, so
// that is where a caller must expect EConvertError. The second value is well formed, but February
// has no day 31.
TEST(QelMemoryTable, ABadNumberOrDateRaisesTheReadersError) {
    auto t = MakeTable();
    t->AppendRecord({1, "a", 1.0, Variant::FromDate(EncodeDate(2024, 1, 1))});
    TStringList lines;
    lines.Add(QStringLiteral("IMPORTE=>diez"));
    t->SetFiltros(lines);
    EXPECT_THROW(t->SetFiltered(true), EConvertError);
    // The filter is switched off before new lines are set, so the second error comes from
    // switching it on with the date line.
    t->SetFiltered(false);
    lines.Clear();
    lines.Add(QStringLiteral("FECHA=>31/02/2024"));
    t->SetFiltros(lines);
    EXPECT_THROW(t->SetFiltered(true), EConvertError);
}

// ---- the data source over memory tables ------------------------------------------------------

// A memory table whose NOMBRE and CODIGO are framework text fields with a default value.
struct Bound {
    // The table is declared before the source, so it is destroyed after it and the source never
    // outlives the dataset it points to.
    std::unique_ptr<TQelMemoryTable> table = std::make_unique<TQelMemoryTable>();
    TQelDataSource source;

    // The fields are built by hand rather than from definitions and must be attached before Open.
    // AppendRecord then fills them in creation order, NOMBRE first and CODIGO second.
    Bound() {
        for (const char* name : {"NOMBRE", "CODIGO"}) {
            auto* f = new TQelIBStringField(table.get());
            f->SetFieldName(QString::fromLatin1(name));
            f->SetSize(30);
            f->setProperty("ValorPorDefecto", QString());
            f->SetDataSet(table.get());
        }
        // Marked as a code field before any row is added, because the upper-casing applies as
        // values are stored.
        table->FieldByName(QStringLiteral("CODIGO"))->setProperty("Codigo", true);
        table->Open();
        table->AppendRecord({"Alta", "A1"});
        table->AppendRecord({"Baja", "B2"});
        table->AppendRecord({"alto", "a3"}); // a code field keeps codes in upper case: "A3"
        source.SetDataSet(table.get());
    }
    // Reads back the default that the source writes to the field when a filter is added.
    QString Default(const char* field) const {
        return table->FieldByName(QString::fromLatin1(field))
            ->property("ValorPorDefecto")
            .toString();
    }
};

TEST(QelDataSource, FiltersAMemoryTableAndRemovesAFilterWithAnEmptyCondition) {
    Bound b;
    b.source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("Al"));
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A1"));
    // A second filter on the same field replaces the first. If both were kept, the case-sensitive
    // Al would still hide alto and A3 could not appear.
    b.source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("al"), false, true);
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A1,A3"));
    b.source.AddFiltro(QStringLiteral("CODIGO"), QStringLiteral("=A3"));
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A3"));
    // The field name is looked up without regard to case.
    EXPECT_EQ(b.source.GetFiltro(QStringLiteral("codigo")), QStringLiteral("=A3"));
    b.source.AddFiltro(QStringLiteral("NOMBRE"), QString());
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A3"));
    EXPECT_TRUE(b.source.GetFiltro(QStringLiteral("NOMBRE")).isEmpty());
    // Clearing must also switch filtering off, since a memory table that is filtered with no lines
    // shows no rows.
    b.source.BorrarFiltros();
    EXPECT_FALSE(b.table->Filtered());
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A1,B2,A3"));
}

// A plain platform dataset receives the condition as its filter text, values untouched.
TEST(QelDataSource, APlainDatasetFiltersByTheConditionAsWritten) {
    TMemDataSet table;
    table.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 30);
    table.CreateDataSet();
    // The names contain like, = and %, characters and words that could be taken for filter syntax
    // if a value were not kept as plain text.
    for (const char* name : {"Unlikely", "Un=ly", "50%", "500", "Alta", "Baja"})
        table.AppendRecord({QString::fromUtf8(name)});
    TQelDataSource source;
    source.SetDataSet(&table);
    // Here a leading space means contains, so " lt" finds Alta. A bare 50 is a prefix and matches
    // 50% and 500, while =50% matches that text alone, with % as an ordinary character. No name is
    // empty, so '' finds nothing.
    const struct {
        const char* condition;
        const char* rows;
    } cases[] = {
        {"=Unlikely", "Unlikely"},        {"=50%", "50%"}, {"50", "50%,500"}, {" lt", "Alta"},
        {"¿a", "Unlikely,Un=ly,50%,500"}, {"''", ""},
    };
    // Nothing is cleared between cases, because each condition replaces the previous one on
    // NOMBRE.
    for (const auto& c : cases) {
        source.AddFiltro(QStringLiteral("NOMBRE"), QString::fromUtf8(c.condition));
        EXPECT_EQ(Column(table, "NOMBRE"), QString::fromUtf8(c.rows)) << c.condition;
    }
    source.BorrarFiltros();
    EXPECT_FALSE(table.Filtered());
}

TEST(QelDataSource, EmpresaFilterNeedsACompany) {
    Bound b;
    SetVar(QStringLiteral("EMPRESA"), QString());
    // With no company set, the condition is dropped instead of being stored, so the rows stay
    // unfiltered.
    b.source.AddFiltro(QStringLiteral("CODIGO"), QStringLiteral("=@EMPRESA"));
    EXPECT_EQ(b.source.Filtros().Count(), 0);
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A1,B2,A3"));
    SetVar(QStringLiteral("EMPRESA"), QStringLiteral("B2"));
    b.source.AddFiltro(QStringLiteral("CODIGO"), QStringLiteral("=@EMPRESA"));
    // Two lists are kept: Filtros holds the condition with the variable replaced by its value, and
    // FiltrosInternos holds it as written, with @EMPRESA. The field default follows the replaced
    // value.
    EXPECT_EQ(b.source.GetFiltro(QStringLiteral("CODIGO")), QStringLiteral("=B2"));
    EXPECT_EQ(b.source.FiltrosInternos()[0], QStringLiteral("CODIGO==@EMPRESA"));
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("B2"));
    EXPECT_EQ(b.Default("CODIGO"), QStringLiteral("B2"));
    // The variable is not part of b and would otherwise carry over into later tests.
    SetVar(QStringLiteral("EMPRESA"), QString());
}

struct DefaultCase {
    const char* name;
    const char* field;
    const char* condition;
    const char* expected;
};

class QelDataSourceDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(QelDataSourceDefaults, FollowTheFilter) {
    const DefaultCase& c = GetParam();
    Bound b;
    b.source.AddFiltro(QString::fromLatin1(c.field), QString::fromUtf8(c.condition));
    EXPECT_EQ(b.Default(c.field), QString::fromUtf8(c.expected));
}

// A default is taken only from a condition that names a single value: =Alta gives Alta, a bare Alt
// gives Alt, and =a3 on the code field gives A3. Comparisons, ranges, alternatives, conjunctions
// and an = after the first character name no single value, so the default stays empty.
const DefaultCase kDefaults[] = {
    {"EqualsText", "NOMBRE", "=Alta", "Alta"},
    {"PlainText", "NOMBRE", "Alt", "Alt"},
    {"CodeUpperCased", "CODIGO", "=a3", "A3"},
    {"Comparison", "NOMBRE", "<B", ""},
    {"Range", "NOMBRE", "A..B", ""},
    {"Alternatives", "NOMBRE", "A|B", ""},
    {"Conjunction", "NOMBRE", "A&B", ""},
    {"EqualsLater", "NOMBRE", "A=B", ""},
    {"Empty", "NOMBRE", "''", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, QelDataSourceDefaults, ::testing::ValuesIn(kDefaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(QelDataSource, LinkedSourcesShareTheirFiltersAndUnlinkWhenOneGoes) {
    Bound a;
    Bound b;
    a.source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("Al"));
    // Linking works both ways from one call: a's link is set to b, and b takes over a's filters
    // and applies them to its own table at once.
    b.source.SetLinkedDataSource(&a.source);
    EXPECT_EQ(a.source.LinkedDataSource(), &b.source);
    EXPECT_EQ(b.source.GetFiltro(QStringLiteral("NOMBRE")), QStringLiteral("Al"));
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A1"));
    b.source.AddFiltro(QStringLiteral("CODIGO"), QStringLiteral("=A1"));
    EXPECT_EQ(a.source.GetFiltro(QStringLiteral("CODIGO")), QStringLiteral("=A1"));
    // The source the user cleared applies the change; the linked one keeps only the lists.
    a.source.BorrarFiltros();
    EXPECT_EQ(b.source.Filtros().Count(), 0);
    EXPECT_EQ(Column(*a.table, "CODIGO"), QStringLiteral("A1,B2,A3"));
    {
        // The inner scope destroys c while a is still linked to it, and c's destruction must reset
        // a's link.
        Bound c;
        c.source.SetLinkedDataSource(&a.source); // takes a's link from b
        EXPECT_EQ(b.source.LinkedDataSource(), nullptr);
        EXPECT_EQ(a.source.LinkedDataSource(), &c.source);
    }
    EXPECT_EQ(a.source.LinkedDataSource(), nullptr);
    a.source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("B")); // no dangling link
    EXPECT_EQ(Column(*a.table, "CODIGO"), QStringLiteral("B2"));
}

TEST(QelDataSource, OrderingTwiceByAFieldRemovesIt) {
    Bound b;
    b.source.AddOrden(QStringLiteral("NOMBRE"), false);
    // Descending order ignores case: Baja, alto, Alta. By code unit alto would come first, giving
    // A3,B2,A1.
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("B2,A3,A1"));
    b.source.AddOrden(QStringLiteral("CODIGO"), true);
    EXPECT_EQ(b.source.Orden().Count(), 2);
    // The repeated field is removed although its first call asked for descending order and this
    // one does not. CODIGO remains as the only key, ascending.
    b.source.AddOrden(QStringLiteral("NOMBRE"));
    EXPECT_EQ(b.source.Orden().Count(), 1);
    EXPECT_EQ(Column(*b.table, "CODIGO"), QStringLiteral("A1,A3,B2"));
}

// The post-on-leave rule: what posts, and what a duplicate key turns into.
struct LeaveCase {
    const char* name;
    bool inserting;
    bool nextSameDataSet;
    bool nextSameField;
    bool delayPost;
    bool valueNull;
    bool forzar;
    bool posts;
};

class QelDataSourcePostAlSalir : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(QelDataSourcePostAlSalir, PostsWhenTheRuleSays) {
    const LeaveCase& c = GetParam();
    Bound b;
    // A second table provides a field outside the edited dataset, for the cases where focus moves
    // to another one.
    Bound other;
    TField* nombre = b.table->FieldByName(QStringLiteral("NOMBRE"));
    nombre->setProperty("DelayPost", c.delayPost);
    nombre->setProperty("ForzarPostAlInsertar", c.forzar);
    if (c.inserting)
        b.table->Append();
    else
        b.table->Edit();
    nombre->SetAsVariant(c.valueNull ? Variant::Null() : Variant(QStringLiteral("Nuevo")));
    // nextSameField counts only when nextSameDataSet is true; otherwise the next field is NOMBRE
    // of the other table, with the same name but a different dataset.
    TField* next = c.nextSameDataSet
                       ? b.table->FieldByName(c.nextSameField ? QStringLiteral("NOMBRE")
                                                              : QStringLiteral("CODIGO"))
                       : other.table->FieldByName(QStringLiteral("NOMBRE"));
    TQelDataSource::PostAlSalir(nombre, next);
    // Append or Edit took the table out of dsBrowse and a successful post returns it there, so the
    // state alone tells whether the rule posted.
    EXPECT_EQ(b.table->State() == dsBrowse, c.posts);
}

// Moving to another field posts, and staying on the same one does not. DelayPost holds the post
// back while focus remains in the dataset. An inserted row whose field is null is not posted
// unless ForzarPostAlInsertar is set.
const LeaveCase kLeave[] = {
    {"EditToAnotherDataSet", false, false, false, false, false, false, true},
    {"EditToAnotherField", false, true, false, false, false, false, true},
    {"EditToTheSameField", false, true, true, false, false, false, false},
    {"DelayedToTheSameDataSet", false, true, false, true, false, false, false},
    {"DelayedToAnotherDataSet", false, false, false, true, false, false, true},
    {"InsertWithANullValue", true, false, false, false, true, false, false},
    {"InsertWithANullValueForced", true, false, false, false, true, true, true},
    {"InsertWithAValue", true, false, false, false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, QelDataSourcePostAlSalir, ::testing::ValuesIn(kLeave),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(QelDataSource, PostAlSalirRewritesAKeyViolationOnly) {
    Bound b;
    TField* codigo = b.table->FieldByName(QStringLiteral("CODIGO"));
    // The error is thrown from BeforePost, so the message rewriting is tested without needing a
    // table that has a key. The message text is what marks it as a key violation.
    b.table->BeforePost = [](TDataSet*) { throw Exception(QStringLiteral("Key violation.")); };
    b.table->Edit();
    codigo->SetAsString(QStringLiteral("B2"));
    try {
        // A null next field still counts as leaving, so the post is attempted. The new message
        // names the field and the value just typed, CODIGO and B2.
        TQelDataSource::PostAlSalir(codigo, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Clave no válida\rProbablemente CODIGO: B2 ya exista"));
    }
    b.table->BeforePost = [](TDataSet*) { throw EConvertError(QStringLiteral("otro")); };
    // No second Edit is needed: the failed post left the row in edit state, so this call posts
    // again. Other errors pass through with their own type.
    EXPECT_THROW(TQelDataSource::PostAlSalir(codigo, nullptr), EConvertError);
    // The throwing handler is still installed, so an attempt to post here would fail the test.
    TQelDataSource::PostAlSalir(nullptr, codigo); // nothing to leave
}

} // namespace
