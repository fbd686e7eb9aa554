// A sheet line takes the service's answer only from the reply's procedures, and only while its
// operation waits for the reply of a request it went in: neither the role PENDREL_USUARIO nor a
// user holding every grant on every table marks a record that was never sent as sent (or as
// refused) through the reply's procedures, changes the answer of an operation whose exchange is
// over, nor writes a line's answer or the operation's wait by a statement.
#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "hojarol.h"
#include "support/errorof.h"
#include "support/localtaxservice.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "webservices/qelws.h"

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
                                    "SII_TBAI_NROS order by COD_ENTORNO, TBAI_NRO")) +
           u'#' +
           Filas(db, QStringLiteral("select COD_LIBRO, NRO_LINEA, ENVIO_ESTADO, ESPERA_RESPUESTA "
                                    "from SII_ENVIO_OPER order by ID, COD_LIBRO, NRO_LINEA"));
}

struct Caso {
    QString sql;
    const char* rol;      // what PEPE is told
    const char* permisos; // what JUAN is told
};

// Runs every case as PEPE and as JUAN; each must be refused with its message.
void Atacar(const TestDatabase& base, const Caso* casos, size_t n) {
    for (const char* usuario : {"PEPE", "JUAN"}) {
        auto db = AbrirComo(base, usuario, "PENDREL_USUARIO");
        for (size_t i = 0; i < n; ++i) {
            const Caso& caso = casos[i];
            SCOPED_TRACE(std::string(usuario) + ": " + S(caso.sql));
            const QString error = ErrorOf([&] { Ejecutar(*db, caso.sql); });
            const char* esperado =
                QLatin1String(usuario) == QLatin1String("PEPE") ? caso.rol : caso.permisos;
            EXPECT_TRUE(error.contains(QString::fromUtf8(esperado))) << S(error);
        }
    }
}

TEST(RespuestaSoloEnviadoTest, NoUserGivesAnAnswerToALineThatNeverWentInARequest) {
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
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
    Atacar(base, casos, std::size(casos));
    EXPECT_EQ(S(Estado(*admin)), S(antes));
}

// Once the reply of an exchange is stored and the operation closed, a reply given by hand
// changes none of its lines, whichever it names; reading the stored reply again ("Tratar
// resultado") as the role finds the states it gives and leaves everything as it was.
TEST(RespuestaSoloEnviadoTest, AClosedOperationTakesNoOtherAnswer) {
    // The local service's authority is unknown to the system.
    struct SinVerificar {
        SinVerificar() { SetVar("SSL_SIN_VERIFICAR", "S"); }
        ~SinVerificar() { SetVar("SSL_SIN_VERIFICAR", ""); }
    } sinVerificar;
    LocalTaxService servicio;
    servicio.Rechazar(QStringLiteral("V-0002"));
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    ExecSql(base, "update WS set URL_BASE = '" + servicio.Url(QStringLiteral("verifactu")) +
                      "' where CODIGO = 'VERIFACTU'");
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        TCuentasEnvio cuentas;
        ASSERT_EQ(ConfirmarHojaVerifactu(*pepe, cuentas, true), 3);
        EXPECT_EQ(cuentas.RegsEnvOK, 2);
    }
    ASSERT_EQ(servicio.Requests().size(), 1);
    auto admin = AbrirComo(base, "SYSDBA", "");
    const QStringList oper =
        Filas(*admin, QStringLiteral("select COD_LIBRO, NRO_LINEA, ID_RESULTADO from "
                                     "SII_ENVIO_OPER where ID = 1"))
            .split(u'|');
    ASSERT_EQ(oper.size(), 3);
    const QString antes = Estado(*admin);
    ASSERT_TRUE(antes.contains(QStringLiteral("V-0001|CORRECTO|-|S"))) << S(antes);
    ASSERT_TRUE(antes.contains(QStringLiteral("V-0002|INCORRECTO|"))) << S(antes);
    ASSERT_TRUE(antes.contains(QStringLiteral("|PARCIALMENTECORRECTO|N"))) << S(antes);

    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        const QStringList intercambio =
            Filas(*pepe, "select COD_WS, COD_OP from WS_RESULTADO where ID = " + oper[2])
                .split(u'|');
        ASSERT_EQ(intercambio.size(), 2);
        TIBTransaction* tr = pepe->RWTransaction();
        TQelWS ws(tr, intercambio[0], intercambio[1], nullptr, nullptr, TQelWS::kCommitRetaining);
        TQelVarSL valores;
        valores.SetValorByName(QStringLiteral("ID"), Variant(1));
        valores.SetValorByName(QStringLiteral("COD_LIBRO"), Variant(oper[0]));
        valores.SetValorByName(QStringLiteral("NRO_LINEA"), Variant(oper[1].toInt()));
        valores.SetValorByName(QStringLiteral("ID_RESULTADO"), Variant(oper[2].toInt()));
        const QString datos =
            Filas(*pepe, "select DATOS_RECEP from WS_RESULTADO where ID = " + oper[2]);
        EXPECT_EQ(ErrorOf([&] { ws.Leer(datos, false, &valores); }), QString());
        if (tr->Active())
            tr->Commit();
    }
    EXPECT_EQ(S(Estado(*admin)), S(antes));

    const char* sinPermiso = "no permission";
    const char* cerrada = "no espera respuesta del servicio";
    const char* soloProcedimientos = "solo la escriben los procedimientos de env";
    const QString op = QStringLiteral("1, '%1', %2").arg(oper[0], oper[1]);
    const Caso casos[] = {
        // The refused record accepted, the accepted one refused, by the reply's procedures.
        {"execute procedure SII_ENVIO_RESP_REG_DUP " + op +
             ", 'V-0002', 'Alta', 'Correcto', null, null, null, null",
         cerrada, cerrada},
        {"execute procedure SII_ENVIO_RESP_REG_DUP " + op +
             ", 'V-0001', 'Alta', 'Incorrecto', '1100', 'x', null, null",
         cerrada, cerrada},
        {"execute block as begin insert into SII_ENVIO_RESP_LINEA (ID, COD_LIBRO, "
         "NRO_LINEA_OPER, CLAVE, OPERACION, ESTADO, COD_ERROR) values (" +
             op +
             ", 'V-0003', 'Alta', 'Incorrecto', '1100'); execute procedure "
             "SII_ENVIO_RESP_LINEAS " +
             op + "; end",
         cerrada, cerrada},
        // The operation put back to waiting by a statement.
        {QStringLiteral("update SII_ENVIO_OPER set ESPERA_RESPUESTA = 'S' where ID = 1"),
         sinPermiso, soloProcedimientos},
        {"insert into SII_ENVIO_OPER (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER, ESPERA_RESPUESTA) "
         "values (1, '" +
             oper[0] + "', 99, 'A0', 'S')",
         soloProcedimientos, soloProcedimientos},
    };
    Atacar(base, casos, std::size(casos));
    EXPECT_EQ(S(Estado(*admin)), S(antes));
}

} // namespace
