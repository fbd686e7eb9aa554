#pragma once
// The workbook model behind grid and query exports: sheets of cells holding a number, a text, a
// boolean or a date-time, with a cell format (bold, number format), a comment and a hyperlink.
// Workbooks are read and written as xlsx and ods (ooxmlrw.h, opendocrw.h). A workbook and each of
// its sheets may carry a store of package parts the model does not hold; the store classes live
// in the layer above and reach the readers and writers through sheethooks.h.

#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

QEL_DECLARE_EXCEPTION(ESpreadsheetError, Exception)

// Why a package part with a DOCTYPE is refused: its entities would reach the model or a kept
// fragment, which is written into a part that declares none of them.
QString DoctypeRefusedMessage(const QString& partName);

// Workbook options, as bits of one set.
enum TsWorkbookOption : unsigned {
    boVirtualMode = 0x1,
    boBufStream = 0x2,    // kept parts in buffered temporary files
    boFileStream = 0x4,   // kept parts in temporary files
    boPassThrough = 0x200 // keep the package parts the model does not hold
};
using TsWorkbookOptions = unsigned;

enum class TsSpreadsheetFormat { OOXML, OpenDocument };

enum class TsCellContent { Empty, Number, Text, Boolean, DateTime };

struct TsCell {
    uint32_t Row = 0;
    uint32_t Col = 0;
    TsCellContent Content = TsCellContent::Empty;
    double Number = 0; // the number, the boolean (0 or 1) or the date-time (days since 1899-12-30)
    QString Text;
    int FormatIndex = 0; // into the workbook's cell formats; 0 is the default format
    QString Comment;
    QString Hyperlink; // an address, or "#Sheet!A1" inside the workbook
    // A formula in the xlsx notation without "=" ("A1+1"); the content above is its last result,
    // Empty when the file stored none. Read from and written to xlsx; the ods writer writes the
    // result only.
    QString Formula;
};

struct TsCellFormat {
    bool Bold = false;
    QString NumberFormat; // format code in the xlsx notation ("0.00", "yyyy-mm-dd"); empty: general
    bool operator==(const TsCellFormat&) const = default;
};

// True when a number format code shows dates or times.
bool IsDateTimeFormat(const QString& code);
// True when a number format code shows a time of day and no date ("hh:mm:ss").
bool IsTimeFormat(const QString& code);

// Base of the pass-through stores a workbook or a sheet owns.
class TsPTStoreBase {
public:
    virtual ~TsPTStoreBase();
};

class TsWorkbook;

class TsWorksheet {
public:
    TsWorksheet(TsWorkbook* workbook, const QString& name);
    ~TsWorksheet();
    TsWorksheet(const TsWorksheet&) = delete;
    TsWorksheet& operator=(const TsWorksheet&) = delete;

    TsWorkbook* Workbook() const noexcept { return workbook_; }
    const QString& Name() const noexcept { return name_; }
    void SetName(const QString& name);
    int Index() const; // position in the workbook

    const TsCell* FindCell(uint32_t row, uint32_t col) const;
    TsCell* FindCell(uint32_t row, uint32_t col);
    TsCell& GetCell(uint32_t row, uint32_t col); // creates an empty cell when there is none
    // Numbers are finite: NaN and infinities raise ESpreadsheetError (no format can store them).
    void WriteNumber(uint32_t row, uint32_t col, double value);
    // A number where a double holds it exactly (up to 2^53 either way), else its digits as text,
    // so a 64-bit key is never rounded.
    void WriteInteger(uint32_t row, uint32_t col, int64_t value);
    void WriteText(uint32_t row, uint32_t col, const QString& value);
    void WriteBoolean(uint32_t row, uint32_t col, bool value);
    // Gives the cell a date (or date and time) number format unless it already shows dates.
    void WriteDateTime(uint32_t row, uint32_t col, double value);
    void WriteFormat(uint32_t row, uint32_t col, const TsCellFormat& format);
    void WriteComment(uint32_t row, uint32_t col, const QString& comment);
    void WriteHyperlink(uint32_t row, uint32_t col, const QString& target);

    // Cells ordered by row, then column (key: row << 32 | column).
    const std::map<uint64_t, TsCell>& Cells() const noexcept { return cells_; }
    static uint64_t CellKey(uint32_t row, uint32_t col) { return (uint64_t(row) << 32) | col; }
    // Row and column of the last cell; -1 for an empty sheet.
    int64_t LastRow() const;
    int64_t LastCol() const;

