#pragma once
// Module qeldbregistry: named settings kept in the company database instead of on
// the workstation, stored behind the procedures Z_REG_SET_VALOR, Z_REG_GET_VALOR and
// Z_REG_DEL_VALOR (db/012_registro.sql).
//
// A value is addressed by scope flags, a key path (sections separated by "\", at most 254
// characters) and a value name (at most 60). Flags: bit 1 (value 1) per current database user,
// bit 2 (value 2) per current workstation, 0 common to everybody; the database resolves who the
// current user and workstation are.
//
// Failures: a longer key or name raises "El parámetro es demasiado largo." before anything else
// (nothing is started); a null transaction raises "Transaction not assigned". Database errors
// pass on unchanged.
//
// Transaction: an inactive transaction is started and committed at the end; one the caller had
// started ends with a commit retaining its context, so it stays active. On every failure a
// transaction started here is rolled back (never left open) and the caller's is left untouched.

#include "platform/rtl/variant.h"

#include <QString>

class TIBTransaction;

// The scope roots the procedures receive.
QString DBRegRoot(int flags);

// Writes `value` by its variant type: small integer, integer, Boolean and byte as an integer;
// single, double and currency as a double; date as a timestamp; 8-bit text (varString) as text.
// Any other type (empty, null, 16-bit text, 64-bit integer, ...) raises "Error de conversión.".
void DBRegSetValor(int flags, const QString& key, const QString& valueName,
                   TIBTransaction* transaction, const Variant& value);

// True when the value exists. `value` then takes the stored value (integer, double, date or
// 8-bit text); a stored row without any value leaves it unchanged, and a row that holds only a
// binary blob raises "Blob de momento no funciona.". False leaves `value` unchanged.
bool DBRegGetValor(int flags, const QString& key, const QString& valueName,
                   TIBTransaction* transaction, Variant& value);

// Deletes the value; a value that does not exist is no error.
void DBRegDelValor(int flags, const QString& key, const QString& valueName,
                   TIBTransaction* transaction);
