// The real gzip tool as the judge of a compressed body.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// What `gzip -d` makes of a body: its output, or an empty text when it refuses it.
inline QByteArray GzipD(const QByteArray& comprimido) {
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-d"), QStringLiteral("-c")});
    if (!gzip.waitForStarted(10000))
        return QByteArray();
    gzip.write(comprimido);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(30000) || gzip.exitStatus() != QProcess::NormalExit ||
        gzip.exitCode() != 0)
        return QByteArray();
    return gzip.readAllStandardOutput();
}
