// The renderer over QPainter: objects with their styles, fills from the brush caches, symbols,
// the layout page, the grid, the clip and thick outlines, painted straight into the target.
#pragma once
#include "render/VectorRenderer.h"
#include "render/text/TextLayout.h"

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QStringList>
#include <memory>

class CMapSettings;
class CVectorObjectStyle;
class CVectorPrimitive;
class CStyleCatalogElementFill;
class CStyleCatalogElementSymbol;
class QPainter;

struct SVRRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct SVRRectF {
    float x = 0, y = 0, width = 0, height = 0;
};

class CGisFrame;
class CVectorObject;
class CVectorObjIndex;
class CVectorMapLayer;

class CVectorRendererGDIPlus : public CVectorRenderer {
public:
    CVectorRendererGDIPlus();
    ~CVectorRendererGDIPlus() override;

    CGisError* CalcTextPrimitive(CTextPrimitive* text) override;
    CTextLayout& GetTextLayout() { return m_textLayout; }
    // The four screen corners of a text with the entry's re-style; with displacement through
    // the transformer's displacement.
    bool CalcTextRectangle(CTextPrimitive* text, C2DPoint corners[4], bool withDisplacement,
                           SVectorRendererParams* params) override;

    CGisError* SetTargetSize(int width, int height, bool keepContents) override;
    CGisError* DrawObject(CVectorObject* object, SVectorRendererParams* params) override;
    void DrawTargetObject(CVectorObject* object, SVectorRendererParams* params) override;
    bool SetClipRect(const RECT* r, bool reset, CVectorObject* clipRegion, CVectorTransformer* t) override;
    void ClearAnyCache() override;
    // The brush textures every renderer of the process shares.
    static void ClearSharedCaches();

    // The current clip as rectangles (x, y, width, height int32 each) into out; matrix (six
    // floats) receives the world transform. Returns the number of rectangles.
    int GetClipRegionRects(CGrowBuffer* out, float* matrix);
    void DrawLayout(CVectorTransformer* t, CMapSettings* s);
    void DrawLayoutPageBorders(CVectorTransformer* t, CMapSettings* s);
    void DrawGrid(CMapSettings* s, double X, double Y, double zoom, double step, const RECT* r);
    // The label of the grid crossing (c, g): layout millimetres, or map units (swapped with arrows).
    static QString FormatGridLabel(bool layout, bool swapCoordinates, double c, double g);

    // Small primitives of the attribute table. A bitmap is a Qt resource path of the caller.
    QImage* DDLoadBitmap(const QString& resourcePath);
    void DDDestroyBitmap(QImage* bitmap) { delete bitmap; }
    void DDDrawBitmap(QImage* bitmap, const SVRRect& source, const CVectorPoint& p1, const CVectorPoint& p2,
                      CVectorTransformer* t);
    void DDFillRectangle(const CVectorPoint& p1, const CVectorPoint& p2, CVectorTransformer* t, uint32_t colour);
    void DDDrawRectangle(const CVectorPoint& p1, const CVectorPoint& p2, CVectorTransformer* t, uint32_t colour,
                         float width, double lineWidthCoeff);
    // A font of em size size x the frame's zoom in pixels (an unknown face: sans-serif); null
    // when it cannot be made. The handle is deleted with DDDeleteFont.
    // Replaces an attribute field at the start of text ("#(" column name or number ")") by the
    // object's value, setting the entry's AttributesUsedInDrawing; false when nothing was replaced.
    static bool SubstituteAttributeField(QString& text, CVectorMapLayer* entry, CVectorObjIndex* index);
    // The lines of a label value: split at line feeds, carriage returns and spaces trimmed.
    static QStringList SplitLabelText(const QString& value);
    void* DDCreateFont(const wchar_t* face, float size, int style, CGisFrame* frame);
    void DDDeleteFont(void* font);
    void DDMeasureString(const QString& s, void* font, SVRRectF& out);
    // Drawn into the rectangle from p1 to p2; with ellipsis cut with an ellipsis character.
    void DDDrawString(const QString& s, void* font, uint32_t colour, const CVectorPoint& p1, const CVectorPoint& p2,
                      CVectorTransformer* t, bool ellipsis);

    // Adds to path the outline of the line at halfWidth pixels on both sides; a closed line
    // passes its n points and the closing point after them.
    void AddThickLineOutline(const C2DPointF* points, int n, float halfWidth, bool closed, QPainterPath& path,
                             const SVectorRendererParams* params);

    QPainter* GetPainter() const { return m_painter.get(); }

    // Brushes of the three caches (hatch 0..52, pattern 0..165, catalog fill images).
    QBrush GetHatchBrush(uint32_t fg, uint32_t bg, uint32_t style);
    QBrush GetPatternBrush(uint32_t fg, uint32_t bg, uint32_t index);
    QBrush GetTextureBrush(uint32_t fg, uint32_t bg, const CStyleCatalogElementFill* fill);
    // The checkerboard of highlighted objects.
    static QBrush GetCheckerboardBrush();
    // The shared pattern image: 16 tiles of 32 x 32 per row, 166 tiles.
    static const QImage& GetPatternBitmap();
    static QImage MakeHatchTile(uint32_t style, uint32_t fg, uint32_t bg);

protected:
    void OnTargetReleasing() override;
    void OnTargetReady() override;

    // Labels and thematic classes of one object.
    void LabelObject(CVectorObject* object, SVectorRendererParams* params);
    void PreprocessThematicLayerObject(CVectorObject* object, SVectorRendererParams* params);
    void PostprocessThematicLayerObject(CVectorObject* object, SVectorRendererParams* params);

private:
    CGisError* DrawPointPrimitive(CVectorObject* object, CVectorPrimitive* p, const CVectorObjectStyle* style,
                                  SVectorRendererParams* params);
    CGisError* DrawPolylinePrimitive(CVectorObject* object, CVectorPrimitive* p, const CVectorObjectStyle* style,
                                     SVectorRendererParams* params);
    CGisError* DrawPolygonPrimitive(CVectorObject* object, CVectorPrimitive* p, const CVectorObjectStyle* style,
                                    SVectorRendererParams* params);
    void FillPolygon(const QPainterPath& path, const C2DPointF& first, const CVectorObject* object,
                     const CVectorObjectStyle* style, SVectorRendererParams* params);
    void DrawEmbeddedFrame(CVectorObject* object, CVectorPrimitive* p, const QPainterPath& path, const C2DPointF& first,
                           const QRectF& box, SVectorRendererParams* params);
    CGisError* DrawTextPrimitive(CVectorObject* object, CVectorPrimitive* p, SVectorRendererParams* params);
    // A copy of params with the own entry and transformer for labels and symbols.
    SVectorRendererParams OwnTextParams(const SVectorRendererParams* params, uint32_t flags);
    // Draws text (not owned) through the own text object.
    void DrawOwnText(CTextPrimitive* text, SVectorRendererParams* copy);
    void DrawNodes(const C2DPointF* points, int count, int size, uint32_t colour);
    QPen MakePen(uint32_t colour, double width) const;
    void ApplyQuality();

    CTextLayout m_textLayout;
    std::unique_ptr<CVectorObject> m_ownTextObject;
    std::unique_ptr<QPainter> m_painter;
    // Colour substitution of the symbol being drawn (key colour -> object colour).
    uint32_t m_substFrom[2] = {0, 0};
    uint32_t m_substTo[2] = {0, 0};
    int m_substCount = 0;
    bool m_objectReplaced = false;
};
