// LZW encoder and decoder: stream examples, width schedule, libtiff interchange both ways,
// slices and restore points in file mode, corrupt and truncated streams.
#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "foundation/lzw/LZWEncoder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes Encode(const Bytes& in)
{
    CLZWEncoder enc;
    CGrowBuffer buf(4096, 0);
    int len = -1;
    EXPECT_EQ(enc.Encode(in.data(), int(in.size()), &buf, &len), nullptr);
    return Bytes(buf.GetBuffer(), buf.GetBuffer() + len);
}

// Decodes a whole stream in memory mode; null on success.
// The quiet whole-stream decode: the bytes, or nothing (and nothing reported) when it fails.
bool DecodeQuiet(const Bytes& stream, Bytes& out, int64_t count)
{
    CLZWDecoderAsm dec;
    out.assign(size_t(count) + CLZWDecoderAsm::kOutputSlack, 0xCD);
    CGisError::ResetError();
    const bool ok = dec.DecodeQuiet(stream.data(), int64_t(stream.size()), out.data(), count);
    EXPECT_EQ(CGisError::GetGisError()->m_code, 0);
    out.resize(size_t(count));
    return ok;
}

CGisError* DecodeMem(const Bytes& stream, Bytes& out, int64_t count, int64_t skip = 0, int type = 1, int row = 0)
{
    CLZWDecoderAsm dec;
    out.assign(size_t(count) + CLZWDecoderAsm::kOutputSlack, 0xCD);
    CGisError* e = dec.DecodeLZWStream(stream.data(), type, out.data(), skip, count, row, int64_t(stream.size()));
    out.resize(size_t(count));
    return e;
}

Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = BYTE(rng());
    return b;
}

// Smooth 8-bit "photo" rows with noise: long matches mixed with misses, as aerial images give.
Bytes PhotoBytes(int width, int height, int channels, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                b[(size_t(y) * width + x) * channels + c] =
                    BYTE(((x / 7 + y / 5) * (c + 3)) / 4 + (rng() % 3));
    return b;
}

