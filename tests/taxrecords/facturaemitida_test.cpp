// Confirming and annulling issued invoices into chained records on a fresh company database
// (embedded engine), in both modes: the numbering and its chain, the fingerprint, the record
// XML against the official schemas, the TicketBAI signatures with their territory's policy, the
// QR address and image, and the caller's transaction rule when any step fails.
#include "taxrecords/books/formfacturaemitida.h"

#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/qrsymbol.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/records/textosregistro.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirma.h"
#include "webservices/qelfirmack.h"
#include "webservices/signsupport.h"
#include "webservices/taxformats.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

const char kBizkaiaPolicy[] = "https://www.batuz.eus/fitxategiak/batuz/ticketbai/"
                              "sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_"
                              "electronica_v1_0.pdf";
const char kBizkaiaDigest[] = "Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es=";

// One connection with its environment and mode, as a data module holds them.
struct Conexion {
    Conexion(const QString& path, const char* entorno) {
        db = std::make_unique<TQelDB>(path, TestDatabase::user(), QString(), QString(), QString(),
                                      true, false);
        env = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                QStringLiteral("9.8.7"));
        env->CargarEntorno(QString::fromLatin1(entorno));
    }
    TContextoFacturaEmitida Contexto(const TQelCert* cert) const {
        return {db.get(), env.get(), &modo, cert};
    }
    TIBTransaction* Tr() const { return db->RWTransaction(); }

    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> env;
};

class FacturaEmitidaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadOpenSSLProviders();
        TQelFirmaCK::SetSigningClock(&FixedSigningTime);
    }
    static void TearDownTestSuite() { TQelFirmaCK::SetSigningClock(nullptr); }
    void SetUp() override {
        cert_.SetFileName(TestCerts::Get().ModernP12());
        cert_.SetPassword(TestCerts::Password());
    }
    void TearDown() override { SetAccesoAutoFirma(QString()); }

    // Statements on the database before the connection under test loads its environment.
    void Preparar(const QStringList& sqls) {
        Conexion c(file_.path(), "");
        for (const QString& sql : sqls) {
            TQelQueryLease q(*c.db);
            q->SetSQLText(sql);
            q->ExecSQL();
        }
    }
    std::unique_ptr<Conexion> Abrir(const char* entorno) {
        return std::make_unique<Conexion>(file_.path(), entorno);
    }
    // The rows of a statement in the transaction `tr` (a new one when null), columns joined by
    // "|", NULL as "-", rows by ";".
    static QString Rows(Conexion& c, const QString& sql, TIBTransaction* tr = nullptr) {
        TIBTransaction* t = tr;
        std::unique_ptr<TQelQueryLease> lease = tr ? std::make_unique<TQelQueryLease>(*c.db, t)
                                                   : std::make_unique<TQelQueryLease>(*c.db);
        TIBQuery* q = lease->operator->();
        q->SetSQLText(sql);
        q->Open();
        QStringList rows;
        for (; !q->Eof(); q->Next()) {
            QStringList columns;
            for (int i = 0; i < q->FieldCount(); ++i) {
                TField* f = q->Fields()[i];
                columns << (f->IsNull() ? QStringLiteral("-") : f->AsString());
            }
            rows << columns.join('|');
        }
        return rows.join(';');
    }
    static void Exec(Conexion& c, const QString& sql, TIBTransaction* tr) {
        TIBTransaction* t = tr;
        TQelQueryLease q(*c.db, t);
        q->SetSQLText(sql);
        q->ExecSQL();
    }
    static void FijarHora(Conexion& c, const char* fechaHora) {
        if (!c.Tr()->Active())
            c.Tr()->StartTransaction();
        Rows(c,
             QStringLiteral("select rdb$set_context('USER_TRANSACTION', 'FECHA_HORA_HUSO', '") +
                 QLatin1String(fechaHora) + QStringLiteral("') from RDB$DATABASE"),
             c.Tr());
    }
    void Confirmar(Conexion& c, const char* nro, TIBTransaction* tr = nullptr) {
        TFormFacturaEmitida::Confirmar(c.Contexto(&cert_), tr ? tr : c.Tr(), QStringLiteral("P"),
                                       QString::fromLatin1(nro), -1);
    }
    void Anular(Conexion& c, const char* nro, bool desanular = false) {
        QString r1, r2;
        TFormFacturaEmitida::Anular(c.Contexto(&cert_), c.Tr(), QStringLiteral("P"),
                                    QString::fromLatin1(nro), desanular, false, false, r1, r2, -1);
    }

    TestDatabase file_;
    TQelCert cert_;
};

// Verifactu: registrations and an annulment make one chain; each record's fingerprint is the
// SHA-256 of its chain text with the previous fingerprint in it, and the XML carries the same
// values and is valid.
TEST_F(FacturaEmitidaTest, VerifactuRecordsChainTheirFingerprints) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    auto c = Abrir("VERIFACTU_PRUEBA");
    ASSERT_TRUE(c->modo.EsVerifactu());
    FijarHora(*c, "2024-03-05T10:20:00+01:00");
    Confirmar(*c, "V-0001");
    Confirmar(*c, "V-0002");
    Anular(*c, "V-0001");
    // The caller's transaction stays open: nothing is visible elsewhere yet.
    ASSERT_TRUE(c->Tr()->Active());
    auto otra = Abrir("VERIFACTU_PRUEBA");
    EXPECT_EQ(S(Rows(*otra, "select count(*) from SII_TBAI_NROS")), "0");
    c->Tr()->Commit();

    const QString h1 = HuellaVerifactu(
        "IDEmisorFactura=B00000000&NumSerieFactura=V-0001&FechaExpedicionFactura=05-03-2024&"
        "TipoFactura=F1&CuotaTotal=259.35&ImporteTotal=2140.60&Huella=&"
        "FechaHoraHusoGenRegistro=2024-03-05T10:20:00+01:00");
    const QString h2 = HuellaVerifactu(
        "IDEmisorFactura=B00000000&NumSerieFactura=V-0002&FechaExpedicionFactura=06-03-2024&"
        "TipoFactura=F1&CuotaTotal=21.00&ImporteTotal=121.00&Huella=" +
        h1 + "&FechaHoraHusoGenRegistro=2024-03-05T10:20:00+01:00");
    const QString h3 =
        HuellaVerifactu("IDEmisorFacturaAnulada=B00000000&NumSerieFacturaAnulada=V-0001&"
                        "FechaExpedicionFacturaAnulada=05-03-2024&Huella=" +
                        h2 + "&FechaHoraHusoGenRegistro=2024-03-05T10:20:00+01:00");
    EXPECT_EQ(S(Rows(*otra, "select TBAI_NRO, TIPO, NRO_FACTURA, TBAI_ID, coalesce(ANT_HUELLA, "
                            "'-'), coalesce(FIRMA_VALOR, '-') from SII_TBAI_NROS order by 1")),
              S("1|A|V-0001|" + h1 + "|-|-;2|A|V-0002|" + h2 + "|" + h1 + "|-;3|N|V-0001|" + h3 +
                "|" + h2 + "|-"));
    EXPECT_EQ(S(Rows(*otra, "select NRO_FACTURA, CONFIRMADO, ANULADO, TBAI_NRO, "
                            "coalesce(TBAI_ANULACION_NRO, 0) from SII_FAC_VTA where COD_ENTORNO = "
                            "'VERIFACTU_PRUEBA' order by 1")),
              "V-0001|S|S|1|3;V-0002|S|N|2|0;V-0003|N|N|-|0");
    EXPECT_EQ(S(Rows(*otra, "select ULT_NRO from SII_TBAI_CONTADOR where COD_ENTORNO = "
                            "'VERIFACTU_PRUEBA'")),
              "3");
    // The database's own SHA-256 of the stored chain texts agrees.
    EXPECT_EQ(S(Rows(*otra, "select count(*) from SII_TBAI_NROS where UT_SHA256(HUELLA_CADENA) "
                            "= TBAI_ID")),
              "3");

    // The records as sent: valid, with the chain's values.
    const QString alta1 = Rows(*otra, "select XML from SII_TBAI_NROS where TBAI_NRO = 1");
    const QString alta2 = Rows(*otra, "select XML from SII_TBAI_NROS where TBAI_NRO = 2");
    const QString anulacion = Rows(*otra, "select XML from SII_TBAI_NROS where TBAI_NRO = 3");
    for (const QString& xml : {alta1, alta2, anulacion}) {
        EXPECT_TRUE(ValidXml(xml, "verifactu/SuministroInformacion.xsd")) << S(xml);
        EXPECT_TRUE(xml.contains("<sf:FechaHoraHusoGenRegistro>2024-03-05T10:20:00+01:00<"));
        EXPECT_TRUE(xml.contains("<sf:TipoHuella>01</sf:TipoHuella>"));
        EXPECT_FALSE(xml.contains("Signature"));
    }
    EXPECT_TRUE(alta1.contains("<sf:PrimerRegistro>S</sf:PrimerRegistro>"));
    EXPECT_TRUE(alta1.contains("<sf:Huella>" + h1 + "</sf:Huella>"));
    EXPECT_TRUE(alta1.contains("<sf:CuotaTotal>259.35</sf:CuotaTotal>"));
    EXPECT_TRUE(alta1.contains("<sf:ImporteTotal>2140.60</sf:ImporteTotal>"));
    EXPECT_TRUE(alta2.contains("<sf:Huella>" + h1 + "</sf:Huella>")) << S(alta2);
    EXPECT_TRUE(alta2.contains("<sf:Huella>" + h2 + "</sf:Huella>"));
    EXPECT_TRUE(anulacion.contains("<sf:NumSerieFacturaAnulada>V-0001<"));
    EXPECT_TRUE(anulacion.contains("<sf:Huella>" + h3 + "</sf:Huella>"));

    // The QR address of a registration, and its image; an annulment has neither.
    const QString qr = "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B00000000&numserie="
                       "V-0001&fecha=05-03-2024&importe=2140.60";
    EXPECT_EQ(S(Rows(*otra, "select TBAI_QR from SII_TBAI_NROS where TBAI_NRO = 1")), S(qr));
    EXPECT_EQ(S(Rows(*otra, "select coalesce(TBAI_QR, '-'), iif(TBAI_QR_IMG is null, 'no', 'si') "
                            "from SII_TBAI_NROS where TBAI_NRO = 3")),
              "-|no");
    TQelQueryLease img(*otra->db);
    img->SetSQLText("select TBAI_QR_IMG from SII_TBAI_NROS where TBAI_NRO = 1");
    img->Open();
    EXPECT_EQ(img->Fields()[0]->AsBytes(), ImagenQr(qr));
}

