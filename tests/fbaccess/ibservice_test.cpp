// The administration requests of the access layer: the walk over information answers, database
// information on the embedded engine, the services manager, and the errors that name the call.
#include "fbaccess/ibservice.h"

#include "fbaccess/dpb.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/stringlist.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace {

using Clusters = std::vector<std::pair<int, QByteArray>>;

// Every cluster the reader hands out, and why it stopped.
std::pair<Clusters, TIBInfoStop> Walk(const QByteArray& answer) {
    // One cluster object is refilled by each Next, so its item and data are put into the list
    // before the next step. Stop is read only after Next has returned false, when the reason is
    // settled.
    TIBInfoReader reader(answer);
    Clusters clusters;
    TIBInfoCluster cluster;
    while (reader.Next(cluster))
        clusters.emplace_back(cluster.Item, cluster.Data.toByteArray());
    // A stopped walk stays stopped.
    EXPECT_FALSE(reader.Next(cluster));
    return {clusters, reader.Stop()};
}

// Takes ints rather than chars because a braced list of chars would reject 0xFF as a narrowing
// conversion. The cast keeps the low eight bits, so 0xFF becomes the single byte FF.
QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

TEST(IBInfoReader, WalksClustersAndTellsWhyItStopped) {
    struct Case {
        const char* name;
        QByteArray answer;
        Clusters clusters;
        TIBInfoStop stop;
    };
    // A cluster is an item byte, a two-byte length with the low byte first, then the data. Here
    // item 14 has length 4 and data 00 10 00 00, which reads as 4096.
    const QByteArray pageSize = Bytes({14, 4, 0, 0, 0x10, 0, 0});
    // Item 1 ends the walk and item 2 reports truncation; neither is handed out as a cluster, and
    // the bytes after them are not read. Item 3, the error cluster, is handed out like an ordinary
    // one. A cluster that does not fit in the remaining bytes is dropped whole: length FF FF means
    // 65535 bytes where one is left, so the walk stops as Malformed with an empty list.
    const std::vector<Case> cases = {
        {"empty answer", {}, {}, TIBInfoStop::End},
        {"end marker only", Bytes({1}), {}, TIBInfoStop::End},
        {"one item, end marker",
         pageSize + Bytes({1, 0, 0}),
         {{14, Bytes({0, 0x10, 0, 0})}},
         TIBInfoStop::End},
        {"used up at a cluster boundary",
         pageSize,
         {{14, Bytes({0, 0x10, 0, 0})}},
         TIBInfoStop::End},
        {"empty data, then an unknown item and an error cluster",
         Bytes({53, 0, 0, 250, 1, 0, 7, 3, 2, 0, 9, 9, 1}),
         {{53, {}}, {250, Bytes({7})}, {3, Bytes({9, 9})}},
         TIBInfoStop::End},
        {"truncated after one item",
         pageSize + Bytes({2, 0, 0}),
         {{14, Bytes({0, 0x10, 0, 0})}},
         TIBInfoStop::Truncated},
        {"length cut off", Bytes({14, 4}), {}, TIBInfoStop::Malformed},
        {"data cut off", Bytes({14, 4, 0, 0, 0x10}), {}, TIBInfoStop::Malformed},
        {"length past a 32 KB buffer", Bytes({14, 0xFF, 0xFF, 0}), {}, TIBInfoStop::Malformed},
    };
    for (const Case& c : cases) {
        // Puts the case name into the failure text, since the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(c.name);
        const auto [clusters, stop] = Walk(c.answer);
        EXPECT_EQ(clusters, c.clusters);
        EXPECT_EQ(stop, c.stop);
    }
}

