// The user's certificate store: stores as folders of PKCS#12 files, the names the signers read,
// the choice among certificates of the same name, export and import.
#include "platform/certstore/certstore.h"

#include "platform/certstore/detail/openssl.h"

#include "support/testcerts.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CertStoreTest : public ::testing::Test {
protected:
    void SetUp() override { SetCertStoreRoot(root_.path()); }
    void TearDown() override { SetCertStoreRoot(QString()); }
    const TestCerts& certs_ = TestCerts::Get();
    QTemporaryDir root_;
};

TEST_F(CertStoreTest, ImportedCertificatesAreListedWithTheNamesTheSignersRead) {
    // The legacy file needs OpenSSL's legacy provider, which the store loads itself.
    const QString file =
        CertStoreImport("MY", TestCerts::Read(certs_.LegacyP12()), TestCerts::Password());
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    const QList<TCertStoreEntry> list = CertStoreList("MY");
    ASSERT_EQ(list.size(), 1);
    const TCertStoreEntry& e = list[0];
    EXPECT_EQ(e.FriendlyName, QString::fromUtf8("Ana Pérez Firma"));
    EXPECT_EQ(e.SimpleName, QString::fromUtf8("Ana Pérez Firma"));
    EXPECT_EQ(e.Subject, QString::fromUtf8("2.5.4.3=Ana Pérez Firma, 2.5.4.10=\"Empresa, SL\", "
                                           "2.5.4.6=ES"));
    EXPECT_EQ(e.Issuer, "2.5.4.3=Qelvo CA Pruebas, 2.5.4.10=Qelvo Pruebas, 2.5.4.6=ES");
    EXPECT_EQ(e.SerialNumber, "0A0201");
    EXPECT_TRUE(e.HasPrivateKey);
    EXPECT_FALSE(e.CertDer.isEmpty());
    // Another store is another folder.
    EXPECT_TRUE(CertStoreList("CA").isEmpty());
}

// The signers read their certificate file themselves, without the store, in a process that has
// not loaded OpenSSL's providers at its start: the reading loads the legacy one.
TEST(Pkcs12, ALegacyFileOpensWithoutTheProvidersLoadedBeforehand) {
    qel::detail::Pkcs12Content content;
    QString error;
    ASSERT_TRUE(qel::detail::ReadPkcs12(TestCerts::Read(TestCerts::Get().LegacyP12()),
                                        TestCerts::Password(), content, error))
        << error.toStdString();
    EXPECT_TRUE(content.Key);
    EXPECT_TRUE(content.Cert);
}

TEST_F(CertStoreTest, LookupByNameIsACaseSensitiveSubstringOfFriendlyOrSimpleName) {
    CertStoreImport("MY", TestCerts::Read(certs_.ModernP12()), TestCerts::Password(), "Sello");
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"Sello", true},  {"ell", true},   {"Pérez", true},
                 {"pérez", false}, {"Otro", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CertStoreFind("MY", QString::fromUtf8(c.name)).has_value(), c.found) << c.name;
}

TEST_F(CertStoreTest, ARenewedCertificateWithItsKeyWinsOverTheExpiredOrKeylessOne) {
    CertStoreImport("MY", TestCerts::Read(certs_.OldP12()), TestCerts::Password());
    CertStoreImport("MY", TestCerts::Read(certs_.CertOnlyP12()), TestCerts::Password(), "Ana");
    CertStoreImport("MY", TestCerts::Read(certs_.ModernP12()), TestCerts::Password());
    ASSERT_EQ(CertStoreList("MY").size(), 3);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QDateTime& at : {now, now.addDays(5)}) {
        const auto found = CertStoreFind("MY", "Ana", at);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->SerialNumber, "0A0201");
        EXPECT_TRUE(found->HasPrivateKey);
    }
    // Found by serial (leading zeros and case ignored) and the issuer's common name.
    auto bySerial = CertStoreFindBySerial("MY", "a0201", "Qelvo CA Pruebas");
    ASSERT_TRUE(bySerial);
    EXPECT_TRUE(bySerial->HasPrivateKey);
    EXPECT_FALSE(CertStoreFindBySerial("MY", "0A0201", "Otra CA"));
    EXPECT_EQ(CertStoreFindBySerial("MY", "0B01", {})->SerialNumber, "0B01");
}

TEST_F(CertStoreTest, ExportGivesPkcs12WithTheKeyAndNoPassword) {
    CertStoreImport("MY", TestCerts::Read(certs_.ModernP12()), TestCerts::Password());
    const QByteArray pfx = CertStoreExportPfx(*CertStoreFind("MY", "Ana"));
    CertStoreImport("COPIA", pfx, QString());
    const QList<TCertStoreEntry> copy = CertStoreList("COPIA");
    ASSERT_EQ(copy.size(), 1);
    EXPECT_TRUE(copy[0].HasPrivateKey);
    EXPECT_EQ(copy[0].SerialNumber, "0A0201");
}

TEST_F(CertStoreTest, BadInputIsRefusedWithoutNamingThePassword) {
    try {
        CertStoreImport("MY", TestCerts::Read(certs_.ModernP12()), "mala-clave-123");
        FAIL() << "a wrong password was accepted";
    } catch (const ECertStoreError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("No se puede importar el certificado: "
                                                 "contraseña incorrecta"));
    }
    EXPECT_THROW(CertStoreImport("MY", "no es pkcs12", QString()), ECertStoreError);
    EXPECT_TRUE(CertStoreList("MY").isEmpty());
    for (const char* bad : {"../MY", "", ".oculto", "a/b"})
        EXPECT_THROW(CertStoreList(bad), ECertStoreError) << bad;
    // Files that do not open without password are not listed, nor are other files.
    QDir().mkpath(CertStoreFolder("MY"));
    QFile::copy(certs_.ModernP12(), CertStoreFolder("MY") + "/con-clave.p12");
    EXPECT_TRUE(CertStoreList("MY").isEmpty());
}

} // namespace
