#include "dbutils/select/parserobjects.h"

#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"

#include <cstdlib>
#include <cstring>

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

namespace {

struct FreeDeleter {
    void operator()(XSQLDA* p) const noexcept { std::free(p); }
};
using XsqldaPtr = std::unique_ptr<XSQLDA, FreeDeleter>;

XsqldaPtr NewXsqlda(int count) {
    if (count < 1)
        count = 1;
    auto* raw = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(count)));
    if (!raw)
        throw std::bad_alloc();
    raw->version = SQLDA_VERSION1;
    raw->sqln = short(count);
    return XsqldaPtr(raw);
}

// Replaces every ":name" outside quotes by "?" and returns the names in order.
QString PositionalParams(const QString& sql, QStringList& names) {
    QString out;
    out.reserve(sql.size());
    const auto isNameChar = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'$';
    };
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? sql.size() : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u':' && i + 1 < sql.size() && isNameChar(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < sql.size() && isNameChar(sql[j]))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            out += u'?';
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

TParserIBQuery::TParserIBQuery(TIBTransaction* transaction, QObject* parent)
    : TParserQuery(parent), transaction_(transaction) {}

TIBDatabase* TParserIBQuery::Database() const {
    return transaction_ ? transaction_->DefaultDatabase() : nullptr;
}

QStringList TParserIBQuery::SelectFirstColumn(const QString& sql, const Params& params) {
    TIBDatabase* database = Database();
    if (!database)
        throw EIBClientError(ibxeDatabaseNotAssigned);
    if (!transaction_)
        throw EIBClientError(ibxeTransactionNotAssigned);
    database->CheckActive();
    transaction_->CheckInTransaction();

    QStringList names;
    const QByteArray text = database->ConvertFromSys(PositionalParams(sql, names));
    FbStatus status;
    FbStatement statement;
    isc_dsql_allocate_statement(status.Get(), database->Handle().Ptr(), statement.Ptr());
    database->Call(status, QStringLiteral("isc_dsql_allocate_statement"));
    isc_dsql_prepare(status.Get(), transaction_->Handle().Ptr(), statement.Ptr(), 0,
                     text.constData(), ushort(database->SQLDialect()), nullptr);
    database->Call(status, QStringLiteral("isc_dsql_prepare"));

    // Parameters go in as text; the server converts them to the described types.
    // The library fills the variables only when the area has room for all of them.
    XsqldaPtr in = NewXsqlda(int(names.size()));
    isc_dsql_describe_bind(status.Get(), statement.Ptr(), SQLDA_VERSION1, in.get());
    database->Call(status, QStringLiteral("isc_dsql_describe_bind"));
    if (in->sqld > in->sqln) {
        in = NewXsqlda(in->sqld);
        isc_dsql_describe_bind(status.Get(), statement.Ptr(), SQLDA_VERSION1, in.get());
        database->Call(status, QStringLiteral("isc_dsql_describe_bind"));
    }
    std::vector<QByteArray> values(size_t(in->sqld));
    for (int i = 0; i < in->sqld; ++i) {
        const QString name = i < names.size() ? names[i] : QString();
        bool found = false;
        for (const auto& [paramName, value] : params) {
            if (paramName.compare(name, Qt::CaseInsensitive) == 0) {
                values[size_t(i)] = database->ConvertFromSys(value);
                found = true;
                break;
            }
        }
        if (!found)
            throw EIBClientError(ibxeFieldNotFound, name);
        XSQLVAR& var = in->sqlvar[i];
        var.sqltype = SQL_TEXT;
        var.sqllen = short(values[size_t(i)].size());
        var.sqldata = values[size_t(i)].data();
        var.sqlind = nullptr;
    }

    XsqldaPtr out = NewXsqlda(1);
    isc_dsql_describe(status.Get(), statement.Ptr(), SQLDA_VERSION1, out.get());
    database->Call(status, QStringLiteral("isc_dsql_describe"));
    if (out->sqld > out->sqln) {
        out = NewXsqlda(out->sqld);
        isc_dsql_describe(status.Get(), statement.Ptr(), SQLDA_VERSION1, out.get());
        database->Call(status, QStringLiteral("isc_dsql_describe"));
    }
    isc_dsql_execute(status.Get(), transaction_->Handle().Ptr(), statement.Ptr(), SQLDA_VERSION1,
                     in.get());
    database->Call(status, QStringLiteral("isc_dsql_execute"));

    QStringList rows;
    if (out->sqld < 1)
        return rows;
    // Every column needs room, though only the first is read.
    std::vector<QByteArray> buffers(size_t(out->sqld));
    std::vector<short> indicators(size_t(out->sqld));
    for (int i = 0; i < out->sqld; ++i) {
        XSQLVAR& var = out->sqlvar[i];
        buffers[size_t(i)] = QByteArray(var.sqllen + 2, '\0');
        var.sqldata = buffers[size_t(i)].data();
        var.sqlind = &indicators[size_t(i)];
        var.sqltype = short(var.sqltype | 1);
    }
    const XSQLVAR& column = out->sqlvar[0];
    const int type = column.sqltype & ~1;
    if (type != SQL_TEXT && type != SQL_VARYING)
        throw EIBClientError(ibxeInvalidDataConversion);
    const QByteArray& buffer = buffers[0];
    const short& indicator = indicators[0];
    for (;;) {
        const ISC_STATUS fetched =
            isc_dsql_fetch(status.Get(), statement.Ptr(), SQLDA_VERSION1, out.get());
        if (fetched == 100)
            break;
        database->Call(status, QStringLiteral("isc_dsql_fetch"));
        if (indicator < 0) {
            rows << QString();
        } else if (type == SQL_VARYING) {
            short length = 0;
            std::memcpy(&length, buffer.constData(), sizeof length);
            rows << database->ConvertToSys(QByteArray(buffer.constData() + 2, length));
        } else {
            rows << database->ConvertToSys(QByteArray(buffer.constData(), column.sqllen));
        }
    }
    return rows;
}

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
