/*
 * Both classes inherit their base's constructors and override just the package step: the reader is
 * handed an already built zip reader, the writer a zip writer to add its parts to.
 */
#pragma once
// The ods (OpenDocument spreadsheet) reader and writer of the workbook model.

#include "platform/sheet/spreadrw.h"

class TsSpreadOpenDocReader : public TsCustomSpreadReader {
public:
    static constexpr const char* StaticClassName = "TsSpreadOpenDocReader";
    using TsCustomSpreadReader::TsCustomSpreadReader;
    void ReadFromPackage(TsZipReader& package) override;
};

class TsSpreadOpenDocWriter : public TsCustomSpreadWriter {
public:
    static constexpr const char* StaticClassName = "TsSpreadOpenDocWriter";
    using TsCustomSpreadWriter::TsCustomSpreadWriter;
    void WriteToPackage(TsZipWriter& package) override;
};
