// Conditions of the template engine. An expression is read left to right without operator
// precedence: the left operand, an operator, and the whole rest as the right operand, so
// "A = 1 AND B = 2" is "A = (1 AND (B = 2))" and stored templates parenthesise their
// comparisons. Names are resolved by GetParam. Integer arithmetic is checked (an overflow raises
// "Variant overflow"), and more than 1000 nested brackets or chained operators are refused.
#include "webservices/qeldbparser.h"

#include "base/trace.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <unordered_map>
#include <vector>

namespace {

constexpr QChar kDq = u'"';

QString Dq(const QString& s) {
    return kDq + s + kDq;
}

// Builds the tokenizer for conditions. The type names given here (OP, WORDOP, PARAM, NUMBER,
// STRING) are matched as text by IsOperator and GetNextOperand, so renaming one here means
// changing it there too.
std::unique_ptr<TQelTokenList> CreateConditionTokens() {
    auto list = std::make_unique<TQelTokenList>(QStringLiteral("OP"),
                                                QStringLiteral("(,),+,-,*,/,<,=,>,<>,!=,>=,<="),
                                                QStringLiteral(" \t\n\r"), ccNone);
    TQelTokenTypes& types = list->TokenTypes();
    // Whole words only: a name such as ORDEN or NOTA is a name, not OR or NOT and the rest.
    types.AddNew<TQelTokenType>(QStringLiteral("WORDOP"), QString(), QString(), QString(),
                                QStringLiteral("(?i)^(or|is|and|not|null)\\b"), ccUpper);
    types.AddNew<TQelTokenType>(QStringLiteral("PARAM"), QString(), QString(), QString(),
                                QStringLiteral("[a-zA-Z_][a-zA-Z0-9_$]*"), ccNone);
    // Accepts 12, 12. and .5 with an optional sign, but no exponent and no thousand separator.
    types.AddNew<TQelTokenType>(QStringLiteral("NUMBER"), QString(), QString(), QString(),
                                QStringLiteral("[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)"), ccNone);
    types.AddNew<TQelTokenType>(QStringLiteral("STRING"), QStringLiteral("'"), QStringLiteral("'"),
                                QStringLiteral("''='"), QString(), ccNone);
    // Pairs "(" with ")" so that an opening token knows its closing one. Evaluate copies that link
    // into cierre, which is how Analyze finds the end of a bracket without scanning for it.
    list->LevelTokens()->Add(QStringLiteral("(=)"));
    return list;
}

// Tells which values take the exact 64-bit path. Empty is included because a prefix minus reaches
// Arithmetic with an empty left operand, and "-A" on an integer column should not drop to floating
// point. Booleans are not included.
bool IsIntegerKind(const Variant& v) {
    switch (v.VarType()) {
    case varEmpty:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varQWord:
        return true;
    default:
        return false;
    }
}

// Null on either side gives null. Two strings are joined by "+"; every other mix that is not
// integer with integer is computed as double, so a string next to a number is converted, not
// joined.
Variant Arithmetic(const Variant& l, QChar op, const Variant& r) {
    if (VarIsNull(l) || VarIsNull(r))
        return Variant::Null();
    if (op == u'+' && VarIsStr(l) && VarIsStr(r))
        return Variant(l.AsString() + r.AsString());
    // Division is kept out of the integer path, so integer columns holding 7 and 2 give 3.5 and
    // not 3. It also means that a zero divisor is caught in one place, below, for integers and
    // doubles alike.
    if (op != u'/' && IsIntegerKind(l) && IsIntegerKind(r)) {
        const qint64 a = l.AsInt64(), b = r.AsInt64();
        qint64 result = 0;
        const bool overflow = op == u'+'   ? __builtin_add_overflow(a, b, &result)
                              : op == u'-' ? __builtin_sub_overflow(a, b, &result)
                                           : __builtin_mul_overflow(a, b, &result);
        if (overflow)
            throw EVariantError(QStringLiteral("Variant overflow"));
        return Variant(result);
    }
    const double a = l.AsDouble(), b = r.AsDouble();
    switch (op.unicode()) {
    case '+':
        return Variant(a + b);
    case '-':
        return Variant(a - b);
    case '*':
        return Variant(a * b);
    default:
        if (b == 0)
            throw EVariantError(QStringLiteral("Division by zero"));
        return Variant(a / b);
    }
}

// Combines two operands that are already computed, so there is no short circuit: the names on the
// right are resolved even when the left is false. Null on either side gives null, even for false
// AND null, where SQL would give false.
Variant Logical(const Variant& l, const QString& op, const Variant& r) {
    if (VarIsNull(l) || VarIsNull(r))
        return Variant::Null();
    const bool isAnd = op == QLatin1String("AND");
    // Two integer values are combined bit by bit: columns holding 6 and 3 give 2 for AND and 7 for
    // OR, an integer that Evaluate refuses as a final result. Number literals are read as doubles,
    // so "FLAGS AND 4" takes the Boolean branch instead.
    if (l.VarType() != varBoolean && r.VarType() != varBoolean && IsIntegerKind(l) &&
        IsIntegerKind(r)) {
        const qint64 a = l.AsInt64(), b = r.AsInt64();
        return Variant(isAnd ? (a & b) : (a | b));
    }
    const bool a = l.AsBoolean(), b = r.AsBoolean();
    return Variant(isAnd ? (a && b) : (a || b));
}

// Null stays null. An integer is inverted bit by bit, so 5 becomes -6, while an empty value is
// sent to the Boolean branch although IsIntegerKind accepts it.
Variant Negation(const Variant& r) {
    if (VarIsNull(r))
        return Variant::Null();
    if (r.VarType() != varBoolean && IsIntegerKind(r) && !VarIsEmpty(r))
        return Variant(~r.AsInt64());
    return Variant(!r.AsBoolean());
}

// A condition as the tokenizer reads it: each token's type and text and, for an opening bracket,
// the index of its closing one. The reading depends on the text alone, so each thread keeps the
// conditions it has read: a template evaluates the same few for every message it builds.
struct CondicionLeida {
    struct Pieza {
        QString tipo, texto;
        // Index in piezas of the matching ")", or -1 for any token that is not a paired "(".
        int cierre = -1;
    };
    std::vector<Pieza> piezas;
};

using CondicionesLeidas = std::unordered_map<QString, std::shared_ptr<const CondicionLeida>>;

CondicionesLeidas& Leidas() {
    // One cache per thread needs no lock and is shared by all the engines that run on that thread,
    // so nothing that belongs to one engine or template may be stored in it.
    thread_local CondicionesLeidas leidas;
    return leidas;
}

} // namespace

