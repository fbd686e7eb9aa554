/*
 * Raises database errors, prefixed with the component's name when it has one, and turns field
 * types into text, the display name being derived from the identifier.
 */
#include "platform/db/dbcommon.h"

#include <QObject>
#include <array>

void DatabaseError(const QString& message, const QObject* component) {
    if (component && !component->objectName().isEmpty())
        throw EDatabaseError(component->objectName() + QStringLiteral(": ") + message);
    throw EDatabaseError(message);
}

QString FieldTypeEnumName(TFieldType type) {
    // Indexed by the enumeration's value, so the order must match TFieldType exactly. The array's
    // size rejects a surplus name at compile time but not a missing one.
    static const std::array<const char*, FieldTypeCount> names = {
        "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
        "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
        "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
        "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
        "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
        "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
        "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
        "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
        "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
        "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
        "ftObject",       "ftSingle"};
    // The range is tested before indexing, because a cast can produce a value outside the
    // enumeration.
    return QString::fromLatin1(type >= 0 && type < FieldTypeCount ? names[type] : names[0]);
}

QString FieldTypeName(TFieldType type) {
    // The display name is the identifier without "ft", but for three spelled otherwise.
    switch (type) {
    case ftSmallint:
        return QStringLiteral("SmallInt");
    case ftLargeint:
        return QStringLiteral("LargeInt");
    case ftDBaseOle:
        return QStringLiteral("dBaseOle");
    default:
        // Drops the two-letter prefix: "ftString" gives "String", and an out-of-range value gives
        // "Unknown" by way of "ftUnknown".
        return FieldTypeEnumName(type).mid(2);
    }
}
