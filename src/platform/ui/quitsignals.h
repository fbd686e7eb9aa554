#pragma once
// Ending the program from outside: SIGTERM, SIGINT and SIGHUP (a session logging out, `kill`,
// Ctrl+C in a terminal) quit the event loop on the main thread, so the program entry releases
// what it built in its own order, as when the user closes the main window.

// Installs the handlers. Call after the database client is loaded (the embedded engine sets
// handlers of its own for these signals when it starts, which would otherwise win) and before
// the event loop. A second call does nothing.
void QuitOnTerminationSignals();
