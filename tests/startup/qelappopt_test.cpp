/*
 * Writes small XML configuration files into a temporary folder, loads them into an options object,
 * saves that object and checks both the typed values and the attributes that come out. A table of
 * section, option, input text and expected output drives the round trip, and the helpers below
 * build the input file and read single attributes back. Later tests cover certificates, folders,
 * tracing and the text form of the installation entries, some of them without a configuration
 * file. Several tests change process-wide state such as environment variables, the trace target or
 * the signing tool path, so they put it back before they end.
 */
#include "startup/qelappopt.h"

#include "base/qelsystem.h"
#include "base/qelutils.h"
#include "platform/rtl/component.h"
#include "platform/xml/xmldoc.h"
#include "support/filebytes.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirma.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Two calls give two independent objects, which lets a test load into one what the other saved.
TQelOptionPtr<TQelAppOpt> NewConfig() {
    return TQelOption::NewRoot<TQelAppOpt>(QStringLiteral("CONFIG"), QStringLiteral("QelvoPendrel"),
                                           &TQelAppOpt::staticMetaObject, QStringLiteral(".pdx"));
}

// Finds a section through its property name on the root, so the same text serves as XML element
// name and as property name. The result is null when the property does not exist and also when it
// holds something other than a TQelOption.
TQelOption* Section(const TQelOption* root, const char* name) {
    const std::optional<QVariant> v = GetPropValue(root, QString::fromLatin1(name));
    return v ? qobject_cast<TQelOption*>(v->value<QObject*>()) : nullptr;
}

// The attribute `option` of the element `section` under the document's root; "<none>" when the
// file has no such attribute.
QString AttributeOf(const QString& fileName, const QString& section, const QString& option) {
    const XmlDocument doc = XmlDocument::FromFile(fileName, false);
    const XmlNode node = doc.Root().FindChild(section);
    // A missing section and a missing attribute give the same marker, while an attribute that is
    // present with no text gives an empty string. This lets a test tell "left out" from "written
    // empty".
    if (node.IsNull() || !node.HasAttribute(option))
        return QStringLiteral("<none>");
    return node.Attribute(option);
}

class AppOptTest : public ::testing::Test {
protected:
    // Builds a path only; the file exists after a test writes it or a save creates it.
    QString File(const QString& name) const { return dir_.filePath(name); }
    // GoogleTest makes a new fixture object for each test, so every test gets its own folder and
    // file names can repeat between tests. The folder is removed with the fixture.
    QTemporaryDir dir_;
};

// ---- The configuration file ---------------------------------------------------------------------

struct OptionCase {
    // Section and option must be real property names as well as XML names, because the round-trip
    // test dereferences the property lookups directly.
    const char* section;
    const char* option;
    const char* inFile;  // the attribute as a file holds it
    const char* written; // what a save into a new file writes; nullptr: left out (a default)
};

// In most rows the text comes back unchanged. NivelDebug differs: "aviso" is accepted on reading
// and "warning" is written. A row with nullptr loads a value equal to the option's default, so a
// save into a new file leaves that attribute out.
const OptionCase kOptionCases[] = {
    {"INSTALACION", "FechaInstalacion", "2024-01-31", "2024-01-31"},
    {"INSTALACION", "CarpetaFicheros", "/srv/qelvo", "/srv/qelvo"},
    {"INSTALACION", "FicherosCopiar", "a.exe;\"b c.dll\"", "a.exe;\"b c.dll\""},
    {"INSTALACION", "Instalaciones", "A|srv:/db/a.fdb;B|srv:/db/b.fdb|Beta",
     "A|srv:/db/a.fdb;B|srv:/db/b.fdb|Beta"},
    {"BASE_DE_DATOS", "ClaveInstalacion", "B", "B"},
    {"BASE_DE_DATOS", "Conexion", "srv:/db/a.fdb;srv:/db/b.fdb", "srv:/db/a.fdb;srv:/db/b.fdb"},
    {"BASE_DE_DATOS", "Usuario", "SYSDBA", "SYSDBA"},
    {"BASE_DE_DATOS", "Grupo", "", nullptr},
    {"BASE_DE_DATOS", "Contrasena", "masterkey", "masterkey"},
    {"BASE_DE_DATOS", "MostrarLogin", "Si", "Si"},
    {"BASE_DE_DATOS", "MaxRegistros", "50000", "50000"}, // the framework keeps any value
    {"CERT", "AutCertAlias", "Mi certificado", "Mi certificado"},
    {"CERT", "AutCertConSello", "No", nullptr},
    {"CERT", "AutCertParams", "A=1\\nB=2", "A=1\\nB=2"},
    {"CERT", "FirmaCertNombreFichero", "/home/u/firma.p12", "/home/u/firma.p12"},
    {"CERT", "FirmaCertConSello", "Si", "Si"},
    {"AUTOSTART", "Formulario", "TFormFacturas", "TFormFacturas"},
    {"DEBUG", "NivelDebug", "aviso", "warning"},
    {"DEBUG", "TraceDB", "Si", "Si"},
    {"DEBUG", "Desarrollando", "No", nullptr},
    {"DEBUG", "EMailDirPorDefecto", "/home/u/correo", "/home/u/correo"},
    {"INTERFAZ", "EulaAceptada", "Si", "Si"},
    {"INTERFAZ", "Entorno", "VIV241", "VIV241"},
    {"EMAIL", "ServidorSMTP", "smtp.local", "smtp.local"},
    {"EMAIL", "AsuntoMRU", "Facturas de enero", "Facturas de enero"},
    {"CARPETA", "Export", "/home/u/export", "/home/u/export"},
    {"CARPETA", "AutoFirmaParams", "-store pkcs12", "-store pkcs12"},
    {"SERVICIO", "IP", "127.0.0.1", "127.0.0.1"},
    {"SERVICIO", "Puerto", "8080", "8080"},
    {"SERVICIO", "DelaySecs", "0", nullptr},
};

