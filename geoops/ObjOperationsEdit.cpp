// Object commands that change geometry in place through the "_obj" column: dividing the target
// set by polylines, breaking objects into parts and the simple conversions.
#include "geoops/ObjectsOperations.h"

#include "core/GisMain.h"
#include "core/settings/GisFrameSettings.h"
#include "core/settings/GisSettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"
#include "render/VectorRenderer.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The masks share the bits 0x20000800, so either of those rules out geometry and attributes alike;
// 0x40 and 0x80 each rule out one of them.
constexpr uint32_t kGeometryDead = 0x20000840u;
constexpr uint32_t kAttributesDead = 0x20000880u;

bool LiveGeometry(const CVectorObjIndex* e)
{
    // An object counts with a nonzero stored position or with its geometry loaded in memory, so
    // one that has no position yet still passes. Any bit of the dead mask overrides both, and a
    // null entry is not live.
    return e && (e->m_mapPosition != 0 || (e->m_flags & VOI_MAP_LOADED)) && !(e->m_flags & kGeometryDead);
}
bool LiveAttributes(const CVectorObjIndex* e)
{
    return e && (e->m_tabPosition != 0 || (e->m_flags & VOI_TAB_LOADED)) && !(e->m_flags & kAttributesDead);
}

// The number of the "_obj" column, or -1 when the layer has none.
int ObjectColumn(CVectorGeoLayer* layer)
{
    // The geometry column comes right after the attribute fields: with 5 fields, numbered 0 to 4,
    // it is column 5.
    return layer->HasObjectColumn() ? layer->m_attrDescription.GetFieldsCount() : -1;
}

// Values owned by a list.
struct SValues {
    // Raw pointers, because the value operations take a pointer to such a vector and may change
    // its contents. Whatever is in the list at the end of the scope is deleted, also when an error
    // is thrown.
    std::vector<CValue*> list;
    SValues() = default;
    SValues(const SValues&) = delete;
    SValues& operator=(const SValues&) = delete;
    ~SValues()
    {
        for (CValue* v : list) delete v;
    }
};

// The object's geometry value; null (not an object) when it has none.
CGisError* ReadGeometry(CVectorGeoLayer* layer, CVectorObjIndex* entry, std::unique_ptr<CValue>& out)
{
    // A null result means either an error or an entry without an object, so callers test the
    // returned error first and then the pointer.
    out = std::make_unique<CValue>();
    if (CGisError* e = layer->GetGeoObject(entry, out.get())) {
        out.reset();
        return e;
    }
    if (!out->GetObject()) out.reset();
    return nullptr;
}

