#pragma once
// Requests to the Castrel control service and the search for the security databases.
//
// The control service listens on TCP port 15000 of the database host (the server part of the
// connection text; "localhost" for a local path). Two one-line requests, each ending in CR LF,
// are answered with a text up to a ";":
//  - "LOCK:" + database code [";" + service unless "gds_db"] [";" + user [";" + length of the
//    enciphered password]], followed, when the length was sent, by the enciphered password bytes
//    (CryptPw). The database code is the file name without its extension, from its 4th character
//    on. Answers: "MTO" locked for maintenance, "MAL" locked, anything else: may be opened.
//  - "QELVO_SEC:" + service: a database path on that server, or "ERROR".
// Connecting is bounded by a time-out, so a host that drops packets cannot stall the start-up.
// The enciphered password never reaches a trace line, only its length does.

#include "dbutils/connection/qeldbfactory.h"

#include <QString>
#include <QtGlobal>

// Where and how long the requests wait. The defaults are the service's; tests point elsewhere.
struct TCastrelEndpoint {
    quint16 Port = 15000;
    int ConnectTimeoutMs = 3000;
    int LockAnswerMs = 10000; // "LOCK:" answer
    int SecAnswerMs = 3000;   // "QELVO_SEC:" answer
};

// Asks whether the database may be opened: 0 yes, -1 locked ("MAL"), -2 locked for maintenance
// ("MTO"), 1 no answer (time-out, connection closed or refused, database code shorter than 3
// characters, any error). Never raises; errors are traced at tlError, an unreachable service at
// tlTrace.
int TestDB(const QString& dbName, const QString& user, const QString& password,
           const TCastrelEndpoint& endpoint = {});

// Asks the control service where the program's own security database lies. True when the
// service could be reached, whatever it answered; `qelvoSecDB` is server + "/" + service + ":" +
// the answer when the answer named a path, else empty. Never raises, never traces.
bool AskCastrelSecDB(const QString& dbName, QString& qelvoSecDB,
                     const TCastrelEndpoint& endpoint = {});

// The server's own security database file: InterBase "isc4.gdb" (before 7) or "admin.ib";
// Firebird "security.fdb" (before 2), "security2.fdb" (2.x) or "security3.fdb" (3 and later);
// empty for other servers.
QString SecurityDBFileName(TDBTYPE kind, int major);

// The program's own security database file, which lies in the server's base folder.
inline constexpr char kQelvoSecDBFile[] = "qelvosec.fdb";

// Works out the server's security database and the program's own one ("qelvosec.fdb" in the
// server's base folder, which only "SYSDBA" can read; else, when `askCastrel` and the database is
// not local, the control service's answer). The own one is kept only when it can be attached with
// user and password. When there is none and the server's one (InterBase, Firebird before 2) holds
// the table USER_PW, that one becomes the own one and `securityDBChanged` is set. Remote names
// carry server/service: as prefix. False (outputs empty) when the server information cannot be
// read; other failures empty the outputs and pass on.
bool GetSecurityDB(const QString& dbName, const QString& user, const QString& password,
                   QString& securityDB, QString& qelvoSecDB, bool& securityDBChanged,
                   bool askCastrel, const TCastrelEndpoint& endpoint = {});
