/*
 * Runs one stored procedure per call to write, read or delete a setting. The three public calls
 * differ only in their SQL text and in the lambda they hand to RunRegistryCall, which checks the
 * address, opens the transaction guard, binds the five address parameters and, once the lambda has
 * returned, ends the transaction. An exception anywhere in between skips that ending and leaves
 * through the guard's destructor. DBRegRoot and RunRegistryCall read the same two low bits of the
 * flags, so the root name and the user and workstation parameters agree.
 */
#include "dbutils/metadata/qeldbregistry.h"

#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"

namespace {

// Both limits are inclusive and count UTF-16 units: a key of 254 passes, one of 255 is refused.
constexpr int kMaxKey = 254;
constexpr int kMaxValueName = 60;

// The first five parameter names must stay the same in all three statements, because
// RunRegistryCall looks them up by name whichever text it was given.
const QString kSetSql = QStringLiteral(
    "execute procedure Z_REG_SET_VALOR :claveRoot, :usuario, :estacion, :clave, :nombreValor, "
    ":valInteger, :valDouble, :valTimestamp, :valString, :valBlob ");
const QString kGetSql =
    QStringLiteral("select * from Z_REG_GET_VALOR (:claveRoot, :usuario, :estacion, :clave, "
                   ":nombreValor) ");
const QString kDelSql = QStringLiteral(
    "execute procedure Z_REG_DEL_VALOR :claveRoot, :usuario, :estacion, :clave, :nombreValor ");

// Runs one registry statement: checks the address, prepares `text` in `transaction`, fills the
// address parameters and hands the statement to `body`; then ends the transaction as the
// registry routines do (see the header).
template <typename Body>
void RunRegistryCall(int flags, const QString& key, const QString& valueName,
                     TIBTransaction* transaction, const QString& text, Body body) {
    if (key.size() > kMaxKey || valueName.size() > kMaxValueName)
        throw Exception(QStringLiteral("El parámetro es demasiado largo."));
    if (!transaction)
        throw EIBClientError(ibxeTransactionNotAssigned);

    // The guard is declared outside the statement's block, so the statement is destroyed before
    // the transaction ends, on the normal path and on an exception alike.
    TTransactionGuard guard(transaction, TACommit);
    {
        TIBSQL sql;
        // Every window's opening reads the registry: its three statements stay prepared.
        sql.SetKeepPrepared(true);
        sql.SetTransaction(transaction);
        sql.SetSQLText(text);
        sql.Prepare();
        sql.ParamByName(QStringLiteral("claveRoot")).SetAsString(DBRegRoot(flags));
        // An empty text asks the procedure for the current user or workstation; NULL leaves
        // that part out of the address.
        TIBXSQLVAR& usuario = sql.ParamByName(QStringLiteral("usuario"));
        // With flags 1 usuario gets the empty text and estacion NULL, with 2 the reverse; 3 gives
        // two empty texts and 0 two NULLs.
        if (flags & 1)
            usuario.SetAsString(QString());
        else
            usuario.SetIsNull(true);
        TIBXSQLVAR& estacion = sql.ParamByName(QStringLiteral("estacion"));
        if (flags & 2)
            estacion.SetAsString(QString());
        else
            estacion.SetIsNull(true);
        sql.ParamByName(QStringLiteral("clave")).SetAsString(key);
        sql.ParamByName(QStringLiteral("nombreValor")).SetAsString(valueName);
        // Nothing has been executed yet: the lambda must call ExecQuery itself after binding its
        // own parameters.
        body(sql);
    }
    guard.Finish();
    // The guard did not start this transaction, so the work is committed here. That also commits
    // whatever else the caller had pending in it.
    if (!guard.Started())
        transaction->CommitRetaining();
}

} // namespace

QString DBRegRoot(int flags) {
    // Higher bits are ignored: 6 is treated as 2.
    switch (flags & 3) {
    case 1:
        return QStringLiteral("HDBKEY_CUR_USER");
    case 2:
        return QStringLiteral("HDBKEY_LOCAL_MACH");
    case 3:
        return QStringLiteral("HDBKEY_CUR_USER") + QStringLiteral("_Y_HDBKEY_LOCAL_MACH");
    default:
        return QStringLiteral("HDBKEY_ROOT");
    }
}

