/*
 * Lends queries from a TQelDB in two ways. Pool queries sit in a read-write and a read-only
 * vector, share the connection's transaction of that kind and are created when an empty slot is
 * asked for; slot 0 holds the default query. The Tr methods instead wrap a query and its
 * transaction in a TQelQueryObj, kept in separate vectors until FreeQueryTr ends what that object
 * started. TQelQueryLease ties those take and give-back calls to a scope.
 */
#include "datasets/qelquery.h"

#include "base/trace.h"
#include "dbutils/connection/qeldbfactory.h"
#include "platform/rtl/exceptions.h"

#include <algorithm>
#include <exception>

namespace {

// Call it only inside a catch block, since the text comes from std::current_exception(). Whatever
// the tracing throws is swallowed, because an exception leaving a noexcept function ends the
// program.
void TraceFailure(const char* where) noexcept {
    try {
        Trace(tlError, QLatin1String(where) + QStringLiteral(": ") +
                           ExceptionMessage(std::current_exception()));
    } catch (...) {
    }
}

[[noreturn]] void Fail(const char* message) {
    throw Exception(QString::fromLatin1(message));
}

// Compares raw addresses and never dereferences the item, so ForgetQuery can pass a query that is
// already in its destructor. The match relies on TIBQuery being the sole base of TQelQuery.
template <class T> int IndexIn(const std::vector<T*>& pool, const void* item) {
    const auto it = std::find(pool.begin(), pool.end(), item);
    return it == pool.end() ? -1 : int(it - pool.begin());
}

// The first empty slot from index 1 on, or the count (append).
template <class T> int FreeSlot(const std::vector<T*>& pool) {
    // In the pools of plain queries index 0 belongs to the default query, so the search starts at
    // 1. Slots {q, q, null, q} give 2; {q, q} also give 2, which is the size and means append; an
    // empty pool gives 0.
    for (size_t i = 1; i < pool.size(); ++i)
        if (!pool[i])
            return int(i);
    return int(pool.size());
}

} // namespace

// ---- TQelQuery
// -----------------------------------------------------------------------------------

TQelQuery::TQelQuery(TQelDB* qelDB, QObject* owner) : TIBQuery(owner), qelDB_(qelDB) {}

TQelQuery::~TQelQuery() {
    // The QPointer reads null once the TQelDB is gone, and also after SetQelDB(nullptr); in both
    // cases the pools are left alone.
    if (TQelDB* db = qelDB_.data())
        db->ForgetQuery(this);
}

QString TQelQuery::Description() {
    QString text;
    if (Prepared()) {
        text += QStringLiteral("Parameters:\r\n");
        for (int i = 0; i < Params().Count(); ++i)
            text += QStringLiteral("  ") + Params()[i]->Name() + QLatin1Char('=') +
                    Params()[i]->AsString() + QStringLiteral("\r\n");
    }
    if (Active()) {
        text += QStringLiteral("Fields:\r\n");
        for (int i = 0; i < Fields().Count(); ++i)
            text += QStringLiteral("  ") + Fields()[i]->FieldName() + QLatin1Char('=') +
                    Fields()[i]->AsString() + QStringLiteral("\r\n");
    }
    return text + SQLText();
}

void FreeQelQuery(TQelQuery*& query) {
    if (!query)
        return;
    // FreeQuery raises for the default query of a live connection, and must do so before the
    // delete, so that the query and the caller's variable stay as they were.
    if (TQelDB* db = query->QelDB())
        db->FreeQuery(query);
    delete query;
    query = nullptr;
}

// ---- TQelQueryObj
// --------------------------------------------------------------------------------

