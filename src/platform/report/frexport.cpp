#include "platform/report/frexport.h"

#include "platform/report/frlimits.h"
#include "platform/report/frreport.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/csvtext.h"
#include "platform/rtl/savefile.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

QRectF Px(const QRectF& mm, double k) {
    return QRectF(mm.left() * k, mm.top() * k, mm.width() * k, mm.height() * k);
}

struct Celda {
    double left;
    const TfrPreparedObject* obj;
    QStringView text;
    // Where the cell was met: its object's place on the page and its line in the memo.
    size_t objeto;
    qsizetype linea;
};

// Visits the rows of a page top to bottom: every text line of the memos, and the pictures, by
// their top; a row begins at its highest cell and takes the cells whose tops lie less than 1 mm
// below it, left to right (in the page's order where they start at the same place). Of the
// memos, only the lines whose top lies above `hasta` (millimetres). The lines are met one at a
// time from each memo, so that what an export holds is its page's objects and one row: a memo of
// millions of lines takes no more than what is written of it.
void PorFilas(const TfrPreparedPage& page, bool conImagenes, double hasta,
              const std::function<void(double top, std::vector<Celda>& celdas)>& fila) {
    // The next line of each object still to be met.
    struct Cursor {
        double top;
        size_t objeto;
        qsizetype linea;
        qsizetype desde;
    };
    const auto despues = [](const Cursor& a, const Cursor& b) {
        if (a.top != b.top)
            return a.top > b.top;
        return a.objeto > b.objeto;
    };
    std::vector<Cursor> monton;
    for (size_t i = 0; i < page.Objects.size(); ++i) {
        const TfrPreparedObject& o = page.Objects[i];
        const bool memo = o.Kind == TfrViewKind::Memo && !o.Text.isEmpty();
        const bool imagen = o.Kind == TfrViewKind::Picture && conImagenes && !o.Picture.isNull();
        if ((memo && o.Rect.top() < hasta) || imagen)
            monton.push_back({o.Rect.top(), i, 0, 0});
    }
    std::make_heap(monton.begin(), monton.end(), despues);
    std::vector<Celda> celdas;
    double topFila = 0;
    const auto terminar = [&] {
        if (celdas.empty())
            return;
        std::sort(celdas.begin(), celdas.end(), [](const Celda& a, const Celda& b) {
            if (a.left != b.left)
                return a.left < b.left;
            return a.objeto != b.objeto ? a.objeto < b.objeto : a.linea < b.linea;
        });
        fila(topFila, celdas);
        celdas.clear();
    };
    while (!monton.empty()) {
        std::pop_heap(monton.begin(), monton.end(), despues);
        Cursor c = monton.back();
        monton.pop_back();
        const TfrPreparedObject& o = page.Objects[c.objeto];
        if (celdas.empty() || !(c.top - topFila < 1.0)) {
            terminar();
            topFila = c.top;
        }
        if (o.Kind != TfrViewKind::Memo) {
            celdas.push_back({o.Rect.left(), &o, QStringView(), c.objeto, 0});
            continue;
        }
        const qsizetype fin = o.Text.indexOf(QLatin1Char('\n'), c.desde);
        celdas.push_back({o.Rect.left(), &o,
                          QStringView(o.Text).mid(c.desde, fin < 0 ? -1 : fin - c.desde), c.objeto,
                          c.linea});
        if (fin < 0)
            continue;
        const double alto = o.FontSize * 25.4 / 72 * 1.2;
        c.desde = fin + 1;
        ++c.linea;
        c.top = o.Rect.top() + double(c.linea) * alto;
        if (c.top < hasta) {
            monton.push_back(c);
            std::push_heap(monton.begin(), monton.end(), despues);
        }
    }
    terminar();
}

