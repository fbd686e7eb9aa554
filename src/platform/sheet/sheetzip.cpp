/*
 * Reads and writes zip packages in memory through libzip. A reader stands on a byte buffer and
 * unpacks entries by name, in chunks, through Unpack, which caps the size of each; KeepTo and
 * ChargeKept also count against one total per reader. A writer only collects entries, as bytes or
 * as borrowed streams, and nothing is compressed until Finish builds the archive in a memory
 * source and reads it back. Streams given to AddEntry must therefore live until Finish has
 * returned. FinishToFile puts the same bytes on disk through an atomic file.
 */
#include "platform/sheet/sheetzip.h"

#include "platform/rtl/savefile.h"
#include "platform/sheet/workbook.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <deque>
#include <zip.h>

namespace {

// Discarding frees the handle without writing anything, so an archive left half built by an
// exception is simply dropped. A successful zip_close frees the handle itself, and the owner must
// then be released.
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
    // The C string belongs to the error object; the QString is a copy and may outlive the guard.
    QString Text() { return QString::fromUtf8(zip_error_strerror(&error)); }
};

// Entries larger than this are refused rather than unpacked into memory: the sheet of a real
// workbook is far smaller, and a few megabytes of package must not unpack to gigabytes.
constexpr zip_uint64_t MaxEntrySize = zip_uint64_t(256) << 20;
// What the parts and texts a reading keeps beyond itself may come to together: the stores hold
// them as long as the workbook lives, and a save writes them all again.
constexpr zip_uint64_t MaxKeptTotal = zip_uint64_t(256) << 20;

QString KeptBudgetMessage(const QString& part) {
    return QString::fromUtf8("Hoja de cálculo demasiado grande: los gráficos, imágenes y objetos "
                             "que se conservan del paquete pasan de 256 MiB (parte \"%1\").")
        .arg(part);
}

} // namespace

struct TsZipReader::Impl {
    QByteArray bytes; // the buffer a package read from bytes stands on
    // Declared after bytes so that it is destroyed first: the archive's source reads from that
    // buffer without owning it.
    ZipOwner zip;
    zip_uint64_t kept = 0; // bytes kept beyond the reading so far
};

TsZipReader::TsZipReader() : d_(std::make_unique<Impl>()) {}
// A moved-from reader has no Impl, so it can only be assigned to or destroyed; its other methods
// would dereference null.
TsZipReader::TsZipReader(TsZipReader&&) noexcept = default;
TsZipReader& TsZipReader::operator=(TsZipReader&&) noexcept = default;
TsZipReader::~TsZipReader() = default;

// The whole file is taken into memory, so the reader no longer needs it once this returns.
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
    // The 0 tells libzip not to free the buffer, which it reads in place. The bytes are put in the
    // Impl first because moving the reader moves only the Impl pointer, and the address given here
    // stays valid.
    ZipSourceOwner source(zip_source_buffer_create(
        reader.d_->bytes.constData(), zip_uint64_t(reader.d_->bytes.size()), 0, &err.error));
    if (!source)
        throw ESpreadsheetError(QStringLiteral("Cannot read the package: %1").arg(err.Text()));
    // ZIP_CHECKCONS adds consistency checks to the opening. A failed open does not take the source
    // over, so its owner still frees it when the exception leaves.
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
        // An entry whose name cannot be had gives null and is skipped, so the list can be shorter
        // than n.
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
// Told apart because the callers differ: ReadEntry throws on all but Done, ExtractTo answers false
// to them, and KeepTo throws on the size limits and on NotStored but answers false to Missing and
// Failed.
enum class UnpackResult { Done, Missing, TooLarge, OverLimit, Failed, NotStored };

