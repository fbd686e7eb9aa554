#pragma once
// TDlgAcercaDe: the about box, a message dialog captioned "Acerca de" with the accept button and
// a "Más" button that shows a second text about the database in use. MostrarAcercaDe shows it.
//
// Without a text of its own it shows the program's name and version and the maker; without an
// extra text "Más" shows "Base de datos <kind> versión <version>" from the form's connection
// (the kind with the database's full name), with a notice on the next line when the control
// service is not running.

#include "framework_ui/dialogs/dlgbase.h"

class QPushButton;

class TDlgAcercaDe : public TDlgMsg {
    Q_OBJECT
public:
    explicit TDlgAcercaDe(QObject* owner = nullptr) : TDlgAcercaDe(owner, QString(), QString()) {}
    TDlgAcercaDe(QObject* owner, const QString& texto, const QString& extra);

    // Keeps the text and shows it, every CR LF pair as one line break.
    virtual void SetTexto(const QString& texto);
    const QString& Texto() const { return texto_; }
    const QString& Extra() const { return extra_; }
    // Shows the extra text (when there is one) in a plain message box.
    void BtnMasClick();

    QPushButton* BtnMas;

    // The texts composed when a caller gives none.
    QString TextoPorDefecto() const;
    QString ExtraPorDefecto() const;

private:
    QString texto_;
    QString extra_;
};

// Shows the about box modally; it is freed on every path.
void MostrarAcercaDe(QWidget* owner, const QString& texto, const QString& extra);
