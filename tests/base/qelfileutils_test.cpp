// File, folder and system routines: program versions, backups, folders, paths and streams.
#include "base/qelfileutils.h"

#include "base/qelsystem.h"
#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <utility>
#include <vector>

// The test program carries a version of its own, as the real program does.
QEL_EMBED_FILE_VERSION("7.8.9-test")

namespace {

// Marker bytes assembled at run time: as literals they would be a version of this very program.
QByteArray Marked(const QByteArray& before, const QByteArray& version, const QByteArray& after) {
    return before + QByteArray("QELVO_FILE_") + QByteArray("VERSION=") + version + after;
}
// Built from a count and a character because QByteArray("\0") would stop at the NUL and come out
// empty. As the `after` argument of Marked it ends the version's text.
const QByteArray kNul(1, '\0');

// Gives every test its own temporary folder, with the trace log kept inside it so that messages
// can be checked as well as results.
class FileUtils : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs against a folder
        // that was not created.
        ASSERT_TRUE(dir_.isValid());
        tracePath_ = dir_.filePath("trace.log");
        InitTrace(tlAll, tracePath_, ".old%", 0, false, false);
    }
    // Runs before the fixture's members are destroyed, so tracing is off by the time dir_ removes
    // the folder that holds the log.
    void TearDown() override { SetTraceLevel(tlNone); }

    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Opening with WriteOnly truncates, so a test can reuse one name for several cases. The file
    // is flushed and closed when `f` goes out of scope, before the caller uses the returned path.
    QString WriteFile(const QString& name, const QByteArray& bytes) const {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Reads the whole log again on each call, so the text builds up over a test. A check inside a
    // loop needs something unique to its case, such as the file name.
    QString TraceText() const {
        QFile f(tracePath_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // setFileTime needs an open file, and ReadWrite opens it without truncating, so the content
    // survives. A failed ASSERT leaves just this helper; the calling test carries on.
    static void SetStamp(const QString& file, const QDateTime& when) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    QTemporaryDir dir_;
    QString tracePath_;
};

// ---- Program file versions ------------------------------------------------------------------

TEST_F(FileUtils, GetFileVersReadsTheMarkerAnywhereInTheFile) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString expected;
    };
    const QByteArray noise(3 << 20, '\x7f'); // more than one read block
    // The boundary case puts 1048566 filler bytes before the 19-byte marker, so 10 bytes of it
    // fall before the 1 MiB offset and 9 after. A search that looked at each block separately
    // would miss it. The first case passes an explicit length of 6 to keep the two NULs in its
    // prefix.
    const Case cases[] = {
        {"plain",
         Marked(QByteArray("\x7f"
                           "ELF\0\0",
                           6),
                "1.2.3.4", kNul + "tail"),
         "1.2.3.4"},
        {"after a large block", Marked(noise, "2.0", kNul), "2.0"},
        // The marker across the first block boundary.
        {"across a block boundary", Marked(QByteArray((1 << 20) - 10, 'x'), "3.1", kNul), "3.1"},
        // A marker without a version is passed over.
        {"empty marker first", Marked({}, {}, kNul) + Marked("..", "4.5", kNul), "4.5"},
    };
    for (const Case& c : cases) {
        const QString file = WriteFile("prog", c.bytes);
        EXPECT_EQ(GetFileVers(file), c.expected) << c.what;
    }
}

TEST_F(FileUtils, GetFileVersWithoutVersionGivesEmptyAndWarns) {
    struct Case {
        const char* what;
        QString file;
    };
    // All the files are written while this table is built, and each has its own name. The trace
    // check below can then not be satisfied by the warning of an earlier case.
    const Case cases[] = {
        {"no marker", WriteFile("plain.bin", QByteArray("just bytes\0", 11))},
        {"marker at the end, unterminated", WriteFile("cut.bin", Marked({}, "1.2", {}))},
        {"blank in the version", WriteFile("blank.bin", Marked({}, "1 2", kNul))},
        {"version too long", WriteFile("long.bin", Marked({}, QByteArray(65, '9'), kNul))},
        {"missing file", Path("absent.bin")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileVers(c.file), QString()) << c.what;
        EXPECT_TRUE(TraceText().contains("GetFileVers: El fichero \"" + c.file +
                                         "\" no lleva información de versión."))
            << c.what;
    }
}

