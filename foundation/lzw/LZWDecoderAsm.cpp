/*
 * Decodes LZW streams with codes of 9 to 12 bits, most significant bit first, from memory or from
 * a file mapped window by window. DecodeLZWStream picks the start position and calls
 * decodeLZWNormal, which loops over run and handles what stopped it: full output, a clear code,
 * used-up input, the end code or an error. The string table holds pointers into output already
 * written, so that output must stay in place until the next clear code. In file mode, clear codes
 * can be recorded as restore points, which lets a later call with a large skip start near its
 * goal.
 */
#include "foundation/lzw/LZWDecoderAsm.h"

#include "foundation/error/GisError.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFree = 258;

// Output since the last clear code is at most the sum of the string lengths of the codes a
// full table allows (code k after a clear is at most k bytes long), plus room for one string.
constexpr int64_t kMaxCodesPerTable = 1 + (4095 - kFirstFree);
constexpr int64_t kScratchContent = kMaxCodesPerTable * (kMaxCodesPerTable + 1) / 2;
constexpr int64_t kScratchSize = kScratchContent + CLZWDecoderAsm::kOutputSlack + 128;

// The swap puts the first stream byte into the top bits, where the bit buffer expects it; this
// relies on a little-endian machine.
inline uint64_t LoadBE64(const BYTE* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Copies a string of earlier output. The source always ends at or before dst, so copying in
// 16-byte steps only spills bytes past the string's end, which later output overwrites.
inline void CopyString(BYTE* dst, const BYTE* src, uint32_t len, const BYTE* limit)
{
    if (dst + len + 16 <= limit) {
        BYTE* end = dst + len;
        do {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + 8, &b, 8);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else {
        std::memmove(dst, src, len);
    }
}

// The same where the caller knows that len + 16 bytes fit.
inline void CopyWide(BYTE* dst, const BYTE* src, uint32_t len)
{
    BYTE* end = dst + len;
    do {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// The strings of the codes 0-255, with room for a 16-byte read.
struct SingleBytes {
    BYTE b[256 + 16];
    SingleBytes()
    {
        for (int i = 0; i < 256; ++i) b[i] = BYTE(i);
        for (int i = 256; i < 256 + 16; ++i) b[i] = 0;
    }
};
const SingleBytes kSingleBytes;

// A block is a header followed by packed points in a plain byte buffer, so fields are copied with
// memcpy instead of being read through a pointer that might be misaligned. DecodeLZWStream sizes
// blocks with the literals 8 and 20, which have to match these two structs.
SLZWRestoreHeader ReadHeader(const BYTE* block)
{
    SLZWRestoreHeader h;
    std::memcpy(&h, block, sizeof h);
    return h;
}

void WriteHeader(BYTE* block, const SLZWRestoreHeader& h) { std::memcpy(block, &h, sizeof h); }

SLZWRestorePoint ReadPoint(const BYTE* block, uint32_t index)
{
    SLZWRestorePoint p;
    std::memcpy(&p, block + sizeof(SLZWRestoreHeader) + size_t(index) * sizeof(SLZWRestorePoint), sizeof p);
    return p;
}

}  // namespace

// What run needs to continue after an interruption. The position in the decoded stream is decoded
// + (out - base), so whoever moves out to another buffer has to adjust all three together.
struct CLZWDecoderAsm::State {
    uint64_t bits = 0;  // next input bits, most significant first
    unsigned count = 0; // how many of them are loaded
    const BYTE* in = nullptr;
    const BYTE* inEnd = nullptr;
    unsigned nextFree = kFirstFree;
    unsigned width = 9;
    // The width grows once nextFree reaches this value: at 511 the next code has 10 bits, although
    // 511 would still fit into 9. Then follow 1023 and 2047. Reaching 4095 ends the run with
    // kDictionaryFull, so a stream has to send a clear code before that.
    unsigned limit = 511;
    const BYTE* prevOut = nullptr;  // previous string; null right after a clear
    uint32_t prevLen = 0;
    BYTE* out = nullptr;
    BYTE* base = nullptr;  // start of the area out writes into
    int64_t decoded = 0;   // stream output before base
    int ordinal = -1;      // clear codes seen, counted from 0
    bool fileMode = false;
    unsigned lastCode = 0;
};

// Slots 0-255 stay valid for the decoder's lifetime, since new entries begin at 258, and slots 256
// and 257 keep length 0. The window size is rounded down to a multiple of the granularity, but to
// no less than one, because mapNextWindow maps at the end of the current window and mmap needs an
// aligned offset.
CLZWDecoderAsm::CLZWDecoderAsm(CLZWDecoderOwner* owner, int64_t windowSize)
    : m_owner(owner), m_ptr(new const BYTE*[4096]()), m_len(new uint16_t[4096]()),
      m_windowSize(windowSize > 0 ? windowSize : kDefaultWindowSize)
{
    for (unsigned i = 0; i < 256; ++i) {
        m_ptr[i] = kSingleBytes.b + i;
        m_len[i] = 1;
    }
    // Whole windows of the mapping granularity.
    m_windowSize = std::max<int64_t>(kMappingGranularity, m_windowSize & ~(kMappingGranularity - 1));
}

CLZWDecoderAsm::~CLZWDecoderAsm() { unmapFile(); }

// Takes over the descriptor: setting another one, or destroying the decoder, closes it. Setting
// the same one again keeps the view and the known file size; a negative one switches
// DecodeLZWStream to memory input.
void CLZWDecoderAsm::SetFile(int fd)
{
    if (fd != m_file) unmapFile();
    m_file = fd;
}

BYTE* CLZWDecoderAsm::scratch()
{
    // Large but touched only as far as a skip reaches between two clear codes.
    if (!m_scratch) m_scratch.reset(new (std::nothrow) BYTE[kScratchSize]);
    return m_scratch.get();
}

// Decodes until out reaches outEnd or something needs the caller, and returns which. A string is
// written whole, so out can end beyond outEnd; outLimit is the end of the writable memory. The
// work is done on local copies that are stored back at done, so the same State can be passed in
// again after resetTable or after new input.
CLZWDecoderAsm::RunResult CLZWDecoderAsm::run(State& s, BYTE* outEnd, BYTE* outLimit)
{
    uint64_t bits = s.bits;
    unsigned count = s.count;
    const BYTE* in = s.in;
    const BYTE* const inEnd = s.inEnd;
    unsigned nextFree = s.nextFree;
    unsigned width = s.width;
    unsigned limit = s.limit;
    const BYTE* prevOut = s.prevOut;
    uint32_t prevLen = s.prevLen;
    BYTE* out = s.out;
    const BYTE** const ptrs = m_ptr.get();
    uint16_t* const lens = m_len.get();
    RunResult result = kOutputFull;
    unsigned code = 0;
    // Below this output position every string fits with whole 16-byte steps.
    BYTE* const wideEnd = outLimit - outEnd >= kOutputSlack + 32 ? outEnd : outEnd - 32;

// Unread bits sit at the top of bits. With 8 or more bytes left a refill needs no loop: for count
// 5, in moves (63 - 5) >> 3 = 7 bytes and count becomes 5 | 56 = 61. Bits loaded beyond count are
// ORed in again with the same values next time. Near the end of the input bytes are taken one by
// one, and kNeedInput leaves a partial code in bits, so a code may span two windows.
#define LZW_READ_CODE()                                                                                    \
    if (inEnd - in >= 8) {                                                                                 \
        bits |= LoadBE64(in) >> count;                                                                     \
        in += (63 - count) >> 3;                                                                           \
        count |= 56;                                                                                       \
    } else if (count < width) {                                                                            \
        while (count <= 56 && in < inEnd) {                                                                \
            bits |= uint64_t(*in++) << (56 - count);                                                       \
            count += 8;                                                                                    \
        }                                                                                                  \
        if (count < width) {                                                                               \
            result = kNeedInput;                                                                           \
            goto done;                                                                                     \
        }                                                                                                  \
    }                                                                                                      \
    code = unsigned(bits >> (64 - width));                                                                 \
    bits <<= width;                                                                                        \
    count -= width;

// One code after the first: a string of the table (single bytes included), the string the
// code is about to name, or a control code (length 0 in the table).
#define LZW_CODE(COPY)                                                                                     \
    LZW_READ_CODE();                                                                                       \
    if (code < nextFree) {                                                                                 \
        const uint32_t len = lens[code];                                                                   \
        if (__builtin_expect(len == 0, 0)) {                                                               \
            result = code == kClearCode ? kClear : kEnd;                                                   \
            goto done;                                                                                     \
        }                                                                                                  \
        COPY(out, ptrs[code], len);                                                                        \
        ptrs[nextFree] = prevOut;                                                                          \
        lens[nextFree] = uint16_t(prevLen + 1);                                                            \
        prevOut = out;                                                                                     \
        prevLen = len;                                                                                     \
        out += len;                                                                                        \
    } else if (code == nextFree) {                                                                         \
        COPY(out, prevOut, prevLen);                                                                       \
        out[prevLen] = prevOut[0];                                                                         \
        ptrs[nextFree] = prevOut;                                                                          \
        lens[nextFree] = uint16_t(prevLen + 1);                                                            \
        prevOut = out;                                                                                     \
        out += ++prevLen;                                                                                  \
    } else {                                                                                               \
        result = kBadCode;                                                                                 \
        goto done;                                                                                         \
    }                                                                                                      \
    if (__builtin_expect(++nextFree == limit, 0)) {                                                        \
        ++width;                                                                                           \
        limit = limit * 2 + 1;                                                                             \
        if (limit == 8191) {                                                                               \
            result = kDictionaryFull;                                                                      \
            goto done;                                                                                     \
        }                                                                                                  \
    }

#define LZW_COPY_WIDE(dst, src, len) CopyWide(dst, src, len)
#define LZW_COPY_CHECKED(dst, src, len) CopyString(dst, src, len, outLimit)

    if (!prevOut) {
        // First code after a clear code, or of the stream.
        if (out >= outEnd) goto done;
        LZW_READ_CODE();
        if (code == kEndCode) {
            result = kEnd;
            goto done;
        }
        // A clear code is accepted here only as the very first code of a stream. Later ordinal is
        // 0 or more, and a clear code directly after another ends as kBadCode.
        if (code == kClearCode && s.ordinal < 0) {
            result = kClear;
            goto done;
        }
        if (code >= kClearCode) {
            result = kBadCode;
            goto done;
        }
        *out = BYTE(code);
        prevOut = out;
        prevLen = 1;
        ++out;
    }
    // A new entry is the previous string plus the first byte of the current one. Both lie side by
    // side in the output, so the entry is just prevOut with length prevLen + 1. When the code
    // equals nextFree, that new entry is itself the current string: after "ab" it gives "aba".
    while (out < wideEnd) {
        LZW_CODE(LZW_COPY_WIDE);
    }
    // Up to the end of the caller's buffer, wideEnd lies 32 bytes before outEnd and this loop
    // finishes with checked copies. In the scratch buffer at least kOutputSlack + 64 bytes follow
    // outEnd, so wideEnd equals outEnd and nothing is left to do here.
    while (out < outEnd) {
        LZW_CODE(LZW_COPY_CHECKED);
    }
#undef LZW_COPY_WIDE
#undef LZW_COPY_CHECKED
#undef LZW_CODE
#undef LZW_READ_CODE

done:
    s.bits = bits;
    s.count = count;
    s.in = in;
    s.nextFree = nextFree;
    s.width = width;
    s.limit = limit;
    s.prevOut = prevOut;
    s.prevLen = prevLen;
    s.out = out;
    s.lastCode = code;
    return result;
}

CGisError* CLZWDecoderAsm::needInput(State& s)
{
    // The view must be used up entirely. If m_streamEnd cut inEnd short, in stops before the end
    // of the view, and the stream is reported as ending too early.
    if (s.fileMode && s.in >= m_view + m_viewSize) {
        int64_t end = m_streamEnd >= 0 ? std::min(m_streamEnd, m_fileSize) : m_fileSize;
        if (m_viewOffset + m_viewSize < end) {
            if (CGisError* err = mapNextWindow()) return err;
            s.in = m_view;
            s.inEnd = m_view + std::min(m_viewSize, end - m_viewOffset);
            return nullptr;
        }
    }
    return CGisError::Error(100, u"CLZWDecoderAsm::decodeLZWNormal, unexpected end of the stream");
}

CGisError* CLZWDecoderAsm::runError(RunResult r, const State& s)
{
    switch (r) {
    case kBadCode:
        if (!s.prevOut || s.lastCode < kFirstFree)
            return CGisError::Error(100, u"CLZWDecoderAsm::decodeLZWNormal, first word is greater than 255");
        return CGisError::Error(100, u"CLZWDecoderAsm::decodeLZWNormal, code %u is greater than next free code %u",
                                s.lastCode, s.nextFree);
    case kDictionaryFull:
        return CGisError::Error(100, u"CLZWDecoderAsm::decodeLZWNormal, out of dictionary");
    default:
        return nullptr;
    }
}

// Writes the stream's bytes from skip onwards. Input must point to the start of the stream or,
// with a restorePoint of 0 or more, to the byte holding that point's first bit. Output needs
// kOutputSlack bytes beyond count, and produced can exceed count because the last string is not
// cut.
CGisError* CLZWDecoderAsm::decodeLZWNormal(const BYTE* input, const BYTE* inputEnd, BYTE* output, int64_t skip,
                                           int64_t count, int64_t* produced, BYTE* restoreBlock, int restorePoint)
{
    if (produced) *produced = 0;
    State s;
    s.in = input;
    s.inEnd = inputEnd;
    s.fileMode = m_file >= 0 && m_view && input >= m_view && input <= m_view + m_viewSize;
    if (!s.fileMode) restoreBlock = nullptr;  // points hold file offsets

    SLZWRestoreHeader header{0, 0};
    if (restoreBlock) header = ReadHeader(restoreBlock);
    unsigned startBits = 0;
    if (restorePoint >= 0) {
        if (!restoreBlock || uint32_t(restorePoint) >= header.count)
            return CGisError::Error(3, u"CLZWDecoderAsm::decodeLZWNormal, invalid restore point %i", restorePoint);
        SLZWRestorePoint p = ReadPoint(restoreBlock, uint32_t(restorePoint));
        if (int64_t(p.outputOffset) > skip)
            return CGisError::Error(3, u"CLZWDecoderAsm::decodeLZWNormal, invalid restore point %i", restorePoint);
        s.ordinal = restorePoint;
        s.decoded = p.outputOffset;
        // Bits of the first byte that belong to earlier codes: 21 reservoir bits give (8 - 5) % 8
        // = 3, so 5 bits of that byte are loaded.
        startBits = (8u - p.reservoirBits % 8u) % 8u;
    }
    if (startBits) {
        if (s.in >= s.inEnd) return needInput(s);
        s.bits = uint64_t(*s.in++) << 56 << startBits;
        s.count = 8 - startBits;
    }

    CGisError* err = nullptr;
    BYTE* fix = nullptr;  // scratch byte that must receive the first byte of the next string

    auto onClear = [&]() -> CGisError* {
        ++s.ordinal;
        // Point n belongs to clear code n. Decoding a part again passes clear codes already
        // recorded, and this test keeps them from being added twice.
        if (restoreBlock && uint32_t(s.ordinal) == header.count) {
            if (header.count >= header.capacity)
                return CGisError::Error(2, u"CLZWDecoderAsm::decodeLZWNormal, cache block needs to be resized");
            // savePoint picks the slot from the count stored in the block, so that count may go up
            // only afterwards.
            savePoint(s, restoreBlock);
            header.count++;
            WriteHeader(restoreBlock, header);
        }
        resetTable(s);
        return nullptr;
    };

    bool ended = false;
    if (skip > s.decoded) {
        // Decode into the scratch buffer until the skipped part is behind.
        BYTE* area = scratch();
        if (!area) return CGisError::OutOfMemory();
        BYTE* areaLimit = area + kScratchSize;
        s.base = s.out = area;
        for (;;) {
            // Output between two clear codes never reaches kScratchContent.
            RunResult r = run(s, s.base + std::min<int64_t>(skip - s.decoded, kScratchContent + 64), areaLimit);
            if (r == kOutputFull) break;
            if (r == kClear) {
                // After a clear code the table no longer refers to earlier output, so the scratch
                // buffer can be filled from its start again.
                s.decoded += s.out - s.base;
                s.out = s.base;
                if ((err = onClear())) break;
            } else if (r == kNeedInput) {
                if ((err = needInput(s))) break;
            } else if (r == kEnd) {
                ended = true;
                break;
            } else {
                err = runError(r, s);
                break;
            }
        }
        if (err) return err;
        if (!ended) {
            // The last string may cross skip. With skip 100 and 103 bytes decoded, the final 3
            // bytes move to output and decoding goes on at output + 3.
            int64_t beyond = s.decoded + (s.out - s.base) - skip;
            std::memcpy(output, s.out - beyond, size_t(beyond));
            // The previous string still lies in scratch, and the next table entry will be that
            // string plus the byte behind it. That byte now goes to output instead, so it has to
            // be copied back here.
            fix = s.out;
            s.decoded = skip;
            s.base = output;
            s.out = output + beyond;
        }
    } else {
        s.base = s.out = output;
    }

    if (!ended) {
        BYTE* outEnd = output + count;
        BYTE* outLimit = outEnd + kOutputSlack;
        while (s.out < outEnd) {
            BYTE* start = s.out;
            // While fix is pending, the end of start + 1 makes run stop after one code, so the
            // byte is in place before a later code can use the new entry.
            RunResult r = run(s, fix ? start + 1 : outEnd, outLimit);
            if (fix && s.out > start) {
                *fix = *start;
                fix = nullptr;
            }
            if (r == kOutputFull) continue;
            if (r == kClear) {
                fix = nullptr;
                if ((err = onClear())) break;
            } else if (r == kNeedInput) {
                if ((err = needInput(s))) break;
            } else if (r == kEnd) {
                break;
            } else {
                err = runError(r, s);
                break;
            }
        }
    }
    if (produced) *produced = ended ? 0 : s.out - output;
    return err;
}

// Old entries need not be erased: run looks up codes below nextFree, and slots from 258 on are
// written again before nextFree passes them. A null prevOut marks the next code as a first one.
void CLZWDecoderAsm::resetTable(State& s)
{
    s.nextFree = kFirstFree;
    s.width = 9;
    s.limit = 511;
    s.prevOut = nullptr;
    s.prevLen = 0;
}

// Reports failure just as false, without an error object: for a bad code, input that runs out, an
// end code before count bytes, or a last string that runs past count. Output needs kOutputSlack
// spare bytes here as well.
bool CLZWDecoderAsm::DecodeQuiet(const BYTE* stream, int64_t compressedSize, BYTE* output, int64_t count)
{
    // The whole-stream path of DecodeLZWStream in memory mode, with stream type 1.
    if (count <= 0 || compressedSize <= 0) return false;
    State s;
    s.in = stream;
    s.inEnd = stream + compressedSize;
    s.base = s.out = output;
    BYTE* const outEnd = output + count;
    BYTE* const outLimit = outEnd + kOutputSlack;
    while (s.out < outEnd) {
        const RunResult r = run(s, outEnd, outLimit);
        if (r == kOutputFull) continue;
        if (r != kClear) return false;
        ++s.ordinal;
        resetTable(s);
    }
    return s.out == outEnd;
}

void CLZWDecoderAsm::savePoint(State& s, BYTE* block)
{
    // Bit position of the next code in the file, and the point's fields derived from it.
    int64_t fileIn = m_viewOffset + (s.in - m_view);
    int64_t bitPos = fileIn * 8 - s.count;
    // For bitPos 1003, nextWord is ((1003 + 63) >> 5) << 2 = 132 and resBits is 1056 - 1003 - 32 =
    // 21. The point thus stores 32 bits in inputWord, the next 21 in reservoir, and the offset of
    // the aligned word behind them. DecodeLZWStream reverses this: 132 * 8 - 21 - 32 = 1003.
    int64_t nextWord = ((bitPos + 63) >> 5) << 2;
    unsigned resBits = unsigned(nextWord * 8 - bitPos - 32);

    // The 64 bits from the point on: the loaded bits, then bytes not yet loaded (zero past the end).
    unsigned __int128 acc = s.count ? (s.bits >> (64 - s.count)) : 0;
    unsigned n = s.count;
    for (const BYTE* p = s.in; n < 64 && p < s.inEnd; ++p, n += 8) acc = (acc << 8) | *p;
    uint64_t top = n >= 64 ? uint64_t(acc >> (n - 64)) : uint64_t(acc << (64 - n));

    SLZWRestorePoint pt{};
    pt.inputPosition = uint32_t(nextWord);
    pt.inputWord = uint32_t(top >> 32);
    // Kept left-aligned in its word. The case of 0 bits is split off because a shift by 32 is
    // undefined.
    pt.reservoir = resBits ? (uint32_t(top) >> (32 - resBits)) << (32 - resBits) : 0;
    pt.reservoirBits = uint8_t(resBits);
    pt.outputOffset = uint32_t(s.decoded + (s.out - s.base));
    SLZWRestoreHeader h = ReadHeader(block);
    std::memcpy(block + sizeof(SLZWRestoreHeader) + size_t(h.count) * sizeof(SLZWRestorePoint), &pt, sizeof pt);
}

// With a file set, streamPos is a file offset; without one it is the address of the stream in
// memory, compressedSize must be positive and restore points are not used. A count of 0 or less
// succeeds and leaves output alone. The predictor is undone last, with rows counted from output,
// so skip has to fall on a row start when streamType is not 1.
CGisError* CLZWDecoderAsm::DecodeLZWStream(int64_t streamPos, int streamType, BYTE* output, int64_t skip,
                                           int64_t count, int rowLength, int restoreBlockIndex,
                                           int64_t compressedSize)
{
    if (count <= 0) return nullptr;
    if (skip < 0) skip = 0;
    int64_t produced = 0;
    CGisError* err = nullptr;

    if (m_file < 0) {
        if (compressedSize <= 0)
            return CGisError::Error(3, u"CLZWDecoderAsm::DecodeLZWStream, stream size %I64d", compressedSize);
        const BYTE* p = reinterpret_cast<const BYTE*>(intptr_t(streamPos));
        m_streamEnd = -1;
        err = decodeLZWNormal(p, p + compressedSize, output, skip, count, &produced, nullptr, -1);
        if (err) return err;
        // A record's plain size must match what its stream holds.
        if (produced != count)
            return CGisError::Error(100, u"CLZWDecoderAsm::DecodeLZWStream, stream gives %I64d bytes of %I64d",
                                    produced, count);
    } else {
        if (!m_mapping) {
            struct stat st;
            if (fstat(m_file, &st) != 0)
                return CGisError::Error(1, u"CLZWDecoderAsm::DecodeLZWStream, Cannot create mapping");
            m_fileSize = st.st_size;
            m_mapping = true;
        }
        m_streamEnd = compressedSize > 0 ? std::min(streamPos + compressedSize, m_fileSize) : m_fileSize;

        CLZWRestoreBlock* block = nullptr;
        if (restoreBlockIndex >= 0 && m_owner) {
            block = m_owner->GetAttachedBlock(restoreBlockIndex);
            if (!block) {
                int savedCount = 0;
                if (m_owner->HasSavedBlock(restoreBlockIndex, &savedCount)) {
                    block = m_owner->RestoreCriticalBlock(restoreBlockIndex);
                    if (!block)
                        return CGisError::Error(2, u"CLZWDecoderAsm::DecodeLZWStream, cannot restore critical cache block %i",
                                                restoreBlockIndex);
                    if (savedCount == 0 && block->GetSize() >= 8)
                        WriteHeader(block->GetData(), SLZWRestoreHeader{0, uint32_t((block->GetSize() - 8) / 20)});
                } else {
                    // Room for points grows with the stream: 1,000,000 compressed bytes give 2 *
                    // 181 + 2 = 364 points and a block of 7288 bytes; an unknown size gives 16
                    // points. The upper bound keeps 20 * n + 8 within int.
                    int64_t n = std::max<int64_t>(16, 2 * (compressedSize / 5500) + 2);
                    n = std::min<int64_t>(n, (INT32_MAX - 8) / 20);
                    block = m_owner->GetNewCriticalBlock(restoreBlockIndex, int(20 * n + 8));
                    if (!block) return CGisError::OutOfMemory();
                    WriteHeader(block->GetData(), SLZWRestoreHeader{0, uint32_t(n)});
                }
            }
            m_owner->BlockUsed(block);
            // A block read back from the temporary file is checked before its points are used.
            SLZWRestoreHeader h = block->GetSize() >= 8 ? ReadHeader(block->GetData()) : SLZWRestoreHeader{0, 0};
            uint32_t room = block->GetSize() >= 8 ? uint32_t((block->GetSize() - 8) / 20) : 0;
            if (h.capacity > room || h.count > h.capacity) {
                // An implausible header is no error: its points are forgotten and get recorded
                // again while decoding.
                h = SLZWRestoreHeader{0, room};
                if (block->GetSize() >= 8) WriteHeader(block->GetData(), h);
            }
            if (block->GetSize() < 8) block = nullptr;
        }

        int64_t start = streamPos;
        int point = -1;
        if (block && skip > 0) {
            const BYTE* data = block->GetData();
            SLZWRestoreHeader h = ReadHeader(data);
            // Offsets ascend, so the last usable point is the one before lo: with offsets 0, 7000
            // and 15000 and a skip of 9000, lo ends at 2 and point 1 is taken.
            uint32_t lo = 0, hi = h.count;  // first point beyond skip
            while (lo < hi) {
                uint32_t mid = (lo + hi) / 2;
                if (int64_t(ReadPoint(data, mid).outputOffset) <= skip) lo = mid + 1;
                else hi = mid;
            }
            if (lo > 0) {
                SLZWRestorePoint p = ReadPoint(data, lo - 1);
                // The stored position has just 32 bits; its difference to streamPos, taken modulo
                // 2^32, restores the rest. A stream at 0x1FFFFFFF0 with a stored 0x10 gives 0x20
                // and so 0x200000010.
                int64_t next = streamPos + int64_t(uint32_t(p.inputPosition - uint32_t(streamPos)));
                int64_t bitPos = next * 8 - p.reservoirBits - 32;
                // A point that leads outside the stream is ignored, and decoding starts at the
                // beginning.
                if (p.reservoirBits < 32 && bitPos >= streamPos * 8 && (bitPos >> 3) < m_streamEnd) {
                    start = bitPos >> 3;
                    point = int(lo - 1);
                }
            }
        }

        if (!m_view || start < m_viewOffset || start > m_viewOffset + m_viewSize - 16) {
            if ((err = mapFileAt(start & ~(kMappingGranularity - 1)))) return err;
        }
        const BYTE* in = m_view + (start - m_viewOffset);
        const BYTE* inEnd = m_view + std::min(m_viewSize, std::max<int64_t>(m_streamEnd - m_viewOffset, 0));
        err = decodeLZWNormal(in, inEnd, output, skip, count, &produced, block ? block->GetData() : nullptr, point);
        // Done before the error check, so points recorded ahead of a failure are still counted.
        if (block) block->SetUsedAmount(int(ReadHeader(block->GetData()).count));
        if (err) return err;
        if (produced < count)
            return CGisError::Error(100, u"CLZWDecoderAsm::DecodeLZWStream, stream gives %I64d bytes of %I64d",
                                    produced, count);
    }

    if (!UndoPredictor(output, count, rowLength, streamType))
        return CGisError::Error(3, u"CLZWDecoderAsm::DecodeLZWStream, invalid stream type %i", streamType);
    return nullptr;
}

// Turns differences back into values: a byte gets the one distance places earlier in its row
// added, modulo 256. Type 3 makes 10 20 30 1 2 3 into 10 20 30 11 22 33. The loop must run
// forwards, since it builds on bytes already restored. Without a row length the whole buffer is
// one row.
bool CLZWDecoderAsm::UndoPredictor(BYTE* data, int64_t count, int rowLength, int streamType)
{
    int distance;
    switch (streamType) {
    case 1: return true;
    case 2: distance = 1; break;
    case 3: distance = 3; break;
    case 4: distance = 4; break;
    default: return false;
    }
    int64_t row = rowLength > 0 ? rowLength : count;
    for (int64_t at = 0; at < count; at += row) {
        BYTE* p = data + at;
        int64_t n = std::min(row, count - at);
        for (int64_t i = distance; i < n; ++i) p[i] = BYTE(p[i] + p[i - distance]);
    }
    return true;
}

// The old view goes first, so pointers into it become void, and a failed mmap leaves m_view null,
// which makes the next DecodeLZWStream map again. The offset has to be a multiple of the page
// size. The last window ends with the file and can be shorter.
CGisError* CLZWDecoderAsm::mapFileAt(int64_t offset)
{
    if (offset < 0 || offset >= m_fileSize)
        return CGisError::Error(3, u"CLZWDecoderAsm::mapFileAt, Invalid mapping position: 0x%08I64X of 0x%08I64X",
                                offset, m_fileSize);
    if (m_view) {
        munmap(const_cast<BYTE*>(m_view), size_t(m_viewSize));
        m_view = nullptr;
        m_viewSize = 0;
    }
    m_viewOffset = offset;
    int64_t size = std::min(m_windowSize, m_fileSize - offset);
    void* v = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, m_file, off_t(offset));
    if (v == MAP_FAILED)
        return CGisError::Error(1, u"CLZWDecoderAsm::mapFileAt, can't map view of file at 0x%I64X, 0x%I64X bytes",
                                offset, size);
    m_view = static_cast<const BYTE*>(v);
    m_viewSize = size;
    return nullptr;
}

// A null result can also mean that nothing was mapped; needInput therefore checks that more of the
// stream follows before it calls.
CGisError* CLZWDecoderAsm::mapNextWindow()
{
    if (!m_view) return nullptr;
    int64_t next = m_viewOffset + m_viewSize;
    if (next < m_fileSize) return mapFileAt(next);
    return nullptr;
}

// Also closes the descriptor and forgets the file size, so DecodeLZWStream asks for the size again
// with the next file.
void CLZWDecoderAsm::unmapFile()
{
    if (m_view) munmap(const_cast<BYTE*>(m_view), size_t(m_viewSize));
    m_view = nullptr;
    m_viewSize = 0;
    m_viewOffset = 0;
    m_mapping = false;
    m_fileSize = 0;
    if (m_file >= 0) close(m_file);
    m_file = -1;
}
