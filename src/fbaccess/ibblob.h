#pragma once
// Module IBBlob: whole-blob reads and writes through an attachment and a transaction.
//
// A blob is read or written in one go, in segments of 32 KB, with its handle owned for the
// whole call (a failure cancels a half-written blob). Text blobs cross the program edge with the
// attachment's code page (ConvertToSys / ConvertFromSys); binary blobs pass byte for byte.
// Failures of the client library are EIBInterBaseError decoded with the transaction's code page;
// a missing or inactive database or transaction raises the access layer's client error.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;
class TIBDatabase;
class TIBTransaction;

// The 8-byte identifier of a blob or array, as the client library lays it out.
struct TIBQuad {
    qint32 High = 0;
    quint32 Low = 0;

    friend bool operator==(const TIBQuad&, const TIBQuad&) = default;
};

// The blob's bytes as stored.
QByteArray ReadBlob(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id);
// Appends the blob's bytes to `stream` (open for writing).
void ReadBlob(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id,
              QIODevice& stream);
// A new blob holding `data`; its id is what a BLOB column or parameter takes.
TIBQuad WriteBlob(TIBDatabase* database, TIBTransaction* transaction, const QByteArray& data);
// A new blob holding the rest of `stream` (open for reading).
TIBQuad WriteBlob(TIBDatabase* database, TIBTransaction* transaction, QIODevice& stream);

// Text blobs: the bytes in the attachment's code page, converted at the edge.
QString ReadBlobText(TIBDatabase* database, TIBTransaction* transaction, const TIBQuad& id);
TIBQuad WriteBlobText(TIBDatabase* database, TIBTransaction* transaction, const QString& text);
