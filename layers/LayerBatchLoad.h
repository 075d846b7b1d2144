// The engine's batch loader when it can serve a layer (a layer in files), else null: callers
// then load entry by entry.
#pragma once
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

inline CVectorLoader* LayerBatchLoader(CVectorGeoLayer* layer)
{
    CGisMain* gis = layer->m_gisMain ? layer->m_gisMain : CGisMain::GetGisMain();
    auto* loader = gis ? dynamic_cast<CVectorLoader*>(gis->GetVectorLoader()) : nullptr;
    // Storages without files keep every object in memory.
    if (!loader || !dynamic_cast<CVectorLayerStorageFile*>(layer->m_layerStorage) ||
        dynamic_cast<CVectorLayerStorageFileDummy*>(layer->m_layerStorage))
        return nullptr;
    return loader;
}
