/*
 * Turns a filter condition into a tree and tells whether the current values of a dataset's fields
 * satisfy it. The constructor parses the text, Bind ties the operands to fields and converts
 * literals to each field's kind, and Matches evaluates the tree. Bind has to succeed before
 * Matches runs, because evaluation follows the field pointers that it sets. Evaluation uses
 * three-valued logic, so a comparison involving a null can be neither true nor false. Syntax
 * errors and unreadable literals are reported as EDatabaseError with the filter text in the
 * message.
 */
#include "platform/db/filterexpr.h"

#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"

#include <QRegularExpression>

#include <vector>

namespace {

// Unknown is the answer when an operand is null and the test can't be decided. It is kept apart
// from False so that negating it doesn't produce a match.
enum class Tri { False, True, Unknown };

// Unknown stays Unknown: with a null Qty, neither `Qty > 5` nor `NOT Qty > 5` matches.
Tri Not(Tri t) {
    return t == Tri::True ? Tri::False : t == Tri::False ? Tri::True : Tri::Unknown;
}

enum class Kind { Text, Number, Date };

// The kind decides how a literal is read at binding and how values are compared later. A type not
// listed here is compared as text.
Kind KindOf(TFieldType type) {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftSingle:
        return Kind::Number;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Kind::Date;
    default:
        return Kind::Text;
    }
}

// For these types the text is taken from the field's AsString, not from the variant that GetData
// fills.
bool IsMemoType(TFieldType type) {
    return type == ftMemo || type == ftFmtMemo || type == ftWideMemo || type == ftOraClob;
}

// Whether `text` matches `pattern`, where `any` stands for any run of characters and `one`
// (when not null) for exactly one. Backtracks to the last `any` only, so it stays linear in
// practice and never recurses.
bool WildcardMatch(QStringView text, QStringView pattern, QChar any, QChar one) {
    // starP is the place of the last `any` seen in the pattern, or -1 for none; starT is where the
    // run it covers currently ends in the text.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        // This test has to come before the plain comparison. Otherwise pattern "%" on text "%ab"
        // would use up its wildcard as an ordinary character and fail.
        if (p < pattern.size() && pattern[p] == any) {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == text[t] || (!one.isNull() && pattern[p] == one))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            // On a mismatch the last `any` takes one more character and matching resumes just
            // after it. For "abcbd" and "a*bd", the first "b" leads to "c" against "d"; the run
            // then grows to "bc" and the final "bd" fits.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Wildcards left over at the end match an empty run, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == any)
        ++p;
    return p == pattern.size();
}

// Tries the ISO form first and then the formats of the runtime library. Once the text has the ISO
// shape, the answer of TryEncodeDateTime is final and no other format is tried.
bool ReadDate(const QString& typed, TDateTime& value) {
    static const QRegularExpression iso(QStringLiteral(
        "^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:[ T]([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})"
        "(?:\\.([0-9]{1,3}))?)?)?$"));
    const QString text = typed.trimmed();
    if (const auto m = iso.match(text); m.hasMatch()) {
        // A group that took no part in the match converts to 0, so "2024-3-5" means midnight of
        // that day.
        const auto num = [&](int group) { return m.captured(group).toInt(); };
        // The digits are a decimal fraction, so they are padded on the right: ".5" becomes "500",
        // half a second, and not 5 milliseconds.
        const int ms = m.capturedLength(7) > 0 ? m.captured(7).leftJustified(3, u'0').toInt() : 0;
        return TryEncodeDateTime(num(1), num(2), num(3), num(4), num(5), num(6), ms, value);
    }
    return TryStrToDateTime(text, value) || TryStrToDate(text, value) || TryStrToTime(text, value);
}

bool ReadNumber(const QString& typed, long double& value) {
    const QString text = typed.trimmed();
    bool ok = false;
    // Whole numbers exactly (a large integer would round as a double), then the C form that
    // filters are written in, then the program's own.
    const qint64 whole = text.toLongLong(&ok);
    // As a double, 9007199254740993 would already have become 9007199254740992. How much survives
    // the cast here depends on the width of long double.
    if (ok) {
        value = static_cast<long double>(whole);
        return true;
    }
    const double d = text.toDouble(&ok);
    if (ok) {
        value = d;
        return true;
    }
    double spanish = 0;
    // Tried last, so "1.234" is read with a decimal point even where the local format uses the dot
    // for grouping.
    if (TryStrToFloat(text, spanish)) {
        value = spanish;
        return true;
    }
    return false;
}

} // namespace

