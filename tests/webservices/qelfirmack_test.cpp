// The in-process signer: XAdES signatures of a TicketBAI invoice and a Verifactu record, and a
// WS-Security signature, each verified by the xmlsec1 program; the certificate from a modern or
// legacy PKCS#12 file, the database content or the user's store; the fixed names of the
// parameters; the golden file of a fixed key and time; the error texts.
#include "webservices/qelfirmack.h"

#include "platform/certstore/certstore.h"
#include "platform/certstore/opensslinit.h"
#include "platform/rtl/exceptions.h"
#include "signsupport.h"
#include "support/tracecapture.h"
#include "support/tzguard.h"
#include "webservices/qelcert.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <string>

namespace {

const char kXades[] = "FORMAT=XADES_DETACHED\nSIG_CANON=C14N\nSIG_DIGEST=sha256\n"
                      "SIG_CONTENT_ID=#\n";

class FirmaCKTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadOpenSSLProviders();
        TQelFirmaCK::SetSigningClock(&FixedSigningTime);
    }
    static void TearDownTestSuite() { TQelFirmaCK::SetSigningClock(nullptr); }
    void SetUp() override { SetCertStoreRoot(store_.path()); }
    void TearDown() override { SetCertStoreRoot(QString()); }

    static std::unique_ptr<TQelCert> FileCert(const QString& file) {
        auto cert = std::make_unique<TQelCert>();
        cert->SetFileName(file);
        cert->SetPassword(TestCerts::Password());
        return cert;
    }
    QString Sign(TQelFirmaCK& firma, const QString& fixture) {
        QString result;
        EXPECT_TRUE(firma.SignXml(QString::fromUtf8(TestCerts::Read(SignData(fixture))), result))
            << firma.LastMsg().toStdString();
        return result;
    }

    const TestCerts& certs_ = TestCerts::Get();
    QTemporaryDir store_;
};

TEST_F(FirmaCKTest, TicketBaiAndVerifactuRecordsAreSignedFromEverySourceOfTheCertificate) {
    CertStoreImport("MY", TestCerts::Read(certs_.ModernP12()), TestCerts::Password());
    TQelCert fromStore;
    fromStore.SetAliasName("Ana");
    TQelCert fromDatabase;
    fromDatabase.SetCert(TestCerts::Read(certs_.LegacyP12()));
    fromDatabase.SetPassword(TestCerts::Password());
    const auto modern = FileCert(certs_.ModernP12());
    const auto legacy = FileCert(certs_.LegacyP12());
    struct Source {
        const char* name;
        const TQelCert* cert;
    } sources[] = {{"modern file", modern.get()},
                   {"legacy file", legacy.get()},
                   {"database", &fromDatabase},
                   {"store", &fromStore}};
    struct Doc {
        const char* fixture;
        const char* location;
    } docs[] = {{"ticketbai.xml", "T:TicketBai"}, {"verifactu.xml", "sf:RegistroAlta"}};
    for (const Source& s : sources)
        for (const Doc& d : docs) {
            SCOPED_TRACE(std::string(s.name) + " / " + d.fixture);
            TQelFirmaCK firma({}, {}, {}, {}, kXades, s.cert);
            firma.SetParams(QStringLiteral("SIG_LOCATION=") + d.location);
            const QString signedXml = Sign(firma, d.fixture);
            EXPECT_TRUE(signedXml.contains("<xades:SigningTime>2024-03-15T10:30:00Z<"));
            EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), certs_.CaCert()));
            // Any change to the signed record breaks the signature.
            QString tampered = signedXml;
            tampered.replace("121.00", "12.00");
            EXPECT_FALSE(VerifiedByXmlsec1(tampered.toUtf8(), certs_.CaCert()));
        }
}

