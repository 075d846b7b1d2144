// The object list of a stored query layer: the first byte chooses the number of base tables,
// the rest is the list's text. Whatever decodes whole encodes back to the same UIDs.
#include "foundation/util/Base64.h"
#include "layers/VectorQueryLayer.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int bases = 1 + data[0] % 4;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    std::vector<int64_t> uids;
    if (CVectorQueryLayer::IsBase64Text(text)) {
        QByteArray bytes;
        Base64Decode(text, bytes);
        CVectorQueryLayer::DecodeObjectList(bytes, bases, &uids);
    }
    // The raw bytes as a list too.
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (!CVectorQueryLayer::DecodeObjectList(raw, bases, &uids)) return 0;
    if (uids.size() % size_t(bases) != 0) std::abort();
    for (int64_t& u : uids)
        if (u < 0) u = -1;
    std::vector<int64_t> again;
    if (!CVectorQueryLayer::DecodeObjectList(CVectorQueryLayer::EncodeUidList(uids), bases, &again) || again != uids)
        std::abort();
    return 0;
}
