// Export lookup over arbitrary file bytes: must answer, never read outside them.
#include "foundation/util/ModuleExports.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A private copy of exactly the input's size, so the sanitizer sees every overrun.
    std::vector<uint8_t> bytes(data, data + size);
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    PE_FindExportedFunction(view, "VeltaPluginInit2");
    PE_FindExportedFunction(view, "a");
    SElfHeaders h;
    if (ELF_ReadHeaders(view, h)) {
        uint64_t avail = 0;
        if (const uint8_t* p = PE_RVA_To_Address(view, 0x1000, h, &avail))
            if (avail) (void)*(volatile const uint8_t*)(p + avail - 1);
    }
    return 0;
}
