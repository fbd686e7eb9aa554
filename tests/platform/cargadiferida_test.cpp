#include "platform/rtl/cargadiferida.h"

#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

// A library left out of the link is found by its loader name and gives the library's own
// function; a missing library or function is an error that names it, raised again on every call
// (the caller's operation fails; nothing is left half loaded).
TEST(CargaDiferida, GivesTheLibrarysFunctionOrNamesWhatIsMissing) {
    TCargaDiferida zlib("libz.so.1");
    void* propia = zlib.Funcion("zlibVersion");
    ASSERT_NE(propia, nullptr);
    void* zlibPropia = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zlibPropia, nullptr);
    EXPECT_EQ(propia, dlsym(zlibPropia, "zlibVersion"));
    dlclose(zlibPropia);
    EXPECT_EQ(zlib.Funcion("zlibVersion"), propia);

    struct Caso {
        const char* soname;
        const char* funcion;
        QString comienzo;
    };
    const Caso casos[] = {
        {"libz.so.1", "qel_no_existe",
         QStringLiteral("La biblioteca libz.so.1 no tiene la función qel_no_existe")},
        {"libqelnoexiste.so.7", "zlibVersion",
         QStringLiteral("No se puede cargar la biblioteca libqelnoexiste.so.7: ")},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.soname);
        TCargaDiferida carga(caso.soname);
        for (int vez = 0; vez < 2; ++vez) {
            try {
                carga.Funcion(caso.funcion);
                ADD_FAILURE() << "no error";
            } catch (const Exception& e) {
                EXPECT_TRUE(e.Message().startsWith(caso.comienzo)) << e.Message().toStdString();
            }
        }
    }
}
