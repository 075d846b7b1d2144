// The map's layer, target, clipboard and clip-region commands, duplication and the close check.
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/ThematicMapLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "panels/layers/LayersControlTree.h"
#include "render/styles/StyleCatalog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <memory>
#include <new>

// Handles the map commands that add or duplicate layer entries, record a target set, move objects
// through the clipboard, set a clip region and check whether the map may close. The commands work
// on m_layers, the map's entry list, and those that change it tell m_gisMain and redraw. Commands
// that act on selected objects walk the entries with LayerLoopingInit followed by
// LayerLoopingNext, filtered by an SLayerLoopingParams. The target layer is held as a uid and
// looked up again on each use, while the target set keeps index entries grouped by layer.
// Clipboard presence is cached once for the whole process, so maps share one answer.
bool (*CPlainMap::sm_mapLayersProperties)(QWidget*, const std::vector<CMapLayer*>&) = &CLayersPropertiesDialog::Run;

namespace {

bool IsDataLayer(const CGeoLayer* layer)
{
    return layer && (layer->GetType() == CGeoLayer::TYPE_VECTOR || layer->GetType() == CGeoLayer::TYPE_QUERY);
}

// Top-level raster entries stack under everything else.
bool IsTopLevelRaster(const CMapLayer* entry)
{
    return entry->m_kind == CMapLayer::KIND_RASTER && entry->m_mapTreeLevel == 0;
}

}  // namespace

// ---- Target layer -------------------------------------------------------------------------------

CVectorGeoLayer* CPlainMap::GetTargetGeoLayer() const
{
    // The uid -1 means that no target is set. Since only the uid is stored, a target is looked up
    // afresh through m_gisMain, and callers must be ready for null even when m_targetLayerUid is
    // set.
    if (m_targetLayerUid == -1 || !m_gisMain) return nullptr;
    CGeoLayer* layer = m_gisMain->GetLayerByUID(m_targetLayerUid);
    return IsDataLayer(layer) ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
}

void CPlainMap::SetTargetLayer(CVectorGeoLayer* layer) { m_targetLayerUid = layer ? layer->m_uid : -1; }

// Drops the target once no entry of this map offers it for editing. One writable vector or
// thematic entry is enough to keep it; if the layer is shown only by read-only entries, or by
// none, the uid goes back to -1.
void CPlainMap::CheckTarget()
{
    CVectorGeoLayer* target = GetTargetGeoLayer();
    if (!target) return;
    for (CMapLayer* e : m_layers) {
        // This kind test has to come first: it limits the static_cast below to the vector and
        // thematic kinds.
        if (e->m_kind != CMapLayer::KIND_VECTOR && e->m_kind != CMapLayer::KIND_THEMATIC) continue;
        if (e->m_layer == target && !static_cast<CVectorMapLayer*>(e)->m_readOnly) return;
    }
    m_targetLayerUid = -1;
}

// ---- Adding entries -----------------------------------------------------------------------------

void CPlainMap::OnMAddLayerUpdateUI(plat::CCmdUI* ui)
{
    ui->Enable(!IsLayout() && m_gisMain && m_gisMain->GetLayersCount() > 0);
}

// Returns the index just past the leading run of top-level rasters, so a new raster goes above
// existing ones but below the rest. With raster, raster, vector the result is 2; with a vector
// first it is 0; with rasters only, or an empty list, it is the list size.
int CPlainMap::GetRasterInsertPosition() const
{
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (!IsTopLevelRaster(m_layers[i])) return int(i);
    return int(m_layers.size());
}

