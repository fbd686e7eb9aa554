/*
 * Turns Qt's event-driven sockets into blocking calls: an operation starts the request, then waits
 * up to Timeout milliseconds for it. The TLS class hands a QSslSocket to the base constructor as a
 * QTcpSocket, so receiving, sending and closing run the base code, and the virtual StartConnection
 * swaps in the handshake. Certificates go onto that socket's configuration and must be set before
 * Connect to count in the handshake. Connecting and loading a certificate raise ESocketError,
 * whereas Recv and Send report failure as -1.
 */
#include "base/qelsockets.h"

#include "platform/certstore/opensslinit.h"

#include <QBuffer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

// ---------------------------------------------------------------------------------------------
// TSocketHandler

TSocketHandler::TSocketHandler() : TSocketHandler(std::make_unique<QTcpSocket>()) {}

TSocketHandler::TSocketHandler(std::unique_ptr<QTcpSocket> socket) : socket_(std::move(socket)) {}

TSocketHandler::~TSocketHandler() = default;

void TSocketHandler::Connect(const QString& host, quint16 port) {
    StartConnection(host, port);
}

void TSocketHandler::StartConnection(const QString& host, quint16 port) {
    socket_->connectToHost(host, port);
    if (!socket_->waitForConnected(Timeout))
        throw ESocketError("Connect error (" + QString::number(int(socket_->error())) +
                           "): " + socket_->errorString());
}

void TSocketHandler::Close() {
    socket_->disconnectFromHost();
    // Waiting makes sense only while the orderly close is still pending; Qt warns when asked to
    // wait on an unconnected socket.
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->waitForDisconnected(Timeout);
    // Drops whatever a timed-out close left behind, so the socket is unconnected on return.
    socket_->abort();
}

bool TSocketHandler::Connected() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 TSocketHandler::Recv(char* buffer, qint64 count) {
    if (count <= 0)
        return 0;
    // Bytes already buffered are returned without waiting, so a result below `count` is normal:
    // 300 buffered bytes with a `count` of 1000 give 300.
    if (socket_->bytesAvailable() == 0 && !socket_->waitForReadyRead(Timeout)) {
        // A close by the peer also ends the wait early, and must be told from a time-out: it gives
        // 0, or the last bytes that came with it.
        if (socket_->error() == QAbstractSocket::RemoteHostClosedError ||
            socket_->state() == QAbstractSocket::UnconnectedState)
            return socket_->bytesAvailable() > 0 ? socket_->read(buffer, count) : 0;
        return -1;
    }
    return socket_->read(buffer, count);
}

qint64 TSocketHandler::Send(const char* buffer, qint64 count) {
    if (count <= 0)
        return 0;
    if (socket_->write(buffer, count) != count)
        return -1;
    // Qt's write merely queues the bytes. Timeout applies to each wait, so a long send that keeps
    // progressing is not cut off.
    while (socket_->bytesToWrite() > 0)
        if (!socket_->waitForBytesWritten(Timeout))
            return -1;
    return count;
}

QString TSocketHandler::LastErrorText() const {
    return socket_->errorString();
}

// ---------------------------------------------------------------------------------------------
// TOpenSSLSocketHandler

TOpenSSLSocketHandler::TOpenSSLSocketHandler() : TSocketHandler(std::make_unique<QSslSocket>()) {}

TOpenSSLSocketHandler::~TOpenSSLSocketHandler() = default;

QSslSocket* TOpenSSLSocketHandler::Ssl() const {
    // The cast holds because the constructor creates the socket as a QSslSocket.
    return static_cast<QSslSocket*>(Socket());
}

void TOpenSSLSocketHandler::SetClientPkcs12(const QByteArray& pkcs12, const QString& password) {
    // Qt's TLS back end reads the file with the same OpenSSL: the legacy provider opens the files
    // older tools made.
    LoadOpenSSLProviders();
    QByteArray data = pkcs12;
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> chain;
    if (!QSslCertificate::importPkcs12(&device, &key, &certificate, &chain, password.toUtf8()))
        throw ESocketError(QStringLiteral("TLS error: the PKCS#12 certificate cannot be read"));
    Ssl()->setPrivateKey(key);
    Ssl()->setLocalCertificate(certificate);
    if (!chain.isEmpty()) {
        QSslConfiguration config = Ssl()->sslConfiguration();
        // The chain replaces the local certificate, so the client's own must come first, followed
        // by its issuers.
        config.setLocalCertificateChain(QList<QSslCertificate>{certificate} + chain);
        Ssl()->setSslConfiguration(config);
    }
}

void TOpenSSLSocketHandler::AddCaCertificates(const QList<QSslCertificate>& certificates) {
    // Qt returns a copy of the configuration; the change takes effect once it is set back.
    QSslConfiguration config = Ssl()->sslConfiguration();
    config.addCaCertificates(certificates);
    Ssl()->setSslConfiguration(config);
}

void TOpenSSLSocketHandler::StartConnection(const QString& host, quint16 port) {
    QSslSocket* ssl = Ssl();
    ssl->setPeerVerifyMode(VerifyPeer ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    ssl->connectToHostEncrypted(host, port);
    if (!ssl->waitForEncrypted(Timeout)) {
        QString text = ssl->errorString();
        const QList<QSslError> errors = ssl->sslHandshakeErrors();
        // A certificate error names the cause more precisely than the socket's general text; the
        // code in the message remains the socket's.
        if (!errors.isEmpty())
            text = errors.first().errorString();
        throw ESocketError("TLS error (" + QString::number(int(ssl->error())) + "): " + text);
    }
}
