#include "base/qelcompress.h"

#include "base/trace.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace {

// Block size of the zlib-stream method, for reading and writing alike.
constexpr qsizetype kBlock = 8192;
// zlib counts in uInt: feed large buffers in pieces well below that limit.
constexpr qsizetype kMaxPiece = qsizetype(1) << 30;
// Deflate cannot expand data by more than this factor; caps how much a size stated in a gzip
// trailer may make us reserve.
constexpr qsizetype kMaxInflateRatio = 1032;

const unsigned char kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
const unsigned char kZlibHeader[2] = {0x78, 0x9C};

// Text of zlib's truncated-input condition, which zlib reports only as "no progress".
QString TruncatedText() {
    return QStringLiteral("unexpected end of file");
}

QString ZText(const z_stream& s, int rc) {
    return QString::fromLatin1(s.msg ? s.msg : zError(rc));
}

// Owner of a z_stream: the matching End call runs on every path; End() reports its result when
// the caller needs it (an unfinished deflate stream makes deflateEnd fail).
class ZStreamOwner {
public:
    z_stream s{};
    int InitDeflate(int level, int windowBits) {
        return Started(deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
                       deflateEnd);
    }
    int InitInflate(int windowBits) { return Started(inflateInit2(&s, windowBits), inflateEnd); }
    int End() {
        if (!end_)
            return Z_OK;
        int (*end)(z_streamp) = end_;
        end_ = nullptr;
        return end(&s);
    }
    ZStreamOwner() = default;
    ZStreamOwner(const ZStreamOwner&) = delete;
    ZStreamOwner& operator=(const ZStreamOwner&) = delete;
    ~ZStreamOwner() { End(); }

private:
    int Started(int rc, int (*end)(z_streamp)) {
        end_ = rc == Z_OK ? end : nullptr;
        return rc;
    }

    int (*end_)(z_streamp) = nullptr;
};

// Hands zlib the next piece of a large input once it has used up the previous one.
struct InputFeeder {
    const unsigned char* next;
    qsizetype left;
    void Feed(z_stream& s) {
        if (s.avail_in != 0 || left == 0)
            return;
        qsizetype piece = std::min(left, kMaxPiece);
        s.next_in = const_cast<Bytef*>(next);
        s.avail_in = uInt(piece);
        next += piece;
        left -= piece;
    }
};