Bytes TextBytes(size_t n)
{
    static const char* words[] = {"layer ", "object ", "point ", "style ", "map ", "raster ", "the ",
                                  "of ", "and ", "\n", "42 ", "record "};
    Bytes b;
    std::mt19937 rng(7);
    while (b.size() < n) {
        const char* w = words[rng() % 12];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Reads codes with the width schedule counted from each clear code.
std::vector<unsigned> ParseCodes(const Bytes& s)
{
    std::vector<unsigned> codes;
    size_t bit = 0;
    int sinceClear = 0;
    for (;;) {
        int k = sinceClear + 1;  // ordinal of this code after the clear
        unsigned w = k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12;
        if (sinceClear < 0) w = 9;
        if (bit + w > s.size() * 8) break;
        unsigned c = 0;
        for (unsigned i = 0; i < w; ++i, ++bit) c = (c << 1) | ((s[bit / 8] >> (7 - bit % 8)) & 1);
        codes.push_back(c);
        if (c == 257) break;
        sinceClear = c == 256 ? 0 : sinceClear + 1;
    }
    return codes;
}

// Packs 9-bit codes most significant bit first; dropBytes cuts the stream's tail.
Bytes Pack(std::initializer_list<unsigned> codes, size_t dropBytes = 0)
{
    Bytes b;
    uint32_t acc = 0;
    int n = 0;
    for (unsigned c : codes) {
        acc = (acc << 9) | c;
        n += 9;
        while (n >= 8) {
            b.push_back(BYTE(acc >> (n - 8)));
            n -= 8;
        }
    }
    if (n) b.push_back(BYTE(acc << (8 - n)));
    b.resize(b.size() - dropBytes);
    return b;
}

// Packs codes with the width schedule counted from each clear code.
Bytes PackScheduled(const std::vector<unsigned>& codes)
{
    Bytes b;
    uint64_t acc = 0;
    int n = 0;
    int since = -1;
    for (unsigned c : codes) {
        int k = since + 1;
        int w = since < 0 ? 9 : (k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12);
        acc = (acc << w) | c;
        n += w;
        while (n >= 8) {
            b.push_back(BYTE(acc >> (n - 8)));
            n -= 8;
        }
        since = c == 256 ? 0 : since + 1;
    }
    if (n) b.push_back(BYTE(acc << (8 - n)));
    return b;
}

struct TempDir {
    QTemporaryDir dir;
    std::string path(const char* name) const { return (dir.path() + u'/' + QString::fromLatin1(name)).toStdString(); }
};

// Writes one strip through libtiff's own LZW encoder and returns the raw strip bytes.
Bytes LibtiffEncode(const std::string& file, const Bytes& pixels, int width, int height, int spp, int predictor)
{
    TIFF* t = TIFFOpen(file.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (spp == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, const_cast<BYTE*>(pixels.data()), tmsize_t(pixels.size())),
              tmsize_t(pixels.size()));
    TIFFClose(t);

    t = TIFFOpen(file.c_str(), "r");
    EXPECT_NE(t, nullptr);
    Bytes raw(size_t(TIFFGetStrileByteCount(t, 0)));
    EXPECT_EQ(TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
    TIFFClose(t);
    return raw;
}

// Puts our stream into a TIFF as a raw LZW strip and lets libtiff decode it.
Bytes LibtiffDecode(const std::string& file, const Bytes& stream, int width, int height, int spp, int predictor)
{
    TIFF* t = TIFFOpen(file.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (spp == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    EXPECT_EQ(TIFFWriteRawStrip(t, 0, const_cast<BYTE*>(stream.data()), tmsize_t(stream.size())),
              tmsize_t(stream.size()));
    TIFFClose(t);

    t = TIFFOpen(file.c_str(), "r");
    EXPECT_NE(t, nullptr);
    Bytes out(size_t(width) * height * spp);
    EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())), tmsize_t(out.size()));
    TIFFClose(t);
    return out;
}

}  // namespace

TEST(LZWCodec, StreamExamples)
{
    struct Case {
        Bytes plain;
        Bytes stream;
    } cases[] = {
        {{0x61, 0x61, 0x61}, {0x80, 0x18, 0x60, 0x50, 0x10}},
        // 260 is the code equal to the decoder's next free code.
        {{0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}, {0x80, 0x18, 0x4C, 0x50, 0x28, 0x21, 0x8A, 0x02}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.plain), c.stream);
        Bytes out;
        ASSERT_EQ(DecodeMem(c.stream, out, int64_t(c.plain.size())), nullptr);
        EXPECT_EQ(out, c.plain);
    }
    EXPECT_EQ(ParseCodes(Encode({0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62})),
              (std::vector<unsigned>{256, 97, 98, 258, 260, 98, 257}));
}

TEST(LZWCodec, WidthScheduleAndTableFullClear)
{
    // Random bytes miss almost every time, so the table fills after 3837 codes per clear.
    Bytes plain = RandomBytes(60000, 1);
    Bytes stream = Encode(plain);
    std::vector<unsigned> codes = ParseCodes(stream);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 256u);
    EXPECT_EQ(codes.back(), 257u);
    std::vector<size_t> clears;
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == 256) clears.push_back(i);
    ASSERT_GE(clears.size(), 3u);
    for (size_t k = 1; k < clears.size(); ++k) EXPECT_EQ(clears[k] - clears[k - 1] - 1, 3837u);
    for (unsigned c : codes) EXPECT_LE(c, 4093u);
    // The parser's schedule consumed exactly the stream: the end code sits in the last bytes.
    size_t bits = 0;
    int since = -1;
    for (unsigned c : codes) {
        int k = since + 1;
        bits += since < 0 ? 9 : (k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12);
        since = c == 256 ? 0 : since + 1;
    }
    EXPECT_EQ((bits + 7) / 8, stream.size());
    Bytes out;
    ASSERT_EQ(DecodeMem(stream, out, int64_t(plain.size())), nullptr);
    EXPECT_EQ(out, plain);
}

