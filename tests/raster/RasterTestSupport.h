// What the raster tests share: a bare engine with its raster cache, a reader whose data
// the test supplies, and a small writer of TIFF directories byte by byte.
#pragma once
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "raster/RasterBase.h"
#include "raster/RasterCache.h"
#include "common/Existing.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class CRasterEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests provoke errors on purpose. Descriptor -1 names no open file; TearDown puts
        // back 1, the standard output.
        CGisError::SetConsoleDescriptor(-1);
        m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        // The bare engine gets its cache by this separate call, and Cache() depends on it.
        m_gis->CreateRasterCache();
    }
    void TearDown() override
    {
        // Layers are locals of the test bodies, so they are gone before the engine they point to.
        // The engine goes before the console descriptor is restored and before m_dir removes the
        // files.
        m_gis.reset();
        CGisError::SetConsoleDescriptor(1);
    }
    CRasterCache* Cache() { return m_gis->GetRasterCache(); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Replaces a file of the same name, so loops can reuse one name. The QFile closes on return,
    // which puts the bytes on disk before the caller opens the path.
    QString Write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return Path(name);
    }

    std::unique_ptr<CGisMain> m_gis;
    QTemporaryDir m_dir;
};

// A reader over a file of the test's own: the geometry is set by the test, and decoding calls
// the test's function.
class CTestRaster : public CRasterBase {
public:
    using CRasterBase::CreateBlockTable;
    explicit CTestRaster(CRasterGeoLayer* layer) : CRasterBase(layer) {}
    CGisError* OpenFile(const QString& path) override
    {
        // An error here is passed on with the format code left unset.
        if (CGisError* e = preOpenFile(path)) return e;
        m_formatCode = FORMAT_TIFF;
        return nullptr;
    }
    CGisError* UnPackCacheBlock(uint32_t block, uint32_t first, uint32_t count, BYTE* destination) override
    {
        // The request is recorded before decoding, so tests can check which rows were asked for.
        // Without a test function the destination stays as it was and the call still succeeds.
        m_unpacks.push_back({block, first, count});
        if (m_unpack) m_unpack(block, first, count, destination);
        return nullptr;
    }
    void Notice_DeleteCacheBlock(CRasterCacheBlock* block) override
    {
        m_notices.push_back(block);
        // The index is copied before the base class handles the notice, while the block can still
        // be read.
        m_noticeIndices.push_back(block->m_index);
        CRasterBase::Notice_DeleteCacheBlock(block);
    }
    struct SUnpack {
        uint32_t block, first, count;
        // Lets a test compare the whole list of requests with an expected one.
        bool operator==(const SUnpack&) const = default;
    };
    std::vector<SUnpack> m_unpacks;
    // The blocks told of (freed by now, compared only) and their indices.
    std::vector<CRasterCacheBlock*> m_notices;
    std::vector<int> m_noticeIndices;
    std::function<void(uint32_t, uint32_t, uint32_t, BYTE*)> m_unpack;
};

// A TIFF file put together entry by entry: header, pixel data at offset 8, the directory, then
// the values that do not fit in an entry.
class CTiffWriter {
public:
    explicit CTiffWriter(bool bigEndian = false) : m_big(bigEndian) {}
    void Pixels(const QByteArray& bytes) { m_pixels = bytes; }
    // Offset of the pixel data in the file.
    static constexpr uint32_t kPixelOffset = 8;
    // The count is in values, not bytes: Short(258, {8, 8, 8}) writes count 3 and 6 bytes. Values
    // above 65535 lose their upper bits in pack().
    CTiffWriter& Short(uint16_t tag, std::vector<uint32_t> v) { return add(tag, 3, v.size(), pack(v, 2)); }
    CTiffWriter& Long(uint16_t tag, std::vector<uint32_t> v) { return add(tag, 4, v.size(), pack(v, 4)); }
    // One rational is two 32-bit numbers, so its count is 1 and its 8 bytes lie outside the entry.
    CTiffWriter& Rational(uint16_t tag, uint32_t num, uint32_t den) { return add(tag, 5, 1, pack({num, den}, 4)); }
    // Takes the bytes as they are: no byte swapping, and no check of the count against the data.
    // This is how tests write entries that contradict themselves.
    CTiffWriter& Raw(uint16_t tag, uint16_t type, uint32_t count, QByteArray data) { return add(tag, type, count, data); }
    CTiffWriter& Remove(uint16_t tag)
    {
        std::erase_if(m_entries, [tag](const SEntry& e) { return e.tag == tag; });
        return *this;
    }
    void SetMagic(uint16_t magic) { m_magic = magic; }

