// A test suite on a database of its own: a copy of the template database with the suite's extra
// objects, made once for the suite, and per test a database component ready to attach to it.
// Header only: it needs the database layer, which not every test program links.
#pragma once

#include "fbaccess/ibdatabase.h"
#include "support/testconnection.h"
#include "support/testdb.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

// `Schema` is an isql script (SET TERM for procedures) run on the copy before the suite's first
// test. Each test gets `db` set up for SYSDBA in UTF8 but not attached (a test that needs the
// attachment opens it, or its fixture does in its own SetUp), and `tr`, db's default transaction.
// What a test leaves active in `tr` is rolled back; db is closed after every test.
template <const char* Schema> class SchemaDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        file_ = std::make_unique<TestDatabase>();
        ASSERT_TRUE(RunIsqlScript(*file_, QString::fromUtf8(Schema)));
    }
    static void TearDownTestSuite() { file_.reset(); }

    void SetUp() override {
        SetUpTestConnection(db, file_->connectionString());
        tr.SetDefaultDatabase(&db);
        db.SetDefaultTransaction(&tr);
    }
    void TearDown() override {
        if (tr.Active())
            tr.Rollback();
        db.Close();
    }

    // The suite's database file.
    static const TestDatabase& File() { return *file_; }

    TIBDatabase db;
    TIBTransaction tr;

private:
    static inline std::unique_ptr<TestDatabase> file_;
};
