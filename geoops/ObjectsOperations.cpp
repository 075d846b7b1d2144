/*
 * Computes the joint extent of layers, combines selected objects into one new object, and cuts a
 * target set by the selected polygons. Geometry passes through up to three coordinate systems: the
 * source layer's, a working system in which CGeoOperations does the overlay, and the
 * destination's; a null transformer stands for no conversion. Both commands build their
 * transformers first, then load objects and compute the result, and only then store it through
 * CreateObject and Finish or change the source in place. The changes go into one CUndoInstance,
 * which is handed over even when a later step fails, so that finished work can be undone.
 */
#include "geoops/ObjectsOperations.h"

#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "geoops/GeoOperations.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/ui/MessageBox.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <algorithm>
#include <memory>
#include <exception>
#include <new>

namespace {

// The two masks share two bits and differ in one, 0x40 against 0x80. A shared bit therefore makes
// both parts of an entry dead, while the differing bit ends the geometry or the attributes alone.
constexpr uint32_t kGeometryDead = 0x20000840u;
constexpr uint32_t kAttributesDead = 0x20000880u;

// A geometry (attribute) record exists when it is stored or loaded and not marked deleted.
bool Live(const CVectorObjIndex* e)
{
    // A null entry counts as not live, so callers need no check of their own.
    return e && (e->m_mapPosition != 0 || (e->m_flags & VOI_MAP_LOADED)) && !(e->m_flags & kGeometryDead);
}
bool LiveAttributes(const CVectorObjIndex* e)
{
    return e && (e->m_tabPosition != 0 || (e->m_flags & VOI_TAB_LOADED)) && !(e->m_flags & kAttributesDead);
}

// A missing system on either side counts as equal, so coordinates then pass unconverted.
bool Differ(const CGeoProjection* a, const CGeoProjection* b) { return a && b && a->NeedToReproject(*b); }

// A transformer between two systems, or null when none is needed. An unsupported system ends the
// command (code 1002) before anything changed.
CGisError* MakeTransformer(const CGeoProjection* from, const CGeoProjection* to,
                           std::unique_ptr<CVectorTransformerAdvanced>& out)
{
    // Success with a null out means that the systems agree; Carry and the box functions take null
    // as identity. The transformer is handed out only after it has accepted both systems, so a
    // failure leaves out null too.
    out.reset();
    if (!Differ(from, to)) return nullptr;
    auto t = std::make_unique<CVectorTransformerAdvanced>();
    if (CGisError* e = t->SetSourceCS(from)) return e;
    if (CGisError* e = t->SetDestanationCS(to)) return e;
    out = std::move(t);
    return nullptr;
}

// Converts the primitives in place. Direction 0 goes from the transformer's source to its
// destination and 1 goes back, which lets one transformer serve both ways.
void Carry(std::vector<CVectorPrimitive>& prims, CVectorTransformerAdvanced* t, int direction, CVectorRenderer* r)
{
    if (!t) return;
    for (CVectorPrimitive& p : prims) p.ProcessByTransformer(t, r, direction);
}

// Widens the box by an entry's box. While found is false, min and max are not read: the first
// corner sets both. For example (0,0)-(10,5) merged with (-2,3)-(4,9) gives (-2,0)-(10,9).
void MergeBox(const CVectorObjIndex* e, CVectorTransformerAdvanced* t, bool& found, C2DPoint& min, C2DPoint& max)
{
    CVectorPoint corners[2] = {{e->m_xmin, e->m_ymin, 0, 0}, {e->m_xmax, e->m_ymax, 0, 0}};
    if (t)
        for (CVectorPoint& c : corners) t->TransformPoint(&c, &c, 0);
    // Each corner is tested against both min and max, because a conversion can swap which of them
    // is the lower one.
    for (const CVectorPoint& c : corners) {
        if (!found) {
            min = max = C2DPoint{c.x, c.y};
            found = true;
            continue;
        }
        min.x = std::min(min.x, c.x);
        min.y = std::min(min.y, c.y);
        max.x = std::max(max.x, c.x);
        max.y = std::max(max.y, c.y);
    }
}

// The box of an object's four corners carried into the working system.
void MergeBoxCorners(const CVectorObjIndex* e, CVectorTransformerAdvanced* t, bool& found, C2DPoint& min,
                     C2DPoint& max)
{
    // After a turn the extremes can come from any corner: with the square (0,0)-(10,10) turned by
    // 45 degrees, the x limits come from (10,0) and (0,10).
    CVectorPoint corners[4] = {{e->m_xmin, e->m_ymin, 0, 0}, {e->m_xmax, e->m_ymin, 0, 0},
                               {e->m_xmax, e->m_ymax, 0, 0}, {e->m_xmin, e->m_ymax, 0, 0}};
    for (CVectorPoint& c : corners) {
        if (t) t->TransformPoint(&c, &c, 0);
        // An entry shrunk to one point lets MergeBox do the comparison; the transformer passed is
        // null because the point is already converted.
        CVectorObjIndex one;
        one.m_xmin = one.m_xmax = c.x;
        one.m_ymin = one.m_ymax = c.y;
        MergeBox(&one, nullptr, found, min, max);
    }
}

// Brings the layer's selection list up to date and returns the entries with live geometry in a
// separate vector. Entries that have only attributes are left out.
std::vector<CVectorObjIndex*> SelectedLive(CVectorGeoLayer* layer)
{
    layer->UpdateSelectedObjectsList();
    std::vector<CVectorObjIndex*> out;
    for (CVectorObjIndex* e : layer->m_selection)
        if (Live(e)) out.push_back(e);
    return out;
}

// A new object of the destination layer with the model's style and (when both have them) its
// attributes; null when it cannot be made.
CGisError* CreateObject(CGisMain* gis, CVectorGeoLayer* layer, bool withAttributes, CVectorObject** out)
{
    *out = nullptr;
    // The parts mask used here and in the load and undo calls is 1 for geometry, 2 for attributes
    // and 3 for both. The UID must come from the loader before the layer can create the object.
    CVectorLoaderBase* loader = gis ? gis->GetVectorLoader() : nullptr;
    if (!loader) return CGisError::Error(2, u"CObjectsOperations, no vector loader");
    int64_t uid = 0;
    if (CGisError* e = loader->GetNewObjectUID(layer, &uid, 1)) return e;
    *out = layer->CreateNewObject(uid, gis, withAttributes ? 3 : 1);
    if (!*out) return CGisError::Error(2, u"CObjectsOperations, cannot create object with id = %I64i", uid);
    return nullptr;
}

// Both callers fill the object's primitives before this call, so the style lands on the final
// geometry. Without a model the object stays as it is.
void ApplyModelStyle(CVectorObject* model, CVectorObject* object, CVectorRenderer* renderer, void* source)
{
    if (!model) return;
    CVectorObjectStyleAdvanced style;
    style.AddObjectStyle(model);
    style.UpdateCache();
    style.ApplyStyle(object, renderer, source, nullptr);
}

// Completes a new object once its primitives, style and attributes are set: texts and box are
// calculated first, then the parts are marked for storing, and the object enters the cache last.
// An error in marking returns before the cache is touched.
CGisError* Finish(CGisMain* gis, CVectorObject* object, CVectorRenderer* renderer)
{
    if (object->m_entry) object->m_entry->CalcTextPrimitivesAndMinMax(renderer);
    if (CGisError* e = object->MarkMapAsModified(gis)) return e;
    if (object->m_attributes)
        if (CGisError* e = object->MarkTabAsModified(gis)) return e;
    if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->AddObject(object, true);
    return nullptr;
}

// Deletes the live parts of a loaded object, recording it first.
CGisError* DeleteObject(CGisMain* gis, CVectorObjIndex* entry, CUndoInstance* step)
{
    CVectorGeoLayer* layer = nullptr;
    // An entry with live geometry and deleted attributes gives 1, one with both parts live gives
    // 3. With 0 there is nothing to delete, which counts as success.
    int parts = (Live(entry) ? 1 : 0) | (LiveAttributes(entry) ? 2 : 0);
    if (!parts) return nullptr;
    // The caller must have loaded the live parts; this function does not load them itself.
    if (!entry->m_object) return CGisError::Error(2, u"CObjectsOperations, object not loaded");
    CVectorObject* object = entry->m_object;
    layer = object->m_layer;
    // The undo step has to take its record while the data still exists, so this comes before both
    // deletes.
    if (step) step->AddEntireObjectBeforeDelete(object, parts, nullptr);
    if (parts & 1)
        if (CGisError* e = object->DeleteMapData(gis)) return e;
    if (parts & 2)
        if (CGisError* e = object->DeleteTabData(gis)) return e;
    if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->ObjectChanged(object);
    if (layer) layer->MarkChanged(1, gis);
    return nullptr;
}

CGisError* DeleteSelected(CGisMain* gis, CVectorGeoLayer* layer, CUndoInstance* step)
{
    layer->UpdateSelectedObjectsList();
    // The loop runs over a copy, so it stays valid even if deleting changes the layer's own
    // selection list.
    const std::vector<CVectorObjIndex*> selected = layer->m_selection;
    for (CVectorObjIndex* e : selected) {
        if (!Live(e) && !LiveAttributes(e)) continue;
        // Loads exactly the parts DeleteObject will find live. An error stops the loop, and
        // objects deleted before it stay deleted and recorded in the step.
        if (CGisError* err = layer->LoadObject(e, (Live(e) ? 1 : 0) | (LiveAttributes(e) ? 2 : 0))) return err;
        if (CGisError* err = DeleteObject(gis, e, step)) return err;
    }
    return nullptr;
}

// Element i is the number of the source column whose name matches field i of the destination. With
// destination fields B, A and source columns A, B, the first element is the number of B and the
// second that of A.
std::vector<int> ColumnMap(CVectorGeoLayer* to, CVectorGeoLayer* from)
{
    std::vector<int> map;
    for (const CAttrField& f : to->m_attrDescription.m_fields)
        map.push_back(from->m_attrDescription.GetColumnNumberByName(f.m_name));
    return map;
}

// Passes ownership of the step to the undo list. Without an undo list the step is destroyed; in
// both cases the caller's pointer is null afterwards.
void AddUndo(CGisMain* gis, std::unique_ptr<CUndoInstance>& step)
{
    if (!step) return;
    if (CUndo* undo = gis->GetUndo()) undo->AddUndo(step.release());
    step.reset();
}

}  // namespace

