/*
 * Connects the SELECT parser's objects to Firebird. An object bound here accepts a database, a
 * transaction or a ready query and ends up holding all three; its constructor rejects a missing or
 * unconnected database, so catalog reads start from a known attachment. Each read runs through a
 * statement made for that one call, with its parameters filled by name and its first column
 * returned as text. The database and the transaction are borrowed throughout; only the query
 * wrapper made for a bare database or transaction is owned.
 */
#include "dbutils/select/parserobjects.h"

#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"

#include <algorithm>

void TParserObjectList::AddList(const TParserObjectList* other) {
    if (!other)
        return;
    items_.insert(items_.end(), other->items_.begin(), other->items_.end());
}

bool TParserQuery::DatabaseConnected() const {
    const TIBDatabase* database = Database();
    return database && database->Connected();
}

bool TParserQuery::TransactionActive() const {
    const TIBTransaction* transaction = Transaction();
    return transaction && transaction->Active();
}

TParserIBQuery::TParserIBQuery(TIBTransaction* transaction, QObject* parent)
    : TParserQuery(parent), transaction_(transaction) {}

// The database is looked up through the transaction on each call and not stored, so the answer
// follows the transaction's current default database.
TIBDatabase* TParserIBQuery::Database() const {
    return transaction_ ? transaction_->DefaultDatabase() : nullptr;
}

QStringList TParserIBQuery::SelectFirstColumn(const QString& sql, const Params& params) {
    TIBDatabase* database = Database();
    if (!database)
        throw EIBClientError(ibxeDatabaseNotAssigned);
    if (!transaction_)
        throw EIBClientError(ibxeTransactionNotAssigned);
    // Nothing here connects or starts a transaction; both must already be in use when the read
    // begins.
    database->CheckActive();
    transaction_->CheckInTransaction();

    TIBSQL query;
    query.SetDatabase(database);
    query.SetTransaction(transaction_);
    // The column's type is checked once the statement runs, before the first row is read.
    query.SetGoToFirstRecordOnExecute(false);
    query.SetSQLText(sql);

    // Every parameter of the statement needs a value; the names match without regard to case.
    TIBXSQLDA& in = query.Params();
    for (int i = 0; i < in.Count(); ++i) {
        TIBXSQLVAR& param = in[i];
        // The first entry with a matching name wins, so a name given twice in `params` uses its
        // earlier value. Entries that the statement has no parameter for are ignored.
        const auto given = std::find_if(params.begin(), params.end(), [&](const auto& entry) {
            return entry.first.compare(param.Name(), Qt::CaseInsensitive) == 0;
        });
        if (given == params.end())
            throw EIBClientError(ibxeFieldNotFound, param.Name());
        param.SetAsString(given->second);
    }
    query.ExecQuery();

    QStringList rows;
    // A statement that returns no columns gives an empty list, not an error.
    if (query.FieldCount() < 1)
        return rows;
    const TIBXSQLVAR& column = query.Fields(0);
    if (column.SQLType() != sqltText && column.SQLType() != sqltVarying)
        throw EIBClientError(ibxeInvalidDataConversion);
    // The column's bytes as stored (CHAR keeps its trailing blanks), converted like the text.
    for (query.Next(); !query.Eof(); query.Next())
        rows << (column.IsNull() ? QString() : database->ConvertToSys(column.AsBytes()));
    query.Close();
    return rows;
}

// Each failure throws from the constructor, so no half-bound object survives. The connection is
// checked here, but not whether the transaction is active: that comes up only when a read is made.
TParserIBDBObject::TParserIBDBObject(QObject* aIBDBObject) {
    const auto fail = [](const char* text) {
        throw Exception(QStringLiteral("TParserIBDBObject.Create: ") + QLatin1String(text));
    };
    if (!aIBDBObject)
        fail("aIBDBObject is not assigned");
    if (auto* database = qobject_cast<TIBDatabase*>(aIBDBObject)) {
        database_ = database;
        transaction_ = database->DefaultTransaction();
        if (!transaction_)
            fail("aIBDBObject (IBDatabase) has no default transaction");
        if (!database->Connected())
            fail("aIBDBObject (IBDatabase) is not connected");
        ownedQuery_ = std::make_unique<TParserIBQuery>(transaction_);
        query_ = ownedQuery_.get();
    } else if (auto* transaction = qobject_cast<TIBTransaction*>(aIBDBObject)) {
        transaction_ = transaction;
        database_ = transaction->DefaultDatabase();
        if (!database_)
            fail("aIBDBObject (IBTransaction) has no database assigned");
        if (!database_->Connected())
            fail("aIBDBObject (IBTransaction), the default database is not connected");
        ownedQuery_ = std::make_unique<TParserIBQuery>(transaction_);
        query_ = ownedQuery_.get();
    } else if (auto* query = qobject_cast<TParserQuery*>(aIBDBObject)) {
        // A query given by the caller stays the caller's: `ownedQuery_` remains empty, which is
        // what OwnsQuery() reports, and the query must outlive this object.
        query_ = query;
        database_ = query->Database();
        transaction_ = query->Transaction();
        if (!database_)
            fail("aIBDBObject (IBQuery) has no database assigned");
        if (!transaction_)
            fail("aIBDBObject (IBQuery) has no transaction assigned");
        if (!query->DatabaseConnected())
            fail("aIBDBObject (IBQuery), the database is not connected");
    } else {
        fail("aIBDBObject must be of IB type");
    }
}

TParserIBDBObject::~TParserIBDBObject() = default;
