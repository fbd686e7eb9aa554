// Two processes confirming the same invoices at the same moment, through a Firebird server that
// the test starts on 127.0.0.1 (support/fbservidor.h): each invoice gets one record, the one its
// row points at, and the process that comes second is refused with a clear message. Before, both
// read the invoice unconfirmed and the second made a record too (an orphan the service would
// refuse the chain after).
#include "datasets/qeldb.h"
#include "platform/rtl/exceptions.h"
#include "support/fbservidor.h"
#include "support/qeldbrows.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Environment variable through which the test hands a child process its work: the database, a line
// break, and the server's password.
constexpr char kHijo[] = "QEL_CONFIRMAR_HIJO";
// Shared by both sides: the test makes this many invoices and each child tries to confirm all of
// them, so the two must agree.
constexpr int kFacturas = 100;

// Pads to five digits, so 1 gives "C-00001". The SQL that makes the copies builds the same number
// with lpad; the child finds its invoices only while both agree.
QString Factura(int i) {
    return QStringLiteral("C-%1").arg(i, 5, 10, QLatin1Char('0'));
}

TEST(ConfirmarCarreraTest, TwoConnectionsConfirmingOneInvoiceMakeOneRecordAndOneRefusal) {
    FbServidor servidor;
    ASSERT_TRUE(servidor.Activo()) << "the test's Firebird server did not start";
    // Whether the two processes really meet on an invoice depends on timing, so the race is run
    // five times, each on a new database.
    for (int vuelta = 1; vuelta <= 5; ++vuelta) {
        SCOPED_TRACE(vuelta);
        const QString base = servidor.NuevaBase();
        ASSERT_FALSE(base.isEmpty());
        {
            // Copies of a small demo invoice of the Verifactu chain, with its breakdown.
            auto db = FbServidor::Abrir(base, servidor.Clave());
            // CONFIRMADO and TBAI_NRO are not among the copied columns, so a copy does not take
            // over the state of V-0002. The enclosing block closes this connection before the
            // children start.
            Ejecutar(*db, QStringLiteral(
                              "execute block as declare i integer = 1; declare n varchar(60); "
                              "begin while (i <= %1) do begin n = 'C-' || lpad(i, 5, '0'); "
                              "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                              "SERIE_FACTURA, NUM_FACTURA, FECHA_EXPEDICION, TIPO_FACT, "
                              "DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, CUOTA_TOTAL, "
                              "IMPORTE_TOTAL) select TIPO_REG, :n, COD_ENTORNO, 'C', "
                              "lpad(:i, 5, '0'), FECHA_EXPEDICION, TIPO_FACT, DESC_OPERACION, "
                              "CP_NIF, CP_RAZON_SOCIAL, CUOTA_TOTAL, IMPORTE_TOTAL from "
                              "SII_FAC_VTA where TIPO_REG = 'P' and NRO_FACTURA = 'V-0002'; "
                              "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
                              "NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
                              "NOEX_CUOTA_REPERCUTIDA) select TIPO_REG, :n, NRO_LINEA, "
                              "NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
                              "NOEX_CUOTA_REPERCUTIDA from SII_FAC_VTA_DGL where TIPO_REG = 'P' "
                              "and NRO_FACTURA = 'V-0002'; i = i + 1; end end")
                              .arg(kFacturas));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHijo), base + u'\n' + servidor.Clave());
        QProcess hijos[2];
        // Both children are started before either is waited for; waiting inside this loop would
        // run them one after the other and there would be no race.
        for (QProcess& h : hijos) {
            h.setProcessEnvironment(env);
            h.start(QCoreApplication::applicationFilePath(), {});
        }
        int confirmadas = 0;
        int rechazadas = 0;
        for (QProcess& h : hijos) {
            // Up to five minutes for each child. QProcess collects the output of the second while
            // the first is waited for.
            ASSERT_TRUE(h.waitForFinished(300000));
            // A refused invoice does not change the exit code; a child ends with another code only
            // when it could not do its work at all.
            EXPECT_EQ(h.exitCode(), 0) << h.readAllStandardError().toStdString();
            const QStringList lineas =
                QString::fromUtf8(h.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            for (const QString& l : lineas) {
                // A child prints one line for each invoice, either exactly "OK" or the text of the
                // refusal.
                if (l == QLatin1String("OK")) {
                    ++confirmadas;
                    continue;
                }
                ++rechazadas;
                // Two refusals are right, depending on the moment: the other process has already
                // finished, or it is still holding the invoice. Another error, such as a bare
                // deadlock message, is counted but fails here.
                EXPECT_TRUE(l.contains(QString::fromUtf8("ya está confirmada")) ||
                            l.contains(QString::fromUtf8("la está cambiando o confirmando otra "
                                                         "conexión")))
                    << l.toStdString();
            }
        }
        // Which child wins is left open: one may confirm 63 and the other 37. Together they make
        // 200 attempts, one success and one refusal for each invoice.
        EXPECT_EQ(confirmadas, kFacturas);
        EXPECT_EQ(rechazadas, kFacturas);
        auto db = FbServidor::Abrir(base, servidor.Clave());
        EXPECT_EQ(Filas(*db, QStringLiteral("select NRO_FACTURA, count(*) from SII_TBAI_NROS "
                                            "group by NRO_FACTURA having count(*) > 1"))
                      .toStdString(),
                  "");
        // The join counts only confirmed invoices whose own number leads to a record made for
        // them. The highest number and the counter must equal that count too: a refused attempt
        // that used up a number would leave 101 in one of them.
        EXPECT_EQ(Filas(*db, QStringLiteral("select count(*), max(n.TBAI_NRO), min(c.ULT_NRO) "
                                            "from SII_FAC_VTA f join SII_TBAI_NROS n on "
                                            "n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = "
                                            "f.TBAI_NRO and n.NRO_FACTURA = f.NRO_FACTURA join "
                                            "SII_TBAI_CONTADOR c on c.COD_ENTORNO = f.COD_ENTORNO "
                                            "where f.NRO_FACTURA starting with 'C-' and "
                                            "f.CONFIRMADO = 'S'"))
                      .toStdString(),
                  QStringLiteral("%1|%1|%1").arg(kFacturas).toStdString());
        // The EXPECT checks do not stop the test, so a failed round ends the loop here.
        if (HasFailure())
            break;
    }
}

} // namespace

