/*
 * Runs the client functions for the control service against a small TCP server on the loopback
 * address. A test builds a FakeCastrel, hands its Endpoint() to TestDB, AskCastrelSecDB or
 * GetSecurityDB and checks the result; Received() and Connections() show what reached the other
 * end. The fake works on its own thread, so what it shares with the test sits behind a mutex. A
 * TraceCapture must exist before the call whose trace lines are wanted. The last tests cover the
 * names of the security databases, partly with a real test database.
 */
#include "base/qelcrypt.h"
#include "base/trace.h"
#include "dbutils/connection/qelcontrolservice.h"
#include "support/loopthread.h"
#include "support/testdb.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A stand-in for the control service on 127.0.0.1 (a free port), serving on its own thread so the
// blocking client under test can talk to it. It reads the request line (up to CR LF) and
// `extraBytes` more, then answers, stays silent or closes the connection.
class FakeCastrel {
public:
    enum class Mode { Answer, Silent, Close };

    FakeCastrel(Mode mode, QByteArray answer = {}, int extraBytes = 0)
        : mode_(mode), answer_(std::move(answer)), extraBytes_(extraBytes) {
        // The constructor blocks until the serving thread reports its port, so Port() and
        // Endpoint() are valid as soon as the object exists.
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        loop_ = std::make_unique<LoopThread>(
            [this, &listening](LoopThread& loop) { Serve(loop, listening); });
        port_ = port.get();
    }
    ~FakeCastrel() { loop_.reset(); }

    quint16 Port() const { return port_; }
    TCastrelEndpoint Endpoint(int answerMs = 2000) const {
        TCastrelEndpoint endpoint;
        endpoint.Port = port_;
        endpoint.LockAnswerMs = answerMs;
        endpoint.SecAnswerMs = answerMs;
        return endpoint;
    }
    // Everything the client sent, once it has closed its side (or after 5 s).
    QByteArray Received() {
        // The wait releases the mutex so that the serving thread can go on adding bytes. The
        // predicate covers a client that left before this call. On time-out the bytes so far are
        // returned, so a test fails on its comparison instead of hanging.
        std::unique_lock lock(mutex_);
        gone_.wait_for(lock, std::chrono::seconds(5), [this] { return clientGone_; });
        return received_;
    }
    int Connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

private:
    // The server and its sockets live on this thread, and their signals are handled inside
    // loop.Exec(). The port is reported only after listen(), so a client may connect before the
    // loop runs: the system queues the connection until then.
    void Serve(LoopThread& loop, std::promise<quint16>& listening) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { Read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, [this, socket] {
                // Takes the bytes that came with the close, before clientGone_ lets Received()
                // return. It must stay ahead of the lock below, because Read() locks the same
                // non-recursive mutex.
                Read(socket);
                std::lock_guard lock(mutex_);
                clientGone_ = true;
                gone_.notify_all();
            });
        });
        listening.set_value(server.serverPort());
        loop.Exec();
    }

    // On the serving thread only.
    void Read(QTcpSocket* socket) {
        QByteArray all;
        {
            std::lock_guard lock(mutex_);
            // TCP may deliver a request in pieces, so the bytes are gathered and checked as a
            // whole. The copy lets the answer be written without holding the mutex.
            received_ += socket->readAll();
            all = received_;
        }
        const qsizetype lineEnd = all.indexOf("\r\n");
        // Example: "LOCK:EMP01;3051;JUAN;16" has 23 characters, so with 16 extra bytes nothing
        // happens before 23 + 2 + 16 = 41 bytes are in. answered_ prevents a second answer when
        // Read() runs again on disconnect.
        if (answered_ || lineEnd < 0 || all.size() < lineEnd + 2 + extraBytes_)
            return;
        answered_ = true;
        if (mode_ == Mode::Answer) {
            socket->write(answer_);
            socket->flush();
        } else if (mode_ == Mode::Close) {
            socket->disconnectFromHost();
        }
    }

    const Mode mode_;
    const QByteArray answer_;
    const int extraBytes_;
    // Used only in Read(), on the serving thread, so it needs no lock. It is not kept per
    // connection: one fake reacts to one request.
    bool answered_ = false;
    quint16 port_ = 0;
    // Guards received_, clientGone_ and connections_, which the serving thread writes and the test
    // thread reads.
    std::mutex mutex_;
    std::condition_variable gone_;
    QByteArray received_;
    bool clientGone_ = false;
    int connections_ = 0;
    std::unique_ptr<LoopThread> loop_; // last: stopped and joined before the rest goes
};

