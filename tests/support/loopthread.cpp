#include "support/loopthread.h"

#include <QEventLoop>
#include <QTimer>

LoopThread::LoopThread(std::function<void(LoopThread&)> body)
    : thread_([this, body = std::move(body)] {
          // Made first: it gives the thread its event dispatcher, which the sockets made by
          // `body` register with.
          QEventLoop loop;
          loop_ = &loop;
          body(*this);
      }) {}

void LoopThread::Stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void LoopThread::Exec() {
    // The loop looks at the flag itself: no Qt object is touched from the owner's thread.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, loop_, [this] {
        if (stop_)
            loop_->quit();
    });
    poll.start(10);
    if (!stop_)
        loop_->exec();
}
