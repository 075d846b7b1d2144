// Closing layers with their dependents, saving modified vector layers and reverting stored
// layers to their files.
#include "core/GisMain.h"

#include "core/OracleBase.h"
#include "core/frames/GisFrame.h"
#include "core/layers/PanelHooks.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "layers/VectorQueryLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"
#include "render/styles/StyleCatalog.h"

#include <new>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

// Saves, closes and reverts layers, asking the user through a message box or the chooser callback.
// Closing can save first, then widens the set to all layers that depend on it, tells frames,
// panels, plug-ins and the database module while the layers are alive, and only then deletes them.
// Reverting destroys and rebuilds a layer at the same address with the same UID and storage, so
// pointers to it keep working. Each path ends by recomputing the engine's modification flag.
constexpr UINT kAskSaveText = 10143;

// By kind and by class: a plug-in's layer may call itself a vector layer without being one.
bool isVectorLayer(const CGeoLayer* layer)
{
    return layer && layer->GetType() == CGeoLayer::TYPE_VECTOR && dynamic_cast<const CVectorGeoLayer*>(layer);
}

// A layer without storage counts as temporary, so it is saved in the second pass and is not
// offered for reverting.
bool isTemporary(const CVectorGeoLayer* layer) { return !layer->m_layerStorage || layer->m_layerStorage->IsTemporary(); }

// Ends the read modes the loader keeps between batches (it may point at a layer that goes).
void finalizeLoader(CGisMain* gis)
{
    if (auto* loader = dynamic_cast<CVectorLoader*>(gis->GetVectorLoader())) loader->FinalizeLayerLoad();
}

}  // namespace

// Layers that are not true vector layers, query layers among them, give false. A changed style
// catalog counts as unsaved even when no modification flag is set. A true result also tells
// callers that a static cast to CVectorGeoLayer is valid.
bool CGisMain::HasUnsavedChanges(const CGeoLayer* layer)
{
    if (!isVectorLayer(layer)) return false;
    auto* v = const_cast<CVectorGeoLayer*>(static_cast<const CVectorGeoLayer*>(layer));
    if (v->m_modifiedFlags != 0) return true;
    const CStyleCatalog* catalog = v->PeekStyleCatalog();
    return catalog && catalog->m_modified;
}

// Recomputed from the layers now in the list, so the flag can fall as well as rise; call it after
// layers were saved, closed or reverted.
void CGisMain::ResetModificationFlag()
{
    bool any = false;
    for (CGeoLayer* l : m_layers)
        if (isVectorLayer(l) && static_cast<CVectorGeoLayer*>(l)->m_modifiedFlags != 0) any = true;
    m_anyLayerModified = any;
}

// The result list is emptied first, so after a cancel or without a chooser callback the caller
// does not see old entries. A null owner falls back to the main window.
int CGisMain::RunLayerChooser(QWidget* owner, SChooseLayerParams& params, CGeoLayersArray& chosen)
{
    chosen.clear();
    if (!m_layerChooser) return plat::IDCANCEL;
    return m_layerChooser(owner ? owner : m_mainWindow, params, chosen);
}

// ---- Saving -----------------------------------------------------------------------------------

bool CGisMain::SaveAll(bool choose, QWidget* owner)
{
    CGeoLayersArray modified;
    for (CGeoLayer* l : m_layers)
        if (HasUnsavedChanges(l)) modified.Add(l);
    if (modified.isEmpty()) {
        ResetModificationFlag();
        return true;
    }
    if (!choose) return SaveVectorLayers(&modified);
    SChooseLayerParams params;
    params.m_candidates = modified;
    CGeoLayersArray chosen;
    if (RunLayerChooser(owner, params, chosen) != plat::IDOK) return false;
    return SaveVectorLayers(&chosen);
}

