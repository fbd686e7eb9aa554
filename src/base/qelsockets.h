#pragma once
// Blocking socket handlers for the built-in HTTP client, and their variants that hand every chunk
// of bytes actually received or sent to a callback, so the caller can watch the raw exchange.
//
// TSocketHandler is a plain TCP connection, TOpenSSLSocketHandler a TLS one (the callbacks of its
// variant see the plain application data, not the encrypted records). Both block the calling
// thread for at most Timeout milliseconds per call and must be used on one thread.

#include "platform/rtl/exceptions.h"
#include "platform/rtl/tobject.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>

class QTcpSocket;
class QSslSocket;

QEL_DECLARE_EXCEPTION(ESocketError, Exception)

// Bytes moved by a handler: `data` holds them unchanged (zero bytes included).
using TSocketDataEvent = std::function<void(TObject* sender, const QByteArray& data)>;

class TSocketHandler : public TObject {
    QEL_TOBJECT(TSocketHandler, TObject)
public:
    TSocketHandler();
    ~TSocketHandler() override;
    TSocketHandler(const TSocketHandler&) = delete;
    TSocketHandler& operator=(const TSocketHandler&) = delete;

    int Timeout = 30000; // milliseconds for connecting, each receive and each send

    // Connects to host:port; raises ESocketError "Connect error (code): description".
    void Connect(const QString& host, quint16 port);
    void Close();
    bool Connected() const;

    // Waits for data and reads up to `count` bytes into `buffer`: the number read, 0 when the
    // peer closed the connection, -1 on an error or time-out (LastErrorText says which).
    virtual qint64 Recv(char* buffer, qint64 count);
    // Writes `count` bytes and waits until they left: `count`, or -1 on an error or time-out.
    virtual qint64 Send(const char* buffer, qint64 count);

    QString LastErrorText() const;

protected:
    explicit TSocketHandler(std::unique_ptr<QTcpSocket> socket);
    QTcpSocket* Socket() const noexcept { return socket_.get(); }
    // Opens the connection; the TLS handler adds its handshake.
    virtual void StartConnection(const QString& host, quint16 port);

private:
    std::unique_ptr<QTcpSocket> socket_;
};

class TOpenSSLSocketHandler : public TSocketHandler {
    QEL_TOBJECT(TOpenSSLSocketHandler, TSocketHandler)
public:
    TOpenSSLSocketHandler();
    ~TOpenSSLSocketHandler() override;

    // Client certificate with its key (and chain) from a PKCS#12 file's bytes; raises
    // ESocketError when the file cannot be read with `password`.
    void SetClientPkcs12(const QByteArray& pkcs12, const QString& password);
    // Certificates trusted besides the system's authorities.
    void AddCaCertificates(const QList<QSslCertificate>& certificates);
    bool VerifyPeer = true;

protected:
    // Connects and completes the handshake; raises ESocketError "TLS error (code): description".
    void StartConnection(const QString& host, quint16 port) override;

private:
    QSslSocket* Ssl() const;
};

// Adds the data callbacks to a handler class; everything else is the base's.
template <class Base> class TQelDataTap : public Base {
public:
    using Base::Base;

    TSocketDataEvent OnRecvData; // after each receive that returned bytes
    TSocketDataEvent OnSendData; // after each send that moved bytes

    qint64 Recv(char* buffer, qint64 count) override {
        const qint64 n = Base::Recv(buffer, count);
        if (n > 0 && OnRecvData)
            OnRecvData(this, QByteArray(buffer, std::min(n, count)));
        return n;
    }
    qint64 Send(const char* buffer, qint64 count) override {
        const qint64 n = Base::Send(buffer, count);
        const qint64 m = std::min(n, count);
        if (m > 0 && OnSendData)
            OnSendData(this, QByteArray(buffer, m));
        return n;
    }
};

class TQelSocketHandler : public TQelDataTap<TSocketHandler> {
    QEL_TOBJECT(TQelSocketHandler, TSocketHandler)
};

class TQelOpenSSLSocketHandler : public TQelDataTap<TOpenSSLSocketHandler> {
    QEL_TOBJECT(TQelOpenSSLSocketHandler, TOpenSSLSocketHandler)
};