void DBRegSetValor(int flags, const QString& key, const QString& valueName,
                   TIBTransaction* transaction, const Variant& value) {
    RunRegistryCall(flags, key, valueName, transaction, kSetSql, [&](TIBSQL& sql) {
        TIBXSQLVAR& valInteger = sql.ParamByName(QStringLiteral("valInteger"));
        TIBXSQLVAR& valDouble = sql.ParamByName(QStringLiteral("valDouble"));
        TIBXSQLVAR& valTimestamp = sql.ParamByName(QStringLiteral("valTimestamp"));
        TIBXSQLVAR& valString = sql.ParamByName(QStringLiteral("valString"));
        // All five value parameters start as NULL and at most one is filled below. DBRegGetValor
        // returns the first column that is not NULL, so a second filled one could hide the real
        // value.
        valInteger.SetIsNull(true);
        valDouble.SetIsNull(true);
        valTimestamp.SetIsNull(true);
        valString.SetIsNull(true);
        sql.ParamByName(QStringLiteral("valBlob")).SetIsNull(true);
        // Only the storage class survives a round trip: a Boolean comes back as an integer and a
        // currency as a double.
        switch (value.VarType()) {
        case varSmallint:
        case varInteger:
        case varBoolean:
        case varByte:
            valInteger.SetAsInteger(value.AsInteger());
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
            valDouble.SetAsDouble(value.AsDouble());
            break;
        case varDate:
            valTimestamp.SetAsDateTime(value.AsDateTime());
            break;
        case varString:
            valString.SetAsString(value.AsString());
            break;
        default:
            // Raised before ExecQuery, so a value already stored under this address is not
            // touched.
            throw Exception(QStringLiteral("Error de conversión."));
        }
        sql.ExecQuery();
    });
}

bool DBRegGetValor(int flags, const QString& key, const QString& valueName,
                   TIBTransaction* transaction, Variant& value) {
    // The caller's value changes only once the whole call has succeeded.
    bool found = false;
    Variant read = value;
    RunRegistryCall(flags, key, valueName, transaction, kGetSql, [&](TIBSQL& sql) {
        sql.ExecQuery();
        // Only the first row is looked at; without a row `found` stays false.
        if (!sql.Eof()) {
            found = true;
            const TIBXSQLVAR& valInteger = sql.FieldByName(QStringLiteral("S_VAL_INTEGER"));
            const TIBXSQLVAR& valDouble = sql.FieldByName(QStringLiteral("S_VAL_DOUBLE"));
            const TIBXSQLVAR& valTimestamp = sql.FieldByName(QStringLiteral("S_VAL_TIMESTAMP"));
            const TIBXSQLVAR& valString = sql.FieldByName(QStringLiteral("S_VAL_STRING"));
            const TIBXSQLVAR& valBlob = sql.FieldByName(QStringLiteral("S_VAL_BLOB"));
            // The order decides when several columns are filled: integer, double, timestamp, then
            // text. A blob counts only when those four are NULL.
            if (!valInteger.IsNull())
                read = Variant(valInteger.AsInteger());
            else if (!valDouble.IsNull())
                read = Variant(valDouble.AsDouble());
            else if (!valTimestamp.IsNull())
                read = Variant::FromDate(valTimestamp.AsDateTime());
            else if (!valString.IsNull())
                read = Variant(valString.AsString());
            else if (!valBlob.IsNull())
                throw Exception(QStringLiteral("Blob de momento no funciona."));
        }
        // The cursor is closed before RunRegistryCall ends the transaction it reads in.
        sql.Close();
    });
    value = std::move(read);
    return found;
}

void DBRegDelValor(int flags, const QString& key, const QString& valueName,
                   TIBTransaction* transaction) {
    RunRegistryCall(flags, key, valueName, transaction, kDelSql,
                    [](TIBSQL& sql) { sql.ExecQuery(); });
}
