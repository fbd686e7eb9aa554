// A header's totals are what its records send, for an ordinary user of the role PENDREL_USUARIO
// writing plain statements: an exempt or not-subject line of an issued invoice carries no tax,
// however it was written, and its header and its Verifactu record (the XML and the chained
// text) count none; a header whose amounts were put out of step under TRG_OFF, the total tax
// among them, is refused when it is confirmed; a received invoice's total adds its REAGYP
// compensation and keeps a typed total until its lines change, and its SII record sends it.
#include "hojarol.h"

#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "fbaccess/ibdatabase.h"
#include "platform/certstore/opensslinit.h"
#include "support/errorof.h"
#include "support/localtaxservice.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/sending/enviohoja.h"
#include "webservices/taxformats.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

std::string Motivo(const QString& error) {
    return S(MotivoSii(error));
}

void ConfirmarVerifactu(TQelDB& db, const QString& factura) {
    TModoPendrel modo;
    TEntornoPendrel entorno(db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
    entorno.CargarEntorno(QStringLiteral("VERIFACTU_PRUEBA"));
    TContextoFacturaEmitida ctx;
    ctx.Db = &db;
    ctx.Entorno = &entorno;
    ctx.Modo = &modo;
    TFormFacturaEmitida::Confirmar(ctx, db.RWTransaction(), QStringLiteral("P"), factura, -1);
}

const char kCabecera[] = "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                         "SERIE_FACTURA, FECHA_EXPEDICION, DESC_OPERACION, CP_NIF, "
                         "CP_RAZON_SOCIAL) values ('P', '%1', 'VERIFACTU_PRUEBA', 'X', "
                         "'2024-05-01', 'Venta', 'A48123459', 'Cliente')";
// Amounts as the records write them (the database's text of the column).
const char kTotales[] = "select BASE_IMPONIBLE || '', CUOTA_IVA || '', CUOTA_RE || '', "
                        "CUOTA_TOTAL || '', IMPORTE_TOTAL || '' from SII_FAC_VTA where "
                        "NRO_FACTURA = '%1'";
const char kCuotasLineas[] =
    "select NOEX_CUOTA_REPERCUTIDA || '', NOEX_CUOTA_RECARGO_EQUIV || '' from "
    "SII_FAC_VTA_DGL where NRO_FACTURA = '%1' order by NRO_LINEA";

// Each way a line gets its cause (or loses it), written by the role: the header counts what
// the records send (the base of an exempt line, the amount of one not subject, the taxes of the
// others) and the line keeps no tax it does not charge. The exempt invoice of 100 typed with 21
// of tax is confirmed into a Verifactu record whose XML and chained text say 0.00 and 100.00.
TEST(CabeceraEnviadaTest, ExemptAndNotSubjectLinesCarryNoTaxInTheHeaderNorInTheRecord) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    struct Caso {
        const char* nombre;
        std::vector<const char*> sqls; // %1 the invoice
        const char* totales;           // base, tax, surcharge, total tax, total
        const char* cuotas;            // the lines' tax and surcharge
    };
    const char* linea = "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
                        "EXENTA_CAUSA, NOSUJ_CAUSA, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
                        "NOEX_CUOTA_REPERCUTIDA, NOEX_TIPO_RECARGO_EQUIV, "
                        "NOEX_CUOTA_RECARGO_EQUIV, NOSUJ_IMPORTE, TRG_OFF) values ('P', '%1', ";
    const Caso casos[] = {
        {"exenta con la cuota de su tipo",
         {"1, 'E1', null, 21, 100.00, 21.00, null, null, null, 'N')"},
         "100.00|0.00|0.00|0.00|100.00",
         "-|-"},
        {"causa elegida después del tipo y el recargo",
         {"1, null, null, 21, 100.00, 21.00, 5.2, 5.20, null, 'N')",
          "update SII_FAC_VTA_DGL set EXENTA_CAUSA = 'E1' where NRO_FACTURA = '%1'"},
         "100.00|0.00|0.00|0.00|100.00",
         "-|-"},
        {"no sujeta con cuota",
         {"1, null, 'N1', 21, 80.00, 16.80, null, null, 80.00, 'N')"},
         "0.00|0.00|0.00|0.00|80.00",
         "-|-"},
        {"sujeta, exenta y no sujeta",
         {"1, null, null, 21, 100.00, 21.00, null, null, null, 'N')",
          "2, 'E2', null, 21, 50.00, 10.50, null, null, null, 'N')",
          "3, null, 'N2', 21, 30.00, 6.30, null, null, 30.00, 'N')"},
         "150.00|21.00|0.00|21.00|201.00",
         "21.00|-;-|-;-|-"},
        {"una causa vacía no es causa",
         {"1, '', ' ', 21, 100.00, 21.00, null, null, null, 'N')"},
         "100.00|21.00|0.00|21.00|121.00",
         "21.00|-"},
        {"causa quitada",
         {"1, 'E1', null, 21, 100.00, 21.00, null, null, null, 'N')",
          "update SII_FAC_VTA_DGL set EXENTA_CAUSA = null, NOEX_CUOTA_REPERCUTIDA = 21 where "
          "NRO_FACTURA = '%1'"},
         "100.00|21.00|0.00|21.00|121.00",
         "21.00|-"},
        {"escrita como una importación y recalculada",
         {"1, 'E1', null, 21, 100.00, 21.00, null, null, null, 'S')",
          "update SII_FAC_VTA set RECALCULAR = 'S' where NRO_FACTURA = '%1'"},
         "100.00|0.00|0.00|0.00|100.00",
         "-|-"},
    };
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString nro = QStringLiteral("X-%1").arg(++n);
        Ejecutar(*pepe, QString::fromLatin1(kCabecera).arg(nro));
        for (const char* sql : c.sqls) {
            const QString texto = QString::fromLatin1(sql).startsWith(QLatin1String("update"))
                                      ? QString::fromLatin1(sql)
                                      : QString::fromLatin1(linea) + QString::fromLatin1(sql);
            Ejecutar(*pepe, texto.arg(nro));
        }
        EXPECT_EQ(S(Filas(*pepe, QString::fromLatin1(kTotales).arg(nro))), c.totales);
        EXPECT_EQ(S(Filas(*pepe, QString::fromLatin1(kCuotasLineas).arg(nro))), c.cuotas);
    }

    // The exempt invoice as the service reads it.
    ConfirmarVerifactu(*pepe, QStringLiteral("X-1"));
    auto admin = AbrirComo(base, "SYSDBA", "");
    const QString xml =
        Filas(*admin, QStringLiteral("select XML from SII_TBAI_NROS where NRO_FACTURA = 'X-1'"));
    EXPECT_TRUE(ValidXml(xml, "verifactu/SuministroInformacion.xsd")) << S(xml);
    EXPECT_TRUE(xml.contains(QLatin1String("<sf:OperacionExenta>E1</sf:OperacionExenta>")));
    EXPECT_TRUE(xml.contains(QLatin1String(
        "<sf:BaseImponibleOimporteNoSujeto>100.00</sf:BaseImponibleOimporteNoSujeto>")));
    EXPECT_FALSE(xml.contains(QLatin1String("CuotaRepercutida"))) << S(xml);
    EXPECT_TRUE(xml.contains(QLatin1String("<sf:CuotaTotal>0.00</sf:CuotaTotal>"))) << S(xml);
    EXPECT_TRUE(xml.contains(QLatin1String("<sf:ImporteTotal>100.00</sf:ImporteTotal>")));
    const QString cadena =
        Filas(*admin,
              QStringLiteral("select HUELLA_CADENA from SII_TBAI_NROS where NRO_FACTURA = 'X-1'"));
    EXPECT_TRUE(cadena.contains(QLatin1String("&CuotaTotal=0.00&ImporteTotal=100.00&")))
        << S(cadena);
    EXPECT_TRUE(xml.contains(QLatin1String("<sf:Huella>") +
                             Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS "
                                                          "where NRO_FACTURA = 'X-1'")) +
                             QLatin1String("</sf:Huella>")));
}