// A small ELF file: its header, `body` from offset 64, and section headers naming
// `sections` (offset and size; each read-only data unless `writable`).
QByteArray Elf(const QByteArray& body, const std::vector<std::pair<quint64, quint64>>& sections,
               bool writable = false) {
    // Zeroed fields leave the section names out: there is no name table and every sh_name is 0.
    // Sections made here can be told apart by type, flags and position, but not by a name such as
    // .rodata.
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_shentsize = sizeof(Elf64_Shdr);
    // One more than `sections` for the null entry that ELF reserves at index 0. The largest use,
    // 65000 sections, gives 65001, which still fits the 16-bit field and stays below the reserved
    // range starting at 0xff00.
    h.e_shnum = quint16(sections.size() + 1);
    // The section headers come straight after the body, so offsets into `body` are counted from 64
    // and do not depend on how many sections there are.
    h.e_shoff = sizeof h + quint64(body.size());
    QByteArray bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes += body;
    bytes += QByteArray(sizeof(Elf64_Shdr), '\0'); // the null section
    for (const auto& [offset, size] : sections) {
        Elf64_Shdr s{};
        s.sh_type = SHT_PROGBITS;
        // SHF_WRITE is the one difference between the read-only and the writable variant, so a
        // case that sets it tests the flag alone.
        s.sh_flags = SHF_ALLOC | (writable ? SHF_WRITE : 0);
        s.sh_offset = offset;
        s.sh_size = size;
        bytes += QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
    }
    return bytes;
}

// Catches a program whose version is taken from the wrong bytes, or missed, now that a program
// file is searched by its sections first.
TEST_F(FileUtils, GetFileVersSearchesAProgramsReadOnlyDataFirstAndTheWholeFileAfter) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString expected;
    };
    // `code` is 4 + 19 + 3 + 1 = 27 bytes and fills offsets 64 to 90, so `data` starts at 91. Its
    // marker comes first in the file, so a result of 1.0 means the whole file was searched, and
    // 2.0-rodata means the section was searched first.
    const QByteArray code = Marked("code", "1.0", kNul);           // offsets 64 .. 64+code
    const QByteArray data = Marked("data...", "2.0-rodata", kNul); // right after it
    const quint64 dataAt = 64 + quint64(code.size());
    const quint64 past = 1u << 30;
    // In the cut section, 34 of the 37 bytes of `data` are left, ending in "2.0-roda" with no NUL.
    // That must not count as a version, so the search falls back to the whole file. In the
    // repeated case the file has 64 + 12 + 65001 * 64 = 4160140 bytes, and reading it once per
    // section would come to some 270 GB. In the last case the file is cut to 128 bytes, exactly
    // where e_shoff points.
    const Case cases[] = {
        {"the section's marker", Elf(code + data, {{dataAt, quint64(data.size())}}), "2.0-rodata"},
        {"no marker in the section: the whole file",
         Elf(code + QByteArray(40, 'd'), {{dataAt, 40}}), "1.0"},
        {"a writable section is not searched first",
         Elf(code + data, {{dataAt, quint64(data.size())}}, true), "1.0"},
        {"a section past the end of the file", Elf(code, {{past, 10}}), "1.0"},
        {"a section cut in its version's text",
         Elf(code + data, {{dataAt, quint64(data.size()) - 3}}), "1.0"},
        // Each byte is read once: tens of thousands of headers naming the whole file (a
        // crafted program) took minutes when every one was read again.
        {"sections that name the same bytes again and again",
         Elf("sin versión", std::vector<std::pair<quint64, quint64>>(
                                65000, {0, 64 + quint64(strlen("sin versión")) + 65001 * 64})),
         ""},
        {"section headers past the end of the file",
         Elf(code + data, {{dataAt, quint64(data.size())}}).left(64 + code.size() + data.size()),
         "1.0"},
    };
    for (const Case& c : cases) {
        const QString file = WriteFile("prog.elf", c.bytes);
        EXPECT_EQ(GetFileVers(file), c.expected) << c.what;
    }
}

