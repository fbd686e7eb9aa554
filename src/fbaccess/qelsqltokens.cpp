/*
 * Turns SQL-like text into a list of tokens that carry their raw text, normalized text, position
 * and bracket depth. At each offset the list tries its token types in order, and the first match
 * wins; if none matches, the operator type looks for white space or an operator from there on, and
 * text it has to jump over becomes an UNKNOWN token. Token types match through regular expressions
 * guarded by a cheap first-character filter, and add the token they find to the list themselves.
 * After the scan a level pass links openers to closers and stamps depths, which the token searches
 * then filter on. Tokens hold bare pointers to their types, so the types must outlive them.
 */
#include "fbaccess/qelsqltokens.h"

#include "base/trace.h"
#include "fbaccess/ibdatabase.h"

#include <QHash>
#include <QStringView>
#include <algorithm>

namespace {

QString Num(qint64 n) {
    return QString::number(n);
}

// UTF-8 bytes of one UTF-16 unit (a surrogate pair counts 4 on its high half).
inline int Utf8Len(char16_t u) noexcept {
    // The tests go from the shortest encoding up, so the surrogate checks are reached just by
    // units of 0x800 and above.
    if (u < 0x80)
        return 1;
    if (u < 0x800)
        return 2;
    if (QChar::isHighSurrogate(u))
        return 4;
    // The high half has already counted all four bytes, so a pair such as D83D DE00 adds 4 + 0.
    if (QChar::isLowSurrogate(u))
        return 0;
    return 3;
}

// Length of the character at `p` in UTF-16 units (2 for a surrogate pair).
inline int CharLen(const QString& text, int p) noexcept {
    // The bounds test lets an unpaired high surrogate at the end of the text count as one unit
    // instead of reading past it.
    return (QChar::isHighSurrogate(text.at(p).unicode()) && p + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(p + 1).unicode()))
               ? 2
               : 1;
}

inline bool StartsWithAt(const QString& text, int pos, const QString& what) noexcept {
    return QStringView(text).mid(pos).startsWith(what);
}

// Escapes text for use inside a regular-expression character class.
QString EscapeClassChars(const QString& chars) {
    QString result;
    for (QChar c : chars) {
        // Escaping "[" as well keeps a "[:" in the input from being read as a POSIX class. For
        // example "a-]" becomes "a\-\]", which matches those three characters and no range.
        if (QStringLiteral("\\]^-[").contains(c))
            result += u'\\';
        result += c;
    }
    return result;
}

// One comma-separated list spread over adjacent literals: each piece but the last must end in a
// comma, or two words would fuse at the join. Words are split without trimming, so no spaces may
// be added. The order does not matter, because the list is sorted when it is loaded.
const char* const kReservedWords =
    "ADD,ADMIN,ALL,ALTER,AND,ANY,AS,AT,AVG,BEGIN,BETWEEN,BIGINT,BIT_LENGTH,BLOB,BOTH,BY,CASE,CAST,"
    "CHAR,CHAR_LENGTH,CHARACTER,CHARACTER_LENGTH,CHECK,CLOSE,COLLATE,COLUMN,COMMIT,CONNECT,"
    "CONSTRAINT,COUNT,CREATE,CROSS,CURRENT,CURRENT_CONNECTION,CURRENT_DATE,CURRENT_ROLE,"
    "CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_TRANSACTION,CURRENT_USER,CURSOR,DATE,DAY,DEC,DECIMAL,"
    "DECLARE,DEFAULT,DELETE,DELETING,DISCONNECT,DISTINCT,DOUBLE,DROP,ELSE,END,ESCAPE,EXECUTE,"
    "EXISTS,EXTERNAL,EXTRACT,FETCH,FILTER,FLOAT,FOR,FOREIGN,FROM,FULL,FUNCTION,GDSCODE,GLOBAL,"
    "GRANT,GROUP,HAVING,HOUR,IN,INDEX,INNER,INSENSITIVE,INSERT,INSERTING,INT,INTEGER,INTO,IS,JOIN,"
    "LEADING,LEFT,LIKE,LONG,LOWER,MAX,MAXIMUM_SEGMENT,MERGE,MIN,MINUTE,MONTH,NATIONAL,NATURAL,"
    "NCHAR,NO,NOT,NULL,NUMERIC,OCTET_LENGTH,OF,ON,ONLY,OPEN,OR,ORDER,OUTER,PARAMETER,PLAN,"
    "POSITION,POST_EVENT,PRECISION,PRIMARY,PROCEDURE,RDB$DB_KEY,REAL,RECORD_VERSION,RECREATE,"
    "RECURSIVE,REFERENCES,RELEASE,RETURNING_VALUES,RETURNS,REVOKE,RIGHT,ROLLBACK,ROW_COUNT,ROWS,"
    "SAVEPOINT,SECOND,SELECT,SENSITIVE,SET,SIMILAR,SMALLINT,SOME,SQLCODE,SQLSTATE,START,SUM,TABLE,"
    "THEN,TIME,TIMESTAMP,TO,TRAILING,TRIGGER,TRIM,UNION,UNIQUE,UPDATE,UPDATING,UPPER,USER,USING,"
    "VALUE,VALUES,VARCHAR,VARIABLE,VARYING,VIEW,WHEN,WHERE,WHILE,WITH,YEAR";

// Overlaps with the reserved words: SELECT, for one, is in both lists and gets both attributes
// from TQelSQLTokenType::MatchAt. The same format rules apply.
const char* const kKeywords =
    "ACCENT,ACOS,ACTION,ACTIVE,ADD,ADMIN,AFTER,ALL,ALTER,ALWAYS,AND,ANY,AS,ASC,ASCENDING,"
    "ASCII_CHAR,ASCII_VAL,ASIN,AT,ATAN,ATAN2,AUTO,AUTONOMOUS,AVG,BACKUP,BEFORE,BEGIN,BETWEEN,"
    "BIGINT,BIN_AND,BIN_NOT,BIN_OR,BIN_SHL,BIN_SHR,BIN_XOR,BIT_LENGTH,BLOB,BLOCK,BOTH,BREAK,BY,"
    "CALLER,CASCADE,CASE,CAST,CEIL,CEILING,CHAR,CHAR_LENGTH,CHAR_TO_UUID,CHARACTER,"
    "CHARACTER_LENGTH,CHECK,CLOSE,COALESCE,COLLATE,COLLATION,COLUMN,COMMENT,COMMIT,COMMITTED,"
    "COMMON,COMPUTED,CONDITIONAL,CONNECT,CONSTRAINT,CONTAINING,COS,COSH,COT,COUNT,CREATE,CROSS,"
    "CSTRING,CURRENT,CURRENT_CONNECTION,CURRENT_DATE,CURRENT_ROLE,CURRENT_TIME,CURRENT_TIMESTAMP,"
    "CURRENT_TRANSACTION,CURRENT_USER,CURSOR,DATA,DATABASE,DATE,DATEADD,DATEDIFF,DAY,DEC,DECIMAL,"
    "DECLARE,DECODE,DEFAULT,DELETE,DELETING,DESC,DESCENDING,DESCRIPTOR,DIFFERENCE,DISCONNECT,"
    "DISTINCT,DO,DOMAIN,DOUBLE,DROP,ELSE,END,ENTRY_POINT,ESCAPE,EXCEPTION,EXECUTE,EXISTS,EXIT,EXP,"
    "EXTERNAL,EXTRACT,FETCH,FILE,FILTER,FIRST,FIRSTNAME,FLOAT,FLOOR,FOR,FOREIGN,FREE_IT,FROM,FULL,"
    "FUNCTION,GDSCODE,GEN_ID,GEN_UUID,GENERATED,GENERATOR,GLOBAL,GRANT,GRANTED,GROUP,HASH,HAVING,"
    "HOUR,IF,IGNORE,IIF,IN,INACTIVE,INDEX,INNER,INPUT_TYPE,INSENSITIVE,INSERT,INSERTING,INT,"
    "INTEGER,INTO,IS,ISOLATION,JOIN,KEY,LAST,LASTNAME,LEADING,LEAVE,LEFT,LENGTH,LEVEL,LIKE,LIMBO,"
    "LIST,LN,LOCK,LOG,LOG10,LONG,LOWER,LPAD,MANUAL,MAPPING,MATCHED,MATCHING,MAX,MAXIMUM_SEGMENT,"
    "MAXVALUE,MERGE,MIDDLENAME,MILLISECOND,MIN,MINUTE,MINVALUE,MOD,MODULE_NAME,MONTH,NAMES,"
    "NATIONAL,NATURAL,NCHAR,NEXT,NO,NOT,NULL,NULLIF,NULLS,NUMERIC,OCTET_LENGTH,OF,ON,ONLY,OPEN,"
    "OPTION,OR,ORDER,OS_NAME,OUTER,OUTPUT_TYPE,OVER,OVERFLOW,OVERLAY,PAD,PAGE,PAGE_SIZE,PAGES,"
    "PARAMETER,PASSWORD,PI,PLACING,PLAN,POSITION,POST_EVENT,POWER,PRECISION,PRESERVE,PRIMARY,"
    "PRIVILEGES,PROCEDURE,PROTECTED,RAND,RDB$DB_KEY,READ,REAL,RECORD_VERSION,RECREATE,RECURSIVE,"
    "REFERENCES,RELEASE,REPLACE,REQUESTS,RESERV,RESERVING,RESTART,RESTRICT,RETAIN,RETURNING,"
    "RETURNING_VALUES,RETURNS,REVERSE,REVOKE,RIGHT,ROLE,ROLLBACK,ROUND,ROW_COUNT,ROW_NUMBER,ROWS,"
    "RPAD,SAVEPOINT,SCALAR_ARRAY,SCHEMA,SECOND,SEGMENT,SELECT,SENSITIVE,SEQUENCE,SET,SHADOW,"
    "SHARED,SIGN,SIMILAR,SIN,SINGULAR,SINH,SIZE,SKIP,SMALLINT,SNAPSHOT,SOME,SORT,SOURCE,SPACE,"
    "SQLCODE,SQLSTATE,SQRT,STABILITY,START,STARTING,STARTS,STATEMENT,STATISTICS,SUB_TYPE,"
    "SUBSTRING,SUM,SUSPEND,TABLE,TAN,TANH,TEMPORARY,THEN,TIME,TIMEOUT,TIMESTAMP,TO,TRAILING,"
    "TRANSACTION,TRIGGER,TRIM,TRUNC,TWO_PHASE,TYPE,UNCOMMITTED,UNDO,UNION,UNIQUE,UPDATE,UPDATING,"
    "UPPER,USER,USING,UUID_TO_CHAR,VALUE,VALUES,VARCHAR,VARIABLE,VARYING,VIEW,WAIT,WEEK,WEEKDAY,"
    "WHEN,WHERE,WHILE,WITH,WORK,WRITE,YEAR,YEARDAY";

