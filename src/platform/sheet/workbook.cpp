/*
 * Keeps a workbook in memory: sheets create cells on demand in a map ordered by row and column,
 * while the workbook holds each distinct cell format once and cells refer to it by index. Writing
 * a date-time may therefore add a format to the workbook. Reading empties the workbook, opens the
 * zip package and hands it to the reader for the chosen format. Writing lets the matching writer
 * fill a zip writer, which then gives the bytes or the file.
 */
#include "platform/sheet/workbook.h"

#include "platform/sheet/ooxmlrw.h"
#include "platform/sheet/opendocrw.h"
#include "platform/sheet/sheetzip.h"

#include <QFileInfo>
#include <cmath>

TsPTStoreBase::~TsPTStoreBase() = default;

QString DoctypeRefusedMessage(const QString& partName) {
    return QString::fromUtf8("Hoja de cálculo no válida: la parte \"%1\" trae una declaración "
                             "DOCTYPE, que no se admite.")
        .arg(partName);
}

namespace {

// The date and time letters of a number format: letters inside quotes, after a backslash or in
// brackets (colours, locales) are not date parts.
struct DateTimeParts {
    bool date = false;  // y or d
    bool time = false;  // h or s
    bool month = false; // m: a month or, beside hours, minutes
};

// Walks the code once, skipping quoted stretches and counting open brackets, so the d of [Red] is
// not taken for a day. For example, hh:mm sets time and month.
DateTimeParts ScanDateTimeParts(const QString& code) {
    DateTimeParts parts;
    bool quoted = false;
    int bracket = 0;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
            continue;
        }
        // Backslash, underscore and asterisk each use up the character after them (a literal, a
        // width, a fill), so it is skipped: the d in \d is no day.
        if (c == u'"')
            quoted = true;
        else if (c == u'\\' || c == u'_' || c == u'*')
            ++i;
        else if (c == u'[')
            ++bracket;
        else if (c == u']')
            bracket = bracket > 0 ? bracket - 1 : 0;
        else if (!bracket) {
            const QChar l = c.toLower();
            parts.date = parts.date || l == u'y' || l == u'd';
            parts.time = parts.time || l == u'h' || l == u's';
            parts.month = parts.month || l == u'm';
        }
    }
    return parts;
}

} // namespace

bool IsDateTimeFormat(const QString& code) {
    const DateTimeParts parts = ScanDateTimeParts(code);
    return parts.date || parts.time || parts.month;
}

// An m decides nothing here: hh:mm is a time through its h, while mm alone gives false.
bool IsTimeFormat(const QString& code) {
    const DateTimeParts parts = ScanDateTimeParts(code);
    return !parts.date && parts.time;
}

QString ColumnLetters(uint32_t col) {
    QString s;
    // Letters act as digits 1 to 26 with no zero, hence n - 1 in both steps. Column 27: n = 28
    // gives B, then n = 1 gives A, so AB. With 64 bits the highest column cannot wrap to 0.
    uint64_t n = uint64_t(col) + 1;
    while (n > 0) {
        const uint64_t r = (n - 1) % 26;
        s.prepend(QChar(char16_t(u'A' + r)));
        n = (n - 1) / 26;
    }
    return s;
}

int64_t ColumnFromLetters(const QString& letters) {
    // Seven letters reach past every 32-bit column without overflowing n. ZZZZZZZ gives over 8
    // billion, so check the range before narrowing the result.
    if (letters.isEmpty() || letters.size() > 7)
        return -1;
    int64_t n = 0;
    for (const QChar c : letters) {
        const QChar u = c.toUpper();
        if (u < u'A' || u > u'Z')
            return -1;
        n = n * 26 + (u.unicode() - u'A' + 1);
    }
    return n - 1;
}

// Day 60 (1900-02-28) becomes serial 59 and day 61 (1900-03-01) stays 61, so no result falls from
// 60 up to 61.
double DateTimeToSerial(double value) {
    return value >= 1 && value < 61 ? value - 1 : value;
}