// The child process of the test above: confirms every copied invoice in order, each in a
// transaction of its own, and prints "OK" or the refusal for each.
int ConfirmarHijo() {
    // Without the variable the split gives a single empty part, and the child ends with 2 before
    // opening anything.
    const QStringList partes = qEnvironmentVariable(kHijo).split(u'\n');
    if (partes.size() != 2)
        return 2;
    try {
        auto db = FbServidor::Abrir(partes[0], partes[1]);
        TModoPendrel modo;
        TEntornoPendrel entorno(*db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
        entorno.CargarEntorno(QStringLiteral("VERIFACTU_PRUEBA"));
        // The context only points at the three objects above, so they have to outlive the loop.
        TContextoFacturaEmitida c;
        c.Db = db.get();
        c.Entorno = &entorno;
        c.Modo = &modo;
        // Both children go through the invoices in the same order, which keeps them meeting on the
        // same ones.
        for (int i = 1; i <= kFacturas; ++i) {
            try {
                // Returning means confirmed; a refusal arrives as an exception, caught inside the
                // loop so that the next invoice is still tried.
                TFormFacturaEmitida::Confirmar(c, db->RWTransaction(), QStringLiteral("P"),
                                               Factura(i), -1);
                std::printf("OK\n");
            } catch (const Exception& e) {
                // The message is folded into a single line, because the parent counts lines and
                // one with a line break would count as two refusals.
                std::printf("%s\n", e.Message().simplified().toUtf8().constData());
            }
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        // Reached when opening the database or loading the environment fails; the parent shows
        // this text next to the exit code.
        std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    return 0;
}
