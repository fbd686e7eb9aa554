/*
 * Asks a control service about a database over a socket and works out where a server keeps its
 * security databases. Both requests are one line ended by CR LF, answered by text up to a ";", and
 * share ReceiveAnswer and SendBytes. GetSecurityDB builds the paths from what the server reports,
 * turns to the service only when no base location is known, and then checks the result by
 * attaching to it.
 */
#include "dbutils/connection/qelcontrolservice.h"

#include "base/qelcrypt.h"
#include "base/qelsockets.h"
#include "base/trace.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exceptions.h"

#include <QDeadlineTimer>

namespace {

// The service speaks 8-bit text.
constexpr unsigned kWireCodePage = 1252;
// An answer longer than this without its ";" is no answer.
constexpr qsizetype kMaxAnswer = 64 * 1024;

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

QString ExceptionText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

// The text before the first ";" received within `timeoutMs`; empty when the time ran out or the
// peer closed the connection first.
QString ReceiveAnswer(TSocketHandler& socket, int timeoutMs) {
    // One deadline covers all the reads, so a peer that sends slowly cannot stretch the wait. With
    // 3000 ms allowed and 1000 ms spent, the next Recv gets 2000 ms.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray received;
    char buffer[512];
    for (;;) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return {};
        socket.Timeout = int(remaining);
        const qint64 count = socket.Recv(buffer, sizeof buffer);
        if (count <= 0)
            return {};
        received.append(buffer, count);
        // An answer may arrive in pieces: "MA" followed by "L;" gives "MAL". Text after the ";" is
        // dropped, and a lone ";" looks the same to the caller as no answer.
        const qsizetype end = received.indexOf(';');
        if (end >= 0)
            return CodePageToString(received.left(end), kWireCodePage);
        if (received.size() > kMaxAnswer)
            return {};
    }
}

void SendBytes(TSocketHandler& socket, const QByteArray& bytes) {
    // A partial send counts as a failure; the rest is not retried.
    if (socket.Send(bytes.constData(), bytes.size()) != bytes.size())
        throw ESocketError(QStringLiteral("Send error: ") + socket.LastErrorText());
}

struct DBNameParts {
    QString server, service, folder, fileName, path;
    bool local = false;
    explicit DBNameParts(const QString& dbName) {
        local = SplitDBFullName(dbName, server, service, folder, fileName, path);
    }
    // Server "srv" and service "3050" give "srv/3050:", ready to be put before a path on that
    // server.
    QString Prefix() const { return server + QLatin1Char('/') + service + QLatin1Char(':'); }
};

// Attaches `name` read-only and releases everything again; false when it cannot be attached.
bool CanAttach(const QString& name, const QString& user, const QString& password) {
    // The pointers start as null so that the factory creates all three components. A failure to
    // attach is an expected outcome here and is traced at tlTrace, not as an error.
    TIBDatabase* database = nullptr;
    TIBTransaction* transaction = nullptr;
    TIBSQL* query = nullptr;
    try {
        CreateDBComponents(name, user, {}, password, database, transaction, query, false, false,
                           false, {});
    } catch (const std::exception& e) {
        Trace(tlTrace, QStringLiteral("GetSecurityDB: ") + ExceptionText(e));
        return false;
    }
    FreeDBComponent(query);
    FreeDBComponent(transaction);
    FreeDBComponent(database);
    return true;
}

