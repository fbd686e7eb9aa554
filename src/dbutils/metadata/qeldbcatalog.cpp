/*
 * Reads names and figures from the Firebird system tables, and changes the forced-writes setting
 * by attaching with a special parameter block. The list routines clear the caller's list and fill
 * it through CatalogQuery, which works on the database's default transaction and cleans up when it
 * goes out of scope; their errors pass to the caller. GetConnectedUsers and GetDBSize work through
 * OwnComponents instead, trace database errors and report failure in their result. GetForcedWrites
 * runs in the caller's transaction and, like SetForcedWrites, raises on failure.
 */
#include "dbutils/metadata/qeldbcatalog.h"

#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/dpb.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibservice.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <functional>

namespace {

// The query of a catalog list on the database's default transaction. What CreateDBComponents
// made here (the query, a transaction when the database had no default one) is released on
// every exit, and a transaction started here is rolled back: the lists only read.
class CatalogQuery {
public:
    // `database` is dereferenced in the initialiser list, so it must be checked before
    // construction; the list routines call CheckListArgs first. `given_` keeps the original
    // default transaction, possibly null, so that the destructor can recognise one created here.
    explicit CatalogQuery(TIBDatabase* database)
        : database_(database), given_(database->DefaultTransaction()), transaction_(given_) {
        // The result records whether the transaction was already running, which decides in the
        // destructor whether it is rolled back.
        wasActive_ = CreateDBComponents({}, {}, {}, {}, database_, transaction_, query_, true, true,
                                        false, {});
    }
    // The order matters: the query goes first because it runs in the transaction, then the
    // rollback, then the transaction itself if it was created here.
    ~CatalogQuery() {
        FreeDBComponent(query_);
        // A transaction that was already active carries the caller's work, so it is left open and
        // untouched.
        if (!wasActive_ && transaction_) {
            try {
                if (transaction_->Active())
                    transaction_->Rollback();
            } catch (const std::exception& e) {
                // A failed rollback must not hide the routine's own outcome.
                Trace(tlError, QStringLiteral("Catalog list rollback failed: ") +
                                   QString::fromUtf8(e.what()));
            }
        }
        // With no default transaction `given_` is null, so a created one differs from it and is
        // freed; the database's own default transaction compares equal and stays.
        if (transaction_ != given_)
            FreeDBComponent(transaction_);
    }
    // A copy would release the same query and transaction a second time.
    CatalogQuery(const CatalogQuery&) = delete;
    CatalogQuery& operator=(const CatalogQuery&) = delete;

    // Runs `sql` and hands every row to `row`; closes the cursor afterwards.
    void ForEachRow(const QString& sql, const std::function<void(TIBSQL&)>& row) {
        // `row` gets the query positioned on the current record and must only read it, since the
        // loop does the advancing. If `row` throws, Close is skipped and the destructor releases
        // the query.
        query_->SetSQLText(sql);
        query_->ExecQuery();
        while (!query_->Eof()) {
            row(*query_);
            query_->Next();
        }
        query_->Close();
    }

private:
    TIBDatabase* database_;
    TIBTransaction* given_;
    TIBTransaction* transaction_;
    TIBSQL* query_ = nullptr;
    bool wasActive_ = false;
};

// Runs before the list is cleared and before CatalogQuery dereferences the database, so a wrong
// call leaves the caller's list as it was.
void CheckListArgs(const TIBDatabase* database, const TStringList* list) {
    if (!database || !list)
        throw Exception(QStringLiteral("WRONG_PARAMETER"));
}

// `column` is the name or alias from the select. Firebird folds unquoted aliases to upper case, so
// "as table_name" is looked up as "TABLE_NAME".
QString Quoted(const TIBSQL& query, const char* column) {
    return QuoteSQLName(query.FieldByName(QLatin1String(column)).AsString(), true);
}

// Reads one column of every row into `list`, each name quoted.
void ReadNameList(TIBDatabase* database, TStringList* list, const QString& sql,
                  const char* column) {
    CheckListArgs(database, list);
    // Clearing before the query means that a failure leaves an empty or partly filled list, never
    // the names of an earlier call.
    list->Clear();
    CatalogQuery query(database);
    query.ForEachRow(sql, [&](TIBSQL& row) { list->Add(Quoted(row, column)); });
}

// A private database, transaction and query for GetConnectedUsers and GetDBSize (a read-write,
// read-committed transaction of their own), released on every exit.
class OwnComponents {
public:
    // `database_` starts as the caller's database, and the destructor frees it only if it has
    // become a different object. The transaction starts as null, so the default transaction of the
    // database is not taken over here.
    explicit OwnComponents(TIBDatabase* database) : given_(database), database_(database) {
        CreateDBComponents({}, {}, {}, {}, database_, transaction_, query_, true, true, false, {});
    }
    ~OwnComponents() {
        FreeDBComponent(query_);
        FreeDBComponent(transaction_);
        if (database_ != given_)
            FreeDBComponent(database_);
    }
    OwnComponents(const OwnComponents&) = delete;
    OwnComponents& operator=(const OwnComponents&) = delete;

