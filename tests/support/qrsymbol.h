// Reads a QR symbol back from its picture, independently of the program's generator: zbarimg
// decodes the text; the quiet zone and the error correction level are measured on the pixels
// (the symbol's box, its top-left finder pattern for the module size, and both copies of the
// format information). Header only: the support library has no Qt Gui.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

struct TQrLeido {
    QString texto;     // what zbarimg decoded, empty when it found no symbol
    char nivel = '?';  // error correction level: L, M, Q or H; '?' when the format is unreadable
    double margen = 0; // the narrowest light margin around the symbol, in modules
    int modulos = 0;   // modules on a side
};

namespace qrsymbol_detail {

inline QString Decodificar(const QImage& image) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qr.png"));
    // zbarimg reads small symbols with fractional module sizes better when enlarged.
    const QImage grande = image.scaled(image.width() * 4, image.height() * 4, Qt::IgnoreAspectRatio,
                                       Qt::FastTransformation);
    if (!grande.save(file, "PNG"))
        return QStringLiteral("(no se puede guardar)");
    QProcess p;
    p.start(QStringLiteral("zbarimg"),
            {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), file});
    if (!p.waitForFinished(60000))
        return QStringLiteral("(zbarimg no termina)");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The 15-bit format information of a level (its two-bit code) and mask, with its BCH bits and
// the fixed mask applied.
inline int Formato(int nivel, int mascara) {
    const int datos = (nivel << 3) | mascara;
    int resto = datos << 10;
    for (int bit = 14; bit >= 10; --bit)
        if (resto & (1 << bit))
            resto ^= 0x537 << (bit - 10);
    return ((datos << 10) | resto) ^ 0x5412;
}

} // namespace qrsymbol_detail

inline TQrLeido LeerQr(const QImage& image) {
    using namespace qrsymbol_detail;
    TQrLeido r;
    r.texto = Decodificar(image);
    const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
    auto oscuro = [&g](int x, int y) {
        return x >= 0 && y >= 0 && x < g.width() && y < g.height() && qGray(g.pixel(x, y)) < 128;
    };
    int x0 = g.width(), y0 = g.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x)
            if (oscuro(x, y)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return r;
    // The top-left finder pattern's first row is 7 dark modules.
    int finder = 0;
    while (oscuro(x0 + finder, y0))
        ++finder;
    const double aprox = finder / 7.0;
    const int lado = x1 - x0 + 1;
    // Sides are 17 + 4 * version modules.
    const int version = std::clamp(int(std::lround((lado / aprox - 17) / 4)), 1, 40);
    r.modulos = 17 + 4 * version;
    const double m = double(lado) / r.modulos;
    r.margen = std::min({x0, y0, g.width() - 1 - x1, g.height() - 1 - y1}) / m;
    auto modulo = [&](int fila, int col) {
        return oscuro(x0 + int((col + 0.5) * m), y0 + int((fila + 0.5) * m)) ? 1 : 0;
    };
    int copia1 = 0, copia2 = 0;
    for (int c = 0; c < 6; ++c)
        copia1 = (copia1 << 1) | modulo(8, c);
    copia1 = (copia1 << 1) | modulo(8, 7);
    copia1 = (copia1 << 1) | modulo(8, 8);
    copia1 = (copia1 << 1) | modulo(7, 8);
    for (int f = 5; f >= 0; --f)
        copia1 = (copia1 << 1) | modulo(f, 8);
    const int n = r.modulos;
    for (int f = n - 1; f >= n - 7; --f)
        copia2 = (copia2 << 1) | modulo(f, 8);
    for (int c = n - 8; c < n; ++c)
        copia2 = (copia2 << 1) | modulo(8, c);
    if (copia1 != copia2)
        return r;
    static const char kNiveles[] = {'M', 'L', 'H', 'Q'}; // by their two-bit codes 00..11
    for (int nivel = 0; nivel < 4; ++nivel)
        for (int mascara = 0; mascara < 8; ++mascara)
            if (Formato(nivel, mascara) == copia1)
                r.nivel = kNiveles[nivel];
    return r;
}
