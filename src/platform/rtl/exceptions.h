#pragma once
// Exceptions of the program. Every failure carries its message as QString (the system's own
// text); `ClassName()` gives the class name that traces and messages print, and the stack is
// captured where the exception object is built, for TraceException.

#include <QByteArray>
#include <QString>
#include <exception>
#include <vector>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message);
    ~Exception() override;
    Exception(const Exception&);
    Exception& operator=(const Exception&);

    const QString& Message() const noexcept { return message_; }
    void SetMessage(const QString& message);

    // The class name as the program names it ("Exception", "EConvertError", ...).
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // True when this object is of the class named, or derives from it.
    virtual bool InheritsFrom(const char* className) const noexcept;

    const char* what() const noexcept override { return utf8_.constData(); }

    // Addresses of the stack at construction, innermost first (this constructor excluded).
    const std::vector<void*>& StackFrames() const noexcept { return frames_; }
    // One readable line per frame address ("module(function+offset) [address]").
    static QString FrameText(void* address);

private:
    QString message_;
    QByteArray utf8_;
    std::vector<void*> frames_;
};

// The message of any caught exception: Message() of ours, what() of others (read as UTF-8).
QString ExceptionMessage(std::exception_ptr e);

// Declares an exception class with the message constructor, its class name and ancestry.
#define QEL_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* ClassName() const noexcept override { return #Name; }                          \
        bool InheritsFrom(const char* className) const noexcept override {                         \
            return qstrcmp(className, #Name) == 0 || Base::InheritsFrom(className);                \
        }                                                                                          \
    };

QEL_DECLARE_EXCEPTION(EAbort, Exception)
QEL_DECLARE_EXCEPTION(EConvertError, Exception)
QEL_DECLARE_EXCEPTION(EInOutError, Exception)
QEL_DECLARE_EXCEPTION(EListError, Exception)
QEL_DECLARE_EXCEPTION(EStringListError, Exception)
QEL_DECLARE_EXCEPTION(EVariantError, Exception)
QEL_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
QEL_DECLARE_EXCEPTION(EArgumentException, Exception)
QEL_DECLARE_EXCEPTION(EOSError, Exception)
QEL_DECLARE_EXCEPTION(EStreamError, Exception)
QEL_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QEL_DECLARE_EXCEPTION(EFCreateError, EStreamError)
QEL_DECLARE_EXCEPTION(EZeroDivide, Exception)
QEL_DECLARE_EXCEPTION(EInvalidOp, Exception)
