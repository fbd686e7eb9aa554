/*
 * Finds the key column of a lookup and writes the select that reads its description, both from the
 * Firebird catalogue. PrimerCampoSel takes the key from the table's primary key and then lets the
 * lookup's own SELECT replace it; GetOjearDescSQL builds its where clause from a foreign key or
 * from the lookup table's primary key. Both go through PrivateQuery::ForEachRow, whose callbacks
 * set the parameters, gather names into the caller's variables and say when to stop. The queries
 * run on the caller's transaction, so a TTransactionGuard is set up before the first one and
 * finished after the last.
 */
#include "dbutils/dictionary/qellookupsql.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/dictionary/qeldicstatements.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"

#include <exception>
#include <functional>

namespace {

const QString kPrimaryKeySQL = QStringLiteral(
    "select a.RDB$FIELD_NAME from RDB$INDEX_SEGMENTS a join RDB$RELATION_CONSTRAINTS b on "
    "a.RDB$INDEX_NAME = b.RDB$INDEX_NAME where b.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and "
    "b.RDB$RELATION_NAME = :nombreTabla order by a.RDB$FIELD_POSITION ");

// The same columns from last to first: GetOjearDescSQL ties the field to the last key column and
// only then looks for values of the ones before it.
const QString kPrimaryKeyReverseSQL = QStringLiteral(
    "select a.RDB$FIELD_NAME from RDB$INDEX_SEGMENTS a join RDB$RELATION_CONSTRAINTS b on "
    "a.RDB$INDEX_NAME = b.RDB$INDEX_NAME where b.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and "
    "b.RDB$RELATION_NAME = :nomTabla order by a.RDB$FIELD_POSITION desc ");

// Each row pairs a column of the chosen foreign key with the referenced table and the column at
// the same position there. Only keys whose last column is :nomCampo qualify; max keeps a single
// constraint when several end in that field, so the columns of two keys are not mixed in one
// condition.
const QString kForeignKeySQL = QStringLiteral(
    "select ise.rdb$field_name, relc2.rdb$relation_name, ise2.rdb$field_name from "
    "rdb$index_segments ise join rdb$relation_constraints relc on "
    "relc.rdb$index_name=ise.rdb$index_name join rdb$ref_constraints rec on "
    "rec.rdb$constraint_name=relc.rdb$constraint_name join rdb$relation_constraints relc2 on "
    "relc2.rdb$constraint_name=rec.rdb$const_name_uq join rdb$index_segments ise2 on "
    "relc2.rdb$index_name=ise2.rdb$index_name and "
    "ise2.rdb$field_position=ise.rdb$field_position where relc.rdb$constraint_name = (   "
    "select max(relc3.rdb$constraint_name)   from rdb$relation_constraints relc3 join "
    "rdb$index_segments ise3 on relc3.rdb$index_name = ise3.rdb$index_name   where "
    "relc3.rdb$constraint_type = 'FOREIGN KEY'   and relc3.rdb$relation_name = :nomTabla   and "
    "ise3.rdb$field_name = :nomCampo   and not exists (select 1 from rdb$index_segments ise4    "
    "               where ise4.rdb$index_name = ise3.rdb$index_name                   and "
    "ise4.rdb$field_position > ise3.rdb$field_position)) order by ise.rdb$field_position ");

// A statement of the routine's own on `transaction` (and its database), released on every exit.
// Each text takes a statement kept prepared for the connection (qeldicstatements).
class PrivateQuery {
public:
    explicit PrivateQuery(TIBTransaction* transaction) : transaction_(transaction) {}
    PrivateQuery(const PrivateQuery&) = delete;
    PrivateQuery& operator=(const PrivateQuery&) = delete;

    // Runs `sql` with its parameters set by `bind` and hands every row to `row`; the cursor is
    // closed afterwards (also after a failure). `row` returns false to stop.
    void ForEachRow(const QString& sql, const std::function<void(TIBSQL&)>& bind,
                    const std::function<bool(TIBSQL&)>& row) {
        if (!transaction_)
            throw EIBClientError(ibxeTransactionNotAssigned);
        TIBDatabase* database = transaction_->DefaultDatabase()
                                    ? transaction_->DefaultDatabase()
                                    : transaction_->FindDefaultDatabase();
        Lent query(database, sql);
        // The statement is a kept one, so it is tied to this transaction and text again before
        // bind looks up the parameters by name.
        query->SetDatabase(database);
        query->SetTransaction(transaction_);
        query->SetSQLText(sql);
        bind(*query);
        query->ExecQuery();
        while (!query->Eof()) {
            if (!row(*query))
                break;
            query->Next();
        }
        query->Close();
    }

private:
    // A kept statement, given back on every exit.
    class Lent {
    public:
        Lent(TIBDatabase* database, const QString& text)
            : database_(database), text_(text),
              sql_(qel::detail::TakeDicStatement(database, text)) {}
        ~Lent() {
            try {
                // Returned under the same database and text it was taken with. An exception
                // leaving a destructor would end the program, so a failure to return it is only
                // traced.
                qel::detail::GiveDicStatement(database_, text_, std::move(sql_));
            } catch (const std::exception& e) {
                TraceException(&e);
            }
        }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
        TIBSQL* operator->() const { return sql_.get(); }
        TIBSQL& operator*() const { return *sql_; }