// Unpacks one entry chunk by chunk; `sink` takes each chunk. An entry past MaxEntrySize is
// TooLarge, one past `limit` (at most MaxEntrySize) OverLimit.
template <class Sink>
UnpackResult Unpack(zip_t* zip, const QString& name, zip_uint64_t limit, Sink&& sink,
                    QString* error, zip_uint64_t* unpacked = nullptr) {
    // Called only with a size above the limit. With 10 MiB left, an entry of 20 MiB is OverLimit
    // and one of 300 MiB TooLarge. OverLimit sets no error text, so a caller that passes a smaller
    // limit must word its own.
    auto tooLarge = [&](zip_uint64_t size) {
        if (size > MaxEntrySize) {
            if (error)
                *error = QStringLiteral("The part \"%1\" is too large.").arg(name);
            return UnpackResult::TooLarge;
        }
        return UnpackResult::OverLimit;
    };
    const zip_int64_t index = zip_name_locate(zip, name.toUtf8().constData(), 0);
    if (index < 0) {
        if (error)
            *error = QStringLiteral("The package has no part \"%1\".").arg(name);
        return UnpackResult::Missing;
    }
    zip_stat_t st;
    // The recorded size refuses a large entry before any unpacking. It may be absent or untrue, so
    // the loop below counts the real bytes as well.
    if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > limit)
        return tooLarge(st.size);
    ZipFileOwner file(zip_fopen_index(zip, zip_uint64_t(index), 0));
    if (!file) {
        if (error)
            *error = QStringLiteral("Cannot unpack the part \"%1\": %2")
                         .arg(name, QString::fromUtf8(zip_strerror(zip)));
        return UnpackResult::Failed;
    }
    char buffer[65536];
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (error)
                *error = QStringLiteral("Cannot unpack the part \"%1\": %2")
                             .arg(name, QString::fromUtf8(zip_file_strerror(file.get())));
            return UnpackResult::Failed;
        }
        if (got == 0)
            break;
        // Counted before the sink sees the chunk, so the sink never receives more than limit bytes
        // in all; an entry of exactly limit bytes passes.
        total += zip_uint64_t(got);
        if (total > limit)
            return tooLarge(total);
        if (!sink(buffer, got)) {
            if (error)
                *error = QStringLiteral("Cannot store the part \"%1\".").arg(name);
            return UnpackResult::NotStored;
        }
    }
    if (unpacked)
        *unpacked = total;
    return UnpackResult::Done;
}
} // namespace

// The limit is MaxEntrySize itself, so OverLimit cannot occur and each failure has filled in the
// error text that is thrown.
QByteArray TsZipReader::ReadEntry(const QString& name) const {
    QByteArray data;
    QString error;
    if (Unpack(
            d_->zip.get(), name, MaxEntrySize,
            [&](const char* p, zip_int64_t n) {
                data.append(p, qsizetype(n));
                return true;
            },
            &error) != UnpackResult::Done)
        throw ESpreadsheetError(error);
    return data;
}

// Exceptions become false too, including one thrown by the stream. On false the stream may already
// hold the first chunks of the entry. Nothing is charged to the kept total.
bool TsZipReader::ExtractTo(const QString& name, QIODevice& stream) const noexcept {
    try {
        return Unpack(
                   d_->zip.get(), name, MaxEntrySize,
                   [&](const char* p, zip_int64_t n) { return stream.write(p, n) == n; },
                   nullptr) == UnpackResult::Done;
    } catch (...) {
        return false;
    }
}

bool TsZipReader::KeepTo(const QString& name, QIODevice& stream) const {
    QString error;
    zip_uint64_t unpacked = 0;
    // ChargeKept adds before it checks, so kept can lie above the maximum; without the min the
    // unsigned subtraction would wrap to a huge allowance. With 200 MiB kept, 56 MiB are left;
    // with 300 MiB, none.
    const zip_uint64_t left = MaxKeptTotal - std::min(d_->kept, MaxKeptTotal);
    const UnpackResult result = Unpack(
        d_->zip.get(), name, std::min(left, MaxEntrySize),
        [&](const char* p, zip_int64_t n) { return stream.write(p, n) == n; }, &error, &unpacked);
    switch (result) {
    case UnpackResult::Done:
        // Charged only for a part that arrived whole; the other results leave the total as it was.
        d_->kept += unpacked;
        return true;
    case UnpackResult::TooLarge:
        throw ESpreadsheetError(error);
    case UnpackResult::NotStored: // a full disk loses no part without a word
        throw ESpreadsheetError(error + u' ' + stream.errorString());
    case UnpackResult::OverLimit:
        throw ESpreadsheetError(KeptBudgetMessage(name));
    // The error text is dropped here: the caller learns only that the part was not kept, and the
    // reading can go on.
    case UnpackResult::Missing:
    case UnpackResult::Failed:
        break;
    }
    return false;
}

