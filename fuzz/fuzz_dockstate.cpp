// Toolbar place records as plug-in settings files keep them (Base64 text of the byte form).
#include "core/plugins/DockState.h"
#include "foundation/util/Base64.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray record = bytes;
        if (pass == 1) {
            record.clear();
            Base64DecodeA(bytes, record);
        }
        if (auto info = CControlBarInfo::FromBytes(record)) {
            // An accepted record writes back to bytes that read the same.
            auto again = CControlBarInfo::FromBytes(info->ToBytes());
            if (!again || !(*again == *info)) std::abort();
        }
    }
    return 0;
}
