/*
 * Text routines shared by the rest of the program: checking Spanish tax numbers, character sets,
 * reducing text to ASCII, quoting, cutting delimited texts and loading them into string lists.
 * Quoting follows one convention throughout: QuoteIfNeeded doubles the inner quotes, and
 * ReadQuoted undoes that for Dequote, GetTokenS, GetTokenS2 and StringToList. Delimiters and quote
 * characters mostly travel as TQelCharSet values, which cover the codes 0 to 255. GetTokenS and
 * GetTokenS2 consume the caller's string from the front, so they are called in a loop until they
 * return false. Nothing is remembered between calls; syntax errors in delimited texts are raised
 * as Exception.
 */
#include "base/qelutilsbase.h"

#include "base/trace.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/sysutils.h"

#include <QObject>
#include <QSet>
#include <exception>

namespace {

// Accepts A to Z only; unlike QChar::isUpper it refuses Ñ and accented capitals.
bool IsAsciiUpper(QChar c) {
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

} // namespace

// Splits the text into leading letters, digits and trailing letters, computes the check character
// and compares the rebuilt number with what was written. Separators are dropped, so "12.345.678-z"
// becomes "12345678Z" in nif and the result is true; "12345678" gives false with corrected
// "12345678Z". When false comes from an early return, corrected is untouched and nif has only been
// upper-cased.
bool ValidarNIF(QString& nif, QString& corrected) {
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNÑOPQRSTUVWXYZ");

    for (QChar& c : nif)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    // Two leading letters are accepted as they stand, with no check character computed.
    if (nif.size() >= 2 && IsAsciiUpper(nif[0]) && IsAsciiUpper(nif[1])) {
        corrected = nif;
        return true;
    }

    QString prefix, digits, suffix;
    bool letterAfterDigit = false;
    for (QChar c : nif) {
        // Ñ counts as a letter here, so it lands in the prefix or suffix instead of being dropped
        // like a separator. It is missing from kAlphabet, so a suffix of Ñ does not set
        // letterGiven.
        if (kLetters.contains(c)) {
            if (digits.isEmpty())
                prefix += c;
            else {
                suffix += c;
                letterAfterDigit = true;
            }
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Digits written after the check letter do not belong to the number.
            if (!letterAfterDigit)
                digits += c;
        }
    }
    if (digits.isEmpty())
        return false;
    const QString normalised = prefix + digits + suffix;
    const bool letterGiven = !suffix.isEmpty() && kAlphabet.contains(suffix);

    QString candidate;
    if (prefix.size() == 1 && QStringLiteral("ABCDEFGHPQSNJRUVW").contains(prefix[0])) {
        // CIF: seven digits; anything after them is the check character as written.
        if (digits.size() < 7)
            return false;
        // An eighth digit is the check digit as written. It is already part of normalised, so
        // cutting it here leaves it out of the sum but not out of the final comparison.
        digits.truncate(7);
        int sum = 0;
        for (int i = 0; i < 7; ++i) {
            const int d = digits[i].digitValue();
            // The 1st, 3rd, 5th and 7th digits are doubled and the two digits of the result added
            // up, which equals subtracting 9 from 10 upwards. For 1234567 the terms are 2, 2, 6,
            // 4, 1, 6 and 5, together 26.
            if (i % 2 == 0) {
                const int twice = 2 * d;
                sum += twice >= 10 ? twice - 9 : twice;
            } else {
                sum += d;
            }
        }
        // The distance to the next multiple of ten: 26 gives 4. The outer remainder turns the 10
        // of a sum ending in 0 into 0, which keeps the index into the ten letters below in range.
        const int control = (10 - sum % 10) % 10;
        QChar check;
        // The same control value is written as a letter or a digit: 4 is "D" or "4". Prefixes P,
        // Q, S and R take the letter; the others take it only when the input itself ended in
        // letters.
        if (QStringLiteral("PQSR").contains(prefix[0]) || letterGiven)
            check = QLatin1Char("JABCDEFGHI"[control]);
        else
            check = QLatin1Char(char('0' + control));
        candidate = prefix + digits + check;
    } else {
        // NIF and NIE: the prefix of Y and Z stands for a leading 1 and 2 of the number.
        if (digits.size() > 8)
            return false;
        if (!prefix.isEmpty() && !QStringList{"X", "M", "K", "L", "Y", "Z"}.contains(prefix))
            return false;
        QString numberText = digits;
        if (prefix == QLatin1String("Y"))
            numberText.prepend(QLatin1Char('1'));
        else if (prefix == QLatin1String("Z"))
            numberText.prepend(QLatin1Char('2'));
        const qint64 number = numberText.toLongLong();
        // The remainder picks one of the 23 letters: 12345678 leaves 14, which is "Z". With a
        // prefix, Y1234567 is computed as 11234567, leaves 10 and gets "X".
        const qint64 r = number % 23;
        const QChar check = QLatin1Char("TRWAGMYFPDXBNJZSQVHLCKE"[r]);
        // The digits are padded with zeros to seven in the candidate only. Input "5M" therefore
        // returns false, with "0000005M" offered as the corrected form.
        candidate = prefix + digits.rightJustified(7, QLatin1Char('0')) + check;
    }
    corrected = candidate;
    nif = normalised;
    return corrected == normalised;
}

// ---- TQelCharSet ------------------------------------------------------------------------------

TQelCharSet::TQelCharSet(std::string_view chars) {
    // The cast keeps bytes from 128 up from becoming negative indexes where char is signed. Each
    // byte is taken as one character code, so a UTF-8 encoded "ñ" would add two unrelated members.
    for (char c : chars)
        bits_.set(static_cast<unsigned char>(c));
}

TQelCharSet::TQelCharSet(QStringView chars) {
    // The set has 256 bits, so characters above U+00FF are passed over without an error; Include
    // and Exclude do the same.
    for (QChar c : chars)
        if (c.unicode() < 256)
            bits_.set(c.unicode());
}

TQelCharSet& TQelCharSet::Include(QChar c) {
    if (c.unicode() < 256)
        bits_.set(c.unicode());
    return *this;
}

TQelCharSet& TQelCharSet::Exclude(QChar c) {
    if (c.unicode() < 256)
        bits_.reset(c.unicode());
    return *this;
}

TQelCharSet TQelCharSet::operator-(const TQelCharSet& other) const {
    TQelCharSet result;
    result.bits_ = bits_ & ~other.bits_;
    return result;
}

TQelCharSet TQelCharSet::operator+(const TQelCharSet& other) const {
    TQelCharSet result;
    result.bits_ = bits_ | other.bits_;
    return result;
}

namespace {

QChar HexDigit(unsigned v) {
    return QLatin1Char("0123456789ABCDEF"[v & 15]);
}

void AppendHex(QString& out, unsigned char byte) {
    out += HexDigit(byte >> 4);
    out += HexDigit(byte);
}

} // namespace

// Lists the members as two hex digits each in ascending code order, whatever order they were added
// in: the set of ";" and "," reads "2C3B". This keeps control characters legible in traces and
// error messages.
QString TQelCharSet::TraceString() const {
    QString result;
    for (unsigned c = 0; c < 256; ++c)
        if (bits_[c])
            AppendHex(result, static_cast<unsigned char>(c));
    return result;
}

// ---- Small text helpers -----------------------------------------------------------------------

namespace {

// The plain letter of a Spanish accented letter given by its Latin-1 / Windows-1252 code.
QChar FoldedLetter(unsigned code) {
    switch (code) {
    case 0xE1:
        return QLatin1Char('a');
    case 0xC1:
        return QLatin1Char('A');
    case 0xE9:
        return QLatin1Char('e');
    case 0xC9:
        return QLatin1Char('E');
    case 0xED:
        return QLatin1Char('i');
    case 0xCD:
        return QLatin1Char('I');
    case 0xF3:
        return QLatin1Char('o');
    case 0xD3:
        return QLatin1Char('O');
    case 0xFA:
    case 0xFC:
        return QLatin1Char('u');
    case 0xDA:
    case 0xDC:
        return QLatin1Char('U');
    case 0xF1:
        return QLatin1Char('n');
    case 0xD1:
        return QLatin1Char('N');
    default:
        return QChar();
    }
}

// Length of the UTF-8 sequence at p (avail bytes left): 1 below 128, 2 to 4 for a well-formed
// multi-byte sequence, 0 when the byte cannot start one or its continuation bytes are wrong.
int Utf8SequenceLength(const unsigned char* p, qsizetype avail) {
    const unsigned char lead = p[0];
    int len;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        len = 3;
    else if (lead >= 0xF0 && lead <= 0xF7)
        len = 4;
    else
        return 0;
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the data
    // is reported as malformed instead of being read past the end.
    if (avail < len)
        return 0;
    for (int k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return len;
}

bool IsBlankOrControl(QChar c) {
    return c.unicode() <= 32;
}

QString TrimBlanks(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlankOrControl(s[b]))
        ++b;
    while (e > b && IsBlankOrControl(s[e - 1]))
        --e;
    return s.mid(b, e - b).toString();
}

} // namespace

// Copies plain ASCII, folds the letters known to FoldedLetter when asked, and puts the replacement
// for the rest; an empty replacement writes the hex code of the byte instead. With printableOnly,
// control characters (TAB, CR and LF included) and code 127 are replaced too. A well-formed UTF-8
// sequence is replaced once, not once per byte.
QString StringToASCII(const QByteArray& s, const QString& replacement, bool foldAccents,
                      bool isUTF8, bool printableOnly) {
    QString result;
    result.reserve(s.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.constData());
    const qsizetype n = s.size();
    auto substitute = [&](unsigned char byte) {
        if (replacement.isEmpty())
            AppendHex(result, byte);
        else
            result += replacement;
    };
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = bytes[i];
        const bool control = printableOnly && (c < 32 || c == 127);
        if (c < 128 && !control) {
            result += QLatin1Char(char(c));
            ++i;
            continue;
        }
        if (!isUTF8) {
            const QChar folded = foldAccents ? FoldedLetter(c) : QChar();
            if (folded.isNull())
                substitute(c);
            else
                result += folded;
            ++i;
            continue;
        }
        const int len = Utf8SequenceLength(bytes + i, n - i);
        if (len == 0) {
            // The level is tested first so that the excerpt is built only when it will be traced.
            // The position reported is 1-based.
            if (TraceEnabled(tlWarning)) {
                const qsizetype start = qMax<qsizetype>(0, i - 11);
                Trace(tlWarning, QStringLiteral("StringToASCII non UTF-8 found at ") +
                                     QString::number(i + 1) + QLatin1Char(' ') +
                                     QString::fromUtf8(s.mid(start, 20)));
            }
            // Only the offending byte is consumed, so decoding picks up again at the next byte.
            substitute(c);
            ++i;
            continue;
        }
        // Two-byte sequences starting C3 encode U+00C0..U+00FF: the second byte + 0x40.
        const QChar folded =
            foldAccents && len == 2 && c == 0xC3 ? FoldedLetter(bytes[i + 1] + 0x40u) : QChar();
        if (folded.isNull())
            substitute(c);
        else
            result += folded;
        i += len;
    }
    return result;
}

