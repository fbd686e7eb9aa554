#pragma once
// Module qelfiltrosql: the filter a user types under a grid column (or a field's system filter
// from the dictionary) turned into a condition: SQL for a Firebird dataset, an expression in the
// memory table's filter syntax (field names in square brackets) for any other dataset.

#include <QString>

class TDataSet;

// Condition for field `fieldName` of `dataSet` from the typed `filter`, written with `fieldRef`
// as the field reference (for example an alias-qualified column). `ignoreCase` folds case and
// accents (not for code fields). Application variables ("@NAME") are replaced first; an empty
// text gives an empty condition. The field's kind (text, number, date) comes from the dataset's
// field of that name or, when it has no fields yet (prepared, not open), from its field
// definition (then folding too, with the dictionary telling a code column); a name it does not
// know is text.
//
// Folding on a Firebird dataset reads the column in a case- and accent-insensitive collation of
// a character set that holds its text: a column stored in ISO8859_1 (or NONE, ASCII, OCTETS) is
// cast to ISO8859_1 with COLLATE ES_ES_CI_AI, any other (UTF8, WIN1252, ...) is cast to UTF8
// with COLLATE UNICODE_CI_AI. The column's set is read from the catalogue (the database's
// default for an expression) with the dataset's transaction; without a prepared statement and a
// connected database the ISO8859_1 form is written.
//
// Filter syntax: "," or, "*" and, "lower..upper" a range (either bound may be left out), a
// leading blank contains, "¿" does not contain, "<", "=", ">" and their pairs compare, a plain
// value starts with (text fields) or equals (numbers, dates), two single quotes alone are the
// empty value (IS NULL; IS NOT NULL with "<>"; in the memory table's syntax a text field's empty
// value is NULL or the empty text, "([F] IS NULL or [F]='')", and "<>" the opposite).
//
// The user's values never leave their literal: a single quote inside a value is doubled;
// "<", "=", ">", "?" and "¿" count as operators only before a value and are plain characters
// inside one; the trailing wildcard of a starts-with or contains value belongs to that value
// alone. Numbers are written unquoted only when they are numeric literals, dates are written
// only when they are dates (in the SQL form as 'yyyy-mm-dd', time 'hh:nn:ss'). So every
// condition is a list of "<reference> <operator> <literal>" tests (or the bracketed empty-text
// test above) joined by " and " / " or "; a caller combining it with another condition puts it
// in parentheses.
//
// Raises Exception (the filter is not turned into a condition, so the caller never runs a
// partial or widened WHERE) with:
//   "El filtro \"<filter>\" del campo <fieldName> está incompleto: falta un valor."
//       an alternative or range without a value ("5..", "A,", "=")
//   "El filtro \"<filter>\" del campo <fieldName> tiene un operador no válido: <operator>"
//       a comparison other than <, <=, =, >=, >, <>; also a contains / does-not-contain marker
//       with a comparison on a number, date or time field (<operator> is then all that was
//       typed before the value)
//   "El valor \"<value>\" del filtro del campo <fieldName> no es un número."
//       also a contains / does-not-contain pattern on a number field with a character outside
//       ASCII (the engine cannot match a number's text against it)
//   "El valor \"<value>\" del filtro del campo <fieldName> está fuera de rango."
//       SQL form only: a number the engine cannot compare with the column (beyond a double, or
//       beyond a 64-bit integer at the column's or its own decimals, or over 18 decimals)
//   "El valor \"<value>\" del filtro del campo <fieldName> no es una fecha válida."
//   "El valor \"<value>\" del filtro del campo <fieldName> no es una hora válida."
//       also, SQL form only, a contains / does-not-contain pattern with a character outside
//       ASCII on a date or time field (a date's text cannot hold it)
// ReplaceVars' own syntax error passes through.
void FiltroToSQL(TDataSet* dataSet, const QString& fieldName, const QString& fieldRef,
                 const QString& filter, bool ignoreCase, QString& condition);