// The generation time is the caller's when its transaction set one, otherwise each record's
// own: the numbering sets it only for its call and clears it again, after a refused call too,
// so that the caller's next record in the same transaction takes a time of its own.
TEST_F(FacturaEmitidaTest, EachRecordTakesTheCallersTimeOrItsOwnWhateverTheCallDid) {
    auto c = Abrir("VERIFACTU_PRUEBA");
    auto fijar = [&](const char* hora) {
        if (!c->Tr()->Active())
            c->Tr()->StartTransaction();
        Rows(*c,
             QStringLiteral("select rdb$set_context('USER_TRANSACTION', 'FECHA_HORA_HUSO', ") +
                 (hora ? "'" + QLatin1String(hora) + "'" : QStringLiteral("null")) +
                 QStringLiteral(") from RDB$DATABASE"),
             c->Tr());
    };
    fijar(nullptr);
    Confirmar(*c, "V-0001");
    fijar("2024-03-05T10:20:00+01:00");
    Confirmar(*c, "V-0002");
    fijar(nullptr);
    Confirmar(*c, "V-0003");
    Anular(*c, "V-0003");
    c->Tr()->Commit();
    // Each record without the caller's time has its own, in the records' form; the one with it
    // has the caller's.
    const QString horas =
        Rows(*c, "select TBAI_NRO, NRO_FACTURA, FECHA_HORA_HUSO from SII_TBAI_NROS order by 1");
    const QStringList filas = horas.split(';');
    ASSERT_EQ(filas.size(), 4) << S(horas);
    static const QRegularExpression propia(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}$");
    for (int i : {0, 2, 3}) {
        EXPECT_TRUE(propia.match(filas[i].section('|', 2)).hasMatch()) << S(horas);
        EXPECT_NE(S(filas[i].section('|', 2)), "2024-03-05T10:20:00+01:00");
    }
    EXPECT_EQ(S(filas[1]), "2|V-0002|2024-03-05T10:20:00+01:00");

    // Calls the procedures refuse leave the caller's time, or none, as it was.
    const struct {
        const char* hora;
        std::function<void()> refusado;
        const char* error;
    } casos[] = {
        {nullptr, [&] { Confirmar(*c, "V-0001"); }, "La factura V-0001 ya está confirmada."},
        {"2024-03-05T10:20:00+01:00", [&] { Confirmar(*c, "V-0002"); },
         "La factura V-0002 ya está confirmada."},
        {nullptr, [&] { Anular(*c, "V-0003", true); },
         "La anulación de la factura V-0003 ya tiene el registro encadenado 4."},
        {"2024-03-06T11:00:00+01:00", [&] { Anular(*c, "V-0003", true); },
         "La anulación de la factura V-0003 ya tiene el registro encadenado 4."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.error);
        fijar(caso.hora);
        const QString error = ErrorOf(caso.refusado);
        EXPECT_TRUE(error.contains(QString::fromUtf8(caso.error))) << S(error);
        ASSERT_TRUE(c->Tr()->Active());
        EXPECT_EQ(S(Rows(*c,
                         "select coalesce(rdb$get_context('USER_TRANSACTION', "
                         "'FECHA_HORA_HUSO'), '-') from RDB$DATABASE",
                         c->Tr())),
                  caso.hora ? caso.hora : "-");
        c->Tr()->Rollback();
    }
}

// A record the service holds is found through the invoice that names it, as its registration or
// as its annulment, and is refused any change; the same invoice's other record, not sent, is not.
TEST_F(FacturaEmitidaTest, ASentRecordIsRefusedAChangeWhetherRegistrationOrAnnulment) {
    auto c = Abrir("VERIFACTU_PRUEBA");
    FijarHora(*c, "2024-03-05T10:20:00+01:00");
    Confirmar(*c, "V-0001");
    Confirmar(*c, "V-0002");
    Anular(*c, "V-0001");
    c->Tr()->Commit();
    struct Caso {
        const char* enviado; // the invoice's state column set to 'S'
        int refusado, admitido;
    };
    for (const Caso& caso : {Caso{"ENVIADO_ANULACION", 3, 1}, Caso{"ENVIADO", 1, 2}}) {
        SCOPED_TRACE(caso.enviado);
        c->Tr()->StartTransaction();
        Exec(*c,
             QStringLiteral("update SII_FAC_VTA set %1 = 'S' where NRO_FACTURA = 'V-0001'")
                 .arg(QLatin1String(caso.enviado)),
             c->Tr());
        c->Tr()->Commit();
        const auto cambiar = [&](int nro) {
            c->Tr()->StartTransaction();
            Exec(*c,
                 QStringLiteral("update SII_TBAI_NROS set TBAI_QR = 'otro' where TBAI_NRO = %1")
                     .arg(nro),
                 c->Tr());
            c->Tr()->Rollback();
        };
        const QString error = ErrorOf([&] { cambiar(caso.refusado); });
        if (c->Tr()->Active())
            c->Tr()->Rollback();
        EXPECT_TRUE(error.contains(QStringLiteral("El registro encadenado %1 de la factura "
                                                  "V-0001 ya se ha enviado: no se puede cambiar "
                                                  "ni borrar.")
                                       .arg(caso.refusado)))
            << S(error);
        EXPECT_EQ(S(ErrorOf([&] { cambiar(caso.admitido); })), "");
    }
}