// Groups the rows by section, so each section becomes one element however its rows are spread in
// the table. QMap sorts its keys, which puts AUTOSTART first in the input; the order checked after
// a save therefore cannot just be the input order carried over. The text in extra goes in
// unescaped and must be well-formed XML.
QByteArray ConfigWith(const OptionCase* cases, size_t count, const QByteArray& extra) {
    QMap<QString, QString> attributes;
    for (size_t i = 0; i < count; ++i) {
        QString value = QString::fromUtf8(cases[i].inFile);
        // The ampersand has to be replaced first, or the ones brought in by &quot; and &lt; would
        // be escaped again. For example, "b c.dll" with its quotes becomes &quot;b c.dll&quot;.
        value.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;");
        // Passing both values in one arg call fills the two places in a single pass, so a %1 or %2
        // inside a value would stay as it is.
        attributes[cases[i].section] += QStringLiteral(" %1=\"%2\"").arg(cases[i].option, value);
    }
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG Version=\"3\">\n";
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        xml += "  <" + it.key().toUtf8() + it.value().toUtf8() + "/>\n";
    return xml + extra + "</CONFIG>\n";
}

TEST_F(AppOptTest, ConfigurationFileRoundTripsEverySection) {
    const QString in = File("config.xml");
    WriteAll(in, ConfigWith(kOptionCases, std::size(kOptionCases), QByteArray()));
    auto config = NewConfig();
    config->LoadFromFile(in);

    // The copy gets a new name because a save into an existing file keeps content that is already
    // there. In a new file, what appears comes from the options alone.
    const QString out = File("copia.xml");
    config->SaveToFile(out);
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.option);
        EXPECT_EQ(S(AttributeOf(out, c.section, c.option)),
                  c.written ? std::string(c.written) : std::string("<none>"));
    }
    // The nine sections in their order.
    const XmlDocument doc = XmlDocument::FromFile(out, false);
    // Collects the child element names in document order; the comparison also fails on an extra or
    // repeated section.
    QStringList order;
    for (const XmlNode& n : doc.Root().ChildElements())
        order << n.Name();
    EXPECT_EQ(S(order.join(',')),
              "INSTALACION,BASE_DE_DATOS,CERT,AUTOSTART,DEBUG,INTERFAZ,EMAIL,CARPETA,SERVICIO");

    // A second object reads the copy back to the same values.
    auto again = NewConfig();
    again->LoadFromFile(out);
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.option);
        // Compares the values as QVariant and not as text, so a difference in the loaded type or
        // value shows even where the written text would look alike. It also covers options left
        // out of the copy, which must fall back to the same default.
        const QVariant a = *GetPropValue(Section(config.get(), c.section), c.option);
        const QVariant b = *GetPropValue(Section(again.get(), c.section), c.option);
        EXPECT_EQ(a, b);
    }
}