// A port on 127.0.0.1 on which nothing listens.
quint16 ClosedPort() {
    // The system picks a free port, and the server closes it when probe goes out of scope, so a
    // later connection there is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Every trace line written while it lives, read back afterwards.
class TraceCapture {
public:
    TraceCapture() : path_(dir_.filePath("trace.log")) {
        InitTrace(tlAll, path_, ".old%", 0, false, false);
    }
    ~TraceCapture() { InitTrace(tlNone, ".", ".old%", 0, false, false); }
    QByteArray Text() const {
        QFile file(path_);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    // Must stay before path_, which is initialized from it. Members go after the destructor body,
    // so the folder is removed only once tracing has been switched off.
    QTemporaryDir dir_;
    QString path_;
};

// ---------------------------------------------------------------------------------------------
// "LOCK:"

struct AnswerCase {
    const char* answer;
    int result;
};

class TestDBAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TestDBAnswerTest, MapsTheAnswer) {
    FakeCastrel castrel(FakeCastrel::Mode::Answer, GetParam().answer);
    EXPECT_EQ(TestDB(R"(127.0.0.1:C:\Datos\abcEMP01.fdb)", {}, {}, castrel.Endpoint()),
              GetParam().result);
}

// The match is exact in case, so "mto;" counts as any other answer and gives 0; text after the ";"
// is ignored. The fake keeps the connection open after "MTO", so that case lasts until the answer
// time-out.
INSTANTIATE_TEST_SUITE_P(Answers, TestDBAnswerTest,
                         ::testing::Values(AnswerCase{"-1;", 0}, AnswerCase{"-2;", 0},
                                           AnswerCase{"0;", 0}, AnswerCase{"1;", 0},
                                           AnswerCase{"MTO;", -2}, AnswerCase{"MAL;", -1},
                                           AnswerCase{"OK;", 0}, AnswerCase{"mto;", 0},
                                           AnswerCase{"MAL;resto", -1},
                                           // Only the ";" ends an answer.
                                           AnswerCase{"MTO", 1}));

TEST(TestDB, SilenceUntilTheTimeOutIsNoAnswer) {
    FakeCastrel castrel(FakeCastrel::Mode::Silent);
    EXPECT_EQ(TestDB("127.0.0.1:/data/abcEMP01.fdb", {}, {}, castrel.Endpoint(300)), 1);
}

TEST(TestDB, AClosedConnectionIsNoAnswer) {
    // The fake closes only after reading the request line, so the connection is lost while the
    // client waits for its answer.
    FakeCastrel castrel(FakeCastrel::Mode::Close);
    EXPECT_EQ(TestDB("127.0.0.1:/data/abcEMP01.fdb", {}, {}, castrel.Endpoint()), 1);
}

TEST(TestDB, AnUnreachableServiceIsNoAnswer) {
    TraceCapture trace;
    TCastrelEndpoint endpoint;
    endpoint.Port = ClosedPort();
    EXPECT_EQ(TestDB("127.0.0.1:/data/abcEMP01.fdb", {}, {}, endpoint), 1);
    EXPECT_TRUE(trace.Text().contains("TestDB: no se puede conectar con el servidor 127.0.0.1"));
}

// A listener whose accept queue is full drops further connection requests, as a host behind a
// dropping firewall does: the connect must give up after its own time-out instead of the
// system's minutes-long one.
TEST(TestDB, AHostThatDropsConnectionRequestsCostsOnlyTheConnectTimeOut) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the zeroed structure, so bind() picks a free port, which
    // getsockname() reads back below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Fill the queue; nobody accepts.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Even a backlog of 0 leaves room for a connection, so several clients are needed to use it
    // up. Those that get no reply cost 100 ms each, at most 400 ms in all.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        fillers.back()->waitForConnected(100);
    }

    TraceCapture trace;
    TCastrelEndpoint endpoint;
    endpoint.Port = ntohs(address.sin_port);
    endpoint.ConnectTimeoutMs = 300;
    EXPECT_EQ(TestDB("127.0.0.1:/data/abcEMP01.fdb", {}, {}, endpoint), 1);
    EXPECT_TRUE(trace.Text().contains("TestDB: no se puede conectar con el servidor 127.0.0.1"));
    fillers.clear();
    close(listener);
}

