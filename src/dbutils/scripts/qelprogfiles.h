#pragma once
// Module qelprogfiles (part of the database utilities): program files kept in the company
// database, table EJECUTABLES (db/013_ejecutables.sql), brought to a local folder.
//
// ActualizarFichero compares the local copy of one file with its row of EJECUTABLES (or, when
// the database is ignored or has no row, with a copy in a source folder) and replaces the local
// copy when they differ; then, unless `noDependents`, it does the same for every file whose
// DEPENDE_DE names this one (one level: dependents of dependents are not followed).
//
// Names. Only the name part of `fileName` counts. EJEC_NOMBRE and DEPENDE_DE are matched
// case-insensitively (the schema keeps them upper case). Linux file names are case-sensitive, so
// the local and the source copy are the file of that name in their folder, or else the one
// entry there whose name differs only in case; a dependent with no copy anywhere is written
// under its name as stored (upper case).
//
// Comparison. By version when the local copy or the other copy states a version (GetFileVers
// for files, EJEC_VERSION for the row): any difference replaces, so a local copy whose version
// cannot be read is replaced, and so is a newer local copy. Only when neither states a version
// are the dates compared: the local copy is replaced when missing or when its modification time
// and the other date (EJEC_FECHA, or the source file's time) are more than 10 seconds apart.
//
// Replacing. The local folder must be writable and the local copy must not be read-only (no
// write permission bit at all); else "NO SE PUEDE ACTUALIZAR EL EJECUTABLE EN LA CARPETA
// <folder>." or "NO SE PUEDE ACTUALIZAR EL FICHERO <NAME> PORQUE ALGUIEN LO ESTÀ USANDO." is
// raised (Exception) and nothing is touched. The new content goes to a temporary file in the
// local folder which is then renamed over the local copy, so the local copy is always either
// the old file or the whole new one (a damaged blob raises EZDecompressionError, a failed write
// or rename EInOutError, and the old file stays). A copy from the database gets EJEC_FECHA as
// its modification time. A program (ELF image or "#!" script) gets the execute permission
// wherever it has the read permission. A failed copy from the source folder is traced at
// tlError and not raised.
//
// Size. A stored file whose content is larger than kMaxFicheroPrograma bytes (stored or unpacked)
// is refused with EProgFileTooLarge, "El fichero <NAME> guardado en la base de datos ocupa más de
// 256 MB sin comprimir: no se actualiza.", before anything is written: a row that unpacks to
// gigabytes would otherwise fill the memory and the disk of every workstation at every start.
// The unpacking stops at the bound, so it never holds more than that.
//
// The transaction's default database is used; an inactive transaction is started and committed
// again. A database without the table EJECUTABLES has no rows; other database errors pass on.
// Every step is traced at tlTrace. The result is always 0 (the outcome is not returned: the
// caller reads the file's version again).

#include "platform/rtl/exceptions.h"

#include <QString>
#include <QtGlobal>

class TIBTransaction;

QEL_DECLARE_EXCEPTION(EProgFileTooLarge, Exception)

// The largest program file taken from the database, in bytes.
constexpr qint64 kMaxFicheroPrograma = qint64(256) * 1024 * 1024;

qint32 ActualizarFichero(const QString& fileName, const QString& sourceFolder,
                         const QString& localFolder, TIBTransaction* transaction,
                         bool ignoreDatabase, bool noDependents);
