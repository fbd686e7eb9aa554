// Signature definitions: SignXml's cutting, wrapping and inserting, the parameter order, the
// records of WS_CERT and WS_FIRMA in a real database, and the certificate record's own rules.
#include "webservices/qelfirma.h"

#include "platform/rtl/exceptions.h"
#include "platform/xml/xmldoc.h"
#include "signsupport.h"
#include "support/sqlfixture.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmaaf.h"
#include "webservices/qelfirmack.h"

namespace {

// A back end that records what it was given and answers "<firmado/>".
class RecordingFirma : public TQelFirma {
public:
    using TQelFirma::TQelFirma;
    bool Sign(const QByteArray& text, QByteArray& signedText) override {
        given = text;
        // The accented letter takes two bytes in UTF-8, so a result decoded with the wrong
        // character set would differ in the tests that compare it.
        signedText = "<firmado>é</firmado>";
        return true;
    }
    // Holds the input of the latest call only; tests read it after SignXml to see exactly which
    // bytes were handed over for signing.
    QByteArray given;
};

// The namespaces of Record are declared on the root and not on Record itself, so cutting it out
// must bring them along. Firma starts with an element and some text, which shows whether inserting
// replaces the old content or adds to it.
const QString kMessage =
    QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<s:Root xmlns:s=\"urn:sobre\" xmlns:r=\"urn:registro\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                      "<s:Body><r:Record xsi:type=\"r:Alta\"><r:Id>7</r:Id></r:Record></s:Body>"
                      "<s:Firma><old/>texto</s:Firma></s:Root>");

// Expects the signing to succeed and returns the final message; what was signed is left in the
// object for the caller to look at.
QString SignWith(RecordingFirma& firma, const QString& xml = kMessage) {
    QString result;
    EXPECT_TRUE(firma.SignXml(xml, result));
    return result;
}

TEST(SignXmlTest, WithoutParametersTheWholeMessageIsSignedAsItIs) {
    RecordingFirma firma;
    EXPECT_EQ(SignWith(firma), QString::fromUtf8("<firmado>é</firmado>"));
    // The bytes go to the back end with declaration and line feed untouched, and the result is the
    // back end's answer alone.
    EXPECT_EQ(firma.given, kMessage.toUtf8());
}

