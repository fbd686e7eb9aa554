// An empty database file made with the client library's own CREATE DATABASE (embedded engine),
// for the tests and benchmarks that want a database without the company schema. Header only,
// without test-framework calls, so the benchmarks use it too.
#pragma once

#include "fbaccess/detail/fbhandles.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <initializer_list>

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

// An empty database file of its own in a temporary folder, dropped with the folder. Detach every
// attachment to Path() before it goes.
class EmptyDatabase {
public:
    explicit EmptyDatabase(const QString& fileName = QStringLiteral("test.fdb"))
        : path_(dir_.filePath(fileName)) {
        CreateEmptyDatabase(path_);
    }
    EmptyDatabase(const EmptyDatabase&) = delete;
    EmptyDatabase& operator=(const EmptyDatabase&) = delete;

    const QString& Path() const { return path_; }

    // Runs statements (DDL included) in one transaction on an attachment of its own, through the
    // client library's calls alone; raises the engine's error naming the statement.
    void Exec(std::initializer_list<const char*> statements) const {
        const QByteArray name = path_.toUtf8();
        const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
        qel::detail::FbAttachment db;
        qel::detail::FbStatus status;
        isc_attach_database(status.Get(), short(name.size()), name.constData(), db.Ptr(),
                            short(sizeof dpb), dpb);
        status.Check(65001, QStringLiteral("attach"));
        qel::detail::FbTransaction tr;
        isc_start_transaction(status.Get(), tr.Ptr(), 1, db.Ptr(), 0, nullptr);
        status.Check(65001, QStringLiteral("start"));
        for (const char* sql : statements) {
            isc_dsql_execute_immediate(status.Get(), db.Ptr(), tr.Ptr(), 0, sql, 3, nullptr);
            status.Check(65001, QString::fromUtf8(sql));
        }
        isc_commit_transaction(status.Get(), tr.Ptr());
        status.Check(65001, QStringLiteral("commit"));
    }

private:
    QTemporaryDir dir_;
    QString path_;
};