// Where an export writes as it goes: a string, or a file in UTF-8 through a buffer of its own,
// so that an export holds what it is writing and not the whole document.
class TfrEscritor {
public:
    explicit TfrEscritor(QString& destino) : texto_(&destino) {}
    TfrEscritor(QIODevice& dispositivo, const QString& fichero)
        : dispositivo_(&dispositivo), fichero_(fichero) {}
    TfrEscritor& operator<<(QStringView t) {
        caracteres_ += t.size();
        if (texto_) {
            texto_->append(t);
            return *this;
        }
        pendiente_ += t.toUtf8();
        if (pendiente_.size() >= kBloque)
            Vaciar();
        return *this;
    }
    TfrEscritor& operator<<(QChar c) { return *this << QStringView(&c, 1); }
    // The characters written so far.
    qint64 Caracteres() const { return caracteres_; }
    void Vaciar() {
        if (!dispositivo_ || pendiente_.isEmpty())
            return;
        if (dispositivo_->write(pendiente_) != pendiente_.size())
            throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fichero_ +
                              QStringLiteral(": ") + dispositivo_->errorString());
        pendiente_.clear();
    }

private:
    static constexpr qsizetype kBloque = 1 << 20;
    QString* texto_ = nullptr;
    QIODevice* dispositivo_ = nullptr;
    QString fichero_;
    QByteArray pendiente_;
    qint64 caracteres_ = 0;
};

// The smallest size a memo's text is shrunk to (points), so that it stays legible.
constexpr double kPuntosMinimos = 4;

// Draws a memo's text inside its rectangle: a text too long for it is drawn smaller, step by
// step down to kPuntosMinimos, then (when wrapping) broken inside a word too wide for a line,
// and what still does not fit is cut at the rectangle's edges, so that no text ever runs over
// its neighbours or out of its band.
void DibujarMemo(QPainter& painter, const TfrPreparedObject& o, const QRectF& r, double k,
                 double dpi) {
    const double pad = 0.5 * k;
    const QRectF caja = r.adjusted(pad, 0, -pad, 0);
    int flags = Qt::AlignTop;
    flags |= o.Align == TfrAlign::Right    ? Qt::AlignRight
             : o.Align == TfrAlign::Center ? Qt::AlignHCenter
                                           : Qt::AlignLeft;
    if (o.WordWrap)
        flags |= Qt::TextWordWrap;
    QFont f(o.FontName);
    f.setBold(o.Bold);
    f.setItalic(o.Italic);
    const auto tamano = [&](double puntos) { f.setPointSizeF(qMax(0.5, puntos * k * 25.4 / dpi)); };
    // A rounding margin: a text measured as exactly the box's width fits.
    const auto cabe = [&](int banderas) {
        const QRectF medida = QFontMetricsF(f, painter.device())
                                  .boundingRect(QRectF(0, 0, caja.width(), 1e7), banderas, o.Text);
        return medida.width() <= caja.width() + 0.5 && medida.height() <= caja.height() + 0.5;
    };
    // The sizes tried: the memo's own, then each 10 % below the one before, down to the least.
    // A text that fits at one size fits at every smaller one, so the largest size that fits is
    // found by halving the range (a long text at a large size laid out once for each step would
    // take many times its drawing on every paint).
    const double minimo = qMin(o.FontSize, kPuntosMinimos);
    std::vector<double> tamanos{o.FontSize};
    while (tamanos.back() > minimo && tamanos.size() < 400)
        tamanos.push_back(qMax(minimo, tamanos.back() * 0.9));
    tamano(tamanos.front());
    bool ajustado = cabe(flags);
    if (!ajustado && tamanos.size() > 1) {
        size_t grande = 0, pequeno = tamanos.size() - 1;
        tamano(tamanos[pequeno]);
        ajustado = cabe(flags);
        if (ajustado) {
            // tamanos[grande] does not fit, tamanos[pequeno] does.
            while (pequeno - grande > 1) {
                const size_t medio = (grande + pequeno) / 2;
                tamano(tamanos[medio]);
                (cabe(flags) ? pequeno : grande) = medio;
            }
            tamano(tamanos[pequeno]);
        }
    }
    if (!ajustado && o.WordWrap) {
        flags |= Qt::TextWrapAnywhere;
        ajustado = cabe(flags);
    }
    painter.save();
    if (!ajustado)
        painter.setClipRect(r, Qt::IntersectClip);
    painter.setFont(f);
    painter.setPen(o.Color);
    painter.drawText(caja, flags, o.Text);
    painter.restore();
}