// Evaluates one condition over its token list by recursive descent. It lives for a single Evaluate
// call and only refers to the engine and the tokens, which must outlive it.
struct TQelDBParserCondition {
    static constexpr int kMaxDepth = 1000;

    TQelDBParser& parser;
    const CondicionLeida& tokens;
    // The place the condition belongs to, written out only for an error.
    const void* posActual;

    QString pos() const {
        QString text;
        parser.GetPosStr(posActual, text);
        return text;
    }
    int Count() const { return int(tokens.piezas.size()); }
    // An index out of range gives an empty type, as TextAt gives an empty text. Analyze relies on
    // this for an empty condition, where it is called with f = 0 and t = -1.
    QString TypeOf(int i) const {
        return i >= 0 && i < Count() ? tokens.piezas[std::size_t(i)].tipo : QString();
    }
    bool IsOperator(int i) const {
        const QString type = TypeOf(i);
        return type == QLatin1String("OP") || type == QLatin1String("WORDOP");
    }
    QString TextAt(int i) const {
        return i >= 0 && i < Count() ? tokens.piezas[std::size_t(i)].texto : QString();
    }
    QString Word(int i) const { return TextAt(i).toUpper(); }

    // Applies one operator. ISNULL and ISNOTNULL are not words of the language: Analyze makes them
    // up from IS NULL and IS NOT NULL. An operator that matches no branch leaves the result empty,
    // which Evaluate refuses if it is the value of the whole condition.
    Variant DoCompare(const Variant& left, const QString& op, const Variant& right) {
        Variant result;
        if (op == QLatin1String("+") || op == QLatin1String("-") || op == QLatin1String("*") ||
            op == QLatin1String("/"))
            result = Arithmetic(left, op.at(0), right);
        else if (op.isEmpty())
            result = left;
        else if (op == QLatin1String("=") || op == QLatin1String("<") || op == QLatin1String(">") ||
                 op == QLatin1String("<=") || op == QLatin1String(">=") ||
                 op == QLatin1String("<>") || op == QLatin1String("!=")) {
            // A comparison yields a Boolean for whatever relation comes back, unlike arithmetic
            // and AND/OR, which pass null on. Values that are neither equal nor ordered satisfy
            // only <> and !=.
            const TVariantRelationship rel = VarCompareValue(left, right);
            bool b = false;
            if (op == QLatin1String("="))
                b = rel == vrEqual;
            else if (op == QLatin1String("<"))
                b = rel == vrLessThan;
            else if (op == QLatin1String(">"))
                b = rel == vrGreaterThan;
            else if (op == QLatin1String("<="))
                b = rel == vrLessThan || rel == vrEqual;
            else if (op == QLatin1String(">="))
                b = rel == vrGreaterThan || rel == vrEqual;
            else
                b = rel != vrEqual;
            result = Variant(b);
        } else if (op == QLatin1String("ISNULL"))
            result = Variant(VarIsNull(left));
        else if (op == QLatin1String("ISNOTNULL"))
            result = Variant(!VarIsNull(left));
        else if (op == QLatin1String("NOT"))
            result = Negation(right);
        else if (op == QLatin1String("AND") || op == QLatin1String("OR"))
            result = Logical(left, op, right);
        if (TraceEnabled(tlTrace))
            Trace(tlTrace, QStringLiteral("DoCompare(") + VarToDebugStr(left) + u',' + op + u',' +
                               VarToDebugStr(right) + QStringLiteral(": ") + VarToDebugStr(result));
        return result;
    }

