#pragma once
// Module sqlnames: quoting of names written into SQL.
//
// SQL name quoting. QuoteSQLName prepares a table, column, procedure or parameter name to be
// written into SQL (dialect 3). The name is trimmed (blanks and control characters at both
// ends). A name already in double quotes, with any inner quotes doubled, is returned as it is.
// A regular name (a letter A-Z first, then letters, digits, "_" and "$"; with `upperOnly` false
// the letters a-z as well) is returned upper-cased (a-z only) without quotes, unless it is a
// reserved word of Firebird 3 or begins with "_" or "$": those, like every other name (lower
// case with `upperOnly`, blanks, a digit first, letters beyond A-Z), are written in double quotes
// with the case kept and inner quotes doubled. Blanks only give the empty text. Never raises.

#include <QString>

QString QuoteSQLName(const QString& name, bool upperOnly);
