#pragma once
// Ending the program from outside: SIGTERM, SIGINT and SIGHUP (a session logging out, `kill`,
// Ctrl+C in a terminal) end every event loop on the main thread, modal ones included (a dialog
// ended so reads as cancelled), so the program entry releases what it built in its own order.

// Holds the three signals: call first thing in main, before any thread exists, so that every
// thread started later (Qt's, the database engine's) inherits the block and a signal sent during
// start-up waits instead of being taken by a library's handler or lost.
void HoldTerminationSignals();

// Reads the held signals from a descriptor on the main thread's event loop: call once the
// application object exists. From then on a signal ends whatever event loop runs, the dialogs of
// the start-up (company choice, login) included, while the signals stay held.
void WatchHeldTerminationSignals();

// Installs the handlers and lets the signals reach the main thread alone, where a held signal is
// then delivered. Call once the database client has attached (the embedded engine sets handlers
// of its own for these signals when it starts) and before the event loop: the end is carried out
// by that loop.
void QuitOnTerminationSignals();

// True once a termination signal has been taken: every event loop started from then on returns
// at once, so the program entry must not start its own loop.
bool TerminationRequested();
