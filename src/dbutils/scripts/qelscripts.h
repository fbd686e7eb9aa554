#pragma once
// Module qelscripts: the SQL script reader that splits a script into
// statements the way a command-line SQL tool does, and the text templates filled from a dataset's
// fields and a name=value list.

#include <QString>

class QIODevice;
class TDataSet;
class TStringList;

// Reads the next statement of an SQL script from the stream's current position, one byte at a
// time, and leaves the stream just after it (or where an error was found).
//
// - `terminator` ends statements; "SET TERM x <terminator>" (a statement of exactly those three
//   words) changes it to the one character x for this and later calls and is not returned.
//   A longer x raises "Linea <lineNumber>: Error en el comando SET TERM".
// - Terminators and keywords inside '...' and "..." strings, "--" line comments and "/* */"
//   block comments do not count. An unclosed block comment raises "Parser error: Comment not
//   closed.", an unclosed string "Parser error: String (') not closed." (or with a double quote).
//   Comments before a statement are skipped; comments inside it are kept in its text; a
//   statement made of comments only is no statement.
// - A statement whose only two words are COMMIT WORK ends at the line end without terminator
//   and is returned as "COMMIT".
// - A statement whose first word is FOREACH holds a block: from "DO BEGIN" its body runs, over
//   the terminators of the inner statements, up to a statement that is the word END alone; the
//   terminator after that END ends the whole statement.
// - `lineNumber` grows by one per line feed read (start it at 1 for 1-based numbers);
//   `startLine` receives the line number at which the returned statement began.
// - `endChar` is '\0' for callers (the block form uses it internally).
// - The statement comes without its terminator, trimmed, decoded from `codePage` (65001 UTF-8,
//   the Windows sets, 28591, or 65535: one byte per character). An empty statement means that the
//   script is exhausted (a null stream reads as an exhausted script). An unsupported code page
//   raises before anything is read.
// Traces the statement at tlTrace, comments and strings at tlAll.
void ParseInput(QIODevice* stream, char& terminator, int& lineNumber, int& startLine, char endChar,
                unsigned codePage, QString& statement);

// Expands `plantilla` into `result` with the fields of `dataset` and the name=value lines of
// `values` (either may be null).
//
// Conditional sections "{IFDEF NAME}", "{IFDEF NAME op VALUE}" (op one of <> >= <= > < =),
// "{ELSE}" and "{ENDIF}" (any case, nested) are resolved first. NAME is a field of the dataset
// or a name of the list (quotes around its value removed, an empty value is null); a null value
// takes the ELSE part, no operator or no VALUE the THEN part. With an operator VALUE is converted
// to NAME's type and compared as "VALUE op value" (VALUE on the left: "{IFDEF X>5}" holds when 5
// is greater than X). A missing "}" raises "Falta '}' en un IFDEF de la plantilla"; a missing
// {ENDIF} lets the section run to the end.
//
// Then the text is expanded:
// - "{$hh..}": the characters with those hexadecimal codes ("La cadena HEX "..." está mal
//   formada." for an odd count or a bad pair).
// - "{[DATASET.]NAME[|[L|R|<|>][WIDTH][|FORMAT]]}": the value of NAME, formatted with FORMAT
//   (text, number or date-time format after its type), cut and padded to WIDTH; "<" and ">"
//   wrap a longer text at a blank and print the rest on continuation lines below it. DATASET
//   names the template dataset or another dataset of its owner. A missing "}" raises "Falta '}'
//   en la definición de una variable de la plantilla.", a width that is not a number "La longitud
//   no es numérica en la variable <text>.".
// - "#NAME|<type><width>": a fixed field; type D "0.00#", E "0.000", I "0" (right-aligned), T a
//   date-time pattern by width, others plain text (left-aligned). A "#" followed by no name is
//   kept as it is.
// - "\{" and "\#" give the character itself; "\" at a line end declares the next line as the
//   continuation line on which the rests of wrapped values are printed.
// A name without value gives WIDTH blanks. Conversion errors of values pass on.
void AplicarPlantilla(const QString& plantilla, TDataSet* dataset, const TStringList* values,
                      QString& result);
