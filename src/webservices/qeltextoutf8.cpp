#include "webservices/qeltextoutf8.h"

#include "fbaccess/ibdatabase.h"

#include <QHash>

#include <cstring>

namespace {

constexpr unsigned kCodePageNone = 65535;
constexpr unsigned kCodePageUtf8 = 65001;

// The texts an exchange stores run to kilobytes of mostly ASCII: the scans below look at eight
// bytes at a time for the first character that is not.

unsigned Unidad(char c) {
    return static_cast<unsigned char>(c);
}
unsigned Unidad(QChar c) {
    return c.unicode();
}

// The first unit (byte or UTF-16 code unit) at or after `i` that is not ASCII, `n` when there is
// none.
template <typename T> qsizetype FinAscii(const T* p, qsizetype i, qsizetype n) {
    constexpr qsizetype kPorPalabra = 8 / sizeof(T);
    constexpr quint64 kNoAscii = sizeof(T) == 1 ? 0x8080808080808080ULL : 0xFF80FF80FF80FF80ULL;
    for (; i + kPorPalabra <= n; i += kPorPalabra) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        if (w & kNoAscii)
            break;
    }
    while (i < n && Unidad(p[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

bool ConexionConvierteTextos(const TIBDatabase& db) {
    const unsigned codePage = db.CodePage();
    return codePage != 0 && codePage != kCodePageNone && codePage != kCodePageUtf8;
}

QByteArray Utf8ComoLaConexion(const TIBDatabase& db, const QString& text) {
    QByteArray out;
    out.reserve(text.size() + text.size() / 16 + 16);
    QHash<QString, QByteArray> vistos;
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i].unicode() < 0x80) {
            // A run of ASCII at once: a record is mostly ASCII.
            const qsizetype desde = i;
            i = FinAscii(p, i, n);
            const qsizetype at = out.size();
            out.resize(at + (i - desde));
            char* d = out.data() + at;
            for (qsizetype k = desde; k < i; ++k)
                *d++ = char(p[k].unicode());
            continue;
        }
        const qsizetype len =
            p[i].isHighSurrogate() && i + 1 < n && p[i + 1].isLowSurrogate() ? 2 : 1;
        const QString c(p + i, len);
        auto it = vistos.find(c);
        if (it == vistos.end())
            it = vistos.insert(c, db.ConvertToSys(db.ConvertFromSys(c)).toUtf8());
        out.append(it.value());
        i += len;
    }
    return out;
}

QByteArray Utf8SinCambios(const TIBDatabase& db, const QByteArray& utf8) {
    QHash<QByteArray, bool> vistos;
    const char* p = utf8.constData();
    const qsizetype n = utf8.size();
    for (qsizetype i = FinAscii(p, 0, n); i < n; i = FinAscii(p, i, n)) {
        qsizetype len = 1;
        while (len < 4 && i + len < n && (static_cast<unsigned char>(p[i + len]) & 0xC0) == 0x80)
            ++len;
        const QByteArray secuencia(p + i, len);
        auto it = vistos.find(secuencia);
        if (it == vistos.end()) {
            const QString c = QString::fromUtf8(secuencia);
            const bool igual = (c.size() == 1 || (c.size() == 2 && c.at(0).isHighSurrogate())) &&
                               c.toUtf8() == secuencia &&
                               db.ConvertToSys(db.ConvertFromSys(c)) == c;
            it = vistos.insert(secuencia, igual);
        }
        if (!it.value())
            return {};
        i += len;
    }
    return utf8;
}
