// The administration tools on a company database: what the SQL query tool makes of a text, how it
// runs a statement, the tools opened from the main window's items, the dictionary script, the
// numbering series and the ordering of report rows.
#include "base/qelutilsbase.h"
#include "companyforms.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qelibdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/admin/formconsultasql.h"
#include "framework_ui/admin/formdesigner.h"
#include "framework_ui/admin/formdicinterno.h"
#include "framework_ui/admin/formnumeracion.h"
#include "framework_ui/admin/formprocordenacion.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

// Decodes the literal as UTF-8, so that accented texts such as "España" or "¿Quiere" compare equal
// to the strings the forms and the database give back.
QString S(const char* t) {
    return QString::fromUtf8(t);
}

// Fixture of these tests: on top of the company database, main window and message service of its
// base, it adds typed helpers that open an administration form.
class Admin : public CompanyForms {
protected:
    void SetUp() override {
        // The base set-up goes first and both registrations are done before a test body runs,
        // since the tests open forms by class name and then expect their datasets to work.
        CompanyForms::SetUp();
        RegisterFrameworkForms();
        RegisterDataSetHooks();
    }
    // Takes the class name from Qt's meta object, so T needs its own Q_OBJECT; without it the name
    // of its base class would be used. The cast gives null when the form opened is of another
    // class, which is why callers check the result before using it.
    template <class T> T* Abrir(const QString& code = QString()) {
        return qobject_cast<T*>(AbrirFormulario(
            ventana_.data(), FormClass(QString::fromLatin1(T::staticMetaObject.className())), 0,
            code));
    }
    // Only fills the memo. Nothing runs until the test calls BtnAceptarClick, so a test can
    // prepare rows or scripted answers in between.
    TFormConsultaSQL* Herramienta(const QString& texto) {
        auto* f = Abrir<TFormConsultaSQL>();
        f->MemoSql()->setPlainText(texto);
        return f;
    }
};

TEST_F(Admin, TheQueryToolDecidesWhatATextOpensOrRuns) {
    AbrirPrincipal();
    auto* f = Abrir<TFormConsultaSQL>();
    ASSERT_NE(f, nullptr);
    TIBTransaction* tr = f->IBT();
    // In each row either the form code or the statement is empty: a text opens a form or is run,
    // not both. The G: and T: prefixes fix the form, in either case and with blanks after them,
    // while a bare table name adds MOSTRAR_TODO=S. Parameters decide the rest: a SELECT with :P
    // goes to the query form and one without to the grid; a procedure call with literals is a
    // statement, but with :A, :B it needs the query form to ask for them. The bare name
    // Z_ACTU_ETIQ_TABLA becomes a call with its parameters filled in as :NOMBRE and :DESCRIPCION.
    const struct {
        const char* texto;
        bool consulta;
        const char* code;
        const char* sentencia;
    } casos[] = {
        {"G:DS_PAISES", true, "NOMBRE_TABLA=DS_PAISES", ""},
        {"g:DS_PAISES", true, "NOMBRE_TABLA=DS_PAISES", ""},
        {"t: DS_PAISES", false, "NOMBRE_TABLA=DS_PAISES;TIPO_FORM=REJILLA", ""},
        {"DS_PAISES", false, "NOMBRE_TABLA=DS_PAISES;TIPO_FORM=REJILLA;MOSTRAR_TODO=S", ""},
        {"ds_paises", false, "NOMBRE_TABLA=ds_paises;TIPO_FORM=REJILLA;MOSTRAR_TODO=S", ""},
        {"select *\nfrom DS_PAISES", false,
         "SQL=\"select *\nfrom DS_PAISES\";TIPO_FORM=REJILLA;MOSTRAR_TODO=S", ""},
        {"  SELECT * FROM DS_PAISES WHERE COD_PAIS = :P  ", true,
         "SQL=\"SELECT * FROM DS_PAISES WHERE COD_PAIS = :P\";TIPO_FORM=REJILLA;MOSTRAR_TODO=S",
         ""},
        {"delete from DS_NOTAS", false, "", "delete from DS_NOTAS"},
        {"execute procedure Z_ACTU_ETIQ_TABLA 'X', 'Y'", false, "",
         "execute procedure Z_ACTU_ETIQ_TABLA 'X', 'Y'"},
        {"execute procedure Z_ACTU_ETIQ_TABLA :A, :B", true,
         "SQL=\"execute procedure Z_ACTU_ETIQ_TABLA :A, :B\";TIPO_FORM=REJILLA;MOSTRAR_TODO=S", ""},
        {"GET_DOC_PERFIL", true, "NOMBRE_TABLA=GET_DOC_PERFIL;MOSTRAR_TODO=S", ""},
        {"Z_ACTU_ETIQ_TABLA", true,
         "SQL=execute procedure Z_ACTU_ETIQ_TABLA(:NOMBRE, :DESCRIPCION)", ""},
    };
    for (const auto& c : casos) {
        // The decision comes back as a value, so all three parts can be compared without opening a
        // form. The database and transaction are those of the tool itself, as when its button is
        // pressed.
        const TDecisionConsultaSQL d = ClasificarConsultaSQL(S(c.texto), tr->DefaultDatabase(), tr);
        EXPECT_EQ(d.FormConsulta, c.consulta) << c.texto;
        EXPECT_EQ(d.Code, S(c.code)) << c.texto;
        EXPECT_EQ(d.Sentencia, S(c.sentencia)) << c.texto;
    }
    try {
        // A bare name that is neither a table nor a procedure has to raise. ADD_FAILURE is reached
        // only when it returns normally, and the message must carry the name typed.
        ClasificarConsultaSQL(S("NOEXISTE"), tr->DefaultDatabase(), tr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("No se reconoce el tipo (tabla o proc.) de NOEXISTE"));
    }
}

