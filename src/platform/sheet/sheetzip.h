#pragma once
// Zip packages on libzip. The reader opens a package from a file or from bytes and unpacks its
// entries; the writer gathers entries in order and gives the finished package as bytes or writes
// it to a file through a temporary name. Damaged packages raise ESpreadsheetError.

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
    // Reads the stream from its start to its end.
    void AddEntry(const QString& name, QIODevice& stream);
    bool HasEntry(const QString& name) const;

    QByteArray Finish();
    // Writes beside the target and renames into place.
    void FinishToFile(const QString& fileName);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