    // Reads the operand at f and moves f past it. When f is beyond t or the token is an operator,
    // it returns an empty value and leaves f where it was; Analyze needs that to read prefix
    // operators.
    Variant GetNextOperand(int& f, int t) {
        if (TraceEnabled(tlAll))
            Trace(tlAll, QStringLiteral("GetNextOperand(%1,%2)...").arg(f).arg(t));
        Variant value;
        const QString type = f <= t ? TypeOf(f) : QString();
        if (type == QLatin1String("NUMBER")) {
            // The number pattern only admits "." as its decimal point, whatever the
            // process-wide settings are.
            const QString text = TextAt(f);
            bool ok = false;
            const double d = text.toDouble(&ok);
            if (!ok)
                throw EQelParser(pos() + QStringLiteral(": no se puede convertir ") + Dq(text) +
                                 QStringLiteral(" a un número"));
            value = Variant(d);
            ++f;
        } else if (type == QLatin1String("STRING")) {
            const QString raw = TextAt(f);
            // The token still carries its outer quotes: 'it''s' has 7 characters, the middle 5 are
            // it''s, and undoubling gives it's.
            value = Variant(
                raw.mid(1, raw.size() - 2).replace(QLatin1String("''"), QLatin1String("'")));
            ++f;
        } else if (type == QLatin1String("PARAM")) {
            parser.GetParam(TextAt(f), value);
            ++f;
        }
        if (TraceEnabled(tlAll))
            Trace(tlAll, QStringLiteral("...GetNextOperand(%1,%2): ").arg(f).arg(t) +
                             VarToDebugStr(value));
        return value;
    }

    [[noreturn]] void NotAnOperator(int i) {
        throw EQelParser(pos() + QStringLiteral(": error al analizar el IF para ") + Dq(TextAt(i)) +
                         QStringLiteral(" - debería ser un operador"));
    }

