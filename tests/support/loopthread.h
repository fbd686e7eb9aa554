// An event loop on a standard thread of its own, for test servers built on Qt's sockets. The
// thread is joined when the object goes, so everything the loop did is ordered before the
// owner's next step in a way the thread sanitizer follows (QThread::wait orders it inside Qt,
// out of the sanitizer's sight).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class QEventLoop;

class LoopThread {
public:
    // `body` runs on the new thread: it makes its objects there and calls Exec(), which returns
    // once the owner stops the thread; the objects then go on that thread too.
    explicit LoopThread(std::function<void(LoopThread&)> body);
    ~LoopThread() { Stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Ends the loop and joins the thread; nothing happens the second time.
    void Stop();
    // Runs the calling thread's event loop until Stop; called by `body`.
    void Exec();

private:
    std::atomic<bool> stop_{false};
    QEventLoop* loop_ = nullptr; // the thread's own, used on that thread only
    std::thread thread_;
};
