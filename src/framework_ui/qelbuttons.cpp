/*
 * Traces the keys pressed on one button and keeps the other's icon fitted to its style and size.
 * Changes of style, picture or size lead to PrepararGlifo, which scales from the stored picture,
 * so repeated resizing does not degrade it.
 */
#include "framework_ui/qelbuttons.h"

#include "base/trace.h"

#include <QKeyEvent>

TQelBitBtn::TQelBitBtn(QWidget* parent) : QPushButton(parent) {}

void TQelBitBtn::keyPressEvent(QKeyEvent* e) {
    Trace(tlTrace, QStringLiteral("BTN CN_KEYDOWN(%1,%2)")
                       .arg(quint32(e->key()), 8, 16, QLatin1Char('0'))
                       .arg(quint32(e->nativeScanCode()), 8, 16, QLatin1Char('0')));
    QPushButton::keyPressEvent(e);
}

QSize AjustarGlifo(TBtnGlyphStyle style, QSize frame, QSize box) {
    switch (style) {
    case gsCrop:
        return frame.boundedTo(box);
    case gsShrink:
        if (frame.isEmpty())
            return QSize();
        // A 100x50 picture in a 40x40 box becomes 40x20.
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
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

void TQelSpeedButton::SetGlyphStyle(TBtnGlyphStyle v) {
    if (v != glyphStyle_) {
        glyphStyle_ = v;
        PrepararGlifo();
    }
}

void TQelSpeedButton::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    PrepararGlifo();
}

void TQelSpeedButton::resizeEvent(QResizeEvent* e) {
    QToolButton::resizeEvent(e);
    PrepararGlifo();
}

void TQelSpeedButton::PrepararGlifo() {
    if (picture_.isNull()) {
        setIcon(QIcon());
        return;
    }
    QSize box = size();
    // The caption sits under the icon, so one text line and 4 pixels are taken off: a height of 40
    // with a 16-pixel font leaves 20, and never less than 0.
    if (!text().isEmpty())
        box.setHeight(std::max(0, box.height() - fontMetrics().height() - 4));
    QSize s = AjustarGlifo(glyphStyle_, picture_.size(), box);
    setIconSize(s);
    setIcon(QIcon(picture_.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}
