// Sending submission sheets to the local tax service (HTTPS on 127.0.0.1) from a fresh company
// database: the loop's cases (missing sheet, nothing to do, an endless operation procedure, an
// operation answered with an error, an HTML page instead of a reply), the counts and the summary,
// the replies read into the record states, and the reply lost after the service took the records:
// a second run loses nothing, sends nothing twice as new and keeps the chain.
#include "taxrecords/sending/enviohoja.h"

#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/faultproxy.h"
#include "support/gzipd.h"
#include "support/localtaxservice.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/records/textosregistro.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"
#include "webservices/signsupport.h"
#include "webservices/taxformats.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

// What a window would show: the texts, the busy state and the questions, answered with `si`.
struct VentanaPrueba : TEnvioVentana {
    void TextoEstado(const QString& t) override {
        if (!t.isEmpty())
            estados << t;
        if (alEstado)
            alEstado(t);
    }
    void Ocupado(bool o) override {
        nivel += o ? 1 : -1;
        maximo = std::max(maximo, nivel);
    }
    void Mensaje(const QString& t) override { mensajes << t; }
    bool Preguntar(const QString& t) override {
        preguntas << t;
        return si;
    }
    QStringList estados, mensajes, preguntas;
    int nivel = 0, maximo = 0;
    bool si = true;
    // What happens elsewhere when the loop shows a text (another connection's work).
    std::function<void(const QString&)> alEstado;
};

struct Conexion {
    Conexion(const QString& path, const char* entorno) {
        db = std::make_unique<TQelDB>(path, TestDatabase::user(), QString(), QString(), QString(),
                                      true, false);
        env = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                QStringLiteral("9.8.7"));
        env->CargarEntorno(QString::fromLatin1(entorno));
    }
    TContextoEnvio Contexto(const TQelCert* cert) const {
        TContextoEnvio c;
        c.Db = db.get();
        c.Entorno = env.get();
        c.Modo = &modo;
        c.CertFirma = cert;
        return c;
    }
    TIBTransaction* Tr() const { return db->RWTransaction(); }

    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> env;
};

class EnvioHojaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadOpenSSLProviders();
        TQelFirmaCK::SetSigningClock(&FixedSigningTime);
    }
    static void TearDownTestSuite() { TQelFirmaCK::SetSigningClock(nullptr); }
    void SetUp() override {
        SetVar("SSL_SIN_VERIFICAR", "S"); // the test authority is unknown to the system
        cert_.SetFileName(TestCerts::Get().ModernP12());
        cert_.SetPassword(TestCerts::Password());
        servicio_ = std::make_unique<LocalTaxService>();
        // The demo's invoices of every kind (series K) have their own tests: the sheets here
        // hold the three invoices of each environment.
        if (!conFacturasK_ && !ConservarDemo())
            Preparar({"delete from SII_FAC_VTA where NRO_FACTURA starting with 'K-'"});
        if (ConservarDemo())
            Preparar({QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'SII'")
                          .arg(servicio_->Url("sii"))});
        Preparar(
            {"update WS set URL_BASE = '" + servicio_->Url("verifactu") +
                 "' where CODIGO = 'VERIFACTU'",
             "update WS set URL_BASE = '" + servicio_->Url("tbai") + "' where CODIGO = 'TICKETBAI'",
             "update WS set URL_BASE = '" + servicio_->Url("lroe") + "' where CODIGO = 'LROE'"});
        ASSERT_TRUE(temp_.isValid());
        tmpAnterior_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        TEnvioHoja::SetAbrirFichero([this](const QString& f) { abiertos_ << f; });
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
    Conexion& Abrir(const char* entorno) {
        conexiones_.push_back(std::make_unique<Conexion>(file_.path(), entorno));
        return *conexiones_.back();
    }
    // The committed rows of a statement (a connection of its own), columns joined by "|", NULL
    // as "-", rows by ";".
    QString Rows(const QString& sql) {
        Conexion c(file_.path(), "");
        return Rows(c, sql);
    }
    // The same in the connection `c`, in its transaction `t` when one is given.
    static QString Rows(Conexion& c, const QString& sql, TIBTransaction* t = nullptr) {
        std::unique_ptr<TQelQueryLease> lease = t ? std::make_unique<TQelQueryLease>(*c.db, t)
                                                  : std::make_unique<TQelQueryLease>(*c.db);
        TIBQuery* q = lease->Query();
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
    // SII_ENVIO_TEST's counts of every sheet (the earlier sheets' records neither accepted nor
    // sent, the sheet's records whose document is unconfirmed) as V_SII_ENVIO_DOC defines them.
    void CuentasComoLaVista() {
        const QString vista = Rows(
            "select k.ID, (select count(*) from SII_ENVIO_CAB c join V_SII_ENVIO_DOC d on d.ID = "
            "c.ID left join SII_ESTADO_REG r on r.CODIGO = d.RES_ESTADO_REG where c.COD_ENTORNO "
            "= k.COD_ENTORNO and c.CONFIRMADO = 'S' and c.ES_CONSULTA = 'N' and c.ID < k.ID and "
            "coalesce(r.ACEPTADO, 'N') = 'N' and coalesce(d.ENVIADO_OPER, 'N') = 'N'), (select "
            "count(*) from V_SII_ENVIO_DOC d where d.ID = k.ID and d.CONFIRMADO = 'N') from "
            "SII_ENVIO_CAB k where k.CONFIRMADO is not null order by k.ID");
        const QString procedimiento = Rows(
            "execute block returns (ID integer, ANTERIORES integer, SIN_CONFIRMAR integer) as "
            "declare n integer; declare o integer; declare s integer; declare c char(1); declare "
            "f char(1); begin for select ID from SII_ENVIO_CAB where CONFIRMADO is not null order "
            "by ID into :ID do begin execute procedure SII_ENVIO_TEST :ID returning_values "
            ":ANTERIORES, :n, :o, :s, :c, :SIN_CONFIRMAR, :f; suspend; end end");
        EXPECT_FALSE(vista.isEmpty());
        EXPECT_EQ(S(procedimiento), S(vista));
        // And each environment's pending counts, as the status bar and SII_ENVIO_TEST without a
        // sheet give them: the other books' unsent records as the view defines them.
        const QString entornoVista = Rows(
            "select k.COD_ENTORNO, (select coalesce(sum(iif(CONFIRMADO = 'S' and TBAI_NRO is not "
            "null and ENVIADO = 'N', 1, 0) + iif(TBAI_ANULACION_NRO is not null and "
            "ENVIADO_ANULACION = 'N', 1, 0)), 0) from SII_FAC_VTA where COD_ENTORNO = "
            "k.COD_ENTORNO and TBAI_OBLIGATORIO = 'S') + (select count(distinct e.COD_LIBRO || "
            "'|' || e.TIPO_OPER || '|' || coalesce(e.TIPO_REG, '') || '|' || "
            "coalesce(e.NRO_FAC_VTA, '') || '|' || coalesce(e.NRO_FAC_COM, '') || '|' || "
            "coalesce(e.FECHA, '') || '|' || coalesce(e.TIPO_TERCERO, '') || '|' || "
            "coalesce(e.COD_TERCERO, '') || '|' || coalesce(e.ANO, '')) from SII_ENVIO_CAB c "
            "join SII_ENVIO e on e.ID = c.ID join V_SII_ENVIO_DOC d on d.ID = e.ID and "
            "d.COD_LIBRO = e.COD_LIBRO and d.NRO_LINEA = e.NRO_LINEA left join SII_ESTADO_REG r "
            "on r.CODIGO = d.RES_ESTADO_REG where c.COD_ENTORNO = k.COD_ENTORNO and c.CONFIRMADO "
            "= 'S' and c.ES_CONSULTA = 'N' and SII_LIBRO(e.COD_LIBRO) <> 'FAC_VTA_ENC' and "
            "coalesce(r.ACEPTADO, 'N') = 'N' and coalesce(d.ENVIADO_OPER, 'N') = 'N') from "
            "(select distinct COD_ENTORNO from SII_ENVIO_CAB) k order by 1");
        const QString entornoProcedimientos = Rows(
            "execute block returns (ENTORNO varchar(20), SIN_ENVIAR integer) as declare a "
            "integer; declare b integer; declare n integer; declare s integer; declare o integer; "
            "declare x integer; declare c char(1); declare f char(1); begin for select distinct "
            "COD_ENTORNO from SII_ENVIO_CAB order by 1 into :ENTORNO do begin execute procedure "
            "SII_ENVIO_PENDIENTES :ENTORNO returning_values :SIN_ENVIAR, :a; execute procedure "
            "SII_ENVIO_TEST null, :ENTORNO returning_values :n, :s, :o, :x, :c, :b, :f; if (n is "
            "distinct from SIN_ENVIAR or b is distinct from a) then SIN_ENVIAR = -1; suspend; "
            "end end");
        EXPECT_FALSE(entornoVista.isEmpty());
        EXPECT_EQ(S(entornoProcedimientos), S(entornoVista));
    }
    // A computed sheet of the environment; returns its identifier.
    int Hoja(const char* entorno, const char* libros = nullptr) {
        const int id = Rows("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE").toInt();
        Preparar(
            {QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, "
                            "'%2', %3)")
                 .arg(id)
                 .arg(QLatin1String(entorno))
                 .arg(libros ? "'" + QString::fromLatin1(libros) + "'" : QStringLiteral("null")),
             QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id)});
        return id;
    }
    int Enviar(Conexion& c, int id, bool confirmar, bool enviar, TCuentasEnvio& cuentas) {
        return TEnvioHoja::ConfirmarEnviar(c.Contexto(&cert_), &ventana_, c.Tr(), id, confirmar,
                                           enviar, cuentas, false, true);
    }
    // The chain of an environment: each record names the fingerprint of the one before.
    void CadenaIntacta(const char* entorno, int registros) {
        const QString w = QStringLiteral(" from SII_TBAI_NROS where COD_ENTORNO = '") +
                          QLatin1String(entorno) + QStringLiteral("'");
        EXPECT_EQ(S(Rows("select count(*), min(TBAI_NRO), max(TBAI_NRO)" + w)),
                  S(QStringLiteral("%1|1|%1").arg(registros)));
        EXPECT_EQ(
            S(Rows("select count(*) from SII_TBAI_NROS a join SII_TBAI_NROS b on "
                   "b.COD_ENTORNO = a.COD_ENTORNO and b.TBAI_NRO = a.TBAI_NRO + 1 where "
                   "a.COD_ENTORNO = '" +
                   QLatin1String(entorno) + "' and b.ANT_HUELLA is not distinct from a.TBAI_ID")),
            S(QString::number(registros - 1)));
        EXPECT_EQ(S(Rows(QStringLiteral("select ULT_NRO from SII_TBAI_CONTADOR where COD_ENTORNO "
                                        "= '") +
                         QLatin1String(entorno) + "'")),
                  S(QString::number(registros)));
    }

    // The demo's TicketBAI environment sending to Gipuzkoa's TicketBAI service instead of
    // Bizkaia's LROE, its records signed with Gipuzkoa's policy (`politica`: "GI"), or with
    // another territory's.
    void ComoGipuzkoa(const char* politica = "GI") {
        Preparar({QStringLiteral("update SII_ENVIO_CONFIG set COD_WS = 'TICKETBAI' where "
                                 "COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_1_1'"),
                  QStringLiteral("update WS_OP set COD_FIRMA = 'TBAI_ALTA_%1' where COD_WS = "
                                 "'TICKETBAI' and CODIGO = 'REG_ALTA'")
                      .arg(QLatin1String(politica)),
                  QStringLiteral("update WS_OP set COD_FIRMA = 'TBAI_ANULA_%1' where COD_WS = "
                                 "'TICKETBAI' and CODIGO = 'REG_ANULA'")
                      .arg(QLatin1String(politica))});
    }
    // The lines of a sheet: invoice, state, the service's code and the start of its text.
    QString EstadosLroe(int id) {
        return Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, left(RES_DESC_ERROR, 10) "
                                   "from SII_ENVIO where ID = %1 order by NRO_LINEA")
                        .arg(id));
    }
    // Every LROE document the service received, and every reply it gave, is valid against the
    // official schemas (chapters 2 and 2.1: the official types in a root built as the treasury's
    // description of the mass submission gives it); `desde`: the first request to look at.
    void DocumentosLroeValidos(qsizetype desde = 0) {
        if (!LocalTaxService::HayEsquemas())
            return;
        int vistos = 0;
        const QList<TestRequest> peticiones = servicio_->Requests();
        for (const TestRequest& r : peticiones.mid(desde)) {
            if (!r.Path().startsWith("/lroe/"))
                continue;
            const QByteArray lroe = GzipD(r.Body);
            EXPECT_EQ(S(LocalTaxService::ErrorEsquemaLroe(lroe)), "") << lroe.left(300).data();
            ++vistos;
        }
        for (const QByteArray& respuesta : servicio_->Respuestas())
            if (respuesta.contains("www.batuz.eus"))
                EXPECT_EQ(S(LocalTaxService::ErrorEsquemaLroe(respuesta)), "")
                    << respuesta.left(300).data();
        EXPECT_GT(vistos, 0);
    }
    // Whether the demo's invoices of every kind (series K) stay in the database.
    virtual bool ConservarDemo() const { return false; }
    void TicketBaiConCambio(const QString& cambio, const char* codigo);
    void LroeConCambio(const QString& cambio, const char* estados);
    void RechazoDeTransporte(const QString& cambio, const QString& deshacer, const char* codigo,
                             const char* respuesta);

    // Keeps the demo's invoices of every kind on the database.
    bool conFacturasK_ = false;
    TestDatabase file_;
    TQelCert cert_;
    std::unique_ptr<LocalTaxService> servicio_;
    std::vector<std::unique_ptr<Conexion>> conexiones_;
    VentanaPrueba ventana_;
    QTemporaryDir temp_;
    QByteArray tmpAnterior_;
    QStringList abiertos_;
};

// Verifactu: the sheet's invoices are confirmed into the chain and sent in one submission; the
// request and the reply are valid; the reply's states reach the lines, the invoices and the
// operation; the counts and the summary follow.
// The summary counts each record as a sentence says it: one "registro", several "registros".
TEST(ResumenEnvio, CountsReadInTheSingularForOneRecord) {
    const struct {
        int total;
        TCuentasEnvio cuentas;
        const char* esperado;
    } cases[] = {
        {1,
         {1, 1, 0, 0},
         "De un total de 1 registro se han\r\nconfirmado 1 registro\r\nenviado 1 registro sin "
         "error y 0 con error"},
        {2,
         {2, 0, 1, 1},
         "De un total de 2 registros se han\r\nconfirmado 2 registros\r\nenviado 0 registros "
         "sin error y 1 con error\r\ny 1 registro NO ha sido enviado"},
        {3,
         {3, 1, 0, 2},
         "De un total de 3 registros se han\r\nconfirmado 3 registros\r\nenviado 1 registro sin "
         "error y 0 con error\r\ny 2 registros NO han sido enviados"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(TEnvioHoja::ResumenEnvio(c.total, true, c.cuentas)), c.esperado);
}

TEST_F(EnvioHojaTest, VerifactuSheetIsConfirmedSentAndItsReplyRead) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const int id = Hoja("VERIFACTU_PRUEBA");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_LINEA, TIPO_OPER, NRO_FAC_VTA from SII_ENVIO "
                                    "where ID = %1 order by 1")
                         .arg(id))),
              "1|A00|V-0001;2|A00|V-0002;3|A00|V-0003");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    ASSERT_TRUE(
        TEnvioHoja::ConfirmarEnviarPosible(c.Contexto(&cert_), &ventana_, c.Tr(), id, true, true));
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.NumConfirmados, 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(cuentas.RegsEnvErr, 0);
    EXPECT_EQ(cuentas.RegsNoEnv, 0);
    EXPECT_EQ(S(TEnvioHoja::ResumenEnvio(3, true, cuentas)),
              "De un total de 3 registros se han\r\nconfirmado 3 registros\r\nenviado 3 "
              "registros sin error y 0 con error");
    EXPECT_TRUE(ventana_.estados.contains("Confirmar fact. V-0002..."));
    EXPECT_TRUE(ventana_.estados.contains("Enviar A00/240_1_1..."));
    EXPECT_EQ(ventana_.nivel, 0);

    // One request with the three records of the chain, in its order.
    const QList<LocalTaxService::Registro> recibidos = servicio_->Recibidos();
    ASSERT_EQ(recibidos.size(), 3);
    EXPECT_EQ(S(recibidos[0].Numero + recibidos[1].Numero + recibidos[2].Numero),
              "V-0001V-0002V-0003");
    EXPECT_TRUE(recibidos[0].Anterior.isEmpty());
    EXPECT_EQ(recibidos[1].Anterior, recibidos[0].Huella);
    EXPECT_EQ(recibidos[2].Anterior, recibidos[1].Huella);
    ASSERT_EQ(servicio_->Requests().size(), 1);
    // A SOAP 1.1 request, to the service's own path.
    const TestRequest peticion = servicio_->Requests()[0];
    EXPECT_EQ(peticion.Path(), "/verifactu/SistemaFacturacion/VerifactuSOAP");
    EXPECT_EQ(peticion.Header("Content-Type"), "text/xml; charset=utf-8");
    // The exchange record, written as the exchange starts, when the reply arrives and once it is
    // read, ends holding what went and came: the body sent, the reply as read, both logs.
    EXPECT_EQ(Rows("select TIPO, RES_NUM from WS_RESULTADO where COD_OP = 'ENVIO_HOJA'"), "OK|200");
    EXPECT_EQ(Rows("select DATOS_ENVIO from WS_RESULTADO where COD_OP = 'ENVIO_HOJA'")
                  .remove(u'\r')
                  .trimmed(),
              QString::fromUtf8(peticion.Body).remove(u'\r').trimmed());
    EXPECT_EQ(Rows("select count(*) from WS_RESULTADO where COD_OP = 'ENVIO_HOJA' and "
                   "position('<tikR:CSV>' in DATOS_RECEP) > 0 and COM_ENVIO like 'POST %' and "
                   "COM_RECEP like 'HTTP/1.1 200%' and HDR_RECEP is not null"),
              "1");
    EXPECT_EQ(peticion.Header("SOAPAction"), "\"\"");
    const QByteArray envio = LocalTaxService::CuerpoSoap(peticion.Body);
    EXPECT_TRUE(ValidXml(QString::fromUtf8(envio), "verifactu/SuministroLR.xsd")) << envio.data();
    const QByteArray respuesta = LocalTaxService::CuerpoSoap(servicio_->Respuestas()[0]);
    EXPECT_TRUE(ValidXml(QString::fromUtf8(respuesta), "verifactu/RespuestaSuministro.xsd"))
        << respuesta.data();

    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_LINEA_OPER, RES_ESTADO_REG from SII_ENVIO where "
                                    "ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "1|CORRECTO;1|CORRECTO;1|CORRECTO");
    EXPECT_EQ(S(Rows(QStringLiteral("select o.ENVIO_ESTADO, o.ENVIO_CODIGO, r.TIPO, r.COD_OP from "
                                    "SII_ENVIO_OPER o join WS_RESULTADO r on r.ID = "
                                    "o.ID_RESULTADO where o.ID = %1")
                         .arg(id))),
              "CORRECTO|A-100001QELVO|OK|ENVIO_HOJA");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, CONFIRMADO, ENVIADO, REGISTRADO from SII_FAC_VTA where "
                     "COD_ENTORNO = 'VERIFACTU_PRUEBA' order by 1")),
              "V-0001|S|S|S;V-0002|S|S|S;V-0003|S|S|S");
    CadenaIntacta("VERIFACTU_PRUEBA", 3);

    // Done: confirming again has nothing to do; sending again finds no operation left.
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), -1);
    EXPECT_FALSE(
        TEnvioHoja::ConfirmarEnviarPosible(c.Contexto(&cert_), &ventana_, c.Tr(), id, true, false));
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 0);
    EXPECT_EQ(S(TEnvioHoja::ResumenEnvio(0, true, cuentas)), "No quedan registros a enviar");
    EXPECT_EQ(servicio_->Requests().size(), 1);
    // A sheet with accepted records cannot be unconfirmed.
    EXPECT_TRUE(ErrorOf([&] {
                    Enviar(c, id, false, false, cuentas);
                }).contains("tiene registros aceptados"));
}