QString StringToASCII(const QString& s, const QString& replacement, bool foldAccents,
                      bool printableOnly) {
    return StringToASCII(s.toUtf8(), replacement, foldAccents, true, printableOnly);
}

QString BytesToHexStr(const QByteArray& data, int lineLen) {
    // lineLen counts hex digits and each byte takes two, so an odd length is rounded down: 5 gives
    // two bytes a line. Below 2 there are no line breaks at all.
    const int perLine = lineLen / 2;
    QString result;
    result.reserve(data.size() * 2 + (perLine > 0 ? data.size() / perLine * 2 : 0));
    int inLine = 0;
    for (char b : data) {
        AppendHex(result, static_cast<unsigned char>(b));
        // The break follows every full line, the last one included: four bytes with lineLen 4 give
        // two lines, each ending in CR LF.
        if (perLine > 0 && ++inLine == perLine) {
            result += QLatin1String("\r\n");
            inLine = 0;
        }
    }
    return result;
}

// The suffix counts towards maxLen: "abcdefghij" cut to 8 with "..." gives "abcde...". When the
// suffix alone fills the limit, it is cut instead and nothing of the text remains; a negative
// limit counts as 0.
QString TruncateStr(const QString& s, int maxLen, const QString& suffix) {
    maxLen = qMax(0, maxLen);
    if (s.size() <= maxLen)
        return s;
    if (suffix.size() < maxLen)
        return s.left(maxLen - suffix.size()) + suffix;
    return suffix.left(maxLen);
}

