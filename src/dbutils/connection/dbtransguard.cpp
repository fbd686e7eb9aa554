/*
 * Starts an inactive transaction and ends it by one of two routes, Finish on the normal exit or
 * the destructor on the others, with started_ deciding whether either may touch it.
 */
#include "dbutils/connection/dbtransguard.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"

namespace {

// Called inside a catch block: traces the exception being handled.
void TraceGuardFailure(const char* what) noexcept {
    try {
        Trace(tlError, QStringLiteral("TTransactionGuard: %1 failed: %2")
                           .arg(QLatin1String(what), ExceptionMessage(std::current_exception())));
    } catch (...) {
    }
}

} // namespace

TTransactionGuard::TTransactionGuard(TIBTransaction* transaction, TTransactionAction ending,
                                     TGuardOnFailure onFailure)
    : transaction_(transaction), ending_(ending), onFailure_(onFailure) {
    if (transaction_ && !transaction_->Active()) {
        transaction_->StartTransaction();
        started_ = true;
    }
}

TTransactionGuard::~TTransactionGuard() {
    // After a successful Finish a retaining ending keeps the transaction open on purpose.
    if (!started_ || ended_ || !transaction_ || !transaction_->Active())
        return;
    if (onFailure_ == TGuardOnFailure::End) {
        try {
            transaction_->EndTransaction(ending_, false);
            return;
        } catch (...) {
            TraceGuardFailure("ending");
        }
    }
    try {
        // The failed ending may already have closed the transaction, so its state is read again.
        if (transaction_->Active())
            transaction_->Rollback();
    } catch (...) {
        TraceGuardFailure("rollback");
    }
}

void TTransactionGuard::Finish() {
    if (finished_)
        return;
    // finished_ is set before the attempt and ended_ after it. When the ending raises, a second
    // Finish does nothing, but the destructor still finds ended_ false and ends the transaction
    // itself.
    finished_ = true;
    if (started_ && transaction_ && transaction_->Active())
        transaction_->EndTransaction(ending_, false);
    ended_ = true;
}