// The one ordering used both to sort the tables and to search them. The binary search in InTable
// is valid just as long as the two agree.
bool LessNoCase(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

std::vector<QString> SortedWords(const char* commaText) {
    std::vector<QString> words;
    for (const QString& w : QString::fromLatin1(commaText).split(u','))
        words.push_back(w);
    std::sort(words.begin(), words.end(), LessNoCase);
    return words;
}

// Sorted once, on the first call, and then shared by the token types that have no word list of
// their own. It must stay read-only for that reason.
const std::vector<QString>& ReservedTable() {
    static const std::vector<QString> table = SortedWords(kReservedWords);
    return table;
}

const std::vector<QString>& KeywordTable() {
    static const std::vector<QString> table = SortedWords(kKeywords);
    return table;
}

// Binary search in a table sorted by LessNoCase. The lower bound is merely the first entry not
// less than the word, so equality has to be checked as well: "FOO" lands on "FOR" among the
// reserved words and is rejected.
bool InTable(const std::vector<QString>& table, const QString& word) {
    auto it = std::lower_bound(table.begin(), table.end(), word, LessNoCase);
    return it != table.end() && QString::compare(*it, word, Qt::CaseInsensitive) == 0;
}

// Builds a separate list that the caller owns and may edit, unlike the shared tables above.
std::unique_ptr<TQelStringList> WordList(const char* commaText) {
    auto list = std::make_unique<TQelStringList>();
    list->SetSorted(true);
    list->SetDuplicates(dupIgnore);
    list->BeginUpdate();
    for (const QString& w : QString::fromLatin1(commaText).split(u','))
        list->Add(w);
    list->EndUpdate();
    return list;
}

// The line is built before the level is checked, so callers with costly text test TraceEnabled
// themselves first.
void TraceIfEnabled(const QString& line) {
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, line);
}

} // namespace

// ---- First characters of a pattern ------------------------------------------------------------

namespace qel::detail {

// A small reader of the leading part of a regular expression. It gives up (any character) on
// whatever it does not know, so the filter never rejects a character the pattern could start
// with.
class FirstCharsParser {
public:
    explicit FirstCharsParser(const QString& pattern) : s_(pattern), n_(pattern.size()) {}

    // Reads the whole pattern although just its start matters, because an unsupported construct
    // further on must also lead to "any". A stop before the end, as at a stray ")", does the same.
    // A pattern that can match empty text may match in front of whatever character comes next, so
    // it cannot be filtered either.
    TQelFirstChars Run() {
        const Set set = Alternation();
        if (failed_ || i_ != n_ || set.nullable)
            return TQelFirstChars::Any();
        TQelFirstChars result;
        result.any_ = false;
        result.ascii_ = set.ascii;
        result.nonAscii_ = set.nonAscii;
        if (caseless_) {
            // Unicode case folding maps some non-ASCII letters onto ASCII ones (KELVIN SIGN).
            result.nonAscii_ = true;
            // Case folding is applied to the finished set, wherever the "i" flag stood in the
            // pattern. That can just widen the set, which costs an extra match attempt but loses
            // no token. For "(?i)ab" the set {a} becomes {a, A}.
            for (int c = 'a'; c <= 'z'; ++c) {
                if (result.ascii_.test(c) || result.ascii_.test(c - 32)) {
                    result.ascii_.set(c);
                    result.ascii_.set(c - 32);
                }
            }
        }
        return result;
    }

private:
    // What a piece of the pattern can start with: one bit per ASCII character, one flag for all
    // other characters together, and whether the piece can match empty text.
    struct Set {
        std::bitset<128> ascii;
        bool nonAscii = false;
        bool nullable = false;
        void Add(char16_t c) {
            if (c < 128)
                ascii.set(c);
            else
                nonAscii = true;
        }
        void AddRange(char16_t a, char16_t b) {
            // The c < 128 limit also ends the loop when b is 0xFFFF, where c <= b alone would hold
            // forever because the counter wraps.
            for (char16_t c = a; c <= b && c < 128; ++c)
                ascii.set(c);
            if (b >= 128)
                nonAscii = true;
        }
        // Leaves nullable alone, because the callers combine it differently: an alternation is
        // nullable if one branch is, a sequence if all its atoms are.
        void Merge(const Set& o) {
            ascii |= o.ascii;
            nonAscii = nonAscii || o.nonAscii;
        }
        void All() {
            ascii.set();
            nonAscii = true;
        }
    };

    char16_t At(qsizetype i) const { return s_.at(i).unicode(); }

    // The union of the branches up to a ")" or the end. It does not consume the ")": Group checks
    // for it, and Run treats one left over at the top as a failure.
    Set Alternation() {
        Set total;
        for (;;) {
            const Set seq = Sequence();
            total.Merge(seq);
            total.nullable = total.nullable || seq.nullable;
            if (failed_ || i_ >= n_ || At(i_) != u'|')
                return total;
            ++i_;
        }
    }

    Set Sequence() {
        Set seq;
        // A sequence with nothing in it matches empty text, so "(a|)" comes out nullable through
        // its second branch.
        seq.nullable = true;
        while (!failed_ && i_ < n_ && At(i_) != u'|' && At(i_) != u')') {
            Set atom = Atom();
            if (failed_)
                break;
            Quantifier(atom);
            // An atom contributes while everything before it can be empty. For "a?bc", "a" is
            // nullable, so the set grows to {a, b}; "b" is not, so "c" adds nothing. The loop
            // still reads on to the end to find unsupported constructs and to move i_.
            if (seq.nullable) {
                seq.Merge(atom);
                seq.nullable = atom.nullable;
            }
        }
        return seq;
    }

    // Reads the quantifier after an atom, if there is one. All that matters here is whether it
    // allows zero repetitions; "a{0,3}b" makes "a" nullable and gives {a, b}, while "a{2,5}b"
    // gives {a}.
    void Quantifier(Set& atom) {
        if (i_ >= n_)
            return;
        const char16_t c = At(i_);
        if (c == u'?' || c == u'*') {
            atom.nullable = true;
            ++i_;
        } else if (c == u'+') {
            ++i_;
        } else if (c == u'{') {
            qsizetype j = i_ + 1;
            qsizetype digits = 0;
            int minimum = 0;
            while (j < n_ && At(j) >= u'0' && At(j) <= u'9') {
                minimum = minimum * 10 + (At(j) - u'0');
                ++j;
                ++digits;
            }
            if (digits == 0) {
                failed_ = true; // "{,n}" and friends: leave it to PCRE
                return;
            }
            // The upper limit is read just to find the closing brace, since it has no influence on
            // the first character.
            if (j < n_ && At(j) == u',') {
                ++j;
                while (j < n_ && At(j) >= u'0' && At(j) <= u'9')
                    ++j;
            }
            if (j >= n_ || At(j) != u'}')
                return; // a literal "{": the next atom reads it
            i_ = j + 1;
            if (minimum == 0)
                atom.nullable = true;
        } else {
            return;
        }
        // Takes in the lazy or possessive suffix, as in "a+?". Left in place, it would reach Atom
        // as a quantifier with nothing before it and make the parser give up.
        if (i_ < n_ && (At(i_) == u'?' || At(i_) == u'+'))
            ++i_;
    }

    // Flags of "(?flags" up to ")" or ":"; false for any other "(?" construct.
    bool Flags() {
        // Letters after a "-" are switched off, so they must not set caseless_. An "i" that is
        // switched off again does not clear the flag, which leaves the set wider than needed.
        bool on = true;
        while (i_ < n_) {
            const char16_t c = At(i_);
            // Leaves i_ on the ")" or ":" so that Group can tell "(?i)" from "(?i:...)". A plain
            // "(?:" returns here at once, without flags.
            if (c == u')' || c == u':')
                return true;
            if (c == u'-') {
                on = false;
            } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
                if (on && c == u'i')
                    caseless_ = true;
                // Extended mode changes how spaces and "#" in the pattern are read, which this
                // parser does not follow, so it gives up.
                if (on && c == u'x')
                    return false;
            } else {
                // Lookarounds, named groups and the like end here, because their "=", "!" or "<"
                // is no flag letter.
                return false;
            }
            ++i_;
        }
        return false;
    }

    Set Group() {
        ++i_; // "("
        if (i_ < n_ && At(i_) == u'?') {
            ++i_;
            if (!Flags()) {
                failed_ = true;
                return Set();
            }
            // An option group such as "(?i)" matches no text. Returning a nullable empty set lets
            // Sequence go on to the next atom for the first characters. Reading At(i_) is in
            // range, since Flags returns true just when it stands on ")" or ":".
            if (At(i_) == u')') {
                ++i_;
                Set empty;
                empty.nullable = true;
                return empty;
            }
            ++i_; // ":"
        }
        const Set inner = Alternation();
        // Alternation stops at ")", at the end of the pattern or on failure; anything but the ")"
        // means the group was not closed.
        if (failed_ || i_ >= n_ || At(i_) != u')') {
            failed_ = true;
            return Set();
        }
        ++i_;
        return inner;
    }

