// LZW decoder over arbitrary streams: whole decodes and slices; a slice must match the same
// bytes of a whole decode, and the quiet decode the reporting one.
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    // Four bytes choose the count, the skip and the predictor; the rest is the stream.
    const int64_t count = 1 + (int64_t(data[0]) << 8 | data[1]) % 20000;
    const int64_t skip = int64_t(data[2]) * 97;
    const int type = 1 + data[3] % 4;
    const size_t n = size - 4;
    static CLZWDecoderAsm dec;
    std::vector<uint8_t> in(data + 4, data + size);  // exact size: reads past it are caught

    std::vector<uint8_t> out(size_t(count) + CLZWDecoderAsm::kOutputSlack);
    (void)dec.DecodeLZWStream(in.data(), type, out.data(), 0, count, 37, int64_t(n));

    // The quiet decode succeeds exactly where the reporting one does, with the same bytes.
    std::vector<uint8_t> plain(size_t(count) + CLZWDecoderAsm::kOutputSlack);
    std::vector<uint8_t> quiet(size_t(count) + CLZWDecoderAsm::kOutputSlack);
    const bool reported = dec.DecodeLZWStream(in.data(), 1, plain.data(), 0, count, 0, int64_t(n)) != nullptr;
    static CLZWDecoderAsm other;
    const bool ok = other.DecodeQuiet(in.data(), int64_t(n), quiet.data(), count);
    if (ok == reported || (ok && std::memcmp(plain.data(), quiet.data(), size_t(count)) != 0)) __builtin_trap();

    std::vector<uint8_t> whole(size_t(skip + count) + CLZWDecoderAsm::kOutputSlack);
    int64_t wholeLen = 0;
    CGisError* e = dec.decodeLZWNormal(in.data(), in.data() + n, whole.data(), 0, skip + count, &wholeLen, nullptr, -1);
    if (e || wholeLen < skip + count) return 0;
    std::vector<uint8_t> part(size_t(count) + CLZWDecoderAsm::kOutputSlack);
    int64_t partLen = 0;
    e = dec.decodeLZWNormal(in.data(), in.data() + n, part.data(), skip, count, &partLen, nullptr, -1);
    if (e || partLen < count || std::memcmp(part.data(), whole.data() + skip, size_t(count)) != 0) __builtin_trap();
    return 0;
}