TEST_F(AppOptTest, LoadedValuesHaveTheirTypes) {
    const QString in = File("config.xml");
    WriteAll(in, ConfigWith(kOptionCases, std::size(kOptionCases), QByteArray()));
    auto config = NewConfig();
    config->LoadFromFile(in);

    EXPECT_TRUE(config->BaseDeDatos()->MostrarLogin());
    EXPECT_EQ(config->BaseDeDatos()->MaxRegistros(), 50000);
    EXPECT_FALSE(config->Cert()->AutCertConSello());
    // The C++ literal in the table stands for a backslash followed by the letter n. Loading turns
    // those two characters into a CR LF line break.
    EXPECT_EQ(S(config->Cert()->AutCertParams()), "A=1\r\nB=2");
    EXPECT_EQ(config->Debug()->NivelDebug(), tlWarning);
    EXPECT_TRUE(config->Debug()->TraceDB());
    EXPECT_EQ(config->Servicio()->Puerto(), 8080);
    // The Instalaciones text holds two entries split at the semicolon, which the option parses
    // into a list.
    EXPECT_EQ(config->Instalacion()->ListaInstalaciones().Count(), 2);
    EXPECT_EQ(S(config->Interfaz()->GetEntorno()), "VIV241");
    // Setting EMailDirPorDefecto also set the application variable.
    EXPECT_EQ(S(GetVar("EMAIL_DIR_POR_DEFECTO")), "/home/u/correo");
}

TEST_F(AppOptTest, SavingKeepsWhatNoOptionReads) {
    const QString file = File("config.xml");
    WriteAll(file,
             "<CONFIG Version=\"3\"><DEBUG Extra=\"1\" TraceDB=\"Si\"/><OTRO a=\"b\"><X/></OTRO>"
             "</CONFIG>");
    auto config = NewConfig();
    config->LoadFromFile(file);
    // Setting the option to its default must remove an attribute that the file already holds, not
    // write "No" over it.
    config->Debug()->SetTraceDB(false);
    // The input has no EMAIL element, so the save has to add one.
    config->EMail()->SetFrom("yo@local");
    // Saves over the file it was loaded from, which is the case where unknown attributes and
    // elements have to survive.
    config->SaveToFile(file);

    const XmlDocument doc = XmlDocument::FromFile(file, false);
    const XmlNode root = doc.Root();
    EXPECT_EQ(S(root.Attribute("Version")), "3");
    EXPECT_EQ(S(root.FindChild("DEBUG").Attribute("Extra")), "1");
    EXPECT_FALSE(root.FindChild("DEBUG").HasAttribute("TraceDB")); // back at its default
    EXPECT_FALSE(root.FindChild("OTRO").FindChild("X").IsNull());
    EXPECT_EQ(S(AttributeOf(file, "EMAIL", "From")), "yo@local");
}

TEST_F(AppOptTest, AFreshConfigurationWritesNoOption) {
    auto config = NewConfig();
    const QString out = File("vacio.xml");
    config->SaveToFile(out);
    const XmlDocument doc = XmlDocument::FromFile(out, false);
    EXPECT_EQ(S(doc.Root().Name()), "CONFIG");
    // Accepts section elements with no attributes, and would also accept a root without sections;
    // what matters is that no option is written.
    for (const XmlNode& section : doc.Root().ChildElements()) {
        SCOPED_TRACE(S(section.Name()));
        EXPECT_TRUE(section.Attributes().isEmpty());
    }
}

TEST_F(AppOptTest, FrameworkCreatesTheDeclaredSectionClasses) {
    auto config = NewConfig();
    // The class name comes from the object's own meta object, so it shows the class actually
    // created and not just the return type of the getter.
    EXPECT_STREQ(config->Interfaz()->metaObject()->className(), "TQelAppOptInterfaz");
    EXPECT_STREQ(config->BaseDeDatos()->metaObject()->className(), "TQelAppOptBaseDeDatos");
    EXPECT_EQ(config->Instalacion()->Parent(), config.get());
}

TEST_F(AppOptTest, TraceLevelNamesReadInEitherLanguageAndWriteInEnglish) {
    struct Case {
        const char* inFile; // nullptr: no NivelDebug in the file
        TTraceLevel level;
        const char* written;
    };
    // Names are matched without regard to case. Text that is not a level name, such as "xyz",
    // loads as tlNone and is written as "none", whereas a missing attribute loads as tlInfo. As
    // tlInfo is the default, "info" is left out on saving even when the input spelled it out.
    const Case cases[] = {
        {"aviso", tlWarning, "warning"},
        {"ERROR", tlError, "error"},
        {"TODOS", tlAll, "all"},
        {"Trace", tlTrace, "trace"},
        {"xyz", tlNone, "none"},
        {"ignore", tlIgnore, "ignore"},
        {"info", tlInfo, "<none>"},
        // Without a level the file gets information, warnings and errors, not every statement.
        {nullptr, tlInfo, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFile ? c.inFile : "(absent)");
        const QString in = File("nivel.xml");
        const QString out = File("nivel_out.xml");
        // The cases share file names, so the previous output is removed to make each save start
        // from a new file and not merge with the last result.
        QFile::remove(out);
        WriteAll(in, c.inFile
                         ? "<CONFIG><DEBUG NivelDebug=\"" + QByteArray(c.inFile) + "\"/></CONFIG>"
                         : QByteArray("<CONFIG><DEBUG/></CONFIG>"));
        auto config = NewConfig();
        config->LoadFromFile(in);
        EXPECT_EQ(config->Debug()->NivelDebug(), c.level);
        config->SaveToFile(out);
        EXPECT_EQ(S(AttributeOf(out, "DEBUG", "NivelDebug")), c.written);
    }
}