TEST_F(FileUtils, TheRunningProgramCarriesItsEmbeddedVersion) {
    // The link is resolved first so that GetFileVers gets the program's real path. The expected
    // text is the one given to QEL_EMBED_FILE_VERSION above.
    EXPECT_EQ(GetFileVers(QFileInfo("/proc/self/exe").symLinkTarget()), "7.8.9-test");
}

TEST(CompareVersions, ComparesPartsAsNumbers) {
    struct Case {
        QString a, b;
        int expected;
    };
    // Parts are compared up to the end of the shorter version, so 1.2 equals 1.2.3. An empty or
    // non-numeric part gives -2, even when the parts before it are equal. Callers that test for a
    // result below zero would take such a version for an older one.
    const Case cases[] = {
        {"1.10", "1.9", 1},  {"1.9", "1.10", -1},   {"1.2", "1.2", 0},         {"1.2", "1.2.3", 0},
        {"1.2.3", "1.2", 0}, {"2", "10.0", -1},     {"1.2.a", "1.2.3", -2},    {"", "1.0", -2},
        {"1.0", "", -2},     {"1..2", "1.0.2", -2}, {"3.0.0.1", "3.0.0.0", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.expected)
            << c.a.toStdString() << " vs " << c.b.toStdString();
}

// ---- Backups and dates ----------------------------------------------------------------------

TEST_F(FileUtils, RotateFileReplacesTheOldestWhenAllBackupsExist) {
    const QString log = WriteFile("app.log", "new");
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // Backups other than 6 are stamped from 0 to 90 seconds after `base`, and 6 an hour before it.
    // Number 0 is the next oldest, so choosing the lowest number instead of the oldest date would
    // fail.
    for (int i = 0; i < 10; ++i) {
        const QString backup = WriteFile("app.log.old" + QString::number(i), "old");
        // Backup 6 is the oldest by far.
        SetStamp(backup, i == 6 ? base.addSecs(-3600) : base.addSecs(i * 10));
    }
    RotateFile(log, ".old%", 10, false);
    EXPECT_FALSE(QFileInfo::exists(log));
    QFile six(Path("app.log.old6"));
    ASSERT_TRUE(six.open(QIODevice::ReadOnly));
    EXPECT_EQ(six.readAll(), "new");
}

TEST_F(FileUtils, RotateFileTakesTheFirstFreeNumberWhateverTheDates) {
    const QString log = WriteFile("app.log", "new");
    for (int i = 0; i < 10; ++i)
        if (i != 3)
            WriteFile("app.log.old" + QString::number(i), "old");
    // With every number taken, this five-year-old backup would be the one replaced. The gap at 3
    // has to win over it.
    SetStamp(Path("app.log.old0"), QDateTime::currentDateTime().addYears(-5));
    RotateFile(log, ".old%", 10, false);
    QFile three(Path("app.log.old3"));
    ASSERT_TRUE(three.open(QIODevice::ReadOnly));
    EXPECT_EQ(three.readAll(), "new");
}

TEST_F(FileUtils, RotateFileNamesTheBackups) {
    struct Case {
        const char* what;
        QString pattern;
        int keep;
        bool changeExt;
        QString expected;
    };
    // A pattern without % gets the number at its end, and with nothing to keep the % is dropped
    // without a number. Each pattern gives different names, so backups left by one case do not
    // change the number chosen in the next.
    const Case cases[] = {
        {"pattern without %", ".bak", 3, false, "data.txt.bak0"},
        {"changed extension", ".v%", 3, true, "data.v0"},
        {"no backups kept", ".prev%", 0, false, "data.txt.prev"},
    };
    for (const Case& c : cases) {
        const QString file = WriteFile("data.txt", "x");
        RotateFile(file, c.pattern, c.keep, c.changeExt);
        EXPECT_FALSE(QFileInfo::exists(file)) << c.what;
        EXPECT_TRUE(QFileInfo::exists(Path(c.expected))) << c.what;
    }
    // Rotating a file that does not exist must neither raise nor leave a backup behind.
    RotateFile(Path("missing.txt"), ".old%", 3, false);
    EXPECT_FALSE(QFileInfo::exists(Path("missing.txt.old0")));
}

TEST_F(FileUtils, GetFileDateTimeIsTheLocalModificationTimeInTwoSecondSteps) {
    const QString file = WriteFile("stamp.txt", "x");
    // The odd second and the half second show the rounding: 31.5 goes down to 30, not to the
    // nearest even second. The QDateTime is in local time, as is the expected text.
    SetStamp(file, QDateTime(QDate(2023, 5, 17), QTime(10, 20, 31, 500)));
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", GetFileDateTime(file)),
              "2023/05/17 10:20:30.000");
    EXPECT_EQ(GetFileDateTime(Path("absent")), 0.0);
}

