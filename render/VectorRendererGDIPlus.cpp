/*
 * Draws one vector object at a time onto the target image with a QPainter that lives as long as
 * that image. DrawObject chooses the style for each primitive and passes it to the point,
 * polyline, polygon or text drawing, with thematic work before and after and labels last. Symbols
 * and embedded frames call back into the same renderer, so the painter state, the own transformer,
 * the loader state and the nesting depth are saved and restored around them. If an embedded frame
 * causes the object to be replaced in memory, m_objectReplaced makes the callers stop before they
 * touch the old one.
 */
#include "render/VectorRendererGDIPlus.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/GisFrameSettings.h"
#include "model/store/VectorLoader.h"
#include "core/settings/MapSettings.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/LayoutFramePart.h"
#include "model/proj/VectorTransformer.h"
#include "render/RendererMap.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QColor Argb(uint32_t c)
{
    // The QColor constructor that takes a plain QRgb ignores alpha, so fromRgba is needed to keep
    // transparency.
    return QColor::fromRgba(c);
}

QPolygonF Polygon(const C2DPointF* pts, int n)
{
    QPolygonF poly;
    poly.reserve(n);
    for (int i = 0; i < n; ++i) poly.append(QPointF(pts[i].x, pts[i].y));
    return poly;
}

const CStyleCatalog* LayerCatalog(const CVectorObject* object)
{
    // Objects without a layer have no catalog of their own, and the lookups then treat the element
    // as missing.
    return object && object->m_layer ? object->m_layer->PeekStyleCatalog() : nullptr;
}

const CStyleCatalog* StandardCatalog(const SVectorRendererParams* params)
{
    // A map in the parameters decides which main object is asked; the global one serves only
    // drawings without a map.
    CGisMain* gis = params && params->m_map ? params->m_map->GetGisMain() : CGisMain::GetGisMain();
    return gis ? gis->GetStandardStyleCatalog() : nullptr;
}

// Element lookups: an index outside the catalog (a huge unsigned word too) is missing.
template <class T, class F>
T* Element(const CStyleCatalog* catalog, uint32_t index, int count, F get)
{
    // The callbacks dereference the catalog, so get may run only after both checks have passed.
    if (!catalog || index >= uint32_t(count)) return nullptr;
    return get(int(index));
}

// The private copy of a user element (type 255) of the combined style handed in the parameters.
CStyleCatalogElement* UserElement(const SVectorRendererParams* params, int ref)
{
    // The cast is unchecked: whoever sets m_userStyles must point it at a
    // CVectorObjectStyleAdvanced.
    const auto* style = params ? static_cast<const CVectorObjectStyleAdvanced*>(params->m_userStyles) : nullptr;
    return style ? style->m_refs[ref].m_copy.get() : nullptr;
}

// The catalog line of a line or outline style: 2 the standard catalog, 3 the layer's own, 255
// the user element of the parameters (ref names which); any other type or an index outside the
// catalog: none.
const CStyleCatalogElementLine* LineElement(const CVectorObject* object, uint32_t type, uint32_t value,
                                            const SVectorRendererParams* params, int ref)
{
    // A user element of another kind yields null here and is treated like a missing one.
    if (type == CVectorObjectStyleAdvanced::TYPE_USER_CATALOG)
        return dynamic_cast<const CStyleCatalogElementLine*>(UserElement(params, ref));
    const CStyleCatalog* catalog = type == 2 ? StandardCatalog(params) : type == 3 ? LayerCatalog(object) : nullptr;
    return Element<CStyleCatalogElementLine>(catalog, value, catalog ? catalog->GetLineCount() : 0,
                                             [&](int i) { return catalog->GetLineStyle(i); });
}

}  // namespace

CVectorRendererGDIPlus::CVectorRendererGDIPlus() : m_ownTextObject(std::make_unique<CVectorObject>())
{
    m_ownTextObject->m_primitives.resize(1);
    m_ownTextObject->m_primitives[0].m_type = CVectorPrimitive::TYPE_TEXT;
    // The base constructor could not reach this override, so the painter for its 1 x 1 image is
    // made here.
    OnTargetReady();
}

CVectorRendererGDIPlus::~CVectorRendererGDIPlus()
{
    // The base destructor can no longer reach the override, so the painter is ended here while
    // m_target still exists.
    OnTargetReleasing();
}

CGisError* CVectorRendererGDIPlus::CalcTextPrimitive(CTextPrimitive* text)
{
    return m_textLayout.CalcTextPrimitive(text);
}

// Calling this twice does no harm, because the pointer is empty after the first call.
void CVectorRendererGDIPlus::OnTargetReleasing()
{
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
}

void CVectorRendererGDIPlus::OnTargetReady()
{
    if (m_target.isNull()) return;
    // A new painter starts with Qt's default state: render hints have to be set again, and a clip
    // set on the former painter is gone.
    m_painter = std::make_unique<QPainter>(&m_target);
    ApplyQuality();
}

