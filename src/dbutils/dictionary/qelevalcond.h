#pragma once
// Module qelevalcond: evaluates the small boolean conditions of the data dictionary (protection
// and refresh conditions) against the current record of a dataset.
//
// A condition is a sequence of tokens separated by blanks, tabs and line breaks:
//   ( ... )      a group, evaluated as a condition of its own
//   'text'       a text ('' inside stands for one quote); 'NULL' in any case is NULL
//   "NAME"       the value of the dataset's field NAME
//   word         IN, AND, OR, NOT (any case); a field of the dataset (any case); otherwise a text
//                with the word as written (so NULL is NULL)
//   number       "-", "." or a digit, then digits, at most one "." in all ("." is the decimal
//   point) operator     = <> < <= > >=  ("==", "=>" and ">>" are read but refused)
// Operands and the operator may come in any order ("1 = A" and "= A 1" equal "A = 1").
// "X IN (v, ...)" tests X against a list of texts and numbers. AND and OR take the whole rest of
// the text as their right side, so "A AND B OR C" is "A AND (B OR C)", and their left side is a
// comparison or IN test without brackets. NOT negates the whole rest. A lone operand (field,
// text, number, group) is a condition whose value is that operand, boolean or not.
//
// Comparisons: "=" is true for two NULLs; "<>" is true when exactly one side is NULL; "<" is
// false when a side is NULL; "<=", ">" and ">=" order NULL below every value. A text against a
// number compares as numbers when the text is one, otherwise as texts (case-sensitive).

class TDataSet;
class QString;
class Variant;

// Evaluates `condicion` against the current record of `dataSet` (may be null: no fields) and
// stores the value in `result`: a Boolean for a comparison, the operand's own value for a lone
// operand, Unassigned for an empty condition. Raises Exception with "Error de sintaxis para la
// condición '<condition>' ..." on a malformed condition (groups nested, or connectives chained,
// more than 256 deep included), the messages of the quoting helpers for unclosed brackets and
// quotes, and the conversion error for a malformed number; `result` is then left unchanged.
void EvalCondicion(TDataSet* dataSet, const QString& condicion, Variant& result);
