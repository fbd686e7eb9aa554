/*
 * Holds one process-wide set of hooks per format in function-local statics, built on first use;
 * registering replaces the whole set, also for those holding a reference from the getters.
 */
#include "platform/sheet/sheethooks.h"

namespace {
TsOOXMLHooks& ooxml() {
    static TsOOXMLHooks hooks;
    return hooks;
}
TsOpenDocHooks& opendoc() {
    static TsOpenDocHooks hooks;
    return hooks;
}
} // namespace

void RegisterOOXMLHooks(const TsOOXMLHooks& hooks) {
    ooxml() = hooks;
}
void RegisterOpenDocHooks(const TsOpenDocHooks& hooks) {
    opendoc() = hooks;
}
const TsOOXMLHooks& OOXMLHooks() {
    return ooxml();
}
const TsOpenDocHooks& OpenDocHooks() {
    return opendoc();
}
