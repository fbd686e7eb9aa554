#include "dbutils/dictionary/qelfiltrosql.h"

#include "base/qeldateutils.h"
#include "base/qelutils.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibsql.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <QRegularExpression>
#include <QStringEncoder>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

enum class Kind { Text, Number, Date };

Kind KindOf(TFieldType type) {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return Kind::Number;
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Kind::Date;
    default:
        return Kind::Text;
    }
}

// A code field keeps case and accents. The class lives in the dataset layer above this one, so
// it is recognised by name and its property read through the meta-object system.
bool IsCodeField(const TField* field) {
    return field->inherits("TQelIBStringField") && field->property("Codigo").toBool();
}

bool IsTextType(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString ||
           type == ftFixedWideChar;
}

bool IsMemoType(TFieldType type) {
    return type == ftMemo || type == ftWideMemo || type == ftFmtMemo;
}

bool IsFoldable(TFieldType type) {
    return IsTextType(type) || IsMemoType(type);
}

// Before the fields exist, the dictionary tells a code column.
bool IsCodeColumn(TDataSet* dataSet, const QString& fieldName) {
    const auto* ib = qobject_cast<const TIBCustomDataSet*>(dataSet);
    const TDicInterno* dic = ib ? ib->DicInterno() : nullptr;
    const TCampo* campo = dic ? dic->FindCampo(fieldName) : nullptr;
    return campo && campo->Codigo;
}

// The select column behind a field of a prepared Firebird dataset, or null.
TIBXSQLVAR* ColumnOf(TDataSet* dataSet, const QString& fieldName) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib || !ib->Prepared() || !ib->QSelect().Prepared())
        return nullptr;
    return ib->QSelect().Current().GetXSQLVarByName(fieldName);
}

// The character set the column is stored in, from the catalogue: a table or view column's own,
// else (an expression) the database's default. Empty when no database can be asked. The
// statement describes every text column in the attachment's character set, so it cannot tell.
const char kCharSetSQL[] =
    "select coalesce((select cs.RDB$CHARACTER_SET_NAME from RDB$RELATION_FIELDS rf join "
    "RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE join RDB$CHARACTER_SETS cs on "
    "cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID where rf.RDB$RELATION_NAME = :relacion and "
    "rf.RDB$FIELD_NAME = :campo), d.RDB$CHARACTER_SET_NAME, 'NONE') from RDB$DATABASE d";

QString ColumnCharSet(TDataSet* dataSet, const TIBXSQLVAR* column) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib || !column || !ib->Database() || !ib->Database()->Connected() || !ib->Transaction())
        return QString();
    TTransactionGuard guard(ib->Transaction(), TACommit, TGuardOnFailure::End);
    TIBSQL query;
    query.SetDatabase(ib->Database());
    query.SetTransaction(ib->Transaction());
    query.SetSQLText(QString::fromLatin1(kCharSetSQL));
    query.ParamByName(QStringLiteral("relacion")).SetAsString(column->RelName());
    query.ParamByName(QStringLiteral("campo")).SetAsString(column->SqlName());
    query.ExecQuery();
    const QString name = query.Eof() ? QString() : query.Fields(0).AsString().trimmed();
    query.Close();
    guard.Finish();
    return name;
}

// The column read in a case- and accent-insensitive collation of a character set that holds all
// its text. Columns in Latin-1 (or in a set whose bytes are taken as they come) keep the Spanish
// collation of that set; any other set (UTF8, WIN1252 with its "€", ...) would fail to convert
// to Latin-1 at the first character outside it, so it is read in UTF8, which holds every
// character, with the Unicode collation. The same goes for a filter value with such a
// character. An unknown set keeps the Latin-1 form.
bool IsLatin1Fold(const QString& charSet) {
    return charSet.isEmpty() || charSet == QLatin1String("ISO8859_1") ||
           charSet == QLatin1String("NONE") || charSet == QLatin1String("ASCII") ||
           charSet == QLatin1String("OCTETS");
}

QString FoldedReference(TFieldType type, int size, const QString& ref, const QString& charSet) {
    const bool latin1 = IsLatin1Fold(charSet);
    const QString target = latin1 ? QStringLiteral(" CHARACTER SET ISO8859_1) COLLATE ES_ES_CI_AI")
                                  : QStringLiteral(" CHARACTER SET UTF8) COLLATE UNICODE_CI_AI");
    if (IsTextType(type) && size > 0) {
        // The size is in bytes of the attachment's set: enough characters in any set, within
        // the longest VARCHAR the target set allows.
        const int length = latin1 ? size : std::min(size, 8191);
        return QStringLiteral("CAST(") + ref + QStringLiteral(" AS VARCHAR(") +
               QString::number(length) + u')' + target;
    }
    if (IsMemoType(type))
        return QStringLiteral("CAST(") + ref + QStringLiteral(" AS BLOB SUB_TYPE TEXT") + target;
    return ref;
}

