#include "platform/rtl/savefile.h"

#include "platform/certstore/certstore.h"
#include "platform/rtl/exceptions.h"
#include "platform/sheet/workbook.h"
#include "platform/xml/xmldoc.h"
#include "support/filebytes.h"
#include "support/fulldisk.h"
#include "support/testcerts.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

mode_t ModeOf(const QString& name) {
    struct stat st {};
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(SaveFile, ReplacesTheFileKeepingItsModeOrMakingItPrivate) {
    QTemporaryDir dir;
    const QString name = dir.filePath("conf.xml");
    WriteAll(name, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0640), 0);

    SaveFileAtomic(name, "new");
    EXPECT_EQ(ReadAll(name), "new");
    EXPECT_EQ(ModeOf(name), 0640u);

    // A secret: private whatever the old file's mode, and also when the file is new.
    SaveFileAtomic(name, "password", TFileAccess::Private);
    EXPECT_EQ(ReadAll(name), "password");
    EXPECT_EQ(ModeOf(name), 0600u);
    const QString fresh = dir.filePath("secret.key");
    SaveFileAtomic(fresh, "key", TFileAccess::Private);
    EXPECT_EQ(ModeOf(fresh), 0600u);

    // Written but not committed, or cancelled: the old file stays, nothing is left beside it.
    {
        TAtomicFile f(name);
        ASSERT_TRUE(f.Open());
        f.Device()->write("half");
    }
    {
        TAtomicFile f(name);
        ASSERT_TRUE(f.Open());
        f.Device()->write("half");
        f.Cancel();
        EXPECT_FALSE(f.Commit());
    }
    EXPECT_EQ(ReadAll(name), "password");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"conf.xml", "secret.key"}));

    // A folder that does not exist: the system's cause.
    try {
        SaveFileAtomic(dir.filePath("none/a.xml"), "x");
        FAIL() << "saved into a missing folder";
    } catch (const EInOutError& e) {
        EXPECT_TRUE(e.Message().startsWith("No se puede guardar el fichero " +
                                           dir.filePath("none/a.xml") + ": "))
            << e.Message().toStdString();
        EXPECT_FALSE(e.Message().endsWith(": ")) << e.Message().toStdString();
    }
}

// A small write is only buffered until the last flush, where a full disk shows; a large one fails
// on its way. Neither may rename a short temporary file over the old one.
// A symbolic link in the place of the file (planted, or left dangling) is refused: the bytes
// never reach the file it points to, nor a file created where a dangling one points.
TEST(SaveFile, ALinkInThePlaceOfTheFileIsNotFollowed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString victima = dir.filePath("victima");
    SaveFileAtomic(victima, "intacto");
    for (const char* destino : {"victima", "no_existe"}) {
        SCOPED_TRACE(destino);
        const QString enlace = dir.filePath(QStringLiteral("enlace_") + destino);
        ASSERT_TRUE(QFile::link(dir.filePath(QLatin1String(destino)), enlace));
        try {
            SaveFileAtomic(enlace, "otro");
            ADD_FAILURE() << "written through the link";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains("enlace simbólico")) << e.Message().toStdString();
        }
        EXPECT_TRUE(QFileInfo(enlace).isSymLink());
    }
    QFile f(victima);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "intacto");
    EXPECT_FALSE(QFile::exists(dir.filePath("no_existe")));
}

TEST(SaveFile, FullDiskFailsWithTheSystemsCauseAndKeepsTheOldFile) {
    FullDisk disk;
    if (!disk.Mount())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString name = disk.FilePath("conf.xml");
    const QByteArray old = "<CONFIG Usuario=\"SYSDBA\"/>\n";
    WriteAll(name, old);
    disk.Fill();

    for (const qsizetype size : {qsizetype(10), qsizetype(3000), qsizetype(1 << 20)}) {
        SCOPED_TRACE(size);
        for (const TFileAccess access : {TFileAccess::Keep, TFileAccess::Private}) {
            try {
                SaveFileAtomic(name, QByteArray(size, 'n'), access);
                FAIL() << "a save on a full disk reported success";
            } catch (const EInOutError& e) {
                EXPECT_TRUE(e.Message().endsWith(": No space left on device"))
                    << e.Message().toStdString();
            }
            EXPECT_EQ(ReadAll(name), old);
            EXPECT_EQ(disk.Entries(), QStringList({"conf.xml"}));
        }
        TAtomicFile f(name);
        ASSERT_TRUE(f.Open());
        f.Device()->write(QByteArray(size, 'n'));
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(f.ErrorString(), "No space left on device");
        EXPECT_EQ(ReadAll(name), old);
    }
}

// Every writer of this layer saves through the helper: a full disk is an error naming its cause,
// and the file written before stays whole (a new certificate leaves no empty file in its store).
TEST(SaveFile, PlatformWritersOnAFullDiskRaiseAndKeepTheOldFile) {
    FullDisk disk;
    if (!disk.Mount())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString xml = disk.FilePath("conf.xml");
    const QString xlsx = disk.FilePath("book.xlsx");
    const QString ods = disk.FilePath("book.ods");
    XmlDocument doc;
    doc.CreateRoot("CONFIG").SetAttribute("Usuario", "SYSDBA");
    doc.SaveToFile(xml);
    TsWorkbook wb;
    wb.AddWorksheet("Hoja")->WriteText(0, 0, "old");
    wb.WriteToFile(xlsx, TsSpreadsheetFormat::OOXML);
    wb.WriteToFile(ods, TsSpreadsheetFormat::OpenDocument);
    const QByteArray oldXml = ReadAll(xml), oldXlsx = ReadAll(xlsx), oldOds = ReadAll(ods);
    SetCertStoreRoot(disk.FilePath("certs"));
    const QString storeFolder = CertStoreFolder("MY");
    ASSERT_TRUE(QDir().mkpath(storeFolder));
    disk.Fill();

    auto expectFullDisk = [](const char* what, const std::function<void()>& save) {
        SCOPED_TRACE(what);
        try {
            save();
            ADD_FAILURE() << "a save on a full disk reported success";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().endsWith("No space left on device"))
                << e.Message().toStdString();
        }
    };
    doc.Root().SetAttribute("Usuario", "OTRO");
    expectFullDisk("xml", [&] { doc.SaveToFile(xml, {.indent = true}); });
    wb.Sheet(0)->WriteText(0, 0, "new");
    expectFullDisk("xlsx", [&] { wb.WriteToFile(xlsx, TsSpreadsheetFormat::OOXML); });
    expectFullDisk("ods", [&] { wb.WriteToFile(ods, TsSpreadsheetFormat::OpenDocument); });
    const TestCerts& certs = TestCerts::Get();
    expectFullDisk("certificate", [&] {
        CertStoreImport("MY", TestCerts::Read(certs.ModernP12()), TestCerts::Password());
    });
    SetCertStoreRoot(QString());

    EXPECT_EQ(ReadAll(xml), oldXml);
    EXPECT_EQ(ReadAll(xlsx), oldXlsx);
    EXPECT_EQ(ReadAll(ods), oldOds);
    EXPECT_EQ(disk.Entries(), QStringList({"book.ods", "book.xlsx", "conf.xml"}));
    EXPECT_TRUE(QDir(storeFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
