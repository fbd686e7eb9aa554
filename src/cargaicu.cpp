// The program's own dlopen, in front of the C library's: it refuses at once the ICU library names
// that the dynamic loader cannot find (see startup/busquedaicu.h), so that the embedded engine's
// search for an ICU library does not pay a full loader search for each of them. Every other
// request, and every ICU name that may exist, goes on to the C library's dlopen unchanged.
//
// The entry is a few instructions of assembly so that the C library's dlopen runs as if called
// by the original caller: it looks at its caller's return address (for that object's search
// path and namespace), which a plain C++ wrapper would replace with its own. Only for x86-64
// Linux; the sanitizer builds, whose runtimes intercept dlopen themselves, leave it out.
#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) &&                 \
    !defined(__SANITIZE_THREAD__)

#include "startup/busquedaicu.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

extern "C" {
// The C library's dlopen, set by the filter's first call (before the entry jumps to it).
void* (*qel_dlopen_siguiente)(const char*, int) = nullptr;
// The name to open instead of `nombre` (one that fails at once), or null to keep it.
const char* qel_dlopen_filtro(const char* nombre, const void* llamador) noexcept;
}

namespace {

// A path that cannot name a file: the loader's open fails with "Not a directory" at once.
constexpr char kRechazo[] = "/dev/null/libicu-no-encontrada";

bool TieneRutas(const ElfW(Dyn) * d) {
    for (; d && d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_RPATH || d->d_tag == DT_RUNPATH)
            return true;
    return false;
}

const qel::startup::TBibliotecasDelCargador& Catalogo() {
    static const qel::startup::TBibliotecasDelCargador catalogo = [] {
        qel::startup::TBibliotecasDelCargador c;
        const char* ruta = std::getenv("LD_LIBRARY_PATH");
        // Folders with tokens that the loader expands ($ORIGIN, $LIB): every name is left to it.
        if (!ruta || !std::strchr(ruta, '$'))
            c.Leer("/etc/ld.so.cache", qel::startup::CarpetasDeBusqueda(ruta));
        return c;
    }();
    return catalogo;
}

} // namespace

const char* qel_dlopen_filtro(const char* nombre, const void* llamador) noexcept {
    static const bool resuelto = [] {
        qel_dlopen_siguiente =
            reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
        if (!qel_dlopen_siguiente)
            std::abort();
        return true;
    }();
    (void)resuelto;
    if (!nombre || !qel::startup::EsNombreIcu(nombre))
        return nullptr;
    try {
        // A caller (or the program) with a search path of its own is left to the loader.
        Dl_info info;
        link_map* mapa = nullptr;
        if (!dladdr1(llamador, &info, reinterpret_cast<void**>(&mapa), RTLD_DL_LINKMAP) || !mapa ||
            TieneRutas(mapa->l_ld) || TieneRutas(_DYNAMIC))
            return nullptr;
        return Catalogo().PuedeEncontrar(nombre) ? nullptr : kRechazo;
    } catch (...) {
        return nullptr;
    }
}

// dlopen(file, mode): asks the filter (with the caller's return address), puts the name it gives
// in place of `file`, and jumps to the C library's dlopen with the caller's frame untouched.
asm(R"(
    .text
    .globl dlopen
    .type dlopen, @function
dlopen:
    .cfi_startproc
    endbr64
    pushq %rdi
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    movq 24(%rsp), %rsi
    call qel_dlopen_filtro@PLT
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %rsi
    .cfi_adjust_cfa_offset -8
    popq %rdi
    .cfi_adjust_cfa_offset -8
    testq %rax, %rax
    cmovnzq %rax, %rdi
    jmp *qel_dlopen_siguiente(%rip)
    .cfi_endproc
    .size dlopen, .-dlopen
)");

#endif
