// The company database as the data modules and windows call it: the rows an attachment gets at
// connect, the connection bookkeeping procedures, the documents and report definitions, and the
// statements the per-connection data module runs on the demo company, on the embedded engine.
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/variant.h"
#include "support/testdb.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

// Every test gets its own instance, and with it its own database file, so rows one test adds,
// changes or deletes do not reach the next. The helpers all take the attachment to work on,
// because some tests keep two open at once.
class CompanyDbTest : public ::testing::Test {
protected:
    // Each call makes a further attachment to the same file. The caller owns it; as a local of the
    // test body it is gone before the fixture's file member is destroyed.
    std::unique_ptr<TQelDB> Open() {
        return std::make_unique<TQelDB>(file.path(), TestDatabase::user(), QString(), QString(),
                                        QString(), true, false);
    }
    // The rows of a statement, columns joined by "|", NULL as "-", rows joined by ";".
    static std::string Rows(TQelDB& db, const QString& sql) {
        // No rows and a single row holding one empty string both come back as "", so a test that
        // must tell them apart has to count the rows. Without an "order by" in the statement, the
        // text also fixes the order the database gives them in.
        TQelQueryLease q(db);
        q->SetSQLText(sql);
        q->Open();
        QStringList rows;
        for (; !q->Eof(); q->Next()) {
            QStringList columns;
            for (int i = 0; i < q->FieldCount(); ++i) {
                // The null test comes before the text is read, so that NULL ("-") and an empty
                // string ("") stay different in the expected values.
                TField* f = q->Fields()[i];
                columns << (f->IsNull() ? QStringLiteral("-") : f->AsString());
            }
            rows << columns.join('|');
        }
        return S(rows.join(';'));
    }
    static void Exec(TQelDB& db, const QString& sql) {
        TQelQueryLease q(db);
        q->SetSQLText(sql);
        q->ExecSQL();
    }
    // Inputs are matched by position, so their order must be the procedure's own. The outputs come
    // back as an array read from index 0 with VarArrayGet.
    static Variant Proc(TQelDB& db, const char* name, const std::vector<Variant>& inputs) {
        Variant outputs;
        ExecProc(db.RWTransaction(), QString::fromLatin1(name), VarArrayOf(inputs), outputs);
        // Ends the procedure's transaction so that its changes are committed before the caller
        // checks them; the test for Active skips the commit when no transaction is left open.
        if (db.RWTransaction()->Active())
            db.RWTransaction()->Commit();
        return outputs;
    }

    TestDatabase file;
};

TEST_F(CompanyDbTest, AnAttachmentHasItsConnectionRowsFromTheStartAndSeesOnlyItsOwn) {
    auto one = Open();
    // The second attachment is opened before anything is checked. If rows were shared, the query
    // on TEMP_CONEXION, which has no "where", would give two rows joined by ";" instead of one.
    auto two = Open();
    for (TQelDB* db : {one.get(), two.get()}) {
        const std::string id = std::to_string(db->ConnectionID());
        EXPECT_EQ(Rows(*db, "select ID_CONEXION, USUARIO from Z_CONEXION where ID_CONEXION = "
                            "CURRENT_CONNECTION"),
                  id + "|SYSDBA");
        // Only the attachment's own environment row is visible to it.
        EXPECT_EQ(Rows(*db, "select ID, COD_ENTORNO, ES_PRUEBA from TEMP_CONEXION"), id + "|-|N");
    }
    // Updates and deletes of these rows that find none raise nothing.
    Exec(*one, "update TEMP_CONEXION set COD_ENTORNO = 'X' where ID = -1");
    // Exec does not look at the number of rows affected. What is checked here is that no exception
    // comes out, since one would fail the test.
    Exec(*one, "delete from TPV_DATOS_CONEXION where ID_CONEXION = CURRENT_CONNECTION ");
    Exec(*one, "update Z_CONEXION set TRACE = 'S' where ID_CONEXION = -1");

    // The row goes with the attachment and a new one starts empty.
    Exec(*one, "update TEMP_CONEXION set COD_ENTORNO = 'VIV240', ES_PRUEBA = 'S' where ID = "
               "CURRENT_CONNECTION ");
    EXPECT_EQ(Rows(*one, "select COD_ENTORNO, ES_PRUEBA from TEMP_CONEXION"), "VIV240|S");
    // Closing and opening the same object makes a new attachment. The count of 1 shows that a row
    // is there again without the test inserting it, and the null maximum shows that 'VIV240' did
    // not survive.
    one->CloseDB();
    one->OpenDB();
    EXPECT_EQ(Rows(*one, "select count(*), max(COD_ENTORNO) from TEMP_CONEXION"), "1|-");
}