// Runs an operation's work: an error it throws, or a failed allocation, becomes its result.
template <class F>
CGisError* Guarded(F&& work)
{
    try {
        // The commands throw from inside nested loops; unwinding frees their values, while the
        // undo step, declared outside the work, survives for FinishUndo.
        return work();
    } catch (CGisError* e) {
        return e;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

void FinishUndo(CGisMain* gis, std::unique_ptr<CUndoInstance>& step)
{
    if (!step) return;
    // AddUndo receives the released step. Without an undo manager the step is still held here and
    // the reset destroys it.
    if (CUndo* undo = gis->GetUndo()) undo->AddUndo(step.release());
    step.reset();
}

void EndLoad(CGisMain* gis)
{
    // Each command calls this at its end, after a failure too, so that the loader does not stay in
    // its pending read mode.
    if (CVectorLoaderBase* loader = gis->GetVectorLoader()) loader->EndPendingReadMode();
}

// A renderer from the engine's default frame settings, unless the caller gave one.
CVectorRenderer* RendererFor(const SObjOperationsInput& in, std::unique_ptr<CVectorRenderer>& own)
{
    // A renderer made here belongs to own, so own has to outlive every use of the returned
    // pointer.
    if (in.m_renderer) return in.m_renderer;
    CGisSettings* settings = in.m_gis->GetSettings();
    own.reset(settings ? settings->m_defaultMapSettings.CreateVectorRenderer() : CGisFrameSettings().CreateVectorRenderer());
    return own.get();
}

// Inserts the pieces after the first as new objects of the layer, each with a copy of the
// attributes when given, selected and recorded as created.
CGisError* InsertPieces(CGisMain* gis, CVectorGeoLayer* layer, std::vector<CValue*>& pieces, const CAttributes* attributes,
                        CUndoInstance* step, std::vector<CVectorObjIndex*>* made)
{
    if (pieces.size() < 2) return nullptr;
    CVectorLoaderBase* loader = gis->GetVectorLoader();
    if (!loader) return CGisError::Error(2, u"CObjectsOperations, no vector loader");
    int64_t first = 0;
    // Reserves one block of ids for all the new objects. For 4 pieces that is 3 ids: piece 1 gets
    // first, piece 3 gets first + 2. Piece 0 needs none, as it stays with the existing object.
    if (CGisError* e = loader->GetNewObjectUID(layer, &first, int64_t(pieces.size() - 1))) return e;
    const bool withAttributes = attributes && layer->m_attrDescription.GetFieldsCount() > 0;
    for (size_t i = 1; i < pieces.size(); ++i) {
        CVectorObjIndex* entry = nullptr;
        if (CGisError* e = layer->InsertGeoObject(pieces[i], withAttributes, gis, &entry, first + int64_t(i - 1))) return e;
        if (!entry || !entry->m_object) continue;
        CVectorObject* object = entry->m_object;
        if (withAttributes && object->m_attributes) {
            // Each new object gets its own copy of the values; the source attributes stay the
            // caller's. The object is then marked as modified and the cache is told of the change.
            object->m_attributes->AssignWithConversion(attributes, nullptr);
            if (CGisError* e = object->MarkTabAsModified(gis)) return e;
            if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->ObjectChanged(object);
        }
        layer->SelectObject(entry, true, gis);
        if (made) made->push_back(entry);
        // The record says 3 when attributes were inserted along with the geometry and 1 for
        // geometry alone, the same values that LoadObject is given in this document.
        if (step) step->AddEntireObjectAfterCreate(object, withAttributes ? 3 : 1, layer, nullptr);
    }
    return nullptr;
}

}  // namespace

// Works in three passes: read all the knives, cut each target object with every knife in turn,
// then deselect the knives. Errors are thrown inside the work and returned through Guarded; the
// undo step is handed over in either case.
CGisError* CObjectsOperations::DivideThePolyline(const SObjOperationsInput& in)
{
    if (!in.m_gis || !in.m_targetSet || in.m_targetSet->empty() || in.m_sources.empty()) return nullptr;
    CGisMain* gis = in.m_gis;
    std::unique_ptr<CVectorRenderer> ownRenderer;
    CVectorRenderer* renderer = RendererFor(in, ownRenderer);
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(10212u), false));
    const auto work = [&]() -> CGisError* {
        CGisError* error = nullptr;
        // The knives: every selected object of the sources, in layer and selection order.
        std::vector<std::unique_ptr<CValue>> knives;
        for (CVectorGeoLayer* layer : in.m_sources) {
            layer->UpdateSelectedObjectsList();
            const std::vector<CVectorObjIndex*> selected = layer->m_selection;
            for (CVectorObjIndex* e : selected) {
                if (!LiveGeometry(e)) continue;
                std::unique_ptr<CValue> v;
                if ((error = ReadGeometry(layer, e, v))) throw error;
                if (v) knives.push_back(std::move(v));
            }
        }
        for (const SObjOperationsTarget& target : *in.m_targetSet) {
            auto* layer = dynamic_cast<CVectorGeoLayer*>(gis->GetLayerByUID(target.m_layerUid));
            if (!layer) continue;
            // The target set holds layer ids, not pointers, so a layer that is no longer found, or
            // is not a vector layer, is passed over.
            const int column = ObjectColumn(layer);
            if (column < 0) continue;
            for (CVectorObjIndex* e : target.m_entries) {
                // The uid limit is exclusive: with a limit of 100, object 99 is handled and object
                // 100 is left alone.
                if ((!LiveGeometry(e) && !LiveAttributes(e)) || e->m_uid >= target.m_uidLimit) continue;
                std::unique_ptr<CValue> whole;
                if ((error = ReadGeometry(layer, e, whole))) throw error;
                if (!whole) continue;
                SValues pieces;
                // The list takes over ownership from whole and starts with the uncut object as its
                // one piece.
                pieces.list.push_back(whole.release());
                bool changed = false;
                for (auto& knife : knives) {
                    bool cut = false;
                    // Each knife works on the pieces left by the knives before it. If the first
                    // splits a line in two and the second crosses both halves, the list ends with
                    // four.
                    if ((error = knife->objDivideThePolyliine(&pieces.list, renderer, &cut))) throw error;
                    changed |= cut;
                }
                // An object that no knife cut is not written, so it leaves no undo record and its
                // selection stays as it was.
                if (!changed || pieces.list.empty()) continue;

                // The object keeps the first piece and its attributes; the others are new.
                std::unique_ptr<CAttributes> attributes;
                if (LiveAttributes(e)) {
                    if ((error = layer->LoadObject(e, 3))) throw error;
                    if (e->m_object && e->m_object->m_attributes) attributes.reset(e->m_object->m_attributes->CreateCopy());
                }
                // Update is passed the undo step so that the old geometry can be restored. The
                // value remains in the list, which deletes it later.
                if ((error = layer->Update(e, column, pieces.list[0], gis, step.get()))) throw error;
                layer->SelectObject(e, true, gis);
                if ((error = InsertPieces(gis, layer, pieces.list, attributes.get(), step.get(), nullptr))) throw error;
            }
        }
        // The knives are deselected.
        for (CVectorGeoLayer* layer : in.m_sources) {
            layer->UpdateSelectedObjectsList();
            // Iterates over a copy, so that deselecting entries inside the loop cannot disturb it.
            const std::vector<CVectorObjIndex*> selected = layer->m_selection;
            for (CVectorObjIndex* e : selected) {
                if (!LiveGeometry(e)) continue;
                // The primitives are read from the object itself, so it has to be loaded first.
                // One polyline primitive is enough to deselect an object; objects made of other
                // kinds alone stay selected.
                if ((error = layer->LoadObject(e, 1))) throw error;
                if (!e->m_object) continue;
                const auto& prims = e->m_object->m_primitives;
                if (std::any_of(prims.begin(), prims.end(),
                                [](const CVectorPrimitive& p) { return p.m_type == CVectorPrimitive::TYPE_POLYLINE; }))
                    layer->SelectObject(e, false, gis);
            }
        }
        return error;
    };
    CGisError* error = Guarded(work);
    // Also after an error: what was written can be taken back.
    FinishUndo(gis, step);
    EndLoad(gis);
    return error;
}