// ---- Certificates ---------------------------------------------------------------------------

TEST_F(AppOptTest, CertificateParameterLinesTravelAsBackslashN) {
    auto config = NewConfig();
    // Line breaks may be set as LF or CR LF. Both are written as the two characters backslash and
    // n, and both come back as CR LF, so the text read again can differ from the text that was
    // set.
    config->Cert()->SetAutCertParams("SUBJECT=CN=Uno\nISSUER=CN=AC");
    config->Cert()->SetFirmaCertParams("FILTER=x\r\n");
    const QString out = File("cert.xml");
    config->SaveToFile(out);
    EXPECT_EQ(S(AttributeOf(out, "CERT", "AutCertParams")), "SUBJECT=CN=Uno\\nISSUER=CN=AC");
    EXPECT_EQ(S(AttributeOf(out, "CERT", "FirmaCertParams")), "FILTER=x\\n");

    auto again = NewConfig();
    again->LoadFromFile(out);
    EXPECT_EQ(S(again->Cert()->AutCertParams()), "SUBJECT=CN=Uno\r\nISSUER=CN=AC");
    // The two parameter lines become two entries in the certificate record. The further equals
    // signs inside a line, as in SUBJECT=CN=Uno, do not split it.
    EXPECT_EQ(again->Cert()->GetAutCert()->Params().Count(), 2);
}

// Runs the same checks for the authentication and the signing certificate. Each getter fills its
// record from the options at the time of the call, so changes made directly in the record are lost
// on the next call.
TEST_F(AppOptTest, CertificatesAreRebuiltFromTheOptions) {
    struct Case {
        bool firma;
        const char* alias;
        bool sealed;
        const char* file;
        const char* password;
        const char* params;
    };
    const Case cases[] = {
        {false, "Empresa SL", true, "", "clave1", "SUBJECT_NAME=CN=Empresa\r\nSERIAL_NUMBER=01"},
        {true, "", false, "/home/u/firma.p12", "clave2", ""},
    };
    auto config = NewConfig();
    TQelAppOptCert* cert = config->Cert();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firma ? "firma" : "autenticación");
        if (c.firma) {
            cert->SetFirmaCertAlias(c.alias);
            cert->SetFirmaCertConSello(c.sealed);
            cert->SetFirmaCertNombreFichero(c.file);
            cert->SetFirmaCertContrasena(c.password);
            cert->SetFirmaCertParams(c.params);
        } else {
            cert->SetAutCertAlias(c.alias);
            cert->SetAutCertConSello(c.sealed);
            cert->SetAutCertNombreFichero(c.file);
            cert->SetAutCertContrasena(c.password);
            cert->SetAutCertParams(c.params);
        }
        TQelCert* record = c.firma ? cert->GetFirmaCert() : cert->GetAutCert();
        // What a caller left in the record does not survive the rebuild.
        record->SetCodigo("VIEJO");
        record->Params().Add("RESTO=1");
        // This second call is what triggers the rebuild; the pointer is taken again, so the test
        // does not depend on the getter returning the same object.
        record = c.firma ? cert->GetFirmaCert() : cert->GetAutCert();
        EXPECT_EQ(S(record->Codigo()), "");
        EXPECT_EQ(S(record->AliasName()), c.alias);
        EXPECT_EQ(record->Sealed(), c.sealed);
        EXPECT_EQ(S(record->FileName()), c.file);
        EXPECT_EQ(S(record->Password()), c.password);
        EXPECT_EQ(S(record->Params().ToQStringList().join("\r\n")), c.params);
    }
    // The two certificates need separate records, otherwise asking for one would overwrite the
    // other.
    EXPECT_NE(cert->GetAutCert(), cert->GetFirmaCert());
}

