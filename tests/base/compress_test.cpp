/*
 * Checks the compression and inflation routines in gzip, zlib and raw deflate framing, using the
 * system's gzip program and zlib's own functions as independent judges. Small helpers build
 * repeatable input and turn the stream calls into functions from bytes to bytes, so most tests
 * compress, alter or join byte arrays and compare content and failure reason. The same input often
 * goes through several paths: the in-memory call, the bounded inflate and the worker thread, which
 * must agree. Later tests cover stream positions, progress calls, exceptions carried from the
 * worker to its caller, and output caps.
 */
#include "base/qelcompress.h"
#include "support/hostilegzip.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>

#include <zlib.h>

namespace {

constexpr int kSleepMs = 1;

// The text depends on the count alone, so a test can build it again for comparison instead of
// keeping it. Record 1 has NIF 10007919Z and Importe 37,01. The accented letters take two bytes
// each in UTF-8, so sizes are in bytes, not characters. A count of zero gives an empty array.
QByteArray XmlRecords(int count) {
    QByteArray s;
    for (int i = 0; i < count; ++i)
        s += QStringLiteral("<Registro id=\"%1\"><NIF>%2Z</NIF><Importe>%3,%4</Importe>"
                            "<Descripción>Factura emitida nº %1</Descripción></Registro>\n")
                 .arg(i)
                 .arg(10000000 + i * 7919)
                 .arg(i * 37 % 10000)
                 .arg(i % 100, 2, 10, QLatin1Char('0'))
                 .toUtf8();
    return s;
}

// The fixed seed makes the bytes the same on each run, so a failure can be repeated. Such data
// hardly compresses, which exercises the opposite case to the repetitive XML. The array may start
// uninitialised because the loop writes each byte.
QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = char(gen.bounded(256));
    return b;
}

// Taking ints lets a test write 0x8B or 0xFF without a narrowing error where char is signed.
// Appending one by one also keeps zero bytes, at which a plain string literal would end.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Reads through unsigned char so that a byte of 0x80 or more is not sign-extended into the higher
// bits. The caller must make sure that four bytes exist from `at`. The bytes 26 39 F4 CB give
// 0xCBF43926.
quint32 LE32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
// The same reading with the most significant byte first, as zlib's trailer needs: 11 E6 03 98
// gives 0x11E60398.
quint32 BE32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
}

// The result starts empty, so an empty return means that nothing was written; the tests of empty
// input and unknown methods rely on that.
QByteArray CompressText(const QByteArray& text, int method) {
    QByteArray result;
    CompressString(text, nullptr, kSleepMs, method, result);
    return result;
}

// Goes through the threaded front end, so a failed inflate leaves here as an exception and not as
// a return value. MemDecompress is the counterpart that reports failure with a bool and a reason.
QByteArray DecompressBytes(const QByteArray& data, int method) {
    QBuffer in;
    // The data is set before opening because QBuffer ignores setData on an open buffer.
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    DecompressStream(&in, &out, nullptr, kSleepMs, method);
    return out.data();
}

// Runs DecompressMemStream on `data`; the reason of a failure goes to `error`.
bool MemDecompress(const QByteArray& data, QByteArray& result, QString* error = nullptr) {
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    const bool ok = DecompressMemStream(in, out, error);
    // Copied on failure as well, so the caller sees whatever was delivered before the fault.
    result = out.data();
    return ok;
}

QByteArray MemCompress(const QByteArray& data, int level, int framing) {
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. After a failure the test goes on with whatever was
    // written.
    EXPECT_TRUE(CompressMemStream(in, out, level, framing));
    return out.data();
}

// Runs the system's gzip on a temporary file holding `input` and returns its standard output.
QByteArray RunGzip(const QStringList& args, const QByteArray& input) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(input);
    // Closing flushes Qt's write buffer; without it gzip could read a file that is still short or
    // empty.
    f.close();
    QProcess p;
    // The callers must include the c option, since only standard output is returned. Input comes
    // from a named file and not from a pipe, so gzip has a name to store in the header unless n is
    // given.
    p.start(QStringLiteral("/bin/gzip"), args + QStringList{path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The name becomes part of a gtest test name, so it may hold only letters, digits and underscores
// and must be unique in the list.
struct Sample {
    const char* name;
    QByteArray data;
};

// The sizes are chosen around 8192 bytes: exactly one block, exactly two (16384) and 70001, which
// is eight blocks and 4465 bytes more. Data ending on a block boundary is where a read loop can
// mistake the end. The 400 records are far longer than 16384 bytes, so the cut gives exactly that
// size.
std::vector<Sample> Samples() {
    return {
        {"one_byte", QByteArray("a")},        {"check_digits", QByteArray("123456789")},
        {"one_block", QByteArray(8192, 'x')}, {"two_blocks", XmlRecords(400).left(16384)},
        {"xml_records", XmlRecords(3000)},    {"random_binary", RandomBytes(70001, 7)},
    };
}

// The parameter pairs a sample with a compression method; six samples and two methods give twelve
// cases.
class RoundTrip : public ::testing::TestWithParam<std::tuple<Sample, int>> {};

TEST_P(RoundTrip, DecompressingTheCompressedTextRestoresIt) {
    const auto& [sample, method] = GetParam();
    const QByteArray packed = CompressText(sample.data, method);
    ASSERT_FALSE(packed.isEmpty());
    // The header is compared as well as the content. 0x78 0xDA is zlib's header for a 32 KiB
    // window and the highest level mark. The ten gzip bytes have no flags and a zero modification
    // time, so the header does not vary with the clock.
    if (method == cmZlibStream)
        EXPECT_TRUE(packed.startsWith(Bytes({0x78, 0xDA})));
    else
        EXPECT_TRUE(packed.startsWith(Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B})));
    EXPECT_EQ(DecompressBytes(packed, method), sample.data);
}

