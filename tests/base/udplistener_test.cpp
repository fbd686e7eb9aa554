// UDP command listener: datagram parsing, delivery to the main thread over real datagrams on
// 127.0.0.1, shut-down without late callbacks, and the free-port test.
#include "base/qeludplistener.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mainthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
    // One datagram and the command expected from it. An id of -1 stands for a datagram without an
    // identifier.
    const char* datagram;
    const char* name;
    QStringList params;
    int id;
};

class CommandParse : public ::testing::TestWithParam<ParseCase> {};

// Parse is called with false here, so the last parameter counts as the identifier only when it is
// an @ followed by a whole number.
TEST_P(CommandParse, SplitsNameParametersAndIdentifier) {
    const ParseCase& c = GetParam();
    TQelvoCommand command;
    command.Parse(QString::fromUtf8(c.datagram), false);
    EXPECT_EQ(command.Text, QString::fromUtf8(c.datagram));
    EXPECT_EQ(command.CommandName, QString::fromUtf8(c.name));
    EXPECT_EQ(command.Params, c.params);
    EXPECT_EQ(command.CommandId, c.id);
}

// The name ends at the first colon and is upper-cased, with spaces kept. A semicolon at the end
// adds no parameter: X:a; gives one, X:; gives a single empty one. Quotes protect a semicolon only
// if the closing quote ends the parameter: "a;b";c gives a;b and c, while "a;b"c;d falls into
// three pieces that keep their quotes. A quote never closed is dropped only when no semicolon
// follows it. An @ number that is not in last place stays a parameter.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, CommandParse,
    ::testing::Values(
        ParseCase{"RA:TPV_TICKETS;@17", "RA", {"TPV_TICKETS"}, 17},
        ParseCase{"ra:X", "RA", {"X"}, -1}, ParseCase{"RA :X", "RA ", {"X"}, -1},
        ParseCase{"be", "BE", {}, -1}, ParseCase{"\xc3\xb1x:1", "\xc3\xb1X", {"1"}, -1},
        ParseCase{"", "", {}, -1}, ParseCase{"X:", "X", {}, -1}, ParseCase{"X:a;", "X", {"a"}, -1},
        ParseCase{"X:;a", "X", {"", "a"}, -1}, ParseCase{"X:;", "X", {""}, -1},
        ParseCase{"X:a;;b", "X", {"a", "", "b"}, -1},
        ParseCase{"X:\"a;b\";c", "X", {"a;b", "c"}, -1},
        ParseCase{"X:\"a\"\"b\"", "X", {"a\"b"}, -1}, ParseCase{"X:\"ab", "X", {"ab"}, -1},
        ParseCase{"X:\"ab;c", "X", {"\"ab", "c"}, -1},
        ParseCase{"X:\"a\"b;c", "X", {"\"a\"b", "c"}, -1},
        ParseCase{"X:\"a;b\"c;d", "X", {"\"a", "b\"c", "d"}, -1},
        ParseCase{"X:a;@12", "X", {"a"}, 12}, ParseCase{"X:a;@-3", "X", {"a"}, -3},
        ParseCase{"X:a;@1x", "X", {"a", "@1x"}, -1}, ParseCase{"X:@3;a", "X", {"@3", "a"}, -1},
        ParseCase{"X:a;@", "X", {"a", "@"}, -1}, ParseCase{"X:a:b;c", "X", {"a:b", "c"}, -1}));

// With true the last parameter leaves the list whatever it looks like. The @ may be missing, and
// plain text gives -1. Only text after an @ has to be a number, and otherwise EConvertError is
// raised.
TEST(CommandParseIdAlways, LastParameterIsAlwaysTheIdentifier) {
    TQelvoCommand command;
    command.Parse("X:a;@7", true);
    EXPECT_EQ(command.Params, QStringList{"a"});
    EXPECT_EQ(command.CommandId, 7);
    // The same object is parsed again, so nothing of the previous datagram may remain in its
    // fields.
    command.Parse("X:a;9", true);
    EXPECT_EQ(command.Params, QStringList{"a"});
    EXPECT_EQ(command.CommandId, 9);
    command.Parse("X:a;b", true);
    EXPECT_EQ(command.Params, QStringList{"a"});
    EXPECT_EQ(command.CommandId, -1);
    try {
        command.Parse("X:a;@b", true);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'b' no es un número entero válido");
    }
}

