// Local servers for network tests, all on 127.0.0.1 and started by the test itself: certificates
// made at test time with the openssl program, a canned HTTP/HTTPS server on its own thread, and an
// FTP server (pyftpdlib) in a child process.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

// A test authority, a server certificate for localhost and 127.0.0.1 signed by it, a client
// certificate (PKCS#12 with the password ClientPassword) signed by it, and a second, unrelated
// authority. Made once per test program; throws std::runtime_error when openssl fails.
class TestPki {
public:
    static const TestPki& Shared();
    static constexpr const char* ClientPassword = "secreto";
    static constexpr const char* ClientName = "Cliente de prueba";

    QString CaFile() const { return dir_.filePath("ca.pem"); }
    QString OtherCaFile() const { return dir_.filePath("other.pem"); }
    QString ServerCertFile() const { return dir_.filePath("server.pem"); }
    QString ServerKeyFile() const { return dir_.filePath("server.key"); }
    QString ClientP12File() const { return dir_.filePath("client.p12"); }
    QSslCertificate Ca() const;
    QSslCertificate ServerCert() const;
    QSslKey ServerKey() const;

private:
    TestPki();
    QTemporaryDir dir_;
};

// One request as the canned server read it.
struct CannedRequest {
    QByteArray Method, Path, Version;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    QString ClientCertName; // common name of the client certificate, when one was presented
    // The first header of that name (case-insensitive); empty when none.
    QByteArray Header(const QByteArray& name) const;
};

// A full HTTP reply with Content-Length and "Connection: close"; `extraHeaders` are lines
// without CR LF.
QByteArray CannedReply(int code, const QByteArray& reason, const QByteArray& body,
                       const QList<QByteArray>& extraHeaders = {});

// Serves one request per connection on 127.0.0.1, on its own thread, until destroyed. The
// handler returns the whole reply for a request.
class LocalHttpServer {
public:
    using Handler = std::function<QByteArray(const CannedRequest&)>;
    struct Tls {
        bool RequireClientCert = false; // client certificates must come from TestPki's authority
    };

    explicit LocalHttpServer(Handler handler, std::optional<Tls> tls = std::nullopt);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    quint16 Port() const { return port_; }
    // "http://127.0.0.1:port" or "https://localhost:port" + path.
    QString Url(const QString& path) const;
    QList<CannedRequest> Requests() const;

private:
    void Run(std::promise<quint16>* ready);
    void Serve(qintptr descriptor);

    Handler handler_;
    std::optional<Tls> tls_;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    mutable QMutex mutex_;
    QList<CannedRequest> requests_;
    std::thread thread_;
};

// python's http.server in a child process on 127.0.0.1 (tests/fixtures/httpserver.py, which lists
// its paths): plain HTTP, HTTPS with TestPki's server certificate, or HTTPS that also wants a
// client certificate of TestPki's authority. Serves until destroyed.
class PythonHttpServer {
public:
    enum Mode { Plain, Tls, TlsClientCert };
    explicit PythonHttpServer(Mode mode = Plain);
    ~PythonHttpServer();
    PythonHttpServer(const PythonHttpServer&) = delete;
    PythonHttpServer& operator=(const PythonHttpServer&) = delete;

    quint16 Port() const { return port_; }
    // "http://127.0.0.1:port" or "https://localhost:port" + path.
    QString Url(const QString& path) const;
    // "METHOD target" of every request the server began to answer, in order.
    QStringList Requests();

private:
    QProcess process_;
    Mode mode_;
    quint16 port_ = 0;
    QByteArray output_;
};

// pyftpdlib in a child process serving `root` read-only to one user.
class LocalFtpServer {
public:
    enum Mode { Plain, Explicit, Implicit };
    static constexpr const char* User = "ana";
    static constexpr const char* Password = "clave";

    // True when python3 with pyftpdlib (and pyOpenSSL for TLS) is installed.
    static bool Available(Mode mode);
    LocalFtpServer(const QString& root, Mode mode);
    ~LocalFtpServer();
    quint16 Port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};
