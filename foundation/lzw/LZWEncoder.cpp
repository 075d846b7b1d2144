/*
 * Turns a run of bytes into one TIFF LZW stream in a growable buffer. Encode extends the current
 * string for as long as the hash knows it with the next byte added; on a miss it writes the
 * string's code, enters the longer string under the next free code and restarts from that byte.
 * Codes gather in a 64-bit accumulator and leave as big-endian 32-bit words. The hash outlives a
 * call, so Encode first frees the slots that the previous call left filled.
 */
#include "foundation/lzw/LZWEncoder.h"

#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kTableFull = 4094;
// An entry is a 20-bit key above a 12-bit code. All ones would need prefix 4095, above the last
// code given out (4093), so a free slot can't match a key.
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;

// Input is taken in blocks so that the output room is checked once per block: a block of n
// bytes gives at most n codes, one clear code per 3836 of them, and each code is 12 bits or less.
constexpr int kBlock = 65536;
constexpr int kBlockRoom = (kBlock + kBlock / 3836 + 4) * 12 / 8 + 16;

inline void StoreBE32(BYTE* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace

CLZWEncoder::CLZWEncoder() : m_hash(new uint32_t[size_t(1) << kHashBits]), m_filled(new uint16_t[kTableFull])
{
    std::memset(m_hash.get(), 0xFF, sizeof(uint32_t) << kHashBits);
}

CLZWEncoder::~CLZWEncoder() = default;

CGisError* CLZWEncoder::Encode(const BYTE* input, int length, CGrowBuffer* output, int* streamLength)
{
    if (streamLength) *streamLength = 0;
    if (length < 0 || (length > 0 && !input)) length = 0;

    uint32_t* const hash = m_hash.get();
    constexpr uint32_t mask = (1u << kHashBits) - 1;
    uint16_t* const filled = m_filled.get();
    int nFilled = m_nFilled;
    auto resetTable = [&] {
        for (int k = 0; k < nFilled; ++k) hash[filled[k]] = kFreeSlot;
        nFilled = 0;
    };
    // Copies the count back on each way out, the out-of-memory returns too; without it the next
    // call would leave stale entries in the hash.
    struct SKeepFilled {
        int& kept;
        const int& now;
        ~SKeepFilled() { kept = now; }
    } keepFilled{m_nFilled, nFilled};

    int pos = 0;
    int capacity = 0;
    BYTE* out = output->AssureSize(kBlockRoom, true);
    if (!out) return CGisError::OutOfMemory();
    capacity = output->GetCurrentSize();

    uint64_t acc = 0;  // pending code bits in the low nbits
    unsigned nbits = 0;
    unsigned width = 9;
    unsigned nextFree = kFirstFree;
    // Fewer than 32 bits are pending between calls. At 27 bits a 9-bit code makes 36: the upper 32
    // are stored and 4 stay.
    auto put = [&](unsigned code) {
        acc = (acc << width) | code;
        nbits += width;
        if (nbits >= 32) {
            nbits -= 32;
            StoreBE32(out + pos, uint32_t(acc >> nbits));
            pos += 4;
        }
    };

    resetTable();
    put(kClearCode);
    if (length > 0) {
        unsigned prefix = input[0];
        int i = 1;
        while (i < length) {
            if (capacity - pos < kBlockRoom) {
                int64_t want = int64_t(pos) + kBlockRoom + std::min<int64_t>(int64_t(pos) / 2, 64 << 20);
                if (want > INT_MAX - 65536) return CGisError::OutOfMemory();
                out = output->AssureSize(int(want), true);
                if (!out) return CGisError::OutOfMemory();
                capacity = output->GetCurrentSize();
            }
            const int blockEnd = std::min(length, i + kBlock);
            for (; i < blockEnd; ++i) {
                const unsigned b = input[i];
                const uint32_t key = (prefix << 8) | b;
                uint32_t h = (key * 0x9E3779B1u) >> (32 - kHashBits);
                for (;;) {
                    const uint32_t e = hash[h];
                    if ((e >> 12) == key) {
                        prefix = e & 0xFFF;
                        goto next;
                    }
                    if (e == kFreeSlot) break;
                    h = (h + 1) & mask;
                }
                put(prefix);
                // Code 4093 is the last one given, so the width stops at 12 bits. The clear code
                // still goes out at the old width, and b starts the next string with an empty
                // table.
                if (nextFree == kTableFull) {
                    put(kClearCode);
                    resetTable();
                    nextFree = kFirstFree;
                    width = 9;
                } else {
                    hash[h] = (key << 12) | nextFree;
                    filled[nFilled++] = uint16_t(h);
                    ++nextFree;
                    if ((nextFree & (nextFree - 1)) == 0) ++width;  // 512, 1024, 2048
                }
                prefix = b;
            next:;
            }
        }
        if (capacity - pos < 32) {
            out = output->AssureSize(pos + 32, true);
            if (!out) return CGisError::OutOfMemory();
            capacity = output->GetCurrentSize();
        }
        put(prefix);
    }
    put(kEndCode);
    // The rest goes out left-aligned and padded with zeros: empty input leaves 256 and 257 at 9
    // bits each, 18 bits, hence the three bytes 80 40 40 (hex).
    if (nbits) {
        uint64_t top = acc << (64 - nbits);
        for (unsigned n = 0; n < nbits; n += 8) {
            out[pos++] = BYTE(top >> 56);
            top <<= 8;
        }
    }
    if (streamLength) *streamLength = pos;
    return nullptr;
}
