#pragma once
// Module qelselfupdate: the self-update at start-up. When the program runs from its installation
// folder and the company database (table EJECUTABLES) holds a newer version of it, a copy of the
// program in the per-installation user folder is brought up to date, the companion files are
// copied there from the installation folder, that copy is started with "-x" and this run ends.
//
// The start-up object's ActualizarPrograma fills a TSelfUpdateContext from its properties and
// options (SelfUpdateOptions reads the option part) and calls ActualizarPrograma below.
//
// Steps, in short (every step is traced):
//  - nothing at all (false) when developing, when started with "-x" or when the program folder is
//    not the installation folder;
//  - the database is asked for the program's row of EJECUTABLES (name matched
//    case-insensitively; a row with DEPENDE_DE_VERSION only once Z_CONTROL_VERSION holds that
//    revision); nothing (false) unless its version is newer than AppVersion;
//  - the copy in the start folder is refreshed when the start folder is the program's own
//    folder, holds no copy, or holds a copy whose version is older or cannot be read. When the
//    start folder is the program's own folder, the running file is first renamed aside to its
//    name + ".old" (a Linux name; the Windows build's ".old.exe" would replace the extension);
//  - the files of INSTALACION.FicherosCopiar missing or older in the start folder are copied;
//  - the copy is started with "-x", the configuration file and, when the start-up traces, "-d";
//    true.
// A failure while refreshing or copying is traced at tlError and shown with MostrarError as
// "Error al actualizar el ejecutable: <message>"; it does not stop the start of the copy. When
// the running file had been renamed aside, it is first renamed back (a half-done refresh is
// removed), so the program file is never missing at the next start. A database without the
// table EJECUTABLES has nothing newer. A program file in the database larger than the bound of
// ActualizarFichero (EProgFileTooLarge) is refused the same way (traced, shown, the running file
// put back), but then nothing is started and this run goes on (false). What raises to the caller:
// database connection failures, "No se puede copiar el programa <from> a <to>." (no copy in the
// start folder and the running program could not be copied there) and "Error al arrancar la
// aplicación actualizada.".

#include <QString>
#include <QStringList>
#include <functional>

class TQelAppOpt;

struct TSelfUpdateContext {
    // Start-up object properties.
    QString CarpetaConfigUsr;  // the start folder: where the updated copy lives
    QString CarpetaPrograma;   // the running program's folder
    QString CarpetaInstal;     // the configured installation folder
    QString NombrePrograma;    // the running program's file name, without folder
    QString AppVersion;        // the running program's version
    QString IniFileName;       // the per-installation configuration, passed to the copy
    bool RestartFlag = false;  // started with "-x"
    bool StartupTrace = false; // started with "-t" or "-d" (start-up trace level not tlNone)

    // Options (SelfUpdateOptions): DEBUG.Desarrollando, INSTALACION.FicherosCopiar and the
    // login of BASE_DE_DATOS.
    bool Desarrollando = false;
    QString FicherosCopiar; // ";"-separated, double quotes allowed
    QString Conexion;
    QString Usuario;
    QString Grupo;
    QString Contrasena;

    // Shows an error to the user (the start-up object's MostrarError). Called after the
    // recovery of a failed update; what it raises passes on. Empty: the trace line only.
    std::function<void(const QString& msg)> MostrarError;
    // Starts a program file in a folder; empty means ExecProgram (the folder prepended to a bare
    // name). Tests give their own to see the call without starting anything.
    std::function<bool(const QString& programFile, const QString& folder,
                       const QStringList& params)>
        Exec;
};

// Copies the options the self-update reads into `context`; a missing section leaves its values.
void SelfUpdateOptions(const TQelAppOpt& options, TSelfUpdateContext& context);

// True when an updated copy was started and this run must end; false when this run goes on.
bool ActualizarPrograma(const TSelfUpdateContext& context);
