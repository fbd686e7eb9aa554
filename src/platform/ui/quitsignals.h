#pragma once
// Ending the program from outside: SIGTERM, SIGINT and SIGHUP (a session logging out, `kill`,
// Ctrl+C in a terminal) quit the event loop on the main thread, so the program entry releases
// what it built in its own order, as when the user closes the main window.

// Holds the three signals: call first thing in main, before any thread exists, so that every
// thread started later (Qt's, the database engine's) inherits the block and a signal sent during
// start-up waits instead of being taken by a library's handler or lost.
void HoldTerminationSignals();

// Installs the handlers and lets the signals reach the main thread alone, where a held signal is
// then delivered. Call once the database client has attached (the embedded engine sets handlers
// of its own for these signals when it starts) and before the event loop: the quit is carried
// out by that loop.
void QuitOnTerminationSignals();