CGisError* CObjectsOperations::SimpleOperation(const SObjOperationsInput& in, int code)
{
    if (!in.m_gis) return nullptr;
    CGisMain* gis = in.m_gis;
    CBusyScope busy(gis->GetBusyIndicator(), 10178, 0);
    if (in.m_destinations.empty()) {
        EndLoad(gis);
        return nullptr;
    }
    // Codes 1 to 4 take the undo titles 10214 to 10217, so code 3 gives 10216. Any other code
    // falls back to 10214.
    const unsigned title = code >= 1 && code <= 4 ? unsigned(10213 + code) : 10214u;
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(title), false));
    const auto work = [&]() -> CGisError* {
        CGisError* error = nullptr;
        for (CVectorGeoLayer* layer : in.m_destinations) {
            const int column = ObjectColumn(layer);
            if (column < 0) continue;
            layer->UpdateSelectedObjectsList();
            const std::vector<CVectorObjIndex*> selected = layer->m_selection;
            for (CVectorObjIndex* e : selected) {
                if (!LiveGeometry(e)) continue;
                std::unique_ptr<CValue> value;
                if ((error = ReadGeometry(layer, e, value))) throw error;
                if (!value) continue;
                bool changed = false;
                // The operation changes the value in place and reports whether it did; the same
                // value is then written back. Unchanged objects are skipped and add nothing to the
                // undo step.
                if ((error = value->objSimpleOperation(code, &changed))) throw error;
                if (!changed) continue;
                if ((error = layer->Update(e, column, value.get(), gis, step.get()))) throw error;
            }
        }
        return error;
    };
    CGisError* error = Guarded(work);
    FinishUndo(gis, step);
    EndLoad(gis);
    return error;
}