TEST(LZWCodec, RoundTrips)
{
    std::vector<Bytes> inputs = {
        {0},
        {1, 2},
        RandomBytes(1, 2),
        RandomBytes(100000, 3),
        Bytes(1 << 20, 0),  // longest strings: 4093 entries of growing runs
        PhotoBytes(1000, 300, 3, 4),
        TextBytes(300000),
    };
    Bytes saw(200000);
    for (size_t i = 0; i < saw.size(); ++i) saw[i] = BYTE(i % 251);
    inputs.push_back(saw);
    for (const Bytes& in : inputs) {
        Bytes s = Encode(in);
        Bytes out;
        CGisError* e = DecodeMem(s, out, int64_t(in.size()));
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
        EXPECT_EQ(out, in) << "size " << in.size();
    }
    // An empty input gives a stream of a clear and an end code.
    EXPECT_EQ(ParseCodes(Encode({})), (std::vector<unsigned>{256, 257}));
}

TEST(LZWCodec, InterchangeWithLibtiff)
{
    TempDir tmp;
    struct Case {
        int width, height, spp, predictor, type;
        Bytes pixels;
    } cases[] = {
        {700, 200, 1, PREDICTOR_NONE, 1, PhotoBytes(700, 200, 1, 11)},
        {700, 200, 1, PREDICTOR_HORIZONTAL, 2, PhotoBytes(700, 200, 1, 12)},
        {500, 300, 3, PREDICTOR_HORIZONTAL, 3, PhotoBytes(500, 300, 3, 13)},
        {400, 150, 4, PREDICTOR_HORIZONTAL, 4, PhotoBytes(400, 150, 4, 14)},
        {640, 400, 1, PREDICTOR_NONE, 1, RandomBytes(640 * 400, 15)},
        {1024, 512, 1, PREDICTOR_NONE, 1, Bytes(1024 * 512, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spp " << c.spp << " predictor " << c.predictor);
        const int row = c.width * c.spp;
        // libtiff's stream, our decoder.
        Bytes raw = LibtiffEncode(tmp.path("a.tif"), c.pixels, c.width, c.height, c.spp, c.predictor);
        Bytes out;
        CGisError* e = DecodeMem(raw, out, int64_t(c.pixels.size()), 0, c.type, row);
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
        EXPECT_EQ(out, c.pixels);

        // Our stream (of the differenced rows when there is a predictor), libtiff's decoder.
        Bytes diff = c.pixels;
        if (c.predictor == PREDICTOR_HORIZONTAL)
            for (int y = 0; y < c.height; ++y)
                for (int x = row - 1; x >= c.spp; --x)
                    diff[size_t(y) * row + x] = BYTE(diff[size_t(y) * row + x] - diff[size_t(y) * row + x - c.spp]);
        Bytes ours = Encode(diff);
        EXPECT_EQ(LibtiffDecode(tmp.path("b.tif"), ours, c.width, c.height, c.spp, c.predictor), c.pixels);
    }
}

TEST(LZWCodec, PredictorRows)
{
    Bytes row = {10, 20, 30, 1, 1, 1};
    ASSERT_TRUE(CLZWDecoderAsm::UndoPredictor(row.data(), 6, 6, 3));
    EXPECT_EQ(row, (Bytes{10, 20, 30, 11, 21, 31}));
    // Rows are independent; a row no longer than the distance stays as it is.
    Bytes two = {1, 1, 1, 5, 5, 5};
    ASSERT_TRUE(CLZWDecoderAsm::UndoPredictor(two.data(), 6, 3, 2));
    EXPECT_EQ(two, (Bytes{1, 2, 3, 5, 10, 15}));
    Bytes shortRow = {7, 8, 9};
    ASSERT_TRUE(CLZWDecoderAsm::UndoPredictor(shortRow.data(), 3, 3, 4));
    EXPECT_EQ(shortRow, (Bytes{7, 8, 9}));
    EXPECT_FALSE(CLZWDecoderAsm::UndoPredictor(row.data(), 6, 6, 5));

    // Through the decoder, a wrong type is reported after decoding.
    Bytes out;
    CGisError* e = DecodeMem(Encode({1, 2, 3}), out, 3, 0, 7, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CLZWDecoderAsm::DecodeLZWStream, invalid stream type 7");
}

TEST(LZWCodec, CorruptAndTruncatedStreams)
{
    struct Case {
        const char* what;
        Bytes stream;
        int64_t count;
        int code;
        const char16_t* text;  // null: any text
    } cases[] = {
        {"clear, clear", Pack({256, 256, 97, 257}), 4, 100, u"CLZWDecoderAsm::decodeLZWNormal, first word is greater than 255"},
        // 256, 97, then 300 while the next free code is 258.
        {"code above next free", Pack({256, 97, 300}), 4, 100,
         u"CLZWDecoderAsm::decodeLZWNormal, code 300 is greater than next free code 258"},
        {"truncated", Pack({256, 97, 258, 257}, 2), 3, 100, u"CLZWDecoderAsm::decodeLZWNormal, unexpected end of the stream"},
        {"empty", {}, 3, 3, nullptr},
        // Ends (code 257) after one byte, three were stated.
        {"short", Pack({256, 97, 257}), 3, 100, u"CLZWDecoderAsm::DecodeLZWStream, stream gives 1 bytes of 3"},
        // More than the stated size: a record whose size field lies.
        {"long", Pack({256, 97, 258, 257}), 2, 100, u"CLZWDecoderAsm::DecodeLZWStream, stream gives 3 bytes of 2"},
    };
    // A table that fills without a clear code: the 3838th code would need 13 bits.
    std::vector<unsigned> noClear = {256};
    noClear.insert(noClear.end(), 3840, 97);
    noClear.push_back(257);
    Bytes full = PackScheduled(noClear);
    std::vector<unsigned> justFits = {256};
    justFits.insert(justFits.end(), 3837, 97);
    justFits.push_back(257);
    Bytes fits = PackScheduled(justFits);
    Bytes out3837, quiet;
    EXPECT_EQ(DecodeMem(fits, out3837, 3837), nullptr);
    EXPECT_EQ(out3837, Bytes(3837, 97));
    EXPECT_TRUE(DecodeQuiet(fits, quiet, 3837));
    EXPECT_EQ(quiet, out3837);
    EXPECT_FALSE(DecodeQuiet(full, quiet, 3840));
    {
        Bytes out;
        CGisError* e = DecodeMem(full, out, 3840);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 100);
        EXPECT_EQ(e->m_text, u"CLZWDecoderAsm::decodeLZWNormal, out of dictionary");
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        CGisError* e = DecodeMem(c.stream, out, c.count);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, c.code);
        if (c.text) EXPECT_EQ(e->m_text, QStringView(c.text));
        EXPECT_FALSE(DecodeQuiet(c.stream, out, c.count));
    }

    // Every cut of a real stream fails cleanly; never success with wrong bytes.
    Bytes plain = TextBytes(20000);
    Bytes stream = Encode(plain);
    for (size_t cut = 0; cut + 1 < stream.size(); cut += 37) {
        Bytes part(stream.begin(), stream.begin() + cut);
        Bytes out;
        EXPECT_NE(DecodeMem(part.empty() ? Bytes{} : part, out, int64_t(plain.size())), nullptr) << cut;
    }
}

namespace {

class TestBlock : public CLZWRestoreBlock {
public:
    explicit TestBlock(int size) : data(size_t(size), 0) {}
    BYTE* GetData() override { return data.data(); }
    int GetSize() const override { return int(data.size()); }
    void SetUsedAmount(int u) override { used = u; }
    std::vector<BYTE> data;
    int used = 0;
};

// One strip's block; a "saved" block of a chosen size can stand in for the cache's temporary file.
class TestOwner : public CLZWDecoderOwner {
public:
    CLZWRestoreBlock* GetAttachedBlock(int) override { return block.get(); }
    bool HasSavedBlock(int, int* savedCount) override
    {
        *savedCount = 0;
        return savedSize > 0;
    }
    CLZWRestoreBlock* RestoreCriticalBlock(int) override
    {
        block = std::make_unique<TestBlock>(savedSize);
        return block.get();
    }
    CLZWRestoreBlock* GetNewCriticalBlock(int, int bytes) override
    {
        newBytes = bytes;
        block = std::make_unique<TestBlock>(bytes);
        return block.get();
    }
    void BlockUsed(CLZWRestoreBlock*) override { ++usedCalls; }
    uint32_t PointCount() const
    {
        SLZWRestoreHeader h;
        memcpy(&h, block->data.data(), 8);
        return h.count;
    }
    std::unique_ptr<TestBlock> block;
    int savedSize = 0;
    int newBytes = 0;
    int usedCalls = 0;
};

int OpenRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void WriteFile(const std::string& path, const Bytes& b)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
}

}  // namespace

