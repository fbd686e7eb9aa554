// Collections, payments and cash amounts sent from submission sheets to the local immediate VAT
// ledger service (HTTPS on 127.0.0.1), in both models: the requests and replies are valid
// against the SII schemas, each reply line reaches its record (a refused collection, a cash
// amount of a foreign counterpart), a refused record goes into the next sheet, and a cash
// amount whose reply was lost is read as accepted when the service answers it as a duplicate.
// Withdrawals: in each book whose service has one (issued invoices not chained, received
// invoices, cash amounts) a record sent and then annulled is withdrawn by the next sheet, one
// never sent goes on no sheet, an un-annulled withdrawn record is sent again as new; a refused
// withdrawal keeps the service's error and is sent again, a lost reply is recovered.
#include "taxrecords/sending/enviohoja.h"

#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "support/errorof.h"
#include "support/localtaxservice.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "webservices/taxformats.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

struct SinVentana : TEnvioVentana {
    void TextoEstado(const QString&) override {}
    void Ocupado(bool) override {}
    void Mensaje(const QString& t) override { mensajes << t; }
    bool Preguntar(const QString&) override { return true; }
    QStringList mensajes;
};

struct Conexion {
    Conexion(const QString& path, const char* entorno) {
        db = std::make_unique<TQelDB>(path, TestDatabase::user(), QString(), QString(), QString(),
                                      true, false);
        env = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                QStringLiteral("9.8.7"));
        env->CargarEntorno(QString::fromLatin1(entorno));
    }
    TContextoEnvio Contexto() const {
        TContextoEnvio c;
        c.Db = db.get();
        c.Entorno = env.get();
        c.Modo = &modo;
        return c;
    }
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> env;
};

class OtrosLibrosSiiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadOpenSSLProviders(); }
    void SetUp() override {
        SetVar("SSL_SIN_VERIFICAR", "S");
        servicio_ = std::make_unique<LocalTaxService>();
        ASSERT_TRUE(temp_.isValid());
        tmpAnterior_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        TEnvioHoja::SetAbrirFichero([](const QString&) {});
        // The demo sends VIV240's received invoices to Bizkaia's LROE; here they go to the
        // immediate VAT ledger service, with its withdrawal.
        Preparar({"update WS set URL_BASE = '" + servicio_->Url("sii") + "' where CODIGO = 'SII'",
                  "update SII_ENVIO_CONFIG set COD_WS = 'SII', COD_WS_OP = 'RECIBIDAS' where "
                  "COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2' and TIPO_OPER = 'A00'",
                  "update or insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, "
                  "COD_WS, COD_WS_OP) values ('VIV240', 'AN0', '240_2', 'SII', 'BAJA_RECIBIDAS') "
                  "matching (COD_ENTORNO, TIPO_OPER, COD_LIBRO)"});
    }
    void TearDown() override {
        TEnvioHoja::SetAbrirFichero({});
        qputenv("TMPDIR", tmpAnterior_);
        conexiones_.clear();
        servicio_.reset();
        SetVar("SSL_SIN_VERIFICAR", "");
    }
    void Preparar(const QStringList& sqls) {
        Conexion c(file_.path(), "");
        for (const QString& sql : sqls) {
            TQelQueryLease q(*c.db);
            q->SetSQLText(sql);
            q->ExecSQL();
        }
    }
    QString Rows(const QString& sql) {
        Conexion c(file_.path(), "");
        TQelQueryLease lease(*c.db);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QStringList rows;
        for (; !q->Eof(); q->Next()) {
            QStringList columns;
            for (int i = 0; i < q->FieldCount(); ++i) {
                TField* f = q->Fields()[i];
                columns << (f->IsNull() ? QStringLiteral("-") : f->AsString().trimmed());
            }
            rows << columns.join('|');
        }
        return rows.join(';');
    }
    int Hoja(const char* entorno, const char* libros) {
        const int id = Rows("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE").toInt();
        Preparar({QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, "
                                 "'%2', '%3')")
                      .arg(id)
                      .arg(QLatin1String(entorno), QLatin1String(libros)),
                  QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id)});
        return id;
    }
    int Enviar(const char* entorno, int id, TCuentasEnvio& cuentas) {
        conexiones_.push_back(std::make_unique<Conexion>(file_.path(), entorno));
        Conexion& c = *conexiones_.back();
        return TEnvioHoja::ConfirmarEnviar(c.Contexto(), &ventana_, c.db->RWTransaction(), id, true,
                                           true, cuentas, false, true);
    }
    QString Estados(int id) {
        return Rows(QStringLiteral("select COD_LIBRO, coalesce(NRO_FAC_VTA, NRO_FAC_COM, "
                                   "COD_TERCERO), RES_ESTADO_REG from SII_ENVIO where ID = %1 "
                                   "order by COD_LIBRO, NRO_LINEA")
                        .arg(id));
    }

    TestDatabase file_;
    std::unique_ptr<LocalTaxService> servicio_;
    std::vector<std::unique_ptr<Conexion>> conexiones_;
    SinVentana ventana_;
    QTemporaryDir temp_;
    QByteArray tmpAnterior_;
};

