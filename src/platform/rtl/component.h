#pragma once
// Components: QObjects with an owner (their Qt parent) and a Name (their objectName).
//  - Components(owner) are the owner's children in creation order, leaving out Qt's own
//    internal children (object names starting with "qt_").
//  - Named properties are the meta-object's Q_PROPERTYs (not dynamic properties), found by exact
//    name first and then ignoring case; their order is declaration order, ancestors first.
//  - Class names are metaObject()->className(); InheritsFromClass walks the super classes.
//  - The class registry creates framework classes (forms, options, data modules) from names
//    stored in the database or in option files. Class names compare ignoring case everywhere.

#include "platform/rtl/exceptions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

QEL_DECLARE_EXCEPTION(EClassNotFound, Exception)
QEL_DECLARE_EXCEPTION(EPropertyError, Exception)

QObject* Owner(const QObject* obj);
QString ComponentName(const QObject* obj);
void SetComponentName(QObject* obj, const QString& name);
QList<QObject*> Components(const QObject* owner);
// The first component of owner whose name equals `name` ignoring case; null when owner is null,
// name is empty or none matches.
QObject* FindComponent(const QObject* owner, const QString& name);

// The property's value; nullopt when obj is null or has no such property.
std::optional<QVariant> GetPropValue(const QObject* obj, const QString& name);
// False when obj is null or has no such property. A property that cannot be written or does
// not take the value raises EPropertyError "Cannot assign property <name> of <class>".
bool SetPropValue(QObject* obj, const QString& name, const QVariant& value);
bool IsPublishedProp(const QObject* obj, const QString& name);
QStringList PropertyNames(const QObject* obj);

const char* ClassNameOf(const QObject* obj);
// True when obj's class or one of its ancestors is named className.
bool InheritsFromClass(const QObject* obj, const QString& className);

using TClassFactory = std::function<QObject*(QObject* owner)>;
// Registers (or replaces) the factory of a class name. Thread-safe.
void RegisterClass(const QString& className, TClassFactory factory);
void UnregisterClass(const QString& className);
// The registered factory, or an empty function.
TClassFactory FindClassFactory(const QString& className);
// Creates an object of a registered class with the given owner; raises EClassNotFound
// "Class <name> not found" for an unknown name.
QObject* CreateObjectByClassName(const QString& className, QObject* owner);

// Registers T under its meta-object class name; T is constructed as T(owner).
template <class T> void RegisterClassOf() {
    RegisterClass(QString::fromLatin1(T::staticMetaObject.className()),
                  [](QObject* owner) -> QObject* { return new T(owner); });
}
