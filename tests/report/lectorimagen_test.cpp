// The picture reader every caller decodes through: pictures are measured before they are
// decoded and refused over the budget with the user's message; a PNG's ancillary payloads
// (texts, colour profiles, Exif, unknown chunks) are not read, its transparency is.
#include "platform/report/lectorimagen.h"

#include "support/pngtrozos.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pngtrozos;

namespace {

QImage Muestra() {
    QImage img(6, 4, QImage::Format_ARGB32);
    img.fill(qRgb(0, 0, 255));
    img.setPixel(2, 1, qRgb(255, 200, 0));
    return img;
}

// A BMP file whose header claims `ancho` x `alto` pixels of 32 bits and holds 100 bytes of them.
QByteArray BmpGigante(qint32 ancho, qint32 alto) {
    QByteArray bmp;
    QDataStream o(&bmp, QIODevice::WriteOnly);
    o.setByteOrder(QDataStream::LittleEndian);
    o.writeRawData("BM", 2);
    o << quint32(14 + 40 + 100) << quint32(0) << quint32(14 + 40);
    o << quint32(40) << ancho << alto << quint16(1) << quint16(32) << quint32(0)
      << quint32(quint64(ancho) * quint64(alto) * 4) << qint32(2835) << qint32(2835) << quint32(0)
      << quint32(0);
    return bmp + QByteArray(100, '\0');
}

// An icon file whose one entry is the given PNG.
QByteArray IconoConPng(const QByteArray& png) {
    QByteArray ico;
    QDataStream o(&ico, QIODevice::WriteOnly);
    o.setByteOrder(QDataStream::LittleEndian);
    o << quint16(0) << quint16(1) << quint16(1) << quint8(0) << quint8(0) << quint8(0) << quint8(0)
      << quint16(1) << quint16(32) << quint32(png.size()) << quint32(22);
    return ico + png;
}

} // namespace

// The fixtures show the fault: Qt's own reader keeps a PNG's texts and its colour profile whole
// in the picture. Read through the reader, the picture is the same and keeps neither.
TEST(LectorImagen, APngIsReadWithoutItsAncillaryPayloads) {
    const QByteArray png = Png(Muestra());
    const QByteArray perfil = PerfilIcc(4 << 20);
    const QByteArray conPerfil = ConTrozos(png, TrozoIcc(perfil));
    const QByteArray conTexto =
        ConTrozos(png, Trozo("tEXt", QByteArray("Comment") + '\0' + QByteArray(8 << 20, 'x')));
    ASSERT_EQ(QImage::fromData(conPerfil).colorSpace().iccProfile().size(), perfil.size());
    ASSERT_EQ(QImage::fromData(conTexto).text(QStringLiteral("Comment")).size(), 8 << 20);

    const struct {
        const char* caso;
        QByteArray bytes;
    } casos[] = {
        {"a colour profile of 4 MiB", conPerfil},
        {"8 MiB of text", conTexto},
        {"compressed text of 64 MiB",
         ConTrozos(png, Trozo("zTXt", QByteArray("Comment") + '\0' + '\0' +
                                          Zlib(QByteArray(64 << 20, 'a'))))},
        {"international text",
         ConTrozos(png, Trozo("iTXt", QByteArray("Autor") + '\0' + '\1' + '\0' + '\0' + '\0' +
                                          Zlib(QByteArray(1 << 20, 'b'))))},
        {"Exif", ConTrozos(png, Trozo("eXIf", QByteArray("MM\0*", 4) + QByteArray(1 << 20, 'e')))},
        {"an unknown ancillary chunk", ConTrozos(png, Trozo("prVt", QByteArray(1 << 20, 'p')))},
        {"a gamma chunk too long for one", ConTrozos(png, Trozo("gAMA", QByteArray(1 << 20, 'g')))},
        {"all of them",
         ConTrozos(png, TrozoIcc(perfil) + Trozo("tEXt", QByteArray("T") + '\0' + "informe") +
                            Trozo("prVt", QByteArray(100, 'p')))},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const TImagenLeida leida = LeerImagen(c.bytes);
        ASSERT_TRUE(leida.Ok()) << leida.Error.toStdString();
        EXPECT_EQ(leida.Imagen.convertToFormat(QImage::Format_ARGB32), Muestra());
        EXPECT_TRUE(leida.Imagen.textKeys().isEmpty());
        EXPECT_TRUE(leida.Imagen.colorSpace().iccProfile().isEmpty());
        EXPECT_TRUE(leida.Error.isEmpty());
    }
}

// A palette picture keeps its transparent colour (its tRNS chunk is read).
TEST(LectorImagen, APalettePngKeepsItsTransparency) {
    QImage paleta(4, 2, QImage::Format_Indexed8);
    paleta.setColorTable({qRgba(0, 0, 0, 0), qRgba(200, 10, 10, 255)});
    paleta.fill(0);
    paleta.setPixel(1, 1, 1);
    const QByteArray png = Png(paleta);
    ASSERT_TRUE(png.contains("tRNS"));
    const TImagenLeida leida = LeerImagen(png, "PNG");
    ASSERT_TRUE(leida.Ok());
    EXPECT_EQ(qAlpha(leida.Imagen.pixel(0, 0)), 0);
    EXPECT_EQ(leida.Imagen.pixel(1, 1), qRgba(200, 10, 10, 255));
}

