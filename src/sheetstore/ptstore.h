#pragma once
// Pass-through stores: a workbook read with boPassThrough keeps the package parts its model does
// not hold (charts, drawings, pictures, embedded objects, framed objects and their styles) in
// stores on the workbook and its sheets, and the writer of the same format puts them back
// unchanged. RegisterPassThroughHooks() plugs the stores into the xlsx and ods readers and
// writers; the program calls it once at start-up.

#include "platform/sheet/spreadrw.h"
#include "platform/sheet/workbook.h"
#include "platform/xml/xmldoc.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;
class TsZipReader;
class TsZipWriter;

// Row and column of an object that belongs to no cell (the sheet's shapes).
constexpr uint32_t PTNoCell = 0xFFFFFFFFu;

class TPTStore : public TsPTStoreBase {
public:
    // Raises Exception when a class or the workbook is missing.
    TPTStore(TsWorkbook* workbook, TsClassRef readerClass, TsClassRef writerClass);
    ~TPTStore() override;

    virtual bool IsEmpty() const { return true; }
    virtual void Clear() {}

    TsClassRef ReaderClass;
    TsClassRef WriterClass;
    TsWorkbook* Workbook = nullptr;

protected:
    struct NoCheck {};
    TPTStore(NoCheck, TsWorkbook* workbook, TsClassRef readerClass, TsClassRef writerClass);
    void CheckClassesAndWorkbook() const;
};

class TPTWBStore : public TPTStore {
public:
    using TPTStore::TPTStore;
    ~TPTWBStore() override;
    bool IsEmpty() const override;
    void Clear() override;

    // Reads the input package; the base keeps nothing.
    virtual void ReadFromStream(const TsZipReader& package);
    // Adds every kept part to the output package under its kept path, in list order.
    virtual void WriteToZip(TsZipWriter& zipper);

    // Kept parts: path inside the package and the part's bytes.
    using PartList = std::vector<std::pair<QString, std::unique_ptr<QIODevice>>>;
    const PartList& DrawingList() const noexcept { return FPTDrawingList; }

protected:
    // Unpacks every entry whose path passes `keep` into a new part stream.
    template <class Pred>
    void KeepParts(const TsZipReader& package, const char* traceName, Pred keep);
    PartList FPTDrawingList;
};

class TPTWSStore : public TPTStore {
public:
    // Raises Exception when the sheet, a class or the sheet's workbook is missing.
    TPTWSStore(TsWorksheet* worksheet, TsClassRef readerClass, TsClassRef writerClass);
    ~TPTWSStore() override;
    TsWorksheet* Worksheet = nullptr;
};

class TPTWBStoreOOXML : public TPTWBStore {
public:
    using TPTWBStore::TPTWBStore;
    bool IsEmpty() const override;
    void Clear() override;
    void ReadFromStream(const TsZipReader& package) override;
    // One Override line per ContentTypes entry, each followed by CR LF.
    QByteArray WriteOverrides() const;
    // Default lines (CR LF each) for the extensions of kept parts not in `listed`.
    QByteArray WriteDefaults(const QStringList& listed) const;

    QStringList ContentTypes; // "/part/name=content type"
    QStringList Defaults;     // "extension=content type", from the input package
};

class TPTWSStoreOOXML : public TPTWSStore {
public:
    using TPTWSStore::TPTWSStore;
    ~TPTWSStoreOOXML() override;
    bool IsEmpty() const override;
    void Clear() override;
    // Keeps the drawing of the sheet whose part lies at `sheetPart` and that drawing's
    // relationships.
    void ReadFromStream(const TsZipReader& package, const QString& sheetPart);
    // Adds the kept drawing under the sheet's own drawing number.
    void WriteToZip(TsZipWriter& zipper);

    std::unique_ptr<QIODevice> Drawing;
    std::unique_ptr<QIODevice> DrawingRels;
};

class TPTWBStoreOpenDoc : public TPTWBStore {
public:
    using TPTWBStore::TPTWBStore;
    bool IsEmpty() const override;
    void Clear() override;
    void ReadFromStream(const TsZipReader& package) override;
    void AddStyle(const QString& name, const QString& family, const QByteArray& xml);
    QByteArray WriteManifestEntries() const;
    QByteArray WriteStyles() const;

    enum StyleTag { stGraphic = 1, stParagraph = 2 };
    QStringList Manifest;                        // "full path=media type"
    std::vector<std::pair<QString, int>> Styles; // "name=XML text" with its tag
};

// One kept drawing object of a sheet: the row and column of its cell (PTNoCell and PTNoCell for
// the sheet's shapes) and its XML text.
struct TPTCellFrame {
    uint32_t Row = 0;
    uint32_t Col = 0;
    QByteArray XML;
    // The cell-frame key: "%.10u=%.10u:%s" of the row, the column and the XML.
    QString Key() const;
    bool operator==(const TPTCellFrame&) const = default;
};

class TPTWSStoreOpenDoc : public TPTWSStore {
public:
    using TPTWSStore::TPTWSStore;
    bool IsEmpty() const override;
    void Clear() override;

    // Adds one object; the list stays ordered as its keys sort (by row, then column, then XML
    // without regard to case), several objects of one cell in the order of their texts.
    void AddCell(uint32_t row, uint32_t col, const QByteArray& xml);
    bool RowEmpty(uint32_t row) const;
    void GetColRange(uint32_t row, int64_t& first, int64_t& last) const;
    QByteArray GetCellXML(uint32_t row, uint32_t col) const;
    // The kept XML of each column of the row that holds objects, in column order (the objects of
    // a column joined): one search for the whole row.
    std::vector<std::pair<uint32_t, QByteArray>> GetRowXML(uint32_t row) const;
    // The largest row of an object in a cell; -1 when there is none.
    int64_t LastRow() const;

    std::vector<TPTCellFrame> Cells;
};

// True when the store is given, its workbook has boPassThrough, the object is of its reader or
// writer class, and the store is not empty.
bool IsPassThroughActive(const TsSpreadReaderWriter* object, const TPTStore* store);

// A new empty stream for a kept part, open for reading and writing, of the kind the workbook's
// stream options choose: a temporary file (boFileStream), a buffered temporary file (boBufStream)
// or memory. A temporary file is deleted when the stream is freed. A kept part in a file is
// closed once filled and opened again only while it is read or written (the zip writer does so),
// so a package of a thousand pictures holds no thousand open files.
std::unique_ptr<QIODevice> CreatePartStream(const TsWorkbook& workbook);
// Rewinds the stream and parses it with whitespace preserved; raises EXmlError, and
// ESpreadsheetError naming `partName` when the part carries a DOCTYPE.
XmlDocument ParseXMLStream(QIODevice& stream, const QString& partName = QString());
// The node with all it contains as XML text; empty for no node.
QByteArray NodeToXML(const XmlNode& node);
// The first child of the document element named `name`, else the first named "x:" + name.
XmlNode FindRootChild(const QString& name, const XmlDocument& doc);
// From `first` over its following siblings: the "Target" of the first whose attribute
// `attrName` equals `value` (one of `values`), reduced to its file name unless keepPath; empty
// when none.
QString FindRelationshipTarget(const QString& value, const XmlNode& first, const QString& attrName,
                               bool keepPath);
QString FindRelationshipTarget(const QStringList& values, const XmlNode& first,
                               const QString& attrName, bool keepPath);

// Plugs the stores into the xlsx and ods readers and writers.
void RegisterPassThroughHooks();
