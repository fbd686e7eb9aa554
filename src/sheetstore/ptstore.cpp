#include "sheetstore/ptstore.h"

#include "base/trace.h"
#include "platform/sheet/ooxmlrw.h"
#include "platform/sheet/opendocrw.h"
#include "platform/sheet/sheethooks.h"
#include "platform/sheet/sheetzip.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>

namespace {

constexpr const char* DrawingRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
constexpr const char* DrawingContentType =
    "application/vnd.openxmlformats-officedocument.drawing+xml";

QString Xml(const QByteArray& utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray AttrEscaped(const QString& s) {
    QString t = s.toHtmlEscaped(); // &, <, >, "
    t.replace(u'\'', QStringLiteral("&apos;"));
    return t.toUtf8();
}

QString NameOf(const QString& entry) {
    return entry.section(u'=', 0, 0);
}
QString ValueOf(const QString& entry) {
    const int eq = entry.indexOf(u'=');
    return eq < 0 ? QString() : entry.mid(eq + 1);
}

// Content types of media a package may list by extension only.
QString KnownMediaType(const QString& ext) {
    static const QHash<QString, QString> types = {
        {"png", "image/png"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"emf", "image/x-emf"},
        {"wmf", "image/x-wmf"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"wdp", "image/vnd.ms-photo"},
        {"bin", "application/vnd.openxmlformats-officedocument.oleObject"}};
    return types.value(ext, QStringLiteral("application/octet-stream"));
}

} // namespace

// ---------------------------------------------------------------------------------------------

TPTStore::TPTStore(TsWorkbook* workbook, TsClassRef readerClass, TsClassRef writerClass)
    : ReaderClass(readerClass), WriterClass(writerClass), Workbook(workbook) {
    CheckClassesAndWorkbook();
}

TPTStore::TPTStore(NoCheck, TsWorkbook* workbook, TsClassRef readerClass, TsClassRef writerClass)
    : ReaderClass(readerClass), WriterClass(writerClass), Workbook(workbook) {}

TPTStore::~TPTStore() = default;

void TPTStore::CheckClassesAndWorkbook() const {
    if (!ReaderClass || !WriterClass)
        throw Exception(QStringLiteral("You must call the constructor Create(..., AReaderClass, "
                                       "AWriterClass) with valid classes."));
    if (!Workbook)
        throw Exception(QStringLiteral(
            "You must call the constructor Create(ws/wb: TsBasicWorkbook/TsBasicWorksheet, "
            "...) with a valid workbook or worksheet."));
}

TPTWSStore::TPTWSStore(TsWorksheet* worksheet, TsClassRef readerClass, TsClassRef writerClass)
    : TPTStore(NoCheck{}, worksheet ? worksheet->Workbook() : nullptr, readerClass, writerClass),
      Worksheet(worksheet) {
    if (!Worksheet)
        throw Exception(QStringLiteral("You must call the constructor Create(ws: TsBasicWorksheet) "
                                       "with a valid worksheet ws."));
    CheckClassesAndWorkbook();
}

TPTWSStore::~TPTWSStore() = default;

// ---------------------------------------------------------------------------------------------

TPTWBStore::~TPTWBStore() = default;

bool TPTWBStore::IsEmpty() const {
    return TPTStore::IsEmpty() && FPTDrawingList.empty();
}

void TPTWBStore::Clear() {
    TPTStore::Clear();
    FPTDrawingList.clear();
}

void TPTWBStore::ReadFromStream(const TsZipReader&) {}

void TPTWBStore::WriteToZip(TsZipWriter& zipper) {
    for (size_t i = 0; i < FPTDrawingList.size(); ++i) {
        const auto& [path, stream] = FPTDrawingList[i];
        Trace(tlTrace, QStringLiteral("TPTWBStore.WriteToZip %1: %2").arg(i).arg(path));
        zipper.AddEntry(path, *stream); // rewinds it
    }
}

template <class Pred>
void TPTWBStore::KeepParts(const TsZipReader& package, const char* traceName, Pred keep) {
    for (const QString& path : package.EntryNames()) {
        if (!keep(path))
            continue;
        std::unique_ptr<QIODevice> stream = CreatePartStream(*Workbook);
        if (!package.ExtractTo(path, *stream))
            continue; // a part that cannot be unpacked is not kept
        Trace(
            tlTrace,
            QStringLiteral("%1.ReadFromStream FPTDrawingList.AddObject(%2)").arg(traceName, path));
        FPTDrawingList.emplace_back(path, std::move(stream));
    }
}

// ---------------------------------------------------------------------------------------------

bool TPTWBStoreOOXML::IsEmpty() const {
    return TPTWBStore::IsEmpty() && ContentTypes.isEmpty();
}

void TPTWBStoreOOXML::Clear() {
    TPTWBStore::Clear();
    ContentTypes.clear();
    Defaults.clear();
}

void TPTWBStoreOOXML::ReadFromStream(const TsZipReader& package) {
    auto kept = [](const QString& path) {
        return path.startsWith(QLatin1String("xl/charts/")) ||
               path.startsWith(QLatin1String("xl/media/"));
    };
    const QString typesName = QStringLiteral("[Content_Types].xml");
    if (package.HasEntry(typesName)) {
        std::unique_ptr<QIODevice> stream = CreatePartStream(*Workbook);
        if (package.ExtractTo(typesName, *stream)) {
            const XmlDocument doc = ParseXMLStream(*stream);
            for (const XmlNode& n : doc.Root().ChildElements()) {
                if (n.LocalName() == u"Override" && n.HasAttribute(QStringLiteral("PartName")) &&
                    n.HasAttribute(QStringLiteral("ContentType"))) {
                    const QString part = n.Attribute(QStringLiteral("PartName"));
                    if (part.startsWith(QLatin1String("/xl/media/")) ||
                        part.startsWith(QLatin1String("/xl/charts/")))
                        ContentTypes << part + u'=' + n.Attribute(QStringLiteral("ContentType"));
                } else if (n.LocalName() == u"Default" &&
                           n.HasAttribute(QStringLiteral("Extension"))) {
                    Defaults << n.Attribute(QStringLiteral("Extension")).toLower() + u'=' +
                                    n.Attribute(QStringLiteral("ContentType"));
                }
            }
        }
    }
    KeepParts(package, "TPTWBStoreOOXML", kept);
}

QByteArray TPTWBStoreOOXML::WriteOverrides() const {
    QByteArray out;
    for (const QString& e : ContentTypes)
        out += "<Override PartName=\"" + AttrEscaped(NameOf(e)) + "\" ContentType=\"" +
               AttrEscaped(ValueOf(e)) + "\"/>\r\n";
    return out;
}

QByteArray TPTWBStoreOOXML::WriteDefaults(const QStringList& listed) const {
    QStringList done = listed;
    QByteArray out;
    for (const auto& [path, stream] : FPTDrawingList) {
        const QString ext = QFileInfo(path).suffix().toLower();
        if (ext.isEmpty() || done.contains(ext, Qt::CaseInsensitive))
            continue;
        // A part with an override needs no default.
        bool overridden = false;
        for (const QString& e : ContentTypes)
            if (NameOf(e) == u'/' + path)
                overridden = true;
        if (overridden)
            continue;
        QString type;
        for (const QString& d : Defaults)
            if (NameOf(d) == ext)
                type = ValueOf(d);
        if (type.isEmpty())
            type = KnownMediaType(ext);
        done << ext;
        out += "<Default Extension=\"" + AttrEscaped(ext) + "\" ContentType=\"" +
               AttrEscaped(type) + "\"/>\r\n";
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

TPTWSStoreOOXML::~TPTWSStoreOOXML() = default;

bool TPTWSStoreOOXML::IsEmpty() const {
    return TPTWSStore::IsEmpty() && !Drawing && !DrawingRels;
}

void TPTWSStoreOOXML::Clear() {
    TPTWSStore::Clear();
    Drawing.reset();
    DrawingRels.reset();
}

void TPTWSStoreOOXML::ReadFromStream(const TsZipReader& package, const QString& sheetPart) {
    // The sheet's relationships are those of its own part, wherever the workbook put it.
    const QString relsName = RelationshipsPartOf(sheetPart);
    QString drawingPath;
    std::unique_ptr<QIODevice> rels = CreatePartStream(*Workbook);
    if (package.HasEntry(relsName) && package.ExtractTo(relsName, *rels)) {
        const XmlDocument doc = ParseXMLStream(*rels);
        const XmlNode first = FindRootChild(QStringLiteral("Relationship"), doc);
        const QString target = FindRelationshipTarget(QString::fromLatin1(DrawingRelType), first,
                                                      QStringLiteral("Type"), true);
        if (!target.isEmpty())
            drawingPath = ResolvePartPath(sheetPart, target);
    } else if (Workbook->SheetCount() == 1) {
        drawingPath = QStringLiteral("xl/drawings/drawing1.xml");
    }
    if (drawingPath.isEmpty())
        return;
    std::unique_ptr<QIODevice> drawing = CreatePartStream(*Workbook);
    if (package.HasEntry(drawingPath) && package.ExtractTo(drawingPath, *drawing))
        Drawing = std::move(drawing);
    const QString drawingRelsPath = RelationshipsPartOf(drawingPath);
    std::unique_ptr<QIODevice> drawingRels = CreatePartStream(*Workbook);
    if (package.HasEntry(drawingRelsPath) && package.ExtractTo(drawingRelsPath, *drawingRels))
        DrawingRels = std::move(drawingRels);
}

void TPTWSStoreOOXML::WriteToZip(TsZipWriter& zipper) {
    const int n = Worksheet->Index() + 1;
    if (Drawing)
        zipper.AddEntry(QStringLiteral("xl/drawings/drawing%1.xml").arg(n), *Drawing);
    if (DrawingRels)
        zipper.AddEntry(QStringLiteral("xl/drawings/_rels/drawing%1.xml.rels").arg(n),
                        *DrawingRels);
}

// ---------------------------------------------------------------------------------------------

bool TPTWBStoreOpenDoc::IsEmpty() const {
    return TPTWBStore::IsEmpty() && Manifest.isEmpty() && Styles.empty();
}

void TPTWBStoreOpenDoc::Clear() {
    TPTWBStore::Clear();
    Manifest.clear();
    Styles.clear();
}

void TPTWBStoreOpenDoc::ReadFromStream(const TsZipReader& package) {
    auto kept = [](const QString& path) {
        return path.startsWith(QLatin1String("Object")) ||
               path.startsWith(QLatin1String("Pictures"));
    };
    const QString manifestName = QStringLiteral("META-INF/manifest.xml");
    if (package.HasEntry(manifestName)) {
        std::unique_ptr<QIODevice> stream = CreatePartStream(*Workbook);
        if (package.ExtractTo(manifestName, *stream)) {
            const XmlDocument doc = ParseXMLStream(*stream);
            for (const XmlNode& n : doc.Root().ChildElements()) {
                const QString path = n.Attribute(QStringLiteral("manifest:full-path"));
                if (n.Name() == u"manifest:file-entry" &&
                    n.HasAttribute(QStringLiteral("manifest:full-path")) &&
                    n.HasAttribute(QStringLiteral("manifest:media-type")) && kept(path))
                    Manifest << path + u'=' + n.Attribute(QStringLiteral("manifest:media-type"));
            }
        }
    }
    KeepParts(package, "TPTWBStoreOpenDoc", kept);
}

void TPTWBStoreOpenDoc::AddStyle(const QString& name, const QString& family,
                                 const QByteArray& xml) {
    if (family == u"graphic")
        Styles.emplace_back(name + u'=' + Xml(xml), stGraphic);
    else if (family == u"paragraph")
        Styles.emplace_back(name + u'=' + Xml(xml), stParagraph);
}

QByteArray TPTWBStoreOpenDoc::WriteManifestEntries() const {
    QByteArray out;
    for (const QString& e : Manifest)
        out += "<manifest:file-entry manifest:media-type=\"" + AttrEscaped(ValueOf(e)) +
               "\" manifest:full-path=\"" + AttrEscaped(NameOf(e)) + "\" />";
    return out;
}

QByteArray TPTWBStoreOpenDoc::WriteStyles() const {
    QByteArray out;
    for (const auto& [entry, tag] : Styles)
        out += ValueOf(entry).toUtf8();
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {
QString RowKey(uint32_t row) {
    return QString::asprintf("%.10u=", row);
}
bool KeyLess(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// Column and XML of an entry of `Cells`.
void SplitCell(const QString& entry, uint32_t& col, QString* xml) {
    const QString value = ValueOf(entry);
    const int colon = value.indexOf(u':');
    col = uint32_t(value.left(colon).toULongLong() & 0xFFFFFFFFu);
    if (xml)
        *xml = value.mid(colon + 1);
}
} // namespace

bool TPTWSStoreOpenDoc::IsEmpty() const {
    return TPTWSStore::IsEmpty() && Cells.isEmpty();
}

void TPTWSStoreOpenDoc::Clear() {
    TPTWSStore::Clear();
    Cells.clear();
}

void TPTWSStoreOpenDoc::AddCell(uint32_t row, uint32_t col, const QString& xml) {
    const QString key = QString::asprintf("%.10u=%.10u:", row, col) + xml;
    Cells.insert(std::upper_bound(Cells.begin(), Cells.end(), key, KeyLess), key);
}

bool TPTWSStoreOpenDoc::RowEmpty(uint32_t row) const {
    const QString prefix = RowKey(row);
    auto it = std::lower_bound(Cells.begin(), Cells.end(), prefix, KeyLess);
    return it == Cells.end() || !it->startsWith(prefix);
}

void TPTWSStoreOpenDoc::GetColRange(uint32_t row, int64_t& first, int64_t& last) const {
    first = last = -1;
    const QString prefix = RowKey(row);
    for (auto it = std::lower_bound(Cells.begin(), Cells.end(), prefix, KeyLess);
         it != Cells.end() && it->startsWith(prefix); ++it) {
        uint32_t col = 0;
        SplitCell(*it, col, nullptr);
        if (first < 0)
            first = col;
        last = col;
    }
}

QString TPTWSStoreOpenDoc::GetCellXML(uint32_t row, uint32_t col) const {
    QString result;
    const QString prefix = RowKey(row);
    for (auto it = std::lower_bound(Cells.begin(), Cells.end(), prefix, KeyLess);
         it != Cells.end() && it->startsWith(prefix); ++it) {
        uint32_t c = 0;
        QString xml;
        SplitCell(*it, c, &xml);
        if (c == col)
            result += xml;
        else if (c > col)
            break;
    }
    return result;
}

int64_t TPTWSStoreOpenDoc::LastRow() const {
    for (auto it = Cells.crbegin(); it != Cells.crend(); ++it) {
        const uint32_t row = uint32_t(NameOf(*it).toULongLong() & 0xFFFFFFFFu);
        if (row != PTNoCell)
            return row;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------

bool IsPassThroughActive(const TsSpreadReaderWriter* object, const TPTStore* store) {
    return store && store->Workbook && (store->Workbook->Options() & boPassThrough) && object &&
           (store->ReaderClass.Matches(object) || store->WriterClass.Matches(object)) &&
           !store->IsEmpty();
}

std::unique_ptr<QIODevice> CreatePartStream(const TsWorkbook& workbook) {
    const TsWorkbookOptions options = workbook.Options();
    if (options & (boFileStream | boBufStream)) {
        auto file =
            std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qelpart_XXXXXX"));
        if (!file->open())
            throw EFCreateError(
                QStringLiteral("Cannot create a temporary file. %1").arg(file->errorString()));
        return file;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

XmlDocument ParseXMLStream(QIODevice& stream) {
    if (!stream.seek(0))
        throw EStreamError(QStringLiteral("Cannot rewind the stream."));
    return XmlDocument::FromBytes(stream.readAll(), true);
}

QByteArray NodeToXML(const XmlNode& node) {
    return node.IsNull() ? QByteArray() : node.ToBytes(false);
}

XmlNode FindRootChild(const QString& name, const XmlDocument& doc) {
    const XmlNode root = doc.Root();
    if (!root)
        return {};
    const QList<XmlNode> children = root.ChildElements();
    for (const XmlNode& n : children)
        if (n.Name() == name)
            return n;
    for (const XmlNode& n : children)
        if (n.Name() == QStringLiteral("x:") + name)
            return n;
    return {};
}

QString FindRelationshipTarget(const QString& value, const XmlNode& first, const QString& attrName,
                               bool keepPath) {
    if (!first)
        return {};
    const QList<XmlNode> siblings =
        first.Parent() ? first.Parent().ChildElements() : QList<XmlNode>{first};
    bool started = false;
    for (const XmlNode& n : siblings) {
        started = started || n == first;
        if (!started || n.Attribute(attrName) != value)
            continue;
        const QString target = n.Attribute(QStringLiteral("Target"));
        if (keepPath)
            return target;
        return target.mid(std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\')) + 1);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

template <class T> T* StoreOf(TsPTStoreBase* base) {
    return dynamic_cast<T*>(base);
}

} // namespace

void RegisterPassThroughHooks() {
    TsOOXMLHooks ooxml;
    ooxml.SheetRead = [](TsSpreadReaderWriter&, TsWorksheet& sheet, const TsZipReader& package,
                         const QString& part) {
        auto* store = new TPTWSStoreOOXML(&sheet, ClassRefOf<TsSpreadOOXMLReader>(),
                                          ClassRefOf<TsSpreadOOXMLWriter>());
        sheet.SetPTStore(store);
        store->ReadFromStream(package, part);
    };
    ooxml.WorkbookRead = [](TsSpreadReaderWriter&, TsWorkbook& wb, const TsZipReader& package) {
        auto* store = new TPTWBStoreOOXML(&wb, ClassRefOf<TsSpreadOOXMLReader>(),
                                          ClassRefOf<TsSpreadOOXMLWriter>());
        wb.SetPTStore(store);
        store->ReadFromStream(package);
    };
    ooxml.WriteWorkbookParts = [](TsSpreadReaderWriter& writer, TsWorkbook& wb, TsZipWriter& zip) {
        auto* store = StoreOf<TPTWBStoreOOXML>(wb.PTStore());
        if (IsPassThroughActive(&writer, store))
            store->WriteToZip(zip);
    };
    // A drawing relationship only for a drawing that is written: a kept relationships part alone
    // would leave the sheet pointing at a missing part.
    ooxml.SheetHasDrawing = [](TsSpreadReaderWriter& writer, TsWorksheet& sheet) {
        auto* store = StoreOf<TPTWSStoreOOXML>(sheet.PTStore());
        return IsPassThroughActive(&writer, store) && store->Drawing != nullptr;
    };
    ooxml.WriteSheetParts = [](TsSpreadReaderWriter& writer, TsWorksheet& sheet, TsZipWriter& zip) {
        auto* store = StoreOf<TPTWSStoreOOXML>(sheet.PTStore());
        if (IsPassThroughActive(&writer, store) && store->Drawing)
            store->WriteToZip(zip);
    };
    ooxml.ContentTypeDefaults = [](TsSpreadReaderWriter& writer, TsWorkbook& wb,
                                   const QStringList& listed) {
        auto* store = StoreOf<TPTWBStoreOOXML>(wb.PTStore());
        return IsPassThroughActive(&writer, store) ? store->WriteDefaults(listed) : QByteArray();
    };
    ooxml.ContentTypeOverrides = [](TsSpreadReaderWriter& writer, TsWorkbook& wb) {
        QByteArray out;
        if (auto* store = StoreOf<TPTWBStoreOOXML>(wb.PTStore());
            IsPassThroughActive(&writer, store))
            out += store->WriteOverrides();
        for (int i = 0; i < wb.SheetCount(); ++i) {
            auto* sheetStore = StoreOf<TPTWSStoreOOXML>(wb.Sheet(i)->PTStore());
            if (IsPassThroughActive(&writer, sheetStore) && sheetStore->Drawing)
                out += "<Override PartName=\"/xl/drawings/drawing" + QByteArray::number(i + 1) +
                       ".xml\" ContentType=\"" + DrawingContentType + "\"/>\r\n";
        }
        return out;
    };
    RegisterOOXMLHooks(ooxml);

    TsOpenDocHooks ods;
    ods.PackageRead = [](TsSpreadReaderWriter&, TsWorkbook& wb, const TsZipReader& package) {
        auto* store = new TPTWBStoreOpenDoc(&wb, ClassRefOf<TsSpreadOpenDocReader>(),
                                            ClassRefOf<TsSpreadOpenDocWriter>());
        wb.SetPTStore(store);
        store->ReadFromStream(package);
    };
    ods.StyleRead = [](TsSpreadReaderWriter&, TsWorkbook& wb, const QString& name,
                       const QString& family, const QByteArray& xml) {
        if (auto* store = StoreOf<TPTWBStoreOpenDoc>(wb.PTStore()))
            store->AddStyle(name, family, xml);
    };
    ods.TableBegin = [](TsSpreadReaderWriter&, TsWorksheet& sheet) {
        sheet.SetPTStore(new TPTWSStoreOpenDoc(&sheet, ClassRefOf<TsSpreadOpenDocReader>(),
                                               ClassRefOf<TsSpreadOpenDocWriter>()));
    };
    ods.DrawingObject = [](TsSpreadReaderWriter&, TsWorksheet& sheet, uint32_t row, uint32_t col,
                           const QByteArray& xml) {
        if (auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore()))
            store->AddCell(row, col, Xml(xml));
    };
    ods.WritePackageParts = [](TsSpreadReaderWriter& writer, TsWorkbook& wb, TsZipWriter& zip) {
        auto* store = StoreOf<TPTWBStoreOpenDoc>(wb.PTStore());
        if (IsPassThroughActive(&writer, store))
            store->WriteToZip(zip);
    };
    ods.ManifestEntries = [](TsSpreadReaderWriter& writer, TsWorkbook& wb) {
        auto* store = StoreOf<TPTWBStoreOpenDoc>(wb.PTStore());
        return IsPassThroughActive(&writer, store) ? store->WriteManifestEntries() : QByteArray();
    };
    ods.AutomaticStyles = [](TsSpreadReaderWriter& writer, TsWorkbook& wb) {
        auto* store = StoreOf<TPTWBStoreOpenDoc>(wb.PTStore());
        return IsPassThroughActive(&writer, store) ? store->WriteStyles() : QByteArray();
    };
    ods.SheetActive = [](TsSpreadReaderWriter& writer, TsWorksheet& sheet) {
        return IsPassThroughActive(&writer, StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore()));
    };
    ods.RowEmpty = [](TsWorksheet& sheet, uint32_t row) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return !store || store->RowEmpty(row);
    };
    ods.ColRange = [](TsWorksheet& sheet, uint32_t row, int64_t& first, int64_t& last) {
        first = last = -1;
        if (auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore()))
            store->GetColRange(row, first, last);
    };
    ods.CellXML = [](TsWorksheet& sheet, uint32_t row, uint32_t col) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return store ? store->GetCellXML(row, col).toUtf8() : QByteArray();
    };
    ods.LastKeptRow = [](TsWorksheet& sheet) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return store ? store->LastRow() : int64_t(-1);
    };
    RegisterOpenDocHooks(ods);
}