// While loading, the old certificate attributes of BASE_DE_DATOS are carried over to both
// certificates in CERT, but a certificate that already has settings is left alone.
TEST_F(AppOptTest, OlderCertificateSettingsMoveIntoEmptyCertificates) {
    struct Case {
        const char* name;
        QByteArray baseDeDatos; // attributes of BASE_DE_DATOS
        QByteArray cert;        // attributes of CERT
        const char* autAlias;
        const char* autParams;
        const char* autFile;
        const char* firmaAlias;
        const char* firmaParams;
        const char* firmaFile;
        bool firmaSealed;
    };
    // A CertNombre that starts with FILTRO=, in either case, is a filter and not an alias:
    // "filtro=CN=x" becomes the parameter line FILTER=CN=x. One parameter is enough to count a
    // certificate as set, so with AutCertParams present the old alias reaches the signing
    // certificate only. A seal flag without a name or file moves nothing.
    const Case cases[] = {
        {"filter form", "CertNombre=\"FILTRO=CN=Test\"", "", "", "FILTER=CN=Test", "", "",
         "FILTER=CN=Test", "", false},
        {"lower-case filter form", "CertNombre=\"filtro=CN=x\"", "", "", "FILTER=CN=x", "", "",
         "FILTER=CN=x", "", false},
        {"alias and file",
         "CertNombre=\"Mi cert\" CertNombreFichero=\"/c.p12\" CertConSello=\"Si\" "
         "CertContrasena=\"pw\"",
         "", "Mi cert", "", "/c.p12", "Mi cert", "", "/c.p12", true},
        {"file only", "CertNombreFichero=\"/c.p12\"", "", "", "", "/c.p12", "", "", "/c.p12",
         false},
        {"authentication already set", "CertNombre=\"Viejo\"", "AutCertParams=\"X=1\"", "", "X=1",
         "", "Viejo", "", "", false},
        {"nothing to move", "CertConSello=\"Si\"", "", "", "", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = File("viejo.xml");
        WriteAll(in,
                 "<CONFIG><BASE_DE_DATOS " + c.baseDeDatos + "/><CERT " + c.cert + "/></CONFIG>");
        auto config = NewConfig();
        config->LoadFromFile(in);
        const TQelAppOptCert* cert = config->Cert();
        EXPECT_EQ(S(cert->AutCertAlias()), c.autAlias);
        EXPECT_EQ(S(cert->AutCertParams()), c.autParams);
        EXPECT_EQ(S(cert->AutCertNombreFichero()), c.autFile);
        EXPECT_EQ(S(cert->FirmaCertAlias()), c.firmaAlias);
        EXPECT_EQ(S(cert->FirmaCertParams()), c.firmaParams);
        EXPECT_EQ(S(cert->FirmaCertNombreFichero()), c.firmaFile);
        EXPECT_EQ(cert->FirmaCertConSello(), c.firmaSealed);
        // The case table has no password column, so the one case that carries a password is
        // checked here.
        if (QByteArray(c.name) == "alias and file") {
            EXPECT_EQ(S(cert->AutCertContrasena()), "pw");
            EXPECT_EQ(S(cert->FirmaCertContrasena()), "pw");
        }
    }
}

TEST_F(AppOptTest, CertRecordClearEmptiesEveryField) {
    // Fields are first given values other than their cleared state, so a field that Clear skipped
    // would show up below.
    TQelCert cert;
    cert.SetCodigo("C");
    cert.SetNombre("N");
    cert.SetDescripcion("D");
    cert.SetCert("\x30\x82");
    cert.SetSealed(true);
    cert.SetFileName("/f.p12");
    cert.SetPassword("p");
    cert.SetStore(csFileP12);
    cert.SetAliasName("A");
    cert.Params().Add("X=1");
    cert.Clear();
    for (const char* name :
         {"Codigo", "Nombre", "Descripcion", "FileName", "Password", "AliasName"})
        EXPECT_EQ(S(GetPropValue(&cert, name)->toString()), "") << name;
    EXPECT_TRUE(cert.Cert().isEmpty());
    EXPECT_FALSE(cert.Sealed());
    EXPECT_EQ(cert.Store(), csAuto);
    EXPECT_EQ(cert.Params().Count(), 0);
}

// ---- Folders --------------------------------------------------------------------------------

class HomeGuard {
public:
    // The old value is read in the initializer list, before the body replaces it. HOME belongs to
    // the whole process, so the destructor must put it back even when a test leaves early.
    explicit HomeGuard(const QString& home) : old_(qgetenv("HOME")) {
        qputenv("HOME", home.toUtf8());
    }
    ~HomeGuard() { qputenv("HOME", old_); }

private:
    QByteArray old_;
};

TEST_F(AppOptTest, ExportFolderDefaultsToTheUserFolderAndKeepsIt) {
    auto config = NewConfig();
    TQelAppOptCarpeta* carpeta = config->Carpeta();
    {
        // The inner block ends this guard before the next one starts, so the second guard saves
        // the real HOME and not casa1.
        HomeGuard home(File("casa1"));
        EXPECT_EQ(S(carpeta->GetExport()), S(File("casa1")));
    }
    HomeGuard home(File("casa2"));
    EXPECT_EQ(S(carpeta->GetExport()), S(File("casa1"))); // stored on the first reading
    carpeta->SetExport("/datos/export");
    EXPECT_EQ(S(carpeta->GetExport()), "/datos/export");
}

TEST_F(AppOptTest, SigningToolIsEmptyUntilSetAndReachesTheSigningLayer) {
    // The signing layer keeps this path outside the configuration object, so the test clears it at
    // the start and again at the end to keep other tests independent.
    SetAccesoAutoFirma(QString());
    auto config = NewConfig();
    TQelAppOptCarpeta* carpeta = config->Carpeta();
    EXPECT_EQ(S(carpeta->GetAutoFirma()), "");

    carpeta->SetAutoFirma("/opt/firma/AutoFirmaCommandLine");
    EXPECT_EQ(S(AccesoAutoFirma()), "/opt/firma/AutoFirmaCommandLine");
    // A marker value: if the setter passed on an unchanged path, the marker would be overwritten.
    SetAccesoAutoFirma("otro");
    carpeta->SetAutoFirma("/opt/firma/AutoFirmaCommandLine"); // unchanged: not handed again
    EXPECT_EQ(S(AccesoAutoFirma()), "otro");

    // Loading a configuration hands its tool over.
    SetAccesoAutoFirma(QString());
    const QString in = File("firma.xml");
    WriteAll(in, "<CONFIG><CARPETA AutoFirma=\"/usr/bin/firma\"/></CONFIG>");
    auto loaded = NewConfig();
    loaded->LoadFromFile(in);
    // Loading alone is enough; no getter or setter of the folder section is called first.
    EXPECT_EQ(S(AccesoAutoFirma()), "/usr/bin/firma");
    SetAccesoAutoFirma(QString());
}

TEST(PlatformPlacesTest, FoldersFollowTheUsersSession) {
    // The folders end in a slash, so a file name can be appended directly.
    EXPECT_EQ(S(UserConfigFolder()).back(), '/');
    EXPECT_EQ(S(SystemConfigFolder()).back(), '/');
    EXPECT_EQ(S(ProgramFolder()), S(QFileInfo(ProgramFileName()).absolutePath() + "/"));
    EXPECT_TRUE(QFileInfo(ProgramFileName()).isExecutable());
}

TEST(PlatformPlacesTest, TheSigningProgramIsSearchedOnThePathFirst) {
    QTemporaryDir dir;
    const QString tool = dir.filePath("autofirma");
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    // A file created through QFile has no execute permission by default, so it is added here to
    // make the file a runnable program.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // PATH is replaced, not extended, so a program installed on the machine cannot be found before
    // the one in the temporary folder.
    qputenv("PATH", dir.path().toUtf8());
    EXPECT_EQ(S(DefaultSigningToolPath()), S(tool));
    // Test programs have no stand-in beside them, and this machine has no installed program.
    qputenv("PATH", QByteArray("/nonexistent"));
    EXPECT_EQ(S(DefaultSigningToolPath()), "");
    // The checks made after PATH was changed are EXPECTs, which do not leave the function, so a
    // failed one still lets this restore run.
    qputenv("PATH", path);
}

// ---- Secrets in traces ------------------------------------------------------------------------

TEST_F(AppOptTest, SecretsNeverReachTheTraceFile) {
    const QString log = File("trace.log");
    // Traces at the most detailed level, where option values would be most likely to show up.
    InitTrace(tlAll, log, QString(), -1, false, false);
    const QString in = File("secreto.xml");
    WriteAll(in, "<CONFIG><BASE_DE_DATOS Contrasena=\"s3cr3t-bd\" CertContrasena=\"s3cr3t-viejo\" "
                 "CertNombre=\"X\"/><CERT FirmaCertContrasena=\"s3cr3t-firma\"/></CONFIG>");
    {
        // The inner block destroys the configuration while tracing is still on, so anything traced
        // on destruction is covered too.
        auto config = NewConfig();
        config->LoadFromFile(in);
        config->SaveToFile(File("secreto2.xml"));
    }
    // Turns the trace off before the log is read, which also keeps later tests from writing to a
    // file in this test's folder.
    InitTrace(tlNone, QString(), QString(), -1, false, false);
    const QByteArray text = ReadAll(log);
    EXPECT_TRUE(text.contains("Contrasena")); // the options were traced...
    // The passwords in the input share a common start, so one search covers the old and the new
    // certificate settings and the database.
    EXPECT_FALSE(text.contains("s3cr3t"));    // ...without their values
}

// ---- Installation entries ---------------------------------------------------------------------

struct Entry {
    const char* clave;
    const char* baseDeDatos;
    const char* empresa;
};

struct EntriesCase {
    const char* text;
    std::vector<Entry> entries;
    const char* written; // the text built back from the entries
};

// Entries are split at ";" and fields at "|"; backslashes are ordinary characters. For a bare
// database, qelamg.gdb loses its extension and the QEL prefix in any case, and the rest in
// capitals, AMG, is both key and company; other.fdb gives neither. Quotes nest: in "K|db|""A|B"""
// the outer pair is removed and the doubled quotes become single, leaving K|db|"A|B", whose last
// field is A|B.
const EntriesCase kEntriesCases[] = {
    {R"(INS|c:\Database\qelins.gdb|Empresa)",
     {{"INS", R"(c:\Database\qelins.gdb)", "Empresa"}},
     R"(INS|c:\Database\qelins.gdb|Empresa)"},
    {R"(A|srv:c:\db\a.fdb;B|srv:c:\db\b.fdb|Beta)",
     {{"A", R"(srv:c:\db\a.fdb)", ""}, {"B", R"(srv:c:\db\b.fdb)", "Beta"}},
     R"(A|srv:c:\db\a.fdb;B|srv:c:\db\b.fdb|Beta)"},
    // A bare database: the key comes from a file name that begins with QEL.
    {R"(srv:c:\Database\qelamg.gdb)",
     {{"AMG", R"(srv:c:\Database\qelamg.gdb)", "AMG"}},
     R"(AMG|srv:c:\Database\qelamg.gdb|AMG)"},
    {R"(srv:c:\db\other.fdb)", {{"", R"(srv:c:\db\other.fdb)", ""}}, R"(srv:c:\db\other.fdb)"},
    {"/var/db/Qelvo.FDB;qelx",
     {{"VO", "/var/db/Qelvo.FDB", "VO"}, {"X", "qelx", "X"}},
     "VO|/var/db/Qelvo.FDB|VO;X|qelx|X"},
    // Quoting: a company holding ";" is quoted as an entry, one holding "|" as a field.
    {R"("K|db|Pérez; Hijos")", {{"K", "db", "Pérez; Hijos"}}, R"("K|db|Pérez; Hijos")"},
    {R"("K|db|""A|B""")", {{"K", "db", "A|B"}}, R"("K|db|""A|B""")"},
    // Further parts are ignored; empty entries are skipped.
    {"K|db|E|X", {{"K", "db", "E"}}, "K|db|E"},
    {"A|x;;B|y;", {{"A", "x", ""}, {"B", "y", ""}}, "A|x;B|y"},
    {"", {}, ""},
};

TEST(InstalacionesTest, TextFormReadsAndBuildsTheEntries) {
    for (const EntriesCase& c : kEntriesCases) {
        SCOPED_TRACE(c.text);
        TQelInstalaciones list;
        list.SetAsString(QString::fromUtf8(c.text));
        // Must be an ASSERT, because the loop below uses the list's count to index the expected
        // entries.
        ASSERT_EQ(size_t(list.Count()), c.entries.size());
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(S(list.GetItem(i)->Clave()), c.entries[size_t(i)].clave);
            EXPECT_EQ(S(list.GetItem(i)->BaseDeDatos()), c.entries[size_t(i)].baseDeDatos);
            EXPECT_EQ(S(list.GetItem(i)->Empresa()), c.entries[size_t(i)].empresa);
        }
        // The text is built from the parsed entries and not kept from the input, so it can differ:
        // skipped empty entries disappear and derived keys are written out.
        EXPECT_EQ(S(list.GetAsString()), c.written);
    }
}

