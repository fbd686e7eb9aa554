#include "base/qelfileutils.h"

#include "base/qelsystem.h"
#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <QByteArrayMatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxVersionLength = 64;

// The marker is assembled at run time so that this code's own bytes never hold it: a program
// that only reads versions must not look as if it carried one.
QByteArray VersionMarker() {
    static const char body[] = "QELVO_FILE_VERSION";
    return QByteArray(body) + '=';
}

bool IsVersionChar(char c) {
    return c > ' ' && c < 127;
}

// The version text starting at `from` in `data` when it is well formed and complete in `data`;
// `incomplete` is set when `data` ends before the terminating NUL could be seen.
QByteArray VersionAt(const QByteArray& data, qsizetype from, bool& incomplete) {
    incomplete = false;
    qsizetype i = from;
    while (i < data.size() && i - from <= kMaxVersionLength && IsVersionChar(data[i]))
        ++i;
    const qsizetype length = i - from;
    if (length == 0 || length > kMaxVersionLength)
        return {};
    if (i == data.size()) {
        incomplete = true;
        return {};
    }
    if (data[i] != '\0')
        return {};
    return data.mid(from, length);
}

// Scans `length` bytes of the file from `from` (to its end when negative) in blocks read into one
// buffer; a block follows the tail of the previous one, so that a marker and its text are found
// across a block boundary. (A program file is large: nothing of it is copied beyond the read
// itself.)
QString ScanForVersion(QFile& file, qint64 from, qint64 length, qsizetype block) {
    if (!file.seek(from))
        return {};
    const QByteArray marker = VersionMarker();
    const QByteArrayMatcher matcher(marker);
    const qsizetype keep = marker.size() + kMaxVersionLength + 1;
    QByteArray buffer(keep + block, Qt::Uninitialized);
    qsizetype held = 0; // bytes of the previous block kept at the start of the buffer
    qint64 left = length < 0 ? std::numeric_limits<qint64>::max() : length;
    bool atEnd = false;
    while (!atEnd) {
        const qsizetype want = qsizetype(std::min<qint64>(block, left));
        const qint64 read = file.read(buffer.data() + held, want);
        if (read < 0)
            return {};
        left -= read;
        atEnd = read < want || left == 0;
        const qsizetype size = held + qsizetype(read);
        const QByteArray data = QByteArray::fromRawData(buffer.constData(), size);
        qsizetype at = 0;
        qsizetype resumeAt = -1; // where an undecided marker starts
        for (at = matcher.indexIn(data, at); at >= 0; at = matcher.indexIn(data, at + 1)) {
            bool incomplete = false;
            const QByteArray version = VersionAt(data, at + marker.size(), incomplete);
            if (!version.isEmpty())
                return QString::fromLatin1(version);
            if (incomplete && !atEnd) {
                resumeAt = at;
                break;
            }
        }
        // An undecided marker is at most `keep` bytes from the end: it starts the next round.
        const qsizetype tail = resumeAt >= 0 ? size - resumeAt : std::min(size, keep);
        std::memmove(buffer.data(), buffer.constData() + size - tail, size_t(tail));
        held = tail;
    }
    return {};
}