// Only the part after the last "_" is examined, so "TABLA_1_2" gives "TABLA_1", and "TABLA_X"
// comes back unchanged.
QString StripNumSuffix(const QString& s) {
    const qsizetype p = s.lastIndexOf(QLatin1Char('_'));
    if (p >= 0 && IsIntegerStr(QStringView(s).mid(p + 1)))
        return s.left(p);
    return s;
}

// Like StripNumSuffix with a choice of delimiters, where the last one found decides. The remaining
// text is trimmed, but a text without a numeric suffix is returned untrimmed.
QString StripNumSuffixEx(const QString& s, QStringView delims) {
    qsizetype p = s.size() - 1;
    while (p >= 0 && !delims.contains(s[p]))
        --p;
    if (p >= 0 && IsIntegerStr(QStringView(s).mid(p + 1)))
        return TrimBlanks(QStringView(s).left(p));
    return s;
}

QString ApplyCharCase(const QString& s, TQelCharCase charCase) {
    switch (charCase) {
    case ccUpper:
        return s.toUpper();
    case ccLower: {
        // Lower case touches A to Z only, so Ñ and accented capitals stay as they are, whereas
        // ccUpper converts the full Unicode range.
        QString result = s;
        for (QChar& c : result)
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                c = QChar(c.unicode() + ('a' - 'A'));
        return result;
    }
    default:
        return s;
    }
}

