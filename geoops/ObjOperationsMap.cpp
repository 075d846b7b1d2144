// The object commands' inputs taken from a map window.
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/Value.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/ui/MessageBox.h"
#include "core/settings/MapSettings.h"
#include "geoops/ObjOperationsCombineDialog.h"
#include "geoops/ObjectsOperations.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "geoops/GeoOperations.h"
#include "core/settings/MapSettings.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"
#include "render/VectorRendererParams.h"

#include <memory>
#include <new>

#include <algorithm>
#include <set>

// Both outputs are reset before the null check, so a null map yields an empty input. Afterwards
// input holds a pointer to targetSet and pointers to the map's settings and layers, so the caller
// must keep targetSet and the map alive for as long as it uses input.
void CObjectsOperations::CreateListOfLayersForObjectOperations(CPlainMap* map, SObjOperationsInput& input,
                                                               std::vector<SObjOperationsTarget>& targetSet)
{
    input = SObjOperationsInput{};
    targetSet.clear();
    if (!map) return;
    CGisMain* gis = map->GetGisMain();
    input.m_gis = gis;
    // Each data layer once, at its first shown entry: its selection refreshed once (a source when
    // it has selected objects); an editable entry makes it a destination and marks it seen, a
    // read-only one marks it seen only when it just made it a source.
    std::set<CVectorGeoLayer*> seen, refreshed;
    for (int i = 0; i < map->GetLayersCount(); ++i) {
        CMapLayer* entry = map->GetLayer(i);
        if (!entry || !entry->m_show) continue;
        if (entry->GetKind() != CMapLayer::KIND_VECTOR && entry->GetKind() != CMapLayer::KIND_THEMATIC) continue;
        auto* vector = static_cast<CVectorMapLayer*>(entry);
        CVectorGeoLayer* layer = vector->m_vectorLayer;
        // A layer shown first read-only with nothing selected is not yet in seen, so a later
        // editable entry of the same layer can still make it a destination. If that read-only
        // entry did find a selection, the layer is a source and its later entries stop here.
        if (!layer || seen.count(layer)) continue;
        bool madeSource = false;
        // insert().second is true on the layer's first insertion, so a second entry neither
        // refreshes the selection again nor adds the source twice.
        if (refreshed.insert(layer).second) {
            layer->UpdateSelectedObjectsList(true);
            if (!layer->m_selection.empty()) {
                input.m_sources.push_back(layer);
                madeSource = true;
            }
        }
        if (!vector->m_readOnly) {
            input.m_destinations.push_back(layer);
            seen.insert(layer);
        } else if (madeSource) {
            seen.insert(layer);
        }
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
    input.m_renderer = map->GetVectorRenderer();
}

// Gathers the input, runs the dialog modally and returns true when it was accepted. A null map is
// let through for eCombine, which opens with empty input and no parent window; the other codes
// stop because there are no sources.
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

// Null means either no error or no map. Unlike DivideOnMap, this method itself neither clears the
// target layers nor redraws.
CGisError* CObjectsOperations::CreateBufferOnMap(CPlainMap* map)
{
    if (!map) return nullptr;
    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> targetSet;
    CreateListOfLayersForObjectOperations(map, input, targetSet);
    return CreateBuffer(map, input.m_target, input.m_destinations, input.m_sources);
}

CGisError* CObjectsOperations::DivideOnMap(CPlainMap* map)
{
    if (!map) return nullptr;
    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> targetSet;
    CreateListOfLayersForObjectOperations(map, input, targetSet);
    // The error is held until the end: the target layers are cleared and the map redrawn whether
    // or not the division succeeded.
    CGisError* error = DivideThePolyline(input);
    map->GetTargetLayers().clear();
    map->FullRedraw();
    return error;
}

// Returns null for success, for a missing map, for nothing to work on and for a cancelled dialog
// alike, so the result does not tell these apart.
CGisError* CObjectsOperations::DisaggregateOnMap(CPlainMap* map)
{
    if (!map) return nullptr;
    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> targetSet;
    CreateListOfLayersForObjectOperations(map, input, targetSet);
    // Checked before the dialog opens: there must be selected objects to work on and a layer to
    // write to, either a destination or the target.
    if (input.m_sources.empty() || (input.m_destinations.empty() && !input.m_target)) return nullptr;
    CDisaggregateDialog dialog(map->GetSafeHwnd());
    if (dialog.DoModal() != plat::IDOK) return nullptr;
    CGisError* error = Disaggregate(input, dialog.Mode());
    // The message is shown here and the error is still returned, so a caller that also reports it
    // would show it twice.
    if (error) {
        CGisMain* gis = map->GetGisMain();
        const QString text = CGisError::DescribeErrorCode(error->m_code) + u'\n' + error->m_text;
        plat::MessageBox(gis ? gis->GetMainWindow() : nullptr, text, QString(), plat::MB_OK | plat::MB_ICONERROR);
    }
    map->FullRedraw();
    return error;
}

CGisError* CObjectsOperations::SimpleOperationOnMap(CPlainMap* map, int code)
{
    if (!map) return nullptr;
    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> targetSet;
    CreateListOfLayersForObjectOperations(map, input, targetSet);
    CGisError* error = SimpleOperation(input, code);
    map->FullRedraw();
    return error;
}

namespace {

// The points of one piece of a polyline part, by index into its primitive.
struct SPolyline {
    std::vector<int> points;
    // Index into the object's m_primitives; the points above count through that whole primitive,
    // not from the start of a part.
    int primitive = 0;
};

bool NodeSelected(CPlainMap* map, int primitive, int point)
{
    const int* flags = map->GetOPMObjectPointsState().GetFlags(primitive, point);
    return flags && (*flags & 1);
}

// Copies whole points, so z and value travel with x and y, and makes a single part of them. The
// indexes must lie within from.m_points.
CVectorPrimitive MakePolyline(const CVectorPrimitive& from, const SPolyline& piece)
{
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POLYLINE;
    for (int i : piece.points) p.m_points.push_back(from.m_points[size_t(i)]);
    p.m_partSizes = {int32_t(p.m_points.size())};
    return p;
}

}  // namespace

// Uses the same rule as SplitPolylineAtNode: a selected node of a polyline that is not an end
// point of its part.
bool CObjectsOperations::CanSplitPolylineAtNode(CPlainMap* map)
{
    if (!map || map->GetMode() != CPlainMap::MODE_MANAGE_POINTS) return false;
    CVectorObject* object = map->GetOPMObject();
    if (!object) return false;
    for (size_t k = 0; k < object->m_primitives.size(); ++k) {
        const CVectorPrimitive& p = object->m_primitives[k];
        if (p.m_type != CVectorPrimitive::TYPE_POLYLINE) continue;
        int start = 0;
        for (int32_t n : p.m_partSizes) {
            // Runs over the inner nodes: a part of 5 points tests 1, 2 and 3, a part of 2 tests
            // none. Adding start turns i into an index within the primitive.
            for (int i = 1; i + 1 < n; ++i)
                if (NodeSelected(map, int(k), start + i)) return true;
            start += n;
        }
    }
    return false;
}

// Works in two passes. The first cuts the polylines into index lists without touching the object;
// the second keeps the first piece in the object and inserts the others as new objects, recorded
// in one undo step.
void CObjectsOperations::SplitPolylineAtNode(CPlainMap* map)
{
    CVectorObject* object = map ? map->GetOPMObject() : nullptr;
    if (!object || object->m_primitives.empty() || !object->m_entry) return;
    auto* layer = object->m_layer;
    CGisMain* gis = map->GetGisMain();
    if (!layer || !gis) return;

    // Parts without a selected node are collected too. With parts of 4 and 3 points and node 1
    // selected, the pieces are {0,1}, {1,2,3} and {4,5,6}: one stays in the object and two become
    // new objects.
    std::vector<SPolyline> pieces;
    bool split = false;
    for (size_t k = 0; k < object->m_primitives.size(); ++k) {
        const CVectorPrimitive& p = object->m_primitives[k];
        if (p.m_type != CVectorPrimitive::TYPE_POLYLINE) continue;
        int start = 0;
        for (int32_t n : p.m_partSizes) {
            SPolyline current;
            current.primitive = int(k);
            for (int i = 0; i < n; ++i) {
                current.points.push_back(start + i);
                if (i > 0 && i + 1 < n && NodeSelected(map, int(k), start + i)) {
                    pieces.push_back(current);
                    // The cut node ends one piece and starts the next, so the two lines still meet
                    // there.
                    current = SPolyline{{start + i}, int(k)};
                    split = true;
                }
            }
            pieces.push_back(std::move(current));
            start += n;
        }
    }
    // Leaves before the undo step is made, so a call with nothing to cut records nothing.
    if (!split) return;

    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(10213u), false));
    CGisError* error = nullptr;
    try {
        CVectorObjIndex* entry = object->m_entry;
        const bool hadAttributes = (entry->m_tabPosition != 0 || (entry->m_flags & VOI_TAB_LOADED));
        if ((error = layer->LoadObject(entry, hadAttributes ? 3 : 1))) throw error;
        // Read again from the entry, so the code below does not depend on LoadObject keeping the
        // earlier object.
        object = entry->m_object;
        std::unique_ptr<CAttributes> attributes;
        if (object->m_attributes && hadAttributes) attributes.reset(object->m_attributes->CreateCopy());
        // Copied by value because the remaining pieces are still cut from the old points after
        // Update has been given the new geometry.
        const std::vector<CVectorPrimitive> before = object->m_primitives;
        const CVectorObjectStyle style = object->m_style;

        // The object: its other primitives, then the first piece.
        std::vector<CVectorPrimitive> kept;
        for (const CVectorPrimitive& p : before)
            if (p.m_type != CVectorPrimitive::TYPE_POLYLINE) kept.push_back(p);
        kept.push_back(MakePolyline(before[size_t(pieces[0].primitive)], pieces[0]));
        std::vector<CVectorPrimitive*> keptPointers;
        // Taken in a separate loop after kept is complete: push_back may move the elements and
        // would leave earlier pointers dangling.
        for (CVectorPrimitive& p : kept) keptPointers.push_back(&p);
        CValue value;
        if ((error = value.Init(&keptPointers, &layer->m_projection, &style))) throw error;
        const int column = layer->m_attrDescription.GetFieldsCount();
        if ((error = layer->Update(entry, column, &value, map, step.get()))) throw error;

        const bool withAttributes = attributes && layer->m_attrDescription.GetFieldsCount() > 0;
        for (size_t i = 1; i < pieces.size(); ++i) {
            CVectorPrimitive line = MakePolyline(before[size_t(pieces[i].primitive)], pieces[i]);
            CValue piece;
            if ((error = piece.Init(&line, &layer->m_projection, &style))) throw error;
            CVectorObjIndex* created = nullptr;
            if ((error = layer->InsertGeoObject(&piece, withAttributes, map, &created, -1))) throw error;
            if (!created || !created->m_object) continue;
            if (withAttributes && created->m_object->m_attributes) {
                // The attributes are filled in after the insert, so the object has to be marked as
                // modified and the cache told about it. The same copy serves all the new objects.
                created->m_object->m_attributes->AssignWithConversion(attributes.get(), nullptr);
                if ((error = created->m_object->MarkTabAsModified(map))) throw error;
                if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->ObjectChanged(created->m_object);
            }
            layer->SelectObject(created, true, map);
            step->AddEntireObjectAfterCreate(created->m_object, withAttributes ? 3 : 1, layer, nullptr);
        }
    } catch (CGisError* e) {
        // A failure part way ends the loop but not the method: pieces finished before it stay in
        // the layer and in the step, which is still offered to the undo list below.
        error = e;
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    // Errors were logged when raised; the step is kept either way.
    if (CUndo* undo = gis->GetUndo()) undo->AddUndo(step.release());
    map->FullRedraw();
}