TEST(IBInfoReader, IntegersAreSignedLittleEndianOfOneToEightBytes) {
    // The sign comes from the top bit of the last byte given, so the single byte FF is -1, while
    // 34 12 is 0x1234. The eight-byte row sets only the lowest and the highest bit, which gives
    // the minimum plus one and shows that no byte is lost. Empty data and nine bytes fall outside
    // the range and give 0, not an error.
    const std::vector<std::pair<QByteArray, qint64>> cases = {
        {Bytes({0, 0x10, 0, 0}), 4096},
        {Bytes({0xFF}), -1},
        {Bytes({0x34, 0x12}), 0x1234},
        {Bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), std::numeric_limits<qint64>::min() + 1},
        {{}, 0},
        {QByteArray(9, '\x01'), 0},
    };
    for (const auto& [data, value] : cases)
        EXPECT_EQ(IBInfoInteger(data), value) << data.toHex().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Database information on the embedded engine

using IBDatabaseInfoTest = SqlFixture;

TEST_F(IBDatabaseInfoTest, SizeAgreesWithTheMonitoringTable) {
    // Both outputs start at -1, a value the engine does not report, so a ReadSize that left one
    // unset would fail the comparison.
    int pageSize = -1;
    qint64 pages = -1;
    TIBDatabaseInfo(db.get()).ReadSize(pageSize, pages);
    EXPECT_EQ(QString::number(pageSize), Scalar(QStringLiteral("select MON$PAGE_SIZE from "
                                                               "MON$DATABASE")));
    EXPECT_EQ(QString::number(pages), Scalar(QStringLiteral("select MON$PAGES from MON$DATABASE")));
}

TEST_F(IBDatabaseInfoTest, UserNamesListTheAttachment) {
    EXPECT_TRUE(TIBDatabaseInfo(db.get()).UserNames().contains(TestDatabase::user()));
}

// 400 items answer in 2800 bytes: the first 1 KB buffer comes back truncated and is grown.
TEST_F(IBDatabaseInfoTest, TruncatedAnswerIsAskedAgainInALargerBuffer) {
    // Each answer takes seven bytes, three of header and four of data, hence 400 * 7 = 2800 before
    // the end marker.
    const QList<TIBDatabaseInfoItem> items(400, TIBDatabaseInfoItem::PageSize);
    const QByteArray answer = TIBDatabaseInfo(db.get()).Request(items);
    const auto [clusters, stop] = Walk(answer);
    // Had Request returned the first, short answer, the walk would stop as Truncated with fewer
    // than 400 clusters.
    EXPECT_EQ(stop, TIBInfoStop::End);
    ASSERT_EQ(clusters.size(), 400u);
    for (const auto& [item, data] : clusters)
        ASSERT_EQ(item, int(TIBDatabaseInfoItem::PageSize));
}

// An item the engine does not know is answered with an error cluster, not a failed call; the
// items after it are still answered.
TEST_F(IBDatabaseInfoTest, UnknownItemDoesNotFailTheRequest) {
    // 250 has no enumerator, so it is cast. It is placed first to show that the known item behind
    // it still gets its answer.
    const QByteArray answer = TIBDatabaseInfo(db.get()).Request(
        {TIBDatabaseInfoItem(250), TIBDatabaseInfoItem::Allocation});
    const auto [clusters, stop] = Walk(answer);
    EXPECT_EQ(stop, TIBInfoStop::End);
    ASSERT_FALSE(clusters.empty());
    // Only the last cluster is checked, so the test does not depend on the form in which the
    // engine reports the unknown item.
    EXPECT_EQ(clusters.back().first, int(TIBDatabaseInfoItem::Allocation));
    EXPECT_GT(IBInfoInteger(clusters.back().second), 0);
}