// The read-only data sections of a 64-bit little-endian ELF file, where a program's compiled-in
// texts lie (file offset and size of each, in file order, overlapping ones joined); none when the
// file is no such program or its headers do not hold together.
std::vector<std::pair<qint64, qint64>> ReadOnlyDataSections(QFile& file) {
    std::vector<std::pair<qint64, qint64>> sections;
    Elf64_Ehdr header;
    if (!file.seek(0) ||
        file.read(reinterpret_cast<char*>(&header), sizeof header) != qint64(sizeof header))
        return sections;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shnum >= SHN_LORESERVE)
        return sections;
    const qint64 fileSize = file.size();
    std::vector<Elf64_Shdr> headers(header.e_shnum);
    const qint64 bytes = qint64(headers.size() * sizeof(Elf64_Shdr));
    if (header.e_shoff > quint64(fileSize) || !file.seek(qint64(header.e_shoff)) ||
        file.read(reinterpret_cast<char*>(headers.data()), bytes) != bytes)
        return sections;
    for (const Elf64_Shdr& h : headers) {
        const bool readOnlyData = h.sh_type == SHT_PROGBITS && (h.sh_flags & SHF_ALLOC) &&
                                  !(h.sh_flags & (SHF_WRITE | SHF_EXECINSTR));
        if (readOnlyData && h.sh_size > 0 && h.sh_offset <= quint64(fileSize) &&
            h.sh_size <= quint64(fileSize) - h.sh_offset)
            sections.emplace_back(qint64(h.sh_offset), qint64(h.sh_size));
    }
    // Sections that overlap or touch are read as one: a crafted file may name the same bytes in
    // tens of thousands of headers, and no byte is then read twice.
    std::sort(sections.begin(), sections.end());
    std::vector<std::pair<qint64, qint64>> merged;
    for (const auto& [offset, size] : sections) {
        if (!merged.empty() && offset <= merged.back().first + merged.back().second) {
            auto& last = merged.back();
            last.second = std::max(last.second, offset + size - last.first);
        } else {
            merged.emplace_back(offset, size);
        }
    }
    return merged;
}

// A program's marker is a text of its read-only data: those sections are read first, in small
// blocks (the marker usually sits near the start of one), and the whole file only when they do
// not hold it.
QString FindEmbeddedVersion(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    constexpr qsizetype kSectionBlock = 64 << 10;
    for (const auto& [offset, size] : ReadOnlyDataSections(file)) {
        const QString version = ScanForVersion(file, offset, size, kSectionBlock);
        if (!version.isEmpty())
            return version;
    }
    return ScanForVersion(file, 0, -1, 1 << 20);
}

// The file-system date stamp at two-second resolution; -1 for a missing file.
qint64 FileStamp(const QString& fileName) {
    const qint64 seconds = FileAge(fileName);
    return seconds < 0 ? seconds : seconds - seconds % 2;
}

} // namespace

QString GetFileVers(const QString& fileName) {
    const QString version = FindEmbeddedVersion(fileName);
    if (version.isEmpty())
        Trace(tlWarning, QStringLiteral("GetFileVers: El fichero \"") + fileName +
                             QStringLiteral("\" no lleva información de versión."));
    return version;
}

int CompareVersions(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return -2;
    QStringView restA(a);
    QStringView restB(b);
    // Takes the part before the next "." and leaves the text after it.
    const auto cut = [](QStringView& rest) {
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        const QStringView part = dot < 0 ? rest : rest.left(dot);
        rest = dot < 0 ? QStringView() : rest.mid(dot + 1);
        return part.toString();
    };
    while (!restA.isEmpty() && !restB.isEmpty()) {
        int partA = 0;
        int partB = 0;
        if (!TryStrToInt(cut(restA), partA) || !TryStrToInt(cut(restB), partB))
            return -2;
        if (partA < partB)
            return -1;
        if (partA > partB)
            return 1;
    }
    return 0;
}

void RotateFile(const QString& fileName, const QString& pattern, int keepCount, bool changeExt) {
    // The trace writer rotates its files the same way; one algorithm serves both.
    RotateTraceFile(fileName, pattern, keepCount, changeExt);
}

TDateTime GetFileDateTime(const QString& fileName) {
    const qint64 stamp = FileStamp(fileName);
    return stamp < 0 ? TDateTime(0) : FileDateToDateTime(stamp);
}

int FileNameNumber(const QString& path) {
    const QString name = ExtractFileName(path);
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    int number = 0;
    if (underscore < 0 || !TryStrToInt(name.left(underscore), number))
        return -1;
    return number;
}

