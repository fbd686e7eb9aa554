// Compressed bodies whose headers say more than the data do: each inflates to the given content,
// framed in a way a size check that trusts zlib's reading of the header could miss; and headers
// that gzip(1) and zlib refuse, which the program refuses too.
#pragma once

#include "base/qelcompress.h"

#include <QBuffer>
#include <QByteArray>

#include <vector>

#include <zlib.h>

struct HostileCompressed {
    const char* name;
    QByteArray body;
};

inline QByteArray RawDeflate(const QByteArray& content) {
    QBuffer in;
    in.setData(content);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    CompressMemStream(in, out, clMax, cfRaw);
    return out.data();
}

inline QByteArray LittleEndian32(quint32 v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

inline QByteArray BigEndian32(quint32 v) {
    QByteArray b;
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// A gzip member of `content` whose flag byte is `flags`; `extra` follows the fixed header.
inline QByteArray GzipMember(const QByteArray& content, unsigned char flags,
                             const QByteArray& extra = QByteArray()) {
    QByteArray b("\x1f\x8b\x08", 3);
    b.append(char(flags));
    b.append(QByteArray(4, '\0'));
    b.append("\x00\x03", 2);
    b += extra + RawDeflate(content);
    const auto* p = reinterpret_cast<const Bytef*>(content.constData());
    b += LittleEndian32(quint32(crc32_z(0, p, size_t(content.size()))));
    b += LittleEndian32(quint32(content.size()));
    return b;
}

// Zlib framing of `content` with the given header bytes (and dictionary id when FDICT is set).
inline QByteArray ZlibFramed(const QByteArray& content, const QByteArray& header) {
    const auto* p = reinterpret_cast<const Bytef*>(content.constData());
    return header + RawDeflate(content) +
           BigEndian32(quint32(adler32_z(1, p, size_t(content.size()))));
}

// A gzip header check (FHCRC) over the fixed header (flags with 0x02 set): the low half of its
// CRC-32, least significant byte first.
inline QByteArray GzipHeaderCheck(unsigned char flags) {
    QByteArray header("\x1f\x8b\x08", 3);
    header.append(char(flags));
    header.append(QByteArray(4, '\0'));
    header.append("\x00\x03", 2);
    const auto* p = reinterpret_cast<const Bytef*>(header.constData());
    return LittleEndian32(quint32(crc32_z(0, p, size_t(header.size())))).left(2);
}

// Every framing the program's inflater reads, plainly and with the optional header fields.
inline std::vector<HostileCompressed> HostileCompressedBodies(const QByteArray& content) {
    return {
        {"plain gzip", GzipMember(content, 0)},
        {"gzip header check that holds", GzipMember(content, 0x02, GzipHeaderCheck(0x02))},
        {"gzip second member with name and comment",
         GzipMember("a", 0) + GzipMember(content, 0x18, QByteArray("n\0c\0", 4))},
        {"plain zlib", ZlibFramed(content, QByteArray("\x78\x9c", 2))},
        {"raw deflate", RawDeflate(content)},
    };
}

struct RefusedCompressed {
    const char* name;
    QByteArray body;
    const char* reason; // as zlib words it
};

// Headers gzip(1) and zlib refuse, each over whole deflate data of `content`: refused whatever
// the data would inflate to.
inline std::vector<RefusedCompressed> RefusedCompressedBodies(const QByteArray& content) {
    return {
        {"gzip reserved flag bit", GzipMember(content, 0x20), "unknown header flags set"},
        {"gzip every reserved flag bit", GzipMember(content, 0xE0), "unknown header flags set"},
        {"gzip header check that does not hold", GzipMember(content, 0x02, "\xde\xad"),
         "header crc mismatch"},
        {"gzip second member flagged", GzipMember("a", 0) + GzipMember(content, 0x80),
         "unknown header flags set"},
        // 0x7820 is a multiple of 31 with FDICT set.
        {"zlib preset dictionary", ZlibFramed(content, QByteArray("\x78\x20\x12\x34\x56\x78", 6)),
         "need dictionary"},
    };
}
