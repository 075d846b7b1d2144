#include "foundation/version/VersionInfo.h"

#include "platform/module/Module.h"

bool GetFileVersion(const QString& path, CVersionInfo& version)
{
    plat::ModuleVersion v;
    if (plat::ReadModuleVersion(path, v) != plat::ElfResult::Ok) return false;
    version = CVersionInfo(v.major, v.minor, v.build);
    return true;
}

GUID __GetStandardLibraryGuid()
{
    return GUID{0xC0C27908u, 0x1EDBu, 0x4A9Au, {0xB2, 0xF4, 0x44, 0xBC, 0x3F, 0x01, 0xA9, 0xE1}};
}
