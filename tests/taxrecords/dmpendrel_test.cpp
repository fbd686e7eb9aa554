// The application's data modules on real company databases: the per-connection modules are the
// application's, and every connection loads the configured tax environment into its own row and
// into the main data module's mode.
#include "datasets/qeldb.h"
#include "fbaccess/ibcustomdataset.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"

#include <gtest/gtest.h>

namespace {

struct EntornoCase {
    const char* name;
    const char* entorno; // INTERFAZ.Entorno; empty: none configured
    const char* cargado; // the code every connection loaded
    bool verifactu;
    bool prueba;
    const char* tipoReg;
    const char* tipoRegConsulta;
};

class DMPendrelTest : public ::testing::TestWithParam<EntornoCase> {};

TEST_P(DMPendrelTest, EveryConnectionLoadsTheConfiguredEnvironment) {
    const EntornoCase& c = GetParam();
    SpineEnv env;
    // Two connections show the "varias instalaciones" message.
    TQelUIServiceScope ui(std::make_unique<TQelScriptedUIService>());
    TestDatabase a, b;
    // An environment whose code begins with the word in lower case: a production one.
    for (const TestDatabase* db : {&a, &b})
        ExecSql(*db, QStringLiteral("insert into SII_ENTORNO (CODIGO, NOMBRE, ES_PRUEBA, "
                                    "COD_MODELO) values ('verifactu_real', 'x', 'N', '140')"));
    auto app = env.Start<TQelAppOptPendrel>(a.connectionString() + ";" + b.connectionString());
    auto* opt = qobject_cast<TQelAppOptPendrel*>(app->PrgOpt());
    ASSERT_NE(opt, nullptr);
    opt->InterfazPendrel()->SetEntorno(QString::fromUtf8(c.entorno));
    {
        auto dmp = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app.get());
        ASSERT_EQ(dmp->Count(), 2);
        EXPECT_EQ(opt->InterfazPendrel()->GetEntorno(), c.cargado);
        EXPECT_EQ(dmp->EsVerifactu(), c.verifactu);
        EXPECT_EQ(dmp->ModoPrueba(), c.prueba);
        EXPECT_EQ(dmp->TipoReg(), c.tipoReg);
        EXPECT_EQ(dmp->TipoRegConsulta(), c.tipoRegConsulta);
        for (int i = 0; i < dmp->Count(); ++i) {
            auto* dm = qobject_cast<TDMPendrel*>(dmp->DMAt(i));
            ASSERT_NE(dm, nullptr) << i;
            ASSERT_NE(dm->Entorno(), nullptr);
            EXPECT_EQ(dm->Entorno()->CodEntorno(), c.cargado);
            TIBQuery* q = dm->IBDBProd()->GetDefaultROQuery();
            q->SetSQLText(QStringLiteral("select COD_ENTORNO, ES_PRUEBA from TEMP_CONEXION "
                                         "where ID = CURRENT_CONNECTION"));
            q->Open();
            ASSERT_FALSE(q->Eof());
            EXPECT_EQ(q->Fields().Fields(0)->AsString(), c.cargado);
            EXPECT_EQ(q->Fields().Fields(1)->AsString(), c.prueba ? "S" : "N");
            q->Close();
        }
    }
}

const EntornoCase kEntornos[] = {
    {"NoneConfiguredLoadsVIV240", "", "VIV240", false, true, "P", "PC"},
    {"VerifactuInTestMode", "VERIFACTU_PRUEBA", "VERIFACTU_PRUEBA", true, true, "P", "PC"},
    {"LowerCaseVerifactuIsNotVerifactu", "verifactu_real", "verifactu_real", false, false, "D",
     "DC"},
};

INSTANTIATE_TEST_SUITE_P(Tabla, DMPendrelTest, ::testing::ValuesIn(kEntornos),
                         [](const ::testing::TestParamInfo<EntornoCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
