/*
 * Finds a character-set name by a linear scan of CPIdentifiers; both functions raise the same
 * Exception for a name the table lacks.
 */
#include "base/qelbase.h"

#include "platform/rtl/exceptions.h"

const CPIdentifier& GetCPIdentifier(const QString& fbName) {
    for (const CPIdentifier& row : CPIdentifiers)
        if (fbName == QLatin1String(row.FBName))
            return row;
    throw Exception(QStringLiteral("El CodePage ") + fbName +
                    QStringLiteral(" no está definido en qelclasses."));
}

quint16 GetCodePageByName(const QString& fbName) {
    return GetCPIdentifier(fbName).CodePage;
}
