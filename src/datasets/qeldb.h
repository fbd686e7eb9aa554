#pragma once
// Module qeldb: one company connection (TQelDB). An attachment with one read-write and one
// read-only transaction, the pools of queries that callers take and give back (qelquery.h), and
// the server, catalog and company values read on first use and kept for the connection's life.
//
// Connection text: a bare local path is opened in this process by the embedded engine; a text
// with a server part ("localhost:/data/x.fdb", "host/3050:/data/x.fdb") goes through the network
// to that server. A bare path with a client that cannot open it in-process is reached through
// "localhost" on "gds_db".
//
// Ownership: the attachment and the transactions that the first OpenDB creates belong to the
// connection; objects handed to the constructor are borrowed and never freed. The pools keep
// their queries across CloseDB; the destructor frees what is still in them.
//
// Locking: one process-wide lock serialises OpenDB, CloseDB and reading ConnectionID, so a thread
// reading a connection identifier never sees a half-opened connection. Everything else runs on
// the main thread.

#include "dbutils/connection/qeldbfactory.h"
#include "platform/rtl/variant.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class TIBDatabase;
class TIBQuery;
class TIBTransaction;
class TQelQuery;
class TQelQueryObj;
class TStringList;

enum TGrantStrategy { gsNone, gsImmediate, gsAtEnd };

class TQelDB : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString DBFullName READ DBFullName)
    Q_PROPERTY(QString UserName READ UserName)
    Q_PROPERTY(QString RoleName READ RoleName)
    Q_PROPERTY(QString UserPwd READ UserPwd WRITE SetUserPwd)
    Q_PROPERTY(bool SnapshotTrans READ SnapshotTrans WRITE SetSnapshotTrans)
    Q_PROPERTY(QString ServerName READ ServerName)
    Q_PROPERTY(QString ServiceName READ ServiceName)
    Q_PROPERTY(QString DBFolder READ DBFolder)
    Q_PROPERTY(QString DBFile READ DBFile)
    Q_PROPERTY(QString DBFolderAndFile READ DBFolderAndFile)
    Q_PROPERTY(bool AutoCommit READ AutoCommit WRITE SetAutoCommit)
    Q_PROPERTY(bool Retry READ Retry WRITE SetRetry)
    Q_PROPERTY(int DatabaseRevision READ DatabaseRevision STORED false)
    Q_PROPERTY(QString InstalationName READ InstalationName STORED false)
    Q_PROPERTY(QString InstalationGroup READ InstalationGroup STORED false)
    Q_PROPERTY(QString EmpNombre READ EmpNombre STORED false)
    Q_PROPERTY(QString EmpNombreCorto READ EmpNombreCorto STORED false)
    Q_PROPERTY(int GrantStrategy READ GrantStrategyValue STORED false)
    Q_PROPERTY(int ConnectionID READ ConnectionID STORED false)
    Q_PROPERTY(int DBType READ DBTypeValue STORED false)
    Q_PROPERTY(QString DBVersion READ DBVersion STORED false)
    Q_PROPERTY(QString DBSO READ DBSO STORED false)
    Q_PROPERTY(QString DBLocation READ DBLocation STORED false)
    Q_PROPERTY(int DBMayorVer READ DBMayorVer STORED false)
    Q_PROPERTY(int DBMinorVer READ DBMinorVer STORED false)
    Q_PROPERTY(qint64 DBSize READ DBSize STORED false)
    Q_PROPERTY(bool DBIsLocal READ DBIsLocal STORED false)
    Q_PROPERTY(bool DBClientIsEmbedded READ DBClientIsEmbedded STORED false)
    Q_PROPERTY(bool ProtocolPreferLocal READ ProtocolPreferLocal STORED false)
    Q_PROPERTY(bool ProtocolUseLocal READ ProtocolUseLocal STORED false)
    Q_PROPERTY(bool DBForcedWrites READ DBForcedWrites WRITE SetDBForcedWrites STORED false)
    Q_PROPERTY(QString SecurityDB READ SecurityDB STORED false)
    Q_PROPERTY(QString QelvoSecDB READ QelvoSecDB STORED false)
    Q_PROPERTY(bool SecurityDBChanged READ SecurityDBChanged STORED false)
    Q_PROPERTY(bool CastrelIsActive READ CastrelIsActive WRITE SetCastrelIsActive)