// True when the server's security database holds the program's user table.
bool HoldsUserTable(const QString& name, const QString& user, const QString& password) {
    TIBDatabase* database = nullptr;
    TIBTransaction* transaction = nullptr;
    TIBSQL* query = nullptr;
    // Holds references, not copies, so it sees the pointers the factory stores later and frees
    // them on every exit, the query and transaction before the database. Exceptions pass on to
    // GetSecurityDB.
    struct Release {
        TIBDatabase*& database;
        TIBTransaction*& transaction;
        TIBSQL*& query;
        ~Release() {
            FreeDBComponent(query);
            FreeDBComponent(transaction);
            FreeDBComponent(database);
        }
    } release{database, transaction, query};
    CreateDBComponents(name, user, {}, password, database, transaction, query, true, false, false,
                       {});
    query->SetSQLText(QStringLiteral(
        "select 1 as indic from RDB$RELATIONS where RDB$RELATION_NAME = 'USER_PW' "));
    query->ExecQuery();
    // The select yields a row only when a relation named USER_PW exists, so an immediate Eof means
    // it does not.
    const bool found = !query->Eof();
    query->Close();
    transaction->Commit();
    return found;
}

} // namespace

int TestDB(const QString& dbName, const QString& user, const QString& password,
           const TCastrelEndpoint& endpoint) {
    // 1 stands for "no verdict" and is what a short code, a failed connection, a missing answer or
    // an exception returns. An answer of MTO gives -2, MAL gives -1 and other text gives 0.
    int result = 1;
    try {
        const DBNameParts parts(dbName);
        const qsizetype dot = parts.fileName.lastIndexOf(QLatin1Char('.'));
        // Drops the extension and the first three characters: "xyz1234.fdb" gives "1234".
        // "xyz12.fdb" leaves only "12", so the function returns 1 without connecting.
        const QString code = (dot < 0 ? parts.fileName : parts.fileName.left(dot)).mid(3);
        if (code.size() < 3)
            return result;

        TSocketHandler socket;
        socket.Timeout = endpoint.ConnectTimeoutMs;
        try {
            socket.Connect(parts.server, endpoint.Port);
        } catch (const ESocketError&) {
            Trace(tlTrace,
                  QStringLiteral("TestDB: no se puede conectar con el servidor ") + parts.server);
            return result;
        }

        // Optional fields follow in a fixed order, for example "LOCK:1234;svc;ann;16" for a
        // 16-byte cipher. The service is left out when it is the default one, and a password is
        // sent only along with a user.
        QString line = QStringLiteral("LOCK:") + code;
        if (parts.service != QLatin1String(kDefaultDBService))
            line += QLatin1Char(';') + parts.service;
        QByteArray cipher;
        if (!user.isEmpty()) {
            line += QLatin1Char(';') + user;
            if (!password.isEmpty()) {
                cipher = CryptPw(password);
                line += QLatin1Char(';') + QString::number(cipher.size());
            }
        }
        Trace(tlTrace, QStringLiteral("TestDB enviar string '") + line + QLatin1Char('\''));
        SendBytes(socket, StringToCodePage(line, kWireCodePage) + kCrLf);
        // The cipher is binary and goes after the line without a terminator; the length announced
        // in the line tells where it ends.
        if (!cipher.isEmpty()) {
            Trace(tlTrace, QStringLiteral("Enviar cryptPasswd (") + QString::number(cipher.size()) +
                               QStringLiteral(" bytes)"));
            SendBytes(socket, cipher);
        }

        const QString answer = ReceiveAnswer(socket, endpoint.LockAnswerMs);
        Trace(tlTrace, QStringLiteral("Recibido '") + answer + QLatin1Char('\''));
        if (answer == QLatin1String("MTO"))
            result = -2;
        else if (answer == QLatin1String("MAL"))
            result = -1;
        else if (!answer.isEmpty())
            result = 0;
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TestDB Exception: ") + ExceptionText(e));
        result = 1;
    }
    return result;
}

bool AskCastrelSecDB(const QString& dbName, QString& qelvoSecDB, const TCastrelEndpoint& endpoint) {
    qelvoSecDB.clear();
    bool result = false;
    try {
        const DBNameParts parts(dbName);
        TSocketHandler socket;
        socket.Timeout = endpoint.ConnectTimeoutMs;
        socket.Connect(parts.server, endpoint.Port);
        // True means only that the connection was made. It stays true if the exchange then fails,
        // so the caller has to look at qelvoSecDB for the location itself.
        result = true;
        SendBytes(socket,
                  StringToCodePage(QStringLiteral("QELVO_SEC:") + parts.service, kWireCodePage) +
                      kCrLf);
        const QString answer = ReceiveAnswer(socket, endpoint.SecAnswerMs);
        if (!answer.isEmpty() && answer != QLatin1String("ERROR"))
            qelvoSecDB = parts.Prefix() + answer;
    } catch (...) {
        // The caller only wants the location when there is one.
    }
    return result;
}