TEST_F(OtrosLibrosSiiTest, CollectionsPaymentsAndCashAmountsInBothModels) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // Model "240": the demo records of the TicketBAI environment; one collection is refused.
    servicio_->Rechazar("T-0002");
    TCuentasEnvio cuentas;
    const int viv = Hoja("VIV240", "240_5_1,240_5_2,240_6_1");
    EXPECT_EQ(Enviar("VIV240", viv, cuentas), 5);
    EXPECT_EQ(cuentas.RegsEnvOK, 4);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    EXPECT_EQ(S(Estados(viv)), "240_5_1|T-0002|INCORRECTO;240_5_1|T-0001|CORRECTO;"
                               "240_5_1|T-0001|CORRECTO;240_5_2|FR-2024-001|CORRECTO;"
                               "240_6_1|000123|CORRECTO");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, FECHA, CONFIRMADO, ENVIADO, REGISTRADO from "
                     "SII_FAC_VTA_COBRO order by 1, 2")),
              "T-0001|05/04/2024|S|S|S;T-0001|06/05/2024|S|S|S;T-0002|06/03/2024|S|N|N");
    EXPECT_EQ(S(Rows("select ENVIADO, RES_ESTADO_REG from SII_FAC_COM_PAGO")), "S|CORRECTO");
    EXPECT_EQ(S(Rows("select CONFIRMADO, ENVIADO, RES_ESTADO_REG from SII_OPER_ANUAL")),
              "S|S|CORRECTO");

    // Model "140": an environment of its own, a cash amount of a foreign counterpart whose
    // reply is lost after the service took it.
    Preparar(
        {"insert into SII_ENTORNO (CODIGO, NOMBRE, ES_PRUEBA, COD_MODELO, "
         "TITULAR_RAZON_SOCIAL, TITULAR_NIF) values ('SII140', 'SII modelo 140', 'S', '140', "
         "'Compañía de Demostración, S.L.', 'B00000000')",
         "insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
         "values ('SII140', 'A00', '140_5_1', 'SII', 'COBROS')",
         "insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
         "values ('SII140', 'A00', '140_5_2', 'SII', 'PAGOS')",
         "insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
         "values ('SII140', 'A00', '140_7_4', 'SII', 'METALICO')",
         "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
         "TIPO_FACT, DESC_OPERACION, CUOTA_TOTAL, IMPORTE_TOTAL, TBAI_OBLIGATORIO) values ('P', "
         "'S-140-1', 'SII140', '2024-06-03', 'F2', 'Venta <al> contado', 2.10, 12.10, 'N')",
         "insert into SII_FAC_VTA_COBRO (TIPO_REG, NRO_FACTURA, FECHA, IMPORTE, MEDIO) values "
         "('P', 'S-140-1', '2024-06-03', 12.10, '04')",
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, IMPORTE_TOTAL) values "
         "('P', 'R-140-1', 'SII140', 'PROV-9', '2024-06-01', 'Compra', 'Papelera del Norte, "
         "S.A.', 'A48123459', 121)",
         "insert into SII_FAC_COM_PAGO (TIPO_REG, NRO_FACTURA, FECHA, IMPORTE, MEDIO) values "
         "('P', 'R-140-1', '2024-06-30', -121, '01')",
         "insert into SII_OPER_ANUAL (COD_LIBRO, TIPO_REG, CP_TIPO_TERCERO, CP_COD_TERCERO, "
         "ANO, COD_ENTORNO, DECL_RAZON_SOCIAL, DECL_NIF, DECL_OTRO_COD_PAIS, "
         "DECL_OTRO_ID_TYPE, DECL_OTRO_ID, IMPORTE_TOTAL) values ('140_7_4', 'P', 'CLI', "
         "'FR-77', 2024, 'SII140', 'Dupont & Fils', '', 'FR', '02', 'FR12345678901', 9000)"});
    servicio_->Encolar(LocalTaxService::Respuesta::Aceptar, 2);
    servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
    const int m140 = Hoja("SII140", "140_5_1,140_5_2,140_7_4");
    const QString error = ErrorOf([&] { Enviar("SII140", m140, cuentas); });
    EXPECT_TRUE(error.startsWith("Error en el envío.\r\n")) << S(error);
    EXPECT_EQ(S(Estados(m140)),
              "140_5_1|S-140-1|CORRECTO;140_5_2|R-140-1|CORRECTO;140_7_4|FR-77|-");
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1 and "
                                    "COD_LIBRO = '140_7_4'")
                         .arg(m140))),
              "ERROR");
    // The next run sends it again; the service holds it and says so: accepted, not lost.
    EXPECT_EQ(Enviar("SII140", m140, cuentas), 1);
    EXPECT_EQ(S(Estados(m140)),
              "140_5_1|S-140-1|CORRECTO;140_5_2|R-140-1|CORRECTO;140_7_4|FR-77|DUPLICADO");
    EXPECT_EQ(S(Rows("select ENVIADO from SII_OPER_ANUAL where COD_LIBRO = '140_7_4'")), "S");
    EXPECT_EQ(servicio_->VecesRecibido("FR12345678901"), 2);
    // The duplicate's answer names the submission that registered it: the only proof of it.
    const QString original = servicio_->CsvRegistro("FR12345678901");
    ASSERT_FALSE(original.isEmpty());
    EXPECT_EQ(S(Rows(QStringLiteral("select COD_LIBRO, coalesce(RES_CSV_ORIGINAL, '-') from "
                                    "SII_ENVIO where ID = %1 order by COD_LIBRO")
                         .arg(m140))),
              S("140_5_1|-;140_5_2|-;140_7_4|" + original));

    const QList<TestRequest> requests = servicio_->Requests();
    ASSERT_EQ(requests.size(), 7);
    const char* const raices[] = {"SuministroLRCobrosEmitidas", "SuministroLRPagosRecibidas",
                                  "SuministroLRCobrosMetalico"};
    for (int i = 0; i < requests.size(); ++i) {
        const QByteArray envio = LocalTaxService::CuerpoSoap(requests[i].Body);
        EXPECT_TRUE(ValidXml(QString::fromUtf8(envio), "sii/SuministroLR.xsd")) << envio.data();
        EXPECT_TRUE(envio.contains(raices[i < 3 ? i : i < 6 ? i - 3 : 2])) << i;
        if (i == 5)
            continue; // the reply lost
        const QByteArray respuesta = LocalTaxService::CuerpoSoap(servicio_->Respuestas()[i]);
        EXPECT_TRUE(ValidXml(QString::fromUtf8(respuesta), "sii/RespuestaSuministro.xsd"))
            << respuesta.data();
    }
    EXPECT_TRUE(requests[1].Body.contains("<sii:NumSerieFacturaEmisor>PN-24/0117<"));
    EXPECT_TRUE(requests[2].Body.contains("<sii:Periodo>0A</sii:Periodo>"));
    EXPECT_TRUE(requests[5].Body.contains("<sii:IDOtro>"));
    EXPECT_TRUE(requests[4].Body.contains("<sii:Importe>-121.00</sii:Importe>"));

    // A new sheet takes the refused collection again, and none of the accepted records.
    const int otra = Hoja("VIV240", "240_5_1,240_5_2,240_6_1");
    EXPECT_EQ(S(Estados(otra)), "240_5_1|T-0002|-");
}