// The pictures of one export or file encoded as PNG once each: the same picture on many
// objects (a template's picture shares its pixels with every object made from it) is encoded
// the first time it is met.
class TfrPngs {
public:
    // The picture as PNG; empty for a null picture.
    const QByteArray& Png(const QImage& imagen) { return Buscar(imagen).png; }
    // The picture as a data address ("data:image/png;base64,..."), made once too.
    const QString& Direccion(const QImage& imagen) {
        TEntrada& e = Buscar(imagen);
        if (e.direccion.isEmpty())
            e.direccion =
                QStringLiteral("data:image/png;base64,") + QString::fromLatin1(e.png.toBase64());
        return e.direccion;
    }

private:
    struct TEntrada {
        QByteArray png;
        QString direccion;
    };
    TEntrada& Buscar(const QImage& imagen) {
        if (imagen.isNull())
            return vacia_;
        auto it = porClave_.find(imagen.cacheKey());
        if (it != porClave_.end())
            return it.value();
        TEntrada e;
        QBuffer b(&e.png);
        b.open(QIODevice::WriteOnly);
        imagen.save(&b, "PNG");
        return porClave_.insert(imagen.cacheKey(), std::move(e)).value();
    }

    TEntrada vacia_;
    QHash<qint64, TEntrada> porClave_;
};

QString Html(const QString& t) {
    return t.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

void frPaintPage(QPainter& painter, const TfrPreparedPage& page, double k,
                 const QRectF& highlight) {
    painter.save();
    painter.fillRect(QRectF(0, 0, page.Width * k, page.Height * k), Qt::white);
    const double dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    for (const TfrPreparedObject& o : page.Objects) {
        const QRectF r = Px(o.Rect, k);
        switch (o.Kind) {
        case TfrViewKind::Memo: {
            if (o.Frame) {
                painter.setPen(QPen(Qt::black, qMax(1.0, 0.2 * k)));
                painter.drawRect(r);
            }
            if (o.Text.isEmpty())
                break;
            DibujarMemo(painter, o, r, k, dpi);
            break;
        }
        case TfrViewKind::Picture: {
            if (o.Picture.isNull()) {
                if (!o.Text.isEmpty()) {
                    QFont f(o.FontName);
                    f.setPointSizeF(qMax(0.5, o.FontSize * k * 25.4 / dpi));
                    painter.setFont(f);
                    painter.setPen(Qt::black);
                    painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, o.Text);
                }
                break;
            }
            QRectF destino = r;
            if (o.KeepAspect) {
                QSizeF s = QSizeF(o.Picture.size()).scaled(r.size(), Qt::KeepAspectRatio);
                destino = QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s);
            }
            // Symbols (QR codes) keep their sharp modules: no smoothing.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(destino, o.Picture);
            break;
        }
        case TfrViewKind::Line:
            painter.setPen(QPen(Qt::black, qMax(1.0, o.LineWidth * k)));
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        }
    }
    if (highlight.isValid()) {
        painter.setPen(QPen(QColor(255, 128, 0), qMax(1.0, 0.4 * k)));
        painter.setBrush(QColor(255, 200, 0, 70));
        painter.drawRect(Px(highlight, k));
    }
    painter.restore();
}

void frExportPdf(const std::vector<TfrPreparedPage>& pages, const QString& fileName,
                 const QString& title) {
    TAtomicFile file(fileName);
    if (!file.Open())
        throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fileName +
                          QStringLiteral(": ") + file.ErrorString());
    {
        QPdfWriter writer(file.Device());
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("QelvoPendrel"));
        writer.setResolution(300);
        const double k = 300 / 25.4;
        QPainter painter;
        for (size_t i = 0; i < pages.size(); ++i) {
            const TfrPreparedPage& p = pages[i];
            writer.setPageSize(QPageSize(QSizeF(p.Width, p.Height), QPageSize::Millimeter));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            if (i == 0) {
                if (!painter.begin(&writer))
                    throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fileName);
            } else {
                writer.newPage();
            }
            frPaintPage(painter, p, k);
        }
        if (pages.empty() && !painter.begin(&writer))
            throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fileName);
        painter.end();
    }
    if (!file.Commit())
        throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fileName +
                          QStringLiteral(": ") + file.ErrorString());
}

