/*
 * Runs the start-up as one fixed sequence in CreateApp, where later steps read fields that earlier
 * ones have set. Names and folders come first, then the command line, the main configuration, the
 * installation key, the copy for that key, the trace file and the login. The option tree is the
 * state they share: a step that changes it marks it modified, and that mark decides whether the
 * copy is written after the login. A failure leaves as an exception and ends the sequence.
 * ActualizarPrograma uses the folders and flags left behind, so it has to come after CreateApp.
 */
#include "startup/initappbase.h"

#include "base/qelfileutils.h"
#include "base/qelsystem.h"
#include "base/qelutilsbase.h"
#include "platform/rtl/sysutils.h"
#include "startup/qelselfupdate.h"
#include "startup/uniqueinstanceraw.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kPatternSuffix = QStringLiteral("_patron");
const QString kTraceBackups = QStringLiteral(".old%");
constexpr int kTraceKeep = 10;
// Must equal the key at the start of the "INS|" text in ChooseInstallation, or the look-up at its
// end finds nothing and raises.
const QString kDefaultKey = QStringLiteral("INS");

QString Quoted(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Empty stays empty, so that later isEmpty tests still recognise an installation folder that was
// not configured.
QString WithDelimiter(const QString& folder) {
    return folder.isEmpty() ? folder : IncludeTrailingPathDelimiter(folder);
}

// cleanPath makes "/opt/app/" and "/opt/./app" equal, but it does not resolve symbolic links. Two
// empty folders do not count as the same.
bool SameFolder(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

// The connections of a ";"-separated connection list (quotes honoured).
QStringList SplitConnections(QString list) {
    QStringList result;
    QString token;
    // GetTokenS takes the tokens off the by-value parameter, so the caller's list is untouched.
    // Tokens made only of blanks are dropped; the others are kept untrimmed.
    while (GetTokenS(list, token, QStringLiteral(";"), QLatin1Char('"')))
        if (!token.trimmed().isEmpty())
            result << token;
    return result;
}

// Uses the same separator and quote character as SplitConnections, because TestAndLogin splits a
// list, replaces its first item and joins it again.
QString JoinConnections(const QStringList& items) {
    QString result;
    for (const QString& item : items)
        result = AddItemSep(result, item, QStringLiteral(";"), QLatin1Char('"'));
    return result;
}

// Names shown in the command-line trace line, quoted when they hold a blank.
QString CommandLineText(const QString& program, const QStringList& params) {
    QStringList shown;
    // Meant for reading only: a quote inside a parameter is not escaped.
    for (const QString& p : QStringList{program} + params)
        shown << (p.contains(QLatin1Char(' ')) ? Quoted(p) : p);
    return shown.join(QLatin1Char(' '));
}

// Switches on the writing of every option for one save, also when the save raises.
class SaveAllGuard {
public:
    // The pointer is borrowed, so the option must outlive the guard. The destructor sets the
    // switch to false whatever it was before, so guards on the same option must not be nested.
    explicit SaveAllGuard(TQelOption* option) : option_(option) { option_->SetSaveAll(true); }
    ~SaveAllGuard() { option_->SetSaveAll(false); }
    SaveAllGuard(const SaveAllGuard&) = delete;
    SaveAllGuard& operator=(const SaveAllGuard&) = delete;

private:
    TQelOption* option_;
};

} // namespace

// The Windows default "c:\\Database\\qelins.gdb" has its counterpart in the program's data folder.
QString DefaultDatabaseFile() {
    // Only builds the path; no folder is created. With QEL_DATA_DIR set to "/srv/qel/" the result
    // is "/srv/qel/qelins.gdb".
    QString folder = qEnvironmentVariable("QEL_DATA_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/QelvoPendrel");
    return QDir::cleanPath(folder) + QStringLiteral("/qelins.gdb");
}

TInitAppProcess TInitAppProcess::Current() {
    TInitAppProcess p;
    p.ProgramFile = ProgramFileName();
    // Needs the QCoreApplication object to exist: without it Qt returns an empty list, and the
    // command line then shows just the program file.
    const QStringList args = QCoreApplication::arguments();
    p.Params = args.mid(1);
    p.CommandLine = CommandLineText(args.isEmpty() ? p.ProgramFile : args.first(), p.Params);
    return p;
}

TInitAppBase::TInitAppBase(const QString& codApp, const QString& nombreApp, const QString& sxfExt,
                           TAppOptClass optionClass, const QMetaObject* baseOptionClass,
                           bool forzarLogin, TInitAppProcess process)
    : process_(std::move(process)), optionClass_(optionClass), baseOptionClass_(baseOptionClass),
      forzarLogin_(forzarLogin), codApp_(codApp), nombreApp_(nombreApp), sxfExt_(sxfExt) {
    // Works on process_ because the parameter has already been moved from. A command line given by
    // the caller is kept.
    if (process_.CommandLine.isEmpty())
        process_.CommandLine = CommandLineText(process_.ProgramFile, process_.Params);
}

TInitAppBase::~TInitAppBase() {
    // The option tree saves itself when modified; nothing may escape a destructor.
    try {
        // Released here and not left to the member's own destruction, which would run after this
        // try block and let an exception end the process.
        prgOpt_.reset();
    } catch (const std::exception& e) {
        TraceException(&e);
    } catch (...) {
    }
}

void TInitAppBase::SelEmpresa(QString& key) {
    key.clear();
}

bool TInitAppBase::LoginDB(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                           bool showDialog) {
    Q_UNUSED(grupo);
    Q_UNUSED(showDialog);
    // The group is not required, so an empty one does not refuse the login.
    return !conexion.isEmpty() && !usuario.isEmpty() && !contrasena.isEmpty();
}

void TInitAppBase::MostrarError(const QString& msg) {
    throw EInitApp(msg);
}

int TInitAppBase::TestDBAccess(const QString& conexion) {
    // A local path has no server whose control service could hold a lock on it: asking
    // localhost would only wait for a connection nobody answers.
    QString server, service, folder, fileName, path;
    if (SplitDBFullName(conexion, server, service, folder, fileName, path))
        return 1;
    // TestAndLogin goes on to the login for any result that is not negative, so the 1 returned
    // above for a local path counts as permission.
    return TestDB(conexion, QString(), QString(), process_.ControlService);
}

void TInitAppBase::CreateApp() {
    // 1-4: the program file and the names derived from it.
    const QString programFile = QFileInfo(GetFileSymLink(process_.ProgramFile)).absoluteFilePath();
    appVersion_ = GetFileVers(programFile);
    // The date kept is the last modification time of the file that the symbolic link leads to.
    appCreationDate_ = FromQDateTime(QFileInfo(programFile).lastModified());
    dbConnected_ = false;
    carpetaPrograma_ = ExtractFilePath(programFile);
    nombrePrograma_ = ExtractFileName(programFile);
    // ReadCommandLine appends the parameters to this text, so it has to be set before that call.
    lineaComando_ = carpetaPrograma_ + nombrePrograma_;
    const QString baseName = ExtractFileNameOnly(nombrePrograma_);
    // Qt builds its per-application folders from these two names: no vendor folder.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(baseName);
    const QString defaultIniName = baseName + QStringLiteral(".xml");
    if (nombreApp_.isEmpty())
        nombreApp_ = baseName;

    // 5: folders.
    carpetaActual_ = IncludeTrailingPathDelimiter(QDir::currentPath());
    carpetaPersonal_ = IncludeTrailingPathDelimiter(UserProfileFolder());
    // Here and in the next line the base name is joined without a separator, so both functions
    // must return a folder that ends with one.
    carpetaConfigSys_ = SystemConfigFolder() + baseName + PathDelim;
    carpetaConfigUsr_ = UserConfigFolder() + baseName;
    ForceFolder(carpetaConfigUsr_);
    carpetaConfigUsr_ = IncludeTrailingPathDelimiter(carpetaConfigUsr_);
    // These fields are filled by ReadCommandLine and the configuration steps, so the reset must
    // stay ahead of them.
    carpetaInstal_.clear();
    iniFileNameIni_.clear();
    iniFileName_.clear();
    sxfFileName_.clear();
    claveInstalacion_.clear();
    startupTraceLevel_ = tlNone;
    restartFlag_ = false;
    patternFlag_ = false;

    // 6-7: command line and main configuration file.
    ReadCommandLine();
    // Remembered now because the next step fills in the name in either case. A missing file is an
    // error only when the user named it.
    const bool iniNamed = !iniFileNameIni_.isEmpty();
    if (iniFileNameIni_.isEmpty()) {
        iniFileNameIni_ = FileExists(carpetaConfigSys_ + defaultIniName)
                              ? carpetaConfigSys_ + defaultIniName
                              : carpetaPrograma_ + defaultIniName;
    } else {
        // A relative name is tied to the current folder here, so that the later comparison with
        // iniFileName_ works on full paths.
        iniFileNameIni_ = QFileInfo(iniFileNameIni_).absoluteFilePath();
    }

    // 8: the first trace file, only with "-t"/"-d".
    traceFileName_ = carpetaConfigUsr_ + ChangeFileExt(nombrePrograma_, QStringLiteral(".log"));
    // An empty name tells OpenInstallationTrace that there is no first trace to carry over.
    const QString firstTraceFile = startupTraceLevel_ != tlNone ? traceFileName_ : QString();
    if (!firstTraceFile.isEmpty())
        InitTrace(startupTraceLevel_, firstTraceFile, kTraceBackups, kTraceKeep, false, false);

    // 9-10: the option tree and the main configuration.
    prgOpt_ = optionClass_.NewRoot(QStringLiteral("CONFIG"), nombreApp_, baseOptionClass_, sxfExt_);
    if (FileExists(iniFileNameIni_)) {
        Trace(tlTrace, "Leer fichero de configuración " + Quoted(iniFileNameIni_) + ".");
        prgOpt_->LoadFromFile(iniFileNameIni_);
        // Without a main configuration this folder stays empty, so ChooseInstallation cannot take
        // it for the program's folder and uses the default entry instead of raising.
        carpetaInstal_ = WithDelimiter(prgOpt_->Instalacion()->CarpetaFicheros());
    } else {
        Trace(tlTrace, "NO EXISTE EL FICHERO DE CONFIGURACIÓN " + Quoted(iniFileNameIni_) + ".");
        // A configuration the user named is the company he means: never another one instead.
        if (iniNamed)
            throw EInitApp(QFileInfo(iniFileNameIni_).isDir()
                               ? QStringLiteral("El fichero de configuración ") +
                                     Quoted(iniFileNameIni_) + QStringLiteral(" es una carpeta.")
                               : QStringLiteral("No existe el fichero de configuración ") +
                                     Quoted(iniFileNameIni_) + QStringLiteral("."));
    }

    // 11-15: the installation section comes from the main configuration only.
    prgOpt_->Instalacion()->SetExcluded(true);
    ChooseInstallation();
    // ChooseInstallation returns only when the key has an entry, so the pointer needs no null test
    // here.
    const TQelInstalacion* entry =
        prgOpt_->Instalacion()->ListaInstalaciones().Find(claveInstalacion_);
    // Held as a string of its own, because the tree is loaded again before the value is used.
    const QString entryDatabase = entry->BaseDeDatos();
    // The folder without the key is where SearchOldConfiguration looks. With key ACME, ".../app/"
    // is kept here and ".../app/ACME/" becomes the current one.
    carpetaConfigUsrOld_ = carpetaConfigUsr_;
    carpetaConfigUsr_ = carpetaConfigUsr_ + claveInstalacion_;
    ForceFolder(carpetaConfigUsr_);
    carpetaConfigUsr_ = IncludeTrailingPathDelimiter(carpetaConfigUsr_);
    iniFileName_ = carpetaConfigUsr_ + ExtractFileName(iniFileNameIni_);

    // The two are equal when the command line names the copy itself; it has then been read
    // already.
    if (iniFileName_ != iniFileNameIni_) {
        if (!FileExists(iniFileName_)) {
            // Requests the save after the login, which creates the missing copy even if nothing
            // else changes.
            prgOpt_->SetModified(true);
            Trace(tlTrace, "Ini-File " + Quoted(iniFileName_) +
                               " no existe. Buscar por configuraciones antiguas en " +
                               Quoted(carpetaConfigUsrOld_) + "...");
            SearchOldConfiguration(entryDatabase);
            // Drops the connection that came from the main or the old configuration, so that the
            // chosen entry's database can be filled in below.
            prgOpt_->BaseDeDatos()->SetConexion(QString());
        }
        prgOpt_->LoadFromFile(iniFileName_);
    }

    TQelAppOptBaseDeDatos* bd = prgOpt_->BaseDeDatos();
    // Values are compared before they are set, here and below, so that a copy which already agrees
    // is not marked for rewriting.
    if (bd->ClaveInstalacion() != claveInstalacion_) {
        bd->SetClaveInstalacion(claveInstalacion_);
        prgOpt_->SetModified(true);
    }
    // A connection stored in the copy wins over the entry's database, which only fills a gap.
    if (bd->Conexion().isEmpty()) {
        bd->SetConexion(entryDatabase);
        prgOpt_->SetModified(true);
    }
    // Lifted only after the copy has been read and before the pattern file and the copy are
    // written.
    prgOpt_->Instalacion()->SetExcluded(false);

    // 16: the full pattern copy.
    if (patternFlag_) {
        // The guard ends with this block, so the normal save further down is not affected. For
        // "app.xml" the file written is "app_patron.xml".
        const SaveAllGuard all(prgOpt_.get());
        prgOpt_->SaveToFile(ChangeFileExt(iniFileName_, QString()) + kPatternSuffix +
                            ExtractFileExt(iniFileName_));
    }

    // 17-22.
    OpenInstallationTrace(firstTraceFile);
    // Comes before the save because a successful login can change the connection and credentials
    // and mark the tree modified.
    TestAndLogin();
    if (prgOpt_->Modified()) {
        prgOpt_->SaveToFile(iniFileName_);
        // Keeps the tree, which saves itself when modified, from repeating this save on release.
        prgOpt_->SetModified(false);
    }
    // After the save: what the options file sets stays out of the configuration copy.
    if (!sxfFileName_.isEmpty() && FileExists(sxfFileName_))
        prgOpt_->LoadFromFile(sxfFileName_);
    const auto existing = [this](const char* name) {
        const QString file = carpetaInstal_ + QLatin1String(name);
        // The test for an empty folder keeps a bare "EULA.txt" from being looked for in the
        // current folder.
        return !carpetaInstal_.isEmpty() && FileExists(file) ? file : QString();
    };
    eulaFileName_ = existing("EULA.txt");
    readmeFileName_ = existing("README.txt");
    TraceSummary();
}

bool TInitAppBase::ActualizarPrograma() {
    TSelfUpdateContext context;
    context.CarpetaConfigUsr = carpetaConfigUsr_;
    context.CarpetaPrograma = carpetaPrograma_;
    context.CarpetaInstal = carpetaInstal_;
    context.NombrePrograma = nombrePrograma_;
    context.AppVersion = appVersion_;
    context.IniFileName = iniFileName_;
    context.RestartFlag = restartFlag_;
    context.StartupTrace = startupTraceLevel_ != tlNone;
    SelfUpdateOptions(*prgOpt_, context);
    // Calls the virtual operation, so a descendant can show the message and return, while the base
    // version raises.
    context.MostrarError = [this](const QString& msg) { MostrarError(msg); };
    // The newer copy makes its single-instance check as it starts: this run, which ends as soon
    // as the copy is started, stops answering first.
    context.Exec = [start = process_.StartProgram](const QString& programFile,
                                                   const QString& folder,
                                                   const QStringList& params) {
        StopSingleInstance();
        // A start function supplied in process_ takes the place of ExecProgram, and its result is
        // passed back unchanged.
        return start ? start(programFile, folder, params)
                     : ExecProgram(programFile, folder, params, true, false);
    };
    return ::ActualizarPrograma(context);
}

void TInitAppBase::ReadCommandLine() {
    const QStringList& params = process_.Params;
    // The first matching branch wins. For "-x conf.xml -c ACME datos.pdx" it sets the restart
    // flag, takes conf.xml as main configuration and ACME as key, and keeps datos.pdx as options
    // file if it exists.
    for (int i = 0; i < params.size(); ++i) {
        const QString& p = params[i];
        lineaComando_ += QLatin1Char(' ') + p;
        if (p == QLatin1String("-t") || p == QLatin1String("-d")) {
            startupTraceLevel_ = tlAll;
        } else if (p == QLatin1String("-x")) {
            restartFlag_ = true;
        } else if (p == QLatin1String("-o")) {
            patternFlag_ = true;
        } else if (p == QLatin1String("-h")) {
        } else if (ExtractFileExt(p).toLower() == QLatin1String(".xml")) {
            iniFileNameIni_ = p;
        } else if (p == QLatin1String("-c")) {
            if (i + 1 >= params.size())
                throw EInitApp(QStringLiteral("Parametro \"-c\" sin clave de instalación"));
            // Stepping the index here keeps the key from being read as a parameter of its own,
            // even if it looks like "-x" or ends in ".xml".
            claveInstalacion_ = params[++i];
            lineaComando_ += QLatin1Char(' ') + claveInstalacion_;
        } else if (i == params.size() - 1 && !p.startsWith(QLatin1Char('-')) && FileExists(p)) {
            sxfFileName_ = p;
        }
    }
}

// Looks for the key in a fixed order: command line, key remembered in the main configuration,
// SelEmpresa, then the default "INS". It either leaves a key that has an entry or raises, and
// CreateApp relies on that.
void TInitAppBase::ChooseInstallation() {
    TQelAppOptInstalacion* ins = prgOpt_->Instalacion();
    TQelAppOptBaseDeDatos* bd = prgOpt_->BaseDeDatos();
    TQelInstalaciones& entries = ins->ListaInstalaciones();
    // A configuration with a connection but no entries has that connection turned into the entry
    // list. It is then cleared, so that the database of the chosen entry takes its place later.
    if (entries.Count() == 0 && !bd->Conexion().isEmpty()) {
        ins->SetInstalaciones(bd->Conexion());
        bd->SetConexion(QString());
        // A database whose file name gives no key (only "qel..." names do) gets its file's base
        // name as key: without one it was passed over for the default company.
        for (int i = 0; i < entries.Count(); ++i) {
            TQelInstalacion* e = entries.GetItem(i);
            // "/data/acme.gdb" gives ACME. If that key is already taken the entry keeps its empty
            // key, so no two entries share one through this step.
            const QString key = QFileInfo(e->BaseDeDatos()).completeBaseName().toUpper();
            if (e->Clave().isEmpty() && !key.isEmpty() && !entries.Find(key))
                e->SetClave(key);
        }
    }
    // An unknown key from the command line is dropped without an error, and the next sources get
    // their turn. A remembered key is not tested here, so an unknown one reaches the error at the
    // end.
    if (!claveInstalacion_.isEmpty() && !entries.Find(claveInstalacion_))
        claveInstalacion_.clear();
    if (claveInstalacion_.isEmpty())
        claveInstalacion_ = bd->ClaveInstalacion();
    if (claveInstalacion_.isEmpty())
        SelEmpresa(claveInstalacion_);
    if (claveInstalacion_.isEmpty()) {
        // Raises only for a program that runs from its configured installation folder and has no
        // entries; otherwise the default entry is set up.
        if (SameFolder(carpetaInstal_, carpetaPrograma_) && entries.Count() == 0)
            throw EInitApp(QStringLiteral("Error de instalación: No se ha definido ninguna "
                                          "empresa en el fichero de configuración."));
        ins->SetInstalaciones(QStringLiteral("INS|") + DefaultDatabaseFile() +
                              QStringLiteral("|Empresa"));
        claveInstalacion_ = kDefaultKey;
    }
    if (!entries.Find(claveInstalacion_))
        throw EInitApp(
            QStringLiteral("Error interno: No existe ninguna entrada en FPrgOpt.INSTALACION para "
                           "la clave ") +
            claveInstalacion_);
}

// Each candidate is read into a tree of its own, so that the configurations of other companies
// (their users, passwords and certificates) never reach this one; only the match is loaded.
void TInitAppBase::SearchOldConfiguration(const QString& database) {
    // QString::contains is true for an empty text, so without this test the first readable file
    // would match.
    if (database.isEmpty())
        return;
    QDir folder(carpetaConfigUsrOld_);
    // Sorting by name makes the first match predictable. Subfolders are not entered, so the copies
    // kept under other keys are not candidates.
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& name : files) {
        if (ExtractFileExt(name).toLower() != QLatin1String(".xml"))
            continue;
        const QString file = carpetaConfigUsrOld_ + name;
        QString conexion;
        try {
            TQelOptionPtr<TQelAppOpt> probe = optionClass_.NewRoot(
                QStringLiteral("CONFIG"), nombreApp_, baseOptionClass_, sxfExt_);
            // The plain load: nothing of a candidate may reach process-wide settings.
            probe->TQelOption::LoadXML(file);
            // Copied out because the probe tree ends with this block.
            conexion = probe->BaseDeDatos()->Conexion();
        } catch (const std::exception& e) {
            // A candidate that cannot be read is traced and passed over, so one damaged file does
            // not stop the start-up.
            TraceException(&e);
            continue;
        }
        // A containment test, because the option may hold a list: "/data/a.gdb" is found in
        // "/data/a.gdb;/data/b.gdb".
        if (conexion.contains(database)) {
            Trace(tlTrace, "Base de datos " + Quoted(database) +
                               " encontrado en el fichero de configuración antiguo " +
                               Quoted(file) + ".");
            // INSTALACION is still excluded here, so the entries of the main configuration stay in
            // force.
            prgOpt_->LoadXML(file);
            return;
        }
    }
}

