#include "base/qeludplistener.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mainthread.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <chrono>
#include <thread>

namespace {

constexpr int ReceiveTimeoutMs = 1000;
constexpr int ErrorPauseMs = 10;
constexpr int TracedDatagramChars = 40;
const QChar Quote = QLatin1Char('"');
const QChar Semicolon = QLatin1Char(';');

// Listener threads still running, for WaitForAll.
std::mutex runningMutex;
std::condition_variable runningCv;
int runningCount = 0;

bool ValidPort(int port) {
    return port >= 1 && port <= 65535;
}

// The integer conversion of the run time: optional leading blanks and sign, decimal digits or
// hexadecimal after "$" or "0x", within 32 bits.
bool TryStrToInt(const QString& text, int& value) {
    QString s = text;
    int i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    s = s.mid(i);
    bool negative = false;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        negative = s[0] == QLatin1Char('-');
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(QLatin1Char('$'))) {
        base = 16;
        s = s.mid(1);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!(c.isDigit() && c.unicode() < 128) &&
            !(base == 16 && QStringLiteral("abcdefABCDEF").contains(c)))
            return false;
    bool ok = false;
    const qint64 magnitude = s.toLongLong(&ok, base);
    if (!ok)
        return false;
    const qint64 v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int(v);
    return true;
}

int StrToInt(const QString& text) {
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' no es un número entero válido");
    return value;
}

QString UpperAsciiLetters(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return r;
}

// Cuts the next parameter off the front of `rest`. A leading quote opens a quoted parameter that
// may hold ";" and doubled quotes; a quote that neither closes nor doubles, or a quote never
// closed, makes the parameter end raw at the first ";" instead.
QString TakeParameter(QString& rest) {
    const int n = int(rest.size());
    QString p;
    bool quoted = false;
    int firstSemi = -1;
    int i = 0;
    while (i < n) {
        const QChar c = rest[i];
        if (c == Semicolon && firstSemi < 0)
            firstSemi = i;
        if (i == 0 && c == Quote) {
            quoted = true;
        } else if (quoted && c == Quote) {
            if (i == n - 1 || rest[i + 1] == Semicolon) {
                quoted = false;
                ++i;
                break;
            }
            if (rest[i + 1] == Quote) {
                p += Quote;
                ++i;
            } else if (firstSemi >= 0) {
                p = rest.left(firstSemi);
                i = firstSemi;
                break;
            } else {
                p = rest.left(i) + Quote;
                quoted = false;
            }
        } else if (quoted) {
            p += c;
        } else if (c == Semicolon) {
            break;
        } else {
            p += c;
        }
        ++i;
    }
    if (i >= n && quoted && firstSemi >= 0) {
        p = rest.left(firstSemi);
        i = firstSemi;
    }
    rest = i < n - 1 ? rest.mid(i + 1) : QString();
    return p;
}

