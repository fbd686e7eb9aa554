#pragma once
// Module qeldbutils: database utility routines shared by the framework and the application.
//
// SQL name quoting: QuoteSQLName (fbaccess/sqlnames.h), which the access layer uses too.
//
// Stored-procedure call by name. ExecProc runs "execute procedure" of `procName` (exactly as
// stored in the catalogue) in `transaction`. `inputs` is a one-dimensional variant array of any
// lower bound, matched by position to the procedure's input parameters as the catalogue declares
// them; anything else counts as no inputs. Trailing parameters that have a default of their own
// may be left out (the server fills them in). An input count that fits no call raises
// "Número de parámetros de entrada está mal" before the procedure runs. Null and unassigned
// inputs are SQL NULL. For a binary BLOB parameter a byte array is stored as it is and any other
// value as its text, one byte per character (UTF-8 when a character lies beyond Latin-1).
// `outputs` is unassigned when the procedure returns nothing, else an array indexed from 0 with
// one element per output column: NULL as Null, BLOBs of any sub-type as text, BIGINT as a 64-bit
// integer, other columns as the statement layer reads them. The catalogue is read on every call.
//
// Transaction: an inactive transaction is started and, on success, committed; a transaction the
// caller had started is committed retaining its context when `commitRetaining` is true and the
// call succeeded, and otherwise left alone. A failure never commits: a transaction started here
// is rolled back, the caller's stays open with its earlier work uncommitted. Server errors reach
// the caller unchanged (EIBInterBaseError), as do the client checks (a null transaction raises
// "Transaction not assigned").

#include "fbaccess/sqlnames.h"
#include "platform/rtl/variant.h"

#include <QString>

class TIBTransaction;

void ExecProc(TIBTransaction* transaction, const QString& procName, const Variant& inputs,
              bool commitRetaining, Variant& outputs);
// The same with `commitRetaining` false.
void ExecProc(TIBTransaction* transaction, const QString& procName, const Variant& inputs,
              Variant& outputs);
// The same call by a statement that names the procedure and its inputs in order
// ("execute procedure P(:A, :B)"), without reading the inputs from the catalogue first: for calls
// the program makes at every start or refresh. The inputs are bound in order, texts and numbers
// as given (no binary blobs); outputs and transaction handling as above, `commitRetaining` false.
void ExecProcSQL(TIBTransaction* transaction, const QString& sql, const Variant& inputs,
                 Variant& outputs);
