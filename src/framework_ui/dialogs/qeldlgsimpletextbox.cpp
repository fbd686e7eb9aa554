#include "framework_ui/dialogs/qeldlgsimpletextbox.h"

#include "framework_ui/forms/qelformbase.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>
#include <memory>

namespace {

constexpr Qt::KeyboardModifiers kModificadores =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool EsEnter(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// The memo of the pop-up: its keys and double clicks go to the form first, and nothing typed,
// pasted or dropped makes the text longer than the form's maximum.
class TextBoxMemo : public QPlainTextEdit {
public:
    explicit TextBoxMemo(TQelDlgSimpleTextBox* dlg) : QPlainTextEdit(dlg), dlg_(dlg) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (dlg_->FormKeyDown(e))
            return;
        if (isReadOnly()) {
            QPlainTextEdit::keyPressEvent(e);
            return;
        }
        // Enter with a modifier: a plain line break (the memo's own Shift+Enter would put a
        // line separator inside the paragraph).
        if (EsEnter(e)) {
            Insertar(QStringLiteral("\n"));
            return;
        }
        const QString t = e->text();
        if (!t.isEmpty() && t.at(0).unicode() >= 32 && t.at(0).unicode() != 127 && Sitio() >= 0 &&
            Sitio() < t.size()) {
            Insertar(t);
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

    void mouseDoubleClickEvent(QMouseEvent*) override { dlg_->FormDblClick(); }

    bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }

    void insertFromMimeData(const QMimeData* source) override {
        if (source->hasText())
            Insertar(source->text());
    }

    void inputMethodEvent(QInputMethodEvent* e) override {
        const int sitio = Sitio();
        if (!isReadOnly() && sitio >= 0 && e->commitString().size() > sitio) {
            QInputMethodEvent recortado(e->preeditString(), e->attributes());
            recortado.setCommitString(Recortar(e->commitString(), sitio), e->replacementStart(),
                                      e->replacementLength());
            QPlainTextEdit::inputMethodEvent(&recortado);
            return;
        }
        QPlainTextEdit::inputMethodEvent(e);
    }

private:
    // Characters that may still go in place of the selection; -1 without a maximum.
    int Sitio() const {
        const int maximo = dlg_->MaxLength();
        if (maximo <= 0)
            return -1;
        const QTextCursor c = textCursor();
        const int longitud = document()->characterCount() - 1;
        return qMax(0, maximo - (longitud - (c.selectionEnd() - c.selectionStart())));
    }

    static QString Recortar(QString t, int sitio) {
        if (t.size() > sitio) {
            t.truncate(sitio);
            // Half a surrogate pair is no character.
            if (!t.isEmpty() && t.back().isHighSurrogate())
                t.chop(1);
        }
        return t;
    }

    void Insertar(QString t) {
        if (isReadOnly())
            return;
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        const int sitio = Sitio();
        if (sitio >= 0)
            t = Recortar(t, sitio);
        if (!t.isEmpty())
            insertPlainText(t);
    }

    TQelDlgSimpleTextBox* dlg_;
};

// Keeps one side of the pop-up on the screen: 0 for a negative position, pulled back when it
// would reach the far edge.
int DentroDePantalla(int pos, int tamano, int pantalla) {
    if (pos < 0)
        return 0;
    if (pos + tamano >= pantalla)
        return pantalla - tamano - 1;
    return pos;
}

} // namespace

TQelDlgSimpleTextBox::TQelDlgSimpleTextBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("QelDlgSimpleTextBox"));
    setWindowTitle(QStringLiteral("Editar texto"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    TextBox = new TextBoxMemo(this);
    TextBox->setObjectName(QStringLiteral("TextBox"));
    TextBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextBox->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TextBox);
    resize(257, 47);
    TextBox->setFocus();
}

QString TQelDlgSimpleTextBox::Texto() const {
    QStringList lineas;
    for (QTextBlock b = TextBox->document()->begin(); b.isValid(); b = b.next())
        lineas << b.text();
    return lineas.join(crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n"));
}

void TQelDlgSimpleTextBox::SetTexto(const QString& texto) {
    crlf_ = texto.contains(QStringLiteral("\r\n"));
    TextBox->setPlainText(texto);
}

int TQelDlgSimpleTextBox::PosicionCursor() const {
    const int pos = TextBox->textCursor().position();
    // Every line break before the caret is two characters in a text written with "\r\n".
    return crlf_ ? pos + TextBox->document()->findBlock(pos).blockNumber() : pos;
}

void TQelDlgSimpleTextBox::SetPosicionCursor(int pos) {
    int resto = qMax(0, pos);
    const int salto = crlf_ ? 2 : 1;
    QTextBlock b = TextBox->document()->begin();
    int destino = 0;
    for (; b.isValid(); b = b.next()) {
        const int largo = b.length() - 1;
        destino = b.position() + qMin(resto, largo);
        if (resto <= largo || !b.next().isValid())
            break;
        // A caret between "\r" and "\n" stays at the end of the line.
        if (resto < largo + salto)
            break;
        resto -= largo + salto;
    }
    QTextCursor c = TextBox->textCursor();
    c.setPosition(destino);
    TextBox->setTextCursor(c);
}

bool TQelDlgSimpleTextBox::SoloLectura() const {
    return TextBox->isReadOnly();
}

void TQelDlgSimpleTextBox::SetSoloLectura(bool value) {
    TextBox->setReadOnly(value);
    // Read-only still shows the caret and lets the keys move it and select.
    if (value)
        TextBox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TQelDlgSimpleTextBox::Cerrar(int resultado) {
    // done() ends exec() with the result, or hides a pop-up shown without it.
    QDialog::done(resultado);
}

void TQelDlgSimpleTextBox::FormDblClick() {
    Cerrar(mrOk);
}

bool TQelDlgSimpleTextBox::FormKeyDown(QKeyEvent* e) {
    if (e->modifiers() & kModificadores)
        return false;
    if (e->key() == Qt::Key_Escape) {
        Cerrar(mrCancel);
        return true;
    }
    if (EsEnter(e)) {
        Cerrar(mrOk);
        return true;
    }
    return false;
}

void TQelDlgSimpleTextBox::keyPressEvent(QKeyEvent* e) {
    if (!FormKeyDown(e))
        QDialog::keyPressEvent(e);
}

void TQelDlgSimpleTextBox::mouseDoubleClickEvent(QMouseEvent*) {
    FormDblClick();
}

void TQelDlgSimpleTextBox::reject() {
    Cerrar(mrCancel);
}

int MostrarTextoSimple(int x, int y, QString& texto, bool soloLectura, int& posCursor,
                       int maxLength) {
    auto dlg = std::make_unique<TQelDlgSimpleTextBox>();
    QSize pantalla(1 << 20, 1 << 20);
    if (QScreen* s = QGuiApplication::primaryScreen())
        pantalla = s->geometry().size();
    dlg->move(DentroDePantalla(x, dlg->width(), pantalla.width()),
              DentroDePantalla(y, dlg->height(), pantalla.height()));
    dlg->SetTexto(texto);
    dlg->SetMaxLength(maxLength);
    dlg->SetPosicionCursor(posCursor);
    dlg->SetSoloLectura(soloLectura);
    const int resultado = dlg->exec();
    texto = dlg->Texto();
    posCursor = dlg->PosicionCursor();
    return resultado == mrOk ? mrOk : mrCancel;
}