QString SecurityDBFileName(TDBTYPE kind, int major) {
    if (kind == DBTYPE_IB)
        return major < 7 ? QStringLiteral("isc4.gdb") : QStringLiteral("admin.ib");
    if (kind == DBTYPE_FB) {
        if (major < 2)
            return QStringLiteral("security.fdb");
        return major < 3 ? QStringLiteral("security2.fdb") : QStringLiteral("security3.fdb");
    }
    // For other server kinds the name is empty, and GetSecurityDB then leaves securityDB empty.
    return {};
}

bool GetSecurityDB(const QString& dbName, const QString& user, const QString& password,
                   QString& securityDB, QString& qelvoSecDB, bool& securityDBChanged,
                   bool askCastrel, const TCastrelEndpoint& endpoint) {
    securityDB.clear();
    qelvoSecDB.clear();
    securityDBChanged = false;
    try {
        const DBNameParts parts(dbName);
        const bool local = parts.local && IBClientIsEmbedded();
        TIBServerInfo server;
        if (!ReadIBServerInfo(dbName, user, password, server))
            return false;
        // The separator follows the server's system, not the client's, because the paths are
        // opened on the server.
        const QChar sep =
            server.OSName == QLatin1String("Windows") ? QLatin1Char('\\') : QLatin1Char('/');

        QString base = server.BaseLocation;
        if (!base.isEmpty()) {
            // A trailing separator is removed so that it is not doubled below. Base "/opt/fb/" on
            // "srv/3050:" with Firebird 2 gives "srv/3050:/opt/fb/security2.fdb".
            if (base.endsWith(QLatin1Char('\\')) || base.endsWith(QLatin1Char('/')))
                base.chop(1);
            const QString prefix = local ? QString() : parts.Prefix();
            const QString name = SecurityDBFileName(server.Kind, server.Major);
            if (!name.isEmpty())
                securityDB = prefix + base + sep + name;
            qelvoSecDB = prefix + base + sep + QLatin1String(kQelvoSecDBFile);
        }

        // qelvoSecDB is still empty here only when the server reported no base location.
        if (!local && askCastrel && qelvoSecDB.isEmpty())
            AskCastrelSecDB(dbName, qelvoSecDB, endpoint);

        // Up to this point the name is only a guess or the service's word, so it is kept only if
        // it can be attached with these credentials.
        if (!qelvoSecDB.isEmpty() && !CanAttach(qelvoSecDB, user, password))
            qelvoSecDB.clear();

        // Only these servers are searched for the user table inside their own security database.
        // When it is there, both outputs name the same file and securityDBChanged is true.
        const bool oldServer =
            server.Kind == DBTYPE_IB || (server.Kind == DBTYPE_FB && server.Major < 2);
        if (qelvoSecDB.isEmpty() && !securityDB.isEmpty() && oldServer) {
            try {
                if (HoldsUserTable(securityDB, user, password)) {
                    securityDBChanged = true;
                    qelvoSecDB = securityDB;
                }
            } catch (const std::exception& e) {
                Trace(tlTrace, QStringLiteral("GetSecurityDB: ") + ExceptionText(e));
                // A security database that cannot be queried is not reported, yet the function
                // still returns true because the server information was read.
                securityDB.clear();
            }
        }
        return true;
    } catch (...) {
        // The outputs are emptied before the exception passes on, so the caller never sees a
        // half-filled result.
        securityDB.clear();
        qelvoSecDB.clear();
        securityDBChanged = false;
        throw;
    }
}
