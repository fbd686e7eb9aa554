/*
 * Evaluates the small expression language of report templates and turns the results into text.
 * frExpandText finds the bracketed parts of a text and hands each one to frEvaluate, whose Parser
 * computes the value while it reads, without building a tree; frValueText then renders it. Names
 * are resolved through the caller's getName, and calls go to the function libraries held in one
 * process-wide registry, so a library has to be registered before an expression uses it. Call
 * arguments travel as unevaluated text, and the library evaluates them through a callback that
 * re-enters frEvaluate. Malformed expressions raise EfrExpressionError.
 */
#include "platform/report/frexpr.h"

#include "platform/rtl/sysutils.h"

#include <vector>

namespace {

// Owns the registered libraries. Growing the vector moves the unique_ptrs but not the objects, so
// the raw pointers that frFindFunction gives out stay valid.
struct Registro {
    std::vector<std::unique_ptr<TfrFunctionLibrary>> libraries;
    QList<TfrFunctionDesc> descriptions;
};

Registro& Libraries() {
    // Built on first use, so a library may be registered during static initialisation whatever the
    // order of the source files.
    static Registro r;
    return r;
}

// How deep one expression may nest (parentheses, brackets, signs, calls inside arguments): far
// beyond what a template writes, well inside the stack of any thread that reads it.
constexpr int kMaxNesting = 200;

// Nesting of the expressions being read on this thread; a call's arguments are read by a new
// Parser, so the count is shared.
thread_local int tNesting = 0;

// A recursive-descent reader of one expression.
class Parser {
public:
    // Keeps references to both arguments, not copies: they must outlive the Parser.
    Parser(const QString& text, const TfrGetName& getName) : s_(text), get_(getName) {}