TEST(TestDB, AShortDatabaseCodeMakesNoConnection) {
    // The first three characters of the file name are dropped, which leaves only "ab" of "xyzab".
    // The fake would answer "OK;", so the result 1 shows that the name was refused before any
    // request.
    FakeCastrel castrel(FakeCastrel::Mode::Answer, "OK;");
    EXPECT_EQ(TestDB("127.0.0.1:/data/xyzab.fdb", {}, {}, castrel.Endpoint()), 1);
    EXPECT_EQ(castrel.Connections(), 0);
}

struct LineCase {
    const char* dbName;
    const char* user;
    const char* line;
};

class TestDBLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TestDBLineTest, SendsTheRequestLine) {
    const LineCase& c = GetParam();
    FakeCastrel castrel(FakeCastrel::Mode::Answer, "OK;");
    EXPECT_EQ(
        TestDB(QString::fromUtf8(c.dbName), QString::fromUtf8(c.user), {}, castrel.Endpoint()), 0);
    EXPECT_EQ(castrel.Received(), QByteArray(c.line) + "\r\n");
}

// The file name loses its first three characters and its last extension: "abcEMP01.fdb" gives
// "EMP01". The part after "/" in the host follows as its own field unless it is gds_db, then the
// user if there is one.
INSTANTIATE_TEST_SUITE_P(
    Requests, TestDBLineTest,
    ::testing::Values(LineCase{R"(127.0.0.1:C:\Datos\abcEMP01.fdb)", "", "LOCK:EMP01"},
                      LineCase{"127.0.0.1/3051:/data/xyzABC.fdb", "", "LOCK:ABC;3051"},
                      LineCase{"127.0.0.1/gds_db:/data/xyzABC.fdb", "", "LOCK:ABC"},
                      LineCase{"127.0.0.1/fb_remote:/data/xyzABC.fdb", "", "LOCK:ABC;fb_remote"},
                      LineCase{"127.0.0.1:/data/abcEMP01.fdb", "JUAN", "LOCK:EMP01;JUAN"},
                      // Only the last extension goes.
                      LineCase{"127.0.0.1:/data/abcEMP01.v2.fdb", "", "LOCK:EMP01.v2"}));

TEST(TestDB, SendsTheEncipheredPasswordAfterItsLength) {
    const QByteArray cipher = CryptPw(QStringLiteral("secreto-largo"));
    ASSERT_EQ(cipher.size(), 16);
    // The fake holds its answer until the cipher has followed the line. Without the length it
    // would answer on the line alone, and the test would not show that the client sends the cipher
    // before waiting.
    FakeCastrel castrel(FakeCastrel::Mode::Answer, "OK;", int(cipher.size()));
    EXPECT_EQ(
        TestDB("127.0.0.1/3051:/data/abcEMP01.fdb", "JUAN", "secreto-largo", castrel.Endpoint()),
        0);
    EXPECT_EQ(castrel.Received(), "LOCK:EMP01;3051;JUAN;16\r\n" + cipher);
}