TEST(InstalacionesTest, AnUnterminatedQuoteStopsTheReadAndKeepsTheEntries) {
    TQelInstalaciones list;
    list.SetAsString("A|a.fdb");
    try {
        list.SetAsString("B|b.fdb;\"C|c.fdb");
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The message quotes the text from the unterminated entry onwards, with the separator in
        // use.
        EXPECT_EQ(S(e.Message()), "GetTokenS(\"C|c.fdb,;): token sin terminar(C|c.fdb)");
    }
    // The entry for B was well formed, yet it is not kept either: a failed read leaves the list as
    // it was before the call.
    EXPECT_EQ(S(list.GetAsString()), "A|a.fdb");
}

// Keys may repeat, and the earlier entry wins. The match is case-sensitive, and a key that is not
// there gives null. A bare database whose file name yields no key is found under the empty key.
TEST(InstalacionesTest, FindSelectsTheFirstEntryWithExactlyThatKey) {
    TQelInstalaciones list;
    list.SetAsString("A|a1.fdb;B|b.fdb;A|a2.fdb;srv:/db/sin_clave.fdb");
    ASSERT_NE(list.Find("A"), nullptr);
    EXPECT_EQ(S(list.Find("A")->BaseDeDatos()), "a1.fdb");
    EXPECT_EQ(list.Find("a"), nullptr);
    EXPECT_EQ(list.Find("C"), nullptr);
    ASSERT_NE(list.Find(""), nullptr);
    EXPECT_EQ(S(list.Find("")->BaseDeDatos()), "srv:/db/sin_clave.fdb");
}

