/*
 * Gives an in-memory dataset row filtering, a data dictionary and insert numbering. While
 * filtering is on, the installed handler runs the filter lines against the current row: a line is
 * split into operator and value, then compared according to the field's type. Opening reads the
 * dictionary if needed and then applies it to the fields. An insert works in two steps that share
 * campoIncValor_: the number is computed while the old row is still current, and written once the
 * new row exists. The closing free functions reach the table through base-class pointers.
 */
#include "datasets/qelmemorytable.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelibfields.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicloader.h"
#include "platform/rtl/sysutils.h"

#include <cmath>

// Only the address matters: filter lines are matched against this one static object by pointer, so
// its contents are not read here.
TObject* FiltroSinMayusculas() {
    static TObject mark;
    return &mark;
}

namespace {

enum class Op { Ne, Ge, Le, Lt, Gt, Eq, Contains, NotContains, BeginsWith };

// Reads the operator at the start of a condition; the rest is the value. Characters, not bytes:
// "¿" is one.
Op SplitCondition(const QString& condition, QString& value) {
    struct Item {
        const char16_t* text;
        Op op;
    };
    // Order matters: the two-character operators come first. With ">" ahead of ">=", the condition
    // ">=5" would give Gt and the value "=5" instead of Ge and "5".
    static const Item ops[] = {{u"<>", Op::Ne},      {u">=", Op::Ge},        {u"<=", Op::Le},
                               {u"<", Op::Lt},       {u">", Op::Gt},         {u"=", Op::Eq},
                               {u"?", Op::Contains}, {u"¿", Op::NotContains}};
    for (const Item& item : ops) {
        const QStringView op(item.text);
        if (condition.startsWith(op)) {
            value = condition.mid(op.size());
            return item.op;
        }
    }
    value = condition;
    return Op::BeginsWith;
}

// Only a to z change: the comparison the filter lines were always made with.
QString UpperAscii(QString text) {
    // Letters outside a to z are left alone, so "ñ" and "Ñ" still differ after the conversion.
    for (QChar& c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return text;
}

bool IsTextField(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString ||
           type == ftFixedWideChar || type == ftMemo || type == ftWideMemo || type == ftFmtMemo;
}

bool IsNumberField(TFieldType type) {
    return type == ftInteger || type == ftSmallint || type == ftWord || type == ftFloat ||
           type == ftCurrency || type == ftLargeint;
}

bool IsDateField(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime;
}

// Texts come here as their comparison result against 0, so "ABC" with "<ABD" becomes a negative
// number < 0, which is true. Numbers and dates are passed directly.
template <typename T> bool Ordered(Op op, const T& a, const T& b) {
    switch (op) {
    case Op::Ne:
        return a != b;
    case Op::Ge:
        return a >= b;
    case Op::Le:
        return a <= b;
    case Op::Lt:
        return a < b;
    case Op::Gt:
        return a > b;
    default: // "=" and begins-with
        return a == b;
    }
}

// The answer of one filter line for the current record; `unchanged` when the line says nothing.
enum class Answer { Shown, Hidden, Unchanged };

Answer Evaluate(const TField* field, const QString& condition, bool ignoreCase) {
    QString value;
    const Op op = SplitCondition(condition, value);
    // Emptiness is tested before the type is looked at, so it works for numbers and dates too. A
    // text of blanks counts as empty. With an operator other than "=" or "<>", the row is hidden.
    if (value == QLatin1String("''")) {
        const bool empty = field->IsNull() || field->AsString().trimmed().isEmpty();
        if (op == Op::Eq)
            return empty ? Answer::Shown : Answer::Hidden;
        if (op == Op::Ne)
            return empty ? Answer::Hidden : Answer::Shown;
        return Answer::Hidden;
    }
    const TFieldType type = field->DataType();
    const auto answer = [](bool shown) { return shown ? Answer::Shown : Answer::Hidden; };
    if (IsTextField(type)) {
        QString text = field->AsString();
        if (ignoreCase) {
            text = UpperAscii(text);
            value = UpperAscii(value);
        }
        // An empty value is found nowhere, as a position search answers.
        const qsizetype at = value.isEmpty() ? -1 : text.indexOf(value);
        // With an empty value the position is -1, so "?" and a blank condition hide the row while
        // "¿" shows it.
        switch (op) {
        case Op::Contains:
            return answer(at >= 0);
        case Op::NotContains:
            return answer(at < 0);
        case Op::BeginsWith:
            return answer(at == 0);
        default:
            // The order is by character code, not numeric: in a text field "10" sorts before "9".
            return answer(Ordered(op, QString::compare(text, value), 0));
        }
    }
    if (IsNumberField(type)) {
        // Substring operators have no meaning for a number, so the line leaves the result of the
        // earlier lines standing.
        if (op == Op::Contains || op == Op::NotContains)
            return Answer::Unchanged;
        return answer(Ordered(op, field->AsFloat(), StrToFloat(value)));
    }
    if (IsDateField(type)) {
        if (op == Op::Contains || op == Op::NotContains)
            return Answer::Unchanged;
        TDateTime date = 0;
        // A plain date is tried first; other text, such as a date with a time, goes to
        // StrToDateTime.
        if (!TryStrToDate(value, date))
            date = StrToDateTime(value);
        return answer(Ordered(op, field->AsDateTime(), date));
    }
    return Answer::Unchanged;
}

} // namespace

TQelMemoryTable::TQelMemoryTable(QObject* owner) : TMemDataSet(owner) {}

TQelMemoryTable::~TQelMemoryTable() {
    // Closing happens here because virtual calls made from this destructor still reach this class,
    // and its members still exist.
    CloseForDestroy();
}

void TQelMemoryTable::SetDicInterno(std::unique_ptr<TDicInterno> dictionary) {
    if (dictionary.get() == dicInterno_.get()) {
        (void)dictionary.release(); // the same object: keep owning it once
        return;
    }
    dicInterno_ = std::move(dictionary);
}

void TQelMemoryTable::SetFiltros(const TStringList& value) {
    filtros_.Clear();
    // The objects must travel with the lines, since the ignore-case mark is stored there and not
    // in the text.
    for (int i = 0; i < value.Count(); ++i)
        filtros_.AddObject(value[i], value.Objects(i));
}

TFieldClass TQelMemoryTable::GetFieldClass(TFieldType type) const {
    return type == ftFMTBcd ? FieldClassOf<TIBBCDField>() : QelFieldClass(type);
}

void TQelMemoryTable::SetFiltered(bool value) {
    TMemDataSet::SetFiltered(value);
    // The handler reads filtros_ on each call, so it works with the lines as they are then, not as
    // they were when filtering was switched on.
    if (value)
        SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = FiltrarRegistro(); });
    else
        SetOnFilterRecord(nullptr);
}

