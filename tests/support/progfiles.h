// Stand-in program files and their rows in the table EJECUTABLES, for the tests of the
// self-update. Header only: it needs the database layer, which not every test program links.
#pragma once

#include "base/qelcompress.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "support/testdb.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include <zlib.h>

// A small shell script stating `version` the way our programs do ("" states none). The marker
// is put together at run time: as one literal it would mark the test program itself.
inline QByteArray StandInProgram(const QByteArray& version, const QByteArray& body = "exit 0") {
    QByteArray bytes = "#!/bin/sh\n" + body + "\n";
    if (!version.isEmpty())
        bytes += "# " + QByteArray("QELVO_FILE_") + "VERSION=" + version + '\0' + "\n";
    return bytes;
}

// `data` compressed as EJECUTABLES.EJEC_BINARY holds it (zlib).
inline QByteArray ZlibCompressed(const QByteArray& data) {
    QByteArray input = data;
    QBuffer in(&input);
    QBuffer out;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::ReadWrite);
    EXPECT_TRUE(CompressMemStream(in, out, clMax, cfZlib));
    return out.data();
}

// A zlib stream of `head` followed by zeros up to `size` bytes in all, made a piece at a time:
// a few hundred KB however large it unpacks.
inline QByteArray ZlibPaddedWithZeros(const QByteArray& head, qint64 size) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    const std::vector<char> zeros(1 << 20, '\0');
    std::vector<unsigned char> buffer(1 << 16);
    QByteArray out;
    qint64 left = size;
    bool first = true;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const char* piece = first ? head.constData() : zeros.data();
        const qint64 n = qMin<qint64>(left, first ? head.size() : qint64(zeros.size()));
        first = false;
        left -= n;
        flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece));
        z.avail_in = uInt(n);
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()),
                       qsizetype(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Runs one statement on an attachment of its own, committed and closed again; `bind` sets its
// parameters before it runs, `read` reads its result after.
inline void ExecSql(const TestDatabase& db, const QString& text,
                    const std::function<void(TIBSQL&)>& bind = {},
                    const std::function<void(TIBSQL&)>& read = {}) {
    TIBDatabase database;
    TIBTransaction tr;
    database.SetDatabaseName(db.connectionString());
    database.SetLoginPrompt(false);
    database.Params().Add(QStringLiteral("user_name=") + TestDatabase::user());
    database.Open();
    tr.SetDefaultDatabase(&database);
    tr.StartTransaction();
    {
        TIBSQL sql;
        sql.SetDatabase(&database);
        sql.SetTransaction(&tr);
        sql.SetSQLText(text);
        if (bind)
            bind(sql);
        sql.ExecQuery();
        if (read)
            read(sql);
    }
    tr.Commit();
    database.Close();
}

// Stores the program `name` (upper-cased as the self-update asks for it) with `version` and the
// compressed bytes `blob`; `dependeDeVersion` null leaves DEPENDE_DE_VERSION null.
inline void StoreProgram(const TestDatabase& db, const QString& name, const QByteArray& version,
                         const QByteArray& blob, const char* dependeDeVersion = nullptr) {
    ExecSql(db,
            QStringLiteral("insert into EJECUTABLES (EJEC_NOMBRE, EJEC_VERSION, EJEC_FECHA, "
                           "EJEC_BINARY, DEPENDE_DE_VERSION) values (:N, :V, current_timestamp, "
                           ":B, :D)"),
            [&](TIBSQL& sql) {
                sql.ParamByName("N").SetAsString(name.toUpper());
                sql.ParamByName("V").SetAsString(QString::fromUtf8(version));
                sql.ParamByName("B").SetAsBytes(blob);
                if (dependeDeVersion)
                    sql.ParamByName("D").SetAsString(QString::fromUtf8(dependeDeVersion));
            });
}
