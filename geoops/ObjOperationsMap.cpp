// The object commands' inputs taken from a map window.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "geoops/ObjOperationsCombineDialog.h"
#include "geoops/ObjectsOperations.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"

#include <algorithm>

void CObjectsOperations::CreateListOfLayersForObjectOperations(CPlainMap* map, SObjOperationsInput& input,
                                                               std::vector<SObjOperationsTarget>& targetSet)
{
    input = SObjOperationsInput{};
    targetSet.clear();
    if (!map) return;
    CGisMain* gis = map->GetGisMain();
    input.m_gis = gis;
    auto once = [](std::vector<CVectorGeoLayer*>& list, CVectorGeoLayer* layer) {
        if (std::find(list.begin(), list.end(), layer) == list.end()) list.push_back(layer);
    };
    for (int i = 0; i < map->GetLayersCount(); ++i) {
        CMapLayer* entry = map->GetLayer(i);
        if (!entry || !entry->m_show) continue;
        if (entry->GetKind() != CMapLayer::KIND_VECTOR && entry->GetKind() != CMapLayer::KIND_THEMATIC) continue;
        auto* vector = static_cast<CVectorMapLayer*>(entry);
        CVectorGeoLayer* layer = vector->m_vectorLayer;
        if (!layer) continue;
        layer->UpdateSelectedObjectsList();
        if (!layer->m_selection.empty()) once(input.m_sources, layer);
        if (!vector->m_readOnly) once(input.m_destinations, layer);
    }
    if (gis) {
        CGeoLayer* target = gis->GetLayerByUID(map->GetTargetLayer());
        if (target && (target->GetType() == CGeoLayer::TYPE_VECTOR || target->GetType() == CGeoLayer::TYPE_QUERY))
            input.m_target = static_cast<CVectorGeoLayer*>(target);
    }
    if (CMapSettings* settings = map->GetMapSettings()) input.m_mapSystem = &settings->MapProjection;
    for (const CPlainMap::CTargetLayer& t : map->GetTargetLayers())
        targetSet.push_back(SObjOperationsTarget{t.m_layerUid, t.m_uidLimit, t.m_entries});
    input.m_targetSet = &targetSet;
}

bool CObjectsOperations::OpenCombineDialog(CPlainMap* map, int code)
{
    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> targetSet;
    CreateListOfLayersForObjectOperations(map, input, targetSet);
    if (code != eCombine && input.m_sources.empty()) return false;
    CObjOperationsCombineDialog dialog(map, input, code, map ? map->GetSafeHwnd() : nullptr);
    const bool ok = dialog.DoModal() == plat::IDOK;
    if (ok && code != eCombine && map) {
        map->GetTargetLayers().clear();
        map->FullRedraw();
    }
    return ok;
}