void CPlainMap::OnMAddLayer()
{
    if (!m_gisMain || m_gisMain->GetLayersCount() == 0 || m_dragState != 0) return;
    SChooseLayerParams params;
    CGeoLayersArray chosen;
    if (m_gisMain->RunLayerChooser(GetSafeHwnd(), params, chosen) != plat::IDOK) return;
    // Taken before the loop, because afterwards the list can no longer tell whether the map
    // started out empty.
    const bool wasEmpty = m_layers.empty();
    for (CGeoLayer* layer : chosen) {
        if (!layer) continue;
        if (IsDataLayer(layer)) {
            auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
            if (CVectorMapLayer* entry = vector ? CVectorMapLayer::sCreate(vector) : nullptr) m_layers.push_back(entry);
        } else if (layer->GetType() == CGeoLayer::TYPE_RASTER && sm_createRasterEntry) {
            if (CMapLayer* entry = sm_createRasterEntry(layer))
                m_layers.insert(m_layers.begin() + GetRasterInsertPosition(), entry);
        }
    }
    // An empty map is fitted to its new entries as the view-all gesture does.
    if (wasEmpty) OnMButtonDblClk(0, 0);
    FullRedraw();
    m_gisMain->OnMapLayersContentChanged(this, nullptr);
}

void CPlainMap::OnMCreateThematicLayer()
{
    if (!m_gisMain || m_gisMain->GetLayersCount() == 0) return;
    SChooseLayerParams params;
    CGeoLayersArray chosen;
    if (m_gisMain->RunLayerChooser(GetSafeHwnd(), params, chosen) != plat::IDOK || chosen.isEmpty()) return;
    // Only the first chosen layer is used, and it must be a vector or query layer.
    auto* layer = IsDataLayer(chosen.front()) ? dynamic_cast<CVectorGeoLayer*>(chosen.front()) : nullptr;
    if (!layer) return;
    // The unique_ptr owns the entry while the properties dialog edits it, so a cancelled dialog
    // destroys it and leaves the map untouched. Ownership passes to m_layers only after the dialog
    // is accepted.
    std::unique_ptr<CThematicMapLayer> entry(CThematicMapLayer::sCreate(layer));
    if (!entry) return;
    const std::vector<CMapLayer*> one{entry.get()};
    if (!sm_mapLayersProperties || !sm_mapLayersProperties(GetSafeHwnd(), one)) return;
    m_layers.push_back(entry.release());
    FullRedraw();
    m_gisMain->OnMapLayersContentChanged(this, nullptr);
}

void CPlainMap::OnCreateTempLayer()
{
    if (IsLayout() || !m_gisMain) return;
    CVectorGeoLayer* layer = m_gisMain->CreateTemporaryGeoLayer(CGRString(10283u), nullptr);
    CVectorMapLayer* entry = layer ? CVectorMapLayer::sCreate(layer) : nullptr;
    // A failure to make the layer or its entry also clears whatever target was set before.
    if (!entry) {
        m_targetLayerUid = -1;
        return;
    }
    m_layers.push_back(entry);
    m_gisMain->OnMapLayersContentChanged(this, nullptr);
    FullRedraw();
    SetTargetLayer(layer);
}

// ---- Duplicate ----------------------------------------------------------------------------------

CGisFrame* CPlainMap::CloneThisFrame()
{
    CMapSettings* settings = m_gisMain ? m_gisMain->CreateMapSettings() : new (std::nothrow) CMapSettings;
    if (!settings) return nullptr;
    // The settings are filled before the map is created, so the new map is built with this map's
    // values already in place.
    if (m_mapSettings) *settings = *m_mapSettings;
    CPlainMap* copy = m_gisMain ? m_gisMain->CreatePlainMap(settings, m_name) : new (std::nothrow) CPlainMap(nullptr, settings, m_name);
    if (!copy) return nullptr;
    // A layout's content lives as objects in the layer of its first entry, so those objects are
    // copied into the new map's own first layer. An ordinary map clones its entries instead, and
    // an entry whose Clone returns null is left out.
    if (IsLayout()) {
        CVectorGeoLayer* from = m_layers.empty() ? nullptr : dynamic_cast<CVectorGeoLayer*>(m_layers.front()->m_layer);
        CVectorGeoLayer* to =
            copy->m_layers.empty() ? nullptr : dynamic_cast<CVectorGeoLayer*>(copy->m_layers.front()->m_layer);
        if (from && to) CopyLayoutObjects(from, to);
    } else {
        for (CMapLayer* e : m_layers)
            if (CMapLayer* c = e->Clone(nullptr)) copy->m_layers.push_back(c);
    }
    copy->m_viewX = m_viewX;
    copy->m_viewY = m_viewY;
    copy->m_viewScale = m_viewScale;
    copy->m_realScale = m_realScale;
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(copy, nullptr);
    return copy;
}

