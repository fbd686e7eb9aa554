#pragma once
// The application's start-up object: TInitAppBase with the company-choice, open-database and
// message dialogs plugged into its overridable operations. The dialogs belong to the user-
// interface layer, which installs them (SetInitAppDialogs) before the start-up object is built;
// a dialog not installed falls back to a behaviour that needs no person (see TInitAppDialogs).

#include "startup/unitinitappbase.h"

#include <QString>
#include <functional>
#include <memory>

class TIBDatabase;
class TQelInstalaciones;

struct TInitAppDialogs {
    // Empties `key`, then with two or more entries lets the user choose one and returns its key
    // (empty when cancelled). Not installed: no choice is made (the key stays empty).
    std::function<void(const TQelInstalaciones& entries, const QString& appName, QString& key)>
        SeleccionarEmpresa;
    // Opens the company database with the given credentials, asking for them first when
    // `showDialog`, and again after a failure; writes back the values finally used; false when
    // the user cancels. The start-up passes no database object. Not installed: one attempt to
    // attach the database with the given values, without asking (failures are traced).
    std::function<bool(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                       bool showDialog, TIBDatabase* database)>
        AbrirBaseDatos;
    // Shows the message modally. Not installed: TInitAppBase::MostrarError (raises).
    std::function<void(const QString& msg)> MostrarError;
};

// Installs the dialogs for every TInitApp built from now on (main thread, at start-up).
void SetInitAppDialogs(TInitAppDialogs dialogs);
const TInitAppDialogs& InitAppDialogs();

// True when the database of `conexion` can be attached with these credentials; the attachment is
// closed again at once. Failures are traced at tlError, never raised.
bool TryOpenDatabase(const QString& conexion, const QString& usuario, const QString& grupo,
                     const QString& contrasena);

class TInitApp : public TInitAppBase {
    QEL_TOBJECT(TInitApp, TInitAppBase)
public:
    using TInitAppBase::TInitAppBase;

    // One entry: its key; none: empty; two or more: the company-choice dialog.
    void SelEmpresa(QString& key) override;
    bool LoginDB(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                 bool showDialog) override;
    void MostrarError(const QString& msg) override;
};

// The one start-up object of the run, built by the program entry and released (emptied) after
// the application's windows and data modules and before the trace writer.
extern std::unique_ptr<TInitApp> InitApp;

// The program entry's first steps: builds InitApp (TInitApp with these arguments), then runs its
// self-update. False when an updated copy of the program was started: "Cerrar, porque hemos
// arrancado otra instancia del programa." is traced and the caller ends the run (InitApp stays
// built, to be released in the usual order). True when the run goes on. What the start-up or
// the self-update raises passes on (InitApp stays empty when the start-up fails).
bool StartInitApp(const QString& codApp, const QString& nombreApp, const QString& sxfExt,
                  TAppOptClass optionClass, const QMetaObject* baseOptionClass, bool forzarLogin,
                  TInitAppProcess process = TInitAppProcess::Current());