TEST_F(CompanyDbTest, ListeningPortsBeginWithTheCompanyPortAndFollowTheConfiguration) {
    // The values are pasted into the update as SQL text, which is why "null" can stand for a real
    // NULL. The second number counts the ports after the base, so 7000 with 2 gives three ports.
    // The list is cut at 65535, the highest port there is: 65534 with 5 gives two. No base gives
    // no rows, and no count gives the base alone.
    const struct {
        const char* base;
        const char* nro;
        const char* ports;
    } cases[] = {
        {"7000", "2", "7000;7001;7002"}, {"9000", "0", "9000"},
        {"65534", "5", "65534;65535"},   {"null", "5", ""},
        {"8000", "null", "8000"},
    };
    auto db = Open();
    // The shipped configuration: the company port and twenty after it.
    const std::string shipped = Rows(*db, "select S_PUERTO from UT_GET_PUERTOS_ESCUCHA");
    // Twelve characters are exactly the first two ports with their separators, enough to show the
    // start and the step.
    EXPECT_EQ(shipped.substr(0, 12), "47100;47101;");
    EXPECT_EQ(Rows(*db, "select count(*) from UT_GET_PUERTOS_ESCUCHA"), "21");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Exec(*db, QStringLiteral("update Z_DATABASE set PUERTO_ESCUCHA_BASE = %1, "
                                 "PUERTO_ESCUCHA_NRO = %2")
                      .arg(c.base, c.nro));
        // There is no "order by" here: ascending order is part of what the procedure promises.
        EXPECT_EQ(Rows(*db, "select S_PUERTO from UT_GET_PUERTOS_ESCUCHA"), c.ports);
    }
}

TEST_F(CompanyDbTest, UtActualizaUsrNotesTheConnectedUsersWorkstationAndSkipsAMissingUser) {
    auto db = Open();
    // The data module's order: workstation user, machine, role, port.
    Proc(*db, "UT_ACTUALIZA_USR", {"juan", "EQUIPO1", "", -1});
    // The empty role is stored as NULL, while the port of -1 is kept as a number. The access time
    // changes on every run, so it is reduced to whether it is set.
    EXPECT_EQ(Rows(*db, "select ULT_USUARIO_PC, ULT_MAQUINA, ULT_ROL, ULT_PUERTO_UDP, "
                        "iif(ULT_ACCESO is null, 'no', 'si') from USUARIO where CODIGO = 'SYSDBA'"),
              "juan|EQUIPO1|-|-1|si");
    // The second call passes a different value for all four inputs, so a column left over from the
    // first call would show.
    Proc(*db, "UT_ACTUALIZA_USR", {"ana", "EQUIPO2", "CAJERO", 47101});
    EXPECT_EQ(Rows(*db, "select ULT_USUARIO_PC, ULT_MAQUINA, ULT_ROL, ULT_PUERTO_UDP from USUARIO "
                        "where CODIGO = 'SYSDBA'"),
              "ana|EQUIPO2|CAJERO|47101");

    // The count afterwards covers the whole table, so the zero says two things: the procedure does
    // not create the missing user, and the demo company has no user besides SYSDBA.
    Exec(*db, "delete from USUARIO where CODIGO = 'SYSDBA'");
    Proc(*db, "UT_ACTUALIZA_USR", {"juan", "EQUIPO1", "", -1});
    EXPECT_EQ(Rows(*db, "select count(*) from USUARIO"), "0");
}

