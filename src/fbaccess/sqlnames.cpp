/*
 * Turns a name into text that can stand as an identifier in an SQL statement. QuoteSQLName trims
 * the name, passes an already delimited one through, and sends one with an irregular character to
 * Quoted. What remains is upper-cased and looked up in the reserved word set, which decides
 * between quoted and bare output. The only state is that set, built once and then just read.
 */
#include "fbaccess/sqlnames.h"

#include <QSet>

namespace {

// Words Firebird 3 refuses as unquoted identifiers (checked against the engine). The pseudo
// columns RDB$DB_KEY and RDB$RECORD_VERSION are left out on purpose: quoted they name nothing.
const QSet<QString>& ReservedWords() {
    // Built on the first call. Entries must be upper case, because the lookup is case-sensitive
    // and receives an upper-cased name.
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

// These tests cover ASCII only, unlike QChar::isUpper, so a letter such as É counts as irregular
// and forces quoting.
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
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (s.size() < 2 || !s.startsWith(u'"') || !s.endsWith(u'"'))
        return false;
    for (qsizetype i = 1; i < s.size() - 1; ++i) {
        if (s[i] != u'"')
            continue;
        // A quote at the last inner place has no partner, since the next one is the closing
        // delimiter. So "a""b" passes, while "a"b" and "a"" fail and get quoted as raw text.
        if (i + 1 >= s.size() - 1 || s[i + 1] != u'"')
            return false;
        // Steps over the second quote of the pair, which would otherwise be taken for the start of
        // a new pair.
        ++i;
    }
    return true;
}

QString Quoted(const QString& s) {
    QString inner = s;
    // Doubling comes before the outer quotes are added, or those would be doubled too: a"b becomes
    // "a""b".
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

} // namespace

QString QuoteSQLName(const QString& name, bool upperOnly) {
    qsizetype first = 0;
    qsizetype last = name.size();
    while (first < last && name[first] <= u' ')
        ++first;
    while (last > first && name[last - 1] <= u' ')
        --last;
    const QString s = name.mid(first, last - first);
    // Tested before the character scan, where the quotes would count as irregular and the name
    // would be quoted a second time.
    if (IsQuotedName(s))
        return s;

    bool regular = true;
    // An empty name skips this loop, stays regular and comes back as empty text, not as a pair of
    // quotes.
    for (qsizetype i = 0; i < s.size() && regular; ++i) {
        const QChar c = s[i];
        // With upperOnly, Order1 fails at the r and is written "Order1"; without it, the result is
        // ORDER1.
        regular = IsUpperLetter(c) || (!upperOnly && IsLowerLetter(c)) ||
                  (i > 0 && (IsDigit(c) || c == u'_' || c == u'$'));
    }
    if (!regular)
        return Quoted(s);
    QString upper = s;
    // The scan has let only ASCII through, so shifting a-z is a complete upper-casing here.
    for (QChar& c : upper)
        if (IsLowerLetter(c))
            c = QChar(c.unicode() - u'a' + u'A');
    // The server keeps such a name in upper case, so quoting it upper-cased names the same object.
    return ReservedWords().contains(upper) ? Quoted(upper) : upper;
}
