/*
 * Finds out where a dataset's rows come from, and exports those rows as a SYLK sheet. The lookups
 * read the statement and the transaction through property names, and they build on each other: the
 * primary key test needs the table name, which in turn can fall back on parsing the statement
 * text. The export walks the dataset from its first record to its last and writes the sheet to a
 * device or a file. What a lookup cannot find comes back as empty text, null or false, whereas a
 * failure to open, write or commit during an export throws EInOutError. Exporting moves the
 * dataset's cursor and, for the length of each cell, changes the process-wide decimal separator.
 */
#include "dbutils/select/qeldssql.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibsql.h"
#include "platform/db/dataset.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/component.h"
#include "platform/rtl/savefile.h"
#include "platform/rtl/sysutils.h"

#include <QFileDevice>
#include <QScopeGuard>
#include <QStringList>
#include <optional>

namespace {

// A statement property: a text or a string list stands for the classic string list; another
// object makes the property unusable. nullopt when the object has no such property or it holds
// a plain value of another kind.
std::optional<QString> StatementProperty(const QObject* obj, const QString& name) {
    const auto value = GetPropValue(obj, name);
    if (!value)
        return std::nullopt;
    if (value->metaType().id() == QMetaType::QString)
        return value->toString();
    if (value->metaType().id() == QMetaType::QStringList)
        return value->toStringList().join(u'\n');
    // An engaged but empty result differs from nullopt: GetSelectSQL tries its second property
    // name only on nullopt, so an object found here ends the search with no text.
    if (value->metaType().flags() & QMetaType::PointerToQObject)
        return QString();
    return std::nullopt;
}

// The object a class-typed property holds; nullopt when there is no such property or it is not
// of a class type.
std::optional<QObject*> ClassProperty(const QObject* obj, const QString& name) {
    const auto value = GetPropValue(obj, name);
    if (!value || !(value->metaType().flags() & QMetaType::PointerToQObject))
        return std::nullopt;
    // The pointer itself may be null. That still counts as a property found, so a caller has to
    // test both the optional and the pointer.
    return value->value<QObject*>();
}

// The name as the catalogue stores it: a quoted name without its quotes (inner "" as one).
QString CatalogueName(const QString& name) {
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing quote. For example "A""B" in quotes becomes A"B, while a name without quotes is
    // returned as it came, with its case unchanged.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        return name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return name;
}

// The table name at the start of a token that follows FROM: a quoted name up to its closing
// quote, else up to a "," or ";" glued to it ("from a,b").
QString LeadingTableName(const QString& token) {
    if (token.startsWith(u'"')) {
        qsizetype i = 1;
        while (i < token.size()) {
            if (token[i] == u'"') {
                // A doubled quote is part of the name, so both characters are skipped. With the
                // token "A""B",C the scan steps over the pair at index 2, stops at the single
                // quote at index 5 and returns the first six characters, quotes included.
                if (i + 1 < token.size() && token[i + 1] == u'"') {
                    i += 2;
                    continue;
                }
                return token.left(i + 1);
            }
            ++i;
        }
        // No closing quote was found, so the whole token is taken as the name.
        return token;
    }
    qsizetype end = 0;
    while (end < token.size() && token[end] != u',' && token[end] != u';')
        ++end;
    return token.left(end);
}

// ---- SYLK ----

constexpr char kCrLf[] = "\r\n";

// Sets "." as the process's decimal separator for one cell, restoring it on every exit.
class DecimalPointScope {
public:
    // The separator is process-wide, so the old value is kept here for the destructor to put back.
    // Copying is disabled because a second owner would restore it again at a time of its own.
    DecimalPointScope() : saved_(FormatSettings().DecimalSeparator) {
        FormatSettings().DecimalSeparator = u'.';
    }
    ~DecimalPointScope() { FormatSettings().DecimalSeparator = saved_; }
    DecimalPointScope(const DecimalPointScope&) = delete;
    DecimalPointScope& operator=(const DecimalPointScope&) = delete;

private:
    QChar saved_;
};

// A text inside a SYLK record: ";" ends a field there unless doubled, and a record is one line.
QString SylkText(QString text) {
    // The CR LF pair goes first so that it turns into one space; replacing the single characters
    // first would leave two. A text of a;b, a line break and c ends up as a;;b c.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    text.replace(QStringLiteral(";"), QStringLiteral(";;"));
    return text;
}

// Writes one record per call, each ended by CR LF, to a device that it does not own and that must
// outlive it. Raw sends fixed ASCII records as they are, while Record converts its text to code
// page 1252.
class SylkWriter {
public:
    explicit SylkWriter(QIODevice* stream) : stream_(stream) {}
    void Raw(const char* record) { Write(QByteArray(record) + kCrLf); }
    void Record(const QString& record) { Write(StringToCodePage(record, 1252) + kCrLf); }

private:
    void Write(const QByteArray& bytes) {
        // QIODevice::write returns -1 on error, so this one comparison catches both a failed and a
        // short write.
        if (stream_->write(bytes) != bytes.size())
            throw EInOutError(QStringLiteral("DataSetToSylk: ") + stream_->errorString());
    }
    QIODevice* stream_;
};

// Types listed here are written as bare values without quotes. A type that neither this test nor
// IsSylkDate accepts is exported as quoted display text.
bool IsSylkNumber(TFieldType type) {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

bool IsSylkDate(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime;
}

} // namespace

// Tries SQL first and SelectSQL only if the first property is missing or of an unsuitable kind. An
// SQL property that exists but is empty therefore hides SelectSQL; the result is empty and a
// warning is traced if that level is on.
void GetSelectSQL(const QObject* dataSet, QString& sql) {
    sql.clear();
    auto text = StatementProperty(dataSet, QStringLiteral("SQL"));
    if (!text)
        text = StatementProperty(dataSet, QStringLiteral("SelectSQL"));
    sql = text.value_or(QString());
    if (sql.isEmpty() && TraceEnabled(tlWarning))
        Trace(tlWarning, QStringLiteral("GetSelectSQL: No se puede leer la instrucción para el "
                                        "dataset ") +
                             ComponentName(dataSet) + QStringLiteral(" de tipo ") +
                             QString::fromLatin1(dataSet ? ClassNameOf(dataSet) : "nil") + u'.');
}

// IBTransaction is consulted only when Transaction is missing or not of a class type; a
// Transaction property holding null gives null at once. An object of another class also gives
// null, through the cast.
TIBTransaction* GetDataSetTransaction(const QObject* dataSet) {
    auto held = ClassProperty(dataSet, QStringLiteral("Transaction"));
    if (!held)
        held = ClassProperty(dataSet, QStringLiteral("IBTransaction"));
    return held ? qobject_cast<TIBTransaction*>(*held) : nullptr;
}

// Finds the table after the first FROM outside brackets, so a join or a list yields its first
// table only. The result is empty when the statement does not begin with WITH or SELECT, or when a
// bracket follows that FROM. The output is cleared before the statement is read, so the two
// arguments must not be the same string.
void GetTableNameFromSQL(const QString& sql, QString& tableName) {
    tableName.clear();
    // Runs of blanks and line breaks are one separator; brackets are tokens of their own.
    static const QString kDelimiters = QStringLiteral("\"0: = \t\n\r\";\"1:()\"");
    TStrTokenList tokens;
    QString rest;
    TokenizeStr(sql, kDelimiters, true, true, -1, tokens, sfSingleQuoted | sfDoubleQuoted,
                sfBlockComment | sfLineComment, QString(), true, rest);
    if (!tokens.isEmpty() &&
        (tokens[0].Text == QLatin1String("WITH") || tokens[0].Text == QLatin1String("SELECT"))) {
        // The bracket depth hides the FROM of subselects, of WITH bodies and of calls such as
        // EXTRACT(YEAR FROM D). In WITH X AS (SELECT A FROM T1) SELECT B FROM T2, the first FROM
        // is met at depth 1 and skipped, the second at depth 0, which gives T2.
        int depth = 0;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const QString& token = tokens[i].Text;
            if (token == QLatin1String("("))
                ++depth;
            else if (token == QLatin1String(")"))
                --depth;
            else if (depth == 0 && token == QLatin1String("FROM") && i + 1 < tokens.size()) {
                // A derived table has no name of its own.
                if (tokens[i + 1].Text != QLatin1String("("))
                    tableName = LeadingTableName(tokens[i + 1].Text);
                break;
            }
        }
    }
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("Tablename is '") + tableName +
                           QStringLiteral("' for sql '") + sql + u'\'');
}