bool IsIntegerStr(QStringView s) {
    int value;
    return TryStrToInt(s.toString(), value);
}

QString MaskSecretValue(const QString& name, const QString& value) {
    static const QLatin1String kSecretWords[] = {QLatin1String("contrasena"),
                                                 QLatin1String("password"), QLatin1String("clave"),
                                                 QLatin1String("pwd")};
    // A match anywhere in the name is enough, in either case: "DB_PASSWORD" with "abc" yields
    // "***". Other values pass through unchanged.
    for (const QLatin1String& word : kSecretWords)
        if (name.contains(word, Qt::CaseInsensitive))
            return QString(value.size(), QLatin1Char('*'));
    return value;
}

// Namespace prefixes are ignored on both sides, so "soap:Body" equals "Body" as well as "s:Body".
// The comparison is case-sensitive.
bool SameNodeName(QStringView a, QStringView b) {
    if (a == b)
        return true;
    auto localName = [](QStringView x) {
        const qsizetype p = x.indexOf(QLatin1Char(':'));
        return p < 0 ? x : x.mid(p + 1);
    };
    return localName(a) == localName(b);
}

// The name is not reserved: until the caller gives it to a component of this owner, another call
// returns the same one. A null owner or an empty base yields an empty name.
QString UniqueComponentName(const QObject* owner, const QString& base, bool alwaysNumber) {
    if (!owner || base.isEmpty())
        return QString();
    QSet<QString> taken;
    for (const QObject* c : Components(owner))
        taken.insert(ComponentName(c));
    if (!alwaysNumber && !taken.contains(base))
        return base;
    // With "Query" and "Query1" taken the result is "Query2"; with alwaysNumber the count starts
    // at "Query0" even if the plain name is free. The loop ends because the set of taken names is
    // finite.
    for (int i = alwaysNumber ? 0 : 1;; ++i) {
        QString candidate = base + QString::number(i);
        if (!taken.contains(candidate))
            return candidate;
    }
}

QObject* FindComponentOfClass(const QObject* owner, const QString& name,
                              const QMetaObject* aClass) {
    if (!owner || name.isEmpty())
        return nullptr;
    // A component with the right name but another class does not end the search. A null aClass
    // accepts any class.
    for (QObject* c : Components(owner))
        if (ComponentName(c).compare(name, Qt::CaseInsensitive) == 0 &&
            (!aClass || c->metaObject()->inherits(aClass)))
            return c;
    return nullptr;
}

// ---- Quoting ----------------------------------------------------------------------------------

bool IsQuoted(QStringView s, QChar q) {
    const qsizetype n = s.size();
    if (n < 2 || s[0] != q || s[n - 1] != q)
        return false;
    qsizetype i = 1;
    while (i < n - 1) {
        if (s[i] == q) {
            // The pair must end before the last character, which is the closing quote.
            if (i + 1 >= n - 1 || s[i + 1] != q)
                return false;
            i += 2;
        } else {
            ++i;
        }
    }
    return true;
}