    // The class of an escape letter (\d \w \s), false when `c` is not one.
    static bool ClassEscape(char16_t c, Set& set) {
        switch (c) {
        case u'd':
            set.AddRange(u'0', u'9');
            // One flag stands for all non-ASCII characters, so it is set even if the expression
            // would match few or none of them. The set may be too wide, never too narrow.
            set.nonAscii = true;
            return true;
        case u'w':
            set.AddRange(u'0', u'9');
            set.AddRange(u'A', u'Z');
            set.AddRange(u'a', u'z');
            set.Add(u'_');
            set.nonAscii = true;
            return true;
        case u's':
            for (char16_t w : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r'})
                set.Add(w);
            set.nonAscii = true;
            return true;
        default:
            return false;
        }
    }

    // The character an escape stands for; 0 when it is not a single known character.
    static char16_t EscapedChar(char16_t c) {
        switch (c) {
        case u'n':
            return u'\n';
        case u't':
            return u'\t';
        case u'r':
            return u'\r';
        case u'f':
            return u'\f';
        case u'v':
            return u'\v';
        case u'e':
            return 0x1B;
        case u'a':
            return 0x07;
        default:
            // Letters and digits not listed above, as in "\b", "\x41" or "\1", have a meaning of
            // their own that is not modelled, so 0 makes the caller give up. Punctuation stands
            // for itself: "\(" is "(".
            if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
                return 0;
            return c;
        }
    }

    // Moves i_ past the backslash and its letter before deciding, so both successful paths leave
    // the cursor on the next atom.
    Set Escape() {
        Set set;
        if (i_ + 1 >= n_) {
            failed_ = true;
            return set;
        }
        const char16_t c = At(i_ + 1);
        i_ += 2;
        if (ClassEscape(c, set))
            return set;
        // A negated class is widened to all characters rather than computed, which is enough for a
        // filter that may accept too much.
        if (c == u'D' || c == u'W' || c == u'S') {
            set.All();
            return set;
        }
        if (const char16_t lit = EscapedChar(c)) {
            set.Add(lit);
            return set;
        }
        failed_ = true;
        return set;
    }

    // Collects the set of a bracket class. Ranges, escapes and negation are handled; a POSIX
    // class, an unknown escape or a missing "]" sets failed_.
    Set CharClass() {
        Set set;
        ++i_; // "["
        bool negate = false;
        if (i_ < n_ && At(i_) == u'^') {
            negate = true;
            ++i_;
        }
        // A "]" directly after "[" or "[^" is an ordinary character, so the loop must not end on
        // it.
        bool first = true;
        while (i_ < n_ && (At(i_) != u']' || first)) {
            first = false;
            char16_t lo = At(i_);
            if (lo == u'[' && i_ + 1 < n_ && At(i_ + 1) == u':') {
                failed_ = true;
                return set;
            }
            if (lo == u'\\') {
                if (i_ + 1 >= n_) {
                    failed_ = true;
                    return set;
                }
                const char16_t e = At(i_ + 1);
                i_ += 2;
                if (ClassEscape(e, set))
                    continue;
                lo = EscapedChar(e);
                // "\D" and the other negated classes also arrive here, because ClassEscape does
                // not know them and EscapedChar returns 0 for letters like these.
                if (!lo) {
                    failed_ = true;
                    return set;
                }
            } else {
                ++i_;
            }
            char16_t hi = lo;
            // A "-" right before the closing "]" is literal. For "[a-]" this test fails, "a" is
            // added alone, and the next pass adds "-". For "[a-f]" it holds, hi becomes "f" and i_
            // moves past both characters.
            if (i_ + 1 < n_ && At(i_) == u'-' && At(i_ + 1) != u']') {
                hi = At(i_ + 1);
                i_ += 2;
                if (hi == u'\\') {
                    // The upper end may be escaped too, as in "[!-\]]". The assignment inside the
                    // condition stores the decoded character in hi and rejects 0 in one step.
                    if (i_ >= n_ || !(hi = EscapedChar(At(i_)))) {
                        failed_ = true;
                        return set;
                    }
                    ++i_;
                }
            }
            if (hi < lo) {
                failed_ = true;
                return set;
            }
            set.AddRange(lo, hi);
        }
        if (i_ >= n_) {
            failed_ = true;
            return set;
        }
        ++i_; // "]"
        // The flip covers the ASCII part exactly: "[^']" accepts every ASCII character but the
        // quote. Non-ASCII is accepted whatever was listed, because the single flag cannot say
        // which of those characters were excluded.
        if (negate) {
            set.ascii.flip();
            set.nonAscii = true;
        }
        return set;
    }

    // Reads one unquantified item and moves i_ past it. Sequence stops at "|" and ")", so neither
    // reaches the default branch here.
    Set Atom() {
        Set set;
        const char16_t c = At(i_);
        switch (c) {
        case u'(':
            return Group();
        case u'[':
            return CharClass();
        case u'\\':
            return Escape();
        case u'.':
            ++i_;
            set.All();
            return set;
        // Anchors consume no character, so the atom after them decides how the match can start:
        // "^ab" gives {a}.
        case u'^':
        case u'$':
            ++i_;
            set.nullable = true;
            return set;
        case u'*':
        case u'+':
        case u'?':
            // A quantifier with nothing before it is not a valid expression, so no filter is
            // derived from it.
            failed_ = true;
            return set;
        default:
            ++i_;
            set.Add(c);
            return set;
        }
    }

    // A reference, not a copy: the pattern string must outlive the parser. ForPattern keeps to
    // this by running the parser within a single expression.
    const QString& s_;
    // The one cursor that all the parsing methods share. Each leaves it just behind what it has
    // read.
    qsizetype i_ = 0;
    qsizetype n_;
    // Once set it stays set. The loops and callers check it to unwind quickly, and Run then
    // answers "any".
    bool failed_ = false;
    bool caseless_ = false;
};

} // namespace qel::detail

TQelFirstChars TQelFirstChars::ForPattern(const QString& pattern) {
    if (pattern.isEmpty())
        return Any();
    return qel::detail::FirstCharsParser(pattern).Run();
}

TQelFirstChars TQelFirstChars::ForLiteral(const QString& literal) {
    TQelFirstChars result;
    if (literal.isEmpty())
        return result;
    result.any_ = false;
    result.nonAscii_ = false;
    const char16_t c = literal.at(0).unicode();
    if (c < 128)
        result.ascii_.set(c);
    else
        result.nonAscii_ = true;
    return result;
}

// ---- TQelPatternMatcher -----------------------------------------------------------------------

namespace {

// The pattern for direct PCRE use, when TRegExpr would hand PCRE the same thing: only a leading
// "(?-g)" (non-greedy throughout) and a leading "^" (at the match start) need translating.
bool DirectPattern(const QString& pattern, QRegularExpression& out) {
    QString p = pattern;
    // The dot must match line breaks too, since a token such as a block comment may span lines.
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (p.startsWith(QLatin1String("(?-g)"))) {
        p.remove(0, 5);
        options |= QRegularExpression::InvertedGreedinessOption;
    }
    // Any other greediness switch is TRegExpr's business.
    static const QRegularExpression greedSwitch(QStringLiteral("\\(\\?[a-zA-Z]*-?[a-zA-Z]*g"));
    // Returning false is no error: the matcher then keeps to its TRegExpr path for this pattern.
    if (greedSwitch.match(p).hasMatch())
        return false;
    // A "^" after the leading option groups means "where the attempt starts".
    static const QRegularExpression optionGroups(
        QStringLiteral("^(?:\\(\\?[a-zA-Z]*-?[a-zA-Z]*\\))*"));
    // The expression can match empty text, so there is a match in any case and lead is 0 when no
    // option group comes first. For "(?i)^ab" it is 4, the index of the "^", and the pattern
    // becomes "(?i)\Gab". A plain "^" would hold just at the start of the whole text, not at the
    // offset of the attempt.
    const qsizetype lead = optionGroups.match(p).capturedLength(0);
    if (lead < p.size() && p.at(lead) == u'^')
        p.replace(lead, 1, QStringLiteral("\\G"));
    // Compiled patterns are shared: every parsed statement builds the same token types.
    thread_local QHash<QString, QRegularExpression> cache;
    // The options belong in the key, because the same text compiled with inverted greediness is a
    // different expression.
    const QString key = QString::number(int(options)) + u':' + p;
    if (auto it = cache.constFind(key); it != cache.constEnd()) {
        out = *it;
        return true;
    }
    out = QRegularExpression(p, options);
    if (!out.isValid())
        return false;
    out.optimize();
    // Keeps the cache bounded by dropping it whole. Matchers that already took an expression are
    // not affected, because QRegularExpression objects share their data by reference count.
    if (cache.size() >= 1000)
        cache.clear();
    cache.insert(key, out);
    return true;
}

} // namespace

// An empty pattern resets the matcher, after which MatchAt and Search find nothing. For a bad
// pattern SetExpression raises first, so hasDirect_ and set_ keep their former values.
void TQelPatternMatcher::SetPattern(const QString& pattern) {
    if (pattern.isEmpty()) {
        *this = TQelPatternMatcher();
        return;
    }
    re_.SetExpression(pattern); // raises ERegExpr for a bad pattern
    hasDirect_ = DirectPattern(pattern, direct_);
    set_ = true;
}

bool TQelPatternMatcher::UseDirect(const QString& text) {
    if (!hasDirect_)
        return false;
    // Only text with its own buffer: holding a reference then keeps it from changing in place.
    if (text.capacity() == 0)
        return false;
    // The reference held in checked_ keeps the buffer alive and makes the owner's next write
    // detach from it, so an equal pointer and size mean unchanged text. The UTF-16 check, which
    // reads the whole text, thus runs once per text and not once per token.
    if (text.constData() != checked_.constData() || text.size() != checked_.size()) {
        checked_ = text;
        checkedValid_ = QStringView(text).isValidUtf16();
    }
    // The direct calls switch off Qt's own subject check, so they may be used just for text known
    // to be valid UTF-16. Other text goes through re_.
    return checkedValid_;
}

// Length of the match that starts exactly at the offset, or -1. Zero is a real result, an empty
// match, so callers must test for < 0. An offset equal to the text size is allowed, for patterns
// that match at the end.
int TQelPatternMatcher::MatchAt(const QString& text, int offset) {
    if (!set_ || offset < 0 || offset > text.size())
        return -1;
    if (UseDirect(text)) {
        const QRegularExpressionMatch m =
            direct_.match(text, offset, QRegularExpression::NormalMatch,
                          QRegularExpression::AnchorAtOffsetMatchOption |
                              QRegularExpression::DontCheckSubjectStringMatchOption);
        return m.hasMatch() ? int(m.capturedLength(0)) : -1;
    }
    return re_.ExecAnchored(text, offset) ? re_.MatchLen(0) : -1;
}

// Unlike MatchAt this looks forward from the offset, so pos may come back greater than offset. The
// out parameters are meaningful just when it returns true.
bool TQelPatternMatcher::Search(const QString& text, int offset, int& pos, int& length,
                                int& group1Length) {
    if (!set_ || offset < 0 || offset > text.size())
        return false;
    if (UseDirect(text)) {
        const QRegularExpressionMatch m =
            direct_.match(text, offset, QRegularExpression::NormalMatch,
                          QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!m.hasMatch())
            return false;
        pos = int(m.capturedStart(0));
        length = int(m.capturedLength(0));
        // A group that took no part in the match has a start of -1. Reporting -1 keeps it apart
        // from a group that matched empty text, which has length 0.
        group1Length = m.capturedStart(1) < 0 ? -1 : int(m.capturedLength(1));
        return true;
    }
    if (!re_.Exec(text, offset))
        return false;
    pos = re_.MatchPos(0);
    length = re_.MatchLen(0);
    group1Length = re_.MatchLen(1);
    return true;
}

