// The EQelParser a piece of parser test code raises.
#pragma once

#include "fbaccess/qelsqlparser.h"

#include <gtest/gtest.h>

// Runs `f` and returns the EQelParser it raises; a test failure when it raises none.
template <class F> EQelParser CatchParser(F&& f) {
    try {
        f();
    } catch (const EQelParser& e) {
        return e;
    }
    ADD_FAILURE() << "no EQelParser raised";
    return EQelParser(QString());
}
