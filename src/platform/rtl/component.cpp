/*
 * Lets code treat QObjects as named, owned components and reach their properties and classes by
 * text. Lookups read Qt's own parent, child and meta-object data and keep no copy of it. The one
 * piece of shared state is the table of factories, which registration fills and creation by name
 * reads, both under its mutex. Queries on a null object give an empty or false result, while a
 * failed write to an existing property and a request for an unregistered class raise exceptions.
 */
#include "platform/rtl/component.h"

#include <QHash>
#include <QMetaObject>
#include <QMetaProperty>
#include <QMutex>

namespace {

bool IsComponent(const QObject* child) {
    return !child->objectName().startsWith(QLatin1String("qt_"));
}

// The exact match goes first so that two properties differing only in case can both be reached.
// The fallback walks up from index 0, so among names that match only by ignoring case the
// ancestor's property wins.
int PropertyIndex(const QMetaObject* meta, const QString& name) {
    const int exact = meta->indexOfProperty(name.toUtf8().constData());
    if (exact >= 0)
        return exact;
    for (int i = 0, n = meta->propertyCount(); i < n; ++i)
        if (name.compare(QLatin1String(meta->property(i).name()), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

struct ClassRegistry {
    QMutex mutex;
    QHash<QString, TClassFactory> factories; // key: class name in lower case
};

// A function-local static is built on first use, so classes can be registered from static
// initialisers whatever order those run in.
ClassRegistry& Registry() {
    static ClassRegistry registry;
    return registry;
}

} // namespace

QObject* Owner(const QObject* obj) {
    return obj ? obj->parent() : nullptr;
}

QString ComponentName(const QObject* obj) {
    return obj ? obj->objectName() : QString();
}

void SetComponentName(QObject* obj, const QString& name) {
    if (obj)
        obj->setObjectName(name);
}

// The result is a separate list, so a caller may add or delete children while walking it; the
// objects still belong to the owner.
QList<QObject*> Components(const QObject* owner) {
    QList<QObject*> result;
    if (!owner)
        return result;
    for (QObject* child : owner->children())
        if (IsComponent(child))
            result.append(child);
    return result;
}

QObject* FindComponent(const QObject* owner, const QString& name) {
    if (!owner || name.isEmpty())
        return nullptr;
    for (QObject* child : owner->children())
        if (IsComponent(child) && child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

std::optional<QVariant> GetPropValue(const QObject* obj, const QString& name) {
    if (!obj)
        return std::nullopt;
    const QMetaObject* meta = obj->metaObject();
    const int index = PropertyIndex(meta, name);
    if (index < 0)
        return std::nullopt;
    return meta->property(index).read(obj);
}

bool SetPropValue(QObject* obj, const QString& name, const QVariant& value) {
    if (!obj)
        return false;
    const QMetaObject* meta = obj->metaObject();
    const int index = PropertyIndex(meta, name);
    if (index < 0)
        return false;
    if (!meta->property(index).write(obj, value)) {
        throw EPropertyError(QStringLiteral("Cannot assign property %1 of %2")
                                 .arg(name, QLatin1String(meta->className())));
    }
    return true;
}

bool IsPublishedProp(const QObject* obj, const QString& name) {
    return obj && PropertyIndex(obj->metaObject(), name) >= 0;
}

QStringList PropertyNames(const QObject* obj) {
    QStringList names;
    if (!obj)
        return names;
    const QMetaObject* meta = obj->metaObject();
    for (int i = 0, n = meta->propertyCount(); i < n; ++i)
        names.append(QLatin1String(meta->property(i).name()));
    return names;
}

const char* ClassNameOf(const QObject* obj) {
    return obj ? obj->metaObject()->className() : "";
}

bool InheritsFromClass(const QObject* obj, const QString& className) {
    if (!obj)
        return false;
    for (const QMetaObject* meta = obj->metaObject(); meta; meta = meta->superClass())
        if (className.compare(QLatin1String(meta->className()), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void RegisterClass(const QString& className, TClassFactory factory) {
    ClassRegistry& r = Registry();
    QMutexLocker lock(&r.mutex);
    r.factories.insert(className.toLower(), std::move(factory));
}

void UnregisterClass(const QString& className) {
    ClassRegistry& r = Registry();
    QMutexLocker lock(&r.mutex);
    r.factories.remove(className.toLower());
}

// Hands out a copy made under the lock, so the factory stays callable even if another thread
// replaces or removes the entry meanwhile.
TClassFactory FindClassFactory(const QString& className) {
    ClassRegistry& r = Registry();
    QMutexLocker lock(&r.mutex);
    return r.factories.value(className.toLower());
}

// The factory runs after the lock is released, so it may itself register or create classes without
// deadlocking on the non-recursive mutex.
QObject* CreateObjectByClassName(const QString& className, QObject* owner) {
    const TClassFactory factory = FindClassFactory(className);
    if (!factory)
        throw EClassNotFound(QStringLiteral("Class %1 not found").arg(className));
    return factory(owner);
}