TEST_F(CompanyDbTest, ZSetConexionWithTheDataModulesNineInputsRecordsTheProgram) {
    auto db = Open();
    // The second and sixth inputs are null. The others land, in order, in the columns selected
    // below, and the first output is the number of the connection that made the call.
    const Variant outputs =
        Proc(*db, "Z_SET_CONEXION",
             {"PENDREL", Variant::Null(), 47101, "EQUIPO1", "juan", Variant::Null(), "", "1.4.0",
              Variant::FromDate(EncodeDateTime(2024, 5, 17, 10, 30, 0, 0))});
    EXPECT_EQ(VarArrayGet(outputs, {0}).AsInteger(), db->ConnectionID());
    // The empty seventh input stays an empty string here, seen as "||" and not as "-". The date is
    // cast in the database so that the expected text does not depend on how the client formats a
    // timestamp.
    EXPECT_EQ(Rows(*db, "select COD_APLICACION, PUERTO_MENSAJES, NOMBRE_MAQUINA, "
                        "NOMBRE_USUARIO_PC, DATOS_ADICIONALES, VERSION_PROGRAMA, "
                        "cast(FECHA_PROGRAMA as varchar(30)) from Z_CONEXION where ID_CONEXION = "
                        "CURRENT_CONNECTION"),
              "PENDREL|47101|EQUIPO1|juan||1.4.0|2024-05-17 10:30:00.0000");
    // The same call also writes the port and machine to this second table, where SIMULACION starts
    // at 1.
    EXPECT_EQ(Rows(*db, "select PUERTO_UDP, NOMBRE_MAQUINA, SIMULACION from TPV_DATOS_CONEXION "
                        "where ID_CONEXION = CURRENT_CONNECTION"),
              "47101|EQUIPO1|1");
    // The data module's statements on these rows.
    EXPECT_EQ(Rows(*db, "select COD_APLICACION from Z_CONEXION where ID_CONEXION = "
                        "CURRENT_CONNECTION "),
              "PENDREL");
    // Moves SIMULACION away from its starting value, so that the later call can be seen to leave
    // it alone.
    Exec(*db, "update TPV_DATOS_CONEXION set SIMULACION = 3 where ID_CONEXION = "
              "CURRENT_CONNECTION ");
    EXPECT_EQ(Rows(*db, "select TRACE from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION "),
              "N");

    // A port of -1 (no free port) is recorded as it is.
    Proc(*db, "Z_SET_CONEXION",
         {"PENDREL", Variant::Null(), -1, "EQUIPO1", "juan", Variant::Null()});
    // The second call gave only six of the nine inputs. Both tables take the new port, but the
    // version stays at 1.4.0 and SIMULACION at 3: calling again updates the existing rows and does
    // not reset what it was not given.
    EXPECT_EQ(Rows(*db, "select a.PUERTO_MENSAJES, b.PUERTO_UDP, b.SIMULACION, a.VERSION_PROGRAMA "
                        "from Z_CONEXION a join TPV_DATOS_CONEXION b on b.ID_CONEXION = "
                        "a.ID_CONEXION where a.ID_CONEXION = CURRENT_CONNECTION"),
              "-1|-1|3|1.4.0");
}