TEST(CommandAssign, CopiesTheFieldsButKeepsItsListener) {
    TQelvoCommand source;
    source.Parse("X:a;b;@4", false);
    // The address is only a recognisable non-null value to compare with later. There is no
    // listener behind it, so it must not be used as one.
    TQelvoCommand copy(reinterpret_cast<TQelvoUDPListener*>(&source));
    copy.Assign(&source);
    EXPECT_EQ(copy.Text, "X:a;b;@4");
    EXPECT_EQ(copy.CommandName, "X");
    EXPECT_EQ(copy.Params, (QStringList{"a", "b"}));
    EXPECT_EQ(copy.CommandId, 4);
    EXPECT_EQ(copy.Listener, reinterpret_cast<TQelvoUDPListener*>(&source));
    // Assigning null empties the command and sets the identifier back to -1.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Text.isEmpty());
    EXPECT_TRUE(copy.Params.isEmpty());
    EXPECT_EQ(copy.CommandId, -1);
}

// ---------------------------------------------------------------------------------------------
// Listener over real datagrams

int FreeUdpPort() {
    // Binding to port 0 lets the system choose a free port. The probe closes on return, so that
    // the code under test can bind the same number.
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    return probe.localPort();
}

void Send(int port, const QByteArray& datagram) {
    QUdpSocket sender;
    sender.writeDatagram(datagram, QHostAddress::LocalHost, quint16(port));
}

