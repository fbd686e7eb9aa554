#pragma once
// Module IBClientLib: the Firebird client library this process has loaded, as the layers above
// describe it (file, version, whether local paths reach the embedded engine), read without their
// own use of the library's interfaces. Each call asks again; none raises. Main thread only.

#include <QString>

// The full file name of the loaded client library; empty when it cannot be told.
QString IBClientLibraryFile();

// The version of the client library `file`: from its resolved file name ("libfbclient.so.3.0.11"
// gives "3.0.11"), else the loaded client's major.minor ("3.0"). Linux libraries carry no version
// resource.
QString IBClientLibraryVersion(const QString& file);

// True when a local path is opened in-process: the client's provider list ("Providers" of its
// configuration) reaches an engine provider ("Engine12") before "Loopback", and that provider
// can be loaded. "Remote" passes a local path on to the next provider.
bool IBEngineServesLocalPaths();
