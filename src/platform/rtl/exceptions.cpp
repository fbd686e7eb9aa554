/*
 * Holds the base of the exception classes: it stores the message with its UTF-8 form, records the
 * call stack and turns stack addresses and caught exceptions into text. The stack is taken once,
 * at construction, and resolved to names only when FrameText is called.
 */
#include "platform/rtl/exceptions.h"

#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

Exception::Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {
    void* buffer[64];
    const int n = backtrace(buffer, 64);
    // Skip this constructor's own frame.
    if (n > 1)
        frames_.assign(buffer + 1, buffer + n);
}

Exception::~Exception() = default;
// Copies take the recorded frames along, so they still show where the first object was built.
Exception::Exception(const Exception&) = default;
Exception& Exception::operator=(const Exception&) = default;

void Exception::SetMessage(const QString& message) {
    message_ = message;
    // Both forms must change together; a pointer obtained earlier from what() must not be used
    // afterwards.
    utf8_ = message.toUtf8();
}

bool Exception::InheritsFrom(const char* className) const noexcept {
    // Ends the chain of comparisons that each derived class starts with its own name.
    return qstrcmp(className, "Exception") == 0;
}

QString Exception::FrameText(void* address) {
    Dl_info info{};
    QString text;
    if (dladdr(address, &info) != 0) {
        const char* module = info.dli_fname ? std::strrchr(info.dli_fname, '/') : nullptr;
        text =
            QString::fromLocal8Bit(module ? module + 1 : (info.dli_fname ? info.dli_fname : "?"));
        if (info.dli_sname) {
            int status = 0;
            // The demangled name is allocated with malloc, hence the free below; on failure the
            // raw symbol is printed.
            char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            const auto offset =
                static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr);
            text +=
                QStringLiteral("(%1+0x%2)")
                    .arg(QString::fromUtf8(status == 0 && demangled ? demangled : info.dli_sname))
                    .arg(quintptr(offset), 0, 16);
            std::free(demangled);
        }
    } else {
        text = QStringLiteral("?");
    }
    return text + QStringLiteral(" [0x%1]").arg(quintptr(address), 16, 16, QLatin1Char('0'));
}

QString ExceptionMessage(std::exception_ptr e) {
    try {
        // Rethrowing recovers the type. The pointer must not be null, and Exception must be caught
        // before its base std::exception.
        std::rethrow_exception(e);
    } catch (const Exception& x) {
        return x.Message();
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}