    private:
        TIBDatabase* database_;
        QString text_;
        std::unique_ptr<TIBSQL> sql_;
    };

    TIBTransaction* transaction_;
};

// The trimmed name of column `index` of the current row.
QString Column(TIBSQL& query, int index) {
    return query.Fields(index).AsString().trimmed();
}

QString MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

// A trace failure must not turn a traced failure into a raised one.
void TraceError(const QString& text) noexcept {
    try {
        Trace(tlError, text);
    } catch (...) {
    }
}

// The key column from the table's primary key (with the fixed values after a ":" in the table
// name). False when the definition is contradictory (traced) and the routine ends there.
bool KeyColumnFromTable(TIBTransaction* transaction, QString& ojearTabla, QString& ojearDatos,
                        QString& ojearExcluir, QString& ojearCampo) {
    // Started here: rolled back (made inactive again) on every exit.
    TTransactionGuard guard(transaction, TARollback);
    PrivateQuery query(transaction);
    const qsizetype colon = ojearTabla.indexOf(u':');
    // Reads ojearTabla by reference when the query runs, after the ":" branch has cut the name, so
    // the parameter is "FACTURAS" and not "FACTURAS:1;A".
    auto bindTable = [&](TIBSQL& q) {
        q.ParamByName(QStringLiteral("nombreTabla")).SetAsString(ojearTabla);
    };
    if (colon >= 0) {
        if (!ojearDatos.isEmpty() || !ojearExcluir.isEmpty()) {
            TraceError(QStringLiteral("OjearTabla (") + ojearTabla +
                       QStringLiteral(") tiene campos añadidos y al mismo tiempo está rellenado "
                                      "ojearDatos (") +
                       ojearDatos + QStringLiteral(") o ojearExcluir (") + ojearExcluir +
                       QStringLiteral(")."));
            guard.Finish();
            return false;
        }
        // The values are taken before the cut drops them. "FACTURAS:1;A" gives ojearDatos "1;A",
        // ojearTabla "FACTURAS" and fixed 2.
        ojearDatos = ojearTabla.mid(colon + 1);
        ojearTabla = ojearTabla.left(colon);
        const int fixed = CountWords(ojearDatos, TQelCharSet(";"), false);
        QStringList excluded;
        query.ForEachRow(kPrimaryKeySQL, bindTable, [&](TIBSQL& q) {
            const QString column = QuoteSQLName(q.Fields(0).AsString(), true);
            // Each fixed value uses up one leading key column. With the key EMPRESA, SERIE, NUMERO
            // and two values, EMPRESA and SERIE are excluded; the third row gives NUMERO as the
            // key and stops the reading.
            if (excluded.size() < fixed) {
                excluded << column;
                return true;
            }
            ojearCampo = column;
            return false;
        });
        // A key with no column left for the user fixes nothing.
        ojearExcluir = ojearCampo.isEmpty() ? QString() : excluded.join(u';');
    } else {
        // Separators at both ends make the search match whole names: ";CODIGO;" does not contain
        // ";COD;", so excluding CODIGO leaves COD available.
        const QString excluded = u';' + ojearExcluir + u';';
        query.ForEachRow(kPrimaryKeySQL, bindTable, [&](TIBSQL& q) {
            const QString column = QuoteSQLName(q.Fields(0).AsString(), true);
            if (excluded.contains(u';' + column + u';'))
                return true;
            ojearCampo = column;
            return false;
        });
    }
    guard.Finish();
    return true;
}

} // namespace

