/*
 * Reads the definition of one Firebird table, view or stored procedure from the system tables and
 * turns it into SQL text. Constructing a TIBFBTable does the whole reading: ReadInfo runs a
 * Reader, which finds out the kind of object and then fills the lists of columns, parameters, keys
 * and checks inside a private transaction. The getters and statement builders afterwards work from
 * those lists without querying the database. Column types go through TIBFBField::GetDDL, which
 * picks column or domain attributes, to GetFieldTypeSQL, which writes the declaration. The
 * default-value classes at the end form a separate owning collection that takes no part in the
 * reading.
 */
#include "dbutils/metadata/qelfbtable.h"

#include "base/trace.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/stringlist.h"

#include <QLatin1String>
#include <cstdlib>

namespace {

QString Q(const QString& name) {
    return QuoteSQLName(name, true);
}

// Cuts every character up to and including the space from both ends, so tabs and line ends go as
// well. Both loops stop when the bounds meet, which makes a text of blanks alone come out empty.
QString TrimControls(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= ' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= ' ')
        --last;
    return text.mid(first, last - first);
}

// Upper case of the letters a to z only: the server's rule for unquoted names.
QString UpperAscii(const QString& text) {
    // Letters outside a to z stay as they are: "año" becomes "AñO". QString::toUpper would change
    // the ñ too and the name would no longer match the stored one.
    QString result = text;
    for (QChar& c : result)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    return result;
}

[[noreturn]] void IndexOutOfBounds(const char* getter) {
    throw Exception(QLatin1String(getter) + QLatin1String(": Index out of bounds."));
}

// Shared bounds check of the indexed getters. The list keeps ownership; the caller gets a plain
// pointer that lives as long as the entry does. The getter's name is passed in just for the
// exception text.
template <class List> auto* At(const List& list, int index, const char* getter) {
    if (index < 0 || index >= int(list.size()))
        IndexOutOfBounds(getter);
    return list[std::size_t(index)].get();
}

// The characters that may form one word for ProcedureSourceHasSuspend. With "$" and "_" included,
// SUSPEND_ALL is read as one word and not as SUSPEND followed by something else.
bool IsWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '$' ||
           u == '_';
}

bool IsBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == '\t' || u == '\n' || u == '\r' || u == ' ';
}

// Bytes per character of Firebird's multi-byte character sets (the stored length of CHAR and
// VARCHAR is in bytes; the declaration is in characters).
int BytesPerCharacter(const QString& characterSet) {
    // A character set that is not in this table counts as one byte per character, so its stored
    // length is written unchanged.
    static const struct {
        const char* name;
        int bytes;
    } multiByte[] = {{"UTF8", 4},      {"UNICODE_FSS", 3}, {"GB18030", 4}, {"SJIS_0208", 2},
                     {"EUCJ_0208", 2}, {"KSC_5601", 2},    {"BIG_5", 2},   {"GB_2312", 2},
                     {"GBK", 2},       {"CP943C", 2}};
    const QString name = characterSet.toUpper();
    for (const auto& entry : multiByte)
        if (name == QLatin1String(entry.name))
            return entry.bytes;
    return 1;
}

// Gives the type numbers for the exception texts of GetFieldTypeSQL, for instance "(8,5,4,0,0)"
// for type 8 with subtype 5 and length 4.
QString FieldTypeNumbers(int type, int subType, int length, int precision, int scale) {
    return QStringLiteral("(%1,%2,%3,%4,%5)")
        .arg(type)
        .arg(subType)
        .arg(length)
        .arg(precision)
        .arg(scale);
}

// The columns and procedure parameters share this select list; only the source table differs.
const char* const kFieldColumns =
    "a.RDB$FIELD_SOURCE,        a.RDB$DEFAULT_SOURCE as FLD_DEFAULT_SOURCE, a.RDB$NULL_FLAG as "
    "FLD_NULL_FLAG,        b.RDB$DEFAULT_SOURCE as DOM_DEFAULT_SOURCE, b.RDB$NULL_FLAG as "
    "DOM_NULL_FLAG,        b.RDB$FIELD_TYPE, b.RDB$FIELD_SUB_TYPE,        b.RDB$FIELD_LENGTH, "
    "b.RDB$FIELD_PRECISION, b.RDB$FIELD_SCALE, b.RDB$SEGMENT_LENGTH,        b.RDB$DIMENSIONS, "
    "b.RDB$VALIDATION_SOURCE, b.RDB$COMPUTED_SOURCE,        c.RDB$COLLATION_NAME as "
    "FLD_COLL_NAME, d.RDB$COLLATION_NAME as DOM_COLL_NAME, e.RDB$CHARACTER_SET_NAME from ";
// RDB$COLLATIONS is joined twice: c gives the column's own collation and d that of its domain.
// Both joins also compare the character set, because a collation id is unique only within its
// character set. They are left joins so that columns without a character set, such as numbers and
// dates, keep their row. The text ends in "where", so the caller must append a condition.
const char* const kFieldJoins =
    " a join RDB$FIELDS b on a.RDB$FIELD_SOURCE = b.RDB$FIELD_NAME left join RDB$COLLATIONS c on "
    "a.RDB$COLLATION_ID = c.RDB$COLLATION_ID and b.RDB$CHARACTER_SET_ID = c.RDB$CHARACTER_SET_ID "
    "left join RDB$COLLATIONS d on b.RDB$COLLATION_ID = d.RDB$COLLATION_ID and "
    "b.RDB$CHARACTER_SET_ID = d.RDB$CHARACTER_SET_ID left join RDB$CHARACTER_SETS e on "
    "b.RDB$CHARACTER_SET_ID = e.RDB$CHARACTER_SET_ID where ";

// ReadFKs reads these columns by position: 0 constraint, 2 column of the key, 4 referenced table,
// 5 referenced column, 6 table that holds the key. Changing the order here means changing the
// indexes there. Joining ise2 on the same field position pairs the columns of a composite key one
// to one instead of combining each with all the others.
const char* const kFKSelect =
    "select relc.rdb$constraint_name, relc.rdb$index_name,ise.rdb$field_name, "
    "ise.rdb$field_position,relc2.rdb$relation_name,ise2.rdb$field_name,relc.rdb$relation_name "
    "from rdb$index_segments ise join rdb$relation_constraints relc on "
    "relc.rdb$index_name=ise.rdb$index_name join rdb$ref_constraints rec on "
    "rec.rdb$constraint_name=relc.rdb$constraint_name join rdb$relation_constraints relc2 on "
    "relc2.rdb$constraint_name=rec.rdb$const_name_uq join rdb$index_segments ise2 on "
    "relc2.rdb$index_name=ise2.rdb$index_name and "
    "ise2.rdb$field_position=ise.rdb$field_position ";
// Sorting by index keeps the rows of one constraint together, which the grouping in ReadFKs relies
// on; the position then keeps the column pairs in key order.
const char* const kFKOrder = " order by relc.rdb$index_name, ise.rdb$field_position";

