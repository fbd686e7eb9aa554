#pragma once
// Hook points of the xlsx and ods readers and writers for the pass-through store of the layer
// above, which registers them once (RegisterPassThroughHooks). An unset hook keeps nothing and
// writes nothing; the writers still leave out what the model would put where kept parts go.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TsSpreadReaderWriter;
class TsWorkbook;
class TsWorksheet;
class TsZipReader;
class TsZipWriter;

struct TsOOXMLHooks {
    // Reader, for each sheet in order once all sheets have been read (their own parts,
    // relationships, comments and hyperlinks), so the workbook's sheet count is known; sheetPart
    // is the package path of the sheet's part as the workbook's relationships name it.
    std::function<void(TsSpreadReaderWriter& reader, TsWorksheet& sheet, const TsZipReader& package,
                       const QString& sheetPart)>
        SheetRead;
    // Reader, after the last sheet.
    std::function<void(TsSpreadReaderWriter& reader, TsWorkbook& workbook,
                       const TsZipReader& package)>
        WorkbookRead;
    // Writer, after its own workbook-level parts.
    std::function<void(TsSpreadReaderWriter& writer, TsWorkbook& workbook, TsZipWriter& package)>
        WriteWorkbookParts;
    // Writer: true when the sheet has a drawing to write (it then gets a relationship id).
    std::function<bool(TsSpreadReaderWriter& writer, TsWorksheet& sheet)> SheetHasDrawing;
    // Writer, after the sheet parts and their relationships, once per sheet in order.
    std::function<void(TsSpreadReaderWriter& writer, TsWorksheet& sheet, TsZipWriter& package)>
        WriteSheetParts;
    // Writer: extra Default lines of "[Content_Types].xml" (extensions not yet listed).
    std::function<QByteArray(TsSpreadReaderWriter& writer, TsWorkbook& workbook,
                             const QStringList& listedExtensions)>
        ContentTypeDefaults;
    // Writer: extra Override lines, after those of the sheets and before those of the comments.
    std::function<QByteArray(TsSpreadReaderWriter& writer, TsWorkbook& workbook)>
        ContentTypeOverrides;
};

struct TsOpenDocHooks {
    // Reader, before styles and content are read.
    std::function<void(TsSpreadReaderWriter& reader, TsWorkbook& workbook,
                       const TsZipReader& package)>
        PackageRead;
    // Reader, for each "style:style" of the family "graphic" or "paragraph".
    std::function<void(TsSpreadReaderWriter& reader, TsWorkbook& workbook, const QString& name,
                       const QString& family, const QByteArray& xml)>
        StyleRead;
    // Reader, when a table's sheet has been created.
    std::function<void(TsSpreadReaderWriter& reader, TsWorksheet& sheet)> TableBegin;
    // Reader, for a "draw:frame" or "draw:a" element of a cell (its row and column) or of the
    // sheet's shapes (row and column 4294967295), while the workbook has boPassThrough.
    std::function<void(TsSpreadReaderWriter& reader, TsWorksheet& sheet, uint32_t row, uint32_t col,
                       const QByteArray& xml)>
        DrawingObject;

    // Writer, after its own parts.
    std::function<void(TsSpreadReaderWriter& writer, TsWorkbook& workbook, TsZipWriter& package)>
        WritePackageParts;
    // Writer: extra manifest entries and extra automatic styles of "content.xml".
    std::function<QByteArray(TsSpreadReaderWriter& writer, TsWorkbook& workbook)> ManifestEntries;
    std::function<QByteArray(TsSpreadReaderWriter& writer, TsWorkbook& workbook)> AutomaticStyles;
    // Writer: true when the sheet's store is to be asked about its rows and cells.
    std::function<bool(TsSpreadReaderWriter& writer, TsWorksheet& sheet)> SheetActive;
    // Writer lookups of an active sheet: no kept object in the row; the kept XML of each column
    // of the row that holds kept objects, in column order (one lookup per row, so a row of many
    // objects costs what it writes); the kept XML of one cell.
    std::function<bool(TsWorksheet& sheet, uint32_t row)> RowEmpty;
    std::function<std::vector<std::pair<uint32_t, QByteArray>>(TsWorksheet& sheet, uint32_t row)>
        RowXML;
    std::function<QByteArray(TsWorksheet& sheet, uint32_t row, uint32_t col)> CellXML;
    // The last row that holds a kept object of a cell; -1 when none.
    std::function<int64_t(TsWorksheet& sheet)> LastKeptRow;
};

void RegisterOOXMLHooks(const TsOOXMLHooks& hooks);
void RegisterOpenDocHooks(const TsOpenDocHooks& hooks);
const TsOOXMLHooks& OOXMLHooks();
const TsOpenDocHooks& OpenDocHooks();
