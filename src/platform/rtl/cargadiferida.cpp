/*
 * Opens a shared library once with dlopen, keeps its handle or the failure text, and looks up
 * functions in it by name.
 */
#include "platform/rtl/cargadiferida.h"

#include "platform/rtl/exceptions.h"

#include <cstdio>
#include <dlfcn.h>
#include <type_traits>

static_assert(std::is_trivially_destructible_v<TCargaDiferida>);

void* TCargaDiferida::Funcion(const char* nombre) {
    std::call_once(carga_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            // The text is copied because later loader calls may overwrite it, and cut to 511
            // characters.
            const char* error = dlerror();
            std::snprintf(error_, sizeof error_, "%s", error ? error : "");
        }
    });
    // A failed load is not retried: the lambda returned normally, so later calls throw with the
    // same saved text.
    if (!handle_)
        throw Exception(QStringLiteral("No se puede cargar la biblioteca %1: %2")
                            .arg(QString::fromLatin1(soname_), QString::fromLocal8Bit(error_)));
    if (void* funcion = dlsym(handle_, nombre))
        return funcion;
    throw Exception(QStringLiteral("La biblioteca %1 no tiene la función %2")
                        .arg(QString::fromLatin1(soname_), QString::fromLatin1(nombre)));
}