TEST(TestDB, APasswordWithoutUserIsNotSent) {
    FakeCastrel castrel(FakeCastrel::Mode::Answer, "OK;");
    EXPECT_EQ(TestDB("127.0.0.1:/data/abcEMP01.fdb", {}, "secreto", castrel.Endpoint()), 0);
    EXPECT_EQ(castrel.Received(), "LOCK:EMP01\r\n");
}

TEST(TestDB, TracesTheCipherLengthButNeverTheCipher) {
    const QByteArray cipher = CryptPw(QStringLiteral("secreto"));
    TraceCapture trace;
    FakeCastrel castrel(FakeCastrel::Mode::Answer, "MAL;", int(cipher.size()));
    EXPECT_EQ(TestDB("127.0.0.1:/data/abcEMP01.fdb", "JUAN", "secreto", castrel.Endpoint()), -1);
    const QByteArray text = trace.Text();
    // The 7 characters of "secreto" encipher to 8 bytes, the number that ends the traced line.
    EXPECT_TRUE(text.contains("TestDB enviar string 'LOCK:EMP01;JUAN;8'"));
    EXPECT_TRUE(text.contains("Enviar cryptPasswd (8 bytes)"));
    EXPECT_TRUE(text.contains("Recibido 'MAL'"));
    EXPECT_FALSE(text.contains(cipher));
    EXPECT_FALSE(text.contains("secreto"));
}

// ---------------------------------------------------------------------------------------------
// "QELVO_SEC:"

struct SecCase {
    const char* dbName;
    const char* answer;
    const char* request;
    const char* qelvoSecDB;
};

class AskCastrelSecDBTest : public ::testing::TestWithParam<SecCase> {};

TEST_P(AskCastrelSecDBTest, AsksForTheServiceAndPrefixesThePath) {
    const SecCase& c = GetParam();
    FakeCastrel castrel(FakeCastrel::Mode::Answer, c.answer);
    QString qelvoSecDB = "stale";
    EXPECT_TRUE(AskCastrelSecDB(QString::fromUtf8(c.dbName), qelvoSecDB, castrel.Endpoint()));
    EXPECT_EQ(qelvoSecDB, QString::fromUtf8(c.qelvoSecDB));
    EXPECT_EQ(castrel.Received(), QByteArray(c.request));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AskCastrelSecDBTest,
    ::testing::Values(SecCase{"127.0.0.1:/data/abcEMP01.fdb", "ERROR;", "QELVO_SEC:gds_db\r\n", ""},
                      SecCase{"127.0.0.1:/data/abcEMP01.fdb", R"(D:\FB\qelvosec.fdb;)",
                              "QELVO_SEC:gds_db\r\n", R"(127.0.0.1/gds_db:D:\FB\qelvosec.fdb)"},
                      SecCase{"127.0.0.1/3051:/data/abcEMP01.fdb", "/srv/fb/qelvosec.fdb;",
                              "QELVO_SEC:3051\r\n", "127.0.0.1/3051:/srv/fb/qelvosec.fdb"},
                      SecCase{"127.0.0.1:/data/abcEMP01.fdb", ";", "QELVO_SEC:gds_db\r\n", ""}));

TEST(AskCastrelSecDB, SilenceStillCountsAsReached) {
    FakeCastrel castrel(FakeCastrel::Mode::Silent);
    QString qelvoSecDB;
    // True means only that the connection was made; a caller has to look at the string to know
    // whether a path came back.
    EXPECT_TRUE(AskCastrelSecDB("127.0.0.1:/data/x.fdb", qelvoSecDB, castrel.Endpoint(200)));
    EXPECT_TRUE(qelvoSecDB.isEmpty());
}

TEST(AskCastrelSecDB, AnUnreachableServiceGivesFalseAndNoTrace) {
    TraceCapture trace;
    TCastrelEndpoint endpoint;
    endpoint.Port = ClosedPort();
    QString qelvoSecDB = "stale";
    // Unlike TestDB, a failed connection leaves no trace line here, but the output is still
    // cleared.
    EXPECT_FALSE(AskCastrelSecDB("127.0.0.1:/data/x.fdb", qelvoSecDB, endpoint));
    EXPECT_TRUE(qelvoSecDB.isEmpty());
    EXPECT_FALSE(trace.Text().contains("QELVO_SEC"));
    EXPECT_FALSE(trace.Text().contains("Connect"));
}