// Takes the first source that yields a name: the TableName property, then the first selected table
// of the dataset's dictionary, then the statement text. A memory table stops after the property,
// and an object of an unsupported kind leaves the name empty. A name parsed from the statement can
// still carry its quotes.
void GetDataSetTableName(const QObject* dataSet, QString& tableName) {
    tableName.clear();
    const bool memoryTable = IsQelMemoryTable(dataSet);
    if (!dynamic_cast<const TDataSet*>(dataSet) && !dynamic_cast<const TIBSQL*>(dataSet) &&
        !memoryTable)
        return;
    if (const auto value = GetPropValue(dataSet, QStringLiteral("TableName")))
        tableName = value->toString();
    if (tableName.isEmpty() && !memoryTable) {
        if (const auto* ibDataSet = dynamic_cast<const TIBCustomDataSet*>(dataSet)) {
            const TDicInterno* dic = ibDataSet->DicInterno();
            if (dic && dic->SelectedTableCount() > 0)
                tableName = dic->GetSelectedTable(0)->TableName;
        }
        if (tableName.isEmpty()) {
            QString sql;
            GetSelectSQL(dataSet, sql);
            if (!sql.isEmpty())
                GetTableNameFromSQL(sql, tableName);
        }
    }
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("Tablename for dataset ") + ComponentName(dataSet) +
                           QStringLiteral(" (") + QString::fromLatin1(ClassNameOf(dataSet)) +
                           QStringLiteral("): ") + tableName + u'.');
}

