// The template engine against the embedded engine: references, value formats both ways,
// conditions, the matching of received texts, and the failures with their texts.
#include "webservices/qeldbparser.h"

#include "fbaccess/qelsqltokens.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// The system row every test of this file reads.
const char* const kSysSelect =
    "select cast(42 as integer) as N, cast(5000000000 as bigint) as GRANDE,"
    " cast(1234.5 as numeric(15,2)) as IMPORTE, cast(1234567.891 as double precision) as DOBLE,"
    " cast('2024-07-01 10:15:00' as timestamp) as FECHA, true as SI, false as NO_,"
    " cast(null as varchar(10)) as NULO, cast('' as varchar(10)) as VACIO,"
    " cast('Ñandú veloz' as varchar(40)) as TEXTO, cast('ab😀cd' as varchar(20)) as EMOJI,"
    " cast('ORDEN' as varchar(10)) as ORDEN, cast(1 as integer) as NOTA"
    " from RDB$DATABASE";

// Each test gets a parser over one system row, whose columns templates reach as SYS$ plus the
// column name. Out covers the writing direction. DefineInsert and Param cover the reading
// direction: the first registers the statement INS, the second looks at what a received text left
// in its parameters.
class DBParserTest : public SqlFixture {
protected:
    // The base class comes first because Exec and Sql need its connection. The parser comes last
    // because it is handed the raw pointer of sys.
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_DESTINO (ID integer, A varchar(40), B varchar(40), N bigint,"
              " F double precision, D timestamp, BIN blob sub_type binary)"});
        sys = Sql(QString::fromUtf8(kSysSelect));
        parser = std::make_unique<TQelDBParser>(sys.get(), nullptr);
    }
    // Teardown runs in reverse: the parser goes before the statement it was given by raw pointer,
    // and both go before the base class ends the connection they work on.
    void TearDown() override {
        parser.reset();
        sys.reset();
        SqlFixture::TearDown();
    }

    // The text a template text expands to, with its count and format.
    QString Out(const QString& text, int* count = nullptr, QString* format = nullptr,
                bool allowNull = false) {
        // ParseOutSchema hands back the number of references as its return value and the text and
        // format through arguments. The typed value is dropped here, because these tests judge the
        // text.
        QString result, fmt;
        Variant value;
        const int n = parser->ParseOutSchema(text, result, fmt, value, allowNull);
        if (count)
            *count = n;
        if (format)
            *format = fmt;
        return result;
    }

    // Defines an insert into T_DESTINO whose parameters the import tests fill.
    void DefineInsert() {
        // PushSQL reports the name it registered through this argument. It is not needed here,
        // since the tests use the fixed name INS.
        QString name;
        parser->PushSQL(QStringLiteral("INS=insert into T_DESTINO (ID, A, B, N, F, D, BIN) values "
                                       "(:ID, :A, :B, :N, :F, :D, :BIN)"),
                        name);
    }
    // DefineInsert must have run in the same test, because the result of FindSQL is dereferenced
    // without a check. A parameter that nothing has filled yet reads as NULL.
    Variant Param(const QString& name) {
        return parser->FindSQL(QStringLiteral("INS"))->ParamByName(name).AsVariant();
    }

    // The order of these two members matters as well: members are destroyed last to first, so the
    // parser would still go before sys if TearDown had not reset them.
    std::unique_ptr<TIBSQL> sys;
    std::unique_ptr<TQelDBParser> parser;
};

