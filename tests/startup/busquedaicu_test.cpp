// What the program's dlopen refuses without a loader search: the ICU names, and what the loader
// could find by a bare name (its cache file, read here from files written in its layout, and
// the files of the folders it searches).
#include "startup/busquedaicu.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using qel::startup::CarpetasDeBusqueda;
using qel::startup::EsNombreIcu;
using qel::startup::TBibliotecasDelCargador;

namespace {

// Copies the value's bytes in the machine's own order. Callers name the type where the literal
// alone would give another width, as for the 8-byte zero that ends an entry.
template <typename T> void Poner(std::string& datos, T valor) {
    char b[sizeof valor];
    std::memcpy(b, &valor, sizeof valor);
    datos.append(b, sizeof valor);
}

// A loader cache in glibc's "1.1" layout naming `nombres`; `antigua`: the older layout's (empty)
// header in front, as some systems write it.
std::string Cache(const std::vector<std::string>& nombres, bool antigua = false) {
    std::string datos;
    if (antigua) {
        // This older header takes 16 bytes: 11 characters, a NUL and a 4-byte zero. The string
        // offsets below do not count them.
        datos = "ld.so-1.7.0";
        datos.push_back('\0');
        Poner<std::uint32_t>(datos, 0);
    }
    const std::size_t inicio = datos.size();
    datos += "glibc-ld.so.cache1.1";
    std::string cadenas;
    // Where the strings begin, counted from the newer header: 48 bytes of header and 24 per entry,
    // so 72 for one name and 96 for two.
    const std::size_t base = 48 + nombres.size() * 24;
    Poner<std::uint32_t>(datos, std::uint32_t(nombres.size()));
    Poner<std::uint32_t>(datos, 0);
    datos.append(4, '\0');
    Poner<std::uint32_t>(datos, 0);
    datos.append(12, '\0');
    for (const std::string& n : nombres) {
        // Each offset is taken before its string is appended. For "libc.so.6" alone the name lies
        // at 72 and, 9 characters and a NUL later, its path at 82.
        const auto clave = std::uint32_t(base + cadenas.size());
        cadenas += n + '\0';
        const auto valor = std::uint32_t(base + cadenas.size());
        cadenas += "/lib/" + n + '\0';
        Poner<std::int32_t>(datos, 0x303);
        Poner(datos, clave);
        Poner(datos, valor);
        Poner<std::uint32_t>(datos, 0);
        Poner<std::uint64_t>(datos, 0);
    }
    EXPECT_EQ(datos.size() - inicio, base);
    return datos + cadenas;
}

// Opening for writing truncates, so a second call with the same name replaces the file. `f` is
// closed on return, before the caller can pass the path on.
std::string Escribir(const QTemporaryDir& dir, const char* nombre, const std::string& datos) {
    const QString ruta = dir.filePath(QString::fromLatin1(nombre));
    QFile f(ruta);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(datos.data(), qint64(datos.size()));
    return ruta.toStdString();
}

} // namespace

TEST(BusquedaIcu, TheNamesOfTheEnginesSearch) {
    // A match needs a version after ".so.", in which an underscore may part the digits. A path in
    // front rules out even a name that would match alone.
    const struct {
        const char* nombre;
        bool icu;
    } casos[] = {{"libicuuc.so.5", true},
                 {"libicuuc.so.4_19", true},
                 {"libicui18n.so.72", true},
                 {"libicuuc.so.72", true},
                 {"/usr/lib/libicuuc.so.72", false},
                 {"./libicuuc.so.5", false},
                 {"libicudata.so.72", false},
                 {"libicuuc.so", false},
                 {"libfbintl.so", false},
                 {"", false}};
    for (const auto& c : casos)
        EXPECT_EQ(EsNombreIcu(c.nombre), c.icu) << c.nombre;
}

TEST(BusquedaIcu, ANameIsMissingOnlyWhenNeitherTheCacheNorAFolderHasIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("lib"));
    const std::string carpeta = dir.filePath("lib").toStdString();
    Escribir(dir, "lib/libicuuc.so.67", "x");
    // The same folder under a second name, as /lib is /usr/lib on a merged system.
    ASSERT_TRUE(QFile::link(dir.filePath("lib"), dir.filePath("enlace")));
    for (bool antigua : {false, true}) {
        TBibliotecasDelCargador b;
        ASSERT_TRUE(b.Leer(
            Escribir(dir, "ld.so.cache", Cache({"libc.so.6", "libicuuc.so.72"}, antigua)),
            {dir.filePath("nada").toStdString(), dir.filePath("enlace").toStdString(), carpeta}))
            << antigua;
        EXPECT_TRUE(b.PuedeEncontrar("libicuuc.so.72"));
        EXPECT_TRUE(b.PuedeEncontrar("libc.so.6"));
        EXPECT_TRUE(b.PuedeEncontrar("libicuuc.so.67")) << "a file of a searched folder";
        EXPECT_FALSE(b.PuedeEncontrar("libicuuc.so.5"));
        // The underscore counts: "7_2" must not be taken for the cached "72".
        EXPECT_FALSE(b.PuedeEncontrar("libicuuc.so.7_2"));
        EXPECT_TRUE(b.PuedeEncontrar("libnada.so.1")) << "only ICU names are refused";
    }
}

TEST(BusquedaIcu, ACacheThatCannotBeReadRefusesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string truncada = Cache({"libc.so.6"});
    // Past the 48-byte header but inside the single entry, which ends at 72: the count promises
    // more than the file holds.
    truncada.resize(60);
    const std::string casos[] = {dir.filePath("falta").toStdString(), Escribir(dir, "vacia", ""),
                                 Escribir(dir, "otra", "glibc-ld.so.cache1.0 and more bytes here"),
                                 Escribir(dir, "truncada", truncada)};
    for (const std::string& cache : casos) {
        TBibliotecasDelCargador b;
        EXPECT_FALSE(b.Leer(cache, {}));
        EXPECT_FALSE(b.Valido());
        // With no list to judge by, even an unlikely ICU name has to pass, or a library that the
        // loader would find could be refused.
        EXPECT_TRUE(b.PuedeEncontrar("libicuuc.so.5")) << cache;
    }
}

TEST(BusquedaIcu, TheSystemsOwnCache) {
    TBibliotecasDelCargador b;
    // Reads the cache of the machine running the test, which must therefore have one and must not
    // have ICU 4_19 installed.
    ASSERT_TRUE(b.Leer("/etc/ld.so.cache", CarpetasDeBusqueda(nullptr)));
    EXPECT_TRUE(b.PuedeEncontrar("libc.so.6"));
    EXPECT_FALSE(b.PuedeEncontrar("libicuuc.so.4_19"));
}

TEST(BusquedaIcu, TheFoldersSearchedStartWithTheLibraryPath) {
    // Both ':' and ';' separate folders, and the empty piece between the two colons becomes the
    // current folder, ".".
    const std::vector<std::string> c = CarpetasDeBusqueda("/uno::/dos;/tres");
    // Keeps `c.begin() + 4` within the vector and asks for at least one folder after the four
    // given.
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 4),
              (std::vector<std::string>{"/uno", ".", "/dos", "/tres"}));
    EXPECT_NE(std::find(c.begin(), c.end(), "/usr/lib"), c.end());
}