// Fills two static hooks with lambdas that capture nothing, so they depend on no object's lifetime
// and calling this again just sets them anew.
void InstallObjectOperationHooks()
{
    CValue::sm_mapRenderer = [](CPlainMap* map) -> CVectorRenderer* { return map ? map->GetVectorRenderer() : nullptr; };
    // The text laid out at scale 1 with the y axis reversed: screen (x, y) is map (x, -y).
    CGeoOperations::sm_calcTextRectangle = [](CVectorRenderer* renderer, const CVectorPrimitive* text,
                                              CVectorPoint corners[4]) -> bool {
        if (!renderer || !text || !text->m_textPart) return false;
        CVectorTransformer t(nullptr, nullptr);
        // Origin 0 and scale 1 make the laid-out rectangle come out in map units; a screen corner
        // (3, 5) becomes map (3, -5).
        t.SetViewPosition(0, 0, 1);
        CMapSettings settings;
        settings.MinimalObjectSize = 0;
        SVectorRendererParams params;
        params.m_transformer = &t;
        params.m_settings = &settings;
        C2DPoint screen[4];
        if (!renderer->CalcTextRectangle(text->m_textPart.get(), screen, false, &params)) return false;
        for (int i = 0; i < 4; ++i) {
            CVectorPoint back;
            t.ScreenToMapD(&screen[i], &back);
            corners[i] = CVectorPoint{back.x, back.y, 0, 0};
        }
        return true;
    };
}
