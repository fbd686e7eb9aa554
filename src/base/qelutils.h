#pragma once
// The framework's small text machinery: stepping over quoted strings and SQL comments, matching
// brackets, the configurable tokenizer that splits SQL texts, filters, conditions and template
// lines, word routines over delimiter sets, the process-wide application variables with "@NAME"
// substitution, and the signer names of the web-service configuration.
//
// Positions are 0-based indexes into the text (token positions included); word numbers count
// from 1. Delimiter and quote characters are Latin-1 characters (code points up to 255).

#include "base/qelutilsbase.h"

#include <QList>
#include <QString>
#include <functional>

class TObject;
class TStringList;

// ---- Strings and comments -------------------------------------------------------------------

// Kinds of text SkipStringOrComment steps over, as flag bits; a flag set is their sum.
enum TQelSkipFlag {
    sfSingleQuoted = 2, // 'text', '' inside standing for one quote       (kind 1)
    sfDoubleQuoted = 4, // "text"                                           (kind 2)
    sfBlockComment = 8, // /* ... */, quoted strings inside skipped; /*/ is complete (kind 3)
    sfLineComment = 16, // -- up to and including the next LF, or the end   (kind 4)
};

// When a text of a kind in `flags` starts at `pos`, moves `pos` just after it and returns its
// kind (1 to 4); otherwise returns 0 and leaves `pos`. Unclosed texts raise Exception:
// "String abierto en '<s>'", "Quoted string abierto en '<s>'",
// "Bloque de comentario abierto en '<s>'".
int SkipStringOrComment(const QString& s, qsizetype& pos, int flags);

// The index of the ")" that closes the "(" at `pos` (after blanks, TAB, LF and CR when
// `skipBlanks`); -1 when no "(" is there. Texts of the kinds in `flags` are stepped over.
// An unclosed bracket raises Exception "Paréntesis sin cerrar en '<s>'". Traced at tlTrace.
qsizetype FindMatchingBracket(const QString& s, qsizetype pos, bool skipBlanks, int flags);

// ---- Tokenizer ------------------------------------------------------------------------------

// A token and the index in the analysed text where it starts, so that the text between tokens
// can be read back (GetOriginalString).
struct TStrToken {
    QString Text;
    qsizetype Pos = 0;
    bool operator==(const TStrToken&) const = default;
};
Q_DECLARE_TYPEINFO(TStrToken, Q_RELOCATABLE_TYPE);
using TStrTokenList = QList<TStrToken>;

// Splits `s` into `tokens` (emptied first).
//
// delimSpec: one or more items, each in double quotes, separated by exactly `";"`. An item is a
// kind digit (0 the delimiter separates and is dropped; 1 it separates and is stored as a token
// of its own; 2 it stops the analysis; other digits as 0), then ":" or ")" (")" adds blank, TAB,
// LF and CR to each of the item's delimiters, so whitespace around them belongs to them), then
// either a list of characters, each a delimiter of its own, or "X=chars": one delimiter named X
// made of X and chars. Example: "0: \t\n\r";"1)()=" drops whitespace and stores "(", ")" and
// "=" as tokens. A delimiter extends over the following characters while one delimiter, the
// first in the order given, contains them all; a one-character delimiter does not take in
// a repetition of itself ("((" is two tokens).
//
// upperCase upper-cases token text outside kept strings; trimTokens trims each token; maxTokens
// (-1 for no limit) stops after that many tokens; keepFlags / dropFlags (TQelSkipFlag sums) name
// the texts kept whole inside the current token and those left out; the analysis also stops
// after a token equal to a non-empty stopToken. addEmpty stores empty tokens too (between two
// delimiters, or before a delimiter at the start). `rest` receives the text not analysed.
//
// Every failure raises Exception "TokenizeStr exception: <message>" with `rest` emptied; the
// delimiter list's own errors are "TokenizeStr: syntax error for parameter '<item>', missing ':'
// or ')' at position 2 (<delimiter list from that item on>)" and "TokenizeStr: wrong delimiter
// type for delimiter '<item>'".
void TokenizeStr(const QString& s, const QString& delimSpec, bool upperCase, bool trimTokens,
                 int maxTokens, TStrTokenList& tokens, int keepFlags, int dropFlags,
                 const QString& stopToken, bool addEmpty, QString& rest);