TEST_F(CompanyDbTest, TheDataModulesCompanyAndUserStatementsRunOnTheDemoCompany) {
    auto db = Open();
    // The user is reached by a left join, so the company's row is still returned when the
    // connected user has no row. The join to EMPRESA_COMUNICACION is an inner one: a company
    // without its row there would give nothing.
    const QString empresa = QStringLiteral(
        "select a.NOMBRE, a.NOMBRE_CORTO, a.CIF_NIF, a.TELEFONO, a.CORREO_E, a.CLAVE_INSTALACION, "
        "a.CLAVE_INSTALACION_GRUPO, a.DIVISA, b.SERVIDOR_SMTP, b.SERVIDOR_SINC_TPV, c.CODIGO as "
        "COD_USUARIO from EMPRESA a join EMPRESA_COMUNICACION b on a.CODIGO = b.CODIGO left join "
        "USUARIO c on c.CODIGO = USER ");
    // The two server columns are empty strings, not NULL, hence the three bars in a row before the
    // user.
    EXPECT_EQ(Rows(*db, empresa), "Compañía de Demostración, S.L.|Demostración|B00000000|"
                                  "910000000|demo@example.invalid|DEMO|DEMO|EUR|||SYSDBA");
    // The administrator's row is made with its code alone when it is missing.
    Exec(*db, "delete from USUARIO where CODIGO = 'SYSDBA'");
    // Only the last column changes, to NULL; the company's data must still be readable at this
    // point, since this is how the missing user is noticed.
    EXPECT_EQ(Rows(*db, empresa), "Compañía de Demostración, S.L.|Demostración|B00000000|"
                                  "910000000|demo@example.invalid|DEMO|DEMO|EUR|||-");
    // Works only while every other column of USUARIO is nullable or gets a value by itself; a new
    // mandatory column would break it here.
    Exec(*db, "insert into USUARIO (CODIGO) values ('SYSDBA') ");
    EXPECT_EQ(Rows(*db, "select CODIGO from USUARIO where CODIGO = 'SYSDBA' "), "SYSDBA");

    EXPECT_EQ(Rows(*db, "select CODIGO, NOMBRE, COD_DOC_GUIA_USUARIO from Z_APLICACION where "
                        "CODIGO = 'PENDREL' "),
              "PENDREL|QelvoPendrel|-");
    // A maximum without "group by" gives one row even when no name matches, so this checks that
    // the database accepts and runs the statement, not what it finds.
    EXPECT_EQ(Rows(*db, "select count(*) from (select max(NOMBRE) as N, CAST('NOW' AS TIMESTAMP) "
                        "as T from Z_CONTROL_VERSION where left(NOMBRE, 5) between '00000' and "
                        "'99999')"),
              "1");
}

