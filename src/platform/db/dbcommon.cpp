#include "platform/db/dbcommon.h"

#include <QObject>
#include <array>

void DatabaseError(const QString& message, const QObject* component) {
    if (component && !component->objectName().isEmpty())
        throw EDatabaseError(component->objectName() + QStringLiteral(": ") + message);
    throw EDatabaseError(message);
}

QString FieldTypeName(TFieldType type) {
    static const std::array<const char*, FieldTypeCount> names = {
        "Unknown",      "String",      "SmallInt", "Integer",       "Word",
        "Boolean",      "Float",       "Currency", "BCD",           "Date",
        "Time",         "DateTime",    "Bytes",    "VarBytes",      "AutoInc",
        "Blob",         "Memo",        "Graphic",  "FmtMemo",       "ParadoxOle",
        "dBaseOle",     "TypedBinary", "Cursor",   "FixedChar",     "WideString",
        "LargeInt",     "ADT",         "Array",    "Reference",     "DataSet",
        "OraBlob",      "OraClob",     "Variant",  "Interface",     "IDispatch",
        "Guid",         "TimeStamp",   "FMTBcd",   "FixedWideChar", "WideMemo",
        "OraTimeStamp", "OraInterval", "LongWord", "Shortint",      "Byte",
        "Extended",     "Connection",  "Params",   "Stream",        "TimeStampOffset",
        "Object",       "Single"};
    if (type < 0 || type >= FieldTypeCount)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(names[type]);
}
