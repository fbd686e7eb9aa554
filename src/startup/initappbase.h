#pragma once
// The start-up object: built once before any window exists, it fixes the program's folders and
// file names, reads the command line and the XML configuration into the option tree, chooses the
// installation entry (the company database of this run), opens the installation's trace file,
// asks the control service whether the database may be opened and logs the user in.
//
// Command line (each parameter looked at once, in order, exact and case-sensitive):
//   -t, -d      trace every line of the start-up into a first trace file, until the
//               installation's trace file opens (then DEBUG.NivelDebug governs)
//   -x          restart after an update: no login dialog (and no update check)
//   -o          write the whole configuration, every option, to <copy>_patron.xml
//   -h          ignored
//   x.xml       the main configuration file (a later one wins)
//   -c KEY      the installation key; "-c" as last parameter raises
//               Parametro "-c" sin clave de instalación
//   last one    an options file (SXFExt, ".pdx") read after the configuration copy is saved,
//               when it does not begin with "-" and the file exists
//
// Files, on Linux (base = program file name without extension):
//   CarpetaConfigSys = <system configuration folder>/<base>/, CarpetaConfigUsr =
//   <user configuration folder>/<base>/<key>/ (created); main configuration: the one named on
//   the command line, else CarpetaConfigSys/<base>.xml when it exists, else
//   CarpetaPrograma/<base>.xml; per-installation copy CarpetaConfigUsr/<same name>, read second
//   (every section but INSTALACION) and written back when anything changed. A missing copy is
//   first sought among the .xml files of the user folder without the key: only the first whose
//   BASE_DE_DATOS.Conexion holds the entry's database is read, the others are never loaded.
//   Trace file CarpetaConfigUsr/<base>.log.
//
// Construction is two-phase, so the start-up can call the operations a descendant overrides:
// build with Create<T>(...), which constructs T and runs CreateApp; when CreateApp raises, the
// half-built object is released and the exception passes on (the program then ends).
//
// Failures (EInitApp): the "-c" message above; "Error de instalación: No se ha definido ninguna
// empresa en el fichero de configuración." (configuration in the program's folder, no entry);
// "Error interno: No existe ninguna entrada en FPrgOpt.INSTALACION para la clave <key>" (a
// remembered key that names no entry); "Login interrumpido" (LoginDB refused); a configuration
// or options file that cannot be read passes its own error on. A control service that refuses
// the database only skips the login (DBConnected stays false).

#include "base/trace.h"
#include "dbutils/connection/qelcontrolservice.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/tobject.h"
#include "startup/qelappopt.h"
#include "startup/qeloption.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

QEL_DECLARE_EXCEPTION(EInitApp, Exception)

// The database of the default installation entry "INS" (used when no configuration names any):
// qelins.gdb in the program's data folder, $QEL_DATA_DIR or else <user data folder>/QelvoPendrel.
QString DefaultDatabaseFile();

// An option class the start-up can create as the root of its tree.
struct TAppOptClass {
    const QMetaObject* Meta = nullptr;
    TQelOptionPtr<TQelAppOpt> (*NewRoot)(const QString& nodeName, const QString& appName,
                                         const QMetaObject* persistClass,
                                         const QString& sxfExt) = nullptr;

    template <class T> static TAppOptClass Of() {
        return {&T::staticMetaObject,
                [](const QString& nodeName, const QString& appName, const QMetaObject* persistClass,
                   const QString& sxfExt) -> TQelOptionPtr<TQelAppOpt> {
                    return TQelOption::NewRoot<T>(nodeName, appName, persistClass, sxfExt);
                }};
    }
};

// The running program as the start-up sees it: the process's own by default (Current); tests
// give a program file in a folder of their own and their parameters.
struct TInitAppProcess {
    QString ProgramFile;             // symbolic links are resolved by the start-up
    QStringList Params;              // parameters 1 to the last
    QString CommandLine;             // traced as the process's command line
    TCastrelEndpoint ControlService; // where the control service is asked
    // Starts another program (the updated copy of the self-update) from `folder`; empty means
    // ExecProgram. Tests record the call instead of starting anything.
    std::function<bool(const QString& programFile, const QString& folder,
                       const QStringList& params)>
        StartProgram;
    static TInitAppProcess Current();
};

class TInitAppBase : public TObject {
    QEL_TOBJECT(TInitAppBase, TObject)
public:
    // Stores the arguments only; CreateApp does the start-up. `optionClass` is the class of the
    // tree's root, `baseOptionClass` the class whose options are written to files.
    TInitAppBase(const QString& codApp, const QString& nombreApp, const QString& sxfExt,
                 TAppOptClass optionClass, const QMetaObject* baseOptionClass, bool forzarLogin,
                 TInitAppProcess process = TInitAppProcess::Current());
    // Releases PrgOpt, which saves itself when modified; a failing save is traced, not raised.
    ~TInitAppBase() override;
    TInitAppBase(const TInitAppBase&) = delete;
    TInitAppBase& operator=(const TInitAppBase&) = delete;

