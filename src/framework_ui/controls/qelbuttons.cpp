#include "framework_ui/controls/qelbuttons.h"

#include "base/trace.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>
#include <climits>

namespace {

// Stores `v` in `field`; true when that changed it.
template <class T> bool Replace(T& field, const T& v) {
    if (v == field)
        return false;
    field = v;
    return true;
}

} // namespace

TQelBitBtn::TQelBitBtn(QWidget* parent) : QPushButton(parent) {}

void TQelBitBtn::keyPressEvent(QKeyEvent* e) {
    auto hex = [](quint32 v) {
        return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
    };
    Trace(tlTrace, QStringLiteral("BTN CN_KEYDOWN(") + hex(quint32(e->key())) + QLatin1Char(',') +
                       hex(e->nativeScanCode()) + QLatin1Char(')'));
    QPushButton::keyPressEvent(e);
}

QSize AjustarGlifo(TBtnGlyphStyle style, QSize frame, QSize box) {
    switch (style) {
    case gsCrop:
        return frame.boundedTo(box);
    case gsShrink:
        if (frame.isEmpty() || box.isEmpty())
            return QSize(0, 0);
        return frame.scaled(box, Qt::KeepAspectRatio);
    case gsFit:
        return box;
    case gsNone:
    default:
        return frame;
    }
}

TQelSpeedButton::TQelSpeedButton(QWidget* parent) : QToolButton(parent) {
    resize(40, 40);
}

TQelSpeedButton::~TQelSpeedButton() = default;

void TQelSpeedButton::Cambiado() {
    updateGeometry();
    update();
}

void TQelSpeedButton::SetBackgroundColor(const QColor& v) {
    if (Replace(backgroundColor_, v))
        update();
}

void TQelSpeedButton::SetGlyphStyle(TBtnGlyphStyle v) {
    if (Replace(glyphStyle_, v)) {
        glyph_ = QPixmap();
        Cambiado();
    }
}

void TQelSpeedButton::SetLayoutGlyphCenter(bool v) {
    if (Replace(layoutGlyphCenter_, v))
        Cambiado();
}

void TQelSpeedButton::SetPicture(const QPixmap& picture) {
    if (picture.cacheKey() == picture_.cacheKey())
        return;
    picture_ = picture;
    glyph_ = QPixmap();
    Cambiado();
}

void TQelSpeedButton::SetTitleMargin(int v) {
    if (Replace(titleMargin_, v))
        Cambiado();
}

void TQelSpeedButton::SetWordWrap(bool v) {
    if (Replace(wordWrap_, v))
        Cambiado();
}

void TQelSpeedButton::SetMargin(int v) {
    if (Replace(margin_, v))
        Cambiado();
}

void TQelSpeedButton::SetSpacing(int v) {
    if (Replace(spacing_, v))
        Cambiado();
}

void TQelSpeedButton::SetLayout(TButtonLayout v) {
    if (Replace(layout_, v))
        Cambiado();
}

void TQelSpeedButton::SetNumGlyphs(int v) {
    if (Replace(numGlyphs_, v)) {
        glyph_ = QPixmap();
        Cambiado();
    }
}

void TQelSpeedButton::SetShowCaption(bool v) {
    if (Replace(showCaption_, v))
        Cambiado();
}

QSize TQelSpeedButton::TamanoTexto(QSize espacio) const {
    if (!showCaption_ || text().isEmpty())
        return QSize(0, 0);
    const int w = espacio.width() > 0 ? espacio.width() : INT_MAX / 4;
    const int h = espacio.height() > 0 ? espacio.height() : INT_MAX / 4;
    // Measured from the top left corner: centring in a large space would round the size.
    int flags = Qt::AlignLeft | Qt::AlignTop;
    if (wordWrap_)
        flags |= Qt::TextWordWrap;
    return fontMetrics().boundingRect(QRect(0, 0, w, h), flags, text()).size();
}

