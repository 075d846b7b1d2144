// A map without a window: its entries drawn in list order into a renderer's target at one
// view, with the map's drawing order (background, clip, layout page, layers, page borders).
// The render tool, previews and tests draw through it until the map frame does.
#pragma once
#include "render/RendererMap.h"

#include <QElapsedTimer>
#include <memory>
#include <vector>

class CGisError;
class CGrowBuffer;
class CMapLayer;
class CMapSettings;
class CVectorRendererGDIPlus;
class CVectorTransformer;

class CWindowlessMap : public CRendererMap {
public:
    explicit CWindowlessMap(CGisMain* gis);
    ~CWindowlessMap() override;
    CWindowlessMap(const CWindowlessMap&) = delete;
    CWindowlessMap& operator=(const CWindowlessMap&) = delete;

    CGisMain* GetGisMain() const override { return m_gis; }
    CMapSettings* GetMapSettings() const override { return m_settings.get(); }
    double GetZoom() const override;
    double GetLineWidthCoeff() const override { return m_lineWidthCoeff; }
    // FramesRedraw 0: always; a map without a window is never the active one, so 1 and the
    // rest: never.
    bool CanDrawFramesNow() const override;
    void SetLineWidthCoeff(double k) { m_lineWidthCoeff = k; }

    // Takes ownership of the entry; the first added is drawn at the bottom.
    void AddEntry(CMapLayer* entry);
    int GetEntryCount() const { return int(m_entries.size()); }
    CMapLayer* GetEntry(int i) const { return m_entries[size_t(i)].get(); }

    CGisError* SetTargetSize(int width, int height);
    // (x, y) is the map point of the target's top-left corner, zoom pixels per map unit.
    void SetViewPosition(double x, double y, double zoom);
    // Widens the extent about its centre to the target's aspect ratio and shows it whole.
    void ShowExtent(double minx, double miny, double maxx, double maxy);

    // A full drawing; the first error of a layer is returned after all layers are drawn.
    CGisError* Draw();
    // Milliseconds the last Draw took.
    double GetLastDrawTime() const { return m_lastDrawTime; }

    CVectorRendererGDIPlus* GetRenderer() const { return m_renderer.get(); }
    // Takes ownership; the target keeps its size.
    void SetRenderer(CVectorRendererGDIPlus* renderer);
    CVectorTransformer* GetTransformer() const { return m_transformer.get(); }

private:
    CGisMain* m_gis;
    std::unique_ptr<CMapSettings> m_settings;
    std::unique_ptr<CVectorRendererGDIPlus> m_renderer;
    CGrowBuffer* m_points = nullptr;
    CGrowBuffer* m_parts = nullptr;
    std::unique_ptr<CVectorTransformer> m_transformer;
    std::vector<std::unique_ptr<CMapLayer>> m_entries;
    double m_lineWidthCoeff = 1.0;
    double m_lastDrawTime = 0;
};
