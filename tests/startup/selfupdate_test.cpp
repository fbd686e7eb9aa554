/*
 * Runs ActualizarPrograma against a test database and temporary folders and checks when the
 * running program gives way to a newer one stored in the database. SelfUpdateTest sets up a
 * version 1.0.0 program in its install folder, a start folder that does not exist yet, and hooks
 * that record error messages and program starts without starting anything. A test adjusts the
 * context, stores a program where it needs one and makes the call: true means that a copy was
 * started in place of this run, false that the run goes on. The files, recorded starts, errors and
 * trace text are then compared.
 */
#include "startup/qelselfupdate.h"

#include "base/trace.h"
#include "dbutils/scripts/qelprogfiles.h"
#include "platform/rtl/exceptions.h"
#include "startup/qelappopt.h"
#include "startup/qeloption.h"
#include "support/progfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// Creates missing parent folders first. A failing ASSERT leaves only this helper, so the calling
// test carries on, already marked as failed.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened gives an empty array, the same as an empty file; where existence
// matters the tests use QFileInfo or Entries.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void SetTime(const QString& path, const QDateTime& when) {
    QFile f(path);
    // The time can only be set on an open file, and ReadWrite keeps the content that WriteOnly
    // would truncate.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Lines traced while it lives (every level), read back from a file of its own.
class TraceCapture {
public:
    TraceCapture() {
        InitTrace(tlAll, dir_.filePath(QStringLiteral("trace.log")), QStringLiteral(".old%"), 0,
                  false, false);
    }
    // The trace level is global. The destructor body runs before dir_ is destroyed, so tracing has
    // stopped by the time its folder is removed.
    ~TraceCapture() { SetTraceLevel(tlNone); }
    QString Text() const {
        return QString::fromUtf8(ReadFile(dir_.filePath(QStringLiteral("trace.log"))));
    }

private:
    QTemporaryDir dir_;
};

struct Started {
    QString File;
    QString Folder;
    QStringList Params;
};

// The two programs differ in version and in echoed text, so comparing bytes tells which of them a
// file holds.
const QByteArray kRunning = StandInProgram("1.0.0", "echo running");
const QByteArray kStored = StandInProgram("2.0.0", "echo stored");

// Members are public: the case tables prepare the fixture from outside.
class SelfUpdateTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Folder paths end with a slash because file names are appended to them directly.
        inst = root.path() + "/inst/";
        // Only the path is set; the folder is not created, so finding it later shows that
        // something was copied.
        user = root.path() + "/user/";
        WriteFile(inst + "qelvotest", kRunning);
        // The install folder and the program's own folder have to be equal for the update to be
        // considered; the "elsewhere" case makes them differ.
        context.CarpetaInstal = inst;
        context.CarpetaPrograma = inst;
        context.CarpetaConfigUsr = user;
        context.NombrePrograma = QStringLiteral("qelvotest");
        context.AppVersion = QStringLiteral("1.0.0");
        context.IniFileName = user + "qelvotest.xml";
        context.Conexion = file.connectionString();
        context.Usuario = TestDatabase::user();
        context.MostrarError = [this](const QString& msg) { errors << msg; };
        // Records the call and starts nothing. The lambda may hold this because context is a
        // member of the same fixture and does not outlive it.
        context.Exec = [this](const QString& program, const QString& folder,
                              const QStringList& params) {
            started.push_back({program, folder, params});
            return execResult;
        };
    }

    void Sql(const QString& text) { ExecSql(file, text); }

    // The version goes into the row alone: the blob is the compressed kStored whatever the version
    // says, unless raw supplies the bytes as they are to be stored. dependeDeVersion names the
    // schema revision the row waits for; left out, the row counts at once.
    void Store(const QByteArray& version, std::optional<QByteArray> raw = std::nullopt,
               const char* dependeDeVersion = nullptr) {
        StoreProgram(file, QStringLiteral("qelvotest"), version,
                     raw ? *raw : ZlibCompressed(kStored), dependeDeVersion);
    }

    // Includes hidden files and subfolders. A folder that does not exist gives an empty list too.
    QStringList Entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void ExpectStartedOnce(const QString& folder, const QStringList& params) {
        // Must be an ASSERT: with no recorded start, started[0] would read past the end of the
        // vector.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].File, "qelvotest");
        EXPECT_EQ(started[0].Folder, folder);
        EXPECT_EQ(started[0].Params, params);
    }

    TestDatabase file;
    QTemporaryDir root;
    QString inst;
    QString user;
    TSelfUpdateContext context;
    QStringList errors;
    std::vector<Started> started;
    // What the Exec hook answers; false simulates a program that does not start.
    bool execResult = true;
};

