// The engine's lists of frames and layer-list controls, and layer removal and selection.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/layers/PanelHooks.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// Takes the layer out of the list without deleting it, unlike ReleaseLayers.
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
    // Emptied before the deletes, so a layer destructor that calls RemoveLayer finds nothing and
    // cannot disturb the loop.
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
    // The null GUID means no frame, so it does not match even a frame that carries it.
    if (!guid || plat::IsNullGuid(*guid)) return nullptr;
    for (CGisFrame* f : m_frames)
        if (f->GetGuid() == *guid) return f;
    return nullptr;
}

CGisFrame* CGisMain::GetActiveFrame(int type) const
{
    // The first active frame decides: if its type differs, the answer is null without looking
    // further. Type 0 accepts any.
    for (CGisFrame* f : m_frames)
        if (f->IsActive()) return !type || f->GetType() == type ? f : nullptr;
    return nullptr;
}

void CGisMain::AddGisFrame(CGisFrame* frame)
{
    if (!frame || std::find(m_frames.begin(), m_frames.end(), frame) != m_frames.end()) return;
    m_frames.push_back(frame);
    // Loops over a copy, since a control may register or unregister others while being told.
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->AddFrame(frame);
    if (m_searchPanel) m_searchPanel->AddFrame(frame);
}

// Called from ~CGisFrame. An unlisted frame is ignored, which covers one deleted by
// CreateGisFrameFromXML after a failed import.
void CGisMain::OnDeleteGisFrame(CGisFrame* frame)
{
    auto it = std::find(m_frames.begin(), m_frames.end(), frame);
    if (it == m_frames.end()) return;
    // Removed first, so lookups made by the callbacks below no longer return the dying frame.
    m_frames.erase(it);
    for (CGisFrame* f : std::vector<CGisFrame*>(m_frames)) f->OnGisFrameClosing(frame);
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->RemoveFrame(frame);
    if (m_searchPanel) m_searchPanel->DeleteFrame(frame);
    // An earlier plug-in's callback may unload another that is still in the copy, hence the
    // PluginFind test.
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (PluginFind(p) >= 0) p->OnGisFrameClosed(frame->GetType(), frame);
}

void CGisMain::OnGisFrameActivate(CGisFrame* frame, bool active)
{
    if (!frame) return;
    // The frame goes first so that controls see IsActive already changed.
    frame->OnFrameActivate(active);
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->OnFrameActivate(frame, active);
}

void CGisMain::OnGisFrameNameChanged(CGisFrame* frame)
{
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->UpdateFrameName(frame);
}

// "Map 3" taken gives "Map 4"; "Map3" gives "Map3 1".
QString CGisMain::CreateUniqueMapName(const QString& wanted) const
{
    QString name = wanted;
    if (name.isEmpty()) {
        name = CGRString(10134u);
        if (name.isEmpty()) name = u"Map"_s;
    }
    if (!GetFrameByName(name)) return name;
    qsizetype digits = name.size();
    while (digits > 0 && name[digits - 1].isDigit() && name[digits - 1].unicode() < 0x80) --digits;
    int number = 0;
    // A number counts only after a space. "Map 12" splits into "Map" and 12, so the search starts
    // at "Map 13"; "12" alone gives "12 1".
    if (digits < name.size() && digits > 0 && name[digits - 1] == u' ') {
        // toInt returns 0 for a number too large for int, and counting then starts at 1.
        number = name.mid(digits).toInt();
        name.truncate(digits - 1);
    }
    for (int n = number + 1;; ++n) {
        const QString candidate = plat::Format(u"%s %i", name, n);
        if (!GetFrameByName(candidate)) return candidate;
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