TEST_F(CompanyDbTest, GetDocPerfilGivesTheStoredDocumentOrNoRow) {
    auto db = Open();
    // The document is given as bytes and read back as the text "%PDF-". This row has no link and
    // the next one has no document, so each query meets a NULL once.
    Exec(*db, "insert into DOC_PERFIL (NRO_DOC, DOCUMENTO) values ('GUIA', x'255044462D')");
    Exec(*db, "insert into DOC_PERFIL (NRO_DOC, ENLACE) values ('DECL', 'file:///tmp/decl.pdf')");
    // "-" means a row whose column is NULL and "" means no row at all. 'DECL' therefore gives a
    // row without a document, while the unknown 'NADA' gives none from either query.
    const struct {
        const char* code;
        const char* link;
        const char* document;
    } cases[] = {
        {"GUIA", "-", "%PDF-"},
        {"DECL", "file:///tmp/decl.pdf", "-"},
        {"NADA", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(
            Rows(*db,
                 QStringLiteral("select ENLACE from DOC_PERFIL where NRO_DOC = '%1' ").arg(c.code)),
            c.link);
        EXPECT_EQ(
            Rows(*db, QStringLiteral("select S_DOCUMENTO from GET_DOC_PERFIL('%1') ").arg(c.code)),
            c.document);
    }
}

TEST_F(CompanyDbTest, TpvCrearInformeMakesADefinitionTheQueryFormFindsAndKeepsAnExistingOne) {
    auto db = Open();
    // The query form's seven inputs: code, description, command, kind, form, class, table.
    const Variant created = Proc(*db, "TPV_CREAR_INFORME",
                                 {Variant::Null(), "Inf. FR para comando 12", 12, "INFORME_FR",
                                  "FORMFACTURAS", "TFormConsulta", "SII_FAC_VTA"});
    const QString code = VarArrayGet(created, {0}).AsString();
    EXPECT_TRUE(code.startsWith("INF")) << S(code);
    // The constant first column ranks the matches: a definition found by command comes before one
    // found by form. It also keeps "union" from merging the two, so one definition that matches
    // both ways appears twice.
    const QString lookup = QStringLiteral(
        "select 1, CODIGO, NOMBRE_PROC, SQL from VW_TPV_INFORME_FR where ID_COMANDO = %1 union "
        "select 2, CODIGO, NOMBRE_PROC, SQL from VW_TPV_INFORME_FR where COD_FORM = '%2' order "
        "by 1 ");
    EXPECT_EQ(Rows(*db, lookup.arg("12", "FORMFACTURAS")),
              S("1|" + code + "|SII_FAC_VTA|-;2|" + code + "|SII_FAC_VTA|-"));

    // A second one gets another code; a given code is used as it is, and kept when it exists.
    const Variant second =
        Proc(*db, "TPV_CREAR_INFORME", {Variant::Null(), "Inf. FR", -1, "INFORME_FR", "", "", ""});
    EXPECT_NE(VarArrayGet(second, {0}).AsString(), code);
    const Variant given = Proc(
        *db, "TPV_CREAR_INFORME",
        {"MIINFORME", "Inf. FR para formulario X", -1, "INFORME_FR", "X", "TFormConsulta", ""});
    EXPECT_EQ(S(VarArrayGet(given, {0}).AsString()), "MIINFORME");
    // Gives the definition a template, which the next call would lose if the procedure replaced
    // the row instead of keeping it.
    Exec(*db, "update VW_TPV_INFORME_FR set PLANTILLA = '<informe/>' where CODIGO = 'MIINFORME' ");
    const Variant again = Proc(*db, "TPV_CREAR_INFORME",
                               {"MIINFORME", "otra", -1, "INFORME_FR", "Y", "TFormConsulta", ""});
    EXPECT_EQ(S(VarArrayGet(again, {0}).AsString()), "MIINFORME");
    // The description 'otra' and the form 'Y' of the repeated call are ignored. The command of -1
    // given at creation reads back as NULL, so it means no command.
    EXPECT_EQ(Rows(*db, "select DESCRIPCION, ID_COMANDO, COD_FORM, PLANTILLA from "
                        "VW_TPV_INFORME_FR where CODIGO = 'MIINFORME' "),
              "Inf. FR para formulario X|-|X|<informe/>");

    // The definition form inserts through the view.
    Exec(*db, "Insert Into VW_TPV_INFORME_FR(CODIGO) Values('NUEVO')");
    // Only the code was inserted; the kind and the flag are filled in on the way, and without that
    // kind the view's definitions could not be told from others in the table.
    EXPECT_EQ(Rows(*db, "select TIPO, ES_FIJO from TPV_INFORME where CODIGO = 'NUEVO'"),
              "INFORME_FR|N");
}

TEST_F(CompanyDbTest, TheDemoCompanyHasAVerifactuAndATicketBaiTestEnvironment) {
    auto db = Open();
    // The whole table is compared, so adding an environment to the demo company means changing
    // this list too.
    EXPECT_EQ(Rows(*db, "select CODIGO, ES_PRUEBA, COD_MODELO from SII_ENTORNO order by CODIGO"),
              "VERIFACTU_PRUEBA|S|240;VIV240|S|240");
    EXPECT_EQ(Rows(*db, "select URL_BASE_QRTBAI from SII_ENTORNO where CODIGO = 'VIV240'"),
              "https://batuz.eus/QRTBAI/");
}

TEST_F(CompanyDbTest, FormRegistrationKeepsComponentsWhoseParentIsGoneAtTheTopLevel) {
    auto db = Open();
    Exec(*db, "insert into Z_FORM (COD_APLICACION, CODIGO, NOMBRE, ES_FIJO) "
              "values ('APP', 'FORMA', 'FormA', 'S')");
    // The second form is the control: it gets a component with the same missing parent, and the
    // repair of the first form must not touch it.
    Exec(*db, "insert into Z_FORM (COD_APLICACION, CODIGO, NOMBRE, ES_FIJO) "
              "values ('APP', 'FORMB', 'FormB', 'S')");
    // Each row is form, code, parent and fixed flag. Only 'MIO' in FORMA has a parent that does
    // not exist. 'MIO2' hangs from 'MIO', which does exist, so it must keep its parent and move
    // along with it.
    for (const char* row : {"'FORMA', 'MENU', null, 'S'", "'FORMA', 'ITEM', 'MENU', 'S'",
                            "'FORMA', 'MIO', 'BORRADO', 'N'", "'FORMA', 'MIO2', 'MIO', 'N'",
                            "'FORMB', 'OTRO', 'BORRADO', 'N'"})
        Exec(*db, QStringLiteral("insert into Z_FORM_COMPONENT (COD_APLICACION, COD_FORM, CODIGO, "
                                 "PERTENECE_A, ES_FIJO) values ('APP', %1)")
                      .arg(QLatin1String(row)));
    Proc(*db, "Z_FORM_COMP_ARREGLAR", {Variant("APP"), Variant("FORMA")});
    EXPECT_EQ(Rows(*db, "select COD_FORM, CODIGO, PERTENECE_A from Z_FORM_COMPONENT "
                        "where COD_APLICACION = 'APP' order by COD_FORM, CODIGO"),
              "FORMA|ITEM|MENU;FORMA|MENU|-;FORMA|MIO|-;FORMA|MIO2|MIO;FORMB|OTRO|BORRADO");
}

TEST_F(CompanyDbTest, StringFunctionsTakeZeroBasedPositions) {
    // Positions count characters, not bytes: 'ñandú' from 1 for 3 is "and". A length past the end
    // is cut, and a start at the end gives "". With a start of -1 and a length of 2 the range
    // covers positions -1 and 0, and only 0 exists, so the result is "A". NULL goes in and comes
    // out as NULL.
    const struct {
        const char* expression;
        const char* result;
    } cases[] = {
        {"F_MID('ABC.DEF', 4, 3)", "DEF"},  {"F_MID('ABC.DEF', 0, 3)", "ABC"},
        {"F_MID('ABC.DEF', 4, 50)", "DEF"}, {"F_MID('ABC.DEF', 7, 1)", ""},
        {"F_MID('ABC.DEF', 2, 0)", ""},     {"F_MID('ABC.DEF', -1, 2)", "A"},
        {"F_MID('ñandú', 1, 3)", "and"},    {"F_MID(null, 1, 3)", "-"},
        {"F_STRINGLENGTH('ñandú')", "5"},   {"F_STRINGLENGTH('')", "0"},
        {"F_STRINGLENGTH(null)", "-"},
    };
    auto db = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // RDB$DATABASE is Firebird's table of exactly one row, so each expression is evaluated
        // once.
        EXPECT_EQ(Rows(*db, QStringLiteral("select %1 from RDB$DATABASE").arg(c.expression)),
                  c.result);
    }
    // The tree's renaming of a code prefix, as the tree view runs it.
    Exec(*db, "insert into USUARIO (CODIGO) values ('A.B')");
    Exec(*db, "insert into USUARIO (CODIGO) values ('A.B.C')");
    // The old prefix has 3 characters. 'A.B' keeps F_MID(..., 3, 0), which is empty, and becomes
    // 'X.Y'; 'A.B.C' keeps F_MID(..., 3, 2), which is ".C", and becomes 'X.Y.C'. The dot in the
    // pattern leaves a sibling such as 'A.BC' out.
    Exec(*db, "update USUARIO set CODIGO = 'X.Y' || F_MID(CODIGO, 3, F_STRINGLENGTH(CODIGO) - 3) "
              "where CODIGO like 'A.B.%' or CODIGO = 'A.B'");
    EXPECT_EQ(Rows(*db, "select CODIGO from USUARIO where CODIGO starting with 'X' order by 1"),
              "X.Y;X.Y.C");
}

