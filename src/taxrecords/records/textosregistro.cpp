#include "taxrecords/records/textosregistro.h"

#include "platform/rtl/exceptions.h"
#include "taxrecords/records/mascaraqr.h"

#include <QCryptographicHash>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <zint.h>

namespace {

bool SinCodificar(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
           b == 0x21 || b == 0x24 || b == 0x27 || b == 0x28 || b == 0x29 || b == 0x2A ||
           b == 0x2C || b == 0x2D || b == 0x2E || b == '_' || b == '~';
}

QString Tres(int n) {
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// Blanks and control characters at both ends removed.
QString Recortar(const QString& s) {
    int from = 0, to = int(s.size());
    while (from < to && s[from].unicode() <= ' ')
        ++from;
    while (to > from && s[to - 1].unicode() <= ' ')
        --to;
    return s.mid(from, to - from);
}

struct ZintDeleter {
    void operator()(zint_symbol* s) const noexcept { ZBarcode_Delete(s); }
};

} // namespace

int CRC8Buffer(const void* buffer, int longitud, int polinomio, int inicial) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    qint32 crc = inicial;
    for (int i = 0; i < longitud; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? (crc << 1) ^ polinomio : crc << 1;
    }
    return crc & 0xFF;
}

int CalcularCRC8(const QString& texto, int polinomio, int inicial) {
    const QByteArray bytes = texto.toUtf8();
    return CRC8Buffer(bytes.constData(), int(bytes.size()), polinomio, inicial);
}

QString CodificarValorQr(const QString& valor) {
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = valor.toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (SinCodificar(b)) {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 0x0F]);
        }
    }
    return out;
}