// ---- TQelTokenType ----------------------------------------------------------------------------

TQelTokenType::TQelTokenType(TQelTokenList* tokenList)
    : tokenList_(tokenList), escapes_(std::make_unique<TQelStringList>()) {
    // The callback holds a bare this. That works because the list is owned by this same object.
    escapes_->OnChange = [this](TObject*) { escapesDirty_ = true; };
    TQelTokenType::Clear();
}

TQelTokenType::TQelTokenType(TQelTokenList* tokenList, const QString& name,
                             const QString& startPattern, const QString& endPattern,
                             const QString& escapes, const QString& pattern, TQelCharCase charCase)
    : TQelTokenType(tokenList) {
    SetName(name);
    SetStartPattern(startPattern);
    SetEndPattern(endPattern);
    if (!escapes.isEmpty())
        escapes_->SetCommaText(escapes);
    SetPattern(pattern);
    SetCharCase(charCase);
}

TQelTokenType::~TQelTokenType() = default;

TQelStringList* TQelTokenType::Escapes() {
    // The caller may change the list through this pointer.
    escapesDirty_ = true;
    return escapes_.get();
}

// Shared by the start and end delimiters. A value in parentheses is a regular expression, as in
// "(--)", where raw is "--"; anything else is literal text that is compared without an expression.
// A lone "(" is literal because of the size test.
void TQelTokenType::SetDelimiterPattern(const QString& value, QString& stored, QString& literal,
                                        bool& isLiteral, TQelPatternMatcher& re,
                                        TQelFirstChars& first) {
    if (value.size() > 1 && value.startsWith(u'(') && value.endsWith(u')')) {
        const QString raw = value.mid(1, value.size() - 2);
        // Goes first because it can raise for a bad expression; the stored text, the literal flag
        // and the filter then still describe the old delimiter.
        re.SetPattern(raw);
        stored = raw;
        literal.clear();
        isLiteral = false;
        first = TQelFirstChars::ForPattern(raw);
    } else {
        // The quoted form is what the pattern text shows and what the emptiness tests look at;
        // matching uses literal. The matcher keeps its earlier expression, which isLiteral keeps
        // from being used.
        stored = QuoteRegExprMetaChars(value);
        literal = value;
        isLiteral = true;
        first = TQelFirstChars::ForLiteral(value);
    }
}

void TQelTokenType::SetStartPattern(const QString& value) {
    SetDelimiterPattern(value, startPattern_, startLiteral_, startIsLiteral_, startRe_,
                        startFirst_);
}

void TQelTokenType::SetEndPattern(const QString& value) {
    SetDelimiterPattern(value, endPattern_, endLiteral_, endIsLiteral_, endRe_, endFirst_);
}

void TQelTokenType::SetPattern(const QString& value) {
    // Set first, since it raises for a bad expression, and pattern_ and its filter then stay in
    // step with each other.
    patternRe_.SetPattern(value);
    pattern_ = value;
    patternFirst_ = TQelFirstChars::ForPattern(value);
}

// The compiled matchers are not reset. With the pattern texts empty, MatchStartEnd and MatchAt
// return before they reach them.
void TQelTokenType::Clear() {
    name_.clear();
    startPattern_.clear();
    endPattern_.clear();
    startLiteral_.clear();
    endLiteral_.clear();
    startIsLiteral_ = endIsLiteral_ = false;
    pattern_.clear();
    startFirst_ = endFirst_ = patternFirst_ = TQelFirstChars::Any();
    escapes_->Clear();
    escapesDirty_ = true;
    charCase_ = ccNone;
}

// A start without an end, or the reverse, cannot match anything, so such a type counts as empty
// unless it also has a pattern.
bool TQelTokenType::IsEmpty() const {
    return (startPattern_.isEmpty() || endPattern_.isEmpty()) && pattern_.isEmpty();
}

QString TQelTokenType::GetTraceString() const {
    QString s = name_.isEmpty() ? QString::fromLatin1(ClassName()) : name_;
    if (!startPattern_.isEmpty() && !endPattern_.isEmpty())
        s += QStringLiteral(" de \"") + startPattern_ + QStringLiteral("\" a \"") + endPattern_ +
             u'"';
    if (!pattern_.isEmpty())
        s += QStringLiteral(" for \"") + pattern_ + u'"';
    return s;
}

// Rebuilds the parsed form of the escape list on the first use after a change. The returned
// reference holds until the next rebuild, so the list must not be changed while it is in use.
const std::vector<TQelTokenType::Escape>& TQelTokenType::ParsedEscapes() const {
    if (!escapesDirty_)
        return parsedEscapes_;
    parsedEscapes_.clear();
    escapeFirstChars_.clear();
    for (int i = 0; i < escapes_->Count(); ++i) {
        const QString& line = escapes_->Strings(i);
        // The name ends at the first "=" outside double quotes.
        qsizetype sep = -1;
        bool quoted = false;
        for (qsizetype k = 0; k < line.size(); ++k) {
            const QChar c = line.at(k);
            if (c == u'"')
                quoted = !quoted;
            else if (c == u'=' && !quoted) {
                sep = k;
                break;
            }
        }
        Escape e;
        e.name = sep < 0 ? line : line.left(sep);
        // An entry without "=" gets an empty value, which ReplaceEscapes reads as "take the next
        // character as it is". An entry "''='" has the name "''" and the value "'", and turns a
        // doubled quote into a single one.
        e.value = sep < 0 ? QString() : line.mid(sep + 1);
        // An empty name would match at every place without moving on, so such entries are dropped.
        if (e.name.isEmpty())
            continue;
        // Holds each first character once. ReplaceEscapes and Normalize use it to pass over text
        // in which no escape can begin.
        if (!escapeFirstChars_.contains(e.name.at(0)))
            escapeFirstChars_ += e.name.at(0);
        parsedEscapes_.push_back(std::move(e));
    }
    escapesDirty_ = false;
    return parsedEscapes_;
}

