// Layer file sets from arbitrary bytes: the opening (headers, description, slots) and the loading
// of every entry (record frames, packed records, object and row records).
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void Put(const QString& path, const uint8_t* data, size_t size, bool present)
{
    QFile::remove(path);
    if (!present) return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(reinterpret_cast<const char*>(data), qint64(size));
}

}  // namespace

// Input: byte 0 flags (1 ".geomap" present, 2 ".geotab" present, 4 a cache of a few hundred
// bytes), two little-endian uint16 lengths of ".geoind" and ".geomap", then the three files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    static QTemporaryDir dir;
    static const bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    const QString base = dir.filePath(QStringLiteral("L"));
    const uint8_t flags = data[0];
    const size_t indexLen = std::min<size_t>(size - 5, size_t(data[1] | data[2] << 8));
    const size_t mapLen = std::min<size_t>(size - 5 - indexLen, size_t(data[3] | data[4] << 8));
    const uint8_t* p = data + 5;
    Put(base + QStringLiteral(".geoind"), p, indexLen, true);
    Put(base + QStringLiteral(".geomap"), p + indexLen, mapLen, flags & 1);
    Put(base + QStringLiteral(".geotab"), p + indexLen + mapLen, size - 5 - indexLen - mapLen, flags & 2);

    CVectorCache cache(nullptr, (flags & 4) ? 600 : CVectorCache::kDefaultMaxSize);
    CVectorLoader loader(nullptr, &cache);
    {
        CVectorGeoLayer layer(nullptr);
        layer.m_layerStorage = new CVectorLayerStorageFile(base);
        if (!loader.OpenLayer(&layer)) {
            loader.PrepareForLayerLoad(&layer);
            layer.ForEachEntry([&](CVectorObjIndex* e) { loader.AddObjectToLoad(e); });
            while (loader.GetNextLoadedObject(3)) {
            }
            loader.FinalizeLayerLoad();
            layer.ForEachEntry([&](CVectorObjIndex* e) {
                if (e->m_object) cache.RemoveObject(e->m_object);
            });
        }
    }
    return 0;
}
