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
// `fromParams`), with one more column per field of `extraDic`.
void CrearMemTabFromDataset(TDataSet* memTable, QObject* source, bool fromParams, bool copyRows,
                            TDicInterno* extraDic);

// A dictionary dataset, owned by `owner`, for an SQL text or a table or procedure name: an
// editable TQelIBDataSet when `permitted` allows changes and the statement can be modified, else
// a read-only TQelIBQuery.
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

// Converts `text` to a value of `dataType`: texts as they are, integers, floats (the first "."
// read as the process's decimal separator), dates through ParseFechaHora. Other types raise
// "No se puede convertir el tipo <ftName>".
void StringToFieldValue(const QString& text, TFieldType dataType, Variant& value);