// Copies text from "from" to "to" into out with the escapes resolved. With a stop filter it
// returns the first position whose character may begin the end delimiter; otherwise it returns
// "to". For "a''b'" with the escape "''" for "'" and a stop on "'", out becomes "a'b" and the
// result is 4.
int TQelTokenType::ReplaceEscapes(const QString& text, int from, int to, QString& out,
                                  const TQelFirstChars* stop) const {
    const std::vector<Escape>& escapes = ParsedEscapes();
    int p = from;
    while (p < to) {
        int q = p;
        // Finds the longest run that can hold neither an escape nor a stop, so ordinary text is
        // appended in one piece.
        while (q < to) {
            const QChar c = text.at(q);
            if ((stop && stop->Accepts(c)) || escapeFirstChars_.contains(c))
                break;
            ++q;
        }
        if (q > p)
            out.append(QStringView(text).mid(p, q - p));
        p = q;
        if (p >= to)
            break;
        bool replaced = false;
        // Escapes are tried before the stop character is honoured, or the first half of a doubled
        // quote would end the string. The first entry in list order that fits wins, so a longer
        // name must stand before a shorter one that it begins with.
        for (const Escape& e : escapes) {
            if (e.name.size() <= to - p && StartsWithAt(text, p, e.name)) {
                p += int(e.name.size());
                if (!e.value.isEmpty()) {
                    out += e.value;
                } else if (p < to) {
                    // With an empty value the escape itself disappears and the character after it
                    // is kept, even if it is a stop character. A surrogate pair is taken as a
                    // whole.
                    const int len = CharLen(text, p);
                    out.append(QStringView(text).mid(p, len));
                    p += len;
                }
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        if (stop && stop->Accepts(text.at(p)))
            return p;
        // The character merely looked like the start of an escape. It is copied as ordinary text,
        // which also guarantees that the loop moves on.
        const int len = CharLen(text, p);
        out.append(QStringView(text).mid(p, len));
        p += len;
    }
    return to;
}

// Changing case can change the length, for instance when "ß" becomes "SS" in upper case. Offsets
// must therefore be computed from the token's Value, not from its Token text.
QString TQelTokenType::ApplyCase(const QString& text) const {
    switch (charCase_) {
    case ccUpper:
        return text.toUpper();
    case ccLower:
        return text.toLower();
    case ccNone:
        break;
    }
    return text;
}

// Text in which no escape's first character occurs skips the copying, which covers most plain
// words and numbers. The case change comes last, so it also applies to the replacement text.
QString TQelTokenType::Normalize(const QString& text) const {
    const std::vector<Escape>& escapes = ParsedEscapes();
    bool hasEscape = false;
    if (!escapes.empty())
        for (QChar c : escapeFirstChars_)
            if (text.contains(c)) {
                hasEscape = true;
                break;
            }
    if (!hasEscape)
        return ApplyCase(text);
    QString out;
    out.reserve(text.size());
    ReplaceEscapes(text, 0, int(text.size()), out, nullptr);
    return ApplyCase(out);
}

// Length of the end delimiter at pos, or -1. An end expression may match with length 0, so callers
// must not treat 0 as a failure.
int TQelTokenType::EndMatchAt(const QString& text, int pos) {
    if (endIsLiteral_)
        return StartsWithAt(text, pos, endLiteral_) ? int(endLiteral_.size()) : -1;
    // At the end of the text there is no character to filter on, so the expression is tried
    // anyway. This lets an end such as "(\n|$)" close a line comment on the last line.
    if (pos < text.size() && !endFirst_.Accepts(text.at(pos)))
        return -1;
    return endRe_.MatchAt(text, pos);
}

// Adds a token to the list this type belongs to, or to a private list when the type is used alone;
// the list owns the token. The position is the list's current one, which is right because Tokenize
// moves it on after the match.
TQelToken* TQelTokenType::NewToken(int offset) {
    TQelTokenList* list = tokenList_ ? tokenList_ : OwnTokens();
    TQelToken* token = list->Add();
    token->SetTokenType(this);
    token->SetPosition(list->Position());
    token->SetOffset(offset);
    return token;
}

// Matches start delimiter, body and end delimiter. For "'it''s'" with quotes as delimiters and
// "''" standing for "'", startLen is 1, the body is read up to index 6, Value is the full seven
// characters and Token is "it's". Both delimiters are also kept, as prefix and postfix.
TQelToken* TQelTokenType::MatchStartEnd(const QString& text, int offset, bool whole) {
    if (startPattern_.isEmpty() || endPattern_.isEmpty())
        return nullptr;
    const int n = int(text.size());
    if (offset < 0 || offset > n)
        return nullptr;
    int startLen = 0;
    if (startIsLiteral_) {
        if (!StartsWithAt(text, offset, startLiteral_))
            return nullptr;
        startLen = int(startLiteral_.size());
    } else {
        if (offset < n && !startFirst_.Accepts(text.at(offset)))
            return nullptr;
        startLen = startRe_.MatchAt(text, offset);
        if (startLen < 0)
            return nullptr;
    }
    QString body;
    int p = offset + startLen;
    for (;;) {
        p = ReplaceEscapes(text, p, n, body, &endFirst_);
        const int endLen = EndMatchAt(text, p);
        // With whole set, an end delimiter that does not finish the text is passed over and
        // becomes part of the body, and the search goes on for a later one.
        if (endLen >= 0 && !(whole && p + endLen < n)) {
            TQelToken* token = NewToken(offset);
            token->SetValue(text.mid(offset, p + endLen - offset));
            // A type that has a pattern as well keeps the case of its delimited form. That way a
            // quoted identifier stays as written while the unquoted form, matched by the pattern,
            // follows charCase_.
            token->SetToken(pattern_.isEmpty() ? ApplyCase(body) : body);
            token->SetPrefix(text.mid(offset, startLen));
            token->SetPostfix(text.mid(p, endLen));
            return token;
        }
        // The end was tried at the very end of the text too, so the token is unterminated and
        // nothing has been added to the list.
        if (p >= n)
            return nullptr;
        // The stop filter looks at one character only, so it can halt where the end delimiter does
        // not match. That character is body text, and stepping over it keeps the loop moving.
        const int len = CharLen(text, p);
        body.append(QStringView(text).mid(p, len));
        p += len;
    }
}

// Tries the delimited form first and the pattern second. On success the token is already in the
// list and the return value does not pass on ownership; on failure the list is unchanged.
TQelToken* TQelTokenType::MatchAt(const QString& text, int offset, bool whole) {
    if (TQelToken* token = MatchStartEnd(text, offset, whole))
        return token;
    const int n = int(text.size());
    if (pattern_.isEmpty() || offset < 0 || offset > n)
        return nullptr;
    // At the end of the text there is no character to test. Just a pattern without a filter, which
    // includes those that can match empty text, is worth trying there.
    if (offset < n ? !patternFirst_.Accepts(text.at(offset)) : !patternFirst_.IsAny())
        return nullptr;
    const int len = patternRe_.MatchAt(text, offset);
    if (len < 0)
        return nullptr;
    // There is no second attempt with another length: if the pattern's own match ends early, the
    // type does not match the whole text.
    if (whole && offset + len != n)
        return nullptr;
    const QString value = text.mid(offset, len);
    TQelToken* token = NewToken(offset);
    token->SetValue(value);
    token->SetToken(Normalize(value));
    return token;
}

// Copies the definition but not the list membership: tokenList_ and ownTokens_ stay as they are,
// so the copy goes on adding tokens to its own list.
void TQelTokenType::Assign(const TQelTokenType& source) {
    if (&source == this)
        return;
    name_ = source.name_;
    startPattern_ = source.startPattern_;
    endPattern_ = source.endPattern_;
    startLiteral_ = source.startLiteral_;
    endLiteral_ = source.endLiteral_;
    startIsLiteral_ = source.startIsLiteral_;
    endIsLiteral_ = source.endIsLiteral_;
    startRe_ = source.startRe_;
    endRe_ = source.endRe_;
    startFirst_ = source.startFirst_;
    endFirst_ = source.endFirst_;
    escapes_->Assign(*source.escapes_);
    escapesDirty_ = true;
    pattern_ = source.pattern_;
    patternRe_ = source.patternRe_;
    patternFirst_ = source.patternFirst_;
    charCase_ = source.charCase_;
}

// Derived types have their own version that builds an object of their class; copying through this
// one would lose their extra data.
std::unique_ptr<TQelTokenType> TQelTokenType::Clone(TQelTokenList* tokenList) const {
    auto copy = std::make_unique<TQelTokenType>(tokenList);
    copy->Assign(*this);
    return copy;
}

// Created on first use and not in the constructor, because a TQelTokenList creates token types of
// its own. Doing it eagerly would make the two constructors call each other without end.
TQelTokenList* TQelTokenType::OwnTokens() {
    if (!ownTokens_)
        ownTokens_ = std::make_unique<TQelTokenList>();
    return ownTokens_.get();
}

// ---- TQelTokenTypeOps -------------------------------------------------------------------------

TQelTokenTypeOps::TQelTokenTypeOps(TQelTokenList* tokenList)
    : TQelTokenType(tokenList), ops_(std::make_unique<TQelStringList>()),
      opsPattern_(std::make_unique<TQelStringList>()) {
    // Descending order puts an operator behind the longer ones that begin with it, so "<=" and
    // "<>" are tried before "<". Both the expression and LiteralAt take the first hit and depend
    // on this order.
    ops_->SetSortDesc(true);
    ops_->SetSorted(true);
    ops_->SetDuplicates(dupIgnore);
    ops_->OnChange = [this](TObject*) { OpsChange(); };
    // Gives the type a valid expression from the start. With no white space and no operators it is
    // "((?!))", which matches nowhere.
    RebuildPattern();
}

TQelTokenTypeOps::TQelTokenTypeOps(TQelTokenList* tokenList, const QString& name,
                                   const QString& ops, const QString& whitespaceChars,
                                   TQelCharCase charCase)
    : TQelTokenTypeOps(tokenList) {
    SetName(name);
    SetCharCase(charCase);
    // Keeps loading the list and removing its empty entries within one update. The removal runs
    // from the end so that the remaining indexes stay valid.
    ops_->BeginUpdate();
    ops_->SetCommaText(ops);
    // An empty operator would match everywhere without consuming anything.
    for (int i = ops_->Count() - 1; i >= 0; --i)
        if (ops_->Strings(i).isEmpty())
            ops_->Delete(i);
    ops_->EndUpdate();
    SetWhitespacePattern(whitespaceChars);
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("...TQelTokenTypeOps.Create:\r\nOps: ") + ops_->CommaText() +
                           QStringLiteral("\r\nOpsPattern: ") + opsPattern_->CommaText());
}

// Keeps three things in step with ops_: the quoted operators for the expression, the table by
// first character for LiteralAt, and the combined pattern. ops_ should be changed through the list
// so that this runs.
void TQelTokenTypeOps::OpsChange() {
    opsPattern_->BeginUpdate();
    opsPattern_->Clear();
    opsByFirst_.clear();
    for (int i = 0; i < ops_->Count(); ++i) {
        const QString& op = ops_->Strings(i);
        if (op.isEmpty())
            continue;
        opsPattern_->Add(QuoteRegExprMetaChars(op));
        // Appending in list order keeps longer operators ahead of their own beginnings within each
        // group.
        opsByFirst_[op.at(0)].append(op);
    }
    opsPattern_->EndUpdate();
    RebuildPattern();
}

// Takes either a raw expression in parentheses or a plain set of characters, which becomes a
// repeated class: a space and a tab turn into "[ \t]+". An empty value means that there is no
// white space. whitespaceChars_ is filled just for the character form, and LiteralAt relies on
// that.
void TQelTokenTypeOps::SetWhitespacePattern(const QString& value) {
    whitespaceChars_.clear();
    if (value.size() > 1 && value.startsWith(u'(') && value.endsWith(u')')) {
        whitespacePattern_ = value.mid(1, value.size() - 2);
    } else if (value.isEmpty()) {
        whitespacePattern_.clear();
    } else {
        whitespacePattern_ = u'[' + EscapeClassChars(value) + QStringLiteral("]+");
        whitespaceChars_ = value;
    }
    RebuildPattern();
}

// Joins white space and operators into one alternation. White space comes first, in group 1, so
// that Search can tell from that group which side matched; the operators follow without groups of
// their own.
void TQelTokenTypeOps::RebuildPattern() {
    // Without white space group 1 must never match (an empty group would match everywhere).
    QString pattern =
        u'(' + (whitespacePattern_.isEmpty() ? QStringLiteral("(?!)") : whitespacePattern_) + u')';
    for (int i = 0; i < opsPattern_->Count(); ++i)
        pattern += u'|' + opsPattern_->Strings(i);
    // The same text is set twice on purpose: the base class uses its copy for anchored matching,
    // searchRe_ looks forward from an offset.
    TQelTokenType::SetPattern(pattern);
    searchRe_.SetPattern(pattern);
}

bool TQelTokenTypeOps::Search(const QString& text, int offset, int& pos, int& length,
                              bool& whitespace) {
    // The common case, white space or an operator right here, without the expression. What
    // the pattern would match first at this place: white space, then the operators in order.
    if (const int literal = LiteralAt(text, offset, whitespace); literal > 0) {
        pos = offset;
        length = literal;
        return true;
    }
    int group1 = -1;
    // An empty match counts as no match, because Tokenize would not move forward on it.
    if (!searchRe_.Search(text, offset, pos, length, group1) || length <= 0)
        return false;
    whitespace = group1 > 0;
    return true;
}

// Length of the white space or operator at the offset, or 0 when this shortcut cannot tell. Zero
// does not mean that nothing is there: Search then asks the full expression, which may also find a
// match further on.
int TQelTokenTypeOps::LiteralAt(const QString& text, int offset, bool& whitespace) const {
    if (offset < 0 || offset >= text.size())
        return 0;
    // Only a pattern made from characters can be matched without the expression; a raw
    // white-space expression may also match where neither applies.
    if (whitespaceChars_.isEmpty() && !whitespacePattern_.isEmpty())
        return 0;
    const int n = int(text.size());
    int p = offset;
    while (p < n && whitespaceChars_.contains(text.at(p)))
        ++p;
    if (p > offset) {
        whitespace = true;
        return p - offset;
    }
    const auto it = opsByFirst_.constFind(text.at(offset));
    if (it == opsByFirst_.constEnd())
        return 0;
    // The group is in descending order, so the first hit is the longest: at "<= 1" the operator
    // "<=" is found before "<".
    for (const QString& op : *it)
        if (StartsWithAt(text, offset, op)) {
            whitespace = false;
            return int(op.size());
        }
    return 0;
}

void TQelTokenTypeOps::Assign(const TQelTokenType& source) {
    TQelTokenType::Assign(source);
    if (const auto* ops = dynamic_cast<const TQelTokenTypeOps*>(&source)) {
        // The white-space fields must be set before the operator list, because changing the list
        // can trigger RebuildPattern, which reads them.
        whitespacePattern_ = ops->whitespacePattern_;
        whitespaceChars_ = ops->whitespaceChars_;
        ops_->Assign(*ops->ops_); // rebuilds OpsPattern and Pattern
        // Called directly as well, so that the pattern reflects the new white space whether or not
        // the list reported a change.
        OpsChange();
    }
}

std::unique_ptr<TQelTokenType> TQelTokenTypeOps::Clone(TQelTokenList* tokenList) const {
    auto copy = std::make_unique<TQelTokenTypeOps>(tokenList);
    copy->Assign(*this);
    return copy;
}

// ---- TQelSQLTokenType -------------------------------------------------------------------------

TQelSQLTokenType::~TQelSQLTokenType() = default;

// The first call gives this type a list of its own, filled with the standard words. From then on
// IsReservedWord asks that list, so edits affect this type and leave the shared table alone.
TQelStringList* TQelSQLTokenType::ReservedWords() {
    if (!reservedWords_)
        reservedWords_ = WordList(kReservedWords);
    return reservedWords_.get();
}

TQelStringList* TQelSQLTokenType::Keywords() {
    if (!keywords_)
        keywords_ = WordList(kKeywords);
    return keywords_.get();
}

TIBTransaction* TQelSQLTokenType::Transaction() const {
    return static_cast<TIBTransaction*>(transaction_.data());
}

void TQelSQLTokenType::SetTransaction(TIBTransaction* transaction) {
    transaction_ = static_cast<QObject*>(transaction);
}

// Uses the type's own list if ReservedWords or Assign has created one, otherwise the shared table.
bool TQelSQLTokenType::IsReservedWord(const QString& word) const {
    return reservedWords_ ? reservedWords_->IndexOf(word) >= 0 : InTable(ReservedTable(), word);
}

bool TQelSQLTokenType::IsKeyword(const QString& word) const {
    return keywords_ ? keywords_->IndexOf(word) >= 0 : InTable(KeywordTable(), word);
}

TQelToken* TQelSQLTokenType::MatchAt(const QString& text, int offset, bool whole) {
    TQelToken* token = TQelTokenType::MatchAt(text, offset, whole);
    // A quoted identifier is a name, never a reserved word or keyword.
    if (token && token->Prefix().isEmpty()) {
        // Starts from the bits already set, so the two word flags are added to them. Both flags
        // can be set on one token.
        quint32 attributes = token->Attributes();
        if (IsReservedWord(token->Token()))
            attributes |= qtaReservedWord;
        if (IsKeyword(token->Token()))
            attributes |= qtaKeyword;
        token->SetAttributes(attributes);
    }
    return token;
}

void TQelSQLTokenType::Assign(const TQelTokenType& source) {
    TQelTokenType::Assign(source);
    if (const auto* sql = dynamic_cast<const TQelSQLTokenType*>(&source)) {
        // A source without a list of its own clears the target's, which then goes back to the
        // shared table. An existing target list is refilled, so pointers handed out by
        // ReservedWords or Keywords stay valid in that case.
        auto copyList = [](const std::unique_ptr<TQelStringList>& from,
                           std::unique_ptr<TQelStringList>& to) {
            if (!from) {
                to.reset();
                return;
            }
            if (!to) {
                to = std::make_unique<TQelStringList>();
                to->SetSorted(true);
                to->SetDuplicates(dupIgnore);
            }
            to->Assign(*from);
        };
        copyList(sql->reservedWords_, reservedWords_);
        copyList(sql->keywords_, keywords_);
        transaction_ = sql->transaction_;
    }
}

std::unique_ptr<TQelTokenType> TQelSQLTokenType::Clone(TQelTokenList* tokenList) const {
    auto copy = std::make_unique<TQelSQLTokenType>(tokenList);
    copy->Assign(*this);
    return copy;
}

// ---- TQelToken --------------------------------------------------------------------------------

TQelToken::~TQelToken() {
    // The links between opener and closer are bare pointers in both directions. Clearing the
    // partner's pointer here keeps the remaining token from pointing at a destroyed one, including
    // while a whole list is being cleared.
    if (openToken_ && openToken_->closeToken_ == this)
        openToken_->closeToken_ = nullptr;
    if (closeToken_ && closeToken_->openToken_ == this)
        closeToken_->openToken_ = nullptr;
}

// Keeps the links mutual: if A is the open token of B, then B is the close token of A. Both former
// partners are released first. If A was linked to B and C now takes A as its opener, B loses its
// opener and A's closer becomes C. Null just breaks the link.
void TQelToken::SetOpenToken(TQelToken* token) {
    if (token == openToken_)
        return;
    if (openToken_ && openToken_->closeToken_ == this)
        openToken_->closeToken_ = nullptr;
    openToken_ = token;
    if (token) {
        if (token->closeToken_ && token->closeToken_->openToken_ == token)
            token->closeToken_->openToken_ = nullptr;
        token->closeToken_ = this;
    }
}

// The mirror image of SetOpenToken. Setting either side updates the other, so a pair needs one
// call.
void TQelToken::SetCloseToken(TQelToken* token) {
    if (token == closeToken_)
        return;
    if (closeToken_ && closeToken_->openToken_ == this)
        closeToken_->openToken_ = nullptr;
    closeToken_ = token;
    if (token) {
        if (token->openToken_ && token->openToken_->closeToken_ == token)
            token->openToken_->closeToken_ = nullptr;
        token->openToken_ = this;
    }
}

TQelStringList* TQelToken::Info() {
    if (!info_) {
        info_ = std::make_unique<TQelStringList>();
        info_->SetSorted(true);
    }
    return info_.get();
}

// False means that this token has no depth recorded for the opener, which is not the same as depth
// 0. FindTokens treats it as failing the filter.
bool TQelToken::LevelOf(const QString& opener, int& depth) const {
    if (!levelNames_)
        return false;
    const qsizetype i = levelNames_->indexOf(opener);
    if (i < 0 || i >= levelDepths_.size())
        return false;
    depth = levelDepths_.at(i);
    return true;
}

// The names are one shared list for all tokens of a level pass, while the depths are the token's
// own copy, matched to the names by index. The cached Levels list is dropped because it was built
// from the old values.
void TQelToken::SetLevels(std::shared_ptr<const QStringList> names,
                          const QVarLengthArray<int, 2>& depths) {
    levelNames_ = std::move(names);
    levelDepths_ = depths;
    levels_.reset();
}

// Built on first request and kept until the levels change, because most of the work here needs
// just LevelOf, which does without it.
const TQelVarSL& TQelToken::Levels() const {
    if (!levels_) {
        levels_ = std::make_unique<TQelVarSL>();
        for (int i = 0; i < LevelCount(); ++i)
            levels_->AddValor(LevelName(i), Variant(LevelDepth(i)));
    }
    return *levels_;
}

QString TQelToken::GetTraceString() const {
    QString s = token_ + QStringLiteral("[idx:") + Num(index_) + QStringLiteral(",pos:") +
                Num(position_.Pos) + QStringLiteral(",row:") + Num(position_.Row) +
                QStringLiteral(",col:") + Num(position_.Col) + u']';
    if (value_ != token_)
        s += QStringLiteral(" [") + value_ + u']';
    if (tokenType_)
        s += QStringLiteral(" (") + tokenType_->Name() + u')';
    if (LevelCount() > 0)
        s += QStringLiteral(" (") + Levels().GetTraceString() + u')';
    if (openToken_)
        s += QStringLiteral(" (OpenToken: ") + openToken_->Token() + u'[' +
             Num(openToken_->Index()) + QStringLiteral("])");
    else if (closeToken_)
        s += QStringLiteral(" (CloseToken: ") + closeToken_->Token() + u'[' +
             Num(closeToken_->Index()) + QStringLiteral("])");
    return s;
}

// Does not copy the index, the owning list or the opener and closer links, since these belong to
// the token's place in its list. The type is copied as a bare pointer to the source's type;
// TQelTokenList::Assign redirects it afterwards.
void TQelToken::Assign(const TQelToken& source) {
    if (&source == this)
        return;
    tokenType_ = source.tokenType_;
    value_ = source.value_;
    token_ = source.token_;
    prefix_ = source.prefix_;
    postfix_ = source.postfix_;
    isWhitespace_ = source.isWhitespace_;
    attributes_ = source.attributes_;
    if (source.info_)
        Info()->Assign(*source.info_);
    else
        info_.reset();
    position_ = source.position_;
    offset_ = source.offset_;
    levelNames_ = source.levelNames_;
    levelDepths_ = source.levelDepths_;
    levels_.reset();
}

// ---- TQelTokenTypes ---------------------------------------------------------------------------

TQelTokenType* TQelTokenTypes::Add(std::unique_ptr<TQelTokenType> type) {
    return Insert(Count(), std::move(type));
}

// The position in this list is the matching priority, since Tokenize takes the first type that
// matches. A null type is refused and an index out of range is moved to the nearest end.
TQelTokenType* TQelTokenTypes::Insert(int index, std::unique_ptr<TQelTokenType> type) {
    if (!type)
        return nullptr;
    index = std::clamp(index, 0, Count());
    // Ties the type to the owning list, which is where its NewToken will put the tokens it finds.
    type->SetTokenList(owner_);
    TQelTokenType* result = type.get();
    items_.insert(items_.begin() + index, std::move(type));
    return result;
}

// An index out of range is ignored. Tokens made by the type still point to it, so they should be
// cleared or given another type first.
void TQelTokenTypes::Delete(int index) {
    if (index >= 0 && index < Count())
        items_.erase(items_.begin() + index);
}

int TQelTokenTypes::IndexOf(const TQelTokenType* type) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)].get() == type)
            return i;
    return -1;
}

