#include "base/qelbase.h"

#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePages, TableStartsWithTheThreeBaseRows) {
    ASSERT_GE(std::size(CPIdentifiers), 3u);
    const CPIdentifier expected[] = {{65001, "utf8", "UNICODE_FSS"},
                                     {1252, "cp1252", "WIN1252"},
                                     {28591, "iso88591", "ISO8859_1"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CPIdentifiers[i].CodePage, expected[i].CodePage);
        EXPECT_STREQ(CPIdentifiers[i].CPName, expected[i].CPName);
        EXPECT_STREQ(CPIdentifiers[i].FBName, expected[i].FBName);
    }
}

TEST(CodePages, GetCodePageByNameKnowsTheFirebirdNames) {
    const std::pair<const char*, quint16> cases[] = {
        {"UNICODE_FSS", 65001}, {"WIN1252", 1252}, {"ISO8859_1", 28591}, {"WIN1250", 1250},
        {"WIN1251", 1251},      {"WIN1253", 1253}, {"WIN1254", 1254},    {"UTF8", 65001},
    };
    for (const auto& [name, codePage] : cases)
        EXPECT_EQ(GetCodePageByName(QString::fromLatin1(name)), codePage) << name;
    EXPECT_STREQ(GetCPIdentifier(QStringLiteral("WIN1252")).CPName, "cp1252");
}

TEST(CodePages, UnknownNamesRaiseAndTheLookupIsCaseSensitive) {
    for (const char* name : {"win1252", "", "NONE", "WIN1255"}) {
        try {
            GetCodePageByName(QString::fromLatin1(name));
            ADD_FAILURE() << "no exception for " << name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("El CodePage ") + QString::fromLatin1(name) +
                                       QString::fromUtf8(" no está definido en qelclasses."));
        }
    }
}

} // namespace
