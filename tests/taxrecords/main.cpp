// The windows of the application need a QApplication (the shared entry makes a
// QCoreApplication); ours is the program's own, whose notify hands escaping exceptions to the
// handler.
#include "platform/ui/qelapplication.h"

#include <gtest/gtest.h>

// The sending process that envio_carrera_test.cpp starts twice, and the confirming one of
// confirmar_carrera_test.cpp.
int EnvioHijo();
int ConfirmarHijo();

int main(int argc, char** argv) {
    // Test discovery runs the program without the test environment: no display, no widgets.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TQelApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QEL_ENVIO_HIJO"))
        return EnvioHijo();
    if (qEnvironmentVariableIsSet("QEL_CONFIRMAR_HIJO"))
        return ConfirmarHijo();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
