#pragma once
// Dataset exports: the rows of a dataset into a sheet, for the grid and query exports.

#include <cstdint>
#include <functional>

class TDataSet;
class TsWorksheet;

// Writes the dataset's visible fields from `firstRow` on: a bold header row with the fields'
// display labels, then one row per record, numbers, booleans and dates as such (64-bit integers
// beyond what a double holds exactly as their digits), Null as an empty cell. The rows are read
// without moving the dataset's cursor or telling its controls. `progress`, when given, hears the
// rows written so far after each one; answering false cancels the export with EAbort. Returns the
// number of records.
int ExportDataSetToSheet(TDataSet& dataSet, TsWorksheet& sheet, uint32_t firstRow = 0,
                         const std::function<bool(int)>& progress = {});
