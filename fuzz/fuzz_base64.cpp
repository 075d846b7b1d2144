// Base64 decoding of arbitrary text (8-bit and UTF-16), and re-encoding what came out.
#include "foundation/util/Base64.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray out;
    Base64DecodeA(QByteArrayView(data, qsizetype(size)), out);
    QByteArray outW;
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    Base64Decode(QStringView(wide), outW);
    // Decoding the encoded bytes gives them back.
    QByteArray again;
    Base64DecodeA(Base64EncodeA(out.constData(), int(out.size())), again);
    if (again != out) std::abort();
    return 0;
}