// The database's SHA-256 (it works out a Verifactu record's Huella) gives OpenSSL's digest of the
// text's UTF-8 bytes, at the lengths where the padding takes one more block and beyond, for
// characters of one to four bytes, and up to the 8000 characters it takes. The texts reach it as
// their bytes, whatever characters the connection carries.
TEST_F(CompanyDbTest, Sha256IsOpenSslsDigestOfTheUtf8Bytes) {
    // Gives n characters from '!' to 'z', one byte each, so bytes and characters agree. The step
    // of 7 shares no factor with 90, so 90 different characters pass before the sequence repeats
    // and a block read out of place changes the digest.
    const auto ascii = [](int n) {
        QByteArray s;
        for (int i = 0; i < n; ++i)
            s += char('!' + (i * 7) % 90);
        return s;
    };
    const auto repeated = [](const char* utf8, int n) { return QByteArray(utf8).repeated(n); };
    // SHA-256 works in blocks of 64 bytes and appends at least 9: one marker byte and eight for
    // the length. 55 bytes still fit one block (55 + 9 = 64) and 56 need a second; 119 and 120 are
    // the same edge one block later.
    const QByteArray textos[] = {
        ascii(0),
        ascii(1),
        ascii(55),
        ascii(56),
        ascii(63),
        ascii(64),
        ascii(65),
        ascii(119),
        ascii(120),
        ascii(128),
        ascii(1000),
        ascii(8000),
        // 54, 56, 63 and 64 bytes of characters beyond ASCII.
        repeated("ñ", 27),
        repeated("ñ", 28),
        repeated("€", 21),
        repeated("😀", 16),
        "IDEmisorFactura=B00000000&NumSerieFactura=Ñ-0001/€&Huella=" + repeated("ä€😀", 40),
        // 8000 characters of three bytes.
        repeated("€", 8000),
    };
    auto db = Open();
    for (const QByteArray& texto : textos) {
        SCOPED_TRACE(texto.size());
        // The hexadecimal literal keeps the statement in plain ASCII, and the cast makes the
        // database read those bytes as UTF-8. The function answers in upper case, so Qt's
        // lower-case digits are raised before comparing.
        EXPECT_EQ(Rows(*db, QStringLiteral("select UT_SHA256(cast(x'%1' as varchar(8000) character "
                                           "set utf8)) from RDB$DATABASE")
                                .arg(QString::fromLatin1(texto.toHex()))),
                  QCryptographicHash::hash(texto, QCryptographicHash::Sha256)
                      .toHex()
                      .toUpper()
                      .toStdString());
    }
    // NULL gives NULL, unlike the empty text, the first of the cases, which has a digest of its
    // own.
    EXPECT_EQ(Rows(*db, "select UT_SHA256(null) from RDB$DATABASE"), "-");
}