TEST(LZWCodec, FileSlicesAndRestorePoints)
{
    TempDir tmp;
    // Random rows: many clear codes in one strip.
    const int row = 1000;
    Bytes plain = RandomBytes(size_t(row) * 200, 21);
    Bytes stream = Encode(plain);
    const int64_t at = 70001;  // odd offset, in the second 64 KB window
    Bytes file(size_t(at), 0x55);
    file.insert(file.end(), stream.begin(), stream.end());
    file.resize(file.size() + 100, 0x77);
    const std::string path = tmp.path("strip.bin");
    WriteFile(path, file);

    TestOwner owner;
    CLZWDecoderAsm dec(&owner, CLZWDecoderAsm::kMappingGranularity);  // small windows: many window moves
    dec.SetFile(OpenRead(path));
    ASSERT_GE(dec.GetFile(), 0);

    auto slice = [&](int r0, int n, CGisError** err) {
        Bytes out(size_t(n) * row + CLZWDecoderAsm::kOutputSlack);
        *err = dec.DecodeLZWStream(at, 1, out.data(), int64_t(r0) * row, int64_t(n) * row, row, 0,
                                   int64_t(stream.size()));
        out.resize(size_t(n) * row);
        return out;
    };
    auto expect = [&](int r0, int n) { return Bytes(plain.begin() + r0 * row, plain.begin() + (r0 + n) * row); };

    CGisError* err = nullptr;
    EXPECT_EQ(slice(0, 10, &err), expect(0, 10));
    ASSERT_EQ(err, nullptr);
    ASSERT_NE(owner.block, nullptr);
    // n = max(16, 2 * (size / 5500) + 2) points.
    EXPECT_EQ(owner.newBytes, int(20 * std::max<int64_t>(16, 2 * (int64_t(stream.size()) / 5500) + 2) + 8));
    uint32_t early = owner.PointCount();
    EXPECT_GE(early, 1u);

    Bytes mid = slice(120, 30, &err);
    ASSERT_EQ(err, nullptr) << err->m_text.toStdString();
    EXPECT_EQ(mid, expect(120, 30));
    uint32_t points = owner.PointCount();
    EXPECT_GT(points, early);
    EXPECT_EQ(owner.block->used, int(points));

    // Spoil the stream before the last point: a later slice must start from the point.
    SLZWRestorePoint last;
    memcpy(&last, owner.block->data.data() + 8 + 20 * (points - 1), 20);
    int64_t lastByte = (int64_t(last.inputPosition) * 8 - last.reservoirBits - 32) / 8;
    ASSERT_GT(lastByte, at + 100);
    ASSERT_LE(int64_t(last.outputOffset), 150 * row);
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        Bytes junk(size_t(lastByte - at - 10), 0xFF);
        ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), at + 5), ssize_t(junk.size()));
        ::close(fd);
    }
    dec.unmapFile();
    dec.SetFile(OpenRead(path));
    EXPECT_EQ(slice(150, 50, &err), expect(150, 50));
    ASSERT_EQ(err, nullptr) << err->m_text.toStdString();
    // From the start the spoiled bytes fail.
    slice(0, 1, &err);
    EXPECT_NE(err, nullptr);
    dec.unmapFile();
}

