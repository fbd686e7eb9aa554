#include "taxrecords/records/mascaraqr.h"

#include <cmath>

namespace {

using Fila = std::uint64_t;
constexpr int kLado = TMatrizQr::kLadoMaximo;
constexpr int kVersiones = 10;
using Filas = std::array<Fila, kLado>;

int LadoDe(int version) {
    return 17 + 4 * version;
}

// Bits set in a word, without the library call the baseline instruction set leaves for it.
int Contar(Fila v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((v * 0x0101010101010101ull) >> 56);
}

Fila Unos(int n) {
    return n >= 64 ? ~Fila(0) : (Fila(1) << n) - 1;
}

// The eight data masks, in libzint's numbering (the standard's), over the whole row.
bool EnMascara(int mascara, int y, int x) {
    switch (mascara) {
    case 0:
        return (y + x) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (y + x) % 3 == 0;
    case 4:
        return (y / 2 + x / 3) % 2 == 0;
    case 5:
        return (y * x) % 2 + (y * x) % 3 == 0;
    case 6:
        return ((y * x) % 2 + (y * x) % 3) % 2 == 0;
    default:
        return ((y + x) % 2 + (y * x) % 3) % 2 == 0;
    }
}

// Where the fifteen bits of the format information go, both copies: row and column of bit i.
struct TCelda {
    int y, x;
};
TCelda CeldaFormato(int lado, int copia, int bit) {
    if (copia == 0) {
        if (bit < 6)
            return {bit, 8};
        if (bit == 6)
            return {7, 8};
        if (bit == 7)
            return {8, 8};
        if (bit == 8)
            return {8, 7};
        return {8, 14 - bit};
    }
    if (bit < 8)
        return {8, lado - 1 - bit};
    return {lado - 15 + bit, 8};
}

// What a version reserves: the modules that carry data, those of the format information and
// those of the version information.
struct TPlano {
    Filas datos{}, formato{}, version{};
};

struct TTablas {
    std::array<Filas, 8> mascaras{};
    std::array<TPlano, kVersiones + 1> planos{};
};

TPlano ConstruirPlano(int version) {
    static const int kAlineacion[kVersiones + 1][3] = {
        {0, 0, 0},  {0, 0, 0},   {6, 18, 0},  {6, 22, 0},  {6, 26, 0},  {6, 30, 0},
        {6, 34, 0}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50},
    };
    const int n = LadoDe(version);
    Filas funcion{};
    auto rect = [&](int y0, int x0, int alto, int ancho) {
        for (int y = y0; y < y0 + alto; ++y)
            funcion[size_t(y)] |= Unos(ancho) << x0;
    };
    // Finder patterns with their separators, and the timing patterns.
    rect(0, 0, 8, 8);
    rect(0, n - 8, 8, 8);
    rect(n - 8, 0, 8, 8);
    rect(6, 0, 1, n);
    rect(0, 6, n, 1);
    // Alignment patterns, except those that would overlap a finder pattern.
    const int cuantos = version == 1 ? 0 : (version < 7 ? 2 : 3);
    for (int i = 0; i < cuantos; ++i)
        for (int j = 0; j < cuantos; ++j) {
            const int cy = kAlineacion[version][i], cx = kAlineacion[version][j];
            const bool esquina =
                (cy == 6 && cx == 6) || (cy == 6 && cx == n - 7) || (cy == n - 7 && cx == 6);
            if (!esquina)
                rect(cy - 2, cx - 2, 5, 5);
        }
    TPlano plano;
    // Format information (beside it, the dark module, always dark).
    for (int copia = 0; copia < 2; ++copia)
        for (int bit = 0; bit < 15; ++bit) {
            const TCelda c = CeldaFormato(n, copia, bit);
            plano.formato[size_t(c.y)] |= Fila(1) << c.x;
        }
    rect(n - 8, 8, 1, 1);
    // Version information from version 7 on.
    if (version >= 7) {
        for (int y = n - 11; y < n - 8; ++y)
            plano.version[size_t(y)] |= Unos(6);
        for (int y = 0; y < 6; ++y)
            plano.version[size_t(y)] |= Unos(3) << (n - 11);
    }
    for (int y = 0; y < n; ++y)
        plano.datos[size_t(y)] =
            Unos(n) & ~(funcion[size_t(y)] | plano.formato[size_t(y)] | plano.version[size_t(y)]);
    return plano;
}