TEST_F(FirmaCKTest, AFixedKeyAndTimeGiveTheGoldenSignature) {
    TQelCert cert;
    cert.SetFileName(SignData("golden.p12"));
    cert.SetPassword("golden");
    TQelFirmaCK firma({}, {}, {}, {}, kXades, &cert);
    firma.SetParams("SIG_LOCATION=T:TicketBai");
    const QByteArray signedXml = Sign(firma, "ticketbai.xml").toUtf8();
    const QString golden = SignData("ticketbai.signed.xml");
    if (qEnvironmentVariableIsSet("QEL_UPDATE_GOLDEN")) {
        QFile out(golden);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(signedXml);
    }
    EXPECT_EQ(signedXml, TestCerts::Read(golden));
    EXPECT_TRUE(VerifiedByXmlsec1(signedXml, SignData("golden.cert.pem")));
}

// Without a fixed clock the signing time is the local clock to the second, written as Qt's
// ISO text of it: "Z" for UTC, the offset otherwise.
TEST_F(FirmaCKTest, TheSigningTimeIsTheLocalClockWithItsOffset) {
    TQelFirmaCK::SetSigningClock(nullptr);
    const auto fija = qScopeGuard([] { TQelFirmaCK::SetSigningClock(&FixedSigningTime); });
    for (const char* zona : {"UTC0", "QLA-3", "QLB5:30"}) {
        const TzGuard tz(zona);
        const std::unique_ptr<TQelCert> cert = FileCert(certs_.ModernP12());
        TQelFirmaCK firma({}, {}, {}, {}, kXades, cert.get());
        firma.SetParams("SIG_LOCATION=T:TicketBai");
        // Compared in whole seconds: the signing time is written without its milliseconds.
        const QDateTime antesDe = QDateTime::currentDateTime();
        const QString firmado = Sign(firma, "ticketbai.xml");
        const QDateTime despues = QDateTime::currentDateTime();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("<xades:SigningTime>([^<]*)</xades:SigningTime>"))
                .match(firmado);
        ASSERT_TRUE(m.hasMatch()) << zona;
        const QString texto = m.captured(1);
        const QDateTime leido = QDateTime::fromString(texto, Qt::ISODate);
        ASSERT_TRUE(leido.isValid()) << zona << " " << texto.toStdString();
        EXPECT_EQ(leido.offsetFromUtc(), antesDe.offsetFromUtc()) << zona;
        EXPECT_EQ(texto, leido.toOffsetFromUtc(leido.offsetFromUtc()).toString(Qt::ISODate))
            << zona;
        EXPECT_LE(antesDe.toSecsSinceEpoch(), leido.toSecsSinceEpoch()) << zona;
        EXPECT_LE(leido.toSecsSinceEpoch(), despues.toSecsSinceEpoch()) << zona;
    }
}

