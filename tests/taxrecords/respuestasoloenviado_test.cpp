// A sheet line takes the service's answer only from the reply's procedures, and only when it
// went in a request: neither the role PENDREL_USUARIO nor a user holding every grant on every
// table marks a record that was never sent as sent (or as refused) through the reply's
// procedures, nor writes a line's answer by a statement.
#include "datasets/qeldb.h"
#include "hojarol.h"
#include "support/errorof.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

// The lines, the invoices and the chain, to compare before and after.
QString Estado(TQelDB& db) {
    return Filas(db, QStringLiteral("select NRO_LINEA, NRO_FAC_VTA, RES_ESTADO_REG, "
                                    "RES_DESC_ERROR, EN_PETICION from SII_ENVIO order by ID, "
                                    "COD_LIBRO, NRO_LINEA")) +
           u'#' +
           Filas(db, QStringLiteral("select NRO_FACTURA, CONFIRMADO, ENVIADO, REGISTRADO, "
                                    "RES_ESTADO_REG from SII_FAC_VTA order by TIPO_REG, "
                                    "NRO_FACTURA")) +
           u'#' +
           Filas(db, QStringLiteral("select TBAI_NRO, NRO_FACTURA, EN_DUDA, ENVIADO from "
                                    "SII_TBAI_NROS order by COD_ENTORNO, TBAI_NRO"));
}

TEST(RespuestaSoloEnviadoTest, NoUserGivesAnAnswerToALineThatNeverWentInARequest) {
    TestDatabase base;
    for (const char* sql : {"insert into USUARIO (CODIGO) values ('PEPE')",
                            "insert into USUARIO (CODIGO) values ('JUAN')",
                            "grant PENDREL_USUARIO to PEPE", "grant PENDREL_USUARIO to JUAN"})
        ExecSql(base, QString::fromLatin1(sql));
    // JUAN holds every grant on every table of the database.
    ExecSql(base, QStringLiteral(
                      "execute block as declare t varchar(63); begin for select "
                      "trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, "
                      "0) = 0 and RDB$VIEW_BLR is null into :t do execute statement 'grant all "
                      "on \"' || t || '\" to JUAN'; end"));
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        TCuentasEnvio cuentas;
        ASSERT_EQ(ConfirmarHojaVerifactu(*pepe, cuentas), 3);
    }
    auto admin = AbrirComo(base, "SYSDBA", "");
    const QStringList oper =
        Filas(*admin,
              QStringLiteral("select COD_LIBRO, NRO_LINEA from SII_ENVIO_OPER where ID = 1"))
            .split(u'|');
    ASSERT_EQ(oper.size(), 2);
    const QString antes = Estado(*admin);
    ASSERT_TRUE(antes.contains(QStringLiteral("V-0001|-|-|N"))) << S(antes);

    const char* sinPermiso = "no permission";
    const char* sinPeticion = "no ha ido en ninguna petici";
    const char* soloProcedimientos = "solo la escriben los procedimientos de env";
    struct Caso {
        QString sql;
        const char* rol;
        const char* permisos;
    };
    const QString op = QStringLiteral("1, '%1', %2").arg(oper[0], oper[1]);
    const Caso casos[] = {
        // A reply's lines typed into the reply's table, then stored.
        {"execute block as begin insert into SII_ENVIO_RESP_LINEA (ID, COD_LIBRO, "
         "NRO_LINEA_OPER, CLAVE, OPERACION, ESTADO) values (" +
             op + ", 'V-0001', 'Alta', 'Correcto'); execute procedure SII_ENVIO_RESP_LINEAS " + op +
             "; end",
         sinPeticion, sinPeticion},
        {"execute block as begin insert into SII_ENVIO_RESP_LINEA (ID, COD_LIBRO, "
         "NRO_LINEA_OPER, CLAVE, OPERACION, ESTADO, COD_ERROR) values (" +
             op +
             ", 'V-0002', 'Alta', 'Incorrecto', '1100'); execute procedure "
             "SII_ENVIO_RESP_LINEAS " +
             op + "; end",
         sinPeticion, sinPeticion},
        // A reply's line by the line-by-line procedure.
        {"execute procedure SII_ENVIO_RESP_REG_DUP " + op +
             ", 'V-0003', 'Alta', 'Correcto', null, null, null, null",
         sinPeticion, sinPeticion},
        {"execute procedure SII_ENVIO_RESP_REG_DUP " + op +
             ", 'V-0003', 'Alta', 'Incorrecto', '1100', 'x', null, null",
         sinPeticion, sinPeticion},
        // The answer, or the mark of the request, by a statement.
        {QStringLiteral("update SII_ENVIO set RES_ESTADO_REG = 'INCORRECTO' where ID = 1"),
         sinPermiso, soloProcedimientos},
        {QStringLiteral("update SII_ENVIO set RES_ESTADO_REG = 'CORRECTO', EN_PETICION = 'S' "
                        "where ID = 1"),
         sinPermiso, soloProcedimientos},
        {QStringLiteral("execute block as begin update SII_ENVIO set EN_PETICION = 'S' where ID "
                        "= 1; end"),
         sinPermiso, soloProcedimientos},
    };
    for (const char* usuario : {"PEPE", "JUAN"}) {
        auto db = AbrirComo(base, usuario, "PENDREL_USUARIO");
        for (const Caso& caso : casos) {
            SCOPED_TRACE(std::string(usuario) + ": " + S(caso.sql));
            const QString error = ErrorOf([&] { Ejecutar(*db, caso.sql); });
            const char* esperado =
                QLatin1String(usuario) == QLatin1String("PEPE") ? caso.rol : caso.permisos;
            EXPECT_TRUE(error.contains(QString::fromUtf8(esperado))) << S(error);
        }
    }
    EXPECT_EQ(S(Estado(*admin)), S(antes));
}

} // namespace
