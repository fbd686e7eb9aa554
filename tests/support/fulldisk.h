// A small disk of the test's own that can be filled up: a tmpfs mounted on a temporary folder.
// Mounting needs the right to mount (root in the test machine); where the system refuses it,
// Mount() gives false and the test skips:
//
//     FullDisk disk;
//     if (!disk.Mount())
//         GTEST_SKIP() << disk.Why();
//     ...write the old file under disk.Path()...
//     disk.Fill();          // from here on every write of data fails with ENOSPC
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
public:
    FullDisk() = default;
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }

    bool Mount(qint64 bytes = 256 * 1024) {
        if (!dir_.isValid()) {
            why_ = QStringLiteral("no temporary folder");
            return false;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            why_ = QStringLiteral("cannot mount a tmpfs here: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        mounted_ = true;
        return true;
    }

    QString Path() const { return dir_.path(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }
    QString Why() const { return why_; }

    // Takes every free byte with a filler file.
    void Fill() {
        const int fd = ::open(QFile::encodeName(FilePath(QStringLiteral(".filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return;
        char block[4096];
        std::memset(block, 'x', sizeof block);
        for (size_t size = sizeof block; size > 0;) {
            if (::write(fd, block, size) < 0)
                size /= 2; // the last pages may take less than a block
        }
        ::close(fd);
    }

    // Gives the filler's space back.
    void Free() { QFile::remove(FilePath(QStringLiteral(".filler"))); }

    // The folder's entries but the filler: what a failed save left behind.
    QStringList Entries() const {
        QStringList names = QDir(Path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_;
};
