/*
 * Wraps QRegularExpression for patterns that have their own conventions for greediness and a
 * leading "^". Setting an expression rewrites it into plain PCRE syntax, compiles it and keeps the
 * result in a per-thread cache keyed by the pattern as written. The rewrite also records how far
 * positions moved, so a compile error can point into the caller's text. Exec, ExecAnchored and
 * ExecNext share one search routine that stores the subject and the match. The accessors read that
 * stored state, so they describe the latest search until another search or a new expression
 * replaces it.
 */
#include "platform/rtl/regexpr.h"

#include <QHash>
#include <utility>
#include <vector>

namespace {

// The pattern handed to PCRE and what it takes to map PCRE's error offsets back.
struct Prepared {
    QString pattern;
    bool nonGreedy = false;
    // (position in `pattern`, characters the pattern as written had more up to there)
    std::vector<std::pair<qsizetype, qsizetype>> shifts;

    // Adds up the shifts recorded at or before the offset. For "(?-g)^a(" the rewritten pattern is
    // "\Ga(" with shifts (0, 5) and (2, -1), so offset 4 becomes 4 + 5 - 1 = 8, the end of the
    // pattern as written.
    qsizetype OriginalOffset(qsizetype offset) const {
        qsizetype result = offset;
        for (const auto& [pos, delta] : shifts)
            if (pos <= offset)
                result += delta;
        return result;
    }
};

bool IsAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// Parses an inline option group "(?on-off)" at `i`; returns its length, 0 when it is not one.
qsizetype OptionGroup(const QString& s, qsizetype i, QString& on, QString& off, bool& hasOff) {
    if (i + 2 >= s.size() || s.at(i) != u'(' || s.at(i + 1) != u'?')
        return 0;
    on.clear();
    off.clear();
    hasOff = false;
    qsizetype j = i + 2;
    while (j < s.size() && IsAsciiLetter(s.at(j)))
        on += s.at(j++);
    if (j < s.size() && s.at(j) == u'-') {
        hasOff = true;
        ++j;
        while (j < s.size() && IsAsciiLetter(s.at(j)))
            off += s.at(j++);
    }
    // Only a group closed right after its letters counts: "(?-g)" gives 5, while "(?i:" and "(?="
    // give 0 and stay as they are. "(?)" gives 0 too, having neither letters nor a minus.
    if (j >= s.size() || s.at(j) != u')' || (on.isEmpty() && !hasOff))
        return 0;
    return j + 1 - i;
}

// Takes the program's own conventions out of the pattern: the "g" modifier and a leading "^".
Prepared Prepare(const QString& expr) {
    Prepared p;
    QString& out = p.pattern;
    out.reserve(expr.size() + 2);
    bool atStart = true;
    qsizetype i = 0;
    const qsizetype n = expr.size();
    QString on, off;
    bool hasOff = false;
    while (i < n) {
        const QChar c = expr.at(i);
        // An escape is copied as a pair, so the character after the backslash is not taken for a
        // class, an option group or a leading "^".
        if (c == u'\\') {
            out += expr.mid(i, 2);
            i += 2;
            atStart = false;
            continue;
        }
        if (c == u'[') {
            // Copy a character class whole: a ']' right after "[" or "[^" is literal.
            qsizetype j = i + 1;
            if (j < n && expr.at(j) == u'^')
                ++j;
            if (j < n && expr.at(j) == u']')
                ++j;
            while (j < n && expr.at(j) != u']') {
                if (expr.at(j) == u'\\') {
                    j += 2;
                    continue;
                }
                // The "]" that ends a name such as "[:alpha:]" does not close the class, so the
                // scan jumps past ":]".
                if (expr.at(j) == u'[' && j + 1 < n && expr.at(j + 1) == u':') {
                    const qsizetype end = expr.indexOf(QStringLiteral(":]"), j + 2);
                    if (end >= 0) {
                        j = end + 2;
                        continue;
                    }
                }
                ++j;
            }
            // In an unclosed class j ends at or past n; the clamp copies the rest and leaves the
            // error to PCRE.
            j = std::min(j + 1, n);
            out += expr.mid(i, j - i);
            i = j;
            atStart = false;
            continue;
        }
        if (const qsizetype len = OptionGroup(expr, i, on, off, hasOff); len > 0) {
            const bool greedyOn = on.contains(u'g');
            const bool greedyOff = off.contains(u'g');
            if (greedyOn || greedyOff) {
                // Overwritten by each group that names "g", so the last one decides for the whole
                // pattern.
                p.nonGreedy = greedyOff;
                on.remove(u'g');
                off.remove(u'g');
                QString group;
                // Other letters go back to PCRE: "(?i-g)" becomes "(?i)" with shift 6 - 4 = 2, and
                // "(?-g)" vanishes with shift 5.
                if (!on.isEmpty() || !off.isEmpty())
                    group =
                        QStringLiteral("(?") + on + (off.isEmpty() ? QString() : u'-' + off) + u')';
                out += group;
                p.shifts.emplace_back(out.size(), len - group.size());
            } else {
                out += expr.mid(i, len);
            }
            // atStart keeps its value here, so the "^" in "(?i)^a" still counts as leading.
            i += len;
            continue;
        }
        // "\G" matches at the offset the search was given, where a plain "^" would want the start
        // of the subject. It is one character longer than "^", hence the shift of -1.
        if (c == u'^' && atStart) {
            out += QStringLiteral("\\G");
            p.shifts.emplace_back(out.size(), -1);
            ++i;
            atStart = false;
            continue;
        }
        out += c;
        ++i;
        atStart = false;
    }
    return p;
}

QRegularExpression Compile(const QString& expression) {
    thread_local QHash<QString, QRegularExpression> cache;
    if (auto it = cache.constFind(expression); it != cache.constEnd())
        return *it;

    const Prepared p = Prepare(expression);
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (p.nonGreedy)
        options |= QRegularExpression::InvertedGreedinessOption;
    QRegularExpression re(p.pattern, options);
    if (!re.isValid()) {
        throw ERegExpr(QStringLiteral("TRegExpr(%1): %2 at offset %3")
                           .arg(expression, re.errorString())
                           .arg(p.OriginalOffset(re.patternErrorOffset())));
    }
    // A bad pattern has thrown by now, so only valid ones are cached. At 1000 entries the whole
    // cache is dropped; callers hold their own QRegularExpression copies and are not affected.
    if (cache.size() >= 1000)
        cache.clear();
    cache.insert(expression, re);
    return re;
}

// True when every surrogate of the text is part of a pair (what PCRE's UTF check demands).
bool IsWellFormedUtf16(const QString& text) {
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    for (; p != end; ++p) {
        if (p->isHighSurrogate()) {
            if (p + 1 == end || !p[1].isLowSurrogate())
                return false;
            // Steps over the low half of the pair, so a low surrogate met by the loop itself is
            // unpaired.
            ++p;
        } else if (p->isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

TRegExpr::TRegExpr(const QString& expression) {
    SetExpression(expression);
}

void TRegExpr::SetExpression(const QString& expression) {
    // Compile may throw, so it comes first: a bad pattern leaves the previous expression and match
    // as they were.
    regex_ = Compile(expression);
    expression_ = expression;
    match_ = QRegularExpressionMatch();
    matched_ = false;
}

bool TRegExpr::Run(const QString& subject, int offset, bool anchored) {
    // PCRE checks the whole subject's UTF-16 on every match, which makes scanning a long text
    // match by match quadratic. A subject is checked once; while subject_ shares its buffer
    // (copy-on-write keeps a shared buffer unchanged) the check is not repeated.
    if (!(subjectValid_ && subject_.constData() == subject.constData() &&
          subject_.size() == subject.size())) {
        subject_ = subject;
        subjectValid_ = IsWellFormedUtf16(subject_);
    }
    matched_ = false;
    match_ = QRegularExpressionMatch();
    // An offset equal to the size is allowed, since an empty match can still be found there.
    // Anything beyond it is no match, which is what ends an ExecNext loop.
    if (offset < 0 || offset > subject_.size())
        return false;
    QRegularExpression::MatchOptions options = anchored
                                                   ? QRegularExpression::AnchorAtOffsetMatchOption
                                                   : QRegularExpression::NoMatchOption;
    if (subjectValid_)
        options |= QRegularExpression::DontCheckSubjectStringMatchOption;
    match_ = regex_.match(subject_, offset, QRegularExpression::NormalMatch, options);
    matched_ = match_.hasMatch();
    return matched_;
}

bool TRegExpr::Exec(const QString& subject, int offset) {
    return Run(subject, offset, false);
}

bool TRegExpr::ExecAnchored(const QString& subject, int offset) {
    return Run(subject, offset, true);
}

bool TRegExpr::ExecNext() {
    if (!matched_)
        return false;
    // The extra step after an empty match keeps a loop from finding it again. With "a*" on "ba"
    // the matches are empty at 0, "a" at 1 and empty at 2; the next offset, 3, is past the end and
    // gives false.
    const int end = int(match_.capturedEnd(0));
    return Run(subject_, match_.capturedLength(0) == 0 ? end + 1 : end, false);
}

int TRegExpr::MatchCount() const {
    return regex_.captureCount();
}

QString TRegExpr::Match(int i) const {
    if (!matched_ || i < 0 || i > MatchCount())
        return QString();
    return match_.captured(i);
}

int TRegExpr::MatchPos(int i) const {
    if (!matched_ || i < 0 || i > MatchCount())
        return -1;
    return int(match_.capturedStart(i));
}

// A group that took no part has start -1 but a captured length of 0, so the start is tested to
// tell it from a group that matched empty text.
int TRegExpr::MatchLen(int i) const {
    if (!matched_ || i < 0 || i > MatchCount() || match_.capturedStart(i) < 0)
        return -1;
    return int(match_.capturedLength(i));
}

QString QuoteRegExprMetaChars(const QString& text) {
    static const QString meta = QStringLiteral("\\^$.|?*+()[]{}");
    QString result;
    result.reserve(text.size() * 2);
    for (QChar c : text) {
        if (meta.contains(c))
            result += u'\\';
        result += c;
    }
    return result;
}