// Counts bytes kept by other means than KeepTo, against the same total. A negative size counts as
// 0, and exactly 256 MiB still passes. A charge that throws stays counted, so later ones fail too.
// The method can be const because the total lives behind the Impl pointer.
void TsZipReader::ChargeKept(qint64 bytes, const QString& part) const {
    d_->kept += zip_uint64_t(std::max<qint64>(bytes, 0));
    if (d_->kept > MaxKeptTotal)
        throw ESpreadsheetError(KeptBudgetMessage(part));
}

struct TsZipWriter::Impl {
    struct Entry {
        QString name;
        QByteArray data;
        QIODevice* stream = nullptr; // read while the package is written, instead of data
        bool stored = false;
    };
    // Kept in the order of adding, which is the order in the archive.
    std::deque<Entry> entries;
    QSet<QString> names;

    // Both AddEntry forms come through here, so a duplicate name throws before either container
    // has changed.
    void Add(Entry entry) {
        if (names.contains(entry.name))
            throw ESpreadsheetError(
                QStringLiteral("The package already has a part \"%1\".").arg(entry.name));
        names.insert(entry.name);
        entries.push_back(std::move(entry));
    }
};

TsZipWriter::TsZipWriter() : d_(std::make_unique<Impl>()) {}
TsZipWriter::~TsZipWriter() = default;

void TsZipWriter::AddEntry(const QString& name, QByteArray data, bool stored) {
    d_->Add({name, std::move(data), nullptr, stored});
}

// Only the pointer is kept and nothing is read yet: the part gets what the stream holds when
// Finish runs. It is deflated, since stored is false.
void TsZipWriter::AddEntry(const QString& name, QIODevice& stream) {
    d_->Add({name, {}, &stream, false});
}

bool TsZipWriter::HasEntry(const QString& name) const {
    return d_->names.contains(name);
}

namespace {
// A part that libzip reads from its stream while it writes the package: the stream is opened
// (when closed) and rewound at the start of the reading and closed again at its end.
struct StreamSource {
    QIODevice* device = nullptr;
    QString name;
    bool openedHere = false;
    QString error; // why the stream could not be read
};

// libzip calls this one function for each step of a source, with userdata pointing to the
// StreamSource that Finish made. An exception must not pass through C code, so it ends as -1. The
// stream's own message is left in error, because libzip's error answer carries only numbers;
// Finish looks for it when zip_close fails.
zip_int64_t ReadStreamSource(void* userdata, void* data, zip_uint64_t len,
                             zip_source_cmd_t cmd) noexcept {
    auto* s = static_cast<StreamSource*>(userdata);
    try {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_OPEN:
            if (!s->device->isOpen()) {
                if (!s->device->open(QIODevice::ReadOnly)) {
                    s->error = s->device->errorString();
                    return -1;
                }
                // Remembered so that the close step leaves open a stream that the caller had
                // opened, though its position will have moved.
                s->openedHere = true;
            }
            if (!s->device->seek(0)) {
                s->error = s->device->errorString();
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            // The request is capped at 1 GiB so that it fits the signed length. A shorter answer
            // is allowed: libzip asks again until it gets 0, the end of the part.
            const qint64 got = s->device->read(static_cast<char*>(data),
                                               qint64(std::min<zip_uint64_t>(len, 1u << 30)));
            if (got < 0)
                s->error = s->device->errorString();
            return got < 0 ? -1 : got;
        }
        case ZIP_SOURCE_CLOSE:
            if (s->openedHere) {
                s->device->close();
                s->openedHere = false;
            }
            return 0;
        case ZIP_SOURCE_STAT: {
            if (len < sizeof(zip_stat_t))
                return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zip_uint64_t(std::max<qint64>(s->device->size(), 0));
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        // The pair is libzip's code and a system error number, 0 because there is none to give.
        case ZIP_SOURCE_ERROR: {
            if (len < 2 * sizeof(int))
                return -1;
            int* codes = static_cast<int*>(data);
            codes[0] = ZIP_ER_READ;
            codes[1] = 0;
            return 2 * sizeof(int);
        }
        // Nothing to free: the StreamSource belongs to the deque in Finish and the device to the
        // caller.
        case ZIP_SOURCE_FREE:
            return 0;
        default:
            return -1;
        }
    } catch (...) {
        return -1;
    }
}
} // namespace