// The role puts one amount of a header out of step under TRG_OFF and switches the triggers on
// again: whichever amount it is (the total tax that the Verifactu record chains among them), the
// confirmation is refused naming both figures, and nothing is numbered. Saved again through its
// lines, the header agrees and is confirmed.
TEST(CabeceraEnviadaTest, AHeaderWithAnyAmountOutOfStepIsNotConfirmed) {
    struct Caso {
        const char* columna;
        const char* cabecera; // the header's figures in the message
    };
    const Caso casos[] = {
        {"CUOTA_TOTAL", "base 100.00, cuota 21.00, recargo 0.00, cuota total 99.00, total 121.00"},
        {"IMPORTE_TOTAL", "base 100.00, cuota 21.00, recargo 0.00, cuota total 21.00, total 99.00"},
        {"CUOTA_IVA", "base 100.00, cuota 99.00, recargo 0.00, cuota total 21.00, total 121.00"},
        {"CUOTA_RE", "base 100.00, cuota 21.00, recargo 99.00, cuota total 21.00, total 121.00"},
        {"BASE_IMPONIBLE",
         "base 99.00, cuota 21.00, recargo 0.00, cuota total 21.00, total 121.00"},
    };
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    Ejecutar(*pepe, QString::fromLatin1(kCabecera).arg(QLatin1String("Y-1")));
    Ejecutar(*pepe, QStringLiteral("insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, "
                                   "NRO_LINEA, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
                                   "NOEX_CUOTA_REPERCUTIDA) values ('P', 'Y-1', 1, 21, 100, 21)"));
    ASSERT_EQ(S(Filas(*pepe, QString::fromLatin1(kTotales).arg(QLatin1String("Y-1")))),
              "100.00|21.00|0.00|21.00|121.00");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.columna);
        Ejecutar(*pepe, QStringLiteral("update SII_FAC_VTA set TRG_OFF = 'S', %1 = 99.00 where "
                                       "NRO_FACTURA = 'Y-1'")
                            .arg(QLatin1String(c.columna)));
        Ejecutar(*pepe, QStringLiteral("update SII_FAC_VTA set TRG_OFF = 'N' where NRO_FACTURA = "
                                       "'Y-1'"));
        const QString error = ErrorOf([&] { ConfirmarVerifactu(*pepe, QStringLiteral("Y-1")); });
        EXPECT_EQ(Motivo(error),
                  "No se puede confirmar la factura Y-1: su cabecera (" + std::string(c.cabecera) +
                      ") no cuadra con sus líneas (base 100.00, cuota 21.00, recargo 0.00, cuota "
                      "total 21.00, total 121.00).");
        EXPECT_EQ(S(Filas(*pepe, QStringLiteral("select CONFIRMADO, coalesce(TBAI_NRO, 0) from "
                                                "SII_FAC_VTA where NRO_FACTURA = 'Y-1'"))),
                  "N|0");
        EXPECT_EQ(S(Filas(*pepe, QStringLiteral("select count(*) from SII_TBAI_NROS"))), "0");
        // The line saved again brings the header back in step.
        Ejecutar(*pepe, QStringLiteral("update SII_FAC_VTA_DGL set TRG_OFF = 'N' where "
                                       "NRO_FACTURA = 'Y-1'"));
        ASSERT_EQ(S(Filas(*pepe, QString::fromLatin1(kTotales).arg(QLatin1String("Y-1")))),
                  "100.00|21.00|0.00|21.00|121.00");
    }
    ConfirmarVerifactu(*pepe, QStringLiteral("Y-1"));
    EXPECT_EQ(S(Filas(*pepe, QStringLiteral("select CONFIRMADO from SII_FAC_VTA where "
                                            "NRO_FACTURA = 'Y-1'"))),
              "S");
}

