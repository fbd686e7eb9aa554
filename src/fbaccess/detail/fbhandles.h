#pragma once
// Owners of the Firebird client library's handles, for the .cpp files of the access layer only
// (this header brings in ibase.h).
//
// Every owner is move-only; a move leaves the source empty. The destructor (and Reset) releases
// with a local status vector and never throws: an attachment is detached, a transaction rolled
// back (never committed: ending a transaction on purpose is the caller's business), a statement
// dropped, a blob cancelled. A failed release is traced and the handle forgotten.

#include "fbaccess/iberrors.h"

#include <QString>
#include <ibase.h>
#include <memory>
#include <utility>
#include <vector>

namespace qel::detail {

// A status vector for one client call.
class FbStatus {
public:
    FbStatus() noexcept = default;
    FbStatus(const FbStatus&) = delete;
    FbStatus& operator=(const FbStatus&) = delete;

    ISC_STATUS* Get() noexcept { return vector_; }
    const ISC_STATUS* Get() const noexcept { return vector_; }
    // True when the last call through this vector reported an error.
    bool Failed() const noexcept { return vector_[0] == 1 && vector_[1] > 0; }
    ISC_STATUS Code() const noexcept { return vector_[1]; }
    // The error of the failed call, its message decoded with `codePage`.
    EIBInterBaseError Error(unsigned codePage, const QString& operation) const {
        return IBErrorFromStatus(vector_, codePage, operation);
    }
    // Raises the error when the call failed.
    void Check(unsigned codePage, const QString& operation) const {
        if (Failed())
            throw Error(codePage, operation);
    }

private:
    ISC_STATUS_ARRAY vector_{};
};

// Writes one trace line about a release that failed; never throws.
void TraceReleaseFailure(const char* call, const FbStatus& status) noexcept;

// Traits: the handle type and how to release it (Release returns false on failure).
template <typename Traits> class FbHandle {
public:
    using Handle = typename Traits::Handle;

    FbHandle() noexcept = default;
    explicit FbHandle(Handle h) noexcept : handle_(h) {}
    FbHandle(const FbHandle&) = delete;
    FbHandle& operator=(const FbHandle&) = delete;
    FbHandle(FbHandle&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
    FbHandle& operator=(FbHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, Handle{});
        }
        return *this;
    }
    ~FbHandle() { Reset(); }

    Handle Get() const noexcept { return handle_; }
    // For client calls that fill or clear the handle in place.
    Handle* Ptr() noexcept { return &handle_; }
    explicit operator bool() const noexcept { return handle_ != Handle{}; }

    // Releases the handle now (see the header comment); afterwards the owner is empty.
    void Reset() noexcept {
        if (handle_ == Handle{})
            return;
        FbStatus status;
        Traits::Release(status.Get(), &handle_);
        if (status.Failed())
            TraceReleaseFailure(Traits::kCall, status);
        handle_ = Handle{};
    }
    // Gives up ownership without releasing (a handle shared with other code).
    Handle Abandon() noexcept { return std::exchange(handle_, Handle{}); }

private:
    Handle handle_{};
};

struct FbAttachmentTraits {
    using Handle = isc_db_handle;
    static constexpr const char* kCall = "isc_detach_database";
    static void Release(ISC_STATUS* status, Handle* h) noexcept { isc_detach_database(status, h); }
};

struct FbTransactionTraits {
    using Handle = isc_tr_handle;
    static constexpr const char* kCall = "isc_rollback_transaction";
    static void Release(ISC_STATUS* status, Handle* h) noexcept {
        isc_rollback_transaction(status, h);
    }
};

struct FbStatementTraits {
    using Handle = isc_stmt_handle;
    static constexpr const char* kCall = "isc_dsql_free_statement";
    static void Release(ISC_STATUS* status, Handle* h) noexcept {
        isc_dsql_free_statement(status, h, DSQL_drop);
    }
};

struct FbBlobTraits {
    using Handle = isc_blob_handle;
    static constexpr const char* kCall = "isc_cancel_blob";
    static void Release(ISC_STATUS* status, Handle* h) noexcept { isc_cancel_blob(status, h); }
};

// Classes rather than aliases so that public headers can declare them.
class FbAttachment : public FbHandle<FbAttachmentTraits> {
public:
    using FbHandle::FbHandle;
};
class FbTransaction : public FbHandle<FbTransactionTraits> {
public:
    using FbHandle::FbHandle;
};
class FbStatement : public FbHandle<FbStatementTraits> {
public:
    using FbHandle::FbHandle;
};
class FbBlob : public FbHandle<FbBlobTraits> {
public:
    using FbHandle::FbHandle;
};

// Statement handles the client library may still write to (it clears the handles of an
// attachment it detaches): their storage is kept, reachable, for the rest of the process.
void KeepStatementHandlesForever(std::vector<std::unique_ptr<FbStatement>>& handles) noexcept;

} // namespace qel::detail