// A book with a withdrawal at the service, with a record of its own (sent first) and another
// one that is annulled before it is ever sent.
struct LibroConBaja {
    const char* nombre;
    const char* codigo;
    QStringList altas;     // the two records
    const char* anular;    // %1: which record ("1" or "2")
    const char* desanular; // null: the book has no un-annulling
    const char* clave;     // the first record's key on a sheet line
    const char* numero;    // the first record as the service names it
    const char* estado;    // ANULADO, ENVIADO, ENVIADO_ANULACION of the first record
    const char* raiz;      // the withdrawal's document element
};

const LibroConBaja kLibrosConBaja[] = {
    {"facturas emitidas",
     "240_1_2",
     {"insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
      "TIPO_FACT, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, IMPORTE_TOTAL, TBAI_OBLIGATORIO) "
      "values ('P', 'SB-000%1', 'VIV240', '2024-06-0%1', 'F1', 'Curso', 'B20555017', 'Academia "
      "Primera, S.L.', 500, 'N')",
      "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, BASE_IMPONIBLE, "
      "EXENTA_CAUSA) values ('P', 'SB-000%1', 1, 500.00, 'E1')"},
     "execute procedure SII_FAC_VTA_ANULAR 'P', 'SB-000%1'",
     "execute procedure SII_FAC_VTA_ANULAR 'P', 'SB-0001', null, null, null, 'N', 'S'",
     "SB-0001",
     "SB-0001",
     "select ANULADO, ENVIADO, ENVIADO_ANULACION from SII_FAC_VTA where NRO_FACTURA = 'SB-0001'",
     "BajaLRFacturasEmitidas"},
    {"facturas recibidas",
     "240_2",
     {"insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
      "FECHA_EXPEDICION, DESC_OPERACION, TIPO_FACTURA, CP_RAZON_SOCIAL, CP_NIF, BASE_IMPONIBLE, "
      "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'RB-000%1', 'VIV240', "
      "'PROV-B%1', '2024-06-0%1', 'Compra', 'F1', 'Papelera del Norte, S.A.', 'A48123459', 100, "
      "21, 21, 121)"},
     "execute procedure SII_FAC_COM_ANULAR 'P', 'RB-000%1', 'N'",
     "execute procedure SII_FAC_COM_ANULAR 'P', 'RB-0001', 'S'",
     "RB-0001",
     "PROV-B1",
     "select ANULADO, ENVIADO, ENVIADO_ANULACION from SII_FAC_COM where NRO_FACTURA = 'RB-0001'",
     "BajaLRFacturasRecibidas"},
    {"importes en metálico",
     "240_6_1",
     {"insert into SII_OPER_ANUAL (COD_LIBRO, TIPO_REG, CP_TIPO_TERCERO, CP_COD_TERCERO, ANO, "
      "COD_ENTORNO, DECL_RAZON_SOCIAL, DECL_NIF, IMPORTE_TOTAL) values ('240_6_1', 'P', 'CLI', "
      "'CB-%1', 2025, 'VIV240', 'Cliente en Metálico, S.L.', 'A2011111%1', 7500)"},
     "execute procedure SII_OPER_ANUAL_ANULAR '240_6_1', 'P', 'CLI', 'CB-%1', 2025",
     nullptr,
     "CB-1",
     "A20111111",
     "select ANULADO, ENVIADO, ENVIADO_ANULACION from SII_OPER_ANUAL where CP_COD_TERCERO = "
     "'CB-1'",
     "BajaLRCobrosMetalico"},
};

