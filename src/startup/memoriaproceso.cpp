#include "startup/memoriaproceso.h"

#include <malloc.h>

bool AjustarMemoriaDelProceso() {
    // The largest threshold the library takes on a 64-bit system.
    constexpr int kMapeoDesde = 32 << 20;
    constexpr int kCrecimiento = 64 << 20;
    constexpr int kDevolverDesde = 128 << 20;
    bool ok = mallopt(M_MMAP_THRESHOLD, kMapeoDesde) != 0;
    ok = mallopt(M_TOP_PAD, kCrecimiento) != 0 && ok;
    ok = mallopt(M_TRIM_THRESHOLD, kDevolverDesde) != 0 && ok;
    return ok;
}
