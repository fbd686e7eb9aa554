// The command text parser and builder.
#include "framework_ui/menus/qelappmenus.h"
#include "platform/rtl/exceptions.h"

#include <QKeySequence>
#include <gtest/gtest.h>

namespace {

// Every field of a command, for comparing two of them.
QString Campos(const TQelComando& c) {
    // Puts the fields in one string, so that a failed comparison shows at once which of them
    // differ. The extra lines are joined with a sign of their own, which keeps two lines distinct
    // from one line holding both texts.
    return QStringList{QString::number(c.FormTipo()),
                       c.App(),
                       c.Form(),
                       c.Comp(),
                       c.NombreTabla(),
                       c.Sql(),
                       c.SoloLectura() ? QStringLiteral("S") : QStringLiteral("N"),
                       c.MostrarTodo() ? QStringLiteral("S") : QStringLiteral("N"),
                       c.Parametros().join(QStringLiteral("\u00b6"))}
        .join(QStringLiteral(" | "));
}

// One text and what must be read from it. The name becomes part of the test's name, so it must be
// unique and made of letters and digits. tipo is 1 for the prefix G, 2 for T and 0 when no kind is
// given.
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
    // The null model means that there is no command to copy from: every value checked below comes
    // from the text alone.
    TQelComando cmd(nullptr, QString::fromUtf8(c.texto));
    EXPECT_EQ(cmd.FormTipo(), c.tipo);
    EXPECT_EQ(cmd.NombreTabla(), QString::fromUtf8(c.tabla));
    EXPECT_EQ(cmd.Form(), QString::fromUtf8(c.form));
    EXPECT_EQ(cmd.SoloLectura(), c.soloLectura);
    EXPECT_EQ(cmd.Parametros(), c.parametros);
}

// A bare item is the table after a prefix but an extra line without one. Names are recognised in
// upper case only, so "app=X" is kept as an extra line, whereas the prefix itself may be lower
// case. A valid FORM_TIPO wins over the prefix (T: with FORM_TIPO=1 gives 1), and one that is not
// a number leaves the prefix's 2. Quotes are removed once they have protected the semicolon.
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
        // A letter and a colon at the start are read as a prefix, so an unknown one raises instead
        // of becoming an extra line. This is why the builder must not write such a line first
        // without quotes.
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
    // The plain pointer is taken before the move, which empties base. From then on the model owns
    // the command, so b may be used only while menus lives.
    TQelComando* b = base.get();
    menus.AddComando(std::move(base));
    // Nothing differs from the model's own command, so the identifier is enough to write it.
    EXPECT_EQ(b->GetTexto(), QStringLiteral("ID_COMANDO=7"));

    // The text names command 7, so its table is copied first and SOLO_LECTURA is then set on top.
    // Written back, only that difference follows the identifier, and NOMBRE_TABLA is left out.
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

// Sets the values through the setters, not by parsing, so that the builder alone has to add the
// quotes needed. Each case is read back in both written forms.
TEST_P(ComandoRoundTrip, BuiltTextParsesBackUnchanged) {
    TQelComando cmd(nullptr);
    cmd.SetFormTipo(2);
    cmd.SetNombreTabla(QStringLiteral("EMPRESA"));
    cmd.SetSql(QString::fromUtf8(GetParam().sql));
    cmd.AddParametro(QString::fromUtf8(GetParam().extra));
    // The kind 2 is written as FORM_TIPO=2 in the first pass and as the prefix T: in the second;
    // both must give the same command.
    for (bool prefijo : {false, true}) {
        QString texto = prefijo ? cmd.GetTextoConPrefijo() : cmd.GetTexto();
        TQelComando back(nullptr, texto);
        EXPECT_EQ(back.Sql(), cmd.Sql()) << texto.toStdString();
        EXPECT_EQ(back.Parametros(), cmd.Parametros()) << texto.toStdString();
        EXPECT_EQ(back.FormTipo(), 2);
        EXPECT_EQ(back.NombreTabla(), QStringLiteral("EMPRESA"));
    }
}

