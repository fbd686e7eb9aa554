#pragma once
// Files, folders, program versions and the machine: the stateless routines the start-up, the
// self-update and the administration tools share. They run on the calling thread.
//
// Program file versions. Linux program files carry no version resource, so a program states its
// version in its own bytes: the marker "QELVO_FILE_VERSION=" followed by the version text and a
// NUL byte, anywhere in the file. GetFileVers scans a file for it; the first marker followed by
// 1 to 64 printable ASCII characters (no blank) and a NUL gives the version. In a 64-bit ELF
// program the read-only data sections, where a compiled-in text lies, are searched first, so that
// a large program is not read whole; the rest of the file only when they hold no version. A
// program embeds its version once, at namespace scope of one of its source files:
//
//     QEL_EMBED_FILE_VERSION(QELVO_VERSION)
//
// QELVO_VERSION is the build's version text (the project version, given as a compile
// definition); QELVO_VERSION_DEFAULT stands in when the build does not define it.

#include "platform/rtl/dateutils.h"

#include <QByteArray>
#include <QChar>
#include <QIODevice>
#include <QString>
#include <memory>

#define QELVO_VERSION_DEFAULT "0.0.0"
#ifndef QELVO_VERSION
#define QELVO_VERSION QELVO_VERSION_DEFAULT
#endif

// `used` keeps the otherwise unreferenced text in the object file, so the linker keeps it too.
#define QEL_EMBED_FILE_VERSION(versionText)                                                        \
    [[gnu::used]] static const char qelEmbeddedFileVersion[] = "QELVO_FILE_VERSION=" versionText;

// The version text embedded in `fileName` (see above). A missing or unreadable file, or one
// without the marker, gives the empty text and the tlWarning trace line
// GetFileVers: El fichero "<fileName>" no lleva información de versión.
QString GetFileVers(const QString& fileName);

// Compares two dotted version texts part by part from the left, each part read as an integer:
// -1 when `a` is older, 1 when newer, 0 when every part compared was equal (comparison stops
// when either text runs out: "1.2" and "1.2.3" give 0); -2 when a part is not an integer or
// either text is empty.
int CompareVersions(const QString& a, const QString& b);

// Moves an existing `fileName` aside into one of `keepCount` numbered backups named after
// `pattern` (its first "%" is the number; one is appended when it has none), added to the file
// name or, with `changeExt`, in place of its extension: ".old%" and 10 give x.old0 .. x.old9.
// The first free number is taken; when all are taken the backup with the oldest date stamp is
// replaced (the lower number on equal stamps). keepCount <= 0 moves the file to the pattern
// without "%". Nothing when the file does not exist; failed renames are ignored.
void RotateFile(const QString& fileName, const QString& pattern, int keepCount, bool changeExt);

// The file's last modification as a local date and time, truncated to two seconds; 0 when the
// file does not exist.
TDateTime GetFileDateTime(const QString& fileName);

// The integer before the first "_" of the file-name part of `path` ("/x/12_report.txt" gives
// 12); -1 when there is no "_" or the text before it is not an integer.
int FileNameNumber(const QString& path);

// The target of the symbolic link `fileName` (one level, as an absolute path); `fileName`
// itself when it is not a link. Traced at tlTrace.
QString GetFileSymLink(const QString& fileName);

// True when a file can be created in `folder`: an empty probe file "qelvotmp_<n>" (the first
// free n from 0) is created and deleted again. Never raises.
bool IsFolderWritable(const QString& folder);

// Creates the folder `path` and any missing parents; true when it exists afterwards.
bool ForceFolder(const QString& path);

// Joins two folder paths with `delim` (QChar(0) means "\"). With "/" every "\" of both parts
// becomes "/", with "\" every "/" becomes "\". One trailing `delim` is dropped from `a` and then,
// when `a` is not empty, one leading `delim` from `b`. Gives a + delim + b, or the non-empty one.
// Traced at tlTrace.
QString JoinFolders(const QString& a, const QString& b, QChar delim);

// Opens a stream by name; the caller owns it. Empty name: none. "std_output", "std_error" and
// "std_input" (any case) are the process's standard handles (left open when the stream goes).
// Any other name is a file: with `forWriting` created or emptied, else opened for reading.
// Linux has no share modes: other processes may open the file meanwhile.
// Raises EFCreateError / EFOpenError when the file cannot be opened.
std::unique_ptr<QIODevice> OpenStdOrFileStream(const QString& name, bool forWriting);

// The full file name of a loaded module given by its dlopen handle (dlopen(nullptr) is the
// program itself); empty for nullptr or when it cannot be told.
QString GetModuleFileNameStr(void* module);

// Writes `s` as UTF-8 (or the bytes as they are) at the stream's position; nothing when
// `stream` is null or the text empty. Raises EStreamError when not all bytes are written.
void WriteStringToStream(const QString& s, QIODevice* stream);
void WriteStringToStream(const QByteArray& bytes, QIODevice* stream);

// The user's login name and the machine's name (see qelsystem.h for where they come from).
QString GetEnvUserName();
QString GetWinComputerName();