QStringList DeRegistro(const QStringList& sqls, int registro) {
    QStringList r;
    for (const QString& sql : sqls)
        r << sql.arg(registro);
    return r;
}

TEST_F(OtrosLibrosSiiTest, ARecordSentThenAnnulledIsWithdrawnAndOneNeverSentGoesOnNoSheet) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // The demo's cash amount, not sent, would share the sheets: annulled, it goes on none.
    Preparar({"update SII_OPER_ANUAL set ANULADO = 'S' where CP_COD_TERCERO = '000123'"});
    for (const LibroConBaja& l : kLibrosConBaja) {
        SCOPED_TRACE(l.nombre);
        Preparar(DeRegistro(l.altas, 1) + DeRegistro(l.altas, 2));
        // The second record is annulled before it was ever sent: nothing of it reaches a sheet.
        Preparar({QString::fromUtf8(l.anular).arg(2)});
        TCuentasEnvio cuentas;
        const int alta = Hoja("VIV240", l.codigo);
        EXPECT_EQ(S(Rows(QStringLiteral("select TIPO_OPER, count(*) from SII_ENVIO where ID = %1 "
                                        "group by 1")
                             .arg(alta))),
                  "A00|1");
        EXPECT_EQ(Enviar("VIV240", alta, cuentas), 1);
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "N|S|N");

        Preparar({QString::fromUtf8(l.anular).arg(1)});
        const int baja = Hoja("VIV240", l.codigo);
        EXPECT_EQ(S(Rows(QStringLiteral("select TIPO_OPER, coalesce(NRO_FAC_VTA, NRO_FAC_COM, "
                                        "COD_TERCERO) from SII_ENVIO where ID = %1")
                             .arg(baja))),
                  S(QStringLiteral("AN0|") + QString::fromUtf8(l.clave)));
        if (l.desanular) {
            // Taking the annulment back while its withdrawal waits would withdraw the record
            // after all.
            EXPECT_TRUE(ErrorOf([&] { Preparar({QString::fromUtf8(l.desanular)}); })
                            .contains(QStringLiteral("está en la hoja %1 sin respuesta del "
                                                     "servicio: no se puede desanular")
                                          .arg(baja)));
        }
        const int peticiones = servicio_->Requests().size();
        EXPECT_EQ(Enviar("VIV240", baja, cuentas), 1);
        EXPECT_EQ(cuentas.RegsEnvOK, 1);
        EXPECT_EQ(
            S(Rows(QStringLiteral("select RES_ESTADO_REG from SII_ENVIO where ID = %1").arg(baja))),
            "CORRECTO");
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "S|S|S");
        ASSERT_EQ(servicio_->Requests().size(), peticiones + 1);
        const QByteArray envio = LocalTaxService::CuerpoSoap(servicio_->Requests().last().Body);
        EXPECT_TRUE(envio.contains(l.raiz)) << envio.data();
        EXPECT_TRUE(ValidXml(QString::fromUtf8(envio), "sii/SuministroLR.xsd")) << envio.data();
        const QByteArray respuesta = LocalTaxService::CuerpoSoap(servicio_->Respuestas().last());
        EXPECT_TRUE(ValidXml(QString::fromUtf8(respuesta), "sii/RespuestaSuministro.xsd"))
            << respuesta.data();
        ASSERT_FALSE(servicio_->Bajas().isEmpty());
        EXPECT_EQ(S(servicio_->Bajas().last().Numero), l.numero);
        for (const LocalTaxService::Registro& r : servicio_->Aceptados())
            EXPECT_NE(S(r.Numero), l.numero);
        // Withdrawn, the record goes on no further sheet.
        EXPECT_EQ(S(Estados(Hoja("VIV240", l.codigo))), "");
        if (!l.desanular)
            continue;

        // Un-annulled, it is a new record again; annulled once more, it is withdrawn again.
        Preparar({QString::fromUtf8(l.desanular)});
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "N|N|N");
        const int otraAlta = Hoja("VIV240", l.codigo);
        EXPECT_EQ(
            S(Rows(QStringLiteral("select TIPO_OPER from SII_ENVIO where ID = %1").arg(otraAlta))),
            "A00");
        EXPECT_EQ(Enviar("VIV240", otraAlta, cuentas), 1);
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "N|S|N");
        EXPECT_EQ(servicio_->VecesRecibido(QString::fromUtf8(l.numero)), 2);
        Preparar({QString::fromUtf8(l.anular).arg(1)});
        EXPECT_EQ(Enviar("VIV240", Hoja("VIV240", l.codigo), cuentas), 1);
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "S|S|S");
        EXPECT_EQ(
            servicio_->VecesRecibido(QString::fromUtf8(l.numero), QStringLiteral("Anulacion")), 2);
    }
    EXPECT_EQ(servicio_->Bajas().size(), 5);
}