// A text that is exactly one reference takes the format of its column type, so an integer gives FI
// and a timestamp FDT. As soon as other text or a second reference joins it, the result is a plain
// string with FS: "N={$SYS$N}" gives "N=42" and FS.
TEST_F(DBParserTest, TemplateTextsExpandWithTheirEffectiveFormat) {
    struct Case {
        const char* text;
        const char* result;
        // The number of references expanded. The value -1 says that one of them was NULL, which
        // empties the whole text, literal parts included.
        int count;
        const char* format;
    } cases[] = {
        {"", "", 0, ""},
        {"sin referencias", "sin referencias", 0, "FS"},
        {"a{$X", "a{$X", 0, "FS"}, // no end marker: copied as it is
        {"{$SYS$N}", "42", 1, "FI"},
        {"{$SYS$IMPORTE}", "1234.5", 1, "FF"},
        {"{$SYS$FECHA}", "01/07/2024 10:15:00", 1, "FDT"},
        {"{$SYS$SI}", "true", 1, "FBL"},
        {"N={$SYS$N}", "N=42", 1, "FS"},
        {"{$SYS$N}{$SYS$SI}", "42true", 2, "FS"},
        {"{$SYS$TEXTO|FS:5}", "Ñandú", 1, "FS:5"},
        {"{$SYS$NULO}", "", -1, ""},
        {"x{$SYS$NULO}y", "", -1, ""},
    };
    for (const Case& c : cases) {
        int count = 0;
        QString format;
        EXPECT_EQ(Out(QString::fromUtf8(c.text), &count, &format), QString::fromUtf8(c.result))
            << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        // A NULL reference leaves no value to be formatted, so the format is compared only in the
        // other cases.
        if (c.count != -1) {
            EXPECT_EQ(format, QString::fromUtf8(c.format)) << c.text;
        }
    }
    int count = 0;
    // With allowNull the NULL reference expands to nothing and still counts: "x", an empty piece
    // and "y" give "xy" with a count of 1, where the same text gave -1 in the table.
    EXPECT_EQ(Out(QStringLiteral("x{$SYS$NULO}y"), &count, nullptr, true), "xy");
    EXPECT_EQ(count, 1);
}

// The name is resolved before its format is read. "{$SYS$X|FS:x}" has both an unknown column and a
// bad length and reports the column, while "{$SYS$N|FS:x}" gets as far as the length.
TEST_F(DBParserTest, ReferencesThatCannotBeResolvedFailWithTheirMessages) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"{$SEL1$X}", "0: no existe el parámetro \"SEL1$X\""},
        {"{$1A}", "0: Parámetro \"{$1A}\" erróneo."},
        {"{$F(A}", "0: Parámetro \"{$F(A}\" erróneo (falta \")\" de cierre)."},
        {"{$F(A)}", "0: Llamada a la función F pero no se ha puesto TQelParser.OnFunc."},
        {"{$SYS$X|FS:x}", "0: no existe el parámetro \"SYS$X\""},
        {"{$SYS$N|FS:x}",
         "0: error en el formato \"FS:x\" - no se puede convertir la longitud máxima a un "
         "integer."},
        {"{$SYS$SI|FBL:si}",
         "0: error en el formato \"FBL:si\" - hay que añadir los valores para falso y verdadero "
         "separado por \",\"."},
        {"{$SYS$N|BIN:pdf=doc1}",
         "0: error en el formato \"BIN:pdf=doc1\" - el formato binario solo se permite para "
         "campos binarios (blob) de selección."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { Out(QString::fromUtf8(c.text)); }), QString::fromUtf8(c.message))
            << c.text;
}

TEST_F(DBParserTest, FunctionsGetTheirArgumentsInOrder) {
    TQelVarArr seen;
    QString name;
    // The handler keeps references to the locals above, so no function may be expanded through
    // this parser once the test body has ended. TearDown only destroys the parser.
    parser->OnFunc = [&](TQelDBParser*, const QString& func, const TQelVarArr& args) {
        name = func;
        seen = args;
        return Variant(QStringLiteral("ok"));
    };
    // Three kinds of argument in one call: a name replaced by its value 42, a quoted literal whose
    // doubled quote becomes one, and a literal inside double quotes, whose comma does not split
    // it. The blank after the first comma is dropped and the function name arrives in upper case.
    EXPECT_EQ(Out(QStringLiteral("{$insop(SYS$N, 'it''s',\"'a,b'\")}")), "ok");
    EXPECT_EQ(name, "INSOP");
    // This has to stop the test on failure, because the lines below index into the vector.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].AsInteger(), 42);
    EXPECT_EQ(seen[1].AsString(), "it's");
    EXPECT_EQ(seen[2].AsString(), "a,b");
    // Double quotes keep a comma inside an argument that is a name.
    EXPECT_EQ(ErrorOf([&] { Out(QStringLiteral("{$F(\"a,b\")}")); }),
              "0: no existe el parámetro \"a,b\"");
    // Empty parentheses pass an empty list, not one empty argument. The check of seen also shows
    // that the handler ran again, since it would otherwise still hold the three arguments of the
    // first call.
    EXPECT_EQ(Out(QStringLiteral("{$F()}")), "ok");
    EXPECT_TRUE(seen.empty());
}