TEST_F(Admin, TheQueryToolOpensTheFormsItDecided) {
    AbrirPrincipal();
    auto* f = Herramienta(S("g:DS_PAISES"));
    f->BtnAceptarClick();
    // Abierto gives the form opened by the last click; it is asserted first because the second
    // half of the test reuses the same tool with another text.
    ASSERT_NE(f->Abierto(), nullptr);
    EXPECT_TRUE(qobject_cast<TFormConsulta*>(f->Abierto()));
    f->MemoSql()->setPlainText(S("select COD_PAIS, NOMBRE from DS_PAISES"));
    f->BtnAceptarClick();
    auto* rejilla = qobject_cast<TFormCabLinDet*>(f->Abierto());
    ASSERT_NE(rejilla, nullptr);
    // This SELECT has no parameters, so it must land in the plain grid and not in the query form
    // that the g: prefix asked for above.
    EXPECT_FALSE(qobject_cast<TFormConsulta*>(rejilla));
    QList<TDataSet*> datos;
    // Fills the list and returns how many datasets there are. The assertion of exactly one also
    // protects the calls to first() below, which must not be made on an empty list.
    ASSERT_EQ(rejilla->GetDatasetsNivel(-1, datos), 1);
    EXPECT_TRUE(datos.first()->Active());
    EXPECT_GT(datos.first()->RecordCount(), 0);
}