public:
    // A connection to `dbName`; opened at once when `open`.
    TQelDB(const QString& dbName, const QString& user, const QString& role, const QString& password,
           const QString& connInfo, bool open, bool snapshot);
    // A connection over an existing attachment and transactions (all borrowed; any of the
    // transactions may be null and is then created and owned). Always opens.
    TQelDB(TIBDatabase* database, TIBTransaction* roTransaction, TIBTransaction* rwTransaction,
           const QString& connInfo);
    // A connection to another database file on the server of `other` (user, role and password
    // taken from `other` when user or password is empty).
    TQelDB(const TQelDB* other, const QString& dbName, const QString& user, const QString& role,
           const QString& password, const QString& connInfo, bool open, bool snapshot);
    ~TQelDB() override;
    TQelDB(const TQelDB&) = delete;
    TQelDB& operator=(const TQelDB&) = delete;

    virtual void OpenDB();
    virtual void CloseDB();
    // True when already connected; otherwise opens and returns false.
    virtual bool CheckOpenDB();
    virtual void ReadDBInfo();
    virtual void ReadTPVFlags();
    void ReadEmpresa();
    // Closes and reopens the attachment, keeping the values of the connection's row of
    // TPV_DATOS_CONEXION. A failure to read that row is raised before anything is closed; a
    // closed attachment is only reopened.
    virtual void Reconectar();

    void Connect() { CheckOpenDB(); }
    void Disconnect() { CloseDB(); }
    bool IsConnected() const;
    // Switches the server-side trace flag of this attachment (Z_CONEXION.TRACE).
    void SetTraceDB(bool value);

    // ---- names and settings
    const QString& DBFullName() const { return dbFullName_; }
    const QString& UserName() const { return userName_; }
    const QString& RoleName() const { return roleName_; }
    const QString& UserPwd() const { return userPwd_; }
    void SetUserPwd(const QString& value);
    bool SnapshotTrans() const { return snapshotTrans_; }
    void SetSnapshotTrans(bool value) { snapshotTrans_ = value; }
    const QString& ServerName() const { return serverName_; }
    const QString& ServiceName() const { return serviceName_; }
    const QString& DBFolder() const { return dbFolder_; }
    const QString& DBFile() const { return dbFile_; }
    const QString& DBFolderAndFile() const { return dbFolderAndFile_; }
    bool AutoCommit() const { return autoCommit_; }
    void SetAutoCommit(bool value) { autoCommit_ = value; }
    bool Retry() const { return retry_; }
    void SetRetry(bool value) { retry_ = value; }
    bool DBIsLocal() const { return dbIsLocal_; }
    // True when the attachment runs in the embedded engine of this process (a local path without
    // a server part and a client that can open it in-process); false through the network.
    bool DBClientIsEmbedded() const { return dbClientIsEmbedded_; }
    bool ProtocolPreferLocal() const { return protocolPreferLocal_; }
    bool ProtocolUseLocal() const { return dbClientIsEmbedded_ && protocolPreferLocal_; }
    bool CastrelIsActive() const { return castrelIsActive_; }
    void SetCastrelIsActive(bool value) { castrelIsActive_ = value; }

    // ---- components
    TIBDatabase* Connection() const { return database_; }
    TIBTransaction* RWTransaction() const { return rwTransaction_; }
    TIBTransaction* ROTransaction() const { return roTransaction_; }
    // The server's CURRENT_CONNECTION of the attachment, -1 while closed.
    int ConnectionID() const;

    // ---- query pools (qelquery.cpp)
    // Item 0 of the read-write (read-only) pool, starting its transaction when inactive. Never
    // given back.
    TIBQuery* DefaultRWQuery();
    TIBQuery* DefaultROQuery();
    TIBQuery* GetDefaultRWQuery() { return DefaultRWQuery(); }
    TIBQuery* GetDefaultROQuery() { return DefaultROQuery(); }
    TIBQuery* GetRWQuery(int index);
    TIBQuery* GetROQuery(int index);
    void SetROQuery(int index, TIBQuery* query);
    TIBQuery* GetFreeROQuery();
    void FreeROQuery(TIBQuery* query);
    // Empties the slot of a pool query that is about to be freed. Raises for the default queries
    // while the connection lives.
    void FreeQuery(TIBQuery* query);
    // A new query in a read-write (read-only) transaction: the caller's when `transaction` holds
    // one (started when inactive), else a new one stored into `transaction`. Give it back with
    // FreeRWQueryTr (FreeROQueryTr), or better hold it through a TQelQueryLease (qelquery.h),
    // which also clears the caller's variable when the transaction goes with the query.
    TIBQuery* GetRWQueryTr(TIBTransaction*& transaction);
    TIBQuery* GetROQueryTr(TIBTransaction*& transaction);
    // Gives a query back: commits the transaction it started (or rolls it back when `commit` is
    // false), frees the query and a transaction created for it.
    void FreeRWQueryTr(TIBQuery* query, bool commit = true);
    void FreeROQueryTr(TIBQuery* query, bool commit = true);
    // Pool sizes, slots included (for diagnostics and tests).
    int RWQueryCount() const { return int(rwQueries_.size()); }
    int ROQueryCount() const { return int(roQueries_.size()); }
    int RWQueryObjCount() const { return int(rwQueryObjs_.size()); }
    int ROQueryObjCount() const { return int(roQueryObjs_.size()); }

    // ---- metadata and company values, read on first use
    TStringList* TableList();
    TStringList* UserTableList();
    TStringList* SysTableList();
    TStringList* UserViewList();
    TStringList* SysViewList();
    TStringList* ProcedureList();
    TStringList* TriggerList();
    TStringList* IndexList();
    TStringList* ConstraintList();
    TStringList* DomainList();
    TStringList* GetTableList() { return TableList(); }
    TStringList* GetProcedureList() { return ProcedureList(); }

    TDBTYPE DBType();
    QString DBVersion();
    QString DBSO();
    QString DBLocation();
    int DBMayorVer();
    int DBMinorVer();
    QString SecurityDB();
    QString QelvoSecDB();
    bool SecurityDBChanged();
    TStringList* DBConnectedUsers();
    // Size of the database file in bytes; -1 when it cannot be read.
    qint64 DBSize();
    bool DBForcedWrites();
    void SetDBForcedWrites(bool value);

    // -2: no Z_CONTROL_VERSION; -1: no revision row; else the number of the newest one.
    int DatabaseRevision();
    // 0 installation key, 1 installation group, 2 company name, 3 short company name.
    QString GetInstalationValue(int index);
    QString InstalationName() { return GetInstalationValue(0); }
    QString InstalationGroup() { return GetInstalationValue(1); }
    QString EmpNombre() { return GetInstalationValue(2); }
    QString EmpNombreCorto() { return GetInstalationValue(3); }
    TGrantStrategy GrantStrategy();
    // The installation and company variables by their accepted names (exact case); Unassigned
    // for any other name.
    Variant GetVarInstalacion(const QString& name);

    // Point-of-sale flags; raise when the database does not tell.
    bool DBIsSyncClient();
    bool DBIsSyncServer();
    bool DBIsTPV();

    // An engine error in the user's words: a foreign-key violation becomes "No existe el código
    // en la tabla '<description>'" (or, deleting a record others use, names their table); an
    // empty or refused column, a duplicate key, a check, a long text, a number out of range, a
    // conversion and a lock conflict get a Spanish text naming the column by its dictionary
    // caption; a refusal raised by a trigger or procedure keeps only its own text. Any other
    // message is returned unchanged.
    QString TraducirError(const QString& message);
    // The dictionary caption of a column (the column's name when it has none) and the
    // description of a table (its name when it has none).
    QString EtiquetaCampo(const QString& tabla, const QString& campo);
    QString DescripcionTabla(const QString& tabla);

    // True while the destructor runs (the pools then let their default queries go).
    bool Destroying() const { return destroying_; }

