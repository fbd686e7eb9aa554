/*
 * Runs the trace writer against real files in a temporary folder and compares what it leaves there
 * byte by byte. A test sets the writer up with InitTrace, writes through Trace or TraceException,
 * and then reads the file and its numbered backups back. The writer's level, file name and clock
 * belong to the whole process, so the fixture switches tracing off and removes the test clock
 * after each test. Tests that compare time stamps fix the time through g_now before they write.
 * Rotation is reached in two ways: through a write that finds a file of another day, and by
 * calling RotateTraceFile directly.
 */
#include "base/trace.h"

#include "platform/rtl/exceptions.h"
#include "support/fulldisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Header expected when the writer starts a new trace. A file continued from before gets no second
// one, and a file created again after being moved away in mid-run gets none at all.
const QByteArray kNewFile = "New trace file opened, codepage: 65001\r\n";

// Time that testClock hands out. A test can change it between two writes to move the clock without
// installing it again, as the midnight test does.
QDateTime g_now;
QDateTime testClock() {
    return g_now;
}

// A QDateTime built without a time zone is local time, so the numbers given here are the same ones
// expected in the written stamps.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// A missing file and an empty one both give an empty array, so comparing with QByteArray() does
// not tell them apart. Tests that care about the difference ask QFileInfo::exists.
QByteArray readFile(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Creates a file with a chosen modification time, which the rotation tests depend on. The ASSERT
// macros return from this helper only: a failure here is recorded, but the calling test runs on.
void writeFile(const QString& name, const QByteArray& data, const QDateTime& mtime) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    // Closed before the time is set, because buffered data written out later would move the
    // modification time back to the present.
    f.close();
    const qint64 ms = mtime.toMSecsSinceEpoch();
    timeval times[2];
    // Access and modification time get the same value, split into whole seconds and microseconds:
    // 1500 ms become 1 s and 500000 µs.
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_usec = times[1].tv_usec = (ms % 1000) * 1000;
    ASSERT_EQ(::utimes(QFile::encodeName(name).constData(), times), 0);
}

// Gives each test a folder and a trace file name of its own and puts the state of the writer back
// afterwards, so that the order of the tests does not matter.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Only the name is made here, not the file, so a test can check that the writer created
        // nothing.
        log_ = dir_.filePath(QStringLiteral("x.log"));
    }
    void TearDown() override {
        // The writer still points into the folder that is about to be deleted with dir_; level
        // none keeps it from writing there until the next InitTrace.
        InitTrace(tlNone, QString(), QString(), -1, false, false);
        SetTraceClock(nullptr);
    }
    void useClock(const QDateTime& now) {
        // Set before the clock is installed, so that the clock has a valid time to give from its
        // first call on.
        g_now = now;
        SetTraceClock(testClock);
    }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    QString log_;
};

TEST_F(TraceTest, LevelNoneWritesNothingAndTouchesNoFile) {
    InitTrace(tlNone, log_, QStringLiteral(".old%"), 10, false, false);
    // Walks the enum as integers, so a line of level tlNone itself is tried too, and it is refused
    // like the others.
    for (int level = tlIgnore; level <= tlNone; ++level)
        EXPECT_FALSE(Trace(static_cast<TTraceLevel>(level), QStringLiteral("x"))) << level;
    EXPECT_FALSE(QFileInfo::exists(log_));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

// A line passes when its level is not below the current one: at tlWarning, errors and warnings are
// written and tlInfo is not. tlIgnore lies below tlAll, so such a line is dropped at tlAll and
// passes only when tlIgnore is the current level.
TEST_F(TraceTest, WritesOnlyLinesAtOrAboveTheCurrentLevel) {
    struct Case {
        TTraceLevel current, line;
        bool written;
    } const cases[] = {
        {tlWarning, tlError, true}, {tlWarning, tlWarning, true}, {tlWarning, tlInfo, false},
        {tlAll, tlAll, true},       {tlAll, tlIgnore, false},     {tlIgnore, tlIgnore, true},
        {tlError, tlTrace, false},
    };
    for (const Case& c : cases) {
        InitTrace(c.current, log_, QString(), -1, false, false);
        EXPECT_EQ(TraceEnabled(c.line), c.written) << c.current << " " << c.line;
        EXPECT_EQ(Trace(c.line, QStringLiteral("m")), c.written) << c.current << " " << c.line;
        // TraceEnabled, the result of Trace and the file content have to agree. For a refused line
        // a missing file reads as empty, which makes endsWith false as wanted.
        EXPECT_EQ(readFile(log_).endsWith("): m\r\n"), c.written) << c.current << " " << c.line;
        // Removed so that the next case cannot be satisfied by the line this one wrote.
        QFile::remove(log_);
    }
}

// Level names are padded with spaces to seven characters and codepages with zeros to five digits:
// 1252 becomes 01252, while 123456 is longer and is written whole.
TEST_F(TraceTest, LineHasTheExactFormat) {
    useClock(at(2024, 3, 5, 7, 8, 9, 12));
    InitTrace(tlAll, log_, QStringLiteral(".old%"), 10, false, false);
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("héllo ñ")));
    // Bytes passed with a codepage reach the file unchanged, so e9 stays a single byte. The
    // QString above is written as UTF-8 instead, where the same letter takes two bytes, c3 a9.
    ASSERT_TRUE(Trace(tlWarning, QByteArray("caf\xe9"), 1252));
    ASSERT_TRUE(Trace(tlError, QByteArray("x"), 123456));
    EXPECT_EQ(readFile(log_), kNewFile + "2024/03/05 07:08:09.012 (info   , 65001): h\xc3\xa9llo "
                                         "\xc3\xb1\r\n"
                                         "2024/03/05 07:08:09.012 (warning, 01252): caf\xe9\r\n"
                                         "2024/03/05 07:08:09.012 (error  , 123456): x\r\n");
}