INSTANTIATE_TEST_SUITE_P(Samples, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(Samples()),
                                            ::testing::Values(cmZlibStream, cmGzipMem)),
                         [](const auto& param) {
                             // Yields names such as one_byte_method1. The method number is needed
                             // because each sample appears once per method and gtest rejects
                             // duplicate names.
                             return std::string(std::get<0>(param.param).name) + "_method" +
                                    std::to_string(std::get<1>(param.param));
                         });

class GzipProgram : public ::testing::TestWithParam<Sample> {};

// A round trip alone would pass if both directions shared the same mistake. Here gzip reads the
// library's output, and the library reads gzip's output at three settings, whose headers differ.
TEST_P(GzipProgram, ReadsWhatMethodTwoWritesAndViceVersa) {
    const Sample& sample = GetParam();
    EXPECT_EQ(RunGzip({"-dc"}, CompressText(sample.data, cmGzipMem)), sample.data);
    // gzip stores the file name (FNAME) unless told not to.
    for (const QStringList& args : {QStringList{"-c"}, QStringList{"-9nc"}, QStringList{"-1c"}})
        EXPECT_EQ(DecompressBytes(RunGzip(args, sample.data), cmGzipMem), sample.data)
            << args.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Samples, GzipProgram, ::testing::ValuesIn(Samples()),
                         [](const auto& param) { return std::string(param.param.name); });

// Concatenated gzip files are one valid gzip file whose content is the members' contents joined
// (what `cat a.gz b.gz` makes): every member is inflated, and gzip itself agrees byte for byte.
TEST(Compress, EveryMemberOfAConcatenatedGzipFileIsInflated) {
    const QByteArray a = XmlRecords(300);
    const QByteArray b = RandomBytes(5000, 11);
    const QByteArray c = "fin";
    const QByteArray ours = MemCompress(b, clFastest, cfGzip);
    // The expected content is written out by hand and first confirmed by gzip in the loop, so an
    // error in the table shows as such. The empty member is a whole header and trailer with no
    // content: it adds nothing and must not end the reading.
    const struct {
        const char* name;
        QByteArray members;
        QByteArray content;
    } cases[] = {
        {"gzip, gzip", RunGzip({"-c"}, a) + RunGzip({"-9nc"}, b), a + b},
        {"gzip, ours, empty member, gzip",
         RunGzip({"-c"}, a) + ours + RunGzip({"-c"}, QByteArray()) + RunGzip({"-1c"}, c),
         a + b + c},
        {"ours, ours", MemCompress(c, clMax, cfGzip) + ours, c + b},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(RunGzip({"-dc"}, t.members), t.content) << t.name;
        QByteArray result;
        QString reason;
        EXPECT_TRUE(MemDecompress(t.members, result, &reason))
            << t.name << ": " << reason.toStdString();
        EXPECT_EQ(result, t.content) << t.name;
        // The threaded path gets the same input, so both ways in must treat later members alike.
        EXPECT_EQ(DecompressBytes(t.members, cmGzipMem), t.content) << t.name;
    }
}

// Zero bytes after the last member (tape blocks, fixed-size records) are padding that gzip(1)
// reads past: the content is the members' content, as gzip itself gives it. A non-zero byte after
// the zeros is still refused.
TEST(Compress, ZeroPaddingAfterTheLastGzipMemberIsIgnoredAsGzipDoes) {
    const QByteArray a = XmlRecords(200);
    const QByteArray b = RandomBytes(3000, 5);
    const QByteArray zeros(1024, '\0');
    // The lengths go below, onto and beyond eight bytes, the size of a gzip trailer, and up to a
    // whole block. In the last case the content is empty, so success has to come from the return
    // value and not from the presence of output.
    const struct {
        const char* name;
        QByteArray input;
        QByteArray content;
    } cases[] = {
        {"one zero", RunGzip({"-c"}, a) + zeros.left(1), a},
        {"seven zeros", MemCompress(a, clDefault, cfGzip) + zeros.left(7), a},
        {"eight zeros", MemCompress(b, clMax, cfGzip) + zeros.left(8), b},
        {"a block of zeros", RunGzip({"-9nc"}, b) + zeros, b},
        {"two members and zeros", RunGzip({"-c"}, a) + MemCompress(b, clFastest, cfGzip) + zeros,
         a + b},
        {"empty content and zeros", RunGzip({"-c"}, QByteArray()) + zeros.left(100), QByteArray()},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(RunGzip({"-dc"}, t.input), t.content) << t.name;
        QByteArray result;
        QString reason;
        EXPECT_TRUE(MemDecompress(t.input, result, &reason))
            << t.name << ": " << reason.toStdString();
        EXPECT_EQ(result, t.content) << t.name;
        EXPECT_EQ(DecompressBytes(t.input, cmGzipMem), t.content) << t.name;
    }
    QByteArray result;
    QString reason;
    // Nine zeros would be skipped, but the x after them cannot begin a member, so the whole input
    // fails although the first member is intact.
    EXPECT_FALSE(
        MemDecompress(MemCompress(a, clDefault, cfGzip) + zeros.left(9) + "x", result, &reason));
    EXPECT_EQ(reason, QStringLiteral("incorrect header check"));
}