private:
    QString TraducirErrorClaveAjena(const QString& message);
    // The first column of the first row of a dictionary query with :TABLA (and :CAMPO when
    // given); empty without a row or a dictionary.
    QString TextoDiccionario(const QString& sql, const QString& tabla, const QString& campo);
    friend class TQelQuery;
    void InitNames(bool rewriteFullName);
    void InitFields();
    void Cleanup() noexcept;
    void ForgetQuery(TIBQuery* query) noexcept;
    int GrantStrategyValue() { return int(GrantStrategy()); }
    int DBTypeValue() { return int(DBType()); }
    TIBQuery* PoolQuery(std::vector<TQelQuery*>& pool, int index, bool readWrite, const char* name);
    TIBQuery* QueryTr(TIBTransaction*& transaction, bool readWrite);
    void FreeQueryTr(TIBQuery* query, bool commit, bool readWrite);
    template <class Fill> void FillOnce(TStringList& list, const char* what, Fill fill);
    // A private query over ROTransaction, so the lazy readers never move a caller's cursor.
    std::unique_ptr<TIBQuery> PrivateROQuery();

    QString dbFullName_, userName_, roleName_, userPwd_, connInfo_;
    QString serverName_, serviceName_, dbFolder_, dbFile_, dbFolderAndFile_;
    bool snapshotTrans_ = false;
    bool autoCommit_ = true;
    bool retry_ = true;
    bool destroying_ = false;
    bool traceDB_ = false;
    bool dbIsLocal_ = false;
    bool dbClientIsEmbedded_ = false;
    bool protocolPreferLocal_ = false;
    bool castrelIsActive_ = false;
    bool dbIsSyncClient_ = false;
    bool dbIsSyncServer_ = false;

    TIBDatabase* database_ = nullptr;
    TIBTransaction* roTransaction_ = nullptr;
    TIBTransaction* rwTransaction_ = nullptr;
    bool ownsDatabase_ = false;
    bool ownsROTransaction_ = false;
    bool ownsRWTransaction_ = false;
    int connectionID_ = -1;

    std::vector<TQelQuery*> rwQueries_;
    std::vector<TQelQuery*> roQueries_;
    std::vector<TQelQueryObj*> rwQueryObjs_;
    std::vector<TQelQueryObj*> roQueryObjs_;

    // Caches.
    std::unique_ptr<TStringList> tableList_, userTableList_, sysTableList_, userViewList_,
        sysViewList_, procedureList_, triggerList_, triggerTables_, connectedUsers_;
    std::unique_ptr<TStringList> indexList_, constraintList_, domainList_; // null: not read
    TDBTYPE dbType_ = DBTYPE_UNKNOWN;
    QString dbVersion_, dbSO_, dbLocation_, securityDB_, qelvoSecDB_;
    bool securityDBChanged_ = false;
    int dbMayorVer_ = -1;
    int dbMinorVer_ = -1;
    int databaseRevision_ = -3;
    QString instalationName_, instalationGroup_, empNombre_, empNombreCorto_;
    TGrantStrategy grantStrategy_ = gsNone;
    int tpvState_ = -1;
    int forcedWritesState_ = -1;
    int pageSize_ = -1;
    qint64 pageCount_ = -1;
};

// True when `error` is a unique or primary-key violation of the server (Firebird codes
// 335544665 and 335544349), or carries the access layer's text "Key violation.".
bool IsKeyViolation(const std::exception& error);

// An engine error of the connection itself in the user's words, naming what to check: a user or
// password the server does not know, a database file not found, not a database or not
// writable, a server not reached or not answering, a connection lost while working (the
// program must then be started again). Empty for any other message.
QString TraducirErrorConexion(const QString& message);
