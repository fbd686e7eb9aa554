#pragma once
// TRegExpr: Perl-style regular expressions (PCRE2 through QRegularExpression) with the
// conventions the program's patterns are written for:
//  - "." also matches line ends (as if "(?s)"; write "(?-s)" to turn it off).
//  - "(?-g)" makes every quantifier of the whole pattern non-greedy and "(?g)" makes them greedy
//    again; the last such modifier wins. "g" may also stand in a combined group ("(?i-g)").
//    Other inline modifiers ("(?i)", "(?-i)", "(?m)", "(?x)") are PCRE's own.
//  - A leading "^" (after any leading modifier groups) means "where this match attempt starts":
//    Exec(subject, offset) then matches only at `offset`, as callers that keep "the rest of the
//    text" as an offset expect. Elsewhere "^" keeps its PCRE meaning.
// Compiled patterns are cached per thread. Positions are 0-based QString indices.
// A bad pattern raises ERegExpr "TRegExpr(<pattern>): <PCRE error> at offset <n>" (offset in the
// pattern as written).

#include "platform/rtl/exceptions.h"

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>

QEL_DECLARE_EXCEPTION(ERegExpr, Exception)

class TRegExpr {
public:
    TRegExpr() = default;
    // Compiles at once: raises ERegExpr for a bad pattern.
    explicit TRegExpr(const QString& expression);

    const QString& Expression() const noexcept { return expression_; }
    void SetExpression(const QString& expression);

    // Searches subject from offset for the first match; true when found.
    bool Exec(const QString& subject, int offset = 0);
    // Matches only a match that starts exactly at offset.
    bool ExecAnchored(const QString& subject, int offset = 0);
    // Searches again after the last match (one character further after an empty match).
    bool ExecNext();

    // Number of capture groups of the expression: Match(0) is the whole match, 1..MatchCount()
    // the groups.
    int MatchCount() const;
    // The text, position and length of the whole match (0) or a group; empty text and -1 when
    // there is no match, the group did not take part or `i` is out of range.
    QString Match(int i = 0) const;
    int MatchPos(int i = 0) const;
    int MatchLen(int i = 0) const;

private:
    bool Run(const QString& subject, int offset, bool anchored);

    QString expression_;
    QRegularExpression regex_;
    QRegularExpressionMatch match_;
    bool matched_ = false;
    QString subject_;
    bool subjectValid_ = false;
};

// Escapes the metacharacters \ ^ $ . | ? * + ( ) [ ] { } with a backslash, so text matches
// literally.
QString QuoteRegExprMetaChars(const QString& text);