// The box grows over all layers through one found flag, so min and max are meaningful only when
// the result is true. Null layers are skipped.
bool CObjectsOperations::GetLayersExtent(const std::vector<CVectorGeoLayer*>& layers, C2DPoint& min, C2DPoint& max,
                                         bool selectedOnly, const CGeoProjection* system)
{
    bool found = false;
    for (CVectorGeoLayer* layer : layers) {
        if (!layer) continue;
        std::unique_ptr<CVectorTransformerAdvanced> t;
        // An unsupported system is logged by the transformer; the layer is still read.
        if (Differ(&layer->m_projection, system)) {
            t = std::make_unique<CVectorTransformerAdvanced>();
            if (t->SetSourceCS(&layer->m_projection) || t->SetDestanationCS(system)) t.reset();
        }
        if (selectedOnly) {
            for (CVectorObjIndex* e : SelectedLive(layer)) MergeBox(e, t.get(), found, min, max);
            continue;
        }
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (Live(e)) MergeBox(e, t.get(), found, min, max);
        });
    }
    return found;
}

CGisError* CObjectsOperations::CombineObjects(const SObjOperationsInput& in, const SObjOperationsChoices& choices,
                                              CVectorGeoLayer* destination, const CGeoProjection* working,
                                              bool* incomplete)
{
    // Cleared before any return, so a caller never reads a stale value.
    if (incomplete) *incomplete = false;
    if (!in.m_gis || !destination) return CGisError::Error(3, u"CObjectsOperations::CombineObjects, no destination");
    CGisMain* gis = in.m_gis;
    const CGeoProjection* destCs = &destination->m_projection;

    // Every conversion is set up first: a system that cannot be converted changes nothing.
    std::vector<std::unique_ptr<CVectorTransformerAdvanced>> toTarget(in.m_sources.size());
    // toTarget runs parallel to m_sources. Merging needs one conversion, straight to the
    // destination; the overlay needs two, to the working system and from there to the destination.
    for (size_t i = 0; i < in.m_sources.size(); ++i) {
        const CGeoProjection* to = choices.m_mergeObjects ? destCs : working;
        if (CGisError* e = MakeTransformer(&in.m_sources[i]->m_projection, to, toTarget[i])) return e;
    }
    std::unique_ptr<CVectorTransformerAdvanced> workingToDest;
    if (!choices.m_mergeObjects)
        if (CGisError* e = MakeTransformer(working, destCs, workingToDest)) return e;

    // The model: the first live selected object.
    CVectorObject* model = nullptr;
    CVectorGeoLayer* modelLayer = nullptr;
    // Its geometry gives the style and its attributes the values of the new object, so both parts
    // are loaded (3). Layers without a live selected object are passed over.
    for (CVectorGeoLayer* layer : in.m_sources) {
        const auto selected = SelectedLive(layer);
        if (selected.empty()) continue;
        if (CGisError* e = layer->LoadObject(selected[0], 3)) return e;
        model = selected[0]->m_object;
        modelLayer = layer;
        break;
    }
    // With nothing selected the command succeeds without creating an object or an undo step.
    if (!model) return nullptr;
    // The model stays loaded until the new object has its attributes.
    const CAttributes* attributes = model->m_attributes && LiveAttributes(model->m_entry) ? model->m_attributes : nullptr;

    std::vector<CVectorPrimitive> result;
    if (choices.m_mergeObjects) {
        for (size_t i = 0; i < in.m_sources.size(); ++i) {
            CVectorGeoLayer* layer = in.m_sources[i];
            for (CVectorObjIndex* e : SelectedLive(layer)) {
                if (CGisError* err = layer->LoadObject(e, 1)) return err;
                // The primitives are copied because Carry converts in place and the source objects
                // must keep their own coordinates.
                std::vector<CVectorPrimitive> copies = e->m_object->m_primitives;
                Carry(copies, toTarget[i].get(), 0, in.m_renderer);
                for (CVectorPrimitive& p : copies) result.push_back(std::move(p));
            }
        }
    } else {
        C2DPoint min, max;
        // The overlay tolerance follows from the size of all selected objects together, measured
        // in the working system; 1e-6 serves when there is no box.
        const double tolerance = GetLayersExtent(in.m_sources, min, max, true, working)
                                     ? CGeoOperations::CalculateTolerance(min, max)
                                     : 1e-6;
        CGeoOperations overlay(tolerance);
        for (size_t i = 0; i < in.m_sources.size(); ++i) {
            CVectorGeoLayer* layer = in.m_sources[i];
            for (CVectorObjIndex* e : SelectedLive(layer)) {
                if (CGisError* err = layer->LoadObject(e, 1)) return err;
                // All sources enter as set 1, since combining has no second operand.
                overlay.AddObject(e->m_object, 1, toTarget[i].get(), 15, in.m_renderer);
            }
        }
        // The polygon clipper reports its own faults as exceptions.
        try {
            if (CGisError* e = overlay.DoGeoOperation(1, 0)) return e;
        } catch (const std::bad_alloc&) {
            // Nothing has been created or deleted yet, so this return and the next need no undo.
            return CGisError::OutOfMemory();
        } catch (const std::exception& x) {
            return CGisError::Error(2, u"CObjectsOperations::CombineObjects, %hs", x.what());
        }
        if (incomplete) *incomplete = overlay.GetErrorCount() > 0;
        CVectorObject filled;
        // When no result can be filled, result stays empty and the command ends below without a
        // change.
        if (overlay.FillResultObject(&filled)) {
            result = std::move(filled.m_primitives);
            Carry(result, workingToDest.get(), 0, in.m_renderer);
        }
    }
    if (result.empty()) return nullptr;

    // Attributes are created only when the model has live ones and the destination has fields to
    // receive them.
    const bool withAttributes = attributes && !destination->m_attrDescription.m_fields.empty();
    CVectorObject* object = nullptr;
    if (CGisError* e = CreateObject(gis, destination, withAttributes, &object)) return e;
    object->m_primitives = std::move(result);
    if (withAttributes && object->m_attributes) {
        // The names are looked up in the model's layer, because the attribute values come from
        // there.
        const std::vector<int> map = ColumnMap(destination, modelLayer);
        object->m_attributes->AssignWithConversion(attributes, &map);
    }
    ApplyModelStyle(model, object, in.m_renderer, gis);
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(10210u), false));
    // The error is kept instead of returned, so the new object still reaches the undo step.
    CGisError* error = Finish(gis, object, in.m_renderer);
    step->AddEntireObjectAfterCreate(object, withAttributes ? 3 : 1, destination, nullptr);

    if (!error && !choices.m_keepSourceObjects)
        for (CVectorGeoLayer* layer : in.m_destinations)
            if ((error = DeleteSelected(gis, layer, step.get()))) break;
    // Runs after an error as well: the step may already hold the new object and some deleted
    // sources.
    AddUndo(gis, step);
    // The new object is selected only after the deletes, which work on the selection and would
    // otherwise take it too.
    gis->ClearSelection(gis);
    if (object->m_entry && Live(object->m_entry)) destination->SelectObject(object->m_entry, true, gis);
    return error;
}