// With no test clock installed, the stamp has to lie between two readings of the system clock
// taken just before and just after the write.
TEST_F(TraceTest, SystemClockStampsLocalTime) {
    InitTrace(tlAll, log_, QString(), -1, false, false);
    // The stamp holds whole milliseconds, so one millisecond of room is left on each side.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    ASSERT_TRUE(Trace(tlTrace, QStringLiteral("now")));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    const QString text = QString::fromUtf8(readFile(log_));
    // The anchors \A and \z make the pattern cover everything after the header, so a second line
    // or stray bytes fail the match. With $ a further newline at the end would be accepted.
    static const QRegularExpression line(
        QStringLiteral("\\A(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}) "
                       "\\(trace  , 65001\\): now\r\n\\z"));
    const auto match = line.match(text.mid(kNewFile.size()));
    ASSERT_TRUE(text.startsWith(QString::fromLatin1(kNewFile)));
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const QDateTime stamp =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz"));
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

// The first write after InitTrace decides what becomes of a file already there. With useFileDate
// its day is compared with the day of the clock, not its age: 00:01 of the same day is continued,
// 23:59 of the day before is rotated though it is only about ten hours old. Without useFileDate
// the file is rotated even if it is from the same day.
TEST_F(TraceTest, FirstWriteContinuesOrRotatesTheExistingFile) {
    struct Case {
        const char* name;
        bool useFileDate;
        QDateTime fileTime;
        bool rotated;
    } const cases[] = {
        {"same day with file date", true, at(2024, 3, 5, 0, 1), false},
        {"earlier day with file date", true, at(2024, 3, 4, 23, 59), true},
        {"same day without file date", false, at(2024, 3, 5, 9, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, because a .old0 left by one case would change the number
        // the next one gets.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("x.log"));
        writeFile(log, "old\r\n", c.fileTime);
        useClock(at(2024, 3, 5, 10, 0));
        InitTrace(tlAll, log, QStringLiteral(".old%"), 10, c.useFileDate, false);
        ASSERT_TRUE(Trace(tlInfo, QStringLiteral("new")));

        const QByteArray line = "2024/03/05 10:00:00.000 (info   , 65001): new\r\n";
        if (c.rotated) {
            EXPECT_EQ(readFile(log + QStringLiteral(".old0")), "old\r\n");
            EXPECT_EQ(readFile(log), kNewFile + line);
        } else {
            EXPECT_FALSE(QFileInfo::exists(log + QStringLiteral(".old0")));
            EXPECT_EQ(readFile(log), "old\r\n" + line);
        }
    }
}

// Trace lines may show what the program handles: a new trace file, and one an earlier run left
// open to others that is continued, are private to the user.
TEST_F(TraceTest, TraceFilesArePrivateToTheUser) {
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Keeps only the read and write bits of group and others, so an empty result means that the
    // file is closed to both. Execute bits are not looked at.
    const auto others = [](const QString& name) {
        return QFile::permissions(name) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther);
    };
    useClock(at(2024, 3, 5, 10, 0));
    InitTrace(tlAll, log_, QStringLiteral(".old%"), 10, true, false);
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("nuevo")));
    EXPECT_EQ(others(log_), QFileDevice::Permissions());
    // Without this the check above would also pass for a file that not even its owner can open.
    EXPECT_TRUE((QFile::permissions(log_) & owner) == owner);

    const QString old = path("old.log");
    // Dated one hour before the clock on the same day, so that the writer continues this file.
    // Only then do the checks below show that it narrows the permissions of a file it did not
    // create.
    writeFile(old, "old\r\n", at(2024, 3, 5, 9, 0));
    ASSERT_TRUE(
        QFile::setPermissions(old, owner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    InitTrace(tlAll, old, QStringLiteral(".old%"), 10, true, false);
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("sigue")));
    EXPECT_TRUE(readFile(old).startsWith("old\r\n")) << "continued, not rotated";
    EXPECT_EQ(others(old), QFileDevice::Permissions());
}

