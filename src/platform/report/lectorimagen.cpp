#include "platform/report/lectorimagen.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <limits>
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

// Megabytes, rounded up, of a size that may be larger than any qint64 (a header's claim).
QString Megas(__int128 bytes) {
    return QString::number(qint64((bytes + (1 << 20) - 1) >> 20));
}

// A picture's bytes as its header claims them: sides of up to 32 bits each times the bytes of a
// pixel overflow a qint64, so the product is taken wider.
__int128 Producto(qint64 ancho, qint64 alto, qint64 bytesPixel) {
    return __int128(ancho) * alto * bytesPixel;
}

qint64 Acotado(__int128 bytes) {
    return bytes > std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max()
                                                      : qint64(bytes);
}

TImagenLeida NoReconocible() {
    TImagenLeida r;
    r.Estado = TImagenLeida::NoReconocible;
    r.Error = QString::fromUtf8("La imagen no tiene un formato reconocible o está dañada.");
    return r;
}

TImagenLeida DemasiadoGrande(qint64 ancho, qint64 alto, __int128 bytes, qint64 maxBytes) {
    TImagenLeida r;
    r.Estado = TImagenLeida::DemasiadoGrande;
    r.Bytes = Acotado(bytes);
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

// The formats the program shows (and offers to load): no other decoder of Qt's plugins is ever
// given bytes, whatever they claim to be.
enum class TFormato { Ninguno, Png, Jpeg, Bmp, Gif, Ico };

quint16 Le16(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint16(u[0] | u[1] << 8);
}

quint32 Le32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

TFormato FormatoDeBytes(const QByteArray& d) {
    if (d.startsWith(FirmaPng()))
        return TFormato::Png;
    if (d.startsWith("\xFF\xD8\xFF"))
        return TFormato::Jpeg;
    if (d.startsWith("BM"))
        return TFormato::Bmp;
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return TFormato::Gif;
    // An icon or a cursor: a reserved zero, its kind and how many pictures it holds.
    if (d.size() >= 6 && Le16(d.constData()) == 0 &&
        (Le16(d.constData() + 2) == 1 || Le16(d.constData() + 2) == 2) &&
        Le16(d.constData() + 4) > 0)
        return TFormato::Ico;
    return TFormato::Ninguno;
}

// The format a caller requires ("PNG", "JPG", ...); Ninguno for one the program does not show.
TFormato FormatoPedido(const QByteArray& pedido) {
    if (pedido == "PNG")
        return TFormato::Png;
    if (pedido == "JPG" || pedido == "JPEG")
        return TFormato::Jpeg;
    if (pedido == "BMP")
        return TFormato::Bmp;
    if (pedido == "GIF")
        return TFormato::Gif;
    if (pedido == "ICO" || pedido == "CUR")
        return TFormato::Ico;
    return TFormato::Ninguno;
}

const char* NombreQt(TFormato f) {
    switch (f) {
    case TFormato::Png:
        return "PNG";
    case TFormato::Jpeg:
        return "JPEG";
    case TFormato::Bmp:
        return "BMP";
    case TFormato::Gif:
        return "GIF";
    case TFormato::Ico:
        return "ICO";
    case TFormato::Ninguno:
        break;
    }
    return "";
}

// The scans of a JPEG as its decoder meets them: a marker is found wherever its decoder finds
// one (after a segment's length, or past any bytes that are no marker), a scan per SOS, up to
// the end of the picture. Each scan runs over the whole picture again: a few bytes repeating
// one scan thousands of times cost minutes of decoding.
int BarridosJpeg(const QByteArray& datos) {
    const auto* p = reinterpret_cast<const uchar*>(datos.constData());
    const qsizetype n = datos.size();
    int barridos = 0;
    for (qsizetype i = 2; i < n;) {
        if (p[i] != 0xFF) {
            ++i;
            continue;
        }
        while (i < n && p[i] == 0xFF)
            ++i;
        if (i >= n)
            break;
        const uchar marca = p[i++];
        // A stuffed byte of the coded data, a restart marker, TEM: no segment follows.
        if (marca == 0x00 || marca == 0x01 || (marca >= 0xD0 && marca <= 0xD7))
            continue;
        if (marca == 0xD9)
            break;
        if (marca == 0xDA)
            ++barridos;
        if (n - i < 2)
            break;
        const qsizetype largo = qsizetype(p[i]) << 8 | p[i + 1];
        if (largo < 2)
            break;
        i += largo;
    }
    return barridos;
}

// What a decoded picture keeps of its file beyond its pixels: no texts (a JPEG's comments, the
// keys of a format the reader does not clean), which would follow the picture everywhere.
QImage SinTextos(QImage imagen) {
    if (imagen.textKeys().isEmpty())
        return imagen;
    const QImage vista(imagen.constBits(), imagen.width(), imagen.height(), imagen.bytesPerLine(),
                       imagen.format());
    QImage limpia = vista.copy();
    limpia.setColorTable(imagen.colorTable());
    limpia.setDotsPerMeterX(imagen.dotsPerMeterX());
    limpia.setDotsPerMeterY(imagen.dotsPerMeterY());
    limpia.setOffset(imagen.offset());
    return limpia;
}

TImagenLeida LeerFormato(const QByteArray& datos, TFormato formato, qint64 maxBytes);

// An icon: its first picture (the one Qt's reader shows) taken out of it and read as what it is.
// A PNG inside goes through the same cleaning as any other; a bitmap is measured from its own
// header and handed to the icon reader alone, so that nothing else of the file is decoded.
TImagenLeida LeerIcono(const QByteArray& datos, qint64 maxBytes) {
    if (datos.size() < 6 + 16)
        return NoReconocible();
    const char* entrada = datos.constData() + 6;
    const qint64 tamano = Le32(entrada + 8), desde = Le32(entrada + 12);
    if (desde < 6 + 16 || desde >= datos.size() || tamano <= 0)
        return NoReconocible();
    const QByteArray imagen = datos.mid(desde, std::min<qint64>(tamano, datos.size() - desde));
    if (imagen.startsWith(FirmaPng()))
        return LeerFormato(imagen, TFormato::Png, maxBytes);
    // A bitmap's header: its size, width and height (twice the picture's: the mask follows it).
    if (imagen.size() < 40 || Le32(imagen.constData()) < 40)
        return NoReconocible();
    const qint64 ancho = qint32(Le32(imagen.constData() + 4));
    const qint64 alto = (std::abs(qint64(qint32(Le32(imagen.constData() + 8)))) + 1) / 2;
    if (ancho <= 0 || alto <= 0)
        return NoReconocible();
    const __int128 bytes = Producto(ancho, alto, 4);
    if (ancho > kMaxLadoImagen || alto > kMaxLadoImagen || bytes > maxBytes)
        return DemasiadoGrande(ancho, alto, bytes, maxBytes);
    // The icon again with this one picture: its count, its size and its place right after.
    QByteArray solo(datos.constData(), 6 + 16);
    const auto poner = [&solo](qsizetype en, quint32 v, int largo) {
        for (int i = 0; i < largo; ++i)
            solo[en + i] = char(v >> (8 * i));
    };
    poner(4, 1, 2);
    poner(6 + 8, quint32(imagen.size()), 4);
    poner(6 + 12, 6 + 16, 4);
    solo += imagen;
    QBuffer buffer(&solo);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer, "ICO");
    lector.setAutoDetectImageFormat(false);
    TImagenLeida r;
    r.Imagen = lector.read();
    if (r.Imagen.isNull())
        return NoReconocible();
    r.Bytes = qint64(bytes);
    return r;
}