QString TextoImporte(double importe) {
    // Rounded from the amount's decimal digits (the shortest text that reads back as the same
    // double, the decimal the database held), not from the binary value: 1.005 is 1.00499... as
    // a double and would round down.
    const QString texto = QString::number(std::fabs(importe), 'f', QLocale::FloatingPointShortest);
    const qsizetype punto = texto.indexOf(u'.');
    const QString enteros = punto < 0 ? texto : texto.left(punto);
    const QString decimales =
        (punto < 0 ? QString() : texto.mid(punto + 1)) + QStringLiteral("000");
    unsigned long long centimos = enteros.toULongLong() * 100 + decimales.left(2).toULongLong();
    if (decimales.at(2) >= u'5')
        ++centimos;
    return (importe < 0 && centimos > 0 ? QStringLiteral("-") : QString()) +
           QString::number(centimos / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(centimos % 100, 2, 10, QLatin1Char('0'));
}

QString TbaiIdentificador(const QString& nif, const QDate& fecha, const QString& valorFirma) {
    QString id = QStringLiteral("TBAI-") + nif + QLatin1Char('-') +
                 fecha.toString(QStringLiteral("ddMMyy")) + QLatin1Char('-') + valorFirma.left(13) +
                 QLatin1Char('-');
    return id + Tres(CalcularCRC8(id, 263, 0));
}

QString TbaiUrlQr(const QString& urlBase, const QString& identificador, const QString& serie,
                  const QString& nroFactura, double importe, bool reestampar) {
    QString url = urlBase + QStringLiteral("?id=") + CodificarValorQr(identificador);
    if (reestampar) {
        url += QStringLiteral("&s=") + CodificarValorQr(serie);
    } else if (const QString s = Recortar(serie); !s.isEmpty()) {
        url += QStringLiteral("&s=") + CodificarValorQr(s);
    }
    url += QStringLiteral("&nf=") + CodificarValorQr(nroFactura);
    url += QStringLiteral("&i=") + TextoImporte(importe);
    return url + QStringLiteral("&cr=") + Tres(CalcularCRC8(url, 263, 0));
}

QString VerifactuUrlQr(const QString& urlBase, const QString& nif, const QString& nroFactura,
                       const QDate& fecha, double importe) {
    return urlBase + QStringLiteral("?nif=") + nif + QStringLiteral("&numserie=") +
           CodificarValorQr(nroFactura) + QStringLiteral("&fecha=") +
           fecha.toString(QStringLiteral("dd-MM-yyyy")) + QStringLiteral("&importe=") +
           TextoImporte(importe);
}

QString HuellaVerifactu(const QString& cadena) {
    // The digest without looking the algorithm up in the crypto library for every record.
    return QString::fromLatin1(
        QCryptographicHash::hash(cadena.toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
}

namespace {

using ZintSymbol = std::unique_ptr<zint_symbol, ZintDeleter>;

// The QR symbol of `datos` at error correction level M; `opcion3` 0 lets libzint choose the mask,
// (m + 1) << 8 imposes mask m.
ZintSymbol CodificarQr(const QByteArray& datos, int opcion3) {
    ZintSymbol symbol(ZBarcode_Create());
    if (!symbol)
        throw Exception(QStringLiteral("No se puede crear el código QR: falta memoria."));
    symbol->symbology = BARCODE_QRCODE;
    symbol->input_mode = DATA_MODE;
    symbol->option_1 = 2; // level M
    symbol->option_3 = opcion3;
    const int rc = ZBarcode_Encode(
        symbol.get(), reinterpret_cast<const unsigned char*>(datos.constData()), int(datos.size()));
    if (rc >= ZINT_ERROR)
        throw Exception(QStringLiteral("No se puede crear el código QR: ") +
                        QString::fromLatin1(symbol->errtxt));
    return symbol;
}

constexpr int kLadoBmp = 150;
// Around the symbol the quiet zone readers need (four modules).
constexpr int kMargen = 4;
// A two-colour bitmap (index 0 black, 1 white), rows bottom-up, each padded to 4 bytes: the
// picture of the symbol as it is, in a twentieth of the bytes of a true-colour one.
constexpr int kFilaBmp = (kLadoBmp + 31) / 32 * 4;
constexpr int kCabecera = 14 + 40 + 2 * 4;
constexpr int kPixelesBytes = (kLadoBmp + 7) / 8;

// The bitmap of a symbol of `rows` by `cols` modules; `pintarFila(r, line)` writes the pixel row
// of module row r into the white `line` (the bits past the last pixel stay white).
template <typename PintarFila> QByteArray PintarQr(int rows, int cols, PintarFila pintarFila) {
    const int modulos = std::max(rows, cols) + 2 * kMargen;
    constexpr int kTotal = kCabecera + kFilaBmp * kLadoBmp;
    QByteArray bytes(kTotal, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    auto le = [out](int at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            out[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    le(2, kTotal, 4);
    le(10, kCabecera, 4);
    le(14, 40, 4);       // header size
    le(18, kLadoBmp, 4); // width
    le(22, kLadoBmp, 4); // height (bottom-up)
    le(26, 1, 2);        // planes
    le(28, 1, 2);        // bits per pixel
    le(34, kFilaBmp * kLadoBmp, 4);
    le(38, 3780, 4); // 96 dots per inch
    le(42, 3780, 4);
    le(46, 2, 4); // colours used
    le(50, 2, 4);
    le(54, 0x000000, 4);
    le(58, 0xFFFFFF, 4);
    // White everywhere, then the rows over the symbol painted.
    std::memset(out + kCabecera, 0xFF, size_t(kFilaBmp * kLadoBmp));
    // Consecutive pixel rows over the same module row are equal: each is painted once and
    // copied to the rows below it.
    const unsigned char* anterior = nullptr;
    int filaAnterior = -1;
    for (int y = 0; y < kLadoBmp; ++y) {
        const int r = y * modulos / kLadoBmp - kMargen;
        if (r < 0 || r >= rows)
            continue;
        unsigned char* line = out + kCabecera + (kLadoBmp - 1 - y) * kFilaBmp;
        if (r == filaAnterior) {
            std::memcpy(line, anterior, size_t(kFilaBmp));
            continue;
        }
        pintarFila(r, line);
        anterior = line;
        filaAnterior = r;
    }
    return bytes;
}

// Any symbol, pixel by pixel; `oscuro(r, c)` tells whether the module of row r and column c is
// dark.
template <typename Oscuro> QByteArray PintarQrModulos(int rows, int cols, Oscuro oscuro) {
    const int modulos = std::max(rows, cols) + 2 * kMargen;
    // The module under each pixel column (-1 in the margin), the same for every row.
    int modulo[kLadoBmp];
    for (int x = 0; x < kLadoBmp; ++x) {
        const int c = x * modulos / kLadoBmp - kMargen;
        modulo[x] = c >= 0 && c < cols ? c : -1;
    }
    return PintarQr(rows, cols, [&](int r, unsigned char* line) {
        // Eight pixels gathered in a register and stored at once, without a branch on the
        // module's colour.
        unsigned ocho = 0;
        for (int x = 0; x < kLadoBmp; ++x) {
            const int c = modulo[x];
            const unsigned blanco = !(c >= 0 && oscuro(r, c));
            ocho = (ocho << 1) | blanco;
            if ((x & 7) == 7) {
                line[x >> 3] = static_cast<unsigned char>(ocho);
                ocho = 0;
            }
        }
        if constexpr (kLadoBmp % 8 != 0)
            line[kLadoBmp / 8] = static_cast<unsigned char>((ocho << (8 - kLadoBmp % 8)) |
                                                            (0xFFu >> (kLadoBmp % 8)));
    });
}

// For a symbol of up to version 10, each byte of a pixel row (eight pixels) looked up from the
// few modules under it: `desde[j]` is the first of them, counted from the left margin's first,
// and `bytes[j][v]` the byte when v holds those modules, the first in bit 0.
struct TPixelesQr {
    std::array<int, kPixelesBytes> desde{};
    std::array<std::array<unsigned char, 32>, kPixelesBytes> bytes{};
};

const TPixelesQr& PixelesQr(int lado) {
    static const auto tablas = [] {
        std::array<TPixelesQr, (TMatrizQr::kLadoMaximo - 17) / 4 + 1> t{};
        for (int version = 1; version < int(t.size()); ++version) {
            TPixelesQr& p = t[size_t(version)];
            const int modulos = 17 + 4 * version + 2 * kMargen;
            for (int j = 0; j < kPixelesBytes; ++j) {
                // Eight pixels cover at most four modules (a module is over two pixels wide).
                p.desde[size_t(j)] = 8 * j * modulos / kLadoBmp;
                for (unsigned v = 0; v < 32; ++v) {
                    unsigned byte = 0;
                    for (int x = 8 * j; x < 8 * j + 8; ++x) {
                        const int k = x * modulos / kLadoBmp - p.desde[size_t(j)];
                        byte = (byte << 1) | (x >= kLadoBmp || !((v >> k) & 1));
                    }
                    p.bytes[size_t(j)][v] = static_cast<unsigned char>(byte);
                }
            }
        }
        return t;
    }();
    return tablas[size_t((lado - 17) / 4)];
}

QByteArray PintarMatrizQr(const TMatrizQr& matriz) {
    const TPixelesQr& p = PixelesQr(matriz.lado);
    return PintarQr(matriz.lado, matriz.lado, [&](int r, unsigned char* line) {
        // The row with the left margin's modules (light) before it; those past its end are 0.
        const std::uint64_t fila = matriz.filas[size_t(r)] << kMargen;
        for (int j = 0; j < kPixelesBytes; ++j)
            line[j] = p.bytes[size_t(j)][(fila >> p.desde[size_t(j)]) & 31];
    });
}

} // namespace

QByteArray ImagenQr(const QString& url) {
    // Error correction level M, as the tax services' own QR addresses are printed. libzint's
    // automatic choice of the mask costs fifteen times the rest of the symbol: the symbol is made
    // with a fixed mask and mascaraqr makes the same choice and rewrites it, for every symbol up
    // to version 10 (far more than any address needs); a larger one is made by libzint itself.
    constexpr int kMascaraInicial = 0;
    constexpr int kNivelM = 1;
    const QByteArray datos = url.toUtf8();
    ZintSymbol symbol = CodificarQr(datos, (kMascaraInicial + 1) << 8);
    if (symbol->rows != symbol->width || symbol->rows > TMatrizQr::kLadoMaximo)
        return ImagenQrLibzint(url);
    TMatrizQr matriz;
    matriz.lado = symbol->rows;
    for (int r = 0; r < matriz.lado; ++r) {
        // Module c of a row is bit c of its bytes read in little-endian order.
        std::uint64_t fila = 0;
        for (int b = (matriz.lado + 7) / 8 - 1; b >= 0; --b)
            fila = (fila << 8) | symbol->encoded_data[r][b];
        matriz.filas[size_t(r)] = fila & ((std::uint64_t(1) << matriz.lado) - 1);
    }
    AplicarMascaraAutomaticaQr(matriz, kMascaraInicial, kNivelM);
    return PintarMatrizQr(matriz);
}

QByteArray ImagenQrLibzint(const QString& url) {
    const ZintSymbol symbol = CodificarQr(url.toUtf8(), 0);
    const zint_symbol* s = symbol.get();
    return PintarQrModulos(s->rows, s->width, [s](int r, int c) {
        return ((s->encoded_data[r][c >> 3] >> (c & 7)) & 1) != 0;
    });
}
