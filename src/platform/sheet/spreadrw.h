#pragma once
// Readers and writers of workbook packages, and references to their classes: a pass-through store
// remembers the reader and writer classes of the format that filled it and is used only by them
// (a class reference matches its own class and its descendants).

#include <QString>

class TsWorkbook;
class TsZipReader;
class TsZipWriter;

class TsSpreadReaderWriter {
public:
    explicit TsSpreadReaderWriter(TsWorkbook& workbook) : workbook_(workbook) {}
    virtual ~TsSpreadReaderWriter();
    TsSpreadReaderWriter(const TsSpreadReaderWriter&) = delete;
    TsSpreadReaderWriter& operator=(const TsSpreadReaderWriter&) = delete;

    TsWorkbook& Workbook() const noexcept { return workbook_; }

private:
    TsWorkbook& workbook_;
};

class TsCustomSpreadReader : public TsSpreadReaderWriter {
public:
    using TsSpreadReaderWriter::TsSpreadReaderWriter;
    // Reads the package into the (empty) workbook.
    virtual void ReadFromPackage(TsZipReader& package) = 0;
};

class TsCustomSpreadWriter : public TsSpreadReaderWriter {
public:
    using TsSpreadReaderWriter::TsSpreadReaderWriter;
    virtual void WriteToPackage(TsZipWriter& package) = 0;
};

// A class of reader or writer: its name and the test "is this object one of mine".
struct TsClassRef {
    const char* Name = nullptr;
    bool (*IsInstance)(const TsSpreadReaderWriter* object) = nullptr;
    explicit operator bool() const noexcept { return IsInstance != nullptr; }
    bool Matches(const TsSpreadReaderWriter* object) const {
        return IsInstance && object && IsInstance(object);
    }
};

template <class T> TsClassRef ClassRefOf() {
    return {T::StaticClassName,
            [](const TsSpreadReaderWriter* o) { return dynamic_cast<const T*>(o) != nullptr; }};
}
