/*
 * Drives a map without a window: entries go straight into the layer list, and the view is a
 * top-left map point with a scale. The target needs a size before an extent is shown, since the
 * scale comes from it.
 */
#include "mapview/WindowlessMap.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "mapview/MapLayer.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"

CWindowlessMap::CWindowlessMap(CGisMain* gis)
    : CPlainMap(gis, gis ? gis->CreateMapSettings() : new CMapSettings, QString())
{
}

void CWindowlessMap::AddEntry(CMapLayer* entry)
{
    if (entry) m_layers.push_back(entry);
}

void CWindowlessMap::SetViewPosition(double x, double y, double zoom)
{
    m_viewX = x;
    m_viewY = y;
    m_viewScale = zoom;
    m_realScale = zoom;
    GetBaseTransformer()->SetViewPosition(x, y, zoom);
}

void CWindowlessMap::ShowExtent(double minx, double miny, double maxx, double maxy)
{
    const double w = GetTargetWidth(), h = GetTargetHeight();
    double ew = maxx - minx, eh = maxy - miny;
    // A point or an inverted extent gets a width of 1. For a 200 by 100 target, an extent of 0..10
    // both ways has ew widened to 20, which gives the view (-5, 10) at scale 10.
    if (!(ew > 0)) ew = 1;
    if (!(eh > 0)) eh = ew * h / w;
    const double cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
    // Widen the narrower direction to the image's aspect ratio.
    if (ew / eh < w / h) ew = eh * w / h;
    else eh = ew * h / w;
    SetViewPosition(cx - ew / 2, cy + eh / 2, w / ew);
}

CVectorRendererGDIPlus* CWindowlessMap::GetRenderer() const
{
    return dynamic_cast<CVectorRendererGDIPlus*>(m_renderer);
}

void CWindowlessMap::SetRenderer(CVectorRendererGDIPlus* renderer)
{
    if (!renderer) return;
    // Read before the old renderer is deleted, so that the new one can take over the size.
    const int w = GetTargetWidth(), h = GetTargetHeight();
    delete m_renderer;
    m_renderer = renderer;
    m_renderer->SetTargetSize(w > 0 ? w : 1, h > 0 ? h : 1, false);
}