CGisError* CObjectsOperations::Disaggregate(const SObjOperationsInput& in, int mode)
{
    if (!in.m_gis) return nullptr;
    CGisMain* gis = in.m_gis;
    if (in.m_sources.empty() || (in.m_destinations.empty() && !in.m_target)) return nullptr;
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(10211u), false));
    // Every entry that was rewritten or added, with its layer, so that all the parts can be
    // selected together once the work is over.
    std::vector<std::pair<CVectorGeoLayer*, CVectorObjIndex*>> made;
    const auto work = [&]() -> CGisError* {
        CGisError* error = nullptr;
        for (CVectorGeoLayer* layer : in.m_sources) {
            // Objects are broken up within their own layer, so a source that is not also a
            // destination is left alone.
            if (std::find(in.m_destinations.begin(), in.m_destinations.end(), layer) == in.m_destinations.end()) continue;
            const int column = ObjectColumn(layer);
            if (column < 0) continue;
            layer->UpdateSelectedObjectsList();
            // The copy matters here: InsertPieces selects the new parts in this same layer, and
            // they must not join the objects being walked.
            const std::vector<CVectorObjIndex*> selected = layer->m_selection;
            for (CVectorObjIndex* e : selected) {
                if (!LiveGeometry(e)) continue;
                std::unique_ptr<CValue> value;
                if ((error = ReadGeometry(layer, e, value))) throw error;
                if (!value) continue;
                SValues parts;
                bool changed = false;
                if ((error = value->objDisaggregate(&parts.list, mode, &changed))) throw error;
                if (!changed || parts.list.empty()) continue;
                std::unique_ptr<CAttributes> attributes;
                // The attributes are copied just when there will be new objects to receive them;
                // with a single part the object is rewritten and keeps its own.
                if (parts.list.size() > 1 && LiveAttributes(e)) {
                    if ((error = layer->LoadObject(e, 3))) throw error;
                    if (e->m_object && e->m_object->m_attributes) attributes.reset(e->m_object->m_attributes->CreateCopy());
                }
                if ((error = layer->Update(e, column, parts.list[0], gis, step.get()))) throw error;
                made.emplace_back(layer, e);
                std::vector<CVectorObjIndex*> inserted;
                if ((error = InsertPieces(gis, layer, parts.list, attributes.get(), step.get(), &inserted))) throw error;
                // An object broken into 3 parts adds three entries to made: the original, which
                // now holds part 0, and two new ones.
                for (CVectorObjIndex* n : inserted) made.emplace_back(layer, n);
            }
        }
        return error;
    };
    CGisError* error = Guarded(work);
    // Runs after a failure as well, so the objects recorded before the error are still selected.
    for (auto& [layer, entry] : made) layer->SelectObject(entry, true, gis);
    // Also after an error: what was written can be taken back.
    FinishUndo(gis, step);
    EndLoad(gis);
    return error;
}
