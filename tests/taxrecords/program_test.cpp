// The program itself, started as a user starts it: a first start with no configuration opens the
// default installation's company (qelins.gdb in the data folder), and a termination signal ends
// it through its event loop, so it releases what it built and writes its configuration; the same
// signal ends it while its login dialog waits, and a second start is refused meanwhile. Each
// test gives the program a home and a temporary folder of its own (the single-instance channel
// lies there), apart from any other test run on the machine.
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>

namespace {

// A home with the default installation's company database, and the program's environment.
struct ProgramHome {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    ProgramHome() {
        const QString data = home.filePath(QStringLiteral("data"));
        const QString tmp = home.filePath(QStringLiteral("tmp"));
        EXPECT_TRUE(QDir().mkpath(data) && QDir().mkpath(tmp));
        EXPECT_TRUE(
            QFile::copy(TestDatabase::templatePath(), data + QStringLiteral("/qelins.gdb")));
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.insert(QStringLiteral("QEL_DATA_DIR"), data);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    QString Config() const {
        return home.filePath(QStringLiteral(".config/qelvopendrel/INS/qelvopendrel.xml"));
    }
    // The main configuration with the credentials, as an installation's has: without them the
    // login asks for them before the main window.
    QString Principal() const {
        const QString principal = home.filePath(QStringLiteral("qelvopendrel.xml"));
        QFile f(principal);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG><BASE_DE_DATOS "
                "Usuario=\"SYSDBA\" Contrasena=\"masterkey\"/></CONFIG>\n");
        return principal;
    }
    // The socket file of the running instance's single-instance channel.
    QString Channel() const {
        return home.filePath(QStringLiteral("tmp/tuniqueinstance_QelvoPendrel"));
    }
    void Start(QProcess& program, const QStringList& args = {}) const {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QEL_PROGRAM), args);
    }
    // Starts the program on `principal` and waits until its start-up has written the
    // configuration, which it does before the main window exists, then `settleMs` more.
    ::testing::AssertionResult StartToMainWindow(QProcess& program, const QString& principal,
                                                 int settleMs) const {
        Start(program, {principal});
        if (!program.waitForStarted(10000))
            return ::testing::AssertionFailure() << "the program did not start";
        for (int i = 0; i < 6000 && !QFile::exists(Config()); ++i)
            QThread::msleep(20);
        if (!QFile::exists(Config()))
            return ::testing::AssertionFailure() << "the program did not start";
        QThread::msleep(settleMs);
        return ::testing::AssertionSuccess();
    }
};

// Waits until the program ends (killing it past the time-out); true when it ended by itself.
bool Ended(QProcess& program, int ms = 20000) {
    if (program.waitForFinished(ms))
        return true;
    program.kill();
    program.waitForFinished(5000);
    return false;
}

TEST(Program, ATerminationSignalEndsTheProgramInOrderAndItsConfigurationIsWritten) {
    ProgramHome h;
    ASSERT_TRUE(h.home.isValid());
    const QString config = h.Config();
    const QString principal = h.Principal();

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QFile::remove(config);
        QProcess program;
        h.Start(program, {principal});
        ASSERT_TRUE(program.waitForStarted(10000));
        // The start-up writes the configuration before the main window exists: a signal sent
        // from then on is held until the program can quit through its loop.
        for (int i = 0; i < 6000 && !QFile::exists(config); ++i)
            QThread::msleep(20);
        ASSERT_TRUE(QFile::exists(config)) << "the program did not start";
        QFile::remove(config);
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(Ended(program)) << "the program did not end on the signal";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // Releasing the start-up object saves its options again.
        EXPECT_TRUE(QFile::exists(config));
    }
}

