#pragma once
// Safe saves: a file is written under a temporary name beside its target, flushed and synced to
// the disk, and only then renamed over the target. Any failure on the way (a full disk, a quota,
// an I/O error, also one that shows only at the last flush or at the sync) leaves the old file
// whole and no temporary file behind, and is reported with the system's cause
// ("No space left on device"). Never report a save as done without going through Commit().
//
// TFileAccess::Private makes the saved file readable and writable by its owner only (mode 0600),
// whatever the old file's mode and the umask: for files that hold passwords, keys or tokens.
// With TFileAccess::Keep an existing file keeps its mode and a new one gets the usual mode.
//
//     SaveFileAtomic(path, bytes, TFileAccess::Private);   // throws EInOutError
//
//     TAtomicFile f(path);                                  // streaming, own error text
//     if (!f.Open()) ...f.ErrorString()...
//     write to f.Device()...
//     if (!f.Commit()) ...f.ErrorString()...             // the target is untouched

#include <QString>
#include <memory>

class QByteArray;
class QFileDevice;
class QSaveFile;

enum class TFileAccess { Keep, Private };

class TAtomicFile {
public:
    explicit TAtomicFile(const QString& fileName, TFileAccess access = TFileAccess::Keep);
    // Discards the temporary file unless Commit() succeeded.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Creates the temporary file beside the target; false with ErrorString() when it cannot,
    // or when the target is a symbolic link: the rename would follow it (a link planted in the
    // place of an export sends the bytes wherever it points).
    bool Open();
    // Where to write between Open() and Commit() (also for setFileTime and the like).
    QFileDevice* Device() const;
    // Flushes, syncs and renames over the target. False with ErrorString() on any failure of
    // this step or of an earlier write; the target is then as it was and the temporary is gone.
    bool Commit();
    // Drops what was written; the target stays as it was.
    void Cancel();
    // The system's cause of the last failure ("No space left on device").
    QString ErrorString() const { return error_; }

private:
    bool Fail(const QString& cause);

    std::unique_ptr<QSaveFile> file_;
    TFileAccess access_;
    QString error_;
};

// Writes `content` to `fileName` as above. On failure raises EInOutError
// "No se puede guardar el fichero <fileName>: <cause>" and the old file stays whole.
void SaveFileAtomic(const QString& fileName, const QByteArray& content,
                    TFileAccess access = TFileAccess::Keep);
