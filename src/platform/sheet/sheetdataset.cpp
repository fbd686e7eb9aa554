/*
 * Copies a dataset into a worksheet in two steps: the visible fields are collected and written as
 * a header, then VisitRows runs one lambda per record to write its cells and another to report
 * progress. The collected list fixes the columns, so a hidden field leaves no gap. The lambdas
 * share the row counter and the cancel flag with the function, which turns a cancel into EAbort
 * once the walk has returned.
 */
#include "platform/sheet/sheetdataset.h"

#include "platform/db/dataset.h"
#include "platform/db/datasetwalk.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/sheet/workbook.h"

#include <cmath>

int ExportDataSetToSheet(TDataSet& dataSet, TsWorksheet& sheet, uint32_t firstRow,
                         const std::function<bool(int)>& progress) {
    dataSet.CheckActive();
    std::vector<TField*> fields;
    for (int i = 0; i < dataSet.FieldCount(); ++i)
        if (TField* f = dataSet.Fields()[i]; f->Visible())
            fields.push_back(f);
    TsCellFormat header;
    header.Bold = true;
    for (size_t c = 0; c < fields.size(); ++c) {
        sheet.WriteText(firstRow, uint32_t(c), fields[c]->DisplayLabel());
        sheet.WriteFormat(firstRow, uint32_t(c), header);
    }
    // The rows are read where they lie: the cursor stays on its record and the window's controls
    // hear nothing, so the cost is that of the rows.
    uint32_t row = firstRow;
    // Tells a cancel from a normal end after the walk, since the count alone would not show it.
    bool cancelled = false;
    const int count = VisitRows(
        dataSet,
        [&] {
            // Advanced before writing: with firstRow 0 the header keeps row 0 and the first record
            // goes to row 1.
            ++row;
            for (size_t c = 0; c < fields.size(); ++c) {
                const TField* f = fields[c];
                const uint32_t col = uint32_t(c);
                // The cell is left unwritten but the column still counts, so later fields stay
                // under their own labels.
                if (f->IsNull())
                    continue;
                switch (f->DataType()) {
                case ftSmallint:
                case ftInteger:
                case ftWord:
                case ftFloat:
                case ftCurrency:
                case ftBCD:
                case ftAutoInc:
                case ftFMTBcd:
                    sheet.WriteNumber(row, col, f->AsFloat());
                    break;
                // Kept apart from the types above because a double is exact for whole numbers only
                // up to 2^53: 9007199254740993 taken through AsFloat would become
                // 9007199254740992.
                case ftLargeint:
                    sheet.WriteInteger(row, col, f->AsLargeInt());
                    break;
                case ftBoolean:
                    sheet.WriteBoolean(row, col, f->AsBoolean());
                    break;
                case ftTime: {
                    // A time of day stays a time: without its own format it would read as a
                    // moment of 1899-12-30.
                    TsCellFormat hora;
                    hora.NumberFormat = QStringLiteral("hh:mm:ss");
                    sheet.WriteFormat(row, col, hora);
                    const double t = f->AsDateTime();
                    // Drops the day part: 45000.75 leaves 0.75, which shows as 18:00:00.
                    sheet.WriteDateTime(row, col, t - std::floor(t));
                    break;
                }
                case ftDate:
                case ftDateTime:
                case ftTimeStamp:
                    sheet.WriteDateTime(row, col, f->AsDateTime());
                    break;
                default:
                    sheet.WriteText(row, col, f->AsString());
                }
            }
        },
        [&](int rows) {
            // Without a progress function this is false at once and the walk goes on.
            cancelled = progress && !progress(rows);
            return !cancelled;
        });
    // The header and the rows written before the cancel stay in the sheet.
    if (cancelled)
        throw EAbort(QStringLiteral("Exportación cancelada."));
    return count;
}