TEST(InstalacionesTest, SeparatorsAndQuotes) {
    TQelInstalaciones list;
    list.SetFieldSep("#");
    TQelInstalacion* item = list.Add();
    // A new entry takes over the field separator its list has at that moment.
    EXPECT_EQ(S(item->FieldSep()), "#");
    item->SetClave("K");
    item->SetBaseDeDatos("srv:/a#b.fdb");
    // The database contains the separator "#", so that field is quoted while the key is not.
    EXPECT_EQ(S(item->GetAsString()), "K#\"srv:/a#b.fdb\"");

    // A separator equal to the quote switches the quote.
    list.SetEntrySep("\"");
    EXPECT_EQ(list.Quote(), QChar('\''));
    item->SetFieldSep("\"");
    // The entry holds its own quote next to the list's. It changes whenever the new separator
    // would equal it, which is why setting the apostrophe next brings the double quote back.
    EXPECT_EQ(item->Quote(), QChar('\''));
    item->SetFieldSep("'");
    EXPECT_EQ(item->Quote(), QChar('"'));

    // Without a field separator only the database is written.
    item->SetFieldSep("");
    EXPECT_EQ(S(item->GetAsString()), "srv:/a#b.fdb");
}

TEST(InstalacionesTest, AssignCopiesEntriesButNotSeparators) {
    TQelInstalaciones source;
    // The separator has to be set before the text is read; with the default ";" the comma would
    // not split the entries.
    source.SetEntrySep(",");
    source.SetAsString("A|a.fdb|Alfa,B|b.fdb");
    TQelInstalaciones target;
    target.SetAsString("Z|z.fdb");
    target.Assign(source);
    // The target keeps its own ";" and writes the entries with it, although they were read with a
    // comma. Its former entry Z is replaced, not added to.
    EXPECT_EQ(S(target.EntrySep()), ";");
    EXPECT_EQ(S(target.GetAsString()), "A|a.fdb|Alfa;B|b.fdb");

    TQelInstalacion one;
    one.SetClave("C");
    one.SetBaseDeDatos("c.fdb");
    target.SetItem(1, one);
    EXPECT_EQ(S(target.GetAsString()), "A|a.fdb|Alfa;C|c.fdb");
    try {
        // With two entries the valid indexes are 0 and 1, so 2 is the first one out of range.
        target.GetItem(2);
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_EQ(S(e.Message()), "List index out of bounds (2)");
    }
}

TEST_F(AppOptTest, InstallationOptionIsTheEntryList) {
    auto config = NewConfig();
    TQelAppOptInstalacion* inst = config->Instalacion();
    inst->SetInstalaciones(R"(INS|c:\Database\qelins.gdb|Empresa)");
    ASSERT_NE(inst->ListaInstalaciones().Find("INS"), nullptr);
    // The list returned here is the option's own, so adding an entry changes the option's text
    // without calling SetInstalaciones again.
    inst->ListaInstalaciones().Add()->SetAsString("B|b.fdb");
    EXPECT_EQ(S(inst->GetInstalaciones()), R"(INS|c:\Database\qelins.gdb|Empresa;B|b.fdb)");

    const QString out = File("inst.xml");
    config->SaveToFile(out);
    // The entry added through the list reaches the file too, so a save uses the current list and
    // not the text that was last set.
    EXPECT_EQ(S(AttributeOf(out, "INSTALACION", "Instalaciones")),
              R"(INS|c:\Database\qelins.gdb|Empresa;B|b.fdb)");
}

} // namespace
