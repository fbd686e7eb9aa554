#include "base/trace.h"

#include "platform/rtl/exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace qel::detail {
constinit std::atomic<int> currentTraceLevel{tlNone};
} // namespace qel::detail

namespace {

constexpr const char* kEnglishNames[] = {"ignore ", "all    ", "trace  ", "info   ",
                                         "warning", "error  ", "none   "};
constexpr const char* kSpanishNames[] = {"ignorar", "todos  ", "trace  ", "info   ",
                                         "aviso  ", "error  ", "none   "};
constexpr int kLevelCount = 7;
constexpr unsigned kUtf8CodePage = 65001;
constexpr char kNewFileLine[] = "New trace file opened, codepage: 65001\r\n";

struct TraceState {
    std::mutex lock;
    QString fileName;
    QByteArray encodedName;
    QString pattern;
    int keepCount = -1;
    bool useFileDate = false;
    bool opened = false;
    int lastDay = 0;      // yyyymmdd
    bool cutLine = false; // the file ends in a part of a line
};

// Built once and never destroyed: lines may still come from destructors of other static objects.
template <class T> class NoDestructor {
public:
    NoDestructor() { new (storage_) T(); }
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

TraceState& state() {
    static NoDestructor<TraceState> instance;
    return instance.get();
}

constinit std::atomic<bool> threadPrefixOn{false};
constinit std::atomic<TraceClock> clockHook{nullptr};

struct Stamp {
    int year, month, day, hour, minute, second, msec;
    int dayNumber() const { return year * 10000 + month * 100 + day; }
};

Stamp now() {
    if (const TraceClock hook = clockHook.load(std::memory_order_relaxed)) {
        const QDateTime dt = hook();
        const QDate d = dt.date();
        const QTime t = dt.time();
        return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

char* putDigits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "yyyy/mm/dd hh:nn:ss.zzz": 23 characters.
void appendStamp(QByteArray& line, const Stamp& s) {
    char buffer[23];
    char* p = putDigits(buffer, static_cast<unsigned>(s.year), 4);
    *p++ = '/';
    p = putDigits(p, static_cast<unsigned>(s.month), 2);
    *p++ = '/';
    p = putDigits(p, static_cast<unsigned>(s.day), 2);
    *p++ = ' ';
    p = putDigits(p, static_cast<unsigned>(s.hour), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<unsigned>(s.minute), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<unsigned>(s.second), 2);
    *p++ = '.';
    putDigits(p, static_cast<unsigned>(s.msec), 3);
    line.append(buffer, sizeof buffer);
}

// At least five digits with leading zeros, as "%.5d".
void appendCodePage(QByteArray& line, unsigned codePage) {
    char buffer[12];
    int n = 0;
    do {
        buffer[sizeof buffer - 1 - n++] = static_cast<char>('0' + codePage % 10);
        codePage /= 10;
    } while (codePage != 0);
    while (n < 5)
        buffer[sizeof buffer - 1 - n++] = '0';
    line.append(buffer + sizeof buffer - n, n);
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void raiseIo(const char* what, const QString& fileName, int error) {
    throw EInOutError(QString::fromUtf8(what) + fileName + QStringLiteral(": ") + errnoText(error));
}

// Closes the descriptor on every exit.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return fd_; }
    // Closes now and reports the outcome (a close can be the first to see a failed write).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

bool writeAll(int fd, const char* data, qsizetype size, qsizetype* written = nullptr) {
    if (written)
        *written = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
        if (written)
            *written += n;
    }
    return true;
}

int dayOfFile(const QString& fileName) {
    const QDate d = QFileInfo(fileName).lastModified().date();
    return d.year() * 10000 + d.month() * 100 + d.day();
}

// Trace lines may show what the program handles (texts of records, answers of servers): the file
// is private to the user, also one an earlier version left open to others. A file of another
// user (the fchmod fails) is left as it is.
void keepPrivate(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
        return;
}

// Creates (or empties) the file and writes its first line; a failure of that line is ignored.
void startNewFile(TraceState& s) {
    s.cutLine = false;
    FileHandle file(
        ::open(s.encodedName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.fd() < 0)
        raiseIo("No se puede crear el fichero de traza ", s.fileName, errno);
    keepPrivate(file.fd());
    writeAll(file.fd(), kNewFileLine, sizeof kNewFileLine - 1);
}

// The day check: the first write after InitTrace, then the change of day.
void checkDay(TraceState& s, int today) {
    const bool toFile = !s.fileName.isEmpty() && s.fileName != QLatin1String(".");
    if (!s.opened) {
        s.opened = true;
        s.lastDay = today;
        if (!toFile)
            return;
        const int fileDay =
            s.useFileDate && QFileInfo::exists(s.fileName) ? dayOfFile(s.fileName) : 0;
        if (fileDay != today) {
            if (s.keepCount > 0)
                RotateTraceFile(s.fileName, s.pattern, s.keepCount, false);
            startNewFile(s);
        }
        return;
    }
    if (toFile && s.keepCount >= 0 && today != s.lastDay) {
        s.lastDay = today;
        if (s.keepCount > 0)
            RotateTraceFile(s.fileName, s.pattern, s.keepCount, false);
        startNewFile(s);
    }
}

// Lines are written for diagnosis only: a trace folder that is full, gone or not writable must
// never stop the work that is being traced (a reply a tax service accepted still has to be
// stored). A failed write is remembered and reported once on standard error; the next line tries
// the file again, and the report is re-armed once a line gets through.
struct TraceFailureState {
    std::mutex lock;
    QString last;
    bool reported = false;
    // Set while a report is out, so that successful lines skip the lock.
    std::atomic<bool> armedAgain{true};
};

TraceFailureState& failureState() {
    static NoDestructor<TraceFailureState> instance;
    return instance.get();
}

void noteFailure(const QString& message) noexcept {
    try {
        TraceFailureState& f = failureState();
        std::lock_guard<std::mutex> guard(f.lock);
        f.last = message;
        if (f.reported)
            return;
        f.reported = true;
        f.armedAgain.store(false, std::memory_order_relaxed);
        const QByteArray text = QByteArrayLiteral("Trace: ") + message.toLocal8Bit() + '\n';
        writeAll(STDERR_FILENO, text.constData(), text.size());
    } catch (...) {
        // Nothing more can be done for a diagnostic line.
    }
}

void noteSuccess() noexcept {
    TraceFailureState& f = failureState();
    if (f.armedAgain.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(f.lock);
    f.reported = false;
    f.armedAgain.store(true, std::memory_order_relaxed);
}

bool writeLineOrRaise(TTraceLevel level, const char* msg, qsizetype msgSize, unsigned codePage) {

    const Stamp stamp = now();
    QByteArray line;
    line.reserve(64 + msgSize);
    if (threadPrefixOn.load(std::memory_order_relaxed)) {
        // A thread's id never changes: build its prefix once.
        thread_local const QByteArray prefix = TraceThreadPrefix(static_cast<quint64>(::gettid()));
        line += prefix;
    }
    appendStamp(line, stamp);
    line += " (";
    line += kEnglishNames[level >= 0 && level < kLevelCount ? level : tlNone];
    line += ", ";
    appendCodePage(line, codePage);
    line += "): ";
    line.append(msg, msgSize);
    line += "\r\n";

    TraceState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    checkDay(s, stamp.dayNumber());
    if (s.fileName.isEmpty()) {
        writeAll(STDOUT_FILENO, line.constData(), line.size());
        return true;
    }
    if (s.fileName == QLatin1String("."))
        return false;
    // O_CREAT: the file may have been moved away while the program runs.
    FileHandle file(
        ::open(s.encodedName.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (file.fd() < 0)
        raiseIo("No se puede abrir el fichero de traza ", s.fileName, errno);
    keepPrivate(file.fd());
    // A line cut short (a full disk) is taken back, so that the next line starts on a line of
    // its own; where the cut cannot be taken back, the next line starts with a line break.
    // Taken back only while the file ends in this line's part (no other writer came between).
    struct stat before {};
    const bool sized = ::fstat(file.fd(), &before) == 0;
    if (s.cutLine)
        line.prepend("\r\n");
    qsizetype written = 0;
    if (!writeAll(file.fd(), line.constData(), line.size(), &written)) {
        const int error = errno;
        struct stat after {};
        const bool mine =
            sized && ::fstat(file.fd(), &after) == 0 && after.st_size == before.st_size + written;
        if (written > 0 && !(mine && ::ftruncate(file.fd(), before.st_size) == 0))
            s.cutLine = true;
        raiseIo("No se puede escribir en el fichero de traza ", s.fileName, error);
    }
    s.cutLine = false;
    if (file.close() != 0)
        raiseIo("No se puede escribir en el fichero de traza ", s.fileName, errno);
    return true;
}

bool writeLine(TTraceLevel level, const char* msg, qsizetype msgSize, unsigned codePage) noexcept {
    if (!TraceEnabled(level))
        return false;
    try {
        const bool written = writeLineOrRaise(level, msg, msgSize, codePage);
        if (written)
            noteSuccess();
        return written;
    } catch (const Exception& e) {
        noteFailure(e.Message());
    } catch (const std::exception& e) {
        noteFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        noteFailure(QStringLiteral("error desconocido al escribir la traza"));
    }
    return false;
}

QString trimmedRight(const char* name) {
    QString text = QString::fromLatin1(name);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString replaceFirstPercent(QString base, const QString& by) {
    return base.replace(base.indexOf(QLatin1Char('%')), 1, by);
}

QString changeFileExt(const QString& fileName, const QString& ext) {
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? fileName.left(dot) : fileName) + ext;
}

QString demangledName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

} // namespace

bool Trace(TTraceLevel level, const QString& msg) noexcept {
    if (!TraceEnabled(level))
        return false;
    try {
        const QByteArray bytes = msg.toUtf8();
        return writeLine(level, bytes.constData(), bytes.size(), kUtf8CodePage);
    } catch (...) {
        noteFailure(QStringLiteral("sin memoria para la línea de traza"));
        return false;
    }
}

bool Trace(TTraceLevel level, const QByteArray& msg, unsigned codePage) noexcept {
    return writeLine(level, msg.constData(), msg.size(), codePage);
}

void InitTrace(TTraceLevel level, const QString& fileName, const QString& pattern, int keepCount,
               bool useFileDate, bool threadPrefix) {
    TraceState& s = state();
    // Taken although the start-up calls this while no other thread traces: it costs nothing and
    // keeps a late call from racing a writer.
    std::lock_guard<std::mutex> guard(s.lock);
    qel::detail::currentTraceLevel.store(level, std::memory_order_relaxed);
    s.fileName = fileName;
    s.encodedName = QFile::encodeName(fileName);
    s.pattern = pattern;
    s.keepCount = keepCount;
    s.useFileDate = useFileDate;
    threadPrefixOn.store(threadPrefix, std::memory_order_relaxed);
    s.opened = false;
    s.cutLine = false;
}

TTraceLevel SetTraceLevel(TTraceLevel newLevel) {
    TraceState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto previous =
        static_cast<TTraceLevel>(qel::detail::currentTraceLevel.load(std::memory_order_relaxed));
    if (newLevel != tlIgnore)
        qel::detail::currentTraceLevel.store(newLevel, std::memory_order_relaxed);
    return previous;
}

TTraceLevel TraceLevelFromName(const QString& name) {
    const QString lower = name.toLower();
    for (int level = 0; level < kLevelCount; ++level) {
        if (lower == trimmedRight(kEnglishNames[level]) ||
            lower == trimmedRight(kSpanishNames[level]))
            return static_cast<TTraceLevel>(level);
    }
    return tlNone;
}

QString TraceLevelName(TTraceLevel level, const QString& lang) {
    const int index = level >= 0 && level < kLevelCount ? level : tlNone;
    const bool spanish = lang.toUpper() == QLatin1String("ES");
    return trimmedRight(spanish ? kSpanishNames[index] : kEnglishNames[index]);
}

void TraceException(const std::exception* e) {
    if (!TraceEnabled(tlError))
        return;
    if (!e) {
        Trace(tlError, QStringLiteral("EXCEPCIÓN: null"));
        Trace(tlError, QStringLiteral("Stacktrace:\r\n\r\n?"));
        return;
    }
    const auto* ours = dynamic_cast<const Exception*>(e);
    const QString className =
        ours ? QString::fromLatin1(ours->ClassName()) : demangledName(typeid(*e));
    const QString message = ours ? ours->Message() : QString::fromLocal8Bit(e->what());
    Trace(tlError, QStringLiteral("EXCEPCIÓN: [") + className + QStringLiteral("] ") + message);

    // The first frame is where the exception object was built, i.e. where it was raised; the
    // frames after it are numbered from 1 (no source line information is at hand).
    QString stack = QStringLiteral("Stacktrace:\r\n\r\n");
    if (ours && !ours->StackFrames().empty()) {
        const auto& frames = ours->StackFrames();
        stack += Exception::FrameText(frames.front());
        for (size_t i = 1; i < frames.size(); ++i)
            stack += QStringLiteral("\r\n[") + QString::number(i) + QStringLiteral("] ") +
                     Exception::FrameText(frames[i]);
    } else {
        stack += QLatin1Char('?');
    }
    Trace(tlError, stack);
}

void RotateTraceFile(const QString& fileName, const QString& pattern, int keepCount,
                     bool changeExt) {
    if (!QFileInfo::exists(fileName))
        return;
    QString base = changeExt ? changeFileExt(fileName, pattern) : fileName + pattern;
    if (!base.contains(QLatin1Char('%')))
        base += QLatin1Char('%');

    if (keepCount <= 0) {
        const QString target = replaceFirstPercent(base, QString());
        QFile::remove(target);
        QFile::rename(fileName, target);
        return;
    }
    QString oldest;
    QDateTime oldestTime;
    for (int i = 0; i < keepCount; ++i) {
        const QString candidate = replaceFirstPercent(base, QString::number(i));
        const QFileInfo info(candidate);
        if (!info.exists()) {
            QFile::rename(fileName, candidate);
            return;
        }
        const QDateTime time = info.lastModified();
        if (oldest.isEmpty() || time < oldestTime) {
            oldest = candidate;
            oldestTime = time;
        }
    }
    QFile::remove(oldest);
    QFile::rename(fileName, oldest);
}

QString LastTraceFailure() {
    TraceFailureState& f = failureState();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.last;
}

void ClearTraceFailure() {
    TraceFailureState& f = failureState();
    std::lock_guard<std::mutex> guard(f.lock);
    f.last.clear();
    f.reported = false;
    f.armedAgain.store(true, std::memory_order_relaxed);
}

QByteArray TraceThreadPrefix(quint64 threadId) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray prefix(17, ' ');
    for (int i = 15; i >= 0; --i) {
        prefix[i] = kHex[threadId & 0xF];
        threadId >>= 4;
    }
    return prefix;
}

void SetTraceClock(TraceClock clock) {
    clockHook.store(clock, std::memory_order_relaxed);
}
