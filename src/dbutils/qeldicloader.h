#pragma once
// Module qeldicloader: the dictionary loader. LeeDicInt fills a dataset's, statement's or memory
// table's data dictionary (TDicInterno) from the SELECT analysis of its statement and from the
// dictionary tables of the database (Z_DIC_TABLAS, z_dic_campos, z_campos_protegidos,
// Z_FORM_CAMPO...). The dataset layer calls it through LeeDicInterno whenever a dictionary is
// (re)loaded; forms, grids, filters and field classes then read only the dictionary.

class QObject;
class TDicInterno;
class TStringList;

// Fills `dictionary` (already cleared by the caller) for `dataObject`: a TIBCustomDataSet
// descendant, a TIBSQL or a TQelMemoryTable (recognised by class name). `allFields` builds the
// dictionary from every column of the main table instead of the analysed SELECT. `pkFields`,
// when given, receives the main table's primary-key columns in key order. Answers 0. Objects of
// other kinds, or no dictionary, only write a trace line. Database errors reach the caller; a
// transaction started here is committed on the way out.
int LeeDicInt(QObject* dataObject, TDicInterno* dictionary, bool allFields, TStringList* pkFields);
