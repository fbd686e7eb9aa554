// What says that a record was sent, or that an invoice is confirmed, sent or annulled, is the
// procedures' to write: neither the role PENDREL_USUARIO nor a user holding every grant on the
// tables changes it, nor the chain or its counter, by a statement or an EXECUTE BLOCK; the
// forked chain of "unsend, then unconfirm" is refused because the record keeps its own sent
// state, and a sheet line's answer, which marks its invoice sent, is the reply's too. And a
// connection confirms or annuls only the invoices of its own environment.
#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "hojarol.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/sending/enviohoja.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

// The chain, its counter and the state of every invoice, to compare before and after.
QString Estado(TQelDB& db) {
    return Filas(db, QStringLiteral("select TBAI_NRO, TIPO, NRO_FACTURA, FECHA_TXT, "
                                    "IMPORTE_TOTAL_TXT, CUOTA_TOTAL_TXT, TBAI_ID, XML, EN_DUDA, "
                                    "ENVIADO, octet_length(TBAI_QR_IMG) from SII_TBAI_NROS order "
                                    "by TBAI_NRO")) +
           u'#' +
           Filas(db, QStringLiteral("select COD_ENTORNO, ULT_NRO from SII_TBAI_CONTADOR "
                                    "order by COD_ENTORNO")) +
           u'#' +
           Filas(db, QStringLiteral("select NRO_FACTURA, CONFIRMADO, ENVIADO, ANULADO, TBAI_NRO, "
                                    "REGISTRADO, ID_ENVIO, RES_ESTADO_REG from SII_FAC_VTA order "
                                    "by TIPO_REG, NRO_FACTURA")) +
           u'#' +
           Filas(db, QStringLiteral("select ID, COD_LIBRO, NRO_LINEA, RES_ESTADO_REG from "
                                    "SII_ENVIO order by ID, COD_LIBRO, NRO_LINEA"));
}

