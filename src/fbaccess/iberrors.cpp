#include "fbaccess/iberrors.h"

#include "base/trace.h"
#include "fbaccess/detail/fbhandles.h"
#include "platform/rtl/codepage.h"

#include <ibase.h>

#include <cstring>
#include <mutex>
#include <type_traits>

using qel::detail::FbStatus;

static_assert(std::is_same_v<ISC_STATUS, std::intptr_t>, "status vector element type changed");

QString IBClientErrorText(TIBClientError code) {
    switch (code) {
    case ibxeUnknownError:
        return QStringLiteral("Unknown error");
    case ibxeInterBaseMissing:
        return QStringLiteral("Firebird client library not found");
    case ibxeOperationCancelled:
        return QStringLiteral("Operation cancelled at user's request");
    case ibxeDPBConstantNotSupported:
        return QStringLiteral("DPB Constant (isc_dpb_%s) is unsupported");
    case ibxeDPBConstantUnknownEx:
        return QStringLiteral("DPB Constant (%s) is unknown");
    case ibxeTPBConstantNotSupported:
        return QStringLiteral("TPB Constant (isc_tpb_%s) is unsupported");
    case ibxeTPBConstantUnknownEx:
        return QStringLiteral("TPB Constant (%s) is unknown");
    case ibxeDatabaseClosed:
        return QStringLiteral("Cannot perform operation -- DB is not open");
    case ibxeDatabaseOpen:
        return QStringLiteral("Cannot perform operation -- DB is currently open");
    case ibxeDatabaseNameMissing:
        return QStringLiteral("Database name is missing");
    case ibxeNotInTransaction:
        return QStringLiteral("Transaction is not active");
    case ibxeInTransaction:
        return QStringLiteral("Transaction is active");
    case ibxeTimeoutNegative:
        return QStringLiteral("Timeout values cannot be negative");
    case ibxeNoDatabasesInTransaction:
        return QStringLiteral("No databases are listed in transaction component");
    case ibxeCantEndSharedTransaction:
        return QStringLiteral("Can't end a shared transaction unless it is forced and equal to "
                              "the transaction's TimeoutAction");
    case ibxeDatabaseNotAssigned:
        return QStringLiteral("Database not assigned");
    case ibxeTransactionNotAssigned:
        return QStringLiteral("Transaction not assigned");
    case ibxeSQLDialectInvalid:
        return QStringLiteral("SQL Dialect Invalid");
    case ibxeEmptyQuery:
        return QStringLiteral("Empty query");
    case ibxeInvalidStatementHandle:
        return QStringLiteral("Invalid statement handle");
    case ibxeSQLOpen:
        return QStringLiteral("IBSQL Open");
    case ibxeSQLClosed:
        return QStringLiteral("IBSQL Closed");
    case ibxeSQLParseError:
        return QStringLiteral("SQL Parse Error:\r\n\r\n%s");
    case ibxeFieldNotFound:
        return QStringLiteral("Field \"%s\" not found");
    case ibxeXSQLDAIndexOutOfRange:
        return QStringLiteral("XSQLDA index out of range");
    case ibxeUnknownSQLDataType:
        return QStringLiteral("Unknown SQL Data type (%d)");
    case ibxeInvalidDataConversion:
        return QStringLiteral("Invalid data conversion");
    case ibxeNotPermitted:
        return QStringLiteral("Not permitted");
    case ibxeNotSupported:
        return QStringLiteral("Unsupported feature");
    }
    return QStringLiteral("Unknown error");
}

namespace {

QString FillPlaceholder(QString text, const QString& arg) {
    for (const auto* placeholder : {"%s", "%d"}) {
        const qsizetype at = text.indexOf(QLatin1String(placeholder));
        if (at >= 0)
            return text.replace(at, 2, arg);
    }
    return text;
}

} // namespace

EIBError::EIBError(const QString& message, long sqlCode, long ibErrorCode)
    : Exception(message), sqlCode_(sqlCode), ibErrorCode_(ibErrorCode) {}

bool EIBError::InheritsFrom(const char* className) const noexcept {
    return qstrcmp(className, "EIBError") == 0 || Exception::InheritsFrom(className);
}

EIBClientError::EIBClientError(TIBClientError code)
    : EIBError(IBClientErrorText(code), 0, 0), code_(code) {}

EIBClientError::EIBClientError(TIBClientError code, const QString& arg)
    : EIBError(FillPlaceholder(IBClientErrorText(code), arg), 0, 0), code_(code) {}

bool EIBClientError::InheritsFrom(const char* className) const noexcept {
    return qstrcmp(className, "EIBClientError") == 0 || EIBError::InheritsFrom(className);
}

EIBInterBaseError::EIBInterBaseError(const QString& message, long sqlCode, long ibErrorCode,
                                     const QString& operation)
    : EIBError(message, sqlCode, ibErrorCode), operation_(operation) {}

bool EIBInterBaseError::InheritsFrom(const char* className) const noexcept {
    return qstrcmp(className, "EIBInterBaseError") == 0 || EIBError::InheritsFrom(className);
}

EIBInterBaseError IBErrorFromStatus(const std::intptr_t* status, unsigned codePage,
                                    const QString& operation) {
    const long sqlCode = isc_sqlcode(status);
    const long ibCode = static_cast<long>(status[1]);
    QByteArray text;
    char line[1024];
    const ISC_STATUS* cursor = status;
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        // The client library's vector holds twenty entries: a deep call stack (a procedure's
        // exception raised through several procedures and triggers) fills it, and the entry
        // that did not fit lacks its text. Its line says nothing but that: it is left out, and
        // the message keeps the error and the places that fitted.
        if (std::strstr(line, "<Missing arg #") != nullptr)
            continue;
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += "\r\n";
        text += line;
    }
    if (text.endsWith('.'))
        text.chop(1);
    const unsigned cp = IsSupportedCodePage(codePage) ? codePage : kCodePageNone;
    return EIBInterBaseError(CodePageToString(text, cp), sqlCode, ibCode, operation);
}

void qel::detail::TraceReleaseFailure(const char* call, const FbStatus& status) noexcept {
    try {
        const EIBInterBaseError e = status.Error(kCodePageNone, QString::fromLatin1(call));
        Trace(tlError, QStringLiteral("%1 failed while releasing a handle: %2")
                           .arg(QLatin1String(call), e.Message()));
    } catch (...) {
        // A destructor is running: nothing more can be done about a trace that fails.
    }
}

void qel::detail::KeepStatementHandlesForever(
    std::vector<std::unique_ptr<FbStatement>>& handles) noexcept {
    if (handles.empty())
        return;
    static std::mutex mutex;
    // Never freed, on purpose.
    static auto* kept = new std::vector<std::unique_ptr<FbStatement>>();
    try {
        const std::lock_guard lock(mutex);
        for (auto& handle : handles)
            kept->push_back(std::move(handle));
    } catch (...) {
        // Out of memory: what was not moved is given up unreleased, never freed.
        for (auto& handle : handles)
            (void)handle.release();
    }
    handles.clear();
}

bool IsLockConflict(const EIBError& e) noexcept {
    switch (e.IBErrorCode()) {
    case 335544345: // lock_conflict
    case 335544336: // deadlock
    case 335544451: // update_conflict
    case 335544878: // concurrent_transaction
        return true;
    default:
        return false;
    }
}
