#pragma once
// Module qeldicloader: the dictionary loader. LeeDicInt fills a dataset's, statement's or memory
// table's data dictionary (TDicInterno) from the SELECT analysis of its statement and from the
// dictionary tables of the database (Z_DIC_TABLAS, z_dic_campos, z_campos_protegidos,
// Z_FORM_CAMPO...). The dataset layer calls it through LeeDicInterno whenever a dictionary is
// (re)loaded; forms, grids, filters and field classes then read only the dictionary.

class QObject;
class TDicInterno;
class TIBDatabase;
class TStringList;

// Fills `dictionary` (already cleared by the caller) for `dataObject`: a TIBCustomDataSet
// descendant, a TIBSQL or a TQelMemoryTable (recognised by class name). `allFields` builds the
// dictionary from every column of the main table instead of the analysed SELECT. `pkFields`,
// when given, receives the main table's primary-key columns in key order (it is left alone when
// the main table is no table). The dictionary's FiltroDelSistema is the fields' system filters
// (SQL on each column's table alias) joined with " AND ", a field's alternatives in parentheses.
// Answers 0. Objects of other kinds, or no dictionary, only write a trace line; without a
// transaction the dictionary keeps only the SELECT analysis. An inactive transaction is started
// before the SELECT analysis (which reads the catalogue through it).
//
// Database errors reach the caller; the statements are released and a transaction started here
// is committed on the way out, on the error path too. The application code of the connection
// (Z_CONEXION.COD_APLICACION), which selects the forms' personal layouts, is read once per
// database connection and forgotten when that database disconnects; loaders on several threads
// (each with its own database objects) may share it.
//
// The dictionary a load produced is kept per connection (what the object is: class, name, form,
// title, statement, table and the arguments) and answered again by the next load of the same
// object while the database's dictionary version (Z_DIC_VERSION, bumped by the triggers of the
// dictionary tables and by every DDL statement) stays the same: that load runs one statement in
// the object's transaction instead of the SELECT analysis and the dictionary reads. Not kept:
// memory tables, the dynamic table (LeerSiempre), dictionaries whose system filters use
// application variables, and what a transaction reads after changing the dictionary itself.
int LeeDicInt(QObject* dataObject, TDicInterno* dictionary, bool allFields, TStringList* pkFields);

// Drops the dictionaries kept for `database`'s connection (the next loads read them again), and
// their number; for tests and benchmarks.
void DicLoaderForgetDictionaries(TIBDatabase* database);
int DicLoaderKeptDictionaries(TIBDatabase* database);
