/*
 * Turns calls of the Firebird client library into answers held in Qt types. Database and services
 * requests share one path: the item codes become request bytes, the library fills a zeroed buffer,
 * and a reader cuts that buffer into clusters whose data still points into it, so the buffer has
 * to stay alive while they are read. The reason the reader stopped tells a complete answer from a
 * cut one. The attach-and-detach routine stands apart and reports through its own error form,
 * which expands the status vector into lines of text.
 */
#include "fbaccess/ibservice.h"

#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/dpb.h"
#include "fbaccess/ibdatabase.h"
#include "platform/rtl/exceptions.h"

#include <ibase.h>

#include <limits>

using qel::detail::FbAttachment;
using qel::detail::FbHandle;
using qel::detail::FbStatus;

// The item codes of the header are the library's own.
static_assert(int(TIBDatabaseInfoItem::PageSize) == isc_info_page_size);
// RequestBytes sends the enum values while the readers compare with the library constants, so a
// differing value would ask for one item and look for another; the build stops instead.
static_assert(int(TIBDatabaseInfoItem::Allocation) == isc_info_allocation);
static_assert(int(TIBDatabaseInfoItem::UserNames) == isc_info_user_names);
static_assert(int(TIBServiceItem::ServerVersion) == isc_info_svc_server_version);
static_assert(int(TIBServiceItem::Implementation) == isc_info_svc_implementation);
static_assert(int(TIBServiceItem::GetEnv) == isc_info_svc_get_env);

