// Conditions over the current record of a memory dataset: operators, connectives, IN lists,
// NULL, numbers, texts, field references and groups, and the syntax errors with their texts.

#include "dbutils/dictionary/qelevalcond.h"

#include "base/qelclassesbase.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"
#include "support/errorof.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable QString values in failure output (defined once for this test program).
void PrintTo(const QString& s, std::ostream* os);

namespace {

// Three records: ESTADO, TIPO, A, B, C, NOMBRE, APELLIDO, IMPORTE, NUM, "MI CAMPO".
std::unique_ptr<TMemDataSet> MakeRecords() {
    // Fields come first and CreateDataSet() before the records. AppendRecord takes its values by
    // position, so its ten values must follow the order of these definitions. The names A, B and C
    // also occur as text values of ESTADO and TIPO, which makes a bare A (field) and a quoted 'A'
    // (text) give different results.
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ESTADO"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("TIPO"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("A"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("B"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("C"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 20);
    ds->FieldDefs().Add(QStringLiteral("APELLIDO"), ftString, 20);
    ds->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
    ds->FieldDefs().Add(QStringLiteral("NUM"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("MI CAMPO"), ftString, 10);
    ds->CreateDataSet();
    const Variant null = Variant::Null();
    // A, B and C hold 1, 2, 3 in all three records, so conditions on them alone do not depend on
    // the current record. NUM is null here, which serves the cases on ordering against NULL.
    ds->AppendRecord({"A", "B", 1, 2, 3, "JUAN", "O'Brien", 10.5, null, "x"});
    // TIPO holds the text "3", so it matches the number 3 both in TIPO = 3 and in the list ('A',
    // 'B', 3).
    ds->AppendRecord({null, "3", 1, 2, 3, "ANA", null, 0.0, 7, null});
    // ESTADO 'B' and the null NUM make this record match through ESTADO alone in
    // FieldValuesFollowTheCurrentRecord; TIPO 'C' is in none of the lists.
    ds->AppendRecord({"B", "C", 1, 2, 3, "LUIS", null, -2.25, null, null});
    return ds;
}

// The record `row` (from 1) made current.
void GoTo(TMemDataSet& ds, int row) {
    // Starting from First() makes the position independent of where the previous case left the
    // cursor. First() already stands on row 1, so row 3 takes two calls to Next().
    ds.First();
    for (int i = 1; i < row; ++i)
        ds.Next();
}

QString Eval(TDataSet* ds, const QString& condition) {
    // The marker makes a call that assigns nothing visible: an empty condition must really set the
    // result to unassigned, otherwise this text would come out instead of "<unassigned>".
    Variant result = Variant::FromString(QStringLiteral("untouched"), varString);
    EvalCondicion(ds, condition, result);
    return VarToDebugStr(result);
}

// One evaluation: the record to stand on, the condition, and the result with its type. The debug
// text keeps apart results that look alike, such as the number 12 and a text, or "<null>" and
// "<unassigned>".
struct Case {
    int Row;
    const char* Condition;
    const char* Expected; // VarToDebugStr of the result
};

// Several rows are chosen so that a different reading gives another result. With A = 1, B = 2, C =
// 3, "A = 2 AND B = 2 OR C = 3" is False because AND takes the whole rest, while AND binding
// tighter than OR would give True. "NOT A = 1 OR B = 2" is False because NOT covers the OR too.
// "'10' > 9" is True as numbers; compared as texts, "10" would sort before "9".
const Case kCases[] = {
    // comparison operators
    {1, "ESTADO = 'A'", "True"},
    {1, "ESTADO <> 'A'", "False"},
    {1, "ESTADO = 'a'", "False"}, // texts compare with case
    {1, "A < 2", "True"},
    {1, "A <= 1", "True"},
    {1, "A > 0", "True"},
    {1, "A >= 2", "False"},
    {1, "B > A", "True"},
    {1, "'abc' < 'abd'", "True"},
    // operands and operator in any order; blanks of every kind
    {1, "1 = A", "True"},
    {1, "= A 1", "True"},
    {1, "A 1 =", "True"},
    {1, "A\t=\r\n1", "True"},
    {1, "A=1", "True"},
    // NULL
    {2, "ESTADO = NULL", "True"},
    {2, "ESTADO <> NULL", "False"},
    {1, "ESTADO = NULL", "False"},
    {1, "ESTADO <> null", "True"},
    {1, "ESTADO <> 'null'", "True"},
    {1, "NUM = NULL", "True"},
    {1, "A < NULL", "False"},
    {1, "NULL < A", "False"},
    {1, "NUM <= 5", "True"}, // NULL orders below every value
    {1, "NUM > 5", "False"},
    {1, "5 >= NUM", "True"},
    {1, "NULL", "<null>"},
    // numbers
    {1, "IMPORTE = 10.5", "True"},
    {3, "IMPORTE = -2.25", "True"},
    {1, "-1 < A", "True"},
    {1, ".5 < A", "True"},
    {1, "A = 1.0", "True"},
    {1, "12", "12"},
    // texts against numbers
    {1, "'3' = 3", "True"},
    {1, "'10' > 9", "True"},
    {1, "NOMBRE = 3", "False"},
    {1, "NOMBRE <> 3", "True"},
    {2, "TIPO = 3", "True"},
    // texts and words
    {1, "NOMBRE = JUAN", "True"},
    {1, "nombre = JUAN", "True"},
    {1, "NOMBRE = juan", "False"},
    {1, "APELLIDO = 'O''Brien'", "True"},
    {1, "'hola'", "(String) hola"},
    {1, "hola", "(String) hola"},
    {1, "''", "(String) "},
    // fields
    {1, "ESTADO", "(String) A"},
    {1, "\"MI CAMPO\" = 'x'", "True"},
    {1, "\"nombre\" = 'JUAN'", "True"},
    {2, "NUM", "7"},
    // IN
    {1, "TIPO IN ('A', 'B', 3)", "True"},
    {2, "TIPO IN ('A', 'B', 3)", "True"},
    {3, "TIPO IN ('A', 'B', 3)", "False"},
    {1, "TIPO in ('b')", "False"},
    {1, "A IN (1,2)", "True"},
    {1, "A IN (2 3)", "False"},
    {1, "A IN ()", "False"},
    {1, "NUM IN ('null', 1)", "True"},
    // connectives: the rest is taken whole
    {1, "A = 1 AND B = 2", "True"},
    {1, "A = 1 AND B = 3", "False"},
    {1, "A = 2 OR B = 2", "True"},
    {1, "A = 2 or B = 3", "False"},
    {1, "A = 1 AND B = 9 OR C = 3", "True"},
    {1, "A = 2 AND B = 2 OR C = 3", "False"}, // A = 2 AND (B = 2 OR C = 3)
    {1, "TIPO IN ('B') AND A = 1", "True"},
    {1, "A = 1 AND TIPO IN ('X')", "False"},
    // NOT negates the whole rest
    {1, "NOT A = 1", "False"},
    {1, "NOT A = 2", "True"},
    {1, "NOT A = 1 OR B = 2", "False"},
    {1, "A = 1 AND NOT B = 3", "True"},
    {1, "not NOT A = 1", "True"},
    // groups
    {1, "(A = 1)", "True"},
    {1, "(A)", "1"},
    {1, "A = (B)", "False"},
    {1, "(A = 1) = (B = 2)", "True"},
    {1, "A = 1 AND (B = 9 OR C = 3)", "True"},
    {1, "(NOMBRE = 'a)b')", "False"},
    // empty
    {1, "", "<unassigned>"},
    {1, "  \r\n", "<unassigned>"},
    {1, "()", "<unassigned>"},
};

class EvalCondTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so moving the cursor in one test does
    // not affect another.
    std::unique_ptr<TMemDataSet> ds = MakeRecords();
};

TEST_F(EvalCondTest, EvaluatesTheCasesOfTheTable) {
    for (const Case& c : kCases) {
        const QString condition = QString::fromUtf8(c.Condition);
        const QString expected = QString::fromUtf8(c.Expected);
        GoTo(*ds, c.Row);
        QString got;
        // An exception becomes "<error>", a text no row expects, so the failing condition is
        // reported by the comparison below and the loop goes on with the remaining rows.
        try {
            got = Eval(ds.get(), condition);
        } catch (const Exception&) {
            got = QStringLiteral("<error>");
        }
        EXPECT_EQ(got, expected) << "row " << c.Row << ": " << c.Condition;
    }
}

// A condition and the complete message it must raise, without the class of the exception;
// ClassesOfTheErrors checks the classes.
struct ErrorCase {
    const char* Condition;
    const char* Message;
};

// A number in the closing parentheses can be a position counted from 1: in "A # 1" the # is
// character 3, and in "(NOMBRE = ')')) " the surplus parenthesis is character 15, since the one
// inside quotes closes nothing. In "A B C", however, the 3 is the value of field C, the operand
// left without an operator. The rows need no GoTo, because their messages do not depend on which
// record is current.
const ErrorCase kErrors[] = {
    {"(A = 1) AND B = 2", "Error de sintaxis para la condición '(A = 1) AND B = 2' (operador AND "
                          "mal colocado)."},
    {"A OR B = 2", "Error de sintaxis para la condición 'A OR B = 2' (operador OR mal colocado)."},
    {"A = = 1", "Error de sintaxis para la condición 'A = = 1' (operador = mal colocado)."},
    {"A = 1 B = 2", "Error de sintaxis para la condición 'A = 1 B = 2' (operador = mal colocado)."},
    {"A IN (1) IN (2)",
     "Error de sintaxis para la condición 'A IN (1) IN (2)' (operador IN mal colocado)."},
    {"A NOT", "Error de sintaxis para la condición 'A NOT' (operador NOT mal colocado)."},
    {"A == 1", "Error de sintaxis para la condición 'A == 1' (operador == desconocido)."},
    {"A => 1", "Error de sintaxis para la condición 'A => 1' (operador => desconocido)."},
    {"A >> 1", "Error de sintaxis para la condición 'A >> 1' (operador >> desconocido)."},
    {"'a' 'b' IN", "Error de sintaxis para la condición ''a' 'b' IN' (operador IN desconocido)."},
    {"TIPO IN 'A'",
     "Error de sintaxis para la condición 'TIPO IN 'A'' (lista de valores del operador IN)."},
    {"TIPO IN",
     "Error de sintaxis para la condición 'TIPO IN' (lista de valores del operador IN)."},
    // a group before the operand is an operand, not the list
    {"IN ('B') TIPO",
     "Error de sintaxis para la condición 'IN ('B') TIPO' (lista de valores del operador IN)."},
    {"TIPO IN ('A', B)", "Error de sintaxis para la condición 'TIPO IN ('A', B)' ('A', B)."},
    {"NUM IN (NULL, 1)", "Error de sintaxis para la condición 'NUM IN (NULL, 1)' (NULL, 1)."},
    {"TIPO IN ('A', #)", "Error de sintaxis para la condición 'TIPO IN ('A', #)' ('A', #)."},
    {"A = 1 AND B", "Error de sintaxis para la condición 'A = 1 AND B' (parte 'B' no es boolean)."},
    {"NOT A", "Error de sintaxis para la condición 'NOT A' (parte 'A' no es boolean)."},
    {"AND A = 1", "Error de sintaxis para la condición 'AND A = 1' (izquierdo de AND no es "
                  "boolean)."},
    {"A = 1 NOT B = 2",
     "Error de sintaxis para la condición 'A = 1 NOT B = 2' (NOT mal colocado)."},
    {"\"NOEXISTE\" = 1",
     "Error de sintaxis para la condición '\"NOEXISTE\" = 1' (no existe el campo NOEXISTE)."},
    {"A B C", "Error de sintaxis para la condición 'A B C' (valor sin operador 3)."},
    {"A B 'x'", "Error de sintaxis para la condición 'A B 'x'' (valor sin operador (String) x)."},
    {"1.5.3", "Error de sintaxis para la condición '1.5.3'."},
    {"1-2", "Error de sintaxis para la condición '1-2'."},
    {"A = 1 2", "Error de sintaxis para la condición 'A = 1 2'."},
    {"A = 1 = 2", "Error de sintaxis para la condición 'A = 1 = 2'."},
    {"A =", "Error de sintaxis para la condición 'A ='."},
    {"=", "Error de sintaxis para la condición '='."},
    {"A # 1", "Error de sintaxis para la condición 'A # 1' (3)."},
    {"A = 1)", "Error de sintaxis para la condición 'A = 1)' (6)."},
    {"A != 1", "Error de sintaxis para la condición 'A != 1' (3)."},
    // a sub-condition names itself and counts positions within itself
    {"A = 1 AND B # 2", "Error de sintaxis para la condición 'B # 2' (3)."},
    {"((A = 1) B)", "Error de sintaxis para la condición '(A = 1) B'."},
    {"A = 1 AND ((B = 9) OR C = 3)",
     "Error de sintaxis para la condición '(B = 9) OR C = 3' (operador OR mal colocado)."},
    // the quoting helpers' own messages
    {"A = 1 AND (B = 2", "Paréntesis sin cerrar en '(B = 2'"},
    {"NOMBRE = 'abc", "String abierto en 'NOMBRE = 'abc'"},
    {"\"A = 1", "Quoted string abierto en '\"A = 1'"},
    {"(NOMBRE = ')')) ", "Error de sintaxis para la condición '(NOMBRE = ')')) ' (15)."},
    // a malformed number: the conversion error
    {"A = -", "'-' no es un número válido"},
    {"A = .", "'.' no es un número válido"},
    {"A IN (1, -)", "'-' no es un número válido"},
};

TEST_F(EvalCondTest, MalformedConditionsRaiseTheirMessages) {
    for (const ErrorCase& c : kErrors) {
        const QString condition = QString::fromUtf8(c.Condition);
        // Set afresh for each condition, so the check after the call cannot see a value from an
        // earlier round. It matters most where a valid part precedes the bad one, as in "A = 1 AND
        // B".
        Variant result = Variant(QStringLiteral("before"));
        // The messages contain accented letters, so both sides are decoded from UTF-8 before the
        // comparison.
        EXPECT_EQ(ErrorOf([&] { EvalCondicion(ds.get(), condition, result); }),
                  QString::fromUtf8(c.Message))
            << c.Condition;
        // Nothing is returned halfway.
        EXPECT_EQ(VarToDebugStr(result), QStringLiteral("(String) before")) << c.Condition;
    }
}

TEST_F(EvalCondTest, ClassesOfTheErrors) {
    // MessageOf puts the class name before the message, where ErrorOf gives the message alone.
    // Syntax errors are plain Exception objects.
    EXPECT_EQ(MessageOf([&] { Eval(ds.get(), QStringLiteral("A =")); }),
              QStringLiteral("Exception: Error de sintaxis para la condición 'A ='."));
    // A malformed number keeps the class of the conversion error. The prefix is enough here, since
    // kErrors already compares the full text for the same condition.
    EXPECT_TRUE(MessageOf([&] {
                    Eval(ds.get(), QStringLiteral("A = -"));
                }).startsWith(QLatin1String("EConvertError: ")));
}

TEST_F(EvalCondTest, WithoutDatasetWordsAreTexts) {
    // With no dataset the bare word A is the text "A", so it equals 'A'. With the test records the
    // same word would be the field holding 1.
    EXPECT_EQ(Eval(nullptr, QStringLiteral("1 = 1 AND A = 'A'")), QStringLiteral("True"));
    // Double quotes always ask for a field, so without a dataset the name is an error and does not
    // fall back to a text.
    EXPECT_EQ(ErrorOf([] { Eval(nullptr, QStringLiteral("\"A\" = 1")); }),
              QStringLiteral("Error de sintaxis para la condición '\"A\" = 1' (no existe el "
                             "campo A)."));
}

TEST_F(EvalCondTest, FieldValuesFollowTheCurrentRecord) {
    // Record 1 has ESTADO 'A' and a null NUM, so neither side holds; record 2 matches through NUM
    // = 7 although ESTADO is null; record 3 matches through ESTADO.
    const QString condition = QStringLiteral("ESTADO = 'B' OR NUM = 7");
    QStringList got;
    for (ds->First(); !ds->Eof(); ds->Next())
        got << Eval(ds.get(), condition);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(got, (QStringList{"False", "True", "True"}));
}

// Nesting within the bound evaluates; beyond it a clear error instead of a stack overflow.
TEST_F(EvalCondTest, DeepNestingIsBounded) {
    // Builds groups within groups: nested(2) is "((A = 1))".
    const auto nested = [](int depth) {
        return QString(depth, u'(') + QStringLiteral("A = 1") + QString(depth, u')');
    };
    // The count matters for the value: 200 is even, so the negations cancel out and the result is
    // that of A = 1, True. An odd count would give False.
    const auto nots = [](int count) {
        return QStringLiteral("NOT ").repeated(count) + QStringLiteral("A = 1");
    };
    // A chain without parentheses nests as well, because each AND takes the whole rest as its
    // right side: chain(2) is "A = 1 AND A = 1 AND B = 2", read as A = 1 AND (A = 1 AND B = 2).
    const auto chain = [](int count) {
        return QStringLiteral("A = 1 AND ").repeated(count) + QStringLiteral("B = 2");
    };
    // 200 levels lie below the bound of 256 that the error message names.
    EXPECT_EQ(Eval(ds.get(), nested(200)), QStringLiteral("True"));
    EXPECT_EQ(Eval(ds.get(), nots(200)), QStringLiteral("True"));
    EXPECT_EQ(Eval(ds.get(), chain(200)), QStringLiteral("True"));

    for (const QString& condition : {nested(10000), nots(10000), chain(10000)}) {
        const QString message = ErrorOf([&] { Eval(ds.get(), condition); });
        // The message must quote the complete condition, although the bound is reached deep inside
        // it. The other syntax errors name the sub-condition in which they arise.
        EXPECT_EQ(message, QStringLiteral("Error de sintaxis para la condición '") + condition +
                               QStringLiteral("' (anidamiento de más de 256 niveles)."));
    }
}

} // namespace