QString ThreadIdText() {
    return QString::number(quintptr(QThread::currentThreadId()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TQelvoCommand

TQelvoCommand::TQelvoCommand(TQelvoUDPListener* listener) : Listener(listener) {
    Clear();
}

void TQelvoCommand::Clear() {
    Text.clear();
    CommandName.clear();
    Params.clear();
    CommandId = -1;
}

void TQelvoCommand::Assign(const TQelvoCommand* source) {
    Clear();
    if (!source)
        return;
    Text = source->Text;
    CommandName = source->CommandName;
    Params = source->Params;
    CommandId = source->CommandId;
}

void TQelvoCommand::Parse(const QString& text, bool idAlways) {
    Text = text;
    Params.clear();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        CommandName = UpperAsciiLetters(text);
        return;
    }
    CommandName = UpperAsciiLetters(text.left(colon));
    QString rest = text.mid(colon + 1);
    while (!rest.isEmpty()) {
        const QString param = TakeParameter(rest);
        if (!rest.isEmpty()) {
            Params << param;
            continue;
        }
        const bool tagged = param.startsWith(QLatin1Char('@'));
        if (!idAlways) {
            int id = 0;
            if (tagged && TryStrToInt(param.mid(1), id))
                CommandId = id;
            else
                Params << param;
        } else if (tagged) {
            CommandId = StrToInt(param.mid(1));
        } else {
            int id = -1;
            CommandId = TryStrToInt(param, id) ? id : -1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// IsFreePort

bool IsFreePort(int port, int protocol) {
    const QString portText = QString::number(port);
    Trace(tlTrace, "IsFreePort(" + portText + ")...");
    bool result = false;
    if (protocol == 6 || protocol == 17) {
        std::unique_ptr<QAbstractSocket> socket;
        if (protocol == 6)
            socket = std::make_unique<QTcpSocket>();
        else
            socket = std::make_unique<QUdpSocket>();
        // A port of this machine is never reached through a proxy; without this the bind would
        // first ask the system's proxy configuration (a resolver thread of its own).
        socket->setProxy(QNetworkProxy::NoProxy);
        // DontShareAddress: no SO_REUSEADDR, so a port that another socket holds reads as taken.
        if (!ValidPort(port)) {
            Trace(tlTrace,
                  "IsFreePort bind error for port " + portText + " (" +
                      QString::number(int(QAbstractSocket::UnsupportedSocketOperationError)) +
                      "): invalid port");
        } else if (socket->bind(QHostAddress::AnyIPv4, quint16(port),
                                QAbstractSocket::DontShareAddress)) {
            result = true;
        } else {
            Trace(tlTrace, "IsFreePort bind error for port " + portText + " (" +
                               QString::number(int(socket->error())) +
                               "): " + socket->errorString());
        }
        socket->close();
    }
    Trace(tlTrace, "...IsFreePort(" + portText + "): " + (result ? "1" : "0"));
    return result;
}

// ---------------------------------------------------------------------------------------------
// TQelvoUDPListener

TQelvoUDPListener::TQelvoUDPListener(Private, int port, TDestroyEvent onDestroy,
                                     TCommandEvent onCommand)
    : port_(port), current_(this), onDestroy_(std::move(onDestroy)),
      onCommand_(std::move(onCommand)) {}

TQelvoUDPListener::~TQelvoUDPListener() = default;

std::shared_ptr<TQelvoUDPListener> TQelvoUDPListener::Create(int port, TDestroyEvent onDestroy,
                                                             TCommandEvent onCommand) {
    if (!ValidPort(port)) {
        Trace(tlError, "UDP: Exception: Bind error (" +
                           QString::number(int(QAbstractSocket::UnsupportedSocketOperationError)) +
                           "): invalid port " + QString::number(port));
        return nullptr;
    }
    auto listener = std::make_shared<TQelvoUDPListener>(Private{}, port, std::move(onDestroy),
                                                        std::move(onCommand));
    {
        std::lock_guard<std::mutex> g(runningMutex);
        ++runningCount;
    }
    // Detached: the thread keeps its own reference and ends by itself after Terminate().
    std::thread(&TQelvoUDPListener::Run, listener).detach();
    return listener;
}

std::shared_ptr<TQelvoUDPListener> TQelvoUDPListener::CreateQueue(int port, TDestroyEvent onDestroy,
                                                                  int queueLimit) {
    if (!ValidPort(port))
        return Create(port, nullptr, nullptr);
    auto listener =
        std::make_shared<TQelvoUDPListener>(Private{}, port, std::move(onDestroy), nullptr);
    listener->queueLimit_ = queueLimit == 0 ? 10000 : queueLimit;
    {
        std::lock_guard<std::mutex> g(runningMutex);
        ++runningCount;
    }
    std::thread(&TQelvoUDPListener::Run, listener).detach();
    return listener;
}

void TQelvoUDPListener::Run(std::shared_ptr<TQelvoUDPListener> self) {
    self->threadId_ = ThreadIdText();
    self->Execute();
    self->ReleaseResources();
    {
        std::lock_guard<std::mutex> g(self->finishMutex_);
        self->finished_ = true;
    }
    self->finishCv_.notify_all();
    // WaitForAll may return, and the program end, as soon as the count reaches zero: let go of
    // the listener first, and notify before the lock is released, so that nothing of this thread
    // touches the shared waiting state after the waiter can see the count.
    self.reset();
    std::lock_guard<std::mutex> g(runningMutex);
    --runningCount;
    runningCv.notify_all();
}

void TQelvoUDPListener::Execute() {
    const QString id = "UDP/" + threadId_ + ": ";
    Trace(tlWarning, id + "***** Listener started *****");
    try {
        QUdpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        // DontShareAddress: no SO_REUSEADDR, so two programs cannot share one port and
        // IsFreePort tells the truth about this one.
        if (!socket.bind(QHostAddress::AnyIPv4, quint16(port_), QAbstractSocket::DontShareAddress))
            throw Exception("Bind error (" + QString::number(int(socket.error())) +
                            "): " + socket.errorString());
        listening_ = true;
        while (!terminated_) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(ReceiveTimeoutMs)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ErrorPauseMs));
                continue;
            }
            if (!socket.hasPendingDatagrams()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ErrorPauseMs));
                continue;
            }
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (!datagram.isValid()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ErrorPauseMs));
                continue;
            }
            HandleDatagram(datagram.data(), datagram.senderAddress().toString());
        }
    } catch (...) {
        Trace(tlError, id + "Exception: " + ExceptionMessage(std::current_exception()));
    }
    listening_ = false;
    Trace(tlWarning, id + "***** Listener finished *****");
}