TEST(LZWCodec, RestoreBlockCapacity)
{
    TempDir tmp;
    Bytes plain = RandomBytes(60000, 31);  // 4 clear codes after the opening one
    Bytes stream = Encode(plain);
    const std::string path = tmp.path("s.bin");
    WriteFile(path, stream);

    TestOwner owner;
    owner.savedSize = 8 + 20 * 2;  // a restored block with room for two points
    CLZWDecoderAsm dec(&owner);
    dec.SetFile(OpenRead(path));
    Bytes out(plain.size() + CLZWDecoderAsm::kOutputSlack);
    // The first 4000 bytes lie before the second recorded point is needed.
    ASSERT_EQ(dec.DecodeLZWStream(0, 1, out.data(), 0, 4000, 4000, 3, int64_t(stream.size())), nullptr);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 4000, out.begin()));
    CGisError* e = dec.DecodeLZWStream(0, 1, out.data(), 0, int64_t(plain.size()), 4000, 3, int64_t(stream.size()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 2);
    EXPECT_EQ(e->m_text, u"CLZWDecoderAsm::decodeLZWNormal, cache block needs to be resized");
    EXPECT_EQ(owner.PointCount(), 2u);
}

TEST(LZWCodec, FileModeErrors)
{
    TempDir tmp;
    Bytes stream = Encode(TextBytes(5000));
    const std::string path = tmp.path("t.bin");
    WriteFile(path, stream);
    CLZWDecoderAsm dec;
    dec.SetFile(OpenRead(path));
    Bytes out(5000 + CLZWDecoderAsm::kOutputSlack);
    // A stream position beyond the file.
    CGisError* e = dec.DecodeLZWStream(0x20000, 1, out.data(), 0, 10, 10, -1, 100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, QString::asprintf("CLZWDecoderAsm::mapFileAt, Invalid mapping position: 0x00020000 of 0x%08zX",
                                           stream.size()));
    // The strip's byte count ends the input, even where the file goes on.
    e = dec.DecodeLZWStream(0, 1, out.data(), 0, 5000, 5000, -1, int64_t(stream.size()) / 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 100);
    ASSERT_EQ(dec.DecodeLZWStream(0, 1, out.data(), 0, 5000, 5000, -1, int64_t(stream.size())), nullptr);
    out.resize(5000);
    EXPECT_EQ(out, TextBytes(5000));
}

