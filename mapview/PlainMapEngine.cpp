// The engine's side of map frames: creation, layer-control notices, the frame class and the
// renderer's expression hooks.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/ui/pages/SettingsDialogPageGisHotkeys.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/ThematicMapLayer.h"
#include "render/VectorRenderer.h"

#include <new>

using namespace Qt::StringLiterals;

// The allocation doesn't throw, so running out of memory gives the caller a null result, and only
// a map that was really created is registered through AddGisFrame.
CPlainMap* CGisMain::CreatePlainMap(CMapSettings* settings, const QString& name)
{
    auto* map = new (std::nothrow) CPlainMap(this, settings, CreateUniqueMapName(name));
    if (map) AddGisFrame(map);
    return map;
}

void CGisMain::OnMapLayersContentChanged(CPlainMap* map, CAbstractLayersControl* originator)
{
    // Iterates over a copy, so an UpdateFrame call that adds or removes controls can't invalidate
    // the loop. The originator is skipped; a null originator means all controls are updated.
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls))
        if (c != originator) c->UpdateFrame(map);
}

namespace {

// Returns parse data that the caller owns and hands back through FreeParseData, or null when there
// is nothing to evaluate.
CLayerExpressionParseData* ParseForDrawing(CVectorGeoLayer* layer, const QString& text)
{
    if (!layer || text.isEmpty()) return nullptr;
    // The layer's expression object is created on first use; a nonzero result from InitExpression
    // counts as failure.
    if (!layer->m_layerExpression && layer->InitExpression()) return nullptr;
    if (!layer->m_layerExpression) return nullptr;
    CLayerExpressionParseData* data = nullptr;
    // A failed parse may still have set data, so it is deleted here; deleting null does nothing.
    if (layer->m_layerExpression->GetParseData(text, &data, nullptr) != 0) {
        delete data;
        return nullptr;
    }
    return data;
}

QString ThematicExpression(const CVectorMapLayer* entry)
{
    // An entry that isn't thematic yields an empty string, which ParseForDrawing turns into null.
    const auto* thematic = dynamic_cast<const CThematicMapLayer*>(entry);
    return thematic ? thematic->m_expression : QString();
}

void FreeParseData(CLayerExpressionParseData* data)
{
    delete data;
}

// The class of a thematic entry for an expression value; the default element, when it is used,
// has the index after the last element.
const CThematicMapLayer::SElement* ThematicElement(CVectorMapLayer* entry, int index)
{
    auto* thematic = dynamic_cast<CThematicMapLayer*>(entry);
    if (!thematic || index < 0) return nullptr;
    const size_t n = thematic->m_elements.size();
    // With three elements, indexes 0 to 2 pick an element, 3 picks the default if it is in use,
    // and 4 gives null.
    if (size_t(index) < n) return &thematic->m_elements[size_t(index)];
    return size_t(index) == n && thematic->m_useDefaultElement ? &thematic->m_defaultElement : nullptr;
}

// Returns the class index, or -1 with out left untouched when no class applies.
int ThematicClass(CVectorMapLayer* entry, const CValue& value, SVectorRendererHooks::SThematicClass* out)
{
    auto* thematic = dynamic_cast<CThematicMapLayer*>(entry);
    if (!thematic) return -1;
    int index = thematic->FindElement(value);
    // An unmatched value takes the index just past the last element, which ThematicElement maps
    // back to the default.
    if (index < 0 && thematic->m_useDefaultElement) index = int(thematic->m_elements.size());
    const CThematicMapLayer::SElement* e = ThematicElement(entry, index);
    if (!e) return -1;
    // These pointers refer into the layer's own elements, so they go stale if m_elements is
    // resized.
    out->m_style = &e->m_style;
    out->m_symbol = const_cast<CTextPrimitive*>(&e->m_textSymbol);
    out->m_display = e->m_display;
    return index;
}

CTextPrimitive* ThematicClassSymbol(CVectorMapLayer* entry, int index)
{
    const CThematicMapLayer::SElement* e = ThematicElement(entry, index);
    return e ? const_cast<CTextPrimitive*>(&e->m_textSymbol) : nullptr;
}

// The lambda runs during static initialization, purely for its registrations; the stored value
// only gives it something to initialize.
const bool s_installed = [] {
    CGisFrame::RegisterFrameClass(u"CPlainMap"_s, [](CGisMain* gis) -> CGisFrame* { return CPlainMap::CreateObject(gis); });
    CSettingsDialogPageGisHotkeys::SetMapCommandTable(CPlainMap::MapCommandTable());
    SVectorRendererHooks::sm_parseExpression = &ParseForDrawing;
    SVectorRendererHooks::sm_thematicExpression = &ThematicExpression;
    SVectorRendererHooks::sm_freeParseData = &FreeParseData;
    SVectorRendererHooks::sm_thematicClass = &ThematicClass;
    SVectorRendererHooks::sm_thematicClassSymbol = &ThematicClassSymbol;
    return true;
}();

}  // namespace
