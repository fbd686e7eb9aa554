// The barcode encoder (libzint), loaded on the first symbol the program encodes: the chained
// records' QR images and the reports' codes; most runs encode none.
#include "platform/rtl/cargadiferida.h"

#include <zint.h>

namespace {
TCargaDiferida& Zint() {
    static TCargaDiferida carga(QEL_SONAME_ZINT);
    return carga;
}
} // namespace

QEL_FUNCION_DIFERIDA(Zint(), ZBarcode_Create, (), ())
QEL_FUNCION_DIFERIDA(Zint(), ZBarcode_Delete, (struct zint_symbol * a), (a))
QEL_FUNCION_DIFERIDA(Zint(), ZBarcode_Encode,
                     (struct zint_symbol * a, const unsigned char* b, int c), (a, b, c))