// In FBL the text for false comes first, so "N,S" writes S for true. A negative FS length does not
// shorten a text on writing, although on reading it takes the last characters. B64 encodes the
// UTF-8 bytes of the text, and an empty text counts as false for FBL.
TEST_F(DBParserTest, WritingFormats) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"{$SYS$IMPORTE|FFD:#,##0.00}", "1,234.50"},
        {"{$SYS$IMPORTE|FF:0.000}", "1234.500"},
        // Doubles keep 15 significant digits (single precision would write 1234568).
        {"{$SYS$DOBLE|FF}", "1234567.891"},
        {"{$SYS$DOBLE|FFD}", "1234567.891"},
        {"{$SYS$GRANDE|FI}", "5000000000"},
        {"{$SYS$IMPORTE|FI}", "1234"},
        {"{$SYS$TEXTO|FS:U}", "ÑANDÚ VELOZ"},
        {"{$SYS$TEXTO|FS:L5}", "ñandú"},
        {"{$SYS$TEXTO|FS:-3}", "Ñandú veloz"},
        // Characters, not UTF-16 units: the emoji is one character and is never split.
        {"{$SYS$EMOJI|FS:3}", "ab😀"},
        {"{$SYS$EMOJI|FS:2}", "ab"},
        {"{$SYS$SI|FBL:N,S}", "S"},
        {"{$SYS$NO_|FBL:N,S}", "N"},
        {"{$SYS$TEXTO|B64}", "w5FhbmTDuiB2ZWxveg=="},
        {"{$SYS$FECHA|FDT:yyyy-mm-dd hh:nn}", "2024-07-01 10:15"},
        {"{$SYS$FECHA|ISO8601}", "2024-07-01T10:15:00"},
        {"{$SYS$N|FMT:%.4d}", "0042"},
        {"{$SYS$VACIO|FBL}", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Out(QString::fromUtf8(c.text)), QString::fromUtf8(c.result)) << c.text;

    // Variables are split at commas, so an entry whose value is a comma needs double quotes around
    // it. The setting stays in the parser, which is why it follows the table that expects the
    // default separators. The mask keeps its "#,##0.00" notation and only the output changes.
    parser->SetVars(QStringLiteral("\"SeparadorDecimales=,\",SeparadorMiles=."));
    EXPECT_EQ(Out(QStringLiteral("{$SYS$IMPORTE|FFD:#,##0.00}")), "1.234,50");
    EXPECT_EQ(ErrorOf([&] { parser->SetVars(QStringLiteral("SeparadorDecimales=ab")); }),
              "Valor de la variable SeparadorDecimales tiene que tener la longitud 1 (\"ab\")");

    // Named formats stand for their format.
    parser->AddFormats(QStringLiteral("IMP=FF:0.00,DIA=FDT:dd-mm-yyyy"));
    // The name was defined as DIA and is used as dia, so named formats are found without regard to
    // case.
    EXPECT_EQ(Out(QStringLiteral("{$SYS$FECHA|dia}")), "01-07-2024");
    // A name can be defined once; adding IMP again is an error even though its format is the same
    // as before.
    EXPECT_FALSE(ErrorOf([&] { parser->AddFormats(QStringLiteral("IMP=FF:0.00")); }).isEmpty());
}

TEST_F(DBParserTest, FormatearValorWritesForCallersOutsideTemplates) {
    QString out = QStringLiteral("sin tocar");
    // An integer is not written as B64. The function answers false without raising an error and
    // leaves the output alone, so a caller must look at the result before using the text.
    EXPECT_FALSE(TQelDBParser::FormatearValor(tr.get(), Variant(1), QStringLiteral("B64"), out,
                                              QStringLiteral("pre"), QChar(), QChar()));
    EXPECT_EQ(out, "sin tocar");
    // The separators are passed as thousands first and decimals second, which turns 1234.5 into
    // "1.234,50" under the same mask.
    ASSERT_TRUE(TQelDBParser::FormatearValor(tr.get(), Variant(1234.5),
                                             QStringLiteral("FFD:#,##0.00"), out,
                                             QStringLiteral("pre"), u'.', u','));
    EXPECT_EQ(out, "1.234,50");
    // The caller's prefix takes the place at the head of the message where errors from templates
    // carry "0".
    EXPECT_EQ(ErrorOf([&] {
                  TQelDBParser::FormatearValor(tr.get(), Variant("x"), QStringLiteral("FS:y"), out,
                                               QStringLiteral("pre"), QChar(), QChar());
              }),
              "pre: error en el formato \"FS:y\" - no se puede convertir la longitud máxima a un "
              "integer.");
}

