#pragma once
// Calls into the main (GUI) thread from worker threads.
//
// The application object's thread is the main thread. Calls are accepted from the moment the
// application object exists until ShutdownMainThreadCalls() runs, which happens on its own when
// the application emits aboutToQuit or is destroyed. Once calls are no longer accepted:
//  - Synchronize returns false without running the function, also for a caller already waiting
//    whose function has not started yet (a started one is waited for), so a worker blocked in
//    Synchronize never holds up shut-down;
//  - Queue drops the function and returns false.
// Before the application object exists both return false. A program (or test) that quits its
// event loop and keeps going calls ResumeMainThreadCalls().
//
// Rule for owners of worker threads: stop accepting (ShutdownMainThreadCalls) before waiting for
// a worker that may call Synchronize, unless the main thread keeps processing events meanwhile.

#include <functional>

// True on the application object's thread.
bool IsMainThread();

// Runs fn on the main thread and waits for it; runs it directly when called on the main thread.
// An exception thrown by fn is rethrown here, in the calling thread. True when fn ran.
bool Synchronize(const std::function<void()>& fn);

// Posts fn to the main thread's event loop and returns at once (also on the main thread). An
// exception thrown by a queued function cannot reach its sender: it is reported with qWarning.
// True when posted.
bool Queue(std::function<void()> fn);

void ShutdownMainThreadCalls();
void ResumeMainThreadCalls();
bool MainThreadCallsAccepted();
