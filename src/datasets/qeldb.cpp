/*
 * Keeps one connection to a Firebird database together with its read-only and read-write
 * transactions, the pooled queries on them and what has been learnt about the server, the catalog
 * and the company. OpenDB builds or reuses the components and CloseDB ends them in reverse order,
 * both under one lock shared by the whole process. The getters read on first need and remember the
 * answer, using marker values such as -1, -3 or "UNSET" for what is still unread. Reading a
 * catalog list may open the connection and close it again, so code that needs both a list and a
 * query asks for the list first. The last part turns engine messages into Spanish texts for the
 * user, taking table and field descriptions from the database's own dictionary tables.
 */
#include "datasets/qeldb.h"

#include "base/qelfileutils.h"
#include "base/qelsystem.h"
#include "base/trace.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qelcontrolservice.h"
#include "dbutils/metadata/qeldbcatalog.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

namespace {

// Serialises opening, closing and reading the identifier of every connection of the process.
QMutex& ConnectionLock() {
    // A function-local static is built on first use, and C++ makes that thread-safe. The mutex is
    // not recursive: OpenDB, CloseDB and ConnectionID each take it, so none of them may be called
    // by code that already holds it, or the thread blocks on itself.
    static QMutex lock;
    return lock;
}

// Must be called from inside a catch block, because it reads the text from the exception being
// handled. Whatever the tracing itself raises is swallowed: the function is noexcept, so an
// escaping exception would end the process.
void TraceFailure(const QString& where) noexcept {
    try {
        Trace(tlError, where + QStringLiteral(": ") + ExceptionMessage(std::current_exception()));
    } catch (...) {
    }
}

// The columns of TPV_DATOS_CONEXION that a reconnection carries over to the new attachment's row.
const char* const kReconectarUpdate =
    "update TPV_DATOS_CONEXION set ID_TERMINAL = :ID_TERMINAL, COD_EMPLEADO = :COD_EMPLEADO, "
    "ID_FPAGO = :ID_FPAGO, COD_FPAGO = :COD_FPAGO, NOMBRE_MAQUINA = :NOMBRE_MAQUINA, USUARIO = "
    ":USUARIO, ID_TURNO = :ID_TURNO, ID_CAJA = :ID_CAJA, COD_TARIFA = :COD_TARIFA, SIMULACION = "
    ":SIMULACION, SINC_FECHA = :SINC_FECHA, TIPO_APLICACION = :TIPO_APLICACION, COD_DIVISA = "
    ":COD_DIVISA, VISTA_GRANULARIDAD = :VISTA_GRANULARIDAD, FECHA_TRABAJO = :FECHA_TRABAJO, "
    "FECHA_AGENDA = :FECHA_AGENDA, COD_CENTRO_ACTIVIDAD = :COD_CENTRO_ACTIVIDAD, TIPO_AGENDA = "
    ":TIPO_AGENDA ";
// Each name here is read as a column of the old row and then used as the parameter of the same
// name in kReconectarUpdate. A column added to one list must be added to the other, or its value
// is either not carried over or has no parameter to go to.
const char* const kReconectarColumns[] = {"ID_TERMINAL",
                                          "COD_EMPLEADO",
                                          "ID_FPAGO",
                                          "COD_FPAGO",
                                          "NOMBRE_MAQUINA",
                                          "USUARIO",
                                          "ID_TURNO",
                                          "ID_CAJA",
                                          "COD_TARIFA",
                                          "SIMULACION",
                                          "SINC_FECHA",
                                          "TIPO_APLICACION",
                                          "COD_DIVISA",
                                          "VISTA_GRANULARIDAD",
                                          "FECHA_TRABAJO",
                                          "FECHA_AGENDA",
                                          "COD_CENTRO_ACTIVIDAD",
                                          "TIPO_AGENDA"};
// Columns that a database may lack. Reconectar looks them up with FindField and extends the update
// text just for those it finds, so they must not appear in the fixed text above.
const char* const kReconectarOptional[] = {"FECHA_AGENDA_MAX", "COD_CALENDARIO",
                                           "COD_DEPARTAMENTO"};

bool IsLocalServer(const QString& server) {
    try {
        return IsLocalIP(server);
    } catch (...) {
        // An unknown host is not this machine.
        return false;
    }
}

// Puts `query` at index 0 of a pool: appended to an empty pool, else replacing item 0.
void PutDefault(std::vector<TQelQuery*>& pool, TQelQuery* query) {
    // The replaced pointer is not deleted. OpenDB calls this with slot 0 missing, null or already
    // holding the same query, so nothing is lost; another caller would have to free the old query
    // first.
    if (pool.empty())
        pool.push_back(query);
    else
        pool[0] = query;
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

TQelDB::TQelDB(const QString& dbName, const QString& user, const QString& role,
               const QString& password, const QString& connInfo, bool open, bool snapshot)
    : dbFullName_(dbName), userName_(user), roleName_(role), userPwd_(password),
      connInfo_(connInfo), snapshotTrans_(snapshot) {
    // The names come before the fields, because InitFields works out dbIsLocal_ from the
    // serverName_ that InitNames has just split off.
    InitNames(true);
    InitFields();
    if (open) {
        try {
            OpenDB();
        } catch (...) {
            // C++ does not run the destructor of an object whose constructor throws, so the
            // components that a half-finished OpenDB left behind are released here.
            Cleanup();
            throw;
        }
    }
}

// Wraps a database object that the caller already has. Ownership is settled piece by piece: OpenDB
// marks as ours just the pointers that are null when it starts, so a transaction passed in stays
// the caller's while a missing one is created and later freed here. The connection itself is
// closed by CloseDB whoever owns the object.
TQelDB::TQelDB(TIBDatabase* database, TIBTransaction* roTransaction, TIBTransaction* rwTransaction,
               const QString& connInfo)
    : connInfo_(connInfo) {
    if (!database)
        throw Exception(QStringLiteral("TQelDB.Create error interno: database not assigned"));
    dbFullName_ = database->DatabaseName();
    userName_ = database->Params().Values(QStringLiteral("user_name"));
    roleName_ = database->Params().Values(QStringLiteral("sql_role_name"));
    userPwd_ = database->Params().Values(QStringLiteral("password"));
    // The isolation is copied from the transaction given, or from the database's default one: a
    // "concurrency" entry among its parameters turns snapshotTrans_ on, and any transaction OpenDB
    // has to create then gets the same setting.
    TIBTransaction* modelTransaction =
        rwTransaction ? rwTransaction : database->DefaultTransaction();
    snapshotTrans_ =
        modelTransaction && modelTransaction->Params().IndexOf(QStringLiteral("concurrency")) >= 0;
    InitNames(false);
    InitFields();
    try {
        // Connection parameters count when attaching, so an open database is left alone. The
        // character set is set for the embedded engine and for Firebird from 2.5 on: 2.5 and 3.0
        // pass, 2.1 does not. When the server information can't be read both version numbers stay
        // at -1, the test fails and lc_ctype is removed.
        if (!database->Connected()) {
            const int lcIndex = database->Params().IndexOfName(QStringLiteral("lc_ctype"));
            // The embedded engine is the client library's own (Firebird 3 or later): no need to
            // ask a services manager which server it is before the attachment.
            if (dbClientIsEmbedded_ ||
                (DBType() == DBTYPE_FB &&
                 (DBMayorVer() > 2 || (DBMayorVer() == 2 && DBMinorVer() >= 5)))) {
                database->Params().SetValues(QStringLiteral("lc_ctype"), QStringLiteral("WIN1252"));
            } else {
                Trace(tlWarning, QStringLiteral("TQelDB.Create: quitar lc_ctype!"));
                if (lcIndex >= 0)
                    database->Params().Delete(lcIndex);
            }
        }
        // The pointers are stored after InitFields, which sets them to null, and after the version
        // query. If that query raises, database_ is still null and Cleanup leaves the caller's
        // database untouched.
        database_ = database;
        roTransaction_ = roTransaction;
        rwTransaction_ = rwTransaction;
        OpenDB();
    } catch (...) {
        Cleanup();
        throw;
    }
}

// Opens a database named relative to another connection. User, role and password are taken as a
// set: if either the user or the password is empty, all three come from `other`. With user "ANA"
// and no password, for example, "ANA" is dropped too, so a name is not paired with somebody else's
// password. With no `other`, the arguments are used as given.
TQelDB::TQelDB(const TQelDB* other, const QString& dbName, const QString& user, const QString& role,
               const QString& password, const QString& connInfo, bool open, bool snapshot)
    : TQelDB(other ? BuildDBFullName(other->DBFullName(), dbName) : dbName,
             other && (user.isEmpty() || password.isEmpty()) ? other->UserName() : user,
             other && (user.isEmpty() || password.isEmpty()) ? other->RoleName() : role,
             other && (user.isEmpty() || password.isEmpty()) ? other->UserPwd() : password,
             connInfo, open, snapshot) {}

TQelDB::~TQelDB() {
    Cleanup();
}

void TQelDB::InitNames(bool rewriteFullName) {
    protocolPreferLocal_ = SplitDBFullName(dbFullName_, serverName_, serviceName_, dbFolder_,
                                           dbFile_, dbFolderAndFile_);
    // The client library can open local paths in-process; this connection does only when its
    // name has no server part.
    dbClientIsEmbedded_ = IBClientIsEmbedded() && protocolPreferLocal_;
    // The name is rewritten in one uniform form when it came in as text; the name of an existing
    // database object is kept. Server "srv", service "3050" and file "/data/a.fdb" give
    // "srv/3050:/data/a.fdb", while a local one is reduced to folder and file.
    if (rewriteFullName) {
        if (ProtocolUseLocal())
            dbFullName_ = dbFolderAndFile_;
        else
            dbFullName_ =
                serverName_ + QLatin1Char('/') + serviceName_ + QLatin1Char(':') + dbFolderAndFile_;
    }
}

// Sets the "not read yet" marks that the getters test. Two kinds of list exist: those created
// empty here count as unread while they have no items, whereas indexes, constraints and domains
// count as unread while their pointer is null. Component pointers are overwritten without being
// freed, so this belongs in construction and not on a live object.
void TQelDB::InitFields() {
    autoCommit_ = true;
    retry_ = true;
    traceDB_ = false;
    databaseRevision_ = -3;
    instalationName_ = QStringLiteral("UNSET");
    grantStrategy_ = gsNone;
    database_ = nullptr;
    roTransaction_ = rwTransaction_ = nullptr;
    connectionID_ = -1;
    ownsDatabase_ = ownsROTransaction_ = ownsRWTransaction_ = false;
    for (auto* list : {&tableList_, &userTableList_, &sysTableList_, &userViewList_, &sysViewList_,
                       &procedureList_, &triggerList_, &triggerTables_, &connectedUsers_})
        *list = std::make_unique<TStringList>();
    indexList_.reset();
    constraintList_.reset();
    domainList_.reset();
    dbVersion_.clear();
    dbSO_.clear();
    dbLocation_.clear();
    dbMayorVer_ = dbMinorVer_ = -1;
    pageSize_ = -1;
    pageCount_ = -1;
    tpvState_ = -1;
    forcedWritesState_ = -1;
    dbIsLocal_ = IsLocalServer(serverName_);
    dbIsSyncClient_ = dbIsSyncServer_ = false;
    castrelIsActive_ = false;
}

// The destructor's work, also run when a constructor fails half-way. Never raises.
void TQelDB::Cleanup() noexcept {
    destroying_ = true;
    try {
        CloseDB();
    } catch (...) {
        TraceFailure(QStringLiteral("TQelDB.Destroy"));
    }
    // The queries go before the transactions and the database they work on. Each slot is set to
    // null before its query is deleted, so the pool does not offer a dying query to code that runs
    // during the deletion.
    for (auto* pool : {&rwQueries_, &roQueries_}) {
        for (TQelQuery*& query : *pool) {
            TQelQuery* held = query;
            query = nullptr;
            delete held;
        }
        pool->clear();
    }
    // A query object still lent out is given back as FreeRWQueryTr would: what it started is
    // committed.
    for (auto* pool : {&roQueryObjs_, &rwQueryObjs_}) {
        for (TQelQueryObj*& obj : *pool) {
            std::unique_ptr<TQelQueryObj> held(obj);
            obj = nullptr;
            if (!held)
                continue;
            try {
                held->Release(true);
            } catch (...) {
                TraceFailure(QStringLiteral("TQelDB.Destroy"));
            }
        }
        pool->clear();
    }
    // Transactions are freed before the database they belong to, and just those that OpenDB marked
    // as ours. Borrowed ones are merely forgotten by the assignments that follow.
    if (ownsROTransaction_)
        FreeDBComponent(roTransaction_);
    if (ownsRWTransaction_)
        FreeDBComponent(rwTransaction_);
    if (ownsDatabase_)
        FreeDBComponent(database_);
    roTransaction_ = rwTransaction_ = nullptr;
    database_ = nullptr;
}

// ---- open and close
// -------------------------------------------------------------------------------

void TQelDB::OpenDB() {
    Trace(tlTrace, QStringLiteral("OpenDB ..."));
    {
        // The lock covers the whole opening, so another thread asking for ConnectionID waits until
        // the new identifier is known. The read-only side is built first: its call receives
        // database_ by reference, and the read-write side then works on the same database object.
        QMutexLocker locker(&ConnectionLock());
        std::unique_ptr<TQelQuery> newRO;
        TQelQuery* roQuery = !roQueries_.empty() && roQueries_[0] ? roQueries_[0] : nullptr;
        if (!roQuery) {
            newRO = std::make_unique<TQelQuery>(this);
            roQuery = newRO.get();
        }
        // The marks are set while the pointers are still null, before anything is created, so a
        // failure half-way still leaves Cleanup knowing what to free. On a reopening the pointers
        // are kept from the first time and the marks do not change.
        if (!database_)
            ownsDatabase_ = true;
        if (!roTransaction_)
            ownsROTransaction_ = true;
        if (!rwTransaction_)
            ownsRWTransaction_ = true;

        Trace(tlTrace, QStringLiteral("...OpenDB crear RO componentes..."));
        // CreateDBComponents takes a reference to a base-class pointer, hence this extra variable.
        // The code after it goes on using roQuery, so it relies on a query passed in being kept
        // and not exchanged for another.
        TIBQuery* query = roQuery;
        CreateDBComponents(dbFullName_, userName_, roleName_, userPwd_, database_, roTransaction_,
                           query, false, false, snapshotTrans_, connInfo_);
        // The pool takes the pointer first and the smart pointer lets go afterwards. If growing
        // the pool raises, the query is still owned and gets freed; in the opposite order it would
        // leak. When a pooled query was reused, newRO is empty and the release does nothing.
        PutDefault(roQueries_, roQuery);
        newRO.release();

        {
            // RDB$DATABASE has exactly one row, which makes it the usual table for asking the
            // engine for a single value. The guard ends this short transaction, so opening does
            // not leave the read-only one running.
            TTransactionGuard guard(roQuery->Transaction(), TACommit, TGuardOnFailure::End);
            roQuery->SetSQLText(QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE"));
            roQuery->Open();
            connectionID_ = roQuery->Fields().Count() > 0
                                ? int(VarToInt64(roQuery->Fields()[0]->AsVariant()))
                                : -1;
            roQuery->Close();
            guard.Finish();
        }

        std::unique_ptr<TQelQuery> newRW;
        TQelQuery* rwQuery = !rwQueries_.empty() && rwQueries_[0] ? rwQueries_[0] : nullptr;
        if (!rwQuery) {
            newRW = std::make_unique<TQelQuery>(this);
            rwQuery = newRW.get();
        }
        Trace(tlTrace, QStringLiteral("...OpenDB crear RW componentes..."));
        query = rwQuery;
        CreateDBComponents(dbFullName_, userName_, roleName_, userPwd_, database_, rwTransaction_,
                           query, false, true, snapshotTrans_, connInfo_);
        PutDefault(rwQueries_, rwQuery);
        newRW.release();
    }
    Trace(tlTrace, QStringLiteral("...opened"));
}

void TQelDB::CloseDB() {
    Trace(tlTrace, QStringLiteral("CloseDB ..."));
    {
        QMutexLocker locker(&ConnectionLock());
        // Each step down to the closing of the database catches and traces its own failure, so one
        // broken query or transaction does not stop the rest from being closed. The order is
        // queries, transactions, database. The objects stay in place for the next OpenDB.
        for (auto* pool : {&roQueries_, &rwQueries_})
            for (TQelQuery* query : *pool)
                if (query && query->Active()) {
                    try {
                        query->Close();
                    } catch (...) {
                        TraceFailure(QStringLiteral("CloseDB"));
                    }
                }
        // A lost attachment (a server that went away) must still close: the endings are forced.
        if (roTransaction_ && roTransaction_->Active()) {
            try {
                // The read-only transaction has nothing to lose, so it is committed. The
                // read-write one below is rolled back: work not committed before CloseDB is
                // discarded, with a warning in the trace.
                roTransaction_->EndTransaction(TACommit, true);
            } catch (...) {
                TraceFailure(QStringLiteral("CloseDB"));
            }
        }
        if (rwTransaction_ && rwTransaction_->Active()) {
            Trace(tlWarning, QStringLiteral("Rollback of RWTransaction. Probably you are using "
                                            "AUTOCOMMIT OFF and has forgotten to put a COMMIT at "
                                            "the end."));
            try {
                rwTransaction_->EndTransaction(TARollback, true);
            } catch (...) {
                TraceFailure(QStringLiteral("CloseDB"));
            }
        }
        if (database_ && database_->Connected()) {
            Trace(tlTrace, QStringLiteral("...CloseDB cerrando conexión..."));
            try {
                // A normal close that fails is followed by a forced one. Should that fail as well,
                // the exception leaves CloseDB; Cleanup catches it, other callers receive it.
                database_->Close();
            } catch (...) {
                TraceFailure(QStringLiteral("CloseDB"));
                database_->ForceClose();
            }
            connectionID_ = -1;
            Trace(tlTrace, QStringLiteral("...CloseDB conexión cerrado..."));
        }
        // The list of users goes stale with the connection. The other cached lists and values
        // survive, so a reopened database answers them from memory.
        connectedUsers_->Clear();
    }
    Trace(tlTrace, QStringLiteral("...closed"));
}

// Tells whether the connection was open before the call, not whether it is open now: false means
// that this call opened it. FillOnce uses the answer to decide whether it has to close again.
bool TQelDB::CheckOpenDB() {
    if (IsConnected())
        return true;
    OpenDB();
    return false;
}

bool TQelDB::IsConnected() const {
    return database_ && database_->Connected();
}

int TQelDB::ConnectionID() const {
    QMutexLocker locker(&ConnectionLock());
    return connectionID_;
}

// An attached database keeps the parameters it was opened with. The new password is then held in
// userPwd_, which OpenDB and the server queries pass on the next time they run.
void TQelDB::SetUserPwd(const QString& value) {
    if (value == userPwd_)
        return;
    userPwd_ = value;
    if (database_ && !database_->Connected())
        database_->Params().SetValues(QStringLiteral("password"), value);
}

// Works in three steps: read this attachment's row, close and reopen, write the values into the
// new attachment's row. The row is keyed by CURRENT_CONNECTION, which changes with the reopening,
// so the values must be held in memory meanwhile. The update inserts nothing: if the new
// attachment has no row yet, it changes no rows and raises no error. A failure while writing
// reaches the caller with the new connection already open.
void TQelDB::Reconectar() {
    QString updateText;
    std::vector<std::pair<QString, Variant>> kept;
    // The reading comes first: when it fails the caller hears of it and the attachment is left
    // as it was. A closed attachment has no row to keep.
    if (IsConnected() && TableList()->IndexOf(QStringLiteral("TPV_DATOS_EMPRESA")) >= 0) {
        TIBQuery* query = DefaultROQuery();
        query->SetSQLText(QStringLiteral(
            "select * from TPV_DATOS_CONEXION where ID_CONEXION = CURRENT_CONNECTION "));
        query->Open();
        try {
            if (!query->Eof()) {
                updateText = QString::fromLatin1(kReconectarUpdate);
                for (const char* column : kReconectarColumns)
                    kept.emplace_back(QString::fromLatin1(column),
                                      query->FieldByName(QString::fromLatin1(column))->AsVariant());
                for (const char* column : kReconectarOptional) {
                    const QString name = QString::fromLatin1(column);
                    // FindField gives null for a column the table lacks, where FieldByName would
                    // raise. For FECHA_AGENDA_MAX both %1 marks are replaced and the text grows by
                    // ", FECHA_AGENDA_MAX = :FECHA_AGENDA_MAX"; the where clause is added after
                    // the loop, so the list of assignments stays open until then.
                    if (TField* field = query->FindField(name)) {
                        kept.emplace_back(name, field->AsVariant());
                        updateText += QStringLiteral(", %1 = :%1").arg(name);
                    }
                }
                updateText += QStringLiteral(" where ID_CONEXION = CURRENT_CONNECTION ");
            }
        } catch (...) {
            query->Close();
            throw;
        }
        query->Close();
    }

    CloseDB();
    // Blocks the calling thread for about a second, in slices of at most 100 ms: with 250 ms left
    // it sleeps 100, 100 and 50. The lower limit of 1 covers the timer running out between the
    // test and the computation.
    const QDeadlineTimer pause(1000);
    while (!pause.hasExpired())
        QThread::msleep(quint64(qMin<qint64>(100, qMax<qint64>(1, pause.remainingTime()))));
    OpenDB();

    // An empty text means that there was no old row, or no point-of-sale table, so there is
    // nothing to carry over and the plain reopening is the whole job.
    if (updateText.isEmpty())
        return;
    TIBQuery* update = DefaultRWQuery();
    TTransactionGuard guard(RWTransaction(), TACommit);
    update->SetSQLText(updateText);
    update->Prepare();
    // Null and unassigned values are skipped, so their parameters keep the state that Prepare gave
    // them. This has to come after Prepare, which creates the parameters from the text.
    for (const auto& [name, value] : kept)
        if (!VarIsNull(value) && !VarIsEmpty(value))
            update->ParamByName(name)->SetValue(value);
    update->ExecSQL();
    RWTransaction()->Commit();
    guard.Finish();
}

void TQelDB::SetTraceDB(bool value) {
    if (value == traceDB_)
        return;
    // The change runs in a query and a transaction of its own on the same connection, so
    // committing it does not commit work pending in the shared read-write transaction. It must be
    // the same connection, since the row is found by current_connection. traceDB_ changes after
    // the commit, so a failed call can simply be repeated.
    TIBTransaction* transaction = nullptr;
    TIBQuery* query = nullptr;
    try {
        CreateDBComponents(QString(), QString(), QString(), QString(), database_, transaction,
                           query, true, true, false, QString());
        query->SetSQLText(QStringLiteral(
            "update Z_CONEXION set TRACE = :TRACE where ID_CONEXION = current_connection "));
        query->ParamByName(QStringLiteral("TRACE"))
            ->SetAsString(value ? QStringLiteral("S") : QStringLiteral("N"));
        query->ExecSQL();
        transaction->Commit();
    } catch (...) {
        FreeDBComponent(query);
        FreeDBComponent(transaction);
        throw;
    }
    FreeDBComponent(query);
    FreeDBComponent(transaction);
    traceDB_ = value;
}

// ---- server information ------------------------------------------------------------------------

void TQelDB::ReadDBInfo() {
    // A non-empty version is the mark for "already asked". A failed query stores "undefined", so
    // the server is not asked again during the life of this object, and the version numbers stay
    // at -1.
    if (!dbVersion_.isEmpty())
        return;
    TIBServerInfo info;
    if (ReadIBServerInfo(dbFullName_, userName_, userPwd_, info)) {
        dbType_ = info.Kind;
        dbVersion_ = info.Version;
        dbSO_ = info.OSName;
        dbMayorVer_ = info.Major;
        dbMinorVer_ = info.Minor;
        dbLocation_ = info.BaseLocation;
    } else {
        dbVersion_ = QStringLiteral("undefined");
    }
    if (dbClientIsEmbedded_) {
        // The embedded engine checks no users: there is no security database to look for.
        securityDB_.clear();
        qelvoSecDB_.clear();
        securityDBChanged_ = false;
        return;
    }
    // Finding the security database is optional information. A failure is traced and leaves the
    // names empty, so asking for the version or type does not fail because of it.
    try {
        GetSecurityDB(dbFullName_, userName_, userPwd_, securityDB_, qelvoSecDB_,
                      securityDBChanged_, true);
    } catch (...) {
        securityDB_.clear();
        qelvoSecDB_.clear();
        securityDBChanged_ = false;
        TraceFailure(QStringLiteral("TQelDB.ReadDBInfo"));
    }
}

TDBTYPE TQelDB::DBType() {
    ReadDBInfo();
    return dbType_;
}
QString TQelDB::DBVersion() {
    ReadDBInfo();
    return dbVersion_;
}
QString TQelDB::DBSO() {
    ReadDBInfo();
    return dbSO_;
}
QString TQelDB::DBLocation() {
    ReadDBInfo();
    return dbLocation_;
}
int TQelDB::DBMayorVer() {
    ReadDBInfo();
    return dbMayorVer_;
}
int TQelDB::DBMinorVer() {
    ReadDBInfo();
    return dbMinorVer_;
}
QString TQelDB::SecurityDB() {
    ReadDBInfo();
    return securityDB_;
}
QString TQelDB::QelvoSecDB() {
    ReadDBInfo();
    return qelvoSecDB_;
}
bool TQelDB::SecurityDBChanged() {
    ReadDBInfo();
    return securityDBChanged_;
}

// ---- catalog lists
// ---------------------------------------------------------------------------------

template <class Fill> void TQelDB::FillOnce(TStringList& list, const char* what, Fill fill) {
    // Leaves the connection as it found it: if it was closed it is opened for the reading and
    // closed afterwards, on failure too. The "once" is not decided here; each caller first tests
    // whether its list is still unread. `list` serves just for the count in the trace.
    const bool wasOpen = CheckOpenDB();
    try {
        fill();
    } catch (...) {
        if (!wasOpen)
            CloseDB();
        throw;
    }
    if (!wasOpen)
        CloseDB();
    Trace(tlInfo, QString::number(list.Count()) + QString::fromUtf8(what));
}

// Fills five lists in one go: the four parts, and the joined list in the order system tables, user
// tables, system views, user views. An empty joined list is the mark for "unread", so it is filled
// last and a failure earlier on leads to a new attempt. The result belongs to this object, and
// tables created later do not show up in it.
TStringList* TQelDB::TableList() {
    if (tableList_->Count() == 0) {
        FillOnce(*tableList_, " tablas (incluido las del sistema) en la base de datos.", [&] {
            ::GetTableList(database_, sysTableList_.get(), true, false);
            ::GetTableList(database_, userTableList_.get(), false, false);
            ::GetTableList(database_, sysViewList_.get(), true, true);
            ::GetTableList(database_, userViewList_.get(), false, true);
            tableList_->Clear();
            for (auto* part : {&sysTableList_, &userTableList_, &sysViewList_, &userViewList_})
                tableList_->AddStrings(**part);
        });
    }
    return tableList_.get();
}

TStringList* TQelDB::UserTableList() {
    // Called for its effect: it fills the four partial lists together with the joined one. The
    // three getters below rely on the same thing.
    TableList();
    return userTableList_.get();
}
TStringList* TQelDB::SysTableList() {
    TableList();
    return sysTableList_.get();
}
TStringList* TQelDB::UserViewList() {
    TableList();
    return userViewList_.get();
}
TStringList* TQelDB::SysViewList() {
    TableList();
    return sysViewList_.get();
}

// An empty list counts as unread, so a database without procedures is asked again at each call.
// TriggerList works the same way, and its call fills triggerTables_ as well.
TStringList* TQelDB::ProcedureList() {
    if (procedureList_->Count() == 0)
        FillOnce(*procedureList_, " procedimientos en la base de datos.",
                 [&] { ::GetProcedureList(database_, procedureList_.get()); });
    return procedureList_.get();
}

TStringList* TQelDB::TriggerList() {
    if (triggerList_->Count() == 0)
        FillOnce(*triggerList_, " triggeres en la base de datos.",
                 [&] { GetTriggerList(database_, triggerList_.get(), triggerTables_.get()); });
    return triggerList_.get();
}

// Here a null pointer means unread, so an empty result is remembered too. The list is filled in a
// local variable and handed over on success; if the reading raises, the member stays null and the
// next call tries again. ConstraintList and DomainList follow the same pattern.
TStringList* TQelDB::IndexList() {
    if (!indexList_) {
        auto list = std::make_unique<TStringList>();
        FillOnce(*list, " indices en la base de datos.",
                 [&] { GetIndexList(database_, list.get()); });
        indexList_ = std::move(list);
    }
    return indexList_.get();
}

TStringList* TQelDB::ConstraintList() {
    if (!constraintList_) {
        auto list = std::make_unique<TStringList>();
        FillOnce(*list, " constraints en la base de datos.",
                 [&] { GetConstraintList(database_, list.get()); });
        constraintList_ = std::move(list);
    }
    return constraintList_.get();
}

TStringList* TQelDB::DomainList() {
    if (!domainList_) {
        auto list = std::make_unique<TStringList>();
        FillOnce(*list, " domains en la base de datos.",
                 [&] { GetDomainList(database_, list.get()); });
        domainList_ = std::move(list);
    }
    return domainList_.get();
}

TStringList* TQelDB::DBConnectedUsers() {
    // Read only from an open attachment: asking must not open a closed connection.
    if (connectedUsers_->Count() == 0 && IsConnected())
        GetConnectedUsers(database_, connectedUsers_.get());
    return connectedUsers_.get();
}

qint64 TQelDB::DBSize() {
    // The two figures are read once and kept, so later growth of the file is not seen. With 1000
    // pages of 8192 bytes the result is 8192000. The answer is -1 while nothing has been read,
    // which includes asking on a closed connection, as this does not open one.
    if (pageCount_ == -1 && IsConnected()) {
        int pageSize = 0;
        qint64 pages = 0;
        if (GetDBSize(database_, pageSize, pages)) {
            pageSize_ = pageSize;
            pageCount_ = pages;
        }
    }
    if (pageCount_ < 0 || pageSize_ < 0)
        return -1;
    return pageCount_ * pageSize_;
}

bool TQelDB::DBForcedWrites() {
    // Three states: -1 unknown, 0 off, 1 on. The question goes through roTransaction_ and the
    // connection is not opened here, so OpenDB must have run before.
    if (forcedWritesState_ == -1)
        forcedWritesState_ = GetForcedWrites(roTransaction_) ? 1 : 0;
    return forcedWritesState_ == 1;
}

void TQelDB::SetDBForcedWrites(bool value) {
    // Just a known and equal state skips the call; from -1 either value is sent. Afterwards the
    // state returns to unknown instead of taking `value`, so the next reading reports what the
    // server really has.
    if ((value && forcedWritesState_ != 1) || (!value && forcedWritesState_ != 0)) {
        SetForcedWrites(dbFullName_, userName_, userPwd_, value);
        forcedWritesState_ = -1;
    }
}

// ---- company values -----------------------------------------------------------------------------

std::unique_ptr<TIBQuery> TQelDB::PrivateROQuery() {
    // Gives a query object of its own on the shared read-only transaction, so whatever is loaded
    // in the pooled default query is left alone. It opens a closed connection and leaves it open.
    // The callers end the transaction through a guard.
    CheckOpenDB();
    auto query = std::make_unique<TIBQuery>();
    query->SetDatabase(database_);
    query->SetTransaction(roTransaction_);
    return query;
}

int TQelDB::DatabaseRevision() {
    // The results below zero have meanings: -3 not read yet, -2 no Z_CONTROL_VERSION table, -1 an
    // empty table. Otherwise it is the number FileNameNumber finds in the last NOMBRE by
    // descending order. The member is set after the reading has ended well, so a failure leaves -3
    // and the next call reads again.
    if (databaseRevision_ != -3)
        return databaseRevision_;
    if (TableList()->IndexOf(QStringLiteral("Z_CONTROL_VERSION")) < 0) {
        databaseRevision_ = -2;
        return databaseRevision_;
    }
    auto query = PrivateROQuery();
    TTransactionGuard guard(roTransaction_, TACommit, TGuardOnFailure::End);
    query->SetSQLText(QStringLiteral("select * from Z_CONTROL_VERSION order by NOMBRE desc"));
    query->Open();
    const int revision =
        query->Eof() ? -1
                     : FileNameNumber(query->FieldByName(QStringLiteral("NOMBRE"))->AsString());
    query->Close();
    guard.Finish();
    databaseRevision_ = revision;
    return databaseRevision_;
}

void TQelDB::ReadEmpresa() {
    // The catalog first: reading it may open and close the connection.
    const bool hasEmpresa = TableList()->IndexOf(QStringLiteral("EMPRESA")) >= 0;
    const bool hasDatabase = TableList()->IndexOf(QStringLiteral("Z_DATABASE")) >= 0;
    auto query = PrivateROQuery();
    TTransactionGuard guard(roTransaction_, TACommit, TGuardOnFailure::End);
    // Everything is collected in local variables and copied to the members at the end, so a failed
    // query leaves "UNSET" in place and the whole reading is repeated next time. Without an
    // EMPRESA table or row the values become empty, which still counts as read.
    QString values[4];
    if (hasEmpresa) {
        query->SetSQLText(QStringLiteral("select CLAVE_INSTALACION, CLAVE_INSTALACION_GRUPO, "
                                         "NOMBRE, NOMBRE_CORTO from EMPRESA"));
        query->Open();
        if (!query->Eof())
            for (int i = 0; i < 4; ++i)
                values[i] = query->Fields()[i]->AsString();
        query->Close();
    }
    TGrantStrategy strategy = gsNone;
    if (hasDatabase) {
        query->SetSQLText(QStringLiteral("select SC_EJEC_PROC_GRANTS_INMEDIATO, "
                                         "SC_EJEC_PROC_GRANTS_FINAL from Z_DATABASE rows 1"));
        query->Open();
        if (!query->Eof()) {
            // The first column wins: with "S" in both the strategy is gsImmediate, with "S" in the
            // second alone it is gsAtEnd, and otherwise it stays gsNone.
            if (query->Fields()[0]->AsString() == QLatin1String("S"))
                strategy = gsImmediate;
            else if (query->Fields()[1]->AsString() == QLatin1String("S"))
                strategy = gsAtEnd;
        }
        query->Close();
    }
    guard.Finish();
    instalationName_ = values[0];
    instalationGroup_ = values[1];
    empNombre_ = values[2];
    empNombreCorto_ = values[3];
    grantStrategy_ = strategy;
}

QString TQelDB::GetInstalationValue(int index) {
    if (instalationName_ == QLatin1String("UNSET"))
        ReadEmpresa();
    // The numbers follow the column order of the select in ReadEmpresa and the index in the table
    // of GetVarInstalacion; the three must change together.
    switch (index) {
    case 0:
        return instalationName_;
    case 1:
        return instalationGroup_;
    case 2:
        return empNombre_;
    case 3:
        return empNombreCorto_;
    default:
        return QString();
    }
}

TGrantStrategy TQelDB::GrantStrategy() {
    // The strategy has no mark of its own. It is read together with the company values, so their
    // "UNSET" answers for both.
    if (instalationName_ == QLatin1String("UNSET"))
        ReadEmpresa();
    return grantStrategy_;
}

Variant TQelDB::GetVarInstalacion(const QString& name) {
    static const struct {
        const char* names[4];
        int index;
    } kVariables[] = {
        {{"CLAVE_INST", "CLAVE_INSTAL", "CLAVE_INSTALACION", nullptr}, 0},
        {{"CLAVE_INST_GRUPO", "CLAVE_INSTAL_GRUPO", "CLAVE_INSTALACION_GRUPO", "CLAVE_GRUPO"}, 1},
        {{"NOMBRE_EMPRESA", "NOMBRE_EMP", "NOM_EMPRESA", "NOM_EMP"}, 2},
        {{"NOMBRE_EMPRESA_CORTO", "NOMBRE_EMP_CORTO", "NOM_EMPRESA_CORTO", "NOM_EMP_CORTO"}, 3},
    };
    // Several spellings lead to one value: "NOM_EMP" finds index 2, the company name. The
    // comparison is case-sensitive, and the null entry fills up the shorter first group and is
    // skipped. An unknown name gives an empty Variant without touching the database, which callers
    // can tell apart from a known value that is blank.
    for (const auto& variable : kVariables)
        for (const char* accepted : variable.names)
            if (accepted && name == QLatin1String(accepted))
                return Variant(GetInstalationValue(variable.index));
    return Variant();
}

// ---- point of sale ---------------------------------------------------------------------------

void TQelDB::ReadTPVFlags() {
    // The three flags are read together and tpvState_ is set last, as the mark that the others are
    // valid. Without the table or a row it stays at -1: the next call looks again, and the three
    // getters below raise instead of answering false for something unknown.
    if (tpvState_ != -1)
        return;
    if (TableList()->IndexOf(QStringLiteral("TPV_DATOS_EMPRESA")) < 0)
        return;
    auto query = PrivateROQuery();
    TTransactionGuard guard(roTransaction_, TACommit, TGuardOnFailure::End);
    query->SetSQLText(
        QStringLiteral("select SINC_CLIENTE, SINC_SERVIDOR, ES_TPV from TPV_DATOS_EMPRESA "));
    query->Open();
    if (!query->Eof()) {
        dbIsSyncClient_ = query->Fields()[0]->AsString() == QLatin1String("S");
        dbIsSyncServer_ = query->Fields()[1]->AsString() == QLatin1String("S");
        tpvState_ = query->Fields()[2]->AsString() == QLatin1String("S") ? 1 : 0;
    }
    query->Close();
    guard.Finish();
}

bool TQelDB::DBIsSyncClient() {
    ReadTPVFlags();
    if (tpvState_ == -1)
        throw Exception(QStringLiteral("No se puede averiguar si se trata de una instalación de "
                                       "cliente de sincronización."));
    return dbIsSyncClient_;
}

bool TQelDB::DBIsSyncServer() {
    ReadTPVFlags();
    if (tpvState_ == -1)
        throw Exception(QStringLiteral("No se puede averiguar si se trata de una instalación de "
                                       "servidor de sincronización."));
    return dbIsSyncServer_;
}

bool TQelDB::DBIsTPV() {
    ReadTPVFlags();
    if (tpvState_ == -1)
        throw Exception(
            QStringLiteral("No se puede averiguar si se trata de una instalación de TPV."));
    return tpvState_ == 1;
}

// ---- error translation -------------------------------------------------------------------------

namespace {

// The engine's message lines (the client joins the status lines with CR LF).
QStringList LineasMotor(const QString& message) {
    QStringList out;
    for (const QString& l : message.split(u'\n')) {
        const QString t = l.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

// Returns an empty text both when nothing matches and when the group is empty, so a caller that
// must tell the two apart has to test the pattern in another way.
QString Captura(const QString& text, const QString& pattern, int n = 1) {
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(n) : QString();
}

} // namespace

QString TQelDB::TextoDiccionario(const QString& sql, const QString& tabla, const QString& campo) {
    if (tabla.isEmpty())
        return {};
    // Runs while another error is being translated, so a failure here is traced and answered with
    // an empty text; raising would hide the user's original error. The sql must contain :TABLA,
    // and :CAMPO exactly when `campo` is given. Both callers fall back to the raw name when the
    // answer is empty.
    try {
        auto query = PrivateROQuery();
        TTransactionGuard guard(roTransaction_, TACommit, TGuardOnFailure::End);
        query->SetSQLText(sql);
        query->ParamByName(QStringLiteral("TABLA"))->SetAsString(tabla);
        if (!campo.isEmpty())
            query->ParamByName(QStringLiteral("CAMPO"))->SetAsString(campo);
        query->Open();
        QString r = query->Eof() ? QString() : query->Fields()[0]->AsString().trimmed();
        query->Close();
        guard.Finish();
        return r;
    } catch (const std::exception& e) {
        // A database without the dictionary names the column itself.
        TraceException(&e);
        return {};
    }
}

QString TQelDB::EtiquetaCampo(const QString& tabla, const QString& campo) {
    const QString e = TextoDiccionario(
        QStringLiteral("select ETIQUETA from Z_DIC_CAMPOS where NOMBRE_TABLA = :TABLA and "
                       "NOMBRE_CAMPO = :CAMPO"),
        tabla, campo);
    return e.isEmpty() ? campo : e;
}

QString TQelDB::DescripcionTabla(const QString& tabla) {
    const QString d = TextoDiccionario(
        QStringLiteral("select DESCRIPCION from Z_DIC_TABLAS where NOMBRE = :TABLA"), tabla, {});
    return d.isEmpty() ? tabla : d;
}

// Needs no connection, so it also serves when the opening itself fails. An empty result means "not
// a connection problem", and TraducirError then goes on with its other cases.
QString TraducirErrorConexion(const QString& message) {
    const QStringList lineas = LineasMotor(message);
    const auto tiene = [&lineas](const char* texto) {
        for (const QString& l : lineas)
            if (l.contains(QLatin1String(texto), Qt::CaseInsensitive))
                return true;
        return false;
    };
    const auto nombre = [&message](const QString& pattern) { return Captura(message, pattern); };
    if (tiene("Error reading data from the connection") ||
        tiene("Error writing data to the connection") || tiene("connection shutdown") ||
        tiene("connection lost to database"))
        return QString::fromUtf8("Se ha perdido la conexión con el servidor de la base de datos. "
                                 "Cierre el programa y vuelva a arrancarlo.");
    if (tiene("Your user name and password are not defined"))
        return QString::fromUtf8("El servidor no reconoce el usuario o la contraseña: compruebe "
                                 "\"Usuario\" y \"Clave\".");
    // Three engine messages give two texts: a timeout or a rejection says that the server does not
    // answer, the remaining one that it can't be reached. From `to host "srv1"` the name is taken
    // and inserted with a space and quotes; when the message names no host, `servidor` is empty
    // and the sentence still reads well.
    if (tiene("Unable to complete network request to host") ||
        tiene("connection rejected by remote interface") ||
        tiene("Timeout occurred while waiting for a reply")) {
        const QString host = nombre(QStringLiteral("to host \"([^\"]*)\""));
        const QString servidor = host.isEmpty() ? QString() : " \"" + host + '"';
        if (tiene("Timeout") || tiene("connection rejected by remote interface"))
            return QString::fromUtf8("El servidor de la base de datos") + servidor +
                   QString::fromUtf8(" no responde: compruebe que es el servidor de Firebird y "
                                     "que está en marcha, o pida ayuda al administrador.");
        return QString::fromUtf8("No se puede conectar con el servidor de la base de datos") +
               servidor +
               QString::fromUtf8(": compruebe el nombre del servidor en la conexión y que el "
                                 "servidor está en marcha.");
    }
    // The operating system's reason comes in a separate line of the same message and picks the
    // ending: file missing, permission denied, or a plain full stop for anything else.
    if (tiene("I/O error during")) {
        const QString fichero = nombre(QStringLiteral("for file \"([^\"]*)\""));
        return QString::fromUtf8("No se puede abrir el fichero de la base de datos \"") + fichero +
               QString::fromUtf8("\": compruebe la ruta de la conexión") +
               (tiene("No such file or directory") ? QString::fromUtf8(" (el fichero no existe).")
                : tiene("Permission denied")
                    ? QString::fromUtf8(" y que el servidor tiene permiso sobre el fichero.")
                    : QStringLiteral("."));
    }
    if (const QString fichero = nombre(QStringLiteral("file (.*) is not a valid database"));
        !fichero.isEmpty())
        return QString::fromUtf8("El fichero \"") + fichero +
               QString::fromUtf8("\" no es una base de datos: compruebe la ruta de la conexión.");
    if (const QString fichero =
            nombre(QStringLiteral("no permission for read-write access to database (.*)"));
        !fichero.isEmpty())
        return QString::fromUtf8("No hay permiso de escritura sobre la base de datos \"") +
               fichero.trimmed() +
               QString::fromUtf8("\": el administrador debe dar permiso de lectura y escritura "
                                 "sobre el fichero al servidor de Firebird.");
    return QString();
}

QString TQelDB::TraducirError(const QString& message) {
    // Connection errors come first because the later cases look up descriptions in the database,
    // which makes no sense over a connection that has just been lost.
    if (const QString conexion = TraducirErrorConexion(message); !conexion.isEmpty())
        return conexion;
    const QStringList lineas = LineasMotor(message);
    const QString primera = lineas.value(0);
    // The prefix is exactly 35 characters long, and lowering the case lets the engine's "FOREIGN
    // KEY" match. The same error covers two situations: deleting a record still in use, handled
    // here, and storing a code that does not exist, left to TraducirErrorClaveAjena.
    if (primera.left(35).toLower() == QLatin1String("violation of foreign key constraint")) {
        // Deleting a record that others point to: name the table that keeps them.
        if (message.contains(QLatin1String("Foreign key references are present"),
                             Qt::CaseInsensitive)) {
            const QString hija = Captura(primera, QStringLiteral("on table \"([^\"]+)\""));
            if (!hija.isEmpty())
                return QString::fromUtf8("No se puede borrar el registro: lo usan registros de "
                                         "la tabla '") +
                       DescripcionTabla(hija) + QLatin1Char('\'');
        }
        return TraducirErrorClaveAjena(message);
    }
    // A column the record leaves empty, or a value its domain refuses.
    const QRegularExpressionMatch v =
        QRegularExpression(
            QStringLiteral("^validation error for column (?:\"([^\"]*)\"\\.)?\"?([^\",]+)\"?, "
                           "value \"(.*)\"$"))
            .match(primera);
    // From `validation error for column "CLIENTES"."NOMBRE", value "*** null ***"` the groups are
    // CLIENTES, NOMBRE and the null mark, which gives the "Falta el valor" text. The table part is
    // optional; without it the first group is empty and EtiquetaCampo returns the column name
    // itself.
    if (v.hasMatch()) {
        const QString campo = EtiquetaCampo(v.captured(1), v.captured(2));
        if (v.captured(3) == QLatin1String("*** null ***"))
            return QString::fromUtf8("Falta el valor del campo '") + campo +
                   QString::fromUtf8("': no puede quedar vacío.");
        return QString::fromUtf8("El valor ") + v.captured(3) +
               QString::fromUtf8(" no es válido para el campo '") + campo + QStringLiteral("'.");
    }
    if (primera.startsWith(QLatin1String("violation of PRIMARY or UNIQUE KEY constraint"),
                           Qt::CaseInsensitive)) {
        const QString tabla = Captura(primera, QStringLiteral("on table \"([^\"]+)\""));
        QString texto =
            QString::fromUtf8("Ya existe un registro con la misma clave en la tabla '") +
            DescripcionTabla(tabla) + QLatin1Char('\'');
        // The greedy group runs to the last closing bracket of the line, so a key value that
        // contains brackets is kept whole.
        const QString clave =
            Captura(message, QStringLiteral("Problematic key value is \\((.*)\\)"));
        if (!clave.isEmpty()) {
            QStringList partes;
            // Splits the key into columns. For `"ID" = 5, "NOMBRE" = 'A, B'` it finds ID with 5
            // and NOMBRE with 'A, B', and without dictionary labels the text ends in (ID: 5,
            // NOMBRE: 'A, B'). The quoted alternative is tried first, so a comma inside a text
            // does not cut it, and doubled quotes are accepted as part of the value.
            auto it = QRegularExpression(QStringLiteral("\"([^\"]+)\" = ('(?:[^']|'')*'|[^,]*)"))
                          .globalMatch(clave);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                partes << EtiquetaCampo(tabla, m.captured(1)) + QStringLiteral(": ") +
                              m.captured(2).trimmed();
            }
            if (!partes.isEmpty())
                texto +=
                    QStringLiteral(" (") + partes.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        return texto + QLatin1Char('.');
    }
    if (const QRegularExpressionMatch c =
            QRegularExpression(
                QStringLiteral("^Operation violates CHECK constraint (\\S+) on view or table "
                               "(\\S+)"))
                .match(primera);
        c.hasMatch())
        return QString::fromUtf8("El registro no cumple la condición ") + c.captured(1) +
               QString::fromUtf8(" de la tabla '") + DescripcionTabla(c.captured(2)) +
               QStringLiteral("'.");
    // Must stay ahead of the numeric test below. The engine opens both errors with the same
    // general line, "arithmetic exception, numeric overflow, or string truncation", so in the
    // other order a text that is too long would be reported as a number that is too large.
    // "expected length 10, actual 14" becomes "(admite 10 caracteres y tiene 14)".
    if (lineas.contains(QLatin1String("string right truncation"))) {
        const QRegularExpressionMatch l =
            QRegularExpression(QStringLiteral("expected length (\\d+), actual (\\d+)"))
                .match(message);
        return QString::fromUtf8("Un texto es más largo de lo que admite su campo") +
               (l.hasMatch() ? QString::fromUtf8(" (admite ") + l.captured(1) +
                                   QString::fromUtf8(" caracteres y tiene ") + l.captured(2) +
                                   QLatin1Char(')')
                             : QString()) +
               QLatin1Char('.');
    }
    if (lineas.contains(QLatin1String("numeric value is out of range")) ||
        primera == QLatin1String("arithmetic exception, numeric overflow, or string truncation"))
        return QString::fromUtf8("Un número es mayor de lo que admite su campo.");
    // The condition tests the start of the line and not the captured value, so a conversion error
    // from an empty string is translated too, with nothing between the quotes.
    if (const QString valor = Captura(primera, QStringLiteral("^conversion error from string "
                                                              "\"(.*)\"$"));
        primera.startsWith(QLatin1String("conversion error from string")))
        return QString::fromUtf8("El valor \"") + valor +
               QString::fromUtf8("\" no es válido para el tipo de su campo.");
    // A refusal of a trigger or procedure of ours: its own text, without the engine's frame.
    if (QRegularExpression(QStringLiteral("^exception \\d+$")).match(primera).hasMatch() &&
        lineas.size() >= 3) {
        QStringList texto;
        for (qsizetype i = 2; i < lineas.size(); ++i) {
            if (lineas[i].startsWith(QLatin1String("At ")))
                break;
            texto << lineas[i];
        }
        if (!texto.isEmpty())
            return texto.join(QStringLiteral("\r\n"));
    }
    if (primera.startsWith(QLatin1String("lock conflict on no wait transaction")) ||
        primera.startsWith(QLatin1String("deadlock")) ||
        lineas.contains(QLatin1String("update conflicts with concurrent update")))
        return QString::fromUtf8("Otro usuario está modificando el mismo registro. Vuelva a "
                                 "intentarlo cuando termine.");
    // An unrecognised message is returned unchanged, so the caller can show the result without
    // checking whether a translation was found.
    return message;
}

QString TQelDB::TraducirErrorClaveAjena(const QString& message) {
    // The constraint name begins at the 38th character, after ` "`.
    const qsizetype start = 37;
    // The 35 characters of the prefix plus a space and a quote put the name at index 37. In
    // `violation of FOREIGN KEY constraint "FK_LIN_ART" on table ...` the closing quote is at 47,
    // so 10 characters are taken. This holds because TraducirError has checked the prefix; with no
    // closing quote or an empty name the message is returned as it came.
    const qsizetype end = message.indexOf(QLatin1Char('"'), start);
    if (end < 0 || end == start)
        return message;
    const QString constraint = message.mid(start, end - start);

    auto query = PrivateROQuery();
    TTransactionGuard guard(roTransaction_, TACommit, TGuardOnFailure::End);
    // Goes from the foreign key to the unique constraint it refers to, and from there to the table
    // that owns that constraint: the one in which the code is missing. The left join keeps the row
    // when the dictionary has no entry for the table. The system name is then shown, trimmed
    // because Firebird pads it with blanks.
    query->SetSQLText(QStringLiteral(
        "select b.RDB$RELATION_NAME, c.DESCRIPCION from RDB$REF_CONSTRAINTS a join "
        "RDB$RELATION_CONSTRAINTS b on a.RDB$CONST_NAME_UQ = b.RDB$CONSTRAINT_NAME left join "
        "Z_DIC_TABLAS c on b.RDB$RELATION_NAME = c.NOMBRE where a.RDB$CONSTRAINT_NAME = "
        ":CONSTRAINT "));
    query->ParamByName(QStringLiteral("CONSTRAINT"))->SetAsString(constraint);
    query->Open();
    QString result = message;
    if (!query->Eof()) {
        QString table = query->Fields()[1]->AsString();
        if (table.isEmpty())
            table = query->Fields()[0]->AsString().trimmed();
        result = QStringLiteral("No existe el código en la tabla '") + table + QLatin1Char('\'');
    }
    query->Close();
    guard.Finish();
    return result;
}

bool IsKeyViolation(const std::exception& error) {
    // isc_unique_key_violation (primary key and unique constraints) and isc_no_dup (a unique
    // index without constraint).
    constexpr long kUniqueKeyViolation = 335544665;
    constexpr long kNoDup = 335544349;
    // The engine's error code decides first, whatever the wording of the message. An error without
    // one of the two codes is then compared by its text, which must match in full including the
    // final stop, so a message already translated by TraducirError is not recognised that way.
    if (const auto* ib = dynamic_cast<const EIBError*>(&error)) {
        if (ib->IBErrorCode() == kUniqueKeyViolation || ib->IBErrorCode() == kNoDup)
            return true;
    }
    if (const auto* e = dynamic_cast<const Exception*>(&error))
        return e->Message() == QLatin1String("Key violation.");
    return false;
}
