#pragma once
// Dataset exports: the rows of a dataset into a sheet, for the grid and query exports.

#include <cstdint>

class TDataSet;
class TsWorksheet;

// Writes the dataset's visible fields from `firstRow` on: a bold header row with the fields'
// display labels, then one row per record, numbers, booleans and dates as such (64-bit integers
// beyond what a double holds exactly as their digits), Null as an empty cell. The dataset's cursor
// is back on its record afterwards. Returns the number of records.
int ExportDataSetToSheet(TDataSet& dataSet, TsWorksheet& sheet, uint32_t firstRow = 0);