// Every QR image the confirmations store, in both modes, reads back to the record's QR address
// at error correction level M with a quiet zone of four modules.
TEST_F(FacturaEmitidaTest, EveryStoredQrReadsBackAtLevelMWithItsQuietZone) {
    for (const char* entorno : {"VERIFACTU_PRUEBA", "VIV240"}) {
        auto c = Abrir(entorno);
        if (c->modo.EsVerifactu()) {
            FijarHora(*c, "2024-03-05T10:20:00+01:00");
            Confirmar(*c, "V-0001");
            Confirmar(*c, "V-0002");
        } else {
            Confirmar(*c, "T-0001");
            Confirmar(*c, "T-0002");
        }
        if (c->Tr()->Active())
            c->Tr()->Commit();
    }
    auto otra = Abrir("");
    TQelQueryLease q(*otra->db);
    q->SetSQLText("select COD_ENTORNO, TBAI_NRO, TBAI_QR, TBAI_QR_IMG from SII_TBAI_NROS where "
                  "TBAI_QR_IMG is not null order by 1, 2");
    q->Open();
    int leidos = 0;
    for (; !q->Eof(); q->Next(), ++leidos) {
        SCOPED_TRACE(S(q->Fields()[0]->AsString() + " " + q->Fields()[1]->AsString()));
        QImage image;
        ASSERT_TRUE(image.loadFromData(q->Fields()[3]->AsBytes(), "BMP"));
        const TQrLeido leido = LeerQr(image);
        EXPECT_EQ(S(leido.texto), S(q->Fields()[2]->AsString()));
        EXPECT_EQ(leido.nivel, 'M');
        EXPECT_GE(leido.margen, 3.6);
    }
    EXPECT_EQ(leidos, 4);
}

// The connection keeps the record operation it loaded; a template changed by another
// connection is used from the next confirmation on, and a change the confirming transaction made
// itself is used by it but not kept once it is rolled back.
TEST_F(FacturaEmitidaTest, AChangedRecordTemplateIsUsedByTheNextConfirmation) {
    auto c = Abrir("VERIFACTU_PRUEBA");
    const QString cambiar = QStringLiteral(
        "update WS_DATOS_FORMATO set ESQUEMA = replace(ESQUEMA, '<sf:IDVersion>%1<', "
        "'<sf:IDVersion>%2<') where CODIGO = 'VERIFACTU_REG_ALTA'");
    auto version = [&](int nro, TIBTransaction* tr = nullptr) {
        return S(Rows(*c,
                      QStringLiteral("select iif(XML containing '<sf:IDVersion>1.0<', '1.0', "
                                     "iif(XML containing '<sf:IDVersion>9.9<', '9.9', '?')) "
                                     "from SII_TBAI_NROS where TBAI_NRO = %1")
                          .arg(nro),
                      tr));
    };
    Confirmar(*c, "V-0001");
    Preparar({cambiar.arg("1.0", "9.9")});
    Confirmar(*c, "V-0002");
    EXPECT_EQ(version(1), "1.0");
    EXPECT_EQ(version(2), "9.9");

    c->Tr()->StartTransaction();
    Exec(*c, cambiar.arg("9.9", "1.0"), c->Tr());
    Confirmar(*c, "V-0003");
    EXPECT_EQ(version(3, c->Tr()), "1.0");
    c->Tr()->Rollback();
    Confirmar(*c, "V-0003");
    EXPECT_EQ(version(3), "9.9");
}

// TicketBAI: every record is signed with the Bizkaia policy and verifies; an invoice record
// chains the series, number, date and first 100 characters of the signature of the one before;
// identifier and QR address follow the signature value. The worker commits a transaction it
// started.
TEST_F(FacturaEmitidaTest, TicketBaiRecordsAreSignedAndChained) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    auto c = Abrir("VIV240");
    ASSERT_FALSE(c->modo.EsVerifactu());
    Confirmar(*c, "T-0001");
    EXPECT_FALSE(c->Tr()->Active());
    Confirmar(*c, "T-0002");
    Anular(*c, "T-0001");
    EXPECT_FALSE(c->Tr()->Active());

    auto otra = Abrir("VIV240");
    EXPECT_EQ(S(Rows(*otra, "select TBAI_NRO, TIPO, NRO_FACTURA, coalesce(ANT_NRO, 0) from "
                            "SII_TBAI_NROS order by 1")),
              "1|A|T-0001|0;2|A|T-0002|1;3|N|T-0001|2");
    QStringList firmas;
    for (int nro = 1; nro <= 3; ++nro) {
        SCOPED_TRACE(nro);
        const QString where = QStringLiteral(" from SII_TBAI_NROS where TBAI_NRO = %1").arg(nro);
        const QString xml = Rows(*otra, "select XML" + where);
        const QString firma = Rows(*otra, "select FIRMA_VALOR" + where);
        firmas << firma;
        EXPECT_TRUE(ValidXml(xml, nro == 3 ? "ticketbai/Anula_ticketBai V1-2.xsd"
                                           : "ticketbai/ticketBai V1-2.xsd"));
        EXPECT_TRUE(VerifiedByXmlsec1(xml.toUtf8(), TestCerts::Get().CaCert()));
        EXPECT_TRUE(xml.contains(QStringLiteral("<xades:Identifier>") +
                                 QLatin1String(kBizkaiaPolicy) + "</xades:Identifier>"));
        EXPECT_TRUE(xml.contains(QStringLiteral("<ds:DigestValue>") +
                                 QLatin1String(kBizkaiaDigest) + "</ds:DigestValue>"));
        EXPECT_TRUE(xml.contains("<ds:SignatureValue Id=\"Signature-55c481b8-9966-4044-863b-"
                                 "e1ce2a200569-SignatureValue\">" +
                                 firma + "</ds:SignatureValue>"));
        // Another policy digest no longer verifies.
        QString otraPolitica = xml;
        otraPolitica.replace(QLatin1String(kBizkaiaDigest),
                             QStringLiteral("d69VEBc4ED4QbwnDtCA2JESgJiw+rwzfutcaSl5gYvM="));
        EXPECT_FALSE(VerifiedByXmlsec1(otraPolitica.toUtf8(), TestCerts::Get().CaCert()));
    }
    const QString alta2 = Rows(*otra, "select XML from SII_TBAI_NROS where TBAI_NRO = 2");
    EXPECT_TRUE(alta2.contains("<SerieFacturaAnterior>T</SerieFacturaAnterior>"));
    EXPECT_TRUE(alta2.contains("<NumFacturaAnterior>T-0001</NumFacturaAnterior>"));
    EXPECT_TRUE(alta2.contains(
        "<FechaExpedicionFacturaAnterior>05-03-2024</FechaExpedicionFacturaAnterior>"));
    // The chaining value is the previous signature's first 100 characters without white space,
    // though the stored value is wrapped in lines.
    ASSERT_TRUE(firmas[0].left(100).contains('\n'));
    const QString encadenamiento =
        QString(firmas[0]).remove(QRegularExpression(QStringLiteral("\\s"))).left(100);
    ASSERT_EQ(encadenamiento.size(), 100);
    EXPECT_TRUE(alta2.contains("<SignatureValueFirmaFacturaAnterior>" + encadenamiento +
                               "</SignatureValueFirmaFacturaAnterior>"))
        << S(alta2);
    EXPECT_FALSE(Rows(*otra, "select XML from SII_TBAI_NROS where TBAI_NRO = 1")
                     .contains("EncadenamientoFacturaAnterior"));

    const QString id = TbaiIdentificador("B00000000", QDate(2024, 3, 5), firmas[0]);
    const QString qr = TbaiUrlQr("https://batuz.eus/QRTBAI/", id, "T", "T-0001", 2140.60, false);
    EXPECT_EQ(S(Rows(*otra, "select TBAI_ID, TBAI_QR from SII_TBAI_NROS where TBAI_NRO = 1")),
              S(id + "|" + qr));
    EXPECT_EQ(S(Rows(*otra, "select coalesce(TBAI_ID, '-'), coalesce(TBAI_QR, '-') from "
                            "SII_TBAI_NROS where TBAI_NRO = 3")),
              "-|-");
}

