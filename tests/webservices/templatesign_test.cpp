// Tax messages made by the template engine from the templates in db/ and signed by both signing
// paths (in process and through the external program's stand-in): xmlsec1 accepts every
// signature, and the signed documents are valid against the official schemas.
#include "webservices/qeldbxmlparser.h"
#include "webservices/qelfirmaaf.h"
#include "webservices/qelfirmack.h"

#include "platform/certstore/opensslinit.h"
#include "platform/rtl/exceptions.h"
#include "platform/xml/xmldoc.h"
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
        TQelDBXmlParser parser(sys.get(), sys.get());
        parser.SetEsquema(schema);
        parser.Exportar();
        return parser.GetDatos();
    }

    TQelCert cert_;
};

// A tax message, or each record of it, signed on its own: the signature lies inside what it
// covers and covers nothing else, so it verifies by itself and the document keeps its schema.
struct TaxMessage {
    const char* code;
    const char* records;  // XPath of the records signed one by one, or null for the whole message
    const char* location; // where the signature goes, from the signed document's root
    const char* schema;   // of the signed document
};

// A Verifactu record (RegistroAlta) is signed on its own, its signature its last child; the
// submission carries several of them, so no one signature may cover the whole submission.
const TaxMessage kMessages[] = {
    {"TBAI_ALTA", nullptr, "T:TicketBai", "ticketbai/ticketBai V1-2.xsd"},
    {"VERIFACTU_ALTA", "//sum1:RegistroAlta", "sum1:RegistroAlta",
     "verifactu/SuministroInformacion.xsd"},
};

const char* const kSum1 = "https://www2.agenciatributaria.gob.es/static_files/common/internet/"
                          "dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd";

// The documents to sign: the message, or each of its records as a document of its own (its
// exclusive canonical form, which declares the namespaces it uses).
QStringList Documents(const QString& message, const TaxMessage& m) {
    if (!m.records)
        return {message};
    const XmlDocument doc = XmlDocument::FromString(message);
    QStringList records;
    for (const XmlNode& node :
         doc.XPath(QLatin1String(m.records), {{QStringLiteral("sum1"), QLatin1String(kSum1)}}))
        records << QString::fromUtf8(doc.Canonicalize(XmlC14NMode::Exclusive10, false, node));
    return records;
}

TEST_F(TemplateSignTest, TemplateMessagesSignedInProcessVerifyAndMatchTheirSchemas) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    for (const TaxMessage& m : kMessages) {
        SCOPED_TRACE(m.code);
        const QStringList documents = Documents(Message(m.code), m);
        ASSERT_FALSE(documents.isEmpty());
        for (const QString& document : documents) {
            TQelFirmaCK firma(
                {}, {}, {}, {},
                QStringLiteral("FORMAT=XADES_DETACHED\nSIG_CANON=C14N\nSIG_DIGEST=sha256\n"
                               "SIG_CONTENT_ID=#\nSIG_LOCATION=") +
                    QLatin1String(m.location),
                &cert_);
            QString signedXml;
            ASSERT_TRUE(firma.SignXml(document, signedXml)) << firma.LastMsg().toStdString();
            EXPECT_EQ(signedXml.count(QLatin1String("<ds:Signature ")), 1);
            EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), TestCerts::Get().CaCert()));
            EXPECT_TRUE(ValidXml(signedXml, QLatin1String(m.schema)));
        }
    }
}

TEST_F(TemplateSignTest, TemplateMessagesSignedByTheExternalProgramVerify) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    for (const TaxMessage& m : kMessages) {
        SCOPED_TRACE(m.code);
        const QStringList documents = Documents(Message(m.code), m);
        ASSERT_FALSE(documents.isEmpty());
        for (const QString& document : documents) {
            TQelFirmaAF firma({}, {}, {}, {},
                              QStringLiteral("FORMAT=\"XAdES Enveloped\"\nALGORITHM=SHA256withRSA"),
                              &cert_);
            QString signedXml;
            ASSERT_TRUE(firma.SignXml(document, signedXml)) << firma.LastMsg().toStdString();
            EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), TestCerts::Get().CaCert()));
            EXPECT_TRUE(ValidXml(signedXml, QLatin1String(m.schema)));
        }
    }
}

// The signature policy parameters make both signers write a XAdES-EPES signature with the
// territory's policy (identifier, base64 digest and its method); without them the signature
// stays XAdES-BES.
TEST_F(TemplateSignTest, PolicyParametersMakeBothSignersWriteTheTerritorysPolicy) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const QString policy =
        QStringLiteral("\nSIG_POLICY_ID=https://www.gipuzkoa.eus/ticketbai/sinadura\n"
                       "SIG_POLICY_DIGEST=\"vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg=\"\n"
                       "SIG_POLICY_DIGEST_METHOD=sha256");
    const QString ck = QStringLiteral("FORMAT=XADES_DETACHED\nSIG_CANON=C14N\nSIG_DIGEST=sha256\n"
                                      "SIG_CONTENT_ID=#\nSIG_LOCATION=T:TicketBai");
    const QString af = QStringLiteral("FORMAT=\"XAdES Enveloped\"\nALGORITHM=SHA256withRSA");
    for (const bool enProceso : {true, false}) {
        for (const bool conPolitica : {true, false}) {
            SCOPED_TRACE(std::string(enProceso ? "en proceso" : "programa externo") +
                         (conPolitica ? ", EPES" : ", BES"));
            const QString params = (enProceso ? ck : af) + (conPolitica ? policy : QString());
            std::unique_ptr<TQelFirma> firma;
            if (enProceso)
                firma = std::make_unique<TQelFirmaCK>(QString(), QString(), QString(), QString(),
                                                      params, &cert_);
            else
                firma = std::make_unique<TQelFirmaAF>(QString(), QString(), QString(), QString(),
                                                      params, &cert_);
            QString signedXml;
            ASSERT_TRUE(firma->SignXml(Message("TBAI_ALTA"), signedXml))
                << firma->LastMsg().toStdString();
            EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), TestCerts::Get().CaCert()));
            EXPECT_TRUE(ValidXml(signedXml, QStringLiteral("ticketbai/ticketBai V1-2.xsd")));
            EXPECT_EQ(signedXml.contains(QLatin1String(
                          "<xades:Identifier>https://www.gipuzkoa.eus/ticketbai/sinadura"
                          "</xades:Identifier>")),
                      conPolitica);
            EXPECT_EQ(signedXml.contains(QLatin1String(
                          "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                          "<ds:DigestValue>vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="
                          "</ds:DigestValue></xades:SigPolicyHash>")),
                      conPolitica)
                << signedXml.toStdString();
            if (conPolitica) {
                // The policy is signed: another digest no longer verifies.
                QString changed = signedXml;
                changed.replace(QLatin1String("vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="),
                                QLatin1String("Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="));
                EXPECT_FALSE(VerifiedByXmlsec1(changed.toUtf8(), TestCerts::Get().CaCert()));
            }
        }
    }
    // A policy without its digest is refused by both.
    TQelFirmaCK sinDigest(QString(), QString(), QString(), QString(),
                          ck + QStringLiteral("\nSIG_POLICY_ID=https://x/"), &cert_);
    QString out;
    EXPECT_THROW(sinDigest.SignXml(Message("TBAI_ALTA"), out), Exception);
    TQelFirmaAF afSinDigest(QString(), QString(), QString(), QString(),
                            af + QStringLiteral("\nSIG_POLICY_ID=https://x/"), &cert_);
    EXPECT_THROW(afSinDigest.SignXml(Message("TBAI_ALTA"), out), Exception);
}

} // namespace
