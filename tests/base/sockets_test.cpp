// Socket handlers that report the bytes they move: a plain and a TLS exchange with a local
// server on 127.0.0.1, and the callback rules against a scripted base.
#include "base/qelsockets.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Accepts one connection on its own thread (blocking calls, no event loop), reads up to a line
// feed and answers "echo:" + what it read, then closes.
class OneShotServer : public QTcpServer {
public:
    // An engaged optional of this makes Serve speak TLS with this identity; an empty one leaves it
    // on plain TCP.
    struct Tls {
        QSslCertificate certificate;
        QSslKey key;
    };

    explicit OneShotServer(std::optional<Tls> tls = std::nullopt) : tls_(std::move(tls)) {}

    // The server is built, used and destroyed inside the new thread, so its Qt objects stay on one
    // thread. Start returns only once the port is known, which means the server has already tried
    // to listen and a client may connect at once. The caller has to join the returned thread:
    // destroying a joinable std::thread terminates the program.
    static std::pair<std::thread, quint16> Start(std::optional<Tls> tls = std::nullopt) {
        std::promise<quint16> port;
        auto ready = port.get_future();
        // The thread runs on after Start has returned, so it takes its own copy of tls.
        std::thread t([tls, &port] {
            OneShotServer server(tls);
            // Port 0 lets the system pick a free port, so the number can be read only after
            // listen.
            server.listen(QHostAddress::LocalHost, 0);
            port.set_value(server.serverPort());
            // The wait is bounded so that a client that fails to connect cannot block the join in
            // the test for good.
            if (server.waitForNewConnection(10000))
                server.Serve();
        });
        return {std::move(t), ready.get()};
    }

protected:
    // Keeps the raw descriptor instead of letting QTcpServer wrap it in a QTcpSocket, because
    // Serve has yet to choose between a plain and a TLS socket. waitForNewConnection calls this
    // before it returns true, so the descriptor is set when Serve starts.
    void incomingConnection(qintptr descriptor) override { descriptor_ = descriptor; }

private:
    void Serve() {
        std::unique_ptr<QTcpSocket> socket;
        if (tls_) {
            auto ssl = std::make_unique<QSslSocket>();
            ssl->setSocketDescriptor(descriptor_);
            // Certificate and key have to be in place before startServerEncryption, since the
            // server presents them during the handshake.
            ssl->setLocalCertificate(tls_->certificate);
            ssl->setPrivateKey(tls_->key);
            ssl->startServerEncryption();
            // A handshake that fails or stalls ends the service without an answer; the thread
            // still finishes and can be joined.
            if (!ssl->waitForEncrypted(10000))
                return;
            socket = std::move(ssl);
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->setSocketDescriptor(descriptor_);
        }
        QByteArray got;
        // Data may already be buffered (it can arrive with the end of the TLS handshake).
        while (!got.endsWith('\n')) {
            // waitForReadyRead reports only newly arriving data. Without the bytesAvailable test,
            // a line that is already buffered would cost the full ten seconds and then be missing
            // from the answer.
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(10000))
                break;
            got += socket->readAll();
        }
        // After a timeout or an early close by the client, got holds a partial line, and that part
        // is what is echoed.
        socket->write("echo:" + got);
        socket->waitForBytesWritten(10000);
        socket->disconnectFromHost();
        // With nothing left to send, disconnectFromHost can reach the unconnected state at once,
        // and waitForDisconnected must not be called in that state.
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(10000);
    }

    std::optional<Tls> tls_;
    qintptr descriptor_ = -1;
};

// Filled by the lambdas that Attach installs. They hold it by reference, so it must exist for as
// long as the handler may call them.
struct Exchange {
    QByteArray sent, received;
    int recvCalls = 0;
    TObject* sender = nullptr;
};

template <class Handler> void Attach(Handler& h, Exchange& x) {
    h.OnSendData = [&x](TObject* s, const QByteArray& d) {
        x.sender = s;
        x.sent += d;
    };
    h.OnRecvData = [&x](TObject* s, const QByteArray& d) {
        x.sender = s;
        x.received += d;
        // Counted separately because a callback made with empty data would leave received
        // unchanged and go unnoticed.
        ++x.recvCalls;
    };
}

