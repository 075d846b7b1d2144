// The engine's raster block cache and its reader factory.
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "exchange/GisDataExchange.h"
#include "raster/RasterBMP.h"
#include "layers/RasterGeoLayer.h"
#include "raster/RasterCache.h"
#include "raster/RasterTiff.h"
#include "raster/RasterWeb.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

void CGisMain::CreateRasterCache()
{
    // An existing cache is kept as it is, so changed cache settings take effect here only after
    // ReleaseRasterCache has dropped it.
    if (m_rasterCache) return;
    const CGisSettings* s = m_settings.get();
    const uint64_t maxSize = s ? s->RasterCacheSize : uint64_t(CRasterCache::kDefaultMaxSize);
    const uint64_t blockSize = s ? s->RasterElementCacheSize : uint64_t(CRasterCache::kDefaultBlockSize);
    // The settings hold 64-bit sizes but the cache takes int, so both are capped at INT_MAX. A
    // block size of 0 becomes 1.
    m_rasterCache = std::make_unique<CRasterCache>(int(std::min<uint64_t>(maxSize, INT_MAX)),
                                                   int(std::clamp<uint64_t>(blockSize, 1, INT_MAX)));
}

void CGisMain::ReleaseRasterCache() { m_rasterCache.reset(); }

// The extension includes its dot and is matched without regard to case. On success the caller gets
// a new reader in *raster.
CGisError* CGisMain::CreateRasterBaseForFileExtension(const QString& extension, CRasterGeoLayer* layer,
                                                      CRasterBase** raster)
{
    if (!raster) return CGisError::Error(3, u"CGisMain::CreateRasterBaseForFileExtension, %ls", extension);
    *raster = nullptr;
    const QString e = extension.toLower();
    if (e == u".tif" || e == u".tiff") {
        *raster = new (std::nothrow) CRasterTiff(layer);
        return *raster ? nullptr : CGisError::OutOfMemory();
    }
    CRasterBase* made = nullptr;
    if (e == u".pyimg") {
        *raster = new (std::nothrow) CRasterWeb(layer);
        return *raster ? nullptr : CGisError::OutOfMemory();
    }
    if (e == u".bmp") made = new (std::nothrow) CRasterBMP(layer);
    else if (e == u".jpg" || e == u".jpeg") made = new (std::nothrow) CRasterJPEG(layer);
    else if (e == u".png") made = new (std::nothrow) CRasterConvert2Bmp(layer);
    // The names are tested again because a null reader has two meanings: for a known extension the
    // allocation failed, for another one the data exchange is asked next.
    if (made || e == u".bmp" || e == u".jpg" || e == u".jpeg" || e == u".png") {
        *raster = made;
        return made ? nullptr : CGisError::OutOfMemory();
    }
    CGisError* hub = GetDataExchange()->CreateRasterBaseForFileExtension(extension, layer, raster);
    if (*raster) return hub;
    return CGisError::Error(1004, u"CGisMain::CreateRasterBaseForFileExtension, %ls", extension);
}

CGisError* CGisMain::OpenRasterLayer(const QString& path, CRasterGeoLayer** layer)
{
    if (!layer) return CGisError::Error(3, u"CGisMain::OpenRasterLayer, pLayer == 0");
    *layer = nullptr;
    // A raster layer already open from exactly this path is returned again instead of being loaded
    // twice.
    for (CGeoLayer* l : m_layers) {
        auto* r = l && l->GetType() == CGeoLayer::TYPE_RASTER ? dynamic_cast<CRasterGeoLayer*>(l) : nullptr;
        if (r && r->GetSourceFileName() == path) {
            *layer = r;
            return nullptr;
        }
    }
    std::unique_ptr<CRasterGeoLayer> created;
    try {
        created = std::make_unique<CRasterGeoLayer>(this);
        if (CGisError* e = created->OpenRaster(path)) return e;
        // The list stores a raw pointer while the unique_ptr still owns the layer, so a push_back
        // that throws frees it. Ownership is given up only after the layer is listed.
        m_layers.push_back(created.get());
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    *layer = created.release();
    return nullptr;
}
