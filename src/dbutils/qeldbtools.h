#pragma once
// Module qeldbutils, tools part: diagnostic dumps of statements and datasets, the writers into
// the database's own logs (Z_REGISTRA_DEPURACION, Z_LOG_MSG in db/012_registro.sql), the
// spreadsheet program's path kept in the database registry, and the error of a status vector.
// None of them keeps state between calls.

#include "startup/trace.h"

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
