// The engine's list of open data layers: opening, temporary layers, names and change
// propagation.
#include "core/GisMain.h"
#include "core/OracleBase.h"
#include "core/frames/GisFrame.h"
#include "core/layers/PanelHooks.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "foundation/resource/GRString.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"

#include <algorithm>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Looks layers up by index, UID or name and keeps the list behind those lookups. The list must
// stay sorted by ascending UID, because the UID lookup halves it, so new layers go to the back.
// Opening first hands back an open layer with an equal storage and otherwise builds a new one,
// listed once its steps have succeeded. Changes travel as marks on vector and query layers: one
// pass refreshes layers, frames, the attribute panel and plug-ins in that order, then clears the
// marks. Shutdown deletes the frames before it releases the layers.
CVectorGeoLayer* asVector(CGeoLayer* layer, bool withQuery = false)
{
    if (!layer) return nullptr;
    const int type = layer->GetType();
    if (type != CGeoLayer::TYPE_VECTOR && !(withQuery && type == CGeoLayer::TYPE_QUERY)) return nullptr;
    return dynamic_cast<CVectorGeoLayer*>(layer);
}

}  // namespace

// An index outside the list, negative ones included, gives null, so callers need no range check of
// their own.
CGeoLayer* CGisMain::GetLayer(int index) const
{
    return index >= 0 && index < GetLayersCount() ? m_layers[size_t(index)] : nullptr;
}

// Binary search, valid only while m_layers ascends by m_uid. With UIDs 3, 7, 9 and a search for 9,
// the middle is 7, so lo moves to 2 and the next probe hits. An empty list starts with hi = -1 and
// gives null at once.
CGeoLayer* CGisMain::GetLayerByUID(int64_t uid) const
{
    int lo = 0, hi = GetLayersCount() - 1;
    while (lo <= hi) {
        const int m = (lo + hi) / 2;
        const int64_t u = m_layers[size_t(m)]->m_uid;
        if (u == uid) return m_layers[size_t(m)];
        if (uid > u) lo = m + 1;
        else hi = m - 1;
    }
    return nullptr;
}

// Case is ignored and the earliest match in list order wins. An empty name gives null even if some
// layer has no name.
CGeoLayer* CGisMain::GetLayerByName(const QString& name) const
{
    if (name.isEmpty()) return nullptr;
    for (CGeoLayer* layer : m_layers)
        if (plat::EqualsNoCase(layer->m_name, name)) return layer;
    return nullptr;
}

// The first layer with the name decides: if it is of another kind the result is null, even when a
// vector layer of that name stands further on.
CVectorGeoLayer* CGisMain::GetVectorLayerByName(const QString& name, bool withQueryLayers) const
{
    return asVector(GetLayerByName(name), withQueryLayers);
}

// Null and a pointer already in the list are ignored. With 12 as the last UID, a layer made
// earlier as 8 gets a new UID before it is appended, so a UID read before this call may no longer
// find the layer.
void CGisMain::AddLayer(CGeoLayer* layer)
{
    if (!layer || std::find(m_layers.begin(), m_layers.end(), layer) != m_layers.end()) return;
    // A layer made earlier and added later must not break the order.
    if (!m_layers.empty() && layer->m_uid <= m_layers.back()->m_uid) layer->m_uid = GetInternalUID();
    m_layers.push_back(layer);
}

// Only the two low bits of flags count: 4 gives null, 7 loads with 3. The result is the entry's
// own object, not a copy, so the caller must not delete it.
CVectorObject* CGisMain::GetObjectedByIds(int64_t layerUID, int64_t objectId, int flags)
{
    if (!(flags & 3) || layerUID < 0 || objectId < 0) return nullptr;
    CVectorGeoLayer* layer = asVector(GetLayerByUID(layerUID), true);
    if (!layer) return nullptr;
    CVectorObjIndex* entry = layer->GetObjectById(objectId);
    // LoadObject reports failure by a non-null error; the caller then gets null and no reason.
    if (!entry || layer->LoadObject(entry, flags & 3)) return nullptr;
    return entry->m_object;
}

