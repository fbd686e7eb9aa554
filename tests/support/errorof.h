// What a piece of test code raises: the message, the class with the message, or the check that it
// raises one class with one message. The one place the tests catch to compare texts.
#pragma once

#include "platform/rtl/exceptions.h"

#include <QString>
#include <gtest/gtest.h>

// Runs `body` and returns the message of the Exception it raises ("" when none).
template <class F> QString ErrorOf(F&& body) {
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

// Expects `body` to raise E (or a descendant of E) with exactly `message`; an exception of another
// class goes on to the test, which fails with it.
template <class E = Exception, class F> void ExpectRaises(F&& body, const QString& message) {
    try {
        body();
        ADD_FAILURE() << "no exception, expected: " << message.toStdString();
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

// The database's own text of a refusal raised as the exception SII_ERROR, out of the engine's
// message, which also names the exception and where it was raised; the whole message otherwise.
inline QString MotivoSii(const QString& error) {
    const QString marca = QStringLiteral("SII_ERROR\r\n");
    const qsizetype i = error.indexOf(marca);
    if (i < 0)
        return error;
    const QString resto = error.mid(i + marca.size());
    return resto.left(resto.indexOf(QStringLiteral("\r\n")));
}
