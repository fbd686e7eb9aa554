// The JSON form of the template engine: conditions and their alternatives, mandatory members,
// lines continued in the template, the errors of arrays on import, received objects that do not
// match, and what a reused engine leaves behind.
#include "webservices/qeldbjsonparser.h"
#include "webservices/qeldbxmlparser.h"

#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>

namespace {

class JsonTemplateTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        sys = Sql(QStringLiteral("select cast(null as varchar(10)) as NULO, 'dato' as TEXTO,"
                                 " cast(4 as integer) as NUM from RDB$DATABASE"));
        Exec({"create table T_J (N varchar(20))"});
    }
    void TearDown() override {
        sys.reset();
        SqlFixture::TearDown();
    }
    QString Export(const QString& schema) {
        TQelDBJsonParser parser(sys.get(), nullptr);
        parser.SetEsquema(schema);
        parser.Exportar();
        return parser.GetDatos();
    }
    // Imports `data` against `schema`; the rows of T_J tell what its statements wrote.
    bool Import(const QString& schema, const QString& data) {
        TQelDBJsonParser parser(sys.get(), nullptr);
        parser.SetEsquema(schema);
        parser.SetDatos(data);
        return parser.Importar();
    }
    QString Written() {
        return Scalar(QStringLiteral("select coalesce(list(N, ','), '') from (select N from T_J "
                                     "order by N)"));
    }
    std::unique_ptr<TIBSQL> sys;
};

// A member with IF is written when its condition holds; a member with ELSE only when the member
// before it was not written. An IF that fails on the root leaves no document.
TEST_F(JsonTemplateTest, IfAndElseChooseBetweenNeighbours) {
    EXPECT_EQ(
        Export(QStringLiteral(
            "{ \"a\" : { \"_QEL.IF\" : \"SYS$TEXTO = 'dato'\", \"v\" : \"si\" },"
            " \"b\" : { \"_QEL.ELSE\" : \"S\", \"v\" : \"no\" },"
            " \"c\" : { \"_QEL.IF\" : \"SYS$NUM <> 4\", \"v\" : \"si\" },"
            " \"d\" : { \"_QEL.ELSE\" : \"S\", \"v\" : \"no\" },"
            " \"e\" : { \"_QEL.IF\" : \"SYS$NUM <> 5\", \"v\" : \"{$SYS$NUM}\" } }")),
        "{ \"a\" : { \"v\" : \"si\" }, \"d\" : { \"v\" : \"no\" }, \"e\" : { \"v\" : \"4\" } }");
    EXPECT_EQ(Export(QStringLiteral("{ \"_QEL.IF\" : \"SYS$TEXTO = 'otro'\", \"x\" : \"1\" }")),
              "");
}

// The names of OBLIGATORIO are separated by "|" or ","; blanks stay part of a name, so "A, B"
// makes A and " B" mandatory, not B.
TEST_F(JsonTemplateTest, MandatoryNamesAreTakenAsWritten) {
    const QString empty = QStringLiteral("\"{$SYS$NULO}\": Elemento obligatorio pero el campo está "
                                         "vacío.");
    EXPECT_EQ(ErrorOf([&] {
                  Export(QStringLiteral("{ \"_QEL.OBLIGATORIO\" : \"A, B\", \"A\" : "
                                        "\"{$SYS$NULO}\" }"));
              }),
              empty);
    EXPECT_EQ(ErrorOf([&] {
                  Export(QStringLiteral("{ \"_QEL.OBLIGATORIO\" : \"A, B\", \" B\" : "
                                        "\"{$SYS$NULO}\" }"));
              }),
              empty);
    EXPECT_EQ(Export(QStringLiteral("{ \"_QEL.OBLIGATORIO\" : \"A, B\", \"B\" : \"{$SYS$NULO}\","
                                    " \"C\" : \"{$SYS$TEXTO}\" }")),
              "{ \"B\" : null, \"C\" : \"dato\" }");
}

// A backslash that ends a template line continues the string on the next line with an escaped
// line break (CR LF or a lone CR).
TEST_F(JsonTemplateTest, ABackslashAtTheEndOfALineContinuesTheString) {
    TQelDBJsonParser parser(sys.get(), nullptr);
    EXPECT_EQ(parser.EscapeEsquema(QStringLiteral("a\\\r\nb\\\rc\\nd")),
              QStringLiteral("a\\r\\nb\\rc\\nd"));
    EXPECT_EQ(Export(QStringLiteral("{ \"a\" : \"uno\\\r\ndos {$SYS$TEXTO}\\\r\ntres\" }")),
              "{ \"a\" : \"uno\\r\\ndos dato\\r\\ntres\" }");
}