const TTablas& Tablas() {
    static const TTablas tablas = [] {
        TTablas t;
        for (int m = 0; m < 8; ++m)
            for (int y = 0; y < kLado; ++y)
                for (int x = 0; x < kLado; ++x)
                    if (EnMascara(m, y, x))
                        t.mascaras[size_t(m)][size_t(y)] |= Fila(1) << x;
        for (int v = 1; v <= kVersiones; ++v)
            t.planos[size_t(v)] = ConstruirPlano(v);
        return t;
    }();
    return tablas;
}

// The fifteen format bits of a level and a mask: BCH(15,5) with generator 0x537, xor 0x5412.
int PalabraFormato(int nivel, int mascara) {
    static const int kBitsNivel[4] = {1, 0, 3, 2}; // L M Q H
    const int datos = (kBitsNivel[nivel & 3] << 3) | mascara;
    int resto = datos << 10;
    for (int bit = 14; bit >= 10; --bit)
        if (resto & (1 << bit))
            resto ^= 0x537 << (bit - 10);
    return ((datos << 10) | resto) ^ 0x5412;
}

void PonerFormato(Filas& filas, const TPlano& plano, int lado, int nivel, int mascara) {
    const int palabra = PalabraFormato(nivel, mascara);
    for (int y = 0; y < lado; ++y)
        filas[size_t(y)] &= ~plano.formato[size_t(y)];
    for (int copia = 0; copia < 2; ++copia)
        for (int bit = 0; bit < 15; ++bit)
            if ((palabra >> bit) & 1) {
                const TCelda c = CeldaFormato(lado, copia, bit);
                filas[size_t(c.y)] |= Fila(1) << c.x;
            }
}

// Rules 1 and 3 along one line of `lado` modules (no bit set from `lado` on).
// Rule 1: each run of five or more modules of one colour costs its length less 2; the count
// is the five-module windows of one colour plus two for each run's first window.
// Rule 3: each dark-light-dark-dark-dark-light-dark with four light modules before it or four
// after it (beyond the edge counting as light) costs 40, once.
int PenalizacionLinea(Fila r, int lado) {
    const Fila iguales = ~(r ^ (r >> 1)) & Unos(lado - 1);
    const Fila cinco = iguales & (iguales >> 1) & (iguales >> 2) & (iguales >> 3);
    int total = Contar(cinco) + 2 * Contar(cinco & ~(cinco << 1));
    const Fila patron =
        r & ~(r >> 1) & (r >> 2) & (r >> 3) & (r >> 4) & ~(r >> 5) & (r >> 6) & Unos(lado - 6);
    if (patron) {
        const Fila claro = ~r; // set from `lado` on too: beyond the edge is light
        const Fila antes =
            (claro << 1 | 1) & (claro << 2 | 3) & (claro << 3 | 7) & (claro << 4 | 15);
        const Fila despues = (claro >> 7) & (claro >> 8) & (claro >> 9) & (claro >> 10);
        total += 40 * Contar(patron & (antes | despues));
    }
    return total;
}

