/*
 * Cuts up text (quoted strings, comments, brackets, delimited tokens, words) and keeps the
 * process-wide named variables that can be substituted into it. SkipStringOrComment is the base of
 * the scanning part: the bracket search and the tokenizer both call it before they look at a
 * character, so that quoted or commented text is not taken for syntax. TokenizeStr first turns its
 * delimiter specification into DelimGroups, then collects tokens whose positions GetOriginalString
 * uses to recover the source text. The word functions share one walker. The variables live in a
 * single static store, where a provider, when set, answers before the stored list.
 */
#include "base/qelutils.h"

#include "base/qeldateutils.h"
#include "base/trace.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/sysutils.h"

#include <array>
#include <bitset>
#include <memory>
#include <vector>

// ---- Strings and comments -------------------------------------------------------------------

int SkipStringOrComment(const QString& s, qsizetype& pos, int flags) {
    const qsizetype n = s.size();
    // The end of the text counts as "nothing to skip", so callers can loop until 0 comes back
    // without testing the position themselves.
    if (pos < 0 || pos >= n)
        return 0;
    const QChar c = s[pos];
    if ((flags & sfSingleQuoted) && c == u'\'') {
        qsizetype i = pos + 1;
        for (;;) {
            if (i >= n)
                throw Exception(QStringLiteral("String abierto en '") + s + QLatin1Char('\''));
            if (s[i] == u'\'') {
                // A doubled quote is a quote inside the string, not its end. In 'a''b' the quotes
                // at 2 and 3 are stepped over together, the one at 5 closes, and pos becomes 6.
                if (i + 1 < n && s[i + 1] == u'\'') {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        pos = i + 1;
        return 1;
    }
    if ((flags & sfDoubleQuoted) && c == u'"') {
        // Doubled quotes have no special meaning here: "a""b" is skipped as two strings, in two
        // calls, the first ending with pos at 3.
        const qsizetype close = s.indexOf(u'"', pos + 1);
        if (close < 0)
            throw Exception(QStringLiteral("Quoted string abierto en '") + s + QLatin1Char('\''));
        pos = close + 1;
        return 2;
    }
    if ((flags & sfBlockComment) && c == u'/' && pos + 1 < n && s[pos + 1] == u'*') {
        // The end is looked for from the "*" on, so "/*/" is a complete comment.
        qsizetype i = pos + 1;
        for (;;) {
            ++i;
            if (i >= n)
                throw Exception(QStringLiteral("Bloque de comentario abierto en '") + s +
                                QLatin1Char('\''));
            if (s[i] == u'\'' || s[i] == u'"') {
                qsizetype after = i;
                SkipStringOrComment(s, after, sfSingleQuoted | sfDoubleQuoted);
                i = after - 1; // on the closing quote
                continue;
            }
            if (s[i - 1] == u'*' && s[i] == u'/')
                break;
        }
        pos = i + 1;
        return 3;
    }
    if ((flags & sfLineComment) && c == u'-' && pos + 1 < n && s[pos + 1] == u'-') {
        // The line feed belongs to the comment, so scanning resumes on the next line; a comment on
        // the last line ends at the end of the text.
        const qsizetype lf = s.indexOf(u'\n', pos + 2);
        pos = lf < 0 ? n : lf + 1;
        return 4;
    }
    return 0;
}

namespace {

bool IsBlankChar(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

// Returns the index of the ")" that closes the "(" at pos. A text that does not have "(" there
// gives -1, while a bracket that is never closed raises, so callers must expect both outcomes.
qsizetype FindMatchingBracket(const QString& s, qsizetype pos, bool skipBlanks, int flags) {
    const qsizetype n = s.size();
    if (skipBlanks)
        while (pos < n && IsBlankChar(s[pos]))
            ++pos;
    if (pos < 0 || pos >= n || s[pos] != u'(')
        return -1;
    int depth = 0;
    qsizetype result = -1;
    while (pos < n) {
        // Several strings and comments may follow each other directly, hence the loop. Brackets
        // inside them are not counted: with single quotes enabled, (a')'b) gives 6, not 3. The
        // skip can run to the end of the text, so pos is tested again before it is used.
        while (SkipStringOrComment(s, pos, flags) != 0) {
        }
        if (pos >= n)
            break;
        if (s[pos] == u'(') {
            ++depth;
        } else if (s[pos] == u')' && --depth == 0) {
            result = pos;
            break;
        }
        ++pos;
    }
    if (result < 0)
        throw Exception(QStringLiteral("Paréntesis sin cerrar en '") + s + QLatin1Char('\''));
    // The test comes first so that the message, which holds the whole text, is not built when
    // tracing is off.
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("FindMatchingBracket returns ") + QString::number(result) +
                           QStringLiteral(" for '") + s + QLatin1Char('\''));
    return result;
}

// ---- Tokenizer ------------------------------------------------------------------------------

namespace {

using CharBits = std::bitset<256>;

// One delimiter: the set of characters that may run together to form it, and the name that stands
// for it. For kind 1 the token stored is the name, whatever characters were actually met.
struct DelimGroup {
    CharBits chars;
    QChar name;
    bool plain = false; // does not take in a repetition of itself
    int kind = 0;       // 0 separator, 1 separator stored as a token, 2 stop
};

// The parsed delimiter specification. Order matters: when several groups fit, the one listed first
// wins, both in the firstOf_ table for single characters and in FirstContaining for longer runs.
class DelimGroups {
public:
    explicit DelimGroups(const QString& spec) {
        Parse(spec);
        firstOf_.fill(-1);
        // Walking the groups from last to first lets the earliest one overwrite the others.
        for (int c = 255; c >= 0; --c)
            for (int g = int(groups_.size()) - 1; g >= 0; --g)
                if (groups_[g].chars[c])
                    firstOf_[c] = g;
    }

    // The group of the single character c; -1 when none.
    int Of(QChar c) const { return c.unicode() < 256 ? firstOf_[c.unicode()] : -1; }

    // The group of the characters `taken` plus `next`, with the rule that a plain one-character
    // delimiter does not take in its own repetition; -1 when none.
    int Extended(const CharBits& taken, QChar next) const {
        if (next.unicode() >= 256)
            return -1;
        CharBits all = taken;
        const bool repeated = all[next.unicode()];
        all.set(next.unicode());
        const int g = FirstContaining(all);
        // With a plain "," group, ",," is two delimiters with an empty token between them. With
        // "0),", blanks belong to the group too, so " ,  " is a single delimiter: the repeated
        // character there is a blank, not the group's name.
        if (g >= 0 && repeated && groups_[g].plain && groups_[g].name == next)
            return -1;
        return g;
    }

    int FirstContaining(const CharBits& chars) const {
        // A group fits when no character lies outside its set. Order and number of the characters
        // play no part, so "<>" and "><" fit the same groups.
        for (size_t g = 0; g < groups_.size(); ++g)
            if ((chars & ~groups_[g].chars).none())
                return int(g);
        return -1;
    }

    const DelimGroup& operator[](int g) const { return groups_[size_t(g)]; }

private:
    // Splits the specification at the three characters ";" (quote, semicolon, quote), after
    // dropping the opening quote; the closing one is dropped from the last item. Thus "0:;";"1:+"
    // gives the items 0:; and 1:+, and a lone semicolon can itself be a delimiter.
    void Parse(const QString& spec) {
        static const QString separator = QStringLiteral("\";\"");
        QString rest = spec;
        if (rest.startsWith(u'"'))
            rest.remove(0, 1);
        while (!rest.isEmpty()) {
            const QString fromHere = rest;
            const qsizetype end = rest.indexOf(separator);
            QString item;
            if (end < 0) {
                item = rest;
                if (item.endsWith(u'"'))
                    item.chop(1);
                rest.clear();
            } else {
                item = rest.left(end);
                rest.remove(0, end + separator.size());
            }
            AddItem(item, fromHere);
        }
    }

    // An item is a kind digit, then ":" or ")", then the characters; ")" adds the blanks to each
    // group it makes. Digits above 2 count as kind 0.
    void AddItem(const QString& item, const QString& fromHere) {
        if (item.size() < 2 || (item[1] != u':' && item[1] != u')'))
            throw Exception(QStringLiteral("TokenizeStr: syntax error for parameter '") + item +
                            QStringLiteral("', missing ':' or ')' at position 2 (") + fromHere +
                            QLatin1Char(')'));
        // isDigit also accepts digits of other scripts; the upper bound leaves 0 to 9, which the
        // subtraction below relies on.
        if (!item[0].isDigit() || item[0].unicode() > u'9')
            throw Exception(QStringLiteral("TokenizeStr: wrong delimiter type for delimiter '") +
                            item + QLatin1Char('\''));
        int kind = item[0].unicode() - u'0';
        if (kind > 2)
            kind = 0;
        CharBits blanks;
        if (item[1] == u')')
            for (char b : {' ', '\t', '\n', '\r'})
                blanks.set(uchar(b));
        const QString part = item.mid(2);
        // The form "x=chars" makes one group named x, while other text makes one group per
        // character. Naming x again after the "=" makes the group not plain: "0:,=," treats ",,,"
        // as one delimiter.
        if (part.size() >= 2 && part[1] == u'=') {
            DelimGroup g;
            g.name = part[0];
            g.kind = kind;
            const QString chars = part.mid(2);
            g.plain = !chars.contains(g.name);
            Include(g.chars, g.name);
            for (QChar c : chars)
                Include(g.chars, c);
            g.chars |= blanks;
            groups_.push_back(g);
            return;
        }
        for (QChar c : part) {
            DelimGroup g;
            g.name = c;
            g.kind = kind;
            g.plain = true;
            Include(g.chars, c);
            g.chars |= blanks;
            groups_.push_back(g);
        }
    }

    // Characters above 255 do not fit the bit set and are left out, so they never act as
    // delimiters.
    static void Include(CharBits& bits, QChar c) {
        if (c.unicode() < 256)
            bits.set(c.unicode());
    }

    std::vector<DelimGroup> groups_;
    std::array<int, 256> firstOf_{};
};

// The state of one TokenizeStr run.
struct Tokenizer {
    // References to the caller's objects, which must outlive the run.
    TStrTokenList& tokens;
    bool trimTokens;
    int maxTokens;
    const QString& stopToken;
    bool addEmpty;

    QString current;
    qsizetype start = -1; // start of the current token; -1 when none
    bool goOn = true;

    // Only the first call for a token counts; later pieces of the same token must not move its
    // start.
    void SetStart(qsizetype pos) {
        if (start < 0)
            start = pos;
    }

    // Closes the current token and decides whether the run goes on. Trimming changes the text but
    // not the recorded start, so the position may point at a leading blank. The stop token is
    // compared after trimming and is itself stored; a limit of -1 means none.
    void Finish() {
        if (trimTokens)
            current = Trim(current);
        if (addEmpty || !current.isEmpty())
            tokens.append(TStrToken{current, start});
        goOn = !((maxTokens != -1 && tokens.size() >= maxTokens) ||
                 (!stopToken.isEmpty() && current == stopToken));
        current.clear();
        start = -1;
    }
};

} // namespace

// Text outside strings and comments is cut at delimiters; rest receives what follows the point
// where the run stopped. On an Exception rest is emptied and the error is raised again with a
// prefix, but tokens found before it stay in the list.
void TokenizeStr(const QString& s, const QString& delimSpec, bool upperCase, bool trimTokens,
                 int maxTokens, TStrTokenList& tokens, int keepFlags, int dropFlags,
                 const QString& stopToken, bool addEmpty, QString& rest) {
    try {
        rest = s;
        tokens.clear();
        const DelimGroups groups(delimSpec);
        Tokenizer t{tokens, trimTokens, maxTokens, stopToken, addEmpty, {}, -1, true};
        const int skipFlags = keepFlags | dropFlags;
        const qsizetype n = s.size();
        qsizetype pos = 0;
        while (t.goOn && pos < n) {
            for (;;) {
                const qsizetype from = pos;
                const int kind = SkipStringOrComment(s, pos, skipFlags);
                if (kind == 0)
                    break;
                if (keepFlags & (1 << kind)) {
                    t.SetStart(from);
                    t.current += QStringView(s).mid(from, pos - from);
                }
            }
            if (pos < n) {
                const QChar c = s[pos];
                if (groups.Of(c) >= 0) {
                    const qsizetype delimStart = pos;
                    // Has an effect only when no token has begun, as with a delimiter at the very
                    // start of the text, whose empty token then gets a valid position.
                    t.SetStart(pos);
                    t.Finish();
                    // When that token ended the run, only this one delimiter character is passed
                    // over: "a,b,c" with a limit of 1 leaves "b,c" in rest.
                    if (t.goOn) {
                        CharBits taken;
                        taken.set(c.unicode());
                        while (pos + 1 < n && groups.Extended(taken, s[pos + 1]) >= 0) {
                            ++pos;
                            taken.set(s[pos].unicode());
                        }
                        // Looked up again because the longer run may belong to another group than
                        // its first character did. It cannot be -1: each extension was accepted
                        // only after a group was found for it.
                        const DelimGroup& g = groups[groups.FirstContaining(taken)];
                        if (g.kind == 2) {
                            t.goOn = false;
                        } else if (g.kind == 1) {
                            t.current = g.name;
                            t.start = delimStart;
                            t.Finish();
                        }
                        // The next token starts right behind the delimiter even if nothing
                        // follows, so "a," yields a final empty token at position 2 when addEmpty
                        // is set.
                        t.start = pos + 1;
                    }
                } else {
                    t.SetStart(pos);
                    t.current += upperCase ? c.toUpper() : c;
                }
            }
            ++pos;
        }
        rest = s.mid(pos); // empty once past the end
        // After a stop only an empty remainder can be pending: it is not a token.
        if (t.start >= 0 && t.goOn)
            t.Finish();
    } catch (const Exception& e) {
        rest.clear();
        throw Exception(QStringLiteral("TokenizeStr exception: ") + e.Message());
    }
}

// Returns the source text from token fromIdx up to the start of token toIdx, delimiters included;
// toIdx equal to the count means the end of s. For "a, b;c" cut at "," and ";", 0 to 2 gives "a,
// b;". The tokens must come from this same s, as their positions index into it.
QString GetOriginalString(const TStrTokenList& tokens, const QString& s, int fromIdx, int toIdx,
                          bool trim) {
    // Equal indexes give an empty text before the bounds are checked, so an empty list with 0 and
    // 0 does not raise.
    if (fromIdx == toIdx)
        return {};
    const int count = int(tokens.size());
    if (fromIdx < 0 || fromIdx >= count || toIdx < 0 || toIdx > count)
        throw Exception(QStringLiteral("GetOriginalString list index out of bounds (fromIdx:%1/"
                                       "toIdx:%2) for '%3'")
                            .arg(fromIdx)
                            .arg(toIdx)
                            .arg(s));
    const qsizetype from = tokens[fromIdx].Pos;
    const qsizetype to = toIdx == count ? s.size() : tokens[toIdx].Pos;
    const QString text = to > from ? s.mid(from, to - from) : QString();
    return trim ? Trim(text) : text;
}

int IndexOfFrom(const TStrTokenList& tokens, const QString& text, int start) {
    for (int i = qMax(start, 0); i < tokens.size(); ++i)
        if (tokens[i].Text == text)
            return i;
    return -1;
}

int IndexOfFrom(const TStringList& list, const QString& text, int start) {
    for (int i = qMax(start, 0); i < list.Count(); ++i)
        if (list[i] == text)
            return i;
    return -1;
}

// ---- Words ----------------------------------------------------------------------------------

bool CutFirstWord(QString& s, QString& word, const TQelCharSet& delims) {
    if (s.isEmpty()) {
        word.clear();
        return false;
    }
    qsizetype i = 0;
    while (i < s.size() && !delims.Contains(s[i]))
        ++i;
    word = s.left(i);
    // Exactly one delimiter goes with the word: "a,,b" leaves ",b", and the next call returns true
    // with an empty word. After "a," nothing is left, so no empty last word is reported.
    s = i + 1 < s.size() ? s.mid(i + 1) : QString();
    return true;
}

namespace {

// Calls visit(number, first, end) for each word in order until it returns true; the number of
// words visited.
template <class Visit>
int ForEachWord(const QString& s, const TQelCharSet& delims, bool emptyWords, Visit visit) {
    const qsizetype n = s.size();
    int number = 0;
    if (emptyWords) {
        qsizetype first = 0;
        // The end of the text acts as one more delimiter, hence i <= n. "a,,b" has three words
        // here and two without emptyWords; an empty text has one here and none without.
        for (qsizetype i = 0; i <= n; ++i) {
            if (i == n || delims.Contains(s[i])) {
                if (visit(++number, first, i))
                    return number;
                first = i + 1;
            }
        }
        return number;
    }
    qsizetype i = 0;
    while (i < n) {
        while (i < n && delims.Contains(s[i]))
            ++i;
        if (i == n)
            break;
        const qsizetype first = i;
        while (i < n && !delims.Contains(s[i]))
            ++i;
        if (visit(++number, first, i))
            return number;
    }
    return number;
}

} // namespace

// The visitor never stops the walk, so the number of words visited is the total.
int CountWords(const QString& s, const TQelCharSet& delims, bool emptyWords) {
    return ForEachWord(s, delims, emptyWords, [](int, qsizetype, qsizetype) { return false; });
}

// Words count from 1; a number below 1 or beyond the last word gives an empty text.
QString ExtractWordN(const QString& s, int n, const TQelCharSet& delims, bool emptyWords) {
    QString word;
    if (n < 1)
        return word;
    ForEachWord(s, delims, emptyWords, [&](int number, qsizetype first, qsizetype end) {
        if (number != n)
            return false;
        word = s.mid(first, end - first);
        return true;
    });
    return word;
}

// The position counts from 1 with empty words left out, and 0 means not found.
int WordPosition(const QString& s, const QString& word, const TQelCharSet& delims) {
    int found = 0;
    ForEachWord(s, delims, false, [&](int number, qsizetype first, qsizetype end) {
        if (QStringView(s).mid(first, end - first) != word)
            return false;
        found = number;
        return true;
    });
    return found;
}

// ---- Application variables ------------------------------------------------------------------

namespace {

struct AppVars {
    TStringList list{true}; // owns the attached objects
    TQelVarProvider provider;
};

// A function-local static is built on first use, so it is ready even for code that runs during
// static initialization.
AppVars& Vars() {
    static AppVars vars;
    return vars;
}

// Both SetVar and GetVar pass names through here, which makes them case-insensitive; the provider
// too receives the upper-case name.
QString VarName(const QString& name) {
    return name.toUpper();
}

bool IsNameChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

} // namespace

void SetVar(const QString& name, const QString& value, TObject* obj) {
    TStringList& list = Vars().list;
    const QString key = VarName(name);
    const QString line = key + QLatin1Char('=') + Trim(value);
    const int index = list.IndexOfName(key);
    if (index < 0) {
        list.AddObject(line, obj);
        return;
    }
    list.SetStrings(index, line);
    // A call without an object changes only the value and leaves the attached object in place.
    if (obj)
        list.SetObjects(index, obj);
}

// Only exactly 1 takes the singular; 0 and negative numbers take the plural.
QString Contar(qint64 n, const QString& singular, const QString& plural) {
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? singular : plural);
}

QString GetVar(const QString& name) {
    AppVars& vars = Vars();
    const QString key = VarName(name);
    QString value;
    // A provider that returns true decides the value, even an empty one, and hides a stored
    // variable of the same name. Otherwise the list answers, and an unknown name gives an empty
    // text.
    if (vars.provider && vars.provider(key, value))
        return value;
    const int index = vars.list.IndexOfName(key);
    return index < 0 ? QString() : vars.list.ValueFromIndex(index);
}

void SetVarProvider(TQelVarProvider provider) {
    Vars().provider = std::move(provider);
}

// Copies the text, replacing each "@NAME" by its value; inserted values are not scanned again. The
// name runs up to the first character that is not a letter A to Z, digit or underscore. With X =
// 5, "A@X B" becomes "A5B", because the blank only ends the name.
QString ReplaceVars(const QString& text) {
    static const QString dateVar = QStringLiteral("FECHA_ACTUAL");
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != u'@') {
            out += text[i++];
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && IsNameChar(text[j]))
            ++j;
        const QString name = text.mid(i + 1, j - i - 1);
        if (j < n && text[j] == u'@')
            throw Exception(QStringLiteral("Error de sintaxis en el variable ") + text);
        // Only this name followed directly by "(" is a date expression; without the bracket it is
        // looked up like other variables. The expression ends at the first ")", so it cannot
        // contain one.
        if (j < n && text[j] == u'(' && name.toUpper() == dateVar) {
            const qsizetype close = text.indexOf(u')', j + 1);
            if (close < 0)
                break; // an unclosed date expression writes nothing
            const QString expression = text.mid(j + 1, close - j - 1);
            TDateTime date = 0;
            QString result;
            // Only the text in result is used; the date value is discarded.
            ParseFecha(QStringLiteral("FE(") + expression + QLatin1Char(')'), date,
                       QStringLiteral("FE"), result, Now());
            out += result;
            i = close + 1;
            continue;
        }
        out += GetVar(name);
        // The character that ends the reference goes with it.
        i = j + 1;
    }
    return out;
}

// ---- Signers --------------------------------------------------------------------------------

TQelDep StrToQelDep(const QString& s) {
    // The comparison is exact, so lower-case or unknown names, and an empty text, give sdNone.
    if (s == QLatin1String("AUTOFIRMA"))
        return sdAutoFirma;
    if (s == QLatin1String("CHILKAT"))
        return sdChilkat;
    return sdNone;
}