const char* const kVirtualSelect =
    "select ID, POSICION, NOMBRE_CAMPO_DET, NOMBRE_TABLA_CAB, NOMBRE_CAMPO_CAB, CONDICION, "
    "NOMBRE_TABLA_DET from Z_FKS_VIRTUALES where ";

} // namespace

// Gives a name the form in which the system tables hold it, so that it can be compared with them
// directly. A quoted name loses its quotes and keeps its case; any other is put in upper case: "
// clientes " gives CLIENTES, while "Clientes" in double quotes gives Clientes.
QString NormalizeSQLName(const QString& name) {
    const QString s = TrimControls(name);
    // The size test keeps a lone quote character, which both starts and ends with a quote, from
    // being taken for a quoted name.
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        return s.mid(1, s.size() - 2);
    return UpperAscii(s);
}

// Firebird creates a domain with a name starting in RDB$ for a column declared with a plain type.
// Such a name is no domain the user could refer to, so GetDDL writes the type itself in that case.
bool TIBFBField::HasUserDomain() const {
    return !FieldSource.isEmpty() && !FieldSource.startsWith(QLatin1String("RDB$"));
}

TIBFBCheck::TIBFBCheck(TIBFBTable* table, const QString& name, const QString& source,
                       const QString& fieldList)
    : TIBFBCheck(table) {
    Name = name;
    Source = source;
    TStringList list;
    // The list comes from the "list(distinct ...)" column of the query in ReadTable, where commas
    // separate the column names.
    list.SetCommaText(fieldList);
    Fields = list.ToQStringList();
}

// ---------------------------------------------------------------------------------------------
// Reading

