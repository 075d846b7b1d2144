/*
 * Stores a version triple as XML attributes, reads one from a module file through the platform
 * layer and supplies a fixed GUID.
 */
#include "foundation/version/VersionInfo.h"

#include "foundation/xml/XmlNode.h"
#include "platform/module/Module.h"

using namespace Qt::StringLiterals;

void CVersionInfo::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    // Values above 2147483647 are written as negative numbers, and the cast in ImportFromXML
    // restores them: 0xFFFFFFFF becomes -1 and back.
    node->AppendAttrInt(u"major"_s, int(m_major));
    node->AppendAttrInt(u"minor"_s, int(m_minor));
    node->AppendAttrInt(u"build"_s, int(m_build));
}

void CVersionInfo::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return;
    m_major = uint32_t(node->GetAttrValueInt(u"major"_s));
    m_minor = uint32_t(node->GetAttrValueInt(u"minor"_s));
    m_build = uint32_t(node->GetAttrValueInt(u"build"_s));
}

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
