// Preview swatches of combined styles (point, line, polygon, text and the two placeholders),
// drawn through a private map without a window and copied to a painter.
#pragma once
#include <cstdint>
#include <memory>

class CGisMain;
class CTextPrimitive;
class CVectorGeoLayer;
class CVectorMapLayer;
class CVectorObject;
class CVectorObjectStyleAdvanced;
class CWindowlessMap;
class QPainter;
class QPalette;

class CAVOSRenderer {
public:
    enum : int { KIND_POINT = 1, KIND_LINE = 2, KIND_POLYGON = 4, KIND_TEXT = 8, KIND_MIXED = 0x8000,
                 KIND_MISSING = 0x8001 };

    uint32_t m_normalBackground = 0xFFFFFFFF;
    uint32_t m_selectedBackground = 0xFF3399FF;
    bool m_textPreview = true;
    int32_t m_width = 1;
    int32_t m_height = 1;
    // Pixels per map unit of the drawing; 0: the private map's target scale serves as the zoom.
    double m_zoom = 0;

    // The engine's default map settings (gis null: the running engine's); the two background
    // colours from the palette's Base and Highlight roles.
    explicit CAVOSRenderer(CGisMain* gis = nullptr);
    CAVOSRenderer(const CAVOSRenderer&) = delete;
    CAVOSRenderer& operator=(const CAVOSRenderer&) = delete;
    virtual ~CAVOSRenderer();

    // Draws the swatch of one kind of the style and copies it to dc at (x, y).
    void Draw(const CVectorObjectStyleAdvanced* style, int kind, QPainter* dc, int x, int y, bool selected);

    CWindowlessMap* GetMap() const { return m_map.get(); }
    // The data layer of the preview's map layer and of its sample object (its catalog serves
    // the layer-catalog styles); null returns to the own sample layer.
    void SetDataLayer(CVectorGeoLayer* layer);
    CVectorGeoLayer* GetDataLayer() const;
    CVectorGeoLayer* GetSampleLayer() const { return m_layer.get(); }

private:
    std::unique_ptr<CVectorGeoLayer> m_layer;
    std::unique_ptr<CWindowlessMap> m_map;
    CVectorMapLayer* m_entry = nullptr;  // owned by the map
    std::unique_ptr<CVectorObject> m_object;
    std::unique_ptr<CTextPrimitive> m_text;

    void SetGeometry(int type, std::initializer_list<double> xy);
};
