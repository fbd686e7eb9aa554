// Trace lines of a test, captured: while a TraceCapture lives, every level goes to a file in its
// own temporary folder; the trace is switched off again when it ends.
#pragma once

#include "base/trace.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class TraceCapture {
public:
    TraceCapture() {
        file_ = dir_.filePath(QStringLiteral("t.log"));
        InitTrace(tlAll, file_, QString(), -1, false, false);
    }
    ~TraceCapture() { InitTrace(tlNone, QString(), QString(), -1, false, false); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The whole file written so far: a text's own line breaks stay inside its trace line.
    QString Text() const {
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The texts of the lines written so far, without their time and level prefix.
    QStringList Lines() const {
        QFile f(file_);
        QStringList result;
        if (!f.open(QIODevice::ReadOnly))
            return result;
        const QString text = QString::fromUtf8(f.readAll());
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const qsizetype p = line.indexOf(QStringLiteral("65001): "));
            if (p >= 0)
                result << line.mid(p + 8);
        }
        return result;
    }

private:
    QTemporaryDir dir_;
    QString file_;
};
