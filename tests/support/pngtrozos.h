#pragma once
// Crafted PNG files for the picture tests: chunks put together by hand (with their CRC), so that a
// test can add a chunk of any type and size or a header that claims any size.
#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <array>

namespace pngtrozos {

inline QByteArray Be32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

inline quint32 Crc(const QByteArray& datos) {
    static const auto tabla = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (char ch : datos)
        c = tabla[(c ^ uchar(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// One chunk: length, type, data, CRC.
inline QByteArray Trozo(const char* tipo, const QByteArray& datos) {
    const QByteArray cuerpo = QByteArray(tipo, 4) + datos;
    return Be32(quint32(datos.size())) + cuerpo + Be32(Crc(cuerpo));
}

// A zlib stream of `datos` (as PNG's compressed chunks hold).
inline QByteArray Zlib(const QByteArray& datos) {
    return qCompress(datos, 9).mid(4);
}

// The picture written as a file of `formato` ("PNG", "BMP", ...), as Qt writes it.
inline QByteArray Codificar(const QImage& imagen, const char* formato) {
    QByteArray datos;
    QBuffer b(&datos);
    b.open(QIODevice::WriteOnly);
    imagen.save(&b, formato);
    return datos;
}

inline QByteArray Png(const QImage& imagen) {
    return Codificar(imagen, "PNG");
}

// The PNG with the chunks put right after its header.
inline QByteArray ConTrozos(const QByteArray& png, const QByteArray& trozos) {
    return png.left(8 + 25) + trozos + png.mid(8 + 25);
}

// A PNG whose header claims `ancho` x `alto` pixels of 8-bit RGBA, with a few bytes of pixels.
inline QByteArray Cabecera(quint32 ancho, quint32 alto) {
    QByteArray ihdr = Be32(ancho) + Be32(alto);
    ihdr += char(8);
    ihdr += char(6);
    ihdr += QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Trozo("IHDR", ihdr) +
           Trozo("IDAT", Zlib(QByteArray(64, '\0'))) + Trozo("IEND", {});
}

// A valid ICC colour profile of `bytes` bytes (Qt's sRGB profile padded with zeros), which Qt's
// PNG reader keeps whole in the picture's colour space.
inline QByteArray PerfilIcc(qsizetype bytes) {
    QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    icc.append(QByteArray(bytes - icc.size(), '\0'));
    const QByteArray largo = Be32(quint32(icc.size()));
    icc.replace(0, 4, largo);
    return icc;
}

// An iCCP chunk holding the profile (compressed).
inline QByteArray TrozoIcc(const QByteArray& perfil) {
    return Trozo("iCCP", QByteArray("perfil") + '\0' + '\0' + Zlib(perfil));
}

} // namespace pngtrozos