// The checks before the loop, and unconfirming.
TEST_F(EnvioHojaTest, ChecksBeforeTheLoop) {
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(S(ErrorOf([&] { Enviar(c, 999, true, true, cuentas); })), "No existe la hoja 999");
    EXPECT_EQ(S(ErrorOf([&] {
                  TEnvioHoja::ConfirmarEnviarPosible(c.Contexto(&cert_), &ventana_, c.Tr(), 999,
                                                     false, true);
              })),
              "No existe la hoja 999");

    const int id = Hoja("VERIFACTU_PRUEBA");
    // Both flags off on an unconfirmed sheet: nothing to do.
    EXPECT_EQ(Enviar(c, id, false, false, cuentas), -1);
    EXPECT_FALSE(TEnvioHoja::ConfirmarEnviarPosible(c.Contexto(&cert_), &ventana_, c.Tr(), id,
                                                    false, false));
    // Sending alone while its invoices are unconfirmed is refused.
    EXPECT_EQ(S(ErrorOf([&] { Enviar(c, id, false, true, cuentas); })),
              "Hoja con registros sin confirmar, no se puede enviar.");
    // Confirming alone makes the operations and the chained records, sends nothing.
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    EXPECT_EQ(cuentas.NumConfirmados, 3);
    EXPECT_EQ(cuentas.RegsEnvOK + cuentas.RegsEnvErr + cuentas.RegsNoEnv, 0);
    EXPECT_EQ(S(TEnvioHoja::ResumenEnvio(3, false, cuentas)),
              "De un total de 3 registros se han\r\nconfirmado 3 registros");
    EXPECT_TRUE(servicio_->Requests().isEmpty());
    // Both flags off on the confirmed sheet unconfirms it; the records stay in the chain.
    EXPECT_EQ(Enviar(c, id, false, false, cuentas), 0);
    EXPECT_EQ(S(Rows(QStringLiteral("select CONFIRMADO from SII_ENVIO_CAB where ID = %1").arg(id))),
              "N");
    EXPECT_EQ(S(Rows(QStringLiteral("select count(*) from SII_ENVIO_OPER where ID = %1").arg(id))),
              "0");
    CadenaIntacta("VERIFACTU_PRUEBA", 3);

    // A newer sheet asks about the older one's unsent records.
    Preparar({QStringLiteral("execute procedure SII_ENVIO_CONF %1, 'S'").arg(id)});
    const int nueva = Hoja("VERIFACTU_PRUEBA");
    ventana_.si = false;
    EXPECT_FALSE(TEnvioHoja::ConfirmarEnviarPosible(c.Contexto(&cert_), &ventana_, c.Tr(), nueva,
                                                    true, true));
    EXPECT_EQ(S(ventana_.preguntas.value(0)),
              "¿Ignorar 3 regs. más antiguos sin enviar y seguir con el envío?");
    CuentasComoLaVista();
    // The service's waiting time is shown instead of sending.
    servicio_->SetEspera(60);
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_FALSE(TEnvioHoja::ConfirmarEnviarPosible(c.Contexto(&cert_), &ventana_, c.Tr(), nueva,
                                                    true, true));
    ASSERT_EQ(ventana_.mensajes.size(), 1);
    // What is left of the minute: a slow machine may have spent some seconds of it already.
    const QRegularExpressionMatch espera =
        QRegularExpression("^Tiene que esperar (\\d+) segundos antes del siguiente envío\\.$")
            .match(ventana_.mensajes[0]);
    ASSERT_TRUE(espera.hasMatch()) << S(ventana_.mensajes[0]);
    EXPECT_GE(espera.captured(1).toInt(), 30) << S(ventana_.mensajes[0]);
    EXPECT_LE(espera.captured(1).toInt(), 60) << S(ventana_.mensajes[0]);
    EXPECT_TRUE(
        ErrorOf([&] { Enviar(c, nueva, true, true, cuentas); }).startsWith("Tiene que esperar "));
}

// One record refused, one accepted with an error: the counts, the summary and the states; the
// operation is not sent again.
TEST_F(EnvioHojaTest, RefusedAndAcceptedWithErrorRecords) {
    servicio_->Rechazar("V-0002");
    servicio_->Encolar(LocalTaxService::Respuesta::AceptarConErrores);
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 0);
    EXPECT_EQ(cuentas.RegsEnvErr, 2);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    EXPECT_EQ(S(TEnvioHoja::ResumenEnvio(3, true, cuentas)),
              "De un total de 3 registros se han\r\nconfirmado 3 registros\r\nenviado 0 "
              "registros sin error y 2 con error\r\ny 1 registro NO ha sido enviado");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from "
                                    "SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "V-0001|ACEPTADO_CON_ERRORES|2004;V-0002|INCORRECTO|1100;V-0003|ACEPTADO_CON_ERRORES|"
              "2004");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "PARCIALMENTECORRECTO");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_VTA where COD_ENTORNO = "
                     "'VERIFACTU_PRUEBA' order by 1")),
              "V-0001|S;V-0002|N;V-0003|S");
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 0);
    EXPECT_EQ(servicio_->Requests().size(), 1);
}

// A record the service refuses goes again with every later sheet, ahead of the records made
// after it, each of which names the record made just before it (the one the service took). The
// service keeps the chain as the issuer made it: the new records are accepted without error in
// every run, the refused one is refused each time (before, it took the refused record sent again
// as the issuer's last, and refused or marked each new one for its chain).
TEST_F(EnvioHojaTest, ARefusedRecordSentAgainLeavesTheRecordsMadeAfterItAccepted) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const struct {
        const char* entorno;
        const char* prefijo;
        const char* servicio; // as the local service names it
        const char* rechazo;  // the refusal's code
    } casos[] = {{"VERIFACTU_PRUEBA", "V", "verifactu", "1100"},
                 {"VIV240", "T", "lroe", "QEL_200001"}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.entorno);
        const QString p = QLatin1String(caso.prefijo) + u'-';
        const QString e = QLatin1String(caso.entorno);
        // Each line's invoice, state and code (LROE's, not a number, in its text).
        const auto lineas = [&](int id) {
            return Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, coalesce(cast("
                                       "RES_COD_ERROR as varchar(20)), left(RES_DESC_ERROR, 10)) "
                                       "from SII_ENVIO where ID = %1 order by NRO_LINEA")
                            .arg(id));
        };
        const QString rechazada = p + "0002|INCORRECTO|" + QLatin1String(caso.rechazo);
        servicio_->Rechazar(p + "0002");
        Conexion& c = Abrir(caso.entorno);
        TCuentasEnvio cuentas;
        const int primera = Hoja(caso.entorno);
        Enviar(c, primera, true, true, cuentas);
        EXPECT_EQ(S(lineas(primera)),
                  S(p + "0001|CORRECTO|-;" + rechazada + u';' + p + "0003|CORRECTO|-"));
        for (const char* nueva : {"0004", "0005"}) {
            SCOPED_TRACE(nueva);
            const QString n = QLatin1String(nueva);
            Preparar(
                {"insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                 "SERIE_FACTURA, NUM_FACTURA, FECHA_EXPEDICION, HORA_EXPEDICION, TIPO_FACT, "
                 "DESC_OPERACION, CUOTA_TOTAL, IMPORTE_TOTAL) values ('P', '" +
                     p + n + "', '" + e + "', '" + QLatin1String(caso.prefijo) + "', '" + n +
                     "', '2024-03-07', '09:00:00', 'F2', 'Venta al contado', 2.10, 12.10)",
                 "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, NOEX_TIPO, "
                 "NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA) values ('P', '" +
                     p + n + "', 1, 'S1', 21, 10.00, 2.10)"});
            const int id = Hoja(caso.entorno);
            cuentas = TCuentasEnvio();
            Enviar(c, id, true, true, cuentas);
            EXPECT_EQ(S(lineas(id)), S(rechazada + u';' + p + n + "|CORRECTO|-"));
            EXPECT_EQ(cuentas.RegsEnvOK, 1);
            EXPECT_EQ(cuentas.RegsNoEnv, 1);
        }
        EXPECT_EQ(servicio_->VecesRecibido(p + "0002"), 3);
        QStringList tomados;
        for (const LocalTaxService::Registro& r : servicio_->Aceptados())
            if (r.Servicio == QLatin1String(caso.servicio))
                tomados << r.Numero;
        EXPECT_EQ(S(tomados.join(u';')), S(p + "0001;" + p + "0003;" + p + "0004;" + p + "0005"));
        CadenaIntacta(caso.entorno, 5);
    }
}

// A SOAP fault: the operation is marked ERROR and kept with its exchange; it is not sent again
// in the same run, and the next run sends it.
TEST_F(EnvioHojaTest, OperationAnsweredWithAFaultIsSentAgainByTheNextRun) {
    servicio_->Encolar(LocalTaxService::Respuesta::FalloSoap);
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 3);
    EXPECT_EQ(servicio_->Requests().size(), 1);
    EXPECT_EQ(
        S(Rows(QStringLiteral("select o.ENVIO_ESTADO, r.TIPO, r.RES_NUM from SII_ENVIO_OPER "
                              "o join WS_RESULTADO r on r.ID = o.ID_RESULTADO where o.ID = %1")
                   .arg(id))),
        "ERROR|ERROR|500");
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(servicio_->Requests().size(), 2);
    EXPECT_EQ(servicio_->Aceptados().size(), 3);
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "CORRECTO");
}

// The service refuses what a real one would not take: a SOAP 1.2 content type on its SOAP 1.1
// endpoint, a path it does not have. The exchange keeps the service's answer; the records stay
// confirmed and unsent and go with the next run once the settings are right.
void EnvioHojaTest::RechazoDeTransporte(const QString& cambio, const QString& deshacer,
                                        const char* codigo, const char* respuesta) {
    TCuentasEnvio cuentas;
    Preparar({cambio});
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    const QString error = ErrorOf([&] { Enviar(c, id, true, true, cuentas); });
    EXPECT_TRUE(error.contains(QStringLiteral("HTTP resultado ") + codigo)) << S(error);
    EXPECT_TRUE(servicio_->Aceptados().isEmpty());
    EXPECT_EQ(S(Rows(QStringLiteral("select r.TIPO, r.RES_NUM, r.DATOS_RECEP from SII_ENVIO_OPER o "
                                    "join WS_RESULTADO r on r.ID = o.ID_RESULTADO where o.ID = %1")
                         .arg(id))),
              S(QStringLiteral("ERR_COM|") + codigo + u'|' + QString::fromUtf8(respuesta)));
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' "
                     "and CONFIRMADO = 'S' and ENVIADO = 'N'")),
              "3");
    Preparar({deshacer});
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(servicio_->Aceptados().size(), 3);
}

TEST_F(EnvioHojaTest, ASoap12ContentTypeIsRefusedWithTheServicesAnswerStored) {
    RechazoDeTransporte(
        "update WS_COM set HTTP_HEADERS = 'POST' where CODIGO = 'SOAP'",
        "update WS_COM set HTTP_HEADERS = 'POST' || ascii_char(10) || 'Content-Type: text/xml; "
        "charset=utf-8' || ascii_char(10) || 'SOAPAction: \"\"' where CODIGO = 'SOAP'",
        "415",
        "Tipo de contenido no admitido: application/soap+xml;charset=UTF-8; (se espera text/xml)");
}

TEST_F(EnvioHojaTest, APathTheServiceDoesNotHaveIsRefusedWithTheServicesAnswerStored) {
    RechazoDeTransporte("update WS_OP set URL = 'RegFactuSistemaFacturacion' where COD_WS = "
                        "'VERIFACTU' and CODIGO = 'ENVIO_HOJA'",
                        "update WS_OP set URL = 'SistemaFacturacion/VerifactuSOAP' where COD_WS = "
                        "'VERIFACTU' and CODIGO = 'ENVIO_HOJA'",
                        "404", "No existe el servicio");
}

// An accepted line's state marks its issued invoice sent in the same write of the invoice that
// carries the state (a mark the line's procedure leaves for the line's trigger, in the
// transaction). A line whose state fails to go in leaves no mark behind: a later change of
// another line's state, in the same transaction, marks nothing sent; and a line whose state does
// not change still marks its invoice.
TEST_F(EnvioHojaTest, AnAcceptedLinesMarkOnItsInvoiceReachesNoOtherWrite) {
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    Preparar({"create trigger T_FALLA_V1 for SII_FAC_VTA before update position 99 as begin "
              "if (new.NRO_FACTURA = 'V-0001' and new.RES_ESTADO_REG is not null) then "
              "exception SII_ERROR 'falla V-0001'; end"});
    const QString linea = QStringLiteral("(select NRO_LINEA from SII_ENVIO where ID = %1 and "
                                         "NRO_FAC_VTA = '%2')");
    const auto estado = [&](const char* factura, const char* valor) {
        return QStringLiteral("execute procedure SII_ENVIO_LINEA_ESTADO %1, '240_1_1', %2, '%3', "
                              "null, null;")
            .arg(id)
            .arg(linea.arg(id).arg(QLatin1String(factura)))
            .arg(QLatin1String(valor));
    };
    Preparar({QStringLiteral("execute block as begin begin ") + estado("V-0001", "CORRECTO") +
              QStringLiteral(" when any do begin end end "
                             "update SII_ENVIO set RES_ESTADO_REG = 'INCORRECTO' where ID = %1 "
                             "and NRO_LINEA = %2; end")
                  .arg(id)
                  .arg(linea.arg(id).arg(QStringLiteral("V-0002")))});
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO, REGISTRADO, RES_ESTADO_REG from SII_FAC_VTA "
                     "where NRO_FACTURA in ('V-0001', 'V-0002') order by 1")),
              "V-0001|N|N|-;V-0002|N|N|INCORRECTO");
    // Accepted now, then accepted again with the same state (the invoice's write is then the
    // procedure's own).
    Preparar({QStringLiteral("execute block as begin ") + estado("V-0002", "CORRECTO") +
                  estado("V-0003", "CORRECTO") + QStringLiteral(" end"),
              QStringLiteral("update SII_FAC_VTA set ENVIADO = 'N' where NRO_FACTURA = 'V-0003'"),
              QStringLiteral("execute block as begin ") + estado("V-0003", "CORRECTO") +
                  QStringLiteral(" end")});
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO, REGISTRADO, RES_ESTADO_REG from SII_FAC_VTA "
                     "where NRO_FACTURA in ('V-0002', 'V-0003') order by 1")),
              "V-0002|S|S|CORRECTO;V-0003|S|S|CORRECTO");
}

// What a real service refuses in the records themselves, each sent as the program would send
// it after the stored record was changed on its way out: the service's own code reaches the
// record's line. Verifactu accepts a wrong fingerprint or chain with an error to mend; a document
// the schema refuses is a SOAP fault for the whole submission.
TEST_F(EnvioHojaTest, VerifactuRecordsWithAWrongFingerprintOrChainGetTheServicesError) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    TCuentasEnvio cuentas;
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    const auto valor = [this](const char* columna, int nro) {
        return Rows(QStringLiteral("select %1 from SII_TBAI_NROS where COD_ENTORNO = "
                                   "'VERIFACTU_PRUEBA' and TBAI_NRO = %2")
                        .arg(QLatin1String(columna))
                        .arg(nro));
    };
    // The third record chains past the second, with a fingerprint right for that chain.
    const QString h1 = valor("TBAI_ID", 1), h2 = valor("TBAI_ID", 2), h3 = valor("TBAI_ID", 3);
    const QString h3saltando = HuellaVerifactu(valor("HUELLA_CADENA", 3).replace(h2, h1));
    // The stored records as the submission's template reads them (its statements lie in XML
    // attributes): the second with another amount (its fingerprint no longer fits), the third
    // with the chain above.
    Preparar({"update WS_DATOS_FORMATO set ESQUEMA = replace(ESQUEMA, 'select n.XML from', "
              "'select case n.TBAI_NRO when 2 then replace(n.XML, "
              "''&lt;sf:ImporteTotal&gt;121.00&lt;'', ''&lt;sf:ImporteTotal&gt;122.00&lt;'') "
              "when 3 then replace(replace(n.XML, ''" +
              h2 + "'', ''" + h1 + "''), ''" + h3 + "'', ''" + h3saltando +
              "'') else n.XML end as XML from') where CODIGO = 'VERIFACTU_HOJA'"});
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from "
                                    "SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "V-0001|CORRECTO|-;V-0002|ACEPTADO_CON_ERRORES|2000;V-0003|ACEPTADO_CON_ERRORES|"
              "2003");
    EXPECT_EQ(servicio_->Aceptados().size(), 3);
}

TEST_F(EnvioHojaTest, VerifactuSubmissionTheSchemaRefusesIsAFaultWithTheSchemaError) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    TCuentasEnvio cuentas;
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    Preparar({"update WS_DATOS_FORMATO set ESQUEMA = replace(ESQUEMA, 'select n.XML from', "
              "'select replace(n.XML, ''&lt;sf:ImporteTotal&gt;121.00&lt;'', "
              "''&lt;sf:ImporteTotal&gt;mucho&lt;'') as XML from') where CODIGO = "
              "'VERIFACTU_HOJA'"});
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 3);
    EXPECT_TRUE(servicio_->Aceptados().isEmpty());
    const QString respuesta =
        Rows(QStringLiteral("select o.ENVIO_ESTADO, r.RES_NUM, r.DATOS_RECEP from SII_ENVIO_OPER "
                            "o join WS_RESULTADO r on r.ID = o.ID_RESULTADO where o.ID = %1")
                 .arg(id));
    EXPECT_TRUE(respuesta.startsWith("ERROR|500|")) << S(respuesta);
    EXPECT_TRUE(respuesta.contains("Codigo[4102].El XML no cumple el esquema.")) << S(respuesta);
    EXPECT_TRUE(respuesta.contains("ImporteTotal")) << S(respuesta);
}

// TicketBAI refuses an invoice the schema refuses (002) and one whose chaining value is not the
// previous invoice's signature (010); the next invoice chains to the refused one, as the
// program's chain does, and is received. `cambio` changes n.XML of the second record on its way
// out.
void EnvioHojaTest::TicketBaiConCambio(const QString& cambio, const char* codigo) {
    ComoGipuzkoa();
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    Preparar({"update WS_OP set SQL_SELECT = replace(SQL_SELECT, 'n.XML', 'iif(n.TBAI_NRO = 2, " +
              cambio + ", n.XML)') where COD_WS = 'TICKETBAI' and CODIGO = 'ENVIO_HOJA'"});
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(
        S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from "
                              "SII_ENVIO where ID = %1 order by NRO_LINEA")
                   .arg(id))),
        S(QStringLiteral("T-0001|CORRECTO|-;T-0002|INCORRECTO|") + codigo + ";T-0003|CORRECTO|-"));
}

TEST_F(EnvioHojaTest, TicketBaiInvoiceTheSchemaRefusesGetsItsCode) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    TicketBaiConCambio("replace(n.XML, ''</Sujetos>'', ''<Basura/></Sujetos>'')", "2");
}

// A signed invoice changed on its way out: its signature no longer verifies.
TEST_F(EnvioHojaTest, TicketBaiInvoiceWithATamperedSignatureGetsItsCode) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    TicketBaiConCambio("overlay(n.XML placing ''-'' from "
                       "position(''<SignatureValueFirmaFacturaAnterior>'', n.XML) + 36)",
                       "8");
}

// Invoices signed with a chaining value that is not the previous signature's: each is refused,
// and the next one chains to the refused one as the program's chain does. The database refuses
// to store such a record: the keeper switches off the trigger that reads a record's XML, as for
// records stored before it.
TEST_F(EnvioHojaTest, TicketBaiInvoicesWithAWrongChainingValueGetItsCode) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    ComoGipuzkoa();
    Preparar({"alter trigger SII_TBAI_NROS_XML inactive",
              "update WS_DATOS_FORMATO set ESQUEMA = replace(ESQUEMA, '>{$INI$ANT_FIRMA}<', "
              "'>-{$INI$ANT_FIRMA|FS:99}<') where CODIGO = 'TBAI_REG_ALTA'"});
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from "
                                    "SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "T-0001|CORRECTO|-;T-0002|INCORRECTO|10;T-0003|INCORRECTO|10");
}

// An HTML page instead of a reply: saved in the temporary folder as sii00000.html and opened;
// the error says so; the confirmed records stay confirmed and unsent.
TEST_F(EnvioHojaTest, HtmlPageIsSavedAndOpened) {
    servicio_->Encolar(LocalTaxService::Respuesta::PaginaHtml);
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    const QString error = ErrorOf([&] { Enviar(c, id, true, true, cuentas); });
    EXPECT_TRUE(error.startsWith("Error en el envío, revise por favor la página web que se acaba "
                                 "de abrir.\r\n"))
        << S(error);
    ASSERT_EQ(abiertos_.size(), 1);
    const QString carpeta =
        QDir(temp_.path()).filePath(QStringLiteral("qelvopendrel-%1").arg(::getuid()));
    EXPECT_EQ(abiertos_[0], QDir(carpeta).filePath("sii00000.html"));
    EXPECT_EQ(QFile(carpeta).permissions() & 0x0077, 0); // others' and group's bits
    QFile f(abiertos_[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pagina = f.readAll();
    EXPECT_TRUE(pagina.startsWith("<!DOCTYPE html>")) << pagina.data();
    EXPECT_TRUE(pagina.endsWith("</html>"));
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' "
                     "and CONFIRMADO = 'S' and ENVIADO = 'N'")),
              "3");
    CadenaIntacta("VERIFACTU_PRUEBA", 3);
    // A second page takes the next free name.
    servicio_->Encolar(LocalTaxService::Respuesta::PaginaHtml);
    ErrorOf([&] { Enviar(c, id, false, true, cuentas); });
    ASSERT_EQ(abiertos_.size(), 2);
    EXPECT_EQ(abiertos_[1], QDir(carpeta).filePath("sii00001.html"));
}

