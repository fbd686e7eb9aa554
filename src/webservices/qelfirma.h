#pragma once
// Signing of XML messages. For now: the process-wide path of the external signing program's
// command-line tool, which the program options set.

#include <QString>

// Makes `path` the tool that the signing layer runs. Never fails.
void SetAccesoAutoFirma(const QString& path);
// The path last set; empty at start.
QString AccesoAutoFirma();
