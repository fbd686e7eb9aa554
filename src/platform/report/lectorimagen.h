#pragma once
// The one reader of pictures that the program decodes from bytes or files (report templates and
// prepared reports, picture fields, the graphic of a blob field, the records' QR codes, a report
// picture's LOAD): a picture is measured from its header before it is decoded, refused when its
// pixels would take more than a budget, and a PNG is decoded without its ancillary chunks that
// carry payloads of any size (texts, colour profiles, Exif, unknown ones: the program draws none
// of them, and a compressed one inflates without bound).

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;

// What one decoded picture may take in memory at most (bytes): Qt's own default limit of an
// image reader's allocation.
constexpr qint64 kMaxBytesImagen = qint64(128) << 20;
// No picture is wider or taller than this (pixels).
constexpr int kMaxLadoImagen = 1 << 16;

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