// A later member is checked like the first: its own check values, a whole header, nothing but
// members after the first.
TEST(Compress, AFaultyLaterGzipMemberIsAFailure) {
    const QByteArray first = MemCompress(XmlRecords(30), clDefault, cfGzip);
    const QByteArray second = MemCompress("segundo miembro", clDefault, cfGzip);
    // Takes its argument by value, so the original stays intact for the next case. Flipping one
    // bit guarantees a different byte, which overwriting with a constant would not.
    auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes.at(at) ^ 0x01);
        return bytes;
    };
    // The trailer is four bytes of CRC and four of length, low byte first. Size minus 8 is
    // therefore the first CRC byte, and size minus 1 the top length byte, where the flip adds
    // 16777216. Dropping three bytes of the second member leaves its CRC whole and one byte of
    // length. Nine bytes are one short of the fixed header, which counts as cut short and not as a
    // bad header.
    const struct {
        const char* name;
        QByteArray input;
        const char* reason;
    } cases[] = {
        {"crc of the first", flipped(first, first.size() - 8) + second, "incorrect data check"},
        {"length of the first", flipped(first, first.size() - 1) + second,
         "incorrect length check"},
        {"crc of the second", first + flipped(second, second.size() - 8), "incorrect data check"},
        {"second cut short", first + second.left(second.size() - 3), "unexpected end of file"},
        {"header of the second only", first + second.left(9), "unexpected end of file"},
        {"garbage after the first", first + QByteArray("garbage after"), "incorrect header check"},
    };
    for (const auto& c : cases) {
        QByteArray result;
        QString reason;
        EXPECT_FALSE(MemDecompress(c.input, result, &reason)) << c.name;
        EXPECT_EQ(reason, QString::fromLatin1(c.reason)) << c.name;
    }
}

// zlib streams made with every window size (first byte 0x08 to 0x78) at several levels, read by
// both the in-memory framing and the zlib-stream method; a header whose check fails is refused.
TEST(Compress, ZlibStreamsOfEveryWindowSizeAreRecognised) {
    // Some 60 KB, more than the largest window of 32 KiB, so the window slides at each size
    // tested. The random tail adds data that hardly compresses.
    const QByteArray text = XmlRecords(500) + RandomBytes(3000, 5);
    for (int windowBits = 9; windowBits <= 15; ++windowBits) {
        for (int level : {1, 6, 9}) {
            // Zeroing the structure matters: deflateInit2 reads the allocator fields, and null
            // selects zlib's own allocator.
            z_stream s{};
            ASSERT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
            // deflateBound gives the worst-case size for these settings, which is what lets one
            // call with Z_FINISH reach Z_STREAM_END without a loop.
            QByteArray stream(qsizetype(deflateBound(&s, uLong(text.size()))), Qt::Uninitialized);
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
            s.avail_in = uInt(text.size());
            s.next_out = reinterpret_cast<Bytef*>(stream.data());
            s.avail_out = uInt(stream.size());
            ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
            stream.resize(qsizetype(s.total_out));
            deflateEnd(&s);
            const std::string name =
                "windowBits " + std::to_string(windowBits) + " level " + std::to_string(level);
            // The low half of the first byte is the deflate method, 8, and the high half is the
            // window bits less 8: 9 bits give 0x18 and 15 bits give 0x78.
            EXPECT_EQ(quint8(stream.at(0)), 0x08 + 0x10 * (windowBits - 8)) << name;
            QByteArray result;
            QString reason;
            EXPECT_TRUE(MemDecompress(stream, result, &reason))
                << name << ": " << reason.toStdString();
            EXPECT_EQ(result, text) << name;
            EXPECT_EQ(DecompressBytes(stream, cmZlibStream), text) << name;
        }
    }
    // A zlib header read as a big-endian number must be a multiple of 31. 0x789C is 30876, or 31
    // times 996, so 0x789D leaves 1 and fails; the other three pairs fail too. Their first bytes
    // still look like zlib, so the test shows that they are refused and not tried as raw deflate.
    for (const QByteArray& header :
         {Bytes({0x78, 0x9D}), Bytes({0x48, 0x00}), Bytes({0x08, 0x1E}), Bytes({0x68, 0x80})}) {
        QByteArray result;
        QString reason;
        EXPECT_FALSE(MemDecompress(
            header + MemCompress("abc", clDefault, cfRaw) + Bytes({0, 0, 0, 0}), result, &reason))
            << header.toHex().toStdString();
        EXPECT_EQ(reason, QStringLiteral("incorrect header check")) << header.toHex().toStdString();
    }
}