// Number 0 is in use, so the file moves to .old1 and the existing backup stays untouched, old as
// it is. Age matters only when all the numbers are taken, which the test with the full backup set
// covers.
TEST_F(TraceTest, RotationTakesTheNextFreeBackupNumber) {
    writeFile(log_, "old\r\n", at(2024, 3, 1, 8, 0));
    writeFile(log_ + QStringLiteral(".old0"), "older\r\n", at(2024, 2, 1, 8, 0));
    useClock(at(2024, 3, 5, 10, 0));
    InitTrace(tlAll, log_, QStringLiteral(".old%"), 10, true, false);
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("new")));
    EXPECT_EQ(readFile(log_ + QStringLiteral(".old0")), "older\r\n");
    EXPECT_EQ(readFile(log_ + QStringLiteral(".old1")), "old\r\n");
}

// The change of day is noticed within a run too. With 10 backups the earlier line moves to .old0.
// With 0 the file is still replaced, but its backup carries no number, so .old0 stays missing.
// With -1 writing never rotates and both lines share one file, although RotateTraceFile called
// directly does move the file for a negative count.
TEST_F(TraceTest, PassingMidnightStartsANewFile) {
    struct Case {
        int keepCount;
        QByteArray file, backup;
    } const cases[] = {
        {10, kNewFile + "2024/03/06 00:00:00.100 (info   , 65001): b\r\n",
         kNewFile + "2024/03/05 23:59:59.900 (info   , 65001): a\r\n"},
        {0, kNewFile + "2024/03/06 00:00:00.100 (info   , 65001): b\r\n", QByteArray()},
        {-1,
         kNewFile + "2024/03/05 23:59:59.900 (info   , 65001): a\r\n"
                    "2024/03/06 00:00:00.100 (info   , 65001): b\r\n",
         QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepCount);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("x.log"));
        useClock(at(2024, 3, 5, 23, 59, 59, 900));
        InitTrace(tlAll, log, QStringLiteral(".old%"), c.keepCount, false, false);
        ASSERT_TRUE(Trace(tlInfo, QStringLiteral("a")));
        // Moving g_now is enough, as the installed clock reads it on each call. InitTrace is not
        // repeated, so this is one run that crosses midnight.
        g_now = at(2024, 3, 6, 0, 0, 0, 100);
        ASSERT_TRUE(Trace(tlInfo, QStringLiteral("b")));
        EXPECT_EQ(readFile(log), c.file);
        EXPECT_EQ(readFile(log + QStringLiteral(".old0")), c.backup);
    }
}