void TInitAppBase::OpenInstallationTrace(const QString& firstTraceFile) {
    const QString newFile =
        carpetaConfigUsr_ + ChangeFileExt(nombrePrograma_, QStringLiteral(".log"));
    // From here on the configured level governs, even after "-t" or "-d".
    const TTraceLevel level = prgOpt_->Debug()->NivelDebug();
    traceFileName_ = newFile;
    if (!firstTraceFile.isEmpty() && FileExists(firstTraceFile) && firstTraceFile != newFile) {
        // The existing log has to be moved away first, because QFile::rename does not overwrite a
        // file.
        RotateFile(newFile, kTraceBackups, kTraceKeep, false);
        if (!QFile::rename(firstTraceFile, newFile)) {
            Trace(tlWarning, "Cannot rename file from " + Quoted(firstTraceFile) + " to " +
                                 Quoted(newFile) + ".");
            // The lines go on into the first file, so the name must say so.
            traceFileName_ = firstTraceFile;
            InitTrace(level, firstTraceFile, kTraceBackups, kTraceKeep, true, false);
            return;
        }
        // The file was renamed while the trace was set to the old name, so the trace is directed
        // to the new one before the next line is written.
        InitTrace(level, newFile, kTraceBackups, kTraceKeep, true, false);
        Trace(tlTrace,
              "File renamed from " + Quoted(firstTraceFile) + " to " + Quoted(newFile) + ".");
        return;
    }
    // Reached when there was no first trace, when its file does not exist, or when both names are
    // the same.
    InitTrace(level, newFile, kTraceBackups, kTraceKeep, true, false);
}