// ---- Searches ---------------------------------------------------------------------------------

TQelTokenSearch::TQelTokenSearch(const QString& tokens, bool searchAll) : searchAll_(searchAll) {
    // The comma text is a sequence of tokens that must follow one another: "ORDER,BY" looks for
    // ORDER directly followed by BY.
    tokens_.SetCommaText(tokens);
}

// The found tokens belong to the searched list, so the pointers hold just until that list is
// cleared or re-tokenized.
TQelToken* TQelTokenSearch::GetTokenFound(int index) const {
    if (index < 0 || index >= found_.size())
        throw EQelParser(QStringLiteral("TQelTokenSearch.GetTokenFound: index out of bounds (") +
                         Num(index) + QStringLiteral(")."));
    return found_.at(index);
}

void TQelTokenSearch::Assign(const TQelTokenSearch& source) {
    if (&source == this)
        return;
    tokens_.Assign(source.tokens_);
    found_ = source.found_;
    searchAll_ = source.searchAll_;
}

QString TQelTokenSearch::TraceString() const {
    QString s = tokens_.ToQStringList().join(u'+') +
                (searchAll_ ? QStringLiteral("[ALL]") : QStringLiteral("[FIRST]"));
    if (!found_.isEmpty()) {
        QStringList indexes;
        for (const TQelToken* t : found_)
            indexes << Num(t->Index());
        s += QStringLiteral(":[") + indexes.join(u',') + u']';
    }
    return s;
}

