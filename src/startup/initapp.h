#pragma once
// Module initapp: the application's start-up object, TInitAppBase with the company-choice,
// open-database and message dialogs (startup/initapphooks.h) plugged into its overridable
// operations.

#include "startup/initappbase.h"
#include "startup/initapphooks.h"

#include <QString>
#include <functional>
#include <memory>

class TIBDatabase;
class TQelInstalaciones;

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
