/*
 * Exercises ActualizarFichero, which brings a program file in a local folder up to date from a row
 * of EJECUTABLES or from a source folder. A typical test stores rows, lays out files in two
 * temporary folders, runs one refresh and then reads back content, time, permissions and the
 * folder listing. The parameterized suites cover the decision to replace, by version and by date;
 * the other tests cover traced lines, name case, refusals, failed writes, the source folder, the
 * transaction and dependents. The folders belong to the fixture, so a new pair exists for each
 * test.
 */
#include "base/trace.h"
#include "dbutils/scripts/qelprogfiles.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "support/progfiles.h"
#include "support/sqlfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// ASSERT_TRUE needs a function that returns void and leaves only this helper: after a failed open
// the failure is recorded, but the calling test goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Gives an empty array both for an empty file and for one that cannot be opened, so a match with
// non-empty content also proves that the file exists.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Call it after WriteFile, since writing moves the time to now. ReadWrite keeps the content, where
// WriteOnly alone would truncate the file.
void SetModified(const QString& path, TDateTime when) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(ToQDateTime(when), QFileDevice::FileModificationTime));
}

// Builds a new QFileInfo for each call, so a time cached before the refresh is not returned.
TDateTime Modified(const QString& path) {
    return FromQDateTime(QFileInfo(path).lastModified());
}

bool IsExecutable(const QString& path) {
    return QFile::permissions(path) & QFileDevice::ExeOwner;
}

// Lines traced while it lives (every level), read back from a file of its own.
class TraceCapture {
public:
    // The members are constructed before this body runs, so the folder already exists when the
    // trace file is opened in it.
    TraceCapture() {
        InitTrace(tlAll, dir_.filePath(QStringLiteral("trace.log")), QStringLiteral(".old%"), 0,
                  false, false);
    }
    // The trace setting belongs to no object and would outlast this one. This body runs before
    // dir_ is destroyed, so tracing stops while its folder still exists.
    ~TraceCapture() { SetTraceLevel(tlNone); }
    QString Text() const {
        return QString::fromUtf8(ReadFile(dir_.filePath(QStringLiteral("trace.log"))));
    }

private:
    QTemporaryDir dir_;
};

// Default date of a stored row, and the base from which the date cases count their seconds. Its
// milliseconds are zero.
const TDateTime kStored = EncodeDateTime(2024, 3, 1, 10, 0, 0, 0);

class ProgFilesTest : public SqlFixture {
protected:
    void SetUp() override {
        // The base comes first because the rows and the transaction depend on it. A fatal failure
        // in SetUp keeps the test body from running, so no test works in a folder that was not
        // created.
        SqlFixture::SetUp();
        ASSERT_TRUE(local.isValid() && source.isValid());
    }

    // A row of EJECUTABLES; the content is stored compressed unless `raw` is given.
    void Store(const char* name, std::optional<QByteArray> version, const QByteArray& content,
               TDateTime fecha = kStored, const char* dependeDe = nullptr,
               std::optional<QByteArray> raw = std::nullopt) {
        auto sql = Sql(QStringLiteral(
            "insert into EJECUTABLES (EJEC_NOMBRE, EJEC_VERSION, EJEC_FECHA, EJEC_BINARY, "
            "DEPENDE_DE) values (:N, :V, :F, :B, :D)"));
        sql->ParamByName("N").SetAsString(QString::fromUtf8(name));
        // Without a version the parameter is left unassigned, which is not the same as passing an
        // empty string; DEPENDE_DE is treated in the same way below.
        if (version)
            sql->ParamByName("V").SetAsString(QString::fromUtf8(*version));
        sql->ParamByName("F").SetAsDateTime(fecha);
        // With `raw` given, `content` is ignored, so those callers pass an empty one.
        sql->ParamByName("B").SetAsBytes(raw ? *raw : ZlibCompressed(content));
        if (dependeDe)
            sql->ParamByName("D").SetAsString(QString::fromUtf8(dependeDe));
        // Nothing is committed here; a test that needs an inactive transaction commits tr itself.
        sql->ExecQuery();
    }