TEST_F(IBDatabaseInfoTest, RequestNeedsAConnectedDatabase) {
    // Never opened, so it reaches the closed check, while the null pointer in the first case must
    // be caught before the database is used at all.
    TIBDatabase closed;
    const std::vector<std::pair<TIBDatabase*, TIBClientError>> cases = {
        {nullptr, ibxeDatabaseNotAssigned},
        {&closed, ibxeDatabaseClosed},
    };
    for (const auto& [database, code] : cases) {
        try {
            TIBDatabaseInfo(database).UserNames();
            // ADD_FAILURE lets the loop go on to the next case; FAIL would leave the test at the
            // first one.
            ADD_FAILURE() << "no exception for " << code;
        } catch (const EIBClientError& e) {
            EXPECT_EQ(e.ClientErrorCode(), code);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Services manager

TEST(IBServiceManager, EmbeddedEngineAnswersItsVersion) {
    const TestDatabase file; // the engine's lock folder of this process
    // The name has no host part, so the request goes to the embedded engine in this process and
    // needs no running server.
    TIBServiceManager service(QStringLiteral("service_mgr"), TestDatabase::user(), QString());
    const auto answers =
        service.Query({TIBServiceItem::Implementation, TIBServiceItem::ServerVersion});
    EXPECT_TRUE(answers.value(TIBServiceItem::Implementation).contains(QLatin1String("Firebird")))
        << answers.value(TIBServiceItem::Implementation).toStdString();
    EXPECT_TRUE(answers.value(TIBServiceItem::ServerVersion).contains(QLatin1String("-V")))
        << answers.value(TIBServiceItem::ServerVersion).toStdString();
    // The answers are keyed by item and hold no entry for one that was not asked for. This matters
    // because value() would return an empty string for a missing key.
    EXPECT_FALSE(answers.contains(TIBServiceItem::GetEnv));
}

TEST(IBServiceManager, FailedAttachNamesTheCallWithBothCodes) {
    const QString name = QStringLiteral("127.0.0.1/1:service_mgr"); // nothing listens on port 1
    try {
        TIBServiceManager service(name, TestDatabase::user(), QString());
        FAIL() << "no exception";
    } catch (const EIBInterBaseError& e) {
        // The operation is the API function name, a space and the service name exactly as passed,
        // so a log line shows which manager could not be reached.
        EXPECT_EQ(e.Operation(), QStringLiteral("isc_service_attach ") + name);
        EXPECT_NE(e.SQLCode(), 0);
        EXPECT_NE(e.IBErrorCode(), 0);
        EXPECT_FALSE(e.Message().isEmpty());
    }
}

TEST(IBServiceManager, OverlongUserRaisesBeforeTheCall) {
    // The target is the same dead port as in the test above. An attach attempt would therefore
    // raise a connection error, and getting the length message instead proves that the check comes
    // first. 256 is the smallest length that fails.
    EXPECT_EQ(ErrorOf([] {
                  TIBServiceManager(QStringLiteral("127.0.0.1/1:service_mgr"), QString(256, u'u'),
                                    QString());
              }),
              QStringLiteral("SPB value of user_name is longer than 255 bytes (256)"));
}

// ---------------------------------------------------------------------------------------------
// Attachment for parameters

TEST(IBAttachAndDetach, AppliesTheBlockAndReportsFailuresWithTheStep) {
    const TestDatabase file;
    TStringList params;
    // The name=value lines are turned into a parameter block by GenerateDPB. The same block serves
    // both calls below, so the second failure is due to the path and not to the parameters.
    params.Add(QStringLiteral("user_name=SYSDBA"));
    params.Add(QStringLiteral("force_write=0"));
    EXPECT_NO_THROW(
        AttachAndDetach(file.connectionString(), GenerateDPB(params), QStringLiteral("ctx")));

    // The folder exists but the file does not, so it is the attach step that fails and its name
    // follows the context in the message.
    QTemporaryDir dir;
    try {
        AttachAndDetach(dir.filePath(QStringLiteral("missing.fdb")), GenerateDPB(params),
                        QStringLiteral("ctx"));
        FAIL() << "no exception";
    } catch (const EIBError& e) {
        // The catch also accepts derived classes; comparing the class name makes sure that the
        // plain base class is thrown.
        EXPECT_STREQ(e.ClassName(), "EIBError");
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("ctx attach : \r\n -")))
            << e.Message().toStdString();
        EXPECT_NE(e.SQLCode(), 0);
        EXPECT_NE(e.IBErrorCode(), 0);
    }
}

} // namespace
