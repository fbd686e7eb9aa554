// What an ordinary user with the role PENDREL_USUARIO may do, and what nobody may do to a record
// the tax service holds: the daily work (a sheet computed, its invoices confirmed into the
// chain) goes; writing the chain by hand or the services' secrets does not; a sent record's content
// cannot change nor the record go, for the administrators either, while its states still change.
// The services' passwords, which the ordinary user's exchanges load, are read by that user only
// ciphered, and signing and sending still work.
#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "hojarol.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "support/errorof.h"
#include "support/localtaxservice.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/enviohoja.h"
#include "webservices/qelvooauth2.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(PermisosTest, AnOrdinaryUserWorksThroughTheRoleAndNobodyRewritesASentRecord) {
    TestDatabase base;
    ExecSql(base, QStringLiteral("insert into USUARIO (CODIGO) values ('PEPE')"));
    ExecSql(base, QStringLiteral("grant PENDREL_USUARIO to PEPE"));
    {
        // The daily work: a sheet computed and its invoices confirmed into the chain.
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        TCuentasEnvio cuentas;
        EXPECT_EQ(ConfirmarHojaVerifactu(*pepe, cuentas), 3);
        EXPECT_EQ(cuentas.NumConfirmados, 3);
        EXPECT_EQ(Filas(*pepe, QStringLiteral("select count(*) from SII_TBAI_NROS")).toStdString(),
                  "3");
        // The chain is written only by its procedures; the services' settings are read-only.
        for (const char* sql :
             {"update SII_TBAI_NROS set EN_DUDA = 'S' where TBAI_NRO = 3",
              "delete from SII_TBAI_NROS where TBAI_NRO = 3",
              "insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO) values ('VERIFACTU_PRUEBA', 9)",
              "update SII_TBAI_CONTADOR set ULT_NRO = 0", "update WS_CERT set CONTRASENA = 'x'",
              "update WS_AUT set CONTRASENA = 'x'", "update OAUTH_TIPO set CLIENT_SECRET = 'x'"}) {
            SCOPED_TRACE(sql);
            const QString error = ErrorOf([&] { Ejecutar(*pepe, QString::fromLatin1(sql)); });
            EXPECT_TRUE(error.contains(QStringLiteral("no permission"))) << error.toStdString();
        }
    }
    // The service holds the first record: its content stays as it is for everybody.
    auto admin = AbrirComo(base, "SYSDBA", "");
    Ejecutar(*admin, QStringLiteral("update SII_FAC_VTA set ENVIADO = 'S' where NRO_FACTURA = "
                                    "'V-0001' and COD_ENTORNO = 'VERIFACTU_PRUEBA'"));
    const QString antes = Filas(*admin, QStringLiteral("select * from SII_TBAI_NROS"));
    for (const char* sql : {"update SII_TBAI_NROS set XML = 'otro' where TBAI_NRO = 1",
                            "update SII_TBAI_NROS set TBAI_ID = 'otra' where TBAI_NRO = 1",
                            "update SII_TBAI_NROS set TBAI_QR = 'otro' where TBAI_NRO = 1",
                            "delete from SII_TBAI_NROS where TBAI_NRO = 1"}) {
        SCOPED_TRACE(sql);
        const QString error = ErrorOf([&] { Ejecutar(*admin, QString::fromLatin1(sql)); });
        EXPECT_TRUE(error.contains(QStringLiteral("El registro encadenado 1 de la factura V-0001 "
                                                  "ya se ha enviado: no se puede cambiar ni "
                                                  "borrar.")))
            << error.toStdString();
    }
    EXPECT_EQ(Filas(*admin, QStringLiteral("select * from SII_TBAI_NROS")), antes);
    // Its states still change, and a record not sent yet is still the administrators' to fix.
    Ejecutar(*admin, QStringLiteral("update SII_TBAI_NROS set EN_DUDA = 'N', ID_ENVIO = 1 where "
                                    "TBAI_NRO = 1"));
    Ejecutar(*admin,
             QStringLiteral("update SII_TBAI_NROS set TBAI_QR = 'otro' where TBAI_NRO = 2"));
}