void TQelSpeedButton::Disponer(const QRect& rect, bool anchoFijo, bool altoFijo, QRect& exterior,
                               QRect& titulo, QRect& glifo) {
    const bool centro = layoutGlyphCenter_;
    if (centro)
        titleMargin_ = -1;
    const int M = std::max(0, margin_);
    int S = std::max(0, spacing_);
    int T = std::max(0, titleMargin_);
    const QSize C = rect.size();
    const int n = std::max(1, numGlyphs_);
    const QSize frame(picture_.width() / n, picture_.height());
    const bool hayGlifo = picture_.width() > 0 && picture_.height() > 0;
    const bool hayTitulo = showCaption_ && !text().isEmpty();
    if (!(hayGlifo && hayTitulo) || centro)
        S = 0;
    if (!hayTitulo)
        T = 0;
    QSize A(C.width() - 2 * M, C.height() - 2 * M);
    if (A.width() <= 0 || A.height() <= 0)
        A = QSize(0, 0);
    const bool horizontal = layout_ == blGlyphLeft || layout_ == blGlyphRight;

    // The caption measured in a space; a fixed dimension limits it, a free one takes what the
    // text needs.
    auto medir = [&](int ancho, int alto) {
        QSize s = TamanoTexto(QSize(anchoFijo ? std::max(1, ancho) : 0, 0));
        if (anchoFijo)
            s.setWidth(std::min(s.width(), std::max(0, ancho)));
        if (altoFijo)
            s.setHeight(std::min(s.height(), std::max(0, alto)));
        return s;
    };
    QSize tt = hayTitulo ? medir(A.width() - 2 * T, A.height() - 2 * T) : QSize(0, 0);
    QSize gg(0, 0);
    if (hayGlifo) {
        gg = A;
        if (glyphStyle_ == gsNone) {
            gg = frame;
            if (anchoFijo)
                gg.setWidth(std::min(gg.width(), A.width()));
            if (altoFijo)
                gg.setHeight(std::min(gg.height(), A.height()));
        }
    }
    if (hayGlifo && hayTitulo) {
        if (glyphStyle_ != gsNone && !centro && horizontal) {
            const int libre = A.width() - S - 2 * T;
            const int maxAncho = int(libre * 0.9);
            const int maxAlto = A.height() - 2 * T;
            int ancho = int(libre * 0.5);
            QSize s = TamanoTexto(QSize(std::max(1, ancho), 0));
            while (s.height() > maxAlto && ancho < maxAncho) {
                ancho = std::min(ancho + 10, maxAncho);
                s = TamanoTexto(QSize(std::max(1, ancho), 0));
            }
            tt = QSize(std::max(0, ancho), std::min(s.height(), std::max(0, maxAlto)));
            gg.setWidth(A.width() - tt.width() - S - 2 * T);
        } else if (glyphStyle_ != gsNone && !centro) {
            const int maxAlto = int((A.height() - S - 2 * T) * 0.9);
            tt = TamanoTexto(QSize(std::max(1, A.width() - 2 * T), 0));
            tt.setWidth(std::min(tt.width(), std::max(0, A.width() - 2 * T)));
            tt.setHeight(std::min(tt.height(), std::max(0, maxAlto)));
            gg.setHeight(A.height() - tt.height() - S - 2 * T);
        } else if (glyphStyle_ == gsNone && horizontal) {
            tt = medir(A.width() - gg.width() - S - 2 * T, A.height() - 2 * T);
        } else if (glyphStyle_ == gsNone) {
            tt.setHeight(std::min(tt.height(), std::max(0, A.height() - gg.height() - S - 2 * T)));
        }
    }
    gg = gg.expandedTo(QSize(0, 0));
    if (hayGlifo)
        gg = AjustarGlifo(glyphStyle_, frame, gg).expandedTo(QSize(0, 0));
    const bool lado = horizontal && !centro;
    const bool pila = !horizontal && !centro;
    const int anchoExt = anchoFijo ? rect.width()
                         : lado    ? 2 * M + gg.width() + S + 2 * T + tt.width()
                                   : 2 * M + std::max(gg.width(), tt.width()) + 2 * T;
    const int altoExt = altoFijo ? rect.height()
                        : pila   ? 2 * M + gg.height() + S + 2 * T + tt.height()
                                 : 2 * M + std::max(gg.height(), tt.height()) + 2 * T;
    exterior = QRect(rect.left(), rect.top(), anchoExt, altoExt);

    QPoint pg, pt;
    if (horizontal || centro) {
        pg.setY((C.height() - gg.height() + 1) / 2);
        pt.setY((C.height() - tt.height() + 1) / 2);
    }
    if (!horizontal || centro) {
        pg.setX((C.width() - gg.width() + 1) / 2);
        pt.setX((C.width() - tt.width() + 1) / 2);
    }
    if (!centro) {
        if (horizontal) {
            const int grupo = gg.width() + S + 2 * T + tt.width();
            const int m = std::max(0, (C.width() - grupo) / 2);
            if (layout_ == blGlyphLeft) {
                pg.setX(m);
                pt.setX(m + gg.width() + S + T);
            } else {
                pg.setX(C.width() - m - gg.width());
                pt.setX(pg.x() - S - T - tt.width());
            }
        } else {
            const int grupo = gg.height() + S + 2 * T + tt.height();
            const int m = std::max(0, (C.height() - grupo) / 2);
            if (layout_ == blGlyphTop) {
                pg.setY(m);
                pt.setY(m + gg.height() + S + T);
            } else {
                pg.setY(C.height() - m - gg.height());
                pt.setY(pg.y() - S - T - tt.height());
            }
        }
    }
    glifo = QRect(pg + rect.topLeft(), gg);
    titulo = QRect(pt + rect.topLeft(), tt);
}