// The picture in `datos`, known to be of `formato`.
TImagenLeida LeerFormato(const QByteArray& datos, TFormato formato, qint64 maxBytes) {
    if (formato == TFormato::Ninguno)
        return NoReconocible();
    TImagenLeida r;
    if (formato == TFormato::Ico) {
        r = LeerIcono(datos, maxBytes);
        if (r.Estado == TImagenLeida::DemasiadoGrande || r.Imagen.isNull())
            return r;
    } else {
        const bool esPng = formato == TFormato::Png;
        TPng png;
        if (esPng) {
            if (!DepurarPng(datos, png))
                return NoReconocible();
            if (png.ancho == 0 || png.alto == 0)
                return NoReconocible();
        }
        if (formato == TFormato::Jpeg) {
            const int barridos = BarridosJpeg(datos);
            if (barridos > kMaxBarridosJpeg) {
                TImagenLeida m;
                m.Estado = TImagenLeida::DemasiadoGrande;
                m.Error = QString::fromUtf8("La imagen es demasiado compleja: tiene %1 barridos "
                                            "y se admiten como mucho %2.")
                              .arg(barridos)
                              .arg(kMaxBarridosJpeg);
                return m;
            }
        }
        QByteArray copia = esPng ? png.limpio : datos;
        QBuffer buffer(&copia);
        buffer.open(QIODevice::ReadOnly);
        QImageReader lector(&buffer, NombreQt(formato));
        lector.setAutoDetectImageFormat(false);
        // The header's size, before anything is decoded.
        const QSize tam = esPng ? QSize() : lector.size();
        const qint64 ancho = esPng ? qint64(png.ancho) : qint64(tam.width());
        const qint64 alto = esPng ? qint64(png.alto) : qint64(tam.height());
        if (ancho <= 0 || alto <= 0)
            return NoReconocible();
        const __int128 bytes =
            Producto(ancho, alto, BytesPixel(lector.imageFormat(), png.profundidad));
        if (ancho > kMaxLadoImagen || alto > kMaxLadoImagen || bytes > maxBytes)
            return DemasiadoGrande(ancho, alto, bytes, maxBytes);
        r.Imagen = lector.read();
        if (r.Imagen.isNull())
            return NoReconocible();
        r.Bytes = qint64(bytes);
    }
    // A format whose header tells one size and whose data holds another is held to the budget
    // too.
    if (r.Imagen.sizeInBytes() > maxBytes) {
        const QSize real = r.Imagen.size();
        return DemasiadoGrande(real.width(), real.height(), r.Imagen.sizeInBytes(), maxBytes);
    }
    // Colour profiles of other formats (JPEG's) are not kept either: the pages are drawn
    // without colour management.
    if (r.Imagen.colorSpace().isValid())
        r.Imagen.setColorSpace(QColorSpace());
    r.Imagen = SinTextos(std::move(r.Imagen));
    r.Estado = TImagenLeida::Leida;
    r.Error.clear();
    r.Bytes = std::max<qint64>(r.Bytes, r.Imagen.sizeInBytes());
    return r;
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
    const TFormato visto = FormatoDeBytes(datos);
    // A required format the bytes are not, or one the program does not show, reads nothing.
    if (!pedido.isEmpty() && FormatoPedido(pedido) != visto)
        return NoReconocible();
    return LeerFormato(datos, visto, maxBytes);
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

qint64 BytesImagenGuardada(const QImage& imagen) {
    if (imagen.isNull())
        return 0;
    // Qt writes deep pictures (more than 8 bits a channel) as 16-bit PNG.
    const QImage::Format f = imagen.format();
    const bool profunda = imagen.depth() > 32 || f == QImage::Format_Grayscale16 ||
                          f == QImage::Format_BGR30 || f == QImage::Format_A2BGR30_Premultiplied ||
                          f == QImage::Format_RGB30 || f == QImage::Format_A2RGB30_Premultiplied;
    return std::max<qint64>(Acotado(Producto(imagen.width(), imagen.height(), profunda ? 8 : 4)),
                            imagen.sizeInBytes());
}