// OpenSSL is loaded on the first certificate, digest, signature or TLS connection, not with the
// program: the start to the main window and an end in order call none of its functions. The
// loader's record of the run names every library it loads, those loaded by dlopen too.
TEST(Program, AStartToTheMainWindowAndAnEndInOrderLoadNoOpenSSL) {
    ProgramHome h;
    ASSERT_TRUE(h.home.isValid());
    const QString principal = h.Principal();
    const QString loads = h.home.filePath(QStringLiteral("loads"));
    h.env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    h.env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), loads);
    QProcess program;
    // The main window is shown and painted meanwhile (it is built before a signal is taken).
    ASSERT_TRUE(h.StartToMainWindow(program, principal, 1000));
    const qint64 pid = program.processId();
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(Ended(program)) << "the program did not end on the signal";
    EXPECT_EQ(program.exitCode(), 0);

    QFile record(loads + QLatin1Char('.') + QString::number(pid));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "no record of the loader";
    const QByteArray text = record.readAll();
    ASSERT_TRUE(text.contains("file=libQt6Widgets.so")) << "the record names no library";
    for (const char* library : {"file=libcrypto.so", "file=libssl.so"})
        EXPECT_FALSE(text.contains(library)) << library;
}

// The engine's page cache, one large anonymous mapping, is advised for transparent huge pages
// (flag "hg" in the kernel's report of the mapping), so that the pages it reads at the start fill
// it without a fault per 4 KB. Smaller anonymous mappings are not advised.
TEST(Program, TheEnginesPageCacheIsAdvisedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes keep mmap to themselves";
#endif
    if (!QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    ProgramHome h;
    ASSERT_TRUE(h.home.isValid());
    const QString principal = h.Principal();
    QProcess program;
    ASSERT_TRUE(h.StartToMainWindow(program, principal, 500));
    const qint64 pid = program.processId();

    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    ASSERT_TRUE(smaps.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(Ended(program)) << "the program did not end on the signal";

    // Each mapping: its header line (range, permissions, offset, device, inode, path), then
    // its figures, the last of which is VmFlags.
    int advisedLarge = 0, advisedSmall = 0;
    qint64 size = 0;
    bool anonymous = false;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 5 && f.at(0).contains('-') && !f.at(0).endsWith(':')) {
            const QList<QByteArray> range = f.at(0).split('-');
            size = range.value(1).toLongLong(nullptr, 16) - range.value(0).toLongLong(nullptr, 16);
            anonymous = f.size() == 5 && f.at(4) == "0" && f.at(1).startsWith("rw-p");
        } else if (line.startsWith("VmFlags:") && anonymous && f.contains("hg")) {
            ++(size >= (qint64(4) << 20) ? advisedLarge : advisedSmall);
        }
    }
    EXPECT_GE(advisedLarge, 1) << "no large anonymous mapping is advised for huge pages";
    EXPECT_EQ(advisedSmall, 0);
}

// A first start without credentials waits in its login dialog. A second start meanwhile is refused
// at once; a termination signal ends the first, whose login then counts as cancelled.
TEST(Program, WhileTheLoginDialogWaitsASecondStartIsRefusedAndASignalEndsTheProgram) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ProgramHome h;
        ASSERT_TRUE(h.home.isValid());
        QProcess first;
        h.Start(first);
        ASSERT_TRUE(first.waitForStarted(10000));
        for (int i = 0;
             i < 1000 && !QFile::exists(h.Channel()) && first.state() != QProcess::NotRunning; ++i)
            QThread::msleep(20);
        ASSERT_TRUE(QFile::exists(h.Channel())) << "the first start does not listen";

        QProcess second;
        h.Start(second);
        ASSERT_TRUE(Ended(second)) << "the second start was not refused";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        // The first start has had time to open its login dialog, where it waits; it writes its
        // configuration only after the login.
        QThread::msleep(1000);
        EXPECT_EQ(first.state(), QProcess::Running);
        EXPECT_FALSE(QFile::exists(h.Config()));

        ::kill(pid_t(first.processId()), signal);
        ASSERT_TRUE(Ended(first)) << "the signal did not end the program in its login dialog";
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(h.Channel())) << "the ended program still listens";
    }
}

} // namespace