CGisError* CGisMain::CreateNewLayer(CVectorLayerStorage* storage, int flags, const CGeoProjectionNamed* projection,
                                    const CAttrsDescription* description)
{
    auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
    if (!loader) return CGisError::Error(2, u"CGisMain::CreateNewLayer, no vector loader");
    // Holds the layer operation open until the function returns, whichever way the loader's call
    // ends.
    CLayerOperationScope operation(this);
    return loader->CreateNewLayer(storage, flags, projection, description);
}

// On any failure *layer is null, because it is cleared before the first step that can fail and set
// again only on success. A storage that is already open gives the existing layer, so two calls can
// return the same pointer.
CGisError* CGisMain::OpenVectorLayer(const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    if (!layer) return CGisError::Error(3, u"CGisMain::OpenVectorLayer, pLayer == 0");
    for (CGeoLayer* l : m_layers) {
        CVectorGeoLayer* v = asVector(l);
        if (v && v->m_layerStorage && v->m_layerStorage->m_storageType == storage.m_storageType &&
            v->m_layerStorage->isEqual(&storage)) {
            *layer = v;
            return nullptr;
        }
    }
    *layer = nullptr;
    CLayerOperationScope operation(this);
    std::unique_ptr<CVectorLayerStorage> copy;
    std::unique_ptr<CVectorGeoLayer> created;
    try {
        // The layer keeps its storage long after this call, while the argument may be a temporary,
        // so it gets its own copy.
        copy.reset(storage.CreateCopy());
        if (!copy) return CGisError::OutOfMemory();
        // A layer bound to a database opens through the database module instead.
        if (std::unique_ptr<_tagXMLNode> metadata{copy->LoadMetadata()}) {
            CVectorGeoLayer* bound = nullptr;
            // A layer supplied here is returned as it is and is not appended to m_layers by this
            // function; the storage copy is dropped on return.
            if (CGisError* e = copy->CheckForDatabase(metadata.get(), &bound)) return e;
            if (bound) {
                *layer = bound;
                return nullptr;
            }
        }
        created = std::make_unique<CVectorGeoLayer>(this);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    // From here the storage belongs to the layer, and the layer to the unique_ptr, so the error
    // returns below leave nothing in the list.
    created->m_layerStorage = copy.release();
    auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
    if (!loader) return CGisError::Error(2, u"CGisMain::OpenVectorLayer, no vector loader");
    if (CGisError* e = loader->OpenLayer(created.get())) return e;
    if (CGisError* e = created->InitExpression()) return e;
    *layer = created.release();
    m_layers.push_back(*layer);
    return nullptr;
}

// Returns null on any failure, without the error itself. The description is copied and its offsets
// are counted on the copy, so the caller's object stays unchanged and may be freed afterwards.
CVectorGeoLayer* CGisMain::CreateTemporaryGeoLayer(const QString& name, CAttrsDescription* description)
{
    try {
        auto layer = std::make_unique<CVectorGeoLayer>(this);
        layer->m_name = CreateUniqueLayerName(name);
        if (description) {
            layer->m_attrDescription = *description;
            layer->m_attrDescription.CountDispsAndSize();
        }
        auto* storage = new CVectorLayerStorageFile();
        // No file is opened here: the storage is marked as opened by hand with a size of 1 for
        // each part, the attribute part only if a description was given.
        storage->m_bOpened = true;
        storage->m_mapFileSize = 1;
        if (description) storage->m_tabFileSize = 1;
        layer->m_layerStorage = storage;
        if (layer->InitExpression()) return nullptr;
        m_layers.push_back(layer.get());
        return layer.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An empty name falls back to a resource text and then to "Layer". "2020" becomes "_2020" because
// of its leading digit; if that is taken, "_20201" and "_20202" are tried next, with no separator
// before the number. Case does not make a name unique.
QString CGisMain::CreateUniqueLayerName(const QString& name) const
{
    QString base = name;
    if (base.isEmpty()) {
        base = CGRString(10113u);
        if (base.isEmpty()) base = u"Layer"_s;
    }
    if (base.front().isDigit() && base.front().unicode() < 0x80) base.prepend(u'_');
    if (!GetLayerByName(base)) return base;
    for (int i = 1;; ++i) {
        const QString candidate = plat::Format(u"%s%i", base, i);
        if (!GetLayerByName(candidate)) return candidate;
    }
}

// One propagation pass. m_dataChanged is cleared before the consumers run, so this pass does not
// wipe a change flagged while they refresh.
void CGisMain::InternalUpdateData()
{
    // Resets the flag on every way out, an exception included; otherwise the engine would look as
    // if it were still propagating.
    struct SGuard {
        bool& flag;
        explicit SGuard(bool& f) : flag(f) { flag = true; }
        ~SGuard() { flag = false; }
    } guard(m_inPropagation);
    // Consumers see the marks and sources while they refresh; all are cleared together after.
    m_dataChanged = false;
    for (CGeoLayer* layer : std::vector<CGeoLayer*>(m_layers)) layer->InternalUpdateData();
    // The walk uses a copy because a refresh may close frames; a frame that has left the real list
    // is skipped, as its pointer may be dead. Plug-ins below get the same check.
    for (CGisFrame* frame : std::vector<CGisFrame*>(m_frames))
        if (std::find(m_frames.begin(), m_frames.end(), frame) != m_frames.end()) frame->InternalUpdateData();
    if (m_objectAttrsPanel) m_objectAttrsPanel->InternalUpdateData();
    if (m_settings && m_settings->LayerControlHighlightLayersWithSelectedObjects) UpdateLayerControls(nullptr);
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (PluginFind(p) >= 0) p->OnInternalUpdate();
    for (CGeoLayer* layer : m_layers)
        if (CVectorGeoLayer* v = asVector(layer, true)) {
            v->m_changeMark = 0;
            v->m_changeSource = CVectorGeoLayer::NoChangeSource();
        }
}

// The originator is skipped because it started the change; null refreshes every control. Plug-ins
// are told in either case and receive the originator.
void CGisMain::UpdateLayerControls(CAbstractLayersControl* originator)
{
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls))
        if (c != originator) c->Update();
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (PluginFind(p) >= 0) p->OnLayerControlChange(originator);
}

void CGisMain::UpdateLayers()
{
    for (CGeoLayer* layer : std::vector<CGeoLayer*>(m_layers))
        if (CVectorGeoLayer* v = asVector(layer)) ReloadLayer(v, false);
    // One marked layer is enough: the pass serves all layers together, so it runs at most once
    // after all the reloads.
    for (CGeoLayer* layer : m_layers)
        if (CVectorGeoLayer* v = asVector(layer); v && v->m_changeMark) {
            InternalUpdateData();
            return;
        }
}

// At shutdown: the frames, the database module's notification, then the layers.
void CGisMain::DeleteLayersAndFrames()
{
    // Each frame unregisters itself when deleted.
    while (!m_frames.empty()) {
        CGisFrame* frame = m_frames.back();
        delete frame;
        // Guards against an endless loop: if the destructor left the frame in the list, it is
        // taken out here. Only the pointer value is compared, as the frame is already gone.
        if (!m_frames.empty() && m_frames.back() == frame) m_frames.pop_back();
    }
    // The database module hears which linked layers close.
    if (m_oracleBase) {
        // Gathered while the layers still exist, since the module receives live pointers; with no
        // linked layer it is not called.
        CGeoLayersArray linked;
        for (CGeoLayer* layer : m_layers)
            if (CVectorGeoLayer* v = asVector(layer); v && v->m_layerStorage && v->m_layerStorage->m_dbLink) linked.Add(v);
        if (!linked.isEmpty()) m_oracleBase->OnLayersClosing(&linked);
    }
    ReleaseLayers();
}