// Serial 59 becomes day 60 and serial 60 stays 60, so both give 1900-02-28.
double SerialToDateTime(double serial) {
    // Serial 60, the 29th of February 1900, is read as the 28th, as other readers do.
    return serial >= 1 && serial < 60 ? serial + 1 : serial;
}

namespace {

// Throws at the first rule broken. Duplicates are left to the callers, as finding them needs the
// workbook. Length counts UTF-16 units, so an emoji usually takes two or more.
void CheckSheetName(const QString& name) {
    if (name.trimmed().isEmpty())
        throw ESpreadsheetError(QStringLiteral("A sheet needs a name."));
    if (name.size() > 31)
        throw ESpreadsheetError(
            QStringLiteral("The sheet name \"%1\" is longer than 31 characters.").arg(name));
    for (const QChar c : name)
        if (QStringView(u"/\\:?*[]").contains(c))
            throw ESpreadsheetError(
                QStringLiteral("The sheet name \"%1\" holds the character \"%2\"; a sheet name "
                               "cannot hold / \\ : ? * [ or ].")
                    .arg(name, QString(c)));
    if (name.startsWith(u'\'') || name.endsWith(u'\''))
        throw ESpreadsheetError(
            QStringLiteral("The sheet name \"%1\" begins or ends with an apostrophe.").arg(name));
}

void CheckFinite(double value, uint32_t row, uint32_t col) {
    if (!std::isfinite(value))
        throw ESpreadsheetError(QStringLiteral("The value %1 of cell %2%3 is not a number a "
                                               "workbook can hold.")
                                    .arg(value)
                                    .arg(ColumnLetters(col))
                                    .arg(qint64(row) + 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------

TsWorksheet::TsWorksheet(TsWorkbook* workbook, const QString& name)
    : workbook_(workbook), name_(name) {}
TsWorksheet::~TsWorksheet() = default;

void TsWorksheet::SetName(const QString& name) {
    CheckSheetName(name);
    // Leaving out this sheet lets it change the case of its own name. Without a workbook there is
    // nothing to compare with.
    if (TsWorksheet* other = workbook_ ? workbook_->FindSheet(name) : nullptr;
        other && other != this)
        throw ESpreadsheetError(
            QStringLiteral("The workbook already has a sheet \"%1\".").arg(name));
    name_ = name;
}

int TsWorksheet::Index() const {
    return workbook_ ? workbook_->IndexOfSheet(this) : -1;
}

const TsCell* TsWorksheet::FindCell(uint32_t row, uint32_t col) const {
    auto it = cells_.find(CellKey(row, col));
    return it == cells_.end() ? nullptr : &it->second;
}

TsCell* TsWorksheet::FindCell(uint32_t row, uint32_t col) {
    auto it = cells_.find(CellKey(row, col));
    return it == cells_.end() ? nullptr : &it->second;
}

TsCell& TsWorksheet::GetCell(uint32_t row, uint32_t col) {
    // An existing cell is left as it is; a new one gets its coordinates, which LastRow and LastCol
    // read. References survive later insertions, as std::map does not move its nodes.
    auto [it, added] = cells_.try_emplace(CellKey(row, col));
    if (added) {
        it->second.Row = row;
        it->second.Col = col;
    }
    return it->second;
}

void TsWorksheet::WriteNumber(uint32_t row, uint32_t col, double value) {
    // Checked before GetCell, so a refused value leaves no empty cell behind.
    CheckFinite(value, row, col);
    TsCell& c = GetCell(row, col);
    c.Content = TsCellContent::Number;
    c.Number = value;
    c.Text.clear();
}

void TsWorksheet::WriteInteger(uint32_t row, uint32_t col, int64_t value) {
    // 2^53 is 9007199254740992; the next integer has no exact double and is stored as text.
    constexpr int64_t exact = int64_t(1) << 53;
    if (value >= -exact && value <= exact)
        WriteNumber(row, col, double(value));
    else
        WriteText(row, col, QString::number(value));
}

void TsWorksheet::WriteText(uint32_t row, uint32_t col, const QString& value) {
    TsCell& c = GetCell(row, col);
    c.Content = TsCellContent::Text;
    c.Number = 0;
    c.Text = value;
}

void TsWorksheet::WriteBoolean(uint32_t row, uint32_t col, bool value) {
    TsCell& c = GetCell(row, col);
    c.Content = TsCellContent::Boolean;
    c.Number = value ? 1 : 0;
    c.Text.clear();
}

void TsWorksheet::WriteDateTime(uint32_t row, uint32_t col, double value) {
    CheckFinite(value, row, col);
    TsCell& c = GetCell(row, col);
    c.Content = TsCellContent::DateTime;
    c.Number = value;
    c.Text.clear();
    // A format that already shows dates or times is kept. Otherwise a copy changes only
    // NumberFormat, so bold stays: 45000 gets the date alone, 45000.5 the date and time.
    if (workbook_ && !IsDateTimeFormat(workbook_->CellFormat(c.FormatIndex).NumberFormat)) {
        TsCellFormat f = workbook_->CellFormat(c.FormatIndex);
        f.NumberFormat = value == std::floor(value) ? QStringLiteral("dd/mm/yyyy")
                                                    : QStringLiteral("dd/mm/yyyy hh:mm:ss");
        c.FormatIndex = workbook_->AddCellFormat(f);
    }
}

void TsWorksheet::WriteFormat(uint32_t row, uint32_t col, const TsCellFormat& format) {
    TsCell& c = GetCell(row, col);
    c.FormatIndex = workbook_ ? workbook_->AddCellFormat(format) : 0;
}

void TsWorksheet::WriteComment(uint32_t row, uint32_t col, const QString& comment) {
    GetCell(row, col).Comment = comment;
}

void TsWorksheet::WriteHyperlink(uint32_t row, uint32_t col, const QString& target) {
    GetCell(row, col).Hyperlink = target;
}

int64_t TsWorksheet::LastRow() const {
    return cells_.empty() ? -1 : int64_t(cells_.rbegin()->second.Row);
}

int64_t TsWorksheet::LastCol() const {
    // Cells are ordered by row first, so the greatest column may sit in any row and the whole map
    // is scanned.
    int64_t last = -1;
    for (const auto& [key, cell] : cells_)
        last = std::max<int64_t>(last, cell.Col);
    return last;
}

void TsWorksheet::SetColFormat(uint32_t col, int formatIndex) {
    // Erasing keeps only positive indexes in the map; ColFormat answers 0 for an absent column.
    if (formatIndex <= 0)
        colFormats_.erase(col);
    else
        colFormats_[col] = formatIndex;
}

void TsWorksheet::SetRowFormat(uint32_t row, int formatIndex) {
    if (formatIndex <= 0)
        rowFormats_.erase(row);
    else
        rowFormats_[row] = formatIndex;
}

int TsWorksheet::ColFormat(uint32_t col) const {
    auto it = colFormats_.find(col);
    return it == colFormats_.end() ? 0 : it->second;
}

int TsWorksheet::RowFormat(uint32_t row) const {
    auto it = rowFormats_.find(row);
    return it == rowFormats_.end() ? 0 : it->second;
}

void TsWorksheet::SetPTStore(TsPTStoreBase* store) {
    // Resetting a unique_ptr to the pointer it already holds would delete the store and leave the
    // member dangling.
    if (store != ptStore_.get())
        ptStore_.reset(store);
}

// ---------------------------------------------------------------------------------------------

TsWorkbook::TsWorkbook() {
    // Index 0 must exist at all times, as CellFormat falls back on it for indexes out of range.
    formats_.emplace_back();
}

// Members are destroyed in reverse order of declaration, so without the explicit clear the
// workbook's store would go before the sheets.
TsWorkbook::~TsWorkbook() {
    // Sheet stores go before the workbook's, as they refer to the workbook.
    sheets_.clear();
}

TsWorksheet* TsWorkbook::AddWorksheet(const QString& name) {
    CheckSheetName(name);
    return AddWorksheetAsRead(name);
}

TsWorksheet* TsWorkbook::AddWorksheetAsRead(const QString& name) {
    if (name.trimmed().isEmpty())
        throw ESpreadsheetError(QStringLiteral("A sheet needs a name."));
    if (FindSheet(name))
        throw ESpreadsheetError(
            QStringLiteral("The workbook already has a sheet \"%1\".").arg(name));
    sheets_.push_back(std::make_unique<TsWorksheet>(this, name));
    return sheets_.back().get();
}

TsWorksheet* TsWorkbook::Sheet(int index) const {
    return index >= 0 && index < SheetCount() ? sheets_[size_t(index)].get() : nullptr;
}

TsWorksheet* TsWorkbook::FindSheet(const QString& name) const {
    for (const auto& s : sheets_)
        if (s->Name().compare(name, Qt::CaseInsensitive) == 0)
            return s.get();
    return nullptr;
}

int TsWorkbook::IndexOfSheet(const TsWorksheet* sheet) const {
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i].get() == sheet)
            return int(i);
    return -1;
}

// Formats are only appended, so an index stays valid until Clear.
int TsWorkbook::AddCellFormat(const TsCellFormat& format) {
    for (size_t i = 0; i < formats_.size(); ++i)
        if (formats_[i] == format)
            return int(i);
    formats_.push_back(format);
    return int(formats_.size() - 1);
}

// The reference points into the vector and may dangle once AddCellFormat grows it; copy the format
// to keep it.
const TsCellFormat& TsWorkbook::CellFormat(int index) const {
    return index > 0 && index < CellFormatCount() ? formats_[size_t(index)] : formats_[0];
}

void TsWorkbook::SetPTStore(TsPTStoreBase* store) {
    if (store != ptStore_.get())
        ptStore_.reset(store);
}

void TsWorkbook::Clear() {
    sheets_.clear();
    formats_.assign(1, TsCellFormat{});
    ptStore_.reset();
}

namespace {
std::unique_ptr<TsCustomSpreadReader> MakeReader(TsWorkbook& wb, TsSpreadsheetFormat format) {
    if (format == TsSpreadsheetFormat::OOXML)
        return std::make_unique<TsSpreadOOXMLReader>(wb);
    return std::make_unique<TsSpreadOpenDocReader>(wb);
}
std::unique_ptr<TsCustomSpreadWriter> MakeWriter(TsWorkbook& wb, TsSpreadsheetFormat format) {
    if (format == TsSpreadsheetFormat::OOXML)
        return std::make_unique<TsSpreadOOXMLWriter>(wb);
    return std::make_unique<TsSpreadOpenDocWriter>(wb);
}
} // namespace

void TsWorkbook::ReadFromBytes(const QByteArray& package, TsSpreadsheetFormat format) {
    Clear();
    try {
        TsZipReader zip = TsZipReader::FromBytes(package);
        MakeReader(*this, format)->ReadFromPackage(zip);
    } catch (...) {
        // The reader may have added sheets and formats before it failed, so they are dropped
        // before the same exception goes on to the caller.
        Clear();
        throw;
    }
}

void TsWorkbook::ReadFromFile(const QString& fileName, TsSpreadsheetFormat format) {
    Clear();
    try {
        TsZipReader zip = TsZipReader::FromFile(fileName);
        MakeReader(*this, format)->ReadFromPackage(zip);
    } catch (...) {
        Clear();
        throw;
    }
}

QByteArray TsWorkbook::WriteToBytes(TsSpreadsheetFormat format) {
    TsZipWriter zip;
    // The writer object is gone after this statement, but streams added to the zip are read in
    // Finish, so they must outlive it.
    MakeWriter(*this, format)->WriteToPackage(zip);
    return zip.Finish();
}

void TsWorkbook::WriteToFile(const QString& fileName, TsSpreadsheetFormat format, bool overwrite) {
    if (!overwrite && QFileInfo::exists(fileName))
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". The file already exists.").arg(fileName));
    TsZipWriter zip;
    MakeWriter(*this, format)->WriteToPackage(zip);
    zip.FinishToFile(fileName);
}
