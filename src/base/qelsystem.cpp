/*
 * Answers questions about the machine, the user and the running program, and starts other
 * programs, using Qt, the environment and errno. Functions that give a configuration or program
 * folder end it with "/", so callers can append a file name directly; the profile folder has no
 * such ending. IsLocalIP and RaiseLastWinError raise EOSError, while the other functions report
 * failure through an empty text, false or a name that was not created. No state is kept between
 * calls.
 */
#include "base/qelsystem.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

QString ComputerName() {
    return QHostInfo::localHostName();
}

QString UserName() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString name = env.value(QStringLiteral("USERNAME"));
    // USERNAME takes precedence over USER; the result is empty when neither is set.
    return name.isEmpty() ? env.value(QStringLiteral("USER")) : name;
}

QString SystemErrorText(int code) {
    char buffer[512];
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

namespace {

QString WithTrailingSeparator(const QString& folder) {
    // An empty folder stays empty: adding "/" would turn "no folder" into the root directory.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

// The parameters as one text, the way a command line would show them (for the trace only).
QString ParamsTraceText(const QStringList& params) {
    QStringList shown;
    for (const QString& p : params)
        shown << (p.contains(QLatin1Char(' ')) ? QLatin1Char('"') + p + QLatin1Char('"') : p);
    return shown.join(QLatin1Char(' '));
}

} // namespace

QString UserProfileFolder() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

QString SystemConfigFolder() {
    // Qt lists the user's own folder first and the system folders after it by falling priority, so
    // the last is the most general: "/etc/xdg/" with the usual settings.
    const QStringList folders =
        QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    return WithTrailingSeparator(folders.isEmpty() ? QStringLiteral("/etc/xdg") : folders.last());
}

QString UserConfigFolder() {
    return WithTrailingSeparator(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString ProgramFileName() {
    // The application object knows the path once it exists; before that the kernel does.
    const QString path = QCoreApplication::instance()
                             ? QCoreApplication::applicationFilePath()
                             : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Symbolic links are resolved, so ProgramFolder gives the folder of the real file, not that of
    // a link used to start it. The canonical path is empty when the file no longer exists, and the
    // unresolved path then serves.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString ProgramFolder() {
    return WithTrailingSeparator(QFileInfo(ProgramFileName()).absolutePath());
}

QString DefaultSigningToolPath() {
    // Where the signing program puts itself on Linux: its command on the PATH, then its folder
    // under /usr/lib and /opt; then the stand-in installed beside this program.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("autofirma"));
    if (!onPath.isEmpty())
        return onPath;
    // The first executable candidate wins, so the order is the preference.
    for (const char* candidate : {"/usr/lib/AutoFirma/autofirma", "/usr/lib/autofirma/autofirma",
                                  "/opt/AutoFirma/autofirma", "/opt/autofirma/autofirma"})
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
            return QString::fromLatin1(candidate);
    const QString standIn = ProgramFolder() + QStringLiteral("qelautofirma");
    return QFileInfo(standIn).isExecutable() ? standIn : QString();
}

bool IsLocalIP(const QString& server) {
    Trace(tlTrace, "IsLocalIP (" + server + ")...");
    // The usual loopback spellings are settled here without a name lookup, which can block.
    if (server.toLower() == QLatin1String("localhost") || server == QLatin1String("127.0.0.1") ||
        server == QLatin1String("::1"))
        return true;

    const QString localName = ComputerName();
    QStringList localAddresses;
    // On Linux the host name often resolves to a loopback alias only, so the interfaces'
    // addresses are added: together they are what "this machine" answers to.
    const QHostInfo local = QHostInfo::fromName(localName);
    QList<QHostAddress> addresses = local.addresses();
    addresses += QNetworkInterface::allAddresses();
    for (const QHostAddress& a : addresses) {
        QHostAddress plain(a);
        // Link-local IPv6 addresses carry an interface: "fe80::1%eth0" becomes "fe80::1", so it
        // matches an address given without one.
        plain.setScopeId(QString());
        const QString text = plain.toString();
        if (!localAddresses.contains(text))
            localAddresses << text;
    }

    QString ip;
    QHostAddress literal;
    // Parsing an address and printing it again gives one spelling for the text comparison:
    // "0:0:0:0:0:0:0:1" becomes "::1".
    if (literal.setAddress(server)) {
        ip = literal.toString();
    } else {
        const QHostInfo info = QHostInfo::fromName(server);
        // A name that cannot be resolved raises instead of counting as remote, so callers must be
        // ready for the exception.
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            throw EOSError("IsLocalIP (" + server + "): " + info.errorString());
        QHostAddress chosen = info.addresses().first();
        // The first IPv4 address is preferred; the first address of any kind stays chosen when
        // there is none. Only this one address is compared, even if the name has several.
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = a;
                break;
            }
        ip = chosen.toString();
    }
    Trace(tlTrace, "...IsLocalIP: Server-IP: " + ip + " / LocalName: " + localName + " = " +
                       localAddresses.join(QLatin1Char(',')));
    return localAddresses.contains(ip) || ip == QLatin1String("127.0.0.1") ||
           ip == QLatin1String("::1");
}

bool ExecProgram(const QString& programFile, const QString& folder, const QStringList& params,
                 bool prependFolder, bool hidden) {
    Q_UNUSED(hidden);
    const QString dir = WithTrailingSeparator(folder);
    QString program = programFile;
    // Only a bare file name gets the folder: "tool" with "/opt/x" becomes "/opt/x/tool", while
    // "bin/tool" stays as it is.
    if (prependFolder && QFileInfo(program).fileName() == program)
        program = dir + program;
    Trace(tlTrace, "ExecProgram(" + program + ", " + dir + ", " + ParamsTraceText(params) + ")");
    if (program.isEmpty())
        return false;
    // True means the program was started, not that it succeeded; it runs on independently with
    // `dir` as its working directory. The parameters go as a list without a shell, so blanks in
    // them need no quotes.
    return QProcess::startDetached(program, params, dir);
}

QString GetNumberedFileName(const QString& folder, const QString& prefix,
                            const QString& extension) {
    QString base =
        folder.isEmpty() ? WithTrailingSeparator(QDir::tempPath()) : WithTrailingSeparator(folder);
    base += prefix.isEmpty() ? QStringLiteral("TMP") : prefix;
    for (qint64 n = 0;; ++n) {
        // Five digits are a minimum width: 7 gives "00007", and 100000 simply grows to six digits.
        // `extension` is appended as it is, so it must bring its own dot.
        const QString candidate =
            base + QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0')) + extension;
        QFile file(candidate);
        // Creating the file is the test: another process or thread cannot take the same name
        // between a check and the caller's write.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        // Opening failed although nothing has this name, for example because the folder is missing
        // or not writable. Higher numbers would fail too and the loop would never end, so the name
        // is returned without a file. A dangling link does not "exist" but occupies its name,
        // hence the second test.
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            return candidate;
    }
}

void RaiseLastWinError(const QString& message) {
    // errno is saved before the text is built, since later calls may overwrite it. For the same
    // reason, call this directly after the failed operation. With the message "Open" and code 2
    // the text begins "Open (2): ".
    const int code = errno;
    QString text = message + " (" + QString::number(unsigned(code)) + ")";
    const QString system = SystemErrorText(code);
    if (!system.isEmpty())
        text += ": " + system;
    throw EOSError(text);
}