// Decimals of the exact numeric column behind a number field, or -1 for a floating-point one.
int NumberScale(const TField* field, TFieldType type, const TIBXSQLVAR* column) {
    if (column) {
        switch (column->SQLType()) {
        case sqltShort:
        case sqltLong:
        case sqltInt64:
            return -column->SQLScale();
        case sqltFloat:
        case sqltDouble:
        case sqltDFloat:
            return -1;
        default:
            break;
        }
    }
    switch (type) {
    case ftBCD:
        return field ? field->Size() : 4;
    case ftCurrency:
        return 4;
    case ftFloat:
        return -1;
    default:
        return 0;
    }
}

// Whether the engine can compare a numeric literal (as IsNumericLiteral accepts it) with a column
// of `scale` decimals (-1: floating point). A literal with an exponent is a double: finite and
// not below the smallest normal double. An exact literal is a 64-bit integer at its own number of
// decimals (at most 18), and still one when scaled to the column's decimals for the comparison.
bool NumberFitsColumn(const QString& literal, int scale) {
    const QString text = literal.trimmed();
    const qsizetype e = text.indexOf(u'e', 0, Qt::CaseInsensitive);
    if (e >= 0) {
        const QByteArray bytes = text.toLatin1();
        const double value = std::strtod(bytes.constData(), nullptr);
        if (std::isinf(value) || (value != 0 && std::fabs(value) < DBL_MIN))
            return false;
        // A mantissa with a digit other than 0 that came out as 0 underflowed.
        return value != 0 || !text.left(e).contains(QRegularExpression(QStringLiteral("[1-9]")));
    }
    const bool negative = text.startsWith(u'-');
    QString digits = text;
    if (digits.startsWith(u'-') || digits.startsWith(u'+'))
        digits.remove(0, 1);
    const qsizetype dot = digits.indexOf(u'.');
    const int decimals = dot < 0 ? 0 : int(digits.size() - dot - 1);
    if (dot >= 0)
        digits.remove(dot, 1);
    if (decimals > 18)
        return false;
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits.size() > 19)
        return false;
    quint64 magnitude = digits.toULongLong();
    for (int i = decimals; i < scale; ++i)
        if (__builtin_mul_overflow(magnitude, quint64(10), &magnitude))
            return false;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    return magnitude <= limit;
}

bool IsAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// Whether every character of the text has a place in the engine's character set (by its name
// in the catalogue): the engine refuses to compare a literal it cannot transliterate. Sets that
// take any character, and sets this program cannot tell, pass.
bool FitsCharSet(const QString& text, const QString& charSet) {
    if (IsAscii(text) || charSet.isEmpty() || charSet == QLatin1String("NONE") ||
        charSet == QLatin1String("OCTETS") || charSet.startsWith(QLatin1String("UTF")) ||
        charSet == QLatin1String("UNICODE_FSS"))
        return true;
    if (charSet == QLatin1String("ASCII"))
        return false;
    if (charSet == QLatin1String("ISO8859_1")) {
        for (QChar c : text)
            if (c.unicode() > 0xFF)
                return false;
        return true;
    }
    if (charSet == QLatin1String("WIN1252")) {
        // Latin-1 with printable characters in place of most of its control codes.
        static const QString extra = QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
        for (QChar c : text)
            if (!(c.unicode() < 0x80 || (c.unicode() >= 0xA0 && c.unicode() <= 0xFF) ||
                  extra.contains(c)))
                return false;
        return true;
    }
    QStringEncoder encoder(charSet.toLatin1().constData());
    if (!encoder.isValid())
        return true;
    (void)encoder.encode(text);
    return !encoder.hasError();
}

// "lower..upper" becomes ">=lower&<=upper" (or "<=upper" without lower), one range at a time
// from the left; the upper bound is simply what follows.
QString RewriteRanges(QString text) {
    for (qsizetype dots = text.indexOf(QLatin1String("..")); dots >= 0;
         dots = text.indexOf(QLatin1String(".."))) {
        qsizetype start = dots;
        while (start > 0 && text[start - 1] != u'&' && text[start - 1] != u'|')
            --start;
        const QString lower = text.mid(start, dots - start);
        const QString upper = text.mid(dots + 2);
        const QString range = lower.isEmpty()
                                  ? QStringLiteral("<=") + upper
                                  : QStringLiteral(">=") + lower + QStringLiteral("&<=") + upper;
        text = text.left(start) + range;
    }
    return text;
}

