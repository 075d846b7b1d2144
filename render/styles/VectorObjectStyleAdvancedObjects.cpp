// Combined styles over objects and layers.
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "render/VectorRenderer.h"
#include "render/styles/StyleLayerLink.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

// Hands the primitives over as a pointer and a count taken from the same object, along with the
// style catalogue of the object's own layer. A null object adds nothing.
void CVectorObjectStyleAdvanced::AddObjectStyle(CVectorObject* object)
{
    if (!object) return;
    AddPrimitivesStyle(object->m_primitives.data(), object->GetPrimitivesCount(), object->m_style,
                       SStyleLayerLink::GetStyleCatalog(object->m_layer));
}

void CVectorObjectStyleAdvanced::AddStyle(const CVectorObjectStyle* style, int parts, CVectorGeoLayer* layer)
{
    if (style) AddStyle(*style, parts, SStyleLayerLink::GetStyleCatalog(layer));
}

// The lookup holds the bare layer pointer, so the layer must outlive every use of it. With no
// layer there is no lookup and the column count is zero.
bool CVectorObjectStyleAdvanced::InitAttrsForLayer(CVectorGeoLayer* layer)
{
    if (!layer) return InitAttrs(nullptr, 0);
    return InitAttrs([layer](const QString& name) { return layer->GetAttrColumnNumberByName(name); },
                     layer->GetAttrColumnsCount());
}

bool CVectorObjectStyleAdvanced::ApplyStyle(CVectorObjectStyle* style, int parts, CVectorGeoLayer* layer)
{
    return ApplyStyle(style, parts, SStyleLayerLink::GetStyleCatalog(layer));
}

void CVectorObjectStyleAdvanced::ConvertUserStyleToLayerStyleIfPossible(CVectorGeoLayer* layer)
{
    ConvertUserStyleToLayerStyleIfPossible(SStyleLayerLink::GetStyleCatalog(layer));
}

void CVectorObjectStyleAdvanced::UpdateCache()
{
    CGisMain* gis = CGisMain::GetGisMain();
    UpdateCache(gis ? gis->GetUserStyleCatalogs() : nullptr);
}

bool CVectorObjectStyleAdvanced::ApplyStyle(CVectorObject* object, CVectorRenderer* renderer, void* source,
                                            CUndoInstance* undo)
{
    if (!object) return false;
    int mask = 0;
    bool changed = false, relayout = false;
    for (CVectorPrimitive& p : object->m_primitives) {
        // Gathers the primitive types present as bits for the object style applied after the loop.
        // A polygon frame sets the polygon bit, because it takes the polygon style.
        mask |= p.m_type == CVectorPrimitive::TYPE_POLYGON_FRAME ? CVectorPrimitive::TYPE_POLYGON : p.m_type;
        if (p.m_type != CVectorPrimitive::TYPE_TEXT || !p.m_textPart) continue;
        bool layout = false;
        changed |= ApplyTextStyle(p.m_textPart.get(), &layout);
        // Without a renderer the text style still changes, but neither the layout nor the object's
        // extent is recalculated here.
        if (layout && renderer) {
            renderer->CalcTextPrimitive(p.m_textPart.get());
            relayout = true;
        }
    }
    changed |= ApplyStyle(&object->m_style, mask & 7, SStyleLayerLink::GetStyleCatalog(object->m_layer));
    // Runs after the loop, because the extent depends on the new text layouts. The entry is
    // touched only if it refers back to this object, so a detached object leaves an entry of
    // another one alone.
    if (relayout && object->m_entry && object->m_entry->m_object == object) object->m_entry->CalcMinMax();

    // Attribute writes do not count as a change; their errors are not reported.
    if (object->m_attributes && object->m_layer && SStyleLayerLink::sm_updateAttrValueAsString) {
        for (size_t i = 0; i < m_attrColumns.size(); ++i) {
            bool accepted = false;
            // Each column is tried first with true and without source or undo, just to learn
            // whether the value is accepted. Only then does the second call, with false, pass the
            // source and undo along.
            SStyleLayerLink::sm_updateAttrValueAsString(object->m_layer, object, m_attrColumns[i], m_attrValues[qsizetype(i)],
                                                        true, &accepted, nullptr, nullptr);
            if (accepted)
                SStyleLayerLink::sm_updateAttrValueAsString(object->m_layer, object, m_attrColumns[i],
                                                            m_attrValues[qsizetype(i)], false, &accepted, source, undo);
        }
    }
    return changed;
}
