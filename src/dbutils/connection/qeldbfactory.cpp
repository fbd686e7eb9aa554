/*
 * Turns the connection texts of the configuration into attach names, asks the server what it is,
 * and builds the database, transaction and query objects for private work. A text is split into
 * its parts, rebuilt as an attach name and used for a services query; the version found there
 * decides the character set of the new attachment. The client library record is shared by the
 * whole process and is filled by whichever call needs it first. The factory and the procedure
 * check call each other: the check borrows a statement from the factory, and the factory runs the
 * check before it records a new connection. That nesting ends because the check passes a connected
 * database and no connection information.
 */
#include "dbutils/connection/qeldbfactory.h"

#include "fbaccess/ibcustomdataset.h"

#include "base/trace.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibclientlib.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibservice.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

#include <QFileInfo>

namespace {

const QString kLocalhost = QStringLiteral("localhost");
const QString kSysdba = QStringLiteral("SYSDBA");

// The program's own exceptions carry their text as a QString, so it is taken from there without a
// conversion; other exceptions offer only bytes, read in the local 8-bit encoding.
QString ExceptionText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

// ---------------------------------------------------------------------------------------------
// Client library

TIBClientLibInfo ReadClientRecord() {
    TIBClientLibInfo record;
    record.LibName = IBClientLibraryFile();
    if (!record.LibName.isEmpty()) {
        // The detour through quint32 keeps the low 32 bits, so a file of 3,000,000,000 bytes is
        // recorded as -1,294,967,296.
        record.LibSize =
            static_cast<qint32>(static_cast<quint32>(QFileInfo(record.LibName).size()));
        record.LibVersion = IBClientLibraryVersion(record.LibName);
        Trace(tlTrace, QStringLiteral("ReadIBClientInfo libraryname: ") + record.LibName +
                           QStringLiteral(" ver. ") + record.LibVersion +
                           QStringLiteral(", Size: ") + QString::number(record.LibSize));
    }
    // Asked even when no library name was found; name and version then stay empty and the size 0.
    record.Embedded = IBEngineServesLocalPaths();
    return record;
}

// ---------------------------------------------------------------------------------------------
// Factory helpers

// The catalogue holds unquoted names in upper case and quoted ones without their quotes.
QString CatalogName(const QString& name) {
    const QString quoted = QuoteSQLName(name, false);
    // Removes the outer quotes and halves the doubled inner ones: a quoted "My""Proc" becomes
    // My"Proc. The size test keeps a lone quote character from counting as both the opening and
    // the closing one.
    if (quoted.size() >= 2 && quoted.startsWith(QLatin1Char('"')) &&
        quoted.endsWith(QLatin1Char('"')))
        return quoted.mid(1, quoted.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    return quoted;
}

// Runs in the database's internal transaction, so the caller's own transaction takes no part in
// the record. ExecProc compares the number of inputs with the catalogue: the procedure must take
// six, and further ones only from the point where a default is declared, otherwise it raises and
// the factory call fails with it. The `true` makes ExecProc commit with CommitRetaining if the
// internal transaction was already active.
void RecordConnection(TIBDatabase* database, const QString& connectionInfo) {
    Variant outputs;
    ExecProc(database->InternalTransaction(), QStringLiteral("Z_SET_CONEXION"),
             VarArrayOf({Variant(connectionInfo), Variant::Null(), Variant::Null(), Variant::Null(),
                         Variant::Null(), Variant::Null()}),
             true, outputs);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Connection texts

bool SplitDBFullName(const QString& fullName, QString& server, QString& service, QString& folder,
                     QString& fileName, QString& path) {
    // These four are emptied before `fullName` is read, so the caller must not pass the same
    // variable for `fullName` and one of them. `path` needs no clearing because both branches
    // below assign it.
    server.clear();
    service.clear();
    folder.clear();
    fileName.clear();
    const qsizetype colon = fullName.indexOf(QLatin1Char(':'));
    // A ":" as 1st or 2nd character is a drive letter (or nothing), not a server.
    const bool local = colon < 2;
    if (local) {
        server = kLocalhost;
        path = fullName;
    } else {
        // Only the first ":" divides, so a drive letter in the path survives:
        // "srv/3051:C:\data\x.fdb" gives server "srv", service "3051" and path "C:\data\x.fdb".
        const QString piece = fullName.left(colon);
        path = fullName.mid(colon + 1);
        const qsizetype slash = piece.indexOf(QLatin1Char('/'));
        server = slash < 0 ? piece : piece.left(slash);
        if (slash >= 0)
            service = piece.mid(slash + 1);
    }
    // Catches both a text without "/" and one with nothing after it, such as "srv/:x.fdb".
    if (service.isEmpty())
        service = QLatin1String(kDefaultDBService);
    qsizetype separator = path.lastIndexOf(QLatin1Char('/'));
    if (separator < 0)
        separator = path.lastIndexOf(QLatin1Char('\\'));
    if (separator < 0) {
        folder = QStringLiteral(".");
        fileName = path;
    } else {
        // For a file in the root, such as "/x.fdb", the folder is empty; BuildDBFullName adds the
        // separator again, so the result is still a root path.
        folder = path.left(separator);
        fileName = path.mid(separator + 1);
    }
    return local;
}

QString BuildDBFullName(const QString& fullName, const QString& otherFile) {
    if (otherFile.isEmpty())
        return {};
    // A drive letter has its ":" at index 1 and so does not count as a server here; "D:\y.fdb"
    // goes on to the test for paths below.
    if (otherFile.indexOf(QLatin1Char(':')) >= 2)
        return otherFile;
    QString server, service, folder, fileName, path;
    SplitDBFullName(fullName, server, service, folder, fileName, path);
    QString result = server;
    if (service != QLatin1String(kDefaultDBService))
        result += QLatin1Char('/') + service;
    result += QLatin1Char(':');
    if (otherFile.contains(QLatin1Char(':')) || otherFile.contains(QLatin1Char('\\')) ||
        otherFile.contains(QLatin1Char('/')))
        return result + otherFile;
    // The whole path decides the separator, not the one the split used. With
    // "srv/3051:/data/x.fdb" and "y.fdb" the result is "srv/3051:/data/y.fdb"; with the bare path
    // "x.fdb" the folder is ".", which gives "localhost:./y.fdb".
    const QChar separator = path.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    return result + folder + separator + otherFile;
}

// Applying this to its own result changes nothing, which lets the factory pass the finished name
// on to ReadIBServerInfo. Once "localhost/" is written out, the name no longer counts as local, so
// the services query takes the same route as the attachment.
QString DBAttachName(const QString& connectionText) {
    QString server, service, folder, fileName, path;
    if (SplitDBFullName(connectionText, server, service, folder, fileName, path) &&
        IBClientIsEmbedded())
        return connectionText;
    return server + QLatin1Char('/') + service + QLatin1Char(':') + path;
}

// ---------------------------------------------------------------------------------------------
// Server information

void ParseIBServerVersion(const QString& implementation, const QString& serverVersion,
                          TIBServerInfo& info) {
    // Sets only what it can read and resets nothing, so `info` should come in freshly initialised,
    // as ReadIBServerInfo does it.
    const QString upper = implementation.toUpper();
    if (upper.contains(QLatin1String("INTERBASE")))
        info.Kind = DBTYPE_IB;
    else if (upper.contains(QLatin1String("FIREBIRD")))
        info.Kind = DBTYPE_FB;
    const qsizetype blank = serverVersion.indexOf(QLatin1Char(' '));
    info.Version = blank < 0 ? serverVersion : serverVersion.left(blank);

    const qsizetype dash = info.Version.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return;
    info.OSName = info.Version.left(dash);
    if (info.OSName == QLatin1String("LI"))
        info.OSName = QStringLiteral("Linux");
    else if (info.OSName == QLatin1String("WI"))
        info.OSName = QStringLiteral("Windows");
    // The "-" and the letter after it (V release, T test build) come before the numbers.
    QString rest = info.Version.mid(dash + 2);
    // For "WI-V2.5.9.27139" the dash is at 2, so `rest` starts at index 4 with "2.5.9.27139"; its
    // first dot ends the major number 2.
    qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return;
    bool ok = false;
    const int major = rest.left(dot).toInt(&ok);
    if (!ok)
        return;
    info.Major = major;
    rest = rest.mid(dot + 1);
    // A minor number is taken only when another dot follows it: "5.9.27139" gives 5, while the "0"
    // left from "LI-V3.0" returns here with Minor unchanged.
    dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return;
    const int minor = rest.left(dot).toInt(&ok);
    if (ok)
        info.Minor = minor;
}

// 2.1 gives false, 2.5 and 3.0 give true. A server that could not be read has an unknown kind and
// gives false, so the attachment then names no character set.
bool ServerTakesWin1252(const TIBServerInfo& info) {
    return info.Kind == DBTYPE_FB && (info.Major > 2 || (info.Major == 2 && info.Minor >= 5));
}

bool ReadIBServerInfo(const QString& databaseName, const QString& user, const QString& password,
                      TIBServerInfo& info) {
    // Clears what an earlier call left, so after a failure the caller finds defaults and not
    // another server's data.
    info = TIBServerInfo();
    bool result = false;
    Trace(tlTrace, QStringLiteral("Read type and version of database server..."));
    try {
        QString server, service, folder, fileName, path;
        const bool local = SplitDBFullName(databaseName, server, service, folder, fileName, path);
        // The embedded engine answers the services manager in-process.
        const QString serviceName =
            local && IBClientIsEmbedded()
                ? QStringLiteral("service_mgr")
                : server + QLatin1Char('/') + service + QStringLiteral(":service_mgr");
        // A failure here reaches the outer handler and skips both queries. Each query below has a
        // handler of its own, so a failed version query still lets the base folder be read.
        TIBServiceManager manager(serviceName, user, password);

        try {
            const auto answers =
                manager.Query({TIBServiceItem::Implementation, TIBServiceItem::ServerVersion});
            ParseIBServerVersion(answers.value(TIBServiceItem::Implementation),
                                 answers.value(TIBServiceItem::ServerVersion), info);
            // Means that the service answered and the answer was parsed; an unknown server type or
            // unreadable version numbers still count as success.
            result = true;
            if (info.Kind == DBTYPE_IB)
                Trace(tlTrace, QStringLiteral("Interbase server"));
            else if (info.Kind == DBTYPE_FB)
                Trace(tlTrace, QStringLiteral("Firebird server"));
            else
                Trace(tlWarning, QStringLiteral("Unknown database server type"));
            Trace(tlTrace, QStringLiteral("  Version: ") + info.Version + QStringLiteral(" (") +
                               QString::number(info.Major) + QLatin1Char('.') +
                               QString::number(info.Minor) + QLatin1Char(')'));
            Trace(tlTrace, QStringLiteral("  System: ") + info.OSName);
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("Cannot read server information: ") + ExceptionText(e));
        }

        // The comparison is case-sensitive: "sysdba" gets no base folder. A failure in this part
        // leaves `result` as the version query set it.
        if (user == kSysdba) {
            try {
                const auto answers = manager.Query({TIBServiceItem::GetEnv});
                info.BaseLocation = answers.value(TIBServiceItem::GetEnv);
                Trace(tlTrace, QStringLiteral("  Base location: ") + info.BaseLocation);
            } catch (const std::exception& e) {
                Trace(tlError,
                      QStringLiteral("Cannot read server base location: ") + ExceptionText(e));
            }
        }
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("Could not read server information: ") + ExceptionText(e));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Client library

const TIBClientLibInfo& IBClientLibInfo() {
    // Initialised on the first call only. If the read raises, the language leaves the record
    // uninitialised and the next call tries again.
    static const TIBClientLibInfo record = ReadClientRecord();
    return record;
}

void ReadIBClientInfo() {
    IBClientLibInfo();
}

bool IBClientIsEmbedded() {
    return IBClientLibInfo().Embedded;
}

// ---------------------------------------------------------------------------------------------
// Factory

namespace {
// The factory for either kind of query: a plain statement or a buffered query dataset.
template <class Query>
bool CreateDBComponentsFor(const QString& connectionText, const QString& user, const QString& role,
                           const QString& password, TIBDatabase*& database,
                           TIBTransaction*& transaction, Query*& query, bool startTransaction,
                           bool readWrite, bool concurrency, const QString& connectionInfo) {
    // These flags tell the handler below which objects belong to this call. Each is set right
    // after its `new`, so a failure in any later step releases the object.
    bool createdDatabase = false;
    bool createdTransaction = false;
    bool createdQuery = false;
    bool wasActive = false;
    try {
        if (!database) {
            const QString name = DBAttachName(connectionText);
            TIBServerInfo server;
            // The result is ignored on purpose of the flow: a failed read only means no character
            // set line, and the attachment is still tried. It must come before the parameters are
            // filled, since they depend on the version.
            ReadIBServerInfo(name, user, password, server);
            database = new TIBDatabase();
            createdDatabase = true;
            database->SetDatabaseName(name);
            Trace(tlAll, QStringLiteral("CreateDBComponents new.DB(") + name + QLatin1Char(')'));
            database->SetLoginPrompt(false);
            TStringList& params = database->Params();
            params.Clear();
            params.Add(QStringLiteral("user_name=") + user);
            params.Add(QStringLiteral("password=") + password);
            if (!role.isEmpty())
                params.Add(QStringLiteral("sql_role_name=") + role);
            if (ServerTakesWin1252(server))
                params.Add(QStringLiteral("lc_ctype=WIN1252"));
        }

        // Separate from `createdDatabase`, because a given but disconnected database is also
        // connected here, and its connection is then recorded too.
        bool openedHere = false;
        if (!database->Connected()) {
            database->Open();
            openedHere = true;
        }

        if (!transaction) {
            transaction = new TIBTransaction();
            createdTransaction = true;
            // Releasing the database before the transaction must not commit pending work.
            transaction->SetDefaultAction(TARollback);
            TStringList& params = transaction->Params();
            params.Clear();
            // Without this line the transaction is read-write, which is the server's default.
            if (!readWrite)
                params.Add(QStringLiteral("read"));
            // A lock conflict raises at once instead of waiting for the other transaction to end.
            params.Add(QStringLiteral("nowait"));
            if (concurrency) {
                params.Add(QStringLiteral("concurrency"));
            } else {
                params.Add(QStringLiteral("rec_version"));
                params.Add(QStringLiteral("read_committed"));
            }
            transaction->SetDefaultDatabase(database);
        }
        // A given database keeps the default transaction it has. For a new one this must happen
        // before the procedure check below, which works in the default transaction.
        if (createdDatabase)
            database->SetDefaultTransaction(transaction);

        // A transaction started here is reported as not active, which leaves ending it to the
        // caller.
        if (transaction->Active())
            wasActive = true;
        else if (startTransaction)
            transaction->StartTransaction();

        if (!query) {
            query = new Query();
            createdQuery = true;
        }
        // If either link is missing both are set, so the query cannot end up with a database and a
        // transaction from different sources. A query that has both keeps them, even if they
        // differ from the ones passed in.
        if (!query->Database() || !query->Transaction()) {
            query->SetDatabase(database);
            query->SetTransaction(transaction);
        }

        // Comes after the start of the transaction: the check finds an active default transaction
        // and leaves it running. If the caller did not ask for a start, the check starts it and
        // rolls it back again, so it is handed out inactive.
        if (openedHere && !connectionInfo.isEmpty() &&
            ExisteProcedimiento(database, QStringLiteral("Z_SET_CONEXION")))
            RecordConnection(database, connectionInfo);
    } catch (...) {
        // Released in reverse order of use, the query before its transaction and that before its
        // database. A given database connected by this call stays connected. FreeDBComponent
        // swallows failures of the closing steps, so the rethrow passes on the original exception.
        if (createdQuery)
            FreeDBComponent(query);
        if (createdTransaction)
            FreeDBComponent(transaction);
        if (createdDatabase)
            FreeDBComponent(database);
        throw;
    }
    return wasActive;
}
} // namespace

bool CreateDBComponents(const QString& connectionText, const QString& user, const QString& role,
                        const QString& password, TIBDatabase*& database,
                        TIBTransaction*& transaction, TIBSQL*& query, bool startTransaction,
                        bool readWrite, bool concurrency, const QString& connectionInfo) {
    // The declared type of `query` selects the template instance, so even an empty variable tells
    // which class to create.
    return CreateDBComponentsFor(connectionText, user, role, password, database, transaction, query,
                                 startTransaction, readWrite, concurrency, connectionInfo);
}

bool CreateDBComponents(const QString& connectionText, const QString& user, const QString& role,
                        const QString& password, TIBDatabase*& database,
                        TIBTransaction*& transaction, TIBQuery*& query, bool startTransaction,
                        bool readWrite, bool concurrency, const QString& connectionInfo) {
    return CreateDBComponentsFor(connectionText, user, role, password, database, transaction, query,
                                 startTransaction, readWrite, concurrency, connectionInfo);
}

void FreeDBComponent(QObject*& object) {
    if (!object)
        return;
    try {
        // The real class is found at run time, because callers of the template overload arrive
        // here with a plain QObject pointer. An object of another class is just deleted.
        if (auto* database = qobject_cast<TIBDatabase*>(object)) {
            if (database->Connected())
                database->Close();
        } else if (auto* transaction = qobject_cast<TIBTransaction*>(object)) {
            if (transaction->Active())
                transaction->Rollback();
        } else if (auto* sql = qobject_cast<TIBSQL*>(object)) {
            if (sql->Open())
                sql->Close();
        } else if (auto* dataset = qobject_cast<TIBQuery*>(object)) {
            if (dataset->Active())
                dataset->Close();
        }
    } catch (...) {
        // The object goes anyway; its destructor releases what is left.
    }
    delete object;
    object = nullptr;
}

bool ExisteProcedimiento(TIBDatabase* database, const QString& procedureName) {
    if (!database)
        throw Exception(QStringLiteral("WRONG_PARAMETER"));
    TIBDatabase* db = database;
    // Kept for comparison: if the factory puts another transaction into `transaction`, it made
    // that one because there was no default.
    TIBTransaction* const given = database->DefaultTransaction();
    TIBTransaction* transaction = given;
    TIBSQL* query = nullptr;
    // Asks for a started transaction. If this call raises, `cleanup` does not exist yet, and the
    // factory has already released what it created.
    const bool wasActive =
        CreateDBComponents({}, {}, {}, {}, db, transaction, query, true, true, false, {});
    // Runs on return and on an exception alike. The statement goes before the rollback, and a
    // transaction that was active on entry is not touched. Nothing may escape from the destructor,
    // since an exception thrown during unwinding would end the program.
    struct Cleanup {
        TIBSQL*& query;
        TIBTransaction*& transaction;
        TIBTransaction* given;
        bool wasActive;
        ~Cleanup() {
            FreeDBComponent(query);
            if (!wasActive && transaction) {
                try {
                    if (transaction->Active())
                        transaction->Rollback();
                } catch (...) {
                    // A failed rollback must not hide the routine's own outcome.
                }
            }
            // Without a default transaction the inner call made one: it is ours to release.
            if (transaction != given)
                FreeDBComponent(transaction);
        }
    } cleanup{query, transaction, given, wasActive};

    query->SetSQLText(QStringLiteral("select 1 as EXISTE from RDB$PROCEDURES where "
                                     "RDB$PROCEDURE_NAME = :procedureName "));
    query->ParamByName(QStringLiteral("procedureName")).SetAsString(CatalogName(procedureName));
    query->ExecQuery();
    // One row is enough to prove the procedure exists; the state is read before Close ends the
    // result set.
    const bool exists = !query->Eof();
    query->Close();
    return exists;
}
