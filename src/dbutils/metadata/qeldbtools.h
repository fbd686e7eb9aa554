#pragma once
// Module qeldbtools: diagnostic dumps of statements and datasets, the caption of a
// dataset's current record, reopening a dataset on the same record, the tree-view definition of
// a dataset's dictionary, the writers into the database's own logs (Z_REGISTRA_DEPURACION,
// Z_LOG_MSG in db/012_registro.sql), the spreadsheet program's path kept in the database registry,
// and the error of a status vector. None of them keeps state between calls.

#include "base/trace.h"

#include <QString>
#include <cstdint>

class TDataSet;
class TIBSQL;
class TIBTransaction;

// A diagnostic text of a dataset, lines ending with CR LF: "Dataset " + name + "..."; for a
// TIBQuery its SQL and, when prepared, "Parameters:" and "  NAME=" + VarToDebugStr(value) per
// parameter; for a TIBDataSet its SelectSQL and, when prepared, its select parameters in the same
// form (other datasets have no SQL); "SQL: " + the SQL; then, when active, "Fields:" and
// "  NAME=" + VarToDebugStr(value) per field in field order, else "...no activo." (no line end).
// "Dataset not assigned" for no dataset. Never fails on values.
QString DumpDataSet(TDataSet* dataSet);

// A diagnostic text of a statement, lines ending with CR LF: "IBSQL " + name + "..."; when
// prepared "Parameters:" and "  NAME=" + VarToDebugStr(value) per parameter; "SQL: " + text;
// then "...EOF o no activo." (no line end) when no cursor is open or it holds no row, else
// "Fields:" and "  NAME=" + VarToDebugStr(value) per column of the current row.
// "IBSQL not assigned" for no statement. Never fails on values.
QString DumpIBSQL(TIBSQL* sql);

// The caption of the current record of a Firebird dataset with a dictionary (filled by
// LeeDicInterno with its PKFields). The title is `titulo`, or the dictionary's Titulo when
// `titulo` is empty. On an active dataset with a current record the record part is: the texts
// of the visible key fields (PKFields order, empty texts left out) joined with ",", then "-"
// and the text of the first field named exactly RAZON_SOCIAL, NOMBRE or DESCRIPCION when it is
// not empty. The caption is the title + " - " + the record part (either alone when the other is
// empty), followed by " (CONFIRMADO)" when a field CONFIRMADO holds "S" and the caption is not
// empty. Empty for no dataset, other datasets and datasets without dictionary. A value that
// cannot be read counts as empty; never raises.
QString GetTituloRegistro(TDataSet* dataSet, const QString& titulo);

// Closes and opens an active dataset again, with its controls disabled throughout (enabled
// again on every exit). A pending edit is first settled as TDataSet::CheckBrowseMode does
// (posted when modified, cancelled when untouched), so the reopen never drops it; a failed post
// raises before anything is closed.
// With `relocate` and a current record the dataset returns to that record, looked for in turn
// by: the database key (IBX_INTERNAL_DBKEY, when the select reads it and the row has one), the
// values of the PKFields that are fields of the dataset, and, only when neither was available
// (other datasets, no key columns), the values of every field. A locate that raises is traced at
// tlWarning as "Locate error: " + its message and counts as not found.
// True when no relocation was asked, there was no record to return to (closed or empty dataset)
// or the record was found again; false when it was not (deleted row, changed key): the dataset
// is then open on its first row. Failures of the post, close and open pass on; a failed open leaves
// it closed.
bool ReabrirDataSet(TDataSet* dataSet, bool relocate);

// The tree view that the dictionary's TreeView entry of a dataset defines. The entry is written
// as "REF\LABEL", "[REF]\LABEL" (also "[REF]LABEL") or "REF" alone. The members stand for the
// classic routine's outputs: key field = KeyField, tree field = RefField, rest = LabelField,
// plain form = GridVisible, key visible = JoinKeyAndLabel.
struct TTreeViewDef {
    // True when the definition is usable: REF is one character long (a separator that builds
    // the hierarchy from the key itself) or a field of the dataset, LABEL is empty or a field,
    // and exactly one key field qualifies (see KeyField). The other members hold what was read
    // so far when it is false.
    bool Valid = false;
    // The key field: the one visible field among the dataset's PKFields (names that are no
    // field are skipped), or the last of the PKFields when it is a hidden field and no key field
    // is visible. Two visible key fields, or none qualifying, make the definition invalid.
    QString KeyField;
    // REF: the field that points to the parent node (or the one-character separator).
    QString RefField;
    // LABEL: the field shown as the node text; empty for none.
    QString LabelField;
    // False for the bracket form "[REF]...", which hides the grid; true otherwise.
    bool GridVisible = true;
    // The key field's visibility: the node text shows the key together with the label.
    bool JoinKeyAndLabel = true;
};
// Reads the TreeView entry of a Firebird dataset's dictionary (filled by LeeDicInterno with its
// PKFields). No dataset, another dataset, no dictionary or an empty entry give an invalid
// definition with every member at its default. The dataset needs its fields (open, or with
// persistent fields).
TTreeViewDef GetTreeViewDef(TDataSet* dataSet);

// One row of the debug log: the object text cut to 60 characters, the text to 255. With no
// transaction nothing happens. An inactive transaction is started and committed; the caller's
// active one is left active with nothing committed. Database failures pass on, after the
// rollback of a transaction started here.
void RegistrarDepuracion(const QString& objeto, const QString& texto, TIBTransaction* transaction);

// Traces "[" + contexts 2 to 4 joined with ";" (empty ones left out) + "]: " + message at
// `level`, and the detail as a second line when it is not empty; then writes one row of the
// message log through ExecProc in `transaction` (same transaction rules): the level's Spanish
// name in upper case (10 characters), context 1 (20), contexts 2 to 4 (60 each), the message
// (255), the whole detail and "S"/"N" for `flag`; empty texts go as NULL. Database failures
// pass on.
void LogMsg(TTraceLevel level, const QString& contexto1, const QString& contexto2,
            const QString& contexto3, const QString& contexto4, const QString& mensaje,
            const QString& detalle, TIBTransaction* transaction, bool flag);

// The spreadsheet program's path stored for this workstation in the database registry (value
// "EXCEL_PATH" of the key "BRINDEL\OPCIONES\EXPORT"), or empty. A stored path that names no
// existing file is deleted from the registry and gives empty. Registry transaction rules.
QString GetCarpetaExportacion(TIBTransaction* transaction);

// When `status` (a Firebird status vector) reports an error, raises EIBError with the vector's
// SQL code and Firebird code and the message context + " : " followed, for each message text of
// the vector, by CR LF + " -" + the text. A vector without error (or none) raises nothing.
void RaiseStatusError(const QString& context, const std::intptr_t* status);