int ZlibLevel(int level) {
    switch (level) {
    case clNone:
        return 0;
    case clFastest:
        return 1;
    case clMax:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

quint32 ReadLE32(const unsigned char* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint32 ReadBE32(const unsigned char* p) {
    return quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
}
void AppendLE32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
void AppendBE32(QByteArray& b, quint32 v) {
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

void WriteAll(QIODevice& out, const char* data, qsizetype size) {
    while (size > 0) {
        qint64 n = out.write(data, size);
        if (n <= 0)
            throw EStreamError(QStringLiteral("Stream write error"));
        data += n;
        size -= n;
    }
}

void SeekStart(QIODevice& d) {
    if (d.isOpen() && !d.isSequential())
        d.seek(0);
}

// Deflates `in` into `out` with the given framing; `out` is replaced. Empty text on success.
QString CompressBytes(const QByteArray& in, QByteArray& out, int level, int framing) {
    const auto* src = reinterpret_cast<const unsigned char*>(in.constData());
    out.clear();
    quint32 check = 0;
    if (framing == cfGzip) {
        out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
        check = quint32(crc32_z(0, src, size_t(in.size())));
    } else if (framing == cfZlib) {
        out.append(reinterpret_cast<const char*>(kZlibHeader), sizeof kZlibHeader);
        check = quint32(adler32_z(1, src, size_t(in.size())));
    }
    const qsizetype h = out.size();

    ZStreamOwner z;
    int rc = z.InitDeflate(ZlibLevel(level), -MAX_WBITS);
    if (rc != Z_OK)
        return ZText(z.s, rc);
    // Room for the worst case, so that one pass finishes the stream.
    out.resize(h + qsizetype(deflateBound(&z.s, uLong(in.size()))));
    InputFeeder feed{src, in.size()};
    auto* dst = reinterpret_cast<unsigned char*>(out.data()) + h;
    qsizetype room = out.size() - h;
    do {
        feed.Feed(z.s);
        if (z.s.avail_out == 0) {
            qsizetype piece = std::min(room, kMaxPiece);
            z.s.next_out = dst;
            z.s.avail_out = uInt(piece);
            dst += piece;
            room -= piece;
        }
        rc = deflate(&z.s, feed.left == 0 ? Z_FINISH : Z_NO_FLUSH);
    } while (rc == Z_OK);
    const bool finished = rc == Z_STREAM_END;
    QString error = finished ? QString() : ZText(z.s, rc);
    const qsizetype produced = qsizetype(z.s.total_out);
    const int endRc = z.End();
    if (error.isEmpty() && endRc != Z_OK)
        error = QString::fromLatin1(zError(endRc));
    out.resize(h + produced);
    if (!error.isEmpty())
        return error;
    if (framing == cfGzip) {
        AppendLE32(out, check);
        AppendLE32(out, quint32(in.size()));
    } else if (framing == cfZlib) {
        AppendBE32(out, check);
    }
    return QString();
}

// Reads the header of a gzip member starting at `pos` and moves `pos` to its deflate data. Empty
// text when the header is whole.
QString SkipGzipHeader(const unsigned char* p, qsizetype n, qsizetype& pos) {
    if (n - pos < 10)
        return TruncatedText();
    const qsizetype headerStart = pos;
    const unsigned flags = p[pos + 3];
    // Flag bits that name no field: gzip(1) and zlib refuse the member, as its fields cannot be
    // told apart.
    if (flags & 0xE0)
        return QStringLiteral("unknown header flags set");
    pos += 10;
    if (flags & 0x04) {
        if (n - pos < 2)
            return TruncatedText();
        pos += 2 + (qsizetype(p[pos]) | qsizetype(p[pos + 1]) << 8);
    }
    for (unsigned flag : {0x08u, 0x10u}) {
        if (!(flags & flag) || pos > n)
            continue;
        const void* zero = std::memchr(p + pos, 0, size_t(n - pos));
        if (!zero)
            return TruncatedText();
        pos = static_cast<const unsigned char*>(zero) - p + 1;
    }
    if (flags & 0x02) {
        // The low half of the CRC-32 of the header's bytes before it.
        if (pos > n || n - pos < 2)
            return TruncatedText();
        const quint32 crc = quint32(crc32_z(0, p + headerStart, size_t(pos - headerStart)));
        if ((crc & 0xFFFF) != (quint32(p[pos]) | quint32(p[pos + 1]) << 8))
            return QStringLiteral("header crc mismatch");
        pos += 2;
    }
    return pos > n ? TruncatedText() : QString();
}

bool IsGzipMagic(const unsigned char* p, qsizetype n) {
    return n >= 3 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 0x08;
}

// A zlib header names deflate (CM 8) with a window of at most 32 KiB (CINFO <= 7); its second
// byte makes the pair a multiple of 31.
bool LooksLikeZlib(const unsigned char* p, qsizetype n) {
    return n >= 1 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7;
}
bool ZlibHeaderCheckHolds(const unsigned char* p) {
    return (unsigned(p[0]) * 256 + p[1]) % 31 == 0;
}

// Reason given when the output would pass the caller's limit; never a text of zlib's.
QString OverLimitText() {
    return QStringLiteral("output over the size limit");
}

// Inflates one raw deflate stream from `data` (at most `size` bytes) and appends it to `out`,
// of which `total` bytes are in use (both updated). `used` becomes the input the stream took.
// `out` never grows past `cap` bytes: reaching it is OverLimitText (the caller's limit plus one).
// Empty text when the stream ended.
QString InflateRaw(ZStreamOwner& z, const unsigned char* data, qsizetype size, qsizetype chunk,
                   qsizetype cap, QByteArray& out, qsizetype& total, qsizetype& used) {
    InputFeeder feed{data, size};
    z.s.avail_in = 0;
    const uLong inBefore = z.s.total_in;
    QString error;
    for (;;) {
        feed.Feed(z.s);
        if (total >= cap) {
            error = OverLimitText();
            break;
        }
        if (total == out.size())
            out.resize(std::min(cap, total + std::max(chunk, total / 2)));
        const qsizetype room = std::min(out.size() - total, kMaxPiece);
        z.s.next_out = reinterpret_cast<Bytef*>(out.data()) + total;
        z.s.avail_out = uInt(room);
        const int rc = inflate(&z.s, Z_NO_FLUSH);
        total += room - qsizetype(z.s.avail_out);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = ZText(z.s, rc);
            break;
        }
        // Neither the output was full nor more input is at hand: the data ends too early.
        if (z.s.avail_out != 0 && z.s.avail_in == 0 && feed.left == 0) {
            error = TruncatedText();
            break;
        }
    }
    used = qsizetype(z.s.total_in - inBefore);
    return error;
}

// Inflates gzip, zlib or raw deflate data into `out` (replaced) and verifies the framing's check
// values. Gzip input may hold several members (what concatenated gzip files are): their contents
// are joined. The output stops at `limit` bytes (negative: none) whatever the headers say, which
// are only read to find the data. Empty text on success; otherwise the reason, with `out`
// holding what was inflated.
QString DecompressBytes(const QByteArray& in, QByteArray& out, qint64 limit = -1) {
    enum { Raw, Gzip, Zlib } frame = Raw;
    const auto* p = reinterpret_cast<const unsigned char*>(in.constData());
    const qsizetype n = in.size();
    qsizetype start = 0;
    qsizetype end = n;
    quint32 storedCheck = 0;
    quint32 storedSize = 0;
    out.clear();

    if (IsGzipMagic(p, n)) {
        frame = Gzip;
        if (QString error = SkipGzipHeader(p, n, start); !error.isEmpty())
            return error;
        if (n - start < 8)
            return TruncatedText();
        // The last member's trailer closes the input; earlier members end where their deflate
        // data does.
        end = n - 8;
        storedSize = ReadLE32(p + end + 4);
    } else if (LooksLikeZlib(p, n)) {
        frame = Zlib;
        if (n < 2)
            return TruncatedText();
        if (!ZlibHeaderCheckHolds(p))
            return QStringLiteral("incorrect header check");
        // A preset dictionary (FDICT) is one no caller has: zlib stops there.
        if (p[1] & 0x20)
            return n < 6 ? TruncatedText() : QString::fromLatin1(zError(Z_NEED_DICT));
        start = 2;
        if (n - start < 4)
            return TruncatedText();
        end = n - 4;
        storedCheck = ReadBE32(p + end);
    }

    const qsizetype dataSize = end - start;
    const qsizetype chunk = std::max<qsizetype>(256, (dataSize + 255) / 256 * 256);
    // The stated size is only a hint: it comes from the input, so it is capped by what the data
    // could possibly inflate to.
    qsizetype initial = chunk;
    if (frame == Gzip)
        initial =
            std::max<qsizetype>(1, std::min<qsizetype>(storedSize, dataSize * kMaxInflateRatio));
    const qsizetype cap = limit < 0 || limit >= std::numeric_limits<qsizetype>::max()
                              ? std::numeric_limits<qsizetype>::max()
                              : qsizetype(limit) + 1;
    initial = std::min(initial, cap);

    ZStreamOwner z;
    int rc = z.InitInflate(-MAX_WBITS);
    if (rc != Z_OK)
        return ZText(z.s, rc);
    QString error;
    qsizetype total = 0;
    out.resize(initial);
    for (qsizetype memberStart = 0;;) {
        qsizetype used = 0;
        error = InflateRaw(z, p + start, end - start, chunk, cap, out, total, used);
        if (!error.isEmpty() || frame != Gzip)
            break;
        // Each member's trailer checks that member's part of the output.
        const qsizetype trailer = start + used;
        const auto* o = reinterpret_cast<const unsigned char*>(out.constData()) + memberStart;
        const qsizetype size = total - memberStart;
        if (quint32(crc32_z(0, o, size_t(size))) != ReadLE32(p + trailer)) {
            error = QStringLiteral("incorrect data check");
            break;
        }
        if (quint32(size) != ReadLE32(p + trailer + 4)) {
            error = QStringLiteral("incorrect length check");
            break;
        }
        start = trailer + 8;
        // Zero bytes after the last member are padding (tape blocks, fixed-size records):
        // gzip(1) ignores them too.
        if (std::all_of(p + start, p + n, [](unsigned char b) { return b == 0; }))
            break;
        if (!IsGzipMagic(p + start, n - start)) {
            error = n - start < 3 ? TruncatedText() : QStringLiteral("incorrect header check");
            break;
        }
        if (error = SkipGzipHeader(p, n, start); !error.isEmpty())
            break;
        if (start > end) {
            error = TruncatedText();
            break;
        }
        memberStart = total;
        if (inflateReset(&z.s) != Z_OK) {
            error = ZText(z.s, Z_STREAM_ERROR);
            break;
        }
    }
    // A stream that ends exactly one byte past the limit is over it too.
    if (error.isEmpty() && total >= cap)
        error = OverLimitText();
    const int endRc = z.End();
    if (error.isEmpty() && endRc != Z_OK)
        error = QString::fromLatin1(zError(endRc));
    out.resize(total);
    if (!error.isEmpty())
        return error;

    if (frame == Zlib &&
        quint32(adler32_z(1, reinterpret_cast<const unsigned char*>(out.constData()),
                          size_t(total))) != storedCheck)
        return QStringLiteral("incorrect data check");
    return QString();
}

// Method 1: a zlib stream at maximum compression written at `out`'s current position.
void ZlibStreamCompress(const QByteArray& in, QIODevice& out) {
    ZStreamOwner z;
    int rc = z.InitDeflate(Z_BEST_COMPRESSION, MAX_WBITS);
    if (rc != Z_OK)
        throw EZCompressionError(ZText(z.s, rc));
    unsigned char buf[kBlock];
    const auto* src = reinterpret_cast<const unsigned char*>(in.constData());
    qsizetype pos = 0;
    bool last = false;
    do {
        const qsizetype block = std::min(kBlock, in.size() - pos);
        last = block < kBlock;
        z.s.next_in = const_cast<Bytef*>(src + pos);
        z.s.avail_in = uInt(block);
        pos += block;
        do {
            z.s.next_out = buf;
            z.s.avail_out = uInt(kBlock);
            rc = deflate(&z.s, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR)
                throw EZCompressionError(ZText(z.s, rc));
            WriteAll(out, reinterpret_cast<const char*>(buf), kBlock - qsizetype(z.s.avail_out));
        } while (z.s.avail_out == 0);
    } while (!last);
    rc = z.End();
    if (rc != Z_OK)
        throw EZCompressionError(QString::fromLatin1(zError(rc)));
}

// Method 1: reads a zlib stream and appends what it inflates to `out` in blocks; more than
// `limit` bytes (negative: no limit) is OverLimitText. Empty text when the stream ended.
QString ZlibStreamInflate(const QByteArray& in, QIODevice& out, qint64 limit = -1) {
    ZStreamOwner z;
    int rc = z.InitInflate(MAX_WBITS);
    if (rc != Z_OK)
        return ZText(z.s, rc);
    InputFeeder feed{reinterpret_cast<const unsigned char*>(in.constData()), in.size()};
    unsigned char buf[kBlock];
    qint64 written = 0;
    for (;;) {
        feed.Feed(z.s);
        z.s.next_out = buf;
        z.s.avail_out = uInt(kBlock);
        rc = inflate(&z.s, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return ZText(z.s, rc);
        qsizetype produced = kBlock - qsizetype(z.s.avail_out);
        const bool over = limit >= 0 && produced > limit - written;
        if (over)
            produced = qsizetype(limit - written);
        WriteAll(out, reinterpret_cast<const char*>(buf), produced);
        written += produced;
        if (over)
            return OverLimitText();
        if (rc == Z_STREAM_END)
            return QString();
        if (z.s.avail_out != 0 && z.s.avail_in == 0 && feed.left == 0)
            return TruncatedText();
    }
}

void ZlibStreamDecompress(const QByteArray& in, QIODevice& out) {
    if (const QString error = ZlibStreamInflate(in, out); !error.isEmpty())
        throw EZDecompressionError(error);
}

void Poll(TQelvoCompressThread& thread, const TCompressProgress& onProgress, int sleepMs) {
    while (!thread.IsFinished()) {
        if (sleepMs > 0)
            QThread::msleep(unsigned(sleepMs));
        else
            QThread::yieldCurrentThread();
        if (onProgress)
            onProgress(nullptr, 0, 0);
    }
    thread.wait();
}

void RunStream(QIODevice* in, QIODevice* out, const TCompressProgress& onProgress, int sleepMs,
               int method, bool compress) {
    if (!in || !out || in->size() <= 0)
        return;
    std::exception_ptr fatal;
    {
        TQelvoCompressThread thread(nullptr, in, out, compress, method, clDefault);
        Poll(thread, onProgress, sleepMs);
        fatal = thread.FatalException();
    }
    if (fatal)
        std::rethrow_exception(fatal);
}

} // namespace

TQelvoCompressThread::TQelvoCompressThread(TNotifyEvent onTerminate, const QByteArray& text,
                                           bool compress, int method, int level)
    : onTerminate_(std::move(onTerminate)), inText_(text), compress_(compress), method_(method),
      level_(level) {
    start();
}

TQelvoCompressThread::TQelvoCompressThread(TNotifyEvent onTerminate, QIODevice* in, QIODevice* out,
                                           bool compress, int method, int level)
    : onTerminate_(std::move(onTerminate)), inStream_(in), outStream_(out), compress_(compress),
      method_(method), level_(level) {
    start();
}

TQelvoCompressThread::TQelvoCompressThread(const QByteArray& text, int method, qint64 maxSize)
    : inText_(text), compress_(false), method_(method), level_(clDefault), bounded_(true),
      maxSize_(maxSize) {
    start();
}

TQelvoCompressThread::~TQelvoCompressThread() {
    wait();
    // QThread::wait orders the thread's end inside Qt; taking the lock the worker released last
    // (see run) states that order in our own code, before the members go.
    std::lock_guard guard(lock_);
}

void TQelvoCompressThread::SetFinished(bool value) {
    std::lock_guard guard(lock_);
    finished_ = value;
}

bool TQelvoCompressThread::IsFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

std::exception_ptr TQelvoCompressThread::FatalException() const {
    std::lock_guard guard(lock_);
    return fatal_;
}

TInflateResult TQelvoCompressThread::Result() const {
    std::lock_guard guard(lock_);
    return result_;
}

QString TQelvoCompressThread::ResultText() const {
    std::lock_guard guard(lock_);
    return resultText_;
}

void TQelvoCompressThread::run() {
    Execute();
    if (onTerminate_) {
        try {
            onTerminate_(nullptr);
        } catch (...) {
            std::lock_guard guard(lock_);
            if (!fatal_)
                fatal_ = std::current_exception();
        }
    }
    // The last touch of this object on the worker thread: the destructor takes the lock after it.
    std::lock_guard guard(lock_);
    ended_ = true;
}

void TQelvoCompressThread::Execute() {
    try {
        {
            // Working input: a memory stream is used in place, anything else is read into memory.
            QBuffer ownIn;
            QBuffer* workIn = qobject_cast<QBuffer*>(inStream_);
            if (!inStream_) {
                ownIn.setData(inText_);
                if (ownIn.size() != inText_.size())
                    throw Exception(QStringLiteral(
                        "TQelvoCompressThread.Execute error interno: no coincide la longitud del "
                        "string con la del stream."));
                workIn = &ownIn;
            } else if (!workIn) {
                if (!inStream_->isSequential())
                    inStream_->seek(0);
                ownIn.setData(inStream_->readAll());
                workIn = &ownIn;
            }

            QBuffer ownOut;
            QBuffer* workOut = qobject_cast<QBuffer*>(outStream_);
            if (!workOut) {
                ownOut.open(QIODevice::ReadWrite);
                workOut = &ownOut;
            }

            const QByteArray input = workIn->data();
            if (!input.isEmpty()) {
                SeekStart(*workIn);
                QString error;
                if (compress_) {
                    if (method_ == cmZlibStream) {
                        Trace(tlTrace, QStringLiteral("...gz compression..."));
                        ZlibStreamCompress(input, *workOut);
                    } else if (method_ == cmGzipMem) {
                        Trace(tlTrace, QStringLiteral("...gzip compression..."));
                        if (!CompressMemStream(*workIn, *workOut, level_, cfGzip, &error))
                            throw EZCompressionError(error);
                    } else {
                        Trace(tlTrace, QStringLiteral("...no compression..."));
                    }
                } else if (bounded_) {
                    Trace(tlTrace, QStringLiteral("...bounded decompression..."));
                    const TInflateResult result =
                        InflateBounded(input, workOut->buffer(), method_, maxSize_, &error);
                    std::lock_guard guard(lock_);
                    result_ = result;
                    resultText_ = error;
                } else {
                    if (method_ == cmZlibStream) {
                        Trace(tlTrace, QStringLiteral("...gz decompression..."));
                        ZlibStreamDecompress(input, *workOut);
                    } else if (method_ == cmGzipMem) {
                        Trace(tlTrace, QStringLiteral("...gzip decompression..."));
                        if (!DecompressMemStream(*workIn, *workOut, &error))
                            throw EZDecompressionError(error);
                    } else {
                        Trace(tlTrace, QStringLiteral("...no decompression..."));
                    }
                }
                SeekStart(*workOut);

                // Delivery.
                if (outStream_ && outStream_ != workOut) {
                    WriteAll(*outStream_, workOut->data().constData(), workOut->data().size());
                    SeekStart(*outStream_);
                } else if (!outStream_) {
                    outText_ = workOut->data();
                }
            }
        } // the working streams (and their shares of the caller's data) are released here
        Trace(tlTrace, QStringLiteral("...(de)compression done"));
    } catch (...) {
        std::exception_ptr e = std::current_exception();
        try {
            Trace(tlError, QStringLiteral("Compression error: ") + ExceptionMessage(e));
        } catch (...) {
            // The failure being reported matters more than a failing trace file.
        }
        std::lock_guard guard(lock_);
        fatal_ = e;
    }
    // Only now: the caller may use and free its streams and data as soon as it sees this.
    SetFinished(true);
}

void CompressString(const QByteArray& text, const TCompressProgress& onProgress, int sleepMs,
                    int method, QByteArray& result) {
    result.clear();
    Trace(tlTrace, QStringLiteral("Compress string..."));
    if (!text.isEmpty()) {
        std::exception_ptr fatal;
        {
            TQelvoCompressThread thread(nullptr, text, true, method, clDefault);
            Poll(thread, onProgress, sleepMs);
            result = thread.OutText();
            fatal = thread.FatalException();
        }
        if (fatal)
            std::rethrow_exception(fatal);
    }
    Trace(tlTrace, QStringLiteral("...compress OK"));
}

void CompressStream(QIODevice* in, QIODevice* out, const TCompressProgress& onProgress, int sleepMs,
                    int method) {
    Trace(tlTrace, QStringLiteral("Compress stream..."));
    RunStream(in, out, onProgress, sleepMs, method, true);
    Trace(tlTrace, QStringLiteral("...compress OK"));
}

void DecompressStream(QIODevice* in, QIODevice* out, const TCompressProgress& onProgress,
                      int sleepMs, int method) {
    Trace(tlTrace, QStringLiteral("Decompress stream..."));
    RunStream(in, out, onProgress, sleepMs, method, false);
    Trace(tlTrace, QStringLiteral("...decompress OK"));
}

bool CompressMemStream(QBuffer& in, QBuffer& out, int level, int framing, QString* error) {
    SeekStart(in);
    // A shallow copy keeps the input intact even when `in` and `out` are the same buffer.
    const QByteArray src = in.data();
    QString reason = CompressBytes(src, out.buffer(), level, framing);
    SeekStart(in);
    SeekStart(out);
    if (error)
        *error = reason;
    return reason.isEmpty();
}

bool DecompressMemStream(QBuffer& in, QBuffer& out, QString* error) {
    SeekStart(in);
    const QByteArray src = in.data();
    QString reason = DecompressBytes(src, out.buffer());
    SeekStart(in);
    SeekStart(out);
    if (error)
        *error = reason;
    return reason.isEmpty();
}

TInflateResult InflateBounded(const QByteArray& in, QByteArray& out, int method, qint64 maxSize,
                              QString* error) {
    QString reason;
    out.clear();
    if (method == cmZlibStream) {
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        reason = ZlibStreamInflate(in, buffer, maxSize);
    } else if (method == cmGzipMem) {
        reason = DecompressBytes(in, out, maxSize);
    }
    if (maxSize >= 0 && out.size() > maxSize)
        out.truncate(qsizetype(maxSize));
    if (error)
        *error = reason;
    if (reason.isEmpty())
        return TInflateResult::Done;
    if (reason == OverLimitText())
        return TInflateResult::TooLarge;
    return reason == TruncatedText() ? TInflateResult::Truncated : TInflateResult::Corrupt;
}

TInflateResult DecompressBounded(const QByteArray& in, QByteArray& out,
                                 const TCompressProgress& onProgress, int sleepMs, int method,
                                 qint64 maxSize, QString* error) {
    out.clear();
    if (error)
        error->clear();
    if (in.isEmpty())
        return TInflateResult::Done;
    Trace(tlTrace, QStringLiteral("Decompress bounded..."));
    std::exception_ptr fatal;
    TInflateResult result;
    {
        TQelvoCompressThread thread(in, method, maxSize);
        Poll(thread, onProgress, sleepMs);
        fatal = thread.FatalException();
        result = thread.Result();
        if (result == TInflateResult::Done)
            out = thread.OutText();
        if (error)
            *error = thread.ResultText();
    }
    if (fatal)
        std::rethrow_exception(fatal);
    Trace(tlTrace, QStringLiteral("...decompress bounded ended"));
    return result;
}
