#pragma once
// Module mascaraqr: the data mask of a QR symbol chosen as libzint 2.11.1 chooses it on its own,
// without its slow evaluation. libzint scores all eight masks module by module; here the symbol
// is made once with a fixed mask, its data modules are recovered, and the eight candidates are
// scored over whole rows and columns at once, with libzint's own penalty rules. The symbol with
// the chosen mask is then the fixed-mask one with its data modules and format information
// rewritten, the same matrix libzint gives with its automatic choice.
// Plain functions without state (their tables are built once, thread-safely).

#include <array>
#include <cstdint>

// A QR symbol of up to version 10 (57 by 57 modules): bit x of `filas[y]` is the module of column
// x in row y, set when dark.
struct TMatrizQr {
    static constexpr int kLadoMaximo = 57;
    int lado = 0;
    std::array<std::uint64_t, kLadoMaximo> filas{};
};

// The penalties libzint 2.11.1 gives each of the eight masks of the symbol `matriz`, made with
// mask `mascara` (0 to 7) at error correction level `nivel` (0 L, 1 M, 2 Q, 3 H).
std::array<int, 8> PenalizacionesMascaraQr(const TMatrizQr& matriz, int mascara, int nivel);

// Rewrites `matriz` (made with mask `mascara` at level `nivel`) into the symbol libzint's
// automatic choice gives and returns that mask: the lowest penalty, the first on a tie.
// `matriz.lado` must be 17 + 4 * version for a version from 1 to 10.
int AplicarMascaraAutomaticaQr(TMatrizQr& matriz, int mascara, int nivel);