// libzint 2.11.1's penalty of a whole symbol (qr.c, evaluate): rules 1 and 3 along rows and
// columns, rule 2 (3 for each 2 by 2 block of one colour) and rule 4 (10 for each whole 5% the
// dark share is away from 50%, computed in double as libzint does). Along the columns the rules
// are the rows' ones, a row word carrying one module of every column.
int Penalizacion(const Filas& filas, int lado) {
    const Fila todas = Unos(lado);
    int total = 0, oscuros = 0;
    for (int y = 0; y < lado; ++y) {
        const Fila a = filas[size_t(y)];
        total += PenalizacionLinea(a, lado);
        oscuros += Contar(a);
        if (y + 1 < lado) {
            const Fila b = filas[size_t(y) + 1];
            const Fila vertical = ~(a ^ b);
            total += 3 * Contar(vertical & (vertical >> 1) & ~(a ^ (a >> 1)) & Unos(lado - 1));
        }
    }
    auto f = [&filas](int y) { return filas[size_t(y)]; };
    // Rule 1 down the columns: the five-module windows of one colour starting at row y.
    Fila cincoAnterior = 0;
    for (int y = 0; y + 4 < lado; ++y) {
        const Fila cinco = ~(f(y) ^ f(y + 1)) & ~(f(y + 1) ^ f(y + 2)) & ~(f(y + 2) ^ f(y + 3)) &
                           ~(f(y + 3) ^ f(y + 4)) & todas;
        total += Contar(cinco) + 2 * Contar(cinco & ~cincoAnterior);
        cincoAnterior = cinco;
    }
    // Rule 3 down the columns, above the first row and below the last counting as light.
    auto claro = [&](int y) { return y < 0 || y >= lado ? todas : ~f(y) & todas; };
    for (int y = 0; y + 6 < lado; ++y) {
        const Fila patron =
            f(y) & ~f(y + 1) & f(y + 2) & f(y + 3) & f(y + 4) & ~f(y + 5) & f(y + 6);
        if (patron) {
            const Fila antes = claro(y - 1) & claro(y - 2) & claro(y - 3) & claro(y - 4);
            const Fila despues = claro(y + 7) & claro(y + 8) & claro(y + 9) & claro(y + 10);
            total += 40 * Contar(patron & (antes | despues));
        }
    }
    const double porcentaje = (100.0 * oscuros) / (lado * lado);
    total += 10 * int(std::fabs(porcentaje - 50.0) / 5.0);
    return total;
}

// The symbol as libzint scores it for mask `candidata`: the data modules under that mask, the
// format information of that mask; the version information is already in place (2.11.1 places
// it before choosing the mask, and it does not depend on the mask).
void Candidata(const TMatrizQr& matriz, const TPlano& plano, int mascara, int candidata, int nivel,
               Filas& filas) {
    const TTablas& t = Tablas();
    const int lado = matriz.lado;
    for (int y = 0; y < lado; ++y) {
        const size_t i = size_t(y);
        const Fila cambio =
            (t.mascaras[size_t(mascara)][i] ^ t.mascaras[size_t(candidata)][i]) & plano.datos[i];
        filas[i] = matriz.filas[i] ^ cambio;
    }
    PonerFormato(filas, plano, lado, nivel, candidata);
}

const TPlano& PlanoDe(int lado) {
    return Tablas().planos[size_t((lado - 17) / 4)];
}

} // namespace

std::array<int, 8> PenalizacionesMascaraQr(const TMatrizQr& matriz, int mascara, int nivel) {
    const TPlano& plano = PlanoDe(matriz.lado);
    std::array<int, 8> penalizaciones{};
    Filas filas{};
    for (int candidata = 0; candidata < 8; ++candidata) {
        Candidata(matriz, plano, mascara, candidata, nivel, filas);
        penalizaciones[size_t(candidata)] = Penalizacion(filas, matriz.lado);
    }
    return penalizaciones;
}

int AplicarMascaraAutomaticaQr(TMatrizQr& matriz, int mascara, int nivel) {
    const std::array<int, 8> penalizaciones = PenalizacionesMascaraQr(matriz, mascara, nivel);
    int mejor = 0;
    for (int candidata = 1; candidata < 8; ++candidata)
        if (penalizaciones[size_t(candidata)] < penalizaciones[size_t(mejor)])
            mejor = candidata;
    if (mejor != mascara) {
        const TTablas& t = Tablas();
        const TPlano& plano = PlanoDe(matriz.lado);
        for (int y = 0; y < matriz.lado; ++y) {
            const size_t i = size_t(y);
            matriz.filas[i] ^=
                (t.mascaras[size_t(mascara)][i] ^ t.mascaras[size_t(mejor)][i]) & plano.datos[i];
        }
        PonerFormato(matriz.filas, plano, matriz.lado, nivel, mejor);
    }
    return mejor;
}