QByteArray TsZipWriter::Finish() {
    // Before the archive: freeing it may still close a source that reads one of them.
    std::deque<StreamSource> streams;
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
    // Always throws, so the code after a call may rely on the check before it. The text comes from
    // the archive, which must still be owned at that moment.
    auto fail = [&](const QString& what) {
        throw ESpreadsheetError(QStringLiteral("Cannot write the package (%1): %2")
                                    .arg(what, QString::fromUtf8(zip_strerror(zip.get()))));
    };
    for (const auto& e : d_->entries) {
        // Neither kind of source copies its data: they point into the entry or at its stream, and
        // the reading waits for zip_close. The entries must stay unchanged until then.
        zip_source_t* src =
            e.stream
                ? zip_source_function(
                      zip.get(), &ReadStreamSource,
                      &streams.emplace_back(StreamSource{e.stream, e.name, false, {}}))
                : zip_source_buffer(zip.get(), e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!src)
            fail(e.name);
        const zip_int64_t index =
            zip_file_add(zip.get(), e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        // The archive takes the source over only when the add succeeds; after a failure it has to
        // be freed by hand.
        if (index < 0) {
            zip_source_free(src);
            fail(e.name);
        }
        // A stored part goes in byte for byte, as OpenDocument wants of its "mimetype" entry; the
        // others are deflated at level 6.
        if (zip_set_file_compression(zip.get(), zip_uint64_t(index),
                                     e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     e.stored ? 0 : 6) != 0)
            fail(e.name);
    }
    // Compression and the reading of the streams happen here. On failure the archive stays open
    // and its owner discards it. A message left by a stream is preferred, as libzip would report
    // just a read error without naming the part.
    if (zip_close(zip.get()) != 0) {
        for (const StreamSource& s : streams)
            if (!s.error.isEmpty())
                throw ESpreadsheetError(
                    QStringLiteral("Cannot write the package (%1): %2").arg(s.name, s.error));
        fail(QStringLiteral("close"));
    }
    // Must come before anything below can throw, or the owner would discard a handle that is
    // already freed.
    zip.release(); // closed and freed by zip_close

    QByteArray out;
    if (zip_source_open(target.get()) != 0)
        throw ESpreadsheetError(QStringLiteral("Cannot read back the package."));
    char buffer[65536];
    // Outlives the loop because its last value tells the end, 0, from a failure, which is
    // negative; the source is closed in both cases before the check.
    zip_int64_t got;
    while ((got = zip_source_read(target.get(), buffer, sizeof buffer)) > 0)
        out.append(buffer, qsizetype(got));
    zip_source_close(target.get());
    if (got < 0)
        throw ESpreadsheetError(QStringLiteral("Cannot read back the package."));
    return out;
}

void TsZipWriter::FinishToFile(const QString& fileName) {
    // Built completely before the target is opened, so an error in a part throws without having
    // touched the file.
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
