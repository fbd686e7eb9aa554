// Temporary stand-in for the trace writer so that programs link until the real writer lands.
// It writes nothing.
#include "startup/trace.h"

bool TraceEnabled(TTraceLevel) noexcept { return false; }
bool Trace(TTraceLevel, const QString&) { return false; }
bool Trace(TTraceLevel, const QByteArray&, unsigned) { return false; }
void InitTrace(TTraceLevel, const QString&, const QString&, int, bool, bool) {}
TTraceLevel SetTraceLevel(TTraceLevel) { return tlNone; }
TTraceLevel TraceLevelFromName(const QString&) { return tlNone; }
QString TraceLevelName(TTraceLevel, const QString&) { return QString(); }
void TraceException(const std::exception*) {}
void RotateTraceFile(const QString&, const QString&, int, bool) {}