    TIBSQL& Query() { return *query_; }
    TIBTransaction& Transaction() { return *transaction_; }
    TIBDatabase* Database() { return database_; }

    // The first column of the first row of `sql`, trimmed; empty without a row.
    QString FirstName(const QString& sql) {
        // Uses the same query object that Query() returns, so it replaces the statement and must
        // not be called while a cursor of the caller is open. Trimming removes the blank padding
        // of the system tables' CHAR names; without it the later comparison with "MON$ATTACHMENTS"
        // could fail.
        query_->SetSQLText(sql);
        query_->ExecQuery();
        QString name;
        if (!query_->Eof())
            name = query_->Fields(0).AsString().trimmed();
        query_->Close();
        return name;
    }

private:
    TIBDatabase* given_;
    TIBDatabase* database_;
    TIBTransaction* transaction_ = nullptr;
    TIBSQL* query_ = nullptr;
};

} // namespace

namespace qel::detail {

QStringList InfoUserNames(TIBDatabase* database) {
    return TIBDatabaseInfo(database).UserNames();
}

void InfoDBSize(TIBDatabase* database, int& pageSize, qint64& pages) {
    TIBDatabaseInfo(database).ReadSize(pageSize, pages);
}

// A password is passed on only together with a user. For example, user "SYSDBA" with an empty
// password and `on` false gives the entries "user_name=SYSDBA" and "force_write=0"; an empty user
// leaves just the force_write entry.
QByteArray ForcedWritesDPB(const QString& user, const QString& password, bool on) {
    TStringList params;
    if (!user.isEmpty()) {
        params.Add(QStringLiteral("user_name=") + user);
        if (!password.isEmpty())
            params.Add(QStringLiteral("password=") + password);
    }
    params.Add(on ? QStringLiteral("force_write=1") : QStringLiteral("force_write=0"));
    return GenerateDPB(params);
}

} // namespace qel::detail

void GetTriggerList(TIBDatabase* database, TStringList* list, TStringList* triggerTables) {
    CheckListArgs(database, list);
    list->Clear();
    // `triggerTables` is optional. It receives trigger=table pairs, and its sorting and duplicate
    // settings stay changed after the call. dupIgnore takes effect only in a sorted list, so both
    // settings are needed.
    if (triggerTables) {
        triggerTables->Clear();
        triggerTables->SetDuplicates(dupIgnore);
        triggerTables->SetSorted(true);
    }
    CatalogQuery query(database);
    // The CHECK_ pattern drops the triggers Firebird generates for check constraints. The null
    // test on the system flag is needed because "null = 0" is not true in SQL and such rows would
    // be lost.
    query.ForEachRow(
        QStringLiteral("select RDB$TRIGGER_NAME, RDB$RELATION_NAME from RDB$TRIGGERS where "
                       "UPPER(RDB$TRIGGER_NAME) not like 'CHECK_%' and UPPER(RDB$TRIGGER_NAME) "
                       "not like 'RDB$%' and UPPER(RDB$TRIGGER_NAME) not like 'IBE$%' and "
                       "(RDB$SYSTEM_FLAG is null or RDB$SYSTEM_FLAG = 0) order by "
                       "RDB$TRIGGER_NAME "),
        [&](TIBSQL& row) {
            const QString trigger = Quoted(row, "RDB$TRIGGER_NAME");
            list->Add(trigger);
            if (triggerTables)
                triggerTables->Add(trigger + QLatin1Char('=') + Quoted(row, "RDB$RELATION_NAME"));
        });
}