// Sends one line and reads until the server closes; the data seen by the callbacks is checked
// against what the calls returned.
template <class Handler> void RunExchange(Handler& h, Exchange& x) {
    // The explicit length of 10 (4 + 1 + 4 + 1) keeps the zero byte in the middle; without it the
    // text would end at "zero" and lose the line feed that the server waits for.
    const QByteArray line("zero\0byte\n", 10);
    EXPECT_EQ(h.Send(line.constData(), line.size()), line.size());
    EXPECT_EQ(x.sent, line);
    QByteArray answer;
    // Deliberately smaller than the 15 bytes of the answer ("echo:" plus 10), so at least four
    // Recv calls are needed and the pieces must join up correctly.
    char buffer[4];
    qint64 n;
    while ((n = h.Recv(buffer, sizeof buffer)) > 0)
        answer.append(buffer, n);
    // The loop stops on 0 as well as on a negative result; only 0, the orderly close by the
    // server, is accepted here.
    EXPECT_EQ(n, 0) << h.LastErrorText().toStdString();
    EXPECT_EQ(answer, "echo:" + line);
    EXPECT_EQ(x.received, answer);
    EXPECT_EQ(x.sender, static_cast<TObject*>(&h));
}

TEST(QelSocketHandler, ReportsTheBytesOfAPlainExchange) {
    auto [server, port] = OneShotServer::Start();
    TQelSocketHandler h;
    Exchange x;
    Attach(h, x);
    h.Connect("127.0.0.1", port);
    RunExchange(h, x);
    // Taken after the server has closed, so that one more Recv can be shown to add no call.
    const int calls = x.recvCalls;
    char b[8];
    EXPECT_EQ(h.Recv(b, sizeof b), 0);
    EXPECT_EQ(x.recvCalls, calls) << "a closed connection calls no callback";
    h.Close();
    server.join();
    EXPECT_TRUE(h.InheritsFrom("TSocketHandler"));
    EXPECT_STREQ(h.ClassName(), "TQelSocketHandler");
}