// ---------------------------------------------------------------------------------------------
// Security databases

struct SecurityNameCase {
    TDBTYPE kind;
    int major;
    const char* name;
};

class SecurityDBFileNameTest : public ::testing::TestWithParam<SecurityNameCase> {};

TEST_P(SecurityDBFileNameTest, FollowsKindAndVersion) {
    EXPECT_EQ(SecurityDBFileName(GetParam().kind, GetParam().major),
              QString::fromUtf8(GetParam().name));
}

// Firebird 3 and 4 share one name, and an unknown kind gives an empty one even with a plausible
// version.
INSTANTIATE_TEST_SUITE_P(Servers, SecurityDBFileNameTest,
                         ::testing::Values(SecurityNameCase{DBTYPE_IB, 6, "isc4.gdb"},
                                           SecurityNameCase{DBTYPE_IB, 7, "admin.ib"},
                                           SecurityNameCase{DBTYPE_FB, 1, "security.fdb"},
                                           SecurityNameCase{DBTYPE_FB, 2, "security2.fdb"},
                                           SecurityNameCase{DBTYPE_FB, 3, "security3.fdb"},
                                           SecurityNameCase{DBTYPE_FB, 4, "security3.fdb"},
                                           SecurityNameCase{DBTYPE_UNKNOWN, 3, ""}));

class SecurityDBTest : public ::testing::Test {
protected:
    TestDatabase file;
};

TEST_F(SecurityDBTest, ALocalSysdbaGetsTheServersFilesInItsBaseFolder) {
    TIBServerInfo server;
    // The expected folder comes from the server itself, as it depends on the installation. Its
    // trailing slash is cut so that the join below has just one.
    ASSERT_TRUE(ReadIBServerInfo(file.path(), "SYSDBA", "", server));
    QString base = server.BaseLocation;
    if (base.endsWith('/'))
        base.chop(1);

    QString securityDB, qelvoSecDB;
    bool changed = true;
    FakeCastrel castrel(FakeCastrel::Mode::Answer, "/elsewhere/qelvosec.fdb;");
    EXPECT_TRUE(GetSecurityDB(file.path(), "SYSDBA", "", securityDB, qelvoSecDB, changed, true,
                              castrel.Endpoint()));
    EXPECT_EQ(securityDB, base + "/security3.fdb");
    // No qelvosec.fdb lies there, and a local database does not ask the control service.
    EXPECT_TRUE(qelvoSecDB.isEmpty());
    EXPECT_FALSE(changed);
    EXPECT_EQ(castrel.Connections(), 0);
}

TEST_F(SecurityDBTest, OtherUsersGetNoBaseFolderAndSoNoNames) {
    // The start values prove that all three outputs are reset. True says only that the call
    // worked: the names can still be empty.
    QString securityDB = "x", qelvoSecDB = "x";
    bool changed = true;
    EXPECT_TRUE(GetSecurityDB(file.path(), "JUAN", "", securityDB, qelvoSecDB, changed, false));
    EXPECT_TRUE(securityDB.isEmpty());
    EXPECT_TRUE(qelvoSecDB.isEmpty());
    EXPECT_FALSE(changed);
}

TEST(GetSecurityDB, AnUnreadableServerGivesFalse) {
    QString securityDB = "x", qelvoSecDB = "x";
    bool changed = true;
    EXPECT_FALSE(GetSecurityDB("127.0.0.1/1:/data/x.fdb", "SYSDBA", "", securityDB, qelvoSecDB,
                               changed, true));
    EXPECT_TRUE(securityDB.isEmpty());
    EXPECT_TRUE(qelvoSecDB.isEmpty());
    EXPECT_FALSE(changed);
}

} // namespace
