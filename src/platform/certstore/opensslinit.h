#pragma once
// OpenSSL's providers, loaded once for the process: the default one and the legacy one, so that
// PKCS#12 files exported by older tools (RC2 / 3DES encryption) still open. Thread-safe; later
// calls do nothing. Called before every PKCS#12 file is read or written (not at the program's
// start: most runs read none) and by the test programs that read PKCS#12.

// True when both providers are loaded (the legacy one may be missing from a minimal OpenSSL).
bool LoadOpenSSLProviders();