// A TicketBAI record lays out the invoice's breakdown by the kinds of its lines (all of them,
// services, deliveries; subject, exempt, not exempt, not subject), which the registration's
// initial select counts, NULL where there is none. The select of TicketBAI's operation and that
// of its copy in LROE count every mix of lines right.
TEST_F(FacturaEmitidaTest, TheTicketBaiSelectCountsTheBreakdownLinesByKind) {
    struct Caso {
        const char* nro;
        // A line: its TIPO_DESGLOSE, then "E" for exempt or "N" for not subject.
        QStringList lineas;
        // DESGLOSE_OP, then of all lines, services and deliveries: SUJ, EX, NOEX, NOSUJ.
        const char* cuentas;
    };
    const Caso casos[] = {
        {"D-1", {"F"}, "-|1|-|1|-|-|-|-|-|1|-|1|-"},
        {"D-2", {"FE", "FN", "F"}, "-|2|1|1|1|-|-|-|-|2|1|1|1"},
        {"D-3", {"S", "EE", "SN", "E"}, "4|3|1|2|1|1|-|1|1|2|1|1|-"},
    };
    QStringList sqls;
    for (const Caso& caso : casos) {
        sqls << QStringLiteral("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                               "SERIE_FACTURA, FECHA_EXPEDICION, DESC_OPERACION, CP_NIF, "
                               "CP_RAZON_SOCIAL, CUOTA_TOTAL, IMPORTE_TOTAL) values ('P', '%1', "
                               "'VIV240', 'D', '2024-05-01', 'Venta', 'A48123459', 'Cliente', 21, "
                               "121)")
                    .arg(QLatin1String(caso.nro));
        int n = 0;
        for (const QString& l : caso.lineas) {
            const QString tipo = l.left(1);
            const QString clase = l.mid(1);
            sqls << QStringLiteral(
                        "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
                        "TIPO_DESGLOSE, NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
                        "NOEX_CUOTA_REPERCUTIDA, EXENTA_CAUSA, NOSUJ_CAUSA, "
                        "NOSUJ_IMPORTE) values ('P', '%1', %2, '%3', %4, 100, %5, "
                        "%6, %7)")
                        .arg(QLatin1String(caso.nro))
                        .arg(++n)
                        .arg(tipo,
                             clase.isEmpty() ? QStringLiteral("'S1', 21")
                                             : QStringLiteral("null, null"),
                             clase.isEmpty() ? QStringLiteral("21") : QStringLiteral("null"),
                             clase == u"E" ? QStringLiteral("'E1'") : QStringLiteral("null"),
                             clase == u"N" ? QStringLiteral("'N2', 100")
                                           : QStringLiteral("null, null"));
        }
    }
    Preparar(sqls);
    auto c = Abrir("VIV240");
    for (const Caso& caso : casos)
        Confirmar(*c, caso.nro);
    for (const char* ws : {"TICKETBAI", "LROE"}) {
        const QString select =
            Rows(*c, QStringLiteral("select SQL_SELECT from WS_OP where COD_WS = '%1' and CODIGO "
                                    "= 'REG_ALTA'")
                         .arg(QLatin1String(ws)));
        ASSERT_TRUE(select.startsWith(QLatin1String("select"))) << ws;
        for (const Caso& caso : casos) {
            SCOPED_TRACE(std::string(ws) + " " + caso.nro);
            QString sql = select;
            sql.replace(QLatin1String(":TIPO_REG"), QLatin1String("'P'"))
                .replace(QLatin1String(":NRO_FACTURA"),
                         QLatin1String("'%1'").arg(QLatin1String(caso.nro)));
            EXPECT_EQ(S(Rows(*c, "select DESGLOSE_OP, F_SUJ, F_EX, F_NOEX, F_NOSUJ, S_SUJ, S_EX, "
                                 "S_NOEX, S_NOSUJ, E_SUJ, E_EX, E_NOEX, E_NOSUJ from (" +
                                     sql + ") t")),
                      caso.cuentas);
        }
    }
}

// A new installation names no certificate: the demo signs with the test certificate that
// scripts/create_db.sh made, which says so in its subject. Without it the error names the
// signature and says that nothing names a certificate.
TEST_F(FacturaEmitidaTest, TheDemoSignsWithItsTestCertificateWhenTheOptionsNameNone) {
    const TQelCert ninguno;
    auto c = Abrir("VIV240");
    TFormFacturaEmitida::Confirmar(c->Contexto(&ninguno), c->Tr(), QStringLiteral("P"),
                                   QStringLiteral("T-0001"), -1);
    const QString xml = Rows(*c, "select XML from SII_TBAI_NROS where TBAI_NRO = 1");
    ASSERT_TRUE(xml.contains("<ds:X509Certificate>")) << S(xml.left(400));
    const int i = xml.indexOf("<ds:X509Certificate>") + 20;
    const QByteArray der =
        QByteArray::fromBase64(xml.mid(i, xml.indexOf("</ds:X509Certificate>") - i).toLatin1());
    EXPECT_TRUE(der.contains("CERTIFICADO DE PRUEBAS - NO VALIDO"));
    EXPECT_EQ(S(Rows(*c, "select count(*) from SII_FAC_VTA where NRO_FACTURA = 'T-0001' and "
                         "CONFIRMADO = 'S'")),
              "1");
    EXPECT_FALSE(Rows(*c, "select FIRMA_VALOR from SII_TBAI_NROS where TBAI_NRO = 1").isEmpty());

    Preparar({"update WS_FIRMA set COD_CERT = null"});
    auto sin = Abrir("VIV240");
    try {
        TFormFacturaEmitida::Confirmar(sin->Contexto(&ninguno), sin->Tr(), QStringLiteral("P"),
                                       QStringLiteral("T-0002"), -1);
        ADD_FAILURE() << "confirmed without a certificate";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(
            "No se puede cargar el certificado de la firma TBAI_ALTA_BI: ni las opciones "
            "(pestaña Firma) ni la definición de la firma indican un certificado")))
            << S(e.Message());
    }
}

