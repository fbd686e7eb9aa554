// The single-instance check between real processes: the test program runs itself as the second
// instance (the test UniqueInstanceChild.Run does the check when QEL_UNIQUE_CHILD names the
// identifier).
#include "startup/uniqueinstanceraw.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace {

// A name no other test run uses.
QString FreshIdentifier() {
    // The process id keeps runs at the same time apart and the counter keeps calls within one run
    // apart: process 4321 gives Prueba_4321_1, then Prueba_4321_2.
    static int counter = 0;
    return QString("Prueba_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// The identifier travels in the environment because the child is this same executable, filtered
// down to UniqueInstanceChild.Run. With `hold` the child stays alive after its answer, so the
// caller has to end it.
void StartChild(QProcess& child, const QString& identifier, bool hold) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QEL_UNIQUE_CHILD", identifier);
    if (hold)
        env.insert("QEL_UNIQUE_HOLD", "1");
    child.setProcessEnvironment(env);
    // Keeps the child's stderr out of the text ChildResult searches.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=UniqueInstanceChild.Run"});
}

// The child's answer: "1" refused (another instance runs), "0" running.
QByteArray ChildResult(QProcess& child) {
    QByteArray out;
    // Output arrives in arbitrary pieces, mixed with the test framework's own lines, so the loop
    // goes on until a line end follows the marker. After "RESU" and then "LT 1\n" the text is
    // whole; the marker is 7 characters long, so the digit sits 7 past its start.
    while (!out.contains("RESULT ") || !out.mid(out.indexOf("RESULT ")).contains('\n')) {
        if (!child.waitForReadyRead(30000))
            return "no answer: " + out;
        out += child.readAllStandardOutput();
    }
    return out.mid(out.indexOf("RESULT ") + 7, 1);
}

QByteArray RunChild(const QString& identifier) {
    QProcess child;
    StartChild(child, identifier, false);
    const QByteArray result = ChildResult(child);
    // A child that answered "0" stops its server before it exits; waiting here keeps it from
    // overlapping the caller's next check.
    child.waitForFinished(30000);
    return result;
}

class UniqueInstance : public ::testing::Test {
protected:
    // The server outlives the call that started it, so it is stopped here, also when an assertion
    // ended the test early.
    void TearDown() override { StopSingleInstance(); }
};

TEST(UniqueInstanceChild, Run) {
    const QString identifier = qEnvironmentVariable("QEL_UNIQUE_CHILD");
    if (identifier.isEmpty())
        GTEST_SKIP() << "only run as the second instance of another test";
    const bool refused = CheckSingleInstance(identifier, true);
    // std::endl flushes: stdout is a pipe here, and a holding child would otherwise sleep with its
    // answer still in the buffer.
    std::cout << "RESULT " << (refused ? 1 : 0) << std::endl;
    if (qEnvironmentVariableIsSet("QEL_UNIQUE_HOLD"))
        QThread::sleep(600); // listens until the test kills it
    StopSingleInstance();
}

TEST_F(UniqueInstance, ASecondInstanceIsRefusedUntilTheFirstEnds) {
    const QString id = FreshIdentifier();
    EXPECT_FALSE(CheckSingleInstance(id, true));
    EXPECT_EQ(RunChild(id), "1");
    EXPECT_EQ(RunChild(FreshIdentifier()), "0") << "another application name, another channel";
    EXPECT_TRUE(CheckSingleInstance(id, true)) << "this run's own server answers too";

    StopSingleInstance();
    EXPECT_EQ(RunChild(id), "0") << "the first instance has ended";
}

TEST_F(UniqueInstance, WithoutStartServerOnlyChecks) {
    const QString id = FreshIdentifier();
    EXPECT_FALSE(CheckSingleInstance(id, false));
    // The child would get "1" if the check above had left a server listening.
    EXPECT_EQ(RunChild(id), "0");
}

// A crashed run leaves its socket file behind; it must not block the next start.
TEST_F(UniqueInstance, AChannelLeftByACrashedRunDoesNotBlock) {
    const QString id = FreshIdentifier();
    QProcess crashed;
    // Held, so that the child is still listening when it is killed.
    StartChild(crashed, id, true);
    ASSERT_EQ(ChildResult(crashed), "0");
    // kill() sends SIGKILL, so the child never reaches StopSingleInstance and cannot tidy up its
    // socket.
    crashed.kill();
    crashed.waitForFinished(30000);
    // Without the leftover file the checks below would pass without proving anything.
    ASSERT_TRUE(QFile::exists(QDir(QDir::tempPath()).filePath(SingleInstanceChannelName(id))))
        << "the killed run should have left its socket file";

    EXPECT_FALSE(CheckSingleInstance(id, true));
    EXPECT_EQ(RunChild(id), "1") << "this run listens on the channel now";
}

TEST_F(UniqueInstance, MessagesToTheServerOnlyTrace) {
    QTemporaryDir dir;
    const QString traceFile = dir.filePath("trace.log");
    InitTrace(tlTrace, traceFile, ".old%", 0, false, false);
    const QString id = FreshIdentifier();
    ASSERT_FALSE(CheckSingleInstance(id, true));
    {
        QLocalSocket client;
        client.connectToServer(SingleInstanceChannelName(id));
        ASSERT_TRUE(client.waitForConnected(10000));
        client.write("hola");
        client.waitForBytesWritten(10000);
        client.disconnectFromServer();
    }
    // Opens the file afresh on each call, so the polling below sees what was written since the
    // last look.
    const auto traced = [&] {
        QFile f(traceFile);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("IPC message");
    };
    QElapsedTimer timer;
    timer.start();
    // The wait sleeps without running this thread's event loop, so the message has to be received
    // and traced without its help.
    while (!traced() && timer.elapsed() < 10000)
        QThread::msleep(10);
    // Tracing ends before the temporary folder that holds the file is removed.
    SetTraceLevel(tlNone);
    EXPECT_TRUE(traced());
    EXPECT_FALSE(CheckSingleInstance(FreshIdentifier(), true)) << "not a running instance";
}

TEST_F(UniqueInstance, AServerThatCannotStartRaises) {
    try {
        // The slash turns the channel name into a path through a folder that does not exist, so
        // the server cannot create its socket there.
        CheckSingleInstance("sin/carpeta_" + FreshIdentifier(), true);
        FAIL() << "started";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().startsWith("No se puede iniciar el servidor tuniqueinstance_sin/"))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(CheckSingleInstance(FreshIdentifier(), true)) << "a later start still works";
}

TEST(UniqueInstanceName, IsTheIdentifierOrTheProgramFile) {
    EXPECT_EQ(SingleInstanceChannelName("QelvoPendrel"), "tuniqueinstance_QelvoPendrel");
    EXPECT_EQ(SingleInstanceChannelName(""), "tuniqueinstance_test_startup");
}

} // namespace