TEST(Compress, GzipTrailerHoldsTheCrc32AndTheLength) {
    const QByteArray packed = CompressText("123456789", cmGzipMem);
    // Ten bytes of header and eight of trailer are the least a gzip member can have, so this
    // guards the offsets counted from the end.
    ASSERT_GE(packed.size(), 18);
    // 0xCBF43926 is the published CRC-32 check value for these nine digits, so the expected number
    // does not come from the code under test.
    EXPECT_EQ(LE32(packed, packed.size() - 8), 0xCBF43926u);
    EXPECT_EQ(LE32(packed, packed.size() - 4), 9u);
}

TEST(Compress, ZlibTrailerHoldsTheAdler32BigEndian) {
    const QByteArray stream = CompressText("Wikipedia", cmZlibStream);
    // Adler-32 adds the bytes to a sum that starts at 1: the letters total 919, giving 920, or
    // 0x0398, in the low half. The high half, 0x11E6, is the sum of the running sums. Unlike
    // gzip's trailer, it is stored high byte first.
    EXPECT_EQ(BE32(stream, stream.size() - 4), 0x11E60398u);
    const QByteArray framed = MemCompress("Wikipedia", clMax, cfZlib);
    // This path writes 0x9C as the second byte where the zlib stream method writes 0xDA. Both are
    // valid headers that differ only in the level mark, so code must not expect one fixed pair.
    EXPECT_TRUE(framed.startsWith(Bytes({0x78, 0x9C})));
    EXPECT_EQ(BE32(framed, framed.size() - 4), 0x11E60398u);
}

TEST(Compress, ZlibFramingAgreesWithTheLibrarysOwnRoutines) {
    const QByteArray text = XmlRecords(200);
    for (int level : {clNone, clFastest, clDefault, clMax}) {
        const QByteArray ours = MemCompress(text, level, cfZlib);
        QByteArray back(text.size(), Qt::Uninitialized);
        // uncompress takes the room available here and returns the size written. As the room is
        // exactly the text's size, Z_OK also shows that the stream holds no more than that.
        uLongf backSize = uLongf(back.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize,
                             reinterpret_cast<const Bytef*>(ours.constData()), uLong(ours.size())),
                  Z_OK)
            << "level " << level;
        EXPECT_EQ(back.left(qsizetype(backSize)), text);
    }
    // The other direction: a stream made by zlib is read by the in-memory call. compressBound
    // gives enough room for the worst case, and theirsSize then tells how much was used.
    QByteArray theirs(qsizetype(compressBound(uLong(text.size()))), Qt::Uninitialized);
    uLongf theirsSize = uLongf(theirs.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(theirs.data()), &theirsSize,
                        reinterpret_cast<const Bytef*>(text.constData()), uLong(text.size()), 6),
              Z_OK);
    QByteArray result;
    EXPECT_TRUE(MemDecompress(theirs.left(qsizetype(theirsSize)), result));
    EXPECT_EQ(result, text);
}

TEST(Compress, RawDeflateIsInflatedFromItsFirstByte) {
    const QByteArray text = XmlRecords(50);
    const QByteArray raw = MemCompress(text, clDefault, cfRaw);
    // Raw deflate has no header to announce it. These two checks make sure that the sample does
    // not begin like zlib or gzip, or the test would no longer exercise the raw path.
    ASSERT_NE(raw.at(0), char(0x78));
    ASSERT_NE(raw.at(0), char(0x1F));
    QByteArray result;
    EXPECT_TRUE(MemDecompress(raw, result));
    EXPECT_EQ(result, text);
}

TEST(Compress, GzipHeaderFieldsAreSkippedAndTheHeaderCheckIsCompared) {
    const QByteArray text = "cabecera con nombre y comentario";
    const QByteArray plain = MemCompress(text, clDefault, cfGzip);
    // With no optional fields the header is ten bytes, so the rest is compressed data and trailer.
    // The trailer covers the content only, which is why this body stays valid behind any of the
    // headers built below.
    const QByteArray body = plain.mid(10);
    // The header check is the low half of the CRC-32 of the header's bytes before it.
    auto conCheck = [&](int flags, const QByteArray& fields) {
        QByteArray header = plain.left(10) + fields;
        // The flags byte has to be set before the CRC is taken, because the check covers it too.
        header[3] = char(flags);
        const auto* h = reinterpret_cast<const Bytef*>(header.constData());
        return header + LittleEndian32(quint32(crc32_z(0, h, size_t(header.size())))).left(2);
    };
    struct Case {
        int flags;
        QByteArray header;
    };
    // Flag 0x02 announces the header check, 0x04 the extra field, 0x08 the name and 0x10 the
    // comment; the fields must follow in the order extra, name, comment, check. An extra field
    // starts with its length in two bytes, low byte first, so 3, 0 precedes abc. The explicit
    // sizes, such as 12 for the eleven letters of fichero.xml, keep the closing zero that ends a
    // name or comment.
    const Case cases[] = {
        {0x08 | 0x02, conCheck(0x08 | 0x02, QByteArray("fichero.xml", 12))},
        {0x04 | 0x08 | 0x10, plain.left(10) + Bytes({3, 0, 'a', 'b', 'c'}) + QByteArray("n", 2) +
                                 QByteArray("comentario", 11)},
        {0x02 | 0x04 | 0x10, conCheck(0x02 | 0x04 | 0x10, Bytes({1, 0, 'x'}) + QByteArray("c", 2))},
    };
    for (const Case& c : cases) {
        QByteArray member = c.header + body;
        // Needed by the second case, whose header is built without conCheck and still has zero
        // flags; in the others it writes the value already there.
        member[3] = char(c.flags);
        QByteArray result;
        EXPECT_TRUE(MemDecompress(member, result)) << c.flags;
        EXPECT_EQ(result, text);
        EXPECT_EQ(RunGzip({"-dc"}, member), text) << "gzip agrees";
    }
    // A check that does not hold refuses the member, as gzip and zlib do.
    QByteArray member = cases[0].header + body;
    // The name takes eleven bytes and its closing zero one more, so offset 12 is the first byte of
    // the stored check. Name and content stay intact, and only the comparison can fail.
    member[member.indexOf("fichero.xml") + 12] ^= 0x01;
    QByteArray result;
    QString reason;
    EXPECT_FALSE(MemDecompress(member, result, &reason));
    EXPECT_EQ(reason, "header crc mismatch");
}