void TQelvoUDPListener::HandleDatagram(const QByteArray& data, const QString& sender) {
    const QString prefix = "UDP/" + sender + ": ";
    try {
        const QString text = QString::fromLatin1(data);
        Trace(tlTrace,
              prefix + "mensaje recibido " + Quote + text.left(TracedDatagramChars) + Quote);
        auto command = std::make_unique<TQelvoCommand>(this);
        command->Parse(text, false);
        if (command->CommandName == QLatin1String("RA") && command->Params.isEmpty())
            throw Exception("Recibido " + command->Text + " - Nº de parámetros erróneo.");
        {
            std::lock_guard<std::mutex> g(lock_);
            if (queueLimit_ > 0)
                while (int(queue_.size()) >= queueLimit_)
                    queue_.pop_front();
            queue_.push_back(std::move(command));
        }
        NotifyCommand();
    } catch (...) {
        Trace(tlError, prefix + ExceptionMessage(std::current_exception()));
    }
}

// Runs the command notification on the main thread and waits for it, but gives up as soon as
// Terminate() is called, so a main thread that is shutting down never keeps this thread waiting.
// The call goes through the shared main-thread queue, which hands the function over under its
// lock: what this thread did before (the queued command, the captured listener) is ordered
// before the call on the main thread. Once the program no longer accepts main-thread calls the
// notification is dropped and nothing waits.
void TQelvoUDPListener::NotifyCommand() {
    {
        std::lock_guard<std::recursive_mutex> g(callbackLock_);
        if (!onCommand_ || terminated_)
            return;
    }
    std::uint64_t call;
    {
        std::lock_guard<std::mutex> g(callMutex_);
        call = ++callIssued_;
    }
    std::weak_ptr<TQelvoUDPListener> weak = weak_from_this();
    if (!Queue([weak, call]() {
            if (auto self = weak.lock())
                self->RunCommandHandler(call);
        }))
        return;
    QString error;
    {
        std::unique_lock<std::mutex> l(callMutex_);
        callCv_.wait(l, [&] { return callDone_ >= call || terminated_; });
        if (callDone_ >= call)
            error = callError_;
    }
    if (!error.isEmpty())
        throw Exception(error);
}

void TQelvoUDPListener::RunCommandHandler(std::uint64_t call) {
    QString error;
    {
        std::lock_guard<std::recursive_mutex> g(callbackLock_);
        if (onCommand_ && !terminated_) {
            // A copy: the handler may call Terminate(), which clears onCommand_.
            const TCommandEvent handler = onCommand_;
            try {
                handler();
            } catch (...) {
                error = ExceptionMessage(std::current_exception());
            }
        }
    }
    {
        std::lock_guard<std::mutex> g(callMutex_);
        callDone_ = call;
        callError_ = error;
    }
    callCv_.notify_all();
}

void TQelvoUDPListener::ReleaseResources() {
    const QString id = "UDP/" + threadId_ + ": ";
    Trace(tlWarning, id + "Destroying listener...");
    {
        std::lock_guard<std::recursive_mutex> g(callbackLock_);
        if (onDestroy_) {
            const TDestroyEvent handler = onDestroy_;
            try {
                handler(this);
            } catch (...) {
                Trace(tlError, id + "Exception: " + ExceptionMessage(std::current_exception()));
            }
        }
        onDestroy_ = nullptr;
        onCommand_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.clear();
    }
    Trace(tlWarning, id + "...Listener destroyed");
}

const TQelvoCommand& TQelvoUDPListener::GetLastCommand() {
    std::lock_guard<std::mutex> g(lock_);
    if (queue_.empty())
        current_.Clear();
    else
        current_.Assign(queue_.back().get());
    return current_;
}

void TQelvoUDPListener::Terminate() {
    {
        std::lock_guard<std::recursive_mutex> g(callbackLock_);
        onDestroy_ = nullptr;
        onCommand_ = nullptr;
        terminated_ = true;
    }
    {
        // Taken so that a thread about to wait for the main thread cannot miss the wake-up.
        std::lock_guard<std::mutex> g(callMutex_);
    }
    callCv_.notify_all();
}

bool TQelvoUDPListener::Finished() const {
    std::lock_guard<std::mutex> g(finishMutex_);
    return finished_;
}

bool TQelvoUDPListener::WaitFor(int ms) const {
    std::unique_lock<std::mutex> l(finishMutex_);
    return finishCv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return finished_; });
}

bool TQelvoUDPListener::WaitForAll(int ms) {
    std::unique_lock<std::mutex> l(runningMutex);
    return runningCv.wait_for(l, std::chrono::milliseconds(ms), [] { return runningCount == 0; });
}
