#pragma once
// Zip packages on libzip. The reader opens a package from a file or from bytes and unpacks its
// entries; the writer gathers entries in order and gives the finished package as bytes or writes
// it to a file through a temporary name. Damaged packages raise ESpreadsheetError.
//
// No part unpacks past 256 MiB, and the parts a reading keeps beyond itself (KeepTo, ChargeKept)
// share one budget of the same size per package: a few megabytes of package must not unpack to
// gigabytes, whether in one part or in many.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QIODevice;

class TsZipReader {
public:
    static TsZipReader FromFile(const QString& fileName);
    static TsZipReader FromBytes(const QByteArray& package);
    TsZipReader(TsZipReader&&) noexcept;
    TsZipReader& operator=(TsZipReader&&) noexcept;
    ~TsZipReader();

    // Entry names in directory order.
    QStringList EntryNames() const;
    bool HasEntry(const QString& name) const;
    // The entry's bytes; raises ESpreadsheetError when it is missing or cannot be unpacked.
    QByteArray ReadEntry(const QString& name) const;
    // Unpacks the entry into the stream; false when it is missing or cannot be unpacked (the
    // stream may then hold part of it).
    bool ExtractTo(const QString& name, QIODevice& stream) const noexcept;
    // The same for a part kept beyond the reading: it counts against the package's budget for
    // kept parts. A part past that budget, or past what one part may unpack to, or that the
    // stream cannot take raises ESpreadsheetError; a missing or damaged part gives false.
    bool KeepTo(const QString& name, QIODevice& stream) const;
    // Counts kept bytes that are not a part of their own (texts taken out of a part) against the
    // same budget; raises ESpreadsheetError past it.
    void ChargeKept(qint64 bytes, const QString& part) const;

private:
    TsZipReader();
    struct Impl;
    std::unique_ptr<Impl> d_;
};

class TsZipWriter {
public:
    TsZipWriter();
    ~TsZipWriter();
    TsZipWriter(const TsZipWriter&) = delete;
    TsZipWriter& operator=(const TsZipWriter&) = delete;

    // Entries go into the package in the order they are added; a stored entry is not compressed.
    void AddEntry(const QString& name, QByteArray data, bool stored = false);
    // The stream is read from its start to its end while the package is written (Finish), not
    // copied now: it must live until then. A closed stream is opened for reading only while it
    // is read, so a kept file holds no descriptor in between.
    void AddEntry(const QString& name, QIODevice& stream);
    bool HasEntry(const QString& name) const;

    QByteArray Finish();
    // Writes beside the target and renames into place.
    void FinishToFile(const QString& fileName);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
