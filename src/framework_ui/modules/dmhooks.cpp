/*
 * Keeps one process-wide set of entry points, created empty on first use and replaceable whole.
 */
#include "framework_ui/modules/dmhooks.h"

#include <utility>

TQelSeleccionHooks& SeleccionHooks() {
    static TQelSeleccionHooks hooks;
    return hooks;
}

TQelSeleccionHooks SetSeleccionHooks(TQelSeleccionHooks hooks) {
    return std::exchange(SeleccionHooks(), std::move(hooks));
}
