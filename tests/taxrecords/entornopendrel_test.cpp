// Loading a connection's tax environment on the embedded engine: the environment table, the mode
// and record-type prefixes it sets, the row it records for the attachment, the failures that must
// leave the old environment in place, and the send-configuration lookup.
#include "taxrecords/app/entornopendrel.h"

#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/testdb.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

class EntornoPendrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<TQelDB>(file.path(), TestDatabase::user(), QString(), QString(),
                                      QString(), true, false);
        // An environment of its own software data, a production one named in lower case and one
        // whose software data all come from the database's and the application's rows.
        Exec("insert into SII_ENTORNO (CODIGO, ES_PRUEBA, COD_MODELO, TITULAR_RAZON_SOCIAL, "
             "TITULAR_NIF, TITULAR_NIF_REPRESENTANTE, ENTIDAD_DESARROLLADORA_NIF, "
             "ENTIDAD_DESARROLLADORA_NOMBRE, EJEC_NOMBRE, EJEC_VERSION, LICENCIA, "
             "URL_BASE_QRTBAI, COD_DOC_DECL_RESP) values ('PROPIO', 'N', '140', 'Titular', "
             "'A11111111', '12345678Z', 'B22222222', 'Otra entidad', 'Otro', '2.0', 'LIC2', "
             "'https://qr.example.invalid/', 'DECL')");
        Exec("insert into SII_ENTORNO (CODIGO, ES_PRUEBA, COD_MODELO) values "
             "('verifactu_real', 'N', '140')");
    }
    void TearDown() override { db.reset(); }

    void Exec(const QString& sql) {
        TQelQueryLease q(*db);
        q->SetSQLText(sql);
        q->ExecSQL();
    }
    // The attachment's TEMP_CONEXION row as "code|flag" (a temporary table: read on the same
    // attachment).
    std::string TempConexion() {
        TQelQueryLease q(*db, TQelQueryKind::ReadOnly);
        q->SetSQLText("select coalesce(COD_ENTORNO, '-') || '|' || ES_PRUEBA from TEMP_CONEXION "
                      "where ID = CURRENT_CONNECTION");
        q->Open();
        return q->Eof() ? "<none>" : S(q->Fields()[0]->AsString());
    }
    static std::string Valores(const TEntornoPendrel& e) {
        return S(QStringList{e.CodModelo(), e.UrlBaseQrTbai(), e.TitularRazonSocial(),
                             e.TitularNif(), e.TitularNifRepresentante(),
                             e.EntidadDesarrolladoraNif(), e.EntidadDesarrolladoraNombre(),
                             e.EjecNombre(), e.Licencia(), e.EjecVersion(), e.CodDocDeclResp()}
                     .join('|'));
    }
    static std::string Modo(const TModoPendrel& m) {
        return S(QStringList{m.ModoPrueba() ? "prueba" : "real", m.TipoReg(), m.TipoRegConsulta(),
                             m.CodModelo(), m.EsVerifactu() ? "verifactu" : "tbai"}
                     .join('|'));
    }

    // A failed load left PROPIO in place: its values, the attachment's row, no transaction open;
    // the mode is `modoEsperado`.
    void ExpectPropioKept(const TEntornoPendrel& entorno, const TModoPendrel& modo,
                          const char* modoEsperado) {
        EXPECT_EQ(S(entorno.CodEntorno()), "PROPIO");
        EXPECT_EQ(S(entorno.Licencia()), "LIC2");
        EXPECT_EQ(Modo(modo), modoEsperado);
        EXPECT_EQ(TempConexion(), "PROPIO|N");
        EXPECT_FALSE(db->RWTransaction()->Active());
    }

    TestDatabase file;
    std::unique_ptr<TQelDB> db;
};

