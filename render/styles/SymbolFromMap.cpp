// Symbol styles drawn as objects of a (temporary) layer.
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalogElement.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <new>

// Entries are collected first and loaded afterwards, so no object is loaded while the index walk
// is still running. A null layer gives a symbol without objects, whose margins are computed all
// the same.
CStyleCatalogElementSymbol* __createVectorSymbolFromMap(CVectorGeoLayer* layer, C2DPoint lowCorner, C2DPoint highCorner,
                                                        C2DPoint size, C2DPoint anchor, unsigned long keyColour1,
                                                        unsigned long keyColour2, QString name, QString catalogName,
                                                        GUID catalogGuid)
{
    auto* symbol = new CStyleCatalogElementSymbol;
    try {
        symbol->m_anchorX = anchor.x;
        symbol->m_anchorY = anchor.y;
        symbol->m_width = size.x;
        symbol->m_height = size.y;
        symbol->m_keyColor1 = uint32_t(keyColour1);
        symbol->m_keyColor2 = uint32_t(keyColour2);
        symbol->m_name = name;
        symbol->m_catalogName = catalogName;
        symbol->m_guid = plat::CreateGuid();
        symbol->m_catalogGuid = catalogGuid;
        if (layer) {
            // The UID-ordered walk of the layer's index.
            std::vector<CVectorObjIndex*> taken;
            layer->ForEachEntry([&](CVectorObjIndex* e) {
                if (e->m_mapPosition == 0 || (e->m_flags & (VOI_MAP_DELETED | VOI_FREE | VOI_SKIPPED))) return;
                // The comparisons are strict on all four sides, so a box that touches the
                // rectangle is left out: with lowCorner.x = 10, an entry with m_xmin = 10 is not
                // taken.
                if (lowCorner.x < e->m_xmin && e->m_xmax < highCorner.x && lowCorner.y < e->m_ymin &&
                    e->m_ymax < highCorner.y)
                    taken.push_back(e);
            });
            for (CVectorObjIndex* e : taken) {
                // An entry that fails to load or has no object afterwards is passed over; the
                // others still go into the symbol.
                if (layer->LoadObject(e, CVectorObject::PART_MAP) || !e->m_object) continue;
                symbol->AddObject(e->m_object->CreateCopy(CVectorObject::PART_MAP, true));
            }
        }
        symbol->ComputeMargins();
    } catch (const std::bad_alloc&) {
        // Until it is returned the symbol has no other owner, so it is freed here before the
        // exception travels on.
        delete symbol;
        throw;
    }
    return symbol;
}
