#pragma once
// The open-database dialog: AbrirBaseDatos tests the company database with the stored
// credentials and asks for them (TDlgAbrirBD) when they are missing or fail, when the user holds
// Ctrl or when asked to, until the database opens or the user cancels. Whether Ctrl is held comes
// from an injectable modifier source (tests hold it without a keyboard).

#include "framework_ui/dialogs/dlginput.h"
#include "startup/initapphooks.h"

#include <functional>
#include <memory>

class TIBDatabase;
class TQelDBEdit;
class TQelLabel;

class TDlgAbrirBD : public TDlgInput {
    Q_OBJECT
public:
    explicit TDlgAbrirBD(QObject* owner = nullptr);
    // Focuses the first empty editable edit of Connection, Usuario, Clave; else the first
    // editable one of them.
    void QelFormBaseShow();

    TQelDBEdit* EdConnection;
    TQelDBEdit* EdUsuario;
    TQelDBEdit* EdGrupo;
    TQelDBEdit* EdClave;

protected:
    void showEvent(QShowEvent* e) override;
};

// True once the database opened with the values (written back) for a user of the user table
// USUARIO (SYSDBA always), false when the user cancelled. `soloLectura`: the abd... bits
// (startup/initapphooks.h) of the edits shown read-only. Never raises for a failed login: the
// failure is shown in the dialog, a user missing from the table with MensajeUsuarioNoExiste.
bool AbrirBaseDatos(QString& connection, QString& user, QString& role, QString& password,
                    bool showDialog, quint16 soloLectura = 0);

// "No existe el usuario <user> en la tabla de los usuarios."
QString MensajeUsuarioNoExiste(const QString& user);

// Hands the attachment the current holder keeps, if any, over to `db`
// (TIBDatabase::HandOverAttachment): its next connect takes it when made for the same values.
// A failure is traced and leaves the attachment with the holder.
void CederConexionProbada(TIBDatabase& db) noexcept;

// While one lives, a successful check of AbrirBaseDatos leaves its attachment open, held here,
// instead of closing it at once; it is closed when the holder goes or on Soltar. The start-up
// holds one for the company's data module, which takes it over (CederConexionProbada) instead of
// attaching again; that is why the check then attaches with the data module's character set.
// Were it closed first, the embedded engine would shut the database down and the data module's
// connect would open it all over again. One holder at a time is the current one (the newest);
// main thread only.
class TConexionProbadaRetenida {
public:
    TConexionProbadaRetenida();
    ~TConexionProbadaRetenida();
    TConexionProbadaRetenida(const TConexionProbadaRetenida&) = delete;
    TConexionProbadaRetenida& operator=(const TConexionProbadaRetenida&) = delete;

    bool Retiene() const { return db_ != nullptr; }
    // Closes the held attachment now (a failure is traced); nothing is held afterwards.
    void Soltar() noexcept;
    // Work for the main thread while the next check attaches on a worker thread: the start-up
    // builds its main window meanwhile. The first check made while this holder is the current
    // one runs it, once; it must not raise.
    void MientrasSeConecta(std::function<void()> trabajo) { mientras_ = std::move(trabajo); }
    // For AbrirBaseDatos: opens `db`, doing meanwhile the work set with MientrasSeConecta.
    void Abrir(TIBDatabase& db);
    // Takes over an open attachment, closing the one held before. For AbrirBaseDatos.
    void Retener(std::unique_ptr<TIBDatabase> db);

private:
    friend void CederConexionProbada(TIBDatabase& db) noexcept;
    std::unique_ptr<TIBDatabase> db_;
    std::function<void()> mientras_;
    TConexionProbadaRetenida* anterior_;
};

// The keyboard modifiers held now; the platform's unless a source is installed.
using TQelModifierSource = std::function<Qt::KeyboardModifiers()>;
// Installs a source and returns the previous one (empty: the platform's).
TQelModifierSource SetModifierSource(TQelModifierSource source);
Qt::KeyboardModifiers ModificadoresActuales();
