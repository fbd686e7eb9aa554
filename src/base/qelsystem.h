#pragma once
// Services at the edge of the operating system: whether a server name denotes this machine,
// starting a program, numbered temporary files, the last system error as an exception, and the
// few places where a Windows notion gets its Linux counterpart.

#include <QString>
#include <QStringList>

// --- Platform choices (one place each, so another platform can swap them) --------------------

// The machine's name: the host name.
QString ComputerName();
// The user's login name: USERNAME when set, else USER.
QString UserName();
// The system's text for an error number (errno), in the user's language.
QString SystemErrorText(int code);
// The user's profile folder: the home folder, without a trailing "/".
QString UserProfileFolder();
// The machine-wide configuration folder (the last XDG configuration folder, /etc/xdg), with a
// trailing "/".
QString SystemConfigFolder();
// The user's own configuration folder (XDG, ~/.config), with a trailing "/".
QString UserConfigFolder();
// The running program's file, symbolic links resolved.
QString ProgramFileName();
// The program's folder (of ProgramFileName), with a trailing "/".
QString ProgramFolder();
// Where the external signing program's command-line tool is found when the configuration names
// none: the command "autofirma" on the PATH, then its folder under /usr/lib or /opt, then the
// stand-in "qelautofirma" beside this program; empty when none is there.
QString DefaultSigningToolPath();

// --- Services --------------------------------------------------------------------------------

// True when `server` (a host name or an address) is this machine: "localhost" (any case),
// "127.0.0.1" and "::1" without resolving; otherwise the server's address is looked up and
// compared with the addresses of the host name and of the network interfaces.
// Raises EOSError when `server` cannot be resolved.
bool IsLocalIP(const QString& server);

// Starts `programFile` with `params` as separate arguments (no quoting or re-splitting) and
// `folder` (when not empty) as working folder; does not wait. With `prependFolder`, a program
// name without a folder part is taken from `folder`; otherwise a bare name is searched in PATH.
// `hidden` has no effect here (a started program opens its own windows, if any).
// True when the program was started.
bool ExecProgram(const QString& programFile, const QString& folder, const QStringList& params,
                 bool prependFolder, bool hidden);

// Creates, exclusively, the first file that does not exist yet among
// folder + prefix + 5-digit counter from 00000 + extension, and returns its name; the empty
// file stays for the caller to fill. An empty folder means the temporary folder, an empty prefix
// "TMP". When the file cannot be created for another reason than its existence (a missing folder,
// no permission), that name is returned uncreated and the caller's write reports the failure.
QString GetNumberedFileName(const QString& folder, const QString& prefix, const QString& extension);

// Raises EOSError with `message` + " (" + errno + "): " + the system's text for it. Reads errno
// first, so call it right after the failing system call.
[[noreturn]] void RaiseLastWinError(const QString& message);