    // Default cell formats of columns and rows (format indexes; absent means 0).
    void SetColFormat(uint32_t col, int formatIndex);
    void SetRowFormat(uint32_t row, int formatIndex);
    int ColFormat(uint32_t col) const;
    int RowFormat(uint32_t row) const;
    const std::map<uint32_t, int>& ColFormats() const noexcept { return colFormats_; }
    const std::map<uint32_t, int>& RowFormats() const noexcept { return rowFormats_; }

    TsPTStoreBase* PTStore() const noexcept { return ptStore_.get(); }
    // Takes the store over and frees the one held so far; giving the store already held does
    // nothing.
    void SetPTStore(TsPTStoreBase* store);

private:
    TsWorkbook* workbook_;
    QString name_;
    std::map<uint64_t, TsCell> cells_;
    std::map<uint32_t, int> colFormats_;
    std::map<uint32_t, int> rowFormats_;
    std::unique_ptr<TsPTStoreBase> ptStore_;
};

class TsWorkbook {
public:
    TsWorkbook();
    ~TsWorkbook();
    TsWorkbook(const TsWorkbook&) = delete;
    TsWorkbook& operator=(const TsWorkbook&) = delete;

    TsWorkbookOptions Options() const noexcept { return options_; }
    void SetOptions(TsWorkbookOptions options) noexcept { options_ = options; }

    // Raises ESpreadsheetError for a name the formats refuse: empty, a duplicate (compared without
    // case), longer than 31 characters, holding / \ : ? * [ or ], or beginning or ending with an
    // apostrophe (TsWorksheet::SetName checks the same).
    TsWorksheet* AddWorksheet(const QString& name);
    // For the readers: a sheet named as the file names it, refused only when empty or a duplicate
    // (other programs' files may hold names longer than 31 characters).
    TsWorksheet* AddWorksheetAsRead(const QString& name);
    int SheetCount() const noexcept { return int(sheets_.size()); }
    TsWorksheet* Sheet(int index) const;
    TsWorksheet* FindSheet(const QString& name) const;
    int IndexOfSheet(const TsWorksheet* sheet) const;

    // Cell formats; index 0 is the default. Adding an existing format gives its index.
    int AddCellFormat(const TsCellFormat& format);
    const TsCellFormat& CellFormat(int index) const;
    int CellFormatCount() const noexcept { return int(formats_.size()); }

    TsPTStoreBase* PTStore() const noexcept { return ptStore_.get(); }
    void SetPTStore(TsPTStoreBase* store);

    // Drops the sheets, the formats and the store; the options stay.
    void Clear();

    // Reading replaces the workbook's content. Failures raise ESpreadsheetError (EFOpenError
    // when the file cannot be opened) and leave the workbook empty.
    void ReadFromFile(const QString& fileName, TsSpreadsheetFormat format);
    void ReadFromBytes(const QByteArray& package, TsSpreadsheetFormat format);
    // Writes to a temporary file beside the target and renames it into place, so a failure never
    // leaves a half-written file. Raises EFCreateError when the target exists and !overwrite.
    void WriteToFile(const QString& fileName, TsSpreadsheetFormat format, bool overwrite = true);
    QByteArray WriteToBytes(TsSpreadsheetFormat format);

private:
    TsWorkbookOptions options_ = 0;
    std::vector<std::unique_ptr<TsWorksheet>> sheets_;
    std::vector<TsCellFormat> formats_;
    std::unique_ptr<TsPTStoreBase> ptStore_;
};

// Column letters of a 0-based column ("A", "Z", "AA") and the reverse (-1 for bad text).
QString ColumnLetters(uint32_t col);
int64_t ColumnFromLetters(const QString& letters);

// Date-times as xlsx serial numbers and back. The serials of spreadsheets count 1900-02-29, a
// day that never was: before 1900-03-01 a serial is one less than our day number (1900-01-01 is
// 1, 1899-12-31 is 0, the serial spreadsheets show as 1900-01-00), from there on both agree.
// Values below 1 (times of day) are the same in both.
double DateTimeToSerial(double value);
double SerialToDateTime(double serial);