// One struct serves all node types. And, Or and NotOp use `kids`, IsNull uses only `a`, and
// Compare and Like use `a` and `b`. Parsing fills the structure; binding fills the field data and
// converted literals.
struct TFilterExpression::Node {
    enum Type { And, Or, NotOp, Compare, Like, IsNull };
    enum Op { Eq, Ne, Lt, Gt, Le, Ge };

    struct Operand {
        bool isField = false;
        bool isNull = false;   // the NULL keyword
        bool isNumber = false; // an unquoted number
        QString text;          // field name or literal text
        // Not owned, and null until BindNode sets it. Eval follows it without a check, so the
        // field must stay alive as long as the bound filter is used.
        const TField* field = nullptr;
        Kind kind = Kind::Text;
        bool memo = false;
    };

    Type type = And;
    Op op = Eq;
    bool negate = false; // NOT LIKE, IS NOT NULL
    // The operands of AND / OR (a flat list, so long chains do not nest) or the one of NOT.
    std::vector<std::unique_ptr<Node>> kids;
    Operand a, b;
    // The literal side read for the field's kind at binding.
    long double number = 0;
    TDateTime date = 0;
    // Set at binding when `*` in the literal of an = or <> test on a text field acts as a
    // wildcard.
    bool wildcard = false;

    Tri Eval() const;
};

namespace {

using Node = TFilterExpression::Node;

// Recursive descent with one method per precedence level: Condition for OR, Term for AND, Factor
// for NOT and parentheses, Test for a single comparison. So `A = 1 OR B = 2 AND C = 3` groups the
// last two tests first.
class Parser {
public:
    explicit Parser(const QString& text) : text_(text) {}

    std::unique_ptr<Node> Parse() {
        auto root = Condition();
        SkipBlanks();
        // Anything left after a complete condition is an error: `A = 1 2` fails at position 7.
        // Positions in messages count from 1.
        if (pos_ < text_.size())
            Fail(QStringLiteral("unexpected '%1' at position %2").arg(text_[pos_]).arg(pos_ + 1));
        return root;
    }

private:
    // Being noreturn lets ReadOperator and ReadOperand end in a call to it without returning a
    // value.
    [[noreturn]] void Fail(const QString& reason) const {
        throw EDatabaseError(QStringLiteral("Invalid filter expression \"") + text_ +
                             QStringLiteral("\": ") + reason);
    }

    void SkipBlanks() {
        while (pos_ < text_.size() && text_[pos_].isSpace())
            ++pos_;
    }

    static bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
    // `$` may appear inside a name but not begin it. A name with blanks or other signs has to be
    // written in brackets.
    static bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

