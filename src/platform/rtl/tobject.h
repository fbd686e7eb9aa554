#pragma once
// Root of the program's plain (non-QObject) classes: objects that lists own and hand around by
// pointer (string-list objects, value holders, descriptors). Qt-based components derive from
// QObject instead; rtl/component.h has their helpers.

#include <QByteArray>
#include <functional>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject();

    // The class name as the program names it; every class that callers test by name overrides it.
    virtual const char* ClassName() const noexcept { return "TObject"; }
    // True when this object is of the class named or derives from it.
    virtual bool InheritsFrom(const char* className) const noexcept;
};

// Declares ClassName/InheritsFrom for a TObject descendant (inside the class body).
#define QEL_TOBJECT(Name, Base)                                                                    \
public:                                                                                            \
    const char* ClassName() const noexcept override {                                              \
        return #Name;                                                                              \
    }                                                                                              \
    bool InheritsFrom(const char* className) const noexcept override {                             \
        return qstrcmp(className, #Name) == 0 || Base::InheritsFrom(className);                    \
    }                                                                                              \
                                                                                                   \
private:

// Single-slot notification: callers that need to chain save the previous value and call it.
using TNotifyEvent = std::function<void(TObject* sender)>;
