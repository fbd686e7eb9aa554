#include "platform/sheet/sheetzip.h"

#include "platform/rtl/savefile.h"
#include "platform/sheet/workbook.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <deque>
#include <zip.h>

namespace {

struct ZipDeleter {
    void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
using ZipOwner = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipSourceDeleter {
    void operator()(zip_source_t* s) const noexcept { zip_source_free(s); }
};
using ZipSourceOwner = std::unique_ptr<zip_source_t, ZipSourceDeleter>;

struct ZipFileDeleter {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using ZipFileOwner = std::unique_ptr<zip_file_t, ZipFileDeleter>;

struct ZipErrorGuard {
    zip_error_t error;
    ZipErrorGuard() { zip_error_init(&error); }
    ~ZipErrorGuard() { zip_error_fini(&error); }
    QString Text() { return QString::fromUtf8(zip_error_strerror(&error)); }
};

// Entries larger than this are refused rather than unpacked into memory: the sheet of a real
// workbook is far smaller, and a few megabytes of package must not unpack to gigabytes.
constexpr zip_uint64_t MaxEntrySize = zip_uint64_t(256) << 20;

} // namespace

struct TsZipReader::Impl {
    QByteArray bytes; // the buffer a package read from bytes stands on
    ZipOwner zip;
};

TsZipReader::TsZipReader() : d_(std::make_unique<Impl>()) {}
TsZipReader::TsZipReader(TsZipReader&&) noexcept = default;
TsZipReader& TsZipReader::operator=(TsZipReader&&) noexcept = default;
TsZipReader::~TsZipReader() = default;

TsZipReader TsZipReader::FromFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    TsZipReader reader = FromBytes(file.readAll());
    return reader;
}

TsZipReader TsZipReader::FromBytes(const QByteArray& package) {
    TsZipReader reader;
    reader.d_->bytes = package;
    ZipErrorGuard err;
    ZipSourceOwner source(zip_source_buffer_create(
        reader.d_->bytes.constData(), zip_uint64_t(reader.d_->bytes.size()), 0, &err.error));
    if (!source)
        throw ESpreadsheetError(QStringLiteral("Cannot read the package: %1").arg(err.Text()));
    zip_t* zip = zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, &err.error);
    if (!zip)
        throw ESpreadsheetError(
            QStringLiteral("The file is not a valid zip package: %1").arg(err.Text()));
    source.release(); // the archive owns it now
    reader.d_->zip.reset(zip);
    return reader;
}

QStringList TsZipReader::EntryNames() const {
    QStringList names;
    const zip_int64_t n = zip_get_num_entries(d_->zip.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(d_->zip.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (name)
            names << QString::fromUtf8(name);
    }
    return names;
}

bool TsZipReader::HasEntry(const QString& name) const {
    return zip_name_locate(d_->zip.get(), name.toUtf8().constData(), 0) >= 0;
}

namespace {
// Unpacks one entry chunk by chunk; `sink` takes each chunk. False when it is missing or damaged.
template <class Sink> bool Unpack(zip_t* zip, const QString& name, Sink&& sink, QString* error) {
    const zip_int64_t index = zip_name_locate(zip, name.toUtf8().constData(), 0);
    if (index < 0) {
        if (error)
            *error = QStringLiteral("The package has no part \"%1\".").arg(name);
        return false;
    }
    zip_stat_t st;
    if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > MaxEntrySize) {
        if (error)
            *error = QStringLiteral("The part \"%1\" is too large.").arg(name);
        return false;
    }
    ZipFileOwner file(zip_fopen_index(zip, zip_uint64_t(index), 0));
    if (!file) {
        if (error)
            *error = QStringLiteral("Cannot unpack the part \"%1\": %2")
                         .arg(name, QString::fromUtf8(zip_strerror(zip)));
        return false;
    }
    char buffer[65536];
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (error)
                *error = QStringLiteral("Cannot unpack the part \"%1\": %2")
                             .arg(name, QString::fromUtf8(zip_file_strerror(file.get())));
            return false;
        }
        if (got == 0)
            break;
        total += zip_uint64_t(got);
        if (total > MaxEntrySize) {
            if (error)
                *error = QStringLiteral("The part \"%1\" is too large.").arg(name);
            return false;
        }
        if (!sink(buffer, got)) {
            if (error)
                *error = QStringLiteral("Cannot store the part \"%1\".").arg(name);
            return false;
        }
    }
    return true;
}
} // namespace