    template <class T, class... Args> static std::unique_ptr<T> Create(Args&&... args) {
        auto app = std::make_unique<T>(std::forward<Args>(args)...);
        app->CreateApp();
        return app;
    }

    // The whole start-up (see the top of this file). Call once.
    void CreateApp();

    // The self-update (qelselfupdate.h), called by the program entry right after the start-up
    // object is built: when the program runs from CarpetaInstal and the database holds a newer
    // version of it, the copy in CarpetaConfigUsr is brought up to date and started with "-x",
    // IniFileName and, after "-t"/"-d", "-d". True when that copy was started and this run must
    // end; false when this run goes on. A failed refresh is shown through MostrarError (which
    // raises here); failures to connect, to place the copy or to start it raise.
    bool ActualizarPrograma();

    // ---- Overridable operations (the user-interface layer fills them in TInitApp) ----------
    // Chooses the installation entry; here: the empty key (no entry chosen).
    virtual void SelEmpresa(QString& key);
    // Logs in; here: true when connection, user and password are all set (nothing is opened).
    // A descendant writes back the values finally used.
    virtual bool LoginDB(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                         bool showDialog);
    // Shows a message to the user; here: raises EInitApp with it.
    virtual void MostrarError(const QString& msg);

    // ---- Properties --------------------------------------------------------------------------
    const QString& NombreEmpresa() const { return nombreEmpresa_; }
    const QString& CodApp() const { return codApp_; }
    const QString& NombreApp() const { return nombreApp_; }
    const QString& AppVersion() const { return appVersion_; }
    TDateTime AppCreationDate() const { return appCreationDate_; }
    const QString& CarpetaPrograma() const { return carpetaPrograma_; }
    const QString& NombrePrograma() const { return nombrePrograma_; }
    const QString& LineaComando() const { return lineaComando_; }
    const QString& CarpetaInstal() const { return carpetaInstal_; }
    const QString& CarpetaActual() const { return carpetaActual_; }
    const QString& CarpetaPersonal() const { return carpetaPersonal_; }
    const QString& CarpetaConfigSys() const { return carpetaConfigSys_; }
    const QString& CarpetaConfigUsr() const { return carpetaConfigUsr_; }
    const QString& CarpetaConfigUsrOld() const { return carpetaConfigUsrOld_; }
    const QString& TraceFileName() const { return traceFileName_; }
    const QString& IniFileNameIni() const { return iniFileNameIni_; }
    const QString& IniFileName() const { return iniFileName_; }
    const QString& SXFExt() const { return sxfExt_; }
    const QString& SXFFileName() const { return sxfFileName_; }
    const QString& ClaveInstalacion() const { return claveInstalacion_; }
    const QString& EulaFileName() const { return eulaFileName_; }
    const QString& ReadmeFileName() const { return readmeFileName_; }
    TQelAppOpt* PrgOpt() const { return prgOpt_.get(); }
    bool DBConnected() const { return dbConnected_; }
    void SetDBConnected(bool value) { dbConnected_ = value; }

    // Set by "-t"/"-d" (tlAll), else tlNone.
    TTraceLevel StartupTraceLevel() const { return startupTraceLevel_; }
    // "-x": started by the program itself after an update.
    bool RestartFlag() const { return restartFlag_; }
    // "-o": the "_patron" copy was written.
    bool PatternFlag() const { return patternFlag_; }

protected:
    // Asks the control service about the database: 0 may be opened, -1 locked, -2 locked for
    // maintenance, 1 no answer.
    virtual int TestDBAccess(const QString& conexion);
    const TInitAppProcess& Process() const { return process_; }

private:
    void ReadCommandLine();
    void ChooseInstallation();
    void SearchOldConfiguration(const QString& database);
    void OpenInstallationTrace(const QString& firstTraceFile);
    void TestAndLogin();
    void TraceSummary();

    TInitAppProcess process_;
    TAppOptClass optionClass_;
    const QMetaObject* baseOptionClass_;
    bool forzarLogin_;

    QString nombreEmpresa_;
    QString codApp_;
    QString nombreApp_;
    QString appVersion_;
    TDateTime appCreationDate_ = 0;
    QString carpetaPrograma_;
    QString nombrePrograma_;
    QString lineaComando_;
    QString carpetaInstal_;
    QString carpetaActual_;
    QString carpetaPersonal_;
    QString carpetaConfigSys_;
    QString carpetaConfigUsr_;
    QString carpetaConfigUsrOld_;
    QString traceFileName_;
    QString iniFileNameIni_;
    QString iniFileName_;
    QString sxfExt_;
    QString sxfFileName_;
    QString claveInstalacion_;
    QString eulaFileName_;
    QString readmeFileName_;
    TQelOptionPtr<TQelAppOpt> prgOpt_;
    bool dbConnected_ = false;

    TTraceLevel startupTraceLevel_ = tlNone;
    bool restartFlag_ = false;
    bool patternFlag_ = false;
};
