/*
 * Evaluates a textual condition in one pass from left to right, without building a syntax tree.
 * EvalCondicion creates an Evaluator for the call; its Evaluate loop draws tokens from ReadToken,
 * turns operands into Variants through Value, and reduces a comparison or IN test to a Boolean as
 * soon as its parts are present. Brackets, NOT and the right side of AND and OR go back into
 * Evaluate as shorter texts at a greater depth. Progress is held in locals, so the recursion
 * levels share only the dataset and the whole text.
 */
#include "dbutils/dictionary/qelevalcond.h"

#include "base/qelclassesbase.h"
#include "base/qelutils.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"

#include <QString>

namespace {

// Groups and connectives recurse; a bound keeps a hostile or broken text from exhausting the
// stack long before any real condition gets near it.
constexpr int kMaxDepth = 256;

enum class TokenKind { End, Group, Text, Field, Word, Number, Operator };

// Group, Text and Field tokens lose their delimiters, so 'IN' and IN can be told apart by Kind but
// not by Text.
struct Token {
    TokenKind Kind = TokenKind::End;
    QString Text;
};

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
// Letters are Unicode ones, so AÑO can be written bare; a name containing "$" needs double quotes,
// because the word would stop there and "$" starts no token.
bool IsWordStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}
// "-" is only a sign, there is no subtraction: "5-3" reads as the two operands 5 and -3.
bool IsNumberStart(QChar c) {
    return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9');
}
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool IsOperatorStart(QChar c) {
    return c == u'<' || c == u'=' || c == u'>';
}

// The quote opened before the condition is closed by the tail, so a tail has to begin with one.
QString SyntaxError(const QString& condition, const QString& tail) {
    return QStringLiteral("Error de sintaxis para la condición '") + condition + tail;
}
// Being noreturn, it can stand as the last statement of a method that returns a value, as in
// Compare.
[[noreturn]] void Fail(const QString& condition, const QString& tail) {
    throw Exception(SyntaxError(condition, tail));
}
[[noreturn]] void Misplaced(const QString& condition, const QString& op) {
    Fail(condition, QStringLiteral("' (operador ") + op + QStringLiteral(" mal colocado)."));
}