// The first XAdES signature with a key material is xmlsec's; the later ones are made without
// xmlsec's transforms once the first proved that way gives its bytes. They must be the first's
// byte for byte: every canonicalisation, enveloped or by Id, comments and namespaces inherited
// from above the signed element; a document with a node outside its root stays with xmlsec.
TEST_F(FirmaCKTest, LaterSignaturesWithAKeyGiveTheBytesOfTheFirst) {
    const QByteArray ticketbai = TestCerts::Read(SignData("ticketbai.xml"));
    const QByteArray envelope =
        "<Envelope xmlns:a=\"urn:a\"><!-- antes --><Datos Id=\"datos\" xmlns:b=\"urn:b\">"
        "<b:x a:y=\"1\">x &amp; y</b:x><!-- dentro --></Datos></Envelope>";
    struct Case {
        const char* name;
        const char* params;
        QByteArray doc;
        bool direct;
    } const cases[] = {
        {"C14N", "SIG_LOCATION=T:TicketBai\nSIG_CONTENT_ID=#\nSIG_CANON=C14N\nSIG_DIGEST=sha256",
         ticketbai, true},
        {"EXCL_C14N",
         "SIG_LOCATION=T:TicketBai\nSIG_CONTENT_ID=#\nSIG_CANON=EXCL_C14N\nSIG_DIGEST=sha512",
         ticketbai, true},
        {"C14N_11",
         "SIG_LOCATION=T:TicketBai\nSIG_CONTENT_ID=#\nSIG_CANON=C14N_11\nSIG_DIGEST=sha1",
         ticketbai, true},
        {"C14N_WithComments",
         "SIG_LOCATION=T:TicketBai\nSIG_CONTENT_ID=#\nSIG_CANON=C14N_WithComments\n"
         "SIG_DIGEST=sha384",
         ticketbai, true},
        {"by Id", "SIG_LOCATION=Envelope\nSIG_CONTENT_ID=datos\nSIG_CANON=C14N\nSIG_DIGEST=sha256",
         envelope, true},
        {"enveloped with comments",
         "SIG_LOCATION=Envelope|Datos\nSIG_CONTENT_ID=#\nSIG_CANON=C14N\nSIG_DIGEST=sha256",
         envelope, true},
        {"comment outside the root",
         "SIG_LOCATION=Envelope\nSIG_CONTENT_ID=#\nSIG_CANON=C14N\nSIG_DIGEST=sha256",
         "<!-- fuera -->" + envelope, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the certificate file: a material this process has not signed with yet.
        QTemporaryDir dir;
        const QString p12 = dir.filePath("firma.p12");
        ASSERT_TRUE(QFile::copy(certs_.ModernP12(), p12));
        const auto cert = FileCert(p12);
        TraceCapture trace;
        QByteArray first;
        for (int i = 0; i < 3; ++i) {
            TQelFirmaCK firma({}, {}, {}, {}, QString("FORMAT=XADES_DETACHED\n") + c.params,
                              cert.get());
            QByteArray out;
            ASSERT_TRUE(firma.Sign(c.doc, out)) << firma.LastMsg().toStdString();
            if (i == 0)
                first = out;
            else
                EXPECT_EQ(out, first);
        }
        EXPECT_EQ(trace.Text().contains("sin xmlsec"), c.direct);
        EXPECT_TRUE(VerifiedByXmlsec1(first, certs_.CaCert()));
    }
}

// The key material is kept between signatures while its file stays the same: a certificate file
// replaced under the same name signs with the new key and certificate.
TEST_F(FirmaCKTest, ACertificateFileReplacedUnderTheSameNameSignsWithTheNewKey) {
    QTemporaryDir dir;
    const QString p12 = dir.filePath("firma.p12");
    const auto cert = FileCert(p12);
    const QByteArray doc = TestCerts::Read(SignData("ticketbai.xml"));
    struct Case {
        const char* name;
        QString p12, pem;
    } const cases[] = {{"first", certs_.ModernP12(), certs_.Cert()},
                       {"replaced", certs_.OldP12(), certs_.Path("old.pem")},
                       {"back", certs_.ModernP12(), certs_.Cert()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(p12);
        ASSERT_TRUE(QFile::copy(c.p12, p12));
        TQelFirmaCK firma({}, {}, {}, {},
                          QStringLiteral("FORMAT=XADES_DETACHED\nSIG_LOCATION=T:TicketBai\n"
                                         "SIG_CONTENT_ID=#\nSIG_CANON=C14N\nSIG_DIGEST=sha256"),
                          cert.get());
        QByteArray out;
        ASSERT_TRUE(firma.Sign(doc, out)) << firma.LastMsg().toStdString();
        const QByteArray pem = TestCerts::Read(c.pem);
        EXPECT_TRUE(out.contains(pem.mid(pem.indexOf('\n') + 1, 64)));
        EXPECT_TRUE(VerifiedByXmlsec1(out, certs_.CaCert()));
    }
}

TEST_F(FirmaCKTest, SignatureParametersNameTheAlgorithmsWritten) {
    const auto cert = FileCert(certs_.ModernP12());
    struct Case {
        const char* canon;
        const char* digest;
        const char* canonUri;
        const char* signatureUri;
    } cases[] = {
        {"C14N", "sha256", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
        {"EXCL_C14N", "SHA512", "http://www.w3.org/2001/10/xml-exc-c14n#",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"},
        {"C14N_11", "sha1", "http://www.w3.org/2006/12/xml-c14n11",
         "http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
         "http://www.w3.org/2001/04/xmlenc#sha256",
         "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canon);
        TQelFirmaCK firma({}, {}, {}, {},
                          QString("FORMAT=XADES_DETACHED\nSIG_LOCATION=T:TicketBai\n"
                                  "SIG_CONTENT_ID=#\nSIG_CANON=%1\nSIG_DIGEST=%2")
                              .arg(c.canon, c.digest),
                          cert.get());
        const QString signedXml = Sign(firma, "ticketbai.xml");
        EXPECT_TRUE(signedXml.contains(
            QString("<ds:CanonicalizationMethod Algorithm=\"%1\"/>").arg(c.canonUri)));
        EXPECT_TRUE(signedXml.contains(
            QString("<ds:SignatureMethod Algorithm=\"%1\"/>").arg(c.signatureUri)));
        // Every XAdES reference digests with SHA-512.
        EXPECT_EQ(signedXml.count("<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/"
                                  "xmlenc#sha512\"/>"),
                  4);
        EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), certs_.CaCert()));
    }
}

TEST_F(FirmaCKTest, AnElementSignedByIdIsReferencedWithoutTheEnvelopedTransform) {
    const auto cert = FileCert(certs_.ModernP12());
    TQelFirmaCK firma({}, {}, {}, {},
                      "FORMAT=XADES_DETACHED\nSIG_LOCATION=Envelope\nSIG_CONTENT_ID=datos\n"
                      "SIG_CANON=C14N\nSIG_DIGEST=sha256",
                      cert.get());
    QByteArray out;
    ASSERT_TRUE(firma.Sign("<Envelope><Datos Id=\"datos\">x</Datos></Envelope>", out));
    EXPECT_TRUE(out.contains("URI=\"#datos\""));
    EXPECT_FALSE(out.contains("enveloped-signature"));
    EXPECT_TRUE(VerifiedByXmlsec1(out, certs_.CaCert()));
}

TEST_F(FirmaCKTest, WsSecuritySignsTheBodyWithTheCertificateInItsToken) {
    const auto cert = FileCert(certs_.LegacyP12());
    TQelFirmaCK firma({}, {}, {}, {},
                      "FORMAT=WSSEC\nSIG_LOCATION=soapenv:Envelope|soapenv:Header|wsse:Security\n"
                      "WSSE_NS=wsse\nPREFIX_LIST=\"soapenv sum\"\nSIG_CONTENT_ID=Body-1\n"
                      "SIG_DIGEST=sha256\nSIG_CANON=EXCL_C14N\n"
                      "BIN_SEC_TOKEN_PLACEHOLDER=BST_CERTIFICADO\nBIN_SEC_TOKEN_COD=base64",
                      cert.get());
    const QString signedXml = Sign(firma, "soap.xml");
    EXPECT_FALSE(signedXml.contains("BST_CERTIFICADO"));
    // The token holds the DER certificate in Base64.
    const QByteArray pem = TestCerts::Read(certs_.Cert());
    const QByteArray body = pem.mid(pem.indexOf('\n') + 1, 40).replace("\n", "");
    EXPECT_TRUE(signedXml.contains(QString::fromLatin1(body)));
    EXPECT_TRUE(signedXml.contains("<ds:InclusiveNamespaces xmlns:ds=") ||
                signedXml.contains("PrefixList=\"soapenv sum\""));
    EXPECT_TRUE(signedXml.contains("<wsse:Reference URI=\"#x509cert00\""));
    EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), {}, certs_.Cert()));
}

