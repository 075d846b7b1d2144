// A map without a window for the console tools, previews and tests: the map frame's own logic
// with a few conveniences (entries added directly, an extent shown whole, a full drawing).
#pragma once
#include "mapview/PlainMap.h"

class CVectorRendererGDIPlus;

class CWindowlessMap : public CPlainMap {
public:
    explicit CWindowlessMap(CGisMain* gis);

    // Takes ownership; the first added is drawn at the bottom. Layer controls are not told.
    void AddEntry(CMapLayer* entry);
    CMapLayer* GetEntry(int i) const { return GetLayer(i); }
    int GetEntryCount() const { return GetLayersCount(); }

    CGisError* SetTargetSize(int width, int height) { return CPlainMap::SetTargetSize(width, height, false); }
    // (x, y) is the map point of the target's top-left corner, zoom pixels per map unit; nothing
    // is drawn.
    void SetViewPosition(double x, double y, double zoom) override;
    // Widens the extent about its centre to the target's aspect ratio and shows it whole.
    void ShowExtent(double minx, double miny, double maxx, double maxy);
    // A full drawing of the renderer target (no overlays, no window).
    CGisError* Draw() { return InternalDraw(nullptr, false); }
    // Milliseconds the last drawing took.
    double GetLastDrawTimeMs() const { return GetLastDrawTime() / 1000.0; }

    // A fixed line width factor (tests); 0 returns to the map's own.
    void SetLineWidthCoeff(double k) { m_fixedLineWidthCoeff = k; }
    double GetLineWidthCoeff() const override
    {
        return m_fixedLineWidthCoeff > 0 ? m_fixedLineWidthCoeff : CPlainMap::GetLineWidthCoeff();
    }

    CVectorRendererGDIPlus* GetRenderer() const;
    // Takes ownership; the target keeps its size.
    void SetRenderer(CVectorRendererGDIPlus* renderer);
    CVectorTransformer* GetTransformer() const { return GetBaseTransformer(); }
    // The selection rectangle in target pixels, as the overlay pass leaves it.
    void SetSelectionBox(double left, double top, double right, double bottom)
    {
        m_selectionBoxValid = true;
        m_selLeft = left, m_selTop = top, m_selRight = right, m_selBottom = bottom;
    }

private:
    double m_fixedLineWidthCoeff = 0;
};
