#include "mapview/WindowlessMap.h"

#include "core/settings/MapSettings.h"
#include "foundation/base/GrowBuffer.h"
#include "mapview/MapLayer.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"

#include <cmath>

CWindowlessMap::CWindowlessMap(CGisMain* gis) : m_gis(gis)
{
    m_settings = std::make_unique<CMapSettings>();
    m_renderer = std::make_unique<CVectorRendererGDIPlus>();
    m_renderer->SetQuality(m_settings->VectorRenderingQuality);
    m_points = new CGrowBuffer(32768, 32768);
    m_parts = new CGrowBuffer(8192, 8192);
    m_transformer = std::make_unique<CVectorTransformer>(m_points, m_parts);
}

CWindowlessMap::~CWindowlessMap()
{
    m_entries.clear();
    m_transformer.reset();
    m_points->Release();
    m_parts->Release();
}

double CWindowlessMap::GetZoom() const
{
    return m_transformer->GetZoom();
}

bool CWindowlessMap::CanDrawFramesNow() const
{
    return m_settings->FramesRedraw == 0;
}

void CWindowlessMap::SetRenderer(CVectorRendererGDIPlus* renderer)
{
    if (!renderer) return;
    const int w = m_renderer->GetTargetWidth(), h = m_renderer->GetTargetHeight();
    m_renderer.reset(renderer);
    m_renderer->SetTargetSize(w, h, false);
}

void CWindowlessMap::AddEntry(CMapLayer* entry)
{
    if (entry) m_entries.emplace_back(entry);
}

CGisError* CWindowlessMap::SetTargetSize(int width, int height)
{
    return m_renderer->SetTargetSize(width, height, false);
}

void CWindowlessMap::SetViewPosition(double x, double y, double zoom)
{
    m_transformer->SetViewPosition(x, y, zoom);
}

void CWindowlessMap::ShowExtent(double minx, double miny, double maxx, double maxy)
{
    const double w = m_renderer->GetTargetWidth(), h = m_renderer->GetTargetHeight();
    double ew = maxx - minx, eh = maxy - miny;
    if (!(ew > 0)) ew = 1;
    if (!(eh > 0)) eh = ew * h / w;
    const double cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
    // Widen the narrower direction to the image's aspect ratio.
    if (ew / eh < w / h) ew = eh * w / h;
    else eh = ew * h / w;
    SetViewPosition(cx - ew / 2, cy + eh / 2, w / ew);
}

CGisError* CWindowlessMap::Draw()
{
    QElapsedTimer clock;
    clock.start();
    CMapSettings* s = m_settings.get();
    m_renderer->SetQuality(s->VectorRenderingQuality);
    m_renderer->EraseBackground(s->Layout ? s->LayoutBackgroundColor : s->BackgroundColor, nullptr);
    m_renderer->SetClipRect(nullptr, true, nullptr, nullptr);
    if (s->Layout) m_renderer->DrawLayout(m_transformer.get(), s);
    const double N = s->TargetDPI / (GetRealScale() * 0.0254);
    CGisError* first = nullptr;
    for (auto& entry : m_entries) {
        const bool inRange = N >= entry->m_minimalDisplayScale &&
                             (entry->m_maximalDisplayScale == 0 || N <= entry->m_maximalDisplayScale);
        entry->m_visibleInLastDraw = entry->m_show && inRange;
        if (!entry->m_visibleInLastDraw) continue;
        if (entry->m_kind != CMapLayer::KIND_VECTOR && entry->m_kind != CMapLayer::KIND_THEMATIC) continue;
        CGisError* e = m_renderer->DrawVectorLayer(this, static_cast<CVectorMapLayer*>(entry.get()), m_transformer.get(),
                                                   nullptr);
        if (e && !first) first = e;
    }
    if (s->Layout) m_renderer->DrawLayoutPageBorders(m_transformer.get(), s);
    // The grid needs the map's step choice, which the map frame makes.
    m_lastDrawTime = double(clock.nsecsElapsed()) / 1e6;
    return first;
}
