/*
 * Keeps drawings, charts, pictures and embedded objects of a package that is read and puts them
 * back when the workbook is written, for OOXML and OpenDocument. RegisterPassThroughHooks ties
 * this to the readers and writers: reading hooks create a store, attach it to the workbook or
 * sheet and fill it, and writing hooks find it again. IsPassThroughActive decides whether a store
 * takes part in the writing. Parts sit in streams from CreatePartStream, in memory or in temporary
 * files, and must last until the package is written. OpenDocument cell objects live in a sorted
 * vector that the row lookups search.
 */
#include "sheetstore/ptstore.h"

#include "base/trace.h"
#include "platform/sheet/ooxmlrw.h"
#include "platform/sheet/opendocrw.h"
#include "platform/sheet/sheethooks.h"
#include "platform/sheet/sheetzip.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>

namespace {

// A sheet's drawing, in Transitional and in Strict packages.
const QStringList& DrawingRelTypes() {
    static const QStringList types = {
        QStringLiteral(
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing"),
        QStringLiteral("http://purl.oclc.org/ooxml/officeDocument/relationships/drawing")};
    return types;
}
constexpr const char* DrawingContentType =
    "application/vnd.openxmlformats-officedocument.drawing+xml";

QString Xml(const QByteArray& utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray AttrEscaped(const QString& s) {
    QString t = s.toHtmlEscaped(); // &, <, >, "
    // Has to come after toHtmlEscaped: the replacement starts with an ampersand, which would
    // otherwise be escaped a second time.
    t.replace(u'\'', QStringLiteral("&apos;"));
    return t.toUtf8();
}

// Entries are name=value strings cut at the first equals sign, so a value such as style XML may
// hold more of them but a name may not. /xl/media/a.png=image/png gives /xl/media/a.png and
// image/png; without a sign the whole entry is the name and the value is empty.
QString NameOf(const QString& entry) {
    return entry.section(u'=', 0, 0);
}
QString ValueOf(const QString& entry) {
    const int eq = entry.indexOf(u'=');
    return eq < 0 ? QString() : entry.mid(eq + 1);
}

// Content types of media a package may list by extension only.
QString KnownMediaType(const QString& ext) {
    // Keys are lower case and the lookup is exact, so ext must come in lower case, as
    // WriteDefaults passes it. An unlisted extension gets the general binary type.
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

// A temporary file that goes with its object; opened only while it is filled, read or written.
class PartFile : public QFile {
public:
    using QFile::QFile;
    ~PartFile() override { remove(); }
};

// Unpacks a kept part into a new part stream, against the package's budget for kept parts; none
// when the part is missing or damaged. A part in a file is closed once filled.
std::unique_ptr<QIODevice> KeepPart(const TsZipReader& package, const QString& path,
                                    const TsWorkbook& workbook) {
    // If unpacking or flushing fails, the stream is destroyed on the way out, and a PartFile takes
    // its temporary file with it.
    std::unique_ptr<QIODevice> stream = CreatePartStream(workbook);
    if (!package.KeepTo(path, *stream))
        return nullptr;
    // Null for a QBuffer, which stays open. A file is flushed separately because flush reports a
    // failed write, such as a full disk, while close returns nothing; closing then frees the
    // descriptor that the kept part would otherwise hold.
    if (auto* file = qobject_cast<QFileDevice*>(stream.get())) {
        if (!file->flush())
            throw EFCreateError(
                QStringLiteral("Cannot store the part \"%1\". %2").arg(path, file->errorString()));
        file->close();
    }
    return stream;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TPTStore::TPTStore(TsWorkbook* workbook, TsClassRef readerClass, TsClassRef writerClass)
    : ReaderClass(readerClass), WriterClass(writerClass), Workbook(workbook) {
    CheckClassesAndWorkbook();
}

// Skips the check so that TPTWSStore can test its worksheet first: a null worksheet also gives a
// null workbook, and the checking constructor would complain about that before the worksheet's own
// message could be raised.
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

// Destroying the streams also deletes the temporary files behind them, so this must not run
// between WriteToZip and the writing of the package.
void TPTWBStore::Clear() {
    TPTStore::Clear();
    FPTDrawingList.clear();
}

void TPTWBStore::ReadFromStream(const TsZipReader&) {}

// Parts go out under the path they had in the package they came from, so that references to them
// still hold.
void TPTWBStore::WriteToZip(TsZipWriter& zipper) {
    for (size_t i = 0; i < FPTDrawingList.size(); ++i) {
        const auto& [path, stream] = FPTDrawingList[i];
        Trace(tlTrace, QStringLiteral("TPTWBStore.WriteToZip %1: %2").arg(i).arg(path));
        zipper.AddEntry(path, *stream); // read from where it is kept when the package is written
    }
}

template <class Pred>
void TPTWBStore::KeepParts(const TsZipReader& package, const char* traceName, Pred keep) {
    // The path is tested before anything is unpacked, and kept parts stay in the order of the
    // package. The template is defined in this source file, so its callers have to be here as
    // well.
    for (const QString& path : package.EntryNames()) {
        if (!keep(path))
            continue;
        std::unique_ptr<QIODevice> stream = KeepPart(package, path, *Workbook);
        if (!stream)
            continue; // a part that cannot be unpacked is not kept
        Trace(
            tlTrace,
            QStringLiteral("%1.ReadFromStream FPTDrawingList.AddObject(%2)").arg(traceName, path));
        FPTDrawingList.emplace_back(path, std::move(stream));
    }
}

// ---------------------------------------------------------------------------------------------

bool TPTWBStoreOOXML::IsEmpty() const {
    // Defaults do not count, because they only serve to look up types for kept parts: a workbook
    // without charts or media can list defaults and still have nothing to pass on.
    return TPTWBStore::IsEmpty() && ContentTypes.isEmpty();
}

void TPTWBStoreOOXML::Clear() {
    TPTWBStore::Clear();
    ContentTypes.clear();
    Defaults.clear();
}

void TPTWBStoreOOXML::ReadFromStream(const TsZipReader& package) {
    // Entry names in the package have no leading slash, but the part names in the content types
    // do, so the two prefix tests differ and have to be changed together.
    auto kept = [](const QString& path) {
        return path.startsWith(QLatin1String("xl/charts/")) ||
               path.startsWith(QLatin1String("xl/media/"));
    };
    const QString typesName = QStringLiteral("[Content_Types].xml");
    if (package.HasEntry(typesName)) {
        std::unique_ptr<QIODevice> stream = CreatePartStream(*Workbook);
        if (package.ExtractTo(typesName, *stream)) {
            const XmlDocument doc = ParseXMLStream(*stream, typesName);
            for (const XmlNode& n : doc.Root().ChildElements()) {
                if (n.LocalName() == u"Override" && n.HasAttribute(QStringLiteral("PartName")) &&
                    n.HasAttribute(QStringLiteral("ContentType"))) {
                    const QString part = n.Attribute(QStringLiteral("PartName"));
                    if (part.startsWith(QLatin1String("/xl/media/")) ||
                        part.startsWith(QLatin1String("/xl/charts/")))
                        ContentTypes << part + u'=' + n.Attribute(QStringLiteral("ContentType"));
                } else if (n.LocalName() == u"Default" &&
                           n.HasAttribute(QStringLiteral("Extension"))) {
                    // Lower case here matches the suffix lookup in WriteDefaults. A missing
                    // ContentType leaves an empty value, for which KnownMediaType steps in there.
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
    // Holds the extensions that need no further entry: first those already listed by the writer,
    // then each one written below. With xml and rels listed and image1.png, image2.PNG and
    // chart1.xml kept without overrides, one default comes out, for png.
    QSet<QString> done;
    for (const QString& ext : listed)
        done.insert(ext.toLower());
    // A part with an override needs no default.
    QSet<QString> overridden;
    overridden.reserve(ContentTypes.size());
    for (const QString& e : ContentTypes)
        overridden.insert(NameOf(e));
    QHash<QString, QString> defaults; // the last entry of an extension counts
    for (const QString& d : Defaults)
        defaults.insert(NameOf(d), ValueOf(d));
    QByteArray out;
    for (const auto& [path, stream] : FPTDrawingList) {
        const QString ext = QFileInfo(path).suffix().toLower();
        // Overrides name their parts with a leading slash and package paths have none, hence the
        // added one.
        if (ext.isEmpty() || done.contains(ext) || overridden.contains(u'/' + path))
            continue;
        QString type = defaults.value(ext);
        if (type.isEmpty())
            type = KnownMediaType(ext);
        done.insert(ext);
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
    // Stays empty when the relationships name no drawing; the fixed name is tried only if that
    // part cannot be read at all.
    QString drawingPath;
    std::unique_ptr<QIODevice> rels = CreatePartStream(*Workbook);
    if (package.HasEntry(relsName) && package.ExtractTo(relsName, *rels)) {
        const XmlDocument doc = ParseXMLStream(*rels, relsName);
        const XmlNode first = FindRootChild(QStringLiteral("Relationship"), doc);
        const QString target =
            FindRelationshipTarget(DrawingRelTypes(), first, QStringLiteral("Type"), true);
        // A target is relative to the sheet's part, so it has to be resolved before it names a
        // package entry: ../drawings/drawing2.xml seen from xl/worksheets/sheet1.xml means
        // xl/drawings/drawing2.xml.
        if (!target.isEmpty())
            drawingPath = ResolvePartPath(sheetPart, target);
    } else if (Workbook->SheetCount() == 1) {
        // Read once every sheet is there: with two sheets, the drawing is no one's.
        drawingPath = QStringLiteral("xl/drawings/drawing1.xml");
    }
    rels.reset();
    if (drawingPath.isEmpty())
        return;
    Drawing = KeepPart(package, drawingPath, *Workbook);
    DrawingRels = KeepPart(package, RelationshipsPartOf(drawingPath), *Workbook);
}

void TPTWSStoreOOXML::WriteToZip(TsZipWriter& zipper) {
    // The number comes from the sheet's present place in the workbook and not from the name in the
    // source package, so sheets moved after reading still get distinct parts. The third sheet
    // writes drawing3.xml and the relationships part to go with it; ContentTypeOverrides counts
    // the same way, and both must agree.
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
            const XmlDocument doc = ParseXMLStream(*stream, manifestName);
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
    // Styles of other families are dropped. The name is the key in front of the equals sign, and
    // WriteStyles puts out only the XML behind it, in the order of the calls.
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

QString TPTCellFrame::Key() const {
    // Ten digits hold any 32-bit number, so padding with zeros makes text order equal number
    // order: row 3, column 12 gives 0000000003=0000000012: and then the XML.
    return QString::asprintf("%.10u=%.10u:", Row, Col) + QString::fromUtf8(XML);
}

namespace {
// The order of the cell-frame keys: both numbers have the same width, so the keys sort by row,
// then column, then XML text without regard to case.
bool FrameLess(const TPTCellFrame& a, const TPTCellFrame& b) {
    if (a.Row != b.Row)
        return a.Row < b.Row;
    if (a.Col != b.Col)
        return a.Col < b.Col;
    return QAnyStringView::compare(QUtf8StringView(a.XML), QUtf8StringView(b.XML),
                                   Qt::CaseInsensitive) < 0;
}

// Compares a frame with a bare row number in both argument orders, because binary_search and
// equal_range need both. It fits the order of FrameLess, whose first criterion is the row.
struct ByRow {
    bool operator()(const TPTCellFrame& f, uint32_t row) const { return f.Row < row; }
    bool operator()(uint32_t row, const TPTCellFrame& f) const { return row < f.Row; }
};
} // namespace

bool TPTWSStoreOpenDoc::IsEmpty() const {
    return TPTWSStore::IsEmpty() && Cells.empty();
}

void TPTWSStoreOpenDoc::Clear() {
    TPTWSStore::Clear();
    Cells.clear();
}

void TPTWSStoreOpenDoc::AddCell(uint32_t row, uint32_t col, const QByteArray& xml) {
    // Cells must stay sorted by FrameLess, since the row lookups use binary search. upper_bound
    // puts a frame after its equals; with rows 1, 2 and 5 stored, a frame for row 3 goes in before
    // the 5.
    TPTCellFrame frame{row, col, xml};
    // Objects come in row order: the new one mostly goes at the end.
    auto at = Cells.empty() || !FrameLess(frame, Cells.back())
                  ? Cells.end()
                  : std::upper_bound(Cells.begin(), Cells.end(), frame, FrameLess);
    Cells.insert(at, std::move(frame));
}

bool TPTWSStoreOpenDoc::RowEmpty(uint32_t row) const {
    return !std::binary_search(Cells.begin(), Cells.end(), row, ByRow{});
}

void TPTWSStoreOpenDoc::GetColRange(uint32_t row, int64_t& first, int64_t& last) const {
    // The value -1 marks a row without objects; signed 64-bit results keep it apart from real
    // column numbers. Otherwise the ends of the row's range hold the lowest and highest column, so
    // columns 2, 7 and 7 give 2 and 7.
    first = last = -1;
    const auto [from, to] = std::equal_range(Cells.begin(), Cells.end(), row, ByRow{});
    if (from == to)
        return;
    first = from->Col;
    last = std::prev(to)->Col;
}

QByteArray TPTWSStoreOpenDoc::GetCellXML(uint32_t row, uint32_t col) const {
    QByteArray result;
    const auto [from, to] = std::equal_range(Cells.begin(), Cells.end(), row, ByRow{});
    // Inside one row the frames are sorted by column, so the range can be searched again for the
    // column. Several objects on one cell are joined in stored order; none gives an empty array.
    auto it = std::lower_bound(from, to, col,
                               [](const TPTCellFrame& f, uint32_t c) { return f.Col < c; });
    for (; it != to && it->Col == col; ++it)
        result += it->XML; // one object alone is shared, not copied
    return result;
}

std::vector<std::pair<uint32_t, QByteArray>> TPTWSStoreOpenDoc::GetRowXML(uint32_t row) const {
    std::vector<std::pair<uint32_t, QByteArray>> result;
    const auto [from, to] = std::equal_range(Cells.begin(), Cells.end(), row, ByRow{});
    for (auto it = from; it != to; ++it) {
        // Frames of one cell lie next to each other, so comparing with the last pair is enough:
        // columns 1, 1 and 3 with XML A, B and C give 1 with AB and 3 with C.
        if (result.empty() || result.back().first != it->Col)
            result.emplace_back(it->Col, it->XML);
        else
            result.back().second += it->XML;
    }
    return result;
}

int64_t TPTWSStoreOpenDoc::LastRow() const {
    // Walks back from the highest row, passing over frames stored under PTNoCell, and gives -1
    // when no other frame is left.
    for (auto it = Cells.crbegin(); it != Cells.crend(); ++it)
        if (it->Row != PTNoCell)
            return it->Row;
    return -1;
}

// ---------------------------------------------------------------------------------------------

bool IsPassThroughActive(const TsSpreadReaderWriter* object, const TPTStore* store) {
    // Tests store first, so callers may pass the null that StoreOf returns. The object has to be
    // of the reader or writer class the store was made with, and an empty store counts as
    // inactive, so the writing hooks then add nothing for it.
    return store && store->Workbook && (store->Workbook->Options() & boPassThrough) && object &&
           (store->ReaderClass.Matches(object) || store->WriterClass.Matches(object)) &&
           !store->IsEmpty();
}

std::unique_ptr<QIODevice> CreatePartStream(const TsWorkbook& workbook) {
    const TsWorkbookOptions options = workbook.Options();
    if (options & (boFileStream | boBufStream)) {
        // A temporary file object holds its descriptor until it is freed: only its name is taken.
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/qelpart_XXXXXX"));
        if (!temp.open())
            throw EFCreateError(
                QStringLiteral("Cannot create a temporary file. %1").arg(temp.errorString()));
        // The PartFile exists before automatic removal is switched off, so the file has an owner
        // to delete it at each step, a failed open included.
        auto file = std::make_unique<PartFile>(temp.fileName());
        temp.setAutoRemove(false); // the part file removes it from now on
        const QIODevice::OpenMode mode = (options & boFileStream)
                                             ? QIODevice::ReadWrite | QIODevice::Unbuffered
                                             : QIODevice::ReadWrite;
        if (!file->open(mode))
            throw EFCreateError(
                QStringLiteral("Cannot create a temporary file. %1").arg(file->errorString()));
        return file;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

XmlDocument ParseXMLStream(QIODevice& stream, const QString& partName) {
    // A stream that was just filled stands at its end, so it is rewound before reading.
    if (!stream.seek(0))
        throw EStreamError(QStringLiteral("Cannot rewind the stream."));
    XmlDocument doc = XmlDocument::FromBytes(stream.readAll(), true);
    // The subset shows only in the parsed tree, so the check has to follow the parse; it refuses
    // the part before a caller sees any of its nodes.
    if (doc.HasDoctype())
        throw ESpreadsheetError(DoctypeRefusedMessage(partName));
    return doc;
}

QByteArray NodeToXML(const XmlNode& node) {
    return node.IsNull() ? QByteArray() : node.ToBytes(false);
}

XmlNode FindRootChild(const QString& name, const XmlDocument& doc) {
    const XmlNode root = doc.Root();
    if (!root)
        return {};
    const QList<XmlNode> children = root.ChildElements();
    // An unprefixed match anywhere beats a prefixed one: the second pass, for the prefix x, starts
    // only when the first has found nothing.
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
    return FindRelationshipTarget(QStringList{value}, first, attrName, keepPath);
}

QString FindRelationshipTarget(const QStringList& values, const XmlNode& first,
                               const QString& attrName, bool keepPath) {
    if (!first)
        return {};
    // The search covers first and the siblings after it, while those before it are skipped.
    // Without a parent only first itself is examined.
    const QList<XmlNode> siblings =
        first.Parent() ? first.Parent().ChildElements() : QList<XmlNode>{first};
    bool started = false;
    for (const XmlNode& n : siblings) {
        started = started || n == first;
        if (!started || !values.contains(n.Attribute(attrName)))
            continue;
        const QString target = n.Attribute(QStringLiteral("Target"));
        if (keepPath)
            return target;
        // Drops everything up to the last slash of either kind: ../drawings/drawing2.xml becomes
        // drawing2.xml. Without one both searches give -1, and mid(0) returns the whole target.
        return target.mid(std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\')) + 1);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

template <class T> T* StoreOf(TsPTStoreBase* base) {
    // Null when there is no store or when it is of another kind, as after reading one format and
    // writing another.
    return dynamic_cast<T*>(base);
}

} // namespace

void RegisterPassThroughHooks() {
    TsOOXMLHooks ooxml;
    ooxml.SheetRead = [](TsSpreadReaderWriter&, TsWorksheet& sheet, const TsZipReader& package,
                         const QString& part) {
        auto* store = new TPTWSStoreOOXML(&sheet, ClassRefOf<TsSpreadOOXMLReader>(),
                                          ClassRefOf<TsSpreadOOXMLWriter>());
        // Attached before it is filled, so a read that throws leaves the store with the sheet and
        // not unowned.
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
        // Sheets without a store or without a kept drawing are passed over but still counted, so
        // that i + 1 matches the number WriteToZip puts into the part name.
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
        // Styles can be added only after PackageRead has set the workbook's store; without one the
        // style is dropped.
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
            store->AddCell(row, col, xml);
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
    // The four hooks after this one look only at the store and not at the options or the writer's
    // class, so this is the one that tells whether pass-through applies to the sheet.
    ods.SheetActive = [](TsSpreadReaderWriter& writer, TsWorksheet& sheet) {
        return IsPassThroughActive(&writer, StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore()));
    };
    ods.RowEmpty = [](TsWorksheet& sheet, uint32_t row) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return !store || store->RowEmpty(row);
    };
    ods.RowXML = [](TsWorksheet& sheet, uint32_t row) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return store ? store->GetRowXML(row) : std::vector<std::pair<uint32_t, QByteArray>>();
    };
    ods.CellXML = [](TsWorksheet& sheet, uint32_t row, uint32_t col) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return store ? store->GetCellXML(row, col) : QByteArray();
    };
    ods.LastKeptRow = [](TsWorksheet& sheet) {
        auto* store = StoreOf<TPTWSStoreOpenDoc>(sheet.PTStore());
        return store ? store->LastRow() : int64_t(-1);
    };
    RegisterOpenDocHooks(ods);
}