// The private folder of the received pages cannot be replaced by a planted link or a folder
// open to others: the page is not written there.
TEST_F(EnvioHojaTest, HtmlPageIsNotWrittenThroughAPlantedFolder) {
    const QString carpeta =
        QDir(temp_.path()).filePath(QStringLiteral("qelvopendrel-%1").arg(::getuid()));
    QTemporaryDir otra;
    ASSERT_TRUE(QFile::link(otra.path(), carpeta));
    EXPECT_TRUE(ErrorOf([] {
                    TEnvioHoja::GuardarPaginaHtml("<!DOCTYPE html>");
                }).contains("no es una carpeta privada"));
    EXPECT_TRUE(QDir(otra.path()).entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(QFile::remove(carpeta));
    ASSERT_TRUE(QDir().mkdir(carpeta));
    QFile::setPermissions(carpeta, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                       QFileDevice::ExeOther);
    EXPECT_TRUE(ErrorOf([] {
                    TEnvioHoja::GuardarPaginaHtml("<!DOCTYPE html>");
                }).contains("no es una carpeta privada"));
    QFile::setPermissions(carpeta,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QFileInfo(TEnvioHoja::GuardarPaginaHtml("<!DOCTYPE html>")).exists());
}

// While an exchange waits, the window is told a text only when it changes: libcurl looks back
// about once a second while nothing moves, and each look that would show the same text must not
// make the window repaint. Bytes arriving in a flood are shown at most every 100 ms.
TEST(ProgresoEnvio, TheWindowIsToldOnlyATextThatChanges) {
    TProgresoEnvio progreso(QStringLiteral("Enviar A00/240_1_1... "));
    const struct {
        qint64 ms, recibidos;
        const char* texto; // nullptr: the window keeps what it shows
    } pasos[] = {
        {50, 0, nullptr},
        {150, 0, "Enviar A00/240_1_1... 0 s"},
        {900, 0, nullptr},
        {999, 0, nullptr},
        {1000, 0, "Enviar A00/240_1_1... 1 s"},
        {1900, 0, nullptr},
        {1950, 2105, "Enviar A00/240_1_1... 1 s, 2105 bytes recibidos"},
        {1990, 4000, nullptr},
        {2060, 4000, "Enviar A00/240_1_1... 2 s, 4000 bytes recibidos"},
        {3050, 4000, "Enviar A00/240_1_1... 3 s, 4000 bytes recibidos"},
        {3500, 4000, nullptr},
    };
    for (const auto& p : pasos) {
        SCOPED_TRACE(p.ms);
        const std::optional<QString> texto = progreso.Texto(p.ms, p.recibidos);
        if (p.texto)
            EXPECT_EQ(S(texto.value_or(QStringLiteral("(nothing)"))), p.texto);
        else
            EXPECT_FALSE(texto.has_value()) << S(*texto);
    }
}

// The service takes the records and the reply is lost. Nothing is rolled back out of the chain;
// the exchange is kept; the second run sends the same records again, the service answers them
// as duplicates, which count as accepted: none lost, none sent twice as new, the chain intact,
// and each record keeps the code of the submission that registered it.
TEST_F(EnvioHojaTest, ReplyLostAfterAcceptanceThenSecondRun) {
    servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    const QString error = ErrorOf([&] { Enviar(c, id, true, true, cuentas); });
    EXPECT_TRUE(error.startsWith("Error en el envío.\r\n")) << S(error);
    EXPECT_EQ(servicio_->Aceptados().size(), 3);
    EXPECT_EQ(S(Rows("select NRO_FACTURA, CONFIRMADO, ENVIADO from SII_FAC_VTA where COD_ENTORNO "
                     "= 'VERIFACTU_PRUEBA' order by 1")),
              "V-0001|S|N;V-0002|S|N;V-0003|S|N");
    CadenaIntacta("VERIFACTU_PRUEBA", 3);
    EXPECT_EQ(
        S(Rows(QStringLiteral("select o.ENVIO_ESTADO, r.TIPO, r.COD_OP from SII_ENVIO_OPER "
                              "o join WS_RESULTADO r on r.ID = o.ID_RESULTADO where o.ID = %1")
                   .arg(id))),
        "ERROR|ERR_COM|ENVIO_HOJA");
    const QString huellas = Rows("select TBAI_ID from SII_TBAI_NROS order by TBAI_NRO");

    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.NumConfirmados, 0);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 0);
    EXPECT_EQ(servicio_->Aceptados().size(), 3);
    for (const char* nro : {"V-0001", "V-0002", "V-0003"})
        EXPECT_EQ(servicio_->VecesRecibido(nro), 2) << nro;
    // The same records went twice: the same fingerprints.
    const QList<LocalTaxService::Registro> r = servicio_->Recibidos();
    ASSERT_EQ(r.size(), 6);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r[i].Huella, r[i + 3].Huella);
    EXPECT_EQ(Rows("select TBAI_ID from SII_TBAI_NROS order by TBAI_NRO"), huellas);
    CadenaIntacta("VERIFACTU_PRUEBA", 3);
    EXPECT_EQ(S(Rows(QStringLiteral("select RES_ESTADO_REG from SII_ENVIO where ID = %1 order by "
                                    "NRO_LINEA")
                         .arg(id))),
              "DUPLICADO;DUPLICADO;DUPLICADO");
    // The duplicate answer names the submission whose reply was lost: each record keeps that
    // code, the only proof of the first submission.
    const QString csv = servicio_->CsvRegistro("V-0001");
    ASSERT_FALSE(csv.isEmpty());
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_CSV_ORIGINAL from SII_ENVIO where "
                                    "ID = %1 order by NRO_LINEA")
                         .arg(id))),
              S("V-0001|" + csv + ";V-0002|" + csv + ";V-0003|" + csv));
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "CORRECTO");
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' "
                     "and ENVIADO = 'S'")),
              "3");
}

// The service accepts the records and gives its code, but the reply cannot be read into the
// sheet: another session holds the invoices' rows past the wait. The exchange with the reply and
// its code is kept (it is written in a transaction of its own) and the user is told so; the
// records stay unsent, and the next run stores the kept reply without sending them again.
TEST_F(EnvioHojaTest, AReplyTheSheetCannotTakeIsKeptWithTheServicesCode) {
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    {
        Conexion otra(file_.path(), "");
        TIBTransaction* t = otra.Tr();
        TQelQueryLease bloqueo(*otra.db, t);
        bloqueo->SetSQLText(
            QStringLiteral("update SII_FAC_VTA set TIPO_REG = TIPO_REG where COD_ENTORNO = "
                           "'VERIFACTU_PRUEBA'"));
        bloqueo->ExecSQL();
        const int plazo = TEnvioHoja::SetPlazoRespuestaBloqueada(500);
        const QString error = ErrorOf([&] { Enviar(c, id, false, true, cuentas); });
        TEnvioHoja::SetPlazoRespuestaBloqueada(plazo);
        EXPECT_EQ(S(error), "");
        ASSERT_EQ(ventana_.mensajes.size(), 1);
        EXPECT_TRUE(ventana_.mensajes[0].contains("La respuesta queda guardada"))
            << S(ventana_.mensajes[0]);
        EXPECT_EQ(cuentas.RegsNoEnv, 3);
        bloqueo.Release(false);
    }
    EXPECT_EQ(servicio_->Aceptados().size(), 3);
    EXPECT_EQ(S(Rows("select TIPO, position('<tikR:CSV>A-100001QELVO</tikR:CSV>' in DATOS_RECEP) "
                     "> 0 from WS_RESULTADO where COD_OP = 'ENVIO_HOJA'")),
              "ERROR|True");
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                     "ENVIADO = 'S'")),
              "0");
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "CORRECTO");
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                     "ENVIADO = 'S'")),
              "3");
    for (const char* nro : {"V-0001", "V-0002", "V-0003"})
        EXPECT_EQ(servicio_->VecesRecibido(nro), 1) << nro;
}

// While one session sends a sheet, another cannot take it: it is told so at once and sends
// nothing. The claim ends with the run.
TEST_F(EnvioHojaTest, ASheetBeingSentIsNotTakenByAnotherSession) {
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    {
        Conexion otra(file_.path(), "");
        TIBTransaction* t = otra.Tr();
        TQelQueryLease reclamo(*otra.db, t);
        reclamo->SetSQLText(QStringLiteral("execute procedure SII_ENVIO_RECLAMAR %1").arg(id));
        reclamo->ExecSQL();
        EXPECT_EQ(S(ErrorOf([&] { Enviar(c, id, false, true, cuentas); })),
                  S(QStringLiteral("La hoja %1 se está enviando desde otra conexión; espere a "
                                   "que termine.")
                        .arg(id)));
        EXPECT_TRUE(servicio_->Requests().isEmpty());
        reclamo.Release(false);
    }
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(S(Rows("select count(*) from SII_ENVIO_RECLAMO")), "0");
}

// An operation procedure that never runs out of operations is stopped at the hundredth pass;
// the 99 operations handled before stay committed.
TEST_F(EnvioHojaTest, EndlessOperationProcedureIsStopped) {
    const int id = Hoja("VERIFACTU_PRUEBA");
    ASSERT_TRUE(RunIsqlScript(file_, "SET TERM ^ ;\n"
                                     "CREATE OR ALTER PROCEDURE SII_ENVIO_CONF (ID INTEGER, "
                                     "CONFIRMAR CHAR(1) = 'N') RETURNS (S_COD_LIBRO VARCHAR(20), "
                                     "S_NRO_LINEA INTEGER) AS BEGIN S_COD_LIBRO = '240_1_2'; "
                                     "SELECT COALESCE(MAX(NRO_LINEA), 0) + 1 FROM SII_ENVIO_OPER "
                                     "WHERE ID = :ID INTO :S_NRO_LINEA; INSERT INTO "
                                     "SII_ENVIO_OPER (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER) VALUES "
                                     "(:ID, '240_1_2', :S_NRO_LINEA, 'A00'); END^\n"
                                     "SET TERM ; ^\nCOMMIT;\n"));
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(S(ErrorOf([&] { Enviar(c, id, true, false, cuentas); })), "Posible búcle indefinido");
    EXPECT_EQ(S(Rows(QStringLiteral("select count(*) from SII_ENVIO_OPER where ID = %1").arg(id))),
              "99");
}

// A book without a send configuration names the operation type and the book.
TEST_F(EnvioHojaTest, BookWithoutConfiguration) {
    Preparar({"update SII_FAC_VTA set TBAI_OBLIGATORIO = 'N' where NRO_FACTURA = 'V-0003'"});
    const int id = Hoja("VERIFACTU_PRUEBA", "240_1_2");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(
        S(ErrorOf([&] { Enviar(c, id, true, true, cuentas); })),
        "No se puede leer la configuración para la operación \"A00\" y el libro \"240_1_2\".");
    EXPECT_TRUE(servicio_->Requests().isEmpty());
}

// TicketBAI: the signed records go one per request exactly as stored (their signatures verify),
// the refused one is counted, the replies are valid.
TEST_F(EnvioHojaTest, TicketBaiRecordsGoSignedOnePerRequest) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    ComoGipuzkoa();
    servicio_->Rechazar("T-0002");
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    ASSERT_FALSE(c.modo.EsVerifactu());
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    EXPECT_EQ(cuentas.NumConfirmados, 3);
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    const QList<TestRequest> requests = servicio_->Requests();
    ASSERT_EQ(requests.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QByteArray& body = requests[i].Body;
        EXPECT_EQ(requests[i].Path(), "/tbai/alta");
        EXPECT_EQ(requests[i].Connection, requests[0].Connection) << "one connection per run";
        EXPECT_EQ(requests[i].Header("Content-Type"), "application/xml;charset=UTF-8");
        EXPECT_TRUE(VerifiedByXmlsec1(body, TestCerts::Get().CaCert())) << body.data();
        EXPECT_TRUE(ValidXml(QString::fromUtf8(body), "ticketbai/ticketBai V1-2.xsd"));
        const QString guardado = Rows(QStringLiteral("select FIRMA_VALOR from SII_TBAI_NROS where "
                                                     "COD_ENTORNO = 'VIV240' and TBAI_NRO = %1")
                                          .arg(i + 1));
        EXPECT_TRUE(QString::fromUtf8(body).contains(guardado));
        EXPECT_TRUE(ValidXml(QString::fromUtf8(servicio_->Respuestas()[i]),
                             "ticketbai/TicketBAIResponse.xsd"));
    }
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from "
                                    "SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "T-0001|CORRECTO|-;T-0002|INCORRECTO|11;T-0003|CORRECTO|-");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "PARCIALMENTECORRECTO");
    CadenaIntacta("VIV240", 3);
}

// A TicketBAI reply writes the record, the invoice, the line and the operation once each, and
// leaves them as the reply's two procedures one after the other did: accepted, refused, a
// duplicate with the first submission's code, accepted again, refused then accepted.
TEST_F(EnvioHojaTest, ATicketBaiReplyWritesEachRowOnceWithTheSameStates) {
    ComoGipuzkoa();
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    ASSERT_EQ(Enviar(c, id, true, false, cuentas), 3);
    QStringList contadores;
    for (const char* tabla : {"SII_TBAI_NROS", "SII_FAC_VTA", "SII_ENVIO", "SII_ENVIO_OPER"})
        contadores << QStringLiteral("create trigger T_CUENTA_%1 for %1 after update position 99 "
                                     "as begin rdb$set_context('USER_TRANSACTION', '%1', "
                                     "coalesce(cast(rdb$get_context('USER_TRANSACTION', '%1') as "
                                     "integer), 0) + 1); end")
                          .arg(QLatin1String(tabla));
    Preparar(contadores);
    // The records in doubt, as a run leaves them when it starts sending.
    Preparar({"update SII_TBAI_NROS set EN_DUDA = 'S' where COD_ENTORNO = 'VIV240'"});
    const QString escrituras = QStringLiteral(
        "select coalesce(rdb$get_context('USER_TRANSACTION', 'SII_TBAI_NROS'), 0) || ',' || "
        "coalesce(rdb$get_context('USER_TRANSACTION', 'SII_FAC_VTA'), 0) || ',' || "
        "coalesce(rdb$get_context('USER_TRANSACTION', 'SII_ENVIO'), 0) || ',' || "
        "coalesce(rdb$get_context('USER_TRANSACTION', 'SII_ENVIO_OPER'), 0) from RDB$DATABASE");
    const QString aCero = QStringLiteral(
        "execute block as begin rdb$set_context('USER_TRANSACTION', 'SII_TBAI_NROS', null); "
        "rdb$set_context('USER_TRANSACTION', 'SII_FAC_VTA', null); "
        "rdb$set_context('USER_TRANSACTION', 'SII_ENVIO', null); "
        "rdb$set_context('USER_TRANSACTION', 'SII_ENVIO_OPER', null); end");
    const QString estados =
        QStringLiteral(
            "select n.TBAI_NRO, n.EN_DUDA, n.ENVIADO, f.NRO_FACTURA, f.ENVIADO, f.REGISTRADO, "
            "f.RES_ESTADO_REG, f.RES_COD_ERROR, f.RES_DESC_ERROR, e.RES_ESTADO_REG, "
            "e.RES_COD_ERROR, e.RES_DESC_ERROR, e.RES_CSV_ORIGINAL, o.ENVIO_ESTADO, "
            "o.ENVIO_CODIGO, o.ENVIO_MENSAJE, o.ENVIO_ESPERA, o.REGS_TOTAL, o.REGS_ACEPTADOS, "
            "o.REGS_SIN_ESTADO from SII_ENVIO e join SII_ENVIO_OPER o on o.ID = e.ID and "
            "o.COD_LIBRO = e.COD_LIBRO and o.NRO_LINEA = e.NRO_LINEA_OPER join SII_FAC_VTA f on "
            "f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA join SII_TBAI_NROS n on "
            "n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO where e.ID = %1 order by "
            "e.NRO_LINEA")
            .arg(id);
    struct Respuesta {
        const char* factura;
        const char* estado;
        const char* codigo;
        const char* descripcion;
        const char* csv;
        const char* escrituras; // records, invoices, lines, operations written
    };
    const Respuesta respuestas[] = {
        {"T-0001", "00", nullptr, nullptr, "CSV-1", "1,1,1,1"},
        {"T-0002", "01", "011", "Firma incorrecta", nullptr, "1,1,1,1"},
        {"T-0003", "01", "005", "Duplicada", "CSV-PRIMERO", "1,1,1,1"},
        {"T-0001", "00", nullptr, nullptr, "CSV-2", "0,1,1,1"},
        {"T-0002", "00", nullptr, nullptr, "CSV-3", "1,1,1,1"},
    };
    const auto texto = [](const char* v) {
        return v ? "'" + QLatin1String(v) + "'" : QStringLiteral("null");
    };
    // Each reply in the transaction of the walk, as the template runs it, then the rows it left
    // and how many times it wrote each table.
    const auto recorrer = [&](bool unaLlamada) {
        QStringList pasos;
        TIBTransaction* t = c.Tr();
        t->StartTransaction();
        const auto filas = [&](const QString& sql) { return Rows(c, sql, t); };
        const auto ejecutar = [&](const QString& sql) {
            TQelQueryLease q(*c.db, t);
            q->SetSQLText(sql);
            q->ExecSQL();
        };
        for (const Respuesta& r : respuestas) {
            ejecutar(aCero);
            const QString linea =
                filas(QStringLiteral("select NRO_LINEA_OPER || ', ' || NRO_LINEA from SII_ENVIO "
                                     "where ID = %1 and NRO_FAC_VTA = '%2'")
                          .arg(id)
                          .arg(QLatin1String(r.factura)));
            const QString oper = linea.section(u',', 0, 0);
            const QString valores =
                QStringLiteral("%1, '240_1_1', %2, '%3', 'Alta', '%4', %5, %6, null, %7")
                    .arg(id)
                    .arg(oper, QLatin1String(r.factura), QLatin1String(r.estado), texto(r.codigo),
                         texto(r.descripcion), linea.section(u',', 1).trimmed());
            if (unaLlamada) {
                ejecutar("execute procedure SII_ENVIO_RESP_REG_OPER " + valores + ", null, " +
                         texto(r.csv) + ", null, null");
            } else {
                // The reply's two statements before they became one: the duplicate's code on
                // its line as SII_ENVIO_RESP_REG_DUP hands it over.
                const bool duplicado = QByteArray(r.estado) == "01" && r.codigo &&
                                       QByteArray(r.codigo) == "005" && r.csv;
                ejecutar(QStringLiteral("execute block as begin rdb$set_context("
                                        "'USER_TRANSACTION', 'SII_ENVIO_LINEA_CSV_ORIGINAL', "
                                        "%1); execute procedure SII_ENVIO_RESP_REG %2; "
                                        "rdb$set_context('USER_TRANSACTION', "
                                        "'SII_ENVIO_LINEA_CSV_ORIGINAL', null); end")
                             .arg(duplicado ? texto(r.csv) : QStringLiteral("null"), valores));
                ejecutar(QStringLiteral("execute procedure SII_ENVIO_RESP_OPER %1, '240_1_1', "
                                        "%2, null, %3, null, null")
                             .arg(id)
                             .arg(oper, texto(r.csv)));
            }
            const QString escrito = filas(escrituras);
            if (unaLlamada) {
                EXPECT_EQ(S(escrito), r.escrituras) << r.factura << " " << r.estado;
            }
            pasos << filas(estados);
        }
        t->Rollback();
        return pasos;
    };
    const QStringList antes = recorrer(false);
    const QStringList ahora = recorrer(true);
    ASSERT_EQ(antes.size(), ahora.size());
    for (qsizetype i = 0; i < antes.size(); ++i) {
        EXPECT_EQ(S(ahora[i]), S(antes[i])) << "reply " << i + 1;
    }
    // What the walk ends with: every record settled and sent, the duplicate with its first code.
    EXPECT_EQ(S(ahora.back()),
              "1|N|S|T-0001|S|S|CORRECTO|-|-|CORRECTO|-|-|-|CORRECTO|CSV-1|-|0|3|3|0;"
              "2|N|S|T-0002|S|S|CORRECTO|-|-|CORRECTO|-|-|-|CORRECTO|CSV-1|-|0|3|3|0;"
              "3|N|S|T-0003|S|S|DUPLICADO|5|Duplicada|DUPLICADO|5|Duplicada|CSV-PRIMERO|CORRECTO|"
              "CSV-1|-|0|3|3|0");
}

// TicketBAI, one request per record over the run's one connection: the second record's reply is
// lost (the service took it and closed the connection). It is not sent again on a new connection
// by the run that lost it (the service has it): it stays in doubt and the run stops; the next run
// sends it again, answered as a duplicate, and sends the third.
TEST_F(EnvioHojaTest, TicketBaiReplyLostOnTheKeptConnectionIsNotSentAgainByTheSameRun) {
    ComoGipuzkoa();
    servicio_->SetComprobarDocumentos(false);
    servicio_->Encolar(LocalTaxService::Respuesta::Aceptar);
    servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    const QString error = ErrorOf([&] { Enviar(c, id, true, true, cuentas); });
    EXPECT_TRUE(error.startsWith("Error en el envío.\r\n")) << S(error);
    EXPECT_TRUE(error.contains("not sent again")) << S(error);
    EXPECT_EQ(servicio_->VecesRecibido("T-0001"), 1);
    EXPECT_EQ(servicio_->VecesRecibido("T-0002"), 1);
    EXPECT_EQ(servicio_->VecesRecibido("T-0003"), 0);
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_VTA where COD_ENTORNO = 'VIV240' "
                     "and NRO_FACTURA in ('T-0001', 'T-0002', 'T-0003') order by 1")),
              "T-0001|S;T-0002|N;T-0003|N");

    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(servicio_->VecesRecibido("T-0002"), 2);
    EXPECT_EQ(servicio_->VecesRecibido("T-0003"), 1);
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VIV240' and "
                     "NRO_FACTURA in ('T-0001', 'T-0002', 'T-0003') and ENVIADO = 'S'")),
              "3");
    CadenaIntacta("VIV240", 3);
}

// The immediate VAT ledger takes an issued and a received invoice and the reply is lost; sent
// again, both come back as duplicates, each with the CSV of the submission that registered it,
// which its line keeps.
TEST_F(EnvioHojaTest, AVatLedgerDuplicateKeepsTheCodeOfTheFirstSubmission) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // VIV240's received invoices go to this service here, not to Bizkaia's LROE as in the demo.
    Preparar(
        {"update WS set URL_BASE = '" + servicio_->Url("sii") + "' where CODIGO = 'SII'",
         "update SII_ENVIO_CONFIG set COD_WS = 'SII', COD_WS_OP = 'RECIBIDAS' where "
         "COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2' and TIPO_OPER = 'A00'",
         "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, SERIE_FACTURA, "
         "FECHA_EXPEDICION, TIPO_FACT, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, CUOTA_TOTAL, "
         "IMPORTE_TOTAL, TBAI_OBLIGATORIO) values ('P', 'S-1', 'VIV240', 'S', '2024-03-07', "
         "'F1', 'Asesoría', 'A48123459', 'Cliente Primero, S.A.', 21, 121, 'N')",
         "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, NOEX_TIPO, "
         "NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA) values ('P', 'S-1', 1, "
         "'S1', 21, 100, 21)",
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
         "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'R-1', "
         "'VIV240', 'PROV-1', '2024-03-04', '2024-03-05', 'Compra de papel', 'Papelera del "
         "Norte, S.A.', 'A48123459', 100, 21, 21, 121)"});
    TCuentasEnvio cuentas;
    const int id = Hoja("VIV240", "240_1_2,240_2");
    Conexion& c = Abrir("VIV240");
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 2);
    // The first book's reply is lost; the next run hears its duplicate and loses the second
    // book's reply; the last run hears that one's duplicate.
    servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
    EXPECT_FALSE(ErrorOf([&] { Enviar(c, id, false, true, cuentas); }).isEmpty());
    servicio_->Encolar(LocalTaxService::Respuesta::Aceptar);
    servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
    EXPECT_FALSE(ErrorOf([&] { Enviar(c, id, false, true, cuentas); }).isEmpty());
    EXPECT_EQ(ErrorOf([&] { Enviar(c, id, false, true, cuentas); }), QString());
    const QString emitida = servicio_->CsvRegistro("S-1"),
                  recibida = servicio_->CsvRegistro("PROV-1");
    ASSERT_FALSE(emitida.isEmpty());
    ASSERT_FALSE(recibida.isEmpty());
    EXPECT_EQ(S(Rows(QStringLiteral("select COD_LIBRO, RES_ESTADO_REG, RES_CSV_ORIGINAL from "
                                    "SII_ENVIO where ID = %1 order by 1")
                         .arg(id))),
              S("240_1_2|DUPLICADO|" + emitida + ";240_2|DUPLICADO|" + recibida));
    for (const QByteArray& r : servicio_->Respuestas()) {
        if (!r.isEmpty()) {
            EXPECT_TRUE(ValidXml(QString::fromUtf8(LocalTaxService::CuerpoSoap(r)),
                                 "sii/RespuestaSuministro.xsd"))
                << r.data();
        }
    }
}