// Double quotes inside a SELECT, leading comments and table names holding what the form code
// separates: the code reads back to the text typed (a SELECT with its leading comments), and a
// commented SELECT opens its grid.
TEST_F(Admin, TheQueryToolQuotesWhatItPutsInTheFormCode) {
    AbrirPrincipal();
    auto* f = Abrir<TFormConsultaSQL>();
    ASSERT_NE(f, nullptr);
    TIBTransaction* tr = f->IBT();
    // An empty nombre marks a text that must give no form code, only a statement. In
    // "T:A;TIPO_FORM=FICHA" everything after the prefix is the table name, so its semicolon must
    // not start a second entry.
    const struct {
        const char* texto;
        const char* nombre; // the code's value read back
        const char* valor;
        const char* sentencia;
    } casos[] = {
        {"select \"COD_PAIS\" from DS_PAISES", "SQL", "select \"COD_PAIS\" from DS_PAISES", ""},
        {"-- los países\nselect * from DS_PAISES", "SQL", "-- los países\nselect * from DS_PAISES",
         ""},
        {"/* uno */ -- dos\n  SELECT 'a;b=c' from RDB$DATABASE", "SQL",
         "/* uno */ -- dos\n  SELECT 'a;b=c' from RDB$DATABASE", ""},
        {"-- borra\ndelete from DS_NOTAS", "", "", "-- borra\ndelete from DS_NOTAS"},
        {"T:A;TIPO_FORM=FICHA", "NOMBRE_TABLA", "A;TIPO_FORM=FICHA", ""},
        {"G:X\"Y'Z", "NOMBRE_TABLA", "X\"Y'Z", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        const TDecisionConsultaSQL d = ClasificarConsultaSQL(S(c.texto), tr->DefaultDatabase(), tr);
        EXPECT_EQ(d.Sentencia, S(c.sentencia));
        if (!*c.nombre) {
            EXPECT_TRUE(d.Code.isEmpty());
            continue;
        }
        TStringList code;
        // Reads the code back with ";" between entries, both kinds of quote and "=" after the
        // name. Comparing the value read, not the raw code, leaves the style of quoting free:
        // 'a;b=c' inside the SELECT only has to stay within the single SQL entry.
        StringToList(d.Code, &code, true, false, ";", "\"'", QLatin1Char('='), false);
        EXPECT_EQ(code.Values(S(c.nombre)), S(c.valor)) << d.Code.toStdString();
        // Catches a table name that leaks into the code: for "T:A;TIPO_FORM=FICHA" the entry must
        // still say REJILLA and not FICHA. Codes from the G: prefix carry no TIPO_FORM, hence the
        // condition.
        if (code.IndexOfName(QStringLiteral("TIPO_FORM")) >= 0) {
            EXPECT_EQ(code.Values(QStringLiteral("TIPO_FORM")), QStringLiteral("REJILLA"));
        }
    }
    // The same quoting taken through the button: a comment line and double quotes must survive the
    // trip through the form code for the grid to open with rows.
    f->MemoSql()->setPlainText(S("-- con comillas\nselect \"COD_PAIS\" from DS_PAISES"));
    f->BtnAceptarClick();
    auto* rejilla = qobject_cast<TFormCabLinDet*>(f->Abierto());
    ASSERT_NE(rejilla, nullptr);
    QList<TDataSet*> datos;
    ASSERT_EQ(rejilla->GetDatasetsNivel(-1, datos), 1);
    EXPECT_TRUE(datos.first()->Active());
    EXPECT_GT(datos.first()->RecordCount(), 0);
}

// One question before it runs; once run, the statement is committed without a second one.
TEST_F(Admin, AStatementRunsInItsOwnTransactionOnlyWhenTheUserSaysAndIsCommitted) {
    AbrirPrincipal();
    const QString cuantos = S("select count(*) from DS_PAISES");
    const QString antes = Valor(cuantos);
    ASSERT_NE(antes, S("0"));
    auto* f = Herramienta(S("delete from DS_PAISES where COD_PAIS = 'ES'"));
    // Makes sure that the row 'ES' exists whether or not the company database already had it, so
    // that the delete has something to remove. The count is taken after this and is the base for
    // every later comparison.
    Sql(S("update or insert into DS_PAISES (COD_PAIS, NOMBRE) values ('ES', 'España') "
          "matching (COD_PAIS)"));
    const QString conEspana = Valor(cuantos);
    // No: nothing runs.
    servicio_->registro.clear();
    // Scripts the user's answers in the order they will be asked. The log is emptied before each
    // click, so it can be compared as a whole: a second question would make the list longer and
    // fail the test.
    servicio_->respuestas = {false};
    f->BtnAceptarClick();
    EXPECT_EQ(Valor(cuantos), conEspana);
    EXPECT_EQ(servicio_->registro, QStringList{S("Pregunta: ¿Quiere ejecutar la instrucción?")});
    // Yes: it runs and is kept, seen from another transaction, after that one question (a
    // second answer "no" waiting in the script is never asked for).
    servicio_->registro.clear();
    servicio_->respuestas = {true, false};
    f->BtnAceptarClick();
    EXPECT_EQ(Valor(cuantos).toInt(), conEspana.toInt() - 1);
    EXPECT_EQ(servicio_->registro, QStringList{S("Pregunta: ¿Quiere ejecutar la instrucción?")});
    // A failing statement: the engine's message, nothing kept.
    servicio_->registro.clear();
    servicio_->respuestas = {true, true};
    // The null key makes the engine refuse the insert after the user has said yes, so the error
    // comes from running the statement and not from the question.
    f->MemoSql()->setPlainText(S("insert into DS_PAISES (COD_PAIS) values (null)"));
    f->BtnAceptarClick();
    // Exactly one error entry is required before first() is used on the filtered list; on failure
    // the whole log is printed.
    ASSERT_EQ(servicio_->registro.filter(S("Error: ")).size(), 1)
        << servicio_->registro.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(servicio_->registro.filter(S("Error: ")).first().contains(S("COD_PAIS")));
    // Still one less than the base count: the delete stays committed and the refused insert has
    // added nothing.
    EXPECT_EQ(Valor(cuantos).toInt(), conEspana.toInt() - 1);
}

TEST_F(Admin, TheMainWindowsToolItemsOpenTheirForms) {
    AbrirPrincipal();
    // conDatos marks the forms whose header dataset must already be active once opened. The query
    // tool has it false, so only its class and title are checked.
    const struct {
        const char* item;
        const char* clase;
        const char* titulo;
        bool conDatos;
    } casos[] = {{"Consultas", "TFormConsultaSQL", "Consultas SQL", false},
                 {"Diccionario", "TFormDicInterno", "Diccionario interno", true},
                 {"Disenadorformularios", "TFormDesigner", "Formularios", true}};
    for (const auto& c : casos) {
        QAction* item = ventana_->Item(QLatin1String(c.item));
        ASSERT_NE(item, nullptr) << c.item;
        item->trigger();
        // Lets pending events run before the list of open forms is searched.
        ProcessEvents();
        TQelFormBase* abierto = nullptr;
        // Finds the form by its exact class name. The loop does not stop at the first match, so
        // with several open forms of that class the last in the list is taken.
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (qstrcmp(f->metaObject()->className(), c.clase) == 0)
                abierto = f;
        ASSERT_NE(abierto, nullptr) << c.item;
        EXPECT_TRUE(abierto->windowTitle().contains(S(c.titulo)))
            << abierto->windowTitle().toStdString();
        if (c.conDatos) {
            EXPECT_TRUE(qobject_cast<TFormCabLinDet*>(abierto)->Cab()->Active()) << c.item;
        }
    }
}

TEST_F(Admin, TheDictionaryScriptQuotesEveryValueAndRunsElsewhere) {
    // The literals go through two layers: '' is one apostrophe in SQL, and four backslashes in C++
    // are two in the database. The stored values are L'Hospitalet and COD, two backslashes, resto.
    Sql(S("insert into Z_DIC_TABLAS (NOMBRE, DESCRIPCION, TREE_VIEW) values "
          "('AA_PRUEBA', 'L''Hospitalet', 'COD\\\\resto')"));
    // Field C1 has apostrophes in three texts, a position, and both flags at 'N', so it covers the
    // quoting and the case where no flag statement is written.
    Sql(S("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, VISIBLE, "
          "SOLO_LECTURA, OJEAR_SQL_SELECT, POSICION, DESCRIPCION) values ('AA_PRUEBA', "
          "'C1', 'O''Donnell', 'N', 'N', 'select ''x'' from RDB$DATABASE', 3, 'd''e')"));
    // Field C2 leaves SOLO_LECTURA null, which the script is expected to write as an empty string
    // next to VISIBLE='S'.
    Sql(S("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VISIBLE) values "
          "('AA_PRUEBA', 'C2', 'S')"));
    AbrirPrincipal();
    auto* f = Abrir<TFormDicInterno>();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Active());
    // The action leaves its result on the clipboard, which is where the test picks it up.
    f->Item(S("Calcular1"))->trigger();
    const QString script = QGuiApplication::clipboard()->text();
    // One statement a line, each ending with ";" (a value may hold line breaks of its own).
    QStringList lineas = script.split(S(";\r\n"), Qt::SkipEmptyParts);
    // The split removed the ending ";" from every piece; it is put back so that whole statements,
    // terminator included, are compared.
    for (QString& l : lineas)
        l += QLatin1Char(';');
    EXPECT_TRUE(lineas.contains(S("EXECUTE PROCEDURE Z_ACTU_ETIQ_TABLA 'AA_PRUEBA', "
                                  "'L''Hospitalet';")));
    // Only apostrophes are doubled. The backslashes must come out as they are stored, because they
    // mean nothing special inside an SQL string.
    EXPECT_TRUE(lineas.contains(S("UPDATE Z_DIC_TABLAS set TREE_VIEW = 'COD\\\\resto' where "
                                  "NOMBRE = 'AA_PRUEBA';")))
        << script.toStdString();
    EXPECT_TRUE(lineas.contains(S("EXECUTE PROCEDURE Z_ACTU_ETIQ_CAMPO 'AA_PRUEBA', 'C1', "
                                  "'O''Donnell';")));
    EXPECT_TRUE(lineas.contains(S("UPDATE Z_DIC_CAMPOS SET POSICION=3 WHERE "
                                  "NOMBRE_TABLA='AA_PRUEBA' AND NOMBRE_CAMPO='C1';")));
    EXPECT_TRUE(lineas.contains(S("UPDATE Z_DIC_CAMPOS SET VISIBLE='S', SOLO_LECTURA='' WHERE "
                                  "NOMBRE_TABLA='AA_PRUEBA' AND NOMBRE_CAMPO='C2';")));
    EXPECT_TRUE(lineas.filter(S("VISIBLE='N'")).isEmpty()) << "neither flag set: no statement";
    EXPECT_EQ(lineas.last(), S("COMMIT;"));
    EXPECT_TRUE(f->Cab()->Active());
    // The script is valid SQL: it runs on a database where the labels were lost.
    Sql(S("update Z_DIC_TABLAS set DESCRIPCION = null, TREE_VIEW = null where NOMBRE = "
          "'AA_PRUEBA'"));
    // OJEAR_SQL_SELECT is not cleared here, so the last check shows that the script leaves the
    // right value there, while ETIQUETA and DESCRIPCION must really be restored by it.
    Sql(S("update Z_DIC_CAMPOS set ETIQUETA = null, DESCRIPCION = null where "
          "NOMBRE_TABLA = 'AA_PRUEBA'"));
    for (QString st : lineas) {
        // The ";" ends a line of the script and is not part of the statement, so it is cut before
        // running it. COMMIT is then skipped, being transaction control and not a change of data.
        st.chop(1);
        if (st == QLatin1String("COMMIT"))
            continue;
        // Caught one by one, so that a bad statement is reported with its text and the remaining
        // ones still run.
        try {
            Sql(st);
        } catch (const std::exception& e) {
            ADD_FAILURE() << st.toStdString() << ": " << e.what();
        }
    }
    // Joining with || gives null if either part is null, so a single comparison proves that both
    // columns were restored.
    EXPECT_EQ(Valor(S("select DESCRIPCION || '|' || TREE_VIEW from Z_DIC_TABLAS where NOMBRE = "
                      "'AA_PRUEBA'")),
              S("L'Hospitalet|COD\\\\resto"));
    EXPECT_EQ(Valor(S("select ETIQUETA || '|' || DESCRIPCION || '|' || OJEAR_SQL_SELECT from "
                      "Z_DIC_CAMPOS where NOMBRE_TABLA = 'AA_PRUEBA' and NOMBRE_CAMPO = 'C1'")),
              S("O'Donnell|d'e|select 'x' from RDB$DATABASE"));
}

