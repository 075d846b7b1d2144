// The engine's coordinate systems as GDAL spatial references, through the GDAL bridge module.
#include "geoops/GdalSpatialReference.h"

#include "foundation/error/GisError.h"
#include "exchange/GisDataExchange.h"
#include "model/proj/GeoProjection.h"
#include "modules/gdalbridge/GDAL_Bridge.h"
#include "raster/OpenGeoreferencingFile.h"

namespace {

void SetProjSearchPath(void* bridge, const QString& folder)
{
    static_cast<GDAL_Bridge*>(bridge)->SetProjSearchPath(reinterpret_cast<const char16_t*>(folder.utf16()));
}

// The comma expression installs the hook during static initialization and yields true; the
// constant exists for that side effect.
const bool kProjHookSet = (CGdalBridgeLoader::sm_setProjSearchPath = &SetProjSearchPath, true);

}  // namespace

GDAL_Bridge* GetEngineGdalBridge()
{
    (void)kProjHookSet;
    // Lives until program exit. After a failed load its handle stays null, so the next call tries
    // again.
    static CGdalBridgeLoader loader;
    return static_cast<GDAL_Bridge*>(loader.GetInstance(nullptr));
}

void* CGeoProjectionNamed::GDAL_CreateSpatialReference() const
{
    QString clause;
    if (COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, this, nullptr, nullptr)) return nullptr;
    GDAL_Bridge* bridge = GetEngineGdalBridge();
    if (!bridge || clause.isEmpty()) return nullptr;
    // The temporary byte array lasts until the full expression ends, so the pointer stays valid
    // throughout the call.
    return bridge->SpatialRefFromMICoordSys(clause.toLocal8Bit().constData());
}
