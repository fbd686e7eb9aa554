#pragma once
// Option objects: the base of every settings section of the program, persisted as XML.
//
// An option class is a TQelOption descendant whose settings are its Q_PROPERTYs (declaration
// order, ancestors first). Kinds handled: integers (and 16-bit, unsigned, characters), 64-bit
// integers, double, QString, bool, Q_ENUM / Q_FLAG enumerations, plain enums whose value names
// are registered with RegisterOptionEnum (TTraceLevel is registered), and nested sections: a
// property of a pointer type to a TQelOption descendant, e.g.
//     Q_PROPERTY(TQelAppOptDebug* DEBUG MEMBER debug_)
// Nested sections are created when the holder is created (GetPropClass may substitute a
// subclass), owned as its QObject children and released with it. Option classes derive from
// TQelOption alone (no second base), so a section's pointer fits its declared type unchanged.
//
// Creation is two-phase, because a base constructor cannot see its descendants' properties:
// construct, then create the nested sections. New<T>() and NewRoot<T>() do both; classes made
// by name go through CrearInstancia (class registry of rtl/component.h first, then a
// Q_INVOKABLE constructor taking the owner).
//
// Release a root object with Free() (or hold it in TQelOptionPtr): a modified object saves
// itself to every file it was loaded from before it is deleted; a failing save is traced and
// does not stop the release. A plain delete saves nothing.
//
// XML form: the object's element holds simple properties as attributes (or, when a file has
// them so, as child elements, which are kept), nested sections as child elements named after
// their property; values equal to those of a fresh object are left out unless SaveAll is set;
// booleans are written "Si"/"No"; elements and attributes no property reads survive a save.
// Values of secret settings (names with "contrasena", "password", "clave", "pwd") are masked
// in trace lines.

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class XmlNode;

QEL_DECLARE_EXCEPTION(EQelOptionError, Exception)

// Value names of a plain (non-Q_ENUM) enumeration used as an option property, by value 0..n-1.
void RegisterOptionEnum(QMetaType type, const QStringList& names);

class TQelOption;
struct TQelOptionRelease {
    void operator()(TQelOption* option) const noexcept;
};
template <class T> using TQelOptionPtr = std::unique_ptr<T, TQelOptionRelease>;

class TQelOption : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelOption(QObject* owner = nullptr);
    ~TQelOption() override;

    // A new object of class T with its nested sections.
    template <class T> static TQelOptionPtr<T> New() {
        TQelOptionPtr<T> option(new T());
        static_cast<TQelOption*>(option.get())->CreateProperties();
        return option;
    }
    // A new root object. Raises EQelOptionError when T does not inherit persistClass.
    template <class T>
    static TQelOptionPtr<T> NewRoot(const QString& nodeName, const QString& appName,
                                    const QMetaObject* persistClass, const QString& sxfExt) {
        TQelOptionPtr<T> option(new T());
        static_cast<TQelOption*>(option.get())->InitRoot(nodeName, appName, persistClass, sxfExt);
        return option;
    }
    // Saves when modified (see above), then deletes the object. Never throws.
    void Free() noexcept;

    // Load or save by file name: the extension must be ".xml" or SXFExt (compared lower-cased),
    // else EQelOptionError "La extensión del fichero de opciones <name> está desconocida.".
    // LoadFromFile records the file in LoadedFiles under its extension, also when it is missing.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);

    // Reads the file into this object; a missing file changes nothing. Loading stops at the
    // first value that does not convert (EConvertError); values read before it stay.
    virtual void LoadXML(const QString& fileName);
    // Writes this object into the file, keeping what the file holds that no property writes.
    // The file is replaced in one step: a failed save leaves the previous content intact.
    // useAppName names a new document's root after AppName and persists the object's own class.
    virtual void SaveXML(const QString& fileName, bool useAppName);
    // Hooks for every simple value read from or written to a document; the base passes it on.
    virtual QString BeforeLoadProp(const QString& propName, const QString& value);
    virtual QString BeforeSaveProp(const QString& propName, const QString& value);
    // The class to create for a nested property declared as `declared`; it must inherit it.
    virtual const QMetaObject* GetPropClass(const QMetaObject* declared) const;
    // A fresh object of that class with its nested sections; EClassNotFound when it cannot be made.
    virtual TQelOptionPtr<TQelOption> CrearInstancia(const QMetaObject* cls) const;
    // True when every stored simple property equals a fresh object's and every nested section
    // that is not excluded is empty itself.
    virtual bool IsEmpty() const;
    // Copies all properties from another option object (nested sections recursively); raises
    // EQelOptionError when a property is missing or of another kind on one side, EConvertError
    // for a source that is not an option object.
    virtual void Assign(const QObject* source);

    TQelOption* Parent() const;
    // ext=fileName per extension loaded.
    const TStringList& LoadedFiles() const { return loadedFiles_; }
    const QString& NodeName() const { return nodeName_; }
    void SetNodeName(const QString& value) { nodeName_ = value; }
    const QString& AppName() const { return appName_; }
    void SetAppName(const QString& value) { appName_ = value; }
    const QString& SXFExt() const { return sxfExt_; }
    void SetSXFExt(const QString& value) { sxfExt_ = value; }
    const QMetaObject* PersistClass() const { return persistClass_; }
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }
    bool SaveAll() const { return saveAll_; }
    void SetSaveAll(bool value) { saveAll_ = value; }
    bool Excluded() const { return excluded_; }
    void SetExcluded(bool value) { excluded_ = value; }

protected:
    // Called once the nested sections exist: descendants create here what else they own.
    virtual void AfterCreate() {}

private:
    void CreateProperties();
    void InitRoot(const QString& nodeName, const QString& appName, const QMetaObject* persistClass,
                  const QString& sxfExt);
    void InternalLoadXML(const XmlNode& element);
    void InternalSaveXML(XmlNode element, const QMetaObject* persisted, const TQelOption* defaults,
                         bool saveAll);
    QString CheckedExtension(const QString& fileName) const;

    TStringList loadedFiles_;
    QString nodeName_;
    QString appName_;
    QString sxfExt_;
    const QMetaObject* persistClass_ = nullptr;
    bool modified_ = false;
    bool saveAll_ = false;
    bool excluded_ = false;
    bool freeing_ = false;
};