bool IsComparison(QChar c) {
    return c == u'<' || c == u'=' || c == u'>';
}

// One alternative or conjunct of the filter: its comparison, flags and value.
struct Term {
    QString marks;        // everything typed before the value (markers and comparison)
    QString ops;          // "<", "=", ">" as typed before the value
    bool like = false;    // contains ("?" or a leading blank)
    bool notLike = false; // does not contain ("¿")
    QString value;        // everything from the first value character on
    bool hasValue = false;
};

// Reads one term. Before the value, a blank becomes "contains" unless it follows a comparison,
// "?" or "¿" (then it starts the value); once the value has begun every character belongs to
// it, so "=", "<", "?" inside a value cannot reopen the statement.
Term ReadTerm(QStringView text) {
    Term term;
    QChar prev;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == u' ' && !(IsComparison(prev) || prev == u'?' || prev == u'¿'))
            c = u'?';
        if (c == u'?')
            term.like = true;
        else if (c == u'¿')
            term.notLike = true;
        else if (IsComparison(c))
            term.ops += c;
        else {
            term.marks = text.left(i).toString();
            term.value = text.mid(i).toString();
            term.hasValue = true;
            break;
        }
        prev = c;
    }
    return term;
}

QString Escaped(const QString& value) {
    QString out = value;
    out.replace(u'\'', QLatin1String("''"));
    return out;
}

bool IsNumericLiteral(const QString& value) {
    static const QRegularExpression number(
        QStringLiteral("^ *[+-]?(?:[0-9]+(?:\\.[0-9]+)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)? *$"));
    return number.match(value).hasMatch();
}

QString TwoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString IsoDate(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(TwoDigits(m), TwoDigits(d));
}

QString IsoTime(TDateTime value) {
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    QString out = TwoDigits(h) + u':' + TwoDigits(n) + u':' + TwoDigits(s);
    if (ms != 0)
        out += QStringLiteral(".%1").arg(ms, 3, 10, QLatin1Char('0'));
    return out;
}

// A date typed as yyyy-mm-dd, optionally with a time hh:nn[:ss[.zzz]].
bool TryIsoDateTime(const QString& text, bool allowTime, TDateTime& value, bool& hasTime) {
    static const QRegularExpression iso(QStringLiteral(
        "^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:[ T]([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})"
        "(?:\\.([0-9]{1,3}))?)?)?$"));
    const auto match = iso.match(text);
    if (!match.hasMatch())
        return false;
    hasTime = match.capturedLength(4) > 0;
    if (hasTime && !allowTime)
        return false;
    const auto num = [&](int group) { return match.captured(group).toInt(); };
    const int ms =
        match.capturedLength(7) > 0 ? match.captured(7).leftJustified(3, u'0').toInt() : 0;
    return TryEncodeDateTime(num(1), num(2), num(3), num(4), num(5), num(6), ms, value);
}

// The value of a date, time or date-time field as the engine reads it unambiguously; false
// when it is none.
bool NormalizedDate(TFieldType type, const QString& typed, QString& out) {
    const QString text = typed.trimmed();
    TDateTime value = 0;
    bool hasTime = false;
    if (type == ftTime) {
        if (!TryStrToTime(text, value))
            return false;
        out = IsoTime(value);
        return true;
    }
    const bool dateTime = type == ftDateTime;
    if (!TryIsoDateTime(text, dateTime, value, hasTime)) {
        if (TryStrToDate(text, value))
            hasTime = false;
        else if (dateTime && TryStrToDateTime(text, value))
            hasTime = true;
        else
            return false;
    }
    out = IsoDate(value);
    if (hasTime)
        out += u' ' + IsoTime(value);
    return true;
}

class Builder {
public:
    // `charSet`: the set a text literal is compared in (the column's, or that of its folded
    // form); empty when unknown.
    Builder(const QString& filter, const QString& fieldName, TFieldType type, bool sqlForm,
            int numberScale, const QString& charSet)
        : filter_(filter), fieldName_(fieldName), type_(type), kind_(KindOf(type)),
          sqlForm_(sqlForm), numberScale_(numberScale), charSet_(charSet) {}

