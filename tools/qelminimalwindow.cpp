// qelminimalwindow: the smallest Qt Widgets program with a main window (titled
// "QelMinimalWindow"), started the same way as the program to compare start-up times against
// (see qelscreenshot); it quits after QEL_QUIT_MS milliseconds (default 2000).
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("QelMinimalWindow"));
    window.resize(800, 600);
    window.show();
    bool ok = false;
    const int quitMs = qEnvironmentVariableIntValue("QEL_QUIT_MS", &ok);
    QTimer::singleShot(ok ? quitMs : 2000, &app, &QApplication::quit);
    return app.exec();
}
