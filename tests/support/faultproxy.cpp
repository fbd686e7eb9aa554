/*
 * Relays HTTP requests to a local service and spoils chosen replies on the way back. The
 * constructor opens the listening socket and starts a thread, which accepts one connection at a
 * time, reads the request, takes the next queued fault, fetches the service's reply and applies
 * the fault to it. The test's thread shares the fault queue with that thread under the mutex, and
 * the stop flag and request count as atomics. The destructor raises the flag and joins the thread
 * before it closes the socket.
 */
#include "support/faultproxy.h"

#include <QMutexLocker>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
// closed into a false result instead of a SIGPIPE that would end the test program.
bool EscribirTodo(int fd, const QByteArray& bytes) {
    qsizetype hecho = 0;
    while (hecho < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + hecho, size_t(bytes.size() - hecho), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        hecho += n;
    }
    return true;
}

// One HTTP message: the head up to the blank line, then Content-Length bytes of body (or up to
// the end of the stream when the head gives none and `hastaCerrar`).
bool LeerMensaje(int fd, QByteArray& cabecera, QByteArray& cuerpo, bool hastaCerrar) {
    QByteArray datos;
    char buf[16384];
    qsizetype fin = -1;
    while ((fin = datos.indexOf("\r\n\r\n")) < 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        datos.append(buf, n);
    }
    // The head keeps its blank line, which SinCabeceras counts on; whatever was received beyond it
    // is already body.
    cabecera = datos.left(fin + 4);
    cuerpo = datos.mid(fin + 4);
    // -1 means no length was given, which differs from a stated length of 0.
    qsizetype largo = -1;
    for (const QByteArray& linea : cabecera.split('\n')) {
        const QByteArray l = linea.trimmed().toLower();
        if (l.startsWith("content-length:"))
            largo = l.mid(15).trimmed().toLongLong();
    }
    while (largo < 0 ? hastaCerrar : cuerpo.size() < largo) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The close ends a body without a stated length, but cuts short one that has it: 60 bytes
        // of an announced 100 give false.
        if (n <= 0)
            return largo < 0;
        cuerpo.append(buf, n);
    }
    return true;
}

// The head without the named header lines, with `extra` added.
QByteArray SinCabeceras(const QByteArray& cabecera, const QList<QByteArray>& nombres,
                        const QByteArray& extra) {
    // Drops the closing "\r\n\r\n" so that the split yields no empty line; the return puts the
    // blank line back after `extra`. `nombres` must be in lower case, as the lines are compared
    // that way.
    QList<QByteArray> lineas = cabecera.left(cabecera.size() - 4).split('\n');
    QByteArray out;
    for (const QByteArray& linea : lineas) {
        const QByteArray l = linea.trimmed().toLower();
        bool quitar = false;
        for (const QByteArray& n : nombres)
            quitar = quitar || l.startsWith(n + ':');
        if (!quitar)
            out += linea.trimmed() + "\r\n";
    }
    return out + extra + "\r\n";
}

} // namespace

FaultProxy::FaultProxy(quint16 puertoServicio) : servicio_(puertoServicio) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    // The port was left at 0, so bind() lets the system pick a free one and getsockname() reads
    // back which.
    if (escucha_ < 0 || ::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escucha_, 16) != 0 ||
        ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &largo) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        if (escucha_ >= 0)
            ::close(escucha_);
        throw std::runtime_error("FaultProxy: cannot listen");
    }
    puerto_ = ntohs(a.sin_port);
    // Started last, because Aceptar uses the listening socket at once.
    hilo_ = std::thread([this] { Aceptar(); });
}

FaultProxy::~FaultProxy() {
    parar_ = true;
    // Joined before the socket is closed, since the thread still polls it. A request being served
    // is finished first.
    hilo_.join();
    ::close(escucha_);
}

QString FaultProxy::Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(puerto_) + path;
}

void FaultProxy::Encolar(Fallo f, int veces) {
    QMutexLocker lock(&mutex_);
    for (int i = 0; i < veces; ++i)
        cola_.append(f);
}

FaultProxy::Fallo FaultProxy::Siguiente() {
    QMutexLocker lock(&mutex_);
    return cola_.isEmpty() ? Fallo() : cola_.takeFirst();
}

void FaultProxy::Aceptar() {
    while (!parar_) {
        pollfd p{escucha_, POLLIN, 0};
        // The 50 ms limit lets the loop notice parar_ when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(escucha_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Served on this same thread: while one reply is held, further connections wait in the
        // listen queue.
        Servir(fd);
        ::close(fd);
    }
}

void FaultProxy::Servir(int fd) {
    QByteArray cabecera, cuerpo;
    // curl may wait for "100 Continue" before it sends a large body.
    {
        QByteArray datos;
        char buf[16384];
        while (datos.indexOf("\r\n\r\n") < 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            datos.append(buf, n);
        }
        const qsizetype fin = datos.indexOf("\r\n\r\n");
        cabecera = datos.left(fin + 4);
        cuerpo = datos.mid(fin + 4);
        // A request without Content-Length has no body, so 0 here, where LeerMensaje would read a
        // reply until the close.
        qsizetype largo = 0;
        bool continuar = false;
        for (const QByteArray& linea : cabecera.split('\n')) {
            const QByteArray l = linea.trimmed().toLower();
            if (l.startsWith("content-length:"))
                largo = l.mid(15).trimmed().toLongLong();
            if (l.startsWith("expect:") && l.contains("100-continue"))
                continuar = true;
        }
        if (continuar && cuerpo.size() < largo &&
            !EscribirTodo(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        while (cuerpo.size() < largo) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            cuerpo.append(buf, n);
        }
    }
    // Reached once the request is whole; a connection that breaks off earlier is not counted and
    // uses up no fault.
    ++peticiones_;
    const Fallo fallo = Siguiente();

    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(servicio_);
    if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (up >= 0)
            ::close(up);
        return;
    }
    QByteArray respCabecera, respCuerpo;
    // "Expect" is dropped because the proxy has already answered it, and "Connection: close" makes
    // the service end the stream, which is how LeerMensaje finds the end of a reply without a
    // length.
    const bool leida =
        EscribirTodo(up, SinCabeceras(cabecera, {"expect", "connection"}, "Connection: close\r\n") +
                             cuerpo) &&
        LeerMensaje(up, respCabecera, respCuerpo, true);
    ::close(up);
    // Cortar is applied only after the reply was read, so the service has handled the request
    // although the client gets nothing.
    if (!leida || fallo.tipo == Fallo::Cortar)
        return;
    if (fallo.tipo == Fallo::Retener) {
        // Waits in steps of 10 ms so that the destructor can cut a long hold short.
        for (int t = 0; t < fallo.ms && !parar_; t += 10)
            QThread::msleep(10);
    }
    if (fallo.tipo == Fallo::Reescribir && fallo.reescribir)
        respCuerpo = fallo.reescribir(respCuerpo);
    // The length is counted again from the body as it now stands: 120 bytes rewritten to 80 go out
    // announced as 80.
    EscribirTodo(fd, SinCabeceras(respCabecera, {"content-length", "connection"},
                                  "Content-Length: " + QByteArray::number(respCuerpo.size()) +
                                      "\r\nConnection: close\r\n") +
                         respCuerpo);
}
