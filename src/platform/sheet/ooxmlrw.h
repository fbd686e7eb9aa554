#pragma once
// The xlsx (Office Open XML) reader and writer of the workbook model.

#include "platform/sheet/spreadrw.h"

class TsSpreadOOXMLReader : public TsCustomSpreadReader {
public:
    static constexpr const char* StaticClassName = "TsSpreadOOXMLReader";
    using TsCustomSpreadReader::TsCustomSpreadReader;
    void ReadFromPackage(TsZipReader& package) override;
};

class TsSpreadOOXMLWriter : public TsCustomSpreadWriter {
public:
    static constexpr const char* StaticClassName = "TsSpreadOOXMLWriter";
    using TsCustomSpreadWriter::TsCustomSpreadWriter;
    void WriteToPackage(TsZipWriter& package) override;
};

// Resolves a relationship target against the part that holds the relationship: "../a/b.xml"
// from "xl/worksheets/sheet1.xml" gives "xl/a/b.xml"; a target beginning with "/" is taken from
// the package root.
QString ResolvePartPath(const QString& sourcePart, const QString& target);
// The relationships part of a part: "xl/worksheets/_rels/sheet1.xml.rels" for
// "xl/worksheets/sheet1.xml".
QString RelationshipsPartOf(const QString& part);
