// LZW encode and decode of 100 MB (an aerial-photo-like RGB image, then text) against libtiff's
// LZW codec on the same bytes: both encode the same strips; both decode libtiff's strips.
//   bench_lzw --records FILE.geomap   decodes the packed records of a layer's geometry log
#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "foundation/lzw/LZWEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// An in-memory file for libtiff.
struct MemFile {
    // The position may lie past the end of the data: a read there yields nothing and a write grows
    // the data up to it.
    Bytes data;
    uint64_t pos = 0;
};
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    // Both sizes are unsigned, so the test keeps a position past the end from wrapping to a huge
    // count. Near the end the read is short, and k tells libtiff how much it got.
    uint64_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    tmsize_t k = tmsize_t(std::min<uint64_t>(avail, uint64_t(n)));
    std::memcpy(buf, f->data.data() + f->pos, size_t(k));
    f->pos += uint64_t(k);
    return k;
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    // Grows the data when the write passes the end, filling any gap with zeros. A write inside the
    // data overwrites it in place and keeps the rest, which libtiff relies on when it goes back to
    // patch offsets.
    if (f->pos + uint64_t(n) > f->data.size()) f->data.resize(f->pos + uint64_t(n));
    std::memcpy(f->data.data() + f->pos, buf, size_t(n));
    f->pos += uint64_t(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    // The offset is unsigned, so a step backwards arrives as a wrapped number. Adding wraps again
    // and gives the right place: size + (2^64 - 2) is size - 2.
    if (whence == SEEK_SET) f->pos = off;
    else if (whence == SEEK_CUR) f->pos += off;
    else f->pos = f->data.size() + off;
    return f->pos;
}
// Leaves the bytes alone: they belong to the MemFile, which is opened again for reading after the
// writer has closed.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 1 tells libtiff that the file is mapped, so it can read the strips straight from the
// vector. The vector must not be resized while such a handle is open.
int memMap(thandle_t h, void** base, toff_t* size)
{
    auto* f = static_cast<MemFile*>(h);
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}
void memUnmap(thandle_t, void*, toff_t) {}