// Returns true only if no attempted save failed; layers without unsaved changes are skipped and
// count as success. With stored A, temporary B and stored C the order is A, C, B.
bool CGisMain::SaveVectorLayers(CGeoLayersArray* layers, CGeoLayersArray* failed)
{
    if (!layers) return true;
    BeginLayerOperation();
    bool allSaved = true;
    bool cancelled = false;
    bool marked = false;
    // Stored layers first, then temporary ones (saving those asks for a file name).
    for (int pass = 0; pass < 2 && !cancelled; ++pass) {
        // Iterates over a copy, so the caller's array may change while layers are being saved.
        for (CGeoLayer* l : CGeoLayersArray(*layers)) {
            if (!HasUnsavedChanges(l)) continue;
            auto* layer = static_cast<CVectorGeoLayer*>(l);
            // Lets each layer through in one pass only: stored ones in pass 0, temporary ones in
            // pass 1.
            if (isTemporary(layer) != (pass == 1)) continue;
            CGisError* error = layer->m_layerStorage
                                   ? layer->m_layerStorage->SaveLayer(layer)
                                   : CGisError::Error(2, u"CGisMain::SaveVectorLayers, layer %s has no storage", layer->m_name);
            if (layer->m_changeMark) marked = true;
            if (!error) continue;
            allSaved = false;
            if (failed) failed->Add(layer);
            // Code 6 ends the whole save: the break leaves this pass and the flag prevents the
            // next. After other errors the remaining layers are still tried. The layer is in the
            // failed list in both cases.
            if (error->m_code == 6) {
                cancelled = true;
                break;
            }
        }
    }
    EndLayerOperation();
    // Propagated once, after the operation has ended, rather than for each saved layer.
    if (marked) InternalUpdateData();
    ResetModificationFlag();
    return allSaved;
}

// ---- Closing ----------------------------------------------------------------------------------

bool CGisMain::DoCloseLayer(CGeoLayer* layer, bool ask)
{
    CGeoLayersArray set;
    set.Add(layer);
    return DoCloseLayers(&set, ask);
}

// False means nothing was closed: null set, a close already running, a cancelled question or a
// failed save. On success the caller's array has grown by the dependents and its pointers to
// closed layers are dead, so it must not be read any more.
bool CGisMain::DoCloseLayers(CGeoLayersArray* layers, bool ask)
{
    if (!layers || m_closeGuard != 0) return false;
    // A listener called below may ask for another close; the counter makes that call return false
    // instead of deleting layers under this loop.
    ++m_closeGuard;
    struct Guard {
        int& counter;
        ~Guard() { --counter; }
    } guard{m_closeGuard};

    if (ask) {
        bool anyModified = false;
        for (CGeoLayer* l : *layers)
            if (HasUnsavedChanges(l)) {
                anyModified = true;
                break;
            }
        if (anyModified) {
            const int answer = plat::MessageBox(m_mainWindow, CGRString(kAskSaveText), QString(),
                                                plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
            if (answer == plat::IDCANCEL) return false;
            // The answer "no" skips this block and closes the layers with their changes dropped.
            if (answer == plat::IDYES) {
                CGeoLayersArray failed;
                if (!SaveVectorLayers(layers, &failed)) {
                    // Nothing is closed: the layers keep their changes.
                    QStringList names;
                    for (CGeoLayer* l : failed) names << l->m_name;
                    if (!names.isEmpty())
                        plat::MessageBox(m_mainWindow,
                                         plat::Format(u"Не удалось сохранить слои:\n%s\nСлои остаются открытыми со своими изменениями.",
                                                      names.join(u'\n')),
                                         QString(), plat::MB_OK | plat::MB_ICONERROR);
                    return false;
                }
            }
        }
    }

    // Closure: everything that depends on the set joins it.
    const int64_t s1 = GetInternalUID();
    layers->SetLastOpId(s1);
    // Every addition restarts the walk, because a layer checked before may depend on the new
    // member. With A in the set, Q2 built on Q1 and Q1 on A, listed as Q2, Q1: the first round
    // adds Q1, the second Q2, the third finds nothing and stops.
    for (bool grown = true; grown;) {
        grown = false;
        for (CGeoLayer* l : m_layers) {
            if (l->m_lastOpId == s1 || !l->IsDependent(layers)) continue;
            layers->Add(l);
            l->m_lastOpId = s1;
            grown = true;
            break;
        }
    }

    const std::vector<CGisFrame*> frames(m_frames);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) (*it)->OnLayersClosing(layers);
    if (m_searchPanel) m_searchPanel->OnLayersClosing(layers);
    // Must come before the deletes, while whatever layer the loader still refers to exists.
    finalizeLoader(this);
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) p->OnLayerClose(layers);
    if (m_oracleBase) m_oracleBase->OnLayersClosing(layers);

    // Stamped anew after the listeners ran, so the deletion follows the array as it stands now.
    const int64_t s2 = GetInternalUID();
    layers->SetLastOpId(s2);
    // Walking backwards keeps the indexes still to be visited valid after an erase, and deletes
    // layers listed later, such as queries over earlier ones, first.
    for (int i = int(m_layers.size()) - 1; i >= 0; --i) {
        CGeoLayer* l = m_layers[size_t(i)];
        if (l->m_lastOpId != s2) continue;
        // Leaves the list before it is deleted, so code reached from the destructor does not find
        // it there.
        m_layers.erase(m_layers.begin() + i);
        delete l;
    }
    if (m_objectAttrsPanel) m_objectAttrsPanel->InternalUpdateData();
    ResetModificationFlag();
    return true;
}