TEST_F(EntornoPendrelTest, TheEnvironmentTableSetsTheModeTheValuesAndTheAttachmentsRow) {
    const struct {
        const char* codigo;
        const char* valores;
        const char* modo;
        const char* temp;
    } cases[] = {
        // TicketBAI test environment: software data from Z_DATABASE and Z_APLICACION, version
        // from the program.
        {"VIV240",
         "240|https://batuz.eus/QRTBAI/|Compañía de Demostración, S.L.|B00000000||B00000018|"
         "Desarrollos de Demostración, S.L.|QelvoPendrel|TBAIDEMO0000000000|9.8.7|",
         "prueba|P|PC|240|tbai", "VIV240|S"},
        {"VERIFACTU_PRUEBA",
         "240|https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR|Compañía de Demostración, "
         "S.L.|B00000000||B00000018|"
         "Desarrollos de Demostración, S.L.|QelvoPendrel|TBAIDEMO0000000000|9.8.7|DECL_RESP",
         "prueba|P|PC|240|verifactu", "VERIFACTU_PRUEBA|S"},
        // The environment's own software data win.
        {"PROPIO",
         "140|https://qr.example.invalid/|Titular|A11111111|12345678Z|B22222222|Otra entidad|"
         "Otro|LIC2|2.0|DECL",
         "real|D|DC|140|tbai", "PROPIO|N"},
        // The word in lower case is not Verifactu.
        {"verifactu_real",
         "140|||||B00000018|Desarrollos de Demostración, S.L.|QelvoPendrel|"
         "TBAIDEMO0000000000|9.8.7|",
         "real|D|DC|140|tbai", "verifactu_real|N"},
        // No row: empty values, production, Verifactu by the code alone; the row is still written.
        {"VERIFACTU_NINGUNO", "|||||||||9.8.7|", "real|D|DC||verifactu", "VERIFACTU_NINGUNO|N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codigo);
        TModoPendrel modo;
        TEntornoPendrel entorno(*db, modo, "PENDREL", "9.8.7");
        entorno.CargarEntorno(c.codigo);
        EXPECT_EQ(S(entorno.CodEntorno()), c.codigo);
        EXPECT_EQ(Valores(entorno), c.valores);
        EXPECT_EQ(Modo(modo), c.modo);
        EXPECT_EQ(TempConexion(), c.temp);
        EXPECT_FALSE(db->RWTransaction()->Active());
    }
}

TEST_F(EntornoPendrelTest, MissingDatabaseAndApplicationRowsDoNotEmptyTheEnvironment) {
    Exec("delete from Z_DATABASE");
    TModoPendrel modo;
    TEntornoPendrel entorno(*db, modo, "OTRA_APLICACION", "9.8.7");
    entorno.CargarEntorno("VIV240");
    EXPECT_EQ(Valores(entorno), "240|https://batuz.eus/QRTBAI/|Compañía de Demostración, S.L.|"
                                "B00000000||||||9.8.7|");
    EXPECT_EQ(Modo(modo), "prueba|P|PC|240|tbai");
    EXPECT_EQ(TempConexion(), "VIV240|S");
}

TEST_F(EntornoPendrelTest, TheLoadedCodeIsNotLoadedAgainAndAnEmptyCodeKeepsTheValues) {
    TModoPendrel modo;
    TEntornoPendrel entorno(*db, modo, "PENDREL", "9.8.7");
    entorno.CargarEntorno("VIV240");
    Exec("update TEMP_CONEXION set COD_ENTORNO = 'OTRO', ES_PRUEBA = 'N' where ID = "
         "CURRENT_CONNECTION");
    entorno.CargarEntorno("VIV240");
    EXPECT_EQ(TempConexion(), "OTRO|N");

    entorno.CargarEntorno("");
    EXPECT_EQ(S(entorno.CodEntorno()), "");
    EXPECT_EQ(S(entorno.CodModelo()), "240");
    EXPECT_EQ(Modo(modo), "prueba|P|PC|240|tbai");
    EXPECT_EQ(TempConexion(), "OTRO|N");
    entorno.CargarEntorno(""); // empty again: nothing

    // Loading after the empty code reads the environment again.
    entorno.CargarEntorno("VIV240");
    EXPECT_EQ(TempConexion(), "VIV240|S");
}

TEST_F(EntornoPendrelTest, ARefusedModeChangeKeepsTheOldEnvironmentAndTheSameCodeLoadsLater) {
    int calls = 0;
    bool cierran = false;
    TModoPendrel modo([&] {
        ++calls;
        return cierran;
    });
    TEntornoPendrel entorno(*db, modo, "PENDREL", "9.8.7");
    entorno.CargarEntorno("PROPIO"); // production, as the mode already is: no window closed
    EXPECT_EQ(calls, 0);

    EXPECT_EQ(S(ErrorOf([&] { entorno.CargarEntorno("VERIFACTU_PRUEBA"); })),
              "Antes de cambiar el modo de prueba hay que cerrar todas las ventanas de la "
              "aplicación.");
    EXPECT_EQ(calls, 1);
    ExpectPropioKept(entorno, modo, "real|D|DC|140|tbai");

    cierran = true;
    entorno.CargarEntorno("VERIFACTU_PRUEBA");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(S(entorno.CodEntorno()), "VERIFACTU_PRUEBA");
    EXPECT_EQ(Modo(modo), "prueba|P|PC|240|verifactu");
    EXPECT_EQ(TempConexion(), "VERIFACTU_PRUEBA|S");
}

TEST_F(EntornoPendrelTest, AFailedRecordOfTheAttachmentKeepsTheOldEnvironment) {
    TModoPendrel modo;
    TEntornoPendrel entorno(*db, modo, "PENDREL", "9.8.7");
    entorno.CargarEntorno("PROPIO");
    Exec("create trigger TEST_TEMP_CONEXION_BU for TEMP_CONEXION before update as begin "
         "exception UT_ERROR 'sin registro'; end");
    EXPECT_TRUE(
        ErrorOf([&] { entorno.CargarEntorno("VERIFACTU_PRUEBA"); }).contains("sin registro"));
    // The mode had changed before the write failed; model and Verifactu flag had not.
    ExpectPropioKept(entorno, modo, "prueba|P|PC|140|tbai");

    Exec("drop trigger TEST_TEMP_CONEXION_BU");
    entorno.CargarEntorno("VERIFACTU_PRUEBA");
    EXPECT_EQ(Modo(modo), "prueba|P|PC|240|verifactu");
    EXPECT_EQ(TempConexion(), "VERIFACTU_PRUEBA|S");
}

TEST_F(EntornoPendrelTest, SetModoPruebaWithTheCurrentModeClosesNoWindow) {
    int calls = 0;
    TModoPendrel modo([&] {
        ++calls;
        return true;
    });
    modo.SetModoPrueba(false);
    EXPECT_EQ(calls, 0);
    modo.SetModoPrueba(true);
    modo.SetModoPrueba(true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Modo(modo), "prueba|P|PC||tbai");
    modo.SetModoPrueba(false);
    EXPECT_EQ(Modo(modo), "real|D|DC||tbai");
}

TEST_F(EntornoPendrelTest, GetEnvioConfigReadsTheLoadedEnvironmentsRowOrLeavesTheOutputs) {
    // Rows of its own in place of the demo configuration.
    Exec("delete from SII_ENVIO_CONFIG");
    Exec("insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP, "
         "COD_WS_OP_TBAI) values ('VIV240', 'A00', '240_1_1', 'TBAI_BIZKAIA', 'ALTA', "
         "'TBAI_ALTA')");
    Exec("insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
         "values ('PROPIO', 'A00', '240_1_1', 'OTRO_WS', 'OTRA_OP')");
    TModoPendrel modo;
    TEntornoPendrel entorno(*db, modo, "PENDREL", "9.8.7");
    entorno.CargarEntorno("VIV240");
    const struct {
        const char* tipoOper;
        const char* codLibro;
        bool found;
        const char* outputs;
    } cases[] = {
        {"A00", "240_1_1", true, "TBAI_BIZKAIA|ALTA|TBAI_ALTA"},
        {"AN0", "240_1_1", false, "a|b|c"},
        {"A00", "140_1_1", false, "a|b|c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tipoOper) + " " + c.codLibro);
        QString ws = "a", op = "b", opTbai = "c";
        EXPECT_EQ(entorno.GetEnvioConfig(c.tipoOper, c.codLibro, ws, op, opTbai), c.found);
        EXPECT_EQ(S(QStringList{ws, op, opTbai}.join('|')), c.outputs);
    }
    // Read in a caller's transaction: the same answers, a change the transaction made and has not
    // committed included, and the transaction left open for the caller.
    TIBTransaction* tr = db->RWTransaction();
    tr->StartTransaction();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("en la transacción ") + c.tipoOper + " " + c.codLibro);
        QString ws = "a", op = "b", opTbai = "c";
        EXPECT_EQ(entorno.GetEnvioConfig(c.tipoOper, c.codLibro, ws, op, opTbai, tr), c.found);
        EXPECT_EQ(S(QStringList{ws, op, opTbai}.join('|')), c.outputs);
    }
    {
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText("update SII_ENVIO_CONFIG set COD_WS_OP_TBAI = 'NUEVA' where COD_ENTORNO = "
                       "'VIV240'");
        sql.ExecQuery();
    }
    {
        QString ws, op, opTbai;
        EXPECT_TRUE(entorno.GetEnvioConfig("A00", "240_1_1", ws, op, opTbai, tr));
        EXPECT_EQ(S(opTbai), "NUEVA");
        EXPECT_TRUE(tr->Active());
    }
    tr->Rollback();
    // A row with an empty chained-record operation gives an empty text.
    entorno.CargarEntorno("PROPIO");
    QString ws, op, opTbai = "c";
    EXPECT_TRUE(entorno.GetEnvioConfig("A00", "240_1_1", ws, op, opTbai));
    EXPECT_EQ(S(QStringList{ws, op, opTbai}.join('|')), "OTRO_WS|OTRA_OP|");
}

} // namespace
