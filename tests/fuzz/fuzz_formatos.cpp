// libFuzzer target: the writing value formats (TQelDBParser::FormatearValor) and the reading of
// RFC 3339 texts behind UTC/LTC. The first byte picks the value's kind, the next eight its bits,
// the rest is the format text (and the text read back). ISO8601 needs a database procedure and
// is left out. Errors raised are answers; a crash or a sanitizer report is a finding.
#include "base/qeldateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"
#include "webservices/qeldbparser.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    quint64 bits = 0;
    std::memcpy(&bits, data + 1, sizeof bits);
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 9), qsizetype(size - 9));
    Variant value;
    switch (data[0] % 6) {
    case 0:
        value = Variant(real);
        break;
    case 1:
        value = Variant(qint64(bits));
        break;
    case 2:
        value = Variant::FromDate(real);
        break;
    case 3:
        value = Variant(text);
        break;
    case 4:
        value = Variant(bool(bits & 1));
        break;
    default:
        value = Variant(int(bits));
        break;
    }
    if (!text.startsWith(QLatin1String("ISO8601"))) {
        QString out;
        try {
            TQelDBParser::FormatearValor(nullptr, value, text, out, QStringLiteral("fuzz"), QChar(),
                                         QChar());
        } catch (const std::exception&) {
        }
    }
    try {
        (void)RFC3339ToLocalTime(text);
        int offset = 0;
        (void)ParseRFC3339(text, offset, false);
    } catch (const std::exception&) {
    }
    return 0;
}
