#pragma once
// Module IBDatabase: the Firebird attachment (TIBDatabase), the transaction (TIBTransaction) and
// the link object (TIBBase) through which statements and datasets reach both.
//
// Code page: every attachment has `CodePage`, taken from the "lc_ctype" line of `Params` (1252
// without one, 65535 for "NONE" in any case, otherwise the code page of that Firebird character
// set; an unknown name raises and the line stays). Text crosses the client library through
// `ConvertFromSys` (program text to the attachment's bytes) and `ConvertToSys` (bytes from the
// database to program text); with 65535 the bytes pass unchanged, one character per byte.
// The database name and the `Params` values go to the library as UTF-8.
//
// Login: with `LoginPrompt` on, `OnLogin` must supply the parameters (a copy of `Params` that is
// written back; the password line is then held apart from `Params`); without a handler the
// connect fails, as this program never shows a login dialog.
//
// Role "RDB$ADMIN": connecting with that role (exactly, upper case) first opens a role-less
// attachment and keeps it open while the real one is made; "RDB$ADMIN!" attaches once with the
// role "RDB$ADMIN". Any other role goes to the server unchanged.
//
// Lists: a database lists its transactions and link objects, a transaction its databases and
// link objects; slots of removed members stay empty and are reused. Destroying any of them
// unlinks it from the others. Database errors are EIBInterBaseError, the checks of this layer
// raise EIBClientError (iberrors.h). Main thread only.

#include "platform/rtl/stringlist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qel::detail {
class FbAttachment;
class FbStatement;
class FbStatus;
class FbTransaction;
} // namespace qel::detail

class QTimer;
class TIBBase;
class TIBDatabase;
class TIBSQL;
class TIBTransaction;

// Single-slot events: a caller that needs to chain saves the previous value and calls it.
using TIBNotifyEvent = std::function<void(QObject* sender)>;
using TIBLoginEvent = std::function<void(TIBDatabase* database, TStringList* loginParams)>;

enum TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };

class TIBDatabase : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected STORED false)
    Q_PROPERTY(
        bool AllowStreamedConnected READ AllowStreamedConnected WRITE SetAllowStreamedConnected)
    Q_PROPERTY(QString DatabaseName READ DatabaseName WRITE SetDatabaseName)
    Q_PROPERTY(bool LoginPrompt READ LoginPrompt WRITE SetLoginPrompt)
    Q_PROPERTY(
        TIBTransaction* DefaultTransaction READ DefaultTransaction WRITE SetDefaultTransaction)
    Q_PROPERTY(int IdleTimer READ IdleTimer WRITE SetIdleTimer)
    Q_PROPERTY(int SQLDialect READ SQLDialect WRITE SetSQLDialect)
    Q_PROPERTY(int DBSQLDialect READ DBSQLDialect STORED false)
    Q_PROPERTY(int TraceFlags READ TraceFlags WRITE SetTraceFlags)