// Each live target object is overlaid on its own with all cutters. Its result becomes a new
// object, replaces its geometry, or, when empty, leads to its deletion; with m_keepSourceObjects
// set the original is never changed.
CGisError* CObjectsOperations::EraseObjects(const SObjOperationsInput& in, const SObjOperationsChoices& choices,
                                            int code, bool* incomplete)
{
    if (incomplete) *incomplete = false;
    if (!in.m_gis || !in.m_targetSet || in.m_targetSet->empty() || in.m_sources.empty()) return nullptr;
    CGisMain* gis = in.m_gis;

    // The cutters: the selected objects' polygons, each with its layer's system.
    struct SCutter {
        // A copy, so the selected object itself stays untouched; the system is only borrowed from
        // its layer.
        CVectorPrimitive polygon;
        const CGeoProjection* system;
    };
    std::vector<SCutter> cutters;
    for (CVectorGeoLayer* layer : in.m_sources)
        for (CVectorObjIndex* e : SelectedLive(layer)) {
            if (CGisError* err = layer->LoadObject(e, 1)) return err;
            for (const CVectorPrimitive& p : e->m_object->m_primitives)
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON) cutters.push_back({p, &layer->m_projection});
        }

    // Every entry's conversions are set up before anything changes.
    struct SPlan {
        // Points into the caller's target set, which must not be resized while the plans are in
        // use.
        SObjOperationsTarget* target;
        CVectorGeoLayer* layer;
        CVectorGeoLayer* destination;
        const CGeoProjection* working;
        std::unique_ptr<CVectorTransformerAdvanced> layerToWorking, workingToDest;
        // Element i belongs to element i of cutters; null means that this cutter is already in the
        // working system.
        std::vector<std::unique_ptr<CVectorTransformerAdvanced>> cutterToWorking;
    };
    std::vector<SPlan> plans;
    for (SObjOperationsTarget& target : *in.m_targetSet) {
        CGeoLayer* any = gis->GetLayerByUID(target.m_layerUid);
        auto* layer = dynamic_cast<CVectorGeoLayer*>(any);
        // Target entries whose layer is missing, not a vector layer or not among the destinations
        // are skipped without an error.
        if (!layer || std::find(in.m_destinations.begin(), in.m_destinations.end(), layer) == in.m_destinations.end())
            continue;
        SPlan plan{&target, layer, nullptr, nullptr, {}, {}, {}};
        // Choice 1 needs a target layer and choice 3 a map system; when that is missing, or with
        // any other choice, the work is done in the layer's own system.
        plan.working = choices.m_projection == 1 && in.m_target ? &in.m_target->m_projection
                       : choices.m_projection == 3 && in.m_mapSystem ? in.m_mapSystem
                                                                      : &layer->m_projection;
        // The same fallback holds for the layer that receives the results.
        plan.destination = choices.m_targetLayer == 1 && in.m_target ? in.m_target : layer;
        if (CGisError* e = MakeTransformer(&layer->m_projection, plan.working, plan.layerToWorking)) return e;
        if (CGisError* e = MakeTransformer(plan.working, &plan.destination->m_projection, plan.workingToDest)) return e;
        for (const SCutter& c : cutters) {
            plan.cutterToWorking.emplace_back();
            if (CGisError* e = MakeTransformer(c.system, plan.working, plan.cutterToWorking.back())) return e;
        }
        plans.push_back(std::move(plan));
    }

    std::unique_ptr<CUndoInstance> step(
        CUndoInstance::sCreateUndoInstance(CGRString(code == eEraseOverlay ? 10208u : 10209u), false));
    // Inside the loops errors are thrown as CGisError pointers and caught below, which leaves both
    // levels at once and still reaches AddUndo.
    CGisError* error = nullptr;
    try {
        for (SPlan& plan : plans) {
            // The cutters in the working system and their common box.
            std::vector<std::unique_ptr<CVectorObject>> working;
            bool haveBox = false;
            C2DPoint cmin{0, 0}, cmax{0, 0};
            // The cutters are converted once per plan and reused for all its objects, as the
            // working system can differ from plan to plan.
            for (size_t i = 0; i < cutters.size(); ++i) {
                auto o = std::make_unique<CVectorObject>();
                o->m_primitives = {cutters[i].polygon};
                Carry(o->m_primitives, plan.cutterToWorking[i].get(), 0, in.m_renderer);
                for (const CVectorPoint& p : o->m_primitives[0].m_points) {
                    CVectorObjIndex one;
                    one.m_xmin = one.m_xmax = p.x;
                    one.m_ymin = one.m_ymax = p.y;
                    MergeBox(&one, nullptr, haveBox, cmin, cmax);
                }
                // Each overlay below is given pointers to these objects, so the vector keeps them
                // alive for the whole plan.
                working.push_back(std::move(o));
            }
            CVectorGeoLayer* layer = plan.layer;
            const bool toOther = plan.destination != layer;
            for (CVectorObjIndex* e : plan.target->m_entries) {
                // With a limit of 51, the object with UID 50 is cut and the one with UID 51 is
                // left alone.
                if (!Live(e) || e->m_uid >= plan.target->m_uidLimit) continue;
                if ((error = layer->LoadObject(e, 1))) throw error;
                CVectorObject* source = e->m_object;
                bool found = haveBox;
                // Starts from copies of the cutters' box, so one object's extent does not leak
                // into the next. Cutters in (0,0)-(10,10) and an object in (5,5)-(30,8) give
                // (0,0)-(30,10) for the tolerance.
                C2DPoint bmin = cmin, bmax = cmax;
                MergeBoxCorners(e, plan.layerToWorking.get(), found, bmin, bmax);
                CGeoOperations overlay(CGeoOperations::CalculateTolerance(bmin, bmax));
                overlay.AddObject(source, 1, plan.layerToWorking.get(), 15, in.m_renderer);
                // The object is set 1 and the cutters are set 2. The cutters were converted above,
                // hence the null transformer.
                for (auto& c : working) overlay.AddObject(c.get(), 2, nullptr, 4, in.m_renderer);
                if ((error = overlay.DoGeoOperation(code, 0))) throw error;
                // Set once and never cleared, so an error count in one object marks the whole
                // command.
                if (overlay.GetErrorCount() > 0 && incomplete) *incomplete = true;
                CVectorObject result;
                if (!overlay.FillResultObject(&result)) result.m_primitives.clear();

                // A non-empty result becomes a new object when it goes to another layer or the
                // source is kept; otherwise it replaces the source geometry. An empty result
                // deletes the source, or changes nothing when sources are kept.
                if (!result.m_primitives.empty() && (toOther || choices.m_keepSourceObjects)) {
                    const bool withAttributes = !plan.destination->m_attrDescription.m_fields.empty() && LiveAttributes(e);
                    CVectorObject* object = nullptr;
                    if ((error = CreateObject(gis, plan.destination, withAttributes, &object))) throw error;
                    object->m_primitives = std::move(result.m_primitives);
                    Carry(object->m_primitives, plan.workingToDest.get(), 0, in.m_renderer);
                    ApplyModelStyle(source, object, in.m_renderer, gis);
                    if (withAttributes && object->m_attributes) {
                        // Only the geometry was loaded so far; the attributes are needed now. The
                        // object is then read again through the entry.
                        if ((error = layer->LoadObject(e, 3))) throw error;
                        const std::vector<int> map = ColumnMap(plan.destination, layer);
                        if (e->m_object->m_attributes) object->m_attributes->AssignWithConversion(e->m_object->m_attributes, &map);
                    }
                    if ((error = Finish(gis, object, in.m_renderer))) throw error;
                    // Recorded after Finish, so the undo step sees the object complete.
                    step->AddEntireObjectAfterCreate(object, withAttributes ? 3 : 1, plan.destination, nullptr);
                    if (!choices.m_keepSourceObjects) {
                        // DeleteObject deletes and records both parts, so both must be loaded.
                        if ((error = layer->LoadObject(e, 3))) throw error;
                        if ((error = DeleteObject(gis, e, step.get()))) throw error;
                    }
                } else if (!result.m_primitives.empty() && !choices.m_keepSourceObjects) {
                    // In place: the result goes back into the layer's own system.
                    step->AddEntireObjectBefore(source, 1, nullptr);
                    // The undo step has just recorded the old geometry; the new one is recorded
                    // after it has been converted, and this order must be kept.
                    source->m_primitives = std::move(result.m_primitives);
                    // Direction 1 runs the layer's transformer backwards, from the working system
                    // to the layer's own.
                    Carry(source->m_primitives, plan.layerToWorking.get(), 1, in.m_renderer);
                    step->SetEnitreObjectAfter(source);
                    if (CGisError* err = source->m_entry ? nullptr : CGisError::Error(2, u"CObjectsOperations, no entry"))
                        throw err;
                    // The stored box and text primitives still belong to the old geometry and must
                    // be calculated anew before the object is marked for storing.
                    source->m_entry->CalcTextPrimitivesAndMinMax(in.m_renderer);
                    if ((error = source->MarkMapAsModified(gis))) throw error;
                    if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->ObjectChanged(source);
                    layer->MarkChanged(1, gis);
                } else if (result.m_primitives.empty() && !choices.m_keepSourceObjects) {
                    // Nothing of the object is left, so its attributes are deleted with its
                    // geometry.
                    if ((error = layer->LoadObject(e, 3))) throw error;
                    if ((error = DeleteObject(gis, e, step.get()))) throw error;
                }
            }
        }
    } catch (CGisError* e) {
        error = e;
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    } catch (const std::exception& x) {
        error = CGisError::Error(2, u"CObjectsOperations::EraseObjects, %hs", x.what());
    }
    // Objects finished before an error stay changed, and this lets the user undo them.
    AddUndo(gis, step);
    return error;
}

void CObjectsOperations::ShowIncompleteResult(CGisMain* gis)
{
    if (gis) gis->DisplayMessageBox(plat::MB_ICONWARNING, 10468u);
}
