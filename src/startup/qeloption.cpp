#include "startup/qeloption.h"
#include "base/qelutilsbase.h"

#include "platform/rtl/component.h"
#include "platform/rtl/sysutils.h"
#include "platform/xml/xmldoc.h"

#include <QFileInfo>
#include <QHash>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QMutex>
#include <QRegularExpression>
#include <limits>

namespace {

// The kinds of property an option object handles, named as the messages name them.
enum class Kind { Integer, Int64, Char, WChar, Enumeration, Set, Float, String, Option, Other };

struct EnumRegistry {
    QMutex mutex;
    QHash<int, QStringList> names;
};

EnumRegistry& Enums() {
    static EnumRegistry* registry = [] {
        auto* r = new EnumRegistry; // never destroyed: options may be released late
        r->names.insert(
            QMetaType::fromType<TTraceLevel>().id(),
            {"tlIgnore", "tlAll", "tlTrace", "tlInfo", "tlWarning", "tlError", "tlNone"});
        return r;
    }();
    return *registry;
}

QStringList EnumNames(QMetaType type) {
    EnumRegistry& r = Enums();
    QMutexLocker lock(&r.mutex);
    return r.names.value(type.id());
}

QString Quoted(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

template <class F> void TraceLazy(TTraceLevel level, F&& text) {
    if (TraceEnabled(level))
        Trace(level, text());
}

QString ClassOf(const QObject* obj) {
    return QString::fromLatin1(obj->metaObject()->className());
}
QString ClassOf(const QMetaObject* meta) {
    return QString::fromLatin1(meta->className());
}

// Index of the first option property: QObject's own (objectName) take no part.
int FirstProperty() {
    return TQelOption::staticMetaObject.propertyCount();
}

Kind KindOf(const QMetaProperty& p) {
    if (p.isFlagType())
        return Kind::Set;
    if (p.isEnumType())
        return Kind::Enumeration;
    const QMetaType type = p.metaType();
    switch (type.id()) {
    case QMetaType::Bool:
        return Kind::Enumeration;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Integer;
    case QMetaType::Char:
        return Kind::Char;
    case QMetaType::QChar:
        return Kind::WChar;
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Kind::Int64;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Float;
    case QMetaType::QString:
        return Kind::String;
    default:
        break;
    }
    if (type.flags().testFlag(QMetaType::IsEnumeration) && !EnumNames(type).isEmpty())
        return Kind::Enumeration;
    if (type.flags().testFlag(QMetaType::PointerToQObject) && type.metaObject() &&
        type.metaObject()->inherits(&TQelOption::staticMetaObject))
        return Kind::Option;
    return Kind::Other;
}

QString KindName(const QMetaProperty& p, Kind kind) {
    switch (kind) {
    case Kind::Integer:
        return QStringLiteral("tkInteger");
    case Kind::Int64:
        return QStringLiteral("tkInt64");
    case Kind::Char:
        return QStringLiteral("tkChar");
    case Kind::WChar:
        return QStringLiteral("tkWChar");
    case Kind::Enumeration:
        return QStringLiteral("tkEnumeration");
    case Kind::Set:
        return QStringLiteral("tkSet");
    case Kind::Float:
        return QStringLiteral("tkFloat");
    case Kind::String:
        return QStringLiteral("tkUString");
    case Kind::Option:
        return QStringLiteral("tkClass");
    case Kind::Other:
        break;
    }
    return p.metaType().flags().testFlag(QMetaType::PointerToQObject) ? QStringLiteral("tkClass")
                                                                      : QStringLiteral("tkUnknown");
}

bool IsSimple(Kind kind) {
    return kind != Kind::Option && kind != Kind::Other;
}

// Enumerations and flags are read and written by their bytes, whatever their Qt conversions.
bool IsRaw(const QMetaProperty& p, Kind kind) {
    return kind == Kind::Set ||
           (kind == Kind::Enumeration && p.metaType().flags().testFlag(QMetaType::IsEnumeration));
}

qint64 RawValue(const QVariant& v) {
    const void* d = v.constData();
    switch (v.metaType().sizeOf()) {
    case 1:
        return *static_cast<const qint8*>(d);
    case 2:
        return *static_cast<const qint16*>(d);
    case 8:
        return *static_cast<const qint64*>(d);
    default:
        return *static_cast<const qint32*>(d);
    }
}

QVariant MakeRaw(QMetaType type, qint64 n) {
    switch (type.sizeOf()) {
    case 1: {
        const qint8 b = qint8(n);
        return QVariant(type, &b);
    }
    case 2: {
        const qint16 w = qint16(n);
        return QVariant(type, &w);
    }
    case 8:
        return QVariant(type, &n);
    default: {
        const qint32 i = qint32(n);
        return QVariant(type, &i);
    }
    }
}

// Simple values travel as qint64 (ordinal kinds), double or QString.
QVariant ReadValue(const QMetaProperty& p, Kind kind, const QObject* obj) {
    const QVariant v = p.read(obj);
    if (kind == Kind::Float)
        return v.toDouble();
    if (kind == Kind::String)
        return v.toString();
    if (IsRaw(p, kind))
        return RawValue(v);
    switch (p.metaType().id()) {
    case QMetaType::Bool:
        return qint64(v.toBool() ? 1 : 0);
    case QMetaType::QChar:
        return qint64(v.value<QChar>().unicode());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return qint64(v.toULongLong());
    default:
        return qint64(v.toLongLong());
    }
}

bool WriteValue(const QMetaProperty& p, Kind kind, QObject* obj, const QVariant& value) {
    const QMetaType type = p.metaType();
    QVariant v;
    if (kind == Kind::Float) {
        v = value.toDouble();
    } else if (kind == Kind::String) {
        v = value.toString();
    } else if (IsRaw(p, kind)) {
        v = MakeRaw(type, value.toLongLong());
    } else if (type.id() == QMetaType::Bool) {
        v = value.toLongLong() != 0;
    } else if (type.id() == QMetaType::QChar) {
        v = QVariant::fromValue(QChar(char16_t(value.toLongLong())));
    } else {
        v = qlonglong(value.toLongLong());
    }
    if (v.metaType() != type && !v.convert(type))
        return false;
    return p.write(obj, v);
}

bool SameValue(Kind kind, const QVariant& a, const QVariant& b) {
    if (kind == Kind::Float)
        return a.toDouble() == b.toDouble();
    if (kind == Kind::String)
        return a.toString() == b.toString();
    return a.toLongLong() == b.toLongLong();
}

QString ValueText(const QMetaProperty& p, Kind kind, const QVariant& value) {
    if (kind == Kind::Float)
        return FloatToStr(value.toDouble());
    if (kind == Kind::String)
        return value.toString();
    const qint64 n = value.toLongLong();
    const int typeId = p.metaType().id();
    if (typeId == QMetaType::Bool)
        return n ? QStringLiteral("Si") : QStringLiteral("No");
    if (kind == Kind::Set) {
        const QByteArray keys = p.enumerator().valueToKeys(int(n));
        return QLatin1Char('[') +
               QString::fromLatin1(keys).replace(QLatin1Char('|'), QLatin1Char(',')) +
               QLatin1Char(']');
    }
    if (kind == Kind::Enumeration) {
        if (p.isEnumType()) {
            if (const char* key = p.enumerator().valueToKey(int(n)))
                return QString::fromLatin1(key);
        } else if (const QStringList names = EnumNames(p.metaType()); n >= 0 && n < names.size()) {
            return names.at(int(n));
        }
        return QString::number(n);
    }
    if (kind == Kind::Char || kind == Kind::WChar)
        return QString(QChar(char16_t(n)));
    if (typeId == QMetaType::ULong || typeId == QMetaType::ULongLong)
        return QString::number(quint64(n));
    return QString::number(n);
}

bool EnumValue(const QMetaProperty& p, const QString& name, qint64& value) {
    const QString key = name.trimmed();
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        for (int i = 0; i < e.keyCount(); ++i)
            if (key.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
                value = e.value(i);
                return true;
            }
        return false;
    }
    const QStringList names = EnumNames(p.metaType());
    for (int i = 0; i < names.size(); ++i)
        if (key.compare(names.at(i), Qt::CaseInsensitive) == 0) {
            value = i;
            return true;
        }
    return false;
}

bool InRange(int typeId, qint64 n) {
    auto within = [n](auto lo, auto hi) { return n >= qint64(lo) && n <= qint64(hi); };
    switch (typeId) {
    case QMetaType::Int:
        return within(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case QMetaType::UInt:
        return within(0, std::numeric_limits<quint32>::max());
    case QMetaType::Short:
        return within(std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max());
    case QMetaType::UShort:
        return within(0, std::numeric_limits<quint16>::max());
    case QMetaType::SChar:
        return within(-128, 127);
    case QMetaType::UChar:
    case QMetaType::Char:
        return within(0, 255);
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return n >= 0;
    default:
        return true;
    }
}

// Text of a document to a value (see ValueText); false when it does not convert.
bool TextValue(const QMetaProperty& p, Kind kind, const QString& text, QVariant& value) {
    const int typeId = p.metaType().id();
    switch (kind) {
    case Kind::String:
        value = text;
        return true;
    case Kind::Float: {
        double d = 0;
        if (!TryStrToFloat(text, d))
            return false;
        value = d;
        return true;
    }
    case Kind::Char:
    case Kind::WChar: {
        if (text.size() != 1 || !InRange(typeId, text.at(0).unicode()))
            return false;
        value = qint64(text.at(0).unicode());
        return true;
    }
    case Kind::Integer:
    case Kind::Int64: {
        qint64 n = 0;
        if (!TryStrToInt64(text, n) || !InRange(typeId, n))
            return false;
        value = n;
        return true;
    }
    case Kind::Set: {
        QString inner = text.trimmed();
        if (inner.startsWith(QLatin1Char('[')) && inner.endsWith(QLatin1Char(']')))
            inner = inner.mid(1, inner.size() - 2);
        qint64 bits = 0;
        for (const QString& part : inner.split(QRegularExpression(QStringLiteral("[,|]")))) {
            if (part.trimmed().isEmpty())
                continue;
            qint64 bit = 0;
            if (!EnumValue(p, part, bit))
                return false;
            bits |= bit;
        }
        value = bits;
        return true;
    }
    case Kind::Enumeration: {
        if (typeId == QMetaType::Bool) {
            const QChar first = text.isEmpty() ? QChar() : text.at(0).toUpper();
            value = qint64(first == QLatin1Char('T') || first == QLatin1Char('S') ||
                           first == QLatin1Char('1') || first == QLatin1Char('Y'));
            return true;
        }
        qint64 n = 0;
        if (!EnumValue(p, text, n))
            return false;
        value = n;
        return true;
    }
    case Kind::Option:
    case Kind::Other:
        break;
    }
    return false;
}

TQelOption* NestedOf(const QMetaProperty& p, const QObject* obj) {
    const QVariant v = p.read(obj);
    if (!v.isValid() || !v.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return nullptr;
    return qobject_cast<TQelOption*>(*static_cast<QObject* const*>(v.constData()));
}

// Option classes derive from TQelOption alone, so the pointer value fits any declared type.
bool WriteNested(const QMetaProperty& p, QObject* obj, TQelOption* value) {
    QObject* object = value;
    return p.write(obj, QVariant(p.metaType(), &object));
}

QMetaProperty PropertyByName(const QMetaObject* meta, const char* name) {
    const int index = meta->indexOfProperty(name);
    return index >= 0 ? meta->property(index) : QMetaProperty();
}

} // namespace

void RegisterOptionEnum(QMetaType type, const QStringList& names) {
    EnumRegistry& r = Enums();
    QMutexLocker lock(&r.mutex);
    r.names.insert(type.id(), names);
}

void TQelOptionRelease::operator()(TQelOption* option) const noexcept {
    if (option)
        option->Free();
}

TQelOption::TQelOption(QObject* owner) : QObject(owner) {}

TQelOption::~TQelOption() {
    if (!freeing_ && modified_ && loadedFiles_.Count() > 0) {
        try {
            Trace(tlWarning, QStringLiteral("TQelOption.Destroy: opciones modificadas liberadas "
                                            "sin guardar."));
        } catch (...) {
            // a destructor does not throw
        }
    }
}

void TQelOption::CreateProperties() {
    const QString cls = ClassOf(this);
    TraceLazy(tlTrace, [&] { return QStringLiteral("TQelOption.Create(%1)...").arg(cls); });
    const QMetaObject* meta = metaObject();
    for (int i = FirstProperty(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QMetaType type = p.metaType();
        if (!type.flags().testFlag(QMetaType::PointerToQObject))
            continue;
        const QString name = QString::fromLatin1(p.name());
        TraceLazy(tlAll, [&] { return "  crear propiedad " + Quoted(name) + "..."; });
        const QMetaObject* declared = type.metaObject();
        if (!declared || !declared->inherits(&TQelOption::staticMetaObject)) {
            TraceLazy(tlAll, [] {
                return QStringLiteral("  ...no se crea porque no hereda de TQelOption.");
            });
            continue;
        }
        if (NestedOf(p, this))
            continue; // made by the descendant's own constructor
        const QMetaObject* propClass = GetPropClass(declared);
        TQelOptionPtr<TQelOption> child;
        if (propClass && propClass->inherits(declared))
            child = CrearInstancia(propClass);
        if (child) {
            TraceLazy(tlAll, [&] { return "Clase creada: " + ClassOf(child.get()); });
            child->setParent(this);
            if (WriteNested(p, this, child.get())) {
                child.release(); // owned as our QObject child
                continue;
            }
            child->setParent(nullptr);
            child.reset();
        }
        Trace(tlWarning, "  ...no se puede crear la propiedad " + name);
    }
    AfterCreate();
    TraceLazy(tlTrace, [&] { return QStringLiteral("...TQelOption.Create(%1)...").arg(cls); });
}

void TQelOption::InitRoot(const QString& nodeName, const QString& appName,
                          const QMetaObject* persistClass, const QString& sxfExt) {
    const QString cls = ClassOf(this);
    TraceLazy(tlTrace, [&] {
        return QStringLiteral("TQelOption.Create(%1, %2, %3)...").arg(nodeName, appName, cls);
    });
    CreateProperties();
    nodeName_ = nodeName;
    appName_ = appName;
    persistClass_ = persistClass;
    sxfExt_ = sxfExt;
    if (persistClass && !metaObject()->inherits(persistClass))
        throw EQelOptionError(
            QStringLiteral("TQelOption.Create error de configuración: mi clase %1 no hereda de la "
                           "clase %2")
                .arg(cls, ClassOf(persistClass)));
    TraceLazy(tlTrace, [&] { return QStringLiteral("...TQelOption.Create(%1)...").arg(appName); });
}

void TQelOption::Free() noexcept {
    freeing_ = true;
    try {
        const QString cls = ClassOf(this);
        TraceLazy(tlTrace, [&] { return QStringLiteral("TQelOption.Destroy(%1)...").arg(cls); });
        if (modified_) {
            for (int i = 0; i < loadedFiles_.Count(); ++i) {
                try {
                    SaveToFile(loadedFiles_.ValueFromIndex(i));
                } catch (const std::exception& e) {
                    // The release goes on: the other files and the memory still matter.
                    TraceException(&e);
                }
            }
        }
        const QMetaObject* meta = metaObject();
        for (int i = FirstProperty(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (!p.metaType().flags().testFlag(QMetaType::PointerToQObject))
                continue;
            TraceLazy(tlAll, [&] { return "  liberar propiedad " + Quoted(p.name()) + "..."; });
            if (!NestedOf(p, this))
                TraceLazy(tlAll, [] {
                    return QStringLiteral(
                        "  ...no se libera porque no hereda de TQelOption o porque está nulo.");
                });
        }
        TraceLazy(tlTrace, [] { return QStringLiteral("...TQelOption.Destroy"); });
    } catch (...) {
        // A trace file that cannot be written must not keep the object alive.
    }
    delete this; // nested sections go with their QObject parent
}

TQelOption* TQelOption::Parent() const {
    return qobject_cast<TQelOption*>(parent());
}

const QMetaObject* TQelOption::GetPropClass(const QMetaObject* declared) const {
    return declared;
}

TQelOptionPtr<TQelOption> TQelOption::CrearInstancia(const QMetaObject* cls) const {
    const QString name = ClassOf(cls);
    TraceLazy(tlTrace, [&] { return "  crear instancia de la clase " + name; });
    QObject* object = FindClassFactory(name) ? CreateObjectByClassName(name, nullptr)
                                             : cls->newInstance(Q_ARG(QObject*, nullptr));
    if (!object)
        throw EClassNotFound(QStringLiteral("Class %1 not found").arg(name));
    auto* option = qobject_cast<TQelOption*>(object);
    if (!option) {
        delete object;
        throw EQelOptionError(QStringLiteral("La clase %1 no hereda de TQelOption.").arg(name));
    }
    TQelOptionPtr<TQelOption> result(option);
    option->CreateProperties();
    return result;
}

QString TQelOption::BeforeLoadProp(const QString&, const QString& value) {
    return value;
}
QString TQelOption::BeforeSaveProp(const QString&, const QString& value) {
    return value;
}

QString TQelOption::CheckedExtension(const QString& fileName) const {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    if (ext != QLatin1String(".xml") && (sxfExt_.isEmpty() || ext != sxfExt_.toLower()))
        throw EQelOptionError(
            QStringLiteral("La extensión del fichero de opciones %1 está desconocida.")
                .arg(fileName));
    return ext;
}

void TQelOption::LoadFromFile(const QString& fileName) {
    const QString ext = CheckedExtension(fileName);
    LoadXML(fileName);
    loadedFiles_.SetValues(ext, fileName);
}

void TQelOption::SaveToFile(const QString& fileName) {
    CheckedExtension(fileName);
    SaveXML(fileName, false);
}

namespace {

// The options file's document, or an empty one when there is no such file: also when another
// process removed it between the look and the read. Any other failure to read it is an error.
XmlDocument LeerSiExiste(const QString& fileName) {
    if (!QFileInfo::exists(fileName))
        return {};
    try {
        return XmlDocument::FromFile(fileName, false);
    } catch (const std::exception&) {
        if (QFileInfo::exists(fileName))
            throw;
        return {};
    }
}

} // namespace

void TQelOption::LoadXML(const QString& fileName) {
    const QString cls = ClassOf(this);
    TraceLazy(tlTrace, [&] { return QStringLiteral("%1.LoadXML(%2)...").arg(cls, fileName); });
    // Blanks between elements are dropped so that a later save indents added elements alike.
    const XmlDocument doc = LeerSiExiste(fileName);
    if (doc.Root().IsNull()) {
        TraceLazy(tlTrace, [] { return QStringLiteral("...LoadXML: El fichero no existe."); });
        return;
    }
    InternalLoadXML(doc.Root());
    TraceLazy(tlTrace, [&] { return QStringLiteral("...%1.LoadXML").arg(cls); });
}

void TQelOption::InternalLoadXML(const XmlNode& element) {
    const QString elementName = element.Name();
    TraceLazy(tlTrace, [&] { return "InternalLoadXML(" + elementName + ")..."; });
    const QMetaObject* meta = metaObject();
    for (int i = FirstProperty(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QString name = QString::fromLatin1(p.name());
        const Kind kind = KindOf(p);
        TraceLazy(tlAll, [&] { return "  leer propiedad " + Quoted(name) + "..."; });
        TQelOption* nested = kind == Kind::Option ? NestedOf(p, this) : nullptr;
        if (nested && nested->Excluded()) {
            TraceLazy(tlAll, [&] { return "  ...nodo " + name + " excluido..."; });
            continue;
        }
        const bool isAttribute = kind != Kind::Option && element.HasAttribute(name);
        const XmlNode child = isAttribute ? XmlNode() : element.FindChild(name);
        if (!isAttribute && child.IsNull()) {
            TraceLazy(tlAll, [] {
                return QStringLiteral("  ...el atributo no se ha guardado en el fichero...");
            });
            continue;
        }
        if (IsSimple(kind)) {
            const QString value = isAttribute ? element.Attribute(name) : child.Text();
            TraceLazy(tlAll,
                      [&] { return "  ...Valor=" + Quoted(MaskSecretValue(name, value)) + "..."; });
            const QString newValue = BeforeLoadProp(name, value);
            QVariant converted;
            if (!TextValue(p, kind, newValue, converted) || !WriteValue(p, kind, this, converted))
                throw EConvertError(elementName + QLatin1Char('.') + name +
                                    ": Error al convertir el valor " +
                                    Quoted(MaskSecretValue(name, newValue)) + " a un " +
                                    KindName(p, kind) + QLatin1Char('.'));
        } else if (kind == Kind::Option) {
            if (!nested) {
                TraceLazy(tlAll, [] {
                    return QStringLiteral("  ...objeto es nulo, no se puede importar.");
                });
                continue;
            }
            nested->InternalLoadXML(child);
        } else {
            throw EQelOptionError(QStringLiteral("Tipo no soportado."));
        }
    }
}

void TQelOption::SaveXML(const QString& fileName, bool useAppName) {
    const QString cls = ClassOf(this);
    TraceLazy(tlTrace, [&] { return QStringLiteral("%1.SaveXML(%2)...").arg(cls, fileName); });
    const QString rootName = useAppName ? appName_ : nodeName_;
    // The document is built in memory from the existing file and then replaces it in one step
    // (XmlDocument::SaveToFile), so no failure can leave a damaged or missing file behind.
    XmlDocument doc = QFileInfo(fileName).size() > 0 ? LeerSiExiste(fileName) : XmlDocument();
    XmlNode root = doc.Root();
    if (root.IsNull()) {
        if (rootName.isEmpty())
            throw EQelOptionError(QStringLiteral(
                "No se puede guardar el fichero porque no se ha asignado ningún nombre para la "
                "raíz del fichero xml."));
        root = doc.CreateRoot(rootName);
    }
    const QMetaObject* persisted =
        useAppName ? metaObject() : (persistClass_ ? persistClass_ : metaObject());
    const TQelOptionPtr<TQelOption> defaults = CrearInstancia(persisted);
    InternalSaveXML(root, persisted, defaults.get(), saveAll_);
    // Options files may hold passwords (the configuration keeps the database's): private.
    doc.SaveToFile(fileName, {.indent = true, .declaration = true, .privateFile = true});
    TraceLazy(tlTrace, [] { return QStringLiteral("...SaveXML"); });
}

void TQelOption::InternalSaveXML(XmlNode element, const QMetaObject* persisted,
                                 const TQelOption* defaults, bool saveAll) {
    const QString elementName = element.Name();
    TraceLazy(tlTrace, [&] { return "InternalSaveSXF(" + elementName + ")..."; });
    const QMetaObject* meta = metaObject();
    for (int i = FirstProperty(); i < persisted->propertyCount(); ++i) {
        const QMetaProperty persistedProp = persisted->property(i);
        const QString name = QString::fromLatin1(persistedProp.name());
        TraceLazy(tlAll, [&] { return "  guardar propiedad " + Quoted(name) + "..."; });
        if (!persistedProp.isStored()) {
            TraceLazy(tlAll, [] {
                return QStringLiteral("  ...NO se guarda porque no lleva el atributo STORED.");
            });
            continue;
        }
        const QMetaProperty p = PropertyByName(meta, persistedProp.name());
        if (!p.isValid()) {
            TraceLazy(tlAll, [&] {
                return QStringLiteral("  ...NO se guarda porque no existe en la clase %1, solo "
                                      "existe en %2.")
                    .arg(ClassOf(this), ClassOf(persisted));
            });
            continue;
        }
        const Kind kind = KindOf(p);
        if (IsSimple(kind)) {
            const QVariant value = ReadValue(p, kind, this);
            const QMetaProperty defaultProp =
                defaults ? PropertyByName(defaults->metaObject(), p.name()) : QMetaProperty();
            if (!saveAll && defaultProp.isValid() && KindOf(defaultProp) == kind &&
                SameValue(kind, value, ReadValue(defaultProp, kind, defaults))) {
                TraceLazy(tlAll, [] {
                    return QStringLiteral(
                        "  ...no se tiene que guardar porque coincide con el valor por defecto...");
                });
                if (element.HasAttribute(name)) {
                    TraceLazy(tlAll, [] { return QStringLiteral("  ...borramos el atributo..."); });
                    element.RemoveAttribute(name);
                }
                continue;
            }
            const QString text = BeforeSaveProp(name, ValueText(p, kind, value));
            XmlNode child;
            if (!element.HasAttribute(name))
                child = element.FindChild(name);
            if (child) {
                TraceLazy(tlAll, [&] {
                    return "  ...poner nodo o atributo " + name + " con valor " +
                           Quoted(MaskSecretValue(name, text)) + "...";
                });
                child.SetText(text);
                TraceLazy(tlAll, [] {
                    return QStringLiteral("  ...la propiedad se ha guardado en un subnodo...");
                });
            } else {
                TraceLazy(tlAll, [&] {
                    return "  ...poner atributo " + name + " con valor " +
                           Quoted(MaskSecretValue(name, text)) + "...";
                });
                element.SetAttribute(name, text);
                TraceLazy(tlAll, [] {
                    return QStringLiteral(
                        "  ...la propiedad se ha guardado en un atributo del nodo actual...");
                });
            }
        } else if (kind == Kind::Option) {
            TQelOption* nested = NestedOf(p, this);
            if (nested && nested->Excluded()) {
                TraceLazy(tlAll, [&] { return "  ...nodo " + name + " excluido..."; });
                continue;
            }
            if (!nested) {
                TraceLazy(tlAll, [] {
                    return QStringLiteral("  ...objeto es nulo, no se puede exportar.");
                });
                continue;
            }
            XmlNode child = element.FindChild(name);
            if (!child)
                child = element.AppendElement(name);
            const QMetaProperty defaultProp =
                defaults ? PropertyByName(defaults->metaObject(), p.name()) : QMetaProperty();
            const TQelOption* nestedDefaults =
                defaultProp.isValid() ? NestedOf(defaultProp, defaults) : nullptr;
            const QMetaObject* nestedClass =
                nested->persistClass_ ? nested->persistClass_ : nested->metaObject();
            nested->InternalSaveXML(child, nestedClass, nestedDefaults, saveAll);
        } else {
            throw EQelOptionError(name + ": Tipo del campo " + KindName(p, kind) +
                                  " no soportado.");
        }
    }
}

bool TQelOption::IsEmpty() const {
    TraceLazy(tlTrace, [] { return QStringLiteral("TQelOption.IsEmpty..."); });
    const TQelOptionPtr<TQelOption> defaults = CrearInstancia(metaObject());
    const QMetaObject* meta = metaObject();
    for (int i = FirstProperty(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QString name = QString::fromLatin1(p.name());
        TraceLazy(tlAll, [&] { return "  comprobar propiedad " + Quoted(name) + "..."; });
        if (!p.isStored())
            continue;
        const Kind kind = KindOf(p);
        if (IsSimple(kind)) {
            if (!SameValue(kind, ReadValue(p, kind, this), ReadValue(p, kind, defaults.get())))
                return false;
        } else if (kind == Kind::Option) {
            const TQelOption* nested = NestedOf(p, this);
            if (nested && !nested->Excluded() && !nested->IsEmpty())
                return false;
        } else {
            Trace(tlWarning,
                  "IsEmpty(" + name + "): Tipo del campo " + KindName(p, kind) + " no soportado.");
        }
    }
    TraceLazy(tlTrace, [] { return QStringLiteral("...TQelOption.IsEmpty"); });
    return true;
}

void TQelOption::Assign(const QObject* source) {
    const auto* src = qobject_cast<const TQelOption*>(source);
    const QString own = ClassOf(this);
    if (!src)
        throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2")
                                .arg(source ? ClassOf(source) : QStringLiteral("nil"), own));
    const QString srcClass = ClassOf(src);
    TraceLazy(tlTrace, [&] { return QStringLiteral("%1.Assign(%2)...").arg(own, srcClass); });
    const QString prefix = QStringLiteral("TQelOption.Assign(%1<-%2): ").arg(own, srcClass);
    // Walk the narrower class, so every property walked must exist on both sides.
    const bool walkOwn = src->metaObject()->inherits(metaObject());
    const QMetaObject* walked = walkOwn ? metaObject() : src->metaObject();
    const QMetaObject* other = walkOwn ? src->metaObject() : metaObject();
    for (int i = FirstProperty(); i < walked->propertyCount(); ++i) {
        const QMetaProperty w = walked->property(i);
        const QString name = QString::fromLatin1(w.name());
        TraceLazy(tlAll, [&] { return "  copiar propiedad " + Quoted(name) + "..."; });
        const QMetaProperty o = PropertyByName(other, w.name());
        if (!o.isValid())
            throw EQelOptionError(prefix + "No existe la propiedad " + Quoted(name) +
                                  " en ambas clases.");
        const QMetaProperty from = walkOwn ? o : w;
        const QMetaProperty to = walkOwn ? w : o;
        const Kind kind = KindOf(to);
        if (KindOf(from) != kind || (kind == Kind::Other && from.metaType() != to.metaType()))
            throw EQelOptionError(prefix + "Propiedad " + Quoted(name) +
                                  " con tipo diferente en ambas clases.");
        if (IsSimple(kind)) {
            if (!WriteValue(to, kind, this, ReadValue(from, kind, src)))
                throw EPropertyError(
                    QStringLiteral("Cannot assign property %1 of %2").arg(name, own));
        } else if (kind == Kind::Option) {
            TQelOption* target = NestedOf(to, this);
            const TQelOption* origin = NestedOf(from, src);
            if (!target || !origin)
                throw EQelOptionError(
                    "Error interno en TQelOption.Assign: no está asignada la subclase de la "
                    "propiedad " +
                    name + " en origen y/o destino.");
            target->Assign(origin);
            target->setParent(this);
        } else if (to.isWritable()) {
            to.write(this, from.read(src));
        }
    }
}
