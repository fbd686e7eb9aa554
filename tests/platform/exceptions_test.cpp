/*
 * Checks that an exception caught through its base class still gives its message, its own class
 * name and its ancestors by name, and that it carries stack frames which can be turned into text.
 */
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

TEST(Exceptions, CarryMessageClassNameAndAncestry) {
    try {
        throw EFOpenError(QStringLiteral("No se puede abrir el fichero «x»"));
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No se puede abrir el fichero «x»"));
        EXPECT_STREQ(e.what(), "No se puede abrir el fichero «x»");
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
        EXPECT_TRUE(e.InheritsFrom("EStreamError"));
        EXPECT_TRUE(e.InheritsFrom("Exception"));
        EXPECT_FALSE(e.InheritsFrom("EConvertError"));
        EXPECT_FALSE(e.StackFrames().empty());
        EXPECT_FALSE(Exception::FrameText(e.StackFrames().front()).isEmpty());
    }
}
