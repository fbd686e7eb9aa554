#pragma once
// Module unitqeldlgsimpletextbox: TQelDlgSimpleTextBox, the borderless pop-up in which the
// data-aware edit and the grid let the user edit one long text at a screen position, and
// MostrarTextoSimple, which shows it modally.
//
// Enter and a double click accept (modal result 1), Esc cancels (2); keys with Shift, Ctrl or
// Alt go to the text, so Shift+Enter or Ctrl+Enter types a line break. The maximum length
// counts characters, a line break as one.

#include <QDialog>

class QKeyEvent;
class QPlainTextEdit;

class TQelDlgSimpleTextBox : public QDialog {
    Q_OBJECT
public:
    explicit TQelDlgSimpleTextBox(QWidget* parent = nullptr);

    // The memo that fills the pop-up.
    QPlainTextEdit* TextBox;

    // The text, its line breaks written as the text given to SetTexto wrote them ("\r\n" when
    // it had any, "\n" otherwise).
    QString Texto() const;
    void SetTexto(const QString& texto);
    // The caret, counted in the text of Texto(); out-of-range positions go to the nearest end.
    int PosicionCursor() const;
    void SetPosicionCursor(int pos);
    // 0: no limit. A text already longer than the limit is kept; typing cannot lengthen it.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int value) { maxLength_ = qMax(0, value); }
    bool SoloLectura() const;
    void SetSoloLectura(bool value);

    // Closes with OK.
    void FormDblClick();
    // Esc closes with cancel, Enter with OK; keys with a modifier are left alone. True when the
    // key was consumed.
    bool FormKeyDown(QKeyEvent* e);
    // Closing by other means (the window manager) counts as cancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void Cerrar(int resultado);

    int maxLength_ = 0;
    bool crlf_ = false;
};

// Shows the pop-up at screen position (x, y), kept inside the screen, with the text, the caret
// and the maximum length (0 for none); read-only lets the user look and move, not type. Writes
// the text and the caret back whatever the result; answers 1 for OK, 2 for cancel.
int MostrarTextoSimple(int x, int y, QString& texto, bool soloLectura, int& posCursor,
                       int maxLength);
