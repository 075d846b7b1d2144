// The coordinate-system catalog reader over arbitrary bytes: as a standard catalog (with its
// categories) and as a personal one; every entry read is written back and read again.
#include "foundation/xml/XmlNode.h"
#include "model/proj/ProjectionCatalog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (bool categories : {true, false}) {
        CProjectionCatalog catalog;
        if (catalog.ReadBytes(bytes, categories) != CProjectionCatalog::READ_OK) continue;
        _tagXMLNode root;
        root.m_name = QStringLiteral("UserProjections");
        for (const CGeoProjectionNamed& p : catalog.m_entries) p.ExportAsXML(root.AppendChild(QStringLiteral("Projection")));
        for (const auto& c : catalog.m_categories)
            for (const CGeoProjectionNamed& p : c.m_entries) p.ExportAsXML(root.AppendChild(QStringLiteral("Projection")));
        CProjectionCatalog back;
        (void)back.ReadBytes(CProjectionCatalog::ToFileBytes(root.GetXML(&optDefault)), false);
        (void)back.GetEntriesCount();
    }
    return 0;
}