// `views` switches between the two kinds and does not add one to the other: true lists only views,
// false only tables. The template has no spaces around %2, so the inserted text brings them: " not
// " gives "is not null" and " " gives "is null".
void GetTableList(TIBDatabase* database, TStringList* list, bool system, bool views) {
    const QString systemCondition = system ? QStringLiteral("(RDB$SYSTEM_FLAG > 0)")
                                           : QStringLiteral("(RDB$SYSTEM_FLAG = 0 or "
                                                            "RDB$SYSTEM_FLAG is null)");
    const QString sql =
        QStringLiteral("select RDB$RELATION_ID   as recno, ''                     as "
                       "schema_name, RDB$RELATION_NAME        as table_name, 0                "
                       "        as table_type from RDB$RELATIONS where %1 and (RDB$VIEW_BLR "
                       "is%2null) order by RDB$RELATION_NAME")
            .arg(systemCondition, views ? QStringLiteral(" not ") : QStringLiteral(" "));
    ReadNameList(database, list, sql, "TABLE_NAME");
}

// The select has no "order by", so the names come in whatever order the server delivers them.
void GetProcedureList(TIBDatabase* database, TStringList* list) {
    ReadNameList(database, list,
                 QStringLiteral("select RDB$PROCEDURE_ID         as recno, ''                  "
                                "   as schema_name, RDB$PROCEDURE_NAME       as proc_name, 0   "
                                "                     as proc_type, RDB$PROCEDURE_INPUTS     as "
                                "in_params, RDB$PROCEDURE_OUTPUTS    as out_params from "
                                "RDB$PROCEDURES where (RDB$SYSTEM_FLAG = 0 or RDB$SYSTEM_FLAG "
                                "is null)"),
                 "PROC_NAME");
}

// The left join with the test for a null constraint name keeps only indices that belong to no
// constraint; those behind primary, foreign or unique keys are left out.
void GetIndexList(TIBDatabase* database, TStringList* list) {
    ReadNameList(database, list,
                 QStringLiteral("select distinct a.RDB$INDEX_NAME as index_name from RDB$INDICES "
                                "a left join RDB$RELATION_CONSTRAINTS b on a.RDB$INDEX_NAME = "
                                "b.RDB$INDEX_NAME where (a.RDB$SYSTEM_FLAG = 0 or "
                                "a.RDB$SYSTEM_FLAG is null) and b.RDB$CONSTRAINT_NAME is null "
                                "order by a.RDB$INDEX_NAME "),
                 "INDEX_NAME");
}

// Entries have the form table:constraint and cover primary and foreign keys, not unique or check
// constraints. Two columns make up each entry, so ReadNameList cannot be used here.
void GetConstraintList(TIBDatabase* database, TStringList* list) {
    CheckListArgs(database, list);
    list->Clear();
    CatalogQuery query(database);
    query.ForEachRow(
        QStringLiteral("select a.RDB$RELATION_NAME as table_name, a.RDB$CONSTRAINT_NAME as "
                       "constraint_name from RDB$RELATION_CONSTRAINTS a where "
                       "(a.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' or a.RDB$CONSTRAINT_TYPE = "
                       "'FOREIGN KEY') order by a.RDB$RELATION_NAME, a.RDB$CONSTRAINT_NAME "),
        [&](TIBSQL& row) {
            list->Add(Quoted(row, "TABLE_NAME") + QLatin1Char(':') +
                      Quoted(row, "CONSTRAINT_NAME"));
        });
}