TEST(Compress, CorruptOrTruncatedInputIsAFailureWithItsReason) {
    const QByteArray text = XmlRecords(40);
    const QByteArray gz = MemCompress(text, clDefault, cfGzip);
    const QByteArray zl = MemCompress(text, clDefault, cfZlib);
    auto flipped = [](QByteArray b, qsizetype at) {
        b[at] = char(b.at(at) ^ 0x01);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray input;
        const char* reason; // nullptr: any reason
    };
    // Cut input and wrong input must give different reasons. Nine header bytes, a name without its
    // closing zero and an extra field claiming 65535 absent bytes are all cut short. In 0x78 0xBB
    // the dictionary flag is set and a four-byte identifier must follow: three bytes are an early
    // end, four lead to the demand for a dictionary. Flag 0x40 is one of the three bits that gzip
    // reserves.
    const Case cases[] = {
        {"gzip crc", flipped(gz, gz.size() - 8), "incorrect data check"},
        {"gzip length", flipped(gz, gz.size() - 4), "incorrect length check"},
        {"gzip huge length", gz.left(gz.size() - 4) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
         "incorrect length check"},
        {"gzip data", flipped(gz, 40), nullptr},
        {"gzip cut in the data", gz.left(gz.size() / 2) + gz.right(8), "unexpected end of file"},
        {"gzip without trailer", gz.left(gz.size() - 8), nullptr},
        {"gzip header only", gz.left(9), "unexpected end of file"},
        {"gzip name without end", Bytes({0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 0, 'a', 'b'}),
         "unexpected end of file"},
        {"gzip extra longer than data", Bytes({0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
         "unexpected end of file"},
        {"zlib adler", flipped(zl, zl.size() - 1), "incorrect data check"},
        {"zlib too short", Bytes({0x78, 0x9C, 0x01}), "unexpected end of file"},
        {"zlib dictionary too short", Bytes({0x78, 0xBB, 0, 0, 0}), "unexpected end of file"},
        {"zlib dictionary", Bytes({0x78, 0xBB, 0, 0, 0, 1, 2}), "need dictionary"},
        {"gzip reserved flag",
         Bytes({0x1F, 0x8B, 8, 0x40, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "unknown header flags set"},
        {"raw garbage", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), nullptr},
        {"empty", QByteArray(), "unexpected end of file"},
    };
    for (const Case& c : cases) {
        QByteArray result;
        QString reason;
        EXPECT_FALSE(MemDecompress(c.input, result, &reason)) << c.name;
        // Holds for the cases without a fixed text too: a failure must not come back with an empty
        // reason.
        EXPECT_FALSE(reason.isEmpty()) << c.name;
        if (c.reason) {
            EXPECT_EQ(reason, QString::fromLatin1(c.reason)) << c.name;
        }
    }
}

// The thread's front end raises the reason; a bounded inflate of the same input tells a body cut
// short from a corrupt one.
TEST(Compress, FailedDecompressionRaisesInTheCaller) {
    const QByteArray gz = CompressText(XmlRecords(40), cmGzipMem);
    const QByteArray zl = CompressText(XmlRecords(40), cmZlibStream);
    struct Case {
        const char* name;
        int method;
        QByteArray input;
        const char* message;
        TInflateResult bounded;
    };
    // Only the cut inputs count as truncated; a missing dictionary counts as corrupt. The first
    // case replaces the CRC and keeps the length. The zlib method does not detect gzip by itself:
    // 0x1F8B is 8075, which leaves 15 when divided by 31, so the header check fails. In 0x78 0x20
    // the check holds (30752 is 31 times 992) and the dictionary flag is set.
    const Case cases[] = {
        {"gzip crc", cmGzipMem, gz.left(gz.size() - 8) + QByteArray(4, 'x') + gz.right(4),
         "incorrect data check", TInflateResult::Corrupt},
        {"gzip cut in its data", cmGzipMem, gz.left(gz.size() / 2), "unexpected end of file",
         TInflateResult::Truncated},
        {"gzip cut in its header", cmGzipMem, gz.left(5), "unexpected end of file",
         TInflateResult::Truncated},
        {"zlib cut", cmZlibStream, zl.left(zl.size() / 2), "unexpected end of file",
         TInflateResult::Truncated},
        {"zlib stream of gzip", cmZlibStream, gz, "incorrect header check",
         TInflateResult::Corrupt},
        {"zlib adler", cmZlibStream, zl.left(zl.size() - 1) + char(zl.back() ^ 1),
         "incorrect data check", TInflateResult::Corrupt},
        {"zlib stream with a preset dictionary", cmZlibStream,
         ZlibFramed("texto", QByteArray("\x78\x20\x12\x34\x56\x78", 6)), "need dictionary",
         TInflateResult::Corrupt},
    };
    for (const Case& c : cases) {
        try {
            DecompressBytes(c.input, c.method);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message)) << c.name;
        }
        QByteArray out;
        QString error;
        // The cap of 1 MiB is far above these forty records, so it cannot be what stops the
        // inflate.
        EXPECT_EQ(InflateBounded(c.input, out, c.method, 1 << 20, &error), c.bounded) << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.message)) << c.name;
        // The same on the worker thread, which hands over no output of a failed inflate.
        error.clear();
        EXPECT_EQ(DecompressBounded(c.input, out, nullptr, kSleepMs, c.method, 1 << 20, &error),
                  c.bounded)
            << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.message)) << c.name;
        EXPECT_TRUE(out.isEmpty()) << c.name;
    }
}