// When all ten numbers are taken, the backup with the oldest modification time is overwritten, and
// among equals the lowest number. In the tie case 5, 2 and 8 share the time and are listed out of
// order, and 2 is the one replaced.
TEST_F(TraceTest, FullBackupSetReplacesTheOldestLowerNumberOnTies) {
    struct Case {
        const char* name;
        std::vector<int> oldest; // backups sharing the oldest time
        int replaced;
    } const cases[] = {
        {"single oldest", {7}, 7},
        {"tie", {5, 2, 8}, 2},
        {"all equal", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("x.log"));
        for (int i = 0; i < 10; ++i) {
            const bool old = std::find(c.oldest.begin(), c.oldest.end(), i) != c.oldest.end();
            // The other backups get times that fall as the number rises: .old0 is from 00:10 and
            // .old9 from 00:01. A choice made by number instead of by time would therefore pick
            // the wrong file in the first case.
            writeFile(log + QStringLiteral(".old%1").arg(i), QByteArray::number(i),
                      old ? at(2020, 1, 1, 0, 0) : at(2024, 1, 1, 0, 0).addSecs(60 * (10 - i)));
        }
        writeFile(log, "current", at(2024, 2, 1, 0, 0));
        RotateTraceFile(log, QStringLiteral(".old%"), 10, false);
        EXPECT_FALSE(QFileInfo::exists(log));
        // Each backup was filled with its own number, so this loop shows both that the right one
        // was replaced and that the rest kept their content and their place.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(readFile(log + QStringLiteral(".old%1").arg(i)),
                      i == c.replaced ? QByteArray("current") : QByteArray::number(i))
                << i;
    }
}

