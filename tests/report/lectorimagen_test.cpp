// The picture reader every caller decodes through: pictures are measured before they are
// decoded and refused over the budget with the user's message; a PNG's ancillary payloads
// (texts, colour profiles, Exif, unknown chunks) are not read, its transparency is.
#include "platform/report/lectorimagen.h"

#include "support/pngtrozos.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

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

// A progressive JPEG of `imagen` with its last scan repeated `veces` times more.
QByteArray JpegConBarridos(const QImage& imagen, int veces) {
    QByteArray jpeg;
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    QImageWriter escritor(&b, "JPEG");
    escritor.setProgressiveScanWrite(true);
    escritor.write(imagen);
    // The coded data stuff every 0xFF: the last SOS marker is the last scan's, which runs up to
    // the end-of-picture marker.
    const qsizetype sos = jpeg.lastIndexOf(QByteArray("\xFF\xDA"));
    const QByteArray barrido = jpeg.mid(sos, jpeg.size() - 2 - sos);
    return jpeg.left(jpeg.size() - 2) + barrido.repeated(veces) + jpeg.right(2);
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
         kMaxBytesImagen, grande},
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

// An icon's PNG is cleaned as any other PNG: Qt's icon reader would hand it whole to the PNG
// reader (its texts kept, a chunk claiming 2 GB allocated); a bitmap icon is read as before.
TEST(LectorImagen, AnIconsPngIsCleanedAsAnyOther) {
    const QByteArray conTexto = IconoConPng(ConTrozos(
        Png(Muestra()), Trozo("tEXt", QByteArray("Comment") + '\0' + QByteArray(8 << 20, 'x'))));
    ASSERT_EQ(QImage::fromData(conTexto, "ICO").text(QStringLiteral("Comment")).size(), 8 << 20);
    for (const char* formato : {"ICO", static_cast<const char*>(nullptr)}) {
        const TImagenLeida leida = LeerImagen(conTexto, formato);
        ASSERT_TRUE(leida.Ok()) << leida.Error.toStdString();
        EXPECT_EQ(leida.Imagen.convertToFormat(QImage::Format_ARGB32), Muestra());
        EXPECT_TRUE(leida.Imagen.textKeys().isEmpty());
    }
    // 82 bytes: an icon whose PNG has a compressed text chunk claiming 2 GB and cut short.
    const QByteArray bomba =
        IconoConPng(QByteArray("\x89PNG\r\n\x1a\n", 8) + Cabecera(1, 1).mid(8, 25) +
                    Be32(0x7ffffff0) + "zTXt" + QByteArray(19, 'z'));
    ASSERT_EQ(bomba.size(), 82);
    EXPECT_EQ(LeerImagen(bomba).Estado, TImagenLeida::NoReconocible);
    EXPECT_EQ(LeerImagen(bomba, "ICO").Estado, TImagenLeida::NoReconocible);

    const TImagenLeida bitmap = LeerImagen(Codificar(Muestra(), "ICO"), "ICO");
    ASSERT_TRUE(bitmap.Ok()) << bitmap.Error.toStdString();
    EXPECT_EQ(bitmap.Imagen.convertToFormat(QImage::Format_ARGB32), Muestra());
    // A bitmap icon is measured from its own header (its height counts the mask too).
    QByteArray dib;
    QDataStream o(&dib, QIODevice::WriteOnly);
    o.setByteOrder(QDataStream::LittleEndian);
    o << quint32(40) << qint32(30000) << qint32(60000) << quint16(1) << quint16(32);
    o.writeRawData(QByteArray(24 + 100, '\0').constData(), 24 + 100);
    const QByteArray icono = IconoConPng(dib);
    const TImagenLeida enorme = LeerImagen(icono);
    EXPECT_EQ(enorme.Estado, TImagenLeida::DemasiadoGrande);
    EXPECT_TRUE(enorme.Error.startsWith(QString::fromUtf8("La imagen es demasiado grande: 30000 x "
                                                          "30000 píxeles")))
        << enorme.Error.toStdString();
}