TEST(Compress, EmptyInputAndUnknownMethodsWriteNothing) {
    EXPECT_TRUE(CompressText(QByteArray(), cmZlibStream).isEmpty());
    EXPECT_TRUE(CompressText(QByteArray(), cmGzipMem).isEmpty());
    for (int method : {0, 3, -1})
        EXPECT_TRUE(CompressText("no se comprime", method).isEmpty()) << method;

    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    QBuffer out;
    out.setData("sin tocar");
    out.open(QIODevice::ReadWrite);
    // Existing content and a position in its middle make both a stray write and a stray rewind
    // visible after the calls.
    out.seek(4);
    CompressStream(&empty, &out, nullptr, kSleepMs, cmGzipMem);
    DecompressStream(&empty, &out, nullptr, kSleepMs, cmZlibStream);
    CompressStream(nullptr, &out, nullptr, kSleepMs, cmGzipMem);
    // Here the output buffer serves as input with no destination; its position must stay at 4, so
    // it is not even rewound.
    CompressStream(&out, nullptr, nullptr, kSleepMs, cmGzipMem);
    EXPECT_EQ(out.data(), QByteArray("sin tocar"));
    EXPECT_EQ(out.pos(), 4);

    QBuffer in;
    in.setData("algo");
    in.open(QIODevice::ReadOnly);
    CompressStream(&in, &out, nullptr, kSleepMs, 0);
    EXPECT_EQ(out.data(), QByteArray("sin tocar"));
}

TEST(Compress, MemoryInputIsLeftWholeAtPositionZero) {
    const QByteArray gz = CompressText(XmlRecords(10), cmGzipMem);
    QBuffer in;
    in.setData(gz);
    in.open(QIODevice::ReadOnly);
    // Starting at byte 5 would skip half the gzip header. The call still succeeds, so input in
    // memory is taken from its beginning whatever its position.
    in.seek(5);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    DecompressStream(&in, &out, nullptr, kSleepMs, cmGzipMem);
    EXPECT_EQ(out.data(), XmlRecords(10));
    EXPECT_EQ(out.pos(), 0);
    EXPECT_EQ(in.data(), gz);
    EXPECT_EQ(in.pos(), 0);
}

TEST(Compress, FileOutputReceivesTheResultAtItsPositionAndIsRewound) {
    QTemporaryDir dir;
    const QByteArray text = XmlRecords(100);
    for (int method : {cmZlibStream, cmGzipMem}) {
        QFile source(dir.filePath(QStringLiteral("in%1").arg(method)));
        ASSERT_TRUE(source.open(QIODevice::ReadWrite));
        source.write(text);
        QFile packed(dir.filePath(QStringLiteral("out%1").arg(method)));
        ASSERT_TRUE(packed.open(QIODevice::ReadWrite));
        // Leaves the output at position 4: the result must follow these bytes without replacing
        // them. The source stands at its end after its own write, so the call has to read it from
        // the start.
        packed.write("HEAD");
        CompressStream(&source, &packed, nullptr, kSleepMs, method);
        EXPECT_EQ(packed.pos(), 0);
        const QByteArray all = packed.readAll();
        ASSERT_TRUE(all.startsWith("HEAD"));
        EXPECT_EQ(DecompressBytes(all.mid(4), method), text) << method;

        // A file input is only read: decompressing from one leaves it as it was.
        QFile unpacked(dir.filePath(QStringLiteral("back%1").arg(method)));
        ASSERT_TRUE(unpacked.open(QIODevice::ReadWrite));
        // Empties the file so that the compressed bytes can be written back without the HEAD
        // prefix, which is not part of any framing.
        packed.resize(0);
        packed.write(all.mid(4));
        DecompressStream(&packed, &unpacked, nullptr, kSleepMs, method);
        // No seek comes first, so this also checks that the output was rewound.
        EXPECT_EQ(unpacked.readAll(), text);
        EXPECT_EQ(packed.size(), all.size() - 4);
    }
}

