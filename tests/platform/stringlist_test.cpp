/*
 * Exercises TStringList through its public methods: sorting and lookup, name/value items,
 * delimited and line text, object ownership, change events and copying. Each test builds its own
 * lists, so no state passes between tests, and most checks compare a plain snapshot of the strings
 * with an expected list. Two helper classes stand in for client code: one overrides the comparison
 * to show that sorting, searching and inserting go through it, the other counts destructor calls
 * to show who deletes an object.
 */
#include "platform/rtl/stringlist.h"

#include "platform/rtl/exceptions.h"
#include "support/errorof.h"

#include <gtest/gtest.h>

namespace {

QStringList Items(const TStringList& l) {
    return l.ToQStringList();
}

// A descending list, as descendants build it: only CompareStrings changes.
class TDescList : public TStringList {
public:
    // Negating the result reverses the order but leaves 0 as 0, so strings that were equal, such
    // as "b" and "B", stay equal.
    int CompareStrings(const QString& a, const QString& b) const override {
        return -TStringList::CompareStrings(a, b);
    }
};

// Records its own deletion.
class TTracked : public TObject {
public:
    explicit TTracked(int& deleted) : deleted_(deleted) {}
    ~TTracked() override { ++deleted_; }

private:
    // The counter is held by reference, so it must outlive the object, including one deleted by a
    // list's destructor.
    int& deleted_;
};

} // namespace

TEST(StringList, SortedAddFollowsDuplicatesPolicy) {
    struct Case {
        TDuplicates dup;
        QStringList expected;
        bool raises;
    };
    const Case cases[] = {
        {dupIgnore, {"a", "B", "c"}, false},
        {dupAccept, {"a", "b", "B", "c"}, false},
        {dupError, {"a", "B", "c"}, true},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.SetSorted(true);
        l.SetDuplicates(c.dup);
        // Add returns the index where the string landed: "c" at 0, then "a" ahead of it at 0, then
        // "B" between them at 1.
        EXPECT_EQ(l.Add("c"), 0);
        EXPECT_EQ(l.Add("a"), 0);
        EXPECT_EQ(l.Add("B"), 1);
        // Ignore and accept both return 1 here, the first for the "B" already present, the second
        // for the new "b".
        if (c.raises) {
            ExpectRaises<EStringListError>([&] { l.Add("b"); },
                                           "String list does not allow duplicates");
        } else {
            // Case-insensitive by default: "b" equals "B"; accept puts it before the old one.
            EXPECT_EQ(l.Add("b"), 1);
        }
        // Also checked after the raise, so a refused duplicate must leave the three items as they
        // were.
        EXPECT_EQ(Items(l), c.expected) << int(c.dup);
    }
}