// An annulled record the service holds goes on a sheet only in a book whose service has a
// withdrawal, as the environment's configuration names it: collections have none, and a book
// whose withdrawal operation is not configured keeps its annulled records off the sheets (a line
// there could only fail).
TEST_F(OtrosLibrosSiiTest, OnlyBooksWithAWithdrawalPutAnAnnulledSentRecordOnASheet) {
    Preparar({"update SII_FAC_VTA_COBRO set CONFIRMADO = 'S', ENVIADO = 'S', ANULADO = 'S' where "
              "NRO_FACTURA = 'T-0001' and FECHA = '2024-04-05'",
              "execute procedure SII_FAC_COM_ANULAR 'P', 'FR-2024-001', 'N'",
              "delete from SII_ENVIO_CONFIG where COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2' "
              "and TIPO_OPER = 'AN0'"});
    const int sin = Hoja("VIV240", "240_2,240_5_1");
    EXPECT_EQ(S(Rows(QStringLiteral("select COD_LIBRO, TIPO_OPER, coalesce(NRO_FAC_VTA, "
                                    "NRO_FAC_COM), FECHA from SII_ENVIO where ID = %1 order by "
                                    "COD_LIBRO, NRO_LINEA")
                         .arg(sin))),
              "240_5_1|A00|T-0002|06/03/2024;240_5_1|A00|T-0001|06/05/2024");
    Preparar({"insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
              "values ('VIV240', 'AN0', '240_2', 'SII', 'BAJA_RECIBIDAS')"});
    const int con = Hoja("VIV240", "240_2");
    EXPECT_EQ(
        S(Rows(
            QStringLiteral("select TIPO_OPER, NRO_FAC_COM from SII_ENVIO where ID = %1").arg(con))),
        "AN0|FR-2024-001");
}