    QString Local(const QString& name) const { return local.filePath(name); }
    QString Source(const QString& name) const { return source.filePath(name); }
    // Hidden entries are included so that a leftover temporary file with a dot name would show up
    // too. The default order of QDir is by name, which the comparisons with several entries count
    // on.
    QStringList LocalEntries() const {
        return QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The defaults describe the simplest refresh: from the database, without dependents and
    // without a source folder. The parameters are not in the order ActualizarFichero takes them.
    qint32 Refresh(const QString& name, bool ignoreDatabase = false, bool noDependents = true,
                   const QString& sourceFolder = {}) {
        return ActualizarFichero(name, sourceFolder, local.path(), tr.get(), ignoreDatabase,
                                 noDependents);
    }

    QTemporaryDir local;
    QTemporaryDir source;
};

// ---------------------------------------------------------------------------------------------
// Comparison by version

struct VersionCase {
    // Becomes the end of the test name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* label;
    std::optional<QByteArray> localVersion; // nullopt: no local file; "": a file without version
    bool replaced;
};

// The fixture already is a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ProgFilesVersionTest : public ProgFilesTest,
                             public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProgFilesVersionTest, ReplacesTheLocalCopyWhenTheVersionsDiffer) {
    const VersionCase& c = GetParam();
    // The two programs differ in their text as well, so the bytes tell which one is on disk even
    // in the "current" case, where both versions are 2.0.0.
    const QByteArray stored = StandInProgram("2.0.0", "echo stored");
    const QByteArray old =
        c.localVersion ? StandInProgram(*c.localVersion, "echo local") : QByteArray();
    Store("PROG", "2.0.0", stored);
    if (c.localVersion)
        WriteFile(Local("prog"), old);

    // The name comes with a folder and in lower case, yet the row PROG is found and the file lands
    // as "prog" in the local folder: only the last part of the path counts.
    EXPECT_EQ(Refresh(QStringLiteral("/some/folder/prog")), 0);

    EXPECT_EQ(ReadFile(Local("prog")), c.replaced ? stored : old);
    if (c.replaced) {
        // The new copy takes the date of the row, not the moment of writing.
        EXPECT_EQ(Modified(Local("prog")), kStored);
        EXPECT_TRUE(IsExecutable(Local("prog")));
    }
    EXPECT_EQ(LocalEntries(), QStringList{"prog"}) << "no temporary file stays behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgFilesVersionTest,
    ::testing::Values(VersionCase{"missing", std::nullopt, true},
                      VersionCase{"older", QByteArray("1.9.9"), true},
                      // A copy whose version cannot be read is not judged by its date.
                      VersionCase{"unreadable", QByteArray(""), true},
                      VersionCase{"current", QByteArray("2.0.0"), false},
                      // Any difference replaces: the database decides which version runs.
                      VersionCase{"newer", QByteArray("3.0.0"), true}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// ---------------------------------------------------------------------------------------------
// Comparison by date (neither side states a version)

struct DateCase {
    // Seconds from the local file's time to the row's date; negative when the row is older.
    int secondsNewer;
    bool replaced;
};

class ProgFilesDateTest : public ProgFilesTest, public ::testing::WithParamInterface<DateCase> {};

// The distance counts in both directions: 10 seconds keep the local file and 11 replace it, but so
// do -11, where the stored file is the older one.
TEST_P(ProgFilesDateTest, ReplacesOnlyWhenTheDatesAreMoreThanTenSecondsApart) {
    const DateCase& c = GetParam();
    const TDateTime stored = IncSecond(kStored, c.secondsNewer);
    Store("DATOS.DAT", std::nullopt, "new data", stored);
    WriteFile(Local("datos.dat"), "old data");
    SetModified(Local("datos.dat"), kStored);

    Refresh(QStringLiteral("datos.dat"));

    EXPECT_EQ(ReadFile(Local("datos.dat")), c.replaced ? "new data" : "old data");
    // A file that is kept also keeps its time, which shows that it was not rewritten with the same
    // content.
    EXPECT_EQ(Modified(Local("datos.dat")), c.replaced ? stored : kStored);
    EXPECT_FALSE(IsExecutable(Local("datos.dat"))) << "data files get no execute permission";
}

INSTANTIATE_TEST_SUITE_P(Seconds, ProgFilesDateTest,
                         ::testing::Values(DateCase{5, false}, DateCase{10, false},
                                           DateCase{11, true}, DateCase{-11, true}));

TEST_F(ProgFilesTest, TracesTheComparison) {
    Store("PROG", "2.0.0", StandInProgram("2.0.0"));
    TraceCapture trace;
    Refresh(QStringLiteral("prog"));
    const QString text = trace.Text();
    // No local copy exists, so its version is traced as empty and its date as 01/01/1900. Each
    // line is looked for on its own: neither their order nor extra lines matter.
    for (const char* line :
         {"Versión de ", "El fichero actual no existe o no lleva información de versión.",
          "Fecha del fichero local (01/01/1900=no existe): 01/01/1900 00:00:00",
          "Abrir la tabla EJECUTABLES...", "...tabla EJECUTABLES abierto",
          "Versión fichero local:  / Versión fichero servidor: 2.0.0", "Copiar fichero de bd...",
          "...copiado"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
}

// ---------------------------------------------------------------------------------------------
// Names

TEST_F(ProgFilesTest, StoredNamesMustBeUpperCase) {
    // The exception has to come out of the insert itself, as no refresh is run.
    EXPECT_THROW(Store("prog", "1.0", StandInProgram("1.0")), EIBInterBaseError);
}

TEST_F(ProgFilesTest, FindsTheRowAndTheLocalCopyWhateverTheCase) {
    Store("PROG.BIN", "2.0", StandInProgram("2.0"));
    WriteFile(Local("Prog.bin"), StandInProgram("1.0"));

    Refresh(QStringLiteral("PROG.BIN"));

    // The content is replaced under the name already on disk. A second file called PROG.BIN would
    // show up in the listing below.
    EXPECT_EQ(ReadFile(Local("Prog.bin")), StandInProgram("2.0"));
    EXPECT_EQ(LocalEntries(), QStringList{"Prog.bin"});
}

// ---------------------------------------------------------------------------------------------
// Refusals and failures: the local copy is the old file or the whole new one, never a part

TEST_F(ProgFilesTest, RefusesAFolderThatCannotBeWritten) {
    Store("PROG", "2.0", StandInProgram("2.0"));
    const QString missing = local.filePath(QStringLiteral("missing"));
    // A try block instead of EXPECT_THROW, because the message is checked too. FAIL returns from
    // the test when nothing is thrown.
    try {
        ActualizarFichero(QStringLiteral("prog"), {}, missing, tr.get(), false, true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "NO SE PUEDE ACTUALIZAR EL EJECUTABLE EN LA CARPETA " + missing + ".");
    }
    // The refusal must not create the folder either.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(ProgFilesTest, RefusesAReadOnlyLocalCopy) {
    Store("PROG", "2.0", StandInProgram("2.0"));
    WriteFile(Local("prog"), StandInProgram("1.0"));
    // Done after the content is written, since WriteFile needs to open the file for writing.
    QFile::setPermissions(Local("prog"), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    try {
        Refresh(QStringLiteral("prog"));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QString::fromUtf8(
                      "NO SE PUEDE ACTUALIZAR EL FICHERO PROG PORQUE ALGUIEN LO ESTÀ USANDO."));
    }
    EXPECT_EQ(ReadFile(Local("prog")), StandInProgram("1.0"));
}

TEST_F(ProgFilesTest, ADamagedBlobLeavesTheOldFile) {
    // Keeps only the first 20 bytes, so the compressed stream ends before its data is complete.
    const QByteArray damaged = ZlibCompressed(StandInProgram("2.0")).left(20);
    Store("PROG", "2.0", {}, kStored, nullptr, damaged);
    WriteFile(Local("prog"), StandInProgram("1.0"));

    // The error reaches the caller; it is not reduced to a trace line.
    EXPECT_THROW(Refresh(QStringLiteral("prog")), EZDecompressionError);

    EXPECT_EQ(ReadFile(Local("prog")), StandInProgram("1.0"));
    EXPECT_EQ(LocalEntries(), QStringList{"prog"});
}

// A row that unpacks past the bound (a few hundred KB stored) fills neither the memory nor the
// disk: it is refused before anything is written, and the old copy stays.
TEST_F(ProgFilesTest, RefusesAFileLargerThanTheBoundAndWritesNothing) {
    // One above kMaxFicheroPrograma is the smallest size past the bound. Long runs of zeros
    // compress to very little, so the row itself stays small.
    Store("PROG", "2.0", {}, kStored, nullptr,
          ZlibPaddedWithZeros(StandInProgram("2.0"), kMaxFicheroPrograma + 1));
    WriteFile(Local("prog"), StandInProgram("1.0"));

    try {
        Refresh(QStringLiteral("prog"));
        // Unlike FAIL, this does not leave the test, so the checks on the local copy below still
        // run.
        ADD_FAILURE() << "no refusal";
    } catch (const EProgFileTooLarge& e) {
        EXPECT_EQ(e.Message(), "El fichero PROG guardado en la base de datos ocupa más de 256 MB "
                               "sin comprimir: no se actualiza.");
    }

    EXPECT_EQ(ReadFile(Local("prog")), StandInProgram("1.0"));
    EXPECT_EQ(LocalEntries(), QStringList{"prog"});
}

TEST_F(ProgFilesTest, AFailedWriteLeavesNoPartialFile) {
    // The local name is taken by a folder: writing the temporary file works, putting it in
    // place does not.
    Store("PROG", "2.0", StandInProgram("2.0"));
    ASSERT_TRUE(QDir(local.path()).mkdir(QStringLiteral("prog")));

    EXPECT_THROW(Refresh(QStringLiteral("prog")), EInOutError);

    EXPECT_TRUE(QFileInfo(Local("prog")).isDir());
    // The one entry is the folder made above: the temporary file was removed again after the
    // failed move.
    EXPECT_EQ(LocalEntries(), QStringList{"prog"});
}

// ---------------------------------------------------------------------------------------------
// Source folder

TEST_F(ProgFilesTest, TakesTheSourceCopyWhenTheDatabaseIsIgnored) {
    // Three different versions, 2.0 stored, 3.0 in the source folder and 1.0 local, so the result
    // shows which copy won.
    Store("PROG", "2.0", StandInProgram("2.0"));
    WriteFile(Source("prog"), StandInProgram("3.0"));
    WriteFile(Local("prog"), StandInProgram("1.0"));
    // The source has no execute permission, so the one found on the local copy was set by the
    // refresh and not carried over.
    QFile::setPermissions(Source("prog"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    Refresh(QStringLiteral("prog"), true, true, source.path());

    EXPECT_EQ(ReadFile(Local("prog")), StandInProgram("3.0"));
    EXPECT_TRUE(IsExecutable(Local("prog")));
}

TEST_F(ProgFilesTest, AFailedSourceCopyIsTracedAsAFailure) {
    WriteFile(Source("prog"), StandInProgram("3.0"));
    ASSERT_TRUE(QDir(local.path()).mkdir(QStringLiteral("prog")));
    TraceCapture trace;

    // The database is not ignored, but no row was stored, so the refresh goes on to the source
    // folder. A failed copy from there is only traced and still returns 0, while a failed write
    // from the database throws EInOutError.
    EXPECT_EQ(Refresh(QStringLiteral("prog"), false, true, source.path()), 0);

    const QString text = trace.Text();
    EXPECT_TRUE(text.contains("Copiar fichero de carpeta..."));
    EXPECT_TRUE(text.contains("(error  , 65001): No se ha podido copiar el fichero " +
                              Source("prog") + " a " + Local("prog") + ": "))
        << text.toStdString();
    EXPECT_FALSE(text.contains("...copiado"));
    EXPECT_EQ(LocalEntries(), QStringList{"prog"});
}

TEST_F(ProgFilesTest, WithoutTableOrSourceNothingHappens) {
    Exec({"drop table EJECUTABLES"});
    // Dependents are asked for as well, and the missing table raises nothing there either.
    EXPECT_EQ(Refresh(QStringLiteral("prog"), false, false), 0);
    EXPECT_TRUE(LocalEntries().isEmpty());
}

TEST_F(ProgFilesTest, StartsAndCommitsAnInactiveTransaction) {
    Store("PROG", "2.0", StandInProgram("2.0"));
    // Leaves the transaction inactive with the row already committed, so the refresh has to start
    // one itself and, as checked below, end it.
    tr->Commit();
    Refresh(QStringLiteral("prog"));
    EXPECT_FALSE(tr->Active());
    EXPECT_EQ(ReadFile(Local("prog")), StandInProgram("2.0"));
}

// ---------------------------------------------------------------------------------------------
// Dependent files

TEST_F(ProgFilesTest, RefreshesDependentsOneLevelDeep) {
    // The last argument names the row a file depends on, giving the chain PROG, LIB1.SO, LIB2.SO.
    // Refreshing PROG reaches LIB1.SO but not LIB2.SO.
    Store("PROG", "2.0", StandInProgram("2.0"));
    Store("LIB1.SO", "2.0", StandInProgram("2.0", "lib1"), kStored, "PROG");
    Store("LIB2.SO", "2.0", StandInProgram("2.0", "lib2"), kStored, "LIB1.SO");
    WriteFile(Local("lib1.so"), StandInProgram("1.0", "lib1"));

    Refresh(QStringLiteral("prog"), false, false);

    EXPECT_EQ(ReadFile(Local("prog")), StandInProgram("2.0"));
    EXPECT_EQ(ReadFile(Local("lib1.so")), StandInProgram("2.0", "lib1"))
        << "refreshed under its own name";
    EXPECT_EQ(LocalEntries(), QStringList({"lib1.so", "prog"})) << "dependents of dependents wait";
}

TEST_F(ProgFilesTest, NoDependentsRefreshesTheFileAlone) {
    Store("PROG", "2.0", StandInProgram("2.0"));
    Store("LIB1.SO", "2.0", StandInProgram("2.0", "lib1"), kStored, "PROG");
    // LIB1.SO has no local copy and would be fetched if dependents were followed, so its absence
    // is due to the flag.
    Refresh(QStringLiteral("prog"), false, true);
    EXPECT_EQ(LocalEntries(), QStringList{"prog"});
}

} // namespace