// How the target name is formed. The percent sign marks the place of the number; a pattern without
// one gets the number at its end, so .old becomes .old0 and an empty pattern gives x.log0. With a
// keep count of zero or less there is no number. With changeExt the pattern takes the place of
// .log instead of following it.
TEST_F(TraceTest, RotationTargets) {
    struct Case {
        const char* name;
        const char* pattern;
        int keepCount;
        bool changeExt;
        const char* target;
    } const cases[] = {
        {"keep 0 drops the percent", ".old%", 0, false, "x.log.old"},
        {"negative keep", ".old%", -3, false, "x.log.old"},
        {"pattern without percent", ".old", 3, false, "x.log.old0"},
        {"changed extension", ".bak%", 3, true, "x.bak0"},
        {"empty pattern", "", 3, false, "x.log0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("x.log"));
        const QString target = dir.filePath(QString::fromLatin1(c.target));
        writeFile(log, "current", at(2024, 2, 1, 0, 0));
        // The first two cases rotate onto this file and must replace what it holds. In the others
        // it only stands by: having no number, it does not use up number 0.
        writeFile(dir.filePath(QStringLiteral("x.log.old")), "previous", at(2024, 1, 1, 0, 0));
        RotateTraceFile(log, QString::fromLatin1(c.pattern), c.keepCount, c.changeExt);
        EXPECT_FALSE(QFileInfo::exists(log));
        EXPECT_EQ(readFile(target), "current");
    }
}

// A missing source counts as nothing to do: no error, and no empty backup left behind.
TEST_F(TraceTest, RotatingAMissingFileDoesNothing) {
    RotateTraceFile(log_, QStringLiteral(".old%"), 10, false);
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

// Passing tlIgnore only asks for the level. The second call shows that the first one changed
// nothing, and the fourth that tlError was really taken over.
TEST_F(TraceTest, SetTraceLevelReturnsThePreviousLevelAndIgnoreOnlyAsks) {
    InitTrace(tlInfo, log_, QString(), -1, false, false);
    EXPECT_EQ(SetTraceLevel(tlIgnore), tlInfo);
    EXPECT_EQ(SetTraceLevel(tlIgnore), tlInfo);
    EXPECT_EQ(SetTraceLevel(tlError), tlInfo);
    EXPECT_EQ(SetTraceLevel(tlIgnore), tlError);
    EXPECT_FALSE(TraceEnabled(tlWarning));
    EXPECT_TRUE(TraceEnabled(tlError));
}

// Spanish and English names are both understood in upper or lower case, but spaces are not
// trimmed. An unknown name gives tlNone, so a mistyped level means no tracing rather than an
// error.
TEST(TraceLevelNames, FromName) {
    struct Case {
        const char* name;
        TTraceLevel level;
    } const cases[] = {
        {"Aviso", tlWarning}, {"warning", tlWarning}, {"WARNING", tlWarning}, {"todos", tlAll},
        {"all", tlAll},       {"ignorar", tlIgnore},  {"ignore", tlIgnore},   {"trace", tlTrace},
        {"info", tlInfo},     {"error", tlError},     {"none", tlNone},       {"debug", tlNone},
        {" all", tlNone},     {"all ", tlNone},       {"", tlNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TraceLevelFromName(QString::fromLatin1(c.name)), c.level) << c.name;
}

// The language code is compared without regard to case, and codes other than Spanish, the empty
// one included, give the English name. A value outside the enum is named like tlNone.
TEST(TraceLevelNames, NameInLanguage) {
    struct Case {
        TTraceLevel level;
        const char* lang;
        const char* name;
    } const cases[] = {
        {tlWarning, "es", "aviso"},   {tlWarning, "ES", "aviso"},
        {tlWarning, "en", "warning"}, {tlAll, "Es", "todos"},
        {tlAll, "", "all"},           {tlIgnore, "es", "ignorar"},
        {tlTrace, "es", "trace"},     {tlNone, "es", "none"},
        {tlError, "fr", "error"},     {static_cast<TTraceLevel>(9), "es", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TraceLevelName(c.level, QString::fromLatin1(c.lang)), QLatin1String(c.name))
            << c.level << " " << c.lang;
}

// The thread number is written as sixteen upper-case hexadecimal digits and a space, so 1234
// becomes 4D2 with thirteen zeros before it. The second value has its top bit set, which would
// expose formatting as a signed or 32-bit number.
TEST_F(TraceTest, ThreadPrefix) {
    EXPECT_EQ(TraceThreadPrefix(1234), "00000000000004D2 ");
    EXPECT_EQ(TraceThreadPrefix(0xFEDCBA9876543210ULL), "FEDCBA9876543210 ");

    useClock(at(2024, 3, 5, 7, 8, 9, 12));
    InitTrace(tlAll, log_, QString(), -1, false, true);
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("t")));
    // The prefix carries the kernel's thread id. The line is written by the test's own thread, so
    // gettid gives the same number here.
    EXPECT_EQ(readFile(log_), kNewFile + TraceThreadPrefix(static_cast<quint64>(::gettid())) +
                                  "2024/03/05 07:08:09.012 (info   , 65001): t\r\n");
}

// Standard error of this process redirected into a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString& file) : file_(file) {
        // Text buffered earlier belongs to the real standard error and has to leave before the
        // switch.
        fflush(stderr);
        // Second descriptor for the real standard error. The destructor copies it back and then
        // closes it, so repeated captures do not use up descriptors.
        saved_ = ::dup(STDERR_FILENO);
        const int fd =
            ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        // Flushed while the descriptor still leads to the file, so that the last text is captured
        // and does not appear on the real standard error.
        fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // Reads the file by its name, so it also works while the capture is still running.
    QByteArray Text() const { return readFile(file_); }

private:
    QString file_;
    int saved_ = -1;
};

// A trace folder that is missing or vanishes must not stop the traced work: the write reports
// false, the failure is remembered and told once on standard error, and the next write tries the
// file again.
TEST_F(TraceTest, IoFailureNeverRaisesIsRememberedAndReportedOnce) {
    // Starts without a failure left over from another test in the same process.
    ClearTraceFailure();
    const QString bad = dir_.filePath(QStringLiteral("missing/x.log"));
    const QString sub = dir_.filePath(QStringLiteral("sub"));
    const QString inSub = sub + QStringLiteral("/x.log");
    QByteArray reported;
    {
        StderrCapture err(dir_.filePath(QStringLiteral("stderr.txt")));
        InitTrace(tlAll, bad, QStringLiteral(".old%"), 10, false, false);
        // Starts as true so that the false expected below can only come from Trace: if the call
        // raised, the assignment would not happen and the next check would fail as well.
        bool written = true;
        EXPECT_NO_THROW(written = Trace(tlError, QStringLiteral("x")));
        EXPECT_FALSE(written);
        EXPECT_TRUE(LastTraceFailure().startsWith(
            QStringLiteral("No se puede crear el fichero de traza ") + bad + QStringLiteral(": ")))
            << LastTraceFailure().toStdString();
        // The next write tries again (and fails again, without a second report).
        EXPECT_NO_THROW(written = Trace(tlError, QByteArray("y"), 1252));
        EXPECT_FALSE(written);

        // The folder vanishing under a running trace is an open failure.
        ASSERT_TRUE(QDir().mkpath(sub));
        InitTrace(tlAll, inSub, QString(), -1, false, false);
        ASSERT_TRUE(Trace(tlError, QStringLiteral("x")));
        ASSERT_TRUE(QDir(sub).removeRecursively());
        // The folder is missing as in the first part, but the message differs: a file that was
        // never made reports that it cannot be created, one already written in this run that it
        // cannot be opened.
        EXPECT_NO_THROW(written = Trace(tlError, QStringLiteral("x")));
        EXPECT_FALSE(written);
        EXPECT_TRUE(
            LastTraceFailure().startsWith(QStringLiteral("No se puede abrir el fichero de traza ") +
                                          inSub + QStringLiteral(": ")))
            << LastTraceFailure().toStdString();
        // Copied inside the block, because the capture is gone after it and the counts are checked
        // later.
        reported = err.Text();
    }
    // One report for the first failure; the success in between re-armed it for the second.
    EXPECT_EQ(reported.count("No se puede crear el fichero de traza"), 1) << reported.constData();
    EXPECT_EQ(reported.count("No se puede abrir el fichero de traza"), 1) << reported.constData();

    // The folder back: the same writer writes again, and the failure stays told until cleared.
    ASSERT_TRUE(QDir().mkpath(sub));
    EXPECT_TRUE(Trace(tlError, QStringLiteral("ok")));
    EXPECT_TRUE(readFile(inSub).endsWith("(error  , 65001): ok\r\n"));
    EXPECT_FALSE(LastTraceFailure().isEmpty());
    ClearTraceFailure();
    EXPECT_TRUE(LastTraceFailure().isEmpty());
}

// A full disk cuts a line inside its last free page: the part is taken back, so the lines after
// the disk has room again start on lines of their own.
TEST_F(TraceTest, ALineCutByAFullDiskDoesNotGlueTheNextLineOntoIt) {
    FullDisk disk;
    // Where the small disk cannot be set up the test is skipped with the reason, as that says
    // nothing about the writer.
    if (!disk.Mount(64 * 1024))
        GTEST_SKIP() << disk.Why().toStdString();
    ClearTraceFailure();
    useClock(at(2024, 3, 5, 7, 8, 9, 12));
    const QString log = disk.FilePath(QStringLiteral("x.log"));
    InitTrace(tlAll, log, QString(), -1, false, false);
    // Written while there is room, so that the file already has its header and one whole line when
    // the disk fills up.
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("before")));
    disk.Fill();
    {
        // The capture keeps the expected report out of the test output. Its file lies in the
        // fixture's folder, not on the full disk.
        StderrCapture err(dir_.filePath(QStringLiteral("stderr.txt")));
        // Longer than two pages of 4096 bytes, so the line cannot fit into what is left of the
        // last page and gets cut.
        EXPECT_FALSE(Trace(tlInfo, QString(10000, u'x')));
    }
    EXPECT_TRUE(LastTraceFailure().endsWith(QStringLiteral(": No space left on device")))
        << LastTraceFailure().toStdString();
    disk.Free();
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("after")));
    // Compares the whole file: not one x of the cut line may remain between the two others.
    EXPECT_EQ(readFile(log), kNewFile + "2024/03/05 07:08:09.012 (info   , 65001): before\r\n"
                                        "2024/03/05 07:08:09.012 (info   , 65001): after\r\n");
    ClearTraceFailure();
}