namespace {

void EscribirTexto(const std::vector<TfrPreparedPage>& pages, TfrEscritor& out,
                   qint64 maxCaracteres) {
    const auto demasiado = [maxCaracteres] {
        throw EfrError(QString::fromUtf8("El informe exportado a texto pasaría de %1 caracteres.")
                           .arg(maxCaracteres));
    };
    QString linea;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            if (out.Caracteres() >= maxCaracteres)
                demasiado();
            out << QChar(u'\f');
        }
        // The page is a grid of characters, 2 mm a column, and a text is written where it starts
        // on it: not from rows whose top lies below the page's bottom (or wholly above its top),
        // nor from objects right of its edge, and no blanks go past its last column. A page's
        // text so takes its rows and columns and its texts' own characters at most, whatever its
        // memos hold: a memo of many lines at a large page's right edge once took gigabytes. A
        // text that starts on the page is written whole, as its memo shows it.
        const TfrPreparedPage& page = pages[i];
        const qsizetype columnas = qsizetype(qBound(0.0, page.Width, kfrMaxLado) / 2.0 + 0.5);
        PorFilas(page, false, page.Height, [&](double top, std::vector<Celda>& celdas) {
            // A row is 1 mm tall at least: one whose top lies that far above the page's is off it.
            if (top + 1.0 <= 0)
                return;
            linea.clear();
            bool enPagina = false;
            for (const Celda& c : celdas) {
                // The cells lie left to right: the rest start past the page's edge too.
                if (!(c.left < page.Width) || columnas < 1)
                    break;
                const qsizetype col =
                    std::min(columnas - 1, qsizetype(qMax(0.0, c.left) / 2.0 + 0.5));
                enPagina = true;
                if (linea.size() < col)
                    linea += QString(col - linea.size(), QLatin1Char(' '));
                else if (!linea.isEmpty())
                    linea += QLatin1Char(' ');
                linea += c.text;
            }
            if (!enPagina)
                return;
            linea += QLatin1Char('\n');
            // The whole file is bounded too: many pages of full grids are refused, not written.
            if (out.Caracteres() + linea.size() > maxCaracteres)
                demasiado();
            out << linea;
        });
    }
}

void EscribirHtml(const std::vector<TfrPreparedPage>& pages, const QString& title,
                  TfrEscritor& out) {
    out << QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>")
        << Html(title)
        << QStringLiteral("</title>\n<style>table.page{border-collapse:collapse;margin-"
                          "bottom:2em}td{padding:1px 6px;vertical-align:top}</style>"
                          "</head>\n<body>\n");
    TfrPngs pngs;
    for (const TfrPreparedPage& p : pages) {
        out << QStringLiteral("<table class=\"page\">\n");
        PorFilas(p, true, std::numeric_limits<double>::infinity(),
                 [&](double, std::vector<Celda>& celdas) {
                     out << QStringLiteral("<tr>");
                     for (const Celda& c : celdas) {
                         if (c.obj->Kind == TfrViewKind::Picture) {
                             // Each picture is encoded once for the whole document: the other
                             // objects that show it take the same data address.
                             out << QStringLiteral("<td><img alt=\"\" src=\"")
                                 << pngs.Direccion(c.obj->Picture) << QStringLiteral("\"></td>");
                             continue;
                         }
                         out << QStringLiteral("<td");
                         if (c.obj->Align == TfrAlign::Right)
                             out << QStringLiteral(" style=\"text-align:right\"");
                         else if (c.obj->Align == TfrAlign::Center)
                             out << QStringLiteral(" style=\"text-align:center\"");
                         out << QStringLiteral(">");
                         if (c.obj->Bold)
                             out << QStringLiteral("<b>");
                         out << Html(c.text.toString());
                         if (c.obj->Bold)
                             out << QStringLiteral("</b>");
                         out << QStringLiteral("</td>");
                     }
                     out << QStringLiteral("</tr>\n");
                 });
        out << QStringLiteral("</table>\n");
    }
    out << QStringLiteral("</body></html>\n");
}