// Firebird creates a domain with an RDB$ name for each column declared with a plain type; the name
// condition keeps these out of the list.
void GetDomainList(TIBDatabase* database, TStringList* list) {
    ReadNameList(database, list,
                 QStringLiteral("select RDB$FIELD_NAME as domain_name from RDB$FIELDS where "
                                "RDB$FIELD_NAME not starting with 'RDB$' and RDB$SYSTEM_FLAG = 0 "
                                "order by RDB$FIELD_NAME "),
                 "DOMAIN_NAME");
}

// Returns the number of entries, or -1 after a failure, when the list may already hold some of the
// users. A null list is the exception: it raises before the try block and reaches the caller.
int GetConnectedUsers(TIBDatabase* database, TStringList* list) {
    int result = -1;
    Trace(tlInfo, QStringLiteral("Read connected users..."));
    if (!list)
        throw Exception(QStringLiteral("GetConnectedUsers: userList not assigned"));
    list->Clear();
    try {
        // Firebird takes its monitoring snapshot once per transaction, so a separate transaction
        // gives current attachments even if the caller's has been open for long.
        OwnComponents own(database);
        TIBSQL& query = own.Query();
        const QString table = own.FirstName(
            QStringLiteral("select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME "
                           "in ('TMP$ATTACHMENTS', 'MON$ATTACHMENTS') "));
        if (table.isEmpty()) {
            Trace(tlInfo, QStringLiteral("  using TIBDatabaseInfo to get connected users."));
            // The trailing "=" keeps the user=address form of the other branch, with the address
            // empty.
            for (const QString& user : qel::detail::InfoUserNames(own.Database()))
                list->Add(user + QLatin1Char('='));
        } else {
            Trace(tlInfo, QStringLiteral("  using table ") + table +
                              QStringLiteral(" to get connected users."));
            query.SetSQLText(table != QLatin1String("MON$ATTACHMENTS")
                                 ? QStringLiteral("select TMP$USER, TMP$USER_IP_ADDR from "
                                                  "TMP$ATTACHMENTS where TMP$USER <> 'COLLECTOR' ")
                                 : QStringLiteral("select MON$USER, MON$REMOTE_ADDRESS from "
                                                  "MON$ATTACHMENTS "));
            query.ExecQuery();
            while (!query.Eof()) {
                // Each attachment is a row of its own, so a user with two connections gives two
                // entries unless the list itself drops duplicates.
                list->Add(query.Fields(0).AsString().trimmed() + QLatin1Char('=') +
                          query.Fields(1).AsString().trimmed());
                query.Next();
            }
            query.Close();
        }
        own.Transaction().Commit();
        // Set only after the commit, so a failed commit also returns -1.
        result = list->Count();
        Trace(tlInfo, QStringLiteral("  users connected: ") + list->CommaText());
    } catch (const Exception& e) {
        Trace(tlError, QStringLiteral("Could not read connected users: ") + e.Message());
    } catch (const std::exception& e) {
        Trace(tlError,
              QStringLiteral("Could not read connected users: ") + QString::fromUtf8(e.what()));
    }
    return result;
}

