/*
 * Checks in the database whether a newer build of the running program exists, brings it into the
 * start folder (CarpetaConfigUsr) and starts it from there. SelfUpdateOptions fills the context
 * with the connection data and the companion file list, so it has to run before
 * ActualizarPrograma. That function passes through a guard, a version query, the refresh of the
 * program and its companion files, and the launch. Errors during the refresh are caught, traced
 * and undone where possible; errors from the connection, the last-resort copy or the launch reach
 * the caller.
 */
#include "startup/qelselfupdate.h"

#include "base/qelfileutils.h"
#include "base/qelsystem.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/scripts/qelprogfiles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "startup/qelappopt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// SQL code of an unknown table.
constexpr long kSqlCodeUnknownObject = -204;

// Appended to the running program's name while it is moved aside.
const QString kOldSuffix = QStringLiteral(".old");

void Say(const QString& line) {
    Trace(tlTrace, line);
}

QString Flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString Folder(const QString& path) {
    return IncludeTrailingPathDelimiter(path);
}

// Linux paths are case-sensitive: the same folder is the same cleaned path.
bool SameFolder(const QString& a, const QString& b) {
    // The comparison is on text after cleaning, so "/opt/app" and "/opt/app/" match, while a
    // symbolic link and its target count as different folders.
    return QDir::cleanPath(Folder(a)) == QDir::cleanPath(Folder(b));
}

// False for a directory of that name as well as for a missing path.
bool IsFile(const QString& path) {
    return QFileInfo(path).isFile();
}

// The database objects of one call, released whatever happens.
struct DBObjects {
    // Null until CreateDBComponents fills them, so the destructor has defined values even when
    // creation throws halfway.
    TIBDatabase* Database = nullptr;
    TIBTransaction* Transaction = nullptr;
    TIBSQL* Query = nullptr;
    DBObjects() = default;
    // A copy would release the same three objects a second time.
    DBObjects(const DBObjects&) = delete;
    DBObjects& operator=(const DBObjects&) = delete;
    ~DBObjects() {
        // Users go before what they use: the query, then its transaction, then the connection.
        FreeDBComponent(Query);
        FreeDBComponent(Transaction);
        FreeDBComponent(Database);
    }
};

// Puts the running program back under its name after a failed refresh: whatever the refresh left
// under that name goes first. False (traced) when the program could not be put back.
bool RestoreProgram(const QString& start, const QString& name, const QString& oldName) {
    const QString program = start + name;
    const QString aside = start + oldName;
    // QFile::rename does not overwrite, so the name must be free first. This also discards a
    // complete new program when a later step, such as a companion file, failed.
    if (QFileInfo::exists(program) && !QFile::remove(program)) {
        Trace(tlError, QStringLiteral("No se puede borrar el programa ") + program);
        return false;
    }
    // On failure the program stays under its aside name, and the caller keeps that name in runName
    // to copy from it later.
    if (!QFile::rename(aside, program)) {
        Trace(tlError,
              QStringLiteral("No se puede renombrar el programa ") + aside + QStringLiteral("."));
        return false;
    }
    Say(QStringLiteral("Programa restaurado: ") + aside + QStringLiteral("->") + program);
    return true;
}

// Copies the listed companion files that are missing or older in the start folder.
void CopyCompanionFiles(const TSelfUpdateContext& context, const QString& start) {
    // A working copy, because the context is const and the loop uses the list up token by token.
    QString rest = context.FicherosCopiar;
    QString file;
    while (GetTokenS(rest, file, QStringLiteral(";"), QLatin1Char('"'))) {
        // With an empty entry, source and target would be the two folders themselves.
        if (file.isEmpty())
            continue;
        const QString source = Folder(context.CarpetaInstal) + file;
        const QString target = start + file;
        // A listed file that the installation folder lacks is skipped without a trace and does not
        // fail the refresh.
        if (!IsFile(source))
            continue;
        const bool targetExists = QFileInfo::exists(target);
        // Equal times count as current: a source of 10:00 against a target of 10:00 is skipped,
        // one of 10:01 is copied.
        if (targetExists && QFileInfo(source).lastModified() <= QFileInfo(target).lastModified())
            continue;
        // An entry may carry a subfolder, such as "docs/a.txt", so the folder is made for the
        // target and not just for start.
        ForceFolder(ExtractFilePath(target));
        if (targetExists) {
            Trace(tlWarning,
                  QStringLiteral("El fichero ") + file +
                      QStringLiteral(" ya existe en el destino. Se borra antes de copiarlo."));
            // QFile::copy refuses an existing target, so the old file has to go first.
            if (!QFile::remove(target))
                throw EInOutError(QStringLiteral("No se puede borrar el fichero ") + target +
                                  QStringLiteral("."));
        }
        // An error ends the whole list; files copied before it stay, and ActualizarPrograma treats
        // the refresh as failed.
        if (!QFile::copy(source, target))
            throw EInOutError(QStringLiteral("No se puede copiar el fichero ") + source +
                              QStringLiteral(" a ") + target + QStringLiteral("."));
        Trace(tlInfo, QStringLiteral("Fichero copiado: ") + source + QStringLiteral("->") + target);
    }
}

} // namespace

