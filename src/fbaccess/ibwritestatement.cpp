/*
 * Splits the text of a write statement into tokens and works out from them whether it is an UPDATE
 * or a DELETE, which columns its parameters carry edited values for, and, for an UPDATE, its
 * simple assignments, table and condition. Tokens keep their offsets, so the table, targets and
 * condition are cut unchanged from the original text while keywords and parameters are compared in
 * upper case. The scan is shallow: it tracks parentheses but does not check the grammar.
 */
#include "fbaccess/ibwritestatement.h"

namespace qel::detail {

namespace {

// `begin` and `end` are offsets into the scanned text, `end` being one past the last character.
// Quoted and Text tokens leave `value` empty, so their content can only be had through the
// offsets.
struct Token {
    enum Type { Word, Quoted, Param, Text, Punct };
    Type type;
    QString value; // Word and Param: upper case (a parameter without its colon)
    qsizetype begin;
    qsizetype end;
};

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

std::vector<Token> Tokenize(const QString& text) {
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            while (i < n && text[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const qsizetype close = text.indexOf(QStringLiteral("*/"), i + 2);
            i = close < 0 ? n : close + 2;
        } else if (c == u'\'' || c == u'"') {
            const qsizetype begin = i++;
            while (i < n) {
                if (text[i] == c) {
                    // A doubled quote stays inside the token: 'it''s' is one Text token. Without a
                    // closing quote the token runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            tokens.push_back({c == u'"' ? Token::Quoted : Token::Text, QString(), begin, i});
        } else if (c == u':' && i + 2 < n && text[i + 1] == u'"') {
            // A quoted parameter name: :"Name" (doubled quotes inside).
            const qsizetype begin = i;
            QString name;
            for (i += 2; i < n; ++i) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        name += u'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += text[i];
            }
            tokens.push_back({Token::Param, name.toUpper(), begin, i});
        } else if (c == u':' && i + 1 < n && IsNameChar(text[i + 1])) {
            const qsizetype begin = i++;
            while (i < n && IsNameChar(text[i]))
                ++i;
            tokens.push_back(
                {Token::Param, text.mid(begin + 1, i - begin - 1).toUpper(), begin, i});
        } else if (IsNameChar(c)) {
            const qsizetype begin = i;
            while (i < n && IsNameChar(text[i]))
                ++i;
            tokens.push_back({Token::Word, text.mid(begin, i - begin).toUpper(), begin, i});
        } else {
            tokens.push_back({Token::Punct, QString(c), i, i + 1});
            ++i;
        }
    }
    return tokens;
}

// An index past the end gives false, which lets callers look ahead freely. `word` must be upper
// case, and a quoted "SET" never matches, being no Word.
bool IsWord(const std::vector<Token>& t, size_t i, const char* word) {
    return i < t.size() && t[i].type == Token::Word && t[i].value == QLatin1String(word);
}

bool IsPunct(const std::vector<Token>& t, size_t i, char c) {
    return i < t.size() && t[i].type == Token::Punct && t[i].value == QLatin1Char(c);
}

bool IsName(const std::vector<Token>& t, size_t i) {
    return i < t.size() && (t[i].type == Token::Word || t[i].type == Token::Quoted);
}

// The column a parameter passes the edited value of; empty for one of the value before the edit.
QString EditedColumn(const QString& param) {
    // The prefix tests rely on the tokenizer's upper-casing. NEW_NAME and NAME both give NAME;
    // OLD_NAME gives an empty text.
    if (param.startsWith(QLatin1String("OLD_")))
        return QString();
    return param.startsWith(QLatin1String("NEW_")) ? param.mid(4) : param;
}

void AddWritten(const std::vector<Token>& t, size_t from, size_t to, QSet<QString>& written) {
    for (size_t i = from; i < to && i < t.size(); ++i)
        if (t[i].type == Token::Param)
            if (const QString column = EditedColumn(t[i].value); !column.isEmpty())
                written.insert(column);
}

} // namespace

TIBWriteStatement ParseWriteStatement(const QString& text) {
    TIBWriteStatement result;
    const std::vector<Token> t = Tokenize(text);
    if (IsWord(t, 0, "DELETE"))
        result.kind = TIBWriteStatement::wsDelete;
    // "update or insert" inserts what it does not find: not an update of a stored row.
    if (!IsWord(t, 0, "UPDATE") || IsWord(t, 1, "OR")) {
        AddWritten(t, 0, t.size(), result.Written);
        return result;
    }
    result.kind = TIBWriteStatement::wsUpdate;
    size_t i = 1;
    const bool named = IsName(t, i);
    if (named) {
        ++i;
        if (IsWord(t, i, "AS"))
            ++i;
        // The alias may stand without AS, so SET has to be ruled out here or it would be taken for
        // one.
        if (IsName(t, i) && !IsWord(t, i, "SET"))
            ++i;
    }
    if (!named || !IsWord(t, i, "SET")) {
        AddWritten(t, 0, t.size(), result.Written);
        return result;
    }
    const qsizetype tableBegin = t[1].begin;
    // The range includes an alias: "update EMP E set ..." gives "EMP E", so a condition that uses
    // E still fits the table text.
    const qsizetype tableEnd = t[i - 1].end;
    ++i;
    bool plain = true;
    int depth = 0;
    size_t itemStart = i;
    size_t where = t.size();
    // Handles one item of the SET list, the tokens from `itemStart` up to `end`. Its parameters
    // count as written whatever its form, but only a bare parameter on the right makes an
    // assignment: "E.NAME = :NEW_NAME" gives target "E.NAME" and column NAME, while "N = :N + 1"
    // only adds N to `Written`.
    auto endItem = [&](size_t end) {
        AddWritten(t, itemStart, end, result.Written);
        // target [. target] = :param, nothing more
        size_t k = itemStart;
        if (!IsName(t, k))
            return;
        ++k;
        if (IsPunct(t, k, '.') && IsName(t, k + 1))
            k += 2;
        if (!IsPunct(t, k, '=') || k + 2 != end || t[k + 1].type != Token::Param)
            return;
        const QString column = EditedColumn(t[k + 1].value);
        if (column.isEmpty())
            return;
        result.Assignments.push_back(
            {text.mid(t[itemStart].begin, t[k - 1].end - t[itemStart].begin), column});
    };
    for (; i < t.size(); ++i) {
        // Commas and WHERE inside parentheses belong to a function call or subselect, as in
        // "coalesce(:A, 0)", and must not end the item or the list.
        if (IsPunct(t, i, '('))
            ++depth;
        else if (IsPunct(t, i, ')'))
            --depth;
        else if (depth == 0 && IsPunct(t, i, ',')) {
            endItem(i);
            itemStart = i + 1;
        } else if (depth == 0 && IsWord(t, i, "WHERE")) {
            where = i;
            break;
        }
    }
    // The last item has no comma after it. Here `i` is at WHERE or at the end of the tokens, so
    // parameters of the condition stay out of `Written`.
    endItem(i);
    if (where == t.size())
        plain = false;
    depth = 0;
    // Any of these words outside parentheses means the text after WHERE is more than a search
    // condition; inside a subselect they are harmless. Without a WHERE the loop does not run.
    for (size_t k = where + 1; k < t.size(); ++k) {
        if (IsPunct(t, k, '('))
            ++depth;
        else if (IsPunct(t, k, ')'))
            --depth;
        else if (depth == 0 &&
                 (IsWord(t, k, "RETURNING") || IsWord(t, k, "PLAN") || IsWord(t, k, "ORDER") ||
                  IsWord(t, k, "ROWS") || IsWord(t, k, "CURRENT") || IsPunct(t, k, ';')))
            plain = false;
    }
    // Table and condition are set together or not at all; `Written` and `Assignments` stay filled
    // either way. A nonzero depth means unbalanced parentheses after WHERE. `plain` also
    // guarantees that `where` is a valid index.
    if (plain && depth == 0 && !result.Assignments.empty()) {
        result.Table = text.mid(tableBegin, tableEnd - tableBegin);
        result.Condition = text.mid(t[where].end).trimmed();
    }
    return result;
}

} // namespace qel::detail
