#pragma once
// The framework's buttons: TQelBitBtn traces every key pressed on it; TQelSpeedButton paints a
// picture fitted by GlyphStyle beside (or above, below, behind) its caption, lays both out
// itself with margins, spacing, a margin around the caption and word wrap, can fill a background
// colour, and carries a Code and an Id for its form (the button does nothing with them).

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

class QPainter;

class TQelBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TQelBitBtn(QWidget* parent = nullptr);

protected:
    // Traces "BTN CN_KEYDOWN(<key>,<scan code>)", both as 8 hexadecimal digits.
    void keyPressEvent(QKeyEvent* e) override;
};

enum TBtnGlyphStyle { gsNone, gsCrop, gsShrink, gsFit };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// The size of a picture of size `frame` fitted into `box` by the style.
QSize AjustarGlifo(TBtnGlyphStyle style, QSize frame, QSize box);

class TQelSpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QColor BackgroundColor READ BackgroundColor WRITE SetBackgroundColor)
    Q_PROPERTY(QString Code READ Code WRITE SetCode)
    Q_PROPERTY(int Id READ Id WRITE SetId)
    Q_PROPERTY(bool LayoutGlyphCenter READ LayoutGlyphCenter WRITE SetLayoutGlyphCenter)
    Q_PROPERTY(int TitleMargin READ TitleMargin WRITE SetTitleMargin)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE SetShowCaption)
public:
    explicit TQelSpeedButton(QWidget* parent = nullptr);
    ~TQelSpeedButton() override;

    // An invalid colour stands for the button face: nothing is filled.
    const QColor& BackgroundColor() const { return backgroundColor_; }
    virtual void SetBackgroundColor(const QColor& v);
    const QString& Code() const { return code_; }
    virtual void SetCode(const QString& v) { code_ = v; }
    int Id() const { return id_; }
    virtual void SetId(int v) { id_ = v; }
    TBtnGlyphStyle GlyphStyle() const { return glyphStyle_; }
    virtual void SetGlyphStyle(TBtnGlyphStyle v);
    bool LayoutGlyphCenter() const { return layoutGlyphCenter_; }
    virtual void SetLayoutGlyphCenter(bool v);
    const QPixmap& Picture() const { return picture_; }
    virtual void SetPicture(const QPixmap& picture);
    int TitleMargin() const { return titleMargin_; }
    virtual void SetTitleMargin(int v);
    bool WordWrap() const { return wordWrap_; }
    virtual void SetWordWrap(bool v);
    // -1 counts as 0, like TitleMargin.
    int Margin() const { return margin_; }
    void SetMargin(int v);
    int Spacing() const { return spacing_; }
    void SetSpacing(int v);
    TButtonLayout Layout() const { return layout_; }
    void SetLayout(TButtonLayout v);
    // Frames side by side in the picture: up, disabled, down.
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int v);
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool v);

    // Lays out picture and caption in `rect` (the width and height fixed as told): the outer
    // rectangle they need and the caption's and the picture's rectangles.
    void Disponer(const QRect& rect, bool anchoFijo, bool altoFijo, QRect& exterior, QRect& titulo,
                  QRect& glifo);
    // The glyph: the picture's frames scaled to w x h, side by side.
    const QPixmap& Glifo() const { return glyph_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Builds the glyph for a size w x h.
    virtual void PrepararGlifo(int w, int h);
    // Lays out and, when drawing, paints into `rect`; the outer width and height.
    virtual void MedirDibujar(bool dibujar, const QRect& rect, int& ancho, int& alto);
    void paintEvent(QPaintEvent* e) override;
    // The size of the caption laid out in `espacio` (0 = as wide or as high as it needs).
    QSize TamanoTexto(QSize espacio) const;

private:
    void Cambiado();
    QColor backgroundColor_;
    QString code_;
    TBtnGlyphStyle glyphStyle_ = gsNone;
    int id_ = 0;
    bool layoutGlyphCenter_ = false;
    QPixmap picture_;
    QPixmap glyph_;
    int titleMargin_ = -1;
    bool wordWrap_ = false;
    int margin_ = -1;
    int spacing_ = 4;
    TButtonLayout layout_ = blGlyphLeft;
    int numGlyphs_ = 1;
    bool showCaption_ = true;
    QPainter* painter_ = nullptr;
};
