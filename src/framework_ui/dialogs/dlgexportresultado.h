#pragma once
// TDlgOutput: a dialog of a picture and a large centred text. TDlgExportResultado, built on it,
// tells after an export how many records went to which file, and opens the file with the user's
// spreadsheet program (CARPETA.AccesoExcel) or moves it to another folder (which becomes
// CARPETA.Export).

#include "framework_ui/dialogs/dlgbase.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TQelAppOpt;

class TDlgOutput : public TDlgBase {
    Q_OBJECT
public:
    explicit TDlgOutput(QObject* owner = nullptr);

    QLabel* Imagen;
    QLabel* LblMsg;
};

// TDlgOutputMemo: the output dialog with a read-only text of many lines (MemoOut) in place of
// the large label, and a print button beside accept and cancel.
class TDlgOutputMemo : public TDlgOutput {
    Q_OBJECT
public:
    explicit TDlgOutputMemo(QObject* owner = nullptr);

    // Prints nothing yet: the button is there for the forms built on the dialog.
    virtual void BtnImprimirClick();

    QPlainTextEdit* MemoOut;
    QPushButton* BtnImprimir;
};

class TDlgExportResultado : public TDlgOutput {
    Q_OBJECT
public:
    explicit TDlgExportResultado(QObject* owner = nullptr);

    const QString& Fichero() const { return fichero_; }
    void SetFichero(const QString& fichero) { fichero_ = fichero; }
    void SetMensaje(const QString& texto);
    QString Mensaje() const;

    // Posts UWM_CERRAR to itself: the dialog closes when the message is handled.
    virtual void CerrarDiferido();
    void BtnEnviarClick();
    // Starts the spreadsheet program with the file and accepts. Raises "Por favor, seleccione el
    // acceso al programa de hoja de cálculo en las opciones del programa." without a program,
    // and "No se puede ejecutar <program>" when it cannot be started; the dialog stays open.
    void BtnAbrirClick();
    // Moves the file to a folder the user chooses, replacing a file of the same name there only
    // once the file is in place (across file systems too); the label, the file name and
    // CARPETA.Export follow. Choosing the file's own folder leaves everything as it is. Raises
    // "No se puede mover el fichero <name> a la carpeta <folder>" and changes nothing when the
    // move fails.
    void BtnCambiarClick();

    QPushButton* BtnEnviar;
    QPushButton* BtnAbrir;
    QPushButton* BtnCambiar;

protected:
    // The program's options (through the main data module); null without them.
    TQelAppOpt* Opciones() const;

private:
    QString fichero_;
};

// Moves `origen` to `destino`, replacing an existing `destino` only when the new one is complete:
// a rename within one file system, else a copy beside the target renamed into place, then the
// source removed. False when the file could not be put in place (nothing changed then).
bool MoverFichero(const QString& origen, const QString& destino);