TEST_F(Admin, NumberingAndReportOrderingShowTheirRows) {
    Sql(S("insert into BR3_NUMERACION_CONTADOR (COD_EMPRESA, TABLA, RECTIFICATIVO, "
          "ANNO, MES, SIMULACION, NUMERO) select CLAVE_INSTALACION, 'SII_FAC_VTA', 'N', "
          "2024, 0, 1, 41 from EMPRESA"));
    // Inserts the rows against their order: rows 1, 2 and 3 get ORDEN 30, 20 and 10. A form that
    // showed them as inserted would start with "fila 1" instead of "fila 3".
    for (int i = 1; i <= 3; ++i)
        Sql(S("insert into Z_PROC_ORDENACION (NOMBRE_PROC, STRID_PARAMS, ORDEN, "
              "DESCRIPCION) values ('P_INFORME', 'A=1', %1, 'fila %2')")
                .arg(10 * (4 - i))
                .arg(i));
    AbrirPrincipal();
    auto* num = Abrir<TFormNumeracion>(S("TABLA=SII_FAC_VTA"));
    ASSERT_NE(num, nullptr);
    ASSERT_TRUE(num->Cab()->Active());
    EXPECT_EQ(num->Cab()->RecordCount(), 2);
    // The detail dataset may become active later than the header, so the test waits for it before
    // reading its fields.
    ASSERT_TRUE(Esperar([&] { return num->Lin()->Active(); }));
    EXPECT_EQ(num->Lin()->FieldByName(S("NUMERO"))->AsInteger(), 41);
    // Both fields are present in the dataset, as FieldByName finds them, but must not be shown to
    // the user.
    EXPECT_FALSE(num->Lin()->FieldByName(S("SIMULACION"))->Visible());
    EXPECT_FALSE(num->Lin()->FieldByName(S("COD_EMPRESA"))->Visible());

    // The dictionary's "Numeraciones" opens the series of its current table.
    auto* dic = Abrir<TFormDicInterno>();
    ASSERT_TRUE(dic->Cab()->Active() && !dic->Cab()->IsEmpty());
    // Read before the action is triggered, while the dictionary still stands on the row whose
    // series will be opened.
    const QString tabla = dic->Cab()->FieldByName(S("NOMBRE"))->AsString();
    dic->findChild<QAction*>(S("Numeraciones1"))->trigger();
    ProcessEvents();
    // The form just opened is expected at the end of the list, and its code must hold the table
    // name and nothing more.
    EXPECT_EQ(TQelFormBase::Formularios().last()->Code(), S("TABLA=") + tabla);
    EXPECT_TRUE(qobject_cast<TFormNumeracion*>(TQelFormBase::Formularios().last()));

    auto* vacia = Abrir<TFormProcOrdenacion>(S("NOMBRE_PROC=P_INFORME"));
    ASSERT_NE(vacia, nullptr);
    EXPECT_TRUE(vacia->Cab()->Active());
    EXPECT_TRUE(vacia->Cab()->IsEmpty()) << "without STRID_PARAMS no rows";
    // Only the first "=" separates name and value, so STRID_PARAMS receives "A=1", the text the
    // three rows were inserted with.
    auto* orden = Abrir<TFormProcOrdenacion>(S("NOMBRE_PROC=P_INFORME;STRID_PARAMS=A=1"));
    ASSERT_NE(orden, nullptr);
    TDataSet* cab = orden->Cab();
    ASSERT_EQ(cab->RecordCount(), 3);
    cab->First();
    EXPECT_EQ(cab->FieldByName(S("DESCRIPCION"))->AsString(), S("fila 3"));
    // The first row goes last: the rows follow their new order.
    cab->Edit();
    // 99 is above the other two values, so the order becomes "fila 2" (20), "fila 1" (30) and
    // "fila 3" (99). Checking both ends after Post shows that the rows were really moved.
    cab->FieldByName(S("ORDEN"))->SetAsInteger(99);
    cab->Post();
    cab->Last();
    EXPECT_EQ(cab->FieldByName(S("DESCRIPCION"))->AsString(), S("fila 3"));
    cab->First();
    EXPECT_EQ(cab->FieldByName(S("DESCRIPCION"))->AsString(), S("fila 2"));
}

} // namespace
