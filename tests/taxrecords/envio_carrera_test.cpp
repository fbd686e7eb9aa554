// Two processes sending one sheet at the same moment, through a Firebird server that the test
// starts on 127.0.0.1 (support/fbservidor.h). Twenty times: each record reaches the service
// once, the accepted reply is stored once with its code, and the process that comes second is
// told the sheet is taken or finds nothing left to send.
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "support/faultproxy.h"
#include "support/fbservidor.h"
#include "support/localtaxservice.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/enviohoja.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr char kHijo[] = "QEL_ENVIO_HIJO";

std::unique_ptr<TQelDB> Abrir(const QString& nombre, const QString& clave) {
    return FbServidor::Abrir(nombre, clave);
}

TContextoEnvio Contexto(TQelDB& db, const TEntornoPendrel& entorno, const TModoPendrel& modo) {
    TContextoEnvio c;
    c.Db = &db;
    c.Entorno = &entorno;
    c.Modo = &modo;
    return c;
}

TEST(EnvioCarreraTest, TwoProcessesSendingOneSheetSendEachRecordOnce) {
    FbServidor servidor;
    ASSERT_TRUE(servidor.Activo()) << "the test's Firebird server did not start";
    int ganadores = 0;
    for (int vuelta = 1; vuelta <= 20; ++vuelta) {
        SCOPED_TRACE(vuelta);
        // A service of its own each time: the records are new to it.
        LocalTaxService servicio(0, false);
        FaultProxy proxy(quint16(QUrl(servicio.Url(QStringLiteral("verifactu"))).port()));
        const QString base = servidor.NuevaBase();
        ASSERT_FALSE(base.isEmpty());
        int id = 0;
        {
            auto db = Abrir(base, servidor.Clave());
            Ejecutar(*db, "update WS set URL_BASE = '" + proxy.Url(QStringLiteral("verifactu")) +
                              "' where CODIGO = 'VERIFACTU'");
            id = Filas(*db, QStringLiteral("select gen_id(GEN_SII_ENVIO_CAB, 1) from "
                                           "RDB$DATABASE"))
                     .toInt();
            Ejecutar(*db, QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (%1, "
                                         "'VERIFACTU_PRUEBA')")
                              .arg(id));
            Ejecutar(*db, QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id));
            TModoPendrel modo;
            TEntornoPendrel entorno(*db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
            entorno.CargarEntorno(QStringLiteral("VERIFACTU_PRUEBA"));
            TCuentasEnvio cuentas;
            ASSERT_EQ(TEnvioHoja::ConfirmarEnviar(Contexto(*db, entorno, modo), nullptr,
                                                  db->RWTransaction(), id, true, false, cuentas,
                                                  false, true),
                      3);
        }
        // The reply is held a moment, so that both processes are sending at once.
        proxy.Encolar({FaultProxy::Fallo::Retener, 300, {}}, 2);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHijo),
                   base + u'\n' + servidor.Clave() + u'\n' + QString::number(id));
        QProcess hijos[2];
        for (QProcess& h : hijos) {
            h.setProcessEnvironment(env);
            h.start(QCoreApplication::applicationFilePath(), {});
        }
        QStringList salidas;
        for (QProcess& h : hijos) {
            ASSERT_TRUE(h.waitForFinished(120000));
            EXPECT_EQ(h.exitCode(), 0) << h.readAllStandardError().toStdString();
            salidas << QString::fromUtf8(h.readAllStandardOutput()).trimmed();
        }
        salidas.sort();
        // One sends the three records; the other finds the sheet taken or nothing left.
        int enviados = 0;
        for (const QString& s : salidas) {
            if (s == QLatin1String("3 3"))
                ++enviados;
            else
                EXPECT_TRUE(s == QLatin1String("0 0") ||
                            s == QStringLiteral("La hoja %1 se está enviando desde otra "
                                                "conexión; espere a que termine.")
                                     .arg(id))
                    << s.toStdString();
        }
        EXPECT_EQ(enviados, 1) << salidas.join(u'/').toStdString();
        ganadores += enviados;
        for (const char* nro : {"V-0001", "V-0002", "V-0003"})
            EXPECT_EQ(servicio.VecesRecibido(QString::fromLatin1(nro)), 1) << nro;
        auto db = Abrir(base, servidor.Clave());
        EXPECT_EQ(Filas(*db, QStringLiteral("select o.ENVIO_ESTADO, o.ENVIO_CODIGO, r.TIPO from "
                                            "SII_ENVIO_OPER o join WS_RESULTADO r on r.ID = "
                                            "o.ID_RESULTADO where o.ID = %1")
                                 .arg(id))
                      .toStdString(),
                  "CORRECTO|A-100001QELVO|OK");
        EXPECT_EQ(Filas(*db, QStringLiteral("select count(*) from WS_RESULTADO")).toStdString(),
                  "1");
        EXPECT_EQ(Filas(*db, QStringLiteral("select count(*) from SII_FAC_VTA where COD_ENTORNO "
                                            "= 'VERIFACTU_PRUEBA' and ENVIADO = 'S'"))
                      .toStdString(),
                  "3");
        if (HasFailure())
            break;
    }
    EXPECT_EQ(ganadores, 20);
}

} // namespace

// The child process of the test above: sends the sheet the environment names and prints the
// record total and the accepted count, or the error.
int EnvioHijo() {
    const QStringList partes = qEnvironmentVariable(kHijo).split(u'\n');
    if (partes.size() != 3)
        return 2;
    try {
        auto db = Abrir(partes[0], partes[1]);
        TModoPendrel modo;
        TEntornoPendrel entorno(*db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
        entorno.CargarEntorno(QStringLiteral("VERIFACTU_PRUEBA"));
        TCuentasEnvio cuentas;
        const int total =
            TEnvioHoja::ConfirmarEnviar(Contexto(*db, entorno, modo), nullptr, db->RWTransaction(),
                                        partes[2].toInt(), false, true, cuentas, false, true);
        std::printf("%d %d\n", total, cuentas.RegsEnvOK);
    } catch (const Exception& e) {
        std::printf("%s\n", e.Message().toUtf8().constData());
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
    return 0;
}
