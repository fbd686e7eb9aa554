#pragma once
// Module qelquery: the queries a TQelDB lends.
//  - TQelQuery: a pool query bound to the connection's read-write or read-only transaction.
//  - TQelQueryObj: a query with a transaction of the caller's choosing, as GetRWQueryTr and
//    GetROQueryTr hand out; it remembers whether it started the transaction and whether the
//    transaction was made for it.
//  - TQelQueryLease: the way to borrow such a query. It gives the query back on every exit: on the
//    normal exit the transaction the query started is committed, on an exit by an exception it is
//    rolled back, so a failed routine never commits half its work. When the transaction was made
//    for the query, the lease also empties the caller's transaction variable, which would
//    otherwise name a freed object.

#include "datasets/qeldb.h"
#include "fbaccess/ibcustomdataset.h"

#include <QPointer>
#include <memory>

class TQelQuery : public TIBQuery {
    Q_OBJECT
    Q_PROPERTY(QString Description READ Description)
public:
    explicit TQelQuery(TQelDB* qelDB, QObject* owner = nullptr);
    // Leaves the pools of its connection first.
    ~TQelQuery() override;

    TQelDB* QelDB() const { return qelDB_.data(); }
    void SetQelDB(TQelDB* value) { qelDB_ = value; }
    // Parameters (when prepared) and fields (when open) as "  name=value" lines, then the SQL.
    QString Description();

private:
    QPointer<TQelDB> qelDB_;
};

// Frees a query of the connection's pools and empties the variable. Raises, freeing nothing, for
// a default query of a connection that is not being destroyed.
void FreeQelQuery(TQelQuery*& query);

class TQelQueryObj {
public:
    // Raises "TQelQueryObj.Create: aCon not assigned" without attachment; failures to create
    // or start the transaction pass on, leaving nothing behind.
    TQelQueryObj(TIBDatabase* aCon, TIBTransaction*& transaction, bool readWrite, bool concurrency);
    // Rolls back a transaction it started that is still active and frees what it owns; never
    // commits.
    ~TQelQueryObj();
    TQelQueryObj(const TQelQueryObj&) = delete;
    TQelQueryObj& operator=(const TQelQueryObj&) = delete;

    // The normal give-back: commits (or, with `commit` false, rolls back) the transaction when
    // it was started here, then frees the query and an owned transaction. A failed commit is
    // rolled back and raised.
    void Release(bool commit);

    TIBQuery* Query() const { return query_; }
    TIBTransaction* Transaction() const { return transaction_; }
    bool OwnsTransaction() const { return ownsTransaction_; }
    bool WasActive() const { return wasActive_; }

private:
    TIBQuery* query_ = nullptr;
    TIBTransaction* transaction_ = nullptr;
    bool ownsTransaction_ = false;
    bool wasActive_ = false;
};

enum class TQelQueryKind { ReadWrite, ReadOnly };

class TQelQueryLease {
public:
    // Takes a query of `db` in the caller's transaction variable (see TQelDB::GetRWQueryTr).
    TQelQueryLease(TQelDB& db, TIBTransaction*& transaction,
                   TQelQueryKind kind = TQelQueryKind::ReadWrite);
    // Takes a query in a transaction of its own.
    explicit TQelQueryLease(TQelDB& db, TQelQueryKind kind = TQelQueryKind::ReadWrite);
    // Gives the query back unless Release already did: commit on the normal exit, rollback while
    // an exception unwinds. A failed commit on the normal exit is raised from here.
    ~TQelQueryLease() noexcept(false);
    TQelQueryLease(const TQelQueryLease&) = delete;
    TQelQueryLease& operator=(const TQelQueryLease&) = delete;

    TIBQuery* Query() const { return query_; }
    TIBQuery* operator->() const { return query_; }
    TIBTransaction* Transaction() const { return transaction_; }
    // Gives the query back now (commit or rollback of what it started). Later calls do nothing.
    void Release(bool commit = true);

private:
    TQelDB& db_;
    TQelQueryKind kind_;
    TIBTransaction* ownTransaction_ = nullptr;
    TIBTransaction** callerVariable_;
    TIBQuery* query_ = nullptr;
    TIBTransaction* transaction_ = nullptr;
    bool ownsTransaction_ = false;
    int uncaught_;
};
