#pragma once
// The embedded Firebird engine looks for an ICU library the first time a process attaches a
// database: it asks the dynamic loader for several hundred library names ("libicuuc.so.4_19",
// "libicuuc.so.419", ...), from version 4 upwards, until one loads. On this platform a name that
// does not exist costs a full search of the loader (its cache file mapped and unmapped, every
// system folder tried), and those searches are most of the program's first attach.
//
// The program answers such names itself (see src/cargaicu.cpp): a bare name of an ICU library
// that the loader could not find in any case (neither in its cache nor as a file in a folder it
// searches) is refused at once; every other request reaches the loader unchanged, so the engine
// loads the same library as before. This module holds the decision; it uses no Qt.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qel::startup {

// True for a bare name (no folder) of an ICU library: "libicuuc.so." or "libicui18n.so."
// followed by anything.
bool EsNombreIcu(std::string_view nombre);

// Which ICU names the dynamic loader can find by a bare name: those in its cache file and the
// files of the folders it searches. Built once; read-only afterwards (safe to share between
// threads).
class TBibliotecasDelCargador {
public:
    // Reads the ICU names (EsNombreIcu) in the loader's cache (glibc's "glibc-ld.so.cache1.1"
    // layout) and in the folders to look in, each folder listed once: the engine asks for
    // several hundred names, and a look-up of each in every folder took longer than the rest
    // of the filter. False, and nothing known, when the cache cannot be read or has another
    // layout.
    bool Leer(const std::string& cache, const std::vector<std::string>& carpetas);
    bool Valido() const { return valido_; }
    // False only when the catalogue is valid, `nombre` is an ICU name (EsNombreIcu) and it is
    // neither in the cache nor a file in one of the folders (a folder that could not be listed
    // might hold any name).
    bool PuedeEncontrar(std::string_view nombre) const;

private:
    bool valido_ = false;
    bool carpetaIlegible_ = false;
    // The ICU names in the cache and in the folders.
    std::unordered_set<std::string> icu_;
};

// The folders a bare name is searched in besides the cache, for this process: the entries of
// `ldLibraryPath` (an empty entry is the current folder), then the system folders that exist,
// each after the hardware-capability subfolders of it that exist.
std::vector<std::string> CarpetasDeBusqueda(const char* ldLibraryPath);

} // namespace qel::startup
