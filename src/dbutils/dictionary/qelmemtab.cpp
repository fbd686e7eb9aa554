/*
 * Builds memory tables from statements or datasets, builds datasets from SQL text or a bare object
 * name, and turns text into field and parameter values. CrearMemTabFromDataset lists the source's
 * columns, then those of the extra dictionary, types each from the table's dictionary or else from
 * its source object, creates the fields and can copy the rows. CrearDatasetDeSQL tries an editable
 * dataset first and falls back to a read-only query. The SetParamFromString overloads share
 * StringToFieldValue, which converts by the target's declared type.
 */
#include "dbutils/dictionary/qelmemtab.h"

#include "base/qeldateutils.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qelfbtable.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibsql.h"
#include "platform/db/fields.h"
#include "platform/db/params.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/sysutils.h"

#include <memory>
#include <vector>

namespace {

// ---- Column types of a memory table ------------------------------------------------------------

struct TypeSpec {
    TFieldType Type = ftUnknown;
    // The length for text but the number of decimals for ftBCD, so it cannot be read without
    // looking at Type.
    int Size = 0;
    // Total digits of a fixed-point number; 0 means not known, and Normalise then assumes 18.
    int Precision = 0;
};

// A fixed-point column of a 64-bit integer keeps its exact value as Currency (ftBCD) up to 4
// decimals; more decimals go to a float, as the Firebird layer reads them.
TypeSpec ScaledType(TFieldType integerType, int decimals, int precision) {
    // `decimals` must not be negative; both callers turn the catalogue's sign round first. For a
    // BIGINT, 0 decimals stays ftLargeint, 2 gives ftBCD with size 2 and precision 18, and 6 gives
    // ftFloat.
    if (decimals == 0)
        return {integerType, 0, 0};
    if (decimals <= 4)
        return {ftBCD, decimals, precision};
    return {ftFloat, 0, 0};
}

// From a statement descriptor (result column or parameter).
TypeSpec TypeFromDescriptor(int sqlType, int subType, int scale) {
    // Firebird writes decimals as a negative scale: -2 means two decimals.
    const int decimals = scale < 0 ? -scale : 0;
    switch (sqlType) {
    case sqltVarying:
    case sqltText:
        return {ftString, 0, 0}; // the size is the caller's (the descriptor's length)
    case sqltDouble:
    case sqltFloat:
    case sqltDFloat:
        return {ftFloat, 0, 0};
    case sqltLong:
        return ScaledType(ftInteger, decimals, 9);
    case sqltShort:
        return decimals == 0 ? TypeSpec{ftSmallint, 0, 0} : TypeSpec{ftBCD, decimals, 4};
    case sqltInt64:
        return ScaledType(ftLargeint, decimals, 18);
    case sqltTimestamp:
        return {ftDateTime, 0, 0};
    case sqltDate:
        return {ftDate, 0, 0};
    case sqltTime:
        return {ftTime, 0, 0};
    case sqltBlob:
        return {subType == 1 ? ftMemo : subType == 7 ? ftGraphic : ftBlob, 8, 0};
    case sqltArray:
        return {ftUnknown, 8, 0};
    default:
        return {ftUnknown, 0, 0};
    }
}

// From the catalogue description kept in a dictionary entry.
TypeSpec TypeFromCatalogue(const TCampo& campo) {
    const int scale = campo.RDBFieldScale < 0 ? -campo.RDBFieldScale : campo.RDBFieldScale;
    switch (campo.RDBFieldType) {
    case 14: // CHAR
    case 37: // VARCHAR
    case 40: // CSTRING
        return {ftString, campo.RDBFieldLength, 0};
    case 10: // FLOAT
    case 27: // DOUBLE
        return {ftFloat, 0, 0};
    case 7: // SMALLINT
        return scale == 0   ? TypeSpec{ftSmallint, 0, 0}
               : scale <= 4 ? TypeSpec{ftBCD, scale, 4}
                            : TypeSpec{ftFloat, 0, 0};
    case 8: // INTEGER: nine digits are exact in a float; four decimals in a BCD
        if (scale == 0)
            return {ftInteger, 0, 0};
        // NUMERIC(9,2) therefore becomes a float and NUMERIC(9,4) a BCD of size 4 and precision 9.
        return scale == 4 ? TypeSpec{ftBCD, 4, 9} : TypeSpec{ftFloat, 0, 0};
    case 16: // BIGINT: eighteen digits are not exact in a float
        return ScaledType(ftLargeint, scale, 18);
    case 12:
        return {ftDate, 0, 0};
    case 13:
        return {ftTime, 0, 0};
    case 35:
        return {ftDateTime, 0, 0};
    case 261: // BLOB
        return {campo.RDBFieldSubType == 1   ? ftMemo
                : campo.RDBFieldSubType == 7 ? ftGraphic
                                             : ftBlob,
                8, 0};
    default:
        return {ftUnknown, 0, 0};
    }
}

// Digits a double holds exactly: a fixed-point column of no more digits is kept as a float.
constexpr int kExactFloatDigits = 15;

// The kinds a memory table keeps for a column its dictionary does not describe.
TypeSpec Normalise(const QString& name, const TypeSpec& spec) {
    switch (spec.Type) {
    case ftSmallint:
    case ftInteger:
        return {ftInteger, 0, 0};
    case ftLargeint:
        return {ftLargeint, 0, 0};
    case ftFloat:
    case ftCurrency:
    case ftFMTBcd: // more than 4 decimals: a float, as the catalogue types give them here
        return {ftFloat, 0, 0};
    case ftBCD:
        // Of the scaled columns typed from a descriptor, SMALLINT (precision 4) and INTEGER (9)
        // become floats here, while a BIGINT with two decimals (18) stays BCD. An unknown
        // precision must not pass as a small one, so 0 is kept as BCD with 18 digits.
        if (spec.Precision > 0 && spec.Precision <= kExactFloatDigits)
            return {ftFloat, 0, 0};
        return {ftBCD, spec.Size, spec.Precision > 0 ? spec.Precision : 18};
    case ftDate:
    case ftTime:
    case ftDateTime:
        return {ftDateTime, 0, 0};
    case ftBlob:
    case ftMemo:
    case ftGraphic:
        return spec;
    default:
        break;
    }
    // Reached by text and by kinds not listed above, so a text column called FECHA_ALTA becomes a
    // date. FECHA and FEC_ match anywhere in the name, but DESDE and HASTA only as the whole name:
    // DESDE_COD stays text.
    const QString upper = name.toUpper();
    if (upper.contains(QLatin1String("FECHA")) || upper.contains(QLatin1String("FEC_")) ||
        upper == QLatin1String("DESDE") || upper == QLatin1String("HASTA")) {
        Trace(tlTrace, QStringLiteral("...cambiar tipo a ftDateTime por el nombre del campo..."));
        return {ftDateTime, 0, 0};
    }
    // A text without a known size, as an untyped parameter may be, gets 80 characters.
    return {ftString, spec.Size > 0 ? spec.Size : 80, spec.Precision};
}

// ---- Columns of the source ---------------------------------------------------------------------

// One column of the memory table and the object that describes it (one pointer is set).
struct Column {
    QString Name;
    // None of these pointers is owned. They point into the source or into the extra dictionary,
    // which must stay alive and keep these objects until the rows are copied.
    TIBXSQLVAR* Var = nullptr; // statement column or statement / TIBDataSet parameter
    TParam* Param = nullptr;   // TIBQuery parameter
    TField* Field = nullptr;   // dataset field
    TCampo* Extra = nullptr;   // field of the extra dictionary
};

QString TypeText(const TypeSpec& spec) {
    return QStringLiteral("%1(%2,%3)")
        .arg(FieldTypeEnumName(spec.Type))
        .arg(spec.Size)
        .arg(spec.Precision);
}

// The type the source object gives a column its dictionary does not describe.
TypeSpec TypeFromSource(const Column& column) {
    if (column.Param) {
        const TypeSpec from{column.Param->DataType(), column.Param->Size(),
                            column.Param->Precision()};
        TypeSpec spec = from;
        // The decimals of a BCD parameter can be in NumericScale with Size still 0; without this
        // step the column would be created with no decimals.
        if (spec.Type == ftBCD && spec.Size == 0)
            spec.Size = column.Param->NumericScale();
        Trace(tlTrace,
              QStringLiteral("Param %1 %2 -> %3").arg(column.Name, TypeText(from), TypeText(spec)));
        return spec;
    }
    if (column.Field) {
        TypeSpec spec{column.Field->DataType(), column.Field->Size(), 0};
        // Only a BCD field has a precision to give. If it were left at 0, Normalise would take a
        // nine-digit column for an 18-digit one and keep it as BCD.
        if (auto* bcd = qobject_cast<TBCDField*>(column.Field))
            spec.Precision = bcd->Precision();
        Trace(tlTrace, QStringLiteral("Field %1 %2(%3,%4) -> %5")
                           .arg(column.Name, FieldTypeEnumName(spec.Type))
                           .arg(spec.Size)
                           .arg(spec.Precision)
                           .arg(TypeText(spec)));
        return spec;
    }
    if (column.Var) {
        const TIBXSQLVAR& var = *column.Var;
        TypeSpec spec = TypeFromDescriptor(var.SQLType(), var.SQLSubtype(), var.SQLScale());
        if (spec.Type == ftString)
            spec.Size = var.Size();
        Trace(tlTrace, QStringLiteral("XSQLVAR %1 %2/%3(%4,%5) -> %6")
                           .arg(column.Name)
                           .arg(var.SQLType())
                           .arg(var.SQLSubtype())
                           .arg(var.Size())
                           .arg(var.SQLScale())
                           .arg(TypeText(spec)));
        return spec;
    }
    // Left for a column of the extra dictionary whose entry has no known catalogue type. Normalise
    // still looks at its name afterwards, so it may end as a date instead of text.
    const TypeSpec spec{ftString, 80, 0};
    Trace(tlTrace, QStringLiteral("UNKNOWN %1 -> %2").arg(column.Name, TypeText(spec)));
    return spec;
}

// The value of a statement column: blob contents are copied, not their placeholder text.
Variant ColumnValue(const TIBXSQLVAR& var) {
    // Text blobs (subtype 1) are read as a string and the rest as bytes; a null blob goes through
    // AsVariant like any other column.
    if (var.SQLType() == sqltBlob && !var.IsNull())
        return var.SQLSubtype() == 1 ? Variant(var.AsString()) : Variant(var.AsBytes());
    return var.AsVariant();
}

// Adds the columns of a descriptor area.
void AddVars(std::vector<Column>& columns, TIBXSQLDA& area) {
    for (int i = 0; i < area.Count(); ++i) {
        Column c;
        c.Var = &area[i];
        c.Name = c.Var->Name();
        columns.push_back(c);
    }
}

// Fills one record of the memory table: the source values, then the extra defaults.
void FillRecord(const std::vector<TField*>& targets, const std::vector<Column>& columns,
                const std::vector<Variant>& values) {
    // Relies on the order of `columns`: the first values.size() entries come from the source and
    // every later one has Extra set. A column whose field was not found has a null target and is
    // skipped, and an empty default leaves the new record's field untouched.
    for (size_t i = 0; i < values.size(); ++i)
        if (targets[i])
            targets[i]->SetValue(values[i]);
    for (size_t i = values.size(); i < columns.size(); ++i) {
        const Variant& def = columns[i].Extra->ValorDefecto;
        if (targets[i] && !VarIsEmptyOrNull(def))
            targets[i]->SetValue(def);
    }
}

} // namespace

