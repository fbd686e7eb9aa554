/*
 * Makes throwaway certificates with the openssl program and runs the servers that network tests
 * connect to. TestPki writes its keys and certificates once into a temporary folder, and the TLS
 * servers take theirs from there. The in-process server accepts connections on its own thread,
 * reads one request from a connection, stores it under a mutex for the test and sends back what
 * the handler returns. The Python servers are child processes: their constructors wait for a READY
 * line that carries the port, and their destructors kill them.
 */
#include "support/localservers.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <stdexcept>

namespace {

// The output channels are merged so that openssl's own complaint ends up in the exception's text.
// A missing program, a run longer than 60 seconds, a crash and a nonzero exit code are treated
// alike: they throw.
void RunOpenssl(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " +
                                 p.readAll().toStdString());
}

QByteArray ReadFile(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + name.toStdString());
    return f.readAll();
}

// Hands the accepted descriptor to the serving code instead of wrapping it in a QTcpSocket.
class DescriptorServer : public QTcpServer {
public:
    qintptr Take() {
        const qintptr d = descriptor_;
        descriptor_ = -1;
        return d;
    }

protected:
    // Called by QTcpServer when a connection arrives. Overriding it without calling the base keeps
    // Qt from building a plain QTcpSocket, so Serve can choose between that and a QSslSocket for
    // the same descriptor; Take then hands the number over once and leaves -1.
    void incomingConnection(qintptr descriptor) override { descriptor_ = descriptor; }

private:
    qintptr descriptor_ = -1;
};

} // namespace

// --- TestPki ---------------------------------------------------------------------------------