// ---------------------------------------------------------------------------------------------
// When the run goes on

struct SkipCase {
    // Becomes part of the test name, so it has to be unique in its list and made of letters,
    // digits or underscores.
    const char* label;
    std::function<void(TSelfUpdateContext&)> set;
};

// Each case sets a single condition and leaves the others as SetUp has them, so each condition is
// shown to be enough by itself.
class SelfUpdateSkipTest : public SelfUpdateTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SelfUpdateSkipTest, NeverTouchesTheDatabase) {
    Store("2.0.0");
    // A database that cannot be opened shows any attempt to open it.
    context.Conexion = root.path() + "/missing.fdb";
    GetParam().set(context);
    EXPECT_FALSE(ActualizarPrograma(context));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(QFileInfo::exists(user));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateSkipTest,
    ::testing::Values(SkipCase{"developing", [](auto& c) { c.Desarrollando = true; }},
                      SkipCase{"restarted", [](auto& c) { c.RestartFlag = true; }},
                      SkipCase{"elsewhere", [](auto& c) { c.CarpetaPrograma = "/opt/other/"; }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(SelfUpdateTest, TracesWhyItSkips) {
    context.RestartFlag = true;
    TraceCapture trace;
    ActualizarPrograma(context);
    // The line reports all the conditions and not just the one that applied: 0 for developing, 1
    // for restarted, and the two folders, which are equal here.
    EXPECT_TRUE(trace.Text().contains(
        "...salir, porque estamos desarrollando (0), hemos sido llamado por nosotros mismos (1), "
        "nuestra carpeta (" +
        inst + ") es distinta a la de instalación (" + inst + ")"));
}

struct NothingNewerCase {
    const char* label;
    // Takes the whole fixture, not just the context, because the cases need Store and Sql to
    // change the database.
    std::function<void(SelfUpdateTest&)> prepare;
};

class SelfUpdateNothingNewerTest : public SelfUpdateTest,
                                   public ::testing::WithParamInterface<NothingNewerCase> {};

TEST_P(SelfUpdateNothingNewerTest, GoesOnWithoutCopying) {
    GetParam().prepare(*this);
    TraceCapture trace;
    EXPECT_FALSE(ActualizarPrograma(context));
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(Entries(user).isEmpty());
    EXPECT_EQ(ReadFile(inst + "qelvotest"), kRunning);
    EXPECT_TRUE(
        trace.Text().contains("Actualizar: No tenemos que hacer nada, seguimos funcionando."));
}

// The running program is 1.0.0, so rows with 1.0.0 and 0.9.9 are not newer.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateNothingNewerTest,
    ::testing::Values(
        NothingNewerCase{"noRow", [](SelfUpdateTest&) {}},
        NothingNewerCase{"equal", [](SelfUpdateTest& fixture) { fixture.Store("1.0.0"); }},
        NothingNewerCase{"older", [](SelfUpdateTest& fixture) { fixture.Store("0.9.9"); }},
        // The row waits for a schema revision the database does not have yet.
        NothingNewerCase{
            "revisionMissing",
            [](SelfUpdateTest& fixture) { fixture.Store("2.0.0", std::nullopt, "00002_x"); }},
        NothingNewerCase{"noTable",
                         [](SelfUpdateTest& fixture) {
                             // Even without the table to look in, the run goes on as if there were
                             // nothing newer.
                             fixture.Sql(QStringLiteral("drop table EJECUTABLES"));
                         }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// ---------------------------------------------------------------------------------------------
// A newer version in the database

TEST_F(SelfUpdateTest, WritesAFreshCopyAndStartsIt) {
    Store("2.0.0", std::nullopt, "00002_x");
    // Recording the revision makes the row count; without this line it would be passed over, as in
    // the "revisionMissing" case.
    Sql(QStringLiteral("insert into Z_CONTROL_VERSION (NOMBRE) values ('00002_x')"));
    // Passed on to the started copy as the extra -d parameter.
    context.StartupTrace = true;
    TraceCapture trace;

    EXPECT_TRUE(ActualizarPrograma(context));

    EXPECT_EQ(ReadFile(user + "qelvotest"), kStored);
    // Bytes written from a database field carry no permissions, so the update has to make the copy
    // executable itself.
    EXPECT_TRUE(QFile::permissions(user + "qelvotest") & QFileDevice::ExeOwner);
    EXPECT_EQ(ReadFile(inst + "qelvotest"), kRunning);
    ExpectStartedOnce(user, {"-x", user + "qelvotest.xml", "-d"});
    EXPECT_TRUE(errors.isEmpty());
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains("La versión en la base de datos es más nueva que la mía."));
    // The trace quotes the path after -x, while the parameter list holds it as one entry without
    // quotes.
    EXPECT_TRUE(
        text.contains("Arrancando: " + user + "qelvotest -x \"" + user + "qelvotest.xml\" -d"));
}

struct StartCopyCase {
    const char* label;
    QByteArray copy;
    // True when the file in the start folder must be replaced by the stored program.
    bool refreshed;
};

class SelfUpdateStartCopyTest : public SelfUpdateTest,
                                public ::testing::WithParamInterface<StartCopyCase> {};

TEST_P(SelfUpdateStartCopyTest, RefreshesTheStartCopyUnlessCurrentAndStartsIt) {
    const StartCopyCase& c = GetParam();
    Store("2.0.0");
    WriteFile(user + "qelvotest", c.copy);

    EXPECT_TRUE(ActualizarPrograma(context));

    // The "current" copy has the stored version but another text, so finding its own bytes shows
    // that it was not rewritten.
    EXPECT_EQ(ReadFile(user + "qelvotest"), c.refreshed ? kStored : c.copy);
    ExpectStartedOnce(user, {"-x", user + "qelvotest.xml"});
}

// With 2.0.0 stored, a 1.5.0 copy is replaced and a 2.0.0 copy is kept. A copy whose version
// cannot be read counts as out of date.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateStartCopyTest,
    ::testing::Values(StartCopyCase{"older", StandInProgram("1.5.0", "echo start"), true},
                      StartCopyCase{"unreadable", StandInProgram("", "echo start"), true},
                      StartCopyCase{"current", StandInProgram("2.0.0", "echo start"), false}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(SelfUpdateTest, InItsOwnFolderMovesTheRunningProgramAside) {
    Store("2.0.0");
    // The start folder is now the program's own, so the file to be written is the running program
    // itself.
    context.CarpetaConfigUsr = inst;
    // The name for the move is already taken, so the update has to replace this leftover with the
    // running program.
    WriteFile(inst + "qelvotest.old", "an older leftover");

    EXPECT_TRUE(ActualizarPrograma(context));

    EXPECT_EQ(ReadFile(inst + "qelvotest"), kStored);
    EXPECT_EQ(ReadFile(inst + "qelvotest.old"), kRunning);
    // IniFileName was fixed in SetUp and still points into the user folder; only the start folder
    // has changed.
    ExpectStartedOnce(inst, {"-x", user + "qelvotest.xml"});
}

TEST_F(SelfUpdateTest, AFailureAfterTheRenamePutsTheProgramBack) {
    // Cutting the compressed stream after 20 bytes makes the unpacking fail.
    Store("2.0.0", ZlibCompressed(kStored).left(20)); // damaged blob
    context.CarpetaConfigUsr = inst;

    EXPECT_TRUE(ActualizarPrograma(context));

    EXPECT_EQ(ReadFile(inst + "qelvotest"), kRunning);
    // The program is alone in its folder: neither a .old file nor a partly written one is left.
    EXPECT_EQ(Entries(inst), QStringList{"qelvotest"});
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Error al actualizar el ejecutable: "))
        << errors[0].toStdString();
    // The update road goes on: the program is started with "-x" and checks nothing again.
    ExpectStartedOnce(inst, {"-x", user + "qelvotest.xml"});
}

// A program in the database that unpacks past the bound is neither written nor started, whether
// the start folder is the program's own or empty: the run goes on with the running program.
TEST_F(SelfUpdateTest, AProgramLargerThanTheBoundIsNeitherWrittenNorStarted) {
    // One more than the bound is the smallest size to be refused. The zero padding compresses to
    // very little, so the stored row stays small.
    Store("2.0.0", ZlibPaddedWithZeros(kStored, kMaxFicheroPrograma + 1));
    for (const bool ownFolder : {true, false}) {
        SCOPED_TRACE(ownFolder ? "own folder" : "empty start folder");
        // Both passes share one fixture, so the message of the first has to go before those of the
        // second are counted.
        errors.clear();
        if (ownFolder)
            context.CarpetaConfigUsr = inst;
        else
            context.CarpetaConfigUsr = user;

        EXPECT_FALSE(ActualizarPrograma(context));

        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ReadFile(inst + "qelvotest"), kRunning);
        EXPECT_EQ(Entries(inst), QStringList{"qelvotest"});
        // Unlike after a damaged blob, the running program is not copied to the start folder
        // either.
        EXPECT_TRUE(Entries(user).isEmpty()) << Entries(user).join(' ').toStdString();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], "Error al actualizar el ejecutable: El fichero QELVOTEST guardado "
                             "en la base de datos ocupa más de 256 MB sin comprimir: no se "
                             "actualiza.");
    }
}

TEST_F(SelfUpdateTest, AFailedRefreshCopiesTheRunningProgramToAnEmptyStartFolder) {
    Store("2.0.0", ZlibCompressed(kStored).left(20));

    EXPECT_TRUE(ActualizarPrograma(context));

    // The start folder holds nothing to start, so the running 1.0.0 program is copied there and
    // the restart goes on with the old version.
    EXPECT_EQ(ReadFile(user + "qelvotest"), kRunning);
    EXPECT_EQ(errors.size(), 1);
    ExpectStartedOnce(user, {"-x", user + "qelvotest.xml"});
}

TEST_F(SelfUpdateTest, CopiesMissingAndOlderCompanionFiles) {
    Store("2.0.0");
    WriteFile(inst + "a.dat", "new a");
    WriteFile(inst + "sub dir/b.dat", "new b");
    WriteFile(inst + "c.dat", "c");
    WriteFile(user + "a.dat", "old a");
    WriteFile(user + "c.dat", "newer c");
    // The times are set explicitly, a minute apart, because files written in quick succession may
    // get equal ones. It has to happen after the writing, which would change them again. The
    // source is newer for a.dat, the target for c.dat.
    const QDateTime past = QDateTime::currentDateTime().addDays(-1);
    SetTime(user + "a.dat", past);
    SetTime(inst + "a.dat", past.addSecs(60));
    SetTime(inst + "c.dat", past);
    SetTime(user + "c.dat", past.addSecs(60));
    // Names are separated by semicolons and relative to the install folder; the quotes enclose a
    // name with a space. missing.dat exists nowhere and must be skipped without an error.
    context.FicherosCopiar = QStringLiteral("a.dat;\"sub dir/b.dat\";missing.dat;c.dat");
    TraceCapture trace;

    EXPECT_TRUE(ActualizarPrograma(context));

    EXPECT_EQ(ReadFile(user + "a.dat"), "new a");
    // The subfolder did not exist in the target and has to be created for this copy.
    EXPECT_EQ(ReadFile(user + "sub dir/b.dat"), "new b");
    EXPECT_EQ(ReadFile(user + "c.dat"), "newer c") << "a newer target stays";
    EXPECT_FALSE(QFileInfo::exists(user + "missing.dat"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QString text = trace.Text();
    EXPECT_TRUE(
        text.contains("El fichero a.dat ya existe en el destino. Se borra antes de copiarlo."));
    EXPECT_TRUE(
        text.contains("Fichero copiado: " + inst + "sub dir/b.dat->" + user + "sub dir/b.dat"));
}

TEST_F(SelfUpdateTest, AProgramThatDoesNotStartIsAnError) {
    Store("2.0.0");
    execResult = false;
    // A try block instead of EXPECT_THROW, so that the message can be compared as well.
    try {
        ActualizarPrograma(context);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Error al arrancar la aplicación actualizada."));
    }
}

TEST_F(SelfUpdateTest, ReadsItsOptionsFromTheConfiguration) {
    auto options =
        TQelOption::NewRoot<TQelAppOpt>(QStringLiteral("CONFIG"), QStringLiteral("QelvoPendrel"),
                                        &TQelAppOpt::staticMetaObject, QStringLiteral(".pdx"));
    options->Debug()->SetDesarrollando(true);
    options->Instalacion()->SetFicherosCopiar(QStringLiteral("a;b"));
    options->BaseDeDatos()->SetConexion(QStringLiteral("srv:/x.fdb"));
    options->BaseDeDatos()->SetUsuario(QStringLiteral("U"));
    options->BaseDeDatos()->SetGrupo(QStringLiteral("R"));
    options->BaseDeDatos()->SetContrasena(QStringLiteral("P"));
    TSelfUpdateContext c;
    SelfUpdateOptions(*options, c);
    EXPECT_TRUE(c.Desarrollando);
    EXPECT_EQ(c.FicherosCopiar, "a;b");
    // Each field has a different value, so a mix-up between user, group and password would show.
    EXPECT_EQ(QStringList({c.Conexion, c.Usuario, c.Grupo, c.Contrasena}),
              QStringList({"srv:/x.fdb", "U", "R", "P"}));
}

} // namespace