// The demo's received invoice FR-2024-001 is marked sent but the service never got it: its
// withdrawal is refused. The invoice stays annulled and not withdrawn, with the service's error
// on its line; the next run sends the withdrawal again, and a new sheet takes it as well.
TEST_F(OtrosLibrosSiiTest, ARefusedWithdrawalKeepsTheServicesErrorAndIsSentAgain) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    Preparar({"execute procedure SII_FAC_COM_ANULAR 'P', 'FR-2024-001', 'N'"});
    TCuentasEnvio cuentas;
    const int id = Hoja("VIV240", "240_2");
    EXPECT_EQ(S(Estados(id)), "240_2|FR-2024-001|-");
    EXPECT_EQ(Enviar("VIV240", id, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 0);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    const char* const error = "INCORRECTO|3002|No existe el registro que se quiere dar de baja.";
    EXPECT_EQ(S(Rows(QStringLiteral("select RES_ESTADO_REG, RES_COD_ERROR, RES_DESC_ERROR from "
                                    "SII_ENVIO where ID = %1")
                         .arg(id))),
              error);
    // The invoice keeps the state of its registration.
    EXPECT_EQ(S(Rows("select ANULADO, ENVIADO_ANULACION, RES_ESTADO_REG from SII_FAC_COM where "
                     "TIPO_REG = 'P' and NRO_FACTURA = 'FR-2024-001'")),
              "S|N|CORRECTO");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "INCORRECTO");

    EXPECT_EQ(Enviar("VIV240", id, cuentas), 1);
    EXPECT_EQ(servicio_->VecesRecibido(QStringLiteral("PN-24/0117"), QStringLiteral("Anulacion")),
              2);
    EXPECT_EQ(S(Rows("select ENVIADO_ANULACION from SII_FAC_COM where TIPO_REG = 'P' and "
                     "NRO_FACTURA = 'FR-2024-001'")),
              "N");
    EXPECT_EQ(S(Estados(Hoja("VIV240", "240_2"))), "240_2|FR-2024-001|-");
}

