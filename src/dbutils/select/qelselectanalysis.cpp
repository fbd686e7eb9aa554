/*
 * Runs the SELECT parser over the statement of a dataset or statement object and fills the
 * caller's lists with selected fields, tables and procedure parameters. The object-level
 * ParseSelect gets the text and the transaction through the qeldssql helpers and hands both to the
 * parser's own ParseSelect. A failed analysis goes to RecordFailure, a successful one to
 * CheckColumns, which only traces and never changes the answer.
 */
#include "dbutils/select/qelselectanalysis.h"

#include "base/trace.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/select/parserselect.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"

#include <QStringList>

namespace {

// Keeps a failed analysis in the database debug log: the message, then the statement in pieces
// of 255 characters numbered by their 1-based start.
void RecordFailure(TIBTransaction* transaction, const QString& message, const QString& sql) {
    // The log entries are written through this transaction, and a missing or inactive one can
    // itself be the reason for the failed analysis.
    if (!transaction || !transaction->Active())
        return;
    try {
        RegistrarDepuracion(QStringLiteral("EXCEPCION ParseSelect mensaje"), message.left(255),
                            transaction);
        // A statement of 600 characters gives three entries, numbered 1, 256 and 511; mid counts
        // from 0, hence k - 1, and shortens the last piece by itself.
        for (qsizetype k = 1; k <= sql.size(); k += 255)
            RegistrarDepuracion(QStringLiteral("EXCEPCION ParseSelect sql (%1)").arg(k),
                                sql.mid(k - 1, 255), transaction);
    } catch (const std::exception&) {
        // The log is a diagnostic aid: the analysis' own answer does not depend on it.
    }
}

// The names of the object's result columns.
QStringList ColumnNames(QObject* dataSet) {
    QStringList names;
    if (auto* ds = dynamic_cast<TDataSet*>(dataSet)) {
        for (const TField* field : ds->Fields().List())
            if (!field->Calculated())
                names << field->FieldName();
    } else if (auto* sql = dynamic_cast<TIBSQL*>(dataSet)) {
        for (int i = 0; i < sql->FieldCount(); ++i)
            names << sql->Fields(i).Name();
    }
    return names;
}

// The prefix test runs one way: a result column ID_1 is covered by the field ID, but a column ID
// is not covered by a field ID_1. ColumnName must not be empty here, because every text starts
// with the empty one. The quoted form matches names that the parser keeps with their quotes.
bool Covers(const TQelvoFieldDesc& field, const QString& column) {
    const QString quoted = u'"' + column + u'"';
    return column.startsWith(field.ColumnName) || quoted == field.ColumnName ||
           column == field.AliasName || quoted == field.AliasName;
}

// Traces every result column that no selected field covers.
void CheckColumns(QObject* dataSet, const TQelvoFieldDescList& fields, const QString& sql) {
    for (const QString& column : ColumnNames(dataSet)) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const TQelvoFieldDesc& field = *fields[i];
            if (field.ColumnName.isEmpty())
                continue;
            if (Covers(field, column))
                break;
            if (i + 1 == fields.size())
                Trace(tlError,
                      QStringLiteral("ParseSelect: Falta la entrada correspondiente para el "
                                     "campo ") +
                          column + QStringLiteral(" en el sql '") + sql + u'\'');
        }
    }
}

} // namespace

bool ParseSelect(QObject* dataSet, TQelvoFieldDescList* selectedFields,
                 TQelvoTableDescList* selectedTables, TQelvoFieldDescList* procParams) {
    if (!selectedFields || !selectedTables)
        return false;
    // Emptied before the class and statement checks, so a caller that gets false for an unsuitable
    // object does not read the result of an earlier analysis.
    selectedFields->clear();
    selectedTables->clear();
    if (procParams)
        procParams->clear();
    if (!dynamic_cast<TIBCustomDataSet*>(dataSet) && !dynamic_cast<TIBSQL*>(dataSet))
        return false;

    // Held through the check of the columns too (the lock is recursive).
    std::lock_guard<std::recursive_mutex> locker(SelectParserLock());
    QString sql;
    GetSelectSQL(dataSet, sql);
    // With a leading blank, " SELECT" is cut to " SELEC" and trimmed to "SELEC", so it does not
    // pass.
    if (Trim(sql.left(6)).toUpper() != QLatin1String("SELECT"))
        return false;

    TIBTransaction* transaction = GetDataSetTransaction(dataSet);
    TParserIBQuery query(transaction);
    QString failure;
    // Not a recursion: the QString as first argument selects the parser's overload, which hands
    // back its message in `failure`.
    if (!ParseSelect(sql, &query, selectedFields, selectedTables, procParams, &failure)) {
        RecordFailure(transaction, failure, sql);
        return false;
    }
    CheckColumns(dataSet, *selectedFields, sql);
    return true;
}

bool ParseSelect(QObject* dataSet, TDicInterno& dictionary) {
    return ParseSelect(dataSet, &dictionary.SelectedFields(), &dictionary.SelectedTables(),
                       &dictionary.ProcParams());
}