void CrearMemTabFromDataset(TDataSet* memTable, QObject* source, bool fromParams, bool copyRows,
                            TDicInterno* extraDic) {
    Trace(tlTrace, QStringLiteral("CrearMemTabFromDataset..."));
    auto* sql = qobject_cast<TIBSQL*>(source);
    auto* query = qobject_cast<TIBQuery*>(source);
    auto* ibDataSet = qobject_cast<TIBDataSet*>(source);
    // Stays null for a TIBSQL, so the code below tells the two families apart by `sql` and
    // `dataSet`. A null source fails all three casts and ends in the exception.
    TIBCustomDataSet* dataSet = query ? static_cast<TIBCustomDataSet*>(query) : ibDataSet;
    if (!sql && !dataSet)
        throw Exception(QStringLiteral("Solo se puede crear una tabla en memoria desde un TIBSQL, "
                                       "TIBQuery o TIBDataSet y sus descendentes."));
    const bool open = sql ? sql->Open() : dataSet->Active();
    if (!fromParams && !open)
        throw Exception(QStringLiteral(
            "Solo se puede crear una tabla en memoria desde un dataset/ibsql abierto"));
    if (fromParams && !(sql ? sql->Prepared() : dataSet->Prepared()))
        throw Exception(QStringLiteral("Solo se puede crear una tabla en memoria para los "
                                       "parametros de un dataset si este está preparado"));

    // The checks above leave the memory table as it was; from here on a failure closes it.
    try {
        memTable->Close();
        memTable->FieldDefs().Clear();
        if (memTable->Fields().Count() > 0)
            throw Exception(
                QStringLiteral("Existen campos a pesar de haber borrado las definiciones"));

        // Dictionary: a copy of the source's with copies of the extra fields appended. An extra
        // dictionary that is the table's own one is copied before that one is cleared; the copy
        // lives until the end, as the extra columns point into it.
        TDicInterno* sourceDic = nullptr;
        if (dataSet) {
            // With parameters as the source the dataset may be prepared but not open, so its
            // dictionary is read here before it is asked for.
            if (!dataSet->Active())
                LeeDicInterno(dataSet, false);
            sourceDic = dataSet->DicInterno();
        }
        std::unique_ptr<TDicInterno> extraCopy;
        if (sourceDic || extraDic) {
            TDicInterno* dic = MemoryTableDic(memTable);
            if (!dic) {
                MemoryTableSetDic(memTable, std::make_unique<TDicInterno>());
                dic = MemoryTableDic(memTable);
            }
            // Still null when no dictionary could be attached to this table; the columns are then
            // typed from the source alone.
            if (dic) {
                if (extraDic && extraDic == dic) {
                    extraCopy = std::make_unique<TDicInterno>();
                    extraCopy->Assign(extraDic);
                    extraDic = extraCopy.get();
                }
                dic->Clear();
                if (sourceDic) {
                    dic->Assign(sourceDic);
                    if (extraDic)
                        for (int i = 0; i < extraDic->Count(); ++i)
                            dic->Add()->Assign(extraDic->GetCampo(i));
                } else {
                    dic->Assign(extraDic);
                }
                MemoryTableSetDicPropio(memTable, true);
            }
        }

        // Columns: the source's, then the extra dictionary's.
        std::vector<Column> columns;
        if (fromParams) {
            if (sql)
                AddVars(columns, sql->Params());
            else if (query)
                for (int i = 0; i < query->Params().Count(); ++i) {
                    Column c;
                    c.Param = query->Params()[i];
                    c.Name = c.Param->Name();
                    columns.push_back(c);
                }
            else
                AddVars(columns, dataSet->Params());
        } else if (sql) {
            AddVars(columns, sql->Current());
        } else {
            for (int i = 0; i < dataSet->Fields().Count(); ++i) {
                Column c;
                c.Field = dataSet->Fields()[i];
                c.Name = c.Field->FieldName();
                columns.push_back(c);
            }
        }
        // The border between source columns and extra ones: `values` has this size, and FillRecord
        // takes defaults from this index on.
        const size_t n = columns.size();
        if (extraDic)
            for (int i = 0; i < extraDic->Count(); ++i) {
                Column c;
                c.Extra = extraDic->GetCampo(i);
                c.Name = c.Extra->Campo();
                columns.push_back(c);
            }

        // With a TIBSQL source and no extra dictionary the block above is skipped, so a dictionary
        // the table already had is not cleared and still describes columns here.
        TDicInterno* tableDic = MemoryTableDic(memTable);
        for (const Column& column : columns) {
            TypeSpec spec;
            const TCampo* described = tableDic ? tableDic->FindCampo(column.Name) : nullptr;
            if (described)
                spec = TypeFromCatalogue(*described);
            // An entry without a known catalogue type says nothing: the source decides.
            if (spec.Type == ftUnknown)
                spec = Normalise(column.Name, TypeFromSource(column));
            TFieldDef* def = memTable->FieldDefs().Add(column.Name, spec.Type, spec.Size);
            // Set before CreateField, which builds the field from this definition; Add takes only
            // the size.
            def->Precision = spec.Precision;
            def->CreateField(memTable);
        }

        if (copyRows) {
            memTable->Open();
            std::vector<TField*> targets;
            for (const Column& column : columns)
                targets.push_back(memTable->FindField(column.Name));
            // One buffer for all records. appendRecord reads it by reference, so each branch must
            // fill the n values before calling it.
            std::vector<Variant> values(n);
            auto appendRecord = [&] {
                memTable->Append();
                FillRecord(targets, columns, values);
                memTable->Post();
            };
            if (fromParams) {
                for (size_t i = 0; i < n; ++i)
                    values[i] =
                        columns[i].Param ? columns[i].Param->Value() : columns[i].Var->AsVariant();
                appendRecord();
            } else if (sql) {
                // Not at its first row (also after reading to the end): run it again.
                if (sql->RecordCount() != 1 || sql->Eof()) {
                    sql->Close();
                    sql->ExecQuery();
                    // ExecQuery may stop before the first row, with RecordCount still 0; Next then
                    // fetches it. Without this the loop would read columns of a row not yet
                    // fetched.
                    if (sql->RecordCount() == 0)
                        sql->Next();
                }
                // The statement is left at its end, as its cursor only moves forward; a dataset
                // source, in contrast, is put back where it was.
                while (!sql->Eof()) {
                    for (size_t i = 0; i < n; ++i)
                        values[i] = ColumnValue(*columns[i].Var);
                    appendRecord();
                    sql->Next();
                }
            } else {
                // The copy moves the dataset's own cursor, so its position is kept and restored on
                // success and on failure. The bookmark can be empty, for example with no records,
                // and is then not used.
                const QByteArray position = dataSet->GetBookmark();
                auto restorePosition = [&] {
                    if (!position.isEmpty() && dataSet->BookmarkValid(position))
                        dataSet->GotoBookmark(position);
                };
                try {
                    dataSet->First();
                    while (!dataSet->Eof()) {
                        for (size_t i = 0; i < n; ++i)
                            values[i] = columns[i].Field->Value();
                        appendRecord();
                        dataSet->Next();
                    }
                } catch (...) {
                    try {
                        restorePosition(); // the copy's failure is the one reported
                    } catch (const std::exception& e) {
                        TraceException(&e);
                    }
                    throw;
                }
                restorePosition();
            }
        }
    } catch (...) {
        try {
            memTable->Close();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
        // The inner handler has finished by now, so this raises the failure that stopped the work
        // and not one from closing the table.
        throw;
    }
    Trace(tlTrace, QStringLiteral("...CrearMemTabFromDataset"));
}

namespace {

// Splits "NAME", "NAME(args)", "NAME args" or "\"Quoted name\"(args)" into the object name and
// the arguments (trimmed; empty when none).
void SplitObjectName(const QString& text, QString& name, QString& arguments) {
    // "PROC(1, 2)" gives PROC and "(1, 2)"; "\"Mi Tabla\" t" gives the name with its quotes and
    // "t". If the closing quote is missing, the whole text is the name.
    qsizetype end = 0;
    if (text.startsWith(u'"')) {
        end = text.indexOf(u'"', 1);
        end = end < 0 ? text.size() : end + 1;
    } else {
        while (end < text.size() && !text[end].isSpace() && text[end] != u'(')
            ++end;
    }
    name = text.left(end);
    arguments = text.mid(end).trimmed();
}

// Insert of the key columns and of the selected columns the table stores, so that a new row
// keeps every value the dataset shows; empty without a primary key (as the key-based builder).
QString InsertOfSelectedColumns(const TIBFBTable& table, const TStringList& columns) {
    if (table.PKFieldCount() == 0)
        return QString();
    QStringList keys;
    for (int i = 0; i < table.PKFieldCount(); ++i)
        keys << table.GetPKField(i);
    QStringList names;
    for (int i = 0; i < table.FieldCount(); ++i) {
        const TIBFBField* field = table.GetField(i);
        // A computed column cannot be given a value in an insert, even when the dataset shows it.
        if (!field->ComputedSource.isEmpty())
            continue;
        // Key columns go in even when the select leaves them out, since a row cannot be stored
        // without its key.
        if (keys.contains(field->Name) || columns.IndexOf(field->Name) >= 0)
            names << field->Name;
    }
    if (names.isEmpty())
        return QString();
    // Parameters carry the column names. For the key COD and the selected column NOMBRE the text
    // is "insert into CLIENTES (COD, NOMBRE) values (:COD, :NOMBRE)"; the first colon comes from
    // the fixed part and the others from the separator.
    return QStringLiteral("insert into ") + table.TableName() + QStringLiteral(" (") +
           names.join(QStringLiteral(", ")) + QStringLiteral(") values (:") +
           names.join(QStringLiteral(", :")) + QLatin1Char(')');
}

// True when a dataset among the owner's components has the name (ignoring case).
bool OwnerHasDataSetNamed(const QObject* owner, const QString& name) {
    if (!owner)
        return false;
    for (const QObject* child : owner->children())
        if (qobject_cast<const TDataSet*>(child) &&
            child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

TIBCustomDataSet* CrearDatasetDeSQL(QObject* owner, TIBTransaction* transaction,
                                    const QString& sqlText, unsigned permitted,
                                    const QString& componentName, const QString& insertSQL,
                                    const QString& deleteSQL, const QString& modifySQL,
                                    const QString& refreshSQL) {
    QString text = sqlText.trimmed();
    TIBDatabase* database = transaction ? transaction->FindDefaultDatabase() : nullptr;
    if (text.isEmpty() || !database)
        throw Exception(
            QStringLiteral("CrearDatasetDeSQL error interno: error en los parámetros."));
    // Nothing here writes data: a transaction started here is committed on every exit, which
    // only ends the reading.
    TTransactionGuard commit(transaction, TACommit, TGuardOnFailure::End);

    // A bare table or procedure name (with arguments) becomes a statement over it.
    std::unique_ptr<TIBFBTable> table;
    QString tableName;
    {
        // CutFirstWord shortens its argument, so it works on a copy; `text` is needed whole
        // further down.
        QString rest = text;
        QString word;
        CutFirstWord(rest, word, TQelCharSet(" \t\r\n("));
        static const QStringList keywords{QStringLiteral("WITH"),    QStringLiteral("SELECT"),
                                          QStringLiteral("EXECUTE"), QStringLiteral("UPDATE"),
                                          QStringLiteral("INSERT"),  QStringLiteral("DELETE")};
        if (!keywords.contains(word.toUpper())) {
            QString name;
            QString arguments;
            SplitObjectName(text, name, arguments);
            table = std::make_unique<TIBFBTable>(database, name);
            if (table->TableKind() == TIBFBTable::tkTable) {
                tableName = table->TableName();
                // What follows the name is kept: "CLIENTES where COD = 1" becomes "select * from
                // CLIENTES where COD = 1".
                text = QStringLiteral("select * from ") + text;
            } else if (table->TableKind() == TIBFBTable::tkProcedure) {
                // A procedure's rows cannot be edited, so this sends it to the read-only query
                // whatever the caller permitted. "PROC(1, 2)" becomes "select * from PROC(1, 2)"
                // when the procedure is selectable and "execute procedure PROC(1, 2)" when it is
                // not.
                permitted = cpNinguno;
                tableName = table->TableName();
                if (arguments.isEmpty())
                    text = table->GetProcedureCallSQL(false);
                else
                    text = (table->Selectable() ? QStringLiteral("select * from ")
                                                : QStringLiteral("execute procedure ")) +
                           text;
            } else {
                // Neither a table nor a procedure: the text is run as typed, and `table` must be
                // null so that no edit statements are built from it.
                table.reset();
            }
        }
    }

    // The editable dataset when it can edit the statement, else a read-only query. Either is
    // destroyed when this routine fails.
    std::unique_ptr<TIBCustomDataSet> result;
    if (permitted != cpNinguno) {
        std::unique_ptr<TIBDataSet> dataSet(NewQelIBDataSet(owner));
        dataSet->SetSelectSQL(text);
        dataSet->SetTransaction(transaction);
        // Prepared only to learn the statement's type, its dictionary and its table; it is
        // unprepared again before the edit statements are set.
        dataSet->Prepare();
        LeeDicInterno(dataSet.get(), false);
        GetDataSetTableName(dataSet.get(), tableName);
        const TIBSQLTypes type = dataSet->StatementType();
        const TDicInterno* dic = dataSet->DicInterno();
        // Edits need one real table behind the rows. A statement that is not a select, a select
        // over two or more tables and a select from a procedure all drop this dataset and leave
        // `result` null for the query below.
        if ((type != SQLSelect && type != SQLSelectForUpdate) ||
            (dic && dic->SelectedTableCount() >= 2) ||
            (!tableName.isEmpty() && ExisteProcedimiento(database, tableName))) {
            dataSet.reset();
        } else {
            dataSet->UnPrepare();
            if (!table && !tableName.isEmpty())
                table = std::make_unique<TIBFBTable>(database, tableName);
            // Guards every use of `table` below: it may be null only if the caller supplied each
            // statement that would otherwise be generated. The refresh statement is required
            // whatever is permitted, because every editable dataset gets one.
            if (!table && (((permitted & cpInsertar) && insertSQL.isEmpty()) ||
                           ((permitted & cpModificar) && modifySQL.isEmpty()) ||
                           ((permitted & cpBorrar) && deleteSQL.isEmpty()) || refreshSQL.isEmpty()))
                throw Exception(QStringLiteral("CrearDatasetDeSQL(") + text +
                                QStringLiteral("): no se puede averiguar el nombre de la tabla "
                                               "de modificación."));
            TStringList columns;
            if (dic)
                for (int i = 0; i < dic->SelectedFieldCount(); ++i)
                    columns.Add(dic->GetSelectedField(i)->ColumnName);
            if (permitted & cpInsertar)
                dataSet->SetInsertSQL(
                    !insertSQL.isEmpty() ? insertSQL : InsertOfSelectedColumns(*table, columns));
            if (permitted & cpModificar)
                dataSet->SetModifySQL(!modifySQL.isEmpty() ? modifySQL
                                                           : table->GetKeyUpdateSQL(&columns));
            if (permitted & cpBorrar)
                dataSet->SetDeleteSQL(!deleteSQL.isEmpty() ? deleteSQL : table->GetKeyDeleteSQL());
            dataSet->SetRefreshSQL(!refreshSQL.isEmpty() ? refreshSQL
                                                         : table->GetKeyRefreshSQL(&columns));
            result = std::move(dataSet);
        }
    }
    if (!result) {
        std::unique_ptr<TIBQuery> query(NewQelIBQuery(owner));
        query->SetSQLText(text);
        query->SetTransaction(transaction);
        result = std::move(query);
    }

    QString name = componentName;
    if (name.isEmpty())
        for (int n = 1;; ++n) {
            // Tries DSetCLIENTES1, DSetCLIENTES2 and so on until the owner has no dataset of that
            // name; without an owner the first is taken.
            name = QStringLiteral("DSet") + tableName + QString::number(n);
            if (!OwnerHasDataSetNamed(owner, name))
                break;
        }
    result->setObjectName(name);

    table.reset();
    // Finished while `result` still owns the dataset, so a failure raised here destroys it. After
    // release the pointer belongs to the caller and the Qt owner.
    commit.Finish();
    return result.release();
}

void StringToFieldValue(const QString& text, TFieldType dataType, Variant& value) {
    switch (dataType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
        value = Variant(text);
        return;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
        // A boolean is converted as an integer too, so its text must be a number.
        value = Variant(StrToInt(text));
        return;
    case ftLargeint:
        value = Variant(StrToInt64(text));
        return;
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        QString s = text;
        // The text comes with a point, but StrToFloat and StrToCurr expect the configured
        // separator: "12.5" is read as "12,5" where that is a comma. Only the first point is
        // replaced, and text without one passes unchanged.
        const qsizetype dot = s.indexOf(u'.');
        if (dot >= 0)
            s[dot] = FormatSettings().DecimalSeparator;
        // A BCD value is read as an exact decimal: a float would lose digits of 18-digit values.
        if (dataType == ftBCD)
            value = Variant(StrToCurr(s));
        else
            value = Variant(StrToFloat(s));
        return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
        value = Variant::FromDate(ParseFechaHora(text));
        return;
    default:
        // ftUnknown ends here as well, so a parameter needs its data type set before
        // SetParamFromString is called.
        throw Exception(QStringLiteral("No se puede convertir el tipo ") +
                        FieldTypeEnumName(dataType));
    }
}

void SetParamFromString(TField* field, const QString& text) {
    Variant value;
    // Converted into a local value first, so text that cannot be converted leaves the field as it
    // was.
    StringToFieldValue(text, field->DataType(), value);
    field->SetValue(value);
}

void SetParamFromString(TParam* param, const QString& text) {
    Variant value;
    StringToFieldValue(text, param->DataType(), value);
    param->SetValue(value);
}

void SetParamFromString(QObject* target, const QString& text) {
    // The type is tested at run time, as the caller only has a QObject. The call inside goes to
    // the TField overload, chosen by the pointer's type, and not back to this one; anything else,
    // null included, raises.
    if (auto* field = qobject_cast<TField*>(target)) {
        SetParamFromString(field, text);
        return;
    }
    throw Exception(QStringLiteral("SetParamFromString: Objeto (%1) no soportado")
                        .arg(target ? QString::fromLatin1(target->metaObject()->className())
                                    : QStringLiteral("nil")));
}
