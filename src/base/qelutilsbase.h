#pragma once
// Base utilities of the start-up subsystem: small text helpers, quoting, name=value items,
// tokens and the parsing of parameter texts into string lists.
//
// Texts are QString and these routines work on its characters (QChar). Positions named in this
// header are 0-based unless a declaration says otherwise. Errors are raised as Exception with the
// program's own message texts.

#include "base/qelclassesbase.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <bitset>
#include <string_view>

class QObject;
struct QMetaObject;
class TStringList;

// A set of 8-bit characters (code points 0 to 255): the quote and delimiter sets of the text
// routines. A QChar above 255 is never a member.
class TQelCharSet {
public:
    TQelCharSet() = default;
    // The bytes of `chars` as Latin-1 characters; a string_view may hold the character 0.
    TQelCharSet(const char* chars) : TQelCharSet(std::string_view(chars)) {}
    TQelCharSet(std::string_view chars);
    // Characters above 255 are left out.
    explicit TQelCharSet(QStringView chars);

    bool Contains(QChar c) const noexcept { return c.unicode() < 256 && bits_[c.unicode()]; }
    bool IsEmpty() const noexcept { return bits_.none(); }
    TQelCharSet& Include(QChar c);
    TQelCharSet& Exclude(QChar c);
    // Set difference and union.
    TQelCharSet operator-(const TQelCharSet& other) const;
    TQelCharSet operator+(const TQelCharSet& other) const;
    bool operator==(const TQelCharSet& other) const noexcept { return bits_ == other.bits_; }

    // Trace form: the members' codes as two upper-case hexadecimal digits in ascending order,
    // nothing between them ({';', '='} gives "3B3D").
    QString TraceString() const;

private:
    std::bitset<256> bits_;
};

// ---- Small text helpers ----------------------------------------------------------------------

// Folds 8-bit text to 7-bit text. A byte below 128 is copied (with printableOnly, bytes below 32
// and 127 are not). A byte not copied is replaced by `replacement`, or by its two upper-case
// hexadecimal digits when `replacement` is empty. With isUTF8 a non-copied byte starts a UTF-8
// sequence: with foldAccents the Spanish letters áÁéÉíÍóÓúÚüÜñÑ become their plain letters, any
// other sequence gives one replacement for its first byte; a malformed byte gives one
// replacement and the warning trace "StringToASCII non UTF-8 found at <1-based byte position>
// <20 bytes of s from 11 before it>" (the excerpt read as UTF-8). Without isUTF8 the bytes are
// Windows-1252 and the same letters are folded. The result is plain ASCII, returned as text.
QString StringToASCII(const QByteArray& s, const QString& replacement = QString(),
                      bool foldAccents = true, bool isUTF8 = true, bool printableOnly = false);
// The same on program text: its UTF-8 bytes.
QString StringToASCII(const QString& s, const QString& replacement = QString(),
                      bool foldAccents = true, bool printableOnly = false);

// Each byte as two upper-case hexadecimal digits; CR LF after every (lineLen / 2)-th byte, also
// after the last byte when the count is a multiple. A lineLen below 2 gives one line without
// line ends.
QString BytesToHexStr(const QByteArray& data, int lineLen);

// s when not longer than maxLen; else, when suffix is shorter than maxLen, the first
// maxLen - suffix.size() characters and suffix; else the first maxLen characters of suffix.
// A negative maxLen counts as 0.
QString TruncateStr(const QString& s, int maxLen, const QString& suffix);

// s without a trailing "_" + integer (CAMPO_2 gives CAMPO); other texts unchanged.
QString StripNumSuffix(const QString& s);
// The same at the last character of s that is in delims; the part kept is trimmed of
// characters up to the blank (codes 0 to 32).
QString StripNumSuffixEx(const QString& s, QStringView delims);

// ccUpper: s in upper case (all letters); ccLower: s with A-Z made lower case (no other
// letters); anything else: s unchanged.
QString ApplyCharCase(const QString& s, TQelCharCase charCase);

// True when TryStrToInt accepts s (leading blanks, a sign, decimal digits in the 32-bit range or
// hexadecimal after "$", "0x" or "x"; nothing may follow). Never raises.
bool IsIntegerStr(QStringView s);

// For trace lines of options: as many "*" as value has characters when name (any case) contains
// "contrasena", "password", "clave" or "pwd"; else value.
QString MaskSecretValue(const QString& name, const QString& value);

// True when a == b, or when they are equal once each loses everything up to and including its
// first ":". Case-sensitive.
bool SameNodeName(QStringView a, QStringView b);

// The first name that no component of owner has (case-sensitive): base, base1, base2, ...; with
// alwaysNumber the candidates start at base0. Empty when owner is null or base is empty.
QString UniqueComponentName(const QObject* owner, const QString& base, bool alwaysNumber);

// The first component of owner, in the owner's order, whose name equals name ignoring case and,
// when aClass is given, whose class is aClass or derives from it. Null when owner is null or name
// is empty.
QObject* FindComponentOfClass(const QObject* owner, const QString& name,
                              const QMetaObject* aClass = nullptr);
template <class T> T* FindComponentOfClass(const QObject* owner, const QString& name) {
    return static_cast<T*>(FindComponentOfClass(owner, name, &T::staticMetaObject));
}

// ---- Quoting ---------------------------------------------------------------------------------

