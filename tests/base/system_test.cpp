// Local addresses, starting programs, numbered temporary files, system errors and the Linux
// counterparts of Windows notions.
#include "base/qelsystem.h"

#include "platform/rtl/exceptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Sets an environment variable for one scope and puts the old state back.
class EnvGuard {
public:
    // A null value means that the variable is to be unset. The old state is read in the
    // initializers, before the change, and had_ is needed because qgetenv gives an empty array
    // both for an unset and for an empty variable.
    EnvGuard(const char* name, const QByteArray* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the guard; the string literals used
    // here do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// USERNAME wins when both are set. The inner scope ends the first USERNAME guard before the second
// starts, so each restores what it found.
TEST(UserName, FallsBackFromUsernameToUser) {
    const QByteArray user = "ana";
    const QByteArray windowsName = "luis";
    EnvGuard u("USER", &user);
    {
        EnvGuard w("USERNAME", nullptr);
        EXPECT_EQ(UserName(), "ana");
    }
    EnvGuard w("USERNAME", &windowsName);
    EXPECT_EQ(UserName(), "luis");
}

TEST(IsLocalIP, KnowsThisMachine) {
    for (const char* server : {"localhost", "LocalHost", "127.0.0.1", "::1"})
        EXPECT_TRUE(IsLocalIP(server)) << server;
    // A documentation-only address is nobody's.
    EXPECT_FALSE(IsLocalIP("192.0.2.1"));
    // The addresses depend on the machine; one that has only loopback addresses passes without a
    // check here.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
            EXPECT_TRUE(IsLocalIP(a.toString())) << a.toString().toStdString();
        }
    }
}

// ExecProgram does not wait: the started program writes its arguments, one a line, to a file
// in its working folder, which the test waits for.
class ExecProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QFile script(dir_.filePath("args.sh"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes to out.tmp and renames it when done, so out.txt appears only with its
        // full content and WaitOutput cannot read half of it.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > out.tmp\n"
                     "mv out.tmp out.txt\n");
        // Closing writes out what QFile still buffers, so the script is complete before it is
        // started.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Polls for up to ten seconds and returns an empty string if the file does not appear, which
    // then fails the comparison in the test.
    QString WaitOutput() {
        QElapsedTimer t;
        t.start();
        const QString path = dir_.filePath("out.txt");
        while (!QFileInfo::exists(path) && t.elapsed() < 10000)
            QThread::msleep(10);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir_;
};

TEST_F(ExecProgramTest, PassesEachArgumentUnchanged) {
    // The brackets that the script prints around each argument make the empty one visible as []
    // and show where "b c" starts and ends.
    const QStringList params{"a", "b c", "d \"e\" f", "", "'g'"};
    ASSERT_TRUE(ExecProgram("args.sh", dir_.path(), params, true, true));
    EXPECT_EQ(WaitOutput(), "[a]\n[b c]\n[d \"e\" f]\n[]\n['g']\n");
}

TEST_F(ExecProgramTest, FullPathAndWorkingFolder) {
    ASSERT_TRUE(ExecProgram(dir_.filePath("args.sh"), dir_.path() + "/", {"x y"}, false, false));
    EXPECT_EQ(WaitOutput(), "[x y]\n");
}

TEST_F(ExecProgramTest, FailedStartIsFalse) {
    EXPECT_FALSE(ExecProgram("no-such-program-qel", dir_.path(), {}, true, false));
    EXPECT_FALSE(ExecProgram("no-such-program-qel", QString(), {}, false, false));
    EXPECT_FALSE(ExecProgram(QString(), dir_.path(), {}, false, false));
}

class NumberedFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QTemporaryDir dir_;
};

TEST_F(NumberedFile, TemporaryFolderAndDefaultPrefix) {
    // QDir::tempPath follows TMPDIR, so the search runs in the test's own folder. With 00000 and
    // 00001 taken beforehand, 00002 is the first free number.
    const QByteArray tmp = dir_.path().toUtf8();
    EnvGuard g("TMPDIR", &tmp);
    for (const char* taken : {"TMP00000.pdf", "TMP00001.pdf"}) {
        QFile f(dir_.filePath(taken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString name = GetNumberedFileName(QString(), QString(), ".pdf");
    EXPECT_EQ(name, QDir::tempPath() + "/TMP00002.pdf");
    EXPECT_TRUE(QFileInfo::exists(name)) << "the name is taken by creating the file";
}

// The second call gives 00001 because the first one created its file, and the trailing slash is
// not doubled. The third starts again at 00000, since a name without an extension is a different
// name.
TEST_F(NumberedFile, FolderPrefixAndExtension) {
    EXPECT_EQ(GetNumberedFileName(dir_.path(), "sii", ".html"), dir_.path() + "/sii00000.html");
    EXPECT_EQ(GetNumberedFileName(dir_.path() + "/", "sii", ".html"),
              dir_.path() + "/sii00001.html");
    EXPECT_EQ(GetNumberedFileName(dir_.path(), "sii", ""), dir_.path() + "/sii00000");
}

TEST_F(NumberedFile, MissingFolderGivesTheFirstNameUncreated) {
    const QString folder = dir_.filePath("missing");
    EXPECT_EQ(GetNumberedFileName(folder, "x", ".txt"), folder + "/x00000.txt");
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Eight threads asking for 25 names each must end up with 200 different ones, numbered 00000 to
// 00199 without a gap.
TEST_F(NumberedFile, ConcurrentCallersGetDistinctFiles) {
    constexpr int threads = 8;
    constexpr int perThread = 25;
    std::mutex m;
    QStringList names;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                // Called outside the lock so that the calls really compete; the mutex guards only
                // the shared list of names.
                const QString n = GetNumberedFileName(dir_.path(), "sii", ".html");
                std::lock_guard<std::mutex> g(m);
                names << n;
            }
        });
    for (auto& w : workers)
        w.join();
    const QSet<QString> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), threads * perThread);
    for (int i = 0; i < threads * perThread; ++i)
        EXPECT_TRUE(
            distinct.contains(dir_.path() + QString("/sii%1.html").arg(i, 5, 10, QChar('0'))))
            << i;
}

TEST(RaiseLastWinError, CarriesErrnoAndItsText) {
    // The failed open sets errno to ENOENT, which is 2 on Linux. RaiseLastWinError has to follow
    // directly, before another call can overwrite it.
    ASSERT_EQ(::open("/no/such/file/qel", O_RDONLY), -1);
    try {
        RaiseLastWinError("Error");
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "Error (2): " + SystemErrorText(ENOENT));
        EXPECT_FALSE(SystemErrorText(ENOENT).isEmpty());
        // Leaves the test on success, so the FAIL below is reached only when nothing was thrown.
        return;
    }
    FAIL() << "no EOSError";
}

} // namespace