TEST_F(DBParserTest, ConditionsReadWithoutPrecedence) {
    // A variable is named without any prefix, so the condition "BOOL" alone reads this value.
    parser->Variables().SetValorByName(QStringLiteral("BOOL"), Variant(true));
    struct Case {
        const char* cond;
        bool result;
    } cases[] = {
        {"(SYS$N = 42) AND (SYS$TEXTO = 'Ñandú veloz')", true},
        {"(SYS$N = 42) AND (SYS$N > 50)", false},
        {"(SYS$N = 1) OR (SYS$N >= 42)", true},
        {"SYS$NULO IS NULL", true},
        {"SYS$VACIO IS NULL", false},
        {"SYS$VACIO IS NOT NULL", true},
        {"NOT (SYS$N = 1)", true},
        {"NOT SYS$N = 1", true},
        {"SYS$N - 2 = 40", false}, // read as N - (2 = 40)... a sum, compared nowhere
        {"(SYS$N - 2) = 40", true},
        {"SYS$N <> 42", false},
        {"SYS$N <> 4", true},
        {"SYS$TEXTO <> 'x'", true},
        {"SYS$N != 41", true},
        {"'it''s' = 'it''s'", true},
        {"SYS$IMPORTE > 1234.25", true}, // "." whatever the process settings
        {"BOOL", true},
        // Whole words: ORDEN and NOTA are names, not OR and NOT.
        {"SYS$ORDEN = 'ORDEN'", true},
        {"(SYS$NOTA = 1) AND (SYS$ORDEN <> 'X')", true},
    };
    for (const Case& c : cases) {
        const QString cond = QString::fromUtf8(c.cond);
        // This row raises an error, so its result column is not used. The minus takes everything
        // to its right, which leaves no boolean at the end. The row with parentheses starts with
        // "(" and is not caught by this test.
        if (cond.startsWith(QLatin1String("SYS$N - 2"))) {
            EXPECT_EQ(ErrorOf([&] { parser->Evaluate(cond); }),
                      "0: error al analizar el IF - no devuelve ningún valor de tipo boolean.");
            continue;
        }
        EXPECT_EQ(parser->Evaluate(cond), c.result) << c.cond;
    }
    // Blanks around a minus matter: in "SYS$N-5" the "-5" is read as one number, standing where an
    // operator is expected. A condition must also end in a boolean, so a bare integer such as
    // SYS$N is refused and not taken as true.
    struct Fail {
        const char* cond;
        const char* message;
    } fails[] = {
        {"SYS$N", "0: error al analizar el IF - no devuelve ningún valor de tipo boolean."},
        {"SYS$N IS 1", "0: error al analizar el IF para el operador \"IS\" - no sigue NULL o NOT "
                       "NULL"},
        {"SYS$N-5 = 1", "0: error al analizar el IF para \"-5\" - debería ser un operador"},
        {"FALTA = 1", "0: no existe el parámetro \"FALTA\""},
    };
    for (const Fail& f : fails)
        EXPECT_EQ(ErrorOf([&] { parser->Evaluate(QString::fromUtf8(f.cond)); }),
                  QString::fromUtf8(f.message))
            << f.cond;
    // Stored templates rely on right grouping: A = B AND C is A = (B AND C).
    EXPECT_TRUE(parser->Evaluate(QStringLiteral("SYS$NO_ = SYS$NO_ AND SYS$NO_")));
    // With the parentheses, false = false gives true, and true AND false gives false. Without them
    // the AND is taken first and false = false gives true, so the two readings differ for the same
    // values.
    EXPECT_FALSE(parser->Evaluate(QStringLiteral("(SYS$NO_ = SYS$NO_) AND SYS$NO_")));
    // A failed condition leaves the stack as it was.
    EXPECT_TRUE(parser->PushIF(QStringLiteral("SYS$SI")));
    // The condition is evaluated before anything is pushed, so the count stays at the one IF
    // already open and a single PopIF empties the stack.
    EXPECT_FALSE(ErrorOf([&] { parser->PushIF(QStringLiteral("SYS$N")); }).isEmpty());
    EXPECT_EQ(parser->IFCount(), 1);
    parser->PopIF();
    EXPECT_EQ(ErrorOf([&] { parser->PopIF(); }), "0: ENDIF sin IF correspondiente");
}