    // "<ref><comparison><literal>" for one term, or its NULL test.
    QString TermText(const QString& ref, const Term& term) const {
        if (!term.hasValue)
            throw Exception(QStringLiteral("El filtro \"") + filter_ +
                            QStringLiteral("\" del campo ") + fieldName_ +
                            QStringLiteral(" está incompleto: falta un valor."));
        static const QStringList valid = {
            QString(),           QStringLiteral("<"),  QStringLiteral("<="),
            QStringLiteral("="), QStringLiteral(">="), QStringLiteral(">"),
            QStringLiteral("<>")};
        if (!valid.contains(term.ops))
            throw Exception(QStringLiteral("El filtro \"") + filter_ +
                            QStringLiteral("\" del campo ") + fieldName_ +
                            QStringLiteral(" tiene un operador no válido: ") + term.ops);

        const bool pattern = term.like || term.notLike;
        // A pattern compared by "<", "=", ">" is compared as text: a number or a date column
        // cannot take it ('%5%' is neither), so the engine would refuse the statement.
        if (pattern && !term.ops.isEmpty() && kind_ != Kind::Text)
            throw Exception(QStringLiteral("El filtro \"") + filter_ +
                            QStringLiteral("\" del campo ") + fieldName_ +
                            QStringLiteral(" tiene un operador no válido: ") + term.marks);
        bool wildcardEnd = term.like;
        QString out = ref;
        if (term.ops.isEmpty()) {
            if (term.like)
                out += QLatin1String(" LIKE ");
            else if (term.notLike)
                out += QLatin1String(" NOT LIKE ");
            else if (kind_ == Kind::Text) {
                out += QLatin1String(" LIKE ");
                wildcardEnd = true;
            } else
                out += u'=';
        } else
            out += term.ops;
        const bool quoted = pattern || kind_ != Kind::Number;
        const QString open = pattern  ? QStringLiteral("'%")
                             : quoted ? QStringLiteral("'")
                                      : QString();
        const QString close = (wildcardEnd || term.notLike) ? QStringLiteral("%'")
                              : quoted                      ? QStringLiteral("'")
                                                            : QString();

        const QString empty = QStringLiteral("''");
        if (term.value == empty && !pattern &&
            (term.ops.isEmpty() || term.ops == u'=' || term.ops == QLatin1String("<>"))) {
            // The empty value: a NULL test in SQL. The filter form has no quoted empty value
            // (two quotes inside a literal are one quote), so it tests NULL there too, and for a
            // text field also the empty text, as the memory table's own filter lines do.
            if (sqlForm_) {
                out += open + empty + close;
                return NullTest(out);
            }
            const bool notEmpty = term.ops == QLatin1String("<>");
            if (kind_ != Kind::Text)
                return ref + (notEmpty ? QLatin1String(" IS NOT NULL") : QLatin1String(" IS NULL"));
            return notEmpty
                       ? u'(' + ref + QStringLiteral(" IS NOT NULL and ") + ref +
                             QStringLiteral("<>'')")
                       : u'(' + ref + QStringLiteral(" IS NULL or ") + ref + QStringLiteral("='')");
        }

        QString literal = term.value;
        // A NUL would end the statement's text inside the literal.
        if (literal.contains(QChar(0)))
            throw ValueError(QString(term.value).replace(QChar(0), QLatin1String("\\0")),
                             QStringLiteral(" contiene un carácter nulo."));
        if (sqlForm_ && quoted && kind_ == Kind::Text && !FitsCharSet(literal, charSet_))
            throw ValueError(term.value,
                             QStringLiteral(" tiene caracteres que no caben en el juego de "
                                            "caracteres del campo (") +
                                 charSet_ + QStringLiteral(")."));
        if (!quoted) {
            if (!IsNumericLiteral(literal))
                throw ValueError(term.value, QStringLiteral(" no es un número."));
            if (sqlForm_ && !NumberFitsColumn(literal, numberScale_))
                throw ValueError(term.value, QStringLiteral(" está fuera de rango."));
        } else if (pattern && kind_ == Kind::Number && sqlForm_ && !IsAscii(literal)) {
            // The engine matches a number's text, which is plain ASCII: a pattern with any
            // other character cannot even be converted to it.
            throw ValueError(term.value, QStringLiteral(" no es un número."));
        } else if (pattern && kind_ == Kind::Date && sqlForm_ && !IsAscii(literal)) {
            // The same for a date's or time's text.
            throw ValueError(term.value, type_ == ftTime
                                             ? QStringLiteral(" no es una hora válida.")
                                             : QStringLiteral(" no es una fecha válida."));
        } else if (kind_ == Kind::Date && !pattern) {
            QString normalized;
            if (!NormalizedDate(type_, literal, normalized))
                throw Exception(QStringLiteral("El valor \"") + term.value +
                                QStringLiteral("\" del filtro del campo ") + fieldName_ +
                                (type_ == ftTime ? QStringLiteral(" no es una hora válida.")
                                                 : QStringLiteral(" no es una fecha válida.")));
            if (sqlForm_)
                literal = normalized;
        }
        return out + open + (quoted ? Escaped(literal) : literal) + close;
    }

private:
    Exception ValueError(const QString& value, const QString& problem) const {
        return Exception(QStringLiteral("El valor \"") + value +
                         QStringLiteral("\" del filtro del campo ") + fieldName_ + problem);
    }

