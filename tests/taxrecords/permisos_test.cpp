// What an ordinary user with the role PENDREL_USUARIO may do, and what nobody may do to a record
// the tax service holds: the daily work (a sheet computed, its invoices confirmed into the
// chain) goes; writing the chain by hand or the services' secrets does not; a sent record's content
// cannot change nor the record go, for the administrators either, while its states still change.
// The services' passwords, which the ordinary user's exchanges load, are read by that user only
// ciphered, and signing and sending still work. What every user's program runs or obeys (program
// files, services, templates, commands, menus, the dictionary, the settings) that user reads and
// does not write, nor another user's registry values or the database's logs.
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

TEST(PermisosTest, AnOrdinaryUserDoesNotWriteWhatEveryUsersProgramRunsOrObeys) {
    TestDatabase base;
    ExecSql(base, QStringLiteral("insert into USUARIO (CODIGO) values ('PEPE')"));
    ExecSql(base, QStringLiteral("grant PENDREL_USUARIO to PEPE"));
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    for (const char* sql :
         {// A newer program file, which every user's next start would write and run.
          "insert into EJECUTABLES (EJEC_NOMBRE, EJEC_VERSION) values ('QELVOPENDREL', '99')",
          "update EJECUTABLES set EJEC_VERSION = '99'", "delete from EJECUTABLES",
          "insert into Z_CONTROL_VERSION (NOMBRE) values ('99999_x')",
          // The services, their templates and signing programs, the environments.
          "update WS set URL_BASE = 'http://127.0.0.1:1/'", "update WS_OP set URL = 'x'",
          "update WS_OP_PARAM set VALOR = 'x'", "update WS_COM set HTTP_HEADERS = 'x'",
          "update WS_DATOS_FORMATO set ESQUEMA = 'x'", "update WS_FIRMA set PARAMS = 'x'",
          "update WS_FIRMA_TIPO set PARAMS = 'x'", "update SII_ENTORNO set FIRMA_PARAMS = 'x'",
          "update SII_ENVIO_CONFIG set COD_WS = 'x'", "update SII_ESTADO_REG set ACEPTADO = 'S'",
          // Report templates and documents; commands, menus and forms.
          "update TPV_INFORME set PLANTILLA = 'x'", "update VW_TPV_INFORME_FR set SQL = 'x'",
          "update DOC_PERFIL set ENLACE = 'x'", "update Z_APLICACION set EJECUTABLE = 'x'",
          "update Z_COMANDO set COMANDO_CRUDO = 'x'", "update Z_FORM set NOMBRE_CLASE = 'x'",
          "update Z_FORM_COMPONENT set ID_COMANDO = null", "update Z_FORM_TABLA set SQL = 'x'",
          "delete from Z_PROC_ORDENACION",
          // The dictionary; the company's and the database's settings, the users.
          "update Z_DIC_TABLAS set SELECT_SQL = 'x'", "update Z_DIC_CAMPOS set VALOR_DEFECTO = 'x'",
          "delete from Z_CAMPOS_PROTEGIDOS", "delete from Z_FKS_VIRTUALES",
          "update EMPRESA_COMUNICACION set SERVIDOR_SMTP = 'x'",
          "update Z_DATABASE set PUERTO_ESCUCHA_BASE = 1", "update USUARIO set ACTIVO = 'N'",
          // The registry only through its procedures; the logs only through theirs.
          "select count(*) from Z_REGISTRO", "delete from Z_REGISTRO", "delete from Z_LOG",
          "insert into Z_LOG (USUARIO, MENSAJE) values ('SYSDBA', 'no lo escribió')",
          "insert into Z_DEPURACION (USUARIO, TEXTO) values ('SYSDBA', 'no lo escribió')",
          "update Z_DEPURACION set TEXTO = 'x'"}) {
        SCOPED_TRACE(sql);
        const QString error = ErrorOf([&] { Ejecutar(*pepe, QString::fromUtf8(sql)); });
        EXPECT_TRUE(error.contains(QStringLiteral("no permission"))) << error.toStdString();
    }
    // What the role's own work writes: the user's own grid layout, the lock of an operation
    // being sent, the user's own row of the last access, a report's first definition.
    Ejecutar(*pepe, QStringLiteral("insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, "
                                   "NOMBRE_CAMPO) values ('PENDREL', 'FORMX', 'TX', 'C')"));
    Ejecutar(*pepe, QStringLiteral("insert into Z_FORM_CAMPO_USUARIO (COD_APLICACION, COD_FORM, "
                                   "COD_TABLA, NOMBRE_CAMPO, COD_USUARIO, ANCHURA) values "
                                   "('PENDREL', 'FORMX', 'TX', 'C', USER, 80)"));
    Ejecutar(*pepe, QStringLiteral("update WS_OP set BLOQUEADO = 'N', TRG_OFF = 'S' where "
                                   "BLOQUEADO = 'N'"));
    Ejecutar(*pepe, QStringLiteral("execute procedure UT_ACTUALIZA_USR('pepe', 'PUESTO-1', "
                                   "'PENDREL_USUARIO', 47100)"));
    EXPECT_EQ(Filas(*pepe, QStringLiteral("select ULT_MAQUINA from USUARIO where CODIGO = 'PEPE'")),
              "PUESTO-1");
    Ejecutar(*pepe, QStringLiteral("execute procedure TPV_CREAR_INFORME('NUEVO', 'Uno', -1, null, "
                                   "null, null, null)"));
    EXPECT_EQ(Filas(*pepe, QStringLiteral("select ES_FIJO, PLANTILLA from TPV_INFORME where "
                                          "CODIGO = 'NUEVO'")),
              "N|-");
}

