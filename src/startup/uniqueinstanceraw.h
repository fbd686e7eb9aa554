#pragma once
// One running instance per channel name. The first run listens on a local channel named
// "tuniqueinstance_" + an identifier (the program passes its application title); a later run finds
// that server answering and ends. Messages that reach the server are not acted on: its thread only
// writes trace lines ("IPC message", and at tlError "IPC message error: " + text, "IPC message
// queued", "IPC thread error").
//
// A channel left behind by a run that crashed (the socket file of a server that no longer
// answers) does not block the next start: it is removed and listened on afresh. Checks and starts
// are serialised across processes by a lock file, so two runs starting together cannot both end
// up listening.

#include <QString>

// True when a server with that channel name already answers. Otherwise, with startServer, this
// process starts its own server (once; later calls keep it) on a thread of its own, and the result
// is false. Raises EOSError when the server cannot be started.
bool CheckSingleInstance(const QString& identifier, bool startServer);

// Stops the server and releases it, then the handler object. The program calls it at shut-down
// after the windows and before the start-up object and the trace writer; the module's end does it
// otherwise. Nothing happens when no server runs.
void StopSingleInstance();

// "tuniqueinstance_" + identifier; with an empty identifier, the running program's file name.
QString SingleInstanceChannelName(const QString& identifier);