    Variant Run() {
        Variant v = Expr();
        Blanks();
        // The whole text must be consumed: "2 3" reads 2 and then fails here on the leftover 3.
        if (pos_ < s_.size())
            Fail();
        return v;
    }

private:
    [[noreturn]] void Fail() const {
        throw EfrExpressionError(QString::fromUtf8("Expresión errónea: ") + s_);
    }
    void Blanks() {
        while (pos_ < s_.size() && s_.at(pos_).isSpace())
            ++pos_;
    }
    // Skips blanks even when it returns false, which is harmless because blanks between tokens
    // mean nothing; inside string literals the characters are read directly instead.
    bool Take(QChar c) {
        Blanks();
        if (pos_ < s_.size() && s_.at(pos_) == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    static bool Numero(const Variant& v) { return VarIsNumeric(v); }
    // Computes in double, with an empty or null operand counting as 0, so dividing by a null
    // raises EZeroDivide just as dividing by 0 does.
    static Variant Aritmetica(const Variant& a, const Variant& b, QChar op) {
        const double x = VarIsEmptyOrNull(a) ? 0 : VarToFloat(a);
        const double y = VarIsEmptyOrNull(b) ? 0 : VarToFloat(b);
        double r = 0;
        switch (op.unicode()) {
        case '+':
            r = x + y;
            break;
        case '-':
            r = x - y;
            break;
        case '*':
            r = x * y;
            break;
        default:
            if (y == 0)
                throw EZeroDivide(QString::fromUtf8("División por cero"));
            r = x / y;
        }
        // Two ordinal operands give an integer except in a division, which stays floating: 2 * 3
        // is the integer 6, while 7 / 2 is 3.5 and 6 / 2 is a floating 3.
        if (op != QLatin1Char('/') && VarIsOrdinal(a) && VarIsOrdinal(b))
            return Variant(qint64(r));
        return Variant(r);
    }
    // Lowest precedence level. The loop folds each new term into v, which makes the operators
    // left-associative: 10 - 4 - 3 is (10 - 4) - 3 = 3.
    Variant Expr() {
        Variant v = Term();
        for (;;) {
            if (Take(QLatin1Char('+'))) {
                Variant w = Term();
                // "+" adds only when at least one side is a number and the other is a number or
                // null; anything else is joined as text. So null + 5 is 5, null + null is an empty
                // text, and '5' + 3 is "53".
                if ((Numero(v) || VarIsEmptyOrNull(v)) && (Numero(w) || VarIsEmptyOrNull(w)) &&
                    (Numero(v) || Numero(w)))
                    v = Aritmetica(v, w, QLatin1Char('+'));
                else
                    v = Variant(frValueText(v) + frValueText(w));
            } else if (Take(QLatin1Char('-'))) {
                v = Aritmetica(v, Term(), QLatin1Char('-'));
            } else {
                return v;
            }
        }
    }
    // Binds tighter than Expr because each operand is a Factor: in 2 + 3 * 4, Expr receives 12 as
    // its second term.
    Variant Term() {
        Variant v = Factor();
        for (;;) {
            if (Take(QLatin1Char('*')))
                v = Aritmetica(v, Factor(), QLatin1Char('*'));
            else if (Take(QLatin1Char('/')))
                v = Aritmetica(v, Factor(), QLatin1Char('/'));
            else
                return v;
        }
    }
    // The text of one argument of a call, as written: up to a "," or ")" outside quotes and
    // parentheses.
    QString Argumento() {
        Blanks();
        const qsizetype inicio = pos_;
        int nivel = 0;
        while (pos_ < s_.size()) {
            const QChar c = s_.at(pos_);
            // A quoted part is skipped whole, so commas and brackets inside it do not count. A
            // doubled quote needs no special case: 'it''s' is skipped as two adjacent quoted
            // parts.
            if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                const qsizetype fin = s_.indexOf(c, pos_ + 1);
                if (fin < 0)
                    Fail();
                pos_ = fin + 1;
                continue;
            }
            if (c == QLatin1Char('(') || c == QLatin1Char('['))
                ++nivel;
            else if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
                // At level 0 the closing character belongs to the call itself and is left for
                // Factor to consume. In F(G(a,b),c) the first comma is met at level 1, so the
                // first argument is "G(a,b)".
                if (nivel == 0)
                    break;
                --nivel;
            } else if (c == QLatin1Char(',') && nivel == 0)
                break;
            ++pos_;
        }
        return s_.mid(inicio, pos_ - inicio).trimmed();
    }
    // Counts one level for as long as a Factor call is active, and gives it back on any exit,
    // exceptions included.
    struct Nivel {
        explicit Nivel(const QString& s) {
            if (++tNesting > kMaxNesting) {
                // A constructor that throws never gets its destructor run, so the count is undone
                // here; otherwise this thread would lose a level for good.
                --tNesting;
                throw EfrExpressionError(
                    QString::fromUtf8("Expresión errónea (anidada a más de %1 niveles): %2")
                        .arg(kMaxNesting)
                        .arg(s.left(60)));
            }
        }
        ~Nivel() { --tNesting; }
        Nivel(const Nivel&) = delete;
        Nivel& operator=(const Nivel&) = delete;
    };
    // Reads one operand, choosing by its first character: parenthesis, bracket, sign, string,
    // number, and otherwise a name or a call.
    Variant Factor() {
        const Nivel nivel(s_);
        Blanks();
        if (pos_ >= s_.size())
            Fail();
        const QChar c = s_.at(pos_);
        if (c == QLatin1Char('(')) {
            ++pos_;
            Variant v = Expr();
            if (!Take(QLatin1Char(')')))
                Fail();
            return v;
        }
        if (c == QLatin1Char('[')) {
            ++pos_;
            Variant v = Expr();
            if (!Take(QLatin1Char(']')))
                Fail();
            return v;
        }
        if (c == QLatin1Char('-')) {
            ++pos_;
            // The sign applies to the next factor only, so -2 * 3 is (-2) * 3. Subtracting from an
            // integer 0 keeps an integer operand an integer.
            return Aritmetica(Variant(0), Factor(), QLatin1Char('-'));
        }
        if (c == QLatin1Char('\'')) {
            QString t;
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size())
                    Fail();
                if (s_.at(pos_) == QLatin1Char('\'')) {
                    // Two quotes in a row stand for one quote inside the string; a single one ends
                    // it.
                    if (pos_ + 1 < s_.size() && s_.at(pos_ + 1) == QLatin1Char('\'')) {
                        t += QLatin1Char('\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t += s_.at(pos_++);
            }
            return Variant(t);
        }
        if (c.isDigit()) {
            const qsizetype inicio = pos_;
            bool decimal = false;
            // Takes every digit and point in one run and lets the conversion judge it: "1.2.3"
            // fails as a whole, and so does an integer too large for 64 bits.
            while (pos_ < s_.size() && (s_.at(pos_).isDigit() || s_.at(pos_) == QLatin1Char('.'))) {
                decimal = decimal || s_.at(pos_) == QLatin1Char('.');
                ++pos_;
            }
            const QString n = s_.mid(inicio, pos_ - inicio);
            bool ok = false;
            if (decimal) {
                const double d = n.toDouble(&ok);
                if (!ok)
                    Fail();
                return Variant(d);
            }
            const qint64 i = n.toLongLong(&ok);
            if (!ok)
                Fail();
            return Variant(i);
        }
        // A name: letters, digits, "_", "#", "$", "." and double-quoted parts.
        QString nombre;
        while (pos_ < s_.size()) {
            const QChar d = s_.at(pos_);
            if (d == QLatin1Char('"')) {
                const qsizetype fin = s_.indexOf(QLatin1Char('"'), pos_ + 1);
                if (fin < 0)
                    Fail();
                // The double quotes stay in the name, so getName receives them as written, while
                // blanks and symbols between them do not end the name.
                nombre += s_.mid(pos_, fin - pos_ + 1);
                pos_ = fin + 1;
            } else if (d.isLetterOrNumber() || d == QLatin1Char('_') || d == QLatin1Char('#') ||
                       d == QLatin1Char('$') || d == QLatin1Char('.')) {
                nombre += d;
                ++pos_;
            } else {
                break;
            }
        }
        if (nombre.isEmpty())
            Fail();
        if (Take(QLatin1Char('('))) {
            QStringList args;
            Blanks();
            if (!Take(QLatin1Char(')'))) {
                for (;;) {
                    args << Argumento();
                    if (Take(QLatin1Char(')')))
                        break;
                    if (!Take(QLatin1Char(',')))
                        Fail();
                }
            }
            TfrFunctionLibrary* lib = nullptr;
            int fno = -1;
            if (!frFindFunction(nombre, lib, fno))
                throw EfrExpressionError(QString::fromUtf8("Función desconocida: ") + nombre);
            // DoFunction takes exactly three argument texts, so missing ones are passed as null
            // strings and at(2) is valid even for a call without arguments.
            while (args.size() < 3)
                args << QString();
            Variant v;
            // The callback captures its own copy of the resolver rather than this Parser's
            // reference. Each evaluation it makes runs while the Nivel of this call is still
            // counted, which is how nested calls add up to the limit.
            const TfrGetName get = get_;
            lib->DoFunction(fno, args.at(0), args.at(1), args.at(2), v,
                            [get](const QString& e) { return frEvaluate(e, get); });
            return v;
        }
        // A name that getName leaves unset, or any name when there is no getName, yields an empty
        // Variant instead of an error.
        Variant v;
        if (get_)
            get_(nombre, v);
        return v;
    }

    const QString& s_;
    const TfrGetName& get_;
    qsizetype pos_ = 0;
};

} // namespace

TfrFunctionLibrary::~TfrFunctionLibrary() = default;

void TfrFunctionLibrary::AddFunctionDesc(const QString& name, const QString& category,
                                         const QString& description) {
    Libraries().descriptions.append({name, category, description});
}

// Takes ownership; a null library is ignored. The library is stored before it is asked for its
// descriptions, which AddFunctionDesc appends to the same registry.
void frRegisterFunctionLibrary(std::unique_ptr<TfrFunctionLibrary> library) {
    if (!library)
        return;
    TfrFunctionLibrary* lib = library.get();
    Libraries().libraries.push_back(std::move(library));
    lib->AddFunctionDescriptions();
}

const QList<TfrFunctionDesc>& frFunctionDescriptions() {
    return Libraries().descriptions;
}

// Only the requested name is upper-cased, so the entries of List must be in upper case to be
// found. The first library registered wins a duplicate name, and fno is the position in List, so
// DoFunction must number its functions in that order. When nothing matches, both outputs are left
// untouched.
bool frFindFunction(const QString& name, TfrFunctionLibrary*& library, int& fno) {
    const QString n = name.toUpper();
    for (const auto& lib : Libraries().libraries) {
        const qsizetype i = lib->List.indexOf(n);
        if (i >= 0) {
            library = lib.get();
            fno = int(i);
            return true;
        }
    }
    return false;
}

Variant frEvaluate(const QString& expression, const TfrGetName& getName) {
    return Parser(expression, getName).Run();
}

QString frValueText(const Variant& value, const QString& format) {
    if (VarIsEmptyOrNull(value))
        return QString();
    // `format` affects numbers only. Booleans are kept out of this branch and end in VarToStr, as
    // do integers without a format.
    if (VarIsNumeric(value) && value.VarType() != varBoolean) {
        if (!format.isEmpty())
            return FormatFloat(format, VarToFloat(value));
        if (VarIsFloat(value))
            return FloatToStr(VarToFloat(value));
    }
    if (value.VarType() == varDate) {
        const TDateTime d = VarToDateTime(value);
        // The fraction of a TDateTime is the time of day, so a whole value shows the date alone:
        // 45000.5 gets 12:00:00 after its date, 45000 gets no time.
        return FormatDateTime(d == qint64(d) ? QStringLiteral("dd/mm/yyyy")
                                             : QStringLiteral("dd/mm/yyyy hh:nn:ss"),
                              d);
    }
    return VarToStr(value);
}

// Copies the text outside brackets unchanged and replaces each outermost bracketed part by its
// value. In "A[x]B", abre is 1 and cierra 3, so "x" is evaluated and copying resumes at 4. An
// evaluation error propagates and no partial text is returned.
QString frExpandText(const QString& text, const TfrGetName& getName, const QString& format) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype abre = text.indexOf(QLatin1Char('['), i);
        if (abre < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, abre - i);
        int nivel = 0;
        qsizetype cierra = -1;
        for (qsizetype k = abre; k < text.size(); ++k) {
            const QChar c = text.at(k);
            // Quoted strings are jumped over so that a "]" inside one does not close the
            // expression; an unclosed quote leaves cierra at -1.
            if (c == QLatin1Char('\'')) {
                const qsizetype fin = text.indexOf(QLatin1Char('\''), k + 1);
                if (fin < 0)
                    break;
                k = fin;
            } else if (c == QLatin1Char('[')) {
                ++nivel;
            } else if (c == QLatin1Char(']') && --nivel == 0) {
                cierra = k;
                break;
            }
        }
        if (cierra < 0) {
            // Without a matching "]" the rest of the text is output literally, bracket included,
            // rather than raising an error.
            out += text.mid(abre);
            break;
        }
        out += frValueText(frEvaluate(text.mid(abre + 1, cierra - abre - 1), getName), format);
        i = cierra + 1;
    }
    return out;
}
