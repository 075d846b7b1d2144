// The ELF reader (version section and dynamic symbols) on arbitrary bytes, as a module file that
// is read without loading it.
#include "platform/module/Module.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::ModuleVersion v;
    plat::ReadElfVersionSection(data, size, v);
    bool found = false;
    plat::ElfExportsSymbol(data, size, "VeltaPluginInit2", true, found);
    return 0;
}
