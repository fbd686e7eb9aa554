// The message of the Exception a piece of test code raises.
#pragma once

#include "platform/rtl/exceptions.h"

#include <QString>
#include <functional>

// Runs `body` and returns the message of the exception it raises ("" when none).
inline QString ErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// Runs `f` and returns "<class>: <message>" of the exception it raises ("<no exception>" when
// none), so that a test checks the class and the text at once.
template <class F> QString MessageOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return QString::fromLatin1(e.ClassName()) + QStringLiteral(": ") + e.Message();
    }
    return QStringLiteral("<no exception>");
}