// The books that are not chained go to the immediate VAT ledger service, in both models: the
// requests are valid, the refused record and the duplicate are read from the replies.
TEST_F(EnvioHojaTest, BooksNotChainedGoToTheVatLedgerServiceInBothModels) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // The demo's Bizkaia environment sends its received invoices through LROE: here, as an
    // installation may, through the VAT ledger service.
    Preparar({"update WS set URL_BASE = '" + servicio_->Url("sii") + "' where CODIGO = 'SII'",
              "update SII_ENVIO_CONFIG set COD_WS = 'SII', COD_WS_OP = 'RECIBIDAS' where "
              "COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2'",
              "insert into SII_ENTORNO (CODIGO, NOMBRE, ES_PRUEBA, COD_MODELO, "
              "TITULAR_RAZON_SOCIAL, TITULAR_NIF) values ('SII140', 'SII modelo 140', 'S', "
              "'140', 'Compañía de Demostración, S.L.', 'B00000000')",
              "insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
              "values ('SII140', 'A00', '140_1_2', 'SII', 'EMITIDAS')",
              "insert into SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP) "
              "values ('SII140', 'A00', '140_2_1', 'SII', 'RECIBIDAS')"});
    for (const char* entorno : {"VIV240", "SII140"}) {
        const QString e = QString::fromLatin1(entorno);
        Preparar(
            {"insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, SERIE_FACTURA, "
             "FECHA_EXPEDICION, TIPO_FACT, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, "
             "CUOTA_TOTAL, IMPORTE_TOTAL, TBAI_OBLIGATORIO) values ('P', 'S-" +
                 e + "-1', '" + e +
                 "', 'S', '2024-03-07', 'F1', 'Asesoría <fiscal> & contable', 'A48123459', "
                 "'Cliente Primero, S.A.', 21, 121, 'N')",
             "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, NOEX_TIPO, "
             "NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA) values ('P', 'S-" +
                 e + "-1', 1, 'S1', 21, 100, 21)",
             "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
             "TIPO_FACT, DESC_OPERACION, CUOTA_TOTAL, IMPORTE_TOTAL, TBAI_OBLIGATORIO) values "
             "('P', 'S-" +
                 e + "-2', '" + e + "', '2024-03-08', 'F2', 'Venta al contado', 2.10, 12.10, 'N')",
             "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, NOEX_TIPO, "
             "NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA) values ('P', 'S-" +
                 e + "-2', 1, 'S1', 21, 10, 2.10)",
             "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
             "FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
             "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', "
             "'R-" +
                 e + "', '" + e + "', 'PROV-" + e +
                 "', '2024-03-04', '2024-03-05', "
                 "'Compra de papel', 'Papelera del Norte, S.A.', 'A48123459', 100, 21, 21, 121)"});
    }
    // The model-140 received invoice has breakdown lines, one of them reverse-charge; the
    // other goes by its header.
    Preparar(
        {"insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, INV_SUJ_PASIVO, BASE_IMPONIBLE, "
         "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'R-SII140', 'N', 100, "
         "21, 21, 21)",
         "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, INV_SUJ_PASIVO, BASE_IMPONIBLE, "
         "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'R-SII140', 'S', 200, "
         "21, 42, 42)",
         "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, INV_SUJ_PASIVO, BASE_IMPONIBLE, "
         "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'R-SII140', 'N', 50, "
         "10, 5, 5)"});
    servicio_->Rechazar("S-VIV240-2");
    TCuentasEnvio cuentas;
    const int viv = Hoja("VIV240", "240_1_2,240_2");
    Conexion& c = Abrir("VIV240");
    EXPECT_EQ(Enviar(c, viv, true, false, cuentas), 3);
    EXPECT_EQ(Enviar(c, viv, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    EXPECT_EQ(S(Rows(QStringLiteral("select COD_LIBRO, NRO_LINEA, RES_ESTADO_REG, "
                                    "coalesce(RES_COD_ERROR, 0) from SII_ENVIO where ID = %1 "
                                    "order by 1, 2")
                         .arg(viv))),
              "240_1_2|1|CORRECTO|0;240_1_2|2|INCORRECTO|1117;240_2|1|CORRECTO|0");

    const int m140 = Hoja("SII140", "140_1_2,140_2_1");
    Conexion& c140 = Abrir("SII140");
    EXPECT_EQ(Enviar(c140, m140, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(S(Rows(QStringLiteral("select distinct COD_LIBRO from SII_ENVIO where ID = %1 "
                                    "order by 1")
                         .arg(m140))),
              "140_1_2;140_2_1");

    const QList<TestRequest> requests = servicio_->Requests();
    ASSERT_EQ(requests.size(), 4);
    for (int i = 0; i < requests.size(); ++i) {
        const QByteArray envio = LocalTaxService::CuerpoSoap(requests[i].Body);
        EXPECT_TRUE(ValidXml(QString::fromUtf8(envio), "sii/SuministroLR.xsd")) << envio.data();
        const QByteArray respuesta = LocalTaxService::CuerpoSoap(servicio_->Respuestas()[i]);
        EXPECT_TRUE(ValidXml(QString::fromUtf8(respuesta), "sii/RespuestaSuministro.xsd"))
            << respuesta.data();
    }
    EXPECT_TRUE(requests[0].Body.contains("SuministroLRFacturasEmitidas"));
    EXPECT_TRUE(requests[1].Body.contains("SuministroLRFacturasRecibidas"));
    EXPECT_EQ(requests[0].Path(), "/sii/fe/SiiFactFEV1SOAP");
    EXPECT_EQ(requests[1].Path(), "/sii/fr/SiiFactFRV1SOAP");
    for (const TestRequest& r : requests) {
        EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(r.Header("SOAPAction"), "\"\"");
    }
    EXPECT_TRUE(requests[1].Body.contains("<sii:NumSerieFacturaEmisor>PROV-VIV240<"));
    // The received invoices' VAT: by the header without breakdown lines, else by the lines.
    const auto dentro = [&](int i, const QString& etiqueta) {
        QString body = QString::fromUtf8(LocalTaxService::CuerpoSoap(requests[i].Body));
        body.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
        const QString abre = u'<' + etiqueta + u'>',
                      cierra = QStringLiteral("</") + etiqueta + u'>';
        const qsizetype desde = body.indexOf(abre), hasta = body.indexOf(cierra);
        return desde < 0 || hasta < desde
                   ? std::string()
                   : body.mid(desde + abre.size(), hasta - desde - abre.size()).toStdString();
    };
    const auto detalle = [](const char* tipo, const char* base, const char* cuota) {
        return std::string("<sii:DetalleIVA><sii:TipoImpositivo>") + tipo +
               "</sii:TipoImpositivo><sii:BaseImponible>" + base +
               "</sii:BaseImponible><sii:CuotaSoportada>" + cuota +
               "</sii:CuotaSoportada></sii:DetalleIVA>";
    };
    EXPECT_EQ(dentro(1, "sii:DesgloseFactura"),
              "<sii:DesgloseIVA>" + detalle("21.00", "100.00", "21.00") + "</sii:DesgloseIVA>");
    EXPECT_EQ(dentro(1, "sii:CuotaDeducible"), "21.00");
    EXPECT_EQ(dentro(3, "sii:DesgloseFactura"),
              "<sii:InversionSujetoPasivo>" + detalle("21.00", "200.00", "42.00") +
                  "</sii:InversionSujetoPasivo><sii:DesgloseIVA>" +
                  detalle("21.00", "100.00", "21.00") + detalle("10.00", "50.00", "5.00") +
                  "</sii:DesgloseIVA>");
    EXPECT_EQ(dentro(3, "sii:CuotaDeducible"), "68.00");

    EXPECT_EQ(S(Rows("select NRO_FACTURA, CONFIRMADO, ENVIADO from SII_FAC_COM where NRO_FACTURA "
                     "like 'R-%' order by 1")),
              "R-SII140|S|S;R-VIV240|S|S");

    // A new sheet takes the refused record again, and none of the accepted ones.
    const int otra = Hoja("VIV240", "240_1_2,240_2");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA from SII_ENVIO where ID = %1").arg(otra))),
              "S-VIV240-2");
    CuentasComoLaVista();
    // An accepted record whose invoice reads unsent again is no older unsent record either.
    Preparar({"update SII_FAC_COM set ENVIADO = 'N' where NRO_FACTURA = 'R-VIV240'"});
    CuentasComoLaVista();
}

// A reply names its records by document key: the state reaches the line of that key in the
// operation (blanks around the key ignored), of the named kind when the reply says registration
// or annulment, a received invoice also by its issuer's number, and no line of another
// operation or sheet.
TEST_F(EnvioHojaTest, ReplyRecordsReachTheLinesOfTheirKeys) {
    Preparar({"insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
              "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, BASE_IMPONIBLE, "
              "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'R-1', "
              "'VERIFACTU_PRUEBA', 'PROV-1', '2024-03-04', 'Compra', 'Proveedor, S.A.', "
              "'A48123459', 100, 21, 21, 121)",
              "insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (900, 'VERIFACTU_PRUEBA')",
              "insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (901, 'VERIFACTU_PRUEBA')"});
    struct Linea {
        int id;
        const char* libro;
        int nro, oper;
        const char* tipo;
        const char* vta;
        const char* com;
    };
    const Linea lineas[] = {{900, "240_1_1", 1, 1, "A00", "V-0001", nullptr},
                            {900, "240_1_1", 2, 1, "AN0", "V-0001", nullptr},
                            {900, "240_1_1", 3, 1, "A00", "V-0002", nullptr},
                            {900, "240_1_1", 4, 2, "A00", "V-0003", nullptr},
                            {900, "240_2", 1, 1, "A00", nullptr, "R-1"},
                            {901, "240_1_1", 1, 1, "A00", "V-0002", nullptr}};
    QStringList sqls;
    for (const Linea& l : lineas)
        sqls << QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, NRO_LINEA_OPER, "
                               "TIPO_OPER, TIPO_REG, NRO_FAC_VTA, NRO_FAC_COM) values (%1, '%2', "
                               "%3, %4, '%5', 'P', %6, %7)")
                    .arg(l.id)
                    .arg(QLatin1String(l.libro))
                    .arg(l.nro)
                    .arg(l.oper)
                    .arg(QLatin1String(l.tipo))
                    .arg(l.vta ? "'" + QLatin1String(l.vta) + "'" : QStringLiteral("null"))
                    .arg(l.com ? "'" + QLatin1String(l.com) + "'" : QStringLiteral("null"));
    // Key, kind, state, error code.
    sqls << "execute procedure SII_ENVIO_RESP_REG 900, '240_1_1', 1, ' V-0001 ', 'Anulacion', "
            "'Correcto', null, null"
         << "execute procedure SII_ENVIO_RESP_REG 900, '240_1_1', 1, 'V-0001', 'Alta', "
            "'Incorrecto', '1100', 'Rechazada'"
         << "execute procedure SII_ENVIO_RESP_REG 900, '240_1_1', 1, 'V-0002', null, "
            "'AceptadoConErrores', '2004', null"
         << "execute procedure SII_ENVIO_RESP_REG 900, '240_1_1', 1, 'V-0003', null, 'Correcto', "
            "null, null"
         << "execute procedure SII_ENVIO_RESP_REG 900, '240_1_1', 1, null, null, 'Correcto', "
            "null, null"
         << "execute procedure SII_ENVIO_RESP_REG 900, '240_2', 1, 'PROV-1', null, 'Correcto', "
            "null, null";
    Preparar(sqls);
    EXPECT_EQ(S(Rows("select ID, COD_LIBRO, NRO_LINEA, RES_ESTADO_REG, RES_COD_ERROR from "
                     "SII_ENVIO where ID in (900, 901) order by 1, 2, 3")),
              "900|240_1_1|1|INCORRECTO|1100;900|240_1_1|2|CORRECTO|-;"
              "900|240_1_1|3|ACEPTADO_CON_ERRORES|2004;900|240_1_1|4|-|-;900|240_2|1|CORRECTO|-;"
              "901|240_1_1|1|-|-");
    EXPECT_EQ(S(Rows("select ENVIADO from SII_FAC_COM where NRO_FACTURA = 'R-1'")), "S");
}

// A duplicate's answer names the submission that registered the record first: that code goes
// on the lines the answer's state goes on (its key and kind in its operation), trimmed, and on no
// other line: not on those of a record answered without one, nor on a line whose state is written
// afterwards in the same transaction by another caller, after a reply line that failed too.
TEST_F(EnvioHojaTest, ADuplicatesCodeGoesOnlyOnTheLinesOfItsRecord) {
    QStringList sqls{"insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (903, 'VERIFACTU_PRUEBA')",
                     // A line whose write fails, to see what a failed reply line leaves.
                     "create trigger T_ENVIO_FALLA for SII_ENVIO before update as begin if "
                     "(new.NRO_FAC_VTA = 'V-0003' and new.RES_ESTADO_REG is not null) then "
                     "new.RES_COD_ERROR = cast('x' as integer); end"};
    const struct {
        int oper;
        const char* tipo;
        const char* vta;
    } lineas[] = {{1, "A00", "V-0001"}, {1, "AN0", "V-0001"}, {1, "A00", "V-0002"},
                  {2, "A00", "V-0002"}, {1, "A00", "V-0003"}, {1, "A00", "V-0004"}};
    int nro = 0;
    for (const auto& l : lineas)
        sqls << QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, NRO_LINEA_OPER, "
                               "TIPO_OPER, TIPO_REG, NRO_FAC_VTA) values (903, '240_1_1', %1, %2, "
                               "'%3', 'P', '%4')")
                    .arg(++nro)
                    .arg(l.oper)
                    .arg(QLatin1String(l.tipo))
                    .arg(QLatin1String(l.vta));
    Preparar(sqls);
    // Operation, key, kind, state, error, duplicate's state, code of the first submission.
    const auto respuesta = [](int oper, const char* clave, const char* estado, const char* dup,
                              const char* csv) {
        const auto texto = [](const char* t) {
            return t ? "'" + QLatin1String(t) + "'" : QStringLiteral("null");
        };
        return QStringLiteral("execute procedure SII_ENVIO_RESP_REG_DUP 903, '240_1_1', %1, '%2', "
                              "'Alta', %3, null, null, %4, %5")
            .arg(oper)
            .arg(QLatin1String(clave))
            .arg(texto(estado), texto(dup), texto(csv));
    };
    const struct {
        QString sql;
        bool falla;
    } pasos[] = {
        {respuesta(1, "V-0001", "Incorrecto", "Correcta", "CSV-A"), false},
        {respuesta(1, "V-0002", "Correcto", nullptr, nullptr), false},
        {respuesta(1, "V-0003", "Incorrecto", "Correcta", "CSV-B"), true},
        {"execute procedure SII_ENVIO_LINEA_ESTADO 903, '240_1_1', 6, 'MANUALOK', null, null",
         false},
        {respuesta(2, "V-0002", "Incorrecto", "Correcta", "  CSV-C "), false},
        {"execute procedure SII_ENVIO_LINEA_ESTADO 903, '240_1_1', 2, 'MANUALOK', null, null",
         false},
    };
    {
        // One transaction for all of them, as a reply's lines run.
        Conexion c(file_.path(), "");
        TIBTransaction* tr = c.Tr();
        if (!tr->Active())
            tr->StartTransaction();
        for (const auto& paso : pasos) {
            TIBSQL sql;
            sql.SetDatabase(c.db->Connection());
            sql.SetTransaction(tr);
            sql.SetSQLText(paso.sql);
            EXPECT_EQ(ErrorOf([&] { sql.ExecQuery(); }).isEmpty(), !paso.falla) << S(paso.sql);
        }
        tr->Commit();
    }
    EXPECT_EQ(S(Rows("select NRO_LINEA, RES_ESTADO_REG, RES_CSV_ORIGINAL from SII_ENVIO where ID "
                     "= 903 order by NRO_LINEA")),
              "1|DUPLICADO|CSV-A;2|MANUALOK|-;3|CORRECTO|-;4|DUPLICADO|CSV-C;5|-|-;6|MANUALOK|-");
}

// The state of an operation after each reply of one record (TicketBAI: no state of the whole
// submission) comes from counts the operation keeps as its lines change: after every change
// below, the state and the kept counts are those of a full count of the operation's lines,
// whether a line's state changed, a line came, went or moved to another operation, or a state
// code changed whether it counts as accepted.
TEST_F(EnvioHojaTest, AnOperationsStateFollowsItsLinesWhateverChangesBetweenReplies) {
    QStringList sqls{"insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (902, 'VIV240')",
                     "insert into SII_ENVIO_OPER (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER) values "
                     "(902, '240_1_1', 1, 'A00')",
                     "insert into SII_ENVIO_OPER (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER) values "
                     "(902, '240_1_1', 2, 'A00')"};
    for (int linea = 1; linea <= 5; ++linea)
        sqls << QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, NRO_LINEA_OPER, "
                               "TIPO_REG) values (902, '240_1_1', %1, %2, 'P')")
                    .arg(linea)
                    .arg(linea == 5 ? 2 : 1);
    // One connection for the whole walk: a connection per statement would cost most of the test.
    Conexion c(file_.path(), "");
    const auto ejecutar = [&](const QStringList& lista) {
        for (const QString& sql : lista) {
            TQelQueryLease q(*c.db);
            q->SetSQLText(sql);
            q->ExecSQL();
        }
    };
    const auto filas = [&](const QString& sql) {
        TQelQueryLease lease(*c.db);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QStringList columnas;
        for (int i = 0; i < q->FieldCount(); ++i) {
            TField* f = q->Fields()[i];
            columnas << (f->IsNull() ? QStringLiteral("-") : f->AsString().trimmed());
        }
        return columnas.join(u'|');
    };
    ejecutar(sqls);
    const auto linea = [](int nro, const char* estado) {
        return QStringLiteral("update SII_ENVIO set RES_ESTADO_REG = %1 where ID = 902 and "
                              "NRO_LINEA = %2")
            .arg(estado ? "'" + QLatin1String(estado) + "'" : QStringLiteral("null"))
            .arg(nro);
    };
    struct Paso {
        const char* nombre;
        QStringList sqls;
        const char* estado; // ENVIO_ESTADO | lines | accepted | without a state
    };
    const Paso pasos[] = {
        {"no line has a state", {}, "ERROR|4|0|4"},
        {"one accepted", {linea(1, "CORRECTO")}, "PARCIALMENTECORRECTO|4|1|3"},
        {"one refused", {linea(2, "INCORRECTO")}, "PARCIALMENTECORRECTO|4|1|2"},
        {"one moves to the other operation",
         {"update SII_ENVIO set NRO_LINEA_OPER = 2 where ID = 902 and NRO_LINEA = 4"},
         "PARCIALMENTECORRECTO|3|1|1"},
        {"a duplicate counts as accepted", {linea(3, "DUPLICADO")}, "PARCIALMENTECORRECTO|3|2|0"},
        {"an accepted one cleared for a new exchange",
         {linea(1, nullptr)},
         "PARCIALMENTECORRECTO|3|1|1"},
        {"a new line",
         {"insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, NRO_LINEA_OPER, "
          "TIPO_REG) values (902, '240_1_1', 6, 1, 'P')"},
         "PARCIALMENTECORRECTO|4|1|2"},
        {"the new line accepted with errors",
         {linea(6, "ACEPTADO_CON_ERRORES")},
         "PARCIALMENTECORRECTO|4|2|1"},
        {"one comes back from the other operation",
         {"update SII_ENVIO set NRO_LINEA_OPER = 1 where ID = 902 and NRO_LINEA = 5"},
         "PARCIALMENTECORRECTO|5|2|2"},
        {"two lines go",
         {"delete from SII_ENVIO where ID = 902 and NRO_LINEA in (1, 5)"},
         "PARCIALMENTECORRECTO|3|2|0"},
        {"refused records count as accepted",
         {"update SII_ESTADO_REG set ACEPTADO = 'S' where CODIGO = 'INCORRECTO'"},
         "CORRECTO|3|3|0"},
        {"and no longer",
         {"update SII_ESTADO_REG set ACEPTADO = 'N' where CODIGO = 'INCORRECTO'"},
         "PARCIALMENTECORRECTO|3|2|0"},
        {"all refused", {linea(3, "INCORRECTO"), linea(6, "INCORRECTO")}, "INCORRECTO|3|0|0"},
        {"all accepted",
         {linea(2, "CORRECTO"), linea(3, "CORRECTO"), linea(6, "CORRECTO")},
         "CORRECTO|3|3|0"},
    };
    const QString estado = QStringLiteral(
        "select ENVIO_ESTADO, REGS_TOTAL, REGS_ACEPTADOS, REGS_SIN_ESTADO from SII_ENVIO_OPER "
        "where ID = 902 and COD_LIBRO = '240_1_1' and NRO_LINEA = 1");
    const QString cuenta = QStringLiteral(
        "select count(*), coalesce(sum(iif(r.ACEPTADO = 'S', 1, 0)), 0), "
        "coalesce(sum(iif(e.RES_ESTADO_REG is null, 1, 0)), 0) from SII_ENVIO e left join "
        "SII_ESTADO_REG r on r.CODIGO = e.RES_ESTADO_REG where e.ID = 902 and e.COD_LIBRO = "
        "'240_1_1' and e.NRO_LINEA_OPER = 1");
    for (const Paso& paso : pasos) {
        // The counts kept (when they are) must be those of a count before the next reply too.
        ejecutar(paso.sqls);
        const QString guardadas = filas(QStringLiteral("select REGS_TOTAL, REGS_ACEPTADOS, "
                                                       "REGS_SIN_ESTADO from SII_ENVIO_OPER where "
                                                       "ID = 902 and NRO_LINEA = 1"));
        if (guardadas != QLatin1String("-|-|-")) {
            EXPECT_EQ(S(guardadas), S(filas(cuenta))) << paso.nombre;
        }
        ejecutar({"execute procedure SII_ENVIO_RESP_OPER 902, '240_1_1', 1, null"});
        EXPECT_EQ(S(filas(estado)), paso.estado) << paso.nombre;
        EXPECT_EQ(S(filas(estado).section(u'|', 1)), S(filas(cuenta))) << paso.nombre;
    }
    // A reply that gives a state of its own but leaves records out: the message names them.
    ejecutar({linea(6, nullptr),
              "execute procedure SII_ENVIO_RESP_OPER 902, '240_1_1', 1, 'Correcto', 'CSV-1'"});
    EXPECT_EQ(S(filas("select ENVIO_ESTADO, ENVIO_CODIGO, ENVIO_MENSAJE from SII_ENVIO_OPER where "
                      "ID = 902 and NRO_LINEA = 1")),
              "ERROR|CSV-1|La respuesta no da el estado de 1 de los 3 registros enviados; se "
              "volverán a enviar.");
}