public:
    explicit TIBDatabase(QObject* owner = nullptr);
    ~TIBDatabase() override;

    // Connection state. Open/Close run BeforeConnect/AfterConnect (BeforeDisconnect/
    // AfterDisconnect) around the work; a failed connect leaves the database disconnected.
    bool Connected() const noexcept;
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // A statement handle whose drop failed (a lost server): the client library keeps the
    // address of the handle and clears it when the attachment is detached, so its storage is
    // kept here until then.
    void HoldStatementHandle(std::unique_ptr<qel::detail::FbStatement> handle);
    int HeldStatementHandles() const noexcept { return int(heldStatements_.size()); }

    // Prepared statements that datasets of this attachment gave back, by the text they were
    // prepared with, so that a form opening a table another opened before takes the prepared
    // statement instead of preparing it again. Dropped before the attachment closes and when DDL
    // runs on it; a statement prepared before the last DDL is not taken back.
    struct TKeptStatement {
        std::unique_ptr<qel::detail::FbStatement> handle;
        int sqlType = 0;
        QByteArray cursorName; // the engine keeps the name the statement's cursor was given
    };
    // The kept statement for `text`, or one without handle.
    TKeptStatement TakeKeptStatement(const QByteArray& text) noexcept;
    // Keeps `statement` (prepared in DDL generation `generation`) while connected; drops it
    // otherwise.
    void KeepStatement(const QByteArray& text, TKeptStatement statement,
                       unsigned generation) noexcept;
    void ReleaseKeptStatements() noexcept;
    int KeptStatements() const noexcept { return int(kept_.size()); }
    // Counts DDL run on this attachment, at the statement and at its transaction's end.
    unsigned DDLGeneration() const noexcept { return ddlGeneration_; }
    void NoteDDL() noexcept;
    // Disconnects ending transactions forcibly; errors on the way are not reported.
    void ForceClose();
    // Closes this database without detaching and hands its attachment to `to`, whose next
    // connect takes it instead of attaching anew when it names the same database with the same
    // parameters (in any order). Otherwise that connect attaches as usual and then detaches the
    // one handed over, as does `to` when it goes first. Raises when this database is not
    // connected or `to` is; a failed Close leaves the attachment here.
    void HandOverAttachment(TIBDatabase& to);
    // Starts the attach the next connect would make on a worker thread and returns at once, so
    // that the caller can work meanwhile. That connect waits for it and takes it (or raises its
    // error) when it names the same database with the same parameters; otherwise it attaches as
    // usual and then detaches this one, as does the database when it goes first. Does nothing
    // with a login prompt or the RDB$ADMIN role, whose connect takes more than one attach.
    // Raises when connected.
    void AttachAhead();

    bool AllowStreamedConnected() const noexcept { return allowStreamedConnected_; }
    void SetAllowStreamedConnected(bool value) noexcept { allowStreamedConnected_ = value; }
    const QString& DatabaseName() const noexcept { return databaseName_; }
    // Raises ibxeDatabaseOpen while connected.
    void SetDatabaseName(const QString& value);
    // "name=value" lines of the attachment; a change while connected raises ibxeDatabaseOpen,
    // and every change recomputes `CodePage`.
    TStringList& Params() noexcept { return params_; }
    const TStringList& Params() const noexcept { return params_; }
    bool LoginPrompt() const noexcept { return loginPrompt_; }
    void SetLoginPrompt(bool value) noexcept { loginPrompt_ = value; }
    TIBTransaction* DefaultTransaction() const noexcept { return defaultTransaction_; }
    void SetDefaultTransaction(TIBTransaction* value);
    // Milliseconds without client calls after which the attachment closes; 0 = never.
    int IdleTimer() const noexcept;
    void SetIdleTimer(int ms);
    int SQLDialect() const noexcept { return sqlDialect_; }
    // Raises ibxeSQLDialectInvalid below 1 or, while connected, above DBSQLDialect.
    void SetSQLDialect(int value);
    int DBSQLDialect() const noexcept { return dbSqlDialect_; }
    int TraceFlags() const noexcept { return traceFlags_; }
    void SetTraceFlags(int value) noexcept { traceFlags_ = value; }

    unsigned CodePage() const noexcept { return codePage_; }
    QString ConvertToSys(const QByteArray& bytes) const;
    QByteArray ConvertFromSys(const QString& text) const;

    void CheckActive() const;
    void CheckInactive() const;
    void CheckDatabaseName() const;

    // Raises the failure of a client call made on this attachment (message decoded with
    // CodePage, `operation` naming the call); every call counts as activity for the idle timer.
    void Call(const qel::detail::FbStatus& status, const QString& operation);
    // Notes a client call made without raising (idle timer).
    void NoteActivity() noexcept { canTimeout_ = false; }
    // The attachment handle, for the statements of this layer.
    qel::detail::FbAttachment& Handle() noexcept { return *handle_; }

    // Link objects (normally through TIBBase::SetDatabase).
    int AddSQLObject(TIBBase* link);
    void RemoveSQLObject(int index);
    int SQLObjectCount() const noexcept;

    // Transactions using this attachment.
    int AddTransaction(TIBTransaction* transaction); // -1 when already listed
    void RemoveTransaction(int index);
    int FindTransaction(const TIBTransaction* transaction) const noexcept;
    TIBTransaction* FindDefaultTransaction() const noexcept;
    int TransactionCount() const noexcept;
    TIBTransaction* Transactions(int index) const noexcept;
    // The transaction that belongs to the database itself (not listed by FindDefaultTransaction).
    TIBTransaction* InternalTransaction() const noexcept { return internalTransaction_.get(); }

    // The dataset's read of a relation's computed and defaulted columns, kept prepared on this
    // attachment between uses (every dataset opened here runs it). Created on first use; like
    // any statement, its handle is freed when the attachment closes and prepared again after.
    TIBSQL& RelationDefaultsStatement();

    // The datasets among the owners of the link objects. Raises "Invalid Index to DataSets".
    QObject* DataSets(int index) const;
    int DataSetCount() const noexcept { return int(dataSets_.size()); }

    TIBNotifyEvent BeforeConnect;
    TIBNotifyEvent AfterConnect;
    TIBNotifyEvent BeforeDisconnect;
    TIBNotifyEvent AfterDisconnect;
    TIBLoginEvent OnLogin;
    TIBNotifyEvent OnIdleTimer;
    TIBNotifyEvent OnDialectDowngradeWarning;

