// Temporary stand-in for the trace writer, so that this branch links on its own. It writes plain
// lines to the file named by InitTrace; the real writer replaces this file.
#include "startup/trace.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QThread>

namespace {
// Held by Trace, InitTrace and SetTraceLevel, so that a line is checked and written against one
// consistent set of the values below.
QMutex traceMutex;
TTraceLevel currentLevel = tlNone;
QString traceFile;
// Stays false until InitTrace runs, so a level set through SetTraceLevel alone writes nothing.
bool assigned = false;
} // namespace

// tlNone is the highest value, so without the first test a message at tlNone would pass. The
// output is not considered: Trace may still return false.
bool TraceEnabled(TTraceLevel level) noexcept {
    return currentLevel != tlNone && level >= currentLevel;
}

bool Trace(TTraceLevel level, const QByteArray& msg, unsigned codePage) {
    QMutexLocker lock(&traceMutex);
    if (currentLevel == tlNone || level < currentLevel || !assigned)
        return false;
    QByteArray line = QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss.zzz").toUtf8() +
                      " (" + QByteArray::number(int(level)) + ", " +
                      QByteArray::number(codePage) + "): " + msg + "\n";
    if (traceFile.isEmpty()) {
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
        return true;
    }
    // Opened for each line and closed by its destructor before the lock is released.
    QFile f(traceFile);
    if (!f.open(QIODevice::Append))
        return false;
    f.write(line);
    return true;
}

// Must not lock here: the byte overload takes traceMutex, which is not recursive.
bool Trace(TTraceLevel level, const QString& msg) { return Trace(level, msg.toUtf8(), 65001); }

void InitTrace(TTraceLevel level, const QString& fileName, const QString&, int, bool, bool) {
    QMutexLocker lock(&traceMutex);
    currentLevel = level;
    traceFile = fileName;
    assigned = fileName != ".";
}

TTraceLevel SetTraceLevel(TTraceLevel newLevel) {
    QMutexLocker lock(&traceMutex);
    TTraceLevel old = currentLevel;
    // Passing tlIgnore only queries the level.
    if (newLevel != tlIgnore)
        currentLevel = newLevel;
    return old;
}

TTraceLevel TraceLevelFromName(const QString&) { return tlNone; }
QString TraceLevelName(TTraceLevel, const QString&) { return QString(); }
void TraceException(const std::exception* e) {
    if (e)
        Trace(tlError, QString::fromUtf8(e->what()));
}
void RotateTraceFile(const QString&, const QString&, int, bool) {}