TEST(StringList, FindIsLowerBoundAndIndexOfHonoursCase) {
    TStringList l;
    l.SetSorted(true);
    l.SetDuplicates(dupAccept);
    // Gives a, three items equal to "b", then x. Find must report the first equal item, 1, and for
    // the missing "c" its insertion point, 4, where x stands.
    l.AddStrings(QStringList{"x", "b", "B", "a", "b"});
    int index = -1;
    EXPECT_TRUE(l.Find("B", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(l.Find("c", index));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(l.IndexOf("X"), 4);

    l.SetCaseSensitive(true); // re-sorts: upper case first
    EXPECT_EQ(Items(l), (QStringList{"B", "a", "b", "b", "x"}));
    EXPECT_EQ(l.IndexOf("X"), -1);
    EXPECT_EQ(l.IndexOf("b"), 2);

    // An unsorted list has to follow the same case setting in IndexOf.
    TStringList u;
    u.AddStrings(QStringList{"x", "B"});
    EXPECT_EQ(u.IndexOf("b"), 1);
    u.SetCaseSensitive(true);
    EXPECT_EQ(u.IndexOf("b"), -1);
}

TEST(StringList, DescendingDescendantSortsFindsAndInsertsThroughCompareStrings) {
    TDescList l;
    l.AddStrings(QStringList{"b", "a", "c"});
    l.SetSorted(true);
    EXPECT_EQ(Items(l), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(l.Add("bb"), 1);
    EXPECT_EQ(Items(l), (QStringList{"c", "bb", "b", "a"}));
    EXPECT_EQ(l.IndexOf("B"), 2);
    EXPECT_EQ(l.IndexOf("z"), -1);

    // Names bisect in either direction, first of equal names wins.
    TDescList v;
    v.SetSorted(true);
    v.SetDuplicates(dupAccept);
    // In descending order "k=2" precedes "k=1" and "k=", so it is the first item named k. "k2"
    // shares the prefix but is a different name.
    v.AddStrings(QStringList{"k=1", "k=2", "k2=3", "j=4", "k="});
    EXPECT_EQ(v.IndexOfName("k"), v.IndexOf("k=2"));
    EXPECT_EQ(v.Values("k2"), "3");
    EXPECT_EQ(v.Values("j"), "4");
    EXPECT_EQ(v.IndexOfName("i"), -1);
}

TEST(StringList, SortingIsStableAndCorrectWithDuplicates) {
    TStringList l;
    l.AddStrings(QStringList{"b", "A", "a", "c", "B", "a"});
    // Turning sorting on keeps duplicates already in the list. Equal strings stay in insertion
    // order: "A", "a", "a", and "b" before "B".
    l.SetSorted(true);
    EXPECT_EQ(Items(l), (QStringList{"A", "a", "a", "b", "B", "c"}));

    TStringList u;
    u.AddStrings(QStringList{"aa", "b", "ccc", "d"});
    // The callback receives indexes, not strings. A positive result puts item j first, so "ccc"
    // (3) precedes "aa" (2), while "b" and "d" tie and keep their order.
    u.CustomSort(
        [](const TStringList& list, int i, int j) { return int(list[j].size() - list[i].size()); });
    EXPECT_EQ(Items(u), (QStringList{"ccc", "aa", "b", "d"}));
}

TEST(StringList, ErrorsCarryTheirTexts) {
    TStringList l;
    l.Add("a");
    ExpectRaises<EStringListError>([&] { l.Strings(1); }, "List index out of bounds (1)");
    ExpectRaises<EStringListError>([&] { l.Delete(-1); }, "List index out of bounds (-1)");
    ExpectRaises<EStringListError>([&] { l.Insert(2, "x"); }, "List index out of bounds (2)");
    // The message names the index that is out of range, 3, not the valid 0.
    ExpectRaises<EStringListError>([&] { l.Exchange(0, 3); }, "List index out of bounds (3)");
    l.Insert(1, "b"); // at Count is allowed
    l.SetSorted(true);
    // The indexes below are valid for two items, so only the sorted state can cause these errors.
    const QString sorted = "Operation not allowed on sorted list";
    ExpectRaises<EStringListError>([&] { l.Insert(0, "x"); }, sorted);
    ExpectRaises<EStringListError>([&] { l.SetStrings(0, "x"); }, sorted);
    ExpectRaises<EStringListError>([&] { l.Move(0, 1); }, sorted);
    ExpectRaises<EStringListError>(
        [&] { l.CustomSort([](const TStringList&, int, int) { return 0; }); }, sorted);
    EXPECT_EQ(Items(l), (QStringList{"a", "b"}));
}

TEST(StringList, NameValueItems) {
    TStringList l;
    // The first separator splits an item, so "Path=/x=y" has the value "/x=y". Names match
    // regardless of case.
    l.AddStrings(QStringList{"User=ana", "plain", "Path=/x=y", "empty="});
    EXPECT_EQ(l.Values("user"), "ana");
    EXPECT_EQ(l.Values("path"), "/x=y");
    EXPECT_EQ(l.Values("plain"), "");
    EXPECT_EQ(l.Names(1), "");
    EXPECT_EQ(l.ValueFromIndex(1), ""); // no separator: no value
    EXPECT_EQ(l.Names(2), "Path");
    EXPECT_EQ(l.IndexOfName("EMPTY"), 3);

    l.SetValues("user", "eva"); // replaces in place, with the caller's spelling of the name
    EXPECT_EQ(l[0], "user=eva");
    l.SetValues("New", "1");
    EXPECT_EQ(l[4], "New=1");
    // An empty value removes the item, and for an absent name adds nothing. Dropping "Path" moves
    // "New" from index 4 to 3.
    l.SetValues("path", "");
    l.SetValues("absent", "");
    EXPECT_EQ(Items(l), (QStringList{"user=eva", "plain", "empty=", "New=1"}));
    l.SetValueFromIndex(3, "2");
    EXPECT_EQ(l[3], "New=2");
    l.SetValueFromIndex(3, "");
    EXPECT_EQ(l.Count(), 3);

    TStringList s;
    s.SetSorted(true);
    s.SetNameValueSeparator(':');
    s.SetValues("b", "1");
    s.SetValues("a", "2");
    // Replacing a value works on a sorted list, although SetStrings raises there.
    s.SetValues("b", "3");
    EXPECT_EQ(Items(s), (QStringList{"a:2", "b:3"}));
    EXPECT_EQ(s.Values("A"), "2");
    EXPECT_EQ(s.Values("a:2"), "");
}

TEST(StringList, DelimitedTextGetter) {
    struct Case {
        QStringList items;
        bool strict;
        QString expected;
    };
    // A lone empty item is written as a quoted empty string to differ from an empty list; among
    // other items it stays bare. Strict mode leaves blanks unquoted.
    const Case cases[] = {
        {{}, false, ""},
        {{""}, false, "\"\""},
        {{"a", "", "b"}, false, "a,,b"},
        {{"a b", "c,d", "say \"hi\"", "tab\there"},
         false,
         "\"a b\",\"c,d\",\"say \"\"hi\"\"\",\"tab\there\""},
        {{"a b", "c,d"}, true, "a b,\"c,d\""},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.SetStrictDelimiter(c.strict);
        l.AddStrings(c.items);
        EXPECT_EQ(l.CommaText(), c.expected);
        EXPECT_EQ(l.DelimitedText(), c.expected);
    }
    TStringList l;
    l.SetDelimiter(';');
    l.SetQuoteChar('\'');
    l.AddStrings(QStringList{"a,b", "c;d", "it's"});
    EXPECT_EQ(l.DelimitedText(), "a,b;'c;d';'it''s'");
    // CommaText keeps the comma and double quote whatever delimiter and quote character are set.
    EXPECT_EQ(l.CommaText(), "\"a,b\",c;d,it's");
}

TEST(StringList, DelimitedTextSetter) {
    struct Case {
        QString text;
        bool strict;
        QStringList expected;
    };
    // Outside strict mode blanks also separate items, and those around a comma are dropped. A
    // trailing comma adds an empty item, a doubled quote yields one, and an unclosed quote runs to
    // the end.
    const Case cases[] = {
        {"", false, {}},
        {"\"\"", false, {""}},
        {"a,b", false, {"a", "b"}},
        {"  a , b c,", false, {"a", "b", "c", ""}},
        {"a,,b", false, {"a", "", "b"}},
        {"\"x, \"\"y\"\"\",z", false, {"x, \"y\"", "z"}},
        {"\"open", false, {"open"}},
        {" a b ,c", true, {" a b ", "c"}},
        {"a,", true, {"a", ""}},
    };
    for (const Case& c : cases) {
        TStringList l;
        // This item must vanish, since setting the text replaces the contents.
        l.Add("old");
        l.SetStrictDelimiter(c.strict);
        l.SetCommaText(c.text);
        EXPECT_EQ(Items(l), c.expected) << c.text.toStdString();
    }
    TStringList round;
    round.AddStrings(QStringList{"a b", "", "q\"uote", "x"});
    TStringList back;
    back.SetCommaText(round.CommaText());
    EXPECT_EQ(Items(back), Items(round));
}

TEST(StringList, TextSplitsAtEveryLineEnd) {
    struct Case {
        QString text;
        QStringList expected;
    };
    // A "\r\n" pair counts as one line end, and a final line end adds no empty item.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\n", {""}},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.SetText(c.text);
        EXPECT_EQ(Items(l), c.expected) << c.text.toStdString();
    }
    TStringList l;
    l.AddStrings(QStringList{"a", "b"});
    EXPECT_EQ(l.Text(), "a\r\nb\r\n");
    l.SetLineBreak("\n");
    EXPECT_EQ(l.Text(), "a\nb\n");
}

TEST(StringList, OwnedObjectsAreDeletedOnceWhenDropped) {
    int deleted = 0;
    {
        // Passing true makes the list own its objects. The enclosing block ends its life before
        // the last count is checked.
        TStringList l(true);
        l.AddObject("a", new TTracked(deleted));
        l.AddObject("b", new TTracked(deleted));
        l.AddObject("c", new TTracked(deleted));
        l.AddObject("d", new TTracked(deleted));
        l.Delete(0);
        EXPECT_EQ(deleted, 1);
        l.SetObjects(0, new TTracked(deleted)); // replaces b's object
        EXPECT_EQ(deleted, 2);
        l.SetObjects(0, l.Objects(0)); // same object: kept
        EXPECT_EQ(deleted, 2);
        // Extracting hands c's object to the caller and leaves the string with a null object, so
        // the test must delete it.
        TObject* extracted = l.ExtractObject(1);
        EXPECT_EQ(l.Objects(1), nullptr);
        delete extracted;
        EXPECT_EQ(deleted, 3);

        l.SetSorted(true);
        l.AddObject("b", new TTracked(deleted)); // ignored duplicate: the list drops it
        EXPECT_EQ(deleted, 4);
        l.Clear(); // b's and d's objects
        EXPECT_EQ(deleted, 6);
        // Left in the list on purpose: the destructor must delete it, taking the count from 6 to
        // 7.
        l.AddObject("z", new TTracked(deleted));
    }
    EXPECT_EQ(deleted, 7);

    TStringList notOwning;
    // This object lives on the stack, so a list that deleted it would corrupt memory. Its own
    // destructor raises the counter only after the last check.
    TTracked kept(deleted);
    notOwning.AddObject("k", &kept);
    notOwning.Clear();
    EXPECT_EQ(deleted, 7);
}

TEST(StringList, ChangeEventsFireOncePerUpdateBracket) {
    TStringList l;
    QStringList log;
    l.OnChanging = [&](TObject* sender) {
        EXPECT_EQ(sender, &l);
        // Logging the count shows the timing: OnChanging sees the list before the edit, OnChange
        // after it.
        log << QStringLiteral("changing%1").arg(l.Count());
    };
    l.OnChange = [&](TObject*) { log << QStringLiteral("changed%1").arg(l.Count()); };
    l.Add("a");
    EXPECT_EQ(log, (QStringList{"changing0", "changed1"}));

    log.clear();
    l.BeginUpdate();
    l.BeginUpdate();
    l.Add("b");
    // Closes only the inner bracket, so the Delete below is still covered. The count goes 1, 2, 1,
    // with a single pair of events.
    l.EndUpdate();
    l.Delete(0);
    l.EndUpdate();
    l.EndUpdate(); // unbalanced: ignored
    EXPECT_EQ(log, (QStringList{"changing1", "changed1"}));
    EXPECT_EQ(l.UpdateCount(), 0);

    log.clear();
    TStringList source;
    source.AddStrings(QStringList{"x", "y", "z"});
    // Clearing and refilling must count as one update, with no event at the empty stage.
    l.Assign(source);
    EXPECT_EQ(log, (QStringList{"changing1", "changed3"}));
}

TEST(StringList, ExchangeMoveAddStringsAndAssign) {
    TStringList l;
    l.AddStrings(QStringList{"a", "b", "c", "d"});
    l.Exchange(0, 3);
    EXPECT_EQ(Items(l), (QStringList{"d", "b", "c", "a"}));
    // The target index is the item's final position: "d" leaves 0 and ends at 2.
    l.Move(0, 2);
    EXPECT_EQ(Items(l), (QStringList{"b", "c", "d", "a"}));
    // Source and target are the same list, so the append must stop after the original four items.
    l.AddStrings(l);
    EXPECT_EQ(l.Count(), 8);

    int deleted = 0;
    TTracked obj(deleted);
    TStringList source;
    source.SetNameValueSeparator(':');
    source.AddObject("n:1", &obj);
    TStringList target;
    target.SetSorted(true);
    target.AddStrings(QStringList{"old", "m:2"});
    // Assign brings over strings, objects and the separator, without which Values("n") would find
    // nothing, but the target stays sorted.
    target.Assign(source);
    EXPECT_EQ(Items(target), QStringList{"n:1"});
    EXPECT_EQ(target.Objects(0), &obj);
    EXPECT_EQ(target.Values("n"), "1");
    EXPECT_TRUE(target.Sorted());
    target.Assign(QStringList{"q", "p"});
    EXPECT_EQ(Items(target), (QStringList{"p", "q"}));
}