// Processes main-thread events until `done` holds or the deadline passes.
template <class Pred> bool WaitUntil(Pred done, int deadlineMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Looked at only after the condition, so a condition that already holds gives true
        // whatever the deadline.
        if (timer.elapsed() > deadlineMs)
            return false;
        // Command handlers run on this thread while it processes events. Sleeping alone would
        // leave them queued and the condition would never come true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// The trace file is how these tests see what happened on a listener's thread. Listeners passed to
// Keep are stopped in TearDown, also when an ASSERT has ended the test early.
class UdpListener : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        tracePath_ = dir_.filePath("trace.log");
        InitTrace(tlAll, tracePath_, ".old%", 2, false, false);
        port_ = FreeUdpPort();
    }
    void TearDown() override {
        // Tells all the listeners to stop before waiting for any of them, so that they wind down
        // side by side within the one time limit. A null pointer may be in the list, since Keep
        // stores whatever Create returned.
        for (auto& l : listeners_)
            if (l)
                l->Terminate();
        listeners_.clear();
        EXPECT_TRUE(TQelvoUDPListener::WaitForAll(10000));
        // Takes out notifications that are still queued. The handlers refer to local variables of
        // a test body that has already returned, so this may only come after Terminate, which
        // keeps them from being called.
        QCoreApplication::processEvents();
        // The trace file's folder is deleted with the fixture, so writing has to stop first.
        SetTraceLevel(tlNone);
    }
    QString TraceText() const {
        QFile f(tracePath_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool Traced(const QString& text) const { return TraceText().contains(text); }
    std::shared_ptr<TQelvoUDPListener> Keep(std::shared_ptr<TQelvoUDPListener> l) {
        listeners_.push_back(l);
        return l;
    }
    // UDP does not repeat a datagram, and one sent before the port is bound is lost, so the tests
    // wait here before their first Send.
    void WaitBound(const TQelvoUDPListener& l) {
        ASSERT_TRUE(WaitUntil([&] { return l.Listening(); }));
    }

    QTemporaryDir dir_;
    QString tracePath_;
    int port_ = 0;
    std::vector<std::shared_ptr<TQelvoUDPListener>> listeners_;
};

TEST_F(UdpListener, HandsTheCommandToTheMainThread) {
    std::vector<TQelvoCommand> received;
    bool onMainThread = true;
    // The handler needs the listener, but Create has not returned yet when the lambda is made.
    // Filling the pointer in afterwards is enough, because handlers run only once this thread
    // processes events, at the earliest in WaitBound.
    TQelvoUDPListener* self = nullptr;
    auto listener = Keep(TQelvoUDPListener::Create(port_, nullptr, [&] {
        // Stays false after a single call from another thread, even if later calls come from the
        // right one.
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        const TQelvoCommand& c = self->GetLastCommand();
        received.push_back(c);
    }));
    ASSERT_TRUE(listener);
    self = listener.get();
    WaitBound(*listener);

    Send(port_, "ra:TPV_TICKETS;@17");
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(received[0].Text, "ra:TPV_TICKETS;@17");
    EXPECT_EQ(received[0].CommandName, "RA");
    EXPECT_EQ(received[0].Params, QStringList{"TPV_TICKETS"});
    EXPECT_EQ(received[0].CommandId, 17);
    EXPECT_EQ(received[0].Listener, listener.get());
    EXPECT_TRUE(Traced("UDP/127.0.0.1: mensaje recibido \"ra:TPV_TICKETS;@17\""));
    EXPECT_TRUE(Traced(": ***** Listener started *****"));
}

// The main thread may take the queued notification straight from Qt's event queue, without
// first being woken through the event loop's poll: what the listener's thread made for the call
// must then still be ordered before the call (the thread sanitizer checks that it is).
TEST_F(UdpListener, NotificationTakenWithoutAWakeUpSeesWhatTheListenerMade) {
    QStringList texts;
    TQelvoUDPListener* self = nullptr;
    auto listener = Keep(
        TQelvoUDPListener::Create(port_, nullptr, [&] { texts << self->GetLastCommand().Text; }));
    self = listener.get();
    WaitBound(*listener);
    // Each datagram is awaited before the next is sent, so each of the three hand-overs has to be
    // ordered correctly by itself.
    for (const char* d : {"A:1", "B:2", "C:3"}) {
        Send(port_, d);
        QElapsedTimer timer;
        timer.start();
        while (!texts.contains(QLatin1String(d)) && timer.elapsed() < 10000) {
            QThread::msleep(5);
            // Delivers the queued call directly. WaitUntil would go through the event loop and its
            // poll, and the order could then come from the wake-up.
            QCoreApplication::sendPostedEvents();
        }
    }
    EXPECT_EQ(texts, (QStringList{"A:1", "B:2", "C:3"}));
}

TEST_F(UdpListener, DropsRaWithoutParametersAndGoesOn) {
    QStringList names;
    TQelvoUDPListener* self = nullptr;
    auto listener = Keep(
        TQelvoUDPListener::Create(port_, nullptr, [&] { names << self->GetLastCommand().Text; }));
    self = listener.get();
    WaitBound(*listener);

    // In RA:@5 the only parameter is taken as the identifier, so the list is empty there as well.
    // BE is sent last as a marker: when it arrives, the ones before it have been dealt with.
    for (const char* d : {"RA", "RA:", "RA:@5", "", "BE"})
        Send(port_, d);
    ASSERT_TRUE(WaitUntil([&] { return names.contains("BE"); }));
    // An empty datagram is a command too; only the faulty RA ones are left out.
    EXPECT_EQ(names, (QStringList{"", "BE"}));
    for (const char* d : {"RA", "RA:", "RA:@5"})
        EXPECT_TRUE(
            Traced(QString("UDP/127.0.0.1: Recibido %1 - Nº de parámetros erróneo.").arg(d)))
            << d;
}

TEST_F(UdpListener, TracesAtMostFortyCharactersOfADatagram) {
    int count = 0;
    auto listener = Keep(TQelvoUDPListener::Create(port_, nullptr, [&] { ++count; }));
    WaitBound(*listener);
    // The datagram has 63 characters. The trace may show the first 40, that is BE: and 37 times x;
    // the search for 41 characters must then find nothing.
    const QByteArray longText = "BE:" + QByteArray(60, 'x');
    Send(port_, longText);
    ASSERT_TRUE(WaitUntil([&] { return count == 1; }));
    EXPECT_TRUE(Traced("mensaje recibido \"" + QString::fromLatin1(longText.left(40)) + "\""));
    EXPECT_FALSE(Traced(QString::fromLatin1(longText.left(41))));
}

// A listener made by Create holds one command, and a newer one takes its place. No handler is
// given here, so the test asks GetLastCommand until the second datagram shows up.
TEST_F(UdpListener, KeepsOnlyTheNewestCommand) {
    auto listener = Keep(TQelvoUDPListener::Create(port_, nullptr, nullptr));
    EXPECT_EQ(listener->QueueLimit(), 1);
    // Before the first datagram there is already a command to look at, an empty one with
    // identifier -1.
    const TQelvoCommand& empty = listener->GetLastCommand();
    EXPECT_TRUE(empty.CommandName.isEmpty());
    EXPECT_EQ(empty.CommandId, -1);
    WaitBound(*listener);

    Send(port_, "A:1");
    Send(port_, "B:2");
    ASSERT_TRUE(WaitUntil([&] { return listener->GetLastCommand().CommandName == "B"; }));
    EXPECT_EQ(listener->GetLastCommand().Params, QStringList{"2"});
}

TEST_F(UdpListener, QueueListenerDefaultsToTenThousand) {
    // A limit of 0 asks for the default size.
    auto listener = Keep(TQelvoUDPListener::CreateQueue(port_, nullptr, 0));
    EXPECT_EQ(listener->QueueLimit(), 10000);
    WaitBound(*listener);
    Send(port_, "A:1");
    ASSERT_TRUE(WaitUntil([&] { return listener->GetLastCommand().CommandName == "A"; }));
}

TEST_F(UdpListener, TracesTheHandlersExceptionAndGoesOn) {
    int calls = 0;
    auto listener = Keep(TQelvoUDPListener::Create(port_, nullptr, [&] {
        // Raised on the first call only. It has to end up in the trace with the sender's address,
        // and the second datagram must still reach the handler.
        if (++calls == 1)
            throw Exception("fallo del manejador");
    }));
    WaitBound(*listener);
    Send(port_, "A");
    Send(port_, "B");
    ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
    EXPECT_TRUE(Traced("UDP/127.0.0.1: fallo del manejador"));
}

TEST_F(UdpListener, BindFailureEndsTheListenerAndCallsOnDestroy) {
    QUdpSocket holder;
    // Holds the port without sharing it, so that the listener's own bind has to fail.
    ASSERT_TRUE(
        holder.bind(QHostAddress::AnyIPv4, quint16(port_), QAbstractSocket::DontShareAddress));
    // Atomic because the destroy callback runs on the listener's thread, unlike the command
    // handler, which runs on the main one.
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedOnMain{false};
    auto listener = Keep(TQelvoUDPListener::Create(
        port_,
        [&](TQelvoUDPListener*) {
            destroyedOnMain = QThread::currentThread() == qApp->thread();
            destroyed = true;
        },
        [] {}));
    // No events are processed during this wait, so the end of a listener cannot depend on the main
    // thread. The callback has already run when WaitFor returns, and its flag is checked without
    // further waiting.
    ASSERT_TRUE(listener->WaitFor(10000));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(destroyedOnMain);
    const QString trace = TraceText();
    EXPECT_TRUE(trace.contains(": Exception: Bind error (")) << trace.toStdString();
    EXPECT_TRUE(trace.contains(": ***** Listener finished *****"));
    EXPECT_TRUE(trace.contains(": Destroying listener..."));
    EXPECT_TRUE(trace.contains(": ...Listener destroyed"));
}

TEST_F(UdpListener, InvalidPortGivesNoListener) {
    // The values just outside the valid range of 1 to 65535, and -1. Both ways of creating a
    // listener refuse them with a null pointer instead of an exception.
    for (int port : {-1, 0, 65536}) {
        EXPECT_EQ(TQelvoUDPListener::Create(port, nullptr, [] {}), nullptr) << port;
        EXPECT_EQ(TQelvoUDPListener::CreateQueue(port, nullptr, 5), nullptr) << port;
    }
    EXPECT_TRUE(Traced("UDP: Exception: Bind error ("));
    EXPECT_TRUE(Traced("invalid port -1"));
    // A wait of 0 ms succeeds only if the refused calls left no listener running.
    EXPECT_TRUE(TQelvoUDPListener::WaitForAll(0));
}

// The owner stops its listener and is released while datagrams keep arriving: no notification
// may reach it afterwards, and nothing waits for anyone.
TEST_F(UdpListener, NoCallbackAfterTerminateWhileDatagramsArrive) {
    struct Owner {
        std::shared_ptr<TQelvoUDPListener> listener;
        int commands = 0;
    };
    std::atomic<bool> released{false};
    std::atomic<int> lateCalls{0};
    auto owner = std::make_unique<Owner>();
    // The handler reaches the owner through a plain pointer, which does not keep it alive. It may
    // be followed only while released is false; after that a call is just counted as late.
    Owner* o = owner.get();
    owner->listener = TQelvoUDPListener::Create(
        port_,
        [&](TQelvoUDPListener*) {
            if (released)
                ++lateCalls;
        },
        [&, o] {
            if (released)
                ++lateCalls;
            else
                ++o->commands;
        });
    WaitBound(*owner->listener);

    std::atomic<bool> stop{false};
    // Sends about one datagram per millisecond until the listener is gone, so that Terminate meets
    // notifications in different stages of their way.
    std::thread sender([&] {
        QUdpSocket s;
        for (int i = 0; !stop; ++i) {
            s.writeDatagram("N:" + QByteArray::number(i), QHostAddress::LocalHost, quint16(port_));
            QThread::msleep(1);
        }
    });
    // Three commands show that delivery was really running. The result is only kept here, because
    // leaving the test before the sender is joined would end the whole program.
    const bool gotSome = WaitUntil([&] { return o->commands >= 3; });

    // Tells when the listener object itself is gone without keeping it alive.
    std::weak_ptr<TQelvoUDPListener> weak = owner->listener;
    // A command handler may run up to this point. No events are processed between here and the
    // release of the owner, so none can slip in between.
    owner->listener->Terminate();
    released = true;
    owner.reset();

    // Keep the main thread busy with events while the listener winds down.
    WaitUntil([&] { return weak.expired(); }, 10000);
    stop = true;
    sender.join();
    EXPECT_TRUE(gotSome);
    EXPECT_TRUE(TQelvoUDPListener::WaitForAll(10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(lateCalls, 0);
}

// A notification waiting for a main thread that no longer processes events must not keep the
// listener alive once it is told to stop.
TEST_F(UdpListener, PendingHandOverDoesNotBlockTheEnd) {
    int calls = 0;
    // Not passed to Keep, since the test ends this listener itself and gives up its reference
    // while the hand-over is still queued.
    auto listener = TQelvoUDPListener::Create(port_, nullptr, [&] { ++calls; });
    WaitBound(*listener);
    Send(port_, "BE:x");
    // Without processing events: the datagram is seen, and the hand-over waits for this thread.
    QElapsedTimer t;
    t.start();
    // Watches the trace file instead of calling WaitUntil, which would process events and so run
    // the hand-over.
    while (!Traced("mensaje recibido \"BE:x\"") && t.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_TRUE(Traced("mensaje recibido \"BE:x\""));

    listener->Terminate();
    // The main thread is blocked here with the hand-over still pending. If the listener waited for
    // the handler to finish, each would wait for the other until the time limit.
    EXPECT_TRUE(listener->WaitFor(10000));
    listener.reset();
    QCoreApplication::processEvents(); // the abandoned hand-over runs now and does nothing
    EXPECT_EQ(calls, 0);
}

// Once the program takes no more main-thread calls (it is ending), a command is dropped instead
// of waiting for a main thread that will not run it: the listener goes on receiving.
TEST_F(UdpListener, WithoutMainThreadCallsTheCommandIsDroppedAndReceivingGoesOn) {
    int calls = 0;
    auto listener = Keep(TQelvoUDPListener::Create(port_, nullptr, [&] { ++calls; }));
    WaitBound(*listener);
    ShutdownMainThreadCalls();
    Send(port_, "A:1");
    Send(port_, "B:2");
    // Without processing events: the second datagram is seen all the same.
    QElapsedTimer t;
    t.start();
    while (!Traced("mensaje recibido \"B:2\"") && t.elapsed() < 10000)
        QThread::msleep(5);
    const bool second = Traced("mensaje recibido \"B:2\"");
    // Would run a call that had been queued in spite of the shut-down, which gives the zero
    // checked below its meaning.
    QCoreApplication::processEvents();
    // The switch holds for the whole process, so it is turned back before any check, and later
    // tests get their calls.
    ResumeMainThreadCalls();
    EXPECT_TRUE(second);
    EXPECT_EQ(calls, 0);
    // Only the call to the handler is dropped; the newest command is stored all the same.
    EXPECT_EQ(listener->GetLastCommand().Text, "B:2");
}

// A program may end as soon as WaitForAll says every listener is gone: the ending threads must be
// done with the shared waiting state by then, because the end of the program destroys it. Run in a
// child process that ends itself right after the wait.
void EndRightAfterTheListenersStop() {
    std::vector<std::shared_ptr<TQelvoUDPListener>> listeners;
    for (int i = 0; i < 3; ++i)
        listeners.push_back(TQelvoUDPListener::CreateQueue(FreeUdpPort(), nullptr, 5));
    QElapsedTimer t;
    t.start();
    // Finished is asked as well, so a listener that could not bind does not use up the time. The
    // one timer covers all of them together.
    for (const auto& l : listeners)
        while (l && !l->Listening() && !l->Finished() && t.elapsed() < 10000)
            QThread::msleep(2);
    for (const auto& l : listeners)
        if (l)
            l->Terminate();
    listeners.clear(); // the threads hold the last references
    // exit destroys the static objects, which is the moment under test. Code 3 sets a wait that
    // ran out of time apart from a normal end.
    std::exit(TQelvoUDPListener::WaitForAll(10000) ? 0 : 3);
}

TEST(UdpListenerDeathTest, ProgramEndsCleanlyRightAfterWaitForAll) {
    // In this style the child process starts the test program afresh instead of going on from a
    // bare fork, which suits a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndRightAfterTheListenersStop(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// IsFreePort

class FreePort : public UdpListener {};

// The second argument is the IP protocol number, 17 for UDP and 6 for TCP. The result also ends up
// in the trace, as 0 or 1.
TEST_F(FreePort, TellsTakenFromFreePorts) {
    EXPECT_TRUE(IsFreePort(port_, 17));
    EXPECT_TRUE(IsFreePort(port_, 17)) << "the test socket must be released";
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::AnyIPv4, quint16(port_), QAbstractSocket::DontShareAddress));
    EXPECT_FALSE(IsFreePort(port_, 17));
    EXPECT_TRUE(Traced(QString("IsFreePort bind error for port %1 (").arg(port_)));
    EXPECT_TRUE(Traced(QString("...IsFreePort(%1): 0").arg(port_)));

    QTcpServer tcp;
    ASSERT_TRUE(tcp.listen(QHostAddress::AnyIPv4, 0));
    const int tcpPort = tcp.serverPort();
    EXPECT_FALSE(IsFreePort(tcpPort, 6));
    tcp.close();
    EXPECT_TRUE(IsFreePort(tcpPort, 6));
    EXPECT_TRUE(Traced(QString("...IsFreePort(%1): 1").arg(tcpPort)));
}

// A proxy the program was given for its web services (here a SOCKS one that nobody serves) is
// not where this machine's ports are: the check and the listener bind here all the same.
TEST_F(FreePort, PortsOfThisMachineAreNotReachedThroughTheProgramsProxy) {
    // Takes a port and gives it back at once, so the proxy address leads to nobody and whatever
    // goes through the proxy fails.
    QTcpServer nadie;
    ASSERT_TRUE(nadie.listen(QHostAddress::LocalHost, 0));
    const quint16 proxyPort = nadie.serverPort();
    nadie.close();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxyPort));
    // Puts the default proxy back on every way out of the test, a failed ASSERT included, because
    // the setting applies to the whole program.
    struct Restaurar {
        ~Restaurar() {
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        }
    } restaurar;

    EXPECT_TRUE(IsFreePort(port_, 17));
    QTcpServer tcp;
    // The test's own socket has to leave the proxy out, or its listen would be sent there and
    // fail.
    tcp.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(tcp.listen(QHostAddress::AnyIPv4, 0));
    const int tcpPort = tcp.serverPort();
    EXPECT_FALSE(IsFreePort(tcpPort, 6));
    tcp.close();
    EXPECT_TRUE(IsFreePort(tcpPort, 6));

    std::vector<QString> received;
    TQelvoUDPListener* self = nullptr;
    auto listener = Keep(TQelvoUDPListener::Create(
        port_, nullptr, [&] { received.push_back(self->GetLastCommand().Text); }));
    ASSERT_TRUE(listener);
    self = listener.get();
    WaitBound(*listener);
    // The running listener holds the port on this machine, so the check has to find it taken,
    // which it could not see through a proxy.
    EXPECT_FALSE(IsFreePort(port_, 17));
    // Another program of the workstation, which has no proxy.
    QUdpSocket otro;
    // The Send helper is not used here, because its socket would take over the program's proxy.
    otro.setProxy(QNetworkProxy::NoProxy);
    otro.writeDatagram("BE:1", QHostAddress::LocalHost, quint16(port_));
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], "BE:1");
}

TEST_F(FreePort, OtherProtocolsAndInvalidPortsAreNotFree) {
    // The port is free, as the last check confirms, so this refusal comes from the protocol number
    // alone, which is neither 6 nor 17.
    EXPECT_FALSE(IsFreePort(port_, 1));
    EXPECT_FALSE(IsFreePort(-1, 17));
    EXPECT_FALSE(IsFreePort(65536, 6));
    EXPECT_TRUE(IsFreePort(port_, 17));
}

} // namespace
