#pragma once
// TFormMostrarFmt ("Mostrar formato"): a document form without datasets that shows a text of a
// known format (XML for now) read-only in an editor with line numbers and highlighting, under
// an optional message line, and saves it to a file ("Guardar"). MostrarFmt opens one per text.

#include "framework_ui/forms/formcablindet.h"

class QLabel;
class QPlainTextEdit;
class QSyntaxHighlighter;

class TFormMostrarFmt : public TFormCabLinDet {
    Q_OBJECT
    Q_PROPERTY(QString Tipo READ Tipo WRITE SetTipo)
    Q_PROPERTY(QString Texto READ Texto WRITE SetTexto)
    Q_PROPERTY(QString Mensaje READ Mensaje WRITE SetMensaje)
public:
    Q_INVOKABLE explicit TFormMostrarFmt(QObject* owner = nullptr);
    ~TFormMostrarFmt() override;

    // Only "XML" is known; another type raises "Tipo <type> de momento no soportado." and the
    // type stays as it was.
    virtual void SetTipo(const QString& valor);
    virtual void SetTexto(const QString& valor);
    virtual QString Texto() const;
    virtual void SetMensaje(const QString& valor);
    virtual QString Mensaje() const;
    const QString& Tipo() const { return tipo_; }

    // Saves the text to a file the user chooses; nothing when the choice is cancelled.
    void Confirmar1Click();

    QPlainTextEdit* SynEdt() const { return synEdt_; }
    // The line (from 0) of the editor's bookmark 0 to 9 (Ctrl+Shift+digit sets or clears it,
    // Ctrl+digit goes to it); -1 when it is not set.
    int LineaMarca(int numero) const;
    // The width of the gutter's marks column, left of the line numbers.
    static int AnchoMarcas();
    QLabel* LblMsg() const { return lblMsg_; }
    QSyntaxHighlighter* Resaltador() const { return resaltador_; }

private:
    QString tipo_;
    QPlainTextEdit* synEdt_ = nullptr;
    QLabel* lblMsg_ = nullptr;
    QSyntaxHighlighter* resaltador_ = nullptr;
};

// Opens a new data display form for `texto` (XML): dependent on `owner` when given, else under
// the main window.
TFormMostrarFmt* MostrarFmt(QWidget* owner, const QString& texto);

class QTextDocument;
// The XML colouring of this form for another text document (owned by the document).
QSyntaxHighlighter* NuevoResaltadorXml(QTextDocument* documento);