// Looks the field up in the database's system tables by table name and field name. Every column of
// a compound key gives true, since each one has its own index segment row. Without a table name, a
// field name, a TIBCustomDataSet or a connected database the answer is false and no query runs.
bool IsPKField(const TField* field) {
    if (!field || !field->DataSet())
        return false;
    QString tableName;
    GetDataSetTableName(field->DataSet(), tableName);
    const QString fieldName = field->FieldName();
    auto* dataSet = dynamic_cast<TIBCustomDataSet*>(field->DataSet());
    if (tableName.isEmpty() || fieldName.isEmpty() || !dataSet)
        return false;
    // Asked on every focus change: a dataset not bound to a live attachment has no key to show.
    TIBTransaction* transaction = dataSet->Transaction();
    TIBDatabase* database = transaction ? transaction->DefaultDatabase() : nullptr;
    if (!database || !database->Connected())
        return false;

    // Declared before the query's release guard, so on an exception the query is freed first and
    // the transaction guard is unwound after it. Keep this order.
    TTransactionGuard guard(transaction, TACommit);
    TIBSQL* query = nullptr;
    // Captures the pointer by reference because it is still null here and is filled in by the call
    // below.
    const auto releaseQuery = qScopeGuard([&query] { FreeDBComponent(query); });
    CreateDBComponents(QString(), QString(), QString(), QString(), database, transaction, query,
                       true, true, false);
    query->SetSQLText(QStringLiteral(
        "SELECT I.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C INNER JOIN RDB$INDEX_SEGMENTS I "
        "ON I.RDB$INDEX_NAME=C.RDB$INDEX_NAME WHERE C.RDB$RELATION_NAME=:tableName AND "
        "I.RDB$FIELD_NAME=:fieldName AND C.RDB$CONSTRAINT_TYPE='PRIMARY KEY'"));
    // The catalogue holds names without quotes, so a quoted name taken from the statement has to
    // be stripped or it would match no row.
    query->ParamByName(QStringLiteral("tableName")).SetAsString(CatalogueName(tableName));
    query->ParamByName(QStringLiteral("fieldName")).SetAsString(fieldName);
    query->ExecQuery();
    const bool found = !query->Eof();
    query->Close();
    guard.Finish();
    return found;
}