// Integer arithmetic is exact while it fits in 64 bits and an overflow is an error, never a
// wrapped value; nesting has a bound, so a hostile condition cannot exhaust the stack.
TEST_F(DBParserTest, ConditionsCheckIntegerOverflowAndNestingDepth) {
    // 5000000000 * 42 is 210000000000, which is too large for 32 bits and far below the limit of
    // 64, so the comparison has to be exact.
    EXPECT_TRUE(parser->Evaluate(QStringLiteral("(SYS$GRANDE * SYS$N) = 210000000000")));
    EXPECT_TRUE(parser->Evaluate(QStringLiteral("(SYS$GRANDE - SYS$GRANDE) = 0")));
    // 5000000000 squared is 2.5e19, above the 64-bit limit of about 9.22e18. Wrapped around it
    // would be about 6.55e18, still positive, and the condition would hold unnoticed. The second
    // text checks that the error also gets out of an inner product.
    for (const char* cond :
         {"(SYS$GRANDE * SYS$GRANDE) > 0", "((SYS$GRANDE * SYS$GRANDE) * SYS$GRANDE) > 0"})
        EXPECT_EQ(ErrorOf([&] { parser->Evaluate(QLatin1String(cond)); }), "Variant overflow")
            << cond;

    const auto nested = [](int depth) {
        return QString(depth, u'(') + QStringLiteral("SYS$SI") + QString(depth, u')');
    };
    // Operators group to the right, so each further AND goes one level deeper without any
    // parenthesis. That is why a long flat chain meets the same bound as nested parentheses.
    const auto chained = [](int operators) {
        QString cond = QStringLiteral("SYS$SI");
        for (int i = 0; i < operators; ++i)
            cond += QStringLiteral(" AND SYS$SI");
        return cond;
    };
    // 900 levels lie under the bound of 1000 and 5000 well over it, for both shapes.
    EXPECT_TRUE(parser->Evaluate(nested(900)));
    EXPECT_TRUE(parser->Evaluate(chained(900)));
    const QString tooDeep = QStringLiteral("0: error al analizar el IF - más de 1000 niveles de "
                                           "paréntesis u operadores.");
    EXPECT_EQ(ErrorOf([&] { parser->Evaluate(nested(5000)); }), tooDeep);
    EXPECT_EQ(ErrorOf([&] { parser->Evaluate(chained(5000)); }), tooDeep);
    // Evaluate opens no IF of its own, neither when it succeeds nor when it fails.
    EXPECT_EQ(parser->IFCount(), 0);
}

// A clock reading exists only for a finite date-time between the years 1 and 9999.
TEST_F(DBParserTest, ClockFormatsRefuseValuesThatAreNoDate) {
    // NaN compares false with every bound, so a range check that only looks for values too low or
    // too high would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* format : {"UTC", "LTC"}) {
        const QString fmt = QLatin1String(format);
        // The values are day numbers counted from 30 December 1899. 2958465 is 31 December 9999,
        // so 2958466.0 is the first midnight past the range, while 2958465.5 below is noon of the
        // last day.
        for (double value : {nan, inf, -inf, 1e300, -1e300, -693594.0, 2958466.0}) {
            QString out = QStringLiteral("sin tocar");
            const QString error = ErrorOf([&] {
                TQelDBParser::FormatearValor(tr.get(), Variant(value), fmt, out,
                                             QStringLiteral("pre"), QChar(), QChar());
            });
            // Only the start and the end of the message are compared, because the middle holds the
            // refused value written as text.
            EXPECT_TRUE(error.startsWith(QStringLiteral("pre: error en el formato \"") + fmt +
                                         QStringLiteral("\" - el valor \"")))
                << format << ' ' << value << ' ' << error.toStdString();
            EXPECT_TRUE(error.endsWith(QStringLiteral("\" no es una fecha entre los años 1 y "
                                                      "9999.")))
                << error.toStdString();
            // A refused value must leave the caller's text as it was, not emptied or half written.
            EXPECT_EQ(out, "sin tocar");
        }
        // The first and the last day still have a clock reading.
        for (double value : {-693592.5, 2958465.5}) {
            QString out;
            EXPECT_EQ(ErrorOf([&] {
                          TQelDBParser::FormatearValor(tr.get(), Variant(value), fmt, out,
                                                       QStringLiteral("pre"), QChar(), QChar());
                      }),
                      QString())
                << format << ' ' << value;
        }
    }
    // 1234567.891 lies inside the accepted range of day numbers, so a plain double column can be
    // written as a clock reading.
    EXPECT_TRUE(ErrorOf([&] { Out(QStringLiteral("{$SYS$DOBLE|UTC}")); }).isEmpty());
}

