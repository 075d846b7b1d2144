// The renderer: it owns the target image, walks a vector map layer's objects, loads them in
// batches and hands each to the drawing of one object. The drawing itself is the QPainter
// renderer's (CVectorRendererGDIPlus).
#pragma once
#include "model/geometry/Point2D.h"
#include "platform/win/WinTypes.h"
#include "render/VectorRendererParams.h"

#include <QImage>
#include <cstdint>
#include <memory>

class CGisError;
class CGisFrame;
class CGisMain;
class CGrowBuffer;
class CLayerExpressionParseData;
class CMapSettings;
class CRendererMap;
class CTextPrimitive;
class CVectorGeoLayer;
class CVectorMapLayer;
class CVectorObject;
class CVectorObjIndex;
class CVectorTransformer;
class QPainter;
struct C2DPoint;

// Layout of the target's pixels: top-down rows of B, G, R, A bytes (32 bits per pixel).
struct STargetFormat {
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerLine = 0;
    int m_bitsPerPixel = 32;
    bool m_topDown = true;
};

// Parts the renderer takes from subsystems built elsewhere. Unset: nothing is done.
struct SVectorRendererHooks {
    // The label or thematic expression of a layer parsed for a drawing; null when it does not parse.
    static CLayerExpressionParseData* (*sm_parseExpression)(CVectorGeoLayer* layer, const QString& text);
    // The thematic expression of a thematic entry (kind 4).
    static QString (*sm_thematicExpression)(const CVectorMapLayer* entry);
    static void (*sm_freeParseData)(CLayerExpressionParseData* data);
    // Thematic classes and labels of one object.
    static void (*sm_preprocessThematic)(CVectorObject* object, SVectorRendererParams* params);
    static void (*sm_postprocessThematic)(CVectorObject* object, SVectorRendererParams* params);
    static void (*sm_labelObject)(CVectorObject* object, SVectorRendererParams* params);
    // The line-style interpreter: one part of a line (or a closed ring) drawn with a catalog
    // line's program. Unset: catalog lines are drawn plain in Color1.
    // The class of a thematic entry's object for its expression value: the class index
    // (-1 none), its style and its text symbol (drawn when display is set). The thematic entry
    // fills it.
    struct SThematicClass {
        const class CVectorObjectStyle* m_style = nullptr;
        CTextPrimitive* m_symbol = nullptr;
        bool m_display = false;
    };
    static int (*sm_thematicClass)(CVectorMapLayer* entry, const class CValue& value, SThematicClass* out);
    static CTextPrimitive* (*sm_thematicClassSymbol)(CVectorMapLayer* entry, int index);
    static void (*sm_drawStyledLine)(class CVectorRendererGDIPlus* renderer, const C2DPointF* points, int count,
                                     bool closed, uint32_t color1, uint32_t color2, double width,
                                     const class CStyleCatalogElementLine* element, SVectorRendererParams* params);
};

class CVectorRenderer {
public:
    CVectorRenderer();
    CVectorRenderer(const CVectorRenderer&) = delete;
    CVectorRenderer& operator=(const CVectorRenderer&) = delete;
    virtual ~CVectorRenderer();

    // ---- Text layout -----------------------------------------------------------------------
    // Lays a text out: each line's relative width and the text box, in map units.
    virtual CGisError* CalcTextPrimitive(CTextPrimitive* text) = 0;
    // The four screen corners of a laid-out text for the drawing parameters; false when no
    // rectangle results.
    virtual bool CalcTextRectangle(CTextPrimitive* text, C2DPoint corners[4], bool exact, SVectorRendererParams* params)
    {
        return false;
    }

    // ---- Target ----------------------------------------------------------------------------
    virtual CGisError* SetTargetSize(int width, int height, bool keepContents);
    void SetQuality(int quality) { m_quality = quality; }
    int GetQuality() const { return m_quality; }
    int GetTargetWidth() const { return m_target.width(); }
    int GetTargetHeight() const { return m_target.height(); }
    const QImage& GetTargetImage() const { return m_target; }
    uint8_t* GetTargetBuffer() { return m_target.isNull() ? nullptr : m_target.bits(); }
    STargetFormat DescribeTargetFormat() const;
    // Copies the target (r null) or its rectangle r to the same place, shifted by (x, y).
    void DrawToDC(QPainter* painter, const RECT* r) { DrawToDCAt(painter, r, 0, 0); }
    void DrawToDCAt(QPainter* painter, const RECT* r, int x, int y);
    void MoveTarget(int dx, int dy);
    void EraseBackground(uint32_t argb, const RECT* r);
    // The pixel at (x, y) as un-premultiplied ARGB; 0 outside.
    uint32_t GetPixel(int x, int y) const;

    // ---- Layers ----------------------------------------------------------------------------
    void InitRendererParams(SVectorRendererParams* params, CRendererMap* map, CVectorMapLayer* entry,
                            CVectorTransformer* transformer, const RECT* r);
    CGisError* DrawVectorLayer(CRendererMap* map, CVectorMapLayer* entry, CVectorTransformer* transformer, const RECT* r);
    bool TestIfWeNeedToDrawRestyledText(CVectorObject* object, SVectorRendererParams* params);

    // ---- Drawing (the QPainter renderer) ----------------------------------------------------
    virtual CGisError* DrawObject(CVectorObject* object, SVectorRendererParams* params) { return nullptr; }
    virtual void DrawTargetObject(CVectorObject* object, SVectorRendererParams* params) {}
    virtual bool SetClipRect(const RECT* r, bool reset, CVectorObject* clipRegion, CVectorTransformer* t)
    {
        return true;
    }
    virtual void ClearAnyCache() {}

    // Clips a closed polygon to an axis-parallel rectangle; out receives C2DPointF points.
    static int IntersectPolygonAndRect(const C2DPointF* points, int n, const C2DPointF& min, const C2DPointF& max,
                                       CGrowBuffer* out);

    // Line width in pixels of a stored width word (the three units in one value).
    double GetRealLineWidth(float stored, const SVectorRendererParams* params) const;

    // Drawings of layers whose last batch load failed (a warning is logged once per layer).
    bool HasLoadFailureLogged(int64_t layerUid) const;

    // Layers drawn in block order take their candidates from the layer's box index (true) or
    // walk every index block (false); both draw the same pixels.
    void SetCullByBoxIndex(bool on) { m_cullByBoxIndex = on; }

protected:
    QImage m_target;
    int m_quality = 1;
    int m_symbolDepth = 0;
    float m_patternOffsetX = 0, m_patternOffsetY = 0;
    std::unique_ptr<CVectorMapLayer> m_ownEntry;
    std::unique_ptr<CVectorTransformer> m_ownTransformer;
    CGrowBuffer* m_ownPoints = nullptr;
    CGrowBuffer* m_ownParts = nullptr;
    std::vector<int64_t> m_failedLoads;
    bool m_cullByBoxIndex = true;

    // Called around every replacement of the target image.
    virtual void OnTargetReleasing() {}
    virtual void OnTargetReady() {}
};
