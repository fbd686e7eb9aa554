#include "base/qelclassesbase.h"

#include <gtest/gtest.h>

TEST(TQelStringList, SortDescReordersASortedListAtOnceAndKeepsFindWorking) {
    TQelStringList list;
    list.SetSorted(true);
    for (const char* s : {"b", "a", "c"})
        list.Add(QString::fromLatin1(s));
    ASSERT_EQ(list.CommaText(), QStringLiteral("a,b,c"));

    list.SetSortDesc(true);
    EXPECT_EQ(list.CommaText(), QStringLiteral("c,b,a"));
    list.Add(QStringLiteral("bb"));
    EXPECT_EQ(list.CommaText(), QStringLiteral("c,bb,b,a"));
    int index = -1;
    EXPECT_TRUE(list.Find(QStringLiteral("b"), index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf(QStringLiteral("a")), 3);
}

TEST(TQelStringList, SortDescOnAnUnsortedListOnlyRecordsTheFlag) {
    TQelStringList list;
    list.Add(QStringLiteral("a"));
    list.Add(QStringLiteral("c"));
    list.SetSortDesc(true);
    EXPECT_TRUE(list.SortDesc());
    EXPECT_EQ(list.CommaText(), QStringLiteral("a,c"));
}

// ---- Variants ----------------------------------------------------------------------------------

#include "platform/rtl/exceptions.h"

namespace {

struct DebugCase {
    const char* what;
    Variant value;
    bool noTypePrefix;
    QString expected;
};

Variant Array2D() {
    Variant a = VarArrayCreate({1, 2, 0, 1}, varVariant);
    a.PutElement({1, 0}, Variant(10));
    a.PutElement({2, 0}, Variant("b"));
    a.PutElement({1, 1}, Variant::Null());
    return a; // [2,1] stays unassigned
}

const QString kText130 = QString(120, QLatin1Char('x')) + QString(10, QLatin1Char('y'));

class VarToDebugStrTest : public ::testing::TestWithParam<DebugCase> {};

TEST_P(VarToDebugStrTest, WritesTheTraceFormOfEveryKind) {
    const DebugCase& c = GetParam();
    EXPECT_EQ(VarToDebugStr(c.value, c.noTypePrefix), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VarToDebugStrTest,
    ::testing::Values(
        DebugCase{"empty", Variant(), false, "<unassigned>"},
        DebugCase{"null", Variant::Null(), false, "<null>"},
        DebugCase{"integer", Variant(-5), false, "-5"},
        DebugCase{"small integer", Variant(short(7)), false, "7"},
        DebugCase{"byte", Variant((unsigned char)200), false, "200"},
        DebugCase{"long word", Variant(4000000000u), false, "4000000000"},
        DebugCase{"64-bit", Variant(1234567890123LL), false, "1234567890123"},
        DebugCase{"double", Variant(1234.5), false, "1234,5"},
        DebugCase{"currency", Variant(Currency::FromScaled(125000)), false, "12,5"},
        DebugCase{"boolean", Variant(true), false, "True"},
        DebugCase{"date", Variant::FromDate(EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0)),
                  false, "05/03/2024 10:20:30"},
        DebugCase{"string", Variant("a\tb\x1f"), false, "(String) a0x09b0x1F"},
        DebugCase{"string, no prefix", Variant("ab"), true, "ab"},
        DebugCase{"ole string", Variant::FromString("x", varOleStr), false, "(OleStr) x"},
        DebugCase{"string argument", Variant::FromString("x", varStrArg), false, "(StrArg) x"},
        DebugCase{"120 characters are not cut", Variant(QString(120, QLatin1Char('x'))), true,
                  QString(120, QLatin1Char('x'))},
        DebugCase{"130 characters", Variant(kText130), false,
                  "(String) " + QString(120, QLatin1Char('x')) + "...(10 more)"},
        DebugCase{"wide string", Variant::FromString("x", varUString), false,
                  "<unknown type (258)>"},
        DebugCase{"unsigned 64-bit", Variant(18446744073709551615ULL), false,
                  "<unknown type (21)>"},
        DebugCase{"dispatch", Variant::Opaque(varDispatch), false, "<OLE interface>"},
        DebugCase{"interface", Variant::Opaque(varUnknown), false, "<OLE interface>"},
        DebugCase{"error", Variant::FromError(42), false, "Error: 42"},
        DebugCase{"variant", Variant::Opaque(varVariant), false, "<variant type (12)>"},
        DebugCase{"array of 2", VarArrayOf({Variant(1), Variant("a")}), true,
                  "Array: [0, 1]\r\n[0]: 1\t[1]: (String) a"},
        DebugCase{"array of 1", VarArrayOf({Variant()}), false,
                  "Array: [0, 0]\r\n[0]: <unassigned>"},
        DebugCase{"byte array", Variant(QByteArray("\x01\x02")), false,
                  "Array: [0, 1]\r\n[0]: 1\t[1]: 2"},
        DebugCase{"2 dimensions", Array2D(), false,
                  "Array: [1, 2][0, 1]\r\n[1,0]: 10\t[2,0]: (String) b\r\n[1,1]: <null>\t[2,1]: "
                  "<unassigned>"},
        DebugCase{"3 dimensions", VarArrayCreate({0, 1, 0, 1, 5, 6}, varInteger), false,
                  "Array: [0, 1][0, 1][5, 6]"}));

Variant OneElement(int low, const Variant& element) {
    Variant a = VarArrayCreate({low, low}, varVariant);
    a.PutElement(low, element);
    return a;
}

TEST(SameVariant, ComparesEmptyNullArraysAndValues) {
    struct Case {
        const char* what;
        Variant a, b;
        bool same;
    } cases[] = {
        {"empty, empty", Variant(), Variant(), true},
        {"null, null", Variant::Null(), Variant::Null(), true},
        {"empty, null", Variant(), Variant::Null(), false},
        {"null, empty", Variant::Null(), Variant(), false},
        {"empty, 0", Variant(), Variant(0), false},
        {"0, empty", Variant(0), Variant(), false},
        {"null, 5", Variant::Null(), Variant(5), false},
        {"5, null", Variant(5), Variant::Null(), false},
        {"5, 5.0", Variant(5), Variant(5.0), true},
        {"text, same text", Variant("a"), Variant("a"), true},
        {"text, other case", Variant("a"), Variant("A"), false},
        {"number text, number", Variant("5"), Variant(5), true},
        {"arrays with other lower bounds", OneElement(0, Variant(7)), OneElement(3, Variant(7)),
         true},
        {"arrays with other elements", OneElement(0, Variant(7)), OneElement(0, Variant(8)), false},
        {"arrays of other sizes", VarArrayOf({Variant(1)}), VarArrayOf({Variant(1), Variant(2)}),
         false},
        {"nested arrays", VarArrayOf({VarArrayOf({Variant::Null()})}),
         VarArrayOf({VarArrayOf({Variant::Null()})}), true},
        {"two-dimensional arrays", Array2D(), Array2D(), false},
        {"array, value", VarArrayOf({Variant(1)}), Variant(1), false},
        {"value, array", Variant(1), VarArrayOf({Variant(1)}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameVariant(c.a, c.b), c.same) << c.what;
}

// ---- TQelVarSL ---------------------------------------------------------------------------------

// A holder that reports its release.
class ProbeVarObj : public TQelVarObj {
public:
    explicit ProbeVarObj(bool& released) : released_(released) {}
    ~ProbeVarObj() override { released_ = true; }

private:
    bool& released_;
};

class ForeignObject : public TObject {};

TEST(TQelVarSL, CreateMakesASortedCaseSensitiveListOfUniqueNames) {
    TQelVarSL list;
    EXPECT_TRUE(list.Sorted());
    EXPECT_TRUE(list.CaseSensitive());
    EXPECT_EQ(list.Duplicates(), dupIgnore);
    EXPECT_TRUE(list.OwnsObjects());
    EXPECT_EQ(list.AddValor(QStringLiteral("b"), Variant(1)), 0);
    EXPECT_EQ(list.AddValor(QStringLiteral("a"), Variant(2)), 0);
    EXPECT_EQ(list.AddValor(QStringLiteral("b"), Variant("second")), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetTraceString(), QStringLiteral("a:[2],b:[(String) second]"));
    EXPECT_TRUE(VarIsEmpty(list.GetValorByName(QStringLiteral("B"))));
}

TEST(TQelVarSL, CreateExSettings) {
    auto accept = TQelVarSL::CreateEx(dupAccept, false, true);
    EXPECT_FALSE(accept->Sorted());
    accept->AddValor(QStringLiteral("x"), Variant(1));
    accept->AddValor(QStringLiteral("x"), Variant(2));
    EXPECT_EQ(accept->GetTraceString(), QStringLiteral("x:[1],x:[2]"));

    // The forms' lists: ignoring duplicates sorts the list even when asked not to.
    auto forms = TQelVarSL::CreateEx(dupIgnore, false, false);
    EXPECT_TRUE(forms->Sorted());
    EXPECT_FALSE(forms->CaseSensitive());
    forms->AddValor(QStringLiteral("Importe"), Variant(1));
    forms->SetValorByName(QStringLiteral("IMPORTE"), Variant(3));
    EXPECT_EQ(forms->GetTraceString(), QStringLiteral("Importe:[3]"));

    auto refuse = TQelVarSL::CreateEx(dupError, false, true);
    EXPECT_TRUE(refuse->Sorted());
    refuse->AddValor(QStringLiteral("x"), Variant(1));
    try {
        refuse->AddValor(QStringLiteral("x"), Variant(2));
        FAIL() << "no exception";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("String list does not allow duplicates"));
    }
    EXPECT_EQ(refuse->GetTraceString(), QStringLiteral("x:[1]"));
}

TEST(TQelVarSL, ValuesByIndexAndByName) {
    TQelVarSL list;
    list.SetValorByName(QStringLiteral("a"), Variant(1));
    list.SetValorByName(QStringLiteral("a"), Variant::Null());
    EXPECT_TRUE(VarIsNull(list.GetValorByName(QStringLiteral("a"))));
    // Absent is empty, not null.
    EXPECT_TRUE(VarIsEmpty(list.GetValorByName(QStringLiteral("zz"))));
    // An item without a holder has no value until one is set.
    const int plain = list.Add(QStringLiteral("p"));
    EXPECT_TRUE(VarIsEmpty(list.GetValor(plain)));
    list.SetValor(plain, Variant(9));
    EXPECT_EQ(list.GetValor(plain).AsInteger(), 9);
    try {
        list.GetValor(5);
        FAIL() << "no exception";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (5)"));
    }
}

TEST(TQelVarSL, SetValorDetachesAForeignObjectWithoutReleasingIt) {
    auto foreign = std::make_unique<ForeignObject>();
    {
        TQelVarSL list;
        list.AddObject(QStringLiteral("a"), foreign.get());
        EXPECT_TRUE(VarIsEmpty(list.GetValor(0)));
        list.SetValor(0, Variant(4));
        EXPECT_EQ(list.GetValor(0).AsInteger(), 4);
        EXPECT_NE(list.Objects(0), foreign.get());
    } // the list releases its own holder only
    EXPECT_STREQ(foreign->ClassName(), "TObject");
}

TEST(TQelVarSL, HoldersAreReleasedWithTheirItems) {
    bool deleted = false, cleared = false;
    TQelVarSL list;
    list.AddObject(QStringLiteral("a"), new ProbeVarObj(deleted));
    list.AddObject(QStringLiteral("b"), new ProbeVarObj(cleared));
    list.SetValor(0, Variant(1)); // a holder keeps its place and takes the value
    EXPECT_FALSE(deleted);
    list.Delete(0);
    EXPECT_TRUE(deleted);
    list.Clear();
    EXPECT_TRUE(cleared);
}

TEST(TQelVarSL, AssignFromAValueListRebuildsHolders) {
    auto source = TQelVarSL::CreateEx(dupAccept, false, false);
    source->AddValor(QStringLiteral("b"), Variant(1));
    source->AddValor(QStringLiteral("a"), Variant("x"));
    source->AddValor(QStringLiteral("b"), Variant::Null());
    TQelVarSL target;
    target.AddValor(QStringLiteral("old"), Variant(0));
    target.Assign(*source);
    EXPECT_FALSE(target.Sorted());
    EXPECT_EQ(target.Duplicates(), dupAccept);
    EXPECT_FALSE(target.CaseSensitive());
    EXPECT_EQ(target.GetTraceString(), QStringLiteral("b:[1],a:[(String) x],b:[<null>]"));
    for (int i = 0; i < target.Count(); ++i)
        EXPECT_NE(target.Objects(i), source->Objects(i));
    target.SetValor(0, Variant(2));
    EXPECT_EQ(source->GetValor(0).AsInteger(), 1);
    EXPECT_EQ(target.UpdateCount(), 0);
}

// The source keeps its objects: this list would otherwise release what another owns.
TEST(TQelVarSL, AssignFromAPlainListCopiesNamesAndHolderValues) {
    TStringList source(true);
    source.SetNameValueSeparator(QLatin1Char(':'));
    source.AddObject(QStringLiteral("z"), new TQelVarObj(Variant(5)));
    source.AddObject(QStringLiteral("y"), new ForeignObject);
    source.Add(QStringLiteral("x"));
    TQelVarSL target;
    target.Assign(source);
    EXPECT_TRUE(target.Sorted());
    EXPECT_EQ(target.NameValueSeparator(), QLatin1Char(':'));
    EXPECT_EQ(target.GetTraceString(), QStringLiteral("x:[<unassigned>],y:[<unassigned>],z:[5]"));
    EXPECT_EQ(target.Objects(1), nullptr);
    EXPECT_NE(target.Objects(2), source.Objects(0));
}

TEST(TQelVarSL, GetTraceStringCutsLongTexts) {
    TQelVarSL list;
    EXPECT_EQ(list.GetTraceString(), QString());
    list.AddValor(QStringLiteral("T"), Variant(kText130));
    EXPECT_EQ(list.GetTraceString(),
              "T:[(String) " + QString(120, QLatin1Char('x')) + "...(10 more)]");
}

TEST(TQelVarSL, MatchValuesLooksOnlyAtTheOtherListsNames) {
    TQelVarSL mine;
    mine.AddValor(QStringLiteral("a"), Variant(1));
    mine.AddValor(QStringLiteral("b"), Variant("x"));
    mine.AddValor(QStringLiteral("n"), Variant::Null());
    TQelVarSL other;
    EXPECT_TRUE(mine.MatchValues(nullptr));
    EXPECT_TRUE(mine.MatchValues(&other));
    other.AddValor(QStringLiteral("a"), Variant(1.0));
    other.AddValor(QStringLiteral("n"), Variant::Null());
    EXPECT_TRUE(mine.MatchValues(&other));
    other.SetValorByName(QStringLiteral("a"), Variant(2));
    EXPECT_FALSE(mine.MatchValues(&other));
    other.SetValorByName(QStringLiteral("a"), Variant(1));
    other.AddValor(QStringLiteral("absent"), Variant());
    EXPECT_FALSE(mine.MatchValues(&other));

    // Variant equality's conversion failure reaches the caller.
    TQelVarSL number;
    number.AddValor(QStringLiteral("b"), Variant(5));
    EXPECT_THROW(mine.MatchValues(&number), EVariantTypeCastError);
}

} // namespace