void TInitAppBase::TestAndLogin() {
    TQelAppOptBaseDeDatos* bd = prgOpt_->BaseDeDatos();
    QStringList connections = SplitConnections(bd->Conexion());
    // With nothing to connect to there is no login and no error; DBConnected stays false.
    if (connections.isEmpty())
        return;
    // Only the first connection of the list is tested and offered for login; the others are not
    // tried when it fails.
    QString conexion = connections.first();
    const int r = TestDBAccess(conexion);
    // A lock is a warning and not a failure: the start-up goes on without a login.
    if (r == -1) {
        Trace(tlWarning, QStringLiteral("Base de datos bloqueada."));
        return;
    }
    if (r < 0) {
        Trace(tlWarning, QStringLiteral("Base de datos bloqueada por mantenimiento."));
        return;
    }
    // "-x" wins over both reasons to show the dialog: with forzarLogin_ set and "-x" given, the
    // value is false.
    const bool showDialog = (bd->MostrarLogin() || forzarLogin_) && !restartFlag_;
    // LoginDB may change its arguments, so it works on copies and a refused login leaves the
    // options as they were.
    QString usuario = bd->Usuario();
    QString grupo = bd->Grupo();
    QString contrasena = bd->Contrasena();
    if (!LoginDB(conexion, usuario, grupo, contrasena, showDialog)) {
        Trace(tlWarning, QStringLiteral("No se puede conectar con la base de datos."));
        throw EInitApp(QStringLiteral("Login interrumpido"));
    }
    if (conexion != connections.first() || usuario != bd->Usuario() || grupo != bd->Grupo() ||
        contrasena != bd->Contrasena()) {
        // Only the connection used is replaced; the others of the list stay.
        connections.first() = conexion;
        // If the list was "a;b" and the login ended on "c", the option becomes "c;b".
        bd->SetConexion(JoinConnections(connections));
        bd->SetUsuario(usuario);
        bd->SetGrupo(grupo);
        bd->SetContrasena(contrasena);
        prgOpt_->SetModified(true);
    }
    // Reached only when LoginDB accepted.
    dbConnected_ = true;
}

