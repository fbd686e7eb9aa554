/*
 * Shows a dataset blob field as a picture and writes new pictures back into it. DataChange reads
 * the field's bytes, then finds their class and decodes them into the cached image and notice, and
 * painting uses that cache alone. It runs on the link's notifications, when source or field name
 * is set, and after a write. SetPicture and CargarDeFichero both write through Escribir, which
 * needs the link to enter edit before it touches the field. The free functions map bytes to a
 * picture class, and a class to a file extension and dialog filter.
 */
#include "framework_ui/controls/qeldbimage.h"

#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QPainter>

TClaseGrafico ClaseGraficoDeBytes(const QByteArray& datos) {
    // QBuffer takes a non-const array, hence the copy. The icon prefix tested below needs its
    // explicit length 4: it starts with a zero byte and would otherwise count as empty.
    QByteArray copia(datos);
    QBuffer b(&copia);
    b.open(QIODevice::ReadOnly);
    TClaseGrafico clase = ClaseGraficoDeStream(b);
    // Icons have no signature of their own: the reader decides.
    if (clase == cgNinguna && datos.startsWith(QByteArray("\0\0\1\0", 4)) &&
        LeerImagen(datos, "ICO").Ok())
        clase = cgIcono;
    return clase;
}

QString ExtensionGrafico(TClaseGrafico clase) {
    switch (clase) {
    case cgBitmap:
        return QStringLiteral(".bmp");
    case cgPNG:
        return QStringLiteral(".png");
    case cgIcono:
        return QStringLiteral(".ico");
    case cgJPEG:
        return QStringLiteral(".jpg");
    case cgNinguna:
        break;
    }
    return QStringLiteral(".txt");
}

QString FiltroGrafico(TClaseGrafico clase) {
    const QString todos = QStringLiteral(";;Todos los ficheros (*)");
    switch (clase) {
    case cgBitmap:
        return QStringLiteral("Bitmap (*.bmp)") + todos;
    case cgPNG:
        return QStringLiteral("PNG (*.png)") + todos;
    case cgIcono:
        return QStringLiteral("Icono (*.ico)") + todos;
    case cgJPEG:
        return QStringLiteral("JPEG (*.jpg *.jpeg)") + todos;
    case cgNinguna:
        break;
    }
    return QStringLiteral("Ficheros de texto (*.txt *.log *.dat)") + todos;
}

TQelDBImage::TQelDBImage(QWidget* parent)
    : QFrame(parent), dataLink_(std::make_unique<TFieldDataLink>()) {
    dataLink_->SetControl(this);
    dataLink_->OnDataChange = [this] { DataChange(); };
    dataLink_->OnActiveChange = [this] { DataChange(); };
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(32, 32);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

TQelDBImage::~TQelDBImage() {
    // The handlers go before the source, so that a notification sent while the source is let go
    // cannot run DataChange on a control being destroyed.
    dataLink_->OnDataChange = nullptr;
    dataLink_->OnActiveChange = nullptr;
    dataLink_->SetDataSource(nullptr);
}

void TQelDBImage::SetDataSource(TDataSource* source) {
    dataLink_->SetDataSource(source);
    DataChange();
}

void TQelDBImage::SetDataField(const QString& name) {
    dataLink_->SetFieldName(name);
    DataChange();
}

void TQelDBImage::DataChange() {
    TField* f = dataLink_->Field();
    // A missing field and a null one both give empty bytes, which end as cgNinguna, a null image
    // and no notice.
    const QByteArray datos = f && !f->IsNull() ? f->AsBytes() : QByteArray();
    clase_ = datos.isEmpty() ? cgNinguna : ClaseGraficoDeBytes(datos);
    imagen_ = QImage();
    aviso_.clear();
    if (!datos.isEmpty()) {
        TImagenLeida leida = LeerImagen(datos);
        imagen_ = std::move(leida.Imagen);
        // A picture too large to be shown says so; bytes that are no picture show nothing.
        if (leida.Estado == TImagenLeida::DemasiadoGrande)
            aviso_ = leida.Error;
    }
    update();
}

void TQelDBImage::Escribir(const QByteArray& datos) {
    TField* f = dataLink_->Field();
    if (!f || !dataLink_->Edit())
        throw Exception(QStringLiteral("No se puede modificar el campo ") +
                        (f ? f->DisplayName() : dataLink_->FieldName()));
    if (datos.isEmpty())
        f->Clear();
    else
        f->SetAsBytes(datos);
    // Shows what the field now holds at once, without counting on a notification.
    DataChange();
}

void TQelDBImage::SetPicture(const QImage& imagen) {
    // A null image leaves the array empty, and Escribir turns that into a cleared field.
    QByteArray datos;
    if (!imagen.isNull()) {
        QBuffer b(&datos);
        b.open(QIODevice::WriteOnly);
        imagen.save(&b, "PNG");
    }
    Escribir(datos);
}

void TQelDBImage::CargarDeFichero(const QString& fichero) {
    QFile f(fichero);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se puede abrir el fichero ") + fichero);
    // A file larger than any picture's pixels may be is not read whole.
    QByteArray datos = f.read(kMaxBytesImagen + 1);
    // The read stops one byte past kMaxBytesImagen, so a larger file reaches the reader cut short
    // but still over the limit.
    QBuffer b(&datos);
    b.open(QIODevice::ReadOnly);
    // Decoding is only a test here: both failures raise before Escribir, and what gets stored is
    // the file's own bytes, not the decoded image.
    const TImagenLeida leida = LeerImagen(b);
    if (leida.Estado == TImagenLeida::DemasiadoGrande)
        throw Exception(QStringLiteral("No se puede cargar el fichero ") + fichero +
                        QStringLiteral(": ") + leida.Error);
    if (!leida.Ok())
        throw Exception(QStringLiteral("El fichero ") + fichero +
                        QStringLiteral(" no contiene un gráfico reconocible"));
    Escribir(datos);
}

void TQelDBImage::GuardarEnFichero(const QString& fichero) const {
    TField* f = dataLink_->Field();
    const QByteArray datos = f ? f->AsBytes() : QByteArray();
    SaveFileAtomic(fichero, datos);
}

void TQelDBImage::CopiarAlPortapapeles() const {
    if (!imagen_.isNull())
        QApplication::clipboard()->setImage(imagen_);
}

bool TQelDBImage::PegarDelPortapapeles() {
    // The :: picks the free function; without it the name would find this member, which takes no
    // argument.
    return ::PegarDelPortapapeles(this);
}

void TQelDBImage::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (imagen_.isNull()) {
        if (!aviso_.isEmpty()) {
            QPainter p(this);
            p.setPen(palette().color(QPalette::PlaceholderText));
            p.drawText(contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, aviso_);
        }
        return;
    }
    const QRect area = contentsRect();
    // Only a picture larger than the area is scaled: 800 x 600 in a 400 x 400 area becomes 400 x
    // 300 and is centred 50 pixels down, while 100 x 100 keeps its size.
    QSize tam = imagen_.size();
    if (tam.width() > area.width() || tam.height() > area.height())
        tam.scale(area.size(), Qt::KeepAspectRatio);
    QRect destino(QPoint(0, 0), tam);
    destino.moveCenter(area.center());
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(destino, imagen_);
}
