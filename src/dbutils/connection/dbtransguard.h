#pragma once
// Module dbtransguard: the transaction policy of routines that are handed a transaction.
//
// "Start it when it is not active; on every exit end only what I started." The guard starts an
// inactive transaction in its constructor. On the normal exit the routine calls Finish(), which
// ends a transaction the guard started with the ending the routine chose (commit, commit
// retaining, rollback, ...); a transaction the caller had started is never touched. On any
// other exit (an exception, an early return without Finish) the destructor rolls back what the
// guard started, so a failed routine never commits work; the caller's transaction keeps its
// state. A routine that only reads may ask for its ending on every exit instead
// (TGuardOnFailure::End): the destructor then ends a started transaction with the chosen ending
// too, and rolls it back only when that ending fails. The destructor never raises: a failure there
// is traced at tlError.

#include "fbaccess/ibdatabase.h"

// What the guard does on an exit without Finish with a transaction it started.
enum class TGuardOnFailure { Rollback, End };

class TTransactionGuard {
public:
    // Raises what StartTransaction raises (nothing is then started). `transaction` may be null:
    // the guard then does nothing, and the routine reports the missing transaction itself.
    TTransactionGuard(TIBTransaction* transaction, TTransactionAction ending,
                      TGuardOnFailure onFailure = TGuardOnFailure::Rollback);
    ~TTransactionGuard();
    TTransactionGuard(const TTransactionGuard&) = delete;
    TTransactionGuard& operator=(const TTransactionGuard&) = delete;

    // True when the transaction was started here (it was not active at construction).
    bool Started() const noexcept { return started_; }
    TIBTransaction* Transaction() const noexcept { return transaction_; }

    // The normal exit: ends a transaction started here with the chosen ending. Raises the
    // failure of that ending; a transaction still active after a failed commit is then rolled
    // back by the destructor. Later calls do nothing.
    void Finish();

private:
    TIBTransaction* transaction_;
    TTransactionAction ending_;
    TGuardOnFailure onFailure_;
    bool started_ = false;
    bool finished_ = false;
    bool ended_ = false;
};
