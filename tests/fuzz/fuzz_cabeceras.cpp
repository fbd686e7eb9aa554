// libFuzzer target: the reading of a reply's header block by GetInetResource (the transfer
// library's header callback, the encoding of the body, the log and the trace of the headers)
// against a server on 127.0.0.1 that answers every request with the input as its header lines.
// The first byte chooses a gzip or a plain body. Failures reported in ErrorText are answers; a
// crash or a sanitizer report is a finding, and so is a done request whose headers keep an
// empty line.
#include "base/qelcompress.h"
#include "webservices/qelinet.h"

#include <QBuffer>
#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex replyLock;
QByteArray reply;
int port = 0;

// Answers each connection with the current reply once its request's headers are in.
void Serve(int listener) {
    for (;;) {
        const int s = accept(listener, nullptr, nullptr);
        if (s < 0)
            continue;
        QByteArray request;
        char buf[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, qsizetype(n));
        }
        QByteArray answer;
        {
            std::lock_guard guard(replyLock);
            answer = reply;
        }
        qsizetype sent = 0;
        while (sent < answer.size()) {
            const ssize_t n =
                send(s, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        close(s);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port = ntohs(address.sin_port);
    std::thread(Serve, listener).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const QByteArray text = QByteArray("<Respuesta>correcta</Respuesta>").repeated(20);
    static const QByteArray gz = [] {
        QByteArray b;
        CompressString(text, nullptr, 0, cmGzipMem, b);
        return b;
    }();
    const bool gzip = data[0] & 1;
    const QByteArray body = gzip ? gz : text;
    QByteArray headers(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    {
        std::lock_guard guard(replyLock);
        reply = "HTTP/1.1 200 OK\r\n" + headers +
                "\r\nContent-Length: " + QByteArray::number(body.size()) +
                (gzip ? "\r\nContent-Encoding: gzip" : "") + "\r\n\r\n" + body;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TQelInetParams p;
    p.URL = QStringLiteral("http://127.0.0.1:%1/r").arg(port);
    p.TotalTimeout = 3000;
    p.MaxResponseSize = 1024 * 1024;
    p.ResponseStream = &out;
    const bool done = GetInetResource(p);
    if (done)
        for (const QString& line : p.ResponseHeaders)
            if (line.trimmed().isEmpty())
                std::abort();
    return 0;
}
