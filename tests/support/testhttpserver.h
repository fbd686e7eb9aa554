// An in-process HTTP/HTTPS server on 127.0.0.1 with an ephemeral port, for the tests of the
// request layer, the authentication objects and the sending loop.
//
// Every connection is served on a thread of its own and kept alive between requests (HTTP/1.1),
// so a client that reuses its connection is served on one. The test scripts the replies through a
// handler (or a queue of replies) and reads back every request as it arrived. With TLS the server
// presents TestPki's localhost certificate and may require a client certificate signed by the
// test authority. Replies can be gzip-compressed, multipart, delayed ("slow") or close the
// connection. Destroying the server stops every thread promptly, also a slow reply in progress.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// One request as the server read it (a chunked body is already joined).
struct TestRequest {
    QByteArray Method, Target, Version; // Target: path and query as sent
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;        // as sent
    QString ClientCertName; // common name of the client certificate, when one was presented
    int Connection = 0;     // number of the connection it came on, from 1

    QByteArray Path() const;  // Target up to "?"
    QByteArray Query() const; // after "?"
    // The first header of that name (case-insensitive); empty when none.
    QByteArray Header(const QByteArray& name) const;
    // The body, gunzipped when the request says Content-Encoding gzip.
    QByteArray DecodedBody() const;
};

struct TestReply {
    int Status = 200;
    QByteArray Reason; // empty: a standard reason for the code
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    bool Gzip = false;  // send the body gzip-compressed with Content-Encoding: gzip
    int DelayMs = 0;    // wait this long before answering (stopped by the server's end)
    bool Close = false; // close the connection after this reply
    bool Drop = false;  // close the connection without answering (the request was read)

    static TestReply Text(int status, const QByteArray& body,
                          const QByteArray& contentType = "text/plain");
    // A multipart/related reply of the parts (content type, body), with `boundary`.
    static TestReply Multipart(const QList<QPair<QByteArray, QByteArray>>& parts,
                               const QByteArray& boundary = "frontera-de-prueba");
};

struct TestServerOptions {
    bool Tls = false;
    bool RequireClientCert = false; // TLS only: a client certificate of the test authority
    quint16 Port = 0;               // 0: an ephemeral port
    // Bounds of what one client may cost: a request's header block (431 past it), its body (413
    // past it) and the connections served at once (one more is answered 503 and closed).
    qsizetype MaxHeaderBytes = 64 * 1024;
    qint64 MaxBodyBytes = 64 * 1024 * 1024;
    int MaxConnections = 64;
};

class TestHttpServer {
public:
    using Handler = std::function<TestReply(const TestRequest&)>;
    using Options = TestServerOptions;

    // Throws std::runtime_error when it cannot listen or make its TLS context.
    explicit TestHttpServer(Handler handler, Options options);
    explicit TestHttpServer(Handler handler) : TestHttpServer(std::move(handler), Options()) {}
    // Replies taken in order, one per request; when they run out, 404.
    explicit TestHttpServer(QList<TestReply> queue, Options options = Options());
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 Port() const { return port_; }
    // "http://127.0.0.1:port" or "https://localhost:port" followed by `path`.
    QString Url(const QString& path) const;
    QList<TestRequest> Requests() const;
    int Connections() const { return connections_; }

    // A legacy-encrypted (RC2/3DES) PKCS#12 copy of TestPki's client certificate, made with
    // "openssl pkcs12 -legacy" once per test program; its password is TestPki::ClientPassword.
    static QString LegacyClientP12File();

private:
    struct Tls;
    void Accept();
    void Serve(int fd, int number);

    Handler handler_;
    Options options_;
    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable QMutex mutex_;
    QList<TestRequest> requests_;
    QList<int> openFds_;
    // The serving threads, touched by the accepting thread only: those that ended are joined as
    // new connections come, the rest at the end.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Worker> workers_;
    std::thread acceptor_;
};