// Pictures whose pixels would take more than the budget are refused before they are decoded,
// with the user's message; what is no picture is refused as such.
TEST(LectorImagen, PicturesOverTheBudgetOrBrokenAreRefused) {
    const QByteArray png = Png(Muestra());
    const QByteArray jpeg = Codificar(Muestra(), "JPG");
    const auto grande = TImagenLeida::DemasiadoGrande;
    const auto mala = TImagenLeida::NoReconocible;
    const struct {
        const char* caso;
        QByteArray bytes;
        const char* formato;
        qint64 presupuesto;
        TImagenLeida::TEstado estado;
    } casos[] = {
        {"a PNG of 30000 x 30000", Cabecera(30000, 30000), nullptr, kMaxBytesImagen, grande},
        {"a PNG 70000 pixels wide", Cabecera(70000, 1), nullptr, kMaxBytesImagen, grande},
        {"a PNG of 6000 x 6000 (137 MiB)", Cabecera(6000, 6000), nullptr, kMaxBytesImagen, grande},
        {"a PNG over a smaller budget", png, nullptr, 6 * 4 * 4 - 1, grande},
        {"a JPEG over a smaller budget", jpeg, nullptr, 6 * 4 * 4 - 1, grande},
        {"a BMP claiming 30000 x 30000", BmpGigante(30000, 30000), nullptr, kMaxBytesImagen, mala},
        {"an icon holding a PNG of 9000 x 9000", IconoConPng(Cabecera(9000, 9000)), "ICO",
         kMaxBytesImagen, mala},
        {"a PNG of no pixels", Cabecera(0, 10), nullptr, kMaxBytesImagen, mala},
        {"a PNG cut short", png.left(png.size() - 5), nullptr, kMaxBytesImagen, mala},
        {"a PNG with a chunk longer than itself", ConTrozos(png, Be32(0x7ffffff0) + "tEXt"),
         nullptr, kMaxBytesImagen, mala},
        {"a PNG with two headers", ConTrozos(png, png.mid(8, 25)), nullptr, kMaxBytesImagen, mala},
        {"a JPEG where a PNG is required", jpeg, "PNG", kMaxBytesImagen, mala},
        {"no picture", QByteArray("GIF89a"), nullptr, kMaxBytesImagen, mala},
        {"nothing", QByteArray(), nullptr, kMaxBytesImagen, mala},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const TImagenLeida leida = LeerImagen(c.bytes, c.formato, c.presupuesto);
        EXPECT_EQ(leida.Estado, c.estado);
        EXPECT_TRUE(leida.Imagen.isNull());
        EXPECT_FALSE(leida.Error.isEmpty());
    }
    EXPECT_EQ(LeerImagen(Cabecera(30000, 30000)).Error,
              QString::fromUtf8("La imagen es demasiado grande: 30000 x 30000 píxeles ocupan "
                                "3434 MB en memoria y se admiten como mucho 128 MB."));
    EXPECT_EQ(LeerImagen(QByteArray("GIF89a")).Error,
              QString::fromUtf8("La imagen no tiene un formato reconocible o está dañada."));
    // Within the budget, the same pictures are read, whatever their format.
    for (const char* formato : {"PNG", "JPG", "BMP"}) {
        SCOPED_TRACE(formato);
        const TImagenLeida leida = LeerImagen(Codificar(Muestra(), formato), nullptr, 6 * 4 * 4);
        ASSERT_TRUE(leida.Ok()) << leida.Error.toStdString();
        EXPECT_EQ(leida.Imagen.size(), QSize(6, 4));
    }
}

// A file or a stream larger than the budget is not read whole: refused as too large.
TEST(LectorImagen, AFileLargerThanTheBudgetIsNotRead) {
    QTemporaryDir dir;
    const QString fichero = dir.filePath(QStringLiteral("textos.png"));
    {
        QFile f(fichero);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ConTrozos(Png(Muestra()),
                          Trozo("tEXt", QByteArray("C") + '\0' + QByteArray(2 << 20, 'x'))));
    }
    const TImagenLeida leida = LeerImagenDeFichero(fichero, nullptr, 1 << 20);
    EXPECT_EQ(leida.Estado, TImagenLeida::DemasiadoGrande);
    EXPECT_EQ(leida.Error, QString::fromUtf8("La imagen es demasiado grande: ocupa más de 1 MB."));
    EXPECT_TRUE(LeerImagenDeFichero(fichero).Ok());
    EXPECT_EQ(LeerImagenDeFichero(dir.filePath(QStringLiteral("no.png"))).Estado,
              TImagenLeida::NoReconocible);
}