TEST_F(FirmaCKTest, MissingOrWrongParametersFailWithTheirMessages) {
    const auto cert = FileCert(certs_.ModernP12());
    struct Case {
        const char* params;
        const char* message;
    } cases[] = {
        {"FORMAT=XADES_DETACHED\nSIG_CANON=C14N\nSIG_DIGEST=sha256\nSIG_CONTENT_ID=#",
         "TQelFirmaCK.Sign(XADES_DETACHED): Falta el parámetro SIG_LOCATION."},
        {"FORMAT=XADES_DETACHED\nSIG_LOCATION=T:TicketBai\nSIG_DIGEST=sha256\nSIG_CONTENT_ID=#",
         "TQelFirmaCK.Sign(XADES_DETACHED): Falta el parámetro SIG_CANON."},
        {"FORMAT=XADES_DETACHED\nSIG_LOCATION=T:TicketBai\nSIG_CANON=C14N\nSIG_DIGEST=md5\n"
         "SIG_CONTENT_ID=#",
         "TQelFirmaCK.Sign(XADES_DETACHED): Valor no soportado para el parámetro SIG_DIGEST: md5"},
        {"FORMAT=XADES_DETACHED\nSIG_LOCATION=Otro\nSIG_CANON=C14N\nSIG_DIGEST=sha256\n"
         "SIG_CONTENT_ID=#",
         "TQelFirmaCK.Sign(XADES_DETACHED): No se encuentra el nodo del parámetro SIG_LOCATION: "
         "Otro"},
        {"FORMAT=WSSEC\nWSSE_NS=wsse\nSIG_LOCATION=T:TicketBai\nPREFIX_LIST=x\nSIG_CONTENT_ID=a\n"
         "SIG_DIGEST=sha256\nSIG_CANON=C14N\nBIN_SEC_TOKEN_PLACEHOLDER=X",
         "TQelFirmaCK.Sign(WSSEC): BIN_SEC_TOKEN_COD necesita un valor cuando se usa "
         "BIN_SEC_TOKEN_PLACEHOLDER."},
        // An unknown format is an error, not an empty success.
        {"FORMAT=XADES_BES", "TQelFirmaCK.Sign(XADES_BES): formato de firma desconocido."},
        {"", "TQelFirmaCK.Sign(): formato de firma desconocido."},
    };
    const QByteArray doc = TestCerts::Read(SignData("ticketbai.xml"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        TQelFirmaCK firma({}, {}, {}, {}, c.params, cert.get());
        QByteArray out;
        try {
            firma.Sign(doc, out);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        // Silent: the message is kept and the result is false and empty.
        firma.SetSilent(true);
        EXPECT_FALSE(firma.Sign(doc, out));
        EXPECT_EQ(firma.LastMsg(), QString::fromUtf8(c.message));
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST_F(FirmaCKTest, CertificateFailuresNeverShowThePassword) {
    TQelCert cert;
    cert.SetFileName(certs_.ModernP12());
    cert.SetPassword("mala-clave-987");
    TQelCert none;
    TQelCert missingAlias;
    missingAlias.SetAliasName("Nadie");
    struct Case {
        const TQelCert* cert;
        QString message;
    } cases[] = {
        {&cert, "No se puede cargar el certificado " + certs_.ModernP12() +
                    QString::fromUtf8(": contraseña incorrecta")},
        {&none, QString::fromUtf8("No se puede cargar el certificado: ni las opciones (pestaña "
                                  "Firma) ni la definición de la firma indican un certificado")},
        {&missingAlias, QString::fromUtf8("No se encuentra el certificado Nadie en el almacén de "
                                          "certificados MY")},
    };
    for (const Case& c : cases) {
        TQelFirmaCK firma({}, {}, {}, {}, QString(kXades) + "SIG_LOCATION=T:TicketBai", c.cert);
        QByteArray out;
        try {
            firma.Sign(TestCerts::Read(SignData("ticketbai.xml")), out);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_FALSE(e.Message().contains("mala-clave"));
        }
    }
}

} // namespace
