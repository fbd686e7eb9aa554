#pragma once
// TDlgBase: the base of every framework dialog, a fixed frame of five panels (top, left, centre,
// right, bottom) with an accept and a cancel button; Enter accepts and Esc cancels.
// TDlgMsg: the message dialog built on it, behind MostrarMensaje, Preguntar and MostrarError
// (TQelDlgUIService makes the user-interface service show it).

#include "framework_ui/forms/formbase.h"
#include "platform/ui/uiservice.h"

class QLabel;
class QScrollArea;
class TPanel;
class TQelBitBtn;

class TDlgBase : public TFormBase {
    Q_OBJECT
public:
    explicit TDlgBase(QObject* owner = nullptr);

    // A dialog without data module (at start-up, before the main window) registers nothing.
    void FormCreate() override;
    void ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift, bool& procesarAtajos,
                       bool& procesarAtajosBD, bool& anularTecla, bool& procesada) override;
    void BtnCancelarClick();
    void BtnAceptarClick();

    TPanel* PanelBase;
    TPanel* PanelTop;
    TPanel* PanelBottom;
    TPanel* PanelLeft;
    TPanel* PanelRight;
    TPanel* PanelCenter;
    TQelBitBtn* BtnCancelar;
    TQelBitBtn* BtnAceptar;

protected:
    void showEvent(QShowEvent* e) override;
    // Centres the dialog on its owner form, or on the screen without one.
    virtual void Centrar();

private:
    bool colocado_ = false;
};

class TDlgMsg : public TDlgBase {
    Q_OBJECT
public:
    explicit TDlgMsg(QObject* owner = nullptr);

    void ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift, bool& procesarAtajos,
                       bool& procesarAtajosBD, bool& anularTecla, bool& procesada) override;
    // 0 question (accept and cancel), 1 message, 2 error (accept only).
    virtual void SetModo(int modo);
    int Modo() const { return modo_; }
    // Lets a long text grow the label and scroll.
    void QelFormBaseShow();

    QLabel* Imagen;
    QScrollArea* SBCenter;
    QLabel* LblMsg;

protected:
    void showEvent(QShowEvent* e) override;
    void Centrar() override;

private:
    int modo_ = 0;
};

// Shows the message dialog in a mode (0 Preguntar, 1 MostrarMensaje, 2 MostrarError) and waits;
// true when it ended with the accept button. Owned by the main form when there is one.
bool MostrarDlgMsg(int modo, const QString& texto);

// The user-interface service whose messages, errors and questions are the framework's message
// dialog; choosers and launches as the Qt service.
class TQelDlgUIService : public TQelQtUIService {
public:
    void Mensaje(const QString& text) override;
    void Error(const QString& text) override;
    bool Pregunta(const QString& text) override;
};