// A file whose first read waits until the test opens the gate, so that the worker is still busy
// when the caller polls.
class GatedFile : public QFile {
public:
    using QFile::QFile;
    // Starts with no permits, so the first read blocks until release is called. It is public for
    // the progress callback to reach.
    QSemaphore gate;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Only the first read waits; later ones pass freely, and extra releases from repeated
        // progress calls do no harm.
        if (!passed_) {
            gate.acquire();
            passed_ = true;
        }
        return QFile::readData(data, maxSize);
    }

private:
    bool passed_ = false;
};

TEST(Compress, ProgressIsReportedOnTheCallingThreadWhileTheWorkerRuns) {
    QTemporaryDir dir;
    GatedFile source(dir.filePath(QStringLiteral("in")));
    ASSERT_TRUE(source.open(QIODevice::ReadWrite));
    source.write(XmlRecords(20));
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    bool called = false;
    bool wrongArguments = false;
    bool wrongThread = false;
    const auto* caller = QThread::currentThread();
    // The flags accumulate over the calls, so one wrong call is enough to fail. Progress is the
    // only thing that opens the gate: if it were not reported while the worker waits, the test
    // would hang instead of failing.
    TCompressProgress progress = [&](TObject* sender, int a, int b) {
        called = true;
        wrongArguments |= sender != nullptr || a != 0 || b != 0;
        wrongThread |= QThread::currentThread() != caller;
        source.gate.release();
    };
    CompressStream(&source, &out, progress, kSleepMs, cmGzipMem);
    EXPECT_TRUE(called);
    EXPECT_FALSE(wrongArguments);
    EXPECT_FALSE(wrongThread);
    EXPECT_EQ(DecompressBytes(out.data(), cmGzipMem), XmlRecords(20));
}

TEST(Compress, AFailingOutputStreamRaisesInTheCaller) {
    QTemporaryDir dir;
    QFile target(dir.filePath(QStringLiteral("ro")));
    // Opening for writing creates the file, since opening a missing file read-only would fail.
    // Reopened read-only, the device refuses writes by its open mode, whatever rights the user
    // has.
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    QBuffer in;
    in.setData("texto");
    in.open(QIODevice::ReadOnly);
    try {
        CompressStream(&in, &target, nullptr, kSleepMs, cmZlibStream);
        ADD_FAILURE() << "no exception";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Stream write error"));
    }
}

TEST(Compress, SeveralThreadsCompressAtOnce) {
    std::vector<QByteArray> texts;
    // The third argument selects compression, and no start call follows because construction sets
    // the worker going. Odd workers make gzip and even ones zlib, and the texts have 500 to 503
    // records, so output mixed up between threads would not match.
    std::vector<std::unique_ptr<TQelvoCompressThread>> threads;
    for (int i = 0; i < 4; ++i) {
        texts.push_back(XmlRecords(500 + i));
        threads.push_back(std::make_unique<TQelvoCompressThread>(
            nullptr, texts.back(), true, i % 2 ? cmGzipMem : cmZlibStream, clFastest));
    }
    for (int i = 0; i < 4; ++i) {
        // The output and the stored exception are read only after the wait, when the worker no
        // longer changes them.
        threads[i]->wait();
        EXPECT_TRUE(threads[i]->IsFinished());
        EXPECT_FALSE(threads[i]->FatalException());
        EXPECT_EQ(DecompressBytes(threads[i]->OutText(), i % 2 ? cmGzipMem : cmZlibStream),
                  texts[i]);
    }
}

TEST(Compress, AFailedWorkerIsFinishedAndKeepsItsException) {
    // With false the worker decompresses. The letters "no" are not a zlib header, so it fails at
    // once.
    TQelvoCompressThread thread(nullptr, QByteArray("no es zlib"), false, cmZlibStream, clDefault);
    thread.wait();
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_TRUE(thread.OutText().isEmpty());
    ASSERT_TRUE(thread.FatalException());
    // An exception cannot cross threads by itself. The worker stores it, and the code that waits
    // must look at it or rethrow it; a finished worker alone does not mean success.
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EZDecompressionError);
}

} // namespace

