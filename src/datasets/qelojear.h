#pragma once
// Module qelojear: the lookup ("ojear") datasets of the framework's fields and the description
// of a field's value.
//
// A text, memo, integer or large-integer framework field can say where its values come from: a
// lookup table (OjearTabla), a lookup query (OjearSQL, for text fields together with
// OjearTabla) or, for text and memo fields, a fixed option list (OjearSQL without OjearTabla,
// one option a line: CODE=Description or a bare code; a code in double quotes may hold "=").
// CrearDatasetOjear builds the dataset that lists them and hands it out with the field's data
// source, so that a lookup form can show them; GetDescripcion reads the description of the
// field's current value through the statement GetOjearDescSql works out.
//
// The lookup objects belong to the field (see TQelLookupObjects) and are reconfigured by every
// call.

#include <QString>
#include <functional>

class TDataSet;
class TDataSource;
class TField;
class TIBTransaction;
class TParam;

// Asked for every parameter of a lookup query that the field cannot fill itself (the lookup
// form asks the user); it assigns the parameter's value.
using TOjearParamCallback = std::function<void(TParam& param)>;

// Builds (or reconfigures) the lookup dataset of `field` and answers true with `dataSet` and
// `dataSource` set; answers false and leaves both as they were when the field has no lookup, is
// not a framework field of a framework dataset, or its lookup table cannot be opened.
//
// `soloTabla` asks for the lookup table only, prepared but not opened: no option list, no lookup
// query (integer fields still take their query), no record inserted into the field's dataset;
// the table's fixed columns are then OjearDatos when OjearExcluir is empty.
//
// The lookup query's parameters take, in this order: the value of the field of the same name of
// the field's dataset; the field's name for NOMBRE_CAMPO; the application variable SIMULACION as
// an integer (1 when it is empty or no integer) for SIMULACION; else `callback`. A query that
// returns a column OPCIONES_F6 is replaced by the parts of its first row's value, one row each,
// through the procedure DIVIDE_CADENA_LARGA (the value travels as a parameter). Errors of the
// query reach the caller; errors of the lookup table are traced and answered with false.
bool CrearDatasetOjear(TField* field, TDataSet*& dataSet, TDataSource*& dataSource,
                       bool soloTabla = false, const TOjearParamCallback& callback = {});

// The transaction of the field's lookups and descriptions: the one of a database dataset; for a
// memory table its IBTransaction, else the transaction named "FIBT" owned by the field's owner;
// none otherwise.
TIBTransaction* GetTransaccionOjear(const TField* field);

// The table the description statement of `field` is worked out for: the TableName of a
// TQelIBQuery or the table of a TQelIBDataSet for text and memo fields (empty for any other
// dataset), the dataset's table as GetDataSetTableName finds it for integer fields.
QString OjearDescTabla(const TField* field);

// The description statement of `field` (its OjearDescSql): worked out again when the cache is not
// valid or the dataset's table changed; a failure leaves it empty (and valid). Empty for a field
// that is not a framework field with a lookup.
QString GetOjearDescSql(TField* field);

// The description of the current value of a text or memo field, read again only when the value
// changed since the last reading. Empty for other fields.
QString GetDescripcion(TField* field);

// Writes the rows of the option table of `field` back into its option list (after a row of it
// was posted or deleted); nothing unless `dataSet` is that table and the field has an option list.
void ActualizarOpciones(TField* field, TDataSet* dataSet);