    QByteArray Bytes() const
    {
        QByteArray out;
        out += m_big ? "MM" : "II";
        out += u16(m_magic);
        // TIFF wants the directory at an even offset. With 5 pixel bytes it starts at 8 + 6 = 14,
        // and one zero byte fills the gap.
        const uint32_t ifd = kPixelOffset + uint32_t(m_pixels.size() + (m_pixels.size() & 1));
        out += u32(ifd);
        out += m_pixels;
        if (m_pixels.size() & 1) out += char(0);
        std::vector<SEntry> entries = m_entries;
        // TIFF orders entries by tag, so callers may add them in any order. The sorting is done on
        // a copy.
        std::sort(entries.begin(), entries.end(), [](const SEntry& a, const SEntry& b) { return a.tag < b.tag; });
        // Outside values start after the 2-byte entry count, 12 bytes an entry and the 4-byte link
        // to the next directory. For a directory at 12 with nine entries that is 12 + 2 + 108 + 4
        // = 126.
        uint32_t extra = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
        QByteArray dir, data;
        dir += u16(uint16_t(entries.size()));
        for (const SEntry& e : entries) {
            dir += u16(e.tag);
            dir += u16(e.type);
            dir += u32(e.count);
            // Short values sit at the start of the field with zeros behind them, in both byte
            // orders: a single 16-bit 8 is 00 08 00 00 in an "MM" file.
            if (e.data.size() <= 4) {
                QByteArray v = e.data;
                v.resize(4, 0);
                dir += v;
            } else {
                // The offset is taken before the data is appended, and the padding keeps the next
                // one even.
                dir += u32(extra + uint32_t(data.size()));
                data += e.data;
                if (data.size() & 1) data += char(0);
            }
        }
        // A link of 0 ends the chain of directories.
        dir += u32(0);
        return out + dir + data;
    }
    QByteArray u16(uint16_t v) const
    {
        char b[2] = {char(m_big ? v >> 8 : v), char(m_big ? v : v >> 8)};
        return QByteArray(b, 2);
    }
    QByteArray u32(uint32_t v) const
    {
        QByteArray b(4, 0);
        // Byte i of the value, counted from the lowest, goes to place i in an "II" file and to
        // place 3 - i in an "MM" file.
        for (int i = 0; i < 4; ++i) b[m_big ? 3 - i : i] = char(v >> (8 * i));
        return b;
    }

private:
    struct SEntry {
        uint16_t tag, type;
        uint32_t count;
        QByteArray data;
    };
    QByteArray pack(const std::vector<uint32_t>& v, int size) const
    {
        QByteArray out;
        for (uint32_t x : v) out += size == 2 ? u16(uint16_t(x)) : u32(x);
        return out;
    }
    CTiffWriter& add(uint16_t tag, uint16_t type, size_t count, const QByteArray& data)
    {
        // A tag occurs once at most, so setting it again replaces the earlier value. Tests use
        // this to change single fields of GrayTiff.
        Remove(tag);
        m_entries.push_back({tag, type, uint32_t(count), data});
        return *this;
    }
    bool m_big;
    uint16_t m_magic = 42;
    QByteArray m_pixels;
    std::vector<SEntry> m_entries;
};

// A minimal uncompressed grey image of w x h bytes in one strip.
inline CTiffWriter GrayTiff(int w, int h, const QByteArray& pixels, bool big = false)
{
    CTiffWriter t(big);
    t.Pixels(pixels);
    // These tags are width, height, bits per sample, no compression and black as zero. The next
    // line adds the strip's offset, samples, rows and byte count, nine entries in all.
    // HandMadeLayouts computes offsets from that number.
    t.Short(256, {uint32_t(w)}).Short(257, {uint32_t(h)}).Short(258, {8}).Short(259, {1}).Short(262, {1});
    t.Long(273, {CTiffWriter::kPixelOffset}).Short(277, {1}).Long(278, {uint32_t(h)}).Long(279, {uint32_t(pixels.size())});
    return t;
}
