/*
 * Checks how a sorted TQelStringList reorders itself when its direction flips, and that the flag
 * alone moves nothing in a list that is not sorted.
 */
#include "startup/qelclassesbase.h"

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
    // The lookup has to compare in the same direction as the insertion: c, bb, b, a puts b at 2.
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