    // The empty-value comparison rewritten as a NULL test (only the end is examined).
    QString NullTest(const QString& text) const {
        struct Ending {
            const char* ending;
            const char* replacement;
        };
        static const Ending quotedEndings[] = {{"=''''", " IS NULL"}, {"<>''''", " IS NOT NULL"}};
        static const Ending numberEndings[] = {{"=''", " IS NULL"}, {"<>''", " IS NOT NULL"}};
        const auto apply = [&](const Ending& e) {
            const QString ending = QString::fromLatin1(e.ending);
            // Also after a one-letter column ("D=''").
            if (text.size() > ending.size() && text.endsWith(ending))
                return text.left(text.size() - ending.size()) + QString::fromLatin1(e.replacement);
            return QString();
        };
        for (const Ending& e : kind_ == Kind::Number ? numberEndings : quotedEndings)
            if (const QString r = apply(e); !r.isEmpty())
                return r;
        const QString likeEmpty = QStringLiteral("LIKE '''%'");
        if (text.size() > 9 && text.endsWith(likeEmpty))
            return text.left(text.size() - likeEmpty.size()) + QStringLiteral(" IS NULL");
        return text;
    }

    QString filter_;
    QString fieldName_;
    TFieldType type_;
    Kind kind_;
    bool sqlForm_;
    int numberScale_;
    QString charSet_;
};

} // namespace

void FiltroToSQL(TDataSet* dataSet, const QString& fieldName, const QString& fieldRef,
                 const QString& filter, bool ignoreCase, QString& condition) {
    condition.clear();
    QString text = ReplaceVars(filter);
    if (text.isEmpty())
        return;

    const TField* field = dataSet ? dataSet->FindField(fieldName) : nullptr;
    // A prepared dataset that is not open yet (the dictionary is loaded then) has no fields,
    // but its field definitions already know the column's type and size.
    TFieldType type = ftUnknown;
    int size = 0;
    const TFieldDef* def = nullptr;
    if (field) {
        type = field->DataType();
        size = field->Size();
    } else if (const int i = dataSet ? dataSet->FieldDefs().IndexOf(fieldName) : -1; i >= 0) {
        def = dataSet->FieldDefs()[i];
        type = def->DataType;
        size = def->Size;
    }
    const bool firebird = qobject_cast<const TIBCustomDataSet*>(dataSet) != nullptr;
    const TIBXSQLVAR* column = firebird ? ColumnOf(dataSet, fieldName) : nullptr;
    QString ref = fieldRef;
    const bool fold = firebird && ignoreCase && (field || def) && IsFoldable(type) &&
                      !(field ? IsCodeField(field) : IsCodeColumn(dataSet, fieldName));
    // The set a text value is compared in: the folded form's, else the column's own (asked only
    // when the value has a character outside ASCII, which every set holds).
    QString charSet;
    if (fold || (firebird && KindOf(type) == Kind::Text && !IsAscii(text)))
        charSet = ColumnCharSet(dataSet, column);
    if (fold) {
        ref = FoldedReference(type, size, fieldRef, charSet);
        charSet = IsLatin1Fold(charSet) ? QStringLiteral("ISO8859_1") : QStringLiteral("UTF8");
    }
    if (!firebird)
        ref = u'[' + fieldRef + u']';

    text.replace(u',', u'|');
    text.replace(u'*', u'&');
    text = RewriteRanges(text);

    const Builder builder(filter, fieldName, type, firebird, NumberScale(field, type, column),
                          charSet);
    QString out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'&' && text[i] != u'|')
            continue;
        out += builder.TermText(ref, ReadTerm(QStringView(text).mid(start, i - start)));
        if (i < text.size())
            out += text[i] == u'&' ? QLatin1String(" and ") : QLatin1String(" or ");
        start = i + 1;
    }
    condition = firebird ? SQLDatesToISO(out, true) : out;
}
