// The engine's side of map frames: creation, layer-control notices, the frame class and the
// renderer's expression hooks.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/ThematicMapLayer.h"
#include "render/VectorRenderer.h"

#include <new>

using namespace Qt::StringLiterals;

CPlainMap* CGisMain::CreatePlainMap(CMapSettings* settings, const QString& name)
{
    auto* map = new (std::nothrow) CPlainMap(this, settings, CreateUniqueMapName(name));
    if (map) AddGisFrame(map);
    return map;
}

void CGisMain::OnMapLayersContentChanged(CPlainMap* map, CAbstractLayersControl* originator)
{
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls))
        if (c != originator) c->UpdateFrame(map);
}

namespace {

CLayerExpressionParseData* ParseForDrawing(CVectorGeoLayer* layer, const QString& text)
{
    if (!layer || text.isEmpty()) return nullptr;
    if (!layer->m_layerExpression && layer->InitExpression()) return nullptr;
    if (!layer->m_layerExpression) return nullptr;
    CLayerExpressionParseData* data = nullptr;
    if (layer->m_layerExpression->GetParseData(text, &data, nullptr) != 0) {
        delete data;
        return nullptr;
    }
    return data;
}

QString ThematicExpression(const CVectorMapLayer* entry)
{
    const auto* thematic = dynamic_cast<const CThematicMapLayer*>(entry);
    return thematic ? thematic->m_expression : QString();
}

void FreeParseData(CLayerExpressionParseData* data)
{
    delete data;
}

const bool s_installed = [] {
    CGisFrame::RegisterFrameClass(u"CPlainMap"_s, [](CGisMain* gis) -> CGisFrame* { return CPlainMap::CreateObject(gis); });
    SVectorRendererHooks::sm_parseExpression = &ParseForDrawing;
    SVectorRendererHooks::sm_thematicExpression = &ThematicExpression;
    SVectorRendererHooks::sm_freeParseData = &FreeParseData;
    return true;
}();

}  // namespace