// A failure at any step after the numbering leaves nothing behind: an active transaction is
// rolled back with retaining (and stays active), an inactive one is rolled back; the number goes
// back, so the next confirmation takes it.
TEST_F(FacturaEmitidaTest, AFailedConfirmationLeavesNothingAndTheChainStaysContiguous) {
    const struct Fallo {
        const char* nombre;
        const char* entorno;
        const char* preparar;
        const char* deshacer;
        const char* error;
    } fallos[] = {
        {"sin configuración", "VIV240", "update SII_ENVIO_CONFIG set COD_WS_OP_TBAI = NULL",
         "update SII_ENVIO_CONFIG set COD_WS_OP_TBAI = iif(TIPO_OPER = 'A00', 'REG_ALTA', "
         "'REG_ANULA')",
         "No se puede leer la configuración para crear el registro encadenado (A00,240_1_1)."},
        {"sin firma", "VIV240",
         "update WS_OP set COD_FIRMA = NULL where CODIGO = 'REG_ALTA'|update WS set COD_FIRMA = "
         "NULL",
         "update WS_OP set COD_FIRMA = 'TBAI_ALTA_BI' where CODIGO = 'REG_ALTA' and COD_WS in "
         "('TICKETBAI', 'LROE')|update WS set COD_FIRMA = 'TICKETBAI' where CODIGO = "
         "'TICKETBAI'",
         "No se ha definido el formato de firma para el registro encadenado."},
        {"sin URL", "VERIFACTU_PRUEBA", "update SII_ENTORNO set URL_BASE_QRTBAI = NULL",
         "update SII_ENTORNO set URL_BASE_QRTBAI = iif(CODIGO = 'VIV240', "
         "'https://batuz.eus/QRTBAI/', 'https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR')",
         "Falta configurar en el entorno la URL base para el código QR"},
        {"sin NIF", "VIV240", "update SII_ENTORNO set TITULAR_NIF = ''",
         "update SII_ENTORNO set TITULAR_NIF = 'B00000000'",
         "Falta configurar en el entorno el NIF del titular para el código QR"},
        // The record's row is written once, with its image.
        {"imagen", "VERIFACTU_PRUEBA",
         "create trigger T_FALLO for SII_TBAI_NROS before insert or update as begin if "
         "(new.TBAI_QR_IMG is not null) then exception SII_ERROR 'imagen rechazada'; end",
         "drop trigger T_FALLO", "imagen rechazada"},
        // The invoice's copy of the XML is stored by the last statement of all.
        {"copia en la factura", "VERIFACTU_PRUEBA",
         "create trigger T_FALLO for SII_FAC_VTA before update as begin if (new.TBAI is not "
         "null) then exception SII_ERROR 'copia rechazada'; end",
         "drop trigger T_FALLO", "copia rechazada"},
    };
    for (const Fallo& f : fallos) {
        SCOPED_TRACE(f.nombre);
        const char* nro = QByteArray(f.entorno) == "VIV240" ? "T-0002" : "V-0002";
        Preparar(QString::fromUtf8(f.preparar).split(u'|'));
        for (const bool activa : {true, false}) {
            SCOPED_TRACE(activa ? "activa" : "inactiva");
            auto c = Abrir(f.entorno);
            if (activa) {
                c->Tr()->StartTransaction();
                // The caller's own work in the same transaction.
                Exec(*c,
                     "update SII_FAC_VTA set DESC_OPERACION = 'cambiada' where NRO_FACTURA = "
                     "'V-0003'",
                     c->Tr());
            }
            const QString error = ErrorOf([&] { Confirmar(*c, nro); });
            EXPECT_TRUE(error.contains(QString::fromUtf8(f.error))) << S(error);
            EXPECT_EQ(c->Tr()->Active(), activa);
            if (activa) {
                // Rolled back with retaining: the caller's change went too, the transaction
                // goes on.
                EXPECT_EQ(S(Rows(*c,
                                 "select DESC_OPERACION from SII_FAC_VTA where NRO_FACTURA = "
                                 "'V-0003'",
                                 c->Tr())),
                          "Venta al contado");
                c->Tr()->Commit();
            }
            EXPECT_EQ(S(Rows(*c, "select count(*) from SII_TBAI_NROS")), "0");
            EXPECT_EQ(S(Rows(*c, "select sum(ULT_NRO) from SII_TBAI_CONTADOR")), "0");
            EXPECT_EQ(S(Rows(*c, "select count(*) from SII_FAC_VTA where CONFIRMADO = 'S'")), "0");
        }
        Preparar(QString::fromUtf8(f.deshacer).split(u'|'));
    }
    // The numbers given back are taken again, without gaps.
    auto v = Abrir("VERIFACTU_PRUEBA");
    Confirmar(*v, "V-0002");
    Confirmar(*v, "V-0001");
    auto t = Abrir("VIV240");
    Confirmar(*t, "T-0003");
    EXPECT_EQ(S(Rows(*v, "select COD_ENTORNO, TBAI_NRO, NRO_FACTURA from SII_TBAI_NROS order by "
                         "1, 2")),
              "VERIFACTU_PRUEBA|1|V-0002;VERIFACTU_PRUEBA|2|V-0001;VIV240|1|T-0003");
}

// The invoice keeps a copy of its records' XML (and of the annulment's signature value), byte for
// byte, in both modes. The program stores a record and the invoice's copy in two statements; a
// caller of the procedures that does not say so still gets both from their second call.
TEST_F(FacturaEmitidaTest, TheInvoiceKeepsItsRecordsXmlByteForByte) {
    for (const char* entorno : {"VERIFACTU_PRUEBA", "VIV240"}) {
        SCOPED_TRACE(entorno);
        auto c = Abrir(entorno);
        const char* nro = QByteArray(entorno) == "VIV240" ? "T-0001" : "V-0001";
        // The worker commits the transaction it started.
        Confirmar(*c, nro);
        EXPECT_FALSE(c->Tr()->Active());
        Anular(*c, nro);
        EXPECT_FALSE(c->Tr()->Active());
    }
    auto c = Abrir("VERIFACTU_PRUEBA");
    // The registration's XML, and the annulment's XML and signature value (TicketBAI signs it).
    const char* iguales =
        "select f.NRO_FACTURA, iif(f.TBAI is not distinct from n.XML, 'igual', 'distinto'), "
        "char_length(f.TBAI), iif(f.TBAI_ANULACION is not distinct from a.XML and "
        "f.TBAI_ANULACION_VAL_FIRMA is not distinct from a.FIRMA_VALOR, 'igual', 'distinto'), "
        "iif(a.FIRMA_VALOR is null, 'sin firma', 'firmada') from SII_FAC_VTA f join SII_TBAI_NROS "
        "n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO join SII_TBAI_NROS a on "
        "a.COD_ENTORNO = f.COD_ENTORNO and a.TBAI_NRO = f.TBAI_ANULACION_NRO order by 1";
    const QString filas = Rows(*c, iguales);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^T-0001\\|igual\\|\\d{4,}\\|igual\\|firmada;"
                                                  "V-0001\\|igual\\|\\d{4,}\\|igual\\|sin firma$"))
                    .match(filas)
                    .hasMatch())
        << S(filas);

    // Straight through the procedures: the old second calls copy into the invoice themselves;
    // with XML_FACTURA = 'N' the copy waits for SII_FAC_VTA_CONF_XML / SII_FAC_VTA_ANULAR_XML.
    // The records' XML here are stand-ins: the keeper of the database switches off the trigger
    // that reads a record's XML, which would refuse them.
    c.reset();
    Preparar({"alter trigger SII_TBAI_NROS_XML inactive"});
    c = Abrir("VERIFACTU_PRUEBA");
    c->Tr()->StartTransaction();
    for (const char* sql :
         {"execute procedure SII_FAC_VTA_CONF 'P', 'V-0002'",
          "execute procedure SII_FAC_VTA_CONF 'P', 'V-0002', '<a/>', 'f', 'id', 'qr'",
          "execute procedure SII_FAC_VTA_CONF 'P', 'V-0003'",
          "execute procedure SII_FAC_VTA_CONF 'P', 'V-0003', '<b/>', 'f', 'id', 'qr', null, null, "
          "null, null, null, 'N'",
          "execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0002'",
          "execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0002', '<c/>', 'g', 'id'",
          "execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0003'",
          "execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0003', '<d/>', 'h', 'id', 'N', 'N', null, "
          "'N', 'N'"})
        Exec(*c, QString::fromLatin1(sql), c->Tr());
    const char* copias = "select NRO_FACTURA, coalesce(TBAI, '-'), coalesce(TBAI_ANULACION, '-'), "
                         "coalesce(TBAI_ANULACION_VAL_FIRMA, '-') from SII_FAC_VTA where "
                         "NRO_FACTURA in ('V-0002', 'V-0003') order by 1";
    EXPECT_EQ(S(Rows(*c, copias, c->Tr())), "V-0002|<a/>|<c/>|g;V-0003|-|-|-");
    Exec(*c, "execute procedure SII_FAC_VTA_CONF_XML 'P', 'V-0003'", c->Tr());
    Exec(*c, "execute procedure SII_FAC_VTA_ANULAR_XML 'P', 'V-0003'", c->Tr());
    EXPECT_EQ(S(Rows(*c, copias, c->Tr())), "V-0002|<a/>|<c/>|g;V-0003|<b/>|<d/>|h");
    c->Tr()->Rollback();
}

