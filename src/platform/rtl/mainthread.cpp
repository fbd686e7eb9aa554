#include "platform/rtl/mainthread.h"

#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// One synchronous call; the waiting thread and the main thread hand it over under the mutex.
struct Call {
    enum State { Pending, Running, Done, Cancelled };
    // The caller's function: it outlives the call, because the caller waits while the state is
    // Pending or Running and a cancelled call never touches it.
    const std::function<void()>* fn = nullptr;
    State state = Pending;
    std::exception_ptr error;
};

// Not a QObject: the application object is the receiver of every posted call.
struct Dispatcher {
    std::mutex mutex;
    std::condition_variable changed;
    QCoreApplication* app = nullptr;
    QThread* mainThread = nullptr;
    bool accepting = false;
};

Dispatcher& D() {
    static Dispatcher d;
    return d;
}

void AppDestroyed() {
    Dispatcher& d = D();
    {
        std::lock_guard lock(d.mutex);
        d.accepting = false;
        d.app = nullptr;
        d.mainThread = nullptr;
    }
    d.changed.notify_all();
}

// Runs in the application's constructor, on the main thread.
void HookApplication() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    Dispatcher& d = D();
    {
        std::lock_guard lock(d.mutex);
        d.app = app;
        d.mainThread = app->thread();
        d.accepting = true;
    }
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { ShutdownMainThreadCalls(); });
    // Post routines run first thing in the application's destructor.
    qAddPostRoutine(AppDestroyed);
}

void RunCall(const std::shared_ptr<Call>& call) {
    Dispatcher& d = D();
    {
        std::lock_guard lock(d.mutex);
        if (call->state != Call::Pending)
            return;
        call->state = Call::Running;
    }
    try {
        (*call->fn)();
    } catch (...) {
        call->error = std::current_exception();
    }
    {
        std::lock_guard lock(d.mutex);
        call->state = Call::Done;
    }
    d.changed.notify_all();
}

void RunQueued(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        qWarning("Queued call failed: %s: %s", e.ClassName(), qPrintable(e.Message()));
    } catch (const std::exception& e) {
        qWarning("Queued call failed: %s", e.what());
    } catch (...) {
        qWarning("Queued call failed with an unknown exception");
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(HookApplication)

bool IsMainThread() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    return d.mainThread && QThread::currentThread() == d.mainThread;
}

bool Synchronize(const std::function<void()>& fn) {
    Dispatcher& d = D();
    std::unique_lock lock(d.mutex);
    if (!d.app)
        return false;
    if (QThread::currentThread() == d.mainThread) {
        lock.unlock();
        if (fn)
            fn();
        return true;
    }
    if (!d.accepting)
        return false;
    auto call = std::make_shared<Call>();
    call->fn = &fn;
    if (!fn)
        return true;
    // Posting under the mutex: the application object cannot be destroyed in between, since
    // its destruction first clears `app` under the same mutex.
    QMetaObject::invokeMethod(
        d.app, [call] { RunCall(call); }, Qt::QueuedConnection);
    d.changed.wait(lock, [&] {
        return call->state == Call::Done || (call->state == Call::Pending && !d.accepting);
    });
    if (call->state == Call::Pending) {
        call->state = Call::Cancelled;
        return false;
    }
    lock.unlock();
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

bool Queue(std::function<void()> fn) {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    if (!d.app || !d.accepting)
        return false;
    if (fn) {
        // Posted under the lock, which the call takes before it touches its function: what this
        // thread did before posting is then ordered before the call in a way the thread sanitizer
        // follows (Qt's event queue orders it too, inside Qt and out of its sight).
        QMetaObject::invokeMethod(
            d.app,
            [f = std::move(fn)] {
                { std::lock_guard ordered(D().mutex); }
                RunQueued(f);
            },
            Qt::QueuedConnection);
    }
    return true;
}

void ShutdownMainThreadCalls() {
    Dispatcher& d = D();
    {
        std::lock_guard lock(d.mutex);
        d.accepting = false;
    }
    d.changed.notify_all();
}

void ResumeMainThreadCalls() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    d.accepting = d.app != nullptr;
}

bool MainThreadCallsAccepted() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    return d.accepting;
}
