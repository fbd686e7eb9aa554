#include "platform/report/lectorimagen.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <mutex>

namespace {

const QByteArray& FirmaPng() {
    static const QByteArray firma("\x89PNG\r\n\x1a\n", 8);
    return firma;
}

quint32 Be32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | quint32(u[3]);
}

// The ancillary chunks a PNG keeps, with the most bytes each may hold: transparency, gamma,
// chromaticities, sRGB intent, significant bits, background and pixel size, all small and fixed
// by the format. Every other ancillary chunk (texts, colour profile, Exif, unknown ones) is left
// out: the program draws none of them.
qint64 MaxAuxiliar(const QByteArray& tipo) {
    static const struct {
        const char* tipo;
        qint64 max;
    } kAuxiliares[] = {{"tRNS", 256}, {"gAMA", 4}, {"cHRM", 32}, {"sRGB", 1},
                       {"sBIT", 4},   {"bKGD", 6}, {"pHYs", 9}};
    for (const auto& a : kAuxiliares)
        if (tipo == a.tipo)
            return a.max;
    return -1;
}

struct TPng {
    QByteArray limpio;
    quint32 ancho = 0, alto = 0;
    int profundidad = 0;
};

// A PNG's bytes checked chunk by chunk before anything is decoded: the signature, whole chunks,
// the header first and once, an end chunk; `png.limpio` keeps the critical chunks and the small
// ancillary ones. False when the bytes are no such PNG.
bool DepurarPng(const QByteArray& datos, TPng& png) {
    const QByteArray& firma = FirmaPng();
    if (!datos.startsWith(firma))
        return false;
    png.limpio = firma;
    png.limpio.reserve(datos.size());
    qsizetype pos = firma.size();
    bool cabecera = false;
    while (datos.size() - pos >= 12) {
        const quint32 largo = Be32(datos.constData() + pos);
        if (largo > quint64(datos.size() - pos - 12))
            return false;
        const QByteArray tipo = datos.mid(pos + 4, 4);
        const qsizetype total = 12 + qsizetype(largo);
        if (!cabecera) {
            if (tipo != "IHDR" || largo != 13)
                return false;
            png.ancho = Be32(datos.constData() + pos + 8);
            png.alto = Be32(datos.constData() + pos + 12);
            png.profundidad = uchar(datos.at(pos + 16));
            cabecera = true;
        } else if (tipo == "IHDR") {
            return false;
        }
        // Bit 5 of a chunk type's first letter marks an ancillary chunk.
        const bool auxiliar = uchar(tipo.at(0)) & 0x20;
        if (!auxiliar || largo <= MaxAuxiliar(tipo))
            png.limpio.append(datos.constData() + pos, total);
        if (tipo == "IEND")
            return true;
        pos += total;
    }
    return false;
}

QString Megas(qint64 bytes) {
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

TImagenLeida NoReconocible() {
    TImagenLeida r;
    r.Estado = TImagenLeida::NoReconocible;
    r.Error = QString::fromUtf8("La imagen no tiene un formato reconocible o está dañada.");
    return r;
}

TImagenLeida DemasiadoGrande(qint64 ancho, qint64 alto, qint64 bytes, qint64 maxBytes) {
    TImagenLeida r;
    r.Estado = TImagenLeida::DemasiadoGrande;
    r.Bytes = bytes;
    r.Error = QString::fromUtf8("La imagen es demasiado grande: %1 x %2 píxeles ocupan %3 MB en "
                                "memoria y se admiten como mucho %4 MB.")
                  .arg(ancho)
                  .arg(alto)
                  .arg(Megas(bytes), Megas(maxBytes));
    return r;
}

TImagenLeida FicheroDemasiadoGrande(qint64 maxBytes) {
    TImagenLeida r;
    r.Estado = TImagenLeida::DemasiadoGrande;
    r.Error = QString::fromUtf8("La imagen es demasiado grande: ocupa más de %1 MB.")
                  .arg(Megas(maxBytes));
    return r;
}

// Bytes a pixel of the decoded picture at most: four, eight at 16 bits a channel, or more when
// the reader announces a deeper format.
qint64 BytesPixel(QImage::Format formato, int profundidadPng) {
    qint64 n = profundidadPng == 16 ? 8 : 4;
    if (formato != QImage::Format_Invalid)
        n = std::max<qint64>(n, (QImage::toPixelFormat(formato).bitsPerPixel() + 7) / 8);
    return n;
}

} // namespace