// Confirming writes the record's row once, with everything it holds, and the invoice once; a
// template that reads the record's table (changed by a user) gets the row written first, as
// before, and both ways make the same record and invoice.
TEST_F(FacturaEmitidaTest, ConfirmingWritesTheRecordOnceAndTheInvoiceOnceTheSameRecordEitherWay) {
    Preparar({"create trigger T_CUENTA_N for SII_TBAI_NROS after insert or update as "
              "declare k varchar(10); begin k = iif(inserting, 'N_INS', 'N_UPD'); "
              "rdb$set_context('USER_TRANSACTION', k, coalesce(cast(rdb$get_context("
              "'USER_TRANSACTION', k) as integer), 0) + 1); end",
              "create trigger T_CUENTA_F for SII_FAC_VTA after update as begin "
              "rdb$set_context('USER_TRANSACTION', 'F_UPD', coalesce(cast(rdb$get_context("
              "'USER_TRANSACTION', 'F_UPD') as integer), 0) + 1); end"});
    const char* escrituras =
        "select coalesce(rdb$get_context('USER_TRANSACTION', 'N_INS'), 0) || ',' || "
        "coalesce(rdb$get_context('USER_TRANSACTION', 'N_UPD'), 0) || ',' || "
        "coalesce(rdb$get_context('USER_TRANSACTION', 'F_UPD'), 0) from RDB$DATABASE";
    const char* registro =
        "select n.TBAI_NRO, n.TIPO, n.NRO_FACTURA, n.NIF_EMISOR, n.NOMBRE_EMISOR, "
        "n.SERIE_FACTURA, n.FECHA_EXPEDICION, n.FECHA_TXT, n.TIPO_FACTURA, n.CUOTA_TOTAL_TXT, "
        "n.IMPORTE_TOTAL_TXT, n.FECHA_HORA_HUSO, n.ANT_NRO, n.ANT_NIF, n.ANT_NRO_FACTURA, "
        "n.ANT_SERIE_FACTURA, n.ANT_FECHA_TXT, n.ANT_HUELLA, n.ANT_FIRMA, n.HUELLA_CADENA, "
        "n.XML, n.FIRMA_VALOR, n.TBAI_ID, n.TBAI_QR, octet_length(n.TBAI_QR_IMG), "
        "hash(n.TBAI_QR_IMG), n.ID_ENVIO, n.ENVIADO, f.CONFIRMADO, f.TBAI_NRO, "
        "iif(f.TBAI is not distinct from n.XML, 'igual', 'distinto'), f.ID_ENVIO from "
        "SII_TBAI_NROS n join SII_FAC_VTA f on f.COD_ENTORNO = n.COD_ENTORNO and f.TBAI_NRO = "
        "n.TBAI_NRO order by n.COD_ENTORNO, n.TBAI_NRO";
    const char* leerTabla =
        "update WS_OP set SQL_SELECT = replace(SQL_SELECT, 'join SII_TBAI_REGISTRO(f.COD_ENTORNO, "
        "f.TBAI_NRO, f.TIPO_REG, f.NRO_FACTURA) n on 1 = 1', 'join SII_TBAI_NROS n on "
        "n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO') where CODIGO = 'REG_ALTA'";
    // Two records of each chain (the second chains on the first), in the caller's transaction,
    // rolled back after.
    auto confirmar = [&](const char* entorno, QString& escrito) {
        auto c = Abrir(entorno);
        const bool tbai = QByteArray(entorno) == "VIV240";
        FijarHora(*c, "2024-03-06T10:00:00+01:00");
        Confirmar(*c, tbai ? "T-0001" : "V-0001");
        escrito = Rows(*c, escrituras, c->Tr());
        Confirmar(*c, tbai ? "T-0002" : "V-0002");
        const QString filas = Rows(*c, registro, c->Tr());
        c->Tr()->Rollback();
        return filas;
    };
    const char* entornos[] = {"VERIFACTU_PRUEBA", "VIV240"};
    QString diferidos[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(entornos[i]);
        QString escrito;
        diferidos[i] = confirmar(entornos[i], escrito);
        EXPECT_EQ(S(escrito), "1,0,1");
        EXPECT_TRUE(diferidos[i].contains(QStringLiteral("|igual|"))) << S(diferidos[i]);
    }
    Preparar({leerTabla});
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(entornos[i]);
        QString escrito;
        const QString tabla = confirmar(entornos[i], escrito);
        EXPECT_EQ(S(escrito), "1,1,2");
        EXPECT_EQ(S(tabla), S(diferidos[i]));
    }
}

