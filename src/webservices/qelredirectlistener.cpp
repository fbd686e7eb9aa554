#include "webservices/qelredirectlistener.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <future>

namespace {

// Bounds of the one request the listener reads: its whole time, its size, and the wait for the
// next line.
constexpr qint64 kRequestMs = 5000;
constexpr qint64 kRequestBytes = 64 * 1024;
constexpr qint64 kLineWaitMs = 1000;

// A query value of the request address, percent-decoded once; `found` tells whether it was there.
QString QueryValue(const QString& target, const QString& name, bool& found) {
    const qsizetype q = target.indexOf('?');
    found = false;
    if (q < 0)
        return QString();
    const QStringList items = target.mid(q + 1).split('&');
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf('=');
        if (eq < 0 || item.left(eq) != name)
            continue;
        found = true;
        QByteArray value = item.mid(eq + 1).toLatin1();
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return QString();
}

QByteArray Page(bool granted) {
    QByteArray page = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
                      "<html><center><h1>";
    page += granted ? QStringLiteral("La aplicación ahora tiene acceso.<br><br>Puede cerrar el "
                                     "explorador.")
                          .toUtf8()
                    : QStringLiteral("Algo no ha funcionado.<br><br>La aplicación NO tiene "
                                     "acceso.<br><br>Puede cerrar el explorador.")
                          .toUtf8();
    page += "</h1></center></html>\r\n";
    return page;
}

} // namespace

THTTPServerThread::THTTPServerThread(int port, const QString& expectedState)
    : expectedState_(expectedState) {
    std::promise<int> ready;
    std::future<int> bound = ready.get_future();
    thread_ = std::thread([this, port, &ready] {
        // The server lives on the listening thread: Qt sockets belong to the thread that made them.
        QTcpServer server;
        if (port < 0 || port > 65535 || !server.listen(QHostAddress::LocalHost, quint16(port))) {
            ready.set_value(0);
            return;
        }
        ready.set_value(int(server.serverPort()));
        Execute(&server);
    });
    port_ = bound.get();
    if (port_ == 0) {
        SetCancel(true);
        thread_.join();
    }
}

THTTPServerThread::~THTTPServerThread() {
    terminated_ = true;
    if (thread_.joinable())
        thread_.join();
}

void THTTPServerThread::SetCancel(bool value) {
    std::unique_lock lock(lock_);
    cancel_ = value;
}

bool THTTPServerThread::GetCancel() const {
    std::shared_lock lock(lock_);
    return cancel_;
}

void THTTPServerThread::SetAuthCode(const QString& value) {
    std::unique_lock lock(lock_);
    authCode_ = value;
}

QString THTTPServerThread::GetAuthCode() const {
    std::shared_lock lock(lock_);
    return authCode_;
}

void THTTPServerThread::Execute(void* serverPtr) {
    auto& server = *static_cast<QTcpServer*>(serverPtr);
    // Short waits so that the owner's stop and the destructor are seen within about 100 ms.
    while (!terminated_ && !GetCancel()) {
        if (!server.waitForNewConnection(100))
            continue;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        if (!socket)
            continue;
        socket->setParent(nullptr);
        // The browser sends its request at once. A sender that trickles bytes or never ends a
        // line is given the failure page when the request's time or size runs out, and the
        // owner's stop is seen between short waits meanwhile.
        QElapsedTimer started;
        started.start();
        qint64 received = 0;
        socket->setReadBufferSize(kRequestBytes);
        bool givenUp = false;
        const auto readLine = [&]() -> QByteArray {
            qint64 idle = 0;
            while (!givenUp && (received >= kRequestBytes || !socket->canReadLine())) {
                if (terminated_ || GetCancel() || started.elapsed() >= kRequestMs ||
                    received + socket->bytesAvailable() >= kRequestBytes || idle >= kLineWaitMs) {
                    givenUp = true;
                    break;
                }
                if (!socket->waitForReadyRead(100))
                    idle += 100;
                else
                    idle = 0;
            }
            if (givenUp)
                return QByteArray();
            const QByteArray line = socket->readLine(kRequestBytes - received);
            received += line.size();
            return line.trimmed();
        };
        const QByteArray requestLine = readLine();
        while (!readLine().isEmpty()) {
        }
        if (terminated_ || GetCancel())
            break; // the owner stopped waiting: no page to send
        const QList<QByteArray> parts = requestLine.split(' ');
        const QString target = QString::fromLatin1(parts.value(1));

        bool hasCode = false, hasState = false;
        QString code = QueryValue(target, QStringLiteral("code"), hasCode);
        const QString state = QueryValue(target, QStringLiteral("state"), hasState);
        if (!expectedState_.isEmpty() && state != expectedState_)
            code.clear(); // an answer to another consent, or a forged one
        // The answer is decided: the owner may stop waiting now; freeing the listener still
        // waits for the page to be sent.
        SetAuthCode(code);
        SetCancel(true);

        const QByteArray page = Page(!code.isEmpty());
        QByteArray head = "HTTP/1.0 200\r\nContent-type: Text/Html\r\nContent-length: " +
                          QByteArray::number(page.size()) + "\r\nConnection: close\r\nDate: " +
                          QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() +
                          "\r\nServer: Synapse\r\n\r\n";
        socket->write(head + page);
        socket->waitForBytesWritten(1000);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    }
}
