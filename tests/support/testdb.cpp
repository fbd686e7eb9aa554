/*
 * Gives each TestDatabase its own copy of a template database and runs SQL scripts on such a copy
 * through isql-fb. The first use creates a static process folder, which points the engine's lock
 * and sort folders into itself before anything is copied. Each TestDatabase then copies the
 * template into a numbered subfolder and deletes that subfolder when it is destroyed. The template
 * comes from the environment or is built by a shell script and reused. Failed setup throws
 * std::runtime_error, while a failed script comes back as a gtest assertion result.
 */
#include "testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <ibase.h>

namespace {

[[noreturn]] void Fail(const QString& what) {
    throw std::runtime_error(("TestDatabase: " + what).toStdString());
}

// The per-process folder: Firebird's lock and sort folders, the process's own template when it
// needs one, and the folders of the TestDatabase objects. Removed at exit, after the engine has
// been shut down so that it no longer holds files in it.
class ProcessFolder {
public:
    ProcessFolder() : dir_(QDir::tempPath() + "/qel-test-XXXXXX") {
        if (!dir_.isValid())
            Fail("cannot create a temporary folder under " + QDir::tempPath() + ": " +
                 dir_.errorString());
        PointEngineHere("FIREBIRD_LOCK", "firebird-lock");
        PointEngineHere("FIREBIRD_TMP", "firebird-tmp");
    }
    // The members are destroyed after this body, so the engine is down before dir_ deletes the
    // folder.
    ~ProcessFolder() {
        // Ends every attachment a test left open and stops the embedded engine.
        fb_shutdown(0, fb_shutrsn_app_stopped);
    }
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    QString path() const { return dir_.path(); }

private:
    void PointEngineHere(const char* variable, const char* sub) {
        // A folder the caller chose is kept; a variable set to an empty text counts as not set.
        if (!qEnvironmentVariableIsEmpty(variable))
            return;
        const QString folder = dir_.path() + '/' + sub;
        if (!QDir().mkpath(folder))
            Fail("cannot create " + folder);
        // isql-fb gets the same folder, since QProcess passes this process's environment on to it.
        qputenv(variable, QFile::encodeName(folder));
    }

    QTemporaryDir dir_;
};

ProcessFolder& Process() {
    static ProcessFolder folder;
    return folder;
}

QString BuildTemplate(const QString& target) {
    QProcess proc;
    proc.start("bash", {QStringLiteral(QEL_SOURCE_DIR "/scripts/create_db.sh"), target});
    // waitForFinished also returns false when bash could not be started; errorString in the
    // message then tells why.
    if (!proc.waitForFinished(120000) || proc.exitStatus() != QProcess::NormalExit ||
        proc.exitCode() != 0) {
        Fail("scripts/create_db.sh " + target + " failed (exit status " +
             QString::number(proc.exitCode()) + "):\n" +
             QString::fromLocal8Bit(proc.readAllStandardError()) + proc.errorString());
    }
    return target;
}

} // namespace

QString TestDatabase::templatePath() {
    const QString given = qEnvironmentVariable("QEL_TEMPLATE_DB");
    if (!given.isEmpty() && QFile::exists(given))
        return given;
    static std::once_flag once;
    static QString own;
    // Threads that arrive together wait for one build. If BuildTemplate throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once, [] { own = BuildTemplate(Process().path() + "/template.fdb"); });
    return own;
}

TestDatabase::TestDatabase() {
    const QString base = Process().path(); // first: sets the engine's folders
    const QString source = templatePath();
    static std::atomic<int> counter{0};
    // The first database of the process gets "db1", the next "db2"; the atomic counter keeps the
    // names apart between threads.
    dir_ = base + "/db" + QString::number(++counter);
    if (!QDir().mkpath(dir_))
        Fail("cannot create " + dir_);
    path_ = dir_ + "/test.fdb";
    QFile from(source);
    if (!from.copy(path_)) {
        // The destructor does not run for a constructor that throws, so the folder is removed
        // here, after the error text has been saved.
        const QString why = from.errorString();
        QDir(dir_).removeRecursively();
        Fail("cannot copy " + source + " to " + path_ + ": " + why);
    }
    // QFile::copy takes the template's permissions along, and the copy of a read-only template
    // could not be written.
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                     QFile::WriteGroup);
}

TestDatabase::~TestDatabase() {
    QDir(dir_).removeRecursively();
}

::testing::AssertionResult RunIsqlScript(const TestDatabase& db, const QString& sql) {
    static std::atomic<int> counter{0};
    const QString file = db.dir() + "/script" + QString::number(++counter) + ".sql";
    {
        // The inner block ends the life of `out`, which flushes and closes the script before
        // isql-fb opens it.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return ::testing::AssertionFailure() << "cannot write " << file.toStdString() << ": "
                                                 << out.errorString().toStdString();
        out.write(sql.toUtf8());
        // The leading line break keeps COMMIT out of a "--" comment that ends the script without
        // one.
        out.write("\nCOMMIT;\n");
    }
    QProcess proc;
    proc.start("isql-fb", {"-q", "-b", "-e", "-user", TestDatabase::user(), "-ch", "UTF8", "-i",
                           file, db.connectionString()});
    const bool finished = proc.waitForFinished(60000);
    const QString errors = QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
    QFile::remove(file);
    // Any text on the error channel counts as a failure, even with exit code 0.
    if (!finished || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0 ||
        !errors.isEmpty()) {
        return ::testing::AssertionFailure()
               << "isql-fb on " << db.path().toStdString() << " failed (exit status "
               << proc.exitCode()
               << "): " << (errors.isEmpty() ? proc.errorString() : errors).toStdString();
    }
    return ::testing::AssertionSuccess();
}