// Only the formats the program shows are decoded, and no picture keeps its file's texts.
TEST(LectorImagen, OnlyTheFormatsShownAreDecodedAndNoTextIsKept) {
    const QByteArray pbm("P1\n2 2\n1 0\n0 1\n");
    const QByteArray xpm("/* XPM */\nstatic const char *x[] = {\"1 1 1 1\", \"a c #ff0000\", "
                         "\"a\"};\n");
    for (const QByteArray& otro : {pbm, xpm}) {
        ASSERT_FALSE(QImage::fromData(otro).isNull());
        EXPECT_EQ(LeerImagen(otro).Estado, TImagenLeida::NoReconocible);
    }
    QImage conTexto = Muestra();
    conTexto.setText(QStringLiteral("Description"), QString(64 << 10, QLatin1Char('c')));
    const QByteArray jpeg = Codificar(conTexto, "JPG");
    ASSERT_FALSE(QImage::fromData(jpeg).textKeys().isEmpty());
    for (const QByteArray& bytes : {jpeg, Codificar(Muestra(), "BMP")}) {
        const TImagenLeida leida = LeerImagen(bytes);
        ASSERT_TRUE(leida.Ok()) << leida.Error.toStdString();
        EXPECT_EQ(leida.Imagen.size(), QSize(6, 4));
        EXPECT_TRUE(leida.Imagen.textKeys().isEmpty());
    }
}

// A JPEG's scans are counted before it is decoded: an encoder's progressive picture is read, one
// repeating a scan over and over (each runs over the whole picture) is refused with its message.
TEST(LectorImagen, AJpegOfTooManyScansIsRefused) {
    QImage foto(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < foto.height(); ++y)
        for (int x = 0; x < foto.width(); ++x)
            foto.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xff));
    const QByteArray progresiva = JpegConBarridos(foto, 0);
    const int propios = int(progresiva.count(QByteArray("\xFF\xDA")));
    ASSERT_GT(propios, 1);
    const TImagenLeida leida = LeerImagen(progresiva);
    ASSERT_TRUE(leida.Ok()) << leida.Error.toStdString();
    EXPECT_EQ(leida.Imagen.size(), foto.size());
    EXPECT_TRUE(LeerImagen(JpegConBarridos(foto, kMaxBarridosJpeg - propios)).Ok());

    const QByteArray repetida = JpegConBarridos(foto, 6000);
    const TImagenLeida refusada = LeerImagen(repetida);
    EXPECT_EQ(refusada.Estado, TImagenLeida::DemasiadoGrande);
    EXPECT_TRUE(refusada.Imagen.isNull());
    EXPECT_EQ(refusada.Error, QString::fromUtf8("La imagen es demasiado compleja: tiene %1 "
                                                "barridos y se admiten como mucho 100.")
                                  .arg(propios + 6000));
    // Bytes that are no marker between the scans hide none of them.
    QByteArray conRelleno = repetida;
    conRelleno.replace(QByteArray("\xFF\xDA"), QByteArray("\x00\x01\xFF\xDA", 4));
    EXPECT_EQ(LeerImagen(conRelleno).Estado, TImagenLeida::DemasiadoGrande);
}

// A header's sides of 32 bits each are multiplied without overflow: the message tells the size.
TEST(LectorImagen, TheSizeOfAHugeHeaderIsToldWithoutOverflow) {
    const TImagenLeida leida = LeerImagen(Cabecera(0xFFFFFFFFu, 0xFFFFFF03u));
    EXPECT_EQ(leida.Estado, TImagenLeida::DemasiadoGrande);
    EXPECT_EQ(leida.Error,
              QString::fromUtf8("La imagen es demasiado grande: 4294967295 x 4294967043 píxeles "
                                "ocupan 70368740016129 MB en memoria y se admiten como mucho "
                                "128 MB."));
    EXPECT_EQ(leida.Bytes, std::numeric_limits<qint64>::max());
}
