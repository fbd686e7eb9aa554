#pragma once
// Private database work: the component factory that hands out an attachment, a transaction and a
// statement, the connection texts of the configuration, and what the factory must know before it
// attaches (the database server's kind and version, the loaded Firebird client library).
//
// Connection text: a server, optionally "/" and a service (port number or service name), then ":"
// and the path on the server. When the first ":" is the 1st or 2nd character, or there is none
// (C:\data\x.fdb, /data/x.fdb, x.fdb), the text has no server part: it is a local path on
// "localhost". The default service is "gds_db".
//
// Objects handed out are created without an owner; the caller owns them and gives each back with
// FreeDBComponent. Main thread only.

#include <QString>
#include <QtGlobal>
#include <concepts>

class QObject;
class TIBDatabase;
class TIBSQL;
class TIBQuery;
class TIBTransaction;

// Kinds of database server, in the order the rest of the program stores them.
enum TDBTYPE { DBTYPE_UNKNOWN, DBTYPE_IB, DBTYPE_FB, DBTYPE_SQLSERVER, DBTYPE_ODBC };

inline constexpr char kDefaultDBService[] = "gds_db";

// Splits a connection text. Server and service are "localhost" and "gds_db" when absent; the
// folder is the path up to its last "/" (only when it has no "/", up to its last "\"), "." when
// it has neither; the file name is what follows that separator. True when the text has no server
// part.
bool SplitDBFullName(const QString& fullName, QString& server, QString& service, QString& folder,
                     QString& fileName, QString& path);

// The connection text of another database on the server and service of `fullName`. Empty when
// `otherFile` is empty; `otherFile` unchanged when it is a connection text itself (a ":" from its
// 3rd character on); server [+ "/" service unless "gds_db"] + ":" + `otherFile` when it holds
// ":", "\" or "/"; otherwise the file goes into the folder of `fullName`, joined with "\" when
// that path holds a "\", else with "/". The result always names the server, "localhost" too.
QString BuildDBFullName(const QString& fullName, const QString& otherFile);

// The database name a new attachment uses for a connection text: the text itself for a local
// path opened by the embedded engine (IBClientIsEmbedded), otherwise server + "/" + service +
// ":" + path, the default service written out.
QString DBAttachName(const QString& connectionText);

// What ReadIBServerInfo learns about a server.
struct TIBServerInfo {
    TDBTYPE Kind = DBTYPE_UNKNOWN; // DBTYPE_IB, DBTYPE_FB or unknown
    QString Version;               // server version up to its first blank: "LI-V3.0.11.33637"
    QString OSName;                // "Linux", "Windows" or the version's first letters as they are
    int Major = 0;
    int Minor = 0;
    QString BaseLocation; // the server's base folder; read only for the user "SYSDBA"
};

// Kind, version, system name and version numbers from the service's implementation text and
// server version text. A version that cannot be read further leaves the values read so far:
// "WI-V2.5.9.27139" gives Windows 2.5, "LI-V3.0" Linux 3.0, "XX-T1" the system "XX" and 0.0.
void ParseIBServerVersion(const QString& implementation, const QString& serverVersion,
                          TIBServerInfo& info);

// Reads the server of `databaseName` through the Firebird services manager (locally through the
// embedded engine, else over TCP to server/service), and for "SYSDBA" also its base folder. True
// when the version could be read. Never raises: failures are traced at tlError.
bool ReadIBServerInfo(const QString& databaseName, const QString& user, const QString& password,
                      TIBServerInfo& info);

// A new attachment asks for the WIN1252 character set on Firebird servers from 2.5 on.
bool ServerTakesWin1252(const TIBServerInfo& info);

// The loaded Firebird client library, read once for the process (see ReadIBClientInfo).
struct TIBClientLibInfo {
    QString LibName;    // full file name of the loaded client library
    QString LibVersion; // its version ("3.0.11"), from the file name or the library itself
    qint32 LibSize = 0; // file size in bytes (low 32 bits)
    // A local path is opened in-process: the client's provider list reaches the engine provider
    // (Engine12) before the loopback one, and that provider can be loaded.
    bool Embedded = false;
};

// Fills the client-library record on the first call and traces it; later calls do nothing.
void ReadIBClientInfo();
const TIBClientLibInfo& IBClientLibInfo();
bool IBClientIsEmbedded();

// Hands out what the caller lacks and returns true when the transaction was already active on
// entry (the caller then must not end it).
//  - database empty: a new TIBDatabase for DBAttachName(connectionText) with the lines
//    "user_name=", "password=", "sql_role_name=" (only with a role) and "lc_ctype=WIN1252"
//    (ServerTakesWin1252); a database that is not connected is connected.
//  - transaction empty: a new one on the database, read-only unless `readWrite`, snapshot with
//    `concurrency`, else read committed with record versions, always "nowait". It rolls back
//    when its database disconnects first. A new database takes it as its default transaction.
//  - the transaction is started when `startTransaction` and it is not active.
//  - query empty: a new TIBSQL; a query lacking its database or transaction gets both.
//  - when this call connected the database and `connectionInfo` is not empty, the connection is
//    recorded through the procedure Z_SET_CONEXION (when the database has it).
// On any failure the objects this call created are released (query, transaction, database), their
// variables emptied, and the failure passes on unchanged; given objects are left as they are.
bool CreateDBComponents(const QString& connectionText, const QString& user, const QString& role,
                        const QString& password, TIBDatabase*& database,
                        TIBTransaction*& transaction, TIBSQL*& query, bool startTransaction,
                        bool readWrite, bool concurrency, const QString& connectionInfo = {});
// The same with a buffered query dataset (TIBQuery) as the query.
bool CreateDBComponents(const QString& connectionText, const QString& user, const QString& role,
                        const QString& password, TIBDatabase*& database,
                        TIBTransaction*& transaction, TIBQuery*& query, bool startTransaction,
                        bool readWrite, bool concurrency, const QString& connectionInfo = {});

// Ends and releases the object a variable holds and empties the variable: a connected database is
// disconnected, an active transaction rolled back, an open statement closed; failures of these
// steps are ignored. An empty variable is left alone.
void FreeDBComponent(QObject*& object);
template <typename T>
requires std::derived_from<T, QObject>
void FreeDBComponent(T*& object) {
    QObject* held = object;
    object = nullptr;
    FreeDBComponent(held);
}

// True when the database has a stored procedure of that name (written as in SQL: an unquoted
// name in any case, or a quoted one). Connects the database and uses its default transaction,
// starting it when needed and rolling back only what it started. Raises "WRONG_PARAMETER" without
// a database; database errors pass on.
bool ExisteProcedimiento(TIBDatabase* database, const QString& procedureName);