// Copies the style catalog and then the objects of one layout layer into another. The first failed
// load, uid request or creation ends the loop, so the target keeps the objects copied up to that
// point.
void CPlainMap::CopyLayoutObjects(CVectorGeoLayer* from, CVectorGeoLayer* to)
{
    // An empty catalog is not copied, which leaves the target's own catalog as it was.
    if (const CStyleCatalog* catalog = from->PeekStyleCatalog())
        if (catalog->GetSymbolCount() || catalog->GetFillCount() || catalog->GetLineCount()) *to->GetStyleCatalog() = *catalog;
    CVectorLoaderBase* loader = m_gisMain ? m_gisMain->GetVectorLoader() : nullptr;
    CVectorCacheBase* cache = m_gisMain ? m_gisMain->GetVectorCache() : nullptr;
    if (!loader) return;
    // Entries are gathered first so that loading and cache changes don't run inside ForEachEntry's
    // walk. Those without geometry are left out.
    std::vector<CVectorObjIndex*> entries;
    from->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometry()) entries.push_back(e);
    });
    for (CVectorObjIndex* e : entries) {
        if (from->LoadObject(e, CVectorObject::PART_MAP) || !e->m_object) break;
        int64_t uid = 0;
        // A non-zero result means failure here, as with LoadObject above.
        if (loader->GetNewObjectUID(to, &uid, 1)) break;
        // The new object is made only to obtain an index entry in the target layer. The full copy
        // of the source object then takes its place in that entry.
        CVectorObject* fresh = to->CreateNewObject(uid, nullptr, CVectorObject::PART_MAP);
        if (!fresh) break;
        CVectorObject* source = e->m_object;
        CVectorObject* object = source->CreateCopy(CVectorObject::PART_MAP, true);
        if (!object) break;
        CVectorObjIndex* target = fresh->m_entry;
        // The copy still carries the source's identity, so its uid, layer and entry are pointed at
        // the target before the entry or the cache refers to it.
        object->m_uid = uid;
        object->m_layer = to;
        object->m_entry = target;
        // The placeholder leaves the cache before it is deleted, otherwise the cache would keep a
        // pointer to freed memory. Its entry was read into target beforehand for the same reason.
        if (cache) cache->RemoveObject(fresh);
        delete fresh;
        target->m_object = object;
        // The bounds are worked out once the entry holds the copy, since the placeholder had none
        // of the copied geometry.
        target->CalcMinMax();
        if (cache) cache->AddObject(object, true);
    }
}

// ---- Target set and selection -------------------------------------------------------------------

void CPlainMap::OnSetTarget()
{
    {
        CBusyScope busy(m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr, 10148, 0);
        m_targetLayers.clear();
        SLayerLoopingParams loop;
        loop.m_visibleOnly = true;
        loop.m_selectableOnly = true;
        LayerLoopingInit();
        while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
            CVectorGeoLayer* layer = entry->m_vectorLayer;
            // The selection list is refreshed before it is tested and walked.
            layer->UpdateSelectedObjectsList(true);
            if (layer->m_selection.empty()) continue;
            CTargetLayer record;
            record.m_layerUid = layer->m_uid;
            int64_t largest = INT64_MIN;
            for (CVectorObjIndex* e = layer->FirstSelected(1); e; e = layer->NextSelected()) {
                record.m_entries.push_back(e);
                largest = std::max(largest, e->m_uid);
            }
            // Besides skipping empty records, this keeps the INT64_MIN starting value from
            // reaching m_uidLimit.
            if (record.m_entries.empty()) continue;
            // The limit is one past the largest recorded uid: for uids 5, 9 and 7 it is 10.
            record.m_uidLimit = largest + 1;
            m_targetLayers.push_back(std::move(record));
        }
        if (m_gisMain) m_gisMain->ClearSelection(this);
        FullRedraw();
    }
}

void CPlainMap::OnClearTarget()
{
    m_targetLayers.clear();
    FullRedraw();
}

