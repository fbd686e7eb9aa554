// The program itself, started as a user starts it: a first start with no configuration opens the
// default installation's company (qelins.gdb in the data folder), and a termination signal ends
// it through its event loop, so it releases what it built and writes its configuration.
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(Program, ATerminationSignalEndsTheProgramInOrderAndItsConfigurationIsWritten) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QFile::copy(TestDatabase::templatePath(), data + QStringLiteral("/qelins.gdb")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("QEL_DATA_DIR"), data);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString config =
        home.filePath(QStringLiteral(".config/qelvopendrel/INS/qelvopendrel.xml"));
    // The main configuration gives the credentials, as an installation's does: without them the
    // login asks for them before the main window.
    const QString principal = home.filePath(QStringLiteral("qelvopendrel.xml"));
    {
        QFile f(principal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG><BASE_DE_DATOS "
                "Usuario=\"SYSDBA\" Contrasena=\"masterkey\"/></CONFIG>\n");
    }

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QFile::remove(config);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(QEL_PROGRAM), {principal});
        ASSERT_TRUE(program.waitForStarted(10000));
        // The start-up writes the configuration before the main window exists: a signal sent
        // from then on is held until the program can quit through its loop.
        for (int i = 0; i < 1000 && !QFile::exists(config); ++i)
            QThread::msleep(20);
        ASSERT_TRUE(QFile::exists(config)) << "the program did not start";
        QFile::remove(config);
        ::kill(pid_t(program.processId()), signal);
        const bool ended = program.waitForFinished(20000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the program did not end on the signal";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // Releasing the start-up object saves its options again.
        EXPECT_TRUE(QFile::exists(config));
    }
}

} // namespace
