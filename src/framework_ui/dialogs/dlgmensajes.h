#pragma once
// TDlgMensajes: the main window's message log, a non-modal window at the bottom of the screen
// in which informative texts collect, one per line. It keeps the 500 newest lines plus the one
// added last; closing it empties it and only hides it, so the next message shows it again,
// where the user left it (in this session and the next: its placement is stored).

#include "framework_ui/dialogs/dlginput.h"

class TDlgMensajes : public TDlgInput {
    Q_OBJECT
public:
    explicit TDlgMensajes(QObject* owner = nullptr);

    // The input dialog's creation, then, without a stored placement, 130 high at the left
    // edge, 100 above the desktop's bottom.
    void FormCreate() override;
    // Appends one message (a text with line breaks takes several lines), after dropping the
    // oldest lines beyond 500.
    void AgregarMensaje(const QString& texto);
    // The lines of the log.
    QStringList Lineas() const;

    static constexpr int kMaxLineas = 500;

protected:
    void DoClose(TCloseAction& action) override;
    // Its place is the bottom of the screen, not the centre of its owner.
    void Centrar() override;
};