QString QuoteIfNeeded(const QString& s, QChar q, QStringView delim) {
    // Text that is already quoted is returned as it is, so quoting twice does no harm. A null
    // quote character switches quoting off.
    if (q.isNull() || IsQuoted(s, q))
        return s;
    // A quote inside forces quoting even without a delimiter, since it could otherwise be read as
    // an opening quote. An empty text is not quoted.
    if (!s.contains(q) && (delim.isEmpty() || !s.contains(delim)))
        return s;
    QString result;
    result.reserve(s.size() + 2);
    result += q;
    for (QChar c : s) {
        result += c;
        if (c == q)
            result += q;
    }
    result += q;
    return result;
}

namespace {

// Scans a quoted text whose opening quote is v[0]: appends the quoted content (doubled quotes
// made single) to out and returns the index just after the closing quote, or -1 when the text
// ends first (out then holds everything after the opening quote).
qsizetype ReadQuoted(QStringView v, QString& out) {
    const QChar q = v[0];
    const qsizetype n = v.size();
    qsizetype start = 1;
    for (qsizetype i = 1; i < n;) {
        if (v[i] != q) {
            ++i;
            continue;
        }
        if (i + 1 < n && v[i + 1] == q) {
            // Copies up to and including the first quote of the pair and restarts after the
            // second, which turns two quotes into one.
            out.append(v.mid(start, i + 1 - start));
            i += 2;
            start = i;
        } else {
            out.append(v.mid(start, i - start));
            return i + 1;
        }
    }
    out.append(v.mid(start));
    return -1;
}

bool StartsQuoted(QStringView s, const TQelCharSet& quoteChars) {
    return !s.isEmpty() && quoteChars.Contains(s[0]);
}

} // namespace

// Returned unchanged unless the same quote character stands at both ends. The doubled quotes
// inside become single: 'it''s' gives it's.
QString Dequote(const QString& s, const TQelCharSet& quoteChars) {
    const qsizetype n = s.size();
    if (n < 2 || !quoteChars.Contains(s[0]) || s[n - 1] != s[0])
        return s;
    QString result;
    result.reserve(n - 2);
    ReadQuoted(s, result);
    return result;
}

// Cuts only the outer pair; doubled quotes inside stay doubled, so 'it''s' gives it''s, unlike
// Dequote.
QString StripQuotes(const QString& s) {
    const qsizetype n = s.size();
    if (n >= 2 && s[0] == s[n - 1] && (s[0] == QLatin1Char('\'') || s[0] == QLatin1Char('"')))
        return s.mid(1, n - 2);
    return s;
}

// The result is 1-based, so 0 is free to mean "not quoted" or "not closed". For "a"=1 it is 4, the
// position of the equals sign; when the quoted text fills the string it is the size plus 1.
int QuotedEnd(QStringView s, const TQelCharSet& quoteChars) {
    if (!StartsQuoted(s, quoteChars))
        return 0;
    const QChar q = s[0];
    const qsizetype n = s.size();
    for (qsizetype i = 1; i < n;) {
        if (s[i] != q)
            ++i;
        else if (i + 1 < n && s[i + 1] == q)
            i += 2;
        else
            return int(i + 2); // 1-based position after the quote at index i
    }
    return 0;
}

// ---- Joining ----------------------------------------------------------------------------------

QString ConcatSep(const QString& a, const QString& b, const QString& sep, QChar q) {
    // Both sides are quoted, so a list that already holds separators would be wrapped as one item.
    // AddItemSep is the one for growing a list, as it quotes the new item only.
    if (!q.isNull())
        return ConcatSep(QuoteIfNeeded(a, q, sep), QuoteIfNeeded(b, q, sep), sep);
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + sep + b;
}

// An empty item adds nothing, not even a separator, because ConcatSep then returns the other side.
QString AddItemSep(const QString& list, const QString& item, const QString& sep, QChar q) {
    if (q.isNull())
        return ConcatSep(list, item, sep);
    return ConcatSep(list, QuoteIfNeeded(item, q, sep), sep);
}