// Received invoices of the role, sent to the local immediate VAT ledger service: a receipt of
// 1000 with 120 of REAGYP compensation is booked and sent as 1120; a total typed on a header
// stays as typed (the check of the confirmation lets it through) until its lines change, also
// when a copy of the header read before that change is saved afterwards.
TEST(CabeceraEnviadaTest, AReceivedInvoiceTotalAddsItsCompensationAndKeepsATypedTotal) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    LoadOpenSSLProviders();
    LocalTaxService servicio;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray tmpAnterior = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    SetVar("SSL_SIN_VERIFICAR", "S");
    TEnvioHoja::SetAbrirFichero([](const QString&) {});
    struct Restaurar {
        QByteArray tmp;
        ~Restaurar() {
            TEnvioHoja::SetAbrirFichero({});
            SetVar("SSL_SIN_VERIFICAR", "");
            qputenv("TMPDIR", tmp);
        }
    } restaurar{tmpAnterior};

    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    {
        auto admin = AbrirComo(base, "SYSDBA", "");
        Ejecutar(*admin,
                 "update WS set URL_BASE = '" + servicio.Url("sii") + "' where CODIGO = 'SII'");
        Ejecutar(*admin, QStringLiteral("update SII_ENVIO_CONFIG set COD_WS = 'SII', COD_WS_OP = "
                                        "'RECIBIDAS' where COD_ENTORNO = 'VIV240' and COD_LIBRO "
                                        "= '240_2' and TIPO_OPER = 'A00'"));
        // The sheet holds these two invoices only.
        Ejecutar(*admin, QStringLiteral("delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'"));
    }
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    // Purchases under the REAGYP regime (key 02), the only one whose records carry the
    // compensation.
    const char* cabecera = "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                           "NRO_FACTURA_EMISOR, FECHA_EXPEDICION, DESC_OPERACION, "
                           "CP_RAZON_SOCIAL, CP_NIF, CLAVE_REG_ESP_1) values ('P', '%1', "
                           "'VIV240', 'AGR-%1', '2024-06-03', 'Compra de fruta', 'Huerta del "
                           "Norte', 'A48123459', '02')";
    const char* linea = "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, BASE_IMPONIBLE, "
                        "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE, "
                        "PORC_COMPENSACION_REAGYP, IMPORTE_COMPENSACION_REAGYP) values ('P', "
                        "'%1', %2, 0, 0, 0, 12, %3)";
    auto totales = [&](const char* nro) {
        return S(
            Filas(*pepe, QStringLiteral("select BASE_IMPONIBLE || '', CUOTA_SOPORTADA || '', "
                                        "IMPORTE_TOTAL || '' from SII_FAC_COM where NRO_FACTURA "
                                        "= '%1'")
                             .arg(QLatin1String(nro))));
    };
    for (const char* nro : {"R-1", "R-2"}) {
        Ejecutar(*pepe, QString::fromLatin1(cabecera).arg(QLatin1String(nro)));
        Ejecutar(*pepe, QString::fromLatin1(linea).arg(QLatin1String(nro), "1000", "120"));
    }
    EXPECT_EQ(totales("R-1"), "1000.00|0.00|1120.00");

    // A total typed on the header stays as typed.
    Ejecutar(*pepe, QStringLiteral("update SII_FAC_COM set IMPORTE_TOTAL = 1130.50 where "
                                   "NRO_FACTURA = 'R-2'"));
    EXPECT_EQ(totales("R-2"), "1000.00|0.00|1130.50");
    // Its lines change: the header takes their total.
    Ejecutar(*pepe, QStringLiteral("update SII_FAC_COM_DGL set BASE_IMPONIBLE = 900, "
                                   "IMPORTE_COMPENSACION_REAGYP = 108 where NRO_FACTURA = 'R-2'"));
    EXPECT_EQ(totales("R-2"), "900.00|0.00|1008.00");
    // A copy of the header read before that change, saved with its old total: the lines' total.
    Ejecutar(*pepe, QStringLiteral("update SII_FAC_COM set DESC_OPERACION = 'Fruta', "
                                   "IMPORTE_TOTAL = 1130.50, FECHA_MODIF = FECHA_MODIF - 1 where "
                                   "NRO_FACTURA = 'R-2'"));
    EXPECT_EQ(totales("R-2"), "900.00|0.00|1008.00");
    // Typed again on the current header: kept, and confirmed as typed.
    Ejecutar(*pepe, QStringLiteral("update SII_FAC_COM set IMPORTE_TOTAL = 1010.25 where "
                                   "NRO_FACTURA = 'R-2'"));
    EXPECT_EQ(totales("R-2"), "900.00|0.00|1010.25");

    // Both sent on one sheet by the role.
    Ejecutar(*pepe, QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values "
                                   "(1, 'VIV240', '240_2')"));
    Ejecutar(*pepe, QStringLiteral("execute procedure SII_ENVIO_CAL 1"));
    TModoPendrel modo;
    TEntornoPendrel entorno(*pepe, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
    entorno.CargarEntorno(QStringLiteral("VIV240"));
    TContextoEnvio ctx;
    ctx.Db = pepe.get();
    ctx.Entorno = &entorno;
    ctx.Modo = &modo;
    TCuentasEnvio cuentas;
    EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(ctx, nullptr, pepe->RWTransaction(), 1, true, true,
                                          cuentas, false, true),
              2);
    EXPECT_EQ(
        S(Filas(*pepe, QStringLiteral("select NRO_FACTURA, CONFIRMADO, IMPORTE_TOTAL || '' from "
                                      "SII_FAC_COM where NRO_FACTURA starting with 'R-' "
                                      "order by 1"))),
        "R-1|S|1120.00;R-2|S|1010.25");
    const QList<TestRequest> peticiones = servicio.Requests();
    ASSERT_EQ(peticiones.size(), 1);
    const QByteArray cuerpo = LocalTaxService::CuerpoSoap(peticiones[0].Body);
    EXPECT_TRUE(ValidXml(QString::fromUtf8(cuerpo), "sii/SuministroLR.xsd")) << cuerpo.data();
    const QString texto = QString::fromUtf8(cuerpo);
    const qsizetype r2 = texto.indexOf(QLatin1String("AGR-R-2"));
    ASSERT_GT(r2, 0);
    EXPECT_EQ(texto.left(r2).count(QLatin1String("<sii:ImporteTotal>1120.00</sii:ImporteTotal>")),
              1)
        << cuerpo.data();
    EXPECT_EQ(texto.mid(r2).count(QLatin1String("<sii:ImporteTotal>1010.25</sii:ImporteTotal>")), 1)
        << cuerpo.data();
    EXPECT_TRUE(texto.contains(
        QLatin1String("<sii:ImporteCompensacionREAGYP>120.00</sii:ImporteCompensacionREAGYP>")));
}

} // namespace
