/*
 * Connects the start-up object to a replaceable set of dialog callbacks, with a fallback that
 * needs no dialog where a callback is empty. The callbacks must be set before StartInitApp,
 * because company choice and login already happen while the object is being created. StartInitApp
 * keeps the finished object in InitApp and then runs the self-update on it.
 */
#include "startup/initapp.h"

#include "base/trace.h"
#include "dbutils/connection/qeldbfactory.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "startup/qelappopt.h"

std::unique_ptr<TInitApp> InitApp;

namespace {

TInitAppDialogs& Dialogs() {
    static TInitAppDialogs dialogs;
    return dialogs;
}

} // namespace

void SetInitAppDialogs(TInitAppDialogs dialogs) {
    Dialogs() = std::move(dialogs);
}

const TInitAppDialogs& InitAppDialogs() {
    return Dialogs();
}

bool TryOpenDatabase(const QString& conexion, const QString& usuario, const QString& grupo,
                     const QString& contrasena) {
    TIBDatabase* database = nullptr;
    TIBTransaction* transaction = nullptr;
    TIBSQL* query = nullptr;
    try {
        CreateDBComponents(conexion, usuario, grupo, contrasena, database, transaction, query,
                           false, false, false);
    } catch (const std::exception& e) {
        TraceException(&e);
    }
    // Read before the components are freed below; after an exception the pointer may still be
    // null, hence the first test.
    const bool opened = database && database->Connected();
    FreeDBComponent(query);
    FreeDBComponent(transaction);
    FreeDBComponent(database);
    return opened;
}

void TInitApp::SelEmpresa(QString& key) {
    key.clear();
    const TQelInstalaciones& entries = PrgOpt()->Instalacion()->ListaInstalaciones();
    // With several entries and no dialog set the key stays empty, and ChooseInstallation falls
    // back on "INS".
    if (entries.Count() == 1)
        key = entries.GetItem(0)->Clave();
    else if (entries.Count() > 1 && InitAppDialogs().SeleccionarEmpresa)
        InitAppDialogs().SeleccionarEmpresa(entries, NombreApp(), key);
}

bool TInitApp::LoginDB(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                       bool showDialog) {
    if (InitAppDialogs().AbrirBaseDatos)
        return InitAppDialogs().AbrirBaseDatos(conexion, usuario, grupo, contrasena, showDialog, 0,
                                               nullptr);
    return TryOpenDatabase(conexion, usuario, grupo, contrasena);
}

void TInitApp::MostrarError(const QString& msg) {
    // Unlike the base version, the callback lets the caller go on after the message.
    if (InitAppDialogs().MostrarError)
        InitAppDialogs().MostrarError(msg);
    else
        TInitAppBase::MostrarError(msg);
}

bool StartInitApp(const QString& codApp, const QString& nombreApp, const QString& sxfExt,
                  TAppOptClass optionClass, const QMetaObject* baseOptionClass, bool forzarLogin,
                  TInitAppProcess process) {
    // InitApp is assigned only after CreateApp has returned, so code that runs during the start-up
    // still finds it empty.
    InitApp = TInitAppBase::Create<TInitApp>(codApp, nombreApp, sxfExt, optionClass,
                                             baseOptionClass, forzarLogin, std::move(process));
    if (InitApp->ActualizarPrograma()) {
        Trace(tlTrace,
              QStringLiteral("Cerrar, porque hemos arrancado otra instancia del programa."));
        return false;
    }
    return true;
}
