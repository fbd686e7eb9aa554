// The dictionary loader's prepared statements, kept per connection: reused while it stays open,
// released when it disconnects, and apart for connections on two threads.
#include "datasets/qelibquery.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicstatements.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"
#include "support/testconnection.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Drives the dictionary loader in two ways, by opening a TQelIBQuery and by calling LeeDicInterno
// directly, and judges it by DicLoaderCachedStatements and the labels it yields. The first test
// takes the count after one open as its baseline, so it assumes no fixed number of statements. The
// second gives each thread its own database, transaction and queries. The threads share the two
// atomic counters and the fixture's connection string.
class DicStatementCacheTest : public SqlFixture {};

TEST_F(DicStatementCacheTest, StatementsAreKeptPerConnectionUntilItDisconnects) {
    auto open = [&] {
        TQelIBQuery query;
        query.SetDatabase(db.get());
        query.SetTransaction(tr.get());
        query.SetSQLText(QStringLiteral("select * from DS_CLIENTES"));
        query.Open();
        // The label differs from the column name, so a match shows that the dictionary was read
        // and not just the SELECT.
        EXPECT_EQ(query.FieldByName(QStringLiteral("CODIGO"))->DisplayLabel(),
                  QStringLiteral("Código"));
    };
    open();
    const int kept = DicLoaderCachedStatements(db.get());
    EXPECT_GT(kept, 0);
    open();
    EXPECT_EQ(DicLoaderCachedStatements(db.get()), kept); // reused, not added
    tr->Commit();
    db->Close();
    EXPECT_EQ(DicLoaderCachedStatements(db.get()), 0);
    db->Open();
    tr->StartTransaction();
    open(); // prepared again on the new connection
    EXPECT_EQ(DicLoaderCachedStatements(db.get()), kept);
}

// Two threads, each with its own connection, load dictionaries at the same time.
TEST_F(DicStatementCacheTest, TwoThreadsWithTwoConnectionsLoadTogether) {
    std::atomic<int> wrong{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        // An exception that leaves a thread function ends the whole process, so it is counted here
        // instead.
        try {
            TIBDatabase database;
            SetUpTestConnection(database, file.connectionString());
            database.Open();
            TIBTransaction transaction;
            transaction.SetDefaultDatabase(&database);
            for (int i = 0; i < 25; ++i) {
                TQelIBQuery query;
                query.SetDatabase(&database);
                query.SetTransaction(&transaction);
                // Even passes read DS_LINEAS and odd ones DS_CLIENTES, so a dictionary kept from
                // the previous pass gives a wrong label.
                query.SetSQLText(i % 2 ? QStringLiteral("select * from DS_CLIENTES")
                                       : QStringLiteral("select * from DS_LINEAS"));
                LeeDicInterno(&query, false);
                const TCampo* c = query.DicInterno()->FindCampo(i % 2 ? QStringLiteral("CODIGO")
                                                                      : QStringLiteral("LINEA"));
                if (!c ||
                    c->Etiqueta != (i % 2 ? QStringLiteral("Código") : QStringLiteral("Línea")))
                    ++wrong;
            }
            database.Close();
        } catch (...) {
            ++failures;
        }
    };
    std::thread a(worker), b(worker);
    // Both joins come before the counters are read and before the locals the lambda refers to go
    // away.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
