#pragma once
// Module IBService: the administration requests of the Firebird client library for the layers
// above (they use no C API of their own): information answers, database information, the
// services manager, and an attachment made only to apply database parameters.
//
// Information answers. The library answers an information request (database, services manager)
// in a buffer of clusters: an item code byte, a 2-byte little-endian length and that many bytes
// of data, up to isc_info_end. TIBInfoReader walks such a buffer and IBInfoInteger reads a
// number from a cluster's data. Items the reader does not know (isc_info_error clusters too) are
// handed out like the others; the typed readers below skip them.
//
// Errors. A failed client call raises EIBInterBaseError (iberrors.h) whose Operation() names the
// call ("isc_database_info /data/x.fdb", "isc_service_attach service_mgr"), with the SQLCODE and
// Firebird code of the status vector. AttachAndDetach reports in the form of the administration
// routines instead (IBStatusLinesError). Handles are owned on every path and released on every
// exit (a failed release is traced, never raised). Main thread only.

#include "fbaccess/iberrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>
#include <memory>

class TIBDatabase;

// ---------------------------------------------------------------------------------------------
// Information answers

// Database information items (the library's isc_info_* codes).
enum class TIBDatabaseInfoItem : unsigned char {
    PageSize = 14,   // the page size in bytes
    Allocation = 21, // the number of pages allocated
    UserNames = 53,  // one cluster per attachment, each a counted user name
};

// Text items of the services manager (the library's isc_info_svc_* codes).
enum class TIBServiceItem : unsigned char {
    ServerVersion = 55,  // "LI-V3.0.11.33637 Firebird 3.0"
    Implementation = 56, // "Firebird/Linux/AMD/Intel/x64"
    GetEnv = 59,         // the server's base folder
};

// One cluster of an answer: its item code (0 to 255) and its data, a view into the answer.
struct TIBInfoCluster {
    int Item = 0;
    QByteArrayView Data;
};

// Why a walk over an answer stopped.
enum class TIBInfoStop {
    End,       // isc_info_end, or the answer used up exactly at a cluster boundary
    Truncated, // isc_info_truncated: the answer did not fit the buffer
    Malformed, // a cluster's length or data runs past the answer
};

// Walks the clusters of an answer in order. The answer must outlive the reader.
class TIBInfoReader {
public:
    explicit TIBInfoReader(QByteArrayView answer) noexcept : answer_(answer) {}

    // The next cluster; false once the walk has stopped (see Stop), and on every later call.
    bool Next(TIBInfoCluster& cluster) noexcept;
    // Why the walk stopped; End until it has.
    TIBInfoStop Stop() const noexcept { return stop_; }

private:
    bool Finish(TIBInfoStop stop) noexcept;

    QByteArrayView answer_;
    qsizetype pos_ = 0;
    bool done_ = false;
    TIBInfoStop stop_ = TIBInfoStop::End;
};

// The signed little-endian number in `data` (1 to 8 bytes); 0 for any other length.
qint64 IBInfoInteger(QByteArrayView data) noexcept;

// ---------------------------------------------------------------------------------------------
// Database information

// Information requests (isc_database_info) on the attachment of a TIBDatabase. The database is
// not owned. Every call raises EIBClientError ibxeDatabaseNotAssigned without a database, the
// database's CheckActive error when it is not connected, and EIBInterBaseError
// "isc_database_info " + database name (decoded with its code page) when the request fails.
class TIBDatabaseInfo {
public:
    explicit TIBDatabaseInfo(TIBDatabase* database) noexcept : database_(database) {}

    // The answer to one request for `items`, in a buffer grown (1 KB, 4 KB, 16 KB, then 32767
    // bytes at most) while the answer comes back truncated; the last answer is returned as it is.
    // More than 32767 items raise Exception before the call.
    QByteArray Request(const QList<TIBDatabaseInfoItem>& items) const;
    // The user name of every attachment (the server's order; decoded with the code page).
    QStringList UserNames() const;
    // The page size and the pages allocated, from one request. Each output is set only when the
    // answer carries its item with 1 to 8 bytes of data; otherwise it keeps its value.
    void ReadSize(int& pageSize, qint64& pages) const;

private:
    TIBDatabase* database_;
};

// ---------------------------------------------------------------------------------------------
// Services manager

// An attachment to the services manager, detached when the object goes.
class TIBServiceManager {
public:
    // Attaches to `serviceName` ("service_mgr" for the embedded engine, "server/port:service_mgr"
    // over TCP) as `user` with `password`, with a version 2 block, so the implementation comes as
    // text. A user or password over 255 bytes raises Exception before the call; a failed attach
    // raises EIBInterBaseError "isc_service_attach " + serviceName (status text as UTF-8).
    TIBServiceManager(const QString& serviceName, const QString& user, const QString& password);
    ~TIBServiceManager();
    TIBServiceManager(const TIBServiceManager&) = delete;
    TIBServiceManager& operator=(const TIBServiceManager&) = delete;

    // The answers to text items, by item; an item the server leaves out is missing from the map
    // (other items it answers are there as well). A failed call raises EIBInterBaseError
    // "isc_service_query" (status text as UTF-8); an answer that is truncated or malformed raises
    // Exception "The server information does not fit its buffer".
    QMap<TIBServiceItem, QString> Query(const QList<TIBServiceItem>& items);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// ---------------------------------------------------------------------------------------------
// Attachment for parameters

// Attaches to `databaseName` (the name the client library takes, sent as UTF-8) with the database
// parameter block `dpb` (fbaccess/dpb.h) and detaches at once: for settings that the engine
// applies when an attachment asks for them (forced writes). A name over 32767 bytes raises
// Exception "Database name is longer than 32767 bytes" before the call; a failed attach or detach
// raises IBStatusLinesError(context + " attach" or context + " detach", status).
void AttachAndDetach(const QString& databaseName, const QByteArray& dpb, const QString& context);

// The error of a status vector that reports a failure, in the form of the administration
// routines: EIBError (not EIBInterBaseError) with the vector's SQLCODE and Firebird code, and the
// message `context` + " : " followed, for each text the library interprets from the vector, by
// CR LF + " -" + the text (read as UTF-8). `status` is an ISC_STATUS vector.
EIBError IBStatusLinesError(const QString& context, const std::intptr_t* status);