void CPlainMap::OnClearTargetUpdateUI(plat::CCmdUI* ui) { ui->Enable(!m_targetLayers.empty()); }

void CPlainMap::OnClearSelection()
{
    // In point management mode only the point state changes; the object selection stays.
    if (m_mode == MODE_MANAGE_POINTS) m_objectPointState.SetBits(0, 1);
    else if (m_gisMain) m_gisMain->ClearSelection(this);
    DrawSelection(nullptr);
    Redraw();
}

// ---- Clipboard ----------------------------------------------------------------------------------

namespace {

// Whether the engine's format is on the clipboard, asked again only after the clipboard changed.
struct SClipboardPresence {
    bool m_known = false;
    bool m_present = false;
    bool m_watching = false;
    QMetaObject::Connection m_connection;
};

// The function-local static is created on first use and shared by every map, so a clipboard change
// seen once invalidates the answer for all of them.
SClipboardPresence& ClipboardPresence()
{
    static SClipboardPresence presence;
    return presence;
}

}  // namespace

// The first call connects to the clipboard and asks m_gisMain; later calls return the stored
// answer until dataChanged clears m_known. This keeps the repeated menu-state checks from querying
// the clipboard each time.
bool CPlainMap::IsEngineClipboardFormatPresent() const
{
    if (!m_gisMain) return false;
    SClipboardPresence& p = ClipboardPresence();
    QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    // Without a GUI application there is no change signal to rely on, so the question is asked
    // each time and nothing is cached.
    if (!clipboard) return m_gisMain->IsClipboardFormatAvailable();
    if (!p.m_watching) {
        p.m_connection = QObject::connect(clipboard, &QClipboard::dataChanged, [] { ClipboardPresence().m_known = false; });
        // When the clipboard object goes away the watch is marked as ended, so a later call can
        // connect to a new one.
        QObject::connect(clipboard, &QObject::destroyed, [] {
            ClipboardPresence().m_watching = false;
            ClipboardPresence().m_known = false;
        });
        p.m_watching = true;
        p.m_known = false;
    }
    if (!p.m_known) {
        p.m_present = m_gisMain->IsClipboardFormatAvailable();
        p.m_known = true;
    }
    return p.m_present;
}

void CPlainMap::OnCopy()
{
    if (m_selectedCount <= 0 || !m_gisMain) return;
    std::vector<CVectorGeoLayer*> layers;
    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    LayerLoopingInit();
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        layer->UpdateSelectedObjectsList(true);
        if (!layer->m_selection.empty()) layers.push_back(layer);
    }
    m_gisMain->ClipboardCopyObjects(&layers);
    // The cached answer is dropped directly, so the next check asks again whether or not the
    // change signal has arrived.
    ClipboardPresence().m_known = false;
}

void CPlainMap::OnCut()
{
    if (m_selectedCount <= 0) return;
    // Copying must come first, because it reads the selection that the next call deletes.
    OnCopy();
    DeleteSelectedObjects();
}

void CPlainMap::OnPaste()
{
    if (!m_gisMain || !IsEngineClipboardFormatPresent()) return;
    m_gisMain->ClipboardPasteObjects(GetTargetGeoLayer(), nullptr);
}

void CPlainMap::OnPasteUpdateUI(plat::CCmdUI* ui) { ui->Enable(IsEngineClipboardFormatPresent() && GetTargetGeoLayer()); }

// Passes the visible, selectable and writable layers as candidates along with the target layer,
// whereas OnPaste passes the target alone.
void CPlainMap::OnPasteByLayers()
{
    if (!m_gisMain || !IsEngineClipboardFormatPresent()) return;
    std::vector<CVectorGeoLayer*> layers;
    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    loop.m_skipReadOnly = true;
    LayerLoopingInit();
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) layers.push_back(entry->m_vectorLayer);
    m_gisMain->ClipboardPasteObjects(GetTargetGeoLayer(), &layers);
}

void CPlainMap::OnPasteByLayersUpdateUI(plat::CCmdUI* ui)
{
    ui->Enable(IsEngineClipboardFormatPresent() && !m_layers.empty());
}

// ---- Clip region --------------------------------------------------------------------------------

