// The engine's lists of layers, frames and layer-list controls, as far as the undo history,
// the frames and the clipboard need them.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>

using namespace Qt::StringLiterals;

CGeoLayer* CGisMain::GetLayer(int index) const
{
    return index >= 0 && index < int(m_layers.size()) ? m_layers[size_t(index)] : nullptr;
}

CGeoLayer* CGisMain::GetLayerByUID(int64_t uid) const
{
    auto it = std::lower_bound(m_layers.begin(), m_layers.end(), uid,
                               [](const CGeoLayer* l, int64_t u) { return l->m_uid < u; });
    return it != m_layers.end() && (*it)->m_uid == uid ? *it : nullptr;
}

CGeoLayer* CGisMain::GetLayerByName(const QString& name) const
{
    if (name.isEmpty()) return nullptr;
    for (CGeoLayer* l : m_layers)
        if (plat::EqualsNoCase(l->m_name, name)) return l;
    return nullptr;
}

void CGisMain::AddLayer(CGeoLayer* layer)
{
    if (!layer || GetLayerByUID(layer->m_uid) == layer) return;
    auto it = std::lower_bound(m_layers.begin(), m_layers.end(), layer->m_uid,
                               [](const CGeoLayer* l, int64_t u) { return l->m_uid < u; });
    m_layers.insert(it, layer);
}

bool CGisMain::RemoveLayer(CGeoLayer* layer)
{
    auto it = std::find(m_layers.begin(), m_layers.end(), layer);
    if (it == m_layers.end()) return false;
    m_layers.erase(it);
    return true;
}

void CGisMain::ReleaseLayers()
{
    std::vector<CGeoLayer*> layers;
    layers.swap(m_layers);
    for (CGeoLayer* l : layers) delete l;
}

void CGisMain::ClearSelection(void* owner)
{
    for (CGeoLayer* l : m_layers)
        if (l->GetType() == CGeoLayer::TYPE_VECTOR || l->GetType() == CGeoLayer::TYPE_QUERY)
            if (auto* v = dynamic_cast<CVectorGeoLayer*>(l)) v->ClearSelection(owner);
}

CGisFrame* CGisMain::GetFrameByName(const QString& name) const
{
    for (CGisFrame* f : m_frames)
        if (plat::EqualsNoCase(f->GetName(), name)) return f;
    return nullptr;
}

CGisFrame* CGisMain::GetFrameByGuid(const GUID* guid) const
{
    if (!guid || plat::IsNullGuid(*guid)) return nullptr;
    for (CGisFrame* f : m_frames)
        if (f->GetGuid() == *guid) return f;
    return nullptr;
}

CGisFrame* CGisMain::GetActiveFrame(int type) const
{
    for (CGisFrame* f : m_frames)
        if (f->IsActive()) return !type || f->GetType() == type ? f : nullptr;
    return nullptr;
}

void CGisMain::AddGisFrame(CGisFrame* frame)
{
    if (!frame || std::find(m_frames.begin(), m_frames.end(), frame) != m_frames.end()) return;
    m_frames.push_back(frame);
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->AddFrame(frame);
}

void CGisMain::OnDeleteGisFrame(CGisFrame* frame)
{
    auto it = std::find(m_frames.begin(), m_frames.end(), frame);
    if (it == m_frames.end()) return;
    m_frames.erase(it);
    for (CGisFrame* f : std::vector<CGisFrame*>(m_frames)) f->OnGisFrameClosing(frame);
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->RemoveFrame(frame);
}

void CGisMain::OnGisFrameNameChanged(CGisFrame* frame)
{
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->UpdateFrameName(frame);
}

QString CGisMain::CreateUniqueMapName(const QString& wanted) const
{
    const QString base = wanted.isEmpty() ? u"Map"_s : wanted;
    if (!GetFrameByName(base)) return base;
    for (int n = 1;; ++n) {
        const QString name = plat::Format(u"%ls (%i)", base, n);
        if (!GetFrameByName(name)) return name;
    }
}

void CGisMain::AddLayersControl(CAbstractLayersControl* control)
{
    if (control && std::find(m_layerControls.begin(), m_layerControls.end(), control) == m_layerControls.end())
        m_layerControls.push_back(control);
}

void CGisMain::RemoveLayersControl(CAbstractLayersControl* control)
{
    auto it = std::find(m_layerControls.begin(), m_layerControls.end(), control);
    if (it != m_layerControls.end()) m_layerControls.erase(it);
}

void CGisMain::InternalUpdateData()
{
    m_dataChanged = false;
    for (CGisFrame* f : std::vector<CGisFrame*>(m_frames)) f->InternalUpdateData();
}