TEST(EstadoProcedimientosTest, NeitherTheRoleNorAUserWithTheTableGrantsWritesTheChainOrTheState) {
    TestDatabase base;
    for (const char* sql :
         {"insert into USUARIO (CODIGO) values ('PEPE')",
          "insert into USUARIO (CODIGO) values ('JUAN')", "grant PENDREL_USUARIO to PEPE",
          "grant PENDREL_USUARIO to JUAN", "grant all on SII_TBAI_NROS to JUAN",
          "grant all on SII_TBAI_CONTADOR to JUAN", "grant all on SII_FAC_VTA to JUAN"})
        ExecSql(base, QString::fromLatin1(sql));
    {
        // The role's daily work makes the chain: three records of a confirmed sheet.
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        TCuentasEnvio cuentas;
        ASSERT_EQ(ConfirmarHojaVerifactu(*pepe, cuentas), 3);
        // The role still edits what is not the invoice's state.
        Ejecutar(*pepe, QStringLiteral("update SII_FAC_VTA set DESC_OPERACION = 'Otra' where "
                                       "NRO_FACTURA = 'T-0002'"));
    }
    // The service takes the first record (the sheet's reply, here by hand): it is sent.
    auto admin = AbrirComo(base, "SYSDBA", "");
    const QStringList linea = Filas(*admin, QStringLiteral("select COD_LIBRO, NRO_LINEA from "
                                                           "SII_ENVIO where ID = 1 and "
                                                           "NRO_FAC_VTA = 'V-0001'"))
                                  .split(u'|');
    ASSERT_EQ(linea.size(), 2);
    Ejecutar(*admin, QStringLiteral("execute procedure SII_ENVIO_LINEA_ESTADO 1, '%1', %2, "
                                    "'MANUALOK', null, null")
                         .arg(linea[0], linea[1]));
    ASSERT_EQ(S(Filas(*admin, QStringLiteral("select TBAI_NRO, ENVIADO from SII_TBAI_NROS order "
                                             "by TBAI_NRO"))),
              "1|S;2|N;3|N");
    const QString antes = Estado(*admin);

    // Refused for the role (it holds no grant) and for a user holding every grant on the tables
    // (the triggers see the write come from a statement, not from a procedure).
    const char* sinPermiso = "no permission";
    const char* cadena = "Los registros encadenados solo los escriben sus procedimientos.";
    const char* contador = "El contador de los registros encadenados solo lo escriben sus";
    const char* estado = "solo lo cambian los procedimientos de confirmaci";
    const char* enviado = "El registro encadenado 1 de la factura V-0001 ya se ha enviado";
    const char* desconfirmar = "tiene registros encadenados enviados";
    const char* guardado = "El registro encadenado 3 de la factura V-0003 ya est";
    struct Caso {
        const char* sql;
        const char* rol;
        const char* permisos;
    };
    const Caso casos[] = {
        {"update SII_TBAI_NROS set IMPORTE_TOTAL_TXT = '1.00' where TBAI_NRO = 1", sinPermiso,
         cadena},
        {"update SII_TBAI_NROS set CUOTA_TOTAL_TXT = '0.00' where TBAI_NRO = 1", sinPermiso,
         cadena},
        {"update SII_TBAI_NROS set FECHA_TXT = '01-01-2000' where TBAI_NRO = 1", sinPermiso,
         cadena},
        {"update SII_TBAI_NROS set TBAI_QR_IMG = x'00' where TBAI_NRO = 1", sinPermiso, cadena},
        {"update SII_TBAI_NROS set EN_DUDA = 'S' where TBAI_NRO = 1", sinPermiso, cadena},
        {"update SII_TBAI_NROS set ENVIADO = 'N' where TBAI_NRO = 1", sinPermiso, enviado},
        {"update SII_TBAI_NROS set XML = 'otro' where TBAI_NRO = 3", sinPermiso, cadena},
        {"update SII_TBAI_NROS set TBAI_ID = 'otro' where TBAI_NRO = 3", sinPermiso, cadena},
        {"delete from SII_TBAI_NROS where TBAI_NRO = 3", sinPermiso, cadena},
        {"insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, "
         "NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO) values ('VERIFACTU_PRUEBA', "
         "4, 'A', 'P', 'V-0002', 'B00000000', '2024-03-06', '06-03-2024', "
         "'2024-03-06T10:00:00+01:00')",
         sinPermiso, cadena},
        {"update SII_TBAI_CONTADOR set ULT_NRO = ULT_NRO + 5", sinPermiso, contador},
        {"execute block as begin update SII_TBAI_CONTADOR set ULT_NRO = 0; end", sinPermiso,
         contador},
        {"update SII_FAC_VTA set ENVIADO = 'N' where NRO_FACTURA = 'V-0001'", sinPermiso, estado},
        {"update SII_FAC_VTA set ENVIADO = 'S' where NRO_FACTURA = 'V-0003'", sinPermiso, estado},
        {"update SII_FAC_VTA set CONFIRMADO = 'N', TBAI_NRO = null where NRO_FACTURA = 'V-0003'",
         sinPermiso, estado},
        {"execute block as begin update SII_FAC_VTA set ANULADO = 'S' where NRO_FACTURA = "
         "'T-0002'; end",
         sinPermiso, estado},
        // The role may add invoices, but not ones born confirmed with a record.
        {"insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
         "DESC_OPERACION, CONFIRMADO, TBAI_NRO) values ('P', 'V-0099', 'VERIFACTU_PRUEBA', "
         "'2024-03-07', 'x', 'S', 3)",
         estado, estado},
        // Nor through the procedures, once the record is stored.
        {"execute procedure SII_TBAI_NROS_FIJAR_ID 'VERIFACTU_PRUEBA', 3, 'otro'", guardado,
         guardado},
        {"execute procedure SII_FAC_VTA_CONF 'P', 'V-0003', 'otro'", guardado, guardado},
        // A line's answer is the reply's: its triggers would mark the invoice sent.
        {"update SII_ENVIO set RES_ESTADO_REG = 'CORRECTO' where ID = 1 and NRO_FAC_VTA = "
         "'V-0002'",
         sinPermiso, sinPermiso},
        {"execute block as begin rdb$set_context('USER_TRANSACTION', "
         "'SII_ENVIO_LINEA_REGISTRADO', 'S'); update SII_ENVIO set RES_ESTADO_REG = 'CORRECTO' "
         "where ID = 1; end",
         sinPermiso, sinPermiso},
        // The fork: the sent record stays sent whatever the invoice says, and is not deleted.
        {"execute procedure SII_FAC_VTA_DESCONF 'P', 'V-0001', 'S', 'S'", desconfirmar,
         desconfirmar},
    };
    for (const char* usuario : {"PEPE", "JUAN"}) {
        auto db = AbrirComo(base, usuario, "PENDREL_USUARIO");
        for (const Caso& caso : casos) {
            SCOPED_TRACE(std::string(usuario) + ": " + caso.sql);
            const QString error = ErrorOf([&] { Ejecutar(*db, QString::fromLatin1(caso.sql)); });
            const char* esperado =
                QLatin1String(usuario) == QLatin1String("PEPE") ? caso.rol : caso.permisos;
            EXPECT_TRUE(error.contains(QString::fromUtf8(esperado))) << S(error);
        }
    }
    EXPECT_EQ(S(Estado(*admin)), S(antes));

    // What the service holds stays as it is for the administrators too; only its states change.
    for (const char* sql :
         {"update SII_TBAI_NROS set IMPORTE_TOTAL_TXT = '1.00' where TBAI_NRO = 1",
          "update SII_TBAI_NROS set FECHA_TXT = '01-01-2000' where TBAI_NRO = 1",
          "update SII_TBAI_NROS set TBAI_QR_IMG = x'00' where TBAI_NRO = 1",
          "update SII_TBAI_NROS set ENVIADO = 'N' where TBAI_NRO = 1",
          "delete from SII_TBAI_NROS where TBAI_NRO = 1"}) {
        SCOPED_TRACE(sql);
        const QString error = ErrorOf([&] { Ejecutar(*admin, QString::fromLatin1(sql)); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(enviado))) << S(error);
    }
    EXPECT_EQ(S(Estado(*admin)), S(antes));
}