TEST_F(DBParserTest, NamedStatementsSeeEarlierValues) {
    QString name;
    // The blanks around the name are trimmed and it is registered in upper case. Its select reads
    // the system row and yields 42 + 1 = 43.
    parser->PushSQL(QStringLiteral(" sel1 = select cast(:SYS$N as integer) + 1 as M from "
                                   "RDB$DATABASE"),
                    name);
    EXPECT_EQ(name, "SEL1");
    // SEL2 takes its parameter from SEL1, so SEL1 has to be pushed first. 43 * 2 gives the 86
    // expected below.
    parser->PushSQL(QStringLiteral("SEL2=select cast(:SEL1$M as integer) * 2 as K from "
                                   "RDB$DATABASE"),
                    name);
    EXPECT_EQ(Out(QStringLiteral("{$sel2$K}")), "86");
    // Re-defining an open select re-opens it with the parameters it had.
    parser->PushSQL(QStringLiteral("SEL2=select 0 as K from RDB$DATABASE"), name);
    // The result is still 86 and not 0: the statement already open under that name is kept and the
    // new text is not used.
    EXPECT_EQ(Out(QStringLiteral("{$SEL2$K}")), "86");
    EXPECT_EQ(
        ErrorOf([&] { parser->PushSQL(QStringLiteral("=select 1 from RDB$DATABASE"), name); }),
        "0: Definición errónea - falta el código de la instrucción sql (SEL1=select...)");
    // A wrong statement fails when it is pushed, not at its first use. Only the prefix is
    // compared, since the rest comes from the database engine.
    EXPECT_TRUE(ErrorOf([&] {
                    parser->PushSQL(QStringLiteral("MAL=selec 1"), name);
                }).startsWith(QLatin1String("PushSQL ex: ")));
    parser->PopSQL(QStringLiteral("SEL2"));
    // One PopSQL was enough although SEL2 was pushed twice, so defining it again did not stack a
    // second entry.
    EXPECT_EQ(ErrorOf([&] { parser->PopSQL(QStringLiteral("SEL2")); }),
              "0: No se encuentra el SQL \"SEL2\"");
    // An empty result reads as NULL.
    parser->PushSQL(QStringLiteral("VACIO=select 1 as X from RDB$DATABASE where 1 = 0"), name);
    int count = 0;
    Out(QStringLiteral("{$VACIO$X}"), &count);
    EXPECT_EQ(count, -1);
}