TQelQueryObj::TQelQueryObj(TIBDatabase* aCon, TIBTransaction*& transaction, bool readWrite,
                           bool concurrency) {
    if (!aCon)
        Fail("TQelQueryObj.Create: aCon not assigned");
    // Both flags must be read before CreateDBComponents fills in a null variable. Read afterwards,
    // a transaction made here would pass for the caller's and would not be freed.
    ownsTransaction_ = transaction == nullptr;
    wasActive_ = transaction && transaction->Active();
    if (!wasActive_)
        Trace(tlTrace, QStringLiteral("Start RWTransaction"));
    TIBDatabase* database = aCon;
    // The factory releases what it created when it fails, and empties the variables.
    CreateDBComponents(QString(), QString(), QString(), QString(), database, transaction, query_,
                       true, readWrite, concurrency, QString());
    transaction_ = transaction;
}

TQelQueryObj::~TQelQueryObj() {
    // The query goes before its transaction. A transaction that was already active is neither
    // rolled back nor freed, a caller's inactive one is rolled back but kept, and one made here is
    // rolled back and freed.
    if (query_)
        FreeDBComponent(query_);
    if (transaction_ && !wasActive_ && transaction_->Active()) {
        try {
            transaction_->Rollback();
        } catch (...) {
            // Destructors are noexcept by default, so a failed rollback can only be traced.
            TraceFailure("TQelQueryObj.Destroy");
        }
    }
    if (ownsTransaction_)
        FreeDBComponent(transaction_);
}

void TQelQueryObj::Release(bool commit) {
    // The query is closed before its transaction ends. When the caller's transaction was already
    // active, this close is all that happens and `commit` has no effect.
    if (query_ && query_->Active())
        query_->Close();
    if (transaction_ && !wasActive_ && transaction_->Active()) {
        if (commit) {
            Trace(tlTrace, QStringLiteral("Commit RWTransaction"));
            transaction_->Commit(); // a failure leaves it active: the destructor rolls it back
        } else {
            Trace(tlTrace, QStringLiteral("Rollback RWTransaction"));
            transaction_->Rollback();
        }
    }
}

// ---- TQelDB pools
// ---------------------------------------------------------------------------------

TIBQuery* TQelDB::DefaultRWQuery() {
    // Unlike GetRWQuery(0), this does not create a missing default query but raises.
    if (rwQueries_.empty() || !rwQueries_[0])
        Fail("Internal error");
    if (rwTransaction_ && !rwTransaction_->Active()) {
        rwTransaction_->StartTransaction();
        Trace(tlTrace, QStringLiteral("Start RWTransaction"));
    }
    return rwQueries_[0];
}

TIBQuery* TQelDB::DefaultROQuery() {
    if (roQueries_.empty() || !roQueries_[0])
        Fail("Internal error");
    if (roTransaction_ && !roTransaction_->Active())
        roTransaction_->StartTransaction();
    return roQueries_[0];
}

TIBQuery* TQelDB::PoolQuery(std::vector<TQelQuery*>& pool, int index, bool readWrite,
                            const char* name) {
    // An index equal to the size is allowed and appends, so the pool grows without gaps. With 2
    // slots, 0 to 2 pass and 3 raises.
    if (index < 0 || index > int(pool.size()))
        throw Exception(
            QStringLiteral("Index out of bounds in TQelDB.%1").arg(QLatin1String(name)));
    TIBTransaction* transaction = readWrite ? rwTransaction_ : roTransaction_;
    if (index == int(pool.size()) || !pool[size_t(index)]) {
        auto query = std::make_unique<TQelQuery>(this);
        query->SetDatabase(database_);
        query->SetTransaction(transaction);
        if (index == int(pool.size()))
            pool.push_back(query.release());
        else
            pool[size_t(index)] = query.release();
    }
    // Checked on each call, since the shared transaction may have ended since the last one.
    // Without a connection the query is still handed out, but nothing is started.
    if (database_ && database_->Connected() && transaction && !transaction->Active()) {
        transaction->StartTransaction();
        if (readWrite)
            Trace(tlTrace, QStringLiteral("Start RWTransaction"));
    }
    return pool[size_t(index)];
}

TIBQuery* TQelDB::GetRWQuery(int index) {
    return PoolQuery(rwQueries_, index, true, "GetRWQuery");
}