    // Evaluates the tokens f to t, both included: a left operand, an operator, and the whole rest
    // through a recursive call. Chains therefore group to the right: A - B - C with 10, 3 and 2 is
    // 10 - (3 - 2) = 9, not 5.
    Variant Analyze(int f, int t, int depth = 0) {
        // Brackets and the operators that follow one another both nest: a bound keeps a hostile
        // or broken condition from exhausting the stack.
        if (depth > kMaxDepth)
            throw EQelParser(pos() + QStringLiteral(": error al analizar el IF - más de ") +
                             QString::number(kMaxDepth) +
                             QStringLiteral(" niveles de paréntesis u operadores."));
        if (TraceEnabled(tlTrace))
            Trace(tlTrace, QStringLiteral("Analyze(") + Dq(TextAt(f)) + QStringLiteral("...") +
                               Dq(TextAt(t)) + QStringLiteral(")..."));
        Variant left;
        const int close =
            f <= t && f >= 0 && f < Count() ? tokens.piezas[std::size_t(f)].cierre : -1;
        // In "(A = 1) AND B" the bracket at 0 closes at 4, so tokens 1 to 3 are evaluated on their
        // own and reading goes on at 5, the AND.
        if (close >= 0) {
            left = Analyze(f + 1, close - 1, depth + 1);
            f = close + 1;
        } else {
            // For "NOT A" this returns empty without moving f, so NOT is then taken as the
            // operator and everything after it as its right operand: "NOT A = 1" is NOT (A = 1).
            left = GetNextOperand(f, t);
        }
        QString op;
        bool isNullTest = false;
        if (f <= t) {
            if (!IsOperator(f))
                NotAnOperator(f);
            // The test applies only to the operand just read: "A + B IS NULL" is A + (B IS NULL),
            // and testing the sum takes "(A + B) IS NULL".
            if (Word(f) == QLatin1String("IS")) {
                QString test;
                if (f + 1 <= t && Word(f + 1) == QLatin1String("NULL")) {
                    test = QStringLiteral("ISNULL");
                    f += 2;
                } else if (f + 2 <= t && Word(f + 1) == QLatin1String("NOT") &&
                           Word(f + 2) == QLatin1String("NULL")) {
                    test = QStringLiteral("ISNOTNULL");
                    f += 3;
                } else {
                    throw EQelParser(pos() +
                                     QStringLiteral(": error al analizar el IF para el "
                                                    "operador ") +
                                     Dq(TextAt(f)) + QStringLiteral(" - no sigue NULL o NOT NULL"));
                }
                left = DoCompare(left, test, Variant());
                isNullTest = true;
                // In "A IS NOT NULL AND B = 1" the test result becomes the left operand of AND.
                // Clearing isNullTest makes the final step apply that operator; otherwise the rest
                // would be evaluated and dropped.
                if (f <= t) {
                    if (!IsOperator(f))
                        NotAnOperator(f);
                    op = Word(f);
                    ++f;
                    isNullTest = false;
                }
            } else {
                op = Word(f);
                ++f;
            }
        }
        Variant right;
        // When nothing is left, right stays empty. With a lone operand op is empty too, and
        // DoCompare returns the left value unchanged.
        if (f < t)
            right = Analyze(f, t, depth + 1);
        else if (f == t)
            right = GetNextOperand(f, t);
        const Variant result = isNullTest ? left : DoCompare(left, op, right);
        if (TraceEnabled(tlTrace))
            Trace(tlTrace, QStringLiteral("...Analyze: ") + VarToDebugStr(result));
        return result;
    }
};

TQelTokenList& TQelDBParser::ConditionTokens() {
    if (!condTokens_)
        condTokens_ = CreateConditionTokens();
    return *condTokens_;
}

// Takes the tokens from the thread's cache, or tokenizes and stores them, then evaluates them with
// the engine's current values. Only the reading is cached, never the result, since GetParam may
// answer differently each time.
bool TQelDBParser::Evaluate(const QString& aCond) {
    CondicionesLeidas& leidas = Leidas();
    // Holding a shared pointer keeps the tokens alive during the evaluation even if the cache is
    // emptied meanwhile, for instance by a nested Evaluate on the same thread.
    std::shared_ptr<const CondicionLeida> leida;
    if (const auto it = leidas.find(aCond); it != leidas.end()) {
        leida = it->second;
    } else {
        TQelTokenList& tokens = ConditionTokens();
        tokens.Tokenize(aCond);
        auto nueva = std::make_shared<CondicionLeida>();
        nueva->piezas.reserve(std::size_t(tokens.Count()));
        for (int i = 0; i < tokens.Count(); ++i) {
            const TQelToken* t = tokens.GetToken(i);
            CondicionLeida::Pieza pieza;
            pieza.tipo = t->TokenType() ? t->TokenType()->Name() : QString();
            pieza.texto = t->Value();
            // The token's index can serve as a position in piezas because exactly one piece is
            // added per token, in order. Skipping a token here would break every bracket after it.
            if (pieza.texto == QLatin1String("(") && t->CloseToken())
                pieza.cierre = t->CloseToken()->Index();
            nueva->piezas.push_back(std::move(pieza));
        }
        constexpr std::size_t kMaxCondiciones = 512;
        // Emptying the whole map at 512 entries bounds the memory when condition texts keep
        // changing; the conditions still in use are simply read again.
        if (leidas.size() >= kMaxCondiciones)
            leidas.clear();
        leidas.emplace(aCond, nueva);
        leida = std::move(nueva);
    }
    TQelDBParserCondition cond{*this, *leida, PosActual};
    const Variant result = cond.Analyze(0, cond.Count() - 1);
    // There is no conversion to Boolean here: null, empty, numbers and strings all raise. A
    // condition whose AND or OR met a null operand therefore ends in this error, not in false.
    if (result.VarType() != varBoolean)
        throw EQelParser(cond.pos() + QStringLiteral(": error al analizar el IF - no devuelve "
                                                     "ningún valor de tipo boolean."));
    return result.AsBoolean();
}
