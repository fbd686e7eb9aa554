// The select statements a dataset gives back to its attachment: taken again by the next dataset
// with the same text on that attachment only, dropped when the attachment closes and when DDL
// runs, so that no handle outlives its connection and no changed table is read by a stale prepare.
#include "support/sqlfixture.h"

#include "fbaccess/ibcustomdataset.h"
#include "support/testconnection.h"

#include <memory>

namespace {

constexpr char kSelect[] = "select * from T_KEPT order by ID";

class KeptStatementsTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_KEPT (ID integer not null primary key, NAME varchar(20))",
              "insert into T_KEPT values (1, 'uno')", "insert into T_KEPT values (2, 'dos')"});
    }

    std::unique_ptr<TIBDataSet> DataSet(TIBDatabase& database, TIBTransaction& transaction,
                                        const char* text = kSelect) {
        auto ds = std::make_unique<TIBDataSet>();
        ds->SetDatabase(&database);
        ds->SetTransaction(&transaction);
        ds->SetSelectSQL(QString::fromUtf8(text));
        return ds;
    }

    // The statements the engine holds for an attachment, as seen from a second one.
    int EngineStatements(const QString& attachmentId, const char* text = kSelect) {
        return OtherScalar(QStringLiteral("select count(*) from MON$STATEMENTS where "
                                          "MON$ATTACHMENT_ID = %1 and MON$SQL_TEXT starting with "
                                          "'%2'")
                               .arg(attachmentId, QString::fromUtf8(text)))
            .toInt();
    }

    QString AttachmentId() {
        return Scalar(QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE"));
    }
};

TEST_F(KeptStatementsTest, AClosedDataSetLeavesItsSelectPreparedForTheNextOnItsConnectionOnly) {
    TIBDatabase second;
    SetUpTestConnection(second, file.connectionString());
    second.Open();
    TIBTransaction secondTr;
    secondTr.SetDefaultDatabase(&second);

    auto first = DataSet(*db, *tr);
    first->Open();
    first->Close();
    first.reset();
    EXPECT_EQ(db->KeptStatements(), 1);
    EXPECT_EQ(second.KeptStatements(), 0);
    EXPECT_EQ(EngineStatements(AttachmentId()), 1);

    // Another connection prepares its own; this one takes the kept statement.
    auto elsewhere = DataSet(second, secondTr);
    elsewhere->Open();
    EXPECT_EQ(db->KeptStatements(), 1);
    auto again = DataSet(*db, *tr);
    again->Open();
    EXPECT_EQ(db->KeptStatements(), 0);
    EXPECT_EQ(EngineStatements(AttachmentId()), 1);
    again->Last();
    EXPECT_EQ(again->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("dos"));
    elsewhere->Close();
    second.Close();
}

TEST_F(KeptStatementsTest, ClosingTheConnectionDropsTheKeptStatements) {
    const QString id = AttachmentId();
    {
        auto ds = DataSet(*db, *tr);
        ds->Open();
    }
    tr->Commit();
    ASSERT_EQ(db->KeptStatements(), 1);
    ASSERT_EQ(EngineStatements(id), 1);

    // A handover keeps the attachment alive elsewhere: the statements must be gone before.
    TIBDatabase taker;
    SetUpTestConnection(taker, file.connectionString());
    db->HandOverAttachment(taker);
    EXPECT_EQ(db->KeptStatements(), 0);
    EXPECT_EQ(db->HeldStatementHandles(), 0);
    EXPECT_EQ(EngineStatements(id), 0);
    taker.Open();
    taker.Close();
}

TEST_F(KeptStatementsTest, DDLOnTheConnectionIsNotReadThroughAStalePrepare) {
    {
        auto ds = DataSet(*db, *tr);
        ds->Open();
        EXPECT_EQ(ds->FieldCount(), 2);
    }
    ASSERT_EQ(db->KeptStatements(), 1);
    // The kept statement would hold the table in use: the drop of a column must go through.
    Exec({"alter table T_KEPT drop NAME", "alter table T_KEPT add LABEL varchar(10)",
          "alter table T_KEPT add AMOUNT integer"});
    EXPECT_EQ(db->KeptStatements(), 0);
    auto ds = DataSet(*db, *tr);
    ds->Open();
    EXPECT_EQ(ds->FieldCount(), 3);
    EXPECT_NE(ds->FindField(QStringLiteral("AMOUNT")), nullptr);
    EXPECT_EQ(ds->FindField(QStringLiteral("NAME")), nullptr);
}

TEST_F(KeptStatementsTest, TwoDataSetsWithTheSameTextAreOpenAtOnce) {
    // The engine keeps the cursor name with the handle: the dataset that gave its handle away
    // opens a new one under another name while the taker's cursor is open.
    auto first = DataSet(*db, *tr);
    first->Open();
    first->Close();
    first->UnPrepare();
    first->QSelect().FreeHandle();
    auto taker = DataSet(*db, *tr);
    taker->Open();
    first->Open();
    first->Last();
    taker->Last();
    EXPECT_EQ(first->RecordCount(), 2);
    EXPECT_EQ(taker->RecordCount(), 2);
}

} // namespace
