// A database component set up the way the tests attach: a local file through the embedded
// engine, the user SYSDBA, no login dialog. Header only: it needs the database layer, which not
// every test program links.
#pragma once

#include "fbaccess/ibdatabase.h"
#include "support/testdb.h"

#include <QLatin1String>
#include <QString>

// Sets `db` up for `path` (not attached). `lcCtype` is the attachment's character set; nullptr
// leaves it out, so the engine's default (NONE) applies.
inline void SetUpTestConnection(TIBDatabase& db, const QString& path,
                                const char* lcCtype = "UTF8") {
    db.SetDatabaseName(path);
    db.SetLoginPrompt(false);
    db.Params().Add(QStringLiteral("user_name=") + TestDatabase::user());
    if (lcCtype)
        db.Params().Add(QStringLiteral("lc_ctype=") + QLatin1String(lcCtype));
}