TEST(SignXmlTest, ANodeCutOutKeepsTheNamespacesOfItsAncestors) {
    RecordingFirma firma;
    // A path starts at the root element and gives names without their prefixes, separated by bars.
    firma.SetParams("NODE_TO_SIGN=Root|Body|Record");
    SignWith(firma);
    // Prefixes used only in attribute values (xsi:type="r:Alta") keep their declarations.
    const XmlDocument cut = XmlDocument::FromBytes(firma.given);
    EXPECT_EQ(cut.Root().Name(), "r:Record");
    // The prefix r is bound only on the root of the message, so this holds only if the declaration
    // was copied to the cut node.
    EXPECT_EQ(cut.Root().NamespaceURI(), "urn:registro");
    EXPECT_TRUE(firma.given.contains("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""));
    // A declaration in front of the cut node would make it unusable inside the wrapper tried next.
    EXPECT_FALSE(firma.given.startsWith("<?xml"));

    RecordingFirma wrapped;
    // Parameters are separated by line breaks. The word node_to_sign in the wrapper is the place
    // that the cut node takes.
    wrapped.SetParams("NODE_TO_SIGN=Root|Body|Record\nFIRMA_PLANTILLA=<w>node_to_sign</w>");
    SignWith(wrapped);
    EXPECT_TRUE(wrapped.given.startsWith("<w><r:Record"));
    EXPECT_TRUE(wrapped.given.endsWith("</r:Record></w>"));
}

TEST(SignXmlTest, TheResultGoesIntoTheInsertNodeInTheFormatAsked) {
    // Without a format the signed text goes in as escaped text, B64 encodes its UTF-8 bytes, and
    // CDATA keeps its tags readable. Each expected text is the whole Firma element, so leftovers
    // of the old content would also break the match.
    struct Case {
        const char* format;
        QString inserted;
    } cases[] = {
        {"", "<s:Firma>&lt;firmado&gt;é&lt;/firmado&gt;</s:Firma>"},
        {"B64", "<s:Firma>" + QString::fromLatin1(QByteArray("<firmado>é</firmado>").toBase64()) +
                    "</s:Firma>"},
        {"CDATA", "<s:Firma><![CDATA[<firmado>é</firmado>]]></s:Firma>"},
    };
    for (const Case& c : cases) {
        RecordingFirma firma;
        firma.SetParams(QString("NODE_INSERT=Root|Firma\nNODE_INSERT_FORMAT=") + c.format);
        const QString out = SignWith(firma);
        EXPECT_TRUE(out.contains(c.inserted)) << c.format << ": " << out.toStdString();
        EXPECT_FALSE(out.contains("<old/>"));
        // Inserting returns the complete message with its declaration, not just the signed part.
        EXPECT_TRUE(out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    }
}

TEST(SignXmlTest, MissingNodesAndUnknownFormatsFailWithTheirMessages) {
    // The first path fails because it leaves out the root: Body exists, but not as the first step.
    // In the last case the node is found and only the format is refused.
    struct Case {
        const char* params;
        const char* message;
    } cases[] = {
        {"NODE_TO_SIGN=Body|Record", "Nodo del parámetro NODE_TO_SIGN no encontrado: Body|Record"},
        {"NODE_INSERT=Root|Nada", "Nodo del parámetro NODE_INSERT no encontrado: Root|Nada"},
        {"NODE_INSERT=Root|Firma\nNODE_INSERT_FORMAT=HEX",
         "Formato para NODE_INSERT_FORMAT no soportado: HEX"},
    };
    for (const Case& c : cases) {
        RecordingFirma firma;
        firma.SetParams(c.params);
        QString out;
        // By default a failure is thrown; reaching the line after the call means that nothing was
        // raised.
        try {
            firma.SignXml(kMessage, out);
            ADD_FAILURE() << c.params;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        // The same object is used again in silent mode, where the failure comes back as false and
        // the text is kept in LastMsg.
        firma.SetSilent(true);
        EXPECT_FALSE(firma.SignXml(kMessage, out));
        EXPECT_EQ(firma.LastMsg(), QString::fromUtf8(c.message));
    }
}

TEST(SignXmlTest, TheFirstLineOfANameCountsAndTheBaseAndFactoryRefuse) {
    // One path comes from the constructor and another from SetParams under the same name. Both are
    // kept and the first is used, so Body is signed and not Firma.
    RecordingFirma firma({}, {}, {}, {}, "NODE_TO_SIGN=Root|Body", nullptr);
    firma.SetParams("NODE_TO_SIGN=Root|Firma");
    SignWith(firma);
    EXPECT_TRUE(firma.given.startsWith("<s:Body"));

    TQelFirma base;
    QByteArray out;
    // The base class has no way to sign, so calling it directly must throw rather than return an
    // unsigned text.
    EXPECT_THROW(base.Sign("<a/>", out), Exception);
    try {
        GenQelFirma(sdNone, {}, nullptr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "GenQelFirma: Se tiene que llamar con sdAutoFirma o sdChilkat");
    }
}

// ---- The certificate record ---------------------------------------------------------------------

TEST(QelCertTest, FileNameAliasAndStoreFollowTheirRules) {
    // The file name decides the store and its case counts: .pfx gives the P12 store, while .PFX
    // falls to P11 like a library file. An empty name gives the automatic store.
    struct FileCase {
        const char* file;
        TQelCertStore store;
    } files[] = {{"/c/a.p12", csFileP12},
                 {"/c/a.pfx", csFileP12},
                 {"/c/a.PFX", csFileP11},
                 {"/c/a.so", csFileP11},
                 {"", csAuto}};
    for (const FileCase& c : files) {
        TQelCert cert;
        // Starting from a P12 name shows that the second call really changes the store, also back
        // to automatic, rather than leaving a default in place.
        cert.SetFileName("/x.p12");
        cert.SetFileName(c.file);
        EXPECT_EQ(cert.Store(), c.store) << c.file;
    }
    TQelCert cert;
    // An alias that starts with filtro= is turned into parameters and leaves the alias empty. The
    // text splits at the comma into FILTER=CN=Ana and O=Empresa, so the filter holds only the
    // first part.
    cert.SetAliasName("filtro=CN=Ana,O=Empresa");
    EXPECT_EQ(cert.AliasName(), "");
    EXPECT_EQ(cert.Params().Values("FILTER"), "CN=Ana");
    EXPECT_EQ(cert.Params().Count(), 2); // the comma split the value
    for (const char* text : {"Windows", "WINDOWS", "windows"})
        EXPECT_EQ(StrToCertStore(text), csWindows);
    // Unknown and empty names fall back to the automatic store without an error.
    EXPECT_EQ(StrToCertStore("otro"), csAuto);
    EXPECT_EQ(StrToCertStore(""), csAuto);

    // A password and a code do not make a certificate, so the record still counts as empty.
    // AssignSiNoVacio then copies nothing and the target keeps its name.
    TQelCert onlyPassword;
    onlyPassword.SetPassword("x");
    onlyPassword.SetCodigo("C");
    EXPECT_TRUE(onlyPassword.IsEmpty());
    TQelCert target;
    target.SetNombre("se queda");
    target.AssignSiNoVacio(&onlyPassword);
    EXPECT_EQ(target.Nombre(), "se queda");

    TQelCert both;
    both.SetAliasName("Ana");
    both.SetFileName("/f.p12");
    EXPECT_THROW(both.GetSSLData(), Exception); // the alias alone counts: not in the store
}

TEST(QelCertTest, NameValuesAreReadFromTheSubjectOrIssuer) {
    TQelCert cert;
    // The second value contains a comma inside quotes, which must not end it; the quotes are
    // returned as part of the value.
    cert.Params().Add("SUBJECT_NAME=2.5.4.3=Ana Pérez, 2.5.4.10=\"Empresa, SL\", 2.5.4.6=ES");
    cert.Params().Add("ISSUER_SUBJECT_NAME=2.5.4.3=CA Pruebas, 2.5.4.6=ES");
    EXPECT_EQ(GetCertNameValue(&cert, "2.5.4.3", false), QString::fromUtf8("Ana Pérez"));
    EXPECT_EQ(GetCertNameValue(&cert, "2.5.4.10", false), "\"Empresa, SL\"");
    // The last argument chooses the issuer instead of the subject, and the next check shows that a
    // name not present there gives an empty text.
    EXPECT_EQ(GetCertNameValue(&cert, "2.5.4.3", true), "CA Pruebas");
    EXPECT_EQ(GetCertNameValue(&cert, "2.5.4.11", true), "");
}

// ---- Database records -------------------------------------------------------------------------

class FirmaDbTest : public SqlFixture {};

TEST_F(FirmaDbTest, ACertificateSavedIsLoadedBackWithItsContent) {
    const TestCerts& certs = TestCerts::Get();
    TQelCert cert;
    cert.SetCodigo("FIRMA");
    cert.SetNombre("Firma de facturas");
    cert.SetCert(TestCerts::Read(certs.LegacyP12()));
    cert.SetPassword(TestCerts::Password());
    // The store is set apart from the content so that both have to survive the round trip.
    // GetSSLData further down still returns the stored bytes.
    cert.SetStore(csWindows);
    cert.SetSealed(true);
    cert.Params().Add("SERIAL_NUMBER=0A0201");
    SaveCert(tr.get(), &cert);
    const std::unique_ptr<TQelCert> loaded = LoadCert(tr.get(), "FIRMA");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Nombre(), "Firma de facturas");
    EXPECT_EQ(loaded->Cert(), cert.Cert());
    EXPECT_EQ(loaded->Password(), TestCerts::Password());
    EXPECT_EQ(loaded->Store(), csWindows);
    EXPECT_TRUE(loaded->Sealed());
    EXPECT_EQ(loaded->Params().Values("SERIAL_NUMBER"), "0A0201");
    EXPECT_EQ(loaded->GetSSLData().Data, cert.Cert());
    EXPECT_TRUE(tr->Active()); // the caller's transaction is left to the caller

    // An unknown code throws, whereas the empty code below means that no certificate was asked for
    // and gives a null pointer.
    try {
        LoadCert(tr.get(), "NADA");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "LoadCert(NADA): cert no existe.");
    }
    EXPECT_FALSE(LoadCert(tr.get(), ""));
    TQelCert noKey;
    // The code identifies the record, so one without it cannot be saved, and the count that
    // follows confirms that nothing was added.
    EXPECT_THROW(SaveCert(tr.get(), &noKey), Exception);
    // Nothing beside the saved one (and the demo's test certificate).
    EXPECT_EQ(Scalar("select count(*) from WS_CERT where CODIGO <> 'DEMO'"), "1");
}

TEST_F(FirmaDbTest, ADefinitionLoadsItsBackEndTypeParametersFirstAndSigns) {
    const TestCerts& certs = TestCerts::Get();
    TQelCert cert;
    cert.SetCodigo("C1");
    cert.SetCert(TestCerts::Read(certs.ModernP12()));
    cert.SetPassword(TestCerts::Password());
    SaveCert(tr.get(), &cert);
    // SIG_LOCATION is given both by the type and by the definition, to show which one counts. The
    // second type names its dependency in lower case, which is not recognised.
    Exec({"insert into WS_FIRMA_TIPO (CODIGO, COD_DEPENDENCIA, PARAMS) values ('XADES', "
          "'CHILKAT', 'FORMAT=XADES_DETACHED;SIG_CANON=C14N;SIG_DIGEST=sha256;"
          "SIG_CONTENT_ID=#;SIG_LOCATION=T:TicketBai')",
          "insert into WS_FIRMA_TIPO (CODIGO, COD_DEPENDENCIA) values ('MAL', 'autofirma')",
          "insert into WS_FIRMA (CODIGO, NOMBRE, TIPO, PARAMS, COD_CERT) values ('TBAI', "
          "'TicketBAI', 'XADES', 'SIG_LOCATION=Otro', 'C1')",
          "insert into WS_FIRMA (CODIGO, TIPO) values ('RARA', 'MAL')"});
    const std::unique_ptr<TQelFirma> firma = LoadFirma(tr.get(), "TBAI");
    ASSERT_TRUE(firma);
    EXPECT_EQ(firma->Dep(), sdChilkat);
    EXPECT_EQ(firma->Nombre(), "TicketBAI");
    // The parameters of the type come before those of the definition and the first line of a name
    // wins, so the value Otro has no effect.
    EXPECT_EQ(firma->Param("SIG_LOCATION"), "T:TicketBai");
    EXPECT_EQ(firma->Cert()->Codigo(), "C1");
    QString signedXml;
    // This runs a real back end with the stored certificate, from the database records to a
    // signature that xmlsec1 verifies against the test authority.
    ASSERT_TRUE(
        firma->SignXml(QString::fromUtf8(TestCerts::Read(SignData("ticketbai.xml"))), signedXml));
    EXPECT_TRUE(VerifiedByXmlsec1(signedXml.toUtf8(), certs.CaCert()));

    // Both failures name the code that was asked for: one has no record, the other has a record
    // whose type leads to an unknown dependency.
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {{"NADA", "LoadFirma(NADA): firma no existe."},
                 {"RARA", "LoadFirma(RARA): dependencia \"autofirma\" desconocida"}};
    for (const Case& c : cases) {
        try {
            LoadFirma(tr.get(), c.code);
            ADD_FAILURE() << c.code;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

} // namespace
