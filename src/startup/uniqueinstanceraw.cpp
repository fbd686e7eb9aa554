#include "startup/uniqueinstanceraw.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The server's event handlers: they only trace.
class TmpLogger {
public:
    void OnMessage() { Trace(tlTrace, "IPC message"); }
    void OnMessageError(const QString& text) { Trace(tlError, "IPC message error: " + text); }
    // Our channel hands every message over at once; nothing is ever queued, so this never fires.
    void OnMessageQueued() { Trace(tlError, "IPC message queued"); }
    void OnThreadError() { Trace(tlError, "IPC thread error"); }
};

// Runs the local server and its event loop on its own thread. A message is what one client sent
// before closing its connection.
class ServerThread : public QThread {
public:
    ServerThread(const QString& name, TmpLogger* logger) : name_(name), logger_(logger) {}
    ~ServerThread() override { Stop(); }

    // Starts the thread and waits until the server listens; raises EOSError when it cannot.
    void Begin() {
        start();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return reported_; });
        if (!listening_) {
            lock.unlock();
            wait();
            throw EOSError("No se puede iniciar el servidor " + name_ + ": " + error_);
        }
    }

    void Stop() {
        quit();
        wait();
        // QThread::wait orders the thread's end inside Qt; taking the lock the thread released
        // last (see run) states that order in our own code, before this object goes.
        std::lock_guard lock(mutex_);
    }

protected:
    void run() override {
        Serve();
        std::lock_guard lock(mutex_); // the thread's last touch of this object
    }

private:
    void Serve() {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        bool ok = server.listen(name_);
        if (!ok && server.serverError() == QAbstractSocket::AddressInUseError) {
            // The check found nobody answering, so the socket file is a crashed run's leftover.
            QLocalServer::removeServer(name_);
            ok = server.listen(name_);
        }
        {
            // Notified under the lock: Begin may destroy this object as soon as it sees the report.
            std::lock_guard lock(mutex_);
            listening_ = ok;
            error_ = server.errorString();
            reported_ = true;
            ready_.notify_all();
        }
        if (!ok)
            return;
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
            Guarded([&] {
                while (QLocalSocket* client = server.nextPendingConnection())
                    Watch(client);
            });
        });
        exec();
    }

    template <class F> void Guarded(F&& f) noexcept {
        try {
            f();
        } catch (...) {
            try {
                logger_->OnThreadError();
            } catch (...) {
                // Tracing itself failed: nothing else can report it.
            }
        }
    }

    void Watch(QLocalSocket* client) {
        auto received = std::make_shared<QByteArray>();
        QObject::connect(client, &QLocalSocket::readyRead, client, [this, client, received] {
            Guarded([&] { *received += client->readAll(); });
        });
        QObject::connect(client, &QLocalSocket::disconnected, client, [this, client, received] {
            Guarded([&] {
                *received += client->readAll();
                if (!received->isEmpty())
                    Handle(*received);
                client->deleteLater();
            });
        });
    }

    void Handle(const QByteArray& message) {
        try {
            logger_->OnMessage();
        } catch (...) {
            logger_->OnMessageError(QString::fromUtf8(message));
        }
    }

    const QString name_;
    TmpLogger* const logger_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool reported_ = false;
    bool listening_ = false;
    QString error_;
};

// Module state: released when the module ends, the server before its handlers.
struct Module {
    std::unique_ptr<TmpLogger> logger;
    std::unique_ptr<ServerThread> server;
    std::mutex mutex;

    ~Module() { Release(); }
    void Release() noexcept {
        server.reset();
        logger.reset();
    }
};

Module& State() {
    static Module module;
    return module;
}

bool ServerAnswers(const QString& name) {
    QLocalSocket client;
    client.connectToServer(name);
    if (!client.waitForConnected(2000))
        return false;
    client.disconnectFromServer();
    return true;
}

} // namespace

QString SingleInstanceChannelName(const QString& identifier) {
    if (!identifier.isEmpty())
        return "tuniqueinstance_" + identifier;
    return "tuniqueinstance_" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

bool CheckSingleInstance(const QString& identifier, bool startServer) {
    const QString name = SingleInstanceChannelName(identifier);
    Module& m = State();
    std::lock_guard guard(m.mutex);
    // Check and start under one lock across processes: otherwise two runs starting together could
    // both find no server, and the second would remove the first one's channel.
    QLockFile lock(QDir(QDir::tempPath()).filePath(name + ".lock"));
    lock.tryLock(10000); // on a time-out go on unprotected rather than refuse to start
    if (ServerAnswers(name))
        return true;
    if (startServer && !m.server) {
        if (!m.logger)
            m.logger = std::make_unique<TmpLogger>();
        // Qt fills its cache of the program's path on first use without a lock; the server
        // thread asks for it too, so it is filled here, before that thread exists.
        (void)QCoreApplication::applicationFilePath();
        auto server = std::make_unique<ServerThread>(name, m.logger.get());
        server->Begin();
        m.server = std::move(server);
    }
    return false;
}

void StopSingleInstance() {
    Module& m = State();
    std::lock_guard guard(m.mutex);
    m.Release();
}
