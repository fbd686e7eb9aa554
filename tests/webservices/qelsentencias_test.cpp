// The connection's pool of prepared statements (TSentenciaPreparada) on a company database.
#include "webservices/qelsentencias.h"

#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "support/testconnection.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class Sentencias : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<TIBDatabase>();
        tr_ = std::make_unique<TIBTransaction>();
        SetUpTestConnection(*db_, file_.connectionString());
        db_->Open();
        tr_->SetDefaultDatabase(db_.get());
        tr_->StartTransaction();
    }
    void TearDown() override {
        if (tr_->Active())
            tr_->Rollback();
        tr_.reset();
        db_.reset();
    }
    // The text of the one column of a statement with the parameter :V (NULL as "<null>").
    static QString Valor(TIBSQL& q) {
        q.ExecQuery();
        const QString v = q.Fields(0).IsNull() ? QStringLiteral("<null>") : q.Fields(0).AsString();
        q.Close();
        return v;
    }

    TestDatabase file_;
    std::unique_ptr<TIBDatabase> db_;
    std::unique_ptr<TIBTransaction> tr_;
};

const QString kEco = QStringLiteral("select cast(:V as varchar(10)) from RDB$DATABASE");

// A statement given back is the next holder's, still prepared, with its parameters NULL again and
// its cursor closed; two holders of one text at once have a statement each; a commit keeps them.
TEST_F(Sentencias, AStatementGivenBackIsTakenAgainPreparedWithNullParameters) {
    TIBSQL* primera = nullptr;
    {
        TSentenciaPreparada q(tr_.get(), kEco);
        ASSERT_TRUE(q->Prepared());
        q->ParamByName("V").SetAsString("uno");
        q->ExecQuery(); // left open
        primera = q.get();
        TSentenciaPreparada otra(tr_.get(), kEco);
        EXPECT_NE(otra.get(), primera);
    }
    EXPECT_EQ(TSentenciaPreparada::Libres(tr_.get()), 2);
    tr_->Commit();
    tr_->StartTransaction();
    {
        TSentenciaPreparada q(tr_.get(), kEco);
        EXPECT_EQ(q.get(), primera);
        EXPECT_TRUE(q->Prepared());
        EXPECT_FALSE(q->Open());
        EXPECT_EQ(Valor(*q), "<null>");
        q->ParamByName("V").SetAsString("dos");
        EXPECT_EQ(Valor(*q), "dos");
    }
    // Another text is another statement.
    {
        TSentenciaPreparada q(tr_.get(), QStringLiteral("select 7 from RDB$DATABASE"));
        EXPECT_EQ(Valor(*q), "7");
    }
    EXPECT_EQ(TSentenciaPreparada::Libres(tr_.get()), 3);
}

// A disconnect frees the handles: after reconnecting, the pool's statement is prepared again.
// A text that does not prepare raises and leaves nothing in the pool; the pool keeps at most
// kMaxLibres statements.
TEST_F(Sentencias, AfterADisconnectTheStatementIsPreparedAgainAndThePoolIsBounded) {
    { TSentenciaPreparada q(tr_.get(), kEco); }
    tr_->Commit();
    db_->Close();
    db_->Open();
    tr_->StartTransaction();
    {
        TSentenciaPreparada q(tr_.get(), kEco);
        q->ParamByName("V").SetAsString("tres");
        EXPECT_EQ(Valor(*q), "tres");
    }
    EXPECT_THROW(TSentenciaPreparada(tr_.get(), QStringLiteral("select from nada")),
                 std::exception);
    EXPECT_EQ(TSentenciaPreparada::Libres(tr_.get()), 1);
    for (int i = 0; i <= TSentenciaPreparada::kMaxLibres; ++i)
        TSentenciaPreparada(tr_.get(), QStringLiteral("select %1 from RDB$DATABASE").arg(i));
    EXPECT_EQ(TSentenciaPreparada::Libres(tr_.get()), TSentenciaPreparada::kMaxLibres);
}

// A holder gives its statement back to its text's place even when many other texts came and
// went meanwhile (the pool then drops the places of texts with nothing free): here texts that do
// not prepare, so that nothing else fills the pool.
TEST_F(Sentencias, AStatementHeldWhileManyTextsComeAndGoIsGivenBackToItsText) {
    { TSentenciaPreparada q(tr_.get(), kEco); }
    TIBSQL* retenida = nullptr;
    {
        TSentenciaPreparada q(tr_.get(), kEco);
        retenida = q.get();
        for (int i = 0; i < 300; ++i)
            EXPECT_THROW(
                TSentenciaPreparada(tr_.get(), QStringLiteral("select from nada%1").arg(i)),
                std::exception);
        EXPECT_EQ(TSentenciaPreparada::Libres(tr_.get()), 0);
    }
    EXPECT_EQ(TSentenciaPreparada::Libres(tr_.get()), 1);
    TSentenciaPreparada q(tr_.get(), kEco);
    EXPECT_EQ(q.get(), retenida);
    q->ParamByName("V").SetAsString("cuatro");
    EXPECT_EQ(Valor(*q), "cuatro");
}

} // namespace