// Sets the position to 0 but keeps the data, so a caller that writes a new file must clear it
// first. The handle keeps a pointer to f, which has to outlive it.
TIFF* openMem(MemFile& f, const char* mode)
{
    f.pos = 0;
    return TIFFClientOpen("mem", mode, &f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

// Fields of slowly varying tone with fine texture and sensor noise, three channels.
Bytes aerialImage(int width, int height)
{
    Bytes b(size_t(width) * height * 3);
    std::mt19937 rng(1);
    std::vector<float> wave(4096);
    // One full sine period in 4096 steps. The & 4095 below wraps any index into it, negative ones
    // too: -5 becomes 4091.
    for (int i = 0; i < 4096; ++i) wave[size_t(i)] = float(std::sin(i * 2 * M_PI / 4096));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.data() + size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            float base = 110 + 50 * wave[size_t((x * 3 + y * 2) & 4095)] + 30 * wave[size_t((x * 7 - y * 5) & 4095)];
            // Splits the image into tiles of 97 x 83 pixels with a tone from 0 to 3. At x = 200, y
            // = 100 it is 2 ^ 1 = 3, which adds 36 to the value.
            int field = ((x / 97) ^ (y / 83)) & 3;  // parcels of different tone
            // One draw serves all three channels: each takes the two low bits of its own byte,
            // giving noise from -1 to 2.
            uint32_t r = rng();
            for (int c = 0; c < 3; ++c) {
                int v = int(base) + field * 12 - c * 9 + int((r >> (c * 8)) & 3) - 1;
                row[x * 3 + c] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    }
    return b;
}

// Strings random words together and cuts the result to exactly n bytes, perhaps in the middle of a
// word. The 24 in the draw must match the number of words in the list.
Bytes textBytes(size_t n)
{
    static const char* words[] = {"the ", "layer ", "object ", "points ", "of ", "and ", "style ", "raster ",
                                  "record ", "coordinate ", "system ", "in ", "a ", "map ", "window ", "to ",
                                  "1024 ", "0.5 ", "\n", "Moscow ", "river ", "road ", "field ", "is "};
    Bytes b;
    // The last word may run past n by up to 10 bytes, as the longest has 11, so 16 spare bytes
    // spare the vector a reallocation.
    b.reserve(n + 16);
    std::mt19937 rng(2);
    while (b.size() < n) {
        const char* w = words[rng() % 24];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Best times of a and b, run in turns so that a busy machine slows both alike.
template <class A, class B>
void bestOfBoth(int runs, A&& a, B&& b, double& ta, double& tb)
{
    // Larger than any real time, so the first run replaces it.
    ta = tb = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        a();
        auto t1 = Clock::now();
        b();
        auto t2 = Clock::now();
        ta = std::min(ta, std::chrono::duration<double>(t1 - t0).count());
        tb = std::min(tb, std::chrono::duration<double>(t2 - t1).count());
    }
}

// The tags must be set before the first strip is written, as libtiff lays out the strips from
// them. No predictor is set, so the LZW codec gets the plain bytes, the same input as our encoder.
void setTags(TIFF* t, int width, int height, int rowsPerStrip)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// The data as an RGB image of rows of rowBytes, in strips of stripRows rows.
bool run(const char* name, const Bytes& data, int rowBytes, int stripRows)
{
    // rowBytes must be a multiple of 3 and the data a whole number of rows, because both divisions
    // drop the remainder.
    const int width = rowBytes / 3;
    const int height = int(data.size() / size_t(rowBytes));
    const size_t stripBytes = size_t(rowBytes) * stripRows;
    // Rounds up: 8333 rows in strips of 64 make 131 strips, the last with 13 rows.
    const int strips = (height + stripRows - 1) / stripRows;
    // Full strips here have 64 * 12000 = 768000 bytes and the last 156000. Valid for s below
    // strips; beyond that the unsigned subtraction would wrap.
    auto stripSize = [&](int s) { return std::min(stripBytes, data.size() - size_t(s) * stripBytes); };
    const int runs = 5;

    // libtiff and ours encode the same strips.
    MemFile tiffFile;
    CLZWEncoder enc;
    CGrowBuffer buf(1 << 20, 0);
    size_t ourTotal = 0;
    bool ok = true;
    double tiffEnc, ourEnc;
    bestOfBoth(
        runs,
        [&] {
            // Each run starts from an empty file. The one written by the last run is what the
            // decoding below reads.
            tiffFile.data.clear();
            TIFF* t = openMem(tiffFile, "w");
            setTags(t, width, height, stripRows);
            for (int s = 0; s < strips; ++s)
                TIFFWriteEncodedStrip(t, uint32_t(s), const_cast<uint8_t*>(data.data() + size_t(s) * stripBytes),
                                      tmsize_t(stripSize(s)));
            TIFFClose(t);
        },
        [&] {
            ourTotal = 0;
            for (int s = 0; s < strips; ++s) {
                int len = 0;
                // A nonzero result marks failure. Just the length is kept, for the packed
                // percentage, since the decoding below works on libtiff's strips.
                if (enc.Encode(data.data() + size_t(s) * stripBytes, int(stripSize(s)), &buf, &len)) ok = false;
                ourTotal += size_t(len);
            }
        },
        tiffEnc, ourEnc);

    // The strips libtiff wrote, decoded by both.
    std::vector<Bytes> raw(static_cast<size_t>(strips));
    size_t tiffTotal = 0;
    {
        TIFF* t = openMem(tiffFile, "r");
        for (int s = 0; s < strips; ++s) {
            raw[size_t(s)].resize(size_t(TIFFGetStrileByteCount(t, uint32_t(s))));
            TIFFReadRawStrip(t, uint32_t(s), raw[size_t(s)].data(), tmsize_t(raw[size_t(s)].size()));
            tiffTotal += raw[size_t(s)].size();
        }
        TIFFClose(t);
    }
    // The extra kOutputSlack bytes lie after the image and are left out of the comparison at the
    // end.
    Bytes out(data.size() + CLZWDecoderAsm::kOutputSlack);
    Bytes ours(data.size() + CLZWDecoderAsm::kOutputSlack);
    CLZWDecoderAsm dec;
    double tiffDec, ourDec;
    bestOfBoth(
        runs,
        [&] {
            TIFF* t = openMem(tiffFile, "r");
            for (int s = 0; s < strips; ++s)
                TIFFReadEncodedStrip(t, uint32_t(s), out.data() + size_t(s) * stripBytes, tmsize_t(stripSize(s)));
            TIFFClose(t);
        },
        [&] {
            for (int s = 0; s < strips; ++s) {
                const Bytes& r = raw[size_t(s)];
                // Here a nonzero result means failure, while DecodeQuiet in decodeRecords returns
                // true for success.
                if (dec.DecodeLZWStream(r.data(), 1, ours.data() + size_t(s) * stripBytes, 0, int64_t(stripSize(s)),
                                        rowBytes, int64_t(r.size())))
                    ok = false;
            }
        },
        tiffDec, ourDec);
    // Both outputs are compared with the original over its full length, so a wrong byte from
    // either decoder makes the run fail.
    ok = ok && std::equal(data.begin(), data.end(), out.begin()) && std::equal(data.begin(), data.end(), ours.begin());

    const double mb = double(data.size()) / 1e6;
    std::printf("%s: %.0f MB in %d strips; packed: libtiff %.1f%%, ours %.1f%%\n", name, mb, strips,
                100.0 * double(tiffTotal) / double(data.size()), 100.0 * double(ourTotal) / double(data.size()));
    // The ratio is libtiff's time over ours, so above 1 means ours is faster.
    std::printf("  encode: libtiff %7.1f MB/s, ours %7.1f MB/s, ratio %.2f\n", mb / tiffEnc, mb / ourEnc,
                tiffEnc / ourEnc);
    std::printf("  decode: libtiff %7.1f MB/s, ours %7.1f MB/s, ratio %.2f\n", mb / tiffDec, mb / ourDec,
                tiffDec / ourDec);
    if (!ok) std::printf("  MISMATCH\n");
    return ok;
}

// The packed geometry records of a layer's ".geomap" (as a packing save writes them, one after
// another), each decoded by the quiet decode the loader's workers use.
int decodeRecords(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 2;
    Bytes file;
    uint8_t chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
    std::fclose(f);
    // at is the offset of the packed bytes, past the 12 bytes of leading fields; size is their
    // packed length and plain their unpacked length.
    struct Record {
        size_t at, size, plain;
    };
    std::vector<Record> records;
    size_t largest = 0, plainTotal = 0, packedTotal = 0;
    for (size_t at = 840; at + 12 <= file.size();) {
        uint32_t size, type, plain;
        // Copied byte by byte because a record may start at an address not aligned for a uint32_t.
        // The values are taken in the machine's own byte order.
        std::memcpy(&size, &file[at], 4);
        std::memcpy(&type, &file[at + 4], 4);
        std::memcpy(&plain, &file[at + 8], 4);
        // Ends the walk at a record that is too short or runs past the file. It also rules out a
        // size of 0, which would keep the loop on the same spot for ever.
        if (size < 8 || size > file.size() - at) break;
        // The size counts the leading fields too: 112 means 100 packed bytes. Records of other
        // types are stepped over by their size.
        if (type == 3 && size > 12) {
            records.push_back({at + 12, size - 12, plain});
            largest = std::max<size_t>(largest, plain);
            plainTotal += plain;
            packedTotal += size - 12;
        }
        at += size;
    }
    // One buffer, large enough for the biggest record, is reused for all of them, so no allocation
    // of output falls into the timing.
    Bytes out(largest + CLZWDecoderAsm::kOutputSlack);
    CLZWDecoderAsm dec;
    double best = 1e9;
    uint64_t sum = 0;
    bool ok = true;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = Clock::now();
        for (const Record& r : records) {
            // The call stands before && ok so that it still runs after an earlier failure; the
            // other way round, the remaining records would be skipped and the time would be too
            // short.
            ok = dec.DecodeQuiet(file.data() + r.at, int64_t(r.size), out.data(), int64_t(r.plain)) && ok;
            sum += out[r.plain - 1];
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("%zu packed records, %.1f MB packed, %.1f MB plain: %.3f s, %.1f MB/s of output, %.1f ns per record%s (%llu)\n",
                records.size(), double(packedTotal) / 1e6, double(plainTotal) / 1e6, best, double(plainTotal) / 1e6 / best,
                best * 1e9 / double(records.size()), ok ? "" : ", FAILED", (unsigned long long)sum);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "--records")) return decodeRecords(argv[2]);
    // A null handler silences libtiff's warnings.
    TIFFSetWarningHandler(nullptr);
    const int rowBytes = 4000 * 3;
    // 100000000 / 12000 gives 8333 whole rows, so each data set has 99996000 bytes.
    const size_t rows = 100000000 / rowBytes;
    Bytes image = aerialImage(4000, int(rows));
    bool ok = run("aerial image", image, rowBytes, 64);
    image.clear();
    // clear alone keeps the memory; this asks for its release, so that the image's 100 MB needn't
    // stay during the text run.
    image.shrink_to_fit();
    Bytes text = textBytes(rows * rowBytes);
    // run comes before && ok, so the text is measured even if the image failed. A mismatch in
    // either gives exit code 1.
    ok = run("text", text, rowBytes, 64) && ok;
    return ok ? 0 : 1;
}