namespace {

// The reason zlib's own inflate (gzip or zlib told by the header) gives for `body`; empty when
// it reads the first member or stream whole.
QString ZlibInflateReason(const QByteArray& body) {
    z_stream s{};
    // 15 allows the largest window, and adding 32 makes zlib detect a gzip or zlib header by
    // itself.
    if (inflateInit2(&s, 15 + 32) != Z_OK)
        return QStringLiteral("init");
    QByteArray out(1 << 20, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    s.avail_in = uInt(body.size());
    int rc = Z_OK;
    // The output is thrown away, so one buffer serves each round. Cut input ends the loop too:
    // with nothing left to read, inflate makes no progress and returns Z_BUF_ERROR, not Z_OK.
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = uInt(out.size());
        rc = inflate(&s, Z_NO_FLUSH);
    }
    // zlib leaves msg null for some results, such as a needed dictionary, and zError supplies the
    // text then.
    const QString reason =
        rc == Z_STREAM_END ? QString() : QString::fromLatin1(s.msg ? s.msg : zError(rc));
    inflateEnd(&s);
    return reason;
}

// Headers gzip and zlib refuse are refused, with zlib's reason, however small the data is and
// whatever the cap: nothing of such a member is delivered.
TEST(Compress, HeadersGzipAndZlibRefuseAreRefusedUnderTheCapToo) {
    const QByteArray content(256 * 1024, 'a');
    for (const RefusedCompressed& c : RefusedCompressedBodies(content)) {
        SCOPED_TRACE(c.name);
        QByteArray out;
        QString error;
        EXPECT_FALSE(MemDecompress(c.body, out, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.reason));
        // No cap, a cap above the 256 KiB of content and one below it. With the lowest, the
        // refusal must still be reported as corrupt and not as too large.
        for (qint64 cap : {qint64(-1), qint64(1024 * 1024), qint64(1024)}) {
            EXPECT_EQ(InflateBounded(c.body, out, cmGzipMem, cap, &error), TInflateResult::Corrupt)
                << cap;
            EXPECT_EQ(error, QString::fromLatin1(c.reason)) << cap;
            EXPECT_LE(out.size(), 1) << "at most the first member's byte";
            EXPECT_EQ(DecompressBounded(c.body, out, nullptr, 0, cmGzipMem, cap),
                      TInflateResult::Corrupt);
            // The worker path clears its output on failure, while the direct call above may leave
            // the byte of a good first member.
            EXPECT_TRUE(out.isEmpty());
        }
        if (c.body.startsWith("\x1f\x8b")) {
            QTemporaryDir dir;
            QFile f(dir.filePath(QStringLiteral("x.gz")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.body);
            f.close();
            QProcess gzip;
            // Started directly because RunGzip expects an exit code of zero, and here a refusal is
            // the wanted result.
            gzip.start(QStringLiteral("/bin/gzip"), {QStringLiteral("-t"), f.fileName()});
            ASSERT_TRUE(gzip.waitForFinished(60000));
            EXPECT_NE(gzip.exitCode(), 0) << "gzip -t refuses it too";
        }
        // zlib reads one member: a later member's header is gzip's alone to refuse.
        if (!QByteArray(c.name).contains("second member")) {
            EXPECT_EQ(ZlibInflateReason(c.body), QString::fromLatin1(c.reason));
        }
    }
    // The zlib stream of method 1 (HTTP's deflate) is read by zlib itself.
    QByteArray out;
    QString error;
    // Relies on the list ending with the stream that needs a dictionary; an entry added after it
    // would change what this checks.
    const QByteArray dict = RefusedCompressedBodies(content).back().body;
    EXPECT_EQ(InflateBounded(dict, out, cmZlibStream, -1, &error), TInflateResult::Corrupt);
    EXPECT_EQ(error, "need dictionary");
}

// A bounded inflate stops at its cap whatever the framing's header or trailer claims: a header
// check, optional fields or a later member.
TEST(Compress, ABoundedInflateStopsAtItsCapWhateverTheHeaderSays) {
    const QByteArray content(4 * 1024 * 1024, 'a');
    constexpr qint64 kCap = 64 * 1024;
    for (const HostileCompressed& c : HostileCompressedBodies(content)) {
        SCOPED_TRACE(c.name);
        QByteArray whole;
        // A cap of -1 means no limit, which gives the true size for the exact comparisons below.
        // The check looks at the end only, because some bodies may deliver other bytes before this
        // content.
        EXPECT_EQ(InflateBounded(c.body, whole, cmGzipMem, -1), TInflateResult::Done);
        EXPECT_TRUE(whole.endsWith(content));
        QByteArray out;
        QString error;
        EXPECT_EQ(InflateBounded(c.body, out, cmGzipMem, kCap, &error), TInflateResult::TooLarge);
        // The direct call leaves exactly the first 65536 bytes when it stops, unlike the worker
        // path below, which hands over nothing.
        EXPECT_EQ(out.size(), kCap);
        EXPECT_LE(out.capacity(), 2 * kCap) << "never held more than the cap";
        // The cap is inclusive: content of exactly that size is accepted, and one byte less of
        // room makes it too large.
        EXPECT_EQ(InflateBounded(c.body, out, cmGzipMem, whole.size()), TInflateResult::Done);
        EXPECT_EQ(InflateBounded(c.body, out, cmGzipMem, whole.size() - 1),
                  TInflateResult::TooLarge);
        // On the worker thread: the whole at the exact size, nothing past it.
        EXPECT_EQ(DecompressBounded(c.body, out, nullptr, 0, cmGzipMem, whole.size()),
                  TInflateResult::Done);
        EXPECT_EQ(out, whole);
        EXPECT_EQ(DecompressBounded(c.body, out, nullptr, 0, cmGzipMem, kCap),
                  TInflateResult::TooLarge);
        EXPECT_TRUE(out.isEmpty());
    }
    // The zlib stream of method 1 as well.
    QByteArray out;
    EXPECT_EQ(InflateBounded(CompressText(content, cmZlibStream), out, cmZlibStream, kCap),
              TInflateResult::TooLarge);
    EXPECT_EQ(out.size(), kCap);
}

} // namespace