// A writer that held on to the open file would go on writing into moved.log. The second line has
// to appear under the original name instead.
TEST_F(TraceTest, FileMovedAwayWhileRunningIsCreatedAgain) {
    useClock(at(2024, 3, 5, 7, 8, 9, 12));
    InitTrace(tlAll, log_, QString(), -1, false, false);
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("a")));
    ASSERT_TRUE(QFile::rename(log_, path("moved.log")));
    ASSERT_TRUE(Trace(tlInfo, QStringLiteral("b")));
    // No header here: it belongs to the start of a trace, not to each creation of the file.
    EXPECT_EQ(readFile(log_), "2024/03/05 07:08:09.012 (info   , 65001): b\r\n");
}

TEST_F(TraceTest, DotFileNameWritesNowhereAndEmptyNameWritesToStandardOutput) {
    const QString cwd = QDir::currentPath();
    // Run from inside the empty folder, so that a file created under a relative name would show up
    // in the listing. The working directory belongs to the process and the folder is deleted
    // later, hence the way back below.
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    InitTrace(tlAll, QStringLiteral("."), QStringLiteral(".old%"), 10, false, false);
    EXPECT_FALSE(Trace(tlError, QStringLiteral("x")));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
    QDir::setCurrent(cwd);

    useClock(at(2024, 3, 5, 7, 8, 9, 12));
    InitTrace(tlAll, QString(), QStringLiteral(".old%"), 10, false, false);
    ::testing::internal::CaptureStdout();
    // Kept and checked after the capture has ended, as a failure message printed during it would
    // be swallowed.
    const bool written = Trace(tlInfo, QStringLiteral("out"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written);
    // Standard output gets the bare line, without the header of a new file.
    EXPECT_EQ(out, "2024/03/05 07:08:09.012 (info   , 65001): out\r\n");
}

// An exception gives two error lines, one with class and message and one that introduces the
// stack. A null pointer and a standard exception have no frames to show, and a question mark
// stands in their place.
TEST_F(TraceTest, TraceExceptionWritesClassMessageAndStack) {
    useClock(at(2024, 3, 5, 7, 8, 9, 12));
    InitTrace(tlError, log_, QString(), -1, false, false);
    const QByteArray head = "2024/03/05 07:08:09.012 (error  , 65001): ";

    TraceException(nullptr);
    EXPECT_EQ(readFile(log_),
              kNewFile + head + "EXCEPCI\xc3\x93N: null\r\n" + head + "Stacktrace:\r\n\r\n?\r\n");

    QFile::remove(log_);
    InitTrace(tlError, log_, QString(), -1, false, false);
    const std::runtime_error plain("boom");
    TraceException(&plain);
    EXPECT_EQ(readFile(log_), kNewFile + head + "EXCEPCI\xc3\x93N: [std::runtime_error] boom\r\n" +
                                  head + "Stacktrace:\r\n\r\n?\r\n");

    QFile::remove(log_);
    InitTrace(tlError, log_, QString(), -1, false, false);
    // Never thrown: the frames are recorded when the object is built.
    const EConvertError ours(QStringLiteral("Valor «x» no válido"));
    // Stops the test here, because frames 0 and 1 are read by index below.
    ASSERT_GE(ours.StackFrames().size(), 2u);
    TraceException(&ours);
    const QByteArray text = readFile(log_);
    // The first frame stands without a number and the second is marked [1]. How many follow
    // depends on how the test was started, so only the beginning is compared.
    const QByteArray expected = kNewFile + head +
                                "EXCEPCI\xc3\x93N: [EConvertError] Valor \xc2\xabx\xc2\xbb no "
                                "v\xc3\xa1lido\r\n" +
                                head + "Stacktrace:\r\n\r\n" +
                                Exception::FrameText(ours.StackFrames()[0]).toUtf8() + "\r\n[1] " +
                                Exception::FrameText(ours.StackFrames()[1]).toUtf8();
    EXPECT_TRUE(text.startsWith(expected)) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\r\n"));
}

// Exceptions pass the same level check as ordinary lines, so at level none not even the file is
// made.
TEST_F(TraceTest, TraceExceptionBelowTheLevelWritesNothing) {
    InitTrace(tlNone, log_, QString(), -1, false, false);
    TraceException(nullptr);
    EXPECT_FALSE(QFileInfo::exists(log_));
}

// Lines written from many threads at once must come out whole, one per line.
TEST_F(TraceTest, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    InitTrace(tlAll, log_, QStringLiteral(".old%"), 10, false, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread repeats a letter of its own, from a for thread 0 to h for thread 7, so a
            // piece of another thread's line would break the run.
            const QString body = QString(200, QChar(u'a' + t));
            for (int i = 0; i < kLines; ++i)
                Trace(tlInfo, QStringLiteral("%1 %2 %3").arg(t).arg(i).arg(body));
        });
    for (auto& thread : threads)
        thread.join();

    const QByteArray text = readFile(log_);
    ASSERT_TRUE(text.startsWith(kNewFile));
    QList<QByteArray> lines = text.mid(kNewFile.size()).split('\n');
    // Each line ends in a newline, so the split leaves one empty piece at the end. Without it
    // exactly 8 * 400 = 3200 lines must remain.
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // The back reference asks for 199 more copies of the captured letter, 200 in all, which is the
    // length of the body.
    static const QRegularExpression shape(
        QStringLiteral("\\A[0-9A-F]{16} \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "
                       "\\(info   , 65001\\): (\\d) (\\d+) ([a-h])\\3{199}\r\\z"));
    // Number expected next from each thread. How the threads take turns is left open; only the
    // order within one thread is checked.
    std::vector<int> next(kThreads, 0);
    for (const QByteArray& line : lines) {
        const auto m = shape.match(QString::fromLatin1(line));
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        ASSERT_EQ(m.captured(3), QString(QChar(u'a' + t)));
        // Each thread's lines keep their order.
        ASSERT_EQ(m.captured(2).toInt(), next[t]++);
    }
}

} // namespace