TQelTokenSearchList::~TQelTokenSearchList() {
    try {
        TraceIfEnabled(QStringLiteral("TQelTokenSearchList(TQelTokenSearchList).Destroy"));
    } catch (...) {
        // A trace failure must not escape a destructor.
    }
}

int TQelTokenSearchList::Add(const QString& tokens, bool searchAll) {
    items_.push_back(std::make_unique<TQelTokenSearch>(tokens, searchAll));
    return Count() - 1;
}

TQelTokenSearch* TQelTokenSearchList::GetSearch(int index) const {
    if (index < 0 || index >= Count())
        throw EQelParser(QStringLiteral("TQelTokenSearchList.GetSearch: index out of bounds (") +
                         Num(index) + QStringLiteral(")."));
    return items_[size_t(index)].get();
}

void TQelTokenSearchList::SetSearch(int index, const TQelTokenSearch& search) {
    GetSearch(index)->Assign(search);
}

QString TQelTokenSearchList::TraceString() const {
    QStringList parts;
    for (const auto& s : items_)
        parts << s->TraceString();
    return parts.join(u',');
}

// ---- TQelTokenList ----------------------------------------------------------------------------

TQelTokenList::TQelTokenList()
    : tokenTypes_(this), tokenTypeOps_(std::make_unique<TQelTokenTypeOps>(this)),
      tokenTypeUnknown_(std::make_unique<TQelTokenType>(this)) {
    tokenTypeOps_->SetName(QStringLiteral("TTOPS"));
    tokenTypeUnknown_->SetName(QStringLiteral("UNKNOWN"));
}

TQelTokenList::TQelTokenList(const QString& opsName, const QString& ops,
                             const QString& whitespaceChars, TQelCharCase charCase)
    : TQelTokenList() {
    // The delegated constructor has already made a default operator type; this one takes its place
    // before any token can refer to it.
    tokenTypeOps_ =
        std::make_unique<TQelTokenTypeOps>(this, opsName, ops, whitespaceChars, charCase);
}

TQelTokenList::~TQelTokenList() {
    // Tokens refer to the types: they go first.
    tokens_.clear();
}

TQelToken* TQelTokenList::GetToken(int index) const {
    if (index < 0 || index >= Count())
        throw EQelParser(QStringLiteral("GetToken: Index out of bounds."));
    return tokens_[size_t(index)].get();
}

void TQelTokenList::SetToken(int index, const TQelToken& token) {
    if (index < 0 || index >= Count())
        throw EQelParser(QStringLiteral("SetToken: Index out of bounds."));
    tokens_[size_t(index)]->Assign(token);
}

TQelToken* TQelTokenList::Add() {
    auto token = std::make_unique<TQelToken>();
    token->tokenList_ = this;
    // Taken before the push, so it equals the slot the token is about to get. An index that
    // matches the slot is a rule of the whole list, and Renumber restores it after changes in the
    // middle.
    token->index_ = Count();
    tokens_.push_back(std::move(token));
    return tokens_.back().get();
}

// An index equal to Count appends. The new token has no text, type or offset yet; the caller fills
// these in.
TQelToken* TQelTokenList::Insert(int index) {
    if (index < 0 || index > Count())
        throw EQelParser(QStringLiteral("Insert: Index out of bounds."));
    auto token = std::make_unique<TQelToken>();
    token->tokenList_ = this;
    TQelToken* result = token.get();
    tokens_.insert(tokens_.begin() + index, std::move(token));
    Renumber(index);
    return result;
}

void TQelTokenList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw EQelParser(QStringLiteral("Delete: Index out of bounds."));
    tokens_.erase(tokens_.begin() + index);
    // The tokens behind the gap have moved down by one. Any opener or closer link to the deleted
    // token was already cleared by its destructor.
    Renumber(index);
}

// Removes the tokens and nothing else: the input text, the position and the types stay.
void TQelTokenList::Clear() {
    tokens_.clear();
}

void TQelTokenList::Renumber(int from) {
    for (int i = from; i < Count(); ++i)
        tokens_[size_t(i)]->index_ = i;
}

TQelTokenType* TQelTokenList::GetTokenTypes(int index) const {
    if (index < 0 || index >= tokenTypes_.Count())
        throw EQelParser(QStringLiteral("List index out of bounds (") + Num(index) + u')');
    TQelTokenType* type = tokenTypes_.Items(index);
    if (!type)
        throw EQelParser(QStringLiteral("TokenTypes(") + Num(index) +
                         QStringLiteral(") not of TQelTokenType type"));
    return type;
}

// Moves the position over the given stretch. Pos and Col count UTF-8 bytes, not characters, and a
// line feed starts a new row at column 1. Over "aé\n", Pos grows by 1 + 2 + 1 = 4. Each stretch
// must be passed exactly once and in order, or later positions drift.
void TQelTokenList::Advance(const QString& text, int from, int to) {
    const QChar* data = text.constData();
    for (int k = from; k < to; ++k) {
        const char16_t u = data[k].unicode();
        if (u == u'\n') {
            ++position_.Row;
            position_.Col = 1;
            ++position_.Pos;
        } else {
            const int bytes = Utf8Len(u);
            position_.Pos += bytes;
            position_.Col += bytes;
        }
    }
}

void TQelTokenList::TraceWhitespace(const QString& text) const {
    const QByteArray bytes = text.toUtf8();
    QString hex;
    // Forty bytes per line give 80 hex digits.
    for (qsizetype i = 0; i < bytes.size(); i += 40) {
        if (i > 0)
            hex += QStringLiteral("\r\n");
        hex += QString::fromLatin1(bytes.mid(i, 40).toHex().toUpper());
    }
    Trace(tlTrace, QStringLiteral("Whitespace match: ") + hex);
}

// Scans the text from left to right. Every pass either moves the offset forward or raises
// EQelParser, so the loop ends. After an exception the tokens found so far remain in the list,
// without levels.
void TQelTokenList::Tokenize(const QString& text) {
    // Equal text keeps the old buffer, so the matchers recognise it by its address and need not
    // check its UTF-16 again.
    if (text != inputString_)
        inputString_ = text;
    // A shared copy: a type's callback may not change the text under the scan.
    const QString input = inputString_;
    Clear();
    position_ = TQelTokenPos();
    const int n = int(input.size());
    // A rough guess of one token per five characters. It just saves reallocations and does not
    // limit the count.
    tokens_.reserve(size_t(n / 5 + 16));
    const bool trace = TraceEnabled(tlTrace);
    int offset = 0;
    while (offset < n) {
        TQelToken* token = nullptr;
        for (int k = 0; k < tokenTypes_.Count() && !token; ++k)
            token = tokenTypes_.Items(k)->MatchAt(input, offset, false);
        if (token) {
            // The raw Value gives the distance to move; Token may be shorter or longer after
            // escapes and case changes.
            const int len = int(token->Value().size());
            if (len == 0) {
                // The type has already added the empty token, so it is taken out again before the
                // error is raised.
                if (TQelTokenList* list = token->TokenList())
                    list->Delete(token->Index());
                throw EQelParser(QStringLiteral("Matched token of length 0"), position_);
            }
            if (trace)
                Trace(tlTrace, QStringLiteral("Matched token type ") + token->TokenType()->Name() +
                                   QStringLiteral(": ") + token->Value());
            Advance(input, offset, offset + len);
            offset += len;
            continue;
        }
        int pos = 0, len = 0;
        bool whitespace = false;
        // Reached when no type matched here, so token types take precedence over operators at the
        // same offset.
        if (tokenTypeOps_ && tokenTypeOps_->Search(input, offset, pos, len, whitespace)) {
            const QString match = input.mid(pos, len);
            if (trace) {
                if (whitespace)
                    TraceWhitespace(match);
                else
                    Trace(tlTrace, QStringLiteral("Operator match: ") + match);
            }
            if (pos > offset) {
                const QString skipped = input.mid(offset, pos - offset);
                if (trace)
                    Trace(tlTrace,
                          QStringLiteral("Add skipped string with UNKNOWN type: ") + skipped);
                TQelToken* unknown = Add();
                unknown->SetTokenType(tokenTypeUnknown_.get());
                unknown->SetValue(skipped);
                unknown->SetToken(skipped);
                unknown->SetPosition(position_);
                unknown->SetOffset(offset);
                // Must follow SetPosition for the skipped text and precede it for the operator, so
                // that each token gets the position of its own start.
                Advance(input, offset, pos);
            }
            // White space is normally left out of the list, but the position and offset below
            // still move over it.
            if (!whitespace || returnWhitespace_) {
                TQelToken* op = Add();
                op->SetTokenType(tokenTypeOps_.get());
                op->SetValue(match);
                op->SetToken(tokenTypeOps_->Normalize(match));
                op->SetIsWhitespace(whitespace);
                op->SetPosition(position_);
                op->SetOffset(pos);
            }
            Advance(input, pos, pos + len);
            offset = pos + len;
            continue;
        }
        QString rest = input.mid(offset);
        // Limits the excerpt in the message to 20 characters: 17 of text and three dots.
        if (rest.size() > 20)
            rest = rest.left(17) + QStringLiteral("...");
        throw EQelParser(QStringLiteral("No matching token found for substring \"") + rest + u'"',
                         position_);
    }
    LevelAdjust();
}