bool TQelMemoryTable::FiltrarRegistro() const {
    // An empty list therefore hides every row. A line with an unknown field or no answer keeps the
    // result so far: after a line that shows the row it stays shown, but as the first line it ends
    // the loop with the row hidden.
    bool shown = false;
    for (int i = 0; i < filtros_.Count(); ++i) {
        const TField* field = FindField(filtros_.Names(i));
        if (field) {
            const Answer a = Evaluate(field, filtros_.ValueFromIndex(i),
                                      filtros_.Objects(i) == FiltroSinMayusculas());
            if (a != Answer::Unchanged)
                shown = a == Answer::Shown;
        }
        if (!shown)
            break;
    }
    return shown;
}

void TQelMemoryTable::InternalOpen() {
    TMemDataSet::InternalOpen();
    // The flag is set only after the read succeeds, so an exception leaves it false and the next
    // open tries again; Clear drops whatever a broken read left behind.
    if (!dicCargado_ && !TableName.isEmpty() && IBTransaction) {
        if (!dicInterno_)
            SetDicInterno(std::make_unique<TDicInterno>());
        dicInterno_->Clear();
        LeeDicInt(this, dicInterno_.get(), false, nullptr);
        dicCargado_ = true;
    }
    // Every open dresses the fields (captions, widths, visibility, defaults) from the
    // dictionary, whichever way the table got it.
    if (FieldCount() == 0)
        CreateFields();
    // The fields must exist and be bound before the dictionary is applied to them.
    BindFields(true);
    AplicaDicCampos(this);
}

void TQelMemoryTable::DoBeforeInsert() {
    TMemDataSet::DoBeforeInsert();
    if (CampoInc.isEmpty())
        return;
    const TField* field = FieldByName(CampoInc);
    if (!InsercionManual) {
        // Without manual insertion the number is the current row's plus 10000: a current 20000
        // gives 30000. The gaps leave room for later rows in between.
        campoIncValor_ = QString::number(qint64(field->AsInteger()) + 10000);
        return;
    }
    qint64 current = field->AsInteger();
    // A current value of 0, as on an empty table, counts as 20000; with previous at 0 the first
    // row gets 10000.
    if (current == 0)
        current = 20000;
    qint64 previous = 0;
    if (!IsEmpty()) {
        // The same field object reads whichever row is current, so stepping back one row yields
        // the neighbour's value. Rows holding 10000 and 20000 give 15000; on the first row MoveBy
        // returns 0 and previous stays 0. The bookmark restores the position, because the insert
        // must happen at the original row.
        const QByteArray here = GetBookmark();
        DisableControls();
        try {
            if (MoveBy(-1) != 0)
                previous = field->AsInteger();
            GotoBookmark(here);
        } catch (...) {
            EnableControls();
            throw;
        }
        EnableControls();
    }
    // Halves go to the even neighbour, so the value between 10000 and 10001 is 10000.
    campoIncValor_ = QString::number(qint64(std::nearbyint((previous + current) / 2.0)));
}

void TQelMemoryTable::DoOnNewRecord() {
    // Set before the base call, so whatever that call runs already finds the number in the field.
    if (!CampoInc.isEmpty())
        if (TField* field = FindField(CampoInc))
            field->SetAsInteger(StrToInt(campoIncValor_));
    TMemDataSet::DoOnNewRecord();
}

namespace qel::detail {

bool IsMemoryTable(const QObject* object) {
    return qobject_cast<const TQelMemoryTable*>(object) != nullptr;
}

TDicInterno* MemoryTableDic(TDataSet* table) {
    // The cast gives null both for a null pointer and for another class of dataset, so callers
    // need not check first.
    auto* memTable = qobject_cast<TQelMemoryTable*>(table);
    return memTable ? memTable->DicInterno() : nullptr;
}

void MemoryTableSetDic(TDataSet* table, std::unique_ptr<TDicInterno> dictionary) {
    // The dictionary is taken by value: if the dataset is not a memory table, it is destroyed on
    // return.
    if (auto* memTable = qobject_cast<TQelMemoryTable*>(table))
        memTable->SetDicInterno(std::move(dictionary));
}

void MemoryTableSetDicPropio(TDataSet* table, bool value) {
    if (auto* memTable = qobject_cast<TQelMemoryTable*>(table))
        memTable->DicPropio = value;
}

QString MemoryTableName(const TDataSet* table) {
    auto* memTable = qobject_cast<const TQelMemoryTable*>(table);
    return memTable ? memTable->TableName : QString();
}

} // namespace qel::detail