CGisError* CVectorRendererGDIPlus::SetTargetSize(int width, int height, bool keepContents)
{
    return CVectorRenderer::SetTargetSize(width, height, keepContents);
}

// SetQuality only stores its number; the painter sees it when this runs. Qualities 1 and 2 are
// smooth, other values draw without antialiasing.
void CVectorRendererGDIPlus::ApplyQuality()
{
    if (!m_painter) return;
    const bool smooth = m_quality == 1 || m_quality == 2;
    m_painter->setRenderHint(QPainter::Antialiasing, smooth);
    m_painter->setRenderHint(QPainter::TextAntialiasing, smooth);
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// Qt draws a pen of width 0 as a one-pixel line at any transform, so a stored width of 0 still
// shows. The flat cap ends a line exactly at its last point.
QPen CVectorRendererGDIPlus::MakePen(uint32_t colour, double width) const
{
    QPen pen(Argb(colour));
    pen.setWidthF(width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// The size is half the side of the square: 3 gives a 6 x 6 pixel mark centred on the point.
void CVectorRendererGDIPlus::DrawNodes(const C2DPointF* points, int count, int size, uint32_t colour)
{
    if (!m_painter || (colour >> 24) == 0) return;
    for (int i = 0; i < count; ++i)
        m_painter->fillRect(QRectF(points[i].x - size, points[i].y - size, 2.0 * size, 2.0 * size), Argb(colour));
}

// ---- Objects -------------------------------------------------------------------------------

CGisError* CVectorRendererGDIPlus::DrawObject(CVectorObject* object, SVectorRendererParams* params)
{
    if (!object || !params || !params->m_entry || !m_painter) return nullptr;
    // The owner's callback returns true when it has drawn the object completely; on false the
    // normal drawing below takes over.
    if ((object->m_objectFlags & CVectorObject::FLAG_OWNER_DRAWN) && SObjectModelHooks::sm_ownerDraw &&
        SObjectModelHooks::sm_ownerDraw->OnDrawOwnerDrawObject(object, this, params))
        return nullptr;
    CVectorMapLayer* entry = params->m_entry;
    // True for parts of a point symbol, which are neither classified nor labelled.
    const bool own = entry == m_ownEntry.get();
    if (params->m_thematicParseData && !own) {
        if (SVectorRendererHooks::sm_preprocessThematic) SVectorRendererHooks::sm_preprocessThematic(object, params);
        else PreprocessThematicLayerObject(object, params);
    }
    params->m_controlPoints = 0;
    // False while a symbol's parts are drawn, so m_objectIndex keeps naming the map object that
    // the symbol belongs to.
    const bool foreign = params->m_transformer != m_ownTransformer.get();
    const int count = object->GetPrimitivesCount();
    for (int i = 0; i < count; ++i) {
        CVectorPrimitive* p = object->GetPrimitive(i);
        const uint32_t bit = uint32_t(p->m_type) & 15;
        if (!bit || !(entry->m_objectTypesToDraw & bit)) continue;
        // The style stays a pointer into the entry or the object, so neither may go away or change
        // for good while the primitive is drawn.
        const CVectorObjectStyle* style =
            (entry->m_objectTypesToRestyle & bit) ? &entry->m_objectRestyleStyle : &object->m_style;
        if (foreign && p->m_type != CVectorPrimitive::TYPE_TEXT) params->m_objectIndex = object->m_entry;
        CGisError* error = nullptr;
        switch (p->m_type) {
        case CVectorPrimitive::TYPE_POINT: error = DrawPointPrimitive(object, p, style, params); break;
        case CVectorPrimitive::TYPE_POLYLINE:
            // Marks the object's last primitive; DrawPolylinePrimitive narrows the mark down to
            // the last part of that primitive.
            params->m_lastPart = i == count - 1;
            error = DrawPolylinePrimitive(object, p, style, params);
            break;
        case CVectorPrimitive::TYPE_POLYGON: error = DrawPolygonPrimitive(object, p, style, params); break;
        case CVectorPrimitive::TYPE_TEXT: error = DrawTextPrimitive(object, p, params); break;
        default: break;
        }
        if (error) return error;
        // The object and its primitives may no longer exist, so the loop must stop here, and the
        // thematic step and the label are skipped as well. Clearing the flag readies it for the
        // next object.
        if (m_objectReplaced) {
            m_objectReplaced = false;
            return nullptr;
        }
    }
    if (params->m_thematicClass >= 0 && !own) {
        if (SVectorRendererHooks::sm_postprocessThematic) SVectorRendererHooks::sm_postprocessThematic(object, params);
        else PostprocessThematicLayerObject(object, params);
    }
    if (foreign) params->m_objectIndex = nullptr;
    // Labels come after the primitives, so the object's own fill and lines cannot cover them.
    if (params->m_labelParseData && !own) {
        if (SVectorRendererHooks::sm_labelObject) SVectorRendererHooks::sm_labelObject(object, params);
        else LabelObject(object, params);
    }
    return nullptr;
}

CGisError* CVectorRendererGDIPlus::DrawPointPrimitive(CVectorObject* object, CVectorPrimitive* p,
                                                      const CVectorObjectStyle* style, SVectorRendererParams* params)
{
    // A symbol whose parts use that same symbol would recurse without end; the depth limit breaks
    // the chain.
    if (m_symbolDepth > 16) return nullptr;
    const CStyleCatalog* standard = StandardCatalog(params);
    CStyleCatalogElementSymbol* symbol = nullptr;
    bool fallback = false;
    // Type 0 draws nothing. Type 1 looks in the standard catalog, 2 in the layer's own and the
    // user type in the parameters; an element that is not found, or an unknown type, leads to the
    // fallback symbol.
    switch (style->m_pointType) {
    case 0: return nullptr;
    case 1:
        symbol = Element<CStyleCatalogElementSymbol>(standard, style->m_pointValue,
                                                     standard ? standard->GetSymbolCount() : 0,
                                                     [&](int i) { return standard->GetSymbolStyle(i); });
        fallback = !symbol;
        break;
    case 2: {
        const CStyleCatalog* own = LayerCatalog(object);
        symbol = Element<CStyleCatalogElementSymbol>(own, style->m_pointValue, own ? own->GetSymbolCount() : 0,
                                                     [&](int i) { return own->GetSymbolStyle(i); });
        fallback = !symbol;
        break;
    }
    case CVectorObjectStyleAdvanced::TYPE_USER_CATALOG:
        symbol = dynamic_cast<CStyleCatalogElementSymbol*>(UserElement(params, CVectorObjectStyleAdvanced::REF_SYMBOL));
        fallback = !symbol;
        break;
    default: fallback = true; break;
    }
    if (fallback) {
        if (!standard || standard->GetSymbolCount() < 2) return nullptr;
        symbol = standard->GetSymbolStyle(1);
    }
    if (!symbol) return nullptr;

    ++m_symbolDepth;
    const QTransform saved = m_painter->worldTransform();
    // Points come in pairs, a position and a direction point; a leftover odd point is ignored.
    const int pairs = p->GetPointCount() / 2;
    CVectorTransformer* t = params->m_transformer;
    for (int k = 0; k < pairs; ++k) {
        C2DPointF pos, dir;
        t->MapToScreen(&p->m_points[size_t(2 * k)], &pos);
        t->MapToScreen(&p->m_points[size_t(2 * k + 1)], &dir);
        const double dx = double(dir.x) - pos.x, dy = double(dir.y) - pos.y;
        const double dist = std::hypot(dx, dy);
        // The direction point lies half a symbol width away: 10 pixels of distance give a symbol
        // 20 pixels wide. Two equal points give size 0, and nothing but the node mark is drawn.
        const double s = 2 * dist;
        double a = 0;
        if (dist > 0) {
            // asin covers only -90 to 90 degrees, so the sign of dx picks the other half, and the
            // result is brought into 0 to 360: dx -10 and dy 10 give 45, then 135. The clamp keeps
            // a quotient rounded past 1 from becoming NaN.
            a = std::asin(std::clamp(dy / dist, -1.0, 1.0)) * 180.0 / M_PI;
            if (dx < 0) a = 180.0 - a;
            if (a < 0) a += 360.0;
            if (a >= 360.0) a -= 360.0;
        }
        // A negligible angle counts as none, which spares the rotated transform and the enlarged
        // clip box.
        if (std::fabs(a) < 0.001) a = 0;
        m_painter->setWorldTransform(saved);
        if (a != 0) {
            QTransform r;
            // Qt applies these calls to a point in reverse order: it is moved to the origin,
            // turned and moved back, so the symbol turns about its position. In r * saved the
            // rotation comes before the outer transform.
            r.translate(pos.x, pos.y);
            r.rotate(-a);
            r.translate(-pos.x, -pos.y);
            m_painter->setWorldTransform(r * saved);
        }
        if (!symbol->m_objects.empty() && symbol->m_width > 0 && s > 0) {
            SVectorRendererParams copy = *params;
            if (a != 0) {
                // The parts are clipped in coordinates from before the rotation, so the clip box
                // is taken back through it. mapRect returns the enclosing upright box, which may
                // be too large but cuts off nothing visible.
                QTransform inverse;
                inverse.translate(pos.x, pos.y);
                inverse.rotate(a);
                inverse.translate(-pos.x, -pos.y);
                const QRectF box = inverse.mapRect(QRectF(QPointF(params->m_clipLeft, params->m_clipTop),
                                                          QPointF(params->m_clipRight, params->m_clipBottom)));
                copy.m_clipLeft = float(box.left());
                copy.m_clipTop = float(box.top());
                copy.m_clipRight = float(box.right());
                copy.m_clipBottom = float(box.bottom());
            }
            // Pixels per symbol unit: a symbol 40 units wide drawn 20 pixels wide gives 0.5.
            const double k2 = s / symbol->m_width;
            // The own transformer is shared by nested symbols: keep the outer view.
            const double oldX = m_ownTransformer->GetViewX(), oldY = m_ownTransformer->GetViewY(),
                         oldZ = m_ownTransformer->GetZoom();
            // Places the view so that the anchor falls on pos. With anchor 20, pos.x 100 and scale
            // 0.5 the view starts at 20 - 200 = -180, and (20 + 180) x 0.5 is 100 again. The sign
            // differs for y because map y grows upward.
            m_ownTransformer->SetViewPosition(symbol->m_anchorX - pos.x / k2, symbol->m_anchorY + pos.y / k2, k2);
            copy.m_entry = m_ownEntry.get();
            copy.m_mapLayer = m_ownEntry.get();
            copy.m_transformer = m_ownTransformer.get();
            copy.m_labelParseData = nullptr;
            copy.m_thematicParseData = nullptr;
            // Only the outermost symbol sets the colour pairs; symbols nested in it go on using
            // them, so the colours of the map object reach down to the innermost part.
            if (params->m_transformer != m_ownTransformer.get()) {
                m_substFrom[0] = symbol->m_keyColor1;
                m_substTo[0] = style->m_pointForeground;
                m_substFrom[1] = symbol->m_keyColor2;
                m_substTo[1] = style->m_pointBackground;
                m_substCount = 2;
            }
            // In a nested symbol, style points at this very field. The loop overwrites it, so the
            // value is put back afterwards for the outer symbol's remaining positions and
            // primitives.
            const CVectorObjectStyle savedRestyle = m_ownEntry->m_objectRestyleStyle;
            for (CVectorObject* child : symbol->m_objects) {
                // A copy, so that the catalog's own object keeps its key colours for the next
                // drawing.
                CVectorObjectStyle st = child->m_style;
                uint32_t* words[] = {&st.m_pointForeground, &st.m_pointBackground, &st.m_lineColor1, &st.m_lineColor2,
                                     &st.m_polyLineColor1,  &st.m_polyLineColor2,  &st.m_fillForeground,
                                     &st.m_fillBackground};
                // Each colour word is replaced at most once. If red maps to blue and blue to
                // green, red ends as blue and not as green, because the search stops at the first
                // match.
                for (uint32_t* w : words)
                    for (int i = 0; i < m_substCount; ++i)
                        if (*w == m_substFrom[i]) {
                            *w = m_substTo[i];
                            break;
                        }
                m_ownEntry->m_objectRestyleStyle = st;
                DrawObject(child, &copy);
            }
            m_ownEntry->m_objectRestyleStyle = savedRestyle;
            // In a nested symbol t is this same transformer, and the next pair must be converted
            // with the outer view.
            m_ownTransformer->SetViewPosition(oldX, oldY, oldZ);
        } else if (!symbol->m_image.isNull() && s > 0) {
            // Without premultiplication a pixel can be compared with the key colours word for
            // word. The work is done on a copy, so the catalog image stays unchanged.
            QImage image = symbol->m_image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    if (row[x] == symbol->m_keyColor1) row[x] = style->m_pointForeground;
                    else if (row[x] == symbol->m_keyColor2) row[x] = style->m_pointBackground;
                }
            }
            // One factor serves both axes and keeps the proportions. A 32 pixel wide image drawn
            // 16 wide gives 0.5, and an anchor at 16 image pixels puts the left edge 8 pixels
            // before the position.
            const double k2 = s / image.width();
            m_painter->drawImage(QRectF(pos.x - k2 * symbol->m_anchorX, pos.y - k2 * symbol->m_anchorY,
                                        image.width() * k2, image.height() * k2),
                                 image);
        }
        // The rotation is taken off first, so the node square stays upright.
        m_painter->setWorldTransform(saved);
        if (params->m_entry->m_showNodes) DrawNodes(&pos, 1, params->m_entry->m_nodesSize, params->m_entry->m_nodesColor);
    }
    m_painter->setWorldTransform(saved);
    --m_symbolDepth;
    return nullptr;
}

CGisError* CVectorRendererGDIPlus::DrawPolylinePrimitive(CVectorObject* object, CVectorPrimitive* p,
                                                         const CVectorObjectStyle* style, SVectorRendererParams* params)
{
    C2DPointF* pts = nullptr;
    int* parts = nullptr;
    int total = 0;
    const C2DPointF mn{params->m_clipLeft, params->m_clipBottom}, mx{params->m_clipRight, params->m_clipTop};
    // The result is the number of visible parts: negative when memory ran out, 0 when nothing is
    // left inside the clip box. The points lie in the transformer's buffers and hold only until
    // its next transformation.
    const int n = params->m_transformer->TransformPrimitive(p, &pts, &parts, &mn, &mx, &total, false);
    if (n < 0) return CGisError::OutOfMemory();
    if (n == 0 || style->m_lineType == 0) return nullptr;
    const double width = GetRealLineWidth(style->m_lineWidth, params);
    const CStyleCatalogElementLine* element = LineElement(object, style->m_lineType, style->m_lineValue, params, CVectorObjectStyleAdvanced::REF_LINE);
    if (element && element->m_minWidth <= width && SVectorRendererHooks::sm_drawStyledLine) {
        // The loop reuses m_lastPart for single parts, so the mark for the whole primitive is read
        // beforehand.
        const bool lastPrimitive = params->m_lastPart != 0;
        int start = 0;
        for (int k = 0; k < n; ++k) {
            params->m_lastPart = lastPrimitive && k == n - 1;
            SVectorRendererHooks::sm_drawStyledLine(this, pts + start, parts[k], false, style->m_lineColor1,
                                                    style->m_lineColor2, width, element, params);
            start += parts[k];
        }
    } else if ((style->m_lineColor1 >> 24) != 0) {
        m_painter->setPen(MakePen(style->m_lineColor1, width));
        m_painter->setBrush(Qt::NoBrush);
        int start = 0;
        for (int k = 0; k < n; ++k) {
            m_painter->drawPolyline(Polygon(pts + start, parts[k]));
            start += parts[k];
        }
    }
    if (params->m_entry->m_showNodes) DrawNodes(pts, total, params->m_entry->m_nodesSize, params->m_entry->m_nodesColor);
    return nullptr;
}

void CVectorRendererGDIPlus::FillPolygon(const QPainterPath& path, const C2DPointF& first, const CVectorObject* object,
                                         const CVectorObjectStyle* style, SVectorRendererParams* params)
{
    // Patterns start at the first vertex, rounded to whole pixels, so they move with the polygon
    // and are not blurred by a fractional offset.
    const QPointF origin(std::round(first.x), std::round(first.y));
    const double dpi = params->m_settings ? params->m_settings->TargetDPI : 96.0;
    const double zoom = params->m_transformer->GetZoom();
    QBrush brush;
    double m = 1;
    switch (style->m_fillType) {
    case 0: return;
    case 1:
        if ((style->m_fillForeground >> 24) == 0) return;
        m_painter->fillPath(path, Argb(style->m_fillForeground));
        return;
    case 2: {
        brush = GetHatchBrush(style->m_fillForeground, style->m_fillBackground, style->m_fillValue);
        QTransform tr;
        // Hatches get a shift but no scaling, so their lines stay equally fine at any dpi or zoom.
        tr.translate(std::round(m_patternOffsetX + first.x), std::round(m_patternOffsetY + first.y));
        brush.setTransform(tr);
        m_painter->fillPath(path, brush);
        return;
    }
    case 3: {
        brush = GetPatternBrush(style->m_fillForeground, style->m_fillBackground, style->m_fillValue);
        // A size from 0 up scales with the resolution: 1 at 192 dpi gives factor 2. A negative
        // size follows the line width factor instead: -64 at factor 1 gives 64 / 32 = 2.
        const double size = style->m_fillSize;
        if (dpi == 96.0 && size == 1) m = 1;
        else if (size >= 0) m = size * dpi / 96.0;
        else m = -size * params->m_lineWidthFactor / 32.0;
        break;
    }
    case 4:
    case 5:
    case CVectorObjectStyleAdvanced::TYPE_USER_CATALOG: {
        CStyleCatalogElementFill* fill = nullptr;
        if (style->m_fillType == CVectorObjectStyleAdvanced::TYPE_USER_CATALOG) {
            fill = dynamic_cast<CStyleCatalogElementFill*>(UserElement(params, CVectorObjectStyleAdvanced::REF_FILL));
        } else {
            const CStyleCatalog* catalog = style->m_fillType == 4 ? StandardCatalog(params) : LayerCatalog(object);
            fill = Element<CStyleCatalogElementFill>(catalog, style->m_fillValue, catalog ? catalog->GetFillCount() : 0,
                                                     [&](int i) { return catalog->GetFillStyle(i); });
        }
        if (!fill || !fill->m_objects.empty() || !fill->m_image || fill->m_image->m_image.isNull()) return;
        brush = GetTextureBrush(style->m_fillForeground, style->m_fillBackground, fill);
        const double res = fill->m_image->m_resolution > 0 ? fill->m_image->m_resolution : 96.0;
        const double size = style->m_fillSize;
        // An image of 96 dpi on a 192 dpi target is doubled at size 1. A negative size fixes the
        // tile's width: -32 with a 64 pixel wide image of 96 dpi gives 0.5, a tile 32 pixels wide
        // at line width factor 1.
        if (size >= 0) m = dpi / res * size;
        else m = -size * params->m_lineWidthFactor * 96.0 / (fill->m_image->m_image.width() * res);
        break;
    }
    default: return;
    }
    // A size of 0, or one that is not a number, falls back to the natural size, since a zero scale
    // would leave a transform that cannot be inverted.
    if (!std::isfinite(m) || m <= 0) m = 1;
    // The offsets are stored in map units, so they grow with the zoom.
    double dx = style->m_fillXOffset * zoom, dy = style->m_fillYOffset * zoom;
    if (!std::isfinite(dx)) dx = 0;
    if (!std::isfinite(dy)) dy = 0;
    // An unscaled, unrotated tile can be copied pixel for pixel, but only at whole pixel offsets.
    if (m == 1 && style->m_fillRotation == 0) {
        dx = std::trunc(dx);
        dy = std::trunc(dy);
    }
    QTransform tr(m, 0, 0, m, origin.x() + dx, origin.y() + dy);
    // The rotation stands on the left and so acts first: the tile turns about its own corner
    // before it is scaled and moved to the origin. Qt turns clockwise on screen, hence the minus
    // for a counterclockwise angle.
    if (style->m_fillRotation != 0 && std::isfinite(style->m_fillRotation)) tr = QTransform().rotate(-style->m_fillRotation) * tr;
    brush.setTransform(tr);
    m_painter->fillPath(path, brush);
}

CGisError* CVectorRendererGDIPlus::DrawPolygonPrimitive(CVectorObject* object, CVectorPrimitive* p,
                                                        const CVectorObjectStyle* style, SVectorRendererParams* params)
{
    C2DPointF* pts = nullptr;
    int* parts = nullptr;
    int total = 0;
    const C2DPointF mn{params->m_clipLeft, params->m_clipBottom}, mx{params->m_clipRight, params->m_clipTop};
    int n = params->m_transformer->TransformPrimitive(p, &pts, &parts, &mn, &mx, &total, true);
    if (n < 0) return CGisError::OutOfMemory();
    if (n == 0) return nullptr;
    QPainterPath path;
    // Odd-even filling leaves inner rings open as holes, whichever way they run.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(Polygon(pts, total));
    path.closeSubpath();
    // Copied by value, because an embedded frame overwrites the buffer that pts points into.
    const C2DPointF first = pts[0];
    FillPolygon(path, first, object, style, params);

    // The depth limit ends the recursion of frames that show each other. The count is shared with
    // nested symbols.
    if (p->GetFramePrimitive() && m_symbolDepth < 16) {
        const QRectF box = path.boundingRect();
        DrawEmbeddedFrame(object, p, path, first, box, params);
        // Here p and possibly style belong to an object that is gone, so the outline must not be
        // drawn; DrawObject sees the flag and ends as well.
        if (m_objectReplaced) return nullptr;
        // The embedded drawing reused the transformer's buffers: transform again.
        n = params->m_transformer->TransformPrimitive(p, &pts, &parts, &mn, &mx, &total, true);
        if (n <= 0) return n < 0 ? CGisError::OutOfMemory() : nullptr;
    }

    // The outline follows the fill and the embedded frame, so neither covers its inner half.
    const double outlineWidth = GetRealLineWidth(style->m_polyLineWidth, params);
    const CStyleCatalogElementLine* outline =
        style->m_polyLineType ? LineElement(object, style->m_polyLineType, style->m_polyLineValue, params,
                                              CVectorObjectStyleAdvanced::REF_OUTLINE) : nullptr;
    if (outline && outline->m_minWidth <= outlineWidth && SVectorRendererHooks::sm_drawStyledLine) {
        int start = 0;
        for (int k = 0; k < n; ++k) {
            // The last point of a ring is left out because the ring is closed by the drawing
            // itself; a part of one point has nothing to draw.
            if (parts[k] > 1)
                SVectorRendererHooks::sm_drawStyledLine(this, pts + start, parts[k] - 1, true, style->m_polyLineColor1,
                                                        style->m_polyLineColor2, outlineWidth, outline, params);
            start += parts[k];
        }
    } else if (style->m_polyLineType != 0 && (style->m_polyLineColor1 >> 24) != 0) {
        m_painter->setPen(MakePen(style->m_polyLineColor1, outlineWidth));
        m_painter->setBrush(Qt::NoBrush);
        int start = 0;
        for (int k = 0; k < n; ++k) {
            if (parts[k] > 1) m_painter->drawPolygon(Polygon(pts + start, parts[k] - 1));
            start += parts[k];
        }
    }
    if (params->m_entry->m_showNodes) {
        int start = 0;
        for (int k = 0; k < n; ++k) {
            DrawNodes(pts + start, parts[k] - 1, params->m_entry->m_nodesSize, params->m_entry->m_nodesColor);
            start += parts[k];
        }
    }
    return nullptr;
}

// Shows another map frame inside the polygon. The frame draws through this same renderer, so
// settings, painter and loader are borrowed and put back before the return.
void CVectorRendererGDIPlus::DrawEmbeddedFrame(CVectorObject* object, CVectorPrimitive* p, const QPainterPath& path,
                                               const C2DPointF& first, const QRectF& box, SVectorRendererParams* params)
{
    const SLayoutFramePart part = SLayoutFramePart::From(p->GetFramePrimitive());
    CGisMain* gis = params->m_map ? params->m_map->GetGisMain() : nullptr;
    CGisFrame* frame = gis ? gis->GetFrameByGuid(&part.m_guid) : nullptr;
    // A frame that contains itself would draw itself again and again.
    if (frame && params->m_map && frame == params->m_map->GetFrame()) return;
    const QRectF area(params->m_area.left, params->m_area.top, params->m_area.right - params->m_area.left,
                      params->m_area.bottom - params->m_area.top);
    const QRectF visible = box.intersected(area);
    // The limit is 2^-23 of a pixel: a box that merely touches the drawn area counts as invisible.
    if (visible.width() <= 1.0 / 8388608 || visible.height() <= 1.0 / 8388608) return;
    if (!frame) {
        // A red cross over the polygon's box shows that the frame it refers to cannot be found.
        m_painter->setPen(MakePen(0xFFFF0000, 2));
        m_painter->setBrush(Qt::NoBrush);
        m_painter->drawLine(box.topLeft(), box.bottomRight());
        m_painter->drawLine(box.topRight(), box.bottomLeft());
        return;
    }
    // While the map may not draw frames, a hatch takes the place of the contents, and the
    // dependency is dropped because nothing of the frame is shown.
    if (params->m_map && !params->m_map->CanDrawFramesNow()) {
        QBrush plaid = GetHatchBrush(0xFF000000, 0xFFFFFFFF, 41);
        plaid.setTransform(QTransform::fromTranslate(std::round(first.x), std::round(first.y)));
        m_painter->fillPath(path, plaid);
        params->m_map->RemoveFrameDependency(frame);
        return;
    }
    // The polygon clipped to the visible part enlarged by a pixel.
    QPainterPath visiblePath;
    visiblePath.addRect(visible.adjusted(-1, -1, 1, 1));
    const QPainterPath clip = path.intersected(visiblePath);
    if (clip.isEmpty()) return;
    if (params->m_map) params->m_map->AddFrameDependency(frame);
    // Layer and entry are read now, since the object itself may be freed during the embedded
    // drawing; afterwards its address is only compared.
    CVectorGeoLayer* layer = object->m_layer;
    CVectorObjIndex* entry = object->m_entry;
    CGisFrameSettings* fs = frame->GetBaseSettings();
    if (!fs) return;
    CVectorLoader* loader = gis ? gis->GetVectorLoaderObject() : nullptr;
    // The outer layer may be in the middle of its own batch, and the frame's layers load through
    // the same loader.
    std::unique_ptr<CVectorLoader::SState> loaderState(loader ? loader->SaveState() : nullptr);
    m_painter->save();
    m_painter->setClipPath(clip, Qt::IntersectClip);
    ++m_symbolDepth;
    // From here to the restoring lines there must be no return, or the frame would keep the dpi,
    // reserve and scale of this drawing.
    const float savedDpi = fs->TargetDPI;
    const int savedRedraw = fs->FramesRedraw, savedReserve = fs->ObjectCheckReserve;
    const double savedScale = frame->GetTargetScale();
    const double dpi = params->m_settings ? params->m_settings->TargetDPI : 96.0;
    fs->TargetDPI = float(dpi);
    fs->FramesRedraw = 0;
    fs->ObjectCheckReserve = params->m_settings ? params->m_settings->ObjectCheckReserve : 3;
    const double mapTargetScale = params->m_settings ? params->m_settings->TargetScale : 1.0;
    // Pixels per map unit inside the frame: zoom 4, target scale 0.001 and ratio 0.5 give 4 x
    // 0.001 x 1000 x 0.5 = 2.
    const double z = params->m_transformer->GetZoom() * mapTargetScale * 1000 * part.m_ratio;
    // Depends on the ratio but not on the zoom. A ratio of 0.001 makes the denominator dpi / (real
    // x 0.0254) equal 1000, so scale limits inside the frame do not change while the layout is
    // zoomed.
    const double realScale = dpi * part.m_ratio / 0.0254;
    if (part.m_applyScale != 0 && part.m_ratio != 0) frame->SetTargetScale(1 / part.m_ratio / 1000, false);
    // Without a fixed origin the frame's current view supplies the top left corner.
    const double x0 = part.FixedOrigin() ? part.m_originX : frame->GetViewXLeftTop();
    const double y0 = part.FixedOrigin() ? part.m_originY : frame->GetViewYLeftTop();
    // A zero or broken zoom skips the drawing only; everything borrowed above is still given back.
    if (std::isfinite(z) && z > 0) {
        QRectF target = box;
        if (std::fabs(part.m_rotation) >= 0.001 && std::isfinite(part.m_rotation)) {
            const QPointF c = box.center();
            QTransform rot;
            rot.translate(c.x(), c.y());
            rot.rotate(-part.m_rotation);
            rot.translate(-c.x(), -c.y());
            m_painter->setWorldTransform(rot, true);
            // The contents are drawn unrotated, so they must fill the box that encloses the
            // polygon's box after it is turned back; the clip path cuts off the surplus.
            target = rot.inverted().mapRect(box);
        }
        // Rounded outward with one more pixel on each side, so no gap shows along the polygon's
        // edge.
        const RECT rect{LONG(std::floor(target.left())) - 1, LONG(std::floor(target.top())) - 1,
                        LONG(std::ceil(target.right())) + 1, LONG(std::ceil(target.bottom())) + 1};
        // The view is moved so that (x0, y0) appears at the target's top left corner: left 100,
        // zoom 2 and x0 1000 give a view start of 950, and (1000 - 950) x 2 is 100.
        frame->DrawIntoTarget(rect, this, x0 - target.left() / z, y0 + target.top() / z, z, realScale);
    }
    fs->TargetDPI = savedDpi;
    fs->FramesRedraw = savedRedraw;
    fs->ObjectCheckReserve = savedReserve;
    frame->SetTargetScale(savedScale, false);
    --m_symbolDepth;
    // The embedded drawing may have evicted the object: load it again; a replaced object ends
    // the drawing of the old one (its primitives are gone).
    if (layer && entry) {
        layer->LoadObject(entry, params->m_reloadFlags);
        if (entry->m_object != object) m_objectReplaced = true;
    }
    m_painter->restore();
    // The loader's state comes back last, so the outer batch continues where it was interrupted.
    if (loader && loaderState) loader->RestoreState(loaderState.get());
}

// Covers the object's shape with a checkerboard, whatever its style, type filter or theme. Each
// brush starts at the shape's first point, so the pattern moves with the object.
void CVectorRendererGDIPlus::DrawTargetObject(CVectorObject* object, SVectorRendererParams* params)
{
    if (!object || !params || !params->m_transformer || !m_painter) return;
    CVectorTransformer* t = params->m_transformer;
    const QBrush checker = GetCheckerboardBrush();
    const C2DPointF mn{params->m_clipLeft, params->m_clipBottom}, mx{params->m_clipRight, params->m_clipTop};
    for (CVectorPrimitive& p : object->m_primitives) {
        switch (p.m_type) {
        case CVectorPrimitive::TYPE_POINT: {
            const int pairs = p.GetPointCount() / 2;
            for (int k = 0; k < pairs; ++k) {
                C2DPointF a, b;
                t->MapToScreen(&p.m_points[size_t(2 * k)], &a);
                t->MapToScreen(&p.m_points[size_t(2 * k + 1)], &b);
                // The square reaches from the position by d and by its perpendicular. Position
                // (100, 100) with d (10, 0) gives corners from (90, 90) to (110, 110), the same 20
                // pixels that DrawPointPrimitive gives the symbol.
                const QPointF pos(a.x, a.y), d(b.x - a.x, b.y - a.y), nn(-d.y(), d.x());
                QBrush brush = checker;
                brush.setTransform(QTransform::fromTranslate(std::round(a.x), std::round(a.y)));
                QPainterPath path;
                path.addPolygon(QPolygonF({pos + d - nn, pos - d - nn, pos - d + nn, pos + d + nn}));
                path.closeSubpath();
                m_painter->fillPath(path, brush);
            }
            break;
        }
        case CVectorPrimitive::TYPE_TEXT: {
            C2DPoint corners[4];
            // A text without a layout rectangle has no area to cover and is left out.
            if (!p.m_textPart || !CalcTextRectangle(p.m_textPart.get(), corners, true, params)) break;
            QBrush brush = checker;
            brush.setTransform(QTransform::fromTranslate(std::round(corners[0].x), std::round(corners[0].y)));
            QPainterPath path;
            path.addPolygon(QPolygonF({QPointF(corners[0].x, corners[0].y), QPointF(corners[1].x, corners[1].y),
                                       QPointF(corners[2].x, corners[2].y), QPointF(corners[3].x, corners[3].y)}));
            path.closeSubpath();
            m_painter->fillPath(path, brush);
            break;
        }
        case CVectorPrimitive::TYPE_POLYLINE:
        case CVectorPrimitive::TYPE_POLYGON: {
            C2DPointF* pts = nullptr;
            int* parts = nullptr;
            int total = 0;
            const bool polygon = p.m_type == CVectorPrimitive::TYPE_POLYGON;
            const int n = t->TransformPrimitive(&p, &pts, &parts, &mn, &mx, &total, polygon);
            // Both an invisible primitive and a failed transformation are passed over, as this
            // method has no way to return an error.
            if (n <= 0) break;
            QBrush brush = checker;
            brush.setTransform(QTransform::fromTranslate(std::round(pts[0].x), std::round(pts[0].y)));
            if (polygon) {
                QPainterPath path;
                path.setFillRule(Qt::OddEvenFill);
                path.addPolygon(Polygon(pts, total));
                path.closeSubpath();
                m_painter->fillPath(path, brush);
            } else {
                // A line has no area, so the checkerboard becomes the pen's brush, at a fixed 4
                // pixels whatever the line's own width.
                QPen pen(brush, 4);
                pen.setJoinStyle(Qt::RoundJoin);
                m_painter->setPen(pen);
                m_painter->setBrush(Qt::NoBrush);
                int start = 0;
                for (int k = 0; k < n; ++k) {
                    m_painter->drawPolyline(Polygon(pts + start, parts[k]));
                    start += parts[k];
                }
            }
            break;
        }
        default: break;
        }
    }
}