// The demo's two test environments share the record type "P": each one's connection is told
// that the other's invoices are not its own, and neither chain nor invoice changes.
TEST(EstadoProcedimientosTest, AConnectionConfirmsAndAnnulsOnlyTheInvoicesOfItsEnvironment) {
    TestDatabase base;
    struct Caso {
        const char* entorno;
        const char* factura;
        bool anular;
        const char* error;
    };
    const Caso casos[] = {
        {"VERIFACTU_PRUEBA", "T-0001", false,
         "La factura T-0001 es del entorno VIV240 y esta conexi"},
        {"VIV240", "V-0001", false,
         "La factura V-0001 es del entorno VERIFACTU_PRUEBA y esta "
         "conexi"},
        {"VIV240", "V-0002", true,
         "La factura V-0002 es del entorno VERIFACTU_PRUEBA y esta "
         "conexi"},
    };
    auto db = AbrirComo(base, "SYSDBA", "");
    const QString antes = Estado(*db);
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.entorno) + " " + c.factura);
        TModoPendrel modo;
        TEntornoPendrel entorno(*db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
        entorno.CargarEntorno(QString::fromLatin1(c.entorno));
        TContextoFacturaEmitida ctx;
        ctx.Db = db.get();
        ctx.Entorno = &entorno;
        ctx.Modo = &modo;
        const QString error = ErrorOf([&] {
            if (c.anular) {
                QString r1, r2;
                TFormFacturaEmitida::Anular(ctx, db->RWTransaction(), QStringLiteral("P"),
                                            QString::fromLatin1(c.factura), false, true, false, r1,
                                            r2, -1);
            } else {
                TFormFacturaEmitida::Confirmar(ctx, db->RWTransaction(), QStringLiteral("P"),
                                               QString::fromLatin1(c.factura), -1);
            }
        });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << S(error);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.anular ? "no se puede anular desde aqu"
                                                              : "no se puede confirmar desde aqu")))
            << S(error);
    }
    EXPECT_EQ(S(Estado(*db)), S(antes));
}

} // namespace