private:
    void InternalConnect();
    void InternalClose(bool force);
    bool Login();
    void HidePassword();
    void CheckCodePage();
    void ParamsChanging();
    void ParamsChanged();
    void IdleTimerTick();
    void ReadDBSQLDialect();
    // Params, plus the held password where the login rules want it.
    std::unique_ptr<TStringList> ParamsForAttach(bool addHeldPassword) const;
    void Attach(qel::detail::FbAttachment& target, const QByteArray& dpb, const char* what);
    void CallAttach(const qel::detail::FbStatus& status, const char* what);
    void Monitor(const char* what) const;
    void DropKept(TKeptStatement& statement) noexcept;
    // The DPB of `params` in name order: equal for lists that differ in order only.
    static QByteArray CanonicalDPB(const TStringList& params);

    struct THandedOver;
    std::unique_ptr<qel::detail::FbAttachment> handle_;
    // Set during HandOverAttachment: where InternalClose moves the attachment to.
    qel::detail::FbAttachment* handOverTo_ = nullptr;
    std::unique_ptr<THandedOver> handedOver_;
    std::vector<std::unique_ptr<qel::detail::FbStatement>> heldStatements_;
    std::vector<std::pair<QByteArray, TKeptStatement>> kept_; // oldest first
    unsigned ddlGeneration_ = 0;
    TStringList params_;
    QString databaseName_;
    QByteArray dpb_;
    std::optional<QString> heldPassword_;
    bool paramsChanged_ = true;
    bool loginInProgress_ = false;
    bool canTimeout_ = false;
    bool allowStreamedConnected_ = true;
    bool loginPrompt_ = true;
    int sqlDialect_ = 3;
    int dbSqlDialect_ = 1;
    int traceFlags_ = 0;
    unsigned codePage_ = 1252;
    TIBTransaction* defaultTransaction_ = nullptr;
    std::vector<TIBBase*> sqlObjects_;
    std::vector<TIBTransaction*> transactions_;
    std::vector<QObject*> dataSets_;
    std::unique_ptr<TIBTransaction> internalTransaction_;
    std::unique_ptr<TIBSQL> relationDefaults_;
    QTimer* timer_;
};

class TIBTransaction : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive STORED false)
    Q_PROPERTY(TIBDatabase* DefaultDatabase READ DefaultDatabase WRITE SetDefaultDatabase)
    Q_PROPERTY(int IdleTimer READ IdleTimer WRITE SetIdleTimer)
    Q_PROPERTY(int DefaultAction READ DefaultActionValue WRITE SetDefaultActionValue)

public:
    explicit TIBTransaction(QObject* owner = nullptr);
    ~TIBTransaction() override;

    bool Active() const noexcept;
    bool InTransaction() const noexcept { return Active(); }
    // True starts an inactive transaction; false rolls back an active one.
    void SetActive(bool value);

    // Starts one transaction over every listed database (they must be connected).
    void StartTransaction();
    void Commit() { EndTransaction(TACommit, false); }
    void CommitRetaining() { EndTransaction(TACommitRetaining, false); }
    void Rollback() { EndTransaction(TARollback, false); }
    void RollbackRetaining() { EndTransaction(TARollbackRetaining, false); }
    // Commit and rollback tell the link objects before and after; the retaining actions keep
    // the transaction (and open cursors) alive. A failed commit leaves it active. When forced, a
    // failed commit is rolled back and the transaction ends whatever the library says.
    void EndTransaction(TTransactionAction action, bool force);

    TIBDatabase* DefaultDatabase() const noexcept { return defaultDatabase_; }
    // Moves the transaction, and link objects without a database, to `value`.
    void SetDefaultDatabase(TIBDatabase* value);
    TTransactionAction DefaultAction() const noexcept { return defaultAction_; }
    void SetDefaultAction(TTransactionAction value) noexcept { defaultAction_ = value; }
    int IdleTimer() const noexcept;
    void SetIdleTimer(int ms);
    // TPB lines ("read_committed", "rec_version", "nowait", "lock_timeout=5", ...); a change
    // while active raises ibxeInTransaction.
    TStringList& Params() noexcept { return params_; }
    const TStringList& Params() const noexcept { return params_; }

    void CheckInTransaction() const;
    void CheckNotInTransaction() const;
    void CheckDatabasesInList() const;

    int AddDatabase(TIBDatabase* database); // the existing slot when already listed
    void RemoveDatabase(int index);
    int FindDatabase(const TIBDatabase* database) const noexcept;
    TIBDatabase* FindDefaultDatabase() const noexcept;
    int DatabaseCount() const noexcept;
    TIBDatabase* Databases(int index) const noexcept;

    int AddSQLObject(TIBBase* link);
    void RemoveSQLObject(int index);
    int SQLObjectCount() const noexcept;
    // True when `test` holds for one of the objects joined to this transaction.
    bool AnySQLObject(const std::function<bool(const TIBBase&)>& test) const;

    // Ends an active transaction forcibly with DefaultAction (a database is closing).
    void BeforeDatabaseDisconnect(TIBDatabase* database);
    // DDL ran in this transaction: its databases count it again when it ends (its changes take
    // effect at the commit).
    void NoteDDL() noexcept { ddlRan_ = true; }

    // Code page of error texts: the default database's, 65535 without one.
    unsigned CodePage() const noexcept;
    // As TIBDatabase::Call, counting as activity on this transaction and its databases.
    void Call(const qel::detail::FbStatus& status, const QString& operation);
    qel::detail::FbTransaction& Handle() noexcept { return *handle_; }

    TIBNotifyEvent OnIdleTimer;