const TestPki& TestPki::Shared() {
    // A function-local static is built at the first call, with other threads waiting for it. If
    // the constructor throws, the next call tries again. The temporary folder goes when the
    // program ends.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    const auto f = [this](const char* name) { return dir_.filePath(name); };
    // -nodes leaves the private keys without a passphrase, which ServerKey and the Python servers
    // need, since none is given to them.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    RunOpenssl(QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2", "-subj",
                           "/CN=Autoridad de prueba"});
    RunOpenssl(QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", f("other.key"), "-out", f("other.pem"), "-days", "2", "-subj",
                           "/CN=Otra autoridad"});
    {
        QFile ext(f("server.ext"));
        if (!ext.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write server.ext");
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    }
    RunOpenssl(
        QStringList{"req"} + ec +
        QStringList{"-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=localhost"});
    RunOpenssl({"x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                "-CAcreateserial", "-out", f("server.pem"), "-days", "2", "-extfile",
                f("server.ext")});
    RunOpenssl(QStringList{"req"} + ec +
               QStringList{"-keyout", f("client.key"), "-out", f("client.csr"), "-subj",
                           QString("/CN=") + ClientName});
    RunOpenssl({"x509", "-req", "-in", f("client.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                "-CAcreateserial", "-out", f("client.pem"), "-days", "2"});
    RunOpenssl({"pkcs12", "-export", "-in", f("client.pem"), "-inkey", f("client.key"), "-out",
                f("client.p12"), "-passout", QString("pass:") + ClientPassword});
}

QSslCertificate TestPki::Ca() const {
    return QSslCertificate(ReadFile(CaFile()));
}
QSslCertificate TestPki::ServerCert() const {
    return QSslCertificate(ReadFile(ServerCertFile()));
}
QSslKey TestPki::ServerKey() const {
    return QSslKey(ReadFile(ServerKeyFile()), QSsl::Ec);
}

// --- Canned HTTP server ----------------------------------------------------------------------

QByteArray CannedRequest::Header(const QByteArray& name) const {
    for (const auto& [n, v] : Headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return QByteArray();
}

QByteArray CannedReply(int code, const QByteArray& reason, const QByteArray& body,
                       const QList<QByteArray>& extraHeaders) {
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    for (const QByteArray& h : extraHeaders)
        reply += h + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return reply + body;
}

LocalHttpServer::LocalHttpServer(Handler handler, std::optional<Tls> tls)
    : handler_(std::move(handler)), tls_(tls) {
    if (tls_)
        TestPki::Shared(); // made here, so that a failure raises in the test's thread
    // The promise lives on this constructor's stack, which holds because the constructor waits for
    // the port before it leaves and Run does not touch the promise after setting it.
    std::promise<quint16> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] { Run(&ready); });
    port_ = port.get();
    // Port 0 is Run's sign that it could not listen. The thread has to be joined before the throw:
    // the destructor does not run for a half-built object, and destroying a joinable std::thread
    // ends the program.
    if (port_ == 0) {
        thread_.join();
        throw std::runtime_error("the test server cannot listen");
    }
}

LocalHttpServer::~LocalHttpServer() {
    // An idle server sees the flag within its 50 ms wait; one that is serving a request finishes
    // that first, so the join can take as long as Serve's timeouts.
    stop_ = true;
    thread_.join();
}

QString LocalHttpServer::Url(const QString& path) const {
    return (tls_ ? QString("https://localhost:") : QString("http://127.0.0.1:")) +
           QString::number(port_) + path;
}

QList<CannedRequest> LocalHttpServer::Requests() const {
    QMutexLocker lock(&mutex_);
    // A list of its own, filled under the lock. A copy of the list would share the server's
    // buffer, and Qt decides whether a shared buffer may be changed in place without ordering
    // the other thread's earlier reads: the server's next append could move the requests away
    // under the test's reading.
    QList<CannedRequest> copy;
    copy.reserve(requests_.size());
    for (const CannedRequest& request : requests_)
        copy.append(request);
    return copy;
}

void LocalHttpServer::Run(std::promise<quint16>* ready) {
    // Built here and not in the constructor, since Qt sockets belong to the thread that creates
    // them. Listening on port 0 lets the system pick a free port.
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        ready->set_value(0);
        return;
    }
    ready->set_value(server.serverPort());
    while (!stop_) {
        if (server.waitForNewConnection(50))
            Serve(server.Take());
    }
}

void LocalHttpServer::Serve(qintptr descriptor) {
    std::unique_ptr<QTcpSocket> socket;
    CannedRequest request;
    if (tls_) {
        const TestPki& pki = TestPki::Shared();
        auto ssl = std::make_unique<QSslSocket>();
        ssl->setSocketDescriptor(descriptor);
        QSslConfiguration config = ssl->sslConfiguration();
        config.setLocalCertificate(pki.ServerCert());
        config.setPrivateKey(pki.ServerKey());
        config.setCaCertificates({pki.Ca()});
        // VerifyPeer on the server side asks for a client certificate and fails the handshake when
        // there is none or when it does not come from the authority set above; VerifyNone lets the
        // client in without one.
        config.setPeerVerifyMode(tls_->RequireClientCert ? QSslSocket::VerifyPeer
                                                         : QSslSocket::VerifyNone);
        ssl->setSslConfiguration(config);
        ssl->startServerEncryption();
        if (!ssl->waitForEncrypted(10000))
            return; // the client refused us or we refused the client
        const QSslCertificate peer = ssl->peerCertificate();
        if (!peer.isNull())
            request.ClientCertName = peer.subjectInfo(QSslCertificate::CommonName).value(0);
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setSocketDescriptor(descriptor);
    }
    QByteArray data;
    const auto readMore = [&] {
        // Bytes already buffered have to be looked for first, as waitForReadyRead waits for new
        // ones. After ten silent seconds or a closed connection the request is given up, and it is
        // neither stored nor answered.
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(10000))
            return false;
        data += socket->readAll();
        return true;
    };
    qsizetype end;
    while ((end = data.indexOf("\r\n\r\n")) < 0)
        if (!readMore())
            return;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.Method = first.value(0);
    request.Path = first.value(1);
    request.Version = first.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Without the header the text is empty and the length 0, so the request has an empty body.
    // Bytes past the length are cut off below.
    const qsizetype length = request.Header("Content-Length").toLongLong();
    data = data.mid(end + 4);
    while (data.size() < length)
        if (!readMore())
            return;
    request.Body = data.left(length);
    {
        // Stored before the reply goes out, so a client that has its answer finds its request in
        // Requests(). The lock ends with this block, which lets the handler call Requests()
        // itself.
        QMutexLocker lock(&mutex_);
        requests_.append(request);
    }
    socket->write(handler_(request));
    socket->waitForBytesWritten(10000);
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(10000);
}