// The reply to a withdrawal is lost after the service took it. The next run sends it again;
// the service refuses it as withdrawn already and names its withdrawal, which settles the record
// as withdrawn, not as an error.
TEST_F(OtrosLibrosSiiTest, ALostWithdrawalReplyIsRecoveredByTheNextRun) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // The demo's cash amount, not sent, would share the sheets: annulled, it goes on none.
    Preparar({"update SII_OPER_ANUAL set ANULADO = 'S' where CP_COD_TERCERO = '000123'"});
    for (const LibroConBaja& l : kLibrosConBaja) {
        SCOPED_TRACE(l.nombre);
        Preparar(DeRegistro(l.altas, 1));
        TCuentasEnvio cuentas;
        EXPECT_EQ(Enviar("VIV240", Hoja("VIV240", l.codigo), cuentas), 1);
        Preparar({QString::fromUtf8(l.anular).arg(1)});
        const int baja = Hoja("VIV240", l.codigo);
        servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
        const QString e = ErrorOf([&] { Enviar("VIV240", baja, cuentas); });
        EXPECT_TRUE(e.startsWith("Error en el envío.\r\n")) << S(e);
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "S|S|N");
        ASSERT_FALSE(servicio_->Bajas().isEmpty());
        EXPECT_EQ(S(servicio_->Bajas().last().Numero), l.numero);

        EXPECT_EQ(Enviar("VIV240", baja, cuentas), 1);
        EXPECT_EQ(cuentas.RegsEnvOK, 1);
        EXPECT_EQ(cuentas.RegsEnvErr, 0);
        EXPECT_EQ(cuentas.RegsNoEnv, 0);
        EXPECT_EQ(
            S(Rows(QStringLiteral("select RES_ESTADO_REG from SII_ENVIO where ID = %1").arg(baja))),
            "DUPLICADO");
        EXPECT_EQ(
            S(Rows(
                QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(baja))),
            "CORRECTO");
        EXPECT_EQ(S(Rows(QString::fromUtf8(l.estado))), "S|S|S");
        EXPECT_EQ(
            servicio_->VecesRecibido(QString::fromUtf8(l.numero), QStringLiteral("Anulacion")), 2);
        EXPECT_TRUE(servicio_->Respuestas().last().contains("<siiR:CSV>SII-"));
        // The refusal names the withdrawal the service holds: kept on the sheet's line.
        const QString primera = servicio_->CsvBaja(QString::fromUtf8(l.numero));
        ASSERT_FALSE(primera.isEmpty());
        EXPECT_EQ(
            S(Rows(
                QStringLiteral("select RES_CSV_ORIGINAL from SII_ENVIO where ID = %1").arg(baja))),
            S(primera));
    }
}

} // namespace