// Writes a header row of display labels, then one row per record, and returns the number of
// records without the header. A non-empty column list gives field indexes in sheet order,
// overrides includeHidden and must hold valid indexes. The cursor is left at the end of the
// dataset, or on the current record if a write throws.
int DataSetToSylk(TDataSet* dataSet, QIODevice* stream, bool includeHidden,
                  std::vector<int> columns) {
    SylkWriter out(stream);
    dataSet->First();
    out.Raw("ID;PWXL;N;E");
    // Declares the date picture that the F;P0 records of date cells refer to by position, so
    // another P record placed before it would change their format.
    out.Raw("P;Pdd/mm/yyyy");

    const TFields& fields = dataSet->Fields();
    if (columns.empty()) {
        for (int i = 0; i < fields.Count(); ++i)
            if (includeHidden || fields[i]->Visible())
                columns.push_back(i);
    }

    // SYLK keeps the current row until a new Y arrives, so only the first cell of a row names it.
    // Rows and columns count from 1: columns {3, 0} put field 3 at Y1;X1 and field 0 at X2.
    for (size_t x = 0; x < columns.size(); ++x)
        out.Record(QStringLiteral("C;") + (x == 0 ? QStringLiteral("Y1;") : QString()) +
                   QStringLiteral("X%1;K\"").arg(x + 1) +
                   SylkText(fields[columns[x]]->DisplayLabel()) + u'"');

    TFormatSettings pointSettings = FormatSettings();
    pointSettings.DecimalSeparator = u'.';
    int rows = 0;
    // Data starts at row 2 because the header occupies row 1.
    for (int y = 2; !dataSet->Eof(); ++y) {
        for (size_t x = 0; x < columns.size(); ++x) {
            const TField* field = fields[columns[x]];
            const QString position = (x == 0 ? QStringLiteral("Y%1;").arg(y) : QString()) +
                                     QStringLiteral("X%1").arg(x + 1);
            DecimalPointScope decimalPoint;
            // An empty cell still gets its record: in the first column it carries the Y that moves
            // to the new row, and without it the following cells would land on the previous one.
            if (field->IsNull()) {
                out.Record(QStringLiteral("C;") + position);
            } else if (IsSylkNumber(field->DataType())) {
                out.Record(QStringLiteral("C;") + position + QStringLiteral(";K") +
                           field->AsString());
            } else if (IsSylkDate(field->DataType())) {
                // TDateTime counts from 30 December 1899, so 1 January 1900 is already 2.
                out.Record(QStringLiteral("F;P0;") + position);
                // Carries no coordinates because the F record just before it has already set the
                // cell. Noon on 1 January 1900 is written as C;K2.5.
                out.Record(QStringLiteral("C;K") + FloatToStr(field->AsDateTime(), pointSettings));
            } else {
                out.Record(QStringLiteral("C;") + position + QStringLiteral(";K\"") +
                           SylkText(field->DisplayText()) + u'"');
            }
        }
        dataSet->Next();
        ++rows;
    }
    out.Raw("E");
    return rows;
}

// Exports through a TAtomicFile and commits only once all the rows are written. An exception
// during the export leaves before the commit is reached and goes on to the caller.
int DataSetToSylkFile(TDataSet* dataSet, const QString& fileName, bool includeHidden,
                      std::vector<int> columns) {
    TAtomicFile file(fileName);
    if (!file.Open())
        throw EInOutError(QStringLiteral("DataSetToSylk: ") + fileName + QStringLiteral(": ") +
                          file.ErrorString());
    const int rows = DataSetToSylk(dataSet, file.Device(), includeHidden, std::move(columns));
    if (!file.Commit())
        throw EInOutError(QStringLiteral("DataSetToSylk: ") + fileName + QStringLiteral(": ") +
                          file.ErrorString());
    return rows;
}
