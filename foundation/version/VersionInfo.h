// Version triple of the engine, its resource module and plug-ins; the standard library GUID.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <cstdint>

struct _tagXMLNode;

class CVersionInfo {
public:
    uint32_t m_major = 0;
    uint32_t m_minor = 0;
    uint32_t m_build = 0;

    CVersionInfo() = default;
    CVersionInfo(uint32_t major, uint32_t minor, uint32_t build) : m_major(major), m_minor(minor), m_build(build) {}

    bool operator==(const CVersionInfo& o) const
    {
        return m_major == o.m_major && m_minor == o.m_minor && m_build == o.m_build;
    }
    bool operator!=(const CVersionInfo& o) const { return !(*this == o); }
    bool operator<(const CVersionInfo& o) const
    {
        if (m_major != o.m_major) return m_major < o.m_major;
        if (m_minor != o.m_minor) return m_minor < o.m_minor;
        return m_build < o.m_build;
    }
    bool operator>(const CVersionInfo& o) const { return o < *this; }

    // Attributes "major", "minor", "build" as signed decimal integers.
    void ExportAsXML(_tagXMLNode* node) const;
    // Null node: unchanged; a missing or empty attribute reads 0.
    void ImportFromXML(const _tagXMLNode* node);
};

// Reads the triple from the module file's ".gisversion" section without loading it;
// false (and version unchanged) when the file has none or cannot be read.
bool GetFileVersion(const QString& path, CVersionInfo& version);

// {C0C27908-1EDB-4A9A-B2F4-44BC3F01A9E1}, the standard style catalog.
GUID __GetStandardLibraryGuid();
