// The parameters of one drawing: the map, its entry and transformer, the clip box and area.
#pragma once
#include "platform/win/WinTypes.h"

#include <cstdint>

class CLayerExpressionParseData;
class CMapSettings;
class CRendererMap;
class CVectorMapLayer;
class CVectorObjIndex;
class CVectorTransformer;
struct SMapLayerObjectFilter;

struct SVectorRendererParams {
    // The map layer being drawn as the hit tests see it (its drawn types and restyle), or null.
    const SMapLayerObjectFilter* m_mapLayer = nullptr;
    CRendererMap* m_map = nullptr;
    CMapSettings* m_settings = nullptr;
    CVectorTransformer* m_transformer = nullptr;
    CVectorMapLayer* m_entry = nullptr;
    // The entry whose thematic classes are applied (the drawn entry).
    CVectorMapLayer* m_substitutionEntry = nullptr;
    double m_lineWidthFactor = 1.0;
    // Clip box in screen pixels, widened by the check margin.
    float m_clipLeft = 0, m_clipTop = 0, m_clipRight = 0, m_clipBottom = 0;
    RECT m_area{0, 0, 0, 0};
    // The index entry of the object drawn through a foreign transformer.
    CVectorObjIndex* m_objectIndex = nullptr;
    CLayerExpressionParseData* m_labelParseData = nullptr;
    CLayerExpressionParseData* m_thematicParseData = nullptr;
    int m_thematicClass = -1;
    int m_reloadFlags = 1;
    // The combined style (CVectorObjectStyleAdvanced) whose private element copies draw the
    // type 255 words; null: none.
    const void* m_userStyles = nullptr;
    uint8_t m_lastPart = 0;
    uint8_t m_controlPoints = 0;
};
