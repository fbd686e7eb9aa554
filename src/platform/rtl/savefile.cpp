#include "platform/rtl/savefile.h"

#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

TAtomicFile::TAtomicFile(const QString& fileName, TFileAccess access)
    : file_(std::make_unique<QSaveFile>(fileName)), access_(access) {}

TAtomicFile::~TAtomicFile() = default; // QSaveFile removes an uncommitted temporary

QFileDevice* TAtomicFile::Device() const {
    return file_.get();
}

bool TAtomicFile::Fail(const QString& cause) {
    error_ = cause.isEmpty() ? QStringLiteral("Unknown error") : cause;
    file_->cancelWriting();
    return false;
}

bool TAtomicFile::Open() {
    error_.clear();
    struct stat st {};
    if (::lstat(QFile::encodeName(file_->fileName()).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return Fail(QStringLiteral("es un enlace simbólico; no se escribe a través de él"));
    if (!file_->open(QIODevice::WriteOnly))
        return Fail(file_->errorString());
    // Before the first byte is written, so a secret never lies in a file others can read.
    if (access_ == TFileAccess::Private && ::fchmod(file_->handle(), S_IRUSR | S_IWUSR) != 0)
        return Fail(qt_error_string(errno));
    return true;
}

bool TAtomicFile::Commit() {
    if (!file_->isOpen())
        return Fail(error_.isEmpty() ? QStringLiteral("File not open") : error_);
    // QSaveFile::commit() neither reports a failure of its last flush in every case nor one of
    // the sync: both are checked here, before the rename.
    if (file_->error() != QFileDevice::NoError || !file_->flush())
        return Fail(file_->errorString());
    if (::fsync(file_->handle()) != 0)
        return Fail(qt_error_string(errno));
    if (!file_->commit())
        return Fail(file_->errorString());
    return true;
}

void TAtomicFile::Cancel() {
    if (file_->isOpen())
        file_->cancelWriting();
    file_ = std::make_unique<QSaveFile>(file_->fileName());
}

void SaveFileAtomic(const QString& fileName, const QByteArray& content, TFileAccess access) {
    TAtomicFile file(fileName, access);
    if (file.Open()) {
        file.Device()->write(content); // a failed write makes Commit() fail with its cause
        if (file.Commit())
            return;
    }
    throw EInOutError(
        QStringLiteral("No se puede guardar el fichero %1: %2").arg(fileName, file.ErrorString()));
}