// Several copies of a print: each invoice's copies come one after another, each copy with all
// the invoice's product lines and then its breakdown lines in order (they came line by line,
// copies of one line together); an invoice with neither gives one row a copy.
TEST_F(CompanyDbTest, ThePrintOfSeveralCopiesKeepsEachCopyOfAnInvoiceTogether) {
    auto db = Open();
    // This invoice has no lines of either kind, and its number sorts between T-0001 and T-0002, so
    // it falls inside the range printed below.
    Exec(*db, QString::fromUtf8("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                                "FECHA_EXPEDICION, DESC_OPERACION) values ('P', 'T-0001A', "
                                "'VIV240', '2024-03-05', 'Sin líneas')"));
    // The sixth input is the number of copies. T-0001 has three product and three breakdown lines,
    // so it gives 6 rows twice; T-0001A gives one row a copy with NULL for kind and line; T-0002
    // has a single breakdown line. The order is the procedure's own.
    EXPECT_EQ(Rows(*db, "select NRO_FACTURA, COPIA, TIPO_LINEA, LINEA from "
                        "MAV_IMPRES_FACTURA_VENTA(null, 'P', 'T-0001', 'T-0002', null, 2, null, "
                        "null, null, null)"),
              "T-0001|1|P|1;T-0001|1|P|2;T-0001|1|P|3;T-0001|1|D|1;T-0001|1|D|2;T-0001|1|D|3;"
              "T-0001|2|P|1;T-0001|2|P|2;T-0001|2|P|3;T-0001|2|D|1;T-0001|2|D|2;T-0001|2|D|3;"
              "T-0001A|1|-|-;T-0001A|2|-|-;T-0002|1|D|1;T-0002|2|D|1");
    // Zero copies still prints one: the 6 rows are the three product and three breakdown lines of
    // T-0001, once.
    EXPECT_EQ(Rows(*db, "select count(*) from MAV_IMPRES_FACTURA_VENTA(null, 'P', 'T-0001', "
                        "'T-0001', null, 0, null, null, null, null)"),
              "6");
}