// The Verifactu service in plain HTTP behind a fault-injecting proxy.
struct ServicioConProxy {
    LocalTaxService servicio{0, false};
    FaultProxy proxy{quint16(QUrl(servicio.Url(QStringLiteral("verifactu"))).port())};
};

// A reply that keeps only the first record line of the service's answer.
QByteArray SoloPrimeraLinea(const QByteArray& cuerpo) {
    QString texto = QString::fromUtf8(cuerpo);
    static const QRegularExpression linea(
        QStringLiteral("<tikR:RespuestaLinea>.*?</tikR:RespuestaLinea>"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch primera = linea.match(texto);
    if (!primera.hasMatch())
        return cuerpo;
    const qsizetype desde = primera.capturedEnd();
    texto = texto.left(desde) + texto.mid(desde).remove(linea);
    return texto.toUtf8();
}

// A reply that says "Correcto" but names only one of the three records: that one is settled,
// the other two stay pending (and in doubt: the service may hold them) and the next run sends
// the operation again, when the service answers them as duplicates.
TEST_F(EnvioHojaTest, RecordsAReplyLeavesOutStayPendingAndAreSentAgain) {
    ServicioConProxy s;
    Preparar(
        {"update WS set URL_BASE = '" + s.proxy.Url("verifactu") + "' where CODIGO = 'VERIFACTU'"});
    s.proxy.Encolar({FaultProxy::Fallo::Reescribir, 0, &SoloPrimeraLinea});
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    EXPECT_EQ(cuentas.RegsNoEnv, 2);
    EXPECT_EQ(s.servicio.Aceptados().size(), 3);
    const QString lineas =
        QStringLiteral("select RES_ESTADO_REG from SII_ENVIO where ID = %1 order by NRO_LINEA")
            .arg(id);
    EXPECT_EQ(S(Rows(lineas)), "CORRECTO;-;-");
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, ENVIO_CODIGO from SII_ENVIO_OPER where "
                                    "ID = %1")
                         .arg(id))),
              "ERROR|A-100001QELVO");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_VTA where COD_ENTORNO = "
                     "'VERIFACTU_PRUEBA' order by 1")),
              "V-0001|S;V-0002|N;V-0003|N");
    EXPECT_EQ(S(Rows("select EN_DUDA from SII_TBAI_NROS order by TBAI_NRO")), "N;S;S");

    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 0);
    // All three went again; the one accepted before is a duplicate now.
    EXPECT_EQ(S(Rows(lineas)), "DUPLICADO;DUPLICADO;DUPLICADO");
    // The code of the answer that first accepted a record stays.
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, ENVIO_CODIGO from SII_ENVIO_OPER where "
                                    "ID = %1")
                         .arg(id))),
              "CORRECTO|A-100001QELVO");
    EXPECT_EQ(S(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' "
                     "and ENVIADO = 'S'")),
              "3");
    EXPECT_EQ(S(Rows("select EN_DUDA from SII_TBAI_NROS order by TBAI_NRO")), "N;N;N");
    for (const char* nro : {"V-0001", "V-0002", "V-0003"})
        EXPECT_EQ(s.servicio.VecesRecibido(nro), 2) << nro;
    CadenaIntacta("VERIFACTU_PRUEBA", 3);
}

// The exchange is cut after the service took the records: they are in doubt. Neither
// unconfirming nor removing the last record may take one back (the next record would chain,
// at the service, to the same predecessor as the one it holds) until a send settles them.
TEST_F(EnvioHojaTest, RecordsWhoseExchangeGotNoReplyCannotBeTakenBack) {
    ServicioConProxy s;
    Preparar(
        {"update WS set URL_BASE = '" + s.proxy.Url("verifactu") + "' where CODIGO = 'VERIFACTU'"});
    s.proxy.Encolar({FaultProxy::Fallo::Cortar, 0, {}});
    const int id = Hoja("VERIFACTU_PRUEBA");
    Conexion& c = Abrir("VERIFACTU_PRUEBA");
    TCuentasEnvio cuentas;
    EXPECT_FALSE(ErrorOf([&] { Enviar(c, id, true, true, cuentas); }).isEmpty());
    EXPECT_EQ(s.servicio.Aceptados().size(), 3);
    EXPECT_EQ(S(Rows("select EN_DUDA from SII_TBAI_NROS order by TBAI_NRO")), "S;S;S");

    {
        // The question before unconfirming: it cannot be done (no answer to force it).
        Conexion p(file_.path(), "");
        Variant salidas;
        ExecProc(p.Tr(), QStringLiteral("SII_FAC_VTA_DESCONF"),
                 VarArrayOf({Variant(QStringLiteral("P")), Variant(QStringLiteral("V-0003"))}),
                 salidas);
        ASSERT_TRUE(VarIsArray(salidas));
        EXPECT_TRUE(VarIsEmptyOrNull(VarArrayGet(salidas, {0})));
        if (p.Tr()->Active())
            p.Tr()->Rollback();
    }
    const char* intentos[] = {
        "execute procedure SII_FAC_VTA_DESTBAI 'P', 'V-0003'",
        "execute procedure SII_FAC_VTA_DESCONF 'P', 'V-0003', 'S'",
        "delete from SII_TBAI_NROS where TBAI_NRO = 3",
        "update SII_TBAI_NROS set TBAI_ID = 'otro' where TBAI_NRO = 2",
    };
    for (const char* sql : intentos) {
        SCOPED_TRACE(sql);
        const QString error = ErrorOf([&] { Preparar({QString::fromLatin1(sql)}); });
        EXPECT_TRUE(error.contains(QStringLiteral("no se puede desconfirmar")) ||
                    error.contains(QStringLiteral("está en duda")))
            << S(error);
    }
    CadenaIntacta("VERIFACTU_PRUEBA", 3);
    // Its state columns still change: a send settles them.
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(S(Rows("select EN_DUDA from SII_TBAI_NROS order by TBAI_NRO")), "N;N;N");
    EXPECT_EQ(S(Rows(QStringLiteral("select RES_ESTADO_REG from SII_ENVIO where ID = %1 order by "
                                    "NRO_LINEA")
                         .arg(id))),
              "DUPLICADO;DUPLICADO;DUPLICADO");
    CadenaIntacta("VERIFACTU_PRUEBA", 3);
}

// The TicketBAI documents (Base64) inside an LROE request, decoded.
QList<QByteArray> DocumentosLroe(const QByteArray& lroe, const char* elemento) {
    QList<QByteArray> docs;
    const QByteArray abre = QByteArray("<") + elemento + ">";
    const QByteArray cierra = QByteArray("</") + elemento + ">";
    for (qsizetype i = lroe.indexOf(abre); i >= 0; i = lroe.indexOf(abre, i + 1)) {
        const qsizetype fin = lroe.indexOf(cierra, i);
        docs << QByteArray::fromBase64(lroe.mid(i + abre.size(), fin - i - abre.size()));
    }
    return docs;
}

// Bizkaia: the sheet's invoices are confirmed, signed with Bizkaia's policy and sent in one LROE
// request (model 240, chapter 1.1) through libcurl: gzip-compressed, with the N3 headers; the
// reply's headers and its gzip body give the operation's result and each record's state. The
// annulment of an accepted invoice goes in LROE's annulment request.
TEST_F(EnvioHojaTest, BizkaiaSheetGoesThroughLroeAndItsReplyIsRead) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    servicio_->Rechazar("T-0002");
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);

    const QList<TestRequest> peticiones = servicio_->Requests();
    ASSERT_EQ(peticiones.size(), 1);
    const TestRequest& p = peticiones[0];
    EXPECT_EQ(p.Path(), "/lroe/N3B4000M/aurkezpena");
    EXPECT_EQ(p.Method, "POST");
    EXPECT_EQ(p.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(p.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(p.Header("eus-bizkaia-n3-version"), "1.0");
    EXPECT_EQ(p.Header("eus-bizkaia-n3-content-type"), "application/xml");
    QJsonParseError jsonError;
    const QJsonObject datos =
        QJsonDocument::fromJson(p.Header("eus-bizkaia-n3-data"), &jsonError).object();
    ASSERT_EQ(jsonError.error, QJsonParseError::NoError) << p.Header("eus-bizkaia-n3-data").data();
    EXPECT_EQ(S(datos.value("con").toString()), "LROE");
    EXPECT_EQ(S(datos.value("apa").toString()), "1.1");
    EXPECT_EQ(S(datos.value("inte").toObject().value("nif").toString()), "B00000000");
    EXPECT_EQ(S(datos.value("inte").toObject().value("nrs").toString()),
              "Compañía de Demostración, S.L.");
    EXPECT_EQ(S(datos.value("drs").toObject().value("mode").toString()), "240");
    EXPECT_EQ(S(datos.value("drs").toObject().value("ejer").toString()), "2024");

    // The body is a gzip member the real tool reads, holding the document the program built.
    const QByteArray lroe = GzipD(p.Body);
    ASSERT_FALSE(lroe.isEmpty());
    EXPECT_EQ(lroe, p.DecodedBody());
    EXPECT_NE(lroe, p.Body);
    EXPECT_EQ(S(QString::fromUtf8(lroe).trimmed()),
              S(Rows(QStringLiteral("select r.DATOS_ENVIO from SII_ENVIO_OPER o join WS_RESULTADO "
                                    "r on r.ID = o.ID_RESULTADO where o.ID = %1")
                         .arg(id))));
    EXPECT_TRUE(lroe.contains("<Modelo>240</Modelo>"));
    EXPECT_TRUE(lroe.contains("<Subcapitulo>1.1</Subcapitulo>"));
    EXPECT_TRUE(lroe.contains("<Operacion>A00</Operacion>"));
    EXPECT_TRUE(lroe.contains("<Ejercicio>2024</Ejercicio>"));
    // Each record is its signed TicketBAI document as stored, valid and verifying.
    const QList<QByteArray> docs = DocumentosLroe(lroe, "TicketBai");
    ASSERT_EQ(docs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(S(QString::fromUtf8(docs[i]).trimmed()),
                  S(Rows(QStringLiteral("select XML from SII_TBAI_NROS where COD_ENTORNO = "
                                        "'VIV240' and TBAI_NRO = %1")
                             .arg(i + 1))));
        EXPECT_TRUE(ValidXml(QString::fromUtf8(docs[i]), "ticketbai/ticketBai V1-2.xsd"));
        EXPECT_TRUE(VerifiedByXmlsec1(docs[i], TestCerts::Get().CaCert()));
    }

    EXPECT_EQ(S(EstadosLroe(id)),
              "T-0001|CORRECTO|-;T-0002|INCORRECTO|QEL_200001;T-0003|CORRECTO|-");
    EXPECT_EQ(S(Rows(QStringLiteral("select o.ENVIO_ESTADO, o.ENVIO_CODIGO, o.ENVIO_IDENT, "
                                    "left(o.ENVIO_MENSAJE, 10), r.TIPO, r.COD_WS from "
                                    "SII_ENVIO_OPER o join WS_RESULTADO r on r.ID = "
                                    "o.ID_RESULTADO where o.ID = %1")
                         .arg(id))),
              "PARCIALMENTECORRECTO|2400001|N3-2400001|Hay regist|OK|LROE");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_VTA where COD_ENTORNO = 'VIV240' "
                     "order by 1")),
              "T-0001|S;T-0002|N;T-0003|S");
    CadenaIntacta("VIV240", 3);

    // The annulment of an accepted invoice.
    QString r1, r2;
    TFormFacturaEmitida::Anular(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                QStringLiteral("T-0001"), false, false, false, r1, r2, -1);
    if (c.Tr()->Active())
        c.Tr()->Commit();
    const int anula = Hoja("VIV240");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, TIPO_OPER from SII_ENVIO where ID = %1 "
                                    "order by NRO_FAC_VTA")
                         .arg(anula))),
              "T-0001|AN0;T-0002|A00");
    EXPECT_GT(Enviar(c, anula, true, true, cuentas), 0);
    const QList<TestRequest> todas = servicio_->Requests();
    const TestRequest* baja = nullptr;
    for (const TestRequest& r : todas)
        if (GzipD(r.Body).contains("LROEPJ240FacturasEmitidasConSGAnulacionPeticion"))
            baja = &r;
    ASSERT_NE(baja, nullptr);
    const QByteArray lroeBaja = GzipD(baja->Body);
    EXPECT_TRUE(lroeBaja.contains("<Operacion>AN0</Operacion>"));
    const QList<QByteArray> bajas = DocumentosLroe(lroeBaja, "AnulacionTicketBai");
    ASSERT_EQ(bajas.size(), 1);
    EXPECT_TRUE(ValidXml(QString::fromUtf8(bajas[0]), "ticketbai/Anula_ticketBai V1-2.xsd"));
    EXPECT_TRUE(VerifiedByXmlsec1(bajas[0], TestCerts::Get().CaCert()));
    EXPECT_EQ(S(Rows("select ENVIADO_ANULACION from SII_FAC_VTA where NRO_FACTURA = 'T-0001'")),
              "S");
    EXPECT_EQ(servicio_->VecesRecibido(QStringLiteral("T-0001"), QStringLiteral("Anulacion")), 1);
    DocumentosLroeValidos();
}

// The text between the first start tag and end tag of an element, white space between tags
// left out; empty when it is not there.
std::string Dentro(const QByteArray& xml, const QByteArray& etiqueta) {
    QString t = QString::fromUtf8(xml);
    t.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
    const QString abre = u'<' + QString::fromUtf8(etiqueta) + u'>';
    const QString cierra = QStringLiteral("</") + QString::fromUtf8(etiqueta) + u'>';
    const qsizetype desde = t.indexOf(abre), hasta = t.indexOf(cierra, desde);
    return desde < 0 || hasta < desde ? std::string()
                                      : S(t.mid(desde + abre.size(), hasta - desde - abre.size()));
}

// Bizkaia's received invoices (book 240_2) go in one LROE request of model 240, chapter 2,
// through the same N3 entry: each invoice's issuer, dates, keys and VAT lines as the book keeps
// them; the reply's records reach their lines by the issuer's invoice number, a refused one is
// taken again by the next sheet, and an invoice number the document cannot carry is refused
// by the service as a whole with its text stored on the operation.
TEST_F(EnvioHojaTest, BizkaiaReceivedInvoicesGoThroughLroeChapterTwo) {
    Preparar(
        {"delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'",
         // By the header's VAT line; no date of receipt (the accounting date stands for it).
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "SERIE_FACTURA, FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, "
         "CP_NIF, BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', "
         "'R-1', 'VIV240', 'PN-0117', 'PN', '2024-03-04', '2024-03-05', 'Papel & <tóner>', "
         "'Papelera del Norte, S.A.', 'A48123459', 100, 21, 21, 121)",
         // By its breakdown lines, one of them reverse-charge, from a foreign issuer.
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "FECHA_EXPEDICION, FECHA_RECEPCION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
         "CP_OTRO_COD_PAIS, CP_OTRO_ID_TYPE, CP_OTRO_ID, CLAVE_REG_ESP_1, CLAVE_REG_ESP_2, "
         "IMPORTE_TOTAL) values ('P', 'R-2', 'VIV240', 'INV-77', '2024-03-06', '2024-03-09', "
         "'Licencias', 'Software GmbH', '', 'DE', '02', 'DE123456789', '09', '01', 307)",
         "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, INV_SUJ_PASIVO, "
         "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'R-2', "
         "1, 'N', 100, 21, 21, 10.50)",
         "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, INV_SUJ_PASIVO, "
         "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'R-2', "
         "2, 'S', 200, 21, 42, 42)",
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, BASE_IMPONIBLE, "
         "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'R-3', 'VIV240', "
         "'LT-0893', '2024-03-08', 'Libros', 'Librería Técnica, S.L.', 'B95000001', 200, 4, 8, "
         "208)"});
    servicio_->Rechazar("LT-0893");
    const int id = Hoja("VIV240", "240_2");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);

    ASSERT_EQ(servicio_->Requests().size(), 1);
    const TestRequest p = servicio_->Requests()[0];
    EXPECT_EQ(p.Path(), "/lroe/N3B4000M/aurkezpena");
    EXPECT_EQ(p.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(p.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(p.Header("eus-bizkaia-n3-version"), "1.0");
    const QJsonObject datos = QJsonDocument::fromJson(p.Header("eus-bizkaia-n3-data")).object();
    EXPECT_EQ(S(datos.value("apa").toString()), "2");
    EXPECT_EQ(S(datos.value("drs").toObject().value("mode").toString()), "240");
    EXPECT_EQ(S(datos.value("drs").toObject().value("ejer").toString()), "2024");
    const QByteArray lroe = GzipD(p.Body);
    ASSERT_FALSE(lroe.isEmpty());
    EXPECT_TRUE(lroe.contains("LROEPJ240FacturasRecibidasAltaModifPeticion"));
    EXPECT_EQ(Dentro(lroe, "Cabecera").substr(0, 90),
              "<Modelo>240</Modelo><Capitulo>2</Capitulo><Operacion>A00</Operacion><Version>1.0"
              "</Version>");
    // The invoices in the order of the sheet's lines.
    QList<QByteArray> facturas;
    for (qsizetype i = lroe.indexOf("<FacturaRecibida>"); i >= 0;
         i = lroe.indexOf("<FacturaRecibida>", i + 1))
        facturas << lroe.mid(i, lroe.indexOf("</FacturaRecibida>", i) - i + 18);
    ASSERT_EQ(facturas.size(), 3);
    EXPECT_EQ(Dentro(facturas[0], "EmisorFacturaRecibida"),
              "<NIF>A48123459</NIF><ApellidosNombreRazonSocial>Papelera del Norte, "
              "S.A.</ApellidosNombreRazonSocial>");
    EXPECT_EQ(Dentro(facturas[0], "CabeceraFactura"),
              "<SerieFactura>PN</SerieFactura><NumFactura>PN-0117</NumFactura>"
              "<FechaExpedicionFactura>04-03-2024</FechaExpedicionFactura><FechaRecepcion>05-03-"
              "2024</FechaRecepcion><TipoFactura>F1</TipoFactura>");
    EXPECT_EQ(Dentro(facturas[0], "DatosFactura"),
              "<DescripcionOperacion>Papel &amp; &lt;tóner&gt;</DescripcionOperacion><Claves>"
              "<IDClave><ClaveRegimenIvaOpTrascendencia>01</ClaveRegimenIvaOpTrascendencia>"
              "</IDClave></Claves><ImporteTotalFactura>121.00</ImporteTotalFactura>");
    EXPECT_EQ(Dentro(facturas[0], "IVA"),
              "<DetalleIVA><CompraBienesCorrientesGastosBienesInversion>C</"
              "CompraBienesCorrientesGastosBienesInversion><InversionSujetoPasivo>N</"
              "InversionSujetoPasivo><BaseImponible>100.00</BaseImponible><TipoImpositivo>21.00</"
              "TipoImpositivo><CuotaIVASoportada>21.00</CuotaIVASoportada><CuotaIVADeducible>21."
              "00</CuotaIVADeducible></DetalleIVA>");
    EXPECT_EQ(Dentro(facturas[0], "OtraInformacionTrascendenciaTributaria"),
              "<FechaRegistroContable>05-03-2024</FechaRegistroContable>");
    EXPECT_EQ(Dentro(facturas[1], "EmisorFacturaRecibida"),
              "<IDOtro><CodigoPais>DE</CodigoPais><IDType>02</IDType><ID>DE123456789</ID></"
              "IDOtro><ApellidosNombreRazonSocial>Software GmbH</ApellidosNombreRazonSocial>");
    EXPECT_EQ(Dentro(facturas[1], "Claves"),
              "<IDClave><ClaveRegimenIvaOpTrascendencia>09</ClaveRegimenIvaOpTrascendencia></"
              "IDClave><IDClave><ClaveRegimenIvaOpTrascendencia>01</"
              "ClaveRegimenIvaOpTrascendencia></IDClave>");
    EXPECT_EQ(Dentro(facturas[1], "FechaRecepcion"), "09-03-2024");
    EXPECT_EQ(facturas[1].count("<DetalleIVA>"), 2);
    EXPECT_TRUE(facturas[1].contains("<InversionSujetoPasivo>S</InversionSujetoPasivo>"));
    EXPECT_EQ(Dentro(facturas[1], "CuotaIVADeducible"), "10.50");
    EXPECT_FALSE(facturas[1].contains("OtraInformacionTrascendenciaTributaria"));

    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_COM, RES_ESTADO_REG, left(RES_DESC_ERROR, "
                                    "10) from SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "R-1|CORRECTO|-;R-2|CORRECTO|-;R-3|INCORRECTO|QEL_200001");
    EXPECT_EQ(S(Rows(QStringLiteral("select o.ENVIO_ESTADO, o.ENVIO_CODIGO, r.COD_WS, r.COD_OP "
                                    "from SII_ENVIO_OPER o join WS_RESULTADO r on r.ID = "
                                    "o.ID_RESULTADO where o.ID = %1")
                         .arg(id))),
              "PARCIALMENTECORRECTO|2400001|LROE|ENVIO_RECIBIDAS");
    // The stored exchange shows both compressed bodies as their text.
    EXPECT_EQ(S(Rows(QStringLiteral("select iif(r.COM_ENVIO containing '<FacturaRecibida>', 'S', "
                                    "'N'), iif(r.COM_RECEP containing '<IDRecibida>', 'S', 'N') "
                                    "from SII_ENVIO_OPER o join WS_RESULTADO r on r.ID = "
                                    "o.ID_RESULTADO where o.ID = %1")
                         .arg(id))),
              "S|S");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_COM where COD_ENTORNO = 'VIV240' "
                     "order by 1")),
              "R-1|S;R-2|S;R-3|N");

    // The refused invoice goes again, alone; its number too long for the document is refused
    // as a whole, and nothing is taken.
    Preparar({"update SII_FAC_COM set NRO_FACTURA_EMISOR = 'LT-2024-000000000893' || '-BIS' "
              "where NRO_FACTURA = 'R-3'"});
    const int otra = Hoja("VIV240", "240_2");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_COM from SII_ENVIO where ID = %1").arg(otra))),
              "R-3");
    EXPECT_EQ(Enviar(c, otra, true, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, substring(ENVIO_MENSAJE from "
                                    "position('B4_' in ENVIO_MENSAJE) for 40), iif(ENVIO_MENSAJE "
                                    "containing 'NumFactura', 'S', 'N') from SII_ENVIO_OPER "
                                    "where ID = %1")
                         .arg(otra))),
              "ERROR|B4_1000001 El XML no cumple el esquema:|S");
    EXPECT_EQ(servicio_->Aceptados().size(), 2);
}