    // The keyword at the cursor (whole word, any case); consumed when it matches.
    bool Keyword(const char* word) {
        SkipBlanks();
        const QString w = QString::fromLatin1(word);
        if (text_.mid(pos_, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype end = pos_ + w.size();
        // The next character must not continue a name, or `NOTES = 'x'` would be read as NOT
        // followed by `ES`.
        if (end < text_.size() && IsIdentChar(text_[end]))
            return false;
        pos_ = end;
        return true;
    }

    bool Symbol(QChar c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A lone term is returned as it is; an Or node is made only once an OR follows.
    std::unique_ptr<Node> Condition() {
        auto first = Term();
        if (!Keyword("OR"))
            return first;
        auto n = std::make_unique<Node>();
        n->type = Node::Or;
        n->kids.push_back(std::move(first));
        do
            n->kids.push_back(Term());
        while (Keyword("OR"));
        return n;
    }

    std::unique_ptr<Node> Term() {
        auto first = Factor();
        if (!Keyword("AND"))
            return first;
        auto n = std::make_unique<Node>();
        n->type = Node::And;
        n->kids.push_back(std::move(first));
        do
            n->kids.push_back(Factor());
        while (Keyword("AND"));
        return n;
    }

    // NOT applies to the next factor alone, so `NOT A = 1 AND B = 2` means `(NOT A = 1) AND B =
    // 2`.
    std::unique_ptr<Node> Factor() {
        // Limits recursion, both here and in BindNode and Eval, which descend the finished tree.
        // Only nested NOTs and parentheses add up, since each factor gives its level back on
        // return; level 201 is refused.
        if (++depth_ > 200)
            Fail(QStringLiteral("too deeply nested"));
        std::unique_ptr<Node> node;
        if (Keyword("NOT")) {
            node = std::make_unique<Node>();
            node->type = Node::NotOp;
            node->kids.push_back(Factor());
        } else if (Symbol(u'(')) {
            node = Condition();
            if (!Symbol(u')'))
                Fail(QStringLiteral("missing ')' at position %1").arg(pos_ + 1));
        } else {
            node = Test();
        }
        --depth_;
        return node;
    }

    // Any operand may stand on the left, a literal or NULL included. The word or sign after it
    // then picks the node type.
    std::unique_ptr<Node> Test() {
        auto n = std::make_unique<Node>();
        n->a = ReadOperand();
        if (Keyword("IS")) {
            n->type = Node::IsNull;
            n->negate = Keyword("NOT");
            if (!Keyword("NULL"))
                Fail(QStringLiteral("NULL expected at position %1").arg(pos_ + 1));
            return n;
        }
        const qsizetype notAt = pos_;
        if (Keyword("NOT")) {
            if (!Keyword("LIKE")) {
                pos_ = notAt;
                Fail(QStringLiteral("LIKE expected at position %1").arg(pos_ + 2));
            }
            n->type = Node::Like;
            n->negate = true;
        } else if (Keyword("LIKE")) {
            n->type = Node::Like;
        } else {
            n->type = Node::Compare;
            n->op = ReadOperator();
        }
        n->b = ReadOperand();
        return n;
    }

    Node::Op ReadOperator() {
        SkipBlanks();
        const QStringView rest = QStringView(text_).mid(pos_);
        struct Item {
            const char16_t* text;
            Node::Op op;
        };
        // Two-character operators come first; otherwise `<=` would be taken as `<` and the `=`
        // left over would fail as an operand.
        static const Item ops[] = {{u"<>", Node::Ne}, {u"<=", Node::Le}, {u">=", Node::Ge},
                                   {u"=", Node::Eq},  {u"<", Node::Lt},  {u">", Node::Gt}};
        for (const Item& item : ops) {
            const QStringView op(item.text);
            if (rest.startsWith(op)) {
                pos_ += op.size();
                return item.op;
            }
        }
        if (pos_ >= text_.size())
            Fail(QStringLiteral("comparison expected at the end"));
        Fail(QStringLiteral("comparison expected at position %1").arg(pos_ + 1));
    }

    // The end of a number [+-]digits[.digits][e[+-]digits] starting at `at`; `at` when none.
    qsizetype NumberEnd(qsizetype at) const {
        const auto digit = [&](qsizetype i) {
            // isDigit also accepts digits of other scripts, so the range is cut to ASCII.
            return i < text_.size() && text_[i].isDigit() && text_[i].unicode() < 128;
        };
        qsizetype i = at;
        if (i < text_.size() && (text_[i] == u'+' || text_[i] == u'-'))
            ++i;
        const qsizetype start = i;
        while (digit(i))
            ++i;
        bool any = i > start;
        if (i < text_.size() && text_[i] == u'.') {
            const qsizetype dot = i++;
            while (digit(i))
                ++i;
            // One digit on either side of the point is enough: "5." and ".5" are numbers, "." is
            // not.
            any = any || i > dot + 1;
            if (!any)
                return at;
        }
        if (!any)
            return at;
        if (i < text_.size() && (text_[i] == u'e' || text_[i] == u'E')) {
            qsizetype e = i + 1;
            if (e < text_.size() && (text_[e] == u'+' || text_[e] == u'-'))
                ++e;
            // The exponent counts only if a digit follows. For "5e" the number ends after the 5,
            // and ReadOperand then rejects the letter.
            if (digit(e)) {
                while (digit(e))
                    ++e;
                i = e;
            }
        }
        return i;
    }

    Node::Operand ReadOperand() {
        SkipBlanks();
        Node::Operand o;
        if (pos_ >= text_.size())
            Fail(QStringLiteral("value expected at the end"));
        const QChar c = text_[pos_];
        if (c == u'[') {
            // The name runs to the first `]`, so it can't contain one. Brackets also allow a
            // keyword as a field name, as in `[Like]`.
            const qsizetype close = text_.indexOf(u']', pos_ + 1);
            if (close < 0)
                Fail(QStringLiteral("missing ']' after position %1").arg(pos_ + 1));
            o.isField = true;
            o.text = text_.mid(pos_ + 1, close - pos_ - 1).trimmed();
            if (o.text.isEmpty())
                Fail(QStringLiteral("empty field name at position %1").arg(pos_ + 1));
            pos_ = close + 1;
            return o;
        }
        if (c == u'\'') {
            QString value;
            for (qsizetype i = pos_ + 1;; ++i) {
                if (i >= text_.size())
                    Fail(QStringLiteral("unterminated text from position %1").arg(pos_ + 1));
                if (text_[i] == u'\'') {
                    // A doubled quote stands for one quote inside the text: `'it''s'` gives
                    // `it's`.
                    if (i + 1 < text_.size() && text_[i + 1] == u'\'') {
                        value += u'\'';
                        ++i;
                        continue;
                    }
                    pos_ = i + 1;
                    break;
                }
                value += text_[i];
            }
            o.text = value;
            return o;
        }
        if (const qsizetype end = NumberEnd(pos_); end > pos_) {
            // The text is kept as typed, so `Code = 007` on a text field compares with "007", not
            // "7".
            o.isNumber = true;
            o.text = text_.mid(pos_, end - pos_);
            pos_ = end;
            if (pos_ < text_.size() && IsIdentChar(text_[pos_]))
                Fail(QStringLiteral("unexpected '%1' at position %2")
                         .arg(text_[pos_])
                         .arg(pos_ + 1));
            return o;
        }
        if (IsIdentStart(c)) {
            const qsizetype start = pos_;
            while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
                ++pos_;
            o.text = text_.mid(start, pos_ - start);
            const QString upper = o.text.toUpper();
            if (upper == QLatin1String("NULL")) {
                o.isNull = true;
            } else if (upper == QLatin1String("AND") || upper == QLatin1String("OR") ||
                       upper == QLatin1String("NOT") || upper == QLatin1String("LIKE") ||
                       upper == QLatin1String("IS")) {
                Fail(QStringLiteral("value expected at position %1").arg(start + 1));
            } else {
                // Any other bare word is a field name; text without quotes is therefore looked up
                // as a field at binding.
                o.isField = true;
            }
            return o;
        }
        Fail(QStringLiteral("value expected at position %1").arg(pos_ + 1));
    }

    // A reference, so the string must outlive the parser. The constructor meets this by parsing
    // its own text_ with a temporary.
    const QString& text_;
    qsizetype pos_ = 0;
    int depth_ = 0;
};

// The value of an operand: null, or its text / number / date as the kind asks.
struct Value {
    bool null = true;
    QString text;
    long double number = 0;
};

// Ordinal values go through a 64-bit integer, which keeps large whole numbers away from the
// floating-point conversion.
long double FieldNumber(const Variant& v) {
    if (VarIsOrdinal(v))
        return static_cast<long double>(VarToInt64(v));
    return VarToFloat(v);
}

// Compares without tolerance: values that differ in the last bit are not equal.
int Sign(long double x, long double y) {
    return x < y ? -1 : x > y ? 1 : 0;
}

// `c` is the order of the left side against the right, and only its sign counts. The result is
// never Unknown, so callers have to deal with nulls first.
Tri FromCompare(Node::Op op, int c) {
    bool r = false;
    switch (op) {
    case Node::Eq:
        r = c == 0;
        break;
    case Node::Ne:
        r = c != 0;
        break;
    case Node::Lt:
        r = c < 0;
        break;
    case Node::Gt:
        r = c > 0;
        break;
    case Node::Le:
        r = c <= 0;
        break;
    case Node::Ge:
        r = c >= 0;
        break;
    }
    return r ? Tri::True : Tri::False;
}

// The text of a field or literal operand; false for null.
bool OperandText(const Node::Operand& o, QString& out) {
    if (o.isNull)
        return false;
    if (!o.isField) {
        out = o.text;
        return true;
    }
    Variant v;
    if (!o.field->GetData(v))
        return false;
    // Going through AsString for values that aren't strings lets LIKE work on number and date
    // fields too.
    out = o.memo || !VarIsStr(v) ? o.field->AsString() : VarToStr(v);
    return true;
}

} // namespace

Tri TFilterExpression::Node::Eval() const {
    switch (type) {
    case And:
    case Or: {
        // AND stops at the first false, OR at the first true; unknown wins over the other.
        const Tri stop = type == And ? Tri::False : Tri::True;
        Tri result = type == And ? Tri::True : Tri::False;
        for (const auto& kid : kids) {
            const Tri t = kid->Eval();
            if (t == stop)
                return stop;
            // The loop goes on after an Unknown because a later operand can still settle the
            // result: Unknown OR True is True, and Unknown AND False is False.
            if (t == Tri::Unknown)
                result = Tri::Unknown;
        }
        return result;
    }
    case NotOp:
        return ::Not(kids.front()->Eval());
    case IsNull: {
        bool null = a.isNull;
        if (a.isField)
            null = a.field->IsNull();
        // `negate` flips the answer: a null field under IS NOT NULL gives true != true, hence
        // False. This test never yields Unknown.
        return null != negate ? Tri::True : Tri::False;
    }
    case Like: {
        QString text, pattern;
        // A null on either side leaves the test undecided, so NOT LIKE doesn't match a null field
        // either.
        if (!OperandText(a, text) || !OperandText(b, pattern))
            return Tri::Unknown;
        // Matching is case-sensitive and there is no escape character. The pattern may itself come
        // from a field.
        const bool m = WildcardMatch(text, pattern, u'%', u'_');
        return m != negate ? Tri::True : Tri::False;
    }
    case Compare:
        break;
    }
    // "= NULL" / "<> NULL" ask whether the other side is null.
    if ((a.isNull || b.isNull) && (op == Eq || op == Ne)) {
        const Operand& other = a.isNull ? b : a;
        const bool null = other.isNull || (other.isField && other.field->IsNull());
        // For `F <> NULL` with F null, `null` is true and `op == Eq` is false, so the answer is
        // False.
        return null == (op == Eq) ? Tri::True : Tri::False;
    }
    // An ordering against NULL, such as `F < NULL`, has no answer and matches no row, even under
    // NOT.
    if (a.isNull || b.isNull)
        return Tri::Unknown;
    if (a.isField && b.isField) {
        Variant x, y;
        // Both values are read before the kinds are looked at, so that a null on either side is
        // caught for text fields as well.
        if (!a.field->GetData(x) || !b.field->GetData(y))
            return Tri::Unknown;
        if (a.kind == Kind::Text && b.kind == Kind::Text)
            return FromCompare(op, QString::compare(a.field->AsString(), b.field->AsString()));
        const TVariantRelationship r = VarCompareValue(x, y);
        // The values differ but have no order, so only <> can be true.
        if (r == vrNotEqual)
            return op == Ne ? Tri::True : Tri::False;
        return FromCompare(op, r == vrLessThan ? -1 : r == vrGreaterThan ? 1 : 0);
    }
    const bool fieldLeft = a.isField;
    const Operand& f = fieldLeft ? a : b;
    int c = 0;
    // `10 > 9` is true as numbers, while `'10' > '9'` is false as texts because "1" sorts before
    // "9".
    if (!f.isField) {
        // Two literals: numbers when both are, else texts.
        if (a.isNumber && b.isNumber)
            c = Sign(a.text.toDouble(), b.text.toDouble());
        else
            c = QString::compare(a.text, b.text);
        return FromCompare(op, c);
    }
    Variant v;
    if (!f.field->GetData(v))
        return Tri::Unknown;
    switch (f.kind) {
    case Kind::Number:
        // `number` already holds the literal as BindNode read it, so nothing is parsed for each
        // evaluation.
        c = Sign(FieldNumber(v), number);
        break;
    case Kind::Date:
        c = Sign(VarToDateTime(v), date);
        break;
    case Kind::Text: {
        const QString text = f.memo || !VarIsStr(v) ? f.field->AsString() : VarToStr(v);
        const QString& literal = fieldLeft ? b.text : a.text;
        if (wildcard) {
            // The null QChar switches off the one-character wildcard, so `_` and `%` are ordinary
            // characters here, unlike in LIKE.
            const bool m = WildcardMatch(text, literal, u'*', QChar());
            return (m == (op == Eq)) ? Tri::True : Tri::False;
        }
        // Case-sensitive comparison by character code, so "B" sorts before "a".
        c = QString::compare(text, literal);
        break;
    }
    }
    // `c` was computed as field against literal, so it is turned round when the literal stands on
    // the left. For `5 < Qty` with Qty 7, 1 becomes -1 and Lt holds.
    if (!fieldLeft)
        c = -c;
    return FromCompare(op, c);
}

// A syntax error throws from here, so no object exists without a complete tree. text_ is kept for
// the messages of Bind.
TFilterExpression::TFilterExpression(const QString& text) : text_(text) {
    root_ = Parser(text_).Parse();
}

// Defined here because deleting the tree needs the complete Node type.
TFilterExpression::~TFilterExpression() = default;

namespace {

// Fills in what Eval needs and leaves the parsed structure alone, so a tree can be bound again to
// another dataset. If it throws, some nodes may remain unbound and the filter must not be
// evaluated.
void BindNode(Node& n, const TDataSet* dataSet, const QString& text) {
    for (const auto& kid : n.kids)
        BindNode(*kid, dataSet, text);
    // In And, Or and NotOp nodes both operands keep their defaults, so this loop passes over them.
    for (Node::Operand* o : {&n.a, &n.b}) {
        if (!o->isField)
            continue;
        o->field = dataSet->FieldByName(o->text);
        o->kind = KindOf(o->field->DataType());
        o->memo = IsMemoType(o->field->DataType());
    }
    // Only a comparison between one field and one literal needs conversion. LIKE uses the literal
    // as text, and two fields are compared by their own values.
    if (n.type != Node::Compare || n.a.isField == n.b.isField || n.a.isNull || n.b.isNull)
        return;
    const Node::Operand& f = n.a.isField ? n.a : n.b;
    const Node::Operand& lit = n.a.isField ? n.b : n.a;
    const auto fail = [&](const char* what) {
        throw EDatabaseError(QStringLiteral("Invalid filter expression \"") + text +
                             QStringLiteral("\": '") + lit.text +
                             QStringLiteral("' is not a valid ") + QString::fromLatin1(what) +
                             QStringLiteral(" for field ") + f.field->FieldName());
    };
    switch (f.kind) {
    case Kind::Number:
        // Quotes don't matter here: `Qty = '5'` is read as the number 5 for a number field.
        if (!ReadNumber(lit.text, n.number))
            fail("number");
        break;
    case Kind::Date:
        // A date such as 2024-01-05 has to be quoted in the filter; without quotes the parser
        // reads 2024 as a number and stops at the dash.
        if (!ReadDate(lit.text, n.date))
            fail("date");
        break;
    case Kind::Text:
        // With <, >, <= and >= a `*` is compared as an ordinary character. With = it makes `Name =
        // 'Ab*'` accept "Abc".
        n.wildcard = (n.op == Node::Eq || n.op == Node::Ne) && lit.text.contains(u'*');
        break;
    }
}

} // namespace

void TFilterExpression::Bind(const TDataSet* dataSet) {
    BindNode(*root_, dataSet, text_);
}

bool TFilterExpression::Matches() const {
    // Unknown counts as no match, so a row is accepted only when the condition is definitely true.
    return root_->Eval() == Tri::True;
}