void EscribirCsv(const std::vector<TfrPreparedPage>& pages, TfrEscritor& out) {
    for (const TfrPreparedPage& p : pages)
        PorFilas(p, false, std::numeric_limits<double>::infinity(),
                 [&](double, std::vector<Celda>& celdas) {
                     for (size_t i = 0; i < celdas.size(); ++i) {
                         if (i > 0)
                             out << QChar(u';');
                         out << CsvCell(celdas[i].text.toString(), u';');
                     }
                     out << QStringLiteral("\r\n");
                 });
}

// Writes an export to its file as it is made, through a temporary file: on any failure the
// target is left as it was.
void ExportarAFichero(const QString& fileName, const std::function<void(TfrEscritor&)>& escribir) {
    TAtomicFile file(fileName);
    if (!file.Open())
        throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fileName +
                          QStringLiteral(": ") + file.ErrorString());
    TfrEscritor out(*file.Device(), fileName);
    escribir(out);
    out.Vaciar();
    if (!file.Commit())
        throw EInOutError(QStringLiteral("No se puede guardar el fichero ") + fileName +
                          QStringLiteral(": ") + file.ErrorString());
}

} // namespace

QString frExportText(const std::vector<TfrPreparedPage>& pages, qint64 maxCaracteres) {
    QString texto;
    TfrEscritor out(texto);
    EscribirTexto(pages, out, maxCaracteres);
    return texto;
}

QString frExportHtml(const std::vector<TfrPreparedPage>& pages, const QString& title) {
    QString texto;
    TfrEscritor out(texto);
    EscribirHtml(pages, title, out);
    return texto;
}

QString frExportCsv(const std::vector<TfrPreparedPage>& pages) {
    QString texto;
    TfrEscritor out(texto);
    EscribirCsv(pages, out);
    return texto;
}

void TfrReport::ExportTo(const QString& fileName) const {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    const QString titulo = Title.isEmpty() ? template_->Title : Title;
    if (ext == QLatin1String("pdf"))
        frExportPdf(pages_, fileName, titulo);
    else if (ext == QLatin1String("txt"))
        ExportarAFichero(fileName, [this](TfrEscritor& out) {
            EscribirTexto(pages_, out, kfrMaxCaracteresTexto);
        });
    else if (ext == QLatin1String("html") || ext == QLatin1String("htm"))
        ExportarAFichero(fileName, [&](TfrEscritor& out) { EscribirHtml(pages_, titulo, out); });
    else if (ext == QLatin1String("csv"))
        ExportarAFichero(fileName, [this](TfrEscritor& out) { EscribirCsv(pages_, out); });
    else if (ext == QLatin1String("frp"))
        SaveFileAtomic(fileName, frPreparedToBytes(pages_));
    else
        throw EfrError(QString::fromUtf8("Formato de exportación desconocido: ") + fileName);
}

// ---- the prepared-report file -------------------------------------------------------------------

namespace {

constexpr char kFirmaPreparado[] = "QELFRP";
constexpr quint32 kVersionPreparado = 1;

void EscribirCabeceraPagina(QDataStream& out, const TfrPreparedPage& p) {
    out << p.Width << p.Height << quint32(p.Objects.size());
}

// `png`: the object's picture as PNG (empty without one).
void EscribirObjeto(QDataStream& out, const TfrPreparedObject& o, const QByteArray& png) {
    out << qint32(o.Kind) << o.Rect.x() << o.Rect.y() << o.Rect.width() << o.Rect.height()
        << o.Text.toUtf8() << o.FontName.toUtf8() << o.FontSize
        << quint8(o.Bold | o.Italic << 1 | o.Frame << 2 | o.WordWrap << 3 | o.KeepAspect << 4)
        << qint32(o.Align) << quint32(o.Color.rgba()) << png << o.LineWidth;
}

// The fewest bytes a page and an object take in the file, as the writer writes them (an object
// with no text, no font and no picture: a line): what a count is checked against before
// anything is allocated for it.
qint64 MinBytes(const std::function<void(QDataStream&)>& escribir) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    escribir(out);
    return bytes.size();
}