TEST(PermisosTest, ARegistryValueAndTheLogAreTheirUsers) {
    TestDatabase base;
    ExecSql(base, QStringLiteral("insert into USUARIO (CODIGO) values ('PEPE')"));
    ExecSql(base, QStringLiteral("grant PENDREL_USUARIO to PEPE"));
    const auto poner = [](const QString& usuario, const QString& estacion, int valor) {
        return QStringLiteral("execute procedure Z_REG_SET_VALOR('%1', %2, %3, 'OPCIONES', "
                              "'EXPORT', %4, null, null, null, null)")
            .arg(estacion == QLatin1String("null") ? "HDBKEY_CUR_USER" : "HDBKEY_LOCAL_MACH",
                 usuario, estacion)
            .arg(valor);
    };
    const auto leer = [](const QString& usuario, const QString& estacion) {
        return QStringLiteral("select S_VAL_INTEGER from Z_REG_GET_VALOR('%1', %2, %3, "
                              "'OPCIONES', 'EXPORT')")
            .arg(estacion == QLatin1String("null") ? "HDBKEY_CUR_USER" : "HDBKEY_LOCAL_MACH",
                 usuario, estacion);
    };
    auto admin = AbrirComo(base, "SYSDBA", "");
    Ejecutar(*admin, poner("''", "null", 1));
    Ejecutar(*admin, poner("null", "'OTRO-PUESTO'", 2));

    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    // Another user's or workstation's values: refused, read or written.
    const struct {
        QString sql;
        const char* quien;
    } ajenos[] = {{leer("'SYSDBA'", "null"), "usuario SYSDBA"},
                  {poner("'SYSDBA'", "null", 9), "usuario SYSDBA"},
                  {QStringLiteral("execute procedure Z_REG_DEL_VALOR('HDBKEY_CUR_USER', 'SYSDBA', "
                                  "null, 'OPCIONES', 'EXPORT')"),
                   "usuario SYSDBA"},
                  {leer("null", "'OTRO-PUESTO'"), "puesto OTRO-PUESTO"},
                  {poner("null", "'OTRO-PUESTO'", 9), "puesto OTRO-PUESTO"}};
    for (const auto& c : ajenos) {
        SCOPED_TRACE(c.sql.toStdString());
        const QString error = ErrorOf([&] {
            if (c.sql.startsWith(QLatin1String("select")))
                Filas(*pepe, c.sql);
            else
                Ejecutar(*pepe, c.sql);
        });
        EXPECT_TRUE(error.contains(
            QStringLiteral("Solo un administrador puede usar los valores del registro de otro "
                           "usuario o de otro puesto (") +
            QString::fromLatin1(c.quien) + QStringLiteral(").")))
            << error.toStdString();
    }
    EXPECT_EQ(Filas(*admin, leer("''", "null")), "1");
    EXPECT_EQ(Filas(*admin, leer("null", "'OTRO-PUESTO'")), "2");
    // Its own values, by the empty text or by its own name; an administrator reads them by name.
    Ejecutar(*pepe, poner("''", "null", 5));
    EXPECT_EQ(Filas(*pepe, leer("'PEPE'", "null")), "5");
    EXPECT_EQ(Filas(*admin, leer("'PEPE'", "null")), "5");

    // The log is written through its procedures, in the name of whoever calls them.
    Ejecutar(*pepe, QStringLiteral("execute procedure Z_LOG_MSG('AVISO', 'a', 'b', 'c', 'd', "
                                   "'mensaje de Pepe', null, 'N')"));
    Ejecutar(*pepe, QStringLiteral("execute procedure Z_REGISTRA_DEPURACION('obj', 'depuración "
                                   "de Pepe')"));
    EXPECT_EQ(Filas(*admin, QStringLiteral("select USUARIO, MENSAJE from Z_LOG union all select "
                                           "USUARIO, TEXTO from Z_DEPURACION")),
              "PEPE|mensaje de Pepe;PEPE|depuración de Pepe");
    EXPECT_EQ(Filas(*pepe, QStringLiteral("select count(*) from Z_LOG")), "1");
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
