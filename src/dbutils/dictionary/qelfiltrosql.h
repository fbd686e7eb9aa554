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
// definition; a name it does not know is text.
//
// Filter syntax: "," or, "*" and, "lower..upper" a range (either bound may be left out), a
// leading blank contains, "¿" does not contain, "<", "=", ">" and their pairs compare, a plain
// value starts with (text fields) or equals (numbers, dates), two single quotes alone are the
// empty value (IS NULL; IS NOT NULL with "<>").
//
// The user's values never leave their literal: a single quote inside a value is doubled;
// "<", "=", ">", "?" and "¿" count as operators only before a value and are plain characters
// inside one; the trailing wildcard of a starts-with or contains value belongs to that value
// alone. Numbers are written unquoted only when they are numeric literals, dates are written
// only when they are dates (in the SQL form as 'yyyy-mm-dd', time 'hh:nn:ss'). So every
// condition is a list of "<reference> <operator> <literal>" tests joined by " and " / " or ";
// a caller combining it with another condition puts it in parentheses.
//
// Raises Exception (the filter is not turned into a condition, so the caller never runs a
// partial or widened WHERE) with:
//   "El filtro \"<filter>\" del campo <fieldName> está incompleto: falta un valor."
//       an alternative or range without a value ("5..", "A,", "=")
//   "El filtro \"<filter>\" del campo <fieldName> tiene un operador no válido: <operator>"
//       a comparison other than <, <=, =, >=, >, <>
//   "El valor \"<value>\" del filtro del campo <fieldName> no es un número."
//   "El valor \"<value>\" del filtro del campo <fieldName> no es una fecha válida."
//   "El valor \"<value>\" del filtro del campo <fieldName> no es una hora válida."
// ReplaceVars' own syntax error passes through.
void FiltroToSQL(TDataSet* dataSet, const QString& fieldName, const QString& fieldRef,
                 const QString& filter, bool ignoreCase, QString& condition);