// --- FTP server ------------------------------------------------------------------------------

namespace {

QString Python() {
    // The system interpreter: the Debian packages install pyftpdlib for it.
    return QFile::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
}

} // namespace

PythonHttpServer::PythonHttpServer(Mode mode) : mode_(mode) {
    QStringList args{QString(QEL_SOURCE_DIR) + "/tests/fixtures/httpserver.py"};
    if (mode != Plain) {
        const TestPki& pki = TestPki::Shared();
        args << pki.ServerCertFile() << pki.ServerKeyFile();
        if (mode == TlsClientCert)
            args << pki.CaFile();
    }
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(Python(), args);
    // The READY line may arrive in pieces, so reading goes on until a line end, with up to 30
    // seconds for a piece. For example, "READY 40123" gives port 40123 after the six characters of
    // the prefix.
    while (!output_.contains('\n') && process_.waitForReadyRead(30000))
        output_ += process_.readAllStandardOutput();
    const qsizetype end = output_.indexOf('\n');
    const QByteArray line = output_.left(end);
    if (end < 0 || !line.startsWith("READY ")) {
        process_.kill();
        process_.waitForFinished(10000);
        throw std::runtime_error("the HTTP server did not start: " + line.toStdString());
    }
    port_ = quint16(line.mid(6).trimmed().toUInt());
    // What follows the READY line may already hold REQUEST lines, so it is kept for Requests().
    output_ = output_.mid(end + 1);
}

PythonHttpServer::~PythonHttpServer() {
    process_.kill();
    process_.waitForFinished(10000);
}

QString PythonHttpServer::Url(const QString& path) const {
    return (mode_ == Plain ? QString("http://127.0.0.1:") : QString("https://localhost:")) +
           QString::number(port_) + path;
}

QStringList PythonHttpServer::Requests() {
    // The server writes a line before it answers, so every request answered so far is there.
    process_.waitForReadyRead(50);
    // Output adds up across calls and is read from its start again, so a call returns the full
    // list and not just the news.
    output_ += process_.readAllStandardOutput();
    QStringList lines;
    for (const QByteArray& line : output_.split('\n'))
        if (line.startsWith("REQUEST "))
            lines << QString::fromUtf8(line.mid(8).trimmed());
    return lines;
}

bool LocalFtpServer::Available(Mode mode) {
    QProcess p;
    p.start(Python(), {"-c", mode == Plain ? "import pyftpdlib" : "import pyftpdlib, OpenSSL"});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

LocalFtpServer::LocalFtpServer(const QString& root, Mode mode) {
    const TestPki& pki = TestPki::Shared();
    // Indexed by Mode, so the order has to follow the enum.
    const char* modes[] = {"plain", "explicit", "implicit"};
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(Python(), {QString(QEL_SOURCE_DIR) + "/tests/fixtures/ftpserver.py", root, User,
                              Password, modes[mode], pki.ServerCertFile(), pki.ServerKeyFile()});
    QByteArray line;
    while (!line.contains('\n') && process_.waitForReadyRead(30000))
        line += process_.readAllStandardOutput();
    if (!line.startsWith("READY "))
        throw std::runtime_error("the FTP server did not start: " + line.toStdString());
    port_ = quint16(line.mid(6).trimmed().toUInt());
}

LocalFtpServer::~LocalFtpServer() {
    process_.kill();
    process_.waitForFinished(10000);
}
