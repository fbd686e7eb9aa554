// TEMPORARY trace stub: writes nothing, until the trace writer lands. Drop this file at merge.
#include "startup/trace.h"

bool TraceEnabled(TTraceLevel) noexcept {
    return false;
}

bool Trace(TTraceLevel, const QString&) {
    return false;
}

void TraceException(const std::exception*) {}
