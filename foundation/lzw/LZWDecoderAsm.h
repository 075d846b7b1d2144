// TIFF LZW decoding (compression 5, codes of 9 to 12 bits, most significant bit first), from
// memory or from a file read through mapped windows; slices of a stream's output, restore
// points at the clear codes, and the horizontal-differencing predictor.
#pragma once
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <memory>

class CGisError;

// A byte block of the raster cache that holds the restore points of one strip. The header is
// two uint32 (count, capacity), followed by capacity SLZWRestorePoint entries.
class CLZWRestoreBlock {
public:
    virtual ~CLZWRestoreBlock() = default;
    virtual BYTE* GetData() = 0;
    virtual int GetSize() const = 0;
    // The cache saves the used amount (the point count) with the block.
    virtual void SetUsedAmount(int used) = 0;
};

// What the decoder needs of the raster that owns it: one restore block per strip index.
class CLZWDecoderOwner {
public:
    virtual ~CLZWDecoderOwner() = default;
    // The block attached to the index, or null.
    virtual CLZWRestoreBlock* GetAttachedBlock(int index) = 0;
    // True when a saved copy of the block exists; savedCount receives its saved used amount.
    virtual bool HasSavedBlock(int index, int* savedCount) = 0;
    // Reads the saved copy back into a new block; null on failure.
    virtual CLZWRestoreBlock* RestoreCriticalBlock(int index) = 0;
    // A new critical block of the exact size, attached to the index; null when memory runs out.
    virtual CLZWRestoreBlock* GetNewCriticalBlock(int index, int bytes) = 0;
    // Moves the block to the head of the cache's recently-used list.
    virtual void BlockUsed(CLZWRestoreBlock* block) = 0;
};

struct SLZWRestorePoint {
    uint32_t inputPosition;  // file offset (low 32 bits) of the next 32-bit input word
    uint32_t inputWord;      // the 32 bits at the point, most significant first
    uint32_t reservoir;      // the bits after them up to inputPosition, top-aligned
    uint8_t reservoirBits;
    uint8_t pad[3];
    uint32_t outputOffset;   // decoded bytes of the stream before the point
};
static_assert(sizeof(SLZWRestorePoint) == 20);

struct SLZWRestoreHeader {
    uint32_t count;
    uint32_t capacity;
};
static_assert(sizeof(SLZWRestoreHeader) == 8);

class CLZWDecoderAsm {
public:
    static constexpr int64_t kDefaultWindowSize = 0x4000000;  // "RasterLoaderMappingSize"
    static constexpr int64_t kMappingGranularity = 65536;
    // Room the output area needs beyond the requested count.
    static constexpr int kOutputSlack = 4096;

    explicit CLZWDecoderAsm(CLZWDecoderOwner* owner = nullptr, int64_t windowSize = kDefaultWindowSize);
    ~CLZWDecoderAsm();
    CLZWDecoderAsm(const CLZWDecoderAsm&) = delete;
    CLZWDecoderAsm& operator=(const CLZWDecoderAsm&) = delete;

    // The owner hands over its open file (read-only); the decoder closes it in unmapFile.
    void SetFile(int fd);
    int GetFile() const { return m_file; }

    // Delivers count bytes of the stream's output starting skip bytes in, then undoes the
    // predictor of the stream type (1 none, 2/3/4 horizontal differencing by 1/3/4 bytes).
    // In memory mode (no file) streamPos is the address of the stream. output must have room
    // for count + kOutputSlack bytes.
    CGisError* DecodeLZWStream(int64_t streamPos, int streamType, BYTE* output, int64_t skip, int64_t count,
                               int rowLength, int restoreBlockIndex, int64_t compressedSize);
    CGisError* DecodeLZWStream(const BYTE* stream, int streamType, BYTE* output, int64_t skip, int64_t count,
                               int rowLength, int64_t compressedSize)
    {
        return DecodeLZWStream(int64_t(reinterpret_cast<intptr_t>(stream)), streamType, output, skip, count,
                               rowLength, -1, compressedSize);
    }

    // The same as DecodeLZWStream in memory mode with stream type 1 and no skip, reporting
    // nothing: true when the stream gives exactly count bytes, as DecodeLZWStream succeeds.
    // Any thread may use its own decoder so.
    bool DecodeQuiet(const BYTE* stream, int64_t compressedSize, BYTE* output, int64_t count);

    // The decoding core: input up to inputEnd (in file mode the end of the current view; the
    // decoder moves on to the next window when the stream goes on), output skip bytes in.
    // From a restore point (index >= 0 into restoreBlock), input points at the byte that holds
    // the point's first bit.
    CGisError* decodeLZWNormal(const BYTE* input, const BYTE* inputEnd, BYTE* output, int64_t skip, int64_t count,
                               int64_t* produced, BYTE* restoreBlock, int restorePoint);

    CGisError* mapFileAt(int64_t offset);
    CGisError* mapNextWindow();
    void unmapFile();

    // Undoes horizontal differencing over count bytes in rows of rowLength bytes.
    static bool UndoPredictor(BYTE* data, int64_t count, int rowLength, int streamType);

private:
    struct State;
    enum RunResult { kOutputFull, kEnd, kClear, kNeedInput, kBadCode, kDictionaryFull };

    RunResult run(State& s, BYTE* outEnd, BYTE* outLimit);
    bool refillSlow(State& s);
    CGisError* afterClear(State& s, bool* ended, BYTE* outLimit);
    CGisError* needInput(State& s);
    CGisError* runError(RunResult r, const State& s);
    void savePoint(State& s, BYTE* block);
    static void resetTable(State& s);
    BYTE* scratch();

    CLZWDecoderOwner* m_owner;
    // String table: where each string's bytes stand in the output decoded since the clear code,
    // and its length (0 for the clear and end codes). Lengths apart, so that they stay in L1.
    std::unique_ptr<const BYTE*[]> m_ptr;
    std::unique_ptr<uint16_t[]> m_len;
    std::unique_ptr<BYTE[]> m_scratch;
    int64_t m_windowSize;

    int m_file = -1;
    bool m_mapping = false;  // file size read, views can be made
    const BYTE* m_view = nullptr;
    int64_t m_fileSize = 0;
    int64_t m_viewOffset = 0;
    int64_t m_viewSize = 0;
    int64_t m_streamEnd = -1;  // file offset where the current stream's bytes end (file mode)
};