TEST_F(DBParserTest, ReceivedTextsAreMatchedAgainstTheTemplate) {
    // The names in a received template are looked up among the parameters of the registered
    // statements, so INS must exist first. A bare {$A} finds INS$A.
    DefineInsert();
    EXPECT_EQ(
        parser->ParseInSchema(QStringLiteral("ID-{$A}-{$B}"), QStringLiteral("ID-12-34"), true), 2);
    EXPECT_TRUE(VarIsNull(Param(QStringLiteral("A")))); // checking writes nothing
    // Writing is allowed here, yet "XX-" does not match the literal "ID-" and both parameters stay
    // NULL. A mismatch is answered with -1, whereas the faulty templates below raise errors.
    EXPECT_EQ(
        parser->ParseInSchema(QStringLiteral("ID-{$A}-{$B}"), QStringLiteral("XX-12-34"), false),
        -1);
    EXPECT_TRUE(VarIsNull(Param(QStringLiteral("A"))));
    EXPECT_EQ(
        parser->ParseInSchema(QStringLiteral("ID-{$A}-{$B}"), QStringLiteral("ID-12-34"), false),
        2);
    EXPECT_EQ(Param(QStringLiteral("A")).AsString(), "12");
    EXPECT_EQ(Param(QStringLiteral("B")).AsString(), "34");
    // With no literal text between the two references nothing tells where the first value ends, so
    // the template is refused whatever the input.
    EXPECT_EQ(ErrorOf([&] {
                  parser->ParseInSchema(QStringLiteral("{$A}{$B}"), QStringLiteral("x"), false);
              }),
              "0 ('{$A}{$B}'): Dos parámetros sin separación no se puede tratar.");
    EXPECT_EQ(ErrorOf([&] {
                  parser->ParseInSchema(QStringLiteral("{$F(A)}"), QStringLiteral("x"), false);
              }),
              "0 ('{$F(A)}'): Parámetros de funciones no permitidos en ParseInSchema.");
    EXPECT_EQ(ErrorOf([&] {
                  parser->ParseInSchema(QStringLiteral("{$NADA}"), QStringLiteral("x"), false);
              }),
              "0: no se encuentra el parámetro \"NADA\"");
    // An empty value never erases one already set, unless forced.
    parser->ParseInSchema(QStringLiteral("{$A}"), QString(), false);
    EXPECT_EQ(Param(QStringLiteral("A")).AsString(), "12");
    // The "!" forces the write, and an empty text is stored as NULL. The group test below relies
    // on A being NULL from here on.
    parser->ParseInSchema(QStringLiteral("{$A|!}"), QString(), false);
    EXPECT_TRUE(VarIsNull(Param(QStringLiteral("A"))));
    // A group fills the first parameter that is still NULL.
    parser->ParseInSchema(QStringLiteral("{$INS$A|#1;INS$B|#1}"), QStringLiteral("g"), false);
    // A was NULL and takes "g". B still holds "34" from the match above, so the group leaves it
    // alone.
    EXPECT_EQ(Param(QStringLiteral("A")).AsString(), "g");
    EXPECT_EQ(Param(QStringLiteral("B")).AsString(), "34");
}

