/*
 * Writes names the way Firebird needs them in SQL text and calls stored procedures known only by
 * name. ExecProc reads the procedure's input parameters from the catalogue, builds an execute
 * procedure statement with one placeholder for each, binds the inputs by position and packs the
 * returned columns into a variant array. The procedure name passes through QuoteSQLName because a
 * name cannot be bound as a parameter. Both statements use one TIBSQL inside one transaction
 * guard, so the catalogue query must be closed before the call is prepared.
 */
#include "dbutils/qeldbutils.h"

#include "dbutils/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"

#include <QSet>
#include <vector>

// ---------------------------------------------------------------------------------------------
// SQL name quoting

namespace {

// Words Firebird 3 refuses as unquoted identifiers (checked against the engine). The pseudo
// columns RDB$DB_KEY and RDB$RECORD_VERSION are left out on purpose: quoted they name nothing.
const QSet<QString>& ReservedWords() {
    // Built once, on the first call, and shared afterwards. The entries are in upper case and the
    // lookup is case-sensitive, so callers must pass the name already upper-cased.
    static const QSet<QString> words = [] {
        // clang-format off
        static const char* const list[] = {
            "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG", "BEGIN", "BETWEEN",
            "BIGINT", "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR",
            "CHARACTER", "CHARACTER_LENGTH", "CHAR_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN",
            "COMMIT", "CONNECT", "CONSTRAINT", "CORR", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE",
            "CROSS", "CURRENT", "CURRENT_CONNECTION", "CURRENT_DATE", "CURRENT_ROLE",
            "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_TRANSACTION", "CURRENT_USER", "CURSOR",
            "DATE", "DAY", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DELETE", "DELETING",
            "DETERMINISTIC", "DISCONNECT", "DISTINCT", "DOUBLE", "DROP", "ELSE", "END", "ESCAPE",
            "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILTER", "FLOAT", "FOR",
            "FOREIGN", "FROM", "FULL", "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP", "HAVING",
            "HOUR", "IN", "INDEX", "INNER", "INSENSITIVE", "INSERT", "INSERTING", "INT", "INTEGER",
            "INTO", "IS", "JOIN", "LEADING", "LEFT", "LIKE", "LOCALTIME", "LOCALTIMESTAMP", "LONG",
            "LOWER", "MAX", "MERGE", "MIN", "MINUTE", "MONTH", "NATIONAL", "NATURAL", "NCHAR", "NO",
            "NOT", "NULL", "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON", "ONLY", "OPEN", "OR",
            "ORDER", "OUTER", "OVER", "PARAMETER", "PLAN", "POSITION", "POST_EVENT", "PRECISION",
            "PRIMARY", "PROCEDURE", "REAL", "RECORD_VERSION", "RECREATE", "RECURSIVE", "REFERENCES",
            "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE",
            "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RETURN", "RETURNING_VALUES", "RETURNS",
            "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROWS", "ROW_COUNT", "SAVEPOINT", "SCROLL",
            "SECOND", "SELECT", "SENSITIVE", "SET", "SIMILAR", "SMALLINT", "SOME", "SQLCODE",
            "SQLSTATE", "START", "STDDEV_POP", "STDDEV_SAMP", "SUM", "TABLE", "THEN", "TIME",
            "TIMESTAMP", "TO", "TRAILING", "TRIGGER", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN",
            "UPDATE", "UPDATING", "UPPER", "USER", "USING", "VALUE", "VALUES", "VARCHAR",
            "VARIABLE", "VARYING", "VAR_POP", "VAR_SAMP", "VIEW", "WHEN", "WHERE", "WHILE", "WITH",
            "YEAR",
        };
        // clang-format on
        QSet<QString> set;
        for (const char* word : list)
            set.insert(QLatin1String(word));
        return set;
    }();
    return words;
}

// These tests accept ASCII only. QChar's own classification would also accept letters such as Ñ,
// which Firebird takes only inside quotes.
bool IsUpperLetter(QChar c) {
    return c >= u'A' && c <= u'Z';
}
bool IsLowerLetter(QChar c) {
    return c >= u'a' && c <= u'z';
}
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A delimited identifier as the server reads it: quotes at both ends, inner quotes doubled.
bool IsQuotedName(const QString& s) {
    // The length test matters for a lone quote character, which both starts and ends with a quote.
    if (s.size() < 2 || !s.startsWith(u'"') || !s.endsWith(u'"'))
        return false;
    for (qsizetype i = 1; i < s.size() - 1; ++i) {
        if (s[i] != u'"')
            continue;
        // An inner quote must be followed by a second one before the closing quote. So "A""B" is
        // accepted, while "A"B" is not and gets quoted again as a whole.
        if (i + 1 >= s.size() - 1 || s[i + 1] != u'"')
            return false;
        // Skips the second quote of the pair, which would otherwise be taken for the start of
        // another pair.
        ++i;
    }
    return true;
}

QString Quoted(const QString& s) {
    QString inner = s;
    // Inner quotes are doubled first and the outer ones added afterwards, so A"B becomes "A""B".
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

} // namespace

// Trims the name, keeps it when it is already delimited, and otherwise quotes it only when needed.
// For example clientes gives CLIENTES, but with upperOnly it gives "clientes", because lower case
// then counts as part of the exact name. DATE is reserved and gives "DATE". An empty name comes
// back empty.
QString QuoteSQLName(const QString& name, bool upperOnly) {
    qsizetype first = 0;
    qsizetype last = name.size();
    // Everything up to the space character is trimmed, so tabs and line ends go too.
    while (first < last && name[first] <= u' ')
        ++first;
    while (last > first && name[last - 1] <= u' ')
        --last;
    const QString s = name.mid(first, last - first);
    // Returning a delimited name untouched makes a second pass through this function harmless;
    // otherwise its quotes would be doubled.
    if (IsQuotedName(s))
        return s;

    bool regular = true;
    for (qsizetype i = 0; i < s.size() && regular; ++i) {
        const QChar c = s[i];
        // Digits, underscore and dollar are accepted only after the first character: RDB$FIELDS
        // stays bare, while _TMP and 2X are quoted.
        regular = IsUpperLetter(c) || (!upperOnly && IsLowerLetter(c)) ||
                  (i > 0 && (IsDigit(c) || c == u'_' || c == u'$'));
    }
    if (!regular)
        return Quoted(s);
    QString upper = s;
    for (QChar& c : upper)
        if (IsLowerLetter(c))
            c = QChar(c.unicode() - u'a' + u'A');
    // The server keeps such a name in upper case, so quoting it upper-cased names the same object.
    return ReservedWords().contains(upper) ? Quoted(upper) : upper;
}

// ---------------------------------------------------------------------------------------------
// Stored-procedure call by name

namespace {

// ReadInputParams reads these columns by position, so their order must not change. Parameter type
// 0 selects inputs, and the ordering by number is what lets the caller's values be matched by
// position.
const QString kInputParamsSql = QStringLiteral(
    "select a.RDB$PARAMETER_NAME, b.RDB$FIELD_TYPE, b.RDB$FIELD_SUB_TYPE, a.RDB$DEFAULT_SOURCE "
    "as SOURCE1, b.RDB$DEFAULT_SOURCE as SOURCE2 from RDB$PROCEDURE_PARAMETERS a join RDB$FIELDS "
    "b on a.RDB$FIELD_SOURCE = b.RDB$FIELD_NAME and a.RDB$PARAMETER_TYPE = 0 and "
    "a.RDB$PROCEDURE_NAME = :procName order by a.RDB$PARAMETER_NUMBER ");

// This is the numbering of RDB$FIELD_TYPE in the catalogue, not that of sqltBlob, which ExecProc
// compares with a column's SQLType.
constexpr int kCatalogueBlob = 261;

struct InputParam {
    int fieldType = 0;
    int subType = 0;
};

// Blob subtype 1 is text and is bound like an ordinary value; the other subtypes are bound as
// bytes.
bool IsBinaryBlob(const InputParam& p) {
    return p.fieldType == kCatalogueBlob && p.subType != 1;
}

// One byte per character keeps the layer's reading of binary blobs (Latin-1) exact; a text that
// Latin-1 cannot hold goes as UTF-8 rather than losing characters to "?".
QByteArray BinaryBlobBytes(const Variant& v) {
    if (v.VarType() == (varArray | varByte))
        return v.AsBytes();
    // One character above U+00FF changes the encoding of the whole text: "ñ" alone goes as the
    // byte F1, but in "ñ€" it goes as the two UTF-8 bytes C3 B1.
    const QString text = v.AsString();
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    return text.toLatin1();
}

// Reads the input parameters to pass for `n` inputs: stops at the first parameter beyond the
// inputs that has a default of its own or of its domain.
std::vector<InputParam> ReadInputParams(TIBSQL& sql, const QString& procName, int n,
                                        QString& paramList) {
    std::vector<InputParam> params;
    sql.SetSQLText(kInputParamsSql);
    sql.ParamByName(QStringLiteral("procName")).SetAsString(procName);
    sql.ExecQuery();
    while (!sql.Eof()) {
        // The number, from 1, of the parameter in the current row. With n = 2, a third parameter
        // that has a default ends the loop and leaves 2 entries, so the call goes ahead. Without a
        // default it is added, and ExecProc rejects the 3 entries against the 2 inputs.
        const int i = int(params.size()) + 1;
        if (i > n && (!sql.Fields(3).IsNull() || !sql.Fields(4).IsNull()))
            break;
        params.push_back({sql.Fields(1).AsInteger(), sql.Fields(2).AsInteger()});
        if (!paramList.isEmpty())
            paramList += QStringLiteral(", ");
        QString paramName = sql.Fields(0).AsString();
        // Catalogue names are fixed-width and can arrive padded with spaces, which must not end up
        // in the placeholder.
        while (paramName.endsWith(u' '))
            paramName.chop(1);
        paramList += u':' + paramName;
        sql.Next();
    }
    // ExecProc gives the same statement object its next SQL text, so the cursor is closed here.
    sql.Close();
    return params;
}

} // namespace

void ExecProc(TIBTransaction* transaction, const QString& procName, const Variant& inputs,
              bool commitRetaining, Variant& outputs) {
    // Cleared before anything can fail, so the caller never mistakes an earlier result for this
    // one.
    outputs = Variant();
    int n = 0;
    int low = 0;
    // Inputs that are not a one-dimensional array count as no inputs. The lower bound is kept
    // because the array need not start at 0: bounds 1 to 3 give n = 3 and elements low + 0 to low
    // + 2.
    if (VarArrayDimCount(inputs) == 1) {
        low = VarArrayLowBound(inputs, 1);
        n = VarArrayHighBound(inputs, 1) - low + 1;
    }
    if (!transaction)
        throw EIBClientError(ibxeTransactionNotAssigned);

    // The inner block ends the statement's life before Finish closes the transaction it works in.
    TTransactionGuard guard(transaction, TACommit);
    {
        TIBSQL sql;
        sql.SetTransaction(transaction);

        QString paramList;
        const std::vector<InputParam> params = ReadInputParams(sql, procName, n, paramList);
        if (int(params.size()) != n)
            throw Exception(QStringLiteral("Número de parámetros de entrada está mal"));

        // The name goes through the quoting rule so that it names exactly the catalogue's
        // procedure and cannot carry SQL of its own.
        sql.SetSQLText(QStringLiteral("execute procedure ") + QuoteSQLName(procName, true) + u' ' +
                       paramList);
        sql.Prepare();
        TIBXSQLDA& in = sql.Params();
        for (int j = 0; j < in.Count() && j < n; ++j) {
            // j counts from 0 for the statement and for params, while the caller's array counts
            // from its own lower bound.
            const Variant v = inputs.GetElement(low + j);
            TIBXSQLVAR& param = in[j];
            if (VarIsEmptyOrNull(v))
                param.SetIsNull(true);
            else if (IsBinaryBlob(params[std::size_t(j)]))
                param.SetAsBytes(BinaryBlobBytes(v));
            else
                param.SetAsVariant(v);
        }

        sql.ExecQuery();
        const int count = sql.FieldCount();
        // A procedure without output columns leaves outputs empty, so callers must test it before
        // indexing.
        if (count > 0) {
            Variant row = VarArrayCreate({0, count - 1}, varVariant);
            for (int k = 0; k < count; ++k) {
                const TIBXSQLVAR& column = sql.Fields(k);
                if (column.IsNull())
                    row.PutElement(k, Variant::Null());
                else if (column.SQLType() == sqltBlob)
                    row.PutElement(k, Variant(column.AsString()));
                else
                    row.PutElement(k, column.AsVariant());
            }
            // Assigned only once the row is complete, so a failure while reading a column leaves
            // outputs empty.
            outputs = std::move(row);
        }
        sql.Close();
    }
    guard.Finish();
    // Only a transaction the caller had already started is committed here, and it stays active.
    // One started by the guard has been ended by Finish.
    if (!guard.Started() && commitRetaining)
        transaction->CommitRetaining();
}

void ExecProc(TIBTransaction* transaction, const QString& procName, const Variant& inputs,
              Variant& outputs) {
    // Leaves a transaction that was already active uncommitted; the caller decides its outcome.
    ExecProc(transaction, procName, inputs, false, outputs);
}
