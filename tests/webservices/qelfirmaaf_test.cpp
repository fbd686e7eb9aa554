// The external signing program: the command line built from the parameters, and signing through
// the stand-in of tools/ (verified by xmlsec1), with its failures, the private temporary file and
// the password kept out of the trace.
#include "webservices/qelfirmaaf.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "signsupport.h"
#include "webservices/qelcert.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// Each test gets a temporary folder of its own, so that counting the files the signer leaves
// behind never sees another test's files (ctest runs tests side by side).
class FirmaAFTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toLocal8Bit());
        SetAccesoAutoFirma(QStringLiteral(QEL_SIGN_TOOL));
    }
    void TearDown() override {
        SetAccesoAutoFirma(QString());
        if (oldTmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
    }
    static QStringList TempFiles() {
        return QDir(QDir::tempPath()).entryList({"qelfirma-*"}, QDir::Files);
    }

private:
    QTemporaryDir tmp_;
    QByteArray oldTmp_;
};

TEST_F(FirmaAFTest, TheCommandLineFollowsTheParametersInOrder) {
    TQelCert store;
    store.SetStore(csWindows);
    store.SetAliasName("N1");
    TQelFirmaAF firma({}, {}, {}, {}, "FORMAT=F1\nALGORITHM=A1", &store);
    firma.SetInput("/t/f x.xml");
    firma.SetOutput("/t/f x.xml");
    EXPECT_EQ(firma.GetParamsCrudo(), "sign -i \"/t/f x.xml\" -o \"/t/f x.xml\" -algorithm A1 "
                                      "-format F1 -store windows -alias N1 -xml");

    // A literal fragment: the operation, a flag and an unknown option that ends the line; a
    // later standard line wins over an earlier one; %in% changes nothing.
    TQelCert file;
    file.SetFileName("/c/firma.p12");
    file.SetPassword("p w");
    TQelFirmaAF raw({}, {}, {}, {}, "cosign -gui -zz 5\nFORMAT=F1\nI=%in%", &file);
    raw.SetParams("FORMAT=F2;-certgui");
    raw.SetInput("in");
    raw.SetOutput("out");
    EXPECT_EQ(raw.Op(), afopCosign);
    EXPECT_EQ(
        raw.GetArguments(),
        (QStringList{"cosign", "-gui", "-certgui", "-i", "in", "-o", "out", "-format", "F2",
                     "-store", "pkcs12:/c/firma.p12", "-password", "p w", "-xml", "-zz", "5"}));
    EXPECT_EQ(raw.CommandLine(true), "cosign -gui -certgui -i in -o out -format F2 -store "
                                     "pkcs12:/c/firma.p12 -password **** -xml -zz 5");

    TQelCert noFile;
    noFile.SetStore(csFileP11);
    TQelFirmaAF missing({}, {}, {}, {}, "STORE=pkcs11", &noFile);
    missing.SetInput("in");
    missing.SetOutput("out");
    try {
        missing.GetArguments();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("TQelFirmaAF.GetParamsCrudo: Para el tipo de "
                                                 "almacén pkcs11 se require asignar un fichero "
                                                 "con el certificado."));
    }
}

TEST_F(FirmaAFTest, ThePathOfTheProgramMustBeSetAndExist) {
    SetAccesoAutoFirma(QString());
    EXPECT_THROW(TQelFirmaAF firma, Exception);
    SetAccesoAutoFirma("/no/existe/autofirma");
    try {
        TQelFirmaAF firma;
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "El acceso al programa \"/no/existe/autofirma\" no existe. Revise "
                               "por favor las opciones del programa.");
    }
}

TEST_F(FirmaAFTest, TheStandInSignsTicketBaiAndVerifactuRecordsThatXmlsec1Accepts) {
    const TestCerts& certs = TestCerts::Get();
    const QStringList before = TempFiles();
    struct Case {
        const char* fixture;
        const char* params;
        const char* p12;
    } cases[] = {
        {"ticketbai.xml", "FORMAT=\"XAdES Enveloped\"\nALGORITHM=SHA256withRSA", "legacy"},
        {"verifactu.xml", "sign -format \"XAdES Enveloped\" -algorithm SHA512withRSA", "modern"},
        {"verifactu.xml", "FORMAT=\"XMLDSig Enveloped\"", "modern"},
        // The password through the program's standard input, never on its command line.
        {"verifactu.xml", "FORMAT=\"XAdES Enveloped\"\nPASSWORDSTDIN=S", "modern"},
        {"ticketbai.xml", "sign -format \"XAdES Enveloped\" -passwordstdin", "legacy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TQelCert cert;
        cert.SetFileName(QByteArray(c.p12) == "legacy" ? certs.LegacyP12() : certs.ModernP12());
        cert.SetPassword(TestCerts::Password());
        TQelFirmaAF firma({}, {}, {}, {}, c.params, &cert);
        firma.SetInput(QStringLiteral("x.xml"));
        firma.SetOutput(QStringLiteral("x.xml"));
        const QStringList args = firma.GetArguments();
        EXPECT_EQ(firma.PasswordStdin(), QByteArray(c.params).toUpper().contains("PASSWORDSTDIN"));
        EXPECT_EQ(args.contains(TestCerts::Password()), !firma.PasswordStdin());
        EXPECT_EQ(args.contains(QStringLiteral("-passwordstdin")), firma.PasswordStdin());
        QString signedXml;
        ASSERT_TRUE(
            firma.SignXml(QString::fromUtf8(TestCerts::Read(SignData(c.fixture))), signedXml))
            << firma.LastMsg().toStdString();
        EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), certs.CaCert()));
    }
    EXPECT_EQ(TempFiles(), before);
}

TEST_F(FirmaAFTest, FailuresReportTheProgramsMessageAndLeaveNothingBehind) {
    const TestCerts& certs = TestCerts::Get();
    const QStringList before = TempFiles();
    QTemporaryDir dir;
    const QString log = dir.filePath("trace.log");
    InitTrace(tlAll, log, QString(), -1, false, false);

    TQelCert cert;
    cert.SetFileName(certs.ModernP12());
    cert.SetPassword("clave-mala-42");
    struct Case {
        const char* params;
        const char* message;
    } cases[] = {
        // A format the program does not know is its error, never an empty success.
        {"FORMAT=PAdES", "Error al firmar: Formato de firma no soportado: PAdES"},
        {"FORMAT=XAdES", "Error al firmar: No se puede leer el certificado: contraseña incorrecta"},
    };
    for (const Case& c : cases) {
        TQelFirmaAF firma({}, {}, {}, {}, c.params, &cert);
        QByteArray out;
        try {
            firma.Sign("<a/>", out);
            ADD_FAILURE() << c.params;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
    }
    // Without certificate nothing is written or run.
    TQelCert none;
    TQelFirmaAF firma({}, {}, {}, {}, "FORMAT=XAdES", &none);
    firma.SetSilent(true);
    QByteArray out;
    EXPECT_FALSE(firma.Sign("<a/>", out));
    EXPECT_EQ(firma.LastMsg(), "Error al firmar: Tiene que escoger el certificado a usar en las "
                               "opciones del programa.");
    InitTrace(tlNone, QString(), QString(), -1, false, false);
    EXPECT_EQ(TempFiles(), before);
    const QByteArray traced = TestCerts::Read(log);
    EXPECT_TRUE(traced.contains("-password ****"));
    EXPECT_FALSE(traced.contains("clave-mala-42"));
}

} // namespace
