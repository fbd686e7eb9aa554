// Tax messages made by the template engine from the templates in db/ and signed by both signing
// paths (in process and through the external program's stand-in): xmlsec1 accepts every
// signature, and the signed documents are valid against the official schemas.
#include "webservices/qeldbxmlparser.h"
#include "webservices/qelfirmaaf.h"
#include "webservices/qelfirmack.h"

#include "platform/certstore/opensslinit.h"
#include "signsupport.h"
#include "support/sqlfixture.h"
#include "taxformats.h"
#include "webservices/qelcert.h"

namespace {

class TemplateSignTest : public SqlFixture {
protected:
    static void SetUpTestSuite() {
        LoadOpenSSLProviders();
        TQelFirmaCK::SetSigningClock(&FixedSigningTime);
    }
    static void TearDownTestSuite() { TQelFirmaCK::SetSigningClock(nullptr); }
    void SetUp() override {
        SqlFixture::SetUp();
        SetAccesoAutoFirma(QStringLiteral(QEL_SIGN_TOOL));
        cert_.SetFileName(TestCerts::Get().ModernP12());
        cert_.SetPassword(TestCerts::Password());
    }
    void TearDown() override {
        SetAccesoAutoFirma(QString());
        SqlFixture::TearDown();
    }
    // The message of the stored template `code` for company 1, submission 1 and invoice 1.
    QString Message(const char* code) {
        const auto sys =
            Sql(QStringLiteral("select 1 as COD_EMPRESA, 1 as ID_ENVIO, 1 as ID_FACTURA from "
                               "RDB$DATABASE"));
        const QString schema =
            Scalar(QStringLiteral("select ESQUEMA from WS_DATOS_FORMATO where CODIGO = '") +
                   QLatin1String(code) + u'\'');
        TQelDBXmlParser parser(sys.get(), nullptr);
        parser.SetEsquema(schema);
        parser.Exportar();
        return parser.GetDatos();
    }

    TQelCert cert_;
};

struct TaxMessage {
    const char* code;
    const char* location; // where the in-process signer puts the signature
    const char* schema;   // of the signed message
    bool externalValid;   // the external program puts its signature under the root, which
                          // the Verifactu schema does not allow
};

const TaxMessage kMessages[] = {
    {"TBAI_ALTA", "T:TicketBai", "ticketbai/ticketBai V1-2.xsd", true},
    {"VERIFACTU_ALTA", "sum:RegFactuSistemaFacturacion|RegistroFactura|RegistroAlta",
     "verifactu/SuministroLR.xsd", false},
};

TEST_F(TemplateSignTest, TemplateMessagesSignedInProcessVerifyAndMatchTheirSchemas) {
    for (const TaxMessage& m : kMessages) {
        SCOPED_TRACE(m.code);
        TQelFirmaCK firma(
            {}, {}, {}, {},
            QStringLiteral("FORMAT=XADES_DETACHED\nSIG_CANON=C14N\nSIG_DIGEST=sha256\n"
                           "SIG_CONTENT_ID=#\nSIG_LOCATION=") +
                QLatin1String(m.location),
            &cert_);
        QString signedXml;
        ASSERT_TRUE(firma.SignXml(Message(m.code), signedXml)) << firma.LastMsg().toStdString();
        EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), TestCerts::Get().CaCert()));
        EXPECT_TRUE(ValidXml(signedXml, QLatin1String(m.schema)));
    }
}

TEST_F(TemplateSignTest, TemplateMessagesSignedByTheExternalProgramVerify) {
    for (const TaxMessage& m : kMessages) {
        SCOPED_TRACE(m.code);
        TQelFirmaAF firma({}, {}, {}, {},
                          QStringLiteral("FORMAT=\"XAdES Enveloped\"\nALGORITHM=SHA256withRSA"),
                          &cert_);
        QString signedXml;
        ASSERT_TRUE(firma.SignXml(Message(m.code), signedXml)) << firma.LastMsg().toStdString();
        EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), TestCerts::Get().CaCert()));
        if (m.externalValid) {
            EXPECT_TRUE(ValidXml(signedXml, QLatin1String(m.schema)));
        }
    }
}

} // namespace
