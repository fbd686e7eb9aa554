#pragma once
// The local listener that receives the browser's redirect after the user's OAuth2 consent.
//
// THTTPServerThread listens on 127.0.0.1 on its own thread, answers exactly one request with a
// small page saying whether the program now has access, keeps the authorisation code of that
// request and stops. The code is percent-decoded once here, so the token request encodes it once.
// With an expected state, a request whose state differs (or is missing) brings no code. Port 0
// takes a free port (Port() tells which). The owner polls GetCancel(), reads GetAuthCode() and
// destroys the object, which stops and joins the thread within about 100 ms.

#include <QString>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>

class THTTPServerThread {
public:
    // Starts listening before it returns; when the port cannot be bound the listener is stopped
    // at once (GetCancel() true, no code, Port() 0).
    explicit THTTPServerThread(int port, const QString& expectedState = QString());
    ~THTTPServerThread();
    THTTPServerThread(const THTTPServerThread&) = delete;
    THTTPServerThread& operator=(const THTTPServerThread&) = delete;

    void SetCancel(bool value);
    bool GetCancel() const;
    void SetAuthCode(const QString& value);
    QString GetAuthCode() const;
    int Port() const { return port_; }

private:
    void Execute(void* server);

    mutable std::shared_mutex lock_;
    bool cancel_ = false;
    QString authCode_;
    QString expectedState_;
    int port_ = 0;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};