qint64 MinBytesPagina() {
    static const qint64 n =
        MinBytes([](QDataStream& out) { EscribirCabeceraPagina(out, TfrPreparedPage()); });
    return n;
}

qint64 MinBytesObjeto() {
    static const qint64 n = MinBytes([](QDataStream& out) {
        TfrPreparedObject o;
        o.Kind = TfrViewKind::Line;
        EscribirObjeto(out, o, QByteArray());
    });
    return n;
}

} // namespace

void TfrTotalesPreparado::Pagina(const TfrPreparedPage& p) {
    if (!frMedidaValida(p.Width, kfrMaxLado) || !frMedidaValida(p.Height, kfrMaxLado) ||
        p.Width <= 0 || p.Height <= 0)
        throw EfrError(QString::fromUtf8("El informe tiene una página de medidas erróneas."));
    alto_ += p.Height;
    if (alto_ > kfrMaxAltoTotal)
        throw EfrError(QString::fromUtf8("El informe es demasiado largo: sus páginas miden más "
                                         "de %1 km una tras otra.")
                           .arg(kfrMaxAltoTotal / 1e6));
}

void TfrTotalesPreparado::Objeto(const TfrPreparedObject& o) {
    const auto posicion = [](double v) {
        return frMedidaValida(v, kfrMaxPosicion, -kfrMaxPosicion);
    };
    if (!posicion(o.Rect.x()) || !posicion(o.Rect.y()) ||
        !frMedidaValida(o.Rect.width(), kfrMaxLado) ||
        !frMedidaValida(o.Rect.height(), kfrMaxLado) || !frMedidaValida(o.FontSize, kfrMaxPuntos) ||
        !frMedidaValida(o.LineWidth, kfrMaxGrosor))
        throw EfrError(QString::fromUtf8("El informe coloca un objeto con medidas erróneas."));
    if (o.Picture.isNull() || imagenes_.contains(o.Picture.cacheKey()))
        return;
    const qint64 bytes = BytesImagenGuardada(o.Picture);
    if (o.Picture.width() > kMaxLadoImagen || o.Picture.height() > kMaxLadoImagen ||
        bytes > kMaxBytesImagen)
        throw EfrError(QString::fromUtf8("Una imagen del informe es demasiado grande: %1 x %2 "
                                         "píxeles ocupan %3 MB en memoria y se admiten como "
                                         "mucho %4 MB.")
                           .arg(o.Picture.width())
                           .arg(o.Picture.height())
                           .arg((bytes + (1 << 20) - 1) >> 20)
                           .arg(kMaxBytesImagen >> 20));
    if (bytes > kfrMaxBytesImagenes - bytesImagenes_)
        throw EfrError(QString::fromUtf8("Las imágenes del informe ocupan más de %1 MB en "
                                         "memoria.")
                           .arg(kfrMaxBytesImagenes >> 20));
    bytesImagenes_ += bytes;
    imagenes_.insert(o.Picture.cacheKey());
}

void TfrTotalesPreparado::Comprobar(const std::vector<TfrPreparedPage>& pages) {
    TfrTotalesPreparado t;
    for (const TfrPreparedPage& p : pages) {
        t.Pagina(p);
        for (const TfrPreparedObject& o : p.Objects)
            t.Objeto(o);
    }
}

QByteArray frPreparedToBytes(const std::vector<TfrPreparedPage>& pages) {
    // Nothing is written that the loader would refuse.
    TfrTotalesPreparado::Comprobar(pages);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out.writeRawData(kFirmaPreparado, int(sizeof(kFirmaPreparado) - 1));
    out << kVersionPreparado << quint32(pages.size());
    TfrPngs pngs;
    for (const TfrPreparedPage& p : pages) {
        EscribirCabeceraPagina(out, p);
        for (const TfrPreparedObject& o : p.Objects)
            EscribirObjeto(out, o, pngs.Png(o.Picture));
    }
    return bytes;
}