// A received invoice Bizkaia's LROE holds and the company annuls afterwards is withdrawn there by
// chapter 2's annulment, which names the invoice as its registration did; the accepted one reads
// "Anulación enviada" and leaves the service. A withdrawal of an invoice the service never took
// is refused with the service's error, and the invoice stays annulled and not withdrawn.
TEST_F(EnvioHojaTest, BizkaiaReceivedInvoicesAreWithdrawnThroughLroeChapterTwo) {
    Preparar(
        {"delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'",
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "SERIE_FACTURA, FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, "
         "CP_NIF, BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', "
         "'R-1', 'VIV240', 'PN-0117', 'PN', '2024-03-04', '2024-03-05', 'Papel', "
         "'Papelera del Norte, S.A.', 'A48123459', 100, 21, 21, 121)",
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "FECHA_EXPEDICION, FECHA_RECEPCION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
         "CP_OTRO_COD_PAIS, CP_OTRO_ID_TYPE, CP_OTRO_ID, BASE_IMPONIBLE, TIPO_IMPOSITIVO, "
         "CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'R-2', 'VIV240', 'INV-77', '2024-03-06', "
         "'2024-03-09', 'Licencias', 'Software GmbH', '', 'DE', '02', 'DE123456789', 100, 21, 21, "
         "121)"});
    const int id = Hoja("VIV240", "240_2");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 2);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    ASSERT_EQ(servicio_->Aceptados().size(), 2);

    // R-3 reads as sent, but the service never took it.
    Preparar({"insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
              "FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
              "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL, CONFIRMADO, "
              "ENVIADO) values ('P', 'R-3', 'VIV240', 'LT-0893', '2024-03-08', '2024-03-08', "
              "'Libros', 'Librería Técnica, S.L.', 'B95000001', 200, 4, 8, 208, 'S', 'S')",
              "execute procedure SII_FAC_COM_ANULAR 'P', 'R-1', 'N'",
              "execute procedure SII_FAC_COM_ANULAR 'P', 'R-2', 'N'",
              "execute procedure SII_FAC_COM_ANULAR 'P', 'R-3', 'N'"});
    const int baja = Hoja("VIV240", "240_2");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_COM, TIPO_OPER from SII_ENVIO where ID = %1 "
                                    "order by NRO_LINEA")
                         .arg(baja))),
              "R-1|AN0;R-2|AN0;R-3|AN0");
    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, baja, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);

    ASSERT_EQ(servicio_->Requests().size(), 2);
    const TestRequest p = servicio_->Requests()[1];
    EXPECT_EQ(p.Path(), "/lroe/N3B4000M/aurkezpena");
    EXPECT_EQ(p.Header("Content-Encoding"), "gzip");
    const QJsonObject datos = QJsonDocument::fromJson(p.Header("eus-bizkaia-n3-data")).object();
    EXPECT_EQ(S(datos.value("apa").toString()), "2");
    EXPECT_EQ(S(datos.value("drs").toObject().value("ejer").toString()), "2024");
    const QByteArray lroe = GzipD(p.Body);
    ASSERT_FALSE(lroe.isEmpty());
    EXPECT_TRUE(lroe.contains("LROEPJ240FacturasRecibidasAnulacionPeticion"));
    EXPECT_EQ(Dentro(lroe, "Cabecera").substr(0, 90),
              "<Modelo>240</Modelo><Capitulo>2</Capitulo><Operacion>AN0</Operacion><Version>1.0"
              "</Version>");
    QList<QByteArray> facturas;
    for (qsizetype i = lroe.indexOf("<FacturaRecibida>"); i >= 0;
         i = lroe.indexOf("<FacturaRecibida>", i + 1))
        facturas << lroe.mid(i, lroe.indexOf("</FacturaRecibida>", i) - i + 18);
    ASSERT_EQ(facturas.size(), 3);
    EXPECT_EQ(Dentro(facturas[0], "FacturaRecibida"),
              "<IDRecibida><SerieFactura>PN</SerieFactura><NumFactura>PN-0117</NumFactura>"
              "<FechaExpedicionFactura>04-03-2024</FechaExpedicionFactura><EmisorFacturaRecibida>"
              "<NIF>A48123459</NIF></EmisorFacturaRecibida></IDRecibida>");
    EXPECT_EQ(Dentro(facturas[1], "EmisorFacturaRecibida"),
              "<IDOtro><CodigoPais>DE</CodigoPais><IDType>02</IDType><ID>DE123456789</ID></"
              "IDOtro>");

    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_COM, RES_ESTADO_REG, left(RES_DESC_ERROR, "
                                    "10) from SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(baja))),
              "R-1|CORRECTO|-;R-2|CORRECTO|-;R-3|INCORRECTO|B4_2000004");
    EXPECT_EQ(S(Rows(QStringLiteral("select o.ENVIO_ESTADO, r.COD_OP from SII_ENVIO_OPER o join "
                                    "WS_RESULTADO r on r.ID = o.ID_RESULTADO where o.ID = %1")
                         .arg(baja))),
              "PARCIALMENTECORRECTO|ANULA_RECIBIDAS");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ANULADO, ENVIADO_ANULACION from SII_FAC_COM where "
                     "COD_ENTORNO = 'VIV240' order by 1")),
              "R-1|S|S;R-2|S|S;R-3|S|N");
    // The service holds the withdrawn invoices no longer.
    const QList<LocalTaxService::Registro> bajas = servicio_->Bajas();
    ASSERT_EQ(bajas.size(), 2);
    EXPECT_EQ(S(bajas[0].Numero), "PN-0117");
    EXPECT_EQ(S(bajas[1].Numero), "INV-77");
    EXPECT_TRUE(servicio_->Aceptados().isEmpty());

    // Only the refused withdrawal goes on the next sheet.
    const int otra = Hoja("VIV240", "240_2");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_COM, TIPO_OPER from SII_ENVIO where ID = %1")
                         .arg(otra))),
              "R-3|AN0");
    CuentasComoLaVista();
    DocumentosLroeValidos();
}

// A withdrawal whose reply was lost is sent again by the next run: the service holds it already
// and says so as a duplicate, which settles the invoice as withdrawn, not as an error.
TEST_F(EnvioHojaTest, BizkaiaLostReplyToAReceivedInvoicesWithdrawalIsRecovered) {
    Preparar({"delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'",
              "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
              "FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
              "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', "
              "'R-1', 'VIV240', 'PN-0117', '2024-03-04', '2024-03-05', 'Papel', 'Papelera del "
              "Norte, S.A.', 'A48123459', 100, 21, 21, 121)"});
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, Hoja("VIV240", "240_2"), true, true, cuentas), 1);
    Preparar({"execute procedure SII_FAC_COM_ANULAR 'P', 'R-1', 'N'"});
    const int baja = Hoja("VIV240", "240_2");
    servicio_->Encolar(LocalTaxService::Respuesta::PerderRespuesta);
    const QString e = ErrorOf([&] { Enviar(c, baja, true, true, cuentas); });
    EXPECT_TRUE(e.startsWith("Error en el envío.\r\n")) << S(e);
    EXPECT_EQ(S(Rows("select ANULADO, ENVIADO_ANULACION from SII_FAC_COM where NRO_FACTURA = "
                     "'R-1'")),
              "S|N");
    ASSERT_EQ(servicio_->Bajas().size(), 1);

    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, baja, false, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    EXPECT_EQ(cuentas.RegsEnvErr, 0);
    EXPECT_EQ(cuentas.RegsNoEnv, 0);
    EXPECT_EQ(S(Rows("select ANULADO, ENVIADO_ANULACION from SII_FAC_COM where NRO_FACTURA = "
                     "'R-1'")),
              "S|S");
    EXPECT_EQ(servicio_->VecesRecibido("PN-0117", "Anulacion"), 2);
    EXPECT_EQ(servicio_->Bajas().size(), 1);
}

// Model 140 (a person's economic activity): the environment's chained invoices (book 140_1_1)
// go as income with invoice, each its signed TicketBAI document with the activity's epigraph
// that the environment keeps; without an epigraph the service refuses the submission as a
// whole, with its text stored and no record settled, and the next run sends them once the
// epigraph is given. The annulment goes in the chapter's annulment request.
TEST_F(EnvioHojaTest, BizkaiaModel140SendsIncomeWithTheActivitysEpigraph) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // An epigraph is digits only, up to seven.
    for (const char* malo : {"84A", "12345678"})
        EXPECT_ANY_THROW(Preparar({QStringLiteral("update SII_ENTORNO set EPIGRAFE = '%1' where "
                                                  "CODIGO = 'VIV240'")
                                       .arg(QLatin1String(malo))}))
            << malo;
    Preparar({"update SII_ENTORNO set COD_MODELO = '140', TITULAR_RAZON_SOCIAL = 'ARRIOLA "
              "LEJARDI, ANE' where CODIGO = 'VIV240'",
              "update SII_ENVIO_CONFIG set COD_LIBRO = '140_1_1', COD_WS_OP = iif(TIPO_OPER = "
              "'A00', 'ENVIO_140', 'ENVIO_ANULA_140') where COD_ENTORNO = 'VIV240' and COD_LIBRO "
              "= '240_1_1'"});
    const int id = Hoja("VIV240", "140_1_1");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 3);
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, iif(ENVIO_MENSAJE containing "
                                    "'Epigrafe', 'S', 'N') from "
                                    "SII_ENVIO_OPER where ID = %1")
                         .arg(id))),
              "ERROR|S");
    EXPECT_EQ(S(Rows(QStringLiteral("select count(*) from SII_ENVIO where ID = %1 and "
                                    "RES_ESTADO_REG is not null")
                         .arg(id))),
              "0");

    Preparar({"update SII_ENTORNO set EPIGRAFE = '8419' where CODIGO = 'VIV240'"});
    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    const QList<TestRequest> peticiones = servicio_->Requests();
    ASSERT_EQ(peticiones.size(), 2);
    const TestRequest& p = peticiones[1];
    const QJsonObject datos = QJsonDocument::fromJson(p.Header("eus-bizkaia-n3-data")).object();
    EXPECT_EQ(S(datos.value("apa").toString()), "1.1");
    EXPECT_EQ(S(datos.value("drs").toObject().value("mode").toString()), "140");
    // A person: first name and surnames apart, as in the treasury's example.
    EXPECT_EQ(S(QString::fromUtf8(
                  QJsonDocument(datos.value("inte").toObject()).toJson(QJsonDocument::Compact))),
              "{\"ap1\":\"ARRIOLA\",\"ap2\":\"LEJARDI\",\"nif\":\"B00000000\",\"nrs\":\"ANE\"}");
    const QByteArray lroe = GzipD(p.Body);
    EXPECT_TRUE(lroe.contains("LROEPF140IngresosConFacturaConSGAltaPeticion"));
    EXPECT_EQ(Dentro(lroe, "Cabecera").substr(0, 72),
              "<Modelo>140</Modelo><Capitulo>1</Capitulo><Subcapitulo>1.1</Subcapitulo>");
    EXPECT_EQ(Dentro(lroe, "Renta"), "<DetalleRenta><Epigrafe>8419</Epigrafe></DetalleRenta>");
    EXPECT_EQ(lroe.count("<Epigrafe>8419</Epigrafe>"), 3);
    const QList<QByteArray> docs = DocumentosLroe(lroe, "TicketBai");
    ASSERT_EQ(docs.size(), 3);
    for (const QByteArray& doc : docs) {
        EXPECT_TRUE(ValidXml(QString::fromUtf8(doc), "ticketbai/ticketBai V1-2.xsd"));
        EXPECT_TRUE(VerifiedByXmlsec1(doc, TestCerts::Get().CaCert()));
    }
    EXPECT_EQ(S(EstadosLroe(id)), "T-0001|CORRECTO|-;T-0002|CORRECTO|-;T-0003|CORRECTO|-");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select distinct COD_LIBRO from SII_ENVIO where ID = %1").arg(id))),
        "140_1_1");
    CadenaIntacta("VIV240", 3);

    QString r1, r2;
    TFormFacturaEmitida::Anular(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                QStringLiteral("T-0002"), false, false, false, r1, r2, -1);
    if (c.Tr()->Active())
        c.Tr()->Commit();
    const int anula = Hoja("VIV240", "140_1_1");
    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, anula, true, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    const QByteArray baja = GzipD(servicio_->Requests().last().Body);
    EXPECT_TRUE(baja.contains("LROEPF140IngresosConFacturaConSGAnulacionPeticion"));
    EXPECT_TRUE(baja.contains("<Operacion>AN0</Operacion>"));
    const QList<QByteArray> bajas = DocumentosLroe(baja, "AnulacionTicketBai");
    ASSERT_EQ(bajas.size(), 1);
    EXPECT_TRUE(ValidXml(QString::fromUtf8(bajas[0]), "ticketbai/Anula_ticketBai V1-2.xsd"));
    EXPECT_EQ(S(Rows("select ENVIADO_ANULACION from SII_FAC_VTA where NRO_FACTURA = 'T-0002'")),
              "S");
    // The first request, without an epigraph, was refused for its schema.
    DocumentosLroeValidos(1);
}

// Model 140's received invoices (book 140_2_1) go as expenses with invoice (chapter 2.1), each
// VAT line with the activity's epigraph, and their replies reach their lines.
TEST_F(EnvioHojaTest, BizkaiaModel140SendsReceivedInvoicesAsExpenses) {
    Preparar(
        {"update SII_ENTORNO set COD_MODELO = '140', EPIGRAFE = '8419' where CODIGO = 'VIV240'",
         "update SII_ENVIO_CONFIG set COD_LIBRO = '140_2_1', COD_WS_OP = 'ENVIO_GASTOS_140' "
         "where COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2'",
         "delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'",
         "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
         "FECHA_EXPEDICION, FECHA_RECEPCION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
         "IMPORTE_TOTAL) values ('P', 'G-1', 'VIV240', 'PN-0117', '2024-03-04', '2024-03-05', "
         "'Papel', 'Papelera del Norte, S.A.', 'A48123459', 131.50)",
         "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, BASE_IMPONIBLE, "
         "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'G-1', 1, 100, 21, 21, "
         "21)",
         "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, BASE_IMPONIBLE, "
         "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'G-1', 2, 10, 5, 0.50, "
         "0.50)"});
    const int id = Hoja("VIV240", "140_2_1");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    ASSERT_EQ(servicio_->Requests().size(), 1);
    const TestRequest p = servicio_->Requests()[0];
    const QJsonObject datos = QJsonDocument::fromJson(p.Header("eus-bizkaia-n3-data")).object();
    EXPECT_EQ(S(datos.value("apa").toString()), "2.1");
    EXPECT_EQ(S(datos.value("drs").toObject().value("mode").toString()), "140");
    const QByteArray lroe = GzipD(p.Body);
    EXPECT_TRUE(lroe.contains("LROEPF140GastosConFacturaAltaModifPeticion"));
    EXPECT_EQ(Dentro(lroe, "RentaIVA"),
              "<DetalleRentaIVA><Epigrafe>8419</Epigrafe><InversionSujetoPasivo>N</"
              "InversionSujetoPasivo><BaseImponible>100.00</BaseImponible><TipoImpositivo>21.00</"
              "TipoImpositivo><CuotaIVASoportada>21.00</CuotaIVASoportada><CuotaIVADeducible>21."
              "00</CuotaIVADeducible></DetalleRentaIVA><DetalleRentaIVA><Epigrafe>8419</"
              "Epigrafe><InversionSujetoPasivo>N</InversionSujetoPasivo><BaseImponible>10.00</"
              "BaseImponible><TipoImpositivo>5.00</TipoImpositivo><CuotaIVASoportada>0.50</"
              "CuotaIVASoportada><CuotaIVADeducible>0.50</CuotaIVADeducible></DetalleRentaIVA>");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_COM, COD_LIBRO, RES_ESTADO_REG from SII_ENVIO "
                                    "where ID = %1")
                         .arg(id))),
              "G-1|140_2_1|CORRECTO");
    EXPECT_EQ(S(Rows("select ENVIADO from SII_FAC_COM where NRO_FACTURA = 'G-1'")), "S");
    DocumentosLroeValidos();
}

// Bizkaia's LROE answers each faulty record with its own code, stored on its line: `cambio`
// changes the second chained record (SII_TBAI_NROS.XML) after it was made and before it is
// sent; `estados` are the sheet's lines afterwards (invoice, state, code).
void EnvioHojaTest::LroeConCambio(const QString& cambio, const char* estados) {
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, false, cuentas), 3);
    Preparar({"update SII_TBAI_NROS set XML = " + cambio +
              " where COD_ENTORNO = 'VIV240' and TBAI_NRO = 2"});
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(S(EstadosLroe(id)), estados);
    EXPECT_EQ(servicio_->VecesRecibido(QStringLiteral("T-0001")), 1);
}

TEST_F(EnvioHojaTest, LroeRecordTheSchemaRefusesGetsItsCode) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    LroeConCambio("replace(XML, '</Sujetos>', '<Basura/></Sujetos>')",
                  "T-0001|CORRECTO|-;T-0002|INCORRECTO|B4_2000001;T-0003|CORRECTO|-");
}

// The amount of a signed invoice changed afterwards: its signature no longer holds.
TEST_F(EnvioHojaTest, LroeRecordWithAChangedAmountGetsTheSignaturesCode) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    LroeConCambio("replace(XML, '<ImporteTotalFactura>', '<ImporteTotalFactura>1')",
                  "T-0001|CORRECTO|-;T-0002|INCORRECTO|B4_2000070;T-0003|CORRECTO|-");
}

TEST_F(EnvioHojaTest, LroeRecordWithATamperedSignatureGetsItsCode) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // One character of the signature value, near its end, becomes another.
    LroeConCambio("overlay(XML placing iif(substring(XML from position('</ds:SignatureValue>', "
                  "XML) - 10 for 1) = 'A', 'B', 'A') from position('</ds:SignatureValue>', XML) "
                  "- 10 for 1)",
                  "T-0001|CORRECTO|-;T-0002|INCORRECTO|B4_2000070;T-0003|CORRECTO|-");
}

// Without its signature the document breaks the schema; the next invoice names a signature the
// service never saw, so its chaining is refused too.
TEST_F(EnvioHojaTest, LroeRecordWithoutItsSignatureIsRefused) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    LroeConCambio("substring(XML from 1 for position('<ds:Signature', XML) - 1) || "
                  "substring(XML from position('</ds:Signature>', XML) + 15)",
                  "T-0001|CORRECTO|-;T-0002|INCORRECTO|B4_2000001;T-0003|INCORRECTO|B4_2000060");
}

// A document cut short on its way breaks the schema. The cut falls in its signature's
// certificate, after the signature value, which the next invoice's chaining names: that one
// holds.
TEST_F(EnvioHojaTest, LroeRecordCutShortIsRefused) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    LroeConCambio("left(XML, char_length(XML) / 2)",
                  "T-0001|CORRECTO|-;T-0002|INCORRECTO|B4_2000001;T-0003|CORRECTO|-");
}

// The records of one LROE submission go in the order of their chain, which need not be the
// order of the sheet's lines: an invoice confirmed from its window before the sheet's run comes
// first in the chain and last among the lines; every record's chaining still holds.
TEST_F(EnvioHojaTest, LroeRecordsGoInTheOrderOfTheirChain) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TFormFacturaEmitida::Confirmar(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                   QStringLiteral("T-0003"), -1);
    if (c.Tr()->Active())
        c.Tr()->Commit();
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(S(Rows("select NRO_FACTURA, TBAI_NRO from SII_FAC_VTA where COD_ENTORNO = "
                     "'VIV240' and TBAI_NRO is not null order by NRO_FACTURA")),
              "T-0001|2;T-0002|3;T-0003|1");
    EXPECT_EQ(S(EstadosLroe(id)), "T-0001|CORRECTO|-;T-0002|CORRECTO|-;T-0003|CORRECTO|-");
    ASSERT_EQ(servicio_->Requests().size(), 1);
    const QByteArray lroe = GzipD(servicio_->Requests()[0].Body);
    QStringList orden;
    for (const QByteArray& doc : DocumentosLroe(lroe, "TicketBai"))
        orden << QString::fromUtf8(doc.mid(doc.indexOf("<NumFactura>") + 12, 6));
    EXPECT_EQ(S(orden.join(u',')), "T-0003,T-0001,T-0002");
}

