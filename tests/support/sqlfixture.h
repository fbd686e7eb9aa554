// A company database copy with one attachment and one started transaction, for the statement
// tests. Tables the tests need are created with DDL through TIBSQL.
#pragma once

#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "support/testconnection.h"
#include "support/testdb.h"

#include <gtest/gtest.h>
#include <memory>

class SqlFixture : public ::testing::Test {
protected:
    // `lcCtype` is the attachment's character set.
    void Connect(const char* lcCtype = "UTF8") {
        db = std::make_unique<TIBDatabase>();
        tr = std::make_unique<TIBTransaction>();
        SetUpTestConnection(*db, file.connectionString(), lcCtype);
        db->Open();
        tr->SetDefaultDatabase(db.get());
        tr->StartTransaction();
    }
    void SetUp() override { Connect(); }
    void TearDown() override {
        if (tr && tr->Active())
            tr->Rollback();
        tr.reset();
        if (db)
            db->Close();
        db.reset();
    }

    // A statement on the fixture's attachment and transaction.
    std::unique_ptr<TIBSQL> Sql(const QString& text) {
        auto sql = std::make_unique<TIBSQL>();
        sql->SetDatabase(db.get());
        sql->SetTransaction(tr.get());
        sql->SetSQLText(text);
        return sql;
    }
    // Runs statements (DDL included), committing each so the next one sees its objects;
    // leaves a new transaction started.
    void Exec(std::initializer_list<const char*> statements) {
        for (const char* text : statements) {
            Sql(QString::fromUtf8(text))->ExecQuery();
            tr->Commit();
            tr->StartTransaction();
        }
    }
    // The first column of the first row of a query, as text.
    QString Scalar(const QString& text) {
        auto sql = Sql(text);
        sql->ExecQuery();
        return sql->Fields(0).AsString();
    }

    // The same through a second attachment, which sees only committed work.
    QString OtherScalar(const QString& text) {
        TIBDatabase other;
        SetUpTestConnection(other, file.connectionString());
        other.Open();
        TIBTransaction otherTr;
        otherTr.SetDefaultDatabase(&other);
        otherTr.StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(&other);
        sql.SetTransaction(&otherTr);
        sql.SetSQLText(text);
        sql.ExecQuery();
        const QString value = sql.Fields(0).AsString();
        sql.Close();
        otherTr.Rollback();
        other.Close();
        return value;
    }

    TestDatabase file;
    std::unique_ptr<TIBDatabase> db;
    std::unique_ptr<TIBTransaction> tr;
};
