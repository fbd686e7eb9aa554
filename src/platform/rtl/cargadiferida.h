#pragma once
// Shared libraries that the program loads on the first call of one of their functions instead of
// with the program.
//
// Every library linked to the program is loaded, relocated and initialised at each start, before
// the first line of main, whether the run uses it or not. A library that only some commands use
// (the XML signer, the barcode encoder, the zip packages of the workbooks) is left out of the
// link instead: its layer defines, under the library's own names and types, the few functions it
// calls, each of which loads the library once (the C header still declares them, so the call
// sites and the types stay the library's) and then goes straight to the library's function.
#include <mutex>

// Trivially destructible and constant-initialised: a loader held in a static is usable from the
// first constructor to the last exit handler (a library's own clean-up at exit may still call
// the functions defined through it).
class TCargaDiferida {
public:
    // `soname`: the file name under which the system's loader finds the library.
    explicit constexpr TCargaDiferida(const char* soname) noexcept : soname_(soname) {}
    TCargaDiferida(const TCargaDiferida&) = delete;
    TCargaDiferida& operator=(const TCargaDiferida&) = delete;

    // The address of the library's function `nombre`, the library loaded on the first call (once,
    // from any thread, and never unloaded). Raises an Exception naming the library when it cannot
    // be loaded or lacks the function.
    void* Funcion(const char* nombre);

private:
    const char* soname_;
    std::once_flag carga_;
    void* handle_ = nullptr;
    char error_[512] = {}; // the loader's reason when the library cannot be loaded
};

namespace qel::detail {
template <class F> struct ResultadoDe;
template <class R, class... A> struct ResultadoDe<R (*)(A...)> { using Tipo = R; };
} // namespace qel::detail

// Defines the C function `nombre`, declared by the library's header, as a call of the library's
// own function once it is loaded: `parametros` the parameter list with names, `argumentos` those
// names in parentheses. The library's address is looked up on the first call only.
#define QEL_FUNCION_DIFERIDA(carga, nombre, parametros, argumentos)                                \
    extern "C" auto nombre parametros->qel::detail::ResultadoDe<decltype(&nombre)>::Tipo {         \
        static const auto funcion = reinterpret_cast<decltype(&nombre)>((carga).Funcion(#nombre)); \
        return funcion argumentos;                                                                 \
    }