TImagenLeida LeerImagen(const QByteArray& datos, const char* formato, qint64 maxBytes) {
    // Qt's own limit on what one decode may allocate is at most the budget, whatever else set it.
    static std::once_flag limite;
    std::call_once(limite, [] {
        const int megas = int(kMaxBytesImagen >> 20);
        if (QImageReader::allocationLimit() <= 0 || QImageReader::allocationLimit() > megas)
            QImageReader::setAllocationLimit(megas);
    });
    maxBytes = std::clamp<qint64>(maxBytes, 0, kMaxBytesImagen);
    const QByteArray pedido = QByteArray(formato ? formato : "").toUpper();
    const bool esPng = datos.startsWith(FirmaPng());
    if (datos.isEmpty() || (pedido == "PNG" && !esPng))
        return NoReconocible();
    TPng png;
    if (esPng) {
        if (!DepurarPng(datos, png))
            return NoReconocible();
        if (png.ancho == 0 || png.alto == 0)
            return NoReconocible();
    }
    QByteArray copia = esPng ? png.limpio : datos;
    QBuffer buffer(&copia);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer, esPng ? QByteArray("PNG") : pedido);
    // The header's size, before anything is decoded.
    const QSize tam = esPng ? QSize() : lector.size();
    const qint64 ancho = esPng ? qint64(png.ancho) : qint64(tam.width());
    const qint64 alto = esPng ? qint64(png.alto) : qint64(tam.height());
    if (ancho <= 0 || alto <= 0)
        return NoReconocible();
    const qint64 bytes = ancho * alto * BytesPixel(lector.imageFormat(), png.profundidad);
    if (ancho > kMaxLadoImagen || alto > kMaxLadoImagen || bytes > maxBytes)
        return DemasiadoGrande(ancho, alto, bytes, maxBytes);
    TImagenLeida r;
    r.Imagen = lector.read();
    if (r.Imagen.isNull())
        return NoReconocible();
    // A format whose header tells one size and whose data holds another (an icon) is held to
    // the budget too.
    if (r.Imagen.sizeInBytes() > maxBytes) {
        const QSize real = r.Imagen.size();
        return DemasiadoGrande(real.width(), real.height(), r.Imagen.sizeInBytes(), maxBytes);
    }
    // Colour profiles of other formats (JPEG's) are not kept either: the pages are drawn
    // without colour management.
    if (r.Imagen.colorSpace().isValid())
        r.Imagen.setColorSpace(QColorSpace());
    r.Estado = TImagenLeida::Leida;
    r.Bytes = std::max<qint64>(bytes, r.Imagen.sizeInBytes());
    return r;
}

TImagenLeida LeerImagen(QIODevice& dispositivo, const char* formato, qint64 maxBytes) {
    maxBytes = std::clamp<qint64>(maxBytes, 0, kMaxBytesImagen);
    // A picture's file is smaller than its pixels: more bytes than the budget are no picture
    // the program draws.
    const QByteArray datos = dispositivo.read(maxBytes + 1);
    if (datos.size() > maxBytes)
        return FicheroDemasiadoGrande(maxBytes);
    return LeerImagen(datos, formato, maxBytes);
}

TImagenLeida LeerImagenDeFichero(const QString& fichero, const char* formato, qint64 maxBytes) {
    QFile f(fichero);
    if (!f.open(QIODevice::ReadOnly))
        return NoReconocible();
    return LeerImagen(f, formato, maxBytes);
}