TEST(PermisosTest, AnOrdinaryUserReadsThePasswordsCipheredAndStillSignsAndSends) {
    LoadOpenSSLProviders();
    SetVar("SSL_SIN_VERIFICAR", "S"); // the local service's authority is unknown to the system
    LocalTaxService servicio;
    TestDatabase base;
    {
        auto admin = AbrirComo(base, "SYSDBA", "");
        TSAuthBasic aut;
        aut.SetCodigo("AEAT_PRUEBA");
        aut.SetUserName("pendrel");
        aut.SetPassword(QString::fromUtf8("contraseña de la AEAT"));
        SaveAuth(admin->RWTransaction(), &aut);
        for (const QString& sql :
             {QStringLiteral("insert into USUARIO (CODIGO) values ('PEPE')"),
              QStringLiteral("grant PENDREL_USUARIO to PEPE"),
              QStringLiteral("delete from SII_FAC_VTA where NRO_FACTURA starting with 'K-'"),
              "update WS set COD_AUT = 'AEAT_PRUEBA', URL_BASE = '" + servicio.Url("verifactu") +
                  "' where CODIGO = 'VERIFACTU'",
              "update WS set URL_BASE = '" + servicio.Url("lroe") + "' where CODIGO = 'LROE'",
              QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (1, "
                             "'VERIFACTU_PRUEBA')"),
              QStringLiteral("execute procedure SII_ENVIO_CAL 1"),
              QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (2, 'VIV240')"),
              QStringLiteral("execute procedure SII_ENVIO_CAL 2")})
            Ejecutar(*admin, sql);
    }
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    // The demo's certificate (its password is "demo") and the authentication saved above.
    const QString claves = Filas(*pepe, QStringLiteral("select CONTRASENA from WS_CERT union all "
                                                       "select CONTRASENA from WS_AUT"));
    EXPECT_EQ(claves.count(QStringLiteral("{QBF}")), 2) << claves.toStdString();
    EXPECT_FALSE(claves.contains(QLatin1String("demo"))) << claves.toStdString();
    EXPECT_FALSE(claves.contains(QLatin1String("AEAT"))) << claves.toStdString();

    // Verifactu sends with the authentication's password; TicketBAI records are signed with the
    // certificate's and sent to Bizkaia, which verifies each signature.
    for (const char* entorno : {"VERIFACTU_PRUEBA", "VIV240"}) {
        SCOPED_TRACE(entorno);
        TModoPendrel modo;
        TEntornoPendrel env(*pepe, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
        env.CargarEntorno(QString::fromLatin1(entorno));
        TContextoEnvio c;
        c.Db = pepe.get();
        c.Entorno = &env;
        c.Modo = &modo;
        TCuentasEnvio cuentas;
        const int id = QLatin1String(entorno) == QLatin1String("VIV240") ? 2 : 1;
        EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(c, nullptr, pepe->RWTransaction(), id, true, false,
                                              cuentas, false, true),
                  3);
        TCuentasEnvio enviados;
        EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(c, nullptr, pepe->RWTransaction(), id, false, true,
                                              enviados, false, true),
                  3);
        EXPECT_EQ(enviados.RegsEnvOK, 3);
    }
    EXPECT_EQ(servicio.Aceptados().size(), 6);
    const QList<TestRequest> peticiones = servicio.Requests();
    ASSERT_FALSE(peticiones.isEmpty());
    EXPECT_EQ(peticiones.first().Header("Authorization"),
              "Basic " + QString::fromUtf8("pendrel:contraseña de la AEAT").toUtf8().toBase64());
    SetVar("SSL_SIN_VERIFICAR", "");
}

// An invoice whose description holds a letter beyond ASCII before a colon and the name of an
// element the database checks in a record's XML is confirmed and sent, Verifactu and TicketBAI,
// by the role and by a user with every grant: before, the check of the record failed with the
// engine's "Malformed string".
TEST(PermisosTest, ADescriptionLikeAnElementsNameConfirmsAndSends) {
    LoadOpenSSLProviders();
    SetVar("SSL_SIN_VERIFICAR", "S"); // the local service's authority is unknown to the system
    for (const char* usuario : {"PEPE", "JUAN"}) {
        SCOPED_TRACE(usuario);
        LocalTaxService servicio;
        TestDatabase base;
        CrearUsuariosRolYTodo(base);
        {
            auto admin = AbrirComo(base, "SYSDBA", "");
            TSAuthBasic aut;
            aut.SetCodigo("AEAT_PRUEBA");
            aut.SetUserName("pendrel");
            aut.SetPassword(QStringLiteral("clave"));
            SaveAuth(admin->RWTransaction(), &aut);
            for (const QString& sql :
                 {QStringLiteral("delete from SII_FAC_VTA where NRO_FACTURA starting with 'K-'"),
                  QString::fromUtf8("update SII_FAC_VTA set DESC_OPERACION = iif(NRO_FACTURA "
                                    "like '%1', 'Revisión:Huella dactilar', 'Pequeño:"
                                    "ImporteTotal revisado')"),
                  QString::fromUtf8("update SII_FAC_VTA_LIN set DESCRIPCION = 'Pequeño:"
                                    "ImporteTotalFactura y Revisión:SignatureValue'"),
                  "update WS set COD_AUT = 'AEAT_PRUEBA', URL_BASE = '" +
                      servicio.Url("verifactu") + "' where CODIGO = 'VERIFACTU'",
                  "update WS set URL_BASE = '" + servicio.Url("lroe") + "' where CODIGO = 'LROE'",
                  QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (1, "
                                 "'VERIFACTU_PRUEBA')"),
                  QStringLiteral("execute procedure SII_ENVIO_CAL 1"),
                  QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (2, "
                                 "'VIV240')"),
                  QStringLiteral("execute procedure SII_ENVIO_CAL 2")})
                Ejecutar(*admin, sql);
        }
        auto db = AbrirComo(base, usuario, "PENDREL_USUARIO");
        for (const char* entorno : {"VERIFACTU_PRUEBA", "VIV240"}) {
            SCOPED_TRACE(entorno);
            TModoPendrel modo;
            TEntornoPendrel env(*db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
            env.CargarEntorno(QString::fromLatin1(entorno));
            TContextoEnvio c;
            c.Db = db.get();
            c.Entorno = &env;
            c.Modo = &modo;
            TCuentasEnvio cuentas;
            const int id = QLatin1String(entorno) == QLatin1String("VIV240") ? 2 : 1;
            EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(c, nullptr, db->RWTransaction(), id, true, false,
                                                  cuentas, false, true),
                      3);
            TCuentasEnvio enviados;
            EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(c, nullptr, db->RWTransaction(), id, false, true,
                                                  enviados, false, true),
                      3);
            EXPECT_EQ(enviados.RegsEnvOK, 3);
        }
        EXPECT_EQ(servicio.Aceptados().size(), 6);
        EXPECT_EQ(Filas(*db, QStringLiteral("select count(*) from SII_FAC_VTA where CONFIRMADO = "
                                            "'S' and ENVIADO = 'S' and DESC_OPERACION "
                                            "containing ':'"))
                      .toStdString(),
                  "6");
    }
    SetVar("SSL_SIN_VERIFICAR", "");
}

} // namespace
