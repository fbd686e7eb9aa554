/*
 * Brings one file of a local folder into line with its reference copy, taken from the EJECUTABLES
 * table or, failing that, from a source folder. ActualizarFichero finds both copies, compares
 * versions or dates, and replaces the local file when they differ. Stored content is size-checked,
 * unpacked and only then written through a temporary file, so a damaged copy never reaches the
 * local one. The same is then done for the files the table lists as depending on this one, all in
 * the same transaction.
 */
#include "dbutils/scripts/qelprogfiles.h"

#include "base/qelcompress.h"
#include "base/qelfileutils.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"
#include "platform/rtl/sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QStringList>

namespace {

// SQL code of an unknown table.
constexpr long kSqlCodeUnknownObject = -204;
// Dates closer than this count as the same file (file systems and copies round times).
constexpr qint64 kDateToleranceMs = 10 * 1000;

// What FindStored learns without reading the content: Binary is only the blob's identifier, and it
// has meaning only when BinaryNull is false. StoredSize is the packed size.
struct StoredFile {
    bool Found = false;
    QString Version;
    TDateTime Fecha = 0;
    TIBQuad Binary;
    bool BinaryNull = true;
    qint64 StoredSize = 0;
};

// Shared by the check on the packed size before reading and by the bound reached while unpacking.
[[noreturn]] void RefuseTooLarge(const QString& name) {
    throw EProgFileTooLarge(QStringLiteral("El fichero ") + name +
                            QStringLiteral(" guardado en la base de datos ocupa más de ") +
                            QString::number(kMaxFicheroPrograma / (1024 * 1024)) +
                            QStringLiteral(" MB sin comprimir: no se actualiza."));
}

// Lets the queries treat a database without the table as one without rows, while other database
// errors still reach the caller.
bool IsMissingTable(const EIBError& e) {
    return e.SQLCode() == kSqlCodeUnknownObject;
}

// In this format nn stands for minutes, because mm is already the month.
QString Stamp(TDateTime value) {
    return FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), value);
}

void Say(const QString& line) {
    Trace(tlTrace, line);
}

// The name part of a path given with either kind of folder delimiter.
QString NamePart(const QString& fileName) {
    // lastIndexOf gives -1 when a delimiter is absent, so a bare name is kept whole from position
    // 0. For C:\bin\app.exe the cut is 6 and the name starts at 7.
    const qsizetype cut =
        qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    return fileName.mid(cut + 1);
}

// The entry of `folder` that holds `name`: the file of that name, else the one file whose name
// differs only in case; empty when there is none.
QString ExistingEntry(const QString& folder, const QString& name) {
    if (folder.isEmpty() || name.isEmpty())
        return {};
    const QString dir = IncludeTrailingPathDelimiter(folder);
    // The exact name is tried first, so it wins even when other spellings of it exist in the
    // folder.
    if (QFileInfo(dir + name).isFile())
        return name;
    // Hidden and system files are listed too; otherwise an existing file could be taken for a
    // missing one.
    const QStringList entries =
        QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // With App.bin and APP.bin in the folder, asking for app.bin gives nothing, and the caller
    // then treats the file as absent.
    QString match;
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!match.isEmpty())
            return {}; // ambiguous: only the exact name will do
        match = entry;
    }
    return match;
}

TDateTime FileModified(const QString& path) {
    return FromQDateTime(QFileInfo(path).lastModified());
}

bool DatesDiffer(TDateTime a, TDateTime b) {
    // A difference of exactly 10 000 ms still counts as the same date; 10 001 ms does not.
    return qAbs(DateTimeToMilliseconds(a) - DateTimeToMilliseconds(b)) > kDateToleranceMs;
}