void CPlainMap::OnSetClipRegion()
{
    if (m_selectedCount != 1) return;
    m_clipRegion.m_primitives.clear();
    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    LayerLoopingInit();
    CVectorObjIndex* found = nullptr;
    CVectorTransformer* t = nullptr;
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        t = GetTransformerForLayer(entry->m_vectorLayer);
        if (!t) continue;
        found = entry->m_vectorLayer->FirstSelected(1);
        // Stopping here keeps t paired with the layer that owns the found object, which the
        // conversion below depends on.
        if (found) break;
    }
    if (found && found->m_object && !found->m_object->m_primitives.empty()) {
        // Origin 0 and zoom 1: the window point of a layer point is (x, -y) in map units.
        t->SetViewPosition(0, 0, 1);
        t->ResetDisplacement();
        const CVectorObject* object = found->m_object;
        // Every place holds a polygon primitive; those of other primitives stay empty.
        std::vector<CVectorPrimitive> region(object->m_primitives.size());
        for (size_t i = 0; i < object->m_primitives.size(); ++i) {
            const CVectorPrimitive& p = object->m_primitives[i];
            CVectorPrimitive& r = region[i];
            r.m_type = CVectorPrimitive::TYPE_POLYGON;
            if (p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
            r.m_partSizes = p.m_partSizes;
            r.m_points.resize(p.m_points.size());
            for (size_t k = 0; k < p.m_points.size(); ++k) {
                C2DPoint s;
                t->MapToScreenD(&p.m_points[k], &s);
                // Screen y runs opposite to map y, so negating it restores the map value: a point
                // that lands at (100, -200) is stored as (100, 200). The z value is carried over
                // unconverted.
                r.m_points[k] = CVectorPoint{s.x, -s.y, p.m_points[k].z, 0};
            }
        }
        m_clipRegion.m_primitives = std::move(region);
        // The conversion moved the transformer to origin 0 and zoom 1, so the map's real view is
        // put back before the redraw below.
        m_baseTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
        m_reprojectTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
    }
    if (auto* loader = m_gisMain ? dynamic_cast<CVectorLoader*>(m_gisMain->GetVectorLoader()) : nullptr)
        loader->FinalizeLayerLoad();
    FullRedraw();
}

void CPlainMap::OnSetClipRegionUpdateUI(plat::CCmdUI* ui) { ui->Enable(m_selectedCount == 1); }

void CPlainMap::OnResetClipRegion()
{
    // With no region set there is nothing to change, so the redraw is saved.
    if (m_clipRegion.m_primitives.empty()) return;
    m_clipRegion.m_primitives.clear();
    FullRedraw();
}

void CPlainMap::OnResetClipRegionUpdateUI(plat::CCmdUI* ui) { ui->Enable(!m_clipRegion.m_primitives.empty()); }

// ---- Closing ------------------------------------------------------------------------------------

bool CPlainMap::CanCloseNow()
{
    bool result = true;
    if (IsLayout() && !m_layers.empty() && m_gisMain) {
        CGeoLayer* layout = m_layers.front()->m_layer;
        result = layout ? m_gisMain->DoCloseLayer(layout, true) : true;
    }
    if (result && m_mode == MODE_PLUGIN_POINTS) {
        // The live request is fetched before the member is cleared. Both the member and the mode
        // are reset before the callback, so a plugin that calls back into the map finds no request
        // pending.
        CPluginInfo2* waiting = GetLivePluginPointRequest();
        m_pluginPointRequest = nullptr;
        if (waiting) {
            m_mode = 0;
            // A null array with count 0 tells the plugin that no points were obtained.
            waiting->OnPluginObtainPointsResult(this, nullptr, 0);
        }
    }
    return result;
}

namespace {

// The initialiser exists for its side effect: it installs the hook during static initialisation,
// letting the layers tree trigger CheckTarget through a function pointer. The bool only gives that
// code something to initialise.
const bool s_checkTargetHook = [] {
    CLayersControlTree::SHooks::sm_checkTarget = [](CPlainMap* map) { map->CheckTarget(); };
    return true;
}();

}  // namespace