void PrimerCampoSel(TIBTransaction* transaction, QString& ojearTabla, QString& ojearSQL,
                    QString& ojearDatos, QString& ojearExcluir, QString& ojearCampo) {
    try {
        ojearCampo.clear();
        if (!ojearTabla.isEmpty() &&
            !KeyColumnFromTable(transaction, ojearTabla, ojearDatos, ojearExcluir, ojearCampo))
            return;
        if (!ojearSQL.isEmpty()) {
            TStrTokenList tokens;
            QString rest;
            TokenizeStr(ojearSQL, QStringLiteral("\"0: \t\n\r\";\"1:,\""), false, true, 3, tokens,
                        sfSingleQuoted | sfDoubleQuoted, 0, QString(), false, rest);
            // Only the plain shape counts. "select COD, NOMBRE from T" yields SELECT, COD and the
            // comma, so COD is the key; in "select distinct COD from T" the third token is COD,
            // and the key found through the table stays.
            if (tokens.size() == 3 &&
                tokens[0].Text.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0 &&
                (tokens[2].Text == QLatin1String(",") ||
                 tokens[2].Text.compare(QLatin1String("FROM"), Qt::CaseInsensitive) == 0))
                ojearCampo = tokens[1].Text;
        }
        // The asterisk has already replaced a key found through the table, so "select * from T"
        // ends without one even when T has a primary key.
        if (ojearCampo == QLatin1String("*"))
            ojearCampo.clear();
    } catch (const std::exception& e) {
        TraceError(QStringLiteral("Excepción en PrimerCampoSel: ") + MessageOf(e));
    }
}

void GetOjearDescSQL(TIBTransaction* transaction, const QString& tabla, const QString& campo,
                     const QString& ojearTabla, const QString& ojearSQL, const QString& descCampo,
                     QString& sql) {
    sql.clear();
    // Started here: rolled back (made inactive again) on every exit.
    TTransactionGuard guard(transaction, TARollback);
    QString condition;
    QString lookupTable = ojearTabla;
    QString description = descCampo;
    {
        PrivateQuery query(transaction);
        if (ojearTabla.isEmpty() && ojearSQL.isEmpty()) {
            query.ForEachRow(
                kForeignKeySQL,
                [&](TIBSQL& q) {
                    q.ParamByName(QStringLiteral("nomTabla")).SetAsString(tabla);
                    q.ParamByName(QStringLiteral("nomCampo")).SetAsString(campo);
                },
                [&](TIBSQL& q) {
                    if (!condition.isEmpty())
                        condition += QLatin1String(" and ");
                    // The lookup's column goes on the left and the field's own column names the
                    // parameter. A key (EMPRESA, CLIENTE) referring to (EMP, COD) gives "EMP =
                    // :EMPRESA and COD = :CLIENTE".
                    condition += Column(q, 2) + QLatin1String(" = :") + Column(q, 0);
                    lookupTable = Column(q, 1);
                    return true;
                });
        } else {
            QString keyOverride;
            // "NOMBRE|CODIGO" means description NOMBRE and key CODIGO; the key is copied before
            // truncate drops it.
            const qsizetype bar = description.indexOf(u'|');
            if (bar >= 0) {
                keyOverride = description.mid(bar + 1);
                description.truncate(bar);
            }
            TStrTokenList tokens;
            QString rest;
            TokenizeStr(ojearSQL, QStringLiteral("\"0: \t\n\r\";\"1:()=\""), true, true, -1, tokens,
                        sfSingleQuoted | sfDoubleQuoted, 0, QString(), false, rest);
            const int where = IndexOfFrom(tokens, QStringLiteral("WHERE"), 0);
            bool first = true;
            query.ForEachRow(
                kPrimaryKeyReverseSQL,
                [&](TIBSQL& q) {
                    q.ParamByName(QStringLiteral("nomTabla")).SetAsString(ojearTabla);
                },
                [&](TIBSQL& q) {
                    const QString column = Column(q, 0);
                    if (first) {
                        first = false;
                        // The first row is the last key column. A key given after "|" replaces its
                        // name only; the walk over the earlier columns goes on unchanged. Without
                        // a primary key there is no row, and the condition stays empty even with
                        // that override.
                        condition = (keyOverride.isEmpty() ? column : keyOverride) +
                                    QLatin1String(" = :") + campo;
                        return true;
                    }
                    // "COLUMN = value" in the lookup's WHERE; the value token must exist.
                    if (where < 0)
                        return false;
                    // With the key EMPRESA, CODIGO, a lookup ending in "where EMPRESA = 1" and the
                    // field CLIENTE, the condition becomes "CODIGO = :CLIENTE and EMPRESA = 1".
                    for (int i = where + 1; i + 2 < int(tokens.size()); ++i) {
                        if (tokens[i].Text == column.toUpper() &&
                            tokens[i + 1].Text == QLatin1String("=")) {
                            condition += QLatin1String(" and ") +
                                         GetOriginalString(tokens, ojearSQL, i, i + 3, true);
                            return true;
                        }
                    }
                    return false;
                });
        }
    }
    // A lookup given only as ojearSQL has no table name, so sql stays empty. The max makes the
    // statement return exactly one row, with null when no record matches.
    if (!condition.isEmpty() && !lookupTable.isEmpty())
        sql = QStringLiteral("select max(") + description + QStringLiteral(") from ") +
              lookupTable + QStringLiteral(" where ") + condition;
    guard.Finish();
}