TEST_F(JsonTemplateTest, ArraysOnImportFailWithTheirMessages) {
    EXPECT_EQ(ErrorOf([&] {
                  Import(
                      QStringLiteral("{ \"l\" : [\"_QEL.OBLIGATORIO=S\", { \"n\" : \"{$N}\" }] }"),
                      QStringLiteral("{ \"l\" : [] }"));
              }),
              "No se encuentra el elemento obligatorio [\"_QEL.OBLIGATORIO=S\", { \"n\" : "
              "\"{$N}\" }] en los datos []");
    EXPECT_EQ(ErrorOf([&] {
                  Import(QStringLiteral("{ \"l\" : [\"_QEL.NADA=1\"] }"),
                         QStringLiteral("{ \"l\" : [1] }"));
              }),
              "Error en la definición del esquema: array sin elemento que no es una definición "
              "interna (_QEL....) en el elemento [\"_QEL.NADA=1\"]");
    // Not mandatory and empty: nothing to match, nothing written.
    EXPECT_TRUE(Import(QStringLiteral("{ \"_QEL.SQL\" : \"I=insert into T_J values (:N)\", \"l\" : "
                                      "[\"_QEL.EJEC=I\", { \"n\" : \"{$N}\" }] }"),
                       QStringLiteral("{ \"l\" : [] }")));
    EXPECT_EQ(Written(), "");
}

// A received object matches when its members match and the mandatory ones are present; one
// that does not match runs none of its statements.
TEST_F(JsonTemplateTest, AnObjectThatDoesNotMatchRunsNothing) {
    const QString schema = QStringLiteral(
        "{ \"_QEL.SQL\" : \"I=insert into T_J values (:N)\", \"_QEL.EJEC\" : \"I\","
        " \"_QEL.OBLIGATORIO\" : \"n\", \"n\" : \"{$N}\", \"o\" : { \"a\" : \"x\" } }");
    const struct {
        const char* data;
        bool matches;
    } cases[] = {
        {"{ \"x\" : \"sin n\" }", false},                          // mandatory member missing
        {"{ \"n\" : \"uno\", \"o\" : 5 }", false},                 // an object, not a number
        {"{ \"n\" : \"dos\", \"o\" : { \"a\" : \"y\" } }", false}, // its text differs
        {"{ \"n\" : [\"tres\"] }", false},                         // an array for a string
        {"{ \"n\" : \"cuatro\", \"o\" : { \"a\" : \"x\" } }", true},
        {"{ \"n\" : \"cinco\", \"extra\" : 1 }", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Import(schema, QString::fromUtf8(c.data)), c.matches) << c.data;
    EXPECT_EQ(Written(), "cinco,cuatro");
}

// A reused engine never shows the document of an earlier run: an empty template and a failed
// export both leave Datos empty, in either form.
TEST_F(JsonTemplateTest, AnExportLeavesNoDocumentOfAnEarlierRun) {
    TQelDBJsonParser json(sys.get(), nullptr);
    TQelDBXmlParser xml(sys.get(), nullptr);
    const struct {
        TQelDBParser* parser;
        QString good;
        QString failing;
    } forms[] = {
        {&json, QStringLiteral("{ \"t\" : \"{$SYS$TEXTO}\" }"),
         QStringLiteral("{ \"_QEL.OBLIGATORIO\" : \"t\", \"t\" : \"{$SYS$NULO}\" }")},
        {&xml, QStringLiteral("<t>{$SYS$TEXTO}</t>"),
         QStringLiteral("<t _QEL.OBLIGATORIO=\"\">{$SYS$NULO}</t>")},
    };
    for (const auto& f : forms) {
        f.parser->SetEsquema(f.good);
        f.parser->Exportar();
        ASSERT_TRUE(f.parser->GetDatos().contains(QLatin1String("dato")));
        f.parser->SetEsquema(QString());
        f.parser->Exportar();
        EXPECT_EQ(f.parser->GetDatos(), QString()) << qPrintable(f.good);

        f.parser->SetEsquema(f.good);
        f.parser->Exportar();
        f.parser->SetEsquema(f.failing);
        EXPECT_FALSE(ErrorOf([&] { f.parser->Exportar(); }).isEmpty());
        EXPECT_EQ(f.parser->GetDatos(), QString()) << qPrintable(f.failing);
    }
}

} // namespace
