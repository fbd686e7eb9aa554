// The command text parser and builder.
#include "framework_ui/menus/qelappmenus.h"
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    const char* texto;
    int tipo;
    const char* tabla;
    const char* form;
    bool soloLectura;
    QStringList parametros;
};

class ComandoParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ComandoParse, ReadsKindTableAndExtraLines) {
    const ParseCase& c = GetParam();
    TQelComando cmd(nullptr, QString::fromUtf8(c.texto));
    EXPECT_EQ(cmd.FormTipo(), c.tipo);
    EXPECT_EQ(cmd.NombreTabla(), QString::fromUtf8(c.tabla));
    EXPECT_EQ(cmd.Form(), QString::fromUtf8(c.form));
    EXPECT_EQ(cmd.SoloLectura(), c.soloLectura);
    EXPECT_EQ(cmd.Parametros(), c.parametros);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ComandoParse,
    ::testing::Values(
        ParseCase{"PrefixTWithBareTable", "T:EMPRESA", 2, "EMPRESA", "", false, {}},
        ParseCase{
            "PrefixGWithItems", "g:SQL=select 1 from RDB$DATABASE;X=1", 1, "", "", false, {"X=1"}},
        ParseCase{"NoPrefixBareItemIsExtraLine", "SOLO", 0, "", "", false, {"SOLO"}},
        ParseCase{"LowerCaseNameIsExtraLine", "app=X;FORM=FormA", 0, "", "FormA", false, {"app=X"}},
        ParseCase{"LowerSIsNotReadOnly", "SOLO_LECTURA=s", 0, "", "", false, {}},
        ParseCase{"FormTipoOverridesPrefix", "T:NOMBRE_TABLA=A;FORM_TIPO=1", 1, "A", "", false, {}},
        ParseCase{"InvalidFormTipoIgnored", "T:A;FORM_TIPO=x", 2, "A", "", false, {}},
        ParseCase{
            "QuotedValueKeepsSemicolon", "X=\"a;b\";SOLO_LECTURA=S", 0, "", "", true, {"X=a;b"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Comando, AnUnknownPrefixFails) {
    try {
        TQelComando cmd(nullptr, QStringLiteral("X:EMPRESA"));
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Indicador X: no soportado"));
    }
}

TEST(Comando, ACommandOfTheModelCopiesItAndWritesOnlyWhatDiffers) {
    TQelAppMenus menus(nullptr, QString());
    auto base = std::make_unique<TQelComando>(&menus);
    base->SetId(7);
    base->SetNombreTabla(QStringLiteral("EMPRESA"));
    base->AddParametro(QStringLiteral("A=1"));
    TQelComando* b = base.get();
    menus.AddComando(std::move(base));
    EXPECT_EQ(b->GetTexto(), QStringLiteral("ID_COMANDO=7"));

    TQelComando cmd(&menus, QStringLiteral("ID_COMANDO=7;SOLO_LECTURA=S"));
    EXPECT_EQ(cmd.NombreTabla(), QStringLiteral("EMPRESA"));
    EXPECT_TRUE(cmd.SoloLectura());
    EXPECT_EQ(cmd.GetTexto(), QStringLiteral("ID_COMANDO=7;SOLO_LECTURA=S"));
}

// Values with ";", "=", quotes or outer blanks are quoted with doubling, so that every command
// text parses back to the same command (the plain form would split or fail to parse).
struct RoundTrip {
    const char* name;
    const char* sql;
    const char* extra;
};

class ComandoRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ComandoRoundTrip, BuiltTextParsesBackUnchanged) {
    TQelComando cmd(nullptr);
    cmd.SetFormTipo(2);
    cmd.SetNombreTabla(QStringLiteral("EMPRESA"));
    cmd.SetSql(QString::fromUtf8(GetParam().sql));
    cmd.AddParametro(QString::fromUtf8(GetParam().extra));
    for (bool prefijo : {false, true}) {
        QString texto = prefijo ? cmd.GetTextoConPrefijo() : cmd.GetTexto();
        TQelComando back(nullptr, texto);
        EXPECT_EQ(back.Sql(), cmd.Sql()) << texto.toStdString();
        EXPECT_EQ(back.Parametros(), cmd.Parametros()) << texto.toStdString();
        EXPECT_EQ(back.FormTipo(), 2);
        EXPECT_EQ(back.NombreTabla(), QStringLiteral("EMPRESA"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ComandoRoundTrip,
    ::testing::Values(RoundTrip{"Plain", "select 1 from X", "A=1"},
                      RoundTrip{"SemicolonAndEquals", "select * from X where A = 1; ", "B=x;y"},
                      RoundTrip{"Quotes", "select 'a' from X where B = \"c\"", "C='q'"},
                      RoundTrip{"OuterBlanks", " select 1 ", "D= x "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Comando, TheBuilderWritesKindAsPrefixOrAsFormTipo) {
    TQelComando cmd(nullptr, QStringLiteral("G:NOMBRE_TABLA=T1;MOSTRAR_TODO=S"));
    EXPECT_EQ(cmd.GetTexto(), QStringLiteral("FORM_TIPO=1;NOMBRE_TABLA=T1;MOSTRAR_TODO=S"));
    EXPECT_EQ(cmd.GetTextoConPrefijo(), QStringLiteral("G:NOMBRE_TABLA=T1;MOSTRAR_TODO=S"));
}

} // namespace