// TicketBAI: the second call refuses an XML whose total, invoice or previous signature are not
// the record's, one that names the invoice twice, or a signature value that is not the XML's,
// and stores nothing; the program's own XML goes through.
TEST_F(FacturaEmitidaTest, TheSecondCallRefusesATicketBaiXmlThatIsNotTheRecords) {
    auto c = Abrir("VIV240");
    Confirmar(*c, "T-0001");
    const char* hora = "2024-03-06T10:00:00+01:00";
    FijarHora(*c, hora);
    Confirmar(*c, "T-0002");
    const auto columna = [&](const char* col) {
        return Rows(*c,
                    QStringLiteral("select %1 from SII_TBAI_NROS where COD_ENTORNO = 'VIV240' "
                                   "and TBAI_NRO = 2")
                        .arg(QLatin1String(col)),
                    c->Tr());
    };
    const QString xml = columna("XML"), firma = columna("FIRMA_VALOR"), id = columna("TBAI_ID"),
                  qr = columna("TBAI_QR");
    c->Tr()->Rollback();
    const QString importe =
        QRegularExpression(QStringLiteral("<ImporteTotalFactura>[^<]*</ImporteTotalFactura>"))
            .match(xml)
            .captured(0);
    const QString anterior =
        QRegularExpression(QStringLiteral("<SignatureValueFirmaFacturaAnterior>([^<]*)<"))
            .match(xml)
            .captured(1);
    const QString numero = QStringLiteral("<NumFactura>T-0002</NumFactura>");
    ASSERT_FALSE(importe.isEmpty()) << S(xml);
    ASSERT_FALSE(anterior.isEmpty()) << S(xml);
    ASSERT_TRUE(xml.contains(numero)) << S(xml);
    const auto literal = [](QString t) {
        return u'\'' + t.replace(u'\'', QStringLiteral("''")) + u'\'';
    };
    const auto segunda = [&](const QString& x, const QString& f) {
        return QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', 'T-0002', ") + literal(x) +
               u',' + literal(f) + u',' + literal(id) + u',' + literal(qr);
    };
    struct Caso {
        const char* nombre;
        QString xml, firma;
        const char* error;
    };
    const Caso casos[] = {
        {"a total of 1.00",
         QString(xml).replace(importe,
                              QStringLiteral("<ImporteTotalFactura>1.00</ImporteTotalFactura>")),
         firma, "no es el del registro: ImporteTotalFactura es \"1.00\""},
        {"another invoice",
         QString(xml).replace(numero, QStringLiteral("<NumFactura>T-0001</NumFactura>")), firma,
         "no es el del registro: CabeceraFactura/NumFactura es \"T-0001\" y en el registro es "
         "\"T-0002\""},
        // A signature value is base64, which never holds '-': the value differs whatever the
        // signature was.
        {"another previous signature",
         QString(xml).replace(anterior, QStringLiteral("-") + anterior.mid(1)), firma,
         "no es el del registro: EncadenamientoFacturaAnterior/"
         "SignatureValueFirmaFacturaAnterior es \"-"},
        {"the invoice's number twice", QString(xml).replace(numero, numero + numero), firma,
         "tiene más de un elemento CabeceraFactura/NumFactura"},
        {"a signature value that is not the XML's", xml, QStringLiteral("OTRA"),
         "el valor de firma que se guarda no es el SignatureValue del XML"},
    };
    const char* registros = "select count(*) from SII_TBAI_NROS where XML is not null";
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        FijarHora(*c, hora);
        Exec(*c, QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', 'T-0002'"), c->Tr());
        const QString error = ErrorOf([&] { Exec(*c, segunda(caso.xml, caso.firma), c->Tr()); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(caso.error))) << S(error);
        EXPECT_EQ(S(Rows(*c, registros, c->Tr())), "1");
        c->Tr()->Rollback();
    }
    FijarHora(*c, hora);
    Exec(*c, QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', 'T-0002'"), c->Tr());
    EXPECT_EQ(S(ErrorOf([&] { Exec(*c, segunda(xml, firma), c->Tr()); })), "");
    EXPECT_EQ(S(Rows(*c, registros, c->Tr())), "2");
    c->Tr()->Rollback();
}

// The second call stores a deferred record only for what the numbering of its transaction kept:
// values set by hand in the transaction's context, for a number the counter does not hold, are
// refused and nothing is written.
TEST_F(FacturaEmitidaTest, TheStoreRefusesARecordTheNumberingDidNotKeep) {
    auto c = Abrir("VERIFACTU_PRUEBA");
    c->Tr()->StartTransaction();
    for (const char* sql :
         {"select rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.COD_ENTORNO', "
          "'VERIFACTU_PRUEBA'), rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.TIPO_REG', 'P'), "
          "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.NRO_FACTURA', 'V-0002'), "
          "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.TBAI_NRO', '1'), "
          "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.NIF_EMISOR', 'B00000000'), "
          "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.FECHA_EXPEDICION', '2024-03-06'), "
          "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.FECHA_HORA_HUSO', 'x') from "
          "RDB$DATABASE"})
        Rows(*c, QString::fromLatin1(sql), c->Tr());
    const QString error = ErrorOf([&] {
        Exec(*c, "execute procedure SII_FAC_VTA_CONF 'P', 'V-0002', '<a/>', 'f', 'id', 'qr'",
             c->Tr());
    });
    EXPECT_TRUE(error.contains(QStringLiteral("La factura V-0002 no tiene registro encadenado.")))
        << S(error);
    EXPECT_EQ(S(Rows(*c, "select count(*) from SII_TBAI_NROS", c->Tr())), "0");
    EXPECT_EQ(
        S(Rows(*c, "select CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'V-0002'", c->Tr())),
        "N");
    c->Tr()->Rollback();
}

// A record's XML with characters beyond ASCII (the holder's and the developer's names) is stored
// as the UTF-8 of the text built, registration and annulment, in both modes: it reads back the
// same, with as many bytes as that text's UTF-8 and as many characters as it.
TEST_F(FacturaEmitidaTest, ARecordsCharactersBeyondAsciiAreStoredAsItsUtf8) {
    const QString titular = QString::fromUtf8("Compañía Ñandú – 10 € «x» Œuvre");
    const QString desarrollador = QString::fromUtf8("Programación Ýñigo ‰ ™");
    Preparar({QStringLiteral("update SII_ENTORNO set TITULAR_RAZON_SOCIAL = '%1', "
                             "ENTIDAD_DESARROLLADORA_NOMBRE = '%2'")
                  .arg(titular, desarrollador)});
    for (const char* entorno : {"VERIFACTU_PRUEBA", "VIV240"}) {
        SCOPED_TRACE(entorno);
        auto c = Abrir(entorno);
        const char* nro = QByteArray(entorno) == "VIV240" ? "T-0001" : "V-0001";
        Confirmar(*c, nro);
        Anular(*c, nro);
    }
    auto c = Abrir("VERIFACTU_PRUEBA");
    TQelQueryLease q(*c->db);
    q->SetSQLText("select COD_ENTORNO, TBAI_NRO, XML, octet_length(XML), char_length(XML) from "
                  "SII_TBAI_NROS order by 1, 2");
    q->Open();
    int registros = 0;
    for (; !q->Eof(); q->Next(), ++registros) {
        SCOPED_TRACE(S(q->Fields()[0]->AsString() + " " + q->Fields()[1]->AsString()));
        const QString xml = q->Fields()[2]->AsString();
        EXPECT_TRUE(xml.contains(titular) || xml.contains(desarrollador)) << S(xml);
        EXPECT_EQ(q->Fields()[3]->AsInteger(), xml.toUtf8().size());
        EXPECT_EQ(q->Fields()[4]->AsInteger(), xml.size());
    }
    EXPECT_EQ(registros, 4);
}

// A record whose signer gives back no ds:SignatureValue: TicketBAI stops and leaves the record
// in the named temporary file; a Verifactu annulment goes on with an empty signature value.
TEST_F(FacturaEmitidaTest, AMissingSignatureValueLeavesTheRecordInATemporaryFile) {
    QTemporaryDir dir;
    const QString tool = dir.filePath("firma-vacia");
    {
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho '<result>true</result>'\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    SetAccesoAutoFirma(tool);
    Preparar({"insert into WS_FIRMA_TIPO (CODIGO, COD_DEPENDENCIA, PARAMS) values ('NADA', "
              "'AUTOFIRMA', 'FORMAT=XAdES')",
              "insert into WS_FIRMA (CODIGO, TIPO) values ('NADA', 'NADA')",
              "update WS_OP set COD_FIRMA = 'NADA' where CODIGO in ('REG_ALTA', 'REG_ANULA')"});
    auto t = Abrir("VIV240");
    const QString error = ErrorOf([&] { Confirmar(*t, "T-0001"); });
    const QRegularExpressionMatch m =
        QRegularExpression("^No existe el nodo \"ds:SignatureValue\" en el TBAI creado \\((.+)\\)"
                           "\\.$")
            .match(error);
    ASSERT_TRUE(m.hasMatch()) << S(error);
    QFile left(m.captured(1));
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    EXPECT_TRUE(left.readAll().contains("<NumFactura>T-0001</NumFactura>"));
    left.remove();
    EXPECT_EQ(S(Rows(*t, "select count(*) from SII_TBAI_NROS")), "0");

    // Verifactu: its registration operation does not sign (restored); the annulment's does.
    Preparar({"update WS_OP set COD_FIRMA = NULL where COD_WS = 'VERIFACTU' and CODIGO = "
              "'REG_ALTA'"});
    auto v = Abrir("VERIFACTU_PRUEBA");
    Confirmar(*v, "V-0001");
    Anular(*v, "V-0001");
    EXPECT_EQ(S(Rows(*v, "select TBAI_NRO, coalesce(FIRMA_VALOR, '-'), char_length(TBAI_ID) from "
                         "SII_TBAI_NROS order by 1")),
              "1|-|64;2|-|64");
}

TEST_F(FacturaEmitidaTest, AnnulmentAndConfirmationRefuseWhatTheInvoiceStateForbids) {
    auto t = Abrir("VIV240");
    // An invoice that needs no chained record is confirmed without one, and committed.
    Preparar({"update SII_FAC_VTA set TBAI_OBLIGATORIO = 'N' where NRO_FACTURA = 'T-0003'"});
    Confirmar(*t, "T-0003");
    EXPECT_FALSE(t->Tr()->Active());
    EXPECT_EQ(S(Rows(*t, "select CONFIRMADO, coalesce(TBAI_NRO, 0) from SII_FAC_VTA where "
                         "NRO_FACTURA = 'T-0003'")),
              "S|0");
    EXPECT_EQ(S(Rows(*t, "select count(*) from SII_TBAI_NROS")), "0");

    const struct {
        const char* nro;
        bool confirmar;
        bool desanular;
        const char* error;
    } cases[] = {
        {"X-1", true, false, "No existe la factura X-1 de tipo P"},
        {"T-0003", true, false, "La factura T-0003 ya está confirmada."},
        {"T-0001", false, true, "La factura no está anulada."},
        {"X-1", false, false, "No existe la factura X-1 de tipo P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const QString error = ErrorOf([&] {
            if (c.confirmar)
                Confirmar(*t, c.nro);
            else
                Anular(*t, c.nro, c.desanular);
        });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << S(error);
    }
    // Annulling an unconfirmed invoice makes no record; annulling twice is refused before any
    // procedure runs; the annulment can be undone while it has no record.
    Anular(*t, "T-0001");
    EXPECT_EQ(S(ErrorOf([&] { Anular(*t, "T-0001"); })), "La factura ya se ha anulado.");
    Anular(*t, "T-0001", true);
    EXPECT_EQ(S(Rows(*t, "select ANULADO from SII_FAC_VTA where NRO_FACTURA = 'T-0001'")), "N");
    EXPECT_EQ(S(Rows(*t, "select count(*) from SII_TBAI_NROS")), "0");
    // Missing parameters.
    QString r1, r2;
    EXPECT_EQ(S(ErrorOf([&] {
                  TFormFacturaEmitida::Confirmar(t->Contexto(&cert_), nullptr, "P", "T-0001", -1);
              })),
              "TFormFacturaEmitida.Confirmar error interno: falta pasar algún parámetro.");
    EXPECT_EQ(S(ErrorOf([&] {
                  TFormFacturaEmitida::Anular(t->Contexto(&cert_), t->Tr(), "P", "", false, false,
                                              false, r1, r2, -1);
              })),
              "TFormFacturaEmitida.Anular error interno: falta pasar algún parámetro.");
    EXPECT_EQ(S(TFormFacturaEmitida::GetCodLibro("240", true)), "240_1_1");
    EXPECT_EQ(S(TFormFacturaEmitida::GetCodLibro("140", false)), "140_1_2");
    EXPECT_EQ(S(TFormFacturaEmitida::GetCodLibro("999", true)), "");
}

// Two connections confirming at once on two threads: the numbering serialises on the counter,
// so the chain has every number once and each record links to the one before it.
TEST_F(FacturaEmitidaTest, TwoConnectionsConfirmingAtOnceMakeOneChain) {
    constexpr int kPorHilo = 8;
    QStringList sqls;
    for (int i = 0; i < 2 * kPorHilo; ++i)
        sqls << QStringLiteral(
                    "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                    "FECHA_EXPEDICION, DESC_OPERACION, CUOTA_TOTAL, IMPORTE_TOTAL) values "
                    "('P', 'C-%1', 'VERIFACTU_PRUEBA', '2024-04-01', 'Concurrente', "
                    "21, 121)")
                    .arg(i, 2, 10, QLatin1Char('0'))
             << QStringLiteral("insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
                               "NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
                               "NOEX_CUOTA_REPERCUTIDA) values ('P', 'C-%1', 1, 'S1', 21, 100, "
                               "21)")
                    .arg(i, 2, 10, QLatin1Char('0'));
    Preparar(sqls);
    std::vector<QString> errores(2);
    std::vector<std::thread> hilos;
    for (int h = 0; h < 2; ++h)
        hilos.emplace_back([&, h] {
            try {
                Conexion c(file_.path(), "VERIFACTU_PRUEBA");
                for (int i = h; i < 2 * kPorHilo; i += 2)
                    TFormFacturaEmitida::Confirmar(
                        c.Contexto(nullptr), c.Tr(), "P",
                        QStringLiteral("C-%1").arg(i, 2, 10, QLatin1Char('0')), -1);
            } catch (const std::exception& e) {
                errores[size_t(h)] = QString::fromUtf8(e.what());
            }
        });
    for (auto& t : hilos)
        t.join();
    EXPECT_EQ(S(errores[0]), "");
    EXPECT_EQ(S(errores[1]), "");
    auto c = Abrir("VERIFACTU_PRUEBA");
    EXPECT_EQ(S(Rows(*c, "select count(*), min(TBAI_NRO), max(TBAI_NRO), count(distinct "
                         "NRO_FACTURA) from SII_TBAI_NROS")),
              "16|1|16|16");
    // Each record names the one before it and its fingerprint, which is that record's.
    EXPECT_EQ(S(Rows(*c, "select count(*) from SII_TBAI_NROS a join SII_TBAI_NROS b on "
                         "b.TBAI_NRO = a.TBAI_NRO - 1 where a.ANT_NRO = b.TBAI_NRO and "
                         "a.ANT_HUELLA = b.TBAI_ID")),
              "15");
    TQelQueryLease q(*c->db);
    q->SetSQLText("select HUELLA_CADENA, TBAI_ID from SII_TBAI_NROS");
    q->Open();
    for (; !q->Eof(); q->Next())
        EXPECT_EQ(S(HuellaVerifactu(q->Fields()[0]->AsString())), S(q->Fields()[1]->AsString()));
}

