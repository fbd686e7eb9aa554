#pragma once
// Base utilities of the start-up subsystem.

#include <QString>

// Checks a Spanish tax identifier (NIF, NIE or CIF) and proposes its corrected form.
// `nif` is upper-cased (a to z). When it has a known shape, `nif` becomes its normalised form
// (separators removed), `corrected` the form with the computed check character, and the result is
// true exactly when the two are equal; the NIF/NIE number is zero-filled to seven digits.
// A text beginning with two letters A-Z is a foreign number: true, `corrected` = `nif`.
// Otherwise (no digits, unknown prefix, too few or too many digits) the result is false, `nif`
// keeps its upper-cased form and `corrected` is left as it was. Never raises.
bool ValidarNIF(QString& nif, QString& corrected);
