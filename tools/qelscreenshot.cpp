// qelscreenshot OUT.png TITLE [TIMEOUT_MS] [--before WINDOW=KEY]... [--after KEY]...
// Waits until the X display shows a top-level window whose name contains TITLE, waits for the
// window to settle, saves the whole screen to OUT.png and prints "shown_after_ms=<n>": the time
// from QEL_START_NS (nanoseconds since the epoch, as `date +%s%N` gives it) to the first sight
// of the window. Exit status 1 when a window did not appear within TIMEOUT_MS (10000).
//
// Keys are typed through the X test extension into a window, after it has been given the input
// focus:
//   --before WINDOW=KEY  before waiting for TITLE: wait for a window whose name contains WINDOW
//                        and press KEY in it (e.g. to answer a message box shown on the way);
//   --after KEY          once TITLE has settled, press KEY in it, then let it settle again
//                        (e.g. "alt+a" opens a menu for the picture).
// KEY: optional "ctrl+", "alt+", "shift+" prefixes, then an X key name ("a", "Return", "Escape").
#include <QDateTime>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace {

// The id of the first top-level window whose name contains `title` (0 when none shows).
Window FindWindow(const QString& title) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!p.waitForFinished(2000))
        return 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.contains(title.toUtf8()) || line.contains("1x1+"))
            continue;
        const QByteArray id = line.trimmed().split(' ').value(0);
        bool ok = false;
        const uint value = id.toUInt(&ok, 16);
        if (ok && value != 0)
            return value;
    }
    return 0;
}

bool WaitWindow(const QString& title, qint64 begin, int timeout, Window& window) {
    while ((window = FindWindow(title)) == 0) {
        if (QDateTime::currentMSecsSinceEpoch() - begin > timeout)
            return false;
        QThread::msleep(5);
    }
    return true;
}

struct Key {
    KeySym sym = 0;
    QList<KeySym> modifiers;
};

bool ParseKey(const QString& text, Key& key) {
    QStringList parts = text.split(QLatin1Char('+'));
    const QString name = parts.takeLast();
    for (const QString& m : parts) {
        if (m.compare(QLatin1String("ctrl"), Qt::CaseInsensitive) == 0)
            key.modifiers << XK_Control_L;
        else if (m.compare(QLatin1String("alt"), Qt::CaseInsensitive) == 0)
            key.modifiers << XK_Alt_L;
        else if (m.compare(QLatin1String("shift"), Qt::CaseInsensitive) == 0)
            key.modifiers << XK_Shift_L;
        else
            return false;
    }
    key.sym = XStringToKeysym(name.toLatin1().constData());
    return key.sym != NoSymbol;
}

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// XTestFakeKeyEvent of libXtst, loaded at run time (the library ships without its header here).
using FakeKeyEvent = int (*)(Display*, unsigned int keycode, int isPress, unsigned long delay);

FakeKeyEvent LoadFakeKeyEvent() {
    static FakeKeyEvent fn = [] {
        void* lib = dlopen("libXtst.so.6", RTLD_NOW);
        return lib ? reinterpret_cast<FakeKeyEvent>(dlsym(lib, "XTestFakeKeyEvent")) : nullptr;
    }();
    return fn;
}

// Gives `window` the input focus and types `key` as a user would (X test extension).
bool Press(Window window, const Key& key) {
    const FakeKeyEvent fake = LoadFakeKeyEvent();
    std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!fake || !display)
        return false;
    XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
    XSync(display.get(), False);
    QThread::msleep(200);
    QList<unsigned int> codes;
    for (KeySym m : key.modifiers)
        codes << XKeysymToKeycode(display.get(), m);
    codes << XKeysymToKeycode(display.get(), key.sym);
    if (codes.contains(0u))
        return false;
    for (unsigned int c : codes)
        fake(display.get(), c, True, CurrentTime);
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        fake(display.get(), *it, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    QList<std::pair<QString, QString>> before; // window title, key
    QStringList after;
    for (int i = 1; i + 1 < args.size();) {
        if (args.at(i) == QLatin1String("--before") && args.at(i + 1).contains(QLatin1Char('='))) {
            const QString v = args.at(i + 1);
            const qsizetype eq = v.lastIndexOf(QLatin1Char('='));
            before.append({v.left(eq), v.mid(eq + 1)});
            args.remove(i, 2);
        } else if (args.at(i) == QLatin1String("--after")) {
            after << args.at(i + 1);
            args.remove(i, 2);
        } else {
            ++i;
        }
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qelscreenshot OUT.png TITLE [TIMEOUT_MS] "
                             "[--before WINDOW=KEY]... [--after KEY]...\n");
        return 2;
    }
    const qint64 start = qEnvironmentVariable("QEL_START_NS").toLongLong();
    const int timeout = args.size() > 3 ? args.at(3).toInt() : 10000;
    const qint64 begin = QDateTime::currentMSecsSinceEpoch();
    Window window = 0;
    for (const auto& [title, keyText] : before) {
        Key key;
        if (!ParseKey(keyText, key)) {
            std::fprintf(stderr, "qelscreenshot: unknown key %s\n", qPrintable(keyText));
            return 2;
        }
        if (!WaitWindow(title, begin, timeout, window)) {
            std::fprintf(stderr, "qelscreenshot: no window %s\n", qPrintable(title));
            return 1;
        }
        QThread::msleep(500);
        if (!Press(window, key)) {
            std::fprintf(stderr, "qelscreenshot: cannot press %s\n", qPrintable(keyText));
            return 1;
        }
    }
    if (!WaitWindow(args.at(2), begin, timeout, window)) {
        std::fprintf(stderr, "qelscreenshot: no window %s\n", qPrintable(args.at(2)));
        return 1;
    }
    const qint64 seen = QDateTime::currentMSecsSinceEpoch();
    if (start > 0)
        std::printf("shown_after_ms=%lld\n", static_cast<long long>(seen - start / 1000000));
    QThread::msleep(1500);
    for (const QString& keyText : after) {
        Key key;
        if (!ParseKey(keyText, key) || !Press(window, key)) {
            std::fprintf(stderr, "qelscreenshot: cannot press %s\n", qPrintable(keyText));
            return 1;
        }
        QThread::msleep(700);
    }
    app.processEvents();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return shot.save(args.at(1)) ? 0 : 1;
}