// The filer's name goes into the JSON of the N3 data header escaped: quotes, backslashes and a
// line break neither break the JSON nor start another header line.
TEST_F(EnvioHojaTest, LroeDataHeaderCarriesAnyFilersName) {
    const int id = Hoja("VIV240");
    Preparar({QStringLiteral("update SII_ENVIO_CAB set TITULAR_RAZON_SOCIAL = 'Ca \"Uno\" \\ ' || "
                             "ascii_char(10) || 'eus-bizkaia-n3-version: 9' where ID = %1")
                  .arg(id)});
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    ASSERT_EQ(servicio_->Requests().size(), 1);
    const TestRequest p = servicio_->Requests()[0];
    EXPECT_EQ(p.Header("eus-bizkaia-n3-version"), "1.0");
    QJsonParseError error;
    const QJsonObject datos =
        QJsonDocument::fromJson(p.Header("eus-bizkaia-n3-data"), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << p.Header("eus-bizkaia-n3-data").data();
    EXPECT_EQ(S(datos.value("inte").toObject().value("nrs").toString()),
              "Ca \"Uno\" \\ \neus-bizkaia-n3-version: 9");
}

// Reply headers longer than the operation's columns (the service's type, code, message,
// identifier or registry number) are stored cut and ending in "...": the final statement that
// reads them no longer fails, which lost an accepted reply and sent its records again.
TEST_F(EnvioHojaTest, LroeReplyHeadersLongerThanTheirColumnsAreStoredCut) {
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    const QStringList clave =
        Rows(QStringLiteral("select first 1 COD_LIBRO, NRO_LINEA from SII_ENVIO_OPER where ID = %1")
                 .arg(id))
            .split(u'|');
    ASSERT_EQ(clave.size(), 2);
    const auto largo = [](char c, int n) { return u'\'' + QString(n, QLatin1Char(c)) + u'\''; };
    struct Caso {
        const char* nombre;
        QString tipo, codigo, mensaje, identificativo, registro;
        // Length and last three characters of the state, message, registry number and code.
        const char* fila;
    } casos[] = {
        {"message", "'Correcto'", "'B4_0'", largo('m', 5000), "'ID'", "'N3'",
         "8|CTO|3005|...|2|N3|2|ID"},
        {"code", "'Correcto'", largo('c', 300), "'texto'", "'ID'", "'N3'",
         "8|CTO|46|xto|2|N3|2|ID"},
        {"identifier", "'Correcto'", "'B4_0'", "'texto'", largo('i', 300), "'N3'",
         "8|CTO|10|xto|2|N3|100|..."},
        {"registry number", "'Correcto'", "'B4_0'", "'texto'", "'ID'", largo('r', 300),
         "8|CTO|10|xto|100|...|2|ID"},
        {"type", largo('t', 300), "'B4_0'", "'texto'", "'ID'", "'N3'", "30|...|10|xto|2|N3|2|ID"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Preparar({"update SII_ENVIO_OPER set ENVIO_CODIGO = null, ENVIO_IDENT = null",
                  QStringLiteral("execute procedure SII_ENVIO_RESP_LROE %1, '%2', %3, %4, %5, %6, "
                                 "%7, %8")
                      .arg(id)
                      .arg(clave[0], clave[1], caso.tipo, caso.codigo, caso.mensaje,
                           caso.identificativo, caso.registro)});
        QStringList columnas;
        for (const char* columna : {"ENVIO_ESTADO", "ENVIO_MENSAJE", "ENVIO_IDENT", "ENVIO_CODIGO"})
            columnas << QStringLiteral("char_length(%1), right(%1, 3)").arg(QLatin1String(columna));
        EXPECT_EQ(Rows(QStringLiteral("select %1 from SII_ENVIO_OPER where ID = %2 and COD_LIBRO = "
                                      "'%3' and NRO_LINEA = %4")
                           .arg(columnas.join(u','))
                           .arg(id)
                           .arg(clave[0], clave[1])),
                  QString::fromLatin1(caso.fila));
    }
}

// A submission the service refuses as a whole (the N3 headers, the compression): the service's
// code and text are stored on the operation, no record gets a state and the next run sends them
// again once the cause is mended.
TEST_F(EnvioHojaTest, LroeSubmissionsTheServiceRefusesKeepItsCode) {
    struct Caso {
        const char* cambio;
        const char* codigo;
    };
    const QString cabeceras =
        QStringLiteral("update WS_COM set HTTP_HEADERS = replace(HTTP_HEADERS, "
                       "'%1', '%2') where CODIGO = 'LROE'");
    const Caso casos[] = {
        {"eus-bizkaia-n3-version: 1.0|eus-bizkaia-n3-version: 2.0", "QEL_100001"},
        {"eus-bizkaia-n3-content-type: application/xml|eus-bizkaia-n3-content-type: text/plain",
         "QEL_100002"},
        {"eus-bizkaia-n3-data: %%INI$N3_DATA%%|eus-bizkaia-n3-data: {\"con\":\"LROE\"}",
         "QEL_100003"},
        {"Content-Encoding: gzip|Content-Encoding: identity", "QEL_100004"},
    };
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    bool confirmar = true;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.codigo);
        const QStringList partes = QString::fromUtf8(caso.cambio).split(u'|');
        Preparar({cabeceras.arg(partes[0], partes[1])});
        TCuentasEnvio cuentas;
        EXPECT_EQ(Enviar(c, id, confirmar, true, cuentas), 3);
        confirmar = false;
        EXPECT_EQ(cuentas.RegsNoEnv, 3);
        EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, iif(position('%1' in ENVIO_MENSAJE) "
                                        "> 0, 'S', 'N') from SII_ENVIO_OPER where ID = %2")
                             .arg(QLatin1String(caso.codigo))
                             .arg(id))),
                  "ERROR|S");
        EXPECT_EQ(S(Rows(QStringLiteral("select count(*) from SII_ENVIO where ID = %1 and "
                                        "RES_ESTADO_REG is not null")
                             .arg(id))),
                  "0");
        EXPECT_TRUE(servicio_->Aceptados().isEmpty());
        Preparar({cabeceras.arg(partes[1], partes[0])});
    }
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(S(EstadosLroe(id)), "T-0001|CORRECTO|-;T-0002|CORRECTO|-;T-0003|CORRECTO|-");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "CORRECTO");
}

// Each territory's service takes only its own signature policy: records signed with another
// one are refused, by LROE with its record code and by TicketBAI with 008.
TEST_F(EnvioHojaTest, ASignaturePolicyOfAnotherTerritoryIsRefused) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    Preparar({"update WS_OP set COD_FIRMA = 'TBAI_ALTA_GI' where COD_WS = 'LROE' and CODIGO = "
              "'REG_ALTA'"});
    const int lroe = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, lroe, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 3);
    EXPECT_EQ(S(EstadosLroe(lroe)),
              "T-0001|INCORRECTO|B4_2000070;T-0002|INCORRECTO|B4_2000070;T-0003|INCORRECTO|"
              "B4_2000070");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(lroe))),
        "INCORRECTO");
}

TEST_F(EnvioHojaTest, TicketBaiRecordsSignedWithBizkaiasPolicyAreRefusedByGipuzkoa) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    ComoGipuzkoa("BI");
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from "
                                    "SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "T-0001|INCORRECTO|8;T-0002|INCORRECTO|8;T-0003|INCORRECTO|8");
}

// Sending chained records in the order of their chain, whatever the order of the sheet's lines.
struct CasoCadena {
    const char* nombre;
    const char* entorno;
    const char* prefijo;  // of the environment's own three demo invoices
    const char* politica; // TicketBAI: the territory's signature policy; Verifactu: nullptr
    const char* alta;     // TicketBAI: the paths of the territory's service
    const char* anulacion;
};

const CasoCadena kCasosCadena[] = {
    {"Verifactu", "VERIFACTU_PRUEBA", "V", nullptr, nullptr, nullptr},
    {"Gipuzkoa", "VIV240", "T", "GI", "alta", "baja"},
    {"Araba", "VIV240", "T", "AR", "facturas/", "anulaciones/"},
};

class EnvioCadenaTest : public EnvioHojaTest, public ::testing::WithParamInterface<CasoCadena> {
protected:
    EnvioCadenaTest() { conFacturasK_ = true; }
    // The case's service for its environment; the invoices of every kind go to Verifactu's.
    void PrepararServicio() {
        const CasoCadena& k = GetParam();
        if (!k.politica) {
            Preparar({"update SII_FAC_VTA set COD_ENTORNO = 'VERIFACTU_PRUEBA' where NRO_FACTURA "
                      "starting with 'K-'"});
            return;
        }
        ComoGipuzkoa(k.politica);
        Preparar({QStringLiteral("update WS_OP set URL = '%1' where COD_WS = 'TICKETBAI' and "
                                 "CODIGO = 'ENVIO_HOJA'")
                      .arg(QLatin1String(k.alta)),
                  QStringLiteral("update WS_OP set URL = '%1' where COD_WS = 'TICKETBAI' and "
                                 "CODIGO = 'ENVIO_ANULA'")
                      .arg(QLatin1String(k.anulacion))});
    }
    // The environment's chain as the program keeps it, and as the service took it.
    QString CadenaPrograma() {
        return Rows(QStringLiteral("select NRO_FACTURA from SII_TBAI_NROS where COD_ENTORNO = "
                                   "'%1' order by TBAI_NRO")
                        .arg(QLatin1String(GetParam().entorno)));
    }
    QString CadenaServicio() const {
        QStringList numeros;
        for (const LocalTaxService::Registro& r : servicio_->Aceptados())
            numeros << r.Numero;
        return numeros.join(u';');
    }
};

// The demo's invoices of every kind, some confirmed one by one out of their numbers' order (a
// simplified invoice and the one that substitutes it, an exempt invoice and the one that
// rectifies it, then more), the rest by the sheet's run, which confirms the rectifying one last:
// the lines go by number, the records reach the service by their chain, and each is accepted at
// the first run.
TEST_P(EnvioCadenaTest, TheDemosInvoiceKindsConfirmedOutOfOrderReachTheServiceInTheirChain) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const CasoCadena& k = GetParam();
    PrepararServicio();
    Conexion& c = Abrir(k.entorno);
    for (const char* nro : {"K-0005", "K-0006", "K-0001", "K-0004", "K-0002"})
        TFormFacturaEmitida::Confirmar(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                       QString::fromLatin1(nro), -1);
    const int id = Hoja(k.entorno);
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 13);
    EXPECT_EQ(cuentas.NumConfirmados, 8);
    EXPECT_EQ(cuentas.RegsEnvOK, 13);
    EXPECT_EQ(cuentas.RegsEnvErr + cuentas.RegsNoEnv, 0);
    const QString p = QLatin1String(k.prefijo);
    EXPECT_EQ(S(CadenaPrograma()),
              S("K-0005;K-0006;K-0001;K-0004;K-0002;K-0007;K-0008;K-0009;K-0010;" + p + "-0001;" +
                p + "-0002;" + p + "-0003;K-0003"));
    EXPECT_EQ(S(CadenaServicio()), S(CadenaPrograma()));
    EXPECT_EQ(servicio_->Recibidos().size(), 13);
    EXPECT_EQ(
        S(Rows(
            QStringLiteral("select distinct RES_ESTADO_REG from SII_ENVIO where ID = %1").arg(id))),
        "CORRECTO");
    CadenaIntacta(k.entorno, 13);
}

// A record on a sheet of its own whose predecessor, on another sheet, the service has not
// received waits behind it: its sheet sends nothing and says what it waits for; once the
// predecessor is in, the next run sends it.
TEST_P(EnvioCadenaTest, ARecordWaitsBehindTheOneItChainsTo) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const CasoCadena& k = GetParam();
    PrepararServicio();
    Conexion& c = Abrir(k.entorno);
    const QString p = QLatin1String(k.prefijo);
    QList<int> hojas;
    for (const QString& nro : {p + "-0001", p + "-0002"}) {
        TFormFacturaEmitida::Confirmar(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                       nro, -1);
        Variant salidas;
        if (!c.Tr()->Active())
            c.Tr()->StartTransaction();
        ExecProc(c.Tr(), QStringLiteral("SII_ENVIO_CREA"),
                 VarArrayOf({Variant(QString::fromLatin1(k.entorno)), Variant::Null(),
                             Variant::Null(), Variant(QStringLiteral("P")), Variant(nro)}),
                 true, salidas);
        c.Tr()->Commit();
        hojas << VarToInt(salidas.GetElement(0));
    }
    const QString operacion =
        QStringLiteral("select ENVIO_ESTADO, ENVIO_MENSAJE from SII_ENVIO_OPER where ID = %1")
            .arg(hojas[1]);

    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, hojas[1], false, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsNoEnv, 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 0);
    EXPECT_TRUE(servicio_->Recibidos().isEmpty());
    EXPECT_EQ(S(Rows(operacion)),
              S("-|La operación espera a que el servicio reciba el registro encadenado 1 "
                "(factura " +
                p + "-0001), anterior a los suyos; se enviará cuando lo tenga."));
    EXPECT_EQ(S(Rows("select EN_DUDA from SII_TBAI_NROS where COD_ENTORNO = '" +
                     QLatin1String(k.entorno) + "' order by TBAI_NRO")),
              "N;N");

    EXPECT_EQ(Enviar(c, hojas[0], false, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    EXPECT_EQ(Enviar(c, hojas[1], false, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    EXPECT_EQ(S(Rows(operacion)), "CORRECTO|-");
    EXPECT_EQ(S(CadenaServicio()), S(CadenaPrograma()));
    EXPECT_EQ(servicio_->Recibidos().size(), 2);
    CadenaIntacta(k.entorno, 2);
}

// A sheet whose records went out of their chain's order, as they did before the requests took
// them by chain number (the run confirms the three invoices that rectify or substitute another
// last, and their lines come before others): TicketBAI refuses each record that arrived before
// the one it chains to (010) and takes the rest; the operation is left to be sent again, and the
// next run, with the records before them in, sends the refused ones and they are accepted.
// (Verifactu takes such a record, with an error.)
class RechazoCadenaTest : public EnvioCadenaTest {};

TEST_P(RechazoCadenaTest, ASheetRefusedForItsChainingRecoversOnTheNextRun) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const CasoCadena& k = GetParam();
    PrepararServicio();
    const QString porLinea = QStringLiteral(
        "update WS_OP set SQL_SELECT = replace(SQL_SELECT, '%1', '%2') where COD_WS = "
        "'TICKETBAI' and CODIGO = 'ENVIO_HOJA'");
    Preparar({porLinea.arg("order by n.TBAI_NRO", "order by e.NRO_LINEA")});
    Conexion& c = Abrir(k.entorno);
    const int id = Hoja(k.entorno);
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 13);
    EXPECT_EQ(cuentas.RegsEnvOK, 10);
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_COD_ERROR from SII_ENVIO where ID = "
                                    "%1 and RES_ESTADO_REG = 'INCORRECTO'")
                         .arg(id))),
              "K-0003|10;K-0004|10;K-0006|10");
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, ENVIO_MENSAJE from SII_ENVIO_OPER where "
                                    "ID = %1")
                         .arg(id))),
              "ERROR|El servicio ha rechazado 3 registros por su encadenamiento; se volverán a "
              "enviar cuando tenga los anteriores.");

    Preparar({porLinea.arg("order by e.NRO_LINEA", "order by n.TBAI_NRO")});
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 13);
    EXPECT_EQ(cuentas.RegsEnvOK, 13);
    EXPECT_EQ(servicio_->Recibidos().size(), 16) << "the refused records alone went again";
    EXPECT_EQ(
        S(Rows(
            QStringLiteral("select distinct RES_ESTADO_REG from SII_ENVIO where ID = %1").arg(id))),
        "CORRECTO");
    EXPECT_EQ(S(CadenaServicio()), S(CadenaPrograma()));
    CadenaIntacta(k.entorno, 13);
}

std::string NombreCaso(const ::testing::TestParamInfo<CasoCadena>& i) {
    return i.param.nombre;
}
INSTANTIATE_TEST_SUITE_P(Servicios, EnvioCadenaTest, ::testing::ValuesIn(kCasosCadena), NombreCaso);
INSTANTIATE_TEST_SUITE_P(TicketBai, RechazoCadenaTest,
                         ::testing::ValuesIn(std::begin(kCasosCadena) + 1, std::end(kCasosCadena)),
                         NombreCaso);

// An empty reply (HTTP 200 without a body) to an exchange the service took: the records it
// left without a state stay in doubt and pending, their operation is "ERROR", and the next run
// sends them alone again; the service answers them as duplicates naming the code with which it
// took them first, which their lines keep, and nothing stays pending or in doubt.
struct CasoRespuestaVacia {
    const char* nombre;
    const char* servicio; // WS code
    const char* ruta;     // the local service's path
    const char* entorno;
    const char* prefijo;   // of the environment's three demo invoices
    int pasan;             // requests answered before the empty one
    const char* trasVacia; // the lines' states after the first run
    const char* recibidos; // how many times the service got each record, after both runs
};

const CasoRespuestaVacia kRespuestasVacias[] = {
    {"Verifactu", "VERIFACTU", "verifactu", "VERIFACTU_PRUEBA", "V", 0, "-;-;-", "2;2;2"},
    {"TicketBai", "TICKETBAI", "tbai", "VIV240", "T", 1, "CORRECTO;-;CORRECTO", "1;2;1"},
};

class RespuestaVaciaTest : public EnvioHojaTest,
                           public ::testing::WithParamInterface<CasoRespuestaVacia> {};

TEST_P(RespuestaVaciaTest, RecordsAnEmptyReplyLeavesOutAreSettledByTheNextRun) {
    const CasoRespuestaVacia& k = GetParam();
    ServicioConProxy s;
    s.servicio.SetComprobarDocumentos(false);
    if (QLatin1String(k.servicio) == QLatin1String("TICKETBAI"))
        ComoGipuzkoa();
    Preparar({"update WS set URL_BASE = '" + s.proxy.Url(QLatin1String(k.ruta)) +
              "' where CODIGO = '" + QLatin1String(k.servicio) + "'"});
    if (k.pasan > 0)
        s.proxy.Encolar({FaultProxy::Fallo::Pasar, 0, {}}, k.pasan);
    s.proxy.Encolar(
        {FaultProxy::Fallo::Reescribir, 0, [](const QByteArray&) { return QByteArray(); }});
    const int id = Hoja(k.entorno);
    Conexion& c = Abrir(k.entorno);
    const QString lineas = QStringLiteral("select RES_ESTADO_REG from SII_ENVIO where ID = %1 "
                                          "order by NRO_LINEA")
                               .arg(id);
    const QString entorno = QLatin1String(k.entorno);
    const auto pendientes = [&] {
        return Rows("execute block returns (N integer) as declare x integer; begin execute "
                    "procedure SII_ENVIO_PENDIENTES '" +
                    entorno + "' returning_values :N, :x; suspend; end");
    };
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(s.servicio.Aceptados().size(), 3);
    EXPECT_EQ(S(Rows(lineas)), k.trasVacia);
    const int sinEstado = int(QString::fromLatin1(k.trasVacia).count(u'-'));
    EXPECT_EQ(cuentas.RegsNoEnv, sinEstado);
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, ENVIO_MENSAJE from SII_ENVIO_OPER "
                                    "where ID = %1")
                         .arg(id))),
              S(QStringLiteral("ERROR|La respuesta no da el estado de %1 de los 3 registros "
                               "enviados; se volverán a enviar.")
                    .arg(sinEstado)));
    EXPECT_EQ(S(Rows("select EN_DUDA from SII_TBAI_NROS where COD_ENTORNO = '" + entorno +
                     "' order by TBAI_NRO")),
              S(QString::fromLatin1(k.trasVacia)
                    .replace(QLatin1String("CORRECTO"), QLatin1String("N"))
                    .replace(u'-', u'S')));
    EXPECT_EQ(S(pendientes()), S(QString::number(sinEstado)));

    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_EQ(cuentas.RegsNoEnv, 0);
    QStringList veces;
    for (const char* n : {"-0001", "-0002", "-0003"})
        veces << QString::number(s.servicio.VecesRecibido(QLatin1String(k.prefijo) + n));
    EXPECT_EQ(S(veces.join(u';')), k.recibidos);
    // Each record answered as a duplicate keeps the code of the submission that took it.
    const QString duplicados =
        Rows(QStringLiteral("select NRO_FAC_VTA, RES_CSV_ORIGINAL from SII_ENVIO where ID = %1 "
                            "and RES_ESTADO_REG = 'DUPLICADO' order by NRO_LINEA")
                 .arg(id));
    QStringList esperados;
    for (const QString& fila : duplicados.split(u';')) {
        const QString nro = fila.section(u'|', 0, 0);
        esperados << nro + u'|' + s.servicio.CsvRegistro(nro);
    }
    EXPECT_EQ(esperados.size(), sinEstado);
    EXPECT_EQ(S(duplicados), S(esperados.join(u';')));
    EXPECT_FALSE(s.servicio.CsvRegistro(duplicados.section(u'|', 0, 0)).isEmpty());
    EXPECT_EQ(S(Rows(QStringLiteral("select ENVIO_ESTADO, ENVIO_MENSAJE from SII_ENVIO_OPER "
                                    "where ID = %1")
                         .arg(id))),
              "CORRECTO|-");
    EXPECT_EQ(
        S(Rows("select distinct EN_DUDA from SII_TBAI_NROS where COD_ENTORNO = '" + entorno + "'")),
        "N");
    EXPECT_EQ(S(pendientes()), "0");
    CadenaIntacta(k.entorno, 3);
}

INSTANTIATE_TEST_SUITE_P(Servicios, RespuestaVaciaTest, ::testing::ValuesIn(kRespuestasVacias),
                         [](const ::testing::TestParamInfo<CasoRespuestaVacia>& i) {
                             return std::string(i.param.nombre);
                         });

} // namespace

