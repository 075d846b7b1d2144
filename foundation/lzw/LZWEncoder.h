// TIFF LZW encoding (compression 5): codes of 9 to 12 bits, most significant bit first, a clear
// code first and whenever the table is full, the end code last.
#pragma once
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <memory>

class CGisError;
class CGrowBuffer;

class CLZWEncoder {
public:
    CLZWEncoder();
    ~CLZWEncoder();
    CLZWEncoder(const CLZWEncoder&) = delete;
    CLZWEncoder& operator=(const CLZWEncoder&) = delete;

    // Writes the whole stream from the start of output; streamLength receives its size.
    CGisError* Encode(const BYTE* input, int length, CGrowBuffer* output, int* streamLength);

private:
    // Pairs (prefix, byte) of the current table: open addressing over 8192 slots, each
    // key << 12 | code, all ones when free. Never more than 3836 entries, so probes stay short.
    static constexpr int kHashBits = 13;
    std::unique_ptr<uint32_t[]> m_hash;
    // The slots filled since the table was last free: a short input frees only those.
    std::unique_ptr<uint16_t[]> m_filled;
    int m_nFilled = 0;
};