// ---- name=value items -------------------------------------------------------------------------

namespace {

// 1-based position of the "=" that ends the name; 0 when there is none.
int PairSeparator(QStringView s, const TQelCharSet& quoteChars) {
    int e = QuotedEnd(s, quoteChars);
    if (e > 0) {
        // A quoted name must be followed directly by "=": "a=b"=c gives 6, past the "=" inside the
        // quotes. The size is tested first because a quoted text with nothing behind it ends at
        // size + 1.
        if (e > s.size() || s[e - 1] != QLatin1Char('='))
            e = 0;
    } else if (!StartsQuoted(s, quoteChars)) {
        e = int(s.indexOf(QLatin1Char('=')) + 1);
    }
    return e;
}

} // namespace

// Without a separator the entire text is the name, and ValueOfPair returns an empty string for it.
// As e is the 1-based position of "=", left(e - 1) stops before it and mid(e) starts after it.
QString NameOfPair(const QString& s, const TQelCharSet& quoteChars) {
    const int e = PairSeparator(s, quoteChars);
    return Dequote(e < 1 ? s : s.left(e - 1), quoteChars);
}

QString ValueOfPair(const QString& s, const TQelCharSet& quoteChars) {
    const int e = PairSeparator(s, quoteChars);
    return e < 1 ? QString() : Dequote(s.mid(e), quoteChars);
}

// ---- Tokens -----------------------------------------------------------------------------------

namespace {

const QString kEllipsis = QStringLiteral("...");

QString TokenNotTerminated(const QString& token) {
    return QStringLiteral("token sin terminar(") + token + QLatin1Char(')');
}

} // namespace

// Moves the text before the next delimiter into token and removes both from s. False means s was
// already empty, so "a;b;" gives "a", "b" and no empty token at the end.
bool GetTokenS(QString& s, QString& token, const QString& delim, QChar q) {
    token.clear();
    if (s.isEmpty())
        return false;
    const QStringView v(s);
    if (!q.isNull() && v[0] == q) {
        qsizetype end = ReadQuoted(v, token);
        // After the closing quote only a delimiter or the end of the text is allowed; anything
        // else is reported like a missing quote. The exception comes before s is changed, so the
        // caller still has the whole text.
        if (end >= 0 && end < v.size()) {
            if (v.mid(end).startsWith(delim))
                end += delim.size();
            else
                end = -1;
        }
        if (end < 0)
            throw Exception(QStringLiteral("GetTokenS(") + TruncateStr(s, 20, kEllipsis) +
                            QLatin1Char(',') + delim + QStringLiteral("): ") +
                            TokenNotTerminated(token));
        s.remove(0, end);
        return true;
    }
    if (delim.isEmpty())
        return true;
    const qsizetype d = s.indexOf(delim);
    if (d < 0) {
        token.swap(s);
        s.clear();
    } else {
        token = v.left(d).toString();
        s.remove(0, d + delim.size());
    }
    return true;
}

QString StringListTraceString(const QStringList& items) {
    const QString sep = QStringLiteral(";");
    QString joined;
    for (const QString& item : items)
        joined = AddItemSep(joined, item, sep, QLatin1Char('"'));
    return QLatin1Char('[') + joined + QLatin1Char(']');
}