// True when s has at least 2 characters, begins and ends with q and doubles every q in between
// (a doubled q reaching the last character does not close it: q q q is not quoted).
bool IsQuoted(QStringView s, QChar q);
// s quoted with q (inner q doubled) when q is not the character 0, s is not already quoted and
// s contains q or a non-empty delim; else s unchanged.
QString QuoteIfNeeded(const QString& s, QChar q, QStringView delim);
// When s has 2 characters or more, begins with a member of quoteChars and ends with the same
// character: the text up to the first single (not doubled) quote, doubled quotes made single;
// anything after that quote is dropped. Else s unchanged.
QString Dequote(const QString& s, const TQelCharSet& quoteChars);
// s without its two ends when both are ' or both are "; inner quotes kept. Else s unchanged.
QString StripQuotes(const QString& s);
// The 1-BASED position just after the quote that closes a quoted s (s[0] in quoteChars, doubled
// quotes skipped); s.size() + 1 when it closes at the end. 0 when s is not quoted at its start,
// the quote is never closed or quoteChars is empty.
int QuotedEnd(QStringView s, const TQelCharSet& quoteChars);

// ---- Joining ---------------------------------------------------------------------------------

// a + sep + b when both are non-empty, else the non-empty one (or empty). With a quote character
// (not 0) both first pass through QuoteIfNeeded(x, q, sep).
QString ConcatSep(const QString& a, const QString& b, const QString& sep, QChar q = QChar());
// Appends item to a sep-separated list text; only the item is quoted (when q is not 0).
QString AddItemSep(const QString& list, const QString& item, const QString& sep, QChar q = QChar());
// AddItemSep, by default without quoting.
inline QString AddItemStr(const QString& list, const QString& item, const QString& sep,
                          QChar q = QChar()) {
    return AddItemSep(list, item, sep, q);
}

// ---- name=value items ------------------------------------------------------------------------

// The dequoted name of a name=value item: the part before the first "=", or, for a quoted name
// directly followed by "=", the quoted part (which may hold "="). The whole s (dequoted) when
// there is no such "=".
QString NameOfPair(const QString& s, const TQelCharSet& quoteChars);
// The dequoted part after that "="; empty when there is none.
QString ValueOfPair(const QString& s, const TQelCharSet& quoteChars);

// ---- Tokens ----------------------------------------------------------------------------------

// Cuts the first token off s; false (token empty) when s is empty. When q is not 0 and s begins
// with q the token is quoted (a doubled q is one q) and must be followed by delim or the end.
// Otherwise the token runs up to the first delim or the end. delim is skipped and s keeps the
// rest. An empty delim gives an empty token and leaves s as it is.
// An unterminated quoted token raises Exception "GetTokenS(<s cut to 20 with "...">,<delim>):
// token sin terminar(<token so far>)"; s is then unchanged.
bool GetTokenS(QString& s, QString& token, const QString& delim, QChar q);
// As GetTokenS with several delimiters (an empty list means ";"), tried in list order at each
// position (the first match is taken, not the longest), and quote characters (the opening one
// closes the token). Errors, s unchanged: an empty delimiter met while matching raises
// "GetTokenS2(<s cut>,<delims trace form>,<quotes trace form>): delimitador vacío"; an
// unterminated quoted token or one not followed by a delimiter or the end raises
// "GetTokenS2(<s cut>,<delims>,<quotes>): token sin terminar(<token so far>)".
bool GetTokenS2(QString& s, QString& token, const QStringList& delims,
                const TQelCharSet& quoteChars);

// Trace form of a list of texts: "[" + the items joined with AddItemSep(";", '"') + "]".
QString StringListTraceString(const QStringList& items);

// ---- Parameter texts into string lists -------------------------------------------------------

// Parses s, a list of items separated by characters of delims whose parts may be quoted with a
// character of quotes and may be name + nameValueDelim + value, into list. Nothing happens when
// list is null or s is empty. With clearFirst the list is emptied first. With keepDuplicates
// every item is added; otherwise name=value items set the list's value (an empty value removes
// the name) and plain items are added when the list does not hold them yet. With trim, blanks
// (tab, LF, CR, space not in delims or quotes) are skipped before each part and removed after an
// unquoted part. A CR before an LF delimiter is dropped. The list's name/value separator becomes
// nameValueDelim; items added before an error stay in the list. Errors (Exception):
//  "StringToList: no se puede usar #0 como delimitador o marcador de strings"
//  "StringToList: no se puede cambiar el delimitador nombre/valor a X porque ya está en Y"
//  "StringToList: Cadena citada sin Q de cierre (<s>)."
//  "StringToList: Cadena citada sin separador detrás (<s>)."
//  "StringToList: Cadena errónea nombre=valor¿=valor? (<s>)."
void StringToList(const QString& s, TStringList* list, bool clearFirst, bool keepDuplicates,
                  const TQelCharSet& delims, const TQelCharSet& quotes, QChar nameValueDelim,
                  bool trim);

// Checks a Spanish tax identifier (NIF, NIE or CIF) and proposes its corrected form.
// `nif` is upper-cased (a to z). When it has a known shape, `nif` becomes its normalised form
// (separators removed), `corrected` the form with the computed check character, and the result is
// true exactly when the two are equal; the NIF/NIE number is zero-filled to seven digits.
// A text beginning with two letters A-Z is a foreign number: true, `corrected` = `nif`.
// Otherwise (no digits, unknown prefix, too few or too many digits) the result is false, `nif`
// keeps its upper-cased form and `corrected` is left as it was. Never raises.
bool ValidarNIF(QString& nif, QString& corrected);
