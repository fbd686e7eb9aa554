// A fault-injecting HTTP proxy on 127.0.0.1 in front of a local service (plain HTTP): each
// request is passed to the service, and its reply is given back, held, cut or rewritten as the
// test scripted. One request per connection; the reply goes back with "Connection: close".
//   Pasar       the service's reply as it came
//   Retener     the reply after `ms` milliseconds (a slow or silent service)
//   Cortar      the request reaches the service, then the connection is closed without a reply
//   Reescribir  the reply's body through a function (Content-Length follows)
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class FaultProxy {
public:
    using Reescritura = std::function<QByteArray(const QByteArray& body)>;
    struct Fallo {
        enum Tipo { Pasar, Retener, Cortar, Reescribir } tipo = Pasar;
        int ms = 0;
        Reescritura reescribir;
    };

    // In front of 127.0.0.1:`puertoServicio`. Throws std::runtime_error when it cannot listen.
    explicit FaultProxy(quint16 puertoServicio);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // "http://127.0.0.1:port/" + path.
    QString Url(const QString& path) const;
    // Faults taken in order, one per request; Pasar once they run out.
    void Encolar(Fallo f, int veces = 1);
    int Peticiones() const { return peticiones_; }

private:
    void Aceptar();
    void Servir(int fd);
    Fallo Siguiente();

    quint16 servicio_;
    quint16 puerto_ = 0;
    int escucha_ = -1;
    std::atomic<bool> parar_{false};
    std::atomic<int> peticiones_{0};
    mutable QMutex mutex_;
    QList<Fallo> cola_;
    std::thread hilo_;
};
