#pragma once
// Compression of texts and streams on a short-lived worker thread, and in-memory gzip/zlib framing
// of raw deflate data.
//
// The front ends (CompressString, CompressStream, DecompressStream, DecompressBounded) start a
// TQelvoCompressThread and poll it from the calling thread, sleeping `sleepMs` between polls and
// calling `onProgress` (with no sender and two zeros) after each sleep. The worker never outlives
// the call. A failure of the worker (corrupt or truncated input included, except in
// DecompressBounded, which returns it) is raised again in the caller once the worker has ended,
// after the output it had produced was delivered.
//
// Methods: 1 = zlib stream (RFC 1950) at maximum compression; 2 = gzip member (RFC 1952) built in
// memory by CompressMemStream, read back by DecompressMemStream (which also accepts zlib and raw
// deflate); any other value compresses nothing and writes nothing.
//
// Streams are QIODevice objects the caller owns and has opened (input readable, output
// writable). A QBuffer counts as a memory stream and is worked on in place; any other device is
// read from position 0 into memory, and results are appended to it at its current position,
// after which it is positioned at 0. While a call runs, the caller must not touch its streams.

#include "platform/rtl/exceptions.h"
#include "platform/rtl/tobject.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <exception>
#include <functional>
#include <mutex>

class QBuffer;
class QIODevice;

QEL_DECLARE_EXCEPTION(EZLibError, Exception)
QEL_DECLARE_EXCEPTION(EZCompressionError, EZLibError)
QEL_DECLARE_EXCEPTION(EZDecompressionError, EZLibError)

// Compression methods.
constexpr int cmZlibStream = 1;
constexpr int cmGzipMem = 2;

// Compression levels of CompressMemStream (zlib levels 0, 1, library default, 9).
enum TCompressLevel { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Framing written by CompressMemStream; any other value writes bare deflate data.
enum TCompressFraming { cfZlib = 0, cfGzip = 1, cfRaw = 2 };

// What a bounded inflate came to.
enum class TInflateResult { Done, TooLarge, Truncated, Corrupt };

// Progress callback: called on the polling thread with no sender and two zeros.
using TCompressProgress = std::function<void(TObject* sender, int, int)>;

class TQelvoCompressThread final : public QThread {
public:
    // Text mode: `text` is compressed (or decompressed) into OutText().
    TQelvoCompressThread(TNotifyEvent onTerminate, const QByteArray& text, bool compress,
                         int method = cmZlibStream, int level = clDefault);
    // Stream mode: `in` is read whole from position 0 and the result goes to `out`.
    TQelvoCompressThread(TNotifyEvent onTerminate, QIODevice* in, QIODevice* out, bool compress,
                         int method = cmZlibStream, int level = clDefault);
    // Bounded decompression of `text` into OutText(), as InflateBounded does: the output stops at
    // `maxSize` bytes (negative: no limit) and the data's failures end in Result() and
    // ResultText(), not in FatalException().
    TQelvoCompressThread(const QByteArray& text, int method, qint64 maxSize);
    // Waits for the worker to end.
    ~TQelvoCompressThread() override;

    void SetFinished(bool value);
    bool IsFinished() const;

    // Read only after IsFinished() (or after wait()).
    const QByteArray& OutText() const { return outText_; }
    // The failure the work ended with, or null.
    std::exception_ptr FatalException() const;
    // How a bounded decompression ended, and zlib's reason (empty when Done).
    TInflateResult Result() const;
    QString ResultText() const;

protected:
    void run() override;

private:
    void Execute();

    TNotifyEvent onTerminate_;
    QByteArray inText_;
    QByteArray outText_;
    QIODevice* inStream_ = nullptr;
    QIODevice* outStream_ = nullptr;
    bool compress_;
    int method_;
    int level_;
    bool bounded_ = false;
    qint64 maxSize_ = -1;
    TInflateResult result_ = TInflateResult::Done;
    QString resultText_;
    bool finished_ = false;
    bool ended_ = false; // run() is past its last use of this object
    std::exception_ptr fatal_;
    // A standard mutex: its hand-over between threads is what orders the worker's results before
    // the caller's reads, and the thread sanitizer follows it.
    mutable std::mutex lock_;
};

// `result` becomes the compressed `text` (empty for an empty text or an unknown method).
void CompressString(const QByteArray& text, const TCompressProgress& onProgress, int sleepMs,
                    int method, QByteArray& result);
// Nothing happens unless both streams are given and `in` is not empty.
void CompressStream(QIODevice* in, QIODevice* out, const TCompressProgress& onProgress, int sleepMs,
                    int method);
void DecompressStream(QIODevice* in, QIODevice* out, const TCompressProgress& onProgress,
                      int sleepMs, int method);

// Replaces the content of `out` with the whole of `in` deflated at `level` (TCompressLevel) and
// framed as `framing` (TCompressFraming). Both are left at position 0. False (with the reason in
// `error` when given) when the deflater fails.
bool CompressMemStream(QBuffer& in, QBuffer& out, int level, int framing, QString* error = nullptr);
// Replaces the content of `out` with the inflated content of `in`, whose framing (gzip, zlib or
// raw deflate) is recognised from its first bytes. Gzip input may hold several members (what
// concatenated gzip files are): their contents are joined, each checked by its own trailer, zero
// bytes after the last member are ignored as padding (as gzip(1) does), and anything else after
// a member other than another member is refused ("incorrect header check"). A gzip header is
// refused as gzip(1) and zlib refuse it: reserved flag bits set ("unknown header flags set"), a
// header check (FHCRC) that does not hold ("header crc mismatch"). Zlib is any valid zlib header
// (deflate, a window of up to 32 KiB, the header check holding) without a preset dictionary,
// which no caller can give ("need dictionary"); a first byte that names deflate with such a
// window under a failing header check is refused ("incorrect header check"). False (with the reason
// in `error`) for truncated or corrupt input or a failed check value; `out` then holds what could
// be inflated. `in` is never changed. Both are left at position 0.
bool DecompressMemStream(QBuffer& in, QBuffer& out, QString* error = nullptr);

// Inflates `in` into `out` (replaced) as method `method` decompresses (cmZlibStream: a zlib
// stream; cmGzipMem: gzip, zlib or raw deflate told by the first bytes, as DecompressMemStream;
// any other value: nothing) and never holds more than `maxSize` bytes of output (negative: no
// limit), whatever a header or trailer of the input states: past it the work stops with
// TooLarge and `out` keeps the first `maxSize` bytes. Truncated: the data ends too early; Corrupt:
// any other failure; `error` (when given) gets zlib's reason, empty when Done. Runs on the
// calling thread.
TInflateResult InflateBounded(const QByteArray& in, QByteArray& out, int method, qint64 maxSize,
                              QString* error = nullptr);
// InflateBounded's work done by a worker thread that the caller polls as DecompressStream does;
// `out` is replaced only when the result is Done (empty otherwise). Empty input gives Done and
// nothing.
TInflateResult DecompressBounded(const QByteArray& in, QByteArray& out,
                                 const TCompressProgress& onProgress, int sleepMs, int method,
                                 qint64 maxSize, QString* error = nullptr);
