#pragma once
// The one reader of pictures that the program decodes from bytes or files (report templates and
// prepared reports, picture fields, the graphic of a blob field, the records' QR codes, a report
// picture's LOAD): a picture is measured from its header before it is decoded, refused when its
// pixels would take more than a budget, and a PNG is decoded without its ancillary chunks that
// carry payloads of any size (texts, colour profiles, Exif, unknown ones: the program draws none
// of them, and a compressed one inflates without bound). Only the formats the program shows are
// decoded (PNG, JPEG, BMP, GIF and icons); an icon's PNG is cleaned as any other, a JPEG's scans
// are counted before it is decoded, and no picture keeps the texts of its file.

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;

// What one decoded picture may take in memory at most (bytes): Qt's own default limit of an
// image reader's allocation.
constexpr qint64 kMaxBytesImagen = qint64(128) << 20;
// No picture is wider or taller than this (pixels).
constexpr int kMaxLadoImagen = 1 << 16;
// The most scans a JPEG may have: each one runs over the whole picture again. An encoder's
// progressive picture has about ten.
constexpr int kMaxBarridosJpeg = 100;

struct TImagenLeida {
    enum TEstado { Leida, NoReconocible, DemasiadoGrande };
    TEstado Estado = NoReconocible;
    QImage Imagen;
    // What the picture takes decoded (bytes, from its header: four bytes a pixel, eight at 16
    // bits a channel); 0 when it could not be measured.
    qint64 Bytes = 0;
    // Why it was not read, in the user's words; empty when it was.
    QString Error;

    bool Ok() const { return Estado == Leida; }
};

// The picture in `datos`. `formato` ("PNG", "BMP", ...) requires that format; empty lets the
// bytes tell. `maxBytes` is the budget of its decoded pixels (at most kMaxBytesImagen).
TImagenLeida LeerImagen(const QByteArray& datos, const char* formato = nullptr,
                        qint64 maxBytes = kMaxBytesImagen);
// The same from what is left of `dispositivo` (no more than the budget is read from it).
TImagenLeida LeerImagen(QIODevice& dispositivo, const char* formato = nullptr,
                        qint64 maxBytes = kMaxBytesImagen);
// The same from a file.
TImagenLeida LeerImagenDeFichero(const QString& fichero, const char* formato = nullptr,
                                 qint64 maxBytes = kMaxBytesImagen);

// What `imagen` counts against a budget once saved as PNG and read back by LeerImagen: four
// bytes a pixel, eight when it is saved at 16 bits a channel, and never less than it takes now.
qint64 BytesImagenGuardada(const QImage& imagen);