// A Spanish tax identifier with its check character: DNI/NIE (eight digits and a letter) or a
// company's CIF (letter, seven digits, check digit or letter).
bool NifValido(const QString& nif) {
    static const QRegularExpression dni("^([0-9XYZ])([0-9]{7})([A-Z])$");
    static const QRegularExpression cif("^([ABCDEFGHJNPQRSUVW])([0-9]{7})([0-9A-J])$");
    if (const auto m = dni.match(nif); m.hasMatch()) {
        const QString first = m.captured(1);
        const int lead = first == "X" ? 0 : first == "Y" ? 1 : first == "Z" ? 2 : first.toInt();
        const int n = (QString::number(lead) + m.captured(2)).toInt();
        return QStringLiteral("TRWAGMYFPDXBNJZSQVHLCKE")[n % 23] == m.captured(3)[0];
    }
    if (const auto m = cif.match(nif); m.hasMatch()) {
        const QString d = m.captured(2);
        int sum = 0;
        for (int i = 0; i < 7; ++i) {
            const int v = d[i].digitValue();
            sum += i % 2 == 0 ? (2 * v) / 10 + (2 * v) % 10 : v;
        }
        const int control = (10 - sum % 10) % 10;
        const QChar c = m.captured(3)[0];
        return c == QChar(char16_t(u'0' + control)) || c == QStringLiteral("JABCDEFGHI")[control];
    }
    return false;
}

// The demo data the services and the chained records are tried on hold together: totals are the
// sums of their breakdown, every NIF has its check character, and each sample fingerprint is the
// SHA-256 of its chain text with the one before it.
TEST_F(FacturaEmitidaTest, DemoDataIsCoherent) {
    EXPECT_TRUE(NifValido("12345678Z"));
    EXPECT_FALSE(NifValido("12345678A"));
    EXPECT_TRUE(NifValido("B00000018"));
    EXPECT_FALSE(NifValido("B00000001"));
    auto c = Abrir("");
    const QStringList nifs =
        Rows(*c, "select CIF_NIF from EMPRESA union select NIF_DEST from WS_EJ_FACTURA where "
                 "NIF_DEST is not null union select CP_NIF from SII_FAC_VTA where CP_NIF is "
                 "not null union select NIF from SII_FAC_VTA_DESTINATARIO where NIF is not null "
                 "union select EMISOR_NIF from SII_FAC_VTA where EMISOR_NIF is not null union "
                 "select TITULAR_NIF from SII_ENTORNO union select "
                 "ENTIDAD_DESARROLLADORA_NIF from Z_DATABASE")
            .split(u';');
    EXPECT_GE(nifs.size(), 6);
    for (const QString& nif : nifs)
        EXPECT_TRUE(NifValido(nif)) << S(nif);
    EXPECT_EQ(S(Rows(*c, "select count(*) from WS_EJ_FACTURA f where CUOTA_TOTAL <> (select "
                         "sum(CUOTA) from WS_EJ_FACTURA_IVA where ID_FACTURA = f.ID) or "
                         "IMPORTE_TOTAL <> (select sum(BASE + CUOTA) from WS_EJ_FACTURA_IVA where "
                         "ID_FACTURA = f.ID)")),
              "0");
    // Every demo invoice's totals are those its breakdown gives.
    EXPECT_EQ(S(Rows(*c, "select count(*) from SII_FAC_VTA f cross join SII_FAC_VTA_TOTALES("
                         "f.TIPO_REG, f.NRO_FACTURA) t where t.S_LINEAS = 0 or f.CUOTA_TOTAL <> "
                         "t.S_CUOTA_TOTAL or f.IMPORTE_TOTAL <> t.S_IMPORTE_TOTAL or "
                         "f.BASE_IMPONIBLE <> t.S_BASE_IMPONIBLE")),
              "0");
    const QStringList filas =
        Rows(*c, "select e.CIF_NIF || '|' || f.NUM_SERIE || '|' || lpad(extract(day from "
                 "f.FECHA), 2, '0') || '-' || lpad(extract(month from f.FECHA), 2, '0') || '-' "
                 "|| extract(year from f.FECHA) || '|' || f.TIPO_FACTURA || '|' || "
                 "cast(f.CUOTA_TOTAL as varchar(20)) || '|' || cast(f.IMPORTE_TOTAL as "
                 "varchar(20)) || '|' || f.FECHA_HORA_HUSO_GEN, f.HUELLA from WS_EJ_FACTURA f "
                 "join EMPRESA e on e.CODIGO = f.COD_EMPRESA order by f.ID")
            .split(u';');
    ASSERT_EQ(filas.size(), 3);
    QString anterior;
    for (const QString& fila : filas) {
        const QStringList v = fila.split(u'|');
        const QString huella = HuellaVerifactu(
            "IDEmisorFactura=" + v[0] + "&NumSerieFactura=" + v[1] +
            "&FechaExpedicionFactura=" + v[2] + "&TipoFactura=" + v[3] + "&CuotaTotal=" + v[4] +
            "&ImporteTotal=" + v[5] + "&Huella=" + anterior + "&FechaHoraHusoGenRegistro=" + v[6]);
        EXPECT_EQ(S(v[7]), S(huella)) << S(fila);
        anterior = huella;
    }
}

} // namespace