std::vector<TfrPreparedPage> frPreparedFromBytes(const QByteArray& bytes, const QString& fileName) {
    const auto malo = [&fileName] {
        throw EfrError(QString::fromUtf8("Fichero de informe preparado no válido: ") + fileName);
    };
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray firma(int(sizeof(kFirmaPreparado) - 1), '\0');
    quint32 version = 0, nPaginas = 0;
    if (in.readRawData(firma.data(), int(firma.size())) != firma.size() || firma != kFirmaPreparado)
        malo();
    in >> version >> nPaginas;
    const auto quedan = [&] { return bytes.size() - in.device()->pos(); };
    if (in.status() != QDataStream::Ok || version != kVersionPreparado ||
        qint64(nPaginas) * MinBytesPagina() > quedan())
        malo();
    // The template reader's bounds (frlimits.h): what a template prepares opens again.
    const auto medida = [](double v, double max) { return frMedidaValida(v, max); };
    const auto posicion = [](double v) {
        return frMedidaValida(v, kfrMaxPosicion, -kfrMaxPosicion);
    };
    // The pictures decoded so far by their bytes: a picture repeated on every page (a logo) is
    // decoded once and shared.
    QHash<QByteArray, QImage> imagenes;
    qint64 bytesImagenes = 0;
    double altoTotal = 0;
    std::vector<TfrPreparedPage> pages(nPaginas);
    for (TfrPreparedPage& p : pages) {
        quint32 nObjetos = 0;
        in >> p.Width >> p.Height >> nObjetos;
        if (in.status() != QDataStream::Ok || !medida(p.Width, kfrMaxLado) ||
            !medida(p.Height, kfrMaxLado) || p.Width <= 0 || p.Height <= 0 ||
            qint64(nObjetos) * MinBytesObjeto() > quedan())
            malo();
        altoTotal += p.Height;
        if (altoTotal > kfrMaxAltoTotal)
            malo();
        p.Objects.resize(nObjetos);
        for (TfrPreparedObject& o : p.Objects) {
            qint32 kind = 0, align = 0;
            double x = 0, y = 0, w = 0, h = 0;
            QByteArray text, font, png;
            quint8 marcas = 0;
            quint32 color = 0;
            in >> kind >> x >> y >> w >> h >> text >> font >> o.FontSize >> marcas >> align >>
                color >> png >> o.LineWidth;
            if (in.status() != QDataStream::Ok || kind < int(TfrViewKind::Memo) ||
                kind > int(TfrViewKind::Line) || align < int(TfrAlign::Left) ||
                align > int(TfrAlign::Right) || !posicion(x) || !posicion(y) ||
                !medida(w, kfrMaxLado) || !medida(h, kfrMaxLado) ||
                !medida(o.FontSize, kfrMaxPuntos) || !medida(o.LineWidth, kfrMaxGrosor))
                malo();
            o.Kind = TfrViewKind(kind);
            o.Align = TfrAlign(align);
            o.Rect = QRectF(x, y, w, h);
            o.Text = QString::fromUtf8(text);
            o.FontName = QString::fromUtf8(font);
            o.Bold = marcas & 1;
            o.Italic = marcas & 2;
            o.Frame = marcas & 4;
            o.WordWrap = marcas & 8;
            o.KeepAspect = marcas & 16;
            o.Color = QColor::fromRgba(color);
            if (png.isEmpty())
                continue;
            const auto vista = imagenes.constFind(png);
            if (vista != imagenes.constEnd()) {
                o.Picture = vista.value();
                continue;
            }
            // Checked chunk by chunk before it is decoded, and decoded without its texts, colour
            // profile and other ancillary payloads, within what is left of the file's budget.
            TImagenLeida leida = LeerImagen(png, "PNG", kfrMaxBytesImagenes - bytesImagenes);
            if (!leida.Ok())
                malo();
            bytesImagenes += leida.Bytes;
            o.Picture = std::move(leida.Imagen);
            imagenes.insert(png, o.Picture);
        }
    }
    if (!in.atEnd())
        malo();
    return pages;
}

void TfrReport::LoadPreparedFrom(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QString::fromUtf8("No se puede leer el fichero ") + fileName + ": " +
                          f.errorString());
    pages_ = frPreparedFromBytes(f.readAll(), fileName);
}