TEST(QelSocketHandler, RefusedConnectionRaises) {
    quint16 port;
    {
        // The probe obtains a free port and gives it up at the end of the scope, which leaves a
        // port where nothing should be listening.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    TQelSocketHandler h;
    try {
        h.Connect("127.0.0.1", port);
        FAIL() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_TRUE(e.Message().startsWith("Connect error (")) << e.Message().toStdString();
    }
}

// Returns the exit code, or -1 if the program does not start, crashes or runs for more than 60
// seconds, so such a failure cannot pass for the 0 of success.
int RunQuietly(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A certificate for localhost and 127.0.0.1, made for the run with the openssl program.
class TlsHandler : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        ASSERT_TRUE(dir_.isValid());
        ASSERT_EQ(
            RunQuietly("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                   dir_.filePath("key.pem"), "-out", dir_.filePath("cert.pem"),
                                   "-days", "2", "-subj", "/CN=localhost", "-addext",
                                   "subjectAltName=DNS:localhost,IP:127.0.0.1"}),
            0);
        ASSERT_EQ(RunQuietly("openssl", {"pkcs12", "-export", "-in", dir_.filePath("cert.pem"),
                                         "-inkey", dir_.filePath("key.pem"), "-out",
                                         dir_.filePath("client.p12"), "-passout", "pass:secreto"}),
                  0);
        // value(0) gives a null certificate when the file yields none, which the assertion below
        // then reports.
        tls_.certificate = QSslCertificate::fromPath(dir_.filePath("cert.pem")).value(0);
        QFile key(dir_.filePath("key.pem"));
        ASSERT_TRUE(key.open(QIODevice::ReadOnly));
        tls_.key = QSslKey(&key, QSsl::Rsa);
        ASSERT_FALSE(tls_.certificate.isNull());
        ASSERT_FALSE(tls_.key.isNull());
    }
    QByteArray Pkcs12() const {
        QFile f(dir_.filePath("client.p12"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
    OneShotServer::Tls tls_;
};

TEST_F(TlsHandler, ReportsThePlainApplicationData) {
    auto [server, port] = OneShotServer::Start(tls_);
    TQelOpenSSLSocketHandler h;
    // The certificate is self-signed, so it has to be added as its own authority before Connect.
    h.AddCaCertificates({tls_.certificate});
    h.SetClientPkcs12(Pkcs12(), "secreto");
    Exchange x;
    Attach(h, x);
    h.Connect("127.0.0.1", port);
    RunExchange(h, x);
    h.Close();
    server.join();
}

TEST_F(TlsHandler, UntrustedServerRaises) {
    auto [server, port] = OneShotServer::Start(tls_);
    TQelOpenSSLSocketHandler h;
    try {
        h.Connect("127.0.0.1", port);
        // ADD_FAILURE rather than FAIL: FAIL would return from the test with the server thread
        // still joinable, and its destruction would end the whole program.
        ADD_FAILURE() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_TRUE(e.Message().startsWith("TLS error (")) << e.Message().toStdString();
    }
    h.Close();
    server.join();
}

// Read in a process that has not loaded OpenSSL's providers at its start: the handler loads the
// legacy one that an RC2/3DES file needs.
TEST_F(TlsHandler, ALegacyEncryptedPkcs12IsAccepted) {
    ASSERT_EQ(
        RunQuietly("openssl", {"pkcs12", "-export", "-legacy", "-in", dir_.filePath("cert.pem"),
                               "-inkey", dir_.filePath("key.pem"), "-out",
                               dir_.filePath("legacy.p12"), "-passout", "pass:secreto"}),
        0);
    QFile f(dir_.filePath("legacy.p12"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TQelOpenSSLSocketHandler h;
    EXPECT_NO_THROW(h.SetClientPkcs12(f.readAll(), "secreto"));
}

TEST_F(TlsHandler, WrongPkcs12PasswordRaises) {
    TQelOpenSSLSocketHandler h;
    EXPECT_THROW(h.SetClientPkcs12(Pkcs12(), "otra"), ESocketError);
}

// The callback rules, against a base whose results are scripted.
class ScriptedBase : public TSocketHandler {
public:
    qint64 result = 0;
    // Fills the buffer with at most count letters but returns result as scripted, even when it is
    // larger. With result 3 and count 8 it writes "abc" and returns 3; with 0 or -1 it writes
    // nothing.
    qint64 Recv(char* buffer, qint64 count) override {
        for (qint64 i = 0; i < std::min(result, count); ++i)
            buffer[i] = char('a' + i);
        return result;
    }
    qint64 Send(const char*, qint64) override { return result; }
};

struct TapCase {
    bool send;
    qint64 count;
    qint64 baseResult;
    QByteArray expected; // what the callback sees; empty: no call
};

class DataTap : public ::testing::TestWithParam<TapCase> {};

TEST_P(DataTap, PassesOnlyTheBytesMoved) {
    const TapCase& c = GetParam();
    TQelDataTap<ScriptedBase> h;
    h.result = c.baseResult;
    int calls = 0;
    QByteArray seen;
    auto record = [&](TObject*, const QByteArray& d) {
        ++calls;
        seen = d;
    };
    h.OnSendData = record;
    h.OnRecvData = record;
    // Holds the same letters that ScriptedBase::Recv writes, so the expected values read alike in
    // both directions.
    char buffer[16] = "abcdefghijklmno";
    const qint64 n = c.send ? h.Send(buffer, c.count) : h.Recv(buffer, c.count);
    EXPECT_EQ(n, c.baseResult) << "the base's result is returned unchanged";
    EXPECT_EQ(calls, c.expected.isEmpty() ? 0 : 1);
    EXPECT_EQ(seen, c.expected);
}

// In the second case the base claims 12 bytes for a count of 10: the callback must see only the 10
// that exist, while the caller still gets 12. Results of 0 and -1 must lead to no call.
INSTANTIATE_TEST_SUITE_P(Cases, DataTap,
                         ::testing::Values(TapCase{true, 10, 10, "abcdefghij"},
                                           TapCase{true, 10, 12, "abcdefghij"},
                                           TapCase{true, 10, 4, "abcd"}, TapCase{true, 10, 0, {}},
                                           TapCase{true, 10, -1, {}}, TapCase{false, 8, 3, "abc"},
                                           TapCase{false, 8, 0, {}}, TapCase{false, 8, -1, {}}));

TEST(DataTapWithoutCallbacks, BehavesLikeItsBase) {
    TQelDataTap<ScriptedBase> h;
    h.result = 5;
    char buffer[8] = {};
    EXPECT_EQ(h.Recv(buffer, 8), 5);
    EXPECT_EQ(QByteArray(buffer, 5), "abcde");
    EXPECT_EQ(h.Send(buffer, 8), 5);
}

} // namespace