// The received invoices' withdrawal goes as the official type has it (IDRecibida), which the
// service's schema takes; the form the program sent before, the registration's issuer and
// header, fails it (B4_1000001).
TEST_F(EnvioHojaTest, LroeReceivedInvoicesWithdrawalHasTheOfficialForm) {
    Preparar({"delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'",
              "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
              "SERIE_FACTURA, FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, "
              "CP_RAZON_SOCIAL, CP_NIF, CP_OTRO_COD_PAIS, CP_OTRO_ID_TYPE, CP_OTRO_ID, "
              "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', "
              "'R-1', 'VIV240', 'INV-77', 'INV', '2024-03-06', '2024-03-07', 'Licencias', "
              "'Software GmbH', '', 'DE', '02', 'DE123456789', 100, 21, 21, 121)"});
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, Hoja("VIV240", "240_2"), true, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    Preparar({"execute procedure SII_FAC_COM_ANULAR 'P', 'R-1', 'N'"});
    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, Hoja("VIV240", "240_2"), true, true, cuentas), 1);
    EXPECT_EQ(cuentas.RegsEnvOK, 1);
    const QByteArray baja = GzipD(servicio_->Requests().last().Body);
    EXPECT_EQ(Dentro(baja, "FacturaRecibida"),
              "<IDRecibida><SerieFactura>INV</SerieFactura><NumFactura>INV-77</NumFactura>"
              "<FechaExpedicionFactura>06-03-2024</FechaExpedicionFactura>"
              "<EmisorFacturaRecibida><IDOtro><CodigoPais>DE</CodigoPais><IDType>02</IDType>"
              "<ID>DE123456789</ID></IDOtro></EmisorFacturaRecibida></IDRecibida>");
    EXPECT_EQ(S(Rows("select ANULADO, ENVIADO_ANULACION from SII_FAC_COM where NRO_FACTURA = "
                     "'R-1'")),
              "S|S");
    EXPECT_TRUE(servicio_->Aceptados().isEmpty());
    DocumentosLroeValidos();
    if (!LocalTaxService::HayEsquemas())
        return;

    // The old form, as the program made it, fails the official type.
    QByteArray antigua = baja;
    antigua.replace(antigua.indexOf("<IDRecibida>"),
                    antigua.indexOf("</IDRecibida>") + 13 - antigua.indexOf("<IDRecibida>"),
                    "<EmisorFacturaRecibida><NIF>A48123459</NIF><ApellidosNombreRazonSocial>X"
                    "</ApellidosNombreRazonSocial></EmisorFacturaRecibida><CabeceraFactura>"
                    "<NumFactura>INV-77</NumFactura><FechaExpedicionFactura>06-03-2024"
                    "</FechaExpedicionFactura></CabeceraFactura>");
    EXPECT_TRUE(LocalTaxService::ErrorEsquemaLroe(antigua).contains(u"EmisorFacturaRecibida"));
}

// A TicketBAI invoice of national and foreign recipients at once is refused by Bizkaia with
// B4_2000040; the others of the submission are taken.
TEST_F(EnvioHojaTest, LroeRefusesNationalAndForeignRecipientsAtOnce) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    Preparar({"update SII_FAC_VTA set VARIOS_DESTINATARIOS = 'S' where NRO_FACTURA = 'T-0002'",
              "insert into SII_FAC_VTA_DESTINATARIO (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
              "RAZON_SOCIAL, NIF) values ('P', 'T-0002', 1, 'Ana Núñez', '44556677L')",
              "insert into SII_FAC_VTA_DESTINATARIO (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
              "RAZON_SOCIAL, OTRO_COD_PAIS, OTRO_ID_TYPE, OTRO_ID) values ('P', 'T-0002', 2, "
              "'Pierre Martin', 'FR', '03', '18AB12345')"});
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(S(EstadosLroe(id)),
              "T-0001|CORRECTO|-;T-0002|INCORRECTO|B4_2000040;T-0003|CORRECTO|-");
}

// The official reply schema lets a record be named by the document it came in
// (Identificador/TicketBai, AnulacionTicketBai) as well as by IDFactura: such a reply's states,
// a refusal's code among them, reach their lines, and nothing is sent again.
TEST_F(EnvioHojaTest, LroeReplyNamingRecordsByTheirDocumentIsRead) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    servicio_->SetLroeIdentificarPorDocumento(true);
    servicio_->Rechazar("T-0002");
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_TRUE(servicio_->Respuestas().last().contains("<Identificador><TicketBai>"));
    EXPECT_EQ(S(EstadosLroe(id)),
              "T-0001|CORRECTO|-;T-0002|INCORRECTO|QEL_200001;T-0003|CORRECTO|-");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "PARCIALMENTECORRECTO");

    QString r1, r2;
    TFormFacturaEmitida::Anular(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                QStringLiteral("T-0001"), false, false, false, r1, r2, -1);
    if (c.Tr()->Active())
        c.Tr()->Commit();
    cuentas = TCuentasEnvio();
    EXPECT_GT(Enviar(c, Hoja("VIV240"), true, true, cuentas), 0);
    EXPECT_TRUE(servicio_->Respuestas().last().contains("<AnulacionTicketBai>"));
    EXPECT_EQ(S(Rows("select ENVIADO_ANULACION from SII_FAC_VTA where NRO_FACTURA = 'T-0001'")),
              "S");
    EXPECT_EQ(servicio_->VecesRecibido(QStringLiteral("T-0001")), 1);
    DocumentosLroeValidos();
}

// SII: a received invoice from a supplier identified abroad names it by IDOtro (country, kind
// and identifier) in the invoice's identification and as its counterpart, and its payment names
// the issuer so too; the requests are valid and the service takes them.
TEST_F(EnvioHojaTest, SiiReceivedInvoiceFromAForeignSupplierIsValidAndAccepted) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    Preparar({"update WS set URL_BASE = '" + servicio_->Url("sii") + "' where CODIGO = 'SII'",
              "update SII_ENVIO_CONFIG set COD_WS = 'SII', COD_WS_OP = 'RECIBIDAS' where "
              "COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2'",
              "delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'",
              "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
              "FECHA_EXPEDICION, FECHA_REG_CONTABLE, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, "
              "CP_OTRO_COD_PAIS, CP_OTRO_ID_TYPE, CP_OTRO_ID, BASE_IMPONIBLE, TIPO_IMPOSITIVO, "
              "CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'R-1', 'VIV240', 'F-2024-77', "
              "'2024-03-06', '2024-03-07', 'Licencias', 'Logiciel SARL', '', 'FR', '02', "
              "'FR40303265045', 100, 21, 21, 121)",
              "insert into SII_FAC_COM_PAGO (TIPO_REG, NRO_FACTURA, FECHA, IMPORTE, MEDIO, "
              "CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', 'R-1', '2024-04-01', 121, '01', 21, "
              "21)"});
    const int id = Hoja("VIV240", "240_2,240_5_2");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 2);
    EXPECT_EQ(cuentas.RegsEnvOK, 2);
    const QList<TestRequest> peticiones = servicio_->Requests();
    ASSERT_EQ(peticiones.size(), 2);
    const QString otro =
        QStringLiteral("<sii:IDOtro><sii:CodigoPais>FR</sii:CodigoPais><sii:IDType>"
                       "02</sii:IDType><sii:ID>FR40303265045</sii:ID></sii:IDOtro>");
    QStringList textos;
    for (int i = 0; i < peticiones.size(); ++i) {
        const QByteArray envio = LocalTaxService::CuerpoSoap(peticiones[i].Body);
        EXPECT_TRUE(ValidXml(QString::fromUtf8(envio), "sii/SuministroLR.xsd")) << envio.data();
        EXPECT_TRUE(
            ValidXml(QString::fromUtf8(LocalTaxService::CuerpoSoap(servicio_->Respuestas()[i])),
                     "sii/RespuestaSuministro.xsd"));
        QString texto = QString::fromUtf8(envio);
        texto.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
        EXPECT_FALSE(texto.contains(QStringLiteral("<sii:NIF/>"))) << S(texto);
        textos << texto;
    }
    // The invoice: in its identification and as its counterpart; the payment: its issuer.
    EXPECT_TRUE(textos[0].contains(QStringLiteral("<sii:IDEmisorFactura>") + otro));
    EXPECT_TRUE(
        textos[0].contains(QStringLiteral("<sii:NombreRazon>Logiciel SARL</sii:NombreRazon>") +
                           otro + QStringLiteral("</sii:Contraparte>")));
    EXPECT_TRUE(textos[1].contains(
        QStringLiteral("<sii:IDEmisorFactura><sii:NombreRazon>Logiciel SARL</sii:NombreRazon>") +
        otro + QStringLiteral("</sii:IDEmisorFactura>")));
    EXPECT_EQ(S(Rows(QStringLiteral("select COD_LIBRO, RES_ESTADO_REG from SII_ENVIO where ID "
                                    "= %1 order by 1")
                         .arg(id))),
              "240_2|CORRECTO;240_5_2|CORRECTO");
    ASSERT_EQ(servicio_->Aceptados().size(), 2);
    EXPECT_EQ(S(servicio_->Aceptados()[0].Otro), "FR40303265045");
}

// The demo company as it comes, its invoices of every kind (series K) included: each sheet of
// the Bizkaia environment's books, through LROE and SII, is accepted whole at the first run
// (K-0008's recipients are all national), every document valid against the official schemas;
// an annulment too.
class EnvioDemoTest : public EnvioHojaTest {
protected:
    bool ConservarDemo() const override { return true; }
    // Sends the sheet and expects each of its records accepted; returns how many it held.
    int TodoAceptado(int id) {
        Conexion& c = Abrir("VIV240");
        TCuentasEnvio cuentas;
        const int total = Enviar(c, id, true, true, cuentas);
        EXPECT_EQ(cuentas.RegsEnvOK, total);
        EXPECT_EQ(S(Rows(QStringLiteral("select COD_LIBRO, NRO_FAC_VTA, NRO_FAC_COM, "
                                        "RES_ESTADO_REG, RES_DESC_ERROR from SII_ENVIO e left "
                                        "join SII_ESTADO_REG r on r.CODIGO = e.RES_ESTADO_REG "
                                        "where e.ID = %1 and coalesce(r.ACEPTADO, 'N') = 'N'")
                             .arg(id))),
                  "");
        return total;
    }
};

TEST_F(EnvioDemoTest, EveryDemoSheetIsAcceptedWithValidDocuments) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    EXPECT_EQ(TodoAceptado(Hoja("VIV240")), 13);
    // The other books: what the demo holds unsent of them.
    EXPECT_GT(TodoAceptado(Hoja("VIV240", "240_1_2,240_2,240_5_1,240_5_2,240_6_1")), 0);
    Conexion& c = Abrir("VIV240");
    QString r1, r2;
    TFormFacturaEmitida::Anular(c.Contexto(&cert_).Facturas(), c.Tr(), QStringLiteral("P"),
                                QStringLiteral("K-0008"), false, false, false, r1, r2, -1);
    if (c.Tr()->Active())
        c.Tr()->Commit();
    EXPECT_EQ(TodoAceptado(Hoja("VIV240")), 1);
    DocumentosLroeValidos();
    for (int i = 0; i < servicio_->Requests().size(); ++i) {
        if (!servicio_->Requests()[i].Path().startsWith("/sii/"))
            continue;
        EXPECT_TRUE(
            ValidXml(QString::fromUtf8(LocalTaxService::CuerpoSoap(servicio_->Requests()[i].Body)),
                     "sii/SuministroLR.xsd"));
        EXPECT_TRUE(
            ValidXml(QString::fromUtf8(LocalTaxService::CuerpoSoap(servicio_->Respuestas()[i])),
                     "sii/RespuestaSuministro.xsd"));
    }
}

// Model 140's filer is a person: the N3 data header gives the first name in "nrs" and the
// surnames in "ap1" and "ap2", from the holder's name written surnames first.
TEST_F(EnvioHojaTest, APersonsNameIsSplitForTheLroeDataHeader) {
    const struct {
        const char* nombre;
        const char* json;
    } casos[] = {
        {"ARRIOLA LEJARDI, ANE", R"("nrs":"ANE","ap1":"ARRIOLA","ap2":"LEJARDI")"},
        {"ARRIOLA LEJARDI ANE", R"("nrs":"ANE","ap1":"ARRIOLA","ap2":"LEJARDI")"},
        {"  Núñez  de Arco María José ", R"("nrs":"Arco María José","ap1":"Núñez","ap2":"de")"},
        {"Núñez, María", R"("nrs":"María","ap1":"Núñez")"},
        {"ARRIOLA ANE", R"("nrs":"ARRIOLA ANE")"},
        {"Ane \"A\"", R"("nrs":"Ane \"A\"")"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        EXPECT_EQ(S(Rows(QStringLiteral("select F_LROE_NOMBRE_PERSONA('%1') from RDB$DATABASE")
                             .arg(QString::fromUtf8(c.nombre)))),
                  c.json);
    }
}

// An LROE operation sent again after the service took its records (their states lost) is
// answered with duplicates under a new registry number, which registered none of them: the
// operation keeps the first submission's number and each duplicate names it as its original.
TEST_F(EnvioHojaTest, AnLroeDuplicateKeepsTheFirstRegistryNumber) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    const QString operacion =
        QStringLiteral("select ENVIO_ESTADO, ENVIO_CODIGO, ENVIO_IDENT from SII_ENVIO_OPER where "
                       "ID = %1")
            .arg(id);
    EXPECT_EQ(S(Rows(operacion)), "CORRECTO|2400001|N3-2400001");
    // A reply that named only the first record (its operation then in error), as the other
    // services' replies that leave records out are read.
    Preparar(
        {QStringLiteral("update SII_ENVIO set RES_ESTADO_REG = null, RES_DESC_ERROR = null "
                        "where ID = %1 and NRO_FAC_VTA in ('T-0002', 'T-0003')")
             .arg(id),
         QStringLiteral("update SII_ENVIO_OPER set ENVIO_ESTADO = 'ERROR' where ID = %1").arg(id),
         "update SII_FAC_VTA set ENVIADO = 'N' where NRO_FACTURA in ('T-0002', 'T-0003')"});
    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 3);
    // The operation goes whole, its records in their chain.
    EXPECT_EQ(servicio_->VecesRecibido(QStringLiteral("T-0002")), 2);
    EXPECT_EQ(S(Rows(operacion)), "CORRECTO|2400001|N3-2400001");
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_CSV_ORIGINAL from "
                                    "SII_ENVIO where ID = %1 order by NRO_LINEA")
                         .arg(id))),
              "T-0001|DUPLICADO|N3-2400001;T-0002|DUPLICADO|N3-2400001;T-0003|DUPLICADO|"
              "N3-2400001");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_VTA where COD_ENTORNO = 'VIV240' "
                     "order by 1")),
              "T-0001|S;T-0002|S;T-0003|S");
}

// A reply's values longer than the parameters that take them: the reply of each service says
// the refused record's state in 40 characters and its code in 30, and names a record the
// sheet never sent by a number of 70. Each value is stored cut to its column, the rest of the
// reply is read as it came, and no record goes twice (before, the whole reply was lost to a
// "string right truncation" and every record went again).
TEST_F(EnvioHojaTest, ReplyValuesLongerThanTheirParametersAreStoredCut) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    struct Caso {
        const char* entorno;
        const char* prefijo; // the records' number prefix
        // The elements of a record in the reply (the prefix of the service's namespace).
        const char* registro;
        const char* numero;
        const char* estado;
        const char* codigo;
        // The refused record's line: state, code, start of its text.
        const char* rechazado;
    } casos[] = {
        {"VIV240", "T-", "Registro", "NumFactura", "EstadoRegistro", "CodigoErrorRegistro",
         "INCORRECTO|-|B4_99999999999999..."},
        {"VERIFACTU_PRUEBA", "V-", "tikR:RespuestaLinea", "tik:NumSerieFactura",
         "tikR:EstadoRegistro", "tikR:CodigoErrorRegistro", "INCORRECTO|-|Valor o tipo incorre"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.entorno);
        const QString rechazada = QLatin1String(caso.prefijo) + QStringLiteral("0002");
        servicio_->Rechazar(rechazada);
        servicio_->SetReescribir([caso](const QByteArray& cuerpo) {
            QString t = QString::fromUtf8(cuerpo);
            const QString reg = QString::fromLatin1(caso.registro);
            const QString est = QString::fromLatin1(caso.estado);
            const QString cod = QString::fromLatin1(caso.codigo);
            const QString num = QString::fromLatin1(caso.numero);
            t.replace(u'<' + est + QStringLiteral(">Incorrecto</"),
                      u'<' + est + QStringLiteral(">Incorrecto") + QString(30, u'x') + "</");
            t.replace(QRegularExpression(u'<' + cod + QStringLiteral(">[^<]*</")),
                      u'<' + cod + u'>' + QStringLiteral("B4_") + QString(27, u'9') + "</");
            // A record never sent, named by a number of 70 characters.
            const QRegularExpression primero(u'<' + reg + QStringLiteral(">.*?</") + reg + u'>',
                                             QRegularExpression::DotMatchesEverythingOption);
            const QRegularExpressionMatch m = primero.match(t);
            if (m.hasMatch()) {
                QString otro = m.captured(0);
                otro.replace(QRegularExpression(u'<' + num + QStringLiteral(">[^<]*</")),
                             u'<' + num + u'>' + QString(70, u'N') + "</");
                t.insert(m.capturedEnd(), otro);
            }
            return t.toUtf8();
        });
        const int id = Hoja(caso.entorno);
        Conexion& c = Abrir(caso.entorno);
        TCuentasEnvio cuentas;
        EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
        EXPECT_EQ(cuentas.RegsEnvOK, 2);
        EXPECT_EQ(cuentas.RegsNoEnv, 1);
        servicio_->SetReescribir({});
        EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR, "
                                        "left(RES_DESC_ERROR, 20) from SII_ENVIO where ID = %1 "
                                        "order by NRO_LINEA")
                             .arg(id))),
                  S(QLatin1String(caso.prefijo) + "0001|CORRECTO|-|-;" + rechazada + u'|' +
                    QLatin1String(caso.rechazado) + u';' + QLatin1String(caso.prefijo) +
                    "0003|CORRECTO|-|-"));
        EXPECT_EQ(
            S(Rows(
                QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
            "PARCIALMENTECORRECTO");
        // The next run has nothing to send: the accepted records went once.
        cuentas = TCuentasEnvio();
        EXPECT_EQ(Enviar(c, id, false, true, cuentas), 0);
        for (const char* n : {"0001", "0002", "0003"})
            EXPECT_EQ(servicio_->VecesRecibido(QLatin1String(caso.prefijo) + QLatin1String(n)), 1)
                << n;
    }
}

// A reply that names each record by its TicketBAI document: an invoice number that the document
// writes escaped ("&amp;", "&lt;") finds its line once decoded, and one run settles the sheet.
TEST_F(EnvioHojaTest, LroeReplyNamingARecordByItsDocumentFindsAnEscapedNumber) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    servicio_->SetLroeIdentificarPorDocumento(true);
    Preparar({QString::fromUtf8("update SII_FAC_VTA set NRO_FACTURA = 'T/4 Ñ&+_~' where "
                                "NRO_FACTURA = 'T-0002'"),
              QStringLiteral("update SII_FAC_VTA set NRO_FACTURA = 'T/5 <a>\"' where NRO_FACTURA "
                             "= 'T-0003'")});
    const int id = Hoja("VIV240");
    Conexion& c = Abrir("VIV240");
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(c, id, true, true, cuentas), 3);
    EXPECT_EQ(cuentas.RegsEnvOK, 3);
    EXPECT_TRUE(servicio_->Respuestas().last().contains("<Identificador><TicketBai>"));
    EXPECT_EQ(S(EstadosLroe(id)), "T-0001|CORRECTO|-;T/4 Ñ&+_~|CORRECTO|-;T/5 <a>\"|CORRECTO|-");
    EXPECT_EQ(
        S(Rows(QStringLiteral("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = %1").arg(id))),
        "CORRECTO");
    cuentas = TCuentasEnvio();
    EXPECT_EQ(Enviar(c, id, false, true, cuentas), 0);
    EXPECT_EQ(servicio_->Requests().size(), 1);
    EXPECT_EQ(S(Rows("select NRO_FACTURA, ENVIADO from SII_FAC_VTA where COD_ENTORNO = 'VIV240' "
                     "order by 1")),
              "T-0001|S;T/4 Ñ&+_~|S;T/5 <a>\"|S");
}

// Another connection confirms an invoice of the sheet while the sheet's run is confirming the
// one before it: the run leaves that invoice as it is, says so naming it, and confirms the rest
// into the chain after it (before, the run stopped at it with an engine message ending in
// "<Missing arg #1 - possibly status vector overflow>").
TEST_F(EnvioHojaTest, AnInvoiceAnotherConnectionConfirmedIsLeftAsItIsWithAMessage) {
    const int id = Hoja("VIV240");
    Conexion& a = Abrir("VIV240");
    Conexion& b = Abrir("VIV240");
    bool hecho = false;
    ventana_.alEstado = [&](const QString& t) {
        if (hecho || t != QLatin1String("Confirmar fact. T-0001..."))
            return;
        hecho = true;
        TFormFacturaEmitida::Confirmar(b.Contexto(&cert_).Facturas(), b.Tr(), QStringLiteral("P"),
                                       QStringLiteral("T-0002"), -1);
        if (b.Tr()->Active())
            b.Tr()->Commit();
    };
    TCuentasEnvio cuentas;
    EXPECT_EQ(Enviar(a, id, true, false, cuentas), 3);
    ventana_.alEstado = {};
    EXPECT_TRUE(hecho);
    EXPECT_EQ(cuentas.NumConfirmados, 2);
    ASSERT_EQ(ventana_.mensajes.size(), 1);
    EXPECT_TRUE(ventana_.mensajes[0].startsWith(
        QString::fromUtf8("La factura T-0002 la ha confirmado otra conexión")))
        << S(ventana_.mensajes[0]);
    EXPECT_EQ(S(Rows("select NRO_FACTURA, CONFIRMADO, TBAI_NRO from SII_FAC_VTA where "
                     "COD_ENTORNO = 'VIV240' order by 1")),
              "T-0001|S|2;T-0002|S|1;T-0003|S|3");
    CadenaIntacta("VIV240", 3);
}