// Nothing is preselected, and a cancel closes nothing; the question about unsaved changes follows
// in DoCloseLayers.
void CGisMain::CloseLayers(QWidget* owner)
{
    SChooseLayerParams params;
    params.m_preselectAll = false;
    CGeoLayersArray chosen;
    if (RunLayerChooser(owner, params, chosen) != plat::IDOK) return;
    DoCloseLayers(&chosen, true);
}

// ---- Reverting --------------------------------------------------------------------------------

void CGisMain::RevertLayers(QWidget* owner)
{
    SChooseLayerParams params;
    // The cast relies on the test before it: HasUnsavedChanges is true only for real vector
    // layers.
    for (CGeoLayer* l : m_layers)
        if (HasUnsavedChanges(l) && !isTemporary(static_cast<CVectorGeoLayer*>(l))) params.m_candidates.append(l);
    if (params.m_candidates.isEmpty()) return;
    CGeoLayersArray chosen;
    if (RunLayerChooser(owner, params, chosen) != plat::IDOK) return;
    DoRevertLayers(&chosen);
}

// Does not ask: unsaved changes in the given layers are lost. Temporary layers are skipped, as
// they have no file to return to.
void CGisMain::DoRevertLayers(CGeoLayersArray* layers)
{
    if (!layers) return;
    for (CGisFrame* f : std::vector<CGisFrame*>(m_frames)) f->OnLayersReverting(layers);
    auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
    for (CGeoLayer* l : CGeoLayersArray(*layers)) {
        if (!isVectorLayer(l)) continue;
        auto* layer = static_cast<CVectorGeoLayer*>(l);
        if (isTemporary(layer)) continue;
        // Rebuilt in place, so only a plain vector layer (a derived class would lose its kind).
        if (typeid(*layer) != typeid(CVectorGeoLayer)) {
            CGisError::Error(7, u"CGisMain::DoRevertLayers, layer %s cannot be reverted", layer->m_name);
            continue;
        }
        // Copied before the rebuild, because the old description dies with the layer and is needed
        // at the end to detect a changed structure.
        const CAttrsDescription before = layer->m_attrDescription;
        finalizeLoader(this);
        // Query rows hold the layer's entries: kept by UID while it is rebuilt.
        std::vector<CVectorQueryLayer*> queries;
        for (CGeoLayer* other : m_layers)
            if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(other); q && q->FindBaseTableIndex(layer) >= 0) {
                q->OnBaseLayerRebuilding(layer);
                queries.push_back(q);
            }
        CVectorLayerStorage* storage = layer->m_layerStorage;
        // Detached before the destructor runs, so that the storage outlives the old layer and can
        // be given to the new one.
        layer->m_layerStorage = nullptr;
        const int64_t uid = layer->m_uid;
        layer->~CVectorGeoLayer();
        // Built in the same memory: m_layers, frames and queries hold this address and would
        // otherwise point to a dead layer.
        new (layer) CVectorGeoLayer(this);
        // Cleared so that the storage does not pass for already opened when the loader opens the
        // layer again.
        if (auto* file = dynamic_cast<CVectorLayerStorageFile*>(storage)) file->m_bOpened = false;
        layer->m_layerStorage = storage;
        // The old UID keeps the layer findable and the list in ascending order, which the UID
        // lookup needs.
        layer->m_uid = uid;
        // A layer whose files cannot be read stays empty.
        if (loader) loader->OpenLayer(layer);
        // Queries get their entries back only after loading, since they are looked up by UID in
        // the rebuilt layer.
        for (CVectorQueryLayer* q : queries) q->OnBaseLayerRebuilt(layer);
        layer->InitExpression();
        layer->m_changeMark = CVectorGeoLayer::CHANGE_MAP | CVectorGeoLayer::CHANGE_TAB;
        // Dependent queries are run again only if the file's columns differ from those the layer
        // had before.
        if (layer->m_attrDescription != before) OnLayerAttrStructureChanged(layer, nullptr);
    }
    ResetModificationFlag();
    InternalUpdateData();
}
