#pragma once
// Module initapphooks: the dialogs the start-up object shows. They belong to the user-interface
// layer, which installs them (SetInitAppDialogs) before the start-up object is built; a dialog not
// installed falls back to a behaviour that needs no person (see each member).

#include <QString>
#include <functional>

class TIBDatabase;
class TQelInstalaciones;

// Bits of the read-only set of the open-database dialog: the values the user may not change.
enum : quint16 {
    abdConnection = 1,
    abdUsuario = 2,
    abdGrupo = 4,
    abdClave = 8,
};

struct TInitAppDialogs {
    // Empties `key`, then with two or more entries lets the user choose one and returns its key
    // (empty when cancelled). Not installed: no choice is made (the key stays empty).
    std::function<void(const TQelInstalaciones& entries, const QString& appName, QString& key)>
        SeleccionarEmpresa;
    // Opens the company database with the given credentials, asking for them first when
    // `showDialog`, and again after a failure; writes back the values finally used; false when
    // the user cancels. `soloLectura` holds the abd... bits of the values the dialog shows
    // read-only (the start-up passes none; the main data module, once the start-up is connected,
    // all but the connection text). The start-up passes no database object. Not installed: one
    // attempt to attach the database with the given values, without asking (failures are traced).
    std::function<bool(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                       bool showDialog, quint16 soloLectura, TIBDatabase* database)>
        AbrirBaseDatos;
    // Shows the message modally. Not installed: TInitAppBase::MostrarError (raises).
    std::function<void(const QString& msg)> MostrarError;
};

// Installs the dialogs for every TInitApp built from now on (main thread, at start-up).
void SetInitAppDialogs(TInitAppDialogs dialogs);
const TInitAppDialogs& InitAppDialogs();
