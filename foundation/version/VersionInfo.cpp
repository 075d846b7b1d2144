#include "foundation/version/VersionInfo.h"

#include "foundation/version/ElfSection.h"

bool GetFileVersion(const QString& path, CVersionInfo& version)
{
    elfsec::Section s;
    if (!elfsec::ReadSection(path, kGisVersionSection, s, 4096) || s.data.size() < 12) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data.constData());
    auto u32 = [p](int i) {
        return uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8) | (uint32_t(p[i + 2]) << 16) | (uint32_t(p[i + 3]) << 24);
    };
    version = CVersionInfo(u32(0), u32(4), u32(8));
    return true;
}

GUID __GetStandardLibraryGuid()
{
    return GUID{0xC0C27908u, 0x1EDBu, 0x4A9Au, {0xB2, 0xF4, 0x44, 0xBC, 0x3F, 0x01, 0xA9, 0xE1}};
}
