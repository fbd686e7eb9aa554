// libFuzzer target: the inflater of compressed replies (InflateBounded, and DecompressMemStream
// that shares its reading of gzip, zlib and raw deflate framing). The first byte picks the
// method and the cap, the rest is the body. Findings: a crash, a sanitizer report, output past
// the cap, or a bounded result that disagrees with the unbounded one.
#include "base/qelcompress.h"

#include <QBuffer>
#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int method = data[0] & 1 ? cmZlibStream : cmGzipMem;
    const qint64 cap = qint64(data[0] >> 1) * 97;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    QByteArray bounded;
    const TInflateResult result = InflateBounded(body, bounded, method, cap);
    if (bounded.size() > cap)
        std::abort();
    QByteArray whole;
    const TInflateResult unbounded = InflateBounded(body, whole, method, -1);
    if (unbounded == TInflateResult::TooLarge)
        std::abort();
    if (result == TInflateResult::Done && (unbounded != result || whole != bounded))
        std::abort();
    if (result == TInflateResult::TooLarge && (whole.size() <= cap || !whole.startsWith(bounded)))
        std::abort();
    if (method == cmGzipMem) {
        QBuffer in;
        in.setData(body);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        const bool ok = DecompressMemStream(in, out);
        if (ok != (unbounded == TInflateResult::Done) || out.data() != whole)
            std::abort();
    }
    return 0;
}