// No write permission for anyone: the Linux form of a read-only file.
bool IsReadOnlyFile(const QString& path) {
    const QFileDevice::Permissions perms = QFile::permissions(path);
    // A single write bit, whoever it belongs to, is enough for the file not to count as read-only.
    return !(perms & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

bool IsProgramImage(const QByteArray& content) {
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // the E of ELF is one. The two prefixes are those of Linux binaries and of scripts with an
    // interpreter line.
    return content.startsWith("\x7f"
                              "ELF") ||
           content.startsWith("#!");
}

// Execute permission wherever the file may be read.
void MakeExecutable(const QString& path) {
    QFileDevice::Permissions perms = QFile::permissions(path);
    // Execute follows read for each class of user, so mode 0640 becomes 0750 and others still get
    // nothing.
    if (perms & QFileDevice::ReadOwner)
        perms |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (perms & QFileDevice::ReadGroup)
        perms |= QFileDevice::ExeGroup;
    if (perms & QFileDevice::ReadOther)
        perms |= QFileDevice::ExeOther;
    // Only a warning, since the new content is already in place by now.
    if (!QFile::setPermissions(path, perms))
        Trace(tlWarning,
              QStringLiteral("No se ha podido marcar como ejecutable el fichero ") + path);
}

// Writes `content` under a temporary name in the target's folder and renames it over `path`,
// so `path` is never seen partly written. A valid `modified` becomes the file's time.
void WriteFileReplacing(const QString& path, const QByteArray& content, TDateTime modified,
                        bool setTime) {
    TAtomicFile file(path);
    // Throwing leaves the function before Commit, so the existing file at path is not replaced.
    const auto fail = [&](const QString& why) {
        throw EInOutError(QStringLiteral("No se puede escribir el fichero ") + path +
                          QStringLiteral(": ") + why);
    };
    if (!file.Open())
        fail(file.ErrorString());
    // The flush is part of the check: a full disk may show only when buffered data is handed to
    // the system.
    if (file.Device()->write(content) != content.size() || !file.Device()->flush())
        fail(file.Device()->errorString());
    // Set on the open temporary file: the file then appears with its final time.
    if (setTime &&
        !file.Device()->setFileTime(ToQDateTime(modified), QFileDevice::FileModificationTime))
        Trace(tlWarning, QStringLiteral("No se ha podido poner la fecha al fichero ") + path);
    if (!file.Commit())
        fail(file.ErrorString());
    // Done after the commit, because only then does path name the new file.
    if (IsProgramImage(content))
        MakeExecutable(path);
}

// Gzip, zlib or raw deflate, told by the first bytes; never more than the bound.
QByteArray Inflate(const QByteArray& stored, const QString& name) {
    QByteArray out;
    QString error;
    // Empty content skips the unpacker and counts as truncated. No error text is set in that case,
    // so the message below falls back to "sin datos".
    const TInflateResult result =
        stored.isEmpty() ? TInflateResult::Truncated
                         : InflateBounded(stored, out, cmGzipMem, kMaxFicheroPrograma, &error);
    if (result == TInflateResult::TooLarge)
        RefuseTooLarge(name);
    if (result != TInflateResult::Done) {
        if (error.isEmpty())
            error = QStringLiteral("sin datos");
        throw EZDecompressionError(QStringLiteral("El fichero ") + name +
                                   QStringLiteral(" guardado en la base de datos está dañado: ") +
                                   error);
    }
    return out;
}

void BindStatement(TIBSQL& sql, TIBTransaction* transaction, const QString& text) {
    // A null transaction gives a null database here instead of being dereferenced.
    sql.SetDatabase(transaction ? transaction->DefaultDatabase() : nullptr);
    sql.SetTransaction(transaction);
    sql.SetSQLText(text);
}

// Expects the name already in upper case, since the query upper-cases only the column. The server
// computes octet_length, which gives the size without fetching the blob.
StoredFile FindStored(TIBTransaction* transaction, const QString& upperName) {
    StoredFile row;
    TIBSQL sql;
    BindStatement(sql, transaction,
                  QStringLiteral("select EJEC_VERSION, EJEC_FECHA, EJEC_BINARY, "
                                 "octet_length(EJEC_BINARY) as TAMANO from EJECUTABLES where "
                                 "upper(EJEC_NOMBRE) = :NOMBRE"));
    try {
        sql.ParamByName(QStringLiteral("NOMBRE")).SetAsString(upperName);
        sql.ExecQuery();
    } catch (const EIBError& e) {
        // Returns the row with Found still false, which the caller handles like a name that is not
        // in the table.
        if (IsMissingTable(e))
            return row;
        throw;
    }
    // Only the first row is used if several names differ only in case.
    if (!sql.Eof()) {
        row.Found = true;
        row.Version = sql.FieldByName(QStringLiteral("EJEC_VERSION")).AsString();
        row.Fecha = sql.FieldByName(QStringLiteral("EJEC_FECHA")).AsDateTime();
        TIBXSQLVAR& binary = sql.FieldByName(QStringLiteral("EJEC_BINARY"));
        row.BinaryNull = binary.IsNull();
        if (!row.BinaryNull) {
            row.Binary = binary.AsQuad();
            row.StoredSize = sql.FieldByName(QStringLiteral("TAMANO")).AsInt64();
        }
    }
    sql.Close();
    return row;
}

// Collects all the names and closes the cursor before returning, so no query is open while the
// caller updates each dependent.
QStringList FindDependents(TIBTransaction* transaction, const QString& upperName) {
    QStringList names;
    TIBSQL sql;
    BindStatement(sql, transaction,
                  QStringLiteral("select EJEC_NOMBRE from EJECUTABLES where upper(DEPENDE_DE) = "
                                 ":NOMBRE order by EJEC_NOMBRE"));
    try {
        sql.ParamByName(QStringLiteral("NOMBRE")).SetAsString(upperName);
        sql.ExecQuery();
    } catch (const EIBError& e) {
        if (IsMissingTable(e))
            return names;
        throw;
    }
    for (; !sql.Eof(); sql.Next())
        names << sql.Fields(0).AsString();
    sql.Close();
    return names;
}

} // namespace

// Decides from the version or date whether the local file must change, replaces it and then
// handles its dependents. The result is 0 whenever it returns; refusals and database failures
// leave as exceptions.
qint32 ActualizarFichero(const QString& fileName, const QString& sourceFolder,
                         const QString& localFolder, TIBTransaction* transaction,
                         bool ignoreDatabase, bool noDependents) {
    const QString name = NamePart(fileName);
    const QString upperName = name.toUpper();
    const QString localDir = IncludeTrailingPathDelimiter(localFolder);
    const QString sourceEntry = ExistingEntry(sourceFolder, name);
    // An existing local file keeps its own spelling, so that file is replaced instead of a second
    // one appearing beside it with different case. A new file takes the source folder's spelling,
    // or else the requested one.
    QString localName = ExistingEntry(localFolder, name);
    const bool localExists = !localName.isEmpty();
    if (!localExists)
        localName = sourceEntry.isEmpty() ? name : sourceEntry;
    const QString localPath = localDir + localName;

    // The calls for dependents place their own guards on this same transaction, which is already
    // active by then.
    TTransactionGuard guard(transaction, TACommit);

    const QString localVersion = localExists ? GetFileVers(localPath) : QString();
    Say(QStringLiteral("Versión de ") + localPath + QStringLiteral(": ") + localVersion);
    // Stands for "no file" in the trace. It also remains when a local version was read, but then
    // the comparison goes by version and never uses this date.
    TDateTime localDate = EncodeDate(1900, 1, 1);
    if (localVersion.isEmpty()) {
        Say(QStringLiteral("El fichero actual no existe o no lleva información de versión."));
        if (localExists)
            localDate = FileModified(localPath);
        Say(QStringLiteral("Fecha del fichero local (01/01/1900=no existe): ") + Stamp(localDate));
    }

    Say(QStringLiteral("Abrir la tabla EJECUTABLES..."));
    StoredFile row = FindStored(transaction, upperName);
    if (row.Found)
        Say(QStringLiteral("...tabla EJECUTABLES abierto"));
    else
        Say(QStringLiteral("...tabla EJECUTABLES *NO* abierto (o no existe el ejecutable ") +
            upperName);
    // Only the result is dropped: the table is still queried and its state traced, and the source
    // folder becomes the reference.
    if (ignoreDatabase)
        row.Found = false;

    const QString sourcePath = sourceEntry.isEmpty()
                                   ? QString()
                                   : IncludeTrailingPathDelimiter(sourceFolder) + sourceEntry;
    const bool haveOther = row.Found || !sourcePath.isEmpty();
    if (haveOther) {
        // A database row takes precedence over the source folder, whose file is examined only when
        // there is no row.
        const QString otherVersion = row.Found ? row.Version : GetFileVers(sourcePath);
        const TDateTime otherDate = row.Found ? row.Fecha : FileModified(sourcePath);
        bool replace;
        // A version on either side decides by version: a copy whose version cannot be read is
        // then replaced rather than judged by its date.
        if (!localVersion.isEmpty() || !otherVersion.isEmpty()) {
            Say(QStringLiteral("Versión fichero local: ") + localVersion +
                QStringLiteral(" / Versión fichero servidor: ") + otherVersion);
            // Any difference counts, not just a newer version: local 2.1 against stored 2.0 is
            // replaced by 2.0. A missing local file has an empty version and so differs as well.
            replace = localVersion != otherVersion;
        } else {
            Say(QStringLiteral("Fecha fichero local: ") + Stamp(localDate) +
                QStringLiteral(" / Fecha fichero servidor: ") + Stamp(otherDate));
            // Reached when neither side has a version. A missing local file is replaced whatever
            // the reference date is.
            replace = !localExists || DatesDiffer(localDate, otherDate);
        }

        if (replace) {
            // The folder itself must be writable, because the new content is created in it under a
            // temporary name and then renamed.
            if (!IsFolderWritable(localFolder))
                throw Exception(
                    QStringLiteral("NO SE PUEDE ACTUALIZAR EL EJECUTABLE EN LA CARPETA ") +
                    localFolder + QStringLiteral("."));
            // Needs its own test: on Linux a rename depends on the folder's permissions and would
            // replace a read-only file without complaint.
            if (localExists && IsReadOnlyFile(localPath))
                throw Exception(QStringLiteral("NO SE PUEDE ACTUALIZAR EL FICHERO ") + upperName +
                                QStringLiteral(" PORQUE ALGUIEN LO ESTÀ USANDO."));
            bool copied = true;
            if (row.Found) {
                Say(QStringLiteral("Copiar fichero de bd..."));
                // Not even read when it is larger stored than it may be unpacked.
                if (row.StoredSize > kMaxFicheroPrograma)
                    RefuseTooLarge(upperName);
                // A null blob becomes empty content, which Inflate rejects, so a row without
                // content cannot blank the local file.
                const QByteArray stored = row.BinaryNull ? QByteArray()
                                                         : ReadBlob(transaction->DefaultDatabase(),
                                                                    transaction, row.Binary);
                // Inflate finishes before the writing starts, so damaged content leaves the local
                // file as it was. The file takes the row's date, so the next comparison by date
                // finds both equal.
                WriteFileReplacing(localPath, Inflate(stored, upperName), row.Fecha, true);
            } else {
                Say(QStringLiteral("Copiar fichero de carpeta..."));
                try {
                    QFile source(sourcePath);
                    if (!source.open(QIODevice::ReadOnly))
                        throw EInOutError(QStringLiteral("No se puede leer el fichero ") +
                                          sourcePath + QStringLiteral(": ") + source.errorString());
                    WriteFileReplacing(localPath, source.readAll(), 0, false);
                } catch (const Exception& e) {
                    // A failed copy from the folder is traced and the work goes on with the
                    // dependents, whereas a failed copy from the database ends the call with an
                    // exception.
                    copied = false;
                    Trace(tlError, QStringLiteral("No se ha podido copiar el fichero ") +
                                       sourcePath + QStringLiteral(" a ") + localPath +
                                       QStringLiteral(": ") + e.Message());
                }
            }
            if (copied)
                Say(QStringLiteral("...copiado"));
        }
    }

    // Dependents are checked even when this file needed no change. The nested calls pass true for
    // noDependents, so only one level is followed, and two files that depend on each other cannot
    // cause endless recursion.
    if (!noDependents) {
        const QStringList dependents = FindDependents(transaction, upperName);
        for (const QString& dependent : dependents)
            ActualizarFichero(dependent, sourceFolder, localFolder, transaction, ignoreDatabase,
                              true);
    }
    // Skipped when an exception leaves the function, so the normal end of the transaction happens
    // only after the file and its dependents have been handled.
    guard.Finish();
    return 0;
}