// Reads the pairs from levelTokens_, one "opener=closer" per line such as "(=)", then gives each
// token its depth for every opener and links matching brackets. Without pairs it returns at once.
void TQelTokenList::LevelAdjust() {
    if (levelTokens_.Count() == 0)
        return;
    TraceIfEnabled(QStringLiteral("TQelTokenList.LevelAdjust..."));
    QStringList openers;
    struct Closer {
        QString text;
        int kind;
    };
    std::vector<Closer> closers;
    for (int i = 0; i < levelTokens_.Count(); ++i) {
        const QString line = levelTokens_.Strings(i);
        const qsizetype sep = line.indexOf(u'=');
        const QString opener = sep < 0 ? line : line.left(sep);
        if (opener.isEmpty())
            continue;
        // Lines that repeat an opener share one kind, so an opener can have several closers that
        // all lower the same depth.
        qsizetype kind = openers.indexOf(opener);
        if (kind < 0) {
            openers << opener;
            kind = openers.size() - 1;
        }
        // An opener without a closer is still registered; its depth then only rises through the
        // list.
        if (sep >= 0 && sep + 1 < line.size())
            closers.push_back({line.mid(sep + 1), int(kind)});
    }
    const auto names = std::make_shared<const QStringList>(openers);
    QVarLengthArray<int, 2> depths(openers.size(), 0);
    // Unmatched openers per kind, innermost last: a closer belongs to the nearest preceding
    // opener of its kind at its depth, which is always the top of that stack.
    std::vector<std::vector<TQelToken*>> open(size_t(openers.size()));
    const TQelTokenType* ops = tokenTypeOps_.get();
    // All links are cleared before the second pass begins, so links from an earlier run cannot mix
    // with the new ones.
    for (const auto& holder : tokens_) {
        TQelToken* token = holder.get();
        token->SetOpenToken(nullptr);
        token->SetCloseToken(nullptr);
    }
    for (const auto& holder : tokens_) {
        TQelToken* token = holder.get();
        // Just tokens of the operator type can open or close a level. A bracket inside a string
        // literal belongs to another type and is not counted.
        if (token->TokenType() == ops) {
            const QString& text = token->Token();
            if (const qsizetype kind = openers.indexOf(text); kind >= 0) {
                // An opener takes the depth before the increase and a closer the depth after the
                // decrease, so both count as part of the surrounding level. In "a(b)c" the depths
                // are 0, 0, 1, 0, 0.
                token->SetLevels(names, depths);
                ++depths[kind];
                open[size_t(kind)].push_back(token);
                continue;
            }
            auto closer = std::find_if(closers.begin(), closers.end(),
                                       [&](const Closer& c) { return c.text == text; });
            if (closer != closers.end()) {
                --depths[closer->kind];
                token->SetLevels(names, depths);
                auto& stack = open[size_t(closer->kind)];
                // A closer without an opener gets no link, but it has already lowered the depth,
                // which can become negative: in "a)b" the "b" is at -1.
                if (!stack.empty()) {
                    token->SetOpenToken(stack.back());
                    stack.pop_back();
                }
                continue;
            }
        }
        token->SetLevels(names, depths);
    }
    TraceIfEnabled(QStringLiteral("...TQelTokenList.LevelAdjust"));
}

// Runs several searches in one scan from start and returns the first token found by any of them,
// or null. The filter and the attribute mask apply to the first token of a sequence; the tokens
// after it are compared by text alone, ignoring case. The sequence is read forward even when the
// scan goes backward.
TQelToken* TQelTokenList::FindTokens(TQelTokenSearchList& searches, const TQelLevelFilter& filter,
                                     quint32 attributeMask, int start, bool backward) {
    const int searchCount = searches.Count();
    std::vector<char> active(size_t(searchCount), 0);
    int activeCount = 0;
    // Searches without tokens stay inactive, since the scan reads their first string without
    // checking.
    for (int s = 0; s < searchCount; ++s)
        if (searches.GetSearch(s)->Tokens()->Count() > 0) {
            active[size_t(s)] = 1;
            ++activeCount;
        }
    auto passesFilter = [&](const TQelToken* token) {
        for (const TQelLevelCond& cond : filter) {
            int depth = 0;
            if (!token->LevelOf(cond.Opener, depth) || depth != cond.Depth)
                return false;
        }
        return true;
    };
    auto same = [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) == 0;
    };
    TQelToken* result = nullptr;
    const int step = backward ? -1 : 1;
    int i = start;
    while (activeCount > 0 && i >= 0 && i < Count()) {
        TQelToken* token = tokens_[size_t(i)].get();
        const bool passes = passesFilter(token);
        // All bits of the mask must be set on the token, so a mask of 0 accepts every token.
        if (passes && (token->Attributes() & attributeMask) == attributeMask) {
            for (int s = 0; s < searchCount; ++s) {
                if (!active[size_t(s)])
                    continue;
                TQelTokenSearch* search = searches.GetSearch(s);
                const TQelStringList* seq = search->Tokens();
                if (!same(seq->Strings(0), token->Token()))
                    continue;
                bool match = true;
                for (int k = 1; k < seq->Count() && match; ++k)
                    match =
                        i + k < Count() && same(seq->Strings(k), tokens_[size_t(i + k)]->Token());
                if (!match)
                    continue;
                // Hits are added to whatever TokensFound already holds, so results from an earlier
                // run stay in a search that is used again.
                search->TokensFound().append(token);
                if (!result)
                    result = token;
                // In a sorted list the searches must be found in their own order. Once a later one
                // has a hit, the earlier ones are switched off: with WHERE, GROUP BY and ORDER BY,
                // finding GROUP BY ends the search for WHERE.
                if (searches.Sorted())
                    for (int before = 0; before < s; ++before)
                        if (active[size_t(before)]) {
                            active[size_t(before)] = 0;
                            --activeCount;
                        }
                // A search for the first hit is finished now. When no search is left active, the
                // scan stops early.
                if (!search->SearchAll()) {
                    active[size_t(s)] = 0;
                    --activeCount;
                }
            }
        }
        int next = i + step;
        // With a filter, a bracket that passes lets the scan jump to its partner and leave out
        // what lies between. For "a(b)c" filtered on depth 0 of "(", the tokens visited are "a",
        // "(", ")" and "c". The index comparison makes sure that the jump goes in the direction of
        // the scan.
        if (passes && !filter.isEmpty()) {
            if (!backward && token->CloseToken() && token->CloseToken()->TokenList() == this &&
                token->CloseToken()->Index() > i)
                next = token->CloseToken()->Index();
            else if (backward && token->OpenToken() && token->OpenToken()->TokenList() == this &&
                     token->OpenToken()->Index() < i)
                next = token->OpenToken()->Index();
        }
        i = next;
    }
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("...TQelTokenList.FindTokens: ") + searches.TraceString());
    return result;
}

// Shortcut for a single sequence, first hit only.
TQelToken* TQelTokenList::FindToken(const QString& tokens, const TQelLevelFilter& filter,
                                    quint32 attributeMask, int start, bool backward) {
    TQelTokenSearchList searches;
    searches.Add(tokens, false);
    return FindTokens(searches, filter, attributeMask, start, backward);
}

// Cuts the original input from the start of one token to the end of another, so white space that
// was left out of the list is included. For "a + b", tokens 0 to 2 run from offset 0 to 4 + 1 and
// give the full text. If the end does not lie after the start, the result is empty.
QString TQelTokenList::SubString(int from, int to) const {
    if (from < 0 || from >= Count() || to < 0 || to >= Count())
        throw EQelParser(QStringLiteral("TQelTokenList.SubString(") + Num(from) + u',' + Num(to) +
                         QStringLiteral("): list index out of bounds!"));
    const int begin = tokens_[size_t(from)]->Offset();
    const TQelToken* last = tokens_[size_t(to)].get();
    const int end = last->Offset() + int(last->Value().size());
    return end > begin ? inputString_.mid(begin, end - begin) : QString();
}

QString TQelTokenList::GetTraceString() const {
    QString s = QString::fromLatin1(ClassName());
    if (!inputString_.isEmpty())
        s += u'(' + inputString_ + u')';
    s += QStringLiteral("\r\n  Tokens:");
    for (const auto& token : tokens_)
        s += QStringLiteral("\r\n    ") + token->TraceString();
    return s;
}

// Makes an independent copy with its own types and tokens. The order matters: the old tokens go
// before the types they refer to, the types are cloned before the tokens are mapped to them, and
// the links come last.
void TQelTokenList::Assign(const TQelTokenList& source) {
    if (&source == this)
        return;
    Clear();
    inputString_ = source.inputString_;
    tokenTypes_.Clear();
    for (int i = 0; i < source.tokenTypes_.Count(); ++i) {
        const TQelTokenType* type = source.tokenTypes_.Items(i);
        if (!type)
            throw EQelParser(QStringLiteral("Unassigned tokentype in src.TokenTypes(") + Num(i) +
                             u')');
        tokenTypes_.Add(type->Clone(this));
    }
    tokenTypeOps_ = std::make_unique<TQelTokenTypeOps>(this);
    if (source.tokenTypeOps_)
        tokenTypeOps_->Assign(*source.tokenTypeOps_);
    tokenTypeUnknown_->Assign(*source.tokenTypeUnknown_);
    levelTokens_.Assign(source.levelTokens_);
    position_ = source.position_;
    returnWhitespace_ = source.returnWhitespace_;
    // Finds the copy that corresponds to a source type: the operator and unknown types by role,
    // the others by their index. A type that belongs to neither is kept as it is, so it must
    // outlive this list too.
    auto mapType = [&](TQelTokenType* type) -> TQelTokenType* {
        if (type == source.tokenTypeOps_.get())
            return tokenTypeOps_.get();
        if (type == source.tokenTypeUnknown_.get())
            return tokenTypeUnknown_.get();
        const int i = source.tokenTypes_.IndexOf(type);
        return i >= 0 ? tokenTypes_.Items(i) : type;
    };
    for (const auto& st : source.tokens_) {
        TQelToken* token = Add();
        token->Assign(*st);
        token->SetTokenType(mapType(st->TokenType()));
    }
    // A second pass, because an opener's copy is looked up by index and all tokens must exist by
    // then. Copying the opener side is enough, since SetOpenToken sets the closer side as well.
    for (int i = 0; i < Count(); ++i) {
        const TQelToken* opener = source.tokens_[size_t(i)]->OpenToken();
        if (opener && opener->TokenList() == &source)
            tokens_[size_t(i)]->SetOpenToken(tokens_[size_t(opener->Index())].get());
    }
}
