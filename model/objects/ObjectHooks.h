// What the object model asks of the plug-ins, the style catalogs and the map layers, as small
// interfaces that those subsystems fill in.
#pragma once
#include "model/primitives/VectorObjectStyle.h"
#include "model/primitives/VectorPrimitive.h"

#include <cstdint>

class CVectorGeoLayer;
class CVectorObject;
class CVectorRenderer;
struct SVectorRendererParams;
struct SVectorObjectPointData;

// The plug-ins' part in owner-drawn objects: the host walks its plug-ins in engine order and
// answers true when one of them answered true.
class COwnerDrawObjectHandler {
public:
    virtual ~COwnerDrawObjectHandler() = default;
    // True when a plug-in has set the object's index entry box.
    virtual bool OnCalcMinMaxOwnerDrawObject(CVectorObject* object) = 0;
    // True when a plug-in decided; its answer is in result.
    virtual bool OnCanOwnerDrawObjectBeSelected(CVectorObject* object, bool& result, SVectorObjectPointData* data,
                                                CVectorRenderer* renderer, SVectorRendererParams* params) = 0;
    // True when a plug-in drew the object itself (nothing else is drawn for it).
    virtual bool OnDrawOwnerDrawObject(CVectorObject* object, CVectorRenderer* renderer, SVectorRendererParams* params)
    {
        return false;
    }
};

// Symbol extents of the style catalogs: kind 1 the engine's standard catalog, 2 the layer's own.
class CSymbolCatalogLookup {
public:
    virtual ~CSymbolCatalogLookup() = default;
    // False when the catalog has no symbol number index.
    virtual bool GetSymbolMargins(int kind, const CVectorGeoLayer* layer, uint32_t index, SSymbolMargins& out) = 0;
};

// What a map layer tells the hit tests: the primitive types it draws ("ObjectTypesToDraw")
// and the style it puts on the types of "ObjectTypesToRestyle" ("ObjectRestyleStyle").
struct SMapLayerObjectFilter {
    uint32_t m_objectTypesToDraw = 0xFFFFFFFF;
    uint32_t m_objectTypesToRestyle = 0;
    CVectorObjectStyle m_objectRestyleStyle;
};

// Installed by the plug-in host and the style subsystem; null means none.
struct SObjectModelHooks {
    static COwnerDrawObjectHandler* sm_ownerDraw;
    static CSymbolCatalogLookup* sm_symbols;
};