// The text of `s` from the start of token fromIdx up to the start of token toIdx (to the end of
// `s` when toIdx is the count), trimmed when `trim`; empty when fromIdx == toIdx. Other indexes
// outside 0..count-1 (fromIdx) and 0..count (toIdx) raise Exception
// "GetOriginalString list index out of bounds (fromIdx:<f>/toIdx:<t>) for '<s>'".
QString GetOriginalString(const TStrTokenList& tokens, const QString& s, int fromIdx, int toIdx,
                          bool trim);

// The index of the first item equal to `text` (case-sensitive) at or after `start`; -1 when none.
int IndexOfFrom(const TStrTokenList& tokens, const QString& text, int start);
int IndexOfFrom(const TStringList& list, const QString& text, int start);

// ---- Words ----------------------------------------------------------------------------------

// Cuts the text up to the first delimiter off `s` into `word`; `s` keeps what follows that
// delimiter. False (word empty) when `s` was empty, so a final delimiter gives no empty word.
bool CutFirstWord(QString& s, QString& word, const TQelCharSet& delims);

// Words are the runs of characters outside `delims`. Without emptyWords runs of delimiters count
// as one and leading or trailing delimiters start or end nothing; with emptyWords every
// delimiter ends a word (";a;;b;" has 5 words, the first and the last empty; "" has 1).
int CountWords(const QString& s, const TQelCharSet& delims, bool emptyWords);
// The n-th word (from 1) by the rules of CountWords; empty when there is none.
QString ExtractWordN(const QString& s, int n, const TQelCharSet& delims, bool emptyWords);
// The number (from 1) of the first word, empty words not counted, equal to `word`; 0 when none.
int WordPosition(const QString& s, const QString& word, const TQelCharSet& delims);

// ---- Application variables ------------------------------------------------------------------
// One process-wide list of NAME=value lines, used from the main thread only. Names are
// upper-cased; values are stored trimmed.

// Sets (or adds) the variable; a given object is attached to it and owned by the list, which
// releases it when replaced or at the end of the program.
void SetVar(const QString& name, const QString& value, TObject* obj = nullptr);
// The variable's value: the provider (when set) is asked first, then the list; empty when none.
QString GetVar(const QString& name);

// Answers GetVar before the list: true and `value` set when it knows `name` (upper-cased).
using TQelVarProvider = std::function<bool(const QString& name, QString& value)>;
// Installs the provider, once at start-up; an empty function removes it.
void SetVarProvider(TQelVarProvider provider);

// `text` with every "@NAME" (letters A-Z, a-z, digits, "_") replaced by GetVar(NAME). The
// character that ends a reference is consumed with it ("@A b" gives "5b" when A is 5); a
// reference at the end is replaced too. "@FECHA_ACTUAL(expr)" is replaced by ParseFecha's text
// for "FE(expr)" relative to now; an unclosed "(" writes nothing. A "@" inside a reference raises
// Exception "Error de sintaxis en el variable <text>".
QString ReplaceVars(const QString& text);

// A count and its noun as a sentence says it: "1 registro", "0 registros", "2 registros".
QString Contar(qint64 n, const QString& singular, const QString& plural);

// ---- Signers --------------------------------------------------------------------------------

enum TQelDep { sdNone, sdAutoFirma, sdChilkat };
// "AUTOFIRMA" and "CHILKAT" (exact case) give their signer, anything else sdNone.
TQelDep StrToQelDep(const QString& s);