// A section whose pointer is null leaves its context fields as the caller set them.
void SelfUpdateOptions(const TQelAppOpt& options, TSelfUpdateContext& context) {
    if (const auto* debug = options.Debug())
        context.Desarrollando = debug->Desarrollando();
    if (const auto* instalacion = options.Instalacion())
        context.FicherosCopiar = instalacion->FicherosCopiar();
    if (const auto* bd = options.BaseDeDatos()) {
        context.Conexion = bd->Conexion();
        context.Usuario = bd->Usuario();
        context.Grupo = bd->Grupo();
        context.Contrasena = bd->Contrasena();
    }
}

// Returns true when the program in the start folder was launched, false when the current process
// should carry on. It throws when the launch fails.
bool ActualizarPrograma(const TSelfUpdateContext& context) {
    const QString start = Folder(context.CarpetaConfigUsr);
    const QString name = context.NombrePrograma;
    // The name under which the running program's file can be found; it differs from name while the
    // file is moved aside.
    QString runName = name;

    Say(QStringLiteral("Actualizar programa..."));
    bool newerInDatabase = false;
    // The database's program was refused (too large): nothing of it is written or started.
    bool refused = false;
    // The update goes on only for a program running from the installation folder that was not
    // started by itself and is not in development mode.
    if (context.Desarrollando || context.RestartFlag ||
        !SameFolder(context.CarpetaInstal, context.CarpetaPrograma)) {
        Say(QStringLiteral("...salir, porque estamos desarrollando (") +
            Flag(context.Desarrollando) +
            QStringLiteral("), hemos sido llamado por nosotros mismos (") +
            Flag(context.RestartFlag) + QStringLiteral("), nuestra carpeta (") +
            context.CarpetaPrograma + QStringLiteral(") es distinta a la de instalación (") +
            context.CarpetaInstal + QStringLiteral(")"));
        return false;
    }

    {
        // This block ends the connection before the new program is started.
        DBObjects db;
        CreateDBComponents(context.Conexion, context.Usuario, context.Grupo, context.Contrasena,
                           db.Database, db.Transaction, db.Query, true, true, false);
        // The left join drops a program whose required version is not in Z_CONTROL_VERSION: with
        // DEPENDE_DE_VERSION null the row counts, with a name not found there it does not.
        db.Query->SetSQLText(QStringLiteral(
            "select a.EJEC_NOMBRE, a.EJEC_VERSION from EJECUTABLES a left join Z_CONTROL_VERSION b "
            "on a.DEPENDE_DE_VERSION = b.NOMBRE where upper(a.EJEC_NOMBRE) = :ejecNombre and "
            "((a.DEPENDE_DE_VERSION is null) or (b.NOMBRE is not null)) "));
        bool haveRow = false;
        try {
            // Upper-cased to match the upper() in the query, so the case of the stored name does
            // not matter.
            db.Query->ParamByName(QStringLiteral("ejecNombre")).SetAsString(name.toUpper());
            db.Query->ExecQuery();
            haveRow = !db.Query->Eof();
        } catch (const EIBError& e) {
            // A database without the program table has nothing newer to offer.
            if (e.SQLCode() != kSqlCodeUnknownObject)
                throw;
            // haveRow stays false, so the flow goes on to the commit and returns false.
            Trace(tlWarning, QStringLiteral("Actualizar: ") + e.Message());
        }
        const QString dbVersion =
            haveRow ? db.Query->FieldByName(QStringLiteral("EJEC_VERSION")).AsString() : QString();

        // Equal versions, or a running program newer than the database's, lead to no update.
        if (haveRow && CompareVersions(context.AppVersion, dbVersion) == -1) {
            Say(QStringLiteral("La versión en la base de datos es más nueva que la mía."));
            newerInDatabase = true;

            const bool ownFolder = SameFolder(start, context.CarpetaPrograma);
            // In its own folder the file to replace is the running program, already known to be
            // older, so its version need not be read again.
            bool copy = ownFolder || !IsFile(start + name);
            if (!copy) {
                // A copy whose version cannot be read is refreshed too.
                const QString startVersion = GetFileVers(start + name);
                // With 5.3 in the database, a start folder copy at 5.2 is refreshed; one at 5.3 is
                // left alone and just launched.
                copy = startVersion.isEmpty() || CompareVersions(startVersion, dbVersion) == -1;
                if (copy)
                    Say(QStringLiteral("La versión en la base de datos es más nueva que la de la "
                                       "carpeta de arranque (") +
                        start + QStringLiteral(")."));
                else
                    Say(QStringLiteral("El ejecutable de la carpeta de arranque (") + start +
                        QStringLiteral(") es actual."));
            }

            if (copy) {
                bool renamed = false;
                bool failed = false;
                QString failure;
                try {
                    if (ownFolder) {
                        // Moving the file frees its name for the new program, while the running
                        // process keeps the file it has open.
                        runName = name + kOldSuffix;
                        // A file left by an earlier refresh would make the rename below fail.
                        if (QFileInfo::exists(start + runName) && !QFile::remove(start + runName))
                            throw Exception(QStringLiteral("No se puede borrar el programa ") +
                                            start + runName);
                        if (!QFile::rename(start + name, start + runName))
                            throw Exception(QStringLiteral("No se puede renombrar el programa ") +
                                            start + name + QStringLiteral("."));
                        // Set only after the rename succeeded, so an earlier error does not make
                        // RestoreProgram delete a program that never moved.
                        renamed = true;
                    } else {
                        ForceFolder(start);
                    }
                    ActualizarFichero(name, QString(), start, db.Transaction, false, true);
                    // Success is judged by the file being there, not just by the call returning.
                    if (!IsFile(start + name))
                        throw Exception(QStringLiteral("No se ha podido actualizar el programa ") +
                                        start + name + QStringLiteral("."));
                    CopyCompanionFiles(context, start);
                } catch (const EProgFileTooLarge& e) {
                    // Caught apart from the other errors because it also rules out the launch
                    // further down.
                    failed = true;
                    refused = true;
                    failure = e.Message();
                } catch (const Exception& e) {
                    failed = true;
                    failure = e.Message();
                } catch (const std::exception& e) {
                    failed = true;
                    failure = QString::fromLocal8Bit(e.what());
                }
                if (failed) {
                    // The program file must be there at the next start: put the running one back.
                    // If that fails it stays aside and is copied back under its name below.
                    if (!renamed || RestoreProgram(start, name, runName))
                        runName = name;
                    const QString message =
                        QStringLiteral("Error al actualizar el ejecutable: ") + failure;
                    Trace(tlError, message);
                    // The callback is optional; the trace above is written either way.
                    if (context.MostrarError)
                        context.MostrarError(message);
                }
            }
        }

        db.Query->Close();
        // Reached also when the program table is missing or the refresh failed, since those errors
        // were caught above.
        db.Transaction->Commit();
    }

    if (!newerInDatabase) {
        Say(QStringLiteral("Actualizar: No tenemos que hacer nada, seguimos funcionando."));
        return false;
    }
    if (refused) {
        Say(QStringLiteral("Actualizar: el programa de la base de datos no se toma, seguimos con "
                           "el actual."));
        return false;
    }

    // The file can be missing when the refresh failed in a separate start folder or the program
    // could not be put back. In the latter case runName still ends in ".old", so the copy is taken
    // from the file moved aside.
    if (!IsFile(start + name)) {
        const QString from = Folder(context.CarpetaPrograma) + runName;
        ForceFolder(start);
        if (!QFile::copy(from, start + name))
            throw Exception(QStringLiteral("No se puede copiar el programa ") + from +
                            QStringLiteral(" a ") + start + name + QStringLiteral("."));
    }

    // Each argument is its own list item, so a path with spaces needs no quotes; those in the
    // trace below are for reading.
    QStringList params{QStringLiteral("-x"), context.IniFileName};
    if (context.StartupTrace)
        params << QStringLiteral("-d");
    Say(QStringLiteral("Arrancando: ") + start + name + QStringLiteral(" -x \"") +
        context.IniFileName + QStringLiteral("\"") +
        (context.StartupTrace ? QStringLiteral(" -d") : QString()));
    // A caller-supplied Exec takes the place of the real process start.
    const bool started = context.Exec ? context.Exec(name, start, params)
                                      : ExecProgram(name, start, params, true, false);
    if (!started)
        throw Exception(QStringLiteral("Error al arrancar la aplicación actualizada."));
    return true;
}
