// Symbol extents for the object model's point boxes and hit tests.
#include "core/GisMain.h"
#include "model/objects/ObjectHooks.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleLayerLink.h"

namespace {

class CStyleSymbolLookup final : public CSymbolCatalogLookup {
public:
    // Kind 1 looks in the standard catalog, kind 2 in the layer's own; another kind finds no
    // catalog and returns false.
    bool GetSymbolMargins(int kind, const CVectorGeoLayer* layer, uint32_t index, SSymbolMargins& out) override
    {
        const CStyleCatalog* catalog = nullptr;
        if (kind == 1) {
            CGisMain* gis = CGisMain::GetGisMain();
            catalog = gis ? gis->GetStandardStyleCatalog() : nullptr;
        } else if (kind == 2) {
            // Gives null for a null layer or when no hook is installed, which the test below turns
            // into false.
            catalog = SStyleLayerLink::GetStyleCatalog(const_cast<CVectorGeoLayer*>(layer));
        }
        // Compared unsigned, so an index too large for int is refused before the cast below.
        if (!catalog || index >= uint32_t(catalog->GetSymbolCount())) return false;
        // Copies the margins kept by ComputeMargins; nothing is measured here.
        out = catalog->GetSymbolStyle(int(index))->m_margins;
        return true;
    }
};

CStyleSymbolLookup g_lookup;

}  // namespace

CStyleCatalog* (*SStyleLayerLink::sm_getStyleCatalog)(CVectorGeoLayer*) = nullptr;
CGisError* (*SStyleLayerLink::sm_updateAttrValueAsString)(CVectorGeoLayer*, CVectorObject*, int, const QString&, bool,
                                                          bool*, void*, CUndoInstance*) = nullptr;

CSymbolCatalogLookup* GetStyleSymbolLookup() { return &g_lookup; }
