#pragma once
// The code pages the program knows by their Firebird character-set names.

#include <QString>
#include <QtGlobal>

struct CPIdentifier {
    quint16 CodePage; // Windows code-page number
    const char* CPName;
    const char* FBName; // Firebird character-set name
};

inline constexpr CPIdentifier CPIdentifiers[] = {
    {65001, "utf8", "UNICODE_FSS"}, {1252, "cp1252", "WIN1252"}, {28591, "iso88591", "ISO8859_1"},
    {1250, "cp1250", "WIN1250"},    {1251, "cp1251", "WIN1251"}, {1253, "cp1253", "WIN1253"},
    {1254, "cp1254", "WIN1254"},    {65001, "utf8", "UTF8"},
};

// The first row whose FBName equals fbName exactly (case-sensitive). An unknown name raises
// Exception "El CodePage <name> no está definido en qelclasses.".
const CPIdentifier& GetCPIdentifier(const QString& fbName);
quint16 GetCodePageByName(const QString& fbName);
