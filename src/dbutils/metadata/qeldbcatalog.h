#pragma once
// Catalog lists and database information: small administration readers on a Firebird database.
//
// Catalog lists (GetTriggerList to GetDomainList) read the user's objects from the system tables.
// Every name they return has passed through QuoteSQLName(name, true), so it can be written into
// SQL unchanged ("clientes" comes back in double quotes, CLIENTES without). Each list is cleared
// first. A missing database or list raises "WRONG_PARAMETER" before any database work. The
// database is connected when it was closed and its DefaultTransaction started when it was not
// active; a transaction started here is rolled back on every exit, the caller's stays as it was.
// Database errors reach the caller.
//
// GetConnectedUsers and GetDBSize use a transaction of their own, trace their failures at tlError
// and report them through their result. GetForcedWrites and SetForcedWrites raise.
// Main thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class TIBDatabase;
class TIBTransaction;
class TStringList;

// The user's triggers (no CHECK_, RDB$ or IBE$ triggers, no system triggers), ordered by name.
// `triggerTables`, when given, becomes a sorted list ignoring duplicates of "trigger=table".
void GetTriggerList(TIBDatabase* database, TStringList* list, TStringList* triggerTables);
// User (`system` false) or system tables; views instead of tables when `views`. Ordered by name.
void GetTableList(TIBDatabase* database, TStringList* list, bool system, bool views);
// The user's stored procedures, in the order the server returns them.
void GetProcedureList(TIBDatabase* database, TStringList* list);
// The user's indices that back no constraint, ordered by name.
void GetIndexList(TIBDatabase* database, TStringList* list);
// Primary and foreign keys as "table:constraint", ordered by table and constraint.
void GetConstraintList(TIBDatabase* database, TStringList* list);
// The user's domains (not the RDB$ ones the server makes for columns), ordered by name.
void GetDomainList(TIBDatabase* database, TStringList* list);

// The attachments to the database as "user=remote address" (the address empty when the server
// does not report it; an embedded attachment has none). Read from MON$ATTACHMENTS (or the older
// TMP$ATTACHMENTS, without the COLLECTOR user), else from the attachment's list of user names.
// The number of items, or -1 when reading failed (the list then keeps what was added). A missing
// list raises "GetConnectedUsers: userList not assigned".
int GetConnectedUsers(TIBDatabase* database, TStringList* list);

// The page size in bytes and the number of pages allocated; the byte size is their product. True
// when both were read; on failure the outputs keep what was set (0 at entry).
bool GetDBSize(TIBDatabase* database, int& pageSize, qint64& pages);

// True when the database of `transaction` (its DefaultDatabase, which must be connected) writes
// synchronously. Starts the transaction when it is not active and ends only what it started
// (commit after success). Raises "Transacción no asigndada o no tiene base de datos asignada.",
// "Base de datos cerrada." and "No se puede leer el modo 'forced-writes'.".
bool GetForcedWrites(TIBTransaction* transaction);

// Switches forced writes on or off through an attachment of its own to `databaseName` (the name
// the client library takes), detached at once. Only the user "SYSDBA" (exactly) may do it:
// otherwise "Solo el usuario SYSDBA puede cambiar esta opción." before any database work. A
// client-library failure raises EIBError "StartDatabase attach : " (or "StartDatabase detach : ")
// followed by the status lines, each on a new line after " -".
void SetForcedWrites(const QString& databaseName, const QString& user, const QString& password,
                     bool on);

// The database information items behind the fallbacks above (no monitoring tables): the user
// names of the attachments, and the page size with the pages allocated. Raise EIBInterBaseError.
namespace qel::detail {
QStringList InfoUserNames(TIBDatabase* database);
void InfoDBSize(TIBDatabase* database, int& pageSize, qint64& pages);
// The parameter block SetForcedWrites attaches with.
QByteArray ForcedWritesDPB(const QString& user, const QString& password, bool on);
} // namespace qel::detail