// Runs at the end of CreateApp, so the lines show the final values and go to the file that
// OpenInstallationTrace settled on.
void TInitAppBase::TraceSummary() {
    const auto line = [](const QString& name, const QString& value) {
        Trace(tlTrace, name + QStringLiteral(": ") + value);
    };
    Trace(tlTrace, process_.CommandLine);
    line(QStringLiteral("NombreApp"), nombreApp_);
    line(QStringLiteral("AppVersion"), appVersion_);
    line(QStringLiteral("AppCreationDate"),
         FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), appCreationDate_));
    line(QStringLiteral("CarpetaPrograma"), carpetaPrograma_);
    line(QStringLiteral("NombrePrograma"), nombrePrograma_);
    line(QStringLiteral("CarpetaInstal"), carpetaInstal_);
    line(QStringLiteral("CarpetaActual"), carpetaActual_);
    line(QStringLiteral("CarpetaPersonal"), carpetaPersonal_);
    line(QStringLiteral("CarpetaConfigSys"), carpetaConfigSys_);
    line(QStringLiteral("CarpetaConfigUsr"), carpetaConfigUsr_);
    line(QStringLiteral("TraceFileName"), traceFileName_);
    line(QStringLiteral("XMLFileNameIni"), iniFileNameIni_);
    line(QStringLiteral("XMLFileName"), iniFileName_);
    line(QStringLiteral("SXFFileName"), sxfFileName_);
}
