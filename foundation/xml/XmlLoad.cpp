/*
 * Fetches one numbered binary resource into a byte array, either from Qt's built-in resources when
 * no module is given or by scanning the table a loaded module exports, and reports an empty result
 * as failure.
 */
#include "foundation/xml/XmlLoad_p.h"

#include "platform/ui/ResourceTables.h"

#include <QFile>
#include <dlfcn.h>

namespace xmlp {

bool ReadBinaryResource(void* module, unsigned resourceId, QByteArray& data)
{
    data.clear();
    if (!module) {
        QFile f(QStringLiteral(":/RCDATA/%1").arg(resourceId));
        if (f.open(QIODevice::ReadOnly)) data = f.readAll();
        return !data.isEmpty();
    }
    auto fn = reinterpret_cast<res::GetResourceTablesFn>(dlsym(module, res::kGetResourceTablesName));
    const res::ResourceTables* t = fn ? fn() : nullptr;
    // A module without the export ends here too, and structSize must cover the fields read below.
    if (!t || t->magic != res::kResourceMagic || t->structSize < sizeof(res::ResourceTables) || !t->images) return false;
    for (uint32_t k = 0; k < t->imageCount; ++k) {
        const res::ImageEntry& e = t->images[k];
        if (e.kind != res::RK_RCDATA || e.id != resourceId) continue;
        if (e.png && e.size > 0) data = QByteArray(reinterpret_cast<const char*>(e.png), qsizetype(e.size));
        break;
    }
    return !data.isEmpty();
}

}  // namespace xmlp
