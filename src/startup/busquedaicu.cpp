#include "startup/busquedaicu.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qel::startup {

namespace {

// glibc's cache layout "1.1": a 48-byte header, then the entries, then the strings; the offsets
// of an entry's strings count from the start of that header.
constexpr char kMagia[] = "glibc-ld.so.cache1.1";
constexpr std::size_t kCabecera = 48;
constexpr std::size_t kEntrada = 24;
// The layout before it, which some systems still write in front: its header and entries.
constexpr char kMagiaAntigua[] = "ld.so-1.7.0";
constexpr std::size_t kCabeceraAntigua = 16;
constexpr std::size_t kEntradaAntigua = 12;

std::uint32_t U32(const std::string& datos, std::size_t pos) {
    std::uint32_t v;
    std::memcpy(&v, datos.data() + pos, sizeof v);
    return v;
}

bool LeerFichero(const std::string& fichero, std::string& datos) {
    const int fd = ::open(fichero.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < (64 << 20);
    if (ok) {
        datos.resize(std::size_t(st.st_size));
        std::size_t leidos = 0;
        while (ok && leidos < datos.size()) {
            const ssize_t n = ::read(fd, datos.data() + leidos, datos.size() - leidos);
            if (n > 0)
                leidos += std::size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// Where the "1.1" header starts: at 0, or after the older layout's entries.
bool InicioNuevo(const std::string& datos, std::size_t& inicio) {
    inicio = 0;
    if (datos.compare(0, sizeof kMagiaAntigua - 1, kMagiaAntigua) == 0) {
        if (datos.size() < kCabeceraAntigua)
            return false;
        const std::uint64_t n = U32(datos, 12);
        inicio = std::size_t((kCabeceraAntigua + n * kEntradaAntigua + 7) & ~std::uint64_t(7));
    }
    return datos.size() >= inicio + kCabecera &&
           datos.compare(inicio, sizeof kMagia - 1, kMagia) == 0;
}

bool Existe(const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0)
        return true;
    // Only a plain "not there" counts as absent; anything else might still load.
    return errno != ENOENT && errno != ENOTDIR;
}

struct CerrarCarpeta {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// Adds the ICU library names among the entries of `carpeta` to `nombres`; false when the folder
// is there but cannot be listed (a folder that is not there has no names).
bool ListarCarpeta(const std::string& carpeta, std::unordered_set<std::string>& nombres) {
    const std::unique_ptr<DIR, CerrarCarpeta> dir(::opendir(carpeta.c_str()));
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (EsNombreIcu(e->d_name))
            nombres.emplace(e->d_name);
        errno = 0;
    }
    return errno == 0;
}

} // namespace

bool EsNombreIcu(std::string_view nombre) {
    if (nombre.find('/') != std::string_view::npos)
        return false;
    return nombre.starts_with("libicuuc.so.") || nombre.starts_with("libicui18n.so.");
}

bool TBibliotecasDelCargador::Leer(const std::string& cache,
                                   const std::vector<std::string>& carpetas) {
    valido_ = false;
    carpetaIlegible_ = false;
    icu_.clear();
    std::string datos;
    std::size_t inicio = 0;
    if (!LeerFichero(cache, datos) || !InicioNuevo(datos, inicio))
        return false;
    const std::uint64_t n = U32(datos, inicio + 20);
    if (inicio + kCabecera + n * kEntrada > datos.size())
        return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::size_t clave = inicio + U32(datos, inicio + kCabecera + i * kEntrada + 4);
        const std::size_t fin = clave < datos.size() ? datos.find('\0', clave) : std::string::npos;
        if (fin == std::string::npos)
            return false;
        const std::string_view nombre(datos.data() + clave, fin - clave);
        if (EsNombreIcu(nombre))
            icu_.emplace(nombre);
    }
    // A folder reached twice (/lib is /usr/lib where the system merged them) is listed once.
    std::set<std::pair<dev_t, ino_t>> listadas;
    for (const std::string& carpeta : carpetas) {
        struct stat st {};
        if (::stat(carpeta.c_str(), &st) == 0 && !listadas.emplace(st.st_dev, st.st_ino).second)
            continue;
        if (!ListarCarpeta(carpeta, icu_))
            carpetaIlegible_ = true;
    }
    valido_ = true;
    return true;
}

bool TBibliotecasDelCargador::PuedeEncontrar(std::string_view nombre) const {
    // Only the ICU names are kept.
    if (!valido_ || carpetaIlegible_ || !EsNombreIcu(nombre))
        return true;
    return icu_.count(std::string(nombre)) > 0;
}

std::vector<std::string> CarpetasDeBusqueda(const char* ldLibraryPath) {
    std::vector<std::string> bases;
    if (ldLibraryPath && *ldLibraryPath) {
        std::string_view resto(ldLibraryPath);
        for (;;) {
            const std::size_t corte = resto.find_first_of(":;");
            const std::string_view parte = resto.substr(0, corte);
            bases.emplace_back(parte.empty() ? std::string_view(".") : parte);
            if (corte == std::string_view::npos)
                break;
            resto.remove_prefix(corte + 1);
        }
    }
    for (const char* sistema : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                                "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"})
        if (Existe(sistema))
            bases.emplace_back(sistema);
    static const char* const kSubcarpetas[] = {"glibc-hwcaps/x86-64-v4",
                                               "glibc-hwcaps/x86-64-v3",
                                               "glibc-hwcaps/x86-64-v2",
                                               "tls/x86_64/x86_64",
                                               "tls/x86_64",
                                               "tls",
                                               "x86_64/x86_64",
                                               "x86_64"};
    std::vector<std::string> carpetas;
    for (const std::string& base : bases) {
        for (const char* sub : kSubcarpetas)
            if (const std::string c = base + '/' + sub; Existe(c))
                carpetas.push_back(c);
        carpetas.push_back(base);
    }
    return carpetas;
}

} // namespace qel::startup
