// A statement run in a transaction of its own that is committed at once, for tests that look at
// the database as another attachment's transaction would.
#pragma once

#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"

#include <QStringList>
#include <functional>

// Runs `text` on `db` in a new transaction with `params`, hands the executed statement to `read`
// when given, and commits.
inline void RunCommitted(TIBDatabase* db, const QString& text,
                         const std::function<void(TIBSQL&)>& read = {},
                         const QStringList& params = {}) {
    TIBTransaction t;
    for (const QString& p : params)
        t.Params().Add(p);
    t.SetDefaultDatabase(db);
    t.StartTransaction();
    TIBSQL sql;
    sql.SetDatabase(db);
    sql.SetTransaction(&t);
    sql.SetSQLText(text);
    sql.ExecQuery();
    if (read)
        read(sql);
    t.Commit();
}