// A text literal's value: NULL in any case is the null value.
Variant TextValue(const QString& text) {
    if (text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return Variant::Null();
    return Variant(text);
}

// The number token's value; "." is its decimal point whatever the format settings say.
Variant NumberValue(const QString& text) {
    static const TFormatSettings settings = [] {
        TFormatSettings fs = FormatSettings();
        // Both separators are set because Spanish settings use "." for thousands, which would then
        // coincide with the decimal point.
        fs.DecimalSeparator = u'.';
        fs.ThousandSeparator = u',';
        return fs;
    }();
    return Variant(StrToFloat(text, settings));
}

// Reads the token at `pos` (after blanks) and moves `pos` past it.
Token ReadToken(const QString& s, qsizetype& pos) {
    const qsizetype n = s.size();
    while (pos < n && IsBlank(s[pos]))
        ++pos;
    Token token;
    if (pos >= n)
        return token;
    const qsizetype start = pos;
    const QChar c = s[pos];
    if (c == u'(') {
        // The content is cut out unparsed; Evaluate or InList tokenises it later. For "(A = 1)" at
        // 0, the closing bracket is at 6, the text is the 5 characters "A = 1" and reading resumes
        // at 7.
        const qsizetype close = FindMatchingBracket(s, pos, false, sfSingleQuoted);
        token.Kind = TokenKind::Group;
        token.Text = s.mid(start + 1, close - start - 1);
        pos = close + 1;
    } else if (c == u'\'') {
        // The skip leaves pos just past the closing quote, hence the 2 taken off the length:
        // 'a''b' ends with pos 6, gives the 4 characters a''b and then a'b.
        SkipStringOrComment(s, pos, sfSingleQuoted);
        token.Kind = TokenKind::Text;
        token.Text =
            s.mid(start + 1, pos - start - 2).replace(QLatin1String("''"), QLatin1String("'"));
    } else if (c == u'"') {
        SkipStringOrComment(s, pos, sfDoubleQuoted);
        token.Kind = TokenKind::Field;
        token.Text = s.mid(start + 1, pos - start - 2);
    } else if (IsWordStart(c)) {
        ++pos;
        while (pos < n && IsWordChar(s[pos]))
            ++pos;
        token.Kind = TokenKind::Word;
        token.Text = s.mid(start, pos - start);
    } else if (IsNumberStart(c)) {
        // A second point ends the token, so "1.2.3" gives 1.2 and .3. A lone "-" also passes here
        // and is left for the conversion in NumberValue.
        bool point = c == u'.';
        ++pos;
        while (pos < n && (IsDigit(s[pos]) || (s[pos] == u'.' && !point))) {
            point = point || s[pos] == u'.';
            ++pos;
        }
        token.Kind = TokenKind::Number;
        token.Text = s.mid(start, pos - start);
    } else if (IsOperatorStart(c)) {
        // The second character may only be "=" or ">", so "=<" splits into two operators and is
        // refused as misplaced, while "==" stays whole and is refused by Compare.
        ++pos;
        if (pos < n && (s[pos] == u'=' || s[pos] == u'>'))
            ++pos;
        token.Kind = TokenKind::Operator;
        token.Text = s.mid(start, pos - start);
    } else {
        // The position is 1-based and counts within s, which inside brackets is the group's text
        // and not the whole condition.
        Fail(s, QStringLiteral("' (") + QString::number(start + 1) + QStringLiteral(")."));
    }
    return token;
}

// -1, 0 or 1. NULL orders below every value and equals only NULL. A text that is no number
// against a number compares as texts, so such a comparison answers instead of failing.
int CompareValues(const Variant& a, const Variant& b) {
    const bool an = VarIsNull(a), bn = VarIsNull(b);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    TVariantRelationship rel;
    try {
        rel = VarCompareValue(a, b);
    } catch (const EVariantTypeCastError&) {
        if (!VarIsStr(a) && !VarIsStr(b))
            throw;
        // A field holding A7 against the number 5 ends here and gives 1, since "A" sorts after
        // "5".
        const int c = QString::compare(VarToStr(a), VarToStr(b), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return rel == vrLessThan ? -1 : (rel == vrGreaterThan ? 1 : 0);
}

// Numbers and texts do not count as Booleans, so "A = 1 AND 1" is refused instead of taking 1 as
// true.
bool IsBoolean(const Variant& v) {
    return (v.VarType() & varTypeMask) == varBoolean && !VarIsArray(v);
}

class Evaluator {
public:
    explicit Evaluator(TDataSet* dataSet, const QString& whole)
        : dataSet_(dataSet), whole_(whole) {}

    Variant Evaluate(const QString& cond, int depth) const;

private:
    Variant Value(const QString& cond, const Token& token, int depth) const;
    Variant InList(const QString& cond, const Variant& left, const QString& list) const;
    Variant Compare(const QString& cond, const Variant& left, const QString& op,
                    const Variant& right) const;
    Variant Rest(const QString& cond, qsizetype pos, int depth, QString& rest) const;

    TDataSet* dataSet_;
    // Used for the nesting error, where the local text would be just the innermost fragment. It is
    // a reference, so the condition must outlive the evaluator.
    const QString& whole_;
};

Variant Evaluator::Value(const QString& cond, const Token& token, int depth) const {
    switch (token.Kind) {
    case TokenKind::Group:
        return Evaluate(token.Text, depth + 1);
    case TokenKind::Text:
        return TextValue(token.Text);
    case TokenKind::Number:
        return NumberValue(token.Text);
    case TokenKind::Field: {
        TField* field = dataSet_ ? dataSet_->FindField(token.Text) : nullptr;
        if (!field)
            Fail(cond,
                 QStringLiteral("' (no existe el campo ") + token.Text + QStringLiteral(")."));
        return field->AsVariant();
    }
    // Unlike a quoted field, an unknown word is no error: a misspelt field name is compared as the
    // text of that name.
    case TokenKind::Word: {
        TField* field = dataSet_ ? dataSet_->FindField(token.Text) : nullptr;
        return field ? field->AsVariant() : TextValue(token.Text);
    }
    default:
        return Variant();
    }
}

// The whole list is read before anything is compared, so a malformed item raises even after a
// matching one. Commas and blanks separate alike: "1,,2 3" holds 1, 2 and 3. An empty list gives
// False, and NULL matches a 'NULL' item.
Variant Evaluator::InList(const QString& cond, const Variant& left, const QString& list) const {
    QList<Variant> values;
    const qsizetype n = list.size();
    qsizetype pos = 0;
    for (;;) {
        while (pos < n && (IsBlank(list[pos]) || list[pos] == u','))
            ++pos;
        if (pos >= n)
            break;
        const QChar c = list[pos];
        // Letting only these two starts through guarantees that ReadToken returns a Text or a
        // Number, which the choice below relies on.
        if (c != u'\'' && !IsNumberStart(c))
            Fail(cond, QStringLiteral("' (") + list + QStringLiteral(")."));
        const Token token = ReadToken(list, pos);
        values << (token.Kind == TokenKind::Text ? TextValue(token.Text) : NumberValue(token.Text));
    }
    for (const Variant& v : values)
        if (CompareValues(left, v) == 0)
            return Variant(true);
    return Variant(false);
}

Variant Evaluator::Compare(const QString& cond, const Variant& left, const QString& op,
                           const Variant& right) const {
    const bool ln = VarIsNull(left), rn = VarIsNull(right);
    if (op == QLatin1String("="))
        return Variant(CompareValues(left, right) == 0);
    if (op == QLatin1String("<>"))
        return Variant(CompareValues(left, right) != 0);
    // CompareValues puts NULL first, so without the two tests NULL < 1 would be true. The other
    // operators follow that order: NULL <= 1 and 1 > NULL are true.
    if (op == QLatin1String("<"))
        return Variant(!ln && !rn && CompareValues(left, right) < 0);
    if (op == QLatin1String("<="))
        return Variant(CompareValues(left, right) <= 0);
    if (op == QLatin1String(">"))
        return Variant(CompareValues(left, right) > 0);
    if (op == QLatin1String(">="))
        return Variant(CompareValues(left, right) >= 0);
    // Besides "==", "=>" and ">>", this catches IN written after two operands, as in "1 2 IN (3)".
    Fail(cond, QStringLiteral("' (operador ") + op + QStringLiteral(" desconocido)."));
}

// The rest of the text after a connective or NOT, evaluated as one condition that must be a
// Boolean.
Variant Evaluator::Rest(const QString& cond, qsizetype pos, int depth, QString& rest) const {
    // Each connective costs one level of depth, as a bracket does. With nothing after it, as in "A
    // = 1 AND", the value is Unassigned and fails the Boolean test.
    rest = cond.mid(pos).trimmed();
    Variant value = Evaluate(rest, depth + 1);
    if (!IsBoolean(value))
        Fail(cond, QStringLiteral("' (parte '") + rest + QStringLiteral("' no es boolean)."));
    return value;
}

// Unassigned marks a free slot in left, right and result, whereas NULL is a value and fills one.
// Operands take left, then right, wherever the operator stands: "= A 1" sets op, left = A, right =
// 1 and then compares. A finished test moves into result and frees the other slots.
Variant Evaluator::Evaluate(const QString& cond, int depth) const {
    if (depth > kMaxDepth)
        Fail(whole_, QStringLiteral("' (anidamiento de más de ") + QString::number(kMaxDepth) +
                         QStringLiteral(" niveles)."));
    Variant left, right, result;
    QString op;
    qsizetype pos = 0;
    for (;;) {
        const Token token = ReadToken(cond, pos);
        if (token.Kind == TokenKind::End)
            break;
        // Filled for bare words only, so a text 'AND' or a field "IN" in quotes is never taken for
        // a keyword.
        const QString upper = token.Kind == TokenKind::Word ? token.Text.toUpper() : QString();
        if (token.Kind == TokenKind::Operator || upper == QLatin1String("IN")) {
            const QString name = token.Kind == TokenKind::Operator ? token.Text : upper;
            if (!op.isEmpty())
                Misplaced(cond, name);
            op = name;
        } else if (upper == QLatin1String("AND") || upper == QLatin1String("OR")) {
            // An operand still waiting in left is refused. This includes a bracketed left side:
            // "(A = 1) AND B = 2" fails, while "A = 1 AND (B = 2)" works.
            if (!VarIsEmpty(left) || !VarIsEmpty(right) || !op.isEmpty())
                Misplaced(cond, upper);
            QString rest;
            // The right side is evaluated whatever the left one gave, so its errors surface even
            // when the left is False.
            const bool other = Rest(cond, pos, depth, rest).AsBoolean();
            if (!IsBoolean(result))
                Fail(cond, QStringLiteral("' (izquierdo de ") + upper +
                               QStringLiteral(" no es boolean)."));
            result = upper == QLatin1String("AND") ? Variant(result.AsBoolean() && other)
                                                   : Variant(result.AsBoolean() || other);
            // Rest has consumed the text without moving pos; another turn of the loop would read
            // the right side again.
            break;
        } else if (upper == QLatin1String("NOT")) {
            if (!VarIsEmpty(left) || !VarIsEmpty(right) || !op.isEmpty())
                Misplaced(cond, upper);
            QString rest;
            const bool other = Rest(cond, pos, depth, rest).AsBoolean();
            // "A = 1 NOT B = 2" stops here; after AND or OR, NOT begins a new text and finds
            // result free.
            if (!VarIsEmpty(result))
                Fail(cond, QStringLiteral("' (NOT mal colocado)."));
            result = Variant(!other);
            break;
        } else {
            Variant value = Value(cond, token, depth);
            if (VarIsEmpty(left))
                left = std::move(value);
            else if (VarIsEmpty(right))
                right = std::move(value);
            else
                Fail(cond, QStringLiteral("' (valor sin operador ") + VarToDebugStr(value) +
                               QStringLiteral(")."));
        }

        // The list is read directly because Value would evaluate the group as a condition and fail
        // at its first comma. It must therefore follow once both the operand and IN are read: "A
        // IN (1, 2)" or "IN A (1, 2)".
        if (!VarIsEmpty(left) && op == QLatin1String("IN") && VarIsEmpty(right)) {
            if (!VarIsEmpty(result))
                Misplaced(cond, op);
            const Token list = ReadToken(cond, pos);
            if (list.Kind != TokenKind::Group)
                Fail(cond, QStringLiteral("' (lista de valores del operador IN)."));
            result = InList(cond, left, list.Text);
            left = Variant();
            op.clear();
        }
        if (!VarIsEmpty(left) && !VarIsEmpty(right) && !op.isEmpty()) {
            // Two tests with no connective between them, as in "A = 1 B = 2", end here.
            if (!VarIsEmpty(result))
                Misplaced(cond, op);
            result = Compare(cond, left, op, right);
            left = Variant();
            right = Variant();
            op.clear();
        }
    }
    // A lone operand becomes the result. Clearing left matters, since the check below takes any
    // filled slot for a leftover: "A =" still has its operator, "A B" its right operand, and "A =
    // 1 2" keeps 2 in left.
    if (!VarIsEmpty(left) && VarIsEmpty(result)) {
        result = std::move(left);
        left = Variant();
    }
    if (!VarIsEmpty(left) || !VarIsEmpty(right) || !op.isEmpty())
        Fail(cond, QStringLiteral("'."));
    return result;
}

} // namespace

void EvalCondicion(TDataSet* dataSet, const QString& condicion, Variant& result) {
    const Evaluator evaluator(dataSet, condicion);
    result = evaluator.Evaluate(condicion, 0);
}