// The separators, quotes and outer blanks are put in the SQL and in the extra line alike, because
// the two are written in different ways: one as a named value, the other as a whole line.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ComandoRoundTrip,
    ::testing::Values(RoundTrip{"Plain", "select 1 from X", "A=1"},
                      RoundTrip{"SemicolonAndEquals", "select * from X where A = 1; ", "B=x;y"},
                      RoundTrip{"Quotes", "select 'a' from X where B = \"c\"", "C='q'"},
                      RoundTrip{"OuterBlanks", " select 1 ", "D= x "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Comando, TheBuilderWritesKindAsPrefixOrAsFormTipo) {
    // The same kind 1 has two spellings, FORM_TIPO=1 or G:, and a written text must carry just one
    // of them.
    TQelComando cmd(nullptr, QStringLiteral("G:NOMBRE_TABLA=T1;MOSTRAR_TODO=S"));
    EXPECT_EQ(cmd.GetTexto(), QStringLiteral("FORM_TIPO=1;NOMBRE_TABLA=T1;MOSTRAR_TODO=S"));
    EXPECT_EQ(cmd.GetTextoConPrefijo(), QStringLiteral("G:NOMBRE_TABLA=T1;MOSTRAR_TODO=S"));
}

// Both written forms of a command read back as the same command: an extra line that looks like
// a prefix or a table name is not written first, and a kind without a prefix keeps FORM_TIPO.
TEST(Comando, TextsReadBackAsWritten) {
    // Several lines here look like a prefix, such as b:S or a path starting with C:. They are
    // harmless after another item but must be quoted when they come first, as in "\"b:S\"".
    const char* const textos[] = {
        "G:SQL=select 1 from RDB$DATABASE;C:\\informes\\a.fr3",
        "\"b:S\"",
        "\"b:S\";X=1;NOMBRE_TABLA=A",
        "FORM_TIPO=1;b:S",
        "FORM_TIPO=2;C:\\x;SQL=select 1 from RDB$DATABASE",
        "T:EMPRESA;C:\\x",
        "FORM_TIPO=5;NOMBRE_TABLA=A;\"c:d\"",
        "\"A:B=1\";APP=X",
        "\"a;b\"=1;\"c=d\"=\" e \"",
        "FORM=F;x=\"it's \"\"q\"\"\"",
        "G:A;SOLO_LECTURA=S;MOSTRAR_TODO=S;COMP=C",
    };
    for (const char* texto : textos) {
        SCOPED_TRACE(texto);
        const TQelComando cmd(nullptr, QString::fromUtf8(texto));
        TQelComando escrito(nullptr);
        // The texts are written from an assigned copy, so a field that Assign forgot would also
        // show up as a difference.
        escrito.Assign(cmd);
        for (const QString& vuelta : {escrito.GetTexto(), escrito.GetTextoConPrefijo()}) {
            SCOPED_TRACE(vuelta.toStdString());
            // Compares the commands and not the texts, since quoting and order may change from
            // what was typed as long as the meaning stays.
            EXPECT_EQ(Campos(TQelComando(nullptr, vuelta)), Campos(cmd));
        }
    }
    // The prefix is written for kinds 1 and 2 only.
    TQelComando tipo5(nullptr, QStringLiteral("FORM_TIPO=5;NOMBRE_TABLA=A"));
    EXPECT_EQ(tipo5.GetTextoConPrefijo(), QStringLiteral("FORM_TIPO=5;NOMBRE_TABLA=A"));
    TQelComando g(nullptr, QStringLiteral("G:SQL=select 1 from RDB$DATABASE;C:\\a.fr3"));
    EXPECT_EQ(g.GetTextoConPrefijo(), QStringLiteral("G:SQL=select 1 from RDB$DATABASE;C:\\a.fr3"));
}

TEST(Comando, ShortcutTextsReadBackAndUnknownTextsGiveZero) {
    // The expected value is Qt's key and modifiers combined in one integer. Zero stands for no
    // shortcut: an empty text, an unknown key even after a valid Ctrl, or a sequence of two
    // combinations, which does not fit in a single value.
    const std::pair<const char*, int> cases[] = {
        {"Ctrl+E", (Qt::CTRL | Qt::Key_E).toCombined()},
        {"Shift+F5", (Qt::SHIFT | Qt::Key_F5).toCombined()},
        {"Ctrl+Alt+Del", (Qt::CTRL | Qt::ALT | Qt::Key_Delete).toCombined()},
        {"F12", int(Qt::Key_F12)},
        {"Ins", int(Qt::Key_Insert)},
        {"", 0},
        {"Foo", 0},
        {"Ctrl+Foo", 0},
        {"Ctrl+E, Ctrl+X", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(TextToShortCut(QString::fromUtf8(text)), value) << text;
        // Goes from the value to a text and back, comparing values, so the text written may differ
        // from the one in the table. Zero is left out, as it has no key to write.
        if (value != 0) {
            EXPECT_EQ(TextToShortCut(ShortCutToText(value)), value) << text;
        }
    }
}

} // namespace
