// Test entry shared by every test program: a Qt application object exists for the whole run so
// that timers, queued calls and (on the offscreen platform) widgets work inside tests.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
