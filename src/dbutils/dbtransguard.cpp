/*
 * Gives a transaction a scope: the constructor starts it only when it is inactive, Finish ends it
 * as requested, and the destructor rolls back whatever was started here and not ended. A
 * transaction that was already active is left untouched throughout.
 */
#include "dbutils/dbtransguard.h"

#include "platform/rtl/exceptions.h"
#include "startup/trace.h"

TTransactionGuard::TTransactionGuard(TIBTransaction* transaction, TTransactionAction ending)
    : transaction_(transaction), ending_(ending) {
    if (transaction_ && !transaction_->Active()) {
        transaction_->StartTransaction();
        started_ = true;
    }
}

TTransactionGuard::~TTransactionGuard() {
    // After a successful Finish a retaining ending keeps the transaction open on purpose.
    if (!started_ || ended_ || !transaction_ || !transaction_->Active())
        return;
    try {
        transaction_->Rollback();
    } catch (const Exception& e) {
        try {
            Trace(tlError, QStringLiteral("TTransactionGuard: rollback failed: ") + e.Message());
        } catch (...) {
        }
    } catch (...) {
    }
}

void TTransactionGuard::Finish() {
    if (finished_)
        return;
    finished_ = true;
    if (started_ && transaction_ && transaction_->Active())
        transaction_->EndTransaction(ending_, false);
    // Reached only when EndTransaction did not throw, so after a failed ending the destructor
    // still rolls back.
    ended_ = true;
}
