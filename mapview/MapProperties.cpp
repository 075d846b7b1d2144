// The properties command of the selected objects: the summary over every selected object of
// the shown layers, the dialog, and its edits applied to the editable ones in one undo step.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyScope.h"
#include "geoops/ObjectPropertiesDialog.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapEditSupport.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorStoreHooks.h"

#include <vector>

namespace {

constexpr unsigned kBusyTitle = 10123, kBusyText = 10124, kUndoTitle = 10243;

}  // namespace

// The empty function passed here makes RunSelObjsProperties show the dialog with DoModal.
void CPlainMap::OnSelObjsProperties() { RunSelObjsProperties({}); }

// Works in two passes over the layers: the first feeds each selected object into the dialog, the
// second applies the accepted edits and records undo. A non-empty show takes the place of DoModal
// and must answer with the same codes. The command ends with no undo step during a drag, with
// nothing selected, or when the dialog is not accepted or holds no changes.
void CPlainMap::RunSelObjsProperties(const std::function<intptr_t(CObjectPropertiesDialog&)>& show)
{
    if (m_dragState != 0) return;
    CBusyIndicator* indicator = m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr;

    // Shown, visible and selectable entries, read-only ones included.
    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    std::vector<CVectorGeoLayer*> layers;
    LayerLoopingInit();
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        // The list is refreshed before it is counted, and the layers kept here are the ones walked
        // with FirstSelected below.
        layer->UpdateSelectedObjectsList(true);
        if (layer->GetSelectedObjectsCount() > 0) layers.push_back(layer);
    }
    if (layers.empty()) return;

    const bool swap = m_mapSettings && m_mapSettings->SwapCoordinates;
    // The dialog gets a layer only when the whole selection lies in one; a selection across
    // several passes null.
    CObjectPropertiesDialog dialog(this, IsLayout(), layers.size() == 1 ? layers[0] : nullptr, swap, GetSafeHwnd());
    {
        CBusyScope busy(indicator, kBusyTitle, kBusyText);
        for (CVectorGeoLayer* layer : layers) {
            CVectorTransformer* t = GetTransformerForLayer(layer);
            if (!t) continue;
            // Replaces the map's scroll and zoom in the transformer with a fixed view, so the
            // summary does not depend on what the window shows. The second pass sets the same view
            // before applying.
            t->SetViewPosition(0, 0, 1);
            for (CVectorObjIndex* e = layer->FirstSelected(1); e; e = layer->NextSelected()) {
                if (e->m_object) dialog.AddObject(e->m_object, t);
                busy.Step();
            }
        }
    }
    // The transformers back at the map's view.
    for (CVectorGeoLayer* layer : layers) GetTransformerForLayer(layer);
    if (!dialog.PrepareForDisplay()) return;
    for (;;) {
        const intptr_t answer = show ? show(dialog) : dialog.DoModal();
        // The style answer runs the style command and then shows the same dialog again. Only OK
        // leads on to the edits; other answers end the command.
        if (answer == CObjectPropertiesDialog::kStyleAnswer) {
            OnObjectStyle();
            continue;
        }
        if (answer != plat::IDOK) return;
        break;
    }
    if (!dialog.HasChanges()) return;

    CUndoInstance* undo = mapedit::NewUndo(kUndoTitle);
    {
        CBusyScope busy(indicator, kBusyTitle, kBusyText);
        CVectorCacheBase* cache = mapedit::Cache(m_gisMain);
        // Read-only entries and read-only layers keep their objects.
        loop.m_skipReadOnly = true;
        LayerLoopingInit();
        while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
            CVectorGeoLayer* layer = entry->m_vectorLayer;
            if (layer->m_readOnly || layer->GetSelectedObjectsCount() == 0) continue;
            CVectorTransformer* t = GetTransformerForLayer(layer);
            if (!t) continue;
            t->SetViewPosition(0, 0, 1);
            for (CVectorObjIndex* e = layer->FirstSelected(1); e; e = layer->NextSelected()) {
                CVectorObject* o = e->m_object;
                if (!o) continue;
                // The state before must be recorded ahead of ApplyToObject, which may change the
                // object. A true result completes the pair with the state after, a false one
                // discards the record, so untouched objects add nothing to the step.
                undo->AddEntireObjectBefore(o, 1, nullptr);
                if (dialog.ApplyToObject(o, t, m_renderer)) {
                    o->MarkMapAsModified(this);
                    if (cache) cache->ObjectChanged(o);
                    undo->SetEnitreObjectAfter(o);
                } else {
                    undo->ResetCurrentObject();
                }
                busy.Step();
            }
            // Puts the map's view back into the transformer before the next layer, ahead of the
            // redraw at the end.
            GetTransformerForLayer(layer);
        }
        // Plug-ins are told while the undo step is still in hand, before AddUndo passes it on.
        mapedit::NotifyPlugins(this, 2, undo);
    }
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
}