TIBQuery* TQelDB::GetROQuery(int index) {
    return PoolQuery(roQueries_, index, false, "GetROQuery");
}

void TQelDB::SetROQuery(int index, TIBQuery* query) {
    // Index 0 is refused, so the default query cannot be replaced here, and FreeROQuery raises for
    // it too. With 3 slots, 1 and 2 replace and 3 appends.
    if (index <= 0 || index > int(roQueries_.size()))
        Fail("Index out of bounds in TQelDB.SetROQuery");
    auto* qelQuery = static_cast<TQelQuery*>(query);
    if (query && !qobject_cast<TQelQuery*>(query))
        Fail("TQelDB.SetROQuery error interno: the query is not a TQelQuery");
    if (index == int(roQueries_.size())) {
        if (!query)
            Fail("Cannot add an empty query");
        roQueries_.push_back(qelQuery);
        return;
    }
    TQelQuery*& slot = roQueries_[size_t(index)];
    // Storing the same query again must stop here, or the code below would free the query the slot
    // still names.
    if (slot == query)
        return;
    TQelQuery* old = slot;
    slot = qelQuery;
    if (old) {
        old->SetQelDB(nullptr); // its slot is already taken
        FreeDBComponent(old);
    }
}

TIBQuery* TQelDB::GetFreeROQuery() {
    return GetROQuery(FreeSlot(roQueries_));
}

void TQelDB::FreeROQuery(TIBQuery* query) {
    const int index = IndexIn(roQueries_, query);
    if (index < 0)
        Fail("FreeROQuery: The query seems not to belong to the array");
    SetROQuery(index, nullptr);
}

void TQelDB::FreeQuery(TIBQuery* query) {
    // Only takes the query out of its slot; deleting it is left to the caller, as in FreeQelQuery.
    // A query found in neither pool is ignored without an error.
    int index = IndexIn(roQueries_, query);
    if (index == 0 && !destroying_)
        Fail("You are not allowed to free the default ro query");
    if (index > 0) {
        roQueries_[size_t(index)] = nullptr;
        return;
    }
    // Reached only while destroying_ is set. Slot 0 keeps its pointer until the query's destructor
    // calls ForgetQuery.
    if (index == 0)
        return;
    index = IndexIn(rwQueries_, query);
    if (index == 0 && !destroying_)
        Fail("You are not allowed to free the default rw query");
    if (index > 0)
        rwQueries_[size_t(index)] = nullptr;
}

// A pool query is being destroyed: no slot may keep naming it, whatever the slot.
void TQelDB::ForgetQuery(TIBQuery* query) noexcept {
    for (auto* pool : {&roQueries_, &rwQueries_}) {
        const int index = IndexIn(*pool, query);
        if (index < 0)
            continue;
        // This function is noexcept, so losing a default query is traced instead of raised. The
        // slot is emptied all the same, and DefaultROQuery or DefaultRWQuery raises from then on.
        if (index == 0 && !destroying_)
            Trace(tlError, QStringLiteral("TQelDB.FreeQuery: the default query was destroyed"));
        (*pool)[size_t(index)] = nullptr;
    }
}

TIBQuery* TQelDB::QueryTr(TIBTransaction*& transaction, bool readWrite) {
    auto& pool = readWrite ? rwQueryObjs_ : roQueryObjs_;
    // The object is built before a slot is chosen, so a constructor that raises leaves the pool
    // unchanged. After release() the slot is the owner.
    auto obj = std::make_unique<TQelQueryObj>(database_, transaction, readWrite, snapshotTrans_);
    const int slot = FreeSlot(pool);
    if (slot == int(pool.size()))
        pool.push_back(obj.get());
    else
        pool[size_t(slot)] = obj.get();
    return obj.release()->Query();
}

TIBQuery* TQelDB::GetRWQueryTr(TIBTransaction*& transaction) {
    return QueryTr(transaction, true);
}