private:
    int DefaultActionValue() const noexcept { return int(defaultAction_); }
    void SetDefaultActionValue(int value) noexcept;
    void NoteActivity() noexcept;
    void IdleTimerTick();
    void Monitor(const char* what) const;

    std::unique_ptr<qel::detail::FbTransaction> handle_;
    TStringList params_;
    QByteArray tpb_;
    bool tpbChanged_ = true;
    bool inEnd_ = false;
    bool ddlRan_ = false;
    bool canTimeout_ = false;
    TTransactionAction defaultAction_ = TACommit;
    TIBDatabase* defaultDatabase_ = nullptr;
    std::vector<TIBDatabase*> databases_;
    std::vector<TIBBase*> sqlObjects_;
    QTimer* timer_;
};

// The link of a statement or dataset (its owner) to a database and a transaction. The owner
// installs the callbacks it needs; the Do... operations call them.
class TIBBase {
public:
    explicit TIBBase(QObject* owner);
    TIBBase(const TIBBase&) = delete;
    TIBBase& operator=(const TIBBase&) = delete;
    virtual ~TIBBase();

    QObject* Owner() const noexcept { return owner_; }
    TIBDatabase* Database() const noexcept { return database_; }
    TIBTransaction* Transaction() const noexcept { return transaction_; }
    // Joins the database; without a transaction, takes the database's default one.
    virtual void SetDatabase(TIBDatabase* value);
    // Joins the transaction; without a database, takes the transaction's default one.
    virtual void SetTransaction(TIBTransaction* value);

    // The linked database's code page, 1252 without one.
    virtual unsigned GetCodePage() const noexcept;
    // Conversions through the linked database; raise when there is none.
    QByteArray ConvertFromSys(const QString& text) const;
    QString ConvertToSys(const QByteArray& bytes) const;

    virtual void DoAfterDatabaseConnect();
    virtual void DoBeforeDatabaseDisconnect();
    virtual void DoAfterDatabaseDisconnect();
    // Calls the callback, then drops database and transaction.
    virtual void DoDatabaseFree();
    virtual void DoBeforeTransactionEnd();
    virtual void DoAfterTransactionEnd();
    // Calls the callback, then forgets the transaction.
    virtual void DoTransactionFree();

    // ibxeDatabaseNotAssigned, then the database's CheckActive.
    virtual void CheckDatabase() const;
    // ibxeTransactionNotAssigned, then the transaction's CheckInTransaction.
    virtual void CheckTransaction() const;
    virtual qel::detail::FbAttachment& GetDBHandle();
    virtual qel::detail::FbTransaction& GetTRHandle();

    std::function<void()> OnAfterDatabaseConnect;
    std::function<void()> OnBeforeDatabaseDisconnect;
    std::function<void()> OnAfterDatabaseDisconnect;
    std::function<void()> OnDatabaseFree;
    std::function<void()> OnBeforeTransactionEnd;
    std::function<void()> OnAfterTransactionEnd;
    std::function<void()> OnTransactionFree;

private:
    friend class TIBDatabase;
    friend class TIBTransaction;

    QObject* owner_;
    TIBDatabase* database_ = nullptr;
    int indexInDatabase_ = -1;
    TIBTransaction* transaction_ = nullptr;
    int indexInTransaction_ = -1;
};
