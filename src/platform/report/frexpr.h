#pragma once
// Expressions of report templates and the function libraries that extend them.
//
// An expression is what a memo writes between "[" and "]": a number, a text in single quotes
// ('' stands for one quote), a name (a field "DATASET.FIELD" or "DATASET."FIELD"", a field of
// the band's dataset, a report variable such as "PAGE#"), a call NAME(arg, ...) of a function of
// a registered library, "+" "-" "*" "/" and parentheses. "+" joins texts and adds numbers.
//
// A function library receives its arguments as the texts written in the call and computes them
// itself through the evaluator it is handed (so a library decides how to read its arguments).

#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

QEL_DECLARE_EXCEPTION(EfrExpressionError, Exception)

// Computes the value of an expression text in the report's current state.
using TfrCalc = std::function<Variant(const QString& expression)>;

class TfrFunctionLibrary {
public:
    virtual ~TfrFunctionLibrary();
    // The names of the library's functions, upper case; a name's index is its function number.
    QStringList List;
    // Runs function `fno` with the argument texts (empty when not given).
    virtual void DoFunction(int fno, const QString& p1, const QString& p2, const QString& p3,
                            Variant& val, const TfrCalc& calc) = 0;
    // Registers the descriptions shown by the designer (AddFunctionDesc).
    virtual void AddFunctionDescriptions() {}
    void AddFunctionDesc(const QString& name, const QString& category, const QString& description);
};

// A function known to the designer: name, category and "NAME(<args>)/Description." text.
struct TfrFunctionDesc {
    QString Name, Category, Description;
};

// Registers a library for the rest of the run (the engine owns it) and asks it for its
// descriptions.
void frRegisterFunctionLibrary(std::unique_ptr<TfrFunctionLibrary> library);
// The registered descriptions, in registration order.
const QList<TfrFunctionDesc>& frFunctionDescriptions();
// The library and function number of a name (any case); false when no library has it.
bool frFindFunction(const QString& name, TfrFunctionLibrary*& library, int& fno);

// Resolves a name to its value; an unknown name leaves the value empty.
using TfrGetName = std::function<void(const QString& name, Variant& value)>;

// Evaluates one expression. Raises EfrExpressionError "Expresión errónea: <text>" on a syntax
// error; what a function raises passes through.
Variant frEvaluate(const QString& expression, const TfrGetName& getName);

// Replaces every "[expression]" of a memo text by its value (as text, through `format` when the
// value is a number and a format pattern is given). Brackets nest: "[F([X])]".
QString frExpandText(const QString& text, const TfrGetName& getName,
                     const QString& format = QString());

// A value as a memo shows it: numbers with the program's decimal separator (through `format`
// when given), dates as dd/mm/yyyy, texts as they are.
QString frValueText(const Variant& value, const QString& format = QString());
