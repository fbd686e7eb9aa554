#pragma once
// Text conversion between the program's text (QString) and bytes in a Windows-numbered code page,
// as the database attachment, files and sockets use them.
//
// Supported code pages: 65001 (UTF-8), 1250..1254 (Windows single-byte sets), 28591 (ISO 8859-1)
// and 65535 ("no character set": bytes as they come, one byte per character U+0000..U+00FF, so
// every byte value survives a round trip). Code page 0 stands for the program's own byte
// encoding, UTF-8.
//
// Decoding never fails: in the Windows sets the few unassigned byte values map to the control
// character of the same number (U+0081 for 0x81 ...), as Windows does, so all 256 bytes survive
// a round trip. The three unassigned bytes of 1253 above 0x9F (0xAA, 0xD2, 0xFF) would so become
// the letters ª, Ò and ÿ, which that set does not hold: they map to the private-use characters
// U+F8F9, U+F8FA and U+F8FB instead, and the letters encode to '?'. Invalid UTF-8 decodes to
// U+FFFD. Encoding writes '?' for a character that the single-byte set lacks.

#include <QByteArray>
#include <QString>

constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageWin1252 = 1252;
constexpr unsigned kCodePageLatin1 = 28591;
constexpr unsigned kCodePageNone = 65535;

// True for the code pages listed above (0 included).
bool IsSupportedCodePage(unsigned codePage) noexcept;

// Bytes in `codePage` to program text. Raises EConvertError for an unsupported code page.
QString CodePageToString(const QByteArray& bytes, unsigned codePage);
// Program text to bytes in `codePage`. Raises EConvertError for an unsupported code page.
QByteArray StringToCodePage(const QString& text, unsigned codePage);
// Where text that is to be kept must stop rather than lose a character: the index of the first
// character of `text` that StringToCodePage would write as '?' (a pair of surrogates counts as one
// character, at its first half) or, in the Windows sets, as a byte the set leaves unassigned
// (U+0081 in 1252: the database takes such a byte for no character), or -1 when `codePage` holds
// them all. UTF-8 holds every character. Raises EConvertError for an unsupported code page.
qsizetype FirstUnencodable(const QString& text, unsigned codePage);
// The name a connection gives the code page ("WIN1252", "ISO8859_1", "UTF8", "NONE").
QString CodePageName(unsigned codePage);