// GetTokenS for several delimiters and quote characters. A token is closed by the same character
// that opened it, and an empty delimiter list stands for ";".
bool GetTokenS2(QString& s, QString& token, const QStringList& delims,
                const TQelCharSet& quoteChars) {
    static const QStringList kDefaultDelims{QStringLiteral(";")};
    token.clear();
    if (s.isEmpty())
        return false;
    const QStringList& ds = delims.isEmpty() ? kDefaultDelims : delims;
    const QStringView v(s);
    auto fail = [&](const QString& what) {
        throw Exception(QStringLiteral("GetTokenS2(") + TruncateStr(s, 20, kEllipsis) +
                        QLatin1Char(',') + StringListTraceString(ds) + QLatin1Char(',') +
                        quoteChars.TraceString() + QStringLiteral("): ") + what);
    };
    // Length of the first delimiter (in list order) found at pos; -1 when none.
    auto delimiterAt = [&](qsizetype pos) -> qsizetype {
        const QStringView rest = v.mid(pos);
        for (const QString& d : ds) {
            if (d.isEmpty())
                fail(QStringLiteral("delimitador vacío"));
            if (rest[0] == d[0] && rest.startsWith(d))
                return d.size();
        }
        return -1;
    };
    if (quoteChars.Contains(v[0])) {
        qsizetype end = ReadQuoted(v, token);
        if (end >= 0 && end < v.size()) {
            const qsizetype len = delimiterAt(end);
            end = len < 0 ? -1 : end + len;
        }
        if (end < 0)
            fail(TokenNotTerminated(token));
        // v views the buffer of s, so s may be modified only after the last use of v.
        s.remove(0, end);
        return true;
    }
    for (qsizetype pos = 0, n = v.size(); pos < n; ++pos) {
        const qsizetype len = delimiterAt(pos);
        if (len >= 0) {
            token = v.left(pos).toString();
            s.remove(0, pos + len);
            return true;
        }
    }
    token.swap(s);
    s.clear();
    return true;
}

// ---- Parameter texts into string lists --------------------------------------------------------

namespace {

// Keeps the list in update mode until Finish() or the end of the scope. Ending it may run
// change handlers: on the normal path their errors reach the caller, while unwinding from
// another error they are dropped so that the first error is the one reported.
class TUpdateGuard {
public:
    explicit TUpdateGuard(TStringList* list) : list_(list) { list_->BeginUpdate(); }
    // A copy would call EndUpdate a second time for the same BeginUpdate.
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;
    ~TUpdateGuard() {
        if (list_) {
            // An exception leaving a destructor ends the program, so it must stop here.
            try {
                list_->EndUpdate();
            } catch (...) {
            }
        }
    }
    void Finish() {
        TStringList* list = list_;
        // Cleared before EndUpdate so that, if a change handler throws, the destructor does not
        // end the update again.
        list_ = nullptr;
        list->EndUpdate();
    }

private:
    TStringList* list_;
};

} // namespace

