/*
 * Answers export and address questions about a module through the platform's ELF reader, keeping
 * no state. PE_RVA_To_Address needs headers that ELF_ReadHeaders filled from the same bytes.
 */
#include "foundation/util/ModuleExports.h"

bool ELF_ReadHeaders(QByteArrayView bytes, SElfHeaders& headers)
{
    return plat::ReadElfHeaders(plat::ElfMemoryReader(bytes.data(), size_t(bytes.size())), uint64_t(bytes.size()),
                                headers) == plat::ElfResult::Ok;
}

const uint8_t* PE_RVA_To_Address(QByteArrayView bytes, uint64_t address, const SElfHeaders& headers,
                                 uint64_t* available)
{
    uint64_t offset = 0, avail = 0;
    if (!plat::ElfAddressToOffset(plat::ElfMemoryReader(bytes.data(), size_t(bytes.size())), uint64_t(bytes.size()),
                                  headers, address, offset, avail))
        return nullptr;
    if (available) *available = avail;
    // The pointer leads into the caller's bytes and is valid only as long as they are.
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

bool PE_FindExportedFunction(QByteArrayView bytes, const char* name)
{
    bool found = false;
    // A reading error and a missing name both give false.
    return plat::ElfExportsSymbol(bytes.data(), size_t(bytes.size()), name, true, found) == plat::ElfResult::Ok && found;
}

bool PE_FindExportedFunctionInFile(const QString& path, const char* name)
{
    return plat::ModuleExportsSymbol(path, name, true);
}
