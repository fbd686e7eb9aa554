#pragma once
// Module qelmemtab: memory tables made from a dataset or statement, dictionary datasets made from
// an SQL text or a table or procedure name, and texts converted to typed field and parameter
// values.

#include "platform/db/dbcommon.h"
#include "platform/rtl/variant.h"

#include <QString>

class QObject;
class TDataSet;
class TDicInterno;
class TField;
class TParam;
class TIBCustomDataSet;
class TIBTransaction;

// Permitted changes of CrearDatasetDeSQL (a set; 0 is read-only).
enum TQelCambiosPermitidos : unsigned {
    cpNinguno = 0,
    cpInsertar = 1,
    cpModificar = 2,
    cpBorrar = 4,
};

// Gives `memTable` (a TQelMemoryTable) the structure, dictionary and optionally the rows of
// `source` (an open TIBSQL, TIBQuery or TIBDataSet, or the parameters of a prepared one when
// `fromParams`), with one more column per field of `extraDic`, named by its Campo.
//
// Dictionary: when the source dataset has one (a closed one gets it loaded) or `extraDic` is
// given, the table's dictionary becomes a copy of the source's with copies of the extra fields
// appended (or of the extra dictionary alone) and the table is marked as carrying its own.
// Column types: a column the table's dictionary describes takes the type of its catalogue
// description (BIGINT with up to 4 decimals as an exact ftBCD; more than 4 decimals as ftFloat;
// an unknown catalogue type lets the source decide); any other column the type of the source's
// column, parameter or field, kept in a few kinds: integers (ftInteger; 64-bit ones stay
// ftLargeint), floats (ftFloat; fixed-point columns of up to 15 digits too, longer ones stay an
// exact ftBCD), ftDateTime, the blob kinds, and texts (ftDateTime instead when the name holds FECHA
// or FEC_ or is DESDE or HASTA). Rows (`copyRows`): the parameters' values as one row, or every row
// of the statement (run again when past its first row) or of the dataset (which returns to its
// record), each with the extra fields' default values (ValorDefecto). Blob columns of a statement
// are copied with their contents. `memTable` must not be null.
//
// Failures raise the messages of the code ("Solo se puede crear una tabla en memoria ...",
// "Existen campos a pesar de haber borrado las definiciones", conversion and database errors)
// and leave the memory table closed.
void CrearMemTabFromDataset(TDataSet* memTable, QObject* source, bool fromParams, bool copyRows,
                            TDicInterno* extraDic);

// A dictionary dataset, owned by `owner` and named `componentName` (empty: "DSet" + table + the
// first free number among the owner's datasets), for an SQL text or a table or procedure name
// (a table becomes "select * from <name>"; a procedure its call, read-only). It is an editable
// TQelIBDataSet when `permitted` allows changes and the statement is a select of one table
// (not a procedure), else a read-only TQelIBQuery. The editable dataset takes the given insert,
// modify, delete and refresh statements, or builds them from the table's primary key over the
// selected columns (the insert writes the key and every selected stored column).
//
// An inactive transaction is started and committed at the end, also when the routine fails.
// Raises "CrearDatasetDeSQL error interno: error en los parámetros." without text, transaction
// or database, and "CrearDatasetDeSQL(<text>): no se puede averiguar el nombre de la tabla de
// modificación." when a needed statement can be neither taken nor built; database errors pass
// on. A failure leaves no dataset behind.
TIBCustomDataSet* CrearDatasetDeSQL(QObject* owner, TIBTransaction* transaction,
                                    const QString& sqlText, unsigned permitted,
                                    const QString& componentName, const QString& insertSQL,
                                    const QString& deleteSQL, const QString& modifySQL,
                                    const QString& refreshSQL);

// Sets a field or parameter from `text` converted by StringToFieldValue to the target's type.
// Any other component raises "SetParamFromString: Objeto (<class>) no soportado".
void SetParamFromString(TField* field, const QString& text);
void SetParamFromString(TParam* param, const QString& text);
void SetParamFromString(QObject* target, const QString& text);

// Converts `text` to a value of `dataType`: texts as they are, integers (ftLargeint in 64 bits),
// floats (the first "." read as the process's decimal separator; ftBCD as an exact Currency),
// dates through ParseFechaHora. A text that does not convert raises the platform's conversion
// error; other types raise "No se puede convertir el tipo <ftName>".
void StringToFieldValue(const QString& text, TFieldType dataType, Variant& value);