TEST_F(DBParserTest, ReadingFormats) {
    DefineInsert();
    struct Case {
        const char* param;
        const char* format;
        const char* input;
        const char* expected; // the parameter as text; "<null>" for NULL
    } cases[] = {
        {"N", "FI", "5000000000", "5000000000"},
        {"N", "FI=", "abc", "<null>"},
        {"F", "FF", "1,234.5", "1234,5"},
        {"F", "FFD", "1234.5", "1234,5"},
        {"A", "FS:%%(T)", "2024-01-01T10:00", "10:00"},
        {"A", "FS:##(T)", "2024-01-01T10:00", "2024-01-01"},
        {"A", "FS:-3", "abcdef", "def"},
        {"A", "FS:U2", "abcdef", "AB"},
        {"A", "FBL:N,S", "S", "S"},
        {"A", "FBL", "true", "S"},
        {"A", "B64", "w5FhbmTDug==", "Ñandú"},
        {"A", "FMT:ref-%d", "ref-77", "77"},
        {"D", "FDT:dd/mm/yyyy hh:nn", "02/03/2024 04:05", "02/03/2024 04:05:00"},
        {"D", "FDT=dd/mm/yyyy", "no es fecha", "<null>"},
        {"D", "ISO8601", "2024-07-01T10:15:00+02:00", "01/07/2024 10:15:00"},
    };
    // A "=" in place of the ":" after the format code, or at its end, makes a value that cannot be
    // read NULL instead of an error, as in "FI=" with "abc". With FS, %%(T) keeps what follows the
    // T and ##(T) what precedes it.
    for (const Case& c : cases) {
        const QString param = QString::fromUtf8(c.param);
        // Rows share parameters, so each write is forced with "!". Otherwise the empty outcome of
        // "FI=" would not replace the 5000000000 that the row before left in N.
        parser->SetParamFmt(QStringLiteral("INS$") + param,
                            QStringLiteral("!") + QString::fromUtf8(c.format),
                            QString::fromUtf8(c.input), false);
        TIBXSQLVAR& p = parser->FindSQL(QStringLiteral("INS"))->ParamByName(param);
        // NULL is asked for first, so that it cannot be mistaken for an empty text.
        EXPECT_EQ(p.IsNull() ? QStringLiteral("<null>") : p.AsString(),
                  QString::fromUtf8(c.expected))
            << c.format << " " << c.input;
    }
    // The same input as in the "FI=" row, but without the "=" the read error reaches the caller.
    EXPECT_EQ(ErrorOf([&] {
                  parser->SetParamFmt(QStringLiteral("INS$N"), QStringLiteral("FI"),
                                      QStringLiteral("abc"), false);
              }),
              "Error al leer el parámetro INS$N con formato FI del input \"abc\": 'abc' no es un "
              "número entero válido");
    EXPECT_EQ(ErrorOf([&] {
                  parser->SetParamFmt(QStringLiteral("INS$A"), QStringLiteral("FBL:N,S"),
                                      QStringLiteral("X"), false);
              }),
              "0: error en el formato \"FBL:N,S\" - el valor recibido \"X\" no coincide con los "
              "valores permitidos.");
    EXPECT_EQ(ErrorOf([&] {
                  parser->SetParamFmt(QStringLiteral("INS$A"), QStringLiteral("FS%%(T"),
                                      QStringLiteral("X"), false);
              }),
              "0: error en el formato \"FS%%(T\" - Falta paréntesis cerrado en la instrucción %%.");
    EXPECT_EQ(ErrorOf([&] {
                  parser->SetParamFmt(QStringLiteral("INS$BIN"), QStringLiteral("BIN"),
                                      QStringLiteral("cid9"), false);
              }),
              "0: error en el formato \"BIN\" - no se puede encontrar el binario con CID "
              "\"cid9\".");
    // An ignored read error is logged in the database (in a transaction of its own).
    TIBTransaction other;
    // A transaction started now sees the log row already committed, whatever the fixture's own
    // transaction is able to see.
    other.SetDefaultDatabase(db.get());
    other.StartTransaction();
    auto count = Sql(QStringLiteral("select count(*) from Z_LOG where DETALLE containing "
                                    "'Error al leer el parámetro INS$N'"));
    count->SetTransaction(&other);
    count->ExecQuery();
    // Two reads of INS$N failed in this test, and only the ignored one is logged; the other was
    // raised. The ignored date failure belongs to INS$D and is kept out by the filter.
    EXPECT_EQ(count->Fields(0).AsInteger(), 1);
    count->Close();
    other.Commit();
}

TEST_F(DBParserTest, AttachmentsGoOutAndComeBackByTheirCID) {
    // The extension of a blob column is read from the column of the same name plus _EXT, here
    // 'xml', when the format does not state one.
    Exec({"create table T_DOC (ID integer, DOC blob sub_type binary, DOC_EXT varchar(10))",
          "insert into T_DOC values (1, x'00FF10', 'xml')"});
    QString name;
    parser->PushSQL(QStringLiteral("D=select * from T_DOC"), name);
    // The text receives only the CID, while the bytes are kept in the parser under it. The next
    // line states its own extension, pdf, which wins over the 'xml' of the row.
    EXPECT_EQ(Out(QStringLiteral("{$D$DOC|BIN:doc1}")), "doc1");
    EXPECT_EQ(Out(QStringLiteral("{$D$DOC|BIN:pdf=doc2}")), "doc2");
    // Each entry is the extension and the CID. The pdf entry comes first although doc1 was written
    // before it.
    EXPECT_EQ(parser->Adjuntos().Text(), "pdf=doc2\r\nxml=doc1\r\n");
    QByteArray bytes;
    EXPECT_FALSE(parser->FindAttachment(QStringLiteral("DOC1"), bytes)); // exact CID
    ASSERT_TRUE(parser->FindAttachment(QStringLiteral("doc1"), bytes));
    EXPECT_EQ(bytes, QByteArray::fromHex("00FF10"));
    DefineInsert();
    // On reading, the received text is the CID and the parameter gets the bytes stored under it.
    // doc2 was written from the same row as doc1, so the same three bytes are expected.
    parser->SetParamFmt(QStringLiteral("INS$BIN"), QStringLiteral("BIN"), QStringLiteral("doc2"),
                        false);
    EXPECT_EQ(parser->FindSQL(QStringLiteral("INS"))->ParamByName(QStringLiteral("BIN")).AsBytes(),
              QByteArray::fromHex("00FF10"));
}

} // namespace