// The size in bytes is the product of both outputs: 8192 * 300000 = 2457600000, which exceeds a
// 32-bit int. `pages` is 64 bits wide, so multiplying the two directly is done in 64 bits. Both
// are zeroed first, and an empty MON$DATABASE result returns false with both still 0.
bool GetDBSize(TIBDatabase* database, int& pageSize, qint64& pages) {
    bool result = false;
    pageSize = 0;
    pages = 0;
    Trace(tlInfo, QStringLiteral("Read database size..."));
    try {
        OwnComponents own(database);
        TIBSQL& query = own.Query();
        const QString table =
            own.FirstName(QStringLiteral("select RDB$RELATION_NAME from RDB$RELATIONS where "
                                         "RDB$RELATION_NAME in ('MON$DATABASE') "));
        if (table.isEmpty()) {
            Trace(tlInfo, QStringLiteral("  using TIBDatabaseInfo to get database size."));
            qel::detail::InfoDBSize(own.Database(), pageSize, pages);
            result = true;
        } else {
            query.SetSQLText(QStringLiteral("select MON$PAGE_SIZE, MON$PAGES from MON$DATABASE "));
            query.ExecQuery();
            if (!query.Eof()) {
                pageSize = query.Fields(0).AsInteger();
                pages = query.Fields(1).AsInt64();
                result = true;
            }
            query.Close();
        }
        // `result` is already set at this point, so a failing commit is traced but the figures
        // read still count as a success.
        own.Transaction().Commit();
        Trace(tlInfo, QStringLiteral("PageSize: %1 / Pages: %2").arg(pageSize).arg(pages));
    } catch (const Exception& e) {
        Trace(tlError, QStringLiteral("Could not read database size: ") + e.Message());
    } catch (const std::exception& e) {
        Trace(tlError,
              QStringLiteral("Could not read database size: ") + QString::fromUtf8(e.what()));
    }
    return result;
}

// Needs a transaction whose default database is already connected; it does not open the connection
// itself.
bool GetForcedWrites(TIBTransaction* transaction) {
    Trace(tlInfo, QStringLiteral("Leer FORCED_WRITES para la base de datos..."));
    if (!transaction || !transaction->DefaultDatabase())
        throw Exception(
            QStringLiteral("Transacción no asigndada o no tiene base de datos asignada."));
    TIBDatabase* database = transaction->DefaultDatabase();
    if (!database->Connected())
        throw Exception(QStringLiteral("Base de datos cerrada."));
    // Started here: committed after success, rolled back after a failure.
    TTransactionGuard guard(transaction, TACommit);
    TIBSQL* query = nullptr;
    // Holds a reference to the pointer, so it sees the query that CreateDBComponents stores there
    // later. Being declared after the guard, it is destroyed first, and on a failure the query is
    // gone before the guard rolls back.
    struct QueryOwner {
        TIBSQL*& query;
        ~QueryOwner() { FreeDBComponent(query); }
    } owner{query};
    CreateDBComponents({}, {}, {}, {}, database, transaction, query, true, true, false, {});
    query->SetSQLText(QStringLiteral("select MON$FORCED_WRITES from MON$DATABASE "));
    query->ExecQuery();
    if (query->Eof() || query->Fields(0).IsNull()) {
        query->Close();
        throw Exception(QStringLiteral("No se puede leer el modo 'forced-writes'."));
    }
    const bool on = query->Fields(0).AsInteger() != 0;
    query->Close();
    // Frees the query before the guard finishes the transaction. The owner's destructor runs on
    // the same pointer afterwards, so this relies on FreeDBComponent leaving it null.
    FreeDBComponent(query);
    guard.Finish();
    return on;
}

void SetForcedWrites(const QString& databaseName, const QString& user, const QString& password,
                     bool on) {
    // The comparison is exact and case-sensitive: "sysdba" is refused before any connection is
    // attempted.
    if (user != QLatin1String("SYSDBA"))
        throw Exception(QStringLiteral("Solo el usuario SYSDBA puede cambiar esta opción."));
    Trace(tlInfo, (on ? QStringLiteral("Encender") : QStringLiteral("Apagar")) +
                      QStringLiteral(" FORCED_WRITES para la base de datos ") + databaseName +
                      QStringLiteral("..."));
    // Attaching with force_write in the parameter block is what changes the setting, so no SQL
    // statement is run. If the attach raises, the closing success trace is not written.
    AttachAndDetach(databaseName, qel::detail::ForcedWritesDPB(user, password, on),
                    QStringLiteral("StartDatabase"));
    Trace(tlInfo, QStringLiteral("...set FORCED_WRITES OK"));
}