void TQelSpeedButton::PrepararGlifo(int w, int h) {
    const int n = std::max(1, numGlyphs_);
    if (!glyph_.isNull() && glyph_.width() == n * w && glyph_.height() == h)
        return;
    glyph_ = QPixmap();
    if (w <= 0 || h <= 0 || picture_.isNull())
        return;
    glyph_ = QPixmap(n * w, h);
    glyph_.fill(Qt::transparent);
    QPainter p(&glyph_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int fw = picture_.width() / n;
    for (int i = 0; i < n; ++i) {
        const QRect origen(i * fw, 0, fw, picture_.height());
        const QRect celda(i * w, 0, w, h);
        if (glyphStyle_ != gsNone) {
            p.drawPixmap(celda, picture_, origen);
        } else {
            // Centred, cropped where the frame is larger than the cell.
            const int dx = (w - fw) / 2, dy = (h - picture_.height()) / 2;
            p.setClipRect(celda);
            p.drawPixmap(celda.left() + dx, dy, picture_, origen.x(), 0, fw, picture_.height());
        }
    }
}

void TQelSpeedButton::MedirDibujar(bool dibujar, const QRect& rect, int& ancho, int& alto) {
    QRect r = rect;
    if (r.height() <= 0 || r.width() <= 0) {
        r.setWidth(rect.width() > 0 ? rect.width() : width());
        r.setHeight(rect.height() > 0 ? rect.height() : height());
    }
    bool anchoFijo = false, altoFijo = false;
    QStyleOptionToolButton opt;
    if (dibujar && painter_) {
        initStyleOption(&opt);
        opt.text.clear();
        opt.icon = QIcon();
        opt.rect = rect;
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, painter_, this);
        const QRect contenido = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
        if (contenido.isValid())
            r = contenido.intersected(rect);
        anchoFijo = altoFijo = true;
    }
    QRect exterior, titulo, glifo;
    Disponer(r, anchoFijo, altoFijo, exterior, titulo, glifo);
    if (dibujar && painter_) {
        PrepararGlifo(glifo.width(), glifo.height());
        if (backgroundColor_.isValid())
            painter_->fillRect(r, backgroundColor_);
        if (!glyph_.isNull()) {
            const int n = std::max(1, numGlyphs_);
            int frame = 0;
            if (!isEnabled() && n > 1)
                frame = 1;
            else if ((isDown() || isChecked()) && n > 2)
                frame = 2;
            painter_->drawPixmap(glifo.topLeft(), glyph_,
                                 QRect(frame * glifo.width(), 0, glifo.width(), glifo.height()));
        }
        if (showCaption_ && !text().isEmpty()) {
            int flags = Qt::AlignCenter;
            if (wordWrap_)
                flags |= Qt::TextWordWrap;
            style()->drawItemText(painter_, titulo, flags, palette(), isEnabled(), text(),
                                  QPalette::ButtonText);
        }
    }
    ancho = exterior.width();
    alto = exterior.height();
}

void TQelSpeedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    painter_ = &p;
    int w = 0, h = 0;
    try {
        MedirDibujar(true, rect(), w, h);
    } catch (...) {
        painter_ = nullptr;
        throw;
    }
    painter_ = nullptr;
}

QSize TQelSpeedButton::sizeHint() const {
    int w = 0, h = 0;
    const_cast<TQelSpeedButton*>(this)->MedirDibujar(false, QRect(), w, h);
    return QSize(w, h);
}

QSize TQelSpeedButton::minimumSizeHint() const {
    return QSize(0, 0);
}
