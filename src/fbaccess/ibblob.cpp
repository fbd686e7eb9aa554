/*
 * Moves whole blobs between the database and memory or a stream, one segment at a time. The public
 * functions only supply the ends: reading gives ReadSegments a sink for each segment, writing
 * gives WriteSegments a source that delivers the next piece. Both templates check database and
 * transaction first and keep the open blob in an FbBlob, so an exception from sink or source
 * cancels the blob on the way out. After a normal close the handle is empty and the destructor has
 * nothing to do.
 */
#include "fbaccess/ibblob.h"

#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"

#include <QIODevice>
#include <cstring>

using qel::detail::FbBlob;
using qel::detail::FbStatus;

static_assert(sizeof(TIBQuad) == sizeof(ISC_QUAD), "TIBQuad must match ISC_QUAD");

namespace {

constexpr unsigned short kSegmentSize = 32768;

// The null tests come first because the callers, like the last two lines here, use both pointers
// without asking again.
void CheckLinks(TIBDatabase* database, TIBTransaction* transaction) {
    if (!database)
        throw EIBClientError(ibxeDatabaseNotAssigned);
    if (!transaction)
        throw EIBClientError(ibxeTransactionNotAssigned);
    database->CheckActive();
    transaction->CheckInTransaction();
}

ISC_QUAD ToIsc(const TIBQuad& id) {
    ISC_QUAD quad;
    quad.gds_quad_high = id.High;
    quad.gds_quad_low = id.Low;
    return quad;
}

// Total length from the blob's info, 0 when the library does not say (a hint only).
qsizetype TotalLength(FbBlob& blob) {
    const char items[] = {isc_info_blob_total_length};
    char reply[32] = {};
    FbStatus status;
    isc_blob_info(status.Get(), blob.Ptr(), short(sizeof items), items, short(sizeof reply), reply);
    // A reply that starts with another code, for instance because it was cut short, counts as
    // unknown.
    if (status.Failed() || reply[0] != isc_info_blob_total_length)
        return 0;
    // The reply is the item code, a two-byte length and the number, lowest byte first: 04 00 and
    // then 00 01 00 00 mean four bytes with the total 256.
    const short length = short(isc_vax_integer(reply + 1, 2));
    return qsizetype(isc_vax_integer(reply + 3, length));
}

// Opens the blob and hands every segment to `sink`, then closes it.
template <typename Sink>
void ReadSegments(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id, Sink sink,
                  qsizetype* totalLength) {
    CheckLinks(database, transaction);
    ISC_QUAD quad = ToIsc(id);
    FbBlob blob;
    FbStatus status;
    isc_open_blob2(status.Get(), database->Handle().Ptr(), transaction->Handle().Ptr(), blob.Ptr(),
                   &quad, 0, nullptr);
    transaction->Call(status, QStringLiteral("isc_open_blob2"));
    if (totalLength)
        *totalLength = TotalLength(blob);
    char buffer[kSegmentSize];
    for (;;) {
        unsigned short actual = 0;
        const ISC_STATUS result =
            isc_get_segment(status.Get(), blob.Ptr(), &actual, kSegmentSize, buffer);
        // isc_segment says that the segment is longer than the buffer and that its rest follows,
        // so it is data as much as 0 is: a segment of 40000 bytes arrives as 32768 and 7232. It
        // stands in the status vector like an error and must be sorted out before Call sees it.
        if (result == 0 || status.Code() == isc_segment) {
            sink(buffer, actual);
            continue;
        }
        // The end of the blob is also reported through an error code, and is the normal way out of
        // the loop.
        if (status.Code() == isc_segstr_eof)
            break;
        transaction->Call(status, QStringLiteral("isc_get_segment"));
    }
    isc_close_blob(status.Get(), blob.Ptr());
    transaction->Call(status, QStringLiteral("isc_close_blob"));
}

// Creates a blob and fills it from `source` (which returns false when nothing is left).
template <typename Source>
TIBQuad WriteSegments(TIBDatabase* database, TIBTransaction* transaction, Source source) {
    CheckLinks(database, transaction);
    ISC_QUAD quad{};
    FbBlob blob;
    FbStatus status;
    isc_create_blob2(status.Get(), database->Handle().Ptr(), transaction->Handle().Ptr(),
                     blob.Ptr(), &quad, 0, nullptr);
    transaction->Call(status, QStringLiteral("isc_create_blob2"));
    const char* data = nullptr;
    unsigned short length = 0;
    while (source(data, length)) {
        // An empty piece does not end the blob; only a false from the source does.
        if (length == 0)
            continue;
        isc_put_segment(status.Get(), blob.Ptr(), length, data);
        transaction->Call(status, QStringLiteral("isc_put_segment"));
    }
    // Closing is what keeps the new blob under its id. It cannot be left to FbBlob, whose
    // destructor cancels and so discards what was written.
    isc_close_blob(status.Get(), blob.Ptr());
    transaction->Call(status, QStringLiteral("isc_close_blob"));
    TIBQuad id;
    id.High = quad.gds_quad_high;
    id.Low = quad.gds_quad_low;
    return id;
}

} // namespace

