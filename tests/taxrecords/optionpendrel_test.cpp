/*
 * Checks the application's own option tree against the framework's. Each test builds a root
 * through NewConfig, then reads its sections by property name or through the accessors inherited
 * from the framework. The cases cover which section classes the root holds, the default
 * environment, and the range applied to MaxRegistros on loading from XML.
 */
#include "taxrecords/app/optionpendrel.h"

#include "platform/rtl/component.h"
#include "platform/xml/xmldoc.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

TQelOptionPtr<TQelAppOptPendrel> NewConfig() {
    return TQelOption::NewRoot<TQelAppOptPendrel>(
        QStringLiteral("CONFIG"), QStringLiteral("QelvoPendrel"), &TQelAppOpt::staticMetaObject,
        QStringLiteral(".pdx"));
}

TEST(OptionPendrelTest, TheApplicationRootPutsItsOwnSectionsIntoTheTree) {
    const struct {
        const char* section;
        const char* cls;
    } cases[] = {
        {"INSTALACION", "TQelAppOptInstalacion"},
        {"BASE_DE_DATOS", "TQelAppOptBDPendrel"},
        {"CERT", "TQelAppOptCert"},
        {"AUTOSTART", "TQelAppOptAutoStart"},
        {"DEBUG", "TQelAppOptDebug"},
        {"INTERFAZ", "TQelAppOptInterfazPendrel"},
        {"EMAIL", "TQelAppOptEMail"},
        {"CARPETA", "TQelAppOptCarpeta"},
        {"SERVICIO", "TQelAppOptServicio"},
    };
    auto config = NewConfig();
    for (const auto& c : cases) {
        // The section is looked up by name, and className gives its runtime class, so a framework
        // base section left in place fails the comparison.
        const QObject* section = GetPropValue(config.get(), c.section)->value<QObject*>();
        ASSERT_NE(section, nullptr) << c.section;
        EXPECT_STREQ(section->metaObject()->className(), c.cls) << c.section;
    }
    EXPECT_EQ(config->InterfazPendrel(), config->Interfaz());
    EXPECT_EQ(config->BaseDeDatosPendrel(), config->BaseDeDatos());
}

TEST(OptionPendrelTest, EnvironmentDefaultsToVIV240AndKeepsIt) {
    auto config = NewConfig();
    TQelAppOptInterfaz* interfaz = config->Interfaz();
    // This read must come before the qualified one below, which bypasses the override that
    // supplies the default.
    EXPECT_EQ(S(interfaz->GetEntorno()), "VIV240");
    // Stored: the framework's reader now sees it too.
    EXPECT_EQ(S(interfaz->TQelAppOptInterfaz::GetEntorno()), "VIV240");
    interfaz->SetEntorno("VIV241");
    EXPECT_EQ(S(interfaz->GetEntorno()), "VIV241");
}

TEST(OptionPendrelTest, MaxRegistrosOutsideOneToTenThousandLoadsAs1000) {
    // Out-of-range values are replaced, not clamped: 50000 loads as 1000, not 10000. Both limits,
    // 1 and 10000, are kept.
    const struct {
        const char* inFile;
        int loaded;
    } cases[] = {{"50000", 1000}, {"0", 1000},      {"-5", 1000},   {"500", 500},
                 {"1", 1},        {"10000", 10000}, {"10001", 1000}};
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inFile);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<CONFIG><BASE_DE_DATOS MaxRegistros=\"" + QByteArray(c.inFile) + "\"/></CONFIG>");
        // Closing flushes the buffered text before LoadFromFile opens the same path.
        f.close();
        // A new root per case keeps a 1000 loaded earlier from satisfying the next case.
        auto config = NewConfig();
        config->LoadFromFile(file);
        EXPECT_EQ(config->BaseDeDatos()->MaxRegistros(), c.loaded);

        // The framework's own section stores what it is given.
        auto framework = TQelOption::New<TQelAppOpt>();
        framework->LoadFromFile(file);
        EXPECT_EQ(framework->BaseDeDatos()->MaxRegistros(), QByteArray(c.inFile).toInt());
    }
}

} // namespace
