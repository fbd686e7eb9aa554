// A fresh company database for one test, and a way to run extra SQL on it.
//
// TestDatabase copies the template database (made once per ctest run by the fixture test
// create_template_db and named by QEL_TEMPLATE_DB) into a new temporary folder. When
// QEL_TEMPLATE_DB is unset or names no file (a test program started by hand), the process builds
// its own template once with scripts/create_db.sh, so the copy always matches db/*.sql.
//
// The embedded engine is used: path() is a plain local path, which isc_attach_database opens
// without a server, with the user "SYSDBA" and no password.
//
// Firebird's lock and sort folders: the engine reads FIREBIRD_LOCK and FIREBIRD_TMP once, when it
// starts in a process, and keeps its lock files open for the life of the process; a folder per
// TestDatabase would be removed under the running engine. So the first TestDatabase of a process
// points both into one private folder of that process (unless the caller already set them) and
// that folder is removed when the process ends. This keeps parallel test processes apart and
// needs no writable system folder (/tmp/firebird). Only a process whose engine started before its
// first TestDatabase keeps the default folders.
#pragma once

#include <QString>
#include <gtest/gtest.h>

class TestDatabase {
public:
    // Throws std::runtime_error naming what failed (no template, copy failed, ...).
    TestDatabase();
    // Removes dir() with the database in it. Detach every attachment to path() before: the
    // engine would otherwise keep writing to a file that no longer has a name.
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const QString& path() const { return path_; }
    const QString& dir() const { return dir_; }
    // The database name for isc_attach_database (the local path: embedded engine).
    QString connectionString() const { return path_; }
    static QString user() { return QStringLiteral("SYSDBA"); }

    // The template file this process copies; built on first use when the environment names none.
    static QString templatePath();

private:
    QString dir_;
    QString path_;
};

// Runs an SQL script text through isql-fb against the database (as SYSDBA, UTF8; a COMMIT is
// added at the end). isql-fb is a separate engine instance: the test process must hold no
// attachment to this database while it runs (the embedded engine opens a file exclusively).
// Fails with isql-fb's own error text, which names the statement's line.
::testing::AssertionResult RunIsqlScript(const TestDatabase& db, const QString& sql);