QByteArray ReadBlob(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id) {
    QByteArray out;
    qsizetype total = 0;
    bool reserved = false;
    ReadSegments(
        database, transaction, id,
        [&](const char* data, unsigned short length) {
            // `total` is filled in after the blob is opened and before the first segment, so the
            // first call of the sink is the earliest place to reserve. With 0 the array grows as
            // needed.
            if (!reserved && total > 0)
                out.reserve(total);
            reserved = true;
            out.append(data, length);
        },
        &total);
    return out;
}

void ReadBlob(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id,
              QIODevice& stream) {
    ReadSegments(
        database, transaction, id,
        [&](const char* data, unsigned short length) {
            // A partial write counts as a failure too.
            if (stream.write(data, length) != length)
                throw EStreamError(QStringLiteral("Stream write error"));
        },
        nullptr);
}

TIBQuad WriteBlob(TIBDatabase* database, TIBTransaction* transaction, const QByteArray& data) {
    qsizetype offset = 0;
    return WriteSegments(database, transaction, [&](const char*& chunk, unsigned short& length) {
        if (offset >= data.size())
            return false;
        // 70000 bytes go out as 32768, 32768 and 4464. Empty data gives no piece at all, but still
        // creates an empty blob.
        const qsizetype n = qMin<qsizetype>(kSegmentSize, data.size() - offset);
        chunk = data.constData() + offset;
        length = static_cast<unsigned short>(n);
        offset += n;
        return true;
    });
}

TIBQuad WriteBlob(TIBDatabase* database, TIBTransaction* transaction, QIODevice& stream) {
    // One buffer serves all pieces: each is handed to the client before the next read overwrites
    // it. A short read just makes a shorter segment.
    QByteArray buffer(kSegmentSize, Qt::Uninitialized);
    return WriteSegments(database, transaction, [&](const char*& chunk, unsigned short& length) {
        const qint64 n = stream.read(buffer.data(), kSegmentSize);
        if (n < 0)
            throw EStreamError(QStringLiteral("Stream read error"));
        if (n == 0)
            return false;
        chunk = buffer.constData();
        length = static_cast<unsigned short>(n);
        return true;
    });
}

QString ReadBlobText(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id) {
    const QByteArray bytes = ReadBlob(database, transaction, id);
    // `database` needs no test of its own, since ReadBlob has already raised for null.
    return database->ConvertToSys(bytes);
}

TIBQuad WriteBlobText(TIBDatabase* database, TIBTransaction* transaction, const QString& text) {
    // WriteBlob would test this too late: its argument calls ConvertFromSys on the database before
    // WriteBlob is entered.
    if (!database)
        throw EIBClientError(ibxeDatabaseNotAssigned);
    return WriteBlob(database, transaction, database->ConvertFromSys(text));
}
