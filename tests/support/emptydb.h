// An empty database file made with the client library's own CREATE DATABASE (embedded engine),
// for the tests and benchmarks that want a database without the company schema. Header only,
// without test-framework calls, so the benchmarks use it too.
#pragma once

#include "fbaccess/detail/fbhandles.h"

#include <QByteArray>
#include <QString>

// Creates the database `path` for SYSDBA with UTF8 as its default character set (and the page
// size `pageSize` when it is not 0), and detaches from it again. Raises the engine's error.
inline void CreateEmptyDatabase(const QString& path, int pageSize = 0) {
    QByteArray create = "CREATE DATABASE '" + path.toUtf8() + "' USER 'SYSDBA'";
    if (pageSize != 0)
        create += " PAGE_SIZE " + QByteArray::number(pageSize);
    create += " DEFAULT CHARACTER SET UTF8";
    qel::detail::FbAttachment db;
    qel::detail::FbTransaction tr;
    qel::detail::FbStatus status;
    isc_dsql_execute_immediate(status.Get(), db.Ptr(), tr.Ptr(), 0, create.constData(), 3, nullptr);
    status.Check(65001, QStringLiteral("CREATE DATABASE"));
}