TIBQuery* TQelDB::GetROQueryTr(TIBTransaction*& transaction) {
    return QueryTr(transaction, false);
}

void TQelDB::FreeQueryTr(TIBQuery* query, bool commit, bool readWrite) {
    auto& pool = readWrite ? rwQueryObjs_ : roQueryObjs_;
    int index = -1;
    // Only the pool of the given kind is searched: a read-write query passed to FreeROQueryTr
    // raises, as does a null one.
    if (query)
        for (size_t i = 0; i < pool.size(); ++i)
            if (pool[i] && pool[i]->Query() == query) {
                index = int(i);
                break;
            }
    if (index < 0)
        Fail(readWrite ? "FreeRWQueryTr: The query seems not to belong to the array"
                       : "FreeROQueryTr: The query seems not to belong to the array");
    // The slot is emptied first: whatever the ending does, the object is gone afterwards.
    std::unique_ptr<TQelQueryObj> obj(pool[size_t(index)]);
    pool[size_t(index)] = nullptr;
    // When the commit raises, unwinding still destroys obj, whose destructor rolls back and frees.
    obj->Release(commit);
}

void TQelDB::FreeRWQueryTr(TIBQuery* query, bool commit) {
    FreeQueryTr(query, commit, true);
}

void TQelDB::FreeROQueryTr(TIBQuery* query, bool commit) {
    FreeQueryTr(query, commit, false);
}

// ---- TQelQueryLease ----------------------------------------------------------------------------

TQelQueryLease::TQelQueryLease(TQelDB& db, TIBTransaction*& transaction, TQelQueryKind kind)
    : db_(db), kind_(kind), callerVariable_(&transaction), uncaught_(std::uncaught_exceptions()) {
    // Has to be read before the call below, which fills in a null variable.
    ownsTransaction_ = transaction == nullptr;
    query_ = kind == TQelQueryKind::ReadWrite ? db.GetRWQueryTr(transaction)
                                              : db.GetROQueryTr(transaction);
    transaction_ = transaction;
}

TQelQueryLease::TQelQueryLease(TQelDB& db, TQelQueryKind kind)
    : db_(db), kind_(kind), callerVariable_(&ownTransaction_),
      uncaught_(std::uncaught_exceptions()) {
    // callerVariable_ points at the lease's own member here, so Release can clear either kind of
    // variable in the same way. A copied lease would point into another object.
    ownsTransaction_ = true;
    query_ = kind == TQelQueryKind::ReadWrite ? db.GetRWQueryTr(ownTransaction_)
                                              : db.GetROQueryTr(ownTransaction_);
    transaction_ = ownTransaction_;
}

TQelQueryLease::~TQelQueryLease() noexcept(false) {
    if (!query_)
        return;
    // The count is compared with the one at construction, not with zero. A lease made while
    // another exception unwinds starts at 1: leaving with 1 commits, leaving with 2 rolls back.
    if (std::uncaught_exceptions() > uncaught_) {
        try {
            Release(false);
        } catch (...) {
            TraceFailure("TQelQueryLease");
        }
        return;
    }
    Release(true);
}

void TQelQueryLease::Release(bool commit) {
    if (!query_)
        return;
    TIBQuery* query = query_;
    // Emptied before the ending, so that when a commit raises, the destructor does not give the
    // query back a second time.
    query_ = nullptr;
    // The transaction goes with the query when it was made for it: the caller's variable must not
    // keep naming it, whatever the ending gives.
    struct ClearVariable {
        TQelQueryLease* lease;
        ~ClearVariable() {
            // The comparison leaves the variable alone if the caller has meanwhile stored another
            // transaction in it.
            if (lease->ownsTransaction_ && *lease->callerVariable_ == lease->transaction_)
                *lease->callerVariable_ = nullptr;
            lease->transaction_ = nullptr;
        }
    } clear{this};
    if (kind_ == TQelQueryKind::ReadWrite)
        db_.FreeRWQueryTr(query, commit);
    else
        db_.FreeROQueryTr(query, commit);
}