// Reads name, optional value and delimiter in turn and adds each pair as soon as it is complete,
// so items read before a syntax error stay in the list. With delimiter ";" and separator "=",
// "a=1; b" trimmed gives "a=1" and "b".
void StringToList(const QString& s, TStringList* list, bool clearFirst, bool keepDuplicates,
                  const TQelCharSet& delims, const TQelCharSet& quotes, QChar nameValueDelim,
                  bool trim) {
    // This comes before the clearing, so an empty text leaves the existing items in place even
    // with clearFirst.
    if (!list || s.isEmpty())
        return;
    const bool traceAll = TraceEnabled(tlAll);
    if (traceAll)
        Trace(tlAll, QStringLiteral("StringToList(delims: ") + delims.TraceString() +
                         QStringLiteral(", nombreValorDelim: ") + nameValueDelim +
                         QStringLiteral(", >") + s + QLatin1Char('<'));
    const QChar nul(0);
    if (quotes.Contains(nul) || delims.Contains(nul))
        throw Exception(
            QStringLiteral("StringToList: no se puede usar #0 como delimitador o marcador de "
                           "strings"));
    // Characters that serve as delimiters or quotes are taken out of the blanks; otherwise a TAB
    // delimiter would be skipped as white space and its item lost.
    const TQelCharSet blanks = TQelCharSet("\t\n\r ") - delims - quotes;
    if (traceAll)
        Trace(tlAll, QStringLiteral("Whitespaces: ") + blanks.TraceString());

    TUpdateGuard update(list);
    if (clearFirst)
        list->Clear();
    // The separator decides how stored lines are split into name and value, so it may change only
    // while the list is empty, as it is right after clearFirst.
    if (list->NameValueSeparator() != nameValueDelim) {
        if (list->Count() > 0)
            throw Exception(
                QStringLiteral("StringToList: no se puede cambiar el delimitador nombre/valor a ") +
                nameValueDelim + QStringLiteral(" porque ya está en ") +
                list->NameValueSeparator());
        list->SetNameValueSeparator(nameValueDelim);
    }

    const QStringView v(s);
    const qsizetype n = v.size();
    const QChar cr(u'\r'), lf(u'\n');
    const bool lfDelimits = delims.Contains(lf);
    // When LF separates items and CR does not, the CR of a Windows line end belongs to the break
    // and must not reach the item.
    const bool crBeforeLfSkipped = lfDelimits && !delims.Contains(cr);
    auto noSeparatorAfter = [&s]() {
        throw Exception(QStringLiteral("StringToList: Cadena citada sin separador detrás (") + s +
                        QStringLiteral(")."));
    };

    QString name, value;
    bool inValue = false;
    qsizetype p = 0;
    auto skipBlanks = [&]() {
        if (trim)
            while (p < n && blanks.Contains(v[p]))
                ++p;
    };
    auto addPair = [&]() {
        // A pair with an empty value is stored as the bare name when duplicates are kept: "a="
        // adds "a". If both parts are empty nothing is added, so doubled or final delimiters leave
        // no empty items.
        QString item = inValue && !value.isEmpty() ? name + nameValueDelim + value : name;
        if (item.isEmpty())
            return;
        if (keepDuplicates) {
            if (traceAll)
                Trace(tlAll, QStringLiteral("Add(") + item + QLatin1Char(')'));
            // Keeping duplicates appends without looking. Otherwise a pair goes through SetValues
            // under its name, and a plain item is added only if IndexOf does not find it.
            list->Add(item);
        } else if (inValue) {
            if (traceAll)
                Trace(tlAll, QStringLiteral("Values[") + name + QStringLiteral("] := ") + value);
            list->SetValues(name, value);
        } else if (list->IndexOf(item) < 0) {
            if (traceAll)
                Trace(tlAll, QStringLiteral("Add(") + item + QLatin1Char(')'));
            list->Add(item);
        }
    };

    skipBlanks();
    for (;;) {
        // Chosen anew in each round, because the end of the previous round may have switched
        // between name and value.
        QString& part = inValue ? value : name;
        // Quotes count only at the start of a part; further on they are ordinary characters, as in
        // a"b.
        if (p < n && quotes.Contains(v[p])) {
            const QChar q = v[p];
            const qsizetype end = ReadQuoted(v.mid(p), part);
            if (end < 0)
                throw Exception(QStringLiteral("StringToList: Cadena citada sin ") + q +
                                QStringLiteral(" de cierre (") + s + QStringLiteral(")."));
            p += end;
            skipBlanks();
            // Matters when trim is off; with trim the CR has normally been skipped as a blank
            // already. Without this step a quoted item at the end of a CR LF line would raise the
            // error below.
            if (crBeforeLfSkipped && p + 1 < n && v[p] == cr && v[p + 1] == lf)
                ++p;
            if (p < n && !delims.Contains(v[p]) && v[p] != nameValueDelim)
                noSeparatorAfter();
        } else {
            const qsizetype start = p;
            // Only a name stops at the name/value separator; an unquoted value runs on to the next
            // delimiter, so "a=b=c" is the name "a" with the value "b=c".
            while (p < n && !delims.Contains(v[p]) && (inValue || v[p] != nameValueDelim))
                ++p;
            qsizetype end = p;
            if (lfDelimits && p < n && v[p] == lf && end > start && v[end - 1] == cr)
                --end;
            // Trims the end of unquoted text only; blanks inside quotes are kept.
            if (trim)
                while (end > start && blanks.Contains(v[end - 1]))
                    --end;
            part.append(v.mid(start, end - start));
        }
        if (p >= n)
            break;
        const QChar c = v[p];
        if (c == nameValueDelim) {
            // Reached after a quoted value, as in a="b"=c, where a second separator cannot be part
            // of the value.
            if (inValue)
                throw Exception(QStringLiteral("StringToList: Cadena errónea nombre") +
                                nameValueDelim + QStringLiteral("valor¿") + nameValueDelim +
                                QStringLiteral("valor? (") + s + QStringLiteral(")."));
            inValue = true;
        } else if (delims.Contains(c)) {
            addPair();
            name.clear();
            value.clear();
            inValue = false;
        } else {
            noSeparatorAfter();
        }
        ++p;
        skipBlanks();
    }
    // The last item has no delimiter behind it and is added here; after a final delimiter both
    // parts are empty and nothing is added.
    addPair();
    // Ends the update explicitly so that errors from change handlers reach the caller; the guard's
    // destructor would drop them.
    update.Finish();
}
