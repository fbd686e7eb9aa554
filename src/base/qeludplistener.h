#pragma once
// UDP commands between programs that work on the same database.
//
// Datagram text: the command name, ":", then parameters separated by ";". Bytes are taken one
// for one as characters (Latin-1), without code-page conversion. The name (text before the first
// ":", not trimmed) is upper-cased in the letters a to z only. A parameter beginning with a
// double quote may hold ";" and doubled quotes; empty parameters between two ";" stay, a final
// ";" adds none. A last parameter "@" + integer is the command's identifier, not a parameter:
// "RA:TPV_TICKETS;@17" is the command RA with the parameter TPV_TICKETS and the identifier 17.
//
// Every open connection runs one TQelvoUDPListener on the port it registered. The listener keeps
// the newest commands and calls its command notification on the main thread after each one.

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class TQelvoUDPListener;

// One received command.
class TQelvoCommand {
public:
    explicit TQelvoCommand(TQelvoUDPListener* listener = nullptr);

    // Empties the texts and parameters; CommandId -1.
    void Clear();
    // Fills the command from a datagram text; CommandId keeps its value unless the text has an
    // identifier. With idAlways the last parameter is always the identifier: "@" + integer, or
    // an integer (-1 when it is none); "@" followed by no integer raises EConvertError.
    void Parse(const QString& text, bool idAlways);
    // Clear, then copy Text, CommandName, Params and CommandId of `source` when given.
    void Assign(const TQelvoCommand* source);

    TQelvoUDPListener* Listener; // the listener that received it; not owned
    QString Text;                // the whole datagram
    QString CommandName;
    QStringList Params;
    int CommandId = -1;
};

// Tests whether `port` can be bound on all interfaces for `protocol` 6 (TCP) or 17 (UDP); any
// other protocol or a port outside 1..65535 gives false. The test socket is closed before
// returning, so the port is free again for the caller. Never raises; errors are traced.
bool IsFreePort(int port, int protocol);

// The listener thread. Shared ownership: the owner and the running thread each hold a reference,
// so neither waits for the other. The owner never joins it; it calls Terminate(), after which no
// notification reaches it, and the thread ends within about one receive timeout (1000 ms).
class TQelvoUDPListener : public std::enable_shared_from_this<TQelvoUDPListener> {
    struct Private {};

public:
    // Runs on the listener's thread when it ends by itself (bind failure) or ends before
    // Terminate() was called; it must not wait for the main thread.
    using TDestroyEvent = std::function<void(TQelvoUDPListener* sender)>;
    // Runs on the main thread after each received command; its exceptions are traced.
    using TCommandEvent = std::function<void()>;

    // Starts a listener that keeps the newest command (queue limit 1). A port outside 1..65535
    // gives no listener (nullptr) and an error line in the trace.
    static std::shared_ptr<TQelvoUDPListener> Create(int port, TDestroyEvent onDestroy,
                                                     TCommandEvent onCommand);
    // Starts a listener that only collects up to `queueLimit` commands (10000 when 0, no limit
    // when negative) for a reader that polls GetLastCommand.
    static std::shared_ptr<TQelvoUDPListener> CreateQueue(int port, TDestroyEvent onDestroy,
                                                          int queueLimit);

    TQelvoUDPListener(Private, int port, TDestroyEvent onDestroy, TCommandEvent onCommand);
    TQelvoUDPListener(const TQelvoUDPListener&) = delete;
    TQelvoUDPListener& operator=(const TQelvoUDPListener&) = delete;
    ~TQelvoUDPListener();

    int Port() const noexcept { return port_; }
    int QueueLimit() const noexcept { return queueLimit_; }

    // Main thread only: a copy of the newest command, or a cleared command when none is queued.
    // The queue is not changed; the result stays valid until the next call.
    const TQelvoCommand& GetLastCommand();

    // Asks the thread to stop and detaches the owner: once it returns, neither notification is
    // called any more. Does not wait; a command notification waiting for the main thread is
    // abandoned.
    void Terminate();
    bool Terminated() const noexcept { return terminated_; }
    // True while the socket is bound and datagrams are received.
    bool Listening() const noexcept { return listening_; }
    // True once the thread body and its clean-up have run.
    bool Finished() const;
    // Waits up to `ms` milliseconds for the end of the thread; true when it ended.
    bool WaitFor(int ms) const;
    // Waits up to `ms` milliseconds until no listener thread of the process runs any more.
    static bool WaitForAll(int ms);

private:
    static void Run(std::shared_ptr<TQelvoUDPListener> self);
    void Execute();
    void HandleDatagram(const QByteArray& data, const QString& sender);
    void NotifyCommand();
    void RunCommandHandler(std::uint64_t call);
    void ReleaseResources();

    const int port_;
    int queueLimit_ = 1;
    QString threadId_; // set by the thread itself

    std::mutex lock_; // guards queue_
    std::deque<std::unique_ptr<TQelvoCommand>> queue_;
    TQelvoCommand current_; // main thread only

    std::recursive_mutex callbackLock_; // guards the notifications and their calls
    TDestroyEvent onDestroy_;
    TCommandEvent onCommand_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> listening_{false};

    // The pending command notification on the main thread.
    std::mutex callMutex_;
    std::condition_variable callCv_;
    std::uint64_t callIssued_ = 0;
    std::uint64_t callDone_ = 0;
    QString callError_;

    mutable std::mutex finishMutex_;
    mutable std::condition_variable finishCv_;
    bool finished_ = false;
};