namespace {

// Status texts of the services manager are decoded as UTF-8, the encoding of the names we send.
constexpr unsigned kServiceCodePage = 65001;
// The client library takes buffer and name lengths as 16-bit signed numbers.
constexpr int kMaxInfoBuffer = std::numeric_limits<short>::max();

struct FbServiceTraits {
    using Handle = isc_svc_handle;
    static constexpr const char* kCall = "isc_service_detach";
    static void Release(ISC_STATUS* status, Handle* h) noexcept { isc_service_detach(status, h); }
};

// The item codes as the request bytes.
template <class Item> QByteArray RequestBytes(const QList<Item>& items) {
    QByteArray request;
    request.reserve(items.size());
    for (Item item : items)
        request.append(char(item));
    return request;
}

// Walks `answer` to its end; how it stopped.
TIBInfoStop WalkToEnd(QByteArrayView answer) {
    // The clusters are dropped and just the stop reason counts: it decides whether Request asks
    // again with a larger buffer.
    TIBInfoReader reader(answer);
    TIBInfoCluster cluster;
    while (reader.Next(cluster)) {
    }
    return reader.Stop();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Information answers

bool TIBInfoReader::Finish(TIBInfoStop stop) noexcept {
    // Returns false so that Next can end with it in one statement. The first reason stays, since
    // Next returns early once done_ is set.
    done_ = true;
    stop_ = stop;
    return false;
}

// Traced on the bytes 14, 2, 0, 0, 32: item 14, length 2, data 0 and 32, which IBInfoInteger reads
// as 32 * 256 = 8192. pos_ then moves on by 3 + 2 = 5.
bool TIBInfoReader::Next(TIBInfoCluster& cluster) noexcept {
    if (done_)
        return false;
    const qsizetype left = answer_.size() - pos_;
    if (left <= 0)
        return Finish(TIBInfoStop::End);
    // Read as unsigned, because a length byte such as 200 would be negative as a signed char and
    // spoil the sum.
    const auto* p = reinterpret_cast<const unsigned char*>(answer_.data()) + pos_;
    const int item = p[0];
    if (item == isc_info_end)
        return Finish(TIBInfoStop::End);
    if (item == isc_info_truncated)
        return Finish(TIBInfoStop::Truncated);
    // The end and truncation marks are single bytes without a length, so they are tested before
    // three header bytes are demanded.
    if (left < 3)
        return Finish(TIBInfoStop::Malformed);
    const qsizetype length = qsizetype(p[1]) | (qsizetype(p[2]) << 8);
    // sliced needs a range inside the view. With 5 bytes left, a length of 3 is malformed, and the
    // cluster keeps its former content.
    if (left - 3 < length)
        return Finish(TIBInfoStop::Malformed);
    cluster.Item = item;
    cluster.Data = answer_.sliced(pos_ + 3, length);
    pos_ += 3 + length;
    return true;
}

qint64 IBInfoInteger(QByteArrayView data) noexcept {
    if (data.size() < 1 || data.size() > 8)
        return 0;
    return isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(data.data()),
                                short(data.size()));
}

// ---------------------------------------------------------------------------------------------
// Database information

QByteArray TIBDatabaseInfo::Request(const QList<TIBDatabaseInfoItem>& items) const {
    if (!database_)
        throw EIBClientError(ibxeDatabaseNotAssigned);
    database_->CheckActive();
    const QByteArray request = RequestBytes(items);
    if (request.size() > kMaxInfoBuffer)
        throw Exception(QStringLiteral("Too many information items (%1)").arg(request.size()));
    // The sizes are 1024, 4096, 16384 and then 65536 cut to 32767, which still fits the short
    // parameter. Reaching that cap also ends the loop.
    for (int size = 1024;; size *= 4) {
        const int length = qMin(size, kMaxInfoBuffer);
        QByteArray buffer(length, '\0');
        FbStatus status;
        isc_database_info(status.Get(), database_->Handle().Ptr(), short(request.size()),
                          request.constData(), short(length), buffer.data());
        database_->Call(status, QStringLiteral("isc_database_info ") + database_->DatabaseName());
        if (length >= kMaxInfoBuffer || WalkToEnd(buffer) != TIBInfoStop::Truncated)
            return buffer;
    }
}

QStringList TIBDatabaseInfo::UserNames() const {
    const QByteArray answer = Request({TIBDatabaseInfoItem::UserNames});
    QStringList names;
    TIBInfoReader reader(answer);
    TIBInfoCluster cluster;
    while (reader.Next(cluster)) {
        // Each user cluster holds one counted name.
        if (cluster.Item != isc_info_user_names || cluster.Data.isEmpty())
            continue;
        // The first data byte is the count of the name, read as unsigned and capped by the bytes
        // present: a count of 10 in a cluster of 6 bytes yields 5.
        const qsizetype length =
            qMin(qsizetype(static_cast<unsigned char>(cluster.Data[0])), cluster.Data.size() - 1);
        names.append(database_->ConvertToSys(cluster.Data.sliced(1, length).toByteArray()));
    }
    return names;
}

void TIBDatabaseInfo::ReadSize(int& pageSize, qint64& pages) const {
    const QByteArray answer =
        Request({TIBDatabaseInfoItem::PageSize, TIBDatabaseInfoItem::Allocation});
    TIBInfoReader reader(answer);
    TIBInfoCluster cluster;
    while (reader.Next(cluster)) {
        // IBInfoInteger returns 0 for such lengths, which would overwrite the value the caller
        // passed in.
        if (cluster.Data.size() < 1 || cluster.Data.size() > 8)
            continue;
        if (cluster.Item == isc_info_page_size)
            pageSize = int(IBInfoInteger(cluster.Data));
        else if (cluster.Item == isc_info_allocation)
            pages = IBInfoInteger(cluster.Data);
    }
}

// ---------------------------------------------------------------------------------------------
// Services manager

struct TIBServiceManager::Handle {
    FbHandle<FbServiceTraits> service;
};

TIBServiceManager::TIBServiceManager(const QString& serviceName, const QString& user,
                                     const QString& password)
    : handle_(std::make_unique<Handle>()) {
    // Version 2 block ("isc_spb_version" and its number): the services manager then answers
    // the implementation as text rather than as a legacy code.
    TParamBlock spb("SPB", char(isc_spb_version));
    spb.AddFlag(isc_spb_current_version);
    spb.AddString(isc_spb_user_name, user.toUtf8(), QStringLiteral("user_name"));
    spb.AddString(isc_spb_password, password.toUtf8(), QStringLiteral("password"));
    spb.AddInt32(isc_spb_connect_timeout, kConnectTimeoutSeconds);
    const QByteArray name = serviceName.toUtf8();
    FbStatus status;
    isc_service_attach(status.Get(), 0, name.constData(), handle_->service.Ptr(),
                       static_cast<unsigned short>(spb.Bytes().size()), spb.Bytes().constData());
    if (status.Failed()) {
        handle_->service.Abandon(); // nothing to detach after a failed attachment
        throw status.Error(kServiceCodePage, QStringLiteral("isc_service_attach ") + serviceName);
    }
}

// Defaulted here, where Handle is a complete type, as unique_ptr needs that to delete it.
TIBServiceManager::~TIBServiceManager() = default;

QMap<TIBServiceItem, QString> TIBServiceManager::Query(const QList<TIBServiceItem>& items) {
    const QByteArray request = RequestBytes(items);
    QByteArray buffer(16384, '\0');
    FbStatus status;
    isc_service_query(status.Get(), handle_->service.Ptr(), nullptr, 0, nullptr,
                      static_cast<unsigned short>(request.size()), request.constData(),
                      static_cast<unsigned short>(buffer.size()), buffer.data());
    status.Check(kServiceCodePage, QStringLiteral("isc_service_query"));
    QMap<TIBServiceItem, QString> answers;
    TIBInfoReader reader(buffer);
    TIBInfoCluster cluster;
    // If an item comes twice, the later answer replaces the earlier one.
    while (reader.Next(cluster))
        answers.insert(TIBServiceItem(cluster.Item), QString::fromUtf8(cluster.Data));
    // Tested after the walk, so a partial map never reaches the caller.
    if (reader.Stop() != TIBInfoStop::End)
        throw Exception(QStringLiteral("The server information does not fit its buffer"));
    return answers;
}

// ---------------------------------------------------------------------------------------------
// Attachment for parameters

void AttachAndDetach(const QString& databaseName, const QByteArray& dpb, const QString& context) {
    // The limit below applies to the encoded bytes, which can outnumber the characters of the
    // name.
    const QByteArray name = databaseName.toUtf8();
    if (name.size() > kMaxInfoBuffer)
        throw Exception(QStringLiteral("Database name is longer than 32767 bytes"));
    FbAttachment attachment;
    FbStatus status;
    isc_attach_database(status.Get(), short(name.size()), name.constData(), attachment.Ptr(),
                        short(dpb.size()), dpb.constData());
    if (status.Failed()) {
        attachment.Abandon(); // nothing to detach after a failed attachment
        throw IBStatusLinesError(context + QStringLiteral(" attach"), status.Get());
    }
    isc_detach_database(status.Get(), attachment.Ptr());
    // The library keeps the handle on a failed detach; the owner's release tries once more.
    if (status.Failed())
        throw IBStatusLinesError(context + QStringLiteral(" detach"), status.Get());
}

EIBError IBStatusLinesError(const QString& context, const std::intptr_t* status) {
    QString lines;
    // fb_interpret moves this cursor forward with each text. The parameter itself stays at the
    // start of the vector, where isc_sqlcode and status[1] need it.
    const ISC_STATUS* cursor = status;
    char text[1024];
    while (fb_interpret(text, sizeof text, &cursor) > 0)
        lines += QStringLiteral("\r\n -") + QString::fromUtf8(text);
    return EIBError(context + QStringLiteral(" : ") + lines, long(isc_sqlcode(status)),
                    long(status[1]));
}
