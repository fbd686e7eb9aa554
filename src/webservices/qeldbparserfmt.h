#pragma once
// Shared internals of the template engine: statement values as variants and the bits of the
// value formats that the engine's modules share. Not for callers outside src/webservices.

#include <QString>
#include <QStringList>

class TIBTransaction;
class TIBXSQLVAR;
class Variant;

namespace qel::detail {

// The value of a column or parameter: NULL as Null, text blobs as text, other blobs as bytes,
// everything else as the statement layer reads it.
Variant XsqlValue(const TIBXSQLVAR& var);
// Stores a value with its own type (bytes into a blob, dates as dates).
void StoreXsqlValue(TIBXSQLVAR& var, const Variant& value);
bool IsBlobVar(const TIBXSQLVAR& var);
// A received text cut to the characters its CHAR or VARCHAR parameter holds, ending in "..."
// when it was longer (a reply's value is kept cut, not lost to a string right truncation).
QString CutToParam(const TIBXSQLVAR& var, const QString& text);
// True when a reading format carries the ignore mark ("=" right after its code), cut
// instructions removed first.
bool FormatIgnoresErrors(const QString& format);
// Writes an ignored read error to the database message log.
void LogIgnoredReadError(TIBTransaction* transaction, const QString& name, const QString& message);

// The statements of an SQL script text separated by ";" (comments and quoted texts honoured).
QStringList SplitScript(const QString& script);

} // namespace qel::detail