TEST(FileNameNumber, ReadsTheNumberBeforeTheFirstUnderscore) {
    struct Case {
        QString path;
        int expected;
    };
    // Just the last path component counts, so the 7 in /tmp/7_a/report.txt is ignored. The text
    // before the first underscore must be all digits and not empty; otherwise the result is -1.
    const Case cases[] = {
        {"12_report.txt", 12}, {"/tmp/3_x/12_report.txt", 12},
        {"report.txt", -1},    {"/tmp/7_a/report.txt", -1},
        {"a1_b.txt", -1},      {"_1.txt", -1},
        {"5_6_7.txt", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNameNumber(c.path), c.expected) << c.path.toStdString();
}

// ---- Folders and links ----------------------------------------------------------------------

TEST_F(FileUtils, GetFileSymLinkFollowsOneLink) {
    const QString target = WriteFile("real.bin", "x");
    ASSERT_TRUE(QFile::link(target, Path("link.bin")));
    EXPECT_EQ(GetFileSymLink(Path("link.bin")), target);
    // A path that is not a link comes back unchanged, so callers need not check first.
    EXPECT_EQ(GetFileSymLink(target), target);
    EXPECT_TRUE(TraceText().contains("GetFileSymLink(" + Path("link.bin") + ")..."));
    EXPECT_TRUE(TraceText().contains("...GetFileSymLink: " + target));
}

TEST_F(FileUtils, IsFolderWritableProbesWithTheFirstFreeNumber) {
    WriteFile("qelvotmp_0", "keep0");
    WriteFile("qelvotmp_1", "keep1");
    EXPECT_TRUE(IsFolderWritable(dir_.path()));
    EXPECT_TRUE(IsFolderWritable(dir_.path() + "/"));
    // The probe file must be gone again, and the two files that already had its first names must
    // still be there. Their content is checked below, since a probe that truncated an existing
    // file would leave this list the same.
    const QStringList left = QDir(dir_.path()).entryList({"qelvotmp_*"}, QDir::Files);
    EXPECT_EQ(left, QStringList({"qelvotmp_0", "qelvotmp_1"}));
    QFile zero(Path("qelvotmp_0"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly));
    EXPECT_EQ(zero.readAll(), "keep0");
}

TEST_F(FileUtils, IsFolderWritableIsFalseWhereNothingCanBeCreated) {
    // /proc refuses new files even to the super-user.
    EXPECT_FALSE(IsFolderWritable("/proc"));
    EXPECT_FALSE(IsFolderWritable(Path("missing/folder")));
    // Asking about a missing folder must not create it as a side effect.
    EXPECT_FALSE(QFileInfo::exists(Path("missing")));
}

TEST_F(FileUtils, ForceFolderCreatesMissingParents) {
    const QString deep = Path("a/b/c");
    EXPECT_TRUE(ForceFolder(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(ForceFolder(deep)); // already there
}

TEST_F(FileUtils, JoinFoldersNormalisesDelimiters) {
    struct Case {
        QString a, b;
        QChar delim;
        QString expected;
    };
    // A null delimiter leaves the existing ones as they are, while a given one replaces both
    // slashes and backslashes. When one side is empty the other keeps its leading delimiter, as in
    // "\sub". In the double case "a//" becomes "a/" and "//b" becomes "/b", and the joining
    // delimiter makes three.
    const Case cases[] = {
        {"C:\\data\\", "\\sub", QChar(), "C:\\data\\sub"},
        {"C:\\data\\", "\\sub", u'/', "C:/data/sub"},
        {"", "\\sub", QChar(), "\\sub"},
        {"/srv/x", "", u'/', "/srv/x"},
        {"/srv/x/", "y/z", u'/', "/srv/x/y/z"},
        {"a/b", "c", u'\\', "a\\b\\c"},
        // Only one delimiter is dropped on each side.
        {"a//", "//b", u'/', "a///b"},
        {"", "", u'/', ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinFolders(c.a, c.b, c.delim), c.expected)
            << c.a.toStdString() << " + " << c.b.toStdString();
    EXPECT_TRUE(TraceText().contains("JoinFolders(C:/data,sub): C:/data/sub"));
}

// ---- Streams and modules --------------------------------------------------------------------

TEST_F(FileUtils, OpenStdOrFileStreamOpensFilesForWritingAndReading) {
    EXPECT_EQ(OpenStdOrFileStream("", true), nullptr);
    // Longer than the new text, so any of it left over would show that the file was not truncated.
    const QString file = WriteFile("out.txt", "old content that goes");
    {
        // The inner block destroys the stream, which flushes and closes the file before it is read
        // back.
        auto out = OpenStdOrFileStream(file, true);
        ASSERT_NE(out, nullptr);
        WriteStringToStream(QStringLiteral("año"), out.get());
        // A null string adds no bytes and a null stream is ignored, so the file ends up with just
        // the four UTF-8 bytes of "año", without a length prefix or terminator.
        WriteStringToStream(QString(), out.get());
        WriteStringToStream(QStringLiteral("x"), nullptr);
    }
    auto in = OpenStdOrFileStream(file, false);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->readAll(), QStringLiteral("año").toUtf8());
}

TEST_F(FileUtils, OpenStdOrFileStreamRaisesTheFileStreamErrors) {
    // The parent folder is missing too, so creating the file fails as well as opening it. One path
    // serves both error types.
    const QString missing = Path("none/x.txt");
    try {
        OpenStdOrFileStream(missing, false);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        // Just the start is compared, because the system's own reason follows and its wording can
        // vary.
        EXPECT_TRUE(e.Message().startsWith("Cannot open file \"" + missing + "\". "));
    }
    try {
        OpenStdOrFileStream(missing, true);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot create file \"" + missing + "\". "));
    }
}

TEST(OpenStdOrFileStream, StandardOutputByNameInAnyCase) {
    for (const char* name : {"STD_OUTPUT", "std_output", "Std_Output"}) {
        testing::internal::CaptureStdout();
        {
            // The flag asks for reading, yet the stream must be writable: for the standard names
            // the name decides the direction. The std_input case below does the reverse. The block
            // ends the stream's life before the captured text is collected.
            auto out = OpenStdOrFileStream(name, false);
            ASSERT_NE(out, nullptr);
            WriteStringToStream(QStringLiteral("hola ") + name, out.get());
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("hola ") + name);
    }
    testing::internal::CaptureStderr();
    // The temporary stream lives until the end of this statement, so it is already destroyed when
    // the captured text is read.
    WriteStringToStream(QStringLiteral("error"), OpenStdOrFileStream("STD_ERROR", false).get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error");
    auto in = OpenStdOrFileStream("std_input", true);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->isReadable());
}

TEST(GetModuleFileNameStr, NamesTheProgramAndItsLibraries) {
    EXPECT_EQ(GetModuleFileNameStr(nullptr), QString());
    // A null name gives a handle to the main program itself, which must be reported with the same
    // path as /proc/self/exe.
    void* self = dlopen(nullptr, RTLD_LAZY);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetModuleFileNameStr(self), QFileInfo("/proc/self/exe").symLinkTarget());
    dlclose(self);
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so the test loads
    // nothing new. It still adds a reference, which the dlclose below gives back.
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    const QString name = GetModuleFileNameStr(libc);
    EXPECT_TRUE(name.startsWith('/') && name.endsWith("libc.so.6")) << name.toStdString();
    dlclose(libc);
}

TEST(MachineNames, AreTheSystemServices) {
    EXPECT_EQ(GetEnvUserName(), UserName());
    EXPECT_EQ(GetWinComputerName(), ComputerName());
    // The comparisons above would also hold if both sides were empty, so the computer name is
    // checked for content as well.
    EXPECT_FALSE(GetWinComputerName().isEmpty());
}

} // namespace