TEST(LZWCodec, MemorySlices)
{
    Bytes plain = PhotoBytes(900, 120, 1, 41);
    Bytes more = RandomBytes(30000, 42);  // clear codes in the middle
    plain.insert(plain.begin() + 50000, more.begin(), more.end());
    Bytes stream = Encode(plain);
    CLZWDecoderAsm dec;
    const int64_t n = int64_t(plain.size());
    const int64_t slices[][2] = {{0, 1}, {1, 1}, {4095, 3}, {50000, 30000}, {n - 1, 1}, {12345, n - 12345},
                                 {80001, 7}};
    for (const auto& sl : slices) {
        Bytes out(size_t(sl[1]) + CLZWDecoderAsm::kOutputSlack);
        int64_t produced = -1;
        CGisError* e = dec.decodeLZWNormal(stream.data(), stream.data() + stream.size(), out.data(), sl[0], sl[1],
                                           &produced, nullptr, -1);
        ASSERT_EQ(e, nullptr) << sl[0];
        EXPECT_GE(produced, sl[1]);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + sl[1], plain.begin() + sl[0])) << sl[0];
    }
    // The longest strings: 8 MB of one byte value, skipped far into a table.
    Bytes same(8 << 20, 0x3C);
    Bytes sameStream = Encode(same);
    for (int64_t skip : {int64_t(1), int64_t(5000000), int64_t(same.size()) - 10}) {
        Bytes out(10 + CLZWDecoderAsm::kOutputSlack, 0);
        ASSERT_EQ(dec.decodeLZWNormal(sameStream.data(), sameStream.data() + sameStream.size(), out.data(), skip, 10,
                                      nullptr, nullptr, -1),
                  nullptr);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(10, 0x3C)) << skip;
    }
}