QString GetFileSymLink(const QString& fileName) {
    Trace(tlTrace, QStringLiteral("GetFileSymLink(") + fileName + QStringLiteral(")..."));
    QString result = fileName;
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        const QString target = info.symLinkTarget();
        if (!target.isEmpty())
            result = target;
    }
    Trace(tlTrace, QStringLiteral("...GetFileSymLink: ") + result);
    return result;
}

bool IsFolderWritable(const QString& folder) {
    const QString prefix = IncludeTrailingPathDelimiter(folder) + QStringLiteral("qelvotmp_");
    int n = 0;
    while (QFileInfo::exists(prefix + QString::number(n)))
        ++n;
    const QString probe = prefix + QString::number(n);
    {
        // NewOnly: a file that appeared meanwhile is someone else's and stays untouched.
        QFile file(probe);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
    }
    return QFile::remove(probe);
}

bool ForceFolder(const QString& path) {
    return ForceDirectories(path) || DirectoryExists(path);
}

QString JoinFolders(const QString& a, const QString& b, QChar delim) {
    if (delim.isNull())
        delim = QLatin1Char('\\');
    QString left = a;
    QString right = b;
    if (delim == QLatin1Char('/')) {
        left.replace(QLatin1Char('\\'), QLatin1Char('/'));
        right.replace(QLatin1Char('\\'), QLatin1Char('/'));
    } else if (delim == QLatin1Char('\\')) {
        left.replace(QLatin1Char('/'), QLatin1Char('\\'));
        right.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    if (left.endsWith(delim))
        left.chop(1);
    if (!left.isEmpty() && right.startsWith(delim))
        right.remove(0, 1);
    QString result;
    if (left.isEmpty())
        result = right;
    else if (right.isEmpty())
        result = left;
    else
        result = left + delim + right;
    Trace(tlTrace, QStringLiteral("JoinFolders(") + left + QLatin1Char(',') + right +
                       QStringLiteral("): ") + result);
    return result;
}

std::unique_ptr<QIODevice> OpenStdOrFileStream(const QString& name, bool forWriting) {
    if (name.isEmpty())
        return nullptr;
    const QString lower = name.toLower();
    int handle = -1;
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (lower == QLatin1String("std_output")) {
        handle = 1;
    } else if (lower == QLatin1String("std_error")) {
        handle = 2;
    } else if (lower == QLatin1String("std_input")) {
        handle = 0;
        mode = QIODevice::ReadOnly;
    }
    auto file = std::make_unique<QFile>();
    if (handle >= 0) {
        // Unbuffered, so that what is written reaches the handle at once.
        if (!file->open(handle, mode | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            throw EFOpenError(
                QStringLiteral("Cannot open file \"%1\". %2").arg(name, file->errorString()));
        return file;
    }
    file->setFileName(name);
    if (forWriting) {
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EFCreateError(
                QStringLiteral("Cannot create file \"%1\". %2").arg(name, file->errorString()));
    } else if (!file->open(QIODevice::ReadOnly)) {
        throw EFOpenError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(name, file->errorString()));
    }
    return file;
}

QString GetModuleFileNameStr(void* module) {
    if (!module)
        return {};
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    // The program itself has an empty name in the link map.
    if (!map->l_name || map->l_name[0] == '\0')
        return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(QFile::decodeName(map->l_name)).absoluteFilePath();
}

void WriteStringToStream(const QByteArray& bytes, QIODevice* stream) {
    if (!stream || bytes.isEmpty())
        return;
    if (stream->write(bytes) != bytes.size())
        throw EStreamError(QStringLiteral("Stream write error"));
}

void WriteStringToStream(const QString& s, QIODevice* stream) {
    if (!stream || s.isEmpty())
        return;
    WriteStringToStream(s.toUtf8(), stream);
}

QString GetEnvUserName() {
    return UserName();
}

QString GetWinComputerName() {
    return ComputerName();
}