// The private transaction (read committed, record versions, no wait) and the two statements of
// one reading; released statement B, statement A, transaction, the transaction rolled back.
class TIBFBTable::Reader {
public:
    // Opens the database when it is closed and leaves it open afterwards. The parameters and the
    // default database must be set before StartTransaction, and the statements are created last
    // because they are tied to the running transaction.
    explicit Reader(TIBFBTable& table) : table_(table) {
        TIBDatabase* db = table.database_;
        if (!db->Connected())
            db->Open();
        transaction_ = std::make_unique<TIBTransaction>();
        for (const char* line : {"write", "read_committed", "rec_version", "nowait"})
            transaction_->Params().Add(QLatin1String(line));
        transaction_->SetDefaultDatabase(db);
        transaction_->StartTransaction();
        a_ = NewStatement();
        b_ = NewStatement();
    }
    // The statements go first because they still refer to the transaction. The reading changes no
    // data, so the rollback loses nothing. An exception must not leave a destructor, least of all
    // while another one is unwinding through ReadInfo, so a failed rollback is just traced.
    ~Reader() {
        b_.reset();
        a_.reset();
        try {
            if (transaction_->Active())
                transaction_->Rollback();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Run();

private:
    std::unique_ptr<TIBSQL> NewStatement() {
        auto sql = std::make_unique<TIBSQL>();
        sql->SetDatabase(table_.database_);
        sql->SetTransaction(transaction_.get());
        return sql;
    }
    // Runs `text` on `sql` with the table name as :tableName (when the text names it).
    void Open(TIBSQL& sql, const QString& text) {
        sql.Close();
        sql.SetSQLText(text);
        // The count query of VirtualKeysPresent has no parameter, hence the test before the
        // lookup.
        if (text.contains(QLatin1String(":tableName")))
            sql.ParamByName(QStringLiteral("tableName")).SetAsString(table_.tableName_);
        sql.ExecQuery();
    }
    int ReadKind();
    void ReadFields(FieldList& list);
    void ReadProcedure();
    void ReadTable();
    void ReadFKs(bool dependent);
    bool VirtualKeysPresent();
    void ReadVirtualFKs(bool masterSide);
    bool RowFits(bool masterSide);
    bool ColumnExists(const QString& table, const QString& field);

    TIBFBTable& table_;
    // Members are destroyed in reverse order of declaration. When the constructor throws, the
    // destructor body does not run, and this order alone still releases the statements before the
    // transaction.
    std::unique_ptr<TIBTransaction> transaction_;
    std::unique_ptr<TIBSQL> a_;
    std::unique_ptr<TIBSQL> b_;
    int virtualPresent_ = -1; // not tested yet
};

// A failure while reading leaves the constructor as an exception, so no half-read object remains.
// A name that does not exist is different: it is traced as a warning and leaves an object with
// empty lists.
TIBFBTable::TIBFBTable(TIBDatabase* database, const QString& tableName)
    : tableName_(NormalizeSQLName(tableName)), database_(database) {
    ReadInfo();
}

TIBFBTable::~TIBFBTable() = default;

void TIBFBTable::ReadInfo() {
    if (!database_)
        throw Exception(QStringLiteral("TIBFBTable.ReadInfo: error en los parámetros"));
    // Being a local object, the reader ends its transaction both on a normal return and when Run
    // throws.
    Reader reader(*this);
    reader.Run();
}

void TIBFBTable::Reader::Run() {
    const int kind = ReadKind();
    if (kind == tkNone) {
        Trace(tlWarning, table_.tableName_ + QStringLiteral(" no existe."));
        return;
    }
    table_.tableKind_ = kind;
    if (kind == tkProcedure)
        ReadProcedure();
    else
        ReadTable();
}

// Looks the name up among relations and procedures at once; the constant in the row tells which of
// the two matched. Views are stored in RDB$RELATIONS too and therefore count as tkTable.
int TIBFBTable::Reader::ReadKind() {
    Open(*a_, QStringLiteral(
                  "select 1 as TAB_O_PROC from RDB$RELATIONS where RDB$RELATION_NAME = :tableName "
                  "union all select 2 as TAB_O_PROC from RDB$PROCEDURES where "
                  "RDB$PROCEDURE_NAME = :tableName "));
    if (a_->Eof())
        return tkNone;
    return a_->Fields(0).AsInteger() == 1 ? tkTable : tkProcedure;
}

// Turns the open cursor of statement A into field objects and closes it. It serves table columns,
// procedure inputs and procedure outputs alike, since all three queries share kFieldColumns.
// Statement B is used for array bounds while A is still in the middle of its rows, so the two
// cannot be merged into one.
void TIBFBTable::Reader::ReadFields(FieldList& list) {
    for (; !a_->Eof(); a_->Next()) {
        auto field = std::make_unique<TIBFBField>(&table_);
        TIBSQL& q = *a_;
        // Read by position because the first column is called RDB$FIELD_NAME in one query and
        // RDB$PARAMETER_NAME in the other. System names are padded with blanks, so they are
        // trimmed before they are compared or written.
        field->Name = q.Fields(0).AsString().trimmed();
        field->FieldSource = q.FieldByName(QStringLiteral("RDB$FIELD_SOURCE")).AsString().trimmed();
        field->FieldType = q.FieldByName(QStringLiteral("RDB$FIELD_TYPE")).AsInteger();
        field->FieldSubType = q.FieldByName(QStringLiteral("RDB$FIELD_SUB_TYPE")).AsInteger();
        field->FieldLength = q.FieldByName(QStringLiteral("RDB$FIELD_LENGTH")).AsInteger();
        field->FieldPrecision = q.FieldByName(QStringLiteral("RDB$FIELD_PRECISION")).AsInteger();
        field->FieldScale = q.FieldByName(QStringLiteral("RDB$FIELD_SCALE")).AsInteger();
        TIBXSQLVAR& segment = q.FieldByName(QStringLiteral("RDB$SEGMENT_LENGTH"));
        // A null segment length leaves the member at its initial value instead of overwriting it.
        if (!segment.IsNull())
            field->SegmentLength = segment.AsInteger();
        field->FieldCollation = q.FieldByName(QStringLiteral("FLD_COLL_NAME")).AsString().trimmed();
        field->DomainCollation =
            q.FieldByName(QStringLiteral("DOM_COLL_NAME")).AsString().trimmed();
        field->CharacterSetName =
            q.FieldByName(QStringLiteral("RDB$CHARACTER_SET_NAME")).AsString().trimmed();
        field->ValidationSource = q.FieldByName(QStringLiteral("RDB$VALIDATION_SOURCE")).AsString();
        field->ComputedSource = q.FieldByName(QStringLiteral("RDB$COMPUTED_SOURCE")).AsString();
        field->FieldDefault = q.FieldByName(QStringLiteral("FLD_DEFAULT_SOURCE")).AsString();
        field->DomainDefault = q.FieldByName(QStringLiteral("DOM_DEFAULT_SOURCE")).AsString();
        TIBXSQLVAR& fieldNull = q.FieldByName(QStringLiteral("FLD_NULL_FLAG"));
        // Firebird stores 1 for NOT NULL and usually null otherwise, so null has to be read as
        // nullable. The column's flag and the domain's are kept apart because GetDDL writes one,
        // the other or both, depending on the kind.
        field->FieldNotNull = !fieldNull.IsNull() && fieldNull.AsInteger() == 1;
        TIBXSQLVAR& domainNull = q.FieldByName(QStringLiteral("DOM_NULL_FLAG"));
        field->DomainNotNull = !domainNull.IsNull() && domainNull.AsInteger() == 1;
        // RDB$DIMENSIONS is null for a column that is no array. For arrays the bounds are stored
        // under the domain's name, not the column's, which is why FieldSource is the search value.
        if (!q.FieldByName(QStringLiteral("RDB$DIMENSIONS")).IsNull()) {
            b_->Close();
            b_->SetSQLText(QStringLiteral("select RDB$LOWER_BOUND, RDB$UPPER_BOUND from "
                                          "RDB$FIELD_DIMENSIONS where RDB$FIELD_NAME = :fieldName "
                                          "order by RDB$DIMENSION"));
            b_->ParamByName(QStringLiteral("fieldName")).SetAsString(field->FieldSource);
            b_->ExecQuery();
            for (; !b_->Eof(); b_->Next()) {
                // Bounds are stored flat as lower, upper pairs, one pair per dimension: an array
                // [1:10,0:4] gives 1, 10, 0, 4. GetFieldTypeSQL reads them back in the same pairs.
                field->Dimensions.push_back(b_->Fields(0).AsInteger());
                field->Dimensions.push_back(b_->Fields(1).AsInteger());
            }
            b_->Close();
        }
        list.push_back(std::move(field));
    }
    a_->Close();
}

// Reads the parameters first and the source and type afterwards, because the decision whether the
// procedure can be selected from may depend on its having output columns.
void TIBFBTable::Reader::ReadProcedure() {
    const QString text = QLatin1String("select a.RDB$PARAMETER_NAME, ") +
                         QLatin1String(kFieldColumns) + QLatin1String("RDB$PROCEDURE_PARAMETERS") +
                         QLatin1String(kFieldJoins) +
                         QLatin1String("a.RDB$PARAMETER_TYPE = :paramType and "
                                       "trim(a.RDB$PROCEDURE_NAME) = :tableName order by "
                                       "a.RDB$PARAMETER_NUMBER ");
    // In RDB$PROCEDURE_PARAMETERS type 0 is an input and type 1 an output. Outputs land in
    // fields_, so for a procedure the field getters and GetSelectFieldsSQL deal with the columns
    // it returns.
    for (int paramType : {0, 1}) {
        a_->Close();
        a_->SetSQLText(text);
        a_->ParamByName(QStringLiteral("tableName")).SetAsString(table_.tableName_);
        a_->ParamByName(QStringLiteral("paramType")).SetAsInteger(paramType);
        a_->ExecQuery();
        ReadFields(paramType == 0 ? table_.params_ : table_.fields_);
    }

    Open(*a_, QStringLiteral("select RDB$PROCEDURE_SOURCE, RDB$PROCEDURE_TYPE from RDB$PROCEDURES "
                             "where RDB$PROCEDURE_NAME = :tableName "));
    if (a_->Eof())
        throw Exception(QStringLiteral("Procedure ") + table_.tableName_ +
                        QStringLiteral(" not found in RDB$PROCEDURES"));
    table_.procedureSource_ = a_->Fields(0).AsString();
    // A null type is turned into -1 to tell it from the stored values, of which 1 is Firebird's
    // mark for a selectable procedure.
    const int type = a_->Fields(1).IsNull() ? -1 : a_->Fields(1).AsInteger();
    a_->Close();
    table_.selectable_ = type == 1;
    // Without a stored type the source decides: a procedure that has output columns and runs
    // SUSPEND returns rows. One without outputs has nothing to select and is not scanned.
    if (type == -1 && !table_.fields_.empty())
        table_.selectable_ = ProcedureSourceHasSuspend(table_.procedureSource_);
}

void TIBFBTable::Reader::ReadTable() {
    const QString text = QLatin1String("select a.RDB$FIELD_NAME, ") + QLatin1String(kFieldColumns) +
                         QLatin1String("RDB$RELATION_FIELDS") + QLatin1String(kFieldJoins) +
                         QLatin1String("trim(a.RDB$RELATION_NAME) = :tableName order by "
                                       "a.RDB$FIELD_POSITION ");
    Open(*a_, text);
    // The columns must be read before the virtual keys, because RowFits looks up this table's side
    // of each key with FindField in the list filled here.
    ReadFields(table_.fields_);

    ReadFKs(false);
    ReadVirtualFKs(false);
    ReadFKs(true);
    ReadVirtualFKs(true);

    // The segments of the index behind the primary key, in their position, give the key columns in
    // the order of the key, which can differ from their order in the table.
    Open(*a_, QStringLiteral("select a.RDB$FIELD_NAME from RDB$INDEX_SEGMENTS a join "
                             "RDB$RELATION_CONSTRAINTS b on a.RDB$INDEX_NAME = b.RDB$INDEX_NAME "
                             "where b.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and b.RDB$RELATION_NAME "
                             "= :tableName order by a.RDB$FIELD_POSITION "));
    for (; !a_->Eof(); a_->Next())
        table_.pkFields_.append(a_->Fields(0).AsString().trimmed());
    a_->Close();

    // Firebird enforces a check through separate triggers for insert and update, so one constraint
    // yields several rows; grouping with min and a distinct list folds them into one. The inner
    // join to RDB$TRIGGERS drops NOT NULL constraints, which RDB$CHECK_CONSTRAINTS holds as well
    // but without a trigger. The dependencies are a left join so that a check that names no column
    // is still read.
    Open(*a_,
         QStringLiteral(
             "select a.RDB$CONSTRAINT_NAME, min(c.RDB$TRIGGER_SOURCE), list(distinct "
             "trim(d.RDB$FIELD_NAME)) from RDB$RELATION_CONSTRAINTS a join RDB$CHECK_CONSTRAINTS b "
             "on a.RDB$CONSTRAINT_NAME = b.RDB$CONSTRAINT_NAME join RDB$TRIGGERS c on "
             "b.RDB$TRIGGER_NAME = c.RDB$TRIGGER_NAME and c.RDB$TRIGGER_SOURCE IS NOT NULL left "
             "join RDB$DEPENDENCIES d on d.RDB$DEPENDENT_NAME = b.RDB$TRIGGER_NAME and "
             "d.RDB$DEPENDENT_TYPE = 2 and d.RDB$DEPENDED_ON_NAME = a.RDB$RELATION_NAME and "
             "d.RDB$FIELD_NAME is not null where a.RDB$RELATION_NAME = :tableName group by "
             "a.RDB$CONSTRAINT_NAME "));
    for (; !a_->Eof(); a_->Next())
        table_.checks_.push_back(std::make_unique<TIBFBCheck>(
            &table_, a_->Fields(0).AsString(), a_->Fields(1).AsString(), a_->Fields(2).AsString()));
    a_->Close();
}

// Declared keys, grouped by constraint name; `dependent` reads the keys of other tables that
// reference this one.
void TIBFBTable::Reader::ReadFKs(bool dependent) {
    Open(*a_, QLatin1String(kFKSelect) +
                  QLatin1String(dependent ? "where relc2.rdb$relation_name=:tableName"
                                          : "where relc.rdb$relation_name=:tableName") +
                  QLatin1String(kFKOrder));
    // The current pointer refers to the entry last added to the list; the list owns it. A new
    // entry starts whenever the constraint name differs from that of the row before.
    FKList& list = dependent ? table_.depFKs_ : table_.fks_;
    TIBFBFK* current = nullptr;
    for (; !a_->Eof(); a_->Next()) {
        const QString name = a_->Fields(0).AsString().trimmed();
        if (!current || current->Name != name) {
            // The reference table is the one at the other end: the referenced table for this
            // table's own keys, and the table holding the key for dependent ones.
            const QString refTable = a_->Fields(dependent ? 6 : 4).AsString().trimmed();
            list.push_back(std::make_unique<TIBFBFK>(&table_, name, refTable));
            current = list.back().get();
        }
        // In both directions the detail column stands on the left and the referenced one on the
        // right. A key of LINES (COMPANY, ORDER_NO) to ORDERS (COMPANY, NUMBER) gives
        // "COMPANY=COMPANY" and "ORDER_NO=NUMBER".
        current->FieldPairs.append(a_->Fields(2).AsString().trimmed() + QLatin1Char('=') +
                                   a_->Fields(5).AsString().trimmed());
    }
    a_->Close();
}

// Z_FKS_VIRTUALES is an application table that a database may lack, so its columns are looked up
// before it is queried. The answer is kept in virtualPresent_, as ReadVirtualFKs runs twice per
// reading. The test replaces the text of statement B, so it has to come before the column query is
// set there.
bool TIBFBTable::Reader::VirtualKeysPresent() {
    if (virtualPresent_ < 0) {
        Open(*b_, QStringLiteral("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME "
                                 "= 'Z_FKS_VIRTUALES' and RDB$FIELD_NAME in ('ID', 'POSICION', "
                                 "'NOMBRE_CAMPO_DET', 'NOMBRE_TABLA_CAB', 'NOMBRE_CAMPO_CAB', "
                                 "'CONDICION') "));
        // All six names must be found; a table with five of them counts as absent.
        virtualPresent_ = !b_->Eof() && b_->Fields(0).AsInteger() == 6 ? 1 : 0;
        b_->Close();
    }
    return virtualPresent_ == 1;
}

// Expects statement B to hold the column query that ReadVirtualFKs sets; here it is just run again
// with new parameters for each check.
bool TIBFBTable::Reader::ColumnExists(const QString& table, const QString& field) {
    b_->Close();
    b_->ParamByName(QStringLiteral("tableName")).SetAsString(table);
    b_->ParamByName(QStringLiteral("fieldName")).SetAsString(field);
    b_->ExecQuery();
    const bool found = !b_->Eof();
    b_->Close();
    return found;
}

// The current row of statement A against the columns that exist: on the detail side the master
// column must exist and the detail side be a column of this table or a condition; on the master
// side the reverse.
bool TIBFBTable::Reader::RowFits(bool masterSide) {
    const QString detField = a_->FieldByName(QStringLiteral("NOMBRE_CAMPO_DET")).AsString();
    const QString cabTable = a_->FieldByName(QStringLiteral("NOMBRE_TABLA_CAB")).AsString();
    const QString cabField = a_->FieldByName(QStringLiteral("NOMBRE_CAMPO_CAB")).AsString();
    const QString condition = a_->FieldByName(QStringLiteral("CONDICION")).AsString();
    // A key may link a master column to a condition instead of a detail column, so an empty detail
    // column is acceptable when CONDICION has text. With both empty there would be nothing to put
    // on the left of the pair.
    const bool noDetField = detField.trimmed().isEmpty();
    const bool hasCondition = !condition.trimmed().isEmpty();
    if (!masterSide) {
        if (cabTable.trimmed().isEmpty() || cabField.trimmed().isEmpty() ||
            !ColumnExists(cabTable, cabField))
            return false;
        return noDetField ? hasCondition : table_.FindField(detField.trimmed()) != nullptr;
    }
    // This table is the master here, so its column is looked up in the list already read, and the
    // other table's column needs a query.
    const QString detTable = a_->FieldByName(QStringLiteral("NOMBRE_TABLA_DET")).AsString();
    const bool detailFits = noDetField ? hasCondition : ColumnExists(detTable, detField);
    return detailFits && !cabField.trimmed().isEmpty() &&
           table_.FindField(cabField.trimmed()) != nullptr;
}

// Builds one key per ID from rows sorted by ID and POSICION. A key stays in "current" while its
// rows come in and moves into the list when the next ID starts, so a key that turns out not to fit
// can still be dropped as a whole.
void TIBFBTable::Reader::ReadVirtualFKs(bool masterSide) {
    FKList& list = masterSide ? table_.virtualDepFKs_ : table_.virtualFKs_;
    std::unique_ptr<TIBFBFK> current;
    try {
        if (!VirtualKeysPresent())
            return;
        Open(*a_, QLatin1String(kVirtualSelect) +
                      QLatin1String(masterSide ? "NOMBRE_TABLA_CAB" : "NOMBRE_TABLA_DET") +
                      QLatin1String(" = :tableName order by ID, POSICION "));
        // Set once for all rows; RowFits runs it through ColumnExists while statement A keeps its
        // cursor.
        b_->Close();
        b_->SetSQLText(QStringLiteral("select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME "
                                      "= :tableName and RDB$FIELD_NAME = :fieldName "));
        // Needed because any number, 0 included, may be the first ID; comparing with the initial
        // value of id alone would miss a first key numbered 0.
        bool first = true;
        bool skipping = false;
        int id = 0;
        for (; !a_->Eof(); a_->Next()) {
            const int rowId = a_->FieldByName(QStringLiteral("ID")).AsInteger();
            if (first || rowId != id) {
                // The key before is complete at this point. It is null here when it was dropped,
                // so a rejected key adds nothing.
                if (current)
                    list.push_back(std::move(current));
                first = false;
                skipping = false;
                id = rowId;
                const QString refTable =
                    a_->FieldByName(
                          QLatin1String(masterSide ? "NOMBRE_TABLA_DET" : "NOMBRE_TABLA_CAB"))
                        .AsString()
                        .trimmed();
                current = std::make_unique<TIBFBFK>(&table_, QString::number(id), refTable);
            }
            if (skipping)
                continue;
            // One row that does not fit rejects the whole key, including pairs already collected,
            // since a partial key would link the wrong rows. If the second of three rows of ID 7
            // fails, the third is skipped too, and reading resumes with the next ID.
            if (!RowFits(masterSide)) {
                Trace(tlWarning, QStringLiteral("Ignorar FK virtual nº ") + QString::number(id));
                current.reset();
                skipping = true;
                continue;
            }
            const QString detField =
                a_->FieldByName(QStringLiteral("NOMBRE_CAMPO_DET")).AsString().trimmed();
            const QString condition = a_->FieldByName(QStringLiteral("CONDICION")).AsString();
            const QString cabField =
                a_->FieldByName(QStringLiteral("NOMBRE_CAMPO_CAB")).AsString().trimmed();
            // Without a detail column the condition takes its place: condition 5 and master column
            // TIPO give "5=TIPO". When a row has both, the pair uses the column and the condition
            // goes into Conditions instead.
            current->FieldPairs.append((detField.isEmpty() ? condition.trimmed() : detField) +
                                       QLatin1Char('=') + cabField);
            if (!detField.isEmpty() && !condition.trimmed().isEmpty())
                current->Conditions.append(condition);
        }
        // The last key has no following ID to move it into the list.
        if (current)
            list.push_back(std::move(current));
        a_->Close();
    } catch (const std::exception& e) {
        // A malformed Z_FKS_VIRTUALES costs this direction's virtual keys, not the table.
        TraceException(&e);
        list.clear();
        current.reset();
        // ReadTable goes on with these same statements, so they are closed here. An error while
        // closing is ignored because the one that caused it has already been traced.
        try {
            a_->Close();
            b_->Close();
        } catch (const std::exception&) {
        }
    }
}

// Looks for the word SUSPEND directly before a semicolon, in any case and outside block comments.
// "word" holds the word read last; the branches below decide whether it survives until the
// semicolon.
bool ProcedureSourceHasSuspend(const QString& source) {
    bool inComment = false;
    QString word;
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = source.at(i);
        const QChar prev = i > 0 ? source.at(i - 1) : QChar();
        const QChar prev2 = i > 1 ? source.at(i - 2) : QChar();
        const QChar next = i + 1 < n ? source.at(i + 1) : QChar();
        if (inComment) {
            // "/*/" does not close: the asterisk must not be the one that opened the comment.
            if (prev2 != QLatin1Char('/') && prev == QLatin1Char('*') && c == QLatin1Char('/'))
                inComment = false;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            inComment = true;
        } else if (c == QLatin1Char(';')) {
            // Comparing the whole word at the semicolon keeps names that merely contain it, such
            // as SUSPENDED, from matching.
            if (UpperAscii(word) == QLatin1String("SUSPEND"))
                return true;
            word.clear();
        } else if (IsWordChar(c)) {
            word += c;
        } else if (IsBlank(c)) {
            // A blank ends the word only when another word follows. In "begin suspend ;" the first
            // blank clears "begin", while the second is followed by the semicolon and leaves
            // "suspend" to be compared.
            if (IsWordChar(next))
                word.clear();
        } else {
            // Any other character, such as a parenthesis or an operator, breaks the word, so what
            // stands before it never joins what follows.
            word.clear();
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Lists

int TIBFBTable::FieldCount() const {
    return int(fields_.size());
}
TIBFBField* TIBFBTable::GetField(int index) const {
    return At(fields_, index, "GetField");
}
// The comparison is exact, so callers pass the name as stored, in upper case unless it was created
// quoted. Returns null for an unknown name, where GetField raises for a bad index.
TIBFBField* TIBFBTable::FindField(const QString& name) const {
    for (const auto& field : fields_)
        if (field->Name == name)
            return field.get();
    return nullptr;
}
int TIBFBTable::ParamCount() const {
    return int(params_.size());
}
TIBFBField* TIBFBTable::GetParam(int index) const {
    return At(params_, index, "GetParam");
}
TIBFBField* TIBFBTable::FindParam(const QString& name) const {
    for (const auto& param : params_)
        if (param->Name == name)
            return param.get();
    return nullptr;
}
int TIBFBTable::FKCount() const {
    return int(fks_.size());
}
TIBFBFK* TIBFBTable::GetFK(int index) const {
    return At(fks_, index, "GetFK");
}
int TIBFBTable::VirtualFKCount() const {
    return int(virtualFKs_.size());
}
TIBFBFK* TIBFBTable::GetVirtualFK(int index) const {
    return At(virtualFKs_, index, "GetVirtualFK");
}
int TIBFBTable::AllFKCount() const {
    return FKCount() + VirtualFKCount();
}
// Declared keys come first and virtual ones after them. With 2 declared and 3 virtual keys, index
// 1 is the second declared key and index 3 the second virtual one (3 - 2 = 1).
TIBFBFK* TIBFBTable::GetAllFK(int index) const {
    if (index < 0 || index >= AllFKCount())
        IndexOutOfBounds("GetAllFK");
    return index < FKCount() ? fks_[std::size_t(index)].get()
                             : virtualFKs_[std::size_t(index - FKCount())].get();
}
int TIBFBTable::DepFKCount() const {
    return int(depFKs_.size());
}
TIBFBFK* TIBFBTable::GetDepFK(int index) const {
    return At(depFKs_, index, "GetDepFK");
}
int TIBFBTable::VirtualDepFKCount() const {
    return int(virtualDepFKs_.size());
}
TIBFBFK* TIBFBTable::GetVirtualDepFK(int index) const {
    return At(virtualDepFKs_, index, "GetVirtualDepFK");
}
int TIBFBTable::AllDepFKCount() const {
    return DepFKCount() + VirtualDepFKCount();
}
// Uses the same numbering as GetAllFK for the keys that point to this table: declared ones first,
// then virtual ones.
TIBFBFK* TIBFBTable::GetAllDepFK(int index) const {
    if (index < 0 || index >= AllDepFKCount())
        IndexOutOfBounds("GetAllFK");
    return index < DepFKCount() ? depFKs_[std::size_t(index)].get()
                                : virtualDepFKs_[std::size_t(index - DepFKCount())].get();
}
int TIBFBTable::PKFieldCount() const {
    return int(pkFields_.size());
}
QString TIBFBTable::GetPKField(int index) const {
    if (index < 0 || index >= PKFieldCount())
        IndexOutOfBounds("GetPKField");
    return pkFields_.at(index);
}
int TIBFBTable::CheckCount() const {
    return int(checks_.size());
}
TIBFBCheck* TIBFBTable::GetCheck(int index) const {
    return At(checks_, index, "GetCheck");
}

// Ignores case, unlike FindField. An object without a primary key gives false for every name.
bool TIBFBTable::IsPKField(const QString& name) const {
    return pkFields_.contains(name, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------------------------
// Column types

QString GetFieldTypeSQL(int fieldType, int fieldSubType, int fieldLength, int precision, int scale,
                        const std::vector<int>& dimensions, int segmentLength,
                        const QString& characterSet, const QString& collation, const QString& check,
                        const QString& computed, const QString& defaultText, bool notNull) {
    // A computed column takes its type from its expression, so length, default, check and the rest
    // are left out.
    if (!computed.isEmpty())
        return QStringLiteral("COMPUTED BY (") + computed + QLatin1Char(')');
    QString charset = characterSet.trimmed();
    if (charset.isEmpty())
        charset = QStringLiteral("NONE");
    QString collate = collation.trimmed();
    if (collate.isEmpty())
        collate = QStringLiteral("NONE");

    QString array;
    // Takes the bounds in pairs, so 1, 10, 0, 4 becomes " [1:10,0:4]". The loop condition needs
    // both numbers of a pair to be there.
    for (std::size_t i = 0; 2 * i + 1 < dimensions.size(); ++i) {
        if (!array.isEmpty())
            array += QLatin1Char(',');
        array += QString::number(dimensions[2 * i]) + QLatin1Char(':') +
                 QString::number(dimensions[2 * i + 1]);
    }
    if (!array.isEmpty())
        array = QStringLiteral(" [") + array + QLatin1Char(']');

    const QString charsetClause = charset.toUpper() == QLatin1String("NONE")
                                      ? QString()
                                      : QStringLiteral(" CHARACTER SET ") + charset;
    const QString numbers =
        FieldTypeNumbers(fieldType, fieldSubType, fieldLength, precision, scale);
    QString result;
    switch (fieldType) {
    case 7:
    case 8:
    case 16: {
        // Types 7, 8 and 16 are the 16, 32 and 64 bit integers, on which NUMERIC and DECIMAL are
        // built as well; the subtype tells them apart. A precision of 0 is replaced by the largest
        // number of digits that always fits: 4, 9 or 18. Firebird stores the scale as a negative
        // number, hence abs: type 8, subtype 1, precision 0 and scale -2 give NUMERIC(9,2).
        const int p = precision != 0 ? precision : fieldType == 7 ? 4 : fieldType == 8 ? 9 : 18;
        const int s = std::abs(scale);
        switch (fieldSubType) {
        case 0:
            result = QLatin1String(fieldType == 7   ? "SMALLINT"
                                   : fieldType == 8 ? "INTEGER"
                                                    : "BIGINT");
            break;
        case 1:
            result = QStringLiteral("NUMERIC(%1,%2)").arg(p).arg(s);
            break;
        case 2:
            result = QStringLiteral("DECIMAL(%1,%2)").arg(p).arg(s);
            break;
        default:
            throw Exception(QStringLiteral("UNKNOWN_FIELD_TYPE ") + numbers);
        }
        result += array;
        break;
    }
    case 9:
        throw Exception(QStringLiteral("QUAD_NOT_SUPPORTED"));
    case 10:
        result = QStringLiteral("FLOAT") + array;
        break;
    case 11:
        throw Exception(QStringLiteral("DFLOAT_NOT_SUPPORTED"));
    case 12:
        result = QStringLiteral("DATE") + array;
        break;
    case 13:
        result = QStringLiteral("TIME") + array;
        break;
    case 14:
    case 37:
        // The stored length counts bytes; the declaration counts characters.
        result = QLatin1String(fieldType == 14 ? "CHAR(" : "VARCHAR(") +
                 QString::number(fieldLength / BytesPerCharacter(charset)) + QLatin1Char(')') +
                 array + charsetClause;
        break;
    case 27:
        result = QStringLiteral("DOUBLE PRECISION") + array;
        break;
    case 35:
        result = QStringLiteral("TIMESTAMP") + array;
        break;
    case 23: // Firebird 3
        result = QStringLiteral("BOOLEAN") + array;
        break;
    case 40:
        throw Exception(QStringLiteral("CSTRING_NOT_SUPPORTED"));
    case 261:
        result = QStringLiteral("BLOB");
        // Subtypes 0 (binary), 1 (text) and negative ones, which are left to users, are kept.
        // Higher ones belong to Firebird itself, so they are written as 0 and the change is
        // traced.
        if (fieldSubType <= 1) {
            result += QStringLiteral(" SUB_TYPE ") + QString::number(fieldSubType);
        } else {
            Trace(tlWarning, QStringLiteral("Changed subtype for blob from ") +
                                 QString::number(fieldSubType) + QStringLiteral(" to 0."));
            result += QStringLiteral(" SUB_TYPE 0");
        }
        if (segmentLength > 0)
            result += QStringLiteral(" SEGMENT SIZE ") + QString::number(segmentLength);
        result += charsetClause;
        break;
    default:
        throw Exception(QStringLiteral("Tipo de campo desconocido ") + numbers);
    }

    // Firebird's grammar fixes this order: default, NOT NULL, check, and collation last. The
    // stored default and check texts already begin with their own keywords, so a space is all that
    // is put before them.
    if (!defaultText.isEmpty())
        result += QLatin1Char(' ') + defaultText;
    if (notNull)
        result += QStringLiteral(" NOT NULL");
    if (!check.isEmpty())
        result += QLatin1Char(' ') + check;
    if (collate.toUpper() != QLatin1String("NONE"))
        result += QStringLiteral(" COLLATE ") + collate;
    return result;
}

// The kind selects whose attributes are written and in what form: 1 the column's definition, 2 the
// clauses that alter the column, 3 the domain's definition, 4 the clauses that alter the domain, 5
// the column and domain merged into one definition, 6 the bare type.
QString TIBFBField::GetDDL(int kind) const {
    // These kinds refer to a user domain by name rather than spelling out its type. Kinds 3, 4 and
    // 5 go past this block because they describe the domain's contents.
    if (HasUserDomain() && (kind == 1 || kind == 2 || kind == 6)) {
        if (kind == 6)
            return Q(FieldSource);
        if (kind == 2) {
            QString result =
                QStringLiteral("ALTER ") + Q(Name) + QStringLiteral(" TYPE ") + Q(FieldSource);
            if (!FieldDefault.isEmpty())
                result +=
                    QStringLiteral(", ALTER ") + Q(Name) + QStringLiteral(" SET ") + FieldDefault;
            return result;
        }
        // Only what the column adds to its domain is written; the domain's own default, check and
        // NOT NULL apply through its name. A column might give "D_CODE DEFAULT 0 NOT NULL".
        QString result = Q(FieldSource);
        if (!FieldDefault.isEmpty())
            result += QLatin1Char(' ') + FieldDefault;
        if (FieldNotNull)
            result += QStringLiteral(" NOT NULL");
        if (!FieldCollation.isEmpty() && FieldCollation.toUpper() != QLatin1String("NONE"))
            result += QStringLiteral(" COLLATE ") + FieldCollation;
        return result;
    }

    QString collation;
    QString check;
    QString defaultText;
    bool notNull = false;
    switch (kind) {
    case 1:
    case 2:
        collation = FieldCollation;
        notNull = FieldNotNull;
        defaultText = FieldDefault;
        break;
    case 3:
    case 4:
        collation = DomainCollation;
        notNull = DomainNotNull;
        defaultText = DomainDefault;
        check = ValidationSource;
        break;
    case 5:
        // The merged form: the column's default wins over the domain's, and NOT NULL on either
        // side is enough. Only the domain has a validation source, so the check comes from there.
        collation =
            FieldCollation.toUpper() == QLatin1String("NONE") ? DomainCollation : FieldCollation;
        notNull = FieldNotNull || DomainNotNull;
        defaultText = FieldDefault.isEmpty() ? DomainDefault : FieldDefault;
        check = ValidationSource;
        break;
    default:
        break;
    }

    if (kind == 1 || kind == 3 || kind == 5 || kind == 6)
        return GetFieldTypeSQL(FieldType, FieldSubType, FieldLength, FieldPrecision, FieldScale,
                               Dimensions, SegmentLength, CharacterSetName, collation, check,
                               ComputedSource, defaultText, notNull);

    // The expression is the only thing that can be altered in a computed column, so neither a type
    // nor a default follows.
    if (!ComputedSource.isEmpty())
        return QStringLiteral("ALTER ") + Q(Name) + QStringLiteral(" COMPUTED BY (") +
               ComputedSource + QLatin1Char(')');
    // The empty arguments make GetFieldTypeSQL return the type alone. In an ALTER the default and
    // the check are clauses of their own and are added below.
    const QString type = QStringLiteral("TYPE ") +
                         GetFieldTypeSQL(FieldType, FieldSubType, FieldLength, FieldPrecision,
                                         FieldScale, Dimensions, SegmentLength, CharacterSetName,
                                         QString(), QString(), QString(), QString(), false);
    // The result has no name in it and is meant to follow "ALTER DOMAIN name", as in "TYPE INTEGER
    // SET DEFAULT 0 ADD CHECK (VALUE > 0)".
    if (kind == 4) {
        QString result = type;
        if (!defaultText.isEmpty())
            result += QStringLiteral(" SET ") + defaultText;
        if (!check.isEmpty())
            result += QStringLiteral(" ADD ") + check;
        return result;
    }
    QString result = QStringLiteral("ALTER ") + Q(Name) + QLatin1Char(' ') + type;
    // Each change of a column needs its own ALTER clause: "ALTER QTY TYPE INTEGER, ALTER QTY SET
    // DEFAULT 0".
    if (!defaultText.isEmpty())
        result += QStringLiteral(", ALTER ") + Q(Name) + QStringLiteral(" SET ") + defaultText;
    return result;
}

QString GetFieldDefSQL(const TIBFBField& field) {
    return field.GetDDL(1);
}

// ---------------------------------------------------------------------------------------------
// Statement builders

QString TIBFBTable::GetSelectFieldsSQL() const {
    QStringList columns;
    for (const auto& field : fields_)
        columns.append(Q(field->Name));
    // Params exist only for procedures, where the result reads "select A, B from P(:X, :Y)". For a
    // table the list is empty and the parentheses are left out.
    QStringList params;
    for (const auto& param : params_)
        params.append(QLatin1Char(':') + Q(param->Name));
    QString result = QStringLiteral("select ") + columns.join(QStringLiteral(", ")) +
                     QStringLiteral(" from ") + Q(tableName_);
    if (!params.isEmpty())
        result += QLatin1Char('(') + params.join(QStringLiteral(", ")) + QLatin1Char(')');
    return result;
}

QString TIBFBTable::GetInsertSQL(bool updateOrInsert) const {
    QStringList columns;
    QStringList values;
    for (const auto& field : fields_) {
        // Firebird rejects values for computed columns, so they appear in neither list. When
        // nothing else is left the result is empty.
        if (!field->ComputedSource.isEmpty())
            continue;
        columns.append(Q(field->Name));
        values.append(QLatin1Char(':') + Q(field->Name));
    }
    if (columns.isEmpty())
        return QString();
    // Without a MATCHING clause, "update or insert" finds the row by the primary key and fails on
    // a table that has none; such tables get a plain insert.
    const char* head =
        updateOrInsert && PKFieldCount() > 0 ? "update or insert into " : "insert into ";
    return QLatin1String(head) + Q(tableName_) + QStringLiteral(" (") +
           columns.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
           values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString TIBFBTable::GetPlainInsertSQL() const {
    return GetInsertSQL(false);
}

QString TIBFBTable::GetUpdateOrInsertSQL() const {
    return GetInsertSQL(true);
}

QString TIBFBTable::GetExecuteProcedureSQL() const {
    return GetProcedureCallSQL(true);
}

QString TIBFBTable::GetProcedureCallSQL(bool forceExecute) const {
    QStringList args;
    for (const auto& param : params_)
        args.append(QLatin1Char(':') + Q(param->Name));
    // A procedure that is not selectable is executed whatever the caller asks for; forceExecute
    // matters just for the selectable ones.
    const bool execute = !selectable_ || forceExecute;
    const QString head =
        QLatin1String(execute ? "execute procedure " : "select * from ") + Q(tableName_);
    if (args.isEmpty())
        return head;
    const QString joined = args.join(QStringLiteral(", "));
    // Firebird takes the arguments of "select" in parentheses; for "execute procedure" they follow
    // after a space: "execute procedure P :A, :B" against "select * from P(:A, :B)".
    return execute ? head + QLatin1Char(' ') + joined
                   : head + QLatin1Char('(') + joined + QLatin1Char(')');
}

QString TIBFBTable::GetProcedureSelectSQL() const {
    return GetProcedureCallSQL(false);
}

QString TIBFBTable::GetCreateTableSQL() const {
    QStringList definitions;
    // Columns are written in the form of kind 1, so user domains appear by name and must exist
    // where the statement is run. Foreign keys and the table's check constraints are not included.
    for (const auto& field : fields_)
        definitions.append(Q(field->Name) + QLatin1Char(' ') + GetFieldDefSQL(*field));
    if (definitions.isEmpty())
        return QString();
    QStringList keys;
    for (const QString& key : pkFields_)
        keys.append(Q(key));
    QString result = QStringLiteral("create table ") + Q(tableName_) + QLatin1Char('(') +
                     definitions.join(QStringLiteral(", "));
    if (!keys.isEmpty())
        result +=
            QStringLiteral(", PRIMARY KEY (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    return result + QLatin1Char(')');
}

QString TIBFBTable::GetExtraSQL(int arg) const {
    Q_UNUSED(arg);
    return QString();
}

namespace {

// "K1 = :<prefix>K1 and K2 = :<prefix>K2"
QString KeyCondition(const QStringList& keys, const char* prefix) {
    // An empty key list gives an empty text, which the callers take as the sign that no statement
    // can be built.
    QStringList parts;
    for (const QString& key : keys)
        parts.append(key + QStringLiteral(" = :") + QLatin1String(prefix) + key);
    return parts.join(QStringLiteral(" and "));
}

// Column list items each on a line of their own: CRLF + A, ", " + CRLF + B, ...
void AppendLine(QString& list, const QString& item) {
    if (!list.isEmpty())
        list += QStringLiteral(", ");
    list += QStringLiteral("\r\n") + item;
}

} // namespace

QString TIBFBTable::GetKeyInsertSQL() const {
    if (pkFields_.isEmpty())
        return QString();
    QStringList values;
    for (const QString& key : pkFields_)
        values.append(QLatin1Char(':') + key);
    return QStringLiteral("insert into ") + tableName_ + QStringLiteral(" (") +
           pkFields_.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
           values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString TIBFBTable::GetKeyUpdateSQL(const TStringList* fields) const {
    QString set;
    for (const auto& field : fields_) {
        // Key columns stay out of the SET list, since the row is found by them. A null list of
        // fields means all columns; otherwise only those named in it are set.
        if (IsPKField(field->Name) || (fields && fields->IndexOf(field->Name) < 0))
            continue;
        AppendLine(set, field->Name + QStringLiteral(" = :") + field->Name);
    }
    const QString where = KeyCondition(pkFields_, "OLD_");
    // Without a condition the statement would change every row of the table, so a table without
    // primary key gets no statement at all. The same holds when no column is left to set.
    if (set.isEmpty() || where.isEmpty())
        return QString();
    return QStringLiteral("update ") + tableName_ + QStringLiteral(" set \r\n") + set +
           QStringLiteral("\r\n where ") + where;
}

QString TIBFBTable::GetKeyDeleteSQL() const {
    const QString where = KeyCondition(pkFields_, "OLD_");
    // Same rule as for the update: no key, no statement, because a delete without condition would
    // empty the table.
    if (where.isEmpty())
        return QString();
    return QStringLiteral("delete from ") + tableName_ + QStringLiteral(" where ") + where;
}

QString TIBFBTable::GetKeyRefreshSQL(const TStringList* fields) const {
    QString columns;
    for (const auto& field : fields_)
        if (!fields || fields->IndexOf(field->Name) >= 0)
            AppendLine(columns, field->Name);
    // The key parameters carry no OLD_ prefix here, unlike those of the update and delete, so they
    // bind to the fields' own names. Key columns are not left out of the select list.
    const QString where = KeyCondition(pkFields_, "");
    if (columns.isEmpty() || where.isEmpty())
        return QString();
    return QStringLiteral("select ") + columns + QStringLiteral("\r\n from ") + tableName_ +
           QStringLiteral("\r\n where ") + where;
}

// ---------------------------------------------------------------------------------------------
// Default values

void TIBFBDefaultValue::SetFieldName(const QString& value) {
    if (fieldName_ != value)
        fieldName_ = value;
}

void TIBFBDefaultValue::SetFieldValue(const Variant& value) {
    fieldValue_ = value;
}

void TIBFBDefaultValue::Assign(const TObject* source) {
    // A null source makes the cast give null as well, so it ends in the same exception, with "nil"
    // as the class name.
    const auto* other = dynamic_cast<const TIBFBDefaultValue*>(source);
    if (!other)
        throw EConvertError(QStringLiteral("Cannot assign a ") +
                            QLatin1String(source ? source->ClassName() : "nil") +
                            QStringLiteral(" to a TIBFBDefaultValue."));
    // Pairs BeginUpdate with EndUpdate through its destructor, so the pair also holds when one of
    // the setters throws. A value that belongs to no collection skips both.
    struct UpdateBlock {
        TIBFBDefaultValues* c;
        explicit UpdateBlock(TIBFBDefaultValues* collection) : c(collection) {
            if (c)
                c->BeginUpdate();
        }
        ~UpdateBlock() {
            if (c)
                c->EndUpdate();
        }
    } block(collection_);
    SetFieldName(other->FieldName());
    SetFieldValue(other->FieldValue());
}

// The collection owns the new item. The returned pointer survives later additions, because the
// list holds pointers and not the items themselves, but not Delete or Clear.
TIBFBDefaultValue* TIBFBDefaultValues::Add() {
    items_.push_back(std::make_unique<TIBFBDefaultValue>(this));
    return items_.back().get();
}

TIBFBDefaultValue* TIBFBDefaultValues::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[std::size_t(index)].get();
}

// Copies the contents into the existing item instead of replacing it, so pointers handed out
// earlier stay valid. The index is checked by Items and a null value by Assign.
void TIBFBDefaultValues::SetItems(int index, const TIBFBDefaultValue* value) {
    Items(index)->Assign(value);
}

void TIBFBDefaultValues::Delete(int index) {
    // Called just for its range check: erasing at an index out of range would be undefined
    // behaviour instead of an exception.
    Items(index);
    items_.erase(items_.begin() + index);
}

void TIBFBDefaultValues::Clear() {
    items_.clear();
}

void TIBFBDefaultValues::Assign(const TIBFBDefaultValues& source) {
    // Copying a collection onto itself would clear the items before they were read.
    if (&source == this)
        return;
    // Holds one update open around the whole copy; the assignments of the single items open their
    // own inside it. On an exception the update is closed before it passes on, and the collection
    // keeps the items copied until then, not its former ones.
    BeginUpdate();
    try {
        Clear();
        for (const auto& item : source.items_)
            Add()->Assign(item.get());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}