QByteArray TsZipReader::ReadEntry(const QString& name) const {
    QByteArray data;
    QString error;
    if (!Unpack(
            d_->zip.get(), name,
            [&](const char* p, zip_int64_t n) {
                data.append(p, qsizetype(n));
                return true;
            },
            &error))
        throw ESpreadsheetError(error);
    return data;
}

bool TsZipReader::ExtractTo(const QString& name, QIODevice& stream) const noexcept {
    try {
        return Unpack(
            d_->zip.get(), name,
            [&](const char* p, zip_int64_t n) { return stream.write(p, n) == n; }, nullptr);
    } catch (...) {
        return false;
    }
}

struct TsZipWriter::Impl {
    struct Entry {
        QString name;
        QByteArray data;
        bool stored;
    };
    std::deque<Entry> entries;
};

TsZipWriter::TsZipWriter() : d_(std::make_unique<Impl>()) {}
TsZipWriter::~TsZipWriter() = default;

void TsZipWriter::AddEntry(const QString& name, QByteArray data, bool stored) {
    if (HasEntry(name))
        throw ESpreadsheetError(QStringLiteral("The package already has a part \"%1\".").arg(name));
    d_->entries.push_back({name, std::move(data), stored});
}

void TsZipWriter::AddEntry(const QString& name, QIODevice& stream) {
    if (!stream.seek(0))
        throw ESpreadsheetError(QStringLiteral("Cannot rewind the part \"%1\".").arg(name));
    AddEntry(name, stream.readAll());
}

bool TsZipWriter::HasEntry(const QString& name) const {
    for (const auto& e : d_->entries)
        if (e.name == name)
            return true;
    return false;
}

QByteArray TsZipWriter::Finish() {
    ZipErrorGuard err;
    ZipSourceOwner target(zip_source_buffer_create(nullptr, 0, 0, &err.error));
    if (!target)
        throw ESpreadsheetError(QStringLiteral("Cannot create the package: %1").arg(err.Text()));
    ZipOwner zip(zip_open_from_source(target.get(), ZIP_TRUNCATE, &err.error));
    if (!zip)
        throw ESpreadsheetError(QStringLiteral("Cannot create the package: %1").arg(err.Text()));
    // The archive owns the source now; one more reference keeps it past zip_close, so its bytes
    // can be read back, and our owner drops that reference.
    zip_source_keep(target.get());
    auto fail = [&](const QString& what) {
        throw ESpreadsheetError(QStringLiteral("Cannot write the package (%1): %2")
                                    .arg(what, QString::fromUtf8(zip_strerror(zip.get()))));
    };
    for (const auto& e : d_->entries) {
        zip_source_t* src =
            zip_source_buffer(zip.get(), e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!src)
            fail(e.name);
        const zip_int64_t index =
            zip_file_add(zip.get(), e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            fail(e.name);
        }
        if (zip_set_file_compression(zip.get(), zip_uint64_t(index),
                                     e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     e.stored ? 0 : 6) != 0)
            fail(e.name);
    }
    if (zip_close(zip.get()) != 0)
        fail(QStringLiteral("close"));
    zip.release(); // closed and freed by zip_close

    QByteArray out;
    if (zip_source_open(target.get()) != 0)
        throw ESpreadsheetError(QStringLiteral("Cannot read back the package."));
    char buffer[65536];
    zip_int64_t got;
    while ((got = zip_source_read(target.get(), buffer, sizeof buffer)) > 0)
        out.append(buffer, qsizetype(got));
    zip_source_close(target.get());
    if (got < 0)
        throw ESpreadsheetError(QStringLiteral("Cannot read back the package."));
    return out;
}

void TsZipWriter::FinishToFile(const QString& fileName) {
    const QByteArray bytes = Finish();
    TAtomicFile file(fileName);
    if (!file.Open())
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.ErrorString()));
    file.Device()->write(bytes);
    if (!file.Commit())
        throw EFCreateError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.ErrorString()));
}
