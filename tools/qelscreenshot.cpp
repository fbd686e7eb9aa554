// qelscreenshot OUT.png TITLE [TIMEOUT_MS]
// Waits until the X display shows a top-level window whose name contains TITLE, waits for the
// window to settle, saves the whole screen to OUT.png and prints "shown_after_ms=<n>": the time
// from QEL_START_NS (nanoseconds since the epoch, as `date +%s%N` gives it) to the first sight
// of the window. Exit status 1 when the window did not appear within TIMEOUT_MS (10000).
#include <QDateTime>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

bool Visible(const QString& title) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!p.waitForFinished(2000))
        return false;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.contains(title.toUtf8()) && !line.contains("1x1+"))
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qelscreenshot OUT.png TITLE [TIMEOUT_MS]\n");
        return 2;
    }
    const qint64 start = qEnvironmentVariable("QEL_START_NS").toLongLong();
    const int timeout = args.size() > 3 ? args.at(3).toInt() : 10000;
    const qint64 begin = QDateTime::currentMSecsSinceEpoch();
    while (!Visible(args.at(2))) {
        if (QDateTime::currentMSecsSinceEpoch() - begin > timeout)
            return 1;
        QThread::msleep(5);
    }
    const qint64 seen = QDateTime::currentMSecsSinceEpoch();
    if (start > 0)
        std::printf("shown_after_ms=%lld\n", static_cast<long long>(seen - start / 1000000));
    QThread::msleep(1500);
    app.processEvents();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return shot.save(args.at(1)) ? 0 : 1;
}
