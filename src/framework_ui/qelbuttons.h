#pragma once
// The framework's buttons: TQelBitBtn traces every key pressed on it; TQelSpeedButton shows a
// picture fitted by GlyphStyle beside its caption and carries a Code and an Id for its form.

#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

class TQelBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TQelBitBtn(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

enum TBtnGlyphStyle { gsNone, gsCrop, gsShrink, gsFit };

// The size of a picture of size `frame` fitted into `box` by the style.
QSize AjustarGlifo(TBtnGlyphStyle style, QSize frame, QSize box);

class TQelSpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString Code READ Code WRITE SetCode)
    Q_PROPERTY(int Id READ Id WRITE SetId)
public:
    explicit TQelSpeedButton(QWidget* parent = nullptr);

    const QString& Code() const { return code_; }
    void SetCode(const QString& v) { code_ = v; }
    int Id() const { return id_; }
    void SetId(int v) { id_ = v; }
    TBtnGlyphStyle GlyphStyle() const { return glyphStyle_; }
    void SetGlyphStyle(TBtnGlyphStyle v);
    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return picture_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void PrepararGlifo();
    QString code_;
    int id_ = 0;
    TBtnGlyphStyle glyphStyle_ = gsNone;
    QPixmap picture_;
};
