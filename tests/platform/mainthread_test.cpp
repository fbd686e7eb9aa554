#include "platform/rtl/mainthread.h"

#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs body in a worker thread while the main thread keeps processing events. A standard thread,
// joined: what the worker wrote is then ordered before the test's reads in a way the thread
// sanitizer follows.
void RunInWorker(const std::function<void()>& body) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
        body();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    worker.join();
}

// Calls are accepted again after each test that stops them.
class MainThreadCalls : public ::testing::Test {
protected:
    void TearDown() override { ResumeMainThreadCalls(); }
};

} // namespace

TEST_F(MainThreadCalls, SynchronizeRunsOnTheMainThreadAndWaits) {
    QThread* const mainThread = QThread::currentThread();
    EXPECT_TRUE(IsMainThread());
    QThread* ranOn = nullptr;
    bool done = false;
    bool workerIsMain = true;
    RunInWorker([&] {
        workerIsMain = IsMainThread();
        done = Synchronize([&] { ranOn = QThread::currentThread(); });
        // The function has finished when Synchronize returns.
        EXPECT_EQ(ranOn, mainThread);
    });
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, mainThread);

    // On the main thread it runs directly, without an event loop.
    bool direct = false;
    EXPECT_TRUE(Synchronize([&] { direct = true; }));
    EXPECT_TRUE(direct);
}

TEST_F(MainThreadCalls, SynchronizeRethrowsInTheCallingThread) {
    QString message;
    QString className;
    RunInWorker([&] {
        try {
            Synchronize([] { throw EConvertError(QStringLiteral("'x' no es un número")); });
        } catch (const Exception& e) {
            message = e.Message();
            className = e.ClassName();
        }
    });
    EXPECT_EQ(className, "EConvertError");
    EXPECT_EQ(message, QStringLiteral("'x' no es un número"));
}

TEST_F(MainThreadCalls, QueuePostsAndReturns) {
    QThread* ranOn = nullptr;
    bool posted = false;
    RunInWorker([&] { posted = Queue([&] { ranOn = QThread::currentThread(); }); });
    EXPECT_TRUE(posted);
    QCoreApplication::processEvents();
    EXPECT_EQ(ranOn, QThread::currentThread());

    // Also from the main thread it only posts; a failing queued call does not escape.
    int runs = 0;
    EXPECT_TRUE(Queue([&] { ++runs; }));
    EXPECT_TRUE(Queue([] { throw EConvertError(QStringLiteral("queued failure")); }));
    EXPECT_EQ(runs, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(MainThreadCalls, AfterShutdownNothingRunsAndNothingBlocks) {
    ShutdownMainThreadCalls();
    EXPECT_FALSE(MainThreadCallsAccepted());
    bool ran = false;
    bool synchronized = true;
    bool queued = true;
    RunInWorker([&] {
        synchronized = Synchronize([&] { ran = true; });
        queued = Queue([&] { ran = true; });
    });
    QCoreApplication::processEvents();
    EXPECT_FALSE(synchronized);
    EXPECT_FALSE(queued);
    EXPECT_FALSE(ran);
}

TEST_F(MainThreadCalls, ShutdownReleasesAWaitingWorker) {
    // The main thread processes no events: the worker can only come back through shut-down.
    std::atomic<bool> calling = false;
    bool ran = false;
    bool synchronized = true;
    std::thread worker([&] {
        calling = true;
        synchronized = Synchronize([&] { ran = true; });
    });
    while (!calling)
        QThread::yieldCurrentThread();
    ShutdownMainThreadCalls();
    worker.join();
    QCoreApplication::processEvents(); // a call posted before shut-down is not run now
    EXPECT_FALSE(synchronized);
    EXPECT_FALSE(ran);
}