// A sheet is computed from the documents of its own period only: its year, its month or quarter
// (or the whole year), and its dates; one without period and dates takes every document not sent.
TEST_F(CompanyDbTest, ASheetTakesTheDocumentsOfItsYearMonthQuarterAndDatesOnly) {
    auto db = Open();
    for (const auto& [nro, fecha] : {std::pair{"N-1", "2026-12-15"}, std::pair{"N-2", "2026-11-03"},
                                     std::pair{"N-3", "2026-02-01"}})
        Exec(*db, QStringLiteral("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                                 "FECHA_EXPEDICION, DESC_OPERACION) values ('P', '%1', 'VIV240', "
                                 "'%2', 'Borrador')")
                      .arg(QLatin1String(nro), QLatin1String(fecha)));
    // The first four fields are SQL text, either null or a value with any quotes it needs, because
    // they are pasted into the insert as they stand.
    struct Caso {
        const char* ano;
        const char* mes;
        const char* desde;
        const char* hasta;
        const char* documentos; // the sheet's lines, in order
    };
    // '12' is a month, '4T' the fourth quarter and '0A' the whole year. The quarter takes December
    // and November but not February's N-3. The lines do not follow the dates: N-1 is the latest
    // document and comes first. A year without documents gives a sheet with no lines.
    const Caso casos[] = {
        {"2026", "'12'", "null", "null", "N-1"},
        {"2026", "'4T'", "null", "null", "N-1;N-2"},
        {"2026", "'0A'", "null", "null", "N-1;N-2;N-3"},
        {"2026", "null", "null", "null", "N-1;N-2;N-3"},
        {"null", "null", "'2026-11-01'", "'2026-11-30'", "N-2"},
        {"2024", "'03'", "'2024-03-08'", "'2024-03-08'", "K-0003;K-0004;K-0005"},
        {"2025", "null", "null", "null", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.ano) + " " + c.mes + " " + c.desde + " " + c.hasta);
        Exec(*db, QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS, "
                                 "PERIODO_IMPOSITIVO_ANO, PERIODO_IMPOSITIVO_MES, FECHA_DESDE, "
                                 "FECHA_HASTA) values (90, 'VIV240', '240_1_1', %1, %2, %3, %4)")
                      .arg(QLatin1String(c.ano), QLatin1String(c.mes), QLatin1String(c.desde),
                           QLatin1String(c.hasta)));
        Proc(*db, "SII_ENVIO_CAL", {Variant(90)});
        EXPECT_EQ(Rows(*db, "select trim(NRO_FAC_VTA) from SII_ENVIO where ID = 90 order by "
                            "NRO_LINEA"),
                  c.documentos);
        // The next case uses ID 90 again, so this sheet has to go first.
        Exec(*db, "delete from SII_ENVIO_CAB where ID = 90");
    }
    // Without period and dates, every document not sent of the environment.
    Exec(*db, "insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (91, 'VIV240', "
              "'240_1_1')");
    Proc(*db, "SII_ENVIO_CAL", {Variant(91)});
    // The expected number is counted in the database, so it covers both the demo documents and the
    // three drafts above and still holds if the demo data grows.
    EXPECT_EQ(Rows(*db, "select count(*) from SII_ENVIO where ID = 91"),
              Rows(*db, "select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VIV240' and "
                        "TBAI_OBLIGATORIO = 'S' and ENVIADO = 'N'"));
}

} // namespace
